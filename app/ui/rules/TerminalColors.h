#pragma once

#include "core/terminal/TerminalScreen.h"

#include <QColor>
#include <QString>

#include <optional>

namespace zenk::terminalview {

// The colours the terminal view draws with in one appearance (light or dark).
struct Palette {
    QColor defaultForeground;
    QColor textBackground;
    QColor red, green, yellow, blue, purple, cyan, grey;
    static Palette forAppearance(bool dark);
};

// A terminal colour as drawn. `againstPresent`: whether a second colour is given (for a
// foreground, whether the run has a background); indices 0, 7 and 15 give black or white
// only then, otherwise the default foreground.
QColor terminalColor(const TerminalScreen::Color& color, bool againstPresent, const Palette& palette);

// One run as drawn: colours after the inverse swap, the foreground at 0.55 opacity when dim.
struct StyledRun {
    QString text;
    QColor foreground;
    std::optional<QColor> background;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikethrough = false;
};
StyledRun styledRun(const TerminalScreen::Run& run, const Palette& palette);

} // namespace zenk::terminalview
