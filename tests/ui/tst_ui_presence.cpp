// What keeps a window drawing, on an X server with the xcb platform: the shared spinner
// turns only while its work runs, no ancestor hides it and its window can be seen; the
// decorations that move on their own (the smoke, the moving background, the pictures'
// clock) stop while their window is covered by another application's window and go on
// when it is uncovered. Frames are counted as the window swaps them.
#include "GemSmokeController.h"
#include "MeshGradientBackground.h"
#include "WhatsNewMockSupport.h"
#include "WindowPresence.h"
#include "tests/support/X11Cover.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <atomic>
#include <memory>

Q_IMPORT_QML_PLUGIN(Zenk_DesktopPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_UiPlugin)

using namespace zenk;

namespace {

// A window showing one scene, with the frames it has swapped so far.
struct Scene {
    std::unique_ptr<QQuickView> view;
    std::shared_ptr<std::atomic<int>> frames = std::make_shared<std::atomic<int>>(0);

    QQuickItem* root() const { return view->rootObject(); }
    QQuickItem* item(const QString& name) const { return root()->findChild<QQuickItem*>(name); }
    // The frames swapped while the event loop runs for `ms`.
    int framesDuring(int ms) const
    {
        const int before = *frames;
        QTest::qWait(ms);
        return *frames - before;
    }
};

std::unique_ptr<Scene> show(const QByteArray& qml, QSize size = {240, 160})
{
    auto scene = std::make_unique<Scene>();
    scene->view = std::make_unique<QQuickView>();
    scene->view->engine()->addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(scene->view->engine());
    component.setData(qml, QUrl(QStringLiteral("qrc:/scene/Scene.qml")));
    auto* root = qobject_cast<QQuickItem*>(component.create());
    if (!root) {
        qWarning() << component.errors();
        return nullptr;
    }
    scene->view->setResizeMode(QQuickView::SizeRootObjectToView);
    scene->view->setContent(QUrl(), nullptr, root);
    scene->view->resize(size);
    QObject::connect(scene->view.get(), &QQuickWindow::frameSwapped, scene->view.get(),
                     [frames = scene->frames] { ++*frames; }, Qt::DirectConnection);
    scene->view->show();
    if (!QTest::qWaitForWindowExposed(scene->view.get()))
        return nullptr;
    return scene;
}

QStringList g_warnings;
QtMessageHandler g_print = nullptr;

void collectWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        g_warnings << message;
    g_print(type, context, message);
}

// A few frames may follow a change (the last turn, a fade); a drawing loop gives dozens.
constexpr int kAFewFrames = 3;
constexpr int kSpan = 700;

} // namespace

class PresenceTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { g_print = qInstallMessageHandler(collectWarnings); }
    void init() { g_warnings.clear(); }
    void cleanup() { QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join('\n'))); }

    void presenceRule_data()
    {
        QTest::addColumn<bool>("visible");
        QTest::addColumn<int>("visibility");
        QTest::addColumn<bool>("exposed");
        QTest::addColumn<bool>("covered");
        QTest::addColumn<bool>("shown");
        QTest::newRow("on screen") << true << int(QWindow::Windowed) << true << false << true;
        QTest::newRow("maximised") << true << int(QWindow::Maximized) << true << false << true;
        QTest::newRow("full screen") << true << int(QWindow::FullScreen) << true << false << true;
        QTest::newRow("hidden") << false << int(QWindow::Hidden) << false << false << false;
        QTest::newRow("minimised") << true << int(QWindow::Minimized) << true << false << false;
        QTest::newRow("not exposed") << true << int(QWindow::Windowed) << false << false << false;
        QTest::newRow("covered") << true << int(QWindow::Windowed) << true << true << false;
    }
    void presenceRule()
    {
        QFETCH(bool, visible);
        QFETCH(int, visibility);
        QFETCH(bool, exposed);
        QFETCH(bool, covered);
        QFETCH(bool, shown);
        QCOMPARE(WindowPresence::isShown(visible, QWindow::Visibility(visibility), exposed, covered), shown);
    }

    // The spinner turns while its work runs and it can be seen; in a folded section, or
    // once the work is done, the window draws nothing more.
    void spinnerDrawsOnlyWhileItsWorkRunsWhereItCanBeSeen()
    {
        auto scene = show(R"(
import QtQuick
import Zenk.Ui
Item {
    property bool work: false
    property bool sectionShown: true
    Item {
        anchors.fill: parent
        visible: parent.sectionShown
        ActivityIndicator { objectName: "spinner"; active: parent.parent.work }
    }
})");
        QVERIFY(scene);
        QQuickItem* spinner = scene->item(QStringLiteral("spinner"));
        QVERIFY(spinner);
        QTest::qWait(300);
        QVERIFY(!spinner->property("running").toBool());
        QVERIFY(scene->framesDuring(kSpan) <= kAFewFrames);

        scene->root()->setProperty("work", true);
        QVERIFY(spinner->property("running").toBool());
        QVERIFY2(scene->framesDuring(kSpan) > 10, "the spinner does not turn while its work runs");

        // The work still runs, but its section is folded away.
        scene->root()->setProperty("sectionShown", false);
        QTest::qWait(300); // the fade out
        QVERIFY(!spinner->property("running").toBool());
        const int folded = scene->framesDuring(kSpan);
        QVERIFY2(folded <= kAFewFrames, qPrintable(QStringLiteral("%1 frames with the spinner folded away").arg(folded)));

        scene->root()->setProperty("sectionShown", true);
        QVERIFY(scene->framesDuring(kSpan) > 10);
        scene->root()->setProperty("work", false);
        QTest::qWait(300);
        QVERIFY(scene->framesDuring(kSpan) <= kAFewFrames);
    }

    // Covered by another application's window, the window is not seen: the spinner stops
    // and the window draws nothing; uncovered, it turns again.
    void coveredWindowStopsDrawing()
    {
        auto scene = show(R"(
import QtQuick
import Zenk.Ui
Item {
    id: root
    WindowPresence { objectName: "presence"; window: root.Window.window }
    ActivityIndicator { objectName: "spinner"; active: true }
})");
        QVERIFY(scene);
        QObject* presence = scene->root()->findChild<QObject*>(QStringLiteral("presence"));
        QVERIFY(presence);
        QTRY_VERIFY(presence->property("shown").toBool());
        QVERIFY(scene->framesDuring(kSpan) > 10);

        test::X11Cover cover;
        QVERIFY2(cover.cover(), qPrintable(cover.error()));
        QTRY_VERIFY(!presence->property("shown").toBool());
        QTest::qWait(300);
        const int covered = scene->framesDuring(kSpan);
        QVERIFY2(covered <= kAFewFrames, qPrintable(QStringLiteral("%1 frames while covered").arg(covered)));

        cover.uncover();
        QTRY_VERIFY(presence->property("shown").toBool());
        QVERIFY(scene->framesDuring(kSpan) > 10);

        scene->view->hide();
        QVERIFY(!presence->property("shown").toBool());
    }

    // The decorations that move on their own stop while nobody sees them and go on after.
    void decorationsStopWhileTheirWindowIsCovered()
    {
        auto scene = show(R"(
import QtQuick
import Zenk.Ui
Item {
    MeshGradientBackground { objectName: "mesh"; anchors.fill: parent; shouldAnimate: true }
    GemSmokeView {
        objectName: "smoke"
        anchors.fill: parent
        imageSource: UiHelpers.resourceIcon("ZenkIcon")
        textureResourceName: "GemSmokeZenk"
        preset: "transparent"
    }
})", {320, 200});
        QVERIFY(scene);
        QQuickItem* mesh = scene->item(QStringLiteral("mesh"));
        QQuickItem* smokeView = scene->item(QStringLiteral("smoke"));
        QVERIFY(mesh && smokeView);
        auto* smoke = qvariant_cast<GemSmokeController*>(smokeView->property("controller"));
        QVERIFY(smoke);
        QTRY_VERIFY_WITH_TIMEOUT(smoke->hasTexture(), 30000);
        QTRY_VERIFY(smoke->running());
        WhatsNewClock& clock = WhatsNewClock::shared();
        clock.clearFixedTime();
        clock.watchWindow(scene->view.get());
        QTRY_VERIFY(clock.running());
        const double phase = mesh->property("phase").toDouble();
        QTRY_VERIFY(mesh->property("phase").toDouble() != phase);

        test::X11Cover cover;
        QVERIFY2(cover.cover(), qPrintable(cover.error()));
        QTRY_VERIFY(!smoke->running());
        QVERIFY(!clock.running());
        QTest::qWait(200);
        const double still = mesh->property("phase").toDouble();
        const int covered = scene->framesDuring(kSpan);
        QCOMPARE(mesh->property("phase").toDouble(), still);
        QVERIFY2(covered <= kAFewFrames, qPrintable(QStringLiteral("%1 frames while covered").arg(covered)));

        cover.uncover();
        QTRY_VERIFY(smoke->running());
        QVERIFY(clock.running());
        QTRY_VERIFY(mesh->property("phase").toDouble() != still);
        QVERIFY(scene->framesDuring(kSpan) > 5);

        scene->view->hide();
        QTRY_VERIFY(!smoke->running());
        QVERIFY(!clock.running());
    }
};

QTEST_MAIN(PresenceTest)
#include "tst_ui_presence.moc"
