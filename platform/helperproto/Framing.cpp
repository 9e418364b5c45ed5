#include "platform/helperproto/Framing.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace zenk::framing {

QByteArray encodeFrame(const QJsonObject& object)
{
    const QByteArray body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    QByteArray frame;
    frame.reserve(body.size() + 4);
    const quint32 n = quint32(body.size());
    frame.append(char((n >> 24) & 0xff));
    frame.append(char((n >> 16) & 0xff));
    frame.append(char((n >> 8) & 0xff));
    frame.append(char(n & 0xff));
    frame.append(body);
    return frame;
}

static quint32 rawLength(const char header[4])
{
    const auto* b = reinterpret_cast<const unsigned char*>(header);
    return (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]);
}

std::optional<quint32> decodeLength(const char header[4])
{
    const quint32 n = rawLength(header);
    if (n > maxFrameSize)
        return std::nullopt;
    return n;
}

std::expected<QJsonObject, QString> parseBody(const QByteArray& body)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        return std::unexpected(QStringLiteral("malformed frame: ") + error.errorString());
    if (!doc.isObject())
        return std::unexpected(QStringLiteral("malformed frame: not a JSON object"));
    return doc.object();
}

bool writeAll(int fd, const QByteArray& bytes)
{
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::send(fd, p, size_t(left), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

// Reads exactly `size` bytes; 1 = ok, 0 = clean end before any byte, -1 = error/short.
static int readExactly(int fd, char* buffer, size_t size)
{
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::recv(fd, buffer + got, size - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            return got == 0 ? 0 : -1;
        got += size_t(n);
    }
    return 1;
}

ReadResult readFrame(int fd, QByteArray& body, quint32* announcedLength)
{
    char header[4];
    const int h = readExactly(fd, header, 4);
    if (h == 0)
        return ReadResult::closed;
    if (h < 0)
        return ReadResult::failed;
    const quint32 raw = rawLength(header);
    if (announcedLength)
        *announcedLength = raw;
    if (raw > maxFrameSize)
        return ReadResult::oversized;
    body.resize(qsizetype(raw));
    if (raw > 0 && readExactly(fd, body.data(), raw) != 1)
        return ReadResult::failed;
    return ReadResult::frame;
}

} // namespace zenk::framing
