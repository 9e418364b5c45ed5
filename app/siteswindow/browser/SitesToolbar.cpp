/*
 * Works out which toolbar items the sites window has and what each one shows and says. These are
 * plain functions that keep no toolbar state: the caller holds the current list and passes it back
 * to syncedItems when the page or the display mode changes. Back, refresh and view options come
 * and go there, while the rest of the default list stays put. The identifiers tie these lists to
 * the texts in itemText, so a renamed one must change in both.
 */
#include "SitesToolbar.h"

#include <QHash>

namespace zenk::sitestoolbar {

// The three items that syncedItems adds are left out here. ApplicationsDisplayMode and
// ApplicationsAdd must stay in the list, since they mark where refresh and view options are
// inserted.
QStringList defaultItems()
{
    return {QStringLiteral("flexibleSpace"),     QStringLiteral("ApplicationsDisplayMode"),
            QStringLiteral("ApplicationsAdd"),   QStringLiteral("ApplicationsDumps"),
            QStringLiteral("ApplicationsMail"),  QStringLiteral("ApplicationsServices"),
            QStringLiteral("ApplicationsSettings"), QStringLiteral("ApplicationsSearch"),
            QStringLiteral("trackingSeparator"), QStringLiteral("flexibleSpace"),
            QStringLiteral("ApplicationsInspector")};
}

QStringList allItems()
{
    // The full list holds all three extra items, so the 11 default entries become 14; the grid
    // flag has no effect there.
    return syncedItems(defaultItems(), true, false);
}

QStringList syncedItems(QStringList items, bool fullList, bool gridMode)
{
    const QString back = QStringLiteral("ApplicationsBack");
    const QString refresh = QStringLiteral("ApplicationsRefresh");
    const QString options = QStringLiteral("ApplicationsViewOptions");
    if (fullList) {
        if (!items.contains(back))
            items.insert(0, back);
    } else {
        items.removeAll(back);
        // The dashboard in grid mode is the one case without refresh and view options. In list
        // mode it loses just the back button and goes on to the insertions below.
        if (gridMode) {
            items.removeAll(refresh);
            items.removeAll(options);
            return items;
        }
    }
    // Inserting at the anchor's index puts refresh directly before the display mode; if the anchor
    // is absent, nothing is added.
    if (!items.contains(refresh)) {
        if (const qsizetype at = items.indexOf(QStringLiteral("ApplicationsDisplayMode")); at >= 0)
            items.insert(at, refresh);
    }
    if (!items.contains(options)) {
        if (const qsizetype at = items.indexOf(QStringLiteral("ApplicationsAdd")); at >= 0)
            items.insert(at, options);
    }
    return items;
}

QString windowTitle(bool fullList)
{
    return fullList ? QStringLiteral("All Applications") : QStringLiteral("Applications");
}

QString inspectorHelp(bool visible)
{
    return visible ? QStringLiteral("Hide Inspector") : QStringLiteral("Show Inspector");
}

ItemText itemText(const QString& identifier)
{
    // The toolbar shows symbols only; the accessible names are the symbols' descriptions.
    static const QHash<QString, ItemText> texts = {
        {QStringLiteral("ApplicationsBack"),
         {QStringLiteral("Back"), QStringLiteral("Back to Dashboard"), QStringLiteral("chevron.backward"), QStringLiteral("Back to Dashboard")}},
        {QStringLiteral("ApplicationsRefresh"),
         {QStringLiteral("Refresh"), QStringLiteral("Refresh Applications"), QStringLiteral("arrow.clockwise"), QStringLiteral("Refresh Applications")}},
        {QStringLiteral("ApplicationsDisplayMode"), {QStringLiteral("View"), QString(), QString(), QStringLiteral("View Mode")}},
        {QStringLiteral("ApplicationsViewOptions"),
         {QStringLiteral("View Options"), QStringLiteral("View Options"), viewOptionsSymbol(), QStringLiteral("View Options")}},
        {QStringLiteral("ApplicationsAdd"),
         {QStringLiteral("Add"), QStringLiteral("Add Application"), QStringLiteral("plus"), QStringLiteral("Add Application")}},
        {QStringLiteral("ApplicationsDumps"),
         {QStringLiteral("Insights"), QStringLiteral("Open Insights"), QStringLiteral("sparkles.rectangle.stack"), QStringLiteral("Open Insights")}},
        {QStringLiteral("ApplicationsMail"),
         {QStringLiteral("Mail"), QStringLiteral("Open Mail"), QStringLiteral("envelope"), QStringLiteral("Open Mail")}},
        {QStringLiteral("ApplicationsServices"),
         {QStringLiteral("Services"), QStringLiteral("Open Services"), QStringLiteral("server.rack"), QStringLiteral("Open Services")}},
        {QStringLiteral("ApplicationsSettings"),
         {QStringLiteral("Settings"), QStringLiteral("Open Settings"), QStringLiteral("gearshape"), QStringLiteral("Open Settings")}},
        {QStringLiteral("ApplicationsSearch"),
         {QStringLiteral("Search"), QStringLiteral("Search Applications"), QStringLiteral("magnifyingglass"), QStringLiteral("Search Applications")}},
        {QStringLiteral("ApplicationsInspector"), {QStringLiteral("Inspector"), QString(), inspectorSymbol(), QStringLiteral("Show Inspector")}},
    };
    // An identifier without an entry, such as a spacer, gets an ItemText of empty strings.
    return texts.value(identifier);
}

QList<Segment> displayModeSegments()
{
    // The position is the display mode index that SitesWindowModel::setDisplayModeIndex takes: 0
    // for grid, 1 for list.
    return {{QStringLiteral("square.grid.2x2"), QStringLiteral("Grid")}, {QStringLiteral("list.bullet"), QStringLiteral("List")}};
}

QString viewOptionsSymbol() { return QStringLiteral("slider.horizontal.3"); }

QString inspectorSymbol() { return QStringLiteral("sidebar.trailing"); }

} // namespace zenk::sitestoolbar
