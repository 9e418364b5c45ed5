#include "shell/SystemEnvironment.h"

#include "api/InternalAPIServer.h"
#include "capture/dumps/DevtoolsDumpStore.h"
#include "capture/mail/PersistenceController.h"
#include "core/Paths.h"
#include "core/Shell.h"
#include "core/UsageEvents.h"
#include "core/UserDefaults.h"
#include "startup/Zenk.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/helperproto/XPCClient.h"
#include "runtimes/PhpVersion.h"
#include "runtimes/PhpVersionManager.h"
#include "runtimes/SystemPhpVersions.h"
#include "services/Mailservice.h"
#include "services/DevtoolsSwitch.h"
#include "services/Service.h"
#include "services/ServicesManager.h"
#include "scripting/ZenkDBusService.h"
#include "sites/SitesHooks.h"
#include "runtimes/NodeVersionManager.h"
#include "desktop/Appearance.h"
#include "desktop/Desktop.h"
#include "desktop/ExternalApps.h"
#include "desktop/DesktopNotifications.h"
#include "settings/KeyboardShortcuts.h"
#include "shell/GlobalShortcuts.h"
#include "shell/LaunchMigrations.h"
#include "shell/SingleInstance.h"
#include "desktop/StudioTools.h"
#include "shell/UpdateCheckModel.h"
#include "shell/Updater.h"
#include "desktop/WorkspaceRegistry.h"
#include "shell/ZenkNotificationCenter.h"
#include "integrations/brennock/Brennock.h"
#include "integrations/oauth/OAuthCallbackRouter.h"
#include "integrations/plumet/Plumet.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QThreadPool>
#include <QTimer>

namespace zenk {

LaunchMigrations::Hooks LaunchMigrations::systemHooks()
{
    Hooks hooks;
    hooks.onboardingCompleted = [] { return Zenk::isOnboardingCompleted(); };
    hooks.supportedPhpVersions = [] {
        QStringList versions;
        for (PhpVersion* version : PhpVersion::catalogue())
            versions.append(version->version());
        return versions;
    };
    hooks.installedPhpVersions = [] {
        QStringList versions;
        for (PhpVersion* version : zenk::installedPhpVersions())
            versions.append(version->version());
        return versions;
    };
    hooks.injectPhpIniScanDirs = [](const QString& version) { Zenk::injectPhpIniScanDirs(version); };
    hooks.copyPhpConfig = [](const QString& version) { Zenk::copyPhpConfig(version); };
    hooks.resourcePath = Paths::resourcesDir();
    return hooks;
}

// --- the sites model's hooks ---

namespace {

QList<NodeVersionInfo> nodeInfos(const QList<NodeVersionPtr>& versions)
{
    QList<NodeVersionInfo> infos;
    for (const NodeVersionPtr& v : versions) {
        if (v && v->isInstalled())
            infos.append({v->id(), v->version(), v->updateAvailable()});
    }
    return infos;
}

} // namespace

void installSitesHooks(AppState& state)
{
    SitesHooks& hooks = SitesHooks::shared();
    QPointer<AppState> settings(&state);
    hooks.editorUrl = [](const QString& file) { return IDEHelper::url(file); };
    hooks.openUrl = [](const QUrl& url) { Desktop::shared().openUrl(url); };
    // What the application state has detected so far, on a worker: the sites window asks
    // for it while it lays out and must never wait for the user's login shell.
    hooks.defaultNodeVersion = [settings] { return settings ? settings->defaultNodeVersion() : QString(); };
    hooks.workspaceSites = [] {
        QSet<QString> sites;
        for (const SiteWorkspace& workspace : WorkspaceRegistry::load().value_or(QList<SiteWorkspace>{}))
            sites.insert(workspace.site);
        return sites;
    };
    hooks.cachedNodeVersions = [] { return nodeInfos(NodeVersionManager::shared().cachedInstalledNodeVersions()); };
    hooks.installedNodeVersions = [](std::function<void(QList<NodeVersionInfo>)> done) {
        NodeVersionManager::shared().installedNodeVersions(
            [done = std::move(done)](const QList<NodeVersionPtr>& versions) { done(nodeInfos(versions)); });
    };
    hooks.postNotification = [](const NewSiteNotice& notice) {
        DesktopNotifications::shared().post(notice.title, notice.body,
                                            {{QStringLiteral("createdSite"), notice.createdSite}});
    };
    hooks.trackEvent = [](const QString& name) { UsageAnalytics::shared().track(name); };
    // The deployment-service clients list a site's links: Brennock first, then Plumet.
    // Both live for the whole run, so the hooks hold them without owning them.
    hooks.remoteSiteProviders = {
        std::shared_ptr<RetrievesLinkedRemoteSitesProtocol>(&Brennock::shared(), [](auto*) {}),
        std::shared_ptr<RetrievesLinkedRemoteSitesProtocol>(&Plumet::shared(), [](auto*) {})};
}

// --- the launch environment ---

SystemLaunchEnvironment::SystemLaunchEnvironment(QObject* parent) : QObject(parent) {}

SystemLaunchEnvironment::~SystemLaunchEnvironment() = default;

void SystemLaunchEnvironment::setDelegate(AppDelegate* delegate)
{
    m_delegate = delegate;
    // Sign-ins that come back through zenk://oauth go to the flow waiting for their state.
    if (delegate)
        delegate->setOAuthHandler([](const QString& url) { OAuthCallbackRouter::shared().route(url); });
}

void SystemLaunchEnvironment::seedStudioWidget()
{
    WidgetUpdater::shared().seedFromBundle();
    WidgetUpdater::shared().syncWidgetPathsToConfig();
}

void SystemLaunchEnvironment::runLaunchMigrations()
{
    // The distribution's PHP counts as installed before anything reads the versions.
    SystemPhpVersions::linkIntoBinFolder();
    provideGlobalPhp();
    LaunchMigrations(LaunchMigrations::systemHooks()).run();
}

void SystemLaunchEnvironment::provideGlobalPhp()
{
    // Without a chosen version the newest installed one serves the parked sites; its
    // links ("php", the global FPM sockets) exist before nginx and FPM start.
    const QString key = QStringLiteral("activeVersion");
    const auto stored = UserDefaults::stringValue(key);
    PhpVersion* active = stored ? PhpVersion::find(*stored) : nullptr;
    if (!active || !active->isInstalled()) {
        const QList<PhpVersion*> installed = zenk::installedPhpVersions();
        if (installed.isEmpty())
            return;
        if (!stored) {
            active = PhpVersion::find(defaultPhpVersion());
            if (!active || !active->isInstalled())
                active = installed.first();
            UserDefaults::setValue(key, active->version());
            logLine(QStringLiteral("[PHP] PHP %1 serves the sites").arg(active->version()));
        } else {
            return;  // a chosen version that is not installed stays the user's choice
        }
    }
    const QString link = Paths::baseDir() + QStringLiteral("/zenk.sock");
    if (QFileInfo(link).symLinkTarget() != Paths::baseDir() + QStringLiteral("/zenk") + active->versionDigits() + QStringLiteral(".sock"))
        Zenk::linkGlobalPhp(active->version());
}

void SystemLaunchEnvironment::registerNotificationCategory()
{
    DesktopNotifications::shared().registerCategory(
        ZenkNotificationCenter::badgeFailedCategory,
        {{ZenkNotificationCenter::badgeFailedTurnOff, ZenkNotificationCenter::badgeFailedTurnOffTitle}});
}

bool SystemLaunchEnvironment::forwardToRunningInstance(const QStringList& arguments)
{
    if (!m_instance) {
        m_instance = new SingleInstance(QString(), this);
        connect(m_instance, &SingleInstance::messageReceived, this, [this](const QStringList& forwarded, const QString& token) {
            logLine(QStringLiteral("[Shell] another launch handed over: %1").arg(forwarded.mid(1).join(QLatin1Char(' '))));
            if (m_delegate)
                m_delegate->handleInstanceMessage(forwarded, token);
        });
    }
    // The token the desktop gave this launch goes with the arguments to a running copy,
    // or serves this copy's first window; never to what this process starts.
    const QString token = SingleInstance::takeLaunchToken();
    const bool forwarded = m_instance->forwardOrListen(arguments, token);
    if (!forwarded && m_delegate)
        m_delegate->handleLaunchActivationToken(token);
    if (forwarded) {
        logLine(QStringLiteral("[Shell] Zenk is already running for this user with the helper at %1: "
                               "this launch hands over to it and ends")
                    .arg(XPCClientHelper::socketPath()));
        return true;
    }
    // This copy is the running one: it also takes the application's name on the session
    // bus, through which the helper tells the services about their processes (before
    // any service starts).
    if (const auto registered = registerAppDBusService(); !registered)
        logLine(QStringLiteral("[Shell] the helper's notices will not arrive: ") + registered.error());
    return false;
}

void SystemLaunchEnvironment::migrateDevServerAutoStart()
{
    DevServerAutoStartMode::migrateIfNeeded();
}

void SystemLaunchEnvironment::startUpdater()
{
    m_updater = new Updater(QCoreApplication::applicationVersion(), QStringLiteral(ZENK_BUILD_NUMBER), this);
    // The usage events reach their file at least once a minute.
    auto* flush = new QTimer(this);
    flush->setInterval(60 * 1000);
    connect(flush, &QTimer::timeout, this, [] { UsageAnalytics::shared().flush(); });
    flush->start();
}

void SystemLaunchEnvironment::trackEvent(const QString& name, const QVariantMap& properties)
{
    UsageAnalytics::shared().track(name, properties);
}

void SystemLaunchEnvironment::flushAnalytics()
{
    UsageAnalytics::shared().flush();
}

void SystemLaunchEnvironment::applyAppearance(const QString& theme)
{
    zenk::applyAppearance(theme);
}

bool SystemLaunchEnvironment::isOnboardingCompleted()
{
    return Zenk::isOnboardingCompleted();
}

void SystemLaunchEnvironment::initialize(StartupDelegate& delegate)
{
    Zenk::initialize(delegate);
}

bool SystemLaunchEnvironment::isDevtoolsEnabled()
{
    return devtoolsSwitch();
}

void SystemLaunchEnvironment::registerGlobalShortcuts()
{
    if (!m_shortcuts) {
        m_shortcuts = new GlobalShortcuts(this);
        QPointer<GlobalShortcuts> shortcuts = m_shortcuts;
        ShortcutsModel::setDesktopBinding([shortcuts] { return shortcuts && shortcuts->portalPresent(); });
    }
    m_shortcuts->registerShortcuts([this](const QString& name) {
        if (m_delegate)
            m_delegate->performShortcut(name);
    });
}

void SystemLaunchEnvironment::startPhpUpdateChecks()
{
    PhpVersionManager::shared().startUpdateChecks();
}

void SystemLaunchEnvironment::startToolUpdater()
{
    BundledToolUpdater::shared().start();
}

void SystemLaunchEnvironment::installCliTools(std::function<void()> done)
{
    QThreadPool::globalInstance()->start([done = std::move(done)] {
        BundledToolUpdater::installApplicationTools();
        runOnMain(done);
        // The user's PATH is asked for here, after the tools' install may have put their
        // folder in the start-up files, so the first run a window starts with it (the
        // wizard's installer, a deploy) need not wait for the login shell.
        Shell::warmUserLoginPath();
    });
}

void SystemLaunchEnvironment::startAllServices()
{
    ServicesManager::shared().startAll();
}

void SystemLaunchEnvironment::startApiServer()
{
    InternalAPIServer::shared().start();
}

void SystemLaunchEnvironment::forceKillAllServiceProcesses()
{
    Shell::forceKillAllServiceProcesses();
}

void SystemLaunchEnvironment::deleteAllStoredDumps()
{
    // The stored dump records and the dumps this run keeps for the studio pages; the
    // dumps window's list and the held payloads have their own steps.
    PersistenceController::shared().deleteAll(QStringLiteral("CDDump"));
    DevtoolsDumpStore::shared().clearAll();
}

void SystemLaunchEnvironment::clearDumpPages()
{
    InternalAPIServer::shared().clearAll();
}

void SystemLaunchEnvironment::clearStoredPayloads()
{
    InternalAPIServer::shared().setStoredPayloads({});
}

void SystemLaunchEnvironment::increaseDumpFontSize()
{
    InternalAPIServer::shared().increaseFontSize();
}

void SystemLaunchEnvironment::decreaseDumpFontSize()
{
    InternalAPIServer::shared().decreaseFontSize();
}

void SystemLaunchEnvironment::revealFolder(const QString& path)
{
    Desktop::shared().revealFolder(path);
}

UpdateCheckModel& SystemLaunchEnvironment::updateCheck()
{
    if (!m_updateCheck) {
        m_updateCheck = new UpdateCheckModel(
            QCoreApplication::applicationVersion(),
            [this](std::function<void(const Updater::Result&)> done) {
                if (!m_updater)
                    startUpdater();
                m_updater->checkForUpdates([done](const Updater::Result& result) {
                    switch (result.kind) {
                    case Updater::Result::Kind::updateAvailable:
                        logLine(QStringLiteral("[Updater] Zenk %1 is available").arg(result.version));
                        break;
                    case Updater::Result::Kind::upToDate:
                        logLine(QStringLiteral("[Updater] Zenk is up to date (%1)").arg(QCoreApplication::applicationVersion()));
                        break;
                    case Updater::Result::Kind::failed:
                    case Updater::Result::Kind::notConfigured:
                        logLine(QStringLiteral("[Updater] no update check: ") + result.error);
                        break;
                    }
                    done(result);
                });
            },
            [](const QUrl& page) { Desktop::shared().openUrl(page); }, this);
    }
    return *m_updateCheck;
}

void SystemLaunchEnvironment::checkForApplicationUpdates()
{
    // The result is shown in the update window, as the check is asked for by the user.
    updateCheck().checkNow();
}

void SystemLaunchEnvironment::checkForPhpUpdatesNow()
{
    PhpVersionManager::shared().checkForUpdates();
}

void SystemLaunchEnvironment::switchGlobalPhp(const QString& version)
{
    Zenk::switchGlobalPhp(version);
}

QStringList SystemLaunchEnvironment::installedPhpVersions()
{
    QStringList versions;
    for (PhpVersion* version : zenk::installedPhpVersions())
        versions.append(version->version());
    return versions;
}

bool SystemLaunchEnvironment::optionKeyHeld()
{
    return m_optionKeyProbe && m_optionKeyProbe();
}

void SystemLaunchEnvironment::stopEachService()
{
    const QList<Service*> services = ServicesManager::shared().services();
    for (Service* service : services)
        service->stop();
}

bool SystemLaunchEnvironment::allServicesStopped()
{
    for (const Service* service : ServicesManager::shared().services()) {
        if (service->status() == Status::active || service->isStartPending())
            return false;
    }
    return true;
}

void SystemLaunchEnvironment::shutDownWorkspaceEngine()
{
    WorkspaceEngine::shared().shutdown();
}

void SystemLaunchEnvironment::terminate()
{
    InternalAPIServer::shared().stop();
    UsageAnalytics::shared().flush();
    QCoreApplication::quit();
}

void SystemLaunchEnvironment::quitImmediately()
{
    m_quitImmediately = true;
}

} // namespace zenk
