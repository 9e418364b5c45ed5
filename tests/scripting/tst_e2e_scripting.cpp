// Scripts driving the running application over the session bus: bin/Zenk as the test
// user with the real helper as root, nginx, dnsmasq and PHP-FPM on test ports, a parked
// site, the optional-service catalogue from the loopback stand-in, and every call made
// as a script makes it, with gdbus.

#include "../runtimes/StandinServer.h"
#include "core/Paths.h"
#include "tests/support/HelperProcess.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestProcesses.h"
#include "tests/support/TestSupport.h"
#include "tests/support/e2e/AppProcess.h"
#include "tests/support/e2e/RunSetup.h"

#include <QDir>
#include <QJsonArray>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QRegularExpression>
#include <QTest>

#include <optional>

using namespace zenk;

class E2eScriptingTest : public QObject {
    Q_OBJECT

private:
    test::HelperProcess m_helper;
    test::AppProcess m_app;
    test::RunPorts m_ports;
    StandinServer m_catalogue;

    QString diagnostics() { return m_app.diagnostics(20000) + "\nhelper:\n" + m_helper.output(); }

    // One call as a script makes it; the reply as gdbus prints it, or its error.
    test::ProgramOutput call(const QString& method, const QStringList& arguments = {}, int timeoutSeconds = 60)
    {
        QStringList argv{"call", "--session", "--timeout", QString::number(timeoutSeconds), "--dest", "dev.zenk.Zenk",
                         "--object-path", "/dev/zenk/Zenk", "--method", "dev.zenk.Zenk." + method};
        return test::runProgram("gdbus", argv + arguments, {}, (timeoutSeconds + 10) * 1000);
    }

    QString serviceStatus(const QString& name)
    {
        return test::serviceStatus(test::jsonBody(test::fetchCli(m_ports.api, "/cli/status").text), name);
    }

    QString page(const QString& path = "/") { return test::fetch(QString("http://demo.test:%1%2").arg(m_ports.http).arg(path)).text; }

    // The dumps the API lists for the command-line tool (all sites), as it answers.
    QString listedDumps() { return QString::fromUtf8(test::fetchCli(m_ports.api, "/cli/dumps").text); }

    // The application's store of dump records, read and written from the test.
    QString m_storeError;
    std::optional<QSqlQuery> storeQuery(const QString& text)
    {
        const QString name = QStringLiteral("dump-records");
        QSqlDatabase db = QSqlDatabase::contains(name) ? QSqlDatabase::database(name)
                                                        : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(Paths::baseDir() + QStringLiteral("/ZenkCoreData.sqlite"));
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        if (!db.isOpen() && !db.open()) {
            m_storeError = db.lastError().text();
            return std::nullopt;
        }
        QSqlQuery query(db);
        if (!query.exec(text)) {
            m_storeError = query.lastError().text();
            return std::nullopt;
        }
        return query;
    }
    bool storeDumpRecord(const QString& content)
    {
        return storeQuery(QStringLiteral("INSERT INTO CDDump (content, date, dump_id, site_name) VALUES ('%1', 0, 'older', 'demo')")
                              .arg(content)).has_value();
    }
    int dumpRecords()
    {
        auto query = storeQuery(QStringLiteral("SELECT COUNT(*) FROM CDDump"));
        return query && query->next() ? query->value(0).toInt() : -1;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"), "the test needs a session bus");
        const auto helper = test::startHelperAsRoot(
            m_helper, {test::AppProcess::executable(), "nginx", "dnsmasq", "php-fpm8.2", "php8.2", "curl", "gdbus",
                       "redis-server"});
        QVERIFY2(helper, helper ? "" : qPrintable(helper.error()));
        QVERIFY2(m_catalogue.start(), qPrintable(m_catalogue.error()));
        qputenv("ZENK_SERVICES_URL", m_catalogue.baseUrl().toUtf8());

        m_ports = test::useFreePorts();
        QVERIFY(!test::parkDemoSite("<?php\n$said = isset($_GET['dump']) && function_exists('dump') ? dump('said by the page') : null;\n"
                                    "echo 'Hello from demo on PHP ', PHP_VERSION;").isEmpty());
        QVERIFY2(m_app.start(), qPrintable(m_app.errorString()));
        QVERIFY2(test::waitFor([&] { return serviceStatus("Nginx") == "active" && serviceStatus("FPM-8.2") == "active"
                                            && page().contains("Hello from demo"); }, 60000),
                 qPrintable(diagnostics()));
    }

    void getSitesListsTheParkedSite()
    {
        const test::ProgramOutput reply = call("GetSites");
        QVERIFY2(reply.exitCode == 0, reply.text.constData());
        QVERIFY2(reply.text.contains("\"site\":\"demo\""), reply.text.constData());
        QVERIFY(reply.text.contains("\"phpVersion\":\"8.2\""));
    }

    void aMissingParameterIsError10()
    {
        const test::ProgramOutput reply = call("StartService", {""});
        QVERIFY(reply.exitCode != 0);
        QVERIFY2(reply.text.contains("dev.zenk.Zenk.Error10"), reply.text.constData());
        QVERIFY(reply.text.contains("Parameter missing. You have to specify which service to start"));
    }

    void stopAndStartNginx()
    {
        QCOMPARE(call("StopService", {"Nginx"}).exitCode, 0);
        QVERIFY2(test::waitFor([&] { return serviceStatus("Nginx") != "active"; }, 15000), qPrintable(diagnostics()));
        QVERIFY(!page().contains("Hello from demo"));
        // Starting again: the helper's notice marks it active once its process runs.
        QCOMPARE(call("StartService", {"Nginx"}).exitCode, 0);
        QVERIFY2(test::waitFor([&] { return serviceStatus("Nginx") == "active" && page().contains("Hello from demo"); }, 30000),
                 qPrintable(diagnostics()));
    }

    void aDumpSessionCollectsThePagesDumps()
    {
        QCOMPARE(call("StartDumpSession").exitCode, 0);
        // Capture restarts the pools; the page's dump reaches the session once it serves again.
        QVERIFY2(test::waitFor([&] {
            page("/?dump=1");
            const test::ProgramOutput stop = call("StopDumpSession");
            if (stop.text.contains("said by the page"))
                return true;
            call("StartDumpSession");
            return false;
        }, 60000), qPrintable(diagnostics()));
        // Closed: a second stop has nothing.
        QCOMPARE(call("StopDumpSession").text.trimmed(), QByteArray("('[]',)"));
    }

    // A clear empties what the application holds (its dump records, and the dumps the API
    // lists) and leaves an open session's payloads in place.
    void clearDumpsEmptiesTheStoreAndKeepsTheSession()
    {
        QCOMPARE(call("StartDumpSession").exitCode, 0);
        QVERIFY2(test::waitFor([&] {
            page("/?dump=1");
            return listedDumps().contains("said by the page");
        }, 60000), qPrintable(listedDumps() + diagnostics()));
        // A record of an earlier run in the application's store, written beside its own connection.
        QVERIFY2(storeDumpRecord("an older dump"), qPrintable(m_storeError));
        QCOMPARE(dumpRecords(), 1);

        const test::ProgramOutput cleared = call("ClearDumps");
        QVERIFY2(cleared.exitCode == 0, cleared.text.constData());
        QCOMPARE(cleared.text.trimmed(), QByteArray("()"));
        QVERIFY2(test::waitFor([&] { return dumpRecords() == 0 && !listedDumps().contains("said by the page"); }, 15000),
                 qPrintable(QStringLiteral("records: %1\n").arg(dumpRecords()) + listedDumps() + diagnostics()));
        QVERIFY2(test::jsonBody(test::fetchCli(m_ports.api, "/cli/dumps").text).value("dumps").toArray().isEmpty(),
                 qPrintable(listedDumps()));

        const test::ProgramOutput stopped = call("StopDumpSession");
        QVERIFY2(stopped.text.contains("said by the page"), stopped.text.constData());
    }

    // Last of the site's checks: a secured site sends its http visitors to https.
    void secureAnswersAfterTheToolAndTheSiteServesHttps()
    {
        const test::ProgramOutput reply = call("PerformSiteAction", {"demo", "{'action': <'secure'>}"}, 120);
        QVERIFY2(reply.exitCode == 0, qPrintable(reply.text + diagnostics()));
        QCOMPARE(reply.text.trimmed(), QByteArray("('true',)"));
        const auto https = [&] {
            return test::fetch(QString("https://demo.test:%1/").arg(m_ports.https), {"-k"}).text.contains("Hello from demo");
        };
        QVERIFY2(test::waitFor(https, 30000), qPrintable(diagnostics()));
    }

    void anOptionalServiceFromTheCatalogue()
    {
        const QString port = QString::number(test::freePort());
        const test::ProgramOutput installed = call(
            "InstallService", {"redis", QString("{'version': <'7.0'>, 'port': <'%1'>, 'name': <'Cache'>}").arg(port)}, 300);
        QVERIFY2(installed.exitCode == 0, qPrintable(installed.text + diagnostics()));
        QVERIFY2(installed.text.contains("'installation_status': <'installed'>"), installed.text.constData());
        QVERIFY(installed.text.contains("'port': <'" + port.toUtf8() + "'>"));

        const test::ProgramOutput started = call("StartExtraService", {"Cache (7.0)"});
        QVERIFY2(started.exitCode == 0, started.text.constData());
        QVERIFY2(test::waitFor([&] { return test::waitForPort(port.toUShort(), 500); }, 30000), qPrintable(diagnostics()));
        // Its own listener is no conflict.
        QVERIFY(test::waitFor([&] { return call("StartExtraService", {"Cache (7.0)"}).text.contains("'running'"); }, 15000));

        const test::ProgramOutput deleted = call("DeleteService", {"Cache (7.0)"});
        QVERIFY2(deleted.text.contains("'status': <'deleted'>"), deleted.text.constData());
        QVERIFY(!call("ListInstalledServices").text.contains("Cache (7.0)"));
        QVERIFY2(test::waitFor([&] { return !test::waitForPort(port.toUShort(), 200); }, 30000), qPrintable(diagnostics()));
    }

    void cleanupTestCase()
    {
        QSqlDatabase::removeDatabase(QStringLiteral("dump-records"));
        m_app.quit(30000);
        m_app.kill(5000);
        m_helper.stop();
        for (qint64 pid : test::processesOfBase(Paths::baseDir())) {
            const QStringList kill = test::rootCommand({"kill", "-9", QString::number(pid)});
            test::runProgram(kill.first(), kill.mid(1), {}, 10000);
        }
    }
};

QTEST_GUILESS_MAIN(E2eScriptingTest)
#include "tst_e2e_scripting.moc"
