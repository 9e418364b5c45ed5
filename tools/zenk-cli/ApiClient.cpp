#include "ApiClient.h"

#include "CliSupport.h"

#include "api/ApiSecret.h"
#include "core/Paths.h"
#include "core/ZenkConfig.h"
#include "platform/ListenerOwner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace zenk::cli {

namespace {

// The routes answer at once, except a few that wait for the application's main thread.
constexpr int kTimeoutSeconds = 60;

class Socket {
public:
    Socket() : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    ~Socket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

QString systemError(const char* what)
{
    return QString::fromLatin1(what) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

bool sendAll(int fd, const QByteArray& bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

// The reply to one request on a connection the server closes after it (the request
// says "Connection: close"): status line, headers, a body of Content-Length bytes (or
// up to the end without one).
std::expected<ApiReply, QString> readReply(int fd)
{
    QByteArray data;
    char buffer[16384];
    qsizetype headerEnd = -1;
    std::optional<qsizetype> length;
    for (;;) {
        if (headerEnd >= 0 && length && data.size() - headerEnd >= *length)
            break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::unexpected(systemError("reading Zenk's answer"));
        if (n == 0)
            break;
        data.append(buffer, n);
        if (headerEnd < 0) {
            const qsizetype end = data.indexOf("\r\n\r\n");
            if (end < 0)
                continue;
            headerEnd = end + 4;
            for (const QByteArray& line : data.left(end).split('\n')) {
                const qsizetype colon = line.indexOf(':');
                if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length")
                    length = line.mid(colon + 1).trimmed().toLongLong();
            }
        }
    }
    if (headerEnd < 0)
        return std::unexpected(QStringLiteral("Zenk's API closed the connection without an answer."));
    const QList<QByteArray> status = data.left(data.indexOf("\r\n")).split(' ');
    ApiReply reply;
    reply.status = status.size() >= 2 ? status.at(1).toInt() : 0;
    reply.body = data.mid(headerEnd, length.value_or(-1));
    if (reply.status == 0)
        return std::unexpected(QStringLiteral("Zenk's API gave an answer that is not HTTP."));
    return reply;
}

} // namespace

QJsonValue ApiReply::json() const
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (document.isObject())
        return document.object();
    if (document.isArray())
        return document.array();
    return {};
}

QString ApiReply::error() const
{
    const QString text = json().toObject().value(QStringLiteral("error")).toString();
    return text.isEmpty() ? QStringLiteral("Zenk answered with status %1.").arg(status) : text;
}

QString queryValue(const QString& value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

std::expected<ApiReply, QString> apiRequest(const QByteArray& method, const QString& target, const QJsonObject& body)
{
    const qint64 configured = ZenkConfig::load().apiPort;
    if (configured <= 0 || configured > 65535)
        return std::unexpected(QStringLiteral("The API port in config/zenk.json (%1) is not a port.").arg(configured));
    const quint16 port = quint16(configured);
    const auto secret = apisecret::read(Paths::baseDir());
    if (!secret)
        return std::unexpected(QStringLiteral("Zenk's API secret cannot be read (") + secret.error()
                               + QStringLiteral("): start Zenk once, then try again."));

    Socket socket;
    if (socket.fd() < 0)
        return std::unexpected(systemError("socket"));
    const timeval timeout{kTimeoutSeconds, 0};
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0)
        return std::unexpected(QStringLiteral("Zenk is not running: nothing answers on 127.0.0.1:%1.").arg(port));

    sockaddr_in local{};
    socklen_t localLength = sizeof local;
    if (::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&local), &localLength) != 0)
        return std::unexpected(systemError("getsockname"));
    if (!verifyOwnServer(QStringLiteral("127.0.0.1"), port, ntohs(local.sin_port)))
        return std::unexpected(QStringLiteral("What answers on 127.0.0.1:%1 is not your Zenk (it runs as another user); "
                                              "your API secret was not sent.")
                                   .arg(port));

    const QByteArray payload = body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact);
    QByteArray request = method + ' ' + target.toUtf8() + " HTTP/1.1\r\n";
    request += "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
    request += QByteArray(apisecret::headerName) + ": " + *secret + "\r\n";
    request += "Connection: close\r\n";
    if (method != "GET")
        request += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(payload.size()) + "\r\n";
    request += "\r\n" + payload;
    if (!sendAll(socket.fd(), request))
        return std::unexpected(systemError("sending to Zenk"));
    return readReply(socket.fd());
}

std::optional<ApiReply> askZenk(const QByteArray& method, const QString& target, const QJsonObject& body)
{
    auto reply = apiRequest(method, target, body);
    if (!reply) {
        err(reply.error());
        return std::nullopt;
    }
    if (reply->status != 200) {
        err(reply->error());
        return std::nullopt;
    }
    return *reply;
}

int answerCommand(const Arguments& a, const QByteArray& method, const QString& target, const QJsonObject& body,
                  const std::function<void(const QJsonValue&)>& print)
{
    const auto reply = askZenk(method, target, body);
    if (!reply)
        return 1;
    if (a.has(QStringLiteral("json")))
        out(QString::fromUtf8(reply->body));
    else
        print(reply->json());
    return 0;
}

QString optionQuery(const Arguments& a, std::initializer_list<const char*> names, QStringList leading)
{
    for (const char* name : names) {
        const QString value = a.option(QString::fromLatin1(name));
        if (!value.isEmpty())
            leading << QString::fromLatin1(name) + QLatin1Char('=') + queryValue(value);
    }
    return leading.join(QLatin1Char('&'));
}

} // namespace zenk::cli
