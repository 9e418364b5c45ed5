// Terminals and agent runs: the parts of the router that own child processes.
#include "Router.h"

#include "EngineRecords.h"
#include "OpenCodeEngine.h"
#include "Process.h"
#include "platform/PageContextText.h"

#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>

#include <array>
#include <csignal>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zenk::sidecar {

namespace asio = boost::asio;

namespace {

QString str(const QJsonObject& m, const char* key) {
    const QJsonValue v = m.value(QLatin1String(key));
    return v.isString() ? v.toString() : QString();
}

int exitCodeOf(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Drops a leading partial UTF-8 sequence left by cutting a byte buffer at its front.
void trimToCharacterStart(std::string& bytes) {
    size_t i = 0;
    while (i < bytes.size() && i < 4 && (static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80)
        ++i;
    bytes.erase(0, i);
}

} // namespace

struct Router::Terminal {
    QString key;
    QString worktreeId;
    QString terminalId;
    pid_t pid = -1;
    std::unique_ptr<asio::posix::stream_descriptor> master;
    std::string replay;
    QStringDecoder decoder{QStringDecoder::Utf8};
    std::array<char, 16384> buffer{};
    bool attached = true;
    bool exited = false;
    int exitCode = 0;
    std::unique_ptr<asio::steady_timer> reaper;
};

struct Router::AgentRun {
    PromptRequest request;
    QString key;
    AgentKind kind = AgentKind::Claude;
    pid_t pid = -1;
    std::unique_ptr<asio::posix::stream_descriptor> in, out, err;
    asio::streambuf outBuffer;
    std::array<char, 4096> errChunk{};
    std::string errTail;
    std::string input;
    std::unique_ptr<AgentAdapter> adapter;
    bool outDone = false;
    bool errDone = false;
    bool stopped = false;
    bool ending = false; // ended by the sidecar because it cannot succeed
    bool finished = false;
    std::unique_ptr<asio::steady_timer> reaper;
};

Router::~Router() {
    for (auto& [key, t] : m_terminals)
        if (!t->exited)
            ::kill(-t->pid, SIGHUP);
    for (auto& [key, r] : m_runs)
        ::kill(-r->pid, SIGTERM);
}

// ---------------------------------------------------------------- terminals

std::shared_ptr<Router::Terminal> Router::terminalFor(const QJsonObject& m) {
    QString id = str(m, "terminalId");
    if (id.isEmpty())
        id = QStringLiteral("shell");
    auto it = m_terminals.find(str(m, "worktreeId") + u'/' + id);
    return it == m_terminals.end() ? nullptr : it->second;
}

void Router::terminalSpawn(int client, const QJsonObject& m, const QString& command) {
    const Worktree* w = worktreeOf(client, m);
    if (!w)
        return;
    QString terminalId = str(m, "terminalId");
    if (terminalId.isEmpty())
        terminalId = QStringLiteral("shell");
    const QString key = w->id + u'/' + terminalId;
    const int cols = m.value("cols").toInt(0) > 0 ? m.value("cols").toInt() : 120;
    const int rows = m.value("rows").toInt(0) > 0 ? m.value("rows").toInt() : 32;
    if (auto existing = m_terminals.find(key); existing != m_terminals.end()) {
        auto t = existing->second;
        if (command.isEmpty()) {
            // Attach again: the same process, with what it wrote so far when asked.
            t->attached = true;
            if (m.value("cols").isDouble() && m.value("rows").isDouble())
                terminalResize(m);
            if (m.value("forceReplay").toBool() && !t->replay.empty()) {
                std::string bytes = t->replay;
                trimToCharacterStart(bytes);
                event(w->id, {{"type", "terminal.data"}, {"terminalId", terminalId},
                              {"data", QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()))}, {"replay", true}});
            }
            return;
        }
        // A runner started again replaces its old terminal.
        terminalKill({{"worktreeId", w->id}, {"terminalId", terminalId}});
        m_terminals.erase(key);
    }

    std::vector<std::string> argv;
    if (!command.isEmpty()) {
        argv = {"/bin/sh", "-c", command.toStdString()};
    } else if (auto kind = agentKindFromName(str(m, "agent"))) {
        const std::string program = findInPath(agentName(*kind).toStdString(), m_config.path.toStdString());
        if (program.empty()) {
            event(w->id, {{"type", "terminal.data"}, {"terminalId", terminalId},
                          {"data", agentMissingMessage(*kind) + "\r\n"}});
            event(w->id, {{"type", "terminal.exited"}, {"terminalId", terminalId}, {"exitCode", 127}});
            return;
        }
        argv = {program};
    } else {
        const char* shell = ::getenv("SHELL");
        argv = {shell && *shell ? shell : "/bin/bash", "-i"};
    }
    std::vector<char*> cargv;
    for (auto& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    const std::string cwd = w->path.toStdString();
    const std::string path = m_config.path.toStdString();
    const std::string program = argv[0][0] == '/' ? argv[0] : findInPath(argv[0], path);

    winsize size{static_cast<unsigned short>(rows), static_cast<unsigned short>(cols), 0, 0};
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) {
        error(client, QStringLiteral("The terminal could not be opened: %1").arg(QString::fromLocal8Bit(::strerror(errno))),
              "terminal.spawn");
        return;
    }
    if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        ::signal(SIGCHLD, SIG_DFL);
        ::close_range(3, ~0U, 0);  // the sidecar's sockets and other terminals stay out
        if (::chdir(cwd.c_str()) != 0)
            ::_exit(126);
        ::setenv("PWD", cwd.c_str(), 1);  // an agent run here directly takes its folder from it
        ::setenv("PATH", path.c_str(), 1);
        ::setenv("TERM", "xterm-256color", 1);
        ::setenv("COLORTERM", "truecolor", 1);
        ::setenv("COLUMNS", std::to_string(cols).c_str(), 1);
        ::setenv("LINES", std::to_string(rows).c_str(), 1);
        if (m.contains("previewUrl"))
            ::setenv("ZENK_PREVIEW_URL", str(m, "previewUrl").toStdString().c_str(), 1);
        ::execv(program.c_str(), cargv.data());
        ::_exit(127);
    }
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    auto t = std::make_shared<Terminal>();
    t->key = key;
    t->worktreeId = w->id;
    t->terminalId = terminalId;
    t->pid = pid;
    t->master = std::make_unique<asio::posix::stream_descriptor>(m_io, master);
    t->reaper = std::make_unique<asio::steady_timer>(m_io);
    m_terminals[key] = t;
    readTerminal(t);
    terminalSpawnReap(t);
}

void Router::terminalSpawnReap(const std::shared_ptr<Terminal>& t) {
    t->reaper->expires_after(std::chrono::milliseconds(200));
    t->reaper->async_wait([this, weak = std::weak_ptr<Terminal>(t)](const boost::system::error_code& ec) {
        auto term = weak.lock();
        if (ec || !term || term->exited)
            return;
        int status = 0;
        if (::waitpid(term->pid, &status, WNOHANG) == term->pid) {
            term->exited = true;
            term->exitCode = exitCodeOf(status);
            // What the terminal still holds is read before the exit is reported.
            auto grace = std::make_shared<asio::steady_timer>(m_io, std::chrono::milliseconds(150));
            grace->async_wait([this, term, grace](const boost::system::error_code&) { terminalEnded(term); });
            return;
        }
        terminalSpawnReap(term);
    });
}

void Router::readTerminal(const std::shared_ptr<Terminal>& t) {
    t->master->async_read_some(asio::buffer(t->buffer), [this, t](const boost::system::error_code& ec, size_t n) {
        if (ec)
            return;  // EIO once every holder of the terminal has closed it; the reaper reports the exit
        t->replay.append(t->buffer.data(), n);
        if (t->replay.size() > kReplayLimit) {
            t->replay.erase(0, t->replay.size() - kReplayLimit);
            trimToCharacterStart(t->replay);
        }
        const QString data = t->decoder.decode(QByteArrayView(t->buffer.data(), static_cast<qsizetype>(n)));
        if (t->attached && !data.isEmpty())
            event(t->worktreeId, {{"type", "terminal.data"}, {"terminalId", t->terminalId}, {"data", data}});
        readTerminal(t);
    });
}

void Router::terminalEnded(const std::shared_ptr<Terminal>& t) {
    boost::system::error_code ec;
    t->master->close(ec);
    auto it = m_terminals.find(t->key);
    if (it != m_terminals.end() && it->second == t)
        m_terminals.erase(it);
    event(t->worktreeId, {{"type", "terminal.exited"}, {"terminalId", t->terminalId}, {"exitCode", t->exitCode}});
}

void Router::terminalWrite(const QJsonObject& m) {
    auto t = terminalFor(m);
    if (!t || t->exited)
        return;
    const QByteArray data = str(m, "data").toUtf8();
    boost::system::error_code ec;
    asio::write(*t->master, asio::buffer(data.constData(), static_cast<size_t>(data.size())), ec);
}

void Router::terminalResize(const QJsonObject& m) {
    auto t = terminalFor(m);
    const int cols = m.value("cols").toInt(0), rows = m.value("rows").toInt(0);
    if (!t || t->exited || cols <= 0 || rows <= 0 || cols > 1000 || rows > 1000)
        return;
    winsize size{static_cast<unsigned short>(rows), static_cast<unsigned short>(cols), 0, 0};
    ::ioctl(t->master->native_handle(), TIOCSWINSZ, &size);
}

void Router::terminalDetach(const QJsonObject& m) {
    if (auto t = terminalFor(m))
        t->attached = false;
}

void Router::terminalKill(const QJsonObject& m) {
    auto t = terminalFor(m);
    if (!t || t->exited)
        return;
    // The whole group: a runner's children (a dev server, a watcher) go with it.
    ::kill(-t->pid, SIGHUP);
    ::kill(-t->pid, SIGTERM);
    auto timer = std::make_shared<asio::steady_timer>(m_io, std::chrono::seconds(2));
    timer->async_wait([t, timer](const boost::system::error_code&) {
        if (!t->exited)
            ::kill(-t->pid, SIGKILL);
    });
}

// ---------------------------------------------------------------- agent runs

QString Router::runKey(const QString& worktreeId, const QString& sessionId) const {
    return m_config.sessionRuns ? worktreeId + u'/' + sessionId : worktreeId;
}

void Router::agentPrompt(int client, const QJsonObject& m) {
    const Worktree* w = worktreeOf(client, m);
    if (!w)
        return;
    PromptRequest p;
    p.worktreeId = w->id;
    p.sessionId = str(m, "sessionId");
    p.prompt = str(m, "prompt");
    p.model = str(m, "model");
    p.agent = str(m, "agent");
    // Each agent's own key for it; the catalogue lists the levels each model takes.
    for (const char* key : {"claudeEffortLevel", "codexReasoningEffort", "opencodeVariant"})
        if (!str(m, key).isEmpty())
            p.effort = str(m, key);
    p.systemPrompt = str(m, "systemPromptBase");
    p.systemPromptLabel = str(m, "systemPromptLabel");
    p.planMode = m.value("planMode").toBool();
    p.cwd = w->path;
    if (p.prompt.trimmed().isEmpty()) {
        event(w->id, {{"type", "agent.error"}, {"sessionId", p.sessionId}, {"error", "The prompt is empty."}});
        return;
    }
    enqueue(p);
}

void Router::enqueue(PromptRequest p) {
    if (p.sessionId.isEmpty() || !loadChat(p.worktreeId, p.sessionId)) {
        // No chat session, or one the sidecar does not know yet (its files were removed,
        // the application names its own): made and announced.
        const QJsonObject chat = newChat(p.worktreeId, QString(), p.sessionId);
        p.sessionId = chat.value("id").toString();
        event(p.worktreeId, {{"type", "session.created"}, {"session", chatSummary(chat)}});
    }
    const QString key = runKey(p.worktreeId, p.sessionId);
    if (m_runs.count(key)) {
        event(p.worktreeId, {{"type", "agent.queued"}, {"sessionId", p.sessionId}});
        m_queued[key].push_back(std::move(p));
        return;
    }
    startRun(std::move(p));
}

namespace {

// "claude", "codex/gpt-5", "opencode:anthropic/claude" …: the agent and the model it is told to use.
std::pair<std::optional<AgentKind>, QString> splitModel(const QString& agent, const QString& model) {
    if (auto k = agentKindFromName(agent)) {
        // A catalogue id names its agent first ("claude:sonnet").
        if (model.startsWith(agent + u':'))
            return {k, model.mid(agent.size() + 1)};
        return {k, model};
    }
    for (QChar sep : {u'/', u':'}) {
        const auto at = model.indexOf(sep);
        if (at > 0)
            if (auto k = agentKindFromName(model.left(at)))
                return {k, model.mid(at + 1)};
    }
    if (auto k = agentKindFromName(model))
        return {k, QString()};
    return {std::nullopt, model};
}

} // namespace

void Router::startRun(PromptRequest p) {
    auto [kindOpt, model] = splitModel(p.agent, p.model);
    const AgentKind kind = kindOpt.value_or(AgentKind::Claude);
    if (model == u"default")
        model.clear();
    auto chat = loadChat(p.worktreeId, p.sessionId);
    QJsonObject entry{{"role", "user"}, {"content", p.prompt}};
    if (!p.systemPromptLabel.isEmpty())
        entry.insert("label", p.systemPromptLabel);
    appendHistory(p.worktreeId, p.sessionId, entry);
    if (chat && chat->value("name").toString() == u"New chat") {
        // Named after what the user typed, not the page context the application put before it.
        QString name = stripPageContextBlocks(p.prompt).simplified().left(60);
        chat = loadChat(p.worktreeId, p.sessionId);
        chat->insert("name", name);
        saveChat(p.worktreeId, *chat);
        event(p.worktreeId, {{"type", "session.renamed"}, {"sessionId", p.sessionId}, {"name", name}});
    }

    auto finishWithout = [&](const QString& message, const QString& code) {
        QJsonObject e{{"type", "agent.error"}, {"sessionId", p.sessionId}, {"error", message}, {"code", code},
                      {"agent", agentName(kind)}, {"package", agentPackage(kind)}};
        event(p.worktreeId, e);
        if (p.purpose == u"merge")
            event(p.worktreeId, {{"type", "merge.error"}, {"sessionId", p.sessionId}, {"error", message}});
        else if (p.purpose == u"pull_base")
            event(p.worktreeId, {{"type", "pull_base.error"}, {"sessionId", p.sessionId}, {"error", message}});
    };
    if (findInPath(agentName(kind).toStdString(), m_config.path.toStdString()).empty()) {
        finishWithout(agentMissingMessage(kind), QStringLiteral("agent_not_installed"));
        return;
    }

    AgentRunOptions options;
    options.model = model;
    static const QRegularExpression effortLevel(QStringLiteral("^[a-z0-9_-]{1,32}$"));
    if (effortLevel.match(p.effort).hasMatch())
        options.effort = p.effort;
    options.planMode = p.planMode;
    options.insideGit = insideGit(p.cwd);
    if (chat && chat->value("agent").toString() == agentName(kind) && p.purpose.isEmpty())
        options.resumeId = chat->value("agentSessionId").toString();
    if (chat)
        for (const auto& t : chat->value("allowedTools").toArray())
            options.allowedTools << t.toString();
    if (!m_config.selfPath.isEmpty() && m_config.port != 0) {
        // Zenk's tools (RefreshPreview and the application's host tools) reach every agent
        // through this program's MCP stdio mode, which finds its way back here by these.
        options.mcpServer = McpServer{QStringLiteral("zenk"), m_config.selfPath, {"mcp", "--worktree", p.worktreeId},
                                      {{"TESSARINE_DATA_DIR", m_config.dataDir},
                                       {"TESSARINE_HOST", QStringLiteral("127.0.0.1")},
                                       {"TESSARINE_PORT", QString::number(m_config.port)}}};
    }
    const std::vector<std::string> argv = agentCommandLine(kind, options);
    std::map<std::string, std::string> env = agentEnvironment(kind, options, qgetenv("OPENCODE_CONFIG_CONTENT"));
    env.insert({{"PATH", m_config.path.toStdString()}, {"ZENK_STUDIO_WORKTREE", p.worktreeId.toStdString()}});
    std::string spawnError;
    auto child = spawnChild(argv, p.cwd.toStdString(), env, true, &spawnError);
    if (!child) {
        finishWithout(QString::fromStdString(spawnError), QStringLiteral("agent_start_failed"));
        return;
    }
    // An engine run is recorded like the engine's server: the application ends it should
    // this sidecar be killed while it runs.
    if (kind == AgentKind::OpenCode)
        engineRecords::record(m_config.dataDir, child->pid);
    auto run = std::make_shared<AgentRun>();
    run->request = p;
    run->key = runKey(p.worktreeId, p.sessionId);
    run->kind = kind;
    run->pid = child->pid;
    run->in = std::make_unique<asio::posix::stream_descriptor>(m_io, child->in);
    run->out = std::make_unique<asio::posix::stream_descriptor>(m_io, child->out);
    run->err = std::make_unique<asio::posix::stream_descriptor>(m_io, child->err);
    run->adapter = AgentAdapter::make(kind, p.planMode);
    run->reaper = std::make_unique<asio::steady_timer>(m_io);
    run->input = (p.systemPrompt.isEmpty() ? QString() : p.systemPrompt + "\n\n").toStdString() + p.prompt.toStdString();
    m_runs[run->key] = run;
    if (chat) {
        chat = loadChat(p.worktreeId, p.sessionId);
        chat->insert("status", "running");
        chat->insert("agent", agentName(kind));
        saveChat(p.worktreeId, *chat);
    }

    runEvent(run, {{"type", "agent.started"}, {"agent", agentName(kind)}, {"model", model}});
    if (!p.systemPromptLabel.isEmpty() || !p.systemPrompt.isEmpty())
        runEvent(run, {{"type", "agent.system_prompt"}, {"label", p.systemPromptLabel}, {"content", p.systemPrompt}});
    asio::async_write(*run->in, asio::buffer(run->input), [run](const boost::system::error_code&, size_t) {
        boost::system::error_code ec;
        run->in->close(ec);
    });
    readAgentLine(run);
    readAgentErr(run);
}

void Router::readAgentLine(const std::shared_ptr<AgentRun>& run) {
    asio::async_read_until(*run->out, run->outBuffer, '\n', [this, run](const boost::system::error_code& ec, size_t n) {
        if (ec) {
            // The last line may lack its line break.
            if (run->outBuffer.size() > 0) {
                const std::string rest(asio::buffers_begin(run->outBuffer.data()), asio::buffers_end(run->outBuffer.data()));
                run->outBuffer.consume(run->outBuffer.size());
                agentLine(run, QByteArray::fromStdString(rest));
            }
            run->outDone = true;
            agentFinished(run);
            return;
        }
        const std::string line(asio::buffers_begin(run->outBuffer.data()), asio::buffers_begin(run->outBuffer.data()) + static_cast<long>(n));
        run->outBuffer.consume(n);
        agentLine(run, QByteArray::fromStdString(line));
        readAgentLine(run);
    });
}

void Router::readAgentErr(const std::shared_ptr<AgentRun>& run) {
    run->err->async_read_some(asio::buffer(run->errChunk), [this, run](const boost::system::error_code& ec, size_t n) {
        if (ec) {
            run->errDone = true;
            agentFinished(run);
            return;
        }
        run->errTail.append(run->errChunk.data(), n);
        if (run->errTail.size() > 4096)
            run->errTail.erase(0, run->errTail.size() - 4096);
        readAgentErr(run);
    });
}

void Router::runEvent(const std::shared_ptr<AgentRun>& run, QJsonObject e) {
    e.insert("sessionId", run->request.sessionId);
    event(run->request.worktreeId, e);
}

void Router::agentLine(const std::shared_ptr<AgentRun>& run, const QByteArray& line) {
    for (QJsonObject e : run->adapter->feedLine(line)) {
        const QString type = e.value("type").toString();
        const QString wt = run->request.worktreeId, sid = run->request.sessionId;
        if (type == u"agent.message")
            appendHistory(wt, sid, {{"role", "assistant"}, {"content", e.value("content")}, {"agent", agentName(run->kind)}});
        else if (type == u"agent.thinking")
            appendHistory(wt, sid, {{"role", "thinking"}, {"content", e.value("content")}});
        else if (type == u"agent.tool_use")
            appendHistory(wt, sid, {{"role", "tool_use"},
                                    {"content", QString::fromUtf8(QJsonDocument(QJsonObject{{"name", e.value("tool")}, {"input", e.value("input")}}).toJson(QJsonDocument::Compact))},
                                    {"tool", QJsonObject{{"name", e.value("tool")}, {"args", e.value("input")}}}});
        else if (type == u"ask_user.question") {
            PromptRequest follow = run->request;
            follow.purpose.clear();
            follow.systemPrompt.clear();
            follow.systemPromptLabel.clear();
            for (const auto& t : e.value("tools").toArray())
                follow.allowedTools << t.toString();
            follow.prompt = QStringLiteral("The user allowed %1. Continue the task.").arg(follow.allowedTools.join(u", "));
            m_pendingPermissions[e.value("questionId").toString()] = follow;
            e.remove("tools");
        } else if (type == u"agent.plan_approval") {
            PromptRequest follow = run->request;
            follow.planMode = false;
            follow.purpose.clear();
            follow.systemPrompt.clear();
            follow.systemPromptLabel.clear();
            follow.prompt = QStringLiteral("The plan is approved. Carry it out now.");
            m_pendingPlans[e.value("approvalId").toString()] = follow;
        }
        runEvent(run, e);
    }
    if (run->adapter->hopeless() && !run->ending) {
        // Not the user's stop: the run ends as failed, with the adapter's error.
        run->ending = true;
        endRunProcess(run);
    }
}

void Router::endRunProcess(const std::shared_ptr<AgentRun>& run) {
    ::kill(-run->pid, SIGTERM);
    const pid_t pid = run->pid;
    auto timer = std::make_shared<asio::steady_timer>(m_io, std::chrono::seconds(3));
    timer->async_wait([run, timer, pid](const boost::system::error_code&) {
        if (!run->finished)
            ::kill(-pid, SIGKILL);
    });
}

void Router::agentFinished(const std::shared_ptr<AgentRun>& run) {
    if (run->finished || !run->outDone || !run->errDone)
        return;
    int status = 0;
    const pid_t got = ::waitpid(run->pid, &status, WNOHANG);
    if (got == 0) {
        // Output closed before the program ended: look again shortly.
        run->reaper->expires_after(std::chrono::milliseconds(100));
        run->reaper->async_wait([this, run](const boost::system::error_code&) { agentFinished(run); });
        return;
    }
    run->finished = true;
    if (run->kind == AgentKind::OpenCode)
        engineRecords::forget(m_config.dataDir, run->pid);
    const int code = got == run->pid ? exitCodeOf(status) : -1;
    const PromptRequest p = run->request;
    if (!run->stopped && code != 0 && !run->adapter->reportedError()) {
        QString tail = QString::fromUtf8(run->errTail.data(), static_cast<qsizetype>(run->errTail.size())).trimmed();
        runEvent(run, {{"type", "agent.error"},
                       {"error", tail.isEmpty() ? QStringLiteral("%1 exited with status %2").arg(agentName(run->kind)).arg(code) : tail}});
    }
    runEvent(run, {{"type", "agent.completed"}, {"success", !run->stopped && code == 0 && !run->adapter->reportedError()},
                   {"stopped", run->stopped}, {"exitCode", code}});
    if (auto chat = loadChat(p.worktreeId, p.sessionId)) {
        chat->insert("status", "idle");
        if (!run->adapter->agentSessionId().isEmpty())
            chat->insert("agentSessionId", run->adapter->agentSessionId());
        saveChat(p.worktreeId, *chat);
    }
    if (p.purpose == u"merge")
        runEvent(run, {{"type", "merge.agent_finished"}, {"stopped", run->stopped}});
    else if (p.purpose == u"pull_base")
        runEvent(run, {{"type", "pull_base.completed"}, {"stopped", run->stopped}});
    m_runs.erase(run->key);
    auto q = m_queued.find(run->key);
    if (q != m_queued.end() && !q->second.empty()) {
        PromptRequest next = std::move(q->second.front());
        q->second.pop_front();
        if (q->second.empty())
            m_queued.erase(q);
        startRun(std::move(next));
    }
}

void Router::agentStop(const QJsonObject& m) {
    const QString wt = str(m, "worktreeId");
    const QString sid = str(m, "sessionId");
    for (auto& [key, run] : m_runs) {
        if (run->request.worktreeId != wt || (!sid.isEmpty() && run->request.sessionId != sid))
            continue;
        run->stopped = true;
        endRunProcess(run);
    }
    for (auto it = m_queued.begin(); it != m_queued.end();) {
        std::erase_if(it->second, [&](const PromptRequest& p) {
            return p.worktreeId == wt && (sid.isEmpty() || p.sessionId == sid);
        });
        it = it->second.empty() ? m_queued.erase(it) : std::next(it);
    }
}

void Router::agentClear(const QJsonObject& m) {
    agentStop(m);
    const QString wt = str(m, "worktreeId");
    const QString sid = str(m, "sessionId");
    if (auto chat = loadChat(wt, sid)) {
        chat->insert("messages", QJsonArray());
        chat->remove("agentSessionId");
        saveChat(wt, *chat);
    }
    event(wt, {{"type", "agent.cleared"}, {"sessionId", sid}});
}

void Router::askUserAnswer(int client, const QJsonObject& m) {
    const QString questionId = str(m, "questionId");
    auto it = m_pendingPermissions.find(questionId);
    if (it == m_pendingPermissions.end()) {
        error(client, QStringLiteral("No question \"%1\" is waiting for an answer.").arg(questionId), "ask_user.answer");
        return;
    }
    PromptRequest follow = it->second;
    m_pendingPermissions.erase(it);
    event(follow.worktreeId, {{"type", "ask_user.answered"}, {"sessionId", follow.sessionId}, {"questionId", questionId}});
    if (str(m, "answer").trimmed().compare(u"Allow", Qt::CaseInsensitive) != 0)
        return;
    // The grant stays with the chat: later runs of it may use the tools too.
    if (auto chat = loadChat(follow.worktreeId, follow.sessionId)) {
        QJsonArray allowed = chat->value("allowedTools").toArray();
        for (const QString& t : follow.allowedTools)
            if (!allowed.contains(t))
                allowed.append(t);
        chat->insert("allowedTools", allowed);
        saveChat(follow.worktreeId, *chat);
    }
    enqueue(follow);
}

void Router::planRespond(const QJsonObject& m) {
    const QString approvalId = str(m, "approvalId");
    auto it = m_pendingPlans.find(approvalId);
    if (it == m_pendingPlans.end())
        return;
    PromptRequest follow = it->second;
    m_pendingPlans.erase(it);
    const bool approved = m.value("approved").toBool();
    event(follow.worktreeId, {{"type", "agent.plan_responded"}, {"sessionId", follow.sessionId},
                              {"approvalId", approvalId}, {"approved", approved}});
    if (approved)
        enqueue(follow);
}

} // namespace zenk::sidecar
