/*
 * Test doubles that take the helper's place, plus file functions that prepare the folders and PHP
 * binaries a test needs. Each double installs itself in its constructor and withdraws in its
 * destructor, so it must outlive the code that calls it. What they record is guarded by a mutex
 * that is released before any callback runs. The monitor double runs callbacks on a short-lived
 * thread and joins it, so a callback has finished when the triggering call returns.
 */
#include "ServicesTestSupport.h"

#include "core/Paths.h"
#include "core/Shell.h"
#include "runtimes/PhpVersion.h"
#include "services/HelperWatch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QRegularExpression>

#include <csignal>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace zenk::test {

ProcessRouteRecorder::ProcessRouteRecorder(bool performKills)
{
    Shell::setProcessRouteSender([this, performKills](const QString& line,
                                                       std::function<void(const Shell::ProcessRouteReply&)> reply) {
        {
            // The lock covers only the append: QMutex is not recursive, so a reply that called
            // commands() with it held would deadlock.
            QMutexLocker lock(&m_mutex);
            m_commands.append(line);
        }
        // Matches only a group kill: "exec /bin/kill -9 -4242" captures 4242, while the same line
        // with a plain 4242 is merely recorded.
        static const QRegularExpression groupKill(QStringLiteral("^exec /bin/kill -9 -([0-9]+)$"));
        const auto match = groupKill.match(line);
        if (performKills && match.hasMatch()) {
            const pid_t group = static_cast<pid_t>(match.captured(1).toLongLong());
            struct stat st {};
            const QByteArray proc = QStringLiteral("/proc/%1").arg(group).toLatin1();
            // kill(-1) would signal every process this user may signal and kill(0) the test's own
            // group, hence group > 1. The owner is read from the group leader's /proc entry, so
            // nothing is killed once the leader is gone.
            if (group > 1 && ::stat(proc.constData(), &st) == 0 && st.st_uid == ::geteuid())
                ::kill(-group, SIGKILL);
        }
        reply(Shell::ProcessRouteReply(QStringLiteral("accepted")));
    });
}

// The installed sender captures this object, so it has to be replaced before the object goes.
ProcessRouteRecorder::~ProcessRouteRecorder() { Shell::setProcessRouteSender({}); }

QStringList ProcessRouteRecorder::commands() const
{
    QMutexLocker lock(&m_mutex);
    return m_commands;
}

void ProcessRouteRecorder::clear()
{
    QMutexLocker lock(&m_mutex);
    m_commands.clear();
}

FakeMonitorClient::FakeMonitorClient()
    : startResult(MonitorProcessReply{0, true, QString(), 4242}),
      stopResult(MonitorProcessReply{0, true, QString(), std::nullopt}),
      logResult(QString())
{
    HelperMonitorClient::setShared(this);
}

FakeMonitorClient::~FakeMonitorClient()
{
    HelperWatch::shared().reset();
    HelperMonitorClient::setShared(nullptr);
}

std::shared_ptr<HelperMonitorClient::Watch> FakeMonitorClient::watchMonitoredProcesses(WatchCallbacks callbacks)
{
    class Waiting final : public Watch {
    public:
        // Cancelling leaves the callbacks in m_watches: a cancelled watch still counts in
        // watchesOpened() and can still be the newest.
        void cancel() override {}
    };
    QMutexLocker lock(&m_mutex);
    m_watches.append(std::move(callbacks));
    return std::make_shared<Waiting>();
}

int FakeMonitorClient::watchesOpened() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_watches.size());
}

HelperMonitorClient::WatchCallbacks FakeMonitorClient::newestWatch() const
{
    QMutexLocker lock(&m_mutex);
    return m_watches.isEmpty() ? WatchCallbacks{} : m_watches.last();
}

void FakeMonitorClient::onReaderThread(const std::function<void(const WatchCallbacks&)>& call)
{
    const WatchCallbacks watch = newestWatch();
    // The join keeps the captured reference valid, but blocks the caller: a callback that waits
    // for the calling thread would hang.
    std::thread([&call, watch] { call(watch); }).join();
}

void FakeMonitorClient::answerWatch(const std::expected<WatchMonitoredProcessesReply, QString>& reply)
{
    onReaderThread([&](const WatchCallbacks& watch) {
        if (watch.opened)
            watch.opened(reply);
    });
}

void FakeMonitorClient::sendWatchEvent(const MonitoredProcessEvent& event)
{
    onReaderThread([&](const WatchCallbacks& watch) {
        if (watch.event)
            watch.event(event);
    });
}

void FakeMonitorClient::closeWatch(const QString& reason)
{
    onReaderThread([&](const WatchCallbacks& watch) {
        if (watch.closed)
            watch.closed(reason);
    });
}

QList<MonitorProcessCommand> FakeMonitorClient::starts() const
{
    QMutexLocker lock(&m_mutex);
    return m_starts;
}

QList<MonitorProcessCommand> FakeMonitorClient::stops() const
{
    QMutexLocker lock(&m_mutex);
    return m_stops;
}

int FakeMonitorClient::repliesDelivered() const
{
    QMutexLocker lock(&m_mutex);
    return m_replies;
}

void FakeMonitorClient::reply(const MonitorResult& result, std::function<void(const MonitorResult&)> completion)
{
    std::thread([this, result, completion = std::move(completion)] {
        if (completion)
            completion(result);
        // Counted after the completion returns, so a count of n means n completions have run; an
        // empty completion counts too.
        QMutexLocker lock(&m_mutex);
        ++m_replies;
    }).join();
}

void FakeMonitorClient::startMonitored(const MonitorProcessCommand& command,
                                       std::function<void(const MonitorResult&)> completion)
{
    {
        QMutexLocker lock(&m_mutex);
        // Recorded before the reply, so the completion already finds its own command in starts().
        m_starts.append(command);
    }
    reply(startResult, std::move(completion));
}

void FakeMonitorClient::stopMonitored(const MonitorProcessCommand& command,
                                      std::function<void(const MonitorResult&)> completion)
{
    {
        QMutexLocker lock(&m_mutex);
        m_stops.append(command);
    }
    reply(stopResult, std::move(completion));
}

HelperMonitorClient::LogResult FakeMonitorClient::processLog(const QString&) { return logResult; }

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

void emptyFolder(const QString& path)
{
    QDir dir(path);
    // Hidden adds dotfiles and System adds broken links, which a default listing would leave
    // behind.
    for (const QFileInfo& info : dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        // isDir() follows links, so without the second test a link to a folder would have its
        // target's contents deleted.
        if (info.isDir() && !info.isSymLink())
            QDir(info.filePath()).removeRecursively();
        else
            QFile::remove(info.filePath());
    }
}

void setInstalledVersions(const QStringList& versions, bool realPhp)
{
    for (PhpVersion* version : PhpVersion::catalogue()) {
        // Old files go first, even for versions being installed: QFile::link fails on an existing
        // name, and writeFile would write through a leftover link into the system's PHP binary.
        QFile::remove(version->cliBinaryPath());
        QFile::remove(version->fpmBinaryPath());
        if (!versions.contains(version->version()))
            continue;
        if (realPhp) {
            QFile::link(QStringLiteral("/usr/bin/php8.2"), version->cliBinaryPath());
            QFile::link(QStringLiteral("/usr/sbin/php-fpm8.2"), version->fpmBinaryPath());
        } else {
            writeFile(version->cliBinaryPath(), "#!/bin/sh\n");
            writeFile(version->fpmBinaryPath(), "#!/bin/sh\n");
        }
    }
}

} // namespace zenk::test
