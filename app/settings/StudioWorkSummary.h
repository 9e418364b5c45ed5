#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace zenk {

// The Studio work the application itself runs: the sessions with an agent running or
// prompts queued, the sites whose dev server runs (sorted), and the runners it owns in
// sidecar terminals (they count among the sidecar's terminals too).
struct StudioWorkSnapshot {
    int agentSessions = 0;
    QStringList devServerSites;
    int ownedRunners = 0;
};

// What the sidecar's "/api/status" reports of its work.
struct SidecarWorkStatus {
    int ptys = 0;
    int runningAgents = 0;
    bool operator==(const SidecarWorkStatus&) const = default;
};

// The phrases naming the work that turning Studio off would stop, in the order agents,
// terminals, dev servers; none when nothing runs. An unreachable sidecar (no status)
// counts no terminals.
QStringList runningStudioWorkSummary(const StudioWorkSnapshot& snapshot, const std::optional<SidecarWorkStatus>& sidecar);

// The status in an answer: only a 200 whose body is a JSON object with integer "ptys"
// and "runningAgents".
std::optional<SidecarWorkStatus> sidecarWorkStatusFrom(int httpStatus, const QByteArray& body);

// Asks the sidecar (the providers view's address, over HTTP) for its status. The
// per-install token goes only to a listener of this user's; another owner, a refusal, a
// reply without a status or `timeoutMs` of silence gives none. `done` is always called
// later, from the event loop.
void probeSidecarWorkStatus(QNetworkAccessManager& network, std::function<void(std::optional<SidecarWorkStatus>)> done,
                            int timeoutMs = 3000);

} // namespace zenk
