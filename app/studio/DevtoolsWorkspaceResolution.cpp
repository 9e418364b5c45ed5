// How a workspace site's session finds its repository and worktree in the sidecar. A git
// worktree workspace is a repository folder of its own and gets its worktree the way a
// parked site does. Any other workspace (a clone) was made by the sidecar as a worktree of
// the parent's repository, so its session registers the parent's folder and adopts that
// worktree again, by the id the registry keeps, each time it reconnects.
#include "studio/DevtoolsSession.h"

#include "platform/Log.h"
#include "sites/SiteWorkspace.h"
#include "studio/DevtoolsOrchestrator.h"

namespace zenk {

void DevtoolsSession::resolveWorkspace(const SiteWorkspace& workspace)
{
    m_sitePath = workspace.path;
    startFileWatch();
    m_resolutionInFlight = true;
    const bool ownRepository = workspace.kind == QLatin1String("worktree");
    std::weak_ptr<DevtoolsSession> weak = weak_from_this();
    const bool sent = m_orchestrator->ensureRepo(
        ownRepository ? workspace.path : workspace.parentPath, false,
        [weak, workspace](const std::optional<QString>& repoId, bool nonGit, const std::optional<QString>& error) {
            if (auto self = weak.lock()) self->finishWorkspaceResolution(workspace, repoId, nonGit, error);
        });
    // Not connected yet: the connection's handshake resolves the session again.
    if (!sent) m_resolutionInFlight = false;
}

void DevtoolsSession::finishWorkspaceResolution(const SiteWorkspace& workspace, const std::optional<QString>& repoId,
                                                bool nonGit, const std::optional<QString>& error)
{
    m_resolutionInFlight = false;
    const bool ownRepository = workspace.kind == QLatin1String("worktree");
    if (!repoId) {
        m_pendingPrompts.clear();
        const QString fallback = ownRepository
                                     ? QStringLiteral("Zenk Devtools could not register the worktree at ") + workspace.path + u'.'
                                     : QStringLiteral("Zenk Devtools could not register the repo at ") + workspace.parentPath + u'.';
        broadcast({{"type", "error"}, {"message", error.value_or(fallback)}});
        return;
    }
    m_repoId = repoId;
    applyNonGitReport(nonGit);
    if (ownRepository) requestWorktree();
    else lookUpExistingWorktree(workspace);
}

void DevtoolsSession::lookUpExistingWorktree(const SiteWorkspace& workspace)
{
    if (!m_repoId || m_worktreeId || !m_orchestrator) return;
    const QString expected = workspace.devtoolsWorktreeId.value_or(QString());
    std::weak_ptr<DevtoolsSession> weak = weak_from_this();
    m_orchestrator->listWorktrees(*m_repoId, [weak, expected](const QJsonValue& worktrees) {
        if (auto self = weak.lock()) self->adoptExistingWorktree(worktrees, expected);
    });
}

void DevtoolsSession::adoptExistingWorktree(const QJsonValue& worktrees, const QString& expectedId)
{
    if (m_worktreeId) return;   // adopted meanwhile: a second answer changes nothing
    if (worktrees.isArray()) {
        for (const QJsonValue& entry : worktrees.toArray()) {
            const QJsonObject worktree = entry.toObject();
            const QJsonValue id = worktree.value(QLatin1String("id"));
            if ((id.isString() ? id.toString() : QString()) != expectedId) continue;
            logLine(QStringLiteral("[ZenkDevtools] %1 adopts its worktree %2").arg(site, expectedId));
            worktreeReady(worktree);
            return;
        }
    }
    broadcast({{"type", "error"},
               {"message", QStringLiteral("This workspace no longer exists in Zenk. It may have been deleted from another window.")}});
    if (m_orchestrator) m_orchestrator->reconcileStaleWorkspaces();
}

} // namespace zenk
