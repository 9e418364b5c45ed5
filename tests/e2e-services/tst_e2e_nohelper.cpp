// The application without its privileged helper (none installed, none running): bin/Zenk
// offscreen as the test user on free ports. The PHP-FPM pool and its debug twin run as the
// user, and everything that ends or replaces them does so without the helper: a restart of
// the debug twin replaces its master, and quitting leaves no FPM master (pool or twin) or
// worker of the run behind.

#include "core/Paths.h"
#include "services/Fpm.h"
#include "tests/support/TestProcesses.h"
#include "tests/support/TestSupport.h"
#include "tests/support/e2e/AppProcess.h"
#include "tests/support/e2e/RunSetup.h"

#include <QTest>

#include <csignal>
#include <unistd.h>

using namespace zenk;

class E2eNoHelperTest : public QObject {
    Q_OBJECT

    test::AppProcess m_app;
    test::RunPorts m_ports;

    QString diagnostics() { return m_app.diagnostics(8000); }

    QString serviceStatus(const QString& name)
    {
        return test::serviceStatus(test::jsonBody(test::fetchCli(m_ports.api, "/cli/status").text), name);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(::geteuid() != 0, "run as an ordinary user: php-fpm refuses root");
        const QString missing = test::missingProgram({test::AppProcess::executable(), "php-fpm8.2", "php8.2", "curl"});
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        // This case runs without the helper.
        QVERIFY2(test::helperMayAnswer().isEmpty(), qPrintable(test::helperMayAnswer()));

        m_ports = test::useFreePorts();
        QVERIFY(!test::parkDemoSite("<?php echo 'Hello';").isEmpty());

        QVERIFY2(m_app.start(), qPrintable(m_app.errorString()));
        QVERIFY2(test::waitFor([&] { return serviceStatus("FPM-8.2") == "active"; }, 60000), qPrintable(diagnostics()));
    }

    // One master per pool, each of them the process recorded in its PID file.
    void eachPoolRunsOneMaster()
    {
        const QString pool = Fpm::configPath("8.2");
        const QString twin = Fpm::debugConfigPath("8.2");
        QList<qint64> masters, twins;
        const bool running = test::waitFor([&] {
            masters = test::fpmMasters(pool);
            twins = test::fpmMasters(twin);
            return masters.size() == 1 && twins.size() == 1 && masters.first() == test::recordedPid("fpm-8_2.pid")
                   && twins.first() == test::recordedPid("fpm-8_2 (debug).pid");
        }, 20000);
        QVERIFY2(running, qPrintable(QString("pool masters %1, twin masters %2").arg(masters.size()).arg(twins.size())
                                     + diagnostics()));
    }

    // The pool's master dies: its restart starts the debug twin again, whose earlier
    // master (the user's own process) is ended without the helper, and the new one
    // starts on its socket.
    void theDebugTwinIsReplacedWithoutTheHelper()
    {
        const QString twin = Fpm::debugConfigPath("8.2");
        const qint64 before = test::recordedPid("fpm-8_2 (debug).pid");
        QVERIFY2(test::isAlive(before), qPrintable(diagnostics()));
        const qint64 master = test::recordedPid("fpm-8_2.pid");
        QVERIFY2(test::isAlive(master), qPrintable(diagnostics()));
        QCOMPARE(::kill(pid_t(master), SIGKILL), 0);
        QList<qint64> twins;
        const bool replaced = test::waitFor([&] {
            twins = test::fpmMasters(twin);
            return twins.size() == 1 && twins.first() != before && twins.first() == test::recordedPid("fpm-8_2 (debug).pid");
        }, 20000);
        QVERIFY2(replaced, qPrintable(QString("twin masters %1").arg(twins.size()) + diagnostics()));
        QVERIFY2(!test::isAlive(before), qPrintable(diagnostics()));
        QVERIFY2(!m_app.output().contains("Another FPM instance seems to already listen"), qPrintable(diagnostics()));
    }

    void quittingLeavesNoFpmMaster()
    {
        const QString base = Paths::baseDir();
        QVERIFY2(!test::fpmMasters(Fpm::debugConfigPath("8.2")).isEmpty(), qPrintable(diagnostics()));
        QVERIFY2(m_app.quit(30000), qPrintable(diagnostics()));
        QCOMPARE(m_app.process().exitStatus(), QProcess::NormalExit);
        QSet<qint64> left;
        test::waitFor([&] {
            left = test::processesOfBase(base);
            return left.isEmpty();
        }, 10000);
        QVERIFY2(left.isEmpty(), qPrintable("left behind:\n" + test::describeProcesses(left) + diagnostics()));
    }

    void cleanupTestCase()
    {
        m_app.kill(5000);
        test::killProcessesOfBase();
    }
};

QTEST_GUILESS_MAIN(E2eNoHelperTest)
#include "tst_e2e_nohelper.moc"
