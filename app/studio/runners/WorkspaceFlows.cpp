/*
 * Carries out the merge, base pull, create and delete of site workspaces that studio pages ask
 * for. Page requests enter through handleBrowserMessage; the sidecar's answers come back through
 * observeSidecarEvent, claimCreateError and claimCreatedWorktree, and are matched to what was
 * stored when the request went out. Merges and stop requests are kept by site, running creations
 * by repository id, and creations that still lack a repository by site. Git and the zenk tool run
 * through the orchestrator's background runner, and the continuations look their stored entry or
 * registry record up again before acting, because either may have gone meanwhile. Outcomes reach
 * the pages as session broadcasts.
 */
#include "studio/runners/WorkspaceFlows.h"

#include "core/CliOutput.h"
#include "desktop/OpenUrlWhenReachable.h"
#include "core/Paths.h"
#include "core/ZenkConfig.h"
#include "platform/ChildDescriptors.h"
#include "platform/AppEvents.h"
#include "platform/MainThread.h"
#include "sites/WorkspaceMergeGit.h"
#include "studio/DevtoolsOrchestrator.h"
#include "studio/StudioJson.h"

#include <QDateTime>
#include <QPointer>
#include <QProcess>

#include <cstdio>

namespace zenk::runners {

using studiojson::optionalText;
using studiojson::text;

namespace {

// The tool's standard output (what its readers parse); its errors go to our log.
QString runZenk(const QString& program, const QStringList& arguments, const QProcessEnvironment& extra)
{
    // Blocks until the tool exits, which is why the callers below run it through runInBackground.
    // They get one string back whatever happens, and tell success from failure by parsing it or by
    // looking at the registry afterwards.
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A key in `extra` replaces the inherited variable of the same name; the rest of the
    // application's environment is passed on unchanged.
    for (const QString& key : extra.keys()) environment.insert(key, extra.value(key));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    isolateChild(process);
    reportBlockingWait("the zenk tool");
    process.start(program, arguments);
    // A failed start is returned as text in place of the tool's output, so it travels the same
    // path as a failure printed by the tool itself. The wait for the start is limited to 10
    // seconds.
    if (!process.waitForStarted(10000)) return QStringLiteral("ERROR %1 could not be started: %2").arg(program, process.errorString());
    // Nothing is ever written to the tool. Closing its input gives it end-of-file at once, so a
    // read from standard input cannot leave it waiting while we wait for it.
    process.closeWriteChannel();
    // No time limit here: -1 waits as long as the tool runs. QProcess collects the output during
    // the wait, so the read afterwards gets the whole text.
    process.waitForFinished(-1);
    return QString::fromUtf8(process.readAllStandardOutput());
}

bool hasBase(const std::optional<SiteWorkspace>& workspace)
{
    // True only for a record with a non-empty base branch. Callers rely on this before they
    // dereference both the record and its baseBranch.
    return workspace && workspace->baseBranch && !workspace->baseBranch->isEmpty();
}

} // namespace

WorkspaceEnvironment WorkspaceEnvironment::application()
{
    // The environment used by the running application. Its members are functions, so the flows can
    // be given others; config, gitEnvironment, log and openStudioPage may even be unset, and the
    // places that call them check for that.
    WorkspaceEnvironment env;
    env.zenkProgram = Paths::binPath() + QStringLiteral("zenk");
    // Loaded again at each call instead of once, so a changed setting applies to the next merge,
    // pull or creation.
    env.config = [] { return ZenkConfig::load().aiAssistant; };
    env.gitEnvironment = [] { return QProcessEnvironment::systemEnvironment(); };
    env.log = [](const QString& line) {
        std::fprintf(stdout, "%s\n", line.toUtf8().constData());
        // Flushed per line, since standard output is buffered when it goes to a file or pipe and
        // the last lines would otherwise appear late.
        std::fflush(stdout);
    };
    env.openStudioPage = [](const QString& url) { openURLWhenReachable(url); };
    return env;
}

// The orchestrator is held by reference and used by nearly every flow, so it has to outlive this
// object.
WorkspaceFlows::WorkspaceFlows(DevtoolsOrchestrator& orchestrator, WorkspaceEnvironment environment, QObject* parent)
    : QObject(parent), m_orchestrator(orchestrator), m_env(std::move(environment))
{
}

std::optional<SiteWorkspace> WorkspaceFlows::record(const QString& site) const
{
    // Without a lookup function no site has a record, so each site is treated as an ordinary one
    // and merging or pulling is unavailable.
    const auto& lookUp = m_orchestrator.environment().workspace;
    return lookUp ? lookUp(site) : std::nullopt;
}

AiAssistantConfig WorkspaceFlows::config() const { return m_env.config ? m_env.config() : AiAssistantConfig(); }

void WorkspaceFlows::log(const QString& line) const
{
    if (m_env.log) m_env.log(line);
}

// Returns true when the message was one of the workspace requests and has been dealt with, even if
// the outcome was an error broadcast. False leaves the message to the caller, which is also the
// answer for "agent.stop", although that message is noted here first.
bool WorkspaceFlows::handleBrowserMessage(const std::shared_ptr<DevtoolsSession>& session, const QJsonObject& message)
{
    const QString type = studiojson::type(message);
    const auto track = [this](const QString& event) {
        if (m_orchestrator.environment().track) m_orchestrator.environment().track(event, {});
    };
    if (type == QLatin1String("agent.stop")) {
        // The session stops the run; the flows only remember that it was asked to.
        Stops& stops = m_stops[session->site];
        // A stop that names a chat session counts for that session alone; one without a name
        // counts for whatever runs on the site. Both stay recorded until clearStopRequests or the
        // deletion of the workspace.
        if (const auto id = optionalText(message, QLatin1String("sessionId"))) stops.sessions.insert(*id);
        else stops.all = true;
        return false;
    }
    if (type == QLatin1String("workspace.create")) {
        track(QStringLiteral("devtools_workspace_create"));
        CreateRequest request;
        // A prompt that is not an object is treated as absent, and the new workspace then starts
        // without one.
        if (message.value(QLatin1String("prompt")).isObject()) request.prompt = message.value(QLatin1String("prompt")).toObject();
        request.database = optionalText(message, QLatin1String("database"));
        const QJsonObject enter = message.value(QLatin1String("enterAgent")).toObject();
        // The check is needed because toObject() turns a missing or wrongly typed value into an
        // empty object, which would look like a request with no fields set.
        if (message.value(QLatin1String("enterAgent")).isObject())
            request.enterAgent = WorkspaceEnterAgent::validated(optionalText(enter, QLatin1String("tool")),
                                                                optionalText(enter, QLatin1String("prompt")));
        createWorkspace(session, request);
    } else if (type == QLatin1String("workspace.merge")) {
        track(QStringLiteral("devtools_workspace_merge"));
        mergeWorkspace(session, optionalText(message, QLatin1String("model")));
    } else if (type == QLatin1String("workspace.pull_base")) {
        track(QStringLiteral("devtools_workspace_pull_base"));
        // The pull continues in the page's current chat only when sidecarSessionRuns() holds;
        // otherwise no session id is passed and the message goes out without one.
        pullBaseIntoWorkspace(session, optionalText(message, QLatin1String("model")),
                              m_orchestrator.sidecarSessionRuns() ? session->currentSessionId() : std::nullopt);
    } else if (type == QLatin1String("workspace.delete")) {
        track(QStringLiteral("devtools_workspace_delete"));
        deleteWorkspaceFromPage(session, text(message, QLatin1String("host")));
    } else {
        return false;
    }
    return true;
}

// Moves a merge or pull forward when the sidecar reports. Agent completions are frequent and
// mostly belong to ordinary chats, so they matter here only while this site's merge waits for its
// commit run.
void WorkspaceFlows::observeSidecarEvent(const std::shared_ptr<DevtoolsSession>& session, const QJsonObject& event)
{
    const QString type = studiojson::type(event);
    const auto chatSession = optionalText(event, QLatin1String("sessionId"));
    if (type == QLatin1String("agent.completed") || type == QLatin1String("agent.error")) {
        const auto it = m_merges.constFind(session->site);
        if (it == m_merges.constEnd() || !it->awaitingCommit) return;
        // Ids are compared only when both sides have one. With a merge started in chat "a", a
        // completion from "b" is ignored, while a completion from "a" or one without an id is
        // taken as the commit run's.
        if (chatSession && it->sessionId && *chatSession != *it->sessionId) return;
        if (type == QLatin1String("agent.error"))
            failWorkspaceMerge(*session, QStringLiteral("The workspace changes could not be committed, so nothing was merged."));
        else
            commitFinished(session, chatSession);
    } else if (type == QLatin1String("merge.agent_finished")) {
        agentMergeFinished(session, chatSession);
    } else if (type == QLatin1String("pull_base.completed")) {
        pullBaseFinished(session, chatSession);
    } else if (type == QLatin1String("merge.completed")) {
        // The session tells the pages; the refresh follows the outcome.
        session->scheduleWorkspaceRefresh();
    }
}

// With stops recorded for {"a"} only, asking about "a" gives true, and asking about "b" or about
// no session gives false. Once `all` is set the answer is true whatever the id.
bool WorkspaceFlows::isStopRequested(const QString& siteKey, const std::optional<QString>& chatSessionId) const
{
    const auto it = m_stops.constFind(siteKey);
    if (it == m_stops.constEnd()) return false;
    return it->all || (chatSessionId && it->sessions.contains(*chatSessionId));
}

void WorkspaceFlows::clearStopRequests(const QString& siteKey)
{
    // A new run starts: earlier stops are about runs that are over.
    m_stops.remove(siteKey);
}

// ---------------------------------------------------------------------------
// Merge

void WorkspaceFlows::mergeWorkspace(const std::shared_ptr<DevtoolsSession>& session, const std::optional<QString>& model)
{
    // Chooses between two ways of merging by the kind of workspace. Both need a registry record
    // and a worktree id, and the page is told when either is missing.
    const auto workspace = record(session->site);
    if (!workspace || !session->worktreeId()) {
        session->broadcast({{"type", "workspace.merge.error"}, {"message", "Merging is only available inside a workspace."}});
        return;
    }
    // A "worktree" workspace is merged by the zenk tool in a single step. It gets no entry in
    // m_merges, so the commit run, the stop check and sidecarWentAway play no part in it.
    if (workspace->kind == QLatin1String("worktree")) {
        session->broadcast({{"type", "workspace.merge.started"}});
        // The callback holds the session weakly, so a long merge does not keep it alive; if it is
        // gone there is no page left to tell.
        std::weak_ptr<DevtoolsSession> weak = session;
        const QString program = m_env.zenkProgram;
        const QStringList arguments{QStringLiteral("workspace:merge"), workspace->site};
        m_orchestrator.runInBackground([program, arguments] { return runZenk(program, arguments, {}); },
                                       [weak](const QString& output) {
                                           auto live = weak.lock();
                                           if (!live) return;
                                           if (const auto error = cliErrorLine(output)) {
                                               live->broadcast({{"type", "workspace.merge.error"}, {"message", *error}});
                                               return;
                                           }
                                           live->broadcast({{"type", "workspace.merge.completed"}});
                                           live->scheduleWorkspaceRefresh();
                                       });
        return;
    }
    // The page's model wins over the configured default. When neither is set the value stays
    // empty, and the messages to the sidecar simply leave out "model".
    std::optional<QString> chosen = model;
    if (!chosen) {
        const QString configured = config().defaultModel;
        if (!configured.isEmpty()) chosen = configured;
    }
    startWorkspaceMerge(session, chosen);
}

void WorkspaceFlows::startWorkspaceMerge(const std::shared_ptr<DevtoolsSession>& session, const std::optional<QString>& model)
{
    const auto workspace = record(session->site);
    // One merge per site: a request that arrives while another is recorded is dropped without a
    // broadcast, as the pages have already been told of the running one.
    if (m_merges.contains(session->site) || !workspace || !session->worktreeId()) return;
    Merge merge;
    merge.model = model;
    // Kept so that observeSidecarEvent can tell the commit run's completion from that of another
    // chat on the same site.
    if (m_orchestrator.sidecarSessionRuns()) merge.sessionId = session->currentSessionId();
    // Recorded before the check starts, because continueMerge treats a missing entry as a merge
    // that has ended and drops the result.
    m_merges.insert(session->site, merge);
    session->broadcast({{"type", "workspace.merge.started"}});
    std::weak_ptr<DevtoolsSession> weak = session;
    QPointer<WorkspaceFlows> self(this);
    // The background work gets its own copy of the record, since the local optional is gone by the
    // time it runs.
    const SiteWorkspace copy = *workspace;
    m_orchestrator.runInBackground(
        [copy] { return workspacegit::mergeBlocker(copy.path, copy.parentPath, copy.baseBranch); },
        [self, weak](const workspacegit::MergeBlocker& blocker) {
            auto live = weak.lock();
            if (!self || !live) return;
            // The blocker is passed on as a number: 1 for uncommitted changes, 2 for a problem
            // with its text, 0 for nothing in the way. Only 1 can be resolved by an agent run.
            if (std::holds_alternative<workspacegit::UncommittedWorkspace>(blocker)) self->continueMerge(live, 1, {});
            else if (const auto* problem = std::get_if<QString>(&blocker)) self->continueMerge(live, 2, *problem);
            else self->continueMerge(live, 0, {});
        });
}

void WorkspaceFlows::continueMerge(const std::shared_ptr<DevtoolsSession>& session, int blocker, const QString& problem)
{
    // The entry may have been removed while git was checking, for example by sidecarWentAway; its
    // error has been broadcast already, so nothing more is said.
    const auto it = m_merges.find(session->site);
    if (it == m_merges.end()) return;
    if (blocker == 2) {
        failWorkspaceMerge(*session, problem);
        return;
    }
    if (blocker == 0) {
        mergeWorkspaceLocally(session);
        return;
    }
    // Set before the prompt is sent, since this flag is what makes observeSidecarEvent accept the
    // next agent completion as the end of the commit run.
    it->awaitingCommit = true;
    QJsonObject prompt{{"type", "agent.prompt"},
                       {"worktreeId", session->worktreeId().value_or(QString())},
                       {"prompt", commitPrompt},
                       {"systemPromptLabel", "Committing workspace changes"},
                       {"previewUrl", session->previewBaseUrl().value_or(session->defaultPreviewUrl())}};
    if (it->model) prompt.insert("model", *it->model);
    if (it->sessionId) prompt.insert("sessionId", *it->sessionId);
    // A stop left over from an earlier run would otherwise be found by commitFinished and end this
    // merge as stopped although nobody asked for that.
    clearStopRequests(session->site);
    // If the prompt cannot be sent no completion will ever follow, so the merge has to be failed
    // here or its entry would block later merges of the site.
    if (!m_orchestrator.link().send(prompt))
        failWorkspaceMerge(*session, QStringLiteral("The agent service is offline — try again in a moment."));
}

void WorkspaceFlows::commitFinished(const std::shared_ptr<DevtoolsSession>& session, const std::optional<QString>& chatSessionId)
{
    // Follows the agent's commit run: a requested stop ends the merge, otherwise git decides
    // whether the work was really committed before anything is merged.
    const auto it = m_merges.find(session->site);
    if (it == m_merges.end()) return;
    // Cleared at once, so that another agent completion arriving during the status check does not
    // start this step a second time.
    it->awaitingCommit = false;
    // The id from the event is preferred; when the event has none, the one noted at the start of
    // the merge is used.
    if (isStopRequested(session->site, chatSessionId ? chatSessionId : it->sessionId)) {
        m_merges.erase(it);
        session->broadcast({{"type", "workspace.merge.stopped"}});
        return;
    }
    const auto workspace = record(session->site);
    // Without a record there is no folder to check. mergeWorkspaceLocally finds no base branch
    // either and hands the merge to the agent.
    if (!workspace) {
        mergeWorkspaceLocally(session);
        return;
    }
    std::weak_ptr<DevtoolsSession> weak = session;
    QPointer<WorkspaceFlows> self(this);
    const QString folder = workspace->path;
    m_orchestrator.runInBackground(
        [folder] { return workspacegit::runGit(folder, {QStringLiteral("status"), QStringLiteral("--porcelain")}); },
        [self, weak](const std::optional<QString>& status) {
            auto live = weak.lock();
            if (!self || !live || !self->m_merges.contains(live->site)) return;
            if (status && !status->isEmpty())
                self->failWorkspaceMerge(*live, QStringLiteral("The workspace changes could not be committed, so nothing was merged."));
            else
                self->mergeWorkspaceLocally(live);
        });
}

// Tries the merge with plain git first and turns to the agent only for a conflict or when no base
// branch is known.
void WorkspaceFlows::mergeWorkspaceLocally(const std::shared_ptr<DevtoolsSession>& session)
{
    const auto workspace = record(session->site);
    if (!hasBase(workspace)) {
        requestAgentMerge(session);
        return;
    }
    std::weak_ptr<DevtoolsSession> weak = session;
    QPointer<WorkspaceFlows> self(this);
    const SiteWorkspace copy = *workspace;
    // Taken before the background work starts and captured by value, so the git run does not call
    // back into the environment's functions.
    const QProcessEnvironment environment = m_env.gitEnvironment ? m_env.gitEnvironment() : QProcessEnvironment::systemEnvironment();
    m_orchestrator.runInBackground(
        [copy, environment] { return workspacegit::merge(copy.name, copy.path, copy.parentPath, *copy.baseBranch, environment); },
        [self, weak](const workspacegit::MergeResult& result) {
            auto live = weak.lock();
            if (!self || !live) return;
            const auto it = self->m_merges.find(live->site);
            // Looked up again and not carried over from before: a merge that ended in the meantime
            // must not be announced as completed after its error.
            if (it == self->m_merges.end()) return;
            if (std::holds_alternative<workspacegit::Merged>(result)) {
                self->m_merges.erase(it);
                live->broadcast({{"type", "workspace.merge.completed"}});
                live->scheduleWorkspaceRefresh();
            } else if (std::holds_alternative<workspacegit::Conflict>(result)) {
                // The entry is still in place at this point because requestAgentMerge takes the
                // model and the session id from it.
                self->requestAgentMerge(live);
            } else {
                self->failWorkspaceMerge(*live, std::get<QString>(result));
            }
        });
}

void WorkspaceFlows::requestAgentMerge(const std::shared_ptr<DevtoolsSession>& session)
{
    // Taking the entry ends the locally tracked part of the merge. From here on its outcome
    // arrives as "merge.agent_finished", which agentMergeFinished handles without an entry.
    const Merge merge = m_merges.take(session->site);
    if (!session->worktreeId()) {
        session->broadcast({{"type", "workspace.merge.error"}, {"message", "Merging is only available inside a workspace."}});
        return;
    }
    QJsonObject message{{"type", "merge.local"}, {"worktreeId", *session->worktreeId()}};
    if (merge.model) message.insert("model", *merge.model);
    if (merge.sessionId) message.insert("sessionId", *merge.sessionId);
    // Stops up to now concerned earlier runs. Clearing them before the message goes out means that
    // a stop found by agentMergeFinished was asked for during this merge.
    clearStopRequests(session->site);
    m_orchestrator.link().send(message);
}

void WorkspaceFlows::sidecarWentAway(DevtoolsSession& session)
{
    // The merge's agent runs and git checks answer to a sidecar that is gone; results
    // that still arrive find no merge and are dropped.
    if (!m_merges.remove(session.site)) return;
    session.broadcast({{"type", "workspace.merge.error"}, {"message", "The agent service went away before the merge finished."}});
}

void WorkspaceFlows::failWorkspaceMerge(DevtoolsSession& session, const QString& message)
{
    // Removed before the broadcast, so late background results find no merge and stay silent. Any
    // iterator a caller holds into m_merges for this site is invalid afterwards, which is why the
    // callers return or touch it no more.
    m_merges.remove(session.site);
    session.broadcast({{"type", "workspace.merge.error"}, {"message", message}});
    session.scheduleWorkspaceRefresh();
}

void WorkspaceFlows::agentMergeFinished(const std::shared_ptr<DevtoolsSession>& session, const std::optional<QString>& chatSessionId)
{
    // Git decides the outcome, not the agent's report. If the changes are on the base branch the
    // merge is completed, even after a stop; if they are not and nobody stopped it, that is an
    // error; otherwise the pages get the neutral "stopped" or "finished".
    const bool stopped = isStopRequested(session->site, chatSessionId);
    const auto workspace = record(session->site);
    const QString undecided = stopped ? QStringLiteral("workspace.merge.stopped") : QStringLiteral("workspace.merge.finished");
    if (hasBase(workspace)) {
        const QString& base = *workspace->baseBranch;
        const auto merged = workspacegit::isMerged(workspace->path, workspace->parentPath, base);
        if (merged == workspacegit::Answer::yes) session->broadcast({{"type", "workspace.merge.completed"}});
        else if (merged == workspacegit::Answer::no && !stopped)
            session->broadcast({{"type", "workspace.merge.error"},
                                {"message", QStringLiteral("The workspace's changes are not on %1 yet — the merge didn't complete. "
                                                           "Check the agent's reply above: the main site may have uncommitted changes "
                                                           "or newer commits that block a clean merge.")
                                                .arg(base)}});
        else session->broadcast({{"type", undecided}});
    } else {
        // Without a base branch git cannot be asked, so only the end of the run is reported.
        session->broadcast({{"type", undecided}});
    }
    session->scheduleWorkspaceRefresh();
}

// ---------------------------------------------------------------------------
// Base pull

void WorkspaceFlows::pullBaseIntoWorkspace(const std::shared_ptr<DevtoolsSession>& session, const std::optional<QString>& model,
                                           const std::optional<QString>& chatSessionId)
{
    // Asks the agent to bring the base branch into the workspace. A site without a record or
    // worktree id is skipped silently. No entry is stored, as pullBaseFinished works from the
    // registry and the recorded stops alone.
    if (!record(session->site) || !session->worktreeId()) return;
    const AiAssistantConfig settings = config();
    QJsonObject message{{"type", "worktree.pull_base"},
                        {"worktreeId", *session->worktreeId()},
                        {"baseFromOrigin", settings.workspaceBaseFromOrigin}};
    // Same order as for a merge: the page's model first, then the configured default, else no
    // "model" key.
    if (model) message.insert("model", *model);
    else if (!settings.defaultModel.isEmpty()) message.insert("model", settings.defaultModel);
    if (chatSessionId) message.insert("sessionId", *chatSessionId);
    // Done before sending, so that a stop seen in pullBaseFinished can only belong to this pull.
    clearStopRequests(session->site);
    m_orchestrator.link().send(message);
}

void WorkspaceFlows::pullBaseFinished(const std::shared_ptr<DevtoolsSession>& session, const std::optional<QString>& chatSessionId)
{
    // Decides as agentMergeFinished does, but in the other direction: here the workspace must
    // contain the base. A stopped pull that did get the base in still counts as completed, while
    // "no" without a stop is an error.
    const bool stopped = isStopRequested(session->site, chatSessionId);
    const auto workspace = record(session->site);
    const QString undecided = stopped ? QStringLiteral("workspace.pull_base.stopped") : QStringLiteral("workspace.pull_base.finished");
    if (hasBase(workspace)) {
        const QString& base = *workspace->baseBranch;
        const auto contains = workspacegit::containsBase(workspace->path, workspace->parentPath, base);
        if (contains == workspacegit::Answer::yes) session->broadcast({{"type", "workspace.pull_base.completed"}});
        else if (contains == workspacegit::Answer::no && !stopped)
            session->broadcast({{"type", "workspace.pull_base.error"},
                                {"message", QStringLiteral("The workspace does not have the latest %1 yet — the update didn't "
                                                           "complete. Check the agent's reply above.")
                                                .arg(base)}});
        else session->broadcast({{"type", undecided}});
    } else {
        session->broadcast({{"type", undecided}});
    }
    session->scheduleWorkspaceRefresh();
}

// ---------------------------------------------------------------------------
// Create

void WorkspaceFlows::broadcastWorkspaceEvent(DevtoolsSession& session, const QJsonObject& message,
                                             const std::optional<QString>& initiatorSite)
{
    // Two sites can be interested: the parent that creates and the workspace whose page asked.
    // With parent "shop" and initiator "shop-a" both get the message; with "shop" as its own
    // initiator the early return keeps it from arriving twice.
    session.broadcast(message);
    if (!initiatorSite || *initiatorSite == session.site) return;
    // Only a session that already exists is told. Making one merely to broadcast would serve no
    // page.
    if (auto initiator = m_orchestrator.existingSession(DevtoolsOrchestrator::siteKey(*initiatorSite))) initiator->broadcast(message);
}

void WorkspaceFlows::sendWorkspaceCreateError(DevtoolsSession& session, const QString& message,
                                              const std::optional<QString>& initiatorSite)
{
    // Reports a failed creation twice over: to the pages, and as an application event so that it
    // is noticed when no page is listening.
    broadcastWorkspaceEvent(session, {{"type", "workspace.create_error"}, {"message", message}}, initiatorSite);
    const auto workspace = record(session.site);
    // The event names the parent when the session belongs to a workspace, because that is the site
    // the creation was for.
    const QString site = workspace ? workspace->parentSite : session.site;
    runOnMain([site, message] {
        AppEvents::shared().notify(QStringLiteral("ZenkWorkspaceCreateFailed"),
                                   {{QStringLiteral("site"), site}, {QStringLiteral("message"), message}});
    });
}

// Checks the conditions in turn and then asks the sidecar for a clone. It ends there; the rest
// continues in claimCreatedWorktree or claimCreateError when the sidecar answers.
void WorkspaceFlows::createWorkspace(const std::shared_ptr<DevtoolsSession>& session, const CreateRequest& request)
{
    if (const auto workspace = record(session->site)) {
        // A workspace's page makes a sibling: the parent site creates it, and the
        // initiating page hears of it too.
        auto parent = m_orchestrator.sessionForSite(DevtoolsOrchestrator::siteKey(workspace->parentSite));
        CreateRequest forwarded = request;
        // Set only if empty, so the page that first asked remains the initiator when the request
        // is forwarded.
        if (!forwarded.initiatorSite) forwarded.initiatorSite = session->site;
        // With the repository known the parent can create at once. The call goes through this same
        // method again, this time with the parent's session, and so passes the checks below.
        if (parent->repoId()) {
            createWorkspace(parent, forwarded);
            return;
        }
        // The parent is still connecting: the request waits for its repository (a newer
        // one replaces it).
        m_waitingForSite.insert(parent->site, forwarded);
        // A worktree id means the site has been resolved already. Otherwise resolving is started
        // here, and siteRepositoryKnown picks the stored request up later.
        if (!parent->worktreeId()) parent->resolveSite();
        return;
    }
    // The folder may have gained its first commit since the sidecar last reported.
    session->reportNonGit(session->reportedNonGit());
    if (session->isNonGit()) {
        sendWorkspaceCreateError(*session,
                                 QStringLiteral("Workspaces need a git repository with at least one commit. Commit something in this site first."),
                                 request.initiatorSite);
        return;
    }
    const auto repoId = session->repoId();
    const auto sitePath = session->resolvedSitePath();
    // The repository id is the key under which the sidecar's reply is matched, so a creation
    // cannot start without it.
    if (!repoId || !sitePath) {
        sendWorkspaceCreateError(*session, QStringLiteral("The site is still connecting to the agent service — try again in a moment."),
                                 request.initiatorSite);
        return;
    }
    // Only one creation per repository, because the reply is matched by repository id alone and
    // two pending ones could not be told apart.
    if (m_pendingCreates.contains(*repoId)) {
        sendWorkspaceCreateError(*session, QStringLiteral("A workspace is already being created for this site."), request.initiatorSite);
        return;
    }
    // Stored before the message is sent, so that the entry exists whenever the reply arrives.
    m_pendingCreates.insert(*repoId, {session->site, request});
    broadcastWorkspaceEvent(*session, {{"type", "workspace.creating"}, {"step", "clone"}}, request.initiatorSite);
    log(QStringLiteral("[ZenkDevtools] workspace create: worktree.create repoId=") + *repoId);
    // The branch is left empty; the name used from here on is the one the reply carries in its
    // worktree.
    m_orchestrator.link().send({{"type", "worktree.create"},
                                {"repoId", *repoId},
                                {"branch", ""},
                                {"baseFromOrigin", config().workspaceBaseFromOrigin},
                                {"skipSetup", true}});
}

void WorkspaceFlows::createFromApplication(const std::shared_ptr<DevtoolsSession>& session, const CreateRequest& request)
{
    // For a creation started by the application and not by a page. A site that is still connecting
    // is no error here: the request waits for siteRepositoryKnown, and a newer request for the
    // same site replaces it.
    if (session->repoId()) return createWorkspace(session, request);
    m_waitingForSite.insert(session->site, request);
    if (!session->worktreeId()) session->resolveSite();
}

std::optional<WorkspaceEnterAgent> WorkspaceFlows::takeEnterAgent(const QString& siteKey)
{
    // Lowercased to match the key used in provisioned, so the spelling of the host makes no
    // difference. Both sides pass the current time in milliseconds.
    return m_enterAgents.take(siteKey.toLower(), QDateTime::currentMSecsSinceEpoch());
}

void WorkspaceFlows::siteRepositoryKnown(const std::shared_ptr<DevtoolsSession>& session)
{
    const auto it = m_waitingForSite.find(session->site);
    if (it == m_waitingForSite.end()) return;
    // Copied and erased before the call, since createWorkspace may store a waiting request again,
    // which would invalidate the iterator. Erasing first also keeps the same request from being
    // run twice.
    const CreateRequest request = *it;
    m_waitingForSite.erase(it);
    createWorkspace(session, request);
}

bool WorkspaceFlows::claimCreateError(const QJsonObject& event)
{
    // Returns false when no creation is pending for the repository, which leaves the error to the
    // caller. True means it was ours, even if the parent's session has since gone and only the log
    // hears of it.
    const auto it = m_pendingCreates.find(text(event, QLatin1String("repoId")));
    if (it == m_pendingCreates.end()) return false;
    const PendingCreate pending = *it;
    m_pendingCreates.erase(it);
    // Takes "error", then "message", then a fixed text. An event with only "message": "disk full"
    // reaches the page as "The workspace clone failed: disk full".
    const QString reason = optionalText(event, QLatin1String("error"))
                               .value_or(optionalText(event, QLatin1String("message")).value_or(QStringLiteral("worktree.create failed")));
    log(QStringLiteral("[ZenkDevtools] worktree.create_error repoId=%1: %2").arg(text(event, QLatin1String("repoId")), reason));
    if (auto parent = m_orchestrator.existingSession(pending.parentSite))
        sendWorkspaceCreateError(*parent, QStringLiteral("The workspace clone failed: ") + reason, pending.request.initiatorSite);
    return true;
}

// Takes a new worktree as the result of a pending creation and links it as a site with the zenk
// tool. False means the worktree is not ours to handle and the pending entry is untouched.
bool WorkspaceFlows::claimCreatedWorktree(const QJsonObject& event)
{
    const QJsonObject worktree = event.value(QLatin1String("worktree")).toObject();
    const auto it = m_pendingCreates.find(text(worktree, QLatin1String("repo_id")));
    if (it == m_pendingCreates.end()) return false;
    auto session = m_orchestrator.existingSession(it->parentSite);
    // The parent's own folder is the site's worktree, not the new workspace's; without
    // the parent's session the creation keeps waiting.
    if (!session || DevtoolsOrchestrator::isRepoWorkspace(worktree, session->sitePath())) return false;
    // Copied before the erase, which invalidates the iterator. With the entry gone the repository
    // is free for another creation while this one is still being linked.
    const PendingCreate pending = *it;
    m_pendingCreates.erase(it);
    log(QStringLiteral("[ZenkDevtools] workspace worktree.created repoId=%1 branch=%2")
            .arg(text(worktree, QLatin1String("repo_id")), text(worktree, QLatin1String("branch"))));
    const QString path = text(worktree, QLatin1String("path"));
    const QString branch = text(worktree, QLatin1String("branch"));
    const QString worktreeId = text(worktree, QLatin1String("id"));
    const QString repoId = text(worktree, QLatin1String("repo_id"));
    // A string from the sidecar is used as it is, even an empty one; only a missing or wrongly
    // typed value falls back to the parent's current branch. An empty result leaves out
    // --base-branch below.
    const QString baseBranch = worktree.value(QLatin1String("base_branch")).isString()
                                   ? worktree.value(QLatin1String("base_branch")).toString()
                                   : session->branch().value_or(QString());
    const QString baseCommit = text(worktree, QLatin1String("base_commit"));
    // Both spellings of the key are accepted, and the first wins if it is a boolean. A value that
    // is no boolean under the chosen key counts as false.
    const QJsonValue full = worktree.value(QLatin1String("isFullClone")).isBool() ? worktree.value(QLatin1String("isFullClone"))
                                                                                  : worktree.value(QLatin1String("is_full_clone"));
    const bool fullClone = full.isBool() && full.toBool();
    const QString sitePath = session->sitePath().value_or(QString());
    broadcastWorkspaceEvent(*session, {{"type", "workspace.creating"}, {"step", "link"}}, pending.request.initiatorSite);

    // By argv: every value is one argument, so nothing in it can reach a shell.
    QStringList arguments{QStringLiteral("workspace:provision"), path, sitePath, QStringLiteral("--branch=") + branch,
                          QStringLiteral("--worktree-id=") + worktreeId, QStringLiteral("--repo-id=") + repoId};
    if (!baseBranch.isEmpty()) arguments << QStringLiteral("--base-branch=") + baseBranch;
    if (!baseCommit.isEmpty()) arguments << QStringLiteral("--base-commit=") + baseCommit;
    if (fullClone) arguments << QStringLiteral("--full-clone");
    // Only the three known modes are passed on. Any other text, or none, leaves the option out, so
    // the choice is then the tool's.
    const std::optional<QString>& database = pending.request.database;
    if (database && (*database == QLatin1String("shared") || *database == QLatin1String("empty") || *database == QLatin1String("clone")))
        arguments << QStringLiteral("--database=") + *database;
    const QString program = m_env.zenkProgram;
    std::weak_ptr<DevtoolsSession> weak = session;
    QPointer<WorkspaceFlows> self(this);
    const CreateRequest request = pending.request;
    // The worktree id travels along so that provisioned can have the clone deleted if linking
    // fails.
    m_orchestrator.runInBackground([program, arguments] { return runZenk(program, arguments, {}); },
                                   [self, weak, worktreeId, branch, request](const QString& output) {
                                       auto live = weak.lock();
                                       if (self && live) self->provisioned(live, output, worktreeId, branch, request);
                                   });
    return true;
}

// Last step of a creation: reads the tool's result, announces the new workspace and starts its
// first prompt if one was given.
void WorkspaceFlows::provisioned(const std::shared_ptr<DevtoolsSession>& session, const QString& output, const QString& worktreeId,
                                 const QString& branch, const CreateRequest& request)
{
    const auto result = cliJSONResult(output);
    const QString host = result ? result->value(QLatin1String("site")).toString() : QString();
    // The host is the one value that cannot be missing. Output without a JSON result, including
    // the text of a failed start, ends up here with an empty host and counts as failure.
    if (host.isEmpty()) {
        log(QStringLiteral("[ZenkDevtools] workspace provision failed: ") + output);
        // The clone already exists on the sidecar's side at this point, so it is asked to delete
        // it; otherwise a failed link would leave a folder that belongs to no site.
        m_orchestrator.link().send({{"type", "worktree.delete"}, {"id", worktreeId}});
        sendWorkspaceCreateError(*session, QStringLiteral("The workspace could not be linked. Check the Zenk log for details."),
                                 request.initiatorSite);
        return;
    }
    const QString url = result->value(QLatin1String("url")).toString();
    // The page always gets the keys "name" and "driver": with the text if the tool gave a string,
    // and with JSON null otherwise.
    const auto textOrNull = [&result](const char* key) {
        const QJsonValue v = result->value(QLatin1String(key));
        return v.isString() ? v : QJsonValue(QJsonValue::Null);
    };
    const QString mode = result->value(QLatin1String("database_mode")).isString()
                             ? result->value(QLatin1String("database_mode")).toString()
                             : QStringLiteral("shared");
    log(QStringLiteral("[ZenkDevtools] workspace provisioned host=%1 url=%2 database=%3").arg(host, url, mode));
    // Stored before the workspace is announced and its studio page is opened, so that
    // takeEnterAgent finds the entry if a page asks right away.
    if (request.enterAgent) m_enterAgents.enter(host.toLower(), *request.enterAgent, QDateTime::currentMSecsSinceEpoch());
    const bool busy = request.prompt.has_value();
    const QJsonObject workspace{{"host", host},
                                {"url", url},
                                {"branch", branch},
                                {"parentSite", session->site},
                                {"createdBy", "devtools"},
                                {"busy", busy},
                                {"database", QJsonObject{{"mode", mode},
                                                         {"name", textOrNull("database_name")},
                                                         {"driver", textOrNull("database_driver")}}}};
    broadcastWorkspaceEvent(*session, {{"type", "workspace.created"}, {"workspace", workspace}, {"promptQueued", busy}},
                            request.initiatorSite);
    m_orchestrator.sendWorkspaceList(session->site);
    if (request.openStudio && m_env.openStudioPage) {
        // Avoids a doubled slash: a URL that ends in "/" gets "zenk-studio" appended, any other
        // gets "/zenk-studio".
        const QString studio = url + (url.endsWith(QLatin1Char('/')) ? QStringLiteral("zenk-studio") : QStringLiteral("/zenk-studio"));
        runOnMain([open = m_env.openStudioPage, studio] { open(studio); });
    }
    const QString promptText = request.prompt ? request.prompt->value(QLatin1String("text")).toString() : QString();
    // Without prompt text the creation is finished. What follows may make a session for the new
    // site, which is needed only to deliver a prompt.
    if (promptText.isEmpty()) return;
    // The new workspace's session queues its first prompt until its worktree is ready.
    auto target = m_orchestrator.sessionForSite(DevtoolsOrchestrator::siteKey(host));
    // An address the session already has is kept; the tool's URL only fills the gap.
    if (!url.isEmpty() && !target->previewBaseUrl()) target->setPreviewBaseUrl(url);
    target->setPendingFreshConversation(true);
    // The new workspace's agent works from the same instructions as the parent's.
    const QJsonValue base = request.prompt->value(QLatin1String("systemPromptBase"));
    // Instructions sent with the prompt take precedence; without a string there, the parent's
    // cached ones are used.
    target->setCachedSystemPromptBase(base.isString() ? std::optional<QString>(base.toString()) : session->cachedSystemPromptBase());
    DevtoolsSession::PendingPrompt prompt;
    prompt.text = promptText;
    prompt.agent = request.prompt->value(QLatin1String("agent")).toString();
    prompt.model = optionalText(*request.prompt, QLatin1String("model"));
    prompt.effortLevel = optionalText(*request.prompt, QLatin1String("effortLevel"));
    // Sent last, because the preview address, the fresh conversation mark and the instructions
    // have to be in place on the session before its first run.
    target->sendPrompt(prompt);
}

// ---------------------------------------------------------------------------
// Delete

void WorkspaceFlows::deleteWorkspaceFromPage(const std::shared_ptr<DevtoolsSession>& session, const QString& host)
{
    // Checked here so that the page gets an answer for an unknown name; deleteWorkspace itself
    // would only write to the log.
    if (!record(host)) {
        session->broadcast({{"type", "error"}, {"message", QStringLiteral("Unknown workspace: ") + host}});
        return;
    }
    deleteWorkspace(host);
}

// Stops what runs in the workspace and then has the zenk tool delete it. The result is judged
// later in handleDeleteResult.
void WorkspaceFlows::deleteWorkspace(const QString& host)
{
    const auto workspace = record(host);
    if (!workspace) {
        log(QStringLiteral("[ZenkDevtools] deleteWorkspace: no registry entry for ") + host);
        return;
    }
    log(QStringLiteral("[ZenkDevtools] deleteWorkspace ") + host);
    if (auto session = m_orchestrator.existingSession(DevtoolsOrchestrator::siteKey(host))) {
        // The agent works inside the folder about to be deleted, so it is told to stop before the
        // tool starts.
        if (session->agentRunning() && session->worktreeId())
            m_orchestrator.link().send({{"type", "agent.stop"}, {"worktreeId", *session->worktreeId()}});
        if (stopSiteHelpers) stopSiteHelpers(session->site);
    }
    // Read now because a successful deletion removes the record, and handleDeleteResult could no
    // longer find the parent through it.
    const QString parentSite = workspace->parentSite;
    const QString parentUrl = QStringLiteral("http://") + parentSite + QStringLiteral(".test/");
    const QString program = m_env.zenkProgram;
    const QStringList arguments{QStringLiteral("workspace:delete"), workspace->site, QStringLiteral("--force")};
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("ZENK_WORKSPACE_SOURCE"), QStringLiteral("inspector"));
    QPointer<WorkspaceFlows> self(this);
    // No session is captured: handleDeleteResult looks both up when the tool is done, as they may
    // have come or gone by then.
    m_orchestrator.runInBackground([program, arguments, extra] { return runZenk(program, arguments, extra); },
                                   [self, host, parentSite, parentUrl](const QString& output) {
                                       if (self) self->handleDeleteResult(host, output, parentSite, parentUrl);
                                   });
}

void WorkspaceFlows::handleDeleteResult(const QString& host, const QString& output, const QString& parentSite,
                                        const QString& parentUrl)
{
    const auto hostSession = m_orchestrator.existingSession(DevtoolsOrchestrator::siteKey(host));
    const auto parentSession = m_orchestrator.existingSession(DevtoolsOrchestrator::siteKey(parentSite));
    // The registry decides, not the output. If the record is gone the deletion counts as done,
    // whatever the tool printed; if it is still there the deletion failed.
    if (!record(host)) {
        const QJsonObject deleted{{"type", "workspace.deleted"}, {"host", host}, {"parentUrl", parentUrl}};
        // The pages are told while their session still exists, since removeSession below takes the
        // session away.
        if (hostSession) hostSession->broadcast(deleted);
        // The workspace's session goes with its site, and so does what the flows kept for
        // it (a workspace made again under the name starts afresh); its pages were told.
        const QString hostKey = DevtoolsOrchestrator::siteKey(host);
        m_merges.remove(hostKey);
        m_stops.remove(hostKey);
        if (hostSession) m_orchestrator.removeSession(hostKey);
        if (parentSession) parentSession->broadcast(deleted);
        // Sent after the record has gone, so the list the parent's pages receive no longer
        // contains this workspace.
        m_orchestrator.sendWorkspaceList(parentSite);
        return;
    }
    log(QStringLiteral("[ZenkDevtools] deleteWorkspace %1 failed: %2").arg(host, output));
    // The pages get the tool's own error line if it has one and a general text otherwise; the full
    // output is in the log.
    const QString message =
        cliErrorLine(output).value_or(QStringLiteral("Zenk couldn't remove the workspace. Check the Zenk log for details."));
    const QJsonObject error{{"type", "error"}, {"message", message}};
    if (parentSession) parentSession->broadcast(error);
    if (hostSession) hostSession->broadcast(error);
    // Announced as an application event as well, since neither session need exist when the tool
    // finishes.
    runOnMain([host, message] {
        AppEvents::shared().notify(QStringLiteral("ZenkWorkspaceDeleteFailed"),
                                   {{QStringLiteral("host"), host}, {QStringLiteral("message"), message}});
    });
}

} // namespace zenk::runners
