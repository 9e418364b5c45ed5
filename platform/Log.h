#pragma once

#include <QString>

namespace zenk {

// Writes one line to standard output and flushes it. Lines carry the bracketed prefix
// of their area ("[Nginx] ..."); "--enable-logfile" redirects standard output to a file.
// Safe from any thread: a line is never interleaved with another.
void logLine(const QString& line);

// Sends standard output and standard error to the file at `path` from now on (appended
// to), and writes there first the lines logged before: warnings of the start (a damaged
// settings file, say) come before the log file is opened. Until then the last
// `earlyLinesKept` lines are held for it. False, with nothing changed, when the file
// cannot be opened.
bool sendLogToFile(const QString& path);
inline constexpr int earlyLinesKept = 500;

// Sends the lines to standard error from now on, for programs whose standard output
// carries their replies (the command-line tool's JSON).
void logToStandardError();

} // namespace zenk
