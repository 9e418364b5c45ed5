#include "services/optional/Adminer.h"

#include "sites/KestroConfig.h"
#include "sites/SiteServiceCategory.h"

#include <QUrl>

namespace zenk::Adminer {

namespace {

QString encoded(const QString& value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); }

} // namespace

QString host(const QString& tld) { return databaseWebUiHost(tld); }

QString url() { return QStringLiteral("http://") + host(KestroConfig::load().tld) + u'/'; }

ExternalAppInfo app() { return {QStringLiteral("Adminer"), QStringLiteral("Open"), url()}; }

QString query(const StoredService& service)
{
    const QString port = encoded(service.port);
    const QString type = service.type.rawValue;
    if (type == QLatin1String("postgresql"))
        return QStringLiteral("?pgsql=127.0.0.1:") + port + QStringLiteral("&username=root");
    if (type == QLatin1String("mongodb"))
        return QStringLiteral("?mongo&server=127.0.0.1:") + port;
    return u'?' + encoded(type) + QStringLiteral("&server=127.0.0.1:") + port + QStringLiteral("&username=root");
}

QString query(const DatabaseCredentials& c)
{
    const QString server = encoded(c.server) + u':' + encoded(c.port);
    if (c.driver == QLatin1String("pgsql"))
        return QStringLiteral("?pgsql=") + server + QStringLiteral("&username=") + encoded(c.username)
               + QStringLiteral("&db=") + encoded(c.database);
    if (c.driver == QLatin1String("mongodb"))
        return QStringLiteral("?mongo=") + server + QStringLiteral("&db=") + encoded(c.database);
    return u'?' + encoded(c.driver) + QStringLiteral("&server=") + server + QStringLiteral("&username=")
           + encoded(c.username) + QStringLiteral("&db=") + encoded(c.database);
}

QString openURL(const StoredService& service) { return url() + query(service); }
QString openURL(const DatabaseCredentials& credentials) { return url() + query(credentials); }

} // namespace zenk::Adminer
