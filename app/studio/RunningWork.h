#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace zenk {

// What runs under the Studio, named in short phrases ("2 agent runs", "1 terminal", "the
// dev server of blog") so that turning the Studio off can say what it stops.
namespace runningwork {

// The orchestrator's side: sessions with an agent run or queued prompts, the sites whose
// dev command or Vite runs in a runner terminal, and the runner terminals the sessions own.
struct Snapshot {
    int agentSessions = 0;
    QStringList devServerSites;  // sorted site keys
    int ownedRunners = 0;
};

// The sidecar's side, from its status route.
struct SidecarStatus {
    int ptys = 0;
    int runningAgents = 0;
};

// The phrases, in order: agent runs, terminals, dev servers; each only when it counts
// at least one. An empty list: nothing runs.
QStringList parts(int agents, int terminals, const QStringList& devServerSites);

// The phrases of a snapshot and the sidecar's status (none: the sidecar was unreachable,
// so its own agent count and every terminal are left out). The sidecar counts the
// sessions' runner terminals among its pseudo-terminals: they are not named twice.
QStringList summary(const Snapshot& snapshot, const std::optional<SidecarStatus>& status);

// The sidecar's status route read as an agent's client would: only when this user owns
// the listener on 127.0.0.1:`port` is the token sent. Blocking, at most `timeoutMs`;
// none on any failure (no listener, another owner, refused, an answer that is no status).
std::optional<SidecarStatus> fetchSidecarStatus(quint16 port, const std::optional<QString>& token, int timeoutMs = 3000);

// The status object of the route's JSON body, or none.
std::optional<SidecarStatus> parseSidecarStatus(const QByteArray& body);

} // namespace runningwork
} // namespace zenk
