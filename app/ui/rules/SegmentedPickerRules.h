#pragma once

#include <QColor>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace zenk {

// The look and behaviour of one segment of the kind filter bar: what it reads, how it
// is drawn and what a click or right click may do. Counts are the stored payloads of
// the segment's kind; "All" is the total.
namespace segments {

inline constexpr auto allOption = "All";

// "Queries (12)".
QString text(const QString& label, int count);
// The label of an option: its entry in `labels`, else the option itself.
QString label(const QString& option, const QMap<QString, QString>& labels);
// The primary colour only for a selected segment with something in it.
bool usesPrimaryColor(bool selected, int count);
double opacity(int count);
// Black (light) or white (dark) at this opacity behind the segment: 0.09 selected,
// 0.05 hovered (an empty segment never shows hover), else 0.
double backgroundOpacity(bool selected, bool hovered, int count);
// An empty segment cannot be chosen by clicking.
bool canSelect(int count);
// Every segment but "All" carries a colour.
bool opensColorMenu(const QString& option);
// The key under which the kind's colour is stored and sent: the option lower-cased.
QString kindKey(const QString& option);
// The text message a dump page gets when a kind is coloured.
QString colorMessage(const QString& kindKey, const QString& colorName);

} // namespace segments

// The palette of the colour menu: seven dots, a selection that is a colour name or none.
namespace palette {

// "red", "orange", "yellow", "green", "blue", "purple", "gray", in this order.
const QStringList& colorNames();
inline constexpr auto clearName = "clear";
// The desktop's standard colour of a name, light or dark; transparent for "clear" and
// for names outside the palette.
QColor color(const QString& name, bool dark);
// A dot is selected when the binding holds its colour; "clear" or none selects none.
bool isSelected(const QString& dot, const std::optional<QString>& selected);
// What a click on a dot writes: "clear" when it was selected, else the dot's name.
QString tapped(const QString& dot, const std::optional<QString>& selected);
bool showsCheckMark(const QString& dot, const std::optional<QString>& selected, bool hovered);
// 20 points under the pointer, 15 otherwise; the dot's column is 20 wide.
int dotDiameter(bool hovered);
inline constexpr int dotColumnWidth = 20;

// The contrast ratio of two opaque colours, 1 (the same lightness) to 21 (black on white),
// from their relative luminance.
double contrastRatio(const QColor& a, const QColor& b);
// `text` made darker (on a light `background`) or lighter (on a dark one) in small steps
// until it reaches `minimum` contrast against `background`, keeping its hue; `text` itself
// when it already does. A coloured label on a fill that changes (a selected row) stays
// readable this way.
QColor readableOn(const QColor& text, const QColor& background, double minimum);

} // namespace palette
} // namespace zenk
