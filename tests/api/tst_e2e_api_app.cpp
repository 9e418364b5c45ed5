// The application itself as a user starts it: bin/Zenk offscreen, as the test user, on
// free ports and without the privileged helper (so nginx and dnsmasq stay down; PHP-FPM,
// the mail catcher and the internal API come up). Quitting after a caught mail ends the
// application cleanly, and after a kill -9 no PHP-FPM process holds the API's port and
// the next launch serves the API again.

#include "ApiTestClient.h"
#include "core/Paths.h"
#include "core/UserDefaults.h"
#include "tests/support/TestDescriptors.h"
#include "tests/support/TestProcesses.h"
#include "tests/support/TestSupport.h"
#include "tests/support/e2e/AppProcess.h"
#include "tests/support/e2e/RunSetup.h"

#include <QFile>
#include <QTest>

#include <csignal>
#include <unistd.h>

using namespace zenk;

class AppLifetimeTest : public QObject {
    Q_OBJECT

private:
    test::AppProcess m_app;
    quint16 m_apiPort = 0;
    quint16 m_smtpPort = 0;

    QByteArray appOutput() { return m_app.output(); }

    // A /cli route with the user's secret, as the command-line tool calls it.
    test::HttpResult cli(const QByteArray& target)
    {
        return test::httpRequest(m_apiPort, "GET", target, {}, {test::cliSecretHeader()});
    }

    bool apiAnswers(int timeoutMs) { return test::waitFor([&] { return cli("/cli/status").status == 200; }, timeoutMs); }

    void launch() { QVERIFY2(m_app.start(), qPrintable(m_app.errorString())); }

    // The PHP-FPM processes of this test's base folder, workers included.
    QList<qint64> fpmProcesses()
    {
        const QSet<qint64> ours = test::processesOfBase(Paths::baseDir());
        QList<qint64> fpm;
        for (const test::ProcessInfo& process : test::processTable()) {
            if (ours.contains(process.pid) && process.commandLine.startsWith("php-fpm"))
                fpm.append(process.pid);
        }
        return fpm;
    }

    // "<pid> <command line>" of each process of the base folder that holds a listening
    // socket on the API's port.
    QStringList holdersOfTheApiPort()
    {
        QStringList holders;
        for (const qint64 pid : test::processesOfBase(Paths::baseDir())) {
            if (pid != m_app.pid() && !test::tcpPortDescriptors(m_apiPort, pid, true).isEmpty())
                holders.append(test::describeProcesses({pid}).trimmed());
        }
        return holders;
    }

    QString diagnostics() { return m_app.diagnostics(6000); }

private slots:
    void initTestCase()
    {
        QVERIFY2(::geteuid() != 0, "run as an ordinary user: php-fpm refuses root, and as root the start-up would "
                                   "install the helper system-wide");
        const QString missing = test::missingProgram({test::AppProcess::executable(), "php-fpm8.2", "php8.2", "curl"});
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        // These cases run without the helper.
        QVERIFY2(test::helperMayAnswer().isEmpty(), qPrintable(test::helperMayAnswer()));

        const test::RunPorts ports = test::useFreePorts();
        m_apiPort = ports.api;
        m_smtpPort = ports.smtp;
        UserDefaults::setValue("onboarding_completed", true);
        UserDefaults::setValue("zenk_sites_path", test::testRoot() + "/sites");
        UserDefaults::settings()->sync();
    }

    // A pool started after the API listens (here the restart of a pool that died, as
    // any restart of the pools: a PHP version switch, a repair) holds no API socket.
    void aKilledApplicationLeavesTheApiPortFree()
    {
        launch();
        QVERIFY2(apiAnswers(60000), qPrintable(diagnostics()));
        QVERIFY2(test::waitFor([&] { return test::isAlive(test::recordedPid("fpm-8_2.pid")); }, 30000),
                 qPrintable(QString("PHP-FPM did not start") + diagnostics()));
        QCOMPARE(::kill(pid_t(test::recordedPid("fpm-8_2.pid")), SIGKILL), 0);
        const auto fpmStartedAfterTheApi = [&] {
            const QByteArray out = appOutput();
            const qsizetype listening = out.indexOf("Server is successfully running");
            return listening >= 0 && out.indexOf("Process FPM-8.2 started", listening) > listening;
        };
        QVERIFY2(test::waitFor(fpmStartedAfterTheApi, 30000),
                 qPrintable(QString("PHP-FPM was not started after the API listened: this case would prove nothing")
                            + diagnostics()));
        QVERIFY2(test::waitFor([&] { return !fpmProcesses().isEmpty(); }, 30000),
                 qPrintable(QString("PHP-FPM did not start") + diagnostics()));
        QVERIFY2(holdersOfTheApiPort().isEmpty(), qPrintable(holdersOfTheApiPort().join('\n')));

        QVERIFY(m_app.kill());
        // The services it started live on; none of them may hold the port.
        QVERIFY(!fpmProcesses().isEmpty());
        QVERIFY2(holdersOfTheApiPort().isEmpty(), qPrintable("left holding the API's port:\n" + holdersOfTheApiPort().join('\n')));

        launch();
        QVERIFY2(apiAnswers(30000), qPrintable(diagnostics()));
        QVERIFY2(!appOutput().contains("Server start error"), qPrintable(diagnostics()));

        QVERIFY2(m_app.quit(), qPrintable(diagnostics()));
        QCOMPARE(m_app.process().exitStatus(), QProcess::NormalExit);
    }

    void quittingAfterACaughtMailEndsCleanly()
    {
        launch();
        QVERIFY2(apiAnswers(60000), qPrintable(diagnostics()));

        // A mail through the catcher, which hands it to the API's store.
        const QString mail = test::testRoot() + "/mail.eml";
        QFile file(mail);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("From: app@example.test\r\nTo: dev@example.test\r\nSubject: Caught before quitting\r\n\r\nHello\r\n");
        file.close();
        test::ProgramOutput sent;
        const bool delivered = test::waitFor([&] {
            sent = test::runProgram("curl", {"-s", "-S", "--max-time", "10", QString("smtp://127.0.0.1:%1").arg(m_smtpPort),
                                             "--mail-from", "app@example.test", "--mail-rcpt", "dev@example.test", "-T", mail});
            return sent.exitCode == 0;
        }, 30000);
        QVERIFY2(delivered, qPrintable(QString::fromUtf8(sent.text) + diagnostics()));
        QVERIFY2(test::waitFor([&] { return cli("/cli/mail").body.contains("Caught before quitting"); }, 20000),
                 qPrintable(diagnostics()));

        QVERIFY2(m_app.quit(), qPrintable(diagnostics()));
        QVERIFY2(m_app.process().exitStatus() == QProcess::NormalExit,
                 qPrintable(QString("the application crashed on quit") + diagnostics()));
        QCOMPARE(m_app.process().exitCode(), 0);
    }

    // Also after a failed case, so that the next one starts with the ports free; what a
    // killed application left running has no one to stop it without the helper.
    void cleanup()
    {
        m_app.kill(5000);
        test::killProcessesOfBase();
    }
};

QTEST_GUILESS_MAIN(AppLifetimeTest)
#include "tst_e2e_api_app.moc"
