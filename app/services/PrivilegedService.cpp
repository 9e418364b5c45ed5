#include "services/PrivilegedService.h"

#include "core/Paths.h"
#include "platform/Log.h"
#include "platform/MainThread.h"

#include <QFile>
#include <QPointer>
#include <QPromise>
#include <QThreadPool>


namespace zenk {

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

    QPointer<PrivilegedService> self(this);
    const QString serviceName = name();
    HelperMonitorClient::shared().startMonitored(
        makeRequest(environment), [self, serviceName](const HelperMonitorClient::MonitorResult& result) {
            if (!result) {
                logLine(QStringLiteral("Error starting ") + serviceName + QStringLiteral(": ") + result.error());
                return;
            }
            const bool running = result->isSuccessful;
            runOnMain([self, running] {
                if (self)
                    self->setStatus(running ? Status::active : Status::inactive);
            });
            if (result->pid) {
                const qint32 pid = *result->pid;
                // The PID file is written from the reply's thread; the object itself is
                // only touched on the main thread.
                runOnMain([self, pid] {
                    if (self)
                        self->writePidFile(pid);
                });
            }
        });
}

void PrivilegedService::stopMonitored(std::function<void(const HelperMonitorClient::MonitorResult&)> completion)
{
    logLine(QStringLiteral("Stopping ") + name());
    HelperMonitorClient::shared().stopMonitored(makeRequest({}), std::move(completion));
}

void PrivilegedService::stop()
{
    cancelPendingStart();
    QPointer<PrivilegedService> self(this);
    stopMonitored([self](const HelperMonitorClient::MonitorResult& result) {
        if (!result) {
            logLine(QStringLiteral("Error stopping process: ") + result.error());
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
    cancelPendingStart();
    QPointer<PrivilegedService> self(this);
    stopMonitored([self](const HelperMonitorClient::MonitorResult& result) {
        const bool stopped = result.has_value();
        runOnMain([self, stopped] {
            if (!self)
                return;
            if (stopped && QFile::exists(self->pidFilePath()))
                self->deletePidFile();
            self->clearLogs();
            self->killStaleProcessAndStart();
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
