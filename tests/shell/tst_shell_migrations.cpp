// The launch migrations: old configuration files brought up to date (golden files),
// a second run that changes nothing, and the flags that decide which steps run.

#include "core/Paths.h"
#include "core/UserDefaults.h"
#include "shell/LaunchMigrations.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using namespace zenk;

namespace {

// Holds two trees, before and after, whose relative paths target() maps to the same places on
// disk.
QString fixtures() { return test::sourceDir() + "/tests/shell/fixtures/migrations"; }

// Where each fixture folder lands in the base folder.
QString target(const QString& relative)
{
    // Cuts off the six characters of "nginx/", so "nginx/nginx.conf" becomes nginxConfigPath()
    // plus "nginx.conf". The configured paths must end in a slash for this to work.
    if (relative.startsWith("nginx/"))
        return Paths::nginxConfigPath() + relative.mid(6);
    // Any other path is taken to start with a folder name of six letters and a slash, without a
    // check. A new top-level fixture folder needs its own branch here.
    return Paths::kestroConfigPath() + relative.mid(7);
}

// Returns paths relative to root, so the same list serves for reading a fixture and for finding
// its target. QDirIterator promises no order, hence the sort.
QStringList fixtureFiles(const QString& root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    files.sort();
    return files;
}

// Stands in for the application: it answers the questions the migrations ask and records the
// actions they request. Tests set onboarding and installed before run(), as the lambdas read them
// only when called.
struct Hooks {
    bool onboarding = true;
    QStringList installed;
    QStringList calls;

    // The result holds lambdas that point to this object, so it must not outlive it. Each call
    // makes a new LaunchMigrations, which is how the tests imitate a later launch: only settings
    // and files carry over.
    LaunchMigrations make()
    {
        LaunchMigrations::Hooks hooks;
        hooks.onboardingCompleted = [this] { return onboarding; };
        hooks.supportedPhpVersions = [] { return QStringList{"8.6", "8.5", "8.4", "8.3", "8.2", "8.1", "8.0", "7.4"}; };
        hooks.installedPhpVersions = [this] { return installed; };
        hooks.injectPhpIniScanDirs = [this](const QString& v) { calls << "inject:" + v; };
        hooks.copyPhpConfig = [this](const QString& v) { calls << "copy:" + v; };
        hooks.resourcePath = "/opt/zenk/share/zenk";
        return LaunchMigrations(hooks);
    }
};

// Wipes all settings and the whole base folder, so Paths::baseDir() must point to a throwaway
// place when the tests run.
void resetState()
{
    auto settings = UserDefaults::settings();
    settings->clear();
    settings->sync();
    QDir(Paths::baseDir()).removeRecursively();
}

} // namespace

class ShellMigrationsTest : public QObject {
    Q_OBJECT

private slots:
    // QTest calls this before every test function and every data row, so each starts with no flag
    // set and no file present.
    void init() { resetState(); }

    void oldFilesAreMigratedAndASecondRunChangesNothing()
    {
        for (const QString& file : fixtureFiles(fixtures() + "/before"))
            QVERIFY(test::writeFile(target(file), test::fileContents(fixtures() + "/before/" + file)));
        // Decides where the debug socket link must point: "8.4" becomes the 84 in
        // zenk-debug84.sock.
        UserDefaults::setValue("activeVersion", "8.4");

        Hooks hooks;
        hooks.make().run();

        const QString config = QDir(Paths::configRootPath()).absolutePath();
        // Walks the after tree, so a file that the migrations create is compared too. The
        // placeholders stand for paths that are not fixed in the fixtures, such as the
        // configuration root of the machine at hand.
        for (const QString& file : fixtureFiles(fixtures() + "/after")) {
            QByteArray expected = test::fileContents(fixtures() + "/after/" + file);
            expected.replace("@RESOURCES@", "/opt/zenk/share/zenk");
            expected.replace("@CONFIG@", config.toUtf8());
            QCOMPARE(QString::fromUtf8(test::fileContents(target(file))), QString::fromUtf8(expected));
        }
        const QFileInfo debugLink(Paths::baseDir() + "/zenk-debug.sock");
        // isSymLink() holds for a dangling link as well, so no socket has to exist behind it.
        QVERIFY(debugLink.isSymLink());
        QCOMPARE(debugLink.symLinkTarget(), Paths::baseDir() + "/zenk-debug84.sock");

        // Once more, with every one-time flag forgotten: each edit is guarded by its text.
        QMap<QString, QByteArray> first;
        for (const QString& file : fixtureFiles(fixtures() + "/after"))
            first.insert(file, test::fileContents(target(file)));
        // With these flags gone the steps run again, this time on files that are already migrated.
        // An edit that did not recognise its own result would apply twice and change the bytes
        // compared below.
        for (const QString flag : {"migrated_php_ini", "migrated_xdebug", "migrated_adminer", "migrated_nginx_update",
                                    "migrated_nginx_mjs_mime_type"})
            UserDefaults::remove(flag);
        hooks.make().run();
        for (auto it = first.cbegin(); it != first.cend(); ++it)
            QCOMPARE(test::fileContents(target(it.key())), it.value());
    }

    void aFreshInstallationBeforeOnboarding()
    {
        QVERIFY(test::writeFile(Paths::phpConfigPath() + "php.ini", "memory_limit=1G\n"));
        Hooks hooks;
        hooks.onboarding = false;
        hooks.make().run();
        QVERIFY(UserDefaults::boolValue("migrated_php_ini"));
        // The php.ini step depends neither on nginx.conf nor on onboarding: the old file is gone
        // and the flag set on the very first launch.
        QVERIFY(!QFile::exists(Paths::phpConfigPath() + "php.ini"));
        // Without nginx.conf these steps wait for a later launch.
        for (const QString flag : {"migrated_xdebug", "migrated_adminer", "migrated_nginx_mjs_mime_type"})
            QVERIFY2(!UserDefaults::contains(flag), qPrintable(flag));
        // Onboarding not completed: the http2 step does not run.
        QVERIFY(!UserDefaults::contains("migrated_nginx_update"));
        // Compared as text, so a stored boolean true and a stored string "true" both pass.
        QCOMPARE(UserDefaults::value("check_php_updates").toString(), QString("true"));
        QCOMPARE(UserDefaults::value("check_devtools_updates").toString(), QString("true"));
        QVERIFY(hooks.calls.isEmpty());
    }

    void installedVersionsGetTheirOwnConfigurationNewestFirst()
    {
        Hooks hooks;
        hooks.installed = {"8.4", "8.2"};
        hooks.make().run();
        // Each version is finished, scan directories first and then the configuration, before the
        // next one starts.
        QCOMPARE(hooks.calls, (QStringList{"inject:8.4", "copy:8.4", "inject:8.2", "copy:8.2"}));
        hooks.calls.clear();
        // The hooks still report both versions as installed, so the silence shows that the
        // finished work is remembered between launches.
        hooks.make().run();
        QVERIFY(hooks.calls.isEmpty());
    }

    void storedUpdateCheckDefaultsAreKept()
    {
        UserDefaults::setValue("check_php_updates", false);
        Hooks hooks;
        hooks.make().run();
        // The fallback passed here is the opposite of the expected value in both lines, so a
        // missing key fails the test instead of passing by default.
        QCOMPARE(UserDefaults::boolValue("check_php_updates", true), false);
        QCOMPARE(UserDefaults::boolValue("check_devtools_updates", false), true);
    }

    void withoutAnActiveVersionNoSocketLinkIsTouched()
    {
        QVERIFY(test::writeFile(Paths::nginxConfigPath() + "nginx.conf", "http {}\n"));
        // The link points to a place that does not exist, so any attempt to renew it would show in
        // the target. No active version is stored, as init() cleared the settings.
        QVERIFY(QFile::link("/nowhere/zenk-debug82.sock", Paths::baseDir() + "/zenk-debug.sock"));
        Hooks hooks;
        hooks.make().run();
        // The flag is set even though the link was left alone, so this step is not tried again on
        // the next launch.
        QVERIFY(UserDefaults::boolValue("migrated_xdebug"));
        QCOMPARE(QFileInfo(Paths::baseDir() + "/zenk-debug.sock").symLinkTarget(), QString("/nowhere/zenk-debug82.sock"));
        // nginx.conf had neither the addons anchor nor the old mjs line: unchanged, flags set.
        QCOMPARE(test::fileContents(Paths::nginxConfigPath() + "nginx.conf"), QByteArray("http {}\n"));
        QVERIFY(UserDefaults::boolValue("migrated_nginx_mjs_mime_type"));
    }

    void aSiteFileThatIsNotUtf8EndsThePass()
    {
        QVERIFY(test::writeFile(Paths::nginxConfigPath() + "nginx.conf", "http {}\n"));
        QVERIFY(test::writeFile(Paths::kestroNginxPath() + "a.test", "fastcgi_pass unix:/x/zenk84.sock;\n"));
        // The byte 0xFF never occurs in valid UTF-8. The file sits between two good ones by name,
        // so the results for a.test and c.test show where the pass stopped.
        QVERIFY(test::writeFile(Paths::kestroNginxPath() + "b.test", QByteArray("\xff\xfe broken")));
        QVERIFY(test::writeFile(Paths::kestroNginxPath() + "c.test", "fastcgi_pass unix:/x/zenk82.sock;\n"));
        Hooks hooks;
        hooks.make().run();
        // The socket path is replaced by a variable named after the version: zenk84.sock becomes
        // $zenk_sock_84. c.test would have changed in the same way, but keeps its path because
        // b.test ended the pass.
        QCOMPARE(test::fileContents(Paths::kestroNginxPath() + "a.test"), QByteArray("fastcgi_pass $zenk_sock_84;\n"));
        QCOMPARE(test::fileContents(Paths::kestroNginxPath() + "c.test"), QByteArray("fastcgi_pass unix:/x/zenk82.sock;\n"));
        // The flag is set despite the early end, so it does not prove that every site file was
        // rewritten.
        QVERIFY(UserDefaults::boolValue("migrated_xdebug"));
    }

    // Pools that an older version wrote with one spare worker get two, once; a pool tuned
    // by hand and the debug pools keep what they have.
    void poolsWithOneSpareWorkerGetTwo_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        // A maximum of 3 leaves room for a minimum of 2. The clear_env line shows that text after
        // the edited line survives.
        const QByteArray tail = "pm.max_spare_servers = 3\nclear_env = no\n";
        QTest::newRow("older template") << "8.4-fpm.conf"
                                        << "pm.start_servers = 2\npm.min_spare_servers = 1\n" + tail
                                        << "pm.start_servers = 2\npm.min_spare_servers = 2\n" + tail;
        // The line is matched whatever its spacing and written back in the plain form, without the
        // trailing blanks.
        QTest::newRow("spaces around") << "8.2-fpm.conf" << "pm.min_spare_servers   =  1  \n" + tail
                                       << "pm.min_spare_servers = 2\n" + tail;
        QTest::newRow("already two") << "8.3-fpm.conf" << "pm.min_spare_servers = 2\n" + tail
                                     << "pm.min_spare_servers = 2\n" + tail;
        // A minimum of 2 would exceed this maximum of 1, and PHP-FPM refuses to start with such a
        // pool.
        const QByteArray tuned = "pm.min_spare_servers = 1\npm.max_spare_servers = 1\n";
        QTest::newRow("tuned maximum") << "8.1-fpm.conf" << tuned << tuned;
        const QByteArray commented = ";pm.min_spare_servers = 1\n" + tail;
        QTest::newRow("commented out") << "8.0-fpm.conf" << commented << commented;
        // The text alone would qualify for the edit, so it is the file name that protects this
        // pool.
        const QByteArray debug = "pm.min_spare_servers = 1\n" + tail;
        QTest::newRow("debug pool") << "8.4-fpm-debug.conf" << debug << debug;
    }

    void poolsWithOneSpareWorkerGetTwo()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        const QString path = Paths::fpmConfigPath() + file;
        QVERIFY(test::writeFile(path, before));
        Hooks hooks;
        hooks.make().run();
        QCOMPARE(test::fileContents(path), after);
        // Holds for the untouched rows too: the flag records that the step ran, not that it
        // changed something. No nginx.conf is written here, so this step does not wait for one.
        QVERIFY(UserDefaults::boolValue("migrated_fpm_spare_workers"));
        // Done once: a file put back afterwards is the user's choice.
        QVERIFY(test::writeFile(path, before));
        hooks.make().run();
        QCOMPARE(test::fileContents(path), before);
    }
};

QTEST_GUILESS_MAIN(ShellMigrationsTest)
#include "tst_shell_migrations.moc"
