#include "scripting/ZenkDBusService.h"
#include "services/Mailservice.h"
#include "services/ServicesManager.h"
#include "tests/support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QtTest>

using namespace zenk;
using zenk::test::waitFor;

// The application's own object as the privileged helper's notifier reaches it: the
// notices change the status of the first service of the name in the real registry.
class ScriptingHelperNoticesTest : public QObject {
    Q_OBJECT

private:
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
        ServicesManager& manager = ServicesManager::shared();
        auto* first = new Mailservice(QStringLiteral("Probe"));
        auto* second = new Mailservice(QStringLiteral("Probe"));
        manager.appendService(first);
        manager.appendService(second);

        QDBusMessage reply = call(QStringLiteral("ActivateService"), {QStringLiteral("Probe")});
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        // The status changes on the main queue, after the answer.
        QVERIFY(waitFor([&] { return first->status() == Status::active; }, 2000));
        QCOMPARE(second->status(), Status::inactive);

        reply = call(QStringLiteral("DeactivateService"), {QStringLiteral("Probe")});
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        QVERIFY(waitFor([&] { return first->status() == Status::inactive; }, 2000));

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
};

QTEST_GUILESS_MAIN(ScriptingHelperNoticesTest)
#include "tst_scripting_helper_notices.moc"
