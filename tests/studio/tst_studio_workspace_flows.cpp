// A site's workspaces from its studio pages, through the orchestrator's dispatch, on real
// git repositories in a temporary folder: the merge of a clone (git when safe, the agent's
// commit run first, the agent on conflicts or without a base), the checks of the agent's
// merge and base pull, the base-pull request, and the command-line tool's merge of a
// worktree and delete (a scripted tool standing in for the product's).
#include "StudioTestKit.h"

#include "studio/DevtoolsOrchestrator.h"
#include "studio/runners/RunnerHub.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace zenk;
using zenk::test::git;
using zenk::test::RecordingBrowser;
using zenk::test::RecordingLink;

namespace {

// Creates the folders above the path and replaces the file's content, since WriteOnly truncates; a
// second write of a prepared tool output therefore leaves nothing of the first, and an empty
// content still makes the file. QVERIFY returns from this helper alone: a failed open is recorded
// as a test failure, but the calling test goes on to its next statement.
void write(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// A file that is missing or cannot be opened reads as empty, the same as an empty file. Tests that
// must tell the two apart ask QFile::exists instead, as the checks that nothing reached main do.
QByteArray read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The product's command-line tool as a script: it logs its arguments and the workspace
// source, prints the prepared output of the command, and a delete removes the registry
// entry only when told to.
constexpr auto kTool = R"(#!/bin/sh
dir=$(dirname "$0")
echo "$ZENK_WORKSPACE_SOURCE $*" >> "$dir/calls"
case "$1" in
  workspace:merge) cat "$dir/merge-output" 2>/dev/null ;;
  workspace:provision) printf '%s\n' "$@" > "$dir/provision-args"; cat "$dir/provision-output" 2>/dev/null ;;
  workspace:delete)
    if [ -e "$dir/delete-allowed" ]; then rm -f "$dir/registry/$2"; fi
    cat "$dir/delete-output" 2>/dev/null ;;
esac
)";

// One test's world: a temporary folder with the parked sites and the scripted tool, an
// orchestrator whose sidecar is a recording link, and the callbacks the flows ask for their
// surroundings. The callbacks capture this rig, so it has to stay where it was constructed. The
// link is declared before the orchestrator, which holds a pointer to it, and so is destroyed after
// it.
struct Rig {
    QTemporaryDir root;
    RecordingLink link;
    std::unique_ptr<DevtoolsOrchestrator> orchestrator;
    // Keyed by site name without the domain, such as "shop-feature". An entry here is not enough
    // for the orchestrator to see a workspace: the registry file of the same name must exist as
    // well.
    QHash<QString, SiteWorkspace> records;
    AiAssistantConfig config;
    QStringList logs;
    QStringList openedStudios;

    Rig()
    {
        // With no default model a request carries one only if the page's message names it. The
        // tests that expect no "model" key, or set a configured model themselves, start from this.
        config.defaultModel.clear();
        QDir().mkpath(sites());
        QDir().mkpath(tools() + "/registry");
        write(tools() + "/zenk", kTool);
        // A file created through QFile has no execute permission, and the flows start the script
        // as a program.
        QFile::setPermissions(tools() + "/zenk", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        DevtoolsOrchestrator::Environment env;
        const QString folder = sites();
        env.parkedFolders = [folder] { return QStringList{folder}; };
        // A record is served while the tool's registry holds its entry.
        env.workspace = [this](const QString& site) -> std::optional<SiteWorkspace> {
            // The one key names both the record and the registry file. The script's delete removes
            // registry/shop-feature, so the next lookup finds no workspace although the record
            // still lies in the hash; a test takes a workspace away through the tool alone,
            // without touching this map.
            const QString key = DevtoolsOrchestrator::siteKey(site);
            if (!records.contains(key) || !QFile::exists(tools() + "/registry/" + key)) return std::nullopt;
            return records.value(key);
        };
        env.track = [](const QString&, const QVariantMap&) {};
        env.enabled = [] { return true; };
        // The recording link takes the place of the sidecar's client: requests end up in its sent
        // list, and the sidecar's answers are fed in by hand through sidecar().
        orchestrator = std::make_unique<DevtoolsOrchestrator>(env, &link);
        runners::WorkspaceEnvironment wenv;
        wenv.zenkProgram = tools() + "/zenk";
        // Gives out the present state on each call, so a test may change the model or the origin
        // setting after the rig is built and before it sends its message.
        wenv.config = [this] { return config; };
        wenv.gitEnvironment = [] {
            QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
            // A merge that is not a fast-forward makes a commit, and git refuses to commit without
            // an identity. The fixed names, with the user's and the system's configuration shut
            // out below, keep the result independent of the machine's git settings.
            e.insert("GIT_AUTHOR_NAME", "Test");
            e.insert("GIT_AUTHOR_EMAIL", "test@example.invalid");
            e.insert("GIT_COMMITTER_NAME", "Test");
            e.insert("GIT_COMMITTER_EMAIL", "test@example.invalid");
            e.insert("GIT_CONFIG_GLOBAL", "/dev/null");
            e.insert("GIT_CONFIG_NOSYSTEM", "1");
            return e;
        };
        wenv.log = [this](const QString& line) { logs.append(line); };
        wenv.openStudioPage = [this](const QString& url) { openedStudios.append(url); };
        flows().setEnvironment(wenv);

        // The main site on main with one commit, and a clone of it on its own branch.
        QDir().mkpath(main());
        git(main(), {"init", "-q", "-b", "main"});
        write(main() + "/a.txt", "one\n");
        commitAll(main(), "first");
        git(sites(), {"clone", "-q", main(), workspace()});
        // The new branch starts at main's only commit, so there is nothing to merge until a test
        // adds work here. From then on a plain commit on "feature" puts it ahead of main.
        git(workspace(), {"checkout", "-q", "-b", "feature"});
        addRecord("shop-feature", "clone", std::optional<QString>("main"));
    }
    QString sites() const { return root.path() + "/sites"; }
    QString tools() const { return root.path() + "/tools"; }
    QString main() const { return sites() + "/shop"; }
    QString workspace() const { return sites() + "/shop-feature"; }
    runners::WorkspaceFlows& flows() { return runners::RunnerHub::of(*orchestrator).workspaceFlows(); }
    // Inserting under an existing name replaces the record, which is how tests switch the
    // workspace to another kind or base in mid-run. The folder, the parent and the worktree id are
    // the same whatever the name; an empty base means that the registry knows no base branch.
    void addRecord(const QString& site, const std::optional<QString>& kind, const std::optional<QString>& base)
    {
        SiteWorkspace record;
        record.name = site;
        record.site = site;
        record.parentSite = "shop";
        record.path = workspace();
        record.parentPath = main();
        record.baseBranch = base;
        record.kind = kind;
        record.devtoolsWorktreeId = QStringLiteral("w-ws");
        records.insert(site, record);
        // Only the existence of this file counts, so it stays empty.
        write(tools() + "/registry/" + site, "");
    }
    // Stages untracked files too, so a file just written by a test becomes part of the commit
    // without being named.
    static void commitAll(const QString& folder, const QString& message)
    {
        git(folder, {"add", "-A"});
        git(folder, {"commit", "-q", "-m", message});
    }
    // Connects a page to the site's session and throws away what it was sent on connecting, so
    // that a test's counts and first() calls see only the answers to its own messages. For
    // "shop-feature.test" this alone does not make a worktree known; workspacePage() does that.
    std::shared_ptr<RecordingBrowser> attach(const QString& site)
    {
        auto browser = std::make_shared<RecordingBrowser>();
        orchestrator->browserConnected(browser, site);
        settle();
        browser->clear();
        return browser;
    }
    // Sends the message as the bytes a socket would carry, so it passes through the orchestrator's
    // own parsing. On return the queued work has run, but a git or tool process may still be
    // going: its results have to be waited for.
    void page(const std::shared_ptr<RecordingBrowser>& browser, const QJsonObject& message)
    {
        orchestrator->receiveBrowserMessage(QJsonDocument(message).toJson(QJsonDocument::Compact), browser);
        settle();
    }
    // Feeds in an answer as if the sidecar had sent it. Checks that follow without a wait rely on
    // the reaction being complete after the rounds of settle().
    void sidecar(const QJsonObject& message)
    {
        orchestrator->routeSidecarMessage(message);
        settle();
    }
    // Runs several rounds because a handler may queue further work that a single pass would leave
    // behind. It processes what is ready and does not wait for child processes, so whatever
    // depends on their output needs a timed wait on top.
    static void settle()
    {
        for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
    }
    // The workspace's session with its worktree known.
    std::shared_ptr<RecordingBrowser> workspacePage(const QString& site = "shop-feature")
    {
        auto browser = attach(site + ".test");
        // The branch taken follows the record's kind, so a test that wants a worktree must call
        // addRecord before it opens this page.
        if (records.value(site).kind == QStringLiteral("worktree")) {
            // A git worktree is a repository folder of its own.
            sidecar({{"type", "repo.resolved"}, {"repo", QJsonObject{{"path", sites() + "/" + site}, {"id", "r-ws"}, {"non_git", false}}}});
            // The repository id ties this worktree to the repo.resolved message just before it, so
            // the order of the two matters. The id "w-ws" is the one addRecord writes into the
            // record.
            sidecar({{"type", "worktree.created"}, {"worktree", QJsonObject{{"repo_id", "r-ws"}, {"id", "w-ws"}, {"branch", "feature"}}}});
        } else {
            // A clone is a worktree of the parent's repository, adopted by its id.
            sidecar({{"type", "repo.resolved"}, {"repo", QJsonObject{{"path", main()}, {"id", "r-shop"}, {"non_git", false}}}});
            // The list offers the parent's worktrees by id. The session picks "w-ws" because its
            // record names that id; without this message the page could not merge.
            sidecar({{"type", "worktree.list"},
                     {"repoId", "r-shop"},
                     {"worktrees", QJsonArray{QJsonObject{{"id", "w-ws"}, {"branch", "feature"}}}}});
        }
        // Drops the traffic of the set-up from both sides, so that a later size of one means one
        // message caused by the test.
        browser->clear();
        link.sent.clear();
        return browser;
    }
    // Waits for one of the merge's outcomes and answers it.
    static QString outcome(const std::shared_ptr<RecordingBrowser>& browser)
    {
        // The messages that end a merge for the page. The "finished" message that reports an
        // undecided agent merge is not among them, so a test expecting that one has to look for it
        // itself.
        const QStringList ends{"workspace.merge.completed", "workspace.merge.error", "workspace.merge.stopped"};
        QString found;
        (void)QTest::qWaitFor([&] {
            // Looks through everything the page holds, and the last match stays. An outcome left
            // over from an earlier merge would be found at once, so the page must be cleared
            // before a second merge is awaited.
            for (const QString& type : browser->types(false))
                if (ends.contains(type)) found = type;
            return !found.isEmpty();
        }, 20000);
        // Empty when no outcome came within 20 seconds; the caller's comparison with a message
        // type then fails.
        return found;
    }
    // One entry per run of the tool: the workspace source, a blank, then the arguments. A run
    // without a source therefore begins with the blank, as in " workspace:merge shop-feature".
    // Before the first run there is no log file and the list is empty.
    QStringList calls() const { return QString::fromUtf8(read(tools() + "/calls")).split('\n', Qt::SkipEmptyParts); }
};

// The workspace messages a page received, in order (refreshes arrive at their own time).
QStringList workspaceTypes(const std::shared_ptr<RecordingBrowser>& page)
{
    QStringList types;
    // Leaves out the session's other traffic, so tests can compare the whole sequence of workspace
    // messages. A "workspace.list" also has the prefix and would appear here.
    for (const QString& type : page->types(false))
        if (type.startsWith(QLatin1String("workspace."))) types.append(type);
    return types;
}

} // namespace

// Each test builds its own rig, so no repository, session or tool log carries over from one to the
// next. A test plays both outer sides, the page and the sidecar, and then compares what the page
// received, what the link was asked to send and what the repositories and the tool's log hold.
class StudioWorkspaceFlowsTest : public QObject {
    Q_OBJECT
private slots:
    void cleanWorkspaceMergesWithGit();
    void uncommittedWorkGoesToTheAgentFirst();
    void stoppedCommitRunEndsTheMerge();
    void lostSidecarEndsTheMerge();
    void conflictsAndMissingBaseGoToTheAgent();
    void mainCheckoutProblemStopsTheMerge();
    void agentResultsAreChecked();
    void mergeAndPullOutsideAWorkspace();
    void pullBaseRequest_data();
    void pullBaseRequest();
    void worktreeMergeRunsTheTool();
    void deleteRunsTheToolAndReadsTheRegistry();
    void createProvisionsAndHandsOverThePrompt();
    void siblingRequestWaitsForTheParent();
    void createErrorEndsOnlyTheCreation();
    void createFailures();
    void creationCarriesInstructionsAgentAndStudio();
    void createSeesAFirstCommit();
};

// The work is committed and main has not moved since the clone, so git alone can bring b.txt over.
// Besides the outcome, the test checks the file in main's folder, and that the flow dropped its
// merge state once it was done.
void StudioWorkspaceFlowsTest::cleanWorkspaceMergesWithGit()
{
    Rig rig;
    write(rig.workspace() + "/b.txt", "two\n");
    Rig::commitAll(rig.workspace(), "feature work");
    auto page = rig.workspacePage();
    rig.page(page, {{"type", "workspace.merge"}});
    QCOMPARE(Rig::outcome(page), QString("workspace.merge.completed"));
    QCOMPARE(workspaceTypes(page).first(), QString("workspace.merge.started"));
    QCOMPARE(read(rig.main() + "/b.txt"), QByteArray("two\n"));
    // No agent was involved.
    QVERIFY(rig.link.ofType("agent.prompt").isEmpty());
    QVERIFY(rig.link.ofType("merge.local").isEmpty());
    // Nothing is kept after the end: a remaining merge would make the flow ignore the next request
    // for this workspace.
    QVERIFY(!rig.flows().merge("shop-feature"));
}

// Two rounds over the same file. The end of the agent's run is only the signal to look at the
// workspace again: in the first round c.txt is still uncommitted and the merge ends in an error,
// in the second it has been committed and git carries it to main.
void StudioWorkspaceFlowsTest::uncommittedWorkGoesToTheAgentFirst()
{
    Rig rig;
    // Set to something other than the message's "m1", so the prompt below shows that the model the
    // page names wins over the configured one.
    rig.config.defaultModel = "configured";
    auto page = rig.workspacePage();
    // A new, untracked file is enough to count as uncommitted work.
    write(rig.workspace() + "/c.txt", "three\n");
    rig.page(page, {{"type", "workspace.merge"}, {"model", "m1"}});
    // The prompt goes out only after the workspace's state has been examined, so it is waited for
    // and not expected right after page() returns.
    QTRY_COMPARE_WITH_TIMEOUT(rig.link.ofType("agent.prompt").size(), 1, 20000);
    const QJsonObject prompt = rig.link.ofType("agent.prompt").first();
    QCOMPARE(prompt.value("prompt").toString(), runners::WorkspaceFlows::commitPrompt);
    QCOMPARE(prompt.value("worktreeId").toString(), QString("w-ws"));
    QCOMPARE(prompt.value("model").toString(), QString("m1"));
    QCOMPARE(prompt.value("systemPromptLabel").toString(), QString("Committing workspace changes"));
    QCOMPARE(prompt.value("previewUrl").toString(), QString("https://shop-feature.test/"));
    QVERIFY(rig.flows().merge("shop-feature")->awaitingCommit);
    // A second merge while this one runs is ignored.
    rig.page(page, {{"type", "workspace.merge"}});
    QCOMPARE(page->ofType("workspace.merge.started").size(), 1);

    // The run ends but the change is still not committed.
    rig.sidecar({{"type", "agent.completed"}, {"worktreeId", "w-ws"}});
    // The page's report of a completed run is not taken as proof of a commit. With c.txt still
    // untracked the merge stops here, and main must not have the file.
    QCOMPARE(Rig::outcome(page), QString("workspace.merge.error"));
    QCOMPARE(page->ofType("workspace.merge.error").first().value("message").toString(),
             QString("The workspace changes could not be committed, so nothing was merged."));
    QVERIFY(!QFile::exists(rig.main() + "/c.txt"));

    // Again, and this time the agent commits: the merge goes on with git. Without a model
    // in the message the configured one is used.
    page->clear();
    // Without this the prompt of the first round would satisfy the wait for one prompt at once,
    // and the test would read the old message with "m1".
    rig.link.sent.clear();
    rig.page(page, {{"type", "workspace.merge"}});
    QTRY_COMPARE_WITH_TIMEOUT(rig.link.ofType("agent.prompt").size(), 1, 20000);
    QCOMPARE(rig.link.ofType("agent.prompt").first().value("model").toString(), QString("configured"));
    // The commit has to exist before the completion is reported, because the report is what makes
    // the flow look at the workspace again.
    Rig::commitAll(rig.workspace(), "committed by the agent");
    rig.sidecar({{"type", "agent.completed"}, {"worktreeId", "w-ws"}});
    QCOMPARE(Rig::outcome(page), QString("workspace.merge.completed"));
    QCOMPARE(read(rig.main() + "/c.txt"), QByteArray("three\n"));
}

void StudioWorkspaceFlowsTest::stoppedCommitRunEndsTheMerge()
{
    Rig rig;
    auto page = rig.workspacePage();
    write(rig.workspace() + "/d.txt", "four\n");
    rig.page(page, {{"type", "workspace.merge"}});
    QTRY_COMPARE_WITH_TIMEOUT(rig.link.ofType("agent.prompt").size(), 1, 20000);
    rig.page(page, {{"type", "agent.stop"}});
    Rig::commitAll(rig.workspace(), "half done");
    rig.sidecar({{"type", "agent.completed"}, {"worktreeId", "w-ws"}});
    QCOMPARE(Rig::outcome(page), QString("workspace.merge.stopped"));
    // That something does not happen cannot be waited for, so a wrongly continued merge gets a
    // moment to show itself before the checks.
    QTest::qWait(200);
    QVERIFY(!QFile::exists(rig.main() + "/d.txt"));
    QVERIFY(page->ofType("workspace.merge.completed").isEmpty());
}

// A merge that waits for its commit run would wait for good once the sidecar is gone, so the loss
// ends it with an error of its own. The test then delivers the run's end late, with the work
// committed, to show that the ended merge is not taken up again.
void StudioWorkspaceFlowsTest::lostSidecarEndsTheMerge()
{
    Rig rig;
    auto page = rig.workspacePage();
    write(rig.workspace() + "/g.txt", "seven\n");
    rig.page(page, {{"type", "workspace.merge"}});
    QTRY_COMPARE_WITH_TIMEOUT(rig.link.ofType("agent.prompt").size(), 1, 20000);
    QVERIFY(rig.flows().merge("shop-feature"));

    // The orchestrator hears of the loss as a status change of its client; no message from the
    // sidecar is involved.
    rig.orchestrator->clientStatusChanged({DevtoolsClient::State::disconnected, {}});
    Rig::settle();
    const QList<QJsonObject> errors = page->ofType("workspace.merge.error");
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().value("message").toString(), QString("The agent service went away before the merge finished."));
    QVERIFY(!rig.flows().merge("shop-feature"));
    // The commit run's late end finds no merge: nothing more is said or merged.
    Rig::commitAll(rig.workspace(), "late commit");
    rig.sidecar({{"type", "agent.completed"}, {"worktreeId", "w-ws"}});
    QTest::qWait(200);
    Rig::settle();
    // Compares the full sequence, so an added outcome after the error would fail as much as a
    // missing one.
    QCOMPARE(workspaceTypes(page), QStringList({"workspace.merge.started", "workspace.merge.error"}));
    QVERIFY(!QFile::exists(rig.main() + "/g.txt"));
    // A second loss (the sidecar stopping) has no merge to end.
    rig.orchestrator->handleSidecarStopped();
    Rig::settle();
    // The count stays at the one error from the disconnect, since that had already removed the
    // merge.
    QCOMPARE(page->ofType("workspace.merge.error").size(), 1);
}

// Both sides replace the one line of a.txt after the clone, main with "main" and the workspace
// with "workspace", so git cannot join them. The flow then passes the merge to the agent as
// "merge.local" with the page's model, and reports no outcome of its own.
void StudioWorkspaceFlowsTest::conflictsAndMissingBaseGoToTheAgent()
{
    Rig rig;
    write(rig.workspace() + "/a.txt", "workspace\n");
    Rig::commitAll(rig.workspace(), "theirs");
    write(rig.main() + "/a.txt", "main\n");
    Rig::commitAll(rig.main(), "ours");
    auto page = rig.workspacePage();
    rig.page(page, {{"type", "workspace.merge"}, {"model", "m2"}});
    QTRY_COMPARE_WITH_TIMEOUT(rig.link.ofType("merge.local").size(), 1, 20000);
    QCOMPARE(rig.link.ofType("merge.local").first(), QJsonObject({{"type", "merge.local"}, {"worktreeId", "w-ws"}, {"model", "m2"}}));
    // Main's file reads exactly as committed, without conflict markers: the failed attempt leaves
    // nothing behind in the site's folder for the agent to trip over.
    QCOMPARE(read(rig.main() + "/a.txt"), QByteArray("main\n"));
    // Handed over: the session keeps no merge and a new one may start.
    QVERIFY(!rig.flows().merge("shop-feature"));

    // Without a base branch git never merges: the agent gets the merge at once.
    rig.addRecord("shop-feature", "clone", std::nullopt);
    // Clears the first hand-over, which would otherwise fulfil the wait below before the second
    // request had any effect.
    rig.link.sent.clear();
    rig.page(page, {{"type", "workspace.merge"}});
    QTRY_COMPARE_WITH_TIMEOUT(rig.link.ofType("merge.local").size(), 1, 20000);
    // Neither this message nor the rig's configuration names a model, so the key is absent instead
    // of being sent empty.
    QVERIFY(!rig.link.ofType("merge.local").first().contains("model"));
}

void StudioWorkspaceFlowsTest::mainCheckoutProblemStopsTheMerge()
{
    Rig rig;
    write(rig.workspace() + "/e.txt", "five\n");
    write(rig.main() + "/a.txt", "edited on main\n");
    auto page = rig.workspacePage();
    rig.page(page, {{"type", "workspace.merge"}});
    QCOMPARE(Rig::outcome(page), QString("workspace.merge.error"));
    const QString message = page->ofType("workspace.merge.error").first().value("message").toString();
    QVERIFY2(message.contains("uncommitted changes on main"), qPrintable(message));
    QVERIFY(rig.link.ofType("agent.prompt").isEmpty());
}

// The agent's reports of a finished merge or base pull are checked against the two repositories
// before the page hears a result. For each there are three answers: "completed" when the commits
// are there, "error" when they are not, and "finished" when git cannot tell. No merge has to be
// under way in the flow for this; the reports alone set it off.
void StudioWorkspaceFlowsTest::agentResultsAreChecked()
{
    Rig rig;
    write(rig.workspace() + "/f.txt", "six\n");
    Rig::commitAll(rig.workspace(), "feature");
    auto page = rig.workspacePage();
    // The agent says it merged, but main does not have the work.
    rig.sidecar({{"type", "merge.agent_finished"}, {"worktreeId", "w-ws"}});
    // Read without a wait, so the check of the repositories has to be answered within the rounds
    // that sidecar() runs.
    QCOMPARE(page->ofType("workspace.merge.error").first().value("message").toString(),
             QString("The workspace's changes are not on main yet — the merge didn't complete. Check the agent's reply "
                     "above: the main site may have uncommitted changes or newer commits that block a clean merge."));
    // Stopped by the user: no error, it stopped.
    page->clear();
    // The stop and the later report carry the same session id, "c1". Main still lacks the work, so
    // without the remembered stop this report would give the same error as the one before.
    rig.page(page, {{"type", "agent.stop"}, {"sessionId", "c1"}});
    rig.sidecar({{"type", "merge.agent_finished"}, {"worktreeId", "w-ws"}, {"sessionId", "c1"}});
    QCOMPARE(page->ofType("workspace.merge.stopped").size(), 1);
    QVERIFY(page->ofType("workspace.merge.error").isEmpty());
    // Now it is merged.
    git(rig.main(), {"pull", "-q", "--no-rebase", rig.workspace(), "feature"});
    page->clear();
    rig.sidecar({{"type", "merge.agent_finished"}, {"worktreeId", "w-ws"}});
    QCOMPARE(workspaceTypes(page), QStringList({"workspace.merge.completed"}));

    // Base pull: main moves on; the workspace does not have it until it pulls.
    write(rig.main() + "/g.txt", "seven\n");
    // Main now has a commit that the workspace lacks, while the workspace's own work is already on
    // main. The question is the reverse of the merge's: whether the base's newest commit is
    // contained in the workspace.
    Rig::commitAll(rig.main(), "main moves");
    page->clear();
    rig.sidecar({{"type", "pull_base.completed"}, {"worktreeId", "w-ws"}});
    QCOMPARE(page->ofType("workspace.pull_base.error").first().value("message").toString(),
             QString("The workspace does not have the latest main yet — the update didn't complete. Check the agent's reply above."));
    git(rig.workspace(), {"pull", "-q", "--no-rebase", rig.main(), "main"});
    page->clear();
    rig.sidecar({{"type", "pull_base.completed"}, {"worktreeId", "w-ws"}});
    QCOMPARE(workspaceTypes(page), QStringList({"workspace.pull_base.completed"}));
    // A base git cannot resolve leaves it undecided.
    rig.addRecord("shop-feature", "clone", std::optional<QString>("no-such-branch"));
    // The contents are unchanged since the completed pull; only the record's base now names a
    // branch that does not exist. That alone turns the answer from "completed" to "finished".
    page->clear();
    rig.sidecar({{"type", "pull_base.completed"}, {"worktreeId", "w-ws"}});
    QCOMPARE(workspaceTypes(page), QStringList({"workspace.pull_base.finished"}));
    page->clear();
    rig.sidecar({{"type", "merge.agent_finished"}, {"worktreeId", "w-ws"}});
    QCOMPARE(workspaceTypes(page), QStringList({"workspace.merge.finished"}));
}

// The two requests differ when the site is no workspace: a merge is answered with an error, a base
// pull is dropped without a word, with nothing sent to the sidecar and no error on the page.
void StudioWorkspaceFlowsTest::mergeAndPullOutsideAWorkspace()
{
    Rig rig;
    auto mainPage = rig.attach("shop.test");
    rig.page(mainPage, {{"type", "workspace.merge"}});
    QCOMPARE(mainPage->ofType("workspace.merge.error").first().value("message").toString(),
             QString("Merging is only available inside a workspace."));
    rig.page(mainPage, {{"type", "workspace.pull_base"}});
    QVERIFY(rig.link.ofType("worktree.pull_base").isEmpty());
    QVERIFY(mainPage->ofType("error").isEmpty());
    // A workspace whose worktree is not known yet cannot merge either.
    auto early = rig.attach("shop-feature.test");
    // The registry has a record for this site, but no sidecar message has named its worktree in
    // this test, so the request fails just as it does outside a workspace.
    rig.page(early, {{"type", "workspace.merge"}});
    QCOMPARE(early->ofType("workspace.merge.error").size(), 1);
}

// The rows hold only what varies; the test adds the type and the worktree id to both the message
// and the expectation. What decides is whether the message has a "model" key, not whether it is
// filled: {"model": ""} is passed on as empty even with "configured" set. Only a missing key falls
// back to the configuration, and an empty configured model sends no key at all.
void StudioWorkspaceFlowsTest::pullBaseRequest_data()
{
    QTest::addColumn<QJsonObject>("message");
    QTest::addColumn<QString>("configuredModel");
    QTest::addColumn<bool>("fromOrigin");
    QTest::addColumn<QJsonObject>("expected");
    QTest::newRow("empty model passed on") << QJsonObject{{"model", ""}} << "configured" << true
                                           << QJsonObject{{"model", ""}, {"baseFromOrigin", true}};
    QTest::newRow("no model, none configured") << QJsonObject{} << "" << false << QJsonObject{{"baseFromOrigin", false}};
    QTest::newRow("no model, configured one") << QJsonObject{} << "configured" << true
                                              << QJsonObject{{"model", "configured"}, {"baseFromOrigin", true}};
    QTest::newRow("model given") << QJsonObject{{"model", "m3"}} << "configured" << false
                                 << QJsonObject{{"model", "m3"}, {"baseFromOrigin", false}};
}

void StudioWorkspaceFlowsTest::pullBaseRequest()
{
    QFETCH(QJsonObject, message);
    QFETCH(QString, configuredModel);
    QFETCH(bool, fromOrigin);
    QFETCH(QJsonObject, expected);
    Rig rig;
    rig.config.defaultModel = configuredModel;
    rig.config.workspaceBaseFromOrigin = fromOrigin;
    auto page = rig.workspacePage();
    message.insert("type", "workspace.pull_base");
    rig.page(page, message);
    expected.insert("type", "worktree.pull_base");
    expected.insert("worktreeId", "w-ws");
    // Compares the whole list, so an extra key, a missing one or a second request fails the row.
    QCOMPARE(rig.link.ofType("worktree.pull_base"), QList<QJsonObject>({expected}));
    // The page is told nothing at the request; the answer comes later, when the sidecar reports
    // the pull as completed.
    QVERIFY2(workspaceTypes(page).isEmpty(), qPrintable(page->types(false).join(',')));
}

// For a workspace of the kind "worktree" the flow runs the tool instead of git or the agent, and
// judges the run by its output. Only the page's messages and the tool's log are checked, as the
// script merges nothing.
void StudioWorkspaceFlowsTest::worktreeMergeRunsTheTool()
{
    Rig rig;
    rig.addRecord("shop-feature", "worktree", std::optional<QString>("main"));
    auto page = rig.workspacePage();
    // The word ERROR is wrapped in terminal colour codes and preceded by a progress line. The page
    // must get just the text behind it, "The main site has conflicts.", without codes or leading
    // blanks.
    write(rig.tools() + "/merge-output", "Merging shop-feature...\n\x1b[31mERROR\x1b[0m  The main site has conflicts.\n");
    rig.page(page, {{"type", "workspace.merge"}});
    QCOMPARE(Rig::outcome(page), QString("workspace.merge.error"));
    QCOMPARE(page->ofType("workspace.merge.error").first().value("message").toString(), QString("The main site has conflicts."));
    // The leading blank shows that the script saw no workspace source for a merge; the delete
    // test's log has "inspector" in that place.
    QCOMPARE(rig.calls(), QStringList({" workspace:merge shop-feature"}));

    // Output without an "ERROR" line, even none at all, is a completed merge.
    write(rig.tools() + "/merge-output", "");
    // The error of the first run is still in the page's list, and outcome() would return it
    // straight away.
    page->clear();
    rig.page(page, {{"type", "workspace.merge"}});
    QCOMPARE(Rig::outcome(page), QString("workspace.merge.completed"));
    QCOMPARE(workspaceTypes(page).first(), QString("workspace.merge.started"));
    QVERIFY(rig.link.ofType("agent.prompt").isEmpty());
}

// Whether a delete worked is read from the registry, not from what the tool prints. The script
// removes the entry only once the file "delete-allowed" exists, so the test first goes through the
// refusals and then the removal, which has to clear the session, its waiting merge and the pages.
void StudioWorkspaceFlowsTest::deleteRunsTheToolAndReadsTheRegistry()
{
    Rig rig;
    auto parent = rig.attach("shop.test");
    auto workspacePage = rig.workspacePage();
    parent->clear();

    rig.page(parent, {{"type", "workspace.delete"}, {"host", "nowhere"}});
    QCOMPARE(parent->ofType("error").first().value("message").toString(), QString("Unknown workspace: nowhere"));
    // A host without a record is turned away before the tool is started.
    QVERIFY(rig.calls().isEmpty());

    // Refused with an "ERROR" line, then without one.
    write(rig.tools() + "/delete-output", "ERROR Workspace has unpushed work.\n");
    parent->clear();
    rig.page(parent, {{"type", "workspace.delete"}, {"host", "shop-feature"}});
    QTRY_COMPARE_WITH_TIMEOUT(parent->ofType("error").size(), 1, 20000);
    QCOMPARE(parent->ofType("error").first().value("message").toString(), QString("Workspace has unpushed work."));
    // Both sites' pages hear of the failure, although only the parent's page asked.
    QCOMPARE(workspacePage->ofType("error").first().value("message").toString(), QString("Workspace has unpushed work."));
    // The whole log so far: one run, with the source "inspector" and with --force.
    QCOMPARE(rig.calls(), QStringList({"inspector workspace:delete shop-feature --force"}));
    // Without an ERROR line there is no text fit for the page, so it gets a general message and
    // the tool's raw output goes to the log.
    write(rig.tools() + "/delete-output", "something went wrong\n");
    parent->clear();
    rig.page(parent, {{"type", "workspace.delete"}, {"host", "shop-feature"}});
    QTRY_COMPARE_WITH_TIMEOUT(parent->ofType("error").size(), 1, 20000);
    QCOMPARE(parent->ofType("error").first().value("message").toString(),
             QString("Zenk couldn't remove the workspace. Check the Zenk log for details."));
    QVERIFY(rig.logs.last().startsWith("[ZenkDevtools] deleteWorkspace shop-feature failed: something went wrong"));

    // A merge waits for its commit run when the workspace goes.
    write(rig.workspace() + "/h.txt", "eight\n");
    // Leaves a merge waiting for its commit run, so the delete below also has to dispose of a flow
    // in mid-course.
    rig.page(workspacePage, {{"type", "workspace.merge"}});
    QTRY_COMPARE_WITH_TIMEOUT(rig.link.ofType("agent.prompt").size(), 1, 20000);
    QVERIFY(rig.flows().merge("shop-feature"));

    // The tool removes it: both sites' pages hear it, with the parent's http address.
    write(rig.tools() + "/delete-allowed", "");
    parent->clear();
    // Clears the two refusals sent to this page earlier. The tool still prints "something went
    // wrong" in the run that follows, yet the delete counts as done because the registry entry is
    // gone.
    workspacePage->clear();
    rig.page(workspacePage, {{"type", "workspace.delete"}, {"host", "shop-feature"}});
    const QJsonObject deleted{{"type", "workspace.deleted"}, {"host", "shop-feature"}, {"parentUrl", "http://shop.test/"}};
    QTRY_COMPARE_WITH_TIMEOUT(parent->ofType("workspace.deleted"), QList<QJsonObject>({deleted}), 20000);
    QCOMPARE(workspacePage->ofType("workspace.deleted"), QList<QJsonObject>({deleted}));
    QVERIFY(parent->ofType("error").isEmpty());
    // The deleted workspace's session is gone; the parent's pages get a fresh list after
    // the news.
    QVERIFY(!rig.orchestrator->existingSession("shop-feature"));
    QVERIFY(!rig.flows().merge("shop-feature"));
    QVERIFY(rig.orchestrator->existingSession("shop"));
    QStringList parentTypes = parent->types(false);
    // Other messages may come in between, so only these two types are compared, and only the first
    // two of them; later refreshes of the list do no harm.
    parentTypes.removeIf([](const QString& type) { return type != "workspace.deleted" && type != "workspace.list"; });
    QCOMPARE(parentTypes.mid(0, 2), QStringList({"workspace.deleted", "workspace.list"}));
    QCOMPARE(parent->ofType("workspace.list").first().value("parentSite").toString(), QString("shop"));
    // The old page's messages find no session and make none.
    rig.page(workspacePage, {{"type", "workspace.list"}});
    QVERIFY(!rig.orchestrator->existingSession("shop-feature"));

    // The orchestrator's delete of a host without a record only logs.
    rig.flows().deleteWorkspace("shop-feature");
    // The rig's hash still holds the record, but the tool removed the registry file, so the lookup
    // finds no workspace and the call ends with this line.
    QCOMPARE(rig.logs.last(), QString("[ZenkDevtools] deleteWorkspace: no registry entry for shop-feature"));
}

namespace {
// Brings the main site to the point where a workspace can be made: its repository is "r-shop" and
// its own worktree "w-shop" is known. The next worktree.created for that repository therefore
// belongs to a creation and not to the site itself. The traffic up to here is dropped, so requests
// count from zero.
std::shared_ptr<RecordingBrowser> mainSiteReady(Rig& rig)
{
    auto page = rig.attach("shop.test");
    rig.sidecar({{"type", "repo.resolved"}, {"repo", QJsonObject{{"path", rig.main()}, {"id", "r-shop"}, {"non_git", false}}}});
    rig.sidecar({{"type", "worktree.created"}, {"worktree", QJsonObject{{"repo_id", "r-shop"}, {"id", "w-shop"}, {"branch", "main"}}}});
    page->clear();
    rig.link.sent.clear();
    return page;
}
} // namespace

// The whole way of a creation: the page's request becomes a worktree.create, the sidecar's
// worktree.created starts the tool's provisioning, and the JSON the tool prints names the new
// site, whose session then receives the prompt. The steps "clone" and "link" tell the page which
// of the two parts is running.
void StudioWorkspaceFlowsTest::createProvisionsAndHandsOverThePrompt()
{
    Rig rig;
    rig.config.workspaceBaseFromOrigin = false;
    auto page = mainSiteReady(rig);
    // The JSON comes after a line of plain progress text, so the result has to be picked out of
    // the output and not parsed from its start.
    write(rig.tools() + "/provision-output",
          "Linking the workspace...\n{\"site\":\"shop-x\",\"url\":\"https://shop-x.test/\",\"database_mode\":\"empty\","
          "\"database_name\":\"shop_x\"}\n");
    const QJsonObject prompt{{"text", "Build the page"}, {"agent", "claude"}, {"model", "m4"}};
    rig.page(page, {{"type", "workspace.create"}, {"prompt", prompt}, {"database", "empty"}});
    QCOMPARE(rig.link.ofType("worktree.create"),
             QList<QJsonObject>({{{"type", "worktree.create"}, {"repoId", "r-shop"}, {"branch", ""}, {"baseFromOrigin", false}, {"skipSetup", true}}}));
    rig.page(page, {{"type", "workspace.create"}});
    QCOMPARE(page->ofType("workspace.create_error").first().value("message").toString(),
             QString("A workspace is already being created for this site."));
    // The refused second request sent nothing: a repository has one creation at a time.
    QCOMPARE(rig.link.ofType("worktree.create").size(), 1);

    // No base branch from the sidecar: the site's own branch; the first Boolean wins.
    rig.sidecar({{"type", "worktree.created"},
                 {"worktree", QJsonObject{{"repo_id", "r-shop"}, {"id", "w-new"}, {"branch", "ws-1"}, {"path", "/tmp/it's a ws"},
                                          {"isFullClone", false}, {"is_full_clone", true}}}});
    QTRY_COMPARE_WITH_TIMEOUT(page->ofType("workspace.created").size(), 1, 20000);
    const QString sitePath = rig.orchestrator->sessionForSite("shop")->sitePath().value_or(QString());
    // The script writes one argument per line, so "/tmp/it's a ws" on a line of its own shows that
    // the blanks and the apostrophe went through without a shell splitting them. The base "main"
    // is the branch known for "w-shop", as the sidecar's message names none.
    QCOMPARE(QString::fromUtf8(read(rig.tools() + "/provision-args")).split('\n', Qt::SkipEmptyParts),
             QStringList({"workspace:provision", "/tmp/it's a ws", sitePath, "--branch=ws-1", "--worktree-id=w-new",
                          "--repo-id=r-shop", "--base-branch=main", "--database=empty"}));
    QStringList steps;
    for (const QJsonObject& m : page->ofType("workspace.creating")) steps.append(m.value("step").toString());
    QCOMPARE(steps, QStringList({"clone", "link"}));
    // The parent's pages get a fresh list once the workspace exists.
    const QStringList types = page->types(false);
    // With no list at all lastIndexOf gives -1, which is below the position of
    // "workspace.created", so a missing refresh fails here too.
    QVERIFY(types.lastIndexOf("workspace.list") > types.indexOf("workspace.created"));
    const QJsonObject created = page->ofType("workspace.created").first();
    QCOMPARE(created.value("promptQueued").toBool(), true);
    QCOMPARE(created.value("workspace").toObject(),
             QJsonObject({{"host", "shop-x"}, {"url", "https://shop-x.test/"}, {"branch", "ws-1"}, {"parentSite", "shop"},
                          {"createdBy", "devtools"}, {"busy", true},
                          {"database", QJsonObject{{"mode", "empty"}, {"name", "shop_x"}, {"driver", QJsonValue::Null}}}}));
    // The new workspace's session holds the first prompt until its worktree is ready.
    auto workspace = rig.orchestrator->existingSession("shop-x");
    // The session exists although no page of the new site has connected; the creation makes it, so
    // that the prompt has a place to wait.
    QVERIFY(workspace);
    QCOMPARE(workspace->pendingPrompts().size(), 1);
    QCOMPARE(workspace->pendingPrompts().first().text, QString("Build the page"));
    QCOMPARE(workspace->pendingPrompts().first().model, std::optional<QString>("m4"));
    QCOMPARE(workspace->previewBaseUrl(), std::optional<QString>("https://shop-x.test/"));
    // The worktree is taken back only when linking fails.
    QVERIFY(rig.link.ofType("worktree.delete").isEmpty());
}

void StudioWorkspaceFlowsTest::siblingRequestWaitsForTheParent()
{
    Rig rig;
    write(rig.tools() + "/provision-output", "{\"site\":\"shop-y\",\"url\":\"https://shop-y.test/\"}\n");
    // The workspace's page asks before the parent site has connected.
    auto initiator = rig.attach("shop-feature.test");
    rig.page(initiator, {{"type", "workspace.create"}, {"database", "clone"}});
    QVERIFY(initiator->ofType("workspace.create_error").isEmpty());
    QVERIFY(rig.flows().isWaitingForSite("shop"));
    QVERIFY(rig.link.ofType("worktree.create").isEmpty());

    // The parent's repository becomes known: its own worktree is asked for, then the
    // waiting creation goes on, and the initiating page follows it.
    rig.sidecar({{"type", "repo.resolved"}, {"repo", QJsonObject{{"path", rig.main()}, {"id", "r-shop"}, {"non_git", false}}}});
    QVERIFY(!rig.flows().isWaitingForSite("shop"));
    const auto creates = rig.link.ofType("worktree.create");
    // The site's own request goes first and asks to use the repository's path; the held creation
    // follows and skips the set-up. Both name "r-shop", so their answers cannot be told apart by
    // the repository.
    QCOMPARE(creates.size(), 2);
    QVERIFY(creates[0].value("useRepoPath").toBool());
    QVERIFY(creates[1].value("skipSetup").toBool());
    QCOMPARE(initiator->ofType("workspace.creating").first().value("step").toString(), QString("clone"));

    // The parent's own folder is the site's worktree, not the new workspace.
    rig.sidecar({{"type", "worktree.created"},
                 {"worktree", QJsonObject{{"repo_id", "r-shop"}, {"id", "w-shop"}, {"branch", "main"}, {"path", rig.main()}}}});
    const auto parent = rig.orchestrator->existingSession("shop");
    // The answer's path is the parent's own folder, so "w-shop" goes to the site and the creation
    // stays open. The next answer has another path and is the new workspace, which must not
    // replace the parent's worktree id.
    QCOMPARE(parent->worktreeId(), std::optional<QString>("w-shop"));
    QVERIFY(rig.flows().isCreating("r-shop"));
    rig.sidecar({{"type", "worktree.created"},
                 {"worktree", QJsonObject{{"repo_id", "r-shop"}, {"id", "w-y"}, {"branch", "ws-y"}, {"path", rig.root.path() + "/y"}}}});
    QTRY_COMPARE_WITH_TIMEOUT(initiator->ofType("workspace.created").size(), 1, 20000);
    QCOMPARE(initiator->ofType("workspace.created").first().value("workspace").toObject().value("host").toString(), QString("shop-y"));
    QCOMPARE(parent->worktreeId(), std::optional<QString>("w-shop"));
    QVERIFY(read(rig.tools() + "/provision-args").contains("--database=clone"));
}

// A create error names only the repository, and here two requests for "r-shop" are open: the
// site's own worktree and the new workspace. The first error is counted against the creation, and
// the site goes on waiting; with no creation left, the second is the site's. The reason is taken
// from "message" in the first and from "error" in the second.
void StudioWorkspaceFlowsTest::createErrorEndsOnlyTheCreation()
{
    Rig rig;
    auto page = rig.attach("shop.test");
    rig.sidecar({{"type", "repo.resolved"}, {"repo", QJsonObject{{"path", rig.main()}, {"id", "r-shop"}, {"non_git", false}}}});
    const auto session = rig.orchestrator->existingSession("shop");
    QCOMPARE(session->expectingWorktreeForRepoId(), std::optional<QString>("r-shop"));
    rig.page(page, {{"type", "workspace.create"}});
    QVERIFY(rig.flows().isCreating("r-shop"));
    page->clear();

    rig.sidecar({{"type", "worktree.create_error"}, {"repoId", "r-shop"}, {"message", "disk full"}});
    QCOMPARE(page->ofType("workspace.create_error"),
             QList<QJsonObject>({{{"type", "workspace.create_error"}, {"message", "The workspace clone failed: disk full"}}}));
    QVERIFY(!rig.flows().isCreating("r-shop"));
    // The site still waits for its own worktree and was told nothing about it.
    QCOMPARE(session->expectingWorktreeForRepoId(), std::optional<QString>("r-shop"));
    QVERIFY(page->ofType("error").isEmpty());
    // The next error is the site's own.
    rig.sidecar({{"type", "worktree.create_error"}, {"repoId", "r-shop"}, {"error", "locked"}});
    QCOMPARE(page->ofType("error").first().value("message").toString(),
             QString("Zenk Devtools couldn't create a worktree for this site: locked"));
    QVERIFY(!session->expectingWorktreeForRepoId());
}

// Three ways to fail: the tool links no site, the sidecar makes no worktree, and the site has no
// repository yet. The first two must also release the repository, or the requests after them would
// be refused as already being created.
void StudioWorkspaceFlowsTest::createFailures()
{
    Rig rig;
    auto parent = mainSiteReady(rig);
    auto workspacePage = rig.attach("shop-feature.test");
    // The tool links nothing: the worktree goes again. Asked from a workspace's page,
    // both sites' pages hear it; a database mode the tool does not know is left out.
    write(rig.tools() + "/provision-output", "{\"site\":\"\"}\n");
    rig.page(workspacePage, {{"type", "workspace.create"}, {"database", "mysql"}});
    QCOMPARE(rig.link.ofType("worktree.create").size(), 1);
    rig.sidecar({{"type", "worktree.created"}, {"worktree", QJsonObject{{"repo_id", "r-shop"}, {"id", "w-bad"}, {"branch", "b"}}}});
    const QString unlinked("The workspace could not be linked. Check the Zenk log for details.");
    QTRY_COMPARE_WITH_TIMEOUT(parent->ofType("workspace.create_error").size(), 1, 20000);
    QCOMPARE(parent->ofType("workspace.create_error").first().value("message").toString(), unlinked);
    QCOMPARE(workspacePage->ofType("workspace.create_error").first().value("message").toString(), unlinked);
    // The worktree existed by the time linking failed, so the sidecar is asked to remove it;
    // "w-bad" is the id from its own message.
    QCOMPARE(rig.link.ofType("worktree.delete"), QList<QJsonObject>({{{"type", "worktree.delete"}, {"id", "w-bad"}}}));
    QVERIFY(!read(rig.tools() + "/provision-args").contains("--database"));
    QVERIFY(rig.logs.contains("[ZenkDevtools] workspace provision failed: {\"site\":\"\"}\n"));

    // The sidecar cannot make the worktree; afterwards a new request may go.
    parent->clear();
    rig.page(parent, {{"type", "workspace.create"}});
    rig.sidecar({{"type", "worktree.create_error"}, {"repoId", "r-shop"}, {"error", "disk full"}});
    QCOMPARE(parent->ofType("workspace.create_error").first().value("message").toString(), QString("The workspace clone failed: disk full"));
    rig.page(parent, {{"type", "workspace.create"}});
    // Three requests went out: the one that could not be linked, the one that met the full disk,
    // and this one. A creation still marked as running would have stopped the count earlier.
    QCOMPARE(rig.link.ofType("worktree.create").size(), 3);

    // A site without a repository yet.
    QDir().mkpath(rig.sites() + "/news");
    auto early = rig.attach("news.test");
    rig.page(early, {{"type", "workspace.create"}});
    // A site's own page is told to try again. Only a request on behalf of a parent site is held
    // back, as siblingRequestWaitsForTheParent shows.
    QCOMPARE(early->ofType("workspace.create_error").first().value("message").toString(),
             QString("The site is still connecting to the agent service — try again in a moment."));
}

// Follows what a creation hands to the new site's session. From a page it is the parent's
// instructions and an agent to start, kept for the first page that greets as a studio; from the
// application's windows it is the prompt's own instructions, and the studio page is opened for the
// user.
void StudioWorkspaceFlowsTest::creationCarriesInstructionsAgentAndStudio()
{
    Rig rig;
    auto page = mainSiteReady(rig);
    rig.orchestrator->existingSession("shop")->setCachedSystemPromptBase(QStringLiteral("Parent instructions"));

    // From a page: the agent to start waits for the new workspace's first studio page;
    // a prompt without instructions of its own takes the parent's.
    write(rig.tools() + "/provision-output", "{\"site\":\"shop-x\",\"url\":\"https://shop-x.test\"}\n");
    rig.page(page, {{"type", "workspace.create"},
                    {"prompt", QJsonObject{{"text", "Build it"}}},
                    {"enterAgent", QJsonObject{{"tool", "claude"}, {"prompt", "Fix the header"}}}});
    rig.sidecar({{"type", "worktree.created"},
                 {"worktree", QJsonObject{{"repo_id", "r-shop"}, {"id", "w-x"}, {"branch", "ws-x"}, {"path", rig.root.path() + "/x"}}}});
    QTRY_COMPARE_WITH_TIMEOUT(page->ofType("workspace.created").size(), 1, 20000);
    auto created = rig.orchestrator->existingSession("shop-x");
    QVERIFY(created);
    // The prompt brought no "systemPromptBase", so the parent's is used; the second creation below
    // brings "Own" and keeps it.
    QCOMPARE(created->cachedSystemPromptBase(), std::optional<QString>("Parent instructions"));
    QVERIFY(rig.openedStudios.isEmpty());   // a page's request opens nothing

    QDir().mkpath(rig.sites() + "/shop-x");
    auto widget = rig.attach("shop-x.test");
    rig.page(widget, {{"type", "session.hello"}});   // not a studio page: nothing taken
    QVERIFY(widget->ofType("workspace.enter_agent").isEmpty());
    auto studio = rig.attach("shop-x.test");
    // The "studio" flag in the greeting releases the waiting agent. The widget's greeting above
    // had no flag and must not have used it up.
    rig.page(studio, {{"type", "session.hello"}, {"studio", true}});
    QCOMPARE(studio->ofType("workspace.enter_agent"),
             QList<QJsonObject>({{{"type", "workspace.enter_agent"}, {"tool", "claude"}, {"prompt", "Fix the header"}}}));
    auto second = rig.attach("shop-x.test");
    rig.page(second, {{"type", "session.hello"}, {"studio", true}});
    QVERIFY(second->ofType("workspace.enter_agent").isEmpty());   // taken once

    // From the application's windows: the studio page opens once the workspace exists,
    // with the prompt's own instructions and the requested database.
    write(rig.tools() + "/provision-output", "{\"site\":\"shop-z\",\"url\":\"https://shop-z.test/\"}\n");
    QVERIFY(rig.orchestrator->createWorkspace("shop.test", QJsonObject{{"text", "Next"}, {"systemPromptBase", "Own"}}, true,
                                              QStringLiteral("shared")));
    Rig::settle();
    QCOMPARE(rig.link.ofType("worktree.create").size(), 2);
    rig.sidecar({{"type", "worktree.created"},
                 {"worktree", QJsonObject{{"repo_id", "r-shop"}, {"id", "w-z"}, {"branch", "ws-z"}, {"path", rig.root.path() + "/z"}}}});
    QTRY_COMPARE_WITH_TIMEOUT(rig.openedStudios, QStringList({"https://shop-z.test/zenk-studio"}), 20000);
    QCOMPARE(rig.orchestrator->existingSession("shop-z")->cachedSystemPromptBase(), std::optional<QString>("Own"));
    QVERIFY(read(rig.tools() + "/provision-args").contains("--database=shared"));
    // The return value only says whether the request was taken up, and for a site that does not
    // exist it is false.
    QVERIFY(!rig.orchestrator->createWorkspace("nowhere.test", {}, true, std::nullopt));
}

// The sidecar's word that the folder is no usable repository can be out of date. The flow asks git
// again at each request, so a commit made in between is enough and no new repo.resolved is needed.
void StudioWorkspaceFlowsTest::createSeesAFirstCommit()
{
    Rig rig;
    const QString folder = rig.sites() + "/news";
    QDir().mkpath(folder);
    git(folder, {"init", "-q", "-b", "main"});
    auto page = rig.attach("news.test");
    rig.sidecar({{"type", "repo.resolved"}, {"repo", QJsonObject{{"path", folder}, {"id", "r-news"}, {"non_git", true}}}});
    rig.page(page, {{"type", "workspace.create"}});
    QCOMPARE(page->ofType("workspace.create_error").first().value("message").toString(),
             QString("Workspaces need a git repository with at least one commit. Commit something in this site first."));
    // A refused request leaves no creation behind; otherwise the one after the commit would be
    // turned away as already running.
    QVERIFY(!rig.flows().isCreating("r-news"));

    // The user commits; the next request sees it without waiting for the sidecar.
    write(folder + "/index.php", "<?php\n");
    Rig::commitAll(folder, "first");
    page->clear();
    rig.page(page, {{"type", "workspace.create"}});
    QVERIFY(page->ofType("workspace.create_error").isEmpty());
    QVERIFY(rig.flows().isCreating("r-news"));
}

// Creates a QCoreApplication, which settle(), the timed waits and the child processes need, but no
// GUI application, so the tests run without a display.
QTEST_GUILESS_MAIN(StudioWorkspaceFlowsTest)
#include "tst_studio_workspace_flows.moc"
