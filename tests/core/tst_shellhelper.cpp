// Shell's kill and reload command lines against the real root helper: the lines must be
// accepted by the helper and reach the processes they name.

#include "core/Paths.h"
#include "core/Shell.h"

#include "ShellRecorder.h"
#include "StdoutCapture.h"
#include "tests/support/HelperProcess.h"
#include "tests/support/TestProcesses.h"
#include "tests/support/TestSupport.h"
#include "tests/support/e2e/RunSetup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include <csignal>

#include <memory>

#include <unistd.h>

using namespace zenk;
using Kind = ShellEvent::Kind;

namespace {

// A process counts as alive until it has ended, so a zombie, which still has its /proc entry but
// waits to be reaped, counts as gone.
bool alive(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    // The name in parentheses may itself hold spaces and ')', so the state letter is sought after
    // the last one: in "42 (a) b) S 1" it is the S two characters on.
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2, 1) != "Z";
}

} // namespace

// The tests share one root helper, started once for the class. They run in the order they are
// declared, and the last of them stops that helper, so a test that needs it belongs before that
// one.
class ShellHelperTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::HelperProcess> m_helper;

private slots:
    void initTestCase()
    {
        if (::geteuid() == 0)
            ZENK_CANNOT_RUN_HERE("The helper kills only processes of its caller's user or its own; run as an ordinary user "
                  "(scripts/test runs this as zenktest).");
        m_helper = std::make_unique<test::HelperProcess>();
        // Before the helper client is first used, so it connects to this helper.
        const auto started = test::startHelperAsRoot(*m_helper);
        QVERIFY2(started, started ? "" : qPrintable(started.error()));
    }

    void cleanupTestCase() { m_helper.reset(); }

    // Even with a helper to ask, the user's own tree is killed without it.
    void terminateEndsATreeThatIgnoresSigtermWithoutAskingTheHelper()
    {
        Shell shell;
        EventRecorder recorder(shell);
        // An ignored SIGTERM is inherited across fork and exec, so the sleep ignores it like its
        // bash. The backslash leaves $! for the inner bash to expand, and the printed value is the
        // pid of the sleep.
        shell.run(QStringLiteral("bash -c \"trap '' TERM; sleep 60 & echo \\$!; wait\""), {}, false);
        QVERIFY(test::waitFor([&] { return recorder.text(Kind::Output).contains(QLatin1Char('\n')); }, 5000));
        const qint64 grandchild = recorder.text(Kind::Output).trimmed().toLongLong();
        const qint64 pid = shell.task()->pid();
        QVERIFY(alive(grandchild));

        bool completed = false;
        StdoutCapture capture;
        shell.terminate(0.5, [&] { completed = true; });
        const bool done = test::waitFor([&] { return completed; }, 10000);
        // The text is taken and stdout restored before the checks, since a failing check returns
        // at once and reports to stdout.
        const QString printed = capture.text();
        capture.restore();
        QVERIFY(done);
        QVERIFY2(printed.contains(QStringLiteral("Killed process group %1").arg(pid)), qPrintable(printed));
        // This is the wording of the failed helper call in the last test; here it must be absent,
        // as the group is ended directly.
        QVERIFY2(!printed.contains(QStringLiteral("process with pid")), qPrintable(printed));
        QVERIFY(test::waitFor([&] { return !alive(pid) && !alive(grandchild); }, 5000));
        QVERIFY(test::waitFor([&] { return recorder.stopped(); }, 5000));
        QVERIFY(!shell.isRunning());
    }

    void killAllByNameThroughTheHelper()
    {
        // A program with a name of its own, so nothing else on the machine matches.
        const QString folder = test::testRoot() + QStringLiteral("/named");
        QDir().mkpath(folder);
        // At 15 letters the name just fits what Linux keeps as a process name; a longer one would
        // be cut there and might not match.
        const QString program = folder + QStringLiteral("/zenkcoresleeper");
        QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), program));
        QProcess sleeper;
        sleeper.start(program, {QStringLiteral("60")});
        QVERIFY(sleeper.waitForStarted());

        bool completed = false;
        Shell::killAll({QStringLiteral("zenkcoresleeper")}, [&] { completed = true; });
        QVERIFY(test::waitFor([&] { return completed; }, 10000));
        // (It may have ended already while the completion was awaited.)
        if (sleeper.state() != QProcess::NotRunning && !sleeper.waitForFinished(5000)) {
            QProcess ps;
            ps.start(QStringLiteral("ps"), {QStringLiteral("-eo"), QStringLiteral("pid,user,stat,args")});
            ps.waitForFinished();
            QFAIL(qPrintable(QStringLiteral("sleeper %1 still runs\n").arg(sleeper.processId()) + m_helper->output()
                             + QString::fromUtf8(ps.readAll()).split(QLatin1Char('\n')).filter(QStringLiteral("zenkcore")).join(QLatin1Char('\n'))));
        }
        // QProcess reports CrashExit for an end by signal; a sleep that simply ran out would give
        // NormalExit.
        QCOMPARE(sleeper.exitStatus(), QProcess::CrashExit);
    }

    void reloadNginxSendsHangupToThePidInItsFile()
    {
        const QString marker = test::testRoot() + QStringLiteral("/hup-received");
        QProcess target;
        // bash runs a trap once its foreground command returns, so the short sleeps bound the
        // delay to about 0.1 s.
        target.start(QStringLiteral("/bin/bash"),
                     {QStringLiteral("-c"), QStringLiteral("trap 'echo hup > \"%1\"' HUP; while :; do sleep 0.1; done").arg(marker)});
        QVERIFY(target.waitForStarted());
        // Until the trap is set, SIGHUP would end bash instead of writing the marker.
        QVERIFY(test::waitFor([&] { return test::catchesSignal(target.processId(), SIGHUP); }));
        QFile pidFile(Paths::pidPath() + QStringLiteral("nginx.pid"));
        QVERIFY(pidFile.open(QIODevice::WriteOnly));
        pidFile.write(QByteArray::number(target.processId()) + "\n");
        pidFile.close();

        bool completed = false;
        Shell::reloadNginx([&] { completed = true; });
        QVERIFY(test::waitFor([&] { return completed; }, 10000));
        // Completion does not say that the trap has run, so the marker gets a wait of its own.
        QVERIFY(test::waitFor([&] { return QFileInfo::exists(marker); }, 5000));
        target.kill();
        target.waitForFinished();
    }

    void unreachableHelperIsPrintedAndStillCompletes()
    {
        QVERIFY(m_helper->stop());
        bool completed = false;
        StdoutCapture capture;
        Shell::killProcessGroup(QStringLiteral("4242"), [&] { completed = true; });
        const bool done = test::waitFor([&] { return completed; }, 10000);
        const QString printed = capture.text();
        capture.restore();
        QVERIFY(done);
        QVERIFY2(printed.contains(QStringLiteral("Failed to kill process with pid 4242: ")), qPrintable(printed));
    }
};

QTEST_GUILESS_MAIN(ShellHelperTest)
#include "tst_shellhelper.moc"
