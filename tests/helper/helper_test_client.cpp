// Sends one "set-port" to the helper and prints the outcome: "reply: <log>" (exit 0)
// or "error: <error>" (exit 2). Usage: zenk-helper-test-client <socket> <port>
#include "platform/helperproto/XPCClient.h"

#include <QString>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <socket> <port>\n", argv[0]);
        return 1;
    }
    zenk::XPCClient client(QString::fromLocal8Bit(argv[1]));
    auto reply = client.sendSync(zenk::setPortRoute,
                                 zenk::SetPortCommandMessage::standardCommand({QString::fromLatin1(argv[2]).toLongLong()}),
                                 10000);
    if (!reply) {
        std::printf("error: %s\n", qPrintable(reply.error().toString()));
        return 2;
    }
    std::printf("reply: %s\n", qPrintable(reply->log.value_or(QString())));
    return 0;
}
