// The inspector's workspaces: the create popover's decisions, the record of running and
// failed creations, and the section's store creating and deleting a workspace through the
// real zenk tool for a site whose folder name holds quotes and a command substitution.
#include "InspectorAppState.h"
#include "RecordingServices.h"

#include "core/UserDefaults.h"
#include "siteswindow/inspector/SiteWorkspaces.h"
#include "siteswindow/inspector/SiteWorkspacesSection.h"

#include "core/Paths.h"
#include "platform/AppEvents.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

using namespace zenk;
using namespace zenk::WorkspaceCreateFlow;
using namespace zenk::WorkspaceSectionRules;
using Rows = QList<WorkspaceSectionRules::Row>;
using Menu = QList<WorkspaceSectionRules::MenuItem>;
// The macro specialises a Qt template and has to stand outside every namespace. Rows and
// SiteWorkspace are columns of the data tables below, and Qt Test stores such values by their meta
// type.
Q_DECLARE_METATYPE(Rows)
Q_DECLARE_METATYPE(Menu)
Q_DECLARE_METATYPE(zenk::SiteWorkspace)

namespace {

// Runs git to its end, for at most 60 seconds, and returns its trimmed standard output. The
// arguments go as a list with no shell between, so a folder name with quotes or `$(` stays one
// argument. Exit code and error text are not looked at; a git step that failed shows in the checks
// that follow it.
QString git(const QString& folder, const QStringList& args)
{
    QProcess p;
    p.start("/usr/bin/git", QStringList{"-C", folder} + args);
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Creates the parent folders and replaces the file. The result is true only if the file opened and
// every byte was accepted.
bool write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The expected popover texts, compared word for word. The table below joins a description and the
// note where the project's own default decides the mode, which is why the note begins with a
// space.
const QString shared = "Migrations and data changes in the workspace affect this site's database.";
const QString copy = "A copy of the site's current database — migrations and data changes stay in the workspace.";
const QString fresh = "A fresh, empty database on the same server — migrations run from scratch.";
const QString note = " (Project default from zenk.yml.)";


SiteWorkspace workspace(const QString& site, const QString& parent = "shop")
{
    SiteWorkspace w;
    w.name = site.section('.', 0, 0);
    w.site = site;
    w.url = "http://" + site + ".test/";
    w.path = QDir::homePath() + "/ws/" + w.name;
    w.parentSite = parent;
    w.parentPath = QDir::homePath() + "/" + parent;
    w.branch = "feature/" + w.name;
    w.createdBy = "cli";
    return w;
}

// A section over a registry file of the test's own, with no tool: the store lists the
// registry's entries and any tool run fails as "not installed".
struct SectionFixture {
    // Each fixture uses this same file and overwrites its entries, so a later fixture never sees
    // the rows of an earlier one.
    QString registry = QDir::homePath() + "/section/workspaces.json";
    std::unique_ptr<SiteWorkspacesStore> store;
    // Declared after the store because the section holds a plain pointer to it: members are
    // destroyed in reverse, so the section goes first.
    std::unique_ptr<SiteWorkspacesSection> section;

    // The order matters: the registry is written first, the store then reads it, and the section
    // is built over a store that has already been given time to load.
    explicit SectionFixture(const QList<SiteWorkspace>& entries, const QString& site = "shop", AppState* appState = nullptr)
    {
        QDir().mkpath(QFileInfo(registry).absolutePath());
        workspacefile::Lock lock(registry);
        workspacefile::replace(registry, entries);
        store = std::make_unique<SiteWorkspacesStore>(site, QDir::homePath() + "/" + site, registry, [] { return QString(); });
        // The store announces its first listing by a signal after construction. Waiting for it
        // here lets a test read rows straight after making the fixture.
        QSignalSpy loaded(store.get(), &SiteWorkspacesStore::workspacesChanged);
        loaded.wait(5000);
        section = std::make_unique<SiteWorkspacesSection>(site, QDir::homePath() + "/" + site, store.get(), appState);
    }
    // An index past the end gives an empty map, so a missing row fails the test's comparison
    // instead of crashing it.
    QVariantMap row(int i) const { return section->rowList().value(i).toMap(); }
};

} // namespace

// Each `_data` slot fills the table for the slot of the same name, which then runs once per row.
// User defaults, the installed services, the application events and the shared creation record
// belong to the whole process, so tests can affect each other through them; each test that
// installs a recorder resets the services at its end.
class InspectorWorkspacesTest : public QObject {
    Q_OBJECT

private slots:
    // "-" marks a missing project default because an empty one is a case of its own: it still
    // counts as given, so the description ends with the note.
    void pickerArgumentsAndEvent_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("projectDefault"); // "-": none
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("eventDatabase");
        // With nothing stored, the picker shows the project's default, but no --database argument
        // is passed: the choice is left to the tool. The event still names the mode that applies.
        QTest::newRow("project default clone") << "" << "clone" << "clone" << copy + note << QStringList{"workspace"} << "clone";
        QTest::newRow("chosen empty") << "empty" << "clone" << "empty" << fresh << QStringList{"workspace", "--database=empty"} << "empty";
        // A stored mode the picker does not know selects no entry, is described as shared, is not
        // passed to the tool and is reported as "shared".
        QTest::newRow("unknown stored mode") << "sqlite" << "-" << "" << shared << QStringList{"workspace"} << "shared";
        QTest::newRow("empty project default") << "" << "" << "" << shared + note << QStringList{"workspace"} << "shared";
        QTest::newRow("nothing at all") << "" << "-" << "shared" << shared << QStringList{"workspace"} << "shared";
        // Compare with the row above: the picker looks the same, but a mode the user chose is
        // always spelled out to the tool, so here it overrides the project's "empty".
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
        // The outer parentheses keep the preprocessor from splitting the braces at their comma
        // into extra macro arguments.
        QCOMPARE(picker(mode, def), (PickerState{selected, description}));
        QCOMPARE(createArguments(mode), args);
        QCOMPARE(analyticsProperties(mode, def, true),
                 (QVariantMap{{"source", "inspector_plus"}, {"studio", "1"}, {"database", eventDatabase}}));
    }

    void errorLinesAndEnvironment()
    {
        // The first line marked ERROR wins. Its colour codes, the marker and the surrounding
        // spaces are removed, and the second ERROR line is ignored.
        QCOMPARE(cliErrorLine("Making it...\n\x1B[31mERROR\x1B[0m   the branch exists  \nERROR second"),
                 std::optional<QString>("the branch exists"));
        // A lower-case "errors" inside ordinary output is not a marker.
        QCOMPARE(cliErrorLine("all fine\nno errors"), std::nullopt);
        QProcessEnvironment base;
        base.insert("PATH", "/bin");
        // The source variable is added to the environment passed in, and what was there, such as
        // PATH, is kept.
        const QProcessEnvironment env = toolEnvironment(base);
        QCOMPARE(env.value("ZENK_WORKSPACE_SOURCE"), QStringLiteral("inspector"));
        QCOMPARE(env.value("PATH"), QStringLiteral("/bin"));
    }

    // A creation is recorded per site, with an id and the hosts known when it began. It can end in
    // three ways: finish with the current id, reconcile with a host that was not there at the
    // start, or a failure event naming the site.
    void creationsEndByIdByNewHostOrByFailure()
    {
        WorkspaceCreates creates;
        const QUuid first = creates.begin("shop", {"a.shop"});
        const QUuid second = creates.begin("shop", {"a.shop"});
        creates.finish(first, "shop"); // an older attempt's end leaves the newer one
        QVERIFY(creates.isRunning("shop"));
        // Only a new host ends the creation. The same list leaves it running, and so does a list
        // that lost a host; "b.shop", absent at the start, is what ends it.
        creates.reconcile("shop", {"a.shop"});
        QVERIFY(creates.isRunning("shop"));
        creates.reconcile("shop", {});
        QVERIFY(creates.isRunning("shop"));
        creates.reconcile("shop", {"a.shop", "b.shop"});
        QVERIFY(!creates.isRunning("shop"));
        // Finishing a creation that reconcile has already ended is an order that can occur when
        // the listing is quicker than the tool's exit.
        creates.finish(second, "shop");

        creates.begin("blog", {});
        // An event without a site belongs to no creation, so "blog" goes on running although a
        // message came with it.
        AppEvents::shared().notify("ZenkWorkspaceCreateFailed", {{"message", "no site"}});
        QVERIFY(creates.isRunning("blog"));
        AppEvents::shared().notify("ZenkWorkspaceCreateFailed", {{"site", "blog"}, {"message", "git said no"}});
        QVERIFY(!creates.isRunning("blog"));
        QCOMPARE(creates.error("blog"), std::optional<QString>("git said no"));
        // Beginning again clears the error of the attempt before.
        creates.begin("blog", {});
        QCOMPARE(creates.error("blog"), std::nullopt);
        // Without a message the creation still ends, but there is no error to show.
        AppEvents::shared().notify("ZenkWorkspaceCreateFailed", {{"site", "blog"}});
        QCOMPARE(creates.error("blog"), std::nullopt);
        QVERIFY(!creates.isRunning("blog"));
    }

    // The steps build on one folder: plain, then a repository without commits, then one with a
    // commit. Each state gives its own reason, and the last gives none.
    void unavailableFolders()
    {
        const QString folder = QDir::homePath() + "/plain";
        QDir().mkpath(folder);
        QCOMPARE(unavailableReason(folder)->first, QStringLiteral("Not a git repository"));
        git(folder, {"init", "-q"});
        QCOMPARE(unavailableReason(folder)->first, QStringLiteral("No commits yet"));
        write(folder + "/a", "a");
        // The identity is given for this one command, so committing works on a machine where git
        // has no user configured.
        git(folder, {"-c", "user.email=t@e.test", "-c", "user.name=T", "add", "a"});
        git(folder, {"-c", "user.email=t@e.test", "-c", "user.name=T", "commit", "-q", "-m", "a"});
        QCOMPARE(unavailableReason(folder), std::nullopt);
    }

    // The folder reaches the tool as one argument whatever it holds; the store lists the
    // new workspace after the tool's success, and loses it after the delete.
    void theStoreCreatesAndDeletesThroughTheTool()
    {
        const QString tool = qEnvironmentVariable("ZENK_BUILD_BIN") + "/zenk";
        QVERIFY2(QFileInfo(tool).isExecutable(), "the zenk tool is not built");
        // The path ends in a slash: file names are appended to it directly.
        const QString kestro = Paths::kestroConfigPath();
        // If a shell ever evaluated this name, the command substitution would create a file called
        // "pwned", which is looked for at the end.
        const QString folder = QDir::homePath() + "/it's \"a\" $(touch pwned) site";
        QVERIFY(write(kestro + "config.json", "{\"tld\":\"test\",\"loopback\":\"127.0.0.1\",\"paths\":[\"" + (kestro + "Sites").toUtf8() + "\"]}"));
        QVERIFY(write(folder + "/public/index.php", "<?php echo 1;"));
        git(folder, {"init", "-q", "-b", "main"});
        git(folder, {"-c", "user.email=t@e.test", "-c", "user.name=T", "add", "."});
        git(folder, {"-c", "user.email=t@e.test", "-c", "user.name=T", "commit", "-q", "-m", "first"});
        QDir().mkpath(kestro + "Sites");
        // The configuration lists Sites as a served path, and the link in it carries the site name
        // the store is given, so the tool can match the odd folder to "shop".
        QVERIFY(QFile::link(folder, kestro + "Sites/shop"));

        SiteWorkspacesStore store("shop", folder, kestro + "workspaces.json", [tool] { return tool; });
        QSignalSpy changed(&store, &SiteWorkspacesStore::workspacesChanged);
        // The first listing comes after construction; it is awaited so that the empty list below
        // is a loaded one and not just one not yet read.
        QVERIFY(changed.wait(10000));
        QVERIFY(store.workspaces().isEmpty());

        store.create("shared");
        // The creation is on record as soon as create() returns, before the event loop has run.
        QVERIFY(WorkspaceCreates::shared().isRunning("shop"));
        QTRY_COMPARE_WITH_TIMEOUT(store.workspaces().size(), 1, 60000);
        // Waited for separately, since the new entry may be listed before the tool's end has been
        // handled.
        QTRY_VERIFY(!WorkspaceCreates::shared().isRunning("shop"));
        QCOMPARE(WorkspaceCreates::shared().error("shop"), std::nullopt);
        const SiteWorkspace w = store.workspaces().first();
        // The same word that toolEnvironment puts into ZENK_WORKSPACE_SOURCE, read back from the
        // entry the tool wrote.
        QCOMPARE(w.createdBy, QStringLiteral("inspector"));
        // The site is reachable through the link as well as by its real folder, so both paths are
        // resolved before they are compared.
        QCOMPARE(QFileInfo(w.parentPath).canonicalFilePath(), QFileInfo(folder).canonicalFilePath());
        QVERIFY(!QFileInfo::exists(QDir::homePath() + "/pwned"));
        QVERIFY(!QFileInfo::exists(folder + "/pwned"));
        QCOMPARE(store.workspaceRows().first().toMap().value("site").toString(), w.site);

        // `w` is a copy taken earlier, so its path can still be checked once the store has dropped
        // the entry.
        store.deleteWorkspace(w.site);
        QTRY_COMPARE_WITH_TIMEOUT(store.workspaces().size(), 0, 60000);
        QVERIFY(!QFileInfo::exists(w.path));
    }

    // The folder exists, but nothing links to it from a served path, so the real tool refuses it.
    // Its error line has to arrive in the shared record under the site's name, and the creation
    // has to end.
    void aFailedCreateBecomesTheSitesError()
    {
        const QString tool = qEnvironmentVariable("ZENK_BUILD_BIN") + "/zenk";
        const QString folder = QDir::homePath() + "/not-served";
        QDir().mkpath(folder);
        SiteWorkspacesStore store("lonely", folder, Paths::kestroConfigPath() + "workspaces.json", [tool] { return tool; });
        store.create("");
        QTRY_VERIFY_WITH_TIMEOUT(WorkspaceCreates::shared().error("lonely").has_value(), 30000);
        QVERIFY(WorkspaceCreates::shared().error("lonely")->contains("is not served by Zenk"));
        QVERIFY(!WorkspaceCreates::shared().isRunning("lonely"));
    }

    // A row is its kind, its index in its own list and whether a divider precedes it. Rows that
    // stand for no list entry have index -1. In every case the first row has no divider and each
    // later one has.
    void rowsAndDividers_data()
    {
        QTest::addColumn<bool>("error");
        QTest::addColumn<bool>("creating");
        QTest::addColumn<int>("workspaces");
        QTest::addColumn<int>("worktrees");
        QTest::addColumn<Rows>("expected");
        using R = WorkspaceSectionRules::Row;
        // The "empty" row appears only when there is no error, no creation, no workspace and no
        // worktree.
        QTest::newRow("nothing") << false << false << 0 << 0 << Rows{R{"empty", -1, false}};
        QTest::newRow("error alone") << true << false << 0 << 0 << Rows{R{"error", -1, false}};
        QTest::newRow("error then workspaces")
            << true << false << 2 << 0 << Rows{R{"error", -1, false}, R{"workspace", 0, true}, R{"workspace", 1, true}};
        QTest::newRow("creating then workspace")
            << false << true << 1 << 0 << Rows{R{"creating", -1, false}, R{"workspace", 0, true}};
        QTest::newRow("error then creating") << true << true << 0 << 0 << Rows{R{"error", -1, false}, R{"creating", -1, true}};
        // Worktrees are numbered from 0 again after the workspaces, so an index means something
        // only together with the row's kind.
        QTest::newRow("workspaces then worktrees")
            << false << false << 1 << 2 << Rows{R{"workspace", 0, false}, R{"worktree", 0, true}, R{"worktree", 1, true}};
        QTest::newRow("worktree alone") << false << false << 0 << 1 << Rows{R{"worktree", 0, false}};
    }

    void rowsAndDividers()
    {
        QFETCH(bool, error);
        QFETCH(bool, creating);
        QFETCH(int, workspaces);
        QFETCH(int, worktrees);
        QFETCH(Rows, expected);
        QCOMPARE(rows(error, creating, workspaces, worktrees), expected);
    }

    // The message must list just what a deletion removes, so it depends on the kind of workspace
    // as well as on its database mode.
    void labelsAndDeletionMessages_data()
    {
        QTest::addColumn<SiteWorkspace>("w");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("badge");
        SiteWorkspace clone = workspace("feature-a.shop");
        // A copied database belongs to the workspace, so the label names it and the message lists
        // it among the things removed.
        clone.databaseMode = "clone";
        clone.databaseName = "shop_feature_a";
        QTest::newRow("clone with a copied database")
            << clone << "Copy · shop_feature_a"
            << "“feature-a” — its domain, certificate, and files, and its database “shop_feature_a” are removed. Uncommitted changes are "
               "lost; the branch is kept in the parent repository."
            << "doc.on.doc.fill";
        // For SQLite the name is a file path: the label shows only its last part, and the message
        // mentions no database. A worktree also gets its own wording, which names the git command
        // and says the branch stays in the repository.
        SiteWorkspace worktree = workspace("wt.shop");
        worktree.kind = "worktree";
        worktree.databaseMode = "clone";
        worktree.databaseDriver = "sqlite";
        worktree.databaseName = "/srv/wt/database/database.sqlite";
        QTest::newRow("sqlite worktree names no database")
            << worktree << "Copy · database.sqlite"
            << "“wt” — its domain and certificate are removed and the git worktree is removed (git worktree remove --force). "
               "Uncommitted changes are lost; the branch stays in the repository."
            << "doc.on.doc.fill";
        // A shared database is the parent site's, so the message leaves it out although the label
        // shows its name.
        SiteWorkspace shared = workspace("s.shop");
        shared.databaseMode = "shared";
        shared.databaseName = "shop";
        QTest::newRow("shared names no database")
            << shared << "Shared · shop"
            << "“s” — its domain, certificate, and files are removed. Uncommitted changes are lost; the branch is kept in the parent "
               "repository."
            << "link";
        SiteWorkspace empty = workspace("e.shop");
        empty.databaseMode = "empty";
        empty.databaseName = "";
        QTest::newRow("empty with an empty name")
            << empty << "Empty"
            << "“e” — its domain, certificate, and files, and its database “” are removed. Uncommitted changes are lost; the branch is "
               "kept in the parent repository."
            << "";
        // A missing mode is treated as shared, for the label as well as the badge; with no
        // database name the label is the bare word.
        QTest::newRow("no mode at all") << workspace("n.shop") << "Shared"
                                        << "“n” — its domain, certificate, and files are removed. Uncommitted changes are lost; the "
                                           "branch is kept in the parent repository."
                                        << "link";
    }

    void labelsAndDeletionMessages()
    {
        QFETCH(SiteWorkspace, w);
        QFETCH(QString, label);
        QFETCH(QString, message);
        QFETCH(QString, badge);
        QCOMPARE(databaseLabel(w), label);
        QCOMPARE(deletionMessage(w), message);
        QCOMPARE(databaseBadge(w.databaseMode), badge);
    }

    // In the database column "-" means no database, while among the expected ids it stands for a
    // separator.
    void rowMenus_data()
    {
        QTest::addColumn<bool>("browser");
        QTest::addColumn<bool>("studio");
        QTest::addColumn<bool>("studioEnabled");
        QTest::addColumn<QString>("database"); // "-": none
        QTest::addColumn<bool>("ostrel");
        QTest::addColumn<QStringList>("ids");
        const QStringList folder{"reveal", "editor", "terminal"};
        // The full order: ways to open the site, a separator, the folder items, then the two
        // optional items, with the database last.
        QTest::newRow("ready workspace, studio on")
            << true << true << true << "Copy · x" << true << QStringList{"browser", "studio", "-"} + folder + QStringList{"yerrow", "database"};
        // The studio item needs both a workspace that can open there and the Studio switch; here
        // the switch is off.
        QTest::newRow("ready workspace, studio off")
            << true << true << false << "Shared" << false << QStringList{"browser", "-"} + folder + QStringList{"database"};
        // With nothing to open above the folder items, the separator goes too, so the menu does
        // not begin with a line.
        QTest::newRow("busy workspace: folder items only") << false << false << true << "-" << false << folder;
        QTest::newRow("worktree") << true << false << true << "-" << true << QStringList{"browser", "-"} + folder + QStringList{"yerrow"};
    }

    void rowMenus()
    {
        QFETCH(bool, browser);
        QFETCH(bool, studio);
        QFETCH(bool, studioEnabled);
        QFETCH(QString, database);
        QFETCH(bool, ostrel);
        QFETCH(QStringList, ids);
        const Menu items = menu({"/f", browser, studio, studioEnabled,
                                 database == "-" ? std::nullopt : std::optional<QString>(database), ostrel});
        QStringList got;
        for (const auto& item : items) got << item.id;
        QCOMPARE(got, ids);
        if (database != "-") QCOMPARE(items.last().title, "Open Database (" + database + ")");
        // The folder travels as base64 of its UTF-8 bytes, so spaces and accented letters need no
        // escaping in the address.
        QCOMPARE(yerrowAddress("/home/a b/é"), QStringLiteral("wrenlow://?cwd=") + QByteArray("/home/a b/é").toBase64());
    }

    // An empty section opens only for as long as it lives; one with workspaces remembers
    // being closed, and beginning a creation opens it again.
    void expansionFollowsContentAndTheStoredChoice()
    {
        test::Recorder recorder;
        // With the studio out of play a creation goes to the tool, which this fixture does not
        // have, so it fails in a known way.
        recorder.studioSwitch = false;
        recorder.install();
        // A choice left by an earlier test would decide the first checks below.
        UserDefaults::remove(SiteWorkspacesSection::collapsedKey);
        {
            // The braces end this section's life, so that the next one over the same site can show
            // that opening it was not remembered.
            SectionFixture empty({}, "blank");
            QVERIFY(!empty.section->expanded());
            QCOMPARE(empty.section->count(), 0);
            empty.section->setExpanded(true);
            QVERIFY(empty.section->expanded());
            QVERIFY(!UserDefaults::contains(SiteWorkspacesSection::collapsedKey));
            QCOMPARE(empty.row(0).value("kind").toString(), QStringLiteral("empty"));
        }
        SectionFixture again({}, "blank");
        QVERIFY(!again.section->expanded());

        SectionFixture full({workspace("a.shop"), workspace("b.shop")});
        QVERIFY(full.section->expanded());
        QCOMPARE(full.section->count(), 2);
        // The stored value says "collapsed", the reverse of what the setter takes: closing stores
        // true.
        full.section->setExpanded(false);
        QCOMPARE(UserDefaults::boolValue(SiteWorkspacesSection::collapsedKey), true);
        // A second fixture stands for the next start of the application: it has nothing but the
        // stored choice to go by.
        SectionFixture relaunched({workspace("a.shop")});
        QVERIFY(!relaunched.section->expanded());
        relaunched.section->beginCreate(); // no tool: fails, and the error row shows
        QVERIFY(relaunched.section->expanded());
        QTRY_COMPARE(relaunched.section->errorText(), QStringLiteral("The zenk tool is not installed."));
        // The error takes row 0 and moves the workspace to row 1, which then gets a divider;
        // dismissing the error moves it back.
        QCOMPARE(relaunched.row(0).value("kind").toString(), QStringLiteral("error"));
        QVERIFY(relaunched.row(1).value("dividerBefore").toBool());
        QVERIFY(recorder.events.isEmpty()); // "Try again" sends no event
        relaunched.section->dismissError();
        QCOMPARE(relaunched.row(0).value("kind").toString(), QStringLiteral("workspace"));
        // The recorder is a local object, so the services are reset before it goes out of scope.
        InspectorServices::reset();
    }

    // One address ends in a slash and the other does not, and both must give exactly one slash
    // before "zenk-studio". With Studio off, the same row opens the workspace's own address
    // unchanged.
    void rowsOpenTheRightAddress()
    {
        test::Recorder recorder;
        recorder.install();
        SiteWorkspace slash = workspace("a.shop");
        SiteWorkspace bare = workspace("b.shop");
        bare.url = "https://b.shop.test";
        test::TestAppState app;
        app.state->setStudioEnabled(true);
        SectionFixture f({slash, bare}, "shop", app.state.get());
        QCOMPARE(f.row(0).value("openIcon").toString(), QStringLiteral("sparkles"));
        QCOMPARE(f.row(0).value("openHelp").toString(), QStringLiteral("Open a.shop.test in Zenk Studio"));
        f.section->openRow(0);
        f.section->openRow(1);
        app.state->setStudioEnabled(false);
        f.section->openRow(1);
        QCOMPARE(f.row(1).value("openHelp").toString(), QStringLiteral("Open b.shop.test in the browser"));
        QCOMPARE(recorder.opened, (QList<QUrl>{QUrl("http://a.shop.test/zenk-studio?from=site_inspector"),
                                               QUrl("https://b.shop.test/zenk-studio?from=site_inspector"), QUrl("https://b.shop.test")}));
        // Different rows are used for different actions, so an action that took the wrong row's
        // folder would show.
        f.section->menuAction(0, "terminal");
        f.section->menuAction(1, "yerrow");
        f.section->menuAction(0, "database");
        QCOMPARE(recorder.terminals, QStringList{slash.path});
        QCOMPARE(recorder.yerrows, QStringList{bare.path});
        QCOMPARE(recorder.databases, QStringList{slash.path});
        InspectorServices::reset();
    }

    // Confirming sends one event before the tool runs; the tool's failure comes back as
    // the failure alert for that workspace, and its buttons return.
    void deletionConfirmsRunsAndReportsFailure()
    {
        test::Recorder recorder;
        recorder.studioSwitch = false;
        recorder.install();
        SiteWorkspace w = workspace("gone.shop");
        // The entry names no database, so the message mentions none, although the mode is one that
        // can own a database.
        w.databaseMode = "empty";
        SectionFixture f({w});
        // Asking only raises the question; cancelling must leave no event and no deletion behind.
        f.section->askDelete(0);
        QVERIFY(f.section->confirmingDelete());
        QVERIFY(f.section->deleteMessage().startsWith("“gone” — its domain, certificate, and files are removed."));
        f.section->cancelDelete();
        QVERIFY(!f.section->confirmingDelete());
        QVERIFY(recorder.events.isEmpty());

        f.section->askDelete(0);
        f.section->confirmDelete();
        QCOMPARE(recorder.events.size(), 1);
        QCOMPARE(recorder.events.first().first, QStringLiteral("workspace_delete"));
        QCOMPARE(recorder.events.first().second,
                 (QVariantMap{{"source", "inspector"}, {"studio", "0"}, {"database", "empty"}}));
        // Read before the event loop runs again, so the tool's failure cannot have arrived yet and
        // the row still shows the deletion. Its menu is cut down to the folder items, as for any
        // busy workspace.
        QCOMPARE(f.row(0).value("trailing").toString(), QStringLiteral("deleting"));
        QStringList menuIds;
        for (const QVariant& item : f.row(0).value("menu").toList()) menuIds << item.toMap().value("id").toString();
        QCOMPARE(menuIds, (QStringList{"reveal", "editor", "terminal"}));

        QTRY_VERIFY(f.section->showsDeleteFailure());
        QCOMPARE(f.section->deleteFailureTitle(), QStringLiteral("Couldn’t delete “gone”"));
        QCOMPARE(f.section->deleteFailureMessage(), QStringLiteral("The zenk tool is not installed."));
        QCOMPARE(f.row(0).value("trailing").toString(), QStringLiteral("buttons"));
        // Closed first, so that an alert seen below can only come from the events sent there.
        f.section->closeDeleteFailure();

        // The event is matched by host, and one for another workspace opens no alert here.
        AppEvents::shared().notify("ZenkWorkspaceDeleteFailed", {{"host", "other.shop"}, {"message", "x"}});
        QVERIFY(!f.section->showsDeleteFailure());
        // A message that is not text still reports the failure, with an empty explanation.
        AppEvents::shared().notify("ZenkWorkspaceDeleteFailed", {{"host", "gone.shop"}, {"message", 5}});
        QVERIFY(f.section->showsDeleteFailure());
        QCOMPARE(f.section->deleteFailureMessage(), QString());
        InspectorServices::reset();
    }

    // With Studio on the studio takes the creation; silence ends it after the time-out
    // without an error. A studio that refuses leaves the creation to the tool.
    void studioRouteAndItsTimeOut()
    {
        test::Recorder recorder;
        recorder.install();
        UserDefaults::setValue(SiteWorkspacesSection::databaseModeKey, "clone");
        SectionFixture f({workspace("a.studio")}, "studio");
        // Shortened to 200 ms so the time-out is reached within the test's normal waits.
        f.section->setStudioTimeout(200);
        // git is asked on a worker: the popover says it is checking until the answer.
        f.section->openPopover();
        QCOMPARE(f.section->popover(), QStringLiteral("checking"));
        QTRY_COMPARE(f.section->popover(), QStringLiteral("unavailable"));
        QCOMPARE(f.section->unavailableTitle(), QStringLiteral("Not a git repository"));
        // Opens the site's own folder, not that of the workspace listed, and closes the popover.
        f.section->openTerminalFromPopover();
        QCOMPARE(f.section->popover(), QStringLiteral("closed"));
        QCOMPARE(recorder.terminals, QStringList{QDir::homePath() + "/studio"});

        // The studio accepts, so the tool is not run. The stored mode goes along to the studio,
        // and one event is sent.
        f.section->create();
        QCOMPARE(recorder.studio->calls, QStringList{"createWorkspaceWithPrompt studio"});
        QCOMPARE(recorder.studio->lastMode, std::optional<QString>("clone"));
        QVERIFY(recorder.studio->lastPayload.isEmpty());
        QCOMPARE(recorder.events.size(), 1);
        QCOMPARE(recorder.events.first().second, (QVariantMap{{"source", "inspector_plus"}, {"studio", "1"}, {"database", "clone"}}));
        QVERIFY(f.section->creating());
        QVERIFY(!f.section->createEnabled());
        QCOMPARE(f.row(0).value("kind").toString(), QStringLiteral("creating"));
        // Nothing answers for the studio, so only the time-out can end this. The error text stays
        // empty because silence is not taken as a failure.
        QTRY_VERIFY(!f.section->creating());
        QCOMPARE(f.section->errorText(), QString());

        recorder.studio->accepts = false;
        // The studio is asked a second time and refuses, and the creation falls through to the
        // tool, whose absence becomes the error. The event count stays at 1 because beginning
        // again sends none.
        f.section->beginCreate();
        QTRY_COMPARE(f.section->errorText(), QStringLiteral("The zenk tool is not installed."));
        QCOMPARE(recorder.studio->calls.size(), 2);
        QCOMPARE(recorder.events.size(), 1);
        UserDefaults::remove(SiteWorkspacesSection::databaseModeKey);
        InspectorServices::reset();
    }

    // The index comes from the stored mode: 0 when nothing is stored, 2 for "empty" and -1,
    // meaning no entry, for a mode the picker does not know. Choosing an entry writes the mode
    // back at once.
    void pickerFollowsTheStoredMode()
    {
        SectionFixture f({});
        UserDefaults::remove(SiteWorkspacesSection::databaseModeKey);
        QCOMPARE(f.section->pickerIndex(), 0);
        f.section->choosePickerIndex(2);
        QCOMPARE(UserDefaults::stringValue(SiteWorkspacesSection::databaseModeKey), std::optional<QString>("empty"));
        QCOMPARE(f.section->pickerIndex(), 2);
        QCOMPARE(f.section->pickerDescription(), fresh);
        f.section->setDatabaseMode("sqlite");
        QCOMPARE(f.section->pickerIndex(), -1);
        QCOMPARE(f.section->pickerDescription(), shared);
        UserDefaults::remove(SiteWorkspacesSection::databaseModeKey);
    }

    // A workspace is "Setting up…" only while its provisioning process lives; while one
    // is, the registry is reread until it is ready.
    void provisioningRowsAndThePoll()
    {
        SiteWorkspace live = workspace("live.shop");
        live.status = "provisioning";
        // The test's own pid is certain to be alive for as long as the check runs.
        live.provisioningPid = qint32(QCoreApplication::applicationPid());
        SiteWorkspace dead = workspace("dead.shop");
        dead.status = "provisioning";
        QProcess ended;
        ended.start("/bin/true");
        QVERIFY(ended.waitForStarted());
        // The pid has to be read before the process is waited for, since QProcess reports 0 once
        // it has ended. After the wait it names a process that is gone.
        dead.provisioningPid = qint32(ended.processId());
        QVERIFY(ended.waitForFinished());
        {
            // A dead provisioning process alone gives normal buttons and no polling, or a set-up
            // that broke off would keep the registry being reread.
            SectionFixture f({dead});
            QCOMPARE(f.row(0).value("trailing").toString(), QStringLiteral("buttons"));
            QVERIFY(!f.section->polling());
        }
        SectionFixture f({live, dead});
        QCOMPARE(f.row(0).value("trailing").toString(), QStringLiteral("provisioning"));
        QVERIFY(f.section->polling());
        live.status = "ready";
        {
            // The file is changed behind the store's back, so the row can only turn ready through
            // a reread. The braces release the lock before the waiting starts.
            workspacefile::Lock lock(f.registry);
            QVERIFY(workspacefile::replace(f.registry, {live, dead}));
        }
        QTRY_COMPARE_WITH_TIMEOUT(f.row(0).value("trailing").toString(), QStringLiteral("buttons"), 10000);
        // Polling ends although the other entry still says "provisioning", because its process is
        // dead.
        QTRY_VERIFY(!f.section->polling());
    }
};

// Starts a QCoreApplication, so these tests need no display; the section is read through its
// values, not through widgets.
QTEST_GUILESS_MAIN(InspectorWorkspacesTest)
#include "tst_inspector_workspaces.moc"
