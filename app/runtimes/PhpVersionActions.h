#pragma once

#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>

namespace zenk {

class PhpVersion;

// What changes an installation of one PHP version: install (also how an update is
// applied), delete, and the update check against the product's web API. The record
// and its catalogue are PhpVersion's; these operations act on a catalogue record and
// run on the main thread (callbacks arrive there too).
//
// Downloads go to hidden temporary files in the bin folder ({bin}/.php84.download,
// {bin}/.php84-fpm.download) and are renamed onto {bin}/php84 and {bin}/php84-fpm only
// when both are complete (HTTP 200, a body, and the sha256 the update API publishes for
// the build, when it publishes one). A failure at any step leaves the installed
// binaries as they were and no temporary file behind.
class PhpVersionActions {
public:
    using BoolCallback = std::function<void(bool)>;
    using TextCallback = std::function<void(std::optional<QString> text, QString error)>;

    // GET {api}/api/php-update/{V}/{arch}/{internalVersion}/ → the body as text.
    static void fetchUpdateInfo(PhpVersion* version, TextCallback done);

    // Not installed: false at once, `updateAvailable` untouched. Otherwise asks the API
    // and sets `updateAvailable` to its "updateAvailable"; every failure (network, not
    // JSON, no Boolean there) prints the error, clears the flag and gives false.
    static void checkForUpdates(PhpVersion* version, BoolCallback done = {});

    // Downloads both binaries and puts them in place. With a completion, it receives
    // true/false and the caller looks after the FPM service; without one, "FPM-" + V is
    // restarted softly or created and started. On success "NewPHPVersionInstalled" is
    // posted and the build information is refreshed in the background.
    static void install(PhpVersion* version, BoolCallback completion = {}, std::function<void(double)> progress = {});

    // Removes both binaries and the version's config folder and forgets the installed
    // release. The completion (optional) is always called.
    static void remove(PhpVersion* version, std::function<void()> completion = {});

    // After an install: records the API's "internalVersion" (number) and "version"
    // (text), checks the version again with the new build, then starts a check cycle of
    // every installed version. `done` (optional) runs when the record is updated, with
    // false when the answer was unusable.
    static void refreshInstalledInfo(PhpVersion* version, BoolCallback done = {});

    // The per-version files a fresh install needs: its php.ini with the CA bundle, the
    // ini-scan-directory export in the shell start-up file, the default version's limits.
    static void prepareConfiguration(const QString& version);

    // The writers of the first two: the application's start-up owns the templates and
    // the shell start-up file, and installs them (Zenk::installConfigWriters). Without
    // them, a fresh install says that its php.ini was not written.
    struct ConfigWriters {
        std::function<void(const QString& version)> copyPhpConfig;
        std::function<void(const QString& version)> injectPhpIniScanDirs;
    };
    static void setConfigWriters(ConfigWriters writers);

    // Parses an update-API answer; none when it is not a JSON object.
    static std::optional<QJsonObject> parseAnswer(const QString& text, QString* error = nullptr);
};

} // namespace zenk
