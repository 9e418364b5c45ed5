// The Kestro configuration folder: config.json, certificates, isolation
// markers, the per-site records and the "name taken" check.
#include "SitesFixture.h"

#include "sites/KestroConfig.h"
#include "sites/KestroFolder.h"
#include "sites/SiteConfiguration.h"
#include "sites/SitePaths.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace zenk;
using namespace sitestest;

// Writes real files into the fixture's folder tree, calls the loaders and lookups on them, and
// compares the results with literal expectations. The slots share that tree and no members, so the
// order of the tests carries no meaning. Where a slot has a partner ending in _data, Qt Test runs
// it once per row and QFETCH picks up the row's columns by name. The recurring question is what
// damaged input costs: a bad config falls back to the defaults as a whole, and a bad site record
// empties the whole list.
class SitesConfigTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init before each test function and again before each data row, so a file
    // written for one row cannot leak into the next.
    void init() { resetTree(); }

    // Loading is all or nothing, which the isDefault column captures. The expected tld shows it
    // too: "test" is the default, while the usable files here say "dev", so a row expecting "test"
    // proves that nothing was merged from the file.
    void loadConfig_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("isDefault");
        QTest::addColumn<QString>("tld");
        QTest::addColumn<bool>("hasShareTool");
        QTest::addColumn<QStringList>("paths");

        QTest::newRow("complete") << QByteArray("{\"tld\":\"dev\",\"loopback\":\"127.0.0.2\",\"share-tool\":\"x\",\"paths\":[\"/a/\",\"/b/\"]}")
                                  << false << "dev" << true << QStringList{"/a/", "/b/"};
        QTest::newRow("no share tool") << QByteArray("{\"tld\":\"dev\",\"loopback\":\"127.0.0.1\",\"paths\":[]}")
                                       << false << "dev" << false << QStringList{};
        // An explicit null counts the same as an absent key: the file is still accepted and the
        // share tool is simply unset.
        QTest::newRow("null share tool") << QByteArray("{\"tld\":\"dev\",\"loopback\":\"127.0.0.1\",\"share-tool\":null,\"paths\":[]}")
                                         << false << "dev" << false << QStringList{};
        // The file's valid "dev" is discarded along with the rest, and hasShareTool is true
        // because the default config carries a share tool.
        QTest::newRow("missing paths gives the whole default")
            << QByteArray("{\"tld\":\"dev\",\"loopback\":\"127.0.0.1\"}") << true << "test" << true << QStringList{};
        QTest::newRow("wrong type") << QByteArray("{\"tld\":5,\"loopback\":\"127.0.0.1\",\"paths\":[]}")
                                    << true << "test" << true << QStringList{};
        // One entry of the wrong type rejects the file, not just that entry.
        QTest::newRow("path not a string") << QByteArray("{\"tld\":\"dev\",\"loopback\":\"l\",\"paths\":[1]}")
                                           << true << "test" << true << QStringList{};
        QTest::newRow("malformed") << QByteArray("{\"tld\":") << true << "test" << true << QStringList{};
        // The byte 0xff cannot occur in valid UTF-8, so this document is refused although its JSON
        // structure is complete.
        QTest::newRow("not utf-8") << QByteArray("{\"tld\":\"\xff\",\"loopback\":\"l\",\"paths\":[]}") << true << "test"
                                   << true << QStringList{};
        QTest::newRow("extra members ignored")
            << QByteArray("{\"tld\":\"dev\",\"loopback\":\"l\",\"paths\":[\"/p/\"],\"note\":\"x\"}") << false << "dev" << false
            << QStringList{"/p/"};
    }

    void loadConfig()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, isDefault);
        QFETCH(QString, tld);
        QFETCH(bool, hasShareTool);
        QFETCH(QStringList, paths);
        QVERIFY(writeText(kestro() + "/config.json", json));
        const KestroConfig c = KestroConfig::load(kestro());
        // Compares the equality result with the flag, so rows with a usable file also prove that
        // the loaded config differs from the default.
        QCOMPARE(c == KestroConfig::defaultConfig(), isDefault);
        QCOMPARE(c.tld, tld);
        QCOMPARE(c.shareTool.has_value(), hasShareTool);
        QCOMPARE(c.paths, paths);
    }

    void missingConfigIsDefault()
    {
        const KestroConfig c = KestroConfig::load(kestro());
        QCOMPARE(c.tld, QStringLiteral("test"));
        QCOMPARE(c.loopback, QStringLiteral("127.0.0.1"));
        // A missing file yields a share tool, but a valid file without the key yields none.
        // Absence of the file and absence of the key must stay distinct.
        QCOMPARE(c.shareTool, std::optional<QString>(QStringLiteral("lantaro")));
        QVERIFY(c.paths.isEmpty());
    }

    void saveRewritesOnlyKnownKeys()
    {
        QVERIFY(writeText(kestro() + "/config.json", "{\"tld\":\"dev\",\"loopback\":\"l\",\"paths\":[\"/p/\"],\"note\":\"x\"}"));
        KestroConfig c = KestroConfig::load(kestro());
        c.paths << "/q/";
        c.save();
        const QJsonObject o = QJsonDocument::fromJson(readText(kestro() + "/config.json")).object();
        // QJsonObject returns its keys sorted, hence the alphabetical list. "note" is gone because
        // the config does not carry it, and an unset share tool is left out instead of being
        // written as null.
        QCOMPARE(o.keys(), (QStringList{"loopback", "paths", "tld"}));
        QCOMPARE(KestroConfig::load(kestro()).paths, (QStringList{"/p/", "/q/"}));
    }

    // Saving needs an existing config.json. The other save tests therefore write one first, even
    // if it is just "{}".
    void saveNeverCreatesTheFile()
    {
        KestroConfig::defaultConfig().save();
        QVERIFY(!QFileInfo::exists(kestro() + "/config.json"));
    }

    void saveWritesShareToolAndEmptyPaths()
    {
        QVERIFY(writeText(kestro() + "/config.json", "{}"));
        KestroConfig::defaultConfig().save();
        const QJsonObject o = QJsonDocument::fromJson(readText(kestro() + "/config.json")).object();
        QCOMPARE(o.value("share-tool").toString(), QStringLiteral("lantaro"));
        QVERIFY(o.value("paths").isArray());
        // fromJson returns an optional, so the expected value is wrapped too; an empty result
        // would mean that the encoder's own output was rejected.
        QCOMPARE(KestroConfig::fromJson(KestroConfig::defaultConfig().toJson()), std::optional(KestroConfig::defaultConfig()));
    }

    // A broken file costs the user's parked folders: its bytes are kept before the
    // first save replaces it, also when it broke after it was loaded.
    void aBrokenFileIsKeptBeforeASaveReplacesIt_data()
    {
        QTest::addColumn<bool>("loadedFirst");
        QTest::newRow("loaded, then a folder parked") << true;
        QTest::newRow("broken after it was loaded") << false;
    }
    void aBrokenFileIsKeptBeforeASaveReplacesIt()
    {
        QFETCH(bool, loadedFirst);
        // The closing brackets are missing, so the parse fails although the parked path is still
        // readable in the bytes, which is what makes a copy worth keeping.
        const QByteArray broken = "{\"tld\":\"test\",\"loopback\":\"127.0.0.1\",\"paths\":[\"/srv/sites/\"";
        QVERIFY(writeText(kestro() + "/config.json", broken));
        // With loadedFirst false, the default config stands for an object obtained before the file
        // broke. Keeping the copy must therefore depend on what is on disk at save time, not on
        // how the load went.
        KestroConfig c = loadedFirst ? KestroConfig::load(kestro()) : KestroConfig::defaultConfig();
        c.paths << "/new/";
        c.saveTo(kestro());
        QCOMPARE(KestroConfig::load(kestro()).paths, QStringList{"/new/"});
        // The pattern leaves the end of the copy's name open. Exactly one copy with identical
        // bytes is expected, beside a config.json that now holds just the new path.
        const QStringList copies = QDir(kestro()).entryList({"config.json.unreadable-*"}, QDir::Files);
        QCOMPARE(copies.size(), 1);
        QCOMPARE(readText(kestro() + "/" + copies.first()), broken);
    }

    // The site name is what remains after removing the tld and ".crt": "shop.example.test.crt"
    // gives "shop.example". The other files probe near misses: no tld, a key, another tld, an
    // upper-case extension and a hidden name.
    void securedNames()
    {
        const QString certs = kestro() + "/Certificates/";
        for (const char *name : {"example.test.crt", "shop.example.test.crt", "example.crt", "example.test.key",
                                 "example.dev.crt", "upper.test.CRT", ".hidden.test.crt"})
            QVERIFY(writeText(certs + name, "x"));
        QVERIFY(writeText(certs + "sub/inner.test.crt", "x"));
        // A directory with a matching name, like a certificate in a subfolder, must not count as a
        // secured site.
        QVERIFY(QDir().mkpath(certs + "folder.test.crt"));
        QStringList names = securedSiteNames("test");
        // Sorted first so that the comparison does not depend on the order in which the names are
        // returned.
        names.sort();
        QCOMPARE(names, (QStringList{"example", "shop.example"}));
        QCOMPARE(securedSiteNames("dev"), QStringList{"example"});
    }

    void securedNamesWithoutFolder()
    {
        QVERIFY(securedSiteNames("test").isEmpty());
    }

    void isolation_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("isolated");
        QTest::addColumn<QString>("digits");
        QTest::newRow("marker 8.2") << QByteArray("# ISOLATED_PHP_VERSION=82\nserver {}\n") << true << "82";
        QTest::newRow("marker with dot") << QByteArray("# ISOLATED_PHP_VERSION=php@8.3\nx") << true << "83";
        // Still isolated, but with an empty version: the result holds an empty string, which
        // differs from holding no value.
        QTest::newRow("marker without digits") << QByteArray("# ISOLATED_PHP_VERSION\n") << true << "";
        QTest::newRow("blank line first") << QByteArray("\n# ISOLATED_PHP_VERSION=82\n") << false << "";
        QTest::newRow("space first") << QByteArray(" # ISOLATED_PHP_VERSION=82\n") << false << "";
        QTest::newRow("lower case") << QByteArray("# isolated_php_version=82\n") << false << "";
        QTest::newRow("no marker") << QByteArray("server { fastcgi_pass $zenk_sock; }\n") << false << "";
        QTest::newRow("digits only on the first line") << QByteArray("# ISOLATED_PHP_VERSION=84\nlisten 443;\n") << true << "84";
    }

    void isolation()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, isolated);
        QFETCH(QString, digits);
        QVERIFY(writeText(kestro() + "/Nginx/blog.test", content));
        const auto v = isolatedPhpVersion("blog.test");
        QCOMPARE(v.has_value(), isolated);
        // The value is read only when one is expected, since dereferencing an empty optional is
        // undefined behaviour.
        if (isolated)
            QCOMPARE(*v, digits);
    }

    void isolationRefusesNamesOutsideTheFolder()
    {
        // The marker itself is valid, so its content cannot be the reason for the empty result
        // below.
        QVERIFY(writeText(kestro() + "/escape", "# ISOLATED_PHP_VERSION=82\n"));
        QVERIFY(!isolatedPhpVersion("../escape"));
        QVERIFY(!isolatedPhpVersion("missing.test"));
        QVERIFY(!isolatedPhpVersion(""));
    }

    void siteConfigurations()
    {
        const QByteArray plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\"><array>\n"
            "<dict><key>id</key><string>/s/blog/</string><key>favorite</key><true/><key>note</key><string>x</string></dict>\n"
            "<dict><key>id</key><string>/s/shop/</string><key>favorite</key><false/></dict>\n"
            "</array></plist>";
        QVERIFY(writeText(base() + "/config/sites.plist", plist));
        const auto records = loadSiteConfigurations();
        QCOMPARE(records.size(), 2);
        QCOMPARE(records.at(0)->id(), QStringLiteral("/s/blog/"));
        QVERIFY(records.at(0)->favorite());
        QVERIFY(!records.at(1)->favorite());

        // Round trip through our own encoder.
        QVERIFY(writeText(base() + "/config/sites.plist", SiteConfiguration::encodeList(records)));
        // The count shows that the encoder writes a list the loader accepts in full, which matters
        // because one bad record would empty it.
        QCOMPARE(loadSiteConfigurations().size(), 2);
    }

    // A missing list is an empty one and goes unsaid; a list that cannot be read is
    // reported.
    void siteConfigurationsMissingIsEmptyUnreadableIsSaid()
    {
        QStringList logged;
        sitepaths::setLogSink([&](const QString &line) { logged << line; });
        QFile::remove(base() + "/config/sites.plist");
        QVERIFY(loadSiteConfigurations().isEmpty());
        QVERIFY(loadSiteConfigurations().isEmpty());
        QCOMPARE(logged, QStringList{});
        // A folder in the file's place exists but cannot be read as a file, which separates
        // "unreadable" from "missing".
        QVERIFY(QDir().mkpath(base() + "/config/sites.plist"));
        QVERIFY(loadSiteConfigurations().isEmpty());
        QDir(base() + "/config/sites.plist").removeRecursively();
        sitepaths::setLogSink({});
        // Three loads gave one line: the two with no file stayed silent and the one that met the
        // folder reported it.
        QCOMPARE(logged.size(), 1);
        QVERIFY2(logged.first().startsWith("Couldn't read site configurations: "), qPrintable(logged.first()));
    }

    void siteConfigurationsOneBadElementDropsAll_data()
    {
        QTest::addColumn<QByteArray>("element");
        QTest::newRow("no id") << QByteArray("<dict><key>favorite</key><true/></dict>");
        QTest::newRow("no favorite") << QByteArray("<dict><key>id</key><string>/a/</string></dict>");
        QTest::newRow("favorite as string") << QByteArray("<dict><key>id</key><string>/a/</string><key>favorite</key><string>yes</string></dict>");
        QTest::newRow("not a dict") << QByteArray("<string>x</string>");
        // A path never holds a NUL, and the list could not be written back with one.
        QTest::newRow("id holding a NUL")
            << QByteArray("<dict><key>id</key><string>/a/\0b/</string><key>favorite</key><true/></dict>", 75);
    }

    void siteConfigurationsOneBadElementDropsAll()
    {
        QFETCH(QByteArray, element);
        // A good record comes first, so an empty result proves that the bad element took its valid
        // neighbour down with it.
        const QByteArray plist = "<?xml version=\"1.0\"?><plist version=\"1.0\"><array>"
                                 "<dict><key>id</key><string>/s/blog/</string><key>favorite</key><true/></dict>"
                                 + element + "</array></plist>";
        QVERIFY(writeText(base() + "/config/sites.plist", plist));
        QVERIFY(loadSiteConfigurations().isEmpty());
    }

    void siteExistsChecks()
    {
        const QString parked = mkdir(scratch() + "/parked");
        mkdir(parked + "/blog");
        writeConfig({parked + "/"});
        // The link's target is not created. A dangling link still occupies its name, so "dangling"
        // must count as taken.
        QVERIFY(makeLink(scratch() + "/gone", kestro() + "/Sites/dangling"));
        QVERIFY(siteExists("blog"));
        QVERIFY(siteExists("dangling"));
        // The match is case-sensitive: "blog" is taken by the parked folder, while "Blog" is not.
        QVERIFY(!siteExists("Blog"));
        QVERIFY(!siteExists(""));
        QVERIFY(!siteExists("shop"));
    }

    void safeNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("safe");
        QTest::newRow("plain") << "blog" << true;
        QTest::newRow("dots") << "blog.test" << true;
        QTest::newRow("dot") << "." << false;
        QTest::newRow("dotdot") << ".." << false;
        QTest::newRow("slash") << "a/b" << false;
        QTest::newRow("backslash") << "a\\b" << false;
        QTest::newRow("newline") << "a\nb" << false;
        // The explicit length 3 keeps the NUL inside the string; without it the text would end
        // after "a" and pass as a plain name.
        QTest::newRow("nul") << QString::fromLatin1("a\0b", 3) << false;
        QTest::newRow("empty") << "" << false;
    }

    void safeNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, safe);
        QCOMPARE(isSafeSiteName(name), safe);
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc include below is
// required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(SitesConfigTest)
#include "tst_sites_config.moc"
