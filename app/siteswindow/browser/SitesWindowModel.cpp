/*
 * Drives the sites window by joining the shared sites view model, the stored view settings and the
 * window's own toolbar and popover state. Most getters hold no copy and read the view model or the
 * preferences on each call, so the single changed signal is what makes the view read them again.
 * User actions go the other way: they write to the view model, the settings or the service
 * callbacks, and the view model's signals come back through the connections made in the
 * constructor. Settings send no signal of their own here, so a method that writes one must emit
 * changed itself, and call syncToolbar first if the toolbar depends on it.
 */
#include "SitesWindowModel.h"

#include "SiteInformationModel.h"
#include "SitesBrowserTexts.h"
#include "SitesSidebarModel.h"
#include "SitesToolbar.h"
#include "core/UsageEvents.h"
#include "core/UserDefaults.h"
#include "desktop/AppState.h"
#include "platform/AppEvents.h"
#include "platform/Log.h"
#include "sites/SitesViewModel.h"
#include "siteswindow/inspector/ApplicationsDashboardModel.h"
#include "ui/rules/IconNames.h"

namespace zenk {

namespace {

const QString sidebarVisibleKey = QStringLiteral("sites_sidebar_visible");

// Built anew from the current selection on each call, so title, message, button and the action
// taken in confirm all follow from the same rules. The two flags say whether a site is selected
// and whether it is linked.
sitestexts::Confirmation currentConfirmation(SitesViewModel& sites)
{
    const KestroSitePtr site = sites.selectedSite();
    if (!site)
        return sitestexts::confirmation(false, false, {}, std::nullopt, {});
    return sitestexts::confirmation(true, site->resolveIsLinked(), site->site(), site->resolveLinkedPath(), site->path());
}

// Takes ownership of a model that has no parent. One that already has a parent stays with it, and
// null passes through.
QObject* adopt(QObject* model, QObject* owner)
{
    if (model && !model->parent())
        model->setParent(owner);
    return model;
}

} // namespace

// The browser model must exist before the sidebar model, which takes a reference to it; the member
// order in the class guarantees that. The two slots are copied here, so a view registered later
// does not reach this window.
SitesWindowModel::SitesWindowModel(SitesViewModel& sites, AppState& state, SitesWindowServices services,
                                   SitesBrowserServices browserServices, QObject* parent)
    : QObject(parent), m_sites(sites), m_state(state), m_services(std::move(services)),
      m_browser(new SitesBrowserModel(sites, state, browserServices, this)),
      m_sidebar(new SitesSidebarModel(sites, state, *m_browser, this)),
      m_information(new SiteInformationModel(sites, this)), m_remoteTabs(new SiteRemoteTabsModel(sites, this)),
      m_toolbarItems(sitestoolbar::defaultItems()),
      m_inspector(SitesWindowSlots::inspector()), m_dashboard(SitesWindowSlots::dashboard())
{
    // A slot may come without a model factory; its component is still offered and the model stays
    // null.
    if (m_inspector && m_inspector->makeModel)
        m_inspectorModel = adopt(m_inspector->makeModel(), this);
    if (m_dashboard && m_dashboard->makeModel)
        m_dashboardModel = adopt(m_dashboard->makeModel(), this);
    if (!m_inspector)
        logLine(QStringLiteral("[Sites] no view is registered for the site inspector"));
    if (!m_dashboard)
        logLine(QStringLiteral("[Sites] no view is registered for the applications dashboard"));
    // The popover shown elsewhere closed by itself (a click outside it, or its actions).
    connect(&AppEvents::shared(), &AppEvents::notified, this, [this](const QString& name, const QVariantMap&) {
        // The flag is cleared without sending ServicesPopover again, because the popover has
        // already closed. If the flag was already false, nothing is emitted.
        if (name == QLatin1String("ServicesPopoverClosed") && m_servicesPopoverOpen) {
            m_servicesPopoverOpen = false;
            emit changed();
        }
    });
    // The toolbar is synced first, so that listeners find the new items. The signal follows even
    // if the items did not change, since the title and the browser's visibility read the path too.
    connect(&m_sites, &SitesViewModel::navigationPathChanged, this, [this] {
        syncToolbar();
        emit changed();
    });
    connect(&m_sites, &SitesViewModel::selectedSiteChanged, this, &SitesWindowModel::changed);
    connect(&m_sites, &SitesViewModel::inspectorVisibleChanged, this, &SitesWindowModel::changed);
    connect(&m_sites, &SitesViewModel::searchTextChanged, this, &SitesWindowModel::changed);
    connect(&m_sites, &SitesViewModel::showingDeleteConfirmationChanged, this, &SitesWindowModel::changed);
    // Whether there are applications decides the dashboard's layout.
    connect(&m_sites, &SitesViewModel::parkedSitesChanged, this, &SitesWindowModel::changed);
    connect(&m_sites, &SitesViewModel::pendingBuildChanged, this, &SitesWindowModel::changed);
    // The list starts as the dashboard's defaults. This brings it in line with the page and
    // display mode already in force, which no signal would report.
    syncToolbar();
}

void SitesWindowModel::setLocalDomain(LocalDomainResolution* localDomain)
{
    // The old watch has to go first, or a replaced object would still trigger changed. On the
    // first call the connection is empty and this does nothing.
    disconnect(m_localDomainWatch);
    m_localDomain = localDomain;
    if (localDomain)
        m_localDomainWatch = connect(localDomain, &LocalDomainResolution::changed, this, &SitesWindowModel::changed);
    emit changed();
}

SitesWindowModel::~SitesWindowModel() = default;

// The model is created without a parent, so the caller has to own it.
SitesWindowModel* SitesWindowModel::makeForApplication(std::function<void(const QString&)> perform)
{
    SitesViewModel& sites = SitesViewModel::shared();
    SitesWindowServices services;
    services.reload = [&sites](bool keepingSites) { sites.loadSites(keepingSites, false); };
    services.perform = std::move(perform);
    services.track = [](const QString& event) { UsageAnalytics::shared().track(event, {}); };
    auto* model = new SitesWindowModel(sites, AppState::shared(), std::move(services), SitesBrowserServices::application(sites));
    model->setLocalDomain(&LocalDomainResolution::shared());
    return model;
}


// A non-empty navigation path means the full list; an empty one means the dashboard.
bool SitesWindowModel::showsBrowser() const { return !m_sites.navigationPath().isEmpty(); }
QString SitesWindowModel::title() const { return sitestoolbar::windowTitle(showsBrowser()); }
int SitesWindowModel::displayModeIndex() const
{
    if (showsBrowser())
        return sitessettings::displayMode() == SitesDisplayMode::list ? 1 : 0;
    return dashboardLayout() == QLatin1String("list") ? 1 : 0;
}

QString SitesWindowModel::dashboardLayout() const
{
    // Depends on both the stored mode and the presence of applications, so a stored list mode
    // alone does not settle the layout.
    return ApplicationsDashboardModel::layoutFor(rawValue(sitessettings::displayMode()),
                                                 ApplicationsDashboardModel::hasApplicationsIn(m_sites));
}

bool SitesWindowModel::browserShown() const
{
    return showsBrowser() || dashboardLayout() == QLatin1String("list");
}
QString SitesWindowModel::searchText() const { return m_sites.searchText(); }
bool SitesWindowModel::viewOptionsTinted() const { return sitessettings::sortOrder() != SitesSortOrder::none; }
bool SitesWindowModel::inspectorEnabled() const { return m_sites.selectedSite() != nullptr; }
bool SitesWindowModel::inspectorVisible() const { return m_sites.inspectorVisible(); }
QString SitesWindowModel::inspectorHelp() const { return sitestoolbar::inspectorHelp(m_sites.inspectorVisible()); }
bool SitesWindowModel::sidebarVisible() const { return UserDefaults::boolValue(sidebarVisibleKey, false); }

void SitesWindowModel::setSidebarVisible(bool visible)
{
    // Setting the same value again writes nothing and emits nothing, so a two-way binding does not
    // loop.
    if (visible == sidebarVisible())
        return;
    UserDefaults::setValue(sidebarVisibleKey, visible);
    emit changed();
}

QString SitesWindowModel::selectedSiteName() const
{
    const KestroSitePtr site = m_sites.selectedSite();
    return site ? site->site() : QString();
}

QString SitesWindowModel::selectedSitePath() const
{
    const KestroSitePtr site = m_sites.selectedSite();
    return site ? site->path() : QString();
}

bool SitesWindowModel::confirmationVisible() const
{
    // Read by name through Qt's property system: a misspelt name would not fail to compile but
    // would read as false. dismissConfirmation uses the same name.
    return m_sites.property("showingDeleteConfirmation").toBool();
}

QString SitesWindowModel::confirmationTitle() const { return currentConfirmation(m_sites).title; }
QString SitesWindowModel::confirmationMessage() const { return currentConfirmation(m_sites).message; }
QString SitesWindowModel::confirmationButton() const { return currentConfirmation(m_sites).destructiveButton; }

// The application registers every place at start-up, so an empty one is a wiring fault
// and says so, like a window that has no view.
QString SitesWindowModel::inspectorMissing() const
{
    return m_inspector ? QString() : SitesWindowSlots::unregisteredText(QStringLiteral("The site inspector"));
}

QString SitesWindowModel::dashboardMissing() const
{
    return m_dashboard ? QString() : SitesWindowSlots::unregisteredText(QStringLiteral("The applications dashboard"));
}

QString SitesWindowModel::servicesMissing() const
{
    // Asks the slots on each call, unlike the inspector and the dashboard, whose slots were copied
    // at construction.
    return SitesWindowSlots::servicesPopover() ? QString()
                                               : SitesWindowSlots::unregisteredText(QStringLiteral("The services popover"));
}

QString SitesWindowModel::itemLabel(const QString& identifier) const { return sitestoolbar::itemText(identifier).label; }
QString SitesWindowModel::itemToolTip(const QString& identifier) const { return sitestoolbar::itemText(identifier).toolTip; }
QString SitesWindowModel::itemIcon(const QString& identifier) const
{
    return iconnames::iconName(sitestoolbar::itemText(identifier).symbol);
}

QString SitesWindowModel::itemAccessibleName(const QString& identifier) const
{
    return sitestoolbar::itemText(identifier).accessibleName;
}

QVariantList SitesWindowModel::displayModeSegments() const
{
    QVariantList list;
    for (const auto& segment : sitestoolbar::displayModeSegments())
        list << QVariantMap{{QStringLiteral("icon"), iconnames::iconName(segment.symbol)}, {QStringLiteral("name"), segment.name}};
    return list;
}

QStringList SitesWindowModel::toolbarOrder() const
{
    // The fixed order of everything the toolbar can hold; toolbarItems is the part of it in place
    // now, in the same order.
    return sitestoolbar::allItems();
}

QString SitesWindowModel::itemKind(const QString& identifier) const
{
    if (identifier == QLatin1String("flexibleSpace"))
        return QStringLiteral("space");
    if (identifier == QLatin1String("trackingSeparator"))
        return QStringLiteral("separator");
    if (identifier == QLatin1String("ApplicationsDisplayMode"))
        return QStringLiteral("displayMode");
    if (identifier == QLatin1String("ApplicationsViewOptions"))
        return QStringLiteral("viewOptions");
    if (identifier == QLatin1String("ApplicationsSearch"))
        return QStringLiteral("search");
    if (identifier == QLatin1String("ApplicationsInspector"))
        return QStringLiteral("inspector");
    // The fallback also takes identifiers that are not known here.
    return QStringLiteral("button");
}

// The display mode, view options and search items have no branch, since their input arrives
// through setDisplayModeIndex, triggerViewOption and setSearchText. An unknown identifier is
// ignored.
void SitesWindowModel::activate(const QString& identifier)
{
    if (identifier == QLatin1String("ApplicationsBack"))
        goBack();
    else if (identifier == QLatin1String("ApplicationsRefresh"))
        refresh();
    else if (identifier == QLatin1String("ApplicationsAdd"))
        addSite();
    else if (identifier == QLatin1String("ApplicationsDumps"))
        openDumps();
    else if (identifier == QLatin1String("ApplicationsMail"))
        openMail();
    else if (identifier == QLatin1String("ApplicationsServices"))
        toggleServicesPopover();
    else if (identifier == QLatin1String("ApplicationsSettings"))
        openSettings();
    else if (identifier == QLatin1String("ApplicationsInspector"))
        toggleInspector();
}

// Feeds the current items back through syncedItems and emits just when the result differs, so
// extra calls cost no view update.
void SitesWindowModel::syncToolbar()
{
    const QStringList items =
        sitestoolbar::syncedItems(m_toolbarItems, showsBrowser(), sitessettings::displayMode() == SitesDisplayMode::grid);
    if (items != m_toolbarItems) {
        m_toolbarItems = items;
        emit changed();
    }
}

void SitesWindowModel::setSearchText(const QString& text)
{
    if (text == m_sites.searchText())
        return;
    m_sites.setSearchText(text);
    // Searching from the dashboard opens the full list: typing "a" there sets the text and then
    // the path. Clearing the text does not lead back.
    if (!text.isEmpty() && m_sites.navigationPath().isEmpty())
        m_sites.setNavigationPath({SitesViewModel::SitesRoute::AllApplications});
}

QVariantList SitesWindowModel::viewOptionsMenu() const
{
    QVariantList menu = m_browser->viewOptionsMenu();
    // The action name must match the one triggerViewOption tests for, or the switch would be
    // passed on to the browser model.
    menu << menuSeparator() << menuToggle(sidebarToggleTitle(), QStringLiteral("toggleSidebar"), sidebarVisible());
    return menu;
}

void SitesWindowModel::triggerViewOption(const QString& action, const QString& argument)
{
    if (action == QLatin1String("toggleSidebar")) {
        setSidebarVisible(!sidebarVisible());
        return;
    }
    // The browser's entries can change stored settings. The toolbar depends on the display mode
    // and the tint on the sort order, so both are refreshed afterwards.
    m_browser->trigger(action, argument, QString());
    syncToolbar();
    emit changed();
}

void SitesWindowModel::goBack()
{
    // An empty path is the dashboard; the toolbar and title follow through navigationPathChanged.
    m_sites.setNavigationPath({});
}

void SitesWindowModel::refresh()
{
    // An explicit refresh asks for a reload that does not keep the present sites, whereas shown
    // keeps them if there are some.
    if (m_services.reload)
        m_services.reload(false);
}

void SitesWindowModel::addSite()
{
    m_sites.toggleComposer();
}

void SitesWindowModel::newApplication()
{
    m_sites.showSiteWizard();
}

void SitesWindowModel::openDumps()
{
    if (m_services.perform)
        m_services.perform(QStringLiteral("showDumpsFromMenu"));
}

void SitesWindowModel::openMail()
{
    if (m_services.perform)
        m_services.perform(QStringLiteral("showMails"));
}

void SitesWindowModel::openSettings()
{
    if (m_services.perform)
        m_services.perform(QStringLiteral("showSettings"));
}

void SitesWindowModel::toggleServicesPopover()
{
    // The flag flips before anything is sent, so that listeners already read the new state.
    m_servicesPopoverOpen = !m_servicesPopoverOpen;
    emit changed();
    AppEvents::shared().notify(QStringLiteral("ServicesPopover"), {{QStringLiteral("open"), m_servicesPopoverOpen}});
}

void SitesWindowModel::closeServicesPopover()
{
    // Closing twice sends one notification, not two.
    if (!m_servicesPopoverOpen)
        return;
    m_servicesPopoverOpen = false;
    emit changed();
    AppEvents::shared().notify(QStringLiteral("ServicesPopover"), {{QStringLiteral("open"), false}});
}

void SitesWindowModel::toggleInspector()
{
    // The same condition as inspectorEnabled, so the action does nothing while the button is
    // disabled.
    if (!m_sites.selectedSite())
        return;
    m_sites.setInspectorVisible(!m_sites.inspectorVisible());
    m_sites.cancelInspectorOpening();
}

void SitesWindowModel::setDisplayModeIndex(int index)
{
    // The setting is stored before the browser and toolbar are told, because they read it back. An
    // index other than 1 means grid. On the dashboard, 0 removes refresh and view options and 1
    // restores them; in the full list both stay.
    sitessettings::setDisplayMode(index == 1 ? SitesDisplayMode::list : SitesDisplayMode::grid);
    m_browser->settingsChanged();
    syncToolbar();
    emit changed();
}

bool SitesWindowModel::searchFieldCommand(const QString& command)
{
    if (command == QLatin1String("tab")) {
        m_browser->requestFocus();
        return true;
    }
    if (command == QLatin1String("escape")) {
        // A rising counter makes each request a new value, so a second Escape is noticed as well,
        // which a flag left at true would not allow.
        ++m_searchFocusReleaseRequest;
        emit searchFocusReleaseRequestChanged();
        return true;
    }
    return false;
}

bool SitesWindowModel::isFindShortcut(int key, int modifiers) const
{
    // The mask drops modifier bits outside this list before the comparison. Control+F leaves
    // Control alone and matches; Control+Shift+F leaves two bits and does not.
    const int relevant = modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier
                                      | Qt::KeypadModifier);
    return key == Qt::Key_F && relevant == Qt::ControlModifier;
}

bool SitesWindowModel::handleFindShortcut(int key, int modifiers)
{
    if (!isFindShortcut(key, modifiers))
        return false;
    ++m_searchFocusRequest;
    emit searchFocusRequestChanged();
    return true;
}

void SitesWindowModel::shown()
{
    // Keeps the sites when some are already loaded; with none yet, it asks for a plain load.
    if (m_services.reload)
        m_services.reload(!m_sites.parkedSites().isEmpty());
}

void SitesWindowModel::hidden()
{
    // Clears the filter directly on the view model, so the window is not still filtered when it is
    // next shown.
    m_sites.setSearchText(QString());
}

void SitesWindowModel::windowWillClose()
{
    if (m_services.track)
        m_services.track(QStringLiteral("close_sites_window"));
}

void SitesWindowModel::confirm()
{
    // The kind is worked out from the selection at this moment. It must be read before either
    // action, which may change the selection. A kind that is neither unlink nor remove just closes
    // the confirmation.
    const sitestexts::Confirmation c = currentConfirmation(m_sites);
    if (c.kind == sitestexts::Confirmation::Kind::unlink)
        m_sites.unlinkSelectedSite();
    else if (c.kind == sitestexts::Confirmation::Kind::remove)
        m_sites.deleteSelectedSite();
    dismissConfirmation();
}

void SitesWindowModel::dismissConfirmation()
{
    m_sites.setProperty("showingDeleteConfirmation", false);
}

} // namespace zenk
