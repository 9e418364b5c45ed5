#pragma once

#include "desktop/StudioOrchestrator.h"
#include "desktop/WorkspaceRegistry.h"
#include "studio/BuildDashboardSession.h"
#include "services/DevtoolsClient.h"
#include "studio/DevtoolsSession.h"
#include "studio/InsightsTool.h"
#include "studio/RunningWork.h"
#include "studio/WorkspaceInfo.h"

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QThread>
#include <QThreadPool>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace zenk {

// The one owner of everything the Studio keeps between the application, the devtools
// sidecar and the studio pages: the sidecar connection, one session per site key, the
// model cache, the callers waiting for sidecar answers and the page sockets' bindings.
//
// All state lives on one thread (the orchestrator's own QThread once started; the
// creating thread before). Entry points from other threads post there; blocking work
// runs on the pool and its result is posted back, dropped when the orchestrator is gone.
class DevtoolsOrchestrator : public QObject, public StudioOrchestrator {
    Q_OBJECT
public:
    struct Environment {
        // The parked folders of the local-site configuration.
        std::function<QStringList()> parkedFolders;
        // The workspace record served as `site`, if any.
        std::function<std::optional<SiteWorkspace>(const QString& site)> workspace;
        // Usage analytics.
        std::function<void(const QString&, const QVariantMap&)> track;
        // Whether the Studio switch is on.
        std::function<bool()> enabled;
        // The sidecar's status for the running-work summary (blocking, on the pool).
        // Unset: the status route of the client's port, with its token.
        std::function<std::optional<runningwork::SidecarStatus>()> sidecarStatus;
        // What the agents' runtime context tool reads: the capture switches, the dump
        // store and the insights. Unset: the tool is not offered.
        std::function<insightstool::Sources()> insightsSources;

        // The workspace registry: its records in file order (none when it cannot be read)
        // and the removal of every record of a site. Unset: no registry.
        std::function<std::optional<QList<SiteWorkspace>>()> loadWorkspaces;
        std::function<bool(const QString& site)> removeWorkspace;
        // Unlinks a site with the command-line tool ("zenk unlink <site>", by argv);
        // nothing waits for it.
        std::function<void(const QString& site)> unlinkSite;
        // Tells the application's windows that the workspaces changed (main thread).
        std::function<void()> workspacesChanged;
        // Watches the registry file and calls workspaceRegistryChanged on a change.
        bool watchWorkspaceRegistry = false;
        // What the command-line tool reports about a site's workspaces and the folder it
        // read (none when the site is unknown). Blocking: runs on the pool.
        std::function<std::pair<WorkspaceInfo, std::optional<QString>>(const QString& site)> readWorkspaceInfo;
        // The Studio setting "workspaceBaseFromOrigin".
        std::function<bool()> workspaceBaseFromOrigin;
        // A site's coding agent started (true) or stopped working; called on the
        // orchestrator's thread, the receiver moves to its own.
        std::function<void(const QString& site, bool busy)> agentActivity;
        // The free-models setting ("ai_free_models"); unset counts as on.
        std::function<bool()> freeModels;
        // What the build dashboard lists (unset: no sites).
        BuildDashboardSession::Environment buildDashboard;
    };
    // The application's environment: the Kestro configuration, the workspace registry,
    // the usage client and the configuration's studio switch.
    static Environment applicationEnvironment();

    // `link` null: the orchestrator makes its DevtoolsClient of the application's sidecar
    // (its host, port and token file). Tests pass a recorder.
    explicit DevtoolsOrchestrator(Environment environment, SidecarLink* link = nullptr, QObject* parent = nullptr);
    ~DevtoolsOrchestrator() override;

    // Moves the orchestrator (and its client) to a thread of its own.
    void startThread();
    // Ends the thread (the application's end); the orchestrator is idle afterwards.
    void stopThread();
    // Runs `job` on the orchestrator's thread, asynchronously.
    void post(std::function<void()> job);
    // Runs `job` on the pool and `then` with its result on the orchestrator's thread.
    template <typename Work, typename Then>
    void runInBackground(Work work, Then then)
    {
        QPointer<DevtoolsOrchestrator> self(this);
        m_pool->start([life = m_life, self, work = std::move(work), then = std::move(then)]() mutable {
            auto result = work();
            // The orchestrator may be destroyed on its own thread at any moment; a QPointer
            // read here could pass just before that. Posting under the life lock, which the
            // destructor takes first, leaves no gap; Qt drops events posted to an object
            // that is gone by the time they would run.
            QMutexLocker lock(&life->mutex);
            if (!life->owner) return;
            QMetaObject::invokeMethod(
                life->owner, [self, then = std::move(then), result = std::move(result)]() mutable {
                    if (self) then(std::move(result));
                },
                Qt::QueuedConnection);
        });
    }
    void setPool(QThreadPool* pool) { m_pool = pool; }
    QThreadPool* pool() const { return m_pool; }

    SidecarLink& link() { return *m_link; }
    DevtoolsClient* client() const { return m_client; }
    const Environment& environment() const { return m_env; }

    // "SHOP.test" → "shop": lower-cased, one trailing ".test" removed.
    static QString siteKey(const QString& site);
    std::shared_ptr<DevtoolsSession> sessionForSite(const QString& key);
    std::shared_ptr<DevtoolsSession> existingSession(const QString& key) const;
    // The first session whose worktree has this id (none for an empty id).
    std::shared_ptr<DevtoolsSession> sessionOfWorktree(const QString& worktreeId) const;
    QList<std::shared_ptr<DevtoolsSession>> sessions() const;
    bool sidecarSessionRuns() const { return m_sidecarSessionRuns; }
    // Whether a site key names a known site (a parked folder holds it, or a workspace).
    bool knownSite(const QString& key) const;

    // --- sidecar messages (orchestrator thread) ---
    void routeSidecarMessage(const QJsonValue& message);
    void clientStatusChanged(const DevtoolsClient::Status& status);
    static QJsonObject devtoolsStatusMessage(const DevtoolsClient::Status& status);
    DevtoolsClient::Status lastStatus() const { return m_lastStatus; }
    // Why the sidecar cannot be reached (the last error since the socket was last open,
    // for instance another user holding its port); empty while it is open or was never
    // refused. A page that attaches meanwhile is told it before the current status.
    QString lastError() const { return m_lastError; }
    std::optional<QJsonObject> cachedModels() const { return m_cachedModels; }
    int emptyModelsRetries() const { return m_emptyModelsRetries; }
    std::optional<QString> sidecarVersion() const { return m_sidecarVersion; }
    std::optional<qint64> sidecarProtocolVersion() const { return m_sidecarProtocolVersion; }
    static constexpr int supportedProtocolVersion = 1;
    // The delay of the model-list retry (tests shorten it).
    void setModelsRetryDelayMs(int ms) { m_modelsRetryDelayMs = ms; }

    // --- repositories (orchestrator thread) ---
    using RepoWaiter = std::function<void(const std::optional<QString>& repoId, bool nonGit,
                                          const std::optional<QString>& error)>;
    // False when the request could not be sent (no open socket): nothing waits then, and
    // the caller tries again when the connection opens.
    bool ensureRepo(const QString& path, bool nonGit, RepoWaiter completion);
    void listWorktrees(const QString& repoId, std::function<void(const QJsonValue&)> completion);
    void applyResolvedRepos(const QJsonValue& repos);
    void broadcastError(const QString& message);
    void broadcastToAll(const QJsonObject& message);
    static QString standardizedPath(const QString& path);
    static bool isRepoWorkspace(const QJsonObject& worktree, const std::optional<QString>& sitePath);
    int pendingRepoLookupCount() const { return int(m_pendingRepoLookups.size()); }

    // --- studio pages (any thread) ---
    // How long a write to a page may wait for it before the page is dropped.
    static constexpr std::chrono::seconds pageSendTimeout{10};
    void browserConnected(const BrowserSocket& socket, const QString& site);
    void browserDisconnected(const BrowserSocket& socket);
    void receiveBrowserMessage(const QByteArray& text, const BrowserSocket& socket);
    void updatePageContext(const QString& site, const QJsonValue& context);
    // A page's report of a load or of its own request: an error object replaces the site's
    // stored error; otherwise the stored error stays until a report shows the page works again.
    void recordPageLoad(const QString& site, const QJsonValue& error, const QJsonValue& context,
                        const QJsonValue& request);
    // Whether a report without an error shows that the page the stored error came from works
    // again: a successful full page load, or the failed request itself answering again.
    static bool pageLoadClearsError(const QJsonValue& storedError, const QJsonValue& request);
    // Orchestrator thread.
    std::optional<QJsonValue> latestContext(const QString& key) const;
    // The site's stored server error and the page context it came with (else the latest
    // page context), each only when it is an object. Any thread but the orchestrator's
    // own, which it waits for.
    QPair<std::optional<QJsonObject>, std::optional<QJsonObject>> latestErrorReport(const QString& site);
    void refreshModels(bool force);

    // --- model and provider catalogue (orchestrator thread) ---
    // A session (or, null, nobody but the sidecar's next answer) asks for the provider
    // catalogue: an answer younger than 30 s is served from the cache, otherwise the
    // session waits for the one outstanding request.
    void requestOpenCodeProviders(const std::shared_ptr<DevtoolsSession>& session);
    // Sends one "opencode.providers.list" when somebody waits and no request younger
    // than 75 s is pending.
    void requestProviderList();
    void providersReceived(const QJsonValue& message);
    void providersFailed(const QJsonValue& message);
    void providerRequestTimedOut(const QString& requestId);
    // Drops the provider cache and the pending request, then asks again for the waiters.
    void invalidateProviders();
    // The provider message as pages may see it under the free-models setting.
    QJsonObject presentableProviders(const QJsonObject& message) const;
    // The pages' "models" message of a "models.result", free models removed when the
    // setting hides them.
    QJsonObject modelsMessage(const QJsonObject& models) const;
    bool freeModelsOffered() const { return !m_env.freeModels || m_env.freeModels(); }
    std::optional<QJsonObject> cachedOpenCodeProviders() const { return m_cachedOpenCodeProviders; }
    const QSet<QString>& freeOpenCodeModelIds() const { return m_freeOpenCodeModelIds; }
    std::optional<QString> pendingProviderRequestId() const { return m_providerRequestId; }
    int providerWaiterCount() const { return int(m_providerWaiters.size()); }
    void setProviderTimings(int cacheFreshMs, int requestTimeoutMs)
    {
        m_providersFreshMs = cacheFreshMs;
        m_providersTimeoutMs = requestTimeoutMs;
    }

    // --- the cloud command-line tool's questions (any thread) ---
    // A question of the tool running for `siteKey` goes to that site's pages as
    // "prompt.request"; a site without a session gets nothing (the bridge's wait ends it).
    void forwardCliPrompt(const QString& siteKey, const QJsonObject& message);
    // The tool ended: the site's session closes its deploy run.
    void cliExited(const QString& siteKey, int exitCode, const std::optional<QString>& reason);

    // --- workspaces (orchestrator thread) ---
    // Drops registry records whose folder is gone, unlinks their sites and refreshes the
    // parent sites' lists. Run at the end of every handshake.
    void reconcileStaleWorkspaces();
    // The registry file changed: sessions whose site is served now resolve, the parent
    // sites and every session get a fresh list, and the windows are told.
    void workspaceRegistryChanged();
    // The "workspace.list" message of a parent site ("currentHost" null).
    QJsonObject workspaceListMessage(const QString& site);
    QJsonObject workspaceEntry(const SiteWorkspace& workspace) const;
    static QJsonObject worktreeEntry(const WorktreeCandidate& candidate);
    std::optional<QString> parentBranch(const QString& site);
    // The cached tool information of a site; a stale or missing entry starts one read.
    WorkspaceInfo cachedWorkspaceInfo(const QString& site);
    void refreshWorkspaceInfo(const QString& site);
    // A session's own list: its parent's (its own when it is no workspace), with
    // "currentHost" its site when it is a workspace, to its pages.
    void sendSessionWorkspaceList(const std::shared_ptr<DevtoolsSession>& session);
    // The list to the parent's pages and, with "currentHost", to each workspace's pages.
    void sendWorkspaceList(const QString& site);
    void setWorkspaceInfoMaxAgeMs(qint64 ms) { m_workspaceInfoMaxAgeMs = ms; }
    // The workspace sites (keys) of the registry's last successful read; none when it
    // could not be read at start-up and no later read succeeded.
    const std::optional<QSet<QString>>& knownWorkspaceHosts() const { return m_knownWorkspaceHosts; }
    // Reads the registry again: new workspace sites take their parent's auto-start
    // setting, vanished ones lose theirs, and each touched site is announced. The first
    // successful read only records the set; an unreadable registry changes nothing.
    void refreshKnownWorkspaceHosts();
    // A parked site's session registered its repository: a workspace creation that
    // waited for it goes on.
    void siteRepositoryKnown(const std::shared_ptr<DevtoolsSession>& session);
    // Drops a site's session (its workspace was deleted); its pages were told already.
    void removeSession(const QString& key);
    // A session's agent started or stopped working (the sites' busy badge).
    void setProjectActivity(const QString& site, bool busy);

    // --- the command-line tool's process routes (any thread but the orchestrator's) ---
    // "dev" → "dev", "vite" → "vite", "dunfy" → "logs", "queue" → "queue"; none else.
    static std::optional<QString> cliProcessKind(const QString& processName);
    // The site's runner snapshot (its session made when missing). A Vite server the
    // session does not own is probed at the address of the site's hot file, off the
    // orchestrator's thread (at most 2 s).
    QJsonObject processStatus(const QString& site);
    // Every session's snapshot, ordered by site key.
    QJsonArray processStatuses();
    // Hands the session "<kind>.start" / "<kind>.stop" as a page would send it and
    // answers the snapshot after it; none for a process name outside the table (and
    // then no session is made).
    std::optional<QJsonObject> controlProcess(const QString& site, const QString& processName, bool start);
    QJsonObject runnerOutput(const QString& site, const QString& processName, int limit);
    // The application ends: every session's language server and REPL run are stopped
    // before this returns.
    void stopSessionProcessesAtExit();
    void setHotProbeTimeoutMs(int ms) { m_hotProbeTimeoutMs = ms; }

    // Every session resets (the sidecar is stopping); repository waiters are dropped.
    void handleSidecarStopped();
    bool isAgentRunning(const QString& site) const;
    bool hasActiveStudioWork() const;
    // Orchestrator thread: whether a coding agent runs in any session.
    bool isAnyAgentRunning() const;
    // Orchestrator thread: sessions with a run or queued prompts, the sites whose dev
    // server runs in a runner terminal, and the runner terminals alive.
    runningwork::Snapshot runningWorkSnapshot() const;
    // Any thread: the phrases naming the work that turning the Studio off would stop.
    // The snapshot is taken on the orchestrator's thread, the sidecar asked on the pool,
    // and `done` runs on `context`'s thread (not at all when `context` is gone).
    void runningWorkSummary(QObject* context, std::function<void(QStringList)> done);

    // The sites' information changed (a service or PHP version installed, a site's
    // services set): every session's pages get their site's "site.info" again. Any thread.
    void broadcastSiteInfo();

    // --- StudioOrchestrator (any thread) ---
    void broadcastDumpsStatus() override;
    void broadcastModels() override;
    void refreshAllWorkspaceLists() override;
    void devAutostartDefaultChanged(bool enabled) override;
    void focusSession(const QString& site, const std::optional<QString>& sessionId,
                      std::function<void(bool)> completion) override;
    bool startAgentPrompt(const QString& site, const QString& prompt, const std::optional<QString>& agent,
                          const std::optional<QString>& model, const std::optional<QString>& siteUrl) override;
    bool createWorkspace(const QString& site, const QJsonObject& prompt, bool openStudio,
                         const std::optional<QString>& database) override;
    bool canStartAgents() const override { return true; }

    // --- the build dashboard page (orchestrator thread) ---
    // Made on first use and kept for the run; the dashboard's sockets never get a
    // DevtoolsSession.
    BuildDashboardSession& buildDashboard();
    bool hasBuildDashboard() const { return bool(m_buildDashboard); }
    // To the dashboard's pages; nothing when no dashboard was made yet.
    void broadcastToDashboard(const QJsonObject& message);
    bool dashboardWaitingForProviders() const { return m_dashboardWaitingForProviders; }

private:
    void registerHostTools();
    void acceptModels(const QJsonObject& message);
    void handleWorktreeCreated(const QJsonObject& message);
    void handleWorktreeCreateError(const QJsonObject& message);
    void handleSidecarError(const QJsonObject& message);
    void handleHostToolCall(const QJsonObject& message);
    void answerInsightsTool(const QJsonObject& message);
    void sendToolResponse(const QString& callId, const std::expected<QString, QString>& answer);
    void bindBrowser(const BrowserSocket& socket, const QString& site);
    void sessionLostSidecar(DevtoolsSession& session);

    Environment m_env;
    DevtoolsClient* m_client = nullptr;
    SidecarLink* m_link = nullptr;
    QThread* m_thread = nullptr;
    QThreadPool* m_pool = QThreadPool::globalInstance();
    struct Life {
        explicit Life(DevtoolsOrchestrator* o) : owner(o) {}
        QMutex mutex;
        DevtoolsOrchestrator* owner;
    };
    std::shared_ptr<Life> m_life = std::make_shared<Life>(this);

    std::map<QString, std::shared_ptr<DevtoolsSession>> m_sessions;
    QHash<const void*, QString> m_browserBindings;
    QMap<QString, QList<RepoWaiter>> m_pendingRepoLookups;
    QMap<QString, QList<std::function<void(const QJsonValue&)>>> m_pendingWorktreeListLookups;
    QHash<QString, QJsonValue> m_latestContextBySite;
    QHash<QString, QJsonValue> m_latestErrorBySite;
    QHash<QString, QJsonValue> m_latestErrorContextBySite;
    std::optional<QJsonObject> m_cachedModels;
    int m_emptyModelsRetries = 0;
    int m_modelsRetryDelayMs = 2000;
    std::optional<QString> m_sidecarVersion;
    std::optional<qint64> m_sidecarProtocolVersion;
    bool m_sidecarSessionRuns = false;
    DevtoolsClient::Status m_lastStatus;
    QString m_lastError;

    std::optional<QJsonObject> m_cachedOpenCodeProviders;
    QSet<QString> m_freeOpenCodeModelIds;
    qint64 m_cachedOpenCodeProvidersAtMs = 0;
    std::optional<QString> m_providerRequestId;
    qint64 m_providerRequestedAtMs = 0;
    std::map<const DevtoolsSession*, std::shared_ptr<DevtoolsSession>> m_providerWaiters;
    int m_providersFreshMs = 30000;
    int m_providersTimeoutMs = 75000;

    int m_hotProbeTimeoutMs = 500;
    QJsonObject processStatusOf(const QString& key);
    // Runs `job` on the orchestrator's thread and waits for its result (at once when
    // called there).
    template <typename Job>
    auto onQueue(Job job) -> decltype(job())
    {
        using Result = decltype(job());
        if (QThread::currentThread() == thread()) return job();
        Result result{};
        QMetaObject::invokeMethod(this, [&] { result = job(); }, Qt::BlockingQueuedConnection);
        return result;
    }

    struct WorkspaceInfoCache {
        WorkspaceInfo info;
        qint64 readAtMs = 0;
        std::optional<QString> path;
    };
    std::optional<QSet<QString>> m_knownWorkspaceHosts;
    std::map<QString, WorkspaceInfoCache> m_workspaceInfoCache;
    QSet<QString> m_workspaceInfoRefreshes;
    qint64 m_workspaceInfoMaxAgeMs = 5000;

    std::unique_ptr<BuildDashboardSession> m_buildDashboard;
    bool m_dashboardWaitingForProviders = false;
};

} // namespace zenk
