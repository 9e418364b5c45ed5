#pragma once

#include <boost/asio/io_context.hpp>

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <expected>
#include <functional>
#include <sys/types.h>

namespace zenk::sidecar {

// The installed OpenCode engine's local server, started on first use: `opencode serve`
// on an ephemeral loopback port with a random password in its environment (HTTP basic
// auth), trusted only once the listening socket on that port is found to be this user's.
class OpenCodeEngine {
public:
    explicit OpenCodeEngine(QString program) : m_program(std::move(program)) {}
    ~OpenCodeEngine();

    using Answer = std::expected<QJsonValue, QString>;
    // One request to the engine; the decoded JSON answer or an error text.
    Answer request(const char* method, const QString& path, const QJsonObject& body = {});
    // The same without holding up the caller's thread: for requests the engine may answer
    // only after the user did something (an OAuth callback waits for the browser). The
    // answer is handed to `done` on `io`'s thread, within `timeoutSeconds`.
    void requestLater(boost::asio::io_context& io, const char* method, const QString& path, const QJsonObject& body,
                      int timeoutSeconds, std::function<void(const Answer&)> done);

    // Whether the socket listening on 127.0.0.1:port belongs to `uid`, read from the
    // kernel's tables (the files are parameters for tests).
    static bool listenerOwnedBy(unsigned short port, uid_t uid, const QStringList& tables = {"/proc/net/tcp", "/proc/net/tcp6"});

private:
    std::expected<void, QString> ensureRunning();
    static Answer call(unsigned short port, const QByteArray& password, const std::string& method, const QString& path,
                       const QJsonObject& body, int timeoutSeconds);

    QString m_program;
    pid_t m_pid = -1;
    unsigned short m_port = 0;
    QByteArray m_password;
};

} // namespace zenk::sidecar
