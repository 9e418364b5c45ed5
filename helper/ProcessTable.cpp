#include "ProcessTable.h"

#include <QDir>
#include <QFile>
#include <QList>

#include <csignal>
#include <sys/syscall.h>
#include <unistd.h>

namespace zenk::helper {

static QByteArray readProcFile(pid_t pid, const char* name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

std::optional<ProcessInfo> processInfo(pid_t pid)
{
    if (pid <= 0)
        return std::nullopt;
    const QByteArray stat = readProcFile(pid, "stat");
    const qsizetype close = stat.lastIndexOf(')');
    if (stat.isEmpty() || close < 0)
        return std::nullopt;
    // Fields after "pid (comm) ": state ppid pgrp session tty tpgid flags minflt cminflt
    // majflt cmajflt utime stime cutime cstime priority nice threads itrealvalue starttime
    const QList<QByteArray> fields = stat.mid(close + 2).trimmed().split(' ');
    if (fields.size() < 20)
        return std::nullopt;
    ProcessInfo info;
    info.pid = pid;
    info.zombie = fields[0] == "Z";
    info.ppid = pid_t(fields[1].toInt());
    info.pgid = pid_t(fields[2].toInt());
    info.startTime = fields[19].toULongLong();

    const QByteArray status = readProcFile(pid, "status");
    bool haveUid = false;
    for (const QByteArray& line : status.split('\n')) {
        if (line.startsWith("Uid:")) {
            const QList<QByteArray> ids = line.mid(4).simplified().split(' ');
            if (ids.size() >= 2) {
                info.realUid = uid_t(ids[0].toUInt());
                info.effectiveUid = uid_t(ids[1].toUInt());
                haveUid = true;
            }
        } else if (line.startsWith("Gid:")) {
            const QList<QByteArray> ids = line.mid(4).simplified().split(' ');
            if (!ids.isEmpty())
                info.realGid = gid_t(ids[0].toUInt());
        }
    }
    if (!haveUid)
        return std::nullopt;
    QByteArray cmdline = readProcFile(pid, "cmdline");
    while (cmdline.endsWith('\0'))
        cmdline.chop(1);
    cmdline.replace('\0', ' ');
    info.commandLine = QString::fromLocal8Bit(cmdline);
    return info;
}

std::vector<ProcessInfo> allProcesses()
{
    std::vector<ProcessInfo> result;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool ok = false;
        const int pid = entry.toInt(&ok);
        if (!ok)
            continue;
        if (auto info = processInfo(pid_t(pid)))
            result.push_back(*info);
    }
    return result;
}

bool PinnedProcess::signal(int signal) const
{
    // Raw system calls: glibc 2.36's <sys/pidfd.h> declares these without C linkage.
    return ::syscall(SYS_pidfd_send_signal, pidfd.get(), signal, nullptr, 0) == 0;
}

std::optional<PinnedProcess> pinProcess(pid_t pid)
{
    if (pid <= 0)
        return std::nullopt;
    UniqueFd pidfd(int(::syscall(SYS_pidfd_open, pid, 0)));
    if (!pidfd.valid())
        return std::nullopt;
    auto info = processInfo(pid);
    if (!info)
        return std::nullopt;
    PinnedProcess pinned{std::move(pidfd), *info};
    // Still there after the read: /proc showed this process, not a successor.
    if (!pinned.signal(0))
        return std::nullopt;
    return pinned;
}

std::optional<QString> processEnvironmentValue(pid_t pid, const QByteArray& name)
{
    const QByteArray environ = readProcFile(pid, "environ");
    const QByteArray prefix = name + '=';
    for (const QByteArray& entry : environ.split('\0')) {
        if (entry.startsWith(prefix))
            return QString::fromLocal8Bit(entry.mid(prefix.size()));
    }
    return std::nullopt;
}

} // namespace zenk::helper
