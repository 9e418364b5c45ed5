#pragma once

#include "desktop/AppState.h"
#include "sites/KestroSite.h"
#include "siteswindow/inspector/AdaptiveSiteGridLayout.h"
#include "siteswindow/inspector/DashboardParts.h"
#include "siteswindow/inspector/SitePreviewViewModel.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QVariantList>

namespace zenk {

class SitesViewModel;

// The applications dashboard: the composer slot, the favourite and the recent
// applications as cards, the pending build card, the empty state; or, in the list
// display mode, the composer above the sites browser. Main thread.
class ApplicationsDashboardModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString layout READ layout NOTIFY changed)
    Q_PROPERTY(bool hasApplications READ hasApplications NOTIFY changed)
    Q_PROPERTY(QVariantList favorites READ favoriteCards NOTIFY changed)
    Q_PROPERTY(QVariantList recent READ recentCards NOTIFY changed)
    Q_PROPERTY(QVariantMap pendingBuild READ pendingBuildCard NOTIFY changed)
    Q_PROPERTY(QObject *composer READ composerObject CONSTANT)
    Q_PROPERTY(QString favoritesTitle READ favoritesTitle CONSTANT)
    Q_PROPERTY(QString recentTitle READ recentTitle CONSTANT)
    Q_PROPERTY(QString seeAllTitle READ seeAllTitle CONSTANT)
    Q_PROPERTY(QString emptyTitle READ emptyTitle CONSTANT)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY emptyTextChanged)
    Q_PROPERTY(QString cardHelp READ cardHelp CONSTANT)
    Q_PROPERTY(QString agentRunningText READ agentRunningText CONSTANT)
    Q_PROPERTY(QString openTitle READ openTitle CONSTANT)
    Q_PROPERTY(int scrollToTopRequest READ scrollToTopRequest NOTIFY scrollToTopRequested)
    Q_PROPERTY(bool buildDashboardShown READ buildDashboardShown NOTIFY changed)
    Q_PROPERTY(QString buildDashboardTitle READ buildDashboardTitle CONSTANT)
    Q_PROPERTY(QString buildDashboardHelp READ buildDashboardHelp CONSTANT)

public:
    static constexpr int recentLimit = 6;

    ApplicationsDashboardModel(SitesViewModel *viewModel, AppState *appState, QObject *parent = nullptr);

    // "list" only for the list display mode with applications; "cards" otherwise.
    static QString layoutFor(const QString &displayMode, bool hasApplications);
    // Parked sites or a pending build.
    static bool hasApplicationsIn(const SitesViewModel &viewModel);
    static QList<KestroSitePtr> favoriteSites(const QList<KestroSitePtr> &parked, const AppState::SiteGroups &groups,
                                              const QSet<QString> &excluded);
    // The first `limit` + excluded-count sites of the recent order, the excluded ones
    // dropped, at most `limit`.
    static QList<KestroSitePtr> recentSites(SitesViewModel &viewModel, int limit, const QSet<QString> &excluded);
    // The address a card opens: with Studio on, the studio page from the dashboard.
    static QString openAddress(const QString &siteUrl, bool studioEnabled);
    // A section's grid: at most three cards a row, each at least 220 wide, 24 apart.
    static AdaptiveSiteGridLayout grid();
    // The grid's columns and card width for the section's width.
    Q_INVOKABLE int gridColumns(double width) const { return grid().columns(width).count; }
    Q_INVOKABLE double gridCardWidth(double width) const { return grid().columns(width).cardWidth; }
    static QString cardTitle(const QString &siteUrl);
    // A card's title: the address without its scheme, or the folder's name for a site
    // that has no address (its card says why in place of the picture).
    static QString cardTitle(const KestroSite &site);

    QString layout() const;
    bool hasApplications() const;
    QSet<QString> excludedNames() const;
    QList<KestroSitePtr> favorites() const;
    QList<KestroSitePtr> recent() const;
    QVariantList favoriteCards() const;
    QVariantList recentCards() const;
    QVariantMap pendingBuildCard() const;
    DashboardComposerSlot *composer() const { return m_composer; }
    QObject *composerObject() const { return m_composer; }
    QString favoritesTitle() const { return QStringLiteral("Favorites"); }
    QString recentTitle() const { return QStringLiteral("Recent Applications"); }
    QString seeAllTitle() const { return QStringLiteral("See All"); }
    QString emptyTitle() const { return QStringLiteral("No Applications Yet"); }
    // Points at the composer's prompt only while the composer shows one.
    static QString emptyText(bool promptShown);
    QString emptyText() const { return emptyText(m_composer->showsPrompt()); }
    QString agentRunningText() const;
    QString openTitle() const { return QStringLiteral("Open"); }
    QString cardHelp() const { return QStringLiteral("Show inspector"); }
    int scrollToTopRequest() const { return m_scrollRequests; }
    // The studio's build dashboard, served by a local site: offered while Studio is on
    // and there is a site to serve it.
    bool buildDashboardShown() const;
    QString buildDashboardTitle() const { return QStringLiteral("Zenk Studio"); }
    QString buildDashboardHelp() const { return QStringLiteral("Open the Zenk Studio dashboard of your projects"); }

    Q_INVOKABLE void openSite(const QString &siteId);
    Q_INVOKABLE void inspectSite(const QString &siteId);
    Q_INVOKABLE void seeAll();
    // Opens the build dashboard in the browser (nothing while it is not offered).
    Q_INVOKABLE void openBuildDashboard();
    // The card's picture object for a site (kept per site id).
    Q_INVOKABLE QObject *hero(const QString &siteId);
    // On appear and when the application becomes active: the recent order is rebuilt.
    Q_INVOKABLE void dropRecentCache();

signals:
    void emptyTextChanged();
    void changed();
    void scrollToTopRequested();

private:
    KestroSitePtr siteWithId(const QString &id) const;
    QVariantMap card(const KestroSitePtr &site) const;

    QPointer<SitesViewModel> m_viewModel;
    QPointer<AppState> m_appState;
    DashboardComposerSlot *m_composer;
    QHash<QString, HeroSitePreview *> m_heroes;
    int m_scrollRequests = 0;
};

} // namespace zenk
