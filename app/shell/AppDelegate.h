#pragma once

#include "startup/Zenk.h"
#include "shell/ApiAvailability.h"
#include "desktop/AppWindows.h"
#include "shell/MainMenuModel.h"
#include "settings/SettingsWindowModel.h"
#include "shell/StatusMenuModel.h"
#include "services/ServiceAlerts.h"
#include "desktop/LocalDomainResolution.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace zenk {

class AppState;

// The windowing side as the delegate drives it: the application's windows (created
// once, reused), the key window, activation, and the status item. The interface layer
// implements it over Qt Quick and the tray; tests record the calls.
class WindowHost {
public:
    virtual ~WindowHost() = default;

    virtual bool exists(AppWindow window) const = 0;
    // Makes the window with its spec and content. Its frame is restored from its
    // autosave name; without a saved frame, or with `center`, it is centred.
    virtual void create(AppWindow window, bool center) = 0;
    virtual void makeKeyAndOrderFront(AppWindow window) = 0;
    virtual void orderOut(AppWindow window) = 0;
    virtual void center(AppWindow window) = 0;
    virtual void close(AppWindow window) = 0;
    virtual bool isVisible(AppWindow window) const = 0;
    virtual bool isKey(AppWindow window) const = 0;
    virtual std::optional<AppWindow> keyWindow() const = 0;
    // Brings the application forward (ignoring other applications, or not).
    virtual void activate(bool ignoringOtherApps) = 0;
    // Every window of the application, in the toolkit's order.
    virtual QList<WindowDescriptor> windows() const = 0;
    virtual QString descriptorKey(AppWindow window) const = 0;
    // The view model of a window's content, when its screen provides one.
    virtual QObject* contentModel(AppWindow window) const = 0;
    // The status item and its menu, built once; false where the desktop shows no tray
    // (the menu is then offered in the Applications window, which shows on launch).
    virtual bool showStatusItem(StatusMenuModel& menu) = 0;
    // The application window's standard edit actions (undo, copy, ...) for the focused item.
    virtual void performEditAction(const QString& action) = 0;
    // Puts `text` on the desktop's clipboard as plain text, replacing what it held.
    virtual void copyToClipboard(const QString& text) = 0;
    // The window system's token for the user's action that asked for a window (a later
    // launch's): the next window brought forward uses it.
    virtual void offerActivationToken(const QString& token) { Q_UNUSED(token); }
};

// The steps of the launch and of quitting that reach into the rest of the application.
// The application's implementation runs the real subsystems; tests record the order.
class LaunchEnvironment {
public:
    virtual ~LaunchEnvironment() = default;

    // First phase.
    virtual void seedStudioWidget() = 0;
    virtual void runLaunchMigrations() = 0;
    virtual void registerNotificationCategory() = 0;

    // Second phase. True when another instance runs and was handed the arguments.
    virtual bool forwardToRunningInstance(const QStringList& arguments) = 0;
    virtual void migrateDevServerAutoStart() = 0;
    virtual void startUpdater() = 0;
    virtual void trackEvent(const QString& name, const QVariantMap& properties) = 0;
    virtual void flushAnalytics() = 0;
    virtual void applyAppearance(const QString& theme) = 0;
    virtual bool isOnboardingCompleted() = 0;
    // Writes the configuration tree, makes sure the helper is installed and calls
    // delegate.finishStartup().
    virtual void initialize(StartupDelegate& delegate) = 0;
    virtual bool isDevtoolsEnabled() = 0;
    virtual void registerGlobalShortcuts() = 0;
    virtual void startPhpUpdateChecks() = 0;
    virtual void startToolUpdater() = 0;

    // finishStartup(). The tools' copy compares versions by running them and may ask the
    // user's login shell for PATH: it runs off the GUI thread and calls `done` on the main
    // thread once the tools are in place.
    virtual void installCliTools(std::function<void()> done) = 0;
    virtual void startAllServices() = 0;
    virtual void startApiServer() = 0;

    // Services and dumps (status menu, window menus, shortcuts).
    virtual void forceKillAllServiceProcesses() = 0;
    virtual void deleteAllStoredDumps() = 0;
    virtual void clearDumpPages() = 0;
    virtual void clearStoredPayloads() = 0;
    virtual void increaseDumpFontSize() = 0;
    virtual void decreaseDumpFontSize() = 0;
    virtual void revealFolder(const QString& path) = 0;
    virtual void checkForApplicationUpdates() = 0;
    virtual void checkForPhpUpdatesNow() = 0;
    virtual void switchGlobalPhp(const QString& version) = 0;
    virtual QStringList installedPhpVersions() = 0;
    virtual bool optionKeyHeld() = 0;
    // Whether optionKeyHeld() sees the keyboard at all (a desktop that draws the tray menu
    // itself often hides it).
    virtual bool optionKeyReadable() { return false; }

    // Quitting: every service asked to stop in list order; whether all have stopped.
    virtual void stopEachService() = 0;
    virtual bool allServicesStopped() = 0;
    virtual void shutDownWorkspaceEngine() = 0;
    // The application may end now.
    virtual void terminate() = 0;
    // Ends this process at once (a second instance), without the quit sequence.
    virtual void quitImmediately() = 0;
};

// The application's delegate: the launch in two phases, the post-start step, the status
// item, the windows and the activation policy, the settings window, the URL scheme,
// the window menus and service actions, the global shortcuts, reopen and quit. One
// instance, on the main thread.
class AppDelegate : public QObject, public StartupDelegate {
    Q_OBJECT
public:
    enum class ActivationPolicy { regular, accessory };
    // Runs `job` after `milliseconds` on the main thread (0: the next turn).
    using Scheduler = std::function<void(int milliseconds, std::function<void()> job)>;

    AppDelegate(LaunchEnvironment& environment, WindowHost& host, AppState& state, QObject* parent = nullptr);
    ~AppDelegate() override;

    void setScheduler(Scheduler scheduler) { m_schedule = std::move(scheduler); }

    // --- launch ---
    void applicationWillFinishLaunching(const QStringList& arguments);
    void applicationDidFinishLaunching(const QStringList& arguments);
    void finishStartup() override;
    void showWhatsNewOrSites();
    bool zenkWasInstalledBefore() const { return m_zenkWasInstalledBefore; }
    bool launchFinished() const { return m_launchFinished; }
    bool logFileEnabled() const { return m_logFileEnabled; }
    // A launch of another copy reached this one: its URLs are opened; without URLs it
    // counts as a reopen.
    // `activationToken`: the later launch's window-system token, to bring the window it
    // asks for forward with.
    void handleInstanceMessage(const QStringList& arguments, const QString& activationToken = {});
    // The window-system token this (first) launch was given: its first window uses it.
    void handleLaunchActivationToken(const QString& token) { m_host.offerActivationToken(token); }
    // Reopen (the launcher clicked again). Always false.
    bool applicationShouldHandleReopen();
    // Quit: every service asked to stop, the workspace engine shut down, and the
    // application ends one second later, or once the services have stopped (at most
    // ten seconds), whichever is later.
    void applicationShouldTerminate();
    bool isTerminating() const { return m_terminating; }
    static constexpr int terminateReplyDelayMs = 1000;
    static constexpr int terminateWaitLimitMs = 10000;

    // --- URL scheme ---
    void openURLs(const QStringList& urls);
    // The OAuth client's callback, once a sign-in flow is built.
    void setOAuthHandler(std::function<void(const QString&)> handler) { m_oauthHandler = std::move(handler); }
    // Actions that a feature installed by the application handles (the services list's
    // Connect and Logs); answers whether it knew the action.
    void setExtraActionHandler(std::function<bool(const QString& action, const QString& argument)> handler)
    {
        m_extraActions = std::move(handler);
    }
    // What the status menu's services list shows: the manager's services, the API's state.
    void setStatusMenuServices(std::function<QList<ServiceMenuSource>()> services, std::function<bool()> internalApiActive)
    {
        m_menuServices = std::move(services);
        m_menuApiActive = std::move(internalApiActive);
    }
    // The new-site wizard, once it is built.
    void setSiteWizardHandler(std::function<void(const std::optional<QString>&, const std::optional<QString>&)> handler)
    {
        m_siteWizardHandler = std::move(handler);
    }

    // --- status item ---
    void buildStatusItem();
    StatusMenuModel* statusMenu() const { return m_statusMenu; }
    // Where the status menu learns whether the internal API is down; set before the
    // status item is built.
    void setApiAvailability(ApiAvailabilityModel* availability) { m_apiAvailability = availability; }
    // The lines the tray shows about services that ended by themselves.
    void setServiceAlerts(ServiceAlerts* alerts) { m_serviceAlerts = alerts; }
    // Whether the sites' names reach this computer: the tray says so when they do not.
    void setLocalDomain(LocalDomainResolution* localDomain) { m_localDomain = localDomain; }

    // --- windows and activation policy ---
    ActivationPolicy activationPolicy() const { return m_activationPolicy; }
    void updateActivationPolicy();
    bool hasVisibleAppWindow(std::optional<AppWindow> excluding = std::nullopt) const;
    void closeKeyWindow();
    void handleWindowWillClose(AppWindow window);
    void showSitesWindow(bool track, bool center);
    // The studio's build dashboard in the browser, served by the most recently active
    // local site; without any site, the Applications window (where one is made).
    void showBuildDashboard();
    void bringSitesWindowForward();
    void showDumps(bool fromUser);
    void showMails();
    void showLogViewer(const std::optional<QString>& path = std::nullopt);
    QString logViewerSite() const { return m_logViewerSite; }
    void showSiteWizard(const std::optional<QString>& starterKit, const std::optional<QString>& name);
    void showOnboardingWindow();
    void toggleWindow();

    // --- settings window ---
    SettingsWindowModel& settingsModel() { return m_settings; }
    void showSettings();
    void showSettingsPane(const QString& identifier);
    void showSettingsPanel(const QString& identifier);
    void showIntegrationSettings();
    void bringSettingsWindowForward();

    // --- window menus, service actions ---
    MainMenuModel& mainMenu() { return m_mainMenu; }
    void windowDidBecomeKey(std::optional<AppWindow> window);
    void windowDidResignKey(AppWindow window);
    void clearDumps();
    void searchDumps();
    void increaseDumpsFontSize();
    void decreaseDumpsFontSize();
    void searchLogs();
    void increaseLogFontSize();
    void decreaseLogFontSize();
    void restartAll();
    void forceStopAll();
    void startAllServices();
    void showPHPConfig();
    void quitApp();
    void setMailAsSelected(const QVariantMap& userInfo);
    void handleMailNotificationClick(const QVariantMap& object);
    void selectMail(const QString& mailbox, const QString& mailId);

    // --- updater and global shortcuts ---
    void checkForUpdates();
    void performShortcut(const QString& name);

    // Every menu item's action by name (status menu, main menu).
    void perform(const QString& action, const QString& argument = {});

signals:
    void activationPolicyChanged();
    // Every zenk://oauth address received, this instance's or one a second instance
    // forwarded, whatever the handler does with it.
    void oauthCallbackReceived(const QString& url);

private:
    void setActivationPolicy(ActivationPolicy policy);
    void setUpLogFile();
    void handleAppEvent(const QString& name, const QVariantMap& userInfo);
    void schedule(int milliseconds, std::function<void()> job);
    void replyToTerminate();

    LaunchEnvironment& m_env;
    WindowHost& m_host;
    AppState& m_state;
    Scheduler m_schedule;
    MainMenuModel m_mainMenu;
    SettingsWindowModel m_settings;
    QPointer<StatusMenuModel> m_statusMenu;
    QPointer<ApiAvailabilityModel> m_apiAvailability;
    QPointer<ServiceAlerts> m_serviceAlerts;
    QPointer<LocalDomainResolution> m_localDomain;

    bool m_zenkWasInstalledBefore = false;
    bool m_logFileEnabled = false;
    bool m_launchFinished = false;
    bool m_statusObservers = false;
    // Whether the desktop shows the tray icon (see WindowHost::showStatusItem).
    bool m_trayShown = true;
    bool m_launchObservers = false;
    bool m_terminating = false;
    int m_terminateWaitedMs = 0;
    QStringList m_launchUrls;
    QString m_logViewerSite;
    ActivationPolicy m_activationPolicy = ActivationPolicy::accessory;
    std::function<void(const QString&)> m_oauthHandler;
    std::function<bool(const QString&, const QString&)> m_extraActions;
    std::function<QList<ServiceMenuSource>()> m_menuServices;
    std::function<bool()> m_menuApiActive;
    std::function<void(const std::optional<QString>&, const std::optional<QString>&)> m_siteWizardHandler;
};

} // namespace zenk
