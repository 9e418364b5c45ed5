// Faults injected into a running application: bin/Zenk as the test user with the real
// helper as root, nginx, dnsmasq, PHP-FPM and the mail catcher on test ports. Each of
// its processes is killed with SIGKILL while it runs; the test runs once with a session
// bus and once without one. The service shows as stopped within 2 s and runs (and
// serves) again within 10 s, nothing the killed process led stays behind, a service that
// ends at once every time is given up after a bounded number of starts, and after
// quitting no process the application started is left.

#include "core/Paths.h"
#include "tests/support/HelperProcess.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestProcesses.h"
#include "tests/support/TestSupport.h"
#include "tests/support/e2e/AppProcess.h"
#include "tests/support/e2e/RunSetup.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QSet>
#include <QTcpSocket>
#include <QTest>

#include <csignal>

using namespace zenk;

namespace {

const QStringList kServices{"Nginx", "DNSMasq", "Mails", "FPM-8.2"};

// The PID files of the services this test kills, and of the debug twin.
const QStringList kPidFiles{"nginx.pid", "dnsmasq.pid", "mails.pid", "fpm-8_2.pid", "fpm-8_2 (debug).pid"};

} // namespace

class E2eFaultsTest : public QObject {
    Q_OBJECT

private:
    test::HelperProcess m_helper;
    test::AppProcess m_app;
    test::RunPorts m_ports;
    bool m_sessionBus = false;
    // Every process group a service led during the test: none may outlive the quit.
    QSet<qint64> m_groups;

    QString diagnostics() { return m_app.diagnostics() + "\nhelper:\n" + m_helper.output(); }

    // The body of /cli/status; empty when the API does not answer.
    QJsonObject status() { return test::jsonBody(test::fetchCli(m_ports.api, "/cli/status").text); }
    QString serviceStatus(const QString& name) { return test::serviceStatus(status(), name); }

    void rememberGroups()
    {
        for (const QString& file : kPidFiles) {
            if (const qint64 pid = test::recordedPid(file); pid > 1)
                m_groups.insert(pid);
        }
    }

    bool allActive(const QStringList& names)
    {
        const QJsonObject report = status();
        for (const QString& name : names) {
            if (test::serviceStatus(report, name) != "active")
                return false;
        }
        return true;
    }

    bool noneActive(const QStringList& names)
    {
        const QJsonObject report = status();
        for (const QString& name : names) {
            if (test::serviceStatus(report, name) == "active")
                return false;
        }
        return true;
    }

    // Everything the services do for a site: a PHP page through nginx, the local domain
    // through dnsmasq, the mail catcher's SMTP greeting.
    bool serves()
    {
        if (!test::fetch(QString("http://demo.test:%1/").arg(m_ports.http)).text.contains("Hello from demo on PHP 8.2."))
            return false;
        const test::ProgramOutput dig = test::runProgram(
            "dig", {"@127.0.0.1", "-p", QString::number(m_ports.dns), "+short", "+time=1", "+tries=1", "demo.test"},
            {}, 10000);
        if (dig.text.trimmed() != "127.0.0.1")
            return false;
        QTcpSocket smtp;
        smtp.connectToHost(QHostAddress::LocalHost, m_ports.smtp);
        return smtp.waitForConnected(1000) && smtp.waitForReadyRead(2000) && smtp.readAll().startsWith("220");
    }

private slots:
    void initTestCase()
    {
        const auto helper = test::startHelperAsRoot(
            m_helper, {test::AppProcess::executable(), "nginx", "dnsmasq", "php-fpm8.2", "php8.2", "curl", "dig"});
        QVERIFY2(helper, helper ? "" : qPrintable(helper.error()));
        m_sessionBus = !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");

        m_ports = test::useFreePorts();
        QVERIFY(!test::parkDemoSite("<?php echo 'Hello from demo on PHP ', PHP_VERSION;").isEmpty());

        QVERIFY2(m_app.start(), qPrintable(m_app.errorString()));
        QVERIFY2(test::waitFor([&] { return allActive(kServices) && serves(); }, 60000), qPrintable(diagnostics()));
        // The run is the one it says it is: without a bus the helper's notices cannot
        // reach the application.
        QCOMPARE(m_app.output().contains("[Shell] the helper's notices will not arrive"), !m_sessionBus);
        rememberGroups();
    }

    void aKilledProcessIsReplaced_data()
    {
        QTest::addColumn<QString>("pidFile");   // empty: the helper
        QTest::addColumn<QStringList>("stopped");
        QTest::newRow("nginx") << "nginx.pid" << QStringList{"Nginx"};
        QTest::newRow("dnsmasq") << "dnsmasq.pid" << QStringList{"DNSMasq"};
        QTest::newRow("FPM master") << "fpm-8_2.pid" << QStringList{"FPM-8.2"};
        QTest::newRow("mail catcher") << "mails.pid" << QStringList{"Mails"};
        QTest::newRow("helper") << "" << QStringList{"Nginx", "DNSMasq"};
    }

    void aKilledProcessIsReplaced()
    {
        QFETCH(QString, pidFile);
        QFETCH(QStringList, stopped);
        QVERIFY2(allActive(kServices), qPrintable(diagnostics()));
        // The processes that stop: their ids lead the groups that must end with them.
        QSet<qint64> before;
        for (const QString& file : pidFile.isEmpty() ? QStringList{"nginx.pid", "dnsmasq.pid"} : QStringList{pidFile}) {
            const qint64 pid = test::recordedPid(file);
            QVERIFY2(test::isAlive(pid), qPrintable(file + " names no running process"));
            before.insert(pid);
        }
        rememberGroups();

        QElapsedTimer clock;
        clock.start();
        if (pidFile.isEmpty()) {
            const QStringList kill = test::rootCommand({"kill", "-KILL", QString::number(m_helper.pid())});
            QCOMPARE(test::runProgram(kill.first(), kill.mid(1), {}, 10000).exitCode, 0);
        } else {
            QCOMPARE(::kill(pid_t(*before.cbegin()), SIGKILL), 0);
        }
        QVERIFY2(test::waitFor([&] { return noneActive(stopped); }, 2000),
                 qPrintable(QString("still active %1 ms after the kill").arg(clock.elapsed()) + diagnostics()));

        // Nothing brings a killed helper back here (no socket activation): the test starts
        // a new one on the same socket, as systemd would on the next connection.
        if (pidFile.isEmpty()) {
            QVERIFY(m_helper.waitForExit(5000));
            QString error;
            QVERIFY2(m_helper.start(&error), qPrintable(error));
        }

        const bool back = test::waitFor([&] {
            if (!allActive(kServices))
                return false;
            for (const QString& file : kPidFiles.mid(0, 4)) {
                const qint64 pid = test::recordedPid(file);
                if (before.contains(pid) || !test::isAlive(pid))
                    return false;
            }
            return serves();
        }, int(qMax<qint64>(0, 10000 - clock.elapsed())));
        QVERIFY2(back, qPrintable(QString("not running again %1 ms after the kill").arg(clock.elapsed()) + diagnostics()));

        // What the killed process led (nginx's workers, FPM's pool) went with it.
        QSet<qint64> left;
        test::waitFor([&] {
            left = test::processesInGroups(before);
            return left.isEmpty();
        }, 2000);
        QVERIFY2(left.isEmpty(), qPrintable("left behind:\n" + test::describeProcesses(left)));
        rememberGroups();
    }

    // A service whose program ends at once every time: started a bounded number of times
    // (the start that failed and four restarts), then left in error, which /cli/status
    // shows, FPM's health included.
    void aServiceEndingAtOnceIsGivenUp()
    {
        const QString fpm = Paths::binPath() + "php82-fpm";
        const QString target = QFile::symLinkTarget(fpm);
        QVERIFY2(!target.isEmpty(), qPrintable(fpm + " is not the link to the system's FPM"));
        QVERIFY(QFile::remove(fpm));
        QVERIFY(test::writeFile(fpm, "#!/bin/sh\necho 'stand-in for FPM: cannot start' >&2\nexit 78\n",
                                QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        const qint64 master = test::recordedPid("fpm-8_2.pid");
        QVERIFY(test::isAlive(master));
        rememberGroups();
        QCOMPARE(::kill(pid_t(master), SIGKILL), 0);

        // Waits of 1, 2, 4 and 8 s, then no more.
        const auto restarts = [&] {
            int count = 0;
            for (const QByteArray& line : m_app.output().split('\n')) {
                if (line.trimmed() == "Restarting FPM-8.2")
                    ++count;
            }
            return count;
        };
        const bool givenUp = test::waitFor([&] {
            return m_app.output().contains("[Services] FPM-8.2 stopped 5 times within 60 s")
                && serviceStatus("FPM-8.2") == "error";
        }, 40000);
        QVERIFY2(givenUp, qPrintable(diagnostics()));
        QCOMPARE(restarts(), 4);
        QTest::qWait(2000);
        QCOMPARE(restarts(), 4);
        const QJsonObject report = status();
        QCOMPARE(test::serviceStatus(report, "FPM-8.2"), QString("error"));
        QCOMPARE(report.value("fpm").toObject().value("healthy").toBool(), false);

        QVERIFY(QFile::remove(fpm));
        QVERIFY(QFile::link(target, fpm));
    }

    void quittingLeavesNoProcessBehind()
    {
        rememberGroups();
        QVERIFY2(!test::processesOfBase(Paths::baseDir()).isEmpty(), "no service process was running");
        QVERIFY2(m_app.quit(30000), qPrintable(diagnostics()));
        QCOMPARE(m_app.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_app.process().exitCode(), 0);
        QSet<qint64> left;
        test::waitFor([&] {
            left = test::processesOfBase(Paths::baseDir()) + test::processesInGroups(m_groups);
            return left.isEmpty();
        }, 15000);
        QVERIFY2(left.isEmpty(), qPrintable("left behind:\n" + test::describeProcesses(left) + diagnostics()));
    }

    void cleanupTestCase()
    {
        m_app.kill(5000);
        m_helper.stop();
        // Whatever a failed step left running goes as well (only this test's processes).
        for (qint64 pid : test::processesOfBase(Paths::baseDir()) + test::processesInGroups(m_groups)) {
            const QStringList kill = test::rootCommand({"kill", "-9", QString::number(pid)});
            test::runProgram(kill.first(), kill.mid(1), {}, 10000);
        }
    }
};

QTEST_GUILESS_MAIN(E2eFaultsTest)
#include "tst_e2e_faults.moc"
