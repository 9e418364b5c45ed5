// The application's API environment with a running studio: what the command-line tool
// changes or asks through the API reaches the studio's open pages and its records. A
// page socket is opened on "/ai/ws" with a token under the server's studio key, as the
// page's token minter makes one.

#include "ShellFakes.h"

#include "ApiTestClient.h"
#include "api/ApiSecret.h"
#include "api/InternalAPIServer.h"
#include "core/Paths.h"
#include "core/ZenkConfig.h"
#include "desktop/AppState.h"
#include "desktop/StudioOrchestrator.h"
#include "shell/ShellApiEnvironment.h"
#include "sites/KestroConfig.h"
#include "studio/DevtoolsOrchestrator.h"
#include "tests/studio/StudioTestKit.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <QWebSocket>

using namespace zenk;

namespace {

// A token for the page of `origin` on `site`, good for 30 s, signed with the studio key.
QByteArray pageToken(const QString& keyPath, const QString& origin, const QString& site)
{
    QFile file(keyPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray key = file.readAll();
    const double expires = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 + 30;
    const QByteArray body = QJsonDocument(QJsonObject{{"origin", origin}, {"site", site}, {"expires", expires}})
                                .toJson(QJsonDocument::Compact)
                                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return body + '.' + QMessageAuthenticationCode::hash(body, key, QCryptographicHash::Sha256).toHex();
}

// A studio page: the frames it received, by type.
struct Page {
    QWebSocket socket;
    QList<QJsonObject> frames;
    bool open(quint16 port, const QString& keyPath, const QString& site)
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived,
                         [this](const QString& text) { frames << QJsonDocument::fromJson(text.toUtf8()).object(); });
        const QString origin = QStringLiteral("http://%1.test").arg(site);
        QUrlQuery query;
        query.addQueryItem("site", site);
        query.addQueryItem("token", QString::fromLatin1(pageToken(keyPath, origin, site)));
        QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1/ai/ws?%2").arg(port).arg(query.toString(QUrl::FullyEncoded))));
        request.setRawHeader("Origin", origin.toUtf8());
        socket.open(request);
        return test::waitFor([this] { return socket.state() == QAbstractSocket::ConnectedState; }, 5000);
    }
    QList<QJsonObject> ofType(const QString& type) const
    {
        QList<QJsonObject> list;
        for (const QJsonObject& frame : frames)
            if (frame.value("type").toString() == type) list << frame;
        return list;
    }
};

} // namespace

class ShellStudioPagesTest : public QObject {
    Q_OBJECT

private slots:
    void theCommandLinesChangesReachTheStudio()
    {
        QTemporaryDir sites;
        const QString shop = sites.filePath("shop");
        test::mustWriteFile(shop + "/.env", "APP_NAME=Shop\nCACHE_STORE=redis\n");
        KestroConfig kestro;
        kestro.paths = {sites.path() + "/"};
        test::mustWriteFile(Paths::kestroConfigPath() + "config.json", kestro.toJson());
        const quint16 port = test::freePort();
        test::mustWriteFile(ZenkConfig::filePath(), R"({"studio": true, "apiPort": )" + QByteArray::number(port) + "}");

        test::RecordingLink link;
        DevtoolsOrchestrator::Environment studioEnv;
        studioEnv.parkedFolders = [&sites] { return QStringList{sites.path()}; };
        studioEnv.workspace = [](const QString&) { return std::optional<SiteWorkspace>(); };
        studioEnv.enabled = [] { return true; };
        auto studio = std::make_shared<DevtoolsOrchestrator>(studioEnv, &link);

        auto effects = std::make_shared<RecordingEffects>();
        effects->devtools = true;
        RecordingStudioOrchestrator recording;
        AppState state(effects, recording);
        auto env = std::make_shared<ShellApiEnvironment>(state, studio);
        InternalAPIServer server(env);
        server.start();
        QCOMPARE(server.statusName(), QStringLiteral("active"));
        const auto secret = apisecret::read(Paths::baseDir());
        QVERIFY2(secret, qPrintable(secret.error()));
        const test::Headers auth{{apisecret::headerName, *secret}};

        Page page;
        QVERIFY(page.open(port, env->configDir() + "/studio-auth/key", "shop"));
        // The page learns its site's information as it opens.
        QTRY_COMPARE(page.ofType("site.info").size(), 1);

        // The tool sets the site's cache: the open page gets the site's information again.
        const test::HttpResult set = test::httpRequest(
            port, "POST", "/cli/site/services",
            QJsonDocument(QJsonObject{{"site", "shop"}, {"kind", "unmanaged"}, {"category", "cache"}}).toJson(), auth);
        QCOMPARE(set.status, 200);
        QTRY_COMPARE(page.ofType("site.info").size(), 2);

        // The server error a page of the site reported is the tool's answer, with the page
        // context it came with.
        const QJsonObject error{{"message", "Undefined variable $cart"}, {"request", QJsonObject{{"method", "GET"}, {"path", "/cart"}}}};
        const QJsonObject context{{"url", "http://shop.test/cart"}};
        env->recordPageLoad("shop.test", error, context, QJsonObject{{"status", 500}});
        QTRY_COMPARE(page.ofType("context.error").last().value("error").toObject(), error);
        const test::HttpResult reported = test::httpRequest(port, "GET", "/cli/site/error?site=shop", {}, auth);
        QCOMPARE(reported.status, 200);
        QCOMPARE(reported.object().value("exception").toObject(), error);
        QCOMPARE(reported.object().value("context").toObject(), context);

        page.socket.close();
        server.stop();
    }
};

QTEST_GUILESS_MAIN(ShellStudioPagesTest)
#include "tst_shell_studio_pages.moc"
