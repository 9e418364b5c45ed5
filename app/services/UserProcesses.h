#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace zenk::userprocesses {

// One process of the system process table, as /proc shows it.
struct ProcessInfo {
    pid_t pid = 0;
    pid_t ppid = 0;
    uid_t uid = 0;       // effective owner
    QString commandLine; // argv joined by blanks (or the title the process gave itself)
};

// Every process visible in /proc.
QList<ProcessInfo> snapshot();

// The processes of the calling user (never this process) whose command line contains
// one of `fragments`, followed by all their descendants that also belong to the user.
// Only this user's processes are ever selected, so the result can be signalled without
// privileges and never reaches anyone else's processes.
QList<pid_t> ownProcessesMatching(const QStringList& fragments);
QList<pid_t> ownProcessesMatching(const QList<ProcessInfo>& table, const QStringList& fragments);

// SIGKILL to each pid that still belongs to the calling user (to its whole group when it
// leads one); returns how many were sent.
int killOwn(const QList<pid_t>& pids);

// True when `pid` exists and belongs to the calling user.
bool isOwnProcess(pid_t pid);

} // namespace zenk::userprocesses
