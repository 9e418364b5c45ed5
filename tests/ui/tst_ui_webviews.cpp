// The web components with the web engine set up (on an X server): the source view shows
// its text literally, tags and ampersand included, and a new text is loaded again.
#include "WebViews.h"
#include "tests/support/TestSupport.h"

#include <QGuiApplication>
#include <QJSValue>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

// Loads a SourceView from inline QML into a real window and reads the rendered text back out of
// the page. The web engine is set up in main before the application object exists, and the test
// first checks that WebViews reports it available. Text comes back asynchronously: a script's
// result lands in the scene's "shown" property, which the test polls. QML warnings gathered on the
// way fail the test at the end.
Q_IMPORT_QML_PLUGIN(Zenk_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_DesktopPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_UiPlugin)

using namespace zenk;

namespace {

// Depth-first search through visual children, the item itself included; null when no item has the
// name.
QQuickItem* find(QQuickItem* item, const QString& name)
{
    if (item->objectName() == name)
        return item;
    for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* found = find(child, name))
            return found;
    }
    return nullptr;
}

} // namespace

class UiWebViewsTest : public QObject {
    Q_OBJECT
private:
    // The page's visible text, read with the page's own script engine.
    QString shownText(QQmlEngine& engine, QObject* root, QQuickItem* web)
    {
        // The marker tells a pending answer from a real one, even an empty page text, and clears
        // the previous call's result.
        root->setProperty("shown", QString("<pending>"));
        // The outer function is called at once with root and returns the callback that
        // runJavaScript later hands the result to.
        QJSValue setter = engine.evaluate("(function(root) { return function(result) { root.shown = result } })")
                              .call({engine.newQObject(root)});
        QMetaObject::invokeMethod(web, "runJavaScript", Q_ARG(QString, "document.body.innerText"), Q_ARG(QJSValue, setter));
        if (!QTest::qWaitFor([&] { return root->property("shown").toString() != "<pending>"; }, 20000))
            return "<no answer>";
        return root->property("shown").toString();
    }

private slots:
    void sourceViewShowsTheTextLiterally()
    {
        QVERIFY(WebViews::available());
        QQmlEngine engine;
        engine.addImportPath("qrc:/");
        QStringList warnings;
        connect(&engine, &QQmlEngine::warnings, this, [&](const QList<QQmlError>& list) {
            for (const QQmlError& e : list)
                warnings << e.toString();
        });
        QQmlComponent component(&engine);
        // The tags and the bare ampersand are expected back unchanged, while "&lt;" reads back as
        // "<".
        component.setData("import QtQuick\nimport Zenk.Ui\n"
                          "SourceView { width: 500; height: 300; property string shown; "
                          "sourceCode: '<b>Tom & Jerry</b> a &lt; b' }",
                          QUrl());
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        auto* root = qobject_cast<QQuickItem*>(object.get());
        QQuickWindow window;
        window.resize(500, 300);
        root->setParentItem(window.contentItem());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QQuickItem* web = find(root, "webEngineContent");
        QVERIFY(web);
        QVERIFY(!find(root, "webViewUnavailable")->isVisible());
        // Not loading is also true before a load starts, so full progress is required too.
        QTRY_VERIFY_WITH_TIMEOUT(web->property("loadProgress").toInt() == 100 && !web->property("loading").toBool(), 30000);
        QCOMPARE(shownText(engine, root, web), QString("<b>Tom & Jerry</b> a < b"));

        root->setProperty("sourceCode", QString("<i>second</i>"));
        // The first page may still answer here, so the text is read again until it matches.
        QTRY_COMPARE_WITH_TIMEOUT(shownText(engine, root, web), QString("<i>second</i>"), 30000);
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
    }
};

int main(int argc, char** argv)
{
    QtWebEngineQuick::initialize();
    WebViews::setEngineInitialized(true);
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle("Fusion");
    UiWebViewsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ui_webviews.moc"
