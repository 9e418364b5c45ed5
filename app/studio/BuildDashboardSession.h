#pragma once

#include "api/HttpServer.h"
#include "sites/KestroSite.h"

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace zenk {

class DevtoolsOrchestrator;

// The application's side of the build dashboard page: the local projects in recent
// order with their page titles, favicons and agent activity, the model picker, and the
// buttons that open the AI settings or the sites window. The page's sockets carry the
// site key `siteKey`; the orchestrator hands them and their frames here instead of to a
// per-site session. Lives on the orchestrator's thread: every member runs there, the
// page fetches included (their replies arrive on the same thread).
class BuildDashboardSession {
public:
    using Socket = http::WebSocketSessionPtr;

    // The types the dashboard page may send; "opencode." is a prefix family. Anything
    // else is ignored.
    static const QStringList& pageTypes();

    // The site key of the dashboard page's sockets.
    static inline const QString siteKey = QStringLiteral("__zenk-build__");
    // Most projects in one list.
    static constexpr int recentLimit = 12;

    struct Environment {
        // The local sites (every call reads afresh).
        std::function<QList<KestroSitePtr>()> loadSites;
        // The site names of the registered workspaces, which the list leaves out.
        std::function<QSet<QString>()> workspaceSites;
        // The local top-level domain: only pages of local sites are fetched.
        std::function<QString()> tld;
    };
    // The Kestro configuration's sites and domain, the workspace registry.
    static Environment applicationEnvironment();

    BuildDashboardSession(DevtoolsOrchestrator* orchestrator, Environment environment);
    ~BuildDashboardSession();
    BuildDashboardSession(const BuildDashboardSession&) = delete;
    BuildDashboardSession& operator=(const BuildDashboardSession&) = delete;

    // A page connected: it (and every other page) gets the cached models, then the
    // model list is refreshed without force.
    void addBrowser(const Socket& socket);
    // A page left; nothing is sent.
    void removeBrowser(const Socket& socket);
    // One message of a page (a parsed frame; null for text that was no JSON object).
    void handle(const QJsonValue& message);
    // Compact JSON text to every page.
    void broadcast(const QJsonObject& message);

    // Sites by recent activity: the configuration's last site first, then by the folder's
    // modification date, newest first; equal dates (unreadable ones count as the distant
    // past) keep their order. The sites model orders its recent list with the same rule.
    static QList<KestroSitePtr> sitesByRecentActivity(const QList<KestroSitePtr>& sites);

    // The "projects" message for an optional query (exactly as the page sent it).
    QJsonObject projectsMessage(const std::optional<QString>& query, QList<KestroSitePtr>* listed = nullptr) const;

    const QList<Socket>& browsers() const { return m_browsers; }
    std::optional<QString> cachedTitle(const QString& site) const;
    std::optional<QString> cachedFavicon(const QString& site) const;
    // The time a page fetch may take (tests shorten it).
    void setPageTimeoutMs(int ms) { m_pageTimeoutMs = ms; }

private:
    void sendProjects(const std::optional<QString>& query);
    QJsonObject projectEntry(const KestroSite& site) const;
    void refreshPageMetadata(const QList<KestroSitePtr>& sites);
    void handlePageResponse(QNetworkReply* reply, const QString& site, const QUrl& requested);
    void storePageMetadata(const QString& site, const std::optional<QString>& title, const std::optional<QString>& favicon);
    void openSettingsPane(const QString& pane);
    void openApplications();
    QNetworkAccessManager& network();

    QPointer<DevtoolsOrchestrator> m_orchestrator;
    Environment m_env;
    QList<Socket> m_browsers;
    QHash<QString, QString> m_titleCache;
    QHash<QString, QString> m_faviconCache;
    std::unique_ptr<QNetworkAccessManager> m_network;
    int m_pageTimeoutMs = 4000;
};

} // namespace zenk
