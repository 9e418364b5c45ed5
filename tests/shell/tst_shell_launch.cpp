// The launch in its two phases, the post-start step, reopen and quit, driven with
// stand-ins that record the order of every step.

#include "ShellFakes.h"

#include "core/Paths.h"
#include "core/UserDefaults.h"
#include "desktop/StudioOrchestrator.h"
#include "whatsnew/WhatsNewWindowManager.h"
#include "shell/SystemEnvironment.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <optional>
#include <unistd.h>

using namespace zenk;

namespace {

struct Launch {
    RecordingEnvironment env;
    FakeWindowHost host;
    std::shared_ptr<RecordingEffects> effects = std::make_shared<RecordingEffects>();
    RecordingStudioOrchestrator orchestrator;
    std::unique_ptr<AppState> state;
    std::unique_ptr<AppDelegate> delegate;
    ManualScheduler clock;

    Launch()
    {
        state = std::make_unique<AppState>(effects, orchestrator);
        delegate = std::make_unique<AppDelegate>(env, host, *state);
        delegate->setScheduler(clock.scheduler());
    }
};

void clearDefaults()
{
    auto settings = UserDefaults::settings();
    settings->clear();
    settings->sync();
}

} // namespace

class ShellLaunchTest : public QObject {
    Q_OBJECT

private slots:
    void init() { clearDefaults(); }

    void installationTracesTable_data()
    {
        QTest::addColumn<QVariant>("wasInstalled");
        QTest::addColumn<QVariant>("deviceId");
        QTest::addColumn<bool>("expected");
        QTest::newRow("was_installed 1") << QVariant(1) << QVariant() << true;
        QTest::newRow("was_installed 2, no device") << QVariant(2) << QVariant() << false;
        QTest::newRow("was_installed text 1") << QVariant(QString("1")) << QVariant() << true;
        QTest::newRow("device id only") << QVariant() << QVariant(QString("ABC")) << true;
        QTest::newRow("was_installed 2 with device") << QVariant(2) << QVariant(QString("ABC")) << true;
        QTest::newRow("nothing") << QVariant() << QVariant() << false;
    }

    void installationTracesTable()
    {
        QFETCH(QVariant, wasInstalled);
        QFETCH(QVariant, deviceId);
        QFETCH(bool, expected);
        if (wasInstalled.isValid())
            UserDefaults::setValue("was_installed", wasInstalled);
        if (deviceId.isValid())
            UserDefaults::setValue("device_id", deviceId);
        Launch launch;
        launch.delegate->applicationWillFinishLaunching({"Zenk"});
        QCOMPARE(launch.delegate->zenkWasInstalledBefore(), expected);
    }

    void firstPhaseRunsItsStepsInOrderAndDropsTheDevModeMarker()
    {
        QVERIFY(test::writeFile(Paths::baseDir() + "/.dev-mode", "x"));
        Launch launch;
        launch.delegate->applicationWillFinishLaunching({"Zenk"});
        QCOMPARE(launch.env.calls,
                 (QStringList{"seedStudioWidget", "runLaunchMigrations", "registerNotificationCategory"}));
        QVERIFY(!QFile::exists(Paths::baseDir() + "/.dev-mode"));
        QVERIFY(!launch.delegate->logFileEnabled());
        QCOMPARE(launch.delegate->mainMenu().menus().first().items.at(3).title, QString("Settings…"));
    }

    void logFileIsAppendedWithTheArgumentOrInDebugMode_data()
    {
        QTest::addColumn<bool>("argument");
        QTest::addColumn<bool>("debugMode");
        QTest::addColumn<bool>("expected");
        QTest::newRow("--enable-logfile") << true << false << true;
        QTest::newRow("debug mode") << false << true << true;
        QTest::newRow("neither") << false << false << false;
    }

    void logFileIsAppendedWithTheArgumentOrInDebugMode()
    {
        QFETCH(bool, argument);
        QFETCH(bool, debugMode);
        QFETCH(bool, expected);
        const QString log = Paths::logPath() + "Zenk_Debug.log";
        QDir(Paths::logPath()).removeRecursively();
        if (expected)
            QVERIFY(test::writeFile(log, "earlier line\n"));
        UserDefaults::setValue("debugModeEnabled", debugMode);

        std::fflush(stdout);
        std::fflush(stderr);
        const int savedOut = ::dup(STDOUT_FILENO);
        const int savedErr = ::dup(STDERR_FILENO);
        bool enabled = false;
        {
            Launch launch;
            launch.delegate->applicationWillFinishLaunching(argument ? QStringList{"Zenk", "--enable-logfile"}
                                                                     : QStringList{"Zenk"});
            enabled = launch.delegate->logFileEnabled();
            std::fflush(stdout);
            std::fflush(stderr);
        }
        ::dup2(savedOut, STDOUT_FILENO);
        ::dup2(savedErr, STDERR_FILENO);
        ::close(savedOut);
        ::close(savedErr);

        QCOMPARE(enabled, expected);
        if (expected) {
            const QByteArray text = test::fileContents(log);
            QVERIFY2(text.startsWith("earlier line\n"), text.constData());
            QVERIFY2(text.contains("Logging setup complete."), text.constData());
        } else {
            QVERIFY(!QFile::exists(log));
        }
    }

    void normalRunInitialisesThenFinishesStartupInOrder()
    {
        UserDefaults::setValue("update_channel", "beta");
        UserDefaults::setValue("check_php_updates", true);
        Launch launch;
        launch.delegate->applicationWillFinishLaunching({"Zenk"});
        launch.env.calls.clear();
        launch.delegate->applicationDidFinishLaunching({"Zenk"});
        QCOMPARE(launch.env.calls,
                 (QStringList{"forwardToRunningInstance", "migrateDevServerAutoStart", "startUpdater", "track:app_started",
                              "applyAppearance:auto", "initialize", "installCliTools", "startAllServices",
                              "startApiServer", "flushAnalytics", "registerGlobalShortcuts", "startPhpUpdateChecks",
                              "startToolUpdater"}));
        QVERIFY(!UserDefaults::contains("update_channel"));
        QVERIFY(launch.host.statusMenu);
        QVERIFY(!launch.host.calls.contains("create:Zenk"));
        // The sites window follows on the next turn (the Dock icon is on by default).
        QVERIFY(!launch.host.exists(AppWindow::sites));
        launch.clock.runAll();
        QVERIFY(launch.host.exists(AppWindow::sites));
        QVERIFY(launch.host.isVisible(AppWindow::sites));
        QCOMPARE(launch.delegate->activationPolicy(), AppDelegate::ActivationPolicy::regular);
        // Opened by the launch, not by the user: no usage event.
        QVERIFY(!launch.env.calls.contains("track:open_sites_window"));
    }

    // The tools' install runs off the GUI thread: the tray is there at once, and the
    // services, the API and the sites window that use the tools follow once they are in
    // place.
    void theServicesAndTheWindowFollowTheToolsInstall()
    {
        Launch launch;
        std::function<void()> finishTools;
        launch.env.cliToolsDone = [&](std::function<void()> done) { finishTools = std::move(done); };
        launch.delegate->applicationWillFinishLaunching({"Zenk"});
        launch.delegate->applicationDidFinishLaunching({"Zenk"});
        QVERIFY(finishTools);
        QVERIFY(launch.host.statusMenu);
        launch.clock.runAll();
        for (const QString step : {"startAllServices", "startApiServer", "flushAnalytics"})
            QVERIFY2(!launch.env.calls.contains(step), qPrintable(step));
        QVERIFY(!launch.host.exists(AppWindow::sites));

        finishTools();
        launch.clock.runAll();
        // The rest of the launch went on meanwhile; these come last, in their order.
        QCOMPARE(launch.env.calls.mid(launch.env.calls.size() - 3),
                 (QStringList{"startAllServices", "startApiServer", "flushAnalytics"}));
        QVERIFY(launch.host.isVisible(AppWindow::sites));
    }

    // The real install asks the user's login shell whether Zenk's folder is on PATH: a
    // login shell that is slow to start (here a ~/.profile that sleeps) keeps the GUI
    // thread turning, and the completion comes on it afterwards.
    void theToolsInstallLeavesTheGuiThreadFree()
    {
        // A home of its own: the install writes the shell's start-up files there.
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QByteArray savedHome = qgetenv("HOME");
        const QByteArray savedShell = qgetenv("SHELL");
        const auto restore = qScopeGuard([&] {
            qputenv("HOME", savedHome);
            qputenv("SHELL", savedShell);
        });
        qputenv("HOME", QFile::encodeName(home.path()));
        qputenv("SHELL", "/bin/bash");
        QVERIFY(test::writeFile(home.filePath(".profile"), "sleep 2\n"));

        SystemLaunchEnvironment environment;
        QElapsedTimer elapsed;
        elapsed.start();
        std::optional<qint64> doneAfter;
        bool doneOnMain = false;
        environment.installCliTools([&] {
            doneAfter = elapsed.elapsed();
            doneOnMain = QThread::currentThread() == QCoreApplication::instance()->thread();
        });
        const qint64 returnedAfter = elapsed.elapsed();
        int ticks = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
        tick.start(100);
        QVERIFY(test::waitFor([&] { return doneAfter.has_value(); }, 30000));
        tick.stop();
        QVERIFY2(returnedAfter < 1000, qPrintable(QString::number(returnedAfter)));
        // The slow shell really ran, and the event loop turned all the while.
        QVERIFY2(*doneAfter >= 2000, qPrintable(QString::number(*doneAfter)));
        QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
        QVERIFY(doneOnMain);
    }

    void normalRunWithoutDockIconOpensNoWindow()
    {
        UserDefaults::setValue("show_dock_icon", false);
        Launch launch;
        launch.delegate->applicationWillFinishLaunching({"Zenk"});
        launch.delegate->applicationDidFinishLaunching({"Zenk"});
        launch.clock.runAll();
        QVERIFY(!launch.host.exists(AppWindow::sites));
        QCOMPARE(launch.delegate->activationPolicy(), AppDelegate::ActivationPolicy::accessory);
    }

    // A desktop without a tray would leave Zenk with nothing on screen: the Applications
    // window shows all the same.
    void withoutATrayTheApplicationsWindowShows()
    {
        UserDefaults::setValue("show_dock_icon", false);
        Launch launch;
        launch.host.trayShown = false;
        launch.delegate->applicationWillFinishLaunching({"Zenk"});
        launch.delegate->applicationDidFinishLaunching({"Zenk"});
        launch.clock.runAll();
        QVERIFY(launch.host.statusMenu);
        QVERIFY(launch.host.exists(AppWindow::sites));
        QVERIFY(launch.host.isVisible(AppWindow::sites));
        QCOMPARE(launch.delegate->activationPolicy(), AppDelegate::ActivationPolicy::regular);
    }

    void firstRunShowsOnboardingAndTheStatusItemWithoutStartingServices_data()
    {
        QTest::addColumn<bool>("installedBefore");
        QTest::addColumn<bool>("studio");
        QTest::newRow("fresh, studio off") << false << false;
        QTest::newRow("installed before, studio on") << true << true;
    }

    void firstRunShowsOnboardingAndTheStatusItemWithoutStartingServices()
    {
        QFETCH(bool, installedBefore);
        QFETCH(bool, studio);
        QCoreApplication::setApplicationVersion("1.6.0");
        if (installedBefore)
            UserDefaults::setValue("was_installed", 1);
        Launch launch;
        launch.env.onboardingCompleted = false;
        launch.env.devtools = studio;
        launch.delegate->applicationWillFinishLaunching({"Zenk"});
        launch.delegate->applicationDidFinishLaunching({"Zenk"});

        for (const QString step : {"initialize", "installCliTools", "startAllServices", "startApiServer"})
            QVERIFY2(!launch.env.calls.contains(step), qPrintable(step));
        const auto onboarding = std::find_if(launch.env.events.begin(), launch.env.events.end(),
                                             [](const auto& e) { return e.first == "show_onboarding"; });
        QVERIFY(onboarding != launch.env.events.end());
        QCOMPARE(onboarding->second.value("was_installed_before").toString(), QString(installedBefore ? "1" : "0"));
        QCOMPARE(onboarding->second.value("studio").toString(), QString(studio ? "1" : "0"));
        QCOMPARE(UserDefaults::stringValue("whats_new_last_seen_version"), std::optional<QString>("1.6.0"));
        QCOMPARE(UserDefaults::boolValue("onboarding_completed", true), false);
        QCOMPARE(launch.host.calls.mid(0, 3), (QStringList{"create:Zenk", "front:Zenk", "activate"}));
        QCOMPARE(launch.host.calls.at(3), QString("statusItem"));
        QCOMPARE(launch.delegate->activationPolicy(), AppDelegate::ActivationPolicy::regular);
    }

    void aSecondInstanceHandsOverAndEndsAtOnce()
    {
        UserDefaults::setValue("update_channel", "beta");
        Launch launch;
        launch.env.otherInstanceRunning = true;
        launch.delegate->applicationWillFinishLaunching({"Zenk", "zenk://applications"});
        launch.env.calls.clear();
        launch.delegate->applicationDidFinishLaunching({"Zenk", "zenk://applications"});
        QCOMPARE(launch.env.calls, (QStringList{"forwardToRunningInstance", "quitImmediately"}));
        QVERIFY(launch.host.calls.isEmpty());
        QVERIFY(!launch.delegate->launchFinished());
        // It leaves the running copy's state alone.
        QVERIFY(UserDefaults::contains("update_channel"));
    }

    void urlsOfTheLaunchAreOpenedOnceItRuns()
    {
        Launch launch;
        launch.env.onboardingCompleted = true;
        launch.delegate->applicationWillFinishLaunching({"Zenk"});
        launch.delegate->applicationDidFinishLaunching({"Zenk", "zenk://settings?pane=ai"});
        QVERIFY(!launch.host.exists(AppWindow::settings));
        launch.clock.runAll();
        QVERIFY(launch.host.exists(AppWindow::settings));
        QCOMPARE(launch.delegate->settingsModel().selectedPane(), QString("ai"));
    }

    void anotherLaunchWithoutUrlCountsAsReopen()
    {
        UserDefaults::setValue("show_dock_icon", false);
        Launch launch;
        launch.delegate->applicationWillFinishLaunching({"Zenk"});
        launch.delegate->applicationDidFinishLaunching({"Zenk"});
        launch.clock.runAll();
        QVERIFY(!launch.host.exists(AppWindow::sites));
        launch.delegate->handleInstanceMessage({"/usr/bin/Zenk"});
        QVERIFY(launch.host.isVisible(AppWindow::sites));
        QVERIFY(launch.env.calls.contains("track:open_sites_window"));
        launch.delegate->handleInstanceMessage({"/usr/bin/Zenk", "zenk://settings/ai/"});
        QVERIFY(launch.host.isVisible(AppWindow::settings));
    }

    void reopenRules()
    {
        UserDefaults::setValue("show_dock_icon", false);
        Launch launch;
        launch.delegate->applicationWillFinishLaunching({"Zenk"});
        // Still launching: nothing.
        QCOMPARE(launch.delegate->applicationShouldHandleReopen(), false);
        QVERIFY(launch.host.records.isEmpty());

        launch.delegate->applicationDidFinishLaunching({"Zenk"});
        launch.clock.runAll();
        // A visible application window: nothing more opens.
        launch.host.others.append({"panel", true, false, "", "Floating", false});
        launch.delegate->showDumps(true);
        const QStringList before = launch.host.calls;
        QCOMPARE(launch.delegate->applicationShouldHandleReopen(), false);
        QCOMPARE(launch.host.calls, before);
        QVERIFY(!launch.host.exists(AppWindow::sites));

        // No visible application window (a raised panel does not count): the sites window.
        launch.host.close(AppWindow::dumps);
        launch.env.events.clear();
        QCOMPARE(launch.delegate->applicationShouldHandleReopen(), false);
        QVERIFY(launch.host.isVisible(AppWindow::sites));
        QCOMPARE(launch.env.events.size(), 1);
        QCOMPARE(launch.env.events.first().first, QString("open_sites_window"));
    }

    void quitAsksEveryServiceToStopAndRepliesOneSecondLater()
    {
        Launch launch;
        launch.delegate->applicationWillFinishLaunching({"Zenk"});
        launch.delegate->applicationDidFinishLaunching({"Zenk"});
        launch.clock.runAll();
        launch.env.calls.clear();

        launch.delegate->applicationShouldTerminate();
        QCOMPARE(launch.env.calls, (QStringList{"stopEachService", "shutDownWorkspaceEngine"}));
        QCOMPARE(launch.clock.jobs.size(), 1);
        QCOMPARE(launch.clock.jobs.first().delay, AppDelegate::terminateReplyDelayMs);
        // A second request while quitting changes nothing.
        launch.delegate->quitApp();
        QCOMPARE(launch.env.calls.size(), 2);
        launch.clock.runAll();
        QCOMPARE(launch.env.calls.last(), QString("terminate"));
        QCOMPARE(launch.env.calls.count("terminate"), 1);
    }

    void quitWaitsForServicesThatAreStillStoppingButNotForever()
    {
        Launch launch;
        launch.env.servicesStop = false;
        launch.delegate->applicationShouldTerminate();
        const QList<int> delays = launch.clock.runAll();
        int waited = 0;
        for (int d : delays)
            waited += d;
        QCOMPARE(launch.env.calls.last(), QString("terminate"));
        QVERIFY2(waited >= AppDelegate::terminateWaitLimitMs && waited <= AppDelegate::terminateWaitLimitMs + 100,
                 qPrintable(QString::number(waited)));
    }
};

QTEST_GUILESS_MAIN(ShellLaunchTest)
#include "tst_shell_launch.moc"
