#include "ServicesTestSupport.h"

#include "tests/support/ForeignListener.h"
#include "tests/startup/StdoutCapture.h"
#include "tests/support/TestProcesses.h"
#include "tests/support/TestSupport.h"
#include "core/Paths.h"
#include "core/UsageEvents.h"
#include "core/UserDefaults.h"
#include "core/ZenkConfig.h"
#include "platform/AppEvents.h"
#include "platform/ListenerOwner.h"
#include "runtimes/PhpVersion.h"
#include "services/DevtoolsSwitch.h"
#include "platform/ShellQuote.h"
#include "services/DebugFpm.h"
#include "services/DnsMasq.h"
#include "services/Fpm.h"
#include "services/Mailservice.h"
#include "services/Nginx.h"
#include "services/HelperWatch.h"
#include "services/ServiceAlerts.h"
#include "services/ServicesManager.h"
#include "services/StartupCoordinator.h"
#include "services/UserProcesses.h"
#include "services/ZenkDevtools.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QThread>
#include <QtTest>

#include <csignal>

using namespace zenk;
using namespace zenk::test;

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A service that runs a fixed shell command and records the hooks it went through.
class ScriptService : public Service {
public:
    ScriptService(const QString& name, QString command = {}) : Service(name), m_command(std::move(command)) {}

    void startProcess() override
    {
        calls.append(QStringLiteral("startProcess"));
        if (!m_command.isEmpty()) {
            process().run(m_command, Environment{}, false);
            writePidFile();
        }
    }
    void forceKill(std::function<void()> completion) override
    {
        calls.append(QStringLiteral("forceKill"));
        if (overrideForceKill) {
            completion();
            return;
        }
        Service::forceKill(std::move(completion));
    }
    void stop() override
    {
        calls.append(QStringLiteral("stop"));
        Service::stop();
    }

    std::optional<quint16> loopbackPort() const override { return port; }

    QStringList calls;
    bool overrideForceKill = true;
    std::optional<quint16> port;

private:
    QString m_command;
};

// Counts "ServiceChangeNotification" posts.
class NotificationCounter : public QObject {
public:
    NotificationCounter()
    {
        connect(&AppEvents::shared(), &AppEvents::notified, this, [this](const QString& name, const QVariantMap&) {
            if (name == Service::serviceChangeNotification)
                ++count;
        });
    }
    int count = 0;
};

void setActiveVersion(const QString& version)
{
    if (version.isEmpty())
        UserDefaults::remove(QStringLiteral("activeVersion"));
    else
        UserDefaults::setValue(QStringLiteral("activeVersion"), version);
}

void setStudio(bool on)
{
    ZenkConfig::update([on](ZenkConfig& config) { config.studio = on; });
    resetDevtoolsSwitch();
}

// A process of ours that leads its own group with one more member, as a server with a
// worker (both run sleep). Started detached: it is nobody's child here.
struct DetachedGroup {
    qint64 leader = 0;
    qint64 member = 0;
};

DetachedGroup startDetachedGroup()
{
    const QString file = testRoot() + QStringLiteral("/group-%1").arg(QRandomGenerator::global()->generate());
    QProcess::startDetached(QStringLiteral("setsid"),
                            {QStringLiteral("bash"), QStringLiteral("-c"),
                             QStringLiteral("sleep 300 & echo $$ $! > '%1.tmp' && mv '%1.tmp' '%1'; exec sleep 300").arg(file)});
    DetachedGroup group;
    waitFor([&] {
        const QList<QByteArray> pids = readAll(file).trimmed().split(' ');
        if (pids.size() != 2)
            return false;
        group = {pids[0].toLongLong(), pids[1].toLongLong()};
        // The leader has become sleep: its identity is final.
        const auto identity = ProcessIdentity::of(group.leader);
        return identity && identity->name == QStringLiteral("sleep");
    }, 5000);
    return group;
}

void endGroup(const DetachedGroup& group)
{
    for (qint64 pid : {group.leader, group.member}) {
        if (pid > 1)
            ::kill(pid_t(pid), SIGKILL);
    }
}

// Waits that are short enough for a test: 50 ms doubling to 400 ms, three restarts.
RestartBackoff::Policy quickRestarts()
{
    RestartBackoff::Policy policy;
    policy.firstDelayMs = 50;
    policy.maxDelayMs = 400;
    policy.maxRestarts = 3;
    policy.windowMs = 60000;
    return policy;
}

// The notifications ServiceAlerts shows, by title.
class ShownNotices {
public:
    ShownNotices()
    {
        ServiceAlerts::shared().setNotifier([this](const QString& title, const QString&) { titles.append(title); });
    }
    ~ShownNotices() { ServiceAlerts::shared().setNotifier({}); }
    QStringList titles;
};

QStringList names(const QList<Service*>& services)
{
    QStringList result;
    for (Service* s : services)
        result.append(s->name());
    return result;
}

} // namespace

class ServicesRuntimeTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The base folder's path holds a blank: every
        // command line must keep it inside one argument.
        qputenv("XDG_DATA_HOME", QFile::encodeName(testRoot() + QStringLiteral("/Application Support")));
        QVERIFY(Paths::baseDir().contains(QStringLiteral("Application Support/Zenk")));
    }

    void init()
    {
        emptyFolder(Paths::pidPath());
        emptyFolder(Paths::kestroNginxPath());
        setInstalledVersions({});
        setActiveVersion({});
        setStudio(false);
    }

    // ---- Service base class ----

    void pidName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("pid");
        QTest::addColumn<QString>("expected");
        QTest::newRow("nginx") << "Nginx" << "" << "nginx";
        QTest::newRow("dnsmasq") << "DNSMasq" << "" << "dnsmasq";
        QTest::newRow("fpm") << "FPM-8.4" << "" << "fpm-8_4";
        QTest::newRow("debug twin") << "FPM-8.4 (Debug)" << "" << "fpm-8_4 (debug)";
        QTest::newRow("explicit pid") << "FPM-8.4" << "4f2a" << "4f2a";
    }

    void pidName()
    {
        QFETCH(QString, name);
        QFETCH(QString, pid);
        QFETCH(QString, expected);
        ScriptService service(name);
        service.setPid(pid);
        QCOMPARE(service.pidName(), expected);
        QCOMPARE(service.pidFilePath(), Paths::pidPath() + expected + QStringLiteral(".pid"));
    }

    void processEvents_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("expectedStatus");
        QTest::addColumn<QStringList>("expectedLogParts");
        QTest::addColumn<int>("expectedNotifications");
        QTest::newRow("failed start keeps its output")
            << "/bin/bash -c \"printf 'ERROR: unable to bind listening socket'; printf abc >&2; exit 78\""
            << int(Status::error) << QStringList{"ERROR: unable to bind listening socket", "abc"} << 3;
        QTest::newRow("clean exit") << "/bin/bash -c 'printf abc; printf def >&2'" << int(Status::inactive)
                                    << QStringList{"abc", "def"} << 2;
    }

    void processEvents()
    {
        QFETCH(QString, command);
        QFETCH(int, expectedStatus);
        QFETCH(QStringList, expectedLogParts);
        QFETCH(int, expectedNotifications);

        NotificationCounter counter;
        ScriptService service(QStringLiteral("Script"), command);
        QList<Status> seen;
        connect(&service, &Service::statusChanged, this, [&](Status s) { seen.append(s); });
        service.start();
        QVERIFY(waitFor([&] { return !seen.isEmpty() && seen.last() != Status::active; }, 10000));
        QVERIFY(waitFor([&] { return counter.count == expectedNotifications; }, 5000));  // started, (failed,) stopped
        QCOMPARE(int(service.status()), expectedStatus);
        QCOMPARE(seen.first(), Status::active);
        for (const QString& part : expectedLogParts)
            QVERIFY2(service.logs().contains(part), qPrintable(service.logs()));
        // The process is gone: its PID file with it.
        QVERIFY(!QFile::exists(service.pidFilePath()));
        QTest::qWait(50);
        QCOMPARE(counter.count, expectedNotifications);
    }

    // Servers log everything to standard error: their notices are not errors.
    void processLogLinesSayWhatIsAnError_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("standardError");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("fpm notices") << "[17-Dec-2026 00:56:45] NOTICE: fpm is running, pid 4242\n"
                                        "[17-Dec-2026 00:56:45] NOTICE: ready to handle connections\n"
                                     << true
                                     << QStringList{"Process FPM-8.2 output: [17-Dec-2026 00:56:45] NOTICE: fpm is running, pid 4242",
                                                    "Process FPM-8.2 output: [17-Dec-2026 00:56:45] NOTICE: ready to handle connections"};
        QTest::newRow("fpm error among notices")
            << "[17-Dec-2026 00:56:45] ERROR: unable to bind listening socket for address '/tmp/x.sock'\n"
               "[17-Dec-2026 00:56:45] NOTICE: exiting, bye-bye!"
            << true
            << QStringList{"Process FPM-8.2 error: [17-Dec-2026 00:56:45] ERROR: unable to bind listening socket for address '/tmp/x.sock'",
                           "Process FPM-8.2 output: [17-Dec-2026 00:56:45] NOTICE: exiting, bye-bye!"};
        QTest::newRow("fpm warning") << "[17-Dec-2026 00:56:45] WARNING: [pool www] server reached pm.max_children" << true
                                     << QStringList{"Process FPM-8.2 error: [17-Dec-2026 00:56:45] WARNING: [pool www] server reached pm.max_children"};
        QTest::newRow("nginx notice and emergency")
            << "2026/12/17 00:56:45 [notice] 12#12: signal process started\n"
               "2026/12/17 00:56:45 [emerg] 12#12: bind() to 127.0.0.1:80 failed (98: Address already in use)\n"
            << true
            << QStringList{"Process FPM-8.2 output: 2026/12/17 00:56:45 [notice] 12#12: signal process started",
                           "Process FPM-8.2 error: 2026/12/17 00:56:45 [emerg] 12#12: bind() to 127.0.0.1:80 failed (98: Address already in use)"};
        QTest::newRow("the word NOTICE inside a message") << "PHP Fatal error: NOTICE: is not a level here" << true
                                                          << QStringList{"Process FPM-8.2 error: PHP Fatal error: NOTICE: is not a level here"};
        QTest::newRow("standard output") << "ERROR: said on standard output" << false
                                         << QStringList{"Process FPM-8.2 output: ERROR: said on standard output"};
    }
    void processLogLinesSayWhatIsAnError()
    {
        QFETCH(QString, text);
        QFETCH(bool, standardError);
        QFETCH(QStringList, lines);
        QCOMPARE(Service::processLogLines(QStringLiteral("FPM-8.2"), text, standardError), lines);
    }

    void failedThenStoppedStaysError()
    {
        NotificationCounter counter;
        ScriptService service(QStringLiteral("FPM-8.4"));
        writeFile(service.pidFilePath(), "4711");
        service.handleProcessEvent(ShellEvent::output(QStringLiteral("abc")));
        service.handleProcessEvent(ShellEvent::error(QStringLiteral("def")));
        service.handleProcessEvent(ShellEvent::failed(1));
        service.handleProcessEvent(ShellEvent::stopped());
        QCOMPARE(service.status(), Status::error);
        QCOMPARE(service.logs(), QStringLiteral("abcdef"));
        QCOMPARE(counter.count, 2);
        QVERIFY(!QFile::exists(service.pidFilePath()));
        // A later start clears the log.
        service.start();
        QVERIFY(waitFor([&] { return service.logs().isEmpty(); }));
    }

    void runningServiceRecordsItsPid()
    {
        ProcessRouteRecorder helper(/*performKills=*/true);
        ScriptService service(QStringLiteral("Sleeper"), QStringLiteral("sleep 30"));
        service.start();
        QVERIFY(waitFor([&] { return service.status() == Status::active; }));
        const auto task = service.process().task();
        QVERIFY(task);
        QCOMPARE(readAll(service.pidFilePath()), QByteArray::number(task->pid()));

        // An existing PID file is never overwritten.
        writeFile(service.pidFilePath(), "123");
        service.writePidFile();
        QCOMPARE(readAll(service.pidFilePath()), QByteArray("123"));
        QFile::remove(service.pidFilePath());
        service.writePidFile();

        // A process that ends on SIGTERM needs no root: nothing goes to the helper, and
        // the stop we asked for ends inactive although the runner reports the signal.
        service.stop();
        QVERIFY(waitFor([&] { return task->hasExited(); }));
        QVERIFY(waitFor([&] { return service.status() == Status::inactive; }));
        QVERIFY(waitFor([&] { return !QFile::exists(service.pidFilePath()); }));
        QVERIFY(helper.commands().isEmpty());
        // The ended process is never recorded again.
        service.writePidFile();
        QVERIFY(!QFile::exists(service.pidFilePath()));
    }

    // A start that comes as soon as the stopped process is reported gone (the user
    // toggling the service, a repair) must own the new process: the end of the earlier
    // stop, which the runner learns a little later, must neither drop the new process
    // nor silence its output, and must not remove the new PID file.
    void startRightAfterStopKeepsTheNewProcess()
    {
        ProcessRouteRecorder helper(/*performKills=*/true);
        // Ends on SIGTERM a moment after the signal, as a server finishing its requests
        // does: the runner learns that the stop is over only some time after the end.
        // "ready <pid>" tells the runs apart.
        ScriptService service(QStringLiteral("Toggled"),
                              shellJoin({QStringLiteral("/bin/bash"), QStringLiteral("-c"),
                                         QStringLiteral("trap 'kill $! 2>/dev/null; sleep 0.05; exit 0' TERM; "
                                                        "sleep 0.2; echo ready $$; sleep 30 & wait")}));
        auto announced = [&service](const std::shared_ptr<ProcessHandle>& task) {
            return task && service.logs().contains(QStringLiteral("ready %1").arg(task->pid()));
        };
        service.start();
        const auto first = service.process().task();
        QVERIFY(waitFor([&] { return announced(first); }, 5000));

        service.stop();
        QVERIFY(waitFor([&] { return service.status() == Status::inactive; }));
        service.start();
        QVERIFY(waitFor([&] {
            const auto task = service.process().task();
            return task && task != first && announced(task);
        }, 5000));
        const auto second = service.process().task();
        QVERIFY(!second->hasExited());
        QCOMPARE(service.status(), Status::active);
        QCOMPARE(readAll(service.pidFilePath()), QByteArray::number(second->pid()));
        QCOMPARE(service.calls.count(QStringLiteral("startProcess")), 2);

        // Nothing that arrives later takes the new process away.
        QTest::qWait(400);
        QVERIFY2(service.process().task() == second, "the service is active but holds no process");
        QCOMPARE(service.status(), Status::active);
        QVERIFY(QFile::exists(service.pidFilePath()));

        service.stop();
        QVERIFY(waitFor([&] { return second->hasExited(); }));
        QVERIFY(waitFor([&] { return service.status() == Status::inactive; }));
        QVERIFY(waitFor([&] { return !QFile::exists(service.pidFilePath()); }));
    }

    // A process that ignores SIGTERM is killed with its group after the grace period,
    // by the application itself: its own child needs no helper (the recorder here kills
    // nothing, so only the application's own kill can end it).
    void stopFallsBackToGroupKill()
    {
        ProcessRouteRecorder helper;
        ScriptService service(QStringLiteral("Stubborn"), QStringLiteral("/bin/bash -c \"trap '' TERM; sleep 60\""));
        service.start();
        QVERIFY(waitFor([&] { return service.status() == Status::active; }));
        const auto task = service.process().task();
        QVERIFY(waitFor([&] { return test::ignoresSignal(task->pid(), SIGTERM); }));
        service.stop();
        QTest::qWait(1000);
        QVERIFY(!task->hasExited());
        QVERIFY(waitFor([&] { return task->hasExited(); }, Service::stopGracePeriod * 1000 + 3000));
        QCOMPARE(helper.commands(), QStringList());
        QVERIFY(waitFor([&] { return service.status() == Status::inactive; }));
    }

    // A reload asked for while the process is still starting waits until it catches the
    // signal (sent earlier, SIGUSR2 would end it), then is sent once to the same process;
    // a service that runs nothing is left alone.
    void aReloadWaitsUntilTheProcessCatchesTheSignal()
    {
        ProcessRouteRecorder helper;
        ScriptService idle(QStringLiteral("Idle"));
        idle.reloadWith(SIGUSR2);
        QCOMPARE(idle.status(), Status::inactive);

        ScriptService service(QStringLiteral("Reloading"),
                              QStringLiteral("/bin/bash -c \"sleep 1; trap 'echo reloaded' USR2; "
                                             "while :; do sleep 0.1; done\""));
        service.start();
        QVERIFY(waitFor([&] { return service.status() == Status::active; }));
        const auto task = service.process().task();
        QVERIFY(!zenk::catchesSignal(task->pid(), SIGUSR2));
        service.reloadWith(SIGUSR2);
        QVERIFY2(waitFor([&] { return service.logs().contains(QStringLiteral("reloaded")); }, 5000),
                 qPrintable(service.logs()));
        QTest::qWait(500);
        QCOMPARE(service.logs().count(QStringLiteral("reloaded")), 1);
        QVERIFY(!task->hasExited());
        QCOMPARE(service.process().task(), task);
        QCOMPARE(service.status(), Status::active);
        service.stop();
        QVERIFY(waitFor([&] { return task->hasExited(); }));
    }

    void startWithoutPidFileStartsAtOnce()
    {
        ProcessRouteRecorder helper;
        ScriptService service(QStringLiteral("Plain"));
        service.start();
        QCOMPARE(service.calls, QStringList{QStringLiteral("startProcess")});
        QVERIFY(helper.commands().isEmpty());
    }

    void stalePidFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("expectedKill");
        // A bare number names nobody Zenk can confirm (see the identity tests below).
        QTest::newRow("process id without a record") << QByteArray("4711") << "";
        QTest::newRow("words") << QByteArray("abc") << "";
        QTest::newRow("shell text") << QByteArray("1; rm -rf /") << "";
        QTest::newRow("init") << QByteArray("1") << "";
        QTest::newRow("zero") << QByteArray("0") << "";
        QTest::newRow("negative") << QByteArray("-12") << "";
        QTest::newRow("two numbers") << QByteArray("12 34") << "";
        QTest::newRow("empty") << QByteArray() << "";
        QTest::newRow("too large") << QByteArray("99999999999") << "";
    }

    void stalePidFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, expectedKill);
        ProcessRouteRecorder helper;
        ScriptService service(QStringLiteral("Nginx"));
        writeFile(service.pidFilePath(), content);
        service.start();
        if (!expectedKill.isEmpty()) {
            // The kill goes first; the file goes and the process starts only after it.
            QCOMPARE(helper.commands(), QStringList{expectedKill});
            QVERIFY(service.calls.isEmpty());
            QVERIFY(QFile::exists(service.pidFilePath()));
            QVERIFY(waitFor([&] { return !service.calls.isEmpty(); }));
        } else {
            // Nothing that is not confirmed reaches a kill.
            QVERIFY(helper.commands().isEmpty());
        }
        QCOMPARE(service.calls, QStringList{QStringLiteral("startProcess")});
        QVERIFY(!QFile::exists(service.pidFilePath()));
    }

    // The process a PID file names is killed, with what is left of its group, only while
    // it is the process recorded beside the file.
    void recordedProcessIsKilledWithItsGroup()
    {
        ProcessRouteRecorder helper(/*performKills=*/true);
        const DetachedGroup group = startDetachedGroup();
        auto cleanup = qScopeGuard([&] { endGroup(group); });
        QVERIFY(isAlive(group.leader) && isAlive(group.member));
        ScriptService service(QStringLiteral("Recorded"));
        writeFile(service.pidFilePath(), QByteArray::number(group.leader));
        QVERIFY(pidfile::recordIdentity(service.pidFilePath(), group.leader));
        service.start();
        QVERIFY(waitFor([&] { return !service.calls.isEmpty(); }));
        QCOMPARE(service.calls, QStringList{QStringLiteral("startProcess")});
        QVERIFY(waitFor([&] { return !isAlive(group.leader) && !isAlive(group.member); }, 3000));
        QVERIFY(!QFile::exists(service.pidFilePath()));
        QVERIFY(!QFile::exists(pidfile::identityPath(service.pidFilePath())));
        // Our own process needs no root.
        QVERIFY(helper.commands().isEmpty());
    }

    void processOfAnotherIdentityIsLeftAlone_data()
    {
        QTest::addColumn<QString>("change"); // what differs between the record and the live process
        QTest::newRow("no record") << "none";
        QTest::newRow("another start time") << "startTime";
        QTest::newRow("another executable") << "executable";
        QTest::newRow("another boot") << "bootId";
        QTest::newRow("another id in the record") << "pid";
    }

    void processOfAnotherIdentityIsLeftAlone()
    {
        QFETCH(QString, change);
        // The helper stand-in carries out group kills: nothing may get that far either.
        ProcessRouteRecorder helper(/*performKills=*/true);
        const DetachedGroup group = startDetachedGroup();
        auto cleanup = qScopeGuard([&] { endGroup(group); });
        ScriptService service(QStringLiteral("Reused"));
        writeFile(service.pidFilePath(), QByteArray::number(group.leader));
        if (change != QLatin1String("none")) {
            auto identity = ProcessIdentity::of(group.leader);
            QVERIFY(identity);
            if (change == QLatin1String("startTime"))
                identity->startTime += 1;
            else if (change == QLatin1String("executable"))
                identity->executable = QStringLiteral("/usr/sbin/nginx"), identity->name = QStringLiteral("nginx");
            else if (change == QLatin1String("bootId"))
                identity->bootId = QStringLiteral("00000000-0000-0000-0000-000000000000");
            else
                identity->pid = group.member;
            writeFile(pidfile::identityPath(service.pidFilePath()), identity->toJson());
        }
        service.start();
        QVERIFY(waitFor([&] { return !service.calls.isEmpty(); }));
        QCOMPARE(service.calls, QStringList{QStringLiteral("startProcess")});
        // The file is dropped as stale; its process and group are untouched.
        QVERIFY(!QFile::exists(service.pidFilePath()));
        QVERIFY(!QFile::exists(pidfile::identityPath(service.pidFilePath())));
        QTest::qWait(300);
        QVERIFY(isAlive(group.leader));
        QVERIFY(isAlive(group.member));
        QVERIFY(helper.commands().isEmpty());
    }

    // A service that replaces another of the same name (the registry set up again) takes
    // over its PID file: the earlier process is ended as confirmed, and its end, which
    // the earlier service learns after the new process has started, neither removes
    // the new file nor brings anything back.
    void aServiceTakingOverAPidFileKeepsIt()
    {
        ProcessRouteRecorder helper(/*performKills=*/true);
        ScriptService earlier(QStringLiteral("FPM-8.2"), QStringLiteral("sleep 30"));
        earlier.setRestartPolicy(quickRestarts());
        earlier.start();
        QVERIFY(waitFor([&] { return earlier.status() == Status::active && QFile::exists(earlier.pidFilePath()); }));
        const auto earlierTask = earlier.process().task();
        earlier.expectStop(); // what the registry does with the services it replaces

        ScriptService later(QStringLiteral("FPM-8.2"), QStringLiteral("sleep 30"));
        later.start();
        QVERIFY(waitFor([&] { return later.status() == Status::active; }));
        QVERIFY(waitFor([&] { return earlierTask->hasExited(); }, 3000));
        QVERIFY(waitFor([&] { return earlier.status() != Status::active; }));
        QTest::qWait(300);
        const auto laterTask = later.process().task();
        QVERIFY(laterTask && !laterTask->hasExited());
        QCOMPARE(readAll(later.pidFilePath()), QByteArray::number(laterTask->pid()));
        QVERIFY(QFile::exists(pidfile::identityPath(later.pidFilePath())));
        QCOMPARE(earlier.calls.count(QStringLiteral("startProcess")), 1);
        later.stop();
        QVERIFY(waitFor([&] { return laterTask->hasExited(); }));
    }

    // A start of a running service whose PID file went missing ends the running process
    // first: two of them would fight over one socket, and the first would be nobody's.
    void startOfARunningServiceWithoutItsPidFile()
    {
        ScriptService service(QStringLiteral("Lost file"), QStringLiteral("sleep 30"));
        service.start();
        QVERIFY(waitFor([&] { return service.status() == Status::active && QFile::exists(service.pidFilePath()); }));
        const auto first = service.process().task();
        QFile::remove(service.pidFilePath());
        service.start();
        QVERIFY(waitFor([&] { return service.process().task() != first && service.status() == Status::active; }, 3000));
        QVERIFY(waitFor([&] { return first->hasExited(); }, 3000));
        service.stop();
        QVERIFY(waitFor([&] { return service.status() == Status::inactive; }));
    }

    // ---- watching and restarting ----

    void restartBackoff_data()
    {
        QTest::addColumn<int>("firstDelayMs");
        QTest::addColumn<int>("maxDelayMs");
        QTest::addColumn<int>("maxRestarts");
        QTest::addColumn<QList<int>>("endsAt");   // ms
        QTest::addColumn<QList<int>>("waits");    // -1: given up
        QTest::newRow("doubling, then given up")
            << 1000 << 16000 << 4 << QList<int>{0, 1000, 3000, 7000, 15000} << QList<int>{1000, 2000, 4000, 8000, -1};
        QTest::newRow("capped") << 1000 << 3000 << 6 << QList<int>{0, 10, 20, 30, 40} << QList<int>{1000, 2000, 3000, 3000, 3000};
        QTest::newRow("ends older than the window are forgotten")
            << 1000 << 16000 << 2 << QList<int>{0, 1000, 60500, 60800} << QList<int>{1000, 2000, 2000, -1};
        QTest::newRow("a long run starts over") << 1000 << 16000 << 4 << QList<int>{0, 90000, 200000}
                                                << QList<int>{1000, 1000, 1000};
    }

    void restartBackoff()
    {
        QFETCH(int, firstDelayMs);
        QFETCH(int, maxDelayMs);
        QFETCH(int, maxRestarts);
        QFETCH(QList<int>, endsAt);
        QFETCH(QList<int>, waits);
        RestartBackoff::Policy policy;
        policy.firstDelayMs = firstDelayMs;
        policy.maxDelayMs = maxDelayMs;
        policy.maxRestarts = maxRestarts;
        policy.windowMs = 60000;
        RestartBackoff backoff(policy);
        QList<int> got;
        for (int at : endsAt)
            got.append(backoff.ended(at).value_or(-1));
        QCOMPARE(got, waits);
    }

    // A process killed behind the service's back: the status says so at once, the
    // service runs again after the first wait, and the restart is announced once.
    void aCrashedServiceIsRestarted()
    {
        ProcessRouteRecorder helper(/*performKills=*/true);
        ShownNotices notices;
        ScriptService service(QStringLiteral("Crashy"), QStringLiteral("sleep 30"));
        service.setRestartPolicy(quickRestarts());
        service.start();
        QVERIFY(waitFor([&] { return service.status() == Status::active; }));
        for (int crash = 1; crash <= 2; ++crash) {
            const auto task = service.process().task();
            ::kill(task->pid(), SIGKILL);
            QVERIFY(waitFor([&] { return service.status() != Status::active; }, 2000));
            QCOMPARE(service.status(), Status::error);
            QVERIFY(waitFor([&] {
                return service.status() == Status::active && service.process().task() != task;
            }, 3000));
            QCOMPARE(service.calls.count(QStringLiteral("startProcess")), 1 + crash);
        }
        QCOMPARE(notices.titles, QStringList{ServiceAlerts::restartingTitle(QStringLiteral("Crashy"))});
        QVERIFY(ServiceAlerts::shared().lines().isEmpty()); // running again: nothing to show

        // A stop asked for is not a crash.
        service.stop();
        QVERIFY(waitFor([&] { return service.status() == Status::inactive; }));
        QTest::qWait(300);
        QCOMPARE(service.calls.count(QStringLiteral("startProcess")), 3);
        QVERIFY(!service.shouldRun());
    }

    // The workers a crashed master leaves in its group go with it: they would hold its
    // socket or port against the restart.
    void aCrashLeavesNoWorkerBehind()
    {
        ShownNotices notices;
        ScriptService service(QStringLiteral("Master"),
                              shellJoin({QStringLiteral("/bin/bash"), QStringLiteral("-c"),
                                         QStringLiteral("sleep 300 & echo worker $!; exec sleep 300")}));
        service.setRestartPolicy(quickRestarts());
        service.start();
        qint64 worker = 0;
        QVERIFY(waitFor([&] {
            const auto match = QRegularExpression(QStringLiteral("worker (\\d+)")).match(service.logs());
            worker = match.hasMatch() ? match.captured(1).toLongLong() : 0;
            return worker > 0;
        }, 5000));
        // The record names the program the runner's shell became, like its worker.
        QVERIFY(waitFor([&] { return service.recordedIdentity() && service.recordedIdentity()->name == "sleep"; }));
        const auto task = service.process().task();
        ::kill(task->pid(), SIGKILL);
        QVERIFY(waitFor([&] { return !isAlive(worker); }, 2000));
        QVERIFY(waitFor([&] { return service.status() == Status::active && service.process().task() != task; }, 3000));
        // A stop asks the master to end, and a real master takes its workers along; this
        // stand-in does not, so what is left of the restarted master's group (it leads
        // one, as every runner child does) is ended here.
        const auto restarted = service.process().task();
        const auto workersLeft = qScopeGuard([&] {
            if (restarted && restarted->pid() > 1)
                ::kill(-pid_t(restarted->pid()), SIGKILL);
        });
        service.stop();
        QVERIFY(waitFor([&] { return service.status() == Status::inactive; }));
    }

    // A service that ends at once every time is started a bounded number of times, then
    // left in error with the reason, said in the tray and once more as a notification.
    void aServiceThatKeepsEndingIsGivenUp()
    {
        ShownNotices notices;
        ScriptService service(QStringLiteral("Doomed"), QStringLiteral("/bin/bash -c 'exit 3'"));
        service.setRestartPolicy(quickRestarts());
        service.start();
        QVERIFY(waitFor([&] { return !service.shouldRun() && service.status() == Status::error; }, 10000));
        QCOMPARE(service.calls.count(QStringLiteral("startProcess")), 1 + quickRestarts().maxRestarts);
        QCOMPARE(service.failureReason(), QStringLiteral("it ended with status 3"));
        QCOMPARE(notices.titles, (QStringList{ServiceAlerts::restartingTitle(QStringLiteral("Doomed")),
                                              ServiceAlerts::gaveUpTitle(QStringLiteral("Doomed"))}));
        QCOMPARE(ServiceAlerts::shared().lines(),
                 QStringList{ServiceAlerts::failedLine(QStringLiteral("Doomed"), QStringLiteral("it ended with status 3"))});
        QTest::qWait(600);
        QCOMPARE(service.calls.count(QStringLiteral("startProcess")), 1 + quickRestarts().maxRestarts);

        // The user stopping it (or starting it) takes the line away.
        service.stop();
        QVERIFY(ServiceAlerts::shared().lines().isEmpty());
    }

    // Another user's program holds the port the service's process needs: the process
    // cannot run, and no number of ends gives the service up. The log and the tray say
    // whose the port is, and once the port is free the service runs again by itself.
    void aServiceWhosePortAnotherUserHoldsWaitsForIt()
    {
        ShownNotices notices;
        StdoutCapture log;
        const quint16 port = freePort();
        ForeignListener foreign;
        QVERIFY2(foreign.start(port), qPrintable(foreign.error()));
        ScriptService service(QStringLiteral("Sidecar"),
                              shellJoin({QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"),
                                         QStringLiteral("import socket, time\ns = socket.socket()\n"
                                                        "s.bind(('127.0.0.1', %1))\ns.listen()\n"
                                                        "print('listening', flush=True)\ntime.sleep(120)")
                                             .arg(port)}));
        service.port = port;
        service.setRestartPolicy(quickRestarts());
        service.start();
        const QString reason = portHeldByAnotherUser(port, foreign.uid(), QStringLiteral("Sidecar"));
        QVERIFY2(waitFor([&] { return service.portWait() == reason; }, 5000), qPrintable(service.portWait()));
        QCOMPARE(service.status(), Status::error);
        QCOMPARE(ServiceAlerts::shared().lines(), QStringList{ServiceAlerts::waitingForPortLine(reason)});
        QCOMPARE(notices.titles, QStringList{ServiceAlerts::waitingForPortTitle(QStringLiteral("Sidecar"))});
        // Well past the ends after which a failing service is given up: still waiting, and
        // the doomed process is not launched again while the port stays taken.
        QTest::qWait(1200);
        QVERIFY(service.shouldRun());
        QCOMPARE(service.calls.count(QStringLiteral("startProcess")), 1);
        QCOMPARE(notices.titles.size(), 1);
        const QByteArray said = log.text();
        QCOMPARE(said.count(("[Services] " + reason + " Zenk starts it once the port is free.").toUtf8()), 1);

        foreign.stop();
        QVERIFY2(waitFor([&] { return service.status() == Status::active && service.logs().contains(QStringLiteral("listening")); },
                         15000),
                 qPrintable(service.logs()));
        QVERIFY(service.portWait().isEmpty());
        QVERIFY(ServiceAlerts::shared().lines().isEmpty());
        service.stop();
        QVERIFY(waitFor([&] { return service.status() == Status::inactive; }));
    }

    // A privileged service follows the helper's watch connection: its own process's end
    // restarts it, an earlier run's end does not; while the connection is open the D-Bus
    // notices are not taken; when the helper goes away the service stops at once and what
    // its process left is ended by its recorded identity; when a helper answers again it
    // is started again.
    void privilegedServiceFollowsTheHelpersWatch()
    {
        FakeMonitorClient helper;
        ProcessRouteRecorder route;
        ShownNotices notices;
        Nginx nginx;
        nginx.setRestartPolicy(quickRestarts());
        nginx.start();
        QVERIFY(waitFor([&] { return nginx.status() == Status::active; }));
        QVERIFY(waitFor([&] { return helper.watchesOpened() == 1; }));
        helper.answerWatch(WatchMonitoredProcessesReply{{{QStringLiteral("Nginx"), 4242, true}}});
        QVERIFY(waitFor([&] { return HelperWatch::shared().isConnected(); }));

        helper.sendWatchEvent({MonitoredProcessEvent::Kind::ended, QStringLiteral("Nginx"), 1234, 9});
        helper.sendWatchEvent({MonitoredProcessEvent::Kind::ended, QStringLiteral("DNSMasq"), 4242, 9});
        QTest::qWait(200);
        QCOMPARE(nginx.status(), Status::active);
        QCOMPARE(helper.starts().size(), 1);

        // The restart's process leads a group with a worker, for the helper's end below.
        const DetachedGroup group = startDetachedGroup();
        auto cleanup = qScopeGuard([&] { endGroup(group); });
        helper.startResult = MonitorProcessReply{0, true, QString(), qint32(group.leader)};
        QList<Status> seen;
        connect(&nginx, &Service::statusChanged, this, [&](Status status) { seen.append(status); });
        helper.sendWatchEvent({MonitoredProcessEvent::Kind::ended, QStringLiteral("Nginx"), 4242, 9});
        QVERIFY(waitFor([&] { return helper.starts().size() == 2 && nginx.status() == Status::active; }, 3000));
        QCOMPARE(seen.first(), Status::error);
        QCOMPARE(notices.titles, QStringList{ServiceAlerts::restartingTitle(QStringLiteral("Nginx"))});
        QCOMPARE(nginx.helperPid(), qint32(group.leader));

        nginx.applyHelperNotice(Status::inactive);
        QCOMPARE(nginx.status(), Status::active);

        // The helper goes away: the service is down against the user's wish (an error,
        // not a stop), and the tray's line and a notification say why.
        helper.closeWatch();
        QVERIFY(waitFor([&] { return nginx.status() == Status::error; }, 2000));
        QVERIFY(waitFor([&] { return !isAlive(group.leader) && !isAlive(group.member); }, 2000));
        QVERIFY(!QFile::exists(nginx.pidFilePath()));
        QCOMPARE(helper.starts().size(), 2);
        QVERIFY(ServiceAlerts::shared().helperIsLost());
        QVERIFY(ServiceAlerts::shared().lines().contains(ServiceAlerts::helperLostLine()));
        QCOMPARE(notices.titles.last(), ServiceAlerts::helperLostTitle());

        QVERIFY(waitFor([&] { return helper.watchesOpened() == 2; }, HelperWatch::reconnectIntervalMs + 2000));
        helper.answerWatch(WatchMonitoredProcessesReply{});
        QVERIFY(waitFor([&] { return helper.starts().size() == 3; }));
        QVERIFY(waitFor([&] { return nginx.status() == Status::active; }));
        QVERIFY(!ServiceAlerts::shared().helperIsLost());
        QVERIFY(!ServiceAlerts::shared().lines().contains(ServiceAlerts::helperLostLine()));
        nginx.stop();
        QVERIFY(waitFor([&] { return nginx.status() == Status::inactive; }));
    }

    // Another program of the user took the service's process (a second Zenk on the same
    // helper started it again, or stopped it): the service is given up at once, never
    // taken back (the two would take it back and forth), and the tray's line and one
    // notification say who took it; a taking of another process is not this one's. The
    // user's start brings it back and takes the line away.
    void aPrivilegedServiceTakenByAnotherProgramIsGivenUp()
    {
        FakeMonitorClient helper;
        ShownNotices notices;
        Nginx nginx;
        nginx.setRestartPolicy(quickRestarts());
        nginx.start();
        QVERIFY(waitFor([&] { return nginx.status() == Status::active; }));
        QVERIFY(waitFor([&] { return helper.watchesOpened() == 1; }));
        helper.answerWatch(WatchMonitoredProcessesReply{{{QStringLiteral("Nginx"), 4242, true}}});
        QVERIFY(waitFor([&] { return HelperWatch::shared().isConnected(); }));
        QVERIFY(QFile::exists(nginx.pidFilePath()));

        const qint32 taker = qint32(QCoreApplication::applicationPid());
        helper.sendWatchEvent({MonitoredProcessEvent::Kind::taken, QStringLiteral("Nginx"), 1234, std::nullopt, taker});
        helper.sendWatchEvent({MonitoredProcessEvent::Kind::taken, QStringLiteral("DNSMasq"), 4242, std::nullopt, taker});
        QTest::qWait(200);
        QCOMPARE(nginx.status(), Status::active);

        helper.sendWatchEvent({MonitoredProcessEvent::Kind::taken, QStringLiteral("Nginx"), 4242, std::nullopt, taker});
        QVERIFY(waitFor([&] { return nginx.status() == Status::error; }));
        const QString taken = ServiceAlerts::describeProgram(taker);
        QVERIFY2(taken.contains(QStringLiteral("pid %1").arg(taker)) && taken.startsWith(QLatin1Char('/')), qPrintable(taken));
        QCOMPARE(nginx.failureReason(), ServiceAlerts::takenReason(taken));
        QCOMPARE(ServiceAlerts::shared().lines(),
                 QStringList{ServiceAlerts::failedLine(QStringLiteral("Nginx"), ServiceAlerts::takenReason(taken))});
        QCOMPARE(notices.titles, QStringList{ServiceAlerts::takenTitle(QStringLiteral("Nginx"))});
        QVERIFY(!nginx.shouldRun());
        QVERIFY(!QFile::exists(nginx.pidFilePath()));
        QTest::qWait(quickRestarts().firstDelayMs * 4 + 300);
        QCOMPARE(helper.starts().size(), 1);

        nginx.start();
        QVERIFY(waitFor([&] { return helper.starts().size() == 2 && nginx.status() == Status::active; }));
        QVERIFY(ServiceAlerts::shared().lines().isEmpty());
        nginx.stop();
        QVERIFY(waitFor([&] { return nginx.status() == Status::inactive; }));
    }

    // The shared watch can first be made on a worker, which hands it to the main thread:
    // after a failed connection it tries again from there, also once the worker is gone.
    void aWatchMadeOnAWorkerRetriesOnTheMainThread()
    {
        FakeMonitorClient helper;
        HelperWatch* made = nullptr;
        std::unique_ptr<QThread> worker(QThread::create([&made] {
            made = new HelperWatch;
            made->moveToThread(QCoreApplication::instance()->thread());
        }));
        worker->start();
        QVERIFY(worker->wait(5000));
        worker.reset();
        std::unique_ptr<HelperWatch> watch(made);
        watch->ensureWatching();
        QVERIFY(waitFor([&] { return helper.watchesOpened() == 1; }));
        helper.answerWatch(std::unexpected(QStringLiteral("connectionRefused: no helper")));
        QVERIFY(waitFor([&] { return helper.watchesOpened() == 2; }, HelperWatch::reconnectIntervalMs + 2000));
        helper.answerWatch(WatchMonitoredProcessesReply{});
        QVERIFY(waitFor([&] { return watch->isConnected(); }));
        watch->reset();
    }

    // With no helper on the machine the watch looks for it again after a pause that
    // doubles up to a limit, so Zenk at rest does not pay for an attempt every second; a
    // connection brings the first pause back, and a service's start looks at once.
    void aMissingHelperIsLookedForLessAndLessOften()
    {
        FakeMonitorClient helper;
        HelperWatch watch;
        const QList<int> pauses{1000, 2000, 4000, 8000, HelperWatch::reconnectMaxIntervalMs, HelperWatch::reconnectMaxIntervalMs};
        for (qsizetype attempt = 0; attempt < pauses.size(); ++attempt) {
            // The first attempt of each round is the start's own; the pending retry is not waited for.
            watch.ensureWatching();
            QVERIFY(waitFor([&] { return helper.watchesOpened() == attempt + 1; }, 2000));
            helper.answerWatch(std::unexpected(QStringLiteral("connectionRefused: no helper")));
            QVERIFY(waitFor([&] { return watch.retryIntervalMs() == pauses[attempt]; }, 2000));
        }
        // Nothing is tried before the pause is over.
        QTest::qWait(1500);
        QCOMPARE(helper.watchesOpened(), int(pauses.size()));
        watch.ensureWatching();
        QVERIFY(waitFor([&] { return helper.watchesOpened() == pauses.size() + 1; }, 2000));
        helper.answerWatch(WatchMonitoredProcessesReply{});
        QVERIFY(waitFor([&] { return watch.isConnected(); }));
        QCOMPARE(watch.retryIntervalMs(), HelperWatch::reconnectIntervalMs);
        watch.reset();
    }

    void restartOrder()
    {
        ScriptService forced(QStringLiteral("A"));
        forced.restart(true);
        QVERIFY(waitFor([&] { return forced.calls.size() == 2; }));
        QCOMPARE(forced.calls, (QStringList{QStringLiteral("forceKill"), QStringLiteral("startProcess")}));

        ScriptService soft(QStringLiteral("B"));
        soft.restart(false);
        QVERIFY(waitFor([&] { return !soft.calls.isEmpty(); }));
        QCOMPARE(soft.calls, QStringList{QStringLiteral("startProcess")});
    }

    // A stop that comes while a forced restart's kill is still in its grace wins: the
    // restart does not start the service after it, which would leave it running after
    // everything was stopped.
    void aStopDuringAForcedRestartKeepsTheServiceStopped()
    {
        ScriptService service(QStringLiteral("C"));
        service.overrideForceKill = false; // the real kill, with its grace
        service.restart(true);
        service.stop();
        QTest::qWait(500);
        QCOMPARE(service.calls, (QStringList{QStringLiteral("forceKill"), QStringLiteral("stop")}));
    }

    // Another Zenk folder of the same user (a second installation, or tests running beside
    // the application) has pools with the same relative path: a force kill of this
    // folder's pool leaves them running.
    void fpmForceKillSparesAnotherFoldersPool()
    {
        const QString foreign = QDir::tempPath() + "/other/Zenk/config/fpm/8.2-fpm.conf";
        QProcess other;
        // "; true" keeps bash from replacing itself by sleep, so the path stays in its command
        // line. Each leads a group of its own, which the clean-up ends with its sleep.
        other.start(QStringLiteral("setsid"), {"/bin/bash", "-c", "sleep 60; true", foreign});
        QProcess own;
        own.start(QStringLiteral("setsid"), {"/bin/bash", "-c", "sleep 60; true", Fpm::configPath("8.2")});
        QVERIFY(other.waitForStarted() && own.waitForStarted());
        const QSet<qint64> groups{other.processId(), own.processId()};
        auto cleanup = qScopeGuard([&] {
            for (const qint64 group : groups)
                ::kill(-pid_t(group), SIGKILL);
            other.waitForFinished();
            own.waitForFinished();
        });
        // Started is setsid, whose exec of bash follows; while the kernel swaps the program,
        // /proc may not show the process as ours with its command line, and a look then
        // misses our pool (or spares the other folder's for no reason). Both are looked at
        // once they run bash.
        const auto runsBash = [](const QProcess& p) {
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(p.processId()));
            return cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().startsWith("/bin/bash");
        };
        QVERIFY(waitFor([&] { return runsBash(other) && runsBash(own); }));

        Fpm fpm(QStringLiteral("8.2"));
        bool done = false;
        fpm.forceKill([&] { done = true; });
        QVERIFY(waitFor([&] { return done; }));
        QVERIFY(waitFor([&] { return own.state() == QProcess::NotRunning; }));
        QTest::qWait(200);
        QCOMPARE(other.state(), QProcess::Running);
    }

    void forceKillEndsOwnMatchingProcesses()
    {
        const QString marker = QStringLiteral("3141.%1").arg(QCoreApplication::applicationPid());
        QProcess sleeper;
        sleeper.start(QStringLiteral("/bin/sleep"), {marker});
        QVERIFY(sleeper.waitForStarted());

        ScriptService untouched(QStringLiteral("NoName"));
        untouched.overrideForceKill = false;
        bool done = false;
        untouched.forceKill([&] { done = true; });
        QVERIFY(waitFor([&] { return done; }));
        QCOMPARE(sleeper.state(), QProcess::Running);

        ScriptService service(QStringLiteral("Sleep"));
        service.overrideForceKill = false;
        service.setProcessName(QStringLiteral("/bin/sleep ") + marker);
        QVERIFY2(userprocesses::ownProcessesMatching({service.processName()}).contains(pid_t(sleeper.processId())),
                 qPrintable(service.processName()));
        done = false;
        service.forceKill([&] { done = true; });
        QVERIFY(waitFor([&] { return done; }));
        QVERIFY(waitFor([&] { return sleeper.state() == QProcess::NotRunning; }));
        QCOMPARE(sleeper.exitStatus(), QProcess::CrashExit);
    }

    void equalityFollowsStatus()
    {
        ScriptService a(QStringLiteral("X"));
        ScriptService b(QStringLiteral("X"));
        QVERIFY(a == b);
        b.setStatus(Status::active);
        QVERIFY(!(a == b));
        a.setInternalId(QStringLiteral("id"));
        b.setStatus(Status::inactive);
        QVERIFY(!(a == b));
    }

    // ---- privileged services ----

    void privilegedStartReply_data()
    {
        QTest::addColumn<bool>("isSuccessful");
        QTest::addColumn<int>("pid");  // 0: absent
        QTest::addColumn<int>("expectedStatus");
        QTest::addColumn<QByteArray>("expectedPidFile");  // empty: no file
        QTest::newRow("running") << true << 4242 << int(Status::active) << QByteArray("4242");
        QTest::newRow("not running but pid") << false << 4242 << int(Status::inactive) << QByteArray("4242");
        QTest::newRow("no process") << false << -1 << int(Status::inactive) << QByteArray();
        QTest::newRow("no pid") << true << 0 << int(Status::active) << QByteArray();
    }

    void privilegedStartReply()
    {
        QFETCH(bool, isSuccessful);
        QFETCH(int, pid);
        QFETCH(int, expectedStatus);
        QFETCH(QByteArray, expectedPidFile);
        FakeMonitorClient helper;
        helper.startResult = MonitorProcessReply{0, isSuccessful, QString(), pid ? std::optional<qint32>(pid) : std::nullopt};
        Nginx nginx;
        if (expectedStatus == int(Status::inactive))
            nginx.setStatus(Status::active);
        nginx.start();
        QVERIFY(waitFor([&] { return int(nginx.status()) == expectedStatus; }));
        QTest::qWait(50);
        if (expectedPidFile.isEmpty())
            QVERIFY(!QFile::exists(nginx.pidFilePath()));
        else
            QCOMPARE(readAll(nginx.pidFilePath()), expectedPidFile);
    }

    void privilegedRequestCarriesEverything()
    {
        FakeMonitorClient helper;
        Nginx nginx;
        nginx.start();
        QVERIFY(waitFor([&] { return helper.starts().size() == 1; }));
        const MonitorProcessCommand request = helper.starts().first();
        QCOMPARE(request.name, QStringLiteral("Nginx"));
        QCOMPARE(request.command, Nginx::commandLine());
        QCOMPARE(request.launchPathURL, Paths::binPath());
        QCOMPARE(request.environment.value(QStringLiteral("HOME")), qEnvironmentVariable("HOME"));
        QCOMPARE(request.environment.size(), Shell::currentEnvironment().size());

        // The configuration path keeps the blank of the base folder inside its quotes.
        QCOMPARE(Nginx::commandLine(), Nginx::executablePath() + QStringLiteral(" -g \"daemon off;\" -c \"")
                                           + Paths::baseDir() + QStringLiteral("/config/nginx/nginx.conf\""));
        QCOMPARE(DnsMasq::commandLine(), DnsMasq::executablePath()
                                             + QStringLiteral(" --keep-in-foreground --conf-file=\"") + Paths::baseDir()
                                             + QStringLiteral("/config/dnsmasq/dnsmasq.conf\""));
        QVERIFY(QFileInfo(Nginx::executablePath()).isExecutable());
        QVERIFY(QFileInfo(DnsMasq::executablePath()).isExecutable());
    }

    void secondStartKillsRecordedGroup()
    {
        // The helper's process, as the application sees it: a process of the user (nginx
        // and dnsmasq run as the user) leading its group, with a worker.
        const DetachedGroup group = startDetachedGroup();
        auto cleanup = qScopeGuard([&] { endGroup(group); });
        // Whether the recorded process still ran when each start request went out.
        class Fake : public FakeMonitorClient {
        public:
            qint64 leader = 0;
            QList<bool> leaderAliveAtStart;
            void startMonitored(const MonitorProcessCommand& command,
                                std::function<void(const MonitorResult&)> completion) override
            {
                leaderAliveAtStart.append(isAlive(leader));
                FakeMonitorClient::startMonitored(command, std::move(completion));
            }
        } helper;
        helper.leader = group.leader;
        helper.startResult = MonitorProcessReply{0, true, QString(), qint32(group.leader)};
        ProcessRouteRecorder route;
        DnsMasq dns;
        dns.start();
        QVERIFY(waitFor([&] { return QFile::exists(dns.pidFilePath()); }));
        QCOMPARE(readAll(dns.pidFilePath()), QByteArray::number(group.leader));
        QVERIFY(QFile::exists(pidfile::identityPath(dns.pidFilePath())));
        dns.start();
        QVERIFY(waitFor([&] { return helper.starts().size() == 2; }));
        // The new start waited for the recorded group's end.
        QCOMPARE(helper.leaderAliveAtStart, (QList<bool>{true, false}));
        QVERIFY(waitFor([&] { return !isAlive(group.member); }, 10000));
        QVERIFY(route.commands().isEmpty());  // the user's own processes: no root needed
    }

    void privilegedRestartAndStop_data()
    {
        QTest::addColumn<bool>("stopFails");
        QTest::newRow("stop succeeds") << false;
        QTest::newRow("stop fails") << true;
    }

    void privilegedRestartAndStop()
    {
        QFETCH(bool, stopFails);
        FakeMonitorClient helper;
        if (stopFails)
            helper.stopResult = std::unexpected(QStringLiteral("connectionFailed: no helper"));
        Nginx nginx;
        for (bool force : {true, false}) {
            const int before = helper.starts().size();
            nginx.restart(force);
            QVERIFY(waitFor([&] { return helper.starts().size() == before + 1; }));
        }
        QCOMPARE(helper.stops().size(), 2);
        QCOMPARE(helper.stops().first().environment, StringMap{});
        QCOMPARE(helper.stops().first().name, QStringLiteral("Nginx"));
    }

    void privilegedStopOfUnknownMarksInactive()
    {
        FakeMonitorClient helper;
        helper.stopResult = MonitorProcessReply{1, false, QStringLiteral("Process not found"), std::nullopt};
        Nginx nginx;
        nginx.setStatus(Status::active);
        writeFile(nginx.pidFilePath(), "4242");
        nginx.stop();
        QVERIFY(waitFor([&] { return nginx.status() == Status::inactive; }));
        // The process is gone; no later start sends a kill for a reusable id.
        QVERIFY(waitFor([&] { return !QFile::exists(nginx.pidFilePath()); }));
    }

    void privilegedWritePidFileKeepsExisting()
    {
        Nginx nginx;
        writeFile(nginx.pidFilePath(), "777");
        nginx.writePidFile(qint32(888));
        QCOMPARE(readAll(nginx.pidFilePath()), QByteArray("777"));
    }

    void fetchLogs()
    {
        FakeMonitorClient helper;
        Nginx nginx;
        helper.logResult = QStringLiteral("nginx: started\n");
        auto future = nginx.fetchLogs();
        future.waitForFinished();
        QCOMPARE(future.result(), QStringLiteral("nginx: started\n"));
        helper.logResult = std::unexpected(QStringLiteral("connectionFailed"));
        future = nginx.fetchLogs();
        future.waitForFinished();
        QCOMPARE(future.result(), QString());
    }

    // ---- registry ----

    void launchOrder_data()
    {
        QTest::addColumn<bool>("studio");
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QString>("active");
        QTest::addColumn<QStringList>("siteMarkers");
        QTest::addColumn<QStringList>("expected");
        const QStringList base{"Nginx", "DNSMasq", "Mails"};
        QTest::newRow("active only") << false << QStringList{"8.4", "8.3"} << "8.4" << QStringList{}
                                     << base + QStringList{"FPM-8.4"};
        QTest::newRow("isolated site in catalogue order")
            << false << QStringList{"8.4", "8.3"} << "8.4" << QStringList{"zenk_sock_83"}
            << base + QStringList{"FPM-8.4", "FPM-8.3"};
        QTest::newRow("isolated version not installed")
            << false << QStringList{"8.4"} << "8.4" << QStringList{"zenk_sock_74"} << base + QStringList{"FPM-8.4"};
        QTest::newRow("studio on") << true << QStringList{"8.4"} << "8.4" << QStringList{}
                                   << base + QStringList{"Zenk Devtools", "FPM-8.4"};
        QTest::newRow("active not installed") << false << QStringList{"8.2"} << "8.4" << QStringList{} << base;
        QTest::newRow("no active: default is first installed")
            << false << QStringList{"8.2"} << "" << QStringList{} << base + QStringList{"FPM-8.2"};
        QTest::newRow("no active: 8.5 preferred")
            << false << QStringList{"8.6", "8.5"} << "" << QStringList{} << base + QStringList{"FPM-8.5"};
        QTest::newRow("several sites, one file each")
            << true << QStringList{"8.4", "8.2", "7.4"} << "8.2"
            << QStringList{"fastcgi_pass unix:zenk74.sock; # zenk_sock_74", "zenk_sock_84"}
            << base + QStringList{"Zenk Devtools", "FPM-8.4", "FPM-8.2", "FPM-7.4"};
    }

    void launchOrder()
    {
        QFETCH(bool, studio);
        QFETCH(QStringList, installed);
        QFETCH(QString, active);
        QFETCH(QStringList, siteMarkers);
        QFETCH(QStringList, expected);
        setStudio(studio);
        setInstalledVersions(installed);
        setActiveVersion(active);
        for (int i = 0; i < siteMarkers.size(); ++i)
            writeFile(Paths::kestroNginxPath() + QStringLiteral("site%1.test").arg(i), siteMarkers.at(i).toUtf8());
        // A hidden file is not a site.
        writeFile(Paths::kestroNginxPath() + QStringLiteral(".hidden"), "zenk_sock_86");

        ServicesManager manager;
        manager.setUpServices();
        QCOMPARE(names(manager.services()), expected);
        QVERIFY(qobject_cast<Nginx*>(manager.services().at(0)));
        QVERIFY(qobject_cast<DnsMasq*>(manager.services().at(1)));
        QVERIFY(qobject_cast<Mailservice*>(manager.services().at(2)));
        QCOMPARE(manager.services().at(2)->processName(), QString());
        for (Service* s : manager.services()) {
            if (auto* fpm = qobject_cast<Fpm*>(s))
                QCOMPARE(fpm->processName(), Paths::baseDir() + "/config/fpm/" + fpm->phpVersion() + "-fpm.conf");
        }
    }

    void isolatedAndOnboardingVersions()
    {
        writeFile(Paths::kestroNginxPath() + QStringLiteral("a.test"), "set $sock zenk_sock_83;\nzenk_sock_74");
        ServicesManager manager;
        QStringList isolated = manager.isolatedPhpVersions();
        isolated.sort();
        QCOMPARE(isolated, (QStringList{"7.4", "8.3"}));
        QStringList onboarding;
        for (PhpVersion* v : manager.onboardingPhpVersions())
            onboarding.append(v->version());
        QCOMPARE(onboarding, (QStringList{"8.5", "8.3", "7.4"}));
    }

    void ensureDevtoolsService()
    {
        ServicesManager manager;
        manager.appendService(new Nginx);
        manager.appendService(new Mailservice);
        manager.appendService(new Fpm(QStringLiteral("8.2")));
        auto* given = new ZenkDevtools;
        manager.ensureDevtoolsService(given);
        QCOMPARE(names(manager.services()), (QStringList{"Nginx", "Mails", "Zenk Devtools", "FPM-8.2"}));
        QCOMPARE(manager.services().at(2), given);
        manager.ensureDevtoolsService(nullptr);
        QCOMPARE(manager.services().size(), 4);

        ServicesManager withoutMail;
        withoutMail.appendService(new Nginx);
        withoutMail.ensureDevtoolsService(nullptr);
        QCOMPARE(names(withoutMail.services()), (QStringList{"Nginx", "Zenk Devtools"}));
        QCOMPARE(withoutMail.services().last()->processName(), QStringLiteral("zenk-devtools-helper"));
    }

    void removeService()
    {
        QPointer<ScriptService> first = new ScriptService(QStringLiteral("Twin"));
        QPointer<ScriptService> other = new ScriptService(QStringLiteral("Other"));
        QPointer<ScriptService> second = new ScriptService(QStringLiteral("Twin"));
        {
            ServicesManager manager;
            manager.appendService(first);
            manager.appendService(other);
            manager.appendService(second);
            manager.removeService(QStringLiteral("Twin"));
            QCOMPARE(names(manager.services()), QStringList{"Other"});
            QCOMPARE(first->calls, QStringList{"stop"});
            QVERIFY(second->calls.isEmpty());
            manager.removeService(QStringLiteral("Missing"));
            QCOMPARE(manager.services().size(), 1);

            other->setPid(QStringLiteral("stored-1"));
            manager.removeServiceWithPid(QStringLiteral("stored-2"));
            QCOMPARE(manager.services().size(), 1);
            manager.removeServiceWithPid(QStringLiteral("stored-1"));
            QVERIFY(manager.services().isEmpty());

            // A removed service lives on for a while, to finish a stop it started.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QVERIFY(first && other && second);
        }
        // The registry takes the services it removed but has not deleted yet along with
        // it: nothing is left behind when it (or the program) ends before their delay.
        QVERIFY(!first);
        QVERIFY(!other);
        QVERIFY(!second);
    }

    void startAllReportsServices()
    {
        QFile::remove(UsageAnalytics::shared().filePath());
        ServicesManager empty;
        empty.startAll();
        ServicesManager manager;
        auto* a = new ScriptService(QStringLiteral("A"));
        auto* b = new ScriptService(QStringLiteral("B"));
        manager.appendService(a);
        manager.appendService(b);
        manager.startAll();
        QCOMPARE(a->calls, QStringList{"startProcess"});
        QCOMPARE(b->calls, QStringList{"startProcess"});
        manager.stopAll();
        QCOMPARE(a->calls.last(), QStringLiteral("stop"));
        UsageAnalytics::shared().flush();

        QList<QJsonObject> events;
        for (const QByteArray& line : readAll(UsageAnalytics::shared().filePath()).split('\n')) {
            if (!line.trimmed().isEmpty())
                events.append(QJsonDocument::fromJson(line).object());
        }
        QCOMPARE(events.size(), 3);
        QCOMPARE(events.at(0).value("event").toString(), QStringLiteral("start_services"));
        QCOMPARE(events.at(0).value("properties").toObject().value("services").toString(), QString());
        QCOMPARE(events.at(1).value("properties").toObject().value("services").toString(), QStringLiteral("A, B"));
        QCOMPARE(events.at(2).value("event").toString(), QStringLiteral("stop_services"));
    }

    void devtoolsSwitchFollowsConfiguration()
    {
        setStudio(false);
        QVERIFY(!devtoolsSwitch());
        ServicesManager& manager = ServicesManager::shared();
        manager.removeService(QStringLiteral("Zenk Devtools"));
        setDevtoolsEnabled(true);
        QVERIFY(devtoolsSwitch());
        QVERIFY(ZenkConfig::load().studio);
        QVERIFY(manager.service(QStringLiteral("Zenk Devtools")));
        setDevtoolsEnabled(false);
        QVERIFY(!ZenkConfig::load().studio);
        QVERIFY(!manager.service(QStringLiteral("Zenk Devtools")));
        resetDevtoolsSwitch();
        QVERIFY(!devtoolsSwitch());
    }

    void forceKillAllServiceProcesses()
    {
        FakeMonitorClient helper;
        ProcessRouteRecorder route;
        int sidecarNotices = 0;
        setSidecarStoppedHandler([&] { ++sidecarNotices; });
        ServicesManager manager;
        auto* nginx = new Nginx;
        auto* dns = new DnsMasq;
        auto* runner = new ScriptService(QStringLiteral("Runner"), QStringLiteral("sleep 30"));
        manager.appendService(nginx);
        manager.appendService(dns);
        manager.appendService(runner);
        nginx->setStatus(Status::active);
        dns->setStatus(Status::active);
        runner->start();
        QVERIFY(waitFor([&] { return runner->status() == Status::active; }));
        const auto task = runner->process().task();

        manager.forceKillAllServiceProcesses();
        QCOMPARE(sidecarNotices, 1);
        QVERIFY(waitFor([&] { return task->hasExited(); }));
        QCOMPARE(helper.stops().size(), 2);  // the helper ends what it monitors
        QVERIFY(waitFor([&] { return nginx->status() == Status::inactive && dns->status() == Status::inactive; }));
        // Nothing was killed by name: no "ps | grep" line reached the helper.
        for (const QString& line : route.commands())
            QVERIFY2(!line.contains(QStringLiteral("grep")), qPrintable(line));
        setSidecarStoppedHandler({});
    }

    // ---- PHP versions ----

    void catalogue()
    {
        QStringList versions;
        for (PhpVersion* v : PhpVersion::catalogue())
            versions.append(v->version());
        QCOMPARE(versions, (QStringList{"8.6", "8.5", "8.4", "8.3", "8.2", "8.1", "8.0", "7.4"}));
        QCOMPARE(PhpVersion::find("8.4")->cliBinaryPath(), Paths::binPath() + "php84");
        QCOMPARE(PhpVersion::find("8.4")->fpmBinaryPath(), Paths::binPath() + "php84-fpm");
    }

    void internalVersion_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("absent") << QVariant() << qint64(1);
        QTest::newRow("zero") << QVariant(0) << qint64(1);
        QTest::newRow("one") << QVariant(1) << qint64(1);
        QTest::newRow("seven") << QVariant(7) << qint64(7);
    }

    void internalVersion()
    {
        QFETCH(QVariant, stored);
        QFETCH(qint64, expected);
        if (stored.isValid())
            UserDefaults::setValue("installed_internal_8.4", stored);
        else
            UserDefaults::remove("installed_internal_8.4");
        PhpVersion version("8.4");
        QCOMPARE(version.internalVersion(), expected);
    }

    void installedVersionPersists()
    {
        PhpVersion version("8.3");
        version.setInstalledVersion(QStringLiteral("8.3.14"));
        QCOMPARE(UserDefaults::stringValue("installed_8.3"), std::optional<QString>("8.3.14"));
        QCOMPARE(PhpVersion("8.3").installedVersion(), std::optional<QString>("8.3.14"));
        version.setInstalledVersion(std::nullopt);
        QVERIFY(!UserDefaults::contains("installed_8.3"));
    }

    void isInstalled()
    {
        PhpVersion* v = PhpVersion::find("8.1");
        QVERIFY(!v->isInstalled());
        writeFile(v->cliBinaryPath());
        QVERIFY(!v->isInstalled());
        QDir().mkpath(v->fpmBinaryPath());
        QVERIFY(!v->isInstalled());
        QDir(v->fpmBinaryPath()).removeRecursively();
        writeFile(v->fpmBinaryPath());
        QVERIFY(v->isInstalled());
    }

    void phpBinaryPath_data()
    {
        QTest::addColumn<QString>("minimum");
        QTest::addColumn<QString>("maximum");
        QTest::addColumn<QString>("expectedFile");
        QTest::addColumn<QString>("expectedError");
        QTest::newRow("highest inside") << "8.0" << "8.3" << "php82" << "";
        QTest::newRow("both inside") << "8.0" << "8.6" << "php84" << "";
        QTest::newRow("none inside") << "8.5" << "8.6" << ""
                                     << "Please install PHP version 8.6 and try again.";
        QTest::newRow("words") << "eight" << "8.3" << ""
                               << "Invalid version format. Please provide a valid version number.";
        QTest::newRow("leading blank") << " 8.2" << "8.3" << ""
                                       << "Invalid version format. Please provide a valid version number.";
    }

    void phpBinaryPath()
    {
        QFETCH(QString, minimum);
        QFETCH(QString, maximum);
        QFETCH(QString, expectedFile);
        QFETCH(QString, expectedError);
        setInstalledVersions({"8.4", "8.2"});
        const auto path = zenk::phpBinaryPath(minimum, maximum);
        if (expectedError.isEmpty()) {
            QVERIFY(path);
            QCOMPARE(*path, Paths::binPath() + expectedFile);
            QCOMPARE(phpBinaryPathIfInstalled(minimum, maximum), std::optional<QString>(*path));
        } else {
            QVERIFY(!path);
            QCOMPARE(path.error(), expectedError);
            QVERIFY(!phpBinaryPathIfInstalled(minimum, maximum));
        }
    }

    void defaultAndCurrentVersion_data()
    {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QString>("active");
        QTest::addColumn<QString>("expectedDefault");
        QTest::addColumn<QString>("expectedCurrent");
        QTest::newRow("only 7.4") << QStringList{"7.4"} << "" << "7.4" << "7.4";
        QTest::newRow("nothing") << QStringList{} << "" << "8.5" << "8.5";
        QTest::newRow("8.5 preferred") << QStringList{"8.6", "8.5"} << "" << "8.5" << "8.5";
        QTest::newRow("switched, not installed") << QStringList{"8.5"} << "8.4" << "8.5" << "8.4";
    }

    void defaultAndCurrentVersion()
    {
        QFETCH(QStringList, installed);
        QFETCH(QString, active);
        QFETCH(QString, expectedDefault);
        QFETCH(QString, expectedCurrent);
        setInstalledVersions(installed);
        setActiveVersion(active);
        QCOMPARE(defaultPhpVersion(), expectedDefault);
        QCOMPARE(currentPhpVersion(), expectedCurrent);
        QCOMPARE(storedActivePhpVersion(), active.isEmpty() ? QStringLiteral("none") : active);
    }

    // ---- FPM service values ----

    void fpmValues()
    {
        Fpm fpm("8.4");
        QCOMPARE(fpm.name(), QStringLiteral("FPM-8.4"));
        QCOMPARE(fpm.phpBinary(), QStringLiteral("php84"));
        QCOMPARE(fpm.pidFilePath(), Paths::pidPath() + "fpm-8_4.pid");
        QCOMPARE(Fpm::binaryPath("8.4"), Paths::binPath() + "php84-fpm");
        QCOMPARE(Fpm::socketPath("8.4"), Paths::baseDir() + "/zenk84.sock");
        // Without the version's own php.ini the shared one is named; the scan folder stays.
        QCOMPARE(Fpm::phpIniPath("8.4"), Paths::phpConfigPath() + "php.ini");
        QCOMPARE(Fpm::commandLine("8.4"),
                 shellJoin({Paths::binPath() + "php84-fpm", "-F", "-O", "-c", Paths::phpConfigPath() + "php.ini", "-y",
                            Paths::baseDir() + "/config/fpm/8.4-fpm.conf"}));
        writeFile(Paths::phpVersionConfigPath("84") + "php.ini", "memory_limit=1G\n");
        QCOMPARE(Fpm::phpIniPath("8.4"), Paths::baseDir() + "/config/php/84/php.ini");
        // The version's own php.ini is read once, through the scan folder, so it is not
        // named with -c. Every path stays one word even with the blank in the base folder.
        QCOMPARE(Fpm::commandLine("8.4"),
                 shellJoin({Paths::binPath() + "php84-fpm", "-F", "-O", "-y",
                            Paths::baseDir() + "/config/fpm/8.4-fpm.conf"}));
        QCOMPARE(DebugFpm::commandLine("8.4"),
                 shellJoin({Paths::binPath() + "php84-fpm", "-F", "-O", "-c",
                            Paths::baseDir() + "/config/php/84/debug/debug.ini", "-y",
                            Paths::baseDir() + "/config/fpm/8.4-fpm-debug.conf"}));
        QFile::remove(Paths::phpVersionConfigPath("84") + "php.ini");

        StartupCoordinator::shared().setOptionKeyPressed(false);
        DebugFpm twin("8.4");
        QCOMPARE(twin.name(), QStringLiteral("FPM-8.4 (Debug)"));
        QCOMPARE(twin.pidFilePath(), Paths::pidPath() + "fpm-8_4 (debug).pid");
        QCOMPARE(twin.processName(), QString());
        twin.setStatus(Status::active);
        QVERIFY(!twin.isEnabled());
        StartupCoordinator::shared().setOptionKeyPressed(true);
        QVERIFY(twin.isEnabled());
        StartupCoordinator::shared().setOptionKeyPressed(false);
    }

    // The distribution's extension folder is scanned (as Zenk's copy without the
    // debugger) before Zenk's own folder; without it only Zenk's folder is scanned.
    void fpmScansTheDistributionsExtensionsFirst()
    {
        const QString etc = testRoot() + "/etc php";
        Fpm::setSystemConfigRoot(etc);
        const auto restore = qScopeGuard([] { Fpm::setSystemConfigRoot("/etc/php"); });
        const QString zenk = Paths::baseDir() + "/config/php/84/";
        QCOMPARE(Fpm::systemIniScanDir("8.4"), etc + "/8.4/fpm/conf.d");
        QCOMPARE(Fpm::systemIniMirrorDir("8.4"), zenk + "system-conf.d/");

        QCOMPARE(Fpm::environment("8.4").value("PHP_INI_SCAN_DIR"), zenk);
        QVERIFY(Fpm::syncSystemIniMirror("8.4"));
        QVERIFY(!QFileInfo::exists(Fpm::systemIniMirrorDir("8.4")));

        QVERIFY(QDir().mkpath(etc + "/8.4/fpm/conf.d"));
        const auto environment = Fpm::environment("8.4");
        QCOMPARE(environment.value("PHP_INI_SCAN_DIR"), zenk + "system-conf.d/:" + zenk);
        QCOMPARE(environment.value("OBJC_DISABLE_INITIALIZE_FORK_SAFETY"), QStringLiteral("YES"));
        // The front controller the extension may run a site's script in place of.
        QCOMPARE(environment.value("ZENK_FRONT_CONTROLLER"), Paths::kestroServerScriptPath());
        QCOMPARE(environment.size(), 3);
    }

    void debuggerLines_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<bool>("loads");
        QTest::newRow("Debian's file") << QByteArray("zend_extension=xdebug.so\n") << true;
        QTest::newRow("quoted full path, blanks")
            << QByteArray("; debugger\n  zend_extension = \"/usr/lib/php/20220829/xdebug.so\" ; on\n") << true;
        QTest::newRow("upper case, among others")
            << QByteArray("zend_extension=opcache.so\r\nZEND_EXTENSION=Xdebug.so\r\n") << true;
        QTest::newRow("commented out") << QByteArray(";zend_extension=xdebug.so\n") << false;
        QTest::newRow("opcache with a jit setting") << QByteArray("zend_extension=opcache.so\nopcache.jit=off\n") << false;
        QTest::newRow("settings of the debugger only") << QByteArray("xdebug.mode=debug\n") << false;
        QTest::newRow("a folder named after it") << QByteArray("zend_extension=/opt/xdebug/opcache.so\n") << false;
    }

    void debuggerLines()
    {
        QFETCH(QByteArray, ini);
        QFETCH(bool, loads);
        QCOMPARE(Fpm::loadsDebugger(ini), loads);
    }

    // Zenk's copy of the distribution's folder: every extension file but the debugger's,
    // kept in step with the folder from one start to the next.
    void distributionIniFolderIsMirrored()
    {
        const QString etc = testRoot() + "/mirror source";
        const QString available = etc + "/mods-available/";
        const QString confd = etc + "/conf.d/";
        const QString mirror = testRoot() + "/mirror copy/";
        writeFile(available + "opcache.ini", "zend_extension=opcache.so\nopcache.jit=off\n");
        writeFile(available + "pdo.ini", "extension=pdo.so\n");
        writeFile(available + "mysqli.ini", "extension=mysqli.so\n");
        writeFile(available + "xdebug.ini", "zend_extension=xdebug.so\n");
        QVERIFY(QDir().mkpath(confd));
        QVERIFY(QFile::link(available + "opcache.ini", confd + "10-opcache.ini"));
        QVERIFY(QFile::link(available + "pdo.ini", confd + "10-pdo.ini"));
        QVERIFY(QFile::link(available + "xdebug.ini", confd + "20-xdebug.ini"));
        QVERIFY(QFile::link(available + "gone.ini", confd + "20-gone.ini"));  // dangling
        writeFile(confd + "README", "not an ini file");
        writeFile(confd + "99-local.ini", "memory_limit=64M\n");

        const auto entries = [&] {
            QStringList names;
            for (const QFileInfo& entry : QDir(mirror).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot,
                                                                     QDir::Name))
                names << entry.fileName() + (entry.isSymLink() ? " -> " + entry.canonicalFilePath() : QString());
            return names;
        };

        auto synced = Fpm::mirrorIniFolder(confd, mirror);
        QVERIFY2(synced, synced ? "" : qPrintable(synced.error()));
        QCOMPARE(entries(), (QStringList{"10-opcache.ini -> " + available + "opcache.ini",
                                         "10-pdo.ini -> " + available + "pdo.ini",
                                         "99-local.ini -> " + confd + "99-local.ini"}));

        // The distribution changes: pdo goes, mysqli comes, opcache now points elsewhere;
        // a file of the user's in the copy stays.
        QVERIFY(QFile::remove(confd + "10-pdo.ini"));
        QVERIFY(QFile::link(available + "mysqli.ini", confd + "20-mysqli.ini"));
        QVERIFY(QFile::remove(confd + "10-opcache.ini"));
        writeFile(confd + "10-opcache.ini", "zend_extension=opcache.so\n");
        writeFile(mirror + "50-mine.ini", "extension=redis.so\n");
        synced = Fpm::mirrorIniFolder(confd, mirror);
        QVERIFY2(synced, synced ? "" : qPrintable(synced.error()));
        QCOMPARE(entries(), (QStringList{"10-opcache.ini -> " + confd + "10-opcache.ini",
                                         "20-mysqli.ini -> " + available + "mysqli.ini", "50-mine.ini",
                                         "99-local.ini -> " + confd + "99-local.ini"}));

        QVERIFY(!Fpm::mirrorIniFolder(etc + "/missing", mirror));
    }

    // A start over a stale socket launches only after a short grace. Whatever happens
    // during the grace, one FPM start launches the master (and its twin) at most once,
    // and a stop drops the launch.
    void fpmLaunchAfterGrace_data()
    {
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<int>("launches");
        QTest::newRow("start") << QStringList{"start"} << 1;
        QTest::newRow("second start meanwhile") << QStringList{"start", "start"} << 1;
        QTest::newRow("stop meanwhile") << QStringList{"start", "stop"} << 0;
        QTest::newRow("stop, then start") << QStringList{"start", "stop", "start"} << 1;
        QTest::newRow("forced restart meanwhile") << QStringList{"start", "restart"} << 1;
    }

    void fpmLaunchAfterGrace()
    {
        QFETCH(QStringList, actions);
        QFETCH(int, launches);
        ProcessRouteRecorder helper;
        const QString version = QStringLiteral("8.1");
        const QString twinName = QStringLiteral("FPM-8.1 (Debug)");
        ServicesManager& manager = ServicesManager::shared();
        auto twins = [&] {
            int n = 0;
            for (Service* s : manager.services())
                n += s->name() == twinName ? 1 : 0;
            return n;
        };
        QCOMPARE(twins(), 0);
        writeFile(Fpm::socketPath(version));  // left behind by a master that is gone
        const auto cleanUp = qScopeGuard([&] {
            QFile::remove(Fpm::socketPath(version));
            if (twins() > 0)
                manager.removeService(twinName);
        });

        Fpm fpm(version);
        int started = 0;
        connect(&fpm.process(), &Shell::event, &fpm, [&](const ShellEvent& event) {
            started += event.kind == ShellEvent::Kind::Started ? 1 : 0;
        });
        for (const QString& action : actions) {
            if (action == QLatin1String("start"))
                fpm.start();
            else if (action == QLatin1String("stop"))
                fpm.stop();
            else
                fpm.restart(true);
        }
        QTest::qWait(600);  // well past the grace (and the forced kill's pause)
        QCOMPARE(started, launches);
        QCOMPARE(twins(), launches > 0 ? 1 : 0);
        QCOMPARE(fpm.isStartPending(), false);
        // The launch removes the stale socket first; a dropped launch leaves it alone.
        QCOMPARE(QFile::exists(Fpm::socketPath(version)), launches == 0);
        fpm.stop();
        QVERIFY(waitFor([&] { return !fpm.process().isRunning(); }));
    }
};

QTEST_GUILESS_MAIN(ServicesRuntimeTest)
#include "tst_services_runtime.moc"
