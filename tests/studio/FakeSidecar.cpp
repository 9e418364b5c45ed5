#include "FakeSidecar.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>

namespace zenk::test {

FakeSidecar::FakeSidecar(QString token, QObject* parent) : QObject(parent), m_token(std::move(token)) {}

struct FakeSidecar::Terminal {
    QProcess process;
    QByteArray replay;
    QString worktreeId;
};

FakeSidecar::~FakeSidecar()
{
    stop();
    for (Terminal* t : std::exchange(m_terminals, {})) {
        t->process.disconnect();
        t->process.kill();
        t->process.waitForFinished(2000);
        delete t;
    }
}

bool FakeSidecar::listen(quint16 port)
{
    m_server = new QWebSocketServer(QStringLiteral("fake-sidecar"), QWebSocketServer::NonSecureMode, this);
    // A browser page always sends an Origin: any handshake with one is refused.
    connect(m_server, &QWebSocketServer::originAuthenticationRequired, this, [this](QWebSocketCorsAuthenticator* auth) {
        auth->setAllowed(auth->origin().isEmpty());
        if (!auth->origin().isEmpty()) ++m_refused;
    });
    connect(m_server, &QWebSocketServer::newConnection, this, &FakeSidecar::onNewConnection);
    return m_server->listen(QHostAddress::LocalHost, port);
}

quint16 FakeSidecar::port() const
{
    return m_server ? m_server->serverPort() : 0;
}

void FakeSidecar::stop()
{
    for (QWebSocket* socket : std::exchange(m_clients, {})) {
        socket->abort();
        socket->deleteLater();
    }
    if (m_server) {
        m_server->close();
        m_server->deleteLater();
        m_server = nullptr;
    }
}

void FakeSidecar::onNewConnection()
{
    while (QWebSocket* socket = m_server->nextPendingConnection()) {
        const QUrl url = socket->requestUrl();
        const QString host = socket->request().rawHeader("Host");
        const bool tokenOk = QUrlQuery(url).queryItemValue(QStringLiteral("token")) == m_token && !m_token.isEmpty();
        const bool pathOk = url.path() == QLatin1String("/ws");
        const bool hostOk = host.isEmpty() || host == QStringLiteral("127.0.0.1:%1").arg(port());
        if (!tokenOk || !pathOk || !hostOk) {
            ++m_refused;
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("refused"));
            socket->deleteLater();
            continue;
        }
        ++m_connections;
        m_clients.append(socket);
        connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString& text) { onText(socket, text); });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            m_clients.removeAll(socket);
            socket->deleteLater();
        });
    }
}

void FakeSidecar::onText(QWebSocket* socket, const QString& text)
{
    const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
    m_received.append(message);
    emit messageReceived(message);
    const auto it = m_replies.find(message.value("type").toString());
    if (it == m_replies.end()) return;
    for (const QJsonObject& reply : it.value()(message))
        socket->sendTextMessage(QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact)));
}

void FakeSidecar::push(const QJsonObject& message)
{
    const QString text = QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
    for (QWebSocket* socket : m_clients) socket->sendTextMessage(text);
}

QList<QJsonObject> FakeSidecar::receivedOfType(const QString& type) const
{
    QList<QJsonObject> list;
    for (const QJsonObject& m : m_received)
        if (m.value("type").toString() == type) list.append(m);
    return list;
}

void FakeSidecar::installDefaultReplies()
{
    setReply("server.info", [](const QJsonObject&) {
        return QList<QJsonObject>{{{"type", "server.info"}, {"version", "0.0-fake"}, {"protocolVersion", 1}, {"sessionRuns", false}}};
    });
    setReply("models.list", [](const QJsonObject&) {
        return QList<QJsonObject>{{{"type", "models.result"}, {"models", QJsonArray{"claude-sonnet", "gpt-5"}}}};
    });
    setReply("repo.resolve", [](const QJsonObject& r) {
        const QString path = r.value("path").toString();
        return QList<QJsonObject>{{{"type", "repo.resolved"},
                                   {"repo", QJsonObject{{"path", path}, {"id", "repo-" + path.section('/', -1)}, {"non_git", false}}}}};
    });
    setReply("worktree.create", [](const QJsonObject& r) {
        const QString repo = r.value("repoId").toString();
        return QList<QJsonObject>{{{"type", "worktree.created"},
                                   {"worktree", QJsonObject{{"repo_id", repo}, {"id", "wt-" + repo}, {"branch", "main"}, {"path", ""}}}}};
    });
    setReply("session.list", [](const QJsonObject& r) {
        return QList<QJsonObject>{{{"type", "session.list"}, {"worktreeId", r.value("worktreeId")}, {"sessions", QJsonArray()}}};
    });
    setReply("session.create", [](const QJsonObject& r) {
        return QList<QJsonObject>{{{"type", "session.created"},
                                   {"worktreeId", r.value("worktreeId")},
                                   {"session", QJsonObject{{"id", "s1"}, {"status", "idle"}, {"name", "New chat"}}}}};
    });
    setReply("agent.prompt", [](const QJsonObject& r) {
        const QJsonValue wt = r.value("worktreeId");
        return QList<QJsonObject>{{{"type", "agent.started"}, {"worktreeId", wt}},
                                  {{"type", "agent.message"}, {"worktreeId", wt}, {"role", "assistant"}, {"content", "done"}},
                                  {{"type", "agent.completed"}, {"worktreeId", wt}}};
    });
    setReply("diff.get", [](const QJsonObject& r) {
        return QList<QJsonObject>{{{"type", "diff.result"}, {"worktreeId", r.value("worktreeId")}, {"diff", ""}, {"files", QJsonArray()}}};
    });
    setReply("terminal.write", [](const QJsonObject& r) {
        QJsonObject echo{{"type", "terminal.data"}, {"worktreeId", r.value("worktreeId")}, {"data", r.value("data")}};
        if (r.contains("terminalId")) echo.insert("terminalId", r.value("terminalId"));
        return QList<QJsonObject>{echo};
    });
}

namespace {

struct GitResult {
    int exitCode = -1;
    QByteArray out;
};

GitResult runGit(const QString& folder, const QStringList& args)
{
    QProcess git;
    git.setWorkingDirectory(folder);
    git.start(QStringLiteral("/usr/bin/git"), args);
    if (!git.waitForFinished(30000) || git.exitStatus() != QProcess::NormalExit) return {};
    return {git.exitCode(), git.readAllStandardOutput()};
}

QJsonObject typed(const QString& type, std::initializer_list<QPair<QString, QJsonValue>> fields)
{
    QJsonObject o{{QStringLiteral("type"), type}};
    for (const auto& f : fields) o.insert(f.first, f.second);
    return o;
}

} // namespace

std::optional<QString> FakeSidecar::insideWorktree(const QString& worktreeId, const QString& path) const
{
    const auto wt = m_worktrees.find(worktreeId);
    if (wt == m_worktrees.end() || path.isEmpty() || QDir::isAbsolutePath(path)) return std::nullopt;
    const QString root = QDir(wt->path).canonicalPath();
    const QString full = QDir::cleanPath(root + u'/' + path);
    if (!full.startsWith(root + u'/')) return std::nullopt;
    // A link inside the worktree must not lead out of it either.
    const QString parent = QFileInfo(full).absolutePath();
    const QString realParent = QFileInfo::exists(parent) ? QFileInfo(parent).canonicalFilePath() : parent;
    if (realParent != root && !realParent.startsWith(root + u'/')) return std::nullopt;
    return full;
}

void FakeSidecar::spawnTerminal(const QString& worktreeId, const QString& terminalId, const QString& command)
{
    auto* t = new Terminal;
    t->worktreeId = worktreeId;
    m_terminals.insert(terminalId, t);
    t->process.setWorkingDirectory(m_worktrees.value(worktreeId).path);
    t->process.setProcessChannelMode(QProcess::MergedChannels);
    connect(&t->process, &QProcess::readyRead, this, [this, t, terminalId] {
        const QByteArray data = t->process.readAll();
        t->replay = (t->replay + data).right(256 * 1024);
        push(typed("terminal.data", {{"worktreeId", t->worktreeId}, {"terminalId", terminalId}, {"data", QString::fromUtf8(data)}}));
    });
    connect(&t->process, &QProcess::finished, this, [this, t, terminalId](int code, QProcess::ExitStatus status) {
        if (const QByteArray rest = t->process.readAll(); !rest.isEmpty())
            push(typed("terminal.data", {{"worktreeId", t->worktreeId}, {"terminalId", terminalId}, {"data", QString::fromUtf8(rest)}}));
        push(typed("terminal.exited", {{"worktreeId", t->worktreeId},
                                       {"terminalId", terminalId},
                                       {"exitCode", status == QProcess::NormalExit ? code : -1}}));
        if (m_terminals.value(terminalId) == t) m_terminals.remove(terminalId);
        t->process.disconnect();
        QMetaObject::invokeMethod(this, [t] { delete t; }, Qt::QueuedConnection);
    });
    if (command.isEmpty())
        t->process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-s")});
    else
        t->process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
}

void FakeSidecar::installWorkingReplies()
{
    const auto error = [](const QString& message) { return QList<QJsonObject>{typed("error", {{"message", message}})}; };

    setReply("repo.resolve", [this](const QJsonObject& r) {
        const QString path = r.value("path").toString();
        const QFileInfo info(path);
        if (!info.isDir())
            return QList<QJsonObject>{typed("repo.resolve_error", {{"path", path}, {"error", "No such folder: " + path}})};
        const QString folder = info.canonicalFilePath();
        const GitResult top = runGit(folder, {"rev-parse", "--show-toplevel"});
        const bool git = top.exitCode == 0 && QString::fromUtf8(top.out).trimmed() == folder;
        const QString id = QStringLiteral("repo-%1").arg(m_nextId++);
        m_repoPaths.insert(id, folder);
        return QList<QJsonObject>{
            typed("repo.resolved", {{"repo", QJsonObject{{"id", id}, {"path", folder}, {"non_git", !git}}}})};
    });
    setReply("worktree.list", [this](const QJsonObject& r) {
        const QString repo = r.value("repoId").toString();
        QJsonArray list;
        if (m_repoPaths.contains(repo)) list.append(QJsonObject{{"path", m_repoPaths.value(repo)}});
        return QList<QJsonObject>{typed("worktree.list", {{"repoId", repo}, {"worktrees", list}})};
    });
    setReply("worktree.create", [this](const QJsonObject& r) {
        const QString repo = r.value("repoId").toString();
        if (!m_repoPaths.contains(repo))
            return QList<QJsonObject>{typed("worktree.create_error", {{"repoId", repo}, {"error", "Unknown repository " + repo}})};
        const QString path = m_repoPaths.value(repo);
        const GitResult head = runGit(path, {"rev-parse", "--abbrev-ref", "HEAD"});
        const QString id = QStringLiteral("wt-%1").arg(m_nextId++);
        m_worktrees.insert(id, {path, repo});
        return QList<QJsonObject>{typed(
            "worktree.created",
            {{"worktree", QJsonObject{{"id", id}, {"repo_id", repo}, {"path", path},
                                      {"branch", head.exitCode == 0 ? QString::fromUtf8(head.out).trimmed() : QString()},
                                      {"is_repo_workspace", true}}}})};
    });
    setReply("session.create", [this, error](const QJsonObject& r) {
        const QString wt = r.value("worktreeId").toString();
        if (!m_worktrees.contains(wt)) return error("Unknown worktree " + wt);
        const QString id = QStringLiteral("chat-%1").arg(m_nextId++);
        m_chatSessions[wt].append(id);
        return QList<QJsonObject>{typed("session.created", {{"worktreeId", wt},
                                                            {"session", QJsonObject{{"id", id}, {"status", "idle"}, {"name", "New chat"}}}})};
    });
    setReply("session.list", [this](const QJsonObject& r) {
        const QString wt = r.value("worktreeId").toString();
        QJsonArray list;
        for (const QString& id : m_chatSessions.value(wt)) list.append(QJsonObject{{"id", id}, {"status", "idle"}, {"name", "New chat"}});
        return QList<QJsonObject>{typed("session.list", {{"worktreeId", wt}, {"sessions", list}})};
    });
    setReply("messages.list", [](const QJsonObject& r) {
        return QList<QJsonObject>{typed("messages.list", {{"worktreeId", r.value("worktreeId")},
                                                          {"sessionId", r.value("sessionId")},
                                                          {"messages", QJsonArray()}})};
    });
    setReply("session.delete", [this](const QJsonObject& r) {
        const QString wt = r.value("worktreeId").toString(), id = r.value("sessionId").toString();
        m_chatSessions[wt].removeAll(id);
        return QList<QJsonObject>{typed("session.deleted", {{"worktreeId", wt}, {"sessionId", id}})};
    });
    setReply("file.save", [this](const QJsonObject& r) {
        const QString wt = r.value("worktreeId").toString(), path = r.value("path").toString();
        const auto full = insideWorktree(wt, path);
        QFile file(full.value_or(QString()));
        if (!full || !QDir().mkpath(QFileInfo(*full).absolutePath()) || !file.open(QIODevice::WriteOnly)
            || file.write(r.value("content").toString().toUtf8()) < 0)
            return QList<QJsonObject>{typed("file.save.error", {{"worktreeId", wt}, {"path", path}, {"error", "Cannot save " + path}})};
        return QList<QJsonObject>{typed("file.save.result", {{"worktreeId", wt}, {"path", path}})};
    });
    setReply("file.get", [this](const QJsonObject& r) {
        const QString wt = r.value("worktreeId").toString(), path = r.value("path").toString();
        const auto full = insideWorktree(wt, path);
        QFile file(full.value_or(QString()));
        if (!full || !file.open(QIODevice::ReadOnly))
            return QList<QJsonObject>{typed("file.result", {{"worktreeId", wt}, {"path", path}, {"error", "Cannot read " + path}})};
        QJsonObject answer = typed("file.result", {{"worktreeId", wt}, {"path", path}, {"content", QString::fromUtf8(file.readAll())}});
        const GitResult base = runGit(m_worktrees.value(wt).path, {"show", "HEAD:" + path});
        answer.insert("baseContent", base.exitCode == 0 ? QJsonValue(QString::fromUtf8(base.out)) : QJsonValue());
        return QList<QJsonObject>{answer};
    });
    setReply("diff.get", [this, error](const QJsonObject& r) {
        const QString wt = r.value("worktreeId").toString();
        if (!m_worktrees.contains(wt)) return error("Unknown worktree " + wt);
        const QString folder = m_worktrees.value(wt).path;
        QByteArray diff = runGit(folder, {"diff", "HEAD"}).out;
        QJsonArray files;
        int added = 0;
        for (const QByteArray& line : runGit(folder, {"status", "--porcelain", "-uall"}).out.split('\n')) {
            if (line.size() < 4) continue;
            const QString path = QString::fromUtf8(line.mid(3));
            files.append(QJsonObject{{"path", path}, {"status", QString::fromLatin1(line.left(2)).trimmed()}});
            if (line.startsWith("??")) diff += runGit(folder, {"diff", "--no-index", "--", "/dev/null", path}).out;
        }
        for (const QByteArray& line : diff.split('\n'))
            if (line.startsWith('+') && !line.startsWith("+++")) ++added;
        return QList<QJsonObject>{typed("diff.result", {{"worktreeId", wt}, {"diff", QString::fromUtf8(diff)}, {"files", files},
                                                        {"stats", QJsonObject{{"files", files.size()}, {"additions", added}}}})};
    });
    setReply("terminal.spawn", [this, error](const QJsonObject& r) {
        const QString wt = r.value("worktreeId").toString(), id = r.value("terminalId").toString();
        if (!m_worktrees.contains(wt)) return error("Unknown worktree " + wt);
        if (Terminal* t = m_terminals.value(id)) {
            if (r.value("forceReplay").toBool() && !t->replay.isEmpty())
                return QList<QJsonObject>{typed("terminal.data", {{"worktreeId", wt}, {"terminalId", id}, {"data", QString::fromUtf8(t->replay)}})};
            return QList<QJsonObject>();
        }
        spawnTerminal(wt, id, {});
        return QList<QJsonObject>();
    });
    setReply("terminal.write", [this](const QJsonObject& r) {
        if (Terminal* t = m_terminals.value(r.value("terminalId").toString())) t->process.write(r.value("data").toString().toUtf8());
        return QList<QJsonObject>();
    });
    setReply("terminal.detach", [](const QJsonObject&) { return QList<QJsonObject>(); });
    setReply("terminal.kill", [this](const QJsonObject& r) {
        if (Terminal* t = m_terminals.value(r.value("terminalId").toString())) t->process.kill();
        return QList<QJsonObject>();
    });
    setReply("run_script.run", [this, error](const QJsonObject& r) {
        const QString wt = r.value("worktreeId").toString(), id = r.value("terminalId").toString();
        if (!m_worktrees.contains(wt)) return error("Unknown worktree " + wt);
        if (Terminal* t = m_terminals.value(id)) t->process.kill();
        m_terminals.remove(id);
        spawnTerminal(wt, id, r.value("command").toString());
        return QList<QJsonObject>();
    });
}

} // namespace zenk::test
