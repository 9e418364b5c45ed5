// The orchestrator and its sessions against a recording sidecar link and recording page
// sockets: the router's table, the handshake, repository waiters, the session's
// resolution, the page dispatch (unsupported types answered), prompts, terminals,
// commits and discards.
#include "FakeCloudShip.h"
#include "StudioTestKit.h"

#include "platform/AppEvents.h"
#include "tests/core/StdoutCapture.h"
#include "desktop/StudioToolsUpdater.h"
#include "studio/StudioToolUpdates.h"
#include "studio/DevtoolsOrchestrator.h"
#include "studio/runners/RunnerHub.h"

#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThreadPool>
#include <QTemporaryDir>
#include <QTest>

using namespace zenk;
using zenk::test::RecordingBrowser;
using zenk::test::RecordingLink;

namespace {

struct Rig {
    QTemporaryDir sites;
    RecordingLink link;
    // Created in the constructor body because the environment has to be filled in first. It is
    // declared after link, so it is destroyed before the link whose address it was given.
    std::unique_ptr<DevtoolsOrchestrator> orchestrator;
    QStringList tracked;
    // The calls of agentActivity in the order they came, as site key and busy flag. Keeping the
    // sequence rather than the last value lets statusResetsSessions prove that a start and an end
    // are reported once each.
    QList<QPair<QString, bool>> activity;

    // Looked up through the rig each time the environment is asked, so a test may set it long
    // after construction. It stays empty unless a test fills it, as runningWork does.
    std::optional<runningwork::SidecarStatus> sidecarStatus;

    Rig()
    {
        DevtoolsOrchestrator::Environment env;
        env.sidecarStatus = [this] { return sidecarStatus; };
        // The lambda below takes this text by value and so answers without touching the rig.
        const QString folder = sites.path();
        env.parkedFolders = [folder] { return QStringList{folder}; };
        // No site belongs to a workspace in these tests, which is why attachAndResolve can demand
        // that session.ready has no workspace key.
        env.workspace = [](const QString&) { return std::optional<SiteWorkspace>(); };
        env.track = [this](const QString& name, const QVariantMap&) { tracked.append(name); };
        env.enabled = [] { return true; };
        env.agentActivity = [this](const QString& site, bool busy) { activity.append({site, busy}); };
        orchestrator = std::make_unique<DevtoolsOrchestrator>(env, &link);
        // With no delay the model retries come due as soon as the event loop turns, so
        // emptyModelRetries can count them without long waits.
        orchestrator->setModelsRetryDelayMs(0);
        // The folder is what makes "shop" a site that pages may attach to. A page for a name
        // without a folder is closed, as unknownSiteGetsNoSession shows, so tests that attach to a
        // second site create its folder first.
        QDir().mkpath(folder + "/shop");
    }
    // Ends without a slash, while the session's own sitePath() ends with one; comparisons with the
    // latter have to add it.
    QString shopPath() const { return sites.path() + "/shop"; }

    // Connects a new recording page and turns the event loop once, so that what the attach queued
    // has arrived on return. Two calls for the same site give two separate pages that share one
    // session, which is how tests check who hears what.
    std::shared_ptr<RecordingBrowser> attach(const QString& site = "shop.test")
    {
        auto browser = std::make_shared<RecordingBrowser>();
        orchestrator->browserConnected(browser, site);
        QCoreApplication::processEvents();
        return browser;
    }
    // Hands the message over as compact JSON bytes, the form the orchestrator takes from a page,
    // so parsing is part of what is tested. The turn of the event loop lets queued handling
    // finish; work that goes to the thread pool can still be open afterwards and needs a QTRY
    // macro.
    void page(const std::shared_ptr<RecordingBrowser>& browser, const QJsonObject& message)
    {
        orchestrator->receiveBrowserMessage(QJsonDocument(message).toJson(QJsonDocument::Compact), browser);
        QCoreApplication::processEvents();
    }
    // Goes directly into the router as parsed JSON and does not turn the event loop. Tests that
    // look at a page right after it therefore rely on the router delivering within the call.
    void sidecar(const QJsonObject& message) { orchestrator->routeSidecarMessage(message); }

    // Takes the shop session to ready: repo "r1", worktree "w1" on branch "main".
    std::shared_ptr<DevtoolsSession> ready()
    {
        // Works with or without an attached page, since sessionForSite makes the session if there
        // is none yet. resolveSite starts the repository lookup that the next message answers.
        auto session = orchestrator->sessionForSite("shop");
        session->resolveSite();
        sidecar({{"type", "repo.resolved"}, {"repo", QJsonObject{{"path", shopPath()}, {"id", "r1"}, {"non_git", false}}}});
        // Must follow repo.resolved: a new worktree is matched to a session by the repository id
        // the session is expecting, and the session starts to expect "r1" only once its repository
        // is known.
        sidecar({{"type", "worktree.created"}, {"worktree", QJsonObject{{"repo_id", "r1"}, {"id", "w1"}, {"branch", "main"}}}});
        return session;
    }
};

} // namespace

// Qt Test runs the private slots as tests and calls a slot ending in _data first to fill the rows
// for its namesake. The tests build their own Rig where they need one, so they do not depend on
// order. The exception is StudioToolUpdates::hooks(), which is shared by the whole process: a test
// that sets it empties it again at its end, because the captured variables are locals of that
// test.
class StudioOrchestratorTest : public QObject {
    Q_OBJECT
private slots:
    void siteKeys_data();
    void runningWork();
    void cliPromptRelay();
    void insightsTool();
    void historyReplay();
    void chatSessionLifecycle();
    void applicationWindows();
    void siteKeys();
    void handshake();
    void serverInfo_data();
    void serverInfo();
    void emptyModelRetries();
    void repoWaiters();
    void sidecarErrors_data();
    void sidecarErrors();
    void worktreeRouting();
    void eventsFindTheirSession();
    void statusResetsSessions();
    void unknownSiteGetsNoSession();
    void attachAndResolve();
    void dispatch_data();
    void dispatch();
    void anUnsupportedTypeIsLoggedOnOneLine();
    void promptQueuesUntilReadyAndSurvivesFailure();
    void aPageErrorStaysUntilThePageWorks();
    void freshConversation();
    void terminalsWaitForTheWorktree();
    void commitAndDiscard();
    void discardRejectsMalformedPaths_data();
    void discardRejectsMalformedPaths();
    void sessionRunsAnnouncement();
    void toolUpdateRequests();
    void aNewPageLearnsThePendingToolUpdate();
    void aSearchResultHandedOverIsDelivered();
    void readyBranch();
};

void StudioOrchestratorTest::siteKeys_data()
{
    // The key is the lower-cased name with one trailing ".test" removed. "SHOP.TEST" becomes
    // "shop", "shop.test.test" loses one suffix and becomes "shop.test", and "shop.test:8443"
    // stays whole because it ends in the port and not in the suffix. Two spellings with the same
    // key share a session.
    QTest::addColumn<QString>("site");
    QTest::addColumn<QString>("key");
    QTest::newRow("plain") << "shop" << "shop";
    QTest::newRow("suffix") << "shop.test" << "shop";
    QTest::newRow("upper case") << "SHOP.TEST" << "shop";
    QTest::newRow("one suffix only") << "shop.test.test" << "shop.test";
    QTest::newRow("port kept") << "shop.test:8443" << "shop.test:8443";
    QTest::newRow("other tld") << "shop.local" << "shop.local";
    QTest::newRow("empty") << "" << "";
}

void StudioOrchestratorTest::siteKeys()
{
    QFETCH(QString, site);
    QFETCH(QString, key);
    QCOMPARE(DevtoolsOrchestrator::siteKey(site), key);
}

void StudioOrchestratorTest::handshake()
{
    Rig rig;
    auto browser = rig.attach();
    // A drop clears the registration under way; the next open registers again.
    rig.orchestrator->clientStatusChanged({DevtoolsClient::State::disconnected, {}});
    // Attaching has already sent a repo.resolve for the shop. Without this the exact list compared
    // below would hold that request as well.
    rig.link.sent.clear();
    rig.orchestrator->clientStatusChanged({DevtoolsClient::State::open, {}});
    // Every page hears the state; the sidecar gets the handshake and the unresolved
    // session with a browser is resolved again.
    QCOMPARE(browser->ofType("devtools.status").last().value("status").toString(), QString("open"));
    // Compares the complete list, so both the order and the absence of further messages are
    // pinned: the three handshake messages go out before the session asks for its repository
    // again.
    QCOMPARE(rig.link.types(), QStringList({"server.info", "host.tools.register", "models.list", "repo.resolve"}));
    // An idle session without pages is left alone.
    rig.orchestrator->sessionForSite("idle");
    // The count of one is the shop's request from the previous open. The second open adds none for
    // "idle", which has no page, and none for the shop either, whose lookup is still waiting for
    // its answer.
    rig.orchestrator->clientStatusChanged({DevtoolsClient::State::open, {}});
    QCOMPARE(rig.link.ofType("repo.resolve").size(), 1);

    rig.orchestrator->clientStatusChanged({DevtoolsClient::State::error, "refused"});
    const QJsonObject error = browser->ofType("devtools.status").last();
    QCOMPARE(error.value("status").toString(), QString("error"));
    QCOMPARE(error.value("message").toString(), QString("refused"));
}

void StudioOrchestratorTest::serverInfo_data()
{
    QTest::addColumn<QJsonObject>("info");
    QTest::addColumn<bool>("sessionRuns");
    QTest::addColumn<int>("protocol");   // -1 absent
    // Types are taken strictly here: only a JSON true switches session runs on, and only a JSON
    // number counts as the protocol version. The text "true" and the number 1 both leave runs off,
    // and the version "2" is treated as absent. Other messages are more lenient, such as
    // preview.response, where "yes" counts as true.
    QTest::newRow("runs true") << QJsonObject{{"type", "server.info"}, {"sessionRuns", true}, {"protocolVersion", 1}} << true << 1;
    QTest::newRow("runs as string") << QJsonObject{{"type", "server.info"}, {"sessionRuns", "true"}} << false << -1;
    QTest::newRow("runs as number") << QJsonObject{{"type", "server.info"}, {"sessionRuns", 1}, {"protocolVersion", 3}} << false << 3;
    QTest::newRow("protocol as string") << QJsonObject{{"type", "server.info"}, {"protocolVersion", "2"}} << false << -1;
}

void StudioOrchestratorTest::serverInfo()
{
    QFETCH(QJsonObject, info);
    QFETCH(bool, sessionRuns);
    QFETCH(int, protocol);
    Rig rig;
    rig.sidecar(info);
    QCOMPARE(rig.orchestrator->sidecarSessionRuns(), sessionRuns);
    // An absent version is turned into -1 so that one integer column can describe both cases. The
    // cast is there because QCOMPARE wants the same type on both sides.
    QCOMPARE(rig.orchestrator->sidecarProtocolVersion().value_or(-1), qint64(protocol));
}

void StudioOrchestratorTest::emptyModelRetries()
{
    Rig rig;
    auto browser = rig.attach();
    // A list that is not empty fills the cache. Its length of twelve is what the loop below uses
    // to recognise that the cache was left alone.
    const QJsonObject twelve{{"type", "models.result"}, {"models", QJsonArray{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"}}};
    const QJsonObject empty{{"type", "models.result"}, {"models", QJsonArray()}};
    rig.sidecar(twelve);
    QCOMPARE(browser->ofType("models").size(), 1);
    rig.link.sent.clear();
    // An empty answer on top of a filled cache raises the retry counter and changes nothing else:
    // after the eleventh the counter is 11 and the cache still holds twelve names. sidecar() does
    // not turn the event loop, so the scheduled requests are counted after the loop.
    for (int i = 1; i <= 11; ++i) {
        rig.sidecar(empty);
        QCOMPARE(rig.orchestrator->emptyModelsRetries(), i);
        QCOMPARE(rig.orchestrator->cachedModels()->value("models").toArray().size(), 12);
    }
    // Ten retries were scheduled, the eleventh empty answer schedules none.
    QTRY_COMPARE(rig.link.ofType("models.list").size(), 10);
    // QTRY_COMPARE returns as soon as the count reaches ten, which an eleventh request on its way
    // would not prevent. The extra wait gives such a request time to show up before the count is
    // taken again.
    QTest::qWait(50);
    QCOMPARE(rig.link.ofType("models.list").size(), 10);
    QCOMPARE(browser->ofType("models").size(), 1);
    // A list with names in it ends the series: the counter goes back to zero and the pages get the
    // new list. Up to here they had seen just the first one, since the empty answers were kept
    // from them.
    rig.sidecar({{"type", "models.result"}, {"models", QJsonArray{"z"}}});
    QCOMPARE(rig.orchestrator->emptyModelsRetries(), 0);
    QCOMPARE(browser->ofType("models").last().value("models").toArray(), QJsonArray{"z"});

    // With no cache an empty list is accepted.
    Rig fresh;
    auto other = fresh.attach();
    fresh.sidecar(empty);
    QCOMPARE(other->ofType("models").size(), 1);
    QVERIFY(other->ofType("models").first().value("models").toArray().isEmpty());
}

void StudioOrchestratorTest::repoWaiters()
{
    Rig rig;
    QStringList answers;
    // Makes a callback that writes its result as one line: name, repository id, git or nongit, and
    // error, with "-" for what is absent. Waiter a1, answered with id "ra" for a folder without
    // git, gives "a1:ra:nongit:-".
    auto record = [&answers](const QString& name) {
        return [&answers, name](const std::optional<QString>& id, bool nonGit, const std::optional<QString>& error) {
            answers.append(QStringLiteral("%1:%2:%3:%4").arg(name, id.value_or("-"), nonGit ? "nongit" : "git", error.value_or("-")));
        };
    };
    // Paths are cleaned before they are compared, so "/srv/a/" and "/srv/./a" are both "/srv/a"
    // and wait on one lookup. With "/srv/b" that makes three waiters and two requests.
    rig.orchestrator->ensureRepo("/srv/a/", false, record("a1"));
    rig.orchestrator->ensureRepo("/srv/./a", true, record("a2"));
    rig.orchestrator->ensureRepo("/srv/b", true, record("b1"));
    // One request per path; the second waiter rides on the first.
    QCOMPARE(rig.link.ofType("repo.resolve").size(), 2);
    QCOMPARE(rig.link.ofType("repo.resolve")[0].value("path").toString(), QString("/srv/a"));
    // The first request for the path decides what is sent. a1 asked without nonGit, so the key is
    // left out, and a2's wish for it comes when the request has already gone.
    QVERIFY(!rig.link.ofType("repo.resolve")[0].contains("nonGit"));
    QCOMPARE(rig.link.ofType("repo.resolve")[1].value("nonGit").toBool(), true);

    // Waiters can be answered by a repo.list as well as by repo.resolved, and the path in an
    // answer is cleaned too: "/srv/a/" still finds the waiters of "/srv/a".
    rig.sidecar({{"type", "repo.list"}, {"repos", QJsonArray{QJsonObject{{"path", "/srv/a/"}, {"id", "ra"}, {"non_git", "yes"}}}}});
    rig.sidecar({{"type", "repo.resolve_error"}, {"path", "/srv/b/"}, {"error", "no such folder"}});
    // By now a1 and a2 have been answered and removed, so this second answer for the same path
    // calls nobody. The id "again" must not turn up in the list.
    rig.sidecar({{"type", "repo.resolved"}, {"repo", QJsonObject{{"path", "/srv/a"}, {"id", "again"}}}});
    QCOMPARE(answers, QStringList({"a1:ra:nongit:-", "a2:ra:nongit:-", "b1:-:git:no such folder"}));

    // A drop empties the waiters without calling them.
    rig.orchestrator->ensureRepo("/srv/c", false, record("c1"));
    rig.orchestrator->clientStatusChanged({DevtoolsClient::State::disconnected, {}});
    QCOMPARE(rig.orchestrator->pendingRepoLookupCount(), 0);
    // The late answer for "/srv/c" shows that the waiter was dropped and not just hidden from the
    // count: the answers stay at the three from before.
    rig.sidecar({{"type", "repo.resolved"}, {"repo", QJsonObject{{"path", "/srv/c"}, {"id", "rc"}}}});
    QCOMPARE(answers.size(), 3);

    // Worktree lists answer every waiter of the id once.
    int calls = 0;
    // Unlike the repository lookups, each call here sends its own request, hence two on the link.
    // The first answer serves both callbacks, two worktrees each, which makes 4; the second answer
    // finds no callback left, so the sum does not grow to 8.
    rig.orchestrator->listWorktrees("r", [&calls](const QJsonValue& v) { calls += v.toArray().size(); });
    rig.orchestrator->listWorktrees("r", [&calls](const QJsonValue& v) { calls += v.toArray().size(); });
    QCOMPARE(rig.link.ofType("worktree.list").size(), 2);
    rig.sidecar({{"type", "worktree.list"}, {"repoId", "r"}, {"worktrees", QJsonArray{1, 2}}});
    rig.sidecar({{"type", "worktree.list"}, {"repoId", "r"}, {"worktrees", QJsonArray{1, 2}}});
    QCOMPARE(calls, 4);
}

void StudioOrchestratorTest::sidecarErrors_data()
{
    QTest::addColumn<QJsonObject>("message");
    QTest::addColumn<bool>("pendingLookup");
    QTest::addColumn<QString>("browserError");   // "" none
    QTest::addColumn<QString>("waiterError");    // "" none called
    // The text is matched without regard to case. Even with a lookup open, neither the waiter nor
    // a page is told, so the lookup stays open for the answer that settles it.
    QTest::newRow("already added is swallowed")
        << QJsonObject{{"type", "error"}, {"message", "Repo has ALREADY BEEN ADDED"}} << true << "" << "";
    QTest::newRow("error without lookups goes to pages")
        << QJsonObject{{"type", "error"}, {"message", "boom"}} << false << "boom" << "";
    QTest::newRow("error with lookups answers the waiters")
        << QJsonObject{{"type", "error"}, {"message", "boom"}} << true << "" << "boom";
    // An event whose type ends in "_error" or ".error" and that fits no session is still shown to
    // the pages, as the type, a colon and the error text. When there is no text the type takes its
    // place, which gives "thing.error: thing.error" in the next row.
    QTest::newRow("unmatched _error event")
        << QJsonObject{{"type", "merge_error"}, {"worktreeId", "nobody"}, {"error", "conflict"}} << false << "merge_error: conflict" << "";
    QTest::newRow("unmatched .error without text")
        << QJsonObject{{"type", "thing.error"}} << false << "thing.error: thing.error" << "";
    QTest::newRow("unmatched event is dropped") << QJsonObject{{"type", "agent.message"}, {"worktreeId", "nobody"}} << false << "" << "";
    // The empty object is a marker for the test body, which then routes a null value in its place.
    QTest::newRow("not json is dropped") << QJsonObject{} << false << "" << "";
}

void StudioOrchestratorTest::sidecarErrors()
{
    QFETCH(QJsonObject, message);
    QFETCH(bool, pendingLookup);
    QFETCH(QString, browserError);
    QFETCH(QString, waiterError);
    Rig rig;
    auto browser = rig.attach();
    // Attaching opened a repository lookup for the shop, and an error with a lookup open goes to
    // the waiters. Taking the session to ready closes it, so the pendingLookup column alone
    // decides which way the error goes.
    rig.ready();
    browser->clear();
    QString called;
    if (pendingLookup)
        rig.orchestrator->ensureRepo("/srv/x", false, [&called](const std::optional<QString>&, bool, const std::optional<QString>& e) {
            // The marker tells a waiter that was called without an error from one that was not
            // called at all, which leaves the text empty.
            called = e.value_or("(none)");
        });
    if (message.isEmpty()) rig.orchestrator->routeSidecarMessage(QJsonValue());
    else rig.sidecar(message);
    const auto errors = browser->ofType("error");
    QCOMPARE(errors.isEmpty() ? QString() : errors.last().value("message").toString(), browserError);
    QCOMPARE(called, waiterError);
}

void StudioOrchestratorTest::worktreeRouting()
{
    Rig rig;
    auto browser = rig.attach();
    auto session = rig.orchestrator->existingSession("shop");
    // Attaching a page is enough to start the resolution. The test therefore feeds in the answers
    // one by one and looks at the session between them, where ready() would run through both.
    QVERIFY(session->resolutionInFlight());
    rig.sidecar({{"type", "repo.resolved"}, {"repo", QJsonObject{{"path", rig.shopPath()}, {"id", "r1"}}}});
    // From here until a worktree with this repository id arrives, the session claims the next
    // worktree.created for "r1". The claim has to end with the match, which is checked further
    // down, or a later worktree of the same repository would be taken for the session's own.
    QCOMPARE(session->expectingWorktreeForRepoId(), std::optional<QString>("r1"));
    const QJsonObject create = rig.link.ofType("worktree.create").last();
    QCOMPARE(create.value("repoId").toString(), QString("r1"));
    QCOMPARE(create.value("branch").toString(), QString(""));
    QCOMPARE(create.value("useRepoPath").toBool(), true);

    // A worktree of another repository finds no session.
    rig.sidecar({{"type", "worktree.created"}, {"worktree", QJsonObject{{"repo_id", "other"}, {"id", "x"}}}});
    QVERIFY(!session->worktreeId());
    rig.sidecar({{"type", "worktree.created"}, {"worktree", QJsonObject{{"repo_id", "r1"}, {"id", "w1"}, {"branch", "main"}}}});
    QCOMPARE(session->worktreeId(), std::optional<QString>("w1"));
    QVERIFY(!session->expectingWorktreeForRepoId());

    // A failed creation for nobody reaches every page.
    rig.sidecar({{"type", "worktree.create_error"}, {"repoId", "zzz"}, {"message", "disk full"}});
    // The repository id "zzz" is expected by no session, so there is no single page to tell. The
    // text from the message is put behind a fixed beginning that says which step failed.
    QCOMPARE(browser->ofType("error").last().value("message").toString(), QString("Worktree create failed: disk full"));
}

void StudioOrchestratorTest::eventsFindTheirSession()
{
    Rig rig;
    // Has to exist before the page attaches, because a page for a site without a folder is closed.
    QDir().mkpath(rig.sites.path() + "/blog");
    auto shop = rig.attach();
    auto blog = rig.attach("blog.test");
    // Takes only the shop to ready. The blog keeps no worktree, so an event for "w1" can belong to
    // nobody but the shop.
    rig.ready();
    shop->clear();
    blog->clear();
    rig.sidecar({{"type", "agent.message"}, {"worktreeId", "w1"}, {"role", "assistant"}, {"content", "hi"}});
    // Messages with the role "user" are not passed on as agent messages, so the shop ends up with
    // one of the two. What does pass changes its key: the sidecar's "content" is the page's
    // "text".
    rig.sidecar({{"type", "agent.message"}, {"worktreeId", "w1"}, {"role", "user"}, {"content", "echo"}});
    QCOMPARE(shop->ofType("agent.message").size(), 1);
    QCOMPARE(shop->ofType("agent.message")[0].value("text").toString(), QString("hi"));
    QVERIFY(blog->types(false).isEmpty());

    // A non-GetZenkInsights tool call is relayed to every page with null args.
    rig.sidecar({{"type", "host.tool.call"}, {"name", "Other"}, {"callId", "c1"}});
    QCOMPARE(blog->ofType("host.tool.call").size(), 1);
    QVERIFY(blog->ofType("host.tool.call")[0].value("args").isNull());
    // The runtime tool is answered to the sidecar (not built: a refusal), not shown.
    rig.sidecar({{"type", "host.tool.call"}, {"name", "GetZenkInsights"}, {"callId", "c2"}});
    // Still the one call from before: a second entry here would mean that the orchestrator's own
    // tool had leaked to the pages.
    QCOMPARE(blog->ofType("host.tool.call").size(), 1);
    const QJsonObject answer = rig.link.ofType("host.tool.response").last();
    QCOMPARE(answer.value("callId").toString(), QString("c2"));
    QCOMPARE(answer.value("success").toBool(), false);
    // A call from the agent in a session's worktree reaches that session's pages only.
    rig.sidecar({{"type", "host.tool.call"}, {"name", "Other"}, {"callId", "c3"}, {"worktreeId", "w1"},
                 {"args", QJsonObject{{"question", "which?"}}}});
    // The shop had also received call "c1", so the last entry is looked at and not the count. The
    // blog's count, still one, shows that the worktree id kept "c3" away from it.
    QCOMPARE(shop->ofType("host.tool.call").last().value("callId").toString(), QString("c3"));
    QCOMPARE(shop->ofType("host.tool.call").last().value("args").toObject().value("question").toString(), QString("which?"));
    QCOMPARE(blog->ofType("host.tool.call").size(), 1);

    // "opencode.error" of another action is relayed.
    rig.sidecar({{"type", "opencode.error"}, {"action", "opencode.session.x"}, {"error", "e"}});
    QCOMPARE(shop->ofType("opencode.error").size(), 1);
}

void StudioOrchestratorTest::statusResetsSessions()
{
    Rig rig;
    auto browser = rig.attach();
    auto session = rig.ready();
    // Starting a run changes the session's own state and reports the site as busy under its key
    // "shop", not under the host name the page attached with.
    rig.sidecar({{"type", "agent.started"}, {"worktreeId", "w1"}});
    QVERIFY(session->agentRunning());
    QCOMPARE(rig.activity, (QList<QPair<QString, bool>>{{"shop", true}}));
    browser->clear();
    rig.orchestrator->clientStatusChanged({DevtoolsClient::State::error, "gone"});
    // Both states reset the sessions. The second finds nothing left to end, so the run must not be
    // reported as finished again.
    rig.orchestrator->clientStatusChanged({DevtoolsClient::State::disconnected, {}});
    QVERIFY(!session->worktreeId());
    QVERIFY(!session->repoId());
    QVERIFY(!session->agentRunning());
    // What the sidecar had given out, the worktree and repository ids, is gone, while the folder
    // is kept. The expected text adds the slash that shopPath() lacks.
    QCOMPARE(session->sitePath(), std::optional<QString>(rig.shopPath() + "/"));
    // Two status messages, the run ended once.
    QCOMPARE(browser->types(false), QStringList({"devtools.status", "worktree.busy", "agent.completed", "devtools.status"}));
    QCOMPARE(browser->ofType("worktree.busy")[0].value("busy").toBool(), false);
    // The sites' badge heard the start and the end, once each.
    QCOMPARE(rig.activity, (QList<QPair<QString, bool>>{{"shop", true}, {"shop", false}}));
}

void StudioOrchestratorTest::unknownSiteGetsNoSession()
{
    Rig rig;
    auto browser = rig.attach("ghost.test");
    // The page is told why with one error and then closed, and no session is left behind for the
    // unknown name.
    QVERIFY(browser->closed);
    QCOMPARE(browser->ofType("error").size(), 1);
    QVERIFY(!rig.orchestrator->existingSession("ghost"));
    // Path-like keys never reach the file system.
    auto sneaky = rig.attach("../shop");
    QVERIFY(sneaky->closed);
    // The folder rule holds for prompts that come from elsewhere than a page as well: the call
    // answers false and does not queue the text for a site that cannot be resolved.
    QVERIFY(!rig.orchestrator->startAgentPrompt("ghost.test", "hi", std::nullopt, std::nullopt, std::nullopt));
}

void StudioOrchestratorTest::attachAndResolve()
{
    Rig rig;
    // Upper case on purpose: the later page attaches as "shop" and has to land in the same
    // session.
    auto browser = rig.attach("SHOP.test");
    QCOMPARE(rig.link.connectRequests, 1);
    // Resolution started: the repository is registered (no commit: nonGit).
    QCOMPARE(rig.link.ofType("repo.resolve").size(), 1);
    QCOMPARE(rig.link.ofType("repo.resolve")[0].value("path").toString(), rig.shopPath());
    QCOMPARE(rig.link.ofType("repo.resolve")[0].value("nonGit").toBool(), true);
    // A new page learns the auto-start setting and every runner's state first.
    QCOMPARE(browser->types(false), QStringList({"autostart.status", "dev.status", "vite.status", "dunfy.status", "queue.status",
                                                 "dumps.status", "worktree.busy", "devtools.status", "context.error", "site.info"}));
    QVERIFY(browser->ofType("context.error")[0].value("error").isNull());
    // A page that stops taking what it is sent is given up after 10 s.
    QCOMPARE(browser->sendTimeout, std::chrono::milliseconds(10000));

    rig.sidecar({{"type", "repo.resolved"}, {"repo", QJsonObject{{"path", rig.shopPath()}, {"id", "r1"}, {"non_git", true}}}});
    rig.sidecar({{"type", "worktree.created"}, {"worktree", QJsonObject{{"repo_id", "r1"}, {"id", "w1"}, {"branch", "main"}}}});
    // value(0) gives an empty object when nothing has arrived, so a lost announcement shows up as
    // a failed comparison instead of an access past the end of the list.
    const QJsonObject ready = browser->ofType("session.ready").value(0);
    QCOMPARE(ready.value("worktreeId").toString(), QString("w1"));
    QCOMPARE(ready.value("repoId").toString(), QString("r1"));
    QCOMPARE(ready.value("branch").toString(), QString("main"));
    QCOMPARE(ready.value("isNonGit").toBool(), true);
    // Neither the sidecar nor the page has announced session runs here; sessionRunsAnnouncement
    // covers the case where both have.
    QCOMPARE(ready.value("sessionRuns").toBool(), false);
    QVERIFY(!ready.contains("workspace"));   // a plain site is no workspace
    QCOMPARE(rig.link.ofType("session.list").last().value("worktreeId").toString(), QString("w1"));

    // The same site under another spelling shares the session; a second page gets the
    // announcement at once.
    auto second = rig.attach("shop");
    QCOMPARE(second->ofType("session.ready").size(), 1);
    QCOMPARE(rig.orchestrator->sessions().size(), 1);

    // Files come from the pool.
    QFile(rig.shopPath() + "/index.php").open(QIODevice::WriteOnly);
    rig.page(browser, {{"type", "files.refresh"}});
    // The listing is made on a pool thread and handed back through the event loop, so it has to be
    // waited for. The test for an empty list comes first because last() may not be called on one.
    QTRY_VERIFY(!browser->ofType("files").isEmpty()
                && browser->ofType("files").last().value("files").toArray().contains("index.php"));

    // Detached pages stop getting messages.
    rig.orchestrator->browserDisconnected(second);
    QCoreApplication::processEvents();
    // Cleared only after the event loop has turned, so that messages already under way when the
    // page was detached are not held against it.
    second->clear();
    rig.sidecar({{"type", "session.renamed"}, {"worktreeId", "w1"}, {"sessionId", "s"}, {"name", "n"}});
    QVERIFY(second->types(false).isEmpty());
    // The page that stayed gets the event. This shows that the silence of the other one comes from
    // the detaching and not from an event that reached no session.
    QCOMPARE(browser->ofType("session.renamed").size(), 1);
}

void StudioOrchestratorTest::dispatch_data()
{
    QTest::addColumn<QJsonObject>("message");
    QTest::addColumn<bool>("ready");
    QTest::addColumn<QString>("toSidecar");   // the last type sent to the sidecar, "" none
    QTest::addColumn<QString>("toPage");      // the type the page gets, "" none
    QTest::addColumn<QString>("pageDetail");  // a key=value the page message holds
    // A row is one page message with what it may cause: the last type that goes to the sidecar and
    // the one message its sender gets back. An empty column is a check as well, as nothing may
    // arrive there.
    QTest::newRow("unknown type") << QJsonObject{{"type", "nope"}} << true << "" << "host.unsupported" << "request=nope";
    QTest::newRow("missing type") << QJsonObject{{"x", 1}} << true << "" << "host.unsupported" << "request=";
    // Holds only while no update hooks are set in the process; toolUpdateRequests shows the same
    // message with a hook in place.
    QTest::newRow("tool update without handler") << QJsonObject{{"type", "devtools.update.apply"}} << true << "" << "host.unsupported" << "request=devtools.update.apply";
    QTest::newRow("dictation family") << QJsonObject{{"type", "dictation.start"}} << true << "" << "host.unsupported" << "request=dictation.start";
    QTest::newRow("accept") << QJsonObject{{"type", "accept"}} << true << "" << "system" << "message=Accept/Decline not implemented yet (Phase 2).";
    // Requests that come before the worktree is there are not all treated alike. A file.read is
    // answered with file.save_error so that the page does not wait for a file, while "stop" and
    // "changes.refresh" before ready, further down, are dropped without a word.
    QTest::newRow("file.read before ready") << QJsonObject{{"type", "file.read"}, {"path", "a.php"}} << false << "" << "file.save_error" << "path=a.php";
    QTest::newRow("file.read empty path") << QJsonObject{{"type", "file.read"}, {"path", ""}} << true << "" << "" << "";
    QTest::newRow("file.read") << QJsonObject{{"type", "file.read"}, {"path", "a.php"}} << true << "file.get" << "" << "";
    // The content is a number on purpose. The test body expects it to reach the sidecar as the
    // text "5".
    QTest::newRow("file.save") << QJsonObject{{"type", "file.save"}, {"path", "a.php"}, {"content", 5}} << true << "file.save" << "" << "";
    QTest::newRow("stop before ready") << QJsonObject{{"type", "stop"}} << false << "" << "" << "";
    QTest::newRow("stop") << QJsonObject{{"type", "stop"}} << true << "agent.stop" << "" << "";
    QTest::newRow("clear") << QJsonObject{{"type", "clear"}, {"sessionId", "s9"}} << true << "agent.clear" << "" << "";
    QTest::newRow("changes before ready") << QJsonObject{{"type", "changes.refresh"}} << false << "" << "" << "";
    QTest::newRow("changes") << QJsonObject{{"type", "changes.refresh"}} << true << "diff.get" << "" << "";
    QTest::newRow("preview answer") << QJsonObject{{"type", "preview.response"}, {"requestId", "p"}, {"success", "yes"}} << true << "preview.response" << "" << "";
    // Requests of this family go to the sidecar with keys the orchestrator has no use for itself;
    // "extra" stands for such a key and must still be there on the other side.
    QTest::newRow("opencode passthrough") << QJsonObject{{"type", "opencode.provider.auth"}, {"extra", 1}} << true << "opencode.provider.auth" << "" << "";
    QTest::newRow("git init") << QJsonObject{{"type", "repo.git_init"}} << true << "repo.git_init" << "" << "";
    QTest::newRow("tool answer") << QJsonObject{{"type", "host.tool.response"}, {"callId", "c"}, {"content", QJsonArray{1}}} << true << "host.tool.response" << "" << "";
    QTest::newRow("models refresh") << QJsonObject{{"type", "models.refresh"}} << true << "models.list" << "" << "";
}

void StudioOrchestratorTest::dispatch()
{
    QFETCH(QJsonObject, message);
    QFETCH(bool, ready);
    QFETCH(QString, toSidecar);
    QFETCH(QString, toPage);
    QFETCH(QString, pageDetail);
    Rig rig;
    auto browser = rig.attach();
    // A second page on the same site, there to show that an answer about an unsupported type goes
    // to the sender alone.
    auto other = rig.attach();
    if (ready) rig.ready();
    browser->clear();
    other->clear();
    // Attaching and ready() have sent messages of their own. With the link emptied, whatever is
    // recorded below was caused by the one message under test.
    rig.link.sent.clear();
    rig.page(browser, message);
    QCOMPARE(rig.link.sent.isEmpty() ? QString() : rig.link.sent.last().value("type").toString(), toSidecar);
    if (!toSidecar.isEmpty() && toSidecar != "models.list") {
        const QJsonObject sent = rig.link.sent.last();
        // The requests about files, changes and the agent must name the session's worktree. The
        // kinds listed here are exempt from that check.
        if (toSidecar != "preview.response" && toSidecar != "host.tool.response" && toSidecar != "repo.git_init"
            && !toSidecar.startsWith("opencode."))
            QCOMPARE(sent.value("worktreeId").toString(), QString("w1"));
        if (toSidecar == "opencode.provider.auth") QCOMPARE(sent.value("extra").toInt(), 1);
        if (toSidecar == "file.save") QCOMPARE(sent.value("content").toString(), QString("5"));
        if (toSidecar == "preview.response") QCOMPARE(sent.value("success").toBool(), true);
        if (toSidecar == "agent.clear") QCOMPARE(sent.value("sessionId").toString(), QString("s9"));
    }
    const auto got = toPage.isEmpty() ? QList<QJsonObject>() : browser->ofType(toPage);
    if (toPage.isEmpty()) {
        QVERIFY2(browser->types(false).isEmpty(), qPrintable(browser->types(false).join(',')));
    } else {
        QCOMPARE(got.size(), 1);
        // Splits at the first "=" and keeps all that follows as the value, even if it holds
        // another one. "request=" gives the key "request" with an empty value, which is what a
        // message without a type is answered with.
        const QString key = pageDetail.section('=', 0, 0), value = pageDetail.section('=', 1);
        QCOMPARE(got[0].value(key).toString(), value);
    }
    // An unsupported type is answered to its sender only.
    if (toPage == "host.unsupported") QVERIFY(other->types(false).isEmpty());
}

// The type is the page's own text: it reaches the log as one line, its line ends and
// escape sequences written out, and the page is still answered with it as it was.
void StudioOrchestratorTest::anUnsupportedTypeIsLoggedOnOneLine()
{
    Rig rig;
    auto browser = rig.attach();
    rig.ready();
    browser->clear();
    // Holds a line end and an escape sequence. Written raw, the first would start a second line
    // that looks like one of the program's own, and the second would reach the terminal as a
    // command.
    const QString type = QStringLiteral("nope\n[Zenk] forged line\x1b[2J");
    // Starts after the session is ready, so the captured text holds what this one message wrote.
    StdoutCapture captured;
    rig.page(browser, {{"type", type}});
    const QString out = captured.text();
    // Standard output is given back before the checks, so that a failing check can report itself
    // where the test runner reads it.
    captured.restore();
    QVERIFY2(out.contains("[Devtools] unsupported widget message 'nope\\n[Zenk] forged line\\x1b[2J'"),
             qPrintable(out));
    QVERIFY2(!out.contains("\n[Zenk] forged") && !out.contains(QChar(0x1b)), qPrintable(out));
    QCOMPARE(browser->ofType("host.unsupported").size(), 1);
    QCOMPARE(browser->ofType("host.unsupported").first().value("request").toString(), type);
}

void StudioOrchestratorTest::promptQueuesUntilReadyAndSurvivesFailure()
{
    Rig rig;
    auto browser = rig.attach();
    // Stored for the site, but the prompt below brings a context of its own. The text expected at
    // the end has the URL and no title, so the prompt's context is used in place of the stored one
    // and not merged with it.
    rig.orchestrator->updatePageContext("shop.test", QJsonObject{{"title", "Cart"}});
    QCoreApplication::processEvents();
    rig.page(browser, {{"type", "prompt"},
                       {"text", "fix it"},
                       {"agent", "claude"},
                       {"effortLevel", "high"},
                       {"planMode", 1},
                       {"context", QJsonObject{{"url", "https://shop.test:8443/cart?x=1"}}}});
    auto session = rig.orchestrator->existingSession("shop");
    QCOMPARE(session->pendingPrompts().size(), 1);
    QVERIFY(rig.link.ofType("agent.prompt").isEmpty());
    QCOMPARE(session->previewBaseUrl(), std::optional<QString>("https://shop.test:8443/"));

    rig.sidecar({{"type", "repo.resolved"}, {"repo", QJsonObject{{"path", rig.shopPath()}, {"id", "r1"}}}});
    // The arrival of the worktree is what releases the queue. Nothing else is sent from the page
    // between here and the check for the prompt.
    rig.sidecar({{"type", "worktree.created"}, {"worktree", QJsonObject{{"repo_id", "r1"}, {"id", "w1"}, {"branch", "main"}}}});
    QCOMPARE(rig.link.ofType("agent.prompt").size(), 1);
    const QJsonObject prompt = rig.link.ofType("agent.prompt")[0];
    QCOMPARE(prompt.value("prompt").toString(), QString("<zenk-context>\n[Page context]\nURL: https://shop.test:8443/cart?x=1\n</zenk-context>\n\nfix it"));
    QCOMPARE(prompt.value("previewUrl").toString(), QString("https://shop.test:8443/"));
    QCOMPARE(prompt.value("claudeEffortLevel").toString(), QString("high"));
    // The page sent planMode as the number 1, and the key is left out of the request altogether.
    QVERIFY(!prompt.contains("planMode"));
    QVERIFY(session->pendingPrompts().isEmpty());
    // The page sees its own words, without the context block.
    QCOMPARE(browser->ofType("chat.user_message").last().value("text").toString(), QString("fix it"));

    // A send that fails keeps the prompt and tells the page.
    rig.link.open = false;
    browser->clear();
    rig.page(browser, {{"type", "prompt"}, {"text", "again"}});
    QCOMPARE(session->pendingPrompts().size(), 1);
    QCOMPARE(browser->ofType("error").size(), 1);
    // The echo belongs to a prompt that went out. Showing it here would make the page display
    // words the agent has not been given.
    QVERIFY(browser->ofType("chat.user_message").isEmpty());

    // The answer to a question that cannot reach the agent is reported.
    rig.page(browser, {{"type", "ask_user.answer"}, {"questionId", "q"}, {"answer", "a"}});
    QCOMPARE(browser->ofType("error").last().value("message").toString(),
             QString("Your answer could not reach the agent — the AI service is offline."));
}

// A stored server error is what agents and the command line are told about the site, so a
// report that does not show the page working again must not erase it.
void StudioOrchestratorTest::aPageErrorStaysUntilThePageWorks()
{
    Rig rig;
    auto browser = rig.attach("shop");
    const QJsonObject error{{"message", "Undefined variable $cart"},
                            {"request", QJsonObject{{"method", "POST"}, {"path", "/cart"}}}};
    // Reports a page load without an error and tells whether the stored one has survived it. The
    // page is cleared first, so the counts that follow belong to this report.
    auto report = [&](const QJsonValue& request) {
        browser->clear();
        rig.orchestrator->recordPageLoad("shop.test", QJsonValue::Null, QJsonObject{{"url", "http://shop.test/"}}, request);
        QCoreApplication::processEvents();
        return rig.orchestrator->latestErrorReport("shop").first.has_value();
    };
    // Stores the error anew before each case, because some of the cases clear it. After a case
    // that kept it the same error is recorded twice in a row, and the pages must hear of it the
    // second time as well.
    auto fail = [&] {
        rig.orchestrator->recordPageLoad("shop.test", error, QJsonObject{{"url", "http://shop.test/cart"}},
                                         QJsonObject{{"method", "POST"}, {"path", "/cart"}, {"status", 500}});
        QCoreApplication::processEvents();
        QCOMPARE(browser->ofType("context.error").last().value("error").toObject(), error);
    };

    // (request report, error kept)
    const QList<QPair<QJsonValue, bool>> cases{
        {QJsonObject{{"method", "GET"}, {"path", "/"}, {"status", 500}, {"pageLoad", true}}, true},
        {QJsonObject{{"method", "GET"}, {"path", "/cart"}, {"status", 404}}, true},
        {QJsonObject{{"method", "GET"}, {"path", "/other"}, {"status", 200}}, true},
        {QJsonObject{{"method", "GET"}, {"path", "/cart"}, {"status", 200}}, true},
        {QJsonObject{{"method", "POST"}, {"path", "/cart"}}, false},
        {QJsonObject{{"method", "POST"}, {"path", "/cart"}, {"status", 200}}, false},
        {QJsonObject{{"path", "/elsewhere"}, {"status", 200}, {"pageLoad", true}}, false},
        {QJsonValue::Null, false},
    };
    for (const auto& [request, kept] : cases) {
        fail();
        // A JSON document can hold a list or an object but no bare null, so the request is put in
        // a list to make each case printable in the failure text.
        const QByteArray what = QJsonDocument(QJsonArray{request}).toJson(QJsonDocument::Compact);
        QVERIFY2(report(request) == kept, what.constData());
        // Only a cleared error is news to the pages.
        QVERIFY2(browser->ofType("context.error").size() == (kept ? 0 : 1), what.constData());
        if (!kept) QVERIFY(browser->ofType("context.error").first().value("error").isNull());
    }

    // Without a stored error, reports tell the pages nothing.
    QVERIFY(!report(QJsonValue::Null));
    QVERIFY(browser->ofType("context.error").isEmpty());
}

void StudioOrchestratorTest::freshConversation()
{
    Rig rig;
    auto browser = rig.attach();
    rig.ready();
    // A prompt from outside a page, with its agent, model and preview address. It opens a
    // conversation of its own instead of continuing the chat in view.
    QVERIFY(rig.orchestrator->startAgentPrompt("shop.test", "build a cart", QString("codex"), QString("gpt-5"), QString("https://shop.test/")));
    QCoreApplication::processEvents();
    // A new chat session first; the prompt waits for it.
    QCOMPARE(rig.link.ofType("session.create").size(), 1);
    QVERIFY(rig.link.ofType("agent.prompt").isEmpty());
    // The sidecar's answer brings the new chat's id. Only then can the prompt go out, because it
    // has to name the chat it belongs to, here "s7".
    rig.sidecar({{"type", "session.created"}, {"worktreeId", "w1"}, {"session", QJsonObject{{"id", "s7"}}}});
    QCOMPARE(rig.link.ofType("agent.prompt").size(), 1);
    QCOMPARE(rig.link.ofType("agent.prompt")[0].value("sessionId").toString(), QString("s7"));
    QCOMPARE(rig.link.ofType("agent.prompt")[0].value("model").toString(), QString("gpt-5"));
    rig.sidecar({{"type", "agent.started"}, {"worktreeId", "w1"}, {"sessionId", "s7"}});
    // The question may use any spelling of the site: "SHOP.test" and "shop" lead to the same key.
    QVERIFY(rig.orchestrator->isAgentRunning("SHOP.test"));
    QVERIFY(rig.orchestrator->hasActiveStudioWork());
    rig.sidecar({{"type", "agent.completed"}, {"worktreeId", "w1"}, {"sessionId", "s7"}});
    QVERIFY(!rig.orchestrator->isAgentRunning("shop"));
    QCOMPARE(browser->ofType("worktree.busy").last().value("busy").toBool(), false);
}

void StudioOrchestratorTest::terminalsWaitForTheWorktree()
{
    Rig rig;
    auto browser = rig.attach();
    // There is no worktree yet, so the requests of this block are held back. They mix a named
    // terminal with the default one, which has no id, to show that the two are kept apart.
    rig.page(browser, {{"type", "term.spawn"}, {"terminalId", "t1"}, {"agent", "claude"}});
    rig.page(browser, {{"type", "term.resize"}, {"terminalId", "t1"}, {"cols", 120}, {"rows", 40}});
    rig.page(browser, {{"type", "term.spawn"}});
    rig.page(browser, {{"type", "term.resize"}, {"cols", 80}, {"rows", 24}});
    // Only the latest size per terminal is kept, so this one replaces 80 by 24 and the sidecar
    // hears of 81 columns alone.
    rig.page(browser, {{"type", "term.resize"}, {"cols", 81}, {"rows", 25}});
    // Input is the one thing not held back: there is no terminal to type into, and the check after
    // ready() demands that it is not sent later.
    rig.page(browser, {{"type", "term.write"}, {"data", "lost"}});
    QVERIFY(rig.link.ofType("terminal.spawn").isEmpty());
    rig.ready();
    const auto spawns = rig.link.ofType("terminal.spawn");
    // Two terminals were asked for. The default one goes out first although "t1" was requested
    // before it, and it carries neither an id nor a size.
    QCOMPARE(spawns.size(), 2);
    QVERIFY(!spawns[0].contains("terminalId"));
    QVERIFY(!spawns[0].contains("cols"));
    QCOMPARE(spawns[1].value("terminalId").toString(), QString("t1"));
    QCOMPARE(spawns[1].value("agent").toString(), QString("claude"));
    QCOMPARE(spawns[1].value("previewUrl").toString(), QString("https://shop.test/"));
    // The held size of "t1" is used twice, within its spawn and again as a resize of its own. The
    // default terminal gets its size through the resize alone.
    QCOMPARE(spawns[1].value("cols").toInt(), 120);
    const auto resizes = rig.link.ofType("terminal.resize");
    QCOMPARE(resizes.size(), 2);
    QCOMPARE(resizes[0].value("cols").toInt(), 81);
    QCOMPARE(resizes[1].value("terminalId").toString(), QString("t1"));
    QVERIFY(rig.link.ofType("terminal.write").isEmpty());

    rig.page(browser, {{"type", "term.write"}, {"data", 5}, {"terminalId", "t1"}});
    QCOMPARE(rig.link.ofType("terminal.write").last().value("data").toString(), QString("5"));
    rig.page(browser, {{"type", "term.spawn"}, {"cols", 100}});
    // Also with the worktree there, a default terminal is spawned without the size the page gave.
    QVERIFY(!rig.link.ofType("terminal.spawn").last().contains("cols"));
    // The worktree id picks the session and the terminal id is passed on. On the way to the page
    // the types change from "terminal." to "term.", while the data arrives byte for byte, line end
    // included.
    rig.sidecar({{"type", "terminal.data"}, {"worktreeId", "w1"}, {"terminalId", "t1"}, {"data", "hello\r\n"}});
    rig.sidecar({{"type", "terminal.exited"}, {"worktreeId", "w1"}, {"terminalId", "t1"}, {"exitCode", 3}});
    QCOMPARE(browser->ofType("term.data").last().value("data").toString(), QString("hello\r\n"));
    QCOMPARE(browser->ofType("term.exited").last().value("exitCode").toInt(), 3);
}

void StudioOrchestratorTest::commitAndDiscard()
{
    Rig rig;
    // A real repository with one commit is needed, because the discard at the end has to bring
    // back a committed version of the file.
    zenk::test::git(rig.shopPath(), {"init", "-q", "-b", "main"});
    QFile index(rig.shopPath() + "/index.php");
    QVERIFY(index.open(QIODevice::WriteOnly));
    index.write("<?php\n");
    index.close();
    zenk::test::git(rig.shopPath(), {"add", "-A"});
    zenk::test::git(rig.shopPath(), {"commit", "-q", "-m", "one"});
    auto browser = rig.attach();
    rig.ready();

    rig.page(browser, {{"type", "repo.commit"}, {"prompt", "commit please"}, {"action", "commit-push"}});
    QCOMPARE(browser->ofType("repo.commit.started").size(), 1);
    const QJsonObject sent = rig.link.ofType("agent.prompt").last();
    // The label follows from the action "commit-push". It lets the page show a short line where
    // the full instruction to the agent would otherwise stand.
    QCOMPARE(sent.value("systemPromptLabel").toString(), QString("Committing and pushing changes"));
    QVERIFY(!sent.contains("agent"));
    // A second commit while one is open is ignored; a discard is refused.
    rig.page(browser, {{"type", "repo.commit"}, {"prompt", "again"}});
    QCOMPARE(rig.link.ofType("agent.prompt").size(), 1);
    rig.page(browser, {{"type", "repo.discard"}});
    QCOMPARE(browser->ofType("repo.discard.error").last().value("message").toString(),
             QString("A commit is in progress — wait for it to finish."));
    // The end of the agent's run is what closes the commit. Until then the session refuses a
    // discard, which could otherwise throw away files the agent is about to commit.
    rig.sidecar({{"type", "agent.completed"}, {"worktreeId", "w1"}});
    QCOMPARE(browser->ofType("repo.commit.completed").size(), 1);

    // Now a discard runs on the pool and restores the file.
    QVERIFY(index.open(QIODevice::WriteOnly));
    index.write("broken\n");
    index.close();
    rig.page(browser, {{"type", "repo.discard"}, {"paths", QJsonArray{"index.php"}}});
    // The page hears of the end only after the pool has done the work, so the file may be read
    // back once this has arrived and not before.
    QTRY_COMPARE(browser->ofType("repo.discard.completed").size(), 1);
    QVERIFY(index.open(QIODevice::ReadOnly));
    QCOMPARE(index.readAll(), QByteArray("<?php\n"));

    // The sidecar offline: the commit is reported, the run not left open.
    rig.link.open = false;
    rig.page(browser, {{"type", "repo.commit"}, {"prompt", "x"}});
    QCOMPARE(browser->ofType("repo.commit.error").last().value("message").toString(),
             QString("The agent service is offline — try again in a moment."));
}

void StudioOrchestratorTest::discardRejectsMalformedPaths_data()
{
    QTest::addColumn<QJsonValue>("paths");
    // One bad element spoils the whole list: "a.php" is not discarded on its own while the number
    // is skipped.
    QTest::newRow("non-string element") << QJsonValue(QJsonArray{"a.php", 3});
    QTest::newRow("null element") << QJsonValue(QJsonArray{QJsonValue()});
    QTest::newRow("not a list") << QJsonValue("a.php");
    QTest::newRow("null") << QJsonValue();
}

void StudioOrchestratorTest::discardRejectsMalformedPaths()
{
    QFETCH(QJsonValue, paths);
    Rig rig;
    zenk::test::git(rig.shopPath(), {"init", "-q", "-b", "main"});
    // An untracked file is the most sensitive witness, since git has no copy to restore it from.
    // It would vanish if a malformed list were read as a wish to discard everything.
    QFile keep(rig.shopPath() + "/untracked.php");
    QVERIFY(keep.open(QIODevice::WriteOnly));
    keep.close();
    auto browser = rig.attach();
    rig.ready();
    rig.page(browser, {{"type", "repo.discard"}, {"paths", paths}});
    // Refused at once, and nothing is thrown away.
    QCOMPARE(browser->ofType("repo.discard.error").size(), 1);
    // The refusal comes at once, but a discard started by mistake would finish later on the pool.
    // The wait gives it time to show itself in the two checks that follow.
    QTest::qWait(100);
    QVERIFY(browser->ofType("repo.discard.completed").isEmpty());
    QVERIFY(QFileInfo::exists(rig.shopPath() + "/untracked.php"));
}

void StudioOrchestratorTest::sessionRunsAnnouncement()
{
    Rig rig;
    // The sidecar has to support session runs as well. What a page is told depends on this and on
    // the page's own announcement.
    rig.sidecar({{"type", "server.info"}, {"sessionRuns", true}});
    auto studio = rig.attach();
    auto widget = rig.attach();
    rig.page(studio, {{"type", "session.hello"}, {"sessionRuns", true}, {"studio", true}});
    // The flag is sent as text, which does not count as an announcement. This page is therefore
    // treated like one that knows nothing of several chats running at once.
    rig.page(widget, {{"type", "session.hello"}, {"sessionRuns", "true"}});
    rig.ready();
    QCOMPARE(studio->ofType("session.ready").last().value("sessionRuns").toBool(), true);
    QCOMPARE(widget->ofType("session.ready").last().value("sessionRuns").toBool(), false);
    // Scoped events: the legacy page sees only the chat in view.
    rig.sidecar({{"type", "agent.message"}, {"worktreeId", "w1"}, {"sessionId", "a"}, {"content", "one"}});
    rig.sidecar({{"type", "agent.message"}, {"worktreeId", "w1"}, {"sessionId", "b"}, {"content", "two"}});
    QCOMPARE(studio->ofType("agent.message").size(), 2);
    QCOMPARE(studio->ofType("agent.message")[1].value("sessionId").toString(), QString("b"));
    QCOMPARE(widget->ofType("agent.message").size(), 1);
    QVERIFY(!widget->ofType("agent.message")[0].contains("sessionId"));
    // Focus reaches the studio page only.
    auto session = rig.orchestrator->existingSession("shop");
    // Asks for a chat to be brought into view. It reports success here because a page that
    // announced itself as the studio is attached; the widget is not told.
    QVERIFY(session->focusSession(QString("b")));
    QCOMPARE(studio->ofType("session.focus").last().value("sessionId").toString(), QString("b"));
    QVERIFY(widget->ofType("session.focus").isEmpty());
}

void StudioOrchestratorTest::toolUpdateRequests()
{
    Rig rig;
    auto page = rig.attach();
    rig.ready();
    // Without the shell's hooks a forced update is unsupported and no bundle is offered.
    StudioToolUpdates::hooks() = {};
    rig.page(page, {{"type", "devtools.update.apply"}});
    QCOMPARE(page->ofType("host.unsupported").size(), 1);
    rig.page(page, {{"type", "session.hello"}, {"bundleVersion", "1.0.0"}});
    QVERIFY(page->ofType("devtools.bundle").isEmpty());

    int applied = 0;
    QStringList asked;
    StudioToolUpdates::hooks().applyPendingUpdates = [&applied] { ++applied; };
    // Notes each version it is asked about, so the test can tell "not asked" from "asked and
    // nothing to offer". It has an answer for "1.0.0" only: a page that already runs "1.2.0" gets
    // no bundle.
    StudioToolUpdates::hooks().bundleMessageFor = [&asked](const QString& version) -> std::optional<QJsonObject> {
        asked << version;
        if (version == QLatin1String("1.0.0")) return QJsonObject{{"type", "devtools.bundle"}, {"version", "1.2.0"}};
        return std::nullopt;
    };
    // The hook is called although "force" is false, and the count of unsupported answers stays at
    // the one from before the hook was set.
    rig.page(page, {{"type", "devtools.update.apply"}, {"force", false}});
    QCOMPARE(applied, 1);
    QCOMPARE(page->ofType("host.unsupported").size(), 1);
    rig.page(page, {{"type", "session.hello"}, {"bundleVersion", "1.0.0"}});
    rig.page(page, {{"type", "session.hello"}, {"bundleVersion", "1.2.0"}});
    rig.page(page, {{"type", "session.hello"}, {"bundleVersion", 3}});  // not a text: not asked
    QCOMPARE(asked, QStringList({"1.0.0", "1.2.0"}));
    QCOMPARE(page->ofType("devtools.bundle").size(), 1);
    QCOMPARE(page->ofType("devtools.bundle")[0].value("version").toString(), QString("1.2.0"));
    // The hooks refer to local variables of this test and must be gone before those are.
    StudioToolUpdates::hooks() = {};
}

// A sidecar version staged and waiting for the studio to be idle: the tool updater's
// message reaches a page as it opens, and, through the session, the pages already there.
void StudioOrchestratorTest::aNewPageLearnsThePendingToolUpdate()
{
    QTemporaryDir tools;
    const BundledTool sidecar{"zenk-devtools-helper", "zenk-devtools-helper", "zenk-devtools-helper-linux-test", 1, "1.0.0",
                              BundledToolActivation::whenDevtoolsIdle};
    // Declared before the rig, so it is still there while the rig is torn down. The hook set below
    // reaches it by reference.
    BundledToolUpdater updater(tools.path(), tools.path(), {sidecar});
    StudioToolUpdates::hooks() = {};
    StudioToolUpdates::hooks().pendingUpdateMessage = [&updater] { return updater.pendingUpdateMessage(); };
    Rig rig;
    auto first = rig.attach();
    // Nothing has been staged yet, so the updater has no message to give and the page gets none.
    QVERIFY(first->ofType("devtools.update").isEmpty());

    BundledToolState state;
    state.active = "1.0.0";
    state.pending = "1.1.0";
    updater.saveState(state, sidecar);
    auto second = rig.attach();
    const QList<QJsonObject> expected{
        {{"type", "devtools.update"}, {"tool", "zenk-devtools-helper"}, {"version", "1.1.0"}, {"state", "pending"}}};
    // Whole lists are compared, so each page must have the message exactly once. The page that was
    // there first may not get it again because another one opened.
    QCOMPARE(second->ofType("devtools.update"), expected);
    QCOMPARE(first->ofType("devtools.update"), expected);
    StudioToolUpdates::hooks() = {};
}

// A search that had finished, and whose result was on its way to the studio's thread, is
// delivered although a newer search came in before the result did.
void StudioOrchestratorTest::aSearchResultHandedOverIsDelivered()
{
    Rig rig;
    QThreadPool pool;
    // A single thread makes the order certain: jobs run one after the other, in the order they
    // were queued.
    pool.setMaxThreadCount(1);
    rig.orchestrator->setPool(&pool);
    {
        QFile file(rig.shopPath() + "/a.php");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("<?php // needle\n");
    }
    auto browser = rig.attach();
    // The pool's only thread is held: the first search waits behind it.
    QSemaphore hold;
    pool.start([&hold] { hold.acquire(); });
    // page() turns the event loop, so this request is handled now and its search is queued behind
    // the held thread.
    rig.page(browser, {{"type", "file.search"}, {"requestId", "first"}, {"query", "needle"}});
    // The newer request is queued before the first search runs, so it reaches the
    // studio's thread after the first search had finished and handed its result over.
    rig.orchestrator->receiveBrowserMessage(R"({"type":"file.search","requestId":"second","query":"needle"})", browser);
    hold.release();
    pool.waitForDone();
    QTRY_COMPARE(browser->ofType("file.search.results").size(), 2);
    QCOMPARE(browser->ofType("file.search.results")[0].value("requestId").toString(), QString("first"));
    QCOMPARE(browser->ofType("file.search.results")[1].value("requestId").toString(), QString("second"));
    // The first answer has to hold its one match. An empty answer under the same request id would
    // mean that the search had been given up after all.
    QCOMPARE(browser->ofType("file.search.results")[0].value("matches").toArray().size(), 1);
}

void StudioOrchestratorTest::readyBranch()
{
    Rig rig;
    zenk::test::git(rig.shopPath(), {"init", "-q", "-b", "feature"});
    QFile(rig.shopPath() + "/a.txt").open(QIODevice::WriteOnly);
    zenk::test::git(rig.shopPath(), {"add", "-A"});
    zenk::test::git(rig.shopPath(), {"commit", "-q", "-m", "one"});
    auto browser = rig.attach();
    auto session = rig.ready();   // the sidecar says "main"
    // The folder's own HEAD wins over the sidecar's word...
    QCOMPARE(browser->ofType("session.ready").last().value("branch").toString(), QString("feature"));
    // ...unless HEAD is detached: then the sidecar's branch, not a commit id.
    zenk::test::git(rig.shopPath(), {"checkout", "-q", "--detach"});
    // The branch is read from the folder again each time the announcement is made, so switching to
    // a detached HEAD shows without the site being resolved anew.
    session->sendSessionReady();
    QCOMPARE(browser->ofType("session.ready").last().value("branch").toString(), QString("main"));
}

void StudioOrchestratorTest::runningWork()
{
    Rig rig;
    QDir().mkpath(rig.sites.path() + "/blog");
    auto shop = rig.ready();
    auto blog = rig.orchestrator->sessionForSite("blog");
    // A session that is merely ready is not work; only a run under way or a waiting prompt counts.
    QCOMPARE(rig.orchestrator->runningWorkSnapshot().agentSessions, 0);

    // A run in the shop, Vite and a log tail writing there: one agent session, two
    // runners, the shop's dev server. A prompt queued for the blog counts as work too.
    rig.sidecar({{"type", "agent.started"}, {"worktreeId", "w1"}});
    // Output from a terminal marks it as live. "vite" and "dunfy-logs" are known as runners by
    // their ids and are counted, while "my-shell" belongs to the user and is not.
    rig.sidecar({{"type", "terminal.data"}, {"worktreeId", "w1"}, {"terminalId", "vite"}, {"data", "ready"}});
    rig.sidecar({{"type", "terminal.data"}, {"worktreeId", "w1"}, {"terminalId", "dunfy-logs"}, {"data", "log"}});
    rig.sidecar({{"type", "terminal.data"}, {"worktreeId", "w1"}, {"terminalId", "my-shell"}, {"data", "$ "}});
    auto page = rig.attach("blog.test");
    // The blog has no worktree yet, so this prompt stays queued. Together with the shop's run that
    // gives two agent sessions.
    rig.page(page, {{"type", "prompt"}, {"text", "hello"}, {"agent", "claude"}});
    QVERIFY(!blog->pendingPrompts().isEmpty());
    runningwork::Snapshot snapshot = rig.orchestrator->runningWorkSnapshot();
    QCOMPARE(snapshot.agentSessions, 2);
    QCOMPARE(snapshot.ownedRunners, 2);
    QCOMPARE(snapshot.devServerSites, QStringList{"shop"});

    // The sidecar has the two runners and the user's own shell: one terminal to name.
    rig.sidecarStatus = runningwork::SidecarStatus{3, 1};
    // A marker that no real answer contains, so an empty summary could be told from a callback
    // that was not called.
    QStringList phrases{"<none>"};
    QObject context;
    rig.orchestrator->runningWorkSummary(&context, [&](QStringList p) { phrases = p; });
    QTRY_COMPARE(phrases, (QStringList{"2 agent runs", "1 terminal", "the dev server of shop"}));

    // Vite exits; the sidecar going away ends every runner.
    rig.sidecar({{"type", "terminal.exited"}, {"worktreeId", "w1"}, {"terminalId", "vite"}, {"exitCode", 0}});
    QCOMPARE(rig.orchestrator->runningWorkSnapshot().devServerSites, QStringList());
    QCOMPARE(shop->liveRunnerTerminals(), QStringList{"dunfy-logs"});
    // Called on the session itself. The log tail was the last live runner, and with the sidecar
    // gone it cannot be alive either.
    shop->sidecarWentAway();
    QCOMPARE(rig.orchestrator->runningWorkSnapshot().ownedRunners, 0);
}

void StudioOrchestratorTest::cliPromptRelay()
{
    Rig rig;
    rig.ready();
    auto page = rig.attach();
    page->clear();
    // Every key reaches the page unchanged but the type.
    const QJsonObject asked{{"type", "whatever"}, {"session", "bridge-1"}, {"requestId", "q1"},
                            {"promptType", "confirm"}, {"label", "Deploy now?"}, {"options", QJsonArray{"yes", "no"}}};
    rig.orchestrator->forwardCliPrompt("shop", asked);
    QTRY_COMPARE(page->ofType("prompt.request").size(), 1);
    QJsonObject expected = asked;
    // insert() replaces the value of an existing key, so only the type differs from what was
    // asked.
    expected.insert("type", "prompt.request");
    QCOMPARE(page->ofType("prompt.request")[0], expected);
    // A site without a session: no page hears it, no session is made.
    rig.orchestrator->forwardCliPrompt("blog", asked);
    QCoreApplication::processEvents();
    QVERIFY(!rig.orchestrator->existingSession("blog"));

    // The tool ends: a failure with its reason, then a cancelled run whose terminal goes.
    // Each ends a run the page started; with none running, a report changes nothing.
    auto cloud = std::make_shared<zenk::test::FakeCloudShip>();
    // Puts the fake in the place of the real deployment tool, so that the two cloud.ship requests
    // below start a run without leaving the test.
    runners::RunnerHub::of(*rig.orchestrator).shareAndCloud().setSeams(nullptr, cloud);
    // No run has been started yet, so this report must not produce an end that the page could not
    // match to a beginning.
    rig.orchestrator->cliExited("shop", 2, QString("Not logged in"));
    QCoreApplication::processEvents();
    QVERIFY(page->ofType("cloud.exited").isEmpty());
    rig.page(page, {{"type", "cloud.ship"}});
    rig.orchestrator->cliExited("shop", 2, QString("Not logged in"));
    QTRY_COMPARE(page->ofType("cloud.exited").size(), 1);
    QCOMPARE(page->ofType("cloud.exited")[0].value("exitCode").toInt(), 2);
    QCOMPARE(page->ofType("cloud.error")[0].value("message").toString(), QString("Not logged in"));
    rig.page(page, {{"type", "cloud.ship"}});
    // Leaves just the messages of the second end on the link, so the one terminal.kill found there
    // belongs to the cancelled run.
    rig.link.sent.clear();
    rig.orchestrator->cliExited("shop", -1, std::nullopt);
    QTRY_COMPARE(page->ofType("cloud.exited").size(), 2);
    // Still the error from the first run: an end without a reason adds a cloud.exited but no
    // message of failure.
    QCOMPARE(page->ofType("cloud.error").size(), 1);
    QCOMPARE(rig.link.ofType("terminal.kill").size(), 1);
    QCOMPARE(rig.link.ofType("terminal.kill")[0].value("terminalId").toString(), QString("cloud-deploy"));
}

void StudioOrchestratorTest::insightsTool()
{
    Rig rig;
    QList<QString> readFrom;
    // A copy of the rig's environment, extended and given to an orchestrator of its own, because
    // the sources have to be in place when it is constructed. Both write to the same link, and the
    // rig's orchestrator is not used any further.
    DevtoolsOrchestrator::Environment env = rig.orchestrator->environment();
    bool capturing = true;
    env.insightsSources = [&] {
        insightstool::Sources sources;
        // Read from the local variable at every call, so the test can switch capturing off later
        // without building a new orchestrator.
        sources.intercepting = capturing;
        sources.dumps = [&](const QString& sitePath) {
            readFrom.append(sitePath);
            return QList<QJsonObject>{{{"request_id", "r1"}, {"date", "d"}, {"payload_type", "log"}, {"data", QJsonObject{{"message", "hello"}}}}};
        };
        return sources;
    };
    DevtoolsOrchestrator orchestrator(env, &rig.link);
    // Offered when the socket opens.
    orchestrator.clientStatusChanged({DevtoolsClient::State::open, {}});
    const QJsonArray tools = rig.link.ofType("host.tools.register").value(0).value("tools").toArray();
    QCOMPARE(tools.size(), 1);
    QCOMPARE(tools.first().toObject().value("name").toString(), QString("GetZenkInsights"));
    // Sends one tool call, with the given keys added to the basic message or replacing its own,
    // and returns the answer. The link is cleared first, so the answer belongs to this call; if
    // none came, the result is an empty object and the comparisons fail.
    auto call = [&](const QJsonObject& extra) {
        rig.link.sent.clear();
        QJsonObject m{{"type", "host.tool.call"}, {"name", "GetZenkInsights"}, {"callId", "c1"}};
        for (auto it = extra.begin(); it != extra.end(); ++it) m.insert(it.key(), it.value());
        orchestrator.routeSidecarMessage(m);
        return rig.link.ofType("host.tool.response").value(0);
    };

    // No session to read for: an error, never a guess.
    QJsonObject r = call({});
    QCOMPARE(r.value("success").toBool(), false);
    QVERIFY(r.value("error").toString().startsWith("Zenk could not tell which site"));

    auto shop = orchestrator.sessionForSite("shop");
    // Puts the session where the tool needs it without a page or a lookup. The folder comes first,
    // then the worktree whose id later calls use to find this site.
    shop->setSitePathForTesting(rig.shopPath());
    shop->worktreeReady(QJsonObject{{"repo_id", "r1"}, {"id", "w1"}, {"branch", "main"}});
    r = call({{"worktreeId", "w1"}});
    QCOMPARE(r.value("callId").toString(), QString("c1"));
    QCOMPARE(r.value("success").toBool(), true);
    const QString text = r.value("content").toArray().first().toObject().value("text").toString();
    QVERIFY2(text.contains("[log]\nhello"), qPrintable(text));
    // The folder handed to the source is in canonical form. The temporary folder can lie behind a
    // symbolic link on some systems, so the expected path is resolved the same way.
    QCOMPARE(readFrom.last(), QDir(rig.shopPath()).canonicalPath());

    // Capture off: the notice first, then what is still buffered.
    capturing = false;
    r = call({{"worktreeId", "w1"}});
    QVERIFY(r.value("content").toArray().first().toObject().value("text").toString().startsWith(
        "Runtime context is off, so Zenk is not capturing anything for shop."));

    r = call({{"worktreeId", "w1"}, {"args", QJsonObject{{"view", "graphs "}}}});
    // The view name is quoted as it came, with its trailing space, and is not trimmed into
    // something else. The answer names the two values that are accepted.
    QCOMPARE(r.value("error").toString(), QString("Unknown view \"graphs \". Use \"entries\" or \"issues\"."));

    // An orchestrator given no sources answers a call with the wiring fault, not silence.
    env.insightsSources = {};
    DevtoolsOrchestrator unwired(env, &rig.link);
    rig.link.sent.clear();
    unwired.routeSidecarMessage(QJsonObject{{"type", "host.tool.call"}, {"name", "GetZenkInsights"}, {"callId", "c2"}});
    r = rig.link.ofType("host.tool.response").value(0);
    QCOMPARE(r.value("callId").toString(), QString("c2"));
    QCOMPARE(r.value("success").toBool(), false);
    QCOMPARE(r.value("error").toString(), QString("GetZenkInsights cannot answer: no insights sources are registered with the studio."));
}

// Checks the conversion from stored messages to page items on its own first, then once more
// through the router. The conversion needs no session, so its first half runs without a rig.
void StudioOrchestratorTest::historyReplay()
{
    // The stored messages become the page's items.
    const QJsonArray stored = QJsonDocument::fromJson(R"j([
        {"role":"user","content":"<zenk-context>\nurl: https://shop.test/\n</zenk-context>\n\nHi"},
        {"role":"user","content":"Commit","systemPrompt":true,"label":"Committing changes"},
        {"role":"user","content":"Commit","systemPrompt":true,"label":"","images":[{"name":"a.png"},"x"]},
        {"role":"assistant","content":"Done."},
        {"role":"assistant","content":""},
        {"role":"tool_use","content":"{\"tool\":\"Read\",\"input\":{\"path\":\"a.php\"}}"},
        {"role":"tool_use","content":"not json"},
        {"role":"tool_use","content":"{}","tool":"Bash"},
        {"role":"thinking","content":"hm"},
        {"role":"tool_result","content":"ok"},
        {"role":"system","content":"base"}])j").array();
    // Eleven stored messages become eight items: the empty answer, the tool result and the system
    // message fall away. The context block is cut from the first text. A system prompt shows its
    // label, or counts as the user's own words when the label is empty, and there the image entry
    // "x" is dropped for not being an object. Tool content that cannot be parsed gives the name
    // "tool" with empty args, while "{}" takes its name from the message's "tool" key.
    const QJsonArray expected = QJsonDocument::fromJson(R"j([
        {"kind":"user","text":"Hi"},
        {"kind":"system","text":"Committing changes"},
        {"kind":"user","text":"Commit","images":[{"name":"a.png"}]},
        {"kind":"agent","text":"Done."},
        {"kind":"tool","name":"Read","args":{"path":"a.php"}},
        {"kind":"tool","name":"tool","args":{}},
        {"kind":"tool","name":"Bash","args":{}},
        {"kind":"thinking","text":"hm"}])j").array();
    QCOMPARE(DevtoolsSession::historyItems(stored), std::optional<QJsonArray>(expected));
    // Something that is not a list gives no value at all, which is different from an empty
    // history. The router needs the difference so as not to wipe a page's chat because of a broken
    // answer.
    QVERIFY(!DevtoolsSession::historyItems(QJsonObject()));

    // Through the router: the page gets them; a history that is no list reaches nobody.
    Rig rig;
    rig.ready();
    auto page = rig.attach();
    page->clear();
    rig.sidecar({{"type", "messages.list"}, {"worktreeId", "w1"}, {"messages", stored}});
    QCOMPARE(page->ofType("history.replay").size(), 1);
    QCOMPARE(page->ofType("history.replay")[0].value("messages").toArray(), expected);
    QVERIFY(page->ofType("history.replay")[0].value("sessionId").isNull());
    rig.sidecar({{"type", "messages.list"}, {"worktreeId", "w1"}, {"messages", "broken"}});
    QCOMPARE(page->ofType("history.replay").size(), 1);
}

void StudioOrchestratorTest::chatSessionLifecycle()
{
    Rig rig;
    auto session = rig.ready();
    auto page = rig.attach();
    page->clear();
    rig.link.sent.clear();
    // Shapes a chat entry as the sidecar sends it; the id "a" gets the name "Chat a".
    const auto record = [](const QString& id) { return QJsonObject{{"id", id}, {"name", "Chat " + id}}; };

    // The site's first prompt is echoed before its chat exists. A list that arrives before
    // the chat does leaves the echo on the page; the new chat opens with the prompt.
    rig.page(page, {{"type", "prompt"}, {"text", "first words"}, {"agent", "claude"}});
    QCOMPARE(page->ofType("chat.user_message").size(), 1);
    rig.sidecar({{"type", "session.list"}, {"worktreeId", "w1"}, {"sessions", QJsonArray()}});
    QVERIFY(page->ofType("history.replay").isEmpty());
    rig.sidecar({{"type", "session.created"}, {"worktreeId", "w1"}, {"session", record("p")}});
    QCOMPARE(page->ofType("history.replay").size(), 1);
    QCOMPARE(page->ofType("history.replay")[0].value("messages").toArray(),
             (QJsonArray{QJsonObject{{"kind", "user"}, {"text", "first words"}}}));
    // Removes the chat again, so that the next part starts with none in view and no prompt waiting
    // to be shown.
    rig.sidecar({{"type", "session.deleted"}, {"worktreeId", "w1"}, {"sessionId", "p"}});
    page->clear();
    rig.link.sent.clear();

    // An empty list empties the page's chat.
    rig.sidecar({{"type", "session.list"}, {"worktreeId", "w1"}, {"sessions", QJsonArray()}});
    QCOMPARE(page->types(false), (QStringList{"session.list", "history.replay"}));
    QVERIFY(page->ofType("history.replay")[0].value("sessionId").isNull());

    // A list without a chat in view: the newest is shown and its history asked for.
    page->clear();
    rig.sidecar({{"type", "session.list"}, {"worktreeId", "w1"}, {"sessions", QJsonArray{record("a"), record("b"), record("c")}}});
    QCOMPARE(session->currentSessionId(), std::optional<QString>("a"));
    QCOMPARE(rig.link.ofType("messages.list").value(0).value("sessionId").toString(), QString("a"));
    QCOMPARE(page->ofType("session.list")[0].value("currentSessionId").toString(), QString("a"));

    // A new chat goes first in the list and starts empty.
    page->clear();
    rig.sidecar({{"type", "session.created"}, {"worktreeId", "w1"}, {"session", record("n")}});
    QCOMPARE(session->currentSessionId(), std::optional<QString>("n"));
    QCOMPARE(page->ofType("session.list").last().value("sessions").toArray().first().toObject().value("id").toString(), QString("n"));
    QCOMPARE(page->ofType("history.replay")[0].value("sessionId").toString(), QString("n"));
    QVERIFY(page->ofType("history.replay")[0].value("messages").toArray().isEmpty());

    // Renaming keeps the list's copy in step.
    rig.sidecar({{"type", "session.renamed"}, {"worktreeId", "w1"}, {"sessionId", "b"}, {"name", "Fix login"}});
    // Deleting the chat in view shows the first that remains and asks for its history.
    page->clear();
    rig.link.sent.clear();
    rig.sidecar({{"type", "session.deleted"}, {"worktreeId", "w1"}, {"sessionId", "n"}});
    QCOMPARE(session->currentSessionId(), std::optional<QString>("a"));
    QCOMPARE(rig.link.ofType("messages.list").value(0).value("sessionId").toString(), QString("a"));
    // There is no history.replay yet: the page keeps its old content until the sidecar has
    // answered the request for the history of "a".
    QCOMPARE(page->types(false), (QStringList{"interaction.cleared", "session.deleted", "session.list"}));
    const QJsonArray left = page->ofType("session.list")[0].value("sessions").toArray();
    // "a", "b" and "c" remain in their old order, so "b" is at index 1 and carries the name it was
    // given before the deletion.
    QCOMPARE(left.size(), 3);
    QCOMPARE(left.at(1).toObject().value("name").toString(), QString("Fix login"));

    // Deleting the last one leaves nothing in view.
    rig.sidecar({{"type", "session.deleted"}, {"worktreeId", "w1"}, {"sessionId", "a"}});
    rig.sidecar({{"type", "session.deleted"}, {"worktreeId", "w1"}, {"sessionId", "b"}});
    page->clear();
    rig.sidecar({{"type", "session.deleted"}, {"worktreeId", "w1"}, {"sessionId", "c"}});
    QVERIFY(!session->currentSessionId());
    // With no chat left there is no history to ask for, so the empty one is sent at once, with a
    // null session id.
    QCOMPARE(page->types(false), (QStringList{"interaction.cleared", "session.deleted", "session.list", "history.replay"}));
    QVERIFY(page->ofType("history.replay")[0].value("sessionId").isNull());
}

void StudioOrchestratorTest::applicationWindows()
{
    Rig rig;
    rig.ready();
    auto page = rig.attach();
    QList<QPair<QString, QVariantMap>> posted;
    // Bounds the life of the connection. The sender is shared and outlives this test, while the
    // receiver is destroyed before the list it writes to, because it is declared after it.
    QObject receiver;
    QObject::connect(&AppEvents::shared(), &AppEvents::notified, &receiver,
                     [&](const QString& name, const QVariantMap& info) { posted.append({name, info}); });
    rig.page(page, {{"type", "settings.open"}, {"pane", "ai"}});
    rig.page(page, {{"type", "settings.open"}, {"pane", "php"}});   // not a pane the page may open
    rig.page(page, {{"type", "dumps.open"}});
    rig.page(page, {{"type", "mail.open"}});
    rig.page(page, {{"type", "clipboard.copy"}, {"text", ""}});   // nothing to copy
    // A number is not turned into text here, unlike the input of a terminal, where 5 arrives as
    // "5".
    rig.page(page, {{"type", "clipboard.copy"}, {"text", 42}});
    rig.page(page, {{"type", "clipboard.copy"}, {"text", "php ostrel migrate"}});
    // Seven requests, of which three are dropped: the pane "php", the empty text and the number.
    // The order of the four notifications is checked one by one below.
    QTRY_COMPARE(posted.size(), 4);
    QCOMPARE(posted[0].first, QString("ShowSettingsPanel"));
    QCOMPARE(posted[0].second.value("panel").toString(), QString("ai"));
    QCOMPARE(posted[1].first, QString("openDumps"));
    QCOMPARE(posted[2].first, QString("openMails"));
    QCOMPARE(posted[3].first, QString("copyToClipboard"));
    QCOMPARE(posted[3].second.value("text").toString(), QString("php ostrel migrate"));
    // The dropped requests are of known types, so the page is not told that they are unsupported.
    QVERIFY(page->ofType("host.unsupported").isEmpty());
}

// Starts the tests with a QCoreApplication and no window system. The event loop that the rig
// turns, and the queued calls behind it, need that application object.
QTEST_GUILESS_MAIN(StudioOrchestratorTest)
#include "tst_studio_orchestrator.moc"
