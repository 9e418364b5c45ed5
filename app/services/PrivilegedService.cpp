#include "services/PrivilegedService.h"

#include "core/Paths.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "services/HelperWatch.h"
#include "services/ServiceAlerts.h"

#include <QFile>
#include <QPointer>
#include <QPromise>
#include <QThreadPool>


namespace zenk {

PrivilegedService::PrivilegedService(const QString& name, QObject* parent)
    : Service(name, parent)
{
    HelperWatch& watch = HelperWatch::shared();
    connect(&watch, &HelperWatch::processStarted, this, &PrivilegedService::processStartedInHelper);
    connect(&watch, &HelperWatch::processEnded, this, &PrivilegedService::processEndedInHelper);
    connect(&watch, &HelperWatch::processTaken, this, &PrivilegedService::processTakenInHelper);
    connect(&watch, &HelperWatch::lost, this, &PrivilegedService::helperLost);
    connect(&watch, &HelperWatch::connected, this, &PrivilegedService::helperConnected);
}

MonitorProcessCommand PrivilegedService::makeRequest(const StringMap& environment) const
{
    MonitorProcessCommand request;
    request.name = name();
    request.command = m_command;
    request.launchPathURL = Paths::binPath();
    request.environment = environment;
    return request;
}

void PrivilegedService::writePidFile(qint32 pid)
{
    if (pid <= 1) {
        logLine(QStringLiteral("Not writing PID file ") + pidFilePath() + QStringLiteral(": the helper reported pid ")
                + QString::number(pid));
        return;
    }
    const QString path = pidFilePath();
    const bool existed = QFile::exists(path);
    writePidFileWith(pid);
    if (!existed && QFile::exists(path))
        logLine(QStringLiteral("Wrote PID ") + QString::number(pid) + QStringLiteral(" to ") + path);
}

void PrivilegedService::startProcess()
{
    const Environment env = Shell::currentEnvironment();
    StringMap environment;
    for (auto it = env.cbegin(); it != env.cend(); ++it)
        environment.insert(it.key(), it.value());

    m_startInFlight = true;
    const quint64 sequence = ++m_startSequence;
    m_endBeforeReply.reset();
    HelperWatch::shared().ensureWatching();
    QPointer<PrivilegedService> self(this);
    const QString serviceName = name();
    HelperMonitorClient::shared().startMonitored(
        makeRequest(environment), [self, serviceName, sequence](const HelperMonitorClient::MonitorResult& result) {
            if (!result)
                logLine(QStringLiteral("Error starting ") + serviceName + QStringLiteral(": ") + result.error());
            // The object, its status and its PID file are only touched on the main thread.
            runOnMain([self, result, sequence] {
                if (self)
                    self->startReplied(sequence, result);
            });
        });
}

void PrivilegedService::startReplied(quint64 sequence, const HelperMonitorClient::MonitorResult& result)
{
    if (!m_startInFlight || sequence != m_startSequence)
        return; // a stop, a newer start or the helper's end came first
    m_startInFlight = false;
    if (!result)
        return; // the status and the PID file stay as they were
    setStatus(result->isSuccessful ? Status::active : Status::inactive);
    if (result->pid) {
        writePidFile(*result->pid);
        if (result->isSuccessful)
            m_helperPid = *result->pid;
    }
    if (m_endBeforeReply && result->pid && m_endBeforeReply->first == *result->pid) {
        const qint32 exitStatus = m_endBeforeReply->second;
        m_endBeforeReply.reset();
        processEndedInHelper(name(), *result->pid, exitStatus);
    }
}

void PrivilegedService::processStartedInHelper(const QString& processName, qint32 pid)
{
    if (processName != name() || pid != m_helperPid)
        return;
    setStatus(Status::active);
}

void PrivilegedService::processEndedInHelper(const QString& processName, qint32 pid, qint32 exitStatus)
{
    if (processName != name())
        return;
    if (m_startInFlight) {
        // Maybe the process this start made, before its reply said so.
        m_endBeforeReply = std::make_pair(pid, exitStatus);
        return;
    }
    if (pid != m_helperPid) {
        logLine(QStringLiteral("Process ") + name() + QStringLiteral(" (earlier run %1) ended").arg(pid));
        return;
    }
    logLine(QStringLiteral("Process ") + name() + QStringLiteral(" ended in the helper with status %1").arg(exitStatus));
    endedInHelper(exitStatus != 0 ? QStringLiteral("it ended with status %1").arg(exitStatus) : QStringLiteral("it exited"),
                  exitStatus != 0);
}

void PrivilegedService::processTakenInHelper(const QString& processName, qint32 pid, qint32 by)
{
    if (processName != name() || pid != m_helperPid || m_startInFlight)
        return;
    const QString taker = ServiceAlerts::describeProgram(by);
    logLine(QStringLiteral("[Services] ") + name() + QStringLiteral(" (pid %1) was taken by another program of this user, ")
                .arg(pid)
            + taker + QStringLiteral(": Zenk no longer runs it"));
    ++m_startSequence;
    m_helperPid = -1;
    m_endBeforeReply.reset();
    // The helper ended the process: the PID file names nothing now.
    if (QFile::exists(pidFilePath()))
        deletePidFile();
    giveUpTakenService(ServiceAlerts::takenReason(taker));
    ServiceAlerts::shared().taken(name(), taker);
}

void PrivilegedService::endedInHelper(const QString& reason, bool failed)
{
    m_helperPid = -1;
    setStatus(failed ? Status::error : Status::inactive);
    // The helper has ended the process and its group: the PID file names nothing now.
    if (QFile::exists(pidFilePath()))
        deletePidFile();
    postChangeNotification();
    processEndedUnexpectedly(reason);
}

void PrivilegedService::helperLost(const QString& reason)
{
    const bool running = status() == Status::active || m_startInFlight || m_helperPid > 0;
    if (!running && !QFile::exists(pidFilePath()))
        return;
    logLine(QStringLiteral("[Services] ") + name() + QStringLiteral(" is stopped: the helper that ran it went away (")
            + reason + QStringLiteral(")"));
    m_startInFlight = false;
    ++m_startSequence;
    m_helperPid = -1;
    m_endBeforeReply.reset();
    // Not stopped by anyone: the service is down against the user's wish.
    setStatus(Status::error);
    ServiceAlerts::shared().helperLost(reason);
    // The helper's end took its process along; what that left (a server's workers)
    // would go on serving an old configuration and hold the port.
    endLeftoversOf(pidFileIdentity());
    if (QFile::exists(pidFilePath()))
        deletePidFile();
    postChangeNotification();
}

void PrivilegedService::helperConnected(const QList<MonitoredProcessState>& processes)
{
    ServiceAlerts::shared().helperBack();
    if (status() == Status::active && m_helperPid > 0 && !m_startInFlight) {
        // Ends missed while no connection was open.
        bool running = false;
        for (const MonitoredProcessState& process : processes)
            running = running || (process.name == name() && process.pid == m_helperPid && process.isRunning);
        if (!running) {
            logLine(QStringLiteral("Process ") + name() + QStringLiteral(" is no longer run by the helper"));
            endedInHelper(QStringLiteral("it ended while the helper was not watched"), false);
            return;
        }
    }
    if (shouldRun() && status() != Status::active && !m_startInFlight && !isStartPending()) {
        logLine(QStringLiteral("[Services] a helper answers again: starting ") + name());
        startAgain();
    }
}

void PrivilegedService::applyHelperNotice(Status noticed)
{
    if (HelperWatch::shared().isConnected()) {
        logLine(QStringLiteral("Notice about ") + name() + QStringLiteral(" left to the helper's watch connection"));
        return;
    }
    if (noticed == Status::active) {
        setStatus(Status::active);
        return;
    }
    const bool wasRunning = status() == Status::active;
    setStatus(Status::inactive);
    if (wasRunning && shouldRun()) {
        m_helperPid = -1;
        endedInHelper(QStringLiteral("the helper reported its end"), false);
    }
}

void PrivilegedService::stopMonitored(std::function<void(const HelperMonitorClient::MonitorResult&)> completion)
{
    logLine(QStringLiteral("Stopping ") + name());
    HelperMonitorClient::shared().stopMonitored(makeRequest({}), std::move(completion));
}

void PrivilegedService::stop()
{
    expectStop();
    m_startInFlight = false;
    ++m_startSequence;
    m_helperPid = -1;
    QPointer<PrivilegedService> self(this);
    stopMonitored([self](const HelperMonitorClient::MonitorResult& result) {
        if (!result) {
            logLine(QStringLiteral("Error stopping process: ") + result.error());
            // No helper to ask: what it ran for us went with it, and what that left is
            // ended here by its recorded identity.
            runOnMain([self] {
                if (!self)
                    return;
                self->endLeftoversOf(self->pidFileIdentity());
                if (QFile::exists(self->pidFilePath()))
                    self->deletePidFile();
                self->setStatus(Status::inactive);
            });
            return;
        }
        runOnMain([self] {
            if (!self)
                return;
            self->setStatus(Status::inactive);
            // The helper has ended the process: drop its PID file now, so that no later
            // start sends a kill for an id the system may have handed to someone else.
            if (QFile::exists(self->pidFilePath()))
                self->deletePidFile();
        });
    });
}

void PrivilegedService::restart(bool)
{
    // Its end is asked for; the start that follows makes the service wanted again.
    expectStop();
    m_startInFlight = false;
    ++m_startSequence;
    m_helperPid = -1;
    QPointer<PrivilegedService> self(this);
    stopMonitored([self](const HelperMonitorClient::MonitorResult& result) {
        const bool stopped = result.has_value();
        runOnMain([self, stopped] {
            if (!self)
                return;
            if (stopped && QFile::exists(self->pidFilePath()))
                self->deletePidFile();
            // Clears the log, kills what the PID file still names, starts.
            self->start();
        });
    });
}

QFuture<QString> PrivilegedService::fetchLogs()
{
    auto promise = std::make_shared<QPromise<QString>>();
    QFuture<QString> future = promise->future();
    promise->start();
    const QString serviceName = name();
    QThreadPool::globalInstance()->start([promise, serviceName] {
        const auto result = HelperMonitorClient::shared().processLog(serviceName);
        if (result) {
            promise->addResult(*result);
        } else {
            logLine(QStringLiteral("Error getting logs: ") + result.error());
            promise->addResult(QString());
        }
        promise->finish();
    });
    return future;
}

} // namespace zenk
