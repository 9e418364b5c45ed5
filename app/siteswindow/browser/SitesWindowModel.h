#pragma once

#include "SiteInformationModel.h"
#include "SiteRemoteTabsModel.h"
#include "SitesBrowserModel.h"
#include "SitesSidebarModel.h"
#include "SitesWindowSlots.h"

#include "desktop/LocalDomainResolution.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariantList>

#include <functional>

namespace zenk {

class AppState;
class SitesViewModel;

// What the sites window hands to the rest of the application: the sites reload, the
// other windows and the new-site wizard (the shell's actions), and the usage log.
struct SitesWindowServices {
    std::function<void(bool keepingSites)> reload;
    std::function<void(const QString& action)> perform; // "showDumpsFromMenu", "showMails", "showSettings"
    std::function<void(const QString& event)> track;
};

// The sites window: its toolbar (back, refresh, display mode, view options, add, the
// other windows, search, inspector), the title, the browser or the dashboard, the
// inspector column with the site's information at its end, the optional sidebar, and
// the unlink/delete confirmation. One per window; dropped when the window closes.
class SitesWindowModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(zenk::SitesBrowserModel* browser READ browser CONSTANT)
    Q_PROPERTY(zenk::SitesSidebarModel* sidebar READ sidebar CONSTANT)
    Q_PROPERTY(zenk::SiteInformationModel* information READ information CONSTANT)
    Q_PROPERTY(zenk::SiteRemoteTabsModel* remoteTabs READ remoteTabs CONSTANT)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(bool showsBrowser READ showsBrowser NOTIFY changed)
    Q_PROPERTY(QStringList toolbarItems READ toolbarItems NOTIFY changed)
    Q_PROPERTY(QStringList toolbarOrder READ toolbarOrder CONSTANT)
    // The display mode shown, grid 0 or list 1: the stored mode in the browser; on the
    // dashboard, list only while it shows its list layout.
    Q_PROPERTY(int displayModeIndex READ displayModeIndex NOTIFY changed)
    // The dashboard's layout, "cards" or "list" (the composer above the browser).
    Q_PROPERTY(QString dashboardLayout READ dashboardLayout NOTIFY changed)
    // The browser is on screen: the full list, or the dashboard's list layout.
    Q_PROPERTY(bool browserShown READ browserShown NOTIFY changed)
    // The display-mode control's segments, grid then list: {icon, name}.
    Q_PROPERTY(QVariantList displayModeSegments READ displayModeSegments CONSTANT)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY changed)
    Q_PROPERTY(bool viewOptionsTinted READ viewOptionsTinted NOTIFY changed)
    Q_PROPERTY(bool inspectorEnabled READ inspectorEnabled NOTIFY changed)
    Q_PROPERTY(bool inspectorVisible READ inspectorVisible NOTIFY changed)
    Q_PROPERTY(QString inspectorHelp READ inspectorHelp NOTIFY changed)
    // The banner over the sites while their names do not reach this computer.
    Q_PROPERTY(bool localDomainProblem READ localDomainProblem NOTIFY changed)
    Q_PROPERTY(QString localDomainStatusLine READ localDomainStatusLine NOTIFY changed)
    Q_PROPERTY(QString localDomainDetail READ localDomainDetail NOTIFY changed)
    Q_PROPERTY(bool sidebarVisible READ sidebarVisible WRITE setSidebarVisible NOTIFY changed)
    Q_PROPERTY(QString sidebarToggleTitle READ sidebarToggleTitle CONSTANT)
    Q_PROPERTY(QString selectedSiteName READ selectedSiteName NOTIFY changed)
    Q_PROPERTY(QString selectedSitePath READ selectedSitePath NOTIFY changed)
    Q_PROPERTY(bool confirmationVisible READ confirmationVisible NOTIFY changed)
    Q_PROPERTY(QString confirmationTitle READ confirmationTitle NOTIFY changed)
    Q_PROPERTY(QString confirmationMessage READ confirmationMessage NOTIFY changed)
    Q_PROPERTY(QString confirmationButton READ confirmationButton NOTIFY changed)
    Q_PROPERTY(QUrl inspectorComponent READ inspectorComponent CONSTANT)
    Q_PROPERTY(QObject* inspectorModel READ inspectorModel CONSTANT)
    Q_PROPERTY(QString inspectorMissing READ inspectorMissing CONSTANT)
    Q_PROPERTY(bool hasInspector READ hasInspector CONSTANT)
    Q_PROPERTY(bool hasDashboard READ hasDashboard CONSTANT)
    Q_PROPERTY(QUrl dashboardComponent READ dashboardComponent CONSTANT)
    Q_PROPERTY(QObject* dashboardModel READ dashboardModel CONSTANT)
    Q_PROPERTY(QString dashboardMissing READ dashboardMissing CONSTANT)
    Q_PROPERTY(bool servicesPopoverOpen READ servicesPopoverOpen NOTIFY changed)
    Q_PROPERTY(QString servicesMissing READ servicesMissing CONSTANT)
    Q_PROPERTY(QString informationTitle READ informationTitle CONSTANT)
    Q_PROPERTY(int inspectorMinimumWidth READ inspectorMinimumWidth CONSTANT)
    Q_PROPERTY(int inspectorIdealWidth READ inspectorIdealWidth CONSTANT)
    Q_PROPERTY(int inspectorMaximumWidth READ inspectorMaximumWidth CONSTANT)
    // Rise each time the search field is to take the keyboard (the find shortcut) or to
    // give it up (Escape in the field).
    Q_PROPERTY(int searchFocusRequest READ searchFocusRequest NOTIFY searchFocusRequestChanged)
    Q_PROPERTY(int searchFocusReleaseRequest READ searchFocusReleaseRequest NOTIFY searchFocusReleaseRequestChanged)

public:
    SitesWindowModel(SitesViewModel& sites, AppState& state, SitesWindowServices services,
                     SitesBrowserServices browserServices, QObject* parent = nullptr);
    ~SitesWindowModel() override;

    // The application's window: the shared models and the shell's actions.
    static SitesWindowModel* makeForApplication(std::function<void(const QString&)> perform);

    SitesBrowserModel* browser() const { return m_browser; }
    SitesSidebarModel* sidebar() const { return m_sidebar; }
    SiteInformationModel* information() const { return m_information; }
    SiteRemoteTabsModel* remoteTabs() const { return m_remoteTabs; }

    QString title() const;
    bool showsBrowser() const;
    QStringList toolbarItems() const { return m_toolbarItems; }
    QStringList toolbarOrder() const;
    int displayModeIndex() const;
    QString dashboardLayout() const;
    bool browserShown() const;
    QString searchText() const;
    void setSearchText(const QString& text);
    bool viewOptionsTinted() const;
    bool inspectorEnabled() const;
    bool inspectorVisible() const;
    QString inspectorHelp() const;
    // The application's window follows LocalDomainResolution::shared(); without one the
    // banner never shows.
    void setLocalDomain(LocalDomainResolution* localDomain);
    bool localDomainProblem() const { return m_localDomain && m_localDomain->problem(); }
    QString localDomainStatusLine() const { return m_localDomain ? m_localDomain->statusLine() : QString(); }
    QString localDomainDetail() const { return m_localDomain ? m_localDomain->detail() : QString(); }
    bool sidebarVisible() const;
    void setSidebarVisible(bool visible);
    QString sidebarToggleTitle() const { return QStringLiteral("Show Sidebar"); }
    QString selectedSiteName() const;
    QString selectedSitePath() const;
    bool confirmationVisible() const;
    QString confirmationTitle() const;
    QString confirmationMessage() const;
    QString confirmationButton() const;
    QUrl inspectorComponent() const { return m_inspector ? m_inspector->component : QUrl(); }
    QObject* inspectorModel() const { return m_inspectorModel; }
    QString inspectorMissing() const;
    bool hasInspector() const { return m_inspector.has_value(); }
    bool hasDashboard() const { return m_dashboard.has_value(); }
    QUrl dashboardComponent() const { return m_dashboard ? m_dashboard->component : QUrl(); }
    QObject* dashboardModel() const { return m_dashboardModel; }
    QString dashboardMissing() const;
    bool servicesPopoverOpen() const { return m_servicesPopoverOpen; }
    QString servicesMissing() const;
    QString informationTitle() const { return QStringLiteral("Information"); }
    int inspectorMinimumWidth() const { return 320; }
    int inspectorIdealWidth() const { return 450; }
    int inspectorMaximumWidth() const { return 480; }

    Q_INVOKABLE QString itemLabel(const QString& identifier) const;
    Q_INVOKABLE QString itemToolTip(const QString& identifier) const;
    // The item's icon in the desktop's theme ("" for an item without a symbol) and what a
    // screen reader says for it.
    Q_INVOKABLE QString itemIcon(const QString& identifier) const;
    Q_INVOKABLE QString itemAccessibleName(const QString& identifier) const;
    QVariantList displayModeSegments() const;
    // How the toolbar draws an item: "space", "separator", "displayMode", "viewOptions",
    // "search", "inspector" or "button".
    Q_INVOKABLE QString itemKind(const QString& identifier) const;
    // A toolbar button was clicked.
    Q_INVOKABLE void activate(const QString& identifier);
    // View Options: the browser's entries with the sidebar's switch at the end.
    Q_INVOKABLE QVariantList viewOptionsMenu() const;
    Q_INVOKABLE void triggerViewOption(const QString& action, const QString& argument);

    Q_INVOKABLE void goBack();
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void addSite();
    Q_INVOKABLE void newApplication();
    Q_INVOKABLE void openDumps();
    Q_INVOKABLE void openMail();
    Q_INVOKABLE void openSettings();
    Q_INVOKABLE void toggleServicesPopover();
    Q_INVOKABLE void closeServicesPopover();
    Q_INVOKABLE void toggleInspector();
    Q_INVOKABLE void setDisplayModeIndex(int index);
    // Tab in the search field hands the keyboard to the list; Escape leaves the field.
    // True when handled.
    Q_INVOKABLE bool searchFieldCommand(const QString& command);
    // Control+F (the command key here): true when it is exactly that chord.
    Q_INVOKABLE bool isFindShortcut(int key, int modifiers) const;
    // The find shortcut asks for the search field's focus (searchFocusRequest); true
    // when the key was that shortcut.
    Q_INVOKABLE bool handleFindShortcut(int key, int modifiers);
    int searchFocusRequest() const { return m_searchFocusRequest; }
    int searchFocusReleaseRequest() const { return m_searchFocusReleaseRequest; }
    Q_INVOKABLE void shown();
    Q_INVOKABLE void hidden();
    Q_INVOKABLE void windowWillClose();
    Q_INVOKABLE void confirm();
    Q_INVOKABLE void dismissConfirmation();

signals:
    void changed();
    void searchFocusRequestChanged();
    void searchFocusReleaseRequestChanged();

private:
    void syncToolbar();

    SitesViewModel& m_sites;
    AppState& m_state;
    SitesWindowServices m_services;
    QPointer<LocalDomainResolution> m_localDomain;
    QMetaObject::Connection m_localDomainWatch;
    SitesBrowserModel* m_browser;
    SitesSidebarModel* m_sidebar;
    SiteInformationModel* m_information;
    SiteRemoteTabsModel* m_remoteTabs;
    QStringList m_toolbarItems;
    std::optional<SitesSlotContent> m_inspector;
    std::optional<SitesSlotContent> m_dashboard;
    QPointer<QObject> m_inspectorModel;
    QPointer<QObject> m_dashboardModel;
    bool m_servicesPopoverOpen = false;
    int m_searchFocusRequest = 0;
    int m_searchFocusReleaseRequest = 0;
};

} // namespace zenk
