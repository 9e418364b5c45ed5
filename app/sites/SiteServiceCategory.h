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

    // The .env lines that connect a site to a service of this type, joined by "\n"
    // without a final one; the empty text for a type without lines. `secure` and `name`
    // matter only to the types reached over HTTPS through their secure host ("vortel");
    // `password` is the service's own (DB_PASSWORD, REDIS_PASSWORD, which says "null"
    // without one).
    static QString snippet(const QString &type, const QString &port, bool secure = false,
                           const QString &name = {}, const QString &password = {});

    // The host a secure service is reached at: the slug of its name, the product host
    // label and the top-level domain of the local-site configuration ("my-ws.zenk.test").
    static QString secureHost(const QString &name);

    // The WebSocket server's default application credentials, which its snippet hands
    // to sites. Settings ("vortel_app_key", "vortel_app_secret"), so they can be changed
    // away from the built-in defaults.
    static QString vortelAppKey();
    static QString vortelAppSecret();
};

// The label the product's own local hosts carry between their name and the top-level
// domain.
inline constexpr QLatin1String productHostLabel("zenk");

// The local site the database web UI is linked as ("adminer.zenk"), and the host Zenk's
// nginx serves it at: that name followed by the top-level domain ("adminer.zenk.test").
// Every link into the web UI takes its host from here.
QString databaseWebUiSiteName();
QString databaseWebUiHost(const QString &tld);

// A catalogue entry of the optional services.
struct AvailableServiceEntry
{
    QString type;
    QString label;
};

} // namespace zenk
