#include "ServicesTestSupport.h"

#include "tests/support/TestSupport.h"
#include "services/Fpm.h"
#include "services/FpmRepair.h"
#include "services/Mailservice.h"
#include "services/ServicesManager.h"
#include "services/ZenkDBusService.h"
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
    uint Notify(const QString& appName, uint, const QString&, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap&, int)
    {
        received.append({appName, summary, body, actions});
        return uint(received.size());
    }
};

class ServicesDBusTest : public QObject {
    Q_OBJECT

private:
    // Calls the app's object from a second connection, as the helper's notifier does,
    // and waits (serving the app side meanwhile) for the reply.
    QDBusMessage call(const QString& method, const QVariantList& arguments)
    {
        QDBusConnection peer = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("peer"));
        QDBusMessage message = QDBusMessage::createMethodCall(ZenkDBusService::serviceName, ZenkDBusService::objectPath,
                                                              ZenkDBusService::interfaceName, method);
        message.setArguments(arguments);
        QDBusPendingCall pending = peer.asyncCall(message, 5000);
        waitFor([&] { return pending.isFinished(); }, 6000);
        return pending.reply();
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "the test needs a session bus (dbus-run-session)");
        const auto registered = registerAppDBusService();
        QVERIFY2(registered, registered ? "" : qPrintable(registered.error()));
        QVERIFY(registerAppDBusService());  // a second call changes nothing
        QVERIFY(QDBusConnection::sessionBus().interface()->isServiceRegistered(ZenkDBusService::serviceName));
    }

    void activateAndDeactivate()
    {
        // The registry of the process: the first service of the name changes, others don't.
        ServicesManager& manager = ServicesManager::shared();
        auto* first = new Mailservice(QStringLiteral("Probe"));
        auto* second = new Mailservice(QStringLiteral("Probe"));
        manager.appendService(first);
        manager.appendService(second);

        QDBusMessage reply = call(QStringLiteral("ActivateService"), {QStringLiteral("Probe")});
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        QCOMPARE(first->status(), Status::active);
        QCOMPARE(second->status(), Status::inactive);

        reply = call(QStringLiteral("DeactivateService"), {QStringLiteral("Probe")});
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        QCOMPARE(first->status(), Status::inactive);

        // An unknown name changes nothing and is no error.
        reply = call(QStringLiteral("ActivateService"), {QStringLiteral("Nobody")});
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        manager.removeService(QStringLiteral("Probe"));
    }

    void missingName_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("text");
        QTest::newRow("activate") << "ActivateService"
                                  << "Parameter missing. You have to specify which service to mark as active";
        QTest::newRow("deactivate") << "DeactivateService"
                                    << "Parameter missing. You have to specify which service to mark as inactive";
    }

    void missingName()
    {
        QFETCH(QString, method);
        QFETCH(QString, text);
        const QDBusMessage reply = call(method, {QString()});
        QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
        QCOMPARE(reply.errorName(), QStringLiteral("dev.zenk.Zenk.Error10"));
        QCOMPARE(reply.errorMessage(), text);
    }

    void failedRepairNotifiesTheDesktop()
    {
        QDBusConnection server = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("notify"));
        FakeNotificationServer notifications;
        QVERIFY(server.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications,
                                      QDBusConnection::ExportAllSlots));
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
        QVERIFY(waitFor([&] { return outcome.has_value() && !notifications.received.isEmpty(); }, 5000));
        QCOMPARE(*outcome, false);
        const auto& note = notifications.received.first();
        QCOMPARE(note.appName, QStringLiteral("Zenk"));
        QCOMPARE(note.summary, QStringLiteral("Zenk couldn't restart PHP"));
        QCOMPARE(note.body, (QStringLiteral("FPM-8.2:\n") + longLine).left(160));
        QVERIFY(note.actions.isEmpty());
        QCOMPARE(repair.lastRepairError()->size(), 9 + 300);
        server.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    }
};

QTEST_GUILESS_MAIN(ServicesDBusTest)
#include "tst_services_dbus.moc"
