// The site loader and the local site record: parked and linked folders,
// duplicates, hidden folders, dangling links, shared links, sort order,
// PHP versions, and the record's actions through the command-line tool.
#include "SitesFixture.h"

#include "core/UserDefaults.h"
#include "sites/KestroFolder.h"
#include "sites/KestroSiteLoader.h"
#include "sites/SiteConfiguration.h"
#include "sites/SitesHooks.h"

#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <QtTest>

using namespace zenk;
using namespace sitestest;

namespace {

QStringList names(const QList<KestroSitePtr> &sites)
{
    QStringList out;
    for (const auto &s : sites)
        out << s->site();
    return out;
}

KestroSitePtr named(const QList<KestroSitePtr> &sites, const QString &name)
{
    for (const auto &s : sites)
        if (s->site() == name)
            return s;
    return nullptr;
}

void setActiveVersion(const QVariant &v)
{
    if (v.isValid())
        UserDefaults::setValue("activeVersion", v);
    else
        UserDefaults::remove("activeVersion");
}

} // namespace

class SitesLoaderTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        SitesHooks::shared().userHasNvm = [] { return false; };
        SitesHooks::shared().defaultNodeVersion = [] { return QStringLiteral("v20.1.0"); };
    }

    void init()
    {
        resetTree();
        setActiveVersion({});
    }

    void emptyConfiguration()
    {
        QVERIFY(KestroSiteLoader().loadSites().isEmpty());
        writeConfig({});
        QVERIFY(KestroSiteLoader().loadSites().isEmpty());
    }

    void parkedFolderListedTwiceHiddenAndFilesSkipped()
    {
        const QString p = mkdir(scratch() + "/parked");
        mkdir(p + "/cherry");
        mkdir(p + "/apple");
        mkdir(p + "/Banana");
        mkdir(p + "/.cache");
        writeText(p + "/notes.txt", "x");
        QVERIFY(makeLink(scratch() + "/nowhere", p + "/dangling"));
        writeConfig({p + "/", p + "/", scratch() + "/missing/"});
        const auto sites = KestroSiteLoader().loadSites();
        QCOMPARE(names(sites), (QStringList{"apple", "Banana", "cherry"}));
        QCOMPARE(sites.first()->path(), p + "/apple/");
        QCOMPARE(sites.first()->id(), p + "/apple/apple");
    }

    void sameNameInTwoParkedFolders()
    {
        const QString a = mkdir(scratch() + "/a");
        const QString b = mkdir(scratch() + "/b");
        mkdir(a + "/shop");
        mkdir(b + "/shop");
        writeConfig({a + "/", b + "/"});
        KestroSiteLoader loader;
        const auto sites = loader.loadSites();
        QCOMPARE(names(sites), (QStringList{"shop", "shop"}));
        QCOMPARE(sites.at(0)->path(), b + "/shop/");
        QCOMPARE(sites.at(0)->url(), sites.at(1)->url());
        QCOMPARE(loader.siteNamed("shop")->path(), b + "/shop/");
    }

    void securedSiteAndLookups()
    {
        const QString p = mkdir(scratch() + "/parked");
        mkdir(p + "/Blog");
        mkdir(p + "/shop");
        writeConfig({p + "/"}, "dev");
        writeText(kestro() + "/Certificates/Blog.dev.crt", "x");
        KestroSiteLoader loader;
        const auto sites = loader.loadSites();
        QCOMPARE(named(sites, "Blog")->secured(), QStringLiteral("X"));
        QCOMPARE(named(sites, "Blog")->url(), QStringLiteral("https://Blog.dev"));
        QCOMPARE(named(sites, "shop")->secured(), QString());
        QCOMPARE(named(sites, "shop")->url(), QStringLiteral("http://shop.dev"));
        QVERIFY(loader.siteAtPath(p + "/shop"));
        QVERIFY(loader.siteAtPath(p + "/shop/"));
        QVERIFY(!loader.siteAtPath(p + "/sho"));
        QVERIFY(!loader.siteNamed("SHOP"));
    }

    void linkToListedSiteIsAttached()
    {
        const QString p = mkdir(scratch() + "/parked");
        mkdir(p + "/blog");
        QVERIFY(makeLink(p + "/blog", p + "/blog-old"));
        writeConfig({p + "/"});
        const auto sites = KestroSiteLoader().loadSites();
        QCOMPARE(names(sites), QStringList{"blog"});
        QCOMPARE(names(sites.first()->links()), QStringList{"blog-old"});
        QVERIFY(sites.first()->links().first()->resolveIsLinked());
        QVERIFY(!sites.first()->resolveIsLinked());
    }

    void sharedLinks_data()
    {
        QTest::addColumn<QString>("folderName");
        QTest::addColumn<QStringList>("linkNames");
        QTest::addColumn<QString>("primary");
        QTest::addColumn<QStringList>("attached");
        QTest::newRow("slug match") << "Acme" << QStringList{"acme-legacy", "acme"} << "acme" << QStringList{"acme-legacy"};
        QTest::newRow("smallest name") << "project" << QStringList{"zeta", "alpha"} << "alpha" << QStringList{"zeta"};
        QTest::newRow("slug of punctuation") << "My App!" << QStringList{"other", "my-app"} << "my-app" << QStringList{"other"};
    }

    void sharedLinks()
    {
        QFETCH(QString, folderName);
        QFETCH(QStringList, linkNames);
        QFETCH(QString, primary);
        QFETCH(QStringList, attached);
        const QString outside = mkdir(scratch() + "/outside/" + folderName);
        for (const QString &n : linkNames)
            QVERIFY(makeLink(outside, kestro() + "/Sites/" + n));
        writeConfig({kestro() + "/Sites/"});
        const auto sites = KestroSiteLoader().loadSites();
        QCOMPARE(names(sites), QStringList{primary});
        QCOMPARE(names(sites.first()->links()), attached);
    }

    void unrelatedLinksStayApart()
    {
        QVERIFY(makeLink(mkdir(scratch() + "/one"), kestro() + "/Sites/one"));
        QVERIFY(makeLink(mkdir(scratch() + "/two"), kestro() + "/Sites/two"));
        writeConfig({kestro() + "/Sites/"});
        const auto sites = KestroSiteLoader().loadSites();
        QCOMPARE(names(sites), (QStringList{"one", "two"}));
        QVERIFY(sites.first()->links().isEmpty());
    }

    void linkDestinationKeepsItsText()
    {
        const QString outside = mkdir(scratch() + "/outside/app");
        QVERIFY(makeLink(outside + "/", kestro() + "/Sites/app"));
        writeConfig({kestro() + "/Sites/"});
        const auto site = KestroSiteLoader().siteNamed("app");
        QVERIFY(site);
        QCOMPARE(site->resolveLinkedPath(), std::optional<QString>(outside + "/"));
        QCOMPARE(site->targetPath(), outside);
    }

    void phpVersions_data()
    {
        QTest::addColumn<QByteArray>("nginx");
        QTest::addColumn<QVariant>("active");
        QTest::addColumn<QString>("expected");
        QTest::newRow("isolated digits") << QByteArray("# ISOLATED_PHP_VERSION=84\n") << QVariant() << "8.4";
        QTest::newRow("active php8.2") << QByteArray() << QVariant("php8.2") << "8.2";
        QTest::newRow("active 8.3") << QByteArray() << QVariant("8.3") << "8.3";
        QTest::newRow("isolation wins") << QByteArray("# ISOLATED_PHP_VERSION=81\n") << QVariant("8.3") << "8.1";
        QTest::newRow("default when nothing") << QByteArray() << QVariant() << "8.5";
    }

    void phpVersions()
    {
        QFETCH(QByteArray, nginx);
        QFETCH(QVariant, active);
        QFETCH(QString, expected);
        const QString p = mkdir(scratch() + "/parked");
        mkdir(p + "/blog");
        writeConfig({p + "/"});
        if (!nginx.isEmpty())
            writeText(kestro() + "/Nginx/blog.test", nginx);
        setActiveVersion(active);
        KestroSiteLoader loader;
        QCOMPARE(loader.loadSites().first()->phpVersion(), expected);
        QCOMPARE(loader.sites(expected).size(), 1);
        QCOMPARE(loader.sites("7.4").size(), 0);
    }

    void defaultVersionFollowsInstalledBinaries()
    {
        for (const char *f : {"/bin/php83", "/bin/php83-fpm"})
            writeText(base() + f, "");
        QCOMPARE(KestroSiteLoader().activePhpVersion(), QStringLiteral("8.3"));
    }

    void favouritesAttached()
    {
        const QString p = mkdir(scratch() + "/parked");
        mkdir(p + "/blog");
        mkdir(p + "/shop");
        writeConfig({p + "/"});
        const QByteArray plist = "<?xml version=\"1.0\"?><plist version=\"1.0\"><array>"
                                 "<dict><key>id</key><string>" + (p + "/blog/").toUtf8() + "</string><key>favorite</key><true/></dict>"
                                 "<dict><key>id</key><string>" + (p + "/shop").toUtf8() + "</string><key>favorite</key><true/></dict>"
                                 "</array></plist>";
        writeText(base() + "/config/sites.plist", plist);
        const auto sites = KestroSiteLoader().loadSites();
        QVERIFY(named(sites, "blog")->configuration()->favorite());
        QVERIFY(!named(sites, "shop")->configuration()->favorite()); // no trailing "/": no match
        QCOMPARE(named(sites, "shop")->configuration()->id(), p + "/shop/");
    }

    void favouritesAreKept()
    {
        const QString p = mkdir(scratch() + "/parked");
        mkdir(p + "/blog");
        mkdir(p + "/shop");
        writeConfig({p + "/"});
        KestroSiteLoader loader;
        loader.siteNamed("shop")->configuration()->setFavorite(true);
        QVERIFY(loader.siteNamed("shop")->configuration()->favorite());
        QVERIFY(!loader.siteNamed("blog")->configuration()->favorite());
        loader.siteNamed("shop")->configuration()->setFavorite(false);
        QVERIFY(!loader.siteNamed("shop")->configuration()->favorite());
        QCOMPARE(loadSiteConfigurations().size(), 1);
    }

    void linkSlugs_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("slug");
        QTest::newRow("plain") << "Acme" << "acme";
        QTest::newRow("spaces and punctuation") << "My  App!!" << "my-app";
        QTest::newRow("trim") << "--_x_--" << "x";
        QTest::newRow("unicode letters kept") << "Café Ünd" << "café-ünd";
    }

    void linkSlugs()
    {
        QFETCH(QString, text);
        QFETCH(QString, slug);
        QCOMPARE(KestroSiteLoader::linkSlug(text), slug);
    }

    // --- the record's actions through the tool ---

    void actionsSendArgumentLists()
    {
        FakeTool tool;
        tool.install();
        const QString p = mkdir(scratch() + "/parked");
        const QString weird = "it's a \"site\" $(x)";
        mkdir(p + "/" + weird);
        writeConfig({p + "/"});
        const auto site = KestroSiteLoader().siteNamed(weird);
        QVERIFY(site);
        site->link("shop", false);
        site->link("shop", true);
        site->isolate("8.2");
        site->unisolate();
        site->secure();
        site->unsecure();
        site->unlink();
        site->isolateNode("20");
        site->unisolateNode();
        const auto calls = tool.calls();
        QCOMPARE(calls.size(), 9);
        for (const auto &c : calls)
            QCOMPARE(c.first(), p + "/" + weird);
        QCOMPARE(calls.at(0).mid(1), (QStringList{"link", "shop"}));
        QCOMPARE(calls.at(1).mid(1), (QStringList{"link", "shop", "--secure"}));
        QCOMPARE(calls.at(2).mid(1), (QStringList{"isolate", "8.2", "--site=" + weird}));
        QCOMPARE(calls.at(3).mid(1), (QStringList{"unisolate", "--site=" + weird}));
        QCOMPARE(calls.at(4).mid(1), (QStringList{"secure", weird}));
        QCOMPARE(calls.at(5).mid(1), (QStringList{"unsecure", weird}));
        QCOMPARE(calls.at(6).mid(1), (QStringList{"unlink", weird}));
        QCOMPARE(calls.at(7).mid(1), (QStringList{"isolate-node", "20"}));
        QCOMPARE(calls.at(8).mid(1), (QStringList{"unisolate-node"}));
    }

    void driverIsCachedOnlyWhenFound()
    {
        FakeTool tool;
        tool.install();
        const QString p = mkdir(scratch() + "/parked");
        mkdir(p + "/blog");
        writeConfig({p + "/"});
        const auto site = KestroSiteLoader().siteNamed("blog");
        tool.setReply("nothing to see\n");
        QCOMPARE(site->loadDriver(), QString());
        QCOMPARE(site->loadDriver(), QString());
        QCOMPARE(tool.calls().size(), 2);
        tool.setReply("This site is served by [Zenk\\Drivers\\TorvaneKestroDriver].\n");
        QCOMPARE(site->loadDriver(), QStringLiteral("TorvaneKestroDriver"));
        QCOMPARE(site->loadDriver(), QStringLiteral("TorvaneKestroDriver"));
        QCOMPARE(tool.calls().size(), 3);
        QCOMPARE(tool.calls().last().mid(1), QStringList{"which"});
        site->refresh(); // forgets the driver
        QCOMPARE(site->loadDriver(), QStringLiteral("TorvaneKestroDriver"));
        QCOMPARE(tool.calls().size(), 4);
    }

    void siteInformationReplies_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("members");
        QTest::newRow("object") << QByteArray("{\"name\":\"blog\",\"secured\":true}\n") << 2;
        QTest::newRow("array") << QByteArray("[1,2]") << 0;
        QTest::newRow("empty") << QByteArray() << 0;
        QTest::newRow("noise") << QByteArray("Warning: x\n{\"a\":1}") << 0;
    }

    void siteInformationReplies()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, members);
        FakeTool tool;
        tool.install();
        tool.setReply(reply);
        const QString p = mkdir(scratch() + "/parked");
        mkdir(p + "/blog");
        writeConfig({p + "/"});
        const auto site = KestroSiteLoader().siteNamed("blog");
        QCOMPARE(site->siteInformation().size(), members);
        QCOMPARE(tool.calls().last().mid(1), (QStringList{"site-information", p + "/blog/"}));
    }

    void nodeVersions_data()
    {
        QTest::addColumn<QByteArray>("nvmrc");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("major");
        QTest::newRow("v18") << QByteArray("v18.17.1\n") << "v18.17.1" << "18";
        QTest::newRow("v0.12") << QByteArray("  v0.12.4  \n") << "v0.12.4" << "0.12";
        QTest::newRow("default") << QByteArray() << "v20.1.0" << "20";
    }

    void nodeVersions()
    {
        QFETCH(QByteArray, nvmrc);
        QFETCH(QString, version);
        QFETCH(QString, major);
        const QString p = mkdir(scratch() + "/parked");
        mkdir(p + "/blog");
        if (!nvmrc.isEmpty())
            writeText(p + "/blog/.nvmrc", nvmrc);
        writeConfig({p + "/"});
        const auto site = KestroSiteLoader().siteNamed("blog");
        QCOMPARE(site->nodeVersion(), version);
        QCOMPARE(site->nodeMajorVersion(), major);
    }

    void refreshRereadsCertificateAndIsolation()
    {
        const QString p = mkdir(scratch() + "/parked");
        mkdir(p + "/blog");
        writeConfig({p + "/"});
        const auto site = KestroSiteLoader().siteNamed("blog");
        QSignalSpy urlSpy(site.get(), &KestroSite::urlChanged);
        QCOMPARE(site->secured(), QString());
        writeText(kestro() + "/Certificates/blog.test.crt", "x");
        writeText(kestro() + "/Nginx/blog.test", "# ISOLATED_PHP_VERSION=81\n");
        site->refresh();
        QCOMPARE(site->secured(), QStringLiteral("X"));
        QCOMPARE(site->url(), QStringLiteral("https://blog.test"));
        QCOMPARE(site->phpVersion(), QStringLiteral("8.1"));
        QCOMPARE(urlSpy.count(), 1);
        QFile::remove(kestro() + "/Certificates/blog.test.crt");
        site->refresh();
        QCOMPARE(site->secured(), QString());
        QCOMPARE(site->url(), QStringLiteral("http://blog.test"));
    }

    // Every address the list shows reaches its folder through the real front controller;
    // a folder whose name cannot be an address gets none, and the name the list offers
    // instead does reach it once the folder carries it.
    void listedAddressesReachTheirFolder_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("suggested");  // empty: the folder has an address
        QTest::newRow("plain") << "shop" << "";
        QTest::newRow("capitals and underscore") << "My_Shop" << "";
        QTest::newRow("dotted") << "blog.v2" << "";
        QTest::newRow("space") << "my site" << "my-site";
        QTest::newRow("accent") << "café" << "cafe";
        QTest::newRow("symbols") << "a + b (old)" << "a-b-old";
    }

    void listedAddressesReachTheirFolder()
    {
        QFETCH(QString, folder);
        QFETCH(QString, suggested);
        const QString php = QStandardPaths::findExecutable("php");
        QVERIFY2(!php.isEmpty(), "php is not installed (scripts/setup installs php8.2-cli)");
        const QString server = qEnvironmentVariable("ZENK_RESOURCES") + "/kestro/server.php";
        QVERIFY2(QFileInfo::exists(server), qPrintable(server));
        const QString parked = mkdir(scratch() + "/parked");
        writeConfig({parked + "/"});
        writeText(parked + "/" + folder.toUtf8() + "/index.php", "<?php echo 'served ', basename(__DIR__);");

        // The front controller as PHP-FPM runs it for nginx, asked for one host.
        const auto serve = [&](const QString &host) {
            QProcess p;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("HTTP_HOST", host);
            env.insert("REQUEST_URI", "/");
            env.insert("REQUEST_METHOD", "GET");
            env.insert("ZENK_KESTRO_CONFIG", kestro());
            p.setProcessEnvironment(env);
            p.start(php, {"-n", server});
            p.waitForFinished(30000);
            return QString::fromUtf8(p.readAllStandardOutput());
        };

        const QList<KestroSitePtr> sites = KestroSiteLoader().loadSites();
        QCOMPARE(sites.size(), 1);
        const KestroSitePtr site = sites.first();
        if (suggested.isEmpty()) {
            QVERIFY(!site->addressProblem());
            QCOMPARE(site->url(), "http://" + folder + ".test");
            QCOMPARE(serve(QUrl(site->url()).host()), "served " + folder);
            return;
        }
        QVERIFY2(site->url().isEmpty(), qPrintable(site->url()));
        const auto problem = site->addressProblem();
        QVERIFY(problem);
        QVERIFY2(problem->contains("Rename the folder to \"" + suggested + "\""), qPrintable(*problem));
        // The name the folder has reaches nothing, whatever a browser would send for it.
        QVERIFY(!serve(folder + ".test").contains("served"));
        QVERIFY(!serve(QString::fromLatin1(QUrl::toAce(folder + ".test"))).contains("served"));
        QVERIFY(QDir().rename(parked + "/" + folder, parked + "/" + suggested));
        const KestroSitePtr renamed = KestroSiteLoader().loadSites().first();
        QVERIFY(!renamed->addressProblem());
        QCOMPARE(serve(QUrl(renamed->url()).host()), "served " + suggested);
    }
};

QTEST_GUILESS_MAIN(SitesLoaderTest)
#include "tst_sites_loader.moc"
