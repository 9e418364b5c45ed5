#pragma once

#include "api/HttpServer.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace zenk {

class DevtoolsOrchestrator;
struct SiteWorkspace;
struct ProjectSearchToken;
class DevtoolsFileWatcher;

using BrowserSocket = http::WebSocketSessionPtr;

// The studio's state for one site (its key: the site name lower-cased, one trailing
// ".test" removed): the attached studio pages, the sidecar's repository and worktree of
// the site folder, the chat session in view, the run flag, and the work that waits for
// the worktree (prompts, terminals, a change list). Lives on the orchestrator's thread;
// every member runs there. Blocking work (git, listing, discarding, search) runs on the
// thread pool and comes back to that thread.
class DevtoolsSession : public std::enable_shared_from_this<DevtoolsSession> {
public:
    struct PendingPrompt {
        QString text;
        QString agent;
        std::optional<QString> model;
        std::optional<QString> effortLevel;
        bool planMode = false;
        QJsonArray images;
        std::optional<QString> sessionId;
    };
    struct TerminalSize {
        qint64 cols = 0;
        qint64 rows = 0;
    };

    DevtoolsSession(QString site, DevtoolsOrchestrator* orchestrator, bool sessionRuns);
    ~DevtoolsSession();

    // Dictation for the pages, filled by the shell (none: the pages offer none): whether
    // they may offer it (any thread), and the handler of their "dictation." messages with
    // the site's folder (empty while it is not known), whose code words dictation favours.
    struct Dictation {
        std::function<bool()> supported;
        std::function<void(const QJsonObject& message, const QString& siteFolder, std::weak_ptr<DevtoolsSession> session)> handle;
    };
    static void setDictation(Dictation dictation);

    const QString site;

    // --- browsers ---
    void broadcast(const QJsonObject& message, const BrowserSocket& only = nullptr);
    void reply(const BrowserSocket& socket, const QJsonObject& message);
    void sendInitialState(const BrowserSocket& socket);
    void sendSessionReady(const BrowserSocket& only = nullptr);
    void requestSessionList();
    void refreshFiles();
    void replayAgentState(const BrowserSocket& socket);
    void browserDetached(const BrowserSocket& socket);
    bool focusSession(const std::optional<QString>& sessionId);
    void applySidecarSessionRuns(bool enabled);
    const QList<BrowserSocket>& subscribers() const { return m_subscribers; }

    // --- file watching ---
    // While pages are attached and the folder is known, the site folder (links resolved)
    // is watched; a relevant change refreshes the file list and the change list once
    // things have been quiet for a quarter of a second. A watcher of the same root keeps
    // running; another root replaces it.
    void startFileWatch();
    void stopFileWatch();
    const DevtoolsFileWatcher* fileWatcher() const { return m_fileWatcher.get(); }
    // The folder names a session's watcher skips anywhere below the root.
    static const QSet<QString>& watchIgnoredComponents();
    // Refreshes the file list and asks for the change list after `delayMs` without a
    // further request: of several requests within the delay only the last one runs.
    void scheduleWorkspaceRefresh(int delayMs = 250);

    // --- resolution ---
    std::optional<QString> resolvedSitePath();
    void resolveSite();
    void requestWorktree();
    void worktreeReady(const QJsonObject& worktree);
    void worktreeCreateFailed(const QString& reason);
    void reportNonGit(bool nonGit);
    void applyNonGitReport(bool nonGit);
    void sidecarWentAway();
    // The workspace registry changed: a session that waits for its folder (pages or
    // queued prompts, no folder, no resolution under way) resolves once its site is a
    // workspace in the registry.
    void siteNowServed();
    // A workspace's session finds the worktree the sidecar made for it (a clone's, in its
    // parent's repository) and adopts the first entry of the list with the record's id;
    // without one the pages hear the workspace is gone and stale records are dropped.
    void lookUpExistingWorktree(const SiteWorkspace& workspace);
    void adoptExistingWorktree(const QJsonValue& worktrees, const QString& expectedId);
    // The parked folder of a site key ("<folder>/<site>/"), or none for an unusable key.
    static std::optional<QString> parkedFolder(const QString& site, const QStringList& parkedFolders);

    // --- dispatch and events ---
    void handleBrowserMessage(const QJsonObject& message, const BrowserSocket& socket);
    void handleSidecarEvent(const QJsonObject& event);
    void sendPrompt(const PendingPrompt& prompt);
    // The cloud tool's run ended (the runner's own report): a running deploy of the
    // session is finished with the code and the reason; nothing when none runs.
    void finishCloudShip(int exitCode, const std::optional<QString>& reason);

    // --- state read by the orchestrator and the tests ---
    std::optional<QString> sitePath() const { return m_sitePath; }
    std::optional<QString> repoId() const { return m_repoId; }
    std::optional<QString> worktreeId() const { return m_worktreeId; }
    std::optional<QString> branch() const { return m_branch; }
    std::optional<QString> expectingWorktreeForRepoId() const { return m_expectingWorktreeForRepoId; }
    std::optional<QString> currentSessionId() const { return m_currentSessionId; }
    bool agentRunning() const { return m_agentRunning; }
    bool isNonGit() const { return m_isNonGit; }
    bool hasGitDir() const { return m_hasGitDir; }
    bool reportedNonGit() const { return m_reportedNonGit; }
    bool resolutionInFlight() const { return m_resolutionInFlight; }
    bool pendingFreshConversation() const { return m_pendingFreshConversation; }
    void setPendingFreshConversation(bool value) { m_pendingFreshConversation = value; }
    const std::optional<QString>& cachedSystemPromptBase() const { return m_cachedSystemPromptBase; }
    void setCachedSystemPromptBase(const std::optional<QString>& base) { m_cachedSystemPromptBase = base; }
    std::optional<QString> previewBaseUrl() const { return m_previewBaseUrl; }
    void setPreviewBaseUrl(const QString& url) { m_previewBaseUrl = url; }
    const QList<PendingPrompt>& pendingPrompts() const { return m_pendingPrompts; }
    bool hasPendingWork() const;
    // The runner terminals the session keeps ("vite", "ostrel-dev", "dunfy-logs",
    // "queue-listen") that the sidecar reports alive for this site, sorted: seen
    // writing, not yet exited.
    QStringList liveRunnerTerminals() const;
    static bool isRunnerTerminal(const QString& terminalId);
    // A stored chat history as the page's items: user (page-context blocks removed,
    // images kept), system prompts by their label, agent text, tool calls by name and
    // input, thinking; other roles and empty texts are skipped. None when it is no list.
    static std::optional<QJsonArray> historyItems(const QJsonValue& messages);
    // The runners that serve the site's pages in development: the framework's dev
    // command and Vite.
    static bool isDevServerTerminal(const QString& terminalId);
    QString defaultPreviewUrl() const { return QStringLiteral("https://") + site + QStringLiteral(".test/"); }
    // Used when the test or the shell has no site configuration: set the folder directly.
    void setSitePathForTesting(const QString& path) { m_sitePath = path; m_sitePathLookupAttempted = true; }

private:
    // Ends the terminals the pages opened (the last page has left).
    void endPageTerminals();
    bool sendToSidecar(const QJsonObject& message);
    void setAgentRunning(bool running);
    void broadcastSessionEvent(QJsonObject message, const std::optional<QString>& sessionId, bool force = false);
    bool isSessionRunsBrowser(const BrowserSocket& socket) const;
    std::optional<QString> projectFolder() const { return m_sitePath; }
    void releaseBrowser(const BrowserSocket& socket);
    void dropSocket(const BrowserSocket& socket);
    void reportUnsupported(const QString& type, const BrowserSocket& socket);
    void finishSiteResolution(const std::optional<QString>& repoId, bool nonGit, const std::optional<QString>& error,
                              const QString& folder);
    // Workspace sites (DevtoolsWorkspaceResolution.cpp): a git worktree registers its own
    // folder and asks for its worktree; any other kind registers the parent's folder and
    // adopts the worktree made for it.
    void resolveWorkspace(const SiteWorkspace& workspace);
    void finishWorkspaceResolution(const SiteWorkspace& workspace, const std::optional<QString>& repoId, bool nonGit,
                                   const std::optional<QString>& error);
    void flushPendingPrompts();
    void flushPendingTerminals();
    void flushPendingChangesRefresh();
    void requestChanges();
    void completeChanges(QJsonObject message);

    // Page messages handled here.
    void handlePrompt(const QJsonObject& message);
    void handleInteractionAnswer(const QJsonObject& message, bool plan);
    void handleTerminal(const QString& type, const QJsonObject& message);
    void handleCommit(const QJsonObject& message);
    void handleDiscard(const QJsonObject& message);
    void handleSearch(const QJsonObject& message);
    void sessionCreated(const QJsonObject& event);
    void applySessionList(const QJsonObject& event);
    void sessionDeleted(const QString& id);
    void sendSessionList();
    void requestHistory(const QString& sessionId);

    DevtoolsOrchestrator* m_orchestrator;
    QList<BrowserSocket> m_subscribers;
    QSet<const void*> m_helloSessionRuns;
    QSet<const void*> m_studioBrowsers;
    bool m_sessionRuns = false;

    std::optional<QString> m_sitePath;
    bool m_sitePathLookupAttempted = false;
    std::optional<QString> m_repoId;
    std::optional<QString> m_worktreeId;
    std::optional<QString> m_branch;
    std::optional<QString> m_currentSessionId;
    std::optional<QString> m_expectingWorktreeForRepoId;
    bool m_pendingFreshConversation = false;
    QJsonArray m_sessions;
    std::optional<QString> m_previewBaseUrl;
    std::optional<QString> m_cachedSystemPromptBase;
    bool m_isNonGit = false;
    bool m_hasGitDir = false;
    bool m_reportedNonGit = false;
    bool m_resolutionInFlight = false;
    bool m_agentRunning = false;
    QSet<QString> m_runningSessions;      // chat sessions with an open run (per-session runs)
    bool m_legacyRunning = false;
    QHash<QString, QString> m_promptEchoes;
    // The text of a prompt sent with no chat, until the chat the sidecar made for it is announced.
    std::optional<QString> m_promptWithoutChat;
    QSet<QString> m_commitRuns;   // open commit runs by chat session ("" for none)
    QList<PendingPrompt> m_pendingPrompts;
    // The terminals the pages opened ("" for the unnamed one), ended when the last page
    // leaves: nobody could see or type into them any more.
    QSet<QString> m_pageTerminals;
    bool m_pendingTerminalSpawn = false;
    std::optional<TerminalSize> m_pendingTerminalSize;
    QMap<QString, std::optional<TerminalSize>> m_pendingNamedTerminalSpawns;
    QMap<QString, QString> m_pendingNamedTerminalAgents;
    bool m_pendingChangesRefresh = false;
    quint64 m_refreshGeneration = 0;
    std::unique_ptr<DevtoolsFileWatcher> m_fileWatcher;
    std::shared_ptr<ProjectSearchToken> m_activeSearch;
    quint64 m_changesGeneration = 0;
    QSet<QString> m_liveRunners;
};

} // namespace zenk
