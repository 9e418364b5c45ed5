// A small client of the helper for the tests that need another program or another user
// as the caller. Prints "reply: <outcome>" (exit 0) or "error: <error>" (exit 2).
//
//   zenk-helper-test-client <socket> <port>                          set-port
//   zenk-helper-test-client <socket> monitor <name> <command> <dir>  monitor-process
//   zenk-helper-test-client <socket> log <name>                      process-log
//   zenk-helper-test-client <socket> stop <name>                     stop-monitored-process
//   zenk-helper-test-client <socket> uninstall                       uninstall
//   zenk-helper-test-client <socket> services-folder                 user-services-folder
//   zenk-helper-test-client <socket> watch <seconds>                 watch-monitored-processes:
//       "reply: <name>=<pid>,... " then one "event: <kind> <name> <pid> [<status>]" line
//       per event, for that many seconds
#include "platform/helperproto/XPCClient.h"

#include <QString>

#include <chrono>
#include <cstdio>
#include <thread>

using namespace zenk;

namespace {

int fail(const XPCError& error)
{
    std::printf("error: %s\n", qPrintable(error.toString()));
    return 2;
}

int usage(const char* self)
{
    std::fprintf(stderr,
                 "usage: %s <socket> <port> | monitor <name> <command> <dir> | log <name> | stop <name> | uninstall"
                 " | services-folder | watch <seconds>\n",
                 self);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return usage(argv[0]);
    XPCClient client(QString::fromLocal8Bit(argv[1]));
    const QString mode = QString::fromLocal8Bit(argv[2]);
    constexpr int timeoutMs = 10000;
    if (mode == QLatin1String("monitor") && argc == 6) {
        const MonitorProcessCommand command{QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]),
                                            QString::fromLocal8Bit(argv[5]), StringMap{}};
        auto reply = client.sendSync(monitorProcessRoute, MonitorProcessCommandMessage::standardCommand(command), timeoutMs);
        if (!reply)
            return fail(reply.error());
        std::printf("reply: successful=%d pid=%d\n", int(reply->isSuccessful), int(reply->pid.value_or(-1)));
        return 0;
    }
    if (mode == QLatin1String("log") && argc == 4) {
        auto reply = client.sendSync(processLogRoute,
                                     ProcessLogCommandMessage::standardCommand({QString::fromLocal8Bit(argv[3])}), timeoutMs);
        if (!reply)
            return fail(reply.error());
        std::printf("reply: %s\n", qPrintable(reply->log));
        return 0;
    }
    if (mode == QLatin1String("stop") && argc == 4) {
        const MonitorProcessCommand command{QString::fromLocal8Bit(argv[3]), QString(), QStringLiteral("/"), StringMap{}};
        auto reply = client.sendSync(stopMonitoredProcessRoute, MonitorProcessCommandMessage::standardCommand(command),
                                     timeoutMs);
        if (!reply)
            return fail(reply.error());
        std::printf("reply: status=%d successful=%d output=%s\n", int(reply->status), int(reply->isSuccessful),
                    qPrintable(reply->output.value_or(QString())));
        return 0;
    }
    if (mode == QLatin1String("watch") && argc == 4) {
        XPCWatch::Callbacks callbacks;
        callbacks.reply = [](std::expected<QJsonValue, XPCError> reply) {
            if (!reply) {
                std::printf("error: %s\n", qPrintable(reply.error().toString()));
            } else if (auto decoded = WatchMonitoredProcessesReply::fromJson(*reply); !decoded) {
                std::printf("error: %s\n", qPrintable(decoded.error().description));
            } else {
                QStringList names;
                for (const MonitoredProcessState& process : decoded->processes)
                    names << QStringLiteral("%1=%2").arg(process.name).arg(process.pid);
                std::printf("reply: %d %s\n", int(decoded->processes.size()), qPrintable(names.join(u',')));
            }
            std::fflush(stdout);
        };
        callbacks.event = [](const QJsonValue& payload) {
            auto event = MonitoredProcessEvent::fromJson(payload);
            if (!event)
                std::printf("bad event: %s\n", qPrintable(event.error().description));
            else
                std::printf("event: %s %s %d %s\n", qPrintable(event->toJson().value(QStringLiteral("event")).toString()),
                            qPrintable(event->name), int(event->pid),
                            event->exitStatus ? qPrintable(QString::number(*event->exitStatus))
                                              : event->by ? qPrintable(QString::number(*event->by)) : "");
            std::fflush(stdout);
        };
        auto watch = XPCWatch::open(QString::fromLocal8Bit(argv[1]),
                                    QString::fromLatin1(watchMonitoredProcessesRoute.name),
                                    QJsonValue(QJsonValue::Undefined), std::move(callbacks));
        std::this_thread::sleep_for(std::chrono::seconds(QString::fromLocal8Bit(argv[3]).toInt()));
        watch->cancel();
        return 0;
    }
    if (argc != 3)
        return usage(argv[0]);
    if (mode == QLatin1String("uninstall")) {
        auto reply = client.sendSync(uninstallRoute, NoMessage{}, timeoutMs);
        if (!reply)
            return fail(reply.error());
        std::printf("reply: uninstalling\n");
        return 0;
    }
    if (mode == QLatin1String("services-folder")) {
        auto reply = client.sendSync(userServicesFolderRoute, NoMessage{}, timeoutMs);
        if (!reply)
            return fail(reply.error());
        std::printf("reply: %s\n", qPrintable(reply->path));
        return 0;
    }
    auto reply = client.sendSync(setPortRoute, SetPortCommandMessage::standardCommand({mode.toLongLong()}), timeoutMs);
    if (!reply)
        return fail(reply.error());
    std::printf("reply: %s\n", qPrintable(reply->log.value_or(QString())));
    return 0;
}
