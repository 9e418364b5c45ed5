/*
 * Decides which toolbar items are present, in what order and with what texts. defaultItems() is
 * the base list, and syncedItems() adds or removes the three items that depend on the place and
 * display mode: back, refresh and view options. The functions keep no state between calls, so the
 * caller passes in the current list and takes the returned one.
 */
#include "SitesToolbar.h"

#include <QHash>

namespace zenk::sitestoolbar {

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
    // Full-list mode adds all three changing items to the 11 defaults, giving 14: back in front,
    // refresh before the display mode and view options before "ApplicationsAdd".
    return syncedItems(defaultItems(), true, false);
}

// The list is a copy, edited and returned. gridMode counts only outside the full list, because the
// full list shows refresh and view options in either mode.
QStringList syncedItems(QStringList items, bool fullList, bool gridMode)
{
    const QString back = QStringLiteral("ApplicationsBack");
    const QString refresh = QStringLiteral("ApplicationsRefresh");
    const QString options = QStringLiteral("ApplicationsViewOptions");
    if (fullList) {
        // The contains() checks are what make a second sync change nothing.
        if (!items.contains(back))
            items.insert(0, back);
    } else {
        items.removeAll(back);
        if (gridMode) {
            items.removeAll(refresh);
            items.removeAll(options);
            // Returns early so that the insertions below do not put the two items straight back.
            return items;
        }
    }
    if (!items.contains(refresh)) {
        // The new item takes the anchor's index and pushes the anchor right. If the anchor is not
        // in the list, indexOf() gives -1 and the item is left out.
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
    // Built on the first call and then shared. Empty strings mark a text or icon that the item
    // does not have.
    static const QHash<QString, ItemText> texts = {
        {QStringLiteral("ApplicationsBack"), {QStringLiteral("Back"), QStringLiteral("Back to Dashboard"), QStringLiteral("go-previous")}},
        {QStringLiteral("ApplicationsRefresh"), {QStringLiteral("Refresh"), QStringLiteral("Refresh Applications"), QStringLiteral("view-refresh")}},
        {QStringLiteral("ApplicationsDisplayMode"), {QStringLiteral("View"), QString(), QString()}},
        {QStringLiteral("ApplicationsViewOptions"), {QStringLiteral("View Options"), QStringLiteral("View Options"), QStringLiteral("configure")}},
        {QStringLiteral("ApplicationsAdd"), {QStringLiteral("Add"), QStringLiteral("Add Application"), QStringLiteral("list-add")}},
        {QStringLiteral("ApplicationsDumps"), {QStringLiteral("Insights"), QStringLiteral("Open Insights"), QStringLiteral("view-list-details")}},
        {QStringLiteral("ApplicationsMail"), {QStringLiteral("Mail"), QStringLiteral("Open Mail"), QStringLiteral("mail-message")}},
        {QStringLiteral("ApplicationsServices"), {QStringLiteral("Services"), QStringLiteral("Open Services"), QStringLiteral("network-server")}},
        {QStringLiteral("ApplicationsSettings"), {QStringLiteral("Settings"), QStringLiteral("Open Settings"), QStringLiteral("preferences-system")}},
        {QStringLiteral("ApplicationsSearch"), {QStringLiteral("Search"), QStringLiteral("Search Applications"), QString()}},
        {QStringLiteral("ApplicationsInspector"), {QStringLiteral("Inspector"), QString(), QStringLiteral("view-right-new")}},
    };
    // An identifier without an entry, such as "flexibleSpace", gives an ItemText of three empty
    // strings.
    return texts.value(identifier);
}

} // namespace zenk::sitestoolbar
