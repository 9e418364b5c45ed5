// The default route of Shell's kill and reload command lines: the privileged helper's
// "process" route, as a standard (not authorised) command with no environment and no
// working folder. The helper answers as soon as it has accepted the command.

#include "core/Shell.h"

#ifdef ZENK_HAVE_HELPERPROTO
#include "platform/helperproto/Routes.h"
#include "platform/helperproto/XPCClient.h"
#endif

namespace zenk {

void sendThroughHelper(const QString& commandLine, std::function<void(const Shell::ProcessRouteReply&)> reply)
{
#ifdef ZENK_HAVE_HELPERPROTO
    AllowedCommand command;
    command.customCommand = commandLine;
    XPCClientHelper::shared().client.send(
        processRoute, AllowedCommandMessage::standardCommand(command),
        std::function<void(std::expected<AllowedCommandReply, XPCError>)>(
            [reply = std::move(reply)](std::expected<AllowedCommandReply, XPCError> result) {
                if (!reply)
                    return;
                if (!result) {
                    reply(std::unexpected(result.error().toString()));
                    return;
                }
                QString text = QStringLiteral("terminationStatus %1").arg(result->terminationStatus);
                if (result->standardOutput && !result->standardOutput->isEmpty())
                    text += QStringLiteral(", output: ") + *result->standardOutput;
                if (result->standardError && !result->standardError->isEmpty())
                    text += QStringLiteral(", error: ") + *result->standardError;
                reply(text);
            }));
#else
    if (reply)
        reply(std::unexpected(QStringLiteral("the helper client is not part of this build")));
#endif
}

} // namespace zenk
