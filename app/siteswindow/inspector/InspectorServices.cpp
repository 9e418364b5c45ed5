/*
 * Supplies the functions through which the inspector reaches the desktop, clipboard, analytics,
 * terminals and studio, and builds the addresses it opens. One process-wide set is filled with
 * defaults on first use; callers look members up in it, so a replaced member takes effect on the
 * next call. Opening a database reads the site's credentials, tries the desktop client, and
 * otherwise sends a login address through that same set. The default studio refuses prompts but
 * still stores the auto-start mode.
 */
#include "siteswindow/inspector/InspectorServices.h"

#include "core/AiAssistantConfig.h"
#include "core/UsageEvents.h"
#include "core/ZenkConfig.h"
#include "platform/AppEvents.h"
#include "platform/MainThread.h"
#include "services/DevtoolsSwitch.h"
#include "desktop/Desktop.h"
#include "desktop/ExternalApps.h"
#include "desktop/Terminal.h"
#include "sites/KestroConfig.h"
#include "sites/KestroSite.h"
#include "sites/SiteServiceCategory.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QUrlQuery>
#include <cstdio>

namespace zenk {

namespace {

void logLine(const QString &line)
{
    std::fprintf(stdout, "[ZenkAI] %s\n", qUtf8Printable(line));
    // Output to a pipe or file is usually block buffered; flushing makes the line appear at once.
    std::fflush(stdout);
}

InspectorServices defaults()
{
    // The share, deploy and dictation members are left unset here, so callers must test them
    // before calling.
    InspectorServices s;
    s.openUrl = [](const QUrl &url) { Desktop::shared().openUrl(url); };
    s.revealFolder = [](const QString &path) { Desktop::shared().revealFolder(path); };
    s.copyText = [](const QString &text) {
        // The clipboard needs a QGuiApplication. The cast yields null when only a core
        // application, or none, is running.
        if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
            QGuiApplication::clipboard()->setText(text);
        else
            logLine(QStringLiteral("No clipboard without a desktop session"));
    };
    s.track = [](const QString &event, const QVariantMap &properties) {
        UsageAnalytics::shared().track(event, properties);
    };
    s.openEditor = [](const QString &path) {
        KestroSite::Fields f;
        f.path = path;
        KestroSite(f).openInEditor();
    };
    s.openTerminal = [](const QString &path) { Terminal::open(path); };
    s.openYerrow = [](const QString &path) { Terminal::openYerrow(path); };
    s.whenWrenlowKnown = [](std::function<void(bool)> then) { Wrenlow::whenInstalledKnown(std::move(then)); };
    s.openDatabase = [](const QString &path) { return openSiteDatabase(path); };
    s.studioSwitch = [] { return devtoolsSwitch(); };
    s.homePath = [] { return QDir::homePath(); };
    s.defaultModel = []() -> std::optional<QString> {
        // The configuration is loaded on each call, so a composer created later sees an edited
        // default.
        const QString model = ZenkConfig::load().aiAssistant.defaultModel;
        if (model.isEmpty())
            return std::nullopt;
        return model;
    };
    s.studio = std::make_shared<UnavailableInspectorStudio>();
    return s;
}

} // namespace

InspectorServices &InspectorServices::shared()
{
    static InspectorServices services = defaults();
    return services;
}

void InspectorServices::reset()
{
    // This assigns into the same object, so references from shared() stay valid, but members set
    // since start-up are lost.
    shared() = defaults();
}

bool UnavailableInspectorStudio::startAgentPrompt(const QString &site, const QString &, const std::optional<QString> &,
                                                  const std::optional<QString> &, const QString &)
{
    logLine(QStringLiteral("The studio orchestrator is not part of this build: no agent started for ") + site);
    return false;
}

bool UnavailableInspectorStudio::createWorkspaceWithPrompt(const QString &site, const QJsonObject &, bool,
                                                           const std::optional<QString> &)
{
    logLine(QStringLiteral("The studio orchestrator is not part of this build: no workspace created for ") + site);
    return false;
}

void UnavailableInspectorStudio::setDevAutostart(DevServerAutoStartMode::Mode mode, const QString &site)
{
    // Lower-casing comes first so that the suffix matches in any case: "Shop.TEST" becomes
    // "shop.test" and, less five characters, "shop".
    QString name = site.toLower();
    if (name.endsWith(QLatin1String(".test")))
        name.chop(5);
    // The mode is stored before the notification is issued, so a listener that reads it finds the
    // new value.
    DevServerAutoStartMode::setMode(mode, name);
    logLine(QStringLiteral("Stored the dev server auto-start of ") + name
            + QStringLiteral("; no dev stack runs without the studio orchestrator"));
    // The site is captured by value because the callback may outlive this call. Listeners receive
    // the name as it was passed in, not the shortened one.
    runOnMain([site] {
        AppEvents::shared().notify(QStringLiteral("ZenkDevServerAutoStartChanged"), {{QStringLiteral("site"), site}});
    });
}

QString adminerLoginUrl(const DatabaseCredentials &c, const QString &tld)
{
    QUrl url(QStringLiteral("http://") + databaseWebUiHost(tld) + QLatin1Char('/'));
    QUrlQuery query;
    // Server "db" with port "5433" gives "db:5433"; without a port the server stands alone.
    const QString server = c.port.isEmpty() ? c.server : c.server + QLatin1Char(':') + c.port;
    // The item's key selects the database system and its value names the server. SQLite has no
    // server, so its value is empty and the file travels in "db". Drivers not named here use
    // "server".
    if (c.driver == QLatin1String("pgsql"))
        query.addQueryItem(QStringLiteral("pgsql"), server);
    else if (c.driver == QLatin1String("mongodb"))
        query.addQueryItem(QStringLiteral("mongo"), server);
    else if (c.driver == QLatin1String("sqlite"))
        query.addQueryItem(QStringLiteral("sqlite"), QString());
    else
        query.addQueryItem(QStringLiteral("server"), server);
    if (!c.username.isEmpty())
        query.addQueryItem(QStringLiteral("username"), c.username);
    if (!c.database.isEmpty())
        query.addQueryItem(QStringLiteral("db"), c.database);
    // Percent-encode the values fully so no value can add query items of its own.
    QString encoded;
    // The items are read back decoded so that they are encoded exactly once: the database name
    // "a&b=c" becomes "a%26b%3Dc".
    for (const auto &item : query.queryItems(QUrl::FullyDecoded)) {
        if (!encoded.isEmpty())
            encoded += QLatin1Char('&');
        encoded += QString::fromLatin1(QUrl::toPercentEncoding(item.first)) + QLatin1Char('=')
                   + QString::fromLatin1(QUrl::toPercentEncoding(item.second));
    }
    url.setQuery(encoded, QUrl::StrictMode);
    return url.toString(QUrl::FullyEncoded);
}

bool openSiteDatabase(const QString &sitePath)
{
    auto credentials = databaseCredentials(sitePath);
    if (!credentials)
        return false;
    // A relative SQLite path is meant from the site's folder, which neither the client nor the web
    // page knows, so it is made a full path first.
    if (credentials->driver == QLatin1String("sqlite") && !credentials->database.startsWith(QLatin1Char('/')))
        credentials->database = QDir(sitePath).filePath(credentials->database);
    TablePlus tablePlus;
    if (tablePlus.isInstalled()) {
        tablePlus.openConnection(*credentials);
        return true;
    }
    const QUrl url(adminerLoginUrl(*credentials, KestroConfig::load().tld));
    if (!url.isValid())
        return false;
    // True means that the request was handed on, not that a page or window has opened.
    InspectorServices::shared().openUrl(url);
    return true;
}

std::optional<QUrl> validUrl(const QString &text)
{
    // Strict mode rejects malformed text that the default mode would try to repair. A text such as
    // "shop.test/page" parses as a relative URL, so the scheme is tested separately.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return std::nullopt;
    return url;
}

std::optional<QUrl> studioUrl(const QString &siteUrl, const QString &from)
{
    QString text = siteUrl;
    // Dropping the slash avoids a double one: "shop.test/" would otherwise lead to
    // "shop.test//zenk-studio". The value of from is appended unencoded, so it must already be fit
    // for a query, as "site_inspector" is.
    if (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return validUrl(text + QStringLiteral("/zenk-studio?from=") + from);
}

} // namespace zenk
