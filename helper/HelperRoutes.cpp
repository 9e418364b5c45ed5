#include "HelperRoutes.h"

#include "AllowedCommands.h"
#include "HelperLog.h"
#include "MonitoredProcessManager.h"
#include "UserServicesFolder.h"

#include "platform/helperproto/Routes.h"

#include <pwd.h>
#include <unistd.h>

namespace zenk::helper {

namespace {

RouteFailure refusedByPolkit(const char* route, const ClientContext& client)
{
    logRequest(route, client, QStringLiteral("refused: polkit did not authorize the caller"));
    return RouteFailure{AllowedCommandError::authorizationFailed, {}};
}

RouteFailure layerError(const QString& text)
{
    return RouteFailure{std::nullopt, text};
}

// The user's primary group from the password database, else the peer's group.
gid_t primaryGroup(uid_t uid, gid_t peerGid)
{
    passwd entry {};
    passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &entry, buffer, sizeof(buffer), &found) == 0 && found)
        return found->pw_gid;
    return peerGid;
}

} // namespace

HelperRoutes::HelperRoutes(MonitoredProcessManager& manager, AllowedCommands& commands, QString sharedDir,
                           HelperVersion version, Actions actions)
    : m_manager(manager)
    , m_commands(commands)
    , m_sharedDir(std::move(sharedDir))
    , m_version(std::move(version))
    , m_actions(std::move(actions))
{
    if (!m_actions.authorize)
        m_actions.authorize = &polkitAuthorizes;
}

void HelperRoutes::addTo(XPCServer& server)
{
    server.addRoute<AllowedCommandMessage, AllowedCommandReply>(
        processRoute, [this](const AllowedCommandMessage& m, const ClientContext& c) { return process(m, c); });
    server.addRoute<MonitorProcessCommandMessage, MonitorProcessReply>(
        monitorProcessRoute, [this](const MonitorProcessCommandMessage& m, const ClientContext& c) { return monitorProcess(m, c); });
    server.addRoute<MonitorProcessCommandMessage, MonitorProcessReply>(
        stopMonitoredProcessRoute,
        [this](const MonitorProcessCommandMessage& m, const ClientContext& c) { return stopMonitoredProcess(m, c); });
    server.addRoute<ProcessLogCommandMessage, ProcessLogCommandMessageReply>(
        processLogRoute, [this](const ProcessLogCommandMessage& m, const ClientContext& c) { return processLog(m, c); });
    server.addRoute<SetPortCommandMessage, SetPortCommandMessageReply>(
        setPortRoute, [this](const SetPortCommandMessage& m, const ClientContext& c) { return setPort(m, c); });
    server.addRoute<NoMessage, NoMessage>(uninstallRoute, [this](const NoMessage&, const ClientContext& c) { return uninstall(c); });
    server.addRoute<FileURLMessage, NoMessage>(
        updateRoute, [this](const FileURLMessage& m, const ClientContext& c) { return update(m, c); });
    server.addRoute<NoMessage, HelperVersionReply>(
        helperVersionRoute, [this](const NoMessage&, const ClientContext& c) { return helperVersion(c); });
    server.addRoute<NoMessage, UserServicesFolderReply>(
        userServicesFolderRoute, [this](const NoMessage&, const ClientContext& c) { return userServicesFolder(c); });
    server.addRoute<LocalHostNamesMessage, LocalHostNamesReply>(
        localHostNamesRoute, [this](const LocalHostNamesMessage& m, const ClientContext& c) { return localHostNames(m, c); });
    server.addRoute<LocalAuthorityMessage, LocalAuthorityReply>(
        trustLocalAuthorityRoute,
        [this](const LocalAuthorityMessage& m, const ClientContext& c) { return trustLocalAuthority(m, c); });
    server.addRoute<NoMessage, NoMessage>(
        removeLocalAuthorityRoute, [this](const NoMessage&, const ClientContext& c) { return removeLocalAuthority(c); });
    server.addWatchRoute<NoMessage, WatchMonitoredProcessesReply>(
        watchMonitoredProcessesRoute,
        [this](const NoMessage&, const ClientContext& c, const std::shared_ptr<EventSink>& sink) {
            return watchMonitoredProcesses(c, sink);
        });
}

std::expected<AllowedCommandReply, RouteFailure> HelperRoutes::process(const AllowedCommandMessage& message,
                                                                       const ClientContext& client)
{
    auto reply = m_commands.runAllowedCommand(message, client);
    if (reply)
        return *reply;
    if (reply.error().authorizationFailed)
        return std::unexpected(RouteFailure{AllowedCommandError::authorizationFailed, {}});
    return std::unexpected(layerError(reply.error().text));
}

std::expected<MonitorProcessReply, RouteFailure> HelperRoutes::monitorProcess(const MonitorProcessCommandMessage& message,
                                                                              const ClientContext& client)
{
    auto reply = m_manager.startProcess(message, client);
    if (!reply)
        return std::unexpected(layerError(reply.error()));
    return *reply;
}

std::expected<MonitorProcessReply, RouteFailure> HelperRoutes::stopMonitoredProcess(const MonitorProcessCommandMessage& message,
                                                                                    const ClientContext& client)
{
    return m_manager.stopProcess(message, client);
}

std::expected<ProcessLogCommandMessageReply, RouteFailure> HelperRoutes::processLog(const ProcessLogCommandMessage& message,
                                                                                    const ClientContext& client)
{
    return ProcessLogCommandMessageReply{m_manager.log(message.command.name, client)};
}

std::expected<SetPortCommandMessageReply, RouteFailure> HelperRoutes::setPort(const SetPortCommandMessage& message,
                                                                              const ClientContext& client)
{
    static const char* route = setPortRoute.name;
    const qint64 port = message.command.port;
    if (port < 1 || port > 65535) {
        logRequest(route, client, QStringLiteral("refused: %1 is not a port").arg(port));
        return std::unexpected(layerError(QStringLiteral("refused: %1 is not a port (1 to 65535)").arg(port)));
    }
    if (!m_actions.authorize(client, PolkitInteraction::none))
        return std::unexpected(refusedByPolkit(route, client));
    logRequest(route, client, QStringLiteral("port %1").arg(port));
    return SetPortCommandMessageReply{m_manager.setInternalApiPort(port)};
}

std::expected<NoMessage, RouteFailure> HelperRoutes::uninstall(const ClientContext& client)
{
    static const char* route = uninstallRoute.name;
    if (!m_actions.authorize(client, PolkitInteraction::allowed))
        return std::unexpected(refusedByPolkit(route, client));
    logRequest(route, client, QStringLiteral("authorized by polkit"));
    if (auto done = m_actions.uninstall(); !done)
        return std::unexpected(layerError(done.error()));
    return NoMessage{};
}

std::expected<NoMessage, RouteFailure> HelperRoutes::update(const FileURLMessage& message, const ClientContext& client)
{
    logRequest(updateRoute.name, client, QStringLiteral("replacement offered at %1").arg(message.path));
    if (auto done = m_actions.update(message.path); !done)
        return std::unexpected(layerError(done.error()));
    return NoMessage{};
}

std::expected<HelperVersionReply, RouteFailure> HelperRoutes::helperVersion(const ClientContext&)
{
    return HelperVersionReply{m_version};
}

std::expected<UserServicesFolderReply, RouteFailure> HelperRoutes::userServicesFolder(const ClientContext& client)
{
    static const char* route = userServicesFolderRoute.name;
    auto folder = ensureUserServicesFolder(m_sharedDir, client.uid, primaryGroup(client.uid, client.gid));
    if (!folder) {
        logRequest(route, client, QStringLiteral("refused: ") + folder.error());
        return std::unexpected(layerError(folder.error()));
    }
    logRequest(route, client, *folder);
    return UserServicesFolderReply{*folder};
}

std::expected<LocalHostNamesReply, RouteFailure> HelperRoutes::localHostNames(const LocalHostNamesMessage& message,
                                                                              const ClientContext& client)
{
    static const char* route = localHostNamesRoute.name;
    auto done = setLocalHostNames(m_localDomain, client.uid, message.hostNames);
    if (!done) {
        logRequest(route, client, QStringLiteral("failed: ") + done.error());
        return std::unexpected(layerError(done.error()));
    }
    logRequest(route, client,
               QStringLiteral("%1 names, route %2").arg(message.hostNames.size()).arg(LocalHostNamesReply::routeName(*done)));
    return LocalHostNamesReply{*done};
}

std::expected<LocalAuthorityReply, RouteFailure> HelperRoutes::trustLocalAuthority(const LocalAuthorityMessage& message,
                                                                                   const ClientContext& client)
{
    static const char* route = trustLocalAuthorityRoute.name;
    if (client.uid == 0) {
        logRequest(route, client, QStringLiteral("refused: root has no local authority"));
        return std::unexpected(layerError(QStringLiteral("refused: root has no local authority")));
    }
    auto done = zenk::helper::trustLocalAuthority(m_trustStore, client.uid, message.certificate,
                                                  QDateTime::currentDateTimeUtc());
    if (!done) {
        logRequest(route, client, done.error());
        return std::unexpected(layerError(done.error()));
    }
    logRequest(route, client, QStringLiteral("trusted in %1").arg(*done));
    return LocalAuthorityReply{*done};
}

std::expected<NoMessage, RouteFailure> HelperRoutes::removeLocalAuthority(const ClientContext& client)
{
    static const char* route = removeLocalAuthorityRoute.name;
    auto done = zenk::helper::removeLocalAuthority(m_trustStore, client.uid);
    if (!done) {
        logRequest(route, client, QStringLiteral("failed: ") + done.error());
        return std::unexpected(layerError(done.error()));
    }
    logRequest(route, client, *done ? QStringLiteral("removed %1").arg(m_trustStore.fileOf(client.uid))
                                    : QStringLiteral("nothing to remove"));
    return NoMessage{};
}

std::expected<WatchMonitoredProcessesReply, RouteFailure>
HelperRoutes::watchMonitoredProcesses(const ClientContext& client, const std::shared_ptr<EventSink>& sink)
{
    auto reply = m_manager.watch(client, sink);
    if (!reply)
        return std::unexpected(layerError(reply.error()));
    return *reply;
}

} // namespace zenk::helper
