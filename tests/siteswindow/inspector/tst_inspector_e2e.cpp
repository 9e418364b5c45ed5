// The inspector end to end: choosing PHP 8.2 and switching HTTPS on in the inspector's
// environment rows runs the real zenk tool for the site; with the services started
// (nginx through the real root helper, the PHP 8.2 pool) the site then answers over
// https with a certificate that verifies against the local CA, from PHP-FPM 8.2.
#include "core/Paths.h"
#include "services/ServicesManager.h"
#include "startup/Zenk.h"
#include "sites/KestroSiteLoader.h"
#include "sites/SiteTool.h"
#include "sites/SitesViewModel.h"
#include "siteswindow/inspector/SiteEnvironmentRows.h"
#include "siteswindow/inspector/SiteInspectorModel.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"
#include "tests/support/e2e/ServiceStack.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QGuiApplication>

using namespace zenk;

using test::ProgramOutput;

// The slots run in the order they are declared and build on each other: the first links the site
// and opens the inspector on it, the next changes PHP version and scheme, and the one after
// fetches the page. Run alone, that last test would lack the version choice and the certificate.
class InspectorE2eTest : public QObject
{
    Q_OBJECT

    test::ServiceStack m_stack;
    quint16 m_httpsPort = 0;
    QString m_site;
    SitesViewModel m_viewModel;
    std::unique_ptr<SiteInspectorModel> m_inspector;

    ServicesManager &registry() { return ServicesManager::shared(); }

    // Fetched from the inspector at each call instead of being kept. The result is null if the
    // cast fails, which initTestCase checks once for the tests that follow.
    SiteEnvironmentRows *rows() { return qobject_cast<SiteEnvironmentRows *>(m_inspector->environment()); }

private slots:
    void initTestCase()
    {
        const auto helper = m_stack.startHelper({"nginx", "dnsmasq", "php-fpm8.2", "curl", "openssl"});
        QVERIFY2(helper, helper ? "" : qPrintable(helper.error()));

        // Two "installed" versions, both Debian's PHP 8.2 underneath; 8.3 is the global one.
        const auto ready = m_stack.setUp({.phpVersions = {"8.2", "8.3"}, .activeVersion = "8.3", .sitesPath = {}});
        QVERIFY2(ready, ready ? "" : qPrintable(ready.error()));
        m_httpsPort = m_stack.ports().https;
        Zenk::installCliTools();
        QVERIFY2(QFileInfo(Paths::binPath() + "zenk").isExecutable(), "the zenk tool was not installed");

        m_site = test::testRoot() + "/projects/shop";
        QVERIFY(test::writeFile(m_site + "/public/index.php",
                                "<?php echo 'shop on ', PHP_MAJOR_VERSION, '.', PHP_MINOR_VERSION, ' https=', "
                                "($_SERVER['HTTPS'] ?? 'off'), ' sapi=', PHP_SAPI;"));
        QVERIFY(test::writeFile(m_site + "/ostrel", ""));
        SiteTool::runQuietly({"link", "shop"}, {m_site, {}});
        KestroSiteLoader loader;
        KestroSitePtr site = loader.siteNamed("shop");
        QVERIFY2(site, "the linked folder is not a site");
        QVERIFY(site->secured().isEmpty());
        // The inspector finds its site by name through the view model, so the parked list has to
        // be filled before setSiteName() is called below.
        m_viewModel.setParkedSites({site});
        m_viewModel.select(site);
        m_inspector = std::make_unique<SiteInspectorModel>(&m_viewModel, nullptr);
        m_inspector->setSiteName("shop");
        QCOMPARE(m_inspector->state(), QStringLiteral("site"));
        QVERIFY(rows());
    }

    void choosingPhp82AndHttpsInTheInspector()
    {
        QVERIFY2(rows()->phpOptions().contains("8.2"), qPrintable(rows()->phpOptions().join(", ")));
        // The spy is made before the change, so a quick finish cannot slip by. It serves both
        // operations, as wait() looks for a further signal each time.
        QSignalSpy finished(rows(), &SiteEnvironmentRows::operationFinished);
        rows()->choosePhpVersion("8.2");
        // The call returns while the work is still going on, so the new version is read after
        // operationFinished.
        QVERIFY(rows()->busy());
        QVERIFY(finished.wait(30000));
        QCOMPARE(rows()->phpVersion(), QStringLiteral("8.2"));

        QVERIFY(!rows()->httpsEnabled());
        rows()->setHttpsEnabled(true);
        QVERIFY(finished.wait(30000));
        QVERIFY(rows()->httpsEnabled());
        QCOMPARE(m_viewModel.selectedSite()->url(), QStringLiteral("https://shop.test"));
        QVERIFY(QFileInfo::exists(Paths::kestroCertificatesPath() + "shop.test.crt"));
        // The site's server block listens for https and hands PHP to the 8.2 pool.
        const QByteArray server = test::fileContents(Paths::kestroNginxPath() + "shop.test");
        // The blanks around ssl keep directives such as ssl_certificate from counting as a match.
        QVERIFY2(server.contains("zenk_sock_82") && server.contains(" ssl "), server.constData());
    }

    void theSiteAnswersOverHttpsFromPhp82()
    {
        registry().setUpServices();
        registry().startAll();
        const auto active = m_stack.waitUntilActive({"Nginx", "FPM-8.2"});
        QVERIFY2(active, active ? "" : qPrintable(active.error()));
        const QString ca = Paths::kestroConfigPath() + "CA/ZenkCASelfSigned.pem";
        ProgramOutput page;
        // An active service may still need a moment to answer, so the fetch is repeated for up to
        // 20 seconds. The last attempt stays in page and feeds the messages below.
        test::waitFor([&] {
            page = test::fetch(QString("https://shop.test:%1/").arg(m_httpsPort), {"--cacert", ca});
            return page.exitCode == 0 && page.text.startsWith("HTTP/2 200");
        }, 20000);
        QVERIFY2(page.text.startsWith("HTTP/2 200"), page.text + "\n" + test::serviceLogs("Nginx").toUtf8());
        QVERIFY2(page.text.contains("shop on 8.2 https=on sapi=fpm-fcgi"), page.text.constData());
        // The isolated pool of 8.2 served it: the global 8.3 pool has its own socket.
        QVERIFY(QFileInfo::exists(Paths::baseDir() + "/zenk82.sock"));
    }

    void cleanupTestCase()
    {
        // The inspector works on the view model and the running services, so it goes before the
        // stack is stopped.
        m_inspector.reset();
        m_stack.stop();
    }
};

int main(int argc, char **argv)
{
    // Qt picks its platform plugin while the application object is constructed, so this has to be
    // set earlier.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Has to run before the test object exists, because the service stack and the view model are
    // members and are constructed with it.
    test::useDataHomeWithBlank();
    InspectorE2eTest tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "tst_inspector_e2e.moc"
