#pragma once

#include "UniqueFd.h"

#include <QString>

#include <optional>
#include <vector>

#include <sys/types.h>

namespace zenk::helper {

// What /proc tells about one process.
struct ProcessInfo {
    pid_t pid = 0;
    pid_t ppid = 0;
    pid_t pgid = 0;
    uid_t realUid = 0;
    uid_t effectiveUid = 0;
    gid_t realGid = 0;
    quint64 startTime = 0; // clock ticks since boot
    QString commandLine;   // arguments joined by blanks, as ps shows them
    bool zombie = false;
};

std::optional<ProcessInfo> processInfo(pid_t pid);
std::vector<ProcessInfo> allProcesses();

// A process held by a pidfd: while it is open, signals sent through it reach this
// process or nothing, never another one that got its pid later. `info` was read after
// the pidfd was opened, while the process still existed, so it describes this process.
struct PinnedProcess {
    UniqueFd pidfd;
    ProcessInfo info;

    // False when the process has ended in the meantime (nothing was sent).
    bool signal(int signal) const;
};

// Nullopt when there is no such process (or it ended while it was being read).
std::optional<PinnedProcess> pinProcess(pid_t pid);

// The value of one variable in the process's environment (root reads any process).
std::optional<QString> processEnvironmentValue(pid_t pid, const QByteArray& name);

} // namespace zenk::helper
