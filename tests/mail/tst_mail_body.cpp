// A mail body in the real web view (under Xvfb): the mail's own HTML shows, its
// scripts do not run, and nothing it references is fetched from anywhere.
#include "MailWindowActions.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpServer>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

// References the statically linked plugin; without it the linker may drop the module and "import
// Zenk.Mail" would fail.
Q_IMPORT_QML_PLUGIN(Zenk_MailPlugin)

using namespace zenk;

class TestMailBody : public QObject {
    Q_OBJECT

private slots:
    void scriptsOffAndNothingLoadedFromOutside()
    {
        QTcpServer outside;
        // With no port given the system picks a free one, read back below for the links.
        QVERIFY(outside.listen(QHostAddress::LocalHost));
        int connections = 0;
        connect(&outside, &QTcpServer::newConnection, this, [&] {
            // Counts a connection even if no request follows, then drops it.
            ++connections;
            delete outside.nextPendingConnection();
        });
        const QString base = QString("http://127.0.0.1:%1/").arg(outside.serverPort());
        // The title is the probe for scripts: it stays "mail" unless the script changes it to
        // "script ran".
        const QString html = "<html><head><title>mail</title><link rel=stylesheet href='" + base + "style.css'></head><body>"
                             "<img src='" + base + "pixel.gif'><iframe src='" + base + "frame'></iframe>"
                             "<script>document.title = 'script ran'</script><p>hello</p></body></html>";

        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(&engine);
        component.setData("import Zenk.Mail\nMailBody { width: 400; height: 300 }", QUrl());
        // Initial properties are set before creation completes, so the body never exists without
        // its mail.
        std::unique_ptr<QObject> body(component.createWithInitialProperties({{"html", html}, {"raw", "raw"}}));
        QVERIFY2(body, qPrintable(component.errorString()));
        QQuickWindow window;
        window.resize(400, 300);
        // Sets the visual parent only; the unique_ptr still owns the item.
        qobject_cast<QQuickItem*>(body.get())->setParentItem(window.contentItem());
        window.show();
        QObject* view = body->findChild<QObject*>("bodyView");
        QVERIFY(view);
        // Both conditions are needed, as a view that has not begun loading is not loading either.
        QVERIFY2(QTest::qWaitFor([&] { return view->property("title").toString() == "mail" && !view->property("loading").toBool(); }, 20000),
                 qPrintable(view->property("title").toString()));
        // Leaves late scripts and fetches time to show, with the event loop running so that
        // connections are counted.
        QTest::qWait(1500);
        QCOMPARE(view->property("title").toString(), QString("mail"));
        QCOMPARE(connections, 0);
    }
};

int main(int argc, char** argv)
{
    // Qt requires this call before the application object is created, hence the hand-written main.
    QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);
    MailWindowActions::enableWebBodies(true);
    TestMailBody test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mail_body.moc"
