// The what's-new windows as the application makes them: the manager opens them through
// the Qt Quick host, offscreen, with the pictures' clock fixed. Each step of the tour and
// the Studio edition are driven by clicks and keys where the user would use them; a few
// bound texts and the moving pictures' state at chosen moments are checked, no QML
// warning may appear, and a screenshot of each is saved in the build's Testing/whatsnew
// folder.
#include "FakeWhatsNewHost.h"
#include "QuickWhatsNewHost.h"
#include "WhatsNewMockSupport.h"
#include "core/UserDefaults.h"
#include "tests/support/QuickTestSupport.h"
#include "whatsnew/WhatsNewFlowModel.h"
#include "whatsnew/WhatsNewWindowManager.h"

#include <QDir>
#include <functional>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Zenk_DesktopPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_UiPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_WhatsNewPlugin)

using namespace zenk;
using zenk::test::findVisible;

namespace {
constexpr double clockStart = 800000000.0;  // a fixed moment, seconds from the clock's origin
}

class WhatsNewWindowTest : public QObject {
    Q_OBJECT

private:
    QQmlEngine m_engine;
    test::FakeWhatsNewSettings m_settings;
    QStringList m_calls;
    QList<test::TrackedEvent> m_events;
    std::unique_ptr<QuickWhatsNewHost> m_host;
    QString m_shots;

    WhatsNewWindowManager& manager() { return WhatsNewWindowManager::shared(); }
    QQuickWindow* window() const { return m_host->lastWindow(); }
    QQuickItem* item(const QString& name) const { return findVisible(window()->contentItem(), name); }
    QString text(const QString& name) const
    {
        QQuickItem* found = item(name);
        return found ? found->property("text").toString() : QString("<no visible %1>").arg(name);
    }
    QStringList texts(const QString& name) const
    {
        QStringList found;
        collect(window()->contentItem(), name, found);
        return found;
    }
    static void collect(QQuickItem* item, const QString& name, QStringList& found)
    {
        if (!item->isVisible())
            return;
        if (item->objectName() == name)
            found << item->property("text").toString();
        for (QQuickItem* child : item->childItems())
            collect(child, name, found);
    }
    WhatsNewFlowModel* flow() const { return qobject_cast<WhatsNewFlowModel*>(window()->property("model").value<QObject*>()); }

    bool click(const QString& name)
    {
        QQuickItem* target = nullptr;
        if (!QTest::qWaitFor([&] { return (target = item(name)) && target->isEnabled(); }, 5000))
            return false;
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(window(), Qt::LeftButton, {}, centre.toPoint());
        QCoreApplication::processEvents();
        return true;
    }
    void key(Qt::Key key)
    {
        QTest::keyClick(window(), key);
        QCoreApplication::processEvents();
    }
    void setClock(double seconds)
    {
        WhatsNewClock::shared().setFixedTime(seconds);
        QCoreApplication::processEvents();
    }
    void shoot(const QString& name)
    {
        QTest::qWait(650);  // the step's fade
        const QImage image = window()->grabWindow();
        QVERIFY2(!image.isNull(), qPrintable(name));
        QVERIFY2(image.save(m_shots + "/" + name + ".png"), qPrintable(m_shots));
    }
    QStringList eventNames() const
    {
        QStringList names;
        for (const auto& event : m_events)
            names << event.name;
        return names;
    }

private slots:
    void initTestCase()
    {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        QQuickStyle::setStyle("Fusion");
        test::collectQmlWarnings(m_engine);
        m_engine.addImportPath("qrc:/");
        m_shots = QString::fromLocal8Bit(qgetenv("ZENK_BUILD_DIR")) + "/Testing/whatsnew";
        QVERIFY(QDir().mkpath(m_shots));
        m_host = std::make_unique<QuickWhatsNewHost>(
            m_engine, m_settings,
            QuickWhatsNewHost::Hooks{[this](bool track, bool center) {
                                         m_calls << QStringLiteral("sites %1 %2").arg(track).arg(center);
                                     },
                                     [this] { m_calls << QStringLiteral("settle"); }, [] { return true; },
                                     [this] { return m_settings.studio; },
                                     [this](const QString& name, const QVariantMap& properties) {
                                         m_events << test::TrackedEvent{name, properties};
                                     }});
        manager().setHost(m_host.get());
    }

    void init()
    {
        m_calls.clear();
        m_events.clear();
        setClock(clockStart);
    }

    void cleanup()
    {
        if (manager().hasWindow())
            manager().finishWhatsNew();
        QTest::qWait(50);
        const QStringList messages = test::takeQmlWarnings();
        QVERIFY2(messages.isEmpty(), qPrintable(messages.join("\n")));
    }

    void tourThroughEveryStep()
    {
        QCoreApplication::setApplicationVersion("2.1.0");
        UserDefaults::remove(WhatsNewWindowManager::lastSeenVersionKey);
        m_settings.studio = true;
        m_settings.dock = true;
        manager().showIfNeeded();
        manager().showIfNeeded();
        QVERIFY(manager().hasWindow());
        QVERIFY(QTest::qWaitForWindowExposed(window()));
        QCOMPARE(window()->size(), QSize(1280, 760));
        QCOMPARE(window()->maximumSize(), QSize(1280, 760));
        QCOMPARE(window()->title(), QString("What's New"));
        QVERIFY(window()->flags().testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(!window()->flags().testFlag(Qt::WindowMinimizeButtonHint));
        QCOMPARE(eventNames(), QStringList{"show_whats_new_window"});

        // Welcome.
        QCOMPARE(text("welcomeTitle"), QString("Welcome to the new Zenk"));
        QVERIFY(!item("backButton"));
        QCOMPARE(item("primaryButton")->property("title").toString(), QString("See What's New"));
        shoot("1-welcome");

        // Return presses the footer's button: the applications cards.
        key(Qt::Key_Return);
        QTRY_COMPARE(flow()->stepName(), QString("applications"));
        QTRY_VERIFY(item("heroCard"));
        QCOMPARE(texts("cardTitle"), (QStringList{"From Prompt to App", "Torvane Cloud Integration", "Per-Site Services"}));
        QCOMPARE(text("stepTitle"), QString("What's New"));
        // The prompt line at 1.75 s into its cycle has the whole first ending; the services
        // window shows MySQL between 1.6 and 3.2 s of the clock.
        const double cycleOrigin = 16.6 * 48192771;  // a whole number of prompt cycles
        setClock(cycleOrigin + 1.75);
        QCOMPARE(text("promptLine"), QString("Build an app that tracks my daily workouts"));
        setClock(4.8 * 166666667 + 1.7);  // a whole number of 4.8 s database cycles, then 1.7 s
        QCOMPARE(item("databaseRow")->property("value").toString(), QString("MySQL"));
        setClock(clockStart);
        shoot("2-applications");
        // The panel switch writes at once.
        QVERIFY(click("dockSwitch"));
        QVERIFY(!m_settings.dock);

        // The right arrow: the AI mosaic, with the terminal's scene played to its end.
        key(Qt::Key_Right);
        QTRY_COMPARE(flow()->stepName(), QString("ai"));
        QTRY_VERIFY(item("bottomCard"));
        QCOMPARE(texts("cardTitle"),
                 (QStringList{"Bring Your Own AI", "On-Device Dictation", "In Your Browser", "Parallel Workspaces"}));
        setClock(clockStart + 1.0);
        QCOMPARE(text("terminalCommand"), QString("z"));
        setClock(clockStart + 6.0);
        QCOMPARE(text("terminalFinal"), QString("Workspace [bubbly-goose] is ready at [https://bubbly-goose.my-site.test]."));
        // The dictation meter: 14 bars, none below 4 points.
        int bars = 0;
        std::function<void(QQuickItem*)> measure = [&](QQuickItem* node) {
            if (node->objectName() == "levelBar") {
                ++bars;
                QVERIFY2(node->height() >= 4, qPrintable(QString::number(node->height())));
            }
            for (QQuickItem* child : node->childItems())
                measure(child);
        };
        measure(window()->contentItem());
        QCOMPARE(bars, 14);
        shoot("3-ai");

        // The Studio step: the picture at 4.0 s into its loop has typed part of the reply.
        key(Qt::Key_Right);
        QTRY_COMPARE(flow()->stepName(), QString("devtools"));
        QTRY_VERIFY(item("studioMock"));
        const double mockStart = item("studioMock")->property("start").toDouble();
        setClock(mockStart + 4.0);
        QCOMPARE(text("agentReply"), QString("I'll add a pricing section to t"));
        setClock(mockStart + 6.0);
        QVERIFY(item("pricingSection"));
        shoot("4-devtools");

        // Studio off: the picture greys out, the last dot goes, the button renames, and
        // the right arrow does nothing.
        QVERIFY(click("studioSwitch"));
        QVERIFY(!flow()->keepStudio());
        QTRY_COMPARE(item("studioMock")->opacity(), 0.55);
        QCOMPARE(item("studioMock")->property("saturation").toDouble(), 0.0);
        // The loop was not restarted by the change.
        QCOMPARE(item("studioMock")->property("start").toDouble(), mockStart);
        QCOMPARE(flow()->dots().size(), 4);
        QCOMPARE(item("primaryButton")->property("title").toString(), QString("Start Building"));
        key(Qt::Key_Right);
        QCOMPARE(flow()->stepName(), QString("devtools"));
        shoot("5-devtools-off");
        QVERIFY(click("studioSwitch"));
        QVERIFY(m_settings.studio);  // not applied before continuing
        QVERIFY(!eventNames().contains("whats_new_studio_choice"));

        // Continue keeps Studio and moves on to the providers step; the arrows rest there.
        QVERIFY(click("primaryButton"));
        QTRY_COMPARE(flow()->stepName(), QString("aiProviders"));
        QCOMPARE(m_events.at(1).name, QString("whats_new_studio_choice"));
        QCOMPARE(m_events.at(1).properties, (QVariantMap{{"enabled", "1"}}));
        QTRY_VERIFY(eventNames().contains("show_onboarding_ai_view"));
        key(Qt::Key_Left);
        QCOMPARE(flow()->stepName(), QString("aiProviders"));
        shoot("6-providers");

        // Its final button shows the sites window and closes the what's-new window.
        QVERIFY(click("aiProvidersContinue"));
        QTRY_VERIFY(!manager().hasWindow());
        QCOMPARE(m_calls, (QStringList{"sites 1 1", "settle"}));
        QCOMPARE(UserDefaults::stringValue(WhatsNewWindowManager::lastSeenVersionKey), std::optional<QString>("2.1.0"));
        QVERIFY(!manager().pendingEdition());
    }

    void closingOnTheStudioStepAppliesNothing()
    {
        m_settings.studio = true;
        QVERIFY(manager().show(WhatsNewEdition::zenk2));
        QVERIFY(QTest::qWaitForWindowExposed(window()));
        flow()->goToStep("devtools");
        QTRY_VERIFY(item("studioSwitch"));
        QVERIFY(click("studioSwitch"));
        window()->close();
        QTRY_VERIFY(!manager().hasWindow());
        QVERIFY(m_settings.studio);
        QCOMPARE(eventNames(), QStringList{"show_whats_new_window"});
        QCOMPARE(m_calls, QStringList{"settle"});
    }

    void studioEdition()
    {
        m_settings.studio = false;
        m_settings.autoStart = true;
        m_settings.badge = false;
        QVERIFY(manager().show(WhatsNewEdition::studio));
        QVERIFY(QTest::qWaitForWindowExposed(window()));
        QCOMPARE(eventNames(), QStringList{"show_whats_new_studio_window"});
        QCOMPARE(text("stepTitle"), QString("Zenk Studio, your way"));
        QVERIFY(!item("autoStartRow"));
        QVERIFY(!item("badgeRow"));
        shoot("7-studio-off");

        QVERIFY(click("studioSetting"));
        QVERIFY(m_settings.studio);
        QTRY_VERIFY(item("autoStartRow"));
        QVERIFY(item("badgeRow"));
        QTest::qWait(300);  // the card grows to its new rows in 0.2 s
        QVERIFY(click("autoStartSetting"));
        QVERIFY(click("badgeSetting"));
        QVERIFY(!m_settings.autoStart);
        QVERIFY(m_settings.badge);
        shoot("8-studio-on");

        // "Done": the sites window, then the close records the final settings once.
        QCOMPARE(item("primaryButton")->property("title").toString(), QString("Done"));
        QVERIFY(click("primaryButton"));
        QTRY_VERIFY(!manager().hasWindow());
        QCOMPARE(m_calls, (QStringList{"sites 1 1", "settle"}));
        QCOMPARE(eventNames(), (QStringList{"show_whats_new_studio_window", "whats_new_studio_settings"}));
        QCOMPARE(m_events.last().properties,
                 (QVariantMap{{"studio", "1"}, {"autostart", "0"}, {"badge", "1"}, {"developer_tools_was_off", "1"}}));
    }

    void clockRunsOnlyWhileAWindowShows()
    {
        WhatsNewClock& clock = WhatsNewClock::shared();
        clock.clearFixedTime();
        QVERIFY(!clock.running());
        QVERIFY(manager().show(WhatsNewEdition::zenk2));
        QVERIFY(QTest::qWaitForWindowExposed(window()));
        QTRY_VERIFY(clock.running());
        const double before = clock.now();
        QTRY_VERIFY(clock.now() > before);
        manager().finishWhatsNew();
        QTRY_VERIFY(!clock.running());
        // Fixed again for the rest.
        setClock(clockStart);
    }

    void cleanupTestCase()
    {
        manager().setHost(nullptr);
        m_host.reset();
    }
};

QTEST_MAIN(WhatsNewWindowTest)
#include "tst_whatsnew_window.moc"
