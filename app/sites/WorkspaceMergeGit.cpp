/*
 * Answers questions about a workspace's git checkout and merges its commits into the main one.
 * Three runners start git and wait for it to exit, each keeping a different part of the result:
 * the output, the exit status or one line of the errors. The query functions turn these into
 * answers or user-facing texts. merge() chains them in a fixed order: check the main checkout,
 * fetch, try the merge without touching files, merge for real, and on failure look for unmerged
 * paths before aborting.
 */
#include "sites/WorkspaceMergeGit.h"

#include "platform/ChildDescriptors.h"
#include "platform/Log.h"
#include "platform/MainThread.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>

namespace zenk::workspacegit {

namespace {

// The static is handed out by reference, so the setter changes the same string that later runs
// read.
QString& programSlot()
{
    static QString program = QStringLiteral("/usr/bin/git");
    return program;
}

QStringList argv(const QString& folder, const QStringList& arguments)
{
    // -C has to precede the subcommand: folder "/srv/a" with {"status"} becomes -C /srv/a status.
    return QStringList{QStringLiteral("-C"), folder} + arguments;
}

std::optional<QString> decodeUtf8(const QByteArray& bytes)
{
    // Stateless makes a sequence cut off at the end of the input an error instead of something
    // held back for a next call. Storing the result as a QString runs the conversion, which must
    // happen before hasError() is asked.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QString nameOf(DryRun d)
{
    switch (d) {
    case DryRun::clean: return QStringLiteral("clean");
    case DryRun::conflict: return QStringLiteral("conflict");
    case DryRun::unknown: break;
    }
    return QStringLiteral("unknown");
}

} // namespace

QString gitProgram() { return programSlot(); }
void setGitProgramForTesting(const QString& program) { programSlot() = program; }

std::optional<QString> runGit(const QString& folder, const QStringList& arguments)
{
    QProcess p;
    p.setStandardErrorFile(QProcess::nullDevice());
    isolateChild(p);
    reportBlockingWait("git");
    p.start(gitProgram(), argv(folder, arguments));
    // -1 lifts Qt's default limit of 30 seconds, here and in the wait for the exit.
    if (!p.waitForStarted(-1))
        return std::nullopt;
    p.waitForFinished(-1);
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    auto text = decodeUtf8(p.readAllStandardOutput());
    if (!text)
        return std::nullopt;
    // Trimming also eats the leading space of a first status line such as " M a.txt", so callers
    // here only test status output for being empty.
    return text->trimmed();
}

std::optional<int> runGitExitStatus(const QString& folder, const QStringList& arguments)
{
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    isolateChild(p);
    reportBlockingWait("git");
    p.start(gitProgram(), argv(folder, arguments));
    if (!p.waitForStarted(-1))
        return std::nullopt;
    p.waitForFinished(-1);
    if (p.exitStatus() != QProcess::NormalExit)
        return 128 + 15; // killed: never 0 or 1
    return p.exitCode();
}

std::optional<QString> runGitForError(const QString& folder, const QStringList& arguments,
                                      const std::optional<QProcessEnvironment>& environment)
{
    QProcess p;
    // Without an environment the child inherits this process's own.
    if (environment)
        p.setProcessEnvironment(*environment);
    p.setStandardOutputFile(QProcess::nullDevice());
    isolateChild(p);
    reportBlockingWait("git");
    p.start(gitProgram(), argv(folder, arguments));
    if (!p.waitForStarted(-1))
        return QStringLiteral("Could not run git: ") + p.errorString();
    p.waitForFinished(-1);
    if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
        return std::nullopt;
    const QString errors = decodeUtf8(p.readAllStandardError()).value_or(QString());
    static const QRegularExpression lineBreaks(QStringLiteral("[\\n\\r\\x{2028}\\x{2029}\\x{0085}\\x{000B}\\x{000C}]"));
    // Empty pieces are skipped, so the loop body runs at most once: it returns the first piece or,
    // when that holds only spaces and tabs, breaks out to the generic text below.
    for (const QString& line : errors.split(lineBreaks, Qt::SkipEmptyParts)) {
        QString trimmed = line;
        while (trimmed.startsWith(u' ') || trimmed.startsWith(u'\t')) trimmed.remove(0, 1);
        while (trimmed.endsWith(u' ') || trimmed.endsWith(u'\t')) trimmed.chop(1);
        if (!trimmed.isEmpty())
            return trimmed;
        break;
    }
    return QStringLiteral("git ") + arguments.value(0) + QStringLiteral(" failed.");
}

std::optional<QString> resolveCommit(const QString& folder, const QString& name)
{
    // The ^{commit} suffix follows an annotated tag to its commit and makes git fail for a name
    // that leads to a tree or blob.
    auto out = runGit(folder, {QStringLiteral("rev-parse"), QStringLiteral("--verify"), QStringLiteral("--quiet"),
                               name + QStringLiteral("^{commit}")});
    if (!out || out->isEmpty())
        return std::nullopt;
    return out;
}

Answer isAncestor(const QString& folder, const QString& ancestor, const QString& descendant)
{
    // A commit the repository does not hold is no ancestor of anything in it.
    if (runGitExitStatus(folder, {QStringLiteral("cat-file"), QStringLiteral("-e"), ancestor + QStringLiteral("^{commit}")}) != 0)
        return Answer::no;
    // merge-base exits with 0 for an ancestor, 1 for none and another code on errors. An empty
    // optional equals neither number, so it too ends as unknown.
    const auto status = runGitExitStatus(folder, {QStringLiteral("merge-base"), QStringLiteral("--is-ancestor"), ancestor, descendant});
    if (status == 0) return Answer::yes;
    if (status == 1) return Answer::no;
    return Answer::unknown;
}

Answer isMerged(const QString& workspace, const QString& mainCheckout, const QString& targetBranch)
{
    const auto head = resolveCommit(workspace, QStringLiteral("HEAD"));
    if (!head) return Answer::unknown;
    const auto target = resolveCommit(mainCheckout, targetBranch);
    if (!target) return Answer::unknown;
    // Uncommitted changes mean there is work the target cannot hold yet, so the answer is no even
    // when HEAD itself was merged.
    const auto status = runGit(workspace, {QStringLiteral("status"), QStringLiteral("--porcelain")});
    if (!status) return Answer::unknown;
    if (!status->isEmpty()) return Answer::no;
    // Asked in the main checkout: a workspace commit that was never fetched there is missing from
    // it, which isAncestor() answers with no.
    return isAncestor(mainCheckout, *head, *target);
}

Answer containsBase(const QString& workspace, const QString& mainCheckout, const QString& baseBranch)
{
    // With an origin remote the base is the workspace's own remote-tracking branch, for example
    // origin/main; otherwise it is the local branch of the main checkout. No fetch happens here,
    // so the answer is as fresh as the last one.
    const bool hasOrigin = runGit(mainCheckout, {QStringLiteral("remote"), QStringLiteral("get-url"), QStringLiteral("origin")}).has_value();
    const auto base = hasOrigin ? resolveCommit(workspace, QStringLiteral("origin/") + baseBranch)
                                : resolveCommit(mainCheckout, baseBranch);
    if (!base) return Answer::unknown;
    const auto head = resolveCommit(workspace, QStringLiteral("HEAD"));
    if (!head) return Answer::unknown;
    return isAncestor(workspace, *base, *head);
}

std::optional<QString> mainCheckoutProblem(const QString& mainCheckout, const QString& targetBranch)
{
    const auto status = runGit(mainCheckout, {QStringLiteral("status"), QStringLiteral("--porcelain")});
    if (!status)
        return QStringLiteral("Could not read the state of the main site’s repository.");
    // symbolic-ref fails on a detached HEAD, which leaves branch empty and leads to the last
    // message.
    const auto branch = runGit(mainCheckout, {QStringLiteral("symbolic-ref"), QStringLiteral("--quiet"), QStringLiteral("--short"), QStringLiteral("HEAD")});
    if (branch && *branch == targetBranch) {
        if (status->isEmpty())
            return std::nullopt;
        return QStringLiteral("Your main site checkout at %1 has uncommitted changes on %2, so the workspace cannot be "
                              "merged into it. Commit or stash them there, then merge again.")
            .arg(mainCheckout, targetBranch);
    }
    return QStringLiteral("Your main site checkout at %1 is on %2, not %3. Check out %3 there, then merge again.")
        .arg(mainCheckout, branch ? *branch : QStringLiteral("a detached HEAD"), targetBranch);
}

MergeBlocker mergeBlocker(const QString& workspace, const QString& mainCheckout, const std::optional<QString>& targetBranch)
{
    // A problem in the main checkout wins over uncommitted workspace changes; with no target
    // branch, or an empty one, only the workspace is looked at.
    if (targetBranch && !targetBranch->isEmpty()) {
        if (auto problem = mainCheckoutProblem(mainCheckout, *targetBranch))
            return *problem;
    }
    const auto status = runGit(workspace, {QStringLiteral("status"), QStringLiteral("--porcelain")});
    if (status && !status->isEmpty())
        return UncommittedWorkspace{};
    return NoBlocker{};
}

DryRun mergeTreeDryRun(const QString& mainCheckout, const QString& targetBranch)
{
    // merge-tree works on objects alone and leaves the index and the files as they are. FETCH_HEAD
    // is whatever was fetched last into this checkout, so the workspace must be fetched first.
    const auto status = runGitExitStatus(mainCheckout, {QStringLiteral("merge-tree"), QStringLiteral("--write-tree"), targetBranch, QStringLiteral("FETCH_HEAD")});
    if (status == 0) return DryRun::clean;
    if (status == 1) return DryRun::conflict;
    return DryRun::unknown;
}

MergeResult merge(const QString& workspaceName, const QString& workspace, const QString& mainCheckout,
                  const QString& targetBranch, const QProcessEnvironment& environment)
{
    if (auto problem = mainCheckoutProblem(mainCheckout, targetBranch))
        return *problem;
    // Writes the workspace's HEAD to FETCH_HEAD in the main checkout, which both the trial and the
    // real merge name as the side to bring in.
    if (auto failure = runGitForError(mainCheckout, {QStringLiteral("fetch"), QStringLiteral("--quiet"), workspace, QStringLiteral("HEAD")}, environment))
        return QStringLiteral("Could not read the workspace’s commits into the main site: ") + *failure;
    const DryRun trial = mergeTreeDryRun(mainCheckout, targetBranch);
    // Only a certain conflict stops here. An unknown trial, such as from a git without
    // --write-tree, goes on and lets the real merge decide.
    if (trial == DryRun::conflict)
        return Conflict{};
    const auto branch = runGit(workspace, {QStringLiteral("symbolic-ref"), QStringLiteral("--quiet"), QStringLiteral("--short"), QStringLiteral("HEAD")});
    QString message = QStringLiteral("Merge workspace ") + workspaceName;
    // On a detached HEAD the brackets are left out: "Merge workspace blue (fix)" becomes "Merge
    // workspace blue".
    if (branch)
        message += QStringLiteral(" (") + *branch + QStringLiteral(")");
    const auto failure = runGitForError(mainCheckout, {QStringLiteral("merge"), QStringLiteral("--no-edit"), QStringLiteral("-m"), message, QStringLiteral("FETCH_HEAD")}, environment);
    if (!failure)
        return Merged{};
    logLine(QStringLiteral("[ZenkDevtools] workspace merge: git merge failed after a %1 dry run: %2").arg(nameOf(trial), *failure));
    // Has to run before the abort, which clears the unmerged entries that tell a conflict from
    // another failure.
    const auto unmerged = runGit(mainCheckout, {QStringLiteral("diff"), QStringLiteral("--name-only"), QStringLiteral("--diff-filter=U")});
    runGitForError(mainCheckout, {QStringLiteral("merge"), QStringLiteral("--abort")}, environment);
    if (unmerged && !unmerged->isEmpty())
        return Conflict{};
    return QStringLiteral("Could not merge the workspace into %1: %2").arg(targetBranch, *failure);
}

} // namespace zenk::workspacegit
