#include "services/optional/Adminer.h"
#include "services/optional/AvailableService.h"
#include "services/optional/CacheServices.h"
#include "services/optional/DatabaseServices.h"
#include "services/optional/DatabaseWebUi.h"
#include "services/optional/OptionalServices.h"
#include "services/ServicesManager.h"
#ifdef ZENK_TEST_HAS_API
#include "api/AppApiEnvironment.h"
#endif
#include "services/optional/PortProbes.h"
#include "services/optional/ServiceCredentials.h"
#include "services/optional/ServiceViewModel.h"
#include "services/optional/StoredService.h"

#include "core/Paths.h"
#include "core/UserDefaults.h"
#include "platform/SaveFile.h"
#include "tests/support/TestFiles.h"
#include "services/UserProcesses.h"
#include "tests/support/TestProcesses.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QCryptographicHash>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace zenk;

namespace {

const QUuid kId = QUuid::fromString(QStringLiteral("{3f2504e0-4f89-11d3-9a0c-0305e82c3301}"));
const QString kIdText = QStringLiteral("3F2504E0-4F89-11D3-9A0C-0305E82C3301");

StoredService record(const QString& type, const QString& name = QStringLiteral("Main DB"), const QString& port = QStringLiteral("3306"))
{
    StoredService s;
    s.id = kId;
    s.type = {type};
    s.name = name;
    s.port = port;
    s.version = QStringLiteral("1.0");
    s.source = QStringLiteral("https://example.invalid/a.zip");
    return s;
}

StoredService fresh(const QString& type, const QString& name, const QString& port)
{
    StoredService s = record(type, name, port);
    s.id = QUuid::createUuid();
    return s;
}

// A listener on 127.0.0.1 that stands for "another program".
struct Listener {
    QTcpServer server;
    quint16 port = 0;
    Listener()
    {
        if (!server.listen(QHostAddress::LocalHost, 0))
            qFatal("cannot listen on 127.0.0.1");
        port = server.serverPort();
    }
};

AvailableServicePtr entry(const QString& type, const QString& label, const QString& version, const QString& port,
                          const QStringList& categories = {QStringLiteral("database")})
{
    auto e = std::make_shared<AvailableService>();
    e->type = type;
    e->label = label;
    e->version = version;
    e->defaultPort = port;
    e->categories = categories;
    return e;
}

// The permission bits of a path (its own, not a link's target), -1 when it is missing.
int modeOf(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

void writeConfig(const QString& tld)
{
    test::mustWriteFile(Paths::kestroConfigPath() + QStringLiteral("config.json"),
                        QStringLiteral("{\"tld\":\"%1\",\"loopback\":\"127.0.0.1\",\"paths\":[]}").arg(tld).toUtf8());
}

// A stand-in for the services host on 127.0.0.1: answers every request with one status and
// body and remembers the requests' heads.
class StandInHost : public QObject {
public:
    int status = 200;
    QByteArray body;
    QList<QByteArray> heads;
    QTcpServer server;
    StandInHost()
    {
        if (!server.listen(QHostAddress::LocalHost, 0))
            qFatal("cannot listen");
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    buffer->append(socket->readAll());
                    if (!buffer->contains("\r\n\r\n"))
                        return;
                    heads.append(buffer->left(buffer->indexOf("\r\n\r\n")));
                    socket->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Length: " + QByteArray::number(body.size())
                                  + "\r\nConnection: close\r\n\r\n" + body);
                    socket->disconnectFromHost();
                });
            }
        });
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()); }
    QByteArray header(int request, const QByteArray& name) const
    {
        for (const QByteArray& line : heads.value(request).split('\n')) {
            if (line.toLower().startsWith(name.toLower() + ':'))
                return line.mid(name.size() + 1).trimmed();
        }
        return {};
    }
};

QByteArray makeZip(const QString& folder, const QStringList& members)
{
    const QString zip = folder + QStringLiteral("/a.zip");
    QStringList args{QStringLiteral("-c"),
                     QStringLiteral("import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w')\nfor n in sys.argv[2:]: z.writestr(n, '#!/bin/sh\\necho hi\\n')\nz.close()"),
                     zip};
    args << members;
    QDir().mkpath(folder);
    const auto ran = test::runProgram(QStringLiteral("python3"), args);
    if (ran.exitCode != 0)
        qFatal("cannot make a zip: %s", ran.text.constData());
    return test::fileContents(zip);
}

} // namespace

class OptionalServicesTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        QFile::remove(StoredServiceList::filePath());
        QFile::remove(Paths::kestroConfigPath() + QStringLiteral("config.json"));
    }

    // --- port probes ---

    void portProbeSeesAListener()
    {
        Listener l;
        QVERIFY(!isPortAvailable(l.port));
        const quint16 closed = test::freePort();
        QVERIFY(isPortAvailable(closed));
    }

    void portSearch_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<int>>("excluded");
        QTest::addColumn<int>("expected");  // -1: none
        QTest::newRow("count 0") << 8107 << 0 << QList<int>{} << -1;
        QTest::newRow("excluded use up the count") << 8107 << 2 << QList<int>{8107, 8108} << -1;
        QTest::newRow("first outside the set") << 8107 << 10 << QList<int>{8107, 8108} << 8109;
        QTest::newRow("start when nothing excluded") << 8107 << 1 << QList<int>{} << 8107;
        QTest::newRow("65535 only") << 65535 << 100 << QList<int>{} << 65535;
        QTest::newRow("65535 excluded ends the walk") << 65535 << 100 << QList<int>{65535} << -1;
    }
    void portSearch()
    {
        QFETCH(int, start);
        QFETCH(int, count);
        QFETCH(QList<int>, excluded);
        QFETCH(int, expected);
        QSet<quint16> set;
        for (int p : excluded)
            set.insert(quint16(p));
        const auto found = firstPortNotExcluded(quint16(start), count, set);
        QCOMPARE(found ? int(*found) : -1, expected);
    }

    void findAvailablePortSkipsListenersAndExcluded()
    {
        Listener a;
        // The listener's port is probed and skipped; an excluded port is never probed.
        auto found = findAvailablePort(a.port, 3, {});
        QVERIFY(found);
        QVERIFY(*found != a.port);
        QVERIFY(!findAvailablePort(a.port, 1, {}));
        Listener b;
        QVERIFY(!findAvailablePort(b.port, 1, {b.port}));
        QVERIFY(!findAvailablePort(1000, 0, {}));
    }

    void portNumbers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("expected");
        QTest::newRow("plain") << "3306" << 3306;
        QTest::newRow("plus") << "+80" << 80;
        QTest::newRow("zero") << "0" << 0;
        QTest::newRow("max") << "65535" << 65535;
        QTest::newRow("too big") << "70000" << -1;
        QTest::newRow("letters") << "abc" << -1;
        QTest::newRow("empty") << "" << -1;
        QTest::newRow("negative") << "-5" << -1;
        QTest::newRow("blank inside") << "33 06" << -1;
    }
    void portNumbers()
    {
        QFETCH(QString, text);
        QFETCH(int, expected);
        const auto p = parsePortNumber(text);
        QCOMPARE(p ? int(*p) : -1, expected);
    }

    // --- records ---

    void environmentLines_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("secure");
        QTest::addColumn<QString>("expected");
        QTest::newRow("mysql") << "mysql" << false
                               << "DB_CONNECTION=mysql\nDB_HOST=127.0.0.1\nDB_PORT=3306\nDB_DATABASE=torvane\nDB_USERNAME=root\nDB_PASSWORD=@password";
        QTest::newRow("mariadb uses the mysql driver") << "mariadb" << false
                                  << "DB_CONNECTION=mysql\nDB_HOST=127.0.0.1\nDB_PORT=3306\nDB_DATABASE=torvane\nDB_USERNAME=root\nDB_PASSWORD=@password";
        QTest::newRow("postgresql") << "postgresql" << false
                                    << "DB_CONNECTION=pgsql\nDB_HOST=127.0.0.1\nDB_PORT=3306\nDB_DATABASE=torvane\nDB_USERNAME=root\nDB_PASSWORD=@password";
        QTest::newRow("redis") << "redis" << false << "REDIS_HOST=127.0.0.1\nREDIS_PASSWORD=@password\nREDIS_PORT=3306";
        QTest::newRow("valkey as redis") << "valkey" << false << "REDIS_HOST=127.0.0.1\nREDIS_PASSWORD=@password\nREDIS_PORT=3306";
        QTest::newRow("meilisearch has the port") << "meilisearch" << false
                                                  << "SCOUT_DRIVER=meilisearch\nMEILISEARCH_HOST=http://127.0.0.1:3306\nMEILISEARCH_KEY=@password";
        QTest::newRow("typesense has none") << "typesense" << false
                                            << "SCOUT_DRIVER=typesense\nTYPESENSE_API_KEY=@password\nTYPESENSE_HOST=localhost";
        QTest::newRow("mongodb") << "mongodb" << false << "DB_CONNECTION=mongodb\nDB_PORT=3306\nDB_URI=\"mongodb://127.0.0.1:3306/torvane\"";
        QTest::newRow("vortel plain") << "vortel" << false
                                      << "VORTEL_APP_ID=1001\nVORTEL_APP_KEY=quartz-plumb\nVORTEL_APP_SECRET=hollow\nVORTEL_HOST=\"localhost\"\nVORTEL_PORT=3306\nVORTEL_SCHEME=http";
        QTest::newRow("vortel secure") << "vortel" << true
                                       << "VORTEL_APP_ID=1001\nVORTEL_APP_KEY=quartz-plumb\nVORTEL_APP_SECRET=hollow\nVORTEL_HOST=\"main-db.zenk.test\"\nVORTEL_PORT=443\nVORTEL_SCHEME=https";
        QTest::newRow("minio plain") << "minio" << false
                                     << "# Create a bucket in the MinIO dashboard\nAWS_BUCKET=zenk-bucket\nAWS_ACCESS_KEY_ID=@user\nAWS_USE_PATH_STYLE_ENDPOINT=true\nAWS_SECRET_ACCESS_KEY=@password\nAWS_DEFAULT_REGION=us-east-1\nAWS_URL=http://localhost:3306/zenk-bucket\nAWS_ENDPOINT=http://localhost:3306";
        QTest::newRow("rustfs secure") << "rustfs" << true
                                       << "# Create a bucket in the RustFS dashboard\nAWS_BUCKET=zenk-bucket\nAWS_ACCESS_KEY_ID=@user\nAWS_USE_PATH_STYLE_ENDPOINT=true\nAWS_SECRET_ACCESS_KEY=@password\nAWS_DEFAULT_REGION=us-east-1\nAWS_URL=https://main-db.zenk.test/zenk-bucket\nAWS_ENDPOINT=https://main-db.zenk.test";
        QTest::newRow("unknown type") << "couchdb" << false << "";
    }
    void environmentLines()
    {
        QFETCH(QString, type);
        QFETCH(bool, secure);
        QFETCH(QString, expected);
        StoredService s = record(type);
        if (secure)
            s.secure = true;
        // The lines carry the service's own stored login, never a built-in one.
        const QString lines = s.environmentVariables();
        if (expected.contains(u'@')) {
            const auto login = ServiceCredentials::forService(s);
            QVERIFY2(login, qPrintable(login ? QString() : login.error()));
            QCOMPARE(login->password.size(), 32);
            expected.replace(QStringLiteral("@password"), login->password).replace(QStringLiteral("@user"), login->user);
        }
        QCOMPARE(lines, expected);
    }

    // Each install gets its own login from the system's random source, kept in a 0600
    // file in a 0700 folder and read back unchanged.
    void loginsArePerInstallAndPrivate_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("user");  // "@random": a generated access key
        QTest::newRow("mariadb") << "mariadb" << "root";
        QTest::newRow("postgresql") << "postgresql" << "root";
        QTest::newRow("redis") << "redis" << "";
        QTest::newRow("meilisearch") << "meilisearch" << "";
        QTest::newRow("minio") << "minio" << "@random";
    }
    void loginsArePerInstallAndPrivate()
    {
        QFETCH(QString, type);
        QFETCH(QString, user);
        const StoredService a = fresh(type, QStringLiteral("A"), QStringLiteral("7001"));
        const StoredService b = fresh(type, QStringLiteral("B"), QStringLiteral("7002"));
        const auto first = ServiceCredentials::forService(a);
        QVERIFY2(first, qPrintable(first ? QString() : first.error()));
        const auto again = ServiceCredentials::forService(a);
        const auto other = ServiceCredentials::forService(b);
        QVERIFY(again && other);
        QCOMPARE(*again, *first);
        QVERIFY(other->password != first->password);
        QVERIFY(!first->applied);
        static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9]{32}$"));
        QVERIFY2(plain.match(first->password).hasMatch(), "32 characters that need no quoting anywhere");
        if (user == QLatin1String("@random")) {
            QCOMPARE(first->user.size(), 20);
            QVERIFY(other->user != first->user);
        } else {
            QCOMPARE(first->user, user);
        }
        const QString file = ServiceCredentials::filePath(a);
        QVERIFY(file.startsWith(Paths::configRootPath() + QStringLiteral("services/")));
        QCOMPARE(modeOf(file), 0600);
        QCOMPARE(modeOf(*ServiceCredentials::folder()), 0700);
        QVERIFY(ServiceCredentials::markApplied(a));
        QVERIFY(ServiceCredentials::forService(a)->applied);
        QCOMPARE(ServiceCredentials::forService(a)->password, first->password);
        // A file that others could read is made private again when it is read.
        QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        QCOMPARE(ServiceCredentials::forService(a)->password, first->password);
        QCOMPARE(modeOf(file), 0600);
        // Deleting the service deletes its login.
        a.removeServiceAndData();
        QVERIFY(!QFileInfo::exists(file));
    }

    // A link planted where a login is kept is refused, never followed nor replaced.
    void plantedLoginLinkIsRefused()
    {
        const StoredService s = fresh(QStringLiteral("redis"), QStringLiteral("R"), QStringLiteral("7003"));
        const QString elsewhere = test::testRoot() + QStringLiteral("/elsewhere.json");
        test::mustWriteFile(elsewhere, R"({"user":"","password":"chosen-by-someone-else"})");
        QVERIFY(ServiceCredentials::folder());
        QVERIFY(QFile::link(elsewhere, ServiceCredentials::filePath(s)));
        QVERIFY(!ServiceCredentials::forService(s));
        QVERIFY2(!s.environmentVariables().contains(QStringLiteral("chosen-by-someone-else")), "no password is taken from the link");
        QVERIFY(QFileInfo(ServiceCredentials::filePath(s)).isSymLink());
        QFile::remove(ServiceCredentials::filePath(s));
    }

    // A site bound before services had a password gets the service's: only one whose .env
    // points at this service (driver, loopback host, port) and holds no password.
    void boundSitesGetThePassword_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("env");
        QTest::addColumn<QString>("expected");  // "" when the file stays as it is
        const QString maria = QStringLiteral("DB_CONNECTION=mysql\nDB_HOST=127.0.0.1\nDB_PORT=3306\nDB_USERNAME=root\n");
        QTest::newRow("empty password") << "mariadb" << maria + "DB_PASSWORD=\nAPP=x\n" << maria + "DB_PASSWORD=@password\nAPP=x\n";
        QTest::newRow("no password line") << "postgresql" << "DB_CONNECTION=pgsql\nDB_HOST=localhost\nDB_PORT=\"3306\"\n"
                                          << "DB_CONNECTION=pgsql\nDB_HOST=localhost\nDB_PORT=\"3306\"\nDB_PASSWORD=@password\n";
        QTest::newRow("redis null") << "redis" << "REDIS_HOST=127.0.0.1\nREDIS_PASSWORD=null\nREDIS_PORT=3306\n"
                                    << "REDIS_HOST=127.0.0.1\nREDIS_PASSWORD=@password\nREDIS_PORT=3306\n";
        QTest::newRow("own password kept") << "mariadb" << maria + "DB_PASSWORD=mine\n" << "";
        QTest::newRow("another port") << "mariadb" << "DB_CONNECTION=mysql\nDB_HOST=127.0.0.1\nDB_PORT=3307\nDB_PASSWORD=\n" << "";
        QTest::newRow("another host") << "mariadb" << "DB_CONNECTION=mysql\nDB_HOST=db.internal\nDB_PORT=3306\nDB_PASSWORD=\n" << "";
        QTest::newRow("another driver") << "postgresql" << maria + "DB_PASSWORD=\n" << "";
        QTest::newRow("no host") << "redis" << "REDIS_PORT=3306\nREDIS_PASSWORD=null\n" << "";
    }
    void boundSitesGetThePassword()
    {
        QFETCH(QString, type);
        QFETCH(QString, env);
        QFETCH(QString, expected);
        const StoredService s = fresh(type, QStringLiteral("S"), QStringLiteral("3306"));
        const QString site = test::testRoot() + QStringLiteral("/bound/") + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');
        test::mustWriteFile(site + QStringLiteral("/.env"), env.toUtf8());
        const QString other = test::testRoot() + QStringLiteral("/bound/without-env");
        QDir().mkpath(other);
        const QStringList changed = s.passLoginToBoundSites({other, site});
        const QString now = QString::fromUtf8(test::fileContents(site + QStringLiteral("/.env")));
        if (expected.isEmpty()) {
            QVERIFY(changed.isEmpty());
            QCOMPARE(now, env);
        } else {
            QCOMPARE(changed, QStringList{site});
            QCOMPARE(now, QString(expected).replace(QStringLiteral("@password"), ServiceCredentials::forService(s)->password));
        }
    }

    void connectionURLs_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("mysql") << "mysql" << "Main DB" << "mysql://root@127.0.0.1:3306?name=Main%20DB";
        QTest::newRow("mariadb") << "mariadb" << "Main DB" << "mariadb://root@127.0.0.1:3306?name=Main%20DB";
        QTest::newRow("postgresql") << "postgresql" << "pg" << "postgresql://postgres@127.0.0.1:3306?name=pg";
        QTest::newRow("valkey") << "valkey" << "Cache #1" << "redis://127.0.0.1:3306?name=Cache%20%231";
        QTest::newRow("mongodb") << "mongodb" << "m" << "mongodb://127.0.0.1:3306?name=m";
        QTest::newRow("meilisearch") << "meilisearch" << "m" << "";
        QTest::newRow("unknown") << "x" << "m" << "";
    }
    void connectionURLs()
    {
        QFETCH(QString, type);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(record(type, name).connectionURL(), expected);
    }

    void slugsAndHosts_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("tld");
        QTest::addColumn<QString>("host");
        QTest::newRow("hash") << "My Bucket #2" << "test" << "my-bucket-2.zenk.test";
        QTest::newRow("punctuation") << "My Store 2!" << "test" << "my-store-2.zenk.test";
        QTest::newRow("own tld") << "WS" << "localhost" << "ws.zenk.localhost";
    }
    void slugsAndHosts()
    {
        QFETCH(QString, name);
        QFETCH(QString, tld);
        QFETCH(QString, host);
        writeConfig(tld);
        QCOMPARE(record(QStringLiteral("minio"), name).secureHost(), host);
    }

    void equalityIgnoresTypeAndVersion()
    {
        StoredService a = record(QStringLiteral("mysql"));
        StoredService b = a;
        b.version = QStringLiteral("9.9");
        b.type = {QStringLiteral("mariadb")};
        b.autoStart = false;
        QVERIFY(a == b);
        b.peeringPort = QStringLiteral("8107");
        QVERIFY(!(a == b));
        StoredService c = a;
        c.name = QStringLiteral("other");
        QVERIFY(!(a == c));
    }

    void listFileRoundTripKeepsOptionalKeysAbsent()
    {
        StoredService plain = record(QStringLiteral("redis"));
        StoredService full = fresh(QStringLiteral("typesense"), QStringLiteral("Search"), QStringLiteral("8108"));
        full.peeringPort = QStringLiteral("8107");
        full.secure = false;
        full.dataPath = QStringLiteral("/data/x");
        full.autoStart = false;
        const QByteArray xml = StoredServiceList::encode({plain, full});
        QCOMPARE(xml.count("<key>peeringPort</key>"), 1);
        QCOMPARE(xml.count("<key>dataPath</key>"), 1);
        QCOMPARE(xml.count("<key>secure</key>"), 1);
        auto decoded = StoredServiceList::decode(xml);
        QVERIFY2(decoded, qPrintable(decoded.error()));
        QCOMPARE(decoded->size(), 2);
        const StoredService& a = decoded->at(0);
        QCOMPARE(a.uuidText(), kIdText);
        QCOMPARE(a.type.rawValue, QStringLiteral("redis"));
        QVERIFY(!a.peeringPort && !a.secure && !a.dataPath);
        QVERIFY(a.autoStart);
        const StoredService& b = decoded->at(1);
        QCOMPARE(b.peeringPort, std::optional<QString>(QStringLiteral("8107")));
        QCOMPARE(b.secure, std::optional<bool>(false));
        QCOMPARE(b.dataPath, std::optional<QString>(QStringLiteral("/data/x")));
        QVERIFY(!b.autoStart);
        QCOMPARE(b.version, full.version);
        QCOMPARE(b.source, full.source);
    }

    void listFileFailsAsAWhole_data()
    {
        QTest::addColumn<QString>("dropKey");
        QTest::newRow("autoStart") << "autoStart";
        QTest::newRow("id") << "id";
        QTest::newRow("port") << "port";
        QTest::newRow("source") << "source";
    }
    void listFileFailsAsAWhole()
    {
        QFETCH(QString, dropKey);
        QByteArray xml = StoredServiceList::encode({record(QStringLiteral("redis")), fresh(QStringLiteral("mysql"), "b", "1")});
        // Remove the key (and its value) from the second dictionary only.
        const qsizetype second = xml.indexOf("<dict>", xml.indexOf("<dict>") + 1);
        const QByteArray key = "<key>" + dropKey.toUtf8() + "</key>";
        const qsizetype at = xml.indexOf(key, second);
        QVERIFY(at > 0);
        const qsizetype valueEnd = xml.indexOf('\n', xml.indexOf('\n', at) + 1);
        xml.remove(at, valueEnd - at);
        QVERIFY(!StoredServiceList::decode(xml));
        QVERIFY(!StoredServiceList::decode("not a list"));
    }

    void foldersLieInTheUsersServicesFolder()
    {
        StoredService s = record(QStringLiteral("mariadb"));
        s.version = QStringLiteral("10.11.6");
        const QString root = *Paths::userServicesPath();
        QCOMPARE(*s.binariesDirectory(), root + QStringLiteral("mariadb/10.11.6"));
        QCOMPARE(*s.configDirectory(), root + QStringLiteral("mariadb/") + kIdText + u'/');
        QVERIFY(QFileInfo(*s.configDirectory()).isDir());
        QCOMPARE(QFileInfo(*s.configDirectory()).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFileDevice::Permissions());
        QCOMPARE(*s.dataDirectory(), *s.configDirectory());
        for (const QString& bad : {QStringLiteral("../x"), QStringLiteral(".."), QStringLiteral("a/b"), QString()}) {
            s.version = bad;
            QVERIFY2(!s.binariesDirectory(), qPrintable(bad));
        }
        StoredService t = record(QStringLiteral("../etc"));
        QVERIFY(!t.configDirectory());
        QVERIFY(StoredService::typesenseDataPath(kId, {QStringLiteral("typesense")})->endsWith(QStringLiteral("typesense/data/") + kIdText));
        QVERIFY(!StoredService::typesenseDataPath(kId, {QStringLiteral("redis")}));
    }

    void removalDeletesOnlyItsOwnFolders()
    {
        const QString outside = test::testRoot() + QStringLiteral("/precious");
        test::mustWriteFile(outside + QStringLiteral("/keep.txt"), "x");
        StoredService s = fresh(QStringLiteral("redis"), QStringLiteral("R"), QStringLiteral("6379"));
        s.dataPath = outside;
        const QString config = *s.configDirectory();
        test::mustWriteFile(config + QStringLiteral("redis.conf"), "bind 127.0.0.1");
        s.removeServiceAndData();
        QVERIFY(!QFileInfo::exists(config));
        QVERIFY2(QFileInfo::exists(outside + QStringLiteral("/keep.txt")), "a data path outside the services folder is never deleted");

        StoredService t = fresh(QStringLiteral("typesense"), QStringLiteral("T"), QStringLiteral("8108"));
        t.dataPath = StoredService::typesenseDataPath(t.id, t.type);
        test::mustWriteFile(*t.dataPath + QStringLiteral("/state"), "x");
        t.removeServiceAndData();
        QVERIFY(!QFileInfo::exists(*t.dataPath));
    }

    void factoryMakesTheTypesClass()
    {
        for (const QString& type : StoredService::knownTypes()) {
            auto service = record(type).makeService();
            QVERIFY2(service, qPrintable(type));
            QCOMPARE(service->name(), QStringLiteral("Main DB"));
            QCOMPARE(service->pidName(), kIdText);
            QCOMPARE(service->internalId(), kIdText);
        }
        QVERIFY(!record(QStringLiteral("MySQL")).makeService());
        QVERIFY(dynamic_cast<Mariadb*>(record(QStringLiteral("mariadb")).makeService().get()));
        QVERIFY(dynamic_cast<Valkey*>(record(QStringLiteral("valkey")).makeService().get()));
    }

    // --- servers' command lines ---

    void mariadbCommands()
    {
        StoredService s = record(QStringLiteral("mariadb"));
        s.version = QStringLiteral("10.11.6");
        Mariadb m(s);
        const QString b = *s.binariesDirectory();
        const QString f = QDir::cleanPath(*s.configDirectory());
        QCOMPARE(m.initializeArguments(), (QStringList{b + QStringLiteral("/scripts/mariadb-install-db"), QStringLiteral("--no-defaults"),
                                                       QStringLiteral("--auth-root-authentication-method=normal"),
                                                       QStringLiteral("--datadir=.")}));
        auto launch = m.prepareLaunch();
        QVERIFY(launch);
        // Files in and out only through the service's own folder, which is no database.
        QCOMPARE(launch->arguments, (QStringList{b + QStringLiteral("/bin/mariadbd"), QStringLiteral("--defaults-file=") + f + QStringLiteral("/my.cnf"),
                                                 QStringLiteral("--datadir=") + f, QStringLiteral("--port=3306"),
                                                 QStringLiteral("--socket=") + f + QStringLiteral("/mariadb.sock"),
                                                 QStringLiteral("--secure-file-priv=") + f + QStringLiteral("/zenk-files"),
                                                 QStringLiteral("--ignore-db-dirs=zenk-files")}));
        QCOMPARE(modeOf(f + QStringLiteral("/zenk-files")), 0700);
        const QString cnf = QString::fromUtf8(test::fileContents(f + QStringLiteral("/my.cnf")));
        QVERIFY2(cnf.contains(QStringLiteral("socket=\"") + f + QStringLiteral("/mariadb.sock\"")), qPrintable(cnf));
        // The private run that sets the password takes no TCP connection.
        QCOMPARE(m.setupServerArguments().mid(1), (QStringList{QStringLiteral("--defaults-file=") + f + QStringLiteral("/my.cnf"),
                                                               QStringLiteral("--datadir=") + f, QStringLiteral("--skip-grant-tables"),
                                                               QStringLiteral("--skip-networking"),
                                                               QStringLiteral("--socket=") + f + QStringLiteral("/mariadb.sock"),
                                                               QStringLiteral("--secure-file-priv=") + f + QStringLiteral("/zenk-files"),
                                                               QStringLiteral("--ignore-db-dirs=zenk-files")}));
        QVERIFY(cnf.contains(QStringLiteral("bind-address=127.0.0.1")));
        QVERIFY(cnf.startsWith(QStringLiteral("[mysqld]\n")));
        QVERIFY(m.serverBinaries().first().endsWith(QStringLiteral("/bin/mariadb")));
        QCOMPARE(m.linkedBinaries().size(), 3);
        QCOMPARE(m.externalApps().size(), 2);
        QCOMPARE(m.externalApps().at(1).name, QStringLiteral("Adminer"));
    }

    void editedConfigurationIsKept()
    {
        StoredService s = fresh(QStringLiteral("mysql"), QStringLiteral("My"), QStringLiteral("3307"));
        MySQL first(s);
        test::mustWriteFile(first.configFile(), "[mysqld]\n# mine");
        QVERIFY(first.prepareLaunch());
        QCOMPARE(test::fileContents(first.configFile()), QByteArray("[mysqld]\n# mine"));

        StoredService r = fresh(QStringLiteral("redis"), QStringLiteral("R"), QStringLiteral("6380"));
        const QString password = ServiceCredentials::forService(r)->password;
        Redis redis(r);
        QVERIFY(redis.prepareLaunch());
        QCOMPARE(test::fileContents(redis.configFile()), ("bind 127.0.0.1\nrequirepass " + password + "\n").toUtf8());
        QCOMPARE(modeOf(redis.configFile()), 0600);
        test::mustWriteFile(redis.configFile(), "");
        auto launch = redis.prepareLaunch();
        QCOMPARE(test::fileContents(redis.configFile()), ("requirepass " + password + "\n").toUtf8());
        QVERIFY2(!launch->commandLine().contains(password), "the password is in the 0600 file, never in argv");
        QVERIFY(launch->arguments.contains(QStringLiteral("--dir")));
        QCOMPARE(launch->arguments.at(launch->arguments.indexOf(QStringLiteral("--bind")) + 1), QStringLiteral("127.0.0.1"));
    }

    void twoMySqlServicesUseTheirOwnSockets()
    {
        const StoredService first = fresh(QStringLiteral("mysql"), QStringLiteral("A"), QStringLiteral("1"));
        MySQL a(first);
        MySQL b(fresh(QStringLiteral("mysql"), QStringLiteral("B"), QStringLiteral("2")));
        QVERIFY(a.socketPath() != b.socketPath());
        // In the instance folder, inside the user's own 0700 folder: no other user reaches it.
        QCOMPARE(a.socketPath(), QDir::cleanPath(*first.configDirectory()) + QStringLiteral("/mysql.sock"));
        QCOMPARE(modeOf(QDir::cleanPath(*Paths::userServicesPath())), 0700);
        QVERIFY(a.configFile() != b.configFile());
    }

    // A my.cnf of an earlier release, which put the socket in /tmp, names the socket in
    // the instance folder after the next start; the rest of the file is kept.
    void formerSocketMovesOutOfTmp_data()
    {
        QTest::addColumn<QString>("type");
        QTest::newRow("mysql") << "mysql";
        QTest::newRow("mariadb") << "mariadb";
    }
    void formerSocketMovesOutOfTmp()
    {
        QFETCH(QString, type);
        const StoredService s = fresh(type, QStringLiteral("Old"), QStringLiteral("3310"));
        auto service = s.makeService();
        auto* mysql = dynamic_cast<MySQL*>(service.get());
        QVERIFY(mysql);
        QCOMPARE(mysql->formerSocketPath(), QStringLiteral("/tmp/%1-%2.sock").arg(type, s.uuidText()));
        test::mustWriteFile(mysql->configFile(),
                            ("[mysqld]\nsocket=\"" + mysql->formerSocketPath() + "\"\n# mine\n").toUtf8());
        const auto launch = mysql->prepareLaunch();
        QVERIFY(launch);
        const QByteArray cnf = test::fileContents(mysql->configFile());
        QCOMPARE(cnf, ("[mysqld]\nsocket=\"" + mysql->socketPath() + "\"\n# mine\n").toUtf8());
        QVERIFY(launch->arguments.contains(QStringLiteral("--socket=") + mysql->socketPath()));
        QVERIFY(launch->arguments.contains(QStringLiteral("--secure-file-priv=") + mysql->serverFilesFolder()));
    }

    // The statements the private run sends on the client's standard input.
    void mysqlAccountsSql()
    {
        QCOMPARE(MySQL::secureAccountsSql({QStringLiteral("'root'@'localhost'"), QStringLiteral("''@'localhost'"),
                                           QStringLiteral("'root'@'127.0.0.1'")},
                                          QStringLiteral("Secret9")),
                 QStringLiteral("FLUSH PRIVILEGES;\n"
                                "ALTER USER 'root'@'localhost' IDENTIFIED BY 'Secret9';\n"
                                "DROP USER ''@'localhost';\n"
                                "ALTER USER 'root'@'127.0.0.1' IDENTIFIED BY 'Secret9';\n"));
    }

    void postgresInitdbOptions_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("icu");
        QTest::newRow("16") << "16" << true;
        QTest::newRow("16.1") << "16.1" << false;
        QTest::newRow("17") << "17" << false;
    }
    void postgresInitdbOptions()
    {
        QFETCH(QString, version);
        QFETCH(bool, icu);
        StoredService s = record(QStringLiteral("postgresql"));
        s.version = version;
        PostgreSQL pg(s);
        const QStringList args = pg.initdbArguments(QStringLiteral("/x/pw"));
        QCOMPARE(args.contains(QStringLiteral("--data-checksums")), icu);
        QCOMPARE(args.contains(QStringLiteral("--locale-provider=icu")), icu);
        QVERIFY(args.contains(QStringLiteral("--encoding=UTF8")));
        QCOMPARE(args.at(args.indexOf(QStringLiteral("-U")) + 1), QStringLiteral("postgres"));
        // Every connection asks for the password, which initdb reads from a file.
        QVERIFY(args.contains(QStringLiteral("--auth=scram-sha-256")));
        QVERIFY(args.contains(QStringLiteral("--pwfile=/x/pw")));
        const QString f = QDir::cleanPath(*s.configDirectory());
        auto launch = pg.prepareLaunch();
        QVERIFY(launch);
        QVERIFY(launch->arguments.contains(QStringLiteral("listen_addresses=127.0.0.1")));
        QVERIFY(launch->arguments.contains(QStringLiteral("unix_socket_directories=") + f));
        QVERIFY(launch->arguments.contains(QStringLiteral("unix_socket_permissions=0700")));
        // The private run: no TCP, the socket in F, its own pg_hba.conf.
        const QStringList setup = pg.setupServerArguments(QStringLiteral("/x/hba"));
        QVERIFY(setup.contains(QStringLiteral("listen_addresses=")));
        QVERIFY(setup.contains(QStringLiteral("unix_socket_directories=") + f));
        QVERIFY(setup.contains(QStringLiteral("hba_file=/x/hba")));
    }

    void postgresHbaLosesTrust_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("expected");
        QTest::newRow("local") << "local   all             all                                     trust"
                               << "local   all             all                                     scram-sha-256";
        QTest::newRow("host with comment") << "host    all  all  127.0.0.1/32  trust # old"
                                           << "host    all  all  127.0.0.1/32  scram-sha-256 # old";
        QTest::newRow("comment kept") << "# METHOD can be trust" << "# METHOD can be trust";
        QTest::newRow("md5 kept") << "host all all ::1/128 md5" << "host all all ::1/128 md5";
        QTest::newRow("a user named trust") << "local all trust peer" << "local all trust peer";
        QTest::newRow("lines") << "# x\nlocal all all trust\n\nhost replication all 127.0.0.1/32 trust\n"
                               << "# x\nlocal all all scram-sha-256\n\nhost replication all 127.0.0.1/32 scram-sha-256\n";
    }
    void postgresHbaLosesTrust()
    {
        QFETCH(QString, given);
        QFETCH(QString, expected);
        QCOMPARE(PostgreSQL::withoutTrust(given), expected);
    }

    // The server is ready for the preparation commands only once its pid file says so:
    // the port opens while it still answers "the database system is starting up".
    void postmasterReadiness_data()
    {
        QTest::addColumn<QByteArray>("pidFile");
        QTest::addColumn<bool>("ready");
        const QByteArray head = "4242\n/data\n1700000000\n5432\n\n127.0.0.1\n  5432001         2\n";
        QTest::newRow("ready") << head + "ready   \n" << true;
        QTest::newRow("starting") << head + "starting\n" << false;
        QTest::newRow("stopping") << head + "stopping\n" << false;
        QTest::newRow("status line not written yet") << head << false;
        QTest::newRow("no pid file") << QByteArray() << false;
    }
    void postmasterReadiness()
    {
        QFETCH(QByteArray, pidFile);
        QFETCH(bool, ready);
        QTemporaryDir data;
        QVERIFY(data.isValid());
        if (!pidFile.isEmpty()) {
            QFile file(data.path() + QStringLiteral("/postmaster.pid"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(pidFile);
        }
        QCOMPARE(PostgreSQL::postmasterReady(data.path()), ready);
    }

    void redisPasswordLine_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << "" << "requirepass P\n";
        QTest::newRow("earlier release's file") << "bind 127.0.0.1" << "bind 127.0.0.1\nrequirepass P\n";
        QTest::newRow("old password replaced") << "bind 127.0.0.1\nrequirepass old\n# mine\n" << "bind 127.0.0.1\n# mine\nrequirepass P\n";
        QTest::newRow("any case, any indent") << "  RequirePass old\nport 1\n" << "port 1\nrequirepass P\n";
        QTest::newRow("a longer directive stays") << "requirepassword x\n" << "requirepassword x\nrequirepass P\n";
    }
    void redisPasswordLine()
    {
        QFETCH(QString, given);
        QFETCH(QString, expected);
        QCOMPARE(Redis::withPassword(given, QStringLiteral("P")), expected);
    }

    void otherServersCommandLines()
    {
        MongoDB mongo(record(QStringLiteral("mongodb"), QStringLiteral("M"), QStringLiteral("27017")));
        auto m = mongo.prepareLaunch();
        QVERIFY(m);
        QCOMPARE(m->arguments.mid(3), (QStringList{QStringLiteral("--port"), QStringLiteral("27017")}));
        QVERIFY(test::fileContents(mongo.configFile()).contains("   bindIp: 127.0.0.1"));

        StoredService ts = record(QStringLiteral("typesense"), QStringLiteral("T"), QStringLiteral("8108"));
        Typesense noPeer(ts);
        QVERIFY(noPeer.prepareLaunch()->arguments.contains(QStringLiteral("--peering-port=8107")));
        ts.peeringPort = QStringLiteral("8300");
        ts.dataPath = test::testRoot() + QStringLiteral("/ts-data");
        Typesense peer(ts);
        auto t = peer.prepareLaunch();
        QVERIFY(t->arguments.contains(QStringLiteral("--peering-port=8300")));
        QVERIFY(t->arguments.contains(QStringLiteral("--data-dir=") + ts.dataPath.value()));
        QVERIFY(QFileInfo(*ts.dataPath).isDir());
        const QString key = ServiceCredentials::forService(ts)->password;
        QVERIFY2(!t->commandLine().contains(key), "the key goes through the environment");
        QCOMPARE(t->environment.value(QStringLiteral("TYPESENSE_API_KEY")), key);

        const StoredService s3 = record(QStringLiteral("minio"), QStringLiteral("S3"), QStringLiteral("9000"));
        MinIO minio(s3);
        auto mi = minio.prepareLaunch();
        QCOMPARE(mi->environment.size(), 3);
        QCOMPARE(mi->environment.value(QStringLiteral("MINIO_ROOT_USER")), ServiceCredentials::forService(s3)->user);
        QCOMPARE(mi->environment.value(QStringLiteral("MINIO_ROOT_PASSWORD")), ServiceCredentials::forService(s3)->password);
        QVERIFY(!mi->commandLine().contains(ServiceCredentials::forService(s3)->password));
        QVERIFY(mi->arguments.contains(QStringLiteral("127.0.0.1:9000")));
        QCOMPARE(minio.dashboard(), QStringLiteral("http://localhost:9000"));
    }

    void rustfsConsolePort_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<int>("console");
        QTest::newRow("9100") << "9100" << 9101;
        QTest::newRow("empty") << "" << 9001;
        QTest::newRow("letters") << "x1" << 9001;
        QTest::newRow("plus") << "+9100" << 9101;
    }
    void rustfsConsolePort()
    {
        QFETCH(QString, port);
        QFETCH(int, console);
        QCOMPARE(RustFS::consolePort(port), console);
        RustFS rustfs(record(QStringLiteral("rustfs"), QStringLiteral("R"), port));
        auto launch = rustfs.prepareLaunch();
        QVERIFY(launch->arguments.last().contains(QStringLiteral("127.0.0.1:%1").arg(console)));
        QCOMPARE(rustfs.dashboard(), QStringLiteral("http://localhost:%1").arg(console));
    }

    void linkingBinaries()
    {
        StoredService s = fresh(QStringLiteral("redis"), QStringLiteral("R"), QStringLiteral("6390"));
        s.version = QStringLiteral("7.0.15");
        Redis redis(s);
        QVERIFY(!redis.hasLinkedBinaries());
        redis.linkBinaries();
        QVERIFY(redis.hasLinkedBinaries());
        QCOMPARE(QFileInfo(Paths::binPath() + QStringLiteral("redis-cli")).symLinkTarget(), *s.binariesDirectory() + QStringLiteral("/bin/redis-cli"));
        redis.linkBinaries();  // the links exist: each creation fails and is printed
        QVERIFY(redis.hasLinkedBinaries());
        redis.unlinkBinaries();
        QVERIFY(!redis.hasLinkedBinaries());
        Typesense none(record(QStringLiteral("typesense")));
        QVERIFY(!none.hasLinkedBinaries());
    }

    // --- database web UI ---

    void adminerQueries_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("query");
        QTest::newRow("mysql") << "mysql" << "?mysql&server=127.0.0.1:3306&username=root";
        QTest::newRow("mariadb") << "mariadb" << "?mariadb&server=127.0.0.1:3306&username=root";
        QTest::newRow("postgresql") << "postgresql" << "?pgsql=127.0.0.1:3306&username=root";
        QTest::newRow("mongodb") << "mongodb" << "?mongo&server=127.0.0.1:3306";
    }
    void adminerQueries()
    {
        QFETCH(QString, type);
        QFETCH(QString, query);
        QCOMPARE(Adminer::query(record(type)), query);
        QCOMPARE(Adminer::openURL(record(type)), QStringLiteral("http://adminer.zenk.test/") + query);
        // No password, not even an empty one, and not the service's own.
        QVERIFY(!Adminer::openURL(record(type)).contains(QStringLiteral("password")));
        if (const auto login = ServiceCredentials::forService(record(type)))
            QVERIFY(!Adminer::openURL(record(type)).contains(login->password));
    }

    void adminerSiteCredentials_data()
    {
        QTest::addColumn<QString>("driver");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("query");
        QTest::newRow("mysql") << "mysql" << "" << "shop" << "?mysql&server=127.0.0.1:3306&username=root&db=shop";
        QTest::newRow("pgsql keeps the password out") << "pgsql" << "s3cret" << "shop" << "?pgsql=127.0.0.1:3306&username=root&db=shop";
        QTest::newRow("encoded values") << "mysql" << "a&b" << "my db#1" << "?mysql&server=127.0.0.1:3306&username=root&db=my%20db%231";
        QTest::newRow("mongodb") << "mongodb" << "" << "shop" << "?mongo=127.0.0.1:3306&db=shop";
    }
    void adminerSiteCredentials()
    {
        QFETCH(QString, driver);
        QFETCH(QString, password);
        QFETCH(QString, database);
        QFETCH(QString, query);
        DatabaseCredentials c{driver, QStringLiteral("127.0.0.1"), QStringLiteral("root"), password, database, QStringLiteral("3306"), {}};
        QCOMPARE(Adminer::query(c), query);
        if (!password.isEmpty())
            QVERIFY(!Adminer::openURL(c).contains(password));
    }

    void adminerHostFollowsTheTld()
    {
        writeConfig(QStringLiteral("localhost"));
        QVERIFY(QUrl(Adminer::url()).host().endsWith(QStringLiteral(".localhost")));
    }

    // Every link into the web UI names the host its site is served at: the name of the
    // site's link followed by the top-level domain.
    void databaseWebUiLinksUseTheServedHost()
    {
        writeConfig(QStringLiteral("test"));
        const QString fake = test::testRoot() + QStringLiteral("/ui/adminer.php");
        test::mustWriteFile(fake, "<?php echo 'ui';");
        qputenv("ZENK_ADMINER_PHP", fake.toUtf8());
        QVERIFY(DatabaseWebUi::ensureSite());
        qunsetenv("ZENK_ADMINER_PHP");
        QStringList linked = QDir(Paths::kestroConfigPath() + QStringLiteral("Sites")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        linked = linked.filter(QStringLiteral("adminer"));
        QCOMPARE(linked, QStringList{QStringLiteral("adminer.zenk")});
        const QString served = linked.first() + QStringLiteral(".test");
        const DatabaseCredentials site{QStringLiteral("mysql"), QStringLiteral("127.0.0.1"), QStringLiteral("root"),
                                       QStringLiteral("Pw1"), QStringLiteral("shop"), QStringLiteral("3306"), {}};
        for (const QString& link : {Adminer::url(), Adminer::openURL(record(QStringLiteral("mariadb"))), Adminer::openURL(site),
                                    adminerConnectionUrl(site, QStringLiteral("test"))}) {
            QCOMPARE(QUrl(link).host(), served);
            QVERIFY2(!link.contains(QStringLiteral("Pw1")) && !link.contains(QStringLiteral("password")), qPrintable(link));
        }
    }

    void databaseWebUiSite()
    {
        const QString fake = test::testRoot() + QStringLiteral("/adminer's/adminer.php");
        qputenv("ZENK_ADMINER_PHP", fake.toUtf8());
        auto missing = DatabaseWebUi::ensureSite();
        QVERIFY(!missing);
        QVERIFY2(missing.error().contains(QStringLiteral("package adminer")), qPrintable(missing.error()));
        test::mustWriteFile(fake, "<?php echo 'ui';");
        QVERIFY(DatabaseWebUi::ensureSite());
        const QString link = Paths::kestroConfigPath() + QStringLiteral("Sites/adminer.zenk");
        QCOMPARE(QFileInfo(link).symLinkTarget(), QDir::cleanPath(DatabaseWebUi::siteFolder()));
        const QByteArray page = test::fileContents(DatabaseWebUi::siteFolder() + QStringLiteral("index.php"));
        QVERIFY2(page.contains("include '" + test::testRoot().toUtf8() + "/adminer\\'s/adminer.php';"), page.constData());
        // Adminer's own login stays, which asks for the password: nothing accepts any login.
        QVERIFY2(!page.contains("function login"), page.constData());
        QVERIFY(DatabaseWebUi::ensureSite());  // again: nothing to change
        QFile::remove(link);
        test::mustWriteFile(link, "mine");
        QVERIFY2(!DatabaseWebUi::ensureSite(), "a file of the user's at the link is left alone");
        QCOMPARE(test::fileContents(link), QByteArray("mine"));
        QFile::remove(link);
        qunsetenv("ZENK_ADMINER_PHP");
    }

    // --- catalogue ---

    void catalogueElements_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("made");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QStringList>("categories");
        QTest::newRow("numeric port, no label") << QByteArray(R"({"type":"redis","default_port":6379,"categories":["cache"]})") << true
                                                << "6379" << "" << QStringList{"cache"};
        QTest::newRow("capital type") << QByteArray(R"({"type":"Redis"})") << false << "" << "" << QStringList{};
        QTest::newRow("postgres is not a type") << QByteArray(R"({"type":"postgres"})") << false << "" << "" << QStringList{};
        QTest::newRow("categories as a string") << QByteArray(R"({"type":"postgresql","label":"PostgreSQL","categories":"database"})")
                                                << true << "" << "PostgreSQL" << QStringList{};
        QTest::newRow("boolean label") << QByteArray(R"({"type":"mysql","label":true,"default_port":"3306"})") << true << "3306" << "true"
                                       << QStringList{};
    }
    void catalogueElements()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, made);
        QFETCH(QString, port);
        QFETCH(QString, label);
        QFETCH(QStringList, categories);
        auto e = AvailableService::fromJson(QJsonDocument::fromJson(json).object(), ServiceViewModel::supportedTypes());
        QCOMPARE(bool(e), made);
        if (!e)
            return;
        QCOMPARE(e->defaultPort, port);
        QCOMPARE(e->label, label);
        QCOMPARE(e->categories, categories);
        QCOMPARE(e->downloadProgress(), 0.0);
    }

    void displayVersions_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("shown");
        QTest::newRow("semver") << "7.2.4" << "v7.2.4";
        QTest::newRow("release") << "RELEASE.2025-04-22T22-12-26Z" << "2025-04-22T22-12-26Z";
        QTest::newRow("latest") << "latest" << "latest";
        QTest::newRow("digit with dash") << "1.0-beta" << "1.0-beta";
    }
    void displayVersions()
    {
        QFETCH(QString, version);
        QFETCH(QString, shown);
        auto e = entry(QStringLiteral("minio"), QStringLiteral("MinIO"), version, QStringLiteral("9000"));
        QCOMPARE(e->displayVersion(), shown);
    }

    void categoriesByRawValue()
    {
        QCOMPARE(availableServiceCategory(QStringLiteral("cacheAndQueue")), std::optional(AvailableServiceCategory::cacheAndQueue));
        QVERIFY(!availableServiceCategory(QStringLiteral("Database")));
        QCOMPARE(catalogueCategories(AvailableServiceCategory::broadcasting), QStringList{QStringLiteral("realtime")});
    }

    // This machine's servers, found below a folder of stand-in programs.
    void machineCatalogue()
    {
        const QString root = test::testRoot() + QStringLiteral("/machine");
        auto program = [&](const QString& rel, const QByteArray& versionLine) {
            test::mustWriteFile(root + u'/' + rel, "#!/bin/sh\necho '" + versionLine + "'\n", test::executableByAll);
        };
        program(QStringLiteral("usr/sbin/mariadbd"), "mariadbd  Ver 10.11.6-MariaDB-0+deb12u1 for debian-linux-gnu on x86_64");
        program(QStringLiteral("usr/bin/mariadb-install-db"), "");
        program(QStringLiteral("usr/bin/mariadb"), "");
        QFile::link(root + QStringLiteral("/usr/sbin/mariadbd"), root + QStringLiteral("/usr/sbin/mysqld"));
        program(QStringLiteral("usr/lib/postgresql/13/bin/postgres"), "");
        program(QStringLiteral("usr/lib/postgresql/13/bin/initdb"), "");
        program(QStringLiteral("usr/lib/postgresql/15/bin/postgres"), "");
        program(QStringLiteral("usr/lib/postgresql/15/bin/initdb"), "");
        program(QStringLiteral("usr/lib/postgresql/15/bin/psql"), "");
        program(QStringLiteral("usr/lib/postgresql/16/bin/postgres"), "");  // no initdb: not offered

        const SystemServiceCatalogue c = SystemServiceCatalogue::detect(root);
        QMap<QString, AvailableServicePtr> byType;
        for (const AvailableServicePtr& e : c.entries)
            byType.insert(e->type, e);
        QCOMPARE(byType.keys(), (QStringList{QStringLiteral("mariadb"), QStringLiteral("postgresql")}));
        QCOMPARE(byType[QStringLiteral("mariadb")]->version, QStringLiteral("10.11.6"));
        QCOMPARE(byType[QStringLiteral("mariadb")]->defaultPort, QStringLiteral("3306"));
        QCOMPARE(byType[QStringLiteral("mariadb")]->systemLinks.value(QStringLiteral("bin/mariadbd")), root + QStringLiteral("/usr/sbin/mariadbd"));
        QVERIFY2(!byType[QStringLiteral("mariadb")]->systemLinks.contains(QStringLiteral("bin/mariadb-dump")), "only files that exist are linked");
        QCOMPARE(byType[QStringLiteral("postgresql")]->version, QStringLiteral("15"));
        QVERIFY(byType[QStringLiteral("postgresql")]->source.endsWith(QStringLiteral("/usr/lib/postgresql/15/bin/postgres")));

        QMap<QString, QString> reasons;
        for (const auto& m : c.missing)
            reasons.insert(m.type, m.reason);
        QCOMPARE(reasons.value(QStringLiteral("redis")), QStringLiteral("Install the Debian package redis-server to add Redis."));
        QVERIFY2(reasons.value(QStringLiteral("mysql")).contains(QStringLiteral("MariaDB")), "Debian's mysqld is MariaDB's");
        QVERIFY(reasons.value(QStringLiteral("mongodb")).contains(QStringLiteral("services host")));
        QVERIFY(!reasons.contains(QStringLiteral("mariadb")));

        // Installing links the distribution's programs into the binaries folder.
        const AvailableServicePtr maria = byType[QStringLiteral("mariadb")];
        QString error = QStringLiteral("not called");
        maria->install({}, [&](const QString& e) { error = e; });
        QCOMPARE(error, QString());
        const QString b = *maria->binariesDirectory();
        QCOMPARE(QFileInfo(b + QStringLiteral("/scripts/mariadb-install-db")).symLinkTarget(), root + QStringLiteral("/usr/bin/mariadb-install-db"));
    }

    // The machine's servers are asked for their versions on a worker: a server that does
    // not answer yet never holds up the caller (the window), which is told it is fetching
    // and then gets the entry once the server has answered.
    void machineProbeNeverHoldsUpTheCaller()
    {
        const QString root = test::testRoot() + QStringLiteral("/slow-machine");
        const QString gate = test::testRoot() + QStringLiteral("/slow-machine-gate");
        QVERIFY(::mkfifo(QFile::encodeName(gate).constData(), 0600) == 0);
        test::mustWriteFile(root + QStringLiteral("/usr/sbin/mariadbd"),
                            "#!/bin/sh\nread line < '" + QFile::encodeName(gate)
                                + "'\necho 'mariadbd  Ver 10.11.6-MariaDB-0+deb12u1 for debian-linux-gnu on x86_64'\n",
                            test::executableByAll);
        test::mustWriteFile(root + QStringLiteral("/usr/bin/mariadb-install-db"), "#!/bin/sh\n", test::executableByAll);
        test::mustWriteFile(root + QStringLiteral("/usr/bin/mariadb"), "#!/bin/sh\n", test::executableByAll);
        qunsetenv("ZENK_SERVICES_URL");
        UserDefaults::remove(QStringLiteral("services_api_url"));
        ServiceViewModel model;
        model.setSystemRoot(root);
        model.fetchAvailableServices(true);
        // Back here while the server still waits at its gate.
        QVERIFY(model.isFetchingAvailableServices());
        QVERIFY(model.availableServices().isEmpty());
        {
            QFile opener(gate);
            QVERIFY(opener.open(QIODevice::WriteOnly));
            opener.write("go\n");
        }
        QTRY_VERIFY_WITH_TIMEOUT(!model.isFetchingAvailableServices(), 30000);
        QCOMPARE(model.availableServices().size(), 1);
        QCOMPARE(model.availableServices().first()->version, QStringLiteral("10.11.6"));
        QCOMPARE(model.availableServices().first()->thread(), model.thread());
    }

    void hostCatalogueRequest()
    {
        StandInHost host;
        host.body = R"([{"type":"redis","label":"Redis","version":"7.2","default_port":6379,"categories":["cache"],"download_path":"x"},
                        {"type":"Redis"}])";
        qputenv("ZENK_SERVICES_URL", host.base().toUtf8());
        ServiceViewModel model;
        model.setSystemRoot(test::testRoot() + QStringLiteral("/empty-machine"));
        model.fetchAvailableServices(true);
        QVERIFY(model.isFetchingAvailableServices());
        model.fetchAvailableServices(true);  // the same request in flight: nothing sent
        QVERIFY(test::waitFor([&] { return !model.isFetchingAvailableServices(); }, 10000));
        qunsetenv("ZENK_SERVICES_URL");
        QCOMPARE(host.heads.size(), 1);
        QCOMPARE(host.heads.first().left(host.heads.first().indexOf('\r')),
                 "GET /api/services/" + machineArchitecture().toUtf8() + "?all=false HTTP/1.1");
        QCOMPARE(host.header(0, "X-Zenk-Debug-Mode"), QByteArray("false"));
        QVERIFY(!host.header(0, "X-Zenk-Version").isEmpty());
        QVERIFY(!host.header(0, "X-OS-Version").isEmpty());
        QCOMPARE(host.header(0, "X-Zenk-Device-ID"), UserDefaults::value(QStringLiteral("device_id")).toString().toUtf8());
        QCOMPARE(model.availableServices().size(), 1);
        QCOMPARE(model.availableServices().first()->defaultPort, QStringLiteral("6379"));
        QCOMPARE(model.unavailableOnThisMachine().size(), StoredService::knownTypes().size());
    }

    void downloadAndUnpack()
    {
        StandInHost host;
        const QString folder = test::testRoot() + QStringLiteral("/zips");
        host.body = makeZip(folder, {QStringLiteral("bin/redis-server"), QStringLiteral("bin/redis-cli")});
        auto e = entry(QStringLiteral("redis"), QStringLiteral("Redis"), QStringLiteral("7.2.4"), QStringLiteral("6379"));
        e->source = host.base() + QStringLiteral("/redis.zip");
        e->sha256 = QString::fromLatin1(QCryptographicHash::hash(host.body, QCryptographicHash::Sha256).toHex());
        QString error = QStringLiteral("not called");
        e->install({}, [&](const QString& r) { error = r; });
        QVERIFY(test::waitFor([&] { return error != QLatin1String("not called"); }, 15000));
        QCOMPARE(error, QString());
        const QString b = *e->binariesDirectory();
        QVERIFY(QFileInfo(b + QStringLiteral("/bin/redis-server")).isExecutable());
        QVERIFY2(!QFileInfo::exists(QDir::cleanPath(b + QStringLiteral("/../7.2.4.zip"))), "the archive is removed");
        QVERIFY(!e->downloading());

        // A checksum that does not match, a status other than 200, an escaping entry.
        struct Case { const char* what; int status; QStringList members; bool badSum; };
        for (const Case& c : {Case{"checksum", 200, {QStringLiteral("bin/x")}, true}, Case{"status 201", 201, {QStringLiteral("bin/x")}, false},
                              Case{"escape", 200, {QStringLiteral("../../escaped")}, false}}) {
            host.status = c.status;
            host.body = makeZip(folder, c.members);
            auto bad = entry(QStringLiteral("redis"), QStringLiteral("Redis"), QStringLiteral("bad-") + QString::fromLatin1(c.what).split(u' ').first(),
                             QStringLiteral("6379"));
            bad->source = host.base() + QStringLiteral("/bad.zip");
            bad->sha256 = c.badSum ? QStringLiteral("00") : QString();
            QString result = QStringLiteral("not called");
            bad->install({}, [&](const QString& r) { result = r; });
            QVERIFY(test::waitFor([&] { return result != QLatin1String("not called"); }, 15000));
            QVERIFY2(!result.isEmpty(), c.what);
        }
        QVERIFY(!QFileInfo::exists(*Paths::userServicesPath() + QStringLiteral("escaped")));
        QVERIFY(!QFileInfo::exists(*Paths::userServicesPath() + QStringLiteral("redis/escaped")));
        // Plain http to a host that is not loopback is refused before anything is sent.
        auto remote = entry(QStringLiteral("redis"), QStringLiteral("Redis"), QStringLiteral("9.9"), QStringLiteral("6379"));
        remote->source = QStringLiteral("http://example.com/redis.zip");
        QString refused;
        remote->install({}, [&](const QString& r) { refused = r; });
        QVERIFY(refused.contains(QStringLiteral("https")));
    }

    // The registry's stored-services hook and the API's view of the stored services.
    void wiring()
    {
        StoredService on = fresh(QStringLiteral("redis"), QStringLiteral("Cache"), QStringLiteral("7301"));
        StoredService off = fresh(QStringLiteral("mariadb"), QStringLiteral("Db"), QStringLiteral("7302"));
        off.autoStart = false;
        StoredService unknown = fresh(QStringLiteral("couchdb"), QStringLiteral("Couch"), QStringLiteral("7303"));
        const QList<Service*> made = OptionalServices::autoStartServices({on, off, unknown});
        QCOMPARE(made.size(), 1);
        QCOMPARE(made.first()->name(), QStringLiteral("Cache"));
        QCOMPARE(made.first()->pidName(), on.uuidText());
        qDeleteAll(made);

        QVERIFY(saveToFile(StoredServiceList::filePath(), StoredServiceList::encode({on, off})));
        ServicesManager::setExtraServicesProvider(
            [] { return OptionalServices::autoStartServices(ServiceViewModel::shared().storedServices()); });
        ServicesManager registry;
        registry.loadExtraServices();
        ServicesManager::setExtraServicesProvider({});
        QCOMPARE(registry.services().size(), 1);
        QCOMPARE(registry.services().first()->pid(), on.uuidText());
#ifdef ZENK_TEST_HAS_API
        AppApiEnvironment api;
        QVERIFY(!api.unavailable(ApiSubsystem::optionalServices));
        const QList<ApiStoredService> stored = api.storedServices();
        QCOMPARE(stored.size(), 2);
        QCOMPARE(stored.at(1).id, off.uuidText());
        QCOMPARE(stored.at(1).type, QStringLiteral("mariadb"));
        QCOMPARE(stored.at(1).port, QStringLiteral("7302"));
        // A site bound through the API gets the service's real login in its .env.
        const QString site = test::testRoot() + QStringLiteral("/sites/api-bound");
        test::mustWriteFile(site + QStringLiteral("/.env"), "APP_NAME=shop\nDB_CONNECTION=sqlite\n");
        QVERIFY(api.applySiteServiceSelection(QStringLiteral("service"), off.uuidText(), QStringLiteral("database"), site, stored));
        const QByteArray env = test::fileContents(site + QStringLiteral("/.env"));
        QVERIFY2(env.contains("DB_PASSWORD=" + ServiceCredentials::forService(off)->password.toUtf8()), env.constData());
#endif
    }

    // --- the view model ---

    void nameSuggestions_data()
    {
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("expected");
        QTest::newRow("free label") << QStringList{} << "8.0" << "MySQL";
        QTest::newRow("with version") << QStringList{"MySQL"} << "8.0" << "MySQL 8.0";
        QTest::newRow("counter") << QStringList{"MySQL", "MySQL 8.0"} << "8.0" << "MySQL 8.0 (1)";
        QTest::newRow("counter 2") << QStringList{"MySQL", "MySQL 8.0", "MySQL 8.0 (1)"} << "8.0" << "MySQL 8.0 (2)";
        QTest::newRow("no version") << QStringList{"MySQL"} << "" << "MySQL (1)";
        QTest::newRow("case matters") << QStringList{"mysql"} << "8.0" << "MySQL";
    }
    void nameSuggestions()
    {
        QFETCH(QStringList, taken);
        QFETCH(QString, version);
        QFETCH(QString, expected);
        ServiceViewModel model;
        QList<StoredService> stored;
        for (const QString& n : taken)
            stored.append(fresh(QStringLiteral("mysql"), n, QStringLiteral("1")));
        model.setStoredServices(stored);
        model.setSelectedService(entry(QStringLiteral("mysql"), QStringLiteral("MySQL"), version, QStringLiteral("3306")));
        model.suggestName();
        QCOMPARE(model.name(), expected);
    }

    void cloneNames_data()
    {
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << QStringList{} << "Redis" << "Redis (clone)";
        QTest::newRow("numbered source") << QStringList{} << "Redis (clone 3)" << "Redis (clone)";
        QTest::newRow("not a suffix") << QStringList{} << "Redis (clone)x" << "Redis (clone)x (clone)";
        QTest::newRow("taken") << QStringList{"Redis (clone)", "Redis (clone 2)"} << "Redis" << "Redis (clone 3)";
    }
    void cloneNames()
    {
        QFETCH(QStringList, taken);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        ServiceViewModel model;
        QList<StoredService> stored;
        for (const QString& n : taken)
            stored.append(fresh(QStringLiteral("redis"), n, QStringLiteral("1")));
        model.setStoredServices(stored);
        QCOMPARE(model.cloneName(name), expected);
    }

    void missingPeeringPortsAreFilledAtLoading()
    {
        StoredService a = fresh(QStringLiteral("typesense"), QStringLiteral("A"), QStringLiteral("8108"));
        StoredService b = fresh(QStringLiteral("typesense"), QStringLiteral("B"), QStringLiteral("8110"));
        StoredService c = fresh(QStringLiteral("typesense"), QStringLiteral("C"), QStringLiteral("8200"));
        c.peeringPort = QStringLiteral("abc");
        StoredService d = fresh(QStringLiteral("typesense"), QStringLiteral("D"), QStringLiteral("8300"));
        d.peeringPort = QStringLiteral("8111");
        QVERIFY(saveToFile(StoredServiceList::filePath(), StoredServiceList::encode({a, b, c, d})));
        ServiceViewModel model;
        QCOMPARE(model.storedServices().size(), 4);
        QCOMPARE(model.storedServices().at(0).peeringPort.value_or(""), QStringLiteral("8107"));
        QCOMPARE(model.storedServices().at(1).peeringPort.value_or(""), QStringLiteral("8109"));
        QCOMPARE(model.storedServices().at(2).peeringPort.value_or(""), QStringLiteral("8112"));
        QCOMPARE(model.storedServices().at(3).peeringPort.value_or(""), QStringLiteral("8111"));
        // Written back once.
        auto reread = StoredServiceList::decode(test::fileContents(StoredServiceList::filePath()));
        QVERIFY(reread);
        QCOMPARE(reread->at(1).peeringPort.value_or(""), QStringLiteral("8109"));
    }

    void unreadableListIsKeptAside()
    {
        test::mustWriteFile(StoredServiceList::filePath(), "<plist><array><dict><key>id</key></dict></array></plist>");
        ServiceViewModel model;
        QVERIFY(model.storedServices().isEmpty());
        const QFileInfo list(StoredServiceList::filePath());
        const QStringList copies = list.absoluteDir().entryList({list.fileName() + QStringLiteral(".unreadable-*")});
        QCOMPARE(copies.size(), 1);
        QVERIFY2(QRegularExpression(QStringLiteral("^services\\.plist\\.unreadable-\\d{8}-\\d{6}$")).match(copies.first()).hasMatch(),
                 qPrintable(copies.first()));
        QCOMPARE(test::fileContents(list.absoluteDir().filePath(copies.first())),
                 test::fileContents(StoredServiceList::filePath()));
    }

    void categoryOrderAndSelection()
    {
        ServiceViewModel model;
        auto valkey = entry(QStringLiteral("valkey"), QStringLiteral("Valkey"), QStringLiteral("8"), QStringLiteral("6379"), {QStringLiteral("cache")});
        auto redis1 = entry(QStringLiteral("redis"), QStringLiteral("Redis"), QStringLiteral("7.2"), QStringLiteral("6379"), {QStringLiteral("queue")});
        auto redis2 = entry(QStringLiteral("redis"), QStringLiteral("Redis"), QStringLiteral("7.4"), QStringLiteral("6379"), {QStringLiteral("cache")});
        auto mysql80 = entry(QStringLiteral("mysql"), QStringLiteral("MySQL"), QStringLiteral("8.0"), QStringLiteral("3306"));
        auto pg = entry(QStringLiteral("postgresql"), QStringLiteral("PostgreSQL"), QStringLiteral("16"), QStringLiteral("5432"));
        model.setAvailableServices({valkey, pg, redis1, mysql80, redis2});
        model.setSelectedCategory(AvailableServiceCategory::cacheAndQueue);
        QCOMPARE(model.availableServicesInSelectedCategory(), (QList<AvailableServicePtr>{redis1, redis2, valkey}));
        model.setSelectedCategory(AvailableServiceCategory::database);
        QCOMPARE(model.selectedService(), mysql80);

        // A new catalogue: the same type and version stays, then the same type, then the first.
        auto mysql80b = entry(QStringLiteral("mysql"), QStringLiteral("MySQL"), QStringLiteral("8.0"), QStringLiteral("3306"));
        model.setAvailableServices({pg, mysql80b});
        model.refreshSelectedService();
        QCOMPARE(model.selectedService(), mysql80b);
        auto mysql84 = entry(QStringLiteral("mysql"), QStringLiteral("MySQL"), QStringLiteral("8.4"), QStringLiteral("3306"));
        model.setAvailableServices({pg, mysql84});
        model.refreshSelectedService();
        QCOMPARE(model.selectedService(), mysql84);
        model.setAvailableServices({pg});
        model.refreshSelectedService();
        QCOMPARE(model.selectedService(), pg);
        model.setAvailableServices({});
        model.refreshSelectedService();
        QVERIFY(model.selectedService()->type.isEmpty());
    }

    void supersededCatalogueAnswerIsIgnored()
    {
        ServiceViewModel model;
        const QUuid current = model.availableServicesRequestID();
        model.handleCatalogueAnswer(QUuid::createUuid(), QByteArray(R"([{"type":"redis"}])"), {});
        QVERIFY(model.availableServices().isEmpty());
        model.handleCatalogueAnswer(current, QByteArray(R"([{"type":"redis","categories":["cache"]},{"type":"MySQL"}])"), {});
        QCOMPARE(model.availableServices().size(), 1);
        model.handleCatalogueAnswer(current, QByteArray(R"({"not":"a list"})"), {});
        QVERIFY2(model.availableServices().isEmpty(), "an answer that is not a list empties the host's entries");
    }

    void formValidation_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("alert");  // "" = valid
        QTest::newRow("name taken") << "Redis" << "7001" << "The name \"Redis\" is already taken";
        QTest::newRow("other case is free") << "redis" << "@free" << "";
        QTest::newRow("letters") << "New" << "abc" << "The port abc is invalid";
        QTest::newRow("empty port") << "New" << "" << "The port  is invalid";
        QTest::newRow("too big") << "New" << "70000" << "The port 70000 is invalid";
        QTest::newRow("zero") << "New" << "0" << "The port 0 is invalid";
        QTest::newRow("privileged") << "New" << "80" << "The port 80 is invalid";
        QTest::newRow("last privileged") << "New" << "1024" << "The port 1024 is invalid";
        QTest::newRow("sign") << "New" << "+8080" << "The port +8080 is invalid";
        QTest::newRow("stored stopped service's port") << "New" << "7001" << "The port 7001 is already in use";
        QTest::newRow("another program listens") << "New" << "@listener" << "The port @listener is already in use";
    }
    void formValidation()
    {
        QFETCH(QString, name);
        QFETCH(QString, port);
        QFETCH(QString, alert);
        Listener listener;
        const QString freePort = QString::number(test::freePort());
        port.replace(QStringLiteral("@free"), freePort).replace(QStringLiteral("@listener"), QString::number(listener.port));
        alert.replace(QStringLiteral("@listener"), QString::number(listener.port));
        ServiceViewModel model;
        model.setStoredServices({fresh(QStringLiteral("redis"), QStringLiteral("Redis"), QStringLiteral("7001"))});
        QStringList alerts;
        model.setAlertSink([&](const QString& m, const QString&) { alerts << m; });
        model.setName(name);
        model.setPort(port);
        QCOMPARE(model.validateForm(), alert.isEmpty());
        QCOMPARE(alerts, alert.isEmpty() ? QStringList{} : QStringList{alert});
    }

    void editValidation()
    {
        Listener running;  // the service runs on its own port
        StoredService ts = fresh(QStringLiteral("typesense"), QStringLiteral("Search"), QString::number(running.port));
        ServiceViewModel model;
        model.setStoredServices({ts, fresh(QStringLiteral("redis"), QStringLiteral("Other"), QStringLiteral("7002"))});
        QStringList alerts;
        model.setAlertSink([&](const QString& m, const QString&) { alerts << m; });
        model.setEditingService(ts);
        QCOMPARE(model.name(), QStringLiteral("Search"));
        model.setName(QStringLiteral("Search 2"));
        QVERIFY2(model.validateForm(), "its own port is not probed");
        model.setPort(QStringLiteral("8107"));
        QVERIFY2(!model.validateForm(), "its own (default) peering port clashes");
        model.setPort(QStringLiteral("7002"));
        QVERIFY(!model.validateForm());
        QCOMPARE(alerts.size(), 2);
    }

    void installByTypeRefusals_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("defaultPort");
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QString>("message");
        QTest::newRow("not offered") << "mongodb" << "27017" << QStringList{} << "No installable service for type mongodb";
        QTest::newRow("abc") << "redis" << "abc" << QStringList{} << "Service has no valid default port";
        QTest::newRow("empty") << "redis" << "" << QStringList{"Redis (7.2)"} << "Service has no valid default port";
        QTest::newRow("70000") << "redis" << "70000" << QStringList{} << "Service has no valid default port";
        QTest::newRow("both names") << "redis" << "@free" << QStringList{"Redis (7.2)", "Redis (7.2/@free)"}
                                    << "Service name Redis (7.2/@free) is already in use";
    }
    void installByTypeRefusals()
    {
        QFETCH(QString, type);
        QFETCH(QString, defaultPort);
        QFETCH(QStringList, taken);
        QFETCH(QString, message);
        Listener listener;
        const QString free = QString::number(test::freePort());
        auto fill = [&](QString t) {
            return t.replace(QStringLiteral("@free"), free).replace(QStringLiteral("@listener"), QString::number(listener.port));
        };
        ServiceViewModel model;
        QList<StoredService> stored;
        for (const QString& n : taken)
            stored.append(fresh(QStringLiteral("redis"), fill(n), QStringLiteral("1")));
        model.setStoredServices(stored);
        model.setAvailableServices({entry(QStringLiteral("redis"), QStringLiteral("Redis"), QStringLiteral("7.2"), fill(defaultPort))});
        std::optional<QString> got;
        bool called = false;
        model.installService(type, [&](std::optional<StoredService> s, std::optional<QString> m) {
            called = true;
            QVERIFY(!s);
            got = m;
        });
        QVERIFY(called);
        QCOMPARE(got.value_or(QString()), fill(message));
        QCOMPARE(model.storedServices().size(), taken.size());
    }

    // The default port held by another program (a desktop's own server on 3306, 5432 or
    // 6379): the install takes the next port that no program and no stored service uses,
    // and says which before its download starts.
    void installTakesTheNextFreePort()
    {
        Listener held;
        ServiceViewModel model;
        StoredService stopped = fresh(QStringLiteral("redis"), QStringLiteral("Stopped"), QString::number(held.port + 1));
        model.setStoredServices({stopped});
        model.setAvailableServices({entry(QStringLiteral("redis"), QStringLiteral("Redis"), QStringLiteral("7.2"), QString::number(held.port))});
        std::optional<QString> chosen;
        std::optional<QString> error;
        bool called = false;
        model.installService(
            QStringLiteral("redis"),
            [&](std::optional<StoredService> s, std::optional<QString> m) {
                called = true;
                QVERIFY(!s);
                error = m;
            },
            {}, [&](const QString& port) { chosen = port; });
        QVERIFY(chosen);
        const int port = chosen->toInt();
        QVERIFY2(port > held.port + 1, qPrintable(*chosen));
        QVERIFY(isPortAvailable(quint16(port)));
        for (int between = held.port + 2; between < port; ++between)
            QVERIFY2(!isPortAvailable(quint16(between)), "the first free port is taken");
        // This entry has nothing to download from: the install fails after choosing.
        QVERIFY(test::waitFor([&] { return called; }, 5000));
        QCOMPARE(error.value_or(QString()), QStringLiteral("Failed to download Redis"));
    }

    void inlineSettings()
    {
        StoredService a = fresh(QStringLiteral("redis"), QStringLiteral("A"), QStringLiteral("7101"));
        StoredService b = fresh(QStringLiteral("redis"), QStringLiteral("B"), QStringLiteral("7102"));
        ServiceViewModel model;
        model.setStoredServices({a, b});
        QStringList alerts;
        model.setAlertSink([&](const QString& m, const QString& i) { alerts << m + u'|' + i; });
        QVERIFY(!model.applySettings(a, QString(), QStringLiteral("1"), true));
        QVERIFY(!model.applySettings(a, QStringLiteral("B"), QStringLiteral("7101"), true));
        QVERIFY(!model.applySettings(a, QStringLiteral("A"), QStringLiteral("x"), true));
        QCOMPARE(alerts.last(), QStringLiteral("The port x is invalid|Please choose a valid port for your service."));
        // No port, a privileged one or a signed one is stored.
        for (const QString& refused : {QStringLiteral("0"), QStringLiteral("443"), QStringLiteral("1024"), QStringLiteral("+7101")}) {
            QVERIFY2(!model.applySettings(a, QStringLiteral("A"), refused, true), qPrintable(refused));
            QCOMPARE(alerts.last(), QStringLiteral("The port %1 is invalid|Please choose a valid port for your service.").arg(refused));
            QCOMPARE(model.storedServices().at(0).port, QStringLiteral("7101"));
        }
        // Another stored, stopped service's port with nothing listening is accepted.
        QVERIFY(model.applySettings(a, QStringLiteral("A2"), QStringLiteral("7102"), false));
        QCOMPARE(model.storedServices().at(0).name, QStringLiteral("A2"));
        QCOMPARE(model.storedServices().at(0).port, QStringLiteral("7102"));
        QVERIFY(!model.storedServices().at(0).autoStart);
        auto reread = StoredServiceList::decode(test::fileContents(StoredServiceList::filePath()));
        QVERIFY(reread);
        QCOMPARE(reread->at(0).name, QStringLiteral("A2"));
        StoredService gone = fresh(QStringLiteral("redis"), QStringLiteral("Z"), QStringLiteral("7103"));
        QVERIFY(!model.applySettings(gone, QStringLiteral("Z"), QStringLiteral("7103"), true));
    }

    // An edit rewrites no configuration file: every server takes its port from the record
    // on its command line at each start, so the restart after an edit listens on the new
    // port even when a configuration file was written for the old one.
    void launchTakesThePortFromTheRecord_data()
    {
        QTest::addColumn<QString>("type");
        // (The WebSocket server, run by PHP, passes --port= the same way; its launch needs
        // an installed PHP.)
        for (const char* type : {"mysql", "mariadb", "postgresql", "mongodb", "redis", "valkey", "meilisearch", "typesense",
                                 "minio", "rustfs"})
            QTest::newRow(type) << QString::fromLatin1(type);
    }
    void launchTakesThePortFromTheRecord()
    {
        QFETCH(QString, type);
        StoredService s = fresh(type, QStringLiteral("S"), QStringLiteral("41001"));
        auto service = s.makeService();
        QVERIFY(service);
        auto before = service->prepareLaunch();
        QVERIFY2(before, before ? "" : qPrintable(before.error()));
        QVERIFY2(before->commandLine().contains(QStringLiteral("41001")), qPrintable(before->commandLine()));
        s.port = QStringLiteral("41777");
        service->setStoredService(s);
        auto after = service->prepareLaunch();
        QVERIFY2(after, after ? "" : qPrintable(after.error()));
        QVERIFY2(after->commandLine().contains(QStringLiteral("41777")), qPrintable(after->commandLine()));
        QVERIFY2(!after->commandLine().contains(QStringLiteral("41001")), qPrintable(after->commandLine()));
    }

    // A clone runs the same server binary: Force Quit of one ends its own process and
    // its children only.
    void forceQuitEndsOnlyItsOwnProcesses()
    {
        const StoredService a = fresh(QStringLiteral("redis"), QStringLiteral("A"), QStringLiteral("7501"));
        Redis redis(a);
        const QString server = redis.serverBinaries().value(0);
        QVERIFY(!server.isEmpty());
        test::mustWriteFile(server, "#!/bin/sh\nsleep 300\nexit 0\n");
        QVERIFY(QFile::setPermissions(server, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QProcess own, clone;
        own.start(server, {});
        clone.start(server, {});
        QVERIFY(own.waitForStarted() && clone.waitForStarted());
        QTest::qWait(200);  // each shell has started its sleep
        test::mustWriteFile(redis.pidFilePath(), QByteArray::number(own.processId()));
        redis.forceStop();
        QVERIFY(own.waitForFinished(5000));
        QCOMPARE(clone.state(), QProcess::Running);
        QList<pid_t> cloneChildren;
        for (const userprocesses::ProcessInfo& p : userprocesses::snapshot()) {
            if (p.ppid == pid_t(clone.processId()))
                cloneChildren.append(p.pid);
        }
        QVERIFY2(!cloneChildren.isEmpty(), "the clone's shell still has its child");
        userprocesses::killOwn(cloneChildren);
        clone.kill();
        clone.waitForFinished(5000);
        QFile::remove(redis.pidFilePath());
    }

    void cloneRefusesAPortNoServiceMayHave_data()
    {
        QTest::addColumn<QString>("port");
        QTest::newRow("zero") << "0";
        QTest::newRow("privileged") << "80";
        QTest::newRow("letters") << "abc";
        QTest::newRow("too big") << "65536";
    }
    void cloneRefusesAPortNoServiceMayHave()
    {
        QFETCH(QString, port);
        StoredService source = fresh(QStringLiteral("redis"), QStringLiteral("R"), QStringLiteral("7301"));
        ServiceViewModel model;
        model.setStoredServices({source});
        auto clone = model.cloneService(source, QStringLiteral("R (clone)"), port, false);
        QVERIFY(!clone);
        QCOMPARE(clone.error(), QStringLiteral("The port %1 is invalid").arg(port));
        QCOMPARE(model.storedServices().size(), 1);
    }

    void configRewriteReplacesWholeNumbersOnly()
    {
        const QString text = QStringLiteral("port=3306\nx=33060\nsocket=/tmp/mysql-OLD.sock\n3306");
        QCOMPARE(ServiceViewModel::rewriteConfigText(text, QStringLiteral("OLD"), QStringLiteral("NEW"), QStringLiteral("3306"), QStringLiteral("3307")),
                 QStringLiteral("port=3307\nx=33060\nsocket=/tmp/mysql-NEW.sock\n3307"));
        QCOMPARE(ServiceViewModel::rewriteConfigText(text, QStringLiteral("OLD"), QStringLiteral("NEW"), QStringLiteral("3306"), QStringLiteral("3306")),
                 QStringLiteral("port=3306\nx=33060\nsocket=/tmp/mysql-NEW.sock\n3306"));
    }

    void cloneCopiesDataAndRewritesIt()
    {
        StoredService source = fresh(QStringLiteral("postgresql"), QStringLiteral("PG"), QStringLiteral("5432"));
        const QString from = *source.dataDirectory();
        test::mustWriteFile(from + QStringLiteral("postmaster.opts"),
                            QStringLiteral("postgres \"-D\" \"%1\" \"-p\" \"5432\"").arg(from).toUtf8());
        test::mustWriteFile(from + QStringLiteral("postmaster.pid"), "123");
        test::mustWriteFile(from + QStringLiteral("base/1/data"), "rows");
        ServiceViewModel model;
        model.setStoredServices({source});
        auto clone = model.cloneService(source, QStringLiteral("PG (clone)"), QStringLiteral("5433"), false);
        QVERIFY2(clone, clone ? "" : qPrintable(clone.error()));
        const QString to = *clone->dataDirectory();
        QVERIFY(to != from);
        const QString opts = QString::fromUtf8(test::fileContents(to + QStringLiteral("postmaster.opts")));
        QVERIFY2(opts.contains(clone->uuidText()) && !opts.contains(source.uuidText()), qPrintable(opts));
        QVERIFY(opts.contains(QStringLiteral("\"5433\"")));
        QVERIFY(!QFileInfo::exists(to + QStringLiteral("postmaster.pid")));
        QCOMPARE(test::fileContents(to + QStringLiteral("base/1/data")), QByteArray("rows"));
        QCOMPARE(test::fileContents(from + QStringLiteral("postmaster.pid")), QByteArray("123"));
        QCOMPARE(model.storedServices().size(), 2);
        QCOMPARE(model.storedServices().last().port, QStringLiteral("5433"));
        QVERIFY(!clone->peeringPort);
    }

    void cancelledDeleteChangesNothing()
    {
        StoredService s = fresh(QStringLiteral("redis"), QStringLiteral("Keep"), QStringLiteral("7201"));
        const QString folder = *s.configDirectory();
        test::mustWriteFile(folder + QStringLiteral("dump.rdb"), "data");
        ServiceViewModel model;
        model.setStoredServices({s});
        model.persistStoredServices();
        const QByteArray before = test::fileContents(StoredServiceList::filePath());
        QString asked;
        model.setDeleteConfirmer([&](const QString& m, const QString&) {
            asked = m;
            return false;
        });
        model.deleteService(s);
        QCOMPARE(asked, QStringLiteral("Are you sure you want to delete the service \"Keep\"?"));
        QCOMPARE(model.storedServices().size(), 1);
        QCOMPARE(test::fileContents(StoredServiceList::filePath()), before);
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("dump.rdb")));

        model.setDeleteConfirmer([](const QString&, const QString&) { return true; });
        model.deleteService(s);
        QVERIFY(model.storedServices().isEmpty());
        QVERIFY(!QFileInfo::exists(folder));
        QCOMPARE(StoredServiceList::decode(test::fileContents(StoredServiceList::filePath()))->size(), 0);
    }

    void portSuggestionSkipsUsedAndTakenPorts()
    {
        Listener listener;
        ServiceViewModel model;
        const QString def = QString::number(listener.port);
        model.setStoredServices({fresh(QStringLiteral("mysql"), QStringLiteral("S"), QString::number(listener.port + 1))});
        model.setSelectedService(entry(QStringLiteral("mysql"), QStringLiteral("MySQL"), QStringLiteral("8.0"), def));
        model.suggestPort();
        QCOMPARE(model.port(), def);
        QVERIFY(test::waitFor([&] { return model.suggestedPort().has_value(); }, 10000));
        const int suggested = model.port().toInt();
        QVERIFY(suggested > listener.port + 1);
        QVERIFY(model.isUsingSuggestedPort());
        model.setPort(QStringLiteral("1234"));
        QVERIFY(!model.isUsingSuggestedPort());

        // Typing before the search ends drops its result.
        model.suggestPort();
        model.setPort(QStringLiteral("4321"));
        QTest::qWait(300);
        QCOMPARE(model.port(), QStringLiteral("4321"));
    }
};

QTEST_GUILESS_MAIN(OptionalServicesTest)
#include "tst_optional_services.moc"
