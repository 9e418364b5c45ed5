#pragma once

#include "sites/KestroSite.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace zenk {

// How the sites window lists its sites: as cards or as rows.
enum class SitesDisplayMode { grid, list };

// The orders a section of the sites browser can be sorted by, in menu order.
enum class SitesSortOrder { none, name, phpVersion, nodeVersion, path, dateModified, dateCreated };

QString rawValue(SitesDisplayMode mode);
// Exactly "list" is the list; every other text (a damaged one included) is the grid.
SitesDisplayMode displayModeFromRaw(const std::optional<QString>& raw);

QList<SitesSortOrder> allSortOrders();
QString rawValue(SitesSortOrder order);
QString menuTitle(SitesSortOrder order);
// An unknown or missing value reads as none.
SitesSortOrder sortOrderFromRaw(const std::optional<QString>& raw);
// The "Sort By" menu's groups: none alone, then the six real orders.
QList<QList<SitesSortOrder>> sortMenuSections();

// The view settings of the sites window, stored in the preferences.
namespace sitessettings {
inline constexpr const char* displayModeKey = "sites_display_mode";
inline constexpr const char* sortOrderKey = "sites_sort_order";
inline constexpr const char* showLinksKey = "sites_show_links";
SitesDisplayMode displayMode();
void setDisplayMode(SitesDisplayMode mode);
SitesSortOrder sortOrder();
void setSortOrder(SitesSortOrder order);
// Absent, or a value that is no truth value, reads as true.
bool showLinkedApplications();
void setShowLinkedApplications(bool show);
} // namespace sitessettings

// The site's address without its scheme: every "http://", then every "https://" removed.
QString displayUrl(const QString& url);

// Two keys of two sites: blank keys last, then case-insensitive (numeric when asked:
// 8.9 before 8.10), then the display URLs. True when A goes first.
bool compareSortKeys(const QString& keyA, const QString& keyB, bool numeric, const QString& urlA, const QString& urlB);
// Two folder dates: a site with a date before one without, newest first, equal or both
// absent by display URL.
bool compareSortDates(const std::optional<QDateTime>& a, const std::optional<QDateTime>& b, const QString& urlA,
                      const QString& urlB);
// Case-insensitive, numeric-aware comparison of whole strings (no locale): <0, 0, >0.
int compareCaseInsensitive(const QString& a, const QString& b, bool numeric);
// Localised case-insensitive comparison: <0, 0, >0.
int compareLocalized(const QString& a, const QString& b);

// The two dates of a site folder that the date orders read.
struct SiteSortMetadata {
    std::optional<QDateTime> modified;
    std::optional<QDateTime> created;
};

// Folder dates read once per path for the whole run: re-sorting never reads the disk
// again. A folder that cannot be read has neither date; a file system that keeps no
// creation time gives none.
class SiteSortMetadataCache {
public:
    static SiteSortMetadataCache& shared();
    SiteSortMetadata metadata(const QString& path);
    int size() const { return int(m_cache.size()); }

private:
    QHash<QString, SiteSortMetadata> m_cache;
};

bool sortsBefore(const KestroSitePtr& a, const KestroSitePtr& b, SitesSortOrder order);
// The same sites in the order (a stable sort; none leaves them as they are).
QList<KestroSitePtr> sortedSites(const QList<KestroSitePtr>& sites, SitesSortOrder order);

} // namespace zenk
