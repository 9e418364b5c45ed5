// The carry-over of a stand-alone Kestro installation: golden nginx files, the merged
// parked folders, the linked sites and certificates, all run twice; and the cases where
// a step stops or nothing may happen at all.
#include "KestroMigration.h"
#include "core/Paths.h"
#include "sites/KestroConfig.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTest>

#include <unistd.h>

using namespace zenk;

namespace {

QString fixture(const QString& name)
{
    return test::sourceDir() + "/tests/onboarding/fixtures/migration/" + name;
}

// Reads the destination exactly as stored. Resolving it would turn a relative link into an
// absolute path and hide whether it was copied unchanged. readlink adds no terminating zero, so
// the buffer is cut to the returned length; on failure the marker text makes the comparison fail
// readably.
QByteArray linkDestination(const QString& path)
{
    QByteArray buffer(4096, '\0');
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer.data(), buffer.size());
    return n < 0 ? QByteArray("<not a link>") : buffer.left(n);
}

// Creates the parent folder first, since symlink does not. The destination is stored as given,
// whether relative or absolute, and the result is false when something already exists at the
// link's place.
bool makeLink(const QByteArray& destination, const QString& at)
{
    QDir().mkpath(QFileInfo(at).path());
    return ::symlink(destination.constData(), QFile::encodeName(at).constData()) == 0;
}

} // namespace

class OnboardingMigrationTest : public QObject {
    Q_OBJECT

private:
    // Set again by init() before each test, so a test can rely on the standard paths.
    KestroMigrationPaths m_paths;

    // Drops the closing slash, so ".../config/kestro/" becomes ".../config/kestro", the form the
    // golden files expect before their own slash.
    QString cfgNoSlash() const { return m_paths.configFolder.chopped(1); }

    // The golden files hold placeholders where paths depend on the machine; they are filled with
    // this run's paths before comparing.
    QByteArray expected(const QString& name) const
    {
        QString text = QString::fromUtf8(test::fileContents(fixture("expected/" + name)));
        text.replace("{cfg}", cfgNoSlash()).replace("{base}", m_paths.baseFolder).replace("{server}", m_paths.serverScript);
        return text.toUtf8();
    }

private slots:
    // Qt Test calls this before each test function and each data row, so leftovers of one test
    // cannot influence the next.
    void init()
    {
        m_paths = KestroMigrationPaths::standard();
        QDir(m_paths.oldFolder).removeRecursively();
        QDir(m_paths.configFolder).removeRecursively();
        QVERIFY(m_paths.oldFolder.startsWith(QDir::homePath() + "/.config/kestro"));
        // The tests append names directly to configFolder, so it needs its closing slash, and
        // cfgNoSlash() removes exactly that character.
        QVERIFY(m_paths.configFolder.endsWith("/config/kestro/"));
    }

    void aFullInstallationIsCarriedOverTheSameWayTwice()
    {
        const QString old = m_paths.oldFolder;
        // The three paths cover three cases: the old tool's own Sites folder is left out,
        // /srv/code/ is added, and /home/x/Sites/ is already known and must not appear twice. The
        // tld and loopback differ from the application's, so overwriting them would be noticed.
        test::mustWriteFile(old + "/config.json",
                            "{\"tld\":\"old\",\"loopback\":\"10.0.0.9\",\"paths\":[\"" + old.toUtf8()
                                + "/Sites\",\"/srv/code/\",\"/home/x/Sites/\"]}");
        for (const QString& name : {QString("blog.test"), QString("shop.test")}) {
            QString text = QString::fromUtf8(test::fileContents(fixture("old/Nginx/" + name)));
            test::mustWriteFile(old + "/Nginx/" + name, text.replace("{old}", old).toUtf8());
        }
        test::mustWriteFile(old + "/Certificates/blog.test.crt", "certificate");
        test::mustWriteFile(old + "/Certificates/blog.test.key", "key");
        const QByteArray blog = QFile::encodeName(test::testRoot() + "/srv/code/blog");
        QVERIFY(QDir().mkpath(QFile::decodeName(blog)));
        QVERIFY(makeLink(blog, old + "/Sites/blog"));
        QVERIFY(QDir().mkpath(QDir::homePath() + "/projects/shop"));
        // Relative to ~/.config/kestro/Sites, three steps up lead to the home folder and so to
        // ~/projects/shop. Together with the absolute link for blog this covers both kinds of
        // destination.
        QVERIFY(makeLink("../../../projects/shop", old + "/Sites/shop"));
        // The application's own configuration exists (the start-up wrote it).
        test::mustWriteFile(m_paths.configFolder + "config.json",
                            "{\"tld\":\"test\",\"loopback\":\"127.0.0.1\",\"paths\":[\"/home/x/Sites/\"]}");

        // The second round meets the files, links and certificates of the first. The same checks
        // apply to both, so running the migration again must change nothing.
        for (int round = 1; round <= 2; ++round) {
            migrateKestroInstallation(true, m_paths);
            const QString label = QString("round %1").arg(round);

            for (const QString& name : {QString("blog.test"), QString("shop.test")})
                QCOMPARE(test::fileContents(m_paths.configFolder + "Nginx/" + name), expected("Nginx/" + name));

            const KestroConfig config = KestroConfig::load(m_paths.configFolder);
            // The old tool's own folders stay behind; nothing is added twice; the rest of
            // the record is the application's.
            QVERIFY2(config.paths == (QStringList{"/home/x/Sites/", "/srv/code/"}), qPrintable(label + ": " + config.paths.join(",")));
            QCOMPARE(config.tld, QString("test"));
            QCOMPARE(config.loopback, QString("127.0.0.1"));

            QCOMPARE(linkDestination(m_paths.configFolder + "Sites/blog"), blog);
            QCOMPARE(linkDestination(m_paths.configFolder + "Sites/shop"), QByteArray("../../../projects/shop"));
            QCOMPARE(test::fileContents(m_paths.configFolder + "Certificates/blog.test.crt"), QByteArray("certificate"));
            QCOMPARE(test::fileContents(m_paths.configFolder + "Certificates/blog.test.key"), QByteArray("key"));
            QVERIFY(QFileInfo(m_paths.configFolder + "Log").isDir());
        }
        // The old installation is only read.
        QCOMPARE(QDir(old + "/Nginx").entryList(QDir::Files).size(), 2);
        // The old socket name is still there, so the rewriting was done on the copy.
        QVERIFY(test::fileContents(old + "/Nginx/shop.test").contains("kestro.sock"));
    }

    // The old folder has content worth migrating, so only the false passed as first argument can
    // be what prevents the work.
    void nothingHappensWithoutADetectedInstallation()
    {
        test::mustWriteFile(m_paths.oldFolder + "/config.json", "{\"tld\":\"test\",\"loopback\":\"127.0.0.1\",\"paths\":[\"/a/\"]}");
        test::mustWriteFile(m_paths.oldFolder + "/Nginx/a.test", "server {}");
        migrateKestroInstallation(false, m_paths);
        QVERIFY(!QFileInfo::exists(m_paths.configFolder + "Log"));
        QVERIFY(!QFileInfo::exists(m_paths.configFolder + "Nginx"));
        QVERIFY(!QFileInfo::exists(m_paths.configFolder + "config.json"));
    }

    // init() has removed the application's folder and nothing writes its config.json here. The
    // merge must then leave the file absent instead of creating one from the old record.
    void withoutTheApplicationsConfigFileTheParkedFoldersAreNotStored()
    {
        test::mustWriteFile(m_paths.oldFolder + "/config.json",
                            "{\"tld\":\"test\",\"loopback\":\"127.0.0.1\",\"paths\":[\"/srv/code/\"]}");
        migrateKestroInstallation(true, m_paths);
        QVERIFY(!QFileInfo::exists(m_paths.configFolder + "config.json"));
        // The later steps still ran.
        QVERIFY(QFileInfo(m_paths.configFolder + "Log").isDir());
        QVERIFY(QFileInfo(m_paths.configFolder + "Sites").isDir());
    }

    void aPlainFolderAmongTheLinkedSitesStopsThatStepOnly()
    {
        QVERIFY(QDir().mkpath(m_paths.oldFolder + "/Sites/a-plain-folder"));
        QVERIFY(QDir().mkpath(test::testRoot() + "/srv/b"));
        // This link would be valid on its own. It must still not be carried over, because the
        // plain folder beside it stops the whole step.
        QVERIFY(makeLink(QFile::encodeName(test::testRoot() + "/srv/b"), m_paths.oldFolder + "/Sites/b-link"));
        test::mustWriteFile(m_paths.oldFolder + "/Certificates/c.crt", "c");
        migrateKestroInstallation(true, m_paths);
        // QDir::System makes the listing include broken links, which would otherwise be left out
        // and make the folder look empty.
        QVERIFY(QDir(m_paths.configFolder + "Sites").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).isEmpty());
        QCOMPARE(test::fileContents(m_paths.configFolder + "Certificates/c.crt"), QByteArray("c"));
    }

    // Only a.crt is in the way, yet b.crt must not arrive either: the copy ends at the conflict,
    // and the existing file keeps its content.
    void anExistingCertificateStopsTheCopyButNotTheNginxStep()
    {
        test::mustWriteFile(m_paths.oldFolder + "/Certificates/a.crt", "new a");
        test::mustWriteFile(m_paths.oldFolder + "/Certificates/b.crt", "new b");
        test::mustWriteFile(m_paths.configFolder + "Certificates/a.crt", "mine");
        test::mustWriteFile(m_paths.oldFolder + "/Nginx/x.test", "listen 443 ssl http2;\n");
        migrateKestroInstallation(true, m_paths);
        QCOMPARE(test::fileContents(m_paths.configFolder + "Certificates/a.crt"), QByteArray("mine"));
        QVERIFY(!QFileInfo::exists(m_paths.configFolder + "Certificates/b.crt"));
        // Without http2_push_preload the listen line keeps its http2.
        QCOMPARE(test::fileContents(m_paths.configFolder + "Nginx/x.test"), QByteArray("listen 443 ssl http2;\n"));
    }

    void rewrites_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("output");
        const QString old = "/home/u/.config/kestro";
        // The folder and the name are replaced while the version digits stay: kestro81.sock
        // becomes zenk81.sock, and kestro.sock without digits becomes zenk.sock.
        QTest::newRow("versioned socket") << "fastcgi_pass unix:" + old + "/kestro81.sock;"
                                          << "fastcgi_pass unix:/base/zenk81.sock;";
        QTest::newRow("default socket") << "fastcgi_pass unix:" + old + "/kestro.sock;" << "fastcgi_pass unix:/base/zenk.sock;";
        // The script lies outside the old folder here, so the match must depend on the file name
        // and not on the folder in front of it.
        QTest::newRow("server script anywhere") << "a \"/opt/tool/server.php\" b" << "a \"/res/kestro/server.php\" b";
        // Two lines change together: http2 leaves the listen line and returns as a directive of
        // its own in place of the push preload.
        QTest::newRow("push preload turns into http2 on")
            << "listen 443 ssl http2;\nhttp2_push_preload on;" << "listen 443 ssl;\nhttp2 on;";
        QTest::newRow("other text untouched") << "root /srv/site;" << "root /srv/site;";
    }

    void rewrites()
    {
        QFETCH(QString, input);
        // The values are assigned by position, so they must follow the field order of the struct:
        // old folder, configuration folder, base folder, server script. The paths are invented, as
        // the rewriting is tested on text alone.
        const KestroMigrationPaths paths{"/home/u/.config/kestro", "/base/config/kestro/", "/base",
                                         "/res/kestro/server.php"};
        QTEST(rewriteKestroNginxConfig(input, paths), "output");
    }
};

QTEST_GUILESS_MAIN(OnboardingMigrationTest)
#include "tst_onboarding_migration.moc"
