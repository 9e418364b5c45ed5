// How the window host makes a window's content: in slices between the event loop's other
// work, the window drawn before its content is placed, and a window closed (and opened
// again) while its content is still being made leaves nothing behind and breaks nothing.
// The content is a fixture view of a few thousand counted items, large enough that
// making it takes many slices; the counter says how many of them are alive.

#include "QuickWindowHost.h"

#include "desktop/AppWindows.h"
#include "settings/SettingsWindowModel.h"
#include "shell/MainMenuModel.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <atomic>

Q_IMPORT_QML_PLUGIN(Zenk_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_DesktopPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_UiPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_Shell_ViewsPlugin)

using namespace zenk;

namespace {

// An item that counts how many of its kind are alive.
class CountedItem : public QQuickItem {
    Q_OBJECT
public:
    explicit CountedItem(QQuickItem* parent = nullptr) : QQuickItem(parent) { ++s_alive; }
    ~CountedItem() override { --s_alive; }
    static int alive() { return s_alive; }

private:
    static inline std::atomic<int> s_alive = 0;
};

constexpr int kCountedItems = 6000;

// The window's view: a focused field over many counted items, and the model it was given.
const char* const kContent = R"(import QtQuick
import QtQuick.Controls
import ZenkTest

Item {
    id: root
    objectName: "fixtureContent"
    required property QtObject model
    property string modelName: root.model ? root.model.objectName : ""
    TextField { objectName: "fixtureField"; focus: true; width: 200 }
    Flow {
        y: 40
        width: root.width
        Repeater {
            model: 6000
            CountedItem { width: 4; height: 4 }
        }
    }
}
)";

QObject* findItem(QObject* root, const QString& name)
{
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    for (QObject* child : root->children())
        if (QObject* found = findItem(child, name))
            return found;
    if (auto* item = qobject_cast<QQuickItem*>(root))
        for (QQuickItem* child : item->childItems())
            if (QObject* found = findItem(child, name))
                return found;
    return nullptr;
}

// Turns the event loop one pass at a time until some counted items are made.
bool untilSomeAreMade()
{
    QElapsedTimer waited;
    waited.start();
    while (CountedItem::alive() == 0 && waited.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return CountedItem::alive() > 0;
}

} // namespace

class ShellWindowContentTest : public QObject {
    Q_OBJECT

    QQmlEngine m_engine;
    QList<QQmlError> m_warnings;
    SettingsWindowModel m_settings;
    MainMenuModel m_menu;
    QList<QPointer<QObject>> m_models;
    std::unique_ptr<QuickWindowHost> m_host;

    QuickWindowHost& host() { return *m_host; }

    void noWarnings()
    {
        QVERIFY2(m_warnings.isEmpty(), qPrintable(m_warnings.value(0).toString()));
    }

    // Every model the content was given is gone and so is every counted item.
    void nothingLeft()
    {
        QTRY_COMPARE(CountedItem::alive(), 0);
        for (const QPointer<QObject>& model : std::as_const(m_models))
            QVERIFY2(model.isNull(), "a window's model outlived its window");
    }

private slots:
    void initTestCase()
    {
        qmlRegisterType<CountedItem>("ZenkTest", 1, 0, "CountedItem");
        m_engine.addImportPath(QStringLiteral("qrc:/"));
        connect(&m_engine, &QQmlEngine::warnings, this, [this](const QList<QQmlError>& w) { m_warnings += w; });
        const QString file = test::testRoot() + QStringLiteral("/FixtureContent.qml");
        test::mustWriteFile(file, kContent);
        // The sites window is the one dropped on close, with its model.
        AppWindowContents::registerContent(AppWindow::sites, {QUrl::fromLocalFile(file), [this] {
                                                                  auto* model = new QObject;
                                                                  model->setObjectName(QStringLiteral("fixtureModel"));
                                                                  m_models << model;
                                                                  return model;
                                                              }});
    }

    void init()
    {
        m_warnings.clear();
        m_host = std::make_unique<QuickWindowHost>(m_engine);
        m_host->setModels(m_settings, m_menu);
    }

    void cleanup()
    {
        m_host.reset();
        nothingLeft();
    }

    // The window shows (and draws its frame) at once; its content is made while the event
    // loop goes on, and once placed it is what a synchronously made one was: filling the
    // content area, with its model, its focused field holding the keyboard.
    void theContentIsMadeWhileTheWindowShows()
    {
        host().create(AppWindow::sites, false);
        QQuickWindow* window = host().window(AppWindow::sites);
        QVERIFY(window);
        QVERIFY(host().isMakingContent(AppWindow::sites));
        QVERIFY(!host().content(AppWindow::sites));
        QCOMPARE(CountedItem::alive(), 0);
        QVERIFY(host().contentModel(AppWindow::sites));

        std::atomic<int> frames = 0;
        connect(window, &QQuickWindow::frameSwapped, this, [&frames] { ++frames; }, Qt::DirectConnection);
        // Turns of the event loop while the content is made.
        int turns = 0;
        QTimer turn;
        turn.setInterval(0);
        connect(&turn, &QTimer::timeout, this, [&turns] { ++turns; });
        turn.start();
        int framesWhenPlaced = -1;
        int turnsWhenPlaced = -1;
        connect(m_host.get(), &QuickWindowHost::contentPlaced, this, [&](AppWindow placed) {
            if (placed == AppWindow::sites) {
                framesWhenPlaced = frames;
                turnsWhenPlaced = turns;
            }
        });
        host().makeKeyAndOrderFront(AppWindow::sites);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTRY_VERIFY_WITH_TIMEOUT(host().content(AppWindow::sites), 60000);
        turn.stop();
        QVERIFY2(framesWhenPlaced >= 1, "the content was placed before the window drew its first frame");
        QVERIFY2(turnsWhenPlaced >= 3, qPrintable(QStringLiteral("the event loop turned %1 times while the content was made")
                                                       .arg(turnsWhenPlaced)));
        QVERIFY(!host().isMakingContent(AppWindow::sites));
        QCOMPARE(CountedItem::alive(), kCountedItems);

        QQuickItem* content = host().content(AppWindow::sites);
        QCOMPARE(content->objectName(), QStringLiteral("fixtureContent"));
        QCOMPARE(content->property("modelName").toString(), QStringLiteral("fixtureModel"));
        QCOMPARE(content->window(), window);
        QCOMPARE(content->parent(), window);
        auto* area = window->property("contentItem").value<QQuickItem*>();
        QCOMPARE(content->parentItem(), area);
        QTRY_COMPARE(content->size(), area->size());
        QCOMPARE(window->size(), appWindowSpec(AppWindow::sites).contentSize);
        auto* field = qobject_cast<QQuickItem*>(findItem(content, QStringLiteral("fixtureField")));
        QVERIFY(field);
        QTRY_VERIFY(window->isActive());
        QTRY_VERIFY(field->hasActiveFocus());
        noWarnings();
    }

    // Closed at each step of the making (its component loading, its objects half made,
    // just placed) and opened again at once or after it was dropped: no counted item,
    // model or window is left over, no warning, and the window opened again is whole.
    void closingWhileTheContentIsMadeLeavesNothing_data()
    {
        QTest::addColumn<QString>("closedWhen");
        QTest::addColumn<bool>("reopenBeforeDropped");
        QTest::newRow("loading, reopened after the drop") << "loading" << false;
        QTest::newRow("loading, reopened at once") << "loading" << true;
        QTest::newRow("half made, reopened after the drop") << "half made" << false;
        QTest::newRow("half made, reopened at once") << "half made" << true;
        QTest::newRow("placed, reopened after the drop") << "placed" << false;
        QTest::newRow("placed, reopened at once") << "placed" << true;
    }

    void closingWhileTheContentIsMadeLeavesNothing()
    {
        QFETCH(QString, closedWhen);
        QFETCH(bool, reopenBeforeDropped);
        for (int round = 0; round < 3; ++round) {
            host().create(AppWindow::sites, false);
            QPointer<QQuickWindow> window = host().window(AppWindow::sites);
            QVERIFY(window);
            QPointer<QObject> model = host().contentModel(AppWindow::sites);
            host().makeKeyAndOrderFront(AppWindow::sites);
            if (closedWhen == QLatin1String("placed")) {
                QTRY_VERIFY_WITH_TIMEOUT(host().content(AppWindow::sites), 60000);
            } else {
                if (closedWhen == QLatin1String("half made"))
                    QVERIFY(untilSomeAreMade());
                QVERIFY2(host().isMakingContent(AppWindow::sites), "the content was made before the window closed");
                QVERIFY(CountedItem::alive() < kCountedItems);
            }
            host().close(AppWindow::sites);
            QVERIFY(!host().isVisible(AppWindow::sites));
            if (reopenBeforeDropped) {
                // Asked again before the closed window was dropped: that window stays and
                // comes back with its content.
                host().create(AppWindow::sites, false);
                host().makeKeyAndOrderFront(AppWindow::sites);
                QTest::qWait(50);
                QCOMPARE(host().window(AppWindow::sites), window.data());
                QVERIFY(host().isVisible(AppWindow::sites));
                QTRY_VERIFY_WITH_TIMEOUT(host().content(AppWindow::sites), 60000);
                QCOMPARE(CountedItem::alive(), kCountedItems);
                QVERIFY(!model.isNull());
                host().close(AppWindow::sites);
            }
            QTRY_VERIFY(!host().exists(AppWindow::sites));
            // What stays is the hidden, empty frame the next opening reuses.
            QVERIFY(window);
            QVERIFY(!window->isVisible());
            QTRY_VERIFY(!findItem(window, QStringLiteral("fixtureContent")));
            QTRY_VERIFY(model.isNull());
            nothingLeft();
            noWarnings();
        }
        // Opened once more, it is made whole.
        host().create(AppWindow::sites, false);
        host().makeKeyAndOrderFront(AppWindow::sites);
        QTRY_VERIFY_WITH_TIMEOUT(host().content(AppWindow::sites), 60000);
        QCOMPARE(CountedItem::alive(), kCountedItems);
        noWarnings();
    }

    // Closed, the Applications window drops its content and model, but its frame stays
    // hidden with what it set up to draw: opened again, it gets a new content and model
    // in the same frame and draws without setting up its scene graph again.
    void theReopenedWindowKeepsItsDrawingSetUp()
    {
        host().create(AppWindow::sites, false);
        QPointer<QQuickWindow> window = host().window(AppWindow::sites);
        QVERIFY(window);
        std::atomic<int> initialized = 0;
        connect(window, &QQuickWindow::sceneGraphInitialized, this, [&initialized] { ++initialized; }, Qt::DirectConnection);
        host().makeKeyAndOrderFront(AppWindow::sites);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTRY_VERIFY_WITH_TIMEOUT(host().content(AppWindow::sites), 60000);
        QTest::qWait(200);
        // Where each window sets up its own scene graph (the threaded render loop of a
        // real display) this window did so once; elsewhere it is set up once per process.
        const int initializedAtFirst = initialized;
        qInfo("scene graph set up %d time(s) at the first opening", initializedAtFirst);
        QPointer<QQuickItem> firstContent = host().content(AppWindow::sites);
        QPointer<QObject> firstModel = host().contentModel(AppWindow::sites);

        host().close(AppWindow::sites);
        QTRY_VERIFY(!host().exists(AppWindow::sites));
        QTRY_VERIFY(firstContent.isNull());
        QTRY_VERIFY(firstModel.isNull());
        QTRY_COMPARE(CountedItem::alive(), 0);
        QVERIFY(!window.isNull());
        QVERIFY(!window->isVisible());

        host().create(AppWindow::sites, false);
        QCOMPARE(host().window(AppWindow::sites), window.data());
        QVERIFY(host().contentModel(AppWindow::sites));
        QVERIFY(host().contentModel(AppWindow::sites) != firstModel.data());
        host().makeKeyAndOrderFront(AppWindow::sites);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTRY_VERIFY_WITH_TIMEOUT(host().content(AppWindow::sites), 60000);
        QCOMPARE(CountedItem::alive(), kCountedItems);
        QCOMPARE(host().content(AppWindow::sites)->property("modelName").toString(), QStringLiteral("fixtureModel"));
        QCOMPARE(window->title(), appWindowSpec(AppWindow::sites).title);
        QCOMPARE(window->size(), appWindowSpec(AppWindow::sites).contentSize);
        QTRY_VERIFY(window->isActive());
        QTRY_VERIFY(qobject_cast<QQuickItem*>(findItem(host().content(AppWindow::sites), QStringLiteral("fixtureField")))
                        ->hasActiveFocus());
        QTest::qWait(200);
        QCOMPARE(int(initialized), initializedAtFirst);
        noWarnings();
    }

    // The application quitting (or the host going) while a content is being made.
    void quittingWhileTheContentIsMadeLeavesNothing()
    {
        host().create(AppWindow::sites, false);
        host().makeKeyAndOrderFront(AppWindow::sites);
        QVERIFY(untilSomeAreMade());
        QVERIFY(host().isMakingContent(AppWindow::sites));
        QPointer<QQuickWindow> window = host().window(AppWindow::sites);
        host().destroyWindows();
        QVERIFY(window.isNull());
        nothingLeft();
        noWarnings();
    }
};

QTEST_MAIN(ShellWindowContentTest)
#include "tst_shell_window_content.moc"
