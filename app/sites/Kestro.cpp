/*
 * Turns what a site folder says about itself into things the app can open or show: its database,
 * its Node version and the icon of its driver. For the database, the .env text becomes a
 * DatabaseCredentials record, which openDatabase() turns into a web UI link and passes to the URL
 * hook. The Node version comes from .nvmrc or, failing that, from a hook. The one piece of shared
 * state is the cached answer of "node -v", guarded by a mutex because several threads may ask.
 */
#include "sites/Kestro.h"

#include "sites/SitePaths.h"

#include "sites/KestroConfig.h"
#include "sites/SiteServiceCategory.h"
#include "core/Shell.h"
#include "sites/SitesHooks.h"
#include "platform/SaveFile.h"

#include <QDir>
#include <QMutex>
#include <QStringDecoder>
#include <QUrl>
#include <QUrlQuery>
#include <cstdio>

namespace zenk {

namespace {

// A read failure and invalid UTF-8 both give nullopt, so callers treat a garbled file like a
// missing one. The decoding happens when the decoder's result is converted to QString, so
// hasError() has to be asked after that line.
std::optional<QString> readUtf8(const QString &path)
{
    auto bytes = readFile(path);
    if (!bytes)
        return std::nullopt;
    QStringDecoder dec(QStringDecoder::Utf8);
    QString text = dec(*bytes);
    if (dec.hasError())
        return std::nullopt;
    return text;
}

} // namespace

// Collects the DB_ lines first, then fills in or overrides values for sqlite and mongodb, and only
// then checks that nothing is lacking. The order matters: a sqlite site that states nothing but
// its driver would fail the check if it came earlier.
std::optional<DatabaseCredentials> databaseCredentials(const QString &p)
{
    const auto text = readUtf8(p + QLatin1String("/.env"));
    if (!text)
        return std::nullopt;
    // The optionals keep "no such line" apart from "empty value": "DB_PASSWORD=" counts as stated
    // and passes the final check, while a .env without that line does not.
    std::optional<QString> driver, server, username, password, database, port, uri;
    const struct {
        const char *prefix;
        std::optional<QString> *field;
    } keys[] = {{"DB_CONNECTION=", &driver}, {"DB_HOST=", &server},   {"DB_USERNAME=", &username},
                {"DB_DATABASE=", &database}, {"DB_PORT=", &port},     {"DB_PASSWORD=", &password},
                {"DB_URI=", &uri}};
    const QStringList lines = text->split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        for (const auto &k : keys) {
            const QLatin1String prefix(k.prefix);
            // The key must open the line, so "# DB_HOST=x" is ignored. When a key occurs twice,
            // the later line wins.
            if (line.startsWith(prefix)) {
                *k.field = line.mid(prefix.size());
                break;
            }
        }
    }
    if (!driver)
        return std::nullopt;
    if (*driver == QLatin1String("sqlite")) {
        if (!database)
            database = p + QLatin1String("/database/database.sqlite");
        // sqlite has no server or login. Empty strings replace whatever was stated, so that the
        // check at the end passes.
        server = username = password = port = QString();
    }
    if (*driver == QLatin1String("mongodb") && uri) {
        QString u = *uri;
        while (u.startsWith(QLatin1Char('"')))
            u.remove(0, 1);
        while (u.endsWith(QLatin1Char('"')))
            u.chop(1);
        u.remove(QLatin1String("mongodb://"));
        const QStringList parts = u.split(QLatin1Char('/'));
        if (parts.size() == 2) {
            const QStringList hostPort = parts.at(0).split(QLatin1Char(':'));
            if (hostPort.size() == 2) {
                server = hostPort.at(0);
                port = hostPort.at(1);
            }
            database = parts.at(1);
            // The server may come from the URI or from DB_HOST. The login is emptied because the
            // mongodb link carries no user name.
            if (server) {
                username = QString();
                password = QString();
            } else {
                return std::nullopt;
            }
        }
    }
    if (!server || !username || !password || !database || !port)
        return std::nullopt;
    return DatabaseCredentials{*driver, *server, *username, *password, *database, *port, uri};
}

QString adminerConnectionUrl(const DatabaseCredentials &c, const QString &tld)
{
    // The password never goes into the link: URLs end up in the browser's history and in
    // logs. The web UI's login form asks for it. Values are encoded, so a ".env" value
    // cannot add parameters of its own.
    QUrlQuery query;
    if (c.driver == QLatin1String("pgsql")) {
        query.addQueryItem(QStringLiteral("pgsql"), c.server + QLatin1Char(':') + c.port);
        query.addQueryItem(QStringLiteral("username"), c.username);
    } else if (c.driver == QLatin1String("mongodb")) {
        query.addQueryItem(QStringLiteral("mongo"), c.server + QLatin1Char(':') + c.port);
    } else {
        query.addQueryItem(c.driver, QString());
        query.addQueryItem(QStringLiteral("server"), c.server + QLatin1Char(':') + c.port);
        query.addQueryItem(QStringLiteral("username"), c.username);
    }
    query.addQueryItem(QStringLiteral("db"), c.database);
    QUrl url(QStringLiteral("http://") + databaseWebUiHost(tld) + QLatin1Char('/'));
    // A form decoder reads "+" as a space, and QUrlQuery leaves "+" as it is, so a database named
    // "a+b" would arrive as "a b" without this replacement.
    url.setQuery(query.toString(QUrl::FullyEncoded).replace(QStringLiteral("+"), QStringLiteral("%2B")), QUrl::StrictMode);
    return url.toString(QUrl::FullyEncoded);
}

bool openDatabase(const QString &p)
{
    auto creds = databaseCredentials(p);
    if (!creds)
        return false;
    // A relative sqlite path is meant from the site folder: "data/app.sqlite" in /srv/shop becomes
    // /srv/shop/data/app.sqlite.
    if (creds->driver == QLatin1String("sqlite") && !creds->database.startsWith(QLatin1Char('/')))
        creds->database = QDir(p).filePath(creds->database);
    // No desktop database client is looked for on this platform: the local web UI opens.
    const QUrl url(adminerConnectionUrl(*creds, KestroConfig::load().tld));
    if (url.isValid())
        SitesHooks::shared().openUrl(url);
    return true;
}

// A readable but blank .nvmrc gives an empty string, not the default.
QString nodeVersionForSite(const QString &path)
{
    if (const auto text = readUtf8(path + QLatin1String("/.nvmrc")))
        return text->trimmed();
    return SitesHooks::shared().defaultNodeVersion();
}

namespace Kestro {

// The lock is not held while the shell runs, so a slow login shell does not block other callers.
// Two first callers may therefore both run node, and the later one to finish overwrites the cache.
// An empty answer is not stored, so the next call tries again.
std::optional<QString> defaultNodeVersion()
{
    static QMutex mutex;
    static std::optional<QString> cached;
    {
        QMutexLocker lock(&mutex);
        if (cached)
            return cached;
    }
    sitepaths::logLine(QStringLiteral("Trying to determine default Node version..."));
    Shell shell;
    const QString version = shell.sourcedOutput(QStringLiteral("node -v")).trimmed();
    if (version.isEmpty())
        return std::nullopt;
    QMutexLocker lock(&mutex);
    cached = version;
    return cached;
}

// Names are compared exactly. One of the two fields is filled and the other stays empty, which
// tells the caller which kind of image it has.
DriverIcon driverIcon(const QString &name)
{
    static const char *const known[][2] = {{"TorvaneKestroDriver", "TorvaneIcon"},
                                           {"WordPressKestroDriver", "WordPressIcon"},
                                           {"SymfonyKestroDriver", "SymfonyIcon"},
                                           {"StatamicKestroDriver", "StatamicIcon"},
                                           {"BedrockKestroDriver", "BedrockIcon"}};
    for (const auto &k : known)
        if (name == QLatin1String(k[0]))
            return {QString::fromLatin1(k[1]), {}};
    return {{}, QStringLiteral("questionmark.circle")};
}

} // namespace Kestro

} // namespace zenk
