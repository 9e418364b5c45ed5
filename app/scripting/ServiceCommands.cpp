#include "scripting/ScriptCommands.h"
#include "scripting/ScriptHost.h"
#include "platform/LogSafe.h"

#include <QDebug>

#include <algorithm>

namespace zenk::scripting {

namespace {
ScriptError invalidService(const QString& name)
{
    return {10, QStringLiteral("Invalid service ") + name + QStringLiteral(" provided.")};
}

// Start or stop one service, every FPM service ("php") or all services ("all").
ScriptOutcome startOrStop(ScriptHost& host, const ScriptArguments& arguments, bool start)
{
    if (!arguments.direct)
        return std::unexpected(ScriptError{10, start ? QStringLiteral("Parameter missing. You have to specify which service to start")
                                                     : QStringLiteral("Parameter missing. You have to specify which service to stop")});
    const QString& name = *arguments.direct;
    const auto apply = [&](const QString& service) {
        start ? host.startService(service) : host.stopService(service);
        qInfo().noquote() << (start ? "starting service:" : "stopping service:") << service + QLatin1Char('!');
    };
    if (name == QLatin1String("php")) {
        // Every known version without a pool sets the error anew: the last one wins.
        std::optional<ScriptError> error;
        for (const QString& version : rules::knownPhpVersions()) {
            const QString service = rules::fpmServiceName(version);
            if (host.serviceStatus(service)) {
                apply(service);
            } else {
                error = invalidService(service);
                qInfo().noquote() << "service:" << service << "not found!";
            }
        }
        if (error)
            return std::unexpected(*error);
        return ScriptResult::none();
    }
    if (name == QLatin1String("all")) {
        start ? host.startAllServices() : host.stopAllServices();
        return ScriptResult::none();
    }
    qInfo().noquote() << "service:" << logSafeShort(name);
    if (!host.serviceStatus(name))
        return std::unexpected(invalidService(name));
    apply(name);
    return ScriptResult::none();
}

ScriptOutcome mark(ScriptHost& host, const ScriptArguments& arguments, bool active)
{
    if (!arguments.direct)
        return std::unexpected(ScriptError{
            10, QStringLiteral("Parameter missing. You have to specify which service to mark as ")
                    + (active ? QStringLiteral("active") : QStringLiteral("inactive"))});
    host.later([&host, name = *arguments.direct, active] { host.markService(name, active); });
    return ScriptResult::none();
}
} // namespace

ScriptOutcome StartServiceCommand::perform(ScriptHost& host, const ScriptArguments& arguments)
{
    return startOrStop(host, arguments, true);
}

ScriptOutcome StopServiceCommand::perform(ScriptHost& host, const ScriptArguments& arguments)
{
    return startOrStop(host, arguments, false);
}

ScriptOutcome RestartServiceCommand::perform(ScriptHost& host, const ScriptArguments& arguments)
{
    if (!arguments.direct)
        return std::unexpected(ScriptError{10, QStringLiteral("Parameter missing. You have to specify which service to restart")});
    if (!host.serviceStatus(*arguments.direct))
        return std::unexpected(invalidService(*arguments.direct));
    host.restartService(*arguments.direct);
    return ScriptResult::none();
}

ScriptOutcome RestartPHPServiceCommand::perform(ScriptHost& host, const ScriptArguments& arguments)
{
    if (!arguments.direct)
        return std::unexpected(ScriptError{10, QStringLiteral("Parameter missing. You have to specify which PHP version to use")});
    const auto version = rules::validPhpVersion(*arguments.direct);
    if (!version)
        return std::unexpected(version.error());
    const QString name = rules::fpmServiceName(*version);
    if (host.serviceStatus(name)) {
        host.startService(name);
        qInfo().noquote() << "starting service:" << name + QLatin1Char('!');
    } else {
        // A pool of a version without binaries could only fail, and stay behind failed.
        const QList<ScriptPhpVersion> versions = host.phpVersions();
        const bool installed = std::any_of(versions.cbegin(), versions.cend(), [&](const ScriptPhpVersion& entry) {
            return entry.version == *version && entry.isInstalled;
        });
        if (!installed)
            return std::unexpected(ScriptError{10, QStringLiteral("PHP %1 is not installed, so it has no PHP-FPM pool to start. "
                                                                  "Install it first (InstallPHPVersion %1).").arg(*version)});
        qInfo().noquote() << "Service" << name << "does not exist...adding it";
        host.addFpmService(*version);
    }
    return ScriptResult::none();
}

ScriptOutcome MarkServiceActiveCommand::perform(ScriptHost& host, const ScriptArguments& arguments)
{
    return mark(host, arguments, true);
}

ScriptOutcome MarkServiceInactiveCommand::perform(ScriptHost& host, const ScriptArguments& arguments)
{
    return mark(host, arguments, false);
}

} // namespace zenk::scripting
