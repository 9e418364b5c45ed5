/*
 * Prepares the site browser's sections, rows, menus and sheets for the view, and carries out what
 * the user does there. Reads go through state(), a snapshot of the sites model, the application
 * state and the settings, from which sectionList() and navigationOrder() are derived. Clicks, keys
 * and menu actions arrive as ids or action names, are resolved with siteById(), and change the
 * selection, the groups or the settings. The signals emitted afterwards make the view read again.
 * Calls that reach outside go through m_services, whose functions are tested before use because
 * they may be unset.
 */
#include "SitesBrowserModel.h"

#include "SitesBrowserTexts.h"
#include "core/UsageEvents.h"
#include "ui/rules/InspectorQuickAction.h"
#include "desktop/AppState.h"
#include "desktop/Desktop.h"
#include "sites/SitesViewModel.h"
#include "siteswindow/inspector/SearchHighlight.h"
#include "siteswindow/inspector/SiteBadges.h"
#include "siteswindow/inspector/SiteFaviconStore.h"
#include "siteswindow/inspector/SiteFaviconViewModel.h"
#include "siteswindow/inspector/SitePreviewViewModel.h"

#include <QCoreApplication>
#include <algorithm>
#include <QDateTime>
#include <QDir>
#include <QPointer>
#include <QThreadPool>
#include <QUrl>

namespace zenk {

// The base for every kind of entry: the other builders start from this map and overwrite single
// keys, so each entry carries the same eight keys and a view can read any of them without testing
// for it.
QVariantMap menuItem(const QString& title, const QString& action, const QString& argument, bool checked, bool enabled)
{
    return {{QStringLiteral("kind"), QStringLiteral("item")}, {QStringLiteral("title"), title},
            {QStringLiteral("action"), action},               {QStringLiteral("argument"), argument},
            {QStringLiteral("checked"), checked},             {QStringLiteral("enabled"), enabled},
            // A checked item shows its check mark; a toggle always has room for one.
            {QStringLiteral("checkable"), checked},           {QStringLiteral("entries"), QVariantList()}};
}

// Differs from a checked item in being checkable even while off, so its title does not shift when
// the mark appears.
QVariantMap menuToggle(const QString& title, const QString& action, bool checked, bool enabled)
{
    QVariantMap entry = menuItem(title, action, QString(), checked, enabled);
    entry.insert(QStringLiteral("kind"), QStringLiteral("toggle"));
    entry.insert(QStringLiteral("checkable"), true);
    return entry;
}

QVariantMap menuSeparator()
{
    QVariantMap entry = menuItem(QString(), QString());
    entry.insert(QStringLiteral("kind"), QStringLiteral("separator"));
    return entry;
}

// The entry has an empty action, which matches no branch in trigger(); only the nested entries do
// something.
QVariantMap menuSubmenu(const QString& title, const QVariantList& entries)
{
    QVariantMap entry = menuItem(title, QString());
    entry.insert(QStringLiteral("kind"), QStringLiteral("submenu"));
    entry.insert(QStringLiteral("entries"), entries);
    return entry;
}

qreal SitesBrowserModel::centredOffset(qreal itemTop, qreal itemHeight, qreal viewHeight, qreal contentHeight) const
{
    return centredScrollOffset(itemTop, itemHeight, viewHeight, contentHeight);
}

// An empty id gives an empty name rather than a bare "site_", which would look like the name of a
// real item.
QString SitesBrowserModel::siteItemName(const QString& siteId)
{
    return siteId.isEmpty() ? QString() : QStringLiteral("site_") + siteId;
}

// Binds the services to the application's shared objects. The model only knows the functions in
// this struct, so a caller can hand it others.
SitesBrowserServices SitesBrowserServices::application(SitesViewModel& sites)
{
    SitesBrowserServices services;
    services.openUrl = [](const QUrl& url) { Desktop::shared().openUrl(url); };
    services.track = [](const QString& event, const QVariantMap& properties) {
        UsageAnalytics::shared().track(event, properties);
    };
    services.link = [](const KestroSitePtr& site, const QString& alias) { site->link(alias, false); };
    // The reload function can be kept longer than the sites model lives; with the QPointer it then
    // does nothing.
    QPointer<SitesViewModel> model(&sites);
    services.reload = [model] {
        if (model)
            model->loadSites(false, false);
    };
    services.isAgentRunning = [](const QString& name) { return AgentActivityStore::shared().isBusy(name); };
    services.clock = [] { return QDateTime::currentMSecsSinceEpoch(); };
    services.homePath = [] { return QDir::homePath(); };
    services.favicons = &SiteFaviconStore::shared();
    return services;
}

// The three display settings are read once here and kept as members; later changes arrive through
// settingsChanged(). Most signals from the sites model and the application state are passed on as
// changed(), since sections() is computed on each read.
SitesBrowserModel::SitesBrowserModel(SitesViewModel& sites, AppState& state, SitesBrowserServices services,
                                     QObject* parent)
    : QObject(parent), m_sites(sites), m_state(state), m_services(std::move(services)),
      m_mode(sitessettings::displayMode()), m_order(sitessettings::sortOrder()),
      m_showLinks(sitessettings::showLinkedApplications()),
      m_typeAhead([this] { return m_services.clock ? m_services.clock() : QDateTime::currentMSecsSinceEpoch(); })
{
    // A counter tells the view about each change of the target, even when the same site is asked
    // for again after scrollDone() has cleared it.
    connect(this, &SitesBrowserModel::scrollTargetChanged, this, [this] {
        ++m_scrollRequest;
        emit scrollRequestChanged();
    });
    connect(&m_sites, &SitesViewModel::parkedSitesChanged, this, &SitesBrowserModel::changed);
    connect(&m_sites, &SitesViewModel::selectedSiteChanged, this, &SitesBrowserModel::selectionChanged);
    connect(&m_sites, &SitesViewModel::loadingChanged, this, &SitesBrowserModel::changed);
    connect(&m_sites, &SitesViewModel::searchTextChanged, this, &SitesBrowserModel::searchTextChanged);
    connect(&m_state, &AppState::customSiteGroupsChanged, this, &SitesBrowserModel::changed);
    connect(&m_state, &AppState::studioEnabledChanged, this, &SitesBrowserModel::changed);
    // The sites' Node badges follow the default version once its detection has answered.
    connect(&m_state, &AppState::defaultNodeVersionChanged, this, &SitesBrowserModel::changed);
    // The agent badges follow the sites whose coding agents are at work.
    connect(&AgentActivityStore::shared(), &AgentActivityStore::busySitesChanged, this, &SitesBrowserModel::changed);
}

QString SitesBrowserModel::agentRunningText() const
{
    return zenk::agentRunningText();
}

// Collects in one value what the grouping functions need, so they do not have to reach into the
// models. It is built on every call and reflects the moment of that call.
SitesBrowserState SitesBrowserModel::state() const
{
    SitesBrowserState s;
    s.filteredSites = m_sites.filteredSites();
    s.searchText = m_sites.searchText();
    const SitesViewModel* sites = &m_sites;
    // The predicate holds a plain pointer to the sites model, so a copy of this state must not
    // outlive that model.
    s.matchesSearch = [sites](const KestroSitePtr& site) { return sites->siteMatchesSearch(site); };
    s.groups = m_state.customSiteGroups();
    s.collapsed = m_state.collapsedSiteGroups();
    s.displayMode = m_mode;
    s.sortOrder = m_order;
    s.showLinkedApplications = m_showLinks;
    s.expandedSiteIds = m_expandedSiteIds;
    return s;
}

QList<SiteSection> SitesBrowserModel::sectionList() const
{
    return browserSections(state());
}

// Built from the same sections the view shows, which keeps the arrow keys and type-ahead in step
// with the screen.
QList<KestroSitePtr> SitesBrowserModel::navigationOrder() const
{
    return zenk::navigationOrder(sectionList(), m_mode);
}

SiteFamily SitesBrowserModel::family(const KestroSitePtr& site) const
{
    return familyFor(site, state());
}

// Looks through the parked sites and, under each, its links. The first match wins, and an unknown
// or empty result is a null pointer, which callers have to test.
KestroSitePtr SitesBrowserModel::siteById(const QString& id) const
{
    for (const KestroSitePtr& site : m_sites.parkedSites()) {
        if (site->id() == id)
            return site;
        for (const KestroSitePtr& link : site->links()) {
            if (link->id() == id)
                return link;
        }
    }
    return nullptr;
}

// Gives the parked site whose links contain this one, or the site itself when it is nobody's link.
// Ids are compared, so a different object for the same site is still found.
KestroSitePtr SitesBrowserModel::familyParent(const KestroSitePtr& site) const
{
    if (!site)
        return nullptr;
    for (const KestroSitePtr& parked : m_sites.parkedSites()) {
        for (const KestroSitePtr& link : parked->links()) {
            if (link->id() == site->id())
                return parked;
        }
    }
    return site;
}

AdaptiveSiteGridLayout SitesBrowserModel::gridLayout() const
{
    AdaptiveSiteGridLayout layout;
    layout.minimumCardWidth = 200;
    layout.maximumColumnCount = 3;
    layout.spacing = 16;
    // 44 is taken off the content width before the cards are fitted: 700 leaves 656. Below 44 the
    // result is held at 0, so the layout does not see a negative width.
    layout.availableWidth = std::max(m_gridContentWidth - 44, 0.0);
    return layout;
}

bool SitesBrowserModel::loading() const { return m_sites.loading(); }
bool SitesBrowserModel::isList() const { return m_mode == SitesDisplayMode::list; }
bool SitesBrowserModel::hasSections() const { return !sectionList().isEmpty(); }
QString SitesBrowserModel::emptyTitle() const { return sitestexts::emptyStateTitle(m_sites.searchText()); }
bool SitesBrowserModel::emptyOffersAdd() const { return sitestexts::emptyStateOffersAdd(m_sites.searchText()); }

// No selection is reported as an empty id, which isSelected() and isHighlighted() treat as
// matching nothing.
QString SitesBrowserModel::selectedId() const
{
    const KestroSitePtr selected = m_sites.selectedSite();
    return selected ? selected->id() : QString();
}

void SitesBrowserModel::setGridContentWidth(double width)
{
    // qFuzzyCompare() is relative and unreliable when a value is 0, so both sides are moved up by
    // 1. Unchanged widths emit nothing and cause no new layout.
    if (qFuzzyCompare(width + 1, m_gridContentWidth + 1))
        return;
    m_gridContentWidth = width;
    emit gridChanged();
}

int SitesBrowserModel::columnCount() const
{
    return gridLayout().columns(m_gridContentWidth).count;
}

double SitesBrowserModel::cardWidth() const
{
    return gridLayout().columns(m_gridContentWidth).cardWidth;
}

// Builds the row for a linked site. While a search is active the subtitle is the folder path, so
// that a match in the path can be seen; otherwise it is a fixed text.
QVariantMap SitesBrowserModel::linkedItem(const KestroSitePtr& site) const
{
    const QString home = m_services.homePath ? m_services.homePath() : QDir::homePath();
    const QString search = m_sites.searchText();
    // A site whose name cannot be an address shows why, and the fix, in its place.
    const QString url = site->addressProblem().value_or(displayUrl(site->url()));
    const bool studio = m_state.studioEnabled();
    QString flyoutPath = site->path();
    // An empty search string would match between all characters and scatter tildes through the
    // path, hence the test. With the home "/home/me", "/home/me/Code/blog" is shown as
    // "~/Code/blog".
    if (!home.isEmpty())
        flyoutPath.replace(home, QStringLiteral("~"));
    const QString folder = sitestexts::folderPath(*site);
    const bool agent = m_services.isAgentRunning && m_services.isAgentRunning(site->site());
    return {{QStringLiteral("id"), site->id()},
            {QStringLiteral("name"), site->site()},
            {QStringLiteral("displayUrl"), url},
            {QStringLiteral("subtitle"), searchActive(search) ? sitestexts::shownPath(folder, home, search)
                                                              : QStringLiteral("Linked domain")},
            {QStringLiteral("folderPath"), folder},
            {QStringLiteral("flyoutPath"), flyoutPath},
            {QStringLiteral("secured"), !site->secured().isEmpty()},
            {QStringLiteral("securedHelp"), QStringLiteral("This site is secured")},
            {QStringLiteral("agentRunning"), agent},
            {QStringLiteral("accessibilityValue"), QStringLiteral("Linked domain")},
            {QStringLiteral("openHelp"), sitestexts::flyoutOpenHelp(studio)},
            {QStringLiteral("openAccessibility"), sitestexts::flyoutOpenAccessibility(url, studio)},
            {QStringLiteral("browserAccessibility"), sitestexts::rowButtonAccessibility(url, false)},
            {QStringLiteral("studioAccessibility"), sitestexts::rowButtonAccessibility(url, true)}};
}

// Builds everything one card or list row shows, including the rows of its linked sites. The caller
// passes whether the family is the last of its section, which decides about the divider beneath
// it.
QVariantMap SitesBrowserModel::familyItem(const SiteFamily& family, bool last) const
{
    const KestroSitePtr& site = family.parent;
    const QString home = m_services.homePath ? m_services.homePath() : QDir::homePath();
    const QString search = m_sites.searchText();
    // A site whose name cannot be an address shows why, and the fix, in its place.
    const QString url = site->addressProblem().value_or(displayUrl(site->url()));
    const QString folder = sitestexts::folderPath(*site);
    QVariantList linked;
    for (qsizetype i = 0; i < family.linkedSites.size(); ++i) {
        // Linked rows are made by the same function for the flyout and the list; only the divider
        // depends on the place. With three links, the first two get one.
        QVariantMap item = linkedItem(family.linkedSites.at(i));
        // A divider under every linked site of the flyout but the last.
        item.insert(QStringLiteral("hasTrailingDivider"), i + 1 < family.linkedSites.size());
        linked << item;
    }
    const bool agent = m_services.isAgentRunning && m_services.isAgentRunning(site->site());
    // Having no badge is kept apart from its text: hasNodeBadge tells whether there is one, while
    // nodeBadge falls back to an empty string.
    const std::optional<QString> node = sitestexts::nodeBadge(site->nodeMajorVersion());
    // A family can be marked as expanded and yet have no links to show. Both conditions are needed
    // here because the divider's indent follows from the result: 10 below linked rows, 74 below
    // the site's own row.
    const bool linkedRowsShown = family.showsLinkedSites && !family.linkedSites.isEmpty();
    return {{QStringLiteral("id"), site->id()},
            {QStringLiteral("name"), site->site()},
            {QStringLiteral("displayUrl"), url},
            {QStringLiteral("cardPath"), sitestexts::shownPath(site->path(), home, search)},
            {QStringLiteral("rowPath"), sitestexts::shownPath(folder, home, search)},
            {QStringLiteral("folderPath"), folder},
            {QStringLiteral("agentRunning"), agent},
            {QStringLiteral("phpBadge"), sitestexts::phpBadge(site->phpVersion())},
            {QStringLiteral("nodeBadge"), node.value_or(QString())},
            {QStringLiteral("hasNodeBadge"), node.has_value()},
            {QStringLiteral("secured"), !site->secured().isEmpty()},
            {QStringLiteral("isLinked"), site->resolveIsLinked()},
            {QStringLiteral("linkedCount"), int(family.linkedSites.size())},
            {QStringLiteral("linkedCountTitle"), sitestexts::linkedCountTitle(family.linkedSites.size())},
            {QStringLiteral("hasLinkedSites"), !family.linkedSites.isEmpty()},
            {QStringLiteral("linkedToggle"), family.allowsLinkedSiteToggle},
            {QStringLiteral("linkedExpanded"), family.showsLinkedSites},
            {QStringLiteral("linkedButtonHelp"), sitestexts::linkedSitesButtonHelp(family.showsLinkedSites)},
            {QStringLiteral("showsLinkedRows"), linkedRowsShown},
            {QStringLiteral("linkedSites"), linked},
            {QStringLiteral("hasTrailingDivider"), !last},
            {QStringLiteral("trailingDividerIndent"), linkedRowsShown ? 10 : 74},
            {QStringLiteral("studioButton"), m_state.studioEnabled()},
            {QStringLiteral("browserHelp"), quickactions::help(InspectorQuickAction::browser)},
            {QStringLiteral("studioHelp"), quickactions::help(InspectorQuickAction::studio)},
            {QStringLiteral("browserSymbol"), quickactions::systemImage(InspectorQuickAction::browser)},
            {QStringLiteral("studioSymbol"), quickactions::systemImage(InspectorQuickAction::studio)},
            {QStringLiteral("browserAccessibility"), sitestexts::rowButtonAccessibility(url, false)},
            {QStringLiteral("studioAccessibility"), sitestexts::rowButtonAccessibility(url, true)}};
}

// Builds the whole tree in one go: sections, their families and the linked sites within. While
// there is search text the sections cannot be folded, and the number of families is shown only on
// a folded header.
QVariantList SitesBrowserModel::sections() const
{
    const QString search = m_sites.searchText();
    QVariantList out;
    for (const SiteSection& section : sectionList()) {
        QVariantList families;
        for (qsizetype i = 0; i < section.families.size(); ++i)
            families << familyItem(section.families.at(i), i + 1 == section.families.size());
        out << QVariantMap{{QStringLiteral("title"), section.groupName},
                           {QStringLiteral("count"), int(section.families.size())},
                           {QStringLiteral("isExpanded"), section.isExpanded},
                           {QStringLiteral("isCollapsible"), search.isEmpty()},
                           {QStringLiteral("showsCount"), !section.isExpanded},
                           {QStringLiteral("headerHelp"), sitestexts::sectionHeaderHelp(section.groupName, section.isExpanded)},
                           {QStringLiteral("families"), families}};
    }
    return out;
}

// Makes one tile per site id and starts its loading once. Later calls return the same tile without
// looking the site up again, so repeated reads by the view cost only a hash lookup.
QObject* SitesBrowserModel::favicon(const QString& id)
{
    if (SiteFaviconViewModel* existing = m_favicons.value(id))
        return existing;
    const KestroSitePtr site = siteById(id);
    if (!site)
        return nullptr;
    auto* tile = new SiteFaviconViewModel(site, m_services.favicons, this);
    // Stored before load(), so a call for the same id made during loading finds this tile instead
    // of making a second.
    m_favicons.insert(id, tile);
    tile->load();
    return tile;
}

QObject* SitesBrowserModel::preview(const QString& id)
{
    const KestroSitePtr site = siteById(id);
    if (!site)
        return nullptr;
    // A new address or folder makes a new preview, which loads again.
    const QString key = site->id() + QLatin1Char('|') + site->url() + QLatin1Char('|') + site->path();
    // As long as id, address and folder stay the same, the view gets the same object back and the
    // preview is kept.
    if (HeroSitePreview* existing = m_previews.value(key))
        return existing;
    auto* hero = new HeroSitePreview(site, this);
    m_previews.insert(key, hero);
    return hero;
}

// QColor::name() gives the form "#rrggbb", so an accent's transparency is not carried into the
// HTML.
QString SitesBrowserModel::highlighted(const QString& text, const QColor& accent) const
{
    return highlightedHtml(text, m_sites.searchText(), accent.name());
}

void SitesBrowserModel::track(const QString& event, const QString& button) const
{
    if (m_services.track)
        m_services.track(event, {{QStringLiteral("button"), button}});
}

// The common path for selecting by click, arrow key or type-ahead. The site is opened in the
// inspector before the scroll target is announced, so a view reacting to the scroll already finds
// the new selection. A null site changes nothing.
void SitesBrowserModel::selectSite(const KestroSitePtr& site, bool scroll)
{
    if (!site)
        return;
    m_sites.openInspector(site);
    if (scroll) {
        m_scrollTarget = site->id();
        emit scrollTargetChanged();
    }
    emit selectionChanged();
}

void SitesBrowserModel::select(const QString& id)
{
    // Selecting by id leaves the scroll position alone, unlike moveSelection() and type-ahead; an
    // unknown id gives a null site, which selectSite() ignores.
    selectSite(siteById(id), false);
}

// The address depends on whether the studio is enabled. An unknown site or an address that does
// not pass validUrl() ends the call before anything is opened or tracked.
void SitesBrowserModel::openSite(const QString& id)
{
    const KestroSitePtr site = siteById(id);
    if (!site)
        return;
    const auto url = sitestexts::validUrl(sitestexts::openAddress(site->url(), m_state.studioEnabled()));
    if (!url)
        return;
    if (m_services.openUrl)
        m_services.openUrl(QUrl(*url));
    track(QStringLiteral("general_site_click"), QStringLiteral("URL"));
}

// Uses the site's own address whatever the studio setting says, which is the difference from
// openSite().
void SitesBrowserModel::openInBrowser(const QString& id)
{
    const KestroSitePtr site = siteById(id);
    if (!site)
        return;
    const auto url = sitestexts::validUrl(site->url());
    if (!url)
        return;
    if (m_services.openUrl)
        m_services.openUrl(QUrl(*url));
    track(QStringLiteral("general_site_click"), QStringLiteral("URL"));
}

// keyEffect() decides what a key means from the press itself, from whether a site is selected and
// from whether type-ahead text is pending; this method only carries it out. The return value tells
// the view whether the key was used up.
bool SitesBrowserModel::handleKey(int key, const QString& text, int modifiers)
{
    const KestroSitePtr selected = m_sites.selectedSite();
    const BrowserKeyEffect effect =
        keyEffect(BrowserKeyPress::fromQt(key, text, modifiers), selected != nullptr, m_typeAhead.buffer().isEmpty());
    switch (effect.action) {
    case BrowserKeyEffect::Action::none: break;
    case BrowserKeyEffect::Action::moveDown: moveSelection(1); break;
    case BrowserKeyEffect::Action::moveUp: moveSelection(-1); break;
    // Needs a selection, because selected is dereferenced without a test; keyEffect() was told
    // above whether there is one.
    case BrowserKeyEffect::Action::openSelected: openSite(selected->id()); break;
    case BrowserKeyEffect::Action::typeAheadDelete:
        m_typeAhead.deleteLast();
        // The shorter text is matched again, so the selection can move back to an earlier hit.
        // Clearing the text, by contrast, leaves the selection where it is.
        applyTypeAhead();
        emit selectionChanged();
        break;
    case BrowserKeyEffect::Action::clearTypeAhead:
        m_typeAhead.clear();
        emit selectionChanged();
        break;
    case BrowserKeyEffect::Action::typeAhead: typeAhead(effect.characters); break;
    }
    return effect.handled;
}

// The step is 1 for down and -1 for up. Without a selection moveTarget() gets an empty id and
// chooses the start itself; if it returns no target, nothing moves.
void SitesBrowserModel::moveSelection(int step)
{
    const QList<KestroSitePtr> order = navigationOrder();
    const KestroSitePtr selected = m_sites.selectedSite();
    const auto target = moveTarget(order, selected ? std::optional<QString>(selected->id()) : std::nullopt, step);
    if (target)
        selectSite(order.at(*target), true);
}

void SitesBrowserModel::typeAhead(const QString& character)
{
    m_typeAhead.type(character);
    applyTypeAhead();
    // Emitted even when no site matched and the selection stayed, since the typed text has
    // changed.
    emit selectionChanged();
}

void SitesBrowserModel::applyTypeAhead()
{
    const QList<KestroSitePtr> order = navigationOrder();
    // The index refers to the list passed to match(), so the same list must be used for the
    // lookup.
    if (const auto index = m_typeAhead.match(order))
        selectSite(order.at(*index), true);
}

void SitesBrowserModel::scrollDone()
{
    // Clearing the target emits the same signal as setting it. The test keeps a view that answers
    // that signal with another scrollDone() from going round in circles.
    if (m_scrollTarget.isEmpty())
        return;
    m_scrollTarget.clear();
    emit scrollTargetChanged();
}

void SitesBrowserModel::toggleCollapsed(const QString& title)
{
    // The member hides the free function of the same name, hence the qualifier. The new set is
    // stored before it is persisted, so that the saved state is the new one.
    m_state.setCollapsedSiteGroups(zenk::toggleCollapsed(m_state.collapsedSiteGroups(), title));
    m_state.persistCollapsedSiteGroups();
    // Emitted by hand because the constructor connects no signal for collapsed groups, only one
    // for the custom groups.
    emit changed();
}

// Shows or folds the linked sites of one family. When folding would hide the selected linked site,
// its parent is selected instead, so the selection stays on a visible row.
void SitesBrowserModel::toggleLinkedSites(const QString& parentId)
{
    const KestroSitePtr parent = siteById(parentId);
    if (!parent)
        return;
    if (m_expandedSiteIds.contains(parentId)) {
        const QString selected = selectedId();
        // The family is read before the id is removed below, so it is still built from the
        // expanded state.
        for (const KestroSitePtr& link : family(parent).linkedSites) {
            if (link->id() == selected) {
                m_sites.openInspector(parent);
                break;
            }
        }
        m_expandedSiteIds.remove(parentId);
    } else {
        m_expandedSiteIds.insert(parentId);
    }
    emit changed();
}

QVariantList SitesBrowserModel::viewOptionsMenu() const
{
    QVariantList sort;
    const QList<QList<SitesSortOrder>> groups = sortMenuSections();
    for (qsizetype g = 0; g < groups.size(); ++g) {
        for (SitesSortOrder order : groups.at(g))
            sort << menuItem(menuTitle(order), QStringLiteral("sort"), rawValue(order), order == m_order);
        // Separators stand between the groups and not after the last: three groups get two.
        if (g + 1 < groups.size())
            sort << menuSeparator();
    }
    // Linked applications can be switched only in the list, so the entry is disabled in the other
    // mode; trigger() tests the same condition again.
    return {menuSubmenu(QStringLiteral("Sort By"), sort), menuSeparator(),
            menuToggle(QStringLiteral("Show Linked Applications"), QStringLiteral("toggleLinks"), m_showLinks,
                       m_mode == SitesDisplayMode::list)};
}

// Puts the view options first, then what concerns the site. The action names written here are the
// ones trigger() compares, so both places have to change together. An unknown id gives an empty
// menu.
QVariantList SitesBrowserModel::siteMenu(const QString& id) const
{
    const KestroSitePtr site = siteById(id);
    if (!site)
        return {};
    QVariantList menu = viewOptionsMenu();
    menu << menuSeparator() << menuItem(QStringLiteral("Add Alias"), QStringLiteral("addAlias")) << menuSeparator();
    // Groups hold the path of the parked site, so a linked site's menu shows and changes the
    // membership of its parent; trigger() resolves the parent in the same way.
    const KestroSitePtr parent = familyParent(site);
    QVariantList groups{menuItem(QStringLiteral("Create New Group\u2026"), QStringLiteral("createGroup")),
                        menuSeparator()};
    // The group's name serves both as the title and as the argument that trigger() passes on to
    // toggleSiteInGroup().
    for (const GroupMenuEntry& entry : addSiteToEntries(m_state.customSiteGroups(), parent->path()))
        groups << menuItem(entry.name, QStringLiteral("toggleGroup"), entry.name, entry.checked);
    menu << menuSubmenu(QStringLiteral("Add Site To"), groups) << menuSeparator();
    // Only the wording differs; both titles send the same action.
    menu << menuItem(site->resolveIsLinked() ? QStringLiteral("Unlink") : QStringLiteral("Delete"),
                     QStringLiteral("delete"));
    return menu;
}

// Carries out a menu entry by its action name. Sorting and the linked-applications switch work
// without a site, while the other actions need one and do nothing for an unknown id, as does an
// unknown action.
void SitesBrowserModel::trigger(const QString& action, const QString& argument, const QString& siteId)
{
    const KestroSitePtr site = siteById(siteId);
    if (action == QLatin1String("sort")) {
        setSortOrder(sortOrderFromRaw(argument));
    } else if (action == QLatin1String("toggleLinks")) {
        if (m_mode == SitesDisplayMode::list)
            setShowLinkedApplications(!m_showLinks);
    } else if (action == QLatin1String("addAlias") && site) {
        beginAlias(site);
    } else if (action == QLatin1String("createGroup") && site) {
        beginCreateGroup(familyParent(site));
    } else if (action == QLatin1String("toggleGroup") && site) {
        toggleSiteInGroup(familyParent(site), argument);
    } else if (action == QLatin1String("delete") && site) {
        requestDelete(site);
    }
}

// Writes the setting and lets settingsChanged() read it back, so the members always follow what
// was stored, whoever changed it.
void SitesBrowserModel::setSortOrder(SitesSortOrder order)
{
    sitessettings::setSortOrder(order);
    settingsChanged();
}

void SitesBrowserModel::setShowLinkedApplications(bool show)
{
    sitessettings::setShowLinkedApplications(show);
    settingsChanged();
}

void SitesBrowserModel::settingsChanged()
{
    const bool showLinks = sitessettings::showLinkedApplications();
    // Compared before the member is overwritten below, otherwise a change could no longer be
    // noticed.
    const bool linksChanged = showLinks != m_showLinks;
    m_mode = sitessettings::displayMode();
    m_order = sitessettings::sortOrder();
    m_showLinks = showLinks;
    // Called after the members are updated, because it reads m_mode and must see the new one.
    if (linksChanged)
        showLinkedApplicationsChanged(showLinks);
    emit changed();
}

// Keeps expansion and selection in step with the switch; in the other display mode neither is
// touched.
void SitesBrowserModel::showLinkedApplicationsChanged(bool show)
{
    if (m_mode != SitesDisplayMode::list)
        return;
    if (show) {
        // With all links showing, the single expansions have no meaning; dropping them means every
        // family starts folded when the switch goes off again.
        m_expandedSiteIds.clear();
        return;
    }
    const KestroSitePtr selected = m_sites.selectedSite();
    if (!selected)
        return;
    // Switching off hides the linked rows, so a selected linked site hands the selection to its
    // parent. A selected parked site matches no link and stays selected.
    for (const KestroSitePtr& parked : m_sites.parkedSites()) {
        for (const KestroSitePtr& link : parked->links()) {
            if (link->id() == selected->id()) {
                m_sites.openInspector(parked);
                return;
            }
        }
    }
}

void SitesBrowserModel::searchTextChanged()
{
    // Matters only in the list with links hidden: a search there moves the selection from a linked
    // site to its parent, unless that family was expanded by hand.
    if (m_mode == SitesDisplayMode::list && !m_showLinks) {
        const KestroSitePtr selected = m_sites.selectedSite();
        if (!m_sites.searchText().trimmed().isEmpty() && selected) {
            // The lambda lets one return leave both loops while the changed() after them is still
            // emitted.
            [&] {
                for (const KestroSitePtr& parked : m_sites.parkedSites()) {
                    for (const KestroSitePtr& link : parked->links()) {
                        if (link->id() == selected->id()) {
                            if (!m_expandedSiteIds.contains(parked->id()))
                                m_sites.openInspector(parked);
                            return;
                        }
                    }
                }
            }();
        }
    }
    emit changed();
}

// Opens the alias sheet with an empty name. The site is remembered in m_contextSite, which the
// group sheet shares, so each sheet has to set it when it opens.
void SitesBrowserModel::beginAlias(const KestroSitePtr& site)
{
    m_aliasName.clear();
    m_contextSite = site;
    m_showAddAliasSheet = true;
    emit sheetsChanged();
}

void SitesBrowserModel::setAliasName(const QString& name)
{
    // An unchanged name emits nothing, which stops a text field bound both ways from triggering
    // itself.
    if (name == m_aliasName)
        return;
    m_aliasName = name;
    emit sheetsChanged();
}

void SitesBrowserModel::closeAliasSheet()
{
    m_showAddAliasSheet = false;
    emit sheetsChanged();
}

// Checks the name and then links it in the background. With no remembered site the sheet closes;
// an empty name leaves it open without a message, and a name that breaks the rule leaves it open
// with one.
void SitesBrowserModel::createAlias()
{
    m_showAliasErrorMessage = false;
    emit sheetsChanged();
    if (!m_contextSite) {
        closeAliasSheet();
        return;
    }
    if (m_aliasName.isEmpty())
        return;
    if (sitestexts::aliasBreaksRule(m_aliasName)) {
        m_aliasErrorMessage = sitestexts::aliasRuleMessage();
        m_showAliasErrorMessage = true;
        emit sheetsChanged();
        return;
    }
    // The worker gets its own copies, because the members can change on the main thread while the
    // link is being made.
    const KestroSitePtr site = m_contextSite;
    const QString alias = m_aliasName;
    const auto link = m_services.link;
    QPointer<SitesBrowserModel> self(this);
    QThreadPool::globalInstance()->start([self, site, alias, link] {
        if (link)
            link(site, alias);
        // The result goes back to the application's thread, since reloading and closing the sheet
        // touch objects that belong there. The model may have been destroyed meanwhile, so it is
        // tested there and not in the worker.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self] {
                if (!self)
                    return;
                if (self->m_services.reload)
                    self->m_services.reload();
                self->closeAliasSheet();
            },
            Qt::QueuedConnection);
    });
}

// trigger() passes the family's parent here, so a group created from a linked site's menu holds
// the parked site's path.
void SitesBrowserModel::beginCreateGroup(const KestroSitePtr& site)
{
    m_groupName.clear();
    m_contextSite = site;
    m_showAddGroupSheet = true;
    emit sheetsChanged();
}

void SitesBrowserModel::setGroupName(const QString& name)
{
    if (name == m_groupName)
        return;
    m_groupName = name;
    emit sheetsChanged();
}

void SitesBrowserModel::closeGroupSheet()
{
    m_showAddGroupSheet = false;
    emit sheetsChanged();
}

// The group is created with the remembered site's path as its member. The sheet closes in either
// case, even when no site is remembered.
void SitesBrowserModel::createGroup()
{
    if (m_contextSite)
        m_state.setCustomSiteGroups(zenk::createGroup(m_state.customSiteGroups(), m_contextSite->path(), m_groupName));
    closeGroupSheet();
}

void SitesBrowserModel::toggleSiteInGroup(const KestroSitePtr& site, const QString& group)
{
    if (!site)
        return;
    // No changed() is needed here: the constructor already passes on the application state's
    // signal for custom groups.
    m_state.setCustomSiteGroups(zenk::toggleSiteInGroup(m_state.customSiteGroups(), site->path(), group));
}

void SitesBrowserModel::addSite()
{
    m_sites.showSiteWizard();
}

bool SitesBrowserModel::isSelected(const QString& id, const QString& selectedId) const
{
    // With nothing selected both ids can be empty and would compare equal, so an empty id never
    // counts as selected.
    return !id.isEmpty() && id == selectedId;
}

// A family is highlighted when its parent or one of its linked sites is selected, whether or not
// the linked rows are showing. The quick comparison of the parent comes first and avoids the
// lookup.
bool SitesBrowserModel::isHighlighted(const QString& familyId, const QString& selectedId) const
{
    if (isSelected(familyId, selectedId))
        return true;
    const KestroSitePtr parent = siteById(familyId);
    if (!parent || selectedId.isEmpty())
        return false;
    for (const KestroSitePtr& link : family(parent).linkedSites) {
        if (link->id() == selectedId)
            return true;
    }
    return false;
}

QString SitesBrowserModel::accessibilityValue(const QString& id, const QString& selectedId) const
{
    const KestroSitePtr site = siteById(id);
    if (!site)
        return {};
    // familyParent() hands back its argument for a site that is nobody's link, so a different
    // pointer means a linked one.
    if (familyParent(site) != site)
        return QStringLiteral("Linked domain");
    const bool agent = m_services.isAgentRunning && m_services.isAgentRunning(site->site());
    return sitestexts::rowAccessibilityValue(isSelected(id, selectedId), agent);
}

QString SitesBrowserModel::linkedButtonHelp(bool expanded) const
{
    return sitestexts::linkedSitesButtonHelp(expanded);
}

// Does not delete anything itself: it selects the site and asks the sites model to show the
// confirmation. The selection has to come first, and the question is raised only if there is one
// afterwards.
void SitesBrowserModel::requestDelete(const KestroSitePtr& site)
{
    m_sites.setSelectedSite(site);
    if (m_sites.selectedSite())
        m_sites.setProperty("showingDeleteConfirmation", true);
    track(QStringLiteral("site_toolbar_click"), QStringLiteral("Delete"));
}

} // namespace zenk
