// The what's-new rules: the version comparison and the due edition, the window manager
// over a recording host, the tour's navigation and Studio choice, the Studio page's
// settings and its closing event, and the card art rule.
#include "FakeWhatsNewHost.h"
#include "core/UserDefaults.h"
#include "whatsnew/StudioWhatsNewModel.h"
#include "whatsnew/WhatsNewContent.h"
#include "whatsnew/WhatsNewEdition.h"
#include "whatsnew/WhatsNewFlowModel.h"
#include "whatsnew/WhatsNewWindowManager.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

using namespace zenk;
using zenk::test::FakeWhatsNewHost;

// Lets the optional travel through QVariant, which the QtTest data columns and QFETCH of
// dueEdition() rely on. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Turns the optional edition into text, so that "nothing due" can be a table value like the others
// and a failed comparison prints a readable name.
QString editionName(std::optional<WhatsNewEdition> edition)
{
    if (!edition)
        return QStringLiteral("none");
    return *edition == WhatsNewEdition::zenk2 ? QStringLiteral("zenk2") : QStringLiteral("studio");
}

// An empty optional removes the key instead of storing an empty text, so "never seen" stays
// distinct from a stored value that cannot be read as a version.
void setLastSeen(const std::optional<QString>& value)
{
    if (value)
        UserDefaults::setValue(WhatsNewWindowManager::lastSeenVersionKey, *value);
    else
        UserDefaults::remove(WhatsNewWindowManager::lastSeenVersionKey);
}

} // namespace

// Most tests build a recording host, give it to a manager, act, and compare the host's log or
// events. The flow and page models are also tested alone, over bare settings and lambdas. The host
// is declared before the manager, so it is destroyed after it and the manager's pointer to it
// stays valid.
class WhatsNewRulesTest : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs this before each test function and before each data row. Tests change the stored
    // version and the application version, both of which are global to the process, so each one
    // has to start again from "never seen" and 2.1.0.
    void init()
    {
        UserDefaults::remove(WhatsNewWindowManager::lastSeenVersionKey);
        QCoreApplication::setApplicationVersion(QStringLiteral("2.1.0"));
    }

    // "lower" is the expected answer to whether a is strictly below b, so equal versions give
    // false in either order. The suffix rows check both directions for that reason: one false
    // alone would also fit a suffix that counts as higher.
    void versionComparison_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("lower");
        QTest::newRow("equal") << "2.1.0" << "2.1.0" << false;
        QTest::newRow("missing parts count as 0") << "2.1" << "2.1.0" << false;
        QTest::newRow("shorter and lower") << "2.0" << "2.1.0" << true;
        // Compared as text, "2.10.0" would come before "2.9.0" because '1' sorts before '9'.
        // Compared as numbers, 10 is above 9, so the answer is false.
        QTest::newRow("numeric not textual") << "2.10.0" << "2.9.0" << false;
        QTest::newRow("numeric lower") << "2.9.0" << "2.10.0" << true;
        QTest::newRow("suffix ignored") << "2.1.0-beta" << "2.1.0" << false;
        QTest::newRow("suffix not higher") << "2.1.0" << "2.1.0-beta" << false;
        QTest::newRow("fourth part higher") << "2.1.0" << "2.1.0.1" << true;
        QTest::newRow("text is 0") << "banana" << "2.0.0" << true;
        // With the gap dropped, "2..1" reads as 2.1 and equals b. If the gap counted as 0 it would
        // read as 2.0.1, which is lower, and the row would fail.
        QTest::newRow("empty parts dropped") << "2..1" << "2.1" << false;
        // No parts at all behaves like 0.0.0, which is below 0.0.1.
        QTest::newRow("empty string") << "" << "0.0.1" << true;
        // The first part is too large for the usual integer types. The expected true means that it
        // ranks below 2 rather than as a very high version, in line with text counting as 0.
        QTest::newRow("huge part does not crash") << "99999999999999999999999.1" << "2.0.0" << true;
    }
    void versionComparison()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, lower);
        QCOMPARE(isVersionLowerThan(a, b), lower);
    }

    // The rows fit a simple reading: zenk2 belongs to 2.0.0 and studio to 2.1.0, and the oldest
    // edition that is above the last seen version and not above the application's is due. For
    // 2.0.5 after 1.9.3, 2.0.0 lies in that range and 2.1.0 does not, hence zenk2.
    void dueEdition_data()
    {
        QTest::addColumn<QString>("app");
        QTest::addColumn<std::optional<QString>>("lastSeen");
        QTest::addColumn<bool>("onboarded");
        QTest::addColumn<QString>("due");
        QTest::newRow("fresh 2.1.0 sees the tour first") << "2.1.0" << std::optional<QString>() << true << "zenk2";
        QTest::newRow("after 2.0.0 the studio edition") << "2.1.0" << std::optional<QString>("2.0.0") << true << "studio";
        // The short form has to equal 2.0.0. If it ranked lower, the tour would count as unseen
        // and be due again instead of studio.
        QTest::newRow("2.0 equals 2.0.0") << "2.1.0" << std::optional<QString>("2.0") << true << "studio";
        QTest::newRow("2.1 seen") << "2.1.0" << std::optional<QString>("2.1") << true << "none";
        QTest::newRow("2.0.5 after 1.9.3") << "2.0.5" << std::optional<QString>("1.9.3") << true << "zenk2";
        QTest::newRow("beta counts as release") << "2.1.0-beta" << std::optional<QString>("2.0.0") << true << "studio";
        QTest::newRow("2.1.0.1 after 2.1.0") << "2.1.0.1" << std::optional<QString>("2.1.0") << true << "none";
        QTest::newRow("today's version reaches none") << "1.6.0" << std::optional<QString>() << true << "none";
        QTest::newRow("no version") << "0.0.0" << std::optional<QString>() << true << "none";
        QTest::newRow("corrupt last seen is oldest") << "2.1.0" << std::optional<QString>("garbage") << true << "zenk2";
        // Both this row and the next would have an edition due by version alone; unfinished
        // onboarding overrides that.
        QTest::newRow("onboarding not completed") << "2.1.0" << std::optional<QString>() << false << "none";
        QTest::newRow("not completed hides studio too") << "2.1.0" << std::optional<QString>("2.0.0") << false << "none";
    }
    void dueEdition()
    {
        QFETCH(QString, app);
        QFETCH(std::optional<QString>, lastSeen);
        QFETCH(bool, onboarded);
        QFETCH(QString, due);
        // First the bare rule, with the onboarding answer passed as a function. The same row is
        // then put through the manager below, so the two cannot drift apart.
        QCOMPARE(editionName(dueWhatsNewEdition(app, lastSeen, [onboarded] { return onboarded; })), due);

        // The manager reads the same from the application and the preferences.
        QCoreApplication::setApplicationVersion(app);
        // Storage, application version and onboarding flag are all in place before
        // pendingEdition() is asked, as those are the inputs under test.
        setLastSeen(lastSeen);
        FakeWhatsNewHost host;
        host.onboardingCompleted = onboarded;
        WhatsNewWindowManager manager;
        manager.setHost(&host);
        QCOMPARE(editionName(manager.pendingEdition()), due);
    }

    void nonTextLastSeenCountsAsOldest()
    {
        // A list stored under the key is not text: it counts as never seen.
        UserDefaults::setValue(WhatsNewWindowManager::lastSeenVersionKey, QStringList{"a", "b"});
        FakeWhatsNewHost host;
        WhatsNewWindowManager manager;
        manager.setHost(&host);
        // init() left the application at 2.1.0, where both editions are candidates. Getting the
        // older one shows that the list was treated as no version at all.
        QCOMPARE(editionName(manager.pendingEdition()), QStringLiteral("zenk2"));
    }

    // Two separate guards are checked here: the stored version, which makes nothing due any more,
    // and the per-launch flag, which holds even when the stored version is gone.
    void showIfNeededOpensOnceAndStoresTheAppVersion()
    {
        FakeWhatsNewHost host;
        WhatsNewWindowManager manager;
        manager.setHost(&host);
        manager.showIfNeeded();
        QCOMPARE(host.windowsMade, 1);
        QVERIFY(manager.didShowThisLaunch());
        QVERIFY(manager.hasWindow());
        // The application version, not the edition's, is stored at opening.
        QCOMPARE(UserDefaults::stringValue(WhatsNewWindowManager::lastSeenVersionKey), std::optional<QString>("2.1.0"));
        // The order matters: the application enters its regular policy before the window is made,
        // and the window is raised after that. keepStudio=1 comes from the host's devtools flag,
        // which is true by default.
        QCOMPARE(host.log, (QStringList{"regular", "create zenk2 keepStudio=1", "raise"}));
        // The stored version now equals the application's 2.1.0, so no edition is left above it.
        QVERIFY(!manager.pendingEdition());

        // This call comes while the window is still open. The window is then closed and the queued
        // work run, so that an open window cannot be what blocks the third call.
        manager.showIfNeeded();
        host.lastWindow->close();
        host.runQueued();
        // Even with the window closed and an edition due again, one opening per launch.
        UserDefaults::remove(WhatsNewWindowManager::lastSeenVersionKey);
        manager.showIfNeeded();
        QCOMPARE(host.windowsMade, 1);
    }

    void showIfNeededWithoutHostOrEditionDoesNothing()
    {
        WhatsNewWindowManager bare;
        // The expected warning has to be registered before the call that causes it; QtTest fails
        // the test if it does not arrive.
        QTest::ignoreMessage(QtWarningMsg, "What's new: no window host is installed, the window cannot be made");
        QVERIFY(!bare.show(WhatsNewEdition::zenk2));
        bare.showIfNeeded();  // nothing due without a host: no warning, nothing stored
        QVERIFY(!bare.didShowThisLaunch());
        QVERIFY(!UserDefaults::contains(WhatsNewWindowManager::lastSeenVersionKey));

        // The second half has a host but no edition: 1.6.0 is below both 2.0.0 and 2.1.0. A launch
        // that shows nothing must not store a version either.
        QCoreApplication::setApplicationVersion(QStringLiteral("1.6.0"));
        FakeWhatsNewHost host;
        WhatsNewWindowManager manager;
        manager.setHost(&host);
        manager.showIfNeeded();
        QCOMPARE(host.windowsMade, 0);
        QVERIFY(!manager.didShowThisLaunch());
        QVERIFY(!UserDefaults::contains(WhatsNewWindowManager::lastSeenVersionKey));
    }

    // show() is the direct way in, without the due check. It leaves the launch flag and the stored
    // version alone, so opening an edition this way does not use up the automatic showing.
    void showDirectlyNeitherMarksNorStores()
    {
        FakeWhatsNewHost host;
        // Has to be set before show(), because the value reaches createWindow() as keepStudio,
        // seen as keepStudio=0 below.
        host.devtools = false;
        WhatsNewWindowManager manager;
        manager.setHost(&host);
        QVERIFY(manager.show(WhatsNewEdition::studio));
        QVERIFY(!manager.didShowThisLaunch());
        QVERIFY(!UserDefaults::contains(WhatsNewWindowManager::lastSeenVersionKey));
        // Entry 0 is the "regular" policy line, so the creation is at index 1.
        QCOMPARE(host.log.at(1), QStringLiteral("create studio keepStudio=0"));
        // Never a second window while one is open.
        QVERIFY(!manager.show(WhatsNewEdition::zenk2));
        QCOMPARE(host.windowsMade, 1);
    }

    void refocusOnlyWhenTheWindowLostTheKeyboard()
    {
        FakeWhatsNewHost host;
        WhatsNewWindowManager manager;
        manager.setHost(&host);
        manager.show(WhatsNewEdition::zenk2);
        // Drops the lines of the opening, so that a further "raise" would stand out.
        host.log.clear();
        host.runQueued();  // still key: the second pass does nothing
        QVERIFY(host.log.isEmpty());

        manager.refocusWindow();
        QVERIFY(host.log.isEmpty());
        // Plays another window taking the keyboard. The fake does not change this flag by itself
        // except on raise and close.
        host.lastWindow->key = false;
        manager.refocusWindow();
        QCOMPARE(host.log, QStringList{"raise"});
    }

    void closingTheStudioEditionRecordsBeforeDismissing()
    {
        FakeWhatsNewHost host;
        // The manager has to remember this value from the opening. The badge is switched on before
        // the closing, yet developer_tools_was_off is still expected as "1", so reading it at
        // closing time would give the wrong answer.
        host.settingsState.badge = false;  // off when the window opens
        WhatsNewWindowManager manager;
        manager.setHost(&host);
        // Starts as true so that the check below also fails if the dismissal action does not run
        // at all.
        bool dismissedWithWindow = true;
        manager.setOnDismiss([&] {
            host.log << QStringLiteral("dismiss");
            dismissedWithWindow = manager.hasWindow();
        });
        manager.show(WhatsNewEdition::studio);
        host.settingsState.studio = true;
        host.settingsState.autoStart = false;
        host.settingsState.badge = true;
        // Cleared after the settings changes, because the setup and the opening would otherwise
        // precede the closing lines in the exact comparison.
        host.log.clear();
        host.lastWindow->close();
        // The event comes before the dismissal action, and the policy settles last. By the time
        // the action runs, hasWindow() is already false, so the action sees the window as gone.
        QCOMPARE(host.log, (QStringList{"close", "event whats_new_studio_settings", "dismiss", "settle"}));
        QVERIFY(!dismissedWithWindow);
        QCOMPARE(host.events.size(), 1);
        // The values are the texts "1" and "0", not booleans. The first three are read at closing:
        // studio on, autostart off and badge on, as set after the opening.
        QCOMPARE(host.events.first().properties,
                 (QVariantMap{{"studio", "1"}, {"autostart", "0"}, {"badge", "1"}, {"developer_tools_was_off", "1"}}));
        // The dismissal action ran once and is gone.
        host.runQueued();
        // A second opening and closing without a new setOnDismiss() shows that the action is not
        // kept for later windows.
        manager.show(WhatsNewEdition::studio);
        host.log.clear();
        host.lastWindow->close();
        QVERIFY(!host.log.contains("dismiss"));
    }

    void closingTheGeneralEditionRecordsNothingHere()
    {
        FakeWhatsNewHost host;
        WhatsNewWindowManager manager;
        manager.setHost(&host);
        int dismissed = 0;
        manager.setOnDismiss([&] { ++dismissed; });
        manager.show(WhatsNewEdition::zenk2);
        // Keeps the pointer because the window is used again after close(). The queued jobs are
        // left for the end of the test for the same reason.
        auto* window = host.lastWindow;
        window->close();
        window->onClose();  // a second report of the same closing
        // The second report must change nothing: one dismissal, and below one "settle" line.
        // Without that protection both counts would be 2.
        QCOMPARE(dismissed, 1);
        // The settings event belongs to the studio edition; closing the tour must not send it.
        QVERIFY(host.events.isEmpty());
        QVERIFY(!manager.hasWindow());
        QCOMPARE(host.log.count("settle"), 1);
        host.runQueued();
    }

    // The sites window is asked for before this one closes, and the policy settles after both. The
    // exact list also shows that a zenk2 closing adds no event line.
    void finishShowsTheSitesWindowThenCloses()
    {
        FakeWhatsNewHost host;
        WhatsNewWindowManager manager;
        manager.setHost(&host);
        manager.show(WhatsNewEdition::zenk2);
        host.log.clear();
        manager.finishWhatsNew();
        QCOMPARE(host.log, (QStringList{"sites track=1 center=1", "close", "settle"}));
        QVERIFY(!manager.hasWindow());
        host.runQueued();
    }

    void studioSettingsEventForEachCombination_data()
    {
        QTest::addColumn<bool>("studio");
        QTest::addColumn<bool>("autoStart");
        QTest::addColumn<bool>("badge");
        QTest::addColumn<bool>("badgeWasOff");
        // Each bit of the counter is one switch, which covers all 16 combinations. For example 9
        // is 8 + 1: studio on, autostart and badge off, and the badge off at opening.
        for (int bits = 0; bits < 16; ++bits)
            QTest::addRow("combination %d", bits) << bool(bits & 1) << bool(bits & 2) << bool(bits & 4) << bool(bits & 8);
    }
    void studioSettingsEventForEachCombination()
    {
        QFETCH(bool, studio);
        QFETCH(bool, autoStart);
        QFETCH(bool, badge);
        QFETCH(bool, badgeWasOff);
        FakeWhatsNewHost host;
        // Must come before show(), since the state at opening is what the event reports. The
        // column says "was off", so the stored flag is its opposite.
        host.settingsState.badge = !badgeWasOff;
        WhatsNewWindowManager manager;
        manager.setHost(&host);
        manager.show(WhatsNewEdition::studio);
        // The page writes through its model, as the switches do.
        StudioWhatsNewModel page(host.settingsState, {}, [&manager] { manager.finishWhatsNew(); });
        // These writes reach the same settings object that the manager reads at closing, which is
        // how the page's choices end up in the event.
        page.setStudioEnabled(studio);
        page.setDevServerAutoStartEnabled(autoStart);
        page.setStudioBadgeEnabled(badge);
        // done() runs the callback given to the page, which calls finishWhatsNew(); that closes
        // the window, and the closing records the event. The page has no tracking function here,
        // so the single event comes from the manager.
        page.done();
        const auto flag = [](bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); };
        QCOMPARE(host.events.size(), 1);
        QCOMPARE(host.events.first().name, QStringLiteral("whats_new_studio_settings"));
        QCOMPARE(host.events.first().properties, (QVariantMap{{"studio", flag(studio)},
                                                              {"autostart", flag(autoStart)},
                                                              {"badge", flag(badge)},
                                                              {"developer_tools_was_off", flag(badgeWasOff)}}));
        QVERIFY(host.log.contains("sites track=1 center=1"));
        host.runQueued();
    }

    void studioPageRowsFollowTheSwitch()
    {
        test::FakeWhatsNewSettings settings;
        // Starts off, because the default is on and switching it on has to be a real change for
        // the signal to be counted.
        settings.studio = false;
        QList<test::TrackedEvent> events;
        StudioWhatsNewModel page(settings, [&](const QString& name, const QVariantMap& p) { events << test::TrackedEvent{name, p}; }, {});
        QSignalSpy changed(&page, &StudioWhatsNewModel::settingsChanged);
        QVERIFY(!page.property("showsStudioRows").toBool());
        // Goes through the Qt property by name, the way a QML binding would, so the property
        // declaration is tested together with the setter.
        page.setProperty("studioEnabled", true);
        QVERIFY(settings.studio);  // written at once
        QVERIFY(page.property("showsStudioRows").toBool());
        page.setProperty("studioEnabled", true);  // no change, no signal
        // Two writes of the same value, one signal: the second found nothing to change.
        QCOMPARE(changed.count(), 1);
        page.windowShown();
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.first().name, QStringLiteral("show_whats_new_studio_window"));
        QVERIFY(events.first().properties.isEmpty());
    }

    // Each row: whether Studio is kept, the step, the input, the step after it, the event
    // recorded ("" for none) and whether the tour finished.
    void navigation_data()
    {
        QTest::addColumn<bool>("keepStudio");
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("next");
        QTest::addColumn<QString>("event");
        QTest::addColumn<bool>("finished");
        // The steps up to devtools behave alike in both rounds; what follows devtools depends on
        // whether Studio is kept. The row names include the round, as in "kept ai left", so a
        // failure tells which one broke.
        for (const bool keep : {true, false}) {
            const QString k = keep ? QStringLiteral("kept") : QStringLiteral("off");
            const auto row = [&](const char* step, const char* input, const char* next, const char* event, bool finished) {
                QTest::addRow("%s %s %s", qPrintable(k), step, input) << keep << step << input << next << event << finished;
            };
            row("welcome", "button", "applications", "", false);
            row("welcome", "right", "applications", "", false);
            row("welcome", "left", "welcome", "", false);
            row("applications", "button", "ai", "", false);
            row("applications", "right", "ai", "", false);
            row("applications", "left", "welcome", "", false);
            row("ai", "button", "devtools", "", false);
            row("ai", "right", "devtools", "", false);
            row("ai", "left", "applications", "", false);
            row("devtools", "left", "ai", "", false);
            if (keep) {
                // With Studio kept, the button and the right arrow both go on to the providers
                // step and both record the choice.
                row("devtools", "button", "aiProviders", "enabled=1", false);
                row("devtools", "right", "aiProviders", "enabled=1", false);
                // This input is neither "button" nor "right", so it takes the last branch of
                // navigation() and calls goBack(), just as "left" does.
                row("aiProviders", "back", "devtools", "", false);
            } else {
                // With Studio dropped, devtools is the last step. The button records the choice
                // and finishes, while the right arrow on the next row does nothing, so an arrow
                // key cannot end the tour.
                row("devtools", "button", "devtools", "enabled=0", true);
                row("devtools", "right", "devtools", "", false);
            }
        }
    }
    void navigation()
    {
        QFETCH(bool, keepStudio);
        QFETCH(QString, step);
        QFETCH(QString, input);
        QFETCH(QString, next);
        QFETCH(QString, event);
        QFETCH(bool, finished);
        test::FakeWhatsNewSettings settings;
        // The settings start at the opposite of the choice, so a write is visible as a change. For
        // keepStudio = true they start at false, and must still be false after a move that records
        // nothing.
        settings.studio = !keepStudio;  // the choice is written only by going on
        QStringList events;
        bool didFinish = false;
        WhatsNewFlowModel flow(
            settings,
            [&](const QString& name, const QVariantMap& p) {
                events << name + (p.isEmpty() ? QString() : QStringLiteral(" enabled=") + p.value("enabled").toString());
            },
            [&] { didFinish = true; }, keepStudio);
        // Jumps straight to the step under test. The request counter is read after this, so the
        // jump itself is not counted as the move.
        flow.goToStep(step);
        QCOMPARE(flow.stepName(), step);
        // A move makes the step's view anew, once; staying makes nothing. When the
        // request rises, the view and its inputs are already the new step's.
        const int requested = flow.stepRequest();
        QStringList madeViews;
        // Stores the view name at the moment the signal rises. Comparing it later with the final
        // stepView() shows whether the model had already switched when listeners were told.
        connect(&flow, &WhatsNewFlowModel::stepRequestChanged, this, [&] { madeViews << flow.stepView(); });
        if (input == "button")
            flow.pressFooterButton();
        else if (input == "right")
            flow.goForward();
        else
            flow.goBack();
        QCOMPARE(flow.stepName(), next);
        // For "welcome" with "left", next equals step, so the counter must stay as it was; for
        // "welcome" with "right" it must grow by exactly one.
        QCOMPARE(flow.stepRequest(), requested + (next != step ? 1 : 0));
        QCOMPARE(madeViews, next != step ? QStringList{flow.stepView()} : QStringList{});
        QCOMPARE(didFinish, finished);
        if (event.isEmpty()) {
            QVERIFY(events.isEmpty());
            // No event also means no write: the settings still hold the opposite of the choice.
            QCOMPARE(settings.studio, !keepStudio);
        } else {
            QCOMPARE(events, QStringList{"whats_new_studio_choice " + event});
            QCOMPARE(settings.studio, keepStudio);
        }
    }

    // The number of dots, the button title and the dimmed Studio mock all depend on the keep
    // choice, which can change while the tour stands on devtools.
    void footerAndDotsFollowTheChoice()
    {
        test::FakeWhatsNewSettings settings;
        WhatsNewFlowModel flow(settings, {}, {}, true);
        QCOMPARE(flow.dots().size(), 5);
        QVERIFY(!flow.hasBack());
        QCOMPARE(flow.footerButtonTitle(), QStringLiteral("See What's New"));
        flow.goToStep("devtools");
        QCOMPARE(flow.footerButtonTitle(), QStringLiteral("Continue"));
        // devtools is fourth of welcome, applications, ai, devtools and aiProviders.
        QCOMPARE(flow.progressDescription(), QStringLiteral("Step 4 of 5"));
        QSignalSpy progress(&flow, &WhatsNewFlowModel::progressChanged);
        flow.setKeepStudio(false);
        QCOMPARE(progress.count(), 1);
        // Without Studio the providers step drops out, which leaves four dots and makes devtools
        // the last step; hence the title changes from "Continue" to "Start Building".
        QCOMPARE(flow.dots().size(), 4);
        QCOMPARE(flow.footerButtonTitle(), QStringLiteral("Start Building"));
        QCOMPARE(flow.studioMockSaturation(), 0.0);
        QCOMPARE(flow.studioMockOpacity(), 0.55);
        QVERIFY(flow.arrowKeysEnabled());
        // Taking Studio back restores the fifth step, and the button leads there instead of
        // finishing.
        flow.setKeepStudio(true);
        flow.pressFooterButton();
        QCOMPARE(flow.stepName(), QStringLiteral("aiProviders"));
        QVERIFY(!flow.hasFooterButton());
        QVERIFY(!flow.arrowKeysEnabled());
        flow.goForward();  // the last step: nowhere to go
        QCOMPARE(flow.stepName(), QStringLiteral("aiProviders"));
    }

    // The properties column lists the names of the inputs handed to the step's view. A name that
    // the QML file does not expect, or one missing, would break the step when it loads, so the
    // whole key list is compared.
    void eachStepHasItsViewAndInputs_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("view");
        QTest::addColumn<QStringList>("properties");
        QTest::newRow("welcome") << "welcome" << "WhatsNewWelcomeView.qml" << QStringList{};
        QTest::newRow("applications") << "applications" << "WhatsNewApplicationsStep.qml" << QStringList{"flow"};
        QTest::newRow("ai") << "ai" << "WhatsNewMosaicView.qml" << QStringList{"page"};
        QTest::newRow("devtools") << "devtools" << "WhatsNewDevtoolsView.qml" << QStringList{"flow"};
        QTest::newRow("aiProviders") << "aiProviders" << "WhatsNewProvidersStep.qml" << QStringList{"flow"};
    }
    void eachStepHasItsViewAndInputs()
    {
        QFETCH(QString, step);
        QFETCH(QString, view);
        QFETCH(QStringList, properties);
        test::FakeWhatsNewSettings settings;
        WhatsNewFlowModel flow(settings, {}, {}, true);
        flow.goToStep(step);
        QCOMPARE(flow.stepView(), view);
        const QVariantMap given = flow.stepViewProperties();
        // A QVariantMap returns its keys sorted; the expected lists hold at most one name, so
        // order plays no part here.
        QCOMPARE(given.keys(), properties);
        if (properties.contains("flow"))
            QCOMPARE(given.value("flow").value<QObject*>(), &flow);
        if (properties.contains("page"))
            QCOMPARE(given.value("page").toMap().value("title").toString(), QStringLiteral("AI in Your Workflow"));
    }

    void closingOnTheStudioStepChangesNothing()
    {
        FakeWhatsNewHost host;
        host.settingsState.studio = true;
        host.devtools = true;
        WhatsNewWindowManager manager;
        manager.setHost(&host);
        manager.show(WhatsNewEdition::zenk2);
        // The flow shares the host's settings and records through the host, so a write or an event
        // caused by closing would show up in either place.
        WhatsNewFlowModel flow(host.settingsState, [&](const QString& n, const QVariantMap& p) { host.track(n, p); },
                               [&manager] { manager.finishWhatsNew(); }, true);
        flow.goToStep("devtools");
        // Changes the choice inside the flow without going on. The settings are written when the
        // step is left by its button or the right arrow, so after closing here studio must still
        // be true.
        flow.setKeepStudio(false);
        host.lastWindow->close();
        QVERIFY(host.settingsState.studio);
        QVERIFY(host.events.isEmpty());
        host.runQueued();
    }

    void dockSwitchWritesAtOnce()
    {
        test::FakeWhatsNewSettings settings;
        QStringList log;
        settings.log = &log;
        WhatsNewFlowModel flow(settings, {}, {}, true);
        // The fake starts with the dock icon on, so this is a real change. The exact log
        // comparison also proves that it was written once and that no other setting was touched.
        flow.setProperty("showDockIcon", false);
        QCOMPARE(log, QStringList{"dock=0"});
        QVERIFY(!settings.dock);
    }

    // The two events are sent when the caller reports the window or the providers step as shown;
    // the flow stays on its first step here, so neither depends on navigation.
    void windowAndProvidersEvents()
    {
        test::FakeWhatsNewSettings settings;
        QStringList events;
        WhatsNewFlowModel flow(settings, [&](const QString& name, const QVariantMap&) { events << name; }, {}, true);
        flow.windowShown();
        flow.providersShown();
        QCOMPARE(events, (QStringList{"show_whats_new_window", "show_onboarding_ai_view"}));
    }

    // All four combinations of picture and mock: the picture comes first, then the mock, and the
    // symbol is left for when there is neither.
    void cardArt_data()
    {
        QTest::addColumn<bool>("image");
        QTest::addColumn<bool>("mock");
        QTest::addColumn<QString>("art");
        QTest::newRow("picture wins over mock") << true << true << "image";
        QTest::newRow("picture without mock") << true << false << "image";
        QTest::newRow("mock when picture missing") << false << true << "mock";
        QTest::newRow("symbol when both missing") << false << false << "symbol";
    }
    void cardArt()
    {
        QFETCH(bool, image);
        QFETCH(bool, mock);
        QFETCH(QString, art);
        // The rule is checked directly here and then again through card(), where the two flags
        // have to be derived from a file lookup and a mock name.
        QCOMPARE(WhatsNewContent::artName(WhatsNewContent::cardArt(image, mock)), art);
        // The lookup is passed in, so the test decides which files exist. It answers yes for one
        // path at most, and an empty mock name stands for "no mock".
        const QVariantMap card = WhatsNewContent::card(
            "Picture", "sparkles", "Icon", "accent", "Title", mock ? "prompt" : "",
            [image](const QString& path) { return image && path == ":/whatsnew/Picture.png"; });
        QCOMPARE(card.value("art").toString(), art);
        // The file is looked up under ":/", the form Qt's file classes use, but handed out as
        // "qrc:/", the URL form that QML needs. Without a picture the text is empty.
        QCOMPARE(card.value("image").toString(), image ? QStringLiteral("qrc:/whatsnew/Picture.png") : QString());
        QCOMPARE(card.value("icon").toString(), QString());  // the icon asset is not there
    }

    // Uses the real resource lookup instead of a lambda, so the result depends on the resources
    // built into the test program. A picture added under a card's name would turn its art to
    // "image" and fail the hero check.
    void pagesUseTheShippedResources()
    {
        // No picture ships: every tour card plays its mock.
        const QVariantMap apps = WhatsNewContent::applicationsPage(WhatsNewContent::resourceExists);
        QCOMPARE(apps.value("hero").toMap().value("art").toString(), QStringLiteral("mock"));
        QStringList mocks;
        for (const QVariant& card : apps.value("cards").toList())
            mocks << card.toMap().value("mock").toString();
        QCOMPARE(mocks, (QStringList{"WhatsNewCloudMock", "WhatsNewServicesMock"}));
        const QVariantMap ai = WhatsNewContent::aiPage(WhatsNewContent::resourceExists);
        QCOMPARE(ai.value("bottom").toMap().value("mock").toString(), QStringLiteral("WhatsNewTerminalMock"));
        QVERIFY(!apps.value("description").toString().contains("Dock"));
    }
};

// Runs the tests with a QCoreApplication and no GUI, so no display is needed; the models and the
// fake host do not open real windows.
QTEST_GUILESS_MAIN(WhatsNewRulesTest)
#include "tst_whatsnew_rules.moc"
