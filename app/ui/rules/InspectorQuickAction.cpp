/*
 * Maps quick actions to their texts through one static table, and works out from a stored
 * comma-separated string which actions show in the row and which spill over. storedOrder parses
 * the string; visibleActions filters and caps its result, and overflowActions and canToggle build
 * on visibleActions. toggled and moved parse the string, change the list and return a new string,
 * so the caller has to store what they return. The lists behind all and defaultRow are built once,
 * on first use.
 */
#include "InspectorQuickAction.h"

namespace zenk::quickactions {

namespace {

struct Entry {
    InspectorQuickAction action;
    const char* raw;
    const char* title;
    const char* symbol;
    const char* help;
};

// The folder is shown in the desktop's file manager: the texts say so, while the raw
// value stays "finder" because stored rows use it.
constexpr Entry kEntries[] = {
    {InspectorQuickAction::studio, "studio", "Studio", "sparkles", "Open in Zenk Studio"},
    {InspectorQuickAction::editor, "editor", "Editor", "curlybraces", "Open in Editor"},
    {InspectorQuickAction::terminal, "terminal", "Terminal", "terminal", "Open in Terminal"},
    {InspectorQuickAction::yerrow, "yerrow", "Yerrow", "hammer", "Open Yerrow"},
    {InspectorQuickAction::database, "database", "Database", "cylinder.split.1x2", "Open Database"},
    {InspectorQuickAction::browser, "browser", "Browser", "safari", "Open in Browser"},
    {InspectorQuickAction::finder, "finder", "File Manager", "folder", "Reveal in File Manager"},
    {InspectorQuickAction::profiler, "profiler", "Profiler", "gauge.with.dots.needle.67percent", "Open Profiler"},
};

// The enum value is used directly as the array index with no bounds check, so kEntries needs one
// row per enumerator in the enum's own order: terminal has the value 2 and reads the third row.
const Entry& entry(InspectorQuickAction action) { return kEntries[int(action)]; }

} // namespace

const QList<InspectorQuickAction>& all()
{
    static const QList<InspectorQuickAction> actions = [] {
        QList<InspectorQuickAction> list;
        for (const Entry& e : kEntries)
            list << e.action;
        return list;
    }();
    return actions;
}

QString rawValue(InspectorQuickAction action) { return QString::fromLatin1(entry(action).raw); }
QString title(InspectorQuickAction action) { return QString::fromLatin1(entry(action).title); }
QString systemImage(InspectorQuickAction action) { return QString::fromLatin1(entry(action).symbol); }
QString help(InspectorQuickAction action) { return QString::fromLatin1(entry(action).help); }

std::optional<InspectorQuickAction> fromRawValue(const QString& raw)
{
    for (const Entry& e : kEntries) {
        if (raw == QLatin1String(e.raw))
            return e.action;
    }
    return std::nullopt;
}

const QList<InspectorQuickAction>& defaultRow()
{
    static const QList<InspectorQuickAction> row{InspectorQuickAction::studio, InspectorQuickAction::terminal,
                                                 InspectorQuickAction::yerrow, InspectorQuickAction::database,
                                                 InspectorQuickAction::browser};
    return row;
}

QList<InspectorQuickAction> storedOrder(const QString& stored)
{
    QList<InspectorQuickAction> order;
    for (const QString& piece : stored.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const auto action = fromRawValue(piece);
        // Unknown names are skipped without failing the rest: "terminal,foo,studio,terminal" gives
        // terminal, studio.
        if (action && !order.contains(*action))
            order << *action;
    }
    return order;
}

QString serialize(const QList<InspectorQuickAction>& actions)
{
    QStringList raws;
    for (InspectorQuickAction action : actions)
        raws << rawValue(action);
    return raws.join(QLatin1Char(','));
}

QList<InspectorQuickAction> visibleActions(const QString& stored, const Availability& isAvailable)
{
    QList<InspectorQuickAction> visible;
    for (InspectorQuickAction action : storedOrder(stored)) {
        if (isAvailable(action))
            visible << action;
    }
    // The cap comes after the availability filter, so an unavailable action takes up no tile. With
    // the default row of five all available, browser is cut; with studio unavailable, browser
    // becomes the fourth tile.
    if (visible.size() > maximumTiles)
        visible.resize(maximumTiles);
    return visible;
}

QList<InspectorQuickAction> overflowActions(const QString& stored, const Availability& isAvailable)
{
    const auto visible = visibleActions(stored, isAvailable);
    QList<InspectorQuickAction> overflow;
    for (InspectorQuickAction action : all()) {
        // An action that is in the stored order but was cut by the cap also lands here, so each
        // available action is either visible or in the overflow.
        if (isAvailable(action) && !visible.contains(action))
            overflow << action;
    }
    return overflow;
}

bool canToggle(const QString& stored, InspectorQuickAction action, const Availability& isAvailable)
{
    const auto visible = visibleActions(stored, isAvailable);
    // An action stored beyond the cap does not count as visible, so with a full row its switch
    // stays unavailable.
    return visible.contains(action) || visible.size() < maximumTiles;
}

QString toggled(const QString& stored, InspectorQuickAction action, bool on)
{
    auto order = storedOrder(stored);
    // Removing first keeps the list free of repeats; switching on an action that is already stored
    // moves it to the end.
    order.removeAll(action);
    if (on)
        order << action;
    return serialize(order);
}

QString moved(const QString& stored, InspectorQuickAction dragged, InspectorQuickAction target)
{
    auto order = storedOrder(stored);
    // The indexes count the whole stored order, including actions that are unavailable or cut by
    // the cap. Dragging studio onto browser in "studio,terminal,browser" moves index 0 to 2 and
    // gives "terminal,browser,studio".
    const auto from = order.indexOf(dragged);
    const auto to = order.indexOf(target);
    if (from < 0 || to < 0)
        return stored;
    // Taking the target's index after removing the dragged action puts it after the
    // target when moving towards the end and before it when moving towards the start.
    order.move(from, to);
    return serialize(order);
}

} // namespace zenk::quickactions
