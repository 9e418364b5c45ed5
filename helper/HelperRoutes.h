#pragma once

#include "ClientContext.h"
#include "LocalDomainRoute.h"
#include "PolkitCheck.h"
#include "SystemTrustStore.h"
#include "XPCServer.h"

#include "platform/helperproto/HelperVersion.h"
#include "platform/helperproto/Messages.h"

#include <QString>

#include <expected>
#include <functional>

namespace zenk::helper {

class AllowedCommands;
class MonitoredProcessManager;

// What the helper does for each route of its fixed message set. Every request arrives
// decoded (XPCServer refuses what does not decode) and is checked here before anything
// happens; its log line, naming the route and the caller, is written after that check.
//
// Requests that reach beyond the caller's own processes and files need the polkit
// action "dev.zenk.ZenkHelper.secure-action" for the calling process:
//   - "uninstall" removes the helper for every user: polkit may ask the user;
//   - "set-port" stores the one internal API port the helper keeps for all users. The
//     application sends it unattended at every start, so polkit is asked without
//     interaction: it is granted where a rule (or an earlier authentication that polkit
//     keeps) allows it, and refused otherwise.
// A refusal is the route's error AllowedCommandError::authorizationFailed.
class HelperRoutes {
public:
    struct Actions {
        AuthorizationCheck authorize;                                        // polkitAuthorizes
        std::function<std::expected<void, QString>()> uninstall;             // Uninstaller::uninstallFromXPC
        std::function<std::expected<void, QString>(const QString&)> update;  // updateHelperTool
    };

    HelperRoutes(MonitoredProcessManager& manager, AllowedCommands& commands, QString sharedDir, HelperVersion version,
                 Actions actions);

    // The files through which "local-host-names" routes the local top-level domain
    // (default: the real system's, nothing restarted).
    void setLocalDomainSystem(LocalDomainSystem system) { m_localDomain = std::move(system); }
    // The trust store that "trust-local-authority" writes into (default: the real
    // system's, nothing run).
    void setSystemTrustStore(SystemTrustStore store) { m_trustStore = std::move(store); }

    // Registers every route on the server, in the order of the message set.
    void addTo(XPCServer& server);

    std::expected<AllowedCommandReply, RouteFailure> process(const AllowedCommandMessage& message, const ClientContext& client);
    std::expected<MonitorProcessReply, RouteFailure> monitorProcess(const MonitorProcessCommandMessage& message,
                                                                    const ClientContext& client);
    std::expected<MonitorProcessReply, RouteFailure> stopMonitoredProcess(const MonitorProcessCommandMessage& message,
                                                                          const ClientContext& client);
    std::expected<ProcessLogCommandMessageReply, RouteFailure> processLog(const ProcessLogCommandMessage& message,
                                                                          const ClientContext& client);
    // Ports 1 to 65535.
    std::expected<SetPortCommandMessageReply, RouteFailure> setPort(const SetPortCommandMessage& message,
                                                                    const ClientContext& client);
    std::expected<NoMessage, RouteFailure> uninstall(const ClientContext& client);
    // A refused update is the route's error, with the reason.
    std::expected<NoMessage, RouteFailure> update(const FileURLMessage& message, const ClientContext& client);
    std::expected<HelperVersionReply, RouteFailure> helperVersion(const ClientContext& client);
    // The caller's folder of optional services (ensureUserServicesFolder for the peer's
    // uid, never one from a message).
    std::expected<UserServicesFolderReply, RouteFailure> userServicesFolder(const ClientContext& client);
    // The caller's monitored processes, then their starts and ends on `sink`, scoped to
    // the peer's uid.
    // The caller's site names (decoded only when every one is a host name of the local
    // domain): setLocalHostNames for the peer's uid, never one from a message.
    std::expected<LocalHostNamesReply, RouteFailure> localHostNames(const LocalHostNamesMessage& message,
                                                                    const ClientContext& client);
    // The caller's local certificate authority into the system's trust store, as the
    // peer's uid's one file (trustLocalAuthority), and out of it again.
    std::expected<LocalAuthorityReply, RouteFailure> trustLocalAuthority(const LocalAuthorityMessage& message,
                                                                         const ClientContext& client);
    std::expected<NoMessage, RouteFailure> removeLocalAuthority(const ClientContext& client);
    std::expected<WatchMonitoredProcessesReply, RouteFailure> watchMonitoredProcesses(const ClientContext& client,
                                                                                    const std::shared_ptr<EventSink>& sink);

private:
    MonitoredProcessManager& m_manager;
    AllowedCommands& m_commands;
    QString m_sharedDir;
    HelperVersion m_version;
    Actions m_actions;
    LocalDomainSystem m_localDomain;
    SystemTrustStore m_trustStore;
};

} // namespace zenk::helper
