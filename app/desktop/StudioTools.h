#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include "desktop/StudioToolsUpdater.h"
#include "desktop/StudioToolsWidget.h"

#include <optional>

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
    // Posted (AppEvents) after a site's setting changed, with {"site": key}, or without
    // a site after the global default changed.
    static inline const QString changedNotification = QStringLiteral("ZenkDevServerAutoStartChanged");

    // What a change of a site's mode means for its running stack.
    enum class Change { none, stop, start };

    // "default", "on", "off"; anything else gives none.
    static std::optional<Mode> fromRaw(const QString& raw);
    static QString raw(Mode mode);

    // "devtools.autostart.default"; true when missing or not a Bool.
    static bool defaultEnabled();
    // "on"/"off" under the site's key, or the key removed for followDefault.
    static void setMode(Mode mode, const QString& site);
    static Mode mode(const QString& site);
    // Once (flag "devtools.autostart.migrated", set first): every older per-kind key
    // "devtools.autostart.<dev|vite>.<site>" goes away, and one that held false turns
    // the site off.
    static void migrateIfNeeded();
    // The site's effective value: on, off, or the global default.
    static bool effective(const QString& site);
    // Sets the mode as a user does (the migration first, the site's per-kind keys gone)
    // and says what to do with the running stack.
    static Change apply(Mode mode, const QString& site);
    // The older per-kind switch ("dev" or "vite"); true when the site's mode changed.
    static bool setKindEnabled(const QString& kind, bool enabled, const QString& site);
    // Workspace sites follow their parent: a new workspace takes its parent's mode, a
    // workspace gone loses its keys. `current` maps workspace site key → parent key.
    // Returns the workspace sites whose settings were touched.
    static QSet<QString> syncWorkspaceSites(const QSet<QString>& previous, const QHash<QString, QString>& current);
};

// The MD5 digest of the text's UTF-8 bytes in 32 lower-case hexadecimal digits.
QString md5HexDigest(const QString& text);

} // namespace zenk
