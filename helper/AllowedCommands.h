#pragma once

#include "ClientContext.h"
#include "PolkitCheck.h"

#include "platform/helperproto/Messages.h"

#include <QString>
#include <QStringList>

#include <expected>
#include <functional>

#include <sys/types.h>

namespace zenk::helper {

class MonitoredProcessManager;

// The "process" route runs no shell. A command line must be one of these shapes (the
// lines the application builds); anything else is refused with an error reply:
//
//   exec /bin/kill -9 -<pgid>        kill a process group
//   exec /bin/kill -9 <pid>          kill one process
//   exec /bin/kill -HUP <pid>        reload (nginx: the pid of its PID file)
//   exec ps aux | grep '[n]ame' | awk '{print $2}' | xargs sudo /bin/kill -9[; ...]
//                                    kill by name, one segment per name
//
// The whole line must be one shape: nothing may follow it, not even a line break.
// Numbers are plain decimals greater than 1. A kill reaches only processes the helper
// monitors for the calling user (and their groups) or processes the caller owns: those
// of the calling user (real and effective uid), or, for a caller running as root, the
// processes it started itself (its descendants). A group is killed only when every
// member qualifies. Kill by name matches the name as a fixed text inside the process's
// command line (never the helper or the caller itself) and skips processes that do not
// qualify. Each process is held by a pidfd from before its check until its signal, so
// a pid reused in between is never signalled.
struct ParsedCommand {
    enum class Kind { killProcessGroup, killProcess, hangUp, killByName };
    Kind kind = Kind::killProcess;
    pid_t target = 0;
    QStringList names;
};

std::expected<ParsedCommand, QString> parseAllowedCommand(const QString& line);

class AllowedCommands {
public:
    // `authorize` answers whether the polkit action is granted to the caller (the user
    // may be asked); without one, polkitAuthorizes.
    AllowedCommands(MonitoredProcessManager& manager, AuthorizationCheck authorize);

    // The "process" route: checks, runs and answers status 0 with two empty texts.
    // Refusals are the error texts (a layer error for the client); an authorizedCommand
    // that polkit denies is AllowedCommandError::authorizationFailed. The line is logged
    // once its shape has been checked, refused lines with their reason.
    struct Refusal {
        QString text;
        bool authorizationFailed = false;
    };
    std::expected<AllowedCommandReply, Refusal> runAllowedCommand(const AllowedCommandMessage& message,
                                                                  const ClientContext& client);

private:
    std::expected<void, QString> execute(const ParsedCommand& command, const ClientContext& client);

    MonitoredProcessManager& m_manager;
    AuthorizationCheck m_authorize;
};

} // namespace zenk::helper
