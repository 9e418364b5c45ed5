// The devtools sidecar program: its door (token, Origin, Host), the conformance table
// of its messages, and what it does with git folders, stand-in agents and the agents'
// MCP bridge.
#include "SidecarFixture.h"

#include "AgentAdapters.h"
#include "OpenCodeEngine.h"
#include "Router.h"
#include "Server.h"
#include "SidecarSetup.h"

#include <QJsonArray>

#include <algorithm>
#include <QTcpSocket>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace zenk::sidecar;

namespace {

// The identity options come before the subcommand, as git requires, so commits work without a
// configured user. The output is stored even when the command fails, and errors printed by git are
// not part of it.
bool git(const QString& dir, const QStringList& args, QString* out = nullptr) {
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start("/usr/bin/git", QStringList{"-c", "user.name=T", "-c", "user.email=t@example.invalid"} + args);
    p.waitForFinished(30000);
    if (out)
        *out = QString::fromUtf8(p.readAllStandardOutput());
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// QVERIFY returns from this helper alone. A file that cannot be opened marks the test as failed,
// but the calling test goes on.
void writeFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// A missing file reads as empty, so a comparison with expected content fails in the caller without
// a separate check for existence.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A git project "shop" on main with one commit of index.php.
QString makeProject(const QString& parent) {
    const QString dir = parent + "/shop";
    writeFile(dir + "/index.php", "<?php echo 'shop';\n");
    if (!git(dir, {"init", "-q", "-b", "main"}) || !git(dir, {"add", "-A"}) || !git(dir, {"commit", "-qm", "first"}))
        return {};
    return QDir(dir).canonicalPath();
}

// Raw HTTP: the status code and the body.
std::pair<int, QByteArray> httpGet(quint16 port, const QByteArray& target, const QList<QByteArray>& headers) {
    // A bare socket sends exactly the headers it is given, so a test can leave out Host or add an
    // Origin, which an HTTP client library might fill in or refuse.
    QTcpSocket s;
    s.connectToHost("127.0.0.1", port);
    // Without a connection the status is 0, which equals none of the expected codes.
    if (!s.waitForConnected(3000))
        return {0, {}};
    QByteArray req = "GET " + target + " HTTP/1.1\r\n";
    for (const auto& h : headers)
        req += h + "\r\n";
    // Asks the server to close after its reply, which ends the read loop below. If it stays open,
    // the loop gives up after 3 seconds without data.
    req += "Connection: close\r\n\r\n";
    s.write(req);
    QByteArray reply;
    while (s.state() == QAbstractSocket::ConnectedState && s.waitForReadyRead(3000))
        reply += s.readAll();
    // Picks up bytes that arrived together with the close, after which the loop condition no
    // longer holds.
    reply += s.readAll();
    // In "HTTP/1.1 200 OK" the first 9 characters are the version and a space, so the three
    // characters from index 9 are the code. An empty reply gives 0.
    const int code = reply.mid(9, 3).toInt();
    const auto split = reply.indexOf("\r\n\r\n");
    return {code, split < 0 ? QByteArray() : reply.mid(split + 4)};
}

} // namespace

// The tests that need the running program each start a SidecarFixture of their own, so they share
// no port, data folder or session and can run alone or in any order. The adapter, command line,
// path, token file and listener tests call the sidecar's functions directly in the test process.
class TestDevtoolsSidecar : public QObject {
    Q_OBJECT

private slots:
    void doorRefusesWhatItMust_data();
    void doorRefusesWhatItMust();
    void webSocketNeedsTheToken();
    void tokenFileChecks_data();
    void tokenFileChecks();
    void conformanceTable();
    void adaptersMapRecordedStreams_data();
    void adaptersMapRecordedStreams();
    void commandLinesKeepPermissions();
    void pathsStayInsideTheProject_data();
    void pathsStayInsideTheProject();
    void promptMakesTheAgentEditAFile();
    void promptsQueueAndFailuresReport();
    void missingAgentNamesItsPackage();
    void workspaceMergeAndPullBase();
    void mergeConflictsGoToTheAgent();
    void mcpBridgeForwardsHostTools();
    void opencodeEngineRelay();
    void restartWhileATerminalLives();
    void engineListenerOwnership();
};

void TestDevtoolsSidecar::doorRefusesWhatItMust_data() {
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QList<QByteArray>>("headers");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("emptyBody");
    // Has to stay equal to the token in SidecarFixture, since the rows are built before a fixture
    // exists.
    const QByteArray tok = "t0k3n-0123456789abcdef0123456789abcdef";
    // The port is chosen when the sidecar starts, so the rows carry %PORT% and the test puts the
    // number in.
    const QByteArray host = "Host: 127.0.0.1:%PORT%";
    // Health answers without a token, but the next two rows show that the Origin and Host checks
    // still apply to it.
    QTest::newRow("health, open") << QByteArray("/health") << QList<QByteArray>{host} << 200 << true;
    QTest::newRow("health with Origin") << QByteArray("/health") << QList<QByteArray>{host, "Origin: http://127.0.0.1"} << 403 << true;
    // The name localhost is refused although it leads to the same machine: the Host header has to
    // carry the literal address and the port.
    QTest::newRow("health, wrong host") << QByteArray("/health") << QList<QByteArray>{"Host: localhost:%PORT%"} << 403 << true;
    QTest::newRow("status without token") << QByteArray("/api/status") << QList<QByteArray>{host} << 401 << true;
    // Same length as the real token and different in the last character alone. The row after it
    // sends the first 10 characters, so a comparison that stops at the shorter length would be
    // noticed.
    QTest::newRow("status, wrong token") << QByteArray("/api/status?token=" + tok.left(tok.size() - 1) + "x") << QList<QByteArray>{host} << 401 << true;
    QTest::newRow("status, token prefix") << QByteArray("/api/status?token=" + tok.left(10)) << QList<QByteArray>{host} << 401 << true;
    QTest::newRow("status with token") << QByteArray("/api/status?token=" + tok) << QList<QByteArray>{host} << 200 << false;
    QTest::newRow("status, bearer") << QByteArray("/api/status") << QList<QByteArray>{host, "Authorization: Bearer " + tok} << 200 << false;
    // A valid token does not make up for an Origin header: the answer is 403, not 200.
    QTest::newRow("status with token and Origin") << QByteArray("/api/status?token=" + tok)
                                                  << QList<QByteArray>{host, "Origin: https://shop.test"} << 403 << true;
    // A web page whose domain name has been pointed at the loopback address still sends that name
    // as Host, which is how such a request is told apart.
    QTest::newRow("status with token, rebinding host") << QByteArray("/api/status?token=" + tok)
                                                       << QList<QByteArray>{"Host: evil.example:%PORT%"} << 403 << true;
    QTest::newRow("status, no host") << QByteArray("/api/status?token=" + tok) << QList<QByteArray>{} << 403 << true;
    // A complete upgrade request, so the 401 comes from the missing token and not from a malformed
    // handshake. The refusal is an ordinary HTTP status sent in place of the upgrade.
    QTest::newRow("ws without token") << QByteArray("/ws") << QList<QByteArray>{host, "Upgrade: websocket", "Connection: Upgrade",
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==", "Sec-WebSocket-Version: 13"} << 401 << true;
    QTest::newRow("ws with token and Origin") << QByteArray("/ws?token=" + tok) << QList<QByteArray>{host, "Origin: https://evil.example",
        "Upgrade: websocket", "Connection: Upgrade", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==", "Sec-WebSocket-Version: 13"} << 403 << true;
    // Carries the valid token, so the 404 is about the path and not about access.
    QTest::newRow("unknown path") << QByteArray("/other?token=" + tok) << QList<QByteArray>{host} << 404 << true;
}

void TestDevtoolsSidecar::doorRefusesWhatItMust() {
    QFETCH(QByteArray, target);
    QFETCH(QList<QByteArray>, headers);
    QFETCH(int, status);
    QFETCH(bool, emptyBody);
    SidecarFixture f;
    QVERIFY(f.start());
    // This must follow start(), since the port is 0 before it.
    for (auto& h : headers)
        h.replace("%PORT%", QByteArray::number(f.port));
    const auto [code, body] = httpGet(f.port, target, headers);
    QCOMPARE(code, status);
    QCOMPARE(body.isEmpty(), emptyBody);
    if (code == 200 && !emptyBody) {
        const QJsonObject s = QJsonDocument::fromJson(body).object();
        QCOMPARE(s.value("protocolVersion").toInt(), 1);
        // The default of -1 makes a missing "ptys" key fail, where plain toInt() would read it as
        // the expected 0.
        QCOMPARE(s.value("ptys").toInt(-1), 0);
        // Follows from TESSARINE_SESSION_RUNS=1, which the fixture sets in the sidecar's
        // environment.
        QCOMPARE(s.value("sessionRuns").toBool(), true);
    }
}

void TestDevtoolsSidecar::webSocketNeedsTheToken() {
    SidecarFixture f;
    QVERIFY(f.start());
    SidecarClient wrong;
    // The real token with one character too many, so a check that merely looks for the token at
    // the start would let it in.
    QVERIFY(!wrong.open(f, f.token + "x"));
    SidecarClient none;
    // Sends a "token" parameter with an empty value.
    QVERIFY(!none.open(f, QString()));
    SidecarClient right;
    QVERIFY(right.open(f, f.token));
    const auto info = right.request({{"type", "server.info"}}, "server.info");
    QCOMPARE(info.value("protocolVersion").toInt(), 1);
    QCOMPARE(info.value("sessionRuns").toBool(), true);
    const auto [code, body] = httpGet(f.port, "/api/status?token=" + f.token.toUtf8(), {"Host: 127.0.0.1:" + QByteArray::number(f.port)});
    QCOMPARE(code, 200);
    // Three sockets were tried and one was let in, so the count of 1 shows that refused
    // connections are not counted as clients.
    QCOMPARE(QJsonDocument::fromJson(body).object().value("clients").toInt(), 1);
}

void TestDevtoolsSidecar::tokenFileChecks_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("asLink");
    // Part of the expected error text, so the wording around it may change without breaking the
    // rows.
    QTest::addColumn<QString>("error");  // empty: accepted
    const QByteArray good = "abcdefghijklmnopqrstuvwxyz0123456789";
    QTest::newRow("good, trailing newline") << good + "\n" << 0600 << false << QString();
    // This row and the next differ in who else may read: 0644 gives it to the group and others,
    // 0640 to the group alone. Both must be refused with the same complaint.
    QTest::newRow("readable by others") << good << 0644 << false << QStringLiteral("other users");
    QTest::newRow("group readable") << good << 0640 << false << QStringLiteral("other users");
    QTest::newRow("too short") << QByteArray("short") << 0600 << false << QStringLiteral("shorter");
    // At 37 characters it is longer than the accepted content, so its length cannot be the reason
    // for the refusal.
    QTest::newRow("spaces inside") << QByteArray("abcdefghijklmnop qrstuvwxyz0123456789") << 0600 << false << QStringLiteral("printable");
    // The file behind the link has good content and mode 0600, so the link itself is what is
    // refused.
    QTest::newRow("a link") << good << 0600 << true << QStringLiteral("cannot be opened");
}

void TestDevtoolsSidecar::tokenFileChecks() {
    QFETCH(QByteArray, content);
    QFETCH(int, mode);
    QFETCH(bool, asLink);
    QFETCH(QString, error);
    QTemporaryDir dir;
    const QString real = dir.filePath("real");
    writeFile(real, content);
    ::chmod(real.toLocal8Bit().constData(), static_cast<mode_t>(mode));
    // The mode was set on the real file after writing it, because a newly created file gets its
    // mode from the process's umask.
    QString path = real;
    if (asLink) {
        path = dir.filePath("token");
        QVERIFY(QFile::link(real, path));
    }
    const auto token = readTokenFile(path.toStdString());
    if (error.isEmpty()) {
        QVERIFY(token.has_value());
        // The accepted token comes back without the trailing newline of the first row.
        QCOMPARE(QString::fromStdString(*token), QString::fromUtf8(content.trimmed()));
    } else {
        QVERIFY(!token.has_value());
        // The second argument is printed on failure, so the log shows the error that was returned.
        QVERIFY2(QString::fromStdString(token.error()).contains(error), token.error().c_str());
    }
    QVERIFY(!readTokenFile(dir.filePath("missing").toStdString()).has_value());
}

void TestDevtoolsSidecar::conformanceTable() {
    SidecarFixture f;
    QVERIFY(f.start());
    QProcess run;
    // No --table is given, so the program uses the table path compiled into it.
    run.start(QStringLiteral(ZENK_CONFORMANCE_BINARY), {"--url", f.wsUrl(), "--token", f.token});
    QVERIFY(run.waitForFinished(120000));
    const QString out = QString::fromUtf8(run.readAllStandardOutput());
    // Prints the program's whole output on failure, which names the case that failed and why.
    QVERIFY2(run.exitCode() == 0, qPrintable(out + QString::fromUtf8(run.readAllStandardError())));
    QVERIFY(out.contains("0 of "));
    // The comparison is case sensitive, so the word "failed" in the summary line "0 of N cases
    // failed" does not count.
    QVERIFY(!out.contains("FAIL"));

    // The same script fails, and says so, against a door it cannot pass.
    QProcess refused;
    // The short time limit keeps this part quick should the refusal not end the connection attempt
    // at once.
    refused.start(QStringLiteral(ZENK_CONFORMANCE_BINARY), {"--url", f.wsUrl(), "--token", "wrong-token", "--timeout-ms", "3000"});
    QVERIFY(refused.waitForFinished(30000));
    // The program uses 1 for a failed connection and 2 for a setup problem, so this also shows
    // that it got as far as connecting.
    QCOMPARE(refused.exitCode(), 1);
    QVERIFY(QString::fromUtf8(refused.readAllStandardOutput()).contains("FAIL connect"));
}

// A row lists just the keys it cares about, and other keys of an event are not compared. The
// number and order of the events have to be exact.
void TestDevtoolsSidecar::adaptersMapRecordedStreams_data() {
    QTest::addColumn<QString>("agent");
    QTest::addColumn<QString>("fixture");
    // Each expected event: "type|key=value|key=value"; values compare as text of the key
    // (objects and arrays as compact JSON).
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("agentSession");
    QTest::addColumn<bool>("error");
    // The denied tool gives two events: a result with isError=true and a question. The question's
    // id is "perm-" followed by the tool's id, toolu_02 here, and the prompt test relies on the
    // same form.
    QTest::newRow("claude, edits and a denied tool") << "claude" << "claude-stream.jsonl"
        << QStringList{"agent.thinking|content=The title lives in the layout.",
                       "agent.message|role=assistant|content=I will update the title.",
                       "agent.tool_use|id=toolu_01|tool=Edit|input={\"file_path\":\"/srv/shop/resources/views/layout.blade.php\",\"new_string\":\"My Shop\",\"old_string\":\"Shop\"}",
                       "agent.tool_result|id=toolu_01|result=The file has been updated.|isError=false",
                       "agent.tool_use|id=toolu_02|tool=Bash|input={\"command\":\"php artisan test\"}",
                       "agent.tool_result|id=toolu_02|isError=true",
                       "ask_user.question|questionId=perm-toolu_02|toolUseId=toolu_02"}
        << "9b1f-claude" << false;
    // Here the stream ends in a failed result, so the adapter has to report an error as well as
    // the event, and the session id is still expected.
    QTest::newRow("claude, plan approval and a failed result") << "claude" << "claude-plan.jsonl"
        << QStringList{"agent.plan_approval|approvalId=toolu_plan|plan=1. Add a route\n2. Add a view",
                       "agent.error|error=The agent stopped: error_max_turns"}
        << "plan-ses" << true;
    // The file change item becomes a tool named "edit" with a use and a result under one id, like
    // the command before it.
    QTest::newRow("codex, a command, a file change, a message") << "codex" << "codex-exec.jsonl"
        << QStringList{"agent.thinking|content=**Looking at the routes**",
                       "agent.tool_use|id=item_1|tool=shell|input={\"command\":\"bash -lc ls\"}",
                       "agent.tool_result|id=item_1|result=app\nroutes\n|isError=false",
                       "agent.tool_use|id=item_2|tool=edit",
                       "agent.tool_result|id=item_2|result=update routes/web.php|isError=false",
                       "agent.message|content=Added the route."}
        << "0199a213-codex" << false;
    // The same text is expected twice: the adapter passes on both reports of the failure and does
    // not merge them.
    QTest::newRow("codex, a failed turn") << "codex" << "codex-failed.jsonl"
        << QStringList{"agent.error|error=stream disconnected before completion",
                       "agent.error|error=stream disconnected before completion"}
        << "t-2" << true;
    // The failed tool call_2 alone gives isError=true on its result. The error flag of this row
    // goes with the separate agent.error at the end.
    QTest::newRow("opencode, tools, text and an error") << "opencode" << "opencode-run.jsonl"
        << QStringList{"agent.tool_use|id=call_1|tool=edit|input={\"filePath\":\"/srv/shop/routes/web.php\"}",
                       "agent.tool_result|id=call_1|result=Edit applied.|isError=false",
                       "agent.tool_use|id=call_2|tool=bash",
                       "agent.tool_result|id=call_2|result=exit status 1|isError=true",
                       "agent.message|content=The route is in place.",
                       "agent.error|error=No API key for the provider."}
        << "ses_44f9" << true;
}

void TestDevtoolsSidecar::adaptersMapRecordedStreams() {
    QFETCH(QString, agent);
    QFETCH(QString, fixture);
    QFETCH(QStringList, expected);
    QFETCH(QString, agentSession);
    QFETCH(bool, error);
    // The agent kind comes back as an optional. It is read without a check, so a row must use a
    // name that agentKindFromName knows.
    auto adapter = AgentAdapter::make(*agentKindFromName(agent));
    QList<QJsonObject> events;
    // The adapter keeps state between lines, so one instance gets the whole stream in order. A
    // file ending in a newline gives an empty last piece, which is fed too and must add no event.
    for (const QByteArray& line : readFile(QStringLiteral(ZENK_SIDECAR_FIXTURES "/") + fixture).split('\n'))
        events += adapter->feedLine(line);
    // Has to come before the loop: a failed comparison leaves the test, so events[i] below stays
    // within range.
    QCOMPARE(events.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        const QStringList parts = expected[i].split('|');
        QCOMPARE(events[i].value("type").toString(), parts[0]);
        for (const QString& kv : parts.mid(1)) {
            // Splits at the first "=", so a value may contain more of them. It may not contain
            // "|", which separates the pairs.
            const auto eq = kv.indexOf('=');
            const QString key = kv.left(eq);
            const QJsonValue v = events[i].value(key);
            // QJsonObject keeps its keys sorted, so the objects in the rows must be written in
            // alphabetical order: file_path, new_string, old_string. A key missing from the event
            // reads as empty text.
            QString actual = v.isObject() ? QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact))
                                          : v.isBool() ? (v.toBool() ? "true" : "false") : v.toString();
            QVERIFY2(actual == kv.mid(eq + 1), qPrintable(QStringLiteral("event %1 key %2: %3").arg(i).arg(key, actual)));
        }
    }
    // Read after the last line, as the id and the error flag are gathered from the stream.
    QCOMPARE(adapter->agentSessionId(), agentSession);
    QCOMPARE(adapter->reportedError(), error);
}

// Compares whole command lines, so a new, missing or moved argument fails the test. The options
// are given by position. In these cases a true second one selects plan mode or a read-only
// sandbox, and a false third one adds --skip-git-repo-check for Codex.
void TestDevtoolsSidecar::commandLinesKeepPermissions() {
    struct Case {
        AgentKind kind;
        AgentRunOptions options;
        std::vector<std::string> argv;
    };
    const std::vector<Case> cases = {
        {AgentKind::Claude, {}, {"claude", "-p", "--output-format", "stream-json", "--verbose", "--permission-mode", "acceptEdits"}},
        {AgentKind::Claude, {"sonnet", true, true, "abc", {}},
         {"claude", "-p", "--output-format", "stream-json", "--verbose", "--permission-mode", "plan", "--model", "sonnet", "--resume", "abc"}},
        {AgentKind::Claude, {{}, false, true, {}, {"Bash", "WebFetch"}},
         {"claude", "-p", "--output-format", "stream-json", "--verbose", "--permission-mode", "acceptEdits", "--allowedTools", "Bash,WebFetch"}},
        {AgentKind::Codex, {}, {"codex", "exec", "--json", "-s", "workspace-write", "-"}},
        {AgentKind::Codex, {"gpt-5", false, false, {}, {}}, {"codex", "exec", "--json", "-s", "workspace-write", "--skip-git-repo-check", "-m", "gpt-5", "-"}},
        {AgentKind::Codex, {{}, true, true, {}, {}}, {"codex", "exec", "--json", "-s", "read-only", "-"}},
        {AgentKind::OpenCode, {}, {"opencode", "run", "--format", "json"}},
        {AgentKind::OpenCode, {"anthropic/claude", true, true, "ses_1", {}},
         {"opencode", "run", "--format", "json", "-m", "anthropic/claude", "--agent", "plan", "--session", "ses_1"}},
    };
    for (const auto& c : cases) {
        const auto argv = agentCommandLine(c.kind, c.options);
        QCOMPARE(argv, c.argv);
        // Looks at the result apart from the table above, so a flag that switches permission
        // checks off fails here even if someone adds it to the expected lists too.
        for (const auto& a : argv) {
            QVERIFY(a.find("dangerously") == std::string::npos);
            QVERIFY(a.find("bypass") == std::string::npos);
            QVERIFY(a != "--yolo" && a != "danger-full-access" && a != "bypassPermissions");
        }
    }
    // A user without the agent needs the package name to install it, and
    // missingAgentNamesItsPackage looks for the same names in the sidecar's replies.
    QVERIFY(agentMissingMessage(AgentKind::Codex).contains("@openai/codex"));
    QVERIFY(agentMissingMessage(AgentKind::Claude).contains("@anthropic-ai/claude-code"));
    QVERIFY(agentMissingMessage(AgentKind::OpenCode).contains("opencode-ai"));
}

void TestDevtoolsSidecar::pathsStayInsideTheProject_data() {
    QTest::addColumn<QString>("relative");
    QTest::addColumn<bool>("forWriting");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("a file") << "a.txt" << false << true;
    // For writing, neither the file nor its folders have to exist yet. The next row shows that
    // reading a missing file is refused.
    QTest::newRow("nested new file") << "new/dir/b.txt" << true << true;
    QTest::newRow("missing file, reading") << "nope.txt" << false << false;
    QTest::newRow("dot dot") << "../outside.txt" << false << false;
    // Starts inside the project, but "sub/../../outside.txt" comes down to "../outside.txt", so a
    // check of the beginning alone would miss it.
    QTest::newRow("dot dot hidden in the middle") << "sub/../../outside.txt" << true << false;
    QTest::newRow("absolute") << "/etc/passwd" << false << false;
    QTest::newRow("empty") << "" << false << false;
    QTest::newRow("through a linked folder, reading") << "outlink/secret.txt" << false << false;
    // The file new.txt does not exist, so its own path cannot be resolved. The refusal has to come
    // from resolving the folder that would hold it.
    QTest::newRow("through a linked folder, writing") << "outlink/new.txt" << true << false;
    QTest::newRow("a link to outside, reading") << "filelink" << false << false;
    QTest::newRow("a link inside, reading") << "innerlink" << false << true;
    // Writing through a link is refused even though this one leads to a.txt inside the project,
    // while the row before allows reading it.
    QTest::newRow("a link inside, writing") << "innerlink" << true << false;
    QTest::newRow("the root itself") << "." << false << false;
}

void TestDevtoolsSidecar::pathsStayInsideTheProject() {
    QFETCH(QString, relative);
    QFETCH(bool, forWriting);
    QFETCH(bool, allowed);
    QTemporaryDir dir;
    const QString root = dir.filePath("project");
    writeFile(root + "/a.txt", "a");
    writeFile(root + "/sub/x.txt", "x");
    // The outside files really exist, so the reading rows that aim at them are refused for where
    // they lie and not because nothing is there.
    writeFile(dir.filePath("outside/secret.txt"), "s");
    writeFile(dir.filePath("outside.txt"), "o");
    QVERIFY(QFile::link(dir.filePath("outside"), root + "/outlink"));
    QVERIFY(QFile::link(dir.filePath("outside.txt"), root + "/filelink"));
    QVERIFY(QFile::link(root + "/a.txt", root + "/innerlink"));
    const auto p = Router::pathInside(root, relative, forWriting);
    QCOMPARE(p.has_value(), allowed);
    // The added slash matters: without it a neighbour folder such as "project2" would pass as
    // being inside "project". The path returned is the resolved one, hence canonicalPath().
    if (p)
        QVERIFY(p->startsWith(QDir(root).canonicalPath() + "/"));
}

void TestDevtoolsSidecar::promptMakesTheAgentEditAFile() {
    SidecarFixture f;
    QVERIFY(f.start({"claude"}));
    const QString project = makeProject(f.root.path());
    QVERIFY(!project.isEmpty());
    SidecarClient c;
    QVERIFY(c.open(f, f.token));
    // The steps depend on each other: the repo id is needed for the worktree, the worktree id for
    // the session, and both of the latter for the prompt.
    const QString repo = c.request({{"type", "repo.resolve"}, {"path", project}}, "repo.resolved")
                             .value("repo").toObject().value("id").toString();
    // With an empty branch and useRepoPath the workspace is the project's own folder, so the
    // agent's edit is expected in the project itself further down.
    const QString wt = c.request({{"type", "worktree.create"}, {"repoId", repo}, {"branch", ""}, {"useRepoPath", true}},
                                 "worktree.created").value("worktree").toObject().value("id").toString();
    QVERIFY(!wt.isEmpty());
    const QString ses = c.request({{"type", "session.create"}, {"worktreeId", wt}}, "session.created")
                            .value("session").toObject().value("id").toString();
    c.send({{"type", "agent.prompt"}, {"worktreeId", wt}, {"sessionId", ses}, {"prompt", "Change the greeting"},
            {"systemPromptBase", "You work on a PHP site."}, {"systemPromptLabel", "Studio"}, {"model", "claude"}});
    // waitFor moves the messages it passes over into seen, which is where the rename sent before
    // the start is looked up below.
    const auto started = c.waitFor("agent.started");
    QCOMPARE(started.value("worktreeId").toString(), wt);
    QCOMPARE(started.value("sessionId").toString(), ses);
    // The new session was named after the prompt before the run started.
    QVERIFY(std::any_of(c.seen.begin(), c.seen.end(), [&](const QJsonObject& m) {
        return m.value("type").toString() == u"session.renamed" && m.value("sessionId").toString() == ses
            && m.value("name").toString() == u"Change the greeting";
    }));
    // The waits follow the order in which the run sends its messages. Asking for agent.completed
    // first would discard the tool use and the message.
    const auto toolUse = c.waitFor("agent.tool_use");
    QCOMPARE(toolUse.value("tool").toString(), QStringLiteral("Edit"));
    const auto message = c.waitFor("agent.message");
    QCOMPARE(message.value("content").toString(), QStringLiteral("I changed index.php."));
    QCOMPARE(message.value("sessionId").toString(), ses);
    const auto done = c.waitFor("agent.completed");
    // A timeout gives an empty object, so this tells a run that never ended from one that ended
    // without success.
    QVERIFY(!done.isEmpty());
    QCOMPARE(done.value("success").toBool(), true);

    // The agent ran in the project, read the prompt after the system prompt on its
    // standard input, and edited the file.
    QCOMPARE(QString::fromUtf8(readFile(f.root.filePath("agent.cwd"))).trimmed(), project);
    // The system prompt and the prompt are joined by one blank line, and the label "Studio" does
    // not reach the agent. These files are read after agent.completed, when the run is over.
    QCOMPARE(readFile(f.root.filePath("agent.stdin")), QByteArray("You work on a PHP site.\n\nChange the greeting"));
    QVERIFY(readFile(f.root.filePath("agent.args")).contains("stream-json"));
    QCOMPARE(readFile(project + "/index.php"), QByteArray("<?php echo 'edited by the agent';\n"));

    const auto diff = c.request({{"type", "diff.get"}, {"worktreeId", wt}}, "diff.result");
    QVERIFY(diff.value("diff").toString().contains("+<?php echo 'edited by the agent';"));
    QCOMPARE(diff.value("files").toArray().first().toObject().value("path").toString(), QStringLiteral("index.php"));
    // The one line of index.php was replaced, which counts as one addition next to one deletion.
    QCOMPARE(diff.value("stats").toObject().value("additions").toInt(), 1);

    // History as the chat file keeps it, and the session named after the prompt.
    const auto history = c.request({{"type", "messages.list"}, {"worktreeId", wt}, {"sessionId", ses}}, "messages.list");
    // The history holds the prompt, the tool use and the reply. Status messages such as
    // agent.started are not kept in it.
    QStringList roles;
    for (const auto& m : history.value("messages").toArray())
        roles << m.toObject().value("role").toString();
    QCOMPARE(roles, (QStringList{"user", "tool_use", "assistant"}));
    const auto list = c.request({{"type", "session.list"}, {"worktreeId", wt}}, "session.list");
    QCOMPARE(list.value("sessions").toArray().first().toObject().value("name").toString(), QStringLiteral("Change the greeting"));
    const QFileInfo chatFile(f.dataDir + "/chats/" + wt + "/" + ses + ".json");
    QVERIFY(chatFile.exists());
    // The mask picks the read bits of group and others, and the result must be empty: a chat is
    // readable by its owner alone.
    QCOMPARE(chatFile.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());

    // A tool the run could not use becomes a question; allowing it continues the chat
    // with that tool granted, and later runs of the chat keep the grant.
    c.send({{"type", "agent.prompt"}, {"worktreeId", wt}, {"sessionId", ses}, {"prompt", "migrate, needs-bash"}, {"model", "claude"}});
    const auto question = c.waitFor("ask_user.question");
    QCOMPARE(question.value("questionId").toString(), QStringLiteral("perm-tu9"));
    QCOMPARE(question.value("sessionId").toString(), ses);
    QVERIFY(question.value("questions").toArray().first().toObject().value("question").toString().contains("Bash"));
    // The run that asked ends by itself and does not wait for the answer. This message has to be
    // taken here, or the wait after the answer would find it and read the files too early.
    QVERIFY(!c.waitFor("agent.completed").isEmpty());
    // Nothing is granted before the user has answered.
    QVERIFY(!readFile(f.root.filePath("agent.args")).contains("--allowedTools"));
    c.send({{"type", "ask_user.answer"}, {"questionId", "perm-tu9"}, {"answer", "Allow"}});
    QCOMPARE(c.waitFor("ask_user.answered").value("questionId").toString(), QStringLiteral("perm-tu9"));
    // Allowing the tool starts another run, and this is its end. The files checked next belong to
    // that run.
    QVERIFY(!c.waitFor("agent.completed").isEmpty());
    // The arguments are recorded one per line, so this text shows that Bash directly follows the
    // option and is the whole granted list.
    QVERIFY(readFile(f.root.filePath("agent.args")).contains("--allowedTools\nBash\n"));
    QVERIFY(readFile(f.root.filePath("agent.stdin")).contains("The user allowed Bash"));
    c.send({{"type", "ask_user.answer"}, {"questionId", "perm-tu9"}, {"answer", "Allow"}});
    QVERIFY(!c.waitFor("error").isEmpty());  // answered once only

    // The next prompt of the session continues the agent's own conversation.
    c.send({{"type", "agent.prompt"}, {"worktreeId", wt}, {"sessionId", ses}, {"prompt", "again"}, {"model", "claude"}});
    QVERIFY(!c.waitFor("agent.completed").isEmpty());
    QVERIFY(readFile(f.root.filePath("agent.args")).contains("--resume\nfake-claude-1\n"));
}

void TestDevtoolsSidecar::promptsQueueAndFailuresReport() {
    SidecarFixture f;
    QVERIFY(f.start({"claude"}));
    const QString project = makeProject(f.root.path());
    SidecarClient c;
    QVERIFY(c.open(f, f.token));
    const QString repo = c.request({{"type", "repo.resolve"}, {"path", project}}, "repo.resolved").value("repo").toObject().value("id").toString();
    const QString wt = c.request({{"type", "worktree.create"}, {"repoId", repo}, {"branch", ""}, {"useRepoPath", true}},
                                 "worktree.created").value("worktree").toObject().value("id").toString();
    // No session named: one is made and announced.
    c.send({{"type", "agent.prompt"}, {"worktreeId", wt}, {"prompt", "slow work"}});
    // The prompt named no session, so this message is the one place to learn the id that the
    // following requests need.
    const QString ses = c.waitFor("session.created").value("session").toObject().value("id").toString();
    QVERIFY(!ses.isEmpty());
    // The second prompt must be sent while the first run is busy, otherwise it would start at once
    // instead of being queued.
    QVERIFY(!c.waitFor("agent.started").isEmpty());
    c.send({{"type", "agent.prompt"}, {"worktreeId", wt}, {"sessionId", ses}, {"prompt", "this will fail"}});
    const auto queued = c.waitFor("agent.queued");
    QCOMPARE(queued.value("sessionId").toString(), ses);
    // Has to be read while the slow run is still going: at this moment one agent runs and one
    // prompt waits, and both counts would change once it ends.
    const auto status = httpGet(f.port, "/api/status?token=" + f.token.toUtf8(), {"Host: 127.0.0.1:" + QByteArray::number(f.port)});
    const QJsonObject s = QJsonDocument::fromJson(status.second).object();
    QCOMPARE(s.value("runningAgents").toInt(), 1);
    QCOMPARE(s.value("pendingPrompts").toInt(), 1);
    QCOMPARE(c.waitFor("agent.completed").value("success").toBool(), true);
    // The queued prompt runs next; its failure carries the agent's own complaint.
    QVERIFY(!c.waitFor("agent.started").isEmpty());
    // The error comes before agent.completed, so it has to be waited for first.
    const auto err = c.waitFor("agent.error");
    QVERIFY2(err.value("error").toString().contains("the model is not available"), qPrintable(err.value("error").toString()));
    QCOMPARE(c.waitFor("agent.completed").value("success").toBool(), false);

    // A stop ends the run at once.
    c.send({{"type", "agent.prompt"}, {"worktreeId", wt}, {"sessionId", ses}, {"prompt", "slow again"}});
    // Makes sure that the stop meets a running agent and not a prompt that is yet to start.
    QVERIFY(!c.waitFor("agent.started").isEmpty());
    c.send({{"type", "agent.stop"}, {"worktreeId", wt}, {"sessionId", ses}});
    const auto stopped = c.waitFor("agent.completed");
    // The "stopped" key sets a run ended by the user apart from one that failed by itself.
    QCOMPARE(stopped.value("stopped").toBool(), true);
    c.send({{"type", "agent.clear"}, {"worktreeId", wt}, {"sessionId", ses}});
    QVERIFY(!c.waitFor("agent.cleared").isEmpty());
    // Clearing empties the history but keeps the session, which can still be asked for its
    // messages.
    QCOMPARE(c.request({{"type", "messages.list"}, {"worktreeId", wt}, {"sessionId", ses}}, "messages.list")
                 .value("messages").toArray().size(), 0);
}

void TestDevtoolsSidecar::missingAgentNamesItsPackage() {
    SidecarFixture f;
    // Only claude is installed in the fixture's folder. The sidecar's PATH also holds /usr/bin and
    // /bin, so this test relies on no codex or opencode being present there.
    QVERIFY(f.start({"claude"}));
    const QString project = makeProject(f.root.path());
    SidecarClient c;
    QVERIFY(c.open(f, f.token));
    const auto models = c.request({{"type", "models.list"}}, "models.result");
    // The list offers just the agents that were found, which is claude alone here.
    QCOMPARE(models.value("models").toArray(), (QJsonArray{"claude"}));
    const QString repo = c.request({{"type", "repo.resolve"}, {"path", project}}, "repo.resolved").value("repo").toObject().value("id").toString();
    const QString wt = c.request({{"type", "worktree.create"}, {"repoId", repo}, {"branch", ""}, {"useRepoPath", true}},
                                 "worktree.created").value("worktree").toObject().value("id").toString();
    struct Case { QString agent; QString model; QString package; };
    // The two cases choose the agent in different ways: the first by the "agent" key, the second
    // by a model name that begins with "opencode/".
    for (const Case& k : {Case{"codex", "", "@openai/codex"}, Case{"", "opencode/anthropic/x", "opencode-ai"}}) {
        QJsonObject p{{"type", "agent.prompt"}, {"worktreeId", wt}, {"prompt", "hi"}};
        // An empty field is left out of the message, so each case sends just the key it tests.
        if (!k.agent.isEmpty())
            p.insert("agent", k.agent);
        if (!k.model.isEmpty())
            p.insert("model", k.model);
        c.send(p);
        const auto err = c.waitFor("agent.error");
        QVERIFY2(err.value("error").toString().contains(k.package), qPrintable(err.value("error").toString()));
        QCOMPARE(err.value("worktreeId").toString(), wt);
    }
    // The engine relay names the missing engine.
    const auto oc = c.request({{"type", "opencode.providers.list"}, {"requestId", "r1"}}, "opencode.error");
    // The request id comes back in the error too, so a client can tell which of its requests
    // failed.
    QCOMPARE(oc.value("requestId").toString(), QStringLiteral("r1"));
    QCOMPARE(oc.value("error").toString(), QStringLiteral("The OpenCode engine is not installed."));
}

void TestDevtoolsSidecar::workspaceMergeAndPullBase() {
    SidecarFixture f;
    QVERIFY(f.start());
    const QString project = makeProject(f.root.path());
    SidecarClient c;
    QVERIFY(c.open(f, f.token));
    const QString repo = c.request({{"type", "repo.resolve"}, {"path", project}}, "repo.resolved").value("repo").toObject().value("id").toString();
    // Without useRepoPath the named branch gets a folder of its own, which is expected below the
    // sidecar's data folder and not in the project.
    const auto created = c.request({{"type", "worktree.create"}, {"repoId", repo}, {"branch", "feature/title"}}, "worktree.created");
    const QJsonObject w = created.value("worktree").toObject();
    QCOMPARE(w.value("branch").toString(), QStringLiteral("feature/title"));
    QCOMPARE(w.value("is_repo_workspace").toBool(), false);
    const QString wsPath = w.value("path").toString();
    const QString wt = w.value("id").toString();
    QVERIFY(wsPath.startsWith(f.dataDir));
    QVERIFY(QFileInfo::exists(wsPath + "/index.php"));
    // The same branch a second time. The wait is for worktree.create_error, so a second
    // worktree.created would end in a timeout and an empty error text.
    const auto again = c.request({{"type", "worktree.create"}, {"repoId", repo}, {"branch", "feature/title"}}, "worktree.create_error");
    QVERIFY(again.value("error").toString().contains("exists"));
    // Git does not allow two dots in a row in a branch name.
    const auto bad = c.request({{"type", "worktree.create"}, {"repoId", repo}, {"branch", "bad..name"}}, "worktree.create_error");
    QVERIFY(!bad.value("error").toString().isEmpty());
    const auto listed = c.request({{"type", "worktree.list"}, {"repoId", repo}}, "worktree.list");
    // One workspace was created by request and the two refused ones added nothing. The list still
    // has two entries.
    QCOMPARE(listed.value("worktrees").toArray().size(), 2);

    // The base moves on; the workspace takes it in without conflicts.
    writeFile(project + "/base.txt", "from main\n");
    // Committed in the project's folder after the workspace was made, so base.txt is missing from
    // the workspace until the base is pulled in.
    QVERIFY(git(project, {"add", "base.txt"}) && git(project, {"commit", "-qm", "base"}));
    c.send({{"type", "worktree.pull_base"}, {"worktreeId", wt}});
    QVERIFY(!c.waitFor("pull_base.completed").isEmpty());
    QVERIFY(QFileInfo::exists(wsPath + "/base.txt"));

    // A commit in the workspace is merged into main.
    writeFile(wsPath + "/feature.txt", "feature\n");
    QVERIFY(git(wsPath, {"add", "feature.txt"}) && git(wsPath, {"commit", "-qm", "feature"}));
    // Changes a tracked file without committing it. The merge works in the project's folder, so it
    // has to refuse instead of mixing with this edit.
    writeFile(project + "/index.php", "dirty");
    c.send({{"type", "merge.local"}, {"worktreeId", wt}});
    QVERIFY(c.waitFor("merge.error").value("error").toString().contains("uncommitted"));
    // Puts the committed content back, since the merge below would otherwise be refused for the
    // same reason.
    QVERIFY(git(project, {"checkout", "--", "index.php"}));
    c.send({{"type", "merge.local"}, {"worktreeId", wt}, {"sessionId", "s1"}});
    const auto merged = c.waitFor("merge.completed");
    QCOMPARE(merged.value("worktreeId").toString(), wt);
    // The session id is handed back as it was sent. No session "s1" was created in this test.
    QCOMPARE(merged.value("sessionId").toString(), QStringLiteral("s1"));
    // Read from the project's folder: the merge updates the files there as well as the branch.
    QCOMPARE(readFile(project + "/feature.txt"), QByteArray("feature\n"));

    // Deleting the workspace removes its folder; the site's own folder is never deleted.
    c.send({{"type", "worktree.delete"}, {"worktreeId", wt}});
    QVERIFY(!c.waitFor("worktree.deleted").isEmpty());
    QVERIFY(!QFileInfo::exists(wsPath));
    // Asks for the project's own folder as a workspace, to show that deleting this kind is refused
    // while the one above could be deleted.
    const QString own = c.request({{"type", "worktree.create"}, {"repoId", repo}, {"branch", ""}, {"useRepoPath", true}},
                                  "worktree.created").value("worktree").toObject().value("id").toString();
    c.send({{"type", "worktree.delete"}, {"worktreeId", own}});
    QVERIFY(!c.waitFor("worktree.delete_error").isEmpty());
    // The refusal must also have left the files in place.
    QVERIFY(QFileInfo::exists(project + "/index.php"));
}

void TestDevtoolsSidecar::mergeConflictsGoToTheAgent() {
    SidecarFixture f;
    QVERIFY(f.start({"claude"}));
    const QString project = makeProject(f.root.path());
    SidecarClient c;
    QVERIFY(c.open(f, f.token));
    const QString repo = c.request({{"type", "repo.resolve"}, {"path", project}}, "repo.resolved").value("repo").toObject().value("id").toString();
    const QJsonObject w = c.request({{"type", "worktree.create"}, {"repoId", repo}, {"branch", "clash"}}, "worktree.created")
                              .value("worktree").toObject();
    const QString wsPath = w.value("path").toString();
    writeFile(wsPath + "/index.php", "<?php echo 'workspace';\n");
    // The workspace and main each change the one line of index.php from the same first commit, so
    // git cannot merge that file by itself.
    QVERIFY(git(wsPath, {"commit", "-qam", "ws"}));
    writeFile(project + "/index.php", "<?php echo 'main';\n");
    // Changed on main alone and therefore merged without a conflict, so it must not be named to
    // the agent further down.
    writeFile(project + "/other.txt", "untouched\n");
    QVERIFY(git(project, {"add", "-A"}) && git(project, {"commit", "-qm", "main"}));
    // Taken before the merge, to compare with afterwards. Both values keep git's trailing newline,
    // so they can be compared as they are.
    const QString mainHead = [&] { QString o; git(project, {"rev-parse", "HEAD"}, &o); return o; }();

    c.send({{"type", "merge.local"}, {"worktreeId", w.value("id").toString()}, {"sessionId", "s9"}});
    // No prompt was sent in this test: the conflict itself makes the sidecar start the agent.
    QVERIFY(!c.waitFor("agent.started").isEmpty());
    const auto finished = c.waitFor("merge.agent_finished");
    QCOMPARE(finished.value("sessionId").toString(), QStringLiteral("s9"));
    // merge-tree left main untouched; the agent got only the conflicting file, in main's folder.
    const QString prompt = QString::fromUtf8(readFile(f.root.filePath("agent.stdin")));
    // The agent gets the conflicting files as a list with a dash before each name.
    QVERIFY2(prompt.contains("- index.php"), qPrintable(prompt));
    QVERIFY(!prompt.contains("other.txt"));
    QCOMPARE(QString::fromUtf8(readFile(f.root.filePath("agent.cwd"))).trimmed(), project);
    QString head;
    git(project, {"rev-parse", "HEAD"}, &head);
    QCOMPARE(head, mainHead);
}

void TestDevtoolsSidecar::mcpBridgeForwardsHostTools() {
    SidecarFixture f;
    QVERIFY(f.start());
    // This client plays the part of the application: it offers a tool, then answers the calls the
    // sidecar passes on to it.
    SidecarClient app;
    QVERIFY(app.open(f, f.token));
    app.send({{"type", "host.tools.register"},
              {"tools", QJsonArray{QJsonObject{{"name", "GetZenkInsights"}, {"description", "Runtime context"},
                                               {"inputSchema", QJsonObject{{"type", "object"}}}}}}});
    QProcess mcp;
    QStringList env = QProcess::systemEnvironment();
    // The bridge is told the port and the data folder. It is given no token on its command line or
    // in these settings, and the fixture's token file lies in that folder.
    env << "TESSARINE_PORT=" + QString::number(f.port) << "TESSARINE_DATA_DIR=" + f.dataDir;
    mcp.setEnvironment(env);
    // The worktree id given here must come back in the messages the application receives, so it
    // can tell which site a call is for.
    mcp.start(QStringLiteral(ZENK_SIDECAR_BINARY), {"mcp", "--worktree", "wt-1"});
    QVERIFY(mcp.waitForStarted());
    // Sends one request as a single line and reads one line back, as MCP does over standard input
    // and output. Compact JSON is needed because a line break would end the message early.
    auto rpc = [&](const QJsonObject& req) {
        mcp.write(QJsonDocument(req).toJson(QJsonDocument::Compact) + "\n");
        QByteArray line;
        QElapsedTimer clock;
        clock.start();
        while (!mcp.canReadLine() && clock.elapsed() < 10000) {
            mcp.waitForReadyRead(50);
            // The application's socket lives in this process, so its events have to run while the
            // test waits for the bridge.
            QCoreApplication::processEvents();
        }
        // After a timeout there is no line to read and the result is an empty object, so the
        // caller's comparison fails.
        return QJsonDocument::fromJson(mcp.readLine()).object();
    };
    const auto init = rpc({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", QJsonObject{{"protocolVersion", "2025-06-18"}}}});
    // The version asked for is the version that comes back.
    QCOMPARE(init.value("result").toObject().value("protocolVersion").toString(), QStringLiteral("2025-06-18"));
    const auto list = rpc({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/list"}});
    QStringList names;
    for (const auto& t : list.value("result").toObject().value("tools").toArray())
        names << t.toObject().value("name").toString();
    // The bridge's own tool comes first and the tool registered by the application follows.
    QCOMPARE(names, (QStringList{"RefreshPreview", "GetZenkInsights"}));

    // RefreshPreview asks the studio page through the application and reports its answer.
    mcp.write(QJsonDocument(QJsonObject{{"jsonrpc", "2.0"}, {"id", 7}, {"method", "tools/call"},
                                        {"params", QJsonObject{{"name", "RefreshPreview"}, {"arguments", QJsonObject()}}}})
                  .toJson(QJsonDocument::Compact) + "\n");
    // The call was written without rpc, which would wait for a reply that cannot come until this
    // test has answered as the application.
    const auto preview = app.waitFor("preview.request");
    QCOMPARE(preview.value("worktreeId").toString(), QStringLiteral("wt-1"));
    QCOMPARE(preview.value("action").toObject().value("type").toString(), QStringLiteral("reload"));
    // The request id links the answer to the waiting call, so it is copied from the request.
    // Success is false here to see how a failure reaches the agent.
    app.send({{"type", "preview.response"}, {"requestId", preview.value("requestId")}, {"success", false},
              {"error", "The Zenk studio isn't open for this site"}});
    {
        QElapsedTimer wait;
        wait.start();
        while (!mcp.canReadLine() && wait.elapsed() < 10000) {
            mcp.waitForReadyRead(50);
            QCoreApplication::processEvents();
        }
        const auto answer = QJsonDocument::fromJson(mcp.readLine()).object();
        QCOMPARE(answer.value("id").toInt(), 7);
        // The failure is reported inside a normal result with isError set, not as a JSON-RPC
        // error, so the agent can read the text.
        QCOMPARE(answer.value("result").toObject().value("isError").toBool(), true);
        QVERIFY(answer.value("result").toObject().value("content").toArray().first().toObject().value("text").toString().contains("isn't open"));
    }

    // A call reaches the application as host.tool.call and its answer goes back.
    mcp.write(QJsonDocument(QJsonObject{{"jsonrpc", "2.0"}, {"id", 3}, {"method", "tools/call"},
                                        {"params", QJsonObject{{"name", "GetZenkInsights"}, {"arguments", QJsonObject{{"kind", "dumps"}}}}}})
                  .toJson(QJsonDocument::Compact) + "\n");
    const auto call = app.waitFor("host.tool.call");
    QCOMPARE(call.value("name").toString(), QStringLiteral("GetZenkInsights"));
    QCOMPARE(call.value("worktreeId").toString(), QStringLiteral("wt-1"));
    QCOMPARE(call.value("args").toObject().value("kind").toString(), QStringLiteral("dumps"));
    // As with the preview, the call id from the request ties this answer to the MCP call with id
    // 3.
    app.send({{"type", "host.tool.response"}, {"callId", call.value("callId")}, {"success", true},
              {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", "2 dumps"}}}}});
    QElapsedTimer clock;
    clock.start();
    while (!mcp.canReadLine() && clock.elapsed() < 10000) {
        mcp.waitForReadyRead(50);
        QCoreApplication::processEvents();
    }
    const auto result = QJsonDocument::fromJson(mcp.readLine()).object();
    QCOMPARE(result.value("id").toInt(), 3);
    QCOMPARE(result.value("result").toObject().value("content").toArray().first().toObject().value("text").toString(),
             QStringLiteral("2 dumps"));
    // The end of its standard input is the bridge's signal to stop, and it must then exit with 0
    // by itself.
    mcp.closeWriteChannel();
    QVERIFY(mcp.waitForFinished(5000));
    QCOMPARE(mcp.exitCode(), 0);
}

void TestDevtoolsSidecar::opencodeEngineRelay() {
    SidecarFixture f;
    QVERIFY(f.start({"opencode"}));
    SidecarClient c;
    QVERIFY(c.open(f, f.token));
    c.send({{"type", "opencode.providers.list"}, {"requestId", "p1"}, {"connectedOnly", true}});
    // Waits up to 30 seconds, twice the usual time, as this is the first request that reaches the
    // engine.
    const auto connected = c.waitFor("opencode.providers", {}, 30000);
    QCOMPARE(connected.value("requestId").toString(), QStringLiteral("p1"));
    QCOMPARE(connected.value("connected").toArray(), (QJsonArray{"anthropic"}));
    // With connectedOnly the list of providers is cut down to the connected one. The request p2
    // below leaves the key out and gets 2.
    QCOMPARE(connected.value("all").toArray().size(), 1);
    const QJsonObject model = connected.value("all").toArray().first().toObject().value("models").toObject().value("claude-x").toObject();
    QCOMPARE(model.value("name").toString(), QStringLiteral("Claude X"));
    QCOMPARE(model.value("cost").toObject().value("output").toInt(), 15);
    QCOMPARE(c.request({{"type", "opencode.providers.list"}, {"requestId", "p2"}}, "opencode.providers").value("all").toArray().size(), 2);

    const auto updated = c.request({{"type", "opencode.auth.set"}, {"requestId", "a1"}, {"providerId", "openai"}, {"key", "sk-test"}},
                                   "opencode.auth.updated");
    QCOMPARE(updated.value("providerId").toString(), QStringLiteral("openai"));
    QCOMPARE(readFile(f.root.filePath("agent.auth")), QByteArray("/auth/openai {\"key\": \"sk-test\", \"type\": \"api\"}\n"));
    // As the provider id becomes part of a path, one with "../" in it has to be refused instead of
    // passed on.
    const auto bad = c.request({{"type", "opencode.auth.set"}, {"requestId", "a2"}, {"providerId", "../x"}, {"key", "k"}}, "opencode.error");
    QCOMPARE(bad.value("requestId").toString(), QStringLiteral("a2"));
    const auto other = c.request({{"type", "opencode.session.fork"}, {"requestId", "x"}}, "opencode.error");
    // An action that the relay does not serve is answered with an error that names it, so the
    // client is not left waiting.
    QCOMPARE(other.value("action").toString(), QStringLiteral("opencode.session.fork"));
}

void TestDevtoolsSidecar::restartWhileATerminalLives() {
    // A terminal's processes outlive a killed sidecar; they must not hold its port.
    quint16 port = 0;
    {
        SidecarFixture first;
        QVERIFY(first.start());
        // Kept outside the block, because the first fixture is gone when the second one asks for
        // the same port.
        port = first.port;
        const QString project = makeProject(first.root.path());
        SidecarClient c;
        QVERIFY(c.open(first, first.token));
        const QString repo = c.request({{"type", "repo.resolve"}, {"path", project}}, "repo.resolved").value("repo").toObject().value("id").toString();
        const QString wt = c.request({{"type", "worktree.create"}, {"repoId", repo}, {"branch", ""}, {"useRepoPath", true}},
                                     "worktree.created").value("worktree").toObject().value("id").toString();
        // The exec replaces the shell with sleep, so one process stays alive for 6 seconds, long
        // enough to be there when the second sidecar starts.
        c.send({{"type", "run_script.run"}, {"worktreeId", wt}, {"terminalId", "vite"}, {"command", "echo started; exec sleep 6"}});
        // The output shows that the command is running. Killing the sidecar before this point
        // might leave no terminal process to test with.
        QVERIFY(c.waitFor("terminal.data", [](const QJsonObject& m) { return m.value("data").toString().contains("started"); })
                    .value("terminalId").toString() == u"vite");
        // A kill gives the sidecar no chance to end its terminals or close anything in an orderly
        // way.
        first.process.kill();
        QVERIFY(first.process.waitForFinished(5000));
    }
    SidecarFixture second;
    // The fixture adds extra settings after its own, so this replaces TESSARINE_PORT=0. If the
    // sleeping process had inherited the listening socket, the port would still be taken and the
    // start would fail.
    QVERIFY(second.start({}, {"TESSARINE_PORT=" + QString::number(port)}));
    QCOMPARE(second.port, port);
}

void TestDevtoolsSidecar::engineListenerOwnership() {
    struct Case { QByteArray line; bool owned; };
    // The column names as Linux prints them at the top of /proc/net/tcp. The line is there so that
    // the reader has to pass over it.
    const QByteArray head = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
    const QByteArray me = QByteArray::number(::geteuid());
    const QByteArray other = QByteArray::number(::geteuid() + 1000);
    const QList<Case> cases = {
        {"   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  " + me + " 0 1 1", true},
        {"   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  " + other + " 0 1 1", false},
        {"   0: 0100007F:1F90 0100007F:C822 01 00000000:00000000 00:00000000 00000000  " + me + " 0 1 1", false},
        {"   0: 0100007F:1F91 00000000:0000 0A 00000000:00000000 00:00000000 00000000  " + me + " 0 1 1", false},
        {"   0: 0200A8C0:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  " + me + " 0 1 1", false},
        {"   0: 0000000000000000FFFF00000100007F:1F90 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  " + me + " 0 1 1", true},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        writeFile(dir.filePath("tcp"), head + c.line + "\n");
        // The files to read are passed in, so the test can use made-up tables in place of the
        // system's. The port is given in decimal and has to be found as 1F90.
        QCOMPARE(OpenCodeEngine::listenerOwnedBy(8080, ::geteuid(), {dir.filePath("tcp")}), c.owned);
    }
}

// Gives the tests an event loop without a display. The sockets and processes used above need that
// loop.
QTEST_GUILESS_MAIN(TestDevtoolsSidecar)
#include "tst_devtools_sidecar.moc"
