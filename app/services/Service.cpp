#include "services/Service.h"

#include "core/Paths.h"
#include "platform/AppEvents.h"
#include "services/ServiceAlerts.h"
#include "services/UserProcesses.h"
#include "platform/ListenerOwner.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "services/PortOwner.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>

#include <unistd.h>

namespace zenk {

namespace {

qint64 monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// How long after a launch the identity beside the PID file is read again: the runner
// starts a shell that execs the service's program, and the record should name that
// program rather than the shell.
constexpr int identityRefreshDelayMs = 300;

} // namespace

Service::Service(const QString& name, QObject* parent)
    : QObject(parent), m_name(name), m_process(new Shell(this))
{
    subscribeToProcessEvents();
}

Service::~Service()
{
    // A service removed from the registry takes its line in the tray along.
    if (m_alerted)
        ServiceAlerts::shared().clear(m_name);
}

void Service::setStatus(Status status)
{
    if (status == Status::active && m_alerted && m_failureReason.isEmpty()) {
        // Restarted: the tray's line about it goes.
        m_alerted = false;
        ServiceAlerts::shared().clear(m_name);
    }
    if (m_status == status)
        return;
    m_status = status;
    emit statusChanged(status);
}

void Service::subscribeToProcessEvents()
{
    if (m_cancellable)
        disconnect(m_cancellable);
    // The runner emits on the main thread; the queued hop keeps the events in order and
    // lets a handler start or stop the runner without re-entering it.
    m_cancellable = connect(m_process, &Shell::event, this,
                            [this](const ShellEvent& event) { handleProcessEvent(event); });
}

QString Service::pidName() const
{
    if (!m_pid.isEmpty())
        return m_pid;
    QString derived = m_name.toLower();
    derived.replace(QLatin1Char('.'), QLatin1Char('_'));
    return derived;
}

QString Service::pidFilePath() const { return Paths::pidPath() + pidName() + QStringLiteral(".pid"); }

bool Service::isEnabled() const { return true; }

void Service::appendLogs(const QString& text)
{
    m_logs += text;
    emit logsChanged(m_logs);
}

void Service::postChangeNotification() { AppEvents::shared().notify(serviceChangeNotification); }

namespace {

// The runner reports the end of a run only after that run's process has exited: an end
// that arrives while the runner's current process still runs belongs to a process a
// newer launch has replaced.
bool isEndOfEarlierRun(const Shell& runner)
{
    const auto task = runner.task();
    return task && !task->hasExited();
}

} // namespace

QStringList Service::processLogLines(const QString& name, const QString& text, bool standardError)
{
    // PHP-FPM: "[17-Dec-2026 10:00:00] NOTICE: …"; nginx: "2026/12/17 10:00:00 [notice] 12#12: …".
    static const QRegularExpression informational(
        QStringLiteral(R"(^(\[[^\]]*\]\s+(NOTICE|INFO|DEBUG):|\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \[(notice|info|debug)\]))"));
    QStringList lines;
    for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts)) {
        const bool error = standardError && !informational.match(line).hasMatch();
        lines << QStringLiteral("Process ") + name + (error ? QStringLiteral(" error: ") : QStringLiteral(" output: ")) + line;
    }
    return lines;
}

void Service::handleProcessEvent(const ShellEvent& event)
{
    switch (event.kind) {
    case ShellEvent::Kind::Output:
    case ShellEvent::Kind::Error:
        appendLogs(event.text);
        for (const QString& line : processLogLines(m_name, event.text, event.kind == ShellEvent::Kind::Error))
            logLine(line);
        break;
    case ShellEvent::Kind::Failed:
        if (isEndOfEarlierRun(*m_process)) {
            logLine(QStringLiteral("Process ") + m_name + QStringLiteral(" (earlier run) failed with exit code: ")
                    + QString::number(event.status));
            break;
        }
        logLine(QStringLiteral("Process ") + m_name + QStringLiteral(" failed with exit code: ")
                + QString::number(event.status));
        m_lastExitStatus = event.status;
        // An end that a stop or a start (replacing the process) caused is no error.
        if (!m_stopRequested && !isStartPending())
            setStatus(Status::error);
        postChangeNotification();
        break;
    case ShellEvent::Kind::Started:
        m_lastExitStatus = 0;
        setStatus(Status::active);
        postChangeNotification();
        logLine(QStringLiteral("Process ") + m_name + QStringLiteral(" started"));
        break;
    case ShellEvent::Kind::Stopped: {
        if (isEndOfEarlierRun(*m_process)) {
            // The process a restart replaced: its end says nothing about the running one,
            // and the PID file is the new process's.
            logLine(QStringLiteral("Process ") + m_name + QStringLiteral(" (earlier run) stopped"));
            break;
        }
        if (m_status != Status::error)
            setStatus(Status::inactive);
        logLine(QStringLiteral("Process ") + m_name + QStringLiteral(" stopped"));
        const std::optional<ProcessIdentity> leader = m_recordedIdentity;
        // The file goes unless it names another process by now (one that a service which
        // took over this one's file has started).
        if (!pidFileNamesOtherThan(m_process->task()))
            deletePidFile();
        else
            m_recordedIdentity.reset();
        postChangeNotification();
        if (m_shouldRun && !m_stopRequested && !isStartPending()) {
            // A crash: the workers a master leaves behind would hold its socket or port.
            endLeftoversOf(leader);
            processEndedUnexpectedly(m_lastExitStatus != 0
                                         ? QStringLiteral("it ended with status %1").arg(m_lastExitStatus)
                                         : QStringLiteral("it exited"));
        }
        break;
    }
    }
}

std::optional<qint64> Service::parsePidText(const QByteArray& text)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,10}$"));
    const QString trimmed = QString::fromUtf8(text).trimmed();
    if (!digits.match(trimmed).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 value = trimmed.toLongLong(&ok);
    if (!ok || value <= 1 || value > 0x7fffffff)
        return std::nullopt;
    return value;
}

void Service::writePidFileWith(qint64 pid)
{
    if (pid <= 1) {
        logLine(QStringLiteral("Unable to write PID file ") + pidFilePath()
                + QStringLiteral(": no process id of a started process"));
        return;
    }
    const QString path = pidFilePath();
    QFile file(path);
    // NewOnly: an existing PID file is never overwritten, also not by a racing writer.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        if (!QFileInfo::exists(path))
            logLine(QStringLiteral("Unable to write PID file ") + file.errorString());
        return;
    }
    if (file.write(QByteArray::number(pid)) < 0) {
        logLine(QStringLiteral("Unable to write PID file ") + file.errorString());
        return;
    }
    file.close();
    const QString shell = m_process->launchPath();
    m_recordedIdentity = pidfile::recordIdentity(path, pid, shell);
    if (!m_recordedIdentity)
        return;
    QPointer<Service> self(this);
    QTimer::singleShot(identityRefreshDelayMs, this, [self, path, shell, recorded = *m_recordedIdentity] {
        if (!self || !self->m_recordedIdentity || self->m_recordedIdentity->pid != recorded.pid
            || self->m_recordedIdentity->startTime != recorded.startTime)
            return;
        const auto now = ProcessIdentity::of(recorded.pid);
        if (!now || now->startTime != recorded.startTime || now->bootId != recorded.bootId)
            return;
        QFile current(path);
        if (!current.open(QIODevice::ReadOnly) || parsePidText(current.readAll()) != recorded.pid)
            return;
        self->m_recordedIdentity = pidfile::recordIdentity(path, recorded.pid, shell);
    });
}

void Service::writePidFile()
{
    // After a failed launch the runner still holds its previous (ended) process: only a
    // process that is running now may be recorded.
    const auto task = m_process->task();
    if (!task || !m_process->isRunning() || task->hasExited()) {
        logLine(QStringLiteral("Unable to write PID file ") + pidFilePath()
                + QStringLiteral(": no running process"));
        return;
    }
    writePidFileWith(task->pid());
}

std::optional<ProcessIdentity> Service::pidFileIdentity() const
{
    if (m_recordedIdentity)
        return m_recordedIdentity;
    QFile file(pidFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const auto pid = parsePidText(file.readAll());
    return pid ? pidfile::recordedIdentity(pidFilePath(), *pid) : std::nullopt;
}

bool Service::pidFileNamesOtherThan(const std::shared_ptr<ProcessHandle>& task) const
{
    if (!task)
        return false;
    QFile file(pidFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const auto pid = parsePidText(file.readAll());
    return pid && *pid != task->pid();
}

void Service::deletePidFile()
{
    const QString path = pidFilePath();
    m_recordedIdentity.reset();
    QFile::remove(pidfile::identityPath(path));
    if (QFile::remove(path))
        logLine(QStringLiteral("Delete PID file ") + path);
    else
        logLine(QStringLiteral("Unable to delete PID file"));
}

void Service::start()
{
    m_shouldRun = true;
    m_backoff.reset();
    ++m_restartToken;
    m_failureReason.clear();
    m_portWait.clear();
    m_portWaitMs = 0;
    if (m_alerted) {
        m_alerted = false;
        ServiceAlerts::shared().clear(m_name);
    }
    startNow();
}

void Service::startAgain()
{
    logLine(QStringLiteral("Restarting ") + m_name);
    startNow();
}

void Service::stopWatching()
{
    m_shouldRun = false;
    ++m_restartToken;
    m_failureReason.clear();
    m_portWait.clear();
    m_portWaitMs = 0;
    if (m_alerted) {
        m_alerted = false;
        ServiceAlerts::shared().clear(m_name);
    }
}

void Service::expectStop()
{
    cancelPendingStart();
    m_stopRequested = true;
    stopWatching();
}

void Service::giveUpTakenService(const QString& reason)
{
    cancelPendingStart();
    m_shouldRun = false;
    ++m_restartToken;
    m_failureReason = reason;
    m_alerted = true;
    setStatus(Status::error);
    postChangeNotification();
}

void Service::processEndedUnexpectedly(const QString& reason)
{
    if (!m_shouldRun || m_stopRequested || isStartPending())
        return;
    // Another user's program took the port: no restart can work until it lets go, and
    // none counts as a failure of the service.
    if (const auto held = portHeldByAnotherUser()) {
        waitForPort(*held);
        return;
    }
    const std::optional<int> wait = m_backoff.ended(monotonicMs());
    const int ends = m_backoff.recentEnds();
    if (!wait) {
        m_shouldRun = false;
        ++m_restartToken;
        m_failureReason = reason;
        setStatus(Status::error);
        logLine(QStringLiteral("[Services] ") + m_name + QStringLiteral(" stopped %1 times within %2 s (last: ")
                    .arg(ends)
                    .arg(m_backoff.policy().windowMs / 1000)
                + reason + QStringLiteral("); Zenk no longer restarts it"));
        m_alerted = true;
        ServiceAlerts::shared().gaveUp(m_name, reason, ends);
        postChangeNotification();
        return;
    }
    const QString seconds = QString::number(*wait / 1000.0, 'g', 3);
    if (ends == 1)
        logLine(QStringLiteral("[Services] ") + m_name + QStringLiteral(" stopped unexpectedly (") + reason
                + QStringLiteral("); restarting it in ") + seconds + QStringLiteral(" s"));
    else
        logLine(QStringLiteral("[Services] ") + m_name + QStringLiteral(" stopped again (") + reason
                + QStringLiteral("); restart %1 in ").arg(ends) + seconds + QStringLiteral(" s"));
    m_alerted = true;
    ServiceAlerts::shared().restarting(m_name, reason, ends == 1);
    const quint64 token = ++m_restartToken;
    QPointer<Service> self(this);
    QTimer::singleShot(*wait, this, [self, token] {
        if (!self || token != self->m_restartToken || !self->m_shouldRun)
            return;
        if (self->m_status == Status::active || self->isStartPending())
            return; // started meanwhile
        self->startAgain();
    });
}

std::optional<Service::HeldPort> Service::portHeldByAnotherUser() const
{
    const std::optional<quint16> port = loopbackPort();
    if (!port)
        return std::nullopt;
    const std::optional<uid_t> owner = PortOwner::listener(*port);
    if (!owner || *owner == ::geteuid())
        return std::nullopt;
    return HeldPort{*port, uint(*owner)};
}

void Service::waitForPort(const HeldPort& held)
{
    const QString reason = zenk::portHeldByAnotherUser(held.port, held.uid, m_name);
    m_portWaitMs = m_portWaitMs == 0 ? std::max(m_backoff.policy().firstDelayMs, 1)
                                     : std::min(m_portWaitMs * 2, portWaitLongestMs);
    if (reason != m_portWait) {
        logLine(QStringLiteral("[Services] ") + reason + QStringLiteral(" Zenk starts it once the port is free."));
        m_portWait = reason;
        m_alerted = true;
        ServiceAlerts::shared().waitingForPort(m_name, reason);
    }
    setStatus(Status::error);
    postChangeNotification();
    const quint64 token = ++m_restartToken;
    QPointer<Service> self(this);
    QTimer::singleShot(m_portWaitMs, this, [self, token, port = held.port] {
        if (!self || token != self->m_restartToken || !self->m_shouldRun)
            return;
        if (self->m_status == Status::active || self->isStartPending())
            return; // started meanwhile
        if (const auto still = self->portHeldByAnotherUser()) {
            self->waitForPort(*still);
            return;
        }
        logLine(QStringLiteral("[Services] Port %1 is free again: starting ").arg(port) + self->m_name);
        self->m_portWait.clear();
        self->m_portWaitMs = 0;
        self->m_backoff.reset();
        self->startAgain();
    });
}

int Service::endLeftoversOf(const std::optional<ProcessIdentity>& leader)
{
    if (!leader)
        return 0;
    const auto ended = killRecordedGroup(*leader);
    if (!ended.empty())
        logLine(QStringLiteral("Ended %1 leftover process(es) of %2's process group %3")
                    .arg(ended.size())
                    .arg(m_name)
                    .arg(leader->pid));
    return int(ended.size());
}

void Service::startNow()
{
    if (m_stopsInFlight > 0) {
        // The runner drops its current process when the stop is done: launching now
        // would lose the new process (and its output) to that clean-up.
        logLine(QStringLiteral("Start of ") + m_name + QStringLiteral(" waits for its stop to finish"));
        m_startAfterStop = true;
        return;
    }
    if (m_startPending) {
        logLine(QStringLiteral("Start of ") + m_name + QStringLiteral(" is already under way"));
        return;
    }
    m_stopRequested = false;
    clearLogs();
    killStaleProcessAndStart();
}

void Service::startProcess() {}

void Service::cancelPendingStart()
{
    ++m_startToken;
    m_startPending = false;
    m_startDeferred = false;
    m_startAfterStop = false;
}

quint64 Service::deferStart()
{
    m_startDeferred = true;
    return m_startToken;
}

bool Service::resumeDeferredStart(quint64 token)
{
    if (token != m_startToken)
        return false;
    m_startPending = false;
    return true;
}

void Service::runStartProcess()
{
    m_startDeferred = false;
    startProcess();
    if (!m_startDeferred)
        m_startPending = false;
}

void Service::killStaleProcessAndStart()
{
    if (m_startPending) {
        logLine(QStringLiteral("Start of ") + m_name + QStringLiteral(" is already under way"));
        return;
    }
    m_startPending = true;
    const quint64 token = ++m_startToken;
    const QString path = pidFilePath();
    QPointer<Service> self(this);
    auto continueStart = [self, token] {
        // A stop (or a forced kill) since then has dropped this start.
        if (!self || self->m_startToken != token)
            return;
        if (QFileInfo::exists(self->pidFilePath()))
            self->deletePidFile();
        self->m_stopRequested = false;
        self->runStartProcess();
    };

    // The runner's own process, when one still runs (a start of a running service): a
    // child not reaped yet keeps its id, so it is ours whatever the PID file says, and
    // two of them would fight over one socket.
    std::vector<child::UniqueFd> killed;
    const auto task = m_process->task();
    const bool runnerBusy = task && !task->hasExited();
    if (runnerBusy) {
        // Its end (already under way after a forced kill, or caused here) is this
        // start's doing, not an error of the service.
        m_stopRequested = true;
        if (const auto own = ProcessIdentity::of(task->pid())) {
            auto ended = killRecordedGroup(*own, /*leaderIsOurs=*/true);
            if (!ended.empty())
                logLine(QStringLiteral("Killed the running process group %1 of ").arg(task->pid()) + m_name);
            std::move(ended.begin(), ended.end(), std::back_inserter(killed));
        }
    }

    std::optional<qint64> foreignGroup; // confirmed, but another user's
    if (QFileInfo::exists(path)) {
        logLine(QStringLiteral("Found existing PID file ") + path);
        QFile file(path);
        const bool opened = file.open(QIODevice::ReadOnly);
        const auto pid = opened ? parsePidText(file.readAll()) : std::nullopt;
        if (!opened) {
            logLine(QStringLiteral("Error ") + m_name + QStringLiteral(":  ") + file.errorString());
        } else if (!pid) {
            // Only ever a number we wrote ourselves reaches a kill; anything else is a
            // damaged or foreign file.
            logLine(QStringLiteral("Error ") + m_name + QStringLiteral(":  PID file ") + path
                    + QStringLiteral(" does not hold a process id; removing it"));
        } else if (!runnerBusy || *pid != task->pid()) {
            // An id alone may name anybody by now: only the process recorded beside the
            // file is signalled.
            const auto recorded = pidfile::recordedIdentity(path, *pid);
            const auto now = recorded ? ProcessIdentity::of(*pid) : std::nullopt;
            auto ended = recorded ? killRecordedGroup(*recorded) : std::vector<child::UniqueFd>{};
            if (!ended.empty()) {
                logLine(QStringLiteral("Killed the process group %1 recorded in ").arg(*pid) + path);
                std::move(ended.begin(), ended.end(), std::back_inserter(killed));
            } else if (recorded && now && recorded->isSameProcess(*now) && now->uid != ::geteuid()) {
                foreignGroup = *pid;
            } else if (!recorded) {
                logLine(QStringLiteral("Error ") + m_name + QStringLiteral(":  PID file ") + path
                        + QStringLiteral(" names process %1, which cannot be confirmed as the one Zenk started; "
                                         "not signalling it")
                              .arg(*pid));
            } else {
                logLine(QStringLiteral("The process %1 recorded in ").arg(*pid) + path
                        + QStringLiteral(" runs no more"));
            }
        }
    }

    auto afterOwnKills = [killed = std::make_shared<std::vector<child::UniqueFd>>(std::move(killed)),
                          continueStart]() mutable {
        if (killed->empty())
            continueStart();
        else
            whenEnded(std::move(*killed), 2000, continueStart);
    };
    if (foreignGroup) {
        // An earlier release ran it as root: only the helper may end it, and it checks
        // the id again.
        Shell::killProcessGroup(QString::number(*foreignGroup),
                                [afterOwnKills]() mutable { runOnMain(std::move(afterOwnKills)); });
        return;
    }
    afterOwnKills();
}

void Service::forceKill(std::function<void()> completion)
{
    expectStop();
    if (!m_processName.isEmpty()) {
        const QList<pid_t> pids = userprocesses::ownProcessesMatching(QStringList{m_processName});
        userprocesses::killOwn(pids);
    }
    QTimer::singleShot(100, QCoreApplication::instance(), [completion = std::move(completion)] {
        if (completion)
            completion();
    });
}

void Service::terminateRunner()
{
    ++m_stopsInFlight;
    QPointer<Service> self(this);
    // The completion may run before terminate() returns (nothing running).
    m_process->terminate(stopGracePeriod, [self] {
        if (self)
            self->stopFinished();
    });
}

void Service::stopFinished()
{
    if (m_stopsInFlight > 0)
        --m_stopsInFlight;
    if (m_stopsInFlight > 0 || !m_startAfterStop)
        return;
    m_startAfterStop = false;
    start();
}

void Service::stop()
{
    expectStop();
    terminateRunner();
}

void Service::restart(bool force)
{
    if (force) {
        QPointer<Service> self(this);
        // The kill's completion comes after a short grace: a stop (or another start) in
        // that time has dropped this start, as it drops any pending one. The token is
        // read once the kill has cancelled what was pending; a completion that runs at
        // once has nothing to compare with and nothing that could have come between.
        auto token = std::make_shared<std::optional<quint64>>();
        forceKill([self, token] {
            if (self && (!*token || self->m_startToken == **token))
                self->start();
        });
        *token = m_startToken;
        return;
    }
    cancelPendingStart();
    m_stopRequested = true;
    m_startAfterStop = true;
    ++m_restartToken; // a restart of its own waiting for its back-off has no more to do
    terminateRunner();
}

void Service::reloadWith(int signal)
{
    const std::shared_ptr<ProcessHandle> task = m_process->task();
    if (!m_shouldRun || isStartPending() || !task || task->hasExited())
        return; // a start not launched yet reads the files as they are now
    const quint64 token = m_restartToken;
    // Checked every 50 ms for 10 s: a server that is still starting installs its handler
    // once it has read its configuration.
    auto* timer = new QTimer(this);
    timer->setInterval(50);
    auto checks = std::make_shared<int>(0);
    const auto check = [this, timer, task, token, signal, checks] {
        const bool same = m_shouldRun && token == m_restartToken && m_process->task() == task && !task->hasExited();
        if (same && catchesSignal(task->pid(), signal)) {
            if (::kill(task->pid(), signal) == 0)
                logLine(QStringLiteral("[Services] ") + m_name + QStringLiteral(" reloads its configuration"));
            else
                logLine(QStringLiteral("[Services] ") + m_name + QStringLiteral(" could not be told to reload: ")
                        + QString::fromLocal8Bit(std::strerror(errno)));
        } else if (same && ++*checks < 200) {
            return;
        } else if (same) {
            logLine(QStringLiteral("[Services] ") + m_name
                    + QStringLiteral(" did not get ready to reload its configuration; its next start reads it"));
        }
        timer->stop();
        timer->deleteLater();
    };
    connect(timer, &QTimer::timeout, this, check);
    timer->start();
    check();
}

void Service::clearLogs()
{
    QPointer<Service> self(this);
    runOnMain([self] {
        if (!self)
            return;
        self->m_logs.clear();
        emit self->logsChanged(self->m_logs);
    });
}

size_t Service::hashValue() const
{
    size_t seed = qHash(m_name);
    seed = qHashMulti(seed, statusRawValue(m_status), m_internalId);
    return seed;
}

} // namespace zenk
