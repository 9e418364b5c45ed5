#pragma once

#include "studio/WorkspaceInfo.h"
#include "core/AiAssistantConfig.h"
#include "sites/SiteWorkspace.h"
#include "studio/DevtoolsSession.h"

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QProcessEnvironment>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>

namespace zenk {
class DevtoolsOrchestrator;
}

namespace zenk::runners {

// What the workspace flows need beyond the orchestrator: the product's command-line
// tool, the studio settings and the environment git merges run in.
struct WorkspaceEnvironment {
    QString zenkProgram;                                 // run by argv, never through a shell
    std::function<AiAssistantConfig()> config;           // read fresh for each request
    std::function<QProcessEnvironment()> gitEnvironment; // for the merge into the main checkout
    std::function<void(const QString&)> log;
    // Opens a new workspace's studio page once its address answers (called on the main thread).
    std::function<void(const QString& url)> openStudioPage;
    static WorkspaceEnvironment application();
};

// A site's workspaces as the studio pages act on them: merging a workspace back into the
// parent's checkout (by the command-line tool for a git worktree; for a clone by git when
// that is safe, with the agent committing first and merging on conflicts), bringing the
// base into a workspace and checking the agent's result, and deleting a workspace. Lives
// on the orchestrator's thread; tool runs and git steps run on its pool and come back
// there, dropped when the session or the merge is gone.
class WorkspaceFlows : public QObject {
    Q_OBJECT
public:
    struct Merge {
        std::optional<QString> model;
        std::optional<QString> sessionId;
        bool awaitingCommit = false;
    };
    static inline const QString commitPrompt = QStringLiteral(
        "Commit all current changes in this workspace with a clear, descriptive commit message summarising what "
        "changed. Only stage and commit — do NOT merge, push, pull, or run any other git command. If there is "
        "nothing to commit, do nothing.");

    WorkspaceFlows(DevtoolsOrchestrator& orchestrator, WorkspaceEnvironment environment, QObject* parent);
    void setEnvironment(WorkspaceEnvironment environment) { m_env = std::move(environment); }

    // True when the page message was one of the flows' and needs nothing more. A stop of
    // the agent is noted (the merge asks whether its run was stopped) and passed on.
    bool handleBrowserMessage(const std::shared_ptr<DevtoolsSession>& session, const QJsonObject& message);
    // Sidecar events of a session's worktree: the commit run's end, the agent's merge and
    // base pull results. The session still handles them itself.
    void observeSidecarEvent(const std::shared_ptr<DevtoolsSession>& session, const QJsonObject& event);

    void mergeWorkspace(const std::shared_ptr<DevtoolsSession>& session, const std::optional<QString>& model);
    void pullBaseIntoWorkspace(const std::shared_ptr<DevtoolsSession>& session, const std::optional<QString>& model,
                               const std::optional<QString>& chatSessionId);
    struct CreateRequest {
        std::optional<QJsonObject> prompt;
        std::optional<QString> initiatorSite;
        std::optional<QString> database;
        bool openStudio = false;                        // requests from the application's windows
        std::optional<WorkspaceEnterAgent> enterAgent;  // started by the new workspace's first studio page
    };
    // A request from the application's windows: made at once when the site's repository
    // is known, otherwise kept until it is (a newer request replaces it).
    void createFromApplication(const std::shared_ptr<DevtoolsSession>& session, const CreateRequest& request);
    // The agent a new workspace's first studio page is to start, taken once.
    std::optional<WorkspaceEnterAgent> takeEnterAgent(const QString& siteKey);
    // A new workspace of the session's site (of its parent, from a workspace's page): the
    // sidecar makes the worktree, the command-line tool provisions it as a site.
    void createWorkspace(const std::shared_ptr<DevtoolsSession>& session, const CreateRequest& request);
    // "worktree.created" of a worktree made for a new workspace (not the repository's own
    // folder, with the parent's session alive): provisioning starts and true is answered.
    bool claimCreatedWorktree(const QJsonObject& event);
    // "worktree.create_error" of a creation in progress: the parent's pages hear it.
    bool claimCreateError(const QJsonObject& event);
    // A site's repository became known: a creation forwarded from one of its workspaces'
    // pages while it was still connecting goes on now.
    void siteRepositoryKnown(const std::shared_ptr<DevtoolsSession>& session);
    bool isWaitingForSite(const QString& siteKey) const { return m_waitingForSite.contains(siteKey); }
    bool isCreating(const QString& repoId) const { return m_pendingCreates.contains(repoId); }

    void deleteWorkspaceFromPage(const std::shared_ptr<DevtoolsSession>& session, const QString& host);
    // Also the inspector's entry: stops the workspace's agent, language server and REPL,
    // runs the tool, and tells the pages of both sites.
    void deleteWorkspace(const QString& host);

    // The sidecar connection was lost: a merge in progress ends with an error. A base
    // pull keeps no state here; its end is the sidecar's to report.
    void sidecarWentAway(DevtoolsSession& session);

    const Merge* merge(const QString& siteKey) const
    {
        const auto it = m_merges.constFind(siteKey);
        return it == m_merges.constEnd() ? nullptr : &*it;
    }

    // Called by the hub before a workspace's session stops its helpers for a delete.
    std::function<void(const QString& siteKey)> stopSiteHelpers;

private:
    std::optional<SiteWorkspace> record(const QString& site) const;
    AiAssistantConfig config() const;
    void log(const QString& line) const;
    void startWorkspaceMerge(const std::shared_ptr<DevtoolsSession>& session, const std::optional<QString>& model);
    void continueMerge(const std::shared_ptr<DevtoolsSession>& session, int blocker, const QString& problem);
    void commitFinished(const std::shared_ptr<DevtoolsSession>& session, const std::optional<QString>& chatSessionId);
    void mergeWorkspaceLocally(const std::shared_ptr<DevtoolsSession>& session);
    void requestAgentMerge(const std::shared_ptr<DevtoolsSession>& session);
    void failWorkspaceMerge(DevtoolsSession& session, const QString& message);
    void agentMergeFinished(const std::shared_ptr<DevtoolsSession>& session, const std::optional<QString>& chatSessionId);
    void pullBaseFinished(const std::shared_ptr<DevtoolsSession>& session, const std::optional<QString>& chatSessionId);
    void provisioned(const std::shared_ptr<DevtoolsSession>& session, const QString& output, const QString& worktreeId,
                     const QString& branch, const CreateRequest& request);
    void sendWorkspaceCreateError(DevtoolsSession& session, const QString& message, const std::optional<QString>& initiatorSite);
    void broadcastWorkspaceEvent(DevtoolsSession& session, const QJsonObject& message, const std::optional<QString>& initiatorSite);
    void handleDeleteResult(const QString& host, const QString& output, const QString& parentSite, const QString& parentUrl);
    bool isStopRequested(const QString& siteKey, const std::optional<QString>& chatSessionId) const;
    void clearStopRequests(const QString& siteKey);
    QString runTool(const QStringList& arguments, const QProcessEnvironment& extra) const;

    struct Stops {
        QSet<QString> sessions;
        bool all = false;
    };
    DevtoolsOrchestrator& m_orchestrator;
    WorkspaceEnvironment m_env;
    QHash<QString, Merge> m_merges;    // by site key
    QHash<QString, Stops> m_stops;     // by site key
    struct PendingCreate {
        QString parentSite;
        CreateRequest request;
    };
    QHash<QString, PendingCreate> m_pendingCreates;   // by repository id, while the sidecar makes the worktree
    WorkspaceEnterAgentQueue m_enterAgents;
    QHash<QString, CreateRequest> m_waitingForSite;   // by parent site key, until its repository is known
};

} // namespace zenk::runners
