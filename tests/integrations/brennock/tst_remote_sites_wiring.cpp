// The application's wiring of the remote-site tabs: each service's view is registered in
// the sites window under its link type, its component loads, and its model takes only
// that service's sites; the page previews get the site preview capture.
#include "integrations/brennock/Brennock.h"
#include "integrations/plumet/Plumet.h"
#include "integrations/qml/PlumetSiteTabsModel.h"
#include "integrations/qml/RemoteSitesGeneralTabModel.h"
#include "integrations/qml/RemoteTabHooks.h"
#include "shell/RemoteSitesWiring.h"
#include "siteswindow/browser/SitesWindowSlots.h"

#include <QGuiApplication>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(Zenk_UiPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_IntegrationsPlugin)

using namespace zenk;

class RemoteSitesWiringTest : public QObject
{
    Q_OBJECT

private slots:
    void eachServiceShowsOnlyItsOwnSites_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("modelClass");
        QTest::newRow("brennock") << "brennock" << "zenk::RemoteSitesGeneralTabModel";
        QTest::newRow("plumet") << "plumet" << "zenk::PlumetSiteTabsModel";
    }
    void eachServiceShowsOnlyItsOwnSites()
    {
        QFETCH(QString, type);
        QFETCH(QString, modelClass);
        SitesWindowSlots::reset();
        RemoteTabHooks::reset();
        QVERIFY(!SitesWindowSlots::remoteSiteView(type));
        QVERIFY(!RemoteTabHooks::shared().capturePreview);
        registerRemoteSiteViews();
        QVERIFY(RemoteTabHooks::shared().capturePreview);
        const std::optional<SitesRemoteSiteContent> content = SitesWindowSlots::remoteSiteView(type);
        QVERIFY(content);
        std::unique_ptr<QObject> model(content->makeModel());
        QCOMPARE(QString(model->metaObject()->className()), modelClass);

        auto brennockSite = std::make_shared<BrennockSite>(
            QJsonObject{{"id", 34}, {"attributes", QJsonObject{{"name", "blog.example.test"}}}},
            BrennockServer::fromJson(QJsonObject{{"id", 12}}));
        auto plumetSite = std::make_shared<PlumetSite>(
            QJsonObject{{"id", 1}, {"project_id", 12}, {"name", "production"}, {"vanity_domain", "app.example.test"}});
        const bool isBrennock = type == QLatin1String("brennock");
        QCOMPARE(content->show(model.get(), brennockSite), isBrennock);
        QCOMPARE(content->show(model.get(), plumetSite), !isBrennock);
        QVERIFY(model->property("hasSite").toBool());

        // The registered component is the service's view, made with that model.
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        QList<QQmlError> warnings;
        connect(&engine, &QQmlEngine::warnings, this, [&warnings](const QList<QQmlError> &w) { warnings += w; });
        QQmlComponent component(&engine, content->component);
        std::unique_ptr<QObject> view(component.createWithInitialProperties({{"model", QVariant::fromValue(model.get())}}));
        QVERIFY2(view, qPrintable(component.errorString()));
        QCOMPARE(view->property("model").value<QObject *>(), model.get());
        view.reset();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.value(0).toString()));
        SitesWindowSlots::reset();
        RemoteTabHooks::reset();
    }
};

QTEST_MAIN(RemoteSitesWiringTest)
#include "tst_remote_sites_wiring.moc"
