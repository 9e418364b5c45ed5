// A local site end to end: the zenk tool links a folder, secures it and isolates
// it to PHP 8.2; the services manager then runs an FPM pool for the isolated
// version beside the global one, nginx (through the real root helper) answers the
// site over https with a certificate that verifies against the local CA, and a
// later unisolate reaches the running nginx through the helper's reload.
#include "core/Paths.h"
#include "core/UserDefaults.h"
#include "core/ZenkConfig.h"
#include "startup/Zenk.h"
#include "services/ServicesManager.h"
#include "services/ZenkDBusService.h"
#include "sites/KestroSiteLoader.h"
#include "sites/SiteTool.h"
#include "tests/support/HelperProcess.h"
#include "tests/support/StartupStandIns.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestProcesses.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <unistd.h>

using namespace zenk;

using test::ProgramOutput;
using test::runProgram;

class SitesE2eTest : public QObject
{
    Q_OBJECT

public:
    SitesE2eTest()
    {
        // A base folder with a blank in its path.
        test::useDataHomeWithBlank();
    }

private:
    test::HelperProcess m_helper;
    quint16 m_httpPort = 0;
    quint16 m_httpsPort = 0;
    QString m_site;

    ServicesManager &registry() { return ServicesManager::shared(); }

    bool waitForStatus(const QString &name, Status status, int timeoutMs = 20000)
    {
        return test::waitFor([&] {
            Service *s = registry().service(name);
            return s && s->status() == status;
        }, timeoutMs);
    }

    QString logsOf(const QString &name)
    {
        Service *s = registry().service(name);
        return s ? name + ":\n" + s->logs() : QString("no service " + name);
    }

    QString caPath() const { return Paths::kestroConfigPath() + "CA/ZenkCASelfSigned.pem"; }

    ProgramOutput fetchHttps(const QString &path = "/")
    {
        const QString url = QString("https://shop.test:%1%2").arg(m_httpsPort).arg(path);
        return runProgram("curl", {"-s", "-S", "-i", "--max-time", "10", "--cacert", caPath(), "--resolve",
                                   QString("shop.test:%1:127.0.0.1").arg(m_httpsPort), url});
    }

    ProgramOutput zenk(const QStringList &args)
    {
        return runProgram(Paths::binPath() + "zenk", args, m_site);
    }

private slots:
    void initTestCase()
    {
        for (const char *program : {"nginx", "dnsmasq", "php-fpm8.2", "curl", "openssl"}) {
            const QString path = QStandardPaths::findExecutable(program, {"/usr/sbin", "/usr/bin", "/sbin", "/bin"});
            QVERIFY2(!path.isEmpty(), qPrintable(QString("%1 is not installed (scripts/setup)").arg(program)));
        }
        QVERIFY2(test::canRunAsRoot(), "the helper must run as root: run as root or with password-less sudo");
        const auto registered = registerAppDBusService();
        QVERIFY2(registered, registered ? "" : qPrintable(registered.error()));
        QString error;
        QVERIFY2(m_helper.start(&error), qPrintable(error));
        m_helper.exportSocketPath();

        m_httpPort = test::freePort();
        m_httpsPort = test::freePort();
        UserDefaults::setValue("zenk_http_port", m_httpPort);
        UserDefaults::setValue("zenk_https_port", m_httpsPort);
        UserDefaults::setValue("zenk_dns_port", test::freePort());

        // Two "installed" versions, both Debian's PHP 8.2 underneath: 8.3 is the global
        // version, 8.2 only runs because a site is isolated to it.
        for (const char *mm : {"82", "83"})
            QVERIFY(test::installDebianPhpAs(Paths::binPath(), mm));
        UserDefaults::setValue("activeVersion", "8.3");

        Zenk::setHelperInstallation(std::make_shared<test::UpToDateHelper>());
        test::Continuation continuation;
        Zenk::initialize(continuation);
        QCOMPARE(continuation.finished, 1);
        ZenkConfig::update([](ZenkConfig &config) { config.studio = false; });
        QVERIFY(QFile::link(Paths::baseDir() + "/zenk83.sock", Paths::baseDir() + "/zenk.sock"));
        // The post-start step copies the command-line tools into the bin folder.
        Zenk::installCliTools();
        QVERIFY2(QFileInfo(Paths::binPath() + "zenk").isExecutable(), "the zenk tool was not installed");

        m_site = test::testRoot() + "/projects/shop";
        QVERIFY(test::writeFile(m_site + "/public/index.php",
                                "<?php echo 'Hello from shop, https=', ($_SERVER['HTTPS'] ?? 'off'), ', sapi=', PHP_SAPI;"));
        QVERIFY(test::writeFile(m_site + "/ostrel", ""));
    }

    void linkSecureAndIsolate()
    {
        // The wizard's link, then the site record's own actions, as the application runs them.
        SiteTool::runQuietly({"link", "shop", "--secure"}, {m_site, {}});
        KestroSiteLoader loader;
        KestroSitePtr site = loader.siteNamed("shop");
        QVERIFY2(site, "the linked folder is not a site");
        QCOMPARE(site->secured(), QStringLiteral("X"));
        site->isolate("8.2");
        site->refresh();
        QCOMPARE(site->phpVersion(), QStringLiteral("8.2"));
        QCOMPARE(site->url(), QStringLiteral("https://shop.test"));
        QCOMPARE(site->loadDriver(), QStringLiteral("TorvaneKestroDriver"));
        QCOMPARE(registry().isolatedPhpVersions(), QStringList{"8.2"});
    }

    void servicesRunThePoolOfTheIsolatedVersion()
    {
        registry().setUpServices();
        QStringList names;
        for (Service *s : registry().services())
            names << s->name();
        QVERIFY2(names.contains("FPM-8.2") && names.contains("FPM-8.3"), qPrintable(names.join(", ")));
        registry().startAll();
        for (const QString &name : QStringList{"Nginx", "FPM-8.3", "FPM-8.2"})
            QVERIFY2(waitForStatus(name, Status::active),
                     qPrintable(name + " did not become active\n" + logsOf(name) + "\nhelper:\n" + m_helper.output()));
        QVERIFY(test::waitFor([&] { return QFileInfo::exists(Paths::baseDir() + "/zenk82.sock"); }, 15000));
    }

    void theSiteAnswersOverHttpsWithTheLocalCa()
    {
        ProgramOutput page;
        test::waitFor([&] {
            page = fetchHttps();
            return page.exitCode == 0 && page.text.startsWith("HTTP/2 200");
        }, 15000);
        QVERIFY2(page.exitCode == 0, page.text.constData());
        QVERIFY2(page.text.contains("Hello from shop, https=on, sapi=fpm-fcgi"), page.text.constData());

        // Plain http is sent on to https.
        const ProgramOutput plain = runProgram("curl", {"-s", "-i", "--max-time", "10", "--resolve",
                                                        QString("shop.test:%1:127.0.0.1").arg(m_httpPort),
                                                        QString("http://shop.test:%1/").arg(m_httpPort)});
        QVERIFY2(plain.text.startsWith("HTTP/1.1 301"), plain.text.constData());
        QVERIFY(plain.text.contains(QString("Location: https://shop.test:%1/").arg(m_httpsPort).toUtf8()));

        // Without the local CA the certificate is not trusted.
        const ProgramOutput untrusted = runProgram("curl", {"-s", "--max-time", "10", "--resolve",
                                                            QString("shop.test:%1:127.0.0.1").arg(m_httpsPort),
                                                            QString("https://shop.test:%1/").arg(m_httpsPort)});
        QCOMPARE(untrusted.exitCode, 60);
    }

    void theIsolatedPoolServesAloneAndUnisolateReloadsNginx()
    {
        // With the global pool stopped the isolated site still answers.
        registry().service("FPM-8.3")->stop();
        QVERIFY2(waitForStatus("FPM-8.3", Status::inactive), qPrintable(logsOf("FPM-8.3")));
        QVERIFY(test::waitFor([&] { return !QFileInfo::exists(Paths::baseDir() + "/zenk83.sock"); }, 10000));
        // (Stopping one pool may briefly take the other down with it while the
        // services manager restarts it; the isolated pool must come back and serve.)
        ProgramOutput page;
        test::waitFor([&] {
            page = fetchHttps();
            return page.text.startsWith("HTTP/2 200");
        }, 20000);
        QVERIFY2(page.text.startsWith("HTTP/2 200"), page.text + "\n" + logsOf("FPM-8.2").toUtf8());
        QVERIFY(!QFileInfo::exists(Paths::baseDir() + "/zenk83.sock"));

        // unisolate: the tool rewrites the server and asks the helper to reload nginx,
        // which now sends the site to the global pool, which is down.
        const ProgramOutput unisolated = zenk({"unisolate", "--site=shop"});
        QVERIFY2(unisolated.exitCode == 0 && unisolated.text.contains("nginx reloaded."),
                 unisolated.text + "\nhelper:\n" + m_helper.output().toUtf8());
        test::waitFor([&] {
            page = fetchHttps();
            return page.text.startsWith("HTTP/2 502");
        }, 15000);
        QVERIFY2(page.text.startsWith("HTTP/2 502"), page.text.constData());
        QVERIFY2(page.text.contains("Zenk couldn't reach PHP"), page.text.constData());
    }

    void cleanupTestCase()
    {
        if (!test::processesOfBase(Paths::baseDir()).isEmpty())
            registry().stopAll();
        test::waitFor([&] { return test::processesOfBase(Paths::baseDir()).isEmpty(); }, 15000);
        m_helper.stop();
        for (qint64 pid : test::processesOfBase(Paths::baseDir())) {
            const QStringList kill = test::rootCommand({"kill", "-9", QString::number(pid)});
            QProcess::execute(kill.first(), kill.mid(1));
        }
    }
};

QTEST_GUILESS_MAIN(SitesE2eTest)
#include "tst_sites_e2e.moc"
