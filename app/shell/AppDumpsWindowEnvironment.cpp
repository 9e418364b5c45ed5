/*
 * Connects the Insights window to the running application: the window talks to an abstract
 * environment, and this implementation passes its calls on. Settings go to AppState, payload
 * commands to the internal API server, page options come from the configuration, and some window
 * actions go through optional hooks. Changes travel the other way, as signals of AppState and the
 * server forwarded to the environment's own. The state and server are held by reference, so they
 * must outlive the environment. Two free functions build the view model over the mail store and
 * register the window with the shell.
 */
#include "shell/AppDumpsWindowEnvironment.h"

#include "api/ApiSecret.h"
#include "api/InternalAPIServer.h"
#include "insightswindow/DumpsWindowModel.h"
#include "insightswindow/InsightsSettings.h"
#include "insightswindow/DumpViewModel.h"
#include "capture/mail/MailStore.h"
#include "capture/mail/PersistenceController.h"
#include "core/Paths.h"
#include "core/UsageEvents.h"
#include "core/UserDefaults.h"
#include "core/ZenkConfig.h"
#include "platform/AppEvents.h"
#include "desktop/AppState.h"
#include "desktop/AppWindows.h"
#include "desktop/Desktop.h"
#include "desktop/ExternalApps.h"
#include "settings/SettingsWindowModel.h"

namespace zenk {

AppDumpsWindowEnvironment::AppDumpsWindowEnvironment(AppState& state, InternalAPIServer& server, InsightsWindowHooks hooks,
                                                     QObject* parent)
    : DumpsWindowEnvironment(parent), m_state(state), m_server(server), m_hooks(std::move(hooks)), m_kindSource(&server)
{
    // These five settings share one signal, so a listener of settingsChanged has to read again
    // whatever it shows. The loop needs signals of the same member pointer type; one with a
    // different signature needs its own connect.
    for (auto signal : {&AppState::interceptDumpsChanged, &AppState::preservePayloadsChanged, &AppState::showNewDumpsOnTopChanged,
                        &AppState::showDumpsInPageChanged, &AppState::minimumQueryDurationChanged})
        connect(&state, signal, this, &DumpsWindowEnvironment::settingsChanged);
    connect(&state, &AppState::hiddenDumpKindsChanged, this, &DumpsWindowEnvironment::hiddenDumpKindsChanged);
    connect(&state, &AppState::keepDumpsOnTopChanged, this, &DumpsWindowEnvironment::keepDumpsOnTopChanged);
    connect(&server, &InternalAPIServer::storedPayloadsChanged, this, &DumpsWindowEnvironment::storedPayloadsChanged);
}

// The settings pairs keep no copy here: a getter asks AppState at the time of the call. The
// setters emit nothing themselves; listeners hear of a change through the signals connected in the
// constructor.
bool AppDumpsWindowEnvironment::interceptDumps() const { return m_state.interceptDumps(); }
void AppDumpsWindowEnvironment::setInterceptDumps(bool value) { m_state.setInterceptDumps(value); }
bool AppDumpsWindowEnvironment::preservePayloads() const { return m_state.preservePayloads(); }
void AppDumpsWindowEnvironment::setPreservePayloads(bool value) { m_state.setPreservePayloads(value); }
QSet<DumpDisplayKind> AppDumpsWindowEnvironment::hiddenDumpKinds() const { return m_state.hiddenDumpKinds(); }
void AppDumpsWindowEnvironment::setHiddenDumpKinds(const QSet<DumpDisplayKind>& kinds) { m_state.setHiddenDumpKinds(kinds); }
bool AppDumpsWindowEnvironment::showNewDumpsOnTop() const { return m_state.showNewDumpsOnTop(); }
void AppDumpsWindowEnvironment::setShowNewDumpsOnTop(bool value) { m_state.setShowNewDumpsOnTop(value); }
bool AppDumpsWindowEnvironment::showDumpsInPage() const { return m_state.showDumpsInPage(); }
void AppDumpsWindowEnvironment::setShowDumpsInPage(bool value) { m_state.setShowDumpsInPage(value); }
double AppDumpsWindowEnvironment::minimumQueryDuration() const { return m_state.minimumQueryDuration(); }
void AppDumpsWindowEnvironment::setMinimumQueryDuration(double seconds) { m_state.setMinimumQueryDuration(seconds); }
bool AppDumpsWindowEnvironment::keepDumpsOnTop() const { return m_state.keepDumpsOnTop(); }
void AppDumpsWindowEnvironment::setKeepDumpsOnTop(bool value) { m_state.setKeepDumpsOnTop(value); }
QString AppDumpsWindowEnvironment::defaultIde() const { return IDEHelper::defaultIde(); }

bool AppDumpsWindowEnvironment::hasVisibleStoredPayloads() const { return m_server.hasVisibleStoredPayloads(); }
QList<InsightsIssue> AppDumpsWindowEnvironment::insightsIssues() const { return m_server.insightsIssues(); }
void AppDumpsWindowEnvironment::clearStoredPayloads() { m_server.setStoredPayloads({}); }
void AppDumpsWindowEnvironment::sendPayloadFilter(const QString& option) { m_server.setPayloadFilter(option); }
void AppDumpsWindowEnvironment::sendClearAll() { m_server.clearAll(); }
void AppDumpsWindowEnvironment::sendReverse() { m_server.sendReverse(); }
void AppDumpsWindowEnvironment::sendPreserveLogs() { m_server.sendPreserveLogs(); }
void AppDumpsWindowEnvironment::sendMinimumQueryDuration(double seconds) { m_server.sendMinimumQueryDuration(seconds); }

void AppDumpsWindowEnvironment::setServerMinimumQueryDuration(double seconds)
{
    // The server reads the value from the settings, which the slider already set.
    m_state.setMinimumQueryDuration(seconds);
}

DumpsWindowEnvironment::PageConfig AppDumpsWindowEnvironment::pageConfig() const
{
    // Asked for at each call, not kept in the object. The minimum duration here comes from the
    // configuration, whereas minimumQueryDuration() answers from AppState.
    const ZenkConfig c = ZenkConfig::load();
    PageConfig p;
    p.apiPort = int(c.apiPort);
    p.dumpFontSize = int(c.dumpFontSize);
    p.minimumQueryDuration = c.minimumQueryDuration;
    p.dumpsColor = c.dumpsColor;
    p.queriesColor = c.queriesColor;
    p.jobsColor = c.jobsColor;
    p.viewsColor = c.viewsColor;
    p.requestsColor = c.requestsColor;
    p.logsColor = c.logsColor;
    // The page receives a token derived from the secret, not the secret itself. When no secret can
    // be read, pageToken keeps the default it has in PageConfig.
    if (const auto secret = apisecret::read(Paths::baseDir())) p.pageToken = apisecret::pageToken(*secret);
    return p;
}

void AppDumpsWindowEnvironment::saveMinimumQueryDuration(double seconds)
{
    // Changes the field that pageConfig() reads back; AppState and the server are told by the
    // other duration methods, so this call alone does not reach them.
    ZenkConfig::update([seconds](ZenkConfig& c) { c.minimumQueryDuration = seconds; });
}

void AppDumpsWindowEnvironment::deleteAllDumpRecords()
{
    PersistenceController::shared().deleteAll(QStringLiteral("CDDump"));
}

void AppDumpsWindowEnvironment::showSettingsPanel(const QString& pane)
{
    // An unset hook makes this a no-op, because calling an empty std::function would throw
    // std::bad_function_call.
    if (m_hooks.showSettingsPanel) m_hooks.showSettingsPanel(pane);
}

void AppDumpsWindowEnvironment::openUrl(const QUrl& url) { Desktop::shared().openUrl(url); }

void AppDumpsWindowEnvironment::closeKeyWindow()
{
    if (m_hooks.closeKeyWindow) m_hooks.closeKeyWindow();
}

bool AppDumpsWindowEnvironment::canKeepWindowOnTop() const
{
    // An unset hook counts as yes: no hook gives true, a hook answering false gives false.
    return !m_hooks.canKeepWindowOnTop || m_hooks.canKeepWindowOnTop();
}

void AppDumpsWindowEnvironment::setDumpsWindowLevel(bool pinned)
{
    if (m_hooks.setDumpsWindowLevel) m_hooks.setDumpsWindowLevel(pinned);
}

void AppDumpsWindowEnvironment::postOpenDumps() { AppEvents::shared().notify(QStringLiteral("openDumps")); }

void AppDumpsWindowEnvironment::trackEvent(const QString& name) { UsageAnalytics::shared().track(name); }

DumpViewModel* makeStoredDumpViewModel(const std::shared_ptr<MailStore>& store)
{
    // Both callbacks hold the shared pointer, so the store stays alive as long as the view model
    // keeps them. The caller has to give the result an owner, as installInsightsViews does with
    // setParent.
    auto* viewModel = new DumpViewModel([store] { return store->dumpRecords(); }, nullptr,
                                        [store](std::function<void()> job) { store->async(std::move(job)); });
    // The store signals on its own thread; the model re-reads on its.
    QObject::connect(store.get(), &MailStore::changed, viewModel, &DumpViewModel::storeChanged, Qt::QueuedConnection);
    return viewModel;
}

void installInsightsViews(DumpsWindowEnvironment* environment, const QString& resourcesDir)
{
    const QString page = resourcesDir + QStringLiteral("/DumpServerVueApp/index.html");
    AppWindowContents::registerContent(AppWindow::dumps, AppWindowContent{
        QUrl(QStringLiteral("qrc:/Zenk/InsightsWindow/DumpsWindow.qml")), [environment, page]() -> QObject* {
            // Runs when the content is made, so store, port and editor are looked up then and not
            // at registration. The view model comes first because DumpsWindowModel takes it; as
            // the model's child it is then deleted along with it.
            auto* viewModel = makeStoredDumpViewModel(PersistenceController::shared().store());
            auto* model = new DumpsWindowModel(environment, viewModel, page);
            viewModel->setParent(model);
            viewModel->setPort(environment->pageConfig().apiPort);
            // An empty default becomes phpstorm, so setIde() gets a name in either case.
            viewModel->setIde(environment->defaultIde().isEmpty() ? QStringLiteral("phpstorm") : environment->defaultIde());
            return model;
        }});
    InsightsSettings::setEnvironment(environment);
    SettingsWindowModel::registerPaneContent(DumpSettingsModel::paneIdentifier(),
                                             QUrl(QStringLiteral("qrc:/Zenk/InsightsWindow/DumpSettingsPane.qml")));
}

} // namespace zenk
