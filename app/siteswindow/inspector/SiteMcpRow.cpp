/*
 * Backs two controls in the inspector: the project's MCP switch and the favourites star. The
 * switch reads and changes the registration on the thread pool, then applies the result on the
 * main thread through a guarded pointer, with m_busy marking the time in between. The star keeps
 * no state of its own: it works out the answer from the site groups in the application state and
 * writes the changed groups back there.
 */
#include "siteswindow/inspector/SiteMcpRow.h"

#include "sites/SitesViewModel.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

namespace zenk {

// The site must not be null. A changed path means another project folder, so the status is read
// again.
SiteMcpRow::SiteMcpRow(KestroSitePtr site, QObject *parent)
    : QObject(parent)
    , m_site(std::move(site))
{
    connect(m_site.get(), &KestroSite::pathChanged, this, &SiteMcpRow::loadProjectStatus);
    loadProjectStatus();
}

// An error from the last change hides the status text, even when agents are set up. Without an
// error or agents the line is empty.
QString SiteMcpRow::statusLine() const
{
    if (m_error)
        return *m_error;
    if (!m_status.agents.isEmpty())
        return QStringLiteral("Set up for ") + McpRegistration::agentListText(m_status.agents)
               + QStringLiteral(". Commit the config to share it.");
    return {};
}

// Names the agents already set up, or failing that the detected ones, or none when both lists are
// empty.
QString SiteMcpRow::helpText() const
{
    const QStringList list = m_status.agents.isEmpty() ? m_status.detected : m_status.agents;
    QString text = QStringLiteral("Adds Zenk's MCP server to this project's agent config");
    if (!list.isEmpty())
        text += QStringLiteral(" for ") + McpRegistration::agentListText(list);
    return text + QStringLiteral(". Settings → AI turns it on for every project.");
}

void SiteMcpRow::loadProjectStatus()
{
    m_busy = true;
    m_error.reset();
    emit changed();
    // The path is copied here so that the worker does not touch the site object.
    const QString path = m_site->path();
    QPointer<SiteMcpRow> self(this);
    QThreadPool::globalInstance()->start([self, path] {
        const auto status = McpRegistration::projectStatus(path);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, status] {
                if (!self)
                    return;
                self->m_status = status;
                self->m_busy = false;
                emit self->changed();
            },
            Qt::QueuedConnection);
    });
}

// A request made while another operation is running is dropped, not queued.
void SiteMcpRow::changeProjectRegistration(bool installed)
{
    if (m_busy)
        return;
    m_busy = true;
    m_error.reset();
    emit changed();
    const QString path = m_site->path();
    QPointer<SiteMcpRow> self(this);
    QThreadPool::globalInstance()->start([self, path, installed] {
        const auto error = McpRegistration::setProjectInstalled(installed, path);
        // The status is read even after a failed change, so the switch shows what is really
        // configured next to the error.
        const auto status = McpRegistration::projectStatus(path);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, status, error] {
                if (!self)
                    return;
                self->m_status = status;
                self->m_error = error;
                self->m_busy = false;
                emit self->changed();
            },
            Qt::QueuedConnection);
    });
}

FavoriteSiteButton::FavoriteSiteButton(KestroSitePtr site, SitesViewModel *viewModel, AppState *appState,
                                       QObject *parent)
    : QObject(parent)
    , m_site(std::move(site))
    , m_viewModel(viewModel)
    , m_appState(appState)
{
    if (m_appState)
        connect(m_appState, &AppState::customSiteGroupsChanged, this, &FavoriteSiteButton::changed);
}

KestroSitePtr FavoriteSiteButton::parentSiteOfAlias(const KestroSitePtr &site, const QList<KestroSitePtr> &parkedSites)
{
    for (const auto &parent : parkedSites)
        for (const auto &link : parent->links())
            if (link && link->id() == site->id())
                return parent;
    return site;
}

bool FavoriteSiteButton::isFavorite(const AppState::SiteGroups &groups, const QString &parentPath)
{
    const auto it = groups.constFind(QStringLiteral("Favorites"));
    return it != groups.constEnd() && it->contains(parentPath);
}

// With Favorites [/a] and Work [/a, /b], toggling /a gives Favorites [] and Work [/b]. Toggling it
// again gives Favorites [/a], and Work stays [/b].
AppState::SiteGroups FavoriteSiteButton::toggled(const AppState::SiteGroups &groups, const QString &parentPath,
                                                 const QString &ownPath)
{
    // Must be read before the removal below, which would make every site look like a
    // non-favourite.
    const bool wasFavorite = isFavorite(groups, parentPath);
    AppState::SiteGroups result = groups;
    for (auto it = result.begin(); it != result.end(); ++it) {
        it->removeAll(parentPath);
        it->removeAll(ownPath);
    }
    // Indexing creates the group when it does not exist yet.
    if (!wasFavorite)
        result[QStringLiteral("Favorites")].append(parentPath);
    return result;
}

bool FavoriteSiteButton::isFavorite() const
{
    if (!m_appState)
        return false;
    // An alias counts as a favourite through its parent's path. Without a view model there are no
    // parents to search, so the site's own path is used.
    const auto parked = m_viewModel ? m_viewModel->parkedSites() : QList<KestroSitePtr>();
    return isFavorite(m_appState->customSiteGroups(), parentSiteOfAlias(m_site, parked)->path());
}

void FavoriteSiteButton::toggleFavorite()
{
    if (!m_appState)
        return;
    const auto parked = m_viewModel ? m_viewModel->parkedSites() : QList<KestroSitePtr>();
    m_appState->setCustomSiteGroups(
        toggled(m_appState->customSiteGroups(), parentSiteOfAlias(m_site, parked)->path(), m_site->path()));
    m_appState->persistCustomSiteGroups();
}

} // namespace zenk
