// The Brennock and Plumet tabs offscreen: they load without any QML warning and show the
// texts their models give, the environment sheets included.
#include "integrations/brennock/Brennock.h"
#include "integrations/oauth/IntegrationViewModel.h"
#include "integrations/plumet/Plumet.h"
#include "integrations/qml/PlumetSiteTabsModel.h"
#include "integrations/qml/RemoteSitesGeneralTabModel.h"
#include "integrations/qml/RemoteTabHooks.h"

#include "tests/support/TestSupport.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(Zenk_UiPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_IntegrationsPlugin)

using namespace zenk;

namespace {

QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    for (QQuickItem *child : root->childItems())
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}

QString textOf(QQuickItem *root, const QString &name)
{
    QQuickItem *item = findItem(root, name);
    return item ? item->property("text").toString() : QStringLiteral("<no %1>").arg(name);
}

} // namespace

class RemoteTabsGuiTest : public QObject
{
    Q_OBJECT

    QQmlEngine *m_engine = nullptr;
    QList<QQmlError> m_warnings;
    QTemporaryDir m_dir;

    // The view goes before its model: the root item is deleted with the view.
    struct View
    {
        std::unique_ptr<QQuickWindow> window;
        QQuickItem *root = nullptr;
        View() = default;
        View(View &&other) noexcept : window(std::move(other.window)), root(std::exchange(other.root, nullptr)) {}
        ~View() { delete root; }
    };

    View show(const QByteArray &type, QObject *model)
    {
        View view;
        QQmlComponent component(m_engine);
        component.setData("import Zenk.Integrations\n" + type + " {}", QUrl());
        QObject *object = component.createWithInitialProperties({{"model", QVariant::fromValue(model)}});
        view.root = qobject_cast<QQuickItem *>(object);
        if (!view.root) {
            qWarning() << component.errorString();
            return view;
        }
        view.window = std::make_unique<QQuickWindow>();
        view.window->resize(900, 700);
        view.root->setParentItem(view.window->contentItem());
        view.root->setSize(QSizeF(900, 700));
        view.window->show();
        return view;
    }

private slots:
    void initTestCase()
    {
        m_engine = new QQmlEngine(this);
        m_engine->addImportPath(QStringLiteral("qrc:/"));
        connect(m_engine, &QQmlEngine::warnings, this, [this](const QList<QQmlError> &w) { m_warnings += w; });
        RemoteTabHooks::shared().openUrl = [](const QUrl &) {};
        RemoteTabHooks::shared().trackClick = [](const QString &, const QString &) {};
    }

    void brennockTab()
    {
        IntegrationViewModel store(m_dir.filePath(QStringLiteral("integrations.plist")));
        // No service behind it: the tab's own loads fail quietly and change nothing.
        Brennock client(store, ServiceHosts{QUrl("http://127.0.0.1:9"), {}, {}});
        BrennockServer server = BrennockServer::fromJson(QJsonObject{{"id", 12}, {"attributes", QJsonObject{{"ip_address", "203.0.113.5"}}}});
        auto site = std::make_shared<BrennockSite>(
            QJsonObject{{"id", 34},
                        {"attributes", QJsonObject{{"name", "blog.example.test"}, {"user", "deployer"}, {"php_version", "php83"},
                                                   {"repository", QJsonObject{{"url", "acme/blog"}, {"branch", "main"}}}}}},
            server);
        RemoteSitesGeneralTabModel model;
        model.setSite(site, &client);
        View view = show("RemoteSitesGeneralTabView", &model);
        QVERIFY(view.root);
        QVERIFY(QTest::qWaitForWindowExposed(view.window.get()));
        QCOMPARE(textOf(view.root, "siteName"), QStringLiteral("blog.example.test"));
        QCOMPARE(textOf(view.root, "ipAddress"), QStringLiteral("203.0.113.5"));
        QCOMPARE(textOf(view.root, "phpVersion"), QStringLiteral("8.3"));
        QCOMPARE(textOf(view.root, "repository"), QStringLiteral("acme/blog:main"));
        QCOMPARE(textOf(view.root, "footer"), QStringLiteral("Last deployment: N/A"));
        QVERIFY(findItem(view.root, "sshButton")->isVisible());

        BrennockDeployment deployment;
        deployment.id = 9;
        deployment.endedAt = QDateTime::currentDateTimeUtc().addSecs(-3 * 3600).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        site->setLastDeployment(deployment);
        QCOMPARE(textOf(view.root, "footer"), QStringLiteral("Last deployment: 3 hours ago"));
        site->setDeploying(true);
        QCOMPARE(textOf(view.root, "footer"), QStringLiteral("Deploying\u2026"));
        site->setEnv(QStringLiteral("APP_KEY=secret\n"));
        QCOMPARE(model.env(), QStringLiteral("APP_KEY=secret\n"));
        QVERIFY2(m_warnings.isEmpty(), qPrintable(m_warnings.value(0).toString()));
    }

    void plumetTab()
    {
        Plumet client{QUrl("http://127.0.0.1:9")};
        auto site = std::make_shared<PlumetSite>(QJsonObject{{"id", 1}, {"project_id", 12}, {"name", "production"},
                                                             {"vanity_domain", "app.example.test"}});
        site->setEnv(QStringLiteral("APP_ENV=production\n"));
        PlumetSiteTabsModel model;
        model.setSite(site, &client);
        View view = show("PlumetSitesGeneralTabView", &model);
        QVERIFY(view.root);
        QVERIFY(QTest::qWaitForWindowExposed(view.window.get()));
        QCOMPARE(textOf(view.root, "urlLabel"), QStringLiteral("https://app.example.test"));
        QCOMPARE(textOf(view.root, "footer"), QStringLiteral("Last deployment: N/A"));
        // The sheet: a spinner while loading, then the read-only text (the load fails here).
        model.showEnvironment();
        QTRY_VERIFY(!model.envLoading());
        QQuickItem *text = findItem(view.window->contentItem(), "envText");
        if (!text)
            for (QQuickItem *child : view.window->contentItem()->childItems())
                if ((text = findItem(child, "envText")))
                    break;
        QVERIFY(text);
        // The shared code view draws it, coloured as a .env file and not editable.
        QCOMPARE(text->property("mode").toString(), QStringLiteral("dotenv"));
        QQuickItem *code = findItem(text, "codeText");
        QVERIFY(code);
        QCOMPARE(code->property("text").toString(), QStringLiteral("APP_ENV=production\n"));
        QVERIFY(code->property("readOnly").toBool());
        QVERIFY2(m_warnings.isEmpty(), qPrintable(m_warnings.value(0).toString()));
    }

    // The preview: the address while the picture loads is not shown, then the picture
    // fills the view.
    void previewDrawsTheCapturedPicture()
    {
        std::function<void(std::optional<QImage>)> answer;
        QList<QUrl> asked;
        RemoteTabHooks::shared().capturePreview = [&](const QUrl &url, std::function<void(std::optional<QImage>)> done) {
            asked << url;
            answer = std::move(done);
        };
        QQmlComponent component(m_engine);
        component.setData("import Zenk.Integrations\nURLSitePreviewView { urlString: \"https://app.example.test\" }",
                          QUrl());
        std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem *>(component.create()));
        QVERIFY2(root, qPrintable(component.errorString()));
        QQuickWindow window;
        window.resize(300, 220);
        root->setParentItem(window.contentItem());
        root->setSize(QSizeF(300, 220));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(asked, QList<QUrl>{QUrl("https://app.example.test")});
        QVERIFY(!findItem(root.get(), "previewCaption")->isVisible());
        QVERIFY(!findItem(root.get(), "previewImage")->isVisible());
        QImage red(64, 36, QImage::Format_RGB32);
        red.fill(Qt::red);
        answer(red);
        QTRY_VERIFY(findItem(root.get(), "previewImage")->isVisible());
        QTRY_COMPARE(window.grabWindow().pixelColor(150, 110), QColor(Qt::red));
        // No picture for the next address: its address is shown.
        root->setProperty("urlString", QStringLiteral("https://other.example.test"));
        answer(std::nullopt);
        QTRY_VERIFY(findItem(root.get(), "previewCaption")->isVisible());
        QCOMPARE(textOf(root.get(), "previewCaption"), QStringLiteral("other.example.test"));
        QVERIFY(!findItem(root.get(), "previewImage")->isVisible());
        root.reset();
        RemoteTabHooks::reset();
        RemoteTabHooks::shared().openUrl = [](const QUrl &) {};
        RemoteTabHooks::shared().trackClick = [](const QString &, const QString &) {};
        QVERIFY2(m_warnings.isEmpty(), qPrintable(m_warnings.value(0).toString()));
    }
};

QTEST_MAIN(RemoteTabsGuiTest)
#include "tst_remote_tabs_gui.moc"
