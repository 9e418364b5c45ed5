#pragma once

#include "core/ChildProcess.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include <sys/types.h>

namespace zenk {

// Which process a recorded id meant. Ids are handed out again once a process is gone,
// so an id read from a PID file may name anybody by now: the process is the same only
// when the boot, the id, the start time and the name agree (and the executable, where
// both sides could read it; a process with more capabilities than ours hides it). A
// record taken while the process was still the shell that execs the service's program
// (`beforeExec`) holds the shell's name: for it the boot, the id and the start time
// decide, as an exec changes neither.
struct ProcessIdentity {
    qint64 pid = 0;
    quint64 startTime = 0; // clock ticks after boot, field 22 of /proc/<pid>/stat
    QString bootId;        // /proc/sys/kernel/random/boot_id
    QString name;          // the kernel's short name (field 2 of /proc/<pid>/stat)
    QString executable;    // target of /proc/<pid>/exe, "" where it cannot be read
    uid_t uid = 0;         // owner
    pid_t processGroup = 0;
    bool beforeExec = false;

    // The process with that id as it is now; none when there is none (or it is a zombie).
    static std::optional<ProcessIdentity> of(qint64 pid);
    bool isSameProcess(const ProcessIdentity& now) const;

    QByteArray toJson() const;
    static std::optional<ProcessIdentity> fromJson(const QByteArray& bytes);
};

namespace pidfile {

// The record kept beside a PID file: "<PID file>.identity".
QString identityPath(const QString& pidFile);
// Writes the identity of `pid` as it is now beside the PID file and returns it; none
// (and no record) when the process is gone already or the file cannot be written.
// `shell`: the shell that execs the service's program (the runner's), when it still is
// that shell the record says so.
std::optional<ProcessIdentity> recordIdentity(const QString& pidFile, qint64 pid, const QString& shell = {});
// The identity recorded for the id the PID file holds; none when the record is missing,
// damaged or names another id.
std::optional<ProcessIdentity> recordedIdentity(const QString& pidFile, qint64 pid);

} // namespace pidfile

// Kills the process `recorded` names, and what is left of its process group, provided
// it still is that process: a process that now has its id but not its start time, name
// or executable is left alone, and so is its group. Members of the group that outlived
// their leader (a server's workers) are killed when they are this user's, began no
// earlier than the leader and carry its name. Only this user's processes are signalled,
// each through a pidfd taken before it was checked. Returns the pidfds of the processes
// signalled, to wait for their end.
// With `leaderIsOurs` (the caller's own child, not reaped yet, so its id cannot have
// been handed on) the leader is not compared: it may have exec'd its program since.
std::vector<child::UniqueFd> killRecordedGroup(const ProcessIdentity& recorded, bool leaderIsOurs = false);

// Whether the process has a handler of its own for `signal` (SigCgt of its status):
// until it has, a signal whose default action ends a process would end it.
bool catchesSignal(qint64 pid, int signal);

// Runs `then` on the main thread once every process of `pinned` has ended, or after
// `timeoutMs`.
void whenEnded(std::vector<child::UniqueFd> pinned, int timeoutMs, std::function<void()> then);

} // namespace zenk
