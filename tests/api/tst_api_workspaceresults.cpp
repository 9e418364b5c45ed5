// What the application reads out of the tool's workspace answers and events, and the
// short-lived queue of agent requests for new workspaces.
#include "api/WorkspaceCliResults.h"
#include "api/WorkspaceHostNames.h"

#include <QtTest>

using namespace zenk;

namespace {
// Gives an expected value that is present even when the string is empty; a missing one is written
// as std::nullopt in the rows below.
std::optional<QString> text(const char* s) { return QString::fromUtf8(s); }
} // namespace

// Qt Test runs each private slot as a test. A slot with a partner ending in _data runs once per
// row of that table, so a new case usually needs only a new row there.
class ApiWorkspaceResultsTest : public QObject {
    Q_OBJECT

private slots:
    // The rows fix which part of the output counts: an ERROR line beats JSON, a later JSON object
    // beats an earlier one, and lines that are neither change nothing.
    void serveOutput_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<WorkspaceServeResult>("expected");
        QTest::newRow("served") << "Linking...\n{\"served\":true,\"workspace\":{\"url\":\"https://f.shop.test\",\"branch\":\"f\"}}\n"
                                << WorkspaceServeResult{true, text("https://f.shop.test"), text("f"), std::nullopt};
        // The error discards what the JSON already gave, so served goes back to false and the url
        // "u" is gone. The prefix and the outer spaces are cut from the message.
        QTest::newRow("error after json")
            << "{\"served\":true,\"workspace\":{\"url\":\"u\"}}\nERROR  no such worktree \n"
            << WorkspaceServeResult{false, std::nullopt, std::nullopt, text("no such worktree")};
        QTest::newRow("error with a colon") << "ERROR: it broke" << WorkspaceServeResult{false, {}, {}, text("it broke")};
        QTest::newRow("broken json only") << "{not json" << WorkspaceServeResult{};
        // The objects are not merged: the error "first" from the earlier one must not survive into
        // the result.
        QTest::newRow("last json wins")
            << "{\"served\":false,\"error\":\"first\"}\n{\"served\":true,\"workspace\":{\"branch\":\"b\"}}"
            << WorkspaceServeResult{true, std::nullopt, text("b"), std::nullopt};
        // Values of the wrong type count as absent and are not converted, so "yes" is not true.
        // The rest of the object is still read, and tabs around it do no harm.
        QTest::newRow("served not a boolean, workspace not an object")
            << "\t{\"served\":\"yes\",\"workspace\":\"x\",\"error\":\"e\"}\t"
            << WorkspaceServeResult{false, std::nullopt, std::nullopt, text("e")};
        QTest::newRow("nothing") << "" << WorkspaceServeResult{};
    }

    void serveOutput()
    {
        QFETCH(QString, output);
        QFETCH(WorkspaceServeResult, expected);
        QCOMPARE(WorkspaceServeResult::fromCliOutput(output), expected);
    }

    void events_data()
    {
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<QString>("event"); // empty: no event
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("database"); // "-": none
        QTest::newRow("create") << QJsonObject{{"event", "create"}} << "create" << "cli" << "shared";
        // The source is matched by case: "MCP" is not "mcp" and falls back to "cli".
        QTest::newRow("upper-case MCP") << QJsonObject{{"event", "create"}, {"source", "MCP"}} << "create" << "cli" << "shared";
        QTest::newRow("mcp") << QJsonObject{{"event", "create"}, {"source", "mcp"}} << "create" << "mcp" << "shared";
        QTest::newRow("clone") << QJsonObject{{"event", "create"}, {"database", "clone"}} << "create" << "cli" << "clone";
        // An unknown mode does not reject the event; it falls back to "shared".
        QTest::newRow("unknown mode") << QJsonObject{{"event", "create"}, {"database", "sqlite"}} << "create" << "cli" << "shared";
        // The body does name a database, but a delete event drops it.
        QTest::newRow("delete has none") << QJsonObject{{"event", "delete"}, {"database", "clone"}} << "delete" << "cli" << "-";
        QTest::newRow("rename") << QJsonObject{{"event", "rename"}} << "" << "" << "";
        QTest::newRow("no event") << QJsonObject{} << "" << "" << "";
        QTest::newRow("event not text") << QJsonObject{{"event", 1}} << "" << "" << "";
    }

    void events()
    {
        QFETCH(QJsonObject, body);
        QFETCH(QString, event);
        QFETCH(QString, source);
        QFETCH(QString, database);
        const auto e = WorkspaceCLIEvent::fromJson(body);
        // Checked before the early return, so a row that expects no event fails if one is
        // produced. The return then keeps the empty optional from being dereferenced.
        QCOMPARE(e.has_value(), !event.isEmpty());
        if (!e) return;
        QCOMPARE(e->event, event);
        QCOMPARE(e->source, source);
        QCOMPARE(e->database, database == "-" ? std::nullopt : std::optional<QString>(database));
    }

    void deleteEventPropertiesHaveNoDatabase()
    {
        const auto e = WorkspaceCLIEvent::fromJson({{"event", "delete"}});
        // The database key is left out entirely, not sent empty, and the flag becomes the text
        // "0".
        QCOMPARE(e->analyticsProperties(false), (QVariantMap{{"source", "cli"}, {"studio", "0"}}));
    }

    void infoOutput()
    {
        // The braces in the log line must not be taken for the start of the JSON, and the object
        // spans several lines, so parsing line by line would not find it.
        const QString pretty = "Reading worktrees...\nnote: {braces} in a log line\n{\n  \"defaults\": {\"database\": \"clone\"},\n"
                               "  \"unserved\": [\n    {\"path\": \"/w/x\", \"branch\": \"x\", \"name\": \"x\", \"head\": \"abc\","
                               " \"detached\": false, \"host\": \"x.shop\", \"url\": \"http://x.shop.test\","
                               " \"serve_url\": \"http://x.shop.test/serve\"}\n  ]\n}\n";
        const WorkspaceInfo info = WorkspaceInfo::fromCliOutput(pretty);
        QCOMPARE(info.databaseDefault, text("clone"));
        QCOMPARE(info.unserved.size(), 1);
        QCOMPARE(info.unserved[0].serveUrl, QStringLiteral("http://x.shop.test/serve"));
        QCOMPARE(info.unserved[0].toJson().value("serve_url").toString(), QStringLiteral("http://x.shop.test/serve"));
        QCOMPARE(WorktreeCandidate::fromJson(info.unserved[0].toJson()), info.unserved[0]);

        // This candidate has no serve_url, branch or head. It is dropped alone: the default next
        // to it is still read.
        const WorkspaceInfo lacking = WorkspaceInfo::fromCliOutput(
            "{\"defaults\":{\"database\":\"empty\"},\"unserved\":[{\"path\":\"/w\",\"name\":\"n\",\"detached\":true,"
            "\"host\":\"h\",\"url\":\"u\"}]}");
        QCOMPARE(lacking.databaseDefault, text("empty"));
        QVERIFY(lacking.unserved.isEmpty());

        // Unlike a serve answer, an ERROR line leaves no trace here; the result equals an empty
        // one.
        QCOMPARE(WorkspaceInfo::fromCliOutput("ERROR nothing here\n{broken"), WorkspaceInfo{});
        QCOMPARE(WorkspaceInfo::fromCliOutput("{\"defaults\":[]}").databaseDefault, std::nullopt);
        // An unset default is sent as an explicit null, so the key is always there.
        QCOMPARE(WorkspaceInfo{}.databasePayload(), (QJsonObject{{"database", QJsonValue::Null}}));
        QCOMPARE(lacking.databasePayload(), (QJsonObject{{"database", "empty"}}));
    }

    void candidateNames()
    {
        // The detached flag stays false throughout, so the "(detached)" suffix below comes from
        // the missing branch, not from the flag.
        WorktreeCandidate c{"/w", text("feature"), "wt", text("abc1234"), false, "h", "u", "s"};
        QCOMPARE(c.displayName(), QStringLiteral("feature"));
        // A branch that is present but empty counts as none, so the name falls back to the head,
        // and without a head to the worktree's name.
        c.branch = QString();
        QCOMPARE(c.displayName(), QStringLiteral("abc1234 (detached)"));
        c.branch.reset();
        c.head.reset();
        QCOMPARE(c.displayName(), QStringLiteral("wt (detached)"));
    }

    // A tool name starts with a lower-case letter and has at most 32 characters.
    void agentTools_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("letters digits hyphen") << "claude-code2" << true;
        QTest::newRow("32") << QString(32, 'a') << true;
        QTest::newRow("33") << QString(33, 'a') << false;
        QTest::newRow("digit first") << "2x" << false;
        QTest::newRow("hyphen first") << "-x" << false;
        QTest::newRow("upper case") << "Codex" << false;
        QTest::newRow("space") << "co dex" << false;
        QTest::newRow("empty") << "" << false;
    }

    void agentTools()
    {
        QFETCH(QString, tool);
        QFETCH(bool, accepted);
        QCOMPARE(WorkspaceEnterAgent::validated(tool, std::nullopt).has_value(), accepted);
        // A prompt alone is not enough: without a tool there is no request.
        QVERIFY(!WorkspaceEnterAgent::validated(std::nullopt, text("p")));
    }

    void agentPrompts()
    {
        // A blank prompt is dropped but the request stays valid, while a prompt with text keeps
        // its outer spaces and line breaks.
        QCOMPARE(WorkspaceEnterAgent::validated(text("codex"), text(" \n \n"))->prompt, std::nullopt);
        QCOMPARE(WorkspaceEnterAgent::validated(text("codex"), text("  fix it \n"))->prompt, text("  fix it \n"));
        QCOMPARE(WorkspaceEnterAgent::validated(text("codex"), QString(65536, 'x'))->prompt->size(), 65536);
        // One character over the limit of 65,536 drops the whole prompt; it is not cut to length.
        QCOMPARE(WorkspaceEnterAgent::validated(text("codex"), QString(65537, 'x'))->prompt, std::nullopt);
        // A missing prompt leaves its key out, where the database payload above writes null.
        QCOMPARE(workspaceEnterAgentMessage("codex", std::nullopt),
                 (QJsonObject{{"type", "workspace.enter_agent"}, {"tool", "codex"}}));
        QCOMPARE(workspaceEnterAgentMessage("codex", text("go")),
                 (QJsonObject{{"type", "workspace.enter_agent"}, {"tool", "codex"}, {"prompt", "go"}}));
    }

    void queuedRequestsLastFiveMinutesAndAreTakenOnce()
    {
        const WorkspaceEnterAgent first{"codex", std::nullopt}, second{"claude", text("p")};
        WorkspaceEnterAgentQueue queue;
        // Times are in milliseconds, and hosts match whatever their case. At 299,000 ms of age the
        // request is still there; the first take removes it, so the second finds nothing.
        queue.enter("Feat.Shop", first, 1'000'000);
        QCOMPARE(queue.take("feat.shop", 1'000'000 + 299'000), first);
        QCOMPARE(queue.take("feat.shop", 1'000'000 + 299'000), std::nullopt);

        queue.enter("a.shop", first, 0);
        queue.enter("a.shop", second, 10);
        // The later request was entered at 10, so its age here is exactly 300,000 ms, which
        // already counts as expired. The next case, at 299,999 ms, is the last moment that still
        // delivers.
        QCOMPARE(queue.take("A.SHOP", 10 + 300'000), std::nullopt);
        queue.enter("b.shop", second, 0);
        QCOMPARE(queue.take("b.shop", 299'999), second);
    }
};

// Runs the tests with a QCoreApplication and so needs no display. The moc include after it is
// required because the Q_OBJECT class is defined in this .cpp.
QTEST_GUILESS_MAIN(ApiWorkspaceResultsTest)
#include "tst_api_workspaceresults.moc"
