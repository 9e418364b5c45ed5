/*
 * Defines how the list of sites is ordered and displayed, and keeps those choices in the user
 * defaults. Choices are stored as text and read back leniently: missing or unknown text falls back
 * to a default. Sorting starts at sortedSites, which compares pairs through sortsBefore; that
 * picks a text or date comparison for the order, and both settle ties by the localised display
 * URL. File dates come from a shared cache, so that a sort does not query the file system again
 * for each comparison.
 */
#include "SitesSortOrder.h"

#include "core/UserDefaults.h"

#include <QCollator>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>

namespace zenk {

// These strings are the stored form. If "list" were renamed here alone, a saved list mode would
// read back as grid.
QString rawValue(SitesDisplayMode mode)
{
    return mode == SitesDisplayMode::list ? QStringLiteral("list") : QStringLiteral("grid");
}

SitesDisplayMode displayModeFromRaw(const std::optional<QString>& raw)
{
    return raw && *raw == QLatin1String("list") ? SitesDisplayMode::list : SitesDisplayMode::grid;
}

QList<SitesSortOrder> allSortOrders()
{
    // sortOrderFromRaw searches this list, so an order left out of it could be saved but would
    // read back as none.
    return {SitesSortOrder::none,        SitesSortOrder::name, SitesSortOrder::phpVersion,
            SitesSortOrder::nodeVersion, SitesSortOrder::path, SitesSortOrder::dateModified,
            SitesSortOrder::dateCreated};
}

QString rawValue(SitesSortOrder order)
{
    switch (order) {
    case SitesSortOrder::none: return QStringLiteral("none");
    case SitesSortOrder::name: return QStringLiteral("name");
    case SitesSortOrder::phpVersion: return QStringLiteral("phpVersion");
    case SitesSortOrder::nodeVersion: return QStringLiteral("nodeVersion");
    case SitesSortOrder::path: return QStringLiteral("path");
    case SitesSortOrder::dateModified: return QStringLiteral("dateModified");
    case SitesSortOrder::dateCreated: return QStringLiteral("dateCreated");
    }
    // Reached only by a value outside the enum; with no default label in the switch, compilers can
    // warn about an order that has no case.
    return QStringLiteral("none");
}

QString menuTitle(SitesSortOrder order)
{
    switch (order) {
    case SitesSortOrder::none: return QStringLiteral("None");
    case SitesSortOrder::name: return QStringLiteral("Name");
    case SitesSortOrder::phpVersion: return QStringLiteral("PHP Version");
    case SitesSortOrder::nodeVersion: return QStringLiteral("Node Version");
    case SitesSortOrder::path: return QStringLiteral("Path");
    case SitesSortOrder::dateModified: return QStringLiteral("Date Modified");
    case SitesSortOrder::dateCreated: return QStringLiteral("Date Created");
    }
    return {};
}

SitesSortOrder sortOrderFromRaw(const std::optional<QString>& raw)
{
    if (raw) {
        for (SitesSortOrder order : allSortOrders()) {
            if (rawValue(order) == *raw)
                return order;
        }
    }
    return SitesSortOrder::none;
}

QList<QList<SitesSortOrder>> sortMenuSections()
{
    // "None" stands in a section by itself, apart from the real sort keys.
    return {{SitesSortOrder::none},
            {SitesSortOrder::name, SitesSortOrder::phpVersion, SitesSortOrder::nodeVersion, SitesSortOrder::path,
             SitesSortOrder::dateModified, SitesSortOrder::dateCreated}};
}

namespace sitessettings {

SitesDisplayMode displayMode()
{
    return displayModeFromRaw(UserDefaults::stringValue(QLatin1String(displayModeKey)));
}

void setDisplayMode(SitesDisplayMode mode)
{
    UserDefaults::setValue(QLatin1String(displayModeKey), rawValue(mode));
}

SitesSortOrder sortOrder()
{
    return sortOrderFromRaw(UserDefaults::stringValue(QLatin1String(sortOrderKey)));
}

void setSortOrder(SitesSortOrder order)
{
    UserDefaults::setValue(QLatin1String(sortOrderKey), rawValue(order));
}

bool showLinkedApplications()
{
    // Read as text, so that a stored boolean, the number 0 and a hand-written " False " all turn
    // the links off. A missing value gives empty text and counts as on, as does other text such as
    // "no".
    const QString stored = UserDefaults::value(QLatin1String(showLinksKey)).toString().trimmed().toLower();
    if (stored == QLatin1String("false") || stored == QLatin1String("0"))
        return false;
    return true;
}

void setShowLinkedApplications(bool show)
{
    UserDefaults::setValue(QLatin1String(showLinksKey), show);
}

} // namespace sitessettings

QString displayUrl(const QString& url)
{
    QString text = url;
    text.remove(QStringLiteral("http://"));
    text.remove(QStringLiteral("https://"));
    return text;
}

int compareLocalized(const QString& a, const QString& b)
{
    // Built for each call, so it follows the default locale in force at that moment.
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator.compare(a, b);
}

// Returns -1, 0 or 1 for case-folded text. With numeric set, runs of digits compare by value:
// "8.9" against "8.10" is equal up to the dot, then 9 against 10 gives -1. Without it the
// characters 9 and 1 decide, and the result is 1.
int compareCaseInsensitive(const QString& a, const QString& b, bool numeric)
{
    const QString x = a.toCaseFolded();
    const QString y = b.toCaseFolded();
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < x.size() && j < y.size()) {
        // Both sides must be at a digit; a digit against another character is compared as plain
        // text below.
        if (numeric && x.at(i).isDigit() && y.at(j).isDigit()) {
            qsizetype ei = i;
            qsizetype ej = j;
            while (ei < x.size() && x.at(ei).isDigit())
                ++ei;
            while (ej < y.size() && y.at(ej).isDigit())
                ++ej;
            // Compare the runs as numbers of any length: leading zeros dropped, then the
            // longer run is the larger number, then digit by digit.
            QStringView rx = QStringView(x).mid(i, ei - i);
            QStringView ry = QStringView(y).mid(j, ej - j);
            // The last digit is kept, so "000" becomes "0" rather than empty text, and "08" equals
            // "8".
            while (rx.size() > 1 && rx.front() == QLatin1Char('0'))
                rx = rx.mid(1);
            while (ry.size() > 1 && ry.front() == QLatin1Char('0'))
                ry = ry.mid(1);
            if (rx.size() != ry.size())
                return rx.size() < ry.size() ? -1 : 1;
            if (const int c = rx.compare(ry); c != 0)
                return c < 0 ? -1 : 1;
            // Equal numbers can differ in length, as "08" and "8" do, so each side moves to the
            // end of its own run.
            i = ei;
            j = ej;
            continue;
        }
        if (x.at(i) != y.at(j))
            return x.at(i) < y.at(j) ? -1 : 1;
        ++i;
        ++j;
    }
    // One text is the start of the other here, and the shorter comes first: "8" before "8.1".
    if (i < x.size())
        return 1;
    if (j < y.size())
        return -1;
    return 0;
}

bool compareSortKeys(const QString& keyA, const QString& keyB, bool numeric, const QString& urlA, const QString& urlB)
{
    const bool emptyA = keyA.trimmed().isEmpty();
    const bool emptyB = keyB.trimmed().isEmpty();
    // A site without the key goes after those that have one; a key of blanks alone counts as
    // missing. If both lack it, the comparison goes on and the URL normally decides.
    if (emptyA != emptyB)
        return !emptyA;
    if (const int c = compareCaseInsensitive(keyA, keyB, numeric); c != 0)
        return c < 0;
    // Must stay a strict "less than": for equal URLs both directions have to give false, as
    // std::stable_sort requires.
    return compareLocalized(displayUrl(urlA), displayUrl(urlB)) < 0;
}

bool compareSortDates(const std::optional<QDateTime>& a, const std::optional<QDateTime>& b, const QString& urlA,
                      const QString& urlB)
{
    // The newest date comes first and sites without a date go last. Two missing or two equal dates
    // fall back to the URL, so that the result does not depend on which site is passed first.
    if (!a && !b)
        return compareLocalized(displayUrl(urlA), displayUrl(urlB)) < 0;
    if (!a)
        return false;
    if (!b)
        return true;
    if (*a == *b)
        return compareLocalized(displayUrl(urlA), displayUrl(urlB)) < 0;
    return *a > *b;
}

SiteSortMetadataCache& SiteSortMetadataCache::shared()
{
    static SiteSortMetadataCache cache;
    return cache;
}

SiteSortMetadata SiteSortMetadataCache::metadata(const QString& path)
{
    // While an entry is cached the folder is not looked at again. The dates therefore cannot
    // change in the middle of a sort, which would make the comparison contradict itself.
    if (const auto it = m_cache.constFind(path); it != m_cache.cend())
        return *it;
    SiteSortMetadata record;
    const QFileInfo info(path);
    if (info.exists() && info.isReadable()) {
        if (const QDateTime modified = info.lastModified(); modified.isValid())
            record.modified = modified;
        // Many Linux file systems keep no birth time, or the kernel does not report it:
        // then the folder has no creation date.
        if (const QDateTime created = info.birthTime(); created.isValid())
            record.created = created;
    }
    // A missing or unreadable folder is stored too, with no dates, so it is not queried again for
    // every comparison either.
    m_cache.insert(path, record);
    return record;
}

bool sortsBefore(const KestroSitePtr& a, const KestroSitePtr& b, SitesSortOrder order)
{
    switch (order) {
    case SitesSortOrder::none:
        return false;
    case SitesSortOrder::name:
        // The key is the display URL, not the site's name, so "http" and "https" addresses are not
        // sorted apart.
        return compareSortKeys(displayUrl(a->url()), displayUrl(b->url()), false, a->url(), b->url());
    case SitesSortOrder::phpVersion:
        // Versions compare numerically, which puts 8.10 after 8.9; the same goes for Node
        // versions, where 9 comes before 18.
        return compareSortKeys(a->phpVersion(), b->phpVersion(), true, a->url(), b->url());
    case SitesSortOrder::nodeVersion:
        return compareSortKeys(a->nodeMajorVersion(), b->nodeMajorVersion(), true, a->url(), b->url());
    case SitesSortOrder::path:
        return compareSortKeys(a->path(), b->path(), false, a->url(), b->url());
    case SitesSortOrder::dateModified:
        // Both lookups go by folder path, so two sites with the same path have equal dates and are
        // ordered by URL.
        return compareSortDates(SiteSortMetadataCache::shared().metadata(a->path()).modified,
                                SiteSortMetadataCache::shared().metadata(b->path()).modified, a->url(), b->url());
    case SitesSortOrder::dateCreated:
        return compareSortDates(SiteSortMetadataCache::shared().metadata(a->path()).created,
                                SiteSortMetadataCache::shared().metadata(b->path()).created, a->url(), b->url());
    }
    return false;
}

QList<KestroSitePtr> sortedSites(const QList<KestroSitePtr>& sites, SitesSortOrder order)
{
    if (order == SitesSortOrder::none)
        return sites;
    QList<KestroSitePtr> out = sites;
    // Stable, so sites equal in both key and URL keep the order in which they came in.
    std::stable_sort(out.begin(), out.end(),
                     [order](const KestroSitePtr& a, const KestroSitePtr& b) { return sortsBefore(a, b, order); });
    return out;
}

} // namespace zenk
