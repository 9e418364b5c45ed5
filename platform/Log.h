#pragma once

#include <QString>

namespace zenk {

// Writes one line to standard output and flushes it. Lines carry the bracketed prefix
// of their area ("[Nginx] ..."); "--enable-logfile" redirects standard output to a file.
// Safe from any thread: a line is never interleaved with another.
void logLine(const QString& line);

// Sends the lines to standard error from now on, for programs whose standard output
// carries their replies (the command-line tool's JSON).
void logToStandardError();

} // namespace zenk
