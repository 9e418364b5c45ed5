#include "services/UserProcesses.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace zenk::userprocesses {

namespace {

bool readInfo(pid_t pid, ProcessInfo& info)
{
    const QString dir = QStringLiteral("/proc/%1").arg(pid);
    struct stat st {};
    if (::stat(QFile::encodeName(dir).constData(), &st) != 0)
        return false;
    info.pid = pid;
    info.uid = st.st_uid;

    QFile statFile(dir + QStringLiteral("/stat"));
    if (!statFile.open(QIODevice::ReadOnly))
        return false;
    const QByteArray stat = statFile.readAll();
    // "pid (comm) state ppid ...": comm may hold blanks and parentheses, so read after
    // the last ")".
    const int close = stat.lastIndexOf(')');
    if (close < 0)
        return false;
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    if (fields.size() < 2)
        return false;
    info.ppid = static_cast<pid_t>(fields.at(1).toLongLong());

    QFile cmdline(dir + QStringLiteral("/cmdline"));
    if (cmdline.open(QIODevice::ReadOnly)) {
        QByteArray bytes = cmdline.readAll();
        while (bytes.endsWith('\0'))
            bytes.chop(1);
        bytes.replace('\0', ' ');
        info.commandLine = QString::fromUtf8(bytes).trimmed();
    }
    return true;
}

} // namespace

QList<ProcessInfo> snapshot()
{
    QList<ProcessInfo> result;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok || pid <= 0)
            continue;
        ProcessInfo info;
        if (readInfo(static_cast<pid_t>(pid), info))
            result.append(info);
    }
    return result;
}

QList<pid_t> ownProcessesMatching(const QList<ProcessInfo>& table, const QStringList& fragments)
{
    const uid_t me = ::geteuid();
    const pid_t self = ::getpid();
    QList<pid_t> result;
    QSet<pid_t> chosen;
    for (const ProcessInfo& info : table) {
        if (info.uid != me || info.pid == self || info.pid <= 1)
            continue;
        for (const QString& fragment : fragments) {
            if (!fragment.isEmpty() && info.commandLine.contains(fragment)) {
                result.append(info.pid);
                chosen.insert(info.pid);
                break;
            }
        }
    }
    // Descendants (FPM's pool workers carry only their pool title, not the configuration).
    bool grew = true;
    while (grew) {
        grew = false;
        for (const ProcessInfo& info : table) {
            if (info.uid == me && info.pid != self && info.pid > 1 && !chosen.contains(info.pid)
                && chosen.contains(info.ppid)) {
                result.append(info.pid);
                chosen.insert(info.pid);
                grew = true;
            }
        }
    }
    return result;
}

QList<pid_t> ownProcessesMatching(const QStringList& fragments)
{
    return ownProcessesMatching(snapshot(), fragments);
}

bool isOwnProcess(pid_t pid)
{
    if (pid <= 1)
        return false;
    struct stat st {};
    const QByteArray dir = QStringLiteral("/proc/%1").arg(pid).toLatin1();
    return ::stat(dir.constData(), &st) == 0 && st.st_uid == ::geteuid();
}

int killOwn(const QList<pid_t>& pids)
{
    int sent = 0;
    for (pid_t pid : pids) {
        if (pid == ::getpid() || !isOwnProcess(pid))
            continue;
        // A group leader takes its group along: children it forks while we look (FPM
        // spawning a worker) are caught too.
        if (::getpgid(pid) == pid && pid != ::getpgrp())
            ::kill(-pid, SIGKILL);
        if (::kill(pid, SIGKILL) == 0)
            ++sent;
    }
    return sent;
}

} // namespace zenk::userprocesses
