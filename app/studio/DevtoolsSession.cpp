#include "studio/DevtoolsSession.h"

#include <QJsonDocument>

#include "core/ZenkConfig.h"
#include "platform/AppEvents.h"
#include "platform/Log.h"
#include "platform/LogSafe.h"
#include "platform/MainThread.h"
#include "platform/PageContextText.h"
#include "studio/DevtoolsFileWatcher.h"
#include "studio/DevtoolsOrchestrator.h"
#include "studio/GitMetadata.h"
#include "studio/GitRunner.h"
#include "studio/ProjectTree.h"
#include "studio/StudioJson.h"
#include "studio/StudioToolUpdates.h"
#include "studio/WorkingTreeDiscard.h"
#include "studio/runners/RunnerHub.h"
#include "studio/sitepanel/CloudShipRun.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <mutex>
#include <variant>

namespace zenk {

namespace {
// The session's cloud deploy run, when the studio's cloud handling has made one (its
// terminal, exit, attach and sidecar hooks below).
std::shared_ptr<sitepanel::CloudShipRun> cloudRunOf(DevtoolsOrchestrator* orchestrator, const DevtoolsSession& session)
{
    auto* hub = orchestrator ? orchestrator->findChild<runners::RunnerHub*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    return hub ? hub->shareAndCloud().existingCloudRun(session) : nullptr;
}
} // namespace

using namespace studiojson;

namespace {
std::mutex g_dictationLock;
DevtoolsSession::Dictation g_dictation;
DevtoolsSession::Dictation dictation()
{
    std::lock_guard lock(g_dictationLock);
    return g_dictation;
}
} // namespace

void DevtoolsSession::setDictation(Dictation seam)
{
    std::lock_guard lock(g_dictationLock);
    g_dictation = std::move(seam);
}

namespace {

QLatin1String k(const char* key) { return QLatin1String(key); }

constexpr int kMaxToolResult = 10000;

QString nonEmpty(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString() : QString();
}

// The tagged block that describes the page the user looks at.
QString pageContextBlock(const QJsonValue& value)
{
    if (!value.isObject()) return {};
    const QJsonObject context = value.toObject();
    QStringList page;
    const QString url = nonEmpty(context, "url");
    const QString pathname = nonEmpty(context, "pathname");
    const QString title = nonEmpty(context, "title");
    if (!url.isEmpty()) page.append(QStringLiteral("URL: ") + url);
    if (!pathname.isEmpty() && pathname != url) page.append(QStringLiteral("Path: ") + pathname);
    if (!title.isEmpty()) page.append(QStringLiteral("Title: ") + title);
    const QJsonObject inertia = context.value("inertia").toObject();
    if (const QString component = nonEmpty(inertia, "component"); !component.isEmpty()) {
        QString line = QStringLiteral("Inertia component: ") + component;
        if (const QString version = nonEmpty(inertia, "version"); !version.isEmpty()) line += QStringLiteral(" (v") + version + u')';
        page.append(line);
    }
    QStringList sections;
    if (!page.isEmpty()) sections.append(QStringLiteral("[Page context]\n") + page.join(u'\n'));
    if (context.contains("selectedElement")) {
        const QJsonObject element = context.value("selectedElement").toObject();
        QStringList lines;
        if (const QString v = nonEmpty(element, "identity"); !v.isEmpty()) lines.append(QStringLiteral("Element: ") + v);
        if (const QString v = nonEmpty(element, "path"); !v.isEmpty()) lines.append(QStringLiteral("Path: ") + v);
        if (const QString v = nonEmpty(element, "tagName"); !v.isEmpty()) lines.append(QStringLiteral("Tag: <") + v + u'>');
        if (const QString v = nonEmpty(element, "textPreview"); !v.isEmpty()) lines.append(QStringLiteral("Text: ") + v);
        if (!lines.isEmpty()) sections.append(QStringLiteral("[Selected element]\n") + lines.join(u'\n'));
    }
    if (sections.isEmpty()) return {};
    return QStringLiteral("<zenk-context>\n") + sections.join(QStringLiteral("\n\n")) + QStringLiteral("\n</zenk-context>");
}

QString textOfContentParts(const QJsonArray& parts)
{
    QStringList texts;
    for (const QJsonValue& part : parts) {
        if (part.isString()) texts.append(part.toString());
        else if (part.toObject().value("text").isString()) texts.append(part.toObject().value("text").toString());
    }
    return texts.join(u'\n');
}

const QString kDefaultSystemPromptBase = QStringLiteral(
    "You are working in a local PHP project served by Zenk. Keep changes focused and explain what you changed.");

} // namespace

DevtoolsSession::DevtoolsSession(QString siteKey, DevtoolsOrchestrator* orchestrator, bool sessionRuns)
    : site(std::move(siteKey)), m_orchestrator(orchestrator)
{
    applySidecarSessionRuns(sessionRuns);
}

DevtoolsSession::~DevtoolsSession() = default;

// ---------------------------------------------------------------------------
// Browsers

void DevtoolsSession::broadcast(const QJsonObject& message, const BrowserSocket& only)
{
    const QByteArray text = compact(message);
    if (only) {
        if (m_subscribers.contains(only)) only->sendText(text);
        return;
    }
    for (const BrowserSocket& socket : m_subscribers) socket->sendText(text);
}

void DevtoolsSession::reply(const BrowserSocket& socket, const QJsonObject& message)
{
    if (socket) socket->sendText(compact(message));
}

bool DevtoolsSession::isSessionRunsBrowser(const BrowserSocket& socket) const
{
    return m_sessionRuns && m_helloSessionRuns.contains(socket.get());
}

void DevtoolsSession::broadcastSessionEvent(QJsonObject message, const std::optional<QString>& sessionId, bool force)
{
    QJsonObject scoped = message;
    if (sessionId) scoped.insert("sessionId", *sessionId);
    const QByteArray runsText = compact(scoped);
    const QByteArray plainText = compact(message);
    const bool legacyGets = force || !sessionId || !m_currentSessionId || *sessionId == *m_currentSessionId;
    for (const BrowserSocket& socket : m_subscribers) {
        if (isSessionRunsBrowser(socket)) socket->sendText(runsText);
        else if (legacyGets) socket->sendText(plainText);
    }
}

void DevtoolsSession::releaseBrowser(const BrowserSocket& socket)
{
    m_helloSessionRuns.remove(socket.get());
    m_studioBrowsers.remove(socket.get());
}

void DevtoolsSession::sendInitialState(const BrowserSocket& socket)
{
    if (!m_subscribers.contains(socket)) m_subscribers.append(socket);
    resolvedSitePath();
    startFileWatch();
    if (const auto cloud = cloudRunOf(m_orchestrator, *this)) cloud->pageAttached();
}

void DevtoolsSession::sendSessionReady(const BrowserSocket& only)
{
    if (!m_worktreeId || !m_branch) {
        resolveSite();
        return;
    }
    // The branch HEAD names in the folder; a detached HEAD or no folder: the sidecar's.
    std::optional<QString> branch;
    if (m_sitePath) {
        if (const auto gitDir = GitMetadata::gitDirectory(*m_sitePath)) {
            QFile head(*gitDir + QStringLiteral("/HEAD"));
            if (head.open(QIODevice::ReadOnly) && head.readAll().trimmed().startsWith("ref: "))
                branch = GitMetadata::currentBranch(*m_sitePath);
        }
    }
    if (!branch) branch = m_branch;
    const auto speech = dictation();
    QJsonObject legacy{{"type", "session.ready"},
                       {"repoId", m_repoId.value_or(QString())},
                       {"worktreeId", *m_worktreeId},
                       {"branch", branch.value_or(*m_branch)},
                       {"isInPreview", false},
                       {"isNonGit", m_isNonGit},
                       {"hasGitDir", m_hasGitDir},
                       {"dictation", QJsonObject{{"supported", speech.supported && speech.supported()}}},
                       {"sessionRuns", false}};
    // A workspace's pages learn what they are a workspace of (its parent, database, kind).
    if (m_orchestrator && m_orchestrator->environment().workspace) {
        if (const auto workspace = m_orchestrator->environment().workspace(site)) {
            legacy.insert("workspace",
                          QJsonObject{{"host", workspace->site},
                                      {"url", workspace->url},
                                      {"branch", workspace->branch},
                                      {"parentSite", workspace->parentSite},
                                      {"parentUrl", QStringLiteral("http://%1.test/").arg(workspace->parentSite)},
                                      {"database", workspace->databasePayload()},
                                      {"kind", workspace->kind.value_or(QStringLiteral("clone"))},
                                      {"baseBranch", workspace->baseBranch ? QJsonValue(*workspace->baseBranch)
                                                                           : QJsonValue(QJsonValue::Null)}});
        }
    }
    QJsonObject runs = legacy;
    runs.insert("sessionRuns", true);
    const QByteArray legacyText = compact(legacy), runsText = compact(runs);
    for (const BrowserSocket& socket : m_subscribers) {
        if (only && socket != only) continue;
        socket->sendText(isSessionRunsBrowser(socket) ? runsText : legacyText);
    }
}

void DevtoolsSession::requestSessionList()
{
    if (m_worktreeId) sendToSidecar({{"type", "session.list"}, {"worktreeId", *m_worktreeId}});
}

void DevtoolsSession::refreshFiles()
{
    if (!m_sitePath || !m_orchestrator) return;
    std::weak_ptr<DevtoolsSession> weak = weak_from_this();
    const QString folder = *m_sitePath;
    m_orchestrator->runInBackground([folder] { return ProjectTree::listFiles(folder); },
                                    [weak](QStringList files) {
                                        if (auto self = weak.lock())
                                            self->broadcast({{"type", "files"}, {"files", QJsonArray::fromStringList(files)}});
                                    });
}

void DevtoolsSession::replayAgentState(const BrowserSocket& socket)
{
    if (!isSessionRunsBrowser(socket)) {
        const bool open = m_sessionRuns ? (m_currentSessionId && m_runningSessions.contains(*m_currentSessionId))
                                        : m_legacyRunning;
        if (open) {
            reply(socket, {{"type", "agent.started"}});
            if (const auto echo = m_promptEchoes.find(m_currentSessionId.value_or(QString())); echo != m_promptEchoes.end())
                reply(socket, {{"type", "chat.user_message"}, {"text", echo.value()}});
        }
    }
    reply(socket, {{"type", "worktree.busy"}, {"busy", m_agentRunning}});
}

void DevtoolsSession::browserDetached(const BrowserSocket& socket)
{
    m_subscribers.removeAll(socket);
    releaseBrowser(socket);
    if (m_subscribers.isEmpty()) endPageTerminals();
    if (m_subscribers.isEmpty()) stopFileWatch();
    if (m_subscribers.isEmpty() && m_activeSearch) {
        m_activeSearch->cancelled = true;
        m_activeSearch.reset();
    }
}

bool DevtoolsSession::focusSession(const std::optional<QString>& sessionId)
{
    QList<BrowserSocket> pages;
    for (const BrowserSocket& socket : m_subscribers)
        if (m_studioBrowsers.contains(socket.get())) pages.append(socket);
    if (pages.isEmpty() || !sessionId) return !pages.isEmpty();
    const bool allRuns = std::all_of(pages.begin(), pages.end(), [this](const BrowserSocket& s) { return isSessionRunsBrowser(s); });
    if (!allRuns) {
        m_currentSessionId = *sessionId;
        if (m_worktreeId)
            sendToSidecar({{"type", "messages.list"}, {"worktreeId", *m_worktreeId}, {"sessionId", *sessionId}});
    }
    for (const BrowserSocket& socket : pages)
        if (isSessionRunsBrowser(socket)) reply(socket, {{"type", "session.focus"}, {"sessionId", *sessionId}});
    return true;
}

void DevtoolsSession::applySidecarSessionRuns(bool enabled)
{
    if (m_sessionRuns == enabled) return;
    m_sessionRuns = enabled;
    m_runningSessions.clear();
    m_legacyRunning = false;
    m_commitRuns.clear();
    if (!m_subscribers.isEmpty()) sendSessionReady();
}

bool DevtoolsSession::hasPendingWork() const
{
    return !m_pendingPrompts.isEmpty() || m_pendingTerminalSpawn || !m_pendingNamedTerminalSpawns.isEmpty()
        || m_pendingChangesRefresh;
}

bool DevtoolsSession::sendToSidecar(const QJsonObject& message)
{
    return m_orchestrator && m_orchestrator->link().send(message);
}

void DevtoolsSession::setAgentRunning(bool running)
{
    if (m_agentRunning == running) return;
    m_agentRunning = running;
    broadcast({{"type", "worktree.busy"}, {"busy", running}});
    if (m_orchestrator) m_orchestrator->setProjectActivity(site, running);
}

// ---------------------------------------------------------------------------
// Resolution

std::optional<QString> DevtoolsSession::parkedFolder(const QString& site, const QStringList& parkedFolders)
{
    if (site.isEmpty() || site == QLatin1String(".") || site == QLatin1String("..") || site.contains(u'/')
        || site.contains(u'\\') || site.contains(QChar(0)))
        return std::nullopt;
    for (const QString& folder : parkedFolders) {
        const QString path = QDir::cleanPath(folder + u'/' + site);
        if (QFileInfo(path).isDir()) return path + u'/';
    }
    return std::nullopt;
}

std::optional<QString> DevtoolsSession::resolvedSitePath()
{
    if (m_sitePath || m_sitePathLookupAttempted) return m_sitePath;
    m_sitePathLookupAttempted = true;
    if (m_orchestrator) {
        const auto& env = m_orchestrator->environment();
        if (env.workspace) {
            if (const auto workspace = env.workspace(site)) {
                m_sitePath = workspace->path;
                return m_sitePath;
            }
        }
        m_sitePath = parkedFolder(site, env.parkedFolders ? env.parkedFolders() : QStringList());
    }
    return m_sitePath;
}

void DevtoolsSession::resolveSite()
{
    if (m_resolutionInFlight || (m_sitePath && m_repoId) || !m_orchestrator) return;
    const auto& env = m_orchestrator->environment();
    std::optional<QString> folder;
    if (env.workspace) {
        if (const auto workspace = env.workspace(site)) return resolveWorkspace(*workspace);
    }
    if (!folder) folder = parkedFolder(site, env.parkedFolders ? env.parkedFolders() : QStringList());
    if (!folder && m_sitePath) folder = m_sitePath;
    if (!folder) {
        broadcast({{"type", "error"},
                   {"message", QStringLiteral("No parked site found for \"%1.test\". Park the project in Zenk first.").arg(site)}});
        return;
    }
    m_sitePath = *folder;
    startFileWatch();
    m_resolutionInFlight = true;
    std::weak_ptr<DevtoolsSession> weak = weak_from_this();
    const QString registered = *folder;
    const bool sent = m_orchestrator->ensureRepo(
        registered, !GitMetadata::headHasCommit(registered),
        [weak, registered](const std::optional<QString>& repoId, bool nonGit, const std::optional<QString>& error) {
            if (auto self = weak.lock()) self->finishSiteResolution(repoId, nonGit, error, registered);
        });
    // Not connected yet: the connection's handshake resolves the session again.
    if (!sent) m_resolutionInFlight = false;
}

void DevtoolsSession::siteNowServed()
{
    if (m_sitePath || m_resolutionInFlight || !m_orchestrator) return;
    if (m_subscribers.isEmpty() && m_pendingPrompts.isEmpty()) return;
    const auto& env = m_orchestrator->environment();
    if (!env.workspace || !env.workspace(site)) return;
    logLine(QStringLiteral("[ZenkDevtools] %1 is served now — resolving the session").arg(site));
    broadcast({{"type", "system"}, {"message", site + QStringLiteral(".test is being served now — connecting.")}});
    resolveSite();
}

void DevtoolsSession::finishSiteResolution(const std::optional<QString>& repoId, bool nonGit,
                                           const std::optional<QString>& error, const QString& folder)
{
    m_resolutionInFlight = false;
    if (!repoId) {
        m_pendingPrompts.clear();
        broadcast({{"type", "error"},
                   {"message", error.value_or(QStringLiteral("Zenk Devtools could not register the repo at ") + folder + u'.')}});
        return;
    }
    m_repoId = repoId;
    applyNonGitReport(nonGit);
    requestWorktree();
    if (m_orchestrator) m_orchestrator->siteRepositoryKnown(shared_from_this());
}

void DevtoolsSession::requestWorktree()
{
    if (!m_repoId || m_worktreeId) return;
    m_expectingWorktreeForRepoId = m_repoId;
    logLine(QStringLiteral("[ZenkDevtools] worktree.create useRepoPath=true repoId=") + *m_repoId);
    sendToSidecar({{"type", "worktree.create"}, {"repoId", *m_repoId}, {"branch", ""}, {"useRepoPath", true}});
}

void DevtoolsSession::worktreeReady(const QJsonObject& worktree)
{
    m_worktreeId = optionalText(worktree, k("id"));
    m_branch = optionalText(worktree, k("branch"));
    m_expectingWorktreeForRepoId.reset();
    sendSessionReady();
    requestSessionList();
    refreshFiles();
    flushPendingPrompts();
    flushPendingTerminals();
    flushPendingChangesRefresh();
    if (const auto cloud = cloudRunOf(m_orchestrator, *this)) cloud->worktreeKnown();
}

void DevtoolsSession::worktreeCreateFailed(const QString& reason)
{
    m_expectingWorktreeForRepoId.reset();
    m_pendingPrompts.clear();
    broadcast({{"type", "error"}, {"message", QStringLiteral("Zenk Devtools couldn't create a worktree for this site: ") + reason}});
}

void DevtoolsSession::applyNonGitReport(bool nonGit)
{
    m_reportedNonGit = nonGit;
    if (!nonGit) {
        m_isNonGit = false;
        m_hasGitDir = false;
    } else if (!m_sitePath) {
        m_isNonGit = true;
        m_hasGitDir = false;
    } else if (GitMetadata::headHasCommit(*m_sitePath)) {
        m_isNonGit = false;
        m_hasGitDir = false;
    } else {
        m_isNonGit = true;
        m_hasGitDir = GitMetadata::gitDirectory(*m_sitePath).has_value();
    }
}

void DevtoolsSession::reportNonGit(bool nonGit)
{
    const bool wasNonGit = m_isNonGit, hadGitDir = m_hasGitDir;
    applyNonGitReport(nonGit);
    if (wasNonGit != m_isNonGit || hadGitDir != m_hasGitDir)
        broadcast({{"type", "session.non_git"}, {"isNonGit", m_isNonGit}, {"hasGitDir", m_hasGitDir}});
}

void DevtoolsSession::finishCloudShip(int exitCode, const std::optional<QString>& reason)
{
    if (const auto cloud = cloudRunOf(m_orchestrator, *this)) cloud->finish(exitCode, reason);
}

std::optional<QJsonArray> DevtoolsSession::historyItems(const QJsonValue& messages)
{
    if (!messages.isArray()) return std::nullopt;
    QJsonArray items;
    for (const QJsonValue& value : messages.toArray()) {
        const QJsonObject m = value.isObject() ? value.toObject() : QJsonObject();
        const QString role = text(m, k("role"));
        const QString content = text(m, k("content"));
        if (role == QLatin1String("user")) {
            const QJsonValue label = m.value("label");
            if (flag(m, k("systemPrompt")) && label.isString() && !label.toString().isEmpty()) {
                items.append(QJsonObject{{"kind", "system"}, {"text", label}});
                continue;
            }
            QJsonObject item{{"kind", "user"}, {"text", stripPageContextBlocks(content)}};
            QJsonArray images;
            for (const QJsonValue& image : m.value("images").toArray())
                if (image.isObject()) images.append(image);
            if (!images.isEmpty()) item.insert("images", images);
            items.append(item);
        } else if (role == QLatin1String("assistant") || role == QLatin1String("thinking")) {
            if (content.isEmpty()) continue;
            items.append(QJsonObject{{"kind", role == QLatin1String("assistant") ? "agent" : "thinking"}, {"text", content}});
        } else if (role == QLatin1String("tool_use")) {
            const QJsonObject call = QJsonDocument::fromJson(content.toUtf8()).object();
            QString name = QStringLiteral("tool");
            if (call.value("tool").isString()) name = call.value("tool").toString();
            else if (m.value("tool").isString()) name = m.value("tool").toString();
            items.append(QJsonObject{{"kind", "tool"}, {"name", name},
                                     {"args", call.value("input").isObject() ? call.value("input").toObject() : QJsonObject()}});
        }
    }
    return items;
}

QStringList DevtoolsSession::liveRunnerTerminals() const
{
    QStringList list(m_liveRunners.begin(), m_liveRunners.end());
    list.sort();
    return list;
}

void DevtoolsSession::endPageTerminals()
{
    m_pendingTerminalSpawn = false;
    m_pendingTerminalSize.reset();
    m_pendingNamedTerminalSpawns.clear();
    m_pendingNamedTerminalAgents.clear();
    const QSet<QString> terminals = std::exchange(m_pageTerminals, {});
    if (!m_worktreeId) return;
    for (const QString& id : terminals) {
        QJsonObject kill{{"type", "terminal.kill"}, {"worktreeId", *m_worktreeId}};
        if (!id.isEmpty()) kill.insert("terminalId", id);
        sendToSidecar(kill);
    }
}

bool DevtoolsSession::isRunnerTerminal(const QString& terminalId)
{
    // A deploy's terminal ends by itself: it is no runner the session keeps.
    static const QSet<QString> runners = {QStringLiteral("vite"), QStringLiteral("ostrel-dev"), QStringLiteral("dunfy-logs"),
                                          QStringLiteral("queue-listen")};
    return runners.contains(terminalId);
}

bool DevtoolsSession::isDevServerTerminal(const QString& terminalId)
{
    return terminalId == QLatin1String("vite") || terminalId == QLatin1String("ostrel-dev");
}

void DevtoolsSession::sidecarWentAway()
{
    if (const auto cloud = cloudRunOf(m_orchestrator, *this)) cloud->sidecarWentAway();
    // The sidecar's terminals went with it.
    m_liveRunners.clear();
    m_worktreeId.reset();
    m_branch.reset();
    m_repoId.reset();
    m_expectingWorktreeForRepoId.reset();
    m_resolutionInFlight = false;
    m_pendingTerminalSpawn = false;
    m_pendingTerminalSize.reset();
    m_pendingNamedTerminalSpawns.clear();
    m_pendingNamedTerminalAgents.clear();
    m_pendingChangesRefresh = false;
    QStringList kept = m_sessionRuns ? QStringList(m_runningSessions.begin(), m_runningSessions.end()) : QStringList();
    kept.sort();
    m_runningSessions.clear();
    m_legacyRunning = false;
    if (m_sessionRuns) m_commitRuns.clear();
    if (!m_agentRunning) return;
    setAgentRunning(false);
    const QByteArray plain = compact({{"type", "agent.completed"}});
    for (const BrowserSocket& socket : m_subscribers) {
        if (isSessionRunsBrowser(socket) && !kept.isEmpty()) {
            for (const QString& id : kept) socket->sendText(compact({{"type", "agent.completed"}, {"sessionId", id}}));
        } else {
            socket->sendText(plain);
        }
    }
}

// ---------------------------------------------------------------------------
// Dispatch of page messages

void DevtoolsSession::reportUnsupported(const QString& type, const BrowserSocket& socket)
{
    logLine(QStringLiteral("[Devtools] unsupported widget message '") + logSafe(type)
            + QStringLiteral("' — no handler in this build"));
    const QJsonObject answer{{"type", "host.unsupported"}, {"request", type}};
    if (socket) reply(socket, answer);
    else broadcast(answer);
}

void DevtoolsSession::handleBrowserMessage(const QJsonObject& message, const BrowserSocket& socket)
{
    const QString type = text(message, k("type"));
    static const QSet<QString> terminals = {"term.spawn", "term.write", "term.resize", "term.detach", "term.kill"};

    if (type == QLatin1String("devtools.update.apply")) {
        if (const auto& apply = StudioToolUpdates::hooks().applyPendingUpdates) return apply();
        return reportUnsupported(type, socket);
    }
    if (type == QLatin1String("session.hello")) {
        if (!socket) return;
        if (const auto& bundle = StudioToolUpdates::hooks().bundleMessageFor; bundle && message.value(k("bundleVersion")).isString()) {
            if (const auto answer = bundle(message.value(k("bundleVersion")).toString())) reply(socket, *answer);
        }
        if (strictFlag(message, k("sessionRuns"))) m_helloSessionRuns.insert(socket.get());
        if (strictFlag(message, k("studio"))) {
            m_studioBrowsers.insert(socket.get());
            // The first studio page of a new workspace starts the agent its creator asked for.
            if (m_orchestrator) {
                if (const auto enter = runners::RunnerHub::of(*m_orchestrator).workspaceFlows().takeEnterAgent(site))
                    reply(socket, workspaceEnterAgentMessage(enter->tool, enter->prompt));
            }
        }
        return;
    }
    if (type.startsWith(QLatin1String("dictation."))) {
        if (const auto seam = dictation(); seam.handle) return seam.handle(message, m_sitePath.value_or(QString()), weak_from_this());
    }
    if (type == QLatin1String("prompt")) return handlePrompt(message);
    if (type == QLatin1String("stop")) {
        const auto sessionId = nonEmptyText(message, k("sessionId")) ? nonEmptyText(message, k("sessionId")) : m_currentSessionId;
        if (!m_worktreeId) return;
        QJsonObject stop{{"type", "agent.stop"}, {"worktreeId", *m_worktreeId}};
        if (sessionId) stop.insert("sessionId", *sessionId);
        sendToSidecar(stop);
        return;
    }
    if (type == QLatin1String("clear")) {
        if (!m_worktreeId) return;
        const auto sessionId = nonEmptyText(message, k("sessionId")) ? nonEmptyText(message, k("sessionId")) : m_currentSessionId;
        QJsonObject clear{{"type", "agent.clear"}, {"worktreeId", *m_worktreeId}};
        if (sessionId) clear.insert("sessionId", *sessionId);
        sendToSidecar(clear);
        return;
    }
    if (type == QLatin1String("session.new")) {
        m_pendingFreshConversation = true;
        if (m_orchestrator && m_orchestrator->environment().track)
            m_orchestrator->environment().track(QStringLiteral("devtools_session_new"), {});
        if (m_worktreeId && sendToSidecar({{"type", "session.create"}, {"worktreeId", *m_worktreeId}}))
            m_pendingFreshConversation = false;
        return;
    }
    if (type == QLatin1String("session.switch")) {
        const QString id = text(message, k("sessionId"));
        if (id.isEmpty()) return;
        m_currentSessionId = id;
        if (m_worktreeId) sendToSidecar({{"type", "messages.list"}, {"worktreeId", *m_worktreeId}, {"sessionId", id}});
        broadcast({{"type", "session.focus"}, {"sessionId", id}}, socket);
        return;
    }
    if (type == QLatin1String("session.delete")) {
        const QString id = text(message, k("sessionId"));
        if (!id.isEmpty() && m_worktreeId)
            sendToSidecar({{"type", "session.delete"}, {"worktreeId", *m_worktreeId}, {"sessionId", id}});
        return;
    }
    if (type == QLatin1String("session.list")) return requestSessionList();
    if (terminals.contains(type)) return handleTerminal(type, message);
    if (type == QLatin1String("accept") || type == QLatin1String("decline")) {
        broadcast({{"type", "system"}, {"message", "Accept/Decline not implemented yet (Phase 2)."}});
        return;
    }
    if (type == QLatin1String("changes.refresh")) {
        if (!m_worktreeId) {
            m_pendingChangesRefresh = true;
            resolveSite();
            return;
        }
        requestChanges();
        return;
    }
    if (type == QLatin1String("files.refresh")) return refreshFiles();
    if (type == QLatin1String("preview.response")) {
        QJsonObject answer{{"type", "preview.response"},
                           {"requestId", text(message, k("requestId"))},
                           {"success", flag(message, k("success"))}};
        if (const auto data = optionalText(message, k("data"))) answer.insert("data", *data);
        if (const auto error = optionalText(message, k("error"))) answer.insert("error", *error);
        sendToSidecar(answer);
        return;
    }
    if (type == QLatin1String("ask_user.answer")) return handleInteractionAnswer(message, false);
    if (type == QLatin1String("plan.respond")) return handleInteractionAnswer(message, true);
    if (type == QLatin1String("host.tool.response")) {
        QJsonObject answer{{"type", "host.tool.response"},
                           {"callId", text(message, k("callId"))},
                           {"success", flag(message, k("success"))}};
        if (const auto content = array(message, k("content"))) answer.insert("content", *content);
        if (const auto error = optionalText(message, k("error"))) answer.insert("error", *error);
        sendToSidecar(answer);
        return;
    }
    if (type == QLatin1String("repo.git_init")) {
        if (m_repoId) sendToSidecar({{"type", "repo.git_init"}, {"repoId", *m_repoId}});
        return;
    }
    if (type == QLatin1String("repo.commit")) return handleCommit(message);
    if (type == QLatin1String("repo.discard")) return handleDiscard(message);
    if (type == QLatin1String("models.refresh")) {
        if (m_orchestrator) m_orchestrator->refreshModels(true);
        return;
    }
    if (type == QLatin1String("opencode.providers.list")) {
        if (m_orchestrator) m_orchestrator->requestOpenCodeProviders(shared_from_this());
        return;
    }
    if (type.startsWith(QLatin1String("opencode."))) {
        sendToSidecar(message);
        return;
    }
    if (type == QLatin1String("file.read") || type == QLatin1String("file.save")) {
        const QString path = text(message, k("path"));
        if (path.isEmpty()) return;
        if (!m_worktreeId) {
            broadcast({{"type", "file.save_error"}, {"path", path}, {"error", "Worktree not ready yet — try again in a moment."}});
            return;
        }
        if (type == QLatin1String("file.read")) {
            sendToSidecar({{"type", "file.get"}, {"worktreeId", *m_worktreeId}, {"path", path}});
        } else {
            sendToSidecar({{"type", "file.save"},
                           {"worktreeId", *m_worktreeId},
                           {"path", path},
                           {"content", text(message, k("content"))}});
        }
        return;
    }
    if (type == QLatin1String("file.search")) return handleSearch(message);
    if (type == QLatin1String("workspace.list")) {
        if (m_orchestrator) m_orchestrator->sendSessionWorkspaceList(shared_from_this());
        return;
    }
    if (type == QLatin1String("settings.model.set")) {
        // Written only when it differs, an empty model included.
        const QString model = text(message, k("model"));
        if (ZenkConfig::load().aiAssistant.defaultModel != model)
            ZenkConfig::update([model](ZenkConfig& config) { config.aiAssistant.defaultModel = model; });
        return;
    }
    // The application's own windows, opened on the main thread as the menus open them.
    if (type == QLatin1String("settings.open")) {
        const QString pane = text(message, k("pane"));
        if (pane == QLatin1String("ai") || pane == QLatin1String("lantaro"))
            runOnMain([pane] { AppEvents::shared().notify(QStringLiteral("ShowSettingsPanel"), {{QStringLiteral("panel"), pane}}); });
        return;
    }
    if (type == QLatin1String("clipboard.copy")) {
        // The clipboard belongs to the application's windows: the shell puts the text there.
        const QJsonValue text = message.value(QLatin1String("text"));
        if (text.isString() && !text.toString().isEmpty())
            runOnMain([copied = text.toString()] { AppEvents::shared().notify(QStringLiteral("copyToClipboard"), {{QStringLiteral("text"), copied}}); });
        return;
    }
    if (type == QLatin1String("dumps.open") || type == QLatin1String("mail.open")) {
        const QString event = type == QLatin1String("dumps.open") ? QStringLiteral("openDumps") : QStringLiteral("openMails");
        runOnMain([event] { AppEvents::shared().notify(event); });
        return;
    }
    // A message nothing took (the runner hub sees the pages' messages first; dictation
    // only when the application gave the sessions its dictation): the page is told so
    // instead of a silence.
    reportUnsupported(type, socket);
}

void DevtoolsSession::handlePrompt(const QJsonObject& message)
{
    if (const auto base = nonEmptyText(message, k("systemPromptBase"))) m_cachedSystemPromptBase = base;
    const QJsonObject context = message.value("context").toObject();
    if (const auto url = optionalText(context, k("url"))) {
        const QUrl parsed(*url);
        if (parsed.isValid() && !parsed.scheme().isEmpty() && !parsed.host().isEmpty()) {
            QString base = parsed.scheme() + QStringLiteral("://") + parsed.host();
            if (parsed.port() != -1) base += u':' + QString::number(parsed.port());
            m_previewBaseUrl = base + u'/';
        }
    }
    QJsonValue merged = message.value("context");
    if (m_orchestrator) {
        if (const auto stored = m_orchestrator->latestContext(site); stored && !stored->isUndefined() && stored->isObject()) {
            QJsonObject object = merged.isObject() ? merged.toObject() : QJsonObject();
            if (stored->toObject().value("torvane").isObject()) object.insert("torvane", stored->toObject().value("torvane"));
            merged = object;
        }
    }
    PendingPrompt prompt;
    const QString block = pageContextBlock(merged);
    prompt.text = block.isEmpty() ? text(message, k("text")) : block + QStringLiteral("\n\n") + text(message, k("text"));
    prompt.agent = text(message, k("agent"));
    prompt.model = optionalText(message, k("model"));
    prompt.effortLevel = optionalText(message, k("effortLevel"));
    prompt.planMode = strictFlag(message, k("planMode"));
    for (const QJsonValue& image : array(message, k("images")).value_or(QJsonArray()))
        if (image.isObject()) prompt.images.append(image);
    prompt.sessionId = nonEmptyText(message, k("sessionId"));
    sendPrompt(prompt);
}

void DevtoolsSession::sendPrompt(const PendingPrompt& prompt)
{
    if (!m_worktreeId) {
        m_pendingPrompts.append(prompt);
        resolveSite();
        return;
    }
    if (m_pendingFreshConversation) {
        m_pendingPrompts.append(prompt);
        if (!sendToSidecar({{"type", "session.create"}, {"worktreeId", *m_worktreeId}})) {
            // The prompt stays queued: the page hears that it did not go out.
            broadcast({{"type", "error"}, {"message", "The agent service is offline — your prompt is kept and will be sent when it is back."}});
            return;
        }
        m_pendingFreshConversation = false;
        return;
    }
    const std::optional<QString> sessionId = prompt.sessionId ? prompt.sessionId : m_currentSessionId;
    QJsonObject message{{"type", "agent.prompt"},
                        {"worktreeId", *m_worktreeId},
                        {"prompt", prompt.text},
                        {"previewUrl", m_previewBaseUrl.value_or(defaultPreviewUrl())},
                        {"systemPromptBase", m_cachedSystemPromptBase.value_or(kDefaultSystemPromptBase)}};
    if (!prompt.agent.isEmpty()) message.insert("agent", prompt.agent);
    if (sessionId) message.insert("sessionId", *sessionId);
    if (prompt.model) message.insert("model", *prompt.model);
    if (prompt.planMode) message.insert("planMode", true);
    if (!prompt.images.isEmpty()) message.insert("images", prompt.images);
    if (prompt.effortLevel && !prompt.effortLevel->isEmpty()) {
        if (prompt.agent == QLatin1String("claude")) message.insert("claudeEffortLevel", *prompt.effortLevel);
        else if (prompt.agent == QLatin1String("codex")) message.insert("codexReasoningEffort", *prompt.effortLevel);
        else if (prompt.agent == QLatin1String("opencode")) message.insert("opencodeVariant", *prompt.effortLevel);
    }
    if (!sendToSidecar(message)) {
        // Kept for the next connection instead of lost; the page is told.
        m_pendingPrompts.append(prompt);
        broadcast({{"type", "error"}, {"message", "The agent service is offline — your prompt is kept and will be sent when it is back."}});
        return;
    }
    const QString display = stripPageContextBlocks(prompt.text);
    m_promptEchoes.insert(sessionId.value_or(QString()), display);
    // Without a chat the sidecar makes one for the prompt and announces it afterwards.
    if (!sessionId) m_promptWithoutChat = display;
    broadcastSessionEvent({{"type", "chat.user_message"}, {"text", display}}, sessionId);
}

void DevtoolsSession::flushPendingPrompts()
{
    const QList<PendingPrompt> queued = std::exchange(m_pendingPrompts, {});
    for (qsizetype i = 0; i < queued.size(); ++i) {
        sendPrompt(queued[i]);
        // A prompt that had to wait again keeps the ones behind it waiting too, in order.
        if (!m_pendingPrompts.isEmpty()) {
            for (qsizetype j = i + 1; j < queued.size(); ++j) m_pendingPrompts.append(queued[j]);
            return;
        }
    }
}

void DevtoolsSession::handleInteractionAnswer(const QJsonObject& message, bool plan)
{
    QJsonObject answer;
    if (plan) {
        answer = {{"type", "plan.respond"}, {"approvalId", text(message, k("approvalId"))}, {"approved", flag(message, k("approved"))}};
        if (const auto feedback = nonEmptyText(message, k("feedback"))) answer.insert("feedback", *feedback);
    } else {
        answer = {{"type", "ask_user.answer"}, {"questionId", text(message, k("questionId"))}, {"answer", text(message, k("answer"))}};
    }
    if (sendToSidecar(answer)) return;
    broadcast({{"type", "error"},
               {"message", plan ? QStringLiteral("Your plan response could not reach the agent — the AI service is offline.")
                                : QStringLiteral("Your answer could not reach the agent — the AI service is offline.")}});
}

void DevtoolsSession::handleTerminal(const QString& type, const QJsonObject& message)
{
    const auto terminalId = optionalText(message, k("terminalId"));
    // The session's runners stay for the runner hub, whoever started them.
    const bool pageTerminal = !terminalId || !isRunnerTerminal(*terminalId);
    if (type == QLatin1String("term.spawn") && pageTerminal) m_pageTerminals.insert(terminalId.value_or(QString()));
    if (type == QLatin1String("term.kill")) m_pageTerminals.remove(terminalId.value_or(QString()));
    if (type == QLatin1String("term.spawn")) {
        const auto agent = nonEmptyText(message, k("agent"));
        // A size counts only with both numbers; one optional holds them together.
        std::optional<TerminalSize> size;
        if (const auto cols = optionalInteger(message, k("cols")))
            if (const auto rows = optionalInteger(message, k("rows"))) size = TerminalSize{*cols, *rows};
        if (!m_worktreeId) {
            if (terminalId) {
                m_pendingNamedTerminalSpawns.insert(*terminalId, size);
                if (agent) m_pendingNamedTerminalAgents.insert(*terminalId, *agent);
            } else {
                m_pendingTerminalSpawn = true;
                if (size) m_pendingTerminalSize = size;
            }
            resolveSite();
            return;
        }
        QJsonObject spawn{{"type", "terminal.spawn"}, {"worktreeId", *m_worktreeId}, {"forceReplay", true}};
        if (terminalId) spawn.insert("terminalId", *terminalId);
        if (agent) {
            spawn.insert("agent", *agent);
            spawn.insert("previewUrl", m_previewBaseUrl.value_or(defaultPreviewUrl()));
        }
        if (size) {
            spawn.insert("cols", size->cols);
            spawn.insert("rows", size->rows);
        }
        sendToSidecar(spawn);
        return;
    }
    if (type == QLatin1String("term.resize") && !m_worktreeId) {
        const TerminalSize size{integer(message, k("cols")), integer(message, k("rows"))};
        if (terminalId) {
            if (m_pendingNamedTerminalSpawns.contains(*terminalId)) m_pendingNamedTerminalSpawns[*terminalId] = size;
        } else if (m_pendingTerminalSpawn) {
            m_pendingTerminalSize = size;
        }
        return;
    }
    if (type == QLatin1String("term.detach") && !m_worktreeId) {
        if (terminalId) {
            m_pendingNamedTerminalSpawns.remove(*terminalId);
            m_pendingNamedTerminalAgents.remove(*terminalId);
        } else {
            m_pendingTerminalSpawn = false;
            m_pendingTerminalSize.reset();
        }
        return;
    }
    if (!m_worktreeId) return;   // keystrokes and kills without a worktree go nowhere
    QJsonObject out{{"worktreeId", *m_worktreeId}};
    if (type == QLatin1String("term.write")) {
        out.insert("type", "terminal.write");
        out.insert("data", text(message, k("data")));
    } else if (type == QLatin1String("term.resize")) {
        out.insert("type", "terminal.resize");
        out.insert("cols", integer(message, k("cols")));
        out.insert("rows", integer(message, k("rows")));
    } else if (type == QLatin1String("term.detach")) {
        out.insert("type", "terminal.detach");
    } else {
        out.insert("type", "terminal.kill");
    }
    if (terminalId) out.insert("terminalId", *terminalId);
    sendToSidecar(out);
}

void DevtoolsSession::flushPendingTerminals()
{
    if (!m_worktreeId) return;
    if (m_pendingTerminalSpawn) {
        m_pendingTerminalSpawn = false;
        sendToSidecar({{"type", "terminal.spawn"}, {"worktreeId", *m_worktreeId}, {"forceReplay", true}});
    }
    if (m_pendingTerminalSize) {
        const TerminalSize size = *std::exchange(m_pendingTerminalSize, std::nullopt);
        sendToSidecar({{"type", "terminal.resize"}, {"worktreeId", *m_worktreeId}, {"cols", size.cols}, {"rows", size.rows}});
    }
    const auto named = std::exchange(m_pendingNamedTerminalSpawns, {});
    const auto agents = std::exchange(m_pendingNamedTerminalAgents, {});
    for (auto it = named.begin(); it != named.end(); ++it) {
        QJsonObject spawn{{"type", "terminal.spawn"}, {"worktreeId", *m_worktreeId}, {"terminalId", it.key()}, {"forceReplay", true}};
        if (agents.contains(it.key())) {
            spawn.insert("agent", agents.value(it.key()));
            spawn.insert("previewUrl", m_previewBaseUrl.value_or(defaultPreviewUrl()));
        }
        if (it.value()) {
            spawn.insert("cols", it.value()->cols);
            spawn.insert("rows", it.value()->rows);
        }
        sendToSidecar(spawn);
        if (it.value())
            sendToSidecar({{"type", "terminal.resize"},
                           {"worktreeId", *m_worktreeId},
                           {"terminalId", it.key()},
                           {"cols", it.value()->cols},
                           {"rows", it.value()->rows}});
    }
}

void DevtoolsSession::flushPendingChangesRefresh()
{
    if (!m_pendingChangesRefresh || !m_worktreeId) return;
    m_pendingChangesRefresh = false;
    requestChanges();
}

void DevtoolsSession::requestChanges()
{
    if (m_worktreeId) sendToSidecar({{"type", "diff.get"}, {"worktreeId", *m_worktreeId}});
}

void DevtoolsSession::scheduleWorkspaceRefresh(int delayMs)
{
    if (!m_orchestrator) return;
    const quint64 generation = ++m_refreshGeneration;
    std::weak_ptr<DevtoolsSession> weak = weak_from_this();
    QTimer::singleShot(std::max(0, delayMs), m_orchestrator, [weak, generation] {
        auto self = weak.lock();
        if (!self || self->m_refreshGeneration != generation) return;
        self->refreshFiles();
        self->requestChanges();
    });
}

const QSet<QString>& DevtoolsSession::watchIgnoredComponents()
{
    static const QSet<QString> names = {"node_modules", "vendor",        ".git",     "dist",     "build",
                                        ".next",        ".nuxt",         ".turbo",   ".cache",   ".parcel-cache",
                                        "coverage",     "bower_components", "__pycache__", "storage"};
    return names;
}

void DevtoolsSession::startFileWatch()
{
    if (m_subscribers.isEmpty() || !m_sitePath || !m_orchestrator) return;
    QString root = resolvedRealPath(*m_sitePath);
    if (root.size() > 1 && root.endsWith(u'/')) root.chop(1);
    if (m_fileWatcher) {
        if (m_fileWatcher->root() == root) return;
        m_fileWatcher->stop();
    }
    std::weak_ptr<DevtoolsSession> weak = weak_from_this();
    m_fileWatcher = std::make_unique<DevtoolsFileWatcher>(root, watchIgnoredComponents(), [weak] {
        if (auto self = weak.lock()) self->scheduleWorkspaceRefresh(250);
    });
    m_fileWatcher->start();
}

void DevtoolsSession::stopFileWatch()
{
    if (m_fileWatcher) m_fileWatcher->stop();
    m_fileWatcher.reset();
}

void DevtoolsSession::handleCommit(const QJsonObject& message)
{
    const QString action = text(message, k("action")) == QLatin1String("commit-push") ? QStringLiteral("commit-push")
                                                                                       : QStringLiteral("commit");
    std::optional<QString> sessionId = nonEmptyText(message, k("sessionId"));
    if (!sessionId && m_sessionRuns) sessionId = m_currentSessionId;
    const QString runKey = m_sessionRuns ? sessionId.value_or(QString()) : QString();
    if (m_commitRuns.contains(runKey)) return;
    auto error = [&](const QString& text) { broadcastSessionEvent({{"type", "repo.commit.error"}, {"message", text}}, sessionId, true); };
    if (m_isNonGit) return error(QStringLiteral("This project is not a git repository."));
    const QString prompt = text(message, k("prompt"));
    if (!projectFolder() || !m_worktreeId || prompt.isEmpty())
        return error(QStringLiteral("The project is still being resolved — try again in a moment."));
    m_commitRuns.insert(runKey);
    broadcastSessionEvent({{"type", "repo.commit.started"}}, sessionId, true);
    QJsonObject agentPrompt{{"type", "agent.prompt"},
                            {"worktreeId", *m_worktreeId},
                            {"prompt", prompt},
                            {"systemPromptLabel", action == QLatin1String("commit-push") ? "Committing and pushing changes" : "Committing changes"},
                            {"previewUrl", m_previewBaseUrl.value_or(defaultPreviewUrl())}};
    if (const auto model = optionalText(message, k("model"))) agentPrompt.insert("model", *model);
    if (sessionId) agentPrompt.insert("sessionId", *sessionId);
    if (!sendToSidecar(agentPrompt)) {
        m_commitRuns.remove(runKey);
        error(QStringLiteral("The agent service is offline — try again in a moment."));
    }
}

void DevtoolsSession::handleDiscard(const QJsonObject& message)
{
    auto error = [this](const QString& text) { broadcast({{"type", "repo.discard.error"}, {"message", text}}); };
    if (m_isNonGit) return error(QStringLiteral("This project is not a git repository."));
    const auto folder = projectFolder();
    if (!folder) return error(QStringLiteral("The project is still being resolved — try again in a moment."));
    if (!m_commitRuns.isEmpty()) return error(QStringLiteral("A commit is in progress — wait for it to finish."));
    // "paths" must be a list of strings; anything else is refused rather than read as
    // "everything". Everything is discarded only when "paths" is absent.
    std::optional<QStringList> paths;
    if (message.contains("paths")) {
        const QJsonValue value = message.value("paths");
        if (!value.isArray()) return error(QStringLiteral("\"paths\" must be a list of file paths."));
        QStringList list;
        for (const QJsonValue& element : value.toArray()) {
            if (!element.isString()) return error(QStringLiteral("\"paths\" must be a list of file paths."));
            list.append(element.toString());
        }
        paths = list;
    }
    if (!m_orchestrator) return;
    std::weak_ptr<DevtoolsSession> weak = weak_from_this();
    const QString root = *folder;
    m_orchestrator->runInBackground(
        [paths, root]() -> std::optional<QString> {
            return paths ? WorkingTreeDiscard::discardPaths(*paths, root) : WorkingTreeDiscard::discardAll(root);
        },
        [weak](std::optional<QString> result) {
            auto self = weak.lock();
            if (!self) return;
            if (result) self->broadcast({{"type", "repo.discard.error"}, {"message", *result}});
            else self->broadcast({{"type", "repo.discard.completed"}});
            self->scheduleWorkspaceRefresh();
        });
}

void DevtoolsSession::handleSearch(const QJsonObject& message)
{
    const QString requestId = text(message, k("requestId"));
    if (m_activeSearch) m_activeSearch->cancelled = true;
    m_activeSearch.reset();
    ProjectSearchQuery query;
    query.query = text(message, k("query"));
    if (query.query.isEmpty()) {
        broadcast({{"type", "file.search.results"}, {"requestId", requestId}, {"matches", QJsonArray()}, {"truncated", false}});
        return;
    }
    const auto folder = resolvedSitePath();
    if (!folder) {
        broadcast({{"type", "file.search.error"},
                   {"requestId", requestId},
                   {"error", "Zenk is still resolving this site — try again in a moment."}});
        return;
    }
    query.isRegex = flag(message, k("isRegex"));
    query.caseSensitive = flag(message, k("caseSensitive"));
    query.wholeWord = flag(message, k("wholeWord"));
    query.include = text(message, k("include"));
    // A Boolean counts as 1 or 0, which the range raises to 1 either way.
    const QJsonValue limit = message.value("maxResults");
    query.maxResults = limit.isDouble() ? int(std::clamp<qint64>(integer(message, k("maxResults")), 1, 5000))
                       : limit.isBool() ? 1
                                        : 2000;
    auto token = std::make_shared<ProjectSearchToken>();
    m_activeSearch = token;
    if (!m_orchestrator) return;
    std::weak_ptr<DevtoolsSession> weak = weak_from_this();
    const QString root = *folder;
    // Whether the search is still wanted is decided once, when it returns: a result
    // handed over to the studio's thread is delivered even if a newer search (which only
    // cancels what still runs) came in the meantime.
    using Outcome = std::optional<std::variant<ProjectSearchResult, QString>>;
    m_orchestrator->runInBackground([root, query, token]() -> Outcome {
                                        auto outcome = ProjectSearch::run(root, query, token);
                                        if (token->cancelled) return std::nullopt;
                                        return outcome;
                                    },
                                    [weak, token, requestId](Outcome handedOver) {
                                        auto self = weak.lock();
                                        if (!self || !handedOver) return;
                                        const auto& outcome = *handedOver;
                                        if (self->m_activeSearch == token) self->m_activeSearch.reset();
                                        if (const auto* failure = std::get_if<QString>(&outcome)) {
                                            self->broadcast({{"type", "file.search.error"}, {"requestId", requestId}, {"error", *failure}});
                                            return;
                                        }
                                        const auto& result = std::get<ProjectSearchResult>(outcome);
                                        QJsonArray matches;
                                        for (const auto& m : result.matches)
                                            matches.append(QJsonObject{{"path", m.path},
                                                                       {"line", m.line},
                                                                       {"column", m.column},
                                                                       {"length", m.length},
                                                                       {"preview", m.preview}});
                                        self->broadcast({{"type", "file.search.results"},
                                                         {"requestId", requestId},
                                                         {"matches", matches},
                                                         {"truncated", result.truncated}});
                                    });
}

// ---------------------------------------------------------------------------
// Sidecar events

void DevtoolsSession::handleSidecarEvent(const QJsonObject& event)
{
    const QString type = text(event, k("type"));
    const std::optional<QString> sessionId = nonEmptyText(event, k("sessionId"));

    if (type == QLatin1String("agent.started") || type == QLatin1String("agent.completed") || type == QLatin1String("agent.error")
        || type == QLatin1String("agent.cleared")) {
        const bool starting = type == QLatin1String("agent.started");
        const bool wasOpen = m_sessionRuns ? (sessionId && m_runningSessions.contains(*sessionId)) : m_legacyRunning;
        if (m_sessionRuns && sessionId) {
            if (starting) m_runningSessions.insert(*sessionId);
            else m_runningSessions.remove(*sessionId);
        } else if (!m_sessionRuns) {
            m_legacyRunning = starting;
        }
        if (!starting) {
            const QString runKey = m_sessionRuns ? sessionId.value_or(QString()) : QString();
            if (m_commitRuns.remove(runKey)) {
                if (type == QLatin1String("agent.error"))
                    broadcastSessionEvent({{"type", "repo.commit.error"}, {"message", text(event, k("error"))}}, sessionId, true);
                else
                    broadcastSessionEvent({{"type", "repo.commit.completed"}}, sessionId, true);
            }
        }
        Q_UNUSED(wasOpen);
        setAgentRunning(!m_runningSessions.isEmpty() || m_legacyRunning);
    }
    if (type.startsWith(QLatin1String("agent.")) && type != QLatin1String("agent.plan_approval") && !m_currentSessionId && sessionId)
        m_currentSessionId = sessionId;

    if (type == QLatin1String("agent.started") || type == QLatin1String("agent.cleared")) {
        broadcastSessionEvent({{"type", type}}, sessionId);
    } else if (type == QLatin1String("agent.completed")) {
        broadcastSessionEvent({{"type", "agent.completed"}}, sessionId);
        scheduleWorkspaceRefresh();
    } else if (type == QLatin1String("agent.error")) {
        QJsonObject error{{"type", "error"}, {"message", text(event, k("error"))}};
        if (const auto code = nonEmptyText(event, k("code"))) error.insert("code", *code);
        if (const auto provider = nonEmptyText(event, k("providerId"))) error.insert("providerId", *provider);
        broadcastSessionEvent(error, sessionId);
    } else if (type == QLatin1String("agent.queued")) {
        QJsonObject queued{{"type", "agent.queued"}};
        broadcastSessionEvent(queued, optionalText(event, k("sessionId")));
    } else if (type == QLatin1String("agent.message")) {
        if (text(event, k("role")) != QLatin1String("user"))
            broadcastSessionEvent({{"type", "agent.message"}, {"text", text(event, k("content"))}, {"final", true}}, sessionId);
    } else if (type == QLatin1String("agent.tool_use")) {
        const QJsonValue input = event.value("input");
        broadcastSessionEvent({{"type", "agent.tool_use"},
                               {"id", text(event, k("id"))},
                               {"name", text(event, k("tool"))},
                               {"args", input.isObject() ? input.toObject() : QJsonObject()}},
                              sessionId);
    } else if (type == QLatin1String("agent.tool_result")) {
        std::optional<QString> candidate;
        for (const char* key : {"result", "output", "content"})
            if (event.value(QLatin1String(key)).isString()) {
                candidate = event.value(QLatin1String(key)).toString();
                break;
            }
        if (!candidate) {
            const QJsonValue result = event.value("result");
            QString joined;
            if (result.isObject() && result.toObject().value("content").isArray())
                joined = textOfContentParts(result.toObject().value("content").toArray());
            if (joined.isEmpty() && event.value("content").isArray()) joined = textOfContentParts(event.value("content").toArray());
            if (!joined.isEmpty()) candidate = joined;
        }
        QJsonObject out{{"type", "agent.tool_result"}, {"id", text(event, k("id"))}};
        if (candidate && !candidate->trimmed().isEmpty()) {
            QString result = *candidate;
            if (result.size() > kMaxToolResult) result = result.left(kMaxToolResult) + QStringLiteral("\n… (truncated)");
            out.insert("result", result);
        }
        broadcastSessionEvent(out, sessionId);
        scheduleWorkspaceRefresh();
    } else if (type == QLatin1String("agent.thinking")) {
        if (const QString content = text(event, k("content")); !content.isEmpty())
            broadcastSessionEvent({{"type", "agent.thinking"}, {"text", content}}, sessionId);
    } else if (type == QLatin1String("agent.system_prompt")) {
        broadcastSessionEvent({{"type", "agent.system_prompt"}, {"label", text(event, k("label"))}, {"content", text(event, k("content"))}},
                              sessionId);
    } else if (type == QLatin1String("agent.plan_approval")) {
        broadcastSessionEvent({{"type", "agent.plan_approval"}, {"approvalId", text(event, k("approvalId"))}, {"plan", text(event, k("plan"))}},
                              sessionId, true);
    } else if (type == QLatin1String("agent.plan_responded")) {
        broadcastSessionEvent({{"type", "agent.plan_responded"}, {"approvalId", text(event, k("approvalId"))}, {"approved", flag(event, k("approved"))}},
                              sessionId);
    } else if (type == QLatin1String("ask_user.question")) {
        const auto questions = array(event, k("questions"));
        broadcastSessionEvent({{"type", "ask_user.question"},
                               {"questionId", text(event, k("questionId"))},
                               {"toolUseId", text(event, k("toolUseId"))},
                               {"questions", questions.value_or(QJsonArray())}},
                              m_sessionRuns ? sessionId : std::nullopt, true);
    } else if (type == QLatin1String("session.list")) {
        applySessionList(event);
    } else if (type == QLatin1String("session.created")) {
        sessionCreated(event);
    } else if (type == QLatin1String("session.deleted")) {
        sessionDeleted(text(event, k("sessionId")));
    } else if (type == QLatin1String("session.renamed")) {
        const QString id = text(event, k("sessionId")), name = text(event, k("name"));
        for (qsizetype i = 0; i < m_sessions.size(); ++i) {
            QJsonObject record = m_sessions.at(i).toObject();
            if (text(record, k("id")) != id) continue;
            record.insert("name", name);
            m_sessions.replace(i, record);
        }
        broadcast({{"type", "session.renamed"}, {"sessionId", id}, {"name", name}});
    } else if (type == QLatin1String("messages.list")) {
        // A history that is no list is dropped without a reply.
        if (const auto items = historyItems(event.value("messages"))) {
            QJsonObject replay{{"type", "history.replay"}, {"messages", *items}};
            if (!sessionId) replay.insert("sessionId", QJsonValue());
            broadcastSessionEvent(replay, sessionId);
        }
    } else if (type == QLatin1String("file.result")) {
        QJsonObject out{{"type", "file.contents"}, {"path", text(event, k("path"))}, {"content", text(event, k("content"))}};
        if (!m_isNonGit && event.value("baseContent").isString()) out.insert("baseContent", event.value("baseContent"));
        broadcast(out);
    } else if (type == QLatin1String("file.save.result")) {
        broadcast({{"type", "file.saved"}, {"path", text(event, k("path"))}});
        scheduleWorkspaceRefresh();
    } else if (type == QLatin1String("file.save.error")) {
        broadcast({{"type", "file.save_error"},
                   {"path", text(event, k("path"))},
                   {"error", optionalText(event, k("error")).value_or(QStringLiteral("Save failed"))}});
    } else if (type == QLatin1String("diff.result")) {
        QJsonObject changes{{"type", "changes"},
                            {"diff", text(event, k("diff"))},
                            {"files", array(event, k("files")).value_or(QJsonArray())},
                            {"stats", event.value("stats").isObject() ? event.value("stats").toObject() : QJsonObject()}};
        completeChanges(changes);
    } else if (type == QLatin1String("terminal.data")) {
        QJsonObject out{{"type", "term.data"}, {"data", text(event, k("data"))}};
        if (const auto id = optionalText(event, k("terminalId"))) {
            out.insert("terminalId", *id);
            if (isRunnerTerminal(*id)) m_liveRunners.insert(*id);
            if (*id == sitepanel::CloudShipRun::kTerminal) {
                const auto cloud = cloudRunOf(m_orchestrator, *this);
                const auto shown = cloud ? cloud->output(text(event, k("data"))) : std::optional<QString>(text(event, k("data")));
                if (!shown) return;
                out.insert("data", *shown);
            }
        }
        broadcast(out);
    } else if (type == QLatin1String("terminal.exited")) {
        QJsonObject out{{"type", "term.exited"}, {"exitCode", integer(event, k("exitCode"))}};
        m_pageTerminals.remove(optionalText(event, k("terminalId")).value_or(QString()));
        std::shared_ptr<sitepanel::CloudShipRun> cloud;
        if (const auto id = optionalText(event, k("terminalId"))) {
            out.insert("terminalId", *id);
            m_liveRunners.remove(*id);
            if (*id == sitepanel::CloudShipRun::kTerminal) cloud = cloudRunOf(m_orchestrator, *this);
            if (cloud && cloud->dropsExitReport()) return;
        }
        broadcast(out);
        if (cloud) cloud->finish(int(integer(event, k("exitCode"))), std::nullopt);
    } else if (type == QLatin1String("preview.request")) {
        const QString requestId = text(event, k("requestId"));
        if (!m_subscribers.isEmpty()) {
            const QJsonValue action = event.value("action");
            broadcast({{"type", "preview.request"}, {"requestId", requestId}, {"action", action.isObject() ? action.toObject() : QJsonObject()}});
        } else {
            sendToSidecar({{"type", "preview.response"},
                           {"requestId", requestId},
                           {"success", false},
                           {"error", "The Zenk studio isn't open for this site, so the preview can't be reached. Skip preview "
                                     "verification, or ask the user to open the studio."}});
        }
    } else if (type == QLatin1String("merge.completed")) {
        broadcast({{"type", "workspace.merge.completed"}});
    } else if (type == QLatin1String("merge.error") || type == QLatin1String("pull_base.error")) {
        const bool merge = type == QLatin1String("merge.error");
        const QString message = optionalText(event, k("error"))
                                    .value_or(optionalText(event, k("message"))
                                                  .value_or(merge ? QStringLiteral("Merge failed") : QStringLiteral("Update from main failed")));
        broadcast({{"type", merge ? "workspace.merge.error" : "workspace.pull_base.error"}, {"message", message}});
    }
}

void DevtoolsSession::completeChanges(QJsonObject message)
{
    const auto folder = projectFolder();
    if (m_isNonGit || !folder || !m_orchestrator) {
        broadcast(message);
        return;
    }
    const quint64 generation = ++m_changesGeneration;
    std::weak_ptr<DevtoolsSession> weak = weak_from_this();
    const QString root = *folder;
    struct GitState {
        std::optional<qint64> ahead;
        bool hasRemote = false;
    };
    m_orchestrator->runInBackground(
        [root] {
            GitState state;
            if (const auto remotes = GitRunner::run(root, {QStringLiteral("remote")}, 10000))
                state.hasRemote = !remotes->trimmed().isEmpty();
            if (const auto count = GitRunner::run(root, {QStringLiteral("rev-list"), QStringLiteral("--count"),
                                                         QStringLiteral("@{upstream}..HEAD")},
                                                  10000)) {
                bool ok = false;
                const qint64 n = count->trimmed().toLongLong(&ok);
                if (ok) state.ahead = n;
            }
            return state;
        },
        [weak, message, generation, root](GitState state) mutable {
            auto self = weak.lock();
            if (!self || self->m_changesGeneration != generation || self->projectFolder() != root) return;
            if (state.ahead) message.insert("commitsAhead", *state.ahead);
            message.insert("hasRemote", state.hasRemote);
            self->broadcast(message);
        });
}

void DevtoolsSession::sendSessionList()
{
    QJsonObject list{{"type", "session.list"}, {"sessions", m_sessions}};
    if (m_currentSessionId) list.insert("currentSessionId", *m_currentSessionId);
    broadcast(list);
}

void DevtoolsSession::requestHistory(const QString& sessionId)
{
    if (m_worktreeId) sendToSidecar({{"type", "messages.list"}, {"worktreeId", *m_worktreeId}, {"sessionId", sessionId}});
}

void DevtoolsSession::applySessionList(const QJsonObject& event)
{
    m_sessions = array(event, k("sessions")).value_or(QJsonArray());
    // Without a chat in view the newest one is shown, its history to every page.
    if (!m_currentSessionId && !m_sessions.isEmpty()) {
        m_currentSessionId = text(m_sessions.first().toObject(), k("id"));
        requestHistory(*m_currentSessionId);
    }
    sendSessionList();
    // A prompt waiting for the chat the sidecar makes for it is on the pages already: an
    // empty list answered meanwhile must not wipe it.
    if (!m_currentSessionId && !m_promptWithoutChat)
        broadcast({{"type", "history.replay"}, {"messages", QJsonArray()}, {"sessionId", QJsonValue()}});
}

void DevtoolsSession::sessionCreated(const QJsonObject& event)
{
    const QJsonObject session = event.value("session").toObject();
    const QString id = text(session, k("id"));
    if (!id.isEmpty()) {
        m_currentSessionId = id;
        m_sessions.prepend(session);
        sendSessionList();
        // The new chat starts empty on every page, or with the prompt it was made for,
        // which the pages already show.
        QJsonArray opening;
        if (const auto prompt = std::exchange(m_promptWithoutChat, std::nullopt)) {
            opening.append(QJsonObject{{"kind", "user"}, {"text", *prompt}});
            m_promptEchoes.insert(id, m_promptEchoes.take(QString()));
        }
        broadcast({{"type", "history.replay"}, {"messages", opening}, {"sessionId", id}});
        broadcast({{"type", "session.focus"}, {"sessionId", id}});
    }
    flushPendingPrompts();
}

void DevtoolsSession::sessionDeleted(const QString& id)
{
    for (qsizetype i = m_sessions.size() - 1; i >= 0; --i)
        if (text(m_sessions.at(i).toObject(), k("id")) == id) m_sessions.removeAt(i);
    if (m_currentSessionId == id) {
        m_currentSessionId.reset();
        if (!m_sessions.isEmpty()) {
            m_currentSessionId = text(m_sessions.first().toObject(), k("id"));
            requestHistory(*m_currentSessionId);
        }
    }
    // A deleted chat leaves no run, echo or commit behind.
    if (m_sessionRuns) {
        m_runningSessions.remove(id);
        m_commitRuns.remove(id);
    }
    m_promptEchoes.remove(id);
    setAgentRunning(m_sessionRuns ? !m_runningSessions.isEmpty() : m_legacyRunning);
    broadcast({{"type", "interaction.cleared"}, {"sessionId", id}});
    broadcast({{"type", "session.deleted"}, {"sessionId", id}});
    sendSessionList();
    if (!m_currentSessionId) broadcast({{"type", "history.replay"}, {"messages", QJsonArray()}, {"sessionId", QJsonValue()}});
}

} // namespace zenk
