#pragma once

// Stand-ins for the shell's collaborators: a window host that keeps windows as records,
// a launch environment and settings effects that record every call in order, and a
// desktop that records what it would open or start.

#include "shell/AppDelegate.h"
#include "desktop/AppState.h"
#include "desktop/Desktop.h"
#include "shell/StatusMenuModel.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

class FakeWindowHost : public zenk::WindowHost {
public:
    struct Record {
        bool visible = false;
        bool centred = false;
        int created = 0;
    };
    QMap<int, Record> records;
    std::optional<zenk::AppWindow> key;
    QStringList calls;
    QList<zenk::WindowDescriptor> others;  // windows that are not the application's own
    zenk::StatusMenuModel* statusMenu = nullptr;
    bool trayShown = true;   // the desktop has a tray
    QHash<int, QObject*> models;

    static int id(zenk::AppWindow w) { return static_cast<int>(w); }
    static QString name(zenk::AppWindow w) { return zenk::appWindowSpec(w).autosaveName; }

    bool exists(zenk::AppWindow w) const override { return records.contains(id(w)); }
    void create(zenk::AppWindow w, bool center) override
    {
        Record& r = records[id(w)];
        ++r.created;
        r.centred = center;
        calls << "create:" + name(w);
    }
    void makeKeyAndOrderFront(zenk::AppWindow w) override
    {
        records[id(w)].visible = true;
        key = w;
        calls << "front:" + name(w);
    }
    void orderOut(zenk::AppWindow w) override
    {
        records[id(w)].visible = false;
        calls << "out:" + name(w);
    }
    void center(zenk::AppWindow w) override
    {
        records[id(w)].centred = true;
        calls << "center:" + name(w);
    }
    void close(zenk::AppWindow w) override
    {
        records[id(w)].visible = false;
        if (key == w)
            key.reset();
        calls << "close:" + name(w);
    }
    bool isVisible(zenk::AppWindow w) const override { return records.value(id(w)).visible; }
    bool isKey(zenk::AppWindow w) const override { return key == w; }
    std::optional<zenk::AppWindow> keyWindow() const override { return key; }
    void activate(bool ignoring) override { calls << (ignoring ? "activate:ignoring" : "activate"); }
    QList<zenk::WindowDescriptor> windows() const override
    {
        QList<zenk::WindowDescriptor> list = others;
        for (auto it = records.cbegin(); it != records.cend(); ++it) {
            const auto w = static_cast<zenk::AppWindow>(it.key());
            list.append({descriptorKey(w), it->visible, true, zenk::appWindowSpec(w).identifier,
                         zenk::appWindowSpec(w).title, true});
        }
        return list;
    }
    QString descriptorKey(zenk::AppWindow w) const override { return "app:" + name(w); }
    QObject* contentModel(zenk::AppWindow w) const override { return models.value(id(w)); }
    bool showStatusItem(zenk::StatusMenuModel& menu) override
    {
        statusMenu = &menu;
        calls << "statusItem";
        return trayShown;
    }
    void performEditAction(const QString& action) override { calls << "edit:" + action; }
    void copyToClipboard(const QString& text) override { calls << "copy:" + text; }
};

class RecordingEnvironment : public zenk::LaunchEnvironment {
public:
    QStringList calls;
    QList<QPair<QString, QVariantMap>> events;
    bool otherInstanceRunning = false;
    bool onboardingCompleted = true;
    bool devtools = false;
    bool servicesStop = true;      // whether stopped services report stopped
    bool stopRequested = false;
    QStringList installed{"8.4", "8.2"};
    bool optionHeld = false;
    // When set, installCliTools hands its completion here instead of calling it at once.
    std::function<void(std::function<void()>)> cliToolsDone;
    zenk::StartupDelegate* continuation = nullptr;

    void seedStudioWidget() override { calls << "seedStudioWidget"; }
    void runLaunchMigrations() override { calls << "runLaunchMigrations"; }
    void registerNotificationCategory() override { calls << "registerNotificationCategory"; }
    bool forwardToRunningInstance(const QStringList&) override
    {
        calls << "forwardToRunningInstance";
        return otherInstanceRunning;
    }
    void migrateDevServerAutoStart() override { calls << "migrateDevServerAutoStart"; }
    void startUpdater() override { calls << "startUpdater"; }
    void trackEvent(const QString& name, const QVariantMap& properties) override
    {
        calls << "track:" + name;
        events.append({name, properties});
    }
    void flushAnalytics() override { calls << "flushAnalytics"; }
    void applyAppearance(const QString& theme) override { calls << "applyAppearance:" + theme; }
    bool isOnboardingCompleted() override { return onboardingCompleted; }
    void initialize(zenk::StartupDelegate& delegate) override
    {
        calls << "initialize";
        delegate.finishStartup();
    }
    bool isDevtoolsEnabled() override { return devtools; }
    void registerGlobalShortcuts() override { calls << "registerGlobalShortcuts"; }
    void startPhpUpdateChecks() override { calls << "startPhpUpdateChecks"; }
    void startToolUpdater() override { calls << "startToolUpdater"; }
    void installCliTools(std::function<void()> done) override
    {
        calls << "installCliTools";
        if (cliToolsDone)
            cliToolsDone(std::move(done));  // the test finishes the install when it likes
        else
            done();
    }
    void startAllServices() override { calls << "startAllServices"; }
    void startApiServer() override { calls << "startApiServer"; }
    void forceKillAllServiceProcesses() override { calls << "forceKillAllServiceProcesses"; }
    void deleteAllStoredDumps() override { calls << "deleteAllStoredDumps"; }
    void clearDumpPages() override { calls << "clearDumpPages"; }
    void clearStoredPayloads() override { calls << "clearStoredPayloads"; }
    void increaseDumpFontSize() override { calls << "increaseDumpFontSize"; }
    void decreaseDumpFontSize() override { calls << "decreaseDumpFontSize"; }
    void revealFolder(const QString& path) override { calls << "revealFolder:" + path; }
    void checkForApplicationUpdates() override { calls << "checkForApplicationUpdates"; }
    void checkForPhpUpdatesNow() override { calls << "checkForPhpUpdatesNow"; }
    void switchGlobalPhp(const QString& version) override { calls << "switchGlobalPhp:" + version; }
    QStringList installedPhpVersions() override { return installed; }
    bool optionKeyHeld() override { return optionHeld; }
    void stopEachService() override
    {
        calls << "stopEachService";
        stopRequested = true;
    }
    bool allServicesStopped() override { return stopRequested && servicesStop; }
    void shutDownWorkspaceEngine() override { calls << "shutDownWorkspaceEngine"; }
    void terminate() override { calls << "terminate"; }
    void quitImmediately() override { calls << "quitImmediately"; }
};

class RecordingEffects : public zenk::AppStateEffects {
public:
    QStringList calls;
    QStringList installed{"8.4", "8.2"};
    QStringList services{"FPM-8.2"};
    bool devtools = false;
    QString node = "v22.1.0";

    void reloadSites() override { calls << "reloadSites"; }
    bool devtoolsEnabled() override { return devtools; }
    void setDevtoolsEnabled(bool enabled) override { calls << QString("setDevtoolsEnabled:%1").arg(enabled); }
    void writeStudioNginxConfig() override { calls << "writeStudioNginxConfig"; }
    void reloadNginx() override { calls << "reloadNginx"; }
    QStringList installedPhpVersions() override { return installed; }
    bool restartService(const QString& name, bool force) override
    {
        if (!services.contains(name))
            return false;
        calls << QString("restart:%1:%2").arg(name).arg(force ? "force" : "soft");
        return true;
    }
    QString detectDefaultNodeVersion() override { return node; }
};

class FakeDesktop : public zenk::Desktop {
public:
    QStringList opened;
    QStringList handlers;  // schemes the desktop knows
    QList<QStringList> started;
    QStringList revealed;
    QStringList missing;       // programs not on the PATH
    bool startsFail = false;   // no program starts
    void openUrl(const QUrl& url) override { opened << url.toString(); }
    bool hasHandler(const QString& scheme) override { return handlers.contains(scheme); }
    void revealFolder(const QString& path) override { revealed << path; }
    bool startDetached(const QString& program, const QStringList& arguments, const QString& folder) override
    {
        started.append(QStringList{program, folder} + arguments);
        return !startsFail;
    }
    QString findExecutable(const QString& name) override { return missing.contains(name) ? QString() : "/usr/bin/" + name; }
};

// A scheduler that keeps jobs until the test runs them.
struct ManualScheduler {
    struct Job {
        int delay;
        std::function<void()> run;
    };
    QList<Job> jobs;
    zenk::AppDelegate::Scheduler scheduler()
    {
        return [this](int delay, std::function<void()> job) { jobs.append({delay, std::move(job)}); };
    }
    // Runs the queued jobs (and those they queue) in order; returns their delays.
    QList<int> runAll(int limit = 1000)
    {
        QList<int> delays;
        while (!jobs.isEmpty() && limit-- > 0) {
            Job job = jobs.takeFirst();
            delays << job.delay;
            job.run();
        }
        return delays;
    }
};
