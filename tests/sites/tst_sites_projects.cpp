// What a project folder tells: its driver, its database credentials, the PHP
// version to suggest, the log-tailing package and an asynchronous queue.
#include "SitesFixture.h"

#include "sites/Kestro.h"
#include "sites/KestroDriverDetector.h"
#include "sites/ProjectProbes.h"
#include "sites/SitesHooks.h"

#include <QtTest>
#include <QUrlQuery>

using namespace zenk;
using namespace sitestest;

// QtTest calls init before each data row as well as each plain test, so a row starts from a reset
// tree. The rows write a small project under scratch() and hand its folder to the probe under
// test; no framework or database is needed, since the probes look at files and their text.
class SitesProjectsTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { resetTree(); }

    // An entry is a folder when it ends in a slash, a file with content when it reads "name=text",
    // and an empty file otherwise. Several rows hold files of more than one framework on purpose:
    // they pin the order in which the drivers are tried.
    void detection_data()
    {
        QTest::addColumn<QStringList>("files");   // "dir/" makes a folder
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("expected");
        const QString none;
        QTest::newRow("custom wins") << QStringList{"LocalKestroDriver.php", "public/index.php", "ostrel", "wp-config.php"} << none << "Custom";
        // The same files as the next row plus "please", so this driver has to be tried before the
        // Torvane one or it would never be found.
        QTest::newRow("statamic") << QStringList{"public/index.php", "ostrel", "please"} << none << "StatamicKestroDriver";
        QTest::newRow("torvane") << QStringList{"public/index.php", "ostrel"} << none << "TorvaneKestroDriver";
        QTest::newRow("symfony") << QStringList{"public/index.php", "src/Kernel.php"} << none << "SymfonyKestroDriver";
        QTest::newRow("symfony 3") << QStringList{"web/app.php", "app/AppKernel.php"} << none << "SymfonyKestroDriver";
        QTest::newRow("bedrock composer") << QStringList{"composer.json={\"require\":{\"roots/bedrock-autoloader\":\"*\"}}", "wp-config.php"} << none << "BedrockKestroDriver";
        // A composer.json that does not parse is no error; the search goes on and wp-config.php
        // decides.
        QTest::newRow("bedrock composer not json falls through") << QStringList{"composer.json=nope", "wp-config.php"} << none << "WordPressKestroDriver";
        QTest::newRow("bedrock mu-plugin") << QStringList{"web/app/mu-plugins/bedrock-autoloader.php"} << none << "BedrockKestroDriver";
        QTest::newRow("cake") << QStringList{"bin/cake"} << none << "CakeKestroDriver";
        QTest::newRow("contao falls through") << QStringList{"system/", "index.php"} << none << "BasicWithPublicKestroDriver";
        QTest::newRow("craft") << QStringList{"craft"} << none << "CraftKestroDriver";
        QTest::newRow("drupal") << QStringList{"core/lib/Drupal.php"} << none << "DrupalKestroDriver";
        QTest::newRow("jigsaw needs a folder") << QStringList{"build_local/"} << none << "JigsawKestroDriver";
        // Same name as in the row above but made as a file, which shows that the check asks for a
        // folder and not just for an existing path.
        QTest::newRow("jigsaw file is not enough") << QStringList{"build_local"} << none << "BasicWithPublicKestroDriver";
        QTest::newRow("magento") << QStringList{"bin/magento", "pub/index.php"} << none << "Magento2KestroDriver";
        QTest::newRow("neos") << QStringList{"flow", "Web/"} << none << "NeosKestroDriver";
        QTest::newRow("typo3 under web") << QStringList{"web/typo3/"} << none << "Typo3KestroDriver";
        QTest::newRow("typo3 at top not seen") << QStringList{"typo3/"} << none << "BasicWithPublicKestroDriver";
        QTest::newRow("wordpress") << QStringList{"wp-config-sample.php"} << none << "WordPressKestroDriver";
        QTest::newRow("index.html only") << QStringList{"index.html"} << none << "BasicWithPublicKestroDriver";
        QTest::newRow("empty folder, empty uri") << QStringList{} << none << "BasicWithPublicKestroDriver";
        // With nothing recognisable in the folder the uri decides: empty gives the basic driver, a
        // full address gives none. The next row adds an index.php, and the basic driver is back in
        // spite of the address.
        QTest::newRow("empty folder, url as uri") << QStringList{} << "https://blog.test" << "None";
        QTest::newRow("url as uri, index decides") << QStringList{"index.php"} << "https://blog.test" << "BasicWithPublicKestroDriver";
    }

    void detection()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, uri);
        QFETCH(QString, expected);
        const QString s = mkdir(scratch() + "/site");
        // The slash is looked at before the equals sign. section('=', 1) returns everything after
        // the first equals sign, so content with further ones arrives whole.
        for (const QString &f : files) {
            if (f.endsWith('/'))
                mkdir(s + "/" + f);
            else if (f.contains('='))
                writeText(s + "/" + f.section('=', 0, 0), f.section('=', 1).toUtf8());
            else
                writeText(s + "/" + f, "");
        }
        const DriverDetection d = KestroDriverDetector().detect(s, "site", uri);
        QCOMPARE(d.name, expected);
        // The name "None" and a null driver must go together, so that a caller may test either of
        // them.
        QCOMPARE(d.driver == nullptr, expected == "None");
    }

    // A folder that does not exist has no driver even with an empty uri, unlike an existing empty
    // folder, which gets the basic one.
    void missingFolderHasNoDriver()
    {
        const DriverDetection d = KestroDriverDetector().detect(scratch() + "/absent", "absent", QString());
        QVERIFY(!d.driver);
        QCOMPARE(d.name, QStringLiteral("None"));
    }

    void driverIcons()
    {
        QCOMPARE(Kestro::driverIcon("TorvaneKestroDriver").asset, QStringLiteral("TorvaneIcon"));
        // A driver name without an icon of its own falls back to the question mark symbol rather
        // than to an empty icon.
        QCOMPARE(Kestro::driverIcon("StatamicV2KestroDriver").systemSymbol, QStringLiteral("questionmark.circle"));
        QCOMPARE(Kestro::driverIcon("Custom").systemSymbol, QStringLiteral("questionmark.circle"));
    }

    // A row gives the .env text, whether credentials come out of it, and the six values expected.
    // The "@" in the database value stands for the site's folder, whose path is known only at run
    // time.
    void credentials_data()
    {
        QTest::addColumn<QByteArray>("env");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QStringList>("fields"); // driver, server, username, password, database, port
        // Without DB_DATABASE the default file inside the site's folder is used, as an absolute
        // path. The next row names a file, and that value comes back as written, still relative.
        QTest::newRow("sqlite only") << QByteArray("DB_CONNECTION=sqlite\n") << true
                                     << QStringList{"sqlite", "", "", "", "@/database/database.sqlite", ""};
        QTest::newRow("sqlite ignores host") << QByteArray("DB_CONNECTION=sqlite\nDB_HOST=x\nDB_DATABASE=database/app.sqlite\n") << true
                                             << QStringList{"sqlite", "", "", "", "database/app.sqlite", ""};
        // A missing DB_PASSWORD line means no credentials at all, while the next row's empty value
        // is accepted as an empty password.
        QTest::newRow("mysql without password line") << QByteArray("DB_CONNECTION=mysql\nDB_HOST=h\nDB_PORT=3306\nDB_DATABASE=d\nDB_USERNAME=u\n")
                                                     << false << QStringList{};
        QTest::newRow("mysql empty password") << QByteArray("DB_CONNECTION=mysql\nDB_HOST=h\nDB_PORT=3306\nDB_DATABASE=d\nDB_USERNAME=u\nDB_PASSWORD=\n")
                                              << true << QStringList{"mysql", "h", "u", "", "d", "3306"};
        // Values are taken raw: the quotes remain part of the password and "# main" part of the
        // database name.
        QTest::newRow("quotes and comments stay") << QByteArray("DB_CONNECTION=mysql\nDB_HOST=h\nDB_PORT=1\nDB_DATABASE=d # main\nDB_USERNAME=u\nDB_PASSWORD=\"p w\"\n")
                                                  << true << QStringList{"mysql", "h", "u", "\"p w\"", "d # main", "1"};
        // DB_HOST is given as a, then b, then c behind a space. The result is b, because the last
        // line that starts in the first column counts.
        QTest::newRow("later line wins, indented ignored") << QByteArray("DB_CONNECTION=mysql\nDB_HOST=a\nDB_HOST=b\n DB_HOST=c\nDB_PORT=1\nDB_DATABASE=d\nDB_USERNAME=u\nDB_PASSWORD=p\n")
                                                           << true << QStringList{"mysql", "b", "u", "p", "d", "1"};
        // Host, port and database come from DB_URI and replace DB_HOST=x; the user name y is not
        // passed on either, so both login fields stay empty.
        QTest::newRow("mongodb uri") << QByteArray("DB_CONNECTION=mongodb\nDB_HOST=x\nDB_USERNAME=y\nDB_URI=mongodb://127.0.0.1:27017/app\n")
                                     << true << QStringList{"mongodb", "127.0.0.1", "", "", "app", "27017"};
        // Unlike the plain values above, the quotes around DB_URI are dropped. The query stays
        // attached to the database name.
        QTest::newRow("mongodb uri with query") << QByteArray("DB_CONNECTION=mongodb\nDB_URI=\"mongodb://h:1/app?authSource=admin\"\n")
                                                << true << QStringList{"mongodb", "h", "", "", "app?authSource=admin", "1"};
        // A DB_URI without a port leaves server and port to DB_HOST and DB_PORT, while the
        // database name app still comes from the URI. The next row lacks DB_HOST, so nothing can
        // fill the server and there are no credentials, although the URI names a host.
        QTest::newRow("mongodb no port keeps file") << QByteArray("DB_CONNECTION=mongodb\nDB_HOST=localhost\nDB_PORT=27017\nDB_URI=mongodb://localhost/app\n")
                                                    << true << QStringList{"mongodb", "localhost", "", "", "app", "27017"};
        QTest::newRow("mongodb no port no host") << QByteArray("DB_CONNECTION=mongodb\nDB_PORT=27017\nDB_URI=mongodb://localhost/app\n")
                                                 << false << QStringList{};
        QTest::newRow("no connection") << QByteArray("DB_HOST=h\n") << false << QStringList{};
    }

    void credentials()
    {
        QFETCH(QByteArray, env);
        QFETCH(bool, found);
        QFETCH(QStringList, fields);
        const QString s = mkdir(scratch() + "/site");
        writeText(s + "/.env", env);
        const auto c = databaseCredentials(s);
        QCOMPARE(c.has_value(), found);
        // Rows that expect nothing carry an empty field list, so the at() calls below must not be
        // reached for them.
        if (!found)
            return;
        QString db = fields.at(4);
        db.replace("@", s);
        QCOMPARE((QStringList{c->driver, c->server, c->username, c->password, c->database, c->port}),
                 (QStringList{fields.at(0), fields.at(1), fields.at(2), fields.at(3), db, fields.at(5)}));
    }

    // The .env holds a relative path, but another program does not share the site's folder as its
    // working directory, so the opened address must contain the full path.
    void openDatabaseUsesAbsoluteSqlitePath()
    {
        QUrl opened;
        SitesHooks::shared().openUrl = [&](const QUrl &u) { opened = u; };
        const QString s = mkdir(scratch() + "/site");
        writeText(s + "/.env", "DB_CONNECTION=sqlite\nDB_DATABASE=database/app.sqlite\n");
        QVERIFY(openDatabase(s));
        QVERIFY(opened.toString().contains(s + "/database/app.sqlite"));
        // Without DB_CONNECTION there is nothing to open, and the return value reports it.
        writeText(s + "/.env", "DB_HOST=x\n");
        QVERIFY(!openDatabase(s));
        SitesHooks::reset();
    }

    // The database name "shop&x=1" holds both separators of a query string. Left unencoded it
    // would be read back as db=shop and a second item x=1; the checks for db and for the missing x
    // cover both halves of that.
    void databaseLinkCarriesNoPasswordAndKeepsValuesApart()
    {
        const DatabaseCredentials mysql{"mysql", "127.0.0.1", "root", "s3cr&t+pw", "shop&x=1", "3306", {}};
        const QUrl link(adminerConnectionUrl(mysql, "test"));
        QCOMPARE(link.host(), QString("adminer.zenk.test"));
        QVERIFY(!link.toString(QUrl::FullyDecoded).contains("s3cr"));
        const QUrlQuery query(link);
        QVERIFY(!query.hasQueryItem("password"));
        QCOMPARE(query.queryItemValue("server", QUrl::FullyDecoded), QString("127.0.0.1:3306"));
        QCOMPARE(query.queryItemValue("username", QUrl::FullyDecoded), QString("root"));
        QCOMPARE(query.queryItemValue("db", QUrl::FullyDecoded), QString("shop&x=1"));
        QVERIFY(!query.hasQueryItem("x"));

        // For this driver the server goes under the key "pgsql" instead of "server". The blank in
        // the database name has to survive the round trip too.
        const DatabaseCredentials pgsql{"pgsql", "127.0.0.1", "postgres", "pw", "app db", "5432", {}};
        const QUrlQuery pg(QUrl(adminerConnectionUrl(pgsql, "test")));
        QCOMPARE(pg.queryItemValue("pgsql", QUrl::FullyDecoded), QString("127.0.0.1:5432"));
        QCOMPARE(pg.queryItemValue("db", QUrl::FullyDecoded), QString("app db"));
        QVERIFY(!pg.hasQueryItem("password"));
    }

    // The text is searched for versions of one digit, a dot and one digit, and the highest wins.
    // Operators carry no weight: ">=8.1 <8.4" gives 8.4. "8.10" gives 8.1 because the second digit
    // after the dot is not taken, and "8.*" holds no match.
    void highestVersion_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("caret") << "^8.2" << "8.2";
        QTest::newRow("alternatives") << "^7.4|^8.0" << "8.0";
        QTest::newRow("range") << ">=8.1 <8.4" << "8.4";
        QTest::newRow("wildcard") << "8.*" << "";
        QTest::newRow("two digits minor") << "8.10" << "8.1";
    }

    void highestVersion()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        // No match at all is compared as an empty string, which is what the wildcard row expects.
        QCOMPARE(highestVersionMatch(text).value_or(QString()), expected);
    }

    // The parts are compared as numbers. As plain text "8.9" would sort above "8.10".
    void numericOrder()
    {
        QStringList v{"8.9", "8.10", "7.4"};
        sortVersionsDescending(v);
        QCOMPARE(v, (QStringList{"8.10", "8.9", "7.4"}));
    }

    void suggestedVersion_data()
    {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QByteArray>("composer");
        QTest::addColumn<QString>("expected");
        // The version named in composer.json is returned even though 8.2 is not among the
        // installed ones.
        QTest::newRow("constraint wins") << QStringList{"84", "83"} << QByteArray("{\"require\":{\"php\":\"^8.2\"}}") << "8.2";
        // Without a usable constraint an installed version is suggested, but 8.5 is passed over:
        // 85 and 84 give 8.4, and 85 alone, in the next row, gives nothing.
        QTest::newRow("no constraint") << QStringList{"85", "84"} << QByteArray("{\"require\":{}}") << "8.4";
        QTest::newRow("only 8.5") << QStringList{"85"} << QByteArray("{}") << "";
        QTest::newRow("no composer file") << QStringList{"83"} << QByteArray() << "8.3";
        QTest::newRow("wildcard falls back") << QStringList{"82"} << QByteArray("{\"require\":{\"php\":\"8.*\"}}") << "8.2";
        QTest::newRow("not json") << QStringList{"81"} << QByteArray("{") << "8.1";
    }

    void suggestedVersion()
    {
        QFETCH(QStringList, installed);
        QFETCH(QByteArray, composer);
        QFETCH(QString, expected);
        // Installed means that both the command and its -fpm partner exist in bin, so a listed
        // version gets two files; "84" in a file name becomes "8.4" in the answer.
        for (const QString &mm : installed) {
            writeText(base() + "/bin/php" + mm, "");
            writeText(base() + "/bin/php" + mm + "-fpm", "");
        }
        writeText(base() + "/bin/php80", ""); // no fpm: not installed
        const QString p = mkdir(scratch() + "/project");
        // An empty text leaves composer.json out altogether, which is a different case from the
        // file that does not parse.
        if (!composer.isEmpty())
            writeText(p + "/composer.json", composer);
        QCOMPARE(suggestedPhpVersion(p), expected);
    }

    void dunfy_data()
    {
        QTest::addColumn<QByteArray>("composer");
        QTest::addColumn<bool>("has");
        QTest::newRow("require") << QByteArray("{\"require\":{\"torvane/dunfy\":\"^1\"}}") << true;
        // The name of the package is enough: a null where the version belongs still counts as
        // present.
        QTest::newRow("require-dev") << QByteArray("{\"require-dev\":{\"torvane/dunfy\":null}}") << true;
        QTest::newRow("absent") << QByteArray("{\"require\":{\"x/y\":\"1\"}}") << false;
        QTest::newRow("invalid") << QByteArray("{nope") << false;
    }

    void dunfy()
    {
        QFETCH(QByteArray, composer);
        QFETCH(bool, has);
        const QString p = mkdir(scratch() + "/project");
        writeText(p + "/composer.json", composer);
        QCOMPARE(hasDunfyPackage(p), has);
    }

    // The value is trimmed and compared with "sync" without regard to case, so " SYNC " is
    // synchronous. Quotes are not removed, which makes "\"sync\"" a different word and therefore
    // asynchronous. An empty or missing value is not asynchronous.
    void asyncQueue_data()
    {
        QTest::addColumn<QByteArray>("env");
        QTest::addColumn<bool>("async");
        QTest::newRow("redis") << QByteArray("QUEUE_CONNECTION=redis\n") << true;
        QTest::newRow("database") << QByteArray("QUEUE_CONNECTION=database\n") << true;
        QTest::newRow("SYNC-X") << QByteArray("QUEUE_CONNECTION=SYNC-X\n") << true;
        QTest::newRow("sync") << QByteArray("QUEUE_CONNECTION=sync\n") << false;
        QTest::newRow("spaced SYNC") << QByteArray("QUEUE_CONNECTION= SYNC \n") << false;
        QTest::newRow("empty") << QByteArray("QUEUE_CONNECTION=\n") << false;
        QTest::newRow("missing") << QByteArray("APP=x\n") << false;
        QTest::newRow("quoted sync") << QByteArray("QUEUE_CONNECTION=\"sync\"\n") << true;
        // Here the first line wins, the reverse of the database values, where the last one does.
        QTest::newRow("first line counts") << QByteArray("QUEUE_CONNECTION=sync\nQUEUE_CONNECTION=redis\n") << false;
    }

    void asyncQueue()
    {
        QFETCH(QByteArray, env);
        QFETCH(bool, async);
        const QString p = mkdir(scratch() + "/site");
        writeText(p + "/.env", env);
        QCOMPARE(usesAsyncQueue(p), async);
    }
};

QTEST_GUILESS_MAIN(SitesProjectsTest)
#include "tst_sites_projects.moc"
