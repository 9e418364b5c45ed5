#pragma once

#include "desktop/AppState.h"
#include "sites/KestroSite.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

namespace zenk {

class SitesViewModel;
class SiteInspectorGeneralModel;
class InspectorPromptComposer;
class SiteServicesSection;
class SiteEnvironmentRows;
class SiteStudioSection;
class SiteWorkspacesSection;
class SiteMcpRow;
class FavoriteSiteButton;
class SitePreviewViewModel;

// The inspector column of the sites window: which of the opening placeholder, the site's
// inspector or the empty state shows, the opening handshake, and the per-site models of
// the inspector (made afresh for every site). One per window. Main thread.
class SiteInspectorModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString siteName READ siteName WRITE setSiteName NOTIFY siteRequestChanged)
    Q_PROPERTY(QString sitePath READ sitePath WRITE setSitePath NOTIFY siteRequestChanged)
    Q_PROPERTY(QString state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString openingUrl READ openingUrl NOTIFY stateChanged)
    Q_PROPERTY(QString openingPath READ openingPath NOTIFY stateChanged)
    Q_PROPERTY(QString emptyTitle READ emptyTitle CONSTANT)
    Q_PROPERTY(QString emptyText READ emptyText CONSTANT)
    Q_PROPERTY(QString siteId READ siteId NOTIFY stateChanged)
    Q_PROPERTY(QObject *general READ general NOTIFY stateChanged)
    Q_PROPERTY(QObject *composer READ composer NOTIFY stateChanged)
    Q_PROPERTY(QObject *services READ services NOTIFY stateChanged)
    Q_PROPERTY(QObject *environment READ environment NOTIFY stateChanged)
    Q_PROPERTY(QObject *studio READ studio NOTIFY stateChanged)
    Q_PROPERTY(QObject *workspaces READ workspaces NOTIFY stateChanged)
    Q_PROPERTY(QObject *mcpRow READ mcpRow NOTIFY stateChanged)
    Q_PROPERTY(QObject *favorite READ favorite NOTIFY stateChanged)
    Q_PROPERTY(QObject *preview READ preview NOTIFY stateChanged)
    Q_PROPERTY(bool studioEnabled READ studioEnabled NOTIFY studioEnabledChanged)
    Q_PROPERTY(bool showsMcpRow READ showsMcpRow NOTIFY showsMcpRowChanged)
    Q_PROPERTY(bool agentRunning READ agentRunning NOTIFY stateChanged)
    Q_PROPERTY(QVariantList statusIcons READ statusIcons NOTIFY stateChanged)
    Q_PROPERTY(QString agentRunningText READ agentRunningText CONSTANT)
    Q_PROPERTY(bool focusComposerOnAppear READ focusComposerOnAppear NOTIFY stateChanged)

public:
    SiteInspectorModel(SitesViewModel *viewModel, AppState *appState, QObject *parent = nullptr);

    QString siteName() const { return m_siteName; }
    void setSiteName(const QString &name);
    QString sitePath() const { return m_sitePath; }
    void setSitePath(const QString &path);

    // "opening", "site", "empty", or "blank" (opening without a site).
    QString state() const { return m_state; }
    QString openingUrl() const;
    QString openingPath() const;
    QString emptyTitle() const { return QStringLiteral("Select an application"); }
    QString emptyText() const { return QStringLiteral("Choose an application to view its overview."); }
    QString siteId() const { return m_site ? m_site->id() : QString(); }
    KestroSitePtr site() const { return m_site; }
    QObject *general() const;
    QObject *composer() const;
    QObject *services() const;
    QObject *environment() const;
    QObject *studio() const;
    QObject *workspaces() const;
    QObject *mcpRow() const;
    QObject *favorite() const;
    QObject *preview() const;
    bool studioEnabled() const { return m_appState && m_appState->studioEnabled(); }
    bool showsMcpRow() const;
    bool agentRunning() const;
    QVariantList statusIcons() const;
    QString agentRunningText() const;
    // With Studio on and the window on its dashboard, the composer takes the focus 300 ms
    // after the inspector appears.
    bool focusComposerOnAppear() const;
    // The placeholder's own wait before it finishes the opening (250 ms; tests change it).
    void setOpeningDelay(int ms) { m_openingDelayMs = ms; }

    // Re-evaluates what the column shows (the view model's signals call it too).
    void evaluate();

signals:
    void siteRequestChanged();
    void stateChanged();
    void studioEnabledChanged();
    void showsMcpRowChanged();

private:
    KestroSitePtr requestedSite() const;
    void showSite(const KestroSitePtr &site);

    QPointer<SitesViewModel> m_viewModel;
    QPointer<AppState> m_appState;
    QString m_siteName;
    QString m_sitePath;
    QString m_state = QStringLiteral("empty");
    KestroSitePtr m_site;
    KestroSitePtr m_openingSite;
    QObject *m_siteScope = nullptr; // parent of the per-site models
    QTimer m_openingTimer;
    int m_openingDelayMs = 250;
};

} // namespace zenk
