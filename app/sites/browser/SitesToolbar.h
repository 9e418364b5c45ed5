#pragma once

#include <QString>
#include <QStringList>

namespace zenk {

// The sites window's toolbar, as a function of where the window is (dashboard or the
// full list) and the stored display mode.
namespace sitestoolbar {

// The identifiers in order; "flexibleSpace" and "trackingSeparator" stand for the two
// spacers. A repeated sync never duplicates an item.
QStringList defaultItems();
// Every item the toolbar can hold, in the one order they stand in.
QStringList allItems();
QStringList syncedItems(QStringList current, bool fullList, bool gridMode);
QString windowTitle(bool fullList);
QString inspectorHelp(bool visible);

struct ItemText {
    QString label;
    QString toolTip;
    QString icon;
};
ItemText itemText(const QString& identifier);

} // namespace sitestoolbar
} // namespace zenk
