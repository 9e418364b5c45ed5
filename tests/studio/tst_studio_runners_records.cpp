// The studio session's records of agent runs under both sidecar protocols: the run
// tracker, the waiting questions and approvals, the commit runs and the ledger of created
// chat sessions.
#include "studio/runners/SessionRecords.h"

#include <QTest>

using namespace zenk::runners;

namespace {
const std::optional<QString> none;
const std::optional<QString> A = QStringLiteral("A");
const std::optional<QString> B = QStringLiteral("B");
const std::optional<QString> empty = QString();
} // namespace

class StudioRunnerRecordsTest : public QObject {
    Q_OBJECT
private slots:
    void trackerSessionRuns();
    void trackerEchoes();
    void trackerStops();
    void trackerLegacy();
    void interactions();
    void interactionsLegacy();
    void commitRuns();
    void ledger();
};

void StudioRunnerRecordsTest::trackerSessionRuns()
{
    RunTracker t(true);
    t.markStarted(A);
    t.markStarted(B);
    QCOMPARE(t.owner(), B);
    QVERIFY(t.markCompleted(B));
    QCOMPARE(t.owner(), A);
    QCOMPARE(t.runOrder(), QStringList{"A"});
    QVERIFY(!t.markCompleted(B));
    QCOMPARE(t.runOrder(), QStringList{"A"});
    t.markStarted(A);
    QCOMPARE(t.runOrder(), QStringList{"A"});
    QVERIFY(t.agentRunning());
    // An error without an id ends the owner's run.
    QCOMPARE(t.finishRun(none), A);
    QVERIFY(!t.agentRunning());
    QCOMPARE(t.finishRun(empty), std::nullopt);
    // A completion without an id empties everything.
    t.markStarted(A);
    t.markStarted(B);
    QVERIFY(t.markCompleted(none));
    QVERIFY(t.runOrder().isEmpty() && !t.owner());
    QVERIFY(!t.markCompleted(none));
    t.markStarted(A);
    t.markCleared(none);
    QVERIFY(t.agentRunning());
    t.markCleared(A);
    QVERIFY(!t.agentRunning());
    // A start without an id records nothing.
    t.markStarted(none);
    QVERIFY(!t.agentRunning());
}

void StudioRunnerRecordsTest::trackerEchoes()
{
    RunTracker t(true);
    t.recordPromptEcho("first", none);
    QCOMPARE(t.promptEcho(none), std::nullopt);   // the empty key is not returned
    t.markStarted(A);
    QCOMPARE(t.promptEcho(A), std::optional<QString>("first"));
    // A already has an echo: a new empty-key echo stays where it is.
    t.recordPromptEcho("second", empty);
    t.markStarted(A);
    QCOMPARE(t.promptEcho(A), std::optional<QString>("first"));
    t.markStarted(B);
    QCOMPARE(t.promptEcho(B), std::optional<QString>("second"));
    // Removing a run keeps its echo.
    t.removeRunning("B");
    QCOMPARE(t.promptEcho(B), std::optional<QString>("second"));
}

void StudioRunnerRecordsTest::trackerStops()
{
    RunTracker t(true);
    t.requestStop(A);
    QVERIFY(t.isStopRequested(none));
    QVERIFY(t.isStopRequested(A));
    QVERIFY(!t.isStopRequested(B));
    t.markStarted(A);
    QVERIFY(!t.isStopRequested(A));
    t.requestStop(empty);
    QVERIFY(t.isStopRequested(B));
    t.markStarted(B);
    QVERIFY(!t.isStopRequested(B));
}

void StudioRunnerRecordsTest::trackerLegacy()
{
    RunTracker t(false);
    t.requestStop(A);
    QVERIFY(t.stopRequestedAll());
    QVERIFY(t.isStopRequested(B));
    t.markStarted(B);
    QVERIFY(!t.isStopRequested(B));
    QCOMPARE(t.owner(), B);
    t.markStarted(none);
    QCOMPARE(t.owner(), B);   // a start without id keeps the owner
    QVERIFY(t.markCompleted(A));
    QVERIFY(!t.legacyRunning());
    QCOMPARE(t.owner(), B);
    QVERIFY(!t.markCompleted(B));
    QCOMPARE(t.owner(), std::nullopt);
    t.markStarted(none);
    QCOMPARE(t.finishRun(none), std::nullopt);
    QVERIFY(!t.legacyRunning());
    t.recordPromptEcho("legacy", A);
    QCOMPARE(t.promptEcho(none), std::optional<QString>("legacy"));
}

void StudioRunnerRecordsTest::interactions()
{
    PendingInteractions p(true);
    p.store({{"questionId", "q1"}}, B, A);
    p.store({{"questionId", "q2"}}, A, A);
    p.store({{"questionId", "q3"}}, empty, A);
    QVERIFY(p.hasPending("A") && p.hasPending("B") && !p.hasPending(""));
    p.store({{"approvalId", "p1"}}, A, none);   // replaces A's question
    QCOMPARE(p.allPending().size(), 2);
    QCOMPARE(p.allPending()[0].first, QString("A"));
    QCOMPARE(p.takeMatching("questionId", ""), QStringList{});
    QCOMPARE(p.takeMatching("questionId", "q2"), QStringList{});
    QCOMPARE(p.takeMatching("approvalId", "p1"), QStringList{"A"});
    QCOMPARE(p.takeForSession(A), QStringList{});
    p.store({{"questionId", "q4"}}, A, none);
    QCOMPARE(p.takeForSession(none), (QStringList{"A", "B"}));
    QVERIFY(p.allPending().isEmpty());
    // An empty text is a key of its own for the take.
    QCOMPARE(p.takeForSession(empty), QStringList{});
}

void StudioRunnerRecordsTest::interactionsLegacy()
{
    PendingInteractions p(false);
    p.store({{"questionId", "q"}}, A, A);   // the current chat session's: not kept
    QVERIFY(!p.hasPending("A"));
    p.store({{"questionId", "q"}}, A, none);   // an id missing: not kept
    QVERIFY(p.allPending().isEmpty());
    p.store({{"questionId", "q"}}, A, empty);   // an empty current id is present and differs
    QVERIFY(p.hasPending("A"));
    QCOMPARE(p.takeMatching("questionId", "q"), QStringList{});   // never looks at the slot
    QCOMPARE(p.takeForSession(B), QStringList{});
    QVERIFY(p.hasPending("A"));
    QCOMPARE(p.takeForSession(none), QStringList{"A"});
    QVERIFY(!p.hasPending("A"));
}

void StudioRunnerRecordsTest::commitRuns()
{
    CommitRuns c(true);
    c.record(none, {"commit", "/site", false});
    QVERIFY(c.isRunning(empty));
    QCOMPARE(c.finish(A), std::nullopt);   // not moved to A yet
    c.markStarted(A);
    QVERIFY(c.isRunning(A) && !c.isRunning(none));
    const auto done = c.finish(A);
    QVERIFY(done);
    QCOMPARE(done->first, A);
    QCOMPARE(done->second, (CommitRuns::Run{"commit", "/site", false}));
    c.record(B, {"commit-push", "/ws", true});
    QCOMPARE(c.finish(B), std::nullopt);   // awaiting its start survives a finish
    QVERIFY(c.isRunning(B));
    c.markStarted(B);
    QVERIFY(c.finish(B));
    QCOMPARE(c.finish(none), std::nullopt);

    CommitRuns legacy(false);
    legacy.record(none, {"commit", "/site", true});
    const auto any = legacy.finish(A);
    QVERIFY(any);
    QCOMPARE(any->first, std::nullopt);
    QVERIFY(!legacy.isRunning(none));
}

void StudioRunnerRecordsTest::ledger()
{
    SessionCreateLedger l;
    QCOMPARE(l.resolveNext("s0"), std::nullopt);
    l.append(SessionCreateLedger::Origin::widget(QString("r1")));
    l.append(SessionCreateLedger::Origin::nativeRequest());
    l.append(SessionCreateLedger::Origin::widget(QString()));
    QCOMPARE(l.lookup(QString("r1")).seen, SessionCreateLedger::Seen::Pending);
    QCOMPARE(l.lookup(empty).seen, SessionCreateLedger::Seen::Unseen);
    QCOMPARE(l.resolveNext("s1"), SessionCreateLedger::Origin::widget(QString("r1")));
    QCOMPARE(l.lookup(QString("r1")).seen, SessionCreateLedger::Seen::Resolved);
    QCOMPARE(l.lookup(QString("r1")).sessionId, QString("s1"));
    QCOMPARE(l.resolveNext("s2"), SessionCreateLedger::Origin::nativeRequest());
    QCOMPARE(l.resolveNext("s3"), SessionCreateLedger::Origin::widget(QString()));
    QCOMPARE(l.resolvedOrder(), QStringList{"r1"});
    // Resolving r1 again moves it to the end and maps it to the newer session.
    for (int i = 2; i <= 64; ++i) {
        l.append(SessionCreateLedger::Origin::widget(QString("r%1").arg(i)));
        l.resolveNext(QString("s%1").arg(i + 10));
    }
    l.append(SessionCreateLedger::Origin::widget(QString("r1")));
    l.resolveNext("s99");
    QCOMPARE(l.resolvedOrder().size(), 64);
    QCOMPARE(l.resolvedOrder().last(), QString("r1"));
    QCOMPARE(l.lookup(QString("r1")).sessionId, QString("s99"));
    // The 65th distinct id evicts the oldest (r2), unless it is still in flight.
    l.append(SessionCreateLedger::Origin::widget(QString("r65")));
    l.append(SessionCreateLedger::Origin::widget(QString("r3")));
    l.resolveNext("s65");
    QCOMPARE(l.lookup(QString("r2")).seen, SessionCreateLedger::Seen::Unseen);
    l.append(SessionCreateLedger::Origin::widget(QString("r66")));
    l.resolveNext("s3b");   // r3 resolved again: moved, nothing evicted
    QCOMPARE(l.lookup(QString("r3")).sessionId, QString("s3b"));
    QCOMPARE(l.resolvedOrder().size(), 64);
    l.resolveNext("s66");   // r66: evicts r4
    QCOMPARE(l.lookup(QString("r4")).seen, SessionCreateLedger::Seen::Unseen);
    // Pruning a chat session drops its request ids.
    l.prune("s99");
    QCOMPARE(l.lookup(QString("r1")).seen, SessionCreateLedger::Seen::Unseen);
    QVERIFY(!l.resolvedOrder().contains("r1"));
}

QTEST_GUILESS_MAIN(StudioRunnerRecordsTest)
#include "tst_studio_runners_records.moc"
