#pragma once

#include "ClientContext.h"
#include "ServiceNotifier.h"
#include "Shell.h"
#include "XPCServer.h"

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
#include <utility>

namespace zenk::helper {

// The executables "monitor-process" may run, fixed by the helper's command line.
struct MonitoredExecutables {
    QString nginx;
    QString dnsmasq;
};

// Runs nginx and dnsmasq for the application, one Shell per calling user and name,
// collects what they write, and tells the application when one starts or ends by itself.
// Only the known services run: the client's command line must be the shape the
// application builds, with the configured executable; the helper runs its own argv with
// a fixed, minimal environment (the client's environment is not used).
//
// Any process of a user who may connect can send these requests, so a service runs as
// that user (the peer's uid and gid, with the user's groups), never as root: its only
// privilege is CAP_NET_BIND_SERVICE, for ports 80, 443 and 53. A root caller gets no
// service at all. The configuration must be the caller's own file, reached through
// folders only root and the caller control (openTrustedFile), so no other user can
// swap it. A user sees, stops and signals only the services started for that user.
class MonitoredProcessManager {
public:
    // The collected output of a process keeps its newest characters up to this length.
    static constexpr qsizetype maxLogLength = 128 * 1024;

    MonitoredProcessManager(MonitoredExecutables executables, ServiceNotifier& notifier);
    ~MonitoredProcessManager();

    // Refused commands come back as the error text (the route answers with a layer error).
    std::expected<MonitorProcessReply, QString> startProcess(const MonitorProcessCommandMessage& message,
                                                              const ClientContext& client);
    MonitorProcessReply stopProcess(const MonitorProcessCommandMessage& message, const ClientContext& client);
    QString log(const QString& name, const ClientContext& client);
    QString setInternalApiPort(qint64 port);
    qint64 internalApiPort();

    // For the "process" route: is `pid` a running process (leader) monitored for the
    // user `uid`, and is `pgid` the group of one?
    bool isMonitoredProcess(pid_t pid, uid_t uid);
    bool isMonitoredGroup(pid_t pgid, uid_t uid);

    // Stops every monitored process (TERM, then KILL) before the helper ends.
    void shutdown();

    // The "watch-monitored-processes" route: the caller's monitored processes now, and
    // from then on an event on `sink` whenever one of them starts or ends by itself (a
    // stop asked for sends nothing, as it sends no notice), or is taken: started again or
    // stopped by another process of the user than the one that started it. A user sees only the
    // processes started for that user. At most maxWatchesPerUser at a time per user.
    static constexpr int maxWatchesPerUser = 16;
    std::expected<WatchMonitoredProcessesReply, QString> watch(const ClientContext& client,
                                                               const std::shared_ptr<EventSink>& sink);

private:
    struct Entry {
        std::shared_ptr<Shell> shell;
        std::optional<NoticeTarget> target;
        pid_t owner = 0; // the client that started it
    };
    // Another program of the user started the name again or stopped it: the watches
    // hear that the process was taken, and by whom (a copy of the application that
    // started it would otherwise lose its service without a word).
    void reportTaken(uid_t uid, const QString& name, const Entry& entry, pid_t by);
    using Key = std::pair<uid_t, QString>; // the calling user, the service name

    void handleEvent(const Key& key, const Shell* shell, const ShellEvent& event);
    // Hands the event to every watch of the user, on the watch queue.
    void publish(uid_t uid, const MonitoredProcessEvent& event);
    void appendLog(const Key& key, const QString& text);
    std::expected<QStringList, QString> validatedArgv(const MonitorProcessCommand& command, const ClientContext& client) const;

    MonitoredExecutables m_executables;
    ServiceNotifier& m_notifier;
    std::mutex m_mutex; // guards every table and the port
    qint64 m_internalApiPort = 0;
    std::map<Key, Entry> m_monitoredProcesses;
    std::map<Key, Status> m_processStatus;
    std::map<Key, QString> m_processLogs;
    std::map<Key, int> m_exitStatus; // of the run that is ending: "failed" comes before "stopped"
    struct Watch {
        uid_t uid = 0;
        std::shared_ptr<EventSink> sink;
    };
    std::map<quint64, Watch> m_watches;
    quint64 m_nextWatch = 0;
    // Events leave on a queue of their own: a client slow to read holds up no service.
    SerialQueue m_watchEvents{QStringLiteral("dev.zenk.ZenkHelper.watch")};
    SerialQueue m_events{QStringLiteral("dev.zenk.ZenkHelper.events")}; // the helper's "main queue"
};

} // namespace zenk::helper
