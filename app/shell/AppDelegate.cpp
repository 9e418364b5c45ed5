/*
 * Runs the application's life from launch to quit and is the meeting point for all that opens a
 * window. Launch has two steps, and the status item, the services and the first window follow once
 * startup is finished. Menu actions, shortcuts, URLs, messages of a second instance and
 * application events end in the same show methods, which work through the window host and keep the
 * activation policy in step with what is visible. Work that must wait for the event loop goes
 * through one scheduler. Flags record how far the launch has come, so that early events are not
 * acted on too soon.
 */
#include "shell/AppDelegate.h"

#include "core/Paths.h"
#include "core/UserDefaults.h"
#include "core/ZenkConfig.h"
#include "startup/StartupSupport.h"
#include "platform/AppEvents.h"
#include "platform/Log.h"
#include "desktop/AppState.h"
#include "desktop/Desktop.h"
#include "desktop/ExternalApps.h"
#include "shell/StatusMenuModel.h"
#include "desktop/Terminal.h"
#include "shell/UrlScheme.h"
#include "sites/KestroSiteLoader.h"
#include "sites/SitesViewModel.h"
#include "whatsnew/WhatsNewWindowManager.h"

#include <QDir>
#include <QMetaObject>
#include <QTimer>

#include <cstdio>

namespace zenk {

namespace {

// The positional arguments that may be URLs (options start with "-").
QStringList urlArguments(const QStringList& arguments)
{
    // Index 0 is the program itself. For the arguments `app --enable-logfile name:rest` the result
    // is just `name:rest`. A colon is the only test made here; what the text means is decided when
    // the URL is parsed.
    QStringList urls;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (!arguments.at(i).startsWith(QLatin1Char('-')) && arguments.at(i).contains(QLatin1Char(':')))
            urls.append(arguments.at(i));
    }
    return urls;
}

std::optional<QString> textValue(const QVariantMap& map, const QString& key)
{
    // A missing key gives an invalid variant and so no value. Other types are not converted: a
    // number 42 gives no value either, while an empty string is a value.
    const QVariant value = map.value(key);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

MainMenuModel::KeyWindow menuKeyWindow(std::optional<AppWindow> window)
{
    // Only the dumps and logs windows are told apart for the menu; any other window, and no window
    // at all, count as `other`.
    if (window == AppWindow::dumps)
        return MainMenuModel::KeyWindow::dumps;
    if (window == AppWindow::logs)
        return MainMenuModel::KeyWindow::logs;
    return MainMenuModel::KeyWindow::other;
}

} // namespace

AppDelegate::AppDelegate(LaunchEnvironment& environment, WindowHost& host, AppState& state, QObject* parent)
    : QObject(parent), m_env(environment), m_host(host), m_state(state)
{
    // The timer has this object as its context, so a job still waiting when the delegate is
    // destroyed is dropped and its captured `this` is not used.
    m_schedule = [this](int milliseconds, std::function<void()> job) {
        QTimer::singleShot(milliseconds, this, std::move(job));
    };
    // Connected from construction on, but the handler ignores events until the launch has set its
    // flags.
    connect(&AppEvents::shared(), &AppEvents::notified, this, &AppDelegate::handleAppEvent);
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::schedule(int milliseconds, std::function<void()> job)
{
    m_schedule(milliseconds, std::move(job));
}

// --- launch ---

void AppDelegate::applicationWillFinishLaunching(const QStringList& arguments)
{
    // An earlier installation left its traces.
    const QVariant wasInstalled = UserDefaults::value(QStringLiteral("was_installed"));
    // A stored "1" or " 1 " counts as installed, while "true" does not parse as a number and
    // leaves the flag false. Any text stored as the device id is enough by itself.
    bool isInteger = false;
    const int installedMark = wasInstalled.toString().trimmed().toInt(&isInteger);
    m_zenkWasInstalledBefore = (isInteger && installedMark == 1)
                               || UserDefaults::value(QStringLiteral("device_id")).typeId() == QMetaType::QString;

    QFile::remove(Paths::baseDir() + QStringLiteral("/.dev-mode"));

    m_env.seedStudioWidget();

    // Either the argument or the saved debug mode turns the file on. It comes before the
    // migrations so that what they log can reach the file.
    if (arguments.contains(QStringLiteral("--enable-logfile")) || m_state.debugModeEnabled()) {
        setUpLogFile();
        logLine(QStringLiteral("Logging setup complete."));
    }

    // The main menu exists from construction on; the migrations and the notification
    // category follow it.
    m_env.runLaunchMigrations();
    m_env.registerNotificationCategory();
}

void AppDelegate::setUpLogFile()
{
    // The log folder of the base folder (the same folder the other logs use).
    const QString folder = Paths::logPath();
    // Without the folder the launch goes on and the log file flag is not set.
    if (!QDir().mkpath(folder))
        return;
    // What was logged before (a damaged settings file read at start, say) goes in first.
    if (sendLogToFile(folder + QStringLiteral("Zenk_Debug.log")))
        m_logFileEnabled = true;
}

void AppDelegate::applicationDidFinishLaunching(const QStringList& arguments)
{
    // This check comes before anything that starts services, so that two copies do not work on the
    // same ones.
    if (m_env.forwardToRunningInstance(arguments)) {
        // The copy that was running stays; this one ends without touching its services.
        m_env.quitImmediately();
        return;
    }
    UserDefaults::remove(QStringLiteral("update_channel"));
    m_env.migrateDevServerAutoStart();
    m_env.startUpdater();
    // From here on a reopen request is answered; before this it is ignored.
    m_launchFinished = true;
    m_env.trackEvent(QStringLiteral("app_started"), {{QStringLiteral("architecture"), machineName()}});
    m_env.applyAppearance(UserDefaults::stringValue(QStringLiteral("theme")).value_or(QStringLiteral("auto")));

    // A finished onboarding hands over to the normal startup, which gets this object to continue
    // with. Otherwise the status item is built right here, beside the onboarding window.
    if (m_env.isOnboardingCompleted()) {
        updateActivationPolicy();
        m_env.initialize(*this);
    } else {
        // The policy is set outright, because no window is visible yet and working it out could
        // give `accessory`.
        setActivationPolicy(ActivationPolicy::regular);
        m_env.trackEvent(QStringLiteral("show_onboarding"),
                         {{QStringLiteral("was_installed_before"), m_zenkWasInstalledBefore ? QStringLiteral("1") : QStringLiteral("0")},
                          {QStringLiteral("studio"), m_env.isDevtoolsEnabled() ? QStringLiteral("1") : QStringLiteral("0")}});
        UserDefaults::setValue(WhatsNewWindowManager::lastSeenVersionKey, WhatsNewWindowManager::appVersion());
        showOnboardingWindow();
        buildStatusItem();
    }

    m_env.registerGlobalShortcuts();
    if (UserDefaults::boolValue(QStringLiteral("check_php_updates")))
        m_env.startPhpUpdateChecks();
    m_env.startToolUpdater();
    // Opens the way for clicks on mail notifications, which the event handler drops until now.
    m_launchObservers = true;

    // URLs that started the application are handled once it runs.
    m_launchUrls = urlArguments(arguments);
    if (!m_launchUrls.isEmpty()) {
        // The list is emptied as it is taken, so the URLs are handled once. The zero delay lets
        // the launch return to the event loop first.
        schedule(0, [this] {
            const QStringList urls = std::exchange(m_launchUrls, {});
            openURLs(urls);
        });
    }
}

void AppDelegate::finishStartup()
{
    // The status item comes first because `showWhatsNewOrSites` depends on whether the tray could
    // be shown.
    buildStatusItem();
    // The services and the windows that use the tools come once they are in place.
    m_env.installCliTools([this] {
        m_env.startAllServices();
        m_env.startApiServer();
        // Scheduled so that the window work starts after this callback has returned.
        schedule(0, [this] { showWhatsNewOrSites(); });
        m_env.flushAnalytics();
    });
}

void AppDelegate::showWhatsNewOrSites()
{
    WhatsNewWindowManager& whatsNew = WhatsNewWindowManager::shared();
    // With no edition to show, the sites window opens if the dock icon is on or there is no tray.
    // With a tray and no dock icon nothing opens, and only the policy is worked out again.
    if (!whatsNew.pendingEdition()) {
        // Without a tray the window is the only way into Zenk.
        if (m_state.showDockIcon() || !m_trayShown)
            showSitesWindow(false, false);
        else
            updateActivationPolicy();
        return;
    }
    // The window manager is shared and can outlive this object, so the callback holds a guarded
    // pointer and checks it.
    QPointer<AppDelegate> self(this);
    // Set before the window is shown, so that a dismissal cannot come before its handler. It
    // applies the same rule as above: the sites window follows only with a dock icon or without a
    // tray.
    whatsNew.setOnDismiss([self] {
        if (self && (self->m_state.showDockIcon() || !self->m_trayShown))
            self->showSitesWindow(false, false);
    });
    whatsNew.showIfNeeded();
}

void AppDelegate::handleInstanceMessage(const QStringList& arguments, const QString& activationToken)
{
    // Offered before any window is shown, so that the activation that follows can use it.
    m_host.offerActivationToken(activationToken);
    const QStringList urls = urlArguments(arguments);
    // A second start without a URL is taken as a wish to see the application, the same as a
    // reopen.
    if (urls.isEmpty()) {
        applicationShouldHandleReopen();
        return;
    }
    openURLs(urls);
}

bool AppDelegate::applicationShouldHandleReopen()
{
    if (!m_launchFinished)
        return false;
    WhatsNewWindowManager& whatsNew = WhatsNewWindowManager::shared();
    // An open What's New window has priority over the sites window. If an edition is pending and
    // was not shown in this launch, neither branch runs and its own startup path is left to show
    // it.
    if (whatsNew.hasWindow() && whatsNew.isWindowVisible()) {
        m_host.activate(true);
        schedule(0, [] { WhatsNewWindowManager::shared().bringWindowForward(); });
    } else if ((whatsNew.didShowThisLaunch() || !whatsNew.pendingEdition()) && !hasVisibleAppWindow()) {
        showSitesWindow(true, false);
    }
    // The result is false on every path, since the windows have been dealt with here.
    return false;
}

void AppDelegate::applicationShouldTerminate()
{
    // Quitting can be asked for more than once; only the first request stops the services and
    // starts the waiting.
    if (m_terminating)
        return;
    m_terminating = true;
    logLine(QStringLiteral("Shutting down"));
    m_env.stopEachService();
    m_env.shutDownWorkspaceEngine();
    // The first delay counts towards the limit, so the total wait is measured from the request.
    m_terminateWaitedMs = terminateReplyDelayMs;
    schedule(terminateReplyDelayMs, [this] { replyToTerminate(); });
}

void AppDelegate::replyToTerminate()
{
    // Databases and pools get the time they need to stop cleanly, within a limit.
    if (!m_env.allServicesStopped() && m_terminateWaitedMs < terminateWaitLimitMs) {
        m_terminateWaitedMs += 100;
        schedule(100, [this] { replyToTerminate(); });
        return;
    }
    m_env.terminate();
}

// --- URL scheme ---

void AppDelegate::openURLs(const QStringList& urls)
{
    // The URLs are handled in the order given, and one that is ignored does not keep the next from
    // being opened.
    for (const QString& url : urls) {
        const UrlSchemeAction action = parseUrlSchemeAction(url);
        switch (action.kind) {
        case UrlSchemeAction::Kind::ignore:
            break;
        case UrlSchemeAction::Kind::oauth:
            // The signal goes out whether or not a handler is set; the log line tells only that no
            // handler was registered.
            emit oauthCallbackReceived(action.url);
            if (m_oauthHandler)
                m_oauthHandler(action.url);
            else
                logLine(QStringLiteral("[Shell] no sign-in is waiting for an OAuth callback"));
            break;
        case UrlSchemeAction::Kind::createSite:
            showSiteWizard(action.starterKit, action.name);
            break;
        case UrlSchemeAction::Kind::settingsPane:
            showSettingsPanel(action.pane);
            break;
        case UrlSchemeAction::Kind::applications:
            showSitesWindow(true, false);
            break;
        case UrlSchemeAction::Kind::shortcut:
            performShortcut(action.shortcut);
            break;
        }
    }
}

// --- status item ---

void AppDelegate::buildStatusItem()
{
    // Both the onboarding launch and the finished startup come here, so a second call must leave
    // the existing menu alone.
    if (m_statusMenu)
        return;
    StatusMenuModel::Sources sources;
    // These functions read the members when the menu asks, not now. A part that is not set gives
    // an empty or false answer, so the menu can be built without it.
    sources.installedPhpVersions = [this] { return m_env.installedPhpVersions(); };
    sources.debugModeEnabled = [this] { return m_state.debugModeEnabled(); };
    sources.optionKeyHeld = [this] { return m_env.optionKeyHeld(); };
    sources.optionKeyChanged = [this](bool held) { m_state.setOptionKeyPressed(held); };
    sources.switchGlobalPhp = [this](const QString& version) { m_env.switchGlobalPhp(version); };
    sources.apiAvailability = [this] { return m_apiAvailability ? m_apiAvailability->current() : ApiAvailability{}; };
    sources.optionKeyReadable = [this] { return m_env.optionKeyReadable(); };
    sources.services = [this] { return m_menuServices ? m_menuServices() : QList<ServiceMenuSource>{}; };
    sources.internalApiActive = [this] { return m_menuApiActive && m_menuApiActive(); };
    sources.serviceAlerts = [this] { return m_serviceAlerts ? m_serviceAlerts->lines() : QStringList{}; };
    sources.helperLost = [this] { return m_serviceAlerts && m_serviceAlerts->helperIsLost(); };
    sources.localDomainAlert = [this] { return m_localDomain ? m_localDomain->statusLine() : QString(); };
    sources.studioEnabled = [this] { return m_state.studioEnabled(); };
    m_statusMenu = new StatusMenuModel(sources, this);
    connect(&m_state, &AppState::studioEnabledChanged, m_statusMenu, &StatusMenuModel::rebuildMenu);
    // A part has to be set before this point for its changes to be connected here. One set later
    // is still read by the functions above, but this method does not run again for it.
    if (m_localDomain)
        connect(m_localDomain, &LocalDomainResolution::changed, m_statusMenu, &StatusMenuModel::rebuildMenu);
    if (m_apiAvailability)
        connect(m_apiAvailability, &ApiAvailabilityModel::changed, m_statusMenu, &StatusMenuModel::rebuildMenu);
    if (m_serviceAlerts)
        connect(m_serviceAlerts, &ServiceAlerts::changed, m_statusMenu, &StatusMenuModel::rebuildMenu);
    // Each chosen menu item comes back by name through `perform`, which is also where unknown
    // names are logged.
    m_statusMenu->setDispatcher([this](const QString& action, const QString& argument) { perform(action, argument); });
    // Kept because later choices depend on it: without a tray the sites window is opened even when
    // the dock icon is off.
    m_trayShown = m_host.showStatusItem(*m_statusMenu);
    // Opens the event handler for the events beyond the mail click. Several of them rebuild or
    // update the menu, which exists by now.
    m_statusObservers = true;
    m_statusMenu->rebuildMenu();
}

// --- windows and activation policy ---

void AppDelegate::setActivationPolicy(ActivationPolicy policy)
{
    // The signal means a real change, so callers may set the policy freely each time they show a
    // window.
    if (policy == m_activationPolicy)
        return;
    m_activationPolicy = policy;
    emit activationPolicyChanged();
}

void AppDelegate::updateActivationPolicy()
{
    // Regular needs one of two things: the dock icon setting or a visible application window. With
    // neither the application is an accessory.
    setActivationPolicy(m_state.showDockIcon() || hasVisibleAppWindow() ? ActivationPolicy::regular
                                                                          : ActivationPolicy::accessory);
}

bool AppDelegate::hasVisibleAppWindow(std::optional<AppWindow> excluding) const
{
    // The namespace is needed because this method hides the free function of the same name.
    return zenk::hasVisibleAppWindow(m_host.windows(), excluding ? m_host.descriptorKey(*excluding) : QString());
}

void AppDelegate::closeKeyWindow()
{
    const auto key = m_host.keyWindow();
    if (!key)
        return;
    m_host.close(*key);
    // The closed window is left out of the count, since the host may still list it as visible at
    // this moment.
    if (!m_state.showDockIcon() && !hasVisibleAppWindow(key))
        setActivationPolicy(ActivationPolicy::accessory);
}

void AppDelegate::handleWindowWillClose(AppWindow window)
{
    // The window is still there when this is called, so it must not count as a reason to stay
    // regular.
    if (!m_state.showDockIcon() && !hasVisibleAppWindow(window))
        setActivationPolicy(ActivationPolicy::accessory);
}

void AppDelegate::showBuildDashboard()
{
    if (!m_state.studioEnabled())
        return;
    // No address comes back when none of the loaded sites serves the dashboard; the sites window
    // is shown in its place.
    if (const auto url = buildDashboardAddress(KestroSiteLoader().loadSites())) {
        Desktop::shared().openUrl(*url);
        return;
    }
    logLine(QStringLiteral("[Shell] no local site serves the studio dashboard yet; showing the Applications window"));
    showSitesWindow(true, false);
}

void AppDelegate::showSitesWindow(bool track, bool center)
{
    // Calls made by the application itself pass false, so that only openings asked for by the user
    // are counted.
    if (track)
        m_env.trackEvent(QStringLiteral("open_sites_window"), {});
    setActivationPolicy(ActivationPolicy::regular);
    if (m_host.exists(AppWindow::sites)) {
        // A window that exists keeps its place unless centring is asked for; a new one gets the
        // wish at creation.
        if (center)
            m_host.center(AppWindow::sites);
    } else {
        m_host.create(AppWindow::sites, center);
    }
    m_host.makeKeyAndOrderFront(AppWindow::sites);
    m_host.activate(true);
    // Looks again on the next turn of the event loop, in case the window did not become the key
    // window at once.
    schedule(0, [this] { bringSitesWindowForward(); });
}

void AppDelegate::bringSitesWindowForward()
{
    // The window may have been closed since the job was scheduled. One that is already key is left
    // alone, so focus is not requested twice.
    if (m_host.exists(AppWindow::sites) && !m_host.isKey(AppWindow::sites)) {
        m_host.makeKeyAndOrderFront(AppWindow::sites);
        m_host.activate(true);
    }
}

void AppDelegate::showDumps(bool fromUser)
{
    if (fromUser)
        m_env.trackEvent(QStringLiteral("open_dumps_window"), {});
    setActivationPolicy(ActivationPolicy::regular);
    if (m_host.exists(AppWindow::dumps)) {
        // A dump that arrives by itself must not take the focus: a visible window is left as it
        // is, and a hidden one is shown without activating the application.
        if (fromUser) {
            m_host.makeKeyAndOrderFront(AppWindow::dumps);
            m_host.activate(true);
        } else if (!m_host.isVisible(AppWindow::dumps)) {
            m_host.makeKeyAndOrderFront(AppWindow::dumps);
        }
        return;
    }
    m_host.create(AppWindow::dumps, false);
    // The same rule holds for a new window: it is ordered to the front in both cases, but the
    // application is activated only for the user.
    if (fromUser)
        m_host.activate(true);
    m_host.makeKeyAndOrderFront(AppWindow::dumps);
}

void AppDelegate::showMails()
{
    m_env.trackEvent(QStringLiteral("open_mails_window"), {});
    // Created once and centred then; later calls bring the same window forward where it stands.
    if (!m_host.exists(AppWindow::mails))
        m_host.create(AppWindow::mails, true);
    setActivationPolicy(ActivationPolicy::regular);
    m_host.makeKeyAndOrderFront(AppWindow::mails);
    m_host.activate(true);
}

void AppDelegate::showLogViewer(const std::optional<QString>& path)
{
    m_env.trackEvent(QStringLiteral("open_logs_window"), {});
    // A given path is used even when it is empty. Only a missing one falls back to the last site
    // of the configuration, and to an empty text when there is none.
    m_logViewerSite = path ? *path : ZenkConfig::load().lastSite.value_or(QString());
    const bool existed = m_host.exists(AppWindow::logs);
    if (!existed)
        m_host.create(AppWindow::logs, true);
    if (QObject* model = m_host.contentModel(AppWindow::logs)) {
        // The property and the methods below are reached by name, so renaming them in the model
        // breaks this at run time without a compile error.
        model->setProperty("selectedSite", m_logViewerSite);
        // A window that was there before has older entries, so they are read again and watching is
        // started. A new window's model gets just its site from here.
        if (existed) {
            QMetaObject::invokeMethod(model, "refreshEntries");
            QMetaObject::invokeMethod(model, "startWatching");
        }
    }
    setActivationPolicy(ActivationPolicy::regular);
    m_host.makeKeyAndOrderFront(AppWindow::logs);
    m_host.activate(true);
}

void AppDelegate::showSiteWizard(const std::optional<QString>& starterKit, const std::optional<QString>& name)
{
    showSitesWindow(false, false);
    // Both values are copied into the job, as the references can be gone by the time it runs. The
    // handler is looked up at that time too, so it may be registered after this call.
    schedule(0, [this, starterKit, name] {
        if (m_siteWizardHandler)
            m_siteWizardHandler(starterKit, name);
        else
            logLine(QStringLiteral("[Shell] no new-site wizard is registered with the shell: cannot open it for starter kit \"%1\"")
                        .arg(starterKit.value_or(QString())));
    });
}

void AppDelegate::showOnboardingWindow()
{
    // The mark is cleared each time the onboarding is shown, also when its window already exists.
    UserDefaults::setValue(QStringLiteral("onboarding_completed"), false);
    if (!m_host.exists(AppWindow::onboarding))
        m_host.create(AppWindow::onboarding, true);
    m_host.makeKeyAndOrderFront(AppWindow::onboarding);
    m_host.activate(false);
}

void AppDelegate::toggleWindow()
{
    // Works on the onboarding window alone and does not create it. Hiding orders it out without
    // closing it, so the next call can show it again.
    if (!m_host.exists(AppWindow::onboarding))
        return;
    if (m_host.isVisible(AppWindow::onboarding)) {
        m_host.orderOut(AppWindow::onboarding);
        return;
    }
    m_host.makeKeyAndOrderFront(AppWindow::onboarding);
    m_host.activate(true);
}

// --- settings window ---

void AppDelegate::showSettings()
{
    // The selected pane is left as it is, so the window opens where it was last.
    if (!m_host.exists(AppWindow::settings))
        m_host.create(AppWindow::settings, true);
    m_host.makeKeyAndOrderFront(AppWindow::settings);
    m_host.activate(true);
    setActivationPolicy(ActivationPolicy::regular);
    bringSettingsWindowForward();
}

void AppDelegate::showSettingsPane(const QString& identifier)
{
    // Selected before the window is created, so a new window starts on the right pane. Unlike
    // `showSettingsPanel`, this touches neither the navigation history nor the router's
    // destination.
    m_settings.selectPane(identifier);
    if (!m_host.exists(AppWindow::settings))
        m_host.create(AppWindow::settings, true);
    m_host.makeKeyAndOrderFront(AppWindow::settings);
    m_host.activate(true);
    setActivationPolicy(ActivationPolicy::regular);
}

void AppDelegate::showSettingsPanel(const QString& identifier)
{
    // The name "sites" stands for a window of its own, not a settings pane.
    if (identifier == QLatin1String("sites")) {
        showSitesWindow(true, false);
        return;
    }
    SettingsNavigationHistory& history = SettingsNavigationHistory::shared();
    GeneralSettingsRouter& router = GeneralSettingsRouter::shared();
    QString pane = identifier;
    // Integrations is a page within the general pane: the request gives the pane "general" and the
    // history entry {general, integrations}. A request for "php" gives {php, none}.
    if (identifier == QLatin1String("integrations")) {
        pane = QStringLiteral("general");
        router.setDestination(GeneralSettingsDestination::integrations);
        // While the history itself is moving back or forward, no entry is added, as that would
        // change the list being walked through.
        if (!history.isApplyingNavigation())
            history.navigate({pane, GeneralSettingsDestination::integrations});
    } else if (!history.isApplyingNavigation()) {
        // A plain request for a pane shows its first page.
        router.setDestination(std::nullopt);
        history.navigate({identifier, std::nullopt});
    }
    // Read before the window is created or raised, because afterwards it would be visible in any
    // case.
    const bool wasVisible = m_host.exists(AppWindow::settings) && m_host.isVisible(AppWindow::settings);
    m_settings.selectPane(pane);
    if (!m_host.exists(AppWindow::settings))
        m_host.create(AppWindow::settings, false);
    m_host.makeKeyAndOrderFront(AppWindow::settings);
    // Centred only when it was not on screen, so a window the user has placed does not jump when
    // the pane changes.
    if (!wasVisible)
        m_host.center(AppWindow::settings);
    setActivationPolicy(ActivationPolicy::regular);
    bringSettingsWindowForward();
}

void AppDelegate::showIntegrationSettings()
{
    showSettingsPanel(QStringLiteral("integrations"));
}

void AppDelegate::bringSettingsWindowForward()
{
    m_host.makeKeyAndOrderFront(AppWindow::settings);
    m_host.activate(true);
    // The scheduler can be another function than the timer set in the constructor, so the job
    // guards against this object being gone by itself.
    QPointer<AppDelegate> self(this);
    schedule(0, [self] {
        // The second try is made only if the window still exists and has not become key.
        if (self && self->m_host.exists(AppWindow::settings) && !self->m_host.isKey(AppWindow::settings)) {
            self->m_host.makeKeyAndOrderFront(AppWindow::settings);
            self->m_host.activate(true);
        }
    });
}

// --- window menus and service actions ---

void AppDelegate::windowDidBecomeKey(std::optional<AppWindow> window)
{
    m_mainMenu.windowDidBecomeKey(menuKeyWindow(window));
}

void AppDelegate::windowDidResignKey(AppWindow window)
{
    m_mainMenu.windowDidResignKey(menuKeyWindow(window));
}

void AppDelegate::clearDumps()
{
    // The menu's Clear Dumps empties what the shortcut does: the records, the window's
    // list and the payloads held for the command-line routes.
    m_env.deleteAllStoredDumps();
    m_env.clearDumpPages();
    m_env.clearStoredPayloads();
}

void AppDelegate::searchDumps()
{
    // Without a content model there is nothing to search and the action does nothing. The method
    // is called by name, so the model must keep it invokable.
    if (QObject* model = m_host.contentModel(AppWindow::dumps))
        QMetaObject::invokeMethod(model, "beginSearch");
}

void AppDelegate::increaseDumpsFontSize() { m_env.increaseDumpFontSize(); }
void AppDelegate::decreaseDumpsFontSize() { m_env.decreaseDumpFontSize(); }

void AppDelegate::searchLogs()
{
    if (QObject* model = m_host.contentModel(AppWindow::logs))
        QMetaObject::invokeMethod(model, "beginSearch");
}

void AppDelegate::increaseLogFontSize()
{
    // No upper limit is applied here. The dumps font goes through the environment, while the log
    // font is kept in the application state.
    m_state.setLogFontSize(m_state.logFontSize() + 1);
}

void AppDelegate::decreaseLogFontSize()
{
    const int size = m_state.logFontSize() - 1;
    // The size stops at 10: 12 becomes 11, 11 becomes 10, and 10 stays 10.
    m_state.setLogFontSize(size < 11 ? 10 : size);
}

void AppDelegate::restartAll()
{
    // The processes are killed, not asked to stop, and get 5 seconds to be gone before the
    // services are started again.
    m_env.forceKillAllServiceProcesses();
    schedule(5000, [this] { m_env.startAllServices(); });
}

void AppDelegate::forceStopAll()
{
    // The same kill as in `restartAll`, but with no start scheduled after it.
    m_env.forceKillAllServiceProcesses();
}

void AppDelegate::startAllServices()
{
    m_env.startAllServices();
}

void AppDelegate::showPHPConfig()
{
    const QString folder = Paths::baseDir() + QStringLiteral("/config");
    // An existing folder counts as success, so it is revealed whether or not it had to be made.
    if (QDir().mkpath(folder))
        m_env.revealFolder(folder);
}

void AppDelegate::quitApp()
{
    // Takes the same path as any other termination, so the services are stopped and waited for.
    applicationShouldTerminate();
}

void AppDelegate::selectMail(const QString& mailbox, const QString& mailId)
{
    if (!m_host.exists(AppWindow::mails))
        return;
    QObject* model = m_host.contentModel(AppWindow::mails);
    if (!model)
        return;
    // The order matters: the mailbox is set, the list is filtered for it, and then the mail is
    // selected in that list. An empty mail id stops after the mailbox.
    model->setProperty("selectedMailbox", mailbox);
    QMetaObject::invokeMethod(model, "filterMails");
    if (!mailId.isEmpty())
        QMetaObject::invokeMethod(model, "selectMail", Q_ARG(QString, mailId));
}

void AppDelegate::setMailAsSelected(const QVariantMap& userInfo)
{
    const auto mailId = textValue(userInfo, QStringLiteral("mailId"));
    const auto mailbox = textValue(userInfo, QStringLiteral("mailbox"));
    // An arriving mail does not open the window; it is selected only if the window exists already.
    // Both values have to be texts.
    if (!mailId || !mailbox || !m_host.exists(AppWindow::mails))
        return;
    // The 200 ms give the mail list time to take in the new mail. The strings are copied into the
    // job, and `selectMail` checks for the window again when it runs.
    schedule(200, [this, mailbox = *mailbox, mailId = *mailId] { selectMail(mailbox, mailId); });
}

void AppDelegate::handleMailNotificationClick(const QVariantMap& object)
{
    const auto mailId = textValue(object, QStringLiteral("mailId"));
    const auto mailbox = textValue(object, QStringLiteral("mailbox"));
    if (!mailId || !mailbox)
        return;
    // A click does open the window, and it has to exist first because `selectMail` returns without
    // one.
    showMails();
    selectMail(*mailbox, *mailId);
}

// --- updater and shortcuts ---

void AppDelegate::checkForUpdates()
{
    m_env.checkForApplicationUpdates();
    m_env.checkForPhpUpdatesNow();
}

void AppDelegate::performShortcut(const QString& name)
{
    // An unknown name does nothing. The last site is read from the configuration on each use, so a
    // change since the launch is respected, and without a last site nothing is opened.
    if (name == QLatin1String("openLastSiteInWrenlow")) {
        if (const auto site = ZenkConfig::load().lastSite)
            Wrenlow::open(*site);
    } else if (name == QLatin1String("openLastSiteInTerminal")) {
        if (const auto site = ZenkConfig::load().lastSite)
            Terminal::open(*site);
    } else if (name == QLatin1String("showSites")) {
        showSitesWindow(true, false);
    } else if (name == QLatin1String("toggleDumps")) {
        // Switches whether dumps are intercepted; it does not show or hide their window.
        m_state.setInterceptDumps(!m_state.interceptDumps());
    } else if (name == QLatin1String("clearDumps")) {
        m_env.deleteAllStoredDumps();
        m_env.clearDumpPages();
        m_env.clearStoredPayloads();
    } else if (name == QLatin1String("openDumps")) {
        showDumps(true);
    } else if (name == QLatin1String("openMails")) {
        showMails();
    } else if (name == QLatin1String("createSite")) {
        showSiteWizard(std::nullopt, std::nullopt);
    }
}

void AppDelegate::perform(const QString& action, const QString& argument)
{
    // Built on the first call and shared after that. The delegate is passed in as an argument and
    // not captured, so the table holds no pointer to any one instance.
    static const QHash<QString, std::function<void(AppDelegate*, const QString&)>> actions = {
        {QStringLiteral("showPHPSettings"), [](AppDelegate* d, const QString&) { d->showSettingsPane(QStringLiteral("php")); }},
        {QStringLiteral("showNodeSettings"), [](AppDelegate* d, const QString&) { d->showSettingsPane(QStringLiteral("nvm")); }},
        {QStringLiteral("showAbout"), [](AppDelegate* d, const QString&) { d->showSettingsPane(QStringLiteral("about")); }},
        {QStringLiteral("showServices"), [](AppDelegate* d, const QString&) { d->showSettingsPane(QStringLiteral("services")); }},
        {QStringLiteral("dismissServiceAlert"), [](AppDelegate* d, const QString& line) {
             // The argument is the alert's line, and this is the one entry of the table that uses
             // it.
             if (d->m_serviceAlerts)
                 d->m_serviceAlerts->dismiss(line);
         }},
        {QStringLiteral("showSites"), [](AppDelegate* d, const QString&) { d->showSitesWindow(true, false); }},
        {QStringLiteral("showBuildDashboard"), [](AppDelegate* d, const QString&) { d->showBuildDashboard(); }},
        {QStringLiteral("showSiteWizard"), [](AppDelegate* d, const QString&) { d->showSiteWizard(std::nullopt, std::nullopt); }},
        {QStringLiteral("newApplication"), [](AppDelegate* d, const QString&) { d->showSiteWizard(std::nullopt, std::nullopt); }},
        {QStringLiteral("showDumpsFromMenu"), [](AppDelegate* d, const QString&) { d->showDumps(true); }},
        {QStringLiteral("showMails"), [](AppDelegate* d, const QString&) { d->showMails(); }},
        {QStringLiteral("showLogViewer"), [](AppDelegate* d, const QString&) { d->showLogViewer(); }},
        {QStringLiteral("restartAll"), [](AppDelegate* d, const QString&) { d->restartAll(); }},
        {QStringLiteral("forceStopAll"), [](AppDelegate* d, const QString&) { d->forceStopAll(); }},
        {QStringLiteral("startAllServices"), [](AppDelegate* d, const QString&) { d->startAllServices(); }},
        {QStringLiteral("showPHPConfig"), [](AppDelegate* d, const QString&) { d->showPHPConfig(); }},
        {QStringLiteral("showSettings"), [](AppDelegate* d, const QString&) { d->showSettings(); }},
        {QStringLiteral("checkForUpdates"), [](AppDelegate* d, const QString&) { d->checkForUpdates(); }},
        {QStringLiteral("quitApp"), [](AppDelegate* d, const QString&) { d->quitApp(); }},
        {QStringLiteral("performClose"), [](AppDelegate* d, const QString&) { d->closeKeyWindow(); }},
        {QStringLiteral("clearDumps"), [](AppDelegate* d, const QString&) { d->clearDumps(); }},
        {QStringLiteral("searchDumps"), [](AppDelegate* d, const QString&) { d->searchDumps(); }},
        {QStringLiteral("increaseDumpsFontSize"), [](AppDelegate* d, const QString&) { d->increaseDumpsFontSize(); }},
        {QStringLiteral("decreaseDumpsFontSize"), [](AppDelegate* d, const QString&) { d->decreaseDumpsFontSize(); }},
        {QStringLiteral("searchLogs"), [](AppDelegate* d, const QString&) { d->searchLogs(); }},
        {QStringLiteral("increaseLogFontSize"), [](AppDelegate* d, const QString&) { d->increaseLogFontSize(); }},
        {QStringLiteral("decreaseLogFontSize"), [](AppDelegate* d, const QString&) { d->decreaseLogFontSize(); }},
        {QStringLiteral("toggleWindow"), [](AppDelegate* d, const QString&) { d->toggleWindow(); }},
    };
    static const QStringList editActions = {QStringLiteral("undo"), QStringLiteral("redo"), QStringLiteral("cut"),
                                            QStringLiteral("copy"), QStringLiteral("paste"), QStringLiteral("selectAll")};
    // Names are tried in a fixed order: this table, the edit actions, then the extra handler. An
    // extra action therefore cannot replace one of the names above.
    if (const auto it = actions.constFind(action); it != actions.cend()) {
        (*it)(this, argument);
        return;
    }
    // Edit actions go to the window host, since it knows where the focus is.
    if (editActions.contains(action)) {
        m_host.performEditAction(action);
        return;
    }
    // The handler answers whether it took the action; a false answer leads to the log line.
    if (m_extraActions && m_extraActions(action, argument))
        return;
    logLine(QStringLiteral("[Shell] no action named %1").arg(action));
}

void AppDelegate::handleAppEvent(const QString& name, const QVariantMap& userInfo)
{
    // Tested before the status item's flag, because a click needs only the launch to have come far
    // enough, not the menu.
    if (m_launchObservers && name == QLatin1String("MailNotificationClicked")) {
        handleMailNotificationClick(userInfo);
        return;
    }
    // Events that come before the status item is built are dropped, not kept for later.
    if (!m_statusObservers)
        return;
    if (name == QLatin1String("ShowDumps")) {
        // Passes false, so the window does not take the focus and is not counted as opened by the
        // user; the event "openDumps" below passes true.
        showDumps(false);
    } else if (name == QLatin1String("NewPHPVersionInstalled") || name == QLatin1String("PHPVersionDeleted")) {
        if (m_statusMenu)
            m_statusMenu->rebuildMenu();
    } else if (name == QLatin1String("SwitchPHPVersionCommandDidChangeVersion")) {
        if (m_statusMenu)
            m_statusMenu->handleVersionChange(userInfo);
    } else if (name == QLatin1String("PHPVersionUpdateAvailable")) {
        if (m_statusMenu)
            m_statusMenu->handlePhpVersionUpdate(userInfo);
    } else if (name == QLatin1String("ShowSettingsPanel")) {
        // An event without a text under this key is ignored, and no settings window opens.
        if (const auto panel = textValue(userInfo, QStringLiteral("panel")))
            showSettingsPanel(*panel);
    } else if (name == QLatin1String("mailReceived")) {
        setMailAsSelected(userInfo);
    } else if (name == QLatin1String("openMails")) {
        showMails();
    } else if (name == QLatin1String("openDumps")) {
        showDumps(true);
    } else if (name == QLatin1String("openLogs")) {
        // A missing path is passed on as no value, which makes the viewer fall back to the last
        // site.
        showLogViewer(textValue(userInfo, QStringLiteral("path")));
    } else if (name == QLatin1String("openIntegrations")) {
        showIntegrationSettings();
    } else if (name == QLatin1String("openSites")) {  // a script's window commands
        // A missing key reads as false, so the plain event shows the sites window.
        if (userInfo.value(QStringLiteral("wizard")).toBool())
            showSiteWizard(std::nullopt, std::nullopt);
        else
            showSitesWindow(true, false);
    } else if (name == QLatin1String("openSettingsPane")) {
        // Goes to the pane without a history entry, whereas "ShowSettingsPanel" above records one.
        if (const auto pane = textValue(userInfo, QStringLiteral("pane")))
            showSettingsPane(*pane);
    } else if (name == QLatin1String("checkForUpdates")) {
        checkForUpdates();
    } else if (name == QLatin1String("copyToClipboard")) {   // a studio page's copy
        // An empty text is ignored, so it does not wipe what the clipboard holds.
        if (const auto text = textValue(userInfo, QStringLiteral("text")); text && !text->isEmpty())
            m_host.copyToClipboard(*text);
    }
}

} // namespace zenk
