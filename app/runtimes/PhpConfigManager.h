#pragma once

#include <QString>

#include <utility>

class QTimer;

namespace zenk {

// The two PHP limits the user manages, the memory limit and the maximum upload size,
// kept in each installed version's php.ini ({config}/php/{MM}/php.ini), plus nginx's
// request-body limit kept in step with the upload size.
//
// Limits are exchanged as megabytes without a unit ("128"); php.ini receives them with
// "M" appended, except the unlimited memory limit "-1". Every setter schedules one
// restart of the FPM services 1.5 seconds after the last call, so a burst of edits
// restarts them once. Setters run on the main thread (the timer lives there).
class PhpConfigManager {
public:
    PhpConfigManager() = delete;

    static constexpr int restartDelayMs = 1500;
    static constexpr const char* defaultMemoryLimit = "128";
    static constexpr const char* defaultUploadSize = "2";

    // (memory limit, upload size): "512M" → "512", "-1" → "-1", "1G" → "1" (units are
    // dropped, not converted); a missing key or unreadable file gives "128" / "2".
    static std::pair<QString, QString> readLimits(const QString& version);

    // Copies the default version's limits into `version`'s php.ini (one batch:
    // memory_limit, upload_max_filesize, post_max_size) and sets client_max_body_size.
    // Restarts nothing.
    static void applyDefaultLimits(const QString& version);

    // Writes "{directive} {value};" into config/nginx/zenk.conf and every per-site file
    // in config/kestro/Nginx/: an existing "{directive} <digits>[M];" is rewritten, a
    // file without the directive gets it after each "root /;" line. "M" alone means 0.
    static void setNginxDirective(const QString& directive, const QString& value);

    // Writes the key into every installed version's php.ini ("M" alone removes it),
    // then schedules the restart.
    static void setValueForAllVersions(const QString& key, const QString& value);
    // The same for one version.
    static void setValue(const QString& key, const QString& value, const QString& version);

    // Restarts (by force) the registered "FPM-" + V of every installed version; no
    // other service. Runs when the timer fires.
    static void restartFpmServices();

    // The pending restart, if any (for observers and tests).
    static QTimer* restartTimer();

    // php.ini path of a version ("8.4" → {config}/php/84/php.ini); creates the folder.
    static QString phpIniPath(const QString& version);

private:
    static void writeKey(const QString& key, const QString& value, const QString& version);
    static void scheduleRestart();
};

} // namespace zenk
