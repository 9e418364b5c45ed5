// The application's window glue as a native Wayland client of headless sway: a popover's
// window belongs to the window of its button (the compositor floats it with its parent),
// a window in front brings another forward, the Services button is found where the
// toolbar's loaders put it, and Settings → General's "+" opens a folder dialog where no
// portal runs (Qt has no native one here) or hands the choice to the portal.

#include "../settings/FakeSettingsEnvironment.h"
#include "../settings/SettingsPageHarness.h"
#include "core/Paths.h"
#include "sites/KestroConfig.h"
#include "settings/GeneralSettingsModel.h"
#include "settings/SettingsPanes.h"
#include "settings/SettingsWindowModel.h"
#include "shell/qml/PopoverAnchor.h"
#include "shell/qml/WindowActivation.h"
#include "tests/support/QuickItems.h"
#include "tests/support/TestSupport.h"
#include "tests/wayland/SwaySession.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

Q_IMPORT_QML_PLUGIN(Zenk_DesktopPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_UiPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_Settings_ViewsPlugin)

using namespace zenk;

namespace {

// A window whose toolbar makes its buttons through a repeater of loaders, as the sites
// window's does.
const char* kToolbarWindow = R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
ApplicationWindow {
    width: 900; height: 500
    title: "Toolbar window"
    header: ToolBar {
        RowLayout {
            anchors.fill: parent
            Item { Layout.fillWidth: true }
            Repeater {
                model: ["ApplicationsServices", "shareButton"]
                delegate: Loader {
                    required property string modelData
                    sourceComponent: ToolButton {
                        objectName: modelData === "shareButton" ? modelData : "toolbarButton_" + modelData
                        text: modelData
                    }
                }
            }
        }
    }
}
)";

const char* kPopoverWindow = R"(
import QtQuick
import QtQuick.Window
Window { width: 300; height: 200; flags: Qt.Dialog }
)";

// Every warning the process prints: the non-native dialog's missing module is said only so.
QStringList& loggedWarnings()
{
    static QStringList warnings;
    return warnings;
}
QtMessageHandler g_previousHandler = nullptr;
void logWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg || type == QtCriticalMsg)
        loggedWarnings() << message;
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

} // namespace

class WaylandWindowsTest : public QObject {
    Q_OBJECT

    test::SwaySession m_sway;
    QQmlEngine* m_engine = nullptr;
    std::shared_ptr<FakeSettingsEnvironment> m_environment;

    std::unique_ptr<QQuickWindow> make(const char* qml)
    {
        QQmlComponent component(m_engine);
        component.setData(qml, QUrl());
        auto* window = qobject_cast<QQuickWindow*>(component.create());
        if (!window)
            qWarning() << component.errorString();
        return std::unique_ptr<QQuickWindow>(window);
    }

    bool focused(const QString& title)
    {
        const auto v = m_sway.view(title);
        return v && v->focused;
    }

private slots:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("wayland"));
        QVERIFY2(m_sway.attach(), qPrintable(m_sway.error()));
        QDir().mkpath(Paths::configRootPath());
        m_environment = std::make_shared<FakeSettingsEnvironment>();
        SettingsPanes::setEnvironment(m_environment);
        m_engine = new QQmlEngine(this);
        m_engine->addImportPath(QStringLiteral("qrc:/"));
        g_previousHandler = qInstallMessageHandler(logWarnings);
    }

    void init() { loggedWarnings().clear(); }

    // The share and deploy popovers are windows of their own: given the window of the
    // button that opened them, the compositor keeps them with it (sway floats a window
    // with a parent; one without stays in the tiling).
    void aPopoverWindowBelongsToTheWindowOfItsButton()
    {
        auto parent = make(kToolbarWindow);
        QVERIFY(parent);
        parent->show();
        QVERIFY(QTest::qWaitForWindowExposed(parent.get()));
        QVERIFY(test::waitFor([&] { return QGuiApplication::focusWindow() == parent.get(); }, 10000));

        auto popover = make(kPopoverWindow);
        QVERIFY(popover);
        popover->setTitle(QStringLiteral("Share hello"));
        attachPopoverWindow(popover.get(), parent.get(), QStringLiteral("shareButton"));
        QCOMPARE(popover->transientParent(), parent.get());
        popover->show();

        auto loose = make(kPopoverWindow);
        loose->setTitle(QStringLiteral("Unattached"));
        loose->show();

        QVERIFY2(test::waitFor([&] { return m_sway.view("Share hello") && m_sway.view("Unattached"); }, 10000),
                 qPrintable(m_sway.describeViews()));
        QVERIFY2(m_sway.view("Share hello")->floating, qPrintable(m_sway.describeViews()));
        QVERIFY2(!m_sway.view("Unattached")->floating, qPrintable(m_sway.describeViews()));
        QCOMPARE(m_sway.view("Share hello")->shell, QStringLiteral("xdg_shell"));
    }

    // A click in one of the application's windows (a menu entry, a button) that asks for
    // another window: the token is asked for from the window in front, and the other
    // window comes to the front with it.
    void aWindowInFrontBringsAnotherForward()
    {
        auto behind = make(kPopoverWindow);
        behind->setFlag(Qt::Dialog, false);
        behind->setTitle(QStringLiteral("Behind"));
        behind->show();
        QVERIFY(QTest::qWaitForWindowExposed(behind.get()));
        auto front = make(kPopoverWindow);
        front->setFlag(Qt::Dialog, false);
        front->setTitle(QStringLiteral("Front"));
        front->show();
        QVERIFY(QTest::qWaitForWindowExposed(front.get()));
        QVERIFY2(test::waitFor([&] { return focused("Front") && QGuiApplication::focusWindow() == front.get(); }, 10000),
                 qPrintable(m_sway.describeViews()));

        WindowActivation::shared().bringForward(behind.get());
        QVERIFY2(test::waitFor([&] { return focused("Behind"); }, 10000), qPrintable(m_sway.describeViews()));
        QVERIFY(test::waitFor([&] { return behind->isActive(); }, 5000));
    }

    // The Services button is made by the toolbar's loaders: it is a visual child, not an
    // object child, of the window's content; the popover goes under it.
    void theServicesButtonIsFoundWhereTheLoadersPutIt()
    {
        auto window = make(kToolbarWindow);
        QVERIFY(window);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        const QString name = QStringLiteral("toolbarButton_ApplicationsServices");
        QQuickItem* button = findQuickItem(window->contentItem(), name);
        QVERIFY(button);
        QVERIFY(button->width() > 0);
        const QRectF at(button->mapToScene(QPointF(0, 0)), QSizeF(button->width(), button->height()));
        const QPointF place = popoverPositionBelow(at, QSizeF(320, 200), QRectF(0, 0, window->width(), window->height()));
        QCOMPARE(place.x() + 320, at.right());
        QCOMPARE(place.y(), at.bottom() + 4);
    }

    void popoversStayInsideTheirBounds_data()
    {
        QTest::addColumn<QRectF>("anchor");
        QTest::addColumn<bool>("alignLeft");
        QTest::addColumn<QPointF>("expected");
        QTest::newRow("right edges together") << QRectF(600, 10, 40, 30) << false << QPointF(320, 44);
        QTest::newRow("a button near the left edge") << QRectF(20, 10, 40, 30) << false << QPointF(0, 44);
        QTest::newRow("left edges together") << QRectF(600, 10, 40, 30) << true << QPointF(600, 44);
        QTest::newRow("a button near the right edge") << QRectF(900, 10, 40, 30) << true << QPointF(680, 44);
        QTest::newRow("a button near the bottom") << QRectF(600, 500, 40, 30) << true << QPointF(600, 400);
    }

    void popoversStayInsideTheirBounds()
    {
        QFETCH(QRectF, anchor);
        QFETCH(bool, alignLeft);
        QFETCH(QPointF, expected);
        QCOMPARE(popoverPositionBelow(anchor, QSizeF(320, 200), QRectF(0, 0, 1000, 600), alignLeft), expected);
    }

    // "+": without a portal, and with one that cannot show a chooser, the pane's own
    // folder dialog opens (drawn by Qt Quick: this desktop has no native one) with no
    // warning; a portal's choice is added to the folders.
    void theAddButtonOpensAFolderDialog_data()
    {
        QTest::addColumn<int>("portal");   // 0: none, 1: refuses, 2: picks a folder
        QTest::addColumn<bool>("ownDialog");
        QTest::newRow("no portal") << 0 << true;
        QTest::newRow("a portal that cannot show a chooser") << 1 << true;
        QTest::newRow("the portal's chooser") << 2 << false;
    }

    void theAddButtonOpensAFolderDialog()
    {
        QFETCH(int, portal);
        QFETCH(bool, ownDialog);
        const QString picked = test::testRoot() + QStringLiteral("/picked");
        QVERIFY(QDir().mkpath(picked));
        // The folders live in the Kestro configuration, which the first start writes.
        QVERIFY(QDir().mkpath(Paths::kestroConfigPath()));
        KestroConfig config;
        config.paths = {Paths::kestroConfigPath() + "Sites"};
        QFile file(Paths::kestroConfigPath() + "config.json");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(config.toJson());
        file.close();
        int asked = 0;
        if (portal == 0)
            GeneralSettingsModel::setFolderChooser({});
        else
            GeneralSettingsModel::setFolderChooser(
                [&](const QString&, std::function<void(const QString&)> done, std::function<void()> unavailable) {
                    ++asked;
                    if (portal == 1)
                        unavailable();
                    else
                        done(picked);
                });
        auto page = test::makeSettingsPage(m_engine, QSize(1000, 700));
        QVERIFY(page->root);
        page->model->selectPane(QStringLiteral("general"));
        QVERIFY(QTest::qWaitForWindowExposed(page->window.get()));
        auto* add = qobject_cast<QQuickItem*>(test::findItem(page->root, QStringLiteral("addFolder")));
        QVERIFY(add && add->isVisible());
        // The dialog of the pane that holds this button (the page may hold more than one).
        QObject* dialog = nullptr;
        for (QObject* up = add; up && !dialog; up = up->parent())
            dialog = up->findChild<QObject*>(QStringLiteral("folderDialog"), Qt::FindDirectChildrenOnly);
        QVERIFY(dialog);
        QVERIFY(!dialog->property("visible").toBool());
        QVERIFY(QMetaObject::invokeMethod(add, "clicked"));
        QCOMPARE(asked, portal == 0 ? 0 : 1);
        if (ownDialog) {
            QVERIFY2(test::waitFor([&] { return dialog->property("visible").toBool(); }, 5000),
                     qPrintable(loggedWarnings().join('\n')));
            QMetaObject::invokeMethod(dialog, "close");
        } else {
            QTest::qWait(200);
            QVERIFY(!dialog->property("visible").toBool());
            QVERIFY2(SettingsPanes::shared().general()->folders().join('\n').contains(picked),
                     qPrintable(SettingsPanes::shared().general()->folders().join('\n')));
        }
        GeneralSettingsModel::setFolderChooser({});
        QVERIFY2(loggedWarnings().isEmpty(), qPrintable(loggedWarnings().join('\n')));
    }
};

QTEST_MAIN(WaylandWindowsTest)
#include "tst_wayland_windows.moc"
