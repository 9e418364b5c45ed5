#include "sites/SiteServiceCategory.h"

#include "sites/KestroConfig.h"
#include "sites/SitePaths.h"

#include <QRegularExpression>

namespace zenk {

QString rawValue(SiteServiceCategory c)
{
    switch (c) {
    case SiteServiceCategory::Database: return QStringLiteral("database");
    case SiteServiceCategory::Queue: return QStringLiteral("queue");
    case SiteServiceCategory::Cache: return QStringLiteral("cache");
    case SiteServiceCategory::Broadcasting: return QStringLiteral("broadcasting");
    }
    return {};
}

std::optional<SiteServiceCategory> siteServiceCategory(const QString &raw)
{
    for (auto c : allSiteServiceCategories())
        if (rawValue(c) == raw)
            return c;
    return std::nullopt;
}

QList<SiteServiceCategory> allSiteServiceCategories()
{
    return {SiteServiceCategory::Database, SiteServiceCategory::Queue, SiteServiceCategory::Cache,
            SiteServiceCategory::Broadcasting};
}

QString SiteServiceRecord::snippet(const QString &type, const QString &port, bool secure, const QString &name,
                                  const QString &password)
{
    const QString db = QStringLiteral("DB_HOST=127.0.0.1\nDB_PORT=%1\nDB_DATABASE=torvane\nDB_USERNAME=root\nDB_PASSWORD=").arg(port)
                       + password;
    if (type == QLatin1String("mysql") || type == QLatin1String("mariadb"))
        return QStringLiteral("DB_CONNECTION=mysql\n") + db;
    if (type == QLatin1String("postgresql"))
        return QStringLiteral("DB_CONNECTION=pgsql\n") + db;
    if (type == QLatin1String("mongodb"))
        return QStringLiteral("DB_CONNECTION=mongodb\nDB_PORT=%1\nDB_URI=\"mongodb://127.0.0.1:%1/torvane\"").arg(port);
    if (type == QLatin1String("redis") || type == QLatin1String("valkey"))
        return QStringLiteral("REDIS_HOST=127.0.0.1\nREDIS_PASSWORD=%1\nREDIS_PORT=%2")
            .arg(password.isEmpty() ? QStringLiteral("null") : password, port);
    if (type == QLatin1String("vortel")) {
        const QString credentials = QStringLiteral("VORTEL_APP_ID=1001\nVORTEL_APP_KEY=") + vortelAppKey()
                                    + QStringLiteral("\nVORTEL_APP_SECRET=") + vortelAppSecret();
        if (secure)
            return credentials + QStringLiteral("\nVORTEL_HOST=\"") + secureHost(name)
                   + QStringLiteral("\"\nVORTEL_PORT=443\nVORTEL_SCHEME=https");
        return credentials + QStringLiteral("\nVORTEL_HOST=\"localhost\"\nVORTEL_PORT=") + port
               + QStringLiteral("\nVORTEL_SCHEME=http");
    }
    return {};
}

QString SiteServiceRecord::secureHost(const QString &name)
{
    static const QRegularExpression outsideSlug(QStringLiteral("[^a-zA-Z0-9-]"));
    QString slug = name.toLower();
    slug.replace(QLatin1Char(' '), QLatin1Char('-'));
    slug.remove(outsideSlug);
    return slug + QLatin1Char('.') + productHostLabel + QLatin1Char('.') + KestroConfig::load().tld;
}

QString databaseWebUiSiteName() { return QStringLiteral("adminer.") + productHostLabel; }

QString databaseWebUiHost(const QString &tld) { return databaseWebUiSiteName() + QLatin1Char('.') + tld; }

QString SiteServiceRecord::vortelAppKey()
{
    return sitepaths::settingValue(QStringLiteral("vortel_app_key"), QStringLiteral("quartz-plumb")).toString();
}

QString SiteServiceRecord::vortelAppSecret()
{
    return sitepaths::settingValue(QStringLiteral("vortel_app_secret"), QStringLiteral("hollow")).toString();
}

} // namespace zenk
