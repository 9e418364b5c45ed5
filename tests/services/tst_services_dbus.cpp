/*
 * Checks that a failed repair reaches the desktop as a D-Bus notification with a shortened text. A
 * fake server takes the notification name on the session bus, an Fpm already in error makes the
 * repair fail on a virtual clock, and the message it records is compared with the stored error.
 * Server and repair share one thread, so both depend on the event loop that waitFor spins.
 */
#include "ServicesTestSupport.h"

#include "tests/support/TestSupport.h"
#include "services/Fpm.h"
#include "services/FpmRepair.h"
#include "services/Mailservice.h"
#include "services/ServicesManager.h"
#include "core/UserDefaults.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QtTest>

using namespace zenk;
using namespace zenk::test;

// Stands in for the desktop's notification server.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Received {
        QString appName;
        QString summary;
        QString body;
        QStringList actions;
    };
    QList<Received> received;

public slots:
    // QtDBus derives the D-Bus signature from these parameter types, so changing one would keep
    // the call from matching. The id returned is the number of messages so far and thus starts at
    // 1, not 0.
    uint Notify(const QString& appName, uint, const QString&, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap&, int)
    {
        received.append({appName, summary, body, actions});
        return uint(received.size());
    }
};

class ServicesDBusTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "the test needs a session bus (dbus-run-session)");
    }

    void failedRepairNotifiesTheDesktop()
    {
        // A named connection of its own, separate from the shared sessionBus() one.
        QDBusConnection server = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("notify"));
        FakeNotificationServer notifications;
        QVERIFY(server.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications,
                                      QDBusConnection::ExportAllSlots));
        // Fails if another program already owns the name, so the bus must have no notification
        // server. The object is registered first, so it can answer as soon as the name appears.
        QVERIFY(server.registerService(QStringLiteral("org.freedesktop.Notifications")));

        // A repair whose active FPM is in error, on a fast virtual clock; the
        // notification goes out over the bus as it does in the application.
        ServicesManager registry;
        auto* fpm = new Fpm(QStringLiteral("8.2"));
        registry.appendService(fpm);
        const QString longLine = QString(300, QLatin1Char('e'));
        fpm->handleProcessEvent(ShellEvent::error(longLine + "\n"));
        fpm->handleProcessEvent(ShellEvent::failed(70));
        UserDefaults::setValue(QStringLiteral("activeVersion"), QStringLiteral("8.2"));
        setInstalledVersions({QStringLiteral("8.2")});

        double now = 0;
        FpmRepair repair;
        // notifyFailure is left unset, so the repair uses its own way to notify, which is what
        // this test is about.
        FpmRepair::Environment env;
        env.clock = [&] { return now; };
        env.probe = [](const QString&) { return false; };
        env.schedule = [&](double seconds, std::function<void()> job) {
            QMetaObject::invokeMethod(&registry, [&now, seconds, job = std::move(job)] {
                now += seconds;
                job();
            }, Qt::QueuedConnection);
        };
        env.restartPool = [](const QString&) {};
        env.reloadNginx = [](std::function<void()> done) { done(); };
        env.track = [](const QString&, const QVariantMap&) {};
        env.registry = [&] { return &registry; };
        repair.setEnvironment(env);

        std::optional<bool> outcome;
        repair.repair([&](bool healthy) { outcome = healthy; });
        // The callback and the bus message may arrive in either order, so both are awaited.
        QVERIFY(waitFor([&] { return outcome.has_value() && !notifications.received.isEmpty(); }, 5000));
        QCOMPARE(*outcome, false);
        const auto& note = notifications.received.first();
        QCOMPARE(note.appName, QStringLiteral("Zenk"));
        QCOMPARE(note.summary, QStringLiteral("Zenk couldn't restart PHP"));
        // 9 characters of heading and 151 of the long line make up the 160; the stored error keeps
        // all 309.
        QCOMPARE(note.body, (QStringLiteral("FPM-8.2:\n") + longLine).left(160));
        QVERIFY(note.actions.isEmpty());
        QCOMPARE(repair.lastRepairError()->size(), 9 + 300);
        server.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    }
};

QTEST_GUILESS_MAIN(ServicesDBusTest)
#include "tst_services_dbus.moc"
