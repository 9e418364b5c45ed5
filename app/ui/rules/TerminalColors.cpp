/*
 * Turns a terminal run's style into concrete colours for drawing. A palette is chosen once per
 * appearance, each colour of a run is resolved against it, and the run's inverse and dim flags are
 * applied last. Nothing is stored between calls, so a changed appearance needs a new palette and
 * the runs styled again.
 */
#include "TerminalColors.h"

namespace zenk::terminalview {

Palette Palette::forAppearance(bool dark)
{
    Palette p;
    auto white = [](double level) { return QColor::fromRgbF(float(level), float(level), float(level)); };
    p.defaultForeground = dark ? white(0.88) : white(0.16);
    p.textBackground = dark ? QColor(0x1e, 0x1e, 0x1e) : QColor(0xff, 0xff, 0xff);
    p.red = dark ? QColor(0xff, 0x45, 0x3a) : QColor(0xff, 0x3b, 0x30);
    p.green = dark ? QColor(0x32, 0xd7, 0x4b) : QColor(0x28, 0xcd, 0x41);
    p.yellow = dark ? QColor(0xff, 0xd6, 0x0a) : QColor::fromRgbF(0.68f, 0.5f, 0.0f);
    p.blue = dark ? QColor(0x0a, 0x84, 0xff) : QColor(0x00, 0x7a, 0xff);
    p.purple = dark ? QColor(0xbf, 0x5a, 0xf2) : QColor(0xaf, 0x52, 0xde);
    p.cyan = dark ? QColor(0x64, 0xd2, 0xff) : QColor(0x32, 0xad, 0xe6);
    p.grey = dark ? white(0.6) : white(0.45);
    return p;
}

QColor terminalColor(const TerminalScreen::Color& color, bool againstPresent, const Palette& palette)
{
    if (color.kind == TerminalScreen::Color::Kind::Rgb)
        return QColor(color.red, color.green, color.blue);
    // The switch covers 0 to 15 completely, so the arithmetic after it starts at 16. Bright and
    // normal variants share one palette colour, except 8, which is grey while 0 follows the
    // default foreground.
    const int index = color.index;
    switch (index) {
    case 0:
        return againstPresent ? QColor(Qt::black) : palette.defaultForeground;
    case 7:
    case 15:
        return againstPresent ? QColor(Qt::white) : palette.defaultForeground;
    case 1:
    case 9:
        return palette.red;
    case 2:
    case 10:
        return palette.green;
    case 3:
    case 11:
        return palette.yellow;
    case 4:
    case 12:
        return palette.blue;
    case 5:
    case 13:
        return palette.purple;
    case 6:
    case 14:
        return palette.cyan;
    case 8:
        return palette.grey;
    default:
        break;
    }
    if (index <= 231) {
        // A 6 × 6 × 6 cube with red as the slowest digit. Index 208 gives k = 192, digits 5, 2 and
        // 0, and so the colour (255, 135, 0).
        const int k = index - 16;
        auto level = [](int m) { return m == 0 ? 0 : 40 * m + 55; };
        return QColor(level(k / 36), level((k / 6) % 6), level(k % 6));
    }
    // The grey ramp: 232 gives 8 and 255 gives 238.
    const int grey = 8 + 10 * (index - 232);
    return QColor(grey, grey, grey);
}

StyledRun styledRun(const TerminalScreen::Run& run, const Palette& palette)
{
    const TerminalScreen::Style& s = run.style;
    StyledRun out;
    out.text = run.text;
    out.bold = s.bold;
    out.italic = s.italic;
    out.underline = s.underline;
    out.strikethrough = s.strikethrough;
    out.foreground = s.foreground ? terminalColor(*s.foreground, s.background.has_value(), palette) : palette.defaultForeground;
    if (s.background)
        out.background = terminalColor(*s.background, false, palette);
    // Swapping needs both colours resolved first. Without a background of its own, the run is
    // filled with its text colour and the text takes the view's background colour.
    if (s.inverse) {
        if (out.background) {
            std::swap(out.foreground, *out.background);
        } else {
            out.background = out.foreground;
            out.foreground = palette.textBackground;
        }
    }
    // Applied after the swap, so the opacity falls on the colour the text is finally drawn in.
    if (s.dim)
        out.foreground.setAlphaF(0.55f);
    return out;
}

} // namespace zenk::terminalview
