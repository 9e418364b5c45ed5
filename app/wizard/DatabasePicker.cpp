/*
 * Decides what the database row offers and what a choice does to the wizard. menu builds the
 * entries, and each option carries a value string: a bare engine name, or "service:" or "install:"
 * followed by an id or a type. currentValue gives the selection in the same form, choose takes
 * such a string apart and calls the wizard, and reconcile moves the selection off a service that
 * is no longer stored. The object's own methods apply these rules to the shared service model, and
 * changes there or in the wizard come out as entriesChanged.
 */
#include "wizard/DatabasePicker.h"

#include "services/optional/ServiceViewModel.h"
#include "sites/SiteEnvFile.h"
#include "wizard/WizardViewModel.h"

#include <QVariantMap>

namespace zenk {

namespace {

// These are the wizard's engine names, while the next list holds the service types. They differ
// for PostgreSQL, "pgsql" against "postgresql", so a type has to go through
// WizardViewModel::databaseOption before it is compared with an engine.
const QStringList kServerEngines{QStringLiteral("mysql"), QStringLiteral("mariadb"), QStringLiteral("pgsql")};
const QStringList kServerTypes{QStringLiteral("mysql"), QStringLiteral("mariadb"), QStringLiteral("postgresql")};

QString serviceValue(const StoredService& service)
{
    // choose cuts this prefix off by its length of eight characters, so the two have to change
    // together.
    return QStringLiteral("service:") + service.uuidText();
}

QList<AvailableServiceEntry> catalogue()
{
    QList<AvailableServiceEntry> entries;
    for (const AvailableServicePtr& service : ServiceViewModel::shared().availableServices())
        if (service)
            entries.append({service->type, service->label});
    return entries;
}

} // namespace

QString DatabasePicker::displayName(const QString& engine)
{
    if (engine == QLatin1String("sqlite"))
        return QStringLiteral("SQLite");
    if (engine == QLatin1String("mysql"))
        return QStringLiteral("MySQL");
    if (engine == QLatin1String("mariadb"))
        return QStringLiteral("MariaDB");
    if (engine == QLatin1String("pgsql"))
        return QStringLiteral("PostgreSQL");
    if (engine == QLatin1String("sqlsrv"))
        return QStringLiteral("SQL Server");
    // An engine not listed above is shown under its raw name.
    return engine;
}

QList<StoredService> DatabasePicker::databaseServices(const QList<StoredService>& stored)
{
    QList<StoredService> out;
    for (const StoredService& service : stored)
        if (kServerTypes.contains(service.type.rawValue))
            out.append(service);
    return out;
}

QList<DatabasePicker::Entry> DatabasePicker::menu(const QList<StoredService>& stored,
                                                  const QList<AvailableServiceEntry>& available)
{
    // These two are offered whatever services are stored.
    QList<Entry> entries{{Entry::Kind::Option, QStringLiteral("SQLite"), QStringLiteral("sqlite")},
                         {Entry::Kind::Option, QStringLiteral("SQL Server"), QStringLiteral("sqlsrv")}};
    const QList<StoredService> services = databaseServices(stored);
    for (const QString& engine : kServerEngines) {
        QList<StoredService> ofEngine;
        for (const StoredService& service : services)
            if (WizardViewModel::databaseOption(service.type.rawValue) == engine)
                ofEngine.append(service);
        if (ofEngine.isEmpty())
            continue;
        const QString display = displayName(engine);
        bool header = false;
        // One service whose name does not begin with the engine's name is enough to need a header.
        // "MySQL 8" and "mysql test" go without one; add a service called "Shop" and the header
        // "MySQL" stands above all three.
        for (const StoredService& service : ofEngine)
            header = header || !service.name.toLower().startsWith(display.toLower());
        if (header)
            entries.append({Entry::Kind::Header, display, {}});
        for (const StoredService& service : ofEngine)
            entries.append({Entry::Kind::Option, service.name, serviceValue(service)});
    }

    QList<SiteServiceRecord> records;
    // Every stored service is passed on, not just the database ones. The type check in the loop
    // below then limits the install entries to the three server types.
    for (const StoredService& service : stored)
        records.append(SiteServiceRecord{service.uuidText(), service.name, service.type.rawValue, service.port,
                                         service.version, {}});
    QList<Entry> installs;
    for (const AvailableServiceEntry& choice :
         SiteEnvFile::serviceChoices(SiteServiceCategory::Database, records, available)) {
        if (kServerTypes.contains(choice.type))
            installs.append({Entry::Kind::Option, QStringLiteral("Install ") + choice.label + QChar(0x2026),
                             QStringLiteral("install:") + choice.type});
    }
    // The divider is added only with something to put under it, so the menu does not end in a
    // line.
    if (!installs.isEmpty()) {
        entries.append({Entry::Kind::Divider, {}, {}});
        entries += installs;
    }
    return entries;
}

QString DatabasePicker::currentValue(const QString& database, const std::optional<QUuid>& serviceId,
                                     const QList<StoredService>& stored)
{
    // An id that matches no stored database service falls through to the engine name. For a server
    // engine such as "mysql" that name is not the value of a menu entry, and reconcile is what
    // replaces such a selection.
    if (serviceId) {
        for (const StoredService& service : databaseServices(stored))
            if (service.id == *serviceId)
                return serviceValue(service);
    }
    return database;
}

void DatabasePicker::choose(WizardViewModel& wizard, const QString& value, const QList<StoredService>& stored)
{
    if (value.startsWith(QLatin1String("service:"))) {
        const QUuid id = QUuid::fromString(value.mid(8));
        // Text that is not a UUID gives a null id, and the wizard is left as it was.
        if (id.isNull())
            return;
        // The id is looked up in the current list, because the entry may come from a menu built
        // before the service was removed. Without a match nothing changes.
        for (const StoredService& service : databaseServices(stored)) {
            if (service.id != id)
                continue;
            // The engine is derived from the service's type, so the wizard receives an engine and
            // an id that belong together.
            if (const auto engine = WizardViewModel::databaseOption(service.type.rawValue))
                wizard.chooseDatabase(*engine, service.id.toString(QUuid::WithoutBraces));
            return;
        }
        return;
    }
    if (value.startsWith(QLatin1String("install:"))) {
        // This prefix is eight characters long too. "install:postgresql" passes on "postgresql",
        // which is the service type and not the engine name.
        wizard.installDatabaseService(value.mid(8));
        return;
    }
    // A value without either prefix is taken as an engine name, as with "sqlite" and "sqlsrv".
    wizard.chooseDatabase(value);
}

void DatabasePicker::reconcile(WizardViewModel& wizard, const QList<StoredService>& stored)
{
    const QList<StoredService> services = databaseServices(stored);
    // A selected service that is still stored is kept, and the wizard is not touched.
    if (const auto id = wizard.databaseServiceId()) {
        for (const StoredService& service : services)
            if (service.id == *id)
                return;
    }
    const QString database = wizard.database();
    // An engine without a service type needs no stored service, so it is chosen again by name
    // alone.
    if (!WizardViewModel::serviceType(database)) {
        wizard.chooseDatabase(database);
        return;
    }
    // The first match in stored order wins. For "pgsql" and stored types mysql, postgresql,
    // postgresql, the second service is chosen.
    for (const StoredService& service : services) {
        if (WizardViewModel::databaseOption(service.type.rawValue) == database) {
            wizard.chooseDatabase(database, service.id.toString(QUuid::WithoutBraces));
            return;
        }
    }
    // A server engine with no stored service has nothing to run on, so the choice falls back to an
    // engine that needs none.
    wizard.chooseDatabase(QStringLiteral("sqlite"));
}

DatabasePicker::DatabasePicker(QObject* parent)
    : QObject(parent)
{
    ServiceViewModel& services = ServiceViewModel::shared();
    // The entries and the current value share one notify signal, so a change in either list makes
    // the view read both again.
    connect(&services, &ServiceViewModel::storedServicesChanged, this, &DatabasePicker::entriesChanged);
    connect(&services, &ServiceViewModel::availableServicesChanged, this, &DatabasePicker::entriesChanged);
}

void DatabasePicker::setWizard(WizardViewModel* wizard)
{
    // The earlier wizard is disconnected first, so its signals stop arriving and setting the same
    // wizard twice does not connect twice. Null unbinds the row. The pointer is a plain one, so
    // the wizard must outlive the row or be replaced before it goes.
    if (m_wizard)
        disconnect(m_wizard, nullptr, this, nullptr);
    m_wizard = wizard;
    if (m_wizard)
        connect(m_wizard, &WizardViewModel::databaseChanged, this, &DatabasePicker::entriesChanged);
    emit entriesChanged();
}

QVariantList DatabasePicker::entriesForView() const
{
    QVariantList out;
    for (const Entry& entry : menu(ServiceViewModel::shared().storedServices(), catalogue())) {
        const QString kind = entry.kind == Entry::Kind::Option ? QStringLiteral("option")
            : entry.kind == Entry::Kind::Header                ? QStringLiteral("header")
                                                               : QStringLiteral("divider");
        out.append(QVariantMap{{QStringLiteral("kind"), kind},
                               {QStringLiteral("text"), entry.text},
                               {QStringLiteral("value"), entry.value}});
    }
    return out;
}

QString DatabasePicker::currentValue() const
{
    // Without a wizard the row has no selection, though entriesForView still lists the menu.
    if (!m_wizard)
        return {};
    return currentValue(m_wizard->database(), m_wizard->databaseServiceId(),
                        ServiceViewModel::shared().storedServices());
}

void DatabasePicker::choose(const QString& value)
{
    if (m_wizard)
        choose(*m_wizard, value, ServiceViewModel::shared().storedServices());
}

void DatabasePicker::appear()
{
    if (!m_wizard)
        return;
    // Reconciling needs only the stored services, so it does not wait for the catalogue, which
    // affects just the install entries.
    reconcile(*m_wizard, ServiceViewModel::shared().storedServices());
    if (ServiceViewModel::shared().availableServices().isEmpty())
        ServiceViewModel::shared().fetchAvailableServices(true);
}

} // namespace zenk
