#include "AllowedCommands.h"

#include "ChildReaper.h"
#include "HelperLog.h"
#include "MonitoredProcessManager.h"
#include "ProcessTable.h"

#include "platform/helperproto/Routes.h"

#include <QRegularExpression>

#include <csignal>
#include <map>
#include <unistd.h>

namespace zenk::helper {

namespace {

std::optional<pid_t> parsePid(const QString& text)
{
    // Anchored at the very end: "$" alone would also accept a trailing line break.
    static const QRegularExpression digits(QRegularExpression::anchoredPattern(QStringLiteral("[1-9][0-9]{0,9}")));
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    if (!ok || value <= 1 || value > 0x3fffffff)
        return std::nullopt;
    return pid_t(value);
}

} // namespace

std::expected<ParsedCommand, QString> parseAllowedCommand(const QString& line)
{
    static const QString killGroupPrefix = QStringLiteral("exec /bin/kill -9 -");
    static const QString killPrefix = QStringLiteral("exec /bin/kill -9 ");
    static const QString hupPrefix = QStringLiteral("exec /bin/kill -HUP ");
    ParsedCommand parsed;
    if (line.startsWith(killGroupPrefix)) {
        auto pid = parsePid(line.mid(killGroupPrefix.size()));
        if (!pid)
            return std::unexpected(QStringLiteral("process group is not a number greater than 1"));
        parsed.kind = ParsedCommand::Kind::killProcessGroup;
        parsed.target = *pid;
        return parsed;
    }
    if (line.startsWith(killPrefix)) {
        auto pid = parsePid(line.mid(killPrefix.size()));
        if (!pid)
            return std::unexpected(QStringLiteral("process id is not a number greater than 1"));
        parsed.kind = ParsedCommand::Kind::killProcess;
        parsed.target = *pid;
        return parsed;
    }
    if (line.startsWith(hupPrefix)) {
        auto pid = parsePid(line.mid(hupPrefix.size()));
        if (!pid)
            return std::unexpected(QStringLiteral("process id is not a number greater than 1"));
        parsed.kind = ParsedCommand::Kind::hangUp;
        parsed.target = *pid;
        return parsed;
    }
    static const QString exec = QStringLiteral("exec ");
    if (line.startsWith(exec)) {
        // One segment per name; a name holds no quote and no line break.
        static const QRegularExpression segment(QRegularExpression::anchoredPattern(QStringLiteral(
            "ps aux \\| grep '\\[([^'\\n\\r])\\]([^'\\n\\r]*)' \\| awk '\\{print \\$2\\}' \\| xargs (?:sudo )?/bin/kill -9")));
        const QStringList segments = line.mid(exec.size()).split(QStringLiteral("; "));
        for (const QString& s : segments) {
            const auto m = segment.match(s);
            if (!m.hasMatch())
                return std::unexpected(QStringLiteral("not an allowed command"));
            parsed.names << m.captured(1) + m.captured(2);
        }
        parsed.kind = ParsedCommand::Kind::killByName;
        return parsed;
    }
    return std::unexpected(QStringLiteral("not an allowed command"));
}

AllowedCommands::AllowedCommands(MonitoredProcessManager& manager, AuthorizationCheck authorize)
    : m_manager(manager)
    , m_authorize(authorize ? std::move(authorize) : &polkitAuthorizes)
{
}

// Parent of every process, for the descendant check.
using ParentTable = std::map<pid_t, pid_t>;

static ParentTable parentTable(const std::vector<ProcessInfo>& processes)
{
    ParentTable parents;
    for (const ProcessInfo& info : processes)
        parents[info.pid] = info.ppid;
    return parents;
}

static bool isDescendant(pid_t pid, pid_t ancestor, const ParentTable& parents)
{
    for (int depth = 0; pid > 1 && depth < 4096; ++depth) {
        auto it = parents.find(pid);
        if (it == parents.end())
            return false;
        pid = it->second;
        if (pid == ancestor)
            return true;
    }
    return false;
}

// An ordinary caller owns the processes running as it (real and effective uid). A
// caller running as root owns only the processes it started itself (its descendants):
// "every process of root" would be the whole system.
static bool ownedByCaller(const ProcessInfo& info, const ClientContext& client, const ParentTable& parents)
{
    if (client.uid != 0)
        return info.realUid == client.uid && info.effectiveUid == client.uid;
    return isDescendant(info.pid, client.pid, parents);
}

std::expected<void, QString> AllowedCommands::execute(const ParsedCommand& command, const ClientContext& client)
{
    // Every process is pinned (pidfd) before it is checked and signalled through that
    // pin, so the process checked is the process signalled even if its pid is reused.
    const pid_t self = ::getpid();
    switch (command.kind) {
    case ParsedCommand::Kind::killProcessGroup: {
        if (m_manager.isMonitoredGroup(command.target, client.uid)) {
            ChildReaper::shared().signalIfAlive(command.target, SIGKILL, true);
            return {};
        }
        const std::vector<ProcessInfo> processes = allProcesses();
        const ParentTable parents = parentTable(processes);
        std::vector<PinnedProcess> members;
        for (const ProcessInfo& listed : processes) {
            if (listed.pgid != command.target || listed.zombie)
                continue;
            auto pinned = pinProcess(listed.pid);
            if (!pinned || pinned->info.pgid != command.target || pinned->info.zombie)
                continue; // gone, or no longer in the group
            if (!ownedByCaller(pinned->info, client, parents) || pinned->info.pid == self)
                return std::unexpected(QStringLiteral("process group %1 is neither monitored by the helper nor the caller's")
                                           .arg(command.target));
            members.push_back(std::move(*pinned));
        }
        for (const PinnedProcess& member : members)
            member.signal(SIGKILL);
        if (members.empty())
            logLine(QStringLiteral("No process in group %1").arg(command.target));
        return {};
    }
    case ParsedCommand::Kind::killProcess:
    case ParsedCommand::Kind::hangUp: {
        const int signal = command.kind == ParsedCommand::Kind::hangUp ? SIGHUP : SIGKILL;
        if (m_manager.isMonitoredProcess(command.target, client.uid)) {
            ChildReaper::shared().signalIfAlive(command.target, signal, false);
            return {};
        }
        const auto pinned = pinProcess(command.target);
        if (!pinned || pinned->info.zombie) {
            logLine(QStringLiteral("No process %1").arg(command.target));
            return {};
        }
        const ProcessInfo& info = pinned->info;
        // A member of a monitored group (an nginx worker) counts as monitored.
        const bool monitoredMember = info.pgid != info.pid && m_manager.isMonitoredGroup(info.pgid, client.uid);
        if (!monitoredMember && (!ownedByCaller(info, client, parentTable(allProcesses())) || info.pid == self))
            return std::unexpected(QStringLiteral("process %1 is neither monitored by the helper nor the caller's")
                                       .arg(command.target));
        pinned->signal(signal);
        return {};
    }
    case ParsedCommand::Kind::killByName: {
        int killed = 0;
        const std::vector<ProcessInfo> processes = allProcesses();
        const ParentTable parents = parentTable(processes);
        auto matches = [&](const ProcessInfo& info) {
            if (info.pid <= 1 || info.pid == self || info.pid == client.pid || info.zombie || info.commandLine.isEmpty())
                return false;
            for (const QString& name : command.names) {
                if (info.commandLine.contains(name))
                    return true;
            }
            return false;
        };
        for (const ProcessInfo& listed : processes) {
            if (!matches(listed))
                continue;
            const auto pinned = pinProcess(listed.pid);
            if (!pinned || !matches(pinned->info))
                continue;
            if ((ownedByCaller(pinned->info, client, parents) || m_manager.isMonitoredGroup(pinned->info.pgid, client.uid))
                && pinned->signal(SIGKILL))
                ++killed;
        }
        logLine(QStringLiteral("Killed %1 process(es) matching %2").arg(killed).arg(command.names.join(QStringLiteral(", "))));
        return {};
    }
    }
    return {};
}

std::expected<AllowedCommandReply, AllowedCommands::Refusal>
AllowedCommands::runAllowedCommand(const AllowedCommandMessage& message, const ClientContext& client)
{
    static const char* route = processRoute.name;
    if (message.kind == AllowedCommandMessage::Case::authorizedCommand && !m_authorize(client, PolkitInteraction::allowed)) {
        logRequest(route, client, QStringLiteral("refused: polkit did not authorize the caller"));
        return std::unexpected(Refusal{QStringLiteral("authorization failed"), true});
    }
    if (!message.command.customCommand) {
        logRequest(route, client, QStringLiteral("refused command: no command line"));
        return std::unexpected(Refusal{QStringLiteral("refused: no command line"), false});
    }
    const QString& line = *message.command.customCommand;
    auto parsed = parseAllowedCommand(line);
    if (!parsed) {
        logRequest(route, client, QStringLiteral("refused command: %1: %2").arg(parsed.error(), line));
        return std::unexpected(Refusal{QStringLiteral("refused: ") + parsed.error(), false});
    }
    logRequest(route, client, QStringLiteral("running command: ") + line);
    if (auto done = execute(*parsed, client); !done) {
        logRequest(route, client, QStringLiteral("refused command: ") + done.error());
        return std::unexpected(Refusal{QStringLiteral("refused: ") + done.error(), false});
    }
    return AllowedCommandReply{0, QString(), QString()};
}

} // namespace zenk::helper
