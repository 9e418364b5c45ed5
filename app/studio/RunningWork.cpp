#include "studio/RunningWork.h"

#include "studio/PortOwner.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

#include <unistd.h>

namespace zenk::runningwork {

QStringList parts(int agents, int terminals, const QStringList& sites)
{
    QStringList phrases;
    if (agents >= 1) phrases << (agents == 1 ? QStringLiteral("1 agent run") : QStringLiteral("%1 agent runs").arg(agents));
    if (terminals >= 1)
        phrases << (terminals == 1 ? QStringLiteral("1 terminal") : QStringLiteral("%1 terminals").arg(terminals));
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
        agents = std::max(agents, status->runningAgents);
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
    // The port is fixed and anyone may bind it first: the token goes only to our own.
    const auto owner = PortOwner::listener(port);
    if (!token || !owner || *owner != ::geteuid()) return std::nullopt;
    QDeadlineTimer deadline(timeoutMs);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    if (!socket.waitForConnected(int(deadline.remainingTime()))) return std::nullopt;
    socket.write("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\nAuthorization: Bearer "
                 + token->toUtf8() + "\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    while (!deadline.hasExpired() && answer.size() < 1024 * 1024) {
        if (!socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())))) break;
        answer += socket.readAll();
    }
    answer += socket.readAll();
    if (!answer.startsWith("HTTP/1.1 200") && !answer.startsWith("HTTP/1.0 200")) return std::nullopt;
    const qsizetype bodyAt = answer.indexOf("\r\n\r\n");
    if (bodyAt < 0) return std::nullopt;
    return parseSidecarStatus(answer.mid(bodyAt + 4));
}

} // namespace zenk::runningwork
