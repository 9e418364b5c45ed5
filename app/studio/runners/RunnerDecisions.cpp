/*
 * Decides whether a runner may start, from plain facts and without touching any session. Each
 * start function checks its facts in a fixed order, and the first that fails gives the reason to
 * refuse or queue; passing them all means proceed. The side steps in the result are instructions
 * for the caller, which may have to carry them out even when the start is refused. Two further
 * functions work out the answer to a page request and the effective auto-start setting.
 */
#include "studio/runners/RunnerDecisions.h"

namespace zenk::runners {

namespace {

StartDecision refuse(const QString& reason, bool status)
{
    StartDecision d;
    d.action = StartDecision::Refuse;
    d.reason = reason;
    d.sendStatus = status;
    return d;
}

// sendStatus stays false: nothing has changed for the pages until the start is replayed.
StartDecision queued()
{
    StartDecision d;
    d.action = StartDecision::Queue;
    d.reason = QStringLiteral("queued until the worktree resolves");
    return d;
}

} // namespace

// A stack that failed to boot is not refused as running, so a new start can replace it. Vite, the
// log tail and the queue worker must not run on their own, since the stack would run them a second
// time.
StartDecision decideDevStart(const RunnerFacts& f)
{
    StartDecision d;
    if (f.automatic) {
        if (f.devAutoStartSuppressed) return refuse(QStringLiteral("stopped by hand, auto-start is suppressed"), true);
        if (!f.studioOn || !f.siteAutoStartEnabled) return refuse(QStringLiteral("auto-start is off for this site"), true);
    } else {
        d.clearSuppression = true;
    }
    // Keeps the lifted suppression on a refusal or queue, so a start by hand counts as the user's
    // wish even when it cannot go ahead.
    auto carry = [&](StartDecision r) {
        r.clearSuppression = d.clearSuppression;
        return r;
    };
    // Checked before the facts about the project, so an unknown worktree queues the start where a
    // later check would refuse it.
    if (!f.worktreeKnown) return carry(queued());
    if (!f.devSupported) return carry(refuse(QStringLiteral("the site has no usable `ostrel dev --json`"), true));
    if (f.devOwned && !f.devBootFailed) return carry(refuse(QStringLiteral("the stack is already running"), true));
    if (f.sitePathKnown && f.hotFile && !f.viteOwned && !f.hotFileStale)
        return carry(refuse(QStringLiteral("an external dev server owns public/hot"), true));
    if (f.viteOwned || f.dunfyOwned || f.queueOwned)
        return carry(refuse(QStringLiteral("Vite, Dunfy or the queue worker already runs on its own"), true));
    if (!f.siteResolves) return carry(refuse(QStringLiteral("the site could not be resolved"), false));
    d.removeStaleHotFile = f.hotFileStale;
    return d;
}

// Unlike the dev start, this one can go ahead over a boot-failed dev stack, which the caller then
// releases first.
StartDecision decideViteStart(const RunnerFacts& f)
{
    StartDecision d;
    if (f.automatic) {
        if (f.viteAutoStartSuppressed) return refuse(QStringLiteral("stopped by hand, auto-start is suppressed"), true);
        if (!f.studioOn || !f.siteAutoStartEnabled) return refuse(QStringLiteral("auto-start is off for this site"), true);
    } else {
        d.clearSuppression = true;
    }
    auto carry = [&](StartDecision r) {
        r.clearSuppression = d.clearSuppression;
        r.releaseBootFailedDevStack = d.releaseBootFailedDevStack;
        return r;
    };
    if (f.devOwned && !f.devBootFailed) return carry(refuse(QStringLiteral("the ostrel dev stack runs Vite"), true));
    // Set ahead of the remaining checks so that carry passes it on: the failed stack is released
    // even when Vite is then queued or refused.
    d.releaseBootFailedDevStack = f.devOwned && f.devBootFailed;
    if (!f.worktreeKnown) return carry(queued());
    if (!f.sitePathKnown || !f.viteApplicable) return carry(refuse(QStringLiteral("the site has no Vite"), true));
    if (f.hotFile && !f.viteOwned && !f.hotFileStale)
        return carry(refuse(QStringLiteral("an external dev server owns public/hot"), true));
    d.removeStaleHotFile = f.hotFileStale;
    // Owning Vite is not enough to count as running. With no hot file yet, or after a timeout or
    // failure, the start goes ahead and the command is sent again.
    if (f.hotFile && f.viteOwned && !f.viteStartupTimedOut && !f.viteFailed) {
        StartDecision r = carry(refuse(QStringLiteral("Vite is already running"), true));
        // carry does not copy this flag, so it is set by hand here.
        r.removeStaleHotFile = d.removeStaleHotFile;
        return r;
    }
    return d;
}

// Shared by the log tail and the queue worker. Neither has a suppression or auto-start check, and
// a runner already running is refused without a status, as nothing changed.
static StartDecision decideTail(const RunnerFacts& f, bool logs)
{
    StartDecision d;
    if (f.devOwned && !f.devBootFailed)
        return refuse(logs ? QStringLiteral("the ostrel dev stack tails Dunfy")
                           : QStringLiteral("the ostrel dev stack runs the queue worker"),
                      true);
    d.releaseBootFailedDevStack = f.devOwned && f.devBootFailed;
    auto carry = [&](StartDecision r) {
        r.releaseBootFailedDevStack = d.releaseBootFailedDevStack;
        return r;
    };
    if (!f.worktreeKnown) return carry(queued());
    if (logs ? f.dunfyOwned : f.queueOwned)
        return carry(refuse(logs ? QStringLiteral("Dunfy is already running") : QStringLiteral("the queue worker is already running"),
                            false));
    if (!f.siteResolves) return carry(refuse(QStringLiteral("the site could not be resolved"), false));
    if (logs && !f.dunfyInstalled) return carry(refuse(QStringLiteral("torvane/dunfy is not installed"), true));
    return d;
}

StartDecision decideLogTailStart(const RunnerFacts& f) { return decideTail(f, true); }
StartDecision decideQueueStart(const RunnerFacts& f) { return decideTail(f, false); }

QString runnerSkipLine(const QString& messageType, const QString& site, const QString& reason)
{
    return QStringLiteral("[ZenkDevtools] %1 skipped for %2: %3").arg(messageType, site, reason);
}

// The dev stack is asked before Vite, because it decides alone while owned. Its "vite" process
// counts unless it failed or errored: "exited" or "restarting" still gives true, and a stack that
// lists no "vite" gives false.
std::optional<bool> ownedServerAnswer(const SiteRequestFacts& f)
{
    if (f.devOwned) {
        if (f.devBootFailed) return false;
        // Nothing reported yet: the stack is still coming up.
        if (f.devProcesses.isEmpty()) return true;
        bool vite = false;
        for (const auto& [label, state] : f.devProcesses) {
            if (label != QLatin1String("vite")) continue;
            if (state == QLatin1String("failed") || state == QLatin1String("errored")) return false;
            vite = true;
        }
        return vite;
    }
    if (f.viteOwned) return !f.viteStartupTimedOut && !f.viteFailed;
    return std::nullopt;
}

// A mode other than "on" or "off" follows the default. Mode "on" with the default off is
// effective, yet "enabled" is still false while the Studio is off.
QJsonObject autostartStatusMessage(const QString& mode, bool defaultOn, bool studioOn)
{
    const bool effective = mode == QLatin1String("on") || (mode != QLatin1String("off") && defaultOn);
    return {{"type", "autostart.status"}, {"mode", mode}, {"default", defaultOn}, {"enabled", studioOn && effective}};
}

} // namespace zenk::runners
