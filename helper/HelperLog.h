#pragma once

#include "ClientContext.h"

#include <QString>

namespace zenk::helper {

// The helper's diagnostics: one line each on standard output (journald keeps them when
// systemd runs the helper). Safe from any thread.
//
// Much of what is logged comes from clients (names, command lines, paths) or from the
// services' output, so every control character is written as an escape ("\n", "\r",
// "\t", "\x1b", "\u2028") and a backslash as "\\": a text can never end the line it is
// in and start one that looks like the helper's own.
void logLine(const QString& line);

// The escaping logLine applies.
QString escapedLogText(const QString& text);

// A line about one request, written once the request has been decoded and checked:
// "<route> from pid <pid> uid <uid>: <text>".
void logRequest(const char* route, const ClientContext& client, const QString& text);

} // namespace zenk::helper
