#include "services/Service.h"

#include "core/Paths.h"
#include "platform/AppEvents.h"
#include "services/UserProcesses.h"
#include "platform/Log.h"
#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace zenk {

Service::Service(const QString& name, QObject* parent)
    : QObject(parent), m_name(name), m_process(new Shell(this))
{
    subscribeToProcessEvents();
}

Service::~Service() = default;

void Service::setStatus(Status status)
{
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

void Service::handleProcessEvent(const ShellEvent& event)
{
    switch (event.kind) {
    case ShellEvent::Kind::Output:
        appendLogs(event.text);
        logLine(QStringLiteral("Process ") + m_name + QStringLiteral(" output: ") + event.text);
        break;
    case ShellEvent::Kind::Error:
        appendLogs(event.text);
        logLine(QStringLiteral("Process ") + m_name + QStringLiteral(" error: ") + event.text);
        break;
    case ShellEvent::Kind::Failed:
        if (isEndOfEarlierRun(*m_process)) {
            logLine(QStringLiteral("Process ") + m_name + QStringLiteral(" (earlier run) failed with exit code: ")
                    + QString::number(event.status));
            break;
        }
        logLine(QStringLiteral("Process ") + m_name + QStringLiteral(" failed with exit code: ")
                + QString::number(event.status));
        if (!m_stopRequested)
            setStatus(Status::error);
        postChangeNotification();
        break;
    case ShellEvent::Kind::Started:
        setStatus(Status::active);
        postChangeNotification();
        logLine(QStringLiteral("Process ") + m_name + QStringLiteral(" started"));
        break;
    case ShellEvent::Kind::Stopped:
        if (isEndOfEarlierRun(*m_process)) {
            // The process a restart replaced: its end says nothing about the running one,
            // and the PID file is the new process's.
            logLine(QStringLiteral("Process ") + m_name + QStringLiteral(" (earlier run) stopped"));
            break;
        }
        if (m_status != Status::error)
            setStatus(Status::inactive);
        logLine(QStringLiteral("Process ") + m_name + QStringLiteral(" stopped"));
        deletePidFile();
        postChangeNotification();
        break;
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
    if (file.write(QByteArray::number(pid)) < 0)
        logLine(QStringLiteral("Unable to write PID file ") + file.errorString());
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

void Service::deletePidFile()
{
    const QString path = pidFilePath();
    if (QFile::remove(path))
        logLine(QStringLiteral("Delete PID file ") + path);
    else
        logLine(QStringLiteral("Unable to delete PID file"));
}

void Service::start()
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
    if (!QFileInfo::exists(path)) {
        runStartProcess();
        return;
    }
    logLine(QStringLiteral("Found existing PID file ") + path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        logLine(QStringLiteral("Error ") + m_name + QStringLiteral(":  ") + file.errorString());
        runStartProcess();
        return;
    }
    const QByteArray text = file.readAll();
    file.close();
    const auto pid = parsePidText(text);
    if (!pid) {
        // Only ever a number we wrote ourselves reaches the root kill; anything else
        // is a damaged or foreign file.
        logLine(QStringLiteral("Error ") + m_name + QStringLiteral(":  PID file ") + path
                + QStringLiteral(" does not hold a process id; removing it"));
        deletePidFile();
        runStartProcess();
        return;
    }
    QPointer<Service> self(this);
    Shell::killProcessGroup(QString::number(*pid), [self, token] {
        // The helper may refuse and answer on its own thread; continue on the main one.
        runOnMain([self, token] {
            // A stop (or a forced kill) since then has dropped this start.
            if (!self || self->m_startToken != token)
                return;
            self->deletePidFile();
            self->runStartProcess();
        });
    });
}

void Service::forceKill(std::function<void()> completion)
{
    cancelPendingStart();
    m_stopRequested = true;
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
    cancelPendingStart();
    m_stopRequested = true;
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
    terminateRunner();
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
