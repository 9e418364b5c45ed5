#pragma once

#include "services/optional/AvailableService.h"
#include "services/optional/StoredService.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace zenk {

class ExtraService;

// The single model of the optional services: the stored records (config/services.plist),
// the catalogue (the services host's and this machine's), the create and edit form and
// the operations that install, edit, clone, update and delete services. Everything here
// runs on the main thread unless a method says otherwise.
class ServiceViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY formChanged)
    Q_PROPERTY(QString port READ port WRITE setPort NOTIFY formChanged)
    Q_PROPERTY(bool autoStart READ autoStart WRITE setAutoStart NOTIFY formChanged)
    Q_PROPERTY(bool securedProxy READ securedProxy WRITE setSecuredProxy NOTIFY formChanged)
    Q_PROPERTY(bool isUsingSuggestedPort READ isUsingSuggestedPort NOTIFY formChanged)
    Q_PROPERTY(bool installing READ installing NOTIFY progressChanged)
    Q_PROPERTY(bool initializing READ initializing NOTIFY progressChanged)
    Q_PROPERTY(bool initialized READ initialized NOTIFY progressChanged)
    Q_PROPERTY(double downloadProgress READ downloadProgress NOTIFY progressChanged)
    Q_PROPERTY(bool isFetchingAvailableServices READ isFetchingAvailableServices NOTIFY availableServicesChanged)
    Q_PROPERTY(QString installError READ installError NOTIFY progressChanged)
    Q_PROPERTY(bool pendingAddServiceSheet READ pendingAddServiceSheet WRITE setPendingAddServiceSheet
                   NOTIFY pendingAddServiceSheetChanged)
public:
    static ServiceViewModel& shared();
    // A model that has loaded the list file and fetched nothing (tests; shared() fetches).
    explicit ServiceViewModel(QObject* parent = nullptr);

    // --- stored services ---
    const QList<StoredService>& storedServices() const { return m_storedServices; }
    void setStoredServices(const QList<StoredService>& services);
    void loadStoredServices();
    void persistStoredServices();
    bool assignMissingPeeringPorts();
    QSet<quint16> usedPorts(const std::optional<QUuid>& excluding, bool includePeeringPorts) const;
    QString suggestPeeringPort(const QString& port, const std::optional<QUuid>& excluding) const;
    // The registered running service of a record (by its UUID text), or null.
    static ExtraService* registeredService(const StoredService& record);

    // --- catalogue ---
    const QList<AvailableServicePtr>& availableServices() const { return m_availableServices; }
    void setAvailableServices(const QList<AvailableServicePtr>& entries);
    // Why a type cannot come from this machine (the Debian package to install).
    const QList<SystemServiceCatalogue::Missing>& unavailableOnThisMachine() const { return m_missing; }
    static const QStringList& supportedTypes();
    static const QStringList& serviceTypeOrder();
    // The services host: $ZENK_SERVICES_URL, else the setting "services_api_url"; "" when
    // neither is set (then only this machine's servers are offered).
    static QString servicesHostBase();
    // Looks at this machine (below `systemRoot`) on a worker, then asks the services host;
    // fetching until both have answered (availableServicesChanged each time).
    void fetchAvailableServices(bool onlyLatestVersions);
    void setSystemRoot(const QString& root) { m_systemRoot = root; }
    bool isFetchingAvailableServices() const { return m_isFetching; }
    // Applies a catalogue answer (the request identity must still be current).
    void handleCatalogueAnswer(const QUuid& requestId, const std::optional<QByteArray>& body, const QString& error);
    QUuid availableServicesRequestID() const { return m_requestId; }

    // --- form ---
    QString name() const { return m_name; }
    void setName(const QString& v) { m_name = v; emit formChanged(); }
    QString port() const { return m_port; }
    void setPort(const QString& v) { m_port = v; emit formChanged(); }
    bool autoStart() const { return m_autoStart; }
    void setAutoStart(bool v) { m_autoStart = v; emit formChanged(); }
    bool securedProxy() const { return m_securedProxy; }
    void setSecuredProxy(bool v) { m_securedProxy = v; emit formChanged(); }
    std::optional<QString> suggestedPort() const { return m_suggestedPort; }
    bool isUsingSuggestedPort() const { return m_suggestedPort && *m_suggestedPort == m_port; }
    AvailableServiceCategory selectedCategory() const { return m_selectedCategory; }
    void setSelectedCategory(AvailableServiceCategory category);
    AvailableServicePtr selectedService() const { return m_selectedService; }
    void setSelectedService(const AvailableServicePtr& entry);
    std::optional<StoredService> editingService() const { return m_editingService; }
    void setEditingService(const std::optional<StoredService>& record);
    std::optional<StoredService> recentlyStoredService() const { return m_recentlyStoredService; }
    std::optional<StoredService> updatingService() const { return m_updatingService; }
    bool installing() const { return m_installing; }
    bool initializing() const { return m_initializing; }
    bool initialized() const { return m_initialized; }
    double downloadProgress() const { return m_downloadProgress; }
    // Why the last install failed ("" while none did); cleared by the next attempt and by
    // resetForm(), so the sheet shows it instead of staying in its downloading phase.
    QString installError() const { return m_installError; }
    // A request, made elsewhere (the services popover), that the services page opens its
    // create sheet the next time it is shown.
    bool pendingAddServiceSheet() const { return m_pendingAddServiceSheet; }
    void setPendingAddServiceSheet(bool pending);

    QList<AvailableServicePtr> availableServicesInSelectedCategory() const;
    void refreshSelectedService();
    void resetForm();
    void loadEditingService();
    void suggestName();
    // Starts the background search; the result lands on the main thread later.
    void suggestPort();

    // --- commit (alerts through the alert sink) ---
    bool validateForm();
    void saveService();
    // Stores a newly installed service and prepares it in the background; the completion
    // (optional) gets true on the background thread once it is prepared.
    void addInstalledService(const AvailableServicePtr& entry, const QString& name, const QString& port,
                             std::function<void(bool)> completion = {});
    void applyEdit();
    bool applySettings(const StoredService& target, const QString& name, const QString& port, bool autoStart);

    // --- operations ---
    using InstallCompletion = std::function<void(std::optional<StoredService>, std::optional<QString>)>;
    // Installs the catalogue's entry of `type` on its default port, or on the next port
    // from there that no program and no stored service uses; `portChosen` hears that port
    // before the download starts.
    void installService(const QString& type, InstallCompletion completion, AvailableService::Progress progress = {},
                        std::function<void(const QString& port)> portChosen = {});
    void updateService(const StoredService& service);
    void deleteService(const StoredService& service);
    // The removal itself, once the user said "Delete": the record, its running service,
    // its folders and its login.
    void deleteConfirmedService(const StoredService& service);
    static QString deleteQuestion(const StoredService& service);
    static QString deleteInformative();
    std::expected<StoredService, QString> cloneService(const StoredService& source, const QString& name, const QString& port,
                                                       bool autoStart);
    QString cloneName(const QString& name) const;

    // The modal alerts: a form alert (message, informative text) and the delete question
    // (message, informative text) answered true for "Delete". Defaults: print the alert;
    // answer "Cancel" (nothing is deleted without someone to confirm).
    using AlertSink = std::function<void(const QString& message, const QString& informative)>;
    using Confirmer = std::function<bool(const QString& message, const QString& informative)>;
    void setAlertSink(AlertSink sink) { m_alert = std::move(sink); }
    void setDeleteConfirmer(Confirmer confirm) { m_confirmDelete = std::move(confirm); }

    // Text replacement in a clone's configuration: every id text, and the port as a whole
    // number only (a longer number that merely holds its digits keeps its value).
    static QString rewriteConfigText(const QString& text, const QString& oldId, const QString& newId, const QString& oldPort,
                                     const QString& newPort);

signals:
    void formChanged();
    void progressChanged();
    void storedServicesChanged();
    void availableServicesChanged();
    void selectionChanged();
    void pendingAddServiceSheetChanged();
    void updatingServiceChanged();

private:
    void askServicesHost(bool onlyLatestVersions, const QUuid& requestId);
    void showAlert(const QString& message, const QString& informative);
    void selectFirstServiceOfCategory();
    void storeNewRecord(const StoredService& record, std::function<void(bool)> completion, bool sheetTail);
    void restartRegistered(ExtraService* service);
    StoredService makeRecord(const AvailableServicePtr& entry, const QString& name, const QString& port, bool autoStart,
                             bool secure) const;

    QList<StoredService> m_storedServices;
    QList<AvailableServicePtr> m_availableServices;
    QList<AvailableServicePtr> m_hostServices;
    QList<SystemServiceCatalogue::Missing> m_missing;
    QString m_systemRoot = QStringLiteral("/");
    QUuid m_requestId = QUuid::createUuid();
    std::optional<bool> m_requestOnlyLatest;
    bool m_isFetching = false;
    qint64 m_portSuggestionGeneration = 0;

    QString m_name;
    AvailableServiceCategory m_selectedCategory = AvailableServiceCategory::database;
    AvailableServicePtr m_selectedService = std::make_shared<AvailableService>();
    QString m_port;
    std::optional<QString> m_suggestedPort;
    bool m_autoStart = true;
    bool m_securedProxy = true;
    std::optional<StoredService> m_editingService;
    std::optional<StoredService> m_updatingService;
    std::optional<StoredService> m_recentlyStoredService;
    bool m_installing = false;
    bool m_initializing = false;
    bool m_initialized = false;
    double m_downloadProgress = 0;
    QString m_installError;
    bool m_pendingAddServiceSheet = false;

    AlertSink m_alert;
    Confirmer m_confirmDelete;
};

} // namespace zenk
