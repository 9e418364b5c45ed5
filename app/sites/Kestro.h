#pragma once

#include <QString>
#include <optional>

namespace zenk {

// A site's database connection as its .env states it (values verbatim).
struct DatabaseCredentials
{
    QString driver;
    QString server;
    QString username;
    QString password;
    QString database;
    QString port;
    std::optional<QString> uri;
    bool operator==(const DatabaseCredentials &) const = default;
};

std::optional<DatabaseCredentials> databaseCredentials(const QString &forSiteAt);

// Hands the site's database to a client (the local database web UI); false
// when the site has no usable credentials.
bool openDatabase(const QString &forSiteAt);

// The web UI URL with the credentials' query, as the database web UI expects it.
QString adminerConnectionUrl(const DatabaseCredentials &credentials, const QString &tld);

// The Node version of a site folder: its .nvmrc trimmed, else the default.
QString nodeVersionForSite(const QString &path);

// Image of a driver: an asset name, or a system symbol name.
struct DriverIcon
{
    QString asset;
    QString systemSymbol;
};

namespace Kestro {
// "node -v" in the user's login shell, cached after the first success.
std::optional<QString> defaultNodeVersion();
DriverIcon driverIcon(const QString &driverName);
} // namespace Kestro

} // namespace zenk
