#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QProcess>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTest>

#include <cstring>
#include <expected>

namespace zenk::test {

// What a program wrote (standard output and error merged) and its exit code (-1 when it
// crashed or did not finish in time).
struct ProgramOutput {
    int exitCode = -1;
    QByteArray text;
};

// Runs `program` and waits for it, at most `timeoutMs`; `folder` is its working folder
// when given.
ProgramOutput runProgram(const QString& program, const QStringList& arguments, const QString& folder = {},
                         int timeoutMs = 60000);

// The second ordinary user the tests act as to prove that another local user gets
// nothing of this one's ($ZENK_OTHER_USER, made by scripts/test), or an error saying why
// there is none.
std::expected<QString, QString> otherUser();

// Runs `program` as that user (runuser through root, with sudo -n when this test is not
// root) from "/", turning this thread's event loop meanwhile (the server it reaches may
// answer through it), at most `timeoutMs`. Its output, or an error when there is no such
// user.
std::expected<ProgramOutput, QString> runAsOtherUser(const QString& program, const QStringList& arguments,
                                                     int timeoutMs = 30000);

// Starts the Python program tests/support/`script` as `user` (runuser through root, with
// sudo -n when this test is not root) from "/", its text on the command line (the other
// user may not read the test's folders); false, with `error` saying why, when it did not
// start.
bool startPythonAs(QProcess& process, const QString& user, const QString& script, const QStringList& arguments,
                   QString* error);

// Ends a program started so that it ends when its standard input closes: closes it and
// waits, and asks it to end (SIGTERM) when it is still there after five seconds.
void endByClosingInput(QProcess& process);

// Runs this test program again with `argument`, a mode its main() serves by itself (a
// run that must end its application object, which a test function cannot), and says
// what went wrong: empty when the run exited normally with 0 and wrote `first` before
// `then`, else what it wrote.
QString runsOwnModeInOrder(const QString& argument, const QByteArray& first, const QByteArray& then);

// The main() of a test program that serves `mode` (for runsOwnModeInOrder) with
// `runMode`, and otherwise runs the test object `Test` as QTEST_GUILESS_MAIN does.
template <class Test>
int guilessMainWithOwnMode(int argc, char* argv[], const char* mode, int (*runMode)(int, char*[]))
{
    if (argc > 1 && std::strcmp(argv[1], mode) == 0)
        return runMode(argc, argv);
    QCoreApplication app(argc, argv);
    Test test;
    return QTest::qExec(&test, argc, argv);
}

// One live process of the system table.
struct ProcessInfo {
    qint64 pid = 0;
    qint64 ppid = 0;
    QByteArray commandLine;  // arguments joined by blanks
    qint64 processGroup = 0;
};

// Every live process (zombies left out).
QList<ProcessInfo> processTable();

// True for a process that is running or sleeping; a zombie (it still has a /proc entry)
// does not count.
bool isAlive(qint64 pid);

// Every live process whose command line names `base`, with all its descendants.
QSet<qint64> processesOfBase(const QString& base);

// Every live process in one of these process groups: what a server's master left behind
// (its workers keep its group after it died, even when nobody is their parent any more).
QSet<qint64> processesInGroups(const QSet<qint64>& groups);

// Whether `pid` or one of its descendants ignores (`trap '' TERM`) or catches (`trap
// '...' HUP`) `signal`, from the masks in /proc/<pid>/status: a test waits for this
// before it sends a shell the signal, instead of guessing how long the trap takes.
bool ignoresSignal(qint64 pid, int signal);
bool catchesSignal(qint64 pid, int signal);

// "<pid> <command line>" for each of `pids` still alive, one per line.
QString describeProcesses(const QSet<qint64>& pids);

} // namespace zenk::test
