#pragma once

#include "ClientContext.h"
#include "ServiceNotifier.h"
#include "Shell.h"

#include "platform/SerialQueue.h"
#include "platform/helperproto/Messages.h"
#include "platform/helperproto/Status.h"

#include <QMap>
#include <QString>

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace zenk::helper {

// The executables "monitor-process" may run, fixed by the helper's command line.
struct MonitoredExecutables {
    QString nginx;
    QString dnsmasq;
};

// Runs nginx and dnsmasq for the application, one Shell per name, collects what they
// write, and tells the application when one starts or ends by itself. Only the known
// services run: the client's command line must be the shape the application builds,
// with the configured executable; the helper runs its own argv with a fixed, minimal
// environment (the client's environment is not used).
class MonitoredProcessManager {
public:
    // The collected output of a process keeps its newest characters up to this length.
    static constexpr qsizetype maxLogLength = 128 * 1024;

    MonitoredProcessManager(MonitoredExecutables executables, ServiceNotifier& notifier);
    ~MonitoredProcessManager();

    // Refused commands come back as the error text (the route answers with a layer error).
    std::expected<MonitorProcessReply, QString> startProcess(const MonitorProcessCommandMessage& message,
                                                              const ClientContext& client);
    MonitorProcessReply stopProcess(const MonitorProcessCommandMessage& message);
    QString log(const QString& name);
    QString setInternalApiPort(qint64 port);
    qint64 internalApiPort();

    // For the "process" route: is `pid` a running monitored process (leader), and is
    // `pgid` the group of one?
    bool isMonitoredProcess(pid_t pid);
    bool isMonitoredGroup(pid_t pgid);

    // Stops every monitored process (TERM, then KILL) before the helper ends.
    void shutdown();

private:
    struct Entry {
        std::shared_ptr<Shell> shell;
        std::optional<NoticeTarget> target;
    };

    void handleEvent(const QString& name, const Shell* shell, const ShellEvent& event);
    void appendLog(const QString& name, const QString& text);
    std::expected<QStringList, QString> validatedArgv(const MonitorProcessCommand& command, const ClientContext& client) const;

    MonitoredExecutables m_executables;
    ServiceNotifier& m_notifier;
    std::mutex m_mutex; // guards every table and the port
    qint64 m_internalApiPort = 0;
    std::map<QString, Entry> m_monitoredProcesses;
    std::map<QString, Status> m_processStatus;
    std::map<QString, QString> m_processLogs;
    SerialQueue m_events{QStringLiteral("dev.zenk.ZenkHelper.events")}; // the helper's "main queue"
};

} // namespace zenk::helper
