// Merging a workspace back through the system's git, on real repositories: what blocks
// a merge, the trial with merge-tree, the merge commit and a conflict that leaves the
// main checkout as it was.
#include "SitesFixture.h"

#include "sites/WorkspaceMergeGit.h"

#include <QFile>
#include <QProcess>
#include <QtTest>

using namespace zenk;
using namespace zenk::workspacegit;
using namespace sitestest;

namespace {

// Runs git in `folder` through -C, so the test process's own working directory plays no part, and
// blocks until it ends. A non-zero exit only logs a warning and still returns what was printed, so
// a setup step that fails shows up in a later comparison, not here.
QString git(const QString& folder, const QStringList& args)
{
    QProcess p;
    p.start("/usr/bin/git", QStringList{"-C", folder} + args);
    p.waitForFinished(60000);
    if (p.exitCode() != 0)
        qWarning() << "git" << args << p.readAllStandardError();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Writes, stages and commits one file on whatever the folder has checked out. QVERIFY returns from
// this helper only: the test is marked as failed, but its caller carries on.
void commitFile(const QString& folder, const QString& file, const QByteArray& text, const QString& message)
{
    QVERIFY(writeText(folder + "/" + file, text));
    git(folder, {"add", file});
    git(folder, {"commit", "-q", "-m", message});
}

// A main checkout on "main" with one commit, and a worktree of it on branch "feat".
struct Repos {
    QString main = scratch() + "/shop";
    QString ws = scratch() + "/ws-feat";
    // The member initialisers have already set both paths when this body runs. The steps depend on
    // their order: the worktree needs a commit to start its branch from, and a commit needs an
    // identity.
    Repos()
    {
        mkdir(main);
        // Naming the branch keeps the tests independent of the machine's init.defaultBranch
        // setting.
        git(main, {"init", "-q", "-b", "main"});
        // The identity goes into the repository's own config, which a linked worktree shares, so
        // commitFile() works in `ws` too.
        git(main, {"config", "user.email", "t@example.test"});
        git(main, {"config", "user.name", "T"});
        commitFile(main, "a.txt", "one\n", "first");
        // "feat" starts at the same commit as "main", so there is nothing to merge until a test
        // commits something.
        git(main, {"worktree", "add", "-q", "-b", "feat", ws});
    }
    // A fetch run in the main checkout writes this file, so its absence shows that none got that
    // far.
    bool fetchHeadExists() const { return QFile::exists(main + "/.git/FETCH_HEAD"); }
};

} // namespace

class SitesWorkspaceMergeTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before every test function and every data row, so each Repos is built in
    // a freshly reset tree.
    void init() { resetTree(); }

    // `setup` is a keyword that the test below turns into git commands or file changes; an empty
    // `expected` stands for "no problem", that is std::nullopt.
    void mainCheckoutProblems_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("expected"); // %1: the main checkout's folder
        QTest::newRow("clean on the target") << "" << "";
        QTest::newRow("dirty on the target") << "dirty"
            << "Your main site checkout at %1 has uncommitted changes on main, so the workspace cannot be merged into it. "
               "Commit or stash them there, then merge again.";
        QTest::newRow("another branch") << "develop"
            << "Your main site checkout at %1 is on develop, not main. Check out main there, then merge again.";
        QTest::newRow("detached") << "detached"
            << "Your main site checkout at %1 is on a detached HEAD, not main. Check out main there, then merge again.";
        QTest::newRow("not a repository") << "nogit" << "Could not read the state of the main site’s repository.";
    }

    void mainCheckoutProblems()
    {
        QFETCH(QString, setup);
        QFETCH(QString, expected);
        Repos r;
        if (setup == "dirty") QVERIFY(writeText(r.main + "/a.txt", "changed\n"));
        if (setup == "develop") git(r.main, {"checkout", "-q", "-b", "develop"});
        if (setup == "detached") git(r.main, {"checkout", "-q", "--detach"});
        if (setup == "nogit") QDir(r.main + "/.git").removeRecursively();
        const auto problem = mainCheckoutProblem(r.main, "main");
        // The message names the folder, which is known only at run time, so the row carries %1 and
        // it is filled in here. The "nogit" text has no %1 and passes through unchanged.
        QCOMPARE(problem, expected.isEmpty() ? std::nullopt : std::optional<QString>(expected.arg(r.main)));

        // The merge stops at the same message before fetching anything.
        if (!expected.isEmpty()) {
            QCOMPARE(merge("feat", r.ws, r.main, "main", QProcessEnvironment::systemEnvironment()),
                     MergeResult(expected.arg(r.main)));
            QVERIFY(!r.fetchHeadExists());
        }
    }

    // Builds up the problems one at a time, so that each comparison shows which one is reported
    // when several apply.
    void blockers()
    {
        Repos r;
        QCOMPARE(mergeBlocker(r.ws, r.main, QStringLiteral("main")), MergeBlocker(NoBlocker{}));
        // A file git doesn't track yet is enough to count as uncommitted work.
        QVERIFY(writeText(r.ws + "/untracked.txt", "x"));
        QCOMPARE(mergeBlocker(r.ws, r.main, QStringLiteral("main")), MergeBlocker(UncommittedWorkspace{}));
        // The main checkout's problem comes first; an empty target skips it.
        git(r.main, {"checkout", "-q", "-b", "develop"});
        // Both checkouts now have a problem. Only the alternative's type is checked, since
        // mainCheckoutProblems() covers the wording.
        QVERIFY(std::holds_alternative<QString>(mergeBlocker(r.ws, r.main, QStringLiteral("main"))));
        QCOMPARE(mergeBlocker(r.ws, r.main, QString()), MergeBlocker(UncommittedWorkspace{}));
        QCOMPARE(mergeBlocker(r.ws, r.main, std::nullopt), MergeBlocker(UncommittedWorkspace{}));
    }

    // The commit's subject holds the name given to merge(), then the workspace's branch in
    // brackets; a detached workspace has no branch, so the brackets go.
    void aCleanMergeMakesTheNamedCommit_data()
    {
        QTest::addColumn<bool>("detached");
        QTest::addColumn<QString>("message");
        QTest::newRow("on a branch") << false << "Merge workspace feat (feat)";
        QTest::newRow("detached workspace") << true << "Merge workspace feat";
    }

    void aCleanMergeMakesTheNamedCommit()
    {
        QFETCH(bool, detached);
        QFETCH(QString, message);
        Repos r;
        // Each side commits a different file, so the histories diverge without a conflict and a
        // fast-forward is impossible.
        commitFile(r.ws, "b.txt", "feature\n", "feature work");
        commitFile(r.main, "c.txt", "main work\n", "main work"); // diverged: a real merge commit
        if (detached) git(r.ws, {"checkout", "-q", "--detach"});
        // Taken before the merge, so the last check can look for this exact commit in main's
        // history.
        const QString workspaceHead = git(r.ws, {"rev-parse", "HEAD"});
        // Must be "no" here, or the "yes" after the merge would prove nothing.
        QCOMPARE(isMerged(r.ws, r.main, "main"), Answer::no);
        QCOMPARE(merge("feat", r.ws, r.main, "main", QProcessEnvironment::systemEnvironment()), MergeResult(Merged{}));
        QCOMPARE(git(r.main, {"log", "-1", "--format=%s"}), message);
        QVERIFY(QFile::exists(r.main + "/b.txt"));
        QCOMPARE(isMerged(r.ws, r.main, "main"), Answer::yes);
        QCOMPARE(isAncestor(r.main, workspaceHead, "main"), Answer::yes);
    }

    void nothingToMergeStillSucceeds()
    {
        Repos r;
        QCOMPARE(merge("feat", r.ws, r.main, "main", QProcessEnvironment::systemEnvironment()), MergeResult(Merged{}));
        // The trial is given neither the workspace nor its branch, so it is called after merge()
        // has run on this main checkout.
        QCOMPARE(mergeTreeDryRun(r.main, "main"), DryRun::clean);
    }

    void aConflictIsFoundByTheTrialAndLeavesNoMergeBehind()
    {
        Repos r;
        // Both sides replace the only line of a.txt, "one", with different text, which git cannot
        // combine.
        commitFile(r.ws, "a.txt", "workspace\n", "ws edit");
        commitFile(r.main, "a.txt", "main\n", "main edit");
        const QString before = git(r.main, {"rev-parse", "HEAD"});
        QCOMPARE(merge("feat", r.ws, r.main, "main", QProcessEnvironment::systemEnvironment()), MergeResult(Conflict{}));
        QCOMPARE(mergeTreeDryRun(r.main, "main"), DryRun::conflict);
        // MERGE_HEAD exists while a merge is in progress. Its absence, an unmoved HEAD and an
        // empty status together show that the main checkout is as it was.
        QVERIFY(!QFile::exists(r.main + "/.git/MERGE_HEAD"));
        QCOMPARE(git(r.main, {"rev-parse", "HEAD"}), before);
        QCOMPARE(git(r.main, {"status", "--porcelain"}), QString());
    }

    void ancestryAndBase()
    {
        Repos r;
        // A well-formed object name that no commit here has gives a plain "no", unlike the missing
        // base branch below, which gives "unknown".
        QCOMPARE(isAncestor(r.main, QString(40, 'e'), "HEAD"), Answer::no);
        QCOMPARE(resolveCommit(r.main, "no-such-branch"), std::nullopt);
        QCOMPARE(resolveCommit(r.main, "main")->size(), 40);
        // Without "origin" the base is the main checkout's own branch.
        QCOMPARE(containsBase(r.ws, r.main, "main"), Answer::yes);
        // Main is now one commit ahead of "feat", so the workspace no longer contains its base.
        commitFile(r.main, "c.txt", "new on main\n", "main moves on");
        QCOMPARE(containsBase(r.ws, r.main, "main"), Answer::no);
        QCOMPARE(containsBase(r.ws, r.main, "missing"), Answer::unknown);
    }

    void gitFailuresBecomeTexts()
    {
        Repos r;
        // This is git's own English message, expected without its trailing newline.
        QCOMPARE(runGitForError(r.main, {"checkout", "no-such-branch"}),
                 std::optional<QString>("error: pathspec 'no-such-branch' did not match any file(s) known to git"));
        // Here std::nullopt means that git succeeded; from runGit() below it means that git
        // failed.
        QCOMPARE(runGitForError(r.main, {"status"}), std::nullopt);
        setGitProgramForTesting(scratch() + "/no-git-here");
        const auto missing = runGitForError(r.main, {"status"});
        QCOMPARE(runGit(r.main, {"status"}), std::nullopt);
        QCOMPARE(mainCheckoutProblem(r.main, "main"), std::optional<QString>("Could not read the state of the main site’s repository."));
        // The program is set through a free function, not on an object of this test, so it has to
        // be put back for whatever runs git next.
        setGitProgramForTesting("/usr/bin/git");
        QVERIFY(missing && missing->startsWith("Could not run git: "));
    }
};

QTEST_GUILESS_MAIN(SitesWorkspaceMergeTest)
#include "tst_sites_workspacemerge.moc"
