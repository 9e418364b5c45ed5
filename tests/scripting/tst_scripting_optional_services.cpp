#include "FakeScriptHost.h"

#include "scripting/ScriptCommands.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace zenk;
using namespace zenk::scripting;
using namespace zenk::scripting::test;

namespace {
const QString mysqlId = QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
const QString redisId = QStringLiteral("A1B2C3D4-2222-3333-4444-55555555EEEE");

std::optional<ScriptOutcome> runCommand(ScriptCommand& command, ScriptHost& host, const ScriptArguments& arguments)
{
    auto outcome = std::make_shared<std::optional<ScriptOutcome>>();
    command.run(host, arguments, [outcome](ScriptOutcome value) { *outcome = std::move(value); });
    return *outcome;
}

std::optional<ScriptOutcome> runCommand(ScriptCommand&& command, ScriptHost& host, const ScriptArguments& arguments)
{
    return runCommand(command, host, arguments);
}

ScriptArguments args(const QString& direct, const QVariantMap& named = {})
{
    return {direct.isEmpty() ? std::nullopt : std::optional<QString>(direct), named};
}

void catalogue(FakeScriptHost& host)
{
    host.catalogueList = {
        {"mysql", "MySQL", "8.0", "3306", "https://downloads.test/mysql-8.0.zip", {"database"}},
        {"mysql", "MySQL", "8.10", "3306", "https://downloads.test/mysql-8.10.zip", {"database"}},
        {"mysql", "MySQL", "8.9", "3306", "https://downloads.test/mysql-8.9.zip", {"database"}},
        {"redis", "Redis", "7.2", "6379", "https://downloads.test/redis.zip", {"cache", "queue"}},
        {"meilisearch", "Meilisearch", "1.8", "", "https://downloads.test/meili.zip", {"search"}},
    };
}

QStringList values(const QVariantList& records, const char* key)
{
    QStringList out;
    for (const QVariant& record : records)
        out << record.toMap().value(QString::fromLatin1(key)).toString();
    return out;
}
} // namespace

class ScriptingOptionalServicesTest : public QObject {
    Q_OBJECT

private slots:
    void availableServices()
    {
        FakeScriptHost host;
        catalogue(host);
        host.stored = {{mysqlId, "mysql", "DB (8.0)", "3306", "8.0"}};
        host.runningByName = {{"DB (8.0)", {true, "active"}}};
        const QVariantList services =
            GetAvailableServicesCommand().perform(host, args({}, {{"withInstalledServices", true}}))->record.value("services").toList();
        // One record per type, sorted by name.
        QCOMPARE(values(services, "name"), (QStringList{"Meilisearch", "MySQL", "Redis"}));
        const QVariantMap mysql = services.at(1).toMap();
        QCOMPARE(mysql.value("status").toString(), QStringLiteral("installed"));
        QCOMPARE(mysql.value("version").toString(), QStringLiteral("8.0"));  // the installed one
        const QVariantMap redis = services.at(2).toMap();
        QCOMPARE(redis.value("status").toString(), QStringLiteral("uninstalled"));
        QCOMPARE(redis.value("category").toString(), QStringLiteral("cache,queue"));
        QCOMPARE(redis.value("installedServices").toString(), QStringLiteral("{}"));
        const QJsonObject installed = QJsonDocument::fromJson(mysql.value("installedServices").toString().toUtf8()).object();
        QCOMPARE(installed.keys(), QStringList{"0"});
        const QJsonObject first = installed.value("0").toObject();
        QCOMPARE(first.value("type").toString(), QStringLiteral("MySQL"));  // the label, not the type
        QCOMPARE(first.value("status").toString(), QStringLiteral("active"));
        QCOMPARE(first.value("documentation").toString(), QStringLiteral("https://zenk.dev/docs/services/mysql"));
        QCOMPARE(first.value("apps").toArray().at(0).toObject().value("name").toString(), QStringLiteral("Adminer"));

        // Without the argument (or with it as text) the JSON is left out; the latest
        // version compares digits by value.
        host.stored.clear();
        const QVariantList plain =
            GetAvailableServicesCommand().perform(host, args({}, {{"withInstalledServices", "true"}}))->record.value("services").toList();
        QCOMPARE(plain.at(1).toMap().value("version").toString(), QStringLiteral("8.10"));
        QCOMPARE(plain.at(1).toMap().value("installedServices").toString(), QString());
    }

    void serviceVersions()
    {
        FakeScriptHost host;
        catalogue(host);
        host.installedBinaries = {"mysql/8.9"};
        const QVariantList versions = GetServiceVersionsCommand().perform(host, args("mysql"))->record.value("services").toList();
        QCOMPARE(values(versions, "version"), (QStringList{"8.10", "8.9", "8.0"}));
        QCOMPARE(values(versions, "status"), (QStringList{"available", "installed", "available"}));
        // A type Zenk has no service for is an unknown item; one it knows without versions
        // in the catalogue is the catalogue's gap.
        QCOMPARE(GetServiceVersionsCommand().perform(host, args("MySQL")).error(),
                 (ScriptError{10, QStringLiteral("Unknown service type \"MySQL\". The types are: mysql, mariadb, postgresql, "
                                                 "mongodb, redis, valkey, meilisearch, typesense, minio, rustfs, vortel.")}));
        QCOMPARE(GetServiceVersionsCommand().perform(host, args("rustfs")).error(),
                 (ScriptError{11, QStringLiteral("No versions found for service type: rustfs")}));
        QCOMPARE(GetServiceVersionsCommand().perform(host, args({})).error(),
                 (ScriptError{10, QStringLiteral("Service type is required.")}));
    }

    void installNamesAndPorts_data()
    {
        QTest::addColumn<QVariantMap>("named");
        QTest::addColumn<QStringList>("storedNames");
        QTest::addColumn<QList<int>>("busy");
        QTest::addColumn<QString>("installed");  // the install asked for, or empty
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("probes");
        const QVariantMap db{{"name", "DB"}, {"version", "8.0"}};
        QTest::newRow("free") << db << QStringList{} << QList<int>{} << "install mysql 8.0 as DB (8.0) on 3306" << "" << 1;
        QTest::newRow("name taken") << QVariantMap{{"name", "DB"}, {"version", "8.0"}, {"port", "3307"}}
                                    << QStringList{"DB (8.0)"} << QList<int>{}
                                    << "install mysql 8.0 as DB (8.0/3307) on 3307" << "" << 1;
        QTest::newRow("both names taken") << QVariantMap{{"name", "DB"}, {"version", "8.0"}, {"port", "3307"}}
                                          << QStringList{"DB (8.0)", "DB (8.0/3307)"} << QList<int>{} << ""
                                          << "Name DB (8.0) is already in use." << 0;
        QTest::newRow("leading zero") << QVariantMap{{"name", "DB"}, {"version", "8.0"}, {"port", "03307"}}
                                      << QStringList{} << QList<int>{} << "install mysql 8.0 as DB (8.0) on 3307" << "" << 1;
        QTest::newRow("letters") << QVariantMap{{"version", "8.0"}, {"port", "abc"}} << QStringList{} << QList<int>{} << ""
                                 << "Port must be a number." << 0;
        QTest::newRow("too big") << QVariantMap{{"version", "8.0"}, {"port", "70000"}} << QStringList{} << QList<int>{} << ""
                                 << "Port must be a number." << 0;
        QTest::newRow("no default port") << QVariantMap{{"version", "1.8"}} << QStringList{} << QList<int>{} << ""
                                         << "Port must be a number." << 0;
        QTest::newRow("port as a number is absent") << QVariantMap{{"version", "8.0"}, {"port", 3310}} << QStringList{}
                                                    << QList<int>{} << "install mysql 8.0 as  (8.0) on 3306" << "" << 1;
        QTest::newRow("busy") << db << QStringList{} << QList<int>{3306} << "" << "Port 3306 is already in use." << 1;
        QTest::newRow("latest is plain text") << QVariantMap{} << QStringList{} << QList<int>{} << ""
                                              << "Service mysql with version latest not found." << 0;
    }

    void installNamesAndPorts()
    {
        QFETCH(QVariantMap, named);
        QFETCH(QStringList, storedNames);
        QFETCH(QList<int>, busy);
        QFETCH(QString, installed);
        QFETCH(QString, error);
        QFETCH(int, probes);
        FakeScriptHost host;
        catalogue(host);
        host.catalogueList[4].type = QStringLiteral("mysql");  // an entry of mysql without a default port
        for (const QString& name : storedNames)
            host.stored.append({QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), "mysql", name, "3399", "8.0"});
        for (int port : busy)
            host.busyPorts.insert(quint16(port));
        InstallServiceCommand command;
        const auto outcome = runCommand(command, host, args("mysql", named));
        QCOMPARE(host.portProbes, probes);
        QCOMPARE(host.catalogueWaits, 1);
        if (!error.isEmpty()) {
            QCOMPARE(outcome->error(), (ScriptError{10, error}));
            QVERIFY(host.calls.isEmpty());
            return;
        }
        // Suspended until the service is stored.
        QVERIFY(!outcome.has_value());
        QCOMPARE(host.calls, QStringList{installed});
    }

    void installAnswersWhenStoredOrFailed()
    {
        FakeScriptHost host;
        catalogue(host);
        InstallServiceCommand command;
        auto outcome = std::make_shared<std::optional<ScriptOutcome>>();
        command.run(host, args("redis", {{"version", "7.2"}, {"port", "6380"}}), [outcome](ScriptOutcome v) { *outcome = v; });
        host.pendingServiceInstall(true);
        QCOMPARE((*outcome)->value().record,
                 (QVariantMap{{"installation_status", "installed"}, {"status", "active"}, {"port", "6380"}}));

        command.run(host, args("redis", {{"version", "7.2"}, {"port", "6381"}}), [outcome](ScriptOutcome v) { *outcome = v; });
        host.pendingServiceInstall(false);
        QCOMPARE(outcome->value().error(), (ScriptError{10, QStringLiteral("Failed to install service.")}));
    }

    void installOfAStoredServiceStartsIt_data()
    {
        QTest::addColumn<bool>("hasObject");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("started");
        QTest::newRow("stopped") << true << "inactive" << true;
        QTest::newRow("running") << true << "active" << false;
        QTest::newRow("no object") << false << "" << false;
    }

    void installOfAStoredServiceStartsIt()
    {
        QFETCH(bool, hasObject);
        QFETCH(QString, status);
        QFETCH(bool, started);
        FakeScriptHost host;
        catalogue(host);
        host.stored = {{redisId, "redis", "Cache", "6380", "7.2"}};
        if (hasObject)
            host.runningById.insert(redisId, {true, status});
        const auto outcome = runCommand(InstallServiceCommand(), host, args("redis", {{"version", "7.2"}, {"port", "6380"}}));
        QCOMPARE(outcome->value().record,
                 (QVariantMap{{"installation_status", "installed"}, {"status", "active"}, {"port", "6380"}}));
        QCOMPARE(host.calls, started ? QStringList{"start service " + redisId} : QStringList{});
        // An empty port matches only an empty stored port: the same call without it installs anew.
        host.calls.clear();
        QVERIFY(!runCommand(InstallServiceCommand(), host, args("redis", {{"version", "7.2"}})).has_value());
        QCOMPARE(host.calls, QStringList{"install redis 7.2 as  (7.2) on 6379"});
    }

    void installedService()
    {
        FakeScriptHost host;
        catalogue(host);
        host.stored = {{redisId, "redis", "Cache", "6380", "7.2"}};
        host.runningById.insert(redisId, {true, "error"});
        GetInstalledServiceCommand command;
        const auto state = [&](const QVariantMap& named) { return command.perform(host, args("redis", named)); };
        QCOMPARE(state({{"version", "7.2"}})->record,
                 (QVariantMap{{"installation_status", "installed"}, {"status", "error"}, {"port", "6380"}}));
        QCOMPARE(state({{"version", "7.2"}, {"port", "6399"}})->record,
                 (QVariantMap{{"installation_status", "uninstalled"}, {"status", "stopped"}, {"port", ""}}));
        QCOMPARE(state({{"version", "7.0"}}).error(), (ScriptError{10, QStringLiteral("Service redis with version 7.0 not found.")}));
        host.runningById.insert(redisId, {false, "active"});  // not an optional service
        QCOMPARE(state({{"version", "7.2"}})->record.value("status").toString(), QStringLiteral("stopped"));
    }

    void listAndReferences()
    {
        FakeScriptHost host;
        // A record named like another's UUID text: the first record in stored order wins.
        host.stored = {{mysqlId, "mysql", redisId, "3306", "8.0"}, {redisId, "redis", "Cache", "6379", "7.2"}};
        host.runningById.insert(redisId, {true, "active"});
        const QVariantList list = ListInstalledServicesCommand().perform(host, {})->record.value("services").toList();
        QCOMPARE(values(list, "status"), (QStringList{"stopped", "active"}));
        QCOMPARE(values(list, "id"), (QStringList{mysqlId, redisId}));

        StopExtraServiceCommand stop;
        QCOMPARE(stop.perform(host, args(redisId))->record.value("id").toString(), mysqlId);
        QCOMPARE(stop.perform(host, args("Cache"))->record,
                 (QVariantMap{{"status", "stopping"}, {"name", "Cache"}, {"id", redisId}}));
        QCOMPARE(stop.perform(host, args(redisId.toLower())).error(),
                 (ScriptError{10, "Service '" + redisId.toLower() + "' not found."}));
        QCOMPARE(stop.perform(host, args({})).error(),
                 (ScriptError{10, QStringLiteral("You must specify which service to stop (name or UUID).")}));
        QCOMPARE(host.calls, QStringList{"stop service " + redisId});
    }

    void startExtraService_data()
    {
        QTest::addColumn<bool>("portBusy");
        QTest::addColumn<QString>("running");  // "" no object; else its status
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("error");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("foreign listener") << true << "" << "" << 20 << QStringList{};
        QTest::newRow("foreign listener, own stopped") << true << "inactive" << "" << 20 << QStringList{};
        QTest::newRow("its own listener") << true << "active" << "running" << 0 << QStringList{};
        QTest::newRow("free, stopped") << false << "inactive" << "starting" << 0 << QStringList{"start service " + mysqlId};
        QTest::newRow("free, no object") << false << "" << "starting" << 0 << QStringList{"make service " + mysqlId};
    }

    void startExtraService()
    {
        QFETCH(bool, portBusy);
        QFETCH(QString, running);
        QFETCH(QString, status);
        QFETCH(int, error);
        QFETCH(QStringList, calls);
        FakeScriptHost host;
        host.stored = {{mysqlId, "mysql", "MySQL", "3306", "8.0"}};
        if (portBusy)
            host.busyPorts.insert(3306);
        if (!running.isEmpty())
            host.runningById.insert(mysqlId, {true, running});
        const auto outcome = StartExtraServiceCommand().perform(host, args("MySQL"));
        if (error)
            QCOMPARE(outcome.error(), (ScriptError{error, QStringLiteral("Port 3306 is already in use.")}));
        else
            QCOMPARE(outcome->record, (QVariantMap{{"installation_status", "installed"}, {"status", status}, {"port", "3306"}}));
        QCOMPARE(host.calls, calls);
    }

    void cloneNamesAndPorts_data()
    {
        QTest::addColumn<QString>("sourcePort");
        QTest::addColumn<QVariantMap>("named");
        QTest::addColumn<QList<int>>("busy");
        QTest::addColumn<QString>("clone");  // the clone asked for, or empty
        QTest::addColumn<QString>("error");
        QTest::newRow("next free port") << "3306" << QVariantMap{} << QList<int>{}
                                        << "clone %1 as MySQL (clone) on 3307" << "";
        QTest::newRow("skips busy ports") << "3306" << QVariantMap{} << QList<int>{3307, 3308}
                                          << "clone %1 as MySQL (clone) on 3309" << "";
        QTest::newRow("given name and port") << "3306" << QVariantMap{{"name", "Copy"}, {"port", "4000"}} << QList<int>{}
                                             << "clone %1 as Copy on 4000" << "";
        QTest::newRow("port text kept as given") << "3306" << QVariantMap{{"port", "+4000"}} << QList<int>{}
                                                 << "clone %1 as MySQL (clone) on +4000" << "";
        QTest::newRow("letters ignored") << "3306" << QVariantMap{{"port", "abc"}} << QList<int>{}
                                         << "clone %1 as MySQL (clone) on 3307" << "";
        QTest::newRow("not started") << "3306" << QVariantMap{{"autoStart", false}} << QList<int>{}
                                     << "clone %1 as MySQL (clone) on 3307 stopped" << "";
        QTest::newRow("name taken") << "3306" << QVariantMap{{"name", "MySQL"}} << QList<int>{} << ""
                                    << "Name 'MySQL' is already in use.";
        QTest::newRow("given port busy") << "3306" << QVariantMap{{"port", "3306"}} << QList<int>{3306} << ""
                                         << "Port 3306 is already in use.";
        QList<int> hundred;
        for (int port = 3307; port <= 3406; ++port)
            hundred << port;
        QTest::newRow("hundred busy") << "3306" << QVariantMap{} << hundred << "" << "Could not find an available port.";
        QTest::newRow("last port") << "65535" << QVariantMap{} << QList<int>{} << "" << "Could not find an available port.";
        QTest::newRow("source without port") << "" << QVariantMap{} << QList<int>{} << "" << "Could not find an available port.";
    }

    void cloneNamesAndPorts()
    {
        QFETCH(QString, sourcePort);
        QFETCH(QVariantMap, named);
        QFETCH(QList<int>, busy);
        QFETCH(QString, clone);
        QFETCH(QString, error);
        FakeScriptHost host;
        host.stored = {{mysqlId, "mysql", "MySQL", sourcePort, "8.0"}};
        for (int port : busy)
            host.busyPorts.insert(quint16(port));
        CloneServiceCommand command;
        auto outcome = std::make_shared<std::optional<ScriptOutcome>>();
        command.run(host, args("MySQL", named), [outcome](ScriptOutcome v) { *outcome = v; });
        // The port search and the copy (cp of the whole data folder) run on workers; the
        // answer comes back on the main thread. Nothing is copied while the command runs.
        QVERIFY(host.calls.isEmpty());
        while (!host.backgroundJobs.empty() || !host.laterJobs.empty()) {
            const bool copyPending = host.calls.isEmpty();
            host.runBackground();
            // The copy was made by a background job, never by a main-thread one.
            const QStringList afterWorkers = host.calls;
            host.runLater();
            if (copyPending)
                QCOMPARE(host.calls, afterWorkers);
        }
        QVERIFY(outcome->has_value());
        if (!error.isEmpty()) {
            QCOMPARE(outcome->value().error(), (ScriptError{10, error}));
            QVERIFY(host.calls.isEmpty());
            return;
        }
        QCOMPARE(host.calls, QStringList{clone.arg(mysqlId)});
        const QVariantMap record = outcome->value()->record;
        QCOMPARE(record.value("id").toString(), QStringLiteral("CLONE-ID"));
        QCOMPARE(record.value("status").toString(),
                 named.value("autoStart", true).toBool() ? QStringLiteral("starting") : QStringLiteral("stopped"));
    }

    void cloneFailureIsReported()
    {
        FakeScriptHost host;
        host.stored = {{mysqlId, "mysql", "MySQL", "3306", "8.0"}};
        host.cloneFailure = QStringLiteral("The port 80 is invalid");
        auto outcome = std::make_shared<std::optional<ScriptOutcome>>();
        CloneServiceCommand().run(host, args("MySQL", {{"port", "80"}}), [outcome](ScriptOutcome v) { *outcome = v; });
        while (!host.backgroundJobs.empty() || !host.laterJobs.empty()) {
            host.runBackground();
            host.runLater();
        }
        QVERIFY(outcome->has_value());
        QCOMPARE(outcome->value().error(),
                 (ScriptError{10, QStringLiteral("Failed to clone service: The port 80 is invalid")}));
    }

    void deleteService()
    {
        FakeScriptHost host;
        host.stored = {{mysqlId, "mysql", "MySQL", "3306", "8.0"}};
        QCOMPARE(DeleteServiceCommand().perform(host, args("MySQL"))->record,
                 (QVariantMap{{"status", "deleted"}, {"name", "MySQL"}, {"id", mysqlId}}));
        QCOMPARE(host.calls, QStringList{"delete " + mysqlId});
        host.calls.clear();
        host.deleteRefusal = QStringLiteral("The folder /etc is outside Zenk's services folder; nothing was deleted.");
        QCOMPARE(DeleteServiceCommand().perform(host, args(mysqlId)).error(), (ScriptError{10, *host.deleteRefusal}));
        QVERIFY(host.calls.isEmpty());
    }

    void versionOrder_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order");
        QTest::newRow("minor by value") << "8.10" << "8.9" << 1;
        QTest::newRow("equal") << "7.2" << "7.2" << 0;
        QTest::newRow("leading zeros") << "1.02" << "1.2" << 0;
        QTest::newRow("longer") << "8.0.1" << "8.0" << 1;
        QTest::newRow("text") << "RELEASE.2024-01" << "RELEASE.2023-12" << 1;
    }

    void versionOrder()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        QCOMPARE(rules::compareVersions(a, b), order);
        QCOMPARE(rules::compareVersions(b, a), -order);
    }
};

QTEST_GUILESS_MAIN(ScriptingOptionalServicesTest)
#include "tst_scripting_optional_services.moc"
