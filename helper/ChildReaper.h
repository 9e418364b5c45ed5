#pragma once

#include <QString>
#include <QStringList>

#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include <sys/types.h>

namespace zenk::helper {

struct SpawnRequest {
    QStringList argv;             // argv[0]: absolute path of the executable
    QStringList environment;      // complete environment, "NAME=value"
    QString workingDirectory;     // empty: the helper's own
    bool newProcessGroup = true;  // the child leads a group whose id is its pid
    std::optional<uid_t> uid;     // drop to this user (supplementary groups cleared)
    std::optional<gid_t> gid;
    int stdoutFd = -1;            // -1: /dev/null
    int stderrFd = -1;
    bool inheritOutput = false;   // keep the helper's own stdout/stderr instead
};

// Every child of the helper is started and reaped here. The helper is a child
// subreaper, so orphaned descendants of monitored processes come back to it and are
// reaped too. A pid is reaped only under the lock, so signalling a known child through
// this class can never hit a recycled pid.
class ChildReaper {
public:
    using ExitHandler = std::function<void(int waitStatus)>;

    static ChildReaper& shared();

    // Forks and execs; returns once exec succeeded (or failed: the error then names the
    // reason and nothing is left running). `onExit` runs on the reaping thread.
    std::expected<pid_t, QString> spawn(const SpawnRequest& request, ExitHandler onExit);

    // Reaps every child that has ended and runs the exit handlers. Called on SIGCHLD.
    void reapAll();

    // Sends `signal` to the child `pid` (or to its process group) while it is unreaped.
    bool signalIfAlive(pid_t pid, int signal, bool processGroup);
    bool isAlive(pid_t pid);

    // Children that shutdown must not wait for (the uninstaller).
    void exempt(pid_t pid);
    // Live children other than exempted ones, known or adopted orphans.
    std::vector<pid_t> liveChildren();

private:
    std::mutex m_mutex;
    std::map<pid_t, ExitHandler> m_children;
    std::set<pid_t> m_exempt;
};

// "exit code" for a normal end, the signal number for a signal, as the shell events
// report a termination status.
int terminationStatus(int waitStatus);

} // namespace zenk::helper
