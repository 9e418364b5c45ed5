// The inspector's workspaces: the create popover's decisions, the record of running and
// failed creations, and the section's store creating and deleting a workspace through the
// real zenk tool for a site whose folder name holds quotes and a command substitution.
#include "sites/inspector/SiteWorkspaces.h"

#include "core/Paths.h"
#include "platform/AppEvents.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

using namespace zenk;
using namespace zenk::WorkspaceCreateFlow;

namespace {

// Tests workspace creation from its decisions up to runs of the real tool. The first tests pass
// plain values to free functions, then a local WorkspaceCreates is led through begin, reconcile,
// finish and failure events. The last two let a SiteWorkspacesStore run the tool found through
// ZENK_BUILD_BIN and follow it in WorkspaceCreates::shared(), where a creation is looked up by
// site name. The git function here prepares the repositories: it runs git in the given folder,
// waits up to 60 seconds and returns the trimmed standard output.
QString git(const QString& folder, const QStringList& args)
{
    QProcess p;
    p.start("/usr/bin/git", QStringList{"-C", folder} + args);
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Creates missing parent folders and replaces an existing file. A write that takes only part of
// the bytes counts as a failure.
bool write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

const QString shared = "Migrations and data changes in the workspace affect this site's database.";
const QString copy = "A copy of the site's current database — migrations and data changes stay in the workspace.";
const QString fresh = "A fresh, empty database on the same server — migrations run from scratch.";
// Begins with a space because it is appended directly to one of the descriptions above.
const QString note = " (Project default from zenk.yml.)";

} // namespace

class InspectorWorkspacesTest : public QObject {
    Q_OBJECT

private slots:
    void pickerArgumentsAndEvent_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("projectDefault"); // "-": none
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("eventDatabase");
        // An empty mode means that nothing was chosen. The project default is then shown with the
        // note, and no --database argument is passed.
        QTest::newRow("project default clone") << "" << "clone" << "clone" << copy + note << QStringList{"workspace"} << "clone";
        QTest::newRow("chosen empty") << "empty" << "clone" << "empty" << fresh << QStringList{"workspace", "--database=empty"} << "empty";
        // A mode that is not known selects nothing. Description and event fall back to shared, and
        // the unknown word is not passed to the tool.
        QTest::newRow("unknown stored mode") << "sqlite" << "-" << "" << shared << QStringList{"workspace"} << "shared";
        // An empty default still counts as a default: the note appears and nothing is selected.
        // Without any default, as in the next row, shared is selected and there is no note.
        QTest::newRow("empty project default") << "" << "" << "" << shared + note << QStringList{"workspace"} << "shared";
        QTest::newRow("nothing at all") << "" << "-" << "shared" << shared << QStringList{"workspace"} << "shared";
        // A chosen shared is passed on explicitly, since the project default here is a different
        // one.
        QTest::newRow("chosen shared") << "shared" << "empty" << "shared" << shared << QStringList{"workspace", "--database=shared"} << "shared";
    }

    void pickerArgumentsAndEvent()
    {
        QFETCH(QString, mode);
        QFETCH(QString, projectDefault);
        QFETCH(QString, selected);
        QFETCH(QString, description);
        QFETCH(QStringList, args);
        QFETCH(QString, eventDatabase);
        const std::optional<QString> def = projectDefault == "-" ? std::nullopt : std::optional<QString>(projectDefault);
        QCOMPARE(picker(mode, def), (PickerState{selected, description}));
        QCOMPARE(createArguments(mode), args);
        QCOMPARE(analyticsProperties(mode, def, true),
                 (QVariantMap{{"source", "inspector_plus"}, {"studio", "1"}, {"database", eventDatabase}}));
    }

    void errorLinesAndEnvironment()
    {
        // The colour codes, the word ERROR and the spaces around the message are removed, which
        // leaves "the branch exists". The first such line wins over "ERROR second".
        QCOMPARE(cliErrorLine("Making it...\n\x1B[31mERROR\x1B[0m   the branch exists  \nERROR second"),
                 std::optional<QString>("the branch exists"));
        // "no errors" in lower case is not taken for an error line.
        QCOMPARE(cliErrorLine("all fine\nno errors"), std::nullopt);
        QProcessEnvironment base;
        base.insert("PATH", "/bin");
        // The given environment is kept and one variable is added. The workspace created further
        // down carries the same word, "inspector", in createdBy.
        const QProcessEnvironment env = toolEnvironment(base);
        QCOMPARE(env.value("ZENK_WORKSPACE_SOURCE"), QStringLiteral("inspector"));
        QCOMPARE(env.value("PATH"), QStringLiteral("/bin"));
    }

    void creationsEndByIdByNewHostOrByFailure()
    {
        WorkspaceCreates creates;
        // The list holds the hosts known when the creation begins; reconcile compares later lists
        // with it.
        const QUuid first = creates.begin("shop", {"a.shop"});
        const QUuid second = creates.begin("shop", {"a.shop"});
        creates.finish(first, "shop"); // an older attempt's end leaves the newer one
        QVERIFY(creates.isRunning("shop"));
        creates.reconcile("shop", {"a.shop"});
        QVERIFY(creates.isRunning("shop"));
        // A host that disappears does not end the creation. Only one that was not there at the
        // start does, as b.shop below.
        creates.reconcile("shop", {});
        QVERIFY(creates.isRunning("shop"));
        creates.reconcile("shop", {"a.shop", "b.shop"});
        QVERIFY(!creates.isRunning("shop"));
        // Finishing an attempt that its new host has already ended is an allowed call.
        creates.finish(second, "shop");

        creates.begin("blog", {});
        // A failure that names no site leaves the running creation alone.
        AppEvents::shared().notify("ZenkWorkspaceCreateFailed", {{"message", "no site"}});
        QVERIFY(creates.isRunning("blog"));
        AppEvents::shared().notify("ZenkWorkspaceCreateFailed", {{"site", "blog"}, {"message", "git said no"}});
        QVERIFY(!creates.isRunning("blog"));
        QCOMPARE(creates.error("blog"), std::optional<QString>("git said no"));
        // A new attempt clears the error of the one before.
        creates.begin("blog", {});
        QCOMPARE(creates.error("blog"), std::nullopt);
        // A failure without a message still ends the creation but leaves no error text.
        AppEvents::shared().notify("ZenkWorkspaceCreateFailed", {{"site", "blog"}});
        QCOMPARE(creates.error("blog"), std::nullopt);
        QVERIFY(!creates.isRunning("blog"));
    }

    void unavailableFolders()
    {
        const QString folder = QDir::homePath() + "/plain";
        QDir().mkpath(folder);
        QCOMPARE(unavailableReason(folder)->first, QStringLiteral("Not a git repository"));
        git(folder, {"init", "-q"});
        // A fresh repository is not enough: the folder becomes available only after its first
        // commit.
        QCOMPARE(unavailableReason(folder)->first, QStringLiteral("No commits yet"));
        write(folder + "/a", "a");
        git(folder, {"-c", "user.email=t@e.test", "-c", "user.name=T", "add", "a"});
        // The identity is given on the command line, so the commit does not depend on the user's
        // git configuration.
        git(folder, {"-c", "user.email=t@e.test", "-c", "user.name=T", "commit", "-q", "-m", "a"});
        QCOMPARE(unavailableReason(folder), std::nullopt);
    }

    // The folder reaches the tool as one argument whatever it holds; the store lists the
    // new workspace after the tool's success, and loses it after the delete.
    void theStoreCreatesAndDeletesThroughTheTool()
    {
        const QString tool = qEnvironmentVariable("ZENK_BUILD_BIN") + "/zenk";
        QVERIFY2(QFileInfo(tool).isExecutable(), "the zenk tool is not built");
        const QString kestro = Paths::kestroConfigPath();
        // If a shell read this name, it would run the touch command and leave a file called pwned.
        // The test looks for that file in the home folder and in the site's folder.
        const QString folder = QDir::homePath() + "/it's \"a\" $(touch pwned) site";
        QVERIFY(write(kestro + "config.json", "{\"tld\":\"test\",\"loopback\":\"127.0.0.1\",\"paths\":[\"" + (kestro + "Sites").toUtf8() + "\"]}"));
        QVERIFY(write(folder + "/public/index.php", "<?php echo 1;"));
        git(folder, {"init", "-q", "-b", "main"});
        git(folder, {"-c", "user.email=t@e.test", "-c", "user.name=T", "add", "."});
        git(folder, {"-c", "user.email=t@e.test", "-c", "user.name=T", "commit", "-q", "-m", "first"});
        QDir().mkpath(kestro + "Sites");
        // The link gives the site its short name "shop", while the folder behind it keeps the
        // difficult one.
        QVERIFY(QFile::link(folder, kestro + "Sites/shop"));

        SiteWorkspacesStore store("shop", folder, kestro + "workspaces.json", [tool] { return tool; });
        QSignalSpy changed(&store, &SiteWorkspacesStore::workspacesChanged);
        // The store loads its first list through the event loop, so a spy attached after the
        // constructor still sees the signal.
        QVERIFY(changed.wait(10000));
        QVERIFY(store.workspaces().isEmpty());

        store.create("shared");
        // The creation is on record as soon as create returns, long before the tool has finished.
        QVERIFY(WorkspaceCreates::shared().isRunning("shop"));
        QTRY_COMPARE_WITH_TIMEOUT(store.workspaces().size(), 1, 60000);
        // Waited for separately, because the list can show the workspace before the end of the
        // creation is recorded.
        QTRY_VERIFY(!WorkspaceCreates::shared().isRunning("shop"));
        QCOMPARE(WorkspaceCreates::shared().error("shop"), std::nullopt);
        const SiteWorkspace w = store.workspaces().first();
        QCOMPARE(w.createdBy, QStringLiteral("inspector"));
        // Compared as canonical paths, since the same folder can also be reached through the link
        // in Sites.
        QCOMPARE(QFileInfo(w.parentPath).canonicalFilePath(), QFileInfo(folder).canonicalFilePath());
        QVERIFY(!QFileInfo::exists(QDir::homePath() + "/pwned"));
        QVERIFY(!QFileInfo::exists(folder + "/pwned"));
        QCOMPARE(store.workspaceRows().first().toMap().value("site").toString(), w.site);

        store.deleteWorkspace(w.site);
        QTRY_COMPARE_WITH_TIMEOUT(store.workspaces().size(), 0, 60000);
        // The delete removes the workspace's folder from disk, not just its entry in the list.
        QVERIFY(!QFileInfo::exists(w.path));
    }

    void aFailedCreateBecomesTheSitesError()
    {
        const QString tool = qEnvironmentVariable("ZENK_BUILD_BIN") + "/zenk";
        // The folder exists but is neither linked nor inside Sites, so the tool refuses it.
        const QString folder = QDir::homePath() + "/not-served";
        QDir().mkpath(folder);
        SiteWorkspacesStore store("lonely", folder, Paths::kestroConfigPath() + "workspaces.json", [tool] { return tool; });
        store.create("");
        QTRY_VERIFY_WITH_TIMEOUT(WorkspaceCreates::shared().error("lonely").has_value(), 30000);
        // The error holds the tool's own message, so the user sees the reason and not just that it
        // failed.
        QVERIFY(WorkspaceCreates::shared().error("lonely")->contains("is not served by Zenk"));
        QVERIFY(!WorkspaceCreates::shared().isRunning("lonely"));
    }
};

QTEST_GUILESS_MAIN(InspectorWorkspacesTest)
#include "tst_inspector_workspaces.moc"
