/*
 * Turns the state of the sites view model, the application state and the agent activity store into
 * the cards and texts that the dashboard's QML reads. Nearly every source signal is funnelled into
 * one changed signal, after which the properties are computed again from the current state instead
 * of being stored. Clicks come back as site ids, which are looked up afresh before an address is
 * opened or the inspector is shown. Both sources are held weakly and may be null, in which case
 * lists come back empty and actions do nothing.
 */
#include "siteswindow/inspector/ApplicationsDashboardModel.h"

#include "core/UserDefaults.h"
#include "sites/SitesViewModel.h"
#include "sites/SiteWizard.h"
#include "siteswindow/inspector/InspectorServices.h"
#include "siteswindow/inspector/SiteBadges.h"

#include <QGuiApplication>

namespace zenk {

QString ApplicationsDashboardModel::emptyText(bool promptShown)
{
    return promptShown ? QStringLiteral("Describe your first app above and Zenk builds it for you — or link an existing project.")
                       : QStringLiteral("Build a new app with New Application, or link an existing project.");
}

ApplicationsDashboardModel::ApplicationsDashboardModel(SitesViewModel *viewModel, AppState *appState, QObject *parent)
    : QObject(parent)
    , m_viewModel(viewModel)
    , m_appState(appState)
    , m_composer(new DashboardComposerSlot(viewModel, this))
{
    if (m_viewModel) {
        // These signals share one signature, so a single loop can connect them all. A new property
        // that depends on another view model signal needs that signal added here, or QML keeps
        // showing the old value.
        for (auto signal : {&SitesViewModel::parkedSitesChanged, &SitesViewModel::pendingBuildChanged,
                            &SitesViewModel::selectedSiteChanged, &SitesViewModel::highlightedSiteNameChanged})
            connect(m_viewModel, signal, this, &ApplicationsDashboardModel::changed);
        connect(m_viewModel, &SitesViewModel::composerFocusRequestChanged, this, [this] {
            // The counter rises before the signal goes out, so a handler that reads
            // scrollToTopRequest sees a new number for each request, even when two requests are
            // otherwise alike.
            ++m_scrollRequests;
            emit scrollToTopRequested();
        });
    }
    if (m_appState) {
        connect(m_appState, &AppState::customSiteGroupsChanged, this, &ApplicationsDashboardModel::changed);
        connect(m_appState, &AppState::studioEnabledChanged, this, &ApplicationsDashboardModel::changed);
    }
    connect(&AgentActivityStore::shared(), &AgentActivityStore::busySitesChanged, this,
            &ApplicationsDashboardModel::changed);
    // The cast yields null when only a QCoreApplication is running, or no application at all, and
    // then there is no activation to follow.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                dropRecentCache();
        });
    // This is connected before any outside listener can be, and Qt calls direct connections in
    // order, so the composer is up to date when they hear changed. The direct call after it sets
    // the starting value, since no signal has been sent yet.
    connect(this, &ApplicationsDashboardModel::changed, this, [this] { m_composer->setHasApplications(hasApplications()); });
    m_composer->setHasApplications(hasApplications());
    // The empty text depends on whether the composer shows its prompt, so the composer's changes
    // must refresh it too.
    connect(m_composer, &DashboardComposerSlot::changed, this, &ApplicationsDashboardModel::emptyTextChanged);
}

QString ApplicationsDashboardModel::layoutFor(const QString &displayMode, bool hasApplications)
{
    return displayMode == QLatin1String("list") && hasApplications ? QStringLiteral("list") : QStringLiteral("cards");
}

// The result follows the order of the parked sites, not the order inside the Favorites group.
// Membership is matched by path, but exclusion by site name.
QList<KestroSitePtr> ApplicationsDashboardModel::favoriteSites(const QList<KestroSitePtr> &parked,
                                                               const AppState::SiteGroups &groups,
                                                               const QSet<QString> &excluded)
{
    const QStringList paths = groups.value(QStringLiteral("Favorites"));
    QList<KestroSitePtr> sites;
    for (const auto &site : parked)
        if (paths.contains(site->path()) && !excluded.contains(site->site()))
            sites << site;
    return sites;
}

QList<KestroSitePtr> ApplicationsDashboardModel::recentSites(SitesViewModel &viewModel, int limit,
                                                             const QSet<QString> &excluded)
{
    QList<KestroSitePtr> sites;
    // Asks for extra sites so that dropping the excluded ones does not leave the list short. With
    // limit 6 and one excluded name it asks for 7: if that site is among them 6 remain, and if
    // not, the final cut trims 7 to 6.
    for (const auto &site : viewModel.recentSites(limit + int(excluded.size())))
        if (!excluded.contains(site->site()))
            sites << site;
    return sites.mid(0, limit);
}

QString ApplicationsDashboardModel::openAddress(const QString &siteUrl, bool studioEnabled)
{
    if (!studioEnabled)
        return siteUrl;
    QString text = siteUrl;
    if (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text + QStringLiteral("/zenk-studio?from=applications");
}

AdaptiveSiteGridLayout ApplicationsDashboardModel::grid()
{
    AdaptiveSiteGridLayout layout;
    layout.minimumCardWidth = 220;
    layout.maximumColumnCount = 3;
    layout.spacing = 24;
    return layout;
}

QString ApplicationsDashboardModel::cardTitle(const QString &siteUrl)
{
    QString title = siteUrl;
    title.remove(QStringLiteral("http://"));
    title.remove(QStringLiteral("https://"));
    return title;
}

QString ApplicationsDashboardModel::cardTitle(const KestroSite &site)
{
    return site.addressProblem() ? site.site() : cardTitle(site.url());
}

bool ApplicationsDashboardModel::hasApplicationsIn(const SitesViewModel &viewModel)
{
    return !viewModel.parkedSites().isEmpty() || viewModel.pendingBuild().has_value();
}

QString ApplicationsDashboardModel::agentRunningText() const
{
    return zenk::agentRunningText();
}

QString ApplicationsDashboardModel::layout() const
{
    // With no stored mode the fallback "grid" applies, and layoutFor answers "cards" for any mode
    // other than "list".
    return layoutFor(UserDefaults::stringValue(QStringLiteral("sites_display_mode")).value_or(QStringLiteral("grid")),
                     hasApplications());
}

bool ApplicationsDashboardModel::hasApplications() const
{
    return m_viewModel && hasApplicationsIn(*m_viewModel);
}

// The site being built has its own pending card, so its host is left out of the favourites and
// recent sections; otherwise it could show twice. The names are compared with site(), not with the
// full address.
QSet<QString> ApplicationsDashboardModel::excludedNames() const
{
    if (m_viewModel && m_viewModel->pendingBuild())
        return {m_viewModel->pendingBuild()->host};
    return {};
}

QList<KestroSitePtr> ApplicationsDashboardModel::favorites() const
{
    if (!m_viewModel || !m_appState)
        return {};
    return favoriteSites(m_viewModel->parkedSites(), m_appState->customSiteGroups(), excludedNames());
}

QList<KestroSitePtr> ApplicationsDashboardModel::recent() const
{
    if (!m_viewModel)
        return {};
    return recentSites(*m_viewModel, recentLimit, excludedNames());
}

// Builds a snapshot for QML, which does not update by itself: a new one is made when the lists are
// read again after changed. The site pointer must not be null. Selection is compared by id, while
// the highlight and agent activity go by site name.
QVariantMap ApplicationsDashboardModel::card(const KestroSitePtr &site) const
{
    const auto selected = m_viewModel ? m_viewModel->selectedSite() : KestroSitePtr();
    const auto highlighted = m_viewModel ? m_viewModel->highlightedSiteName() : std::nullopt;
    QVariantList icons;
    for (const auto &icon : siteStatusIcons(site->resolveIsLinked(), site->secured()))
        icons.append(QVariantMap{{QStringLiteral("icon"), icon.icon}, {QStringLiteral("tooltip"), icon.tooltip}});
    const QString title = cardTitle(*site);
    return {{QStringLiteral("id"), site->id()},
            {QStringLiteral("name"), site->site()},
            {QStringLiteral("title"), title},
            {QStringLiteral("openLabel"), QStringLiteral("Open ") + title},
            // A site without an address has nothing to open: its button is off.
            {QStringLiteral("canOpen"), validUrl(openAddress(site->url(), m_appState && m_appState->studioEnabled())).has_value()},
            {QStringLiteral("selected"), selected && selected->id() == site->id()},
            {QStringLiteral("highlighted"), highlighted && *highlighted == site->site()},
            {QStringLiteral("agentRunning"), AgentActivityStore::shared().isBusy(site->site())},
            {QStringLiteral("linkedCount"), int(site->links().size())},
            {QStringLiteral("statusIcons"), icons}};
}

QVariantList ApplicationsDashboardModel::favoriteCards() const
{
    QVariantList cards;
    for (const auto &site : favorites())
        cards.append(card(site));
    return cards;
}

QVariantList ApplicationsDashboardModel::recentCards() const
{
    QVariantList cards;
    for (const auto &site : recent())
        cards.append(card(site));
    return cards;
}

// An empty map tells QML that no build is pending. A build may also come without a wizard; the
// card then shows the status for not busy, not linking and an empty step, with a null output
// object.
QVariantMap ApplicationsDashboardModel::pendingBuildCard() const
{
    if (!m_viewModel || !m_viewModel->pendingBuild())
        return {};
    const auto build = *m_viewModel->pendingBuild();
    const SiteWizard *wizard = build.wizard;
    const bool busy = wizard && wizard->isBusy();
    // The wizard's properties are read by name at run time. A renamed property would still
    // compile, but would quietly read as false, empty or null here.
    const bool link = wizard && wizard->property("linkProject").toBool();
    const QString step = wizard ? wizard->property("currentStepLabel").toString() : QString();
    const QString status = PendingBuildCard::statusLabel(busy, link, step);
    // The status goes out whole and also split into body and trailing ellipsis, so both forms come
    // from the same text.
    const auto split = PendingBuildCard::ellipsisCentered(status);
    return {{QStringLiteral("title"), PendingBuildCard::title(build.host)},
            {QStringLiteral("status"), status},
            {QStringLiteral("statusBody"), split.body},
            {QStringLiteral("statusEllipsis"), split.trailingEllipsis},
            {QStringLiteral("ellipsis"), QStringLiteral("…")},
            {QStringLiteral("waitingText"), PendingBuildCard::waitingText()},
            {QStringLiteral("help"), PendingBuildCard::outputHelp()},
            // The installer's rendered output (its "lines"), shown by the terminal view the
            // build's own status uses.
            {QStringLiteral("output"), QVariant::fromValue(wizard ? wizard->property("installerOutput").value<QObject*>() : nullptr)}};
}

// Searches the parked sites and the links directly under each of them, so a linked site's id works
// for opening, inspecting and previews as well. A null result means the id is unknown, for example
// because the site went away after its card was drawn.
KestroSitePtr ApplicationsDashboardModel::siteWithId(const QString &id) const
{
    if (!m_viewModel)
        return {};
    for (const auto &site : m_viewModel->parkedSites()) {
        if (site->id() == id)
            return site;
        for (const auto &link : site->links())
            if (link->id() == id)
                return link;
    }
    return {};
}

void ApplicationsDashboardModel::openSite(const QString &siteId)
{
    const auto site = siteWithId(siteId);
    if (!site)
        return;
    const auto url = validUrl(openAddress(site->url(), m_appState && m_appState->studioEnabled()));
    // Leaving here also skips the tracking call, so only clicks that lead to an address are
    // counted.
    if (!url)
        return;
    auto &s = InspectorServices::shared();
    s.openUrl(*url);
    s.track(QStringLiteral("general_site_click"), {{QStringLiteral("button"), QStringLiteral("URL")}});
}

bool ApplicationsDashboardModel::buildDashboardShown() const
{
    // Keep these conditions in step with openBuildDashboard, or the button could be offered and
    // then do nothing.
    return m_appState && m_appState->studioEnabled() && m_viewModel && buildDashboardAddress(m_viewModel->parkedSites());
}

void ApplicationsDashboardModel::openBuildDashboard()
{
    // Checked again at the click, since Studio may have been switched off or the sites changed
    // since the button was drawn.
    if (!m_appState || !m_appState->studioEnabled() || !m_viewModel)
        return;
    const auto url = buildDashboardAddress(m_viewModel->parkedSites());
    if (!url)
        return;
    auto &s = InspectorServices::shared();
    s.openUrl(*url);
    s.track(QStringLiteral("general_site_click"), {{QStringLiteral("button"), QStringLiteral("Studio")}});
}

void ApplicationsDashboardModel::inspectSite(const QString &siteId)
{
    if (const auto site = siteWithId(siteId); site && m_viewModel)
        m_viewModel->openInspector(site);
}

void ApplicationsDashboardModel::seeAll()
{
    if (!m_viewModel)
        return;
    // Works on a copy and hands it back through the setter, so the view model learns of the
    // change. Each call appends another entry, even if the route is already on the path.
    auto path = m_viewModel->navigationPath();
    path.append(SitesViewModel::SitesRoute::AllApplications);
    m_viewModel->setNavigationPath(path);
}

QObject *ApplicationsDashboardModel::hero(const QString &siteId)
{
    // Returns the same object for an id on every call, so QML bindings that ask repeatedly do not
    // start a new preview each time. An unknown id stores nothing and is looked up again next
    // time.
    if (auto *existing = m_heroes.value(siteId))
        return existing;
    const auto site = siteWithId(siteId);
    if (!site)
        return nullptr;
    // Passing this as the parent ties the preview's lifetime to the model and keeps the QML engine
    // from taking ownership of it, which would leave a dangling pointer in m_heroes.
    auto *hero = new HeroSitePreview(site, this);
    m_heroes.insert(siteId, hero);
    return hero;
}

void ApplicationsDashboardModel::dropRecentCache()
{
    if (!m_viewModel)
        return;
    // Assigning the list is what drops the cached recent order.
    m_viewModel->setParkedSites(m_viewModel->parkedSites());
    // Sent explicitly so that QML reads the recent cards again even if assigning an equal list
    // raises no signal of its own.
    emit changed();
}

} // namespace zenk
