#pragma once

#include "platform/helperproto/Messages.h"

#include <QString>

#include <expected>
#include <functional>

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

    // The client in use: the one given to setShared(), else the helper socket's.
    static HelperMonitorClient& shared();
    // Not owned; nullptr restores the default.
    static void setShared(HelperMonitorClient* client);
};

} // namespace zenk
