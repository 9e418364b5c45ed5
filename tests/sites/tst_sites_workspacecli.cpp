// The zenk tool's workspace commands on a real git repository: create (worktree, link,
// database by mode, registry entry), info, serve-host, merge and delete, their ERROR lines,
// and the tool and the application changing workspaces.json at once.
#include "SitesFixture.h"

#include "api/WorkspaceCliResults.h"
#include "api/WorkspaceHostNames.h"
#include "core/CliOutput.h"
#include "sites/SiteWorkspace.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <atomic>
#include <thread>

using namespace zenk;
using namespace sitestest;

namespace {

// One finished call of the tool. Its output streams stay apart because the tests parse `out` for
// JSON and ERROR lines, while `err` only adds detail to failure messages. A code of -1 marks a
// process that did not exit normally, so it matches neither the 0 nor the 1 the tests compare
// with.
struct Run {
    int code = -1;
    QString out, err;
};

// With ZENK_BUILD_BIN unset this becomes "/zenk", which initTestCase then reports as not built.
QString cli() { return qEnvironmentVariable("ZENK_BUILD_BIN") + "/zenk"; }

// The working folder is part of the input: "workspace <label>" names no parent site, so it has to
// run inside the site's folder, while commands given full paths or hosts are run from scratch().
// QProcess starts the tool without a shell, so each argument arrives exactly as written.
Run zenkIn(const QString& folder, const QStringList& args)
{
    QProcess p;
    p.setWorkingDirectory(folder);
    p.start(cli(), args);
    p.waitForFinished(120000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// Runs git in the given folder and returns its standard output trimmed, so a branch name or commit
// hash can be compared directly without the trailing newline.
QString git(const QString& folder, const QStringList& args)
{
    QProcess p;
    p.start("/usr/bin/git", QStringList{"-C", folder} + args);
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Searches from the last line backwards for one that starts with '{', so progress text before or
// after the JSON does not matter. Without such a line, or when it does not parse, the object is
// empty, and looking up a key then yields false or an empty array.
QJsonObject lastJson(const QString& output)
{
    const QStringList lines = output.split('\n', Qt::SkipEmptyParts);
    for (auto it = lines.crbegin(); it != lines.crend(); ++it)
        if (it->startsWith('{'))
            return QJsonDocument::fromJson(it->toUtf8()).object();
    return {};
}

QString registry() { return kestro() + "/workspaces.json"; }
QString workspaceFolder(const QString& label) { return base() + "/workspaces/shop/" + label; }

} // namespace

// The QtTest runner calls the private slots by name: init before each test function and again
// before each data row, and a slot ending in _data supplies the rows for its namesake. `site` is
// the only state the tests share, and init sets it afresh, so no test depends on another's result.
class SitesWorkspaceCliTest : public QObject {
    Q_OBJECT

    QString site;

private slots:
    // A failure here makes QtTest skip the remaining tests, so a missing tool gives one clear
    // message instead of a failure in each of them.
    void initTestCase() { QVERIFY2(QFileInfo(cli()).isExecutable(), "the zenk tool is not built"); }

    void init()
    {
        resetTree();
        const QString parked = mkdir(scratch() + "/parked");
        site = mkdir(parked + "/shop");
        // The parent lies in a parked folder, so its folder name alone makes it the site "shop".
        // The workspace links are looked for in the other configured folder, Sites.
        writeConfig({kestro() + "/Sites/", parked});
        writeText(site + "/public/index.php", "<?php echo 'ok';");
        // Ignored files are not committed, so a new worktree does not get them from git. Whatever
        // .env or database a workspace ends up with has therefore been put there by the tool.
        writeText(site + "/.gitignore", ".env\ndatabase/\n");
        writeText(site + "/.env", "APP_URL=http://shop.test\nDB_CONNECTION=sqlite\nDB_DATABASE=database/app.sqlite\n");
        writeText(site + "/database/app.sqlite", "parent data");
        // The branch name is fixed because the tests expect "main" as the base branch, whatever
        // git's configured default is. The identity set next is stored in the repository, so
        // commits work on a machine without a global one, also from its worktrees.
        git(site, {"init", "-q", "-b", "main"});
        git(site, {"config", "user.email", "t@example.test"});
        git(site, {"config", "user.name", "T"});
        git(site, {"add", "."});
        git(site, {"commit", "-q", "-m", "first"});
    }

    void createsAServedWorktreeWithItsDatabase_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("databaseFile"); // in the workspace; empty: none of its own
        QTest::addColumn<QByteArray>("contents");
        // A shared workspace keeps the parent's DB_DATABASE value and records no database name.
        // The other two modes derive a name from the parent's file and the label: app.sqlite and
        // "feat" give app_feat.
        QTest::newRow("shared") << "shared" << "" << QByteArray();
        QTest::newRow("empty") << "empty" << "database/app_feat.sqlite" << QByteArray();
        QTest::newRow("clone") << "clone" << "database/app_feat.sqlite" << QByteArray("parent data");
    }

    void createsAServedWorktreeWithItsDatabase()
    {
        QFETCH(QString, mode);
        QFETCH(QString, databaseFile);
        QFETCH(QByteArray, contents);
        const Run r = zenkIn(site, {"workspace", "feat", "--database=" + mode, "--json"});
        QCOMPARE(r.code, 0);
        const WorkspaceServeResult served = WorkspaceServeResult::fromCliOutput(r.out);
        QVERIFY2(served.served, qPrintable(r.out + r.err));
        QCOMPARE(served.url, std::optional<QString>("http://feat.shop.test"));

        const auto list = workspacefile::load(registry());
        // The size is checked before first() is used, since first() must not be called on an empty
        // list. A failed QVERIFY returns from the test.
        QVERIFY(list && list->size() == 1);
        const SiteWorkspace& w = list->first();
        QCOMPARE(w.site, QStringLiteral("feat.shop"));
        QCOMPARE(w.parentSite, QStringLiteral("shop"));
        // Canonical paths are compared because the tool may record the same folder under another
        // spelling, for example through a symbolic link in the temporary path.
        QCOMPARE(QFileInfo(w.parentPath).canonicalFilePath(), QFileInfo(site).canonicalFilePath());
        QCOMPARE(w.branch, QStringLiteral("feat"));
        QCOMPARE(w.baseBranch, std::optional<QString>("main"));
        QCOMPARE(w.databaseMode, std::optional<QString>(mode));
        // A workspace that is ready carries neither a status nor the id of a provisioning process,
        // so both must be gone once the command has returned.
        QCOMPARE(w.status, std::nullopt);
        QCOMPARE(w.provisioningPid, std::nullopt);
        QCOMPARE(QFileInfo(kestro() + "/Sites/feat.shop").canonicalFilePath(), QFileInfo(w.path).canonicalFilePath());
        // symbolic-ref prints a name only when HEAD is on a branch, so a worktree with a detached
        // HEAD fails here.
        QCOMPARE(git(w.path, {"symbolic-ref", "--short", "HEAD"}), QStringLiteral("feat"));

        const QByteArray env = readText(w.path + "/.env");
        QVERIFY(env.contains("APP_URL=http://feat.shop.test"));
        if (databaseFile.isEmpty()) {
            QCOMPARE(w.databaseName, std::nullopt);
            QVERIFY(env.contains("DB_DATABASE=database/app.sqlite"));
        } else {
            QCOMPARE(w.databaseName, std::optional<QString>("app_feat"));
            QVERIFY(env.contains("DB_DATABASE=" + databaseFile.toUtf8()));
            QCOMPARE(readText(w.path + "/" + databaseFile), contents);
        }
    }

    void refusals_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error");
        QTest::newRow("upper-case name") << QStringList{"workspace", "Feat"} << "Invalid workspace name";
        QTest::newRow("command in name") << QStringList{"workspace", "$(touch x)"} << "Invalid workspace name";
        // Git itself forbids ".." in a branch name, and a name with a leading dash, as in the next
        // row, could be read as an option by a git command.
        QTest::newRow("bad branch") << QStringList{"workspace", "ok", "--branch=a..b"} << "Invalid branch name";
        QTest::newRow("option as branch") << QStringList{"workspace", "ok", "--branch=-x"} << "Invalid branch name";
        QTest::newRow("unknown mode") << QStringList{"workspace", "ok", "--database=sqlite"} << "Unknown database mode";
        QTest::newRow("merge unknown") << QStringList{"workspace:merge", "nope.shop"} << "There is no workspace";
        QTest::newRow("delete unknown") << QStringList{"workspace:delete", "nope.shop", "--force"} << "There is no workspace";
        QTest::newRow("serve not a workspace host") << QStringList{"workspace:serve-host", "shop", "--json"} << "is not a workspace host";
    }

    void refusals()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        const Run r = zenkIn(site, args);
        QCOMPARE(r.code, 1);
        // The error is expected on standard output, both with --json and without it, as only the
        // last row passes that flag.
        const WorkspaceServeResult parsed = WorkspaceServeResult::fromCliOutput(r.out);
        QVERIFY2(parsed.error && parsed.error->contains(error), qPrintable(r.out));
        QVERIFY(!parsed.served);
        QCOMPARE(workspacefile::load(registry())->size(), 0);
        // Belongs to the "$(touch x)" row: had the name reached a shell running in the site's
        // folder, a file named x would be there.
        QVERIFY(!QFile::exists(site + "/x"));
    }

    void aSecondWorkspaceOfTheSameNameIsRefused()
    {
        QCOMPARE(zenkIn(site, {"workspace", "feat"}).code, 0);
        const Run again = zenkIn(site, {"workspace", "feat"});
        QCOMPARE(again.code, 1);
        // The ERROR line has to be the very first output, so the refusal comes before any other
        // text is printed.
        QVERIFY(again.out.startsWith("ERROR "));
        QCOMPARE(workspacefile::load(registry())->size(), 1);
    }

    // The studio's sidecar makes the worktree in a folder of its own; the application runs
    // "workspace:provision <folder> <site folder> …" without --json and reads the JSON line's
    // "site". The worktree is served under its folder's name, listed with the sidecar's ids;
    // a name that is taken is refused and leaves the folder to the sidecar.
    void provisionsAWorktreeTheStudioMade()
    {
        // Only the parent folder is made here; git creates workspace-1 itself in the next step.
        const QString folder = mkdir(scratch() + "/sidecar/workspaces/r1") + "/workspace-1";
        git(site, {"worktree", "add", "-q", "-b", "workspace-1", folder, "main"});
        const QStringList args{"workspace:provision", folder, site, "--branch=workspace-1", "--worktree-id=w1",
                               "--repo-id=r1", "--base-branch=main", "--database=empty"};
        const Run r = zenkIn(scratch(), args);
        QCOMPARE(r.code, 0);
        const auto result = cliJSONResult(r.out);
        QVERIFY2(result, qPrintable(r.out + r.err));
        QCOMPARE(result->value("site").toString(), QStringLiteral("workspace-1.shop"));
        QCOMPARE(result->value("url").toString(), QStringLiteral("http://workspace-1.shop.test"));
        QCOMPARE(result->value("database_mode").toString(), QStringLiteral("empty"));
        // The hyphen of the folder name becomes an underscore in the database name: "app" and
        // "workspace-1" give app_workspace_1, while the host keeps the hyphen.
        QCOMPARE(result->value("database_name").toString(), QStringLiteral("app_workspace_1"));

        const auto list = workspacefile::load(registry());
        QVERIFY(list && list->size() == 1);
        const SiteWorkspace& w = list->first();
        QCOMPARE(w.parentSite, QStringLiteral("shop"));
        QCOMPARE(w.branch, QStringLiteral("workspace-1"));
        QCOMPARE(w.baseBranch, std::optional<QString>("main"));
        QCOMPARE(w.devtoolsWorktreeId, std::optional<QString>("w1"));
        QCOMPARE(w.devtoolsRepoId, std::optional<QString>("r1"));
        QCOMPARE(w.status, std::nullopt);
        QCOMPARE(QFileInfo(kestro() + "/Sites/workspace-1.shop").canonicalFilePath(), QFileInfo(folder).canonicalFilePath());
        QVERIFY(readText(folder + "/.env").contains("APP_URL=http://workspace-1.shop.test"));

        const Run again = zenkIn(scratch(), args);
        QCOMPARE(again.code, 1);
        QVERIFY2(cliErrorLine(again.out).value_or(QString()).contains("exists already"), qPrintable(again.out));
        QVERIFY(!cliJSONResult(again.out));
        QCOMPARE(workspacefile::load(registry())->size(), 1);
        QVERIFY(QFileInfo::exists(folder + "/public/index.php"));

        // The tool's delete removes what it provisioned, the sidecar's folder included.
        QCOMPARE(zenkIn(scratch(), {"workspace:delete", "workspace-1.shop", "--force"}).code, 0);
        QVERIFY(!QFileInfo::exists(folder));
        // isSymLink looks at the link itself. An existence check would follow it and also report
        // false for a leftover link whose target has just been deleted.
        QVERIFY(!QFileInfo(kestro() + "/Sites/workspace-1.shop").isSymLink());
        QCOMPARE(workspacefile::load(registry())->size(), 0);
    }

    void infoListsUnservedWorktreesAndTheProjectDefault()
    {
        // The next command passes no --database, so the mode comes from this project file.
        writeText(site + "/zenk.yml", "php: 8.2\nworkspaces:\n  database: clone\n");
        QCOMPARE(zenkIn(site, {"workspace", "feat"}).code, 0);
        const QString loose = scratch() + "/Loose_Tree";
        git(site, {"worktree", "add", "-q", "-b", "loose", loose});
        const Run r = zenkIn(scratch(), {"workspace:info", site, "--json"});
        QCOMPARE(r.code, 0);
        const WorkspaceInfo info = WorkspaceInfo::fromCliOutput(r.out);
        QCOMPARE(info.databaseDefault, std::optional<QString>("clone"));
        // Only "loose" counts: "feat" is already in the registry, and the parent's own checkout is
        // not reported as a workspace.
        QCOMPARE(info.unserved.size(), 1);
        QCOMPARE(info.unserved[0].branch, std::optional<QString>("loose"));
        // The host is made from the folder name, not the branch: Loose_Tree is lower-cased and its
        // underscore becomes a hyphen. The command below takes the same host with the .test ending
        // added.
        QCOMPARE(info.unserved[0].host, QStringLiteral("loose-tree.shop"));
        QCOMPARE(lastJson(r.out).value("workspaces").toArray().size(), 1);

        // Serving it lists it, and it is no longer unserved.
        const Run served = zenkIn(scratch(), {"workspace:serve-host", "loose-tree.shop.test", "--json"});
        const WorkspaceServeResult result = WorkspaceServeResult::fromCliOutput(served.out);
        QVERIFY2(result.served, qPrintable(served.out));
        QCOMPARE(result.branch, std::optional<QString>("loose"));
        QCOMPARE(WorkspaceInfo::fromCliOutput(zenkIn(scratch(), {"workspace:info", site, "--json"}).out).unserved.size(), 0);
        QVERIFY(QFileInfo(kestro() + "/Sites/loose-tree.shop").isSymLink());
    }

    void mergeBringsTheCommitAndDeleteRemovesEverything()
    {
        QCOMPARE(zenkIn(site, {"workspace", "feat", "--database=empty"}).code, 0);
        const QString ws = workspaceFolder("feat");
        writeText(ws + "/feature.txt", "new\n");
        // Uncommitted work blocks the merge.
        git(ws, {"add", "feature.txt"});
        QVERIFY(zenkIn(site, {"workspace:merge", "feat.shop"}).out.contains("uncommitted changes"));
        git(ws, {"commit", "-q", "-m", "feature"});
        // Kept so that the branch can be compared with it after the workspace is gone.
        const QString commit = git(ws, {"rev-parse", "HEAD"});
        const Run merged = zenkIn(site, {"workspace:merge", "feat.shop", "--json"});
        QCOMPARE(merged.code, 0);
        QCOMPARE(lastJson(merged.out).value("merged").toBool(), true);
        QCOMPARE(git(site, {"merge-base", "--is-ancestor", commit, "main"}), QString());
        // The file in the parent's folder shows that the merge updated the checked-out files and
        // not just the branch.
        QVERIFY(QFile::exists(site + "/feature.txt"));

        // An untracked file is enough to make the worktree dirty. Without --force the delete
        // refuses and names that option, so the forced call after it still finds the workspace.
        writeText(ws + "/scratch.txt", "dirty");
        QVERIFY(zenkIn(site, {"workspace:delete", "feat.shop"}).out.contains("--force"));
        const Run deleted = zenkIn(site, {"workspace:delete", "feat.shop", "--force", "--json"});
        QCOMPARE(deleted.code, 0);
        QVERIFY(!QFileInfo::exists(ws));
        QVERIFY(!QFileInfo(kestro() + "/Sites/feat.shop").isSymLink());
        QCOMPARE(workspacefile::load(registry())->size(), 0);
        // Git keeps its own record of worktrees, which outlasts a folder that is merely deleted,
        // so it is checked separately from the folder.
        QVERIFY(!git(site, {"worktree", "list"}).contains(ws));
        // The branch and its merged work stay in the parent.
        QCOMPARE(git(site, {"rev-parse", "feat"}), commit);
    }

    // The tool creates and deletes workspaces while the application's code adds and
    // removes entries of its own: every change of both survives.
    void theToolAndTheApplicationChangeTheRegistryAtOnce()
    {
        // The main thread sets `done` and the other thread raises `added`; both are atomic because
        // each is read across threads.
        std::atomic<bool> done = false;
        std::atomic<int> added = 0;
        std::thread app([&] {
            while (!done) {
                SiteWorkspace w;
                // The number is taken before the count goes up, so the first entry is app-0. As
                // `added` rises only after a successful update, a failed one is retried under the
                // same name.
                w.name = w.site = QStringLiteral("app-%1.other").arg(added.load());
                w.url = "http://x";
                w.path = "/nowhere";
                w.parentSite = "other";
                w.parentPath = "/nowhere";
                w.branch = "b";
                w.createdBy = "app";
                if (workspacefile::update(registry(), [&](QList<SiteWorkspace>& l) { l.append(w); }))
                    ++added;
                // Every third entry is taken out again straight after it was added: app-2 brings
                // the count to 3 and is removed, while app-0 and app-1 stay. Removal matches on
                // the entry's own site, so it leaves the tool's entries alone.
                if (added % 3 == 0)
                    workspacefile::update(registry(), [&](QList<SiteWorkspace>& l) {
                        l.removeIf([&](const SiteWorkspace& e) { return e.site == w.site; });
                    });
            }
        });
        QStringList kept;
        for (int i = 0; i < 6; ++i) {
            const QString label = QStringLiteral("loop%1").arg(i);
            const Run made = zenkIn(site, {"workspace", label});
            QVERIFY2(made.code == 0, qPrintable(made.out + made.err));
            if (i % 2 == 0) {
                QCOMPARE(zenkIn(site, {"workspace:delete", label + ".shop", "--force"}).code, 0);
            } else {
                kept << label + ".shop";
            }
        }
        done = true;
        // The thread finishes its current pass before it ends, so joining first ensures that no
        // removal is still pending when the registry is read.
        app.join();
        const auto list = workspacefile::load(registry());
        QVERIFY(list);
        QStringList shop, appSites;
        for (const SiteWorkspace& w : *list)
            (w.parentSite == "shop" ? shop : appSites) << w.site;
        // The order counts too: loop1.shop, loop3.shop and loop5.shop must stand in the order they
        // were created. A change lost to the other writer would show as a missing or a returned
        // entry.
        QCOMPARE(shop, kept);
        int expectedApp = 0;
        // Repeats the thread's rule on the final count: with 7 added, numbers 3 and 6 were removed
        // and 5 entries remain.
        for (int n = 1; n <= added; ++n)
            expectedApp += (n % 3 == 0) ? 0 : 1;
        QCOMPARE(appSites.size(), expectedApp);
    }
};

// The test needs no display, so it runs with a plain core application. The .moc include below is
// required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(SitesWorkspaceCliTest)
#include "tst_sites_workspacecli.moc"
