#include "FakeScriptHost.h"

#include "scripting/PendingScriptReply.h"
#include "scripting/ZenkDBusService.h"
#include "tests/startup/StdoutCapture.h"
#include "tests/support/TestSupport.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

#include <thread>
#include <unistd.h>

using namespace zenk;
using namespace zenk::scripting;
using namespace zenk::scripting::test;
using zenk::test::waitFor;

namespace {
// The interface element of an introspection text, whitespace between elements dropped.
QString interfaceElement(const QString& xml)
{
    const QRegularExpression element(QStringLiteral("<interface name=\"dev\\.zenk\\.Zenk\">.*?</interface>"),
                                     QRegularExpression::DotMatchesEverythingOption);
    QString found = element.match(xml).captured(0);
    found.replace(QRegularExpression(QStringLiteral(">\\s+<")), QStringLiteral("><"));
    return found;
}
} // namespace

class ScriptingBusTest : public QObject {
    Q_OBJECT

    std::shared_ptr<FakeScriptHost> m_host = std::make_shared<FakeScriptHost>();
    ZenkDBusService* m_service = nullptr;

    // Calls the object from a second connection, as a script does, and waits (serving
    // the object meanwhile) for the reply.
    QDBusMessage call(const QString& method, const QVariantList& arguments)
    {
        QDBusConnection peer = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("script"));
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
        QDBusConnection bus = QDBusConnection::sessionBus();
        QVERIFY2(bus.isConnected(), "the test needs a session bus (dbus-run-session)");
        m_service = new ZenkDBusService(m_host, this);
        QVERIFY(bus.registerVirtualObject(ZenkDBusService::objectPath, m_service, QDBusConnection::SingleNode));
        QVERIFY(bus.registerService(ZenkDBusService::serviceName));
    }

    void init()
    {
        *m_host = FakeScriptHost();
    }

    void missingParameters_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariantList>("arguments");
        QTest::addColumn<QString>("text");
        QTest::newRow("site action") << "PerformSiteAction" << QVariantList{QString(), QVariantMap{}}
                                     << "You must specify which site to perform an action on.";
        QTest::newRow("site action, no named arguments") << "PerformSiteAction" << QVariantList{QStringLiteral("blog")}
                                                         << "You must specify which action to perform.";
        QTest::newRow("start") << "StartService" << QVariantList{QString()}
                               << "Parameter missing. You have to specify which service to start";
        QTest::newRow("install php") << "InstallPHPVersion" << QVariantList{QString()}
                                     << "Parameter missing. You have to specify which PHP version to use";
        QTest::newRow("activate") << "ActivateService" << QVariantList{QString()}
                                  << "Parameter missing. You have to specify which service to mark as active";
        QTest::newRow("config") << "GetConfigurationValue" << QVariantList{QString()}
                                << "Invalid parameter. Expected a string.";
    }

    void missingParameters()
    {
        QFETCH(QString, method);
        QFETCH(QVariantList, arguments);
        QFETCH(QString, text);
        const QDBusMessage reply = call(method, arguments);
        QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
        QCOMPARE(reply.errorName(), QStringLiteral("dev.zenk.Zenk.Error10"));
        QCOMPARE(reply.errorMessage(), text);
    }

    void otherErrorNumbers()
    {
        const QDBusMessage reply = call(QStringLiteral("GetConfigurationValue"), {QStringLiteral("insights")});
        QCOMPARE(reply.errorName(), QStringLiteral("dev.zenk.Zenk.Error11"));
        QCOMPARE(reply.errorMessage(), QStringLiteral("Unsupported return type: InsightsConfig"));
    }

    void wrongArgumentTypes_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariantList>("arguments");
        QTest::newRow("number for text") << "StartService" << QVariantList{42};
        QTest::newRow("extra argument") << "GetSites" << QVariantList{QStringLiteral("x")};
        QTest::newRow("named where none") << "StartService" << QVariantList{QStringLiteral("x"), QVariantMap{}};
        QTest::newRow("text for named") << "PerformSiteAction" << QVariantList{QStringLiteral("blog"), QStringLiteral("secure")};
    }

    void wrongArgumentTypes()
    {
        QFETCH(QString, method);
        QFETCH(QVariantList, arguments);
        const QDBusMessage reply = call(method, arguments);
        QCOMPARE(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
        QVERIFY(m_host->calls.isEmpty());
    }

    // Arguments that name nothing Zenk knows, or that are far longer than any name or
    // path, are refused with the script error and its text, nothing is done, and each
    // refused call is one line of the log with its arguments cut short.
    void refusedArguments_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariantList>("arguments");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("text");
        const QString huge(200 * 1024, QLatin1Char('x'));
        const QString tooLong = QStringLiteral("The argument is too long (204800 characters; at most 4096).");
        QTest::newRow("update an unknown PHP version")
            << "UpdatePHPVersion" << QVariantList{QStringLiteral("9.9")} << "dev.zenk.Zenk.Error10"
            << "Invalid PHP version provided. Available versions are: 8.6, 8.5, 8.4, 8.3, 8.2, 8.1, 8.0, 7.4";
        QTest::newRow("versions of an unknown service type")
            << "GetServiceVersions" << QVariantList{QStringLiteral("MySQL")} << "dev.zenk.Zenk.Error10"
            << "Unknown service type \"MySQL\". The types are: mysql, mariadb, postgresql, mongodb, redis, valkey, "
               "meilisearch, typesense, minio, rustfs, vortel.";
        QTest::newRow("versions of a known type the catalogue lacks")
            << "GetServiceVersions" << QVariantList{QStringLiteral("redis")} << "dev.zenk.Zenk.Error11"
            << "No versions found for service type: redis";
        QTest::newRow("an unknown settings pane")
            << "OpenSettings" << QVariantList{QStringLiteral("plugins")} << "dev.zenk.Zenk.Error10"
            << "Unknown settings pane \"plugins\". The panes are: general, php, services, ai, about.";
        QTest::newRow("logs of no site") << "Logs" << QVariantList{QStringLiteral("/srv/nothing")} << "dev.zenk.Zenk.Error10"
                                         << "Site at /srv/nothing not found.";
        QTest::newRow("logs of a huge path") << "Logs" << QVariantList{huge} << "dev.zenk.Zenk.Error10" << tooLong;
        QTest::newRow("a huge settings pane") << "OpenSettings" << QVariantList{huge} << "dev.zenk.Zenk.Error10" << tooLong;
        QTest::newRow("a huge path for the terminal") << "Terminal" << QVariantList{huge} << "dev.zenk.Zenk.Error10" << tooLong;
        QTest::newRow("a huge named argument")
            << "PerformSiteAction" << QVariantList{QStringLiteral("blog"), QVariantMap{{"action", huge}}}
            << "dev.zenk.Zenk.Error10" << tooLong;
    }

    void refusedArguments()
    {
        QFETCH(QString, method);
        QFETCH(QVariantList, arguments);
        QFETCH(QString, error);
        QFETCH(QString, text);
        m_host->siteList = {{"blog", "", "http://blog.test", "/srv/blog", "8.4"}};
        m_host->php = {{"8.4", true, QStringLiteral("8.4.3"), false}};
        StdoutCapture log;
        const QDBusMessage reply = call(method, arguments);
        QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
        QCOMPARE(reply.errorName(), error);
        QCOMPARE(reply.errorMessage(), text);
        m_host->runLater();
        m_host->runBackground();
        QVERIFY2(m_host->calls.isEmpty(), qPrintable(m_host->calls.join(QStringLiteral("; "))));

        const QList<QByteArray> lines = log.text().split('\n');
        QList<QByteArray> refused;
        for (const QByteArray& line : lines)
            if (line.startsWith("[Scripting] " + method.toUtf8() + '(') && line.contains(" refused: "))
                refused << line;
        QCOMPARE(refused.size(), 1);
        const QByteArray why = "refused: error " + error.right(2).toUtf8() + ": " + text.left(100).toUtf8();
        QVERIFY2(refused.first().contains(why), refused.first().constData());
        QVERIFY2(refused.first().size() < 1000, QByteArray::number(refused.first().size()).constData());
        if (arguments.value(0).toString().size() > 4096 || arguments.value(1).toMap().value("action").toString().size() > 4096)
            QVERIFY2(refused.first().contains("… (204800 characters)"), refused.first().constData());
    }

    void suspendedCallAnswersFromAnotherThread()
    {
        m_host->siteList = {{"blog", "", "http://blog.test", "/srv/blog", "8.4"}};
        QDBusConnection peer = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("script"));
        QDBusMessage message = QDBusMessage::createMethodCall(ZenkDBusService::serviceName, ZenkDBusService::objectPath,
                                                              ZenkDBusService::interfaceName, QStringLiteral("PerformSiteAction"));
        message.setArguments({QStringLiteral("blog"), QVariantMap{{"action", "secure"}}});
        QDBusPendingCall pending = peer.asyncCall(message, 5000);
        QVERIFY(waitFor([&] { return !m_host->backgroundJobs.empty(); }, 5000));
        QVERIFY(!pending.isFinished());
        // The work ends on a thread of its own and answers from there.
        std::thread worker([this] { m_host->runBackground(); });
        worker.join();
        QVERIFY(waitFor([&] { return pending.isFinished(); }, 5000));
        QCOMPARE(pending.reply().type(), QDBusMessage::ReplyMessage);
        QCOMPARE(pending.reply().arguments().value(0).toString(), QStringLiteral("true"));
        QCOMPARE(m_host->calls, QStringList{"tool secure blog"});
    }

    void suspendedCallWhoseWorkIsLostStillAnswers()
    {
        // The download ends without calling back: the caller is answered, not left waiting.
        m_host->php = {{"8.3", false, std::nullopt, false}};
        m_host->loseInstallCompletion = true;
        const QDBusMessage reply = call(QStringLiteral("InstallPHPVersion"), {QStringLiteral("8.3")});
        QCOMPARE(reply.errorName(), QStringLiteral("dev.zenk.Zenk.Error10"));
        QCOMPARE(reply.errorMessage(), QStringLiteral("The command ended without an answer."));
        QCOMPARE(m_host->calls, QStringList{"download 8.3"});
    }

    void failedInstallAnswersOnce()
    {
        // A download that fails still calls back: the caller hears why, and no pool is added.
        m_host->php = {{"8.3", false, std::nullopt, false}};
        QDBusConnection peer = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("script"));
        QDBusMessage message = QDBusMessage::createMethodCall(ZenkDBusService::serviceName, ZenkDBusService::objectPath,
                                                              ZenkDBusService::interfaceName, QStringLiteral("InstallPHPVersion"));
        message.setArguments({QStringLiteral("8.3")});
        QDBusPendingCall pending = peer.asyncCall(message, 5000);
        QVERIFY(waitFor([&] { return bool(m_host->pendingInstall); }, 5000));
        auto done = std::exchange(m_host->pendingInstall, {});
        done(std::unexpected(QStringLiteral("Zenk couldn't install PHP 8.3: the download host cannot be reached.")));
        QVERIFY(waitFor([&] { return pending.isFinished(); }, 5000));
        QCOMPARE(pending.reply().type(), QDBusMessage::ErrorMessage);
        QCOMPARE(pending.reply().errorName(), QStringLiteral("dev.zenk.Zenk.Error10"));
        QCOMPARE(pending.reply().errorMessage(),
                 QStringLiteral("Zenk couldn't install PHP 8.3: the download host cannot be reached."));
        QCOMPARE(m_host->calls, QStringList{"download 8.3"});
    }

    void aPendingReplyIsSentOnce()
    {
        // An object that keeps the calls it receives unanswered.
        struct Recorder : QDBusVirtualObject {
            std::optional<QDBusMessage> call;
            QString introspect(const QString&) const override { return {}; }
            bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override
            {
                call = message;
                return true;
            }
        } recorder;
        QDBusConnection bus = QDBusConnection::sessionBus();
        QVERIFY(bus.registerVirtualObject(QStringLiteral("/test/recorder"), &recorder, QDBusConnection::SingleNode));
        QDBusConnection peer = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("script"));
        QDBusPendingCall pending = peer.asyncCall(QDBusMessage::createMethodCall(
            bus.baseService(), QStringLiteral("/test/recorder"), ZenkDBusService::interfaceName, QStringLiteral("GetSites")), 5000);
        QVERIFY(waitFor([&] { return recorder.call.has_value(); }, 5000));

        // The completion may be reached twice (a work that reports twice); the first answer goes out.
        PendingScriptReply reply(bus, *recorder.call, ScriptResult::Kind::text);
        QVERIFY(!reply.sent());
        QVERIFY(reply.send(ScriptResult::ofText(QStringLiteral("[]"))));
        QVERIFY(!reply.send(std::unexpected(ScriptError{10, QStringLiteral("late")})));
        QVERIFY(waitFor([&] { return pending.isFinished(); }, 5000));
        QCOMPARE(pending.reply().type(), QDBusMessage::ReplyMessage);
        QCOMPARE(pending.reply().arguments().value(0).toString(), QStringLiteral("[]"));
        bus.unregisterObject(QStringLiteral("/test/recorder"));
    }

    void windowCommandAnswersFirst()
    {
        const QDBusMessage reply = call(QStringLiteral("OpenMails"), {});
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        // The window is asked for only after the answer went out.
        QVERIFY(m_host->calls.isEmpty());
        QCOMPARE(m_host->laterJobs.size(), std::size_t(1));
        m_host->runLater();
        QCOMPARE(m_host->calls, QStringList{"post openMails"});
    }

    void recordsCarryListsOfRecords()
    {
        m_host->php = {{"8.4", true, QStringLiteral("8.4.3"), false}};
        const QDBusMessage reply = call(QStringLiteral("GetPHPVersions"), {});
        QCOMPARE(reply.signature(), QStringLiteral("a{sv}"));
        const QVariantMap record = qdbus_cast<QVariantMap>(reply.arguments().at(0).value<QDBusArgument>());
        const QDBusArgument versions = record.value(QStringLiteral("versions")).value<QDBusArgument>();
        QCOMPARE(versions.currentSignature(), QStringLiteral("aa{sv}"));
        const QList<QVariantMap> list = qdbus_cast<QList<QVariantMap>>(versions);
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.at(0).value(QStringLiteral("latest")).toString(), QStringLiteral("8.4.3"));
        QCOMPARE(list.at(0).value(QStringLiteral("installed")).toString(), QStringLiteral("true"));
    }

    void liveIntrospectionEqualsShippedFile()
    {
        QFile shipped(QStringLiteral(ZENK_SOURCE_DIR "/resources/dbus/dev.zenk.Zenk.xml"));
        QVERIFY(shipped.open(QIODevice::ReadOnly));
        const QString file = interfaceElement(QString::fromUtf8(shipped.readAll()));
        QVERIFY(!file.isEmpty());

        QDBusConnection peer = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("script"));
        QDBusMessage message = QDBusMessage::createMethodCall(ZenkDBusService::serviceName, ZenkDBusService::objectPath,
                                                              QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                                              QStringLiteral("Introspect"));
        QDBusPendingCall pending = peer.asyncCall(message, 5000);
        QVERIFY(waitFor([&] { return pending.isFinished(); }, 6000));
        const QString live = interfaceElement(pending.reply().arguments().value(0).toString());
        QCOMPARE(live, file);
    }

    void anotherUserIsRefused()
    {
        m_service->setOwnerUid(::getuid() + 1);
        const QDBusMessage reply = call(QStringLiteral("StopService"), {QStringLiteral("all")});
        m_service->setOwnerUid(::getuid());
        QCOMPARE(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"));
        QVERIFY(m_host->calls.isEmpty());
        // The same call from our own user goes through.
        QCOMPARE(call(QStringLiteral("StopService"), {QStringLiteral("all")}).type(), QDBusMessage::ReplyMessage);
        QCOMPARE(m_host->calls, QStringList{"stop all"});
    }

    void aCallerTheBusCannotPlaceIsRefused()
    {
        m_service->setUidLookup([](const QDBusConnection&, const QString&) { return std::optional<uint>(); });
        const QDBusMessage reply = call(QStringLiteral("StopService"), {QStringLiteral("all")});
        m_service->setUidLookup([](const QDBusConnection& connection, const QString& sender) -> std::optional<uint> {
            return connection.interface()->serviceUid(sender).value();
        });
        QCOMPARE(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"));
        QVERIFY(m_host->calls.isEmpty());
    }
};

QTEST_GUILESS_MAIN(ScriptingBusTest)
#include "tst_scripting_bus.moc"
