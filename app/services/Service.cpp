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
    m_stopRequested = false;
    clearLogs();
    killStaleProcessAndStart();
}

void Service::startProcess() {}

void Service::killStaleProcessAndStart()
{
    const QString path = pidFilePath();
    if (!QFileInfo::exists(path)) {
        startProcess();
        return;
    }
    logLine(QStringLiteral("Found existing PID file ") + path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        logLine(QStringLiteral("Error ") + m_name + QStringLiteral(":  ") + file.errorString());
        startProcess();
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
        startProcess();
        return;
    }
    QPointer<Service> self(this);
    Shell::killProcessGroup(QString::number(*pid), [self] {
        // The helper may refuse and answer on its own thread; continue on the main one.
        runOnMain([self] {
            if (!self)
                return;
            self->deletePidFile();
            self->startProcess();
        });
    });
}

void Service::forceKill(std::function<void()> completion)
{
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

void Service::stop()
{
    m_stopRequested = true;
    m_process->terminate(stopGracePeriod, {});
}

void Service::restart(bool force)
{
    QPointer<Service> self(this);
    auto startAgain = [self] {
        if (self)
            self->start();
    };
    if (force) {
        forceKill(startAgain);
    } else {
        m_stopRequested = true;
        m_process->terminate(stopGracePeriod, startAgain);
    }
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
