/*
 * Builds the addresses the runtimes are downloaded from and checked against, and decides which
 * addresses a download may use. The builders take a base from configured() and append version,
 * architecture and build number. Nothing is cached here, so each call looks up the settings again.
 */
#include "runtimes/RuntimeEndpoints.h"

#include "core/UserDefaults.h"

#include <QHostAddress>

#include <sys/utsname.h>

namespace zenk {

namespace {

QString withoutTrailingSlash(QString text)
{
    // The builders append paths that begin with a slash, so "host//" must become "host". The size
    // test keeps a lone "/" from becoming empty.
    while (text.size() > 1 && text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

QString digits(QString version)
{
    version.remove(QLatin1Char('.'));
    return version;
}

} // namespace

QString RuntimeEndpoints::configured(const char* environment, const QString& key, const QString& fallback)
{
    const QString fromEnvironment = qEnvironmentVariable(environment).trimmed();
    // A variable holding only spaces counts as unset, and so does a blank stored value below; the
    // next source then decides.
    if (!fromEnvironment.isEmpty())
        return withoutTrailingSlash(fromEnvironment);
    if (const auto stored = UserDefaults::stringValue(key); stored && !stored->trimmed().isEmpty())
        return withoutTrailingSlash(stored->trimmed());
    return fallback;
}

QString RuntimeEndpoints::phpDownloadBase()
{
    return configured("ZENK_PHP_DOWNLOAD_URL", QStringLiteral("php_download_url"),
                      QStringLiteral("https://download.zenk.dev"));
}

QString RuntimeEndpoints::phpUpdateApiBase()
{
    return configured("ZENK_PHP_UPDATE_API_URL", QStringLiteral("php_update_api_url"),
                      QStringLiteral("https://api.zenk.dev"));
}

QString RuntimeEndpoints::torvaneDownloadBase()
{
    // The fallback is itself a configured value: moving the PHP host moves the Torvane download
    // too, unless Torvane has its own setting.
    return configured("ZENK_TORVANE_URL", QStringLiteral("torvane_download_url"), phpDownloadBase());
}

QString RuntimeEndpoints::torvaneApiBase()
{
    return configured("ZENK_TORVANE_API_URL", QStringLiteral("torvane_api_url"), phpUpdateApiBase());
}

QString RuntimeEndpoints::nodeMirror()
{
    return configured("ZENK_NODE_MIRROR", QStringLiteral("node_mirror_url"), QStringLiteral("https://nodejs.org/dist"));
}

QString RuntimeEndpoints::machineArch()
{
    struct utsname name {};
    if (uname(&name) == 0 && name.machine[0] != '\0')
        return QString::fromLatin1(name.machine);
    return QStringLiteral("x86_64");
}

QString RuntimeEndpoints::nodeArch()
{
    const QString arch = machineArch();
    if (arch == QLatin1String("x86_64") || arch == QLatin1String("amd64"))
        return QStringLiteral("x64");
    if (arch == QLatin1String("aarch64"))
        return QStringLiteral("arm64");
    // Other names pass through unchanged, so "armv7l" stays "armv7l".
    return arch;
}

QUrl RuntimeEndpoints::phpUpdateInfoUrl(const QString& version, qint64 build)
{
    // Version 8.3 with build 5 on aarch64 gives the path /api/php-update/8.3/aarch64/5/.
    return QUrl(phpUpdateApiBase() + QStringLiteral("/api/php-update/") + version + QLatin1Char('/') + machineArch()
                + QLatin1Char('/') + QString::number(build) + QLatin1Char('/'));
}

QUrl RuntimeEndpoints::phpCliUrl(const QString& version)
{
    // The folder keeps the dot and the file name drops it: 8.3 on x86_64 gives /8.3/php83-x86_64.
    return QUrl(phpDownloadBase() + QLatin1Char('/') + version + QStringLiteral("/php") + digits(version)
                + QLatin1Char('-') + machineArch());
}

QUrl RuntimeEndpoints::phpFpmUrl(const QString& version)
{
    return QUrl(phpDownloadBase() + QLatin1Char('/') + version + QStringLiteral("/php") + digits(version)
                + QStringLiteral("-fpm-") + machineArch());
}

QUrl RuntimeEndpoints::torvaneInfoUrl(qint64 build)
{
    return QUrl(torvaneApiBase() + QStringLiteral("/api/resource-update/torvane/") + QString::number(build)
                + QLatin1Char('/'));
}

QUrl RuntimeEndpoints::torvaneDownloadUrl()
{
    return QUrl(torvaneDownloadBase() + QStringLiteral("/resources/torvane"));
}

bool RuntimeEndpoints::isAllowed(const QUrl& url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme != QLatin1String("http"))
        return false;
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // QHostAddress only parses literal addresses and does no name lookup. Any host name other than
    // "localhost" therefore gives a null address and is refused, even if it would resolve to this
    // machine.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace zenk
