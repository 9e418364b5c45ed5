// The status menu's items, order, keys, ticks and Option-only items, the PHP switch,
// the update badge, and the badge's drawing.

#include "core/UserDefaults.h"
#include "services/ServiceAlerts.h"
#include "shell/StatusMenuModel.h"
#include "desktop/LocalDomainResolution.h"
#include "tests/support/TestSupport.h"

#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <optional>

using namespace zenk;

Q_DECLARE_METATYPE(zenk::ServiceMenuSource)

namespace {

struct Menu {
    QStringList installed{"8.4", "8.2"};
    bool debug = false;
    bool held = false;
    QStringList switched;
    QList<QPair<QString, QString>> dispatched;
    QList<bool> heldReports;
    ApiAvailability api;
    QList<ServiceMenuSource> services;
    bool apiActive = true;
    std::optional<bool> readable;  // none: the source is not given
    QStringList serviceAlerts;
    bool helperLost = false;
    QString localDomain;
    bool studio = false;
    std::unique_ptr<StatusMenuModel> model;

    explicit Menu(std::optional<bool> keyReadable = std::nullopt) : readable(keyReadable)
    {
        StatusMenuModel::Sources sources;
        sources.installedPhpVersions = [this] { return installed; };
        sources.debugModeEnabled = [this] { return debug; };
        sources.optionKeyHeld = [this] { return held; };
        sources.optionKeyChanged = [this](bool h) { heldReports << h; };
        sources.switchGlobalPhp = [this](const QString& v) { switched << v; };
        sources.apiAvailability = [this] { return api; };
        sources.services = [this] { return services; };
        sources.internalApiActive = [this] { return apiActive; };
        if (readable)
            sources.optionKeyReadable = [this] { return *readable; };
        sources.serviceAlerts = [this] { return serviceAlerts; };
        sources.helperLost = [this] { return helperLost; };
        sources.localDomainAlert = [this] { return localDomain; };
        sources.studioEnabled = [this] { return studio; };
        model = std::make_unique<StatusMenuModel>(sources);
        model->setDispatcher([this](const QString& action, const QString& arg) { dispatched.append({action, arg}); });
    }

    // "title|key|checked|enabled|hidden" per item, "-" for a separator, "[Services]" for
    // the services submenu.
    QStringList shape() const
    {
        QStringList lines;
        for (const StatusMenuEntry& e : model->entries()) {
            QString line;
            if (e.kind == StatusMenuEntry::Kind::Separator)
                line = "-";
            else if (e.kind == StatusMenuEntry::Kind::ServicesView)
                line = "[" + e.title + "]";
            else
                line = QString("%1|%2|%3|%4").arg(e.title, e.keyEquivalent, e.checked ? "on" : "", e.enabled ? "" : "off");
            if (e.hidden)
                line += " (hidden)";
            lines << line;
        }
        return lines;
    }
};

} // namespace

class ShellStatusMenuTest : public QObject {
    Q_OBJECT

private slots:
    void init() { UserDefaults::remove("activeVersion"); }

    void theMenuWithTwoVersionsAndTheSecondActive()
    {
        UserDefaults::setValue("activeVersion", "8.2");
        Menu menu;
        menu.model->buildStatusMenu();
        QCOMPARE(menu.shape(), (QStringList{
                                   "Applications|||", "New Application|||", "-", "Insights|||", "Mail|||",
                                   "[Services]", "Logs|||", "-", "Restart|||", "Force Stop All||| (hidden)",
                                   "Start All||| (hidden)", "-", "Use PHP 8.4|1||", "Use PHP 8.2|2|on|off", "- (hidden)",
                                   "Open configuration files||| (hidden)", "-", "Settings|,||", "-",
                                   "Check for Updates…|u||", "-", "Quit|||"}));
        QCOMPARE(menu.model->entry("usePhp:8.2")->representedObject, QString("8.2"));
    }

    void choosingAVersionTicksItAloneAndSwitches()
    {
        UserDefaults::setValue("activeVersion", "8.2");
        Menu menu;
        menu.model->buildStatusMenu();
        menu.model->trigger("usePhp:8.4");
        QCOMPARE(menu.switched, QStringList{"8.4"});
        QCOMPARE(UserDefaults::stringValue("activeVersion"), std::optional<QString>("8.4"));
        for (const StatusMenuEntry& e : menu.model->entries()) {
            if (e.kind != StatusMenuEntry::Kind::Action)
                continue;
            QCOMPARE(e.checked, e.id == "usePhp:8.4");
            QCOMPARE(e.enabled, e.id != "usePhp:8.4");
        }
        // A disabled (active) item does nothing.
        menu.model->trigger("usePhp:8.4");
        QCOMPARE(menu.switched.size(), 1);
    }

    void aVersionChangedElsewhereMovesTheTick()
    {
        UserDefaults::setValue("activeVersion", "8.4");
        Menu menu;
        menu.model->buildStatusMenu();
        menu.model->handleVersionChange({{"version", "8.2"}});
        QVERIFY(menu.model->entry("usePhp:8.2")->checked);
        QVERIFY(!menu.model->entry("usePhp:8.4")->checked);
        QVERIFY(menu.model->entry("usePhp:8.4")->enabled);
        // A version without an item leaves every item enabled and unticked.
        menu.model->handleVersionChange({{"version", "7.4"}});
        for (const StatusMenuEntry& e : menu.model->entries()) {
            QVERIFY(!e.checked);
            QVERIFY(e.enabled);
        }
        // Without a text version nothing happens.
        menu.model->handleVersionChange({{"version", 8.2}});
        QVERIFY(!menu.model->entry("usePhp:8.2")->checked);
    }

    void withoutPhpTheConfigurationItemStillFollowsTheServiceActions()
    {
        Menu menu;
        menu.installed.clear();
        menu.held = true;
        menu.model->buildStatusMenu();
        const QStringList shape = menu.shape();
        const qsizetype startAll = shape.indexOf("Start All||| (hidden)");
        QVERIFY(startAll > 0);
        QCOMPARE(shape.mid(startAll, 4), (QStringList{"Start All||| (hidden)", "-", "-", "Open configuration files|||"}));
        QVERIFY(!shape.join("\n").contains("Use PHP"));
    }

    void optionOnlyItemsFollowTheKeyAndDebugMode_data()
    {
        QTest::addColumn<bool>("held");
        QTest::addColumn<bool>("debug");
        QTest::addColumn<bool>("configShown");
        QTest::addColumn<bool>("forceShown");
        QTest::newRow("released") << false << false << false << false;
        QTest::newRow("held") << true << false << true << false;
        QTest::newRow("debug only") << false << true << false << false;
        QTest::newRow("held in debug mode") << true << true << true << true;
    }

    void optionOnlyItemsFollowTheKeyAndDebugMode()
    {
        QFETCH(bool, held);
        QFETCH(bool, debug);
        QFETCH(bool, configShown);
        QFETCH(bool, forceShown);
        Menu menu;
        menu.debug = debug;
        menu.model->buildStatusMenu();
        QSignalSpy changed(menu.model.get(), &StatusMenuModel::entriesChanged);
        menu.held = held;
        menu.model->menuWillOpen();
        QVERIFY(menu.model->isPollingOptionKey());
        QCOMPARE(menu.heldReports, QList<bool>{held});
        for (const QString id : {"phpConfig", "phpConfigSeparator"})
            QCOMPARE(!menu.model->entry(id)->hidden, configShown);
        for (const QString id : {"forceStopAll", "startAll"})
            QCOMPARE(!menu.model->entry(id)->hidden, forceShown);
        QVERIFY2(!menu.model->entry("services")->hidden, "the services submenu shows whatever the key");
        // Held, the list gains the internal API's row.
        QCOMPARE(changed.isEmpty(), !(configShown || forceShown));

        // Released while open: hidden again within the poll, without a rebuild.
        QSignalSpy rebuilt(menu.model.get(), &StatusMenuModel::rebuilt);
        menu.held = false;
        QVERIFY(test::waitFor([&] { return menu.model->entry("phpConfig")->hidden; }, 2000));
        QVERIFY(rebuilt.isEmpty());
        menu.model->menuDidClose();
        QVERIFY(!menu.model->isPollingOptionKey());
    }

    void servicesListRows()
    {
        const QList<ServiceMenuSource> sources{
            {QStringLiteral("Nginx"), true, true, false, QString()},
            {QStringLiteral("FPM-8.2-debug"), false, false, false, QString()},
            {QStringLiteral("MySQL"), true, false, true, QStringLiteral("mysql://root@127.0.0.1:3306?name=MySQL")},
            {QStringLiteral("MinIO"), true, true, true, QString()},
        };
        const auto rows = StatusMenuModel::serviceMenuRows(sources, true, false);
        QCOMPARE(rows.size(), 4);
        QCOMPARE(rows.at(0), (ServiceMenuRow{QStringLiteral("Nginx"), true, false, false}));
        QCOMPARE(rows.at(1), (ServiceMenuRow{QStringLiteral("MySQL"), false, true, false}));
        QCOMPARE(rows.at(2), (ServiceMenuRow{QStringLiteral("MinIO"), true, false, false}));
        QCOMPARE(rows.at(3), (ServiceMenuRow{QStringLiteral("Internal API"), false, false, true}));
        QCOMPARE(StatusMenuModel::serviceMenuRows(sources, false, true).size(), 3);
    }

    // The services submenu is always there. A tray whose menu the desktop draws cannot
    // see the Option key: the list then always has the internal API's row; where the key
    // is seen, that row follows the key.
    void servicesListWhereTheKeyCannotBeRead()
    {
        Menu menu(false);
        menu.services = {{QStringLiteral("Redis"), true, true, true, QStringLiteral("redis://127.0.0.1:6379?name=Redis")}};
        menu.model->buildStatusMenu();
        QVERIFY2(menu.model->entry(QStringLiteral("services"))->serviceRows.isEmpty(),
                 "the services are read when the menu opens");
        menu.model->menuWillOpen();
        menu.model->menuDidClose();
        const StatusMenuEntry* view = menu.model->entry(QStringLiteral("services"));
        QVERIFY(!view->hidden);
        QCOMPARE(view->title, QString("Services"));
        QCOMPARE(view->serviceRows.size(), 2);
        QVERIFY(view->serviceRows.last().internalApi);
        menu.model->updateOptionKeyItems();
        QVERIFY(!menu.model->entry(QStringLiteral("services"))->hidden);

        Menu readable(true);
        readable.services = menu.services;
        readable.model->buildStatusMenu();
        readable.model->updateOptionKeyItems();
        QVERIFY(!readable.model->entry(QStringLiteral("services"))->hidden);
        QCOMPARE(readable.model->entry(QStringLiteral("services"))->serviceRows.size(), 1);
        readable.held = true;
        readable.model->updateOptionKeyItems();
        QCOMPARE(readable.model->entry(QStringLiteral("services"))->serviceRows.size(), 2);
    }

    // Each service's submenu says its state in words, for readers without colour; the
    // internal API is the application's own and is only looked at.
    void serviceRowStates_data()
    {
        QTest::addColumn<ServiceMenuSource>("source");
        QTest::addColumn<bool>("internalApi");
        QTest::addColumn<QString>("state");
        QTest::newRow("running") << ServiceMenuSource{"Nginx", true, true, false, {}, false} << false << "Running";
        QTest::newRow("stopped") << ServiceMenuSource{"Nginx", true, false, false, {}, false} << false << "Stopped";
        QTest::newRow("in error") << ServiceMenuSource{"FPM-8.3", true, false, false, {}, true} << false
                                  << "Stopped with an error";
        QTest::newRow("internal API") << ServiceMenuSource{} << true << "Running";
    }
    void serviceRowStates()
    {
        QFETCH(ServiceMenuSource, source);
        QFETCH(bool, internalApi);
        QFETCH(QString, state);
        const QList<ServiceMenuRow> rows = StatusMenuModel::serviceMenuRows(internalApi ? QList<ServiceMenuSource>{}
                                                                                        : QList<ServiceMenuSource>{source},
                                                                            internalApi, true);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().stateText(), state);
    }

    // Whatever shows, no two visible entries carry the same title: the services list
    // adds its rows, never a second "Services" beside the item that opens the settings.
    void visibleTitlesAreUnique_data()
    {
        QTest::addColumn<int>("readable"); // -1: not said, else whether the key can be read
        QTest::addColumn<bool>("held");
        QTest::addColumn<bool>("debug");
        QTest::addColumn<bool>("updateBadge");
        QTest::newRow("key unreadable (Linux tray)") << 0 << false << false << false;
        QTest::newRow("key unreadable, debug mode") << 0 << false << true << true;
        QTest::newRow("key readable, released") << 1 << false << false << false;
        QTest::newRow("key readable, held") << 1 << true << false << false;
        QTest::newRow("held in debug mode") << -1 << true << true << true;
    }
    void visibleTitlesAreUnique()
    {
        QFETCH(int, readable);
        QFETCH(bool, held);
        QFETCH(bool, debug);
        QFETCH(bool, updateBadge);
        Menu menu(readable < 0 ? std::nullopt : std::optional<bool>(readable == 1));
        menu.held = held;
        menu.debug = debug;
        menu.services = {{QStringLiteral("Nginx"), true, true, false, QString()},
                         {QStringLiteral("Dnsmasq"), true, true, false, QString()},
                         {QStringLiteral("PHP-FPM 8.4"), true, false, false, QString()},
                         {QStringLiteral("MySQL"), true, true, true, QStringLiteral("mysql://root@127.0.0.1:3306")}};
        if (updateBadge) {
            menu.model->handlePhpVersionUpdate({{"updateAvailable", true}});
            QVERIFY(test::waitFor([&] { return menu.model->phpUpdateAvailable(); }));
            QVERIFY(test::waitFor([&] { return menu.model->entry("phpUpdate"); }));
        } else {
            menu.model->buildStatusMenu();
        }
        menu.model->menuWillOpen();
        QStringList titles;
        int rows = 0;
        for (const StatusMenuEntry& e : menu.model->entries()) {
            if (e.hidden || e.kind == StatusMenuEntry::Kind::Separator)
                continue;
            if (!e.title.isEmpty())
                titles << e.title;
            for (const ServiceMenuRow& row : e.serviceRows) {
                titles << row.name;
                ++rows;
            }
        }
        menu.model->menuDidClose();
        const bool apiRowShown = held || readable == 0;
        QCOMPARE(rows, apiRowShown ? 5 : 4);
        QCOMPARE(titles.count(QStringLiteral("Services")), 1);
        QCOMPARE(QSet<QString>(titles.begin(), titles.end()).size(), titles.size());
    }

    void servicesListFollowsTheServicesAndDispatches()
    {
        Menu menu(false);
        menu.model->buildStatusMenu();
        QSignalSpy changed(menu.model.get(), &StatusMenuModel::entriesChanged);
        menu.services = {{QStringLiteral("Redis"), true, false, true, QStringLiteral("redis://127.0.0.1:6379?name=Redis")}};
        menu.model->refreshServiceRows();
        QCOMPARE(changed.size(), 1);
        menu.model->refreshServiceRows();
        QCOMPARE(changed.size(), 1);
        const auto rows = menu.model->entry(QStringLiteral("services"))->serviceRows;
        menu.model->connectToService(rows.first().name);
        menu.model->openLogs(rows.first());
        menu.model->openLogs(rows.last());
        menu.model->trigger(QStringLiteral("services"));
        // A left click on the icon opens the Applications window.
        menu.model->activate();
        QCOMPARE(menu.dispatched, (QList<QPair<QString, QString>>{{"connectToService", "Redis"},
                                                                   {"openServiceLogWindow", "Redis"},
                                                                   {"openInternalApiLogWindow", ""},
                                                                   {"showServices", ""},
                                                                   {"showSites", ""}}));
    }

    void theUpdateBadgeAppearsOnceAndGoes()
    {
        Menu menu;
        menu.model->buildStatusMenu();
        QSignalSpy rebuilt(menu.model.get(), &StatusMenuModel::rebuilt);
        QSignalSpy badge(menu.model.get(), &StatusMenuModel::badgeVisibleChanged);

        menu.model->handlePhpVersionUpdate({{"updateAvailable", true}});
        QVERIFY(test::waitFor([&] { return rebuilt.size() == 1; }));
        QCOMPARE(menu.model->entries().first().title, QString("PHP Update available"));
        QCOMPARE(menu.model->entries().first().icon, QString("exclamationmark.circle"));
        QCOMPARE(menu.model->entries().at(1).kind, StatusMenuEntry::Kind::Separator);
        QVERIFY(menu.model->badgeVisible());
        QCOMPARE(badge.size(), 1);

        // The same news again changes nothing.
        menu.model->handlePhpVersionUpdate({{"updateAvailable", true}});
        QTest::qWait(50);
        QCOMPARE(rebuilt.size(), 1);
        QCOMPARE(menu.model->entries().count(), 24);
        // Not a Bool: ignored.
        menu.model->handlePhpVersionUpdate({{"updateAvailable", "false"}});
        QTest::qWait(50);
        QCOMPARE(rebuilt.size(), 1);

        menu.model->handlePhpVersionUpdate({{"updateAvailable", false}});
        QVERIFY(test::waitFor([&] { return rebuilt.size() == 2; }));
        QCOMPARE(menu.model->entries().first().title, QString("Applications"));
        QVERIFY(!menu.model->badgeVisible());
        QCOMPARE(badge.size(), 2);

        menu.model->trigger("applications");
        QCOMPARE(menu.dispatched.last().first, QString("showSites"));
    }

    // What the tray and the windows say about the internal API, from what the server
    // publishes: nothing unless a start failed.
    void apiAvailabilityTexts_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("retrying");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("toolTip");

        QTest::newRow("serving") << "active" << "" << false << "" << "Zenk";
        QTest::newRow("not started or stopped") << "inactive" << "" << false << "" << "Zenk";
        QTest::newRow("port held, retrying")
            << "error" << "port 2304: Address already in use" << true
            << "API unavailable (port 2304: Address already in use), retrying…"
            << "Zenk — API unavailable (port 2304: Address already in use), retrying…";
        QTest::newRow("failed for good") << "error" << "could not create /base/config/studio-auth" << false
                                         << "API unavailable (could not create /base/config/studio-auth)"
                                         << "Zenk — API unavailable (could not create /base/config/studio-auth)";
        QTest::newRow("no reason yet") << "error" << "" << false << "API unavailable" << "Zenk — API unavailable";
    }

    void apiAvailabilityTexts()
    {
        QFETCH(QString, status);
        QFETCH(QString, reason);
        QFETCH(bool, retrying);
        QFETCH(QString, line);
        QFETCH(QString, toolTip);
        const ApiAvailability availability = describeApiAvailability(status, reason, retrying);
        QCOMPARE(availability.statusLine, line);
        QCOMPARE(availability.toolTip, toolTip);
        QCOMPARE(availability.down(), !line.isEmpty());
        QCOMPARE(availability.detail.isEmpty(), line.isEmpty());
    }

    // While the API is down the menu opens with a line that says why, which no click
    // enables; once it serves again the line and the tool tip's reason go.
    void theMenuOpensWithTheApiStatusWhileItIsDown()
    {
        UserDefaults::setValue("activeVersion", "8.2");
        Menu menu;
        menu.api = describeApiAvailability("error", "port 2304: Address already in use", true);
        menu.model->buildStatusMenu();
        QCOMPARE(menu.shape().mid(0, 3), (QStringList{"API unavailable (port 2304: Address already in use), retrying…|||off",
                                                      "-", "Applications|||"}));
        QCOMPARE(menu.model->toolTip(), QString("Zenk — API unavailable (port 2304: Address already in use), retrying…"));

        menu.model->trigger("apiStatus");
        menu.model->trigger("usePhp:8.4");   // resets every item's state
        QVERIFY(!menu.model->entry("apiStatus")->enabled);
        QCOMPARE(menu.dispatched.size(), 0);

        menu.api = describeApiAvailability("active", {}, false);
        menu.model->buildStatusMenu();
        QVERIFY(!menu.model->entry("apiStatus"));
        QVERIFY(!menu.model->entry("apiStatusSeparator"));
        QCOMPARE(menu.model->entries().first().title, QString("Applications"));
        QCOMPARE(menu.model->toolTip(), QString("Zenk"));
    }

    // A service that ended by itself shows as a line under the API's, and in the tool tip,
    // while it is restarted or after it was given up; the lines go with it, or when the
    // user clicks one away.
    void servicesThatEndedByThemselvesAreShown()
    {
        UserDefaults::setValue("activeVersion", "8.2");
        Menu menu;
        menu.serviceAlerts = {ServiceAlerts::restartingLine("Nginx"),
                              ServiceAlerts::failedLine("FPM-8.2", "it ended with status 78")};
        menu.model->buildStatusMenu();
        QCOMPARE(menu.shape().mid(0, 4), (QStringList{"Nginx stopped unexpectedly — restarting|||",
                                                      "FPM-8.2 stopped: it ended with status 78|||", "-",
                                                      "Applications|||"}));
        QCOMPARE(menu.model->toolTip(),
                 QString("Zenk — Nginx stopped unexpectedly — restarting; FPM-8.2 stopped: it ended with status 78"));
        menu.model->trigger("serviceAlert1");
        QCOMPARE(menu.dispatched, (QList<QPair<QString, QString>>{
                                      {"dismissServiceAlert", "FPM-8.2 stopped: it ended with status 78"}}));
        // The dismissed line goes; the other alerts stay.
        ServiceAlerts alerts;
        alerts.setNotifier([](const QString&, const QString&) {});
        alerts.restarting("Nginx", "it ended", false);
        alerts.gaveUp("FPM-8.2", "it ended with status 78", 5);
        QSignalSpy changed(&alerts, &ServiceAlerts::changed);
        alerts.dismiss(menu.dispatched.first().second);
        QCOMPARE(alerts.lines(), QStringList{ServiceAlerts::restartingLine("Nginx")});
        QCOMPARE(changed.count(), 1);
        alerts.dismiss("no such line");
        QCOMPARE(changed.count(), 1);

        // With the API down as well, its line comes first.
        menu.api = describeApiAvailability("error", "port 2304: Address already in use", false);
        menu.model->buildStatusMenu();
        QCOMPARE(menu.model->entries().first().id, QString("apiStatus"));
        QVERIFY(menu.model->toolTip().endsWith("; Nginx stopped unexpectedly — restarting; FPM-8.2 stopped: it ended "
                                               "with status 78"));

        menu.api = describeApiAvailability("active", {}, false);
        menu.serviceAlerts.clear();
        menu.model->buildStatusMenu();
        QVERIFY(!menu.model->entry("serviceAlert0"));
        QVERIFY(!menu.model->entry("serviceAlertsSeparator"));
        QCOMPARE(menu.model->toolTip(), QString("Zenk"));
    }

    // The helper went away and nothing restarts it: the menu says so and offers the one
    // action that starts it again; once a helper answers, both go.
    void aLostHelperIsSaidWithItsRestart()
    {
        UserDefaults::setValue("activeVersion", "8.2");
        ServiceAlerts alerts;
        QStringList notified;
        alerts.setNotifier([&](const QString& title, const QString& body) { notified << title + ": " + body; });
        Menu menu;
        alerts.helperLost("the connection closed");
        alerts.helperLost("the connection closed");
        QCOMPARE(notified, QStringList{"Zenk's helper stopped: nginx, DNS and PHP stopped with it (the connection closed). "
                                       "Choose Restart Helper in the Zenk menu to start it again."});
        // Its line is no service's: it cannot be clicked away while the helper is gone.
        alerts.dismiss(ServiceAlerts::helperLostLine());
        menu.serviceAlerts = alerts.lines();
        menu.helperLost = alerts.helperIsLost();
        menu.model->buildStatusMenu();
        QCOMPARE(menu.shape().mid(0, 4), (QStringList{"The helper stopped: sites are not served until it runs again|||off",
                                                      "Restart Helper…|||", "-", "Applications|||"}));
        QVERIFY(menu.model->toolTip().endsWith("The helper stopped: sites are not served until it runs again"));
        menu.model->trigger("restartHelper");
        QCOMPARE(menu.dispatched, (QList<QPair<QString, QString>>{{"restartHelper", QString()}}));

        alerts.helperBack();
        menu.serviceAlerts = alerts.lines();
        menu.helperLost = alerts.helperIsLost();
        menu.model->buildStatusMenu();
        QVERIFY(!menu.model->entry("restartHelper"));
        QVERIFY(!menu.model->entry("serviceAlert0"));
        QCOMPARE(notified.size(), 1);
    }

    // Sites whose names do not reach this computer: the line says which, under the API's
    // and the services' lines, is in the tool tip, and opens the sites window (whose
    // banner has the reason and the fix); it goes once the names resolve.
    void localDomainProblemIsShown()
    {
        UserDefaults::setValue("activeVersion", "8.2");
        Menu menu;
        LocalDomainProbe probe;
        probe.host = "alpha.test";
        probe.route = LocalHostNamesReply::Route::hosts;
        menu.localDomain = describeLocalDomainResolution(probe).statusLine;
        menu.model->buildStatusMenu();
        QCOMPARE(menu.shape().mid(0, 3),
                 (QStringList{"alpha.test does not reach this computer|||", "-", "Applications|||"}));
        QCOMPARE(menu.model->entry("localDomainStatus")->icon, QString("exclamationmark.circle"));
        QCOMPARE(menu.model->toolTip(), QString("Zenk — alpha.test does not reach this computer"));
        menu.model->trigger("localDomainStatus");
        QCOMPARE(menu.dispatched, (QList<QPair<QString, QString>>{{"showSites", ""}}));

        menu.serviceAlerts = {ServiceAlerts::restartingLine("DNSMasq")};
        menu.api = describeApiAvailability("error", "port 2304: Address already in use", false);
        menu.model->buildStatusMenu();
        QCOMPARE(menu.model->entries().at(0).id, QString("apiStatus"));
        QCOMPARE(menu.model->entries().at(2).id, QString("serviceAlert0"));
        QCOMPARE(menu.model->entries().at(4).id, QString("localDomainStatus"));
        QVERIFY(menu.model->toolTip().endsWith("; DNSMasq stopped unexpectedly — restarting; alpha.test does not reach "
                                               "this computer"));

        menu.api = describeApiAvailability("active", {}, false);
        menu.serviceAlerts.clear();
        probe.lookup.outcome = LocalNameLookup::Outcome::resolves;
        menu.localDomain = describeLocalDomainResolution(probe).statusLine;
        menu.model->buildStatusMenu();
        QVERIFY(!menu.model->entry("localDomainStatus"));
        QVERIFY(!menu.model->entry("localDomainStatusSeparator"));
        QCOMPARE(menu.model->toolTip(), QString("Zenk"));
    }

    // With Studio on the menu offers the studio's build dashboard under Applications;
    // with it off there is no such item.
    void studioDashboardFollowsStudio()
    {
        UserDefaults::setValue("activeVersion", "8.2");
        Menu menu;
        menu.model->buildStatusMenu();
        QVERIFY(!menu.model->entry("studio"));
        QCOMPARE(menu.shape().mid(0, 2), (QStringList{"Applications|||", "New Application|||"}));

        menu.studio = true;
        menu.model->buildStatusMenu();
        QCOMPARE(menu.shape().mid(0, 3), (QStringList{"Applications|||", "Zenk Studio|||", "New Application|||"}));
        menu.model->trigger("studio");
        QCOMPARE(menu.dispatched, (QList<QPair<QString, QString>>{{"showBuildDashboard", ""}}));
    }
};

QTEST_GUILESS_MAIN(ShellStatusMenuTest)
#include "tst_shell_statusmenu.moc"
