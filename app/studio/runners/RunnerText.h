#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace zenk::runners {

// One word for /bin/sh: the value inside single quotes, each quote inside written as
// '\'' so that nothing in it (spaces, $, `, ;, quotes) is read by the shell. Every value a
// runner's command line takes from outside (paths, names) goes through here.
QString shellQuote(const QString& value);

// "clear && '<php>' <args>": the PHP runners' command line. `clear` prints the erase
// sequence that marks where the new run's output begins in a reused terminal; the
// arguments are fixed words of ours, the binary is quoted.
QString phpRunnerCommand(const QString& phpBinary, const QStringList& fixedArguments);

// The command-line tool's runner names and the studio message prefix of each
// ("dev" → "dev", "vite" → "vite", "dunfy" → "logs", "queue" → "queue"); none for others.
std::optional<QString> runnerMessagePrefix(const QString& runnerName);
// The sidecar terminal of a runner name ("vite" → "vite", "dunfy" → "dunfy-logs",
// "queue" → "queue-listen"); none for "dev" (its output is parsed, not tailed) and others.
std::optional<QString> runnerTerminal(const QString& runnerName);

// A runner terminal's recent output as the command-line tool shows it: what follows the
// last screen clear, without control sequences, carriage-return overwrites resolved,
// trailing blank lines dropped, the last max(limit, 1) lines.
QStringList recentOutputLines(const QString& text, int limit);

// The text kept of a runner terminal: the newest `cap` characters of `tail + chunk`.
QString appendCapped(const QString& tail, const QString& chunk, qsizetype cap = 65536);

} // namespace zenk::runners
