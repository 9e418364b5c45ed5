#pragma once

#include "AgentAdapters.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringDecoder>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace zenk::sidecar {

class OpenCodeEngine;

// How the sidecar was started: its data folder (chat sessions, workspaces, the token)
// and the PATH its agents and terminals get.
struct SidecarConfig {
    QString dataDir;               // absolute, no trailing slash
    QString path;                  // PATH for agents and terminals
    bool sessionRuns = true;       // per-chat-session runs
    QString opencodePath;          // the engine of the tools folder, when installed
    QString selfPath;              // this program, for the agents' MCP stdio server
    unsigned short port = 0;       // where the application's socket listens (the bridge's way back)
    QString version = QStringLiteral("1.0.0");
};

// Answers every message of the application's socket. Requests are answered to the
// client that asked; events about a worktree (agent runs, terminals, merges) go to every
// client and carry "worktreeId". Runs on one thread: the io_context the server uses.
class Router {
public:
    // `client` 0: every client; a negative id: every client but that one.
    using Emit = std::function<void(int client, const QJsonObject& message)>;

    Router(boost::asio::io_context& io, SidecarConfig config, Emit emitter);
    // The port the server listens on, once it does (the agents' MCP bridge connects there).
    void setListeningPort(unsigned short port) { m_config.port = port; }
    ~Router();

    void handle(int client, const QJsonObject& message);
    void clientGone(int client);
    QJsonObject status(int clients) const;

    // The bounded replay kept per terminal.
    static constexpr size_t kReplayLimit = 256 * 1024;

    // A path inside `root` for `relative` that neither ".." nor a symbolic link leads
    // out of; nullopt otherwise. For a file that does not exist yet (saving), its
    // deepest existing folder is what is checked.
    static std::optional<QString> pathInside(const QString& root, const QString& relative, bool forWriting);

    struct Repo {
        QString id;
        QString path;
        bool nonGit = false;
    };
    struct Worktree {
        QString id;
        QString repoId;
        QString branch;
        QString path;
        bool isRepoWorkspace = false;
        QJsonObject toJson() const;
    };

private:
    struct Terminal;
    struct AgentRun;

    void reply(int client, QJsonObject message);
    // A provider's credentials changed at `client`'s request: the others are told.
    void credentialsChanged(int client, const QString& provider);
    // To every client but `client`.
    void tellOthers(int client, QJsonObject message);
    void event(const QString& worktreeId, QJsonObject message);
    void error(int client, const QString& text, const QString& about = {});

    // repositories and worktrees
    void repoResolve(int client, const QJsonObject& m);
    void repoGitInit(int client, const QJsonObject& m);
    void worktreeList(int client, const QJsonObject& m);
    void worktreeCreate(int client, const QJsonObject& m);
    void worktreeDelete(int client, const QJsonObject& m);
    void mergeLocal(int client, const QJsonObject& m);
    void pullBase(int client, const QJsonObject& m);
    const Worktree* worktreeOf(int client, const QJsonObject& m);
    Worktree registerWorktree(const QString& repoId, const QString& path, const QString& branch, bool isRepoWorkspace);
    void loadRegistry();
    void saveRegistry() const;
    QString currentBranch(const QString& path) const;
    bool insideGit(const QString& path) const;

    // files and changes
    void diffGet(int client, const QJsonObject& m);
    void fileGet(int client, const QJsonObject& m);
    void fileSave(int client, const QJsonObject& m);

    // terminals
    void terminalSpawn(int client, const QJsonObject& m, const QString& command = {});
    void terminalWrite(const QJsonObject& m);
    void terminalResize(const QJsonObject& m);
    void terminalDetach(const QJsonObject& m);
    void terminalKill(const QJsonObject& m);
    void readTerminal(const std::shared_ptr<Terminal>& t);
    void terminalEnded(const std::shared_ptr<Terminal>& t);
    void terminalSpawnReap(const std::shared_ptr<Terminal>& t);
    std::shared_ptr<Terminal> terminalFor(const QJsonObject& m);

    // chat sessions, stored as one JSON file each under <data>/chats/<worktree>/
    void sessionList(int client, const QJsonObject& m);
    void sessionCreate(int client, const QJsonObject& m);
    void sessionDelete(int client, const QJsonObject& m);
    void messagesList(int client, const QJsonObject& m);
    QString chatDir(const QString& worktreeId) const;
    std::optional<QJsonObject> loadChat(const QString& worktreeId, const QString& sessionId) const;
    void saveChat(const QString& worktreeId, const QJsonObject& chat) const;
    // A new chat session; `id` when the caller named one that is a safe file name.
    QJsonObject newChat(const QString& worktreeId, const QString& name, const QString& id = {});
    void appendHistory(const QString& worktreeId, const QString& sessionId, const QJsonObject& entry);
    static QJsonObject chatSummary(const QJsonObject& chat);

    // agent runs
    struct PromptRequest {
        QString worktreeId;
        QString sessionId;
        QString prompt;
        QString model;
        QString agent;
        QString effort;       // the effort level the page picked for the model, if any
        QString systemPrompt;
        QString systemPromptLabel;
        QString cwd;          // where the agent works; the worktree's folder unless a merge says otherwise
        bool planMode = false;
        QString purpose;      // "", "merge" or "pull_base": the event sent when the run ends
        QStringList allowedTools;
    };
    void agentPrompt(int client, const QJsonObject& m);
    void agentStop(const QJsonObject& m);
    void agentClear(const QJsonObject& m);
    void planRespond(const QJsonObject& m);
    void enqueue(PromptRequest request);
    void startRun(PromptRequest request);
    void readAgentLine(const std::shared_ptr<AgentRun>& run);
    void readAgentErr(const std::shared_ptr<AgentRun>& run);
    void agentLine(const std::shared_ptr<AgentRun>& run, const QByteArray& line);
    void agentFinished(const std::shared_ptr<AgentRun>& run);
    // Ends a run's program: TERM to its group, KILL after three seconds.
    void endRunProcess(const std::shared_ptr<AgentRun>& run);
    void runEvent(const std::shared_ptr<AgentRun>& run, QJsonObject e);
    QString runKey(const QString& worktreeId, const QString& sessionId) const;

    // host tools and the agents' MCP bridge
    void hostToolsRegister(const QJsonObject& m);
    void hostToolResponse(const QJsonObject& m);
    void mcpRequest(int client, const QJsonObject& m);
    void forgetEngineState();
    QString opencodeProgram() const;

    void opencode(int client, const QJsonObject& m);
    void modelsList(int client);

    boost::asio::io_context& m_io;
    SidecarConfig m_config;
    Emit m_emit;
    std::map<QString, Repo> m_repos;
    std::map<QString, Worktree> m_worktrees;
    std::map<QString, std::shared_ptr<Terminal>> m_terminals;
    std::map<QString, std::shared_ptr<AgentRun>> m_runs;          // by run key
    std::map<QString, std::deque<PromptRequest>> m_queued;        // by run key
    std::map<QString, PromptRequest> m_pendingPlans;              // approval id -> follow-up
    std::map<QString, PromptRequest> m_pendingPermissions;        // question id -> follow-up
    void askUserAnswer(int client, const QJsonObject& m);
    QJsonArray m_hostTools;
    std::map<QString, std::pair<int, QJsonValue>> m_mcpCalls;     // callId -> (client, JSON-RPC id)
    int m_nextCall = 1;
    std::unique_ptr<OpenCodeEngine> m_opencode;
};

} // namespace zenk::sidecar
