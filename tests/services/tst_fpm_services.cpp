#include "ServicesTestSupport.h"

#include "tests/support/TestSupport.h"
#include "core/Paths.h"
#include "core/UserDefaults.h"
#include "services/DebugFpm.h"
#include "services/Fpm.h"
#include "services/FpmRepair.h"
#include "services/ServicesManager.h"
#include "services/UserProcesses.h"

#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QtTest>

#include <sys/utsname.h>
#include <unistd.h>

using namespace zenk;
using namespace zenk::test;

namespace {

QByteArray poolConfig(const QString& socket)
{
    return QStringLiteral("[global]\n"
                          "error_log = /proc/self/fd/2\n"
                          "daemonize = no\n"
                          "[zenk]\n"
                          "listen = %1\n"
                          "listen.mode = 0600\n"
                          "pm = static\n"
                          "pm.max_children = 1\n")
        .arg(socket)
        .toUtf8();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int countNamed(const QString& name)
{
    int n = 0;
    for (Service* s : ServicesManager::shared().services())
        n += s->name() == name ? 1 : 0;
    return n;
}

} // namespace

// Real PHP-FPM 8.2 pools run by the FPM services. The stand-in for the helper's
// "process" route carries out group kills of this user's processes.
class FpmServicesTest : public QObject {
    Q_OBJECT

    ProcessRouteRecorder* m_helper = nullptr;
    Fpm* m_fpm = nullptr;

private slots:
    void initTestCase()
    {
        if (::geteuid() == 0)
            ZENK_CANNOT_RUN_HERE("php-fpm refuses to run as root; this test runs as an ordinary user (CI: zenktest)");
        QVERIFY2(QFile::exists(QStringLiteral("/usr/sbin/php-fpm8.2")), "php8.2-fpm is not installed");
        setInstalledVersions({QStringLiteral("8.2")}, /*realPhp=*/true);
        UserDefaults::setValue(QStringLiteral("activeVersion"), QStringLiteral("8.2"));
        writeFile(Fpm::configPath("8.2"), poolConfig(Fpm::socketPath("8.2")));
        writeFile(Fpm::debugConfigPath("8.2"), poolConfig(Paths::baseDir() + "/zenk-debug82.sock"));
        writeFile(Paths::phpConfigPath() + "php.ini", "display_errors = Off\n");
        writeFile(Fpm::debugIniPath("8.2"), "; debugger settings\n");
        m_helper = new ProcessRouteRecorder(/*performKills=*/true);
        m_fpm = qobject_cast<Fpm*>(ServicesManager::shared().service(QStringLiteral("FPM-8.2")));
        QVERIFY2(m_fpm, "the registry should hold FPM-8.2 for the active, installed 8.2");
    }

    void cleanupTestCase()
    {
        if (!m_helper)
            return;
        ServicesManager::shared().stopAll();
        waitFor([] {
            for (Service* s : ServicesManager::shared().services()) {
                if (s->status() == Status::active)
                    return false;
            }
            return true;
        }, 10000);
        delete m_helper;
    }

    void startServesTheSocket()
    {
        m_fpm->start();
        QVERIFY(waitFor([&] { return FpmRepair::isSocketAlive(Fpm::socketPath("8.2")); }, 15000));
        QCOMPARE(m_fpm->status(), Status::active);
        const auto task = m_fpm->process().task();
        QVERIFY(task);
        QFile pidFile(m_fpm->pidFilePath());
        QVERIFY(pidFile.open(QIODevice::ReadOnly));
        QCOMPARE(pidFile.readAll(), QByteArray::number(task->pid()));

        // The debug twin came with it, registered once.
        QCOMPARE(countNamed(QStringLiteral("FPM-8.2 (Debug)")), 1);
        QVERIFY(waitFor([] { return FpmRepair::isSocketAlive(Paths::baseDir() + "/zenk-debug82.sock"); }, 15000));
        auto* twin = qobject_cast<DebugFpm*>(ServicesManager::shared().service(QStringLiteral("FPM-8.2 (Debug)")));
        QVERIFY(twin);
        QVERIFY(twin->process().task());
        QVERIFY(twin->process().task()->pid() != task->pid());

        // A soft restart brings both back; the twin is not appended again.
        m_fpm->restart(false);
        QVERIFY(waitFor([&] { return m_fpm->process().task() && m_fpm->process().task()->pid() != task->pid(); }, 15000));
        QVERIFY(waitFor([&] { return FpmRepair::isSocketAlive(Fpm::socketPath("8.2")); }, 15000));
        QVERIFY(waitFor([&] { return m_fpm->status() == Status::active; }));
        QCOMPARE(countNamed(QStringLiteral("FPM-8.2 (Debug)")), 1);
    }

    void staleSocketIsCleanedBeforeStart()
    {
        m_fpm->stop();
        QVERIFY(waitFor([&] { return m_fpm->status() == Status::inactive; }, 10000));
        QVERIFY(waitFor([] { return !FpmRepair::isSocketAlive(Fpm::socketPath("8.2")); }, 10000));

        // A master left behind by an earlier run still holds the pool's socket.
        QProcess leftover;
        QProcessEnvironment env;
        env.insert(QStringLiteral("PHP_INI_SCAN_DIR"), Fpm::iniScanDir("8.2"));
        leftover.setProcessEnvironment(env);
        leftover.start(Fpm::binaryPath("8.2"), {"-F", "-O", "-c", Fpm::phpIniPath("8.2"), "-y", Fpm::configPath("8.2")});
        QVERIFY(leftover.waitForStarted());
        QVERIFY(waitFor([] { return FpmRepair::isSocketAlive(Fpm::socketPath("8.2")); }, 15000));
        QFile::remove(m_fpm->pidFilePath());

        // Another user's or another product's processes are never selected: only ours
        // started with this version's configuration (and their workers).
        const QList<pid_t> stale = Fpm::staleProcesses("8.2");
        QVERIFY(stale.contains(static_cast<pid_t>(leftover.processId())));
        for (pid_t pid : stale)
            QVERIFY(userprocesses::isOwnProcess(pid));

        // The start may wait for the end of the stop above: the event loop must run
        // (as it does in the application) for the start to go on and end the leftover.
        m_fpm->start();
        QVERIFY(waitFor([&] { return leftover.state() == QProcess::NotRunning; }, 10000));
        QCOMPARE(leftover.exitStatus(), QProcess::CrashExit);  // killed, not ended by itself
        QVERIFY(waitFor([&] { return m_fpm->status() == Status::active; }, 15000));
        QVERIFY(waitFor([] { return FpmRepair::isSocketAlive(Fpm::socketPath("8.2")); }, 15000));
        QVERIFY2(m_fpm->process().task(), "the service is active but holds no process");
        QVERIFY(m_fpm->process().task()->pid() != static_cast<pid_t>(leftover.processId()));
    }

    void repairKillsAndRestartsRealFpm()
    {
        if (m_fpm->status() != Status::active)
            m_fpm->start();
        QVERIFY(waitFor([] { return FpmRepair::isSocketAlive(Fpm::socketPath("8.2")); }, 15000));
        const pid_t before = m_fpm->process().task()->pid();
        // The global link the repair watches, as the PHP switch makes it.
        QFile::remove(FpmRepair::healthSocketPath());
        QVERIFY(QFile::link(Fpm::socketPath("8.2"), FpmRepair::healthSocketPath()));
        // The pool dies with its workers: its socket no longer answers.
        userprocesses::killOwn(Fpm::staleProcesses("8.2"));
        QVERIFY(waitFor([] { return !FpmRepair::isSocketAlive(Fpm::socketPath("8.2")); }, 10000));

        int reloads = 0;
        FpmRepair repair;
        FpmRepair::Environment env;
        env.reloadNginx = [&](std::function<void()> completion) {
            ++reloads;
            completion();
        };
        env.notifyFailure = [](const std::optional<QString>&) {};
        env.track = [](const QString&, const QVariantMap&) {};
        repair.setEnvironment(env);

        std::optional<bool> outcome;
        repair.repair([&](bool healthy) { outcome = healthy; });
        QVERIFY(waitFor([&] { return outcome.has_value(); }, 25000));
        QVERIFY2(*outcome, qPrintable(repair.lastRepairError().value_or(QString())));
        QCOMPARE(reloads, 1);
        const pid_t after = m_fpm->process().task()->pid();
        QVERIFY(after != before);
        QVERIFY(QFileInfo(FpmRepair::healthSocketPath()).isSymLink());
        QVERIFY(FpmRepair::isSocketAlive(FpmRepair::healthSocketPath()));

        // Asked again while the pool answers: it is left running.
        QCOMPARE(repair.repairPool("8.2").outcome, FpmRepair::Outcome::healthy);
        QTest::qWait(300);
        QCOMPARE(m_fpm->process().task()->pid(), after);
        QCOMPARE(m_fpm->status(), Status::active);
    }

    // What each pool loads, asked of the real FPM binary with the services' own command
    // line and environment ("-i" prints the configuration and exits): the distribution's
    // php.ini and extensions, Zenk's php.ini once and last (its values win over the
    // distribution's), and the debugger only in the debug pool.
    void poolsLoadTheDistributionsExtensionsAndZenksIniOnce()
    {
        struct utsname machine {};
        ::uname(&machine);
        const QString zenkExtension = Paths::resourcesDir() + "/zenk-ext/zenk-82-" + machine.machine + ".so";
        const QString xdebug = Paths::resourcesDir() + "/xdebug/xdebug-82-" + machine.machine + ".so";
        QVERIFY2(QFileInfo(zenkExtension).isFile(), qPrintable(zenkExtension + " was not built (php8.2-dev)"));
        QVERIFY2(QFileInfo(xdebug).isFile(), qPrintable(xdebug + " is missing (php8.2-xdebug)"));
        QVERIFY2(QFileInfo(Fpm::systemIniScanDir("8.2")).isDir(), "Debian's FPM conf.d is missing (php8.2-fpm)");

        const QString ini = Fpm::iniScanDir("8.2") + "php.ini";
        const QByteArray debugIni = readFile(Fpm::debugIniPath("8.2"));
        const auto restore = qScopeGuard([&] {
            QFile::remove(ini);
            writeFile(Fpm::debugIniPath("8.2"), debugIni);
        });
        // An extension the distribution does not load (as Zenk's API adds it), and a
        // value Debian's opcache.ini sets otherwise (opcache.jit=off).
        writeFile(ini, "memory_limit = 77M\nopcache.jit = tracing\nextension=" + zenkExtension.toUtf8() + "\n");
        writeFile(Fpm::debugIniPath("8.2"), "zend_extension=" + xdebug.toUtf8() + "\nxdebug.mode=debug\n");
        QVERIFY(Fpm::syncSystemIniMirror("8.2"));

        for (const bool debug : {false, true}) {
            QProcess fpm;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            const Environment own = Fpm::environment("8.2");
            for (auto it = own.cbegin(); it != own.cend(); ++it)
                env.insert(it.key(), it.value());
            fpm.setProcessEnvironment(env);
            fpm.setProcessChannelMode(QProcess::MergedChannels);
            fpm.start("/bin/bash", {"-c", (debug ? DebugFpm::commandLine("8.2") : Fpm::commandLine("8.2")) + " -i"});
            QVERIFY(fpm.waitForFinished(30000));
            const QString info = QString::fromUtf8(fpm.readAll());
            const QByteArray which = debug ? "debug pool" : "pool";
            QVERIFY2(fpm.exitCode() == 0, qPrintable(which + ":\n" + info));
            QVERIFY2(!info.contains("already loaded") && !info.contains("Warning</b>") && !info.contains("Warning: "), qPrintable(which + ":\n" + info));
            QVERIFY2(info.count(ini) == 1, qPrintable(which + ":\n" + info));
            QVERIFY2(info.contains("Loaded Configuration File => "
                                   + (debug ? Fpm::debugIniPath("8.2") : QString("/etc/php/8.2/fpm/php.ini"))),
                     qPrintable(which + ":\n" + info));
            for (const char* line : {"memory_limit => 77M => 77M", "opcache.jit => tracing => tracing",
                                     "PDO support => enabled", "ctype functions => enabled", "Zenk support => enabled"})
                QVERIFY2(info.contains(line), qPrintable(which + ": no " + line + "\n" + info));
            QVERIFY2(info.contains("with Zend OPcache"), qPrintable(which + ":\n" + info));
            QCOMPARE(info.contains("with Xdebug"), debug);
        }
    }
};

QTEST_GUILESS_MAIN(FpmServicesTest)
#include "tst_fpm_services.moc"
