/*
 * Exercises Shell with real child processes: event order, environment and PATH, start-up files,
 * stopping and terminating, the commands sent through the process route, and what a child
 * inherits. A typical test starts a command, turns the event loop until its EventRecorder has seen
 * the stop, then compares kinds, text and status. The tests share the process environment, the
 * .bashrc in HOME and the login shell time limit, which cleanup() puts back between them. The
 * program also has a second mode: a test starts this same binary on a terminal of its own, where
 * runOnTerminal() tries one way of starting a child and prints the result for the test to find.
 */
#include "core/ChildProcess.h"
#include "core/LoginShell.h"
#include "core/Paths.h"
#include "core/Shell.h"
#include "platform/ChildDescriptors.h"
#include "platform/ShellQuote.h"

#include "ShellRecorder.h"
#include "StdoutCapture.h"
#include "tests/support/LoginShellGate.h"
#include "tests/support/TestDescriptors.h"
#include "tests/support/TestProcesses.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TerminalSession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <QScopeGuard>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <thread>

using namespace zenk;
using Kind = ShellEvent::Kind;

// Lets a list of event kinds travel through a test table column; the macro has to stand outside
// any namespace.
Q_DECLARE_METATYPE(QList<zenk::ShellEvent::Kind>)

namespace {

// The mode in which this program runs one way of starting a child on the terminal that
// a test gives it, as Zenk runs when it was started from a terminal.
constexpr const char* kOnTerminalMode = "--on-terminal";

// What a child tries with the terminal: whether it can open one, then a line read from
// it, as a prompt would. A child in the terminal's session but outside its foreground
// group is stopped at the read; one with no terminal goes on.
const QString kTerminalCommand = QStringLiteral(
    "if : </dev/tty 2>/dev/null; then echo has-terminal; else echo no-terminal; fi; "
    "read -r line </dev/tty 2>/dev/null; echo read-done");

// Runs the way argv[2] names and prints "RESULT[<what the child printed>]".
int runOnTerminal(int argc, char* argv[])
{
    // The second mode does not go through the test runner, so it creates the application object
    // that the event loop behind waitFor() needs.
    QCoreApplication app(argc, argv);
    const QString way = QString::fromLocal8Bit(argv[2]);
    QString result;
    Shell shell;
    EventRecorder recorder(shell);
    // The 10 minute limit is far beyond the 30 s the parent test waits, so a stuck child keeps
    // this program alive and is reported as stuck, instead of ending the run with partial text.
    const auto streamed = [&] {
        test::waitFor([&] { return recorder.stopped(); }, 600000);
        return recorder.text(ShellEvent::Kind::Output);
    };
    if (way == QLatin1String("sourced output")) {
        result = shell.sourcedOutput(kTerminalCommand);
    } else if (way == QLatin1String("synchronous output")) {
        result = shell.output(kTerminalCommand);
    } else if (way == QLatin1String("login shell probe")) {
        result = Shell::loginShellVariable(QStringLiteral("ZENK_PROBED")).value_or(QStringLiteral("<none>"));
    } else if (way == QLatin1String("services' start")) {
        // The command text is parsed by a shell first; shellJoin() keeps the whole script one
        // argument for the inner bash.
        shell.run(QStringLiteral("/bin/bash ") + shellJoin({QStringLiteral("-c"), kTerminalCommand}), Environment{},
                  false);
        result = streamed();
    } else if (way == QLatin1String("pseudo-terminal")) {
        // Asks for 33 columns and 7 rows; stty prints rows first, so the parent expects "7 33".
        shell.runInPseudoTerminal(QStringLiteral("stty size </dev/tty"), QDir::tempPath(), 33, 7);
        result = streamed();
    } else if (way == QLatin1String("isolated QProcess")) {
        QProcess process;
        isolateChild(process);
        process.start(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), kTerminalCommand});
        // Waits without a limit, so that a stopped child shows up as a run that never ends.
        process.waitForFinished(-1);
        result = QString::fromUtf8(process.readAllStandardOutput());
    } else {
        // A name that matches no branch still prints a result, one that none of the parent's
        // expected texts equals.
        result = QStringLiteral("unknown way ") + way;
    }
    // simplified() folds line breaks into single spaces, so "no-terminal" and "read-done" on two
    // lines become "no-terminal read-done". The RESULT brackets let the parent find this among
    // whatever else the terminal shows.
    std::printf("RESULT[%s]\n", qPrintable(result.simplified()));
    std::fflush(stdout);
    return 0;
}

// Creates missing folders and replaces old content. The file is closed when the function returns,
// so a child started afterwards reads the full text. QVERIFY returns from this helper only; the
// calling test runs on with the failure recorded.
void writeText(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// No live process left in the group (zombies waiting for a reaper do not count).
bool groupGone(pid_t group)
{
    // Each folder in /proc with a numeric name is a process; the other entries are skipped below.
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool isPid = false;
        entry.toInt(&isPid);
        if (!isPid)
            continue;
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        // A process can end between the listing and this open; it is then gone and does not count.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // "pid (comm) state ppid pgrp ...": fields after the last ')'.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        // For "42 (a b) S 1 40 ..." the list starts S, 1, 40: index 0 is the state and index 2 the
        // group. Cutting at the last parenthesis keeps a program name with spaces from shifting
        // the fields.
        if (fields.size() > 2 && fields.at(2).toInt() == group && fields.at(0) != "Z")
            return false;
    }
    return true;
}

// Holds whoever calls wait() until open() is called; shared with the waiting thread, so
// it outlives a test that ends early.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    // Guarded by the mutex and never set back to false, so a thread that arrives after release()
    // passes straight through.
    bool open = false;
    // Tells the test that a thread has reached the gate. It is atomic because the test polls it
    // without taking the mutex.
    std::atomic<bool> waiting{false};

    void wait()
    {
        waiting = true;
        std::unique_lock lock(mutex);
        // The condition is checked under the lock before and after each sleep, so neither an early
        // release() nor a spurious wake-up is mishandled.
        opened.wait(lock, [this] { return open; });
    }
    void release()
    {
        {
            // The lock ends with this block, before the notification, so a woken thread does not
            // run straight into a mutex that is still held.
            std::lock_guard lock(mutex);
            open = true;
        }
        opened.notify_all();
    }
};

// Starts `printenv PATH` in one of the four forms that give the child the user's PATH.
void startPrintPath(Shell& shell, const QString& form, const QString& folder)
{
    // printenv reads the variable from its environment, so the same check works for the two forms
    // that pass an argument list and have no shell text to expand. The final branch below takes
    // "arguments on a terminal".
    const QStringList argv{QStringLiteral("printenv"), QStringLiteral("PATH")};
    if (form == QLatin1String("command"))
        shell.run(argv.join(QLatin1Char(' ')), folder);
    else if (form == QLatin1String("command on a terminal"))
        shell.runInPseudoTerminal(argv.join(QLatin1Char(' ')), folder, 80, 24);
    else if (form == QLatin1String("arguments"))
        shell.run(argv, folder);
    else
        shell.runInPseudoTerminal(argv, folder, 80, 24);
}

} // namespace

// QtTest calls initTestCase() once at the start and cleanup() after each test row. A slot whose
// name ends in _data fills the table that the slot without that ending reads with QFETCH.
class ShellTest : public QObject {
    Q_OBJECT

    QString m_home;
    QString m_canary;  // created only if a path were run as code

private slots:
    void initTestCase()
    {
        // A base folder whose path holds a space, a quote and "$(...)": everything Shell
        // builds must use it literally.
        m_home = qEnvironmentVariable("HOME");
        m_canary = m_home + QStringLiteral("/PWNED");
        // If a shell ever expanded this path, the embedded touch would create the canary file,
        // which cleanup() looks for.
        const QString data = qEnvironmentVariable("XDG_DATA_HOME")
            + QStringLiteral("/it's my $(touch ") + m_canary + QStringLiteral(") data");
        qputenv("XDG_DATA_HOME", data.toUtf8());
        qputenv("SHELL", "/bin/bash");
        // Confirms that the base folder follows the variable just set; otherwise the other tests
        // would run with an ordinary path and prove nothing about quoting.
        QVERIFY(Paths::baseDir().startsWith(data));
        QFile::remove(m_home + QStringLiteral("/.bashrc"));
    }

    // Also runs after a test that returned early at a failed check, so a fake route, a short time
    // limit, another SHELL or a start-up file does not leak into the next one. Looking for the
    // canary here ties a failure to the test that caused it.
    void cleanup()
    {
        FakeProcessRoute::uninstall();
        setLoginShellProbeTimeout(10);
        qputenv("SHELL", "/bin/bash");
        QFile::remove(m_home + QStringLiteral("/.bashrc"));
        QVERIFY2(!QFileInfo::exists(m_canary), "a path was executed as shell code");
    }

    void eventSequences_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QList<Kind>>("kinds");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("status");

        QTest::newRow("exit 0") << "true" << QList<Kind>{Kind::Started, Kind::Stopped} << "" << "" << 0;
        QTest::newRow("output and exit 3") << "bash -c 'echo hi; exit 3'"
                                           << QList<Kind>{Kind::Started, Kind::Output, Kind::Failed, Kind::Stopped}
                                           << "hi\n" << "" << 3;
        QTest::newRow("error stream") << "bash -c 'echo oops >&2'"
                                      << QList<Kind>{Kind::Started, Kind::Error, Kind::Stopped} << "" << "oops\n" << 0;
        // The single quotes keep $$ for the inner bash, which kills itself. The status of a killed
        // process is the bare signal number, 9, and not the 137 a shell would report.
        QTest::newRow("killed by a signal") << "bash -c 'kill -9 $$'"
                                            << QList<Kind>{Kind::Started, Kind::Failed, Kind::Stopped} << "" << "" << 9;
        // The star means that the error text is not compared, since its wording belongs to the
        // shell; 127 is the shell's status for a command it cannot find.
        QTest::newRow("unknown program") << "no-such-program-zenk"
                                         << QList<Kind>{Kind::Started, Kind::Error, Kind::Failed, Kind::Stopped}
                                         << "" << "*" << 127;
        // This is more than a pipe usually holds at once, so the child can finish only if its
        // output is read while it runs. The exit status 4 checks that the last of the text still
        // comes before Failed.
        QTest::newRow("large output arrives whole")
            << "bash -c 'head -c 300000 /dev/zero | tr \"\\0\" x; exit 4'"
            << QList<Kind>{Kind::Started, Kind::Output, Kind::Failed, Kind::Stopped} << QString(300000, u'x') << ""
            << 4;
    }

    void eventSequences()
    {
        QFETCH(QString, command);
        QFETCH(QList<Kind>, kinds);
        QFETCH(QString, output);
        QFETCH(QString, error);
        QFETCH(int, status);

        Shell shell;
        EventRecorder recorder(shell);
        shell.run(command, {}, false);
        // A short command may be over already, so either state is accepted.
        QVERIFY(shell.isRunning() || recorder.stopped());
        QVERIFY(test::waitFor([&] { return recorder.stopped(); }, 10000));
        QCOMPARE(recorder.kinds(), kinds);
        QCOMPARE(recorder.text(Kind::Output), output);
        if (error != QStringLiteral("*"))
            QCOMPARE(recorder.text(Kind::Error), error);
        // The status is checked only where a Failed event exists; for the rows that succeed, the
        // comparison of kinds has already shown that there is none.
        for (const auto& e : recorder.events)
            if (e.kind == Kind::Failed)
                QCOMPARE(e.status, status);
        QVERIFY(!recorder.offMainThread);
        QVERIFY(!shell.isRunning());
        QVERIFY(shell.task() && shell.task()->hasExited());
    }

    void launchFailurePublishesNothing()
    {
        Shell shell;
        shell.setLaunchPath(QStringLiteral("/nonexistent/bash"));
        EventRecorder recorder(shell);
        shell.run(QStringLiteral("true"), {}, false);
        QVERIFY(!shell.isRunning());
        // Gives a late event time to arrive before the list is found empty.
        QTest::qWait(200);
        QVERIFY(recorder.events.isEmpty());
    }

    void eventsComeOnTheMainThreadWhenStartedElsewhere()
    {
        Shell shell;
        EventRecorder recorder(shell);
        // The worker runs no event loop and is joined before anything is awaited, so the events
        // can be delivered only through the main thread's loop.
        std::thread worker([&] { shell.run(QStringLiteral("bash -c 'echo a; echo b >&2; exit 1'"), {}, false); });
        worker.join();
        QVERIFY(test::waitFor([&] { return recorder.stopped(); }, 10000));
        QVERIFY(!recorder.offMainThread);
        QCOMPARE(recorder.events.first().kind, Kind::Started);
        QCOMPARE(recorder.text(Kind::Output), QStringLiteral("a\n"));
        QCOMPARE(recorder.text(Kind::Error), QStringLiteral("b\n"));
    }

    void environmentMapIsTheWholeEnvironment()
    {
        Shell shell;
        EventRecorder recorder(shell);
        qputenv("ZENK_TEST_LEAK", "leaked");
        // The map has no PATH, so the program is named by its full path.
        shell.run(QStringLiteral("/usr/bin/env"), Environment{{QStringLiteral("ONLY"), QStringLiteral("this one")}},
                  false);
        QVERIFY(test::waitFor([&] { return recorder.stopped(); }, 10000));
        const QString out = recorder.text(Kind::Output);
        QVERIFY2(out.contains(QStringLiteral("ONLY=this one")), qPrintable(out));
        QVERIFY(!out.contains(QStringLiteral("ZENK_TEST_LEAK")));

        // An empty map means the application's environment.
        Shell inherit;
        // The variable set above is still in the application's environment here, so the same name
        // that must be absent from the first run must be present in this one.
        EventRecorder second(inherit);
        inherit.run(QStringLiteral("/usr/bin/env"), Environment{}, false);
        QVERIFY(test::waitFor([&] { return second.stopped(); }, 10000));
        QVERIFY(second.text(Kind::Output).contains(QStringLiteral("ZENK_TEST_LEAK=leaked")));
        qunsetenv("ZENK_TEST_LEAK");
    }

    void splitUtf8InPipeRunsIsKept()
    {
        // A read that splits a character must not lose it (nor the rest of the chunk).
        Shell shell;
        EventRecorder recorder(shell);
        // The first write ends in the middle of a character: "ab" can be passed on, while c3 has
        // to wait for a9 to form U+00E9. The final ff never becomes valid and is replaced by
        // U+FFFD.
        shell.run(QStringLiteral("bash -c \"printf 'ab\\xc3'; sleep 0.3; printf '\\xa9cd\\xff'\""), {}, false);
        QVERIFY(test::waitFor([&] { return recorder.stopped(); }, 10000));
        QCOMPARE(recorder.text(Kind::Output), QStringLiteral("ab\u00e9cd\ufffd"));
    }

    void runsInTheBinFolderWithBinOnPath()
    {
        Shell shell;
        const QString out = shell.output(QStringLiteral("pwd; echo \"$PATH\""));
        const QStringList lines = out.split(QLatin1Char('\n'));
        QVERIFY2(lines.size() >= 2, qPrintable(out));
        // output(of:) runs in the current folder; its PATH starts with the bin folder.
        QCOMPARE(lines.at(0), QDir::currentPath());
        // The colon is part of the check, so a folder whose name merely begins like the bin folder
        // does not pass.
        QVERIFY2(lines.at(1).startsWith(Paths::binPath() + QLatin1Char(':')), qPrintable(lines.at(1)));

        // The services' start path runs in the bin folder.
        EventRecorder recorder(shell);
        shell.run(QStringLiteral("pwd"), {}, false);
        QVERIFY(test::waitFor([&] { return recorder.stopped(); }, 10000));
        QCOMPARE(recorder.text(Kind::Output), QDir(Paths::binPath()).absolutePath() + QLatin1Char('\n'));
    }

    void literalPathsWithSpacesQuotesAndSubstitutions()
    {
        QTemporaryDir dir;
        // The canary path contains slashes, so this name spans several nested folders, which
        // mkpath() creates together. Any expansion would change what pwd prints or create the
        // canary.
        const QString folder = dir.filePath(QStringLiteral("a b'c \"d $(touch ") + m_canary + QStringLiteral(") `id`"));
        QVERIFY(QDir().mkpath(folder));
        writeText(folder + QStringLiteral("/f $x.txt"), "content\n");

        Shell shell;
        QCOMPARE(shell.output(QStringLiteral("pwd"), folder), folder + QLatin1Char('\n'));
        // A path inside command text has to be quoted by the caller, while the folder argument
        // above is handed over as it is.
        QCOMPARE(shell.output(QStringLiteral("cat ") + shellQuote(folder + QStringLiteral("/f $x.txt"))),
                 QStringLiteral("content\n"));

        EventRecorder recorder(shell);
        shell.run(QStringLiteral("pwd"), folder);
        QVERIFY(test::waitFor([&] { return recorder.stopped(); }, 15000));
        QCOMPARE(recorder.text(Kind::Output), folder + QLatin1Char('\n'));
        QVERIFY(!QFileInfo::exists(m_canary));
    }

    void outputIsEmptyForInvalidUtf8()
    {
        Shell shell;
        // The synchronous call gives all or nothing: one invalid byte drops the "ok" before it
        // too. Streamed runs differ and put U+FFFD in its place, as splitUtf8InPipeRunsIsKept()
        // shows.
        QCOMPARE(shell.output(QStringLiteral("printf 'ok\\xff'")), QString());
        QCOMPARE(shell.output(QStringLiteral("printf '\\xc3\\xa9'")), QStringLiteral("\u00e9"));
    }

    void userPathComesFromTheLoginShell()
    {
        test::PrivateHome home;
        // The greeting is printed before the PATH is exported, as a real start-up file might do,
        // and must not end up in the value. The folder name has a space, so the value must not be
        // split either.
        writeText(home.path() + QStringLiteral("/.bashrc"),
                  "echo 'Welcome to the machine'\nexport PATH=\"/opt/custom tools/bin:$PATH\"\n");
        Shell shell;
        EventRecorder recorder(shell);
        shell.run(QStringLiteral("printf %s \"$PATH\""), QDir::tempPath());
        QVERIFY(test::waitFor([&] { return recorder.stopped(); }, 15000));
        const QString path = recorder.text(Kind::Output);
        QVERIFY2(path.startsWith(Paths::binPath() + QStringLiteral(":/opt/custom tools/bin:")), qPrintable(path));
    }

    void failingProbeLeavesOnlyTheBinFolder()
    {
        test::PrivateHome home;
        writeText(home.path() + QStringLiteral("/.bashrc"), "sleep 20\n");
        // Half a second against a start-up file that sleeps for 20 s makes the probe fail on
        // purpose.
        setLoginShellProbeTimeout(0.5);
        Shell shell;
        EventRecorder recorder(shell);
        StdoutCapture capture;
        shell.run(QStringLiteral("printf %s \"$PATH\""), QDir::tempPath());
        QVERIFY(test::waitFor([&] { return recorder.stopped(); }, 15000));
        const QString printed = capture.text();
        capture.restore();
        // The PATH is then the bin folder alone. The command still works because printf is built
        // into the shell and needs no lookup.
        QCOMPARE(recorder.text(Kind::Output), Paths::binPath());
        QVERIFY(printed.contains(QStringLiteral("Login shell command timed out or was killed: ")));
    }

    void userPathRunsTakeTheKeptPathWhileTheLoginShellIsAskedAgain_data()
    {
        QTest::addColumn<QString>("form");
        for (const char* form : {"command", "command on a terminal", "arguments", "arguments on a terminal"})
            QTest::newRow(form) << QString::fromLatin1(form);
    }

    // Launch asks for the user's PATH on a worker; a run a window starts afterwards takes
    // that answer at once while the login shell is asked again in the background, and
    // the run after that one sees what an edited start-up file gives.
    void userPathRunsTakeTheKeptPathWhileTheLoginShellIsAskedAgain()
    {
        QFETCH(QString, form);
        test::PrivateHome home;
        setLoginShellProbeTimeout(300);
        writeText(home.path() + QStringLiteral("/.bashrc"), "export PATH=\"/zenk-first:$PATH\"\n");
        // Joined at once, so an answer with /zenk-first is kept before the test goes on. This has
        // to come before the gate, which would hold this login shell as well.
        std::thread(&Shell::warmUserLoginPath).join();

        test::LoginShellGate gate(home.path(), "/zenk-edited");
        QVERIFY(gate.ready);
        test::LoginPathProbes probes;
        Shell shell;
        EventRecorder recorder(shell);
        startPrintPath(shell, form, home.path());
        // The child exists as soon as the call returns, although the login shell asked again is
        // still held at the gate.
        QVERIFY2(shell.task(), "the child was not started at once");
        QVERIFY(test::waitFor([&] { return recorder.stopped(); }, 15000));
        const QString first = recorder.text(Kind::Output);
        QVERIFY2(first.startsWith(Paths::binPath() + QStringLiteral(":/zenk-first:")), qPrintable(first));
        QVERIFY2(!first.contains(QStringLiteral("/zenk-edited")), qPrintable(first));
        // No probe has ended although the run is over, so its PATH can only have come from the
        // kept answer.
        QCOMPARE(probes.value(), 0);

        // The refresh that run started is the one waiting at the pipe.
        QVERIFY(test::waitFor([&] { return gate.releaseWaitingShell(); }, 30000));
        // Once this probe is counted the edited answer is there, and the next run has to use it.
        QVERIFY(test::waitFor([&] { return probes.value() == 1; }, 30000));

        Shell next;
        EventRecorder nextRecorder(next);
        startPrintPath(next, form, home.path());
        QVERIFY(test::waitFor([&] { return nextRecorder.stopped(); }, 15000));
        const QString second = nextRecorder.text(Kind::Output);
        QVERIFY2(second.startsWith(Paths::binPath() + QStringLiteral(":/zenk-edited:")), qPrintable(second));
        // Its own refresh ends before the home folder goes.
        QVERIFY(test::waitFor([&] { return probes.value() == 2; }, 30000));
    }

    void userPathRunWithNoAnswerYetWaitsForAWorker_data()
    {
        QTest::addColumn<bool>("stopFirst");
        QTest::newRow("answer comes") << false;
        QTest::newRow("stopped before the answer") << true;
    }

    // Before any answer, a run started on the main thread does not wait for the login
    // shell: it counts as running, starts with the user's PATH once a worker has it, and
    // a stop meanwhile ends it without starting it.
    void userPathRunWithNoAnswerYetWaitsForAWorker()
    {
        QFETCH(bool, stopFirst);
        test::PrivateHome home;
        setLoginShellProbeTimeout(300);
        test::LoginShellGate gate(home.path(), "/zenk-cold");
        QVERIFY(gate.ready);
        test::LoginPathProbes probes;
        Shell shell;
        EventRecorder recorder(shell);
        const QString marker = home.path() + QStringLiteral("/ran");
        // The script leaves a file named "ran" in its working folder, which tells a run that was
        // never started from one whose output was merely lost.
        shell.runInPseudoTerminal(QStringList{QStringLiteral("sh"), QStringLiteral("-c"),
                                              QStringLiteral("touch ran; printenv PATH")},
                                  home.path(), 80, 24);
        // While the run waits for its PATH it counts as running but has no task yet; code that
        // calls task() has to expect null in this state.
        QVERIFY(shell.isRunning());
        QVERIFY(!shell.task());
        bool turned = false;
        // The timer fires only if the main thread gets back to its event loop, so this shows that
        // the call did not block on the held login shell.
        QTimer::singleShot(0, [&] { turned = true; });
        QVERIFY(test::waitFor([&] { return turned; }, 5000));
        QVERIFY2(recorder.events.isEmpty(), qPrintable(recorder.describeAll()));

        if (stopFirst) {
            shell.stop();
            QVERIFY(test::waitFor([&] { return recorder.stopped(); }, 5000));
            // A stop before the start reports the same three events as a killed process, with
            // SIGKILL as the status, so a listener needs no special case for a run that had no
            // child.
            QCOMPARE(recorder.kinds(), (QList<Kind>{Kind::Started, Kind::Failed, Kind::Stopped}));
            QCOMPARE(recorder.events.at(1).status, SIGKILL);
            QVERIFY(!shell.isRunning());
        }
        // The gate is opened after a stop too: the answer has to arrive for the test to see that
        // it no longer starts anything.
        QVERIFY(test::waitFor([&] { return gate.releaseWaitingShell(); }, 30000));
        QVERIFY(test::waitFor([&] { return probes.value() == 1; }, 30000));
        if (stopFirst) {
            // What the answer brought to the main thread has been handled; nothing started.
            turned = false;
            QTimer::singleShot(0, [&] { turned = true; });
            QVERIFY(test::waitFor([&] { return turned; }, 5000));
            QCOMPARE(recorder.events.size(), 3);
            QVERIFY(!shell.task());
            QVERIFY(!shell.isRunning());
            QVERIFY(!QFileInfo::exists(marker));
            return;
        }
        QVERIFY(test::waitFor([&] { return recorder.stopped(); }, 15000));
        // The wait for the PATH leaves no trace in the events; the sequence is that of an ordinary
        // run.
        QCOMPARE(recorder.kinds(), (QList<Kind>{Kind::Started, Kind::Output, Kind::Stopped}));
        const QString path = recorder.text(Kind::Output);
        QVERIFY2(path.startsWith(Paths::binPath() + QStringLiteral(":/zenk-cold:")), qPrintable(path));
        QVERIFY(QFileInfo::exists(marker));
    }

    void sourcedOutputCutsStartupNoise_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("expected");
        QTest::newRow("text without line break") << "printf abc" << "abc";
        QTest::newRow("trimmed lines") << "echo; echo '  value  '; echo" << "value";
        QTest::newRow("prints nothing") << "true" << "";
        // The shell ends before it can print the closing marker, and the result is then empty.
        QTest::newRow("ends the shell before the marker") << "exit 0" << "";
    }

    void sourcedOutputCutsStartupNoise()
    {
        QFETCH(QString, command);
        QFETCH(QString, expected);
        // The second line begins with the marker text but goes on after it, so a search that
        // accepts a partial line would cut in the wrong place.
        writeText(m_home + QStringLiteral("/.bashrc"), "echo 'noise from bashrc'\necho TORVANE-ZENK-MARKER-ish\n");
        Shell shell;
        StdoutCapture capture;
        const QString result = shell.sourcedOutput(command);
        const QString printed = capture.text();
        capture.restore();
        QCOMPARE(result, expected);
        QVERIFY(printed.contains(QStringLiteral("Detected user shell: bash")));
        QVERIFY(printed.contains(QStringLiteral("Detected launch path: /bin/bash")));
        // The command stands between two echoes of the marker, so what the start-up file prints
        // comes before the first one and can be cut off.
        QVERIFY(printed.contains(QStringLiteral("Running command: [[ -f ~/.bashrc ]] && source ~/.bashrc; tput reset; "
                                                "echo TORVANE-ZENK-MARKER; ")
                                 + command + QStringLiteral("; echo TORVANE-ZENK-MARKER")));
    }

    void runSourcedSeesTheStartupFile()
    {
        writeText(m_home + QStringLiteral("/.bashrc"), "export ZENK_FROM_RC='from rc'\n");
        QTemporaryDir dir;
        Shell shell;
        EventRecorder recorder(shell);
        shell.runSourced(QStringLiteral("echo \"$ZENK_FROM_RC\"; pwd; exit 7"), dir.path());
        QVERIFY(test::waitFor([&] { return recorder.stopped(); }, 15000));
        // The exit status 7 adds Failed to the sequence, and the output written before it is still
        // delivered first.
        QCOMPARE(recorder.kinds(), (QList<Kind>{Kind::Started, Kind::Output, Kind::Failed, Kind::Stopped}));
        QCOMPARE(recorder.text(Kind::Output), QStringLiteral("from rc\n") + dir.path() + QLatin1Char('\n'));
    }

    void buildersFollowTheUserShell_data()
    {
        QTest::addColumn<QString>("shellVar");
        QTest::addColumn<QStringList>("leading");  // arguments before the text
        QTest::addColumn<QString>("prefix");
        QTest::newRow("bash") << "/bin/bash" << QStringList{"--login", "-c"} << "[[ -f ~/.bashrc ]] && source ~/.bashrc; ";
        QTest::newRow("zsh") << "/usr/bin/zsh" << QStringList{"-l", "-c"} << "[[ -f ~/.zshrc ]] && source ~/.zshrc; ";
        // For fish neither a login flag nor a start-up file is added; the command text is passed
        // on unchanged.
        QTest::newRow("fish") << "/usr/bin/fish" << QStringList{"-c"} << "";
    }

    void buildersFollowTheUserShell()
    {
        QFETCH(QString, shellVar);
        QFETCH(QStringList, leading);
        QFETCH(QString, prefix);
        qputenv("SHELL", shellVar.toUtf8());
        Shell shell;
        const ShellProcess process = shell.makeSourcedProcess(QStringLiteral("ls"));
        // A shell that is not installed is replaced by /bin/sh, so the zsh and fish rows also pass
        // on a machine without them. The arguments still follow the name in SHELL.
        QCOMPARE(process.program, QFileInfo::exists(shellVar) ? shellVar : QStringLiteral("/bin/sh"));
        QCOMPARE(process.arguments, leading + QStringList{prefix + QStringLiteral("ls")});
        QVERIFY(process.standardTermination);
    }

    void plainBuilderText()
    {
        Shell shell;
        ShellProcess p = shell.makeProcess(QStringLiteral("nginx -g 'daemon off;'"), false);
        QCOMPARE(p.program, QStringLiteral("/bin/bash"));
        // With exec the program takes the place of the shell, so the pid of the task is that of
        // the program itself and signals reach it directly.
        QCOMPARE(p.arguments, (QStringList{"--noprofile", "-norc", "--login", "-c", "exec nginx -g 'daemon off;'"}));
        QCOMPARE(p.workingDirectory, Paths::binDirectoryURL());
        // The answer is false after a build without sudo and true after the one with it below, so
        // it depends on what makeProcess() was last asked for here.
        QVERIFY(!shell.requiresSudo());
        shell.setExports(QStringLiteral("export A=1"));
        p = shell.makeProcess(QStringLiteral("x"), true);
        QCOMPARE(p.commandText(), QStringLiteral("exec export A=1 && sudo x"));
        QVERIFY(shell.requiresSudo());
        QVERIFY(!shell.makeProcess(QStringLiteral("x")).standardTermination);
    }

    void detectUserShell_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");  // "" = none
        QTest::newRow("bash") << "/bin/bash" << "bash";
        QTest::newRow("zsh") << "/usr/local/bin/zsh" << "zsh";
        QTest::newRow("fish") << "/usr/bin/fish" << "";
        QTest::newRow("unset") << "" << "";
    }

    void detectUserShell()
    {
        QFETCH(QString, value);
        QFETCH(QString, expected);
        // An empty value in the table stands for a variable that is not set at all, not for one
        // set to an empty text.
        if (value.isEmpty())
            qunsetenv("SHELL");
        else
            qputenv("SHELL", value.toUtf8());
        // No detected shell is turned into an empty string, which is how the table writes "none".
        QCOMPARE(Shell::detectUserShell().value_or(QString()), expected);
    }

    void loginShellVariable()
    {
        // The printed line imitates an answer for NVM_DIR, yet the exported value has to win: the
        // .nvm folder in HOME and not /fake.
        writeText(m_home + QStringLiteral("/.bashrc"), "echo ZENK_ENV_NVM_DIR=/fake\nexport NVM_DIR=\"$HOME/.nvm\"\n");
        QCOMPARE(Shell::loginShellVariable(QStringLiteral("NVM_DIR")), std::optional<QString>(m_home + "/.nvm"));
        // An unset variable gives no value, which a caller can tell from an empty one.
        QCOMPARE(Shell::loginShellVariable(QStringLiteral("ZENK_UNSET_VARIABLE")), std::nullopt);

        qputenv("SHELL", "/usr/bin/fish");
        StdoutCapture capture;
        QCOMPARE(Shell::loginShellVariable(QStringLiteral("PATH")), std::nullopt);
        QVERIFY(capture.text().contains(QStringLiteral("Unsupported shell.")));
    }

    void stopOnIdleShellStillCompletes()
    {
        Shell shell;
        bool completed = false;
        StdoutCapture capture;
        shell.stop([&] { completed = true; });
        // Both checks follow without turning the event loop, so on an idle shell the completion
        // has run before stop() returns. A caller must be ready for that.
        QVERIFY(capture.text().contains(QStringLiteral("Process is not running - won't stop")));
        QVERIFY(completed);
    }

    // The runner's child is this user's: its group is killed here, the helper is not asked
    // (it may not be installed at all).
    void stopKillsItsOwnGroupWithoutTheHelper()
    {
        // The route records commands meant for the helper; the empty list checked below shows that
        // none was sent.
        FakeProcessRoute route;
        route.install();
        Shell shell;
        EventRecorder recorder(shell);
        shell.run(QStringLiteral("bash -c 'sleep 30 & sleep 30'"), {}, false);
        QVERIFY(shell.isRunning());
        // Taken now because task() is null once the stop has completed.
        const pid_t pid = shell.task()->pid();
        // The child leads a group of its own, so a signal to the group reaches both sleeps and
        // does not touch this test program.
        QCOMPARE(::getpgid(pid), pid);
        bool completed = false;
        shell.stop([&] { completed = true; });
        QVERIFY(test::waitFor([&] { return completed; }, 5000));
        QCOMPARE(route.sent(), QStringList());
        QVERIFY(!shell.isRunning());
        QVERIFY(!shell.task());
        // Checks the whole group, since the background sleep could outlive the bash that started
        // it.
        QVERIFY(test::waitFor([&] { return groupGone(pid); }, 5000));
        // The end of the process is still reported.
        QVERIFY(test::waitFor([&] { return recorder.stopped(); }, 5000));
        QCOMPARE(recorder.kinds(), (QList<Kind>{Kind::Started, Kind::Failed, Kind::Stopped}));
    }

    void terminateKillsATreeThatIgnoresSigterm()
    {
        FakeProcessRoute route;
        route.install();
        Shell shell;
        EventRecorder recorder(shell);
        // Every process of the tree ignores SIGTERM (ignored dispositions are inherited).
        shell.run(QStringLiteral("bash -c \"trap '' TERM; sleep 60 & sleep 60 & echo up; wait\""), {}, false);
        // The word is printed only after the trap is set and both sleeps are started. A SIGTERM
        // sent earlier would end bash in the ordinary way and the kill would never be needed.
        QVERIFY(test::waitFor([&] { return recorder.text(Kind::Output).contains(QStringLiteral("up")); }, 5000));
        const pid_t pid = shell.task()->pid();

        bool completed = false;
        StdoutCapture capture;
        QElapsedTimer clock;
        clock.start();
        shell.terminate(0.5, [&] { completed = true; });
        QVERIFY(test::waitFor([&] { return completed; }, 10000));
        const QString printed = capture.text();
        capture.restore();
        // A little below the 0.5 s limit, to leave room for coarse timers; it shows that the kill
        // did not come before the process had its time.
        QVERIFY(clock.elapsed() >= 400);
        QVERIFY2(printed.contains(QStringLiteral("Process %1 ignored SIGTERM for 0.5s, killing it").arg(pid)),
                 qPrintable(printed));
        QVERIFY2(printed.contains(QStringLiteral("Killed process group %1").arg(pid)), qPrintable(printed));
        QCOMPARE(route.sent(), QStringList());
        QVERIFY(test::waitFor([&] { return groupGone(pid); }, 5000));
        QVERIFY(!shell.isRunning());
        QVERIFY(test::waitFor([&] { return recorder.stopped(); }, 5000));
    }

    void terminateOfAnObedientProcessSendsNothing()
    {
        FakeProcessRoute route;
        route.install();
        Shell shell;
        EventRecorder recorder(shell);
        shell.run(QStringLiteral("sleep 30"), {}, false);
        bool completed = false;
        shell.terminate(5, [&] { completed = true; });
        // The wait is shorter than the 5 s given to the process, so a completion within it means
        // that terminate() noticed the end and did not sit out its limit.
        QVERIFY(test::waitFor([&] { return completed; }, 4000));
        QVERIFY(route.sent().isEmpty());
        QVERIFY(!shell.isRunning());
        QVERIFY(!shell.task());
        QVERIFY(test::waitFor([&] { return recorder.stopped(); }, 4000));
    }

    void aRunStartedBeforeTheTerminateFinishesIsKept()
    {
        // The terminate watcher notices the end some time after the runner has reported
        // it; a run started in between must survive the late clean-up, output included.
        // The watcher is held once it has seen the end, so the second run always starts
        // in that gap.
        FakeProcessRoute route;
        route.install();
        // The hook, the guard and the test share ownership, so the gate exists as long as a
        // watcher thread may still be inside it.
        auto gate = std::make_shared<Gate>();
        Shell::setTerminateWatchHook([gate] { gate->wait(); });
        // If a check fails early, this takes the hook out and frees a watcher that is still held.
        const auto unhook = qScopeGuard([gate] {
            Shell::setTerminateWatchHook({});
            gate->release();
        });
        Shell shell;
        EventRecorder recorder(shell);
        shell.run(QStringLiteral("sleep 30"), {}, false);
        bool completed = false;
        shell.terminate(5, [&] { completed = true; });
        // Both conditions together mark the gap: the runner has reported the end, and the watcher
        // has seen it but not yet cleaned up.
        QVERIFY(test::waitFor([&] { return recorder.stopped() && gate->waiting; }, 4000));
        QVERIFY(!completed);
        // The one second pause keeps this run alive while the released watcher does its clean-up,
        // so the checks below see whether that clean-up touched it.
        shell.run(QStringLiteral("bash -c 'sleep 1; echo second run'"), {}, false);
        gate->release();
        QVERIFY(test::waitFor([&] { return completed; }, 4000));
        QVERIFY(shell.isRunning());
        QVERIFY(shell.task());
        // A running process alone would not be enough: its output has to reach the recorder still,
        // so the clean-up must not have cut the new run's streams either.
        QVERIFY(test::waitFor([&] { return recorder.text(ShellEvent::Kind::Output).contains(QStringLiteral("second run")); },
                              5000));
        QVERIFY(test::waitFor([&] { return !shell.isRunning(); }, 5000));
    }

    void terminateTimeoutIsPrintedAsAFloatingPointNumber()
    {
        FakeProcessRoute route;
        route.install();
        Shell shell;
        shell.run(QStringLiteral("bash -c \"trap '' TERM; sleep 60\""), {}, false);
        // This command prints nothing to wait for, so the test asks about the process itself.
        // Without the wait the SIGTERM could arrive before the trap and end bash at once.
        QVERIFY(test::waitFor([&] { return test::ignoresSignal(shell.task()->pid(), SIGTERM); }));
        bool completed = false;
        StdoutCapture capture;
        shell.terminate(1, [&] { completed = true; });
        QVERIFY(test::waitFor([&] { return completed; }, 10000));
        // The limit is passed as the whole number 1 and has to be printed as 1.0.
        QVERIFY(capture.text().contains(QStringLiteral("ignored SIGTERM for 1.0s, killing it")));
    }

    void ptyRunMergesStreamsOnATerminal()
    {
        Shell shell;
        EventRecorder recorder(shell);
        shell.runInPseudoTerminal(QStringLiteral("test -t 1 && echo tty; echo err >&2; exit 5"), QDir::tempPath(),
                                  80, 24);
        QVERIFY(shell.isRunning());
        QVERIFY(test::waitFor([&] { return recorder.stopped(); }, 15000));
        QCOMPARE(recorder.kinds(), (QList<Kind>{Kind::Started, Kind::Output, Kind::Failed, Kind::Stopped}));
        // Both streams lead to the same terminal, so the error text arrives as Output in the order
        // written, with the terminal's line ends, and no Error event appears.
        QCOMPARE(recorder.text(Kind::Output), QStringLiteral("tty\r\nerr\r\n"));
        QVERIFY(!shell.isRunning());
        QVERIFY(!recorder.offMainThread);
    }

    void argvRunsPassOutsideTextLiterally_data()
    {
        QTest::addColumn<bool>("pty");
        QTest::newRow("pipes") << false;
        QTest::newRow("pseudo-terminal") << true;
    }

    void argvRunsPassOutsideTextLiterally()
    {
        QFETCH(bool, pty);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // Shell syntax in an argument stays one argument; nothing is expanded or run.
        const QStringList argv{QStringLiteral("printf"), QStringLiteral("[%s]|"), QStringLiteral("a b"),
                               QStringLiteral("$(touch pwned);`touch pwned2` ~ *"), QStringLiteral("$ZENK_ARGV_EXTRA")};
        Shell shell;
        EventRecorder recorder(shell);
        // The variable is set to "x" in both forms, so an expansion would print [x] where the
        // literal name is expected.
        if (pty)
            shell.runInPseudoTerminal(argv, folder.path(), 80, 24, {{QStringLiteral("ZENK_ARGV_EXTRA"), QStringLiteral("x")}});
        else
            shell.run(argv, folder.path(), {{QStringLiteral("ZENK_ARGV_EXTRA"), QStringLiteral("x")}});
        QVERIFY(test::waitFor([&] { return recorder.stopped(); }, 15000));
        QVERIFY2(recorder.kinds() == (QList<Kind>{Kind::Started, Kind::Output, Kind::Stopped}),
                 qPrintable(recorder.describeAll()));
        QCOMPARE(recorder.text(Kind::Output),
                 QStringLiteral("[a b]|[$(touch pwned);`touch pwned2` ~ *]|[$ZENK_ARGV_EXTRA]|"));
        // The folder is the working folder, where either touch would have left a file had it been
        // run.
        QVERIFY(QDir(folder.path()).isEmpty());

        // The extra variables reach the program's environment.
        Shell env;
        EventRecorder envRecorder(env);
        env.run(QStringList{QStringLiteral("printenv"), QStringLiteral("ZENK_ARGV_EXTRA")}, folder.path(),
                {{QStringLiteral("ZENK_ARGV_EXTRA"), QStringLiteral("from the caller")}});
        QVERIFY(test::waitFor([&] { return envRecorder.stopped(); }, 15000));
        QCOMPARE(envRecorder.text(Kind::Output), QStringLiteral("from the caller\n"));
    }

    void argvRunOfAMissingProgramFails()
    {
        Shell shell;
        EventRecorder recorder(shell);
        shell.run(QStringList{QStringLiteral("zenk-no-such-program")}, QDir::tempPath());
        QVERIFY(test::waitFor([&] { return recorder.stopped(); }, 5000));
        QCOMPARE(recorder.kinds(), (QList<Kind>{Kind::Started, Kind::Error, Kind::Failed, Kind::Stopped}));
        // The failed lookup is reported the way a shell would do it: Started first, then the
        // message as Error, then Failed with 127.
        QVERIFY(recorder.text(Kind::Error).contains(QStringLiteral("zenk-no-such-program: command not found")));
        QCOMPARE(recorder.events.at(2).status, 127);
        QVERIFY(!shell.isRunning());
    }

    void killProcessGroupRefusesAnythingButAPid_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("sent");  // "" = nothing sent
        // A negative number makes kill address the whole process group instead of a single
        // process.
        QTest::newRow("plain pid") << "4242" << "exec /bin/kill -9 -4242";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("zero") << "0" << "";
        // With 1 the command would read "kill -9 -1", which addresses every process the caller may
        // signal.
        QTest::newRow("one (init)") << "1" << "";
        QTest::newRow("negative") << "-5" << "";
        QTest::newRow("command") << "12; reboot" << "";
        QTest::newRow("spaces") << " 42" << "";
        // Only plain digits count as a pid, so a text that a lenient number parser would accept is
        // refused.
        QTest::newRow("exponent") << "1e3" << "";
        QTest::newRow("too large") << "99999999999" << "";
    }

    void killProcessGroupRefusesAnythingButAPid()
    {
        QFETCH(QString, id);
        QFETCH(QString, sent);
        FakeProcessRoute route;
        // The id in the first row could belong to a real group on this machine, so the route is
        // told not to execute anything.
        route.execute = false;
        route.install();
        bool completed = false;
        Shell::killProcessGroup(id, [&] { completed = true; });
        // The completion comes for refused ids too, so a caller that waits for it is not left
        // hanging.
        QVERIFY(test::waitFor([&] { return completed; }, 2000));
        QCOMPARE(route.sent(), sent.isEmpty() ? QStringList{} : QStringList{sent});
    }

    void killAllCommandText_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("sent");
        // The brackets keep grep from finding itself: the pattern [n]ginx matches "nginx", but not
        // the text "[n]ginx" in grep's own command line.
        QTest::newRow("two names")
            << QStringList{"nginx", "mailserver"}
            << "exec ps aux | grep '[n]ginx' | awk '{print $2}' | xargs sudo /bin/kill -9; "
               "ps aux | grep '[m]ailserver' | awk '{print $2}' | xargs sudo /bin/kill -9";
        QTest::newRow("one name has no trailing separator")
            << QStringList{"php-fpm"} << "exec ps aux | grep '[p]hp-fpm' | awk '{print $2}' | xargs sudo /bin/kill -9";
        // One unusable name refuses the whole list, so nothing is sent for nginx in this row
        // either.
        QTest::newRow("quote in a name is refused") << QStringList{"nginx", "x' ; reboot; '"} << "";
        QTest::newRow("empty name is refused") << QStringList{""} << "";
    }

    void killAllCommandText()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, sent);
        FakeProcessRoute route;
        route.execute = false;
        route.install();
        bool completed = false;
        Shell::killAll(names, [&] { completed = true; });
        QVERIFY(test::waitFor([&] { return completed; }, 2000));
        QCOMPARE(route.sent(), sent.isEmpty() ? QStringList{} : QStringList{sent});
    }

    void reloadNginxReadsThePidFile_data()
    {
        QTest::addColumn<QByteArray>("content");  // "-" = no file
        QTest::addColumn<QString>("sent");
        QTest::addColumn<QString>("printed");
        QTest::newRow("pid with line break") << QByteArray("1234\n") << "exec /bin/kill -HUP 1234"
                                             << "nginx reload (SIGHUP 1234) response: ";
        QTest::newRow("no file") << QByteArray("-") << "" << "nginx reload: no tracked pid file at ";
        // Content that is only white space is treated like a missing file, while other text that
        // is not a usable pid gets the message about an invalid one.
        QTest::newRow("empty file") << QByteArray("  \n") << "" << "nginx reload: no tracked pid file at ";
        QTest::newRow("not a number") << QByteArray("1; reboot") << "" << "nginx reload: invalid pid in ";
        QTest::newRow("pid 1") << QByteArray("1") << "" << "nginx reload: invalid pid in ";
    }

    void reloadNginxReadsThePidFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, sent);
        QFETCH(QString, printed);
        const QString pidFile = Paths::pidPath() + QStringLiteral("nginx.pid");
        // Removes what an earlier run may have left, since the row without a file depends on it
        // being absent.
        QFile::remove(pidFile);
        if (content != "-")
            writeText(pidFile, content);
        FakeProcessRoute route;
        route.execute = false;
        route.install();
        bool completed = false;
        StdoutCapture capture;
        Shell::reloadNginx([&] { completed = true; });
        QVERIFY(test::waitFor([&] { return completed; }, 2000));
        // Only the beginning of the message is in the table; the path or the helper's answer
        // follows it.
        QVERIFY2(capture.text().contains(printed), qPrintable(capture.text()));
        QCOMPARE(route.sent(), sent.isEmpty() ? QStringList{} : QStringList{sent});
        QFile::remove(pidFile);
    }

    void runQuietlyPrintsBothStreams()
    {
        Shell shell;
        bool completed = false;
        StdoutCapture capture;
        shell.runQuietly(QStringLiteral("bash -c 'echo out-text; echo err-text >&2'"), false, [&] { completed = true; });
        QVERIFY(test::waitFor([&] { return completed; }, 10000));
        const QString printed = capture.text();
        QVERIFY(printed.indexOf(QStringLiteral("out-text")) >= 0);
        // The standard output is printed ahead of the error text.
        QVERIFY(printed.indexOf(QStringLiteral("err-text")) > printed.indexOf(QStringLiteral("out-text")));

        shell.setLaunchPath(QStringLiteral("/nonexistent/shell"));
        completed = false;
        shell.runQuietly(QStringLiteral("true"), false, [&] { completed = true; });
        // The completion also runs when the process could not be launched, and the reason is
        // printed instead of being returned.
        QVERIFY(test::waitFor([&] { return completed; }, 10000));
        QVERIFY(capture.text().contains(QStringLiteral("Failed to launch quiet process: ")));
    }

    // Every way a child is started hands it descriptors 0, 1 and 2 only, even while the
    // application holds a descriptor that is not close-on-exec. Each child writes the
    // list of what it holds to a file that appears whole.
    void childrenHoldOnlyTheirStandardStreams_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("services' start") << QStringLiteral("run");
        QTest::newRow("pseudo-terminal") << QStringLiteral("pty");
        QTest::newRow("synchronous output") << QStringLiteral("output");
        QTest::newRow("detached opener") << QStringLiteral("detached");
    }

    void childrenHoldOnlyTheirStandardStreams()
    {
        QFETCH(QString, way);
        // Stays open until the test ends, so it is there to be inherited at the moment each child
        // is started.
        test::InheritableDescriptor careless;
        QVERIFY(careless.isInheritable());
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString listing = folder.filePath(QStringLiteral("fds"));
        // The list is written under another name and then renamed within the same folder, which
        // happens in one step, so a file found under the final name is complete.
        const QString script = QStringLiteral("exec > \"$1.part\"; ") + test::listDescriptorsScript()
                               + QStringLiteral("; mv \"$1.part\" \"$1\"");
        // After -c and the script, bash takes the next argument as $0 and the one after it as $1:
        // "list" is only a name, and the path becomes $1.
        const QStringList argv{QStringLiteral("-c"), script, QStringLiteral("list"), listing};
        const QString command = QStringLiteral("/bin/bash ") + shellJoin(argv);

        Shell shell;
        if (way == QStringLiteral("run"))
            shell.run(command, Environment{}, false);
        else if (way == QStringLiteral("pty"))
            shell.runInPseudoTerminal(command, folder.path(), 80, 24);
        else if (way == QStringLiteral("output"))
            shell.output(command);
        else
            QVERIFY(child::spawnDetached(QStringLiteral("/bin/bash"), argv).has_value());

        QVERIFY2(test::waitFor([&] { return QFile::exists(listing); }, 10000), "the child wrote no list");
        QFile file(listing);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QString why;
        QVERIFY2(test::listsOnlyStandardStreams(text, careless, &why), qPrintable(why));
        // Lets the run finish before the shell and the temporary folder are destroyed at the end
        // of the test.
        QVERIFY(test::waitFor([&] { return !shell.isRunning(); }, 10000));
    }

    // Started from a terminal (Zenk as the foreground job of the user's terminal), every
    // way of starting a child ends: the child has no terminal to be stopped by, and a
    // child on a pseudo-terminal of its own has that one as its terminal. Before, each of
    // them was stopped by the terminal's job control (tput reset in the start-up file,
    // a read from /dev/tty) and Zenk waited for it forever.
    void childrenStartedFromATerminalNeverWaitForIt_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("expected");
        // The first word shows that /dev/tty could not be opened, the second that the read after
        // it came back instead of stopping the child.
        const QString detached = QStringLiteral("no-terminal read-done");
        QTest::newRow("sourced output") << QStringLiteral("sourced output") << detached;
        QTest::newRow("synchronous output") << QStringLiteral("synchronous output") << detached;
        QTest::newRow("services' start") << QStringLiteral("services' start") << detached;
        QTest::newRow("isolated QProcess") << QStringLiteral("isolated QProcess") << detached;
        // The probe returns the value of a variable, not printed text; "yes" is what the start-up
        // file written by the test exports.
        QTest::newRow("login shell probe") << QStringLiteral("login shell probe") << QStringLiteral("yes");
        // The surrounding terminal is started with 100 and 50, so these numbers can only come from
        // the child's own pseudo-terminal.
        QTest::newRow("pseudo-terminal") << QStringLiteral("pseudo-terminal") << QStringLiteral("7 33");
    }

    void childrenStartedFromATerminalNeverWaitForIt()
    {
        QFETCH(QString, way);
        QFETCH(QString, expected);
        // A start-up file that sets the terminal up, as many users' do.
        writeText(m_home + QStringLiteral("/.bashrc"), "tput reset\nexport ZENK_PROBED=yes\n");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // tput in the start-up file needs a terminal type, and the environment of the test run may
        // not have one.
        environment.insert(QStringLiteral("TERM"), QStringLiteral("xterm-256color"));

        test::TerminalSession terminal;
        // Starts this same program in its second mode; the row's name becomes argv[2] and has to
        // match a branch in runOnTerminal() exactly.
        QVERIFY2(terminal.start(QCoreApplication::applicationFilePath(),
                                {QString::fromLatin1(kOnTerminalMode), way}, environment, 100, 50),
                 qPrintable(terminal.errorString()));
        // Each way takes well under a second; a child stopped by the terminal is never
        // continued, so this bound only has to be finite.
        const bool ended = terminal.waitForExit(30000);
        // Read before the kill below, after which there would be no stopped process left to name
        // in the failure message.
        const QStringList stopped = terminal.stoppedProcesses();
        const QString output = QString::fromLocal8Bit(terminal.output());
        terminal.kill();
        QVERIFY2(ended, qPrintable(QStringLiteral("the run never ended; stopped: ") + stopped.join(QStringLiteral("; "))
                                   + QStringLiteral("\nterminal:\n") + output));
        QCOMPARE(terminal.exitCode(), 0);
        QVERIFY2(output.contains(QStringLiteral("RESULT[") + expected + QLatin1Char(']')), qPrintable(output));
    }

    // A login shell is ended at its time limit even when it is stopped, where a SIGTERM
    // alone would wait for a continue that never comes.
    void stoppedLoginShellEndsAtItsTimeLimit()
    {
        // The shell stops itself while it reads the file, so the export after it is never reached
        // and the probe has no value to return.
        writeText(m_home + QStringLiteral("/.bashrc"), "kill -STOP $$\nexport ZENK_PROBED=yes\n");
        setLoginShellProbeTimeout(1);
        QElapsedTimer clock;
        clock.start();
        StdoutCapture capture;
        const auto value = Shell::loginShellVariable(QStringLiteral("ZENK_PROBED"));
        capture.restore();
        QVERIFY(!value);
        // The limit is 1 s; the wide bound only tells an end from a hang and leaves room for a
        // loaded machine.
        QVERIFY2(clock.elapsed() < 20000, qPrintable(QString::number(clock.elapsed())));
    }

    void sourcedOutputEndsAStoppedShellAtItsTimeLimit()
    {
        writeText(m_home + QStringLiteral("/.bashrc"), "kill -STOP $$\n");
        Shell shell;
        QElapsedTimer clock;
        clock.start();
        StdoutCapture capture;
        // The limit is given with the call, 1 s here, and does not come from
        // setLoginShellProbeTimeout().
        const QString result = shell.sourcedOutput(QStringLiteral("echo never"), 1);
        const QString printed = capture.text();
        capture.restore();
        QCOMPARE(result, QString());
        QVERIFY2(clock.elapsed() < 20000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(printed.contains(QStringLiteral("Login shell command timed out or was killed: echo never")));
        // The caller that shows the answer gets the reason too.
        const auto reason = shell.sourcedResult(QStringLiteral("echo never"), 1);
        QVERIFY(!reason);
        QVERIFY2(reason.error().contains(QStringLiteral("did not finish in time (1 s)")), qPrintable(reason.error()));
    }

    void currentEnvironmentIsACopy()
    {
        qputenv("ZENK_ENV_COPY", "1");
        // Reads the environment at the time of the call, so the variable set on the line before is
        // included.
        const Environment environment = Shell::currentEnvironment();
        QCOMPARE(environment.value(QStringLiteral("ZENK_ENV_COPY")), QStringLiteral("1"));
        QCOMPARE(environment.value(QStringLiteral("HOME")), m_home);
        qunsetenv("ZENK_ENV_COPY");
    }
};

int main(int argc, char* argv[])
{
    // Chooses between the two lives of this binary: runOnTerminal() when it was started with the
    // terminal mode's argument, the tests of ShellTest otherwise.
    return test::guilessMainWithOwnMode<ShellTest>(argc, argv, kOnTerminalMode, runOnTerminal);
}
#include "tst_shell.moc"
