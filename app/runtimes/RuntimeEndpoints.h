#pragma once

#include <QString>
#include <QUrl>

namespace zenk {

// Where the runtimes come from. Every base URL is configuration: an environment
// variable wins, then the user-defaults key, then the product's public host.
//
//   PHP download host        ZENK_PHP_DOWNLOAD_URL    "php_download_url"
//   PHP update API           ZENK_PHP_UPDATE_API_URL  "php_update_api_url"
//   framework installer host ZENK_TORVANE_URL         "torvane_download_url"  (default: PHP download host)
//   framework installer API  ZENK_TORVANE_API_URL     "torvane_api_url"       (default: PHP update API)
//   Node.js mirror           ZENK_NODE_MIRROR         "node_mirror_url"
//
// Binaries that will be executed are only fetched over HTTPS, or over plain HTTP from a
// loopback host (the test stand-ins); isAllowed() is the check every download makes.
class RuntimeEndpoints {
public:
    static QString phpDownloadBase();
    static QString phpUpdateApiBase();
    static QString torvaneDownloadBase();
    static QString torvaneApiBase();
    static QString nodeMirror();

    // The token the download paths carry for this machine's architecture ("x86_64",
    // "aarch64": `uname -m`).
    static QString machineArch();
    // Node.js names architectures its own way: x86_64 → "x64", aarch64 → "arm64".
    static QString nodeArch();

    // {api}/api/php-update/{V}/{arch}/{build}/
    static QUrl phpUpdateInfoUrl(const QString& version, qint64 build);
    // {host}/{V}/php{MM}-{arch} and {host}/{V}/php{MM}-fpm-{arch}
    static QUrl phpCliUrl(const QString& version);
    static QUrl phpFpmUrl(const QString& version);
    // {api}/api/resource-update/torvane/{build}/ and {host}/resources/torvane
    static QUrl torvaneInfoUrl(qint64 build);
    static QUrl torvaneDownloadUrl();

    // https, or http to 127.0.0.0/8, ::1 or "localhost".
    static bool isAllowed(const QUrl& url);

private:
    static QString configured(const char* environment, const QString& key, const QString& fallback);
};

} // namespace zenk
