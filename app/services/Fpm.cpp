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
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <mutex>

#include <unistd.h>

namespace zenk {

namespace {

std::mutex g_writersMutex;
Fpm::ConfigWriters g_writers;

} // namespace

Fpm::Fpm(const QString& version, QObject* parent)
    : Service(QStringLiteral("FPM-") + version, parent),
      m_phpVersion(version),
      m_phpBinary(QStringLiteral("php") + PhpVersion::digits(version))
{
    setProcessName(QStringLiteral("Zenk/config/fpm/") + version + QStringLiteral("-fpm.conf"));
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
    return Environment{{QStringLiteral("PHP_INI_SCAN_DIR"), iniScanDir(version)},
                       {QStringLiteral("OBJC_DISABLE_INITIALIZE_FORK_SAFETY"), QStringLiteral("YES")}};
}

QString Fpm::commandLine(const QString& version)
{
    return shellJoin({binaryPath(version), QStringLiteral("-F"), QStringLiteral("-O"), QStringLiteral("-c"),
                      phpIniPath(version), QStringLiteral("-y"), configPath(version)});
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
    process().run(commandLine(m_phpVersion), Fpm::environment(m_phpVersion), false);
    writePidFile();
}

} // namespace zenk
