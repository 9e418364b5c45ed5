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
// While it runs, it is recorded under the data folder (engineRecords), so that the
// application can end it should this sidecar be killed without a chance to.
class OpenCodeEngine {
public:
    OpenCodeEngine(QString program, QString dataDir) : m_program(std::move(program)), m_dataDir(std::move(dataDir)) {}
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
    // The engine has ended (or is being ended): reaped when `wait`, and its record removed.
    void ended(bool wait);
    static Answer call(unsigned short port, const QByteArray& password, const std::string& method, const QString& path,
                       const QJsonObject& body, int timeoutSeconds);

    QString m_program;
    QString m_dataDir;
    pid_t m_pid = -1;
    unsigned short m_port = 0;
    QByteArray m_password;
};

} // namespace zenk::sidecar
