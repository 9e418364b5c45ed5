// The application itself, as a user runs it: bin/Zenk started offscreen as the test user
// with the real helper as root, on test ports. A parked site answers through nginx and
// the system's PHP-FPM, the internal API answers on its port, a second launch hands its
// URL to the first and ends, and quitting leaves no server process behind.

#include "core/Paths.h"
#include "core/UserDefaults.h"
#include "platform/helperproto/Routes.h"
#include "platform/helperproto/XPCClient.h"
#include "services/Fpm.h"
#include "tests/support/HelperProcess.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestProcesses.h"
#include "tests/support/TestSupport.h"
#include "tests/support/e2e/AppProcess.h"
#include "tests/support/e2e/RunSetup.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

using namespace zenk;

class ShellE2eTest : public QObject {
    Q_OBJECT

private:
    test::HelperProcess m_helper;
    test::AppProcess m_app;
    test::RunPorts m_ports;

    QByteArray appOutput() { return m_app.output(); }

    QByteArray get(const QString& url, const QStringList& options = {}, int* exitCode = nullptr)
    {
        const test::ProgramOutput out = test::fetch(url, options);
        if (exitCode)
            *exitCode = out.exitCode;
        return out.text;
    }

    // A route of the internal API, with the user's secret as the command-line tool sends it.
    QByteArray api(const QString& path, int* exitCode = nullptr)
    {
        const test::ProgramOutput out = test::fetchCli(m_ports.api, path);
        if (exitCode)
            *exitCode = out.exitCode;
        return out.text;
    }

    QString diagnostics() { return m_app.diagnostics() + "\nhelper:\n" + m_helper.output(); }

private slots:
    void initTestCase()
    {
        const auto helper = test::startHelperAsRoot(
            m_helper, {test::AppProcess::executable(), "nginx", "dnsmasq", "php-fpm8.2", "php8.2", "curl"});
        QVERIFY2(helper, helper ? "" : qPrintable(helper.error()));

        m_ports = test::useFreePorts();
        const QString sites = test::parkDemoSite("<?php echo 'Hello from demo on PHP ', PHP_VERSION, ' with ', "
                                                 "extension_loaded('pdo') ? 'pdo' : 'no pdo';");
        QVERIFY(!sites.isEmpty());
        QVERIFY(test::writeFile(sites + "/demo/ini.php", "<?php echo 'prepend: ', ini_get('auto_prepend_file');"));
    }

    void theApplicationServesAParkedSiteWithTheSystemsPhp()
    {
        QVERIFY2(m_app.start(), qPrintable(m_app.errorString()));

        QByteArray status;
        const bool answered = test::waitFor([&] {
            int code = -1;
            status = api("/cli/status", &code);
            return code == 0 && status.startsWith("HTTP/1.1 200");
        }, 60000);
        QVERIFY2(answered, qPrintable(QString::fromUtf8(status) + diagnostics()));
        const QJsonObject report = test::jsonBody(status);
        QCOMPARE(report.value("php").toObject().value("default").toString(), QString("8.2"));
        QVERIFY2(report.value("php").toObject().value("installed").toArray().contains("8.2"), status.constData());
        QCOMPARE(report.value("dumps").toObject().value("apiPort").toInt(), int(m_ports.api));

        QByteArray page;
        const bool served = test::waitFor([&] {
            page = get(QString("http://demo.test:%1/").arg(m_ports.http));
            return page.startsWith("HTTP/1.1 200");
        }, 60000);
        QVERIFY2(served, qPrintable(QString::fromUtf8(page) + diagnostics()));
        QVERIFY2(page.contains("Hello from demo on PHP 8.2."), page.constData());
        // The distribution's extensions load in the pools.
        QVERIFY2(page.contains("with pdo"), page.constData());

        QVERIFY(QFileInfo(Paths::binPath() + "php82").isSymLink());
        QCOMPARE(UserDefaults::stringValue("activeVersion"), std::optional<QString>("8.2"));
    }

    // The first start writes the dump loader into a php.ini that lacked it while the
    // pools are starting: each pool is started once and runs one master, which has read
    // the loader and keeps its id afterwards (a running pool reloads, one not started yet
    // reads the file at its start).
    void theFirstStartWiresPhpIniIntoOnePoolThatLasts()
    {
        const QString pool = Fpm::configPath("8.2");
        QList<qint64> masters;
        const bool one = test::waitFor([&] {
            masters = test::fpmMasters(pool);
            return masters.size() == 1 && masters.first() == test::recordedPid("fpm-8_2.pid");
        }, 20000);
        QVERIFY2(one, qPrintable(QString("%1 masters").arg(masters.size()) + diagnostics()));
        QByteArray page;
        QVERIFY2(test::waitFor([&] {
            page = get(QString("http://demo.test:%1/ini.php").arg(m_ports.http));
            return page.contains("dump-loader.php");
        }, 20000), page.constData());
        QTest::qWait(2000);
        QCOMPARE(test::fpmMasters(pool), masters);
        QCOMPARE(test::recordedPid("fpm-8_2.pid"), masters.first());
        QCOMPARE(appOutput().count("Process FPM-8.2 started\n"), 1);
        QVERIFY2(!appOutput().contains("Another FPM instance seems to already listen"), qPrintable(diagnostics()));
    }

    void theHelpersNoticesReachTheApplication()
    {
        // dnsmasq ends behind the application's back: the helper tells the application
        // (its watch connection, or its D-Bus notice), which shows it stopped and then
        // starts it again.
        const auto statusOf = [this](const QString& name) { return test::serviceStatus(test::jsonBody(api("/cli/status")), name); };
        QVERIFY2(test::waitFor([&] { return statusOf("DNSMasq") == "active"; }, 20000), qPrintable(diagnostics()));
        QFile pidFile(Paths::pidPath() + "dnsmasq.pid");
        QVERIFY(pidFile.open(QIODevice::ReadOnly));
        const qint64 dnsmasq = pidFile.readAll().trimmed().toLongLong();
        QVERIFY2(test::isAlive(dnsmasq), "no dnsmasq process recorded");
        const QStringList kill = test::rootCommand({"kill", QString::number(dnsmasq)});
        QCOMPARE(test::runProgram(kill.first(), kill.mid(1), {}, 30000).exitCode, 0);
        QVERIFY2(test::waitFor([&] { return statusOf("DNSMasq") == "inactive"; }, 20000), qPrintable(diagnostics()));
        QVERIFY2(test::waitFor([&] { return statusOf("DNSMasq") == "active"; }, 20000), qPrintable(diagnostics()));
    }

    void aSecondLaunchHandsItsUrlToTheFirstAndEnds()
    {
        test::AppProcess second;
        QVERIFY2(second.start({"zenk://settings?pane=ai"}), qPrintable(second.errorString()));
        QVERIFY(second.process().waitForFinished(30000));
        const QByteArray said = second.output();
        QCOMPARE(second.process().exitStatus(), QProcess::NormalExit);
        QVERIFY2(second.process().exitCode() == 0, said.constData());
        QVERIFY2(said.contains("Zenk is already running"), said.constData());
        QVERIFY2(test::waitFor([&] { return appOutput().contains("another launch handed over: zenk://settings?pane=ai"); },
                               10000),
                 qPrintable(diagnostics()));
        QVERIFY(m_app.process().state() == QProcess::Running);
        // The first one still serves.
        QVERIFY(api("/cli/status").startsWith("HTTP/1.1 200"));
    }

    // A second Zenk of the same user with another home and no runtime folder (started
    // from a script) talks to the same helper: it says the first runs and ends, and the
    // first keeps its services.
    void aSecondLaunchFromAnotherHomeEnds()
    {
        const qint64 nginx = test::recordedPid("nginx.pid");
        QVERIFY2(test::isAlive(nginx), qPrintable(diagnostics()));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QString other = test::testRoot() + "/another-home";
        environment.insert("HOME", other);
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            environment.insert(name, other + "/" + name);
        environment.remove("XDG_RUNTIME_DIR");
        test::AppProcess second;
        QVERIFY2(second.start({}, environment), qPrintable(second.errorString()));
        const bool ended = second.process().waitForFinished(30000);
        const QByteArray said = second.output();
        QVERIFY2(ended, said.constData());
        QVERIFY2(second.process().exitCode() == 0, said.constData());
        QVERIFY2(said.contains("Zenk is already running for this user with the helper at " + m_helper.socketPath().toUtf8()),
                 said.constData());
        QCOMPARE(test::recordedPid("nginx.pid"), nginx);
        QVERIFY(test::isAlive(nginx));
        QVERIFY(api("/cli/status").startsWith("HTTP/1.1 200"));
    }

    // Another program of the user stops the application's dnsmasq through the helper:
    // the application says which program took it and does not take it back.
    void theApplicationSaysWhenAnotherProgramTakesAService()
    {
        const auto statusOf = [this](const QString& name) { return test::serviceStatus(test::jsonBody(api("/cli/status")), name); };
        QVERIFY2(test::waitFor([&] { return statusOf("DNSMasq") == "active"; }, 20000), qPrintable(diagnostics()));
        XPCClient other(m_helper.socketPath());
        const auto stopped = other.sendSync(stopMonitoredProcessRoute,
                                            MonitorProcessCommandMessage::standardCommand({"DNSMasq", QString(), "/", {}}), 10000);
        QVERIFY2(stopped && stopped->isSuccessful, stopped ? "not stopped" : qPrintable(stopped.error().toString()));
        const QByteArray taker = QByteArray("pid ") + QByteArray::number(QCoreApplication::applicationPid());
        QVERIFY2(test::waitFor([&] {
            const QByteArray out = appOutput();
            return out.contains("was taken by another program of this user") && out.contains(taker);
        }, 20000), qPrintable(diagnostics()));
        QVERIFY2(test::waitFor([&] { return statusOf("DNSMasq") == "error"; }, 10000), qPrintable(diagnostics()));
        QTest::qWait(3000);
        QCOMPARE(statusOf("DNSMasq"), QString("error"));
    }

    void studioWorkspaceAndInsightsRoutesAnswer()
    {
        // The orchestrator runs in the application: a site with no error yet has none.
        const QByteArray siteError = api("/cli/site/error?site=shop");
        QVERIFY2(siteError.startsWith("HTTP/1.1 200"), siteError.constData());
        QVERIFY2(siteError.contains("\"site\":\"shop\"") && siteError.contains("\"exception\":null"),
                 siteError.constData());
        // Request insights are part of the application: their route reports.
        const QByteArray insights = api("/cli/insights");
        QVERIFY2(insights.startsWith("HTTP/1.1 200"), insights.constData());
        QVERIFY(insights.contains("\"analyzed\":0"));
    }

    void quittingLeavesNoServerProcessBehind()
    {
        const QString base = Paths::baseDir();
        QVERIFY2(!test::processesOfBase(base).isEmpty(), "no service process was running");
        QVERIFY2(m_app.quit(30000), qPrintable(diagnostics()));
        QCOMPARE(m_app.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_app.process().exitCode(), 0);
        QVERIFY2(appOutput().contains("Shutting down"), qPrintable(diagnostics()));
        QSet<qint64> left;
        test::waitFor([&] {
            left = test::processesOfBase(base);
            return left.isEmpty();
        }, 15000);
        QVERIFY2(left.isEmpty(), qPrintable(test::describeProcesses(left) + diagnostics()));
    }

    void cleanupTestCase()
    {
        m_app.kill(5000);
        m_helper.stop();
    }
};

QTEST_GUILESS_MAIN(ShellE2eTest)
#include "tst_shell_e2e.moc"
