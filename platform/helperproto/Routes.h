#pragma once

#include "platform/helperproto/Messages.h"

namespace zenk {

// A route is a one-component path typed by its message and reply. Routes with a reply
// declare AllowedCommandError as their error type.
template <class MessageT, class ReplyT>
struct Route {
    using Message = MessageT;
    using Reply = ReplyT;
    const char* name;
};

inline constexpr Route<AllowedCommandMessage, AllowedCommandReply> processRoute{"process"};
inline constexpr Route<MonitorProcessCommandMessage, MonitorProcessReply> monitorProcessRoute{"monitor-process"};
inline constexpr Route<MonitorProcessCommandMessage, MonitorProcessReply> stopMonitoredProcessRoute{"stop-monitored-process"};
inline constexpr Route<ProcessLogCommandMessage, ProcessLogCommandMessageReply> processLogRoute{"process-log"};
inline constexpr Route<SetPortCommandMessage, SetPortCommandMessageReply> setPortRoute{"set-port"};
// Served by the helper only; the application has no client code for them.
inline constexpr Route<NoMessage, NoMessage> uninstallRoute{"uninstall"};
inline constexpr Route<FileURLMessage, NoMessage> updateRoute{"update"};
// The installation probe asks the helper that answers on the socket for its version.
inline constexpr Route<NoMessage, HelperVersionReply> helperVersionRoute{"helper-version"};
// The application asks for its own folder of optional services before they start; the
// helper makes it for the connecting uid (never a uid from the message).
inline constexpr Route<NoMessage, UserServicesFolderReply> userServicesFolderRoute{"user-services-folder"};
// The application sends its site names here at start and whenever its sites change; the
// helper routes the local top-level domain and, where only the hosts file can carry it,
// keeps the caller's names there (its own lines, never another user's).
inline constexpr Route<LocalHostNamesMessage, LocalHostNamesReply> localHostNamesRoute{"local-host-names"};
// The application sends its local certificate authority here when it is made or
// replaced: the helper checks it (a self-signed authority limited to local names) and
// puts it into the system's trust store as the caller's one file, replacing the caller's
// earlier one. "remove-local-authority" takes the caller's file out again, and only it.
inline constexpr Route<LocalAuthorityMessage, LocalAuthorityReply> trustLocalAuthorityRoute{"trust-local-authority"};
inline constexpr Route<NoMessage, NoMessage> removeLocalAuthorityRoute{"remove-local-authority"};
// The application keeps one connection open on this route: the first answer lists the
// caller's monitored processes, then the helper sends a MonitoredProcessEvent frame
// whenever one of them starts or ends. Its closing tells the application that the
// helper went away.
inline constexpr Route<NoMessage, WatchMonitoredProcessesReply> watchMonitoredProcessesRoute{"watch-monitored-processes"};

} // namespace zenk
