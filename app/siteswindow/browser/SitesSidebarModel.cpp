/*
 * Presents the filtered sites as nested row data for a sidebar, builds the rows' context menus and
 * asks for a scroll to a site whose favourite flag has changed. Rows are computed afresh on every
 * read from the stored groups and the sites model; the browser model's signals tell the view when
 * to read again. Menu actions come back through trigger, which hands them to the browser model.
 * For scrolling, the model watches the sites' configuration records, waits a moment after a
 * change, publishes the site's id as target and keeps it until scrollDone clears it.
 */
#include "SitesSidebarModel.h"

#include "SitesBrowserModel.h"
#include "desktop/AppState.h"
#include "sites/SiteConfiguration.h"
#include "sites/SitesViewModel.h"

#include <QPointer>
#include <QTimer>

namespace zenk {

SitesSidebarModel::SitesSidebarModel(SitesViewModel& sites, AppState& state, SitesBrowserModel& browser, QObject* parent)
    : QObject(parent), m_sites(sites), m_state(state), m_browser(browser)
{
    // Counting in a slot of the signal covers each place that emits it, and a second request for
    // the same site still gets a new number although the target id is equal.
    connect(this, &SitesSidebarModel::scrollTargetChanged, this, [this] {
        ++m_scrollRequest;
        emit scrollRequestChanged();
    });
    connect(&m_browser, &SitesBrowserModel::changed, this, &SitesSidebarModel::changed);
    connect(&m_browser, &SitesBrowserModel::selectionChanged, this, &SitesSidebarModel::changed);
    // The watches belong to the records of the sites loaded at that time, so a new list of sites
    // needs new ones.
    connect(&m_sites, &SitesViewModel::parkedSitesChanged, this, &SitesSidebarModel::watchFavourites);
    watchFavourites();
}

void SitesSidebarModel::watchFavourites()
{
    // Old connections go first; a record that is still listed would otherwise be connected twice
    // and announce each change twice.
    for (const QMetaObject::Connection& c : std::as_const(m_watches))
        disconnect(c);
    m_watches.clear();
    QHash<QString, bool> seen;
    const auto watch = [&](const KestroSitePtr& site) {
        const std::shared_ptr<SiteConfiguration> record = site ? site->configuration() : nullptr;
        if (!record)
            return;
        // Every flag change is announced, so the record's flag now is the one last seen.
        seen.insert(record->id(), record->favorite());
        const QString siteId = site->id();
        // The connection lives as long as the record, so a shared pointer captured in its lambda
        // would make the record keep itself alive.
        std::weak_ptr<SiteConfiguration> weak = record;
        m_watches << connect(record.get(), &SiteConfiguration::favoriteChanged, this, [this, siteId, weak] {
            if (const auto r = weak.lock())
                favouriteFlagAnnounced(siteId, r);
        });
    };
    // The links are watched as well, because a linked site can carry a configuration record of its
    // own.
    for (const KestroSitePtr& site : m_sites.parkedSites()) {
        watch(site);
        for (const KestroSitePtr& link : site->links())
            watch(link);
    }
    // Replacing the whole map drops the flags of records that are no longer listed.
    m_favourites = seen;
}

void SitesSidebarModel::favouriteFlagAnnounced(const QString& siteId, const std::shared_ptr<SiteConfiguration>& record)
{
    const bool now = record->favorite();
    const auto last = m_favourites.constFind(record->id());
    // If one record is watched through two sites, the first call stores the new flag and the
    // second ends here, so one change asks for one scroll. A record not seen before counts as
    // changed.
    if (last != m_favourites.constEnd() && *last == now)
        return;
    m_favourites.insert(record->id(), now);
    QPointer<SitesSidebarModel> self(this);
    // With this object as context the timer's call is dropped once the model is destroyed. Each
    // change starts its own timer, so of two changes in quick succession the later one sets the
    // final target.
    QTimer::singleShot(favouriteScrollDelayMs, this, [self, siteId] {
        if (!self)
            return;
        self->m_scrollTarget = siteId;
        emit self->scrollTargetChanged();
    });
}

void SitesSidebarModel::scrollDone()
{
    // Without a target nothing is emitted, so a repeated call does not raise scrollRequest again.
    if (m_scrollTarget.isEmpty())
        return;
    m_scrollTarget.clear();
    emit scrollTargetChanged();
}

QString SitesSidebarModel::rowName(const QString& id, const QString& kind)
{
    return (kind == QLatin1String("child") ? QStringLiteral("sidebarLink_") : QStringLiteral("sidebar_")) + id;
}

QString SitesSidebarModel::rowNameFor(const QString& siteId) const
{
    if (siteId.isEmpty())
        return {};
    // A match among the links is only remembered, not returned, because a later section may still
    // hold the site's own row, which takes precedence.
    bool inGroup = false;
    for (const SidebarSection& section : sectionList()) {
        for (const KestroSitePtr& site : section.sites) {
            if (site->id() == siteId)
                return rowName(siteId, QStringLiteral("row"));
            for (const KestroSitePtr& link : site->links())
                inGroup = inGroup || link->id() == siteId;
        }
    }
    return inGroup ? rowName(siteId, QStringLiteral("child")) : QString();
}

qreal SitesSidebarModel::centredOffset(qreal itemTop, qreal itemHeight, qreal viewHeight, qreal contentHeight) const
{
    return centredScrollOffset(itemTop, itemHeight, viewHeight, contentHeight);
}

QList<SidebarSection> SitesSidebarModel::sectionList() const
{
    return sidebarSections(m_state.customSiteGroups(), m_sites.filteredSites());
}

QVariantMap SitesSidebarModel::row(const KestroSitePtr& site) const
{
    const KestroSitePtr selected = m_sites.selectedSite();
    // Selection is compared by id, so a row stays marked even if the selected site is another
    // object for the same site.
    return {{QStringLiteral("id"), site->id()},
            {QStringLiteral("name"), site->site()},
            {QStringLiteral("displayUrl"), displayUrl(site->url())},
            {QStringLiteral("isLinked"), site->resolveIsLinked()},
            {QStringLiteral("secured"), !site->secured().isEmpty()},
            {QStringLiteral("selected"), selected && selected->id() == site->id()}};
}

QVariantList SitesSidebarModel::sections() const
{
    QVariantList out;
    for (const SidebarSection& section : sectionList()) {
        QVariantList rows;
        for (const KestroSitePtr& site : section.sites) {
            QVariantMap entry = row(site);
            QVariantList children;
            if (!site->links().isEmpty()) {
                // The site comes first among its own children, since the outer entry serves as the
                // group's label. A site with two links thus gives one entry with three children,
                // and one without links has an empty list and isGroup false.
                children << row(site);
                for (const KestroSitePtr& link : site->links())
                    children << row(link);
            }
            entry.insert(QStringLiteral("isGroup"), !children.isEmpty());
            entry.insert(QStringLiteral("children"), children);
            rows << entry;
        }
        out << QVariantMap{{QStringLiteral("title"), section.title}, {QStringLiteral("rows"), rows}};
    }
    return out;
}

QVariantList SitesSidebarModel::rowMenu(const QString& id, const QString& kind) const
{
    const KestroSitePtr site = m_browser.siteById(id);
    if (!site)
        return {};
    const QVariantMap deleteEntry = menuItem(QStringLiteral("Delete"), QStringLiteral("delete"));
    // The label of a disclosure group gets no Delete entry below; its site is deleted through the
    // child row that repeats it.
    if (kind == QLatin1String("child"))
        return {deleteEntry};
    QVariantList groups{menuItem(QStringLiteral("Create New Group\u2026"), QStringLiteral("createGroup")),
                        menuSeparator()};
    // Favorites is offered like the other groups as soon as the stored map has it, and the check
    // mark shows where the site is filed now.
    for (const GroupMenuEntry& entry : addSiteToEntries(m_state.customSiteGroups(), site->path()))
        groups << menuItem(entry.name, QStringLiteral("toggleGroup"), entry.name, entry.checked);
    QVariantList menu{menuItem(QStringLiteral("Add Alias"), QStringLiteral("addAlias")), menuSeparator(),
                      menuSubmenu(QStringLiteral("Add Site To"), groups)};
    if (kind == QLatin1String("row"))
        menu << menuSeparator() << deleteEntry;
    return menu;
}

void SitesSidebarModel::trigger(const QString& action, const QString& argument, const QString& siteId)
{
    const KestroSitePtr site = m_browser.siteById(siteId);
    if (!site)
        return;
    // The action names must match those given out in rowMenu; an unknown one does nothing. The
    // argument counts for toggleGroup alone, where it is the group's name.
    if (action == QLatin1String("addAlias"))
        m_browser.beginAlias(site);
    else if (action == QLatin1String("createGroup"))
        m_browser.beginCreateGroup(site);
    else if (action == QLatin1String("toggleGroup"))
        m_browser.toggleSiteInGroup(site, argument);
    else if (action == QLatin1String("delete"))
        m_browser.requestDelete(site);
}

void SitesSidebarModel::select(const QString& id)
{
    // An id that finds no site leaves the current selection as it is.
    if (const KestroSitePtr site = m_browser.siteById(id))
        m_sites.setSelectedSite(site);
}

void SitesSidebarModel::addSite()
{
    m_sites.showSiteWizard();
}

} // namespace zenk
