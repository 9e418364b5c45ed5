#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace zenk {

// Brings configuration files written by older versions up to date once per launch:
// the per-version php.ini split, FPM sockets reached through nginx variables, the
// default-sites and addons includes, the http2 directive, the mjs MIME type and the
// error-pages include (the last one on every launch), and the pools' spare workers. One-time steps are keyed by a
// preference flag that is set when the step has done its work. Plain text edits; every
// file is written back whole and atomically.
class LaunchMigrations {
public:
    struct Hooks {
        std::function<bool()> onboardingCompleted;
        // The supported versions, newest first, and the installed ones in that order.
        std::function<QStringList()> supportedPhpVersions;
        std::function<QStringList()> installedPhpVersions;
        std::function<void(const QString&)> injectPhpIniScanDirs;
        std::function<void(const QString&)> copyPhpConfig;
        // The application's resource folder, named in the includes.
        QString resourcePath;
    };
    // The application's own hooks.
    static Hooks systemHooks();

    explicit LaunchMigrations(Hooks hooks);

    // Every step in order, then the two update-check defaults.
    void run();

    void migratePhpConfiguration();
    void migrateFpmSockets();
    void migrateDefaultSitesInclude();
    void migrateHttp2Directives();
    void migrateMjsMimeType();
    void ensureErrorPagesInclude();
    // Pools written with a single spare worker follow a burst of connections too slowly:
    // they get two, where the pool still has the shipped bounds around it.
    void migrateFpmSpareWorkers();
    // "activeVersion" when it is text, else "none".
    static QString activePhpVersion();

private:
    Hooks m_hooks;
};

} // namespace zenk
