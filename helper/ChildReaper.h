#pragma once

#include "platform/SerialQueue.h"

#include <QString>
#include <QStringList>

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include <sys/types.h>

namespace zenk::helper {

// An ordinary user a child runs as, with that user's groups.
struct UserIdentity {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups; // supplementary groups, the primary one included

    // `uid` with the group `gid` and the groups the password database gives the user
    // (only `gid` when the user has no entry).
    static UserIdentity forPeer(uid_t uid, gid_t gid);
};

struct SpawnRequest {
    QStringList argv;             // argv[0]: absolute path of the executable
    QStringList environment;      // complete environment, "NAME=value"
    QString workingDirectory;     // empty: the helper's own
    bool newProcessGroup = true;  // the child leads a group whose id is its pid
    std::optional<uid_t> uid;     // drop to this user (supplementary groups cleared)
    std::optional<gid_t> gid;
    // Run as this user (never root) with CAP_NET_BIND_SERVICE as the only capability,
    // ambient so it survives exec, and no_new_privs: the child can bind privileged ports
    // and nothing more. The working directory is entered after the switch, as the user;
    // one the user may not enter (or that does not exist) gives "/".
    std::optional<UserIdentity> serviceUser;
    int stdoutFd = -1;            // -1: /dev/null
    int stderrFd = -1;
    bool inheritOutput = false;   // keep the helper's own stdout/stderr instead
    // The child gets SIGKILL when the helper ends, however it ends (kill -9 included), so
    // a service never outlives the helper that watches it. Set just before exec, after
    // the switch to the service user (which would clear it).
    bool endWithHelper = false;
    // When the child ends, what is left of its process group (a server's workers) is
    // killed before the child is reaped, while its id still names only that group.
    bool endGroupWithLeader = false;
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
    struct Child {
        ExitHandler onExit;
        bool endGroup = false;
    };
    std::expected<pid_t, QString> spawnHere(const SpawnRequest& request, ExitHandler onExit);

    std::mutex m_mutex;
    std::map<pid_t, Child> m_children;
    std::set<pid_t> m_exempt;
    // The thread every child that ends with the helper is forked from. The kernel sends
    // the death signal when the forking thread ends, not the process: a request thread
    // would take the service with it when it finishes. This one lives as long as the
    // helper.
    std::unique_ptr<SerialQueue> m_spawner;
    std::once_flag m_spawnerOnce;
};

// Starts `request` and waits for it to end, reaping meanwhile (beside the daemon's own
// reaping, or where no daemon loop runs); its termination status, 127 when it did not
// start. Never on the daemon's loop thread.
int runToEnd(const SpawnRequest& request);

// "exit code" for a normal end, the signal number for a signal, as the shell events
// report a termination status.
int terminationStatus(int waitStatus);

} // namespace zenk::helper
