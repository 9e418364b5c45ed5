#pragma once

#include <QString>

namespace zenk::helper {

// The helper's diagnostics: one line each on standard output (journald keeps them when
// systemd runs the helper). Safe from any thread.
void logLine(const QString& line);

} // namespace zenk::helper
