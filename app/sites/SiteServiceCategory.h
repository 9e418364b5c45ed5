#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

namespace zenk {

enum class SiteServiceCategory { Database, Queue, Cache, Broadcasting };

QString rawValue(SiteServiceCategory category);
// Exactly "database", "queue", "cache" or "broadcasting"; nullopt otherwise.
std::optional<SiteServiceCategory> siteServiceCategory(const QString &rawValue);
QList<SiteServiceCategory> allSiteServiceCategories();

// A built-in option of the framework that needs no service.
struct NativeServiceOption
{
    QString id;
    QString displayName;
    QMap<QString, QString> envVars;
};

// The fields of a stored optional service that site .env handling reads.
struct SiteServiceRecord
{
    QString id;   // upper-case UUID text
    QString name;
    QString type; // "mysql", "redis", ...
    QString port;
    QString version;
    QString environmentVariables; // the service's .env snippet, lines split by "\n"

    // The snippet the product writes for the database and cache types.
    static QString snippet(const QString &type, const QString &port);
};

// A catalogue entry of the optional services.
struct AvailableServiceEntry
{
    QString type;
    QString label;
};

} // namespace zenk
