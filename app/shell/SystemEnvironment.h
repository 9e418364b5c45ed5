#pragma once

#include "shell/AppDelegate.h"
#include "desktop/AppState.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

namespace zenk {

class GlobalShortcuts;
class SingleInstance;
class UpdateCheckModel;
class Updater;

// The launch environment of the running application: the start-up of the core, the
// services registry, the internal API server, the runtimes and the studio stand-ins.
class SystemLaunchEnvironment : public QObject, public LaunchEnvironment {
    Q_OBJECT
public:
    explicit SystemLaunchEnvironment(QObject* parent = nullptr);
    ~SystemLaunchEnvironment() override;

    // The delegate that receives other launches, shortcuts and update results.
    void setDelegate(AppDelegate* delegate);
    // Whether the Option (Alt) key is held: the interface layer reads the keyboard.
    void setOptionKeyProbe(std::function<bool()> probe) { m_optionKeyProbe = std::move(probe); }
    // True once quitImmediately() ran: main() ends without entering the event loop.
    bool quitRequested() const { return m_quitImmediately; }
    // What "Check for Updates…" shows; the interface layer gives it its window.
    UpdateCheckModel& updateCheck();

    void seedStudioWidget() override;
    void runLaunchMigrations() override;
    void registerNotificationCategory() override;
    bool forwardToRunningInstance(const QStringList& arguments) override;
    void migrateDevServerAutoStart() override;
    void startUpdater() override;
    void trackEvent(const QString& name, const QVariantMap& properties) override;
    void flushAnalytics() override;
    void applyAppearance(const QString& theme) override;
    bool isOnboardingCompleted() override;
    void initialize(StartupDelegate& delegate) override;
    bool isDevtoolsEnabled() override;
    void registerGlobalShortcuts() override;
    void startPhpUpdateChecks() override;
    void startToolUpdater() override;
    void installCliTools(std::function<void()> done) override;
    void startAllServices() override;
    void startApiServer() override;
    void forceKillAllServiceProcesses() override;
    void deleteAllStoredDumps() override;
    void clearDumpPages() override;
    void clearStoredPayloads() override;
    void increaseDumpFontSize() override;
    void decreaseDumpFontSize() override;
    void revealFolder(const QString& path) override;
    void checkForApplicationUpdates() override;
    void checkForPhpUpdatesNow() override;
    void switchGlobalPhp(const QString& version) override;
    QStringList installedPhpVersions() override;
    bool optionKeyHeld() override;
    bool optionKeyReadable() override { return bool(m_optionKeyProbe); }
    void stopEachService() override;
    bool allServicesStopped() override;
    void shutDownWorkspaceEngine() override;
    void terminate() override;
    void quitImmediately() override;

private:
    void provideGlobalPhp();

    QPointer<AppDelegate> m_delegate;
    SingleInstance* m_instance = nullptr;
    GlobalShortcuts* m_shortcuts = nullptr;
    Updater* m_updater = nullptr;
    UpdateCheckModel* m_updateCheck = nullptr;
    std::function<bool()> m_optionKeyProbe;
    bool m_quitImmediately = false;
};

// Hands the sites model what the shell provides: editor links, the URL opener, the
// workspaces, notifications, usage events, the settings object and the Node versions.
void installSitesHooks(AppState& state);

} // namespace zenk
