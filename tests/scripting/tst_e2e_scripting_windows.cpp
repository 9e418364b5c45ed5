// Scripts asking the running application for its windows: bin/Zenk on an X server with the
// xcb platform, on its own session bus, a parked site and free loopback ports (no helper
// answers). Each call is made as a script makes it, with gdbus, and is judged by what the
// X server shows: the window it asks for is mapped and viewable, and a pane name the
// settings window does not have opens nothing.

#include "tests/support/QmlWarnings.h"
#include "tests/support/TestProcesses.h"
#include "tests/support/TestSupport.h"
#include "tests/support/X11Windows.h"
#include "tests/support/e2e/AppProcess.h"
#include "tests/support/e2e/RunSetup.h"

#include <QFile>
#include <QTest>

#include <memory>

#include <xcb/xcb.h>

using namespace zenk;

namespace {

// Asks a top-level window to close, as a window manager's close button does
// (WM_DELETE_WINDOW); the application hides it the way a user's close would.
bool askToClose(quint32 window)
{
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    const auto intern = [connection](const char* name) {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(qstrlen(name)), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    };
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = intern("WM_PROTOCOLS");
    message.data.data32[0] = intern("WM_DELETE_WINDOW");
    message.data.data32[1] = XCB_CURRENT_TIME;
    const auto cookie = xcb_send_event_checked(connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                                               reinterpret_cast<const char*>(&message));
    xcb_generic_error_t* error = xcb_request_check(connection, cookie);
    const bool sent = error == nullptr && message.type != XCB_ATOM_NONE;
    std::free(error);
    xcb_disconnect(connection);
    return sent;
}

} // namespace

class E2eScriptingWindowsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::X11WindowWatch> m_windows;
    test::AppProcess m_app;
    QString m_sitesFolder;

    test::ProgramOutput call(const QString& method, const QStringList& arguments = {})
    {
        QStringList argv{"call", "--session", "--timeout", "60", "--dest", "dev.zenk.Zenk",
                         "--object-path", "/dev/zenk/Zenk", "--method", "dev.zenk.Zenk." + method};
        return test::runProgram("gdbus", argv + arguments, {}, 70000);
    }

    QStringList viewableTitles()
    {
        QStringList titles;
        for (const test::X11Window& w : m_windows->viewable())
            titles << w.title;
        return titles;
    }

    QStringList mappedTitles()
    {
        QStringList titles;
        for (const test::X11Window& w : m_windows->mapped())
            titles << w.title;
        return titles;
    }

    QString diagnostics()
    {
        return QStringLiteral("\nshown: ") + test::describe(m_windows->viewable()).join(QStringLiteral(", "))
               + QStringLiteral("\nmapped: ") + test::describe(m_windows->mapped()).join(QStringLiteral(", "))
               + (m_app.isRunning() ? QStringLiteral("\nthe application runs")
                                    : QStringLiteral("\nthe application ended with %1").arg(m_app.process().exitCode()))
               + QStringLiteral("\nbus names: ")
               + QString::fromUtf8(test::runProgram("gdbus", {"call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                                                              "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.ListNames"},
                                                    {}, 10000).text)
               + m_app.diagnostics(3000);
    }

    // Closes every window the application shows, so that each call starts from none.
    bool closeAll()
    {
        for (const test::X11Window& w : m_windows->viewable())
            if (!askToClose(w.id))
                return false;
        return test::waitFor([&] { return m_windows->viewable().isEmpty(); }, 15000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"), "the test needs a session bus");
        const QString missing = test::missingProgram({test::AppProcess::executable(), "gdbus"});
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        m_windows = std::make_unique<test::X11WindowWatch>();
        QVERIFY2(m_windows->isWatching(), qPrintable(m_windows->error()));
        QVERIFY2(m_windows->viewable().isEmpty(), "the X server shows windows before the application started");

        test::useFreePorts();
        m_sitesFolder = test::parkDemoSite("<?php echo 'demo';");
        QVERIFY(!m_sitesFolder.isEmpty());
        // A helper socket set by hand is used as it is: nothing answers there, nothing is installed.
        qputenv("ZENK_HELPER_SOCKET", QFile::encodeName(test::testRoot() + QStringLiteral("/no-helper.sock")));
        QVERIFY2(m_app.start(), qPrintable(m_app.errorString()));
        // A launch after the onboarding shows the sites window; the bus object is there by then.
        QVERIFY2(test::waitFor([&] { return viewableTitles().contains(QStringLiteral("Applications")); }, 60000),
                 qPrintable(diagnostics()));
        QVERIFY2(test::waitFor([&] { return call("GetAppStateValue", {"keepDumpsOnTop"}).exitCode == 0; }, 30000),
                 qPrintable(diagnostics()));
    }

    // Commands run in the order they arrive: once the mails window of the second call is
    // up, the first call's unknown pane has had its turn and opened nothing.
    void anUnknownSettingsPaneOpensNothing()
    {
        QVERIFY2(closeAll(), qPrintable(diagnostics()));
        m_windows->forgetMapped();
        QCOMPARE(call("OpenSettings", {"plugins"}).exitCode, 0);
        QCOMPARE(call("OpenMails").exitCode, 0);
        QVERIFY2(test::waitFor([&] { return viewableTitles().contains(QStringLiteral("Mails")); }, 30000),
                 qPrintable(diagnostics()));
        QVERIFY2(mappedTitles() == QStringList{QStringLiteral("Mails")}, qPrintable(diagnostics()));
        QVERIFY2(m_app.output().contains("Unknown tab: plugins"), qPrintable(diagnostics()));
    }

    void aWindowCommandWithoutItsParameterIsRefused()
    {
        const test::ProgramOutput reply = call("OpenSettings", {""});
        QVERIFY(reply.exitCode != 0);
        QVERIFY2(reply.text.contains("dev.zenk.Zenk.Error10") && reply.text.contains("Parameter missing"),
                 reply.text.constData());
    }

    void aWindowCommandShowsItsWindow_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("window");
        QTest::newRow("sites") << "OpenSites" << QStringList{} << "Applications";
        QTest::newRow("sites, for the wizard") << "OpenSites" << QStringList{"{'wizard': <true>}"} << "Applications";
        QTest::newRow("mails") << "OpenMails" << QStringList{} << "Mails";
        QTest::newRow("dumps") << "OpenDumps" << QStringList{} << "Insights";
        QTest::newRow("logs of a site") << "Logs" << QStringList{m_sitesFolder + "/demo"} << "Logs";
        for (const char* pane : {"general", "php", "services", "ai", "about"})
            QTest::newRow(qPrintable(QStringLiteral("settings: ") + pane)) << "OpenSettings" << QStringList{pane} << "Settings";
    }

    void aWindowCommandShowsItsWindow()
    {
        QFETCH(QString, method);
        QFETCH(QStringList, arguments);
        QFETCH(QString, window);
        QVERIFY2(closeAll(), qPrintable(diagnostics()));
        QVERIFY(!viewableTitles().contains(window));
        m_windows->forgetMapped();

        const test::ProgramOutput reply = call(method, arguments);
        QVERIFY2(reply.exitCode == 0, qPrintable(reply.text + diagnostics()));
        QCOMPARE(reply.text.trimmed(), QByteArray("()"));
        QVERIFY2(test::waitFor([&] { return viewableTitles().contains(window); }, 30000),
                 qPrintable(QStringLiteral("no window \"") + window + QStringLiteral("\"") + diagnostics()));
        // Only the window asked for came up.
        for (const QString& title : mappedTitles())
            QVERIFY2(title == window, qPrintable(QStringLiteral("also mapped: ") + title + diagnostics()));
    }

    // The services pane's list takes the keyboard focus when it enters the window; once it
    // took it in the middle of being placed, and the pane left behind after switching on to
    // about and then to AI brought the application down a moment later.
    void switchingSettingsPanesKeepsTheApplicationRunning()
    {
        QVERIFY2(closeAll(), qPrintable(diagnostics()));
        for (const char* pane : {"general", "services", "about", "ai", "general"}) {
            const test::ProgramOutput reply = call("OpenSettings", {pane});
            QVERIFY2(reply.exitCode == 0, qPrintable(QStringLiteral("opening ") + pane + ": " + reply.text + diagnostics()));
            QTest::qWait(1500);
        }
        QVERIFY2(m_app.isRunning(), qPrintable(diagnostics()));
        QCOMPARE(call("GetAppStateValue", {"keepDumpsOnTop"}).exitCode, 0);
        QVERIFY2(viewableTitles().contains(QStringLiteral("Settings")), qPrintable(diagnostics()));
    }

    // Last: after every window was opened, the settings panes visited and the windows
    // closed, quitting (with the settings window open once more) prints no QML warning: no
    // binding reads a model or a window part that closing or quitting already took away.
    void closingWindowsAndQuittingPrintNoQmlWarning()
    {
        QVERIFY2(closeAll(), qPrintable(diagnostics()));
        for (const char* pane : {"general", "php", "services", "about", "ai"}) {
            const test::ProgramOutput reply = call("OpenSettings", {pane});
            QVERIFY2(reply.exitCode == 0, qPrintable(QStringLiteral("opening ") + pane + ": " + reply.text + diagnostics()));
        }
        QVERIFY2(test::waitFor([&] { return viewableTitles().contains(QStringLiteral("Settings")); }, 30000),
                 qPrintable(diagnostics()));
        QVERIFY2(closeAll(), qPrintable(diagnostics()));
        QCOMPARE(call("OpenSettings", {"services"}).exitCode, 0);
        QCOMPARE(call("OpenSites").exitCode, 0);
        QVERIFY2(test::waitFor([&] { return viewableTitles().contains(QStringLiteral("Settings")); }, 30000),
                 qPrintable(diagnostics()));
        QTest::qWait(2000);
        QVERIFY2(m_app.quit(60000), qPrintable(diagnostics()));
        const QStringList warnings = test::qmlWarnings(m_app.output());
        QVERIFY2(warnings.isEmpty(), qPrintable(QStringLiteral("QML warnings:\n") + warnings.join(QLatin1Char('\n'))));
    }

    void cleanupTestCase()
    {
        if (m_app.isRunning() && !m_app.quit(30000))
            m_app.kill(5000);
    }
};

QTEST_GUILESS_MAIN(E2eScriptingWindowsTest)
#include "tst_e2e_scripting_windows.moc"
