#include "services/HelperMonitorClient.h"

#include "platform/helperproto/XPCClient.h"

#include <atomic>

namespace zenk {

namespace {

class XPCMonitorClient final : public HelperMonitorClient {
public:
    void startMonitored(const MonitorProcessCommand& command,
                        std::function<void(const MonitorResult&)> completion) override
    {
        send(monitorProcessRoute, command, std::move(completion));
    }

    void stopMonitored(const MonitorProcessCommand& command,
                       std::function<void(const MonitorResult&)> completion) override
    {
        send(stopMonitoredProcessRoute, command, std::move(completion));
    }

    LogResult processLog(const QString& name) override
    {
        auto reply = XPCClientHelper::shared().client.sendSync(
            processLogRoute, ProcessLogCommandMessage::standardCommand(ProcessLogCommand{name}));
        if (!reply)
            return std::unexpected(reply.error().toString());
        return reply->log;
    }

private:
    template <class RouteT>
    static void send(const RouteT& route, const MonitorProcessCommand& command,
                     std::function<void(const MonitorResult&)> completion)
    {
        XPCClientHelper::shared().client.send(
            route, MonitorProcessCommandMessage::standardCommand(command),
            std::function<void(std::expected<MonitorProcessReply, XPCError>)>(
                [completion = std::move(completion)](std::expected<MonitorProcessReply, XPCError> reply) {
                    if (!completion)
                        return;
                    if (reply)
                        completion(MonitorResult(*reply));
                    else
                        completion(MonitorResult(std::unexpected(reply.error().toString())));
                }));
    }
};

std::atomic<HelperMonitorClient*> g_override{nullptr};

} // namespace

HelperMonitorClient& HelperMonitorClient::shared()
{
    if (HelperMonitorClient* client = g_override.load())
        return *client;
    static XPCMonitorClient defaultClient;
    return defaultClient;
}

void HelperMonitorClient::setShared(HelperMonitorClient* client) { g_override.store(client); }

} // namespace zenk
