// A local site end to end: the zenk tool links a folder, secures it and isolates
// it to PHP 8.2; the services manager then runs an FPM pool for the isolated
// version beside the global one, nginx (through the real root helper) answers the
// site over https with a certificate that verifies against the local CA, and a
// later unisolate reaches the running nginx through the helper's reload.
#include "core/Paths.h"
#include "startup/Zenk.h"
#include "services/ServicesManager.h"
#include "sites/KestroSiteLoader.h"
#include "sites/SiteTool.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestProcesses.h"
#include "tests/support/TestSupport.h"
#include "tests/support/e2e/ServiceStack.h"

#include <QDir>
#include <QFile>
#include <QTest>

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
    test::ServiceStack m_stack;
    quint16 m_httpPort = 0;
    quint16 m_httpsPort = 0;
    QString m_site;

    ServicesManager &registry() { return ServicesManager::shared(); }

    QString caPath() const { return Paths::kestroConfigPath() + "CA/ZenkCASelfSigned.pem"; }

    ProgramOutput fetchHttps(const QString &path = "/")
    {
        return test::fetch(QString("https://shop.test:%1%2").arg(m_httpsPort).arg(path), {"--cacert", caPath()});
    }

    ProgramOutput zenk(const QStringList &args)
    {
        return runProgram(Paths::binPath() + "zenk", args, m_site);
    }

private slots:
    void initTestCase()
    {
        const auto helper = m_stack.startHelper({"nginx", "dnsmasq", "php-fpm8.2", "curl", "openssl"});
        QVERIFY2(helper, helper ? "" : qPrintable(helper.error()));

        // Two "installed" versions, both Debian's PHP 8.2 underneath: 8.3 is the global
        // version, 8.2 only runs because a site is isolated to it.
        const auto ready = m_stack.setUp({.phpVersions = {"8.2", "8.3"}, .activeVersion = "8.3", .sitesPath = {}});
        QVERIFY2(ready, ready ? "" : qPrintable(ready.error()));
        m_httpPort = m_stack.ports().http;
        m_httpsPort = m_stack.ports().https;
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
        const auto active = m_stack.waitUntilActive({"Nginx", "FPM-8.3", "FPM-8.2"});
        QVERIFY2(active, active ? "" : qPrintable(active.error()));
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
        const ProgramOutput plain = test::fetch(QString("http://shop.test:%1/").arg(m_httpPort));
        QVERIFY2(plain.text.startsWith("HTTP/1.1 301"), plain.text.constData());
        QVERIFY(plain.text.contains(QString("Location: https://shop.test:%1/").arg(m_httpsPort).toUtf8()));

        // Without the local CA the certificate is not trusted.
        const ProgramOutput untrusted = test::fetch(QString("https://shop.test:%1/").arg(m_httpsPort));
        QCOMPARE(untrusted.exitCode, 60);
    }

    void theIsolatedPoolServesAloneAndUnisolateReloadsNginx()
    {
        // With the global pool stopped the isolated site still answers.
        registry().service("FPM-8.3")->stop();
        QVERIFY2(test::waitForStatus("FPM-8.3", Status::inactive, 20000), qPrintable(test::serviceLogs("FPM-8.3")));
        QVERIFY(test::waitFor([&] { return !QFileInfo::exists(Paths::baseDir() + "/zenk83.sock"); }, 10000));
        // (Stopping one pool may briefly take the other down with it while the
        // services manager restarts it; the isolated pool must come back and serve.)
        ProgramOutput page;
        test::waitFor([&] {
            page = fetchHttps();
            return page.text.startsWith("HTTP/2 200");
        }, 20000);
        QVERIFY2(page.text.startsWith("HTTP/2 200"), page.text + "\n" + test::serviceLogs("FPM-8.2").toUtf8());
        QVERIFY(!QFileInfo::exists(Paths::baseDir() + "/zenk83.sock"));

        // unisolate: the tool rewrites the server and asks the helper to reload nginx,
        // which now sends the site to the global pool, which is down.
        const ProgramOutput unisolated = zenk({"unisolate", "--site=shop"});
        QVERIFY2(unisolated.exitCode == 0 && unisolated.text.contains("nginx reloaded."),
                 unisolated.text + "\nhelper:\n" + m_stack.helper().output().toUtf8());
        test::waitFor([&] {
            page = fetchHttps();
            return page.text.startsWith("HTTP/2 502");
        }, 15000);
        QVERIFY2(page.text.startsWith("HTTP/2 502"), page.text.constData());
        QVERIFY2(page.text.contains("Zenk couldn't reach PHP"), page.text.constData());
    }

    void cleanupTestCase() { m_stack.stop(); }
};

QTEST_GUILESS_MAIN(SitesE2eTest)
#include "tst_sites_e2e.moc"
