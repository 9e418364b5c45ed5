/*
 * Starts a git process, waits for it and boils the result down to either its output or one line of
 * error text. Both public calls go through runGit, which fills an Outcome, and differ only in
 * which half of it they return. The calling thread is blocked throughout, up to ten seconds for
 * the start and then up to timeoutMs for the run.
 */
#include "studio/GitRunner.h"

#include "platform/ChildDescriptors.h"
#include "platform/MainThread.h"

#include <QProcess>
#include <QProcessEnvironment>

namespace zenk {

namespace {

struct Outcome {
    // Separates a git that never ran, explained by startError, from one that ran and failed,
    // explained by err.
    bool started = false;
    bool ok = false;
    QByteArray out;
    QByteArray err;
    QString startError;
};

Outcome runGit(const QString& folder, const QStringList& arguments, int timeoutMs)
{
    Outcome outcome;
    QProcess process;
    process.setProgram(GitRunner::program());
    process.setArguments(arguments);
    process.setWorkingDirectory(folder);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Makes git fail instead of waiting for credentials nobody can type; the null input below
    // likewise gives end of file to whatever reads it.
    env.insert(QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0"));
    // Keeps git's messages untranslated.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process.setProcessEnvironment(env);
    process.setStandardInputFile(QProcess::nullDevice());
    isolateChild(process);
    reportBlockingWait("git");
    process.start();
    if (!process.waitForStarted(10000)) {
        outcome.startError = process.errorString();
        return outcome;
    }
    outcome.started = true;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        // Gives the killed process up to two seconds to be collected before the QProcess is
        // destroyed.
        process.waitForFinished(2000);
        outcome.err = "git did not finish in time";
        return outcome;
    }
    outcome.out = process.readAllStandardOutput();
    outcome.err = process.readAllStandardError();
    // A crash can leave a meaningless exit code, so both conditions are needed.
    outcome.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return outcome;
}

} // namespace

QString GitRunner::program()
{
    return QStringLiteral("/usr/bin/git");
}

std::optional<QByteArray> GitRunner::run(const QString& folder, const QStringList& arguments, int timeoutMs)
{
    Outcome outcome = runGit(folder, arguments, timeoutMs);
    if (!outcome.ok) return std::nullopt;
    return outcome.out;
}

std::optional<QString> GitRunner::runForError(const QString& folder, const QStringList& arguments, int timeoutMs)
{
    const Outcome outcome = runGit(folder, arguments, timeoutMs);
    if (outcome.ok) return std::nullopt;
    if (!outcome.started) return QStringLiteral("Could not run git: ") + outcome.startError;
    const QString err = QString::fromUtf8(outcome.err).trimmed();
    // Trimming first keeps a leading blank line from becoming the answer; "fatal: a\nhint: b"
    // gives "fatal: a".
    if (!err.isEmpty()) return err.section(u'\n', 0, 0).trimmed();
    return QStringLiteral("git ") + arguments.join(u' ') + QStringLiteral(" failed.");
}

} // namespace zenk
