/*
 * Keeps the list of installed optional services and the catalogue of installable ones, and runs
 * the operations that change them: install, edit, clone, update and delete. Catalogue entries come
 * from this machine's servers first and then from the services host, and a request id ties each
 * answer to the newest fetch. An install downloads the entry, stores a new record, prepares it on
 * a worker thread and then starts it on the main thread. Slow work goes to the global thread pool
 * and comes back through runOnMain, where a QPointer guard drops results for a model that is gone.
 * Changes to the stored list are followed by a signal and a save.
 */
#include "services/optional/ServiceViewModel.h"

#include "core/Paths.h"
#include "core/UserDefaults.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/SaveFile.h"
#include "platform/UnreadableFile.h"
#include "runtimes/RuntimeEndpoints.h"
#include "services/ServicesManager.h"
#include "services/optional/ExtraService.h"
#include "services/optional/PortProbes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QOperatingSystemVersion>
#include <QPointer>
#include <QRegularExpression>
#include <QSysInfo>
#include <QThread>
#include <QThreadPool>
#include <QUrlQuery>

namespace zenk {

// Built once, on first use from whichever thread asks first; the local static makes that single
// construction thread-safe. The object is then handed to the application's thread, so that its
// queued slots run there, and it lives until the process ends.
ServiceViewModel& ServiceViewModel::shared()
{
    static ServiceViewModel* instance = [] {
        auto* model = new ServiceViewModel;
        if (QCoreApplication* app = QCoreApplication::instance(); app && model->thread() != app->thread())
            model->moveToThread(app->thread());
        // The first catalogue fetch goes through runOnMain, so it starts on the main thread even
        // when the first caller is a worker.
        QPointer<ServiceViewModel> guard(model);
        runOnMain([guard] {
            if (guard)
                guard->fetchAvailableServices(true);
        });
        return model;
    }();
    return *instance;
}

ServiceViewModel::ServiceViewModel(QObject* parent) : QObject(parent) { loadStoredServices(); }

// Used as the filter when the host's answer is read: handleCatalogueAnswer hands this list to
// AvailableService::fromJson for each element.
const QStringList& ServiceViewModel::supportedTypes()
{
    static const QStringList types{QStringLiteral("mysql"),  QStringLiteral("mariadb"),    QStringLiteral("redis"),
                                   QStringLiteral("valkey"), QStringLiteral("meilisearch"), QStringLiteral("minio"),
                                   QStringLiteral("rustfs"), QStringLiteral("vortel"),      QStringLiteral("postgresql"),
                                   QStringLiteral("typesense"), QStringLiteral("mongodb")};
    return types;
}

// The display order within a category, unlike supportedTypes, whose order has no effect on
// sorting. A type absent from this list sorts behind the listed ones.
const QStringList& ServiceViewModel::serviceTypeOrder()
{
    static const QStringList order{QStringLiteral("mysql"),  QStringLiteral("mariadb"),     QStringLiteral("postgresql"),
                                   QStringLiteral("mongodb"), QStringLiteral("redis"),      QStringLiteral("valkey"),
                                   QStringLiteral("vortel"), QStringLiteral("meilisearch"), QStringLiteral("typesense"),
                                   QStringLiteral("minio"),  QStringLiteral("rustfs")};
    return order;
}

// Without an alert handler the message goes to the log as "message: informative", so a refusal
// still leaves a trace.
void ServiceViewModel::showAlert(const QString& message, const QString& informative)
{
    if (m_alert)
        m_alert(message, informative);
    else
        logLine(message + QStringLiteral(": ") + informative);
}

// --- stored services ---

void ServiceViewModel::setStoredServices(const QList<StoredService>& services)
{
    m_storedServices = services;
    emit storedServicesChanged();
}

// Runs from the constructor. A failed read or decode returns early and leaves the list empty
// without writing anything back to the stored file.
void ServiceViewModel::loadStoredServices()
{
    const QString path = StoredServiceList::filePath();
    auto bytes = readFile(path);
    if (!bytes) {
        logLine(bytes.error());
        return;
    }
    auto decoded = StoredServiceList::decode(*bytes);
    if (!decoded) {
        // The next write replaces the file: keep what could not be read beside it.
        (void)setAsideUnreadableFile(path, KeepUnreadable::copy, decoded.error(),
                                     QStringLiteral("No optional service is listed or started; installing or changing "
                                                    "a service writes a new list."));
        return;
    }
    // The list must be in place before the peering ports are looked at, because
    // assignMissingPeeringPorts edits m_storedServices directly. It saves again only when a port
    // was added, so an unchanged list causes no write at start.
    setStoredServices(*decoded);
    if (assignMissingPeeringPorts())
        persistStoredServices();
}

// A failed save is logged and not passed on: the change stays in memory, and the next successful
// save writes the whole list.
void ServiceViewModel::persistStoredServices()
{
    if (auto saved = saveToFile(StoredServiceList::filePath(), StoredServiceList::encode(m_storedServices)); !saved)
        logLine(QStringLiteral("Failed to persist stored services: ") + saved.error());
}

// Collects ports claimed by stored records, whether or not their services are running; a port that
// does not parse is left out. `excluding` drops both ports of that record, so an edited service
// does not clash with itself.
QSet<quint16> ServiceViewModel::usedPorts(const std::optional<QUuid>& excluding, bool includePeeringPorts) const
{
    QSet<quint16> used;
    for (const StoredService& s : m_storedServices) {
        if (excluding && s.id == *excluding)
            continue;
        if (const auto p = parsePortNumber(s.port))
            used.insert(*p);
        if (includePeeringPorts && s.type.rawValue == QLatin1String("typesense") && s.peeringPort) {
            if (const auto p = parsePortNumber(*s.peeringPort))
                used.insert(*p);
        }
    }
    return used;
}

// Gives each typesense record without a usable peering port one that no stored record claims, and
// returns whether anything changed, so that the caller knows to save.
bool ServiceViewModel::assignMissingPeeringPorts()
{
    QSet<quint16> used = usedPorts(std::nullopt, true);
    bool changed = false;
    for (StoredService& s : m_storedServices) {
        if (s.type.rawValue != QLatin1String("typesense"))
            continue;
        if (parsePortNumber(s.peeringPort.value_or(QString())))
            continue;
        // The second argument is a count: 8107 + 57429 = 65536, so the search covers 8107 to
        // 65535. With no port left the record stays as it is.
        const auto port = firstPortNotExcluded(8107, 57429, used);
        if (!port)
            continue;
        s.peeringPort = QString::number(*port);
        // Reserves the port at once; otherwise a second typesense record in the same pass could be
        // given the same number.
        used.insert(*port);
        changed = true;
    }
    if (changed)
        emit storedServicesChanged();
    return changed;
}

// Proposes a peering port that no other record claims and that differs from `port`, the service's
// own main port, which may not be stored yet. Falls back to "8107" when the search finds nothing.
QString ServiceViewModel::suggestPeeringPort(const QString& port, const std::optional<QUuid>& excluding) const
{
    QSet<quint16> used = usedPorts(excluding, true);
    if (const auto p = parsePortNumber(port))
        used.insert(*p);
    const auto found = findAvailablePort(8107, 57429, used);
    return found ? QString::number(*found) : QStringLiteral("8107");
}

// Finds the live service object of a record by its UUID text, which a registered service carries
// as its pid name. Returns null when none is registered or when the match is not an ExtraService.
ExtraService* ServiceViewModel::registeredService(const StoredService& record)
{
    for (Service* s : ServicesManager::shared().services()) {
        if (s->pidName() == record.uuidText())
            return qobject_cast<ExtraService*>(s);
    }
    return nullptr;
}

// --- catalogue ---

QString ServiceViewModel::servicesHostBase()
{
    // The environment variable wins over the saved setting. When both are empty the base is empty,
    // and askServicesHost then ends the fetch with this machine's entries alone.
    const QString env = qEnvironmentVariable("ZENK_SERVICES_URL");
    if (!env.isEmpty())
        return env;
    return UserDefaults::value(QStringLiteral("services_api_url")).toString();
}

void ServiceViewModel::setAvailableServices(const QList<AvailableServicePtr>& entries)
{
    m_availableServices = entries;
    emit availableServicesChanged();
}

// Refreshes the catalogue in two stages: local servers are detected on a worker and shown, then
// the host is asked. A second call of the same kind during a fetch is ignored, while one with the
// other flag takes over by setting a new m_requestId.
void ServiceViewModel::fetchAvailableServices(bool onlyLatestVersions)
{
    if (m_isFetching && m_requestOnlyLatest && *m_requestOnlyLatest == onlyLatestVersions)
        return;
    const QUuid requestId = QUuid::createUuid();
    m_requestId = requestId;
    m_requestOnlyLatest = onlyLatestVersions;
    m_isFetching = true;
    emit availableServicesChanged();
    // This machine's servers are there whatever the services host answers. Their versions
    // are the programs' own answers, asked on a worker: a server that does not answer
    // never holds up the window.
    QPointer<ServiceViewModel> self(this);
    // The root and owning thread are copied here because the worker must not read members of an
    // object that belongs to another thread.
    const QString root = m_systemRoot;
    QThread* const owner = thread();
    QThreadPool::globalInstance()->start([self, root, owner, requestId, onlyLatestVersions] {
        SystemServiceCatalogue system = SystemServiceCatalogue::detect(root);
        // The entries were created on this worker, and Qt lets an object be moved away only from
        // the thread it lives in. This must therefore happen here, before they are handed to the
        // main thread.
        for (const AvailableServicePtr& entry : std::as_const(system.entries))
            entry->moveToThread(owner);
        runOnMain([self, system, requestId, onlyLatestVersions] {
            // A newer fetch has replaced the id, so this older detection result is dropped and
            // does not go on to ask the host.
            if (!self || self->m_requestId != requestId)
                return;
            self->m_missing = system.missing;
            // The host entries of the last successful answer stay listed behind the fresh local
            // ones, so the list does not shrink while the host is being asked.
            QList<AvailableServicePtr> merged = system.entries;
            merged.append(self->m_hostServices);
            self->setAvailableServices(merged);
            self->askServicesHost(onlyLatestVersions, requestId);
        });
    });
}

// Second stage of a fetch. Each way out ends the fetching state: the empty base does it here, and
// the others go through handleCatalogueAnswer.
void ServiceViewModel::askServicesHost(bool onlyLatestVersions, const QUuid& requestId)
{
    const QString base = servicesHostBase();
    if (base.isEmpty()) {
        m_isFetching = false;
        m_requestOnlyLatest.reset();
        emit availableServicesChanged();
        // During a download or preparation the selection stays put, so the form keeps showing the
        // entry that is being installed.
        if (!m_installing && !m_initializing)
            refreshSelectedService();
        return;
    }

    QUrl url(base);
    // Trailing slashes of the base path are dropped before the fixed part is added: "/v1//" gives
    // "/v1/api/services/" plus the architecture, and a bare "/" gives no doubled slash.
    url.setPath(url.path().remove(QRegularExpression(QStringLiteral("/+$"))) + QStringLiteral("/api/services/")
                + RuntimeEndpoints::machineArch());
    // The query has the opposite sense of the flag: onlyLatestVersions = true sends all=false.
    url.setQuery(QStringLiteral("all=") + (onlyLatestVersions ? QStringLiteral("false") : QStringLiteral("true")));
    if (!RuntimeEndpoints::isAllowed(url)) {
        handleCatalogueAnswer(requestId, std::nullopt, QStringLiteral("the services host must be an https address"));
        return;
    }
    QNetworkRequest request(url);
    request.setTransferTimeout(60000);
    request.setRawHeader("X-Zenk-Version", QCoreApplication::applicationVersion().isEmpty()
                                               ? QByteArray("1.0.0") : QCoreApplication::applicationVersion().toUtf8());
    const QOperatingSystemVersion os = QOperatingSystemVersion::current();
    // Keeps the part before the first dash: a kernel version "6.8.0-45-generic" is sent as
    // "6.8.0".
    request.setRawHeader("X-OS-Version", QSysInfo::kernelVersion().section(u'-', 0, 0).toUtf8());
    Q_UNUSED(os);
    request.setRawHeader("X-Zenk-Debug-Mode", UserDefaults::boolValue(QStringLiteral("debugModeEnabled")) ? "true" : "false");
    // The device id is a random UUID, made at the first request that finds none and saved, so
    // later requests send the same one.
    QString device = UserDefaults::value(QStringLiteral("device_id")).toString();
    if (device.isEmpty()) {
        device = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        UserDefaults::setValue(QStringLiteral("device_id"), device);
    }
    request.setRawHeader("X-Zenk-Device-ID", device.toUtf8());
    // One network manager serves all catalogue requests; it is created at the first one and kept,
    // so connections can be reused.
    static QNetworkAccessManager* manager = new QNetworkAccessManager;
    QNetworkReply* reply = manager->get(request);
    QPointer<ServiceViewModel> self(this);
    connect(reply, &QNetworkReply::finished, this, [self, reply, requestId] {
        reply->deleteLater();
        if (!self)
            return;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Network errors come first because they carry the more precise text. A reply without such
        // an error can still have a status outside 200 to 299, and that counts as a failure too.
        if (reply->error() != QNetworkReply::NoError)
            self->handleCatalogueAnswer(requestId, std::nullopt, reply->errorString());
        else if (status < 200 || status > 299)
            self->handleCatalogueAnswer(requestId, std::nullopt, QStringLiteral("the services host answered %1").arg(status));
        else
            self->handleCatalogueAnswer(requestId, reply->readAll(), {});
    });
}

// Common end of a fetch, for answers and failures alike. An answer to an outdated request is
// dropped before any state is touched, since the newer fetch still owns m_isFetching. On a failure
// the catalogue and the remembered host entries stay as they were.
void ServiceViewModel::handleCatalogueAnswer(const QUuid& requestId, const std::optional<QByteArray>& body, const QString& error)
{
    if (requestId != m_requestId)
        return;
    m_isFetching = false;
    m_requestOnlyLatest.reset();
    emit availableServicesChanged();
    if (!error.isEmpty()) {
        logLine(QStringLiteral("Unable to fetch available services: ") + error);
        return;
    }
    if (!body || body->isEmpty()) {
        logLine(QStringLiteral("Unable to fetch available services: the API returned no data"));
        return;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(*body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        logLine(QStringLiteral("Unable to fetch available services: ") + parseError.errorString());
        return;
    }
    QList<AvailableServicePtr> entries;
    // Elements that fromJson does not accept are skipped one by one, so a single unknown entry
    // does not cost the rest. A document that is not an array yields no elements, and the host
    // part of the catalogue becomes empty.
    for (const QJsonValue& element : doc.array()) {
        if (auto entry = AvailableService::fromJson(element, supportedTypes()))
            entries.append(entry);
    }
    // Remembered apart from the merged list, so that the next fetch can show these entries again
    // before the host has answered.
    m_hostServices = entries;
    // This machine's entries stay in front of the host's.
    QList<AvailableServicePtr> merged;
    for (const AvailableServicePtr& e : m_availableServices) {
        if (e->isFromSystem())
            merged.append(e);
    }
    merged.append(entries);
    setAvailableServices(merged);
    if (!m_installing && !m_initializing)
        refreshSelectedService();
}

// Filters the catalogue by the selected category, then sorts by type. The original index is kept
// beside each entry, so entries of one type stay in catalogue order, with this machine's ahead of
// the host's.
QList<AvailableServicePtr> ServiceViewModel::availableServicesInSelectedCategory() const
{
    const QStringList wanted = catalogueCategories(m_selectedCategory);
    QList<QPair<qsizetype, AvailableServicePtr>> kept;
    for (qsizetype i = 0; i < m_availableServices.size(); ++i) {
        const AvailableServicePtr& e = m_availableServices.at(i);
        for (const QString& c : e->categories) {
            if (wanted.contains(c)) {
                kept.append({i, e});
                // Stops at the first matching category, so an entry that belongs to several wanted
                // categories is listed once.
                break;
            }
        }
    }
    // The position in serviceTypeOrder: mysql gives 0 and redis 4, while an unknown type gives 11,
    // the length of the list, and so lands at the end.
    auto rank = [](const QString& type) {
        const qsizetype at = serviceTypeOrder().indexOf(type);
        return at < 0 ? serviceTypeOrder().size() : at;
    };
    std::stable_sort(kept.begin(), kept.end(), [&](const auto& a, const auto& b) {
        const auto ra = rank(a.second->type), rb = rank(b.second->type);
        return ra != rb ? ra < rb : a.first < b.first;
    });
    QList<AvailableServicePtr> out;
    for (const auto& k : kept)
        out.append(k.second);
    return out;
}

// Changing the category discards the current selection and takes the first entry of the new one.
void ServiceViewModel::setSelectedCategory(AvailableServiceCategory category)
{
    m_selectedCategory = category;
    selectFirstServiceOfCategory();
}

// Null is replaced by an empty entry, because other methods read m_selectedService->label, type or
// version without a null check.
void ServiceViewModel::setSelectedService(const AvailableServicePtr& entry)
{
    m_selectedService = entry ? entry : std::make_shared<AvailableService>();
    emit selectionChanged();
}

void ServiceViewModel::selectFirstServiceOfCategory()
{
    const auto list = availableServicesInSelectedCategory();
    setSelectedService(list.isEmpty() ? nullptr : list.first());
}

// Carries the selection over to a newly loaded catalogue, whose entries are new objects. It tries
// the same entry first, then the first entry of the same type, then the first of the category;
// with an empty category the selection becomes the empty entry.
void ServiceViewModel::refreshSelectedService()
{
    const auto list = availableServicesInSelectedCategory();
    for (const AvailableServicePtr& e : list) {
        if (e->sameEntry(*m_selectedService)) {
            setSelectedService(e);
            return;
        }
    }
    for (const AvailableServicePtr& e : list) {
        if (e->type == m_selectedService->type) {
            setSelectedService(e);
            return;
        }
    }
    setSelectedService(list.isEmpty() ? nullptr : list.first());
}

// Puts the add form back to its defaults. Setting the category also selects its first service, and
// the name and port stay empty until they are suggested or typed. m_editingService is not touched.
void ServiceViewModel::resetForm()
{
    m_name.clear();
    m_port.clear();
    setSelectedCategory(AvailableServiceCategory::database);
    m_autoStart = true;
    m_securedProxy = true;
    m_installing = m_initializing = m_initialized = false;
    m_downloadProgress = 0;
    m_installError.clear();
    m_recentlyStoredService.reset();
    emit formChanged();
    emit progressChanged();
}

void ServiceViewModel::setPendingAddServiceSheet(bool pending)
{
    if (m_pendingAddServiceSheet == pending)
        return;
    m_pendingAddServiceSheet = pending;
    emit pendingAddServiceSheetChanged();
}

// A record switches saveService to editing and fills the form from it. Passing nullopt ends the
// editing and leaves the form fields as they are.
void ServiceViewModel::setEditingService(const std::optional<StoredService>& record)
{
    m_editingService = record;
    loadEditingService();
}

void ServiceViewModel::loadEditingService()
{
    if (!m_editingService)
        return;
    m_name = m_editingService->name;
    m_port = m_editingService->port;
    m_autoStart = m_editingService->autoStart;
    emit formChanged();
}

// Tries ever longer names until one is free. With label "Redis" and version "7.2" the order is
// "Redis", "Redis 7.2", "Redis 7.2 (1)", "Redis 7.2 (2)". The loop has no upper bound but ends,
// because the stored names are finite.
void ServiceViewModel::suggestName()
{
    QSet<QString> taken;
    for (const StoredService& s : m_storedServices)
        taken.insert(s.name);
    QString base = m_selectedService->label;
    if (!taken.contains(base)) {
        setName(base);
        return;
    }
    if (!m_selectedService->version.isEmpty())
        base += u' ' + m_selectedService->version;
    if (!taken.contains(base)) {
        setName(base);
        return;
    }
    for (int counter = 1;; ++counter) {
        const QString candidate = base + QStringLiteral(" (%1)").arg(counter);
        if (!taken.contains(candidate)) {
            setName(candidate);
            return;
        }
    }
}

// Shows the default port at once and looks for a free one on a worker, so that probing does not
// block the window. m_suggestedPort is set only when the result differs from the default.
void ServiceViewModel::suggestPort()
{
    const QString defaultPort = m_selectedService->defaultPort;
    const AvailableServicePtr entry = m_selectedService;
    // Each call takes a new number, which makes the results of earlier searches recognisable as
    // outdated.
    const qint64 generation = ++m_portSuggestionGeneration;
    m_port = defaultPort;
    m_suggestedPort.reset();
    emit formChanged();
    const auto start = parsePortNumber(defaultPort);
    if (!start)
        return;
    // Taken here and copied into the worker, since m_storedServices belongs to this object's
    // thread.
    const QSet<quint16> used = usedPorts(std::nullopt, true);
    QPointer<ServiceViewModel> self(this);
    QThreadPool::globalInstance()->start([self, generation, entry, defaultPort, start = *start, used] {
        // The second argument is how many ports to try, up to 65535: from 3306 that is 65536 -
        // 3306 = 62230.
        const auto found = findAvailablePort(start, 65536 - int(start), used);
        runOnMain([self, generation, entry, defaultPort, found] {
            // The result is dropped when a newer search has begun, another service was selected or
            // the user has typed a port in the meantime; otherwise it would overwrite that input.
            if (!self || self->m_portSuggestionGeneration != generation || self->m_selectedService != entry
                || self->m_port != defaultPort)
                return;
            if (found) {
                self->m_port = QString::number(*found);
                if (self->m_port == defaultPort)
                    self->m_suggestedPort.reset();
                else
                    self->m_suggestedPort = self->m_port;
            } else {
                self->m_port = defaultPort;
                self->m_suggestedPort.reset();
            }
            emit self->formChanged();
        });
    });
}

// --- commit ---

bool ServiceViewModel::validateForm()
{
    // The edited record may keep its own name, so that name is skipped; a new service is compared
    // with every stored record.
    for (const StoredService& s : m_storedServices) {
        if (m_editingService && s.name == m_editingService->name)
            continue;
        if (s.name == m_name) {
            showAlert(QStringLiteral("The name \"%1\" is already taken").arg(m_name),
                      QStringLiteral("Please choose a different name for your service."));
            return false;
        }
    }
    const auto port = parseServicePort(m_port);
    if (!port) {
        showAlert(QStringLiteral("The port %1 is invalid").arg(m_port), QStringLiteral("Please enter a valid port number for your service."));
        return false;
    }
    // Leaving out the edited record also leaves out its peering port, so a typesense service needs
    // the separate check below: its main port must not equal its own peering port. A missing
    // peering port counts as 8107 there.
    const QSet<quint16> used = usedPorts(m_editingService ? std::optional<QUuid>(m_editingService->id) : std::nullopt, true);
    bool clashesOwnPeering = false;
    if (m_editingService && m_editingService->type.rawValue == QLatin1String("typesense")) {
        const auto own = parsePortNumber(m_editingService->peeringPort.value_or(QStringLiteral("8107")));
        clashesOwnPeering = own && *own == *port;
    }
    const bool free = !clashesOwnPeering && !used.contains(*port);
    bool valid;
    // An unchanged port is compared with the stored records only. Probing it would fail whenever
    // the service being edited is itself listening on it.
    if (m_editingService && m_port == m_editingService->port)
        valid = free;
    else
        valid = free && isPortAvailable(*port);
    if (!valid) {
        showAlert(QStringLiteral("The port %1 is already in use").arg(m_port), QStringLiteral("Please choose a different port for your service."));
        return false;
    }
    return true;
}

// Entry point of the form for both cases. An edit is applied straight away; a new service is
// downloaded first and stored only after the download has succeeded.
void ServiceViewModel::saveService()
{
    if (!validateForm())
        return;
    if (m_editingService) {
        applyEdit();
        return;
    }
    m_installing = true;
    m_downloadProgress = 0;
    m_installError.clear();
    emit progressChanged();
    // Entry, name and port are copied now, because the form fields can change while the download
    // runs.
    const AvailableServicePtr entry = m_selectedService;
    const QString name = m_name;
    const QString port = m_port;
    QPointer<ServiceViewModel> self(this);
    entry->install(
        [self](double fraction) {
            // Progress is passed on through runOnMain, so that the member and its signal are
            // touched on the main thread whatever thread reports it.
            runOnMain([self, fraction] {
                if (!self)
                    return;
                self->m_downloadProgress = fraction;
                emit self->progressChanged();
            });
        },
        [self, entry, name, port](const QString& error) {
            if (!self)
                return;
            if (!error.isEmpty()) {
                // The sheet leaves its downloading state and says why.
                self->m_installing = false;
                const QString failed = QStringLiteral("Failed to download ") + entry->label;
                // Avoids a doubled prefix: "timed out" becomes "Failed to download MySQL: timed
                // out", while a text that already starts that way is shown unchanged.
                self->m_installError = error.startsWith(failed) ? error : failed + QStringLiteral(": ") + error;
                emit self->progressChanged();
                self->showAlert(QStringLiteral("Failed to download ") + entry->label, error);
                return;
            }
            self->addInstalledService(entry, name, port);
        });
}

// Builds a record with a fresh id and stores nothing. The peering port and data path are left
// unset; addInstalledService fills them in for typesense.
StoredService ServiceViewModel::makeRecord(const AvailableServicePtr& entry, const QString& name, const QString& port, bool autoStart,
                                           bool secure) const
{
    StoredService record;
    record.id = QUuid::createUuid();
    record.type = {entry->type};
    record.name = name;
    record.port = port;
    record.autoStart = autoStart;
    record.secure = secure;
    record.version = entry->version;
    record.source = entry->source;
    return record;
}

// Moves the form from downloading to preparing, then builds the record from the given name and
// port and the form's current auto-start and proxy choices.
void ServiceViewModel::addInstalledService(const AvailableServicePtr& entry, const QString& name, const QString& port,
                                           std::function<void(bool)> completion)
{
    QPointer<ServiceViewModel> self(this);
    runOnMain([self] {
        if (!self)
            return;
        self->m_installing = false;
        self->m_initializing = true;
        emit self->progressChanged();
    });
    StoredService record = makeRecord(entry, name, port, m_autoStart, m_securedProxy);
    if (record.type.rawValue == QLatin1String("typesense")) {
        // Passing the main port keeps the two ports of this record apart, as the record is not yet
        // in the list that usedPorts reads. The data path depends on the new id, so it too can be
        // set only now.
        record.peeringPort = suggestPeeringPort(port, std::nullopt);
        record.dataPath = StoredService::typesenseDataPath(record.id, record.type);
    }
    storeNewRecord(record, std::move(completion), true);
}

// Shared tail of both install paths. The record is listed and saved on the main thread, its files
// are prepared and linked on a worker, and the main thread starts it. `sheetTail` is true for the
// form, whose state is then reset, and false for installService. `completion` is called on the
// worker thread.
void ServiceViewModel::storeNewRecord(const StoredService& record, std::function<void(bool)> completion, bool sheetTail)
{
    QPointer<ServiceViewModel> self(this);
    runOnMain([self, record] {
        if (!self)
            return;
        self->m_storedServices.append(record);
        emit self->storedServicesChanged();
        self->persistStoredServices();
        self->m_recentlyStoredService = record;
    });
    QThreadPool::globalInstance()->start([self, record, completion, sheetTail] {
        // makeService can return null, so each step checks it. A failed initialize is logged, and
        // the later steps still run.
        if (auto fresh = record.makeService()) {
            if (auto prepared = fresh->initialize(); !prepared)
                logLine(QStringLiteral("Preparing %1 failed: %2").arg(record.name, prepared.error()));
        }
        // Existing links are removed before new ones are made, so the order of these two steps
        // matters: reversed, the service would end up without links.
        if (auto fresh = record.makeService())
            fresh->unlinkBinaries();
        if (auto fresh = record.makeService())
            fresh->linkBinaries();
        runOnMain([self, record, sheetTail] {
            if (!self)
                return;
            // The check prevents a second live object for the same record if one was registered
            // while the files were being prepared.
            if (record.autoStart && !registeredService(record))
                StoredService::startAndRegister(record.makeService());
            if (sheetTail) {
                self->m_name.clear();
                self->m_port.clear();
                self->m_securedProxy = true;
                self->m_autoStart = true;
                self->m_initializing = false;
                self->m_installing = false;
                self->m_initialized = true;
                self->m_recentlyStoredService = record;
                emit self->formChanged();
                emit self->progressChanged();
            }
        });
        if (completion)
            completion(true);
    });
}

// Makes a registered service pick up its new settings: a stopped one is started, a running one
// restarted. Callers hand over the new record with setStoredService first; otherwise it would come
// up with the old one.
void ServiceViewModel::restartRegistered(ExtraService* service)
{
    QPointer<ExtraService> guard(service);
    if (!service->process().isRunning()) {
        service->start();
        return;
    }
    service->restart(false);
}

void ServiceViewModel::applyEdit()
{
    if (!m_editingService)
        return;
    // Starts from a copy of the edited record, so that id, type, version, source and data path
    // survive; only the form's fields are replaced.
    StoredService record = *m_editingService;
    record.name = m_name;
    record.port = m_port;
    record.autoStart = m_autoStart;
    // An existing peering port is kept. The record's own id is excluded from the search, and the
    // new main port is reserved instead of the old one.
    if (record.type.rawValue == QLatin1String("typesense") && !parsePortNumber(record.peeringPort.value_or(QString())))
        record.peeringPort = suggestPeeringPort(m_port, record.id);
    for (qsizetype i = 0; i < m_storedServices.size(); ++i) {
        if (m_storedServices.at(i).id == record.id) {
            m_storedServices[i] = record;
            emit storedServicesChanged();
            persistStoredServices();
            break;
        }
    }
    // Comes after the save, so the file already holds the new settings when the service restarts.
    // Any successful edit restarts a registered service, even one that changes nothing but
    // auto-start; applySettings is more sparing.
    if (ExtraService* running = registeredService(record)) {
        running->setStoredService(record);
        restartRegistered(running);
    }
    setEditingService(std::nullopt);
}

// Changes a stored service without going through the form. Returns true once the record is updated
// and a save has been tried. An empty field or a record that no longer exists gives false without
// an alert; the other refusals explain themselves.
bool ServiceViewModel::applySettings(const StoredService& target, const QString& name, const QString& port, bool autoStart)
{
    if (name.isEmpty() || port.isEmpty())
        return false;
    const auto number = parseServicePort(port);
    if (!number) {
        showAlert(QStringLiteral("The port %1 is invalid").arg(port), QStringLiteral("Please choose a valid port for your service."));
        return false;
    }
    for (const StoredService& s : m_storedServices) {
        if (s.id != target.id && s.name == name) {
            showAlert(QStringLiteral("The name \"%1\" is already taken").arg(name),
                      QStringLiteral("Please choose a different name for your service."));
            return false;
        }
    }
    // Probed only when the port changes, because the service itself may be holding the old one.
    if (port != target.port && !isPortAvailable(*number)) {
        showAlert(QStringLiteral("The port %1 is already in use").arg(port), QStringLiteral("Please choose a different port for your service."));
        return false;
    }
    // `target` is the caller's copy and may be out of date, so the record is looked up by id and
    // the stored version is the one changed.
    qsizetype at = -1;
    for (qsizetype i = 0; i < m_storedServices.size(); ++i) {
        if (m_storedServices.at(i).id == target.id) {
            at = i;
            break;
        }
    }
    if (at < 0)
        return false;
    StoredService& stored = m_storedServices[at];
    // Must be worked out before the assignments below overwrite the old values. Going from port
    // 3306 to 3307 restarts the service; switching auto-start alone is just saved.
    const bool restart = stored.name != name || stored.port != port;
    stored.name = name;
    stored.port = port;
    stored.autoStart = autoStart;
    // A copy, because slots of the signal below may change m_storedServices and so invalidate the
    // reference `stored`.
    const StoredService updated = stored;
    emit storedServicesChanged();
    persistStoredServices();
    if (restart) {
        if (ExtraService* running = registeredService(updated)) {
            running->setStoredService(updated);
            restartRegistered(running);
        }
    }
    return true;
}

// --- operations ---

void ServiceViewModel::installService(const QString& type, InstallCompletion completion, AvailableService::Progress progress,
                                      std::function<void(const QString& port)> portChosen)
{
    // Takes the first entry of the type. Local entries stand in front in the merged catalogue, so
    // a server already on this machine is preferred to a download from the host.
    AvailableServicePtr entry;
    for (const AvailableServicePtr& e : m_availableServices) {
        if (e->type == type) {
            entry = e;
            break;
        }
    }
    if (!entry) {
        completion(std::nullopt, QStringLiteral("No installable service for type ") + type);
        return;
    }
    // With label "MySQL" and version "8.4" the name is "MySQL (8.4)". If that is taken, the port
    // is added, as in "MySQL (8.4/3307)"; if that is taken too, the install is refused before any
    // download.
    QString name = entry->label + QStringLiteral(" (") + entry->version + u')';
    const auto defaultPort = parsePortNumber(entry->defaultPort);
    if (!defaultPort) {
        completion(std::nullopt, QStringLiteral("Service has no valid default port"));
        return;
    }
    // The distribution's own server often holds the default (3306, 5432, 6379): the next
    // port that neither a program nor another stored service uses is taken instead.
    const auto free = findAvailablePort(*defaultPort, 65536 - int(*defaultPort), usedPorts(std::nullopt, true));
    if (!free) {
        completion(std::nullopt, QStringLiteral("No free port from %1 on").arg(*defaultPort));
        return;
    }
    const QString port = QString::number(*free);
    auto taken = [this](const QString& n) {
        return std::any_of(m_storedServices.cbegin(), m_storedServices.cend(), [&](const StoredService& s) { return s.name == n; });
    };
    if (taken(name)) {
        name = entry->label + QStringLiteral(" (") + entry->version + u'/' + port + u')';
        if (taken(name)) {
            completion(std::nullopt, QStringLiteral("Service name ") + name + QStringLiteral(" is already in use"));
            return;
        }
    }
    // Reported before the download starts, so the caller knows the port even while the install is
    // still running.
    if (portChosen)
        portChosen(port);
    QPointer<ServiceViewModel> self(this);
    entry->install(std::move(progress), [self, entry, name, port, completion](const QString& error) {
        if (!self) {
            completion(std::nullopt, QStringLiteral("Service view model deallocated"));
            return;
        }
        if (!error.isEmpty()) {
            completion(std::nullopt, QStringLiteral("Failed to download ") + entry->label);
            return;
        }
        // Services installed this way start automatically and have `secure` off; the form's own
        // fields play no part. The caller's completion receives the record after the preparation
        // steps, not directly after the download.
        const StoredService record = self->makeRecord(entry, name, port, true, false);
        self->storeNewRecord(record, [record, completion](bool) { completion(record, std::nullopt); }, false);
    });
}

// Updates the files on a worker, while m_updatingService marks the record as busy until the main
// thread clears it. A registered service is stopped beforehand and started again afterwards; one
// that is not registered is updated and left unstarted.
void ServiceViewModel::updateService(const StoredService& service)
{
    m_updatingService = service;
    emit updatingServiceChanged();
    QPointer<ServiceViewModel> self(this);
    ExtraService* running = registeredService(service);
    if (running) {
        // Stop, update and start again; the log keeps what it said before the update.
        const QString before = running->logs();
        running->stop();
        QPointer<ExtraService> guard(running);
        QThreadPool::globalInstance()->start([self, guard, service, before] {
            if (auto fresh = service.makeService())
                fresh->update();
            runOnMain([self, guard, before] {
                // The service object may have been destroyed during the update, for instance by a
                // deletion; the guard is then null and nothing is started.
                if (guard) {
                    guard->start();
                    Q_UNUSED(before);
                }
                if (self) {
                    self->m_updatingService.reset();
                    emit self->updatingServiceChanged();
                }
            });
        });
        return;
    }
    QThreadPool::globalInstance()->start([self, service] {
        if (auto fresh = service.makeService())
            fresh->update();
        runOnMain([self] {
            if (self) {
                self->m_updatingService.reset();
                emit self->updatingServiceChanged();
            }
        });
    });
}

QString ServiceViewModel::deleteQuestion(const StoredService& service)
{
    return QStringLiteral("Are you sure you want to delete the service \"%1\"?").arg(service.name);
}

QString ServiceViewModel::deleteInformative() { return QStringLiteral("This action cannot be undone."); }

// Asks through the m_confirmDelete handler. Without a handler nothing is deleted, since the data
// cannot be brought back.
void ServiceViewModel::deleteService(const StoredService& service)
{
    if (!m_confirmDelete || !m_confirmDelete(deleteQuestion(service), deleteInformative()))
        return;
    deleteConfirmedService(service);
}

// Deletes without asking. The record leaves the list and the saved file before the data goes, so
// an interrupted removal does not leave a listed service with half its data. `service` must not
// refer to an element of m_storedServices, because it is still used after removeIf.
void ServiceViewModel::deleteConfirmedService(const StoredService& service)
{
    m_storedServices.removeIf([&](const StoredService& s) { return s.id == service.id; });
    emit storedServicesChanged();
    persistStoredServices();
    service.removeServiceAndData();
}

// Adapts a copied configuration file to its clone: each occurrence of the old id is replaced, then
// the old port wherever it stands as a whole number.
QString ServiceViewModel::rewriteConfigText(const QString& text, const QString& oldId, const QString& newId, const QString& oldPort,
                                            const QString& newPort)
{
    QString out = text;
    out.replace(oldId, newId);
    // An empty old port would give a pattern that matches between ordinary characters and scatter
    // the new port through the text. The digit guards keep longer numbers whole: changing 3306 to
    // 3307 rewrites "port=3306" but leaves "33060" alone.
    if (oldPort != newPort && !oldPort.isEmpty()) {
        const QRegularExpression whole(QStringLiteral("(?<![0-9])") + QRegularExpression::escape(oldPort) + QStringLiteral("(?![0-9])"));
        out.replace(whole, newPort);
    }
    return out;
}

// Copies a service with its data under a new id. Only the form of the port is checked here; a free
// name and a free port are up to the caller. The record is stored after the data has been copied,
// so a failed copy leaves no listed clone.
std::expected<StoredService, QString> ServiceViewModel::cloneService(const StoredService& source, const QString& name,
                                                                      const QString& port, bool autoStart)
{
    if (!parseServicePort(port))
        return std::unexpected(QStringLiteral("The port %1 is invalid").arg(port));
    StoredService clone;
    clone.id = QUuid::createUuid();
    clone.type = source.type;
    clone.name = name;
    clone.port = port;
    if (source.type.rawValue == QLatin1String("typesense"))
        clone.peeringPort = suggestPeeringPort(port, std::nullopt);
    clone.autoStart = autoStart;
    clone.secure = source.secure;
    clone.version = source.version;
    clone.source = source.source;
    // Derived from the clone's own id rather than copied from the source, so that the two do not
    // share a data path.
    clone.dataPath = StoredService::typesenseDataPath(clone.id, clone.type);

    const auto from = source.dataDirectory();
    const auto to = clone.dataDirectory();
    if (!from)
        return std::unexpected(from.error());
    if (!to)
        return std::unexpected(to.error());
    const QString target = QDir::cleanPath(*to);
    // The target must not exist when cp runs: given an existing directory, cp would place the copy
    // inside it instead of making it the target.
    if (QFileInfo::exists(target) && !QDir(target).removeRecursively())
        return std::unexpected(QStringLiteral("Cannot remove ") + target);
    // -a keeps modes, times, links and, where permitted, owners, which database servers depend on.
    // The "--" ends the options, so a path is not taken for one.
    const auto copied = runToEnd({QStringLiteral("/bin/cp"), QStringLiteral("-a"), QStringLiteral("--"), QDir::cleanPath(*from),
                                  target});
    if (!copied) {
        logLine(QStringLiteral("Failed to copy service data from %1 to %2: %3").arg(*from, target, copied.error()));
        return std::unexpected(copied.error());
    }
    // Picks the file in the data folder that names the id or port. Types not listed here have no
    // such file rewritten. A failed rewrite is logged, and the clone is still stored.
    const QString t = source.type.rawValue;
    QString config;
    if (t == QLatin1String("mysql") || t == QLatin1String("mariadb")) config = QStringLiteral("my.cnf");
    else if (t == QLatin1String("postgresql")) config = QStringLiteral("postmaster.opts");
    else if (t == QLatin1String("redis")) config = QStringLiteral("redis.conf");
    else if (t == QLatin1String("valkey")) config = QStringLiteral("valkey.conf");
    else if (t == QLatin1String("mongodb")) config = QStringLiteral("mongod.conf");
    if (!config.isEmpty() && QFileInfo::exists(target + u'/' + config)) {
        const QString path = target + u'/' + config;
        auto bytes = readFile(path);
        std::expected<void, QString> written = bytes ? saveToFile(path, rewriteConfigText(QString::fromUtf8(*bytes), source.uuidText(),
                                                                                          clone.uuidText(), source.port, port)
                                                                            .toUtf8())
                                                     : std::unexpected(bytes.error());
        if (!written)
            logLine(QStringLiteral("Failed to update %1: %2").arg(config, written.error()));
    }
    // These files belong to the source's server and must not go along: postmaster.pid and
    // mongod.lock mark a data folder as in use, and auto.cnf holds the server's unique UUID, which
    // MySQL generates anew when the file is missing.
    QString runtime;
    if (t == QLatin1String("postgresql")) runtime = QStringLiteral("postmaster.pid");
    else if (t == QLatin1String("mysql") || t == QLatin1String("mariadb")) runtime = QStringLiteral("auto.cnf");
    else if (t == QLatin1String("mongodb")) runtime = QStringLiteral("mongod.lock");
    if (!runtime.isEmpty() && QFileInfo::exists(target + u'/' + runtime) && !QFile::remove(target + u'/' + runtime))
        logLine(QStringLiteral("Failed to delete %1: cannot remove").arg(target + u'/' + runtime));

    // Blocking, unlike the other hand-overs, so that the clone is listed and a save has been tried
    // before the links are made, the service starts and the caller gets the record.
    runOnMainBlocking([this, clone] {
        m_storedServices.append(clone);
        emit storedServicesChanged();
        persistStoredServices();
    });
    if (auto fresh = clone.makeService())
        fresh->linkBinaries();
    if (autoStart) {
        QPointer<ServiceViewModel> self(this);
        runOnMain([clone] {
            if (!registeredService(clone))
                StoredService::startAndRegister(clone.makeService());
        });
    }
    return clone;
}

// Suggests a free name for a clone. An existing suffix is cut off first, so clones of clones do
// not pile up: with "Shop (clone)" and "Shop (clone 2)" taken, "Shop (clone 2)" gives the base
// "Shop" and the result "Shop (clone 3)".
QString ServiceViewModel::cloneName(const QString& name) const
{
    static const QRegularExpression suffix(QStringLiteral(" \\(clone( \\d+)?\\)$"));
    const QRegularExpressionMatch m = suffix.match(name);
    const QString base = m.hasMatch() ? name.left(m.capturedStart()) : name;
    auto taken = [this](const QString& n) {
        return std::any_of(m_storedServices.cbegin(), m_storedServices.cend(), [&](const StoredService& s) { return s.name == n; });
    };
    QString candidate = base + QStringLiteral(" (clone)");
    if (!taken(candidate))
        return candidate;
    for (int n = 2; n <= 1000; ++n) {
        candidate = base + QStringLiteral(" (clone %1)").arg(n);
        if (!taken(candidate))
            return candidate;
    }
    // Reached when the numbers up to 1000 are all taken; eight characters of a random UUID then
    // stand in for the number, without another look at the list.
    return base + QStringLiteral(" (clone ") + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toUpper() + u')';
}

} // namespace zenk
