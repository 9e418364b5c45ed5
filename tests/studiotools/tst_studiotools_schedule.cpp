// When the tool updater checks (a clock-driven schedule, no timers waited for) and what
// it does with a staged version: activate it, switch the sidecar with a restart, or wait.
#include "core/UserDefaults.h"
#include "desktop/StudioToolsSchedule.h"
#include "desktop/StudioToolsUpdater.h"
#include "services/DevtoolsSwitch.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace zenk;

namespace {

// Builds a probe that answered with a full status. In the data rows the three counts are
// independent, so one row can report several kinds of activity at once and show which of them
// wins.
ZenkDevtools::Probe statusProbe(int ptys, int agents, int prompts)
{
    ZenkDevtools::Probe probe;
    probe.result = ZenkDevtools::ProbeResult::status;
    probe.status.ptys = ptys;
    probe.status.runningAgents = agents;
    probe.status.pendingPrompts = prompts;
    return probe;
}

// Builds a probe carrying an outcome but no counts; its status keeps whatever defaults the type
// gives it.
ZenkDevtools::Probe resultProbe(ZenkDevtools::ProbeResult result)
{
    ZenkDevtools::Probe probe;
    probe.result = result;
    return probe;
}

// One tool for each activation rule. The sidecar waits for devtools to be idle, the engine waits
// until no agent runs, and the mail tool switches at once. The tests pick a tool by the rule they
// want to exercise.
const BundledTool sidecar{"helper", "helper", "helper-linux-test", 1, "1.0.0", BundledToolActivation::whenDevtoolsIdle};
const BundledTool engine{"engine", "engine", "engine-linux-test", 1, "1.0.0", BundledToolActivation::whenNoAgentRunning};
const BundledTool mail{"mail", "mail", QString(), 1, "bundled-1", BundledToolActivation::immediate};

// A tools folder where each tool has 1.0.0 active and 1.1.0 staged as pending.
struct Staged {
    // Declared before the updater because the updater's paths are computed from it. Members are
    // destroyed in reverse order, so the folder is removed after the updater is gone.
    QTemporaryDir dir;
    BundledToolUpdater updater{dir.filePath("tools"), dir.filePath("resources"), {engine, sidecar, mail}};
    Staged()
    {
        // Both version folders are written for every tool before anything is activated, so
        // switching to 1.1.0 and rolling back to 1.0.0 each find an executable on disk.
        for (const BundledTool& t : {engine, sidecar, mail}) {
            for (const QString v : {"1.0.0", "1.1.0"}) {
                const QString folder = dir.filePath("tools/versions/") + t.executableName + "/" + v;
                QDir().mkpath(folder);
                QFile f(folder + "/" + t.executableName);
                if (f.open(QIODevice::WriteOnly))
                    f.write("#!/bin/sh\n");
            }
            // The pending version goes into the state before activation, and activate() receives
            // that same state. Afterwards loadState() reports 1.0.0 active and 1.1.0 still
            // pending, which is the starting point of each test using this fixture.
            BundledToolState state;
            state.pending = "1.1.0";
            // A zero timestamp makes the staged version look far older than the three-day limit,
            // so a postponed activation produces the waiting notice straight away.
            state.pendingSince = 0;  // long ago
            if (!updater.activate(t, "1.0.0", state))
                qFatal("cannot activate");
        }
    }
    // Reads the state back through the updater on each call instead of caching it, so an assertion
    // sees what the last activation or rollback saved.
    std::optional<QString> active(const BundledTool& t) const { return updater.loadState(t).active; }
    std::optional<QString> pending(const BundledTool& t) const { return updater.loadState(t).pending; }
};

// The running application as the updater sees it, with counters.
struct FakeApp {
    // The defaults describe the easiest case: the service exists and runs, nothing is busy, the
    // studio is on and a restart comes up healthy. A test changes just the field it is about.
    bool exists = true;
    bool active = true;
    ZenkDevtools::Probe probe = statusProbe(0, 0, 0);
    bool studioWork = false;
    bool agentRunning = false;
    bool studioOn = true;
    bool healthy = true;
    // Counts how often the updater asked for a probe, so a test can show that a decision was made
    // without one.
    int probes = 0;
    int kills = 0;
    // Records sidecar calls in order. Comparing the whole list checks the sequence and also that
    // no extra stop, start or health check happened.
    QStringList events;
    // Tasks held back while defer is true. A test runs them by hand, which lets it make a second
    // request while the first is still undecided.
    QList<std::function<void()>> deferred;
    bool defer = false;

    // The callbacks capture this and read the fields when called. A test can therefore change a
    // field after setEnvironment() and the next decision sees it, but this object must stay alive
    // and in place while the updater can call back.
    BundledToolUpdater::Environment environment()
    {
        BundledToolUpdater::Environment e;
        e.sidecarServiceExists = [this] { return exists; };
        e.sidecarServiceActive = [this] { return active; };
        e.probe = [this] { ++probes; return probe; };
        e.hasActiveStudioWork = [this] { return studioWork; };
        e.anyAgentRunning = [this] { return agentRunning; };
        e.killStrayEngines = [this] { ++kills; };
        // The order is stop, start, health check, then whether the studio is on. The last one
        // records no event, so asking it does not show up in the expected sequences.
        e.sidecar = {[this] { events << "stop"; }, [this] { events << "start"; },
                     [this] { events << "health"; return healthy; }, [this] { return studioOn; }};
        // Runs the task inline unless defer is set. With the inline form, applyPendingUpdate() has
        // finished its work when it returns, so the tests can assert on the next line without an
        // event loop.
        e.background = [this](std::function<void()> task) {
            if (defer)
                deferred << task;
            else
                task();
        };
        return e;
    }
};

} // namespace

// Drives the schedule with a clock the test owns. The schedule returns delays and actions as
// values, so hours can pass by adding to a variable.
class ToolScheduleTest : public QObject {
    Q_OBJECT

private slots:
    void startsOnlyWhenUpdatesAndStudioAreOn_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("studioOn");
        QTest::addColumn<int>("delay");  // -1: not started
        // The expected 30 is the initial delay from the settings passed to start(), not the retry
        // delay of 600.
        QTest::newRow("both on") << true << true << 30;
        QTest::newRow("updates off") << false << true << -1;
        QTest::newRow("studio off") << true << false << -1;
    }
    void startsOnlyWhenUpdatesAndStudioAreOn()
    {
        QFETCH(bool, enabled);
        QFETCH(bool, studioOn);
        QFETCH(int, delay);
        // A clock frozen at zero is enough here because the outcome depends on the two switches
        // and not on elapsed time.
        ToolUpdateSchedule schedule([] { return 0.0; });
        const auto started = schedule.start({enabled, studioOn, 30, 600});
        // start() returns an empty optional when it refuses, which value_or turns into the -1 of
        // the data rows.
        QCOMPARE(started.value_or(-1), delay);
        QCOMPARE(schedule.running(), delay >= 0);
        // A check that arrives while off (the initial call outlives stop) does nothing.
        QCOMPARE(schedule.beginCheck({enabled, studioOn, 30, 600}), delay >= 0);
    }

    void wakeChecksOnlyAfterSixHours_data()
    {
        // A negative value cannot be an elapsed time, so it serves as the mark for skipping the
        // first check altogether.
        QTest::addColumn<double>("sinceLastCheck");  // < 0: no check yet in this run
        QTest::addColumn<bool>("checks");
        QTest::newRow("no check yet") << -1.0 << true;
        QTest::newRow("just checked") << 10.0 << false;
        // Six hours are 6 * 3600 = 21600 seconds. This row and the next pin the limit as
        // inclusive: 21599 is too early, 21600 is enough.
        QTest::newRow("one second short") << 21599.0 << false;
        QTest::newRow("six hours") << 21600.0 << true;
        QTest::newRow("a day") << 86400.0 << true;
    }
    void wakeChecksOnlyAfterSixHours()
    {
        QFETCH(double, sinceLastCheck);
        QFETCH(bool, checks);
        // Starting at 1000 rather than zero keeps the clock reading apart from the elapsed time.
        // In the boundary row the check is stamped 1000 and the wake comes at 22600, a difference
        // of exactly 21600.
        double now = 1000.0;
        ToolUpdateSchedule schedule([&now] { return now; });
        schedule.start({});
        if (sinceLastCheck >= 0) {
            QVERIFY(schedule.beginCheck({}));
            // Ends the pass as a success, so no check is in flight when the wake is judged and the
            // time since the last one decides.
            schedule.finishCheck(false);
            now += sinceLastCheck;
        }
        QCOMPARE(schedule.wake() == ToolUpdateSchedule::Action::check, checks);
    }

    void passesRetriesAndTheirTimer()
    {
        double now = 50.0;
        ToolUpdateSchedule schedule([&now] { return now; });
        // The values are enabled, studio on, initial delay 90 and retry delay 120. Two different
        // delays make it visible that armRetry() returns the retry delay.
        const ToolUpdateSchedule::Settings settings{true, true, 90, 120};
        schedule.start(settings);
        QVERIFY(schedule.beginCheck(settings));
        // The time of a check is taken when it begins, not when it finishes.
        QCOMPARE(schedule.lastCheck(), std::optional<double>(50.0));
        now = 60.0;
        QVERIFY(!schedule.beginCheck(settings));  // one pass at a time
        // The refused attempt at 60 must leave the stamp at 50; otherwise repeated refused calls
        // would keep pushing the six-hour wake limit into the future.
        QCOMPARE(schedule.lastCheck(), std::optional<double>(50.0));

        // A failed pass arms one retry timer; the retry runs a full pass.
        QVERIFY(schedule.finishCheck(true));
        // finishCheck(true) answers that a retry is wanted but does not arm it. The pass is over
        // at this point, and arming is a separate call made next.
        QVERIFY(!schedule.checkInFlight());
        QCOMPARE(schedule.armRetry(settings), std::optional<qint64>(120));
        // An empty result tells the caller that a retry is already waiting, so it must not start a
        // second timer.
        QCOMPARE(schedule.armRetry(settings), std::nullopt);
        // Firing clears the armed flag as well as naming the action. Without that, the next
        // armRetry() would be refused.
        QCOMPARE(schedule.retryFired(), ToolUpdateSchedule::Action::check);
        QVERIFY(!schedule.retryArmed());

        // After a good pass a retry (armed by a postponed activation) only applies.
        QVERIFY(schedule.beginCheck(settings));
        // A good pass asks for no retry, yet one can still be armed afterwards. The schedule
        // remembers how the last pass ended and uses it to choose the action when the retry fires.
        QVERIFY(!schedule.finishCheck(false));
        QCOMPARE(schedule.armRetry(settings), std::optional<qint64>(120));
        QCOMPARE(schedule.retryFired(), ToolUpdateSchedule::Action::applyPending);

        // stop() drops an armed retry; a running pass is not interrupted.
        QVERIFY(schedule.beginCheck(settings));
        // Arming is allowed while a pass is in flight, which gives stop() both a retry to drop and
        // a pass to leave alone.
        QVERIFY(schedule.armRetry(settings));
        schedule.stop();
        QVERIFY(!schedule.retryArmed());
        QVERIFY(schedule.checkInFlight());
    }

    void settingsFromThePreferences_data()
    {
        QTest::addColumn<QVariant>("checkUpdates");
        QTest::addColumn<QVariant>("initialDelay");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<qint64>("delay");
        // An invalid QVariant means the key is not stored at all, so this row shows the defaults:
        // updates on and a delay of 90.
        QTest::newRow("absent") << QVariant() << QVariant() << true << qint64(90);
        QTest::newRow("false") << QVariant(false) << QVariant(5) << false << qint64(5);
        // Values stored as text are accepted when they can be read: "false" turns updates off and
        // "12" becomes 12. The next row shows that unreadable text falls back to the default
        // instead of to false or zero.
        QTest::newRow("text false") << QVariant("false") << QVariant("12") << false << qint64(12);
        QTest::newRow("not a Bool") << QVariant("maybe") << QVariant("soon") << true << qint64(90);
    }
    void settingsFromThePreferences()
    {
        QFETCH(QVariant, checkUpdates);
        QFETCH(QVariant, initialDelay);
        QFETCH(bool, enabled);
        QFETCH(qint64, delay);
        // Both keys are cleared first and again at the end, because the preferences are shared by
        // all tests in the process and a leftover value would make the "absent" row wrong.
        UserDefaults::remove("check_devtools_updates");
        UserDefaults::remove("zenk_tool_update_initial_delay");
        if (checkUpdates.isValid())
            UserDefaults::setValue("check_devtools_updates", checkUpdates);
        if (initialDelay.isValid())
            UserDefaults::setValue("zenk_tool_update_initial_delay", initialDelay);
        const auto settings = ToolUpdateSchedule::current();
        QCOMPARE(settings.enabled, enabled);
        QCOMPARE(settings.initialDelay, delay);
        // No row touches the retry delay, so it has to stay at 600 whatever the other two
        // preferences hold.
        QCOMPARE(settings.retryDelay, qint64(600));
        UserDefaults::remove("check_devtools_updates");
        UserDefaults::remove("zenk_tool_update_initial_delay");
    }

    void updaterFollowsTheSwitches()
    {
        QTemporaryDir dir;
        // With an empty tool list the updater has nothing to activate, so only its handling of the
        // schedule is tested.
        BundledToolUpdater updater(dir.filePath("tools"), dir.filePath("resources"), {});
        UserDefaults::setValue("check_devtools_updates", false);
        updater.start();
        QVERIFY(!updater.schedule().running());
        UserDefaults::setValue("check_devtools_updates", true);
        // The preference is read again on each start(), so the same updater can go from refused to
        // running without being rebuilt.
        updater.start();
        QVERIFY(updater.schedule().running());
        updater.stop();
        QVERIFY(!updater.schedule().running());
        // A wake while stopped asks nothing.
        updater.handleWake();
        // An empty last check proves that the wake did not even begin a pass.
        QVERIFY(!updater.schedule().lastCheck());
        UserDefaults::remove("check_devtools_updates");
    }
};

// Covers the decision and the switch separately: the first two tests call the static judgements
// with plain values, the rest run whole activations on a staged folder with the fake application
// behind them.
class ApplyStagedTest : public QObject {
    Q_OBJECT

private slots:
    void sidecarActivity_data()
    {
        QTest::addColumn<bool>("active");
        QTest::addColumn<int>("result");  // ProbeResult
        QTest::addColumn<int>("ptys");
        QTest::addColumn<int>("agents");
        QTest::addColumn<int>("prompts");
        QTest::addColumn<bool>("studioWork");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("reason");
        using K = BundledToolUpdater::SidecarActivity;
        const int status = int(ZenkDevtools::ProbeResult::status);
        // An inactive service wins over everything else: three terminals and attached pages are
        // reported here, and the result is still notRunning with no reason.
        QTest::newRow("service inactive") << false << status << 3 << 0 << 0 << true << int(K::notRunning) << "";
        QTest::newRow("predates status") << true << int(ZenkDevtools::ProbeResult::unsupported) << 0 << 0 << 0 << false
                                         << int(K::busy) << "running sidecar predates /api/status";
        QTest::newRow("offline") << true << int(ZenkDevtools::ProbeResult::offline) << 0 << 0 << 0 << false << int(K::busy)
                                 << "not answering on 4421";
        // Several kinds of activity are present at once to fix the order of the reasons. Terminals
        // come before agents, agents before prompts, and attached pages are named last; each
        // following row drops the winner of the row above.
        QTest::newRow("terminals first") << true << status << 3 << 2 << 1 << true << int(K::busy) << "3 terminal(s) open";
        QTest::newRow("agents") << true << status << 0 << 2 << 1 << true << int(K::busy) << "2 agent run(s)";
        QTest::newRow("prompts") << true << status << 0 << 0 << 4 << true << int(K::busy) << "4 queued prompt(s)";
        QTest::newRow("pages attached") << true << status << 0 << 0 << 0 << true << int(K::busy) << "Studio sessions attached";
        QTest::newRow("idle") << true << status << 0 << 0 << 0 << false << int(K::idle) << "";
    }
    void sidecarActivity()
    {
        QFETCH(bool, active);
        QFETCH(int, result);
        QFETCH(int, ptys);
        QFETCH(int, agents);
        QFETCH(int, prompts);
        QFETCH(bool, studioWork);
        QFETCH(int, kind);
        QFETCH(QString, reason);
        ZenkDevtools::Probe probe = statusProbe(ptys, agents, prompts);
        // The outcome is replaced after the counts are filled in, so a single helper serves the
        // rows with and without a usable status.
        probe.result = ZenkDevtools::ProbeResult(result);
        const auto activity = BundledToolUpdater::sidecarActivity(active, probe, studioWork);
        QCOMPARE(int(activity.kind), kind);
        QCOMPARE(activity.reason, reason);
    }

    void agentIdle_data()
    {
        QTest::addColumn<bool>("active");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("agents");
        QTest::addColumn<bool>("orchestratorRuns");
        QTest::addColumn<bool>("idle");
        const int status = int(ZenkDevtools::ProbeResult::status);
        // A stopped service counts as idle even though the probe lists two agents and the
        // orchestrator claims a run. The offline row below has the same result.
        QTest::newRow("service stopped") << false << status << 2 << true << true;
        QTest::newRow("offline") << true << int(ZenkDevtools::ProbeResult::offline) << 0 << true << true;
        // A sidecar that cannot report its status leaves the orchestrator's own answer as the
        // deciding one: a run blocks here, and none lets the next row through.
        QTest::newRow("old sidecar, studio runs one") << true << int(ZenkDevtools::ProbeResult::unsupported) << 0 << true << false;
        QTest::newRow("old sidecar, nothing runs") << true << int(ZenkDevtools::ProbeResult::unsupported) << 0 << false << true;
        QTest::newRow("sidecar runs one") << true << status << 1 << false << false;
        QTest::newRow("none anywhere") << true << status << 0 << false << true;
    }
    void agentIdle()
    {
        QFETCH(bool, active);
        QFETCH(int, result);
        QFETCH(int, agents);
        QFETCH(bool, orchestratorRuns);
        QFETCH(bool, idle);
        ZenkDevtools::Probe probe = statusProbe(0, agents, 0);
        probe.result = ZenkDevtools::ProbeResult(result);
        QCOMPARE(BundledToolUpdater::agentIdle(active, probe, orchestratorRuns), idle);
    }

    void immediateToolNeedsNoProbe()
    {
        Staged s;
        FakeApp app;
        s.updater.setEnvironment(app.environment());
        s.updater.applyPendingUpdate(mail, false);
        QCOMPARE(s.active(mail), std::optional<QString>("1.1.0"));
        QVERIFY(!s.pending(mail));
        // The fake would happily answer a probe, so zero calls show that the immediate rule is
        // decided before any question is asked.
        QCOMPARE(app.probes, 0);
    }

    void sidecarWaitsWhileBusyUnlessForced()
    {
        Staged s;
        FakeApp app;
        // Three open terminals keep the sidecar busy for the whole test. The forced pass later
        // succeeds although this probe never changes.
        app.probe = statusProbe(3, 0, 0);
        s.updater.setEnvironment(app.environment());
        QSignalSpy notices(&s.updater, &BundledToolUpdater::notice);
        QSignalSpy updates(&s.updater, &BundledToolUpdater::toolUpdate);

        s.updater.applyPendingUpdate(sidecar, false);
        QCOMPARE(s.active(sidecar), std::optional<QString>("1.0.0"));
        QCOMPARE(s.pending(sidecar), std::optional<QString>("1.1.0"));
        QVERIFY(app.events.isEmpty());
        // Being postponed arms the retry, so the staged version is tried again later without
        // waiting for a new check.
        QVERIFY(s.updater.schedule().retryArmed());
        // Waiting for more than three days: told once per run.
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.at(0).at(0).toString(), QString("tool.update.pending.helper"));
        s.updater.applyPendingUpdate(sidecar, false);
        QCOMPARE(notices.size(), 1);

        // A page's request: switched with a restart, judged by its health.
        s.updater.applyPendingUpdatesNow();
        QCOMPARE(app.events, QStringList({"stop", "start", "health"}));
        QCOMPARE(s.active(sidecar), std::optional<QString>("1.1.0"));
        // The replaced version is kept as the previous one, which is what a rollback would return
        // to.
        QCOMPARE(s.updater.loadState(sidecar).previous, std::optional<QString>("1.0.0"));
        QCOMPARE(updates.last().at(0).toJsonObject().value("state").toString(), QString("applied"));
        // The forced pass applied the other tools too (the engine's agent check is skipped).
        QCOMPARE(s.active(engine), std::optional<QString>("1.1.0"));
        QCOMPARE(app.kills, 2);  // once for the restart, once for the engine switch
        // Drops the retry that the postponed attempts armed.
        s.updater.stop();
    }

    void sidecarSwitchOutcomes_data()
    {
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("studioOn");
        QTest::addColumn<bool>("healthy");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QString>("activeAfter");
        QTest::addColumn<QStringList>("rejected");
        // Nothing is running, so the version is switched on disk without touching the service and
        // no health check can reject it.
        QTest::newRow("service inactive: no restart") << false << true << true << QStringList() << "1.1.0" << QStringList();
        QTest::newRow("healthy") << true << true << true << QStringList({"stop", "start", "health"}) << "1.1.0" << QStringList();
        // The sidecar is stopped for the switch but not started again, since the studio is off by
        // then. With no start there is no health verdict, and the new version stays active.
        QTest::newRow("studio switched off meanwhile") << true << false << true << QStringList({"stop"}) << "1.1.0" << QStringList();
        // The second stop and start bring the old version back. No second health check follows,
        // and 1.1.0 is listed as rejected.
        QTest::newRow("unhealthy: rolled back") << true << true << false << QStringList({"stop", "start", "health", "stop", "start"})
                                                << "1.0.0" << QStringList({"1.1.0"});
    }
    void sidecarSwitchOutcomes()
    {
        QFETCH(bool, active);
        QFETCH(bool, studioOn);
        QFETCH(bool, healthy);
        QFETCH(QStringList, events);
        QFETCH(QString, activeAfter);
        QFETCH(QStringList, rejected);
        Staged s;
        FakeApp app;
        app.active = active;
        app.studioOn = studioOn;
        app.healthy = healthy;
        s.updater.setEnvironment(app.environment());
        QSignalSpy notices(&s.updater, &BundledToolUpdater::notice);
        s.updater.applyPendingUpdate(sidecar, false);
        QCOMPARE(app.events, events);
        QCOMPARE(s.active(sidecar), std::optional<QString>(activeAfter));
        QCOMPARE(s.updater.loadState(sidecar).rejected, rejected);
        // A rejected version loses its folder too, while an accepted one keeps it.
        QCOMPARE(QDir(s.dir.filePath("tools/versions/helper")).exists("1.1.0"), rejected.isEmpty());
        // The default probe is idle, so no waiting notice is expected and the rollback is the
        // single source of a notice.
        QCOMPARE(notices.size(), rejected.isEmpty() ? 0 : 1);
        if (!rejected.isEmpty())
            QCOMPARE(notices.at(0).at(1).toString(), QString("Zenk Devtools update rolled back"));
    }

    void engineWaitsForRunningAgents()
    {
        Staged s;
        FakeApp app;
        app.probe = statusProbe(0, 1, 0);
        s.updater.setEnvironment(app.environment());
        s.updater.applyPendingUpdate(engine, false);
        QCOMPARE(s.active(engine), std::optional<QString>("1.0.0"));
        QVERIFY(s.updater.schedule().retryArmed());
        QCOMPARE(app.kills, 0);
        // The probe still reports one agent; the inactive service alone makes the engine idle, as
        // in the "service stopped" row of agentIdle.
        app.active = false;  // the sidecar service stopped
        s.updater.applyPendingUpdate(engine, false);
        QCOMPARE(s.active(engine), std::optional<QString>("1.1.0"));
        // Stray engine processes are killed when the engine is really switched, not on the
        // postponed attempt above, which left the counter at zero.
        QCOMPARE(app.kills, 1);
        s.updater.stop();
    }

    void oneActivationAtATime()
    {
        Staged s;
        FakeApp app;
        // Holds the first request open, since with inline tasks it would be finished before the
        // second one could arrive.
        app.defer = true;
        s.updater.setEnvironment(app.environment());
        s.updater.applyPendingUpdate(sidecar, false);
        s.updater.applyPendingUpdate(sidecar, true);  // still deciding: ignored
        QCOMPARE(app.deferred.size(), 1);
        // The task is taken off the list before it runs, so the size checked below counts just
        // what was queued afterwards.
        app.deferred.takeFirst()();
        QCOMPARE(s.active(sidecar), std::optional<QString>("1.1.0"));
        // Once ended, the tool can be tried again.
        BundledToolState state = s.updater.loadState(sidecar);
        // The folder of 1.0.0 is still on disk, so it can serve as a new pending version. One
        // newly queued task shows that the tool is no longer marked as being worked on.
        state.pending = "1.0.0";
        s.updater.saveState(state, sidecar);
        s.updater.applyPendingUpdate(sidecar, false);
        QCOMPARE(app.deferred.size(), 1);
    }
};

// Written out by hand because two test classes share one executable. qExec() returns zero on
// success, and combining the results with |= keeps a failure of the first class even if the second
// passes.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int failed = 0;
    {
        ToolScheduleTest schedule;
        failed |= QTest::qExec(&schedule, argc, argv);
    }
    {
        ApplyStagedTest apply;
        failed |= QTest::qExec(&apply, argc, argv);
    }
    return failed;
}

#include "tst_studiotools_schedule.moc"
