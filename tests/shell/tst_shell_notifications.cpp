// What a click on a notification does, and the desktop's notification server spoken to
// over D-Bus (a stand-in server on this test's own session bus).

#include "ShellFakes.h"

#include "core/ZenkConfig.h"
#include "platform/AppEvents.h"
#include "platform/UnreadableFile.h"
#include "core/UsageEvents.h"
#include "core/UserDefaults.h"
#include "desktop/DesktopNotifications.h"
#include "desktop/StudioBadgeFailureNotices.h"
#include "desktop/StudioOrchestrator.h"
#include "desktop/WorkspaceRegistry.h"
#include "shell/ShellApiEnvironment.h"
#include "shell/UnreadableFileNotices.h"
#include "shell/ZenkNotificationCenter.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

using namespace zenk;

namespace {

class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };
    QList<Call> calls;
    uint nextId = 7;

public slots:
    Q_SCRIPTABLE uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body,
                             const QStringList& actions, const QVariantMap& hints, int)
    {
        calls.append({summary, body, actions, hints});
        return nextId++;
    }
};

struct Responder {
    RecordingStudioOrchestrator orchestrator;
    std::shared_ptr<RecordingEffects> effects = std::make_shared<RecordingEffects>();
    std::unique_ptr<AppState> state;
    int sitesShown = 0;
    QList<QPair<QString, QVariantMap>> events;
    QStringList opened;
    ZenkNotificationCenter center;

    Responder()
    {
        state = std::make_unique<AppState>(effects, orchestrator);
        center.setHooks({state.get(), &orchestrator, [this] { ++sitesShown; },
                         [this](const QString& n, const QVariantMap& p) { events.append({n, p}); },
                         [this](const QString& url) { opened << url; }});
    }
};

} // namespace

class ShellNotificationsTest : public QObject {
    Q_OBJECT

private slots:
    void init() { QFile::remove(ZenkConfig::filePath()); }

    void aMailClickIsHandedOnWithItsWholeUserInfo()
    {
        Responder r;
        QSignalSpy spy(&AppEvents::shared(), &AppEvents::notified);
        bool completed = false;
        const QVariantMap info{{"mailId", "m1"}, {"mailbox", "shop"}, {"createdSite", "blog"}};
        r.center.handleResponse("default", info, [&] { completed = true; });
        QVERIFY(completed);
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.first().at(0).toString(), QString("MailNotificationClicked"));
        QCOMPARE(spy.first().at(1).toMap(), info);
        // The created site's window follows on the main thread.
        QCOMPARE(r.sitesShown, 0);
        QVERIFY(test::waitFor([&] { return r.sitesShown == 1; }));
    }

    void aStudioClickFocusesTheSessionOrOpensThePage()
    {
        Responder r;
        r.center.handleResponse("default", {{"studioUrl", "not a url"}, {"site", "shop"}});
        QVERIFY(r.orchestrator.calls().isEmpty());
        r.center.handleResponse("default", {{"studioUrl", 42}, {"site", "shop"}});
        QVERIFY(r.orchestrator.calls().isEmpty());

        r.center.handleResponse("default", {{"studioUrl", "http://shop.test/zenk-studio"}, {"site", "shop"}, {"sessionId", "s9"}});
        QCOMPARE(r.orchestrator.calls(), QStringList{"focusSession:shop:s9"});
        // No page took the focus: the page opens in the browser.
        QVERIFY(test::waitFor([&] { return r.opened == QStringList{"http://shop.test/zenk-studio"}; }));
        QCOMPARE(r.sitesShown, 0);
    }

    void aBadgeFailureNoticeTurnsTheBadgeOffOnce()
    {
        Responder r;
        // A click on the notice's body does nothing.
        r.center.handleResponse("default", {{"studioBadgeFailedSite", "shop"}});
        QTest::qWait(20);
        QVERIFY(r.effects->calls.isEmpty());

        r.center.handleResponse(ZenkNotificationCenter::badgeFailedTurnOff, {{"studioBadgeFailedSite", "shop"}});
        QVERIFY(test::waitFor([&] { return r.state->studioBadgeDisabledSites() == QStringList{"shop"}; }));
        QCOMPARE(r.events.size(), 1);
        QCOMPARE(r.events.first().first, QString("studio_badge_site_set"));
        QCOMPARE(r.events.first().second, (QVariantMap{{"mode", "off"}, {"source", "notification"}}));

        // Already off: no second event.
        r.center.handleResponse(ZenkNotificationCenter::badgeFailedTurnOff, {{"studioBadgeFailedSite", "shop"}});
        QTest::qWait(50);
        QCOMPARE(r.events.size(), 1);
        // Another action (a dismissal) does nothing.
        r.center.handleResponse("dismissed", {{"studioBadgeFailedSite", "blog"}, {"mailId", "m"}});
        QTest::qWait(20);
        QCOMPARE(r.state->studioBadgeDisabledSites(), QStringList{"shop"});
    }

    void postsToTheDesktopAndRoutesItsClicks()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        QVERIFY2(bus.isConnected(), "this test runs on its own session bus");
        QDBusConnection serverBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "notification-server");
        FakeNotificationServer server;
        QVERIFY(serverBus.registerObject("/org/freedesktop/Notifications", &server, QDBusConnection::ExportScriptableSlots));
        QVERIFY(serverBus.registerService("org.freedesktop.Notifications"));

        DesktopNotifications notifications;
        notifications.registerCategory(ZenkNotificationCenter::badgeFailedCategory,
                                       {{ZenkNotificationCenter::badgeFailedTurnOff, ZenkNotificationCenter::badgeFailedTurnOffTitle}});
        QList<QPair<QString, QVariantMap>> responses;
        notifications.setResponseHandler([&](const QString& action, const QVariantMap& info) { responses.append({action, info}); });

        QSignalSpy posted(&notifications, &DesktopNotifications::posted);
        QVERIFY(notifications.post("Badge failed", "on shop.test", {{"studioBadgeFailedSite", "shop"}},
                                   ZenkNotificationCenter::badgeFailedCategory));
        QVERIFY(notifications.post("New mail", "Hello", {{"mailId", "m1"}, {"mailbox", "shop"}}));
        QVERIFY(test::waitFor([&] { return posted.size() == 2; }));
        QCOMPARE(server.calls.size(), 2);
        QCOMPARE(server.calls.at(0).actions,
                 (QStringList{"default", "Open", "studio.badge-failed.turn-off", "Turn off for this site"}));
        QCOMPARE(server.calls.at(1).actions, (QStringList{"default", "Open"}));
        QCOMPARE(server.calls.at(1).hints.value("desktop-entry").toString(), QString("dev.zenk.Zenk"));

        auto emitSignal = [&](const QString& name, const QVariantList& arguments) {
            QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/Notifications",
                                                             "org.freedesktop.Notifications", name);
            signal.setArguments(arguments);
            QVERIFY(serverBus.send(signal));
        };
        emitSignal("ActionInvoked", {uint(7), QString("studio.badge-failed.turn-off")});
        emitSignal("ActionInvoked", {uint(99), QString("default")});  // not ours
        emitSignal("ActionInvoked", {uint(8), QString("default")});
        QVERIFY(test::waitFor([&] { return responses.size() == 2; }));
        QCOMPARE(responses.at(0).first, QString("studio.badge-failed.turn-off"));
        QCOMPARE(responses.at(0).second, (QVariantMap{{"studioBadgeFailedSite", "shop"}}));
        QCOMPARE(responses.at(1).second.value("mailId").toString(), QString("m1"));

        emitSignal("NotificationClosed", {uint(7), uint(2)});
        QVERIFY(test::waitFor([&] { return notifications.pendingCount() == 1; }));
        emitSignal("ActionInvoked", {uint(7), QString("default")});
        QTest::qWait(100);
        QCOMPARE(responses.size(), 2);

        serverBus.unregisterService("org.freedesktop.Notifications");
        QDBusConnection::disconnectFromBus("notification-server");
    }

    // A page that could not load the badge, reported through the application's own API
    // environment: a notification on the desktop once per site, the site kept as told,
    // and the usage event; silence for what is not the user's to act on.
    void aBadgeLoadFailureIsToldOncePerSite()
    {
        QDBusConnection serverBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "notification-server");
        FakeNotificationServer server;
        QVERIFY(serverBus.registerObject("/org/freedesktop/Notifications", &server, QDBusConnection::ExportScriptableSlots));
        QVERIFY(serverBus.registerService("org.freedesktop.Notifications"));
        // As the launch registers it.
        DesktopNotifications::shared().registerCategory(
            ZenkNotificationCenter::badgeFailedCategory,
            {{ZenkNotificationCenter::badgeFailedTurnOff, ZenkNotificationCenter::badgeFailedTurnOffTitle}});
        UserDefaults::remove(StudioBadgeFailureNotices::key);
        SiteWorkspace workspace;
        workspace.name = "ui";
        workspace.site = "shop-ui";
        workspace.url = "http://shop-ui.test";
        workspace.path = "/tmp/shop-ui";
        workspace.parentSite = "shop";
        workspace.parentPath = "/tmp/shop";
        workspace.branch = "ui";
        workspace.createdBy = "zenk";
        QVERIFY(WorkspaceRegistry::save({workspace}));

        RecordingStudioOrchestrator orchestrator;
        auto effects = std::make_shared<RecordingEffects>();
        effects->devtools = true;  // the Studio is on
        AppState state(effects, orchestrator);
        state.setStudioBadge(StudioBadgeMode::off, "news");
        ShellApiEnvironment env(state);
        auto shownReasons = [] {
            UsageAnalytics::shared().flush();
            QFile events(UsageAnalytics::shared().filePath());
            QStringList reasons;
            if (events.open(QIODevice::ReadOnly))
                for (const QByteArray& line : events.readAll().split('\n')) {
                    const QJsonObject event = QJsonDocument::fromJson(line).object();
                    if (event.value("event").toString() == "studio_badge_failed_shown")
                        reasons << event.value("properties").toObject().value("reason").toString();
                }
            return reasons;
        };
        const qsizetype reasonsBefore = shownReasons().size();

        env.reportBadgeLoadFailure("Shop.test:8443", "import");
        QVERIFY(test::waitFor([&] { return server.calls.size() == 1; }));
        QCOMPARE(server.calls.at(0).summary, QString("Zenk Studio"));
        QCOMPARE(server.calls.at(0).body,
                 QString("Zenk Studio couldn't load on Shop.test and may be interfering with its JavaScript."));
        QCOMPARE(server.calls.at(0).actions,
                 (QStringList{"default", "Open", "studio.badge-failed.turn-off", "Turn off for this site"}));
        QCOMPARE(StudioBadgeFailureNotices::notifiedSites(), QStringList{"shop"});

        // The same site again, a site with the badge off, a host outside the local domain.
        env.reportBadgeLoadFailure("shop.test", "mount");
        env.reportBadgeLoadFailure("news.test", "import");
        env.reportBadgeLoadFailure("example.com", "import");
        // A workspace's notice points to its parent site, with no action of its own.
        env.reportBadgeLoadFailure("shop-ui.test", "script error");
        QVERIFY(test::waitFor([&] { return server.calls.size() == 2; }));
        QTest::qWait(100);
        QCOMPARE(server.calls.size(), 2);
        QCOMPARE(server.calls.at(1).body, QString("Zenk Studio couldn't load on shop-ui.test and may be interfering with its "
                                                  "JavaScript. You can turn the badge off in shop's inspector."));
        QCOMPARE(server.calls.at(1).actions, (QStringList{"default", "Open"}));
        QCOMPARE(shownReasons().mid(reasonsBefore), (QStringList{"import", "other"}));

        // Setting the site's badge again forgets the notice: the next failure is told.
        state.setStudioBadge(StudioBadgeMode::on, "shop");
        env.reportBadgeLoadFailure("shop.test", "mount");
        QVERIFY(test::waitFor([&] { return server.calls.size() == 3; }));

        // With the Studio off nothing is told.
        effects->devtools = false;
        state.setStudioEnabled(false);
        env.reportBadgeLoadFailure("blog.test", "import");
        QTest::qWait(100);
        QCOMPARE(server.calls.size(), 3);

        QVERIFY(WorkspaceRegistry::save({}));
        serverBus.unregisterService("org.freedesktop.Notifications");
        QDBusConnection::disconnectFromBus("notification-server");
    }

    // A state file found damaged before the shell can post anything waits for it; one
    // found later, on another thread, is told as it comes; each once.
    void aDamagedStateFileIsToldOnTheDesktopOnceTheShellCanTellIt()
    {
        QDBusConnection serverBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "notification-server");
        FakeNotificationServer server;
        QVERIFY(serverBus.registerObject("/org/freedesktop/Notifications", &server, QDBusConnection::ExportScriptableSlots));
        QVERIFY(serverBus.registerService("org.freedesktop.Notifications"));
        takeUnreadableFileReports();

        QTemporaryDir dir;
        const QString early = dir.filePath("zenk.json");
        QVERIFY(test::writeFile(early, "{\"apiPort\": 23"));
        const auto earlyCopy = setAsideUnreadableFile(early, KeepUnreadable::copy, "unterminated object", "Defaults are used.");
        QVERIFY(earlyCopy);
        QTest::qWait(50);
        QVERIFY(server.calls.isEmpty());

        DesktopNotifications desktop;
        UnreadableFileNotices notices([&](const QString& title, const QString& body) { desktop.post(title, body, {}); });
        notices.follow();
        QVERIFY(test::waitFor([&] { return server.calls.size() == 1; }));
        QCOMPARE(server.calls.at(0).summary, QString("Zenk could not read zenk.json"));
        QCOMPARE(server.calls.at(0).body, "Defaults are used. The file as it was is kept in " + *earlyCopy + ".");

        const QString later = dir.filePath("config.json");
        QVERIFY(test::writeFile(later, "{\"tld\""));
        std::thread reader([&] {
            setAsideUnreadableFile(later, KeepUnreadable::copy, "unterminated object", "No folder is parked.");
        });
        reader.join();
        QVERIFY(test::waitFor([&] { return server.calls.size() == 2; }));
        QCOMPARE(server.calls.at(1).summary, QString("Zenk could not read config.json"));
        QVERIFY2(server.calls.at(1).body.startsWith("No folder is parked. The file as it was is kept in " + later + ".unreadable-"),
                 qPrintable(server.calls.at(1).body));
        QTest::qWait(100);
        QCOMPARE(server.calls.size(), 2);

        serverBus.unregisterService("org.freedesktop.Notifications");
        QDBusConnection::disconnectFromBus("notification-server");
    }

    void aNoticeSaysWhyNoCopyCouldBeKept()
    {
        const UnreadableFile file{"/home/u/.config/Zenk/Zenk.conf", {}, "it holds binary data",
                                  "Every preference starts from its default.", "cannot write in /home/u/.config/Zenk"};
        QCOMPARE(UnreadableFileNotices::title(file), QString("Zenk could not read Zenk.conf"));
        QCOMPARE(UnreadableFileNotices::body(file),
                 QString("Every preference starts from its default. /home/u/.config/Zenk/Zenk.conf could not be kept "
                         "aside (cannot write in /home/u/.config/Zenk) and is left as it is."));
    }
};

QTEST_GUILESS_MAIN(ShellNotificationsTest)
#include "tst_shell_notifications.moc"
