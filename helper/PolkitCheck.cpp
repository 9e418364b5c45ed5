#include "PolkitCheck.h"

#include "ChildReaper.h"
#include "HelperLog.h"
#include "ProcessTable.h"

#include <chrono>
#include <csignal>
#include <future>
#include <memory>

namespace zenk::helper {

namespace {

// pkcheck's exit statuses, as its manual gives them.
QString pkcheckOutcome(int status)
{
    switch (status) {
    case 0: return QStringLiteral("authorized");
    case 1: return QStringLiteral("not authorized");
    case 2: return QStringLiteral("not authorized: authentication needed but not possible (no agent, or no interaction allowed)");
    case 3: return QStringLiteral("not authorized: the authentication dialog was dismissed");
    default: return QStringLiteral("the check failed (pkcheck exit status %1; is polkitd running?)").arg(status);
    }
}

} // namespace

bool polkitAuthorizes(const ClientContext& client, PolkitInteraction interaction)
{
    const auto info = processInfo(client.pid);
    if (!info) {
        logLine(QStringLiteral("polkit: no process %1 to check").arg(client.pid));
        return false;
    }
    SpawnRequest request;
    request.argv = {QStringLiteral("/usr/bin/pkcheck"),
                    QStringLiteral("--action-id"),
                    QLatin1String(secureActionId),
                    QStringLiteral("--process"),
                    QStringLiteral("%1,%2,%3").arg(client.pid).arg(info->startTime).arg(client.uid)};
    if (interaction == PolkitInteraction::allowed)
        request.argv << QStringLiteral("--allow-user-interaction");
    request.environment = {QStringLiteral("PATH=/usr/bin:/bin")};
    request.workingDirectory = QStringLiteral("/");
    auto done = std::make_shared<std::promise<int>>();
    auto finished = done->get_future();
    auto spawned = ChildReaper::shared().spawn(request, [done](int status) { done->set_value(terminationStatus(status)); });
    if (!spawned) {
        logLine(QStringLiteral("polkit: authorization check failed: ") + spawned.error());
        return false;
    }
    if (finished.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
        ChildReaper::shared().signalIfAlive(*spawned, SIGKILL, true);
        logLine(QStringLiteral("polkit: no answer for pid %1 within two minutes").arg(client.pid));
        return false;
    }
    const int status = finished.get();
    logLine(QStringLiteral("polkit: pid %1 uid %2: %3").arg(client.pid).arg(client.uid).arg(pkcheckOutcome(status)));
    return status == 0;
}

} // namespace zenk::helper
