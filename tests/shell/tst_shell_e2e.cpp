// The application itself, as a user runs it: bin/Zenk started offscreen as the test user
// with the real helper as root, on test ports. A parked site answers through nginx and
// the system's PHP-FPM, the internal API answers on its port, a second launch hands its
// URL to the first and ends, and quitting leaves no server process behind.

#include "core/Paths.h"
#include "core/UserDefaults.h"
#include "tests/support/HelperProcess.h"
#include "tests/support/TestProcesses.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ZenkApplication.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <csignal>

using namespace zenk;

class ShellE2eTest : public QObject {
    Q_OBJECT

private:
    test::HelperProcess m_helper;
    test::ZenkApplication m_app;

    QString diagnostics() { return m_app.diagnostics() + "\nhelper:\n" + m_helper.output(); }

private slots:
    void initTestCase()
    {
        for (const char* program : {"nginx", "dnsmasq", "php-fpm8.2", "php8.2", "curl"}) {
            const QString path = QStandardPaths::findExecutable(program, {"/usr/sbin", "/usr/bin", "/sbin", "/bin"});
            QVERIFY2(!path.isEmpty(), qPrintable(QString("%1 is not installed (scripts/setup)").arg(program)));
        }
        QVERIFY2(test::canRunAsRoot(), "the helper must run as root: run as root or with password-less sudo");
        QVERIFY2(QFile::exists(test::ZenkApplication::executable()), qPrintable(test::ZenkApplication::executable()));

        QString error;
        QVERIFY2(m_helper.start(&error), qPrintable(error));
        m_helper.exportSocketPath();
        m_app.prepare("<?php echo 'Hello from demo on PHP ', PHP_VERSION, ' with ', "
                      "extension_loaded('pdo') ? 'pdo' : 'no pdo';");
    }

    void theApplicationServesAParkedSiteWithTheSystemsPhp()
    {
        QString error;
        QVERIFY2(m_app.start(&error), qPrintable(error + diagnostics()));
        const QJsonObject report = m_app.status();
        QCOMPARE(report.value("php").toObject().value("default").toString(), QString("8.2"));
        QVERIFY(report.value("php").toObject().value("installed").toArray().contains("8.2"));
        QCOMPARE(report.value("dumps").toObject().value("apiPort").toInt(), int(m_app.ports().api));

        QByteArray page;
        const bool served = test::waitFor([&] {
            page = m_app.site();
            return page.startsWith("HTTP/1.1 200");
        }, 60000);
        QVERIFY2(served, qPrintable(QString::fromUtf8(page) + diagnostics()));
        QVERIFY2(page.contains("Hello from demo on PHP 8.2."), page.constData());
        // The distribution's extensions load in the pools.
        QVERIFY2(page.contains("with pdo"), page.constData());

        QVERIFY(QFileInfo(Paths::binPath() + "php82").isSymLink());
        QCOMPARE(UserDefaults::stringValue("activeVersion"), std::optional<QString>("8.2"));
    }

    void theHelpersNoticesReachTheApplication()
    {
        // dnsmasq ends behind the application's back: the helper tells the application
        // (its watch connection, or its D-Bus notice), which shows it stopped and then
        // starts it again.
        QVERIFY2(test::waitFor([&] { return m_app.serviceStatus("DNSMasq") == "active"; }, 20000), qPrintable(diagnostics()));
        QFile pidFile(Paths::pidPath() + "dnsmasq.pid");
        QVERIFY(pidFile.open(QIODevice::ReadOnly));
        const qint64 dnsmasq = pidFile.readAll().trimmed().toLongLong();
        QVERIFY2(test::isAlive(dnsmasq), "no dnsmasq process recorded");
        const QStringList kill = test::rootCommand({"kill", QString::number(dnsmasq)});
        QCOMPARE(test::runProgram(kill.first(), kill.mid(1), {}, 30000).exitCode, 0);
        QVERIFY2(test::waitFor([&] { return m_app.serviceStatus("DNSMasq") == "inactive"; }, 20000), qPrintable(diagnostics()));
        QVERIFY2(test::waitFor([&] { return m_app.serviceStatus("DNSMasq") == "active"; }, 20000), qPrintable(diagnostics()));
    }

    void aSecondLaunchHandsItsUrlToTheFirstAndEnds()
    {
        QProcess second;
        second.setProcessChannelMode(QProcess::MergedChannels);
        second.start(test::ZenkApplication::executable(), {"zenk://settings?pane=ai"});
        QVERIFY(second.waitForFinished(30000));
        const QByteArray said = second.readAll();
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QVERIFY2(second.exitCode() == 0, said.constData());
        QVERIFY2(said.contains("Zenk is already running"), said.constData());
        QVERIFY2(test::waitFor([&] { return m_app.output().contains("another launch handed over: zenk://settings?pane=ai"); },
                               10000),
                 qPrintable(diagnostics()));
        QVERIFY(m_app.process().state() == QProcess::Running);
        // The first one still serves.
        QVERIFY(m_app.api("/cli/status").startsWith("HTTP/1.1 200"));
    }

    void routesOfMissingSubsystemsSaySo()
    {
        const QByteArray siteError = m_app.api("/cli/site/error?site=shop");
        QVERIFY2(siteError.startsWith("HTTP/1.1 503"), siteError.constData());
        QVERIFY(siteError.contains("\"error\":\"The Studio orchestrator is not built yet"));
        // Request insights are part of the application: their route reports.
        const QByteArray insights = m_app.api("/cli/insights");
        QVERIFY2(insights.startsWith("HTTP/1.1 200"), insights.constData());
        QVERIFY(insights.contains("\"analyzed\":0"));
    }

    void quittingLeavesNoServerProcessBehind()
    {
        const QString base = Paths::baseDir();
        QVERIFY2(!test::processesOfBase(base).isEmpty(), "no service process was running");
        QVERIFY2(m_app.terminate(), qPrintable(diagnostics()));
        QCOMPARE(m_app.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_app.process().exitCode(), 0);
        QVERIFY2(m_app.output().contains("Shutting down"), qPrintable(diagnostics()));
        QSet<qint64> left;
        test::waitFor([&] {
            left = test::processesOfBase(base);
            return left.isEmpty();
        }, 15000);
        QVERIFY2(left.isEmpty(), qPrintable(test::describeProcesses(left) + diagnostics()));
    }

    void cleanupTestCase() { m_helper.stop(); }
};

QTEST_GUILESS_MAIN(ShellE2eTest)
#include "tst_shell_e2e.moc"
