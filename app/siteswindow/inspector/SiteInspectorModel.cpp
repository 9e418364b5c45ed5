/*
 * Decides what the inspector column shows and owns the models behind it. Signals from the view
 * model and changes to the requested name or path lead to evaluate(), which picks one of the
 * states and hands a newly found site to showSite(). That method drops the previous site's scope
 * object and builds new models as children of another, and the getters look them up there by type.
 * During an opening, a timer reports completion back to the view model, whose signals then bring
 * control back to evaluate(). Slow lookups run on the thread pool and post their result to the
 * main thread.
 */
#include "siteswindow/inspector/SiteInspectorModel.h"

#include "sites/SitesViewModel.h"
#include "siteswindow/inspector/InspectorPromptComposer.h"
#include "siteswindow/inspector/InspectorServices.h"
#include "siteswindow/inspector/McpRegistration.h"
#include "siteswindow/inspector/SiteBadges.h"
#include "siteswindow/inspector/SiteEnvironmentRows.h"
#include "siteswindow/inspector/SiteInspectorGeneralModel.h"
#include "siteswindow/inspector/SiteMcpRow.h"
#include "siteswindow/inspector/SitePreviewViewModel.h"
#include "siteswindow/inspector/SiteServicesSection.h"
#include "siteswindow/inspector/SiteStudioSection.h"
#include "siteswindow/inspector/SiteWorkspacesSection.h"

#include <QCoreApplication>
#include <QThreadPool>

namespace zenk {

namespace {

// Finds a model by its type among the scope's direct children, so no separate pointers have to be
// kept in step with the scope. A null scope gives null, and a deeper descendant of the same type
// is not picked up.
template <typename T>
T *scopeChild(QObject *scope)
{
    return scope ? scope->findChild<T *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

} // namespace

SiteInspectorModel::SiteInspectorModel(SitesViewModel *viewModel, AppState *appState, QObject *parent)
    : QObject(parent)
    , m_viewModel(viewModel)
    , m_appState(appState)
{
    m_openingTimer.setSingleShot(true);
    // The generation is read when the timer fires, not when it starts, and goes back to the view
    // model together with the site.
    connect(&m_openingTimer, &QTimer::timeout, this, [this] {
        if (m_viewModel && m_openingSite)
            m_viewModel->completeInspectorOpening(m_openingSite, m_viewModel->inspectorOpeningGeneration());
    });
    if (m_viewModel) {
        for (auto signal : {&SitesViewModel::selectedSiteChanged, &SitesViewModel::inspectorOpeningChanged,
                            &SitesViewModel::parkedSitesChanged, &SitesViewModel::inspectorVisibleChanged})
            connect(m_viewModel, signal, this, &SiteInspectorModel::evaluate);
    }
    if (m_appState)
        connect(m_appState, &AppState::studioEnabledChanged, this, &SiteInspectorModel::studioEnabledChanged);
    connect(&McpRegistration::shared(), &McpRegistration::globalAgentsChanged, this,
            &SiteInspectorModel::showsMcpRowChanged);
    // agentRunning has no signal of its own: it notifies through stateChanged, so a change in the
    // busy sites has to be passed on as that.
    connect(&AgentActivityStore::shared(), &AgentActivityStore::busySitesChanged, this,
            &SiteInspectorModel::stateChanged);
    evaluate();
}

void SiteInspectorModel::setSiteName(const QString &name)
{
    if (m_siteName == name)
        return;
    m_siteName = name;
    emit siteRequestChanged();
    evaluate();
}

void SiteInspectorModel::setSitePath(const QString &path)
{
    if (m_sitePath == path)
        return;
    m_sitePath = path;
    emit siteRequestChanged();
    evaluate();
}

// With neither name nor path set, the column follows the selection. Otherwise the current
// selection is tried first, then each parked site followed by its links, and the first match wins.
// Null means there is no view model or nothing matched.
KestroSitePtr SiteInspectorModel::requestedSite() const
{
    if (!m_viewModel)
        return {};
    if (m_siteName.isEmpty() && m_sitePath.isEmpty())
        return m_viewModel->selectedSite();
    // An empty field matches any site: the name "blog" with an empty path accepts any site called
    // "blog", while adding a path requires both to agree.
    const auto matches = [&](const KestroSitePtr &s) {
        return s && (m_siteName.isEmpty() || s->site() == m_siteName) && (m_sitePath.isEmpty() || s->path() == m_sitePath);
    };
    if (matches(m_viewModel->selectedSite()))
        return m_viewModel->selectedSite();
    for (const auto &site : m_viewModel->parkedSites()) {
        if (matches(site))
            return site;
        for (const auto &link : site->links())
            if (matches(link))
                return link;
    }
    return {};
}

// Opening takes precedence over the requested site. While it lasts, m_site and its models are left
// as they are, so returning to the same site afterwards keeps them.
void SiteInspectorModel::evaluate()
{
    if (m_viewModel && m_viewModel->inspectorOpening()) {
        const KestroSitePtr opening =
            m_viewModel->pendingInspectorSite() ? m_viewModel->pendingInspectorSite() : m_viewModel->selectedSite();
        // Repeated signals about the same site must not keep pushing the timer back. With the
        // default 250 ms, a second call after 100 ms for the same site still ends at 250, while a
        // call for another site restarts the wait and ends at 350.
        const bool sameOpening = opening && m_openingSite && opening->id() == m_openingSite->id();
        m_openingSite = opening;
        m_state = opening ? QStringLiteral("opening") : QStringLiteral("blank");
        if (!opening)
            m_openingTimer.stop();
        else if (!sameOpening || !m_openingTimer.isActive())
            m_openingTimer.start(m_openingDelayMs); // keyed by the site: a new one starts over
        emit stateChanged();
        return;
    }
    // Outside an opening the timer must not fire, and clearing the site makes openingUrl and
    // openingPath empty.
    m_openingTimer.stop();
    m_openingSite.reset();
    const KestroSitePtr site = requestedSite();
    if (!site) {
        showSite({});
        m_state = QStringLiteral("empty");
        emit stateChanged();
        return;
    }
    // Compared by id, so an evaluation that finds the site already shown keeps its models and the
    // view state they hold.
    if (!m_site || m_site->id() != site->id())
        showSite(site);
    m_state = QStringLiteral("site");
    emit stateChanged();
}

// A null site just clears the column. The getters stop seeing the old models at once, but deletion
// waits for the event loop, because this can be reached from a signal while those objects are
// still in use.
void SiteInspectorModel::showSite(const KestroSitePtr &site)
{
    if (m_siteScope) {
        m_siteScope->deleteLater();
        m_siteScope = nullptr;
    }
    m_site = site;
    if (!site)
        return;
    // A fresh set of models for every site: another site never inherits view state.
    m_siteScope = new QObject(this);
    new SiteInspectorGeneralModel(site, m_viewModel, m_appState, m_siteScope);
    auto *composer = new InspectorPromptComposer(site, m_siteScope);
    auto *services = new SiteServicesSection(site, m_siteScope);
    new SiteEnvironmentRows(site, m_viewModel, m_siteScope);
    new SiteStudioSection(site, m_appState, m_siteScope);
    SiteWorkspacesSection::forSite(site, m_appState, m_siteScope);
    new SiteMcpRow(site, m_siteScope);
    new FavoriteSiteButton(site, m_viewModel, m_appState, m_siteScope);
    auto *preview = new SitePreviewViewModel(site, true, true, true, m_siteScope);
    services->loadServices();
    preview->appear();
    McpRegistration::shared().refresh(false);
    // The project's default workspace database mode comes from the command-line tool.
    QPointer<InspectorPromptComposer> target(composer);
    const QString path = site->path();
    auto studio = InspectorServices::shared().studio;
    // The lookup runs off the main thread, with the path and the service copied beforehand. The
    // result is posted to the application object because the composer may be gone by then, and the
    // guarded pointer is tested on the main thread, where the composer is deleted.
    QThreadPool::globalInstance()->start([target, path, studio] {
        const auto mode = studio ? studio->workspaceDatabaseDefault(path) : std::nullopt;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [target, mode] {
                if (target)
                    target->setProjectDatabaseDefault(mode);
            },
            Qt::QueuedConnection);
    });
}

QString SiteInspectorModel::openingUrl() const
{
    return m_openingSite ? m_openingSite->url() : QString();
}

QString SiteInspectorModel::openingPath() const
{
    return m_openingSite ? m_openingSite->path() : QString();
}

// These getters return null while no site has been shown or after the column was emptied.
QObject *SiteInspectorModel::general() const { return scopeChild<SiteInspectorGeneralModel>(m_siteScope); }
QObject *SiteInspectorModel::composer() const { return scopeChild<InspectorPromptComposer>(m_siteScope); }
QObject *SiteInspectorModel::services() const { return scopeChild<SiteServicesSection>(m_siteScope); }
QObject *SiteInspectorModel::environment() const { return scopeChild<SiteEnvironmentRows>(m_siteScope); }
QObject *SiteInspectorModel::studio() const { return scopeChild<SiteStudioSection>(m_siteScope); }
QObject *SiteInspectorModel::workspaces() const { return scopeChild<SiteWorkspacesSection>(m_siteScope); }
QObject *SiteInspectorModel::mcpRow() const { return scopeChild<SiteMcpRow>(m_siteScope); }
QObject *SiteInspectorModel::favorite() const { return scopeChild<FavoriteSiteButton>(m_siteScope); }
QObject *SiteInspectorModel::preview() const { return scopeChild<SitePreviewViewModel>(m_siteScope); }

// The per-project switch is needed only while no agent is registered globally.
bool SiteInspectorModel::showsMcpRow() const
{
    return McpRegistration::shared().globalAgents().isEmpty();
}

// Activity is looked up by the site's name, not by the id that evaluate() compares.
bool SiteInspectorModel::agentRunning() const
{
    return m_site && AgentActivityStore::shared().isBusy(m_site->site());
}

bool SiteInspectorModel::focusComposerOnAppear() const
{
    return studioEnabled() && m_viewModel && m_viewModel->navigationPath().isEmpty();
}

QString SiteInspectorModel::agentRunningText() const
{
    return zenk::agentRunningText();
}

QVariantList SiteInspectorModel::statusIcons() const
{
    QVariantList list;
    if (!m_site)
        return list;
    for (const auto &icon : siteStatusIcons(m_site->resolveIsLinked(), m_site->secured()))
        list.append(QVariantMap{{QStringLiteral("icon"), icon.icon}, {QStringLiteral("tooltip"), icon.tooltip}});
    return list;
}

} // namespace zenk
