// The request bridges of the shared module in a real scene: a counter raised by a model
// focuses an item, positions a list, scrolls a flickable back, reloads a loader with its
// properties, calls a method, feeds a web view every script in order, and tells when the
// window closes. None acts for the value its binding starts with.
#include "ViewRequests.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Zenk_DesktopPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_UiPlugin)

using namespace zenk;

namespace {

// A web view's two entry points, recorded in the order they are called.
class FakeWebView : public QObject {
    Q_OBJECT
public:
    QStringList calls;
    Q_INVOKABLE void loadHtml(const QString& html, const QUrl& baseUrl) { calls << "html:" + html + "@" + baseUrl.toString(); }
    Q_INVOKABLE void runJavaScript(const QString& script) { calls << "js:" + script; }
};

// A page model's script queue: scripts wait here until the bridge says it took them.
class FakeWebPage : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList scripts READ scripts NOTIFY scriptsChanged)
public:
    QStringList pending;
    QStringList scripts() const { return pending; }
    void add(const QString& script)
    {
        pending << script;
        emit scriptsChanged();
    }
    Q_INVOKABLE void take(int count)
    {
        pending.remove(0, qMin(count, int(pending.size())));
        emit scriptsChanged();
    }
signals:
    void scriptsChanged();
};

QQuickItem* named(QQuickItem* root, const QString& name)
{
    if (root->objectName() == name)
        return root;
    return root->findChild<QQuickItem*>(name);
}

} // namespace

class ViewRequestsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QQuickView> show(const QString& scene)
    {
        auto view = std::make_unique<QQuickView>();
        view->engine()->addImportPath("qrc:/qt/qml");
        QQmlComponent component(view->engine());
        component.loadUrl(QUrl("qrc:/scene/" + scene));
        auto* root = qobject_cast<QQuickItem*>(component.create());
        if (!root) {
            qWarning() << component.errors();
            return nullptr;
        }
        view->setContent(QUrl(), nullptr, root);
        view->resize(300, 200);
        view->show();
        view->requestActivate();
        if (!QTest::qWaitForWindowActive(view.get()))
            return nullptr;
        return view;
    }

private slots:
    void focusFollowsTheCounters()
    {
        auto view = show("ViewRequestFocusScene.qml");
        QVERIFY(view);
        QQuickItem* root = view->rootObject();
        QQuickItem* field = named(root, "field");
        QVERIFY(named(root, "other")->hasActiveFocus());
        QVERIFY(!field->hasActiveFocus()); // the starting values are not requests

        root->setProperty("take", 4);
        QVERIFY(field->hasActiveFocus());
        root->setProperty("release", 6);
        QVERIFY(!field->hasActiveFocus());
        QVERIFY(!field->hasFocus());
        root->setProperty("take", 5);
        QVERIFY(field->hasActiveFocus());
    }

    void listAndFlickablePositions()
    {
        auto view = show("ViewRequestPositionScene.qml");
        QVERIFY(view);
        QQuickItem* root = view->rootObject();
        QQuickItem* list = named(root, "list");
        QQuickItem* flick = named(root, "flick");
        QCOMPARE(list->property("contentY").toDouble(), 0.0);
        QCOMPARE(flick->property("contentY").toDouble(), 400.0);

        root->setProperty("scroll", 1);
        QCOMPARE(list->property("contentY").toDouble(), 600.0); // row 30 at the top
        root->setProperty("row", 10);
        QCOMPARE(list->property("contentY").toDouble(), 600.0); // a new row alone is no request
        root->setProperty("scroll", 2);
        QCOMPARE(list->property("contentY").toDouble(), 200.0);

        root->setProperty("toTop", 1);
        QCOMPARE(list->property("contentY").toDouble(), 0.0);
        QCOMPARE(flick->property("contentY").toDouble(), 0.0);
    }

    void loaderLoadsOnCompletionAndOnEachRequest()
    {
        auto view = show("ViewRequestLoaderScene.qml");
        QVERIFY(view);
        QQuickItem* root = view->rootObject();
        QQuickItem* loader = named(root, "loader");
        QObject* first = loader->property("item").value<QObject*>();
        QVERIFY2(first, "the loader loads once when the scene is complete");
        QCOMPARE(first->property("label").toString(), QString("first"));

        root->setProperty("props", QVariantMap{{"label", "second"}});
        QCOMPARE(loader->property("item").value<QObject*>(), first); // the properties alone reload nothing
        root->setProperty("serial", 8);
        QObject* second = loader->property("item").value<QObject*>();
        QVERIFY(second);
        QCOMPARE(second->property("label").toString(), QString("second"));
    }

    void invokeCallsTheNamedMethod()
    {
        auto view = show("ViewRequestInvokeScene.qml");
        QVERIFY(view);
        QQuickItem* root = view->rootObject();
        QTest::qWait(30);
        QCOMPARE(root->property("ticks").toInt(), 0);
        root->setProperty("kick", 3);
        QTRY_COMPARE(root->property("ticks").toInt(), 1);
    }

    void webContentRunsEveryScriptInOrder()
    {
        FakeWebView web;
        FakeWebPage page;
        page.add("early"); // before the view exists
        QQmlEngine engine;
        engine.addImportPath("qrc:/qt/qml");
        QQmlComponent component(&engine);
        component.loadUrl(QUrl("qrc:/scene/ViewRequestWebScene.qml"));
        std::unique_ptr<QObject> bridge(component.createWithInitialProperties({{"page", QVariant::fromValue<QObject*>(&page)}}));
        QVERIFY2(bridge, qPrintable(component.errorString()));
        QVERIFY(web.calls.isEmpty());

        bridge->setProperty("view", QVariant::fromValue<QObject*>(&web));
        QCOMPARE(web.calls, QStringList({"js:early"}));
        QVERIFY(page.pending.isEmpty());

        page.add("one");
        page.add("two"); // two in one turn
        QTRY_COMPARE(web.calls.size(), 3);
        page.add("three");
        bridge->setProperty("serial", 2); // the page comes after the script sent before it
        page.add("four");
        page.add("five");
        QTRY_COMPARE(web.calls, QStringList({"js:early", "js:one", "js:two", "js:three", "html:<p>a</p>@file:///base/",
                                             "js:four", "js:five"}));
        QVERIFY(page.pending.isEmpty());
        QTest::qWait(20);
        QCOMPARE(web.calls.size(), 7); // each script ran once
    }

    void closingWatchTellsWhenTheWindowCloses()
    {
        QQuickWindow window;
        WindowClosingWatch watch;
        QSignalSpy closing(&watch, &WindowClosingWatch::closing);
        watch.setWindow(&window);
        QCloseEvent event;
        QCoreApplication::sendEvent(&window, &event);
        QCOMPARE(closing.count(), 1);

        QQuickWindow other;
        watch.setWindow(&other);
        QCoreApplication::sendEvent(&window, &event);
        QCOMPARE(closing.count(), 1); // the former window is no longer watched
    }
};

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    ViewRequestsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ui_view_requests.moc"
