// The new-site wizard end to end, as the test user: the shipped framework installer
// runs with Debian's PHP, composer and npm against the fixture Composer repository
// (served on loopback by the stand-in server), the project lands in the parked sites
// folder and nginx with PHP-FPM (through the real root helper) serves it; a failing
// kit ends the run with its exit code and leaves no project; a linked folder with HTTPS
// and PHP 8.2 answers over https.
#include "core/Paths.h"
#include "core/UsageEvents.h"
#include "services/ServicesManager.h"
#include "services/optional/ServiceViewModel.h"
#include "services/optional/StoredService.h"
#include "sites/SiteEnvFile.h"
#include "startup/Zenk.h"
#include "tests/runtimes/StandinServer.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestProcesses.h"
#include "tests/support/TestSupport.h"
#include "tests/support/e2e/ServiceStack.h"
#include "wizard/WizardViewModel.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace zenk;

namespace {

// The step labels end in this single character, not in three dots. Building it from its code point
// keeps it independent of the source file's encoding.
const QString kEllipsis(QChar(0x2026));

} // namespace

// The cases build on each other, and QtTest runs them in the order they are declared. The folder
// is linked before the services start, its page is fetched after that, and the first created
// project expects to be alone in the sites folder. The later runs compare against a listing taken
// just before them, so they accept what earlier ones left. A case moved or run alone may therefore
// fail.
class WizardE2eTest : public QObject
{
    Q_OBJECT

private:
    test::ServiceStack m_stack;
    StandinServer m_standin;
    QString m_sites;
    // Both ports are 0 until the stack is set up. They appear in each fetched address because the
    // test's nginx need not listen on 80 and 443.
    quint16 m_httpPort = 0;
    quint16 m_httpsPort = 0;

    ServicesManager &registry() { return ServicesManager::shared(); }

    // Runs the wizard's create action to its end and returns the labels it reported.
    QStringList create(WizardViewModel &vm)
    {
        QStringList labels;
        // Collects each change of the label as it happens; the label read after the run would give
        // just the last step.
        connect(&vm, &WizardViewModel::currentStepLabelChanged, &vm,
                [&labels, &vm] { labels << vm.currentStepLabel(); });
        vm.createProject();
        // A run that was refused is over at once. The caller sees it in the view model's state, so
        // nothing is reported here.
        if (!vm.isBusy())
            return labels;
        // composer and npm are slow on a loaded machine; the run ends by itself.
        test::waitFor([&] { return !vm.isBusy(); }, 240000);
        // The lambda writes into the local list, so the connection is cut before the list goes
        // back to a caller whose view model lives on.
        disconnect(&vm, &WizardViewModel::currentStepLabelChanged, &vm, nullptr);
        return labels;
    }

private slots:
    void initTestCase()
    {
        const auto helper = m_stack.startHelper({"nginx", "dnsmasq", "php-fpm8.2", "curl", "openssl", "composer",
                                                 "unzip", "npm", "git"});
        // The error is read only on failure, since a successful result holds none.
        QVERIFY2(helper, helper ? "" : qPrintable(helper.error()));
        m_sites = test::testRoot() + "/Sites";
        QVERIFY(QDir().mkpath(m_sites));
        const auto ready = m_stack.setUp({.phpVersions = {"8.2"}, .activeVersion = "8.2", .sitesPath = m_sites});
        QVERIFY2(ready, ready ? "" : qPrintable(ready.error()));
        m_httpPort = m_stack.ports().http;
        m_httpsPort = m_stack.ports().https;
        // The post-start step copies the framework installer and the zenk tool into bin.
        Zenk::installCliTools();
        // The name is appended without a separator: the bin path already ends in a slash, as does
        // the config path used for the certificate.
        QVERIFY2(QFileInfo(Paths::binPath() + "torvane").isFile(), "the installer was not installed");
        QVERIFY2(test::fileContents(Paths::binPath() + "torvane").startsWith("#!/usr/bin/env php"),
                 "the installed torvane is not the PHP installer");

        QVERIFY2(m_standin.start(), qPrintable(m_standin.error()));
        // Child processes inherit the environment, so this has to be set before the first
        // installer run.
        qputenv("ZENK_PACKAGES_URL", (m_standin.baseUrl() + "/composer").toUtf8());
    }

    void cleanupTestCase()
    {
        m_stack.stop();
    }

    void linkWithHttpsAndPhp82()
    {
        // The folder lies outside the sites folder and has a space and capitals in its name; the
        // site is later reached as my-shop.test.
        const QString folder = test::testRoot() + "/projects/My Shop";
        // The page prints what PHP received in HTTPS, or "off" without it, so its text shows
        // whether the request really came in over TLS.
        QVERIFY(test::writeFile(folder + "/public/index.php",
                                "<?php echo 'Linked shop, https=', ($_SERVER['HTTPS'] ?? 'off');"));
        QVERIFY(test::writeFile(folder + "/composer.json", R"({"require": {"php": "^8.1|^8.2"}})"));
        WizardViewModel vm;
        vm.setName("My Shop");
        vm.setLinkedPathText(folder);
        vm.setLinkedPHPVersion("8.2");
        vm.setLinkedSecure(true);
        vm.linkExistingProject();
        // Linking has to be under way when the call returns; otherwise the wait below would end at
        // once and prove nothing.
        QVERIFY2(vm.isBusy(), qPrintable(vm.installerOutput()->text()));
        QVERIFY(test::waitFor([&] { return !vm.isBusy(); }, 60000));
        QVERIFY2(vm.isFinished() && !vm.hasError(), qPrintable(vm.installerOutput()->text()));
    }

    void servicesStart()
    {
        registry().setUpServices();
        registry().startAll();
        // Both are needed for a page: nginx takes the request and the 8.2 FPM runs its PHP.
        const auto active = m_stack.waitUntilActive({"Nginx", "FPM-8.2"});
        QVERIFY2(active, active ? "" : qPrintable(active.error()));
    }

    void theLinkedSiteAnswersOverHttps()
    {
        // Handing this CA to curl keeps the certificate check on, so the fetch also proves that
        // the site's certificate was signed by it.
        const QString ca = Paths::kestroConfigPath() + "CA/ZenkCASelfSigned.pem";
        test::ProgramOutput page;
        // The first tries may come too early, so it asks again for up to 20 s. The last answer
        // stays in page, and the checks below print it when they fail.
        test::waitFor([&] {
            page = test::fetch(QString("https://my-shop.test:%1/").arg(m_httpsPort), {"--cacert", ca});
            return page.exitCode == 0 && page.text.contains(" 200");
        }, 20000);
        QVERIFY2(page.exitCode == 0, page.text.constData());
        QVERIFY2(page.text.contains("Linked shop, https=on"), page.text.constData());
    }

    void createsServesAndReportsEachStepOnce()
    {
        WizardViewModel vm;
        QStringList opened;
        // Records the address instead of opening a browser.
        vm.setUrlOpener([&](const QString &url) { opened << url; });
        vm.setStudioSwitch([] { return false; });
        vm.setWorkingDirectory(m_sites);
        // The outer spaces are deliberate: the name has to be trimmed as well as turned into
        // "my-blog" for the folder and the host.
        vm.setName(" My Blog ");
        vm.setSelectedStarterKit("react");
        vm.setDatabase("sqlite");
        vm.setGit(true);

        const QStringList labels = create(vm);
        QVERIFY2(vm.isFinished() && !vm.hasError(), qPrintable(vm.installerOutput()->text()));
        const QString project = m_sites + "/my-blog";
        QVERIFY(QFileInfo(project + "/public/index.php").isFile());
        QVERIFY(QFileInfo(project + "/database/database.sqlite").isFile());
        QVERIFY(QFileInfo(project + "/vendor/pestphp/pest/composer.json").isFile());
        QVERIFY(QFileInfo(project + "/vendor/torvane/zarnix/composer.json").isFile());
        QVERIFY(QFileInfo(project + "/.git").isDir());
        // Holds only while this is the first project created. QDir::Dirs also lists links to
        // folders, so the shop linked earlier must not have put one here.
        QCOMPARE(QDir(m_sites).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{"my-blog"});

        const QStringList expected{
            "Creating the project from torvane/react-starter-kit" + kEllipsis,
            "Writing the environment file" + kEllipsis,
            "Preparing the database" + kEllipsis,
            "Setting up testing" + kEllipsis,
            "Setting up AI coding tools" + kEllipsis,
            "Installing dependencies" + kEllipsis,
            "Building assets" + kEllipsis,
            "Initialising a git repository" + kEllipsis,
        };
        // Each label once, in the installer's order. Steps that follow each other within
        // one read of the terminal give only the later label, so a quick step may be
        // passed over; the slow ones (composer, npm) are always seen.
        const QString seen = labels.join(" | ");
        // A set drops duplicates, so equal sizes mean that no label came twice.
        QCOMPARE(QSet<QString>(labels.begin(), labels.end()).size(), labels.size());
        qsizetype at = 0;
        for (const QString &label : labels) {
            // The search starts behind the previous match, which enforces the order while allowing
            // gaps. After labels 0 and 3, at is 4; label 1 would then not be found and the check
            // fails.
            const qsizetype found = expected.indexOf(label, at);
            QVERIFY2(found >= 0, qPrintable("out of order or unknown: " + label + " in " + seen));
            at = found + 1;
        }
        for (const QString &slow : {expected[0], expected[3], expected[4], expected[5]})
            QVERIFY2(labels.contains(slow), qPrintable(slow + " missing from " + seen));
        QCOMPARE(vm.createdHost(), QString("my-blog"));
        // Exactly one address, opened once, with plain http and without the test's port.
        QCOMPARE(opened, QStringList{"http://my-blog.test"});

        // The served page tells what the run achieved: the right name and kit, a migrated database
        // and built assets.
        const test::ProgramOutput page = test::fetch(QString("http://my-blog.test:%1/").arg(m_httpPort));
        QVERIFY2(page.text.contains("Welcome to my-blog (React kit)"), page.text.constData());
        QVERIFY2(page.text.contains("migrated: yes"), page.text.constData());
        QVERIFY2(page.text.contains("assets: built"), page.text.constData());
    }

    void theChosenMariaDbServiceIsWrittenIntoEnv()
    {
        StoredService maria;
        maria.id = QUuid::createUuid();
        maria.type.rawValue = "mariadb";
        maria.name = "MariaDB";
        // Not MariaDB's usual 3306, so finding 3307 in .env shows that it came from this service
        // and not from a default.
        maria.port = "3307";
        maria.version = "10.11";
        // The setter takes the whole list, so the new service is added to what is already stored.
        QList<StoredService> stored = ServiceViewModel::shared().storedServices();
        stored.append(maria);
        ServiceViewModel::shared().setStoredServices(stored);

        WizardViewModel vm;
        vm.setUrlOpener([](const QString &) {});
        vm.setStudioSwitch([] { return false; });
        vm.setWorkingDirectory(m_sites);
        vm.setName("Shop Db");
        vm.setSelectedStarterKit("none");
        vm.chooseDatabase("mariadb", maria.id.toString(QUuid::WithoutBraces));
        create(vm);
        QVERIFY2(vm.isFinished() && !vm.hasError(), qPrintable(vm.installerOutput()->text()));
        // The .env edit runs on the thread pool after the run.
        const QString env = m_sites + "/shop-db/.env";
        QVERIFY(test::waitFor([&] { return test::fileContents(env).contains("DB_PORT=3307"); }, 10000));
        const QString text = QString::fromUtf8(test::fileContents(env));
        // A missing key counts as "sqlite" and fails too. Any other driver name passes, as the
        // point is that the default was replaced.
        QVERIFY2(SiteEnvFile::value("DB_CONNECTION", text).value_or("sqlite") != "sqlite", qPrintable(text));
        QCOMPARE(SiteEnvFile::value("DB_HOST", text), std::optional<QString>("127.0.0.1"));
        QCOMPARE(SiteEnvFile::value("DB_PORT", text), std::optional<QString>("3307"));
    }

    void cancellingACreateStopsTheInstallerAndLeavesNoProject()
    {
        WizardViewModel vm;
        QStringList opened;
        vm.setUrlOpener([&](const QString &url) { opened << url; });
        vm.setStudioSwitch([] { return false; });
        vm.setWorkingDirectory(m_sites);
        vm.setName("Stopped Shop");
        vm.setSelectedStarterKit("livewire");
        // Earlier cases left their projects here, so the folder is compared with this listing
        // rather than expected to be empty.
        const QStringList before = QDir(m_sites).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        vm.createProject();
        QVERIFY2(vm.isBusy(), qPrintable(vm.installerOutput()->text()));
        // Stopped once the project exists and composer adds the test framework to it.
        QVERIFY(test::waitFor([&] { return vm.currentStepLabel().startsWith("Setting up testing"); }, 60000));
        // Shows that a live run is being cancelled, not one that has just ended.
        QVERIFY(vm.isBusy());
        // The view model stops being busy within the call, while the installer still needs time to
        // clean up; that is why the folder is checked with a wait and the flags are not.
        vm.cancelRun();
        QVERIFY(vm.cancelled());
        QVERIFY(!vm.isBusy());
        // The installer removes its half-made project as it stops.
        QVERIFY2(test::waitFor([&] {
                     return QDir(m_sites).entryList(QDir::AllEntries | QDir::NoDotAndDotDot) == before;
                 }, 15000),
                 qPrintable(QDir(m_sites).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(", ")));
        QVERIFY(!vm.isFinished());
        QVERIFY(opened.isEmpty());
    }

    void aFailingKitEndsWithItsCodeAndLeavesNoProject()
    {
        WizardViewModel vm;
        QStringList opened;
        vm.setUrlOpener([&](const QString &url) { opened << url; });
        vm.setStudioSwitch([] { return false; });
        vm.setWorkingDirectory(m_sites);
        // No name is set in this case; the project folder looked for below is "broken".
        vm.useCustomStarterKit("torvane/broken-starter-kit", "Broken");
        vm.confirmCustomStarterKit();
        const QStringList before = QDir(m_sites).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        create(vm);
        QVERIFY(vm.hasError());
        QVERIFY(!vm.isFinished());
        // The kit's own exit code, 3, has to reach the user, together with the message it printed.
        QVERIFY2(vm.installerOutput()->text().contains("Project creation failed (exit code 3)."),
                 qPrintable(vm.installerOutput()->text()));
        QVERIFY(vm.installerOutput()->text().contains("The kit could not prepare itself."));
        QVERIFY(!QFileInfo::exists(m_sites + "/broken/.env"));
        // Compared without a wait: by the time the failed run is reported as over, the half-made
        // project must already be gone.
        QCOMPARE(QDir(m_sites).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
        QVERIFY(opened.isEmpty());
    }
};

QTEST_MAIN(WizardE2eTest)
#include "tst_wizard_e2e.moc"
