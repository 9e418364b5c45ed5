#pragma once

#include <QtGlobal>

#include <string>
#include <vector>

namespace zenk::bench {

// A file under /proc, whole; empty when it cannot be read. The process may have ended
// since its folder was listed: its files then fail to read (ESRCH), which a stream would
// turn into an exception.
std::string readProcFile(const std::string& path);

struct ChildStat {
    qint64 pid = 0;
    std::vector<std::string> fields;   // after the command: state, ppid, ...
};

// The /proc/<pid>/stat fields of every process whose parent is `parent`: an FPM
// master's workers, or nginx's, right now.
std::vector<ChildStat> childStats(qint64 parent);

// Nanoseconds on a CPU so far of process `pid` (/proc/<pid>/schedstat), 0 when gone.
double schedNanoseconds(qint64 pid);

// The same for the processes whose parent is `parent`.
double childrenSchedNanoseconds(qint64 parent);

// Nanoseconds on a CPU so far of this process, every thread of it, ended ones too.
double selfCpuNanoseconds();

} // namespace zenk::bench
