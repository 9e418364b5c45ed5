#include "CliSupport.h"

#include "sites/KestroConfig.h"
#include "sites/KestroDriverDetector.h"
#include "sites/KestroFolder.h"
#include "sites/KestroSiteLoader.h"
#include "sites/SitePaths.h"
#include "sites/SitePaths.h"
#include "platform/SaveFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace zenk::cli {

namespace {

QString currentFolder()
{
    return QDir::currentPath();
}

// The name given, or the current folder's name; validated either way.
std::optional<QString> siteNameFrom(const QString &given)
{
    const QString name = given.isEmpty() ? QFileInfo(currentFolder()).fileName() : given;
    if (!isValidSiteName(name)) {
        err(QStringLiteral("Invalid site name \"%1\": use letters, digits, \".\", \"_\" and \"-\" only.")
                .arg(name.left(80).remove(QRegularExpression(QStringLiteral("[\\x00-\\x1f\\x7f]")))));
        return std::nullopt;
    }
    return name;
}

QString hostOf(const QString &name)
{
    const QString tld = KestroConfig::load().tld;
    const QString suffix = QLatin1Char('.') + tld;
    return name.endsWith(suffix) ? name : name + suffix;
}

std::optional<QString> isolatedDigits(const QString &host)
{
    auto digits = isolatedPhpVersion(host);
    if (digits && digits->isEmpty())
        return std::nullopt;
    return digits;
}

bool isLink(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool entryExists(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// The refusal of a PHP version that is not installed (the same reading as the
// application's: both {bin}/phpMM and {bin}/phpMM-fpm), naming the installed ones.
std::optional<QString> missingPhpVersionError(const QString &version)
{
    if (sitepaths::isPhpInstalled(version))
        return std::nullopt;
    QStringList installed;
    for (const QString &v : sitepaths::phpVersionList())
        if (sitepaths::isPhpInstalled(v))
            installed << v;
    QString text = QStringLiteral("PHP %1 is not installed, so nothing was changed. ").arg(version);
    if (installed.isEmpty())
        text += QStringLiteral("No PHP version is installed; install one in Zenk first.");
    else
        text += QStringLiteral("Installed versions: %1. Install PHP %2 in Zenk first, or choose an installed version.")
                    .arg(installed.join(QStringLiteral(", ")), version);
    return text;
}

// The Node versions nvm installed ("20.11.1"), from each nvm folder a shell of the user
// may load: $NVM_DIR, Zenk's own ({base}/config/nvm) and ~/.nvm.
QStringList installedNodeVersions()
{
    QStringList folders{qEnvironmentVariable("NVM_DIR"), sitepaths::baseDir() + QLatin1String("/config/nvm"),
                        QDir::homePath() + QLatin1String("/.nvm")};
    QStringList versions;
    for (const QString &folder : folders) {
        if (folder.isEmpty())
            continue;
        const QDir dir(folder + QLatin1String("/versions/node"));
        for (const QString &entry : dir.entryList({QStringLiteral("v*")}, QDir::Dirs | QDir::NoDotAndDotDot))
            if (!versions.contains(entry.mid(1)))
                versions << entry.mid(1);
    }
    return versions;
}

// The refusal of a Node version nvm has not installed ("20" is any 20.x.y; an alias
// such as "node" or "lts/*" needs some version), naming the installed ones.
std::optional<QString> missingNodeVersionError(const QString &version)
{
    const QStringList installed = installedNodeVersions();
    QString wanted = version;
    if (wanted.startsWith(QLatin1Char('v')))
        wanted = wanted.mid(1);
    const bool numeric = !wanted.isEmpty() && wanted.front().isDigit();
    const bool found = std::any_of(installed.cbegin(), installed.cend(), [&](const QString &v) {
        return !numeric || v == wanted || v.startsWith(wanted + QLatin1Char('.'));
    });
    if (found)
        return std::nullopt;
    QString text = QStringLiteral("Node %1 is not installed, so nothing was changed. ").arg(version);
    if (installed.isEmpty())
        text += QStringLiteral("No Node version is installed; install one with nvm (nvm install %1) first.").arg(version);
    else
        text += QStringLiteral("Installed versions: %1. Install Node %2 with nvm (nvm install %2) first, or choose an installed version.")
                    .arg(installed.join(QStringLiteral(", ")), version);
    return text;
}

int secureHost(const QString &host)
{
    if (auto made = createSiteCertificate(host); !made) {
        err(made.error());
        return 1;
    }
    if (auto w = writeNginxSiteFile(host, isolatedDigits(host)); !w) {
        err(w.error());
        return 1;
    }
    out(QStringLiteral("The [%1] site has been secured with a fresh TLS certificate.").arg(host));
    reloadNginx();
    return 0;
}

// Pins the host to an installed PHP version ("8.3") and reloads nginx.
int isolateHost(const QString &host, const QString &version)
{
    QString digits = version;
    digits.remove(QLatin1Char('.'));
    if (auto w = writeNginxSiteFile(host, digits); !w) {
        err(w.error());
        return 1;
    }
    out(QStringLiteral("The site [%1] is now using PHP %2.").arg(host, version));
    reloadNginx();
    return 0;
}

} // namespace

int cmdLink(const Arguments &a)
{
    auto name = siteNameFrom(a.positional.value(0));
    if (!name)
        return 1;
    // "--isolate=<version>" pins the new site's PHP; an empty value isolates nothing.
    // It is checked before anything is linked, so a refusal changes nothing.
    std::optional<QString> isolate;
    if (const QString wanted = a.option(QStringLiteral("isolate")); !wanted.isEmpty()) {
        isolate = normalizePhpVersion(wanted);
        if (!isolate) {
            err(QStringLiteral("Usage: zenk link [name] [--secure] [--isolate=<version>], for example --isolate=8.3"));
            return 1;
        }
        if (auto missing = missingPhpVersionError(*isolate)) {
            err(*missing);
            return 1;
        }
    }
    const QString target = currentFolder();
    if (!QDir().mkpath(sitesLinkFolder())) {
        err(QStringLiteral("Couldn't create ") + sitesLinkFolder());
        return 1;
    }
    const QString link = sitesLinkFolder() + QLatin1Char('/') + *name;
    if (entryExists(link)) {
        if (!isLink(link)) {
            err(QStringLiteral("%1 exists and is not a link; it was left alone.").arg(link));
            return 1;
        }
        QFile::remove(link);
    }
    if (::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) != 0) {
        err(QStringLiteral("Couldn't create the link %1: %2").arg(link, QString::fromLocal8Bit(std::strerror(errno))));
        return 1;
    }
    out(QStringLiteral("A [%1] symbolic link has been created in [%2].").arg(*name, link));
    if (a.has(QStringLiteral("secure"))) {
        if (const int secured = secureHost(hostOf(*name)); secured != 0)
            return secured;
    }
    if (isolate)
        return isolateHost(hostOf(*name), *isolate);
    return 0;
}

int cmdUnlink(const Arguments &a)
{
    auto name = siteNameFrom(a.positional.value(0));
    if (!name)
        return 1;
    const QString link = sitesLinkFolder() + QLatin1Char('/') + *name;
    if (!isLink(link)) {
        err(QStringLiteral("There is no link named [%1].").arg(*name));
        return 1;
    }
    if (!QFile::remove(link)) {
        err(QStringLiteral("Couldn't remove ") + link);
        return 1;
    }
    out(QStringLiteral("The [%1] symbolic link has been removed.").arg(*name));
    return 0;
}

int cmdSecure(const Arguments &a)
{
    auto name = siteNameFrom(a.positional.value(0));
    if (!name)
        return 1;
    return secureHost(hostOf(*name));
}

int cmdUnsecure(const Arguments &a)
{
    auto name = siteNameFrom(a.positional.value(0));
    if (!name)
        return 1;
    const QString host = hostOf(*name);
    removeSiteCertificate(host);
    if (auto w = writeNginxSiteFile(host, isolatedDigits(host)); !w) {
        err(w.error());
        return 1;
    }
    out(QStringLiteral("The [%1] site will now serve traffic over HTTP.").arg(host));
    reloadNginx();
    return 0;
}

int cmdIsolate(const Arguments &a)
{
    const auto version = normalizePhpVersion(a.positional.value(0));
    if (!version) {
        err(QStringLiteral("Usage: zenk isolate <version> [--site=name], for example zenk isolate 8.3"));
        return 1;
    }
    // A site on a version without binaries only ever answers with the error page.
    if (auto missing = missingPhpVersionError(*version)) {
        err(*missing);
        return 1;
    }
    auto name = siteNameFrom(a.option(QStringLiteral("site")));
    if (!name)
        return 1;
    return isolateHost(hostOf(*name), *version);
}

int cmdUnisolate(const Arguments &a)
{
    auto name = siteNameFrom(a.option(QStringLiteral("site")));
    if (!name)
        return 1;
    const QString host = hostOf(*name);
    if (auto w = writeNginxSiteFile(host, std::nullopt); !w) {
        err(w.error());
        return 1;
    }
    out(QStringLiteral("The site [%1] is now using the global PHP version.").arg(host));
    reloadNginx();
    return 0;
}

int cmdIsolateNode(const Arguments &a)
{
    static const QRegularExpression re(QStringLiteral("^(v?[0-9]+(\\.[0-9]+){0,2}|lts/\\*|lts/[a-z]+|node)$"));
    const QString version = a.positional.value(0).trimmed();
    if (!re.match(version).hasMatch()) {
        err(QStringLiteral("Usage: zenk isolate-node <version>, for example zenk isolate-node 20"));
        return 1;
    }
    // A pin to a version nvm does not have leaves the site's tools without Node.
    if (auto missing = missingNodeVersionError(version)) {
        err(*missing);
        return 1;
    }
    const QString path = QDir(currentFolder()).filePath(QStringLiteral(".nvmrc"));
    if (auto w = saveToFile(path, (version + QLatin1Char('\n')).toUtf8()); !w) {
        err(w.error());
        return 1;
    }
    out(QStringLiteral("This folder now uses Node %1.").arg(version));
    return 0;
}

int cmdUnisolateNode(const Arguments &)
{
    const QString path = QDir(currentFolder()).filePath(QStringLiteral(".nvmrc"));
    if (QFileInfo::exists(path) && !QFile::remove(path)) {
        err(QStringLiteral("Couldn't remove ") + path);
        return 1;
    }
    out(QStringLiteral("This folder now uses the default Node version."));
    return 0;
}

int cmdWhich(const Arguments &)
{
    const QString folder = currentFolder();
    const DriverDetection d = KestroDriverDetector().detect(folder, QFileInfo(folder).fileName(), QString());
    if (!d.driver) {
        out(QStringLiteral("Zenk could not determine which driver to use for this site."));
        return 1;
    }
    out(QStringLiteral("This site is served by [Zenk\\Drivers\\%1].").arg(d.name));
    return 0;
}

int cmdSiteInformation(const Arguments &a)
{
    QString path = a.positional.value(0);
    if (path.isEmpty())
        path = currentFolder();
    KestroSiteLoader loader;
    KestroSitePtr site = loader.siteAtPath(path);
    if (!site) {
        // A linked folder: the site whose link points here.
        const QString target = QFileInfo(path).canonicalFilePath();
        for (const auto &s : loader.loadSites()) {
            if (QFileInfo(s->path()).canonicalFilePath() == target) {
                site = s;
                break;
            }
            for (const auto &l : s->links())
                if (QFileInfo(l->path()).canonicalFilePath() == target) {
                    site = s;
                    break;
                }
            if (site)
                break;
        }
    }
    if (!site) {
        printJson({{QStringLiteral("error"), QStringLiteral("No site is served from ") + path}});
        return 1;
    }
    const KestroConfig config = KestroConfig::load();
    const QString host = site->site() + QLatin1Char('.') + config.tld;
    const auto isolated = isolatedDigits(host);
    const DriverDetection d = KestroDriverDetector().detect(site->path(), site->site(), QString());
    QJsonArray links;
    for (const auto &l : site->links())
        links.append(l->site());
    QJsonObject info{
        {QStringLiteral("name"), site->site()},
        {QStringLiteral("host"), host},
        {QStringLiteral("url"), site->url()},
        {QStringLiteral("path"), site->path()},
        {QStringLiteral("target"), site->targetPath()},
        {QStringLiteral("secured"), site->secured() == QLatin1String("X")},
        {QStringLiteral("php_version"), site->phpVersion()},
        {QStringLiteral("isolated"), bool(isolated)},
        {QStringLiteral("driver"), d.name},
        {QStringLiteral("links"), links},
    };
    printJson(info);
    return 0;
}

int cmdPark(const Arguments &a)
{
    QString path = a.positional.value(0);
    if (path.isEmpty())
        path = currentFolder();
    const QFileInfo fi(path);
    if (!fi.isDir()) {
        err(QStringLiteral("%1 is not a folder.").arg(path));
        return 1;
    }
    QString folder = fi.absoluteFilePath();
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    const QString configPath = kestroPath() + QLatin1String("/config.json");
    KestroConfig config = KestroConfig::load();
    if (!config.paths.contains(folder))
        config.paths << folder;
    if (auto w = saveToFile(configPath, config.toJson()); !w) {
        err(w.error());
        return 1;
    }
    out(QStringLiteral("This folder has been added to Zenk's paths: [%1].").arg(folder));
    return 0;
}

namespace {

bool isLinkFolder(const QString &path)
{
    return QDir::cleanPath(path) == QDir::cleanPath(sitesLinkFolder());
}

// The sites of one folder as the application lists them, by name.
QList<KestroSitePtr> sitesIn(const QString &folder)
{
    const KestroConfig config = KestroConfig::load();
    if (!QFileInfo(folder).isDir())
        return {};
    QList<KestroSitePtr> sites = KestroSiteLoader().sites(folder, config, securedSiteNames(config.tld), loadSiteConfigurations());
    KestroSiteLoader::sortByName(sites);
    return sites;
}

// One line per site (name, https, address, folder, PHP), or a JSON array with "--json".
// A site without an address shows why in its place.
int printSites(const QList<KestroSitePtr> &sites, const Arguments &a, const QString &none)
{
    if (a.has(QStringLiteral("json"))) {
        QJsonArray list;
        for (const KestroSitePtr &site : sites) {
            const QString target = QFileInfo(site->path().chopped(1)).canonicalFilePath();
            QJsonObject entry{{QStringLiteral("site"), site->site()},
                              {QStringLiteral("secured"), !site->secured().isEmpty()},
                              {QStringLiteral("url"), site->url()},
                              {QStringLiteral("path"), target.isEmpty() ? site->path() : target},
                              {QStringLiteral("php_version"), site->phpVersion()}};
            if (const auto problem = site->addressProblem())
                entry.insert(QStringLiteral("problem"), *problem);
            list.append(entry);
        }
        out(QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)));
        return 0;
    }
    if (sites.isEmpty()) {
        out(none);
        return 0;
    }
    QList<QStringList> rows{{QStringLiteral("Site"), QStringLiteral("SSL"), QStringLiteral("URL"), QStringLiteral("Path"),
                             QStringLiteral("PHP")}};
    for (const KestroSitePtr &site : sites) {
        const QString target = QFileInfo(site->path().chopped(1)).canonicalFilePath();
        rows << QStringList{site->site(), site->secured().isEmpty() ? QString() : QStringLiteral("X"),
                            site->addressProblem().value_or(site->url()), target.isEmpty() ? site->path() : target,
                            site->phpVersion()};
    }
    QList<qsizetype> widths(rows.first().size(), 0);
    for (const QStringList &row : rows)
        for (qsizetype i = 0; i + 1 < row.size(); ++i)
            widths[i] = std::max(widths[i], row.at(i).size());
    for (const QStringList &row : rows) {
        QString line;
        for (qsizetype i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? row.at(i).leftJustified(widths[i] + 2) : row.at(i);
        out(line.trimmed());
    }
    return 0;
}

} // namespace

int cmdPaths(const Arguments &)
{
    // The folder of links is Zenk's own, not a folder the user parked.
    QStringList paths = KestroConfig::load().paths;
    paths.removeIf(isLinkFolder);
    out(QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(paths)).toJson(QJsonDocument::Indented)).trimmed());
    return 0;
}

int cmdLinks(const Arguments &a)
{
    return printSites(sitesIn(sitesLinkFolder()), a, QStringLiteral("No site is linked; zenk link serves this folder."));
}

int cmdParked(const Arguments &a)
{
    QList<KestroSitePtr> sites;
    for (const QString &path : KestroConfig::load().paths)
        if (!isLinkFolder(path))
            sites << sitesIn(path);
    KestroSiteLoader::sortByName(sites);
    return printSites(sites, a, QStringLiteral("No site is parked; zenk park serves every folder of a folder."));
}

} // namespace zenk::cli
