/*
 * Routes messages between the studio pages, the per-site sessions, the build dashboard and one
 * sidecar link. Page calls are posted to the orchestrator's thread; sidecar frames pass through
 * routeSidecarMessage, which answers waiters, updates caches or hands the event to the session
 * that owns its worktree. Sessions are made on demand and keyed by the lower-case site name
 * without ".test". Requests answered later leave waiters in tables, which are taken out before
 * they are called. Calls that return a result run their parts through onQueue.
 */
#include "studio/DevtoolsOrchestrator.h"
#include "studio/StudioAnalytics.h"
#include "studio/runners/RunnerHub.h"
#include "studio/runners/RunnerText.h"

#include "capture/dumps/DevtoolsDumpStore.h"
#include "capture/insights/InsightsPipeline.h"
#include "core/ChildProcess.h"
#include "core/UsageEvents.h"
#include "desktop/AppState.h"
#include "core/ZenkConfig.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "services/ZenkDevtools.h"
#include "sites/KestroConfig.h"
#include "studio/GitMetadata.h"
#include "studio/StudioJson.h"
#include "studio/StudioToolUpdates.h"
#include "studio/sitepanel/SitePanel.h"
#include "core/Paths.h"
#include "platform/AppEvents.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QUuid>

#include <chrono>
#include <cstdio>

namespace zenk {

using namespace studiojson;

namespace {

void logOrchestrator(const QString& line)
{
    logLine(QStringLiteral("[ZenkDevtools] ") + line);
}

void printLine(const QString& line)
{
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// A steady clock, so cache ages and request timeouts are not disturbed when the wall clock is set.
// The values mean something only in comparison with each other.
qint64 monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// For log lines: the values a and b give ["a", "b"], and an empty list gives [].
QString quotedList(const QStringList& values)
{
    QStringList quoted;
    for (const QString& v : values) quoted.append(u'"' + v + u'"');
    return u'[' + quoted.join(QStringLiteral(", ")) + u']';
}

} // namespace

// The hooks load configuration and registry when they are called, not here, so a changed setting
// takes effect without a new orchestrator. Hooks left unset stay empty functions, which is why the
// methods test each optional one before calling it.
DevtoolsOrchestrator::Environment DevtoolsOrchestrator::applicationEnvironment()
{
    Environment env;
    env.parkedFolders = [] { return KestroConfig::load().paths; };
    env.workspace = [](const QString& site) { return WorkspaceRegistry::workspace(site); };
    env.track = [](const QString& name, const QVariantMap& properties) { UsageAnalytics::shared().track(name, properties); };
    env.enabled = [] { return ZenkConfig::load().studio; };
    // The store is passed by address and stays owned by the shared pipeline. The cursor is the
    // dump store's sequence number at the moment of this call, so a fresh set of sources has to be
    // made for each answer.
    env.insightsSources = [] {
        insightstool::Sources sources;
        const AppState& state = AppState::shared();
        sources.intercepting = state.interceptDumps();
        sources.cli = state.watchViaCLI();
        sources.dumps = [](const QString& sitePath) { return DevtoolsDumpStore::shared().entries(sitePath); };
        sources.store = &InsightsPipeline::shared().store();
        sources.cursor = qint64(DevtoolsDumpStore::shared().sequence());
        return sources;
    };
    env.loadWorkspaces = [] { return WorkspaceRegistry::load(); };
    env.removeWorkspace = [](const QString& site) { return WorkspaceRegistry::remove(site); };
    env.unlinkSite = [](const QString& site) {
        // The tool by its argument vector: a site name is never read as shell syntax.
        const QString tool = Paths::binPath() + QStringLiteral("zenk");
        if (!QFileInfo(tool).isExecutable()) {
            logOrchestrator(QStringLiteral("cannot unlink %1: the command-line tool is missing at %2").arg(site, tool));
            return;
        }
        if (!child::spawnDetached(tool, {QStringLiteral("unlink"), site}))
            logOrchestrator(QStringLiteral("cannot unlink %1: %2 could not start").arg(site, tool));
    };
    env.workspacesChanged = [] { runOnMain([] { AppEvents::shared().notify(QStringLiteral("ZenkWorkspacesChanged")); }); };
    env.watchWorkspaceRegistry = true;
    // A registered workspace wins over a parked folder of the same name; with neither, the result
    // is empty and carries no path. A trailing slash is dropped except for "/" itself. The folder
    // is returned with the information because parentBranch later reads the branch from it when
    // the site has no session.
    env.readWorkspaceInfo = [](const QString& site) -> std::pair<WorkspaceInfo, std::optional<QString>> {
        std::optional<QString> path;
        if (const auto workspace = WorkspaceRegistry::workspace(site)) path = workspace->path;
        if (!path) path = DevtoolsSession::parkedFolder(site, KestroConfig::load().paths);
        if (!path) return {WorkspaceInfo{}, std::nullopt};
        QString folder = *path;
        if (folder.size() > 1 && folder.endsWith(u'/')) folder.chop(1);
        return {readWorkspaceInfo(Paths::binPath() + QStringLiteral("zenk"), folder), folder};
    };
    env.workspaceBaseFromOrigin = [] { return ZenkConfig::load().aiAssistant.workspaceBaseFromOrigin; };
    env.freeModels = [] { return AppState::shared().freeModelsEnabled(); };
    env.buildDashboard = BuildDashboardSession::applicationEnvironment();
    return env;
}

DevtoolsOrchestrator::DevtoolsOrchestrator(Environment environment, SidecarLink* link, QObject* parent)
    : QObject(parent), m_env(std::move(environment)), m_link(link)
{
    // Without a link handed in, the orchestrator makes its own client. It is a child object, so
    // moveToThread takes it along and its socket and timer work on the orchestrator's thread. With
    // a link handed in, none of these callbacks is wired here.
    if (!m_link) {
        m_client = new DevtoolsClient(this);
        if (m_env.enabled) m_client->enabled = m_env.enabled;
        m_client->onMessage = [this](const QJsonValue& message) { routeSidecarMessage(message); };
        m_client->onStatusChange = [this](const DevtoolsClient::Status& status) { clientStatusChanged(status); };
        m_link = m_client;
    }
    // The hosts known at start are the baseline for refreshKnownWorkspaceHosts. If the registry
    // cannot be read now, the set stays unset, and the first successful refresh only records the
    // hosts without reporting differences.
    if (m_env.loadWorkspaces)
        if (const auto records = m_env.loadWorkspaces()) {
            const auto parents = runners::workspaceParentSites(*records);
            m_knownWorkspaceHosts = QSet<QString>(parents.keyBegin(), parents.keyEnd());
        }
    if (m_env.watchWorkspaceRegistry) {
        // Made on the orchestrator's thread once it runs, so its events arrive there.
        post([this] {
            auto* watcher = new WorkspaceRegistryWatcher(this);
            // The pointer is tested twice, once when the watcher fires and once when the queued
            // job runs, because the orchestrator can be gone at either moment.
            QPointer<DevtoolsOrchestrator> self(this);
            watcher->onChange = [self] {
                if (self) self->post([self] { if (self) self->workspaceRegistryChanged(); });
            };
            watcher->startWatching();
        });
    }
}

DevtoolsOrchestrator::~DevtoolsOrchestrator()
{
    {
        // The owner is cleared under the mutex, so whoever holds m_life and locks it sees either a
        // live owner or null, and destruction waits for a holder that has the lock at this moment.
        QMutexLocker lock(&m_life->mutex);
        m_life->owner = nullptr;
    }
    if (m_thread) {
        m_thread->quit();
        m_thread->wait();
        delete m_thread;
        m_thread = nullptr;
    }
}

void DevtoolsOrchestrator::startThread()
{
    if (m_thread) return;
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("zenk.devtools.orchestrator"));
    // Qt lets an object be moved only from the thread it lives in and only if it has no parent, so
    // startThread() has to be called where the orchestrator was made. Its child objects move with
    // it.
    moveToThread(m_thread);
    m_thread->start();
}

// Must be called from another thread: a blocking queued call from the orchestrator's own thread
// would wait for itself. The QThread object is kept until the destructor deletes it, so a later
// startThread() returns at its first line.
void DevtoolsOrchestrator::stopThread()
{
    if (!m_thread) return;
    // The client and the socket belong to the thread: they close there first.
    QMetaObject::invokeMethod(
        this, [this] {
            if (m_client) m_client->disconnectFromSidecar();
            // The watchers' notifiers belong to the thread too.
            for (const auto& session : sessions()) session->stopFileWatch();
        },
        Qt::BlockingQueuedConnection);
    // The loop is ended only after the blocking call above has returned. Sockets and notifiers
    // have to be closed by the thread they live on, and after quit() nothing runs there any more.
    m_thread->quit();
    m_thread->wait();
}

// The job is queued even when the caller is already on the orchestrator's thread, so it runs after
// the current handler has returned. Jobs posted from one thread keep their order, and Qt discards
// those still queued when the orchestrator is destroyed.
void DevtoolsOrchestrator::post(std::function<void()> job)
{
    QMetaObject::invokeMethod(this, std::move(job), Qt::QueuedConnection);
}

// "Shop.TEST" becomes "shop.test" and then "shop"; a name without the suffix is only lower-cased.
// The session map, the browser bindings and the stored page errors are looked up by this form, so
// a raw site name has to pass through here first.
QString DevtoolsOrchestrator::siteKey(const QString& site)
{
    QString key = site.toLower();
    if (key.endsWith(QLatin1String(".test"))) key.chop(5);
    return key;
}

// Makes the session on first use and does not check that the site exists; that is the caller's
// part, see knownSite(). A new session is given the current session-runs flag, because the
// server.info message that carried it may have arrived long before.
std::shared_ptr<DevtoolsSession> DevtoolsOrchestrator::sessionForSite(const QString& key)
{
    auto it = m_sessions.find(key);
    if (it != m_sessions.end()) return it->second;
    auto session = std::make_shared<DevtoolsSession>(key, this, m_sidecarSessionRuns);
    m_sessions.emplace(key, session);
    return session;
}

// Unlike sessionForSite this creates nothing. Handlers that merely report something use it, so
// that a report about a site without pages leaves no session behind.
std::shared_ptr<DevtoolsSession> DevtoolsOrchestrator::existingSession(const QString& key) const
{
    auto it = m_sessions.find(key);
    return it == m_sessions.end() ? nullptr : it->second;
}

// A snapshot that shares ownership: a handler called in a loop over it may add or remove sessions
// without breaking the loop, and a removed session lives on until the list is gone.
QList<std::shared_ptr<DevtoolsSession>> DevtoolsOrchestrator::sessions() const
{
    QList<std::shared_ptr<DevtoolsSession>> list;
    for (const auto& [key, session] : m_sessions) list.append(session);
    return list;
}

// A registered workspace or a project in a parked folder makes a site known. It is asked before a
// page, an agent prompt or a workspace creation gets a session.
bool DevtoolsOrchestrator::knownSite(const QString& key) const
{
    if (m_env.workspace && m_env.workspace(key)) return true;
    const QStringList folders = m_env.parkedFolders ? m_env.parkedFolders() : QStringList();
    return DevtoolsSession::parkedFolder(key, folders).has_value();
}

// ---------------------------------------------------------------------------
// Sidecar status and handshake

QJsonObject DevtoolsOrchestrator::devtoolsStatusMessage(const DevtoolsClient::Status& status)
{
    // An open link gives {"type": "devtools.status", "status": "open"}; the message field is added
    // for the error state alone.
    QJsonObject message{{"type", "devtools.status"}, {"status", DevtoolsClient::stateName(status.state)}};
    if (status.state == DevtoolsClient::State::error) message.insert("message", status.message);
    return message;
}

void DevtoolsOrchestrator::clientStatusChanged(const DevtoolsClient::Status& status)
{
    m_lastStatus = status;
    // The client reports a drop as error and then at once as disconnected, so m_lastStatus soon
    // holds a state without a reason. m_lastError keeps the reason until the link opens again, and
    // bindBrowser sends it to pages that come later.
    if (status.state == DevtoolsClient::State::error)
        m_lastError = status.message;
    else if (status.state == DevtoolsClient::State::open)
        m_lastError.clear();
    broadcastToAll(devtoolsStatusMessage(status));
    // The dashboard's model menu and providers wait on the engine too: it says why they stay empty.
    broadcastToDashboard(devtoolsStatusMessage(status));
    switch (status.state) {
    case DevtoolsClient::State::open: {
        // Nothing is assumed to survive from an earlier connection: the sidecar's version, the
        // host tools and the model list are all exchanged again on each opening.
        // requestProviderList sends something only if somebody is waiting for the catalogue.
        m_link->send({{"type", "server.info"}});
        registerHostTools();
        m_link->send({{"type", "models.list"}});
        requestProviderList();
        // Sessions that already have a worktree keep it, and sessions with neither pages nor
        // pending work wait until they are needed.
        for (const auto& session : sessions())
            if ((!session->subscribers().isEmpty() || session->hasPendingWork()) && !session->worktreeId())
                session->resolveSite();
        reconcileStaleWorkspaces();
        break;
    }
    case DevtoolsClient::State::disconnected:
    case DevtoolsClient::State::error:
        // One loss passes here twice, as error and as disconnected, and failed reconnects pass
        // here again, so resetting a session must stand repetition. The repository waiters are
        // dropped without being called; the sessions are told of the loss before that.
        for (const auto& session : sessions()) sessionLostSidecar(*session);
        m_pendingRepoLookups.clear();
        // The request under way is lost with the socket; its waiters are served after
        // the next request.
        m_providerRequestId.reset();
        break;
    default:
        break;
    }
}

void DevtoolsOrchestrator::registerHostTools()
{
    // The runtime context tool is offered only where something can answer it.
    QJsonArray tools;
    if (m_env.insightsSources) tools.append(insightstool::toolDefinition());
    m_link->send({{"type", "host.tools.register"}, {"tools", tools}});
}

// ---------------------------------------------------------------------------
// Routing

void DevtoolsOrchestrator::routeSidecarMessage(const QJsonValue& value)
{
    // The order of the tests matters. The hub observes each message first; then come the exact
    // types, then the "opencode." family for whatever its exact names let through, and last the
    // match by worktreeId. A type handled earlier returns and does not reach the session from
    // here. A frame that is no JSON object gives an empty message.
    const QJsonObject message = value.toObject();
    const QString type = studiojson::type(value);
    runners::RunnerHub::of(*this).observeSidecarMessage(message);

    if (type == QLatin1String("server.info")) {
        const QJsonValue version = message.value("version");
        // A missing or mistyped version or protocol number becomes unset instead of an empty text
        // or 0. A protocol of 2 or higher is only printed; the connection goes on as before.
        m_sidecarVersion = version.isString() ? std::optional<QString>(version.toString()) : std::nullopt;
        const QJsonValue protocol = message.value("protocolVersion");
        m_sidecarProtocolVersion = protocol.isDouble() ? std::optional<qint64>(qint64(protocol.toDouble())) : std::nullopt;
        if (m_sidecarProtocolVersion && *m_sidecarProtocolVersion >= 2)
            printLine(QStringLiteral("[Devtools] zenk-devtools-helper %1 speaks protocol %2; this Zenk supports %3")
                          .arg(m_sidecarVersion.value_or(QStringLiteral("?")))
                          .arg(*m_sidecarProtocolVersion)
                          .arg(supportedProtocolVersion));
        const bool sessionRuns = strictFlag(message, QLatin1String("sessionRuns"));
        // Existing sessions are told only when the flag really changes. Those made later receive
        // it in their constructor, so both ways end in the same state.
        if (sessionRuns != m_sidecarSessionRuns) {
            m_sidecarSessionRuns = sessionRuns;
            for (const auto& session : sessions()) session->applySidecarSessionRuns(sessionRuns);
        }
        return;
    }
    if (type == QLatin1String("models.result")) {
        const QJsonArray models = message.value("models").toArray();
        const int cached = m_cachedModels ? int(m_cachedModels->value("models").toArray().size()) : 0;
        // An empty list is taken only when there is nothing to lose. With 12 models cached, an
        // empty result keeps the 12 and asks again after a delay; the first ten empty results in a
        // row do so, and the eleventh is logged without a retry. An accepted list sets the count
        // back to 0.
        if (!models.isEmpty() || !m_cachedModels || cached == 0) {
            m_emptyModelsRetries = 0;
            // The cache holds the sidecar's message unfiltered. modelsMessage() filters on each
            // send, so a change of the free-model setting needs no new request.
            m_cachedModels = message;
            broadcastToAll(modelsMessage(message));
            broadcastToDashboard(modelsMessage(message));
            return;
        }
        ++m_emptyModelsRetries;
        logOrchestrator(QStringLiteral("models.result came back empty while the cache holds %1 models; keeping the cache "
                                       "(retry %2)")
                            .arg(cached)
                            .arg(m_emptyModelsRetries));
        if (m_emptyModelsRetries <= 10) {
            QPointer<DevtoolsOrchestrator> self(this);
            QTimer::singleShot(m_modelsRetryDelayMs, this, [self] {
                if (self) self->m_link->send({{"type", "models.list"}});
            });
        }
        return;
    }
    if (type == QLatin1String("host.tool.call")) {
        handleHostToolCall(message);
        return;
    }
    if (type == QLatin1String("opencode.providers")) {
        providersReceived(value);
        return;
    }
    // Only a failed provider listing ends the request under way. Errors of other opencode actions
    // fall through to the prefix branch below and go to the pages.
    if (type == QLatin1String("opencode.error") && text(message, QLatin1String("action")) == QLatin1String("opencode.providers.list")) {
        providersFailed(value);
        return;
    }
    if (type == QLatin1String("opencode.auth.updated") || type == QLatin1String("opencode.config.updated")) {
        // Whoever changed them (a page, the settings, the onboarding), the models the
        // pages pick from follow the providers now connected.
        invalidateProviders();
        // The model list is asked for again here, while the provider catalogue is fetched at once
        // only if somebody waits for it; otherwise the next page that asks triggers it, because
        // its cache has just been dropped.
        m_link->send({{"type", "models.list"}});
        broadcastToAll(message);
        broadcastToDashboard(message);
        return;
    }
    if (type.startsWith(QLatin1String("opencode."))) {
        if (value.isObject()) {
            broadcastToAll(message);
            broadcastToDashboard(message);
        }
        return;
    }
    if (type == QLatin1String("repo.resolved")) {
        // A single repository is wrapped in an array so that it takes the same way as repo.list.
        applyResolvedRepos(QJsonArray{message.value("repo")});
        return;
    }
    if (type == QLatin1String("repo.resolve_error")) {
        // Lookups are filed under the standardized path, so the reported path must go through the
        // same function to find them. take() removes the waiters before they run, so a waiter that
        // calls ensureRepo() again starts a new lookup.
        const QString path = standardizedPath(text(message, QLatin1String("path")));
        const QList<RepoWaiter> waiters = m_pendingRepoLookups.take(path);
        const QString error = text(message, QLatin1String("error"));
        for (const auto& waiter : waiters) waiter(std::nullopt, false, error);
        return;
    }
    if (type == QLatin1String("repo.list")) {
        applyResolvedRepos(message.value("repos"));
        return;
    }
    if (type == QLatin1String("repo.git_initialized") || type == QLatin1String("repo.git_init_error")) {
        const QString repoId = text(message, QLatin1String("repoId"));
        for (const auto& session : sessions()) {
            if (session->repoId() != repoId) continue;
            if (type == QLatin1String("repo.git_initialized")) {
                session->broadcast({{"type", "repo.git_initialized"}});
            } else {
                // A failed init changes nothing, so the state already known is reported again. The
                // pages then get the sidecar's reason, or "git init failed" when it gave none.
                session->reportNonGit(session->reportedNonGit());
                session->broadcast({{"type", "repo.git_init_error"},
                                    {"error", optionalText(message, QLatin1String("error")).value_or(QStringLiteral("git init failed"))}});
            }
        }
        return;
    }
    if (type == QLatin1String("worktree.list")) {
        const auto waiters = m_pendingWorktreeListLookups.take(text(message, QLatin1String("repoId")));
        const QJsonValue worktrees = message.value("worktrees");
        // A missing list is handed on as JSON null, so a waiter can tell it from an empty array.
        for (const auto& waiter : waiters) waiter(worktrees.isUndefined() ? QJsonValue() : worktrees);
        return;
    }
    if (type == QLatin1String("worktree.created")) {
        // A new workspace's worktree goes to its creation; any other to the site waiting.
        if (!runners::RunnerHub::of(*this).workspaceFlows().claimCreatedWorktree(message)) handleWorktreeCreated(message);
        return;
    }
    if (type == QLatin1String("worktree.create_error")) {
        if (!runners::RunnerHub::of(*this).workspaceFlows().claimCreateError(message)) handleWorktreeCreateError(message);
        return;
    }
    if (type == QLatin1String("error")) {
        handleSidecarError(message);
        return;
    }
    // From here the worktreeId alone decides. An event with an unknown or missing id is dropped
    // silently unless its type ends in ".error" or "_error"; those are logged and shown on all
    // studio pages, with the type standing in when no reason is given.
    if (const auto session = sessionOfWorktree(text(message, QLatin1String("worktreeId")))) {
        session->handleSidecarEvent(message);
        return;
    }
    if (type.endsWith(QLatin1String(".error")) || type.endsWith(QLatin1String("_error"))) {
        const QString reason = message.value("error").isString()     ? message.value("error").toString()
                               : message.value("message").isString() ? message.value("message").toString()
                                                                     : type;
        logOrchestrator(QStringLiteral("unhandled helper error event %1: %2").arg(type, reason));
        broadcastError(type + QStringLiteral(": ") + reason);
    }
}

namespace {

// Joined with a key of the opencode provider's models object, this gives the id used in model
// lists: the key "x-free" becomes "opencode:opencode/x-free". The set of free ids holds this full
// form.
const QLatin1String kFreePrefix("opencode:opencode/");

// The JSON text reading of a provider's "id": a string itself, a number as its decimal
// text, a boolean as "true"/"false", anything else "".
QString idText(const QJsonObject& provider)
{
    return studiojson::text(provider, QLatin1String("id"));
}

// Booleans count as numbers, so false reads as a cost of 0 and true as 1. A text or a missing
// value gives nothing, which providersReceived does not take for free.
std::optional<double> costNumber(const QJsonValue& value)
{
    if (value.isDouble()) return value.toDouble();
    if (value.isBool()) return value.toBool() ? 1.0 : 0.0;
    return std::nullopt;
}

// An empty array passes. When the test fails, the callers leave the provider list as it came.
bool isArrayOfObjects(const QJsonValue& value)
{
    if (!value.isArray()) return false;
    const QJsonArray array = value.toArray();
    return std::all_of(array.begin(), array.end(), [](const QJsonValue& v) { return v.isObject(); });
}

} // namespace

// With free models switched off, an entry goes if the last catalogue marked its id as free, or if
// it has the opencode prefix and contains "free" in any letter case. The second test works before
// a catalogue has arrived: "opencode:opencode/X-Free" is dropped, "other/x-free" stays. Entries
// that are not text are kept. The capabilities are passed on unfiltered, under a shorter name.
QJsonObject DevtoolsOrchestrator::modelsMessage(const QJsonObject& models) const
{
    QJsonArray list = models.value("models").toArray();
    if (!freeModelsOffered()) {
        QJsonArray kept;
        for (const QJsonValue& entry : std::as_const(list)) {
            if (entry.isString()) {
                const QString id = entry.toString();
                if (m_freeOpenCodeModelIds.contains(id)) continue;
                if (id.startsWith(kFreePrefix) && id.toLower().contains(QLatin1String("free"))) continue;
            }
            kept.append(entry);
        }
        list = kept;
    }
    QJsonObject message{{"type", "models"}, {"models", list}};
    if (models.value("modelCapabilities").isArray()) message.insert("capabilities", models.value("modelCapabilities"));
    // Which agents the engine found, so that a page can say why it lists no model.
    if (models.value("agents").isArray()) message.insert("agents", models.value("agents"));
    return message;
}

QJsonObject DevtoolsOrchestrator::presentableProviders(const QJsonObject& message) const
{
    // The message is returned as it is when free models are offered or when its provider list is
    // malformed. Otherwise a copy is built in which only the opencode provider loses its free
    // models; the provider itself stays, even if no model is left. The cached catalogue is not
    // touched, so switching free models on again shows them without a request.
    if (freeModelsOffered() || message.isEmpty() || !isArrayOfObjects(message.value("all"))) return message;
    QJsonArray mapped;
    for (const QJsonValue& element : message.value("all").toArray()) {
        QJsonObject provider = element.toObject();
        const QJsonValue id = provider.value("id");
        if (id.isString() && id.toString() == QLatin1String("opencode") && provider.value("models").isObject()) {
            QJsonObject models;
            const QJsonObject all = provider.value("models").toObject();
            for (auto it = all.begin(); it != all.end(); ++it)
                if (!m_freeOpenCodeModelIds.contains(kFreePrefix + it.key())) models.insert(it.key(), it.value());
            provider.insert("models", models);
        }
        mapped.append(provider);
    }
    QJsonObject out = message;
    out.insert("all", mapped);
    return out;
}

// A null session stands for the dashboard. A catalogue that is still fresh is answered at once;
// otherwise the asker is noted as waiting and shares whatever request is under way.
void DevtoolsOrchestrator::requestOpenCodeProviders(const std::shared_ptr<DevtoolsSession>& session)
{
    if (m_cachedOpenCodeProviders && monotonicMs() - m_cachedOpenCodeProvidersAtMs < m_providersFreshMs) {
        if (session) session->broadcast(presentableProviders(*m_cachedOpenCodeProviders));
        else broadcastToDashboard(presentableProviders(*m_cachedOpenCodeProviders));
        return;
    }
    // Keyed by the session's address, so a session that asks twice waits once. The stored shared
    // pointer keeps it alive until the answer is given.
    if (session) m_providerWaiters.emplace(session.get(), session);
    else m_dashboardWaitingForProviders = true;
    requestProviderList();
}

// At most one request counts as under way. A call within its timeout returns at once, since the
// coming answer serves the new waiter too. A request older than the timeout is replaced under a
// new id, and a late answer carrying the old id is then ignored by providersReceived.
void DevtoolsOrchestrator::requestProviderList()
{
    if (m_providerWaiters.empty() && !m_dashboardWaitingForProviders) return;
    const qint64 now = monotonicMs();
    if (m_providerRequestId && now - m_providerRequestedAtMs < m_providersTimeoutMs) return;
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The id is stored before sending, so an answer or a status change that comes during send()
    // already meets it. For the same reason the failure path below clears it only if it is still
    // this request's own.
    m_providerRequestId = id;
    m_providerRequestedAtMs = now;
    if (m_link->send({{"type", "opencode.providers.list"}, {"connectedOnly", true}, {"requestId", id}})) {
        QPointer<DevtoolsOrchestrator> self(this);
        QTimer::singleShot(m_providersTimeoutMs, this, [self, id] {
            if (self) self->providerRequestTimedOut(id);
        });
        return;
    }
    // Not connected: the waiters stay and the connection's opening asks again.
    if (m_providerRequestId == id) m_providerRequestId.reset();
    m_link->connectToSidecar();
}

void DevtoolsOrchestrator::providerRequestTimedOut(const QString& requestId)
{
    // The timer is not cancelled when an answer arrives; the id comparison turns a late one into
    // nothing. A real timeout is dressed as the sidecar's own error message, so waiters are
    // released by the same code in both cases.
    if (m_providerRequestId != requestId) return;
    providersFailed(QJsonObject{{"type", "opencode.error"},
                                {"action", "opencode.providers.list"},
                                {"requestId", requestId},
                                {"error", "OpenCode provider discovery timed out. Please retry."}});
}

void DevtoolsOrchestrator::providersFailed(const QJsonValue& message)
{
    const QJsonValue id = message.toObject().value("requestId");
    // An error is ignored when no request is under way or when it names another one. An error
    // without an id is taken to mean the current request.
    if (!m_providerRequestId || (id.isString() && id.toString() != *m_providerRequestId)) return;
    m_providerRequestId.reset();
    if (!message.isObject()) return;
    // The waiters are moved out before they are told, so one that asks again during the broadcast
    // is kept for the next request.
    const auto waiters = std::exchange(m_providerWaiters, {});
    for (const auto& [key, session] : waiters) session->broadcast(message.toObject());
    if (std::exchange(m_dashboardWaitingForProviders, false)) broadcastToDashboard(message.toObject());
}

void DevtoolsOrchestrator::providersReceived(const QJsonValue& value)
{
    const QJsonObject message = value.toObject();
    const QJsonValue requestId = message.value("requestId");
    // An answer that carries an id must match the request under way. One without an id is accepted
    // at any time, also when nobody asked.
    if (requestId.isString() && (!m_providerRequestId || *m_providerRequestId != requestId.toString())) return;
    m_providerRequestId.reset();

    QSet<QString> connected;
    for (const QJsonValue& entry : message.value("connected").toArray())
        if (entry.isString()) connected.insert(entry.toString());
    QJsonObject stored = message;
    if (isArrayOfObjects(message.value("all"))) {
        QJsonArray kept;
        for (const QJsonValue& element : message.value("all").toArray()) {
            const QJsonValue id = element.toObject().value("id");
            const QString name = id.isString() ? id.toString() : QString();
            // The opencode provider is kept even when it is not connected. Others are kept only if
            // the message lists them as connected, whatever the sidecar sent.
            if (connected.contains(name) || name == QLatin1String("opencode")) kept.append(element);
        }
        stored.insert("all", kept);
    }

    // A model counts as free when input and output cost are both known and 0, or when its key or
    // name contains "free" in any case. Costs of 0 and 0 suffice; an input of 0 with no output
    // cost does not, unless the name says so.
    QSet<QString> free;
    for (const QJsonValue& element : message.value("all").toArray()) {
        const QJsonObject provider = element.toObject();
        if (idText(provider) != QLatin1String("opencode")) continue;
        const QJsonObject models = provider.value("models").toObject();
        for (auto it = models.begin(); it != models.end(); ++it) {
            const QJsonObject model = it.value().toObject();
            const QJsonObject cost = model.value("cost").toObject();
            const auto input = costNumber(cost.value("input"));
            const auto output = costNumber(cost.value("output"));
            const bool costless = input && output && *input == 0 && *output == 0;
            const QJsonValue name = model.value("name");
            if (costless || it.key().toLower().contains(QLatin1String("free"))
                || (name.isString() && name.toString().toLower().contains(QLatin1String("free"))))
                free.insert(kFreePrefix + it.key());
        }
    }
    // The set has to be in place before presentableProviders() runs below, because that filter
    // reads it. It is built from the complete message, while the cache gets the shortened provider
    // list.
    m_freeOpenCodeModelIds = free;
    m_cachedOpenCodeProviders = stored;
    m_cachedOpenCodeProvidersAtMs = monotonicMs();

    const QJsonObject out = presentableProviders(stored);
    const auto waiters = std::exchange(m_providerWaiters, {});
    // The dashboard gets every accepted catalogue, asked for or not.
    m_dashboardWaitingForProviders = false;
    broadcastToDashboard(out);
    // When no session asked, the news goes to every session; otherwise only to those that did.
    if (waiters.empty()) {
        broadcastToAll(out);
        return;
    }
    for (const auto& [key, session] : waiters) session->broadcast(out);
}

// Forgetting the request id makes an answer still on its way stale, since it could describe the
// state before the change. A new request goes out now only if somebody is waiting.
void DevtoolsOrchestrator::invalidateProviders()
{
    m_cachedOpenCodeProviders.reset();
    m_cachedOpenCodeProvidersAtMs = 0;
    m_providerRequestId.reset();
    requestProviderList();
}

// Without force the provider catalogue is kept and only the models are asked for. If the link is
// not open yet, the send is refused and nothing is queued, but clientStatusChanged asks for the
// list itself once the link opens.
void DevtoolsOrchestrator::refreshModels(bool force)
{
    if (force) invalidateProviders();
    m_link->connectToSidecar();
    m_link->send({{"type", "models.list"}});
}

void DevtoolsOrchestrator::handleHostToolCall(const QJsonObject& message)
{
    // Insights calls are answered here; other tools are relayed to pages, whose answers come back
    // under the same callId. Missing arguments are passed on as null.
    const QString name = text(message, QLatin1String("name"));
    const QString callId = text(message, QLatin1String("callId"));
    if (name == QLatin1String("GetZenkInsights")) {
        answerInsightsTool(message);
        return;
    }
    const QJsonValue args = message.value("args");
    const QJsonObject call{{"type", "host.tool.call"},
                           {"callId", callId},
                           {"name", name},
                           {"args", args.isUndefined() ? QJsonValue() : args}};
    // A call from an agent working in a session's worktree is that session's to answer:
    // the pages of other sites neither see it nor could answer it for the right person.
    // Only a call that names no worktree of ours goes to every page.
    if (const auto session = sessionOfWorktree(text(message, QLatin1String("worktreeId"))))
        session->broadcast(call);
    else
        broadcastToAll(call);
}

std::shared_ptr<DevtoolsSession> DevtoolsOrchestrator::sessionOfWorktree(const QString& worktreeId) const
{
    if (worktreeId.isEmpty()) return nullptr;
    for (const auto& session : sessions())
        if (session->worktreeId() == worktreeId) return session;
    return nullptr;
}

// A value becomes a success with one text block, an unexpected value a failure with its reason.
// The callId is what ties the response to the agent's call, so it must be the one received.
void DevtoolsOrchestrator::sendToolResponse(const QString& callId, const std::expected<QString, QString>& answer)
{
    QJsonObject response{{"type", "host.tool.response"}, {"callId", callId}, {"success", answer.has_value()}};
    if (answer)
        response.insert("content", QJsonArray{QJsonObject{{"type", "text"}, {"text", *answer}}});
    else
        response.insert("error", answer.error());
    m_link->send(response);
}

// Each way out sends exactly one response, failures included, because the agent is waiting on the
// callId. The call's worktree and the list of sessions, with a note of which have pages open,
// decide the site; its path must then resolve before the sources are read.
void DevtoolsOrchestrator::answerInsightsTool(const QJsonObject& message)
{
    const QString callId = text(message, QLatin1String("callId"));
    if (!m_env.insightsSources) {
        sendToolResponse(callId, std::unexpected(QStringLiteral("GetZenkInsights cannot answer: no insights sources are registered with the studio.")));
        return;
    }
    const QJsonValue worktree = message.value(QLatin1String("worktreeId"));
    QList<insightstool::Candidate> candidates;
    for (const auto& session : sessions())
        candidates.append({session->site, session->worktreeId(), !session->subscribers().isEmpty()});
    const auto picked =
        insightstool::pickCandidate(worktree.isString() ? std::optional<QString>(worktree.toString()) : std::nullopt, candidates);
    const auto session = picked ? existingSession(picked->site) : nullptr;
    if (!session) {
        sendToolResponse(callId, std::unexpected(QStringLiteral(
                                     "Zenk could not tell which site to read Insights for. Open the site in Zenk Studio and try again.")));
        return;
    }
    const auto sitePath = session->resolvedSitePath();
    if (!sitePath) {
        sendToolResponse(callId, std::unexpected(QStringLiteral("%1 is not a site Zenk manages.").arg(session->site)));
        return;
    }
    // The sources are fetched at this point, for each call anew, so the answer reflects the
    // switches and the dump position of the moment.
    sendToolResponse(callId, insightstool::answer(message.value(QLatin1String("args")), session->site,
                                                  normalizedSitePath(*sitePath), m_env.insightsSources()));
}

void DevtoolsOrchestrator::handleWorktreeCreated(const QJsonObject& message)
{
    const QJsonObject worktree = message.value("worktree").toObject();
    const QString repoId = text(worktree, QLatin1String("repo_id"));
    QStringList expected;
    // The new worktree's id means nothing to a session yet, so the match goes by the repository
    // each session said it was waiting for. The first match in map order takes it and the search
    // ends. Without one, the log names the repositories that were expected.
    for (const auto& session : sessions()) {
        if (session->expectingWorktreeForRepoId() == repoId) {
            logOrchestrator(QStringLiteral("worktree.created repoId=%1 id=%2 branch=%3")
                                .arg(repoId, text(worktree, QLatin1String("id")), text(worktree, QLatin1String("branch"))));
            session->worktreeReady(worktree);
            return;
        }
        if (session->expectingWorktreeForRepoId()) expected.append(*session->expectingWorktreeForRepoId());
    }
    logOrchestrator(QStringLiteral("worktree.created repoId=%1 — no matching session (expected one of: %2)")
                        .arg(repoId, quotedList(expected)));
}

void DevtoolsOrchestrator::handleWorktreeCreateError(const QJsonObject& message)
{
    const QString repoId = text(message, QLatin1String("repoId"));
    const QString reason = message.value("error").isString()     ? message.value("error").toString()
                           : message.value("message").isString() ? message.value("message").toString()
                                                                 : QStringLiteral("worktree.create failed");
    logOrchestrator(QStringLiteral("worktree.create_error repoId=%1: %2").arg(repoId, reason));
    // Mirrors handleWorktreeCreated: the first session waiting for this repository gets the
    // failure, and one that nobody was waiting for is shown on all studio pages.
    for (const auto& session : sessions()) {
        if (session->expectingWorktreeForRepoId() == repoId) {
            session->worktreeCreateFailed(reason);
            return;
        }
    }
    broadcastError(QStringLiteral("Worktree create failed: ") + reason);
}

void DevtoolsOrchestrator::handleSidecarError(const QJsonObject& message)
{
    const QString text = studiojson::text(message, QLatin1String("message"));
    logOrchestrator(QStringLiteral("helper error: ") + text);
    // This complaint ends nothing: pending lookups stay in place, and no page is told.
    if (text.contains(QLatin1String("already been added"), Qt::CaseInsensitive)) return;
    if (m_pendingRepoLookups.isEmpty()) {
        broadcastError(text);
        return;
    }
    // A plain error does not say which request it belongs to, so every pending lookup is failed
    // with its text. The table is emptied first, because a waiter may start a new lookup while it
    // runs.
    const auto lookups = std::exchange(m_pendingRepoLookups, {});
    for (const auto& waiters : lookups)
        for (const auto& waiter : waiters) waiter(std::nullopt, false, text);
}

// ---------------------------------------------------------------------------
// Repositories

QString DevtoolsOrchestrator::standardizedPath(const QString& path)
{
    // "~/code/shop/" becomes the home folder plus "/code/shop", and "/a/./b/../c" becomes "/a/c".
    // "~name" is not expanded and links are not resolved. A result of "." is returned as empty,
    // which applyResolvedRepos skips.
    QString p = path;
    if (p == QLatin1String("~") || p.startsWith(QLatin1String("~/"))) p = QDir::homePath() + p.mid(1);
    p = QDir::cleanPath(p);
    if (p.size() > 1 && p.endsWith(u'/')) p.chop(1);
    return p == QLatin1String(".") ? QString() : p;
}

// Callers asking for the same path share one request: the first sends it, later ones only add
// their completion and get true. False means that the first send failed; the completion is then
// discarded without being called, so the caller has to handle the failure itself. The nonGit flag
// that goes out is the first caller's.
bool DevtoolsOrchestrator::ensureRepo(const QString& path, bool nonGit, RepoWaiter completion)
{
    const QString standardized = standardizedPath(path);
    logOrchestrator(QStringLiteral("ensureRepo path=%1 nonGit=%2").arg(standardized, nonGit ? "true" : "false"));
    auto& waiters = m_pendingRepoLookups[standardized];
    const bool first = waiters.isEmpty();
    waiters.append(std::move(completion));
    if (!first) return true;
    QJsonObject message{{"type", "repo.resolve"}, {"path", standardized}};
    if (nonGit) message.insert("nonGit", true);
    if (m_link->send(message)) return true;
    m_pendingRepoLookups.remove(standardized);
    return false;
}

void DevtoolsOrchestrator::listWorktrees(const QString& repoId, std::function<void(const QJsonValue&)> completion)
{
    // Each call sends its own request, but the first answer for a repository serves everyone
    // waiting for it, and a further answer then finds no waiters.
    m_pendingWorktreeListLookups[repoId].append(std::move(completion));
    m_link->send({{"type", "worktree.list"}, {"repoId", repoId}});
}

void DevtoolsOrchestrator::applyResolvedRepos(const QJsonValue& repos)
{
    if (!repos.isArray()) return;
    for (const QJsonValue& element : repos.toArray()) {
        const QJsonObject repo = element.toObject();
        // An entry without a usable path is skipped, as it could match no lookup. Sessions already
        // bound to the repository learn its git state before the waiters run. An empty id reaches
        // the waiters as "no id" rather than as an empty text.
        const QString path = standardizedPath(text(repo, QLatin1String("path")));
        if (path.isEmpty()) continue;
        const bool nonGit = flag(repo, QLatin1String("non_git"));
        const QString id = text(repo, QLatin1String("id"));
        for (const auto& session : sessions())
            if (session->repoId() && *session->repoId() == id) session->reportNonGit(nonGit);
        const QList<RepoWaiter> waiters = m_pendingRepoLookups.take(path);
        for (const auto& waiter : waiters) waiter(id.isEmpty() ? std::nullopt : std::optional<QString>(id), nonGit, std::nullopt);
    }
}

bool DevtoolsOrchestrator::isRepoWorkspace(const QJsonObject& worktree, const std::optional<QString>& sitePath)
{
    const QJsonValue snake = worktree.value("is_repo_workspace");
    // A boolean is_repo_workspace takes precedence, and the camel-case spelling is read only
    // without it. Neither can rule a worktree out: after a false or missing flag the paths are
    // still compared.
    if (snake.isBool()) {
        if (snake.toBool()) return true;
    } else if (worktree.value("isRepoWorkspace").isBool() && worktree.value("isRepoWorkspace").toBool()) {
        return true;
    }
    if (!sitePath || sitePath->isEmpty()) return false;
    auto resolved = [](const QString& p) {
        const QString clean = standardizedPath(p);
        // canonicalFilePath() resolves links but returns an empty text for a path that does not
        // exist. The cleaned path stands in then, so two missing folders do not compare as equal
        // through two empty texts.
        const QString canonical = QFileInfo(clean).canonicalFilePath();
        return canonical.isEmpty() ? clean : canonical;
    };
    return resolved(text(worktree, QLatin1String("path"))) == resolved(*sitePath);
}

void DevtoolsOrchestrator::broadcastToAll(const QJsonObject& message)
{
    for (const auto& session : sessions()) session->broadcast(message);
}

void DevtoolsOrchestrator::broadcastError(const QString& message)
{
    broadcastToAll({{"type", "error"}, {"message", message}});
}

// ---------------------------------------------------------------------------
// Studio pages

void DevtoolsOrchestrator::browserConnected(const BrowserSocket& socket, const QString& site)
{
    post([this, socket, site] { bindBrowser(socket, site); });
}

void DevtoolsOrchestrator::bindBrowser(const BrowserSocket& socket, const QString& site)
{
    // A page that stops taking what is sent must not hold the studio's messages forever.
    socket->setSendTimeout(pageSendTimeout);
    const QString key = siteKey(site);
    if (key == BuildDashboardSession::siteKey) {
        // The build dashboard's page: bound to the dashboard, never to a site's session.
        m_browserBindings.insert(socket.get(), key);
        buildDashboard().addBrowser(socket);
        // A dashboard that comes while the engine cannot be reached learns why, as a
        // studio page does.
        if (m_lastStatus.state != DevtoolsClient::State::open && m_lastStatus.state != DevtoolsClient::State::error
            && !m_lastError.isEmpty())
            socket->sendText(compact(devtoolsStatusMessage({DevtoolsClient::State::error, m_lastError})));
        socket->sendText(compact(devtoolsStatusMessage(m_lastStatus)));
        return;
    }
    if (!knownSite(key)) {
        // Only sites of this machine's configuration get a session.
        socket->sendText(compact({{"type", "error"},
                                  {"message", QStringLiteral("No parked site found for \"%1.test\". Park the project in Zenk first.").arg(key)}}));
        socket->close();
        return;
    }
    // From here the page is given its starting picture step by step: initial state, dump switches,
    // readiness, running agent output, engine status, models, the stored page error and the site's
    // details. The session may already serve other pages, so steps that take the socket concern
    // the newcomer, while plain broadcasts also reach the rest.
    auto session = sessionForSite(key);
    session->sendInitialState(socket);
    runners::RunnerHub::of(*this).browserAttached(session);
    // The new page learns the dump feed's switches, to itself only.
    runners::RunnerHub::of(*this).dumpsFeed().sendDumpsStatus(*session, socket);
    // Incoming frames and the later disconnect find their site through this entry, and frames of a
    // socket without one are dropped. The raw pointer serves as a key only and is removed in
    // browserDisconnected.
    m_browserBindings.insert(socket.get(), key);
    // Called for each page; the client returns at once if it is connected or a retry is already
    // waiting.
    m_link->connectToSidecar();
    session->sendSessionReady(socket);
    session->requestSessionList();
    session->refreshFiles();
    session->replayAgentState(socket);
    if (!session->worktreeId()) session->resolveSite();
    // A page that comes while the sidecar cannot be reached learns why, as the pages
    // that were there when it happened did.
    if (m_lastStatus.state != DevtoolsClient::State::open && m_lastStatus.state != DevtoolsClient::State::error
        && !m_lastError.isEmpty())
        session->broadcast(devtoolsStatusMessage({DevtoolsClient::State::error, m_lastError}), socket);
    session->broadcast(devtoolsStatusMessage(m_lastStatus), socket);
    if (m_cachedModels) session->broadcast(modelsMessage(*m_cachedModels));
    // Sent even when nothing is stored: a null error tells the page that the site's last known
    // state is without one.
    const QJsonValue error = m_latestErrorBySite.value(key);
    session->broadcast({{"type", "context.error"}, {"error", error.isUndefined() ? QJsonValue() : error}});
    runners::RunnerHub::of(*this).sitePanel().sendSiteInfo(*session);
    // A staged tool version that waits for the studio to be idle is offered to the new page too.
    if (const auto& pending = StudioToolUpdates::hooks().pendingUpdateMessage)
        if (const auto message = pending()) session->broadcast(*message);
}

void DevtoolsOrchestrator::broadcastSiteInfo()
{
    // The site panel lives on this thread and is made there on first use.
    post([this] { runners::RunnerHub::of(*this).sitePanel().broadcastSiteInfoToAll(); });
}

void DevtoolsOrchestrator::browserDisconnected(const BrowserSocket& socket)
{
    post([this, socket] {
        // The binding goes first, so frames still queued for this socket find nothing. The
        // dashboard is used only if it exists, since a leaving page should not create one. A
        // site's session stays in the map after its last page has gone.
        const auto it = m_browserBindings.find(socket.get());
        if (it == m_browserBindings.end()) return;
        const QString key = it.value();
        m_browserBindings.erase(it);
        if (key == BuildDashboardSession::siteKey) {
            if (m_buildDashboard) m_buildDashboard->removeBrowser(socket);
            return;
        }
        if (auto session = existingSession(key)) {
            session->browserDetached(socket);
            runners::RunnerHub::of(*this).browserDetached(session);
        }
    });
}

void DevtoolsOrchestrator::receiveBrowserMessage(const QByteArray& text, const BrowserSocket& socket)
{
    post([this, text, socket] {
        const auto it = m_browserBindings.find(socket.get());
        if (it == m_browserBindings.end()) return;
        const QJsonValue message = parseFrame(text);
        const QString type = studiojson::type(message);
        // Analytics frames end here whichever page sent them. The event is reduced by
        // sanitizedStudioEvent first, and one it rejects is dropped without an answer.
        if (type == QLatin1String("analytics.track")) {
            const QJsonObject object = message.toObject();
            const auto event = sanitizedStudioEvent(studiojson::text(object, QLatin1String("event")), object.value("props"));
            if (m_env.track && event) m_env.track(event->name, event->properties);
            return;
        }
        if (it.value() == BuildDashboardSession::siteKey) {
            buildDashboard().handle(message);
            return;
        }
        // The hub sees the message first, and only what it declines goes on to the session. If the
        // session has been removed since the page was bound, the message is dropped.
        if (auto session = existingSession(it.value()); session && !runners::RunnerHub::of(*this).handleBrowserMessage(session, message.toObject(), socket)) session->handleBrowserMessage(message.toObject(), socket);
    });
}

void DevtoolsOrchestrator::updatePageContext(const QString& site, const QJsonValue& context)
{
    post([this, site, context] { m_latestContextBySite.insert(siteKey(site.trimmed()), context); });
}

// An error object replaces the stored error and its context together. Anything else is a
// successful load, which may clear both, but only if pageLoadClearsError agrees with the request
// it reports.
void DevtoolsOrchestrator::recordPageLoad(const QString& site, const QJsonValue& error, const QJsonValue& context,
                                          const QJsonValue& request)
{
    post([this, site, error, context, request] {
        const QString key = siteKey(site.trimmed());
        if (error.isObject()) {
            m_latestErrorBySite.insert(key, error);
            m_latestErrorContextBySite.insert(key, context);
        } else {
            // Reports that neither set nor clear an error tell the pages nothing.
            const auto stored = m_latestErrorBySite.constFind(key);
            if (stored == m_latestErrorBySite.constEnd() || !pageLoadClearsError(*stored, request)) return;
            m_latestErrorBySite.remove(key);
            m_latestErrorContextBySite.remove(key);
        }
        // A report creates no session. The error stays in the map, and bindBrowser sends it when a
        // page for the site opens.
        if (auto session = existingSession(key))
            session->broadcast({{"type", "context.error"}, {"error", error.isObject() ? error : QJsonValue()}});
    });
}

bool DevtoolsOrchestrator::pageLoadClearsError(const QJsonValue& storedError, const QJsonValue& request)
{
    // The rules apply in this order: a report without request data clears; a status of 400 or more
    // does not; a full page load clears; anything else clears only the failure of its own request.
    // After a failed POST /login, a GET /poll with 200 leaves the error standing and a POST /login
    // with 200 removes it. A missing status reads as 0 and passes.
    if (!request.isObject()) return true;
    const QJsonObject report = request.toObject();
    if (report.value("status").toInt() >= 400) return false;
    if (report.value("pageLoad").toBool()) return true;
    const QJsonObject failed = storedError.toObject().value("request").toObject();
    return report.value("method") == failed.value("method") && report.value("path") == failed.value("path");
}

QPair<std::optional<QJsonObject>, std::optional<QJsonObject>> DevtoolsOrchestrator::latestErrorReport(const QString& site)
{
    using Report = QPair<std::optional<QJsonObject>, std::optional<QJsonObject>>;
    return onQueue([this, site]() -> Report {
        const QString key = siteKey(site.trimmed());
        const QJsonValue error = m_latestErrorBySite.value(key);
        // The context stored with the error comes first. contains() is asked, not the value, so an
        // error recorded without a context reports none instead of borrowing that of a later page.
        // The latest page context is used only when no error context is stored at all.
        const QJsonValue context = m_latestErrorContextBySite.contains(key) ? m_latestErrorContextBySite.value(key)
                                                                            : m_latestContextBySite.value(key);
        return {error.isObject() ? std::optional(error.toObject()) : std::nullopt,
                context.isObject() ? std::optional(context.toObject()) : std::nullopt};
    });
}

// Takes a key already in siteKey() form and reads the map directly, so it belongs on the
// orchestrator's thread. Nothing returned means no context was recorded, which differs from a
// recorded null.
std::optional<QJsonValue> DevtoolsOrchestrator::latestContext(const QString& key) const
{
    const auto it = m_latestContextBySite.find(key);
    if (it == m_latestContextBySite.end()) return std::nullopt;
    return it.value();
}

void DevtoolsOrchestrator::handleSidecarStopped()
{
    // The sessions are reset as for a dropped connection, so a stop that also closes the socket
    // resets them again.
    post([this] {
        for (const auto& session : sessions()) sessionLostSidecar(*session);
        m_pendingRepoLookups.clear();
    });
}

bool DevtoolsOrchestrator::isAgentRunning(const QString& site) const
{
    const auto session = existingSession(siteKey(site));
    return session && session->agentRunning();
}

// Wider than isAnyAgentRunning(): an open page or a prompt still waiting counts as work too. Like
// its neighbours it walks the sessions without a hop to the queue.
bool DevtoolsOrchestrator::hasActiveStudioWork() const
{
    for (const auto& session : sessions())
        if (!session->subscribers().isEmpty() || !session->pendingPrompts().isEmpty() || session->agentRunning())
            return true;
    return false;
}

bool DevtoolsOrchestrator::isAnyAgentRunning() const
{
    for (const auto& session : sessions())
        if (session->agentRunning()) return true;
    return false;
}

void DevtoolsOrchestrator::forwardCliPrompt(const QString& siteKey, const QJsonObject& message)
{
    post([this, siteKey, message] {
        // The argument is used as it stands, so it must already be a session key. The type is
        // overwritten, so pages see a prompt.request whatever type the message came with.
        const auto session = existingSession(siteKey);
        if (!session) return;
        QJsonObject out = message;
        out.insert(QStringLiteral("type"), QStringLiteral("prompt.request"));
        session->broadcast(out);
    });
}

void DevtoolsOrchestrator::cliExited(const QString& siteKey, int exitCode, const std::optional<QString>& reason)
{
    post([this, siteKey, exitCode, reason] {
        if (const auto session = existingSession(siteKey)) session->finishCloudShip(exitCode, reason);
    });
}

runningwork::Snapshot DevtoolsOrchestrator::runningWorkSnapshot() const
{
    runningwork::Snapshot snapshot;
    for (const auto& session : sessions()) {
        // A session counts once, even if its agent runs while prompts wait. With a running agent
        // and two runner terminals, one of them a dev server, a site adds 1 agent session, 2
        // runners and one dev server entry. The sites are sorted so that the summary does not
        // depend on the map.
        if (session->agentRunning() || !session->pendingPrompts().isEmpty()) ++snapshot.agentSessions;
        const QStringList runners = session->liveRunnerTerminals();
        snapshot.ownedRunners += int(runners.size());
        if (std::any_of(runners.begin(), runners.end(), DevtoolsSession::isDevServerTerminal))
            snapshot.devServerSites.append(session->site);
    }
    snapshot.devServerSites.sort();
    return snapshot;
}

// Passes through three threads: the snapshot is taken on the orchestrator's, the sidecar is asked
// from a pool thread so that the wait holds up no messages, and the result is delivered on the
// context's thread. If the context is destroyed on the way, done is not called.
void DevtoolsOrchestrator::runningWorkSummary(QObject* context, std::function<void(QStringList)> done)
{
    QPointer<QObject> target(context);
    post([this, target, done = std::move(done)]() mutable {
        const runningwork::Snapshot snapshot = runningWorkSnapshot();
        std::function<std::optional<runningwork::SidecarStatus>()> status = m_env.sidecarStatus;
        if (!status) {
            // The orchestrator's own client, or a client handed to it as its link.
            const DevtoolsClient* client = m_client ? m_client : dynamic_cast<const DevtoolsClient*>(m_link);
            // Port and token are copied out here, because the pool thread must not touch the
            // client. A link that is no DevtoolsClient leaves port 0, and the status then comes
            // back empty without a request.
            const quint16 port = client ? client->port() : 0;
            const std::optional<QString> token = client ? client->token() : std::nullopt;
            status = [port, token]() -> std::optional<runningwork::SidecarStatus> {
                if (!port) return std::nullopt;
                return runningwork::fetchSidecarStatus(port, token);
            };
        }
        m_pool->start([snapshot, status, target, done = std::move(done)]() mutable {
            const QStringList phrases = runningwork::summary(snapshot, status());
            // Tested here and again in the delivered job, as the context may go away between the
            // two.
            if (!target) return;
            QMetaObject::invokeMethod(
                target.data(), [target, phrases, done = std::move(done)] {
                    if (target) done(phrases);
                },
                Qt::QueuedConnection);
        });
    });
}

// ---------------------------------------------------------------------------
// Workspaces

void DevtoolsOrchestrator::reconcileStaleWorkspaces()
{
    // A registry that cannot be read counts as empty, so nothing is removed on its account.
    const QList<SiteWorkspace> records =
        (m_env.loadWorkspaces ? m_env.loadWorkspaces() : std::nullopt).value_or(QList<SiteWorkspace>{});
    // Every record read is visited, also one whose site an earlier step removed.
    for (const SiteWorkspace& record : records) {
        if (QFileInfo::exists(record.path)) continue;
        logOrchestrator(QStringLiteral("reconciling stale workspace %1 (clone gone)").arg(record.site));
        if (m_env.removeWorkspace) m_env.removeWorkspace(record.site);
        if (m_env.unlinkSite) {
            // The hook and the name are copied, so the pool job does not touch the orchestrator.
            // Unlinking starts a separate tool and is kept off this thread; the list below is sent
            // without waiting for it.
            const auto unlink = m_env.unlinkSite;
            const QString site = record.site;
            m_pool->start([unlink, site] { unlink(site); });
        }
        sendWorkspaceList(record.parentSite);
    }
}

void DevtoolsOrchestrator::refreshKnownWorkspaceHosts()
{
    const auto records = m_env.loadWorkspaces ? m_env.loadWorkspaces() : std::nullopt;
    // An unreadable registry leaves the known hosts as they were; taking it as empty would look as
    // if every workspace had been removed.
    if (!records) return;
    const QHash<QString, QString> parents = runners::workspaceParentSites(*records);
    const std::optional<QSet<QString>> previous = std::exchange(m_knownWorkspaceHosts, QSet<QString>(parents.keyBegin(), parents.keyEnd()));
    // The first successful read has nothing to be compared with and only sets the baseline.
    if (!previous) return;
    const QSet<QString> changed = DevServerAutoStartMode::syncWorkspaceSites(*previous, parents);
    QStringList ordered(changed.begin(), changed.end());
    // Set order is arbitrary, so the changed sites are sorted to be announced in a fixed order.
    ordered.sort();
    for (const QString& site : std::as_const(ordered)) runners::RunnerHub::of(*this).devAutostartChanged(site);
}

void DevtoolsOrchestrator::sessionLostSidecar(DevtoolsSession& session)
{
    // A workspace merge in progress ends first, then the session resets.
    runners::RunnerHub::of(*this).workspaceFlows().sidecarWentAway(session);
    session.sidecarWentAway();
}

void DevtoolsOrchestrator::siteRepositoryKnown(const std::shared_ptr<DevtoolsSession>& session)
{
    runners::RunnerHub::of(*this).workspaceFlows().siteRepositoryKnown(session);
}

// Only the map's share is given up. A loop or a waiter that still holds the session keeps it alive
// until it is done.
void DevtoolsOrchestrator::removeSession(const QString& key)
{
    m_sessions.erase(key);
}

void DevtoolsOrchestrator::workspaceRegistryChanged()
{
    refreshKnownWorkspaceHosts();
    for (const auto& session : sessions()) session->siteNowServed();
    // The list goes to the parents named by the registry and to every site that has a session. The
    // second part is needed for a parent whose last workspace was just removed: no record names it
    // any more, but its pages still show the old entry. The set keeps a site from being served
    // twice.
    QSet<QString> sites;
    for (const SiteWorkspace& record :
         (m_env.loadWorkspaces ? m_env.loadWorkspaces() : std::nullopt).value_or(QList<SiteWorkspace>{}))
        sites.insert(record.parentSite);
    for (const auto& [key, session] : m_sessions) sites.insert(key);
    for (const QString& site : std::as_const(sites)) sendWorkspaceList(site);
    if (m_env.workspacesChanged) m_env.workspacesChanged();
}

QJsonObject DevtoolsOrchestrator::workspaceEntry(const SiteWorkspace& workspace) const
{
    // Only a live session can make a workspace busy; without one the entry says false. A record
    // without a kind is presented as a clone, and a missing creation date as an empty text.
    const auto session = existingSession(workspace.site);
    return {{"host", workspace.site},
            {"url", workspace.url},
            {"branch", workspace.branch},
            {"parentSite", workspace.parentSite},
            {"createdAt", workspace.createdAt.value_or(QString())},
            {"createdBy", workspace.createdBy},
            {"busy", session && session->agentRunning()},
            {"database", workspace.databasePayload()},
            {"kind", workspace.kind.value_or(QStringLiteral("clone"))},
            {"status", workspace.isProvisioning() ? QStringLiteral("provisioning") : QStringLiteral("ready")}};
}

QJsonObject DevtoolsOrchestrator::worktreeEntry(const WorktreeCandidate& candidate)
{
    return {{"branch", candidate.displayName()},
            {"host", candidate.host},
            {"url", candidate.url},
            {"serveUrl", candidate.serveUrl},
            {"path", candidate.path}};
}

// With a session, git is asked in the site's folder first, and the branch the session remembers is
// the fallback. Without one, the folder remembered by the last workspace reading is used, so
// before that reading there is no branch.
std::optional<QString> DevtoolsOrchestrator::parentBranch(const QString& site)
{
    if (const auto session = existingSession(site)) {
        if (const auto path = session->sitePath())
            if (const auto branch = GitMetadata::currentBranch(*path)) return branch;
        return session->branch();
    }
    const auto cached = m_workspaceInfoCache.find(site);
    if (cached != m_workspaceInfoCache.end() && cached->second.path) return GitMetadata::currentBranch(*cached->second.path);
    return std::nullopt;
}

// Does not wait for a reading: an expired entry starts a refresh and is returned as it is, and a
// site asked for the first time gets an empty result. When the refresh brings something different,
// it sends the list again.
WorkspaceInfo DevtoolsOrchestrator::cachedWorkspaceInfo(const QString& site)
{
    const auto cached = m_workspaceInfoCache.find(site);
    if (cached != m_workspaceInfoCache.end() && monotonicMs() - cached->second.readAtMs < m_workspaceInfoMaxAgeMs)
        return cached->second.info;
    refreshWorkspaceInfo(site);
    return cached != m_workspaceInfoCache.end() ? cached->second.info : WorkspaceInfo{};
}

void DevtoolsOrchestrator::refreshWorkspaceInfo(const QString& site)
{
    // One reading per site at a time; requests made meanwhile are covered by the one running.
    if (!m_env.readWorkspaceInfo || m_workspaceInfoRefreshes.contains(site)) return;
    m_workspaceInfoRefreshes.insert(site);
    const auto read = m_env.readWorkspaceInfo;
    runInBackground([read, site] { return read(site); },
                    [this, site](std::pair<WorkspaceInfo, std::optional<QString>> result) {
                        m_workspaceInfoRefreshes.remove(site);
                        const auto old = m_workspaceInfoCache.find(site);
                        // An unchanged result ends here, which keeps the cycle from feeding
                        // itself: sending the list reads the cache, and that may start the next
                        // refresh. The entry is stored with its new time in either case, before
                        // the list is built from it.
                        const bool same = old != m_workspaceInfoCache.end() && old->second.info == result.first;
                        m_workspaceInfoCache[site] = {result.first, monotonicMs(), result.second};
                        if (same) return;
                        sendWorkspaceList(site);
                        if (m_env.workspacesChanged) m_env.workspacesChanged();
                    });
}

// Builds what all recipients share; currentHost is left to the callers, as it differs between the
// parent and its workspaces. Asking for the cached information may start a background reading, so
// one message can be followed by a fuller one. Unknown branch and database default are sent as
// null, and baseFromOrigin is true without its hook.
QJsonObject DevtoolsOrchestrator::workspaceListMessage(const QString& site)
{
    QJsonArray workspaces;
    for (const SiteWorkspace& record :
         (m_env.loadWorkspaces ? m_env.loadWorkspaces() : std::nullopt).value_or(QList<SiteWorkspace>{}))
        if (record.parentSite == site) workspaces.append(workspaceEntry(record));
    const WorkspaceInfo info = cachedWorkspaceInfo(site);
    QJsonArray worktrees;
    for (const WorktreeCandidate& candidate : info.unserved) worktrees.append(worktreeEntry(candidate));
    const auto branch = parentBranch(site);
    return {{"type", "workspace.list"},
            {"workspaces", workspaces},
            {"worktrees", worktrees},
            {"defaults", QJsonObject{{"database", info.databaseDefault ? QJsonValue(*info.databaseDefault) : QJsonValue()}}},
            {"parentBranch", branch ? QJsonValue(*branch) : QJsonValue()},
            {"baseFromOrigin", m_env.workspaceBaseFromOrigin ? m_env.workspaceBaseFromOrigin() : true},
            {"parentSite", site},
            {"parentUrl", QStringLiteral("http://") + site + QStringLiteral(".test/")}};
}

void DevtoolsOrchestrator::sendWorkspaceList(const QString& site)
{
    QJsonObject message = workspaceListMessage(site);
    // One message is reused and only currentHost changes. For a parent "shop" with the workspace
    // "shop-a", the pages of shop get null and those of shop-a get "shop-a". Sites without a
    // session are passed over.
    message.insert("currentHost", QJsonValue());
    if (const auto session = existingSession(site)) session->broadcast(message);
    for (const SiteWorkspace& record :
         (m_env.loadWorkspaces ? m_env.loadWorkspaces() : std::nullopt).value_or(QList<SiteWorkspace>{})) {
        if (record.parentSite != site) continue;
        if (const auto session = existingSession(record.site)) {
            message.insert("currentHost", record.site);
            session->broadcast(message);
        }
    }
    if (m_env.workspacesChanged) m_env.workspacesChanged();
}

void DevtoolsOrchestrator::sendSessionWorkspaceList(const std::shared_ptr<DevtoolsSession>& session)
{
    if (!session || session->subscribers().isEmpty()) return;
    // A page on a workspace is shown its parent's list, with itself marked as the current host; a
    // page on an ordinary site gets its own list with null there. Sessions without pages are
    // skipped, which saves reading the registry and git for nobody.
    const auto workspace = m_env.workspace ? m_env.workspace(session->site) : std::nullopt;
    QJsonObject message = workspaceListMessage(workspace ? workspace->parentSite : session->site);
    message.insert("currentHost", workspace ? QJsonValue(session->site) : QJsonValue());
    session->broadcast(message);
}

void DevtoolsOrchestrator::setProjectActivity(const QString& site, bool busy)
{
    if (m_env.agentActivity) m_env.agentActivity(site, busy);
    broadcastToDashboard({{"type", "project.activity"}, {"site", site}, {"busy", busy}});
}

// ---------------------------------------------------------------------------
// The build dashboard page

BuildDashboardSession& DevtoolsOrchestrator::buildDashboard()
{
    // Made when the first dashboard page or message arrives, on the orchestrator's thread.
    // broadcastToDashboard does not create it, so until then dashboard messages are simply not
    // sent.
    if (!m_buildDashboard) m_buildDashboard = std::make_unique<BuildDashboardSession>(this, m_env.buildDashboard);
    return *m_buildDashboard;
}

void DevtoolsOrchestrator::broadcastToDashboard(const QJsonObject& message)
{
    if (m_buildDashboard) m_buildDashboard->broadcast(message);
}

// ---------------------------------------------------------------------------
// The command-line tool's process routes

std::optional<QString> DevtoolsOrchestrator::cliProcessKind(const QString& processName)
{
    // The tool's names are the runners' ("dunfy" is the pages' "logs").
    return runners::runnerMessagePrefix(processName);
}

QJsonObject DevtoolsOrchestrator::processStatusOf(const QString& key)
{
    // The hot file is read on the queue, the server probed outside it, the snapshot taken
    // on it again: page traffic goes on meanwhile.
    const std::optional<QString> hot = onQueue([this, key]() -> std::optional<QString> {
        auto session = sessionForSite(key);
        const auto path = session->resolvedSitePath();
        const runners::RunnerHub::Site* site = runners::RunnerHub::of(*this).site(key);
        // A dev server started from here, or a hot file known to be stale, leaves nothing to
        // probe.
        if (site && (site->vite.ownsRunningInstance || site->vite.hotFileIsStale)) return std::nullopt;
        return runners::readHotFile(path);
    });
    // Three outcomes: unset when nothing was probed, otherwise whether the server answered. The
    // probe runs on the calling thread, which may wait for up to m_hotProbeTimeoutMs.
    std::optional<bool> external;
    if (hot) external = runners::probeHotUrl(*hot, m_hotProbeTimeoutMs);
    return onQueue([this, key, external] {
        return runners::RunnerHub::of(*this).processesSnapshot(sessionForSite(key), external);
    });
}

QJsonObject DevtoolsOrchestrator::processStatus(const QString& site)
{
    return processStatusOf(siteKey(site));
}

QJsonArray DevtoolsOrchestrator::processStatuses()
{
    // Only the keys are collected in one go; each site's status then takes its own turns on the
    // queue. The probes run one after another, so three sites with silent servers can cost three
    // timeouts.
    const QStringList keys = onQueue([this] {
        QStringList list;
        for (const auto& [key, session] : m_sessions) list.append(key);   // the map keeps them sorted
        return list;
    });
    QJsonArray snapshots;
    for (const QString& key : keys) snapshots.append(processStatusOf(key));
    return snapshots;
}

std::optional<QJsonObject> DevtoolsOrchestrator::controlProcess(const QString& site, const QString& processName, bool start)
{
    // An unknown process name is refused before a session is made or the sidecar is contacted.
    const auto kind = cliProcessKind(processName);
    if (!kind) return std::nullopt;
    const QString key = siteKey(site);
    onQueue([this, key, kind, start] {
        auto session = sessionForSite(key);
        m_link->connectToSidecar();
        session->resolvedSitePath();
        // The command is phrased as a page would send it, the kind followed by ".start" or
        // ".stop", and takes the same way: the hub first, then the session. The null socket means
        // that no page is behind it.
        const QJsonObject message{{"type", *kind + (start ? QStringLiteral(".start") : QStringLiteral(".stop"))}};
        if (!runners::RunnerHub::of(*this).handleBrowserMessage(session, message, nullptr))
            session->handleBrowserMessage(message, nullptr);
        return true;
    });
    // Read right after the command was handed over, so a process may still be starting or stopping
    // in this answer.
    return processStatusOf(key);
}

QJsonObject DevtoolsOrchestrator::runnerOutput(const QString& site, const QString& processName, int limit)
{
    const QString key = siteKey(site);
    return onQueue([this, key, processName, limit] {
        return runners::RunnerHub::of(*this).runnerOutput(sessionForSite(key), processName, limit);
    });
}

void DevtoolsOrchestrator::stopSessionProcessesAtExit()
{
    // onQueue returns only when the job is done, so the processes have been told to stop before
    // the exit goes on. The returned true merely gives it a value to pass back. Sessions for which
    // the hub holds no site have nothing to stop.
    onQueue([this] {
        auto& hub = runners::RunnerHub::of(*this);
        for (const auto& [key, session] : m_sessions) {
            runners::RunnerHub::Site* site = hub.site(key);
            if (!site) continue;
            if (site->lsp) site->lsp->stop();
            if (site->yerrow && site->yerrow->running()) site->yerrow->stop();
        }
        return true;
    });
}

// ---------------------------------------------------------------------------
// StudioOrchestrator

void DevtoolsOrchestrator::broadcastDumpsStatus()
{
    post([this] { runners::RunnerHub::of(*this).dumpsFeed().broadcastStatus(sessions()); });
}

void DevtoolsOrchestrator::broadcastModels()
{
    post([this] {
        // Serves a change of the free-model setting: both cached messages are filtered anew and
        // sent, without asking the sidecar. What has not been received yet is left out and goes
        // out when it arrives.
        if (m_cachedModels) broadcastToAll(modelsMessage(*m_cachedModels));
        if (m_cachedOpenCodeProviders) broadcastToAll(presentableProviders(*m_cachedOpenCodeProviders));
        if (m_cachedModels) broadcastToDashboard(modelsMessage(*m_cachedModels));
        if (m_cachedOpenCodeProviders) broadcastToDashboard(presentableProviders(*m_cachedOpenCodeProviders));
    });
}

void DevtoolsOrchestrator::refreshAllWorkspaceLists()
{
    post([this] {
        for (const auto& session : sessions()) sendSessionWorkspaceList(session);
    });
}

void DevtoolsOrchestrator::devAutostartDefaultChanged(bool enabled)
{
    post([this, enabled] { runners::RunnerHub::of(*this).devAutostartDefaultChanged(enabled); });
}

void DevtoolsOrchestrator::focusSession(const QString& site, const std::optional<QString>& sessionId,
                                        std::function<void(bool)> completion)
{
    post([this, site, sessionId, completion = std::move(completion)] {
        const auto session = existingSession(siteKey(site));
        // A site without a session gives false, the same as a session that refuses. The completion
        // runs on the main thread in both cases, not on this one.
        const bool focused = session && session->focusSession(sessionId);
        if (completion) runOnMain([completion, focused] { completion(focused); });
    });
}

// True means that the prompt was accepted and queued, not that an agent has started. The site is
// checked on the caller's thread, before anything is posted, so that an unknown one can be refused
// in the return value.
bool DevtoolsOrchestrator::startAgentPrompt(const QString& site, const QString& prompt, const std::optional<QString>& agent,
                                            const std::optional<QString>& model, const std::optional<QString>& siteUrl)
{
    const QString key = siteKey(site);
    if (!knownSite(key)) {
        logOrchestrator(QStringLiteral("no known site %1.test: the agent prompt was not started").arg(key));
        return false;
    }
    post([this, key, prompt, agent, model, siteUrl] {
        auto session = sessionForSite(key);
        m_link->connectToSidecar();
        // A preview address the session already has is kept; the given one only fills a gap.
        if (siteUrl && !siteUrl->isEmpty() && !session->previewBaseUrl()) session->setPreviewBaseUrl(*siteUrl);
        // Set before the prompt is sent, because the flag asks for a fresh conversation and has to
        // be there when sendPrompt() looks at it.
        session->setPendingFreshConversation(true);
        DevtoolsSession::PendingPrompt pending;
        pending.text = prompt;
        pending.agent = agent.value_or(QString());
        pending.model = model;
        session->sendPrompt(pending);
    });
    return true;
}

// As with startAgentPrompt, true says that the request was queued; how the creation goes is not
// reported through this return value. An empty prompt object means no prompt, so the request
// leaves that field unset.
bool DevtoolsOrchestrator::createWorkspace(const QString& site, const QJsonObject& prompt, bool openStudio,
                                           const std::optional<QString>& database)
{
    const QString key = siteKey(site);
    if (!knownSite(key)) {
        logOrchestrator(QStringLiteral("no known site %1.test: no workspace was created").arg(key));
        return false;
    }
    post([this, key, prompt, openStudio, database] {
        auto session = sessionForSite(key);
        m_link->connectToSidecar();
        runners::WorkspaceFlows::CreateRequest request;
        if (!prompt.isEmpty()) request.prompt = prompt;
        request.openStudio = openStudio;
        request.database = database;
        runners::RunnerHub::of(*this).workspaceFlows().createFromApplication(session, request);
    });
    return true;
}

} // namespace zenk
