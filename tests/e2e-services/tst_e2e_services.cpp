// nginx, dnsmasq and PHP-FPM running for real: the configuration written by the start-up,
// the real helper (as root) running nginx and dnsmasq, FPM as the current user, the pages
// of a parked site through nginx (PHP, a sub-folder, a static HTML page, the studio
// widget), the PHP configuration the pool loads, a name of the local top-level domain
// through dnsmasq, an FPM crash repaired, and nothing left behind after stopping.

#include "core/Paths.h"
#include "core/ZenkConfig.h"
#include "startup/Zenk.h"
#include "services/FpmRepair.h"
#include "services/Nginx.h"
#include "services/ServicesManager.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestProcesses.h"
#include "tests/support/TestSupport.h"
#include "tests/support/e2e/ServiceStack.h"

#include <QDir>
#include <QFile>
#include <QSet>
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
    test::ServiceStack m_stack;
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

    bool waitForStatus(const QString& name, Status status) { return test::waitForStatus(name, status, 20000); }

    // The whole answer (status line, headers, body) of a GET.
    QByteArray fetch(const QString& path, int* exitCode = nullptr, const QString& host = "demo.test")
    {
        const test::ProgramOutput out = test::fetch(QString("http://%1:%2%3").arg(host).arg(m_httpPort).arg(path));
        if (exitCode)
            *exitCode = out.exitCode;
        return out.text;
    }

    QString logsOf(const QString& name) { return test::serviceLogs(name); }

    // dig's answer, trimmed.
    static QByteArray dig(const QStringList& arguments)
    {
        return test::runProgram("dig", arguments, {}, 30000).text.trimmed();
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(Paths::baseDir().contains(' '), qPrintable(Paths::baseDir()));
        // The programs it needs, the helper as root and the app's side of its notices.
        const auto helper = m_stack.startHelper({"nginx", "dnsmasq", "php-fpm8.2", "curl", "dig"});
        QVERIFY2(helper, helper ? "" : qPrintable(helper.error()));

        // A parked folder with the site "demo" (a PHP front page, a sub-folder with its own
        // index, a static HTML page, a page that reports the PHP configuration) and a
        // site "empty" without any index file.
        m_sites = test::testRoot() + "/My Sites";
        QVERIFY(test::writeFile(m_sites + "/demo/index.php",
                                "<?php echo '<html><head><title>demo</title></head><body>Hello from demo on PHP ', "
                                "PHP_VERSION, ' for ', $_SERVER['HTTP_HOST'], '</body></html>';"));
        QVERIFY(test::writeFile(m_sites + "/demo/admin/index.php",
                                "<?php echo '<html><head><title>admin</title></head><body>admin index at ', "
                                "$_SERVER['REQUEST_URI'], ' <a href=\"users.php\">users</a></body></html>';"));
        QVERIFY(test::writeFile(m_sites + "/demo/admin/users.php", "<?php echo 'admin users';"));
        QVERIFY(test::writeFile(m_sites + "/demo/about.html",
                                "<!doctype html><html><head><title>about</title></head><body>static about page</body>"
                                "</html>\n"));
        QVERIFY(test::writeFile(m_sites + "/demo/php.php",
                                "<?php echo json_encode(['pdo' => extension_loaded('pdo'), "
                                "'opcache' => extension_loaded('Zend OPcache'), 'zenk' => extension_loaded('zenk'), "
                                "'xdebug' => extension_loaded('xdebug'), 'jit' => ini_get('opcache.jit'), "
                                "'display_errors' => ini_get('display_errors')]);"));
        QVERIFY(test::writeFile(m_sites + "/empty/readme.txt", "nothing to serve"));

        // Unprivileged ports for nginx and dnsmasq, chosen before the first run writes them;
        // PHP 8.2 is "installed": the product's binaries are Debian's. The studio is on
        // while the start-up writes its badge include and off before the registry is built
        // (the sidecar service is not part of this test).
        const auto ready = m_stack.setUp({.sitesPath = m_sites});
        QVERIFY2(ready, ready ? "" : qPrintable(ready.error()));
        m_httpPort = m_stack.ports().http;
        m_dnsPort = m_stack.ports().dns;

        // Zenk's php.ini gets an extension the distribution does not load (the line Zenk's
        // API adds for its own extension) and a value Debian's opcache.ini sets otherwise.
        const QString extension = Paths::resourcesDir() + "/zenk-ext/zenk-82-" + machineToken() + ".so";
        QVERIFY2(QFileInfo(extension).isFile(), qPrintable(extension + " was not built (php8.2-dev)"));
        QFile ini(Paths::phpVersionConfigPath("82") + "php.ini");
        QVERIFY2(ini.open(QIODevice::Append), qPrintable(ini.fileName()));
        ini.write("\nopcache.jit = tracing\nextension=" + extension.toUtf8() + "\n");
        ini.close();
    }

    void servicesStartInOrderAndBecomeActive()
    {
        QStringList names;
        for (Service* s : registry().services())
            names << s->name();
        QCOMPARE(names, (QStringList{"Nginx", "DNSMasq", "Mails", "FPM-8.2"}));

        registry().startAll();
        const auto active = m_stack.waitUntilActive({"Nginx", "DNSMasq", "FPM-8.2"});
        QVERIFY2(active, active ? "" : qPrintable(active.error()));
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
        // No studio widget is installed: pages carry no studio scripts.
        QVERIFY2(!response.contains("zenk-studio") && !response.contains("__ZENK_EARLY_ERRORS__"),
                 response.constData());
    }

    void theSitesPagesAreServed_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QByteArray>("expected");  // a header line or a text of the body

        // A folder asked for without its slash goes to the address with it, so that its
        // page's relative links resolve inside the folder.
        QTest::newRow("folder without slash") << "demo.test" << "/admin?tab=2" << QByteArray("301")
                                              << QByteArray("\r\nLocation: /admin/?tab=2\r\n");
        QTest::newRow("folder with slash") << "demo.test" << "/admin/?tab=2" << QByteArray("200")
                                           << QByteArray("admin index at /admin/?tab=2");
        QTest::newRow("relative link of the folder's page") << "demo.test" << "/admin/users.php" << QByteArray("200")
                                                            << QByteArray("admin users");
        QTest::newRow("static HTML page") << "demo.test" << "/about.html" << QByteArray("200")
                                          << QByteArray("static about page");
        QTest::newRow("static HTML type") << "demo.test" << "/about.html" << QByteArray("200")
                                          << QByteArray("\r\nContent-Type: text/html");
        QTest::newRow("site without index file") << "empty.test" << "/" << QByteArray("404")
                                                 << QByteArray("This site has no index file.");
        QTest::newRow("unknown site") << "nosuchsite.test" << "/" << QByteArray("404")
                                      << QByteArray("Zenk has no site for this address.");
        // Only names of the local top-level domain reach a site; a foreign name that a
        // rebinding DNS points at this machine does not.
        QTest::newRow("site name alone") << "demo" << "/" << QByteArray("404")
                                         << QByteArray("Zenk has no site for this address.");
        QTest::newRow("foreign name ending in the site's")
            << "evil-attacker.demo" << "/" << QByteArray("404") << QByteArray("Zenk has no site for this address.");
        QTest::newRow("rebinding name") << "rebind.attacker.example.demo" << "/" << QByteArray("404")
                                        << QByteArray("Zenk has no site for this address.");
        QTest::newRow("local name inside a foreign one")
            << "demo.test.evil.example" << "/" << QByteArray("404") << QByteArray("Zenk has no site for this address.");
        QTest::newRow("subdomain of the site") << "a.b.demo.test" << "/" << QByteArray("200")
                                               << QByteArray("Hello from demo on PHP 8.2.");
    }

    void theSitesPagesAreServed()
    {
        QFETCH(QString, host);
        QFETCH(QString, path);
        QFETCH(QByteArray, status);
        QFETCH(QByteArray, expected);
        int exitCode = -1;
        const QByteArray response = fetch(path, &exitCode, host);
        QCOMPARE(exitCode, 0);
        QVERIFY2(response.startsWith("HTTP/1.1 " + status + " "), response.constData());
        QVERIFY2(response.contains(expected), response.constData());
    }

    // Zenk's pool has the distribution's extensions, Zenk's php.ini read once and last
    // (its values win, its extension line loads without a warning) and no debugger.
    void thePoolLoadsTheDistributionsExtensionsAndZenksIniOnce()
    {
        const QByteArray response = fetch("/php.php");
        QVERIFY2(response.startsWith("HTTP/1.1 200"), response.constData());
        const QByteArray body = response.mid(response.indexOf("\r\n\r\n") + 4);
        QCOMPARE(body, QByteArray("{\"pdo\":true,\"opcache\":true,\"zenk\":true,\"xdebug\":false,\"jit\":\"tracing\","
                                  "\"display_errors\":\"1\"}"));

        const QString fpmLog = logsOf("FPM-8.2");
        QVERIFY2(!fpmLog.contains("already loaded") && !fpmLog.contains("Warning"), qPrintable(fpmLog));
        QFile errors(Paths::logPath() + "php-error.log");
        const QByteArray logged = errors.open(QIODevice::ReadOnly) ? errors.readAll() : QByteArray();
        QVERIFY2(!logged.contains("already loaded"), logged.constData());
    }

    // With the widget installed nginx serves it from its folder and pages load it; before,
    // nothing asked for it.
    void theStudioWidgetIsServedOnceInstalled()
    {
        const QString folder = Paths::aiWidgetPath() + "versions/1.0.0";
        const QByteArray loader = "export const zenkStudioWidget = 'e2e';\n";
        QVERIFY(test::writeFile(folder + "/loader.js", loader));
        ZenkConfig::update([&](ZenkConfig& config) {
            config.studio = true;
            config.aiAssistant.assetPath = folder;
        });
        Zenk::writeStudioNginxConfig();
        Service* nginx = service("Nginx");
        QVERIFY(nginx);
        nginx->restart(false);

        QByteArray page;
        const bool injected = test::waitFor([&] {
            page = fetch("/");
            return page.contains("<script type=\"module\" src=\"/zenk-studio/loader.js\"></script></head>");
        }, 20000);
        QVERIFY2(injected, qPrintable(page + "\n" + logsOf("Nginx") + "\nhelper:\n" + m_stack.helper().output()));
        QVERIFY2(page.contains("__ZENK_EARLY_ERRORS__"), page.constData());
        // Static pages get it as well.
        const QByteArray about = fetch("/about.html");
        QVERIFY2(about.contains("/zenk-studio/loader.js") && about.contains("static about page"), about.constData());

        // nginx answers the widget's files itself: the file as it is, with its type.
        const QByteArray served = fetch("/zenk-studio/loader.js");
        QVERIFY2(served.startsWith("HTTP/1.1 200"), served.constData());
        QVERIFY2(served.contains("\r\nContent-Type: application/javascript"), served.constData());
        QVERIFY2(served.endsWith("\r\n\r\n" + loader), served.constData());
        const QByteArray missing = fetch("/zenk-studio/nothing.js");
        QVERIFY2(missing.startsWith("HTTP/1.1 404") && !missing.contains("Hello from demo"), missing.constData());

        // Back to the state the other steps expect.
        ZenkConfig::update([](ZenkConfig& config) { config.studio = false; });
        Zenk::writeStudioNginxConfig();
        nginx->restart(false);
        QVERIFY(test::waitFor([&] { return !fetch("/").contains("zenk-studio"); }, 20000));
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
        QVERIFY2(waitForStatus("DNSMasq", Status::inactive), qPrintable(m_stack.helper().output()));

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
            ZENK_CANNOT_RUN_HERE("The app side runs as root here: the helper refuses to kill process groups for a root caller, "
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

    void cleanupTestCase() { m_stack.stop(); }
};

QTEST_GUILESS_MAIN(E2eServicesTest)
#include "tst_e2e_services.moc"
