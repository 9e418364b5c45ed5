// The share popover offscreen, through each face of a share driven by a scripted client:
// the texts shown, the actions' effects, and no QML warning.
#include "core/UsageEvents.h"
#include "core/UserDefaults.h"
#include "integrations/tunnel/LantaroScreenModel.h"
#include "integrations/tunnel/LantaroSharePopoverModel.h"
#include "tests/support/QmlViewChecks.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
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
#ifdef ZENK_HAS_SHARING_PANE
Q_IMPORT_QML_PLUGIN(Zenk_SharingPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_Settings_ViewsPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_SettingsPlugin)
#endif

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

// A client that logs its words and answers info with $FAKE_INFO.
const QByteArray kSettingsClient =
    "<?php\n"
    "file_put_contents(getenv('FAKE_LOG'), implode(' ', array_slice($argv, 1)) . \"\\n\", FILE_APPEND);\n"
    "if (($argv[1] ?? '') === 'info') { echo getenv('FAKE_INFO'); }\n";

const QByteArray kProInfo = R"({"token":"t","default_server":"eu-pro","default_domain":"shop.example","plan":"pro","version":"3.1.0","latency":"",
    "servers":[{"available":true,"key":"free","region":"eu","plan":"free"},{"available":true,"key":"eu-pro","region":"eu","plan":"pro"},
               {"available":true,"key":"us-pro","region":"us","plan":"pro"},{"available":false,"key":"ap-pro","region":"ap","plan":"pro"}],
    "custom_domains":[{"name":"shop.example","server":"eu-pro"},{"name":"blog.example","server":"us-pro"}]})";

class FakeConnector : public LantaroAccountConnector {
public:
    Status s = Status::idle;
    int connects = 0;
    Status status() const override { return s; }
    QString errorMessage() const override { return "the browser said no"; }
    void connectAccount() override { ++connects; s = Status::waitingForBrowser; emit statusChanged(); }
    void cancelConnect() override { s = Status::idle; emit statusChanged(); }
};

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

    // The client's commands, in order, for each sequence of choices.
    void settingsCommands_data()
    {
        QTest::addColumn<QStringList>("choices");   // server:<i> or domain:<i>
        QTest::addColumn<QStringList>("commands");
        QTest::newRow("server while a domain is chosen") << QStringList{"server:2"}
            << QStringList{"default-server us-pro --silent", "default-domain:clear --silent"};
        QTest::newRow("domain on another server") << QStringList{"domain:2"}
            << QStringList{"default-domain blog.example --server=us-pro --silent"};
        QTest::newRow("no custom domain") << QStringList{"domain:0"} << QStringList{"default-domain:clear --silent"};
        QTest::newRow("same server again") << QStringList{"server:1"} << QStringList{};
        QTest::newRow("unavailable server") << QStringList{"server:3"} << QStringList{};
    }
    void settingsCommands()
    {
        QFETCH(QStringList, choices);
        QFETCH(QStringList, commands);
        QTemporaryDir dir;
        QFile f(dir.filePath("lantaro"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(kSettingsClient);
        f.close();
        qputenv("FAKE_LOG", dir.filePath("argv.log").toUtf8());
        qputenv("FAKE_INFO", kProInfo);
        LantaroConfiguration::clearCache();
        LantaroScreenModel::Services s;
        s.php = [] { return std::optional<QString>("/usr/bin/php8.2"); };
        s.binFolder = dir.path();
        LantaroScreenModel model(s);
        model.loadConfiguration();
        QCOMPARE(model.state(), QStringLiteral("loading"));
        model.drain();
        QTRY_COMPARE(model.state(), QStringLiteral("connected"));
        QCOMPARE(model.serverKey(), QStringLiteral("eu-pro"));
        QCOMPARE(model.customDomain(), std::optional<QString>("shop.example"));
        QFile::remove(dir.filePath("argv.log"));
        for (const QString& c : choices) {
            if (c.startsWith("server:")) model.chooseServer(c.section(':', 1).toInt());
            else model.chooseDomain(c.section(':', 1).toInt());
            model.drain();
            model.drain();   // a server's follow-up clear is queued from the main thread
        }
        QFile log(dir.filePath("argv.log"));
        QStringList got;
        if (log.open(QIODevice::ReadOnly))
            for (const QByteArray& line : log.readAll().split('\n'))
                if (!line.isEmpty()) got << QString::fromUtf8(line);
        QCOMPARE(got, commands);
    }

    // A load that finishes after the user changed a choice keeps the user's choice.
    void loadAfterAnEditKeepsTheChoice()
    {
        QTemporaryDir dir;
        QFile f(dir.filePath("lantaro"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(kSettingsClient);
        f.close();
        qputenv("FAKE_LOG", dir.filePath("argv.log").toUtf8());
        qputenv("FAKE_INFO", kProInfo);
        LantaroConfiguration::clearCache();
        auto cached = LantaroConfiguration::decode(kProInfo);
        LantaroConfiguration::storeInCache(*cached);
        LantaroScreenModel::Services s;
        s.php = [] { return std::optional<QString>("/usr/bin/php8.2"); };
        s.binFolder = dir.path();
        LantaroScreenModel model(s);
        model.loadConfiguration();   // shows the cache at once, the fresh load is queued
        QCOMPARE(model.state(), QStringLiteral("connected"));
        model.chooseDomain(2);       // before the load's answer
        model.drain();
        QTest::qWait(50);
        QCOMPARE(model.customDomain(), std::optional<QString>("blog.example"));
        QCOMPARE(model.serverKey(), QStringLiteral("us-pro"));
    }

    // Showing the pane is recorded and reads the account again.
    void showingThePaneIsRecordedAndReadsTheAccount()
    {
        auto opened = [] {
            UsageAnalytics::shared().flush();
            QFile events(UsageAnalytics::shared().filePath());
            int count = 0;
            if (events.open(QIODevice::ReadOnly))
                for (const QByteArray& line : events.readAll().split('\n'))
                    count += QJsonDocument::fromJson(line).object().value("event").toString() == "open_lantaro_settings";
            return count;
        };
        const int before = opened();
        LantaroConfiguration::clearCache();
        LantaroScreenModel::Services s;   // no PHP: the read says so
        LantaroScreenModel model(s);
        model.shown();
        QCOMPARE(opened(), before + 1);
        QCOMPARE(model.errorMessage(), QStringLiteral("PHP binary not found"));
    }

    // Without the shell's sign-in the button says what is missing instead of doing nothing.
    void connectWithoutASignInNamesTheMissingPiece()
    {
        LantaroScreenModel::Services s;
        LantaroScreenModel model(s);
        model.connectAccount();
        QCOMPARE(model.errorMessage(), QStringLiteral("Signing in to Lantaro cannot start: no Lantaro sign-in is registered."));
    }

    // The Sharing pane as the application lays it out with the settings blocks.
    void settingsPaneOffscreen()
    {
#ifndef ZENK_HAS_SHARING_PANE
        QFAIL("the Sharing pane of the application shell is not built");
#endif
        QTemporaryDir dir;
        QFile f(dir.filePath("lantaro"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(kSettingsClient);
        f.close();
        qputenv("FAKE_LOG", dir.filePath("argv.log").toUtf8());
        qputenv("FAKE_INFO", R"({"token":"","default_server":"free","plan":"free","version":"3.1.0","latency":""})");
        LantaroConfiguration::clearCache();
        FakeConnector connector;
        LantaroScreenModel::Services s;
        s.php = [] { return std::optional<QString>("/usr/bin/php8.2"); };
        s.binFolder = dir.path();
        s.connector = &connector;
        // Each configuration the client reports keeps the saved account in line.
        QList<LantaroConfiguration> synced;
        s.syncIntegration = [&synced](const LantaroConfiguration& configuration) { synced << configuration; };
        LantaroScreenModel model(s);
        QQmlComponent component(m_engine);
        component.setData(R"(
            import QtQuick
            import Zenk.Tunnel
            import Zenk.Sharing
            Window {
                id: host
                required property LantaroScreenModel model
                width: 800; height: 600
                SharingPane { model: host.model; anchors.fill: parent }
            })", QUrl("qrc:/test/Host2.qml"));
        std::unique_ptr<QQuickWindow> w(qobject_cast<QQuickWindow*>(
            component.createWithInitialProperties({{"model", QVariant::fromValue(&model)}})));
        QVERIFY2(w, qPrintable(component.errorString()));
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        model.loadConfiguration();
        QCOMPARE(textOf(w.get(), "loadingText"), QStringLiteral("Loading configuration..."));
        model.drain();
        QTRY_COMPARE(textOf(w.get(), "connectButton"), QStringLiteral("Connect with Lantaro"));
        model.connectAccount();
        QCOMPARE(connector.connects, 1);
        QTRY_COMPARE(textOf(w.get(), "signInProgress"), QStringLiteral("Complete the sign in in your browser..."));
        QCOMPARE(textOf(w.get(), "cancelSignIn"), QStringLiteral("Cancel"));

        qputenv("FAKE_INFO", kProInfo);
        connector.s = LantaroAccountConnector::Status::connected;
        emit connector.statusChanged();
        model.drain();
        QTRY_COMPARE(textOf(w.get(), "planText"), QStringLiteral("Lantaro Pro"));
        QVERIFY(!synced.isEmpty());
        QCOMPARE(synced.first().token, QString());
        QCOMPARE(synced.last().token, QStringLiteral("t"));
        QCOMPARE(synced.last().plan, QStringLiteral("pro"));
        QCOMPARE(textOf(w.get(), "upgradeButton"), QStringLiteral("<hidden>"));
        QCOMPARE(textOf(w.get(), "manageAccount"), QStringLiteral("Manage Account"));
        // The rows the settings search highlights.
        for (const char* anchor : {"lantaroAccount", "lantaroServer", "lantaroDomain"})
            QVERIFY2(test::findVisibleItem(w->contentItem(), anchor), anchor);
        QVERIFY(test::findVisibleItem(test::findVisibleItem(w->contentItem(), "lantaroDomain"), "rowHelpText")
                    ->property("text").toString().startsWith("Please note"));
        QCOMPARE(test::findVisibleItem(w->contentItem(), "serverPicker")->property("currentIndex").toInt(), 1);
        QCOMPARE(test::findVisibleItem(w->contentItem(), "domainPicker")->property("currentIndex").toInt(), 1);
        noWarnings();
    }
};

QTEST_MAIN(TestTunnelViews)
#include "tst_tunnel_views.moc"
