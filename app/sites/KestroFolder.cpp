/*
 * Answers questions about local sites from files on disk: which have a certificate, which run an
 * isolated PHP version, which records are stored and whether a name is taken. The functions share
 * no state and can be called in any order. Files that are normal to lack are passed over in
 * silence, while a certificates folder or record list that is there but cannot be used is logged
 * before the empty answer is returned.
 */
#include "sites/KestroFolder.h"

#include "sites/KestroConfig.h"
#include "sites/SiteConfiguration.h"
#include "sites/SitePaths.h"
#include "platform/SaveFile.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

#include <plist/plist.h>
#include <sys/stat.h>
#include <cstdio>

namespace zenk {

QStringList securedSiteNames(const QString &tld)
{
    const QString folder = sitepaths::kestroConfigPath() + QLatin1String("/Certificates");
    QDir dir(folder);
    // Made with the first certificate: until then no site is secured.
    if (!QFileInfo(folder).exists() && !QFileInfo(folder).isSymLink())
        return {};
    // Reached when something of that name exists but is a file, a dangling link or an unreadable
    // folder, which is worth a log line.
    if (!dir.exists() || !QFileInfo(folder).isReadable()) {
        sitepaths::logLine(QStringLiteral("Couldn't read the certificates folder ") + folder);
        return {};
    }
    QStringList names;
    const QString suffix = QLatin1Char('.') + tld;
    // Unsorted: the file system's own listing order.
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo &fi : entries) {
        const QString fileName = fi.fileName();
        if (fileName.startsWith(QLatin1Char('.')))
            continue;
        if (fi.isSymLink() && !fi.exists())
            continue;
        // With the tld "test", "shop.test.crt" has its last dot at 9, which leaves the stem
        // "shop.test"; cutting the five characters of ".test" gives "shop". Certificates of
        // another tld do not match the suffix.
        const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
        if (dot < 0 || fileName.mid(dot + 1) != QLatin1String("crt"))
            continue;
        const QString stem = fileName.left(dot);
        // The size test keeps a stem that is only the suffix from yielding an empty name.
        if (stem.endsWith(suffix) && stem.size() > suffix.size())
            names << stem.left(stem.size() - suffix.size());
    }
    return names;
}

std::optional<QString> isolatedPhpVersion(const QString &site)
{
    // A name that could leave the Nginx folder names no site file.
    if (!isSafeSiteName(site))
        return std::nullopt;
    const QString path = sitepaths::kestroConfigPath() + QLatin1String("/Nginx/") + site;
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    auto bytes = readFile(path);
    if (!bytes)
        return std::nullopt;
    QStringDecoder dec(QStringDecoder::Utf8);
    const QString text = dec(*bytes);
    if (dec.hasError())
        return std::nullopt;
    // The marker must be the very first text of the file; further down it does not count.
    if (!text.startsWith(QLatin1String("# ISOLATED_PHP_VERSION")))
        return std::nullopt;
    const qsizetype nl = text.indexOf(QLatin1Char('\n'));
    QString first = nl < 0 ? text : text.left(nl);
    // Everything but digits is dropped, so "=8.2" and "=82" both give "82". A marker line without
    // digits gives an empty string, not nullopt.
    static const QRegularExpression nonDigits(QStringLiteral("[^\\d]*"));
    first.replace(nonDigits, QString());
    return first;
}

// A dangling link passes the existence test and goes on to the read, so that its failure is logged
// instead of looking like "no favourites yet".
QList<std::shared_ptr<SiteConfiguration>> loadSiteConfigurations()
{
    const QString path = sitepaths::configDir() + QLatin1String("/sites.plist");
    // The file is written with the first favourite: until then there are none to read,
    // which is no failure worth a line in every command's output.
    if (!QFileInfo(path).exists() && !QFileInfo(path).isSymLink())
        return {};
    auto bytes = readFile(path);
    if (!bytes) {
        sitepaths::logLine(QStringLiteral("Couldn't read site configurations: ") + bytes.error());
        return {};
    }
    auto decoded = SiteConfiguration::decodeList(*bytes);
    if (!decoded) {
        sitepaths::logLine(QStringLiteral("Couldn't decode ") + path + QStringLiteral(": ") + decoded.error());
        return {};
    }
    return *decoded;
}

bool siteExists(const QString &name)
{
    // An empty name would resolve to the parked folder itself and be reported as existing.
    if (name.isEmpty())
        return false;
    QStringList folders = KestroConfig::load().paths;
    folders << sitepaths::kestroConfigPath() + QLatin1String("/Sites");
    for (const QString &folder : folders) {
        const QByteArray p = QFile::encodeName(QDir(folder).filePath(name));
        struct stat st {};
        // lstat() looks at the entry itself, so a link whose target is gone still occupies its
        // name. An error, such as a parked folder that no longer exists, counts as not found
        // there.
        if (::lstat(p.constData(), &st) == 0)
            return true;
    }
    return false;
}

// Refusing separators keeps the name a single path component, so dots inside it, as in "api.shop"
// or "a..b", do no harm and are allowed. The range below 0x20 covers NUL, tab and line breaks.
bool isSafeSiteName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    return true;
}

} // namespace zenk
