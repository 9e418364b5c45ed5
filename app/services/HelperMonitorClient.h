#pragma once

#include "platform/helperproto/Messages.h"

#include <QString>

#include <expected>
#include <functional>
#include <memory>

namespace zenk {

// How privileged services reach the helper's "monitor-process", "stop-monitored-process"
// and "process-log" routes. The default sends through XPCClientHelper; tests install a
// stand-in with setShared(). Completions may run on any thread.
class HelperMonitorClient {
public:
    using MonitorResult = std::expected<MonitorProcessReply, QString>;
    using LogResult = std::expected<QString, QString>;

    virtual ~HelperMonitorClient() = default;

    virtual void startMonitored(const MonitorProcessCommand& command,
                                std::function<void(const MonitorResult&)> completion) = 0;
    virtual void stopMonitored(const MonitorProcessCommand& command,
                               std::function<void(const MonitorResult&)> completion) = 0;
    // Blocks its caller until the reply (never call it on the main thread).
    virtual LogResult processLog(const QString& name) = 0;

    // A watch of the helper's "watch-monitored-processes" route on a connection of its
    // own. Callbacks run on any thread, one at a time: `opened` once (the helper's list
    // of this user's monitored processes, or why there is none; nothing follows a
    // failure), then `event` for each start or end, then `closed` once when the
    // connection ends (the helper went away, or the watch was cancelled).
    struct WatchCallbacks {
        std::function<void(const std::expected<WatchMonitoredProcessesReply, QString>&)> opened;
        std::function<void(const MonitoredProcessEvent&)> event;
        std::function<void(const QString& reason)> closed;
    };
    class Watch {
    public:
        virtual ~Watch() = default;
        // Ends the connection; `closed` follows when it was open.
        virtual void cancel() = 0;
    };
    virtual std::shared_ptr<Watch> watchMonitoredProcesses(WatchCallbacks callbacks) = 0;

    // The client in use: the one given to setShared(), else the helper socket's.
    static HelperMonitorClient& shared();
    // Not owned; nullptr restores the default.
    static void setShared(HelperMonitorClient* client);
};

} // namespace zenk
