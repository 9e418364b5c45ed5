// The MCP server the agents run (resources/bin/zenk-mcp.phar): its tools ask a stand-in
// of Zenk's API with the user's secret, refuse without a private secret, and reach the
// studio page's preview through the real sidecar.
#include "SidecarFixture.h"

#include <QJsonArray>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

namespace {

// Zenk's loopback API as the tools see it: records each request, answers from a table.
class FakeApi : public QObject {
public:
    // Each test that uses it has its own instance, so `requests` starts empty and `answer` can be
    // set for one row without touching another.
    QTcpServer server;
    QList<QByteArray> requests;
    QByteArray answer = R"({"text":"entries here","notice":""})";

    // Port 0 lets the system pick a free port, which the tests read back with serverPort() and
    // write to zenk.json. The handlers run on the test's own thread, so they answer only while
    // that thread spins its event loop.
    FakeApi() {
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* s = server.nextPendingConnection();
            // A request may arrive in several pieces, so each connection gathers its own bytes.
            // The readyRead lambda holds the shared pointer, which keeps the buffer alive after
            // this handler returns.
            auto buffer = std::make_shared<QByteArray>();
            connect(s, &QTcpSocket::readyRead, s, [this, s, buffer] {
                *buffer += s->readAll();
                const auto end = buffer->indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                // Header names are case-insensitive, hence the search in a lower-cased copy; its
                // offsets fit the original too. The 16 is the length of "content-length: ", so for
                // "Content-Length: 17" the slice is "17". Without the header the body counts as
                // empty.
                const auto lengthAt = buffer->toLower().indexOf("content-length: ");
                const int length = lengthAt < 0 ? 0 : buffer->mid(lengthAt + 16, buffer->indexOf("\r\n", lengthAt) - lengthAt - 16).toInt();
                // The 4 is the blank line's "\r\n\r\n". Until the whole body is in, nothing is
                // recorded or answered, so an entry in `requests` is a complete request.
                if (buffer->size() < end + 4 + length)
                    return;
                requests << *buffer;
                // `answer` is read when the reply is written, so a test must set it before it
                // starts the tool.
                s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(answer.size())
                         + "\r\nConnection: close\r\n\r\n" + answer);
                s->disconnectFromHost();
            });
        });
    }
};

// The mode is the caller's choice and is set after the file is written and closed. A failed
// QVERIFY marks the test as failed but returns only from this helper; the caller carries on.
void writePrivate(const QString& path, const QByteArray& data, QFileDevice::Permissions mode) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
    f.close();
    QFile::setPermissions(path, mode);
}

// One tools/call through the MCP server; the result object.
QJsonObject callTool(const QString& xdg, const QString& cwd, const QString& name, const QJsonObject& args,
                     const QStringList& extraEnv = {}) {
    QProcess php;
    QStringList env = QProcess::systemEnvironment();
    // Added after the inherited variables, so this value replaces one already set for the user
    // running the tests.
    env << "XDG_DATA_HOME=" + xdg;
    env << extraEnv;
    php.setEnvironment(env);
    php.setWorkingDirectory(cwd);
    php.start("php", {QStringLiteral(ZENK_MCP_SCRIPT)});
    php.write(QJsonDocument(QJsonObject{{"jsonrpc", "2.0"}, {"id", 5}, {"method", "tools/call"},
                                        {"params", QJsonObject{{"name", name}, {"arguments", args}}}}).toJson(QJsonDocument::Compact) + "\n");
    // End of input tells the server that no more messages follow; the loop below waits for it to
    // exit.
    php.closeWriteChannel();
    QElapsedTimer clock;
    clock.start();
    // FakeApi lives on this thread, so a blocking waitForFinished() would leave the tool's HTTP
    // request unanswered. qWait() keeps the event loop turning. After 30 seconds the loop gives up
    // and whatever was printed is parsed.
    while (php.state() != QProcess::NotRunning && clock.elapsed() < 30000)
        QTest::qWait(20);
    // The whole output must be one JSON document. Empty output or a second line makes the parse
    // fail, giving an empty object, and the server's stderr is then logged.
    const QJsonObject answer = QJsonDocument::fromJson(php.readAllStandardOutput()).object();
    if (answer.isEmpty())
        qWarning() << php.readAllStandardError();
    return answer.value("result").toObject();
}

// Reads the first content item only. A missing level gives an empty string rather than a crash, so
// callers see a failed text comparison.
QString textOf(const QJsonObject& result) {
    return result.value("content").toArray().first().toObject().value("text").toString();
}

// 64 hexadecimal characters, without a line end.
const QByteArray kSecret = "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789";

} // namespace

// Qt Test runs each private slot as a test, and pairs insightsAskTheApi with its _data slot,
// running it once per row.
class TestMcpTools : public QObject {
    Q_OBJECT
private slots:
    void listsItsTools();
    void insightsAskTheApi_data();
    void insightsAskTheApi();
    void refusesWithoutAPrivateSecret();
    void refreshPreviewGoesThroughTheSidecar();
};

// Four messages go in at once and the answers are matched by position, so this also checks that
// they come back in order.
void TestMcpTools::listsItsTools() {
    QProcess php;
    php.start("php", {QStringLiteral(ZENK_MCP_SCRIPT)});
    php.write("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"2025-06-18\"}}\n"
              "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
              "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/list\"}\n"
              "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"no/such\"}\n");
    php.closeWriteChannel();
    // Blocking is fine here: these messages need nothing from a server on this thread.
    QVERIFY(php.waitForFinished(20000));
    // Trimming drops the last line end, which would otherwise add an empty fourth entry.
    const QList<QByteArray> lines = php.readAllStandardOutput().trimmed().split('\n');
    QCOMPARE(lines.size(), 3);  // the notification gets no answer
    QCOMPARE(QJsonDocument::fromJson(lines[0]).object().value("result").toObject().value("protocolVersion").toString(),
             QStringLiteral("2025-06-18"));
    QStringList names;
    for (const auto& t : QJsonDocument::fromJson(lines[1]).object().value("result").toObject().value("tools").toArray())
        names << t.toObject().value("name").toString();
    QCOMPARE(names, (QStringList{"insights", "RefreshPreview"}));
    // -32601 is JSON-RPC's code for an unknown method.
    QCOMPARE(QJsonDocument::fromJson(lines[2]).object().value("error").toObject().value("code").toInt(), -32601);
}

void TestMcpTools::insightsAskTheApi_data() {
    QTest::addColumn<QJsonObject>("args");
    QTest::addColumn<QByteArray>("requestLine");   // with %SITE% for the working folder, percent-encoded
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("isError");
    // No view is given, yet the request goes to the same path as the row below, which asks for
    // "entries".
    QTest::newRow("entries of the folder") << QJsonObject{{"limit", 5}, {"type", "log"}}
        << QByteArray("GET /cli/dumps?site=%SITE%&limit=5&type=log HTTP/1.1") << QByteArray()
        << QByteArray(R"({"text":"3 log lines","notice":""})") << "3 log lines" << false;
    // The API's text is empty here, so the expected sentence has to come from the tool, based on
    // `intercepting`.
    QTest::newRow("entries with capture off") << QJsonObject{{"view", "entries"}}
        << QByteArray("GET /cli/dumps?site=%SITE% HTTP/1.1") << QByteArray()
        << QByteArray(R"({"text":"","notice":"","capture":{"intercepting":false}})") << "Runtime capture is off, so nothing is captured." << false;
    // Arguments are renamed or converted on the way: all_requests true becomes all_requests=1, and
    // include_examples becomes examples.
    QTest::newRow("issues after a cursor") << QJsonObject{{"view", "issues"}, {"after", "12"}, {"all_requests", true}, {"include_examples", 1}}
        << QByteArray("GET /cli/insights?site=%SITE%&after=12&all_requests=1&examples=1 HTTP/1.1") << QByteArray()
        << QByteArray(R"({"text":"N+1 in OrderController"})") << "N+1 in OrderController" << false;
    // With `enabled` present the tool changes the state by POST; the next row leaves it out and
    // only reads the status by GET.
    QTest::newRow("capture off") << QJsonObject{{"action", "capture"}, {"enabled", false}}
        << QByteArray("POST /cli/dumps/intercept HTTP/1.1") << QByteArray(R"({"enabled":false})")
        << QByteArray(R"({"intercepting":false})") << "Runtime capture is off." << false;
    QTest::newRow("capture asked") << QJsonObject{{"action", "capture"}}
        << QByteArray("GET /cli/dumps/status HTTP/1.1") << QByteArray()
        << QByteArray(R"({"intercepting":true})") << "Runtime capture is on." << false;
}

void TestMcpTools::insightsAskTheApi() {
    QFETCH(QJsonObject, args);
    QFETCH(QByteArray, requestLine);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, answer);
    QFETCH(QString, text);
    QFETCH(bool, isError);
    QTemporaryDir xdg, project;
    FakeApi api;
    api.answer = answer;
    writePrivate(xdg.filePath("Zenk/config/api-secret"), kSecret + "\n", QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    writePrivate(xdg.filePath("Zenk/config/zenk.json"), "{\"apiPort\":" + QByteArray::number(api.server.serverPort()) + "}",
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QJsonObject result = callTool(xdg.path(), project.path(), "insights", args);
    // Only the start is compared, so the tool may add more after the expected text.
    QVERIFY2(textOf(result).startsWith(text), qPrintable(textOf(result)));
    QCOMPARE(result.value("isError").toBool(), isError);
    // Exactly one request: a retry or an extra status query would fail here.
    QCOMPARE(api.requests.size(), 1);
    const QByteArray request = api.requests.first();
    // The tool sends the resolved path, so a temporary folder behind a symbolic link must be
    // resolved here too. Slashes are encoded as well: /tmp/a becomes %2Ftmp%2Fa.
    requestLine.replace("%SITE%", QUrl::toPercentEncoding(QDir(project.path()).canonicalPath()));
    QVERIFY2(request.startsWith(requestLine + "\r\n"), request.constData());
    // The file was written with a line end after the secret, and the header must carry it without
    // one.
    QVERIFY(request.contains("\r\nX-Zenk-Secret: " + kSecret + "\r\n"));
    QCOMPARE(request.mid(request.indexOf("\r\n\r\n") + 4), body);
}

void TestMcpTools::refusesWithoutAPrivateSecret() {
    struct Case { const char* name; QFileDevice::Permissions mode; QByteArray secret; };
    const QList<Case> cases = {
        {"readable by others", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther, kSecret},
        {"not a secret", QFileDevice::ReadOwner | QFileDevice::WriteOwner, "short"},
    };
    // Each case breaks one condition: the first has a good secret in a file others can read, the
    // second a private file with a bad secret. The API is listening both times, so an empty
    // request list shows that the tool itself held back.
    for (const Case& c : cases) {
        QTemporaryDir xdg, project;
        FakeApi api;
        writePrivate(xdg.filePath("Zenk/config/api-secret"), c.secret, c.mode);
        writePrivate(xdg.filePath("Zenk/config/zenk.json"), "{\"apiPort\":" + QByteArray::number(api.server.serverPort()) + "}",
                     QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const QJsonObject result = callTool(xdg.path(), project.path(), "insights", {});
        QVERIFY2(textOf(result).contains("API secret cannot be read"), c.name);
        QVERIFY(result.value("isError").toBool());
        QVERIFY2(api.requests.isEmpty(), c.name);
    }
    // Nothing of this user listens on the configured port: the secret is not sent.
    QTemporaryDir xdg, project;
    // This secret is valid and private, so the refusal can only come from the port.
    writePrivate(xdg.filePath("Zenk/config/api-secret"), kSecret, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    writePrivate(xdg.filePath("Zenk/config/zenk.json"), "{\"apiPort\":1}", QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QVERIFY(textOf(callTool(xdg.path(), project.path(), "insights", {})).contains("not running for this user"));
}

void TestMcpTools::refreshPreviewGoesThroughTheSidecar() {
    QTemporaryDir xdg;
    // Declared after `xdg`, so it is destroyed first and the data folder outlives the fixture.
    SidecarFixture f;
    // The sidecar's data folder where the tool looks for its token.
    const QString data = xdg.filePath("Zenk/devtools");
    // The same token opens the app's connection below, so the tool and the app reach one sidecar.
    writePrivate(data + "/token", f.token.toUtf8(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QVERIFY(f.start({}, {"TESSARINE_DATA_DIR=" + data}));
    const QString project = QDir(f.root.path()).filePath("shop");
    QDir().mkpath(project + "/public");
    SidecarClient app;
    QVERIFY(app.open(f, f.token));
    const QString repo = app.request({{"type", "repo.resolve"}, {"path", project}}, "repo.resolved").value("repo").toObject().value("id").toString();
    const QString wt = app.request({{"type", "worktree.create"}, {"repoId", repo}, {"branch", ""}, {"useRepoPath", true}},
                                   "worktree.created").value("worktree").toObject().value("id").toString();
    QVERIFY(!wt.isEmpty());

    QProcess php;
    QStringList env = QProcess::systemEnvironment();
    env << "XDG_DATA_HOME=" + xdg.path() << "TESSARINE_PORT=" + QString::number(f.port);
    php.setEnvironment(env);
    // The tool starts in a subfolder of the project, so the worktree has to be found from a path
    // below its root.
    php.setWorkingDirectory(project + "/public");
    php.start("php", {QStringLiteral(ZENK_MCP_SCRIPT)});
    php.write("{\"jsonrpc\":\"2.0\",\"id\":9,\"method\":\"tools/call\",\"params\":{\"name\":\"RefreshPreview\",\"arguments\":{}}}\n");
    php.closeWriteChannel();
    const auto request = app.waitFor("preview.request");
    QCOMPARE(request.value("worktreeId").toString(), wt);  // found by the agent's folder
    // The tool's call stays open until the app answers, so this must come before the wait for
    // exit. The echoed requestId ties the answer to the request.
    app.send({{"type", "preview.response"}, {"requestId", request.value("requestId")}, {"success", true}});
    QElapsedTimer clock;
    clock.start();
    while (php.state() != QProcess::NotRunning && clock.elapsed() < 20000)
        QTest::qWait(20);
    const QJsonObject result = QJsonDocument::fromJson(php.readAllStandardOutput()).object().value("result").toObject();
    QCOMPARE(textOf(result), QStringLiteral("The preview was reloaded."));
    QCOMPARE(result.value("isError").toBool(), false);
}

// The tests need an event loop for sockets and processes but no display.
QTEST_GUILESS_MAIN(TestMcpTools)
#include "tst_mcp_tools.moc"
