// Every window of the shell opened offscreen: no QML warning, the bound texts, the
// settings panes, the tray menu drawn from its model, the badge's pixels and the theme.

#include "AppearancePalette.h"
#include "BadgeView.h"
#include "QuickWindowHost.h"

#include <QClipboard>
#include "TrayIcon.h"
#include "UpdateCheckWindow.h"

#include "core/UserDefaults.h"
#include "platform/AppEvents.h"
#include "settings/SettingsNavigationHistory.h"
#include "integrations/tunnel/LantaroCli.h"
#include "shell/ApiAvailability.h"
#include "services/ServiceAlerts.h"
#include "desktop/Appearance.h"
#include "shell/MainMenuModel.h"
#include "settings/KeyboardShortcuts.h"
#include "settings/SettingsPanelModel.h"
#include "settings/SettingsPanes.h"
#include "settings/SettingsSearch.h"
#include "settings/SettingsWindowModel.h"
#include "shell/RuntimePanesWiring.h"
#include "shell/SharingWiring.h"
#include "integrations/tunnel/LantaroScreenModel.h"
#include "siteswindow/inspector/InspectorServices.h"
#include "tests/settings/FakeSettingsEnvironment.h"
#include "shell/StatusMenuModel.h"
#include "shell/UpdateCheckModel.h"
#include "tests/support/TestSupport.h"
#include "ui/rules/IconNames.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QShortcut>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// These modules are linked in statically. Naming each plugin here keeps the linker from leaving it
// out and registers its types; without that an import such as Zenk.Ui in the theme test would not
// resolve.
Q_IMPORT_QML_PLUGIN(Zenk_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_DesktopPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_UiPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_Shell_ViewsPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_TunnelPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_SharingPlugin)
#ifdef ZENK_HAS_CLOUD_DEPLOY
#include "integrations/cloud/CloudAccounts.h"
#include "integrations/oauth/IntegrationViewModel.h"
#include "integrations/cloud/CloudDeployController.h"
#include "integrations/cloud/CloudDeployPopoverModel.h"
#include "shell/CloudWiring.h"
Q_IMPORT_QML_PLUGIN(Zenk_CloudPlugin)
#endif

using namespace zenk;

namespace {

// An item of the window by object name: the visual tree (delegates, header) and the
// object tree alike.
QObject* findItem(QObject* root, const QString& name)
{
    // A depth-first search in which the first match wins: the object itself, then a window's
    // content, then visual children, then object children. Nothing found gives null, which several
    // tests use to show that an item is absent.
    if (root->objectName() == name)
        return root;
    // A window is not an item itself, so its visual tree can only be entered through its content
    // item.
    if (auto* window = qobject_cast<QQuickWindow*>(root)) {
        if (QObject* found = findItem(window->contentItem(), name))
            return found;
    }
    if (auto* item = qobject_cast<QQuickItem*>(root)) {
        // Visual parent and object owner can differ: a delegate sits under its view on screen
        // without being the view's QObject child. An item that is both is simply visited twice
        // when the name is not found.
        for (QQuickItem* child : item->childItems()) {
            if (QObject* found = findItem(child, name))
                return found;
        }
    }
    for (QObject* child : root->children()) {
        if (QObject* found = findItem(child, name))
            return found;
    }
    return nullptr;
}

QString textOf(QObject* root, const QString& name)
{
    QObject* item = findItem(root, name);
    // A missing item yields a text that holds its name, for example "<no planText>", so a failed
    // comparison tells which item was not there instead of dereferencing null.
    return item ? item->property("text").toString() : QStringLiteral("<no %1>").arg(name);
}

// Points the cloud at the discard port, where nothing listens, so no sign-in or question
// reaches a service; the returned guard puts the address back.
auto unreachableCloud()
{
    // The old value is copied into the guard, since this local is gone when the guard runs. The
    // caller has to keep the guard in a named variable: a discarded one would put the address back
    // at once.
    const QByteArray old = qgetenv("ZENK_CLOUD_URL");
    qputenv("ZENK_CLOUD_URL", "http://127.0.0.1:9");
    return qScopeGuard([old] {
        // An unset variable and an empty one both read as an empty array here, and both end up
        // unset.
        if (old.isEmpty()) qunsetenv("ZENK_CLOUD_URL");
        else qputenv("ZENK_CLOUD_URL", old);
    });
}

} // namespace

// The tests share one QML engine, one list of warnings, one settings model and process-wide
// singletons, and run in the order they are declared. What a test changes in these reaches the
// later ones, which is why many select their pane first and put registrations, caches and routes
// back before they end.
class ShellGuiTest : public QObject {
    Q_OBJECT

private:
    QQmlEngine* m_engine = nullptr;
    // Collects for the whole run and is never emptied, so a warning raised in one test also fails
    // noWarnings() in the tests after it. The first failing test is the one to look at.
    QList<QQmlError> m_warnings;
    // The selected pane and the search query live here and carry over from one test to the next,
    // even though each test makes its own window host.
    SettingsWindowModel m_settings;
    MainMenuModel m_menu;

    void noWarnings()
    {
        // On an empty list value(0) gives a default error, so the message can be built even when
        // there is nothing to report.
        QVERIFY2(m_warnings.isEmpty(), qPrintable(m_warnings.value(0).toString()));
    }

private slots:
    void initTestCase()
    {
        // The fake environment is in place before any test creates a window, so the panes shown
        // later work on it rather than on the machine's real settings.
        SettingsPanes::setEnvironment(std::make_shared<FakeSettingsEnvironment>());
        m_engine = new QQmlEngine(this);
        // The modules' QML is compiled into the binary's resources, and the engine has to be told
        // to look for imports there.
        m_engine->addImportPath(QStringLiteral("qrc:/"));
        connect(m_engine, &QQmlEngine::warnings, this, [this](const QList<QQmlError>& w) { m_warnings += w; });
    }

    void theHostCopiesToTheDesktopClipboard()
    {
        QuickWindowHost host(*m_engine);
        // A known earlier text makes sure that the comparison below sees the copy and not
        // something left on the clipboard.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        host.copyToClipboard(QStringLiteral("php ostrel dev"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("php ostrel dev"));
    }

    void everyApplicationWindowWithoutAViewSaysSo_data()
    {
        // The window travels as an int, which QFETCH can carry without registering the enum as a
        // metatype; the test casts it back.
        QTest::addColumn<int>("window");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        // A window whose feature registered no view says so rather than showing an empty frame.
        const QString missing = QStringLiteral("This window cannot be shown: no view is registered for it.");
        QTest::newRow("sites") << int(AppWindow::sites) << "Applications" << missing;
        QTest::newRow("dumps") << int(AppWindow::dumps) << "Insights" << missing;
        QTest::newRow("mails") << int(AppWindow::mails) << "Mails" << missing;
        QTest::newRow("logs") << int(AppWindow::logs) << "Logs" << missing;
        // The onboarding window is expected to have no title at all, unlike the other rows.
        QTest::newRow("onboarding") << int(AppWindow::onboarding) << "" << missing;
    }

    void everyApplicationWindowWithoutAViewSaysSo()
    {
        QFETCH(int, window);
        QFETCH(QString, title);
        QFETCH(QString, message);
        const auto which = static_cast<AppWindow>(window);
        QuickWindowHost host(*m_engine);
        host.setModels(m_settings, m_menu);
        host.create(which, false);
        QQuickWindow* quickWindow = host.window(which);
        QVERIFY(quickWindow);
        host.makeKeyAndOrderFront(which);
        QVERIFY(QTest::qWaitForWindowExposed(quickWindow));
        // Content is made after the window, not by create(), so the test polls for it; the
        // generous limit leaves time for loading QML on a slow machine.
        QTRY_VERIFY_WITH_TIMEOUT(host.content(which), 30000);
        QCOMPARE(quickWindow->title(), title);
        // The size of the spec applies while no frame has been saved for the window.
        // framesAreSavedAndRestored saves one for the mail window and is declared later; moved
        // before this test it could change the size found here.
        QCOMPARE(quickWindow->size(), appWindowSpec(which).contentSize);
        QCOMPARE(textOf(quickWindow, "placeholderMessage"), message);
        QVERIFY(host.isVisible(which));
        const auto descriptors = host.windows();
        // The list describes the host's windows, and it is enough that one of them is both visible
        // and a named application window.
        QVERIFY(std::any_of(descriptors.begin(), descriptors.end(), [](const WindowDescriptor& d) {
            return d.visible && d.isNamedAppWindow;
        }));
        host.close(which);
        QVERIFY(!host.isVisible(which));
        if (which == AppWindow::sites) {
            // The sites window is dropped on close; the next request builds it again.
            QTRY_VERIFY(!host.exists(which));
            host.create(which, false);
            QVERIFY(host.exists(which));
        } else {
            // Closing keeps the window for the next request.
            QCoreApplication::processEvents();
            // Queued work has run just before this check, so a removal that was merely postponed
            // would be noticed.
            QVERIFY(host.exists(which));
        }
        noWarnings();
    }

    // Quitting drops the windows before the models and wirings they bind to go (the
    // application's locals end after the event loop), so no binding reads a model that is
    // gone; the frames are saved first.
    void quittingDropsTheWindowsBeforeTheirModels()
    {
        // A model of its own rather than the shared one, held by pointer so that it can be
        // destroyed below while the host is still alive.
        auto settings = std::make_unique<SettingsWindowModel>();
        settings->selectPane("general");
        QuickWindowHost host(*m_engine);
        host.setModels(*settings, m_menu);
        host.create(AppWindow::settings, false);
        QQuickWindow* window = host.window(AppWindow::settings);
        QVERIFY(window);
        host.makeKeyAndOrderFront(AppWindow::settings);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTRY_COMPARE(textOf(window, "settingsPageTitle"), QString("General"));
        settings->selectPane("mails");
        QTRY_COMPARE(textOf(window, "settingsPageTitle"), QString("Mails"));
        host.close(AppWindow::settings);
        QCoreApplication::processEvents();
        noWarnings();
        // Shows the same window again after a close, so that quitting meets a visible window with
        // live bindings and not one already put away.
        host.makeKeyAndOrderFront(AppWindow::settings);
        QVERIFY(QTest::qWaitForWindowExposed(window));

        // The plain pointer would dangle once the window is deleted; the guarded one turns null
        // and can be asked.
        QPointer<QQuickWindow> watched = window;
        // The signal is private to QCoreApplication and cannot be emitted from here, so it is
        // invoked by name. No event is processed before the next check: the window has to be gone
        // when this call returns.
        QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit"));
        QVERIFY(watched.isNull());
        QVERIFY(!host.exists(AppWindow::settings));
        // With the window gone the model can go too. A binding that had survived would read null
        // now and leave a warning for the check below.
        settings.reset();
        QCoreApplication::processEvents();
        noWarnings();
    }

    void theSettingsWindowShowsEachPaneInItsFrame()
    {
        // An earlier test may have left another pane selected in the shared model.
        m_settings.selectPane("general");
        QuickWindowHost host(*m_engine);
        host.setModels(m_settings, m_menu);
        host.create(AppWindow::settings, false);
        QQuickWindow* window = host.window(AppWindow::settings);
        QVERIFY(window);
        // Made, but mapped only when it is asked for.
        QVERIFY(!window->isVisible());
        const auto visibleWindows = [] {
            // Adds 1 for each visible top-level window. The test compares with the count before
            // showing, so windows that others left open do not matter, while a stray second window
            // from the settings would.
            int count = 0;
            for (QWindow* top : QGuiApplication::topLevelWindows())
                count += top->isVisible();
            return count;
        };
        const int before = visibleWindows();
        host.makeKeyAndOrderFront(AppWindow::settings);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(visibleWindows(), before + 1);

        // The General page with its row highlighted in the sidebar.
        QCOMPARE(textOf(window, "settingsPageTitle"), QString("General"));
        QVERIFY(findItem(window, "sidebarRow_general")->property("active").toBool());
        QVERIFY(findItem(window, "generalPaths"));
        // The PHP pane over the application's own runtimes: no version installed, so the
        // limits of the default version's missing php.ini.
        {
            // The wiring lives only in this block. The General pane is selected again before the
            // block ends, so the window no longer shows the PHP pane when its wiring goes.
            RuntimePanesWiring runtimePanes;
            m_settings.selectPane("php");
            QCOMPARE(textOf(window, "settingsPageTitle"), QString("PHP"));
            // 128 and 2 are PHP's built-in defaults in megabytes for memory_limit and
            // upload_max_filesize. The first field is polled for until the values have arrived;
            // the second is then read directly.
            QTRY_COMPARE(textOf(window, "phpMemoryLimitField"), QString("128"));
            QCOMPARE(textOf(window, "phpUploadSizeField"), QString("2"));
            QVERIFY(findItem(window, "sidebarRow_php")->property("active").toBool());
            QVERIFY(!findItem(window, "sidebarRow_general")->property("active").toBool());
            QCOMPARE(visibleWindows(), before + 1);
            m_settings.selectPane("general");
        }
        // The Sharing pane over the tunnel wiring; with no PHP in its bin folder the pane
        // says so instead of waiting for a client that cannot run. The wiring also gives
        // the inspector its Share button, and takes both back when it goes.
        {
            QTemporaryDir sharingBin;
            QVERIFY(sharingBin.isValid());
            // The hook has to be empty beforehand, otherwise the check after construction would
            // not prove that the wiring set it, nor the one after the block that it was removed.
            QVERIFY(!InspectorServices::shared().presentShare);
            QStringList panesShown;
            SharingWiring sharing(*m_engine, {sharingBin.path(), sharingBin.path(), {}, {},
                                              [&panesShown](const QString& pane) { panesShown << pane; }, {}});
            QVERIFY(InspectorServices::shared().presentShare);
            m_settings.selectPane("lantaro");
            QCOMPARE(textOf(window, "settingsPageTitle"), QString("Sharing"));
            QTRY_COMPARE(textOf(window, "errorText"), QString("PHP binary not found"));
            QCOMPARE(textOf(window, "connectButton"), QString("Connect with Lantaro"));
            // The placeholder item exists in the window either way and is only hidden when a pane
            // has a view, so its visibility is tested and not its presence.
            QVERIFY(!findItem(window, "panePlaceholder")->property("visible").toBool());
            // Not connected: the account row carries the search's anchor.
            QVERIFY(findItem(window, "lantaroAccount"));
            auto* screen = sharing.findChild<tunnel::LantaroScreenModel*>();
            QVERIFY(screen);
            // Connected (the client's cached configuration has a token): every search
            // result of the pane has its row to highlight.
            tunnel::LantaroConfiguration connected;
            connected.hasToken = true;
            connected.plan = "pro";
            connected.defaultServer = "eu-1";
            connected.servers = {{true, "eu-1", "eu", "pro"}};
            // Stored before loadConfiguration(), which picks it up from the cache, so no client
            // has to run. The token is what makes the pane count as connected, and the plan "pro"
            // becomes "Lantaro Pro". The cache outlives this block and is cleared at its end.
            tunnel::LantaroConfiguration::storeInCache(connected);
            screen->loadConfiguration();
            QTRY_COMPARE(textOf(window, "planText"), QString("Lantaro Pro"));
            // Goes through the real search index, so an entry added to this pane later is covered
            // too. Entries of other panes and those without an anchor are passed over; a failure
            // names the entry by its title.
            for (const SettingsSearchEntry& entry : SettingsSearchEntry::all()) {
                if (entry.location.paneIdentifier == QLatin1String("lantaro") && entry.anchor)
                    QVERIFY2(findItem(window, anchorName(*entry.anchor)), qPrintable(entry.title));
            }
            const auto shellPart = connect(&AppEvents::shared(), &AppEvents::notified, this,
                                           [this](const QString& name, const QVariantMap& info) {
                                               if (name == QLatin1String("ShowSettingsPanel"))
                                                   m_settings.selectPane(info.value("panel").toString());
                                           });
            // The search result tints its row (the shell's part played here).
            m_settings.search()->setQuery("Default Server");
            // The result rows are delegates that appear some time after the query is set, so the
            // first is waited for before result 0 is opened.
            QTRY_VERIFY(findItem(window, "searchResult_0"));
            QMetaObject::invokeMethod(m_settings.search(), "open", Q_ARG(int, 0));
            QCOMPARE(textOf(window, "settingsPageTitle"), QString("Sharing"));
            QTRY_VERIFY(qobject_cast<QQuickItem*>(findItem(window, "searchHighlight"))->isVisible());
            m_settings.search()->setQuery("");
            // "Manage Account" leads to the General pane's Integrations page, where the
            // account is disconnected, with one history entry however often it is pressed.
            QVERIFY(findItem(window, "manageAccount"));
            screen->manageAccount();
            QCOMPARE(textOf(window, "settingsPageTitle"), QString("Integrations"));
            const auto current = SettingsNavigationHistory::shared().current();
            QVERIFY(current && current->paneIdentifier == "general"
                    && current->generalDestination == GeneralSettingsDestination::integrations);
            // Counted after the first press, whose own history entry is therefore included. The
            // second press leads to the page already shown and must leave the number as it is.
            const qsizetype entries = SettingsNavigationHistory::shared().backStack().size();
            screen->manageAccount();
            QCOMPARE(SettingsNavigationHistory::shared().backStack().size(), entries);
            // Removed before the later search connects its own handler; with both in place one
            // notification would select the pane twice.
            disconnect(shellPart);
            tunnel::LantaroConfiguration::clearCache();
            // The destination is shared by the whole process. Left on Integrations, it would still
            // apply when the General pane is selected on the next line.
            GeneralSettingsRouter::shared().setDestination(std::nullopt);
            m_settings.selectPane("general");
            // No pane change in this block went through the callback handed to the wiring.
            QVERIFY(panesShown.isEmpty());
        }
        QVERIFY(!InspectorServices::shared().presentShare);
        // A pane no feature has contributed says so; no sidebar row is highlighted for Mail.
        m_settings.selectPane("lantaro");
        QCOMPARE(textOf(window, "placeholderMessage"), QString("The Sharing settings cannot be shown: no view is registered for them."));
        m_settings.selectPane("mails");
        QCOMPARE(textOf(window, "settingsPageTitle"), QString("Mails"));
        // Mail is a pane without a sidebar row, so the loop checks that every row there is has
        // lost its highlight, including the one active before.
        for (const SettingsItem& item : SettingsPanelModel::items())
            QVERIFY(!findItem(window, "sidebarRow_" + item.paneIdentifier)->property("active").toBool());
        QVERIFY(findItem(window, "mailPort"));

        // A search result opens its pane (the shell's part played here) and tints its row.
        const auto shell = connect(&AppEvents::shared(), &AppEvents::notified, this,
                                   [this](const QString& name, const QVariantMap& info) {
                                       if (name == QLatin1String("ShowSettingsPanel"))
                                           m_settings.selectPane(info.value("panel").toString());
                                   });
        m_settings.search()->setQuery("zenk server port");
        QTRY_VERIFY(findItem(window, "searchResult_0"));
        QMetaObject::invokeMethod(m_settings.search(), "open", Q_ARG(int, 0));
        // The handler runs directly inside the call to open, so it can be disconnected right after
        // and the pane has already changed.
        disconnect(shell);
        QCOMPARE(textOf(window, "settingsPageTitle"), QString("Advanced"));
        QVERIFY(findItem(window, "sidebarRow_advanced")->property("active").toBool());
        QTRY_VERIFY(qobject_cast<QQuickItem*>(findItem(window, "searchHighlight"))->isVisible());
        noWarnings();
    }

    // A combination recorded in the Shortcuts pane works in every window that has focus,
    // and a change reaches windows already open.
    void recordedShortcutsWorkInsideTheWindows()
    {
        // Both are set before the window exists. A name with a combination gets a QShortcut object
        // in the window, while an empty combination gets no object at all rather than one without
        // a key.
        KeyboardShortcuts::setCombination("openMails", "Ctrl+Alt+M");
        KeyboardShortcuts::setCombination("clearDumps", {});
        QStringList ran;
        QuickWindowHost host(*m_engine);
        host.setModels(m_settings, m_menu);
        host.setShortcutHandler([&ran](const QString& name) { ran << name; });
        host.create(AppWindow::mails, false);
        QQuickWindow* window = host.window(AppWindow::mails);
        auto* openMails = window->findChild<QShortcut*>("shortcut_openMails");
        QVERIFY(openMails);
        QCOMPARE(openMails->key(), QKeySequence("Ctrl+Alt+M"));
        QVERIFY(!window->findChild<QShortcut*>("shortcut_clearDumps"));
        // Stands in for the key press: emitting the signal tests the path from the shortcut to the
        // handler without depending on which window has the keyboard focus.
        emit openMails->activated();
        QCOMPARE(ran, QStringList{"openMails"});

        // The pane addresses a shortcut by its row, which is its position in names(). Looking it
        // up keeps the test right when names are added or reordered.
        const int row = int(KeyboardShortcuts::names().indexOf("clearDumps"));
        QVERIFY(SettingsPanes::shared().shortcuts()->recordKey(row, Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier));
        // The window was not made again since the key was recorded. The object appears in it, and
        // goes after clear(), without the event loop turning in between.
        auto* clearDumps = window->findChild<QShortcut*>("shortcut_clearDumps");
        QVERIFY(clearDumps);
        QCOMPARE(clearDumps->key(), QKeySequence("Ctrl+Shift+K"));
        SettingsPanes::shared().shortcuts()->clear(row);
        QVERIFY(!window->findChild<QShortcut*>("shortcut_clearDumps"));
        noWarnings();
    }

    void aRegisteredWindowContentReplacesThePlaceholder()
    {
        const QString file = test::testRoot() + "/Content.qml";
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The model is a required property, so this component cannot be created unless the host
        // supplies one. Its presence in the window therefore already shows that a model was passed
        // in.
        f.write("import QtQuick\nItem { required property QtObject model; objectName: \"registeredContent\" }\n");
        f.close();
        // Watches the model without owning it. It is null until the factory below runs, so the
        // later check also proves that the factory was called.
        QPointer<QObject> made;
        AppWindowContents::registerContent(AppWindow::logs, {QUrl::fromLocalFile(file), [&made] {
                                               made = new QObject;  // the window keeps it
                                               return made.data();
                                           }});
        QuickWindowHost host(*m_engine);
        host.setModels(m_settings, m_menu);
        // Nothing brings this window to the front here: create() with true is enough for the
        // content to be made.
        host.create(AppWindow::logs, true);
        QQuickWindow* window = host.window(AppWindow::logs);
        QTRY_VERIFY_WITH_TIMEOUT(host.content(AppWindow::logs), 30000);
        QObject* content = findItem(window, "registeredContent");
        QVERIFY(content);
        QVERIFY(made);
        QCOMPARE(content->property("model").value<QObject*>(), made.data());
        QVERIFY(!findItem(window, "placeholderMessage"));
        QCOMPARE(host.contentModel(AppWindow::logs), made.data());
        // Registrations are shared by the process. An empty one takes the local file and the
        // lambda away again; the lambda refers to a variable of this test and must not be called
        // after it.
        AppWindowContents::registerContent(AppWindow::logs, {});
        noWarnings();
    }

#ifdef ZENK_HAS_CLOUD_DEPLOY
    // The inspector's Deploy button over the cloud wiring: it opens the real deploy
    // popover in a window and starts the deploy, which signs in first without an account
    // and ships as soon as one is saved. With no PHP in the bin folder the run cannot
    // start, and the popover says so instead of waiting.
    void theDeployButtonOpensTheDeployPopover()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const auto restore = unreachableCloud();
        // The folder exists but stays empty, which is what makes the run fail to start further
        // down.
        QDir().mkpath(dir.filePath("bin"));
        QDir().mkpath(dir.filePath("sites/shop"));
        QList<QUrl> opened;
        QVERIFY(!InspectorServices::shared().presentDeploy);
        // Declared outside the block because the wiring keeps a pointer to it and has to go first.
        IntegrationViewModel integrations(dir.filePath("config/integrations.plist"));
        {
            CloudWiring wiring(*m_engine, {dir.filePath("bin"), dir.filePath("resources"), dir.filePath("home"),
                                           &integrations, dir.filePath("config/api-secret"),
                                           [] { return std::optional<quint16>(2304); },
                                           [&opened](const QUrl& url) { opened << url; }, {}});
            QVERIFY(InspectorServices::shared().presentDeploy);
            const QString site = dir.filePath("sites/shop");
            InspectorServices::shared().presentDeploy(site, QStringLiteral("shop"));
            auto* window = qobject_cast<QQuickWindow*>(wiring.deployWindow(site));
            QVERIFY(window);
            QVERIFY(window->isVisible());
            QCOMPARE(window->title(), QString("Deploy shop"));   // the site alone said nothing of what the window is
            // Without a saved account the request stops at signing in; the site's deploy is
            // remembered until one arrives.
            QCOMPARE(wiring.controller(site)->phase(), cloud::CloudDeployController::Phase::connecting);
            QCOMPARE(textOf(window, "cardTitle"), QString("Connect your Torvane Cloud account"));
            QCOMPARE(textOf(window, "cardPrimary"), QString("Waiting for browser…"));
            QCOMPARE(textOf(window, "cardSecondary"), QString("I've connected — refresh"));

            // The account arrives: the remembered deploy ships, and fails to start.
            cloud::CloudAccount account;
            account.id = QStringLiteral("org-1");
            account.organizationName = QStringLiteral("Acme");
            account.accessToken = QStringLiteral("cloud-token");
            // Saving is all the test does; the controller reacts within this call, going from
            // connecting to failed before the next line. The view follows through the event loop,
            // hence the polling for it.
            QVERIFY(wiring.accounts().save(account));
            QCOMPARE(wiring.controller(site)->phase(), cloud::CloudDeployController::Phase::failed);
            QTRY_VERIFY(qobject_cast<QQuickItem*>(findItem(window, "runView"))->isVisible());
            QCOMPARE(textOf(window, "headerText"), QString("Deploy ended"));
            QCOMPARE(textOf(window, "summaryTitle"), QString("Deployment failed"));
            QCOMPARE(textOf(window, "summaryDetail"), QString("The Torvane Cloud CLI could not be located."));
            // The three stages stand side by side, in order, with their labels (once the
            // row has been positioned).
            auto* stageRow = qobject_cast<QQuickItem*>(findItem(window, "stageRow"));
            QVERIFY(stageRow);
            const auto placedLabels = [stageRow] {
                QStringList labels;
                // Starts left of zero so that a first stage at x 0 passes the comparison below.
                qreal lastRight = -1;
                for (QQuickItem* stage : stageRow->childItems()) {
                    // The row can hold other children than the stages, which are themselves Row
                    // items, known by their C++ class name.
                    if (!stage->inherits("QQuickRow"))
                        continue;
                    // Before the row is laid out the stages all sit at x 0 or have no width. The
                    // marker text returned then never equals the expected labels, so the polling
                    // comparison simply tries again.
                    if (stage->width() <= 0 || stage->x() <= lastRight)
                        return QStringList{QStringLiteral("<stages overlap or are empty>")};
                    // The last pixel column the stage covers: at x 0 and 60 wide this is 59, so a
                    // next stage at 60 only touches it and passes, while one at 59 overlaps and
                    // fails.
                    lastRight = stage->x() + stage->width() - 1;
                    for (QQuickItem* part : stage->childItems()) {
                        if (part->property("text").isValid())
                            labels << part->property("text").toString();
                    }
                }
                return labels;
            };
            QTRY_COMPARE(placedLabels(), QStringList({"Prepare", "Build", "Release"}));

            // Pressing Deploy again reuses the site's controller and window.
            InspectorServices::shared().presentDeploy(site, QStringLiteral("shop"));
            QCOMPARE(wiring.deployWindow(site), window);

            // "Back" leaves the run and closes the window.
            auto* model = window->property("model").value<cloud::CloudDeployPopoverModel*>();
            QVERIFY(model);
            model->back();
            QCOMPARE(wiring.controller(site)->phase(), cloud::CloudDeployController::Phase::idle);
            QTRY_VERIFY(!window->isVisible());
            // The card said it was waiting for the browser, yet no address went to the callback
            // that opens one.
            QVERIFY(opened.isEmpty());
        }
        // The wiring has gone with its block and has to have taken the Deploy hook with it, as
        // checked before it was made.
        QVERIFY(!InspectorServices::shared().presentDeploy);
        noWarnings();
    }

    // Whether the site is linked to a cloud application starts with git reading the
    // site's remote. Here git waits on the repository's configuration (a named pipe the
    // test fills when it likes): the deploy window opens and the event loop turns all the
    // while, and git gets its answer afterwards.
    void theDeployWindowOpensWhileGitReadsTheRemote()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const auto restore = unreachableCloud();
        const QString site = dir.filePath("sites/shop");
        QDir().mkpath(dir.filePath("bin"));
        QDir().mkpath(site);
        // A real repository, so that git accepts the folder; only its configuration file is
        // exchanged for the pipe.
        QCOMPARE(QProcess::execute("git", {"init", "-q", site}), 0);
        const QString config = site + "/.git/config";
        QVERIFY(QFile::remove(config));
        // Opening a named pipe for reading blocks until someone opens it for writing, so git stops
        // here for as long as the test wants.
        QCOMPARE(::mkfifo(QFile::encodeName(config).constData(), 0600), 0);

        IntegrationViewModel integrations(dir.filePath("config/integrations.plist"));
        CloudWiring wiring(*m_engine, {dir.filePath("bin"), dir.filePath("resources"), dir.filePath("home"),
                                       &integrations, dir.filePath("config/api-secret"),
                                       [] { return std::optional<quint16>(2304); }, [](const QUrl&) {}, {}});
        cloud::CloudAccount account;
        account.id = QStringLiteral("org-1");
        account.organizationName = QStringLiteral("Acme");
        account.accessToken = QStringLiteral("cloud-token");
        // With an account in place the deploy does not stop at signing in and goes on to ask git
        // about the remote.
        QVERIFY(wiring.accounts().save(account));

        QElapsedTimer elapsed;
        elapsed.start();
        InspectorServices::shared().presentDeploy(site, QStringLiteral("shop"));
        // Nobody has written to the pipe yet. Had git been waited for on this thread, the call
        // could not have returned in time, since only this thread would ever write.
        QVERIFY2(elapsed.elapsed() < 5000, qPrintable(QString::number(elapsed.elapsed())));
        auto* window = qobject_cast<QQuickWindow*>(wiring.deployWindow(site));
        QVERIFY(window);
        QVERIFY(window->isVisible());
        bool fired = false;
        // A timer of zero fires on the next turn of the event loop, so it shows that the interface
        // still responds while git waits.
        QTimer::singleShot(0, [&] { fired = true; });
        QTRY_VERIFY(fired);

        // git, on its worker, has the pipe open for reading; it reads the configuration
        // once the test writes it.
        int writer = -1;
        // Opening for writing without blocking fails as long as the pipe has no reader, so success
        // means that git has it open. A blocking open would instead hang the test if git never
        // came.
        QTRY_VERIFY_WITH_TIMEOUT((writer = ::open(QFile::encodeName(config).constData(), O_WRONLY | O_NONBLOCK)) >= 0,
                                 10000);
        const QByteArray text = "[core]\n\trepositoryformatversion = 0\n[remote \"origin\"]\n\turl = git@github.com:acme/shop.git\n";
        // The text is far below the amount a pipe takes in one piece, so a single write is
        // complete. Closing the descriptor afterwards gives git its end of file.
        QCOMPARE(::write(writer, text.constData(), size_t(text.size())), ssize_t(text.size()));
        ::close(writer);
        window->close();
    }
#endif

    // The first host is destroyed at the end of its block, so the second can know the frame only
    // from what was saved. The geometry is already right after create(), before the window is ever
    // shown.
    void framesAreSavedAndRestored()
    {
        {
            QuickWindowHost host(*m_engine);
            host.setModels(m_settings, m_menu);
            host.create(AppWindow::mails, false);
            host.makeKeyAndOrderFront(AppWindow::mails);
            host.window(AppWindow::mails)->setGeometry(40, 50, 1000, 640);
            host.close(AppWindow::mails);
        }
        QuickWindowHost host(*m_engine);
        host.setModels(m_settings, m_menu);
        host.create(AppWindow::mails, false);
        QCOMPARE(host.window(AppWindow::mails)->geometry(), QRect(40, 50, 1000, 640));
        noWarnings();
    }

    // The update window shows and hides with its model and shows the model's texts.
    void theUpdateWindowShowsTheCheck()
    {
        // The check's completion callback is parked here instead of being run, so the test decides
        // when and with what result each check ends and can look at the window in between.
        std::function<void(const Updater::Result&)> pending;
        QList<QUrl> opened;
        UpdateCheckModel model(
            QStringLiteral("1.6.0"), [&](std::function<void(const Updater::Result&)> done) { pending = std::move(done); },
            [&](const QUrl& url) { opened << url; });
        const std::unique_ptr<QQuickWindow> window = makeUpdateCheckWindow(*m_engine, model);
        QVERIFY(window);
        QVERIFY(!window->isVisible());
        model.checkNow();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QCOMPARE(window->title(), QString("Software Update"));
        QCOMPARE(textOf(window.get(), "updateCheckTitle"), QString("Checking for updates…"));
        QVERIFY(findItem(window.get(), "updateCheckBusy")->property("visible").toBool());
        QVERIFY(!findItem(window.get(), "updateCheckLink")->property("visible").toBool());
        QCOMPARE(textOf(window.get(), "updateCheckDismiss"), QString("Cancel"));

        // The new version comes from the result and "1.6.0" from the model's constructor. No event
        // loop turn is needed: the texts are compared right after the callback returns.
        pending({Updater::Result::Kind::updateAvailable, "1.7.0", "https://zenk.example/download", {}});
        QCOMPARE(textOf(window.get(), "updateCheckTitle"), QString("A new version of Zenk is available!"));
        QVERIFY(textOf(window.get(), "updateCheckMessage").startsWith("Zenk 1.7.0 is available; you have 1.6.0."));
        QVERIFY(!findItem(window.get(), "updateCheckBusy")->property("visible").toBool());
        QObject* link = findItem(window.get(), "updateCheckLink");
        QVERIFY(link->property("visible").toBool());
        QCOMPARE(link->property("text").toString(), QString("Open Download Page"));
        // The button's type belongs to QML, so its signal is invoked by name. A click opens the
        // address given in the result and also closes the window.
        QMetaObject::invokeMethod(link, "clicked");
        QCOMPARE(opened, QList<QUrl>{QUrl("https://zenk.example/download")});
        QTRY_VERIFY(!window->isVisible());

        // Shown again for the next check; its window's close button dismisses it.
        model.checkNow();
        QTRY_VERIFY(window->isVisible());
        // The second check has put a fresh callback in pending. A failure carries only the reason,
        // which the message ends with a full stop, and offers no download link.
        pending({Updater::Result::Kind::failed, {}, {}, "Connection refused"});
        QCOMPARE(textOf(window.get(), "updateCheckMessage"), QString("The update check failed: Connection refused."));
        QVERIFY(!findItem(window.get(), "updateCheckLink")->property("visible").toBool());
        window->close();
        // Closing by the window's own button has to reach the model too; otherwise model and
        // window would disagree about being shown.
        QTRY_VERIFY(!model.shown());
        noWarnings();
    }

    void theTrayMenuFollowsItsModel()
    {
        UserDefaults::setValue("activeVersion", "8.2");
        // The source below reads this variable by reference, so the test can press and release the
        // key by assigning to it.
        bool held = false;
        StatusMenuModel::Sources sources;
        sources.installedPhpVersions = [] { return QStringList{"8.4", "8.2"}; };
        sources.debugModeEnabled = [] { return true; };
        sources.optionKeyHeld = [&held] { return held; };
        sources.services = [] {
            // The two services cover both states and both menus: Nginx shows as Running without
            // Connect, MySQL as Stopped with Connect.
            return QList<ServiceMenuSource>{{QStringLiteral("Nginx"), true, true, false, QString()},
                                            {QStringLiteral("MySQL"), true, false, true, QStringLiteral("mysql://root@127.0.0.1:3306")}};
        };
        StatusMenuModel model(sources);
        QStringList dispatched;
        // Action and argument are joined into one string, so "connectToService" for "MySQL" is
        // recorded as "connectToServiceMySQL"; actions without an argument appear as they are.
        model.setDispatcher([&](const QString& action, const QString& argument) { dispatched << action + argument; });
        model.buildStatusMenu();
        TrayIcon tray(model);
        const auto visibleTitles = [&tray] {
            QStringList titles;
            for (QAction* action : tray.menu()->actions())
                if (action->isVisible() && !action->isSeparator())
                    titles << action->text();
            return titles;
        };
        QStringList visible;
        for (QAction* action : tray.menu()->actions()) {
            if (action->isVisible() && !action->isSeparator())
                visible << action->text();
        }
        QCOMPARE(visible, (QStringList{"Applications", "New Application", "Insights", "Mail", "Services", "Logs",
                                       "Restart", "Use PHP 8.4", "Use PHP 8.2", "Settings", "Check for Updates…", "Quit"}));
        // The version in use is ticked and cannot be chosen again. The other one is first in the
        // list of installed versions and so gets Ctrl+1.
        QAction* active = tray.menu()->findChild<QAction*>("usePhp:8.2");
        QVERIFY(active->isChecked());
        QVERIFY(!active->isEnabled());
        QCOMPARE(tray.menu()->findChild<QAction*>("usePhp:8.4")->shortcut(), QKeySequence("Ctrl+1"));

        held = true;
        // The menu is never really opened, so its signal is emitted by hand. The key is asked for
        // when the menu is about to show; changing the variable alone would not reveal the extra
        // entries.
        emit tray.menu()->aboutToShow();
        QVERIFY(tray.menu()->findChild<QAction*>("forceStopAll")->isVisible());
        QVERIFY(tray.menu()->findChild<QAction*>("phpConfig")->isVisible());
        // "Services" is a submenu: one submenu per service with its state, Connect and
        // Logs (no controls), the internal API's row while the key is held, the settings last.
        QCOMPARE(visibleTitles(), (QStringList{"Applications", "New Application", "Insights", "Mail", "Services", "Logs",
                                               "Restart", "Force Stop All", "Start All", "Use PHP 8.4", "Use PHP 8.2",
                                               "Open configuration files", "Settings", "Check for Updates…", "Quit"}));
        QMenu* services = tray.menu()->findChild<QAction*>("services")->menu();
        QVERIFY(services);
        // Unlike visibleTitles this lists hidden actions as well and marks separators with "-". An
        // entry missing from its result is therefore gone from the menu, not just invisible.
        const auto titlesOf = [](QMenu* menu) {
            QStringList titles;
            for (QAction* action : menu->actions())
                titles << (action->isSeparator() ? QString("-") : action->text());
            return titles;
        };
        QCOMPARE(titlesOf(services), (QStringList{"Nginx", "MySQL", "Internal API", "-", "Services Settings…"}));
        QCOMPARE(titlesOf(tray.menu()->findChild<QAction*>("service:Nginx")->menu()),
                 (QStringList{"Running", "-", "Logs"}));
        QMenu* mysql = tray.menu()->findChild<QAction*>("service:MySQL")->menu();
        QCOMPARE(titlesOf(mysql), (QStringList{"Stopped", "-", "Connect", "Logs"}));
        QVERIFY(!mysql->actions().constFirst()->isEnabled());
        // Every row is triggered on purpose. The state row is disabled and the separator does
        // nothing, so only Connect and Logs reach the dispatcher, as the list compared below
        // shows.
        for (QAction* action : mysql->actions())
            action->trigger();
        tray.menu()->findChild<QAction*>("logs:Nginx")->trigger();
        QCOMPARE(titlesOf(tray.menu()->findChild<QAction*>("service:Internal API")->menu()),
                 (QStringList{"Stopped", "-", "Logs"}));
        emit tray.menu()->aboutToHide();
        held = false;
        emit tray.menu()->aboutToShow();
        // The same submenu object is read again: its rows are renewed in place when the menu opens
        // without the key, and the Internal API's row is gone.
        QCOMPARE(titlesOf(services), (QStringList{"Nginx", "MySQL", "-", "Services Settings…"}));
        services->actions().constLast()->trigger();
        emit tray.menu()->aboutToHide();

        // A left click on the icon opens the Applications window.
        emit tray.findChild<QSystemTrayIcon*>()->activated(QSystemTrayIcon::Trigger);
        // A right click is for the menu and must not open a window: "showSites" stands only once
        // in the list below, from the left click.
        emit tray.findChild<QSystemTrayIcon*>()->activated(QSystemTrayIcon::Context);

        tray.menu()->findChild<QAction*>("logs")->trigger();
        QCOMPARE(dispatched, (QStringList{"connectToServiceMySQL", "openServiceLogWindowMySQL",
                                          "openServiceLogWindowNginx", "showServices", "showSites", "showLogViewer"}));

        const QImage plain = tray.currentIcon().pixmap(32, 32).toImage();
        model.handlePhpVersionUpdate({{"updateAvailable", true}});
        // The badge does not appear within the call, so it is waited for before the icon is taken
        // again.
        QVERIFY(test::waitFor([&] { return model.badgeVisible(); }));
        const QImage badged = tray.currentIcon().pixmap(32, 32).toImage();
        QVERIFY(badged != plain);
        QCOMPARE(tray.menu()->actions().first()->text(), QString("PHP Update available"));
        // The entry's symbol is drawn by the icon theme, as the application sets it up, in
        // the menu's text colour (the theme's own dark grey would vanish on a dark menu).
        iconnames::installTheme(test::resourcesDir() + "/" + QString::fromLatin1(iconnames::ownIconsFolder));
        QPalette dark = tray.menu()->palette();
        // A light grey that differs from the theme's own colour, so the pixels tell which of the
        // two was used. The menu is rebuilt after the change so that the entry's icon is drawn
        // with it.
        dark.setColor(QPalette::WindowText, QColor(0xe8, 0xe8, 0xe8));
        tray.menu()->setPalette(dark);
        model.buildStatusMenu();
        QAction* update = tray.menu()->actions().first();
        QCOMPARE(update->text(), QString("PHP Update available"));
        // Converted to a format without premultiplied alpha, so that a pixel's value is its plain
        // colour.
        const QImage drawn = update->icon().pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
        int painted = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                if (qAlpha(drawn.pixel(x, y)) == 255) {
                    ++painted;
                    QCOMPARE(QColor(drawn.pixel(x, y)), QColor(0xe8, 0xe8, 0xe8));
                }
        // An icon that drew nothing would pass the loop without a single comparison; a minimum of
        // painted pixels rules that out.
        QVERIFY(painted > 8);
    }

    // While the internal API is down every window opens with a banner above its content
    // and the tray's tool tip and first item say why; all of it goes when it serves.
    void windowsAndTheTraySayWhenTheApiIsDown()
    {
        // Declared before the host and the menu because both refer to it, and locals are destroyed
        // in reverse order.
        ApiAvailabilityModel availability;
        QuickWindowHost host(*m_engine);
        host.setModels(m_settings, m_menu);
        host.setApiAvailability(&availability);
        StatusMenuModel::Sources sources;
        sources.apiAvailability = [&availability] { return availability.current(); };
        StatusMenuModel menu(sources);
        // The model reaches the menu by two ways: the source is asked for the current state, and
        // this signal causes the rebuild that asks again. The windows get the model itself and
        // need no connection here.
        connect(&availability, &ApiAvailabilityModel::changed, &menu, &StatusMenuModel::rebuildMenu);
        menu.buildStatusMenu();
        TrayIcon tray(menu);
        QSystemTrayIcon* icon = tray.findChild<QSystemTrayIcon*>();
        QVERIFY(icon);
        QCOMPARE(icon->toolTip(), QString("Zenk"));

        QList<QQuickWindow*> windows;
        for (const AppWindow which : {AppWindow::mails, AppWindow::settings}) {
            host.create(which, true);
            host.makeKeyAndOrderFront(which);
            QVERIFY(QTest::qWaitForWindowExposed(host.window(which)));
            // The settings window is its own content; the others' is made while they show.
            QTRY_VERIFY_WITH_TIMEOUT(which == AppWindow::settings || host.content(which), 30000);
            windows << host.window(which);
        }
        const auto banner = [](QQuickWindow* window) { return qobject_cast<QQuickItem*>(findItem(window, "apiUnavailableBanner")); };
        for (QQuickWindow* window : windows) {
            QVERIFY(banner(window));
            QVERIFY(!banner(window)->isVisible());
        }
        // The page the host placed in the mail window, and where its top is.
        QQuickItem* page = qobject_cast<QQuickItem*>(findItem(windows.first(), "placeholderMessage"));
        // Climbs from the message to the ancestor directly below the window's content item. That
        // is the item the host positions, so its top tells where the page begins.
        while (page && page->parentItem() != windows.first()->property("contentItem").value<QQuickItem*>())
            page = page->parentItem();
        QVERIFY(page);
        const auto pageTop = [page] { return page->mapToScene(QPointF(0, 0)).y(); };
        QCOMPARE(pageTop(), 0.0);

        const QString line = "API unavailable (port 2304: Address already in use), retrying…";
        // The line shown is put together from these arguments: the reason stands in the brackets,
        // and the true at the end goes with "retrying…". A plain error state alone has no sentence
        // of its own here.
        availability.set(describeApiAvailability("error", "port 2304: Address already in use", true));
        for (QQuickWindow* window : windows) {
            QVERIFY(banner(window)->isVisible());
            QCOMPARE(textOf(window, "apiUnavailableStatus"), line);
            QVERIFY(textOf(window, "apiUnavailableDetail").contains("zenk command"));
        }
        // The content moves below the banner rather than under it.
        QVERIFY(banner(windows.first())->height() > 0);
        // The banner shows at once but positions follow with the layout, so the page's top is
        // polled until it equals the banner's height.
        QTRY_COMPARE(pageTop(), banner(windows.first())->height());
        QTRY_COMPARE(tray.menu()->actions().first()->text(), line);
        QVERIFY(!tray.menu()->actions().first()->isEnabled());
        QCOMPARE(icon->toolTip(), "Zenk — " + line);

        // The way back is tested on the same open windows: the banner hides, the page returns to 0
        // and the tray's first entry is an ordinary one again.
        availability.set(describeApiAvailability("active", {}, false));
        for (QQuickWindow* window : windows)
            QVERIFY(!banner(window)->isVisible());
        QTRY_COMPARE(tray.menu()->actions().first()->text(), QString("Applications"));
        QCOMPARE(icon->toolTip(), QString("Zenk"));
        QTRY_COMPARE(pageTop(), 0.0);
        noWarnings();
    }

    // While the helper is gone the windows say so above their content, with the button
    // that starts it again; all of it goes once a helper answers.
    void windowsSayWhenTheHelperIsGone()
    {
        // The alerts and the model following them come before the host, which keeps a pointer to
        // the model, so they outlive it.
        ServiceAlerts alerts;
        // The notifier is replaced by one that does nothing, so losing the helper in the test
        // sends no desktop notification.
        alerts.setNotifier([](const QString&, const QString&) {});
        HelperAlertModel alert;
        int restarts = 0;
        alert.follow(alerts, [&restarts] { ++restarts; });
        QuickWindowHost host(*m_engine);
        host.setModels(m_settings, m_menu);
        host.setHelperAlert(&alert);
        host.create(AppWindow::mails, true);
        host.makeKeyAndOrderFront(AppWindow::mails);
        QQuickWindow* window = host.window(AppWindow::mails);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto* banner = qobject_cast<QQuickItem*>(findItem(window, "helperLostBanner"));
        QVERIFY(banner);
        QVERIFY(!banner->isVisible());
        QObject* button = findItem(window, "restartHelperButton");
        QVERIFY(button);
        // The hidden button's signal can still be raised from code, so the guard against a
        // needless restart has to sit behind the button and not in its visibility.
        QVERIFY(QMetaObject::invokeMethod(button, "clicked"));
        QCOMPARE(restarts, 0);   // nothing to restart while a helper answers

        alerts.helperLost("the connection closed");
        // Checked without polling: the banner follows the alert directly, and so it does when the
        // helper comes back.
        QVERIFY(banner->isVisible());
        QVERIFY(banner->height() > 0);
        QCOMPARE(textOf(window, "helperLostStatus"), ServiceAlerts::helperLostLine());
        QCOMPARE(button->property("text").toString(), QString("Restart Helper…"));
        QVERIFY(QMetaObject::invokeMethod(button, "clicked"));
        QCOMPARE(restarts, 1);

        alerts.helperBack();
        QVERIFY(!banner->isVisible());
        noWarnings();
    }

    void theBadgeIsARedDotWithAWhiteMark()
    {
        const QImage badge = BadgeView::render(QSize(16, 17));
        // The dot's centre, 8 from the left and 9 from the bottom of a 17-high view.
        const QColor centreLeft = badge.pixelColor(5, 17 - 9);
        QVERIFY2(centreLeft.red() > 200 && centreLeft.green() < 100 && centreLeft.blue() < 100,
                 qPrintable(centreLeft.name()));
        QCOMPARE(badge.pixelColor(0, 0).alpha(), 0);
        QCOMPARE(badge.pixelColor(15, 16).alpha(), 0);
        bool white = false;
        // Looks down the middle column for one near-white pixel and stops at the first. The exact
        // shape of the mark is left open, so a small change of its drawing does not fail the test.
        for (int y = 4; y < 14 && !white; ++y) {
            const QColor c = badge.pixelColor(8, y);
            white = c.red() > 200 && c.green() > 200 && c.blue() > 200;
        }
        QVERIFY(white);
        // A larger view draws the same dot at the same place from its bottom-left corner.
        const QImage large = BadgeView::render(QSize(40, 30));
        // The same distance from the bottom is row 21 in a view 30 high. Equal colours show that
        // the dot is anchored at the bottom left and neither centred nor scaled.
        QCOMPARE(large.pixelColor(5, 30 - 9), centreLeft);
        QCOMPARE(large.pixelColor(30, 5).alpha(), 0);
    }

    void appearanceFollowsTheThemeAndTheDesktop()
    {
        // An explicit "light" or "dark" wins over both other arguments. With "auto" the desktop's
        // scheme decides, and only when it has no preference does the last argument, as in the
        // fifth case, where true gives dark.
        QCOMPARE(Appearance::resolveDark("light", Appearance::DesktopScheme::dark, true), false);
        QCOMPARE(Appearance::resolveDark("dark", Appearance::DesktopScheme::light, false), true);
        QCOMPARE(Appearance::resolveDark("auto", Appearance::DesktopScheme::dark, false), true);
        QCOMPARE(Appearance::resolveDark("auto", Appearance::DesktopScheme::light, true), false);
        QCOMPARE(Appearance::resolveDark("auto", Appearance::DesktopScheme::noPreference, true), true);
        QCOMPARE(Appearance::resolveDark("sepia", Appearance::DesktopScheme::noPreference, false), false);
        // The desktop portal's color-scheme setting uses 1 for dark, 2 for light and 0 for no
        // preference.
        QCOMPARE(Appearance::schemeFromPortalValue(1), Appearance::DesktopScheme::dark);
        QCOMPARE(Appearance::schemeFromPortalValue(2), Appearance::DesktopScheme::light);
        QCOMPARE(Appearance::schemeFromPortalValue(0), Appearance::DesktopScheme::noPreference);

        AppearancePalette palette;
        QQmlComponent theme(m_engine);
        // A small object whose colour is bound to the QML theme. It is created once, before the
        // first change, so the values read later show that a live binding follows and not only
        // newly made items.
        theme.setData("import QtQuick\nimport Zenk.Ui\nQtObject { property color background: Theme.windowBackground }", QUrl());
        std::unique_ptr<QObject> probe(theme.create());
        QVERIFY2(probe, qPrintable(theme.errorString()));
        applyAppearance("dark");
        QCOMPARE(probe->property("background").value<QColor>(), QColor("#1e1e1e"));
        // The widgets' palette and the QML theme are set separately but have to agree: 0x1e three
        // times is the same colour as "#1e1e1e".
        QCOMPARE(QGuiApplication::palette().color(QPalette::Window), QColor(0x1e, 0x1e, 0x1e));
        applyAppearance("light");
        QCOMPARE(probe->property("background").value<QColor>(), QColor("#f5f5f5"));
        QCOMPARE(QGuiApplication::palette().color(QPalette::Window), QColor(0xf5, 0xf5, 0xf5));
        noWarnings();
    }
};

// Needs the full application object, since the tray's menu is a QMenu and widgets cannot exist
// without a QApplication.
QTEST_MAIN(ShellGuiTest)
#include "tst_shell_gui.moc"
