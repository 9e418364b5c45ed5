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

#include "services/optional/StoredService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <memory>
#include <optional>
#include <vector>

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

// Types keys into a top-level window the way the X server hands a typed key to the
// window that has the keyboard (a KeyPress and a KeyRelease sent to it); Qt takes the
// modifiers of a sent key from the event itself. Without a window manager the window
// asked for is the one the application's own focus follows.
class TypedKeys {
public:
    TypedKeys() : m_connection(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(m_connection))
            return;
        const xcb_setup_t* setup = xcb_get_setup(m_connection);
        m_root = xcb_setup_roots_iterator(setup).data->root;
        m_firstKeycode = setup->min_keycode;
        const int count = setup->max_keycode - setup->min_keycode + 1;
        xcb_get_keyboard_mapping_reply_t* mapping = xcb_get_keyboard_mapping_reply(
            m_connection, xcb_get_keyboard_mapping(m_connection, setup->min_keycode, uint8_t(count)), nullptr);
        if (!mapping)
            return;
        const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(mapping);
        const int length = xcb_get_keyboard_mapping_keysyms_length(mapping);
        m_perKeycode = mapping->keysyms_per_keycode;
        m_symbols.assign(symbols, symbols + length);
        std::free(mapping);
    }
    ~TypedKeys() { xcb_disconnect(m_connection); }
    TypedKeys(const TypedKeys&) = delete;
    TypedKeys& operator=(const TypedKeys&) = delete;

    // One key (an X keysym: a Latin-1 character's own code, 0xff0d for Return) with the
    // modifier mask given; false when the keyboard has no key for it or sending failed.
    bool press(quint32 window, xcb_keysym_t keysym, uint16_t modifiers = 0)
    {
        const xcb_keycode_t keycode = keycodeOf(keysym);
        if (keycode == 0)
            return false;
        xcb_key_press_event_t event{};
        event.detail = keycode;
        event.root = m_root;
        event.event = window;
        event.same_screen = 1;
        event.state = modifiers;
        event.time = XCB_CURRENT_TIME;
        for (const uint8_t type : {uint8_t(XCB_KEY_PRESS), uint8_t(XCB_KEY_RELEASE)}) {
            event.response_type = type;
            const auto cookie = xcb_send_event_checked(m_connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                                                       reinterpret_cast<const char*>(&event));
            if (xcb_generic_error_t* error = xcb_request_check(m_connection, cookie)) {
                std::free(error);
                return false;
            }
        }
        return true;
    }

    // Lower-case letters, digits and spaces, one key each.
    bool type(quint32 window, const QString& text)
    {
        for (const QChar c : text)
            if (c.unicode() > 0x7e || c.isUpper() || !press(window, c.unicode()))
                return false;
        return true;
    }

private:
    xcb_keycode_t keycodeOf(xcb_keysym_t keysym) const
    {
        for (std::size_t i = 0; m_perKeycode > 0 && i < m_symbols.size(); ++i)
            if (m_symbols[i] == keysym)
                return xcb_keycode_t(m_firstKeycode + i / m_perKeycode);
        return 0;
    }

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
    xcb_keycode_t m_firstKeycode = 0;
    int m_perKeycode = 0;
    std::vector<xcb_keysym_t> m_symbols;
};

constexpr xcb_keysym_t returnKey = 0xff0d;

// The settings panes a person reaches through the window's search: the words typed and
// the pane whose entry comes first for them. Together with the panes the bus opens, every
// pane of the sidebar and every page the search leads to.
struct SearchedPane {
    const char* words;
    const char* pane;
};
constexpr SearchedPane searchedPanes[] = {
    {"theme", "general"},          {"integrations", "general: integrations"},
    {"memory limit", "php"},       {"nvm", "nvm (JavaScript)"},
    {"zenk studio", "ai"},         {"services", "services"},
    {"tunnel", "lantaro (Sharing)"}, {"hotkey", "shortcuts"},
    {"2304", "advanced"},          {"about zenk", "about"},
    {"smtp", "mails"},             {"insights", "dumps (Insights)"},
    {"xdebug", "debug"},
};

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

    std::optional<quint32> viewableWindow(const QString& title)
    {
        for (const test::X11Window& w : m_windows->viewable())
            if (w.title == title)
                return w.id;
        return std::nullopt;
    }

    // Opens a settings pane as a person does without a mouse: Ctrl+F to the search
    // field, the words, Return for the first result.
    bool openPaneBySearch(const char* words)
    {
        const std::optional<quint32> settings = viewableWindow(QStringLiteral("Settings"));
        TypedKeys keys;
        return settings && keys.press(*settings, 'f', XCB_MOD_MASK_CONTROL)
               && keys.type(*settings, QString::fromLatin1(words)) && keys.press(*settings, returnKey);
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
        // The services pane lists two stored services whose programs were never installed:
        // one that starts with the application (and fails), one that waits to be started.
        QList<StoredService> services;
        for (const auto& [id, type, name, port, autoStart] :
             {std::tuple{"6f1a2b3c-1111-4222-8333-444455556666", "redis", "Redis", "6390", true},
              std::tuple{"6f1a2b3c-1111-4222-8333-444455556667", "mysql", "MySQL", "3390", false}}) {
            StoredService service;
            service.id = QUuid::fromString(QLatin1String(id));
            service.type.rawValue = QLatin1String(type);
            service.name = QLatin1String(name);
            service.port = QLatin1String(port);
            service.autoStart = autoStart;
            service.version = QStringLiteral("8.0");
            service.source = QStringLiteral("zenk");
            services << service;
        }
        QVERIFY(QDir().mkpath(QFileInfo(StoredServiceList::filePath()).absolutePath()));
        QFile servicesFile(StoredServiceList::filePath());
        QVERIFY(servicesFile.open(QIODevice::WriteOnly));
        QVERIFY(servicesFile.write(StoredServiceList::encode(services)) > 0);
        servicesFile.close();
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
    // up, the first call's unknown pane has had its turn and opened nothing. The pane is
    // refused, and the log says so once.
    void anUnknownSettingsPaneOpensNothing()
    {
        QVERIFY2(closeAll(), qPrintable(diagnostics()));
        m_windows->forgetMapped();
        const test::ProgramOutput refused = call("OpenSettings", {"plugins"});
        QVERIFY(refused.exitCode != 0);
        QVERIFY2(refused.text.contains("dev.zenk.Zenk.Error10") && refused.text.contains("Unknown settings pane"),
                 refused.text.constData());
        QCOMPARE(call("OpenMails").exitCode, 0);
        QVERIFY2(test::waitFor([&] { return viewableTitles().contains(QStringLiteral("Mails")); }, 30000),
                 qPrintable(diagnostics()));
        QVERIFY2(mappedTitles() == QStringList{QStringLiteral("Mails")}, qPrintable(diagnostics()));
        QCOMPARE(m_app.output().count("[Scripting] OpenSettings(\"plugins\") refused: error 10: Unknown settings pane"), 1);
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

    // Last: after every window was opened, every settings pane visited (the bus's, then
    // the rest through the search, some in quick succession), the windows closed on them
    // and Settings opened and closed again, quitting with Settings open on the services
    // (their list has rows) prints no QML warning: no binding reads a model or a window
    // part that closing or quitting already took away.
    void closingWindowsAndQuittingPrintNoQmlWarning()
    {
        QVERIFY2(closeAll(), qPrintable(diagnostics()));
        QCOMPARE(call("OpenMails").exitCode, 0);
        QCOMPARE(call("OpenDumps").exitCode, 0);
        QCOMPARE(call("Logs", {m_sitesFolder + "/demo"}).exitCode, 0);
        QCOMPARE(call("OpenSites", {"{'wizard': <true>}"}).exitCode, 0);
        for (const char* pane : {"general", "php", "services", "about", "ai"}) {
            const test::ProgramOutput reply = call("OpenSettings", {pane});
            QVERIFY2(reply.exitCode == 0, qPrintable(QStringLiteral("opening ") + pane + ": " + reply.text + diagnostics()));
        }
        QVERIFY2(test::waitFor([&] {
                     const QStringList titles = viewableTitles();
                     return titles.contains(QStringLiteral("Settings")) && titles.contains(QStringLiteral("Mails"))
                            && titles.contains(QStringLiteral("Insights")) && titles.contains(QStringLiteral("Logs"))
                            && titles.contains(QStringLiteral("Applications"));
                 }, 30000),
                 qPrintable(diagnostics()));
        QTest::qWait(1000);
        for (const SearchedPane& searched : searchedPanes) {
            QVERIFY2(openPaneBySearch(searched.words),
                     qPrintable(QStringLiteral("searching for the pane ") + searched.pane + diagnostics()));
            QTest::qWait(800);
        }
        // Switched faster than a pane finishes loading.
        for (const char* words : {"services", "nvm", "smtp", "services", "tunnel", "integrations", "services"})
            QVERIFY2(openPaneBySearch(words), qPrintable(diagnostics()));
        QTest::qWait(1500);
        QVERIFY2(m_app.isRunning() && viewableTitles().contains(QStringLiteral("Settings")), qPrintable(diagnostics()));
        QVERIFY2(closeAll(), qPrintable(diagnostics()));

        // Opened again, switched on and closed at once, on a pane the search reached.
        QCOMPARE(call("OpenSettings", {"about"}).exitCode, 0);
        QVERIFY2(test::waitFor([&] { return viewableTitles().contains(QStringLiteral("Settings")); }, 30000),
                 qPrintable(diagnostics()));
        for (const char* words : {"nvm", "services", "xdebug"})
            QVERIFY2(openPaneBySearch(words), qPrintable(diagnostics()));
        QTest::qWait(300);
        QVERIFY2(closeAll(), qPrintable(diagnostics()));

        QCOMPARE(call("OpenSettings", {"services"}).exitCode, 0);
        QCOMPARE(call("OpenSites").exitCode, 0);
        QVERIFY2(test::waitFor([&] { return viewableTitles().contains(QStringLiteral("Settings")); }, 30000),
                 qPrintable(diagnostics()));
        QTest::qWait(2000);
        QVERIFY2(m_app.quit(60000), qPrintable(diagnostics()));
        const QStringList warnings = test::qmlWarnings(m_app.output());
        // Every line, where a failure's message would be cut short.
        if (!warnings.isEmpty())
            qWarning().noquote() << "QML warnings:\n" + warnings.join(QLatin1Char('\n'));
        QVERIFY2(warnings.isEmpty(), qPrintable(QStringLiteral("%1 QML warnings, above").arg(warnings.size())));
    }

    void cleanupTestCase()
    {
        if (m_app.isRunning() && !m_app.quit(30000))
            m_app.kill(5000);
    }
};

QTEST_GUILESS_MAIN(E2eScriptingWindowsTest)
#include "tst_e2e_scripting_windows.moc"
