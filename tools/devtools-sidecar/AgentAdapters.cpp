/*
 * Bridges three coding-agent command-line programs and one common set of JSON chat events. For a
 * run, agentCommandLine and agentEnvironment turn the same options into the argument list and the
 * extra environment, and AgentAdapter::make supplies the parser for that program's output format.
 * Output then goes line by line through feedLine, which returns zero or more events in display
 * order. The adapters carry state from line to line, such as the session id, the announced tool
 * calls or a pending plan, so one adapter serves one run and needs its lines in the order they
 * were printed.
 */
#include "AgentAdapters.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace zenk::sidecar {

// Matching ignores case and surrounding blanks, so " Claude-Code " gives Claude. An empty or
// unknown name gives nullopt rather than a default agent. The names agentName returns are accepted
// here, so a kind survives the round trip through its name.
std::optional<AgentKind> agentKindFromName(const QString& name) {
    const QString n = name.trimmed().toLower();
    if (n == u"claude" || n == u"claude-code")
        return AgentKind::Claude;
    if (n == u"codex")
        return AgentKind::Codex;
    if (n == u"opencode")
        return AgentKind::OpenCode;
    return std::nullopt;
}

QString agentName(AgentKind kind) {
    switch (kind) {
    case AgentKind::Claude: return QStringLiteral("claude");
    case AgentKind::Codex: return QStringLiteral("codex");
    case AgentKind::OpenCode: return QStringLiteral("opencode");
    }
    // Reached only for a value that no case names. With no default label, compilers can warn when
    // an enumerator is added and not handled here.
    return {};
}

// The npm package names differ from the program names that agentName returns, so the two functions
// can't replace each other.
QString agentPackage(AgentKind kind) {
    switch (kind) {
    case AgentKind::Claude: return QStringLiteral("@anthropic-ai/claude-code");
    case AgentKind::Codex: return QStringLiteral("@openai/codex");
    case AgentKind::OpenCode: return QStringLiteral("opencode-ai");
    }
    return {};
}

QString agentMissingMessage(AgentKind kind) {
    // %2 stands twice in the text and a single argument fills both places: for Codex it reads "the
    // npm package @openai/codex (npm install -g @openai/codex)".
    return QStringLiteral("The agent \"%1\" is not installed. Install the npm package %2 (npm install -g %2) and sign in.")
        .arg(agentName(kind), agentPackage(kind));
}

namespace {

// A TOML basic string: JSON's string escapes are TOML's.
std::string tomlString(const QString& text) {
    // QJsonDocument holds only an array or an object at its top level, so the text travels in a
    // one-element array and the brackets are cut off again. The text a"b becomes ["a\"b"], and
    // dropping the first and last byte leaves "a\"b" with its quotes, ready to use as a value.
    const QByteArray json = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return json.mid(1, json.size() - 2).toStdString();
}

// Used for Claude and OpenCode, which take JSON; the Codex branch writes its own TOML table. If a
// name occurs twice, the later value replaces the earlier one.
QJsonObject mcpEnvironment(const McpServer& server) {
    QJsonObject env;
    for (const auto& [name, value] : server.env)
        env.insert(name, value);
    return env;
}

} // namespace

// Element 0 is the program and each further element is one argument without shell quoting, so the
// list must not be joined into a shell line. The prompt is not part of it. Only the Claude branch
// reads allowedTools; the OpenCode branch leaves the MCP server to agentEnvironment.
std::vector<std::string> agentCommandLine(AgentKind kind, const AgentRunOptions& o) {
    std::vector<std::string> argv;
    const std::string model = o.model.toStdString();
    switch (kind) {
    case AgentKind::Claude:
        // stream-json prints one JSON object per line, the form ClaudeAdapter parses, and claude
        // demands --verbose for it together with -p. The plan mode chosen here must match the
        // planMode given to AgentAdapter::make, or denials and the closing answer are read the
        // wrong way.
        argv = {"claude", "-p", "--output-format", "stream-json", "--verbose", "--permission-mode",
                o.planMode ? "plan" : "acceptEdits"};
        if (!model.empty())
            argv.insert(argv.end(), {"--model", model});
        if (!o.effort.isEmpty())
            argv.insert(argv.end(), {"--effort", o.effort.toStdString()});
        if (!o.resumeId.isEmpty())
            argv.insert(argv.end(), {"--resume", o.resumeId.toStdString()});
        // The tools go in as one comma-separated argument, for example "Bash,Edit".
        if (!o.allowedTools.isEmpty())
            argv.insert(argv.end(), {"--allowedTools", o.allowedTools.join(u',').toStdString()});
        if (o.mcpServer) {
            const QJsonObject servers{{"mcpServers", QJsonObject{{o.mcpServer->name, QJsonObject{
                {"command", o.mcpServer->command}, {"args", QJsonArray::fromStringList(o.mcpServer->args)},
                {"env", mcpEnvironment(*o.mcpServer)}}}}}};
            // --mcp-config accepts several values, so it goes directly behind the program name,
            // where the following -p ends its list. At the end of the list it could swallow an
            // argument added after it.
            argv.insert(argv.begin() + 1, {"--mcp-config", QJsonDocument(servers).toJson(QJsonDocument::Compact).toStdString()});
        }
        break;
    case AgentKind::Codex:
        // Plan mode is enforced by the read-only sandbox here, as this command line has no
        // separate planning option.
        argv = {"codex", "exec", "--json", "-s", o.planMode ? "read-only" : "workspace-write"};
        if (o.mcpServer) {
            // Configuration keys for this run only, as TOML values; codex passes a server
            // only the variables named in its "env".
            const std::string key = "mcp_servers." + o.mcpServer->name.toStdString();
            // Both texts start with their opening bracket, so a size above 1 means an entry is
            // already there and a separator is due. Arguments -y and srv give ["-y","srv"], and
            // A=1, B=2 give { A = "1", B = "2" }. Empty lists end up as [] and { }, which are
            // still valid TOML.
            std::string args = "[", env = "{";
            for (const QString& arg : o.mcpServer->args)
                args += (args.size() > 1 ? "," : "") + tomlString(arg);
            // Only the values are quoted. Variable names are written as bare TOML keys, and the
            // server name is one segment of a dotted key, so both need to consist of letters,
            // digits, underscores and dashes.
            for (const auto& [name, value] : o.mcpServer->env)
                env += (env.size() > 1 ? ", " : " ") + name.toStdString() + " = " + tomlString(value);
            argv.insert(argv.end(), {"-c", key + ".command=" + tomlString(o.mcpServer->command), "-c", key + ".args=" + args + "]",
                                     "-c", key + ".env=" + env + " }"});
        }
        // codex exec refuses to start outside a Git repository unless told to skip that check.
        if (!o.insideGit)
            argv.push_back("--skip-git-repo-check");
        if (!model.empty())
            argv.insert(argv.end(), {"-m", model});
        // The quotes that tomlString adds belong to the argument: high is passed as
        // model_reasoning_effort="high".
        if (!o.effort.isEmpty())
            argv.insert(argv.end(), {"-c", "model_reasoning_effort=" + tomlString(o.effort)});
        // A continued chat resumes the thread; the sandbox and the other options stay on
        // `exec`, where they govern the resumed run too.
        if (!o.resumeId.isEmpty())
            argv.insert(argv.end(), {"resume", o.resumeId.toStdString()});
        // The dash makes codex read the prompt from standard input. It is positional and must stay
        // last; for a continued chat it follows the thread id, as in: codex exec --json -s
        // workspace-write resume ID -
        argv.push_back("-");
        break;
    case AgentKind::OpenCode:
        argv = {"opencode", "run", "--format", "json"};
        if (!model.empty())
            argv.insert(argv.end(), {"-m", model});
        if (!o.effort.isEmpty())
            argv.insert(argv.end(), {"--variant", o.effort.toStdString()});
        // Planning is done by choosing the agent called "plan"; without the option opencode uses
        // its default agent.
        if (o.planMode)
            argv.insert(argv.end(), {"--agent", "plan"});
        if (!o.resumeId.isEmpty())
            argv.insert(argv.end(), {"--session", o.resumeId.toStdString()});
        break;
    }
    return argv;
}

// Returns only the variables to add, not a whole environment. Claude and Codex get their MCP
// server on the command line, so the map is empty for them, as it is for OpenCode without a
// server.
std::map<std::string, std::string> agentEnvironment(AgentKind kind, const AgentRunOptions& o,
                                                    const QByteArray& inheritedOpencodeConfig) {
    if (kind != AgentKind::OpenCode || !o.mcpServer)
        return {};
    // The variable set below replaces an inherited one, so the inherited configuration is read
    // first and extended. Empty, malformed or non-object input parses to an empty object, and the
    // result then holds just the MCP entry.
    QJsonObject config = QJsonDocument::fromJson(inheritedOpencodeConfig).object();
    QJsonObject mcp = config.value("mcp").toObject();
    // A server of the same name is overwritten, others stay. OpenCode wants the program and its
    // arguments in one array, so npx with the argument srv becomes ["npx","srv"], and it calls the
    // variables "environment", not "env".
    mcp.insert(o.mcpServer->name, QJsonObject{{"type", "local"},
                                              {"command", QJsonArray::fromStringList(QStringList{o.mcpServer->command} + o.mcpServer->args)},
                                              {"environment", mcpEnvironment(*o.mcpServer)},
                                              {"enabled", true}});
    // QJsonObject has value semantics: mcp is a copy, and the new server would be lost without
    // putting it back.
    config.insert("mcp", mcp);
    return {{"OPENCODE_CONFIG_CONTENT", QJsonDocument(config).toJson(QJsonDocument::Compact).toStdString()}};
}

QJsonObject agentMessageEvent(const QString& text) {
    return {{"type", "agent.message"}, {"role", "assistant"}, {"content", text}};
}

QJsonObject agentThinkingEvent(const QString& text) {
    return {{"type", "agent.thinking"}, {"content", text}};
}

// The id ties this event to the later agent.tool_result, so an adapter must pass the same id to
// both.
QJsonObject agentToolUseEvent(const QString& id, const QString& tool, const QJsonObject& input) {
    return {{"type", "agent.tool_use"}, {"id", id}, {"tool", tool}, {"input", input}};
}

QJsonObject agentToolResultEvent(const QString& id, const QString& result, bool isError) {
    return {{"type", "agent.tool_result"}, {"id", id}, {"result", result}, {"isError", isError}};
}

// Adapters build their error events through this method so that m_reportedError is set along with
// the event; an agent.error object made by hand would leave the flag unset.
QJsonObject AgentAdapter::error(const QString& text) {
    m_reportedError = true;
    return {{"type", "agent.error"}, {"error", text}};
}

namespace {

// Blank lines, plain log text and broken JSON all yield an empty object. Its type is then an empty
// string, which matches no branch in the adapters, so such lines produce no events instead of an
// error.
QJsonObject parseLine(const QByteArray& line) {
    const QByteArray trimmed = line.trimmed();
    if (!trimmed.startsWith('{'))
        return {};
    QJsonParseError err{};
    const auto doc = QJsonDocument::fromJson(trimmed, &err);
    return doc.isObject() ? doc.object() : QJsonObject();
}

// Text of a value that is a string or an array of {"type":"text","text":…} parts.
QString textOf(const QJsonValue& v) {
    if (v.isString())
        return v.toString();
    // Parts without a text string, such as images, are skipped. ["a", {"type":"text","text":"b"}]
    // gives "a" and "b" on two lines; null or a bare object gives an empty string.
    QStringList parts;
    if (v.isArray()) {
        for (const auto& p : v.toArray()) {
            if (p.isString())
                parts << p.toString();
            else if (p.isObject() && p.toObject().value("text").isString())
                parts << p.toObject().value("text").toString();
        }
    }
    return parts.join('\n');
}

// Objects and arrays come back as one-line JSON, scalars as their plain text, so 42 gives "42" and
// null gives an empty string.
QString compactJson(const QJsonValue& v) {
    if (v.isObject())
        return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    if (v.isArray())
        return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    return v.toVariant().toString();
}

// Needs a non-empty array, since first() has nothing to return otherwise. The caller gets here
// only after finding at least one denied tool name.
QString d0(const QJsonArray& denials) {
    return denials.first().toObject().value("tool_use_id").toString();
}

// stream-json: system/init, assistant and user messages with content blocks, one result.
class ClaudeAdapter final : public AgentAdapter {
public:
    explicit ClaudeAdapter(bool planMode) : m_planMode(planMode) {}

    QList<QJsonObject> feedLine(const QByteArray& line) override {
        const QJsonObject o = parseLine(line);
        QList<QJsonObject> out;
        const QString type = o.value("type").toString();
        // Done before the early returns below, so even a line that yields no event can supply the
        // id. An absent or empty id leaves the last known one in place.
        if (o.value("session_id").isString() && !o.value("session_id").toString().isEmpty())
            m_agentSessionId = o.value("session_id").toString();
        // A failed API call arrives as an assistant message the program made up itself; its
        // text is the run's error, which the result line reports, not the model's reply.
        if (type == u"assistant" && (o.value("is_api_error_message").toBool() || o.value("error").isString()))
            return out;
        // The provider refused the key: the program would retry it for minutes with
        // nothing to show, and a refused key stays refused.
        if (type == u"system" && o.value("subtype").toString() == u"api_retry") {
            // A missing status reads as 0, which counts as no refusal. Other statuses, such as
            // 429, are dropped silently because the program is still retrying.
            const int status = o.value("error_status").toInt();
            // Retry lines may keep coming for the same refused key; m_hopeless limits the report
            // to the first. Status 401 without a reason reads "(HTTP 401)", with a reason "(HTTP
            // 401: reason)".
            if ((status == 401 || status == 403) && !m_hopeless) {
                m_hopeless = true;
                const QString reason = o.value("error").toString();
                out << error(QStringLiteral("The provider refused the API key (HTTP %1%2). Check the key claude uses.")
                                 .arg(status)
                                 .arg(reason.isEmpty() ? QString() : QStringLiteral(": ") + reason));
            }
            return out;
        }
        if (type == u"assistant") {
            // Non-interactive planning runs are not offered the plan-exit tool: the plan is
            // what the agent writes to its plan file.
            for (const auto& b : o.value("message").toObject().value("content").toArray()) {
                // This loop only records state for the result line; the loop further down makes
                // the events from the same blocks. Each write to the plan directory replaces
                // m_planText, so the last version of the plan wins.
                const QJsonObject block = b.toObject();
                const QJsonObject input = block.value("input").toObject();
                if (block.value("type").toString() == u"tool_use" && block.value("name").toString() == u"Write"
                    && input.value("file_path").toString().contains(u"/.claude/plans/"))
                    m_planText = input.value("content").toString();
                if (block.value("type").toString() == u"tool_use" && block.value("name").toString() == u"ExitPlanMode")
                    m_planPresented = true;
            }
        }
        if (type == u"assistant" || type == u"user") {
            const QJsonArray content = o.value("message").toObject().value("content").toArray();
            for (const auto& b : content) {
                // The order of the tests matters: ExitPlanMode is also a tool_use block and must
                // be caught before the general case, or the plan would show up as an ordinary tool
                // call. From user messages only tool results are taken, so text there is not
                // echoed as the agent's.
                const QJsonObject block = b.toObject();
                const QString kind = block.value("type").toString();
                if (type == u"assistant" && kind == u"text" && !block.value("text").toString().isEmpty())
                    out << agentMessageEvent(block.value("text").toString());
                else if (type == u"assistant" && kind == u"thinking" && !block.value("thinking").toString().isEmpty())
                    out << agentThinkingEvent(block.value("thinking").toString());
                else if (type == u"assistant" && kind == u"tool_use" && block.value("name").toString() == u"ExitPlanMode")
                    out << QJsonObject{{"type", "agent.plan_approval"}, {"approvalId", block.value("id").toString()},
                                       {"plan", block.value("input").toObject().value("plan").toString()}};
                else if (type == u"assistant" && kind == u"tool_use")
                    out << agentToolUseEvent(block.value("id").toString(), block.value("name").toString(),
                                             block.value("input").toObject());
                else if (type == u"user" && kind == u"tool_result")
                    out << agentToolResultEvent(block.value("tool_use_id").toString(), textOf(block.value("content")),
                                                block.value("is_error").toBool());
            }
        } else if (type == u"result") {
            const QJsonArray denials = o.value("permission_denials").toArray();
            // Several denials of one tool count once: Bash, Bash, Write becomes Bash, Write, in
            // the order of first denial.
            QStringList denied;
            for (const auto& d : denials) {
                const QString name = d.toObject().value("tool_name").toString();
                if (!name.isEmpty() && !denied.contains(name))
                    denied << name;
            }
            // A planning run's denials are the plan mode's own: granting the tool would
            // not be what the user is asked about, so no question is raised for them.
            if (!denied.isEmpty() && !m_planMode) {
                // The run could not use these tools: the user decides, and an allowed tool
                // is granted to the next run of the chat, which continues the conversation.
                QJsonArray options{QJsonObject{{"label", "Allow"}, {"description", "Allow for this chat and continue"}},
                                   QJsonObject{{"label", "Deny"}, {"description", "Keep them blocked"}}};
                // One question covers the whole run. Its ids come from the first denial, while
                // "tools" lists each denied name for granting and the question text joins them for
                // reading.
                out << QJsonObject{{"type", "ask_user.question"},
                                   {"questionId", "perm-" + d0(denials)},
                                   {"toolUseId", d0(denials)},
                                   {"tools", QJsonArray::fromStringList(denied)},
                                   {"questions", QJsonArray{QJsonObject{
                                       {"header", "Permission"},
                                       {"question", QStringLiteral("The agent asked to use %1. Allow it for this chat?").arg(denied.join(u", "))},
                                       {"options", options}, {"multiSelect", false}}}}};
            }
            // A missing subtype is no failure, but one other than "success" is, even without
            // is_error. Failure is tested before the plan fallback, so a failed planning run
            // reports its error and offers no plan.
            if (o.value("is_error").toBool() || (o.contains("subtype") && o.value("subtype").toString() != u"success")) {
                QString text = o.value("result").toString();
                // With no result text the subtype explains the stop, for example "The agent
                // stopped: error_max_turns".
                if (text.isEmpty())
                    text = QStringLiteral("The agent stopped: %1").arg(o.value("subtype").toString());
                out << error(text);
            } else if (m_planMode && !m_planPresented) {
                // A planning run that ended without presenting its plan: the plan file it
                // wrote, else its closing answer, is the plan the user approves.
                const QString plan = m_planText.isEmpty() ? o.value("result").toString() : m_planText;
                if (!plan.trimmed().isEmpty()) {
                    // Keeps a further result line from offering a second plan. No tool call stands
                    // behind this approval, so its id is built from the session id.
                    m_planPresented = true;
                    out << QJsonObject{{"type", "agent.plan_approval"}, {"approvalId", "plan-" + m_agentSessionId}, {"plan", plan}};
                }
            }
        }
        return out;
    }

private:
    bool m_planMode = false;
    // Set by an ExitPlanMode call or by the fallback on the result line, whichever comes first.
    bool m_planPresented = false;
    QString m_planText;
};

// exec --json: thread.*, turn.*, item.started/updated/completed with typed items, error.
class CodexAdapter final : public AgentAdapter {
public:
    // A tool item may arrive twice under one id, as started and as completed. Calling announce on
    // both gives a single tool_use event, and an item that only ever completes still gets its
    // tool_use ahead of the result. item.updated lines match no branch and are ignored.
    QList<QJsonObject> feedLine(const QByteArray& line) override {
        const QJsonObject o = parseLine(line);
        QList<QJsonObject> out;
        const QString type = o.value("type").toString();
        if (type == u"thread.started") {
            // This id is what a later run passes as resumeId to continue the thread.
            m_agentSessionId = o.value("thread_id").toString();
        } else if (type == u"turn.failed") {
            out << error(o.value("error").toObject().value("message").toString());
        } else if (type == u"error") {
            out << error(o.value("message").toString());
        } else if (type == u"item.started" || type == u"item.completed") {
            const QJsonObject item = o.value("item").toObject();
            const QString id = item.value("id").toString();
            const QString kind = item.value("type").toString();
            const bool done = type == u"item.completed";
            // Messages and reasoning are taken on completion only; handling the started line too
            // would show them twice.
            if (kind == u"agent_message" && done) {
                out << agentMessageEvent(item.value("text").toString());
            } else if (kind == u"reasoning" && done) {
                out << agentThinkingEvent(item.value("text").toString());
            } else if (kind == u"command_execution") {
                announce(out, id, "shell", {{"command", item.value("command").toString()}});
                if (done) {
                    // Exit code 1 marks a failure even when the status does not say "failed". A
                    // null or absent exit code decides nothing, and the status alone counts.
                    const bool failed = item.value("status").toString() == u"failed"
                        || (item.value("exit_code").isDouble() && item.value("exit_code").toInt() != 0);
                    out << agentToolResultEvent(id, item.value("aggregated_output").toString(), failed);
                }
            } else if (kind == u"file_change") {
                announce(out, id, "edit", {{"changes", item.value("changes")}});
                if (done) {
                    QStringList lines;
                    // One line per changed file, the kind before the path, such as "update
                    // src/a.cpp".
                    for (const auto& c : item.value("changes").toArray())
                        lines << c.toObject().value("kind").toString() + u' ' + c.toObject().value("path").toString();
                    out << agentToolResultEvent(id, lines.join('\n'), item.value("status").toString() == u"failed");
                }
            } else if (kind == u"mcp_tool_call") {
                // The server name is put in front, so the tool search of server docs appears as
                // "docs.search".
                const QString tool = item.value("server").toString() + u'.' + item.value("tool").toString();
                announce(out, id, tool, item.value("arguments").toObject());
                if (done) {
                    const QJsonValue res = item.value("result");
                    // The text normally sits in the result's "content" parts. A failed call may
                    // have a null result, which gives empty text, and then the error's message
                    // takes its place.
                    QString text = res.isObject() ? textOf(res.toObject().value("content")) : textOf(res);
                    if (text.isEmpty() && item.value("error").isObject())
                        text = item.value("error").toObject().value("message").toString();
                    out << agentToolResultEvent(id, text, item.value("status").toString() == u"failed");
                }
            } else if (kind == u"web_search") {
                announce(out, id, "web_search", {{"query", item.value("query").toString()}});
                // The result is empty on purpose of form: it closes the tool_use announced under
                // the same id.
                if (done)
                    out << agentToolResultEvent(id, QString(), false);
            }
            // "error" items are the program's own non-fatal notices (a model it has no
            // metadata for, a fallback it took): not the model's reply, so not a chat
            // message. Fatal errors arrive as "error" and "turn.failed" lines.
        }
        return out;
    }

private:
    // Emits the tool_use for an id once and ignores repeats, so the input shown is the one from
    // the first line that carried the id.
    void announce(QList<QJsonObject>& out, const QString& id, const QString& tool, const QJsonObject& input) {
        if (m_announced.contains(id))
            return;
        m_announced << id;
        out << agentToolUseEvent(id, tool, input);
    }
    // Ids stay here for the adapter's lifetime. Reusing an adapter for another run would hide
    // calls whose ids repeat.
    QStringList m_announced;
};

// run --format json: {"type","sessionID","part"} with step_start, text, tool_use,
// step_finish and error.
class OpenCodeAdapter final : public AgentAdapter {
public:
    QList<QJsonObject> feedLine(const QByteArray& line) override {
        const QJsonObject o = parseLine(line);
        QList<QJsonObject> out;
        const QString type = o.value("type").toString();
        if (o.value("sessionID").isString() && !o.value("sessionID").toString().isEmpty())
            m_agentSessionId = o.value("sessionID").toString();
        // A line without "part" gives an empty object, so the text branches find nothing and emit
        // nothing.
        const QJsonObject part = o.value("part").toObject();
        if (type == u"text") {
            if (!part.value("text").toString().isEmpty())
                out << agentMessageEvent(part.value("text").toString());
        } else if (type == u"reasoning") {
            if (!part.value("text").toString().isEmpty())
                out << agentThinkingEvent(part.value("text").toString());
        } else if (type == u"tool_use") {
            // One line carries both the call and its outcome, so the use and the result are
            // emitted together and no record of announced ids is needed. A status other than
            // completed or error yields the use alone.
            const QString id = part.value("callID").toString();
            const QJsonObject state = part.value("state").toObject();
            out << agentToolUseEvent(id, part.value("tool").toString(), state.value("input").toObject());
            const QString status = state.value("status").toString();
            if (status == u"completed")
                out << agentToolResultEvent(id, textOf(state.value("output")), false);
            else if (status == u"error")
                out << agentToolResultEvent(id, textOf(state.value("error")), true);
        } else if (type == u"error") {
            const QJsonValue e = o.value("error");
            QString text;
            if (e.isObject()) {
                const QJsonObject eo = e.toObject();
                // The most specific text wins: data.message, then message, then name.
                // {"name":"X","data":{}} gives "X", and an object with none of them is shown whole
                // as compact JSON.
                text = eo.value("data").toObject().value("message").toString();
                if (text.isEmpty())
                    text = eo.value("message").toString();
                if (text.isEmpty())
                    text = eo.value("name").toString();
            } else {
                text = e.toString();
            }
            out << error(text.isEmpty() ? compactJson(e) : text);
        }
        return out;
    }
};

} // namespace

// Returns a fresh adapter owned by the caller, or null for a value no case names. Only Claude's
// parser depends on planMode; for the others the mode takes effect solely through the command
// line.
std::unique_ptr<AgentAdapter> AgentAdapter::make(AgentKind kind, bool planMode) {
    switch (kind) {
    case AgentKind::Claude: return std::make_unique<ClaudeAdapter>(planMode);
    case AgentKind::Codex: return std::make_unique<CodexAdapter>();
    case AgentKind::OpenCode: return std::make_unique<OpenCodeAdapter>();
    }
    return nullptr;
}

} // namespace zenk::sidecar
