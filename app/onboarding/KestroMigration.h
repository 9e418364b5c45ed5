#pragma once

#include <QString>

namespace zenk {

// Carries a stand-alone Kestro installation (~/.config/kestro) over into the
// application's own Kestro configuration folder: the parked folders, the linked sites,
// the certificates and the sites' nginx files, rewritten for this application's sockets,
// server script and folders. The old folder is only read.
struct KestroMigrationPaths {
    QString oldFolder;     // ~/.config/kestro, no trailing "/"
    QString configFolder;  // the application's Kestro folder, with its trailing "/"
    QString baseFolder;    // the application's base folder
    QString serverScript;  // the shipped kestro/server.php

    // The running application's folders (home, Paths).
    static KestroMigrationPaths standard();
};

// Nothing at all happens when `kestroDetected` is false. Every step ends silently at its
// first failure and the next step still runs; nothing is logged or shown.
void migrateKestroInstallation(bool kestroDetected);
void migrateKestroInstallation(bool kestroDetected, const KestroMigrationPaths& paths);

// The rewrite of one old nginx file for the new folders (the migration's last step).
QString rewriteKestroNginxConfig(const QString& text, const KestroMigrationPaths& paths);

} // namespace zenk
