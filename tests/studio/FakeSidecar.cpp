#include "FakeSidecar.h"

#include <QJsonDocument>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>

namespace zenk::test {

FakeSidecar::FakeSidecar(QString token, QObject* parent) : QObject(parent), m_token(std::move(token)) {}

FakeSidecar::~FakeSidecar()
{
    stop();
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

} // namespace zenk::test
