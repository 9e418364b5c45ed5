// The dump loader that php.ini prepends, run by real PHP against the server: a page
// of PHP's own web server (a web SAPI) and a command-line script.
#include "ApiServerFixture.h"

#include <QProcess>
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
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ZENK_API_PORT"), QString::number(f.port));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
        server.setProcessEnvironment(environment);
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
        QCOMPARE(f.get("/cli/dumps?type=logs").object().value("dumps").toArray().size(), 1);
        QVERIFY(waitFor([&] { return page.frames.size() == 4; }, 2000));   // two dumps, the warning, the request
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
        QCOMPARE(batches.first().count, 4);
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
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ZENK_API_PORT"), QString::number(f.port));
        environment.insert(QStringLiteral("ZENK_CAPTURE_CLI"), QStringLiteral("1"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
        script.setProcessEnvironment(environment);
        script.setWorkingDirectory(dir.path());
        script.start(php(), {"-d", "auto_prepend_file=" + loader(), "-d", "zenk_auto_prepend_file=" + dir.path() + "/prepend.php",
                             dir.path() + QStringLiteral("/script.php")});
        QVERIFY(script.waitForFinished(10000));
        QCOMPARE(script.exitCode(), 0);
        f.settle();
        QVERIFY(waitFor([&] { return f.server->storedPayloads().size() == 2; }, 2000));
        QVERIFY(f.server->storedPayloads().first().json().contains(QStringLiteral("chained")));
        // One batch at the end, as a command, so its dumps keep the pages' view and feed insights.
        QVERIFY(waitFor([&] { return f.env->insightsBatches().size() == 1; }, 2000));
        const InsightsBatch batch = f.env->insightsBatches().first();
        QCOMPARE(batch.count, 2);
        QCOMPARE(batch.envelope->kind.value_or(QString()), QStringLiteral("command"));
        QCOMPARE(batch.envelope->command.value_or(QString()), QStringLiteral("script.php"));
        QCOMPARE(batch.envelope->final.value_or(false), true);
    }

    void silentWhenNobodyListens()
    {
        QTemporaryDir dir;
        write(dir.path() + QStringLiteral("/script.php"), "<?php echo dump('x');");
        QTemporaryDir data;
        captureOn(data.path());
        QProcess script;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ZENK_API_PORT"), QString::number(freePort()));
        environment.insert(QStringLiteral("ZENK_CAPTURE_CLI"), QStringLiteral("1"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
        script.setProcessEnvironment(environment);
        script.start(php(), {"-d", "auto_prepend_file=" + loader(), dir.path() + QStringLiteral("/script.php")});
        QVERIFY(script.waitForFinished(10000));
        QCOMPARE(script.readAllStandardOutput(), QByteArray("x"));
        QCOMPARE(script.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestApiDumpLoader)
#include "tst_api_dumploader.moc"
