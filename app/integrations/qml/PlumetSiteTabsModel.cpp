#include "integrations/qml/PlumetSiteTabsModel.h"

#include "integrations/plumet/Plumet.h"
#include "integrations/qml/RemoteTabHooks.h"
#include "sites/SitesViewModel.h"
#include "ui/rules/RelativeTime.h"

#include <QCoreApplication>
#include <QThreadPool>

namespace zenk {

PlumetSiteTabsModel::PlumetSiteTabsModel(QObject *parent)
    : QObject(parent)
{
}

void PlumetSiteTabsModel::setSite(const std::shared_ptr<PlumetSite> &site, Plumet *client, SitesViewModel *sites)
{
    disconnect(m_envConnection);
    m_site = site;
    m_client = client;
    m_sites = sites;
    m_showEnv = false;
    m_envLoading = false;
    if (m_site)
        m_envConnection = connect(m_site.get(), &PlumetSite::envChanged, this, &PlumetSiteTabsModel::envChanged);
    emit siteChanged();
    emit envChanged();
}

QString PlumetSiteTabsModel::url() const
{
    return m_site ? m_site->url : QString();
}

QString PlumetSiteTabsModel::footerText() const
{
    const auto phrase = m_site ? relativeTimeAgo(m_site->lastDeployedAt, m_now()) : std::nullopt;
    return QStringLiteral("Last deployment: ") + phrase.value_or(QStringLiteral("N/A"));
}

QString PlumetSiteTabsModel::env() const
{
    return m_site ? m_site->env() : QString();
}

void PlumetSiteTabsModel::openDashboard()
{
    if (m_site && m_client)
        RemoteTabHooks::shared().openUrl(m_client->dashboardUrl(*m_site));
}

void PlumetSiteTabsModel::openUrl()
{
    if (m_site)
        RemoteTabHooks::shared().openUrl(QUrl(m_site->url));
}

void PlumetSiteTabsModel::showEnvironment()
{
    if (!m_site || !m_client)
        return;
    m_showEnv = true;
    m_envLoading = true;
    emit envChanged();
    auto site = m_site;
    Plumet *client = m_client;
    QPointer<PlumetSiteTabsModel> self(this);
    QThreadPool::globalInstance()->start([site, client, self] {
        const auto loaded = client->loadEnvironmentVariables(site);
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, loaded, site] {
            if (!self || self->m_site != site)
                return;
            if (!loaded && self->m_sites)
                self->m_sites->setRemoteError(loaded.error());
            self->m_envLoading = false;
            emit self->envChanged();
        }, Qt::QueuedConnection);
    });
}

void PlumetSiteTabsModel::closeEnvironment()
{
    m_showEnv = false;
    emit envChanged();
}

} // namespace zenk
