// Feeds arbitrary bytes through the helper's socket as a client would send them: the
// frame reader splits them into frames, each body is parsed and the message of every
// route is decoded. Whatever decodes must encode back to itself, and a command line
// the "process" route admits must hold a real target.
#include "helper/AllowedCommands.h"
#include "platform/helperproto/Framing.h"
#include "platform/helperproto/Messages.h"

#include <QJsonValue>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

using namespace zenk;

namespace {

template <class T>
void decodeBothWays(const QJsonValue& value)
{
    const auto decoded = T::fromJson(value);
    if (!decoded) {
        (void)decoded.error().description.size();
        return;
    }
    const auto again = T::fromJson(QJsonValue(decoded->toJson()));
    if (!again || !(*again == *decoded)) std::abort();
}

void checkCommandLine(const AllowedCommandMessage& message)
{
    if (!message.command.customCommand) return;
    const auto parsed = helper::parseAllowedCommand(*message.command.customCommand);
    if (!parsed) return;
    if (parsed->kind == helper::ParsedCommand::Kind::killByName) {
        if (parsed->names.isEmpty()) std::abort();
        for (const QString& name : parsed->names) {
            if (name.isEmpty() || name.contains(u'\'') || name.contains(u'\n') || name.contains(u'\r')) std::abort();
        }
    } else if (parsed->target <= 1) {
        std::abort();
    }
}

void decodeMessage(const QJsonObject& request)
{
    const QJsonValue message = request.value(QStringLiteral("message"));
    const QJsonValue reply = request.value(QStringLiteral("reply"));
    decodeBothWays<AllowedCommandMessage>(message);
    if (const auto command = AllowedCommandMessage::fromJson(message)) checkCommandLine(*command);
    decodeBothWays<AllowedCommandReply>(reply);
    decodeBothWays<MonitorProcessCommandMessage>(message);
    decodeBothWays<MonitorProcessReply>(reply);
    decodeBothWays<ProcessLogCommandMessage>(message);
    decodeBothWays<ProcessLogCommandMessageReply>(reply);
    decodeBothWays<SetPortCommandMessage>(message);
    decodeBothWays<SetPortCommandMessageReply>(reply);
    decodeBothWays<FileURLMessage>(message);
    const QJsonValue error = request.value(QStringLiteral("error")).toObject().value(QStringLiteral("handler"));
    if (const auto decoded = allowedCommandErrorFromJson(error)) {
        const auto again = allowedCommandErrorFromJson(allowedCommandErrorToJson(*decoded));
        if (!again || *again != *decoded) std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The whole input must fit the socket's buffer: it is written before anything reads.
    if (size > 100000) return 0;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    const int buffer = 1 << 18;
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    ::setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    if (size > 0 && !framing::writeAll(fds[0], QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)))) std::abort();
    ::close(fds[0]);

    size_t consumed = 0;
    QByteArray body;
    for (;;) {
        quint32 announced = 0;
        const auto result = framing::readFrame(fds[1], body, &announced);
        if (result != framing::ReadResult::frame) {
            if (result == framing::ReadResult::oversized && announced <= framing::maxFrameSize) std::abort();
            if (result == framing::ReadResult::closed && consumed != size) std::abort();
            break;
        }
        if (announced != quint32(body.size()) || body.size() > qsizetype(framing::maxFrameSize)) std::abort();
        consumed += 4 + size_t(body.size());
        const auto parsed = framing::parseBody(body);
        if (!parsed) continue;
        // A parsed body encodes back to a frame the reader gives back unchanged in meaning.
        const QByteArray frame = framing::encodeFrame(*parsed);
        const auto length = framing::decodeLength(frame.constData());
        if (!length || *length != quint32(frame.size() - 4)) std::abort();
        decodeMessage(*parsed);
    }
    ::close(fds[1]);
    return 0;
}
