/*
 * Chooses the base address of each service and judges which addresses may be used. pick() tries
 * the environment variable, then the stored setting, and takes the first that isAllowed() accepts,
 * else the built-in address.
 */
#include "integrations/oauth/ServiceHosts.h"

#include "core/UserDefaults.h"

#include <QHostAddress>

namespace zenk {

namespace {

QUrl pick(const char *variable, const QString &key, const QString &fallback)
{
    QStringList candidates;
    if (qEnvironmentVariableIsSet(variable))
        candidates << qEnvironmentVariable(variable);
    if (auto stored = UserDefaults::stringValue(key))
        candidates << *stored;
    for (const QString &candidate : candidates) {
        QUrl url(candidate.trimmed());
        while (url.path().endsWith(QLatin1Char('/')))
            url.setPath(url.path().chopped(1));
        if (url.isValid() && ServiceHosts::isAllowed(url))
            return url;
    }
    return QUrl(fallback);
}

} // namespace

ServiceHosts ServiceHosts::current()
{
    return ServiceHosts{
        pick("ZENK_BRENNOCK_URL", QStringLiteral("brennock_url"), QStringLiteral("https://brennock.torvane.com")),
        pick("ZENK_PLUMET_URL", QStringLiteral("plumet_url"), QStringLiteral("https://plumet.torvane.com")),
        pick("ZENK_WEBSITE_URL", QStringLiteral("website_url"), QStringLiteral("https://zenk.dev")),
    };
}

bool ServiceHosts::isAllowed(const QUrl &url)
{
    if (url.host().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    if (url.scheme() != QLatin1String("http"))
        return false;
    if (url.host() == QLatin1String("localhost"))
        return true;
    const QHostAddress address(url.host());
    return !address.isNull() && address.isLoopback();
}

bool ServiceHosts::sameOrigin(const QUrl &url, const QUrl &base)
{
    return url.scheme() == base.scheme() && url.host().compare(base.host(), Qt::CaseInsensitive) == 0
        && url.port(url.scheme() == QLatin1String("https") ? 443 : 80)
               == base.port(base.scheme() == QLatin1String("https") ? 443 : 80);
}

} // namespace zenk
