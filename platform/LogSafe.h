#pragma once

#include <QString>
#include <QStringView>

namespace zenk {

// Text from outside (a page's message type, a D-Bus argument, a request's path or
// header, a helper client's command line) made fit for one log line: control characters
// (line ends, tabs, escape sequences, C1), the Unicode line and paragraph separators and
// the bidirectional controls are written as escapes ("\n", "\r", "\t", "\x1b", "\u2028",
// "\u202e") and a backslash as "\\", so such text can neither start a line of its own nor
// rewrite what a terminal shows. Every log line built from outside input passes that
// input through here.
QString logSafe(QStringView outside);

// The same for text that may be long (a script's argument): its first `keep` characters,
// and past them "… (N characters)" with the whole length, so one line stays one line
// however much was sent.
QString logSafeShort(QStringView outside, qsizetype keep = 120);

} // namespace zenk
