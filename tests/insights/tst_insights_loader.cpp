// The dump loader, run by real PHP (with the zenk extension) against a running API
// server: what it captures from a page and a console command of an application of the
// framework's shape (fixtures/torvane-app), from a plain PHP page's own PDO and curl
// calls, from a WordPress site (fixtures/wordpress-site), and how dump() and dd()
// describe values and behave towards the page.
#include "../api/ApiServerFixture.h"
#include "capture/insights/InsightsUnit.h"
#include "capture/insights/InsightsUnitSummary.h"
#include "core/InsightsConfig.h"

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

QStringList phpArguments(const QString& extraIni = {}, bool withExtension = true)
{
    QStringList args{"-d", "auto_prepend_file=" + loader(), "-d", "display_errors=0"};
    if (withExtension) args << "-d" << "extension=" + extension();
    if (!extraIni.isEmpty()) args << "-d" << extraIni;
    return args;
}

// Whether something accepts connections on the port, within ten seconds.
bool listening(quint16 port)
{
    return waitFor([&] {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        return socket.waitForConnected(200);
    }, 10000);
}

// A running PHP built-in server for a site folder (a web SAPI, like PHP-FPM).
struct WebServer {
    QProcess process;
    quint16 port = 0;
    bool start(quint16 apiPort, const QString& documentRoot, const QStringList& extra = {},
               const QList<QPair<QString, QString>>& env = {}, bool withExtension = true)
    {
        port = freePort();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ZENK_API_PORT"), QString::number(apiPort));
        for (const auto& [name, value] : env) environment.insert(name, value);
        process.setProcessEnvironment(environment);
        process.start(php(), phpArguments({}, withExtension) + extra
                                 + QStringList{"-S", QStringLiteral("127.0.0.1:%1").arg(port), "-t", documentRoot});
        // Ready once it accepts a connection (a request would run the site's own code).
        return process.waitForStarted() && listening(port);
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

// A far side for outgoing calls, without the loader: every page answers after `delayMs`.
struct FarSide {
    QTemporaryDir root;
    QProcess process;
    quint16 port = 0;
    bool start(int delayMs, int status)
    {
        write(root.path() + "/charge.php", QStringLiteral("<?php usleep(%1); http_response_code(%2); echo 'charged';")
                                               .arg(delayMs * 1000).arg(status).toUtf8());
        port = freePort();
        process.start(php(), {"-n", "-S", QStringLiteral("127.0.0.1:%1").arg(port), "-t", root.path()});
        return process.waitForStarted() && listening(port);
    }
    ~FarSide()
    {
        process.terminate();
        process.waitForFinished();
    }
};

// One finished page's batch through the insights analysis, as the store closes it.
InsightsUnitSummary analyse(const InsightsBatch& batch)
{
    InsightsUnit unit(QStringLiteral("site"), QStringLiteral("site"), QStringLiteral("r"), 0, 0);
    unit.absorbEnvelope(batch.envelope, batch.payloads.size(), 1000, 1);
    for (const QJsonObject& payload : payloadsOf(batch)) unit.ingestPayload(payload, std::nullopt);
    return unit.summarize(InsightsUnitState::complete, InsightsConfig{}, false, {});
}

std::optional<InsightsFinding> findingOf(const InsightsUnitSummary& summary, const QString& kind)
{
    for (const InsightsFinding& f : summary.findings) {
        if (f.kind == kind) return f;
    }
    return std::nullopt;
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
        // The framework's "handled" event carries the request and the response: handled
        // is when it came.
        QVERIFY(e.handledMs.has_value() && e.durationMs.has_value() && *e.handledMs > 0 && *e.handledMs <= *e.durationMs);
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
        // The extension saw each of them run too: the event's record is the one kept.
        for (const QJsonObject& query : queries) QVERIFY(!query.value("data").toObject().value("shape").toString().isEmpty());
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
        FarSide payments;
        QVERIFY(payments.start(25, 202));
        WebServer web;
        // The application's setting for the payment service, with its login in the URL.
        QVERIFY(web.start(f.port, m_site + QStringLiteral("/public"), {},
                          {{"PAYMENTS_URL", QStringLiteral("http://shop:s3cret@127.0.0.1:%1/charge.php").arg(payments.port)}}));
        QCOMPARE(httpRequest(web.port, "GET", "/checkout").status, 200);
        QVERIFY(waitFor([&] { return f.env->insightsBatches().size() == 1; }, 5000));
        const QList<QJsonObject> payloads = payloadsOf(f.env->insightsBatches().first());
        const QList<QJsonObject> logs = ofType(payloads, "log");
        QCOMPARE(logs.size(), 2);   // the controller's and the failed job's
        const QJsonObject logged = logs.first().value("data").toObject();
        QCOMPARE(logged.value("level").toString(), QStringLiteral("error"));
        QCOMPARE(logged.value("message").toString(), QStringLiteral("Payment failed for order 12"));
        QCOMPARE(logged.value("context").toObject().value("exception").toObject().value("class").toString(), QStringLiteral("RuntimeException"));
        // The client's event carries the request and the response; the transfer the
        // extension saw gives the time, and the call counts once.
        const QList<QJsonObject> calls = ofType(payloads, "table", "Response");
        QCOMPARE(calls.size(), 1);
        const QJsonObject call = calls.first().value("data").toObject();
        QCOMPARE(call.value("Method").toString(), QStringLiteral("GET"));
        QCOMPARE(call.value("URL").toString(), QStringLiteral("http://127.0.0.1:%1/charge.php").arg(payments.port));
        QCOMPARE(call.value("Status").toInt(), 202);
        QVERIFY2(call.value("Duration").toDouble() >= 25, qPrintable(QString::number(call.value("Duration").toDouble())));
        QVERIFY(calls.first().value("location").toString().startsWith(m_site + QStringLiteral("/app/Http/Controllers/OrderController.php:")));
        QVERIFY(analyse(f.env->insightsBatches().first()).httpTimeMs >= 25);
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

    void frameworkEventsNameTheirComponentAndLazyRelation()
    {
        ApiServerFixture f(true, dataBase());
        WebServer web;
        QVERIFY(web.start(f.port, m_site + QStringLiteral("/public")));
        QCOMPARE(httpRequest(web.port, "GET", "/purchases").body, QByteArray("user1,user2,user3,user4,user5,user6,user7,user8,user9,user10,user11,user12"));
        QCOMPARE(httpRequest(web.port, "GET", "/subscribe").body, QByteArray("subscribed"));
        QVERIFY(waitFor([&] { return f.env->insightsBatches().size() == 2; }, 5000));

        const QList<QJsonObject> lazy = ofType(payloadsOf(f.env->insightsBatches().at(0)), "executed_query");
        QCOMPARE(lazy.size(), 13);   // the purchases, then each one's customer
        QVERIFY(!lazy.first().value("data").toObject().contains("lazy"));
        QCOMPARE(lazy.last().value("data").toObject().value("lazy").toString(), QStringLiteral("App\\Models\\Purchase"));
        QVERIFY(lazy.last().value("location").toString().startsWith(m_site + QStringLiteral("/app/Http/Controllers/OrderController.php:")));
        const std::optional<InsightsFinding> lazyLoop = findingOf(analyse(f.env->insightsBatches().at(0)), QStringLiteral("n_plus_one"));
        QVERIFY(lazyLoop.has_value());
        QCOMPARE(lazyLoop->count, 12);
        QCOMPARE(lazyLoop->lazy.value_or(QString()), QStringLiteral("App\\Models\\Purchase"));
        QVERIFY2(lazyLoop->hint.value_or(QString()).startsWith(QStringLiteral("Lazy-loaded relation on Purchase inside a loop.")),
                 qPrintable(lazyLoop->hint.value_or(QString())));

        const QList<QJsonObject> rules = ofType(payloadsOf(f.env->insightsBatches().at(1)), "executed_query");
        QCOMPARE(rules.size(), 5);
        QCOMPARE(rules.first().value("data").toObject().value("via").toString(), QStringLiteral("Validation"));
        const std::optional<InsightsFinding> ruleLoop = findingOf(analyse(f.env->insightsBatches().at(1)), QStringLiteral("n_plus_one"));
        QVERIFY(ruleLoop.has_value());
        QVERIFY2(ruleLoop->hint.value_or(QString()).startsWith(QStringLiteral("A validation rule (exists/unique) runs one query per array item.")),
                 qPrintable(ruleLoop->hint.value_or(QString())));
    }

    // A page of no framework: its own PDO statements and curl calls, placed in its code.
    void plainPageStatementsAndCallsReachTheInsights()
    {
        ApiServerFixture f(true, dataBase());
        FarSide far;
        QVERIFY(far.start(40, 200));
        QTemporaryDir dir;
        write(dir.path() + "/vendor/acme/store/Store.php",
              "<?php\nfinal class Store { public function __construct(private PDO $pdo) {}\n"
              "  public function count(): int { return (int) $this->pdo->query('select count(*) from items')->fetchColumn(); } }\n");
        write(dir.path() + "/index.php",
              "<?php\nrequire __DIR__ . '/vendor/acme/store/Store.php';\n"
              "$pdo = new PDO('sqlite::memory:');\n"
              "$pdo->exec('create table items (id integer primary key, name text)');\n"
              "$pdo->exec('insert into items values ' . implode(',', array_map(fn ($i) => \"($i, 'item$i')\", range(1, 12))));\n"
              "$names = [];\n"
              "foreach (range(1, 12) as $id) {\n"
              "    $one = $pdo->prepare('select name from items where id = ?');\n"
              "    $one->bindValue(1, $id, PDO::PARAM_INT);\n"
              "    $one->execute();\n"                                                   // line 10
              "    $names[] = $one->fetchColumn();\n"
              "}\n"
              "echo (new Store($pdo))->count(), ' ', implode(',', $names);\n"              // line 13
              "$far = curl_init(getenv('FAR_URL')); curl_setopt($far, CURLOPT_RETURNTRANSFER, true); curl_exec($far);\n");  // line 14
        WebServer web;
        QVERIFY(web.start(f.port, dir.path(), {}, {{"FAR_URL", QStringLiteral("http://127.0.0.1:%1/charge.php").arg(far.port)}}));
        QCOMPARE(httpRequest(web.port, "GET", "/index.php").body.left(8), QByteArray("12 item1"));
        QVERIFY(waitFor([&] { return f.env->insightsBatches().size() == 1; }, 5000));
        const InsightsBatch batch = f.env->insightsBatches().first();
        const QList<QJsonObject> queries = ofType(payloadsOf(batch), "executed_query");
        QCOMPARE(queries.size(), 1 + 1 + 12 + 1);
        const QJsonObject seventh = queries.at(2 + 6).value("data").toObject();
        QCOMPARE(seventh.value("sql").toString(), QStringLiteral("select name from items where id = ?"));
        QCOMPARE(seventh.value("bindings").toArray(), QJsonArray{7});
        QCOMPARE(seventh.value("connection_name").toString(), QStringLiteral("sqlite"));
        QCOMPARE(queries.at(2 + 6).value("location").toString(), dir.path() + "/index.php:10");
        // The package's statement is placed where the page called the package.
        QCOMPARE(queries.last().value("location").toString(), dir.path() + "/index.php:13");
        const QList<QJsonObject> calls = ofType(payloadsOf(batch), "table", "Response");
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.first().value("location").toString(), dir.path() + "/index.php:14");

        const InsightsUnitSummary summary = analyse(batch);
        const std::optional<InsightsFinding> loop = findingOf(summary, QStringLiteral("n_plus_one"));
        QVERIFY(loop.has_value());
        QCOMPARE(loop->count, 12);
        QCOMPARE(loop->title, QStringLiteral("N+1: 12\u00D7 select name from items where id = ?"));
        QCOMPARE(loop->location.value_or(QString()), dir.path() + "/index.php:10");
        QCOMPARE(summary.queryCount, 15);
        QCOMPARE(summary.httpCount, 1);
        QVERIFY(summary.httpTimeMs >= 40);
    }

    // PHP without the extension (a version it is not built for): pages still report, and
    // the request says that its queries are not listed.
    void withoutTheExtensionTheRequestSaysQueriesNeedIt()
    {
        ApiServerFixture f(true, dataBase());
        QTemporaryDir dir;
        write(dir.path() + "/index.php", "<?php\n$pdo = new PDO('sqlite::memory:');\n$pdo->query('select 1');\necho 'ok';\n");
        WebServer web;
        QVERIFY(web.start(f.port, dir.path(), {}, {}, false));
        QCOMPARE(httpRequest(web.port, "GET", "/index.php").body, QByteArray("ok"));
        QVERIFY(waitFor([&] { return f.env->insightsBatches().size() == 1; }, 5000));
        const QList<QJsonObject> payloads = payloadsOf(f.env->insightsBatches().first());
        QVERIFY(ofType(payloads, "executed_query").isEmpty());
        const QList<QJsonObject> logs = ofType(payloads, "log");
        QCOMPARE(logs.size(), 1);
        QCOMPARE(logs.first().value("data").toObject().value("level").toString(), QStringLiteral("notice"));
        const QString message = logs.first().value("data").toObject().value("message").toString();
        QVERIFY2(message.startsWith(QStringLiteral("Query capture needs Zenk's PHP extension")) && message.contains(QStringLiteral("PHP 8.2")),
                 qPrintable(message));
    }

    void wordPressQueriesArePlacedInTheSitesCode_data()
    {
        QTest::addColumn<bool>("withExtension");
        // With the extension its statements are observed; without it WordPress's own log
        // (switched on by the site's wp-config.php here) is read.
        QTest::newRow("extension") << true;
        QTest::newRow("query log") << false;
    }

    void wordPressQueriesArePlacedInTheSitesCode()
    {
        QFETCH(bool, withExtension);
        QTemporaryDir dir;
        QVERIFY(copyTree(QString::fromLocal8Bit(qgetenv("ZENK_SOURCE_DIR")) + QStringLiteral("/tests/insights/fixtures/wordpress-site"), dir.path()));
        ApiServerFixture f(true, dataBase());
        WebServer web;
        QVERIFY(web.start(f.port, dir.path(), {"-d", "display_errors=1", "-d", "error_reporting=-1"}, {}, withExtension));
        // The site's own define() of the query log raises nothing.
        QCOMPARE(httpRequest(web.port, "GET", "/index.php").body, QByteArray("Shop\nhttp://shop.test\nShop\n"));
        QVERIFY(waitFor([&] { return f.env->insightsBatches().size() == 1; }, 5000));
        const QList<QJsonObject> payloads = payloadsOf(f.env->insightsBatches().first());
        QList<QJsonObject> queries = ofType(payloads, "executed_query");
        // The extension also sees the statements WordPress runs as it starts, which its
        // log leaves out; they are placed in its start file, the first outside its folders.
        QCOMPARE(queries.size(), withExtension ? 5 : 3);
        if (withExtension) {
            for (int i = 0; i < 2; ++i) QCOMPARE(queries.takeFirst().value("location").toString(), dir.path() + "/wp-settings.php:7");
        }
        for (const QJsonObject& query : queries) {
            QCOMPARE(query.value("location").toString(), dir.path() + "/wp-content/themes/plain/index.php:4");
        }
        QCOMPARE(queries.at(1).value("data").toObject().value("sql").toString(),
                 QStringLiteral("SELECT option_value FROM wp_options WHERE option_name = 'siteurl' LIMIT 1"));
        QVERIFY(ofType(payloads, "log").isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestInsightsLoader)
#include "tst_insights_loader.moc"
