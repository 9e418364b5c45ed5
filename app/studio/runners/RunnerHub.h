#pragma once

#include "desktop/StudioTools.h"
#include "sites/SiteWorkspace.h"
#include "studio/DevtoolsSession.h"
#include "studio/DumpsFeed.h"
#include "studio/runners/LspBridge.h"
#include "studio/runners/OstrelDev.h"
#include "studio/runners/RunnerDecisions.h"
#include "studio/runners/ViteSupport.h"
#include "studio/runners/WorkspaceFlows.h"
#include "studio/runners/YerrowRunner.h"
#include "studio/sitepanel/ShareAndCloud.h"
#include "studio/sitepanel/SitePanel.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace zenk {
class DevtoolsOrchestrator;
}

namespace zenk::runners {

// What the runners need to know about a site that the studio does not keep itself.
struct RunnerEnvironment {
    // The site's PHP binary (the bin folder's "php" + the version's digits); none when
    // the site key does not resolve to a local site.
    std::function<std::optional<QString>(const QString& siteKey)> phpBinary;
    // The site's effective auto-start value.
    std::function<bool(const QString& siteKey)> siteAutoStart;
    // Whether the Studio switch is on.
    std::function<bool()> studioOn;
    LspBridge::Command lsp;
    // Our REPL archive (the resources' bin/yerrow.phar).
    QString yerrowArchive;
    std::function<void(const QString&)> log;

    // The application's: the Kestro configuration and the bin folder; auto-start stays
    // off until a per-site setting exists.
    static RunnerEnvironment application();
};

// Each workspace site's key → its parent site's key (lower-cased, one ".test" off), in
// the registry's order; the first record of a key wins.
QHash<QString, QString> workspaceParentSites(const QList<SiteWorkspace>& records);

// Whether the project can run `ostrel dev --json`: the "ostrel" script, the framework's
// DevCommand.php offering "{--json" (cached by modification date), and the multiplexer
// package in node_modules.
bool supportsDevCommand(const std::optional<QString>& sitePath);

// The studio session's runners (dev command, Vite, log tail, queue worker) in terminals
// of the sidecar and its PHP language server, one record per site. Lives as a child of
// the orchestrator on its thread; the orchestrator hands page messages and sidecar events
// to it through `handleBrowserMessage` and `observeSidecarEvent`.
class RunnerHub : public QObject {
    Q_OBJECT
public:
    struct Site {
        std::weak_ptr<DevtoolsSession> session;
        ViteSession vite;
        bool devOwned = false;
        bool devBootFailed = false;
        bool devAutoStartSuppressed = false;
        bool devStopRequested = false;
        bool devSawJsonEvent = false;
        bool devSuppressingUntilClear = false;
        quint64 devStartupGeneration = 0;
        OstrelDevSession dev;
        bool dunfyOwned = false;
        bool queueOwned = false;
        bool pendingDev = false, pendingVite = false, pendingLogs = false, pendingQueue = false;
        bool pendingAutoStartStop = false;   // stop every runner once the worktree is known
        std::optional<qint64> lastSiteRequestAt;   // ms since the epoch
        quint64 devIdleGeneration = 0;
        QHash<QString, QString> tails;   // runner terminal → its newest 65,536 characters
        quint64 viteStartupGeneration = 0;
        quint64 graceGeneration = 0;     // the shutdowns armed when the last page left
        QTimer* poll = nullptr;          // Vite's 2-second poll while pages watch
        quint64 viteStopGeneration = 0;
        LspBridge* lsp = nullptr;
        YerrowRunner* yerrow = nullptr;
    };

    // The hub of an orchestrator, made on first use with the application's environment.
    static RunnerHub& of(DevtoolsOrchestrator& orchestrator);
    explicit RunnerHub(DevtoolsOrchestrator& orchestrator, RunnerEnvironment environment);
    void setEnvironment(RunnerEnvironment environment) { m_env = std::move(environment); }
    void setViteTimeouts(int startupMs, int stopMs) { m_viteStartupMs = startupMs; m_viteStopMs = stopMs; }
    void setDevStartupTimeout(int ms) { m_devStartupMs = ms; }
    void setIdleTimeouts(int pollMs, int runnerGraceMs, int lspGraceMs)
    {
        m_pollMs = pollMs;
        m_runnerGraceMs = runnerGraceMs;
        m_lspGraceMs = lspGraceMs;
    }

    // A page attached: pending shutdowns are called off and Vite's poll runs. The last
    // page left: the poll stops; owned runners stop after 60 s and the language server
    // after 30 s unless a page comes back.
    void browserAttached(const std::shared_ptr<DevtoolsSession>& session);
    void browserDetached(const std::shared_ptr<DevtoolsSession>& session);

    // True when the message is one of the runners' and was handled here.
    bool handleBrowserMessage(const std::shared_ptr<DevtoolsSession>& session, const QJsonObject& message,
                              const BrowserSocket& socket);
    // Every sidecar message passes here before the orchestrator routes it: terminal
    // output and exits of the runner terminals are taken note of (the session still
    // forwards them to the pages), and starts waiting for a worktree run once the
    // orchestrator has handled the message that made it known.
    void observeSidecarMessage(const QJsonObject& message);

    // --- auto-start ---
    // A page request of the site (the dev-ensure route): stamps it, may start the stack
    // when the site's auto-start is on, and answers whether an owned dev server (dev
    // command or Vite) is up or starting.
    bool noteSiteRequest(const std::shared_ptr<DevtoolsSession>& session);
    // The dev-ensure route's question from any thread but the orchestrator's: blocks until
    // the orchestrator has noted the request. The build dashboard's key answers false and
    // gets no session.
    static bool ensureDevStack(DevtoolsOrchestrator& orchestrator, const QString& siteName);
    void sendAutostartStatus(DevtoolsSession& session, const BrowserSocket& only = nullptr);
    // The site's auto-start turned off: every runner stops (once the worktree is known).
    void handleAutoStartDisabled(const std::shared_ptr<DevtoolsSession>& session);
    // Turned on: boot failures, time-outs and suppressions are forgotten and the statuses
    // sent again; the stack itself starts at the next page request.
    void handleAutoStartEnabled(const std::shared_ptr<DevtoolsSession>& session);
    void stopAllRunners(DevtoolsSession& session, Site& site);
    // The orchestrator's relay of the setting (orchestrator thread): a page's or the
    // inspector's mode change, a change announced, the global default switched.
    void setDevAutostart(DevServerAutoStartMode::Mode mode, const QString& siteName);
    void devAutostartChanged(const std::optional<QString>& siteName);
    void devAutostartDefaultChanged(bool enabled);
    // Where a site's dev-ensure marker lives (its removal turns the site's auto-start on
    // for the component that writes it). Tests point it elsewhere.
    void setMarkerFolder(const QString& folder) { m_markerFolder = folder; }
    void setSiteRequestWindowMs(int ms) { m_siteRequestWindowMs = ms; }

    // The command-line tool's view: the four runners' state and their recent output.
    QJsonObject processesSnapshot(const std::shared_ptr<DevtoolsSession>& session, std::optional<bool> hotServerReachable);
    QJsonObject runnerOutput(const std::shared_ptr<DevtoolsSession>& session, const QString& runnerName, int limit);
    Site* site(const QString& key);
    sitepanel::SitePanel& sitePanel() { return *m_sitePanel; }
    sitepanel::ShareAndCloud& shareAndCloud() { return *m_shareAndCloud; }
    DumpsFeed& dumpsFeed() { return m_dumpsFeed; }
    WorkspaceFlows& workspaceFlows() { return *m_workspaceFlows; }

private:
    Site& record(const std::shared_ptr<DevtoolsSession>& session);
    RunnerFacts facts(Site& site, DevtoolsSession& session, bool automatic);
    bool sendCommand(DevtoolsSession& session, const QString& terminal, const QString& command);
    void kill(DevtoolsSession& session, const QString& terminal);
    void skip(DevtoolsSession& session, const QString& type, const QString& reason);
    void log(const QString& line);

    void startDev(DevtoolsSession& session, Site& site, bool automatic);
    void stopDev(DevtoolsSession& session, Site& site, bool automatic);
    void releaseBootFailedDev(DevtoolsSession& session, Site& site);
    void sendDevStatus(DevtoolsSession& session, Site& site, const BrowserSocket& only = nullptr);
    // Each dev-command process's buffered output as one "dev.replay" {label, lines}.
    void sendDevReplay(DevtoolsSession& session, Site& site, const BrowserSocket& only);
    void startVite(DevtoolsSession& session, Site& site, bool automatic);
    void stopVite(DevtoolsSession& session, Site& site, bool automatic);
    void viteExited(DevtoolsSession& session, Site& site, int exitCode);
    void sendViteStatus(DevtoolsSession& session, Site& site, bool forced, const BrowserSocket& only = nullptr);
    void startTail(DevtoolsSession& session, Site& site, bool logs);
    void stopTail(DevtoolsSession& session, Site& site, bool logs);
    void sendTailStatus(DevtoolsSession& session, Site& site, bool logs, const BrowserSocket& only = nullptr);
    void flushPending(DevtoolsSession& session, Site& site);
    void observeTerminal(DevtoolsSession& session, Site& site, const QJsonObject& event);
    void devOutput(DevtoolsSession& session, Site& site, QString text);
    void pollVite(DevtoolsSession& session, Site& site);
    bool autoStartIfNeeded(DevtoolsSession& session, Site& site);
    void armShutdowns(const std::shared_ptr<DevtoolsSession>& session, Site& site);
    void scheduleDevIdleCheck(DevtoolsSession& session, Site& site);
    void autostartTurnedOn(const QString& key);

    DevtoolsOrchestrator& m_orchestrator;
    RunnerEnvironment m_env;
    std::map<QString, Site> m_sites;
    sitepanel::SitePanel* m_sitePanel = nullptr;
    sitepanel::ShareAndCloud* m_shareAndCloud = nullptr;
    DumpsFeed m_dumpsFeed{DumpsFeed::application()};
    WorkspaceFlows* m_workspaceFlows = nullptr;
    int m_viteStartupMs = 10000;
    int m_viteStopMs = 3000;
    int m_devStartupMs = 30000;
    int m_pollMs = 2000;
    int m_runnerGraceMs = 60000;
    int m_lspGraceMs = 30000;
    int m_siteRequestWindowMs = 300000;
    QString m_markerFolder;
};

} // namespace zenk::runners
