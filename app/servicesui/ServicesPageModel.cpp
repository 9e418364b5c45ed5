/*
 * Turns the stored service records and the registry of running services into rows, details and
 * menus for the views, and carries out the actions chosen there. Views pass ids as text, and
 * actions look the record up anew, so an id whose record has gone does no harm to the list.
 * Changes in the view model, the registry or a running service come back as signals that make the
 * views read the maps again. The selection changes through setSelected, which also feeds the
 * configuration model. Opening folders, copying text and showing windows go through hooks that may
 * be unset.
 */
#include "servicesui/ServicesPageModel.h"

#include "core/UsageEvents.h"
#include "platform/MainThread.h"
#include "services/ServicesManager.h"
#include "services/optional/ExtraService.h"
#include "services/optional/PortProbes.h"
#include "services/optional/ServiceViewModel.h"
#include "servicesui/ServiceConfigurationModel.h"
#include "servicesui/ServiceSheetModel.h"
#include "servicesui/ServicesRules.h"

#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>
#include <QVariantMap>

namespace zenk::servicesui {

namespace {

// The text form of an id that the views hold: upper case, without braces. Comparisons go through
// idOf, so the case of the letters does not matter.
QString idText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

// Text that is not a UUID gives the null UUID, which then matches no record with a real id.
QUuid idOf(const QString& text) { return QUuid::fromString(text); }

} // namespace

// m_editReset is made by calling m_timers, and members are initialised in the order of their
// declaration, so the class must declare m_timers before m_editReset. The configuration model and
// the create sheet get timers of their own, so cancelling one delay leaves the others running.
ServicesPageModel::ServicesPageModel(ServiceViewModel& services, ServicesUiHooks hooks, DebouncerFactory timers, QObject* parent)
    : QObject(parent), m_services(services), m_hooks(std::move(hooks)), m_timers(std::move(timers)),
      m_editReset(m_timers(100)), m_portSearch([](quint16 start, int count) { return findAvailablePort(start, count); })
{
    m_configuration = new ServiceConfigurationModel(services, m_timers(ServiceConfigurationModel::commitDelayMs), this);
    m_sheet = new ServiceSheetModel(services, m_timers(ServiceSheetModel::resetDelayMs), this);
    m_editSheet = new ServiceEditSheetModel(services, this);
    // The model listens to its own signal: emitting alertRequested is enough to fill the alert
    // state as well.
    connect(this, &ServicesPageModel::alertRequested, this, &ServicesPageModel::showAlert);
    connect(m_sheet, &ServiceSheetModel::dismissed, this, [this] { setShowingSheet(false); });
    // Closing the edit sheet this way also starts the delayed reset of the form in
    // setShowingEditSheet.
    connect(m_editSheet, &ServiceEditSheetModel::dismissed, this, [this] { setShowingEditSheet(false); });

    // The signals below are sent even if the selection stays put, because setSelected returns
    // early then and the changed rows would not be read again.
    connect(&m_services, &ServiceViewModel::storedServicesChanged, this, [this] {
        // A selection whose record is gone falls back to the first service.
        if (m_selected && !selectedRecord())
            setSelected(std::nullopt);
        // Also covers the first service added to an empty list, when nothing was selected before.
        ensureSelection();
        emit listChanged();
        emit selectionChanged();
        emit detailChanged();
        if (m_selected)
            requestScroll();
    });
    // The rows carry the updating flag and the run button's title and enabling, which depend on
    // it.
    connect(&m_services, &ServiceViewModel::updatingServiceChanged, this, &ServicesPageModel::listChanged);
    // Serves a request made while the page is already on screen; shown() picks up one made
    // earlier.
    connect(&m_services, &ServiceViewModel::pendingAddServiceSheetChanged, this, &ServicesPageModel::presentPendingAddServiceSheet);
}

void ServicesPageModel::ensureWatching() const
{
    // The registry sets itself up when first asked for: not before a view shows services
    // (the application makes this model before its launch has prepared the runtimes).
    if (m_watching)
        return;
    // Set before the connections are made, so that later reads return at once and connect nothing
    // twice.
    m_watching = true;
    auto* self = const_cast<ServicesPageModel*>(this);
    connect(&ServicesManager::shared(), &ServicesManager::servicesChanged, self, &ServicesPageModel::watchRunningServices);
    // Queued because this is reached from getters: a direct call would emit listChanged while a
    // view is still reading that list.
    QMetaObject::invokeMethod(self, &ServicesPageModel::watchRunningServices, Qt::QueuedConnection);
}

ServicesPageModel::~ServicesPageModel() = default;

// Runs once after watching begins and again on each change of the registry, so services registered
// later are connected too. Other kinds of service in the registry are passed over.
void ServicesPageModel::watchRunningServices()
{
    for (Service* s : ServicesManager::shared().services()) {
        if (!qobject_cast<ExtraService*>(s))
            continue;
        // Unique connections: a service seen before is not connected twice.
        connect(s, &Service::statusChanged, this, &ServicesPageModel::listChanged, Qt::UniqueConnection);
        // Qt can recognise a repeated connection only between member functions; a lambda here
        // would defeat the unique check.
        connect(s, &Service::statusChanged, this, &ServicesPageModel::detailChanged, Qt::UniqueConnection);
        connect(s, &Service::logsChanged, this, &ServicesPageModel::detailChanged, Qt::UniqueConnection);
    }
    emit listChanged();
    emit detailChanged();
}

bool ServicesPageModel::isEmpty() const { return m_services.storedServices().isEmpty(); }

// Returns a copy, which callers can keep while the stored list changes. An unknown id gives
// nullopt, the case callers test before acting.
std::optional<StoredService> ServicesPageModel::record(const QString& id) const
{
    const QUuid uuid = idOf(id);
    for (const StoredService& s : m_services.storedServices()) {
        if (s.id == uuid)
            return s;
    }
    return std::nullopt;
}

// One row as the views read it. "running" means that the registry holds the service, "active" that
// its status is active as well, so a registered service in another status is running but not
// active. Version 7.2 on port 6379 gives the status line "v7.2 Port: 6379".
QVariantMap ServicesPageModel::rowOf(const StoredService& s) const
{
    ensureWatching();
    ExtraService* running = ServiceViewModel::registeredService(s);
    const auto updating = m_services.updatingService();
    const servicesui::RunButton run = servicesui::runButton(running != nullptr, updating && updating->id == s.id);
    return QVariantMap{
        {QStringLiteral("id"), idText(s.id)},
        {QStringLiteral("name"), s.name},
        {QStringLiteral("version"), s.version},
        {QStringLiteral("port"), s.port},
        {QStringLiteral("statusLine"), u'v' + s.version + QStringLiteral(" Port: ") + s.port},
        {QStringLiteral("detailLine"), popoverDetailLine(s)},
        {QStringLiteral("selected"), m_selected && *m_selected == s.id},
        {QStringLiteral("running"), running != nullptr},
        {QStringLiteral("active"), running && running->status() == Status::active},
        {QStringLiteral("updating"), updating && updating->id == s.id},
        {QStringLiteral("runTitle"), run.title},
        {QStringLiteral("runEnabled"), run.enabled},
        {QStringLiteral("connectionURL"), s.connectionURL()},
        {QStringLiteral("hasMenu"), popoverRowHasMenu(s)},
    };
}

QVariantList ServicesPageModel::groups() const
{
    QVariantList out;
    for (const ServiceGroup& g : groupedServices(m_services.storedServices())) {
        QVariantList rows;
        for (const StoredService& s : g.services)
            rows.append(rowOf(s));
        out.append(QVariantMap{{QStringLiteral("name"), g.name}, {QStringLiteral("rows"), rows}});
    }
    return out;
}

// The same order that keyDown and ensureSelection use, so the first row here is the one selected
// by default.
QVariantList ServicesPageModel::rows() const
{
    QVariantList out;
    for (const StoredService& s : servicesInDisplayOrder(m_services.storedServices()))
        out.append(rowOf(s));
    return out;
}

bool ServicesPageModel::popoverScrolls() const { return servicesui::popoverScrolls(int(m_services.storedServices().size())); }

QString ServicesPageModel::selectedId() const { return m_selected ? idText(*m_selected) : QString(); }

// Can be nullopt while m_selected is still set, namely when the record has been deleted; the
// handler of storedServicesChanged relies on this to notice it.
std::optional<StoredService> ServicesPageModel::selectedRecord() const
{
    return m_selected ? record(idText(*m_selected)) : std::nullopt;
}

// Empty without a selection. A directory that cannot be determined shows its error text in place
// of the path, and the dashboard is filled only while the service is registered.
QVariantMap ServicesPageModel::detail() const
{
    const auto s = selectedRecord();
    if (!s)
        return {};
    ensureWatching();
    ExtraService* running = ServiceViewModel::registeredService(*s);
    const auto data = s->dataDirectory();
    const auto binaries = s->binariesDirectory();
    return QVariantMap{
        {QStringLiteral("name"), s->name},
        {QStringLiteral("type"), s->type.rawValue},
        {QStringLiteral("version"), s->version},
        {QStringLiteral("monospacedVersion"), s->version.size() > 20},
        {QStringLiteral("running"), running != nullptr},
        {QStringLiteral("dashboard"), running ? running->dashboard() : QString()},
        {QStringLiteral("environment"), maskedEnvironment(s->environmentVariables())},
        {QStringLiteral("logLabel"), s->type.rawValue + QStringLiteral(".log")},
        {QStringLiteral("dataDirectory"), data ? *data : data.error()},
        {QStringLiteral("binariesDirectory"), binaries ? *binaries : binaries.error()},
    };
}

// An unset appInstalled hook counts as "not installed". The position of a row matters, since
// openExternalApp finds the app by its index in this list.
QVariantList ServicesPageModel::actionRows() const
{
    const auto s = selectedRecord();
    if (!s)
        return {};
    QVariantList out;
    for (const ExternalAppInfo& app : externalAppRows(*s, [this](const ExternalAppInfo& a) {
             return m_hooks.appInstalled && m_hooks.appInstalled(a.name);
         }))
        out.append(QVariantMap{{QStringLiteral("title"), app.name}, {QStringLiteral("action"), app.action}});
    return out;
}

// Logs are read from the live service, so a service that is not registered gives an empty text.
QString ServicesPageModel::logTail() const
{
    const auto s = selectedRecord();
    ExtraService* running = s ? ServiceViewModel::registeredService(*s) : nullptr;
    return running ? servicesui::logTail(running->logs()) : QString();
}

void ServicesPageModel::setShowingSheet(bool showing)
{
    if (showing == m_showingSheet)
        return;
    m_showingSheet = showing;
    emit sheetsChanged();
}

// Only closing schedules the reset; opening goes through edit(), which cancels one still pending.
void ServicesPageModel::setShowingEditSheet(bool showing)
{
    if (showing == m_showingEditSheet)
        return;
    m_showingEditSheet = showing;
    emit sheetsChanged();
    if (!showing) {
        // After the sheet has gone: the form is cleared and nothing is edited any more.
        m_editReset->schedule([this] {
            m_services.resetForm();
            m_services.setEditingService(std::nullopt);
        });
    }
}

// The selection is settled before a waiting add request opens its sheet over the page.
void ServicesPageModel::shown()
{
    ensureWatching();
    trackEvent(QStringLiteral("open_service_settings"));
    ensureSelection();
    presentPendingAddServiceSheet();
}

// Keeps a selection that exists, and leaves none when there are no services.
void ServicesPageModel::ensureSelection()
{
    if (m_selected)
        return;
    const auto ordered = servicesInDisplayOrder(m_services.storedServices());
    if (!ordered.isEmpty())
        setSelected(ordered.first().id);
}

void ServicesPageModel::presentPendingAddServiceSheet()
{
    if (!m_services.pendingAddServiceSheet())
        return;
    // Cleared before the sheet opens, so that one request opens it once and a nested call from the
    // change signal finds nothing pending.
    m_services.setPendingAddServiceSheet(false);
    setShowingSheet(true);
}

// The one place that writes m_selected. Selecting the same id again does nothing, so it neither
// reloads the configuration nor scrolls the list.
void ServicesPageModel::setSelected(const std::optional<QUuid>& id)
{
    if (id == m_selected)
        return;
    // Assigned before anything is told of it, because selectedRecord() and the getters that
    // listeners call read this member.
    m_selected = id;
    m_configuration->showService(selectedRecord());
    emit selectionChanged();
    emit listChanged();
    emit detailChanged();
    if (m_selected)
        requestScroll();
}

// An id without a record is ignored and the present selection stays.
void ServicesPageModel::select(const QString& id)
{
    if (record(id))
        setSelected(idOf(id));
}

// Returns whether the key was used, so that the view can pass others on. A step of 0 means the key
// does not move the selection; an empty list leaves the key unused too.
bool ServicesPageModel::keyDown(int key, int modifiers)
{
    const int step = selectionStep(key, modifiers);
    if (step == 0)
        return false;
    const auto ordered = servicesInDisplayOrder(m_services.storedServices());
    if (ordered.isEmpty())
        return false;
    setSelected(movedSelection(ordered, m_selected, step));
    return true;
}

// Ignores a service that is registered already or is being updated. The start itself is queued, so
// the caller returns before the service is made.
void ServicesPageModel::start(const QString& id)
{
    const auto s = record(id);
    if (!s || ServiceViewModel::registeredService(*s))
        return;
    if (m_services.updatingService() && m_services.updatingService()->id == s->id)
        return;
    const StoredService copy = *s;
    QMetaObject::invokeMethod(this, [copy] {
        // Asked again when the queued call runs: two quick clicks can both pass the first check,
        // and by the second call the service may be registered.
        if (ServiceViewModel::registeredService(copy))
            return;
        if (auto service = copy.makeService())
            StoredService::startAndRegister(std::move(service));
    }, Qt::QueuedConnection);
}

// Goes by registration and not by status, so a registered service that is not active is stopped.
// An unknown id ends in start(), which ignores it.
void ServicesPageModel::toggleRunning(const QString& id)
{
    const auto s = record(id);
    if (s && ServiceViewModel::registeredService(*s))
        stop(id);
    else
        start(id);
}

void ServicesPageModel::stop(const QString& id)
{
    const auto s = record(id);
    if (!s || !ServiceViewModel::registeredService(*s))
        return;
    const QString pid = s->uuidText();
    // Only the id text is captured, so the queued call does not depend on the record or the
    // service object still being there.
    QMetaObject::invokeMethod(this, [pid] { ServicesManager::shared().removeServiceWithPid(pid); }, Qt::QueuedConnection);
}

// Builds the menu from the record, with a temporary service made only to ask what it supports.
// Without a connection URL, an update or linked binaries, eight entries remain: two folders,
// divider, Clone, divider, Force Quit, divider, Delete. The ids must match those in
// triggerContextItem.
QVariantList ServicesPageModel::contextMenu(const QString& id) const
{
    const auto s = record(id);
    if (!s)
        return {};
    auto item = [](const QString& itemId, const QString& title, bool checkable = false, bool checked = false) {
        return QVariantMap{{QStringLiteral("id"), itemId}, {QStringLiteral("title"), title},
                           {QStringLiteral("checkable"), checkable}, {QStringLiteral("checked"), checked}};
    };
    // A divider is an entry whose id and title are both empty.
    const QVariantMap divider = item(QString(), QString());
    const auto service = s->makeService();
    QVariantList out{item(QStringLiteral("openData"), QStringLiteral("Open data directory")),
                     item(QStringLiteral("openBinaries"), QStringLiteral("Open binaries directory")), divider,
                     item(QStringLiteral("clone"), QStringLiteral("Clone"))};
    // Left out only when the service could be made and has no binaries to link; if it could not be
    // made, the entry appears unchecked.
    if (!service || !service->linkedBinaries().isEmpty())
        out.append(item(QStringLiteral("symlink"), QStringLiteral("Symlink"), true, service && service->hasLinkedBinaries()));
    out.append(divider);
    if (!s->connectionURL().isEmpty())
        out << item(QStringLiteral("copyURL"), QStringLiteral("Copy Connection URL")) << divider;
    if (service && service->supportsUpdate())
        out << item(QStringLiteral("update"), QStringLiteral("Update")) << divider;
    out << item(QStringLiteral("forceQuit"), QStringLiteral("Force Quit")) << divider
        << item(QStringLiteral("delete"), QStringLiteral("Delete"));
    return out;
}

void ServicesPageModel::openContextMenu(const QString& id)
{
    if (!record(id))
        return;
    // Selects the row first, so the page shows the service that the menu acts on.
    select(id);
    m_menuId = id;
    emit contextMenuChanged();
    // A counter and not a flag, so asking for the same row's menu twice is still a change. It is
    // raised after the id is set and announced, so the menu has its entries by then.
    ++m_contextMenuRequest;
    emit contextMenuRequestChanged();
}

void ServicesPageModel::goBack()
{
    if (canGoBack() && m_hooks.goBack)
        m_hooks.goBack();
}

void ServicesPageModel::goForward()
{
    if (canGoForward() && m_hooks.goForward)
        m_hooks.goForward();
}

double ServicesPageModel::scrollTargetFor(double rowCentre, double viewHeight, double contentHeight) const
{
    return listScrollTarget(rowCentre, viewHeight, contentHeight);
}

// Runs the entry with the given id from contextMenu. A divider's empty id matches no branch and
// does nothing.
void ServicesPageModel::triggerContextItem(const QString& id, const QString& item)
{
    const auto s = record(id);
    if (!s)
        return;
    if (item == u"openData")
        openDataDirectory(id);
    else if (item == u"openBinaries")
        openBinariesDirectory(id);
    else if (item == u"clone")
        clone(id);
    else if (item == u"symlink") {
        if (auto service = s->makeService()) {
            // The link state is read afresh here, so the toggle follows what is linked now and not
            // the tick drawn when the menu was built.
            if (service->hasLinkedBinaries())
                service->unlinkBinaries();
            else
                service->linkBinaries();
        }
    } else if (item == u"copyURL")
        copyConnectionURL(id);
    else if (item == u"update") {
        m_services.updateService(*s);
        setSelected(s->id);
    } else if (item == u"forceQuit")
        forceQuit(id);
    else if (item == u"delete")
        remove(id);
}

// The port is settled first, so a failed search ends with an alert before any data is copied.
void ServicesPageModel::clone(const QString& id)
{
    const auto s = record(id);
    if (!s)
        return;
    auto fail = [this](const QString& informative) { emit alertRequested(QStringLiteral("Failed to Clone Service"), informative); };
    const auto port = clonePort(s->port, m_portSearch);
    if (!port) {
        fail(port.error());
        return;
    }
    // The data folder is copied by cp, which takes as long as the data is large: on a
    // worker; the clone is listed and selected on the main thread once it is there.
    QPointer<ServicesPageModel> self(this);
    ServiceViewModel* services = &m_services;
    // The name and the port text are worked out in the capture list, on the calling thread, before
    // the worker starts.
    QThreadPool::globalInstance()->start([self, services, source = *s, name = m_services.cloneName(s->name),
                                          port = QString::number(*port)] {
        const auto cloned = services->cloneService(source, name, port, true);
        runOnMain([self, cloned] {
            // The page may have been destroyed during the copy; the clone then stays without being
            // selected.
            if (!self)
                return;
            if (!cloned) {
                emit self->alertRequested(QStringLiteral("Failed to Clone Service"), cloned.error());
                return;
            }
            self->setSelected(cloned->id);
        });
    });
}

// Raising a number makes each request a change, even when the list should scroll to the same row
// again.
void ServicesPageModel::requestScroll()
{
    ++m_scrollRequest;
    emit scrollRequestChanged();
}

// There is one alert at a time: a newer one replaces the texts of the one shown.
void ServicesPageModel::showAlert(const QString& message, const QString& informative)
{
    m_alertTitle = message;
    m_alertInformative = informative;
    m_alertShown = true;
    emit alertChanged();
}

void ServicesPageModel::dismissAlert()
{
    if (!m_alertShown)
        return;
    // Only the flag is lowered; title and text keep their values until the next alert.
    m_alertShown = false;
    emit alertChanged();
}

void ServicesPageModel::dismissDeleteQuestion()
{
    if (!m_deleteShown)
        return;
    m_deleteShown = false;
    emit deleteQuestionChanged();
}

// Prepares the question and deletes nothing; confirmDelete does that once the user agrees.
void ServicesPageModel::remove(const QString& id)
{
    if (const auto s = record(id)) {
        m_deleteId = id;
        m_deleteTitle = ServiceViewModel::deleteQuestion(*s);
        m_deleteInformative = ServiceViewModel::deleteInformative();
        m_deleteShown = true;
        emit deleteQuestionChanged();
    }
    // Cleared whether or not the user confirms; the list change selects again.
    setSelected(std::nullopt);
    // Selects the first service in display order at once, while the question is still open.
    ensureSelection();
}

void ServicesPageModel::confirmDelete(const QString& id)
{
    // Looked up again, because the record can have gone while the question was open.
    if (const auto s = record(id))
        m_services.deleteConfirmedService(*s);
}

// Unlike stop(), this acts at once instead of queueing, and forces the service to end before
// taking it out of the registry.
void ServicesPageModel::forceQuit(const QString& id)
{
    const auto s = record(id);
    ExtraService* running = s ? ServiceViewModel::registeredService(*s) : nullptr;
    if (!running)
        return;
    running->forceStop();
    ServicesManager::shared().removeServiceWithPid(running->pidName());
}

void ServicesPageModel::copyConnectionURL(const QString& id)
{
    const auto s = record(id);
    // An empty URL is not passed on, so the clipboard keeps what it held.
    if (s && !s->connectionURL().isEmpty() && m_hooks.copyText)
        m_hooks.copyText(s->connectionURL());
}

// Copies the variables as the record gives them, whereas detail() shows them masked.
void ServicesPageModel::copyEnvironment()
{
    const auto s = selectedRecord();
    if (s && m_hooks.copyText)
        m_hooks.copyText(s->environmentVariables());
}

// If the folder cannot be determined, the reason goes into an alert and nothing is opened.
void ServicesPageModel::openDataDirectory(const QString& id)
{
    const auto s = record(id);
    if (!s || !m_hooks.openUrl)
        return;
    if (const auto folder = s->dataDirectory())
        m_hooks.openUrl(QUrl::fromLocalFile(*folder));
    else
        emit alertRequested(QStringLiteral("The data directory cannot be opened"), folder.error());
}

void ServicesPageModel::openBinariesDirectory(const QString& id)
{
    const auto s = record(id);
    if (!s || !m_hooks.openUrl)
        return;
    if (const auto folder = s->binariesDirectory())
        m_hooks.openUrl(QUrl::fromLocalFile(*folder));
    else
        emit alertRequested(QStringLiteral("The binaries directory cannot be opened"), folder.error());
}

// The rows are built again for the current selection and the index is checked against them: with
// two apps, 0 and 1 are valid and 2 is ignored.
void ServicesPageModel::openExternalApp(int row)
{
    const auto s = selectedRecord();
    const QVariantList apps = actionRows();
    if (!s || row < 0 || row >= apps.size() || !m_hooks.openApp)
        return;
    m_hooks.openApp(apps.at(row).toMap().value(QStringLiteral("title")).toString(), *s);
}

void ServicesPageModel::openDashboard()
{
    // Empty without a selection or while the service is not registered, and nothing is opened
    // then.
    const QString url = detail().value(QStringLiteral("dashboard")).toString();
    if (!url.isEmpty() && m_hooks.openUrl)
        m_hooks.openUrl(QUrl(url));
}

// The log window is given the live service object, so it opens only for a registered service.
void ServicesPageModel::openLogs()
{
    const auto s = selectedRecord();
    ExtraService* running = s ? ServiceViewModel::registeredService(*s) : nullptr;
    if (running && m_hooks.openLogWindow)
        m_hooks.openLogWindow(running);
}

void ServicesPageModel::edit(const QString& id)
{
    const auto s = record(id);
    if (!s)
        return;
    // Without this, reopening 50 ms after closing would let the pending 100 ms reset clear the
    // form under the new sheet.
    m_editReset->cancel();
    m_services.setEditingService(*s);
    setShowingEditSheet(true);
}

void ServicesPageModel::addFromPopover()
{
    // Set before the pane is asked for, so that shown() finds the request when the page appears.
    m_services.setPendingAddServiceSheet(true);
    if (m_hooks.showServicesPane)
        m_hooks.showServicesPane();
}

void ServicesPageModel::manageFromPopover()
{
    if (m_hooks.showServicesPane)
        m_hooks.showServicesPane();
}

} // namespace zenk::servicesui
