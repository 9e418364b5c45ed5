#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <expected>
#include <functional>
#include <optional>
#include <sys/types.h>

class QWebSocket;

namespace zenk {

// What a studio owner needs of its sidecar connection; tests put a recorder in its place.
class SidecarLink {
public:
    virtual ~SidecarLink() = default;
    // Hands the message to an open socket: false when none is open (nothing is queued).
    virtual bool send(const QJsonObject& message) = 0;
    // Asks for a connection (and keeps it, reconnecting after drops).
    virtual void connectToSidecar() = 0;
};

// The one client of the devtools sidecar, for every part of the application that talks
// to it (the studio, the AI providers, the model picker, the status probe).
//
// The WebSocket client of the devtools sidecar: ws://<host>:<port>/ws?token=<token>.
// It delivers every frame as a parsed value (a frame that is not a JSON object as a
// null value), reports every change of its state and reconnects after a drop, waiting
// 2^n seconds (capped at 15 s) where n counts the attempts since a socket last opened.
//
// Before it opens a socket it looks up who listens on the port: only a listener of this
// user gets the token; any other owner gives the error "held by another user".
//
// Lives on one thread (the owner's); every member runs there except the static
// closeAll/reconnectAll, which post to each client.
class DevtoolsClient : public QObject, public SidecarLink {
    Q_OBJECT
public:
    enum class State { error, idle, connecting, open, disconnected };
    struct Status {
        State state = State::idle;
        QString message;   // with `error`
        bool operator==(const Status&) const = default;
    };
    static QString stateName(State state);

    // The application's sidecar: ZenkDevtools' host, port and token file.
    explicit DevtoolsClient(QObject* parent = nullptr);
    // `token` is read at every connection attempt (the file may be made later).
    DevtoolsClient(QString host, quint16 port, std::function<std::optional<QString>()> token, QObject* parent = nullptr);
    ~DevtoolsClient() override;

    std::function<void(const QJsonValue&)> onMessage;
    std::function<void(const Status&)> onStatusChange;
    // The Studio switch, read before every attempt: off means no attempt.
    std::function<bool()> enabled = [] { return true; };
    // Who listens on a port (injectable for tests); the default reads the kernel tables.
    std::function<std::optional<uid_t>(quint16)> listenerOwner;
    // This user's id (injectable for tests).
    uid_t ownUid;

    void connectToSidecar() override;
    void disconnectFromSidecar();
    bool send(const QJsonObject& message) override;

    Status status() const { return m_status; }
    quint16 port() const { return m_port; }
    // The token as the next connection attempt would read it.
    std::optional<QString> token() const { return m_token ? m_token() : std::nullopt; }
    bool wantsConnection() const { return m_wantsConnection; }
    int reconnectAttempts() const { return m_reconnectAttempts; }
    // The delay before reconnect attempt n (0-based): 2^n seconds, at most 15.
    static int reconnectDelaySeconds(int attempts);
    // Scale of the reconnect delays (tests shorten them).
    void setDelayUnitMs(int ms) { m_delayUnitMs = ms; }

    // An HTTP answer of the sidecar.
    struct HttpReply {
        int status = 0;
        QByteArray body;
    };
    // Blocking: GET `path` on the sidecar at 127.0.0.1:`port` with `token`. The token goes
    // out only on a connection whose server end belongs to this user: the listener is
    // looked up before connecting and the accepted socket of this very connection after.
    // An error says what stopped it (nothing listens, another user holds the port, no
    // token, no answer within `timeoutMs`).
    static std::expected<HttpReply, QString> get(const QString& path, quint16 port, const std::optional<QString>& token,
                                                 int timeoutMs);

    // Why `port` must not get the token, or nothing when a listener of `uid` holds it.
    static std::optional<QString> refusal(quint16 port, const std::optional<uid_t>& owner, uid_t uid);

    // Every client: close with code 1000 and no reconnect (the Studio switch off), or
    // reopen at once the ones that want a connection (switched on again, or the sidecar
    // runs again), their pauses between attempts starting over from the shortest.
    static void closeAll();
    static void reconnectAll();

private:
    void performConnect();
    void setStatus(State state, const QString& message = {});
    void handleDrop(const QString& message);
    void scheduleReconnect();
    void closeIntentionally();

    QString m_host;
    quint16 m_port;
    std::function<std::optional<QString>()> m_token;
    QWebSocket* m_socket = nullptr;
    // A child, so that it moves with the client: the orchestrator runs its client on a
    // thread of its own, and a timer left on the main thread cannot be started there.
    QTimer m_reconnectTimer{this};
    Status m_status;
    int m_reconnectAttempts = 0;
    int m_delayUnitMs = 1000;
    bool m_intentionallyClosed = false;
    bool m_wantsConnection = false;
};

} // namespace zenk
