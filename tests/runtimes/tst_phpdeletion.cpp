// "Delete" on a PHP version's row: which alert it shows, the texts of those alerts, and
// what a confirmed deletion does in which order (unisolate the sites, delete the files,
// post "PHPVersionDeleted", check the version for updates).
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include "core/Paths.h"
#include "core/UserDefaults.h"
#include "platform/AppEvents.h"
#include "runtimes/PhpVersion.h"
#include "runtimes/PhpVersionDeletion.h"
#include "startup/LocalPhpVersionSites.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QtTest>

#include <unistd.h>

using namespace zenk;
using Alert = PhpVersionDeletion::Alert;

namespace {

// Shared tail of the expected message: the table rows and the handed-in model's test put the site
// list and ". " in front of it.
const QString kUnisolateQuestion = "Would you like to unisolate these sites and delete the version? After "
                                   "unisolating, the sites will be served with the default PHP version.";

// Two executable scripts are enough for isInstalled() to hold, and nothing here runs them. The
// php.ini goes into the folder named by the digits ("8.3" gives "83"), where the tests later look
// to see whether the configuration went too.
void install(const QString& version)
{
    PhpVersion* php = PhpVersion::find(version);
    test::mustWriteFile(php->cliBinaryPath(), "#!/bin/sh\n", test::ownerExecutable);
    test::mustWriteFile(php->fpmBinaryPath(), "#!/bin/sh\n", test::ownerExecutable);
    test::mustWriteFile(Paths::phpVersionConfigPath(php->versionDigits()) + "php.ini", "memory_limit = 128M\n");
}

// Has no trailing slash: callers append "/" and a site name, and config.json gets its own slash.
QString parked() { return test::testRoot() + "/sites"; }

// Sites in the parked folder, each isolated to `digits` ("83") or to none ("").
void makeSites(const QList<QPair<QString, QString>>& sites)
{
    // Both folders go first. A site's folder and its isolation live in different places, so
    // clearing one alone would carry sites or isolations over from the previous test.
    QDir(parked()).removeRecursively();
    QDir(Paths::kestroNginxPath()).removeRecursively();
    // The parked folder is the one path in the configuration. With the tld "test", the folder
    // "blog" pairs with the nginx file "blog.test" written below.
    test::mustWriteFile(Paths::kestroConfigPath() + "config.json",
                        ("{\"tld\":\"test\",\"loopback\":\"127.0.0.1\",\"paths\":[\"" + parked() + "/\"]}").toUtf8());
    // QVERIFY returns without a value when it fails, so this helper has to return void.
    QVERIFY(QDir().mkpath(parked()));
    for (const auto& [name, digits] : sites) {
        QVERIFY(QDir().mkpath(parked() + "/" + name));
        // {"blog", "83"} writes blog.test with the line "# ISOLATED_PHP_VERSION=83". A site with
        // "" gets no file at all, which is what leaves it on the global version.
        if (!digits.isEmpty())
            test::mustWriteFile(Paths::kestroNginxPath() + name + ".test",
                                ("# ISOLATED_PHP_VERSION=" + digits + "\nserver { }\n").toUtf8());
    }
}

// A stand-in for the command-line tool: one line per call with its folder, its
// arguments and whether PHP 8.3's binary was still there.
QString toolLog() { return test::testRoot() + "/tool.log"; }

// The path of the 8.3 binary is written into the script as text, so the script can test for that
// file itself whenever it is called.
void installTool()
{
    const QByteArray php = PhpVersion::find("8.3")->cliBinaryPath().toUtf8();
    // A call logs "folder|arguments|state", with the arguments joined by spaces, such as
    // "<root>/sites/blog|unisolate --site=blog|present". The state is read while the tool runs,
    // which lets the log prove that unisolating came before the files were deleted.
    test::mustWriteFile(Paths::binPath() + "zenk",
                        "#!/bin/bash\n"
                        "state=gone; [ -e '" + php + "' ] && state=present\n"
                        "printf '%s|%s|%s\\n' \"$PWD\" \"$*\" \"$state\" >> '" + toolLog().toUtf8() + "'\n",
                        test::ownerExecutable);
    // Without this, calls logged in an earlier test would count in the next one.
    QFile::remove(toolLog());
}

// The script creates the log on its first call, so a missing file means no calls. Lines end in a
// newline, and the empty part after the last one is dropped.
QStringList toolCalls()
{
    if (!QFile::exists(toolLog()))
        return {};
    return QString::fromUtf8(test::fileContents(toolLog())).split('\n', Qt::SkipEmptyParts);
}

// Records every "PHPVersionDeleted" with what could be seen at that moment.
struct DeletedNotices : QObject {
    // Values copied when the notice arrives. Reading them from the version after the test's wait
    // would show the later state, for example a flag the update check has cleared by then.
    struct Notice {
        bool installed;
        bool updateAvailable;
    };
    QList<Notice> notices;
    // Has to be constructed before confirm(), or a notice could be missed. The object is the
    // connection's context, so the connection ends with it. It declares no signals or slots of its
    // own and so does without Q_OBJECT.
    explicit DeletedNotices(PhpVersion* php)
    {
        // The lambda takes just the name, as Qt lets a receiver ignore trailing signal arguments.
        // Other notices pass through here too and are skipped by name.
        connect(&AppEvents::shared(), &AppEvents::notified, this, [this, php](const QString& name) {
            if (name == "PHPVersionDeleted")
                notices.append({php->isInstalled(), php->updateAvailable()});
        });
    }
};

// Sites of a stand-in model: the versions it was asked about, and each unisolate with
// whether PHP 8.3's binary was still there at that moment.
struct RecordingSites : PhpVersionSites {
    // Filled by the test before the request. The order given here is the order the alert text and
    // the unisolating are expected to follow.
    QStringList names;
    // Gains one entry per question, so comparing it with a one-item list also proves that the
    // model was asked once.
    QStringList askedVersions;
    QStringList unisolated;
    // Returns the same names whatever version is asked for; the version is merely recorded. The
    // callbacks hold a plain pointer to this object, so it must outlive them, while the name is
    // copied into each one.
    QList<Site> sitesUsing(const QString& version) override
    {
        askedVersions.append(version);
        QList<Site> sites;
        for (const QString& name : names)
            sites.append({name, [this, name] {
                              // Looked up when the callback runs, not when the list is built, so
                              // "gone" would reveal files deleted too early.
                              const bool present = PhpVersion::find("8.3")->isInstalled();
                              unisolated.append(name + (present ? "|present" : "|gone"));
                          }});
        return sites;
    }
};

} // namespace

// The tests share one starting point from init(): 8.3 is the version to delete, 8.2 is installed
// and active, and there are no sites. A test changes what it needs from there, asks with
// requestDelete(), then confirms or dismisses.
class PhpDeletionTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void alertFollowsActiveVersionAndSites_data();
    void alertFollowsActiveVersionAndSites();
    void activeVersionIsNeverDeleted();
    void sitesAreUnisolatedInOrderBeforeTheFilesGo();
    void sitesComeFromTheModelHandedIn();
    void confirmedDeletionPostsOnceTheFilesAreGone();
    void dismissedAlertDeletesNothing();
    void failedDeletionStillPostsThenChecksForUpdates();
};

void PhpDeletionTest::initTestCase()
{
    // The tests delete files and change settings under the home folder. If HOME lies outside the
    // test root, this failure keeps Qt Test from running any test function.
    QVERIFY(qEnvironmentVariable("HOME").startsWith(test::testRoot()));
    // A refused connection: the update check fails at once instead of leaving the machine.
    qputenv("ZENK_PHP_UPDATE_API_URL", QByteArray("http://127.0.0.1:") + QByteArray::number(test::freePort()));
}

// Runs before each test function and, for the table-driven one, before each row.
void PhpDeletionTest::init()
{
    // Clearing the whole catalogue makes the newest installed version predictable: once the two
    // installs below are done it is 8.3, on which the row without a stored version depends.
    for (PhpVersion* version : PhpVersion::catalogue()) {
        QFile::remove(version->cliBinaryPath());
        QFile::remove(version->fpmBinaryPath());
    }
    install("8.3");
    install("8.2");
    // With 8.2 active, 8.3 may be deleted, and sites that aren't isolated don't count as its
    // users.
    UserDefaults::setValue("activeVersion", "8.2");
    makeSites({});
    installTool();
}

// The alert is passed as an int, so the enum needs no metatype of its own.
void PhpDeletionTest::alertFollowsActiveVersionAndSites_data()
{
    QTest::addColumn<QString>("active");      // "" for no stored active version
    QTest::addColumn<QStringList>("isolated");  // sites isolated to 8.3
    QTest::addColumn<int>("users");             // sites that run 8.3, isolated or not
    QTest::addColumn<int>("alert");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("destructive");

    // There are sites on disk here as well: "plain" follows the active 8.2 and "legacy" is
    // isolated to 8.2, which leaves 8.3 with 0 users.
    QTest::newRow("unused") << "8.2" << QStringList{} << 0 << int(Alert::ConfirmDeletion) << "Confirm Deletion"
                            << "Are you sure you want to delete PHP version 8.3?" << "Delete" << true;
    // With nothing stored, sites that aren't isolated run the default version, the
    // newest installed one (8.3 here), and so count as using it.
    QTest::newRow("no active version stored") << "" << QStringList{} << 1 << int(Alert::SitesUsingVersion)
                                              << "Cannot Delete PHP Version"
                                              << "The following sites are using this PHP version: plain. "
                                                     + kUnisolateQuestion
                                              << "Unisolate and Delete" << true;
    // "plain" runs the active 8.3, hence 1 user, yet the active-version alert takes precedence
    // over the one about sites.
    QTest::newRow("active") << "8.3" << QStringList{} << 1 << int(Alert::ActiveVersion) << "Cannot Delete Active Version"
                            << "You cannot delete the active PHP version (8.3). Please switch to a different version "
                               "first."
                            << "OK" << false;
    // The 2 users are "blog", by isolation, and "plain", through the active version.
    QTest::newRow("active and used") << "8.3" << QStringList{"blog"} << 2 << int(Alert::ActiveVersion)
                                     << "Cannot Delete Active Version"
                                     << "You cannot delete the active PHP version (8.3). Please switch to a "
                                        "different version first."
                                     << "OK" << false;
    QTest::newRow("one site") << "8.2" << QStringList{"blog"} << 1 << int(Alert::SitesUsingVersion)
                              << "Cannot Delete PHP Version"
                              << "The following sites are using this PHP version: blog. " + kUnisolateQuestion
                              << "Unisolate and Delete" << true;
    // The sites are created as shop, blog, api and expected in alphabetical order. Three is the
    // most the text names, so there is no "more" yet.
    QTest::newRow("three sites") << "8.2" << QStringList{"shop", "blog", "api"} << 3 << int(Alert::SitesUsingVersion)
                                 << "Cannot Delete PHP Version"
                                 << "The following sites are using this PHP version: api, blog, shop. "
                                        + kUnisolateQuestion
                                 << "Unisolate and Delete" << true;
    // Three of the five are named and the rest counted: 5 - 3 = 2 more.
    QTest::newRow("five sites") << "8.2" << QStringList{"e", "d", "c", "b", "a"} << 5 << int(Alert::SitesUsingVersion)
                                << "Cannot Delete PHP Version"
                                << "The following sites are using this PHP version: a, b, c, and 2 more. "
                                       + kUnisolateQuestion
                                << "Unisolate and Delete" << true;
}

void PhpDeletionTest::alertFollowsActiveVersionAndSites()
{
    QFETCH(QString, active);
    QFETCH(QStringList, isolated);
    QFETCH(int, users);
    QFETCH(int, alert);
    QFETCH(QString, title);
    QFETCH(QString, message);
    QFETCH(QString, button);
    QFETCH(bool, destructive);

    // The key is removed instead of set to "", so the row tests a setting that is really absent.
    // activeVersion() then answers "none".
    if (active.isEmpty())
        UserDefaults::remove("activeVersion");
    else
        UserDefaults::setValue("activeVersion", active);
    // Beside the isolated sites: one on the global version (which counts when that is
    // 8.3) and one isolated to another version.
    QList<QPair<QString, QString>> sites{{"plain", ""}, {"legacy", "82"}};
    for (const QString& name : isolated)
        sites.append({name, "83"});
    // Replaces the empty site list from init(), and has to come before the request that looks the
    // sites up.
    makeSites(sites);

    PhpVersionDeletion deletion(PhpVersion::find("8.3"), std::make_shared<LocalPhpVersionSites>());
    QCOMPARE(deletion.alert(), Alert::None);
    QCOMPARE(int(deletion.requestDelete()), alert);
    QCOMPARE(deletion.activeVersion(), active.isEmpty() ? QStringLiteral("none") : active);
    QCOMPARE(deletion.sitesUsingVersion().size(), users);
    const auto content = deletion.alertContent();
    QCOMPARE(content.title, title);
    QCOMPARE(content.message, message);
    QCOMPARE(content.button, button);
    QCOMPARE(content.destructive, destructive);
    // The two flags agree in every row: the active-version alert has a lone OK, while the alerts
    // that lead to a deletion can be cancelled.
    QCOMPARE(content.cancellable, destructive);
}

void PhpDeletionTest::activeVersionIsNeverDeleted()
{
    UserDefaults::setValue("activeVersion", "8.3");
    // An isolated site is set up so that a wrongly started unisolate would show in the tool's log.
    makeSites({{"blog", "83"}});
    PhpVersion* php = PhpVersion::find("8.3");
    DeletedNotices notices(php);
    PhpVersionDeletion deletion(php, std::make_shared<LocalPhpVersionSites>());
    QCOMPARE(deletion.requestDelete(), Alert::ActiveVersion);

    bool finished = false;
    // Returns false and drops the completion. The wait that follows gives work started by mistake
    // time to show itself before the checks.
    QVERIFY(!deletion.confirm([&] { finished = true; }));
    QTest::qWait(300);
    QVERIFY(php->isInstalled());
    QVERIFY(QFile::exists(Paths::phpVersionConfigPath("83") + "php.ini"));
    QVERIFY(toolCalls().isEmpty());  // no site touched
    QVERIFY(notices.notices.isEmpty());
    QVERIFY(!finished);
}

void PhpDeletionTest::sitesAreUnisolatedInOrderBeforeTheFilesGo()
{
    // "shop" is created before "blog" but expected after it. "legacy" and "plain" don't run 8.3,
    // so the log must not name them.
    makeSites({{"shop", "83"}, {"blog", "83"}, {"legacy", "82"}, {"plain", ""}});
    PhpVersion* php = PhpVersion::find("8.3");
    DeletedNotices notices(php);
    PhpVersionDeletion deletion(php, std::make_shared<LocalPhpVersionSites>());
    QCOMPARE(deletion.requestDelete(), Alert::SitesUsingVersion);

    bool finished = false;
    QVERIFY(deletion.confirm([&] { finished = true; }));
    // Checked without waiting for the completion: confirming closes the alert by itself.
    QCOMPARE(deletion.alert(), Alert::None);
    QVERIFY(test::waitFor([&] { return finished; }, 20000));

    // In list order, each from its own folder, all while the version was still there.
    QCOMPARE(toolCalls(), (QStringList{parked() + "/blog|unisolate --site=blog|present",
                                       parked() + "/shop|unisolate --site=shop|present"}));
    QVERIFY(!php->isInstalled());
    QVERIFY(!QFile::exists(Paths::phpVersionConfigPath("83") + "php.ini"));
    QCOMPARE(notices.notices.size(), 1);
    // The binaries were already gone when the notice was posted, not merely by the end of the
    // test.
    QVERIFY(!notices.notices.first().installed);
    QVERIFY(PhpVersion::find("8.2")->isInstalled());
}

void PhpDeletionTest::sitesComeFromTheModelHandedIn()
{
    // The parked folder holds a site on 8.3; only the model handed in is asked.
    makeSites({{"blog", "83"}});
    // The test keeps its own reference, since it reads the recorded calls after the deletion.
    auto sites = std::make_shared<RecordingSites>();
    // Deliberately not alphabetical, so that sorting the model's answer would be noticed.
    sites->names = {"zeta", "alpha", "mid", "last"};
    PhpVersion* php = PhpVersion::find("8.3");
    PhpVersionDeletion deletion(php, sites);
    QCOMPARE(deletion.requestDelete(), Alert::SitesUsingVersion);
    QCOMPARE(sites->askedVersions, QStringList{"8.3"});
    // In the model's order, the first three named.
    QCOMPARE(deletion.alertContent().message,
             "The following sites are using this PHP version: zeta, alpha, mid, and 1 more. " + kUnisolateQuestion);

    bool finished = false;
    QVERIFY(deletion.confirm([&] { finished = true; }));
    QVERIFY(test::waitFor([&] { return finished; }, 20000));
    // The alert names three sites, but all four are unisolated.
    QCOMPARE(sites->unisolated, (QStringList{"zeta|present", "alpha|present", "mid|present", "last|present"}));
    QVERIFY(toolCalls().isEmpty());  // the parked site was not touched
    QVERIFY(!php->isInstalled());
}

void PhpDeletionTest::confirmedDeletionPostsOnceTheFilesAreGone()
{
    PhpVersion* php = PhpVersion::find("8.3");
    DeletedNotices notices(php);
    PhpVersionDeletion deletion(php, std::make_shared<LocalPhpVersionSites>());
    QCOMPARE(deletion.requestDelete(), Alert::ConfirmDeletion);
    bool finished = false;
    QVERIFY(deletion.confirm([&] { finished = true; }));
    QVERIFY(test::waitFor([&] { return finished; }, 10000));
    QVERIFY(!php->isInstalled());
    QCOMPARE(notices.notices.size(), 1);
    QVERIFY(!notices.notices.first().installed);
    QVERIFY(toolCalls().isEmpty());

    // The alert is closed: pressing its button again deletes nothing more.
    QVERIFY(!deletion.confirm());
}

void PhpDeletionTest::dismissedAlertDeletesNothing()
{
    makeSites({{"blog", "83"}});
    PhpVersion* php = PhpVersion::find("8.3");
    DeletedNotices notices(php);
    PhpVersionDeletion deletion(php, std::make_shared<LocalPhpVersionSites>());
    QCOMPARE(deletion.requestDelete(), Alert::SitesUsingVersion);
    deletion.dismissAlert();
    QCOMPARE(deletion.alert(), Alert::None);
    // Dismissing ends the request, so a confirm() after it has nothing to act on and returns
    // false.
    QVERIFY(!deletion.confirm());
    QTest::qWait(300);
    QVERIFY(php->isInstalled());
    QVERIFY(toolCalls().isEmpty());
    QVERIFY(notices.notices.isEmpty());
    // What the request found stays until the next one.
    QCOMPARE(deletion.sitesUsingVersion().size(), 1);
}

void PhpDeletionTest::failedDeletionStillPostsThenChecksForUpdates()
{
    // The failure is provoked through folder permissions, which don't hold root back.
    if (::geteuid() == 0)
        ZENK_CANNOT_RUN_HERE("root removes files from read-only folders; this test runs as an ordinary user (CI: zenktest)");
    PhpVersion* php = PhpVersion::find("8.3");
    // Set so that the notice can show the flag still up and the end of the test can show it
    // cleared, which gives the order of the two steps.
    php->setUpdateAvailable(true);
    const QString bin = Paths::binPath();
    const auto permissions = QFile::permissions(bin);
    // Deleting a file needs write permission on its folder. Read and execute stay, so
    // isInstalled() can still find the binaries.
    QVERIFY(QFile::setPermissions(bin, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    // Runs on every way out, including a failed check. A folder left read-only would keep later
    // tests from replacing the binaries and the tool.
    const auto restore = qScopeGuard([&] { QFile::setPermissions(bin, permissions); });

    DeletedNotices notices(php);
    PhpVersionDeletion deletion(php, std::make_shared<LocalPhpVersionSites>());
    QCOMPARE(deletion.requestDelete(), Alert::ConfirmDeletion);
    bool finished = false;
    QVERIFY(deletion.confirm([&] { finished = true; }));
    QVERIFY(test::waitFor([&] { return finished; }, 10000));

    // The files stayed; the notice came first, and the update check after it (which
    // could not reach the update API and cleared the flag).
    QVERIFY(php->isInstalled());
    QCOMPARE(notices.notices.size(), 1);
    QVERIFY(notices.notices.first().installed);
    QVERIFY(notices.notices.first().updateAvailable);
    // Read right after the completion, so the update check had ended before the completion was
    // called.
    QVERIFY(!php->updateAvailable());
}

// The asynchronous steps and their waits need an event loop but no GUI, so the tests run without a
// display.
QTEST_GUILESS_MAIN(PhpDeletionTest)
#include "tst_phpdeletion.moc"
