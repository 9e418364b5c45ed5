/*
 * Holds the drawing and click rules of the filter segments and of the colour palette as functions
 * of their arguments, with no changing state. The segment functions take the count and the
 * selected and hovered flags and treat a count below 1 as empty. The palette functions compare dot
 * names with an optional selection, while readableOn uses contrastRatio, and that in turn
 * luminance, to adjust a text colour to its background.
 */
#include "SegmentedPickerRules.h"

#include <algorithm>
#include <cmath>

namespace zenk {
namespace segments {

QString text(const QString& label, int count) { return QStringLiteral("%1 (%2)").arg(label).arg(count); }

QString label(const QString& option, const QMap<QString, QString>& labels) { return labels.value(option, option); }

bool usesPrimaryColor(bool selected, int count) { return selected && count >= 1; }

double opacity(int count) { return count < 1 ? 0.5 : 1.0; }

double backgroundOpacity(bool selected, bool hovered, int count)
{
    // Selection is tested first and ignores the count, so a selected segment keeps its background
    // even when empty.
    if (selected)
        return 0.09;
    if (hovered && count >= 1)
        return 0.05;
    return 0.0;
}

bool canSelect(int count) { return count >= 1; }

bool opensColorMenu(const QString& option) { return option != QLatin1String(allOption); }

QString kindKey(const QString& option) { return option.toLower(); }

QString colorMessage(const QString& kindKey, const QString& colorName)
{
    // The kind "queries" coloured red gives "color:queries:red".
    return QStringLiteral("color:") + kindKey + QLatin1Char(':') + colorName;
}

} // namespace segments

namespace palette {

const QStringList& colorNames()
{
    static const QStringList names{QStringLiteral("red"),  QStringLiteral("orange"), QStringLiteral("yellow"),
                                   QStringLiteral("green"), QStringLiteral("blue"),  QStringLiteral("purple"),
                                   QStringLiteral("gray")};
    return names;
}

QColor color(const QString& name, bool dark)
{
    struct Pair {
        const char* name;
        const char* light;
        const char* dark;
    };
    // Each name in colorNames needs a row here with the same spelling; without one its dot would
    // be transparent.
    static constexpr Pair pairs[] = {
        {"red", "#ff3b30", "#ff453a"},    {"orange", "#ff9500", "#ff9f0a"}, {"yellow", "#ffcc00", "#ffd60a"},
        {"green", "#28cd41", "#32d74b"},  {"blue", "#007aff", "#0a84ff"},   {"purple", "#af52de", "#bf5af2"},
        {"gray", "#8e8e93", "#98989d"},
    };
    for (const Pair& p : pairs) {
        if (name == QLatin1String(p.name))
            return QColor(QLatin1String(dark ? p.dark : p.light));
    }
    return QColor(Qt::transparent);
}

bool isSelected(const QString& dot, const std::optional<QString>& selected) { return selected && *selected == dot; }

QString tapped(const QString& dot, const std::optional<QString>& selected)
{
    // With red selected, a click on red writes "clear"; with "clear" or none selected, it writes
    // "red".
    return isSelected(dot, selected) ? QString::fromLatin1(clearName) : dot;
}

bool showsCheckMark(const QString& dot, const std::optional<QString>& selected, bool hovered)
{
    return hovered || isSelected(dot, selected);
}

int dotDiameter(bool hovered) { return hovered ? 20 : 15; }

namespace {

double luminance(const QColor& colour)
{
    // Undoes the sRGB curve, because the weights below apply to linear light. They add up to 1, so
    // black gives 0 and white 1.
    const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

} // namespace

double contrastRatio(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    // The larger luminance goes on top, so the order of the arguments does not matter. White and
    // black give 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableOn(const QColor& text, const QColor& background, double minimum)
{
    // Drops any alpha, which the contrast calculation does not take into account.
    const QColor opaque(text.red(), text.green(), text.blue());
    if (contrastRatio(opaque, background) >= minimum)
        return opaque;
    // Towards black on a light fill, towards white on a dark one: the far end always has
    // the most contrast there is.
    const bool darken = luminance(background) > 0.18;
    // Near a luminance of 0.18 both ends contrast about equally: black gives 0.23 / 0.05 = 4.6 and
    // white 1.05 / 0.23, about 4.57.
    const QColor end = darken ? QColor(Qt::black) : QColor(Qt::white);
    QColor best = opaque;
    for (int step = 1; step <= 20; ++step) {
        const double t = step / 20.0;
        // Each step mixes from the original colour, not from the previous step, in parts of 5
        // percent. Step 20 is pure black or white, so the loop ends there even if the minimum is
        // out of reach, and that end colour is returned.
        best = QColor::fromRgbF(float(opaque.redF() + (end.redF() - opaque.redF()) * t),
                                float(opaque.greenF() + (end.greenF() - opaque.greenF()) * t),
                                float(opaque.blueF() + (end.blueF() - opaque.blueF()) * t));
        if (contrastRatio(best, background) >= minimum)
            break;
    }
    return best;
}

} // namespace palette
} // namespace zenk
