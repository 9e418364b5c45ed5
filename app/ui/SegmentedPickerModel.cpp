#include "SegmentedPickerModel.h"

#include "api/InternalAPIServer.h"
#include "core/ZenkConfig.h"
#include "rules/SegmentedPickerRules.h"

namespace zenk {

PayloadKindSource::PayloadKindSource(InternalAPIServer* server, QObject* parent)
    : SegmentedPickerSource(parent), m_server(server)
{
    if (server)
        connect(server, &InternalAPIServer::storedPayloadsChanged, this, &SegmentedPickerSource::countsChanged);
}

int PayloadKindSource::payloadCount(const QString& option) const { return m_server ? m_server->storedPayloadCount(option) : 0; }

QString PayloadKindSource::storedColor(const QString& kindKey) const { return ZenkConfig::load().color(kindKey); }

bool PayloadKindSource::storeColor(const QString& kindKey, const QString& colorName)
{
    ZenkConfig config = ZenkConfig::load();
    config.setColor(colorName, kindKey);
    const auto saved = config.trySave();
    if (!saved)
        qWarning("Could not save the colour of %s: %s", qPrintable(kindKey), qPrintable(saved.error()));
    return saved.has_value();
}

void PayloadKindSource::sendColor(const QString& kindKey, const QString& colorName)
{
    if (m_server)
        m_server->sendColor(kindKey, colorName);
}

SegmentedPickerModel::SegmentedPickerModel(QObject* parent) : QAbstractListModel(parent) {}

void SegmentedPickerModel::setSource(SegmentedPickerSource* source)
{
    if (m_source == source)
        return;
    if (m_source)
        disconnect(m_source, nullptr, this, nullptr);
    m_source = source;
    if (source)
        connect(source, &SegmentedPickerSource::countsChanged, this, &SegmentedPickerModel::refreshCounts);
    emit sourceChanged();
    refreshCounts();
}

void SegmentedPickerModel::setOptions(const QStringList& options)
{
    if (options == m_options)
        return;
    // A segment is its option: segments whose option stays are kept (with an open colour
    // palette or a hover), only the others are removed or inserted.
    for (qsizetype i = m_options.size() - 1; i >= 0; --i) {
        if (!options.contains(m_options.at(i))) {
            beginRemoveRows({}, int(i), int(i));
            m_options.removeAt(i);
            endRemoveRows();
        }
    }
    QStringList kept;
    for (const QString& option : options) {
        if (m_options.contains(option))
            kept << option;
    }
    if (kept != m_options) {
        // The kept options changed order: no segment can stay where it was.
        beginResetModel();
        m_options = options;
        endResetModel();
    } else {
        for (qsizetype j = 0; j < options.size(); ++j) {
            if (j < m_options.size() && m_options.at(j) == options.at(j))
                continue;
            beginInsertRows({}, int(j), int(j));
            m_options.insert(j, options.at(j));
            endInsertRows();
        }
    }
    emit optionsChanged();
}

void SegmentedPickerModel::setLabels(const QVariantMap& labels)
{
    if (labels == m_labels)
        return;
    beginResetModel();
    m_labels = labels;
    endResetModel();
    emit optionsChanged();
}

void SegmentedPickerModel::setSelectedOption(const QString& option)
{
    if (option == m_selected)
        return;
    m_selected = option;
    if (!m_options.isEmpty())
        emit dataChanged(index(0), index(int(m_options.size()) - 1), {SelectedRole, PrimaryColorRole});
    emit selectedOptionChanged();
}

int SegmentedPickerModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_options.size()); }

int SegmentedPickerModel::count(int row) const
{
    return m_source && validRow(row) ? m_source->payloadCount(m_options.at(row)) : 0;
}

QString SegmentedPickerModel::label(int row) const
{
    const QString option = m_options.at(row);
    const auto it = m_labels.constFind(option);
    return it != m_labels.constEnd() ? it->toString() : option;
}

QVariant SegmentedPickerModel::data(const QModelIndex& index, int role) const
{
    const int row = index.row();
    if (!index.isValid() || !validRow(row))
        return {};
    const QString option = m_options.at(row);
    const bool selected = option == m_selected;
    switch (role) {
    case OptionRole:
        return option;
    case LabelRole:
        return label(row);
    case TextRole:
        return segments::text(label(row), count(row));
    case CountRole:
        return count(row);
    case SelectedRole:
        return selected;
    case PrimaryColorRole:
        return segments::usesPrimaryColor(selected, count(row));
    case TextOpacityRole:
        return segments::opacity(count(row));
    case SelectableRole:
        return segments::canSelect(count(row));
    case OpensColorMenuRole:
        return segments::opensColorMenu(option);
    case ColorNameRole:
        return m_colors.value(option, QString::fromLatin1(palette::clearName));
    default:
        return {};
    }
}

QHash<int, QByteArray> SegmentedPickerModel::roleNames() const
{
    return {{OptionRole, "option"},           {LabelRole, "label"},
            {TextRole, "text"},               {CountRole, "count"},
            {SelectedRole, "selected"},       {PrimaryColorRole, "primaryColor"},
            {TextOpacityRole, "textOpacity"}, {SelectableRole, "selectable"},
            {OpensColorMenuRole, "opensColorMenu"}, {ColorNameRole, "colorName"}};
}

double SegmentedPickerModel::backgroundOpacity(bool selected, bool hovered, int count) const
{
    return segments::backgroundOpacity(selected, hovered, count);
}

bool SegmentedPickerModel::tracksHover(int row) const { return validRow(row) && count(row) >= 1; }

bool SegmentedPickerModel::click(int row)
{
    if (!validRow(row) || !segments::canSelect(count(row)))
        return false;
    setSelectedOption(m_options.at(row));
    return true;
}

bool SegmentedPickerModel::rightClick(int row) const { return validRow(row) && segments::opensColorMenu(m_options.at(row)); }

void SegmentedPickerModel::loadColor(int row)
{
    if (!validRow(row) || !m_source)
        return;
    const QString option = m_options.at(row);
    QString name = m_source->storedColor(segments::kindKey(option));
    if (name.isEmpty())
        name = QString::fromLatin1(palette::clearName);
    if (m_colors.value(option) != name) {
        m_colors.insert(option, name);
        emit dataChanged(index(row), index(row), {ColorNameRole});
    }
}

bool SegmentedPickerModel::chooseColor(int row, const QString& colorName)
{
    if (!validRow(row) || !m_source || !segments::opensColorMenu(m_options.at(row)))
        return false;
    const QString option = m_options.at(row);
    if (m_colors.value(option) != colorName) {
        m_colors.insert(option, colorName);
        emit dataChanged(index(row), index(row), {ColorNameRole});
    }
    const QString key = segments::kindKey(option);
    QString stored = m_source->storedColor(key);
    if (stored.isEmpty())
        stored = QString::fromLatin1(palette::clearName);
    if (stored == colorName)
        return false;
    // The pages show the colour even when the configuration could not be saved (the
    // failure is logged); the answer says whether it was kept.
    const bool saved = m_source->storeColor(key, colorName);
    m_source->sendColor(key, colorName);
    return saved;
}

void SegmentedPickerModel::refreshCounts()
{
    if (!m_options.isEmpty())
        emit dataChanged(index(0), index(int(m_options.size()) - 1),
                         {TextRole, CountRole, PrimaryColorRole, TextOpacityRole, SelectableRole});
}

} // namespace zenk
