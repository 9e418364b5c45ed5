// The configuration files of nginx, dnsmasq, PHP-FPM, PHP and the local-site tool,
// produced from the templates shipped in the resources folder.

#include "startup/Zenk.h"
#include "startup/StudioBadgeMode.h"
#include "startup/StartupSupport.h"

#include "core/Paths.h"
#include "core/UserDefaults.h"
#include "core/ZenkConfig.h"
#include "platform/SaveFile.h"
#include "sites/KestroConfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <optional>
#include <utility>

namespace zenk {

namespace {

using Placeholders = QList<std::pair<QString, QString>>;

// The template's text (invalid UTF-8 becomes U+FFFD), or none when it is not shipped.
std::optional<QString> readTemplate(const QString& relativePath)
{
    QFile file(Paths::resourcesDir() + QLatin1Char('/') + relativePath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QString::fromUtf8(file.readAll());
}

// The text when the file is valid UTF-8, none otherwise (also when it cannot be read).
std::optional<QString> readStrictUtf8(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A stateless decoder treats a character cut off at the end of the file as an error too,
    // instead of waiting for more bytes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(file.readAll());
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Replaces the placeholders one after the other in list order, each in the result of the one
// before. A value already inserted is therefore searched again by later entries, and a name that
// is part of another name has to stand after it. Upper and lower case matter.
QString fill(QString text, const Placeholders& placeholders)
{
    for (const auto& [placeholder, value] : placeholders)
        text.replace(placeholder, value);
    return text;
}

bool exists(const QString& path)
{
    // A dangling link still counts as "a file of that name".
    return QFileInfo(path).exists() || QFileInfo(path).isSymLink();
}

// Writes the target only when nothing of that name exists, so the user's edits survive.
void createWhenMissing(const QString& target, const QString& text)
{
    if (exists(target))
        return;
    if (auto written = saveToFile(target, text.toUtf8()); !written)
        zenkLog(QStringLiteral("Failed to write ") + target + QStringLiteral(": ") + written.error());
}

// The result is ignored because a missing file is the normal case. A symbolic link is removed
// itself; the file it points to stays.
void removeIfPresent(const QString& path)
{
    QFile::remove(path);
}

// Removes one slash and keeps a lone "/". Callers put the path between quotes and add their own
// slash where nginx needs one.
QString withoutTrailingSlash(QString path)
{
    if (path.endsWith(QLatin1Char('/')) && path.size() > 1)
        path.chop(1);
    return path;
}

// Appends every certificate of `folder` whose extension is exactly `extension`, in name
// order. A certificate that is not UTF-8 ends the folder's loop; what was appended stays.
void appendCertificates(QString& bundle, const QString& folder, const QString& extension, const QString& heading)
{
    const QDir dir(folder);
    const QStringList names = dir.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& fileName : names) {
        // Only the part after the last dot counts: "shop.test.crt" has the suffix "crt",
        // "shop.crt.key" has "key" and is skipped. Case matters, so "CRT" does not match "crt".
        if (QFileInfo(fileName).suffix() != extension)
            continue;
        const auto text = readStrictUtf8(dir.filePath(fileName));
        if (!text)
            break;
        QString name = fileName;
        name.remove(QLatin1Char('.') + extension);
        // Each entry starts with a title and a line of 34 equal signs, for example "Zenk
        // shop.test" for shop.test.crt. Readers of the bundle take only what lies between the
        // BEGIN and END lines, so the title does no harm.
        bundle += QStringLiteral("\n\n") + heading + name + QLatin1Char('\n') + QString(34, QLatin1Char('='))
                + QLatin1Char('\n') + *text;
    }
}

// The early-error recorder injected into pages: one line, no single quote and no "$"
// (it stands inside an nginx single-quoted string), a guard so the second copy does
// nothing, at most 50 records, nothing recorded while the studio's frame agent runs.
const char* const kEarlyErrorScript =
    "<script>(function(){if(window.__ZENK_EARLY_ERRORS__)return;"
    "var list=window.__ZENK_EARLY_ERRORS__=[];"
    "function add(r){if(window.__ZENK_FRAME_AGENT__||list.length>=50)return;list.push(r);}"
    "window.addEventListener(\"error\",function(e){add({message:e.message,filename:e.filename,"
    "lineno:e.lineno,stack:e.error&&e.error.stack});});"
    "window.addEventListener(\"unhandledrejection\",function(e){var r=e.reason;"
    "add({message:\"Unhandled promise rejection: \"+(r&&r.message?r.message:String(r)),"
    "stack:r&&r.stack});});})();</script>";

// Stands in the same single-quoted nginx string as the recorder, so it must not contain a single
// quote or "$" either. The address is answered by the location that studioWidgetLocationConf
// writes.
const char* const kStudioLoader = "<script type=\"module\" src=\"/zenk-studio/loader.js\"></script>";

} // namespace

// Turns "8.4" into "84", the form used in socket names and folders.
QString Zenk::versionDigits(const QString& version)
{
    return QString(version).remove(QLatin1Char('.'));
}

// These settings reach nginx and dnsmasq only through templates that createWhenMissing writes. A
// changed port therefore has no effect on a file that already exists.
int Zenk::httpPort() { return UserDefaults::value(QStringLiteral("zenk_http_port"), 80).toInt(); }
int Zenk::httpsPort() { return UserDefaults::value(QStringLiteral("zenk_https_port"), 443).toInt(); }
int Zenk::dnsPort() { return UserDefaults::value(QStringLiteral("zenk_dns_port"), 53).toInt(); }

void Zenk::copyNginxSiteConfig()
{
    const auto text = readTemplate(QStringLiteral("config/nginx/zenk.conf"));
    if (!text) {
        zenkLog(QStringLiteral("Failed to find the zenk.conf file in the bundle."));
        return;
    }
    // ZENK_HTTP_PORT is not part of ZENK_HTTPS_PORT, so the order of the two entries does not
    // matter.
    const QString filled = fill(*text, {
        {QStringLiteral("KESTRO_PATH"), Paths::kestroServerScriptPath()},
        {QStringLiteral("ZENK_PATH"), Paths::baseDir()},
        {QStringLiteral("ZENK_HTTP_PORT"), QString::number(httpPort())},
        {QStringLiteral("ZENK_HTTPS_PORT"), QString::number(httpsPort())},
    });
    removeIfPresent(Paths::dnsmasqConfigPath() + QStringLiteral("zenk.conf"));
    Paths::logPath();
    createWhenMissing(Paths::nginxConfigPath() + QStringLiteral("zenk.conf"), filled);
}

// Creates nginx.conf and fastcgi_params, each only when it is missing. If the nginx.conf template
// can't be read, fastcgi_params is not attempted.
void Zenk::copyBaseNginxConfig()
{
    const auto text = readTemplate(QStringLiteral("config/nginx/nginx.conf"));
    if (!text) {
        zenkLog(QStringLiteral("Failed to find the nginx.conf file in the bundle."));
        return;
    }
    const QString filled = fill(*text, {
        {QStringLiteral("ZENK_USERNAME"), Paths::userName()},
        {QStringLiteral("ZENK_NGINX_PATH"), Paths::kestroNginxPath()},
        {QStringLiteral("ZENK_BIN_PATH"), Paths::resourcesDir() + QLatin1Char('/')},
    });
    removeIfPresent(Paths::dnsmasqConfigPath() + QStringLiteral("nginx.conf"));
    createWhenMissing(Paths::nginxConfigPath() + QStringLiteral("nginx.conf"), filled);

    const auto params = readTemplate(QStringLiteral("config/nginx/fastcgi_params"));
    if (!params) {
        zenkLog(QStringLiteral("Failed to find the fastcgi_params file in the bundle."));
        return;
    }
    // Copied without any replacement. The token route in studioWidgetLocationConf includes this
    // file by its bare name, so the name must stay the same.
    createWhenMissing(Paths::nginxConfigPath() + QStringLiteral("fastcgi_params"), *params);
}

// Builds the nginx lines that replace a gateway error by the local error page and pass the
// /__zenk/ routes on to the application's API. The page and its requests thus share the site's own
// origin, and the browser never needs to know the API's port for them.
QString Zenk::errorPagesHandlerConf(const QString& errorPagesFolder, qint64 apiPort)
{
    const QString port = QString::number(apiPort);
    // Every route answers only a client of the user: the page's own connection goes along
    // for the application to look up its owner.
    const QString proxy = QStringLiteral("    proxy_set_header X-Zenk-Client \"$remote_addr $remote_port $server_addr $server_port\";\n"
                                         "    proxy_pass http://127.0.0.1:")
                          + port;
    const QStringList lines = {
        QStringLiteral("error_page 502 503 504 /__zenk-502__.html;"),
        QString(),
        QStringLiteral("location = /__zenk-502__.html {"),
        QStringLiteral("    internal;"),
        QStringLiteral("    root \"") + withoutTrailingSlash(errorPagesFolder) + QStringLiteral("\";"),
        QStringLiteral("    add_header Cache-Control \"no-store\";"),
        QStringLiteral("}"),
        QString(),
        // The repair and its status concern the pool of the site the page was served
        // for: the site's host goes along.
        QStringLiteral("location = /__zenk/fpm/repair {"),
        proxy + QStringLiteral("/fpm/repair;"),
        QStringLiteral("    proxy_set_header X-Zenk-Host $host;"),
        QStringLiteral("}"),
        QString(),
        QStringLiteral("location = /__zenk/fpm/status {"),
        proxy + QStringLiteral("/fpm/status;"),
        QStringLiteral("    proxy_set_header X-Zenk-Host $host;"),
        QStringLiteral("}"),
        QString(),
        QStringLiteral("location = /__zenk/studio/badge-failed {"),
        proxy + QStringLiteral("/studio/badge-failed;"),
        QStringLiteral("    proxy_set_header X-Zenk-Host $host;"),
        QStringLiteral("}"),
        QString(),
        // The studio widget's reports of the page's loads and requests.
        QStringLiteral("location = /__zenk/ai-context {"),
        proxy + QStringLiteral("/ai-context;"),
        QStringLiteral("}"),
        QString(),
        QStringLiteral("# Zenk Studio's socket, same-origin: https pages get wss://"),
        QStringLiteral("# instead of a ws://127.0.0.1 connection browsers block as"),
        QStringLiteral("# mixed content. The token in the query string, the"),
        QStringLiteral("# untouched Origin header and the owner of the page's"),
        QStringLiteral("# connection still authorize it in the app."),
        QStringLiteral("location = /__zenk/ai/ws {"),
        proxy + QStringLiteral("/ai/ws;"),
        QStringLiteral("    proxy_http_version 1.1;"),
        QStringLiteral("    proxy_set_header Upgrade $http_upgrade;"),
        QStringLiteral("    proxy_set_header Connection \"upgrade\";"),
        QStringLiteral("    proxy_read_timeout 1d;"),
        QStringLiteral("    proxy_send_timeout 1d;"),
        QStringLiteral("    proxy_buffering off;"),
        QStringLiteral("}"),
    };
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// Writes the page and its handler anew on each call, unlike the files that belong to the user.
// Both contain the API port, so they have to follow the current setting together.
void Zenk::copyErrorPages()
{
    const auto page = readTemplate(QStringLiteral("config/error_pages/502.html"));
    if (!page) {
        zenkLog(QStringLiteral("Failed to find the 502.html file in the bundle."));
        return;
    }
    const QString folder = Paths::configPath(QStringLiteral("error_pages"));
    const qint64 port = ZenkConfig::load().apiPort;

    // The name is fixed by the handler: nginx joins its root, this folder, with the address
    // /__zenk-502__.html and so arrives at this file.
    const QString pagePath = folder + QStringLiteral("__zenk-502__.html");
    removeIfPresent(pagePath);
    // If the page can't be written the method ends, so no new handler is written that refers to
    // it.
    if (auto written = saveToFile(pagePath, fill(*page, {{QStringLiteral("ZENK_API_PORT"), QString::number(port)}}).toUtf8());
        !written) {
        zenkLog(QStringLiteral("Failed to write error pages: ") + written.error());
        return;
    }
    const QString handlerPath = folder + QStringLiteral("502-handler.conf");
    removeIfPresent(handlerPath);
    if (auto written = saveToFile(handlerPath, errorPagesHandlerConf(folder, port).toUtf8()); !written)
        zenkLog(QStringLiteral("Failed to write error pages: ") + written.error());
}

// Builds the include that puts the studio scripts into pages, or an empty text when no site would
// get them. The first map turns the host name into 1 for off or 0 for on, and the two others
// choose the replacement for the head tags from that number.
QString Zenk::studioNginxConf(bool studioOn, bool badgeOnByDefault, const QStringList& enabledSites,
                              const QStringList& disabledSites)
{
    if (!studioOn || !StudioBadgeMode::isInjectionNeeded(badgeOnByDefault, enabledSites, disabledSites))
        return {};
    const QString earlyErrors = QString::fromLatin1(kEarlyErrorScript);
    QStringList lines;
    // The default covers each host without an entry of its own. With the badge on by default it is
    // 0, and only the sites that differ need a line.
    lines << QStringLiteral("map $host $zenk_studio_off {")
          << QStringLiteral("    default ") + (badgeOnByDefault ? QStringLiteral("0") : QStringLiteral("1"))
                 + QLatin1Char(';');
    for (const auto& site : StudioBadgeMode::siteOverrides(enabledSites, disabledSites)) {
        // The pattern takes the site under any single-label ending, with or without subdomains.
        // For "shop" both shop.test and api.shop.test match, but eshop.test does not, because what
        // comes before the name must end in a dot. Escaping makes a dot or hyphen in a site's name
        // stand for itself.
        lines << QStringLiteral("    \"~^(.+\\.)?") + QRegularExpression::escape(site.name)
                     + QStringLiteral("\\.[^.]+$\" ") + (site.isOff ? QStringLiteral("1") : QStringLiteral("0"))
                     + QLatin1Char(';');
    }
    // The recorder goes in after <head>, to catch errors as early as possible, and again before
    // </head>, for pages whose opening tag has attributes and so doesn't match. The loader is
    // added only at the end, so it comes once. For a site that is off, each tag is replaced by
    // itself and the page stays as it was.
    lines << QStringLiteral("}") << QString() << QStringLiteral("map $zenk_studio_off $zenk_studio_head {")
          << QStringLiteral("    default '<head>") + earlyErrors + QStringLiteral("';")
          << QStringLiteral("    1 '<head>';") << QStringLiteral("}") << QString()
          << QStringLiteral("map $zenk_studio_off $zenk_studio_tail {")
          << QStringLiteral("    default '") + earlyErrors + QString::fromLatin1(kStudioLoader)
                 + QStringLiteral("</head>';")
          << QStringLiteral("    1 '</head>';") << QStringLiteral("}") << QString()
          << QStringLiteral("sub_filter_once on;") << QStringLiteral("sub_filter '<head>' $zenk_studio_head;")
          << QStringLiteral("sub_filter '</head>' $zenk_studio_tail;");
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// Returns the widget's real folder when it can be served, or nothing, which makes
// writeStudioNginxConfig remove the studio files. An empty setting is the ordinary case of no
// widget and is not logged; the other refusals are.
std::optional<QString> Zenk::installedStudioWidgetFolder(const QString& assetPath)
{
    if (assetPath.trimmed().isEmpty())
        return std::nullopt;
    // Resolves links and ".." and gives an empty text when the folder does not exist. The
    // comparison below needs this form, since a link inside the widgets folder could otherwise
    // lead somewhere else.
    const QString folder = QFileInfo(assetPath).canonicalFilePath();
    if (folder.isEmpty() || !QFileInfo(folder + QStringLiteral("/loader.js")).isFile()) {
        zenkLog(QStringLiteral("The studio widget has no loader.js in ") + assetPath
                + QStringLiteral("; pages get no studio scripts."));
        return std::nullopt;
    }
    // Served to every local page: only the widget's own folder, never a path elsewhere.
    const QString widgets = QFileInfo(Paths::aiWidgetPath()).canonicalFilePath();
    // The slash in the prefix matters: "/x/widget-old" begins with "/x/widget" but is not inside
    // it.
    const bool inside = !widgets.isEmpty() && (folder == widgets || folder.startsWith(widgets + QLatin1Char('/')));
    // Inside an nginx string a quote or backslash ends or escapes it, and "$" names a variable.
    const bool plain = std::none_of(folder.begin(), folder.end(), [](QChar c) {
        return c == QLatin1Char('"') || c == QLatin1Char('\\') || c == QLatin1Char('$') || c.unicode() < 0x20
            || c.unicode() == 0x7f;
    });
    if (!inside || !plain) {
        zenkLog(QStringLiteral("The studio widget folder ") + assetPath
                + QStringLiteral(" cannot be served (it must lie inside ") + Paths::aiWidgetPath()
                + QStringLiteral(" and its path must not hold a quote, backslash or $)."));
        return std::nullopt;
    }
    return folder;
}

// Builds the locations that serve the widget's files, the redirect to its page and, when the key's
// path allows it, the token route.
QString Zenk::studioWidgetLocationConf(const QString& widgetFolder)
{
    // One slash is removed here and one added in the alias line, so the alias ends in exactly one.
    // It has to, because the location ends in a slash as well: /zenk-studio/loader.js then becomes
    // loader.js directly in the folder.
    const QString folder = withoutTrailingSlash(widgetFolder);
    // "^~" stops nginx from trying the site's own pattern rules, such as one for .php files, on
    // these addresses; the nested .php rule still applies. The redirect adds the slash and keeps
    // the query, so /zenk-studio?from=x leads to /zenk-studio/?from=x.
    QStringList lines = {
        QStringLiteral("# Zenk Studio's page widget (the loader the studio include puts into pages),"),
        QStringLiteral("# answered by nginx from the installed widget's folder; its PHP is never sent as text."),
        // Every entry point opens "/zenk-studio?from=…": the site itself answers it, with
        // or without the badge in its pages (a relative Location, the query kept).
        QStringLiteral("location = /zenk-studio {"),
        QStringLiteral("    absolute_redirect off;"),
        QStringLiteral("    return 302 /zenk-studio/$is_args$args;"),
        QStringLiteral("}"),
        QStringLiteral("location ^~ /zenk-studio/ {"),
        QStringLiteral("    alias \"") + folder + QStringLiteral("/\";"),
        QStringLiteral("    location ~ \\.php$ {"),
        QStringLiteral("        return 404;"),
        QStringLiteral("    }"),
        QStringLiteral("}"),
    };
    // The page's socket token, signed with the studio key by the user's own PHP-FPM.
    const QString key = Paths::configPath(QStringLiteral("studio-auth")) + QStringLiteral("key");
    // The key's path goes into a quoted nginx string, so the same characters are ruled out as for
    // the widget folder. Here only the token route is dropped and the rest of the widget is still
    // served.
    const bool plainKey = std::none_of(key.begin(), key.end(), [](QChar c) {
        return c == QLatin1Char('"') || c == QLatin1Char('\\') || c == QLatin1Char('$') || c.unicode() < 0x20
            || c.unicode() == 0x7f;
    });
    if (plainKey) {
        // The exact location wins over the "^~" one, so this single PHP file is run while the
        // others answer 404. $zenk_sock has to be defined wherever this text is included, or nginx
        // rejects the configuration.
        lines += {
            QStringLiteral("location = /zenk-studio/token {"),
            QStringLiteral("    include fastcgi_params;"),
            QStringLiteral("    fastcgi_param SCRIPT_FILENAME \"") + folder + QStringLiteral("/token.php\";"),
            QStringLiteral("    fastcgi_param ZENK_STUDIO_KEY_FILE \"") + key + QStringLiteral("\";"),
            QStringLiteral("    fastcgi_pass $zenk_sock;"),
            QStringLiteral("}"),
        };
    } else {
        zenkLog(QStringLiteral("The studio token route is left out: the key's path ") + key
                + QStringLiteral(" holds a quote, backslash or $."));
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// Keeps two files in step: the widget's locations and the include that puts the loader into pages.
// The locations are written first and the include only after that worked, so pages are not told to
// load something that nginx can't answer. Nothing here reloads nginx.
void Zenk::writeStudioNginxConfig()
{
    const QString folder = Paths::nginxConfigPath() + QStringLiteral("studio");
    const QString file = folder + QStringLiteral("/zenk-studio.conf");
    const QString location = Paths::configPath(QStringLiteral("error_pages")) + QStringLiteral("zenk-studio-widget.conf");
    const ZenkConfig config = ZenkConfig::load();
    // Without the widget a page would only ask for a loader that nothing serves.
    const auto widget = config.studio ? installedStudioWidgetFolder(config.aiAssistant.assetPath) : std::nullopt;
    if (!widget) {
        // With the studio off or no usable widget, both files go, including those left by an
        // earlier setting.
        removeIfPresent(file);
        removeIfPresent(location);
        return;
    }
    if (auto written = saveToFile(location, studioWidgetLocationConf(*widget).toUtf8()); !written) {
        zenkLog(QStringLiteral("Failed to write the studio widget location: ") + written.error());
        // An include from an earlier run would still add the loader to pages, so it goes when the
        // locations can't be written.
        removeIfPresent(file);
        return;
    }
    const QString text = studioNginxConf(config.studio, config.aiAssistant.enabled, config.aiAssistant.enabledSites,
                                         config.aiAssistant.disabledSites);
    if (text.isEmpty()) {
        // No site wants the badge, so the include goes, but the locations stay: /zenk-studio can
        // still be opened by its address.
        removeIfPresent(file);
        return;
    }
    QDir().mkpath(folder);
    if (auto written = saveToFile(file, text.toUtf8()); !written)
        zenkLog(QStringLiteral("Failed to write the studio nginx include: ") + written.error());
}

void Zenk::copyDnsmasqConfig()
{
    const auto text = readTemplate(QStringLiteral("config/dnsmasq/dnsmasq.conf"));
    if (!text) {
        zenkLog(QStringLiteral("Failed to find the dnsmasq.conf file in the bundle."));
        return;
    }
    // The port is filled in when the file is first created; an existing dnsmasq.conf keeps the
    // port it has.
    createWhenMissing(Paths::dnsmasqConfigPath() + QStringLiteral("dnsmasq.conf"),
                      fill(*text, {{QStringLiteral("ZENK_DNS_PORT"), QString::number(dnsPort())}}));
}

// Gives each PHP version its own pool file, and a socket of its own so that several versions can
// run at the same time.
void Zenk::copyFpmConfig(const QString& version)
{
    const auto text = readTemplate(QStringLiteral("config/fpm/phpfpm-kestro.conf"));
    if (!text) {
        zenkLog(QStringLiteral("Failed to find the phpfpm-kestro.conf file in the bundle."));
        return;
    }
    const QString digits = versionDigits(version);
    // For 8.4 the file is "8.4-fpm.conf" and "zenk.sock" in the template becomes "zenk84.sock".
    // linkGlobalPhp points the shared zenk.sock at a name of this pattern, so the two have to
    // change together.
    createWhenMissing(Paths::fpmConfigPath() + version + QStringLiteral("-fpm.conf"),
                      fill(*text, {
                          {QStringLiteral("ZENK_PATH"), Paths::baseDir()},
                          {QStringLiteral("ZENK_USERNAME"), Paths::userName()},
                          {QStringLiteral("zenk.sock"), QStringLiteral("zenk") + digits + QStringLiteral(".sock")},
                          {QStringLiteral("ZENK_PHP_DIGITS"), digits},
                      }));
}

// The counterpart of copyFpmConfig for the debug pool, with a file and socket of its own, so both
// pools of a version can run side by side. For 8.4 these are "8.4-fpm-debug.conf" and
// "zenk-debug84.sock".
void Zenk::copyDebugFpmConfig(const QString& version)
{
    const auto text = readTemplate(QStringLiteral("config/fpm/phpfpm-debug-kestro.conf"));
    if (!text) {
        zenkLog(QStringLiteral("Failed to find the phpfpm-debug-kestro.conf file in the bundle."));
        return;
    }
    const QString digits = versionDigits(version);
    createWhenMissing(Paths::fpmConfigPath() + version + QStringLiteral("-fpm-debug.conf"),
                      fill(*text, {
                          {QStringLiteral("ZENK_PATH"), Paths::baseDir()},
                          {QStringLiteral("ZENK_USERNAME"), Paths::userName()},
                          {QStringLiteral("zenk-debug.sock"),
                           QStringLiteral("zenk-debug") + digits + QStringLiteral(".sock")},
                          {QStringLiteral("ZENK_PHP_DIGITS"), digits},
                      }));
}

// Creates the ini file that names the Xdebug library for this version. It lies in a debug folder
// of its own below the version's configuration, apart from the php.ini that copyPhpConfig writes.
void Zenk::copyDebugIni(const QString& version)
{
    const auto text = readTemplate(QStringLiteral("config/php/debug.ini"));
    if (!text) {
        zenkLog(QStringLiteral("Failed to find the debug.ini file in the bundle."));
        return;
    }
    const QString digits = versionDigits(version);
    const QString folder = Paths::phpVersionConfigPath(digits) + QStringLiteral("debug/");
    QDir().mkpath(folder);
    // The library has to fit both the PHP version and the processor, so both are in its name: for
    // 8.4 it starts with "xdebug-84-" and ends with the machine's name.
    const QString xdebug = Paths::resourcesDir() + QStringLiteral("/xdebug/xdebug-") + digits + QLatin1Char('-')
                         + machineName() + QStringLiteral(".so");
    createWhenMissing(folder + QStringLiteral("debug.ini"), fill(*text, {{QStringLiteral("XDEBUG_PATH"), xdebug}}));
}

// Creates config.json once and leaves an existing one as it is, so a later change of the sites
// setting does not reach it. The template is parsed and written back rather than filled as text,
// because the list of paths varies in length.
void Zenk::writeKestroConfig()
{
    const auto text = readTemplate(QStringLiteral("config/kestro/config.json"));
    if (!text) {
        zenkLog(QStringLiteral("Failed to find the config.json file in the bundle."));
        return;
    }
    const QString sites = Paths::kestroConfigPath() + QStringLiteral("Sites/");
    const QString target = Paths::kestroConfigPath() + QStringLiteral("config.json");
    if (!exists(target)) {
        const auto decoded = KestroConfig::fromJson(text->toUtf8());
        if (!decoded) {
            zenkLog(QStringLiteral("Failed to create the Kestro config."));
            zenkLog(QStringLiteral("The shipped config.json is not a valid local-site configuration."));
        } else {
            KestroConfig config = *decoded;
            // Replaces whatever paths the shipped file lists. The application's own Sites folder
            // comes first, the user's folder after it.
            config.paths = {sites};
            // An empty value would park "/" itself; a "~" is the home folder, as for the sites folder.
            const auto stored = UserDefaults::stringValue(QStringLiteral("zenk_sites_path"));
            if (stored && !stored->trimmed().isEmpty()) {
                const QString sitesPath = Paths::expandTilde(*stored);
                // Each path ends in a slash, like the Sites folder: "/x/Code" is stored as
                // "/x/Code/".
                config.paths.append(sitesPath.endsWith(QLatin1Char('/')) ? sitesPath : sitesPath + QLatin1Char('/'));
            }
            if (auto written = saveToFile(target, config.toJson()); !written) {
                zenkLog(QStringLiteral("Failed to create the Kestro config."));
                zenkLog(written.error());
            }
        }
    }
    // Stands outside the test above, so a deleted Sites folder comes back even when config.json
    // already exists.
    QDir().mkpath(sites);
}

// Creates the version's php.ini once, but builds the certificate bundle anew on each call, so
// certificates added or removed since then are taken into account. The bundle is shared by all
// versions.
void Zenk::copyPhpConfig(const QString& version)
{
    const auto iniTemplate = readTemplate(QStringLiteral("config/php/php.ini"));
    if (!iniTemplate) {
        zenkLog(QStringLiteral("Failed to find the php.ini file in the bundle."));
        return;
    }
    // A version installed after the older single php.ini starts as a copy of it.
    const QString globalIni = Paths::phpConfigPath() + QStringLiteral("php.ini");
    // When the older file is missing or not valid UTF-8 there is no text, and the filled template
    // is used. The older file is copied unchanged, without replacing placeholders.
    const auto older = readStrictUtf8(globalIni);
    const QString ini = older ? *older : fill(*iniTemplate, {{QStringLiteral("ZENK_PATH"), Paths::baseDir()}});
    createWhenMissing(Paths::phpVersionConfigPath(versionDigits(version)) + QStringLiteral("php.ini"), ini);

    const QString certificates = Paths::kestroCertificatesPath();
    const auto bundleTemplate = readTemplate(QStringLiteral("config/php/cacert.pem"));
    if (!bundleTemplate) {
        zenkLog(QStringLiteral("Failed to find the cacert.pem file in the bundle."));
        return;
    }
    // The shipped certificates come first, then the local sites' .crt files, then the user's own
    // .pem files. Files with another suffix in either folder, such as keys, stay out of the
    // bundle.
    QString bundle = *bundleTemplate;
    appendCertificates(bundle, certificates, QStringLiteral("crt"), QStringLiteral("Zenk "));
    const QString custom = Paths::configRootPath() + QStringLiteral("certificates");
    if (QFileInfo(custom).isDir())
        appendCertificates(bundle, custom, QStringLiteral("pem"), QStringLiteral("Custom Certificate: "));

    const QString target = Paths::phpConfigPath() + QStringLiteral("cacert.pem");
    // The old bundle is removed first and not kept as a user's file would be, so anything added to
    // it by hand is lost. Own certificates belong in the certificates folder read above.
    removeIfPresent(target);
    if (auto written = saveToFile(target, bundle.toUtf8()); !written)
        zenkLog(QStringLiteral("Failed to write ") + target + QStringLiteral(": ") + written.error());
}

} // namespace zenk
