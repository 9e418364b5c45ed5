#include "MonitoredProcessManager.h"

#include "ChildReaper.h"
#include "HelperLog.h"
#include "TrustedFile.h"

#include "platform/helperproto/Routes.h"

#include <QDir>
#include <QFileInfo>

#include <chrono>
#include <csignal>
#include <sys/stat.h>
#include <thread>

namespace zenk::helper {

namespace {

const QStringList minimalEnvironment{QStringLiteral("PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"),
                                     QStringLiteral("LANG=C.UTF-8")};

// Splits a command line the way a POSIX shell splits plain words, single and double
// quotes and backslashes. Anything a shell would interpret beyond that (expansions,
// redirections, separators, globbing) makes the line unacceptable.
std::expected<QStringList, QString> splitWords(const QString& line)
{
    QStringList words;
    QString word;
    bool inWord = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (c == u' ' || c == u'\t') {
            if (inWord)
                words << word;
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == u'\'') {
            const qsizetype end = line.indexOf(u'\'', i + 1);
            if (end < 0)
                return std::unexpected(QStringLiteral("unterminated quote"));
            word += line.mid(i + 1, end - i - 1);
            i = end;
        } else if (c == u'"') {
            qsizetype j = i + 1;
            for (; j < line.size() && line[j] != u'"'; ++j) {
                if (line[j] == u'$' || line[j] == u'`')
                    return std::unexpected(QStringLiteral("expansion inside quotes"));
                if (line[j] == u'\\' && j + 1 < line.size() && QStringView(u"\"\\$`").contains(line[j + 1]))
                    ++j;
                word += line[j];
            }
            if (j >= line.size())
                return std::unexpected(QStringLiteral("unterminated quote"));
            i = j;
        } else if (c == u'\\') {
            if (i + 1 >= line.size())
                return std::unexpected(QStringLiteral("trailing backslash"));
            word += line[++i];
        } else if (QStringView(u";&|<>()$`*?[]{}~#!\n\r").contains(c)) {
            return std::unexpected(QStringLiteral("shell syntax \"%1\" is not accepted").arg(c));
        } else {
            word += c;
        }
    }
    if (inWord)
        words << word;
    return words;
}

bool validName(const QString& name)
{
    if (name.isEmpty() || name.size() > 100)
        return false;
    for (QChar c : name) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

} // namespace

MonitoredProcessManager::MonitoredProcessManager(MonitoredExecutables executables, ServiceNotifier& notifier)
    : m_executables(std::move(executables))
    , m_notifier(notifier)
{
}

MonitoredProcessManager::~MonitoredProcessManager() = default;

std::expected<QStringList, QString> MonitoredProcessManager::validatedArgv(const MonitorProcessCommand& command,
                                                                           const ClientContext& client) const
{
    QString executable;
    bool nginx = false;
    if (command.name == QLatin1String("Nginx")) {
        executable = m_executables.nginx;
        nginx = true;
    } else if (command.name == QLatin1String("DNSMasq")) {
        executable = m_executables.dnsmasq;
    } else {
        return std::unexpected(QStringLiteral("\"%1\" is not a service the helper runs").arg(command.name));
    }
    auto words = splitWords(command.command);
    if (!words)
        return std::unexpected(words.error());
    if (words->isEmpty())
        return std::unexpected(QStringLiteral("empty command"));
    const QString wanted = QFileInfo(executable).canonicalFilePath();
    const QString given = QFileInfo(words->first()).canonicalFilePath();
    if (wanted.isEmpty() || given != wanted)
        return std::unexpected(QStringLiteral("%1 is not the configured executable %2").arg(words->first(), executable));

    QString config;
    const QStringList arguments = words->mid(1);
    if (nginx) {
        if (arguments.size() != 4 || arguments[0] != QLatin1String("-g") || arguments[1] != QLatin1String("daemon off;")
            || arguments[2] != QLatin1String("-c"))
            return std::unexpected(QStringLiteral("nginx takes exactly: -g \"daemon off;\" -c <configuration>"));
        config = arguments[3];
    } else {
        static const QString prefix = QStringLiteral("--conf-file=");
        if (arguments.size() != 2 || arguments[0] != QLatin1String("--keep-in-foreground")
            || !arguments[1].startsWith(prefix))
            return std::unexpected(QStringLiteral("dnsmasq takes exactly: --keep-in-foreground --conf-file=<configuration>"));
        config = arguments[1].mid(prefix.size());
    }
    // The caller's own file in folders only root and the caller control: what nginx or
    // dnsmasq reads below is what was checked here, and no other user can change it.
    const QString canonicalConfig = QFileInfo(config).canonicalFilePath();
    if (!QDir::isAbsolutePath(config) || canonicalConfig.isEmpty())
        return std::unexpected(QStringLiteral("configuration %1 is not an existing file").arg(config));
    if (auto trusted = openTrustedFile(canonicalConfig, TrustedOwner{client.uid}); !trusted)
        return std::unexpected(QStringLiteral("configuration %1 is not the caller's own: %2").arg(config, trusted.error()));

    QStringList argv{executable};
    if (nginx)
        argv << QStringLiteral("-g") << QStringLiteral("daemon off;") << QStringLiteral("-c") << canonicalConfig;
    else
        argv << QStringLiteral("--keep-in-foreground") << QStringLiteral("--conf-file=") + canonicalConfig;
    return argv;
}

std::expected<MonitorProcessReply, QString> MonitoredProcessManager::startProcess(const MonitorProcessCommandMessage& message,
                                                                                   const ClientContext& client)
{
    const MonitorProcessCommand& command = message.command;
    static const char* route = monitorProcessRoute.name;
    if (!validName(command.name)) {
        logRequest(route, client, QStringLiteral("refused: invalid process name \"%1\"").arg(command.name));
        return std::unexpected(QStringLiteral("invalid process name"));
    }
    if (client.uid == 0) {
        // A root caller would get nginx or dnsmasq as root with a configuration of its
        // choosing; Zenk itself never runs as root.
        logRequest(route, client, QStringLiteral("refused %1: the caller runs as root").arg(command.name));
        return std::unexpected(QStringLiteral("refused: services are not run for root; start Zenk as an ordinary user"));
    }
    auto argv = validatedArgv(command, client);
    if (!argv) {
        logRequest(route, client, QStringLiteral("refused %1: %2 (command: %3)").arg(command.name, argv.error(), command.command));
        return std::unexpected(QStringLiteral("refused: ") + argv.error());
    }
    logRequest(route, client, QStringLiteral("starting %1 with command: %2").arg(command.name, command.command));
    // Entered by the service as the caller (see SpawnRequest::serviceUser), so the
    // helper's own view of the folder decides nothing.
    const QString workingDirectory = QDir::isAbsolutePath(command.launchPathURL) ? command.launchPathURL : QStringLiteral("/");
    auto target = NoticeTarget::forClient(client.pid, client.uid, client.gid);
    if (!target)
        logLine(QStringLiteral("No session bus found for uid %1: notices for %2 are skipped").arg(client.uid).arg(command.name));

    const Key key{client.uid, command.name};
    std::optional<Entry> previous;
    std::shared_ptr<Shell> shell = Shell::create(workingDirectory);
    {
        std::lock_guard lock(m_mutex);
        if (auto it = m_monitoredProcesses.find(key); it != m_monitoredProcesses.end())
            previous = it->second;
        m_monitoredProcesses[key] = Entry{shell, target, client.pid};
        m_processLogs[key].clear();
    }
    if (previous) {
        reportTaken(client.uid, command.name, *previous, client.pid);
        previous->shell->stop();
    }

    const Shell* raw = shell.get();
    shell->setHandler([this, key, raw](const ShellEvent& event) {
        m_events.async([this, key, raw, event] { handleEvent(key, raw, event); });
    });
    QString launchError;
    shell->run(*argv, minimalEnvironment, &launchError, UserIdentity::forPeer(client.uid, client.gid));
    if (!launchError.isEmpty())
        logLine(QStringLiteral("Could not launch %1: %2").arg(command.name, launchError));

    MonitorProcessReply reply;
    reply.status = 0;
    reply.isSuccessful = shell->isRunning();
    {
        std::lock_guard lock(m_mutex);
        reply.output = m_processLogs[key];
    }
    reply.pid = shell->pid();
    return reply;
}

MonitorProcessReply MonitoredProcessManager::stopProcess(const MonitorProcessCommandMessage& message,
                                                         const ClientContext& client)
{
    const QString& name = message.command.name;
    const Key key{client.uid, name};
    std::optional<Entry> entry;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_monitoredProcesses.find(key);
        if (it != m_monitoredProcesses.end()) {
            entry = it->second;
            m_monitoredProcesses.erase(it);
            m_processLogs.erase(key);
        }
    }
    static const char* route = stopMonitoredProcessRoute.name;
    if (!entry) {
        logRequest(route, client, QStringLiteral("no process named %1").arg(name));
        return MonitorProcessReply{1, false, QStringLiteral("Process not found"), std::nullopt};
    }
    logRequest(route, client, QStringLiteral("stopping %1").arg(name));
    reportTaken(client.uid, name, *entry, client.pid);
    const std::shared_ptr<Shell>& shell = entry->shell;
    shell->stop();
    return MonitorProcessReply{0, !shell->isRunning(), QString(), std::nullopt};
}

QString MonitoredProcessManager::log(const QString& name, const ClientContext& client)
{
    std::lock_guard lock(m_mutex);
    auto it = m_processLogs.find(Key{client.uid, name});
    return it == m_processLogs.end() ? QString() : it->second;
}

QString MonitoredProcessManager::setInternalApiPort(qint64 port)
{
    std::lock_guard lock(m_mutex);
    m_internalApiPort = port;
    return QStringLiteral("Port set to %1").arg(port);
}

qint64 MonitoredProcessManager::internalApiPort()
{
    std::lock_guard lock(m_mutex);
    return m_internalApiPort;
}

void MonitoredProcessManager::appendLog(const Key& key, const QString& text)
{
    // Only while a shell is registered under the name. The newest text is kept, up to a
    // bound that leaves the "process-log" reply well inside one frame.
    if (!m_monitoredProcesses.contains(key))
        return;
    QString& log = m_processLogs[key];
    log += text;
    if (log.size() > maxLogLength)
        log.remove(0, log.size() - maxLogLength);
}

void MonitoredProcessManager::handleEvent(const Key& key, const Shell* shell, const ShellEvent& event)
{
    const QString& name = key.second;
    // Log lines are written after the lock is released: a slow log must never hold up
    // the routes. Output is logged in short excerpts; the full text is in the log table.
    auto excerpt = [](const QString& text) {
        const QString trimmed = text.trimmed();
        return trimmed.size() > 200 ? trimmed.left(200) + QStringLiteral("...") : trimmed;
    };
    std::optional<NoticeTarget> target;
    std::optional<Status> notice;
    std::optional<MonitoredProcessEvent> watched;
    QString line;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_monitoredProcesses.find(key);
        // Events of a shell that was stopped or replaced are dropped.
        if (it == m_monitoredProcesses.end() || it->second.shell.get() != shell)
            return;
        target = it->second.target;
        switch (event.kind) {
        case ShellEvent::Kind::output:
            appendLog(key, event.text);
            line = QStringLiteral("Process %1 output: %2").arg(name, excerpt(event.text));
            break;
        case ShellEvent::Kind::error:
            appendLog(key, event.text);
            line = QStringLiteral("Process %1 error: %2").arg(name, excerpt(event.text));
            break;
        case ShellEvent::Kind::failed:
            m_processStatus[key] = Status::error;
            m_exitStatus[key] = event.code;
            notice = Status::error;
            line = QStringLiteral("Process %1 failed with exit code: %2").arg(name).arg(event.code);
            break;
        case ShellEvent::Kind::started:
            m_processStatus[key] = Status::active;
            m_exitStatus.erase(key);
            notice = Status::active;
            line = QStringLiteral("Process %1 started").arg(name);
            watched = MonitoredProcessEvent{MonitoredProcessEvent::Kind::started, name, it->second.shell->pid(), std::nullopt};
            break;
        case ShellEvent::Kind::stopped: {
            if (m_processStatus[key] != Status::error) {
                m_processStatus[key] = Status::inactive;
                notice = Status::inactive;
            }
            line = QStringLiteral("Process %1 stopped").arg(name);
            const auto exit = m_exitStatus.find(key);
            watched = MonitoredProcessEvent{MonitoredProcessEvent::Kind::ended, name, it->second.shell->pid(),
                                            exit == m_exitStatus.end() ? 0 : exit->second};
            if (exit != m_exitStatus.end())
                m_exitStatus.erase(exit);
            break;
        }
        }
    }
    logLine(line);
    if (watched)
        publish(key.first, *watched);
    if (notice && target)
        m_notifier.notifyAppOfService(*target, name, *notice);
}

void MonitoredProcessManager::reportTaken(uid_t uid, const QString& name, const Entry& entry, pid_t by)
{
    if (entry.owner == by || !entry.shell->isRunning())
        return;
    const pid_t pid = entry.shell->pid();
    logLine(QStringLiteral("Process %1 (pid %2) of uid %3, started by pid %4, is taken by pid %5")
                .arg(name)
                .arg(pid)
                .arg(uid)
                .arg(entry.owner)
                .arg(by));
    publish(uid, MonitoredProcessEvent{MonitoredProcessEvent::Kind::taken, name, pid, std::nullopt, by});
}

bool MonitoredProcessManager::isMonitoredProcess(pid_t pid, uid_t uid)
{
    std::lock_guard lock(m_mutex);
    for (const auto& [key, entry] : m_monitoredProcesses) {
        if (key.first == uid && entry.shell->isRunning() && entry.shell->pid() == pid)
            return true;
    }
    return false;
}

bool MonitoredProcessManager::isMonitoredGroup(pid_t pgid, uid_t uid)
{
    return isMonitoredProcess(pgid, uid); // every monitored process leads its own group
}

void MonitoredProcessManager::shutdown()
{
    std::vector<std::shared_ptr<Shell>> shells;
    {
        std::lock_guard lock(m_mutex);
        for (auto& [key, entry] : m_monitoredProcesses)
            shells.push_back(entry.shell);
        m_monitoredProcesses.clear();
        m_processLogs.clear();
    }
    for (auto& shell : shells) {
        if (shell->isRunning())
            shell->killProcessGroup(SIGTERM);
    }
}

std::expected<WatchMonitoredProcessesReply, QString> MonitoredProcessManager::watch(const ClientContext& client,
                                                                                 const std::shared_ptr<EventSink>& sink)
{
    static const char* route = watchMonitoredProcessesRoute.name;
    WatchMonitoredProcessesReply reply;
    quint64 id = 0;
    {
        std::lock_guard lock(m_mutex);
        int ofUser = 0;
        for (const auto& [watchId, watch] : m_watches) {
            if (watch.uid == client.uid)
                ++ofUser;
        }
        if (ofUser >= maxWatchesPerUser) {
            logRequest(route, client, QStringLiteral("refused: %1 watches are open already").arg(ofUser));
            return std::unexpected(QStringLiteral("refused: too many watches of this user"));
        }
        // The list and the registration happen under one lock: no event falls between.
        for (const auto& [key, entry] : m_monitoredProcesses) {
            if (key.first == client.uid)
                reply.processes.append(MonitoredProcessState{key.second, entry.shell->pid(), entry.shell->isRunning()});
        }
        id = ++m_nextWatch;
        m_watches.emplace(id, Watch{client.uid, sink});
    }
    sink->onClosed([this, id] {
        std::lock_guard lock(m_mutex);
        m_watches.erase(id);
    });
    logRequest(route, client, QStringLiteral("watching %1 monitored process(es)").arg(reply.processes.size()));
    return reply;
}

void MonitoredProcessManager::publish(uid_t uid, const MonitoredProcessEvent& event)
{
    std::vector<std::shared_ptr<EventSink>> sinks;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [id, watch] : m_watches) {
            if (watch.uid == uid)
                sinks.push_back(watch.sink);
        }
    }
    if (sinks.empty())
        return;
    const QJsonObject payload = event.toJson();
    m_watchEvents.async([sinks = std::move(sinks), payload] {
        for (const auto& sink : sinks)
            sink->send(payload);
    });
}

} // namespace zenk::helper
