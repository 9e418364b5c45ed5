#pragma once

#include "services/Service.h"

#include <expected>
#include <functional>

namespace zenk {

// The PHP-FPM master of one PHP version ("FPM-8.2"), run as the user through the
// service's own runner:
//   {bin}/php82-fpm -F -O -y {base}/config/fpm/8.2-fpm.conf
// with PHP_INI_SCAN_DIR={base}/config/php/82/system-conf.d/:{base}/config/php/82/.
// The pool listens on {base}/zenk82.sock. Every start ends by starting (or restarting)
// the version's debug twin.
//
// How PHP's configuration is layered: the FPM binary's own php.ini (the distribution's
// defaults), then the distribution's extension files (a copy of its conf.d without the
// debugger, which only the debug twin loads), then Zenk's folder with the version's
// php.ini. Scanned files come after the main file, so Zenk's values win, and Zenk's
// php.ini is read exactly once: an extension= line added there loads once. Only when
// the version has no php.ini of its own is the older shared one named with -c.
class Fpm : public Service {
    Q_OBJECT
public:
    explicit Fpm(const QString& version, QObject* parent = nullptr);

    QString phpVersion() const { return m_phpVersion; }
    QString phpBinary() const { return m_phpBinary; }  // "php82"

    void startProcess() override;
    // Stops its own process, then the registered debug twin.
    void stop() override;
    // Makes sure "FPM-<V> (Debug)" runs: restarts the registered one, or starts and
    // registers a new one.
    void startDebugService();

    // Files of version `version` (dotted).
    static QString configPath(const QString& version);       // {base}/config/fpm/V-fpm.conf
    static QString debugConfigPath(const QString& version);  // {base}/config/fpm/V-fpm-debug.conf
    static QString iniScanDir(const QString& version);       // {base}/config/php/MM/
    static QString phpIniPath(const QString& version);       // scan dir php.ini, else {base}/config/php/php.ini
    static QString debugIniPath(const QString& version);     // {base}/config/php/MM/debug/debug.ini
    static QString binaryPath(const QString& version);       // {bin}/phpMM-fpm
    static QString socketPath(const QString& version);       // {base}/zenkMM.sock
    static Environment environment(const QString& version);
    static QString commandLine(const QString& version);

    // The distribution's extension folder of the version's FPM (Debian:
    // /etc/php/8.2/fpm/conf.d) and Zenk's copy of it, {base}/config/php/MM/system-conf.d/,
    // which the pools scan when the distribution has that folder.
    static QString systemIniScanDir(const QString& version);
    static QString systemIniMirrorDir(const QString& version);
    // Where the distribution keeps PHP's configuration ("/etc/php"); tests point it elsewhere.
    static void setSystemConfigRoot(const QString& path);
    // Brings the version's copy in line with the distribution's folder (nothing to do
    // when the distribution has none). Both services run it before they launch.
    static std::expected<void, QString> syncSystemIniMirror(const QString& version);
    // One link in `target` per *.ini file of `source` that does not load the debugger;
    // links for files that went away or changed are removed. Regular files in `target`
    // are left alone.
    static std::expected<void, QString> mirrorIniFolder(const QString& source, const QString& target);
    // True when the ini text loads Xdebug (a zend_extension line naming it).
    static bool loadsDebugger(const QByteArray& iniText);

    // The kill of a version's leftovers before a start over a stale socket: this user's
    // FPM masters started with the version's configuration and their workers, plus
    // orphaned "php-fpm: pool zenk…" workers of this user whose master is gone.
    static QList<pid_t> staleProcesses(const QString& version);

    // Writers of missing configuration (the start-up code installs them; without them a
    // missing file is left missing and FPM reports the failure).
    struct ConfigWriters {
        std::function<void(const QString& version)> copyFpmConfig;
        std::function<void(const QString& version)> copyDebugFpmConfig;
        std::function<void(const QString& version)> copyDebugIni;
    };
    static void setConfigWriters(ConfigWriters writers);
    static ConfigWriters configWriters();

private:
    void launch();

    QString m_phpVersion;
    QString m_phpBinary;
};

} // namespace zenk
