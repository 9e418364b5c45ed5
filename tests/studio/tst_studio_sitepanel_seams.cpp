// The studio's share and cloud interfaces as the shell fills them: registered for as
// long as the Sharing and cloud wirings live, and the tunnel share driving the same
// share controller the inspector's Share button uses, with a scripted tunnel client run
// by a scripted PHP in a private bin folder.
#include "../sites/SitesFixture.h"

#include "core/UserDefaults.h"
#include "integrations/tunnel/LantaroShare.h"
#include "shell/SharingWiring.h"
#include "studio/sitepanel/StudioSeams.h"
#ifdef ZENK_HAS_CLOUD_DEPLOY
#include "integrations/cloud/CloudAccounts.h"
#include "integrations/oauth/IntegrationViewModel.h"
#include "shell/CloudWiring.h"
#endif

#include <QGuiApplication>
#include <QQmlEngine>
#include <QTest>

#include <mutex>

using namespace zenk;
using namespace sitestest;
using sitepanel::StudioSeams;
using sitepanel::TunnelShare;

namespace {

// Run as "php84 <client> <command> …": answers the tunnel client's commands.
const QByteArray kScriptedPhp =
    "#!/bin/sh\n"
    "case \"$2\" in\n"
    "  share)\n"
    "    echo \"Public URL   https://shop-abc.lantaro.dev\"\n"
    "    echo \"Dashboard    http://127.0.0.1:4040\"\n"
    "    exec sleep 60 ;;\n"
    "  info)\n"
    "    echo '{\"token\":\"t0k\",\"default_server\":\"free\",\"plan\":\"pro\",\"version\":\"1.2\",\"latency\":\"\",\"servers\":[],\"custom_domains\":[]}' ;;\n"
    "  token)\n"
    "    read -r t\n"
    "    if [ \"$t\" = \"bad\" ]; then echo \"ERROR The token is not valid.\"; else printf '%s' \"$t\" > \"$(dirname \"$0\")/stored-token\"; echo \"Token saved\"; fi ;;\n"
    "esac\n";

} // namespace

class StudioSitePanelSeamsTest : public QObject {
    Q_OBJECT

    QString bin() const { return base() + "/sharing-bin"; }

private slots:
    void initTestCase()
    {
        resetTree();
        writeConfig({scratch() + "/parked"});
        mkdir(scratch() + "/parked/shop");
        writeText(bin() + "/php84", kScriptedPhp);
        writeText(bin() + "/php84-fpm", "#!/bin/sh\n");
        QFile::setPermissions(bin() + "/php84", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::setPermissions(bin() + "/php84-fpm", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        writeText(bin() + "/lantaro", "");
        // The account is connected as far as the cached configuration says.
        UserDefaults::setValue(QStringLiteral("lantaro.cachedConfiguration"),
                               QByteArray("{\"hasToken\":true,\"default_server\":\"free\",\"plan\":\"free\",\"version\":\"1\",\"latency\":\"\"}"));
    }

    void seamsFollowTheWirings()
    {
        QQmlEngine engine;
        QVERIFY(!StudioSeams::tunnelShare());
        {
            SharingWiring sharing(engine, {bin(), scratch(), {}, {}, {}, {}});
            QVERIFY(StudioSeams::tunnelShare());
        }
        QVERIFY(!StudioSeams::tunnelShare());
#ifdef ZENK_HAS_CLOUD_DEPLOY
        QTemporaryDir dir;
        QVERIFY(!StudioSeams::cloudShip());
        IntegrationViewModel integrations(dir.filePath("integrations.plist"));
        {
            CloudWiring cloud(engine, {dir.filePath("bin"), dir.filePath("resources"), dir.filePath("home"),
                                       &integrations, dir.filePath("api-secret"),
                                       [] { return std::optional<quint16>(); }, {}, {}});
            const auto ship = StudioSeams::cloudShip();
            QVERIFY(ship);
            QCOMPARE(ship->connected(), false);
            cloud::CloudAccount account;
            account.id = "acct";
            account.organizationName = "Shop Org";
            QVERIFY(cloud.accounts().save(account));
            QCOMPARE(ship->connected(), false);   // an account without a token cannot ship
            account.accessToken = "tok-1";
            QVERIFY(cloud.accounts().save(account));
            QCOMPARE(ship->connected(), true);
        }
        QVERIFY(!StudioSeams::cloudShip());
#endif
    }

    void shareDrivesTheInspectorsController()
    {
        QQmlEngine engine;
        SharingWiring sharing(engine, {bin(), scratch(), {}, {}, {}, {}});
        const auto share = StudioSeams::tunnelShare();
        QVERIFY(share);
        QCOMPARE(share->state("shop").running, false);
        QVERIFY(!share->state("shop").error);

        std::mutex lock;
        QList<TunnelShare::State> seen;
        auto handle = share->observe("shop", [&](const TunnelShare::State& state) {
            std::lock_guard guard(lock);
            seen << state;
        });
        share->start("shop");
        QTRY_VERIFY_WITH_TIMEOUT(share->state("shop").sharedUrl.has_value(), 10000);
        const TunnelShare::State running = share->state("shop");
        QCOMPARE(running.running, true);
        QCOMPARE(*running.sharedUrl, QString("https://shop-abc.lantaro.dev"));
        QCOMPARE(running.dashboardUrl.value_or(QString()), QString("http://127.0.0.1:4040"));
        // The inspector's Share button reaches the same controller.
        tunnel::LantaroShareController* controller = sharing.manager().controller(scratch() + "/parked/shop/");
        QCOMPARE(controller->phase(), tunnel::LantaroShareController::Phase::running);
        {
            std::lock_guard guard(lock);
            QVERIFY(!seen.isEmpty());
            QCOMPARE(seen.last().sharedUrl.value_or(QString()), QString("https://shop-abc.lantaro.dev"));
        }
        share->stop("shop");
        QTRY_COMPARE_WITH_TIMEOUT(share->state("shop").running, false, 10000);

        // A key that names no site is never shared.
        share->start("nowhere");
        QCOMPARE(share->state("nowhere").running, false);
    }

    void configAndToken()
    {
        QQmlEngine engine;
        SharingWiring sharing(engine, {bin(), scratch(), {}, {}, {}, {}});
        const auto share = StudioSeams::tunnelShare();
        QVERIFY(share->hasSite("shop"));
        QVERIFY(!share->hasSite("nowhere"));
        std::optional<TunnelShare::ConfigRead> config;
        std::mutex lock;
        share->readConfig([&](const TunnelShare::ConfigRead& c) {
            std::lock_guard guard(lock);
            config = c;
        });
        QTRY_VERIFY_WITH_TIMEOUT(([&] { std::lock_guard guard(lock); return config.has_value(); }()), 10000);
        QVERIFY(config->has_value());
        QCOMPARE((*config)->tokenSet, true);
        QCOMPARE((*config)->plan, QString("pro"));   // the client's answer, not the cache's "free"

        std::optional<std::optional<QString>> stored;
        share->storeToken("good-token", [&](const std::optional<QString>& error) {
            std::lock_guard guard(lock);
            stored = error;
        });
        QTRY_VERIFY_WITH_TIMEOUT(([&] { std::lock_guard guard(lock); return stored.has_value(); }()), 10000);
        QCOMPARE(*stored, std::optional<QString>());
        QCOMPARE(readText(bin() + "/stored-token"), QByteArray("good-token"));

        stored.reset();
        share->storeToken("bad", [&](const std::optional<QString>& error) {
            std::lock_guard guard(lock);
            stored = error;
        });
        QTRY_VERIFY_WITH_TIMEOUT(([&] { std::lock_guard guard(lock); return stored.has_value(); }()), 10000);
        QCOMPARE(stored->value_or(QString()), QString("The token is not valid."));
    }

    // Without a PHP to run the tunnel client, neither the configuration nor a token can be
    // had: both say so, and the cached account (connected, above) is not taken for an answer.
    void withoutPhpNothingIsAnswered()
    {
        QQmlEngine engine;
        const QString empty = base() + "/sharing-bin-without-php";
        QVERIFY(QDir().mkpath(empty));
        SharingWiring sharing(engine, {empty, scratch(), {}, {}, {}, {}});
        const auto share = StudioSeams::tunnelShare();
        std::mutex lock;
        std::optional<TunnelShare::ConfigRead> config;
        share->readConfig([&](const TunnelShare::ConfigRead& c) {
            std::lock_guard guard(lock);
            config = c;
        });
        QTRY_VERIFY_WITH_TIMEOUT(([&] { std::lock_guard guard(lock); return config.has_value(); }()), 10000);
        QVERIFY(!config->has_value());
        QCOMPARE(config->error(), QString("No PHP 8.2–8.5 installed for Lantaro"));
        std::optional<std::optional<QString>> stored;
        share->storeToken("good-token", [&](const std::optional<QString>& error) {
            std::lock_guard guard(lock);
            stored = error;
        });
        QTRY_VERIFY_WITH_TIMEOUT(([&] { std::lock_guard guard(lock); return stored.has_value(); }()), 10000);
        QCOMPARE(stored->value_or(QString()), QString("No PHP 8.2–8.5 installed for Lantaro"));
    }
};

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    StudioSitePanelSeamsTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_studio_sitepanel_seams.moc"
