/*
 * Turns counts of agents, terminals and dev servers into the phrases that say what is running. The
 * sidecar's status is fetched and parsed into an optional value, so a failed request and an
 * unusable body look alike to the caller. The summary then merges that value with the
 * orchestrator's snapshot and leaves the wording to one function.
 */
#include "studio/RunningWork.h"

#include "services/DevtoolsClient.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace zenk::runningwork {

QStringList parts(int agents, int terminals, const QStringList& sites)
{
    QStringList phrases;
    if (agents >= 1) phrases << (agents == 1 ? QStringLiteral("1 agent run") : QStringLiteral("%1 agent runs").arg(agents));
    if (terminals >= 1)
        phrases << (terminals == 1 ? QStringLiteral("1 terminal") : QStringLiteral("%1 terminals").arg(terminals));
    // Up to three sites are named, as in "the dev servers of a, b and c"; from four on only their
    // number is given.
    if (sites.size() == 1) {
        phrases << QStringLiteral("the dev server of ") + sites.first();
    } else if (sites.size() == 2 || sites.size() == 3) {
        phrases << QStringLiteral("the dev servers of ") + sites.mid(0, sites.size() - 1).join(QStringLiteral(", "))
                       + QStringLiteral(" and ") + sites.last();
    } else if (sites.size() >= 4) {
        phrases << QStringLiteral("%1 dev servers").arg(sites.size());
    }
    return phrases;
}

QStringList summary(const Snapshot& snapshot, const std::optional<SidecarStatus>& status)
{
    int agents = snapshot.agentSessions;
    int terminals = 0;
    if (status) {
        // The larger count is taken, not the sum: 2 sessions and 3 running agents give 3.
        agents = std::max(agents, status->runningAgents);
        // With 3 ptys and 2 owned runners, 1 terminal is left; the floor covers a snapshot that
        // counts more runners than the sidecar.
        terminals = std::max(0, status->ptys - snapshot.ownedRunners);
    }
    return parts(agents, terminals, snapshot.devServerSites);
}

std::optional<SidecarStatus> parseSidecarStatus(const QByteArray& body)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    if (!o.value("ptys").isDouble() || !o.value("runningAgents").isDouble()) return std::nullopt;
    return SidecarStatus{o.value("ptys").toInt(), o.value("runningAgents").toInt()};
}

std::optional<SidecarStatus> fetchSidecarStatus(quint16 port, const std::optional<QString>& token, int timeoutMs)
{
    // Through the sidecar's one client, which gives the token only to this user's listener.
    const auto answer = DevtoolsClient::get(QStringLiteral("/api/status"), port, token, timeoutMs);
    if (!answer || answer->status != 200) return std::nullopt;
    return parseSidecarStatus(answer->body);
}

} // namespace zenk::runningwork
