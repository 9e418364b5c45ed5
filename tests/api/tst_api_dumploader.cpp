// The dump loader that php.ini prepends, run by real PHP against the server: a page
// of PHP's own web server (a web SAPI) and a command-line script.
#include "ApiServerFixture.h"
#include "tests/support/ForeignListener.h"

#include <QProcess>
#include <algorithm>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

using namespace zenk;
using namespace zenk::test;

namespace {

QString php() { return QStandardPaths::findExecutable(QStringLiteral("php8.2")); }

QString loader() { return resourcesDir() + QStringLiteral("/kestro/dump-loader.php"); }

void write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// PHP's environment for the loader: the API on `port`, the user's data folder (where the
// API secret is) in `dataHome`; with `commands`, command-line scripts are captured too.
QProcessEnvironment loaderEnvironment(quint16 port, const QString& dataHome, bool commands)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ZENK_API_PORT"), QString::number(port));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    if (commands) environment.insert(QStringLiteral("ZENK_CAPTURE_CLI"), QStringLiteral("1"));
    return environment;
}

// Capture on in the settings of the data folder the loader reads.
void captureOn(const QString& dataFolder)
{
    write(dataFolder + QStringLiteral("/Zenk/config/zenk.json"), "{\"dumps\": true}");
}

} // namespace

class TestApiDumpLoader : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (php().isEmpty()) QFAIL("php8.2 is needed for the dump-loader test (scripts/setup installs it)");
        QVERIFY2(QFile::exists(loader()), qPrintable(loader()));
    }

    void webPageDumpReachesRoutesAndPages()
    {
        // The loader finds the API secret in the user's data folder.
        QTemporaryDir data;
        ApiServerFixture f(true, data.path() + QStringLiteral("/Zenk"));
        captureOn(data.path());
        PageSocket page;
        QVERIFY(page.openPage(f));
        QVERIFY(waitFor([&] { return f.server->connectedSessions().snapshot().size() == 1; }));
        QTemporaryDir site;
        write(site.path() + QStringLiteral("/public/index.php"),
              "<?php\n$back = dump('hello a+b', ['n' => 1.5e30]);\n"
              "$db = new PDO('sqlite::memory:');\n$db->query('select 1')->fetchAll();\n"
              "trigger_error('careful', E_USER_WARNING);\necho $back;\n");
        const quint16 webPort = freePort();
        QProcess server;
        server.setProcessEnvironment(loaderEnvironment(f.port, data.path(), false));
        server.start(php(), {"-d", "auto_prepend_file=" + loader(), "-d", "display_errors=0", "-S",
                             QStringLiteral("127.0.0.1:%1").arg(webPort), "-t", site.path() + QStringLiteral("/public")});
        QVERIFY(server.waitForStarted());
        HttpResult r;
        QVERIFY(waitFor([&] { r = httpRequest(webPort, "GET", "/index.php?x=1"); return r.status == 200; }, 10000));
        QCOMPARE(r.body, QByteArray("hello a+b"));   // dump() hands its value back

        QJsonArray dumps;
        QVERIFY(waitFor([&] { dumps = f.get("/cli/dumps?type=dumps").object().value("dumps").toArray(); return dumps.size() == 2; }, 1000));
        const QJsonObject first = dumps.first().toObject();
        // "+" survives the intake; dump() sends the value as a tree.
        QCOMPARE(first.value("data").toObject().value("dump").toObject().value("v").toString(), QStringLiteral("hello a+b"));
        QCOMPARE(first.value("site_path").toString(), normalizedSitePath(site.path()));
        // The warning, and (PHP runs without Zenk's extension here) the notice that the
        // request's queries are not listed.
        const QJsonArray logs = f.get("/cli/dumps?type=logs").object().value("dumps").toArray();
        QCOMPARE(logs.size(), 2);
        QVERIFY(logs.last().toObject().value("data").toObject().value("message").toString().startsWith(
            QStringLiteral("Query capture needs Zenk's PHP extension")));
        QVERIFY(waitFor([&] { return page.frames.size() == 5; }, 2000));   // two dumps, the warning, the notice, the request
        QVERIFY(page.frames.first().contains(QStringLiteral("hello a\\\\u002bb")) || page.frames.first().contains(QStringLiteral("hello a+b")));

        // The insights get the batch after the store has the dumps: wait for it.
        auto batches = f.env->insightsBatches();
        QVERIFY(waitFor([&] { batches = f.env->insightsBatches(); return !batches.isEmpty(); }, 2000));
        QCOMPARE(batches.size(), 1);
        const DumpRequestEnvelope envelope = *batches.first().envelope;
        QCOMPARE(envelope.kind.value_or(QString()), QStringLiteral("web"));
        QCOMPARE(envelope.sapi.value_or(QString()), QStringLiteral("cli-server"));
        QCOMPARE(envelope.final.value_or(false), true);
        QCOMPARE(envelope.uri.value_or(QString()), QStringLiteral("/index.php?x=1"));
        QCOMPARE(envelope.status.value_or(0), 200);
        QCOMPARE(batches.first().count, 5);   // the two dumps, the warning, the notice and the Request table
        server.terminate();
        server.waitForFinished();
    }

    // A page that dies of a parse error: the loader's "critical" log is what the Insights
    // window shows, and the last exception the command-line route answers for the site.
    void aParseErrorIsTheSitesLastException()
    {
        QTemporaryDir data;
        ApiServerFixture f(true, data.path() + QStringLiteral("/Zenk"));
        captureOn(data.path());
        QTemporaryDir root;
        const QString site = root.path() + QStringLiteral("/broken-page");
        write(site + QStringLiteral("/public/index.php"), "<?php\ntrigger_error('careful', E_USER_WARNING);\nrequire __DIR__ . '/../lib.php';\n");
        write(site + QStringLiteral("/lib.php"), "<?php\nfunction half( {\n");
        const quint16 webPort = freePort();
        QProcess server;
        server.setProcessEnvironment(loaderEnvironment(f.port, data.path(), false));
        server.start(php(), {"-d", "auto_prepend_file=" + loader(), "-d", "display_errors=0", "-S",
                             QStringLiteral("127.0.0.1:%1").arg(webPort), "-t", site + QStringLiteral("/public")});
        QVERIFY(server.waitForStarted());
        QVERIFY(waitFor([&] { return httpRequest(webPort, "GET", "/index.php").status == 500; }, 10000));

        QJsonObject exception;
        QVERIFY(waitFor([&] {
            exception = f.get("/cli/site/error?site=broken-page").object().value("exception").toObject();
            return !exception.isEmpty();
        }, 2000));
        QCOMPARE(exception.value("level").toString(), QStringLiteral("critical"));
        QVERIFY2(exception.value("message").toString().contains(QStringLiteral("syntax error")),
                 qPrintable(exception.value("message").toString()));
        QVERIFY2(exception.value("location").toString().endsWith(QStringLiteral("/lib.php:2")),
                 qPrintable(exception.value("location").toString()));
        // The same entry the window lists among the site's logs.
        const QJsonArray logs = f.get("/cli/dumps?type=logs").object().value("dumps").toArray();
        QVERIFY(std::any_of(logs.begin(), logs.end(), [&](const QJsonValue& log) {
            return log.toObject().value("data").toObject().value("message") == exception.value("message");
        }));
        // A site that logged no error keeps none.
        QCOMPARE(f.get("/cli/site/error?site=calm").object().value("exception"), QJsonValue());
        server.terminate();
        server.waitForFinished();
    }

    void commandLineScriptPostsOneCommandBatch()
    {
        QTemporaryDir data;
        ApiServerFixture f(true, data.path() + QStringLiteral("/Zenk"));
        captureOn(data.path());
        QTemporaryDir dir;
        write(dir.path() + QStringLiteral("/prepend.php"), "<?php define('USER_PREPEND', 1);");
        write(dir.path() + QStringLiteral("/script.php"), "<?php dump(defined('USER_PREPEND') ? 'chained' : 'alone'); dump('second');");
        QProcess script;
        script.setProcessEnvironment(loaderEnvironment(f.port, data.path(), true));
        script.setWorkingDirectory(dir.path());
        script.start(php(), {"-d", "auto_prepend_file=" + loader(), "-d", "zenk_auto_prepend_file=" + dir.path() + "/prepend.php",
                             dir.path() + QStringLiteral("/script.php")});
        QVERIFY(script.waitForFinished(10000));
        QCOMPARE(script.exitCode(), 0);
        f.settle();
        // The two dumps and the notice that queries need the extension.
        QVERIFY(waitFor([&] { return f.server->storedPayloads().size() == 3; }, 2000));
        QVERIFY(f.server->storedPayloads().first().json().contains(QStringLiteral("chained")));
        QVERIFY(f.server->storedPayloads().last().json().contains(QStringLiteral("Query capture needs")));
        // One batch at the end, as a command, so its dumps keep the pages' view and feed insights.
        QVERIFY(waitFor([&] { return f.env->insightsBatches().size() == 1; }, 2000));
        const InsightsBatch batch = f.env->insightsBatches().first();
        QCOMPARE(batch.count, 3);
        QCOMPARE(batch.envelope->kind.value_or(QString()), QStringLiteral("command"));
        QCOMPARE(batch.envelope->command.value_or(QString()), QStringLiteral("script.php"));
        QCOMPARE(batch.envelope->final.value_or(false), true);
    }

    // Another user holding the API's port while Zenk is away gets no post (and so no
    // secret) from a command; once the port is Zenk's the command's batch arrives. PHP runs
    // without its ini files here, so without the posix functions as well.
    void commandPostsOnlyToThisUsersApi()
    {
        QTemporaryDir data;
        captureOn(data.path());
        ApiServerFixture f(false, data.path() + QStringLiteral("/Zenk"));
        const auto secret = apisecret::loadOrCreate(f.env->baseDir());
        QVERIFY(secret);
        QTemporaryDir dir;
        write(dir.path() + QStringLiteral("/script.php"), "<?php dump('password reset link');");
        auto runScript = [&] {
            QProcess script;
            script.setProcessEnvironment(loaderEnvironment(f.port, data.path(), true));
            script.start(php(), {"-n", "-d", "auto_prepend_file=" + loader(), dir.path() + QStringLiteral("/script.php")});
            return script.waitForFinished(10000) && script.exitCode() == 0;
        };
        ForeignListener foreign;
        QVERIFY2(foreign.start(f.port), qPrintable(foreign.error()));
        QVERIFY(runScript());
        QTest::qWait(200);
        QVERIFY2(!foreign.received().contains(*secret), "the listener of another user received the API secret");
        QVERIFY(!foreign.received().contains("password reset link"));

        foreign.stop();
        f.server->start();
        QVERIFY(runScript());
        QVERIFY(waitFor([&] { return f.server->storedPayloads().size() == 2; }, 2000));   // the mail's log and the notice
        QVERIFY(f.server->storedPayloads().first().json().contains(QStringLiteral("password reset link")));
    }

    // A page's connection outlives the request: it is checked when it is opened, and the
    // next pages post over it without reading the socket tables again (another user's
    // IPv6-only listener that joins the port does not stop them). A connection the API
    // closed is replaced by one that is checked again, by the end that took it: this
    // user's API, though that listener shares the port, and it never gets a byte.
    void pagesCheckEachConnectionOnce()
    {
        QTemporaryDir data;
        captureOn(data.path());
        QVERIFY(apisecret::loadOrCreate(data.path() + QStringLiteral("/Zenk")));
        // This user's stand-in for the API on 127.0.0.1 only, keeping what each connection sent.
        QTcpServer api;
        QVERIFY(api.listen(QHostAddress::LocalHost));
        QList<QTcpSocket*> connections;
        QList<QByteArray> sent;
        connect(&api, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket* c = api.nextPendingConnection()) {
                const qsizetype index = connections.size();
                connections.append(c);
                sent.append(QByteArray());
                connect(c, &QTcpSocket::readyRead, this, [&, c, index] { sent[index] += c->readAll(); });
            }
        });
        QTemporaryDir site;
        write(site.path() + QStringLiteral("/index.php"), "<?php dump('page ' . $_GET['n']);");
        const quint16 webPort = freePort();
        QProcess server;
        server.setProcessEnvironment(loaderEnvironment(api.serverPort(), data.path(), false));
        server.start(php(), {"-d", "auto_prepend_file=" + loader(), "-S", QStringLiteral("127.0.0.1:%1").arg(webPort), "-t", site.path()});
        QVERIFY(server.waitForStarted());
        auto page = [&](int n) {
            HttpResult r;
            waitFor([&] { r = httpRequest(webPort, "GET", "/index.php?n=" + QByteArray::number(n)); return r.status == 200; }, 10000);
            return r.status == 200;
        };
        auto arrived = [&](int n) {
            return waitFor([&] { return !sent.isEmpty() && sent.last().contains("page " + QByteArray::number(n)); }, 3000);
        };

        QVERIFY(page(1));
        QVERIFY(arrived(1));
        QCOMPARE(connections.size(), 1);
        ForeignListener foreign;
        QVERIFY2(foreign.start(api.serverPort(), ForeignListener::Address::anyV6Only), qPrintable(foreign.error()));
        QVERIFY(page(2));
        QVERIFY(arrived(2));
        QCOMPARE(connections.size(), 1);

        connections.first()->close();
        QVERIFY(page(3));
        QVERIFY(arrived(3));
        QCOMPARE(connections.size(), 2);
        QTest::qWait(200);
        QCOMPARE(foreign.received(), QByteArray());
        foreign.stop();
        QVERIFY(page(4));
        QVERIFY(arrived(4));
        server.terminate();
        server.waitForFinished();
    }

    void silentWhenNobodyListens()
    {
        QTemporaryDir dir;
        write(dir.path() + QStringLiteral("/script.php"), "<?php echo dump('x');");
        QTemporaryDir data;
        captureOn(data.path());
        QProcess script;
        script.setProcessEnvironment(loaderEnvironment(freePort(), data.path(), true));
        script.start(php(), {"-d", "auto_prepend_file=" + loader(), dir.path() + QStringLiteral("/script.php")});
        QVERIFY(script.waitForFinished(10000));
        QCOMPARE(script.readAllStandardOutput(), QByteArray("x"));
        QCOMPARE(script.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestApiDumpLoader)
#include "tst_api_dumploader.moc"
