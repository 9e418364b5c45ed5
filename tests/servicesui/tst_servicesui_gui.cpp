// The services screens loaded as the application loads them, offscreen and once on an X
// server: the pane empty and filled, both sheets, a log window and the popover. Any QML
// warning fails; a few bound texts are checked. On X, a window is mapped only when it
// is opened and no other top-level window appears.

#include "tests/support/ManualDebouncer.h"
#include "tests/support/QuickItems.h"

#include "services/optional/ServiceViewModel.h"
#include "servicesui/ServiceLogModel.h"
#include "servicesui/ServicesPageModel.h"
#include "servicesui/ServicesUi.h"
#include "tests/support/TestSupport.h"
#include "tests/support/X11Windows.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Zenk_ServicesPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_UiPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_DesktopPlugin)

using namespace zenk;
using namespace zenk::servicesui;

namespace {

StoredService stored(const QString& type, const QString& name, const QString& port)
{
    StoredService s;
    s.id = QUuid::createUuid();
    s.type = {type};
    s.name = name;
    s.port = port;
    s.version = QStringLiteral("7.2");
    s.source = QStringLiteral("https://example.invalid/a.zip");
    return s;
}

bool onX() { return QGuiApplication::platformName() == u"xcb"; }

} // namespace

class ServicesUiGuiTest : public QObject {
    Q_OBJECT

private:
    QQmlEngine* m_engine = nullptr;
    QList<QQmlError> m_warnings;
    ServiceViewModel* m_services = nullptr;
    test::ManualTimers m_timers;
    ServicesPageModel* m_page = nullptr;
    std::unique_ptr<test::X11WindowWatch> m_x;

    void noWarnings()
    {
        QStringList texts;
        for (const QQmlError& e : m_warnings)
            texts << e.toString();
        m_warnings.clear();
        QVERIFY2(texts.isEmpty(), qPrintable(texts.join(u'\n')));
    }

    QQuickWindow* make(const QByteArray& qml)
    {
        QQmlComponent component(m_engine);
        component.setData(qml, QUrl(QStringLiteral("qrc:/test/Host.qml")));
        QObject* object = component.create();
        if (!object)
            qWarning() << component.errorString();
        return qobject_cast<QQuickWindow*>(object);
    }

    // On X: exactly these titles were mapped since the last look.
    void mappedOnX(const QStringList& titles)
    {
        if (!onX())
            return;
        QVERIFY2(m_x->isWatching(), qPrintable(m_x->error()));
        QTest::qWait(200);
        QStringList got;
        for (const test::X11Window& w : m_x->mapped())
            got << w.title;
        m_x->forgetMapped();
        QCOMPARE(got, titles);
    }

private slots:
    void initTestCase()
    {
        m_engine = new QQmlEngine(this);
        m_engine->addImportPath(QStringLiteral("qrc:/"));
        m_engine->setOutputWarningsToStandardError(false);
        connect(m_engine, &QQmlEngine::warnings, this, [this](const QList<QQmlError>& w) { m_warnings << w; });
        m_services = new ServiceViewModel(this);
        m_services->setStoredServices({});
        m_page = new ServicesPageModel(*m_services, {}, m_timers.factory(), this);
        ServicesUi::install(m_page);
        if (onX())
            m_x = std::make_unique<test::X11WindowWatch>();
    }

    void emptyPaneAndCreateSheet()
    {
        std::unique_ptr<QQuickWindow> window(make(R"(
            import QtQuick
            import Zenk.Services
            Window { width: 1100; height: 720; title: "Settings"; ServicesPane { anchors.fill: parent } })"));
        QVERIFY(window);
        mappedOnX({});
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        mappedOnX({QStringLiteral("Settings")});
        QVERIFY(test::isItemVisible(window.get(), QStringLiteral("servicesEmptyPage")));
        QVERIFY(!test::isItemVisible(window.get(), QStringLiteral("servicesList")));
        QCOMPARE(test::textOf(window.get(), QStringLiteral("emptyMessage")),
                 QStringLiteral("Zenk can create and manage additional services for your local development environment, like "
                                "databases, queues, search engines, and more."));
        QVERIFY(!test::isItemVisible(window.get(), QStringLiteral("serviceSheet")));
        QMetaObject::invokeMethod(test::findItem(window.get(), QStringLiteral("emptyAddServiceButton")), "clicked");
        QVERIFY(m_page->showingSheet());
        QTRY_VERIFY(test::isItemVisible(window.get(), QStringLiteral("serviceSheet")));
        QCOMPARE(test::textOf(window.get(), QStringLiteral("sheetTitle")), QStringLiteral("Create a new service"));
        QCOMPARE(test::textOf(window.get(), QStringLiteral("sheetSubtitle")), QStringLiteral("Zenk installs it and starts it right away."));
        QCOMPARE(test::textOf(window.get(), QStringLiteral("addButton")), QStringLiteral("Add Service"));
        QVERIFY(!test::findItem(window.get(), QStringLiteral("addButton"))->property("enabled").toBool() || !m_services->name().isEmpty());
        QMetaObject::invokeMethod(test::findItem(window.get(), QStringLiteral("cancelButton")), "clicked");
        QTRY_VERIFY(!m_page->showingSheet());
        QTRY_VERIFY(!test::isItemVisible(window.get(), QStringLiteral("serviceSheet")));
        mappedOnX({});
        noWarnings();
    }

    void filledPaneAndEditSheet()
    {
        const StoredService redis = stored(QStringLiteral("redis"), QStringLiteral("Cache"), QStringLiteral("6390"));
        const StoredService mysql = stored(QStringLiteral("mysql"), QStringLiteral("Main DB"), QStringLiteral("3390"));
        m_services->setStoredServices({mysql, redis});
        std::unique_ptr<QQuickWindow> window(make(R"(
            import QtQuick
            import Zenk.Services
            Window { width: 1100; height: 720; title: "Settings"; ServicesPane { anchors.fill: parent } })"));
        QVERIFY(window);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        mappedOnX({QStringLiteral("Settings")});
        QVERIFY(!test::isItemVisible(window.get(), QStringLiteral("servicesEmptyPage")));
        QCOMPARE(test::textsOf(window.get(), QStringLiteral("groupName")), (QStringList{"Cache & Queue", "Database"}));
        QCOMPARE(test::textsOf(window.get(), QStringLiteral("rowName")), (QStringList{"Cache", "Main DB"}));
        QCOMPARE(test::textsOf(window.get(), QStringLiteral("rowStatusLine")), (QStringList{"v7.2 Port: 6390", "v7.2 Port: 3390"}));
        // Opening selected the first service in display order.
        QCOMPARE(test::textOf(window.get(), QStringLiteral("configName")), QStringLiteral("Cache"));
        QCOMPARE(test::textOf(window.get(), QStringLiteral("configPort")), QStringLiteral("6390"));
        QVERIFY(!test::isItemVisible(window.get(), QStringLiteral("noServiceSelected")));
        QVERIFY(!test::isItemVisible(window.get(), QStringLiteral("logsRow")));
        QVERIFY(test::textOf(window.get(), QStringLiteral("environmentBlock")).isEmpty()
                || test::findItem(window.get(), QStringLiteral("codeText")));
        m_page->keyDown(Qt::Key_Down, 0);
        QTRY_COMPARE(test::textOf(window.get(), QStringLiteral("configName")), QStringLiteral("Main DB"));

        m_page->edit(mysql.uuidText());
        QTRY_VERIFY(test::isItemVisible(window.get(), QStringLiteral("serviceEditSheet")));
        QCOMPARE(test::textOf(window.get(), QStringLiteral("editTitle")), QStringLiteral("Edit your service"));
        QCOMPARE(test::textOf(window.get(), QStringLiteral("editName")), QStringLiteral("Main DB"));
        QCOMPARE(test::textOf(window.get(), QStringLiteral("editPort")), QStringLiteral("3390"));
        QMetaObject::invokeMethod(test::findItem(window.get(), QStringLiteral("editClose")), "clicked");
        QTRY_VERIFY(!test::isItemVisible(window.get(), QStringLiteral("serviceEditSheet")));
        mappedOnX({});
        noWarnings();
    }

    void logWindowOpensOncePerTitle()
    {
        ServiceLogWindows windows(m_engine);
        auto* model = new ServiceLogModel(QStringLiteral("Cache logs"), QStringLiteral("Cache"),
                                          std::make_unique<TimerDebouncer>(ServiceLogModel::filterDelayMs));
        model->setText(QStringLiteral("Ready to accept connections\nerror: nothing"));
        QQuickWindow* window = windows.openModel(model);
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(window->title(), QStringLiteral("Cache logs"));
        QVERIFY(window->minimumWidth() >= 1000 && window->minimumHeight() >= 600);
        QVERIFY(!test::isItemVisible(window, QStringLiteral("emptyLog")));
        QTRY_COMPARE(test::textOf(window, QStringLiteral("logText")), QStringLiteral("Ready to accept connections\nerror: nothing"));
        QCOMPARE(test::textOf(window, QStringLiteral("followTail")), QStringLiteral("Follow"));
        // Output that only grows is appended; the text area is not written again.
        QObject* coordinator = test::findItem(window, QStringLiteral("logCoordinator"));
        QVERIFY(coordinator);
        const int rewrites = coordinator->property("rewrites").toInt();
        model->setText(QStringLiteral("Ready to accept connections\nerror: nothing\nnext line"));
        QTRY_COMPARE(test::textOf(window, QStringLiteral("logText")),
                     QStringLiteral("Ready to accept connections\nerror: nothing\nnext line"));
        QCOMPARE(coordinator->property("rewrites").toInt(), rewrites);
        model->setText(QStringLiteral("restarted\nerror: nothing"));
        QTRY_COMPARE(test::textOf(window, QStringLiteral("logText")), QStringLiteral("restarted\nerror: nothing"));
        QCOMPARE(coordinator->property("rewrites").toInt(), rewrites + 1);
        model->setQuery(QStringLiteral("error"));
        QTRY_COMPARE(test::textOf(window, QStringLiteral("logText")), QStringLiteral("error: nothing"));
        QCOMPARE(test::textOf(window, QStringLiteral("matchCount")), QStringLiteral("1 line"));
        mappedOnX({QStringLiteral("Cache logs")});

        auto* again = new ServiceLogModel(QStringLiteral("Cache logs"), QStringLiteral("Cache"),
                                          std::make_unique<TimerDebouncer>(ServiceLogModel::filterDelayMs));
        QCOMPARE(windows.openModel(again), window);
        QCOMPARE(windows.openCount(), 1);
        mappedOnX({});
        window->close();
        noWarnings();
    }

    void popover_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("scrolls");
        QTest::newRow("none") << 0 << false;
        QTest::newRow("seven") << 7 << false;
        QTest::newRow("eight") << 8 << true;
    }
    void popover()
    {
        QFETCH(int, count);
        QFETCH(bool, scrolls);
        QList<StoredService> list;
        for (int i = 0; i < count; ++i)
            list.append(stored(QStringLiteral("redis"), QStringLiteral("Redis %1").arg(i), QString::number(6400 + i)));
        m_services->setStoredServices(list);
        std::unique_ptr<QQuickWindow> window(make(R"(
            import QtQuick
            import Zenk.Services
            Window {
                width: 600; height: 600; title: "Sites"
                ServicesPopover { id: popover; objectName: "hostedPopover" }
                Component.onCompleted: popover.open()
            })"));
        QVERIFY(window);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QTRY_VERIFY(test::isItemVisible(window.get(), QStringLiteral("hostedPopover")));
        QCOMPARE(test::textOf(window.get(), QStringLiteral("popoverTitle")), QStringLiteral("Services"));
        if (count == 0) {
            QVERIFY(test::isItemVisible(window.get(), QStringLiteral("popoverEmpty")));
            QVERIFY(!test::isItemVisible(window.get(), QStringLiteral("popoverAdd")));
            QCOMPARE(test::textOf(window.get(), QStringLiteral("popoverEmptyMessage")),
                     QStringLiteral("Add databases, caches, queues and search engines for your apps."));
        } else {
            QVERIFY(test::isItemVisible(window.get(), QStringLiteral("popoverAdd")));
            QCOMPARE(test::textsOf(window.get(), QStringLiteral("popoverRowName")).size(), count);
            QCOMPARE(test::textsOf(window.get(), QStringLiteral("popoverRowDetail")).first(), QStringLiteral("v7.2 · Port 6400"));
            const double height = test::findItem(window.get(), QStringLiteral("popoverList"))->property("height").toDouble();
            QCOMPARE(height == 308, scrolls);
        }
        // The popup lives inside its window: no window of its own.
        mappedOnX({QStringLiteral("Sites")});
        noWarnings();
    }
};

QTEST_MAIN(ServicesUiGuiTest)
#include "tst_servicesui_gui.moc"
