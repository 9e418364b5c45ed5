// The dump loader, run by real PHP (with the zenk extension) against a running API
// server: what it captures from a page and a console command of an application of the
// framework's shape (fixtures/torvane-app), from WordPress's query log, and how dump()
// and dd() describe values and behave towards the page.
#include "../api/ApiServerFixture.h"

#include <QDirIterator>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTemporaryDir>

using namespace zenk;
using namespace zenk::test;

namespace {

QString php() { return QStandardPaths::findExecutable(QStringLiteral("php8.2")); }
QString loader() { return resourcesDir() + QStringLiteral("/kestro/dump-loader.php"); }

QString extension()
{
    QDirIterator it(resourcesDir() + QStringLiteral("/zenk-ext"), {QStringLiteral("zenk-82-*.so")});
    return it.hasNext() ? it.next() : QString();
}

// The application's base folder in the user's data folder, where the loader finds the
// API secret the server creates.
QString dataBase() { return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Zenk"); }

bool copyTree(const QString& from, const QString& to)
{
    QDir().mkpath(to);
    QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = to + path.mid(from.size());
        if (it.fileInfo().isDir()) {
            QDir().mkpath(target);
        } else if (!QFile::copy(path, target)) {
            return false;
        } else {
            QFile::setPermissions(target, it.fileInfo().permissions());
        }
    }
    return true;
}

void write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QStringList phpArguments(const QString& extraIni = {})
{
    QStringList args{"-d", "extension=" + extension(), "-d", "auto_prepend_file=" + loader(), "-d", "display_errors=0"};
    if (!extraIni.isEmpty()) args << "-d" << extraIni;
    return args;
}

// A running PHP built-in server for a site folder (a web SAPI, like PHP-FPM).
struct WebServer {
    QProcess process;
    quint16 port = 0;
    bool start(quint16 apiPort, const QString& documentRoot, const QStringList& extra = {})
    {
        port = freePort();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ZENK_API_PORT"), QString::number(apiPort));
        process.setProcessEnvironment(environment);
        process.start(php(), phpArguments() + extra + QStringList{"-S", QStringLiteral("127.0.0.1:%1").arg(port), "-t", documentRoot});
        // Ready once it accepts a connection (a request would run the site's own code).
        return process.waitForStarted() && waitFor([&] {
                   QTcpSocket socket;
                   socket.connectToHost(QHostAddress::LocalHost, port);
                   return socket.waitForConnected(200);
               }, 10000);
    }
    ~WebServer()
    {
        process.terminate();
        process.waitForFinished();
    }
};

// The batch's payloads whole: the insights get only the members they read of a dump the
// store keeps, so such a dump is taken from the store by its number.
QList<QJsonObject> payloadsOf(const InsightsBatch& batch)
{
    QHash<QString, QJsonObject> stored;
    for (const QJsonObject& dump : DevtoolsDumpStore::shared().allEntries()) stored.insert(dump.value("id").toString(), dump);
    QList<QJsonObject> out;
    for (const InsightsBatch::Payload& p : batch.payloads) {
        const QString id = p.sequence ? QStringLiteral("d%1").arg(*p.sequence) : QString();
        out.append(stored.contains(id) ? stored.value(id) : p.dump);
    }
    return out;
}

QList<QJsonObject> ofType(const QList<QJsonObject>& payloads, const QString& type, const QString& name = {})
{
    QList<QJsonObject> out;
    for (const QJsonObject& p : payloads) {
        if (p.value("payload_type").toString() == type && (name.isEmpty() || p.value("payload_name").toString() == name)) out.append(p);
    }
    return out;
}

} // namespace

class TestInsightsLoader : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_site;

    int console(quint16 apiPort, const QStringList& arguments, QByteArray* output = nullptr)
    {
        QProcess p;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ZENK_API_PORT"), QString::number(apiPort));
        environment.insert(QStringLiteral("ZENK_CAPTURE_CLI"), QStringLiteral("1"));
        p.setProcessEnvironment(environment);
        p.setWorkingDirectory(m_site);
        p.start(php(), phpArguments() + QStringList{"ostrel"} + arguments);
        p.waitForFinished(20000);
        if (output) *output = p.readAllStandardOutput();
        return p.exitCode();
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(!php().isEmpty(), "php8.2 is needed for the loader tests (scripts/setup installs it)");
        QVERIFY2(!extension().isEmpty(), "the zenk PHP extension was not built (php8.2-dev)");
        // Capture is on only when the settings say so.
        write(dataBase() + QStringLiteral("/config/zenk.json"), "{\"dumps\": true}");
        m_site = m_dir.path() + QStringLiteral("/shop");
        QVERIFY(copyTree(QString::fromLocal8Bit(qgetenv("ZENK_SOURCE_DIR")) + QStringLiteral("/tests/insights/fixtures/torvane-app"), m_site));
        QCOMPARE(console(freePort(), {"migrate"}), 0);
    }

    void pageOfTheFrameworkReportsItsQueriesRouteCacheAndHttpCalls()
    {
        ApiServerFixture f(true, dataBase());
        WebServer web;
        QVERIFY(web.start(f.port, m_site + QStringLiteral("/public")));
        const HttpResult page = httpRequest(web.port, "GET", "/orders");
        QCOMPARE(page.status, 200);
        QCOMPARE(page.body, QByteArray("user1,user2,user3,user4,user5,user6,user7,user8,user9,user10,user11,user12"));
        QVERIFY(waitFor([&] { return f.env->insightsBatches().size() == 1; }, 5000));
        const InsightsBatch batch = f.env->insightsBatches().first();
        const DumpRequestEnvelope e = *batch.envelope;
        QCOMPARE(e.kind.value_or(QString()), QStringLiteral("web"));
        QCOMPARE(e.final, std::optional<bool>(true));
        QCOMPARE(e.method.value_or(QString()), QStringLiteral("GET"));
        QCOMPARE(e.uri.value_or(QString()), QStringLiteral("/orders"));
        QCOMPARE(e.status.value_or(0), 200);
        QCOMPARE(e.route->uri.value_or(QString()), QStringLiteral("/orders"));
        QCOMPARE(e.route->name.value_or(QString()), QStringLiteral("orders.index"));
        QCOMPARE(e.route->action.value_or(QString()), QStringLiteral("App\\Http\\Controllers\\OrderController@index"));
        QVERIFY(e.handledMs.has_value() && e.durationMs.has_value() && *e.handledMs <= *e.durationMs);
        QVERIFY(e.memoryPeak.value_or(0) > 0);
        QCOMPARE(e.xdebug, std::optional<bool>(false));
        QCOMPARE(e.sitePath.value_or(QString()), m_site);

        const QList<QJsonObject> payloads = payloadsOf(batch);
        const QList<QJsonObject> queries = ofType(payloads, "executed_query");
        QCOMPARE(queries.size(), 13);
        const QJsonObject user = queries.at(1).value("data").toObject();
        QCOMPARE(user.value("sql").toString(), QStringLiteral("select * from users where id = ?"));
        QCOMPARE(user.value("bindings").toArray(), QJsonArray{1});
        QCOMPARE(user.value("connection_name").toString(), QStringLiteral("sqlite"));
        QVERIFY(user.value("time").isDouble());
        // The place is the application's code, not the framework's.
        QVERIFY2(queries.at(1).value("location").toString().startsWith(m_site + QStringLiteral("/app/Http/Controllers/OrderController.php:")),
                 qPrintable(queries.at(1).value("location").toString()));
        QCOMPARE(ofType(payloads, "cache_missed").first().value("data").toObject().value("key").toString(), QStringLiteral("orders.count"));
        const QList<QJsonObject> request = ofType(payloads, "table", "Request");
        QCOMPARE(request.size(), 1);
        QCOMPARE(request.first().value("data").toObject().value("Status").toInt(), 200);
        QVERIFY(ofType(payloads, "table", "Response").isEmpty());   // no outgoing call on this page
    }

    void errorsJobsAndOutgoingCalls()
    {
        ApiServerFixture f(true, dataBase());
        WebServer web;
        QVERIFY(web.start(f.port, m_site + QStringLiteral("/public")));
        QCOMPARE(httpRequest(web.port, "GET", "/checkout").status, 200);
        QVERIFY(waitFor([&] { return f.env->insightsBatches().size() == 1; }, 5000));
        const QList<QJsonObject> payloads = payloadsOf(f.env->insightsBatches().first());
        const QList<QJsonObject> logs = ofType(payloads, "log");
        QCOMPARE(logs.size(), 2);   // the controller's and the failed job's
        const QJsonObject logged = logs.first().value("data").toObject();
        QCOMPARE(logged.value("level").toString(), QStringLiteral("error"));
        QCOMPARE(logged.value("message").toString(), QStringLiteral("Payment failed for order 12"));
        QCOMPARE(logged.value("context").toObject().value("exception").toObject().value("class").toString(), QStringLiteral("RuntimeException"));
        const QList<QJsonObject> calls = ofType(payloads, "table", "Response");
        QCOMPARE(calls.size(), 1);
        QVERIFY(calls.first().value("data").toObject().value("Duration").toDouble() >= 25);
        const QList<QJsonObject> jobs = ofType(payloads, "table", "Job");
        QCOMPARE(jobs.size(), 2);
        QVERIFY(jobs.last().value("data").toObject().value("Event").toString().endsWith(QStringLiteral("JobFailed")));
        QCOMPARE(jobs.last().value("data").toObject().value("Exception").toString(), QStringLiteral("DomainException: mail server unreachable"));
        QCOMPARE(f.env->insightsBatches().first().envelope->kind.value_or(QString()), QStringLiteral("web"));   // a sync job is part of the page
    }

    void queueWorkerSendsEachJobAsAUnit()
    {
        ApiServerFixture f(true, dataBase());
        QCOMPARE(console(f.port, {"queue:push", "5"}), 0);
        QCOMPARE(console(f.port, {"queue:work", "--once"}), 0);
        QVERIFY(waitFor([&] { return f.env->insightsBatches().size() >= 4; }, 5000));
        QList<InsightsBatch> jobs;
        for (const InsightsBatch& b : f.env->insightsBatches()) {
            if (b.envelope && b.envelope->kind == QLatin1String("job")) jobs.append(b);
        }
        QCOMPARE(jobs.size(), 1);
        const DumpRequestEnvelope::Job job = *jobs.first().envelope->job;
        QCOMPARE(job.className.value_or(QString()), QStringLiteral("App\\Jobs\\SendInvoice"));
        QCOMPARE(job.status.value_or(QString()), QStringLiteral("failed"));
        QCOMPARE(job.exception->className.value_or(QString()), QStringLiteral("DomainException"));
        QCOMPARE(job.exception->message.value_or(QString()), QStringLiteral("mail server unreachable"));
        QCOMPARE(job.attempt.value_or(0), 1);
        QVERIFY(!job.uuid.value_or(QString()).isEmpty());
        QCOMPARE(jobs.first().envelope->final, std::optional<bool>(true));
        QCOMPARE(ofType(payloadsOf(jobs.first()), "executed_query").size(), 1);
        // The push was a command; the worker's own batches say "worker".
        QCOMPARE(f.env->insightsBatches().first().envelope->kind.value_or(QString()), QStringLiteral("command"));
        QCOMPARE(f.env->insightsBatches().first().envelope->command.value_or(QString()), QStringLiteral("queue:push 5"));
        QCOMPARE(f.env->insightsBatches().last().envelope->kind.value_or(QString()), QStringLiteral("worker"));
    }

    void frameworkDumperReachesZenkAsATree()
    {
        ApiServerFixture f(true, dataBase());
        WebServer web;
        QVERIFY(web.start(f.port, m_site + QStringLiteral("/public")));
        const HttpResult page = httpRequest(web.port, "GET", "/inspect");
        QCOMPARE(page.body, QByteArray("inspected"));   // nothing of the dump in the page
        QVERIFY(waitFor([&] { return f.env->insightsBatches().size() == 1; }, 5000));
        const QList<QJsonObject> dumps = ofType(payloadsOf(f.env->insightsBatches().first()), "dump");
        QCOMPARE(dumps.size(), 1);
        QVERIFY(dumps.first().value("location").toString().startsWith(m_site + QStringLiteral("/app/Http/Controllers/OrderController.php:")));
        const QJsonObject tree = dumps.first().value("data").toObject().value("dump").toObject();
        QCOMPARE(tree.value("t").toString(), QStringLiteral("array"));
        const QJsonArray items = tree.value("items").toArray();
        const QJsonObject order = items.at(0).toObject().value("v").toObject();
        QCOMPARE(order.value("class").toString(), QStringLiteral("App\\Order"));
        QMap<QString, QJsonObject> props;
        for (const QJsonValue& p : order.value("props").toArray()) props.insert(p.toObject().value("k").toString(), p.toObject());
        QCOMPARE(props.value("self").value("v").toObject().value("recursion").toBool(), true);
        QCOMPARE(props.value("status").value("vis").toString(), QStringLiteral("protected"));
        QCOMPARE(props.value("lines").value("vis").toString(), QStringLiteral("private"));
        QCOMPARE(props.value("id").value("v").toObject().value("v").toInt(), 7);
        const QJsonObject bytes = items.at(1).toObject().value("v").toObject();
        QCOMPARE(bytes.value("bin").toBool(), true);
        QCOMPARE(bytes.value("v").toString(), QStringLiteral("\\x00\\xFF"));
        QCOMPARE(bytes.value("len").toInt(), 2);
        QVERIFY(dumps.first().value("data").toObject().value("cli_content").toString().contains(QStringLiteral("#status => \"open\"")));
    }

    void dumpValuesAndLimits()
    {
        ApiServerFixture f(true, dataBase());
        QTemporaryDir dir;
        write(dir.path() + "/script.php",
              "<?php\n$a = [1, 2]; $a['self'] = &$a;\n$o = new stdClass; $o->x = 1;\n"
              "dump($a, [$o, $o], str_repeat('é', 30), range(1, 12), [[[[1]]]], 1.5, null, true, \"a+b\");\n");
        QProcess p;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ZENK_API_PORT"), QString::number(f.port));
        environment.insert(QStringLiteral("ZENK_CAPTURE_CLI"), QStringLiteral("1"));
        p.setProcessEnvironment(environment);
        p.setWorkingDirectory(dir.path());
        p.start(php(), phpArguments() + QStringList{"-d", "zenk_dump_max_depth=3", "-d", "zenk_dump_max_items=10", "-d",
                                                    "zenk_dump_max_string=16", "script.php"});
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.readAllStandardOutput(), QByteArray());   // captured, so nothing in the terminal
        QVERIFY(waitFor([&] { return f.env->insightsBatches().size() == 1; }, 5000));
        const QList<QJsonObject> dumps = ofType(payloadsOf(f.env->insightsBatches().first()), "dump");
        QCOMPARE(dumps.size(), 9);
        auto tree = [&](int i) { return dumps.at(i).value("data").toObject().value("dump").toObject(); };
        const QJsonObject self = tree(0).value("items").toArray().at(2).toObject();
        QCOMPARE(self.value("ref").toBool(), true);
        QCOMPARE(self.value("v").toObject().value("items").toArray().at(2).toObject().value("v").toObject().value("recursion").toBool(), true);
        QCOMPARE(tree(1).value("items").toArray().at(1).toObject().value("v").toObject().value("repeat").toBool(), true);
        QCOMPARE(tree(2).value("len").toInt(), 60);
        QCOMPARE(tree(2).value("cut").toInt(), 44);
        QCOMPARE(tree(2).value("v").toString(), QString(8, QChar(0xE9)));
        QCOMPARE(tree(3).value("n").toInt(), 12);
        QCOMPARE(tree(3).value("cut").toInt(), 2);
        QCOMPARE(tree(3).value("items").toArray().size(), 10);
        const QJsonObject deep = tree(4).value("items").toArray().at(0).toObject().value("v").toObject()
                                     .value("items").toArray().at(0).toObject().value("v").toObject()
                                     .value("items").toArray().at(0).toObject().value("v").toObject();
        QCOMPARE(deep.value("depthCut").toBool(), true);
        QCOMPARE(tree(5).value("t").toString(), QStringLiteral("float"));
        QCOMPARE(tree(5).value("v").toString(), QStringLiteral("1.5"));
        QCOMPARE(tree(6).value("t").toString(), QStringLiteral("null"));
        QCOMPARE(tree(7).value("v").toBool(), true);
        QCOMPARE(tree(8).value("v").toString(), QStringLiteral("a+b"));
    }

    void uncaughtExceptionIsLoggedAndStillReported()
    {
        ApiServerFixture f(true, dataBase());
        QTemporaryDir dir;
        write(dir.path() + "/fail.php", "<?php\nfunction charge() { throw new DomainException('card declined'); }\ncharge();\n");
        QProcess p;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ZENK_API_PORT"), QString::number(f.port));
        environment.insert(QStringLiteral("ZENK_CAPTURE_CLI"), QStringLiteral("1"));
        p.setProcessEnvironment(environment);
        p.setWorkingDirectory(dir.path());
        p.start(php(), phpArguments("display_errors=stderr") + QStringList{"fail.php"});
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 255);   // PHP's own ending is untouched
        QVERIFY(p.readAllStandardError().contains("Uncaught DomainException: card declined"));
        QVERIFY(waitFor([&] { return f.env->insightsBatches().size() == 1; }, 5000));
        const QList<QJsonObject> logs = ofType(payloadsOf(f.env->insightsBatches().first()), "log");
        QCOMPARE(logs.size(), 1);
        const QJsonObject data = logs.first().value("data").toObject();
        QCOMPARE(data.value("level").toString(), QStringLiteral("critical"));
        QCOMPARE(data.value("context").toObject().value("exception").toObject().value("class").toString(), QStringLiteral("DomainException"));
        QVERIFY(logs.first().value("location").toString().endsWith(QStringLiteral("/fail.php:2")));
    }

    void pageOutputFollowsTheSettings()
    {
        QTemporaryDir dir;
        write(dir.path() + "/index.php", "<?php echo 'before'; dump(['k' => '<b>']); echo 'after';");
        write(dir.path() + "/dd.php", "<?php dd('stop'); echo 'unreachable';");

        // Capturing: dump() goes to Zenk only; dd() shows and stops with a server error.
        ApiServerFixture f(true, dataBase());
        WebServer capturing;
        QVERIFY(capturing.start(f.port, dir.path()));
        QCOMPARE(httpRequest(capturing.port, "GET", "/index.php").body, QByteArray("beforeafter"));
        const HttpResult dd = httpRequest(capturing.port, "GET", "/dd.php");
        QCOMPARE(dd.status, 500);
        QCOMPARE(dd.body, QByteArray("<pre class=\"zenk-dump\">&quot;stop&quot;</pre>"));
        QVERIFY(waitFor([&] { return f.env->insightsBatches().size() == 2; }, 5000));
        const QJsonObject ddPayload = ofType(payloadsOf(f.env->insightsBatches().last()), "dump").first();
        QCOMPARE(ddPayload.value("data").toObject().value("dd").toBool(), true);
        QCOMPARE(f.env->insightsBatches().last().envelope->status.value_or(0), 500);

        // "Show in the page" on: both. (The loader reads zenk.json from the user's data folder.)
        const QString config = dataBase() + "/config/zenk.json";
        const auto restore = qScopeGuard([&] { write(config, "{\"dumps\": true}"); });
        write(config, "{\"showDumpsInPage\": true, \"dumps\": true}");
        WebServer inPage;
        QVERIFY(inPage.start(f.port, dir.path()));
        QCOMPARE(httpRequest(inPage.port, "GET", "/index.php").body,
                 QByteArray("before<pre class=\"zenk-dump\">array:1 [\n  &quot;k&quot; =&gt; &quot;&lt;b&gt;&quot;\n]</pre>after"));

        QVERIFY(waitFor([&] { return f.env->insightsBatches().size() == 3; }, 5000));

        // Capture off: dump() still shows in the page, and nothing is sent.
        write(config, "{\"dumps\": false}");
        const int before = f.env->insightsBatches().size();
        WebServer off;
        QVERIFY(off.start(f.port, dir.path()));
        QVERIFY(httpRequest(off.port, "GET", "/index.php").body.contains("<pre class=\"zenk-dump\">"));
        QTest::qWait(300);
        QCOMPARE(f.env->insightsBatches().size(), before);
    }

    void wordPressQueryLog()
    {
        // A WordPress-shaped site whose database layer records queries only when the
        // loader switched the query log on before it loaded.
        QTemporaryDir dir;
        write(dir.path() + "/wp-config.php", "<?php\n");
        write(dir.path() + "/index.php",
              "<?php\nclass FakeWpdb { public $queries = []; function query($sql) {\n"
              "  if (defined('SAVEQUERIES') && SAVEQUERIES) $this->queries[] = [$sql, 0.0125, 'require(\\'index.php\\'), get_posts', microtime(true), []];\n"
              "} }\n$wpdb = new FakeWpdb;\nforeach ([1, 2, 3] as $id) $wpdb->query(\"SELECT * FROM wp_posts WHERE ID = $id\");\necho 'ok';\n");
        ApiServerFixture f(true, dataBase());
        WebServer web;
        QVERIFY(web.start(f.port, dir.path()));
        QCOMPARE(httpRequest(web.port, "GET", "/index.php").body, QByteArray("ok"));
        QVERIFY(waitFor([&] { return f.env->insightsBatches().size() == 1; }, 5000));
        const QList<QJsonObject> queries = ofType(payloadsOf(f.env->insightsBatches().first()), "executed_query");
        QCOMPARE(queries.size(), 3);
        QCOMPARE(queries.at(2).value("data").toObject().value("sql").toString(), QStringLiteral("SELECT * FROM wp_posts WHERE ID = 3"));
        QCOMPARE(queries.at(2).value("data").toObject().value("time").toDouble(), 12.5);
        QCOMPARE(queries.at(2).value("location").toString(), QStringLiteral("require('index.php'), get_posts"));
    }
};

QTEST_GUILESS_MAIN(TestInsightsLoader)
#include "tst_insights_loader.moc"
