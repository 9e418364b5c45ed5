// The application binary on a Wayland desktop (headless sway, no XWayland), as a user
// meets it there: its windows are native Wayland windows; a second launch that the
// desktop's launcher gave an activation token brings the window it asks for to the
// front; one without a token leaves a notification whose click brings the window forward;
// and quitting saves the windows' sizes without the positions the compositor never told.

#include "core/UserDefaults.h"
#include "tests/support/QmlWarnings.h"
#include "tests/support/TestSupport.h"
#include "tests/support/e2e/AppProcess.h"
#include "tests/support/e2e/RunSetup.h"
#include "tests/wayland/SwaySession.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QSettings>
#include <QTest>

#include <memory>

using namespace zenk;

namespace {

// The desktop's notification server, as far as the application talks to it.
class NotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Posted {
        uint id;
        QString summary;
        QString body;
        QStringList actions;
    };
    QList<Posted> posted;
    uint nextId = 40;

public slots:
    Q_SCRIPTABLE uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body,
                             const QStringList& actions, const QVariantMap&, int)
    {
        posted.append({nextId, summary, body, actions});
        return nextId++;
    }
    Q_SCRIPTABLE QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }
};

const QString kServerConnection = QStringLiteral("wayland-notification-server");

} // namespace

class WaylandSessionTest : public QObject {
    Q_OBJECT

    test::SwaySession m_sway;
    std::unique_ptr<test::AppProcess> m_app;
    NotificationServer m_notifications;

    QString diagnostics()
    {
        // The shell's lines (activation, notices) first: the rest is the tail of the output.
        QStringList shell;
        if (m_app)
            for (const QByteArray& line : m_app->output().split('\n'))
                if (line.startsWith("[Shell]"))
                    shell << QString::fromUtf8(line);
        return QStringLiteral("\nwindows: ") + m_sway.describeViews() + QStringLiteral("\n") + shell.join(QLatin1Char('\n'))
               + (m_app ? m_app->diagnostics(4000) : QString());
    }

    bool focused(const QString& title)
    {
        const auto v = m_sway.view(title);
        return v && v->focused;
    }

    bool anyZenkWindowFocused()
    {
        for (const test::SwayView& v : m_sway.views())
            if (v.appId == QLatin1String("dev.zenk.Zenk") && v.focused)
                return true;
        return false;
    }

    // Another launch of the application, as the desktop starts it, which hands over to
    // the running one and ends.
    void launchAgain(const QStringList& arguments, const QString& token)
    {
        QProcessEnvironment env = m_sway.clientEnvironment();
        if (!token.isEmpty())
            env.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), token);
        test::AppProcess later;
        QVERIFY2(later.start(arguments, env), qPrintable(later.errorString()));
        QVERIFY2(later.process().waitForFinished(60000), qPrintable(QStringLiteral("the second launch did not end")
                                                                    + later.diagnostics()));
        QVERIFY2(later.output().contains("hands over to it"), qPrintable(later.diagnostics()));
    }

    // The user looks at another, empty workspace: none of the application's windows is in
    // front.
    void lookElsewhere()
    {
        QVERIFY(m_sway.command(QStringLiteral("workspace 9")));
        QVERIFY2(test::waitFor([&] { return !anyZenkWindowFocused(); }, 5000), qPrintable(diagnostics()));
    }

private slots:
    void initTestCase()
    {
        const QString missing = test::missingProgram({test::AppProcess::executable(), test::buildBinDir() + "/zenk-activation-token"});
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        QVERIFY2(m_sway.start(), qPrintable(m_sway.error()));

        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, kServerConnection);
        QVERIFY2(bus.isConnected(), "this test runs on its own session bus");
        QVERIFY(bus.registerObject("/org/freedesktop/Notifications", &m_notifications, QDBusConnection::ExportScriptableSlots));
        QVERIFY(bus.registerService("org.freedesktop.Notifications"));

        test::useFreePorts();
        UserDefaults::setValue("zenk_sites_path", test::testRoot() + QStringLiteral("/Sites"));
        UserDefaults::setValue("onboarding_completed", true);
        // A helper socket set by hand is used as it is: nothing answers there, nothing is installed.
        qputenv("ZENK_HELPER_SOCKET", QFile::encodeName(test::testRoot() + QStringLiteral("/no-helper.sock")));
    }

    void cleanupTestCase()
    {
        if (m_app && m_app->isRunning())
            m_app->quit();
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, kServerConnection).unregisterService("org.freedesktop.Notifications");
        QDBusConnection::disconnectFromBus(kServerConnection);
    }

    // The Applications window (no tray here) is a native Wayland window of the
    // application's own identifier, and no QML warning is printed.
    void theWindowsAreNativeWaylandWindows()
    {
        m_app = std::make_unique<test::AppProcess>();
        QVERIFY2(m_app->start({}, m_sway.clientEnvironment()), qPrintable(m_app->errorString()));
        QVERIFY2(test::waitFor([&] { return m_sway.view(QStringLiteral("Applications")).has_value(); }, 90000),
                 qPrintable(QStringLiteral("no Applications window") + diagnostics()));
        const test::SwayView sites = *m_sway.view(QStringLiteral("Applications"));
        QCOMPARE(sites.shell, QStringLiteral("xdg_shell"));
        QCOMPARE(sites.appId, QStringLiteral("dev.zenk.Zenk"));
        QVERIFY2(!m_app->output().contains("Could not find the Qt platform plugin"), qPrintable(diagnostics()));
    }

    // zenk://shortcut/openDumps from a launcher (the way to a global shortcut where the
    // desktop has no portal for them): the launcher's token comes along, and Insights,
    // open behind on another workspace, is brought to the front with it.
    void aSecondLaunchWithATokenBringsItsWindowForward()
    {
        QVERIFY(m_app && m_app->isRunning());
        // The first time makes the window (a new window takes the focus anyway).
        launchAgain({QStringLiteral("zenk://shortcut/openDumps")}, m_sway.activationToken());
        QVERIFY2(test::waitFor([&] { return m_sway.view(QStringLiteral("Insights")).has_value(); }, 60000),
                 qPrintable(QStringLiteral("no Insights window") + diagnostics()));
        QVERIFY2(test::waitFor([&] { return focused(QStringLiteral("Insights")); }, 30000), qPrintable(diagnostics()));
        QTest::qWait(2500);
        QVERIFY2(m_notifications.posted.isEmpty(), qPrintable(QStringLiteral("a notice for a new window: ")
                                                              + m_notifications.posted.value(0).summary + diagnostics()));
        lookElsewhere();
        const QString token = m_sway.activationToken();
        QVERIFY2(!token.isEmpty(), qPrintable(m_sway.error()));
        launchAgain({QStringLiteral("zenk://shortcut/openDumps")}, token);
        QVERIFY2(test::waitFor([&] { return focused(QStringLiteral("Insights")); }, 30000),
                 qPrintable(QStringLiteral("Insights is not in front") + diagnostics()));
        // The token brought it: no notice was needed.
        QTest::qWait(2500);
        QVERIFY2(m_notifications.posted.isEmpty(), qPrintable(m_notifications.posted.value(0).summary + diagnostics()));
    }

    // Without a token the compositor keeps the window behind; the application says so in
    // a notification, and its click (with the token the notification server hands over)
    // brings the window forward.
    void withoutATokenANotificationBringsTheWindowForward()
    {
        QVERIFY(m_app && m_app->isRunning());
        QVERIFY(m_sway.view(QStringLiteral("Insights")).has_value());
        lookElsewhere();
        launchAgain({QStringLiteral("zenk://shortcut/openDumps")}, QString());
        QVERIFY2(test::waitFor([&] { return !m_notifications.posted.isEmpty(); }, 15000),
                 qPrintable(QStringLiteral("no notification was posted") + diagnostics()));
        QVERIFY2(!focused(QStringLiteral("Insights")), qPrintable(diagnostics()));
        const NotificationServer::Posted notice = m_notifications.posted.first();
        QCOMPARE(notice.summary, QStringLiteral("Insights is open"));
        QVERIFY(notice.actions.contains(QStringLiteral("default")));

        // The click: the server hands out a token for it, then reports the action.
        const QString token = m_sway.activationToken();
        QVERIFY2(!token.isEmpty(), qPrintable(m_sway.error()));
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, kServerConnection);
        for (const auto& [name, arguments] : QList<QPair<QString, QVariantList>>{
                 {QStringLiteral("ActivationToken"), {notice.id, token}},
                 {QStringLiteral("ActionInvoked"), {notice.id, QStringLiteral("default")}}}) {
            QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/Notifications", "org.freedesktop.Notifications", name);
            signal.setArguments(arguments);
            QVERIFY(bus.send(signal));
        }
        QVERIFY2(test::waitFor([&] { return focused(QStringLiteral("Insights")); }, 15000),
                 qPrintable(QStringLiteral("the notification's click did not bring Insights forward") + diagnostics()));
    }

    // The compositor places the windows and reports no positions: the frames saved at
    // quit hold the sizes alone, never a position of 0,0.
    void quittingSavesSizesButNoPositions()
    {
        QVERIFY(m_app && m_app->isRunning());
        QVERIFY2(m_app->quit(), qPrintable(diagnostics()));
        const QStringList warnings = test::qmlWarnings(m_app->output());
        QVERIFY2(warnings.isEmpty(), qPrintable(QStringLiteral("QML warnings:\n") + warnings.join(QLatin1Char('\n'))));
        QSettings saved(UserDefaults::path(), QSettings::IniFormat);
        const QVariant sites = saved.value(QStringLiteral("window_frame_Applications"));
        QVERIFY2(sites.isValid(), qPrintable(saved.allKeys().join(QLatin1Char(' '))));
        QCOMPARE(sites.typeId(), QMetaType::QSize);
        QVERIFY(!sites.toSize().isEmpty());
        for (const QString& key : saved.allKeys())
            if (key.startsWith(QLatin1String("window_frame_")))
                QVERIFY2(saved.value(key).typeId() != QMetaType::QRect, qPrintable(key + QStringLiteral(" holds a position")));
    }
};

QTEST_GUILESS_MAIN(WaylandSessionTest)
#include "tst_wayland_session.moc"
