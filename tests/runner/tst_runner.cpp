// The test wrapper (tests/run-test.sh) and the run's last check (tests/leftovers.sh, which
// scripts/test calls): a test that leaves a daemonized child behind, passed, failed, or
// stopped (also killed at a timeout), has it ended and named; what escaped every wrapper
// is found by the run's mark; a process of the same user without the mark (another
// run's, the user's own) is never touched. Each case runs the real wrapper on a small
// shell command.

#include "tests/support/TestProcesses.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QUuid>

#include <csignal>

using namespace zenk;

namespace {

QString runner() { return test::sourceDir() + QStringLiteral("/tests/run-test.sh"); }
QString leftovers() { return test::sourceDir() + QStringLiteral("/tests/leftovers.sh"); }

// The environment of a wrapper run here: what it ends goes to `list` (none: to no list),
// never to the list of the run this test is part of.
QProcessEnvironment wrapperEnvironment(const QString& list = {})
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("ZENK_TEST_LEFTOVERS"));
    if (!list.isEmpty())
        environment.insert(QStringLiteral("ZENK_TEST_LEFTOVERS"), list);
    return environment;
}

// Shell text that starts `command` in a session of its own and writes its pid to `file`
// once it runs sleep: from then on it is out of the test's process group (a group kill
// before its setsid would end it as part of the test).
QString daemonStarting(const QString& command, const QString& file)
{
    return QStringLiteral("setsid %1 </dev/null >/dev/null 2>&1 & d=$!; "
                          "until [ \"$(tr -d '\\0' < /proc/$d/cmdline 2>/dev/null | head -c 5)\" = sleep ]; do sleep 0.05; done; "
                          "echo $d > '%2'; ")
        .arg(command, file);
}

qint64 pidIn(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toLongLong() : 0;
}

// A process of this user that no wrapper below may end: it carries this test's mark, not
// the inner runs'.
struct Bystander {
    QProcess process;
    Bystander()
    {
        process.start(QStringLiteral("sleep"), {QStringLiteral("300")});
        process.waitForStarted();
    }
    ~Bystander()
    {
        process.kill();
        process.waitForFinished(3000);
    }
    qint64 pid() const { return process.processId(); }
};

} // namespace

class RunnerTest : public QObject {
    Q_OBJECT

private slots:
    // The command leaves a child in a session of its own (out of the test's process
    // group) and then ends as the row says; the wrapper keeps the test's status, names
    // the child on standard error and ends it, even one that ignores SIGTERM.
    void whatATestLeftIsEndedAndNamed_data()
    {
        QTest::addColumn<QString>("child");
        QTest::addColumn<QString>("end");
        QTest::addColumn<int>("status");
        QTest::newRow("passed") << "exec sleep 300" << "exit 0" << 0;
        QTest::newRow("failed") << "exec sleep 300" << "exit 3" << 3;
        QTest::newRow("killed") << "exec sleep 300" << "kill -KILL $$" << 128 + SIGKILL;
        QTest::newRow("child ignores SIGTERM") << "trap '' TERM; exec sleep 300" << "exit 0" << 0;
    }

    void whatATestLeftIsEndedAndNamed()
    {
        QFETCH(QString, child);
        QFETCH(QString, end);
        QFETCH(int, status);
        Bystander bystander;
        const QString pidFile = test::testRoot() + QStringLiteral("/child.pid");
        QFile::remove(pidFile);
        const QString script = daemonStarting(QStringLiteral("bash -c \"%1\"").arg(child), pidFile)
                               + QStringLiteral("echo \"socket=$ZENK_HELPER_SOCKET root=$ZENK_TEST_ROOT\"; ") + end;
        QProcess wrapper;
        wrapper.setProcessEnvironment(wrapperEnvironment());
        wrapper.start(QStringLiteral("bash"), {runner(), QStringLiteral("--"), QStringLiteral("/bin/bash"), QStringLiteral("-c"), script});
        QVERIFY(wrapper.waitForFinished(30000));
        const QString out = QString::fromUtf8(wrapper.readAllStandardOutput());
        const QString err = QString::fromUtf8(wrapper.readAllStandardError());
        const qint64 left = pidIn(pidFile);
        QVERIFY2(left > 1, qPrintable(out + err));

        QCOMPARE(wrapper.exitCode(), status);
        QVERIFY2(err.contains(QStringLiteral("run-test.sh: bash left running:")), qPrintable(err));
        QVERIFY2(err.contains(QStringLiteral("%1 sleep 300").arg(left)), qPrintable(err));
        QVERIFY2(!test::isAlive(left), qPrintable(test::describeProcesses({left})));
        QVERIFY(test::isAlive(bystander.pid()));
        // The test had a helper socket of its own, in its own folder, with nothing there.
        static const QRegularExpression said(QStringLiteral("socket=(\\S+) root=(\\S+)"));
        const auto match = said.match(out);
        QVERIFY2(match.hasMatch(), qPrintable(out));
        QCOMPARE(match.captured(1), match.captured(2) + QStringLiteral("/no-helper.sock"));
    }

    // A run stopped with SIGTERM (a user's ^C, a stopped run) ends the test's process
    // group and what it left, and says so; ctest ends a test at its timeout with SIGKILL
    // to the wrapper, which runs no trap: its watcher does the same and notes it in the
    // run's list.
    void aStoppedWrapperEndsTheTestAndItsLeftovers_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGKILL, as at ctest's timeout") << int(SIGKILL);
    }

    void aStoppedWrapperEndsTheTestAndItsLeftovers()
    {
        QFETCH(int, signal);
        Bystander bystander;
        const QString files = test::testRoot();
        const QString list = files + QStringLiteral("/leftovers.list");
        for (const char* name : {"/daemon.pid", "/test.pid", "/leftovers.list"})
            QFile::remove(files + QLatin1String(name));
        const QString script = daemonStarting(QStringLiteral("sleep 300"), files + QStringLiteral("/daemon.pid"))
                               + QStringLiteral("echo $$ > '%1/test.pid'; exec sleep 300").arg(files);
        QProcess wrapper;
        wrapper.setProcessEnvironment(wrapperEnvironment(list));
        wrapper.start(QStringLiteral("bash"), {runner(), QStringLiteral("--"), QStringLiteral("/bin/bash"), QStringLiteral("-c"), script});
        QVERIFY(test::waitFor([&] { return pidIn(files + "/daemon.pid") > 1 && pidIn(files + "/test.pid") > 1; }, 10000));
        const qint64 daemon = pidIn(files + QStringLiteral("/daemon.pid"));
        const qint64 testProcess = pidIn(files + QStringLiteral("/test.pid"));
        ::kill(pid_t(wrapper.processId()), signal);
        QVERIFY(wrapper.waitForFinished(30000));
        if (signal == SIGTERM)
            QCOMPARE(wrapper.exitCode(), 143);
        else
            QCOMPARE(wrapper.exitStatus(), QProcess::CrashExit);
        QVERIFY2(test::waitFor([&] { return !test::isAlive(daemon) && !test::isAlive(testProcess); }, 15000),
                 qPrintable(test::describeProcesses({daemon, testProcess})));
        QFile said(list);
        QVERIFY(test::waitFor([&] { return said.exists() && said.size() > 0; }, 5000));
        QVERIFY(said.open(QIODevice::ReadOnly));
        const QByteArray text = said.readAll();
        QVERIFY2(text.contains(QByteArray::number(daemon) + " sleep 300"), text.constData());
        if (signal == SIGTERM)
            QVERIFY2(QString::fromUtf8(wrapper.readAllStandardError()).contains(QStringLiteral("%1 sleep 300").arg(daemon)),
                     text.constData());
        QVERIFY(test::isAlive(bystander.pid()));
    }

    // What escaped every wrapper (a process of the run in a session of its own whose
    // wrapper and watcher are gone) is found by the run's mark at the run's last check:
    // it is named and ended, and the check fails (status 1); a second check finds nothing
    // (status 0). A process of the same user without the mark stays.
    void theRunsLastCheckFindsWhatEscapedByTheRunsMark()
    {
        Bystander bystander;
        const QString mark = QStringLiteral("ZENK_TEST_RUN=runner-test-") + QUuid::createUuid().toString(QUuid::Id128);
        QProcess escaped;
        escaped.start(QStringLiteral("env"), {mark, QStringLiteral("setsid"), QStringLiteral("sleep"), QStringLiteral("300")});
        QVERIFY(escaped.waitForStarted());
        const qint64 daemon = escaped.processId();

        const auto check = [&](QByteArray* said) {
            QProcess last;
            last.start(QStringLiteral("bash"), {leftovers(), QStringLiteral("--grace"), QStringLiteral("0"),
                                                QStringLiteral("--label"), QStringLiteral("this run left")});
            last.write("env " + mark.toUtf8() + "\n");
            last.closeWriteChannel();
            last.waitForFinished(30000);
            *said = last.readAllStandardOutput() + last.readAllStandardError();
            return last.exitCode();
        };
        QByteArray said;
        QCOMPARE(check(&said), 1);
        QVERIFY2(said.startsWith("this run left:\n") && said.contains(QByteArray::number(daemon) + " sleep 300"), said.constData());
        QVERIFY(escaped.waitForFinished(5000));
        QVERIFY(test::isAlive(bystander.pid()));
        QCOMPARE(check(&said), 0);
        QVERIFY2(said.isEmpty(), said.constData());
    }
};

QTEST_GUILESS_MAIN(RunnerTest)
#include "tst_runner.moc"
