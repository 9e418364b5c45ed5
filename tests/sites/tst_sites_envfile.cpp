// A site's .env and its service settings: reading values, applying a choice
// with a backup of what it replaced, restoring it, CRLF, quoting, comments,
// matching services and options, and the database commands of the tool.
#include "SitesFixture.h"

#include "core/UserDefaults.h"
#include "sites/SiteEnvFile.h"
#include "sites/SiteServiceMutation.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QtTest>

#include <sys/stat.h>

using namespace zenk;
using namespace sitestest;
namespace Env = zenk::SiteEnvFile;

namespace {

SiteServiceRecord service(const QString &id, const QString &type, const QString &port)
{
    return {id, type, type, port, "1", SiteServiceRecord::snippet(type, port)};
}

int modeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

const QString kMysql = "11111111-1111-1111-1111-111111111111";
const QString kMaria = "22222222-2222-2222-2222-222222222222";
const QString kRedis = "33333333-3333-3333-3333-333333333333";
const QString kValkey = "44444444-4444-4444-4444-444444444444";
const QString kVortel = "55555555-5555-5555-5555-555555555555";

QList<SiteServiceRecord> services()
{
    return {service(kMysql, "mysql", "3306"), service(kMaria, "mariadb", "3307"), service(kRedis, "redis", "6379"),
            service(kValkey, "valkey", "6380")};
}

} // namespace

class SitesEnvFileTest : public QObject
{
    Q_OBJECT

    QString site;
    QString env() const { return QString::fromUtf8(readText(site + "/.env")); }

private slots:
    void init()
    {
        resetTree();
        site = mkdir(scratch() + "/site");
    }

    void values_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("expected"); // invalid = none
        QTest::newRow("plain") << "A=1\nB=2\n" << "B" << QVariant("2");
        QTest::newRow("first line wins") << "B=1\nB=2\n" << "B" << QVariant("1");
        QTest::newRow("quotes and comment kept") << "B=\"x y\" # c\n" << "B" << QVariant("\"x y\" # c");
        QTest::newRow("indented is not the key") << "  B=1\n" << "B" << QVariant();
        QTest::newRow("export is not the key") << "export B=1\n" << "B" << QVariant();
        QTest::newRow("comment is not the key") << "#B=1\n" << "B" << QVariant();
        QTest::newRow("prefix key") << "BB=1\n" << "B" << QVariant();
        QTest::newRow("crlf") << "A=1\r\nB=2\r\n" << "B" << QVariant("2");
        QTest::newRow("cr only") << "A=1\rB=2\r" << "A" << QVariant("1");
        QTest::newRow("empty value") << "B=\n" << "B" << QVariant("");
        QTest::newRow("regex characters in key") << "A.B=1\nAxB=2\n" << "A.B" << QVariant("1");
    }

    void values()
    {
        QFETCH(QString, text);
        QFETCH(QString, key);
        QFETCH(QVariant, expected);
        const auto v = Env::value(key, text);
        QCOMPARE(v.has_value(), expected.isValid());
        if (v)
            QCOMPARE(*v, expected.toString());
    }

    void databaseNames_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("quoted with comment") << QByteArray("DB_DATABASE=\"shop\" # main\n") << QVariant("shop");
        QTest::newRow("comment after blank") << QByteArray("DB_DATABASE=shop   # main\n") << QVariant("shop");
        QTest::newRow("hash glued") << QByteArray("DB_DATABASE=shop#1\n") << QVariant("shop#1");
        QTest::newRow("open quote") << QByteArray("DB_DATABASE='shop db\n") << QVariant("shop db");
        QTest::newRow("missing") << QByteArray("X=1\n") << QVariant();
    }

    void databaseNames()
    {
        QFETCH(QByteArray, text);
        QFETCH(QVariant, expected);
        writeText(site + "/.env", text);
        const auto v = Env::databaseName(site);
        QCOMPARE(v.has_value(), expected.isValid());
        if (v)
            QCOMPARE(*v, expected.toString());
    }

    void parseSnippet()
    {
        const auto m = Env::parseEnvLines("  A = 1 \n#B=2\nnoequals\n=x\nC=\"q\"\nA=3\n");
        QCOMPARE(m.value("A"), QStringLiteral("3"));
        QCOMPARE(m.value("C"), QStringLiteral("\"q\""));
        QVERIFY(!m.contains("B"));
        QCOMPARE(m.size(), 2);
    }

    void editsAreLiteral()
    {
        QCOMPARE(Env::replaceLines("A", "$1 \\2 \"x\"", "A=old\nB=1\nA=again\n"), QStringLiteral("A=$1 \\2 \"x\"\nB=1\nA=$1 \\2 \"x\"\n"));
        QCOMPARE(Env::removeLines("A", "A=1\nB=2\nA=3"), QStringLiteral("B=2\n"));
        QCOMPARE(Env::removeLines("A", "X=0\r\nA=1\r\nB=2\r\n"), QStringLiteral("X=0\r\n\r\nB=2\r\n"));
        QCOMPARE(Env::appendLine("A", "1", "B=2"), QStringLiteral("B=2\nA=1\n"));
        QCOMPARE(Env::appendLine("A", "1", ""), QStringLiteral("A=1\n"));
    }

    void applyAndRestoreRoundTrip()
    {
        const QByteArray original = "APP_NAME=Shop\n"
                                    "# cache settings\n"
                                    "CACHE_STORE=file\n"
                                    "  CACHE_DRIVER=indented\n"
                                    "export REDIS_HOST=exported\n"
                                    "QUEUE_CONNECTION=sync\n"
                                    "OTHER=\"keep me\" # note";
        writeText(site + "/.env", original);
        QVERIFY(Env::applySelection(Env::CurrentSelection::service(kRedis), SiteServiceCategory::Cache, site, services(), {}));
        QString text = env();
        QCOMPARE(Env::value("CACHE_STORE", text), std::optional<QString>("redis"));
        QCOMPARE(Env::value("CACHE_DRIVER", text), std::optional<QString>("redis"));
        QCOMPARE(Env::value("REDIS_PORT", text), std::optional<QString>("6379"));
        QVERIFY(text.contains("  CACHE_DRIVER=indented\n"));
        QVERIFY(text.contains("export REDIS_HOST=exported\n"));
        QVERIFY(text.contains("OTHER=\"keep me\" # note\n"));
        QVERIFY(QFileInfo::exists(site + "/.env.zenk-services.bak"));
        QCOMPARE(Env::currentSelection(SiteServiceCategory::Cache, site, services()), Env::CurrentSelection::service(kRedis));

        // A second change keeps the first snapshot.
        QVERIFY(Env::applySelection(Env::CurrentSelection::native("array"), SiteServiceCategory::Cache, site, services(), {}));
        QCOMPARE(Env::value("REDIS_PORT", env()), std::nullopt);
        QCOMPARE(Env::currentSelection(SiteServiceCategory::Cache, site, services()), Env::CurrentSelection::native("array"));

        QVERIFY(Env::applySelection(Env::CurrentSelection::unmanaged(), SiteServiceCategory::Cache, site, services(), {}));
        text = env();
        QCOMPARE(Env::value("CACHE_STORE", text), std::optional<QString>("file"));
        QVERIFY(!Env::value("CACHE_DRIVER", text));
        QVERIFY(!Env::value("REDIS_HOST", text));
        QVERIFY(text.startsWith("APP_NAME=Shop\n# cache settings\nCACHE_STORE=file\n  CACHE_DRIVER=indented\nexport REDIS_HOST=exported\nQUEUE_CONNECTION=sync\nOTHER=\"keep me\" # note"));
        QVERIFY(!QFileInfo::exists(site + "/.env.zenk-services.bak"));
        // Clearing again changes nothing.
        QVERIFY(Env::clear(SiteServiceCategory::Cache, site));
        QCOMPARE(env(), text);
    }

    void backupFileShape()
    {
        writeText(site + "/.env", "DB_CONNECTION=mysql\nDB_HOST=db\n");
        QVERIFY(Env::apply({{"DB_CONNECTION", "sqlite"}}, SiteServiceCategory::Database, site));
        const QJsonObject o = QJsonDocument::fromJson(readText(site + "/.env.zenk-services.bak")).object();
        const QJsonObject db = o.value("database").toObject();
        QCOMPARE(db.value("DB_CONNECTION").toString(), QStringLiteral("mysql"));
        QCOMPARE(db.value("DB_HOST").toString(), QStringLiteral("db"));
        QVERIFY(db.value("DB_URI").isNull());
        QCOMPARE(db.keys().size(), 6);
        QVERIFY(!db.contains("DB_DATABASE"));
        // A managed key that had a value before keeps it (set back from the snapshot).
        QCOMPARE(Env::value("DB_HOST", env()), std::optional<QString>("db"));
        QVERIFY(!Env::value("DB_URI", env()));
    }

    void sqliteThenUnmanagedLeavesDatabase()
    {
        mkdir(site + "/database");
        writeText(site + "/.env", "DB_CONNECTION=mysql\nDB_HOST=127.0.0.1\nDB_PASSWORD=secret\n");
        QVERIFY(Env::applySelection(Env::CurrentSelection::native("sqlite"), SiteServiceCategory::Database, site, services(), {}));
        QVERIFY(QFileInfo::exists(site + "/database/database.sqlite"));
        QCOMPARE(Env::value("DB_HOST", env()), std::optional<QString>("127.0.0.1")); // saved present value is put back
        QVERIFY(Env::applySelection(Env::CurrentSelection::unmanaged(), SiteServiceCategory::Database, site, services(), {}));
        const QString text = env();
        QCOMPARE(Env::value("DB_CONNECTION", text), std::optional<QString>("mysql"));
        QCOMPARE(Env::value("DB_PASSWORD", text), std::optional<QString>("secret"));
        QCOMPARE(Env::value("DB_DATABASE", text), std::optional<QString>("database/database.sqlite"));
    }

    void queueAndCacheKeepSeparateSnapshots()
    {
        writeText(site + "/.env", "REDIS_PORT=1111\n");
        QVERIFY(Env::applySelection(Env::CurrentSelection::service(kRedis), SiteServiceCategory::Queue, site, services(), {}));
        writeText(site + "/.env", (env() + "REDIS_PORT=9999\n").toUtf8()); // a second line of the key
        QVERIFY(Env::applySelection(Env::CurrentSelection::service(kValkey), SiteServiceCategory::Cache, site, services(), {}));
        QVERIFY(Env::clear(SiteServiceCategory::Queue, site));
        QCOMPARE(Env::value("REDIS_PORT", env()), std::optional<QString>("1111"));
        QVERIFY(Env::readBackup(site).contains("cache"));
        QVERIFY(!Env::readBackup(site).contains("queue"));
    }

    void databaseServiceWithName()
    {
        writeText(site + "/.env", "DB_CONNECTION=sqlite\nDB_DATABASE=old\nDB_URI=x\n");
        QVERIFY(Env::applySelection(Env::CurrentSelection::service(kMaria), SiteServiceCategory::Database, site, services(), QString("shop")));
        const QString text = env();
        QCOMPARE(Env::value("DB_CONNECTION", text), std::optional<QString>("mysql"));
        QCOMPARE(Env::value("DB_PORT", text), std::optional<QString>("3307"));
        QCOMPARE(Env::value("DB_DATABASE", text), std::optional<QString>("shop"));
        QCOMPARE(Env::value("DB_URI", text), std::optional<QString>("x")); // not written by the choice: snapshot value
    }

    void refusedChoices()
    {
        writeText(site + "/.env", "A=1\n");
        QVERIFY(!Env::applySelection(Env::CurrentSelection::native("redis"), SiteServiceCategory::Database, site, services(), {}));
        QVERIFY(!Env::applySelection(Env::CurrentSelection::service(kMysql), SiteServiceCategory::Cache, site, services(), {}));
        QVERIFY(!Env::applySelection(Env::CurrentSelection::service("nope"), SiteServiceCategory::Cache, site, services(), {}));
        QVERIFY(!Env::apply({{"DB_DATABASE", "x\nAPP_KEY=stolen"}}, SiteServiceCategory::Database, site));
        QCOMPARE(env(), QStringLiteral("A=1\n"));
    }

    void vortelServiceWritesItsKeys_data()
    {
        QTest::addColumn<bool>("secure");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("tld"); // "" = no site configuration written
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("scheme");
        QTest::newRow("plain") << false << "Sockets" << "" << "\"localhost\"" << "6001" << "http";
        QTest::newRow("secure") << true << "My Sockets #2" << "dev" << "\"my-sockets-2.zenk.dev\"" << "443" << "https";
        QTest::newRow("secure, default domain") << true << "ws" << "" << "\"ws.zenk.test\"" << "443" << "https";
    }

    void vortelServiceWritesItsKeys()
    {
        QFETCH(bool, secure);
        QFETCH(QString, name);
        QFETCH(QString, tld);
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(QString, scheme);
        if (!tld.isEmpty())
            writeConfig({}, tld);
        const QByteArray original = "APP_NAME=Shop\nBROADCAST_CONNECTION=log\nVORTEL_APP_KEY=old\n";
        writeText(site + "/.env", original);
        const QList<SiteServiceRecord> stored{
            service(kRedis, "redis", "6379"),
            {kVortel, name, "vortel", "6001", "1", SiteServiceRecord::snippet("vortel", "6001", secure, name)}};

        QVERIFY(Env::applySelection(Env::CurrentSelection::service(kVortel), SiteServiceCategory::Broadcasting, site,
                                    stored, {}));
        const QString text = env();
        const QList<QPair<QString, QString>> expected{
            {"BROADCAST_CONNECTION", "vortel"}, {"BROADCAST_DRIVER", "vortel"}, {"VORTEL_APP_ID", "1001"},
            {"VORTEL_APP_KEY", "quartz-plumb"}, {"VORTEL_APP_SECRET", "hollow"},  {"VORTEL_HOST", host},
            {"VORTEL_PORT", port},              {"VORTEL_SCHEME", scheme}};
        for (const auto &[key, value] : expected)
            QCOMPARE(Env::value(key, text), std::optional<QString>(value));
        QCOMPARE(Env::currentSelection(SiteServiceCategory::Broadcasting, site, stored),
                 Env::CurrentSelection::service(kVortel));

        // Handing the category back restores the file as it was.
        QVERIFY(Env::applySelection(Env::CurrentSelection::unmanaged(), SiteServiceCategory::Broadcasting, site, stored,
                                    {}));
        QCOMPARE(env(), QString::fromUtf8(original));
    }

    void vortelCredentialsAreSettings()
    {
        const auto forget = qScopeGuard([] {
            UserDefaults::remove("vortel_app_key");
            UserDefaults::remove("vortel_app_secret");
        });
        QCOMPARE(SiteServiceRecord::snippet("vortel", "6001"),
                 QStringLiteral("VORTEL_APP_ID=1001\nVORTEL_APP_KEY=quartz-plumb\nVORTEL_APP_SECRET=hollow\n"
                                "VORTEL_HOST=\"localhost\"\nVORTEL_PORT=6001\nVORTEL_SCHEME=http"));
        UserDefaults::setValue("vortel_app_key", "k-123");
        UserDefaults::setValue("vortel_app_secret", "s-456");
        QCOMPARE(SiteServiceRecord::snippet("vortel", "6001", true, "ws"),
                 QStringLiteral("VORTEL_APP_ID=1001\nVORTEL_APP_KEY=k-123\nVORTEL_APP_SECRET=s-456\n"
                                "VORTEL_HOST=\"ws.zenk.test\"\nVORTEL_PORT=443\nVORTEL_SCHEME=https"));
    }

    void missingEnvIsCreated()
    {
        QVERIFY(Env::apply({{"QUEUE_CONNECTION", "sync"}}, SiteServiceCategory::Queue, site));
        QCOMPARE(env(), QStringLiteral("QUEUE_CONNECTION=sync\n"));
    }

    // The .env holds passwords. One Zenk makes is the user's alone, and so is its backup
    // of the values it replaced; one the user made keeps the mode the user gave it, and
    // when others may read it, that is said.
    void envModes_data()
    {
        QTest::addColumn<int>("before");   // -1: no file yet
        QTest::addColumn<int>("after");
        QTest::addColumn<bool>("readableByOthers");
        QTest::newRow("made by Zenk") << -1 << 0600 << false;
        QTest::newRow("the user's, private") << 0600 << 0600 << false;
        QTest::newRow("the user's, readable by all") << 0644 << 0644 << true;
        QTest::newRow("the user's, readable by the group") << 0640 << 0640 << true;
        QTest::newRow("the user's, readable by others but not the group") << 0604 << 0604 << true;
    }

    void envModes()
    {
        QFETCH(int, before);
        QFETCH(int, after);
        QFETCH(bool, readableByOthers);
        const QString path = site + "/.env";
        if (before >= 0) {
            writeText(path, "APP_NAME=Shop\n");
            QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(before)) == 0);
        }
        const auto written = Env::writeEnvFile(path, "APP_NAME=Shop\nDB_PASSWORD=secret\n");
        QVERIFY2(written, written ? "" : qPrintable(written.error()));
        QCOMPARE(modeOf(path), after);
        QCOMPARE(Env::readableByOthers(path).has_value(), readableByOthers);
        if (readableByOthers)
            QCOMPARE(*Env::readableByOthers(path),
                     QStringLiteral("%1 can be read by other users of this computer (mode %2), and it holds the site's "
                                    "passwords. chmod 600 on it keeps them to you.")
                         .arg(path)
                         .arg(after, 3, 8, QLatin1Char('0')));

        // A service choice writes the file the same way, and its backup is private.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(after | 0200)) == 0);
        QVERIFY(Env::apply({{"DB_CONNECTION", "mysql"}, {"DB_PASSWORD", "pw"}}, SiteServiceCategory::Database, site));
        QCOMPARE(modeOf(path), after | 0200);
        QCOMPARE(modeOf(Env::backupPath(site)), 0600);
    }

    // A linked .env (dotfiles kept elsewhere) is written through the link and keeps its
    // target's mode.
    void linkedEnvKeepsItsTargetsMode()
    {
        const QString target = site + "/shared.env";
        writeText(target, "APP_NAME=Shop\n");
        QVERIFY(::chmod(QFile::encodeName(target).constData(), 0640) == 0);
        QVERIFY(QFile::link(target, site + "/.env"));
        QVERIFY(Env::writeEnvFile(site + "/.env", "APP_NAME=Linked\n"));
        QVERIFY(QFileInfo(site + "/.env").isSymLink());
        QCOMPARE(modeOf(target), 0640);
        QVERIFY(Env::readableByOthers(site + "/.env"));
    }

    void crlfFile()
    {
        writeText(site + "/.env", "APP=1\r\nCACHE_STORE=redis\r\nREDIS_HOST=h\r\n");
        QCOMPARE(Env::matchedNativeOption(SiteServiceCategory::Cache, env()), std::nullopt);
        QVERIFY(Env::apply({{"CACHE_STORE", "file"}, {"CACHE_DRIVER", "file"}}, SiteServiceCategory::Cache, site));
        QCOMPARE(env(), QStringLiteral("APP=1\r\nCACHE_STORE=file\r\nREDIS_HOST=h\r\nCACHE_DRIVER=file\n"));
        // A key that had no line before the first change is removed again, leaving its CRLF line end.
        writeText(site + "/.env", (env() + "REDIS_PORT=1\r\nZ=9\r\n").toUtf8());
        QVERIFY(Env::apply({{"CACHE_STORE", "array"}, {"CACHE_DRIVER", "array"}}, SiteServiceCategory::Cache, site));
        QVERIFY(env().endsWith("CACHE_DRIVER=array\n\r\nZ=9\r\n"));
        QVERIFY(Env::clear(SiteServiceCategory::Cache, site));
        const QString text = env();
        QCOMPARE(Env::value("CACHE_STORE", text), std::optional<QString>("redis"));
        QCOMPARE(Env::value("REDIS_HOST", text), std::optional<QString>("h"));
    }

    void malformedBackupIsEmpty()
    {
        writeText(site + "/.env.zenk-services.bak", "[1,2]");
        QVERIFY(Env::readBackup(site).isEmpty());
        writeText(site + "/.env.zenk-services.bak", "{\"cache\":{\"CACHE_STORE\":5,\"CACHE_DRIVER\":null}}");
        const auto b = Env::readBackup(site);
        QVERIFY(b.value("cache").contains("CACHE_DRIVER"));
        QVERIFY(!b.value("cache").contains("CACHE_STORE"));
    }

    void matching_data()
    {
        QTest::addColumn<int>("category");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("native");
        const int db = int(SiteServiceCategory::Database), q = int(SiteServiceCategory::Queue),
                  c = int(SiteServiceCategory::Cache), b = int(SiteServiceCategory::Broadcasting);
        QTest::newRow("sqlite never a service") << db << "DB_CONNECTION=sqlite\n" << "" << "sqlite";
        QTest::newRow("mariadb through mysql") << db << "DB_CONNECTION=mysql\nDB_PORT=3307\n" << kMaria << "";
        QTest::newRow("unknown db port: first") << db << "DB_CONNECTION=mysql\nDB_PORT=1\n" << kMysql << "";
        QTest::newRow("quoted matches nothing") << db << "DB_CONNECTION=\"mysql\"\n" << "" << "";
        QTest::newRow("redis port") << q << "QUEUE_CONNECTION=redis\nREDIS_PORT=6380\n" << kValkey << "";
        QTest::newRow("unknown redis port: none") << q << "QUEUE_CONNECTION=redis\nREDIS_PORT=1\n" << "" << "";
        QTest::newRow("queue native") << q << "QUEUE_CONNECTION= database \n" << "" << "database";
        QTest::newRow("cache driver fallback") << c << "CACHE_DRIVER=redis\n" << kRedis << "";
        QTest::newRow("cache store first") << c << "CACHE_STORE=array\nCACHE_DRIVER=redis\n" << "" << "array";
        QTest::newRow("broadcast log") << b << "BROADCAST_DRIVER=log\n" << "" << "log";
        QTest::newRow("vortel without service") << b << "BROADCAST_CONNECTION=vortel\n" << "" << "";
    }

    void matching()
    {
        QFETCH(int, category);
        QFETCH(QString, text);
        QFETCH(QString, service);
        QFETCH(QString, native);
        const auto cat = SiteServiceCategory(category);
        QCOMPARE(Env::matchedServiceID(cat, text, services()).value_or(QString()), service);
        QCOMPARE(Env::matchedNativeOption(cat, text).value_or(QString()), native);
    }

    void categoriesAndChoices()
    {
        QVERIFY(!siteServiceCategory("Database"));
        QVERIFY(!siteServiceCategory("data"));
        QCOMPARE(siteServiceCategory("cache"), std::optional(SiteServiceCategory::Cache));
        QCOMPARE(Env::nativeOptions(SiteServiceCategory::Database).size(), 1);
        QVERIFY(Env::categoryVariables("redis", SiteServiceCategory::Broadcasting).isEmpty());
        QVERIFY(Env::categoryVariables("mysql", SiteServiceCategory::Database).isEmpty());
        const QList<SiteServiceRecord> installed{service(kMysql, "mysql", "3306"), service("x", "meilisearch", "7700")};
        QCOMPARE(Env::installedServices(SiteServiceCategory::Database, installed).size(), 1);
        const QList<AvailableServiceEntry> catalogue{{"mysql", "MySQL 8"}, {"postgresql", "PostgreSQL 16"}, {"mariadb", "MariaDB 11"},
                                                     {"postgresql", "PostgreSQL 15"}, {"mongodb", "MongoDB"}, {"redis", "Redis"}};
        QStringList labels;
        for (const auto &e : Env::serviceChoices(SiteServiceCategory::Database, installed, catalogue))
            labels << e.label;
        QCOMPARE(labels, (QStringList{"MariaDB 11", "MongoDB", "PostgreSQL 16"}));
    }

    void ensureSqliteFile()
    {
        SiteServiceMutation::ensureSQLiteFile(QString("database/x.sqlite"), site);
        QVERIFY(!QFileInfo::exists(site + "/database/x.sqlite")); // no folder: nothing
        SiteServiceMutation::ensureSQLiteFile(QString(":memory:"), site);
        mkdir(site + "/database");
        SiteServiceMutation::ensureSQLiteFile(QString("database/x.sqlite"), site);
        QVERIFY(QFileInfo::exists(site + "/database/x.sqlite"));
    }

    // --- database commands through the tool ---

    void toolArgumentsAndSecrets()
    {
        FakeTool tool;
        tool.install();
        SiteServiceRecord mysql = service(kMysql, "mysql", "3306");
        mysql.environmentVariables.replace("DB_PASSWORD=", "DB_PASSWORD=hunter2");
        const QString name = "-it's db";
        const QString path = site + "/with 'quote";
        tool.setReply("{\"success\":true}");
        QCOMPARE(SiteServiceMutation::createDatabase(name, path, mysql), std::nullopt);
        const auto call = tool.calls().at(0);
        QCOMPARE(call.mid(1), (QStringList{"db:create", "--json", "--env=DB_CONNECTION=mysql", "--env=DB_HOST=127.0.0.1",
                                           "--env=DB_PASSWORD", "--env=DB_PORT=3306", "--env=DB_USERNAME=root", "--", name, path}));
        QCOMPARE(tool.calls().at(1), QStringList{"secret-env=hunter2"});

        tool.setReply("{\"databases\":[\"a\",2,true,null]}");
        QCOMPARE(SiteServiceMutation::listDatabases(path, std::nullopt).value(), (QStringList{"a", "2", "true", ""}));
        QCOMPARE(tool.calls().last().mid(1), (QStringList{"db:list", path, "--json"}));

        tool.setReply("{\"success\":1}");
        QCOMPARE(SiteServiceMutation::useDatabase("shop", path, true), std::nullopt);
        QCOMPARE(tool.calls().last().mid(1), (QStringList{"db:use", "--json", "--create", "--", "shop", path}));
    }

    void toolFallbackMessages_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("create");
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("use");
        QTest::newRow("empty object") << QByteArray("{}") << "Couldn't create the shop database"
                                      << "Zenk couldn't list the databases on this server" << "Failed to update .env";
        QTest::newRow("not json") << QByteArray("boom") << "Couldn't create the shop database"
                                  << "Zenk couldn't list the databases on this server" << "Failed to update .env";
        QTest::newRow("error text") << QByteArray("{\"success\":false,\"error\":\"Access denied\"}") << "Access denied"
                                    << "Access denied" << "Access denied";
    }

    void toolFallbackMessages()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, create);
        QFETCH(QString, list);
        QFETCH(QString, use);
        FakeTool tool;
        tool.install();
        tool.setReply(reply);
        QCOMPARE(SiteServiceMutation::createDatabase("shop", site, std::nullopt), std::optional<QString>(create));
        QCOMPARE(SiteServiceMutation::listDatabases(site, std::nullopt).error(), list);
        QCOMPARE(SiteServiceMutation::useDatabase("shop", site, false), std::optional<QString>(use));
    }
};

QTEST_GUILESS_MAIN(SitesEnvFileTest)
#include "tst_sites_envfile.moc"
