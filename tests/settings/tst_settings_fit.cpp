// The settings window as the application makes it (the shell's window host, the panes the
// features contribute through their own wirings), at its default size and at the smallest
// size the window allows: every pane in turn, the Services pane empty and filled, and the
// Services pane's create and edit sheets. Nothing shown may lie outside the window, or
// outside what a clipping parent shows, unless a scrolling parent can bring it into view;
// a text that neither wraps nor elides counts with the width it draws.
#include "FakeDumpsWindowEnvironment.h"
#include "FakeSettingsEnvironment.h"

#include "QuickWindowHost.h"
#include "core/Paths.h"
#include "desktop/AppWindows.h"
#include "desktop/Appearance.h"
#include "services/optional/ServiceViewModel.h"
#include "servicesui/ServicesPageModel.h"
#include "servicesui/ServicesUi.h"
#include "settings/SettingsNavigationHistory.h"
#include "settings/SettingsPanes.h"
#include "settings/SettingsWindowModel.h"
#include "shell/AppDumpsWindowEnvironment.h"
#include "shell/MainMenuModel.h"
#include "shell/RuntimePanesWiring.h"
#include "shell/SharingWiring.h"
#include "tests/support/ManualDebouncer.h"
#include "tests/support/QuickTestSupport.h"
#include "tests/support/TestSupport.h"
#include "ui/DesktopLook.h"

#include <QApplication>
#include <QDir>
#include <QRegularExpression>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <QtQml/qqmlextensionplugin.h>

#include <cmath>
#include <limits>

Q_IMPORT_QML_PLUGIN(Zenk_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_DesktopPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_UiPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_Shell_ViewsPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_SharingPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_ServicesPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_InsightsWindowPlugin)

using namespace zenk;

namespace {

constexpr double kInfinite = std::numeric_limits<double>::max() / 4;
// Rounding of fractional positions and anti-aliased edges.
constexpr double kSlack = 1.0;

// The box an item draws in, in the window's coordinates: a text that neither wraps nor
// elides draws as wide as its words, whatever its own width.
QRectF drawnBox(QQuickItem* item)
{
    QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    if (item->inherits("QQuickText")) {
        constexpr int elideNone = 3;  // Text.ElideNone
        const double drawn = item->property("contentWidth").toDouble();
        if (item->property("elide").toInt() == elideNone && drawn > item->width() + kSlack) {
            const int align = item->property("horizontalAlignment").toInt();
            const double extra = drawn - item->width();
            if (align & Qt::AlignRight)
                box.setLeft(box.left() - extra);
            else if (align & Qt::AlignHCenter)
                box.adjust(-extra / 2, 0, extra / 2, 0);
            else
                box.setRight(box.right() + extra);
        }
    }
    return box;
}

QString describe(QQuickItem* item, const QRectF& box, const QRectF& shown)
{
    QString path;
    for (QQuickItem* up = item; up; up = up->parentItem())
        if (!up->objectName().isEmpty()) {
            path = up->objectName();
            break;
        }
    const auto range = [](double a, double b) {
        const auto edge = [](double v) { return std::abs(v) >= kInfinite ? QStringLiteral("∞") : QString::number(v, 'f', 0); };
        return edge(a) + QStringLiteral("…") + edge(b);
    };
    return QStringLiteral("%1 \"%2\" in %3 (text \"%4\"): x %5, y %6 outside x %7, y %8")
        .arg(QString::fromLatin1(item->metaObject()->className()), item->objectName(), path,
             item->property("text").toString().left(40), range(box.left(), box.right()), range(box.top(), box.bottom()),
             range(shown.left(), shown.right()), range(shown.top(), shown.bottom()));
}

// What lies outside `shown`, the part of the window the item's parents let it be seen
// in. A Flickable that scrolls in a direction shows all of its content in that direction;
// one that does not, and anything that clips, shows only its own box.
void collectOutside(QQuickItem* item, const QRectF& shown, QStringList& faults)
{
    if (!item->isVisible() || item->opacity() < 0.01)
        return;
    const QRectF box = drawnBox(item);
    if (item->width() > 0.5 && item->height() > 0.5
        && (box.left() < shown.left() - kSlack || box.right() > shown.right() + kSlack || box.top() < shown.top() - kSlack
            || box.bottom() > shown.bottom() + kSlack))
        faults << describe(item, box, shown);

    QRectF inner = shown;
    if (item->clip())
        inner = inner.intersected(box);
    if (item->inherits("QQuickFlickable")) {
        const double contentWidth = item->property("contentWidth").toDouble();
        const double contentHeight = item->property("contentHeight").toDouble();
        const int direction = item->property("flickableDirection").toInt();
        constexpr int automatic = 0, horizontal = 1, vertical = 2;
        const bool scrollsAcross = contentWidth > item->width() + kSlack
                                   && (direction == automatic || (direction & horizontal));
        const bool scrollsDown = contentHeight > item->height() + kSlack
                                 && (direction == automatic || (direction & vertical));
        auto* content = item->property("contentItem").value<QQuickItem*>();
        const QRectF reach = content ? content->mapRectToScene(QRectF(item->property("originX").toDouble(),
                                                                      item->property("originY").toDouble(),
                                                                      contentWidth, contentHeight))
                                     : box;
        const QRectF clipped = shown.intersected(box);
        inner = QRectF(QPointF(scrollsAcross ? std::min(reach.left(), clipped.left()) : clipped.left(),
                               scrollsDown ? std::min(reach.top(), clipped.top()) : clipped.top()),
                       QPointF(scrollsAcross ? std::max(reach.right(), clipped.right()) : clipped.right(),
                               scrollsDown ? std::max(reach.bottom(), clipped.bottom()) : clipped.bottom()));
    }
    for (QQuickItem* child : item->childItems())
        collectOutside(child, inner, faults);
}

QStringList outsideOfWindow(QQuickWindow* window)
{
    QStringList faults;
    collectOutside(window->contentItem(), QRectF(0, 0, window->width(), window->height()), faults);
    return faults;
}

// Whether the popup named `name` (a Dialog: an object, not an item of the tree) is open.
bool popupOpen(QQuickWindow* window, const QString& name)
{
    for (QObject* popup : window->findChildren<QObject*>(name))
        if (popup->property("opened").toBool())
            return true;
    return false;
}

StoredService stored(const QString& type, const QString& name, const QString& port)
{
    StoredService s;
    s.id = QUuid::createUuid();
    s.type = {type};
    s.name = name;
    s.port = port;
    s.version = QStringLiteral("11.4.2-MariaDB-1:11.4.2+maria~deb12");
    s.source = QStringLiteral("https://example.invalid/a.zip");
    return s;
}

} // namespace

class SettingsFitTest : public QObject {
    Q_OBJECT

    QQmlEngine m_engine;
    SettingsWindowModel m_settings;
    MainMenuModel m_menu;
    test::FakeDumpsWindowEnvironment m_dumps;
    ServiceViewModel* m_services = nullptr;
    test::ManualTimers m_timers;
    std::unique_ptr<QuickWindowHost> m_host;
    std::unique_ptr<RuntimePanesWiring> m_runtimePanes;
    std::unique_ptr<SharingWiring> m_sharing;
    QTemporaryDir m_sharingBin;

    QQuickWindow* openAt(const QSize& size)
    {
        if (!m_host->exists(AppWindow::settings))
            m_host->create(AppWindow::settings, false);
        m_host->makeKeyAndOrderFront(AppWindow::settings);
        QQuickWindow* window = m_host->window(AppWindow::settings);
        if (!window || !QTest::qWaitForWindowExposed(window))
            return nullptr;
        window->resize(size);
        if (!QTest::qWaitFor([&] { return window->size() == size; }, 5000))
            return nullptr;
        return window;
    }

    // Lets the layouts polish and any sliding or fading end.
    static void settle() { QTest::qWait(400); }

    // The window's picture as test-output/settings_fit/<what>-<width>x<height>-<theme>.png,
    // to be looked at.
    static void shoot(QQuickWindow* window, const QString& what)
    {
        const QString folder = qEnvironmentVariable("ZENK_BUILD_DIR", QDir::tempPath()) + QStringLiteral("/test-output/settings_fit");
        QDir().mkpath(folder);
        QString name = what.toLower();
        name.replace(QRegularExpression(QStringLiteral("[^a-z0-9]+")), QStringLiteral("-"));
        window->grabWindow().save(QStringLiteral("%1/%2-%3x%4-%5.png")
                                      .arg(folder, name)
                                      .arg(window->width())
                                      .arg(window->height())
                                      .arg(Appearance::shared().dark() ? QStringLiteral("dark") : QStringLiteral("light")));
    }

    // What of the window lies outside, under a heading naming `what` and the size.
    static QStringList outsideFaults(QQuickWindow* window, const QString& what)
    {
        settle();
        shoot(window, what);
        const QStringList faults = outsideOfWindow(window);
        if (faults.isEmpty())
            return {};
        return QStringList{QStringLiteral("%1 at %2×%3:").arg(what).arg(window->width()).arg(window->height())} + faults;
    }

    // Every fault is printed in full (a failure's message is cut short).
    static void report(const QStringList& faults)
    {
        for (const QString& fault : faults)
            qInfo().noquote() << fault;
    }

    void checkFits(QQuickWindow* window, const QString& what)
    {
        const QStringList faults = outsideFaults(window, what);
        report(faults);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
    }

private slots:
    void initTestCase()
    {
        test::collectQmlWarnings(m_engine);
        m_engine.addImportPath("qrc:/");
        SettingsPanes::setEnvironment(std::make_shared<FakeSettingsEnvironment>());
        installInsightsViews(&m_dumps, Paths::resourcesDir());
        m_runtimePanes = std::make_unique<RuntimePanesWiring>();
        QVERIFY(m_sharingBin.isValid());
        m_sharing = std::make_unique<SharingWiring>(m_engine, SharingWiring::Setup{m_sharingBin.path(), m_sharingBin.path(),
                                                                                   {}, {}, [](const QString&) {}, {}});
        m_services = new ServiceViewModel(this);
        m_services->setStoredServices({});
        auto* page = new servicesui::ServicesPageModel(*m_services, {}, m_timers.factory(), this);
        servicesui::ServicesUi::install(page);
        SettingsWindowModel::registerPaneContent(QStringLiteral("services"),
                                                 QUrl(QStringLiteral("qrc:/Zenk/Services/ServicesPane.qml")), true);
        m_host = std::make_unique<QuickWindowHost>(m_engine);
        m_host->setModels(m_settings, m_menu);
    }

    void cleanup()
    {
        const QStringList messages = test::takeQmlWarnings();
        QVERIFY2(messages.isEmpty(), qPrintable(messages.join('\n')));
    }

    void cleanupTestCase()
    {
        m_host.reset();
        m_sharing.reset();
        m_runtimePanes.reset();
        servicesui::ServicesUi::install(nullptr);
    }

    void everyPaneFits_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("theme");
        const AppWindowSpec& spec = appWindowSpec(AppWindow::settings);
        QCOMPARE(spec.contentSize, QSize(720, 520));
        QVERIFY(spec.minimumSize.isValid());
        QTest::newRow("default size") << spec.contentSize << QStringLiteral("light");
        QTest::newRow("smallest size") << spec.minimumSize << QStringLiteral("light");
        QTest::newRow("smallest size, dark") << spec.minimumSize << QStringLiteral("dark");
    }
    void everyPaneFits()
    {
        QFETCH(QSize, size);
        QFETCH(QString, theme);
        Appearance::shared().setTheme(theme);
        QQuickWindow* window = openAt(size);
        QVERIFY(window);
        // The window cannot be made smaller than its smallest size.
        QCOMPARE(window->minimumSize(), appWindowSpec(AppWindow::settings).minimumSize);

        // Every pane is looked at before the verdict, so one run names every fault.
        QStringList faults;
        for (const SettingsWindowModel::Pane& pane : SettingsWindowModel::standardPanes()) {
            m_settings.selectPane(pane.identifier);
            QTRY_VERIFY(zenk::test::findVisible(window->contentItem(), "settingsSidebar"));
            QVERIFY2(SettingsWindowModel::paneContent(pane.identifier).isValid(), qPrintable(pane.identifier));
            faults << outsideFaults(window, pane.title);
        }
        // The General pane's Integrations page.
        m_settings.selectPane(QStringLiteral("general"));
        SettingsNavigationHistory::shared().jump({QStringLiteral("general"), GeneralSettingsDestination::integrations});
        faults << outsideFaults(window, QStringLiteral("Integrations"));
        GeneralSettingsRouter::shared().setDestination(std::nullopt);
        report(faults);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
    }

    // The Services pane with services listed beside the selected one's detail, and its
    // sheets, at both sizes.
    void servicesPaneAndSheetsFit_data()
    {
        QTest::addColumn<QSize>("size");
        const AppWindowSpec& spec = appWindowSpec(AppWindow::settings);
        QTest::newRow("default size") << spec.contentSize;
        QTest::newRow("smallest size") << spec.minimumSize;
    }
    void servicesPaneAndSheetsFit()
    {
        QFETCH(QSize, size);
        Appearance::shared().setTheme(QStringLiteral("light"));
        const StoredService db = stored(QStringLiteral("mariadb"), QStringLiteral("Main database for the shop"), QStringLiteral("3390"));
        m_services->setStoredServices({db, stored(QStringLiteral("redis"), QStringLiteral("Cache"), QStringLiteral("6390"))});
        QQuickWindow* window = openAt(size);
        QVERIFY(window);
        m_settings.selectPane(QStringLiteral("services"));
        QTRY_VERIFY(zenk::test::findVisible(window->contentItem(), "servicesList"));
        QTRY_VERIFY(zenk::test::findVisible(window->contentItem(), "configName"));
        checkFits(window, QStringLiteral("Services with a selected service"));

        auto* page = servicesui::ServicesUi::installedPage();
        QVERIFY(page);
        page->setShowingSheet(true);
        QTRY_VERIFY(popupOpen(window, "serviceSheet"));
        checkFits(window, QStringLiteral("\"Create a new service\""));
        page->setShowingSheet(false);
        QTRY_VERIFY(!popupOpen(window, "serviceSheet"));

        page->edit(db.uuidText());
        QTRY_VERIFY(popupOpen(window, "serviceEditSheet"));
        checkFits(window, QStringLiteral("\"Edit your service\""));
        page->setShowingEditSheet(false);
        QTRY_VERIFY(!popupOpen(window, "serviceEditSheet"));

        m_services->setStoredServices({});
        QTRY_VERIFY(zenk::test::findVisible(window->contentItem(), "servicesEmptyPage"));
        checkFits(window, QStringLiteral("Services without services"));
        m_settings.selectPane(QStringLiteral("general"));
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    installDesktopLook();
    SettingsFitTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settings_fit.moc"
