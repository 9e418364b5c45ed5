#include "services/Fpm.h"

#include "core/Paths.h"
#include "platform/ShellQuote.h"
#include "runtimes/PhpVersion.h"
#include "services/DebugFpm.h"
#include "services/ServicesManager.h"
#include "services/StartupCoordinator.h"
#include "services/UserProcesses.h"
#include "platform/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>

#include <mutex>

#include <unistd.h>

namespace zenk {

namespace {

std::mutex g_writersMutex;
Fpm::ConfigWriters g_writers;

std::mutex g_systemRootMutex;
QString g_systemConfigRoot = QStringLiteral("/etc/php");

QString systemConfigRoot()
{
    std::lock_guard lock(g_systemRootMutex);
    return g_systemConfigRoot;
}

} // namespace

Fpm::Fpm(const QString& version, QObject* parent)
    : Service(QStringLiteral("FPM-") + version, parent),
      m_phpVersion(version),
      m_phpBinary(QStringLiteral("php") + PhpVersion::digits(version))
{
    // The whole path of this base folder's pool configuration: a force kill must never
    // reach the pools of another Zenk folder of the same user (a second installation, or
    // a test running beside the application).
    setProcessName(configPath(version));
}

void Fpm::setConfigWriters(ConfigWriters writers)
{
    std::lock_guard lock(g_writersMutex);
    g_writers = std::move(writers);
}

Fpm::ConfigWriters Fpm::configWriters()
{
    std::lock_guard lock(g_writersMutex);
    return g_writers;
}

QString Fpm::configPath(const QString& version)
{
    return Paths::fpmConfigPath() + version + QStringLiteral("-fpm.conf");
}

QString Fpm::debugConfigPath(const QString& version)
{
    return Paths::fpmConfigPath() + version + QStringLiteral("-fpm-debug.conf");
}

QString Fpm::iniScanDir(const QString& version) { return Paths::phpVersionConfigPath(PhpVersion::digits(version)); }

QString Fpm::phpIniPath(const QString& version)
{
    const QString own = iniScanDir(version) + QStringLiteral("php.ini");
    if (QFileInfo(own).isFile())
        return own;
    return Paths::phpConfigPath() + QStringLiteral("php.ini");
}

QString Fpm::debugIniPath(const QString& version)
{
    return iniScanDir(version) + QStringLiteral("debug/debug.ini");
}

QString Fpm::binaryPath(const QString& version)
{
    return Paths::binPath() + QStringLiteral("php") + PhpVersion::digits(version) + QStringLiteral("-fpm");
}

QString Fpm::socketPath(const QString& version)
{
    return Paths::baseDir() + QStringLiteral("/zenk") + PhpVersion::digits(version) + QStringLiteral(".sock");
}

Environment Fpm::environment(const QString& version)
{
    // The distribution's extensions first, Zenk's folder last, so Zenk's values win.
    QString scan = iniScanDir(version);
    if (QFileInfo(systemIniScanDir(version)).isDir())
        scan = systemIniMirrorDir(version) + QLatin1Char(':') + scan;
    // ZENK_FRONT_CONTROLLER: the zenk extension runs a site's script in place of the
    // front controller only for requests of exactly this script; the worker's
    // environment says so, since no request can change it.
    return Environment{{QStringLiteral("PHP_INI_SCAN_DIR"), scan},
                       {QStringLiteral("OBJC_DISABLE_INITIALIZE_FORK_SAFETY"), QStringLiteral("YES")},
                       {QStringLiteral("ZENK_FRONT_CONTROLLER"), Paths::kestroServerScriptPath()}};
}

QString Fpm::commandLine(const QString& version)
{
    QStringList arguments{binaryPath(version), QStringLiteral("-F"), QStringLiteral("-O")};
    // The version's own php.ini is read through the scan folder; naming it with -c too
    // would read it twice (and load each of its extensions twice).
    const QString ini = phpIniPath(version);
    if (ini != iniScanDir(version) + QStringLiteral("php.ini"))
        arguments << QStringLiteral("-c") << ini;
    arguments << QStringLiteral("-y") << configPath(version);
    return shellJoin(arguments);
}

QString Fpm::systemIniScanDir(const QString& version)
{
    return systemConfigRoot() + QLatin1Char('/') + version + QStringLiteral("/fpm/conf.d");
}

QString Fpm::systemIniMirrorDir(const QString& version)
{
    return iniScanDir(version) + QStringLiteral("system-conf.d/");
}

void Fpm::setSystemConfigRoot(const QString& path)
{
    std::lock_guard lock(g_systemRootMutex);
    g_systemConfigRoot = path;
}

bool Fpm::loadsDebugger(const QByteArray& iniText)
{
    static const QRegularExpression line(
        QStringLiteral("^\\s*zend_extension\\s*=\\s*[\"']?([^\"';\\r\\n]*)"),
        QRegularExpression::MultilineOption | QRegularExpression::CaseInsensitiveOption);
    for (auto it = line.globalMatch(QString::fromUtf8(iniText)); it.hasNext();) {
        const QString value = it.next().captured(1).trimmed();
        if (QFileInfo(value).fileName().contains(QStringLiteral("xdebug"), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

std::expected<void, QString> Fpm::mirrorIniFolder(const QString& source, const QString& target)
{
    const QDir from(source);
    if (!from.exists())
        return std::unexpected(QStringLiteral("no folder ") + source);
    if (!QDir().mkpath(target))
        return std::unexpected(QStringLiteral("cannot create ") + target);

    // Name → file to link to. Entries are taken through their links (Debian's conf.d
    // holds links into mods-available); a dangling one is skipped.
    QMap<QString, QString> wanted;
    for (const QFileInfo& entry : from.entryInfoList({QStringLiteral("*.ini")}, QDir::Files, QDir::Name)) {
        QFile file(entry.absoluteFilePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        if (!loadsDebugger(file.readAll()))
            wanted.insert(entry.fileName(), entry.absoluteFilePath());
    }

    const QDir to(target);
    QStringList failures;
    for (const QFileInfo& entry : to.entryInfoList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (!entry.isSymLink())
            continue;
        const auto found = wanted.constFind(entry.fileName());
        const QString reached = entry.canonicalFilePath();
        if (found != wanted.cend() && !reached.isEmpty() && reached == QFileInfo(*found).canonicalFilePath()) {
            wanted.remove(entry.fileName());
            continue;
        }
        if (!QFile::remove(entry.absoluteFilePath()))
            failures << QStringLiteral("cannot remove ") + entry.absoluteFilePath();
    }
    for (auto it = wanted.cbegin(); it != wanted.cend(); ++it) {
        const QString link = to.filePath(it.key());
        if (QFileInfo::exists(link))
            continue;  // a file of the user's under that name stays
        if (!QFile::link(it.value(), link))
            failures << QStringLiteral("cannot link ") + link;
    }
    if (!failures.isEmpty())
        return std::unexpected(failures.join(QStringLiteral("; ")));
    return {};
}

std::expected<void, QString> Fpm::syncSystemIniMirror(const QString& version)
{
    const QString source = systemIniScanDir(version);
    if (!QFileInfo(source).isDir())
        return {};
    return mirrorIniFolder(source, systemIniMirrorDir(version));
}

QList<pid_t> Fpm::staleProcesses(const QString& version)
{
    const QList<userprocesses::ProcessInfo> table = userprocesses::snapshot();
    // Masters started with this version's configuration (their title names the file),
    // with their workers.
    QList<pid_t> result = userprocesses::ownProcessesMatching(table, {configPath(version)});

    // Workers whose master died: they still hold the pool's socket. A worker with a live
    // master belongs to a running pool (maybe another version's) and is left alone.
    QSet<pid_t> alive;
    for (const auto& info : table)
        alive.insert(info.pid);
    const uid_t me = ::geteuid();
    for (const auto& info : table) {
        if (info.uid != me || result.contains(info.pid))
            continue;
        const bool orphaned = info.ppid <= 1 || !alive.contains(info.ppid);
        if (orphaned && info.commandLine.startsWith(QStringLiteral("php-fpm: pool zenk")))
            result.append(info.pid);
    }
    return result;
}

void Fpm::startProcess()
{
    if (!QFileInfo::exists(configPath(m_phpVersion))) {
        if (auto writer = configWriters().copyFpmConfig)
            writer(m_phpVersion);
    }

    const QString socket = socketPath(m_phpVersion);
    if (!QFileInfo(socket).exists() && !QFileInfo(socket).isSymLink()) {
        launch();
        return;
    }
    logLine(QStringLiteral("FPM ") + m_phpVersion + QStringLiteral(": stale socket at ") + socket
            + QStringLiteral(", cleaning up before start"));
    userprocesses::killOwn(staleProcesses(m_phpVersion));
    QPointer<Fpm> self(this);
    // The start stays pending until the launch: a second start meanwhile does not launch
    // another master (and twin), and a stop meanwhile drops the launch.
    const quint64 token = deferStart();
    // The same short grace the helper-routed kills give before their completion.
    QTimer::singleShot(100, this, [self, socket, token] {
        if (!self)
            return;
        if (!self->resumeDeferredStart(token)) {
            logLine(QStringLiteral("FPM ") + self->m_phpVersion
                    + QStringLiteral(": start dropped, the service was stopped or restarted meanwhile"));
            return;
        }
        // Workers a dying master forked after the first look are orphans by now.
        userprocesses::killOwn(staleProcesses(self->m_phpVersion));
        QFile::remove(socket);
        self->launch();
    });
}

void Fpm::launch()
{
    if (auto synced = syncSystemIniMirror(m_phpVersion); !synced)
        logLine(QStringLiteral("FPM ") + m_phpVersion + QStringLiteral(": the distribution's extension files: ")
                + synced.error());
    process().run(commandLine(m_phpVersion), environment(m_phpVersion), false);
    writePidFile();
    startDebugService();
}

void Fpm::stop()
{
    Service::stop();
    if (Service* twin = ServicesManager::shared().service(name() + QStringLiteral(" (Debug)")))
        twin->stop();
}

void Fpm::startDebugService()
{
    const QString twinName = name() + QStringLiteral(" (Debug)");
    ServicesManager& manager = ServicesManager::shared();
    if (Service* registered = manager.service(twinName)) {
        registered->start();
        return;
    }
    auto* twin = new DebugFpm(m_phpVersion);
    twin->start();
    manager.appendService(twin);
}

// ---------------------------------------------------------------------------------------

DebugFpm::DebugFpm(const QString& version, QObject* parent)
    : Service(QStringLiteral("FPM-") + version + QStringLiteral(" (Debug)"), parent),
      m_phpVersion(version),
      m_phpBinary(QStringLiteral("php") + PhpVersion::digits(version))
{
}

bool DebugFpm::isEnabled() const { return StartupCoordinator::shared().optionKeyPressed(); }

QString DebugFpm::commandLine(const QString& version)
{
    return shellJoin({Fpm::binaryPath(version), QStringLiteral("-F"), QStringLiteral("-O"), QStringLiteral("-c"),
                      Fpm::debugIniPath(version), QStringLiteral("-y"), Fpm::debugConfigPath(version)});
}

void DebugFpm::startProcess()
{
    const auto writers = Fpm::configWriters();
    if (!QFileInfo::exists(Fpm::debugConfigPath(m_phpVersion)) && writers.copyDebugFpmConfig)
        writers.copyDebugFpmConfig(m_phpVersion);
    if (!QFileInfo::exists(Fpm::debugIniPath(m_phpVersion)) && writers.copyDebugIni)
        writers.copyDebugIni(m_phpVersion);
    if (auto synced = Fpm::syncSystemIniMirror(m_phpVersion); !synced)
        logLine(QStringLiteral("FPM ") + m_phpVersion + QStringLiteral(" (Debug): the distribution's extension files: ")
                + synced.error());
    process().run(commandLine(m_phpVersion), Fpm::environment(m_phpVersion), false);
    writePidFile();
}

} // namespace zenk
