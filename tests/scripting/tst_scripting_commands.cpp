#include "FakeScriptHost.h"

#include "scripting/ScriptCommands.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

using namespace zenk;
using namespace zenk::scripting;
using namespace zenk::scripting::test;

namespace {
// The outcome a command handed over, or none while it still waits.
std::optional<ScriptOutcome> runCommand(ScriptCommand& command, ScriptHost& host, const ScriptArguments& arguments)
{
    auto outcome = std::make_shared<std::optional<ScriptOutcome>>();
    auto count = std::make_shared<int>(0);
    command.run(host, arguments, [outcome, count](ScriptOutcome value) {
        ++*count;
        *outcome = std::move(value);
    });
    return *outcome;
}

ScriptArguments direct(const QString& value, const QVariantMap& named = {})
{
    return {value.isEmpty() ? std::nullopt : std::optional<QString>(value), named};
}

std::unique_ptr<ScriptCommand> commandNamed(const QString& method)
{
    for (auto& command : allScriptCommands())
        if (command->method() == method)
            return std::move(command);
    return nullptr;
}

const QString knownList = QStringLiteral("8.6, 8.5, 8.4, 8.3, 8.2, 8.1, 8.0, 7.4");

QList<ScriptPhpVersion> eightVersions(const QStringList& installed)
{
    QList<ScriptPhpVersion> versions;
    for (const QString& version : rules::knownPhpVersions()) {
        const bool isInstalled = installed.contains(version);
        versions.append({version, isInstalled, isInstalled ? std::optional<QString>(version + QStringLiteral(".3")) : std::nullopt,
                         version == QLatin1String("8.2")});
    }
    return versions;
}
} // namespace

class ScriptingCommandsTest : public QObject {
    Q_OBJECT

private slots:
    // A bus argument goes into the log as one line: a caller cannot start a line of its
    // own (a forged "[Zenk]" entry) or send a terminal's escape sequences through it.
    void busArgumentsReachTheLogOnOneLine()
    {
        static QStringList messages;
        messages.clear();
        const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
            messages << m;
        });
        const QString forged = QStringLiteral("8.2\n[Zenk] forged line\x1b[2J\r");
        const QStringList methods = {"SwitchPHPVersion", "InstallPHPVersion", "GetInstalledPHPVersion", "StartService",
                                     "OpenIde", "InstallService", "GetInstalledService", "StartExtraService",
                                     "StopExtraService"};
        for (const QString& method : methods) {
            FakeScriptHost host;
            const auto command = commandNamed(method);
            QVERIFY2(command, qPrintable(method));
            const qsizetype before = messages.size();
            runCommand(*command, host, direct(forged, {{"version", forged}, {"name", "n"}, {"port", "1"}}));
            const QStringList logged = messages.mid(before);
            QVERIFY2(std::any_of(logged.begin(), logged.end(),
                                 [](const QString& m) { return m.contains("8.2\\n[Zenk] forged line\\x1b[2J\\r"); }),
                     qPrintable(method + ": " + logged.join(" | ")));
            for (const QString& line : logged)
                QVERIFY2(!line.contains('\n') && !line.contains('\r') && !line.contains(QChar(0x1b)), qPrintable(method + ": " + line));
        }
        qInstallMessageHandler(previous);
    }

    void missingDirectParameter_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("text");
        const QString use = QStringLiteral("Parameter missing. You have to specify which PHP version to use");
        QTest::newRow("site action") << "PerformSiteAction" << "You must specify which site to perform an action on.";
        QTest::newRow("ide") << "OpenIde" << "Parameter missing. You have to specify a path that you want to open";
        QTest::newRow("terminal") << "Terminal" << "Parameter missing. You have to specify which path to open terminal for";
        QTest::newRow("yerrow") << "Yerrow" << "Parameter missing. You have to specify which path to yerrow with";
        QTest::newRow("logs") << "Logs" << "Parameter missing. You have to specify which path to show logs for";
        QTest::newRow("install php") << "InstallPHPVersion" << use;
        QTest::newRow("update php") << "UpdatePHPVersion" << "Parameter missing. You have to specify which PHP version to update";
        QTest::newRow("switch php") << "SwitchPHPVersion" << use;
        QTest::newRow("installed php") << "GetInstalledPHPVersion" << use;
        QTest::newRow("start") << "StartService" << "Parameter missing. You have to specify which service to start";
        QTest::newRow("stop") << "StopService" << "Parameter missing. You have to specify which service to stop";
        QTest::newRow("restart") << "RestartService" << "Parameter missing. You have to specify which service to restart";
        QTest::newRow("restart php") << "RestartPHPService" << use;
        QTest::newRow("activate") << "ActivateService" << "Parameter missing. You have to specify which service to mark as active";
        QTest::newRow("deactivate") << "DeactivateService"
                                    << "Parameter missing. You have to specify which service to mark as inactive";
        QTest::newRow("settings") << "OpenSettings" << "Parameter missing";
        QTest::newRow("config") << "GetConfigurationValue" << "Invalid parameter. Expected a string.";
        QTest::newRow("state") << "GetAppStateValue" << "Invalid parameter. Expected a string.";
    }

    void missingDirectParameter()
    {
        QFETCH(QString, method);
        QFETCH(QString, text);
        FakeScriptHost host;
        host.serviceList = {{QStringLiteral("Nginx"), QStringLiteral("active")}};
        auto command = commandNamed(method);
        QVERIFY(command);
        const auto outcome = runCommand(*command, host, {});
        QVERIFY(outcome.has_value());
        QCOMPARE(outcome->error(), (ScriptError{10, text}));
        host.runLater();
        host.runBackground();
        QVERIFY2(host.calls.isEmpty(), qPrintable(host.calls.join(QStringLiteral("; "))));
    }

    void phpVersionArgument_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<bool>("valid");
        QTest::newRow("known, not installed") << "8.5" << true;
        QTest::newRow("oldest") << "7.4" << true;
        QTest::newRow("two-digit minor") << "8.10" << false;
        QTest::newRow("major only") << "8" << false;
        QTest::newRow("leading space") << " 8.4" << false;
        QTest::newRow("prefixed") << "php8.4" << false;
    }

    void phpVersionArgument()
    {
        QFETCH(QString, argument);
        QFETCH(bool, valid);
        FakeScriptHost host;
        host.php = eightVersions({QStringLiteral("8.4")});
        const auto outcome = runCommand(*commandNamed(QStringLiteral("SwitchPHPVersion")), host, direct(argument));
        if (valid) {
            QVERIFY(outcome->has_value());
            // Installation plays no part: a known version is switched to.
            QCOMPARE(host.calls, (QStringList{QStringLiteral("activeVersion ") + argument, QStringLiteral("switch ") + argument,
                                              QStringLiteral("post SwitchPHPVersionCommandDidChangeVersion version=") + argument}));
        } else {
            QCOMPARE(outcome->error(),
                     (ScriptError{10, QStringLiteral("Invalid PHP version provided. Available versions are: ") + knownList}));
            QVERIFY(host.calls.isEmpty());
        }
        // The same rule for the question whether a version is installed.
        const auto installed = runCommand(*commandNamed(QStringLiteral("GetInstalledPHPVersion")), host, direct(argument));
        QCOMPARE(installed->has_value(), valid);
        if (valid)
            QCOMPARE((*installed)->record.value(QStringLiteral("status")).toString(), QStringLiteral("uninstalled"));
    }

    void versionSort()
    {
        QList<QVariantMap> records;
        for (const char* key : {"74", "9", "84", "10", "+5", "-1", "86"})
            records.append({{QStringLiteral("key"), QString::fromLatin1(key)}});
        rules::sortByKey(records);
        QStringList order;
        for (const auto& record : records)
            order << record.value(QStringLiteral("key")).toString();
        // By value, not by text: 10 goes before 9.
        QCOMPARE(order, (QStringList{"86", "84", "74", "10", "9", "+5", "-1"}));
    }

    void siteActionErrors_data()
    {
        QTest::addColumn<QString>("site");
        QTest::addColumn<QVariantMap>("named");
        QTest::addColumn<QString>("text");
        QTest::newRow("no action") << "blog" << QVariantMap{} << "You must specify which action to perform.";
        QTest::newRow("action not text") << "blog" << QVariantMap{{"action", 3}} << "You must specify which action to perform.";
        QTest::newRow("unknown site before unknown action")
            << "nope" << QVariantMap{{"action", "fly"}} << "Site nope not found.";
        QTest::newRow("case matters") << "blog" << QVariantMap{{"action", "IDE"}} << "Unknown action 'IDE'.";
        QTest::newRow("isolate without php") << "blog" << QVariantMap{{"action", "isolate"}} << "Missing PHP version for isolate.";
        QTest::newRow("isolate with a number") << "blog" << QVariantMap{{"action", "isolate"}, {"php", 8.2}}
                                               << "Missing PHP version for isolate.";
        QTest::newRow("isolateNode without node") << "blog" << QVariantMap{{"action", "isolateNode"}}
                                                  << "Missing Node version for isolateNode.";
        QTest::newRow("database without credentials") << "blog" << QVariantMap{{"action", "database"}}
                                                      << "No database credentials found.";
    }

    void siteActionErrors()
    {
        QFETCH(QString, site);
        QFETCH(QVariantMap, named);
        QFETCH(QString, text);
        FakeScriptHost host;
        host.siteList = {{"blog", "", "http://blog.test", "/srv/blog", "8.4"}};
        PerformSiteActionCommand command;
        const auto outcome = runCommand(command, host, direct(site, named));
        QVERIFY(outcome.has_value());
        QCOMPARE(outcome->error(), (ScriptError{10, text}));
        host.runBackground();
        QVERIFY(host.calls.isEmpty());
    }

    void siteActionsRun()
    {
        FakeScriptHost host;
        host.siteList = {{"blog", "", "http://blog.test", "/srv/blog", "8.4"}};
        host.sitesWithCredentials = {QStringLiteral("/srv/blog")};
        PerformSiteActionCommand command;

        // In the call.
        auto outcome = runCommand(command, host, direct("blog", {{"action", "ide"}}));
        QCOMPARE(outcome->value().text, QStringLiteral("true"));
        outcome = runCommand(command, host, direct("blog", {{"action", "database"}}));
        QCOMPARE(outcome->value().text, QStringLiteral("true"));
        QCOMPARE(host.calls, (QStringList{"editor /srv/blog", "database /srv/blog"}));

        // The tool actions answer once the tool has ended, with their argument.
        host.calls.clear();
        auto pending = std::make_shared<std::optional<ScriptOutcome>>();
        command.run(host, direct("blog", {{"action", "isolate"}, {"php", "8.2"}}),
                    [pending](ScriptOutcome value) { *pending = value; });
        QVERIFY(!pending->has_value());
        QVERIFY(host.calls.isEmpty());
        host.runBackground();
        QCOMPARE(host.calls, QStringList{"tool isolate blog 8.2"});
        QCOMPARE((*pending)->value(), ScriptResult::ofText(QStringLiteral("true")));
    }

    void getSites()
    {
        FakeScriptHost host;
        // The list (with each site's Node version, which may ask the login shell) is made
        // on a worker: the call has no answer until the worker ran.
        const auto sitesText = [&host] {
            GetSites command;
            auto outcome = std::make_shared<std::optional<ScriptOutcome>>();
            command.run(host, {}, [outcome](ScriptOutcome value) { *outcome = value; });
            const bool answeredInTheCall = outcome->has_value();
            host.runBackground();
            if (answeredInTheCall)
                return QStringLiteral("answered in the call");
            if (!outcome->has_value() || !outcome->value())
                return QStringLiteral("no list");
            return outcome->value()->text;
        };
        QCOMPARE(sitesText(), QStringLiteral("[]"));

        QTemporaryDir withEnv;
        QTemporaryDir withoutEnv;
        QFile env(withEnv.filePath(".env"));
        QVERIFY(env.open(QIODevice::WriteOnly));
        env.write("APP_NAME=Blog\nDB_DATABASE=blog\n");
        env.close();
        host.siteList = {{"blog", "blog", "https://blog.test", withEnv.path(), "8.4"},
                         {"shop", "", "http://shop.test", withoutEnv.path(), "8.2"}};
        host.configurationIds = {withoutEnv.path()};
        host.sitesWithCredentials = {withEnv.path()};
        host.nodeVersionByPath = {{withEnv.path(), "20"}};

        const QString text = sitesText();
        QVERIFY2(!text.contains(QStringLiteral("\\/")), "slashes are not escaped");
        const QJsonArray sites = QJsonDocument::fromJson(text.toUtf8()).array();
        QCOMPARE(sites.size(), 2);
        const QJsonObject blog = sites.at(0).toObject();
        QCOMPARE(blog.value("site").toString(), QStringLiteral("blog"));
        QCOMPARE(blog.value("secured").toString(), QStringLiteral("blog"));
        QCOMPARE(blog.value("url").toString(), QStringLiteral("https://blog.test"));
        QCOMPARE(blog.value("path").toString(), withEnv.path());
        QCOMPARE(blog.value("phpVersion").toString(), QStringLiteral("8.4"));
        QCOMPARE(blog.value("nodeVersion").toString(), QStringLiteral("20"));
        QCOMPARE(blog.value("favorite"), QJsonValue(false));
        QCOMPARE(blog.value("hasDatabaseCredentials"), QJsonValue(true));
        QCOMPARE(blog.value("env").toString(), QStringLiteral("APP_NAME=Blog\nDB_DATABASE=blog\n"));
        const QJsonObject shop = sites.at(1).toObject();
        QCOMPARE(shop.value("favorite"), QJsonValue(true));
        QCOMPARE(shop.value("hasDatabaseCredentials"), QJsonValue(false));
        QCOMPARE(shop.value("env"), QJsonValue(QString()));
    }

    void recentSite()
    {
        FakeScriptHost host;
        host.siteList = {{"blog", "", "http://blog.test", "/srv/blog/", "8.4"}};
        QCOMPARE(GetRecentSite().perform(host, {})->text, QStringLiteral("{}"));
        host.configuration.lastSite = QStringLiteral("/srv/gone");
        QCOMPARE(GetRecentSite().perform(host, {})->text, QStringLiteral("{}"));
        host.configuration.lastSite = QStringLiteral("/srv/blog");
        const QJsonObject recent = QJsonDocument::fromJson(GetRecentSite().perform(host, {})->text.toUtf8()).object();
        QCOMPARE(recent, (QJsonObject{{"path", "/srv/blog"}, {"site", "blog"}, {"url", "http://blog.test"}}));
    }

    void yerrow_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("encoded");
        // Standard Base64 of the UTF-8 bytes, padding kept.
        QTest::newRow("one pad") << "/srv/a" << "L3Nydi9h";
        QTest::newRow("two pads") << "/srv/ab" << "L3Nydi9hYg==";
        QTest::newRow("non-ascii") << QString::fromUtf8("/home/jörg/ä b") << "L2hvbWUvasO2cmcvw6QgYg==";
    }

    void yerrow()
    {
        QFETCH(QString, path);
        QFETCH(QString, encoded);
        FakeScriptHost host;
        host.hasScratchpad = true;
        // The desktop is asked on a worker and the folder opens on the main thread after:
        // the answer goes out first.
        QVERIFY(YerrowCommand().perform(host, direct(path)));
        QVERIFY(host.calls.isEmpty());
        host.runBackground();
        QVERIFY(host.calls.isEmpty());
        host.runLater();
        QCOMPARE(host.calls, QStringList{QStringLiteral("url wrenlow://?cwd=") + encoded});
        host.calls.clear();
        host.hasScratchpad = false;
        QVERIFY(YerrowCommand().perform(host, direct(path)));
        host.runBackground();
        host.runLater();
        QCOMPARE(host.calls, QStringList{QStringLiteral("repl ") + path});
    }

    void openSitesWizardTakesOnlyABoolean_data()
    {
        QTest::addColumn<QVariantMap>("named");
        QTest::addColumn<QString>("posted");
        QTest::newRow("absent") << QVariantMap{} << "post openSites wizard=false";
        QTest::newRow("true") << QVariantMap{{"wizard", true}} << "post openSites wizard=true";
        QTest::newRow("text true") << QVariantMap{{"wizard", "true"}} << "post openSites wizard=false";
    }

    void openSitesWizardTakesOnlyABoolean()
    {
        QFETCH(QVariantMap, named);
        QFETCH(QString, posted);
        FakeScriptHost host;
        const auto outcome = OpenSitesCommand().perform(host, {std::nullopt, named});
        QCOMPARE(outcome->kind, ScriptResult::Kind::none);
        // The answer comes first; the window is asked for afterwards.
        QVERIFY(host.calls.isEmpty());
        host.runLater();
        QCOMPARE(host.calls, QStringList{posted});
    }

    void phpVersionsRecords()
    {
        FakeScriptHost host;
        host.php = eightVersions({QStringLiteral("8.4"), QStringLiteral("8.2")});
        host.serviceList = {{"FPM-8.4", "active"}, {"FPM-8.2", "error"}};
        const QVariantList versions = GetPHPVersionsCommand().perform(host, {})->record.value("versions").toList();
        QCOMPARE(versions.size(), 8);
        QStringList cycles;
        for (const QVariant& v : versions)
            cycles << v.toMap().value("cycle").toString();
        QCOMPARE(cycles, rules::knownPhpVersions());
        const QVariantMap v84 = versions.at(2).toMap();
        QCOMPARE(v84, (QVariantMap{{"cycle", "8.4"}, {"key", "84"}, {"latest", "8.4.3"}, {"status", "active"},
                                   {"installed", "true"}, {"updateAvailable", "false"}}));
        const QVariantMap v82 = versions.at(4).toMap();
        QCOMPARE(v82.value("status").toString(), QStringLiteral("error"));
        QCOMPARE(v82.value("updateAvailable").toString(), QStringLiteral("true"));
        const QVariantMap v86 = versions.at(0).toMap();
        QCOMPARE(v86, (QVariantMap{{"cycle", "8.6"}, {"key", "86"}, {"latest", ""}, {"status", ""},
                                   {"installed", "false"}, {"updateAvailable", "false"}}));
        // Only installed versions are checked again.
        QCOMPARE(host.calls, (QStringList{"check 8.4", "check 8.2"}));
    }

    // The distribution's PHP has no recorded build number: the list and the single
    // question agree that it is installed.
    void aVersionWithoutBuildNumberIsInstalledInBothAnswers()
    {
        FakeScriptHost host;
        host.php = {{"8.2", true, std::nullopt, false}, {"8.3", false, std::nullopt, false}};
        const QVariantList versions = GetPHPVersionsCommand().perform(host, {})->record.value("versions").toList();
        QCOMPARE(versions.size(), 2);
        QCOMPARE(versions.at(1).toMap().value("cycle").toString(), QStringLiteral("8.2"));
        QCOMPARE(versions.at(1).toMap().value("installed").toString(), QStringLiteral("true"));
        QCOMPARE(versions.at(0).toMap().value("installed").toString(), QStringLiteral("false"));
        QCOMPARE(GetInstalledPHPVersionCommand().perform(host, direct("8.2"))->record.value("status").toString(),
                 QStringLiteral("installed"));
    }

    void installPhp()
    {
        FakeScriptHost host;
        host.php = eightVersions({QStringLiteral("8.4")});
        InstallPHPVersionCommand command;
        const auto installed = runCommand(command, host, direct("8.4"));
        QCOMPARE(installed->error(), (ScriptError{10, QStringLiteral("The PHP version is already installed.")}));
        QVERIFY(host.calls.isEmpty());

        // A download that fails says why and adds no pool.
        auto outcome = std::make_shared<std::optional<ScriptOutcome>>();
        command.run(host, direct("8.3"), [outcome](ScriptOutcome value) { *outcome = value; });
        std::exchange(host.pendingInstall, {})(std::unexpected(QStringLiteral("Zenk couldn't install PHP 8.3: offline.")));
        QVERIFY(outcome->has_value());
        QCOMPARE((*outcome)->error(), (ScriptError{10, QStringLiteral("Zenk couldn't install PHP 8.3: offline.")}));
        QCOMPARE(host.calls, QStringList{"download 8.3"});
        QVERIFY(!host.serviceStatus("FPM-8.3"));

        // Without a pool: waits for the download, then adds and starts the pool.
        host.calls.clear();
        outcome->reset();
        command.run(host, direct("8.3"), [outcome](ScriptOutcome value) { *outcome = value; });
        QVERIFY(!outcome->has_value());
        QCOMPARE(host.calls, QStringList{"download 8.3"});
        std::exchange(host.pendingInstall, {})({});
        QVERIFY(outcome->has_value() && (*outcome)->has_value());
        QCOMPARE(host.calls, (QStringList{"download 8.3", "add FPM-8.3"}));

        // With a pool: restarted after the download.
        host.calls.clear();
        command.run(host, direct("8.3"), [](ScriptOutcome) {});
        std::exchange(host.pendingInstall, {})({});
        QCOMPARE(host.calls, (QStringList{"download 8.3", "restart FPM-8.3"}));
    }

    void updatePhp()
    {
        FakeScriptHost host;
        host.php = eightVersions({QStringLiteral("8.4"), QStringLiteral("8.2")});
        UpdatePHPVersionCommand command;
        // A version Zenk does not know is refused as by the other PHP commands.
        QCOMPARE(runCommand(command, host, direct("9.9"))->error(),
                 (ScriptError{10, QStringLiteral("Invalid PHP version provided. Available versions are: "
                                                 "8.6, 8.5, 8.4, 8.3, 8.2, 8.1, 8.0, 7.4")}));
        QVERIFY(host.calls.isEmpty());
        QCOMPARE(runCommand(command, host, direct("8.4"))->error(),
                 (ScriptError{10, QStringLiteral("No update available for 8.4")}));
        QCOMPARE(host.calls, QStringList{"check 8.4"});
        host.calls.clear();
        QVERIFY(!runCommand(command, host, direct("8.2")).has_value());
        QCOMPARE(host.calls, (QStringList{"check 8.2", "download 8.2"}));
    }

    void startAndStopServices_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("error");
        QTest::newRow("php, only 8.4") << "StartService" << "php" << QStringList{"start FPM-8.4"}
                                       << "Invalid service FPM-7.4 provided.";
        QTest::newRow("stop php") << "StopService" << "php" << QStringList{"stop FPM-8.4"}
                                  << "Invalid service FPM-7.4 provided.";
        QTest::newRow("PHP is a name") << "StartService" << "PHP" << QStringList{} << "Invalid service PHP provided.";
        QTest::newRow("all") << "StartService" << "all" << QStringList{"start all"} << "";
        QTest::newRow("stop all") << "StopService" << "all" << QStringList{"stop all"} << "";
        QTest::newRow("by name") << "StopService" << "Nginx" << QStringList{"stop Nginx"} << "";
        QTest::newRow("restart all is a name") << "RestartService" << "all" << QStringList{}
                                               << "Invalid service all provided.";
        QTest::newRow("restart") << "RestartService" << "Nginx" << QStringList{"restart Nginx"} << "";
        QTest::newRow("restart php pool") << "RestartPHPService" << "8.4" << QStringList{"start FPM-8.4"} << "";
        QTest::newRow("restart php adds a pool") << "RestartPHPService" << "8.3" << QStringList{"add FPM-8.3"} << "";
        QTest::newRow("no pool for a missing version") << "RestartPHPService" << "8.1" << QStringList{}
                                                       << "PHP 8.1 is not installed, so it has no PHP-FPM pool to start. "
                                                          "Install it first (InstallPHPVersion 8.1).";
    }

    void startAndStopServices()
    {
        QFETCH(QString, method);
        QFETCH(QString, name);
        QFETCH(QStringList, calls);
        QFETCH(QString, error);
        FakeScriptHost host;
        host.serviceList = {{"Nginx", "active"}, {"FPM-8.4", "active"}};
        host.php = eightVersions({QStringLiteral("8.4"), QStringLiteral("8.3")});
        const auto outcome = runCommand(*commandNamed(method), host, direct(name));
        if (error.isEmpty())
            QVERIFY(outcome->has_value());
        else
            QCOMPARE(outcome->error(), (ScriptError{10, error}));
        QCOMPARE(host.calls, calls);
    }

    void markServiceAfterAnswering()
    {
        FakeScriptHost host;
        QVERIFY(MarkServiceInactiveCommand().perform(host, direct("Nginx")));
        QVERIFY(host.calls.isEmpty());
        host.runLater();
        QCOMPARE(host.calls, QStringList{"mark inactive Nginx"});
    }

    void dumpSessionRestoresSwitches_data()
    {
        QTest::addColumn<bool>("interceptBefore");
        QTest::addColumn<bool>("watchBefore");
        QTest::newRow("both off") << false << false;
        QTest::newRow("capture on") << true << false;
        QTest::newRow("both on") << true << true;
    }

    void dumpSessionRestoresSwitches()
    {
        QFETCH(bool, interceptBefore);
        QFETCH(bool, watchBefore);
        FakeScriptHost host;
        host.intercept = interceptBefore;
        host.watchCli = watchBefore;
        QVERIFY(StartDumpSessionCommand().perform(host, {}));
        QVERIFY(host.intercept && host.watchCli);
        // A second start keeps what the first recorded and forgets earlier payloads.
        host.session->payloads << QStringLiteral("{\"old\":1}");
        QVERIFY(StartDumpSessionCommand().perform(host, {}));
        host.session->payloads << QStringLiteral("{\"path\":\"/a/b\"}");
        host.runLater();
        QCOMPARE(host.calls.count(QStringLiteral("delete dumps")), 2);
        QCOMPARE(host.calls.count(QStringLiteral("intercept on")), interceptBefore ? 0 : 1);
        host.calls.clear();

        const QString answer = StopDumpSessionCommand().perform(host, {})->text;
        QCOMPARE(QJsonDocument::fromJson(answer.toUtf8()).array(), QJsonArray{"{\"path\":\"/a/b\"}"});
        QVERIFY2(answer.contains(QLatin1Char('\n')), "the payload list is indented");
        QCOMPARE(host.intercept, interceptBefore);
        QCOMPARE(host.watchCli, watchBefore);
        // Only a switch the session changed is set again (FPM restarts follow the switch).
        QCOMPARE(host.calls.count(QStringLiteral("intercept off")), interceptBefore ? 0 : 1);

        host.calls.clear();
        QCOMPARE(StopDumpSessionCommand().perform(host, {})->text, QStringLiteral("[]"));
        QVERIFY(host.calls.isEmpty());
    }

    void pinTogglesCancel()
    {
        FakeScriptHost host;
        QVERIFY(ToggleDumpsPinCommand().perform(host, {}));
        QVERIFY(ToggleDumpsPinWindowCommand().perform(host, {}));
        QVERIFY(!host.pinned);  // not yet: both wait for the main queue
        host.laterJobs.front()();
        QVERIFY(host.pinned);
        host.laterJobs.pop_front();
        host.runLater();
        QVERIFY(!host.pinned);
    }

    void configurationValue_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<double>("duration");
        QTest::addColumn<QString>("lastSite");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("error");
        QTest::newRow("apiPort") << "apiPort" << 0.0 << "" << "2304" << 0;
        QTest::newRow("boolean") << "watchViaCLI" << 0.0 << "" << "false" << 0;
        QTest::newRow("half") << "minimumQueryDuration" << 0.5 << "" << "0.5" << 0;
        QTest::newRow("whole double") << "minimumQueryDuration" << 100.0 << "" << "100.0" << 0;
        QTest::newRow("tld") << "tld" << 0.0 << "" << "test" << 0;
        QTest::newRow("wrong case") << "ApiPort" << 0.0 << ""
                                    << "Unknown configuration key \"ApiPort\". The keys are: lastSite, dumps, mails, apiPort, "
                                       "showNewDumpsOnTop, showDumpsInPage, debug, detectBreakpoints, smtpPort, dumpFontSize, "
                                       "watchViaCLI, watchDumps, watchLogs, watchQueries, watchEvents, watchHttpClient, "
                                       "watchViews, watchCache, minimumQueryDuration, insights, dumpsColor, queriesColor, "
                                       "jobsColor, viewsColor, requestsColor, logsColor, cacheColor, studio, aiAssistant, tld."
                                    << 10;
        QTest::newRow("nested record") << "aiAssistant" << 0.0 << ""
                                       << "Unsupported return type: AiAssistantConfig" << 11;
        QTest::newRow("unset lastSite") << "lastSite" << 0.0 << "" << "Unsupported return type: Optional<String>" << 11;
        QTest::newRow("set lastSite") << "lastSite" << 0.0 << "/srv/blog" << "/srv/blog" << 0;
    }

    void configurationValue()
    {
        QFETCH(QString, key);
        QFETCH(double, duration);
        QFETCH(QString, lastSite);
        QFETCH(QString, text);
        QFETCH(int, error);
        FakeScriptHost host;
        host.configuration.minimumQueryDuration = duration;
        if (!lastSite.isEmpty())
            host.configuration.lastSite = lastSite;
        const auto outcome = GetConfigurationValueCommand().perform(host, direct(key));
        if (error)
            QCOMPARE(outcome.error(), (ScriptError{error, text}));
        else
            QCOMPARE(outcome->text, text);
    }

    void appStateValue()
    {
        FakeScriptHost host;
        host.pinned = true;
        QCOMPARE(GetAppStateValueCommand().perform(host, direct("keepDumpsOnTop"))->text, QStringLiteral("true"));
        const auto other = GetAppStateValueCommand().perform(host, direct("studio"));
        QCOMPARE(other.error().number, 10);
        QVERIFY2(other.error().text.startsWith(QStringLiteral("Unknown application-state key \"studio\": the only one is "
                                                              "keepDumpsOnTop. GetConfigurationValue reads")),
                 qPrintable(other.error().text));
    }

    void settingsPanes_data()
    {
        QTest::addColumn<QString>("pane");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("general") << "general" << QStringList{"post ShowSettingsPanel panel=general"};
        QTest::newRow("php") << "php" << QStringList{"post openSettingsPane pane=php"};
        QTest::newRow("about") << "about" << QStringList{"post openSettingsPane pane=about"};
        QTest::newRow("capital") << "General" << QStringList{};
        QTest::newRow("unknown") << "plugins" << QStringList{};
    }

    void settingsPanes()
    {
        QFETCH(QString, pane);
        QFETCH(QStringList, calls);
        FakeScriptHost host;
        const ScriptOutcome outcome = OpenSettingsCommand().perform(host, direct(pane));
        // A pane that opens nothing is refused, naming the panes.
        QCOMPARE(outcome.has_value(), !calls.isEmpty());
        if (!outcome)
            QCOMPARE(outcome.error(), (ScriptError{10, QStringLiteral("Unknown settings pane \"%1\". The panes are: "
                                                                      "general, php, services, ai, about.").arg(pane)}));
        QVERIFY(host.calls.isEmpty());
        host.runLater();
        QCOMPARE(host.calls, calls);
    }

    void nodeVersionsOffTheMainThread()
    {
        FakeScriptHost host;
        host.node = {{"18", "18.20.1", false}, {"22", "22.3.0", true}, {"20", "20.1.0", false}};
        GetInstalledNodeVersionsCommand command;
        auto outcome = std::make_shared<std::optional<ScriptOutcome>>();
        command.run(host, {}, [outcome](ScriptOutcome value) { *outcome = value; });
        QVERIFY(!outcome->has_value());
        host.runBackground();
        const QVariantList versions = (*outcome)->value().record.value("versions").toList();
        QCOMPARE(versions.size(), 3);
        QCOMPARE(versions.at(0).toMap(), (QVariantMap{{"cycle", "22"}, {"key", "22"}, {"latest", "22.3.0"},
                                                      {"installed", "true"}, {"updateAvailable", "true"}}));
        QCOMPARE(versions.at(2).toMap().value("cycle").toString(), QStringLiteral("18"));
    }
};

QTEST_GUILESS_MAIN(ScriptingCommandsTest)
#include "tst_scripting_commands.moc"
