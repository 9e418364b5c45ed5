/*
 * Arranges the filtered sites into sections by stored group, for the browser and for the sidebar,
 * and computes the group maps that result from filing a site. For the browser, each section's
 * sites are sorted and folded with their linked sites into families, and navigationOrder flattens
 * those sections again for the arrow keys. The sidebar gets plain site lists without sorting or
 * folding. Groups hold folder paths, so membership is matched on a site's path, whereas expanded
 * rows are matched on its id. The functions keep no state: the editing ones work on a copy and
 * return it.
 */
#include "SitesSections.h"

#include "sites/SitesViewModel.h"

#include <algorithm>

namespace zenk {

QString normalizedText(const QString& text)
{
    return SitesViewModel::prepareSearchText(text);
}

bool searchActive(const QString& searchText)
{
    return !normalizedText(searchText).isEmpty();
}

bool isSiteInGroup(const SiteGroupMap& groups, const QString& path, const QString& group)
{
    const auto it = groups.constFind(group);
    return it != groups.cend() && it->contains(path);
}

std::optional<QList<KestroSitePtr>> groupSites(const SiteGroupMap& groups, const QString& group,
                                               const QList<KestroSitePtr>& filtered)
{
    const auto it = groups.constFind(group);
    if (it == groups.cend())
        return std::nullopt;
    QList<KestroSitePtr> kept;
    // Walking the filtered sites rather than the stored paths keeps their order and passes over
    // paths that have no site at present.
    for (const KestroSitePtr& site : filtered) {
        if (it->contains(site->path()))
            kept << site;
    }
    // An unknown group and one with no site left give the same answer, so the callers add no empty
    // section.
    if (kept.isEmpty())
        return std::nullopt;
    return kept;
}

QList<KestroSitePtr> ungroupedSites(const SiteGroupMap& groups, const QList<KestroSitePtr>& filtered)
{
    // Paths from all groups, Favorites included, gathered in one set so that each site needs a
    // single lookup.
    QSet<QString> grouped;
    for (const QStringList& paths : groups)
        grouped.unite(QSet<QString>(paths.cbegin(), paths.cend()));
    QList<KestroSitePtr> out;
    for (const KestroSitePtr& site : filtered) {
        if (!grouped.contains(site->path()))
            out << site;
    }
    return out;
}

SiteFamily familyFor(const KestroSitePtr& site, const SitesBrowserState& state)
{
    SiteFamily family;
    family.parent = site;
    const bool searching = searchActive(state.searchText);
    // A matching parent brings all its links along; otherwise each link must match by itself. With
    // links "shop" and "blog", a search that matches only "blog" keeps that one, but one that
    // matches the parent keeps both. Without a matchesSearch function no link is kept during a
    // search.
    const bool parentMatches = searching && state.matchesSearch && state.matchesSearch(site);
    QList<KestroSitePtr> linked;
    for (const KestroSitePtr& link : site->links()) {
        if (!searching || parentMatches || (state.matchesSearch && state.matchesSearch(link)))
            linked << link;
    }
    family.linkedSites = sortedSites(linked, state.sortOrder);
    // In grid mode both flags stay false; navigationOrder adds the linked sites there without
    // asking them.
    if (state.displayMode == SitesDisplayMode::list) {
        family.showsLinkedSites =
            state.showLinkedApplications || searching || state.expandedSiteIds.contains(site->id());
        // The toggle is offered only where it decides something: not when the setting or a search
        // already shows the links, nor when there are none.
        family.allowsLinkedSiteToggle = !state.showLinkedApplications && !searching && !family.linkedSites.isEmpty();
    }
    return family;
}

QList<SiteSection> browserSections(const SitesBrowserState& state)
{
    QList<std::pair<QString, QList<KestroSitePtr>>> raw;
    if (const auto favourites = groupSites(state.groups, favoritesGroup, state.filteredSites))
        raw.append({favoritesGroup, *favourites});
    QStringList userGroups;
    for (auto it = state.groups.cbegin(); it != state.groups.cend(); ++it) {
        if (it.key() != favoritesGroup)
            userGroups << it.key();
    }
    // Names that compare equal, such as "Blog" and "blog", keep the order of the map's keys.
    std::stable_sort(userGroups.begin(), userGroups.end(),
                     [](const QString& a, const QString& b) { return compareLocalized(a, b) < 0; });
    for (const QString& name : userGroups) {
        if (const auto sites = groupSites(state.groups, name, state.filteredSites))
            raw.append({name, *sites});
    }
    if (const QList<KestroSitePtr> rest = ungroupedSites(state.groups, state.filteredSites); !rest.isEmpty())
        raw.append({ungroupedTitle, rest});

    const bool searching = searchActive(state.searchText);
    QList<SiteSection> sections;
    for (const auto& [title, sites] : raw) {
        SiteSection section;
        section.groupName = title;
        for (const KestroSitePtr& site : sortedSites(sites, state.sortOrder))
            section.families << familyFor(site, state);
        // A search opens the sections without touching the collapsed set, so they fold again once
        // the search text is cleared.
        section.isExpanded = searching || !state.collapsed.contains(title);
        sections << section;
    }
    return sections;
}

QList<SidebarSection> sidebarSections(const SiteGroupMap& groups, const QList<KestroSitePtr>& filtered)
{
    QList<SidebarSection> sections;
    if (const auto favourites = groupSites(groups, favoritesGroup, filtered))
        sections.append({favoritesGroup, *favourites});
    // The map yields its keys in QString order, where capitals come first: "Zoo" stands before
    // "apple", unlike in browserSections.
    for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
        if (it.key() == favoritesGroup)
            continue;
        if (const auto sites = groupSites(groups, it.key(), filtered))
            sections.append({it.key(), *sites});
    }
    if (const QList<KestroSitePtr> rest = ungroupedSites(groups, filtered); !rest.isEmpty())
        sections.append({ungroupedTitle, rest});
    return sections;
}

QList<GroupMenuEntry> addSiteToEntries(const SiteGroupMap& groups, const QString& path)
{
    QStringList names = groups.keys();
    // Plain comparison of Unicode scalar values after canonical normalisation.
    std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        // Comparing QStrings directly would go by UTF-16 units and misplace characters beyond
        // U+FFFF: U+1F600 starts with the unit D83D and would come before U+FF01, though its code
        // point is larger.
        const QList<uint> x = a.normalized(QString::NormalizationForm_C).toUcs4();
        const QList<uint> y = b.normalized(QString::NormalizationForm_C).toUcs4();
        return std::lexicographical_compare(x.cbegin(), x.cend(), y.cbegin(), y.cend());
    });
    QList<GroupMenuEntry> entries;
    for (const QString& name : names)
        entries.append({name, isSiteInGroup(groups, path, name)});
    return entries;
}

SiteGroupMap createGroup(SiteGroupMap groups, const QString& path, const QString& name)
{
    // Favorites is no exception: filing a site in a new group also takes it out of the favourites.
    // A group left without paths stays in the map.
    for (auto it = groups.begin(); it != groups.end(); ++it)
        it->removeAll(path);
    QStringList list = groups.value(name);
    if (!list.contains(path))
        list << path;
    groups.insert(name, list);
    return groups;
}

SiteGroupMap toggleSiteInGroup(SiteGroupMap groups, const QString& path, const QString& name)
{
    for (auto it = groups.begin(); it != groups.end(); ++it) {
        if (it.key() != name)
            it->removeAll(path);
    }
    // Decided after the other groups are cleared, so a site ends in one group at most. A site in
    // "Work" toggled for "Home" moves to "Home"; toggled for "Home" again, it is in no group and
    // is listed as ungrouped.
    if (isSiteInGroup(groups, path, name)) {
        groups[name].removeAll(path);
    } else {
        QStringList list = groups.value(name);
        list << path;
        groups.insert(name, list);
    }
    return groups;
}

QSet<QString> toggleCollapsed(QSet<QString> collapsed, const QString& title)
{
    if (collapsed.contains(title))
        collapsed.remove(title);
    else
        collapsed.insert(title);
    return collapsed;
}

QList<KestroSitePtr> navigationOrder(const QList<SiteSection>& sections, SitesDisplayMode mode)
{
    QList<KestroSitePtr> order;
    for (const SiteSection& section : sections) {
        if (!section.isExpanded)
            continue;
        for (const SiteFamily& family : section.families) {
            order << family.parent;
            // List mode must follow the family's flag, or the arrow keys would select linked sites
            // whose rows are folded away.
            if (mode == SitesDisplayMode::grid || family.showsLinkedSites)
                order << family.linkedSites;
        }
    }
    return order;
}

} // namespace zenk
