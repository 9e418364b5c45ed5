// Windows and the activation policy, the settings window's navigation, the window
// menus, the service and dump commands, mail selection, and the toolbar coordinator.

#include "ShellFakes.h"

#include "core/Paths.h"
#include "core/UserDefaults.h"
#include "core/ZenkConfig.h"
#include "platform/AppEvents.h"
#include "desktop/StudioOrchestrator.h"
#include "shell/ToolbarCoordinator.h"
#include "tests/support/TestSupport.h"

#include <QTest>

using namespace zenk;

// Drives an AppDelegate against fakes that write down what they are asked to do, then compares
// those records, word for word and often in order. A test calls the delegate directly or posts a
// notification through AppEvents; the delegate answers by calling the window host and the
// environment, whose calls lists the test reads, or by queueing a delayed job on a clock that the
// test runs by hand. User defaults, the navigation history and AppEvents are shared by the whole
// process, while the fakes are built anew for each test. The declaration here lets a list of
// window descriptors be a column in a test's data table.
Q_DECLARE_METATYPE(QList<zenk::WindowDescriptor>)

namespace {

// The members' order matters: the state is built on the orchestrator, and the delegate on the
// environment, the host and the state, so these must come first. Destruction runs the other way,
// so the delegate goes before the state, and both go before the fakes they were handed.
struct Shell {
    RecordingEnvironment env;
    FakeWindowHost host;
    RecordingStudioOrchestrator orchestrator;
    std::unique_ptr<AppState> state;
    std::unique_ptr<AppDelegate> delegate;
    ManualScheduler clock;
    Shell()
    {
        state = std::make_unique<AppState>(std::make_shared<RecordingEffects>(), orchestrator);
        delegate = std::make_unique<AppDelegate>(env, host, *state);
        // Delayed work lands in clock.jobs instead of on a real timer, so a test can check a job's
        // delay and run it with runAll without waiting.
        delegate->setScheduler(clock.scheduler());
    }
};

// A mail screen's model as the delegate drives it.
class MailModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString selectedMailbox MEMBER selectedMailbox)
public:
    // As a MEMBER property it can be set by name through the meta-object, without a setter that
    // would log the write. The order still shows: filterMails logs the value it finds, so
    // "filter:blog" proves the mailbox was set before the filter ran.
    QString selectedMailbox;
    QStringList calls;
    Q_INVOKABLE void filterMails() { calls << "filter:" + selectedMailbox; }
    Q_INVOKABLE void selectMail(const QString& id) { calls << "select:" + id; }
};

} // namespace

class ShellWindowsTest : public QObject {
    Q_OBJECT

private slots:
    // Defaults and history outlive a test, so both are emptied before each one. Otherwise the
    // show_dock_icon value written by one test, or the panes visited in another, would change what
    // the next one starts from.
    void init()
    {
        auto settings = UserDefaults::settings();
        settings->clear();
        settings->sync();
        SettingsNavigationHistory::shared().reset();
    }

    // As the rows show, a descriptor holds an id, whether it is visible, whether it is at the
    // normal level, its identifier, its title, and whether it is one of the application's named
    // windows.
    void whatCountsAsAnApplicationWindow_data()
    {
        QTest::addColumn<QList<WindowDescriptor>>("windows");
        QTest::addColumn<QString>("excluding");
        QTest::addColumn<bool>("expected");
        const WindowDescriptor named{"a", true, true, "Mails", "Mails", true};
        QTest::newRow("none") << QList<WindowDescriptor>{} << "" << false;
        QTest::newRow("visible named window") << QList<WindowDescriptor>{named} << "" << true;
        // The exclusion goes by the descriptor's first field: the same window that counted in the
        // row above no longer does once "a" is left out.
        QTest::newRow("named but excluded") << QList<WindowDescriptor>{named} << "a" << false;
        QTest::newRow("hidden named window") << QList<WindowDescriptor>{{"a", false, true, "Mails", "Mails", true}} << ""
                                             << false;
        // These two rows are a pair: above the normal level an identifier and a title are not
        // enough, while a named window counts even with both of them empty.
        QTest::newRow("raised panel with identifier") << QList<WindowDescriptor>{{"p", true, false, "Panel", "P", false}}
                                                      << "" << false;
        QTest::newRow("raised named window") << QList<WindowDescriptor>{{"w", true, false, "", "", true}} << "" << true;
        QTest::newRow("normal with identifier") << QList<WindowDescriptor>{{"n", true, true, "Other", "", false}} << ""
                                                << true;
        QTest::newRow("normal with title only") << QList<WindowDescriptor>{{"n", true, true, "", "Something", false}}
                                                << "" << true;
        // An unnamed window at the normal level needs an identifier or a title; with neither it
        // does not count.
        QTest::newRow("normal untitled") << QList<WindowDescriptor>{{"n", true, true, "", "", false}} << "" << false;
        // This identifier rules the window out even though it is visible, normal, titled and
        // flagged as named, so the check for it has to win over the others.
        QTest::newRow("preview capture") << QList<WindowDescriptor>{{"c", true, true, "SitePreviewCapture", "x", true}}
                                         << "" << false;
        // The first window fails as in the untitled row, so the answer must come from looking
        // further down the list instead of stopping at the first entry.
        QTest::newRow("second one counts") << QList<WindowDescriptor>{{"n", true, true, "", "", false}, named} << ""
                                           << true;
    }

    void whatCountsAsAnApplicationWindow()
    {
        QFETCH(QList<WindowDescriptor>, windows);
        QFETCH(QString, excluding);
        QFETCH(bool, expected);
        QCOMPARE(hasVisibleAppWindow(windows, excluding), expected);
    }

    // A studio page's copy reaches the desktop's clipboard through the window host; an
    // empty or missing text copies nothing.
    void copyToClipboardGoesThroughTheHost()
    {
        Shell s;
        s.delegate->buildStatusItem();
        AppEvents::shared().notify("copyToClipboard", {{"text", ""}});
        AppEvents::shared().notify("copyToClipboard", {});
        AppEvents::shared().notify("copyToClipboard", {{"text", "composer install"}});
        // The filter keeps every logged call containing "copy:", so a single entry proves that
        // both the empty text and the missing key left the clipboard alone.
        QCOMPARE(s.host.calls.filter("copy:"), QStringList{"copy:composer install"});
    }

    // The policy depends on what is still open. Closing Dumps leaves Mails, so the application
    // stays regular; closing Mails leaves nothing, and without a Dock icon it turns accessory.
    void closingTheLastWindowWithoutDockIconGoesAccessory()
    {
        UserDefaults::setValue("show_dock_icon", false);
        Shell s;
        s.delegate->showMails();
        s.delegate->showDumps(true);
        QCOMPARE(s.delegate->activationPolicy(), AppDelegate::ActivationPolicy::regular);
        s.host.close(AppWindow::dumps);
        // The test plays the window system here: it closes the window in the host, then tells the
        // delegate about it.
        s.delegate->handleWindowWillClose(AppWindow::dumps);
        QCOMPARE(s.delegate->activationPolicy(), AppDelegate::ActivationPolicy::regular);
        // closeKeyWindow acts on the key window, so Mails is brought to the front first to be the
        // one it closes.
        s.host.makeKeyAndOrderFront(AppWindow::mails);
        s.delegate->closeKeyWindow();
        QCOMPARE(s.host.calls.last(), QString("close:Mails"));
        QCOMPARE(s.delegate->activationPolicy(), AppDelegate::ActivationPolicy::accessory);

        // With the Dock icon on, closing never goes accessory.
        s.state->setShowDockIcon(true);
        s.delegate->showMails();
        s.host.close(AppWindow::mails);
        s.delegate->handleWindowWillClose(AppWindow::mails);
        QCOMPARE(s.delegate->activationPolicy(), AppDelegate::ActivationPolicy::regular);
    }

    // Creating and tracking are counted apart. Two requests for Mails make one window but two
    // tracking entries, while the two calls for the Applications window, with opposite flags, are
    // centred once and tracked once.
    void windowsAreCreatedOnceAndReused()
    {
        Shell s;
        s.delegate->showMails();
        s.delegate->showMails();
        s.delegate->showSitesWindow(true, false);
        s.delegate->showSitesWindow(false, true);
        QCOMPARE(s.host.records.value(FakeWindowHost::id(AppWindow::mails)).created, 1);
        QCOMPARE(s.host.records.value(FakeWindowHost::id(AppWindow::sites)).created, 1);
        QCOMPARE(s.host.calls.count("center:Applications"), 1);
        QCOMPARE(s.env.calls.count("track:open_mails_window"), 2);
        QCOMPARE(s.env.calls.count("track:open_sites_window"), 1);
    }

    void dumpsFromTheMenuAndFromANotification()
    {
        Shell s;
        s.delegate->showDumps(false);  // "ShowDumps": opens it without activating
        // The whole list is compared, so this also proves that nothing was activated.
        QCOMPARE(s.host.calls, (QStringList{"create:Dumps", "front:Dumps"}));
        QVERIFY(!s.env.calls.contains("track:open_dumps_window"));
        s.host.calls.clear();
        s.delegate->showDumps(false);  // visible: left alone
        QVERIFY(s.host.calls.isEmpty());
        s.delegate->showDumps(true);
        // The window already exists, so being asked to activate brings it forward again without a
        // second create.
        QCOMPARE(s.host.calls, (QStringList{"front:Dumps", "activate:ignoring"}));
        QVERIFY(s.env.calls.contains("track:open_dumps_window"));
    }

    void logViewerSitesComeFromTheNotificationOrTheLastSite()
    {
        ZenkConfig::update([](ZenkConfig& c) { c.lastSite = "/sites/blog"; });
        Shell s;
        s.delegate->showLogViewer();
        QCOMPARE(s.delegate->logViewerSite(), QString("/sites/blog"));
        s.delegate->buildStatusItem();
        AppEvents::shared().notify("openLogs", {{"path", "/sites/shop"}});
        QCOMPARE(s.delegate->logViewerSite(), QString("/sites/shop"));
        // A path that is not a string does not keep the site shown before: the viewer goes from
        // /sites/shop back to the configured last site, /sites/blog.
        AppEvents::shared().notify("openLogs", {{"path", 3}});
        QCOMPARE(s.delegate->logViewerSite(), QString("/sites/blog"));
    }

    void settingsPanelTable()
    {
        Shell s;
        SettingsNavigationHistory& history = SettingsNavigationHistory::shared();

        // "sites" is not a settings pane: it opens the Applications window, makes no settings
        // window and leaves the history without a current place.
        s.delegate->showSettingsPanel("sites");
        QVERIFY(!s.host.exists(AppWindow::settings));
        QVERIFY(s.host.isVisible(AppWindow::sites));
        QVERIFY(s.env.calls.contains("track:open_sites_window"));
        QVERIFY(!history.current());

        // "integrations" is a destination inside the general pane, so the pane and the destination
        // are recorded together as one place.
        s.delegate->showSettingsPanel("integrations");
        QCOMPARE(s.delegate->settingsModel().selectedPane(), QString("general"));
        QCOMPARE(s.delegate->settingsModel().integrationsDestination(), QString("integrations"));
        QCOMPARE(history.current(), (SettingsNavigationLocation{"general", GeneralSettingsDestination::integrations}));
        QVERIFY(s.host.records.value(FakeWindowHost::id(AppWindow::settings)).centred);

        // Shown twice: recorded once; an open window is not centred again.
        s.host.calls.clear();
        s.delegate->showSettingsPanel("php");
        s.delegate->showSettingsPanel("php");
        // The first "php" pushes general/integrations onto the back stack. The second equals the
        // current place and pushes nothing; had it been recorded, php itself would be on the stack
        // too.
        QCOMPARE(history.backStack(), (QList<SettingsNavigationLocation>{{"general", GeneralSettingsDestination::integrations}}));
        QCOMPARE(history.current(), (SettingsNavigationLocation{"php", std::nullopt}));
        QVERIFY(!s.host.calls.contains("center:Settings"));
        // Moving to another pane clears the destination, so it does not linger from the earlier
        // visit to the integrations.
        QCOMPARE(s.delegate->settingsModel().integrationsDestination(), QString());

        // An unknown pane is recorded, the window keeps its pane and still opens.
        s.delegate->showSettingsPanel("nosuchpane");
        QCOMPARE(history.current()->paneIdentifier, QString("nosuchpane"));
        QCOMPARE(s.delegate->settingsModel().selectedPane(), QString("php"));

        // While the history moves the window itself, nothing is recorded.
        s.delegate->buildStatusItem();
        // apply moves the window to "about" while the current place stays "nosuchpane". Recording
        // this move as a new visit would make stepping through the history add to it.
        history.apply({"about", std::nullopt});
        QCOMPARE(history.current()->paneIdentifier, QString("nosuchpane"));
        QCOMPARE(s.delegate->settingsModel().selectedPane(), QString("about"));
    }

    void showSettingsPanelNotification()
    {
        Shell s;
        s.delegate->buildStatusItem();
        // A panel that is not a string is ignored altogether; no settings window is made, not even
        // on a default pane.
        AppEvents::shared().notify("ShowSettingsPanel", {{"panel", 4}});
        QVERIFY(!s.host.exists(AppWindow::settings));
        AppEvents::shared().notify("ShowSettingsPanel", {{"panel", "ai"}});
        QVERIFY(s.host.isVisible(AppWindow::settings));
        QCOMPARE(s.delegate->settingsModel().selectedPane(), QString("ai"));
        QCOMPARE(s.delegate->settingsModel().placeholderText(), QString());
        // The status menu's PHP item opens the PHP pane.
        s.delegate->perform("showPHPSettings");
        QCOMPARE(s.delegate->settingsModel().selectedPane(), QString("php"));
    }

    // The first title, the empty one, stays throughout; the menu of the key window is added after
    // it and replaced when another window becomes key.
    void windowMenusFollowTheKeyWindow()
    {
        Shell s;
        MainMenuModel& menu = s.delegate->mainMenu();
        QCOMPARE(menu.menuTitles(), QStringList{""});
        s.delegate->windowDidBecomeKey(AppWindow::dumps);
        QCOMPARE(menu.menuTitles(), (QStringList{"", "Insights"}));
        QCOMPARE(menu.menus().at(1).identifier, QString("dev.zenk.Zenk.window-menu"));
        s.delegate->windowDidBecomeKey(AppWindow::settings);
        // The settings window has no menu of its own, so becoming key takes away the Insights menu
        // left by Dumps.
        QCOMPARE(menu.menuTitles(), QStringList{""});
        s.delegate->windowDidBecomeKey(AppWindow::logs);
        QCOMPARE(menu.menuTitles(), (QStringList{"", "Logs"}));
        s.delegate->windowDidResignKey(AppWindow::logs);
        // Logs and Dumps differ on losing the key state: the Logs menu stays until another window
        // becomes key, while the Insights menu goes at once.
        QCOMPARE(menu.menuTitles(), (QStringList{"", "Logs"}));
        s.delegate->windowDidBecomeKey(AppWindow::dumps);
        s.delegate->windowDidResignKey(AppWindow::dumps);
        QCOMPARE(menu.menuTitles(), QStringList{""});
        const MenuSpec insights = MainMenuModel::makeInsightsWindowMenu();
        QCOMPARE(insights.items.at(2).submenu.at(0).keyEquivalent, QString("+"));
    }

    void logFontSizeSteps()
    {
        Shell s;
        QCOMPARE(s.state->logFontSize(), 12);
        // Three steps down from 12 give 11, 10 and 10 again, since 10 is the smallest size. The
        // step up then gives 11 at once, so the refused step was not stored as a debt.
        for (int expected : {11, 10, 10}) {
            s.delegate->decreaseLogFontSize();
            QCOMPARE(s.state->logFontSize(), expected);
        }
        s.delegate->increaseLogFontSize();
        QCOMPARE(s.state->logFontSize(), 11);
    }

    // A restart kills the processes at once and queues the start 5000 ms later, so only the kill
    // is logged until the clock runs.
    void serviceCommands()
    {
        Shell s;
        s.delegate->perform("restartAll");
        QCOMPARE(s.env.calls, QStringList{"forceKillAllServiceProcesses"});
        QCOMPARE(s.clock.jobs.size(), 1);
        QCOMPARE(s.clock.jobs.first().delay, 5000);
        s.clock.runAll();
        QCOMPARE(s.env.calls, (QStringList{"forceKillAllServiceProcesses", "startAllServices"}));
        s.env.calls.clear();
        s.delegate->perform("forceStopAll");
        QCOMPARE(s.env.calls, QStringList{"forceKillAllServiceProcesses"});
        // runAll emptied the queue above, so an empty one here shows that a forced stop, unlike a
        // restart, plans no start.
        QVERIFY(s.clock.jobs.isEmpty());
        s.delegate->perform("startAllServices");
        QCOMPARE(s.env.calls.last(), QString("startAllServices"));
        s.delegate->perform("showPHPConfig");
        QCOMPARE(s.env.calls.last(), "revealFolder:" + Paths::baseDir() + "/config");
        // The menu's Clear Dumps empties everything the shortcut does, in the same order.
        s.delegate->perform("clearDumps");
        // Only the last three entries are compared, because the commands before this one have
        // already filled the log.
        QCOMPARE(s.env.calls.mid(s.env.calls.size() - 3),
                 (QStringList{"deleteAllStoredDumps", "clearDumpPages", "clearStoredPayloads"}));
        s.delegate->perform("increaseDumpsFontSize");
        QCOMPARE(s.env.calls.last(), QString("increaseDumpFontSize"));
        s.delegate->perform("copy");
        QCOMPARE(s.host.calls.last(), QString("edit:copy"));
    }

    void mailSelection()
    {
        Shell s;
        s.delegate->buildStatusItem();
        MailModel model;
        // Received while the window is closed: nothing.
        AppEvents::shared().notify("mailReceived", {{"mailId", "m1"}, {"mailbox", "shop"}});
        // The closed window is noticed when the mail arrives, so no job is queued that could open
        // it or select something later.
        QVERIFY(s.clock.jobs.isEmpty());
        QVERIFY(!s.host.exists(AppWindow::mails));

        // A click on a mail notification opens the window and selects at once.
        s.host.models.insert(FakeWindowHost::id(AppWindow::mails), &model);
        AppEvents::shared().notify("MailNotificationClicked", {{"mailId", "m2"}, {"mailbox", "blog"}});
        QVERIFY(!s.host.exists(AppWindow::mails));  // observers of the launch are not registered yet
        s.delegate->applicationDidFinishLaunching({"Zenk"});
        // Jobs queued by the launch are run off here; the count of one further down would
        // otherwise include them.
        s.clock.runAll();
        AppEvents::shared().notify("MailNotificationClicked", {{"mailId", "m2"}, {"mailbox", "blog"}});
        QVERIFY(s.host.isVisible(AppWindow::mails));
        // The mailbox is filtered before the mail is selected, and no clock run is needed, unlike
        // for a received mail.
        QCOMPARE(model.calls, (QStringList{"filter:blog", "select:m2"}));

        // With the window open, a received mail is selected 0.2 s later; an empty id
        // selects only the mailbox.
        model.calls.clear();
        AppEvents::shared().notify("mailReceived", {{"mailId", ""}, {"mailbox", "shop"}});
        QCOMPARE(s.clock.jobs.size(), 1);
        QCOMPARE(s.clock.jobs.first().delay, 200);
        s.clock.runAll();
        QCOMPARE(model.calls, QStringList{"filter:shop"});
        // Without a mailbox nothing is queued, even though the window is open and the id is valid;
        // an empty id with a mailbox still did its half of the work.
        AppEvents::shared().notify("mailReceived", {{"mailId", "m3"}});
        QVERIFY(s.clock.jobs.isEmpty());
    }

    void toolbarCoordinatorAnswers()
    {
        ToolbarItem title("Title");
        ToolbarItem flexible(ToolbarCoordinator::flexibleSpace);
        ToolbarItem search("Search");
        ToolbarItem extra("Extra");
        ToolbarItem duplicate("Search");
        // The first list is the default set, the second the extra items. The allowed identifiers
        // are the defaults followed by the extras, with the repeated "Search" kept.
        ToolbarCoordinator coordinator({&title, &flexible, &search}, {&extra, &duplicate});
        QCOMPARE(coordinator.defaultItemIdentifiers(), (QStringList{"Title", "FlexibleSpace", "Search"}));
        QCOMPARE(coordinator.allowedItemIdentifiers(), (QStringList{"Title", "FlexibleSpace", "Search", "Extra", "Search"}));
        // The flexible space is listed among the identifiers but has no item to hand out, so
        // asking for it gives null just as an unknown identifier does.
        QCOMPARE(coordinator.item("FlexibleSpace"), nullptr);
        QCOMPARE(coordinator.item("Extra"), &extra);
        // Of two items with the same identifier the earlier one wins, and asking again gives the
        // same object.
        QCOMPARE(coordinator.item("Search"), &search);
        QCOMPARE(coordinator.item("Search"), &search);
        QCOMPARE(coordinator.item("Missing"), nullptr);
    }
};

// A core application without a GUI is enough, as the windows, the clipboard and the edit commands
// all end in the fake host.
QTEST_GUILESS_MAIN(ShellWindowsTest)
#include "tst_shell_windows.moc"
