// nginx, dnsmasq and PHP-FPM running for real: the configuration written by the start-up,
// the real helper (as root) running nginx and dnsmasq, FPM as the current user, a PHP
// page of a parked site through nginx, a name of the local top-level domain through
// dnsmasq, an FPM crash repaired, and nothing left behind after stopping.

#include "core/Paths.h"
#include "core/UserDefaults.h"
#include "core/ZenkConfig.h"
#include "core/startup/Zenk.h"
#include "services/FpmRepair.h"
#include "services/ServicesManager.h"
#include "services/ZenkDBusService.h"
#include "tests/support/HelperProcess.h"
#include "tests/support/StartupStandIns.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestProcesses.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTest>

#include <csignal>
#include <unistd.h>

using namespace zenk;

namespace {

qint64 pidFromFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().trimmed().toLongLong();
}

} // namespace

class E2eServicesTest : public QObject {
    Q_OBJECT

public:
    E2eServicesTest()
    {
        // A base folder with a blank in its path, as the original platform has.
        test::useDataHomeWithBlank();
    }

private:
    test::HelperProcess m_helper;
    quint16 m_httpPort = 0;
    quint16 m_dnsPort = 0;
    QString m_sites;

    ServicesManager& registry() { return ServicesManager::shared(); }

    Service* service(const QString& name)
    {
        Service* found = registry().service(name);
        if (!found)
            qWarning("no service named %s", qPrintable(name));
        return found;
    }

    bool waitForStatus(const QString& name, Status status, int timeoutMs = 20000)
    {
        return test::waitFor([&] { return service(name) && service(name)->status() == status; }, timeoutMs);
    }

    QByteArray fetch(const QString& path, int* exitCode = nullptr, const QString& host = "demo.test")
    {
        const QString url = QString("http://%1:%2%3").arg(host).arg(m_httpPort).arg(path);
        const test::ProgramOutput out = test::runProgram(
            "curl", {"-s", "-S", "-i", "--max-time", "10", "--resolve",
                     QString("%1:%2:127.0.0.1").arg(host).arg(m_httpPort), url},
            {}, 30000);
        if (exitCode)
            *exitCode = out.exitCode;
        return out.text;
    }

    QString logsOf(const QString& name)
    {
        Service* s = registry().service(name);
        return s ? name + ":\n" + s->logs() : QString();
    }

    // dig's answer, trimmed.
    static QByteArray dig(const QStringList& arguments)
    {
        return test::runProgram("dig", arguments, {}, 30000).text.trimmed();
    }

private slots:
    void initTestCase()
    {
        for (const char* program : {"nginx", "dnsmasq", "php-fpm8.2", "curl", "dig"}) {
            const QString path = QStandardPaths::findExecutable(program, {"/usr/sbin", "/usr/bin", "/sbin", "/bin"});
            QVERIFY2(!path.isEmpty(), qPrintable(QString("%1 is not installed (scripts/setup)").arg(program)));
        }
        QVERIFY2(test::canRunAsRoot(), "the helper must run as root: run as root or with password-less sudo");
        QVERIFY2(Paths::baseDir().contains(' '), qPrintable(Paths::baseDir()));

        // The app's side of the helper's notices.
        const auto registered = registerAppDBusService();
        QVERIFY2(registered, registered ? "" : qPrintable(registered.error()));

        QString error;
        QVERIFY2(m_helper.start(&error), qPrintable(error));
        m_helper.exportSocketPath();

        // Unprivileged ports for nginx and dnsmasq, chosen before the first run writes them.
        m_httpPort = test::freePort();
        m_dnsPort = test::freePort();
        UserDefaults::setValue("zenk_http_port", m_httpPort);
        UserDefaults::setValue("zenk_dns_port", m_dnsPort);

        // PHP 8.2 is "installed": the product's binaries are Debian's. FPM refuses to run
        // as root without -R, which the product's own builds would not need.
        QVERIFY(test::installDebianPhpAs(Paths::binPath(), "82"));
        UserDefaults::setValue("activeVersion", "8.2");

        // A parked folder with the site "demo".
        m_sites = test::testRoot() + "/My Sites";
        QVERIFY(test::writeFile(m_sites + "/demo/index.php",
                                "<?php echo '<html><head><title>demo</title></head><body>Hello from demo on PHP ', "
                                "PHP_VERSION, ' for ', $_SERVER['HTTP_HOST'], '</body></html>';"));
        UserDefaults::setValue("zenk_sites_path", m_sites);

        // The studio badge include is written while the studio is on; the sidecar service
        // itself is not part of this test, so the studio is switched off before the
        // registry is built.
        Zenk::setHelperInstallation(std::make_shared<test::UpToDateHelper>());
        test::Continuation continuation;
        Zenk::initialize(continuation);
        QCOMPARE(continuation.finished, 1);
        ZenkConfig::update([](ZenkConfig& config) { config.studio = false; });

        // The global socket link the PHP switch makes for the active version.
        QVERIFY(QFile::link(Paths::baseDir() + "/zenk82.sock", Paths::baseDir() + "/zenk.sock"));
    }

    void servicesStartInOrderAndBecomeActive()
    {
        QStringList names;
        for (Service* s : registry().services())
            names << s->name();
        QCOMPARE(names, (QStringList{"Nginx", "DNSMasq", "Mails", "FPM-8.2"}));

        registry().startAll();
        for (const QString& name : QStringList{"Nginx", "DNSMasq", "FPM-8.2"})
            QVERIFY2(waitForStatus(name, Status::active),
                     qPrintable(name + " did not become active\n" + logsOf(name) + "\nhelper:\n" + m_helper.output()));
        QVERIFY(test::waitFor([&] { return FpmRepair::isSocketAlive(FpmRepair::healthSocketPath()); }, 15000));
        // The debug twin joined the registry with the first FPM start.
        QVERIFY(registry().service("FPM-8.2 (Debug)"));
    }

    void aPhpPageOfAParkedSiteIsServed()
    {
        int exitCode = -1;
        QByteArray response;
        // nginx answers as soon as it listens; give it the moment it needs.
        test::waitFor([&] {
            response = fetch("/", &exitCode);
            return exitCode == 0 && response.startsWith("HTTP/1.1 200");
        }, 15000);
        QVERIFY2(response.startsWith("HTTP/1.1 200"), response.constData());
        QVERIFY2(response.contains("Hello from demo on PHP 8.2."), response.constData());
        QVERIFY(response.contains(QString(" for demo.test:%1").arg(m_httpPort).toUtf8()));
        // The studio include injects its scripts into the page's head.
        QVERIFY2(response.contains("__ZENK_EARLY_ERRORS__"), response.constData());
        QVERIFY(response.contains("<script type=\"module\" src=\"/zenk-studio/loader.js\"></script></head>"));

        const QByteArray unknown = fetch("/", &exitCode, "nosuchsite.test");
        QVERIFY2(unknown.startsWith("HTTP/1.1 404"), unknown.constData());
    }

    void dnsmasqAnswersTheLocalDomain()
    {
        const QString port = QString::number(m_dnsPort);
        QByteArray answer;
        test::waitFor([&] {
            answer = dig({"@127.0.0.1", "-p", port, "+short", "+time=2", "+tries=1", "demo.test"});
            return answer == "127.0.0.1";
        }, 10000);
        QCOMPARE(answer, QByteArray("127.0.0.1"));
        answer = dig({"@127.0.0.1", "-p", port, "+short", "+time=2", "+tries=1", "a.b.shop.test"});
        QCOMPARE(answer, QByteArray("127.0.0.1"));
    }

    void aKilledFpmIsRepaired()
    {
        const QString pidFile = Paths::pidPath() + "fpm-8_2.pid";
        const qint64 master = pidFromFile(pidFile);
        QVERIFY2(test::isAlive(master), qPrintable(pidFile));
        // The crash: the master and its workers die without cleaning up. The master is
        // frozen first so that it cannot fork a worker the kill would miss.
        ::kill(pid_t(master), SIGSTOP);
        for (const auto& info : test::processTable()) {
            if (info.ppid == master)
                ::kill(pid_t(info.pid), SIGKILL);
        }
        ::kill(pid_t(master), SIGKILL);
        QVERIFY(test::waitFor([&] { return !FpmRepair::isSocketAlive(FpmRepair::healthSocketPath()); }, 10000));

        // nginx answers with Zenk's own error page, which asks for the repair.
        QByteArray page;
        test::waitFor([&] {
            page = fetch("/");
            return page.startsWith("HTTP/1.1 502");
        }, 10000);
        QVERIFY2(page.startsWith("HTTP/1.1 502"), page.constData());
        QVERIFY(page.contains("Zenk couldn't reach PHP"));
        QVERIFY(page.contains(QString("content=\"%1\"").arg(ZenkConfig::load().apiPort).toUtf8()));

        bool done = false;
        bool healthy = false;
        FpmRepair::shared().repair([&](bool ok) {
            done = true;
            healthy = ok;
        });
        QVERIFY2(test::waitFor([&] { return done; }, 40000), "the repair did not finish");
        QVERIFY2(healthy, qPrintable(FpmRepair::shared().lastRepairError().value_or("no error") + "\n"
                                     + logsOf("FPM-8.2")));
        QVERIFY(waitForStatus("FPM-8.2", Status::active));

        int exitCode = -1;
        QByteArray response;
        test::waitFor([&] {
            response = fetch("/", &exitCode);
            return response.startsWith("HTTP/1.1 200");
        }, 15000);
        QVERIFY2(response.contains("Hello from demo on PHP 8.2."), response.constData());
        QVERIFY(!test::isAlive(master));
    }

    void anEndedPrivilegedProcessIsReportedByTheHelper()
    {
        // dnsmasq ends behind the app's back: only the helper's D-Bus notice can tell.
        const qint64 dnsmasq = pidFromFile(Paths::pidPath() + "dnsmasq.pid");
        QVERIFY2(test::isAlive(dnsmasq), "no dnsmasq process recorded");
        const QStringList kill = test::rootCommand({"kill", QString::number(dnsmasq)});
        QCOMPARE(test::runProgram(kill.first(), kill.mid(1), {}, 30000).exitCode, 0);
        QVERIFY2(waitForStatus("DNSMasq", Status::inactive), qPrintable(m_helper.output()));

        service("DNSMasq")->start();
        QVERIFY(waitForStatus("DNSMasq", Status::active));
        QVERIFY(test::waitFor([&] {
            return dig({"@127.0.0.1", "-p", QString::number(m_dnsPort), "+short", "+time=1", "+tries=1", "demo.test"})
                == "127.0.0.1";
        }, 10000));
    }

    void stoppingAllLeavesNothingBehind()
    {
        if (::geteuid() == 0)
            QSKIP("The app side runs as root here: the helper refuses to kill process groups for a root caller, "
                  "so the FPM services cannot be stopped. Run as an ordinary user (CI runs this as zenktest).");
        const QSet<qint64> running = test::processesOfBase(Paths::baseDir());
        QVERIFY2(!running.isEmpty(), "no process of the test's services is running");

        registry().stopAll();
        for (const QString& name : QStringList{"Nginx", "DNSMasq", "FPM-8.2", "FPM-8.2 (Debug)"})
            QVERIFY2(waitForStatus(name, Status::inactive), qPrintable(name + " did not stop"));

        const bool allGone = test::waitFor([&] {
            for (qint64 pid : running) {
                if (test::isAlive(pid))
                    return false;
            }
            return test::processesOfBase(Paths::baseDir()).isEmpty();
        }, 15000);
        QVERIFY2(allGone, qPrintable("left behind:\n"
                                     + test::describeProcesses(running + test::processesOfBase(Paths::baseDir()))));
    }

    void cleanupTestCase()
    {
        // Whatever a failed step left running goes with the helper.
        if (!test::processesOfBase(Paths::baseDir()).isEmpty())
            registry().stopAll();
        m_helper.stop();
        const QSet<qint64> left = test::processesOfBase(Paths::baseDir());
        for (qint64 pid : left) {
            const QStringList kill = test::rootCommand({"kill", "-9", QString::number(pid)});
            QProcess::execute(kill.first(), kill.mid(1));
        }
    }
};

QTEST_GUILESS_MAIN(E2eServicesTest)
#include "tst_e2e_services.moc"
