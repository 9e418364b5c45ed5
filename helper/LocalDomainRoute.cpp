#include "LocalDomainRoute.h"

#include "HelperLog.h"
#include "HostsBlock.h"

#include "platform/SaveFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <mutex>

namespace zenk::helper {

namespace {

// Requests of several users arrive on threads of their own; the hosts file is read and
// written by one at a time.
std::mutex g_hostsLock;

QList<QByteArray> fileLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> lines;
    for (const QByteArray& line : file.readAll().split('\n'))
        lines.append(line.simplified());
    return lines;
}

QList<QByteArray> nameservers(const LocalDomainSystem& system)
{
    QList<QByteArray> servers;
    for (const QByteArray& line : fileLines(system.path(QStringLiteral("/etc/resolv.conf")))) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() >= 2 && words[0] == "nameserver")
            servers.append(words[1]);
    }
    return servers;
}

bool nsswitchAsksResolved(const LocalDomainSystem& system)
{
    for (const QByteArray& line : fileLines(system.path(QStringLiteral("/etc/nsswitch.conf")))) {
        if (!line.startsWith("hosts:"))
            continue;
        const QByteArray sources = line.mid(6).split('#').first();
        for (const QByteArray& word : sources.simplified().split(' ')) {
            if (word == "resolve")
                return true;
        }
    }
    return false;
}

// NetworkManager's "dns" setting: its main file, then the drop-ins of its three folders in
// the order of their names (a name in /etc hides the same name elsewhere); the last wins.
QByteArray networkManagerDnsMode(const LocalDomainSystem& system)
{
    QStringList files{system.path(QStringLiteral("/etc/NetworkManager/NetworkManager.conf"))};
    QMap<QString, QString> dropIns;
    for (const QString& folder : {QStringLiteral("/usr/lib/NetworkManager/conf.d"), QStringLiteral("/run/NetworkManager/conf.d"),
                                  QStringLiteral("/etc/NetworkManager/conf.d")}) {
        const QDir dir(system.path(folder));
        for (const QString& name : dir.entryList({QStringLiteral("*.conf")}, QDir::Files))
            dropIns.insert(name, dir.filePath(name));
    }
    files += dropIns.values();
    QByteArray mode;
    for (const QString& file : files) {
        bool inMain = false;
        for (const QByteArray& line : fileLines(file)) {
            if (line.startsWith('['))
                inMain = line == "[main]";
            else if (inMain && line.startsWith("dns") && line.contains('=') && line.split('=').first().trimmed() == "dns")
                mode = line.mid(line.indexOf('=') + 1).trimmed();
        }
    }
    return mode;
}

bool holds(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.readAll() == text;
}

void run(const LocalDomainSystem& system, const QStringList& argv)
{
    if (system.runCommand)
        system.runCommand(argv);
}

const QStringList restartResolved{QStringLiteral("/usr/bin/systemctl"), QStringLiteral("try-restart"),
                                  QStringLiteral("systemd-resolved.service")};
const QStringList reloadNetworkManager{QStringLiteral("/usr/bin/systemctl"), QStringLiteral("try-reload-or-restart"),
                                       QStringLiteral("NetworkManager.service")};

// Writes a resolver's drop-in when it is missing; whatever an existing one holds stays.
bool ensureDropIn(const QString& path, const QByteArray& text)
{
    if (QFileInfo::exists(path))
        return false;
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        logLine(QStringLiteral("error creating resolver directory: cannot create %1").arg(folder));
    if (auto saved = saveToFile(path, text, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                                | QFileDevice::ReadOther);
        !saved) {
        logLine(QStringLiteral("error creating resolver file: ") + saved.error());
        return false;
    }
    return true;
}

} // namespace

QString LocalDomainSystem::path(const QString& absolute) const
{
    if (root.isEmpty() || root == QLatin1String("/"))
        return absolute;
    return QDir::cleanPath(root) + absolute;
}

LocalDomainRouteKind chooseLocalDomainRoute(const LocalDomainSystem& system)
{
    const QList<QByteArray> servers = nameservers(system);
    const bool resolvedRuns = QFileInfo(system.path(QStringLiteral("/run/systemd/resolve"))).isDir();
    if (resolvedRuns
        && (servers.contains("127.0.0.53") || servers.contains("127.0.0.54") || nsswitchAsksResolved(system)))
        return LocalDomainRouteKind::resolved;
    const bool networkManagerRuns = QFileInfo(system.path(QStringLiteral("/run/NetworkManager"))).isDir();
    if (networkManagerRuns && networkManagerDnsMode(system) == "dnsmasq" && servers.contains("127.0.0.1"))
        return LocalDomainRouteKind::networkManager;
    return LocalDomainRouteKind::hosts;
}

LocalDomainRouteKind ensureLocalDomainRoute(const LocalDomainSystem& system)
{
    const LocalDomainRouteKind route = chooseLocalDomainRoute(system);
    switch (route) {
    case LocalDomainRouteKind::resolved:
        logLine(QStringLiteral("the test domain goes through systemd-resolved: ") + system.resolvedDropIn());
        // resolved reads drop-ins at start only.
        if (ensureDropIn(system.resolvedDropIn(), resolvedDropInText))
            run(system, restartResolved);
        break;
    case LocalDomainRouteKind::networkManager:
        logLine(QStringLiteral("the test domain goes through NetworkManager's dnsmasq: ") + system.networkManagerDropIn());
        if (ensureDropIn(system.networkManagerDropIn(), networkManagerDropInText))
            run(system, reloadNetworkManager);
        break;
    case LocalDomainRouteKind::hosts:
        logLine(QStringLiteral("no resolver takes the test domain here (neither systemd-resolved nor NetworkManager's "
                               "dnsmasq): the names of the sites go into ")
                + system.hostsFile());
        break;
    }
    return route;
}

std::expected<LocalDomainRouteKind, QString> setLocalHostNames(const LocalDomainSystem& system, uid_t uid,
                                                               const QStringList& names)
{
    const LocalDomainRouteKind route = chooseLocalDomainRoute(system);
    const QStringList kept = route == LocalDomainRouteKind::hosts ? names : QStringList{};
    const std::lock_guard lock(g_hostsLock);
    if (route != LocalDomainRouteKind::hosts && !QFileInfo::exists(system.hostsFile()))
        return route;
    auto written = rewriteHostsFile(system.hostsFile(), [&](const QByteArray& hosts) {
        return hostsblock::withHostNames(hosts, uid, kept);
    });
    if (!written)
        return std::unexpected(written.error());
    return route;
}

std::expected<void, QString> restoreLocalDomainRoute(const LocalDomainSystem& system)
{
    QStringList errors;
    if (holds(system.resolvedDropIn(), resolvedDropInText)) {
        if (QFile::remove(system.resolvedDropIn()))
            run(system, restartResolved);
        else
            errors << QStringLiteral("cannot delete ") + system.resolvedDropIn();
    }
    if (holds(system.networkManagerDropIn(), networkManagerDropInText)) {
        if (QFile::remove(system.networkManagerDropIn()))
            run(system, reloadNetworkManager);
        else
            errors << QStringLiteral("cannot delete ") + system.networkManagerDropIn();
    }
    if (QFileInfo::exists(system.hostsFile())) {
        const std::lock_guard lock(g_hostsLock);
        if (auto done = rewriteHostsFile(system.hostsFile(), &hostsblock::withoutBlock); !done)
            errors << done.error();
    }
    if (!errors.isEmpty())
        return std::unexpected(errors.join(QStringLiteral("; ")));
    return {};
}

} // namespace zenk::helper
