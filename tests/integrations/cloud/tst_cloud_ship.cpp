// The cloud tool's ship command (run under PHP from its sources) against the stand-in
// cloud service: following a deployment ends at the deadline when the build stays in one
// state or when a poll is never answered, and the reason it gives is what the deploy
// popover reads from the output.
#include "integrations/cloud/CloudCli.h"
#include "integrations/cloud/CloudDeployText.h"

#include "tests/runtimes/StandinServer.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace zenk;
using namespace zenk::cloud;

namespace {

// The exact binary is named so that the tool runs under this PHP and not whichever one is first on
// the PATH; initTestCase checks that it exists before anything else.
const QString php = QStringLiteral("/usr/bin/php8.2");

// Runs a program to its end in the given folder. It is true only if the program started, ended by
// itself within 30 seconds and returned 0, so a missing program, a crash and a nonzero exit all
// look the same to the caller.
bool run(const QString &program, const QStringList &arguments, const QString &folder)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(program, arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

class CloudShipTest : public QObject
{
    Q_OBJECT

    StandinServer m_standin;
    // The tool's HOME for every row, with the configuration in it and the project folder below it.
    // It is removed with the test object.
    QTemporaryDir m_home;
    QString m_project;

private slots:
    // Runs once before the rows. If a check in here fails, Qt Test does not go on to the rows, so
    // they can rely on the configuration and the committed project.
    void initTestCase()
    {
        ZENK_REQUIRE_INSTALLED(QFile::exists(php), "PHP 8.2 (scripts/setup installs php8.2-cli)");
        QVERIFY2(m_standin.start(), qPrintable(m_standin.error()));
        // The rows pass this same folder as HOME, which is how the tool comes to find the token. A
        // result that converts to true fails the setup.
        QVERIFY(!CloudCli::writeConfig(m_home.path(), {QStringLiteral("standin-cloud-token")}));
        m_project = m_home.filePath(QStringLiteral("shop"));
        QVERIFY(QDir().mkpath(m_project));
        QFile index(m_project + QStringLiteral("/index.php"));
        QVERIFY(index.open(QIODevice::WriteOnly));
        index.write("<?php echo 'shop';\n");
        index.close();
        QVERIFY(run(QStringLiteral("git"), {"init", "-q"}, m_project));
        QVERIFY(run(QStringLiteral("git"), {"add", "."}, m_project));
        // Name and email are given on the command line, because a machine without a git identity
        // would refuse the commit.
        QVERIFY(run(QStringLiteral("git"),
                    {"-c", "user.name=Zenk Test", "-c", "user.email=test@example.test", "commit", "-q", "-m", "first"},
                    m_project));
    }

    void followingEndsAtTheDeadline_data()
    {
        QTest::addColumn<QString>("holdAt");       // the status the stand-in's deployment stays in
        QTest::addColumn<QJsonObject>("faults");   // the stand-in's faults
        QTest::addColumn<QString>("deadline");     // ZENK_CLOUD_SHIP_DEADLINE, seconds
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("reason");       // what the popover shows, before the deployment's id
        QTest::newRow("a build that stays pending")
            << "pending" << QJsonObject{} << "2" << 1
            << "The deployment was still \"Pending\" after 0:02, so Zenk stopped following it; it may still finish on "
               "Torvane Cloud";
        QTest::newRow("a build that keeps running")
            << "build_running" << QJsonObject{} << "2" << 1
            << "The deployment was still \"Build running\" after 0:02, so Zenk stopped following it; it may still "
               "finish on Torvane Cloud";
        // The poll's own time limit (30 s a try, three tries) is far past the deadline.
        QTest::newRow("a poll the service never answers")
            << "" << QJsonObject{{"GET /api/deployments/*", QJsonArray{QJsonObject{{"kind", "stall"}, {"seconds", 40}}}}}
            << "2" << 1
            << "The deployment was still \"Pending\" after 0:02, so Zenk stopped following it; it may still finish on "
               "Torvane Cloud";
        // The one row that ends well: an empty reason stands for no failure message, and the 60
        // seconds leave the deadline out of play.
        QTest::newRow("a release within the deadline") << "" << QJsonObject{} << "60" << 0 << "";
    }

    void followingEndsAtTheDeadline()
    {
        QFETCH(QString, holdAt);
        QFETCH(QJsonObject, faults);
        QFETCH(QString, deadline);
        QFETCH(int, exitCode);
        QFETCH(QString, reason);
        // One application, named like the project folder, is there before the tool starts.
        QJsonObject cloud{{"applications",
                           QJsonArray{QJsonObject{{"type", "applications"},
                                                  {"id", "app-9"},
                                                  {"attributes", QJsonObject{{"name", "shop"},
                                                                             {"repository", QJsonObject{{"full_name", "local/shop"}}}}}}}}};
        if (!holdAt.isEmpty())
            cloud.insert("holdAt", holdAt);
        m_standin.setState(QJsonObject{{"cloud", cloud}, {"faults", faults}});

        QProcess ship;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // These are added to the system environment rather than replacing it, so that the tool
        // still has the PATH.
        env.insert("HOME", m_home.path());
        env.insert("ZENK_CLOUD_URL", m_standin.baseUrl());
        env.insert("ZENK_CLOUD_SHIP_DEADLINE", deadline);
        ship.setProcessEnvironment(env);
        ship.setWorkingDirectory(m_project);
        // Started before the process, so the measured time includes PHP's start and can't come out
        // shorter than the tool's own run.
        QElapsedTimer clock;
        clock.start();
        // With -n PHP reads no php.ini, so the settings of the machine don't change the result.
        ship.start(php, {"-n", test::sourceDir() + QStringLiteral("/tools/cloud-cli/src/main.php"), "ship"});
        QVERIFY(ship.waitForFinished(60000));
        const QString output = QString::fromUtf8(ship.readAllStandardOutput());
        QCOMPARE(ship.exitCode(), exitCode);
        // Everything from " (deployment " on is cut off, since the id is not part of the expected
        // reason. A missing message becomes an empty string, which is what the release row
        // expects.
        QCOMPARE(CloudDeployText::failureMessage(output).value_or(QString()).section(QStringLiteral(" (deployment "), 0, 0),
                 reason);
        if (exitCode == 0) {
            QVERIFY2(output.contains(QStringLiteral("✔ Shipped:")), qPrintable(output));
        } else {
            QVERIFY2(output.contains(QStringLiteral("Deployment failed: the deployment was still")), qPrintable(output));
            // For a deadline of 2 this asks for at least 2000 ms, and the next check for less than
            // 10000 ms. A tool that sat out the stalled poll's 30 seconds would fail the upper
            // limit.
            QVERIFY2(clock.elapsed() >= deadline.toInt() * 1000, qPrintable(QString::number(clock.elapsed())));
            // Not a poll's own time limit later: a few seconds of slack for PHP's start.
            QVERIFY2(clock.elapsed() < deadline.toInt() * 1000 + 8000, qPrintable(QString::number(clock.elapsed())));
        }
    }
};

QTEST_GUILESS_MAIN(CloudShipTest)
#include "tst_cloud_ship.moc"
