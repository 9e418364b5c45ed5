#include "InspectorQuickActionRowModel.h"

#include "core/UserDefaults.h"

#include <QVariantMap>

namespace zenk {

namespace {

// Every row reads the same preference: a change made by one is announced to all.
class QuickActionRowStore : public QObject {
    Q_OBJECT
public:
    static QuickActionRowStore& shared()
    {
        static QuickActionRowStore store;
        return store;
    }
signals:
    void changed();
};

QVariantMap describe(InspectorQuickAction action)
{
    return {{QStringLiteral("raw"), quickactions::rawValue(action)},
            {QStringLiteral("title"), quickactions::title(action)},
            {QStringLiteral("systemImage"), quickactions::systemImage(action)},
            {QStringLiteral("help"), quickactions::help(action)}};
}

QVariantList describeAll(const QList<InspectorQuickAction>& actions)
{
    QVariantList list;
    for (InspectorQuickAction action : actions)
        list << describe(action);
    return list;
}

constexpr QLatin1StringView tilePrefix("quickActionTile_");

} // namespace

InspectorQuickActionRowModel::InspectorQuickActionRowModel(QObject* parent) : QObject(parent)
{
    for (InspectorQuickAction action : quickactions::all())
        m_available << quickactions::rawValue(action);
    connect(&QuickActionRowStore::shared(), &QuickActionRowStore::changed, this, &InspectorQuickActionRowModel::rowChanged);
}

void InspectorQuickActionRowModel::setAvailableActions(const QStringList& raws)
{
    if (raws == m_available)
        return;
    m_available = raws;
    emit rowChanged();
}

QString InspectorQuickActionRowModel::storedRow() const
{
    return UserDefaults::stringValue(QString::fromLatin1(quickactions::storageKey))
        .value_or(quickactions::serialize(quickactions::defaultRow()));
}

quickactions::Availability InspectorQuickActionRowModel::availability() const
{
    return [available = m_available](InspectorQuickAction action) { return available.contains(quickactions::rawValue(action)); };
}

QVariantList InspectorQuickActionRowModel::visibleActions() const
{
    return describeAll(quickactions::visibleActions(storedRow(), availability()));
}

QVariantList InspectorQuickActionRowModel::overflowActions() const
{
    return describeAll(quickactions::overflowActions(storedRow(), availability()));
}

bool InspectorQuickActionRowModel::hasOverflow() const
{
    return !quickactions::overflowActions(storedRow(), availability()).isEmpty();
}

QVariantList InspectorQuickActionRowModel::customizeEntries() const
{
    const QString stored = storedRow();
    const auto isAvailable = availability();
    const auto visible = quickactions::visibleActions(stored, isAvailable);
    QVariantList entries;
    for (InspectorQuickAction action : quickactions::all()) {
        if (!isAvailable(action))
            continue;
        entries << QVariantMap{{QStringLiteral("raw"), quickactions::rawValue(action)},
                               {QStringLiteral("title"), quickactions::title(action)},
                               {QStringLiteral("on"), visible.contains(action)},
                               {QStringLiteral("enabled"), quickactions::canToggle(stored, action, isAvailable)}};
    }
    return entries;
}

void InspectorQuickActionRowModel::perform(const QString& raw)
{
    if (quickactions::fromRawValue(raw))
        emit performRequested(raw);
}

void InspectorQuickActionRowModel::setShown(const QString& raw, bool on)
{
    const auto action = quickactions::fromRawValue(raw);
    if (!action || !availability()(*action))
        return;
    const QString stored = storedRow();
    if (!quickactions::canToggle(stored, *action, availability()))
        return;
    write(quickactions::toggled(stored, *action, on));
}

void InspectorQuickActionRowModel::resetToDefault() { write(quickactions::serialize(quickactions::defaultRow())); }

void InspectorQuickActionRowModel::startDrag(const QString& raw)
{
    if (!quickactions::fromRawValue(raw) || m_dragged == raw)
        return;
    m_dragged = raw;
    emit draggedChanged();
}

void InspectorQuickActionRowModel::dragEntered(const QString& targetRaw)
{
    const auto dragged = quickactions::fromRawValue(m_dragged);
    const auto target = quickactions::fromRawValue(targetRaw);
    if (!dragged || !target || *dragged == *target)
        return;
    const QString stored = storedRow();
    const QString moved = quickactions::moved(stored, *dragged, *target);
    if (moved != stored)
        write(moved);
}

bool InspectorQuickActionRowModel::drop()
{
    if (!m_dragged.isEmpty()) {
        m_dragged.clear();
        emit draggedChanged();
    }
    return true;
}

QString InspectorQuickActionRowModel::tileName(const QString& raw)
{
    return tilePrefix + raw;
}

QString InspectorQuickActionRowModel::rawForTileName(const QString& objectName)
{
    if (!objectName.startsWith(tilePrefix))
        return {};
    const QString raw = objectName.sliced(tilePrefix.size());
    return quickactions::fromRawValue(raw) ? raw : QString();
}

void InspectorQuickActionRowModel::write(const QString& stored)
{
    UserDefaults::setValue(QString::fromLatin1(quickactions::storageKey), stored);
    emit QuickActionRowStore::shared().changed();
}

} // namespace zenk

#include "InspectorQuickActionRowModel.moc"
