// The rules behind the windows on a Wayland desktop, without a compositor: which
// platforms report window positions and keep windows on top, what a window's saved frame
// becomes, the activation token a later launch hands over, the Insights pin where no
// window can stay on top, and the portal's folder chooser against a stand-in portal on
// this test's own session bus.

#include "insightswindow/DumpServerLogModel.h"
#include "desktop/PortalFolderChooser.h"
#include "shell/SingleInstance.h"
#include "shell/WindowPlacement.h"
#include "tests/insightswindow/FakeDumpsWindowEnvironment.h"
#include "tests/support/TestSupport.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <optional>

using namespace zenk;

namespace {

// The portal's file chooser: records each OpenFile and answers it on the request's
// object with what the test set.
class FileChooserPortal : public QObject, public QDBusContext {
    Q_OBJECT
public:
    // The call being answered: the bus gives its context to the object registered.
    QString caller() const { return message().service(); }
    void refuseCall() { sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.Failed"), QStringLiteral("no backend")); }
    QList<QVariantMap> requests;
    uint answerCode = 0;
    QStringList answerUris;
    bool refuse = false;
    QDBusConnection* bus = nullptr;
};

class FileChooserAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")
    Q_PROPERTY(uint version READ version)
public:
    explicit FileChooserAdaptor(FileChooserPortal* portal) : QDBusAbstractAdaptor(portal), m_portal(portal) {}
    uint version() const { return 3; }

public slots:
    QDBusObjectPath OpenFile(const QString&, const QString& title, const QVariantMap& options)
    {
        QVariantMap request = options;
        request.insert(QStringLiteral("title"), title);
        m_portal->requests.append(request);
        if (m_portal->refuse) {
            m_portal->refuseCall();
            return {};
        }
        QString sender = m_portal->caller();
        sender.remove(0, 1).replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                                 .arg(sender, options.value(QStringLiteral("handle_token")).toString());
        // The dialog is answered after the call's reply, as a real one is.
        FileChooserPortal* portal = m_portal;
        QTimer::singleShot(50, portal, [portal, path] {
            QDBusMessage signal = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.Request"),
                                                             QStringLiteral("Response"));
            signal << portal->answerCode << QVariantMap{{QStringLiteral("uris"), portal->answerUris}};
            portal->bus->send(signal);
        });
        return QDBusObjectPath(path);
    }

private:
    FileChooserPortal* m_portal;
};

const QString kPortalConnection = QStringLiteral("stand-in-portal");

} // namespace

class WaylandGlueTest : public QObject {
    Q_OBJECT

private slots:
    void platformsThatPlaceWindowsThemselves_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<bool>("positions");
        QTest::addColumn<bool>("staysOnTop");
        QTest::newRow("X11") << "xcb" << true << true;
        QTest::newRow("offscreen") << "offscreen" << true << true;
        QTest::newRow("Wayland") << "wayland" << false << false;
        QTest::newRow("Wayland over EGL") << "wayland-egl" << false << false;
    }

    void platformsThatPlaceWindowsThemselves()
    {
        QFETCH(QString, platform);
        QFETCH(bool, positions);
        QFETCH(bool, staysOnTop);
        QCOMPARE(platformReportsWindowPositions(platform), positions);
        QCOMPARE(windowsCanStayOnTop(platform), staysOnTop);
    }

    // What the preferences keep after a window was seen: its position only where the
    // platform reported one, and a position an X11 session saw outlives a Wayland one.
    void theSavedFrameKeepsOnlyPositionsThePlatformReported_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QRect>("seen");
        QTest::addColumn<bool>("positions");
        QTest::addColumn<QVariant>("kept");
        const QRect seen(0, 0, 900, 700);   // what a Wayland window reports
        QTest::newRow("Wayland, nothing saved") << QVariant() << seen << false << QVariant(QSize(900, 700));
        QTest::newRow("Wayland after an X11 session") << QVariant(QRect(120, 80, 800, 600)) << seen << false
                                                      << QVariant(QRect(120, 80, 900, 700));
        QTest::newRow("Wayland after Wayland") << QVariant(QSize(640, 480)) << seen << false << QVariant(QSize(900, 700));
        QTest::newRow("X11") << QVariant(QSize(640, 480)) << QRect(300, 200, 900, 700) << true
                             << QVariant(QRect(300, 200, 900, 700));
    }

    void theSavedFrameKeepsOnlyPositionsThePlatformReported()
    {
        QFETCH(QVariant, stored);
        QFETCH(QRect, seen);
        QFETCH(bool, positions);
        QFETCH(QVariant, kept);
        const QVariant value = SavedFrame::afterShown(SavedFrame::fromValue(stored), seen, positions).toValue();
        QCOMPARE(value, kept);
        // Read back, it restores what it saved.
        const SavedFrame restored = SavedFrame::fromValue(value);
        QCOMPARE(restored.size(), seen.size());
        QCOMPARE(restored.hasPosition(), kept.typeId() == QMetaType::QRect);
    }

    void storedFramesThatAreNoFrames_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("nothing") << QVariant();
        QTest::newRow("an empty rectangle") << QVariant(QRect());
        QTest::newRow("an empty size") << QVariant(QSize(0, 0));
        QTest::newRow("text") << QVariant(QStringLiteral("@Rect(0 0 10 10)"));
    }

    void storedFramesThatAreNoFrames()
    {
        QFETCH(QVariant, stored);
        const SavedFrame frame = SavedFrame::fromValue(stored);
        QVERIFY(!frame.hasPosition());
        QVERIFY(!frame.size().isValid() || frame.size().isEmpty());
    }

    // A launch the desktop started with a token hands it to the running copy with its
    // arguments, and nothing it would start inherits it.
    void aLaterLaunchHandsOverItsActivationToken_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::newRow("XDG_ACTIVATION_TOKEN") << QByteArray("XDG_ACTIVATION_TOKEN");
        QTest::newRow("DESKTOP_STARTUP_ID") << QByteArray("DESKTOP_STARTUP_ID");
    }

    void aLaterLaunchHandsOverItsActivationToken()
    {
        QFETCH(QByteArray, variable);
        const QString path = test::testRoot() + "/run/zenk/" + variable + ".sock";
        SingleInstance first(path);
        QSignalSpy received(&first, &SingleInstance::messageReceived);
        QVERIFY(!first.forwardOrListen({"Zenk"}));

        qputenv(variable.constData(), "token-1234");
        const QString token = SingleInstance::takeLaunchToken();
        QCOMPARE(token, QStringLiteral("token-1234"));
        QVERIFY(!qEnvironmentVariableIsSet(variable.constData()));
        QCOMPARE(SingleInstance::takeLaunchToken(), QString());

        bool forwarded = false;
        QThread* second = QThread::create([&] {
            SingleInstance other(path);
            forwarded = other.forwardOrListen({"Zenk", "zenk://shortcut/openDumps"}, token);
        });
        second->start();
        QVERIFY(test::waitFor([&] { return second->isFinished(); }, 10000));
        delete second;
        QVERIFY(forwarded);
        QCOMPARE(received.size(), 1);
        QCOMPARE(received.first().at(0).toStringList(), (QStringList{"Zenk", "zenk://shortcut/openDumps"}));
        QCOMPARE(received.first().at(1).toString(), QStringLiteral("token-1234"));
    }

    // A copy of an earlier version sends its arguments as a bare list: still understood.
    void aBareListOfArgumentsIsStillUnderstood()
    {
        const QString path = test::testRoot() + "/run/zenk/bare.sock";
        SingleInstance instance(path);
        QSignalSpy received(&instance, &SingleInstance::messageReceived);
        QVERIFY(instance.listen());
        QLocalSocket socket;
        socket.connectToServer(path);
        QVERIFY(socket.waitForConnected(2000));
        socket.write(QJsonDocument(QJsonArray{"Zenk", "zenk://applications"}).toJson(QJsonDocument::Compact) + "\n");
        QVERIFY(test::waitFor([&] { return received.size() == 1; }));
        QCOMPARE(received.first().at(0).toStringList(), (QStringList{"Zenk", "zenk://applications"}));
        QCOMPARE(received.first().at(1).toString(), QString());
    }

    // Where no window can stay on top, the pin is off, says why, and does not show a
    // setting from another session as in effect.
    void thePinSaysWhenTheDesktopKeepsNoWindowOnTop()
    {
        test::FakeDumpsWindowEnvironment env;
        env.windowCanStayOnTop = false;
        env.onTop = true;
        DumpToolbarModel bar(&env);
        QVERIFY(!bar.pinAvailable());
        QCOMPARE(bar.pinSymbol(), QStringLiteral("pin"));
        QCOMPARE(bar.pinHelp(), QStringLiteral("This desktop does not let Zenk keep a window on top"));
        bar.togglePin();
        QVERIFY(env.onTop);
        QTest::qWait(50);
        QVERIFY(env.calls.isEmpty());

        test::FakeDumpsWindowEnvironment x11;
        DumpToolbarModel pinnable(&x11);
        QVERIFY(pinnable.pinAvailable());
        QCOMPARE(pinnable.pinHelp(), QStringLiteral("Keep on top"));
        pinnable.togglePin();
        QVERIFY(x11.onTop);
        QCOMPARE(pinnable.pinHelp(), QStringLiteral("Unpin"));
    }

    // The portal's file chooser is asked for one folder; its answer, a cancel and a
    // portal that refuses each end as they should.
    void thePortalChoosesTheFolder_data()
    {
        QTest::addColumn<bool>("refuse");
        QTest::addColumn<uint>("code");
        QTest::addColumn<QStringList>("uris");
        QTest::addColumn<QString>("folder");      // what `done` got
        QTest::addColumn<bool>("ownDialog");      // `unavailable` was called instead
        QTest::newRow("chosen") << false << 0u << QStringList{"file:///srv/code%20base"} << "/srv/code base" << false;
        QTest::newRow("cancelled") << false << 1u << QStringList{} << "" << false;
        QTest::newRow("not a local folder") << false << 0u << QStringList{"https://example.org/"} << "" << false;
        QTest::newRow("refused: no backend") << true << 0u << QStringList{} << "" << true;
    }

    void thePortalChoosesTheFolder()
    {
        QFETCH(bool, refuse);
        QFETCH(uint, code);
        QFETCH(QStringList, uris);
        QFETCH(QString, folder);
        QFETCH(bool, ownDialog);
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, kPortalConnection);
        QVERIFY2(bus.isConnected(), "this test runs on its own session bus");
        FileChooserPortal portal;
        portal.bus = &bus;
        portal.refuse = refuse;
        portal.answerCode = code;
        portal.answerUris = uris;
        new FileChooserAdaptor(&portal);
        QVERIFY(bus.registerObject("/org/freedesktop/portal/desktop", &portal));
        QVERIFY(bus.registerService("org.freedesktop.portal.Desktop"));

        PortalFolderChooser chooser;
        std::optional<QString> chosen;
        bool unavailable = false;
        chooser.chooseFolder("Choose a folder", [&](const QString& f) { chosen = f; }, [&] { unavailable = true; });
        QVERIFY(test::waitFor([&] { return chosen.has_value() || unavailable; }, 10000));
        QCOMPARE(unavailable, ownDialog);
        QCOMPARE(chosen.value_or(QString()), folder);
        QCOMPARE(portal.requests.size(), 1);
        QCOMPARE(portal.requests.first().value("directory").toBool(), true);
        QCOMPARE(portal.requests.first().value("title").toString(), QStringLiteral("Choose a folder"));

        bus.unregisterObject("/org/freedesktop/portal/desktop");
        bus.unregisterService("org.freedesktop.portal.Desktop");
        QDBusConnection::disconnectFromBus(kPortalConnection);
    }

    // No portal on the bus: the caller's own dialog, at once.
    void withoutAPortalTheOwnDialogShows()
    {
        PortalFolderChooser chooser;
        bool done = false, unavailable = false;
        chooser.chooseFolder("Choose a folder", [&](const QString&) { done = true; }, [&] { unavailable = true; });
        QVERIFY(test::waitFor([&] { return unavailable; }, 5000));
        QVERIFY(!done);
    }
};

QTEST_GUILESS_MAIN(WaylandGlueTest)
#include "tst_wayland_glue.moc"
