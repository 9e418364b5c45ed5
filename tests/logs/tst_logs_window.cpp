// The log window offscreen over a fixture site, read by the real logs tool: it loads
// without a QML warning, and its sidebar, table, detail and status bar show the site.
#include "GuiLogWindowServices.h"
#include "LogWindowController.h"
#include "capture/logs/LogViewerViewModel.h"
#include "capture/logs/LogWindowModel.h"
#include "core/Paths.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// A statically linked QML plugin has to be referenced from the program, or the linker may leave it
// out and the module's import fails at run time.
Q_IMPORT_QML_PLUGIN(Zenk_LogsPlugin)

using namespace zenk;

namespace {

// Global because a Qt message handler is a plain function and can't carry state. Both the handler
// and the engine's warnings signal append here, and noQmlWarnings() reads the result at the end.
QStringList g_messages;

// Warnings of QML and JavaScript (the platform's own notices, such as an offscreen window
// that cannot be raised, are not the views' business).
void collectWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // The category and file of a message context can be null, so an empty string stands in for
    // them.
    const QByteArray category(context.category ? context.category : "");
    const bool fromQml = category.startsWith("qml") || category.startsWith("js") || message.contains(".qml:")
                         || QByteArray(context.file ? context.file : "").endsWith(".qml");
    if (type != QtDebugMsg && type != QtInfoMsg && fromQml)
        g_messages << message;
}

// Visible items of the visual tree below `item` with the object name whose "text" holds
// `text` (list delegates have no QObject parent, so findChildren misses them).
int itemsShowing(QQuickItem* item, const QString& objectName, const QString& text)
{
    // The given item itself is not counted, only what lies below it. isVisible() is also false for
    // an item whose parent is hidden, so rows under a hidden view don't count although the walk
    // goes through them.
    int found = 0;
    for (QQuickItem* child : item->childItems()) {
        if (child->objectName() == objectName && child->isVisible() && child->property("text").toString().contains(text))
            ++found;
        found += itemsShowing(child, objectName, text);
    }
    return found;
}

QString textOf(QObject* root, const QString& objectName)
{
    // When nothing has the name, the result is a text such as "<no headline>", so a failed
    // comparison says which object was missing.
    QObject* item = root->findChild<QObject*>(objectName);
    return item ? item->property("text").toString() : QStringLiteral("<no %1>").arg(objectName);
}

} // namespace

// The test functions run in the order they are declared and share one window, model and fixture
// site. Later ones rely on what earlier ones left: deletingAsksFirst() needs the site selected by
// showsTheSitesNewestLog(), and noQmlWarnings() comes last to cover everything before it.
class LogWindowTest : public QObject {
    Q_OBJECT

private:
    // Members are destroyed in reverse order, so the engine outlives the controller that was given
    // a reference to it.
    QQmlEngine m_engine;
    std::unique_ptr<LogViewerViewModel> m_model;
    std::unique_ptr<LogWindowController> m_controller;
    QString m_site;

    // Each round waits for the model's queue and then delivers the events waiting on this thread.
    // Handling those events can queue new work, so one round may not be enough.
    void settle(int rounds = 6)
    {
        for (int i = 0; i < rounds; ++i) {
            m_model->waitForQueue();
            QCoreApplication::processEvents();
        }
    }

private slots:
    void initTestCase()
    {
        // The style has to be chosen before any QML that imports Qt Quick Controls is loaded;
        // later calls have no effect.
        QQuickStyle::setStyle("Basic");
        qInstallMessageHandler(collectWarnings);
        m_engine.addImportPath("qrc:/");
        connect(&m_engine, &QQmlEngine::warnings, this, [](const QList<QQmlError>& warnings) {
            for (const QQmlError& warning : warnings)
                g_messages << warning.toString();
        });
        QVERIFY(test::installDebianPhpAs(Paths::binPath(), "82"));

        // The fixture site, with the framework's log the newest.
        m_site = test::testRoot() + "/sites/shop";
        const QString source = test::sourceDir() + "/tests/logs/fixtures/site";
        QDirIterator it(source, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // Cutting off the source prefix leaves the leading slash: "<source>/php-errors.log"
            // becomes "/php-errors.log" below m_site.
            test::mustWriteFile(m_site + path.mid(source.size()), test::fileContents(path));
        }
        QFile newest(m_site + "/storage/logs/torvane-2026-03-01.log");
        QVERIFY(newest.open(QIODevice::ReadWrite));
        // The files were copied moments ago and may share a time, so a minute in the future makes
        // this one clearly the newest. setFileTime() needs the file to be open.
        QVERIFY(newest.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));

        const QString site = m_site;
        m_model = std::make_unique<LogViewerViewModel>(std::make_shared<LogsToolProcess>(), [site] {
            return QList<KestroSitePtr>{std::make_shared<KestroSite>(
                KestroSite::Fields{nullptr, "shop", QString(), "http://shop.test", site, "8.2"})};
        });
        // The controller gets the model by reference, so the model is made first here and released
        // last in cleanupTestCase().
        m_controller = std::make_unique<LogWindowController>(m_engine, *m_model, std::make_shared<GuiLogWindowServices>());
    }

    void opensWithoutASite()
    {
        m_controller->show(QString());
        QVERIFY2(m_controller->window(), qPrintable(m_controller->loadError()));
        QCOMPARE(m_controller->window()->title(), QString("Logs"));
        // The condition itself calls settle(1), so every poll also moves the model's queue and its
        // events forward.
        QVERIFY(test::waitFor([&] { settle(1); return !m_model->sites().isEmpty(); }, 20000));
        QCOMPARE(textOf(m_controller->window(), "emptyTitle"), QString("No Log File Selected"));
        QCOMPARE(textOf(m_controller->window(), "emptyDescription"),
                 QString("Choose a site from the sidebar to browse its log files."));
        QCOMPARE(m_controller->window()->findChild<QObject*>("sidebarList")->property("count").toInt(), 1);
    }

    void showsTheSitesNewestLog()
    {
        m_controller->show(m_site);
        QQuickWindow* window = m_controller->window();
        QVERIFY(test::waitFor([&] { settle(1); return m_model->fetchedLogs().size() == 6; }, 20000));
        settle();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(textOf(window, "statusText"), QString("6 entries"));
        // Rows may appear some time after the model has its entries, so the first check retries.
        // Once that row is shown, the others can be compared directly.
        QTRY_COMPARE(itemsShowing(window->contentItem(), "message", "Payment gateway unreachable"), 1);
        QCOMPARE(itemsShowing(window->contentItem(), "message", "Division by zero"), 1);
        QCOMPARE(textOf(window, "headline"), QString("Payment gateway unreachable"));
        QCOMPARE(window->findChild<QQuickItem*>("emptyState")->isVisible(), false);

        // The exception's frames and origin in the detail pane.
        m_model->setSelectedLogEntryId(m_model->fetchedLogs().at(2).id);
        QTRY_COMPARE(textOf(window, "headline"), QString("Division by zero"));
        QCOMPARE(textOf(window, "origin"), QString("/srv/shop/app/Http/Controllers/CalcController.php:14"));
        QVERIFY(window->findChild<QQuickItem*>("stackTrace")->isVisible());

        // A level with no entries: the empty state of the list.
        m_model->setSearchText("nothing matches this");
        // An empty list alone could also be seen while a load is still running, so the check also
        // needs loading to have ended.
        QVERIFY(test::waitFor([&] { settle(1); return m_model->fetchedLogs().isEmpty() && !m_model->isLoadingEntries(); }, 20000));
        QTRY_COMPARE(textOf(window, "emptyTitle"), QString("No Results for \u201Cnothing matches this\u201D"));
        // Clearing the search brings back all six entries, so the next test does not start with a
        // filter set.
        m_model->setSearchText(QString());
        QVERIFY(test::waitFor([&] { settle(1); return m_model->fetchedLogs().size() == 6; }, 20000));
    }

    void deletingAsksFirst()
    {
        QQuickWindow* window = m_controller->window();
        const QString path = m_site + "/php-errors.log";
        QVERIFY(QFileInfo::exists(path));
        LogFile file;
        for (const LogFile& f : m_model->logFiles()) {
            if (f.path == path)
                file = f;
        }
        // The request only opens the dialog. The file must still exist until the confirm button's
        // clicked signal is raised below.
        m_model->requestDeleteLogFile(file);
        QObject* dialog = window->findChild<QObject*>("deletionDialog");
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->property("visible").toBool());
        QCOMPARE(dialog->property("title").toString(), QString("Delete \u201Cphp-errors.log\u201D?"));
        QVERIFY(QFileInfo::exists(path));
        // Raising the signal by name needs no mouse position, so the test does not depend on the
        // dialog's layout.
        QMetaObject::invokeMethod(window->findChild<QObject*>("confirmDeletion"), "clicked");
        QTRY_VERIFY(!QFileInfo::exists(path));
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QVERIFY(test::waitFor([&] { settle(1); return m_model->logFiles().size() == 3; }, 20000));
    }

    void noQmlWarnings()
    {
        // Work still waiting may raise warnings of its own, so it is finished before the list is
        // read.
        settle();
        QVERIFY2(g_messages.isEmpty(), qPrintable(g_messages.join("\n")));
    }

    void cleanupTestCase()
    {
        // A null handler puts Qt's default one back, so messages during teardown are no longer
        // collected.
        qInstallMessageHandler(nullptr);
        m_controller.reset();
        m_model.reset();
    }
};

QTEST_MAIN(LogWindowTest)
#include "tst_logs_window.moc"
