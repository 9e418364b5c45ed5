#pragma once

#include "SitesSortOrder.h"

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace zenk {

// Group name → the folder paths of its sites; "Favorites" is the favourites group.
using SiteGroupMap = QMap<QString, QStringList>;

inline const QString favoritesGroup = QStringLiteral("Favorites");
inline const QString ungroupedTitle = QStringLiteral("Ungrouped");

// A site with the sites linked to it, as one card or row.
struct SiteFamily {
    KestroSitePtr parent;
    QList<KestroSitePtr> linkedSites;
    bool showsLinkedSites = false;
    bool allowsLinkedSiteToggle = false;
    QString id() const { return parent ? parent->id() : QString(); }
};

// One section of the browser: favourites, a user group or the ungrouped sites.
struct SiteSection {
    QString groupName;
    QList<SiteFamily> families;
    bool isExpanded = true;
};

// Everything the sections and families are computed from.
struct SitesBrowserState {
    QList<KestroSitePtr> filteredSites;  // loaded sites narrowed by the search
    QString searchText;                  // as typed
    std::function<bool(const KestroSitePtr&)> matchesSearch;
    SiteGroupMap groups;
    QSet<QString> collapsed;
    SitesDisplayMode displayMode = SitesDisplayMode::grid;
    SitesSortOrder sortOrder = SitesSortOrder::none;
    bool showLinkedApplications = true;
    QSet<QString> expandedSiteIds;
};

// Folded for case and diacritics, lower-cased, trimmed.
QString normalizedText(const QString& text);
bool searchActive(const QString& searchText);

bool isSiteInGroup(const SiteGroupMap& groups, const QString& path, const QString& group);
// The filtered sites whose path is in the group, in filtered order; none when no site is.
std::optional<QList<KestroSitePtr>> groupSites(const SiteGroupMap& groups, const QString& group,
                                               const QList<KestroSitePtr>& filtered);
QList<KestroSitePtr> ungroupedSites(const SiteGroupMap& groups, const QList<KestroSitePtr>& filtered);

SiteFamily familyFor(const KestroSitePtr& site, const SitesBrowserState& state);
// Favourites, the user groups in localised case-insensitive order, then "Ungrouped";
// sorted, folded into families, expanded unless collapsed (always while searching).
QList<SiteSection> browserSections(const SitesBrowserState& state);

// The sidebar's sections: favourites, the user groups as the stored map yields them,
// then the sites in no group. Each with its sites in filtered order.
struct SidebarSection {
    QString title;
    QList<KestroSitePtr> sites;
};
QList<SidebarSection> sidebarSections(const SiteGroupMap& groups, const QList<KestroSitePtr>& filtered);

// "Add Site To": every stored group name in plain (code point, case-sensitive) order,
// with whether the site's path is in it.
struct GroupMenuEntry {
    QString name;
    bool checked = false;
};
QList<GroupMenuEntry> addSiteToEntries(const SiteGroupMap& groups, const QString& path);

// The path taken out of every group, then appended to `name` (created when missing).
SiteGroupMap createGroup(SiteGroupMap groups, const QString& path, const QString& name);
// Out of every other group; then into `name`, or out of it when it was there already.
SiteGroupMap toggleSiteInGroup(SiteGroupMap groups, const QString& path, const QString& name);
QSet<QString> toggleCollapsed(QSet<QString> collapsed, const QString& title);

// The order the arrow keys walk: the expanded sections' parents, each followed by its
// linked sites in grid mode or when its family shows them.
QList<KestroSitePtr> navigationOrder(const QList<SiteSection>& sections, SitesDisplayMode mode);

} // namespace zenk
