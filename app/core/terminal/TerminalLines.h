#pragma once

#include "core/terminal/TerminalScreen.h"

#include <QVariantList>

namespace zenk {

// Rendered terminal lines as plain data for views that live in another layer: a list of
// lines, each a list of runs {text, foreground, background, bold, dim, italic, underline,
// inverse, strikethrough}. A colour is null when absent, else {"index": 0-255} or
// {"rgb": [r, g, b]}. terminalLinesFromVariant reads the same form back.
QVariantList terminalLinesToVariant(const QList<TerminalScreen::Line>& lines);
QList<TerminalScreen::Line> terminalLinesFromVariant(const QVariantList& lines);

// The lines' text, joined by "\n".
QString terminalLinesText(const QList<TerminalScreen::Line>& lines);

} // namespace zenk
