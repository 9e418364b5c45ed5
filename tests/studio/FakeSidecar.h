#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QWebSocket;
class QWebSocketServer;

namespace zenk::test {

// A scripted devtools sidecar on 127.0.0.1: a WebSocket at "/ws" that takes only the
// given token (query item "token"), refuses a handshake with an Origin header or with a
// Host other than 127.0.0.1:<port>, records every message it receives and answers from
// a table of replies by type. Tests push events with `push`; `stop` drops every client
// as a dying sidecar would.
class FakeSidecar : public QObject {
    Q_OBJECT
public:
    using Reply = std::function<QList<QJsonObject>(const QJsonObject& request)>;

    explicit FakeSidecar(QString token, QObject* parent = nullptr);
    ~FakeSidecar() override;

    // 0: any free port. False when the port cannot be had.
    bool listen(quint16 port = 0);
    quint16 port() const;
    void stop();

    // The default table answers the handshake and the worktree flow: server.info,
    // models.list, repo.resolve, worktree.create, session.create, session.list,
    // agent.prompt (started, message, completed), diff.get, terminal.spawn/write.
    void installDefaultReplies();
    // A table that works on real folders, enough for the sidecar's conformance script:
    // repositories by their folders (git, or a plain folder), the site's own worktree,
    // chat sessions in memory, files read and saved inside the worktree only, the diff
    // with untracked files, and terminals as shell processes (no pseudo-terminal) with a
    // replay of what they wrote. Replaces the default replies of the same types.
    void installWorkingReplies();
    void setReply(const QString& type, Reply reply) { m_replies.insert(type, std::move(reply)); }

    void push(const QJsonObject& message);
    QList<QJsonObject> received() const { return m_received; }
    QList<QJsonObject> receivedOfType(const QString& type) const;
    void clearReceived() { m_received.clear(); }
    int connectionCount() const { return m_connections; }
    int refusedCount() const { return m_refused; }
    int openClients() const { return int(m_clients.size()); }

signals:
    void messageReceived(const QJsonObject& message);

private:
    void onNewConnection();
    void onText(QWebSocket* socket, const QString& text);

    QString m_token;
    QWebSocketServer* m_server = nullptr;
    QList<QWebSocket*> m_clients;
    QHash<QString, Reply> m_replies;
    QList<QJsonObject> m_received;
    int m_connections = 0;
    int m_refused = 0;

    struct Terminal;
    struct Worktree {
        QString path, repoId;
    };
    QHash<QString, QString> m_repoPaths;        // repo id → folder
    QHash<QString, Worktree> m_worktrees;       // worktree id → folder
    QHash<QString, QStringList> m_chatSessions; // worktree id → session ids
    QHash<QString, Terminal*> m_terminals;      // terminal id → process
    int m_nextId = 1;
    void spawnTerminal(const QString& worktreeId, const QString& terminalId, const QString& command);
    std::optional<QString> insideWorktree(const QString& worktreeId, const QString& path) const;
};

} // namespace zenk::test
