#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zenk::sidecar {

// The coding agents the sidecar can run. Each is an installed program the user set up
// with their own key; the sidecar starts it non-interactively, the prompt on standard
// input and one JSON object per line on standard output.
enum class AgentKind { Claude, Codex, OpenCode };

std::optional<AgentKind> agentKindFromName(const QString& name);
QString agentName(AgentKind kind);        // the program name: claude, codex, opencode
QString agentPackage(AgentKind kind);     // the npm package that installs it
// The agent.error text for an agent that is not on the PATH.
QString agentMissingMessage(AgentKind kind);

// A stdio MCP server an agent starts for the run: Zenk's, which bridges the agent to the
// application's host tools.
struct McpServer {
    QString name;
    QString command;
    QStringList args;
    QList<std::pair<QString, QString>> env;  // set for the server, whatever the agent passes on
};

struct AgentRunOptions {
    QString model;          // empty: the agent's own default
    bool planMode = false;  // read-only planning run
    bool insideGit = true;  // the working folder is inside a git work tree
    QString resumeId;       // the agent's own session id to continue, when it has one
    QStringList allowedTools; // tools the user allowed for this chat after the agent asked
    std::optional<McpServer> mcpServer; // given to the agent the way it takes one
    QString effort;         // the model's effort level (reasoning, thinking); empty: the agent's default
};

// The argument vector (program name first) for one run. Never a flag that skips the
// agent's permission checks or its sandbox: edits are allowed in the working folder
// only, and planning runs are read-only.
std::vector<std::string> agentCommandLine(AgentKind kind, const AgentRunOptions& options);

// The variables the run's environment gets on top of the sidecar's own. OpenCode takes
// its MCP server from OPENCODE_CONFIG_CONTENT, merged into `inheritedOpencodeConfig` (the
// sidecar's own value of it, when that is a JSON object).
std::map<std::string, std::string> agentEnvironment(AgentKind kind, const AgentRunOptions& options,
                                                    const QByteArray& inheritedOpencodeConfig);

// Maps one agent's output lines to the sidecar's agent.* events (without "worktreeId"
// and "sessionId", which the caller adds). Lines that are not JSON objects, and events
// the studio has no use for, give nothing.
class AgentAdapter {
public:
    virtual ~AgentAdapter() = default;
    virtual QList<QJsonObject> feedLine(const QByteArray& line) = 0;
    // The agent's own conversation id, once its output named one.
    QString agentSessionId() const { return m_agentSessionId; }
    // Whether an agent.error was already produced for this run.
    bool reportedError() const { return m_reportedError; }
    // Whether the run can no longer succeed although the program keeps going (it retries
    // a refusal that retrying does not change): the caller ends the program.
    bool hopeless() const { return m_hopeless; }

    // `planMode`: the run is a read-only planning run, whose outcome is a plan to approve.
    static std::unique_ptr<AgentAdapter> make(AgentKind kind, bool planMode = false);

protected:
    QJsonObject error(const QString& text);
    QString m_agentSessionId;
    bool m_reportedError = false;
    bool m_hopeless = false;
};

// Event builders shared by the adapters and the router.
QJsonObject agentMessageEvent(const QString& text);
QJsonObject agentThinkingEvent(const QString& text);
QJsonObject agentToolUseEvent(const QString& id, const QString& tool, const QJsonObject& input);
QJsonObject agentToolResultEvent(const QString& id, const QString& result, bool isError);

} // namespace zenk::sidecar
