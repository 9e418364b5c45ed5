// The share popover offscreen, through each face of a share driven by a scripted client:
// the texts shown, the actions' effects, and no QML warning.
#include "integrations/tunnel/LantaroSharePopoverModel.h"
#include "tests/support/QmlViewChecks.h"

#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Zenk_TunnelPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_UiPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_DesktopPlugin)

using namespace zenk;
using namespace zenk::tunnel;

namespace {
const QByteArray kClient =
    "<?php\n"
    "pcntl_async_signals(true);\n"
    "pcntl_signal(SIGTERM, function () { exit(0); });\n"
    "usleep(400000);\n"
    "echo \"Public URL https://abc.share.test/with/a/rather/long/path\\n\";\n"
    "flush();\n"
    "usleep(400000);\n"
    "echo \"Dashboard http://127.0.0.1:9/dash\\n\";\n"
    "flush();\n"
    "while (true) { usleep(100000); }\n";
}

class TestTunnelViews : public QObject {
    Q_OBJECT
    QQmlEngine* m_engine = nullptr;
    QList<QQmlError> m_warnings;

    void noWarnings()
    {
        QStringList texts;
        for (const QQmlError& e : m_warnings) texts << e.toString();
        texts << test::qmlWarnings();
        m_warnings.clear();
        test::qmlWarnings().clear();
        QVERIFY2(texts.isEmpty(), qPrintable(texts.join('\n')));
    }
    static QString textOf(QQuickWindow* w, const QString& name)
    {
        QQuickItem* item = test::findVisibleItem(w->contentItem(), name);
        return item ? item->property("text").toString() : QStringLiteral("<hidden>");
    }

private slots:
    void initTestCase()
    {
        qInstallMessageHandler(test::collectQmlWarnings);
        m_engine = new QQmlEngine(this);
        m_engine->addImportPath("qrc:/");
        m_engine->setOutputWarningsToStandardError(false);
        connect(m_engine, &QQmlEngine::warnings, this, [this](const QList<QQmlError>& w) { m_warnings << w; });
    }

    void faces()
    {
        QTemporaryDir dir;
        QFile f(dir.filePath("lantaro"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(kClient);
        f.close();
        bool account = false;
        LantaroShareSetup setup;
        setup.php = [] { return std::optional<QString>("/usr/bin/php8.2"); };
        setup.clientPath = dir.filePath("lantaro");
        setup.accountConnected = [&] { return account; };
        LantaroShareController controller("http://shop.test", setup);
        QList<QUrl> opened;
        QStringList copied;
        int settings = 0;
        LantaroSharePopoverModel model(&controller, {[&](const QUrl& u) { opened << u; },
                                                     [&](const QString& t) { copied << t; }, [&] { ++settings; }});

        QQmlComponent component(m_engine);
        component.setData(R"(
            import QtQuick
            import Zenk.Tunnel
            Window {
                id: host
                required property LantaroSharePopoverModel model
                width: 360; height: 420
                LantaroSharePopover { model: host.model; anchors.fill: parent }
            })", QUrl("qrc:/test/Host.qml"));
        std::unique_ptr<QQuickWindow> w(qobject_cast<QQuickWindow*>(
            component.createWithInitialProperties({{"model", QVariant::fromValue(&model)}})));
        QVERIFY2(w, qPrintable(component.errorString()));
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));

        QCOMPARE(textOf(w.get(), "shareTitle"), QStringLiteral("Share this site"));
        QCOMPARE(textOf(w.get(), "shareSubtitle"), QStringLiteral("Zenk creates a public Lantaro URL that tunnels to http://shop.test."));
        QCOMPARE(textOf(w.get(), "startSharing"), QStringLiteral("Start Sharing"));

        model.start();   // no account
        QTRY_COMPARE(textOf(w.get(), "shareTitle"), QStringLiteral("Sharing failed"));
        QCOMPARE(textOf(w.get(), "shareMessage"), QStringLiteral("No Lantaro account connected."));
        QCOMPARE(textOf(w.get(), "startSharing"), QStringLiteral("Retry"));
        QSignalSpy closed(&model, &LantaroSharePopoverModel::closeRequested);
        model.openSettings();
        QCOMPARE(closed.size(), 1);
        QTRY_COMPARE(settings, 1);   // after the popover closed

        account = true;
        model.start();
        QTRY_COMPARE(textOf(w.get(), "shareProgress"), QStringLiteral("Starting share…"));
        QCOMPARE(textOf(w.get(), "cancelShare"), QStringLiteral("Cancel"));
        QTRY_COMPARE_WITH_TIMEOUT(textOf(w.get(), "shareTitle"), QStringLiteral("Site shared"), 10000);
        QCOMPARE(textOf(w.get(), "shareSubtitle"), QStringLiteral("http://shop.test is publicly reachable at:"));
        QCOMPARE(textOf(w.get(), "publicURL"), QStringLiteral("https://abc.share.test/with/a/rather/long/path"));
        QCOMPARE(textOf(w.get(), "openDashboard"), QStringLiteral("<hidden>"));   // not printed yet
        QTRY_COMPARE_WITH_TIMEOUT(textOf(w.get(), "openDashboard"), QStringLiteral("Open Dashboard"), 10000);
        model.copyURL();
        QCOMPARE(copied, QStringList{"https://abc.share.test/with/a/rather/long/path"});
        model.openDashboard();
        model.openPublicURL();
        QCOMPARE(opened, (QList<QUrl>{QUrl("http://127.0.0.1:9/dash"), QUrl("https://abc.share.test/with/a/rather/long/path")}));
        model.stop();
        QCOMPARE(textOf(w.get(), "shareProgress"), QStringLiteral("Stopping share…"));
        QTRY_COMPARE_WITH_TIMEOUT(textOf(w.get(), "shareTitle"), QStringLiteral("Share this site"), 10000);
        noWarnings();
    }
};

QTEST_MAIN(TestTunnelViews)
#include "tst_tunnel_views.moc"
