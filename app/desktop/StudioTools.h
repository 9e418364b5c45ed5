#pragma once

#include <QString>
#include <QStringList>

#include "desktop/StudioToolsUpdater.h"

namespace zenk {

// The dev-server auto-start preferences of the studio: a global default and one mode
// per site, in the preferences store.
class DevServerAutoStartMode {
public:
    DevServerAutoStartMode() = delete;

    enum Mode { followDefault, on, off };

    static inline const QString defaultKey = QStringLiteral("devtools.autostart.default");
    static inline const QString migratedKey = QStringLiteral("devtools.autostart.migrated");
    static inline const QString sitePrefix = QStringLiteral("devtools.autostart.site.");

    // "devtools.autostart.default"; true when missing or not a Bool.
    static bool defaultEnabled();
    // "on"/"off" under the site's key, or the key removed for followDefault.
    static void setMode(Mode mode, const QString& site);
    static Mode mode(const QString& site);
    // Once (flag "devtools.autostart.migrated", set first): every older per-kind key
    // "devtools.autostart.<dev|vite>.<site>" goes away, and one that held false turns
    // the site off.
    static void migrateIfNeeded();
};

// The sites whose failed badge injection was reported already
// ("studioBadgeFailureNotifiedSites"), so that each failure is told once.
class StudioBadgeFailureNotices {
public:
    StudioBadgeFailureNotices() = delete;
    static inline const QString key = QStringLiteral("studioBadgeFailureNotifiedSites");
    static QStringList notifiedSites();
    // Forgets the given sites, so that a new failure of theirs is reported again.
    static void clear(const QStringList& sites);
};

// The studio's browser widget is installed by the widget updater, which is not built
// yet. This stand-in says so in the log and changes nothing.
class WidgetUpdater {
public:
    static WidgetUpdater& shared();
    void seedFromBundle();
    void syncWidgetPathsToConfig();
};


} // namespace zenk
