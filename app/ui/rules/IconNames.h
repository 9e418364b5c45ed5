#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

namespace zenk::iconnames {

// The one table from the symbols the windows name ("chevron.backward", "envelope", …) to
// the desktop's icon theme. Each symbol maps to a freedesktop icon name ("go-previous",
// "mail-unread") or, where the naming specification has nothing of that meaning, to one
// of our own drawings ("zenk-sparkles"), shipped as a symbolic SVG in the resources'
// icons/symbolic folder. Icons are asked for in their symbolic (one-colour) form, which
// the views tint with the palette's text or accent colour, so one drawing serves light
// and dark; a theme without the symbolic form answers with its plain icon of the name.
struct Entry {
    QString symbol;
    QString name; // freedesktop or own name, without the "-symbolic" suffix
};

// Every symbol, in the table's order.
const QList<Entry>& table();
QStringList symbols();

// The freedesktop (or own) name of a symbol; "" for a symbol the table does not hold.
QString baseName(const QString& symbol);
// The name to ask the theme for: the base name with "-symbolic"; "" when unknown.
QString iconName(const QString& symbol);
// Whether the symbol is one of our own drawings rather than a theme icon.
bool isOwn(const QString& symbol);

// The theme Zenk falls back on when the desktop names none (and for names the desktop's
// theme lacks): Debian's adwaita-icon-theme.
inline constexpr auto fallbackTheme = "Adwaita";
// The folder under the resources that holds our own drawings.
inline constexpr auto ownIconsFolder = "icons/symbolic";

// Makes the theme answer every symbol: the fallback theme becomes Adwaita, and also the
// theme itself while the desktop names none (Qt reports "hicolor" then, which holds no
// action icons); our own drawings in `ownIcons` are found by name. Call before the first
// icon is asked for.
void installTheme(const QString& ownIcons);

// The themed icon of a symbol (a null icon for an unknown symbol or an unresolved name).
QIcon icon(const QString& symbol);

// The symbol's drawing at `size` for a pixel density of `ratio`, its shape filled with
// `colour`: the themes draw symbolic icons in a dark grey that only suits a light
// background. A null image for an unknown symbol.
QImage tintedImage(const QString& symbol, QSize size, qreal ratio, const QColor& colour);
// The symbol's icon in `colour` at the sizes menus ask for, for widgets that do not tint
// (the tray's menu); a null icon for an unknown symbol.
QIcon tintedIcon(const QString& symbol, const QColor& colour);

} // namespace zenk::iconnames
