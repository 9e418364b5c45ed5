#pragma once

// A recording stand-in for the application around the first-run flow: the helper's
// status and installation are answered by the test, the setup run uses fake installers
// whose PHP download the test finishes, and every usage event is kept.
#include "OnboardingEnvironment.h"
#include "OnboardingSetupManager.h"
#include "runtimes/PhpVersion.h"

#include <QStringList>

#include <atomic>
#include <functional>
#include <mutex>

namespace zenk::test {

class FakeOnboardingEnvironment : public OnboardingEnvironment {
public:
    bool devtools = true;
    bool kestro = false;
    std::atomic<bool> helperCurrent = false;
    std::atomic<int> probes = 0;
    std::atomic<int> forcedProbes = 0;
    int initializeCalls = 0;
    // Configuration writes: by initialize() (which writes before installing) or on their own.
    int configurationWrites = 0;
    int defaultFolderCalls = 0;
    QList<bool> migrations;
    QString studioSets;  // "1" / "0" per call
    int completionStores = 0;
    QString sites = "/home/dev/Zenk";
    QString home = "/home/dev";
    QString key = "onboarding-window";
    QStringList windowCalls;
    // The running install's report: as a plain outcome, or with the failure's details.
    std::function<void(bool)> pendingInstall;
    std::function<void(HelperInstallReport)> pendingReport;
    // The PHP downloads of the setup runs made so far, waiting for the test.
    QList<std::function<void(bool)>> pendingPhp;
    // The setup run reaches its end without waiting for the test.
    bool setupFinishesAlone = false;
    // Whether the setup's Node.js install ends with a Node version.
    bool nodeInstalls = true;

    QStringList tracked() const
    {
        std::lock_guard guard(m_lock);
        return m_tracked;
    }

    bool isDevtoolsEnabled() override { return devtools; }
    bool hasKestroInstalled() override { return kestro; }
    void track(const QString& event, const QVariantMap& properties) override
    {
        QString line = event;
        for (auto it = properties.cbegin(); it != properties.cend(); ++it)
            line += ":" + it.key() + "=" + it.value().toString();
        std::lock_guard guard(m_lock);
        m_tracked.append(line);
    }
    bool helperUpToDate(bool forceRefresh) override
    {
        ++probes;
        if (forceRefresh)
            ++forcedProbes;
        return helperCurrent;
    }
    void initialize(std::function<void(HelperInstallReport)> finished) override
    {
        ++initializeCalls;
        ++configurationWrites;
        pendingInstall = [finished](bool ready) { finished(HelperInstallReport{ready, {}}); };
        pendingReport = std::move(finished);
    }
    void writeConfigurationFiles() override { ++configurationWrites; }
    void setStudioEnabled(bool enabled) override
    {
        studioSets += enabled ? "1" : "0";
        devtools = enabled;
    }
    void applyDefaultSitesFolderIfUnset() override { ++defaultFolderCalls; }
    void migrateKestroInstallation(bool detected) override { migrations.append(detected); }
    OnboardingSetupManager* makeSetupManager() override
    {
        OnboardingSetupManager::Backend backend;
        backend.phpVersionsToInstall = [] { return QList<PhpVersion*>{PhpVersion::find("8.2")}; };
        backend.installPhp = [this](PhpVersion*, std::function<void(double)> progress, std::function<void(bool)> done) {
            progress(0.5);
            if (setupFinishesAlone)
                done(true);
            else
                pendingPhp.append(done);
        };
        backend.startServices = [] {};
        backend.track = [this](const QString& event, const QVariantMap& properties) { track(event, properties); };
        NodeDownloadManager::Steps node;
        node.installNvm = [] {};
        node.hasNvmNodeVersion = [this] { return nodeInstalls; };
        node.resolveLatestNodeDownload = [] { return std::optional<Zenk::NodeDownloadInfo>(); };
        node.installNode = [](const QString&, const Zenk::NodeDownloadInfo&) { return false; };
        node.installLatestNodeLts = [] {};
        return new OnboardingSetupManager(backend, node);
    }
    void storeOnboardingCompleted() override { ++completionStores; }
    QString sitesPath() override { return sites; }
    QString homePath() override { return home; }
    QString keyWindow() override { return key; }
    void showSitesWindow() override { windowCalls.append("show sites"); }
    void closeWindow(const QString& window) override { windowCalls.append("close " + window); }
    std::optional<QString> chosenFolder;
    std::optional<QString> chooseFolder() override { return chosenFolder; }

private:
    mutable std::mutex m_lock;
    QStringList m_tracked;
};

} // namespace zenk::test
