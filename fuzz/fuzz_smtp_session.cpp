// Feeds arbitrary bytes, in chunks the input itself chooses, to the catcher's SMTP
// session. Every reply must be a well-formed reply line, and no message handed on may
// exceed the size limit.
#include "SmtpSession.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace zenk::mailserver;

namespace {

void checkReplies(const QByteArray& replies)
{
    if (replies.isEmpty()) return;
    if (!replies.endsWith("\r\n")) std::abort();
    for (const QByteArray& line : replies.split('\n')) {
        if (line.isEmpty()) continue;
        if (line.size() < 5 || !line.endsWith('\r')) std::abort();
        for (int i = 0; i < 3; ++i) {
            if (line.at(i) < '0' || line.at(i) > '9') std::abort();
        }
        if (line.at(3) != ' ' && line.at(3) != '-') std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    SmtpLimits limits;
    limits.maxMessageSize = 4096;
    limits.maxRecipients = 4;
    limits.maxCommandLine = 256;
    limits.maxDataLine = 512;
    SmtpSession session("localhost", limits, [&](const SmtpEnvelope& envelope, const QByteArray& message) -> std::optional<SmtpReply> {
        if (message.size() > limits.maxMessageSize || envelope.rcptTo.size() > limits.maxRecipients) std::abort();
        return SmtpReply{250, "2.0.0 OK"};
    });
    session.setTlsAvailable(data[0] & 1);
    const size_t chunk = 1 + data[0] % 37;
    checkReplies(session.greeting());
    for (size_t i = 1; i < size; i += chunk) {
        const size_t n = std::min(chunk, size - i);
        checkReplies(session.feed(QByteArray(reinterpret_cast<const char*>(data + i), qsizetype(n))));
        if (session.wantsTls()) session.tlsStarted();
    }
    return 0;
}
