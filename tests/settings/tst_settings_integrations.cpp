// The Integrations page: the account texts per type, the table's height, the chooser's
// states under clicks, sign-in reports and list changes, and the order in which closing
// the chooser abandons a sign-in.
#include "FakeIntegrationServices.h"

#include <QtTest>

using namespace zenk;

namespace {

// Each call draws a new random id, so two accounts with equal texts still count as different ones.
// The organisation is optional: leaving it out gives none at all, which is not the same as an
// empty text.
IntegrationAccount account(const QString& type, const QString& name, const QString& email = {},
                           std::optional<QString> organization = std::nullopt)
{
    return {QUuid::createUuid(), type, name, email, std::move(organization)};
}

// The model takes ids as text. QUuid puts braces round its text by default, so they are switched
// off here for the form passed to reconnect and remove.
QString idOf(const IntegrationAccount& a) { return a.id.toString(QUuid::WithoutBraces); }

} // namespace

// Apart from installation(), which works on the process-wide singleton, the tests that need a
// model build their own fake services and model, so no recorded call or sign-in state passes from
// one to the next.
class IntegrationSettingsTest : public QObject {
    Q_OBJECT
private slots:
    void accountTexts_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("organization"); // "-" for none
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("accountText");
        QTest::newRow("brennock") << "brennock" << "a@x.test" << "Org" << "Torvane Brennock" << "a@x.test";
        QTest::newRow("cloud with an organisation") << "torvane-cloud" << "a@x.test" << "Org" << "Torvane Cloud" << "Org";
        QTest::newRow("cloud without") << "torvane-cloud" << "a@x.test" << "-" << "Torvane Cloud" << "Name";
        QTest::newRow("lantaro with e-mail") << "lantaro" << "l@x.test" << "Org" << "Lantaro" << "l@x.test";
        QTest::newRow("lantaro, organisation") << "lantaro" << "" << "Org" << "Lantaro" << "Org";
        QTest::newRow("lantaro, name") << "lantaro" << "" << "-" << "Lantaro" << "Name";
        QTest::newRow("unknown type") << "other" << "a@x.test" << "-" << "Torvane Brennock" << "Name";
        QTest::newRow("case matters") << "Lantaro" << "l@x.test" << "Org" << "Torvane Brennock" << "Org";
    }
    void accountTexts()
    {
        QFETCH(QString, type);
        QFETCH(QString, email);
        QFETCH(QString, organization);
        QFETCH(QString, service);
        QFETCH(QString, accountText);
        // The name is the same in every row, so an expected "Name" means the text fell through to
        // the last choice. "-" becomes nullopt here, since the column holds a plain string.
        const IntegrationAccount a = account(type, QStringLiteral("Name"), email,
                                             organization == "-" ? std::nullopt : std::optional<QString>(organization));
        QCOMPARE(integrationServiceTitle(type), service);
        QCOMPARE(integrationAccountText(a), accountText);
    }

    // The height has a floor: no rows and four rows both give 144. The fifth row is the first to
    // add to it, by 172 - 144 = 28.
    void tableHeight()
    {
        QCOMPARE(integrationsTableHeight(0), 144);
        QCOMPARE(integrationsTableHeight(4), 144);
        QCOMPARE(integrationsTableHeight(5), 172);
    }

    // Only a Brennock account listed as needing renewal shows it, and offers Reconnect.
    void rowsAndReconnect()
    {
        FakeIntegrationServices services;
        const IntegrationAccount brennock = account("brennock", "B", "b@x.test");
        const IntegrationAccount cloud = account("torvane-cloud", "C");
        services.list = {brennock, cloud};
        // Both ids are listed for renewal on purpose: the cloud row must still read "Connected",
        // which shows that the type counts as well as the list.
        services.renew = {brennock.id, cloud.id};
        IntegrationSettingsModel model(services);
        const QVariantList rows = model.rows();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(0).toMap().value("status").toString(), QStringLiteral("Reconnect required"));
        QVERIFY(rows.at(0).toMap().value("needsReconnect").toBool());
        QCOMPARE(rows.at(1).toMap().value("status").toString(), QStringLiteral("Connected"));
        QVERIFY(!rows.at(1).toMap().value("needsReconnect").toBool());
        model.reconnect(idOf(brennock));
        model.reconnect(QStringLiteral("not-an-id"));
        // One entry for two calls: the malformed id reaches no service. The account's e-mail goes
        // along with the reconnect, whereas choosing the Brennock tile in the chooser records a
        // bare "connectBrennock".
        QCOMPARE(services.calls, QStringList{"connectBrennock:b@x.test"});
    }

    // A lantaro account is removed by disconnecting it, with no separate "remove" call; the cloud
    // account is removed from the list directly.
    void removeSignsTheTunnelOut()
    {
        FakeIntegrationServices services;
        const IntegrationAccount tunnel = account("lantaro", "L");
        const IntegrationAccount cloud = account("torvane-cloud", "C");
        services.list = {tunnel, cloud};
        IntegrationSettingsModel model(services);
        model.remove(idOf(tunnel));
        model.remove(idOf(cloud));
        // A well-formed id that matches no listed account must be ignored, so it adds nothing to
        // the calls.
        model.remove(QUuid::createUuid().toString(QUuid::WithoutBraces));
        QCOMPARE(services.calls, (QStringList{"disconnectLantaro:L", "remove:C"}));
    }

    // The chooser's states: each step of a row is one event; then the sheet, the
    // connecting flag and the error shown.
    void chooserStates_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("sheet");
        QTest::addColumn<bool>("connecting");
        QTest::addColumn<QString>("error");
        QTest::newRow("connect service") << QStringList{"connect"} << true << false << "";
        QTest::newRow("a tile") << QStringList{"connect", "cloud"} << true << true << "";
        QTest::newRow("still working") << QStringList{"connect", "cloud", "cloud working"} << true << true << "";
        QTest::newRow("back to idle") << QStringList{"connect", "lantaro", "lantaro idle"} << true << false << "";
        QTest::newRow("failed") << QStringList{"connect", "cloud", "cloud error"} << true << false << "denied";
        // An idle report from one service must not wipe the error another one left; a new attempt
        // does that, as the next row shows.
        QTest::newRow("error stays") << QStringList{"connect", "cloud", "cloud error", "lantaro idle"} << true << false << "denied";
        QTest::newRow("a tile clears it") << QStringList{"connect", "cloud", "cloud error", "brennock"} << true << true << "";
        QTest::newRow("connect clears it") << QStringList{"connect", "cloud", "cloud error", "close", "connect"} << true << false << "";
        // A new account closes the sheet even when its type is not that of the chosen tile: here
        // Brennock was chosen and a cloud account arrives.
        QTest::newRow("new account") << QStringList{"connect", "brennock", "added"} << false << false << "";
        QTest::newRow("same accounts") << QStringList{"connect", "brennock", "renamed"} << true << true << "";
        QTest::newRow("close while choosing") << QStringList{"connect", "close"} << false << false << "";
        QTest::newRow("close while connecting") << QStringList{"connect", "lantaro", "close"} << false << false << "";
    }
    void chooserStates()
    {
        QFETCH(QStringList, steps);
        QFETCH(bool, sheet);
        QFETCH(bool, connecting);
        QFETCH(QString, error);
        FakeIntegrationServices services;
        IntegrationAccount existing = account("brennock", "B", "b@x.test");
        services.list = {existing};
        IntegrationSettingsModel model(services);
        // Steps run in order on one model, and only the state after the last one is compared. A
        // row therefore has to end on the event it is about.
        for (const QString& step : steps) {
            if (step == "connect") model.connectService();
            else if (step == "brennock") model.chooseBrennock();
            else if (step == "cloud") model.chooseCloud();
            else if (step == "lantaro") model.chooseLantaro();
            else if (step == "close") model.closeSheet();
            else if (step == "cloud working") emit services.cloudSignInChanged(IntegrationSignIn::working, {});
            else if (step == "cloud error") emit services.cloudSignInChanged(IntegrationSignIn::error, "denied");
            else if (step == "lantaro idle") emit services.lantaroSignInChanged(IntegrationSignIn::idle, {});
            else if (step == "added") services.setList({existing, account("torvane-cloud", "C")});
            else if (step == "renamed") {
                // Only the name changes and the id stays, so the list change brings no new account
                // and the sign-in goes on.
                existing.name = QStringLiteral("Renamed");
                // A misspelt step fails the row instead of being skipped, which could let it pass
                // without testing its event.
                services.setList({existing});
            } else QFAIL(qPrintable("unknown step " + step));
        }
        QCOMPARE(model.showingSheet(), sheet);
        QCOMPARE(model.isConnecting(), connecting);
        QCOMPARE(model.connectionError(), error);
    }

    // Closing the chooser during a sign-in ends the Brennock sign-in's requests, abandons
    // the cloud's, then resets the tunnel's, whichever tile started it; closing it
    // otherwise calls nothing.
    void closingAbandonsTheSignInsInOrder()
    {
        FakeIntegrationServices services;
        IntegrationSettingsModel model(services);
        model.shown();
        model.connectService();
        model.chooseBrennock();
        model.closeSheet();
        // The Brennock event is sent by connectService, not by the tile, so it comes before
        // "connectBrennock" and also appears below when the chooser is opened and closed without a
        // choice. The cloud and lantaro tiles send their own events.
        QCOMPARE(services.calls, (QStringList{"track:open_integrations_settings", "send:integration_connect_brennock",
                                              "connectBrennock", "cancelPendingBrennockSignIn", "failPendingCloudSignIn",
                                              "stopCloudListener",
                                              "setCloudIdle", "resetLantaroStatus"}));
        QVERIFY(!model.isConnecting());
        // Clearing the record lets each comparison list only the calls of its own steps.
        services.calls.clear();
        model.connectService();
        model.closeSheet();
        QCOMPARE(services.calls, QStringList{"send:integration_connect_brennock"});
        services.calls.clear();
        model.connectService();
        model.chooseCloud();
        // Choosing a second tile while the first sign-in is running starts the new one without
        // abandoning the old: no cancelling call stands between the two.
        model.chooseLantaro();
        QCOMPARE(services.calls, (QStringList{"send:integration_connect_brennock", "send:integration_connect_cloud",
                                              "connectCloud", "send:integration_connect_lantaro", "connectLantaro"}));
    }

    // The page's singleton is empty until the shell installs the services, and says why.
    void installation()
    {
        // These checks need a process in which nothing has been installed yet; the other tests
        // keep to that by building their models directly.
        QVERIFY(!IntegrationSettings::shared().model());
        QVERIFY(!IntegrationSettings::shared().available());
        QVERIFY(IntegrationSettings::missingText().contains(QStringLiteral("no integration services are registered")));
        auto services = std::make_unique<FakeIntegrationServices>();
        // The page goes before its model does, and comes after it.
        QStringList order;
        QObject::connect(&IntegrationSettings::shared(), &IntegrationSettings::availableChanged, [&] {
            // Both values are read while the signal is being delivered, so the log shows what a
            // listening page would see at that moment. The booleans are written as 1 and 0.
            order << QStringLiteral("available:%1 model:%2")
                         .arg(IntegrationSettings::shared().available())
                         .arg(IntegrationSettings::shared().model() != nullptr);
        });
        // Only a plain pointer is handed over; the test keeps ownership, which lets it destroy the
        // services below while they are still installed.
        IntegrationSettings::install(services.get());
        QVERIFY(IntegrationSettings::shared().available());
        // This adds two entries, "available:0 model:1" and then "available:1 model:1": the page is
        // told to go while the old model still exists, and returns once the new one is there.
        IntegrationSettings::install(services.get()); // again: a new model, the page reloaded
        services.reset();
        QVERIFY(!IntegrationSettings::shared().model());
        QVERIFY(!IntegrationSettings::shared().available());
        // (The last: the services went without uninstalling, so the model is already gone.)
        QCOMPARE(order, (QStringList{"available:1 model:1", "available:0 model:1", "available:1 model:1",
                                     "available:0 model:0"}));
    }
};

// No window system or GUI application is needed, as the tests drive the model and never load the
// page itself.
QTEST_GUILESS_MAIN(IntegrationSettingsTest)
#include "tst_settings_integrations.moc"
