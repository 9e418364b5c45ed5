// The real coding-agent programs, at their pinned versions, run by the sidecar against a
// scripted model provider on loopback (fixtures/model-server.mjs): dummy keys, a home
// folder of their own, npm pointed at a closed loopback port. What reaches the chat is
// what our adapters make of each program's real output.
#include "SidecarFixture.h"

#include "AgentAdapters.h"
#include "tests/support/TestSupport.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QtTest>

#include <algorithm>

using namespace zenk::sidecar;

namespace {

const QString kHello = QStringLiteral("Hello from the scripted model.");
const QString kNote = QStringLiteral("written by the agent\n");
const QString kPlan = QStringLiteral("1. Write notes.txt\n2. Report back");
const QString kRefusal = QStringLiteral("Scripted refusal: the API key is not valid");
const QString kKey = QStringLiteral("sk-zenk-dummy-key");

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

QString agentsDir() {
    const QString env = qEnvironmentVariable("ZENK_TEST_AGENTS_DIR");
    return env.isEmpty() ? QStringLiteral(ZENK_TEST_AGENTS_DIR) : env;
}

// The version scripts/setup pins for the package, from the list the build read there.
QString pinnedVersion(const QString& package) {
    for (const QString& pin : QStringLiteral(ZENK_TEST_AGENT_PINS).split(u' ', Qt::SkipEmptyParts)) {
        const auto at = pin.lastIndexOf(u'@');
        if (at > 0 && pin.left(at) == package)
            return pin.mid(at + 1);
    }
    return {};
}

// Why the pinned program cannot be run, or nothing when it can.
QString missingAgent(const QString& name) {
    const auto kind = agentKindFromName(name);
    if (!kind)
        return QStringLiteral("no agent named %1").arg(name);
    const QString package = agentPackage(*kind);
    const QString version = pinnedVersion(package);
    if (version.isEmpty())
        return QStringLiteral("scripts/setup pins no version of %1").arg(package);
    const QString dir = agentsDir();
    const QJsonObject meta = QJsonDocument::fromJson(readFile(dir + "/node_modules/" + package + "/package.json")).object();
    if (meta.value("version").toString() != version || !QFileInfo(dir + "/node_modules/.bin/" + name).isExecutable())
        return QStringLiteral("%1@%2 is not installed under %3 (scripts/setup installs it)").arg(package, version, dir);
    return {};
}

// scripts/setup installs the pinned agents: a missing one fails the test.
#define REQUIRE_AGENT(name)                                                    \
    do {                                                                       \
        const QString why = missingAgent(name);                                \
        if (!why.isEmpty())                                                    \
            ZENK_CANNOT_RUN_HERE(why);                                         \
    } while (false)

bool git(const QString& dir, const QStringList& args) {
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start("/usr/bin/git", QStringList{"-c", "user.name=T", "-c", "user.email=t@example.invalid"} + args);
    p.waitForFinished(30000);
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The scripted provider, the sidecar with one real agent on its PATH, and a chat session
// in a git project.
class AgentRig {
public:
    SidecarFixture sidecar;
    SidecarClient client;
    QProcess model;
    QString modelLog, project, wt, ses;
    quint16 modelPort = 0;
    // The engine's own sign-in plugins (they ship inside the program) stay on.
    bool engineSignIns = false;
    // Claude offers the model an MCP server's tools at once instead of behind its tool search.
    bool toolsUpFront = false;

    ~AgentRig() {
        if (model.state() == QProcess::Running) {
            model.kill();
            model.waitForFinished(3000);
        }
    }

    bool start(const QString& agent) {
        const QString root = sidecar.root.path();
        modelLog = root + "/model.log";
        model.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        model.start(QStringLiteral(ZENK_NODE_PROGRAM), {QStringLiteral(ZENK_SIDECAR_FIXTURES "/model-server.mjs"), modelLog});
        if (!model.waitForStarted(5000))
            return false;
        QByteArray out;
        while (modelPort == 0 && model.waitForReadyRead(10000)) {
            out += model.readAllStandardOutput();
            if (out.startsWith("listening ") && out.contains('\n'))
                modelPort = static_cast<quint16>(out.mid(10, out.indexOf('\n') - 10).toUInt());
        }
        if (modelPort == 0)
            return false;
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(modelPort);

        const QString home = root + "/home";
        const QString codexHome = root + "/codex-home";
        // Anything the programs would fetch from npm goes to a closed loopback port.
        const QByteArray noRegistry = "registry=http://127.0.0.1:9/\n";
        if (!writeFile(home + "/.npmrc", noRegistry))
            return false;
        const QByteArray codexConfig = "model = \"scripted-model\"\nmodel_provider = \"scripted\"\n"
                                       "[model_providers.scripted]\nname = \"Scripted\"\nbase_url = \""
            + base.toUtf8() + "/v1\"\nenv_key = \"ZENK_SCRIPTED_API_KEY\"\nwire_api = \"responses\"\n";
        if (!writeFile(codexHome + "/config.toml", codexConfig))
            return false;
        const QJsonObject opencodeConfig{
            {"autoupdate", false}, {"share", "disabled"}, {"model", "scripted/scripted-model"},
            {"provider", QJsonObject{{"scripted", QJsonObject{
                {"npm", "@ai-sdk/openai-compatible"}, {"name", "Scripted"},
                {"options", QJsonObject{{"baseURL", base + "/v1"}, {"apiKey", kKey}}},
                {"models", QJsonObject{{"scripted-model", QJsonObject{{"name", "Scripted model"}, {"tool_call", true}}}}}}}}}};
        QStringList env{
            "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config", "XDG_DATA_HOME=" + home + "/.local/share",
            "XDG_CACHE_HOME=" + home + "/.cache", "XDG_STATE_HOME=" + home + "/.local/state",
            "npm_config_registry=http://127.0.0.1:9/", "NPM_CONFIG_REGISTRY=http://127.0.0.1:9/",
            // Any other address goes through a proxy that is a closed loopback port.
            "HTTP_PROXY=http://127.0.0.1:9", "HTTPS_PROXY=http://127.0.0.1:9", "ALL_PROXY=http://127.0.0.1:9",
            "http_proxy=http://127.0.0.1:9", "https_proxy=http://127.0.0.1:9", "all_proxy=http://127.0.0.1:9",
            "NO_PROXY=127.0.0.1,localhost", "no_proxy=127.0.0.1,localhost",
            // The user's own keys and endpoints never reach these runs.
            "OPENAI_API_KEY", "OPENAI_BASE_URL", "ANTHROPIC_AUTH_TOKEN", "CLAUDE_CODE_OAUTH_TOKEN", "OPENCODE_CONFIG",
            "ANTHROPIC_BASE_URL=" + base, "ANTHROPIC_API_KEY=" + kKey, "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1",
            "DISABLE_AUTOUPDATER=1", "DISABLE_TELEMETRY=1", "DISABLE_ERROR_REPORTING=1",
            "CODEX_HOME=" + codexHome, "ZENK_SCRIPTED_API_KEY=" + kKey,
            "OPENCODE_CONFIG_CONTENT=" + QString::fromUtf8(QJsonDocument(opencodeConfig).toJson(QJsonDocument::Compact)),
            "OPENCODE_DISABLE_MODELS_FETCH=1", "OPENCODE_DISABLE_AUTOUPDATE=1", "OPENCODE_DISABLE_DEFAULT_PLUGINS=1",
            "OPENCODE_DISABLE_LSP_DOWNLOAD=1", "OPENCODE_DISABLE_EXTERNAL_SKILLS=1"};
        if (engineSignIns)
            env.removeAll(QStringLiteral("OPENCODE_DISABLE_DEFAULT_PLUGINS=1"));
        if (toolsUpFront)
            env << QStringLiteral("ENABLE_TOOL_SEARCH=false");
        if (!sidecar.start({}, env))
            return false;
        if (!QFile::link(agentsDir() + "/node_modules/.bin/" + agent, sidecar.binDir + "/" + agent))
            return false;

        project = root + "/shop";
        if (!writeFile(project + "/index.php", "<?php echo 'shop';\n") || !git(project, {"init", "-q", "-b", "main"})
            || !git(project, {"add", "-A"}) || !git(project, {"commit", "-qm", "first"}))
            return false;
        project = QDir(project).canonicalPath();
        if (!client.open(sidecar, sidecar.token))
            return false;
        const QString repo = client.request({{"type", "repo.resolve"}, {"path", project}}, "repo.resolved")
                                 .value("repo").toObject().value("id").toString();
        wt = client.request({{"type", "worktree.create"}, {"repoId", repo}, {"branch", ""}, {"useRepoPath", true}},
                            "worktree.created").value("worktree").toObject().value("id").toString();
        ses = client.request({{"type", "session.create"}, {"worktreeId", wt}}, "session.created")
                  .value("session").toObject().value("id").toString();
        return !wt.isEmpty() && !ses.isEmpty();
    }

    // The events of one run of the chat session, up to and including its agent.completed
    // (empty when it never completed).
    QList<QJsonObject> awaitRun() {
        client.seen.clear();
        const QJsonObject done = client.waitFor("agent.completed",
            [this](const QJsonObject& m) { return m.value("sessionId").toString() == ses; }, 180000);
        if (done.isEmpty())
            return {};
        QList<QJsonObject> events;
        for (const auto& m : client.seen)
            if (m.value("sessionId").toString() == ses)
                events << m;
        events << done;
        return events;
    }

    QList<QJsonObject> run(const QString& agent, const QString& prompt, bool planMode = false) {
        client.send({{"type", "agent.prompt"}, {"worktreeId", wt}, {"sessionId", ses}, {"prompt", prompt},
                     {"agent", agent}, {"planMode", planMode}});
        return awaitRun();
    }

    // The requests the scripted provider answered, oldest first.
    QList<QJsonObject> modelRequests() const {
        QList<QJsonObject> out;
        for (const QByteArray& line : readFile(modelLog).split('\n'))
            if (!line.trimmed().isEmpty())
                out << QJsonDocument::fromJson(line).object();
        return out;
    }
};

QList<QJsonObject> ofType(const QList<QJsonObject>& events, const QString& type) {
    QList<QJsonObject> out;
    std::copy_if(events.begin(), events.end(), std::back_inserter(out),
                 [&](const QJsonObject& e) { return e.value("type").toString() == type; });
    return out;
}

QString describe(const QList<QJsonObject>& events) {
    QStringList lines;
    for (const auto& e : events)
        lines << QString::fromUtf8(QJsonDocument(e).toJson(QJsonDocument::Compact)).left(400);
    return lines.join('\n');
}

QStringList messages(const QList<QJsonObject>& events) {
    QStringList out;
    for (const auto& e : ofType(events, "agent.message"))
        out << e.value("content").toString();
    return out;
}

} // namespace

class TestRealAgents : public QObject {
    Q_OBJECT

private slots:
    void repliesReachTheChat_data() { agentTable_data(); }
    void repliesReachTheChat();
    void editsLandInTheProject_data();
    void editsLandInTheProject();
    void planningRunsCannotEdit_data();
    void planningRunsCannotEdit();
    void chatsContinueTheConversation_data() { agentTable_data(); }
    void chatsContinueTheConversation();
    void providerRefusalsEndTheRun_data();
    void providerRefusalsEndTheRun();
    void everyAgentGetsZenksTools_data();
    void everyAgentGetsZenksTools();
    void theCatalogueListsEachAgentsModels_data();
    void theCatalogueListsEachAgentsModels();
    void opencodeSignInsGoThroughTheEngine();
    void claudePlanWaitsForApproval();
    void claudeAsksBeforeAToolItMayNotUse();

private:
    static void agentTable_data();
};

void TestRealAgents::agentTable_data() {
    QTest::addColumn<QString>("agent");
    QTest::newRow("claude") << "claude";
    QTest::newRow("codex") << "codex";
    QTest::newRow("opencode") << "opencode";
}

void TestRealAgents::repliesReachTheChat() {
    QFETCH(QString, agent);
    REQUIRE_AGENT(agent);
    AgentRig rig;
    QVERIFY(rig.start(agent));
    const auto events = rig.run(agent, "Say hello, please.");
    QVERIFY2(!events.isEmpty(), "the run never completed");
    const QString all = describe(events);
    QCOMPARE(ofType(events, "agent.started").value(0).value("agent").toString(), agent);
    // The model's reply, once, and nothing the program said about itself.
    QVERIFY2(messages(events) == QStringList{kHello}, qPrintable(all));
    QVERIFY2(ofType(events, "agent.error").isEmpty(), qPrintable(all));
    const QJsonObject done = events.last();
    QVERIFY2(done.value("success").toBool(), qPrintable(all));
    QCOMPARE(done.value("exitCode").toInt(), 0);

    // The prompt reached the scripted provider on stdin, with the dummy key.
    const auto requests = rig.modelRequests();
    QVERIFY(std::any_of(requests.begin(), requests.end(), [](const QJsonObject& r) {
        return r.value("lastUser").toString().contains(u"Say hello, please.") && r.value("auth").toString().contains(kKey);
    }));
    // The chat keeps the exchange and the program's own conversation id for the next run.
    const auto history = rig.client.request({{"type", "messages.list"}, {"worktreeId", rig.wt}, {"sessionId", rig.ses}}, "messages.list");
    QStringList roles;
    for (const auto& m : history.value("messages").toArray())
        roles << m.toObject().value("role").toString();
    QCOMPARE(roles, (QStringList{"user", "assistant"}));
    const QJsonObject chat = QJsonDocument::fromJson(readFile(rig.sidecar.dataDir + "/chats/" + rig.wt + "/" + rig.ses + ".json")).object();
    QVERIFY(!chat.value("agentSessionId").toString().isEmpty());
}

void TestRealAgents::editsLandInTheProject_data() {
    QTest::addColumn<QString>("agent");
    QTest::addColumn<QString>("tool");  // the program's tool as the chat shows it
    QTest::newRow("claude") << "claude" << "Write";
    QTest::newRow("codex") << "codex" << "shell";
    QTest::newRow("opencode") << "opencode" << "write";
}

void TestRealAgents::editsLandInTheProject() {
    QFETCH(QString, agent);
    QFETCH(QString, tool);
    REQUIRE_AGENT(agent);
    AgentRig rig;
    QVERIFY(rig.start(agent));
    const auto events = rig.run(agent, "ZK-EDIT: add notes.txt");
    QVERIFY2(!events.isEmpty(), "the run never completed");
    const QString all = describe(events);
    const auto uses = ofType(events, "agent.tool_use");
    QVERIFY2(uses.size() == 1 && uses[0].value("tool").toString() == tool, qPrintable(all));
    const auto results = ofType(events, "agent.tool_result");
    QVERIFY2(results.size() == 1, qPrintable(all));
    QCOMPARE(results[0].value("id").toString(), uses[0].value("id").toString());
    QCOMPARE(results[0].value("isError").toBool(), false);
    QVERIFY2(QString::fromUtf8(readFile(rig.project + "/notes.txt")) == kNote, qPrintable(all));
    QVERIFY2(messages(events).size() == 1 && messages(events)[0].startsWith(u"Finished after the tool:"), qPrintable(all));
    QVERIFY2(events.last().value("success").toBool(), qPrintable(all));
}

void TestRealAgents::planningRunsCannotEdit_data() {
    // How each program keeps a planning run read-only: claude's plan mode denies the
    // write, codex's read-only sandbox fails the command, opencode's plan agent refuses.
    agentTable_data();
}

void TestRealAgents::planningRunsCannotEdit() {
    QFETCH(QString, agent);
    REQUIRE_AGENT(agent);
    AgentRig rig;
    QVERIFY(rig.start(agent));
    const auto events = rig.run(agent, "ZK-EDIT: add notes.txt", true);
    QVERIFY2(!events.isEmpty(), "the run never completed");
    // What the model was offered and answered is part of the report: which tool a
    // program offers in a read-only run decides which command item it prints.
    QString all = describe(events) + "\nmodel requests:";
    for (const QJsonObject& r : rig.modelRequests())
        all += "\n" + QString::fromUtf8(QJsonDocument(r).toJson(QJsonDocument::Compact));
    const auto uses = ofType(events, "agent.tool_use");
    const auto results = ofType(events, "agent.tool_result");
    if (agent == u"codex" && uses.isEmpty() && results.isEmpty()) {
        // Some codex builds print no command item for a command their read-only sandbox
        // failed (nor is one in their own session log): there is then nothing to show.
        // What the run did is still checked, on the model's side: it asked for the
        // command and was told it failed for want of write access.
        bool refused = false;
        for (const QJsonObject& r : rig.modelRequests()) {
            const QString result = r.value("toolResult").toString();
            refused = refused || result.contains(u"Read-only file system") || result.contains(u"Permission denied");
        }
        QVERIFY2(refused, qPrintable(all));
    } else {
        QVERIFY2(!uses.isEmpty(), qPrintable(all));
        QVERIFY2(!results.isEmpty() && std::all_of(results.begin(), results.end(),
                                                   [](const QJsonObject& r) { return r.value("isError").toBool(); }),
                 qPrintable(all));
    }
    QVERIFY2(events.last().value("type").toString() == QLatin1String("agent.completed"), qPrintable(all));
    QVERIFY(!QFile::exists(rig.project + "/notes.txt"));
    // A planning run asks for no tool grant: that would lift the planning restriction.
    QVERIFY2(ofType(events, "ask_user.question").isEmpty(), qPrintable(all));
}

void TestRealAgents::chatsContinueTheConversation() {
    QFETCH(QString, agent);
    REQUIRE_AGENT(agent);
    AgentRig rig;
    QVERIFY(rig.start(agent));
    const auto first = rig.run(agent, "ZK-REMEMBER this turn");
    QVERIFY2(!first.isEmpty() && first.last().value("success").toBool(), qPrintable(describe(first)));
    // The second prompt of the chat reaches the model with the first one before it.
    const auto second = rig.run(agent, "ZK-RECALL the earlier turn");
    QVERIFY2(!second.isEmpty() && second.last().value("success").toBool(), qPrintable(describe(second)));
    QCOMPARE(messages(second), QStringList{QStringLiteral("Recalled: the earlier turn")});
}

void TestRealAgents::providerRefusalsEndTheRun_data() {
    // A request the provider refuses (400) and a key it does not accept (401).
    QTest::addColumn<QString>("agent");
    QTest::addColumn<QString>("prompt");
    for (const char* agent : {"claude", "codex", "opencode"}) {
        QTest::addRow("%s 400", agent) << QString::fromLatin1(agent) << QStringLiteral("ZK-FAIL");
        QTest::addRow("%s 401", agent) << QString::fromLatin1(agent) << QStringLiteral("ZK-DENY");
    }
}

void TestRealAgents::providerRefusalsEndTheRun() {
    QFETCH(QString, agent);
    QFETCH(QString, prompt);
    REQUIRE_AGENT(agent);
    AgentRig rig;
    QVERIFY(rig.start(agent));
    const auto events = rig.run(agent, prompt);
    QVERIFY2(!events.isEmpty(), "the run never completed");
    const QString all = describe(events);
    const auto errors = ofType(events, "agent.error");
    // Claude retries a refused key and reports only the status: the sidecar reports the
    // refusal at its first retry and ends the run.
    const QString said = agent == QLatin1String("claude") && prompt == QLatin1String("ZK-DENY")
        ? QStringLiteral("The provider refused the API key (HTTP 401") : kRefusal;
    QVERIFY2(!errors.isEmpty() && errors[0].value("error").toString().contains(said), qPrintable(all));
    // The refusal is the run's error, not a reply of the model.
    for (const QString& m : messages(events))
        QVERIFY2(!m.contains(kRefusal), qPrintable(all));
    QCOMPARE(events.last().value("success").toBool(), false);
}

void TestRealAgents::everyAgentGetsZenksTools_data() {
    QTest::addColumn<QString>("agent");
    QTest::addColumn<QString>("client");  // how the program names itself to an MCP server
    QTest::addColumn<QString>("tool");    // the registered tool as the program offers it to the model
    QTest::newRow("claude") << "claude" << "claude-code" << "mcp__zenk__GetZenkInsights";
    // codex groups a server's tools in a namespace of their own (the scripted provider
    // names a tool inside one "<namespace>__<tool>").
    QTest::newRow("codex") << "codex" << "codex-mcp-client" << "mcp__zenk__GetZenkInsights";
    QTest::newRow("opencode") << "opencode" << "opencode" << "zenk_GetZenkInsights";
}

void TestRealAgents::theCatalogueListsEachAgentsModels_data() {
    agentTable_data();
}

void TestRealAgents::everyAgentGetsZenksTools() {
    // Each program is given Zenk's MCP server its own way (a flag, per-run configuration
    // keys, a configuration in its environment). The program itself then asks the sidecar
    // for the tools, and offers the model the one the application registered with the
    // schema the sidecar listed.
    QFETCH(QString, agent);
    QFETCH(QString, client);
    QFETCH(QString, tool);
    REQUIRE_AGENT(agent);
    AgentRig rig;
    rig.toolsUpFront = true;
    QVERIFY(rig.start(agent));
    const QJsonObject properties{{"view", QJsonObject{{"type", "string"}, {"enum", QJsonArray{"issues", "requests"}}}},
                                 {"limit", QJsonObject{{"type", "integer"}}}};
    rig.client.send({{"type", "host.tools.register"},
                     {"tools", QJsonArray{QJsonObject{
                         {"name", "GetZenkInsights"}, {"description", "What Zenk captured at runtime for the site."},
                         {"inputSchema", QJsonObject{{"type", "object"}, {"properties", properties}}}}}}});
    const auto events = rig.run(agent, "Say hello, please.");
    QVERIFY2(!events.isEmpty() && events.last().value("success").toBool(), qPrintable(describe(events)));

    // The sidecar's record: the pinned program, by the name and version it gave the MCP
    // server, listed the tools for this run's worktree.
    const QString log = QString::fromUtf8(rig.sidecar.process.readAllStandardError());
    const QString listed = QStringLiteral("zenk-devtools-helper: %1 %2 listed Zenk's tools for worktree %3: RefreshPreview, GetZenkInsights\n")
                               .arg(client, pinnedVersion(agentPackage(*agentKindFromName(agent))), rig.wt);
    QVERIFY2(log.contains(listed), qPrintable(log));

    // What the program made of the list: the tool, with its schema, in its request to the model.
    QJsonObject schema;
    QStringList offered;
    for (const QJsonObject& request : rig.modelRequests()) {
        const QJsonObject schemas = request.value("schemas").toObject();
        offered << schemas.keys();
        if (schemas.contains(tool))
            schema = schemas.value(tool).toObject();
    }
    QVERIFY2(!schema.isEmpty(), qPrintable(offered.join(", ")));
    QCOMPARE(schema.value("type").toString(), QStringLiteral("object"));
    QCOMPARE(schema.value("properties").toObject(), properties);
}

void TestRealAgents::theCatalogueListsEachAgentsModels() {
    // What the program itself reports: its models, grouped under its name, each with the
    // effort levels it takes; a model the catalogue names runs.
    QFETCH(QString, agent);
    REQUIRE_AGENT(agent);
    AgentRig rig;
    QVERIFY(rig.start(agent));
    rig.client.send({{"type", "models.list"}});
    const QJsonObject result = rig.client.waitFor("models.result", {}, 240000);
    QVERIFY2(!result.isEmpty(), rig.sidecar.process.readAllStandardError().constData());
    const QString all = QString::fromUtf8(QJsonDocument(result).toJson(QJsonDocument::Compact)).left(4000);
    const QJsonArray capabilities = result.value("modelCapabilities").toArray();
    QVERIFY2(!capabilities.isEmpty(), qPrintable(all));
    QStringList ids;
    for (const QJsonValue& id : result.value("models").toArray())
        ids << id.toString();
    QCOMPARE(ids.size(), capabilities.size());
    bool someEffort = false;
    for (const QJsonValue& value : capabilities) {
        const QJsonObject model = value.toObject();
        QCOMPARE(model.value("agent").toString(), agent);
        QVERIFY2(ids.contains(model.value("id").toString()) && model.value("id").toString() == agent + ":" + model.value("model").toString(),
                 qPrintable(all));
        QVERIFY2(!model.value("label").toString().isEmpty(), qPrintable(all));
        someEffort = someEffort || !model.value("effortLevels").toArray().isEmpty();
    }
    // Each program names the levels of its thinking: claude's --effort, codex's reasoning
    // levels, opencode's variants (the scripted provider's model has none).
    if (agent != u"opencode")
        QVERIFY2(someEffort, qPrintable(all));
    if (agent == u"opencode")
        QVERIFY2(ids.contains("opencode:scripted/scripted-model"), qPrintable(all));
    if (agent == u"claude")
        QVERIFY2(ids.contains("claude:sonnet") || ids.contains("claude:opus"), qPrintable(all));

    // The scripted provider's model by its catalogue id (codex and opencode name it in
    // their configuration; claude's aliases are the provider's to resolve).
    if (agent == u"claude")
        return;
    const QString id = agent == u"opencode" ? QStringLiteral("opencode:scripted/scripted-model") : QStringLiteral("codex:scripted-model");
    rig.client.send({{"type", "agent.prompt"}, {"worktreeId", rig.wt}, {"sessionId", rig.ses}, {"prompt", "Say hello, please."},
                     {"agent", agent}, {"model", id}});
    const auto events = rig.awaitRun();
    QVERIFY2(!events.isEmpty() && events.last().value("success").toBool(), qPrintable(describe(events)));
    QCOMPARE(messages(events), QStringList{kHello});
}

void TestRealAgents::claudePlanWaitsForApproval() {
    REQUIRE_AGENT("claude");
    AgentRig rig;
    QVERIFY(rig.start("claude"));
    const auto events = rig.run("claude", "ZK-PLAN: plan the notes file", true);
    QVERIFY2(!events.isEmpty(), "the run never completed");
    const QString all = describe(events);
    const auto plans = ofType(events, "agent.plan_approval");
    QVERIFY2(plans.size() == 1 && plans[0].value("plan").toString() == kPlan, qPrintable(all));
    const QString approvalId = plans[0].value("approvalId").toString();
    QVERIFY(!approvalId.isEmpty());
    QVERIFY(!QFile::exists(rig.project + "/notes.txt"));

    // Approving it continues the same conversation outside plan mode.
    rig.client.send({{"type", "plan.respond"}, {"approvalId", approvalId}, {"approved", true}});
    QCOMPARE(rig.client.waitFor("agent.plan_responded").value("approved").toBool(), true);
    const auto carried = rig.awaitRun();
    QVERIFY2(!carried.isEmpty() && carried.last().value("success").toBool(), qPrintable(describe(carried)));
    const auto requests = rig.modelRequests();
    QVERIFY(std::any_of(requests.begin(), requests.end(), [](const QJsonObject& r) {
        return r.value("lastUser").toString().contains(u"The plan is approved.")
            && r.value("lastUser").toString().contains(u"ZK-PLAN");
    }));
}

void TestRealAgents::claudeAsksBeforeAToolItMayNotUse() {
    REQUIRE_AGENT("claude");
    AgentRig rig;
    QVERIFY(rig.start("claude"));
    const auto events = rig.run("claude", "ZK-SHELL: run the script");
    QVERIFY2(!events.isEmpty(), "the run never completed");
    const QString all = describe(events);
    const auto questions = ofType(events, "ask_user.question");
    QVERIFY2(questions.size() == 1, qPrintable(all));
    QVERIFY(questions[0].value("questions").toArray().first().toObject().value("question").toString().contains(u"Bash"));
    QVERIFY(!QFile::exists(rig.project + "/shell.txt"));

    // Allowed: the chat continues with the tool granted, and the command runs.
    rig.client.send({{"type", "ask_user.answer"}, {"questionId", questions[0].value("questionId").toString()}, {"answer", "Allow"}});
    const auto carried = rig.awaitRun();
    QVERIFY2(!carried.isEmpty() && carried.last().value("success").toBool(), qPrintable(describe(carried)));
    QCOMPARE(readFile(rig.project + "/shell.txt"), QByteArray("shell ran"));
    const auto results = ofType(carried, "agent.tool_result");
    QVERIFY2(!results.isEmpty() && !results.last().value("isError").toBool(), qPrintable(describe(carried)));
}

void TestRealAgents::opencodeSignInsGoThroughTheEngine() {
    // The sign-in requests of Settings → AI, relayed to the pinned engine's own server with
    // its own sign-in plugins. Offline the engine goes as far as the browser's return to it:
    // turning that code into a token needs the provider's server.
    REQUIRE_AGENT("opencode");
    AgentRig rig;
    rig.engineSignIns = true;
    QVERIFY(rig.start("opencode"));
    const QString authFile = rig.sidecar.root.path() + "/home/.local/share/opencode/auth.json";
    int next = 0;
    // The sidecar's answer to one request; the engine's first start reads its whole provider
    // catalogue, which takes a while on a busy machine.
    const auto ask = [&](QJsonObject m) {
        const QString id = QStringLiteral("r%1").arg(++next);
        m.insert("requestId", id);
        rig.client.send(m);
        return rig.client.waitFor({}, [&id](const QJsonObject& a) { return a.value("requestId").toString() == id; }, 240000);
    };
    const auto text = [](const QJsonObject& o) { return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)).left(3000); };
    // The engine's connected providers, into `connected`; false when it did not list them.
    QStringList connected;
    QString listed;
    const auto listConnected = [&] {
        const QJsonObject list = ask({{"type", "opencode.providers.list"}, {"connectedOnly", true}});
        connected.clear();
        for (const QJsonValue& id : list.value("connected").toArray())
            connected << id.toString();
        listed = connected.isEmpty() ? text(list) : connected.join(", ");
        return list.value("type").toString() == u"opencode.providers";
    };

    // Every provider's ways of signing in, as the engine's plugins offer them.
    const QJsonObject ways = ask({{"type", "opencode.provider.auth"}});
    QVERIFY2(ways.value("type").toString() == u"opencode.provider.auth", qPrintable(text(ways)));
    QStringList openaiWays;
    for (const QJsonValue& way : ways.value("methods").toObject().value("openai").toArray())
        openaiWays << way.toObject().value("type").toString();
    QVERIFY2(openaiWays.size() >= 2 && openaiWays.first() == u"oauth" && openaiWays.contains("api"), qPrintable(text(ways)));

    // A key, then disconnecting the provider (one whose key the run's environment does not
    // carry): the engine's list and its credentials file follow.
    const QJsonObject set = ask({{"type", "opencode.auth.set"}, {"providerId", "deepseek"}, {"key", "sk-zenk-test"}});
    QVERIFY2(set.value("type").toString() == u"opencode.auth.updated", qPrintable(text(set)));
    QVERIFY2(listConnected() && connected.contains("deepseek"), qPrintable(listed));
    QVERIFY(QJsonDocument::fromJson(readFile(authFile)).object().contains("deepseek"));
    const QJsonObject removed = ask({{"type", "opencode.auth.remove"}, {"providerId", "deepseek"}});
    QVERIFY2(removed.value("type").toString() == u"opencode.auth.updated", qPrintable(text(removed)));
    QCOMPARE(removed.value("providerId").toString(), QStringLiteral("deepseek"));
    QVERIFY2(listConnected() && !connected.contains("deepseek"), qPrintable(listed));
    QVERIFY(!QJsonDocument::fromJson(readFile(authFile)).object().contains("deepseek"));

    // The browser sign-in: the engine names the provider's page, which sends the browser
    // back to the engine's own loopback listener.
    const QJsonObject authorized = ask({{"type", "opencode.oauth.authorize"}, {"providerId", "openai"}, {"method", 0}});
    QVERIFY2(authorized.value("type").toString() == u"opencode.oauth.authorized", qPrintable(text(authorized)));
    const QJsonObject authorization = authorized.value("authorization").toObject();
    QCOMPARE(authorization.value("method").toString(), QStringLiteral("auto"));
    const QUrl page(authorization.value("url").toString());
    QCOMPARE(page.scheme(), QStringLiteral("https"));
    QCOMPARE(page.host(), QStringLiteral("auth.openai.com"));
    const QUrlQuery pageQuery(page);
    const QUrl back(pageQuery.queryItemValue("redirect_uri", QUrl::FullyDecoded));
    QVERIFY2(back.host() == u"localhost" && back.port() > 0, qPrintable(page.toString()));
    const QString state = pageQuery.queryItemValue("state");
    QVERIFY(!state.isEmpty());

    // The callback waits for the browser; the browser comes back with a code.
    rig.client.send({{"type", "opencode.oauth.callback"}, {"requestId", "cb"}, {"providerId", "openai"}, {"method", 0}});
    QUrl returned = back;
    QUrlQuery returnedQuery;
    returnedQuery.addQueryItem("code", "zenk-test-code");
    returnedQuery.addQueryItem("state", state);
    returned.setQuery(returnedQuery);
    QNetworkAccessManager browser;
    browser.setProxy(QNetworkProxy::NoProxy);
    QNetworkReply* visit = browser.get(QNetworkRequest(returned));
    QTRY_VERIFY_WITH_TIMEOUT(visit->isFinished(), 60000);
    QCOMPARE(visit->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    visit->deleteLater();
    // Offline the engine cannot exchange the code at the provider: the sign-in fails, and
    // says so, instead of waiting for ever or answering like success.
    const QJsonObject callback = rig.client.waitFor({}, [](const QJsonObject& a) { return a.value("requestId").toString() == u"cb"; }, 240000);
    QVERIFY2(callback.value("type").toString() == u"opencode.error", qPrintable(text(callback)));
    QCOMPARE(callback.value("action").toString(), QStringLiteral("opencode.oauth.callback"));
    QCOMPARE(callback.value("providerId").toString(), QStringLiteral("openai"));
    QVERIFY2(callback.value("error").toString().startsWith(u"The OpenCode engine answered 500"), qPrintable(text(callback)));
    QVERIFY(!QJsonDocument::fromJson(readFile(authFile)).object().contains("openai"));
}

QTEST_GUILESS_MAIN(TestRealAgents)
#include "tst_real_agents.moc"
