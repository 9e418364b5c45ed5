#include "sites/KestroSiteLoader.h"

#include "sites/KestroFolder.h"
#include "sites/SiteAddress.h"
#include "sites/SiteConfiguration.h"
#include "sites/SitePaths.h"

#include <QCollator>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <algorithm>
#include <cstdio>

namespace zenk {

QList<KestroSitePtr> KestroSiteLoader::sites(const QString &usingPhpVersion)
{
    QList<KestroSitePtr> out;
    for (const auto &s : loadSites())
        if (s->phpVersion() == usingPhpVersion)
            out << s;
    return out;
}

KestroSitePtr KestroSiteLoader::siteAtPath(const QString &atPath)
{
    const QString withSlash = atPath + QLatin1Char('/');
    for (const auto &s : loadSites())
        if (s->path() == atPath || s->path() == withSlash)
            return s;
    return nullptr;
}

KestroSitePtr KestroSiteLoader::siteNamed(const QString &name)
{
    for (const auto &s : loadSites())
        if (s->site() == name)
            return s;
    return nullptr;
}

QString KestroSiteLoader::activePhpVersion()
{
    if (m_defaultPhpVersion)
        return *m_defaultPhpVersion;
    const QVariant v = sitepaths::settingValue(QStringLiteral("activeVersion"));
    QString result;
    if (v.isValid() && v.typeId() == QMetaType::QString)
        result = v.toString();
    else
        result = sitepaths::defaultPhpVersion();
    m_defaultPhpVersion = result;
    return result;
}

QString KestroSiteLoader::phpVersion(const QString &forSite)
{
    QString v = isolatedPhpVersion(forSite).value_or(activePhpVersion());
    static const QRegularExpression re(QStringLiteral("(?:php@?)?([0-9+])(?:.)?([0-9+])"));
    v.replace(re, QStringLiteral("\\1.\\2"));
    return v;
}

QList<KestroSitePtr> KestroSiteLoader::sites(const QString &folder, const KestroConfig &config,
                                             const QStringList &securedNames,
                                             const QList<std::shared_ptr<SiteConfiguration>> &configurations)
{
    QList<KestroSitePtr> out;
    const QFileInfo folderInfo(folder);
    if (!folderInfo.exists() || !folderInfo.isDir()) {
        sitepaths::logLine(QStringLiteral("Couldn't read the parked folder ") + folder
                           + QStringLiteral(": it is not an existing folder"));
        return out;
    }
    QDir dir(folder);
    // Sub-folders and links to folders; no dot-entries; the file system's order.
    const QFileInfoList entries = dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Unsorted);
    for (const QFileInfo &fi : entries) {
        const QString name = fi.fileName();
        if (name.startsWith(QLatin1Char('.')))
            continue;
        QString path = fi.absoluteFilePath();
        if (!path.endsWith(QLatin1Char('/')))
            path += QLatin1Char('/');
        const bool secured = securedNames.contains(name);
        // A name that cannot be a host name has no address at all (siteAddressProblem says
        // why): an address that reaches nothing is never listed.
        const QString url = !isAddressableSiteName(name) ? QString()
                            : (secured ? QStringLiteral("https://") : QStringLiteral("http://")) + name
                                  + QLatin1Char('.') + config.tld;
        std::shared_ptr<SiteConfiguration> record;
        for (const auto &c : configurations)
            if (c->id() == path) {
                record = c;
                break;
            }
        if (!record)
            record = std::make_shared<SiteConfiguration>(path, false);
        out << std::make_shared<KestroSite>(KestroSite::Fields{
            record, name, secured ? QStringLiteral("X") : QString(), url, path,
            phpVersion(name + QLatin1Char('.') + config.tld)});
    }
    return out;
}

QList<KestroSitePtr> KestroSiteLoader::loadSites()
{
    const KestroConfig config = KestroConfig::load();
    const QStringList secured = securedSiteNames(config.tld);
    const auto configurations = loadSiteConfigurations();

    QList<KestroSitePtr> list;
    QSet<QString> ids;
    for (qsizetype i = config.paths.size() - 1; i >= 0; --i) {
        for (const auto &s : sites(config.paths.at(i), config, secured, configurations)) {
            if (ids.contains(s->id()))
                continue;
            ids.insert(s->id());
            list << s;
        }
    }

    // Attach links to the sites whose folder they point at.
    for (const auto &s : list) {
        if (s->resolveIsLinked())
            continue;
        const QString target = s->path().chopped(1);
        QList<KestroSitePtr> links;
        for (const auto &other : list)
            if (other->resolveIsLinked() && other->resolveLinkedPath() == target)
                links << other;
        s->setLinks(links);
    }

    // Drop links that point at a listed site.
    QSet<QString> listedTargets;
    for (const auto &s : list)
        listedTargets.insert(s->path().chopped(1));
    QList<KestroSitePtr> kept;
    for (const auto &s : list) {
        if (s->resolveIsLinked()) {
            const auto dest = s->resolveLinkedPath();
            if (dest && listedTargets.contains(*dest))
                continue;
        }
        kept << s;
    }

    QList<KestroSitePtr> grouped = groupSharedLinks(kept);
    sortByName(grouped);
    return grouped;
}

QString KestroSiteLoader::linkSlug(const QString &text)
{
    QString s = text.toLower();
    QString out;
    out.reserve(s.size());
    for (const QChar c : s) {
        if (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_'))
            out += c;
        else
            out += QLatin1Char('-');
    }
    while (out.contains(QLatin1String("--")))
        out.replace(QLatin1String("--"), QLatin1String("-"));
    qsizetype b = 0, e = out.size();
    auto trim = [](QChar c) { return c == QLatin1Char('-') || c == QLatin1Char('_'); };
    while (b < e && trim(out.at(b)))
        ++b;
    while (e > b && trim(out.at(e - 1)))
        --e;
    return out.mid(b, e - b);
}

void KestroSiteLoader::sortByName(QList<KestroSitePtr> &sites)
{
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(sites.begin(), sites.end(), [&](const KestroSitePtr &a, const KestroSitePtr &b) {
        return collator.compare(a->site(), b->site()) < 0;
    });
}

QList<KestroSitePtr> KestroSiteLoader::groupSharedLinks(const QList<KestroSitePtr> &input)
{
    QStringList keyOrder;
    QHash<QString, QList<KestroSitePtr>> groups;
    for (const auto &s : input) {
        if (!s->resolveIsLinked() || !s->links().isEmpty())
            continue;
        const auto dest = s->resolveLinkedPath();
        QString key;
        if (dest && !dest->isEmpty()) {
            // Standardised file URL path: "." and ".." segments removed.
            key = QUrl::fromLocalFile(*dest).adjusted(QUrl::NormalizePathSegments).toLocalFile();
            if (key.isEmpty())
                key = QDir::cleanPath(*dest);
        } else {
            key = QStringLiteral("__unresolved__") + s->path() + s->site();
        }
        if (!groups.contains(key))
            keyOrder << key;
        groups[key] << s;
    }

    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    QSet<QString> hidden;
    for (const QString &key : keyOrder) {
        const auto &group = groups[key];
        if (group.size() < 2 || key.startsWith(QLatin1String("__unresolved__")))
            continue;
        QString k = key;
        while (k.size() > 1 && k.endsWith(QLatin1Char('/')))
            k.chop(1);
        const QString folderSlug = linkSlug(k.section(QLatin1Char('/'), -1));
        KestroSitePtr primary;
        for (const auto &s : group)
            if (linkSlug(s->site()) == folderSlug) {
                primary = s;
                break;
            }
        if (!primary) {
            primary = group.first();
            for (const auto &s : group)
                if (collator.compare(s->site(), primary->site()) < 0)
                    primary = s;
        }
        QList<KestroSitePtr> others;
        for (const auto &s : group)
            if (s->id() != primary->id()) {
                others << s;
                hidden.insert(s->id());
            }
        primary->setLinks(others);
    }

    QList<KestroSitePtr> out;
    for (const auto &s : input)
        if (!hidden.contains(s->id()))
            out << s;
    return out;
}

} // namespace zenk
