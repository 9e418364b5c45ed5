// The hub's auto-start: page requests that may start a site's stack, the setting as the
// pages see and change it, and the orchestrator's relay of setting changes.
#include "studio/runners/RunnerHub.h"

#include "core/Paths.h"
#include "platform/AppEvents.h"
#include "platform/MainThread.h"
#include "sites/ProjectProbes.h"
#include "studio/DevtoolsOrchestrator.h"
#include "studio/StudioJson.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QThread>
#include <QTimer>

namespace zenk::runners {

namespace {

// Compared against normalized keys in ensureDevStack and setDevAutostart, so it has to stay in the
// lower-case form that keyOf yields. Under this key a page request starts nothing and a changed
// setting stops nothing.
constexpr auto kBuildDashboard = "__zenk-build__";

// The site key of a name the pages or the inspector give: lower-cased, one ".test" off.
QString keyOf(const QString& siteName) { return DevtoolsOrchestrator::siteKey(siteName); }

// Hands the notification to the main thread. The key is captured by value so the closure does not
// depend on the caller's string. Without a key the notification carries no "site" entry, which is
// how a change of the global default is announced.
void postChanged(const std::optional<QString>& key)
{
    runOnMain([key] {
        if (key) AppEvents::shared().notify(DevServerAutoStartMode::changedNotification, {{QStringLiteral("site"), *key}});
        else AppEvents::shared().notify(DevServerAutoStartMode::changedNotification);
    });
}

} // namespace

// Maps each workspace site's key to its parent's key. Both ends go through keyOf, so a record of
// "Feat.test" under "Shop.test" becomes "feat" to "shop" and can be looked up with the keys
// sessions use.
QHash<QString, QString> workspaceParentSites(const QList<SiteWorkspace>& records)
{
    QHash<QString, QString> map;
    for (const SiteWorkspace& record : records) {
        const QString key = keyOf(record.site);
        // With several records for one site the first in the list wins; a plain insert would let
        // the last one replace it.
        if (!map.contains(key)) map.insert(key, keyOf(record.parentSite));
    }
    return map;
}

// May be called from any thread. Sessions and site records belong to the orchestrator's thread, so
// the work runs there while the caller waits for the answer. Returns true when a dev server of
// ours is up or on its way.
bool RunnerHub::ensureDevStack(DevtoolsOrchestrator& orchestrator, const QString& siteName)
{
    const QString key = keyOf(siteName);
    if (key == QLatin1String(kBuildDashboard)) return false;
    bool starting = false;
    // Writes to the local `starting` by reference, which holds only because both ways of running
    // it finish before this function returns.
    auto note = [&orchestrator, &starting, key] {
        auto session = orchestrator.sessionForSite(key);
        orchestrator.link().connectToSidecar();
        starting = RunnerHub::of(orchestrator).noteSiteRequest(session);
    };
    // A blocking queued call to the thread we are already on would wait for itself forever, so
    // that case calls directly.
    if (orchestrator.thread() == QThread::currentThread()) note();
    else QMetaObject::invokeMethod(&orchestrator, note, Qt::BlockingQueuedConnection);
    return starting;
}

void RunnerHub::sendAutostartStatus(DevtoolsSession& session, const BrowserSocket& only)
{
    // A missing studioOn function counts as on, the same reading as in facts and
    // autoStartIfNeeded.
    const bool studioOn = !m_env.studioOn || m_env.studioOn();
    DevServerAutoStartMode::migrateIfNeeded();
    session.broadcast(autostartStatusMessage(DevServerAutoStartMode::raw(DevServerAutoStartMode::mode(session.site)),
                                             DevServerAutoStartMode::defaultEnabled(), studioOn),
                      only);
}

// Works in three steps: answer from the runners the session owns, else try an automatic start,
// else clear away a leftover hot file. True tells the caller that a server is running or coming.
bool RunnerHub::noteSiteRequest(const std::shared_ptr<DevtoolsSession>& session)
{
    Site& site = record(session);
    // scheduleDevIdleCheck reads this time: a visit within the request window keeps an unwatched
    // stack alive.
    site.lastSiteRequestAt = QDateTime::currentMSecsSinceEpoch();
    const auto path = session->resolvedSitePath();
    SiteRequestFacts f;
    f.devOwned = site.devOwned;
    f.devBootFailed = site.devBootFailed;
    for (const QJsonValue& process : site.dev.orderedProcesses()) {
        const QJsonObject object = process.toObject();
        f.devProcesses.append({object.value(QLatin1String("label")).toString(), object.value(QLatin1String("state")).toString()});
    }
    f.viteOwned = site.vite.ownsRunningInstance;
    f.viteStartupTimedOut = site.vite.startupTimedOut;
    f.viteFailed = site.vite.lastFailureExitCode.has_value();
    // An answer ends the request here, so a stack that failed to boot yields false and is not
    // started again by every page load.
    if (const auto answer = ownedServerAnswer(f)) return *answer;

    // Nothing of ours serves a hot file that is there.
    if (hotFileExists(path)) site.vite.hotFileIsStale = true;
    // The stale mark above has to come first: the start decisions refuse when a hot file exists
    // that is neither ours nor stale.
    if (autoStartIfNeeded(*session, site)) return true;
    // No start took place, so the leftover is deleted here. The flags are read again because a
    // start attempt may already have removed the file and cleared the mark.
    if (site.vite.hotFileIsStale && !site.vite.ownsRunningInstance && !site.devOwned) {
        removeHotFile(path);
        site.vite.hotProbeFailures = 0;
        site.vite.hotFileIsStale = false;
    }
    return false;
}

// Returns true when a runner is owned or queued after the attempt. The dev command takes
// precedence over a Vite run of its own.
bool RunnerHub::autoStartIfNeeded(DevtoolsSession& session, Site& site)
{
    // The two missing functions read in opposite ways: without studioOn the Studio is on, without
    // siteAutoStart the site does not auto-start.
    if (m_env.studioOn && !m_env.studioOn()) return false;
    if (!m_env.siteAutoStart || !m_env.siteAutoStart(session.site)) return false;
    const auto path = session.resolvedSitePath();
    const auto shared = session.shared_from_this();
    const bool watched = !session.subscribers().isEmpty();
    // Both outcomes return inside this branch, so a site whose dev stack is suppressed or failed
    // to boot does not fall back to plain Vite.
    if (supportsDevCommand(path)) {
        if (site.devBootFailed || site.devAutoStartSuppressed) return false;
        startDev(session, site, true);
        // startDev returns nothing, so its outcome is read from the record: owned after a sent
        // command, pending while the worktree is unknown, neither after a refusal or a failed
        // send.
        if (!site.devOwned && !site.pendingDev) return false;
        if (!watched) scheduleDevIdleCheck(session, site);
        return true;
    }
    const auto applicability = path ? detectViteApplicability(*path) : std::nullopt;
    if (!applicability || !applicability->applicable) return false;
    // A timed-out, failed or hand-stopped Vite would otherwise be started again by each page
    // request. handleAutoStartEnabled clears all three marks.
    if (site.vite.startupTimedOut || site.vite.lastFailureExitCode || site.vite.autoStartSuppressed) return false;
    startVite(session, site, true);
    if (!site.vite.ownsRunningInstance && !site.pendingVite) return false;
    if (path && hasDunfyPackage(*path) && !site.dunfyOwned) startTail(session, site, true);
    // Nobody watches: what started here stops after the grace period unless a page comes.
    if (!watched) armShutdowns(shared, site);
    return true;
}

// Arms one delayed look at an unwatched stack. Each call raises the generation, so just the newest
// timer acts: one armed at 4 does nothing once browserAttached has made it 5.
void RunnerHub::scheduleDevIdleCheck(DevtoolsSession& session, Site& site)
{
    const quint64 generation = ++site.devIdleGeneration;
    QPointer<RunnerHub> self(this);
    std::weak_ptr<DevtoolsSession> weak = session.shared_from_this();
    QTimer::singleShot(m_runnerGraceMs, this, [self, weak, generation] {
        auto live = weak.lock();
        if (!self || !live) return;
        Site* s = self->site(live->site);
        if (!s || s->devIdleGeneration != generation || !live->subscribers().isEmpty() || !s->devOwned) return;
        // A site still being visited keeps its stack a while longer.
        if (s->lastSiteRequestAt && QDateTime::currentMSecsSinceEpoch() - *s->lastSiteRequestAt < self->m_siteRequestWindowMs) {
            // Arms a new timer under a new generation rather than stopping, so the check repeats
            // until visits cease or a page attaches.
            self->scheduleDevIdleCheck(*live, *s);
            return;
        }
        // Stopping as automatic leaves devAutoStartSuppressed alone, so the next page request may
        // start the stack again.
        self->stopDev(*live, *s, true);
    });
}

// Needs the worktree id to address terminals. Without one it returns with pendingAutoStartStop
// still set, and flushPending comes back to it later.
void RunnerHub::stopAllRunners(DevtoolsSession& session, Site& site)
{
    if (!session.worktreeId()) return;
    site.pendingAutoStartStop = false;
    QStringList leftovers;
    // Sorts the four terminals by ownership before anything is stopped: owned ones go through
    // their stop method, which records the request, and the rest get a bare kill below.
    if (!site.vite.ownsRunningInstance) leftovers.append(QStringLiteral("vite"));
    if (!site.dunfyOwned) leftovers.append(QStringLiteral("dunfy-logs"));
    if (!site.queueOwned) leftovers.append(QStringLiteral("queue-listen"));
    if (!site.devOwned) leftovers.append(QStringLiteral("ostrel-dev"));
    stopDev(session, site, true);
    stopVite(session, site, true);
    stopTail(session, site, true);
    stopTail(session, site, false);
    // Terminals of runners this session did not start (an earlier run's) go as well.
    for (const QString& terminal : leftovers) kill(session, terminal);
}

// Drops the queued starts first, or they would run once the worktree resolves. With a known
// worktree the runners stop now; otherwise the stop itself is queued and resolution is requested.
void RunnerHub::handleAutoStartDisabled(const std::shared_ptr<DevtoolsSession>& session)
{
    Site& site = record(session);
    site.pendingVite = site.pendingLogs = site.pendingQueue = site.pendingDev = false;
    if (session->worktreeId()) {
        stopAllRunners(*session, site);
        return;
    }
    site.pendingAutoStartStop = true;
    session->resolvedSitePath();
    if (!session->worktreeId()) session->resolveSite();
}

// Removes everything that blocks an automatic start but starts nothing itself; the next page
// request does that through noteSiteRequest.
void RunnerHub::handleAutoStartEnabled(const std::shared_ptr<DevtoolsSession>& session)
{
    Site& site = record(session);
    site.pendingAutoStartStop = false;
    // Has to run before devBootFailed is cleared below, because the release returns early unless
    // that flag is set.
    releaseBootFailedDev(*session, site);
    // Ownership must go together with the timeout mark. Clearing the mark alone would make
    // ownedServerAnswer report this hung Vite as running.
    if (site.vite.ownsRunningInstance && site.vite.startupTimedOut) {
        site.vite.ownsRunningInstance = false;
        if (session->worktreeId()) kill(*session, QStringLiteral("vite"));
    }
    site.devBootFailed = false;
    site.devAutoStartSuppressed = false;
    site.vite.autoStartSuppressed = false;
    site.vite.lastFailureExitCode.reset();
    site.vite.startupTimedOut = false;
    sendDevStatus(*session, site);
    sendViteStatus(*session, site, true);
}

// Works on an existing session only and creates none. The site's marker file, named by the MD5
// hash of its key, is removed whether or not there is a session.
void RunnerHub::autostartTurnedOn(const QString& key)
{
    if (auto session = m_orchestrator.existingSession(key)) handleAutoStartEnabled(session);
    const QString folder = m_markerFolder.isEmpty() ? Paths::kestroConfigPath() + QStringLiteral("dev-ensure") : m_markerFolder;
    QFile::remove(folder + u'/' + md5HexDigest(key));
}

// Stores the mode, then acts on what the change amounts to: stop, start or neither. The pages and
// listeners hear of it in all three cases.
void RunnerHub::setDevAutostart(DevServerAutoStartMode::Mode mode, const QString& siteName)
{
    const QString key = keyOf(siteName);
    const DevServerAutoStartMode::Change change = DevServerAutoStartMode::apply(mode, key);
    if (change == DevServerAutoStartMode::Change::stop) {
        if ((!m_env.studioOn || m_env.studioOn()) && key != QLatin1String(kBuildDashboard)) {
            // Creates the session if there is none and connects the link, so that terminals left
            // from an earlier run can be killed too.
            auto session = m_orchestrator.sessionForSite(key);
            m_orchestrator.link().connectToSidecar();
            handleAutoStartDisabled(session);
        }
    } else if (change == DevServerAutoStartMode::Change::start) {
        autostartTurnedOn(key);
    }
    devAutostartChanged(siteName);
}

void RunnerHub::devAutostartChanged(const std::optional<QString>& siteName)
{
    const std::optional<QString> key = siteName ? std::optional<QString>(keyOf(*siteName)) : std::nullopt;
    postChanged(key);
    QPointer<RunnerHub> self(this);
    // Queued, so the status goes out on the hub's thread after the current call has finished. The
    // key is copied because the caller's argument may be gone by then.
    QMetaObject::invokeMethod(
        this,
        [self, key] {
            if (!self) return;
            if (key) {
                if (auto session = self->m_orchestrator.existingSession(*key)) self->sendAutostartStatus(*session);
                return;
            }
            for (const auto& session : self->m_orchestrator.sessions()) self->sendAutostartStatus(*session);
        },
        Qt::QueuedConnection);
}

// A new default concerns the sites that follow it; a site with its own on or off setting keeps it.
void RunnerHub::devAutostartDefaultChanged(bool enabled)
{
    if (enabled) {
        QPointer<RunnerHub> self(this);
        // Queued before the status update below, on the same receiver, so the blocks on the sites
        // are lifted before the pages hear the new default.
        QMetaObject::invokeMethod(
            this,
            [self] {
                if (!self) return;
                DevServerAutoStartMode::migrateIfNeeded();
                for (const auto& session : self->m_orchestrator.sessions())
                    if (DevServerAutoStartMode::mode(session->site) == DevServerAutoStartMode::followDefault)
                        self->autostartTurnedOn(session->site);
            },
            Qt::QueuedConnection);
    }
    // Switching the default off stops nothing; the pages only hear the new status.
    devAutostartChanged(std::nullopt);
}

} // namespace zenk::runners
