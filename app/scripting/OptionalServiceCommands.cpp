#include "scripting/ScriptCommands.h"
#include "scripting/ScriptHost.h"
#include "platform/LogSafe.h"
#include "services/optional/PortProbes.h"
#include "services/optional/StoredService.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>

namespace zenk::scripting {

namespace {
const QString documentationBase = QStringLiteral("https://zenk.dev/docs/services/");

ScriptError error10(const QString& text) { return {10, text}; }

QVariantList asList(const QList<QVariantMap>& records)
{
    QVariantList list;
    for (const QVariantMap& record : records)
        list.append(record);
    return list;
}

QVariantMap installState(const QString& installation, const QString& status, const QString& port)
{
    return {{QStringLiteral("installation_status"), installation}, {QStringLiteral("status"), status},
            {QStringLiteral("port"), port}};
}

// The status of a record's running service, "stopped" when it has none.
QString runningStatus(ScriptHost& host, const QString& id)
{
    const auto running = host.runningService(id);
    return running ? running->status : QStringLiteral("stopped");
}

// The first record, in stored order, whose UUID text or name is the reference.
std::optional<ScriptStoredService> resolve(ScriptHost& host, const QString& reference)
{
    for (const ScriptStoredService& record : host.storedServices())
        if (record.id == reference || record.name == reference)
            return record;
    return std::nullopt;
}

std::expected<ScriptStoredService, ScriptError> referenced(ScriptHost& host, const ScriptArguments& arguments,
                                                          const QString& verb)
{
    if (!arguments.direct)
        return std::unexpected(
            error10(QStringLiteral("You must specify which service to %1 (name or UUID).").arg(verb)));
    if (auto record = resolve(host, *arguments.direct))
        return *record;
    return std::unexpected(error10(QStringLiteral("Service '") + *arguments.direct + QStringLiteral("' not found.")));
}

QString installedServicesJson(ScriptHost& host, const QString& type, const QString& label)
{
    QJsonObject services;
    int position = 0;
    for (const ScriptStoredService& record : host.storedServices()) {
        if (record.type != type)
            continue;
        const ScriptServiceDetails details = host.serviceDetails(record.id);
        QJsonArray apps;
        for (const auto& [name, action] : details.apps)
            apps.append(QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("action"), action}});
        const auto running = host.runningServiceNamed(record.name);
        services.insert(QString::number(position++),
                        QJsonObject{{QStringLiteral("name"), record.name},
                                    {QStringLiteral("type"), label},
                                    {QStringLiteral("port"), record.port},
                                    {QStringLiteral("status"), running ? running->status : QStringLiteral("stopped")},
                                    {QStringLiteral("version"), record.version},
                                    {QStringLiteral("apps"), apps},
                                    {QStringLiteral("env"), details.env},
                                    {QStringLiteral("documentation"), documentationBase + type},
                                    {QStringLiteral("connectionURL"), details.connectionURL}});
    }
    return rules::jsonText(services);
}
} // namespace

ScriptOutcome GetAvailableServicesCommand::perform(ScriptHost& host, const ScriptArguments& arguments)
{
    const bool withInstalled = arguments.boolean(QStringLiteral("withInstalledServices")).value_or(false);
    // Groups by type, in catalogue order.
    QList<std::pair<QString, QList<ScriptCatalogueEntry>>> groups;
    for (const ScriptCatalogueEntry& entry : host.catalogue()) {
        auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == entry.type; });
        if (group == groups.end())
            groups.append({entry.type, {entry}});
        else
            group->second.append(entry);
    }
    const QList<ScriptStoredService> stored = host.storedServices();
    QList<QVariantMap> records;
    for (const auto& [type, entries] : groups) {
        const ScriptCatalogueEntry* latest = &entries.first();
        for (const ScriptCatalogueEntry& entry : entries)
            if (rules::compareVersions(entry.version, latest->version) > 0)
                latest = &entry;
        const auto installed = std::find_if(stored.begin(), stored.end(), [&](const auto& r) { return r.type == type; });
        const ScriptCatalogueEntry& first = entries.first();
        records.append({{QStringLiteral("name"), first.label},
                        {QStringLiteral("type"), type},
                        {QStringLiteral("default_port"), first.defaultPort},
                        {QStringLiteral("status"), installed != stored.end() ? QStringLiteral("installed") : QStringLiteral("uninstalled")},
                        {QStringLiteral("version"), installed != stored.end() ? installed->version : latest->version},
                        {QStringLiteral("category"), first.categories.join(QLatin1Char(','))},
                        {QStringLiteral("installedServices"), withInstalled ? installedServicesJson(host, type, first.label) : QString()}});
    }
    std::stable_sort(records.begin(), records.end(), [](const QVariantMap& a, const QVariantMap& b) {
        return a.value(QStringLiteral("name")).toString() < b.value(QStringLiteral("name")).toString();
    });
    return ScriptResult::ofRecord({{QStringLiteral("services"), asList(records)}});
}

ScriptOutcome GetServiceVersionsCommand::perform(ScriptHost& host, const ScriptArguments& arguments)
{
    if (!arguments.direct)
        return std::unexpected(error10(QStringLiteral("Service type is required.")));
    QList<ScriptCatalogueEntry> entries;
    for (const ScriptCatalogueEntry& entry : host.catalogue())
        if (entry.type == *arguments.direct)
            entries.append(entry);
    if (entries.isEmpty()) {
        // A type Zenk has no service for is an unknown item, like an unknown site or
        // version; a type it knows that the catalogue has no versions of is the other case.
        const QStringList types = StoredService::knownTypes();
        if (!types.contains(*arguments.direct))
            return std::unexpected(error10(QStringLiteral("Unknown service type \"%1\". The types are: %2.")
                                               .arg(*arguments.direct, types.join(QStringLiteral(", ")))));
        return std::unexpected(ScriptError{11, QStringLiteral("No versions found for service type: ") + *arguments.direct});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return rules::compareVersions(a.version, b.version) > 0;
    });
    QList<QVariantMap> records;
    for (const ScriptCatalogueEntry& entry : entries)
        records.append({{QStringLiteral("name"), entry.label},
                        {QStringLiteral("type"), entry.type},
                        {QStringLiteral("default_port"), entry.defaultPort},
                        {QStringLiteral("status"), host.binariesPresent(entry) ? QStringLiteral("installed") : QStringLiteral("available")},
                        {QStringLiteral("version"), entry.version},
                        {QStringLiteral("category"), entry.categories.join(QLatin1Char(','))}});
    return ScriptResult::ofRecord({{QStringLiteral("services"), asList(records)}});
}

namespace {
void install(ScriptHost& host, const ScriptArguments& arguments, ScriptCompletion done)
{
    if (!arguments.direct) {
        done(std::unexpected(error10(QStringLiteral("You must specify which service to check."))));
        return;
    }
    const QString type = *arguments.direct;
    const QString name = arguments.text(QStringLiteral("name")).value_or(QString());
    const QString port = arguments.text(QStringLiteral("port")).value_or(QString());
    const QString version = arguments.text(QStringLiteral("version")).value_or(QStringLiteral("latest"));
    const QString firstName = name + QStringLiteral(" (") + version + QLatin1Char(')');
    qInfo().noquote() << "Received install service command with service" << logSafeShort(type) << "and version" << logSafeShort(version);

    const QList<ScriptStoredService> stored = host.storedServices();
    // The port takes part even when empty: an empty port matches only an empty stored port.
    for (const ScriptStoredService& record : stored) {
        if (record.type != type || record.version != version || record.port != port)
            continue;
        const auto running = host.runningService(record.id);
        if (running && running->optional && running->status != QLatin1String("active"))
            host.startRunningService(record.id);
        done(ScriptResult::ofRecord(installState(QStringLiteral("installed"), QStringLiteral("active"), record.port)));
        return;
    }

    std::optional<ScriptCatalogueEntry> entry;
    for (const ScriptCatalogueEntry& candidate : host.catalogue())
        if (candidate.type == type && candidate.version == version) {
            entry = candidate;
            break;
        }
    if (!entry) {
        done(std::unexpected(error10(QStringLiteral("Service ") + type + QStringLiteral(" with version ") + version
                                     + QStringLiteral(" not found."))));
        return;
    }
    const auto number = parsePortNumber(port.isEmpty() ? entry->defaultPort : port);
    if (!number) {
        done(std::unexpected(error10(QStringLiteral("Port must be a number."))));
        return;
    }
    const QString canonicalPort = QString::number(*number);
    const auto nameTaken = [&](const QString& candidate) {
        return std::any_of(stored.begin(), stored.end(), [&](const auto& r) { return r.name == candidate; });
    };
    QString chosen = firstName;
    if (nameTaken(chosen)) {
        chosen = name + QStringLiteral(" (") + version + QLatin1Char('/') + canonicalPort + QLatin1Char(')');
        if (nameTaken(chosen)) {
            done(std::unexpected(error10(QStringLiteral("Name ") + firstName + QStringLiteral(" is already in use."))));
            return;
        }
    }
    if (!host.isPortAvailable(*number)) {
        done(std::unexpected(error10(QStringLiteral("Port ") + canonicalPort + QStringLiteral(" is already in use."))));
        return;
    }
    // A failed download is an error as the caller sees it (the failure record is not sent).
    host.installService(*entry, chosen, canonicalPort, [done = std::move(done), canonicalPort](bool installed) {
        if (installed)
            done(ScriptResult::ofRecord(installState(QStringLiteral("installed"), QStringLiteral("active"), canonicalPort)));
        else
            done(std::unexpected(error10(QStringLiteral("Failed to install service."))));
    });
}
} // namespace

void CatalogueScriptCommand::run(ScriptHost& host, const ScriptArguments& arguments, ScriptCompletion done)
{
    host.withCatalogue([this, &host, arguments, done = std::move(done)] { done(perform(host, arguments)); });
}

void InstallServiceCommand::run(ScriptHost& host, const ScriptArguments& arguments, ScriptCompletion done)
{
    host.withCatalogue([&host, arguments, done = std::move(done)] { install(host, arguments, done); });
}

ScriptOutcome GetInstalledServiceCommand::perform(ScriptHost& host, const ScriptArguments& arguments)
{
    if (!arguments.direct)
        return std::unexpected(error10(QStringLiteral("You must specify which service to check.")));
    const QString type = *arguments.direct;
    const QString version = arguments.text(QStringLiteral("version")).value_or(QStringLiteral("latest"));
    const QString port = arguments.text(QStringLiteral("port")).value_or(QString());
    qInfo().noquote() << "Received check installed service command with service" << logSafeShort(type) << "and version"
                      << logSafeShort(version);
    const QList<ScriptCatalogueEntry> catalogue = host.catalogue();
    if (std::none_of(catalogue.begin(), catalogue.end(),
                     [&](const auto& e) { return e.type == type && e.version == version; }))
        return std::unexpected(error10(QStringLiteral("Service ") + type + QStringLiteral(" with version ") + version
                                       + QStringLiteral(" not found.")));
    for (const ScriptStoredService& record : host.storedServices()) {
        if (record.type != type || record.version != version || (!port.isEmpty() && record.port != port))
            continue;
        const auto running = host.runningService(record.id);
        const QString status = running && running->optional ? running->status : QStringLiteral("stopped");
        return ScriptResult::ofRecord(installState(QStringLiteral("installed"), status, record.port));
    }
    return ScriptResult::ofRecord(installState(QStringLiteral("uninstalled"), QStringLiteral("stopped"), QString()));
}

ScriptOutcome ListInstalledServicesCommand::perform(ScriptHost& host, const ScriptArguments&)
{
    QList<QVariantMap> records;
    for (const ScriptStoredService& record : host.storedServices())
        records.append({{QStringLiteral("id"), record.id},
                        {QStringLiteral("name"), record.name},
                        {QStringLiteral("type"), record.type},
                        {QStringLiteral("port"), record.port},
                        {QStringLiteral("version"), record.version},
                        {QStringLiteral("status"), runningStatus(host, record.id)}});
    return ScriptResult::ofRecord({{QStringLiteral("services"), asList(records)}});
}

void CloneServiceCommand::run(ScriptHost& host, const ScriptArguments& arguments, ScriptCompletion done)
{
    const auto source = referenced(host, arguments, QStringLiteral("clone"));
    if (!source) {
        done(std::unexpected(source.error()));
        return;
    }
    const std::optional<QString> port = arguments.text(QStringLiteral("port"));
    const bool autoStart = arguments.boolean(QStringLiteral("autoStart")).value_or(true);
    const std::optional<QString> name = arguments.text(QStringLiteral("name"));
    QString cloneName;
    if (name) {
        const QList<ScriptStoredService> stored = host.storedServices();
        if (std::any_of(stored.begin(), stored.end(), [&](const auto& r) { return r.name == *name; })) {
            done(std::unexpected(error10(QStringLiteral("Name '") + *name + QStringLiteral("' is already in use."))));
            return;
        }
        cloneName = *name;
    } else {
        cloneName = host.cloneName(source->name);
    }

    // The data folder is copied by cp, which takes as long as the data is large: on a
    // worker, after any port search; the answer on the main thread.
    ScriptHost* target = &host;
    auto finish = [target, source = *source, cloneName, autoStart, done](const QString& clonePort) {
        target->inBackground([target, id = source.id, cloneName, clonePort, autoStart, done] {
            const auto clone = target->cloneService(id, cloneName, clonePort, autoStart);
            target->later([clone, clonePort, autoStart, done] {
                if (!clone) {
                    done(std::unexpected(error10(QStringLiteral("Failed to clone service: ") + clone.error())));
                    return;
                }
                done(ScriptResult::ofRecord(
                    {{QStringLiteral("installation_status"), QStringLiteral("installed")},
                     {QStringLiteral("status"), autoStart ? QStringLiteral("starting") : QStringLiteral("stopped")},
                     {QStringLiteral("port"), clonePort},
                     {QStringLiteral("name"), clone->name},
                     {QStringLiteral("id"), clone->id}}));
            });
        });
    };
    if (port) {
        if (const auto number = parsePortNumber(*port)) {
            if (!host.isPortAvailable(*number)) {
                done(std::unexpected(error10(QStringLiteral("Port ") + *port + QStringLiteral(" is already in use."))));
                return;
            }
            finish(*port);
            return;
        }
    }
    // No usable port given: the first free one after the source's, up to 100 probes, on a worker.
    const auto sourcePort = parsePortNumber(source->port);
    const QString noPort = QStringLiteral("Could not find an available port.");
    if (!sourcePort || *sourcePort == 65535) {
        done(std::unexpected(error10(noPort)));
        return;
    }
    host.inBackground([target, start = quint16(*sourcePort + 1), finish, done, noPort] {
        const std::optional<quint16> found = target->findAvailablePort(start, 100);
        target->later([found, finish, done, noPort] {
            if (found)
                finish(QString::number(*found));
            else
                done(std::unexpected(error10(noPort)));
        });
    });
}

ScriptOutcome DeleteServiceCommand::perform(ScriptHost& host, const ScriptArguments& arguments)
{
    const auto record = referenced(host, arguments, QStringLiteral("delete"));
    if (!record)
        return std::unexpected(record.error());
    if (const auto deleted = host.deleteService(record->id); !deleted)
        return std::unexpected(error10(deleted.error()));
    return ScriptResult::ofRecord({{QStringLiteral("status"), QStringLiteral("deleted")},
                                   {QStringLiteral("name"), record->name},
                                   {QStringLiteral("id"), record->id}});
}

ScriptOutcome StartExtraServiceCommand::perform(ScriptHost& host, const ScriptArguments& arguments)
{
    if (arguments.direct)
        qInfo().noquote() << "Received start service command with service" << logSafeShort(*arguments.direct);
    const auto record = referenced(host, arguments, QStringLiteral("start"));
    if (!record)
        return std::unexpected(record.error());
    const QString& port = record->port;
    const auto running = host.runningService(record->id);
    if (const auto number = parsePortNumber(port); number && !host.isPortAvailable(*number)) {
        // Its own listener is no conflict.
        if (running && running->optional && running->status == QLatin1String("active"))
            return ScriptResult::ofRecord(installState(QStringLiteral("installed"), QStringLiteral("running"), port));
        return std::unexpected(ScriptError{20, QStringLiteral("Port ") + port + QStringLiteral(" is already in use.")});
    }
    if (running)
        host.startRunningService(record->id);
    else
        host.makeAndStartService(record->id);
    return ScriptResult::ofRecord(installState(QStringLiteral("installed"), QStringLiteral("starting"), port));
}

ScriptOutcome StopExtraServiceCommand::perform(ScriptHost& host, const ScriptArguments& arguments)
{
    if (arguments.direct)
        qInfo().noquote() << "Received stop service command with service" << logSafeShort(*arguments.direct);
    const auto record = referenced(host, arguments, QStringLiteral("stop"));
    if (!record)
        return std::unexpected(record.error());
    const auto running = host.runningService(record->id);
    const bool stopping = running && running->optional;
    if (stopping)
        host.stopRunningService(record->id);
    return ScriptResult::ofRecord({{QStringLiteral("status"), stopping ? QStringLiteral("stopping") : QStringLiteral("stopped")},
                                   {QStringLiteral("name"), record->name},
                                   {QStringLiteral("id"), record->id}});
}

} // namespace zenk::scripting
