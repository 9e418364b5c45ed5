// The Integrations page over the application's services with the cloud deploy's real
// sign-in and accounts: the cloud tile signs in through the browser against the stand-in
// cloud service, its organisations are saved as records of the one integrations list and
// appear as rows beside the other services', the trash button removes one from the list
// the deploy reads, closing the chooser ends the browser wait, and an unreachable
// service shows its message in the chooser.

#include "integrations/cloud/CloudAccounts.h"
#include "integrations/cloud/CloudSignIn.h"
#include "integrations/oauth/Integration.h"
#include "integrations/oauth/IntegrationViewModel.h"
#include "settings/IntegrationSettingsModel.h"
#include "shell/IntegrationSettingsWiring.h"
#include "tests/runtimes/StandinServer.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTest>

using namespace zenk;
using cloud::IntegrationCloudAccounts;
using cloud::CloudSignIn;

namespace {

QStringList rowTexts(const IntegrationSettingsModel& model)
{
    QStringList out;
    for (const QVariant& row : model.rows()) {
        const QVariantMap map = row.toMap();
        out << map.value("service").toString() + " | " + map.value("account").toString() + " | "
                   + map.value("status").toString();
    }
    return out;
}

QString rowId(const IntegrationSettingsModel& model, const QString& account)
{
    for (const QVariant& row : model.rows()) {
        if (row.toMap().value("account").toString() == account)
            return row.toMap().value("id").toString();
    }
    return {};
}

} // namespace

class SettingsCloudAccountsTest : public QObject {
    Q_OBJECT
    StandinServer m_standin;
    QTemporaryDir m_dir;
    QNetworkAccessManager m_network;

    // A browser that follows the service's redirect back to the listener at once.
    std::function<void(const QUrl&)> approvingBrowser(QList<QUrl>* opened)
    {
        return [this, opened](const QUrl& url) {
            *opened << url;
            QNetworkReply* reply = m_network.get(QNetworkRequest(url));
            connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
        };
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY2(m_standin.start(), qPrintable(m_standin.error()));
        QJsonObject cloud{{"organizations", QJsonArray{QJsonObject{{"name", "Acme"}, {"token", "acme-token"}},
                                                         QJsonObject{{"name", "Beta"}, {"token", "beta-token"}}}}};
        m_standin.setState({{"cloud", cloud}});
    }

    void cleanup()
    {
        for (const Integration& integration : IntegrationViewModel::shared().integrations())
            IntegrationViewModel::shared().removeIntegration(integration);
        QTRY_VERIFY(IntegrationViewModel::shared().integrations().isEmpty());
    }

    // Signed in from the tile: one row per organisation after the integrations list's own,
    // the chooser closed; the trash button removes exactly that organisation from the file.
    void theCloudTileSignsInAndTheTrashRemoves()
    {
        Integration server;
        server.type = QStringLiteral("brennock");
        server.name = QStringLiteral("Brennock");
        server.email = QStringLiteral("me@example.test");
        IntegrationViewModel::shared().saveIntegration(server);
        QTRY_COMPARE(IntegrationViewModel::shared().integrations().size(), 1);

        IntegrationCloudAccounts accounts(IntegrationViewModel::shared());
        QList<QUrl> opened;
        CloudSignIn signIn(m_standin.baseUrl(), &accounts, approvingBrowser(&opened));
        IntegrationSettingsWiring wiring({nullptr, {}, {}, &signIn});
        IntegrationSettingsModel* model = IntegrationSettings::shared().model();
        QVERIFY(model);
        model->shown();
        QCOMPARE(rowTexts(*model), QStringList{"Torvane Brennock | me@example.test | Connected"});

        model->connectService();
        model->chooseCloud();
        QVERIFY(model->isConnecting());
        QTRY_COMPARE_WITH_TIMEOUT(accounts.accounts().size(), 2, 20000);
        QTRY_COMPARE(signIn.status(), CloudSignIn::Status::idle);
        QCOMPARE(opened.size(), 1);
        QVERIFY(!model->showingSheet());
        QVERIFY(!model->isConnecting());
        QCOMPARE(model->connectionError(), QString());
        QCOMPARE(rowTexts(*model), (QStringList{"Torvane Brennock | me@example.test | Connected",
                                                "Torvane Cloud | Acme | Connected", "Torvane Cloud | Beta | Connected"}));

        const QString acme = rowId(*model, "Acme");
        QVERIFY(!acme.isEmpty());
        model->remove(acme);
        QTRY_COMPARE(accounts.accessTokens(), QStringList{"beta-token"});
        QCOMPARE(rowTexts(*model), (QStringList{"Torvane Brennock | me@example.test | Connected",
                                                "Torvane Cloud | Beta | Connected"}));
        QCOMPARE(IntegrationViewModel::shared().integrations().size(), 2);
        // The list's file is what a later start reads: the same row, under the same id,
        // with its token.
        IntegrationViewModel reread(IntegrationViewModel::shared().filePath());
        const QList<Integration> cloudRecords = reread.integrations(QStringLiteral("torvane-cloud"));
        QCOMPARE(cloudRecords.size(), 1);
        QCOMPARE(cloudRecords.first().id.toString(QUuid::WithoutBraces), rowId(*model, "Beta"));
        QCOMPARE(cloudRecords.first().accessToken, QStringLiteral("beta-token"));
        QCOMPARE(IntegrationCloudAccounts(reread).accessTokens(), QStringList{"beta-token"});
    }

    // Closing the chooser while the browser is expected ends the sign-in and its listener;
    // nothing is saved and the tiles come back on the next Connect Service.
    void closingTheChooserEndsTheBrowserWait()
    {
        IntegrationCloudAccounts accounts(IntegrationViewModel::shared());
        QList<QUrl> opened;
        CloudSignIn signIn(m_standin.baseUrl(), &accounts, [&opened](const QUrl& url) { opened << url; });
        IntegrationSettingsWiring wiring({nullptr, {}, {}, &signIn});
        IntegrationSettingsModel* model = IntegrationSettings::shared().model();
        QVERIFY(model);
        model->connectService();
        model->chooseCloud();
        QTRY_COMPARE_WITH_TIMEOUT(signIn.status(), CloudSignIn::Status::waitingForBrowser, 20000);
        QCOMPARE(opened.size(), 1);
        QVERIFY(signIn.listenerPort().has_value());
        QVERIFY(model->isConnecting());

        model->closeSheet();
        QCOMPARE(signIn.status(), CloudSignIn::Status::idle);
        QVERIFY(!signIn.listenerPort());
        QVERIFY(!model->isConnecting());
        QVERIFY(!model->showingSheet());
        QVERIFY(accounts.accounts().isEmpty());
        QVERIFY(model->rows().isEmpty());

        // Closed right after the tile's click: the sign-in that started ends, and no
        // browser opens later.
        model->connectService();
        model->chooseCloud();
        model->closeSheet();
        QCOMPARE(signIn.status(), CloudSignIn::Status::idle);
        QTest::qWait(300);
        QCOMPARE(signIn.status(), CloudSignIn::Status::idle);
        QVERIFY(!signIn.listenerPort());
        QCOMPARE(opened.size(), 1);
        QVERIFY(!model->isConnecting());
    }

    // A service that cannot be reached: its message in the chooser, the tiles back.
    void anUnreachableServiceShowsItsMessage()
    {
        IntegrationCloudAccounts accounts(IntegrationViewModel::shared());
        QList<QUrl> opened;
        CloudSignIn signIn(QStringLiteral("http://127.0.0.1:9"), &accounts, [&opened](const QUrl& url) { opened << url; });
        IntegrationSettingsWiring wiring({nullptr, {}, {}, &signIn});
        IntegrationSettingsModel* model = IntegrationSettings::shared().model();
        QVERIFY(model);
        model->connectService();
        model->chooseCloud();
        QTRY_COMPARE_WITH_TIMEOUT(signIn.status(), CloudSignIn::Status::error, 20000);
        QVERIFY(!signIn.errorMessage().isEmpty());
        QCOMPARE(model->connectionError(), signIn.errorMessage());
        QVERIFY(!model->isConnecting());
        QVERIFY(model->showingSheet());
        QVERIFY(opened.isEmpty());
    }

    // Without the cloud deploy the tile says so instead of opening anything.
    void withoutACloudSignInTheTileSaysItIsNotWired()
    {
        IntegrationSettingsWiring wiring({nullptr, {}, {}});
        IntegrationSettingsModel* model = IntegrationSettings::shared().model();
        QVERIFY(model);
        model->connectService();
        model->chooseCloud();
        QTRY_COMPARE(model->connectionError(), IntegrationSettingsWiring::cloudUnavailableText());
        QVERIFY(!model->isConnecting());
    }
};

QTEST_MAIN(SettingsCloudAccountsTest)
#include "tst_settings_cloud_accounts.moc"
