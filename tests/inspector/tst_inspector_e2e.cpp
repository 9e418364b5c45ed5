// The inspector end to end: choosing PHP 8.2 and switching HTTPS on in the inspector's
// environment rows runs the real zenk tool for the site; with the services started
// (nginx through the real root helper, the PHP 8.2 pool) the site then answers over
// https with a certificate that verifies against the local CA, from PHP-FPM 8.2.
#include "core/Paths.h"
#include "core/UserDefaults.h"
#include "core/ZenkConfig.h"
#include "services/ServicesManager.h"
#include "services/ZenkDBusService.h"
#include "startup/Zenk.h"
#include "sites/KestroSiteLoader.h"
#include "sites/SiteTool.h"
#include "sites/SitesViewModel.h"
#include "sites/inspector/SiteEnvironmentRows.h"
#include "sites/inspector/SiteInspectorModel.h"
#include "tests/support/HelperProcess.h"
#include "tests/support/StartupStandIns.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestProcesses.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QGuiApplication>

using namespace zenk;

using test::ProgramOutput;
using test::runProgram;

// Takes one site from the inspector's rows to a page fetched over HTTPS, with real programs and a
// real root helper. The slots build on each other and must run in the order they are declared:
// initTestCase prepares ports, PHP versions and the linked site, the first test changes the site's
// PHP version and HTTPS setting, and the second starts the services and fetches the page with
// curl. They share the view model, the inspector and the files under Paths::baseDir().
// cleanupTestCase ends the services while the helper still runs.
class InspectorE2eTest : public QObject
{
    Q_OBJECT

    test::HelperProcess m_helper;
    // Kept as a field because the last test needs the port again for the curl address.
    quint16 m_httpsPort = 0;
    QString m_site;
    SitesViewModel m_viewModel;
    // Holds a pointer to m_viewModel, so it is declared after it and destroyed before it. It is
    // created in initTestCase, once the site exists.
    std::unique_ptr<SiteInspectorModel> m_inspector;

    ServicesManager &registry() { return ServicesManager::shared(); }

    // Looks the service up again on each poll, so a service that is not registered yet counts as
    // not ready. Returns false when the time runs out.
    bool waitForStatus(const QString &name, Status status, int timeoutMs = 20000)
    {
        return test::waitFor([&] {
            Service *s = registry().service(name);
            return s && s->status() == status;
        }, timeoutMs);
    }

    // Gives a text for an unknown service too, so it can be used in failure messages without a
    // check first.
    QString logsOf(const QString &name)
    {
        Service *s = registry().service(name);
        return s ? name + ":\n" + s->logs() : QString("no service " + name);
    }

    // Needs m_inspector to be set. The cast gives null if the environment is of another type,
    // which initTestCase rules out once for the tests that follow.
    SiteEnvironmentRows *rows() { return qobject_cast<SiteEnvironmentRows *>(m_inspector->environment()); }

private slots:
    void initTestCase()
    {
        // The folders are named because the PATH of an ordinary user often lacks the sbin ones. A
        // missing program fails here, with its name, and Qt Test then skips the tests.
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

        // Free ports let the test run beside other web and DNS servers on the same machine.
        m_httpsPort = test::freePort();
        UserDefaults::setValue("zenk_http_port", test::freePort());
        UserDefaults::setValue("zenk_https_port", m_httpsPort);
        UserDefaults::setValue("zenk_dns_port", test::freePort());
        // Two "installed" versions, both Debian's PHP 8.2 underneath; 8.3 is the global one.
        for (const char *mm : {"82", "83"})
            QVERIFY(test::installDebianPhpAs(Paths::binPath(), mm));
        // The global version differs from the one chosen later, so an answer from 8.2 can only
        // come from the site's own setting.
        UserDefaults::setValue("activeVersion", "8.3");

        // Must be in place before Zenk::initialize runs.
        Zenk::setHelperInstallation(std::make_shared<test::UpToDateHelper>());
        test::Continuation continuation;
        Zenk::initialize(continuation);
        QCOMPARE(continuation.finished, 1);
        ZenkConfig::update([](ZenkConfig &config) { config.studio = false; });
        // A symbolic link can be made before its target exists, so this works although no 8.3 pool
        // has opened its socket yet.
        QVERIFY(QFile::link(Paths::baseDir() + "/zenk83.sock", Paths::baseDir() + "/zenk.sock"));
        Zenk::installCliTools();
        QVERIFY2(QFileInfo(Paths::binPath() + "zenk").isExecutable(), "the zenk tool was not installed");

        m_site = test::testRoot() + "/projects/shop";
        QVERIFY(test::writeFile(m_site + "/public/index.php",
                                "<?php echo 'shop on ', PHP_MAJOR_VERSION, '.', PHP_MINOR_VERSION, ' https=', "
                                "($_SERVER['HTTPS'] ?? 'off'), ' sapi=', PHP_SAPI;"));
        QVERIFY(test::writeFile(m_site + "/ostrel", ""));
        // The result of the tool is not looked at here; a link that failed shows up as a null site
        // just below.
        SiteTool::runQuietly({"link", "shop"}, {m_site, {}});
        KestroSiteLoader loader;
        KestroSitePtr site = loader.siteNamed("shop");
        QVERIFY2(site, "the linked folder is not a site");
        // The site must start without a certificate, or switching HTTPS on in the first test would
        // change nothing.
        QVERIFY(site->secured().isEmpty());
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
        // One spy serves both operations, because wait() returns only for a signal emitted after
        // it was called.
        QSignalSpy finished(rows(), &SiteEnvironmentRows::operationFinished);
        rows()->choosePhpVersion("8.2");
        // The call returns while the operation is still running, so the version is compared only
        // after operationFinished.
        QVERIFY(rows()->busy());
        QVERIFY(finished.wait(30000));
        QCOMPARE(rows()->phpVersion(), QStringLiteral("8.2"));

        QVERIFY(!rows()->httpsEnabled());
        rows()->setHttpsEnabled(true);
        QVERIFY(finished.wait(30000));
        QVERIFY(rows()->httpsEnabled());
        // Read from the view model and not from the rows, to show that the selected site itself
        // has changed.
        QCOMPARE(m_viewModel.selectedSite()->url(), QStringLiteral("https://shop.test"));
        QVERIFY(QFileInfo::exists(Paths::kestroCertificatesPath() + "shop.test.crt"));
        // The site's server block listens for https and hands PHP to the 8.2 pool.
        const QByteArray server = test::fileContents(Paths::kestroNginxPath() + "shop.test");
        QVERIFY2(server.contains("zenk_sock_82") && server.contains(" ssl "), server.constData());
    }

    void theSiteAnswersOverHttpsFromPhp82()
    {
        registry().setUpServices();
        registry().startAll();
        for (const QString &name : QStringList{"Nginx", "FPM-8.2"})
            QVERIFY2(waitForStatus(name, Status::active),
                     qPrintable(name + " did not become active\n" + logsOf(name) + "\nhelper:\n" + m_helper.output()));
        const QString ca = Paths::kestroConfigPath() + "CA/ZenkCASelfSigned.pem";
        ProgramOutput page;
        test::waitFor([&] {
            page = runProgram("curl", {"-s", "-S", "-i", "--max-time", "10", "--cacert", ca, "--resolve",
                                       QString("shop.test:%1:127.0.0.1").arg(m_httpsPort),
                                       QString("https://shop.test:%1/").arg(m_httpsPort)});
            return page.exitCode == 0 && page.text.startsWith("HTTP/2 200");
        }, 20000);
        // The condition is checked again outside the wait, so that a failure prints the last
        // answer together with the nginx log.
        QVERIFY2(page.text.startsWith("HTTP/2 200"), page.text + "\n" + logsOf("Nginx").toUtf8());
        QVERIFY2(page.text.contains("shop on 8.2 https=on sapi=fpm-fcgi"), page.text.constData());
        // The isolated pool of 8.2 served it: the global 8.3 pool has its own socket.
        QVERIFY(QFileInfo::exists(Paths::baseDir() + "/zenk82.sock"));
    }

    void cleanupTestCase()
    {
        m_inspector.reset();
        if (!test::processesOfBase(Paths::baseDir()).isEmpty())
            registry().stopAll();
        // nginx runs through the root helper, so the processes get up to 15 seconds to end before
        // the helper is stopped.
        test::waitFor([&] { return test::processesOfBase(Paths::baseDir()).isEmpty(); }, 15000);
        m_helper.stop();
        // Whatever is still alive is killed through a root command, since an ordinary user may not
        // signal processes owned by root.
        for (qint64 pid : test::processesOfBase(Paths::baseDir())) {
            const QStringList kill = test::rootCommand({"kill", "-9", QString::number(pid)});
            QProcess::execute(kill.first(), kill.mid(1));
        }
    }
};

// The platform is set before the application object reads it, and the data home is prepared before
// the test object and its members are built.
int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    test::useDataHomeWithBlank();
    InspectorE2eTest tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "tst_inspector_e2e.moc"
