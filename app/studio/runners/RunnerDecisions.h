#pragma once

#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace zenk::runners {

// What a runner start does after its checks: go on and send the command, wait for the
// worktree (the start is replayed by hand once it resolves), or refuse with a reason that
// is logged (never sent) and, where `sendStatus`, answered with a fresh status message.
struct StartDecision {
    enum Action { Proceed, Queue, Refuse };
    Action action = Proceed;
    QString reason;
    bool sendStatus = false;
    // Side steps taken on the way: a by-hand start lifts the suppression of automatic
    // starts; a boot-failed dev stack is released first; a stale hot file is removed.
    bool clearSuppression = false;
    bool releaseBootFailedDevStack = false;
    bool removeStaleHotFile = false;
};

// The facts a start is decided on, read from the session at the moment of the request.
struct RunnerFacts {
    bool automatic = false;
    bool studioOn = true;
    bool siteAutoStartEnabled = true;
    bool worktreeKnown = false;
    bool sitePathKnown = false;
    bool siteResolves = false;     // the local site record exists (PHP binary known)
    // dev command
    bool devSupported = false;     // the project has a usable `ostrel dev --json`
    bool devOwned = false;
    bool devBootFailed = false;
    bool devAutoStartSuppressed = false;
    // Vite
    bool viteApplicable = false;
    bool viteOwned = false;
    bool viteAutoStartSuppressed = false;
    bool hotFile = false;          // <site>/public/hot exists
    bool hotFileStale = false;
    bool viteStartupTimedOut = false;
    bool viteFailed = false;       // an exit code of a failing owned run is recorded
    // log tail and queue worker
    bool dunfyOwned = false;
    bool queueOwned = false;
    bool dunfyInstalled = false;
};

StartDecision decideDevStart(const RunnerFacts& facts);
StartDecision decideViteStart(const RunnerFacts& facts);
StartDecision decideLogTailStart(const RunnerFacts& facts);
StartDecision decideQueueStart(const RunnerFacts& facts);

// What a page request of the site answers ("starting": an owned dev server is up or on
// its way) while the session owns the dev stack or Vite; none when it owns neither and
// the auto-start check decides.
struct SiteRequestFacts {
    bool devOwned = false;
    bool devBootFailed = false;
    QList<QPair<QString, QString>> devProcesses;   // label, state, in the stack's order
    bool viteOwned = false;
    bool viteStartupTimedOut = false;
    bool viteFailed = false;
};
std::optional<bool> ownedServerAnswer(const SiteRequestFacts& facts);

// "autostart.status": the stored mode, the global default, and the effective value
// (false while the Studio is off).
QJsonObject autostartStatusMessage(const QString& mode, bool defaultOn, bool studioOn);

// "[ZenkDevtools] <type> skipped for <site>: <reason>"
QString runnerSkipLine(const QString& messageType, const QString& site, const QString& reason);

} // namespace zenk::runners
