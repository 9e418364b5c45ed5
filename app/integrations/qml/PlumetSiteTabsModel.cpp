/*
 * Feeds the tabs of one Plumet environment from the site and client given to setSite; without a
 * site the texts are empty or "N/A" and the actions do nothing. Changes of the sheet and of the
 * site's variables both come out as envChanged, on which QML reads the sheet's state and the text
 * again.
 */
#include "integrations/qml/PlumetSiteTabsModel.h"

#include "integrations/plumet/Plumet.h"
#include "integrations/qml/RemoteTabHooks.h"
#include "sites/SitesViewModel.h"
#include "ui/rules/RelativeTime.h"


namespace zenk {

PlumetSiteTabsModel::PlumetSiteTabsModel(QObject *parent)
    : QObject(parent)
{
    connect(&m_envSheet, &RemoteEnvironmentSheet::changed, this, &PlumetSiteTabsModel::envChanged);
}

void PlumetSiteTabsModel::setSite(const std::shared_ptr<PlumetSite> &site, Plumet *client, SitesViewModel *sites)
{
    // The old site may live on in other hands, and its signals must no longer reach this model.
    disconnect(m_envConnection);
    m_site = site;
    m_client = client;
    m_sites = sites;
    m_envSheet.reset();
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
    // The load gets its own hold on the site, so the site stays alive even if setSite replaces
    // m_site meanwhile.
    auto site = m_site;
    Plumet *client = m_client;
    m_envSheet.open([site, client](const RequestOwner &owner, const RemoteEnvironmentSheet::Loaded &done) {
        client->loadEnvironmentVariables(site, owner,
                                         [done](const auto &loaded) { done(RemoteEnvironmentSheet::failureOf(loaded)); });
    }, m_sites);
}

void PlumetSiteTabsModel::closeEnvironment()
{
    m_envSheet.close();
}

} // namespace zenk
