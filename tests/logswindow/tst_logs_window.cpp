// The log window as the application makes it: the shell's window host fills its log
// window with the log viewer, offscreen, over a fixture site read by the real site loader
// and logs tool. It loads without a QML warning, shows the site's newest log, asks before
// deleting, stops following when closed and follows again when shown again.
#include "LogViewerShell.h"
#include "QuickWindowHost.h"
#include "capture/logs/LogViewerViewModel.h"
#include "capture/logs/LogWindowModel.h"
#include "core/Paths.h"
#include "desktop/AppState.h"
#include "desktop/StudioOrchestrator.h"
#include "shell/MainMenuModel.h"
#include "settings/SettingsWindowModel.h"
#include "tests/support/QuickTestSupport.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Each statically linked QML module the window imports needs its plugin referenced here, or the
// linker may drop it and the import fails when the window loads.
Q_IMPORT_QML_PLUGIN(Zenk_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_DesktopPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_UiPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_Shell_ViewsPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_LogsWindowPlugin)

using namespace zenk;

namespace {

// Visible items of the visual tree with the object name whose "text" holds `text` (list
// delegates have no QObject parent, so findChildren misses them).
int itemsShowing(QQuickItem* item, const QString& objectName, const QString& text)
{
    // Matches are summed over all levels: a matching child adds one, and its own subtree is
    // searched as well. An empty text would match each visible item with the name.
    int found = 0;
    for (QQuickItem* child : item->childItems()) {
        if (child->objectName() == objectName && child->isVisible() && child->property("text").toString().contains(text))
            ++found;
        found += itemsShowing(child, objectName, text);
    }
    return found;
}

// Searches depth first and returns the first match, starting with the item itself. The visual tree
// comes first, which also reaches list delegates. Only then are the item's direct QObject children
// tried, which finds objects that are not visual items. Those are not searched any deeper. Returns
// null when nothing has the name, so callers check before they use the result.
QObject* findItem(QQuickItem* item, const QString& objectName)
{
    if (item->objectName() == objectName)
        return item;
    for (QQuickItem* child : item->childItems()) {
        if (QObject* found = findItem(child, objectName))
            return found;
    }
    for (QObject* child : item->children()) {
        if (child->objectName() == objectName)
            return child;
    }
    return nullptr;
}

QString textOf(QQuickWindow* window, const QString& objectName)
{
    QObject* item = findItem(window->contentItem(), objectName);
    return item ? item->property("text").toString() : QStringLiteral("<no %1>").arg(objectName);
}

} // namespace

// Qt Test calls initTestCase() before the other test functions wherever it is declared, and runs
// the rest in declaration order. From opensWithoutASite() on they share the host, its log window
// and the fixture site, so their order matters: the deletion test needs the site selected before
// it, and the closing test expects the log to be followed already.
class LogWindowTest : public QObject {
    Q_OBJECT

private:
    QQmlEngine m_engine;
    SettingsWindowModel m_settings;
    MainMenuModel m_menu;
    // Declared after the engine and the two models it is given, so it is destroyed before them.
    std::unique_ptr<QuickWindowHost> m_host;
    QString m_site;

    // The model is the process-wide shared one, not owned by this class. It outlives the host, so
    // cleanupTestCase() has to stop it separately.
    LogViewerViewModel& model() { return LogViewerViewModel::shared(); }

    // Each round drains the model's queue and then handles this thread's pending events, which may
    // queue more work. Waiting loops call it with one round per poll.
    void settle(int rounds = 4)
    {
        for (int i = 0; i < rounds; ++i) {
            model().waitForQueue();
            QCoreApplication::processEvents();
        }
    }

    // What the application's "show the log viewer" action does with the host.
    void showLogViewer(const QString& site)
    {
        // Read before create(), since afterwards the window exists in either case. The answer
        // decides whether the content has to be refreshed and watched again by hand.
        const bool existed = m_host->exists(AppWindow::logs);
        if (!existed)
            m_host->create(AppWindow::logs, true);
        QObject* content = m_host->contentModel(AppWindow::logs);
        QVERIFY(content);
        // The site is set before refreshEntries() so that the refresh works on the new choice. The
        // content is known here only as a QObject, so its property and methods are reached by
        // name.
        content->setProperty("selectedSite", site);
        if (existed) {
            QMetaObject::invokeMethod(content, "refreshEntries");
            QMetaObject::invokeMethod(content, "startWatching");
        }
        m_host->makeKeyAndOrderFront(AppWindow::logs);
        // The content is made while the window shows.
        QTRY_VERIFY_WITH_TIMEOUT(m_host->content(AppWindow::logs), 30000);
    }

private slots:
    // "Fix with AI" needs models the picker knows, and its prompt goes to the
    // application's studio orchestrator.
    void studioHandOffGoesToTheOrchestrator()
    {
        ShellLogWindowServices services;
        // studioModelsKnown() hands out a reference to a static callable that all service objects
        // share. While it is null, hasStudioModels() answers false.
        ShellLogWindowServices::studioModelsKnown() = nullptr;
        QVERIFY(!services.hasStudioModels());
        bool known = false;
        // The lambda refers to a local variable, so changing known changes the next answer. For
        // the same reason the callable is set back to null below, before known goes out of scope.
        ShellLogWindowServices::studioModelsKnown() = [&known] { return known; };
        QVERIFY(!services.hasStudioModels());
        known = true;
        QVERIFY(services.hasStudioModels());
        ShellLogWindowServices::studioModelsKnown() = nullptr;

        auto recording = std::make_shared<RecordingStudioOrchestrator>();
        StudioOrchestrator::setShared(recording);
        services.startAgentPrompt("shop", "Fix it", QString("claude"), QString("claude-x"), "https://shop.test");
        services.startAgentPrompt("blog", "Why?", std::nullopt, std::nullopt, QString());
        // A recorded call holds the site, two optional values, the address and the prompt's
        // length, joined by colons. "Fix it" gives "6 characters". Missing values leave empty
        // fields, hence the four colons between "blog" and "4 characters".
        QCOMPARE(recording->calls(), QStringList({"startAgentPrompt:shop:claude:claude-x:https://shop.test:6 characters",
                                                  "startAgentPrompt:blog::::4 characters"}));
    }

    void initTestCase()
    {
        // This must come before the engine loads anything that uses Qt Quick Controls, since the
        // style can't be changed afterwards.
        QQuickStyle::setStyle("Fusion");
        test::collectQmlWarnings(m_engine);
        m_engine.addImportPath("qrc:/");
        QVERIFY(test::installDebianPhpAs(Paths::binPath(), "82"));

        // The fixture site, parked, with the framework's log its newest file.
        const QString parked = test::testRoot() + "/Sites";
        m_site = parked + "/shop";
        const QString source = test::sourceDir() + "/tests/logs/fixtures/site";
        test::mustCopyFiles(source, m_site);
        QFile newest(m_site + "/storage/logs/torvane-2026-03-01.log");
        QVERIFY(newest.open(QIODevice::ReadWrite));
        // A time one minute ahead beats those of the files just copied, so this log is the newest
        // whatever the file system's time resolution.
        QVERIFY(newest.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
        // The folder path is joined to the file name without a separator, so it has to end in a
        // slash itself. The file is written before the first window opens, because the sites are
        // loaded from it.
        test::mustWriteFile(Paths::kestroConfigPath() + "config.json",
                            "{\"tld\":\"test\",\"loopback\":\"127.0.0.1\",\"paths\":[\"" + parked.toUtf8() + "\"]}");

        // The log viewer is registered before the host is made and asked for its log window.
        registerLogViewerWindow();
        m_host = std::make_unique<QuickWindowHost>(m_engine);
        m_host->setModels(m_settings, m_menu);
    }

    void opensWithoutASite()
    {
        showLogViewer(QString());
        QQuickWindow* window = m_host->window(AppWindow::logs);
        QVERIFY(window);
        QCOMPARE(window->title(), QString("Logs"));
        // A search that finds nothing returns null, so this checks that the viewer's content is
        // really in the window.
        QVERIFY(findItem(window->contentItem(), "searchField"));
        QVERIFY(test::waitFor([&] { settle(1); return !model().sites().isEmpty(); }, 20000));
        QCOMPARE(model().sites().first()->site(), QString("shop"));
        QTRY_COMPARE(textOf(window, "emptyTitle"), QString("No Log File Selected"));
        QCOMPARE(textOf(window, "emptyDescription"), QString("Choose a site from the sidebar to browse its log files."));
        // The symbol is the icon theme's drawing, not a character a font may lack.
        QObject* symbol = findItem(window->contentItem(), "emptySymbol");
        QVERIFY(symbol);
        QCOMPARE(symbol->property("name").toString(), QString("doc.text.magnifyingglass"));
        QVERIFY(!findItem(window->contentItem(), "emptyGlyph"));
        QTRY_COMPARE(findItem(window->contentItem(), "sidebarList")->property("count").toInt(), 1);
    }

    void showsTheSitesNewestLog()
    {
        showLogViewer(m_site);
        QQuickWindow* window = m_host->window(AppWindow::logs);
        // The window already exists from the previous test, so showLogViewer() took the branch
        // that refreshes the entries. The six entries arrive later through the model's queue.
        QVERIFY(test::waitFor([&] { settle(1); return model().fetchedLogs().size() == 6; }, 20000));
        settle();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(textOf(window, "statusText"), QString("6 entries"));
        QTRY_COMPARE(itemsShowing(window->contentItem(), "message", "Payment gateway unreachable"), 1);
        QCOMPARE(itemsShowing(window->contentItem(), "message", "Division by zero"), 1);
        QCOMPARE(textOf(window, "headline"), QString("Payment gateway unreachable"));
        QCOMPARE(qobject_cast<QQuickItem*>(findItem(window->contentItem(), "emptyState"))->isVisible(), false);
        // The model must be following the log by now;
        // closingStopsFollowingAndShowingAgainFollowsAgain() starts from this state.
        QVERIFY(model().isWatching());

        // The exception's origin and frames in the detail pane.
        model().setSelectedLogEntryId(model().fetchedLogs().at(2).id);
        QTRY_COMPARE(textOf(window, "headline"), QString("Division by zero"));
        QCOMPARE(textOf(window, "origin"), QString("/srv/shop/app/Http/Controllers/CalcController.php:14"));
        QVERIFY(qobject_cast<QQuickItem*>(findItem(window->contentItem(), "stackTrace"))->isVisible());

        // The window's single keys reach the model with the modifiers held: "j" selects
        // the next entry, Control-j and Alt-j do not, Shift-"/" is the search key.
        auto* windowModel = qobject_cast<LogWindowModel*>(m_host->contentModel(AppWindow::logs));
        QVERIFY(windowModel);
        // The viewer holds the keyboard from the moment the window shows.
        window->requestActivate();
        auto* viewer = qobject_cast<QQuickItem*>(findItem(window->contentItem(), "logViewer"));
        QVERIFY(viewer);
        // Key events go to the item with active focus, so the keys sent below would miss the
        // viewer if it did not have the focus yet.
        QTRY_VERIFY(viewer->hasActiveFocus());
        // Both modified keys are sent first and settled, and the selection must still be at index
        // 2. The plain "j" then moves it to index 3. Had either modified key counted, the first
        // comparison would fail.
        QTest::keyClick(window, Qt::Key_J, Qt::ControlModifier);
        QTest::keyClick(window, Qt::Key_J, Qt::AltModifier);
        settle();
        QCOMPARE(model().selectedLogEntryId(), std::optional<QString>(model().fetchedLogs().at(2).id));
        QTest::keyClick(window, Qt::Key_J);
        QTRY_COMPARE(model().selectedLogEntryId(), std::optional<QString>(model().fetchedLogs().at(3).id));
        // The request is a counter, so the test compares it with its value before the key press
        // instead of a fixed number. The focus itself follows later, which is why that check
        // retries.
        const int searchFocus = windowModel->searchFocusRequest();
        QTest::keyClick(window, '/', Qt::ShiftModifier);
        QCOMPARE(windowModel->searchFocusRequest(), searchFocus + 1);
        auto* searchField = qobject_cast<QQuickItem*>(findItem(window->contentItem(), "searchField"));
        QVERIFY(searchField);
        QTRY_VERIFY(searchField->hasActiveFocus());

        // The user's log font size reaches the window.
        AppState::shared().setLogFontSize(16);
        // Compared without a retry: the new size has to be there as soon as setLogFontSize()
        // returns.
        QCOMPARE(windowModel->fontSize(), 16);

        // A search without results: the list's empty state.
        model().setSearchText("nothing matches this");
        // Waiting for loading to end as well keeps an empty list in the middle of a load from
        // passing as the search result.
        QVERIFY(test::waitFor([&] { settle(1); return model().fetchedLogs().isEmpty() && !model().isLoadingEntries(); }, 20000));
        QTRY_COMPARE(textOf(window, "emptyTitle"), QString("No Results for \u201Cnothing matches this\u201D"));
        // The empty state changes its symbol with its cause: "doc.text.magnifyingglass" without a
        // chosen file, "magnifyingglass" for a search without results.
        QCOMPARE(findItem(window->contentItem(), "emptySymbol")->property("name").toString(), QString("magnifyingglass"));
        // Removes the filter again and waits for all six entries, so the following tests see the
        // full log.
        model().setSearchText(QString());
        QVERIFY(test::waitFor([&] { settle(1); return model().fetchedLogs().size() == 6; }, 20000));
    }

    void deletingAsksFirst()
    {
        QQuickWindow* window = m_host->window(AppWindow::logs);
        const QString path = m_site + "/php-errors.log";
        QVERIFY(QFileInfo::exists(path));
        LogFile file;
        for (const LogFile& f : model().logFiles()) {
            if (f.path == path)
                file = f;
        }
        // This only asks for the deletion. The file is checked again while the dialog is open, and
        // it goes only after the confirm button's clicked signal.
        model().requestDeleteLogFile(file);
        QObject* dialog = findItem(window->contentItem(), "deletionDialog");
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->property("visible").toBool());
        QCOMPARE(dialog->property("title").toString(), QString("Delete \u201Cphp-errors.log\u201D?"));
        QVERIFY(QFileInfo::exists(path));
        QObject* confirm = findItem(window->contentItem(), "confirmDeletion");
        QVERIFY(confirm);
        QMetaObject::invokeMethod(confirm, "clicked");
        QTRY_VERIFY(!QFileInfo::exists(path));
        QTRY_VERIFY(!dialog->property("visible").toBool());
        // The file list is updated through the queue after the file is gone, so the three
        // remaining files are waited for.
        QVERIFY(test::waitFor([&] { settle(1); return model().logFiles().size() == 3; }, 20000));
    }

    void closingStopsFollowingAndShowingAgainFollowsAgain()
    {
        QVERIFY(model().isWatching());
        m_host->close(AppWindow::logs);
        // Following may end some time after close() returns, so this retries. After
        // showLogViewer() it is checked at once, because watching must be on by the time that
        // returns.
        QTRY_VERIFY(!model().isWatching());
        showLogViewer(m_site);
        QVERIFY(model().isWatching());
        QVERIFY(test::waitFor([&] { settle(1); return !model().fetchedLogs().isEmpty(); }, 20000));
    }

    void noQmlWarnings()
    {
        // Finishes outstanding work first, so that warnings it raises are still among those taken.
        settle();
        const QStringList messages = test::takeQmlWarnings();
        QVERIFY2(messages.isEmpty(), qPrintable(messages.join("\n")));
    }

    void cleanupTestCase()
    {
        qInstallMessageHandler(nullptr);
        // The host goes first, so no window uses the shared model any more. Then the model stops
        // watching and its queue is drained, so no work of it is left running when the test ends.
        m_host.reset();
        model().stopWatching();
        model().waitForQueue();
    }
};

QTEST_MAIN(LogWindowTest)
#include "tst_logs_window.moc"
