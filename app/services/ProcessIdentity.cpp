#include "services/ProcessIdentity.h"

#include "platform/Log.h"
#include "platform/SaveFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <csignal>
#include <memory>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zenk {

namespace {

QString currentBootId()
{
    static const QString id = [] {
        QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
        return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).trimmed() : QString();
    }();
    return id;
}

// Fields of /proc/<pid>/stat: the name between the first "(" and the last ")", then the
// fields after it (state first). Nothing for a zombie or a process that is gone.
struct StatFields {
    QString name;
    pid_t processGroup = 0;
    quint64 startTime = 0;
};

std::optional<StatFields> readStat(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = file.readAll();
    const qsizetype open = line.indexOf('(');
    const qsizetype close = line.lastIndexOf(')');
    if (open < 0 || close < open)
        return std::nullopt;
    const QList<QByteArray> rest = line.mid(close + 2).split(' ');
    // rest[0] is field 3 (state), so field N is rest[N - 3].
    if (rest.size() < 20 || rest.at(0) == "Z" || rest.at(0) == "X")
        return std::nullopt;
    StatFields fields;
    fields.name = QString::fromUtf8(line.mid(open + 1, close - open - 1));
    bool ok = false;
    fields.processGroup = pid_t(rest.at(5 - 3).toLongLong(&ok));
    if (!ok)
        return std::nullopt;
    fields.startTime = rest.at(22 - 3).toULongLong(&ok);
    if (!ok)
        return std::nullopt;
    return fields;
}

// The value after `key` ("Uid:") on its line of /proc/<pid>/status; empty when the
// process or the line is not there.
QByteArray statusField(qint64 pid, const QByteArray& key)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size());
    }
    return {};
}

// The real uid from /proc/<pid>/status. A process that gained a capability at its exec
// (nginx and dnsmasq with CAP_NET_BIND_SERVICE) is not dumpable, and its /proc folder
// then belongs to root whoever runs it.
std::optional<uid_t> realUid(qint64 pid)
{
    const QList<QByteArray> fields = statusField(pid, "Uid:").simplified().split(' ');
    bool ok = false;
    const uid_t uid = uid_t(fields.value(0).toULong(&ok));
    return ok ? std::optional<uid_t>(uid) : std::nullopt;
}

bool signalThrough(int pidfd, int signal)
{
#ifdef SYS_pidfd_send_signal
    return ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0;
#else
    Q_UNUSED(pidfd);
    Q_UNUSED(signal);
    return false;
#endif
}

bool hasEnded(const child::UniqueFd& pidfd)
{
    pollfd p{pidfd.get(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR));
}

} // namespace

std::optional<ProcessIdentity> ProcessIdentity::of(qint64 pid)
{
    if (pid <= 1)
        return std::nullopt;
    const QString dir = QStringLiteral("/proc/%1").arg(pid);
    const QString exe = dir + QStringLiteral("/exe");
    // The name and the executable are read between two readings of the executable, so
    // that an exec in between (the runner's shell becoming the service) is seen.
    std::optional<StatFields> fields;
    QString executable;
    for (int attempt = 0; attempt < 3; ++attempt) {
        executable = QFileInfo(exe).symLinkTarget();
        fields = readStat(pid);
        if (executable == QFileInfo(exe).symLinkTarget())
            break;
    }
    const auto uid = realUid(pid);
    if (!fields || !uid)
        return std::nullopt;
    ProcessIdentity identity;
    identity.pid = pid;
    identity.startTime = fields->startTime;
    identity.bootId = currentBootId();
    identity.name = fields->name;
    identity.executable = executable;
    identity.uid = *uid;
    identity.processGroup = fields->processGroup;
    return identity;
}

bool ProcessIdentity::isSameProcess(const ProcessIdentity& now) const
{
    if (pid != now.pid || startTime != now.startTime || bootId != now.bootId)
        return false;
    if (beforeExec)
        return true;
    if (name != now.name)
        return false;
    return executable.isEmpty() || now.executable.isEmpty() || executable == now.executable;
}

QByteArray ProcessIdentity::toJson() const
{
    const QJsonObject o{{QStringLiteral("pid"), double(pid)},
                        {QStringLiteral("startTime"), QString::number(startTime)},
                        {QStringLiteral("bootId"), bootId},
                        {QStringLiteral("name"), name},
                        {QStringLiteral("executable"), executable},
                        {QStringLiteral("uid"), double(uid)},
                        {QStringLiteral("beforeExec"), beforeExec}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<ProcessIdentity> ProcessIdentity::fromJson(const QByteArray& bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject o = document.object();
    bool ok = false;
    ProcessIdentity identity;
    identity.pid = qint64(o.value(QStringLiteral("pid")).toDouble());
    identity.startTime = o.value(QStringLiteral("startTime")).toString().toULongLong(&ok);
    identity.bootId = o.value(QStringLiteral("bootId")).toString();
    identity.name = o.value(QStringLiteral("name")).toString();
    identity.executable = o.value(QStringLiteral("executable")).toString();
    identity.uid = uid_t(o.value(QStringLiteral("uid")).toDouble(-1));
    identity.beforeExec = o.value(QStringLiteral("beforeExec")).toBool();
    if (!ok || identity.pid <= 1 || identity.bootId.isEmpty() || identity.name.isEmpty())
        return std::nullopt;
    return identity;
}

namespace pidfile {

QString identityPath(const QString& pidFile) { return pidFile + QStringLiteral(".identity"); }

std::optional<ProcessIdentity> recordIdentity(const QString& pidFile, qint64 pid, const QString& shell)
{
    auto identity = ProcessIdentity::of(pid);
    if (identity && !shell.isEmpty()
        && (identity->executable == QFileInfo(shell).canonicalFilePath() || identity->name == QFileInfo(shell).fileName()))
        identity->beforeExec = true;
    if (!identity) {
        QFile::remove(identityPath(pidFile));
        return std::nullopt;
    }
    if (auto saved = saveToFile(identityPath(pidFile), identity->toJson()); !saved) {
        logLine(QStringLiteral("Unable to write the identity of ") + pidFile + QStringLiteral(": ") + saved.error());
        return std::nullopt;
    }
    return identity;
}

std::optional<ProcessIdentity> recordedIdentity(const QString& pidFile, qint64 pid)
{
    QFile file(identityPath(pidFile));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    auto identity = ProcessIdentity::fromJson(file.readAll());
    if (!identity || identity->pid != pid)
        return std::nullopt;
    return identity;
}

} // namespace pidfile

std::vector<child::UniqueFd> killRecordedGroup(const ProcessIdentity& recorded, bool leaderIsOurs)
{
    std::vector<child::UniqueFd> signalled;
    const uid_t me = ::geteuid();
    if (recorded.pid <= 1 || recorded.bootId != currentBootId())
        return signalled;

    // The leader: pinned first, then checked, then signalled through the pin.
    QStringList names{recorded.name};
    if (child::UniqueFd pin = child::openExitDescriptor(pid_t(recorded.pid)); pin.valid()) {
        const auto now = ProcessIdentity::of(recorded.pid);
        if (now && (leaderIsOurs ? now->startTime == recorded.startTime : recorded.isSameProcess(*now))) {
            names.append(now->name);
            if (now->uid == me && signalThrough(pin.get(), SIGKILL))
                signalled.push_back(std::move(pin));
        } else if (now) {
            return signalled; // the id names another process now: its group is not ours
        }
    }

    // The rest of the group. While a member lives, the kernel hands the group's id to
    // no new process, so members found here came from the recorded leader's group.
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok || pid <= 1 || pid == recorded.pid || pid == ::getpid())
            continue;
        const auto fields = readStat(pid);
        if (!fields || fields->processGroup != pid_t(recorded.pid))
            continue;
        child::UniqueFd pin = child::openExitDescriptor(pid_t(pid));
        if (!pin.valid())
            continue;
        const auto member = ProcessIdentity::of(pid);
        if (!member || member->uid != me || member->processGroup != pid_t(recorded.pid)
            || member->startTime < recorded.startTime || !names.contains(member->name))
            continue;
        if (signalThrough(pin.get(), SIGKILL))
            signalled.push_back(std::move(pin));
    }
    return signalled;
}

bool catchesSignal(qint64 pid, int signal)
{
    if (signal < 1 || signal > 64)
        return false;
    bool ok = false;
    const quint64 caught = statusField(pid, "SigCgt:").trimmed().toULongLong(&ok, 16);
    return ok && (caught & (quint64(1) << (signal - 1))) != 0;
}

void whenEnded(std::vector<child::UniqueFd> pinned, int timeoutMs, std::function<void()> then)
{
    auto held = std::make_shared<std::vector<child::UniqueFd>>(std::move(pinned));
    auto allEnded = [held] {
        for (const child::UniqueFd& fd : *held) {
            if (!hasEnded(fd))
                return false;
        }
        return true;
    };
    if (allEnded() || !QCoreApplication::instance()) {
        then();
        return;
    }
    auto* timer = new QTimer(QCoreApplication::instance());
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, clock, timeoutMs, allEnded, then = std::move(then)] {
        if (!allEnded() && clock->elapsed() < timeoutMs)
            return;
        timer->stop();
        timer->deleteLater();
        then();
    });
    timer->start();
}

} // namespace zenk
