// The studio's git status of a checkout: commits ahead of the upstream and whether a
// remote exists, read off the caller's thread, with only the latest request answered.
#include "desktop/StudioGitStatusReader.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSemaphore>
#include <QtTest>

#include <atomic>

using namespace zenk;

namespace {

// Runs git and blocks until it exits, for at most 60 seconds. The identity is passed on the
// command line, so a commit works on a machine that has no git user configured.
void git(const QString& folder, const QStringList& args)
{
    QProcess p;
    p.start("/usr/bin/git", QStringList{"-C", folder, "-c", "user.email=t@e.test", "-c", "user.name=T"} + args);
    p.waitForFinished(60000);
}

void commit(const QString& folder, const QString& name)
{
    QFile f(folder + "/" + name);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.close();
    git(folder, {"add", name});
    git(folder, {"commit", "-q", "-m", name});
}

} // namespace

class ShellGitStatusTest : public QObject {
    Q_OBJECT

private slots:
    void inspection()
    {
        const QString origin = QDir::homePath() + "/origin", clone = QDir::homePath() + "/clone", plain = QDir::homePath() + "/plain",
                      lonely = QDir::homePath() + "/lonely";
        QDir().mkpath(origin);
        QDir().mkpath(plain);
        QDir().mkpath(lonely);
        git(origin, {"init", "-q", "-b", "main"});
        commit(origin, "a");
        git(QDir::homePath(), {"clone", "-q", origin, clone});
        // Cloning makes the clone's main track origin/main, so these two commits, never pushed,
        // leave it 2 ahead.
        commit(clone, "b");
        commit(clone, "c");
        git(lonely, {"init", "-q", "-b", "main"});
        commit(lonely, "a");

        struct Case { QString folder; StudioGitStatus expected; };
        // Without an upstream the count is absent rather than 0. A repository with a commit but no
        // remote and a folder that is no repository give the same answer.
        const QList<Case> cases = {
            {clone, {2, true}},
            {lonely, {std::nullopt, false}},
            {plain, {std::nullopt, false}},
        };
        for (const Case& c : cases)
            QCOMPARE(StudioGitStatusReader::inspectWorktree(c.folder), c.expected);
    }

    void onlyTheLatestRequestIsAnswered()
    {
        // The semaphore starts at 0, so an inspection of "first" waits until the test releases it
        // once.
        QSemaphore gate;
        // Atomic because the inspections count on another thread while the test polls here.
        std::atomic<int> inspected = 0;
        StudioGitStatusReader reader([&](const QString& folder) {
            if (folder == "first") gate.acquire(); // held until the second request is made
            ++inspected;
            return StudioGitStatus{folder == "first" ? 1 : 2, true};
        });
        QList<StudioGitStatus> answers;
        reader.refresh("first", this, [&](const StudioGitStatus& s) { answers << s; });
        // Gives the first inspection time to start and reach the gate before the second request
        // overtakes it.
        QTest::qWait(50);
        reader.refresh("second", this, [&](const StudioGitStatus& s) { answers << s; });
        gate.release();
        QTRY_COMPARE(inspected.load(), 2);
        QTRY_COMPARE(answers.size(), 1);
        // Both inspections have ended by now; the pause leaves room for a late answer to the
        // first, which would make the list longer.
        QTest::qWait(100);
        QCOMPARE(answers, (QList<StudioGitStatus>{{2, true}}));

        // A cancel before the answer: nothing is delivered.
        reader.refresh("first", this, [&](const StudioGitStatus& s) { answers << s; });
        QTest::qWait(50); // it has started and waits at the gate
        reader.cancel();
        gate.release();
        QTRY_COMPARE(inspected.load(), 3);
        QTest::qWait(100);
        QCOMPARE(answers.size(), 1);
    }
};

QTEST_GUILESS_MAIN(ShellGitStatusTest)
#include "tst_shell_gitstatus.moc"
