#pragma once

namespace zenk {

// Writes the last lines logLine() wrote (about the last 16 KB, whole lines) to descriptor
// `fd`. For the crash handler: it takes no lock and allocates nothing, so a line being
// logged at that very moment may show torn.
void writeRecentLogLines(int fd) noexcept;

} // namespace zenk
