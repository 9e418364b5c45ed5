/*
 * Runs the site's dev stack, Vite, log tail and queue worker in sidecar terminals and keeps one
 * record per site of what it owns. Page messages lead to a start or stop, which reads fresh facts,
 * follows the decision and sends a command over the link. Ownership is set when the command is
 * sent and mostly ends when the terminal's exit comes back through observeSidecarMessage. Starts
 * that lack a worktree wait as pending flags for flushPending. Delayed checks carry a generation
 * number, and raising the counter cancels them. State changes are broadcast to the pages.
 */
#include "studio/runners/RunnerHub.h"

#include "core/Paths.h"
#include "core/Shell.h"
#include "services/ZenkDevtools.h"
#include "sites/KestroConfig.h"
#include "sites/KestroFolder.h"
#include "sites/KestroSiteLoader.h"
#include "sites/ProjectProbes.h"
#include "studio/DevtoolsOrchestrator.h"
#include "studio/StudioJson.h"
#include "studio/runners/RunnerText.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QPointer>
#include <QTimer>

#include <cstdio>
#include <mutex>

namespace zenk::runners {

using studiojson::flag;
using studiojson::text;

namespace {

// stopAllRunners names the same terminal with a literal of its own, so the two have to change
// together.
constexpr auto kDevTerminal = "ostrel-dev";

QString devCommandLine(const QString& php) { return phpRunnerCommand(php, {"ostrel", "dev", "--json"}); }

} // namespace

// Requires the `ostrel` script, a DevCommand source that declares "{--json", and the multiplex
// package. Only the source search is cached; the package folder is looked up each time because
// installing it leaves the source file's time unchanged.
bool supportsDevCommand(const std::optional<QString>& sitePath)
{
    if (!sitePath || !QFileInfo::exists(*sitePath + QStringLiteral("/ostrel"))) return false;
    const QString command = *sitePath + QStringLiteral("/vendor/torvane/framework/src/Glimmant/Foundation/Console/DevCommand.php");
    const QFileInfo info(command);
    if (!info.exists()) return false;
    const QDateTime modified = info.lastModified();
    // The cache is shared by all callers and guarded by the mutex. The file is read outside the
    // lock, so two threads may both read it, and the later insert replaces the earlier one.
    static std::mutex lock;
    static QHash<QString, QPair<QDateTime, bool>> cache;
    {
        std::lock_guard guard(lock);
        const auto it = cache.constFind(command);
        // An entry holds as long as the file's modification time is the same; an updated framework
        // changes the time and is read again.
        if (it != cache.constEnd() && it->first == modified) {
            if (!it->second) return false;
            return QFileInfo::exists(*sitePath + QStringLiteral("/node_modules/@torvane/multiplex"));
        }
    }
    QFile file(command);
    // A file that cannot be opened counts as lacking the option, and that answer is cached too
    // until the modification time changes.
    const bool json = file.open(QIODevice::ReadOnly) && QString::fromUtf8(file.readAll()).contains(QLatin1String("{--json"));
    {
        std::lock_guard guard(lock);
        cache.insert(command, {modified, json});
    }
    return json && QFileInfo::exists(*sitePath + QStringLiteral("/node_modules/@torvane/multiplex"));
}

RunnerEnvironment RunnerEnvironment::application()
{
    RunnerEnvironment env;
    // Empty for an unknown site or one with no version set. Callers treat that as a site that
    // cannot be resolved.
    env.phpBinary = [](const QString& siteKey) -> std::optional<QString> {
        KestroSiteLoader loader;
        const KestroSitePtr site = loader.siteNamed(siteKey);
        if (!site) return std::nullopt;
        // The isolation file is named after the site's host, not its key.
        QString version = loader.phpVersion(siteKey + QLatin1Char('.') + KestroConfig::load().tld);
        // The binary's name has no dot: version "8.3" gives "php83" in the bin folder.
        version.remove(QLatin1Char('.'));
        if (version.isEmpty()) return std::nullopt;
        return Paths::binPath() + QStringLiteral("php") + version;
    };
    env.siteAutoStart = [](const QString& siteKey) { return DevServerAutoStartMode::effective(siteKey); };
    // One PATH for the programs Studio starts: the sidecar's (the login shell's, after
    // Zenk's own bin folders). Read on the studio's thread when the server starts.
    env.lsp.searchPath = [] { return ZenkDevtools::helperPath(Shell::loginShellVariable(QStringLiteral("PATH")), QDir::homePath()); };
    env.yerrowArchive = Paths::bundledResourcePath(QStringLiteral("bin/yerrow.phar"));
    // A placeholder for this environment; RunnerHub::of replaces it with the orchestrator's own
    // switch.
    env.studioOn = [] { return true; };
    env.log = [](const QString& line) {
        std::fprintf(stdout, "%s\n", line.toUtf8().constData());
        // Flushed per line so that a log read through a pipe shows each entry at once.
        std::fflush(stdout);
    };
    return env;
}

// One hub per orchestrator, made on first use and found again among its direct children. As a
// child it is deleted with the orchestrator, which is why the closures here can hold the
// orchestrator by reference.
RunnerHub& RunnerHub::of(DevtoolsOrchestrator& orchestrator)
{
    if (auto* hub = orchestrator.findChild<RunnerHub*>(QString(), Qt::FindDirectChildrenOnly)) return *hub;
    RunnerEnvironment env = RunnerEnvironment::application();
    env.studioOn = [&orchestrator] { return !orchestrator.environment().enabled || orchestrator.environment().enabled(); };
    return *new RunnerHub(orchestrator, std::move(env));
}

RunnerHub::RunnerHub(DevtoolsOrchestrator& orchestrator, RunnerEnvironment environment)
    : QObject(&orchestrator), m_orchestrator(orchestrator), m_env(std::move(environment))
{
    sitepanel::SitePanelEnvironment panel = sitepanel::SitePanelEnvironment::application();
    panel.hasDevCommand = [](const QString& siteAt) { return supportsDevCommand(siteAt); };
    panel.track = [&orchestrator](const QString& event, const QVariantMap& properties) {
        if (orchestrator.environment().track) orchestrator.environment().track(event, properties);
    };
    m_sitePanel = new sitepanel::SitePanel(orchestrator, std::move(panel), this);
    m_shareAndCloud = new sitepanel::ShareAndCloud(orchestrator, this);
    m_workspaceFlows = new WorkspaceFlows(orchestrator, WorkspaceEnvironment::application(), this);
    // Looks the record up without creating one, so a site that has never had a runner is left
    // alone.
    m_workspaceFlows->stopSiteHelpers = [this](const QString& key) {
        Site* s = site(key);
        if (!s) return;
        if (s->lsp) s->lsp->stop();
        if (s->yerrow) s->yerrow->stop();
    };
}

// Returns null for a key without a record. The delayed checks use this rather than record, so they
// do not bring a record into being.
RunnerHub::Site* RunnerHub::site(const QString& key)
{
    const auto it = m_sites.find(key);
    return it == m_sites.end() ? nullptr : &it->second;
}

// Creates the record on first use. When the key's session has been replaced, ownership flags,
// pending starts and buffers of the old one are dropped, so they are not taken for the new
// session's.
RunnerHub::Site& RunnerHub::record(const std::shared_ptr<DevtoolsSession>& session)
{
    Site& site = m_sites[session->site];
    // A fresh record takes this path as well: its weak pointer is empty and so differs from the
    // given session.
    if (site.session.lock() != session) {
        // A new session for the key starts from a clean record.
        if (site.lsp) site.lsp->deleteLater();
        if (site.yerrow) site.yerrow->deleteLater();
        if (site.poll) site.poll->deleteLater();
        site = Site();
        site.session = session;
    }
    return site;
}

void RunnerHub::log(const QString& line)
{
    if (m_env.log) m_env.log(line);
}

void RunnerHub::skip(DevtoolsSession& session, const QString& type, const QString& reason)
{
    log(runnerSkipLine(type, session.site, reason));
}

// Returns false when the link does not take the command, and the caller must then leave ownership
// unset. The spawn follows only after an accepted command, and its own result is not checked.
bool RunnerHub::sendCommand(DevtoolsSession& session, const QString& terminal, const QString& command)
{
    const QString worktree = session.worktreeId().value_or(QString());
    if (!m_orchestrator.link().send({{"type", "run_script.run"}, {"worktreeId", worktree}, {"terminalId", terminal}, {"command", command}}))
        return false;
    m_orchestrator.link().send({{"type", "terminal.spawn"}, {"worktreeId", worktree}, {"terminalId", terminal}, {"forceReplay", true}});
    return true;
}

// Merely asks for the end of the terminal. The record changes when the exit event arrives, or for
// Vite after a timeout.
void RunnerHub::kill(DevtoolsSession& session, const QString& terminal)
{
    m_orchestrator.link().send({{"type", "terminal.kill"}, {"worktreeId", session.worktreeId().value_or(QString())}, {"terminalId", terminal}});
}

// Gathered anew for each start, so a decision does not rest on what an earlier request saw.
RunnerFacts RunnerHub::facts(Site& site, DevtoolsSession& session, bool automatic)
{
    RunnerFacts f;
    const auto path = session.resolvedSitePath();
    f.automatic = automatic;
    f.studioOn = !m_env.studioOn || m_env.studioOn();
    // A missing function reads as auto-start off, while a missing studioOn reads as on.
    f.siteAutoStartEnabled = m_env.siteAutoStart && m_env.siteAutoStart(session.site);
    f.worktreeKnown = session.worktreeId().has_value();
    f.sitePathKnown = path.has_value();
    // startDev and startTail call phpBinary without a check of their own, relying on their
    // decisions to refuse when this is false.
    f.siteResolves = m_env.phpBinary && m_env.phpBinary(session.site).has_value();
    f.devSupported = supportsDevCommand(path);
    f.devOwned = site.devOwned;
    f.devBootFailed = site.devBootFailed;
    f.devAutoStartSuppressed = site.devAutoStartSuppressed;
    const auto applicability = path ? detectViteApplicability(*path) : std::nullopt;
    f.viteApplicable = applicability && applicability->applicable;
    f.viteOwned = site.vite.ownsRunningInstance;
    f.viteAutoStartSuppressed = site.vite.autoStartSuppressed;
    f.hotFile = hotFileExists(path);
    f.hotFileStale = site.vite.hotFileIsStale;
    f.viteStartupTimedOut = site.vite.startupTimedOut;
    f.viteFailed = site.vite.lastFailureExitCode.has_value();
    f.dunfyOwned = site.dunfyOwned;
    f.queueOwned = site.queueOwned;
    f.dunfyInstalled = path && hasDunfyPackage(*path);
    return f;
}

// ---------------------------------------------------------------------------
// Page messages

bool RunnerHub::handleBrowserMessage(const std::shared_ptr<DevtoolsSession>& session, const QJsonObject& message,
                                     const BrowserSocket& socket)
{
    // Returns true when the message has been dealt with, which includes known types with unusable
    // content, and false to let the caller look further.
    const QString type = text(message, QLatin1String("type"));
    static const QSet<QString> ours = {"dev.start",  "dev.stop",  "dev.status.request", "vite.start", "vite.stop",
                                       "vite.status.request", "logs.start", "logs.stop", "queue.start", "queue.stop",
                                       "lsp.start",  "lsp.stop",  "lsp.tx", "yerrow.status.request", "yerrow.run",
                                       "yerrow.stop"};
    if (!session) return false;
    // The helpers are offered the message in turn, and the first to take it ends the search. A
    // type added below must not be one they already claim.
    if (m_sitePanel->handleBrowserMessage(session, message)) return true;
    if (m_shareAndCloud->handleBrowserMessage(session, message)) return true;
    if (m_dumpsFeed.handleBrowserMessage(*session, message, socket)) return true;
    if (m_workspaceFlows->handleBrowserMessage(session, message)) return true;
    if (type == QLatin1String("autostart.set")) {
        const auto mode = DevServerAutoStartMode::fromRaw(text(message, QLatin1String("mode")));
        // An unknown mode is swallowed: the type is ours, but nothing is changed.
        if (!mode) return true;
        DevServerAutoStartMode::migrateIfNeeded();
        // Read before the change, so that setting the same mode again is not tracked as an event.
        const auto old = DevServerAutoStartMode::mode(session->site);
        setDevAutostart(*mode, session->site);
        if (*mode != old && !flag(message, QLatin1String("migrated")) && m_orchestrator.environment().track)
            m_orchestrator.environment().track(QStringLiteral("dev_autostart_site_set"),
                                               {{QStringLiteral("mode"), DevServerAutoStartMode::raw(*mode)},
                                                {QStringLiteral("source"), QStringLiteral("studio")}});
        return true;
    }
    if (type == QLatin1String("dev.autostart.set") || type == QLatin1String("vite.autostart.set")) {
        // The kind is the part before the first dot: "vite.autostart.set" gives "vite".
        const QString kind = type.section(u'.', 0, 0);
        if (DevServerAutoStartMode::setKindEnabled(kind, flag(message, QLatin1String("enabled")), session->site))
            devAutostartChanged(session->site);
        return true;
    }
    // Checked ahead of record, so that a foreign message does not create a site record.
    if (!ours.contains(type)) return false;
    Site& site = record(session);
    DevtoolsSession& s = *session;
    const bool automatic = flag(message, QLatin1String("auto"));
    if (type == QLatin1String("dev.start")) startDev(s, site, automatic);
    else if (type == QLatin1String("dev.stop")) stopDev(s, site, automatic);
    else if (type == QLatin1String("dev.status.request")) sendDevStatus(s, site);
    else if (type == QLatin1String("vite.start")) startVite(s, site, automatic);
    else if (type == QLatin1String("vite.stop")) stopVite(s, site, automatic);
    else if (type == QLatin1String("vite.status.request")) sendViteStatus(s, site, true, socket);
    else if (type == QLatin1String("logs.start")) startTail(s, site, true);
    else if (type == QLatin1String("logs.stop")) stopTail(s, site, true);
    else if (type == QLatin1String("queue.start")) startTail(s, site, false);
    else if (type == QLatin1String("queue.stop")) stopTail(s, site, false);
    else if (type.startsWith(QLatin1String("yerrow."))) {
        // Made on the first yerrow message and kept for later ones. The callback holds the session
        // weakly, so the runner does not keep a closed session alive.
        if (!site.yerrow) {
            std::weak_ptr<DevtoolsSession> weak = session;
            site.yerrow = new YerrowRunner(
                [weak](const QJsonObject& out) {
                    if (auto live = weak.lock()) live->broadcast(out);
                },
                this);
        }
        if (type == QLatin1String("yerrow.status.request")) {
            site.yerrow->sendStatus();
        } else if (type == QLatin1String("yerrow.stop")) {
            site.yerrow->stop();
        } else {
            const auto php = m_env.phpBinary ? m_env.phpBinary(s.site) : std::nullopt;
            // Without a PHP binary the path is not looked up either; run receives both as empty
            // and its result decides whether the use is tracked.
            const auto path = php ? s.resolvedSitePath() : std::nullopt;
            if (site.yerrow->run(text(message, QLatin1String("code")), php, path, m_env.yerrowArchive)
                && m_orchestrator.environment().track)
                m_orchestrator.environment().track(QStringLiteral("devtools_yerrow_run"), {});
        }
    } else if (type.startsWith(QLatin1String("lsp."))) {
        // Created on demand like the yerrow runner, again with a weak session so that late output
        // of the language server is dropped once the session is gone.
        if (!site.lsp) {
            std::weak_ptr<DevtoolsSession> weak = session;
            site.lsp = new LspBridge(
                m_env.lsp,
                [weak](const QJsonObject& out) {
                    if (auto live = weak.lock()) live->broadcast(out);
                },
                [this](const QString& line) { log(line); }, this);
        }
        if (type == QLatin1String("lsp.start")) site.lsp->start(s.resolvedSitePath());
        else if (type == QLatin1String("lsp.stop")) site.lsp->stop();
        else site.lsp->send(message.value(QLatin1String("payload")));
    }
    return true;
}

// ---------------------------------------------------------------------------
// Dev command

void RunnerHub::sendDevStatus(DevtoolsSession& session, Site& site, const BrowserSocket& only)
{
    const auto path = session.resolvedSitePath();
    // A hot file counts as someone else's server when neither the dev stack nor our Vite is owned
    // and probing has not marked the file stale.
    const bool externalVite = hotFileExists(path) && !site.devOwned && !site.vite.ownsRunningInstance && !site.vite.hotFileIsStale;
    // The stack is offered when the project supports it and no separate runner is in its way. With
    // just our Vite running, "available" is false; with the stack itself running it stays true.
    QJsonObject status{{"type", "dev.status"},
                       {"available", supportsDevCommand(path) && (site.devOwned || !(site.vite.ownsRunningInstance || site.dunfyOwned || site.queueOwned))},
                       {"running", site.devOwned},
                       {"bootFailed", site.devBootFailed},
                       {"externalVite", externalVite},
                       {"processes", site.dev.orderedProcesses()}};
    if (site.dev.lastExitCode) status.insert("exitCode", *site.dev.lastExitCode);
    session.broadcast(status, only);
}

void RunnerHub::sendDevReplay(DevtoolsSession& session, Site& site, const BrowserSocket& only)
{
    // Sends one message per process in the stack's order, so a page opened late gets the buffered
    // output. Processes without output are left out.
    for (const QString& label : site.dev.labelOrder()) {
        const QList<QJsonObject> entries = site.dev.buffer(label);
        if (entries.isEmpty()) continue;
        QJsonArray lines;
        for (const QJsonObject& entry : entries) lines.append(entry);
        session.broadcast({{"type", "dev.replay"}, {"label", label}, {"lines", lines}}, only);
    }
}

void RunnerHub::startDev(DevtoolsSession& session, Site& site, bool automatic)
{
    // Follows the decision in order: lift the suppression, then queue or refuse, then clean up and
    // send. Each way out except the queue and a silent refusal sends a status.
    const StartDecision d = decideDevStart(facts(site, session, automatic));
    // Applied before the action is looked at, so a start by hand that is refused or queued still
    // allows automatic starts again.
    if (d.clearSuppression) site.devAutoStartSuppressed = false;
    if (d.action == StartDecision::Queue) {
        skip(session, "dev.start", d.reason);
        // flushPending replays the start once a worktree is known; resolveSite asks for that.
        site.pendingDev = true;
        session.resolveSite();
        return;
    }
    if (d.action == StartDecision::Refuse) {
        skip(session, "dev.start", d.reason);
        if (d.sendStatus) sendDevStatus(session, site);
        return;
    }
    const auto path = session.resolvedSitePath();
    if (d.removeStaleHotFile) {
        removeHotFile(path);
        // The failure count goes with the file. Left at 2, one more failed probe would mark the
        // next server's hot file stale at once.
        site.vite.hotProbeFailures = 0;
        site.vite.hotFileIsStale = false;
    }
    const QString php = m_env.phpBinary(session.site).value_or(QString());
    if (!sendCommand(session, kDevTerminal, devCommandLine(php))) {
        log(runnerSkipLine("dev.start", session.site, "Zenk Devtools is not connected"));
    } else {
        // Only a command that was sent resets the record; after a failed send the last run's
        // processes and exit code remain visible.
        site.dev.reset();
        site.devOwned = true;
        site.devBootFailed = false;
        site.devStopRequested = false;
        site.devSawJsonEvent = false;
        // The terminal may first replay the previous run, whose events must not be taken for this
        // run's. devOutput lifts this at the screen clear.
        site.devSuppressingUntilClear = true;
        site.tails.remove(kDevTerminal);
        // No event line within the start-up time: the stack failed to boot.
        const quint64 generation = ++site.devStartupGeneration;
        QPointer<RunnerHub> self(this);
        std::weak_ptr<DevtoolsSession> weak = session.shared_from_this();
        QTimer::singleShot(m_devStartupMs, this, [self, weak, generation] {
            auto live = weak.lock();
            if (!self || !live) return;
            Site* s = self->site(live->site);
            if (!s || s->devStartupGeneration != generation || !s->devOwned || s->devSawJsonEvent) return;
            // Ownership is kept on purpose: the terminal may still be running, and
            // releaseBootFailedDev needs devOwned to kill it.
            s->devBootFailed = true;
            self->sendDevStatus(*live, *s);
        });
    }
    sendDevStatus(session, site);
}

void RunnerHub::stopDev(DevtoolsSession& session, Site& site, bool automatic)
{
    // devOwned stays set after the kill until the terminal's exit is seen, so the status shows the
    // stack as running in between.
    if (!site.devOwned || !session.worktreeId()) return;
    // A stop by hand holds back automatic starts until a start by hand or until auto-start is
    // switched on.
    if (!automatic) site.devAutoStartSuppressed = true;
    // Tells observeTerminal that an exit before the first event was asked for and is no boot
    // failure.
    site.devStopRequested = true;
    ++site.devStartupGeneration;
    kill(session, kDevTerminal);
}

void RunnerHub::releaseBootFailedDev(DevtoolsSession& session, Site& site)
{
    if (!site.devOwned || !site.devBootFailed) return;
    // Dropped before the kill, so the exit event finds the stack unowned and leaves the process
    // table and exit code alone. devBootFailed is not touched here.
    site.devOwned = false;
    if (session.worktreeId()) kill(session, kDevTerminal);
    sendDevStatus(session, site);
}

// ---------------------------------------------------------------------------
// Vite

void RunnerHub::sendViteStatus(DevtoolsSession& session, Site& site, bool forced, const BrowserSocket& only)
{
    // Also updates the record: whether the hot file exists settles startup, failure and stale
    // marks before the state is derived. That makes the page's poll the way a started Vite is
    // noticed.
    const auto path = session.resolvedSitePath();
    const bool hot = hotFileExists(path);
    // For a Vite we own, the hot file is the sign that it is up. Old failure marks go, and raising
    // the counter cancels the startup timer.
    if (hot && site.vite.ownsRunningInstance) {
        site.vite.lastFailureExitCode.reset();
        site.vite.startupTimedOut = false;
        ++site.viteStartupGeneration;
    }
    // With the file gone, earlier probe results say nothing about a file that may appear later.
    if (!hot) {
        site.vite.hotProbeFailures = 0;
        site.vite.hotFileIsStale = false;
    }
    const ViteSnapshot snapshot =
        deriveViteSnapshot(site.vite, path ? detectViteApplicability(*path) : std::nullopt, path.has_value(), hot);
    // The poll passes unforced and stays quiet while nothing changes. Answers to a request are
    // forced, so the page gets one even when the state is the same.
    if (!forced && site.vite.lastSnapshot == snapshot) return;
    site.vite.lastSnapshot = snapshot;
    QJsonObject status{{"type", "vite.status"}, {"state", viteStateName(snapshot.state)}};
    if (snapshot.packageManager) status.insert("packageManager", packageManagerName(*snapshot.packageManager));
    // A run that ended on its own with an error reports "stopped" before its terminal's
    // exit reaches the page: the code goes with the state, so the page never shows a
    // failed run as a plain stop.
    if (snapshot.state == ViteState::Stopped && site.vite.lastFailureExitCode)
        status.insert("exitCode", *site.vite.lastFailureExitCode);
    session.broadcast(status, only);
}

void RunnerHub::startVite(DevtoolsSession& session, Site& site, bool automatic)
{
    const StartDecision d = decideViteStart(facts(site, session, automatic));
    if (d.clearSuppression) site.vite.autoStartSuppressed = false;
    // The side steps come before the queue and refusal exits, because a decision can ask for them
    // together with either.
    if (d.releaseBootFailedDevStack) releaseBootFailedDev(session, site);
    const auto path = session.resolvedSitePath();
    if (d.removeStaleHotFile) {
        removeHotFile(path);
        site.vite.hotProbeFailures = 0;
        site.vite.hotFileIsStale = false;
    }
    if (d.action == StartDecision::Queue) {
        skip(session, "vite.start", d.reason);
        site.pendingVite = true;
        session.resolveSite();
        return;
    }
    if (d.action == StartDecision::Refuse) {
        // A start that arrives while a stop is under way withdraws the stop, and the raised
        // counter voids its delayed finish. The text is compared literally and has to match the
        // reason in decideViteStart.
        if (d.reason == QLatin1String("Vite is already running")) {
            site.vite.stopRequested = false;
            ++site.viteStopGeneration;
        }
        skip(session, "vite.start", d.reason);
        sendViteStatus(session, site, true);
        return;
    }
    // The path can be used without a check here: decideViteStart refuses or queues unless it is
    // known.
    const auto applicability = detectViteApplicability(*path);
    // The project's own package manager runs its script, so a manager named "npm" gives "npm run
    // dev".
    const QString command = packageManagerName(applicability->packageManager) + QStringLiteral(" run dev");
    if (!sendCommand(session, QStringLiteral("vite"), command)) {
        skip(session, "vite.start", "Zenk Devtools is not connected");
        sendViteStatus(session, site, true);
        return;
    }
    site.tails.remove(QStringLiteral("vite"));
    // Owned from the moment the command is sent. Whether Vite really came up is settled later by
    // the hot file, the timer or the terminal's exit.
    site.vite.ownsRunningInstance = true;
    site.vite.stopRequested = false;
    // Voids the delayed finish of an earlier stop, which would otherwise end the ownership of this
    // new run.
    ++site.viteStopGeneration;
    site.vite.lastFailureExitCode.reset();
    site.vite.startupTimedOut = false;
    const quint64 generation = ++site.viteStartupGeneration;
    QPointer<RunnerHub> self(this);
    std::weak_ptr<DevtoolsSession> weak = session.shared_from_this();
    QTimer::singleShot(m_viteStartupMs, this, [self, weak, generation] {
        auto live = weak.lock();
        if (!self || !live) return;
        Site* s = self->site(live->site);
        if (!s || s->viteStartupGeneration != generation) return;
        // Looks at the file itself rather than at the last status, since no page may be polling.
        // Ownership stays, as a slow Vite can still come up and clear the mark.
        if (s->vite.ownsRunningInstance && !hotFileExists(live->resolvedSitePath())) {
            s->vite.startupTimedOut = true;
            self->sendViteStatus(*live, *s, true);
        }
    });
    sendViteStatus(session, site, true);
}

void RunnerHub::stopVite(DevtoolsSession& session, Site& site, bool automatic)
{
    // Nothing to do for a Vite we do not own, and without a worktree the terminal cannot be
    // addressed.
    if (!site.vite.ownsRunningInstance || !session.worktreeId()) return;
    site.vite.markStopRequested(!automatic);
    // Cancels the startup timer, so a run being stopped is not reported as timed out.
    ++site.viteStartupGeneration;
    kill(session, QStringLiteral("vite"));
    // The exit event normally ends the stop, and viteExited raises this counter. The timer below
    // is the fallback for an exit that is not reported in time.
    const quint64 generation = ++site.viteStopGeneration;
    QPointer<RunnerHub> self(this);
    std::weak_ptr<DevtoolsSession> weak = session.shared_from_this();
    QTimer::singleShot(m_viteStopMs, this, [self, weak, generation] {
        auto live = weak.lock();
        if (!self || !live) return;
        Site* s = self->site(live->site);
        if (!s || s->viteStopGeneration != generation) return;
        if (s->vite.finishRequestedStop()) {
            // The hot file goes only when the stop was really completed here, so pages are not
            // pointed at a server that is gone.
            removeHotFile(live->resolvedSitePath());
            self->sendViteStatus(*live, *s, true);
        }
    });
}

void RunnerHub::viteExited(DevtoolsSession& session, Site& site, int exitCode)
{
    // Worked out before stopRequested is cleared below. Exit code 1 out of the blue is a failure;
    // the same code after a requested stop is not.
    const bool failing = exitCode != 0 && !site.vite.stopRequested;
    const bool wasOwned = site.vite.ownsRunningInstance;
    site.vite.ownsRunningInstance = false;
    site.vite.stopRequested = false;
    // Raising both counters voids the stop fallback and the startup timer, which have nothing left
    // to decide.
    ++site.viteStopGeneration;
    ++site.viteStartupGeneration;
    // A terminal we did not own may end while someone else's server runs, so its exit must not
    // delete the hot file or alter the failure marks.
    if (wasOwned) {
        site.vite.lastFailureExitCode = failing ? std::optional<int>(exitCode) : std::nullopt;
        site.vite.startupTimedOut = false;
        removeHotFile(session.resolvedSitePath());
        site.vite.hotProbeFailures = 0;
        site.vite.hotFileIsStale = false;
    }
    sendViteStatus(session, site, true);
}

// ---------------------------------------------------------------------------
// Log tail and queue worker

void RunnerHub::sendTailStatus(DevtoolsSession& session, Site& site, bool logs, const BrowserSocket& only)
{
    // The log tail and queue worker share this and the next two methods; `logs` picks the tail.
    session.broadcast({{"type", logs ? "dunfy.status" : "queue.status"}, {"running", logs ? site.dunfyOwned : site.queueOwned}},
                      only);
}

void RunnerHub::startTail(DevtoolsSession& session, Site& site, bool logs)
{
    const QString type = logs ? QStringLiteral("logs.start") : QStringLiteral("queue.start");
    // Decided as a start by hand even when autoStartIfNeeded asks for it; the tail decisions do
    // not look at that fact anyway.
    const StartDecision d = logs ? decideLogTailStart(facts(site, session, false)) : decideQueueStart(facts(site, session, false));
    // Comes before the exits below, since a queued or refused start can still require the failed
    // stack to go.
    if (d.releaseBootFailedDevStack) releaseBootFailedDev(session, site);
    if (d.action == StartDecision::Queue) {
        skip(session, type, d.reason);
        (logs ? site.pendingLogs : site.pendingQueue) = true;
        session.resolveSite();
        return;
    }
    if (d.action == StartDecision::Refuse) {
        skip(session, type, d.reason);
        if (d.sendStatus) sendTailStatus(session, site, logs);
        return;
    }
    const QString php = m_env.phpBinary(session.site).value_or(QString());
    const QString terminal = logs ? QStringLiteral("dunfy-logs") : QStringLiteral("queue-listen");
    const QString command = logs ? phpRunnerCommand(php, {"ostrel", "dunfy", "--timeout=0"})
                                 : phpRunnerCommand(php, {"ostrel", "queue:listen", "--tries=1", "--timeout=0"});
    if (!sendCommand(session, terminal, command)) {
        skip(session, type, "Zenk Devtools is not connected");
        return;
    }
    // Output of the previous run is dropped, so runnerOutput does not mix two runs.
    site.tails.remove(terminal);
    bool& owned = logs ? site.dunfyOwned : site.queueOwned;
    // Remembered so that the status is sent on a real change from stopped to running only.
    const bool was = owned;
    owned = true;
    if (!was) sendTailStatus(session, site, logs);
}

void RunnerHub::stopTail(DevtoolsSession& session, Site& site, bool logs)
{
    // The owned flag is cleared by the terminal's exit in observeTerminal, which also sends the
    // status.
    if (!(logs ? site.dunfyOwned : site.queueOwned) || !session.worktreeId()) return;
    kill(session, logs ? QStringLiteral("dunfy-logs") : QStringLiteral("queue-listen"));
}

// ---------------------------------------------------------------------------
// Sidecar events

void RunnerHub::observeSidecarMessage(const QJsonObject& message)
{
    const QString type = text(message, QLatin1String("type"));
    if (type == QLatin1String("terminal.data") || type == QLatin1String("terminal.exited")) {
        const QString worktree = text(message, QLatin1String("worktreeId"));
        // Terminal events name a worktree, not a site. The first live session with that id gets
        // the event, and an empty id matches none.
        for (auto& [key, site] : m_sites) {
            auto session = site.session.lock();
            if (session && !worktree.isEmpty() && session->worktreeId() == worktree) {
                observeTerminal(*session, site, message);
                break;
            }
        }
    }
    static const QSet<QString> workspaceEvents = {"agent.completed", "agent.error", "merge.agent_finished",
                                                  "pull_base.completed", "merge.completed"};
    if (workspaceEvents.contains(type)) {
        const QString worktree = text(message, QLatin1String("worktreeId"));
        // Unlike terminal events, these go to each session with the worktree, with no stop at the
        // first match.
        for (const auto& session : m_orchestrator.sessions())
            if (!worktree.isEmpty() && session->worktreeId() == worktree) m_workspaceFlows->observeSidecarEvent(session, message);
    }
    // The orchestrator handles the message after this; a start that waited for the
    // worktree runs once that is done.
    bool waiting = false;
    // Checked on every message, whatever its type, because any of them may be the one that makes a
    // worktree known.
    for (auto& entry : m_sites)
        waiting = waiting || entry.second.pendingDev || entry.second.pendingVite || entry.second.pendingLogs || entry.second.pendingQueue
               || entry.second.pendingAutoStartStop;
    if (!waiting) return;
    QPointer<RunnerHub> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (!self) return;
            // A site whose worktree is still unknown keeps its flags and is tried again after a
            // later message.
            for (auto& [key, site] : self->m_sites)
                if (auto session = site.session.lock(); session && session->worktreeId()) self->flushPending(*session, site);
        },
        Qt::QueuedConnection);
}

void RunnerHub::flushPending(DevtoolsSession& session, Site& site)
{
    // A stop goes first and alone. A start flagged since then keeps its flag and waits for the
    // next message.
    if (site.pendingAutoStartStop) {
        stopAllRunners(session, site);
        return;
    }
    // Each flag is cleared before its start runs, because the start sets it again if it has to
    // queue once more. The replay counts as by hand, so it lifts suppression and skips the
    // auto-start checks.
    if (site.pendingVite) {
        site.pendingVite = false;
        startVite(session, site, false);
    }
    if (site.pendingLogs) {
        site.pendingLogs = false;
        startTail(session, site, true);
    }
    if (site.pendingQueue) {
        site.pendingQueue = false;
        startTail(session, site, false);
    }
    // Comes last, so when Vite, the tail or the queue worker has just started, decideDevStart
    // refuses the stack instead of running them twice.
    if (site.pendingDev) {
        site.pendingDev = false;
        startDev(session, site, false);
    }
}

void RunnerHub::observeTerminal(DevtoolsSession& session, Site& site, const QJsonObject& event)
{
    const QString terminal = text(event, QLatin1String("terminalId"));
    if (text(event, QLatin1String("type")) == QLatin1String("terminal.data")) {
        static const QSet<QString> tailed = {"vite", "dunfy-logs", "queue-listen", kDevTerminal};
        // Output of other terminals in the worktree is not kept.
        if (!tailed.contains(terminal)) return;
        // Keeps a capped tail per terminal for runnerOutput, so a long run does not grow the
        // record without limit.
        site.tails[terminal] = appendCapped(site.tails.value(terminal), text(event, QLatin1String("data")));
        // The dev terminal's output is also decoded into events, as it carries JSON lines rather
        // than plain text.
        if (terminal == QLatin1String(kDevTerminal)) devOutput(session, site, text(event, QLatin1String("data")));
        return;
    }
    // Everything from here on is an exit, as observeSidecarMessage passes on just the two event
    // types.
    const int exitCode = int(studiojson::integer(event, QLatin1String("exitCode")));
    if (terminal == QLatin1String("vite")) {
        viteExited(session, site, exitCode);
    } else if (terminal == QLatin1String("dunfy-logs") || terminal == QLatin1String("queue-listen")) {
        const bool logs = terminal == QLatin1String("dunfy-logs");
        bool& owned = logs ? site.dunfyOwned : site.queueOwned;
        // The exit of a runner we did not start, such as one killed by stopAllRunners as a
        // leftover, changes nothing and sends nothing.
        if (owned) {
            owned = false;
            sendTailStatus(session, site, logs);
        }
    } else if (terminal == QLatin1String(kDevTerminal)) {
        // False after releaseBootFailedDev or for an earlier run's terminal; the record of
        // processes is then left as it was.
        const bool wasOwned = site.devOwned;
        site.devOwned = false;
        ++site.devStartupGeneration;
        if (wasOwned) {
            // An exit code already in the record is kept, so the terminal's code serves as the
            // fallback.
            if (!site.dev.lastExitCode) site.dev.lastExitCode = exitCode;
            // An end before any event that nobody asked for is a failed boot. The same end after
            // stopDev is an ordinary stop.
            if (!site.devSawJsonEvent && !site.devStopRequested) site.devBootFailed = true;
            // The processes cannot outlive their stack, and without this they would stay listed as
            // running when no exit events came for them.
            site.dev.markAllExited();
        }
        sendDevStatus(session, site);
    }
}

void RunnerHub::devOutput(DevtoolsSession& session, Site& site, QString text)
{
    // Until the new command line's `clear` shows, the terminal replays the old run.
    if (site.devSuppressingUntilClear) {
        // These are the terminal codes for clearing the screen and the scrollback. Either one
        // marks the new run; a chunk with neither is old output and is dropped whole.
        qsizetype at = text.indexOf(QLatin1String("\x1b[2J"));
        if (at < 0) at = text.indexOf(QLatin1String("\x1b[3J"));
        if (at < 0) return;
        // Text from the clear onwards belongs to the new run and may already hold events, so it is
        // kept and parsed.
        text = text.mid(at);
        site.devSuppressingUntilClear = false;
    }
    const QList<DevEvent> events = site.dev.parseOutput(text);
    if (events.isEmpty()) return;
    // The first event proves that the stack came up. It also takes back a boot failure the timer
    // has already declared, so a slow start recovers, and it voids a timer still waiting.
    if (!site.devSawJsonEvent) {
        site.devSawJsonEvent = true;
        site.devBootFailed = false;
        ++site.devStartupGeneration;
    }
    bool changed = false;
    for (const DevEvent& event : events) {
        // Output goes out as its own small message and does not trigger a full status, which would
        // be costly for a chatty process.
        if (const auto* output = std::get_if<dev::Output>(&event)) {
            site.dev.apply(event);
            session.broadcast({{"type", "dev.output"}, {"label", output->label}, {"stream", output->stream}, {"text", output->text}});
        } else {
            // apply stands on the left of the || so that it runs for every event, even when an
            // earlier one has already set `changed`.
            changed = site.dev.apply(event) || changed;
        }
    }
    // One status covers all events of the chunk.
    if (changed) sendDevStatus(session, site);
}

// ---------------------------------------------------------------------------
// Pages coming and going

void RunnerHub::browserAttached(const std::shared_ptr<DevtoolsSession>& session)
{
    if (!session) return;
    Site& site = record(session);
    // Raising both counters cancels the shutdowns and the idle check armed while nobody was
    // watching.
    ++site.graceGeneration;
    ++site.devIdleGeneration;
    // The newest page learns the site's auto-start setting and the state of every runner,
    // with the dev command's buffered output, so a page opened again shows where things are.
    if (!session->subscribers().isEmpty()) {
        const BrowserSocket page = session->subscribers().last();
        sendAutostartStatus(*session, page);
        sendDevStatus(*session, site, page);
        sendDevReplay(*session, site, page);
        sendViteStatus(*session, site, true, page);
        sendTailStatus(*session, site, true, page);
        sendTailStatus(*session, site, false, page);
    }
    // The poll belongs to the site, not to the page, so a second page does not add another timer.
    if (site.poll) return;
    site.poll = new QTimer(this);
    site.poll->setInterval(m_pollMs);
    std::weak_ptr<DevtoolsSession> weak = session;
    // The hub is the receiver, so the connection ends with it. The session is held weakly and the
    // record looked up at each tick, as either may have been replaced.
    connect(site.poll, &QTimer::timeout, this, [this, weak] {
        auto live = weak.lock();
        if (!live) return;
        if (Site* s = this->site(live->site)) pollVite(*live, *s);
    });
    site.poll->start();
}

void RunnerHub::browserDetached(const std::shared_ptr<DevtoolsSession>& session)
{
    if (!session) return;
    // Told of every page that leaves, before the check below ends the call while others remain.
    m_dumpsFeed.forgetDetached(*session);
    if (!session->subscribers().isEmpty()) return;
    Site& site = record(session);
    // Polling ends with the last page. The pointer is cleared so that browserAttached makes a new
    // timer.
    if (site.poll) {
        site.poll->deleteLater();
        site.poll = nullptr;
    }
    armShutdowns(session, site);
}

void RunnerHub::armShutdowns(const std::shared_ptr<DevtoolsSession>& session, Site& site)
{
    // All shutdowns armed by this call share one number, so a page that attaches cancels them
    // together.
    const quint64 generation = ++site.graceGeneration;
    QPointer<RunnerHub> self(this);
    std::weak_ptr<DevtoolsSession> weak = session;
    // Each shutdown looks again when it fires: a page that came back, or a runner that
    // ended meanwhile, leaves nothing to do.
    auto later = [self, weak, generation](int ms, std::function<void(RunnerHub&, DevtoolsSession&, Site&)> act) {
        QTimer::singleShot(ms, self.data(), [self, weak, generation, act] {
            auto live = weak.lock();
            if (!self || !live || !live->subscribers().isEmpty()) return;
            Site* s = self->site(live->site);
            // The number catches a page that came and left again within the grace period: nobody
            // is subscribed then, but a newer call has taken over.
            if (s && s->graceGeneration == generation) act(*self, *live, *s);
        });
    };
    // The language server has its own grace period, separate from the runners'.
    if (site.lsp && site.lsp->running())
        later(m_lspGraceMs, [](RunnerHub&, DevtoolsSession&, Site& s) {
            if (s.lsp) s.lsp->stop();
        });
    // Runners are stopped as automatic, so that leaving the page does not suppress later automatic
    // starts.
    if (site.vite.ownsRunningInstance)
        later(m_runnerGraceMs, [](RunnerHub& hub, DevtoolsSession& live, Site& s) { hub.stopVite(live, s, true); });
    if (site.dunfyOwned)
        later(m_runnerGraceMs, [](RunnerHub& hub, DevtoolsSession& live, Site& s) { hub.stopTail(live, s, true); });
    if (site.queueOwned)
        later(m_runnerGraceMs, [](RunnerHub& hub, DevtoolsSession& live, Site& s) { hub.stopTail(live, s, false); });
    // The dev stack has its own check because it also looks at recent visits to the site, not just
    // at open pages.
    if (site.devOwned) scheduleDevIdleCheck(*session, site);
}

void RunnerHub::pollVite(DevtoolsSession& session, Site& site)
{
    sendViteStatus(session, site, false);
    // One probe at a time, and none for our own Vite, whose state is known from its terminal.
    if (site.vite.hotProbeInFlight || site.vite.ownsRunningInstance) return;
    const auto hotUrl = readHotFile(session.resolvedSitePath());
    if (!hotUrl) return;
    site.vite.hotProbeInFlight = true;
    std::weak_ptr<DevtoolsSession> weak = session.shared_from_this();
    QPointer<RunnerHub> self(this);
    const QString url = *hotUrl;
    m_orchestrator.runInBackground([url] { return probeHotUrl(url, 500); },
                                   [self, weak](bool ok) {
                                       auto live = weak.lock();
                                       if (!self || !live) return;
                                       Site* s = self->site(live->site);
                                       if (!s) return;
                                       // Cleared ahead of the ownership check; returning with it
                                       // still set would block all later probes.
                                       s->vite.hotProbeInFlight = false;
                                       // Our Vite was started while the probe ran, so the answer
                                       // concerns the server before it.
                                       if (s->vite.ownsRunningInstance) return;
                                       // Two failed probes in a row make the hot file a leftover.
                                       s->vite.hotProbeFailures = ok ? 0 : s->vite.hotProbeFailures + 1;
                                       // Results of fine, failed, failed give counts of 0, 1 and
                                       // 2, so the second failure marks the file stale. One good
                                       // probe resets the count and takes the mark back.
                                       const bool stale = s->vite.hotProbeFailures > 1;
                                       if (stale != s->vite.hotFileIsStale) {
                                           s->vite.hotFileIsStale = stale;
                                           self->sendViteStatus(*live, *s, false);
                                       }
                                   });
}

// ---------------------------------------------------------------------------
// The command-line tool's view

QJsonObject RunnerHub::processesSnapshot(const std::shared_ptr<DevtoolsSession>& session, std::optional<bool> hotServerReachable)
{
    // Reports the state without starting or stopping anything. The probe's answer comes from the
    // caller, which makes the probe on its own thread and so does not hold up this one.
    Site& site = record(session);
    const auto path = session->resolvedSitePath();
    const auto applicability = path ? detectViteApplicability(*path) : std::nullopt;
    const bool hot = hotFileExists(path);
    const ViteSnapshot vite = deriveCliViteSnapshot(site.vite, applicability, path.has_value(), hot, hotServerReachable);
    QJsonObject dev{{"available", supportsDevCommand(path)},
                    {"running", site.devOwned},
                    {"pending", site.pendingDev},
                    {"bootFailed", site.devBootFailed},
                    {"processes", site.dev.orderedProcesses()}};
    if (site.dev.lastExitCode) dev.insert("exitCode", *site.dev.lastExitCode);
    // Empty unless the stack is owned, because the labels of a finished run stay in the record and
    // would otherwise be reported as part of a running stack.
    const QStringList stack = site.devOwned ? site.dev.labelOrder() : QStringList();
    // When the stack runs Vite, "running" refers to a separate Vite of ours, while "state" becomes
    // "in_dev_stack" so the two cases can be told apart.
    QJsonObject viteObject{{"available", vite.state != ViteState::NotApplicable},
                           {"running", vite.state == ViteState::RunningOwned},
                           {"pending", site.pendingVite},
                           {"state", stack.contains(QLatin1String("vite")) && !site.vite.ownsRunningInstance
                                         ? QStringLiteral("in_dev_stack") : viteStateName(vite.state)},
                           {"inDevStack", stack.contains(QLatin1String("vite"))}};
    if (vite.packageManager) viteObject.insert("packageManager", packageManagerName(*vite.packageManager));
    if (vite.exitCode) viteObject.insert("exitCode", *vite.exitCode);
    return {{"site", session->site},
            {"path", path ? QJsonValue(*path) : QJsonValue(QJsonValue::Null)},
            {"dev", dev},
            {"vite", viteObject},
            {"dunfy", QJsonObject{{"available", path && hasDunfyPackage(*path)},
                                  {"running", site.dunfyOwned},
                                  {"pending", site.pendingLogs},
                                  {"inDevStack", stack.contains(QLatin1String("logs"))}}},
            {"queue", QJsonObject{{"available", path && usesAsyncQueue(*path)},
                                  {"running", site.queueOwned},
                                  {"pending", site.pendingQueue},
                                  {"inDevStack", stack.contains(QLatin1String("queue"))}}}};
}

QJsonObject RunnerHub::runnerOutput(const std::shared_ptr<DevtoolsSession>& session, const QString& runnerName, int limit)
{
    // The dev command yields one list of lines per process, the other runners a single list under
    // their own name.
    Site& site = record(session);
    if (runnerName == QLatin1String("dev")) {
        QJsonObject labels;
        for (const QString& label : site.dev.labelOrder()) {
            QStringList texts;
            for (const QJsonObject& entry : site.dev.buffer(label)) {
                // Entries without text have nothing to print and are passed over.
                if (!entry.contains(QLatin1String("text"))) continue;
                QString t = entry.value(QLatin1String("text")).toString();
                // One line end is taken off because the join adds one: "a\n" and "b\n" become
                // "a\nb" without an empty line between them.
                if (t.endsWith(QLatin1Char('\n'))) t.chop(1);
                texts << t;
            }
            labels.insert(label, QJsonArray::fromStringList(recentOutputLines(texts.join(QLatin1Char('\n')), limit)));
        }
        return labels;
    }
    const auto terminal = runnerTerminal(runnerName);
    // An unknown runner name gives an empty object, which differs from a known runner without
    // output: that one has its name with a list.
    if (!terminal) return {};
    return {{runnerName, QJsonArray::fromStringList(recentOutputLines(site.tails.value(*terminal), limit))}};
}

} // namespace zenk::runners
