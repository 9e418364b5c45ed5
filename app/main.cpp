// The Zenk application: the tray icon, the windows, and behind them the services, the
// privileged helper and the internal API server.

#include "api/InternalAPIServer.h"
#include "core/Paths.h"
#include "core/UsageEvents.h"
#include "core/UserDefaults.h"
#include "core/ZenkConfig.h"
#include "startup/Zenk.h"
#include "platform/CrashReport.h"
#include "platform/Log.h"
#include "platform/SharedObjects.h"
#include "shell/ApiAvailability.h"
#include "shell/AppDelegate.h"
#include "shell/CrashReports.h"
#include "desktop/AppState.h"
#include "desktop/Appearance.h"
#include "desktop/Desktop.h"
#include "desktop/DesktopNotifications.h"
#include "desktop/PortalFolderChooser.h"
#include "desktop/LocalAuthorityTrust.h"
#include "desktop/LocalDomainResolution.h"
#include "shell/ShellApiEnvironment.h"
#include "shell/WindowPlacement.h"
#include "shell/StudioWiring.h"
#include "desktop/StudioOrchestrator.h"
#include "settings/GeneralSettingsModel.h"
#include "settings/SettingsPanes.h"
#include "settings/SettingsSearch.h"
#include "shell/ShellSettingsEnvironment.h"
#ifdef ZENK_HAS_RUNTIME_PANES
#include "shell/RuntimePanesWiring.h"
#endif
#include "shell/SystemEnvironment.h"
#include "shell/UnreadableFileNotices.h"
#include "shell/ZenkNotificationCenter.h"
#include "sites/SitesHooks.h"
#include "sites/SitesViewModel.h"

#ifdef ZENK_HAS_WHATSNEW_WINDOW
#include "whatsnew/WhatsNewWindowManager.h"
#include "whatsnew/qml/QuickWhatsNewHost.h"
#endif
#ifdef ZENK_HAS_ONBOARDING_WINDOW
#include "onboarding/qml/OnboardingWindow.h"
#include <QDir>
#include <QFileDialog>
#endif
#ifdef ZENK_HAS_MAIL_WINDOW
#include "mailwindow/MailWindowActions.h"
#include "mailwindow/MailWindowContent.h"
#endif
#include "shell/qml/AiProvidersWiring.h"
#include "shell/qml/AppearancePalette.h"
#include "shell/qml/DialogStartupUi.h"
#ifdef ZENK_HAS_WIZARD
#include "shell/WizardWiring.h"
#include "sites/SiteWizard.h"
#include "sites/SitesViewModel.h"
#include "wizard/ModelPickerStore.h"
#include "wizard/WizardScreens.h"
#include "wizard/WizardViewModel.h"
#endif
#ifdef ZENK_HAS_OPTIONAL_SERVICES
#include "services/optional/OptionalServices.h"
#endif
#include "logswindow/LogViewerShell.h"
#include "shell/qml/QuickWindowHost.h"
#include "shell/qml/WindowActivation.h"
#include "siteswindow/browser/qml/SitesWindowShell.h"
#include "shell/qml/UpdateCheckWindow.h"
#include "ui/DesktopLook.h"
#include "ui/FrameTrace.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDesktopServices>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTimer>
#include <QTextStream>
#include <QtQml/qqmlextensionplugin.h>
#ifdef ZENK_MAIL_HAS_WEBENGINE
#include <QtWebEngineQuick/qtwebenginequickglobal.h>
#endif

#ifdef ZENK_HAVE_INSIGHTS_WINDOW
#include "shell/AppDumpsWindowEnvironment.h"
#include <QQuickWindow>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>
Q_IMPORT_QML_PLUGIN(Zenk_InsightsWindowPlugin)
#endif

#include <csignal>
#include <cstdio>
#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

Q_IMPORT_QML_PLUGIN(Zenk_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_DesktopPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_UiPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_Shell_ViewsPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_LogsWindowPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_SitesWindowPlugin)
#ifdef ZENK_HAS_DICTATION
#include "dictation/DictationService.h"
#include "dictation/SpeechEngine.h"
#endif
#ifdef ZENK_HAS_PROMPT_DICTATION
#include "shell/DictationWiring.h"
#endif
#ifdef ZENK_HAS_SHARING
#include "shell/IntegrationSettingsWiring.h"
#include "shell/SharingWiring.h"
#include <QClipboard>
Q_IMPORT_QML_PLUGIN(Zenk_TunnelPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_SharingPlugin)
#endif
#ifdef ZENK_HAS_CLOUD_DEPLOY
#include "api/ApiSecret.h"
#include "integrations/cloud/CloudAccounts.h"
#include "integrations/oauth/IntegrationViewModel.h"
#include "shell/CloudWiring.h"
Q_IMPORT_QML_PLUGIN(Zenk_CloudPlugin)
#endif
#ifdef ZENK_HAS_REMOTE_SITES
#include "shell/RemoteSitesWiring.h"
Q_IMPORT_QML_PLUGIN(Zenk_IntegrationsPlugin)
#endif
#ifdef ZENK_HAS_SERVICES_UI
#include "shell/ServicesUiWiring.h"
Q_IMPORT_QML_PLUGIN(Zenk_ServicesPlugin)
#endif
#ifdef ZENK_HAS_MAIL_WINDOW
Q_IMPORT_QML_PLUGIN(Zenk_MailWindowPlugin)
#endif
#ifdef ZENK_HAS_ONBOARDING_WINDOW
Q_IMPORT_QML_PLUGIN(Zenk_OnboardingPlugin)
#endif
#ifdef ZENK_HAS_WHATSNEW_WINDOW
Q_IMPORT_QML_PLUGIN(Zenk_WhatsNewPlugin)
#endif
#ifdef ZENK_HAS_SITE_INSPECTOR
#include "sites/SitesViewModel.h"
#include "siteswindow/inspector/McpRegistration.h"
#include "siteswindow/inspector/ApplicationsDashboardModel.h"
#include "siteswindow/inspector/SiteInspectorModel.h"
#include "siteswindow/inspector/SiteBadges.h"
#include "siteswindow/inspector/SitePreviewRendererProcess.h"
#include "siteswindow/inspector/SitePreviewSnapshotService.h"
#if __has_include("siteswindow/browser/SitesWindowSlots.h")
#include "siteswindow/browser/SitesWindowSlots.h"
#define ZENK_HAS_SITES_WINDOW_SLOTS 1
#endif
Q_IMPORT_QML_PLUGIN(Zenk_SitesWindow_InspectorPlugin)
#ifdef ZENK_HAS_OPTIONAL_SERVICES
#include "services/optional/ServiceViewModel.h"
#include "siteswindow/inspector/SiteServicesSection.h"
#endif
#endif

using namespace zenk;

namespace {

void printFolders(QTextStream& out)
{
    const ZenkConfig config = ZenkConfig::load();
    out << "Base folder:        " << Paths::baseDir() << "\n"
        << "Configuration file: " << ZenkConfig::filePath() << "\n"
        << "Command-line tools: " << Paths::binPath() << "\n"
        << "Logs:               " << Paths::logPath() << "\n"
        << "Sites folder:       " << Paths::sitesPath() << "\n"
        << "Services data:      " << Paths::sharedServicesPath() << "\n"
        << "Resources:          " << Paths::resourcesDir() << "\n"
        << "API port:           " << config.apiPort << "\n"
        << "SMTP port:          " << config.smtpPort << "\n";
}

bool hasArgument(int argc, char* argv[], const char* name)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return true;
    }
    return false;
}

void setIdentity()
{
    QCoreApplication::setApplicationName(QStringLiteral("Zenk"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("zenk.dev"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZENK_VERSION));
}

// A desktop session, or a platform chosen by hand (QT_QPA_PLATFORM=offscreen).
bool hasDisplay()
{
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY")
           || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// SIGTERM and SIGINT end the application the way "Quit" does: services stopped first.
int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}

#ifdef ZENK_TEST_BUILD
// Tests of the crash report make the running application fault on purpose, by this name.
[[gnu::noipa]] void faultOnPurpose(int* target)
{
    *static_cast<volatile int*>(target) = 1;
}
#endif

} // namespace

int main(int argc, char* argv[])
{
    // This process may be the crash reporter another run of Zenk started from its crash
    // handler: it writes that run's stacks and ends, before anything else is set up.
    if (const std::optional<int> reporter = crash::runReporterIfAsked(argc, argv))
        return *reporter;

    if (hasArgument(argc, argv, "--paths") || hasArgument(argc, argv, "--help") || hasArgument(argc, argv, "-h")
        || hasArgument(argc, argv, "--version") || hasArgument(argc, argv, "-v")) {
        QCoreApplication app(argc, argv);
        setIdentity();
        QCommandLineParser parser;
        parser.setApplicationDescription(QStringLiteral("A local PHP development environment."));
        parser.addHelpOption();
        parser.addVersionOption();
        parser.addOption({QStringLiteral("paths"), QStringLiteral("Print where Zenk keeps its files and exit.")});
        parser.addOption({QStringLiteral("enable-logfile"), QStringLiteral("Write the output to a log file.")});
        parser.addPositionalArgument(QStringLiteral("url"), QStringLiteral("zenk:// URLs to open."), QStringLiteral("[url...]"));
        parser.process(app);
        QTextStream out(stdout);
        printFolders(out);
        return 0;
    }

    if (!hasDisplay()) {
        std::fprintf(stderr,
                     "Zenk is a desktop application and found no display (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                     "Start it from a desktop session, or without a display as:\n"
                     "    QT_QPA_PLATFORM=offscreen %s\n"
                     "(the services and the API run; no tray icon or window is visible).\n",
                     argv[0]);
        return 2;
    }

#if defined(ZENK_HAVE_INSIGHTS_WINDOW) || defined(ZENK_MAIL_HAS_WEBENGINE)
    // Web views (the Insights page, mail bodies): the engine is set up before the application.
    QtWebEngineQuick::initialize();
#endif
#ifdef ZENK_MAIL_HAS_WEBENGINE
    MailWindowActions::enableWebBodies(true);
#endif
    QApplication app(argc, argv);
    // The shared API server, then every other shared object that holds Qt resources (the
    // mail windows' store among them), ends before the application object, after
    // everything below that uses them: the store closes its database through Qt's SQL
    // layer, which is gone once the application object is (quitting after a caught mail
    // crashed).
    const auto endSharedObjects = qScopeGuard([] {
        InternalAPIServer::endShared();
        SharedObjects::endAll();
    });
    setIdentity();
    // Before anything reads the preferences: a damaged file is set aside, never rewritten
    // from what QSettings made of it.
    UserDefaults::checkFile();
    // Before anything reads or writes there: an older install left its files open to all.
    Paths::makeBaseDirPrivate();
    // From here on a crash leaves a report beside the log.
    installCrashReports();
    QGuiApplication::setDesktopFileName(QStringLiteral("dev.zenk.Zenk"));
    // A tray application: closing the last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);
#ifdef ZENK_TEST_BUILD
    // Tests count the frames each window renders while nothing changes.
    if (const QString trace = qEnvironmentVariable("ZENK_FRAME_TRACE"); !trace.isEmpty() && !installFrameTrace(trace))
        std::fprintf(stderr, "Zenk: cannot write the frame trace to %s\n", qPrintable(trace));
#endif
    // One controls style, the desktop's icon theme (Adwaita where it names none) and font.
    installDesktopLook();

    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));

    auto desktop = std::make_shared<SystemDesktop>();
    desktop->setUrlOpener([](const QUrl& url) { return QDesktopServices::openUrl(url); });
    Desktop::setShared(desktop);

    Zenk::setUi(std::make_shared<DialogStartupUi>());
    Zenk::setHelperInstallation(std::make_shared<SystemHelperInstallation>());

    // The studio's orchestrator is the one the application state and the API take.
#ifdef ZENK_HAS_SITE_INSPECTOR
    // The sites' agent badge follows the sessions' runs.
    const auto studio = installStudio([](const QString& site, bool busy) { AgentActivityStore::shared().setBusy(site, busy); });
#else
    const auto studio = installStudio();
#endif
    installAiProvidersConnection();
    AppState& state = AppState::shared();
#ifdef ZENK_HAS_OPTIONAL_SERVICES
    // The stored optional services that start automatically join the services at launch.
    OptionalServices::install();
#endif
    InternalAPIServer::setSharedEnvironment(std::make_shared<ShellApiEnvironment>(state, studio));
    installSitesHooks(state);
    SitesHooks::shared().applicationIsActive = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };

#ifdef ZENK_HAS_SITE_INSPECTOR
    // Site previews render in a program of their own that has no window on screen; every
    // load of the site list prunes the stored ones.
    SitePreviewRendererProcess previewRenderer(SitePreviewRendererProcess::defaultProgram());
    SitePreviewSnapshotService::shared().setRenderer(&previewRenderer);
    SitesHooks::shared().pruneSnapshots = [](const QList<KestroSitePtr>& sites) {
        SitePreviewSnapshotService::shared().pruneAfterLoad(sites);
    };
#ifdef ZENK_HAS_REMOTE_SITES
    registerRemoteSiteViews();
#endif
#ifdef ZENK_HAS_OPTIONAL_SERVICES
    // The inspector's services section works with the user's stored optional services.
    {
        const auto record = [](const StoredService& s) {
            return SiteServiceRecord{s.uuidText(), s.name, s.type.rawValue, s.port, s.version, s.environmentVariables()};
        };
        auto& source = SiteServicesSource::shared();
        source.storedServices = [record] {
            QList<SiteServiceRecord> list;
            for (const StoredService& s : ServiceViewModel::shared().storedServices())
                list << record(s);
            return list;
        };
        source.availableServices = [] {
            QList<AvailableServiceEntry> list;
            for (const auto& a : ServiceViewModel::shared().availableServices())
                if (a)
                    list << AvailableServiceEntry{a->type, a->label};
            return list;
        };
        source.installService = [record](const QString& type, std::function<void(double)> progress,
                                         SiteServicesSource::InstallDone done, SiteServicesSource::PortChosen portChosen) {
            ServiceViewModel::shared().installService(
                type,
                [record, done](std::optional<StoredService> s, std::optional<QString> error) {
                    done(s ? std::optional(record(*s)) : std::nullopt, error);
                },
                progress, portChosen);
        };
    }
#endif
#ifdef ZENK_HAS_SITES_WINDOW_SLOTS
    SitesWindowSlots::registerInspector({QUrl(QStringLiteral("qrc:/Zenk/SitesWindow/Inspector/SiteInspectorView.qml")),
                                         [&state]() -> QObject* { return new SiteInspectorModel(&SitesViewModel::shared(), &state); }});
    SitesWindowSlots::registerDashboard(
        {QUrl(QStringLiteral("qrc:/Zenk/SitesWindow/Inspector/ApplicationsDashboardView.qml")),
         [&state]() -> QObject* { return new ApplicationsDashboardModel(&SitesViewModel::shared(), &state); }});
#endif
#endif

    AppearancePalette palette;
    Appearance::shared().followDesktopScheme();

    SystemLaunchEnvironment environment;
    environment.setOptionKeyProbe([] { return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier); });
    registerLogViewerWindow();
#ifdef ZENK_HAS_MAIL_WINDOW
    AppWindowContents::registerContent(AppWindow::mails, {mailWindowComponent(), &makeMailWindowModel});
#endif
    // The tray and every window say so while the internal API is down.
    ApiAvailabilityModel apiAvailability;
    apiAvailability.follow(InternalAPIServer::shared());
    QuickWindowHost host(engine);
    host.setApiAvailability(&apiAvailability);
    AppDelegate delegate(environment, host, state);
    delegate.setApiAvailability(&apiAvailability);
    delegate.setServiceAlerts(&ServiceAlerts::shared());
    // Every window says so while the helper is gone, with the tray's action to restart it.
    HelperAlertModel helperAlert;
    helperAlert.follow(ServiceAlerts::shared(), [&delegate] { delegate.perform(QStringLiteral("restartHelper")); });
    host.setHelperAlert(&helperAlert);
    delegate.setLocalDomain(&LocalDomainResolution::shared());
    // "Check for Updates…" shows its result in a window of its own.
    const std::unique_ptr<QQuickWindow> updateWindow = makeUpdateCheckWindow(engine, environment.updateCheck());
    // The sites window's toolbar reaches the other windows through the shell's actions.
    registerSitesWindow([&delegate](const QString& action) { delegate.perform(action); });
#ifdef ZENK_HAS_WIZARD
    // The new-site wizard: the sites model owns it and hands its runs to the pending
    // build; the dashboard's composer card shows its view.
    {
        SitesViewModel& sites = SitesViewModel::shared();
        auto* wizard = new WizardViewModel();
        wizard->screens()->setNameTaken([&sites](const QString& name) { return sites.isSiteNameTaken(name); });
        wizard->screens()->setStore(&ModelPickerStore::shared());
        connectModelPicker(studio, ModelPickerStore::shared());
        installInspectorStudio(ModelPickerStore::shared());
        ShellLogWindowServices::studioModelsKnown() = [] { return !ModelPickerStore::shared().entries().isEmpty(); };
        offerDictation(*wizard);
        QObject::connect(&state, &AppState::freeModelsEnabledChanged, &ModelPickerStore::shared(),
                         [] { ModelPickerStore::shared().rebuild(); });
        wizard->screens()->setProviderSettingsOpener([&delegate] { delegate.showSettingsPanel(QStringLiteral("ai")); });
        wizard->setRunStarter([&sites, wizard](bool link) {
            if (link)
                sites.startLinkProjectBuild(wizard);
            else
                sites.startCreateProjectBuild(wizard);
        });
        wizard->setFinishHandler([&sites](const QString& host) { sites.loadSites(true, true, host); });
        sites.setComposerWizard(wizard);
        SiteWizard::setViewComponent(QUrl(QStringLiteral("qrc:/Zenk/Wizard/SiteWizardView.qml")));
        delegate.setSiteWizardHandler([&sites](const std::optional<QString>& kit, const std::optional<QString>& name) {
            sites.showSiteWizard(kit, name);
        });
    }
#endif
    environment.setDelegate(&delegate);
#ifdef ZENK_HAS_WHATSNEW_WINDOW
    // The what's-new windows: made in this engine, over the application state.
    AppStateWhatsNewSettings whatsNewSettings(state);
    QuickWhatsNewHost whatsNewHost(engine, whatsNewSettings,
                                   {[&delegate](bool track, bool center) { delegate.showSitesWindow(track, center); },
                                    [&delegate] { delegate.updateActivationPolicy(); },
                                    [&environment] { return environment.isOnboardingCompleted(); },
                                    [&environment] { return environment.isDevtoolsEnabled(); },
                                    {}});
    WhatsNewWindowManager::shared().setHost(&whatsNewHost);
    const auto forgetWhatsNewHost = qScopeGuard([] { WhatsNewWindowManager::shared().setHost(nullptr); });
#endif
#ifdef ZENK_HAS_ONBOARDING_WINDOW
    // The first-run window: the flow reaches the shell's settings and windows here.
    registerOnboardingWindow(
        {[&state](bool on) { state.setStudioEnabled(on); },
         [&host] {
             const auto key = host.keyWindow();
             return key ? QString::number(int(*key)) : QString();
         },
         [&delegate] { delegate.showSitesWindow(true, true); },
         [&host](const QString& window) { host.close(AppWindow(window.toInt())); },
         [] {
             const QString folder = QFileDialog::getExistingDirectory(nullptr, QStringLiteral("Choose your sites folder"),
                                                                      QDir::homePath());
             return folder.isEmpty() ? std::nullopt : std::optional<QString>(folder);
         }});
#endif
#ifdef ZENK_HAS_SERVICES_UI
    // The Services pane, its popover on the sites toolbar, the log windows and the status
    // menu's services list.
    ServicesUiWiring servicesUi(engine, delegate, [&host] { return host.window(AppWindow::sites); });
#ifdef ZENK_HAS_SITES_WINDOW_SLOTS
    SitesWindowSlots::registerServicesPopover();
#endif
#endif
    auto settingsEnvironment = std::make_shared<ShellSettingsEnvironment>();
#ifdef ZENK_HAS_SITE_INSPECTOR
    settingsEnvironment->setMcpHooks({[] { return !McpRegistration::shared().globalAgents().isEmpty(); },
                                      [] { McpRegistration::shared().refresh(true); },
                                      [](bool installed) { return McpRegistration::setGlobalInstalled(installed); }});
    QObject::connect(&McpRegistration::shared(), &McpRegistration::globalAgentsChanged, settingsEnvironment.get(),
                     &SettingsEnvironment::mcpChanged);
#endif
    SettingsPanes::setEnvironment(settingsEnvironment);
#ifdef ZENK_HAS_DICTATION
    // The AI pane's dictation row and its search entry show while a speech model and a
    // microphone are there; its picker offers the installed models' languages.
    SettingsSearchEntry::setDictationAvailability([] { return DictationService::isAvailable(); });
    AiSettingsModel::setDictationLocales([] { return installedSpeechLocales(); });
#endif
#ifdef ZENK_HAS_PROMPT_DICTATION
    offerPromptDictation();
#endif
#ifdef ZENK_HAS_RUNTIME_PANES
    RuntimePanesWiring runtimePanes;
#endif
#ifdef ZENK_HAS_SHARING
    // The tunnel share: the Sharing pane, the inspector's Share button and the account's
    // sign-in, whose callback comes through the shared OAuth router.
    SharingWiring sharing(engine, {Paths::binPath(), QDir::homePath(), [](const QUrl& url) { Desktop::shared().openUrl(url); },
                                   [](const QString& text) { QGuiApplication::clipboard()->setText(text); },
                                   [&delegate](const QString& pane) { delegate.showSettingsPanel(pane); },
                                   [](const QString& event) { UsageAnalytics::shared().track(event); }});
#ifdef ZENK_HAS_CLOUD_DEPLOY
    // The cloud deploy: the inspector's Deploy button, the cloud account's browser sign-in
    // and the runner, which asks its questions through the local API.
    // Cloud accounts that an earlier version kept in a file of their own join the one
    // integrations list first.
    {
        const cloud::CloudAccountMove move = cloud::moveCloudAccountFile(
            Paths::configRootPath() + QStringLiteral("cloud-accounts.json"), IntegrationViewModel::shared());
        if (move.outcome == cloud::CloudAccountMove::Outcome::moved)
            logLine(QStringLiteral("[Cloud] %1 saved cloud account(s) moved into the integrations list").arg(move.accounts));
        if (!move.detail.isEmpty())
            logLine(QStringLiteral("[Cloud] ") + move.detail);
    }
    CloudWiring cloudDeploy(engine, {Paths::binPath(), Paths::resourcesDir(), QDir::homePath(), nullptr,
                                     apisecret::filePath(Paths::baseDir()),
                                     [] { return InternalAPIServer::shared().boundPort(); },
                                     [](const QUrl& url) { Desktop::shared().openUrl(url); },
                                     [](const QString& event) { UsageAnalytics::shared().track(event); }});
#endif
    // The Integrations page: the accounts and sign-ins of the services above, the cloud's
    // included when the cloud deploy is built.
    IntegrationSettingsWiring::Setup integrationsSetup{&sharing.platform(), [](const QUrl& url) { Desktop::shared().openUrl(url); },
                                                       [](const QString& event) { UsageAnalytics::shared().track(event); }};
#ifdef ZENK_HAS_CLOUD_DEPLOY
    integrationsSetup.cloudSignIn = &cloudDeploy.signIn();
#endif
    IntegrationSettingsWiring integrations(std::move(integrationsSetup));
#endif
    host.setModels(delegate.settingsModel(), delegate.mainMenu());
    host.setActionHandler([&delegate](const QString& action) { delegate.perform(action); });
    host.setShortcutHandler([&delegate](const QString& name) { delegate.performShortcut(name); });
    QObject::connect(&host, &QuickWindowHost::windowWillClose, &delegate, &AppDelegate::handleWindowWillClose);
    QObject::connect(&host, &QuickWindowHost::windowBecameKey, &delegate, &AppDelegate::windowDidBecomeKey);
    QObject::connect(&host, &QuickWindowHost::windowResignedKey, &delegate, &AppDelegate::windowDidResignKey);
#ifdef ZENK_HAVE_INSIGHTS_WINDOW
    AppDumpsWindowEnvironment insightsEnvironment(
        state, InternalAPIServer::shared(),
        {[&delegate](const QString& pane) { delegate.showSettingsPanel(pane); }, [&delegate] { delegate.closeKeyWindow(); },
         [&host](bool pinned) {
             if (QQuickWindow* window = host.window(AppWindow::dumps)) window->setFlag(Qt::WindowStaysOnTopHint, pinned);
         },
         [] { return windowsCanStayOnTop(QGuiApplication::platformName()); }});
    installInsightsViews(&insightsEnvironment, Paths::resourcesDir());
#endif

    // Settings → General's "+" asks the desktop portal's file chooser where one runs.
    PortalFolderChooser folderChooser;
    GeneralSettingsModel::setFolderChooser(
        [&folderChooser](const QString& title, std::function<void(const QString&)> done, std::function<void()> unavailable) {
            folderChooser.chooseFolder(title, std::move(done), std::move(unavailable));
        });
    const auto forgetFolderChooser = qScopeGuard([] { GeneralSettingsModel::setFolderChooser({}); });
    DesktopNotifications::shared().setResponseHandler([](const QString& action, const QVariantMap& userInfo) {
        // The notice of a window the compositor kept behind brings it forward on a click.
        if (WindowActivation::shared().handleNotificationResponse(action, userInfo))
            return;
        ZenkNotificationCenter::shared().handleResponse(action, userInfo);
    });
    ZenkNotificationCenter::shared().setHooks(
        {&state, &StudioOrchestrator::shared(), [&delegate] { delegate.showSitesWindow(true, false); },
         [](const QString& name, const QVariantMap& properties) { UsageAnalytics::shared().track(name, properties); },
         [](const QString& url) { Desktop::shared().openUrl(QUrl(url)); }});
    // A state file that did not parse is told in a notice: those found so far waited for
    // this moment, later ones are told as they are found.
    UnreadableFileNotices unreadableFiles(
        [](const QString& title, const QString& body) { DesktopNotifications::shared().post(title, body, {}); });
    unreadableFiles.follow();

    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) == 0) {
        auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &delegate, [&delegate] {
            char byte = 0;
            [[maybe_unused]] const auto got = ::read(g_signalPipe[0], &byte, 1);
            logLine(QStringLiteral("[Shell] asked to quit by a signal"));
            delegate.applicationShouldTerminate();
        });
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &action, nullptr);
        ::sigaction(SIGINT, &action, nullptr);
    }

    // Whether the sites' names reach this computer through the system's resolver: once
    // the services had a moment to start, and again whenever the list of sites was read.
    // Before onboarding ends there is no helper to route them yet: its last step asks.
    if (environment.isOnboardingCompleted())
        QTimer::singleShot(std::chrono::seconds(3), &LocalDomainResolution::shared(), &LocalDomainResolution::check);
    QObject::connect(&SitesViewModel::shared(), &SitesViewModel::sitesLoaded, &LocalDomainResolution::shared(),
                     [&environment] {
                         if (environment.isOnboardingCompleted())
                             LocalDomainResolution::shared().check();
                     });

    // The local certificate authority: an earlier install's replaced, and trusted by the
    // system and the browsers whenever it is new (made by the first secured site).
    QTimer::singleShot(std::chrono::seconds(3), &LocalAuthorityTrust::shared(), &LocalAuthorityTrust::start);

    const QStringList arguments = QCoreApplication::arguments();
    delegate.applicationWillFinishLaunching(arguments);
    delegate.applicationDidFinishLaunching(arguments);
    if (environment.quitRequested())
        return 0;
    // After the log file is set up, and only in the run that stays (a second launch that
    // handed over has ended above): the previous run's crash, told once.
    announcePreviousCrash([](const QString& title, const QString& body) { DesktopNotifications::shared().post(title, body, {}); });
#ifdef ZENK_TEST_BUILD
    if (qEnvironmentVariable("ZENK_TEST_FAULT") == QLatin1String("segv"))
        QTimer::singleShot(0, &app, [] { faultOnPurpose(nullptr); });
#endif
    return app.exec();
}
