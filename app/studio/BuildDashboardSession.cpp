/*
 * Serves the studio's dashboard pages: it takes their JSON requests, answers with project lists
 * and passes model and AI engine requests on to the orchestrator. Requests enter through handle,
 * which filters them by type, and answers leave through broadcast, so they reach every connected
 * browser and not just the one that asked. A project listing is sent at once from local data;
 * titles and favicons then follow as separate messages, from the caches or after each local page
 * has been fetched. The two caches are filled by those page replies and read again at the next
 * listing.
 */
#include "studio/BuildDashboardSession.h"

#include "core/ZenkConfig.h"
#include "desktop/WorkspaceRegistry.h"
#include "platform/AppEvents.h"
#include "platform/MainThread.h"
#include "sites/KestroConfig.h"
#include "sites/KestroSiteLoader.h"
#include "sites/SiteAddress.h"
#include "sites/SitesViewModel.h"
#include "studio/DevtoolsOrchestrator.h"
#include "studio/StudioJson.h"
#include "studio/sitepanel/PageScraping.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>

namespace zenk {

using studiojson::compact;
using studiojson::text;

BuildDashboardSession::Environment BuildDashboardSession::applicationEnvironment()
{
    // The environment holds functions rather than values, so sites, workspaces and the top-level
    // domain are looked up afresh at each listing. A function left empty is tolerated by the
    // callers: no sites, no workspaces, or "test" as the domain.
    Environment env;
    env.loadSites = [] { return KestroSiteLoader().loadSites(); };
    env.workspaceSites = [] { return WorkspaceRegistry::workspaceSites(); };
    env.tld = [] { return KestroConfig::load().tld; };
    return env;
}

// The orchestrator may be null, so each use of it is guarded; project lists still work without
// one, with every project reported as not busy.
BuildDashboardSession::BuildDashboardSession(DevtoolsOrchestrator* orchestrator, Environment environment)
    : m_orchestrator(orchestrator), m_env(std::move(environment))
{
}

// The network manager goes first: replies still on their way are dropped with it and
// never call back into a half-destroyed session.
BuildDashboardSession::~BuildDashboardSession() { m_network.reset(); }

void BuildDashboardSession::addBrowser(const Socket& socket)
{
    if (!socket) return;
    // Adding the same socket twice keeps one entry, otherwise it would receive each message twice.
    if (!m_browsers.contains(socket)) m_browsers.append(socket);
    if (!m_orchestrator) return;
    // A cached model list goes out before the refresh is asked for, so the new page need not wait
    // for it. Being a broadcast, it also reaches the browsers already connected.
    if (const auto models = m_orchestrator->cachedModels()) broadcast(m_orchestrator->modelsMessage(*models));
    m_orchestrator->refreshModels(false);
}

void BuildDashboardSession::removeBrowser(const Socket& socket) { m_browsers.removeAll(socket); }

void BuildDashboardSession::broadcast(const QJsonObject& message)
{
    // Serialised once, and the same bytes go to each socket.
    const QByteArray bytes = compact(message);
    for (const Socket& socket : std::as_const(m_browsers)) socket->sendText(bytes);
}

const QStringList& BuildDashboardSession::pageTypes()
{
    // Entries are full message types except "opencode.", which stands for a whole family and is
    // matched as a prefix in handle.
    static const QStringList types = {"projects.list", "projects.search", "models.refresh", "settings.open", "settings.model.set",
                                      "opencode.providers.list", "opencode.", "applications.open"};
    return types;
}

void BuildDashboardSession::handle(const QJsonValue& value)
{
    const QString type = studiojson::type(value);
    const QJsonObject message = value.toObject();
    // "opencode." is 9 characters long, so the size check demands something after the dot:
    // "opencode.x" passes, the bare prefix does not.
    const bool opencode = type.startsWith(QLatin1String("opencode.")) && type.size() > 9;
    // The trailing-dot test is needed because the list itself contains "opencode."; without it the
    // bare prefix would be accepted as a known type. Unknown types are dropped without an answer.
    if (!opencode && (type.endsWith(u'.') || !pageTypes().contains(type))) return;
    if (type == QLatin1String("projects.list")) return sendProjects(std::nullopt);
    if (type == QLatin1String("projects.search")) return sendProjects(text(message, QLatin1String("query")));
    if (type == QLatin1String("models.refresh")) {
        if (m_orchestrator) m_orchestrator->refreshModels(true);
        return;
    }
    if (type == QLatin1String("settings.open")) return openSettingsPane(text(message, QLatin1String("pane")));
    if (type == QLatin1String("settings.model.set")) {
        // Written only when it differs, so an unchanged choice leaves the file alone.
        const QString model = text(message, QLatin1String("model"));
        if (ZenkConfig::load().aiAssistant.defaultModel != model)
            ZenkConfig::update([model](ZenkConfig& config) { config.aiAssistant.defaultModel = model; });
        return;
    }
    // Must stay ahead of the general "opencode." branch below, which would otherwise forward this
    // request to the sidecar as it is.
    if (type == QLatin1String("opencode.providers.list")) {
        if (m_orchestrator) m_orchestrator->requestOpenCodeProviders(nullptr);
        return;
    }
    if (type.startsWith(QLatin1String("opencode."))) {
        // The AI engine's own requests (sign-in, configuration) go to the sidecar as sent.
        if (m_orchestrator) m_orchestrator->link().send(value.isObject() ? message : QJsonObject{{"type", type}});
        return;
    }
    if (type == QLatin1String("applications.open")) return openApplications();
}

QList<KestroSitePtr> BuildDashboardSession::sitesByRecentActivity(const QList<KestroSitePtr>& sites)
{
    // The sites model's ordering is the one rule; the dashboard only names it here.
    return zenk::sitesByRecentActivity(sites);
}

// Builds the "projects" message and, when listed is given, hands back the same sites in the same
// order. An absent query and an empty one both list without filtering, but only a query that was
// given, even an empty one, is echoed in the message.
QJsonObject BuildDashboardSession::projectsMessage(const std::optional<QString>& query, QList<KestroSitePtr>* listed) const
{
    const QSet<QString> workspaces = m_env.workspaceSites ? m_env.workspaceSites() : QSet<QString>();
    QList<KestroSitePtr> sites;
    for (const KestroSitePtr& site : m_env.loadSites ? m_env.loadSites() : QList<KestroSitePtr>())
        if (site && !workspaces.contains(site->site())) sites.append(site);
    // Counted after workspaces are left out but before the search and the limit. With 40 sites, 3
    // of them workspaces, and a query matching 2, the message carries 2 projects and a total of
    // 37.
    const qsizetype total = sites.size();
    if (query && !query->isEmpty()) {
        const QString needle = query->toLower();
        QList<KestroSitePtr> matching;
        for (const KestroSitePtr& site : std::as_const(sites))
            if (site->site().toLower().contains(needle)) matching.append(site);
        sites = matching;
    }
    // Sorting has to come before the cut, or recently used sites could fall outside the limit.
    sites = sitesByRecentActivity(sites).mid(0, recentLimit);
    QJsonArray entries;
    for (const KestroSitePtr& site : std::as_const(sites)) entries.append(projectEntry(*site));
    QJsonObject message{{"type", "projects"}, {"projects", entries}, {"total", qint64(total)}};
    if (query) message.insert("query", *query);
    if (listed) *listed = sites;
    return message;
}

void BuildDashboardSession::sendProjects(const std::optional<QString>& query)
{
    // Only the sites that made it into the message get their metadata refreshed, and only after
    // the list is out, so pages know a project before its title arrives.
    QList<KestroSitePtr> listed;
    broadcast(projectsMessage(query, &listed));
    refreshPageMetadata(listed);
}

QJsonObject BuildDashboardSession::projectEntry(const KestroSite& site) const
{
    QJsonObject entry{{"name", site.site()},
                      {"url", site.url()},
                      {"path", site.path()},
                      {"busy", m_orchestrator ? m_orchestrator->isAgentRunning(site.site()) : false}};
    // A project served at no address says why, so the card is not a name leading nowhere.
    if (site.url().isEmpty())
        if (const auto problem = siteAddressProblem(site.site())) entry.insert("addressProblem", *problem);
    return entry;
}

// An empty result means no title was ever stored; a stored empty string still counts as a title.
std::optional<QString> BuildDashboardSession::cachedTitle(const QString& site) const
{
    const auto it = m_titleCache.constFind(site);
    return it == m_titleCache.cend() ? std::nullopt : std::optional<QString>(*it);
}

std::optional<QString> BuildDashboardSession::cachedFavicon(const QString& site) const
{
    const auto it = m_faviconCache.constFind(site);
    return it == m_faviconCache.cend() ? std::nullopt : std::optional<QString>(*it);
}

QNetworkAccessManager& BuildDashboardSession::network()
{
    // Made on first use, on the thread the session runs on, so replies come back there.
    if (!m_network) m_network = std::make_unique<QNetworkAccessManager>();
    return *m_network;
}

void BuildDashboardSession::refreshPageMetadata(const QList<KestroSitePtr>& sites)
{
    // Read once for the whole pass, and copied into the redirect handler, so a page and its
    // redirects are judged by the same domain.
    const QString tld = m_env.tld ? m_env.tld() : QStringLiteral("test");
    for (const KestroSitePtr& site : sites) {
        const QString name = site->site();
        const auto title = cachedTitle(name);
        if (title) broadcast({{"type", "project.title"}, {"site", name}, {"title", *title}});
        if (const auto favicon = cachedFavicon(name)) broadcast({{"type", "project.favicon"}, {"site", name}, {"favicon", *favicon}});
        // A cached title is what stops a fetch. A site with only a favicon cached gets that
        // favicon sent and is still requested again.
        if (title) continue;

        const QUrl url(site->url(), QUrl::StrictMode);
        // Only the user's own local pages are read; anything else is never requested.
        if (!url.isValid() || url.isRelative() || !sitepanel::isLocalPageUrl(url, tld)) continue;
        QNetworkRequest request(url);
        request.setTransferTimeout(m_pageTimeoutMs);
        request.setRawHeader("User-Agent", "ZenkApplications");
        request.setRawHeader("X-Zenk-Internal", "1");
        // Redirects are followed only while they stay on local pages.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
        QNetworkReply* reply = network().get(request);
        // Under the user-verified policy a redirect waits until redirectAllowed is emitted, so
        // each hop is checked before it is requested.
        QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, tld](const QUrl& target) {
            if (sitepanel::isLocalPageUrl(target, tld)) emit reply->redirectAllowed();
            else reply->abort();
        });
        // The manager is the context object, so destroying it also cuts this connection; the
        // lambda holds a plain this and relies on that. An aborted request also emits finished and
        // ends up in handlePageResponse.
        QObject::connect(reply, &QNetworkReply::finished, m_network.get(),
                         [this, reply, name, url] { handlePageResponse(reply, name, url); });
    }
}

void BuildDashboardSession::handlePageResponse(QNetworkReply* reply, const QString& site, const QUrl& requested)
{
    // Deleted through the event loop, because this runs inside the reply's own finished signal and
    // the reply is still read below.
    reply->deleteLater();
    // The status is not looked at: an error page is read like any other.
    const QByteArray body = reply->readAll();
    if (body.isEmpty()) return;
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The explicit QString matters: the decoder's call returns a lazy object, and decoding happens
    // on conversion. Only after that does hasError say anything, and a page that is not valid
    // UTF-8 is then ignored whole.
    const QString html = decoder(body);
    if (decoder.hasError()) return;
    // After a redirect the reply carries the final address, which is the right base for the page's
    // icon link; the requested address is only the fallback.
    const QUrl base = reply->url().isValid() && !reply->url().isEmpty() ? reply->url() : requested;
    const auto title = sitepanel::pageTitle(html);
    const auto favicon = sitepanel::faviconUrl(html, base);
    if ((!title && !favicon) || !m_orchestrator) return;
    storePageMetadata(site, title, favicon);
}

// Stores and announces each value on its own, so a page lacking one of them leaves the earlier
// cached value in place.
void BuildDashboardSession::storePageMetadata(const QString& site, const std::optional<QString>& title,
                                              const std::optional<QString>& favicon)
{
    if (title) {
        m_titleCache.insert(site, *title);
        broadcast({{"type", "project.title"}, {"site", site}, {"title", *title}});
    }
    if (favicon) {
        m_faviconCache.insert(site, *favicon);
        broadcast({{"type", "project.favicon"}, {"site", site}, {"favicon", *favicon}});
    }
}

// The application's windows open on the main thread, through the same notices the menus
// and the studio pages use.
void BuildDashboardSession::openSettingsPane(const QString& pane)
{
    // "ai" is the one pane a page may open; other names are ignored.
    if (pane != QLatin1String("ai")) return;
    runOnMain([pane] { AppEvents::shared().notify(QStringLiteral("ShowSettingsPanel"), {{QStringLiteral("panel"), pane}}); });
}

void BuildDashboardSession::openApplications()
{
    // The shell shows the sites window for it with analytics and without centring.
    runOnMain([] { AppEvents::shared().notify(QStringLiteral("openSites")); });
}

} // namespace zenk
