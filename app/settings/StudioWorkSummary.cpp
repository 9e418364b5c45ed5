/*
 * Words the work that would be lost by turning Studio off, and fetches the sidecar's share of it.
 * The probe builds a local status request, checks who owns the listening port, and only then reads
 * the token and sends it. The answer is parsed into two counts, which the summary merges with the
 * application's own snapshot. Each failure on the way ends as an empty status, which the summary
 * accepts.
 */
#include "settings/StudioWorkSummary.h"

#include "platform/ListenerOwner.h"
#include "platform/Log.h"
#include "settings/AiProvidersModel.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>
#include <memory>

namespace zenk {

namespace {

QString counted(int n, const QString& one, const QString& many)
{
    return n == 1 ? QStringLiteral("1 ") + one : QString::number(n) + u' ' + many;
}

} // namespace

QStringList runningStudioWorkSummary(const StudioWorkSnapshot& snapshot, const std::optional<SidecarWorkStatus>& sidecar)
{
    QStringList phrases;
    // The larger count is taken rather than the sum, since both sides can report the same run: 2
    // here and 3 in the sidecar give 3, not 5.
    const int agents = std::max(snapshot.agentSessions, sidecar ? sidecar->runningAgents : 0);
    // Owned runners are already among the sidecar's ptys, so 3 ptys with 1 owned runner leave 2
    // terminals. The floor of 0 covers counts taken at different moments, such as 1 pty against 2
    // runners.
    const int terminals = sidecar ? std::max(0, sidecar->ptys - snapshot.ownedRunners) : 0;
    if (agents > 0)
        phrases << counted(agents, QStringLiteral("agent run"), QStringLiteral("agent runs"));
    if (terminals > 0)
        phrases << counted(terminals, QStringLiteral("terminal"), QStringLiteral("terminals"));
    // Up to three sites are named, as in "the dev servers of a, b and c"; from four on only the
    // number is given.
    const QStringList& sites = snapshot.devServerSites;
    if (sites.size() == 1)
        phrases << QStringLiteral("the dev server of ") + sites.first();
    else if (sites.size() == 2 || sites.size() == 3)
        phrases << QStringLiteral("the dev servers of ") + sites.mid(0, sites.size() - 1).join(QStringLiteral(", "))
                       + QStringLiteral(" and ") + sites.last();
    else if (sites.size() >= 4)
        phrases << QString::number(sites.size()) + QStringLiteral(" dev servers");
    return phrases;
}

std::optional<SidecarWorkStatus> sidecarWorkStatusFrom(int httpStatus, const QByteArray& body)
{
    if (httpStatus != 200)
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(body);
    // A body that fails to parse yields a null document, which is refused here as well.
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue ptys = object.value(QStringLiteral("ptys"));
    const QJsonValue agents = object.value(QStringLiteral("runningAgents"));
    // A missing key gives an undefined value, so it fails this test instead of passing as a count
    // of 0.
    if (!ptys.isDouble() || !agents.isDouble())
        return std::nullopt;
    return SidecarWorkStatus{ptys.toInt(), agents.toInt()};
}

void probeSidecarWorkStatus(QNetworkAccessManager& network, std::function<void(std::optional<SidecarWorkStatus>)> done,
                            int timeoutMs)
{
    const QUrl sidecar = AiProvidersModel::sidecarUrl();
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(sidecar.host());
    url.setPort(sidecar.port(4421));
    url.setPath(QStringLiteral("/api/status"));
    // This must stay ahead of opening the token file, so that the token is never sent to a port
    // held by someone else.
    if (const auto own = verifyOwnListener(url.host(), quint16(url.port())); !own) {
        logLine(QStringLiteral("[Settings] the sidecar's status is not asked: ") + own.error());
        // Queued even though the result is known, so the caller never sees done run before this
        // function returns.
        QMetaObject::invokeMethod(&network, [done = std::move(done)] { done(std::nullopt); }, Qt::QueuedConnection);
        return;
    }
    QFile tokenFile(AiProvidersModel::tokenPath());
    if (!tokenFile.open(QIODevice::ReadOnly)) {
        QMetaObject::invokeMethod(&network, [done = std::move(done)] { done(std::nullopt); }, Qt::QueuedConnection);
        return;
    }
    QNetworkRequest request(url);
    // Trimming removes a trailing newline from the file, which does not belong in a header value.
    request.setRawHeader("Authorization", "Bearer " + tokenFile.readAll().trimmed());
    // On timeout the request is aborted and still emits finished, so done runs through the same
    // handler with an error.
    request.setTransferTimeout(timeoutMs);
    QNetworkReply* reply = network.get(request);
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, done = std::move(done)] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        done(reply->error() == QNetworkReply::NoError ? sidecarWorkStatusFrom(status, reply->readAll()) : std::nullopt);
    });
}

} // namespace zenk
