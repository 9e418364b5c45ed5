#pragma once

#include "startup/HelperInstallation.h"

#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace zenk {

class OnboardingSetupManager;

// How "Grant Access" ended: the helper is current (or got installed), or why not.
struct HelperInstallReport {
    bool ready = false;
    HelperInstallFailure failure; // Reason::none when ready
};

// What the first-run flow needs of the rest of the application. The running application
// plugs in the real start-up, helper installation, settings and windows; tests record.
class OnboardingEnvironment {
public:
    virtual ~OnboardingEnvironment() = default;

    // The process-wide Studio switch, read once when the flow starts.
    virtual bool isDevtoolsEnabled() = 0;
    // A stand-alone Kestro configuration (~/.config/kestro) exists.
    virtual bool hasKestroInstalled() = 0;
    // Usage events go straight to the analytics client (no repeat suppression).
    virtual void track(const QString& event, const QVariantMap& properties = {}) = 0;

    // The helper is installed and current. Called from a worker thread; `forceRefresh`
    // probes again instead of answering from the cache.
    virtual bool helperUpToDate(bool forceRefresh) = 0;
    // Writes the configuration files (main thread, at once), then makes sure the helper is
    // installed and current without blocking the main thread. `finished` runs exactly
    // once, on any thread: ready when the helper was current or got installed; otherwise
    // the installation failed or the user dismissed the password prompt, and the report
    // says which.
    virtual void initialize(std::function<void(HelperInstallReport)> finished) = 0;
    // Only the configuration part of initialize() (main thread, at once): for a helper that
    // was already current, so that Grant Access never ran.
    virtual void writeConfigurationFiles() = 0;

    // The application's Studio setting (switches Studio on or off when it changes).
    virtual void setStudioEnabled(bool enabled) = 0;
    virtual void applyDefaultSitesFolderIfUnset() = 0;
    virtual void migrateKestroInstallation(bool kestroDetected) = 0;
    // A fresh setup run for the setup step; the caller owns it.
    virtual OnboardingSetupManager* makeSetupManager() = 0;

    // Stores the completion flag under "onboarding_completed".
    virtual void storeOnboardingCompleted() = 0;
    // The sites folder (Paths::sitesPath) and the user's home folder.
    virtual QString sitesPath() = 0;
    virtual QString homePath() = 0;

    // The success step's button: the key window at the moment of the click (none: ""),
    // the sites window shown centred with its usage event, and the taken window closed.
    virtual QString keyWindow() = 0;
    virtual void showSitesWindow() = 0;
    virtual void closeWindow(const QString& window) = 0;
    // The folder dialog of the sites folder step ("Choose your sites folder"); none when
    // the user cancelled.
    virtual std::optional<QString> chooseFolder() = 0;
};

} // namespace zenk

namespace zenk {

// The running application's environment: the start-up's configuration writers and
// helper installation, the usage-analytics client, the user defaults and the sites
// folder. The shell's settings object and windows are handed in as hooks.
class SystemOnboardingEnvironment : public OnboardingEnvironment {
public:
    struct Hooks {
        std::function<void(bool)> setStudioEnabled;
        std::function<QString()> keyWindow;
        std::function<void()> showSitesWindow;
        std::function<void(const QString&)> closeWindow;
        std::function<std::optional<QString>()> chooseFolder;
    };

    explicit SystemOnboardingEnvironment(Hooks hooks);

    bool isDevtoolsEnabled() override;
    bool hasKestroInstalled() override;
    void track(const QString& event, const QVariantMap& properties = {}) override;
    bool helperUpToDate(bool forceRefresh) override;
    void initialize(std::function<void(HelperInstallReport)> finished) override;
    void writeConfigurationFiles() override { writeConfiguration(); }
    void setStudioEnabled(bool enabled) override;
    void applyDefaultSitesFolderIfUnset() override;
    void migrateKestroInstallation(bool kestroDetected) override;
    OnboardingSetupManager* makeSetupManager() override;
    void storeOnboardingCompleted() override;
    QString sitesPath() override;
    QString homePath() override;
    QString keyWindow() override;
    void showSitesWindow() override;
    void closeWindow(const QString& window) override;
    std::optional<QString> chooseFolder() override;

    // The helper part of initialize(), on the calling (worker) thread: ready when the
    // helper is current or got installed (then the user's folder of optional services is
    // prepared too). A dismissed password prompt is a failure the permission step shows,
    // so the user can grant access again or go back.
    static HelperInstallReport ensureHelperInstalled();
    // The configuration part of initialize(), in the start-up's fixed order.
    static void writeConfiguration();

private:
    Hooks m_hooks;
};

} // namespace zenk
