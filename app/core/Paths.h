#pragma once

#include <QString>

#include <expected>
#include <optional>

namespace zenk {

// The single authority on where the application keeps its files.
//
// Every folder getter returns an absolute path in folder form (ending with "/"),
// creates the folder and its missing parents the first time it is asked, and returns
// the same text on every call. Callers append file names: `Paths::pidPath() + "nginx.pid"`.
// Getters are static and may be called from any thread; `Paths::shared()` is the one
// instance behind them, created on first use. `Paths::shared().binPath()` works too.
//
// The getters named "...URL" (binDirectoryURL, binURL, binTools, binScripts) return
// the folder as a plain path too, in the same folder form, so there is one kind of
// value for every folder. Wrap it in QUrl::fromLocalFile() where a
// URL is really needed.
//
// Locations:
//   {base}   = $XDG_DATA_HOME/Zenk (default ~/.local/share/Zenk), without trailing "/"
//   {shared} = $ZENK_SHARED_DIR (default /var/lib/zenk/services); each user's data lives
//              in {shared}/{uid}/ (see userServicesPath)
//   resources = $ZENK_RESOURCES, else <dir of the executable>/../share/zenk
//
// A folder that cannot be created (a file stands in the way, no permission) is reported
// once on stdout and its path is still returned; callers have no failure branch.
class Paths {
public:
    static Paths& shared();

    // {base}, absolute, without trailing "/". It holds the user's captured mails, dumps,
    // logs and secrets, so it and everything made in it is the user's alone: {base} is
    // made mode 0700 (also when it exists) and the folders the getters make are 0700.
    // A default access list on {base} gives every file or folder made inside, by any
    // program, no access for group and others (where the file system keeps such lists).
    static QString baseDir();
    // For the application's start: an install of an earlier version had {base} 0755 and
    // its files 0644. Walks {base} once, without following links or leaving its file
    // system, and removes the group's and others' access from every file and folder of
    // this user (never adding any); folders get the default access list above. The
    // sites folder, should it lie inside, is left alone. Returns how many it changed.
    static int makeBaseDirPrivate();
    // Login name of the current user (from the password database, else $USER).
    static QString userName();

    // --- folders under {base}; all end with "/" and are created on first use ---
    static QString binPath();                         // {base}/bin/
    static QString binDirectoryURL();                 // {base}/bin/ (working folder of plain runs)
    static QString binURL(const QString& name);       // {base}/bin/{name}/
    static QString binTools();                        // {base}/bin/tools/
    static QString binToolsPath();                    // {base}/bin/tools/
    static QString binScripts();                      // {base}/bin/scripts/
    static QString configRootPath();                  // {base}/config/ (holds zenk.json)
    static QString configPath(const QString& name);   // {base}/config/{name}/
    static QString kestroConfigPath();                // {base}/config/kestro/
    static QString kestroNginxPath();                 // {base}/config/kestro/Nginx/
    static QString kestroCertificatesPath();          // {base}/config/kestro/Certificates/
    static QString nginxConfigPath();                 // {base}/config/nginx/
    static QString fpmConfigPath();                   // {base}/config/fpm/
    static QString phpConfigPath();                   // {base}/config/php/
    // {base}/config/php/{version}/ — callers pass the version digits ("85" for 8.5).
    static QString phpVersionConfigPath(const QString& version);
    static QString servicesConfigPath();              // {base}/config/services/
    static QString dnsmasqConfigPath();               // {base}/config/dnsmasq/
    static QString certificatesConfigPath();          // {base}/config/certificates/
    static QString nvmConfigPath();                   // {base}/config/nvm/
    static QString logPath();                         // {base}/Log/
    static QString mailLogPath();                     // {base}/Log/mail/
    static QString pidPath();                         // {base}/.pid/
    static QString devtoolsDataPath();                // {base}/devtools/
    static QString aiWidgetPath();                    // {base}/zenk-ai-widget/

    // --- the optional services' data, outside {base} ---
    // {shared}/ holds one folder per user (the installer creates it with mode 1777).
    static QString sharedServicesPath();                      // {shared}/
    // {shared}/{uid}/: this user's own folder, created with mode 0700 when missing.
    // Anyone may create entries in {shared}, so a folder found there is used only when
    // it is a real folder (no symbolic link) owned by this user with no access for group
    // or others, and {shared} lets nobody else rename it (owned by root or this user,
    // writable by others only with the sticky bit). Otherwise the error says why; it is
    // also printed once. Nothing under it is created then.
    static std::expected<QString, QString> userServicesPath();
    static std::expected<QString, QString> sharedServicePath(const QString& name); // {shared}/{uid}/{name}/
    static std::expected<QString, QString> typesenseDataPath();                    // {shared}/{uid}/typesense/data/

    // --- the user's sites folder (no trailing "/", never created by the getter) ---
    // The text stored in the user defaults under "zenk_sites_path" (a leading "~" is
    // expanded with $HOME); without one, "$HOME/Zenk".
    static QString sitesPath();
    // Creates the folder (default: sitesPath()) when nothing exists there and returns
    // the path. A failure prints "Error creating sites directory: <error>".
    static QString ensureSitesDirectory(const std::optional<QString>& path = std::nullopt);

    // --- shipped resources (read only, never created) ---
    // The resources folder, without trailing "/".
    static QString resourcesDir();
    // {resources}/{name}: the resource with exactly that name (names may contain "/").
    static QString bundledResourcePath(const QString& name);
    // {resources}/kestro/{name}.php
    static QString bundledKestroScriptPath(const QString& name);
    static QString dumpLoaderPath();          // kestro/dump-loader.php
    static QString kestroServerScriptPath();  // kestro/server.php

    // "~" or "~/..." expanded with $HOME; other texts unchanged.
    static QString expandTilde(const QString& path);

    Paths(const Paths&) = delete;
    Paths& operator=(const Paths&) = delete;

private:
    Paths();
    // Creates {parent}/{name}/ level by level and returns it in folder form.
    static QString folder(const QString& path);

    QString m_baseDir;
    QString m_userName;
    QString m_sharedDir;
    QString m_resourcesDir;
};

// Field-less file helper.
class Filesystem {
public:
    // Copies `source` to {folder}/{name}, replacing an existing item of that name,
    // creating the folder when missing, and leaves the copy with mode 0755.
    // Any failing step ends the operation silently; the caller checks the result
    // (the file) itself when it matters.
    static void installFile(const QString& source, const QString& folder, const QString& name);
};

} // namespace zenk
