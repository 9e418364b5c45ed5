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

// An item's label (the name it goes by, shown nowhere on an icon-only toolbar), its
// tooltip, its symbol and what a screen reader says for it.
struct ItemText {
    QString label;
    QString toolTip;
    QString symbol;
    QString accessibleName;
};
ItemText itemText(const QString& identifier);

// The display-mode control's two segments, grid then list: symbol and name (tooltip and
// accessible name alike).
struct Segment {
    QString symbol;
    QString name;
};
QList<Segment> displayModeSegments();
// The View Options item's symbol; the inspector button's symbol.
QString viewOptionsSymbol();
QString inspectorSymbol();

} // namespace sitestoolbar
} // namespace zenk
