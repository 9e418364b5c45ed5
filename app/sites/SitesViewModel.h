#pragma once

#include "sites/KestroSite.h"
#include "sites/LinkedRemoteSite.h"
#include "sites/SitesHooks.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <functional>
#include <optional>

namespace zenk {

class SiteWizard;
class ParkedFoldersWatch;

// A tab of the selected site.
struct SitesViewTab
{
    enum class Kind { General, Information, Environment, Databases, Deployments, BrennockSite, PlumetSite };
    Kind kind = Kind::General;
    QVariant id; // identifier of the linked deployment for the two remote tabs

    static SitesViewTab general() { return {}; }
    QString title() const;
    bool operator==(const SitesViewTab &o) const
    {
        if (kind != o.kind)
            return false;
        return (kind == Kind::BrennockSite || kind == Kind::PlumetSite) ? id == o.id : true;
    }
};

// The state behind the sites window: the parked sites, selection and tabs, the
// inspector opening, search, recent sites, linked deployments, Node versions,
// and the new-site composer with its pending build. One instance; every field
// is written on the main thread.
class SitesViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool showingDeleteConfirmation MEMBER m_showingDeleteConfirmation NOTIFY showingDeleteConfirmationChanged)
    Q_PROPERTY(bool showDeleteLinkedAlert MEMBER m_showDeleteLinkedAlert NOTIFY showDeleteLinkedAlertChanged)
    Q_PROPERTY(bool isFocused READ isFocused NOTIFY isFocusedChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(bool loadingDriver READ loadingDriver NOTIFY loadingDriverChanged)
    Q_PROPERTY(QString selectedSiteDriver READ selectedSiteDriver NOTIFY selectedSiteDriverChanged)
    Q_PROPERTY(QString remoteError READ remoteError NOTIFY remoteErrorChanged)
    Q_PROPERTY(bool showLinkSiteSheet READ showLinkSiteSheet WRITE setShowLinkSiteSheet NOTIFY showLinkSiteSheetChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(bool inspectorVisible READ inspectorVisible WRITE setInspectorVisible NOTIFY inspectorVisibleChanged)
    Q_PROPERTY(bool inspectorOpening READ inspectorOpening NOTIFY inspectorOpeningChanged)
    Q_PROPERTY(bool loadingNodeVersions READ loadingNodeVersions NOTIFY loadingNodeVersionsChanged)
    Q_PROPERTY(bool isNvmInstalled READ isNvmInstalled NOTIFY isNvmInstalledChanged)
    Q_PROPERTY(qint64 composerFocusRequest READ composerFocusRequest NOTIFY composerFocusRequestChanged)
    Q_PROPERTY(bool composerPresented READ composerPresented WRITE setComposerPresented NOTIFY composerPresentedChanged)

public:
    enum class SitesRoute { AllApplications };

    struct PendingBuild
    {
        QPointer<SiteWizard> wizard;
        QString host;
    };

    static SitesViewModel &shared();
    explicit SitesViewModel(QObject *parent = nullptr);
    ~SitesViewModel() override;

    // --- fields ---
    QList<SitesRoute> navigationPath() const { return m_navigationPath; }
    void setNavigationPath(const QList<SitesRoute> &v);
    std::optional<SitesViewTab> selectedTab() const { return m_selectedTab; }
    void setSelectedTab(const std::optional<SitesViewTab> &v);
    bool isFocused() const { return m_isFocused; }
    bool loading() const { return m_loading; }
    bool loadingDriver() const { return m_loadingDriver; }
    QString selectedSiteDriver() const { return m_selectedSiteDriver; }
    QList<KestroSitePtr> parkedSites() const { return m_parkedSites; }
    void setParkedSites(const QList<KestroSitePtr> &v);
    std::optional<QList<KestroSitePtr>> recentSitesCache() const { return m_recentSitesCache; }
    QString remoteError() const { return m_remoteError; }
    KestroSitePtr selectedSite() const { return m_selectedSite; }
    void setSelectedSite(const KestroSitePtr &v);
    bool showLinkSiteSheet() const { return m_showLinkSiteSheet; }
    void setShowLinkSiteSheet(bool v);
    std::optional<QVariant> selectedLinkedSiteId() const { return m_selectedLinkedSiteId; }
    void setSelectedLinkedSiteId(const std::optional<QVariant> &v);
    QList<AnyLinkedRemoteSite> linkedRemoteSites() const { return m_linkedRemoteSites; }
    std::optional<AnyLinkedRemoteSite> selectedLinkedSite() const { return m_selectedLinkedSite; }
    void setSelectedLinkedSite(const std::optional<AnyLinkedRemoteSite> &v);
    std::shared_ptr<RemoteSite> selectedRemoteSite() const { return m_selectedRemoteSite; }
    QString searchText() const { return m_searchText; }
    void setSearchText(const QString &v);
    bool inspectorVisible() const { return m_inspectorVisible; }
    void setInspectorVisible(bool v);
    bool inspectorOpening() const { return m_inspectorOpening; }
    KestroSitePtr pendingInspectorSite() const { return m_pendingInspectorSite; }
    qint64 inspectorOpeningGeneration() const { return m_inspectorOpeningGeneration; }
    bool loadingNodeVersions() const { return m_loadingNodeVersions; }
    QList<NodeVersionInfo> nodeVersions() const { return m_nodeVersions; }
    bool isNvmInstalled() const { return m_isNvmInstalled; }
    SiteWizard *composerWizard() const { return m_composerWizard; }
    // The application installs its real wizard here (ownership moves to the model).
    void setComposerWizard(SiteWizard *wizard);
    qint64 composerFocusRequest() const { return m_composerFocusRequest; }
    bool composerPresented() const { return m_composerPresented; }
    void setComposerPresented(bool v);
    std::optional<PendingBuild> pendingBuild() const { return m_pendingBuild; }
    std::optional<QString> highlightedSiteName() const { return m_highlightedSiteName; }
    bool hasPendingBuildObserver() const { return bool(m_pendingBuildObserver); }

    // --- selection, tabs, inspector, search (sites view model) ---
    void select(const KestroSitePtr &site);
    void selectedSiteDidChange();
    void selectedTabDidChange();
    void openInspector(const KestroSitePtr &site);
    void cancelInspectorOpening();
    void completeInspectorOpening(const KestroSitePtr &site, qint64 generation);
    QList<KestroSitePtr> filteredSites() const;
    bool siteMatchesSearch(const KestroSitePtr &site) const;
    QList<KestroSitePtr> recentSites(int limit);
    static QString prepareSearchText(const QString &text);

    // --- loading and site actions ---
    void loadSites(bool keepCurrentList, bool selectSite, const std::optional<QString> &siteName = std::nullopt,
                   const std::optional<QString> &sitePath = std::nullopt, std::function<void()> completion = {});
    // Asynchronous: the tool runs on the thread pool; `done` (optional) runs on
    // the main thread once the reload has been queued.
    void unlinkSelectedSite(std::function<void()> done = {});
    void deleteSelectedSite(std::function<void()> done = {});
    void refreshSelectedSite();
    void loadDriver(const KestroSitePtr &site);

    // --- linked remote sites ---
    static QString linkSiteSentinel() { return QStringLiteral("__zenk_link_site__"); }
    void selectedLinkedSiteIdDidChange();
    void selectLinkedSite(const QVariant &id);
    void clearSelectedLinkedSite();
    void selectedLinkedSiteDidChange();
    void setRemoteError(const RemoteSiteError &error);
    void clearLinkedSiteSelection();

    // --- composer and pending builds ---
    void showSiteWizard(const std::optional<QString> &starterKit = std::nullopt,
                        const std::optional<QString> &name = std::nullopt);
    void toggleComposer();
    void dismissComposer();
    void hideComposer();
    bool isSiteNameTaken(const QString &name) const;
    void startCreateProjectBuild(SiteWizard *wizard);
    void startLinkProjectBuild(SiteWizard *wizard);
    void finishPendingBuild();
    // Delay before a highlight fades (3 s; tests shorten it).
    void setHighlightDuration(int ms) { m_highlightMs = ms; }
    void setInspectorDelay(int ms) { m_inspectorDelayMs = ms; }

signals:
    void navigationPathChanged();
    void selectedTabChanged();
    void showingDeleteConfirmationChanged();
    void showDeleteLinkedAlertChanged();
    void isFocusedChanged();
    void loadingChanged();
    void loadingDriverChanged();
    void selectedSiteDriverChanged();
    void parkedSitesChanged();
    void remoteErrorChanged();
    void selectedSiteChanged();
    void showLinkSiteSheetChanged();
    void selectedLinkedSiteIdChanged();
    void linkedRemoteSitesChanged();
    void selectedLinkedSiteChanged();
    void selectedRemoteSiteChanged();
    void searchTextChanged();
    void inspectorVisibleChanged();
    void inspectorOpeningChanged();
    void loadingNodeVersionsChanged();
    void nodeVersionsChanged();
    void isNvmInstalledChanged();
    void composerFocusRequestChanged();
    void composerPresentedChanged();
    void pendingBuildChanged();
    void highlightedSiteNameChanged();
    // Emitted after a load has published its list (tests and views).
    void sitesLoaded();

private:
    void onMain(std::function<void()> job);
    // Unsecures the selected site if it is secured and runs `change` on it, both on a
    // worker thread; then reloads the list on the main thread and calls `done`.
    void changeSelectedSiteInBackground(std::function<void(const KestroSitePtr &)> change, std::function<void()> done);
    void setIsFocused(bool v);
    void setLoading(bool v);
    void setLoadingDriver(bool v);
    void setSelectedSiteDriver(const QString &v);
    void setRemoteErrorText(const QString &v);
    void setLinkedRemoteSites(const QList<AnyLinkedRemoteSite> &v);
    void setSelectedRemoteSite(const std::shared_ptr<RemoteSite> &v);
    void setInspectorOpening(bool v);
    void setLoadingNodeVersions(bool v);
    void setNodeVersions(const QList<NodeVersionInfo> &v);
    void setIsNvmInstalled(bool v);
    void setPendingBuild(const std::optional<PendingBuild> &v);
    void setHighlightedSiteName(const std::optional<QString> &v);
    void bumpComposerFocus();
    void startPendingBuild(SiteWizard *wizard, const std::function<void(SiteWizard *)> &action);
    void revealNewSite(const QString &host);
    void notifyNewSiteResult(const QString &host, bool success, bool builtWithPrompt);
    void storeNodeVersions(const QList<NodeVersionInfo> &versions);

    QList<SitesRoute> m_navigationPath;
    std::optional<QList<KestroSitePtr>> m_recentSitesCache;
    std::optional<SitesViewTab> m_selectedTab = SitesViewTab::general();
    bool m_showingDeleteConfirmation = false;
    bool m_showDeleteLinkedAlert = false;
    bool m_isFocused = false;
    bool m_loading = true;
    bool m_loadingDriver = false;
    QString m_selectedSiteDriver;
    QList<KestroSitePtr> m_parkedSites;
    // Started by the first load: a folder added to a parked folder is listed without a
    // refresh.
    ParkedFoldersWatch *m_parkedWatch = nullptr;
    QString m_remoteError;
    KestroSitePtr m_selectedSite;
    bool m_showLinkSiteSheet = false;
    std::optional<QVariant> m_selectedLinkedSiteId;
    QList<AnyLinkedRemoteSite> m_linkedRemoteSites;
    std::optional<AnyLinkedRemoteSite> m_selectedLinkedSite;
    quint64 m_linkedLoadGeneration = 0;   // main thread only
    // Owns the running load's requests: replaced by the next selection, so a load whose
    // selection has moved on (or whose model has gone) is cut off. Main thread only.
    QObject *m_linkedLoadOwner = nullptr;
    // Owns the listing of the selected site's links: a listing for a site no longer
    // selected is cut off.
    QObject *m_linkedListOwner = nullptr;
    void listLinkedRemoteSites(bool keepEmpty);
    std::shared_ptr<RemoteSite> m_selectedRemoteSite;
    QString m_searchText;
    bool m_inspectorVisible = false;
    bool m_inspectorOpening = false;
    KestroSitePtr m_pendingInspectorSite;
    qint64 m_inspectorOpeningGeneration = 0;
    bool m_loadingNodeVersions = true;
    QList<NodeVersionInfo> m_nodeVersions;
    bool m_isNvmInstalled = false;
    SiteWizard *m_composerWizard = nullptr;
    qint64 m_composerFocusRequest = 0;
    bool m_composerPresented = false;
    std::optional<PendingBuild> m_pendingBuild;
    std::optional<QString> m_highlightedSiteName;
    QMetaObject::Connection m_pendingBuildObserver;
    int m_highlightMs = 3000;
    int m_inspectorDelayMs = 260;
};

// Sites ordered by recent activity: the configuration's last site first, then
// by folder modification date, newest first (stable).
QList<KestroSitePtr> sitesByRecentActivity(const QList<KestroSitePtr> &sites);

// The build dashboard page as a local site serves it (every site with the studio
// include answers "/zenk-studio/"): the most recently active of `sites`, its address
// without a trailing "/" followed by "/zenk-studio/dashboard.html". None without a site
// whose address is a valid http(s) URL.
std::optional<QUrl> buildDashboardAddress(const QList<KestroSitePtr> &sites);

} // namespace zenk
