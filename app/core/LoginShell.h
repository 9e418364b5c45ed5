#pragma once

#include "core/ShellProcess.h"

#include <QString>

#include <optional>

namespace zenk {

// Reading variables (PATH, NVM_DIR, ...) as the user's login shell sees them.

// The time-out every probe caller uses, in seconds (10 unless changed for a test).
double loginShellProbeTimeout();
void setLoginShellProbeTimeout(double seconds);

// "[[ -f {rc} ]] && source {rc}; printf '\nZENK_ENV_{VAR}=%s\n' \"${VAR}\"".
// `rcFile` is inserted as given ("~/.zshrc", "~/.bashrc"); a `variable` that is not a
// shell identifier gives the script "true", which prints nothing.
QString makeLoginShellProbeScript(const QString& rcFile, const QString& variable);

// Runs `shell -l -c script` (stdin and stderr the null device) and returns its standard
// output, UTF-8 decoded with replacement. With `environment` that is the shell's whole
// environment. After `timeout` seconds the shell (its process group) gets SIGTERM, two
// seconds later SIGKILL, and whatever it wrote until then is returned; an end by a signal prints
// "Login shell command timed out or was killed: <script>". None only when the shell
// cannot be launched ("Failed to launch login shell <shell>: <error>").
std::optional<QString> runLoginShell(const QString& shell, const QString& script,
                                     const std::optional<Environment>& environment, double timeout);

// The text after the last "ZENK_ENV_{VAR}=" up to the next line break; none when the
// marker is missing or the value is empty. Not trimmed.
std::optional<QString> parseLoginShellProbe(const QString& output, const QString& variable);

// The value of the last line of a start-up file that assigns `name`
// ("[export ]NAME=value"), exactly as written (quotes and comments included).
std::optional<QString> readShellExport(const QString& name, const QString& text);

// Trims white space, then quotes, then trailing "/" (keeping a lone "/").
QString normalizePathEntry(const QString& entry);

// True when a piece of the ":"-separated list equals `entry` after normalizePathEntry.
bool pathListContains(const QString& list, const QString& entry);

} // namespace zenk
