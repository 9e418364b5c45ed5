/*
 * Carries requests about monitored processes to the helper and turns its replies, or an XPCError,
 * into results whose error is a plain string. Starting and stopping share one asynchronous send,
 * the log is fetched synchronously, and a watch opens its own XPCWatch on the helper's socket
 * path. Callers go through shared(), which prefers an installed override to the built-in client.
 */
#include "services/HelperMonitorClient.h"

#include "platform/Log.h"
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

    // Blocks the calling thread until the helper has replied or the request has failed.
    LogResult processLog(const QString& name) override
    {
        auto reply = XPCClientHelper::shared().client.sendSync(
            processLogRoute, ProcessLogCommandMessage::standardCommand(ProcessLogCommand{name}));
        if (!reply)
            return std::unexpected(reply.error().toString());
        return reply->log;
    }

    std::shared_ptr<Watch> watchMonitoredProcesses(WatchCallbacks callbacks) override
    {
        class SocketWatch final : public Watch {
        public:
            std::shared_ptr<XPCWatch> watch;
            void cancel() override
            {
                if (watch)
                    watch->cancel();
            }
        };
        auto result = std::make_shared<SocketWatch>();
        XPCWatch::Callbacks raw;
        // A failed request and a reply that does not decode both reach opened as an error string,
        // the latter prefixed with "decodingFailed: ".
        raw.reply = [opened = std::move(callbacks.opened)](std::expected<QJsonValue, XPCError> reply) {
            if (!opened)
                return;
            if (!reply) {
                opened(std::unexpected(reply.error().toString()));
                return;
            }
            auto decoded = WatchMonitoredProcessesReply::fromJson(*reply);
            if (!decoded)
                opened(std::unexpected(QStringLiteral("decodingFailed: ") + decoded.error().description));
            else
                opened(*decoded);
        };
        raw.event = [event = std::move(callbacks.event)](const QJsonValue& payload) {
            // Decoded before the callback is checked, so a malformed event is logged even when
            // nobody listens; it is skipped and the watch stays open.
            auto decoded = MonitoredProcessEvent::fromJson(payload);
            if (!decoded) {
                logLine(QStringLiteral("Helper watch: an event that does not decode: ") + decoded.error().description);
                return;
            }
            if (event)
                event(*decoded);
        };
        raw.closed = [closed = std::move(callbacks.closed)](const XPCError& reason) {
            if (closed)
                closed(reason.toString());
        };
        // The callbacks hold no reference to result, so the watch and its handle do not keep each
        // other alive.
        result->watch = XPCWatch::open(XPCClientHelper::socketPath(), QString::fromLatin1(watchMonitoredProcessesRoute.name),
                                       QJsonValue(QJsonValue::Undefined), std::move(raw));
        return result;
    }

private:
    // A template because the start and stop routes are separate constants that may differ in type,
    // while both replies are handled alike.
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

// Not owned: whoever installs a client keeps it alive for as long as anyone may use it.
std::atomic<HelperMonitorClient*> g_override{nullptr};

} // namespace

HelperMonitorClient& HelperMonitorClient::shared()
{
    // Read on each call, so a new override applies to the next caller, while references handed out
    // earlier still point to the previous client.
    if (HelperMonitorClient* client = g_override.load())
        return *client;
    static XPCMonitorClient defaultClient;
    return defaultClient;
}

// Passing null brings the built-in client back.
void HelperMonitorClient::setShared(HelperMonitorClient* client) { g_override.store(client); }

} // namespace zenk
