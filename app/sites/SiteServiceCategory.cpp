#include "sites/SiteServiceCategory.h"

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

QString SiteServiceRecord::snippet(const QString &type, const QString &port)
{
    const QString db = QStringLiteral("DB_HOST=127.0.0.1\nDB_PORT=%1\nDB_DATABASE=torvane\nDB_USERNAME=root\nDB_PASSWORD=").arg(port);
    if (type == QLatin1String("mysql") || type == QLatin1String("mariadb"))
        return QStringLiteral("DB_CONNECTION=mysql\n") + db;
    if (type == QLatin1String("postgresql"))
        return QStringLiteral("DB_CONNECTION=pgsql\n") + db;
    if (type == QLatin1String("mongodb"))
        return QStringLiteral("DB_CONNECTION=mongodb\nDB_PORT=%1\nDB_URI=\"mongodb://127.0.0.1:%1/torvane\"").arg(port);
    if (type == QLatin1String("redis") || type == QLatin1String("valkey"))
        return QStringLiteral("REDIS_HOST=127.0.0.1\nREDIS_PASSWORD=null\nREDIS_PORT=%1").arg(port);
    return {};
}

} // namespace zenk
