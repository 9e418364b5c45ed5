#include "scripting/ScriptCommands.h"
#include "scripting/ScriptHost.h"

namespace zenk::scripting {

ScriptOutcome StartDumpSessionCommand::perform(ScriptHost& host, const ScriptArguments&)
{
    host.later([&host] { host.deleteStoredDumps(); });
    // The session records the switches before this command turns them on.
    host.startDumpSession();
    host.restoreDefaultWatchFlags();
    if (!host.watchViaCLI())
        host.setWatchViaCLI(true);
    if (!host.interceptDumps())
        host.setInterceptDumps(true);
    return ScriptResult::none();
}

ScriptOutcome StopDumpSessionCommand::perform(ScriptHost& host, const ScriptArguments&)
{
    const std::optional<ScriptDumpSession> session = host.takeDumpSession();
    if (!session)
        return ScriptResult::ofText(QStringLiteral("[]"));
    // A switch the session turned on goes off again; one that was on stays on.
    if (host.watchViaCLI() && !session->watchedCLIBefore)
        host.setWatchViaCLI(false);
    if (host.interceptDumps() && !session->interceptedBefore)
        host.setInterceptDumps(false);
    QJsonArray payloads;
    for (const QString& payload : session->payloads)
        payloads.append(payload);
    return ScriptResult::ofText(rules::indentedJsonText(payloads));
}

ScriptOutcome ClearDumpsCommand::perform(ScriptHost& host, const ScriptArguments&)
{
    host.later([&host] { host.deleteStoredDumps(); });
    return ScriptResult::none();
}

ScriptOutcome OpenDumpsCommand::perform(ScriptHost& host, const ScriptArguments&)
{
    host.later([&host] { host.post(notices::openDumps); });
    return ScriptResult::none();
}

ScriptOutcome ToggleDumpsInterceptCommand::perform(ScriptHost& host, const ScriptArguments&)
{
    host.setInterceptDumps(!host.interceptDumps());
    return ScriptResult::none();
}

ScriptOutcome ToggleDumpsPinCommand::perform(ScriptHost& host, const ScriptArguments&)
{
    host.later([&host] { host.setKeepDumpsOnTop(!host.keepDumpsOnTop()); });
    return ScriptResult::none();
}

ScriptOutcome ToggleDumpsPinWindowCommand::perform(ScriptHost& host, const ScriptArguments&)
{
    host.later([&host] { host.setKeepDumpsOnTop(!host.keepDumpsOnTop()); });
    return ScriptResult::none();
}

ScriptOutcome ToggleDumpsWatchCLICommand::perform(ScriptHost& host, const ScriptArguments&)
{
    host.later([&host] { host.setWatchViaCLI(!host.watchViaCLI()); });
    return ScriptResult::none();
}

} // namespace zenk::scripting
