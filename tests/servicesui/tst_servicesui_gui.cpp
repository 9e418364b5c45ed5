// The services screens loaded as the application loads them, offscreen and once on an X
// server: the pane empty and filled, both sheets, a log window and the popover. Any QML
// warning fails; a few bound texts are checked. On X, a window is mapped only when it
// is opened and no other top-level window appears, and pictures of the catalogue and the
// list go to the build's Testing/screens folder. Every symbol shown is one the icon table
// draws; the catalogue's cards show their type's logo and fade at a cut edge; the list
// scrolls the selected row into view.

#include "tests/support/ManualDebouncer.h"
#include "tests/support/QuickItems.h"

#include "desktop/Appearance.h"
#include "services/optional/ServiceViewModel.h"
#include "ui/rules/IconNames.h"
#include "servicesui/ServiceLogModel.h"
#include "servicesui/ServiceSheetModel.h"
#include "servicesui/ServicesPageModel.h"
#include "servicesui/ServicesRules.h"
#include "servicesui/ServicesUi.h"
#include "tests/support/TestSupport.h"
#include "tests/support/X11Windows.h"

#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Windows made from inline QML host the services pane and the popover, and a log window is opened
// through ServiceLogWindows; the tests find items by object name and compare them with what the
// models hold. One engine, one view model and one page model are built in initTestCase and shared,
// so a test starts from whatever the one before left in them. Input goes in through model calls,
// invoked signals or a mouse click, and the results that arrive later are polled for. QML warnings
// and mapped X windows pile up in the background; noWarnings and mappedOnX check them and empty
// the record, so a check covers the time since the previous one.
Q_IMPORT_QML_PLUGIN(Zenk_ServicesPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_UiPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_DesktopPlugin)

using namespace zenk;
using namespace zenk::servicesui;

namespace {

// The id is new on every call, so records with the same name and port are still different
// services. The fixed version is what the tests expect on screen: port 6390 gives the row line
// "v7.2 Port: 6390". The source lies in the reserved invalid domain, which never resolves.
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

// "xcb" is the name of Qt's X11 platform plugin. On another platform, such as offscreen, mappedOnX
// and shoot return at once and the rest of a test runs unchanged.
bool onX() { return QGuiApplication::platformName() == u"xcb"; }

// An entry gets exactly one category, which decides under which pill its card appears: in
// catalogueCards the "cache" entry must have no card while the databases are shown.
AvailableServicePtr entry(const QString& type, const QString& label, const QString& version, const QString& category)
{
    auto e = std::make_shared<AvailableService>();
    e->type = type;
    e->label = label;
    e->version = version;
    e->defaultPort = QStringLiteral("4000");
    e->categories = {category};
    e->source = QStringLiteral("https://example.invalid/") + type + QStringLiteral(".zip");
    return e;
}

// What a shown item draws that the icon table does not: a SymbolImage of an unknown
// name, a button whose icon name the theme lacks.
void collectMissingSymbols(QQuickItem* item, QStringList& missing)
{
    // isVisible is the effective visibility, so a hidden item ends the walk for its whole subtree.
    // Symbols in a closed sheet are therefore not looked at, and the check has to run while the
    // sheet is open.
    if (!item || !item->isVisible())
        return;
    // Types are matched by class name through the meta-object, which needs neither the class's
    // header nor a cast and also accepts types derived from it in QML.
    if (item->inherits("zenk::SymbolImage") && !item->property("known").toBool())
        missing << QStringLiteral("SymbolImage \"%1\" (%2)").arg(item->property("name").toString(), item->objectName());
    if (item->inherits("QQuickAbstractButton")) {
        // The button's icon is a value type: its name is read through its meta-object.
        const QVariant icon = item->property("icon");
        const QMetaObject* meta = icon.metaType().metaObject();
        // A value without a meta-object, or without a "name" property, gives index -1 and then an
        // empty name, which counts as a button without an icon.
        const int index = meta ? meta->indexOfProperty("name") : -1;
        const QString name = index >= 0 ? meta->property(index).readOnGadget(icon.constData()).toString() : QString();
        // An empty name is a plain text button and not an error. The lookup depends on the icon
        // theme that initTestCase installs.
        if (!name.isEmpty() && !QIcon::hasThemeIcon(name))
            missing << QStringLiteral("button icon \"%1\" (%2)").arg(name, item->objectName());
    }
    // The walk follows visual children, not QObject children. Popups drawn inside the window hang
    // below its content item in the overlay, so they are reached as well.
    for (QQuickItem* child : item->childItems())
        collectMissingSymbols(child, missing);
}

// Null gives null, and so does an object that is not an item, such as a popup; the result has to
// be checked before its geometry is read.
QQuickItem* asItem(QObject* object) { return qobject_cast<QQuickItem*>(object); }

} // namespace

class ServicesUiGuiTest : public QObject {
    Q_OBJECT

private:
    QQmlEngine* m_engine = nullptr;
    // Filled by the engine's warnings signal and emptied by noWarnings. A warning raised after a
    // test's last noWarnings, for example while its window is destroyed, is reported by the next
    // call.
    QList<QQmlError> m_warnings;
    ServiceViewModel* m_services = nullptr;
    test::ManualTimers m_timers;
    ServicesPageModel* m_page = nullptr;
    // Stays null unless the tests run on X; mappedOnX uses it only after asking onX().
    std::unique_ptr<test::X11WindowWatch> m_x;

    // A failed check returns from this helper alone: the calling test carries on with its next
    // statement but is still counted as failed. The same holds for the other helpers that verify.
    void noWarnings()
    {
        QStringList texts;
        for (const QQmlError& e : m_warnings)
            texts << e.toString();
        // Emptied before the check, because a failing QVERIFY2 returns at once and the same
        // warnings would otherwise fail the next test too.
        m_warnings.clear();
        QVERIFY2(texts.isEmpty(), qPrintable(texts.join(u'\n')));
    }

    // Returns null when the QML does not compile or its root is not a window, so callers verify
    // the result first. The windows do not set visible, which leaves them unmapped until show().
    // The caller owns the window and keeps it in a unique_ptr; it outlives the component that made
    // it.
    QQuickWindow* make(const QByteArray& qml)
    {
        QQmlComponent component(m_engine);
        // The URL is the base for the inline text and the place named in its warnings; the QML
        // itself comes from the argument.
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
        // The event loop runs for 200 ms, so that a window about to appear is recorded before the
        // list is read. Without the wait, an expected title could be absent and an unwanted window
        // could slip through an empty expectation.
        QTest::qWait(200);
        QStringList got;
        for (const test::X11Window& w : m_x->mapped())
            got << w.title;
        // Forgotten before the comparison, so a mismatch here does not carry over into the next
        // look. The comparison is exact in number and order: the same title mapped twice fails.
        m_x->forgetMapped();
        QCOMPARE(got, titles);
    }

    // On X, the window's picture as Testing/screens/services-<name>-<theme>.png.
    void shoot(QQuickWindow* window, const QString& name)
    {
        if (!onX())
            return;
        // Gives transitions shorter than 300 ms the time to end before the picture is taken.
        QTest::qWait(300);
        // Without ZENK_BUILD_DIR the pictures go below the system's temporary folder.
        const QString folder = qEnvironmentVariable("ZENK_BUILD_DIR", QDir::tempPath()) + QStringLiteral("/Testing/screens");
        QVERIFY(QDir().mkpath(folder));
        const QImage image = window->grabWindow();
        QVERIFY(!image.isNull());
        // The theme is part of the file name because catalogueCards runs once for each theme and
        // its second run would otherwise overwrite the pictures of the first.
        const QString theme = Appearance::shared().dark() ? QStringLiteral("dark") : QStringLiteral("light");
        QVERIFY(image.save(folder + QStringLiteral("/services-") + name + u'-' + theme + QStringLiteral(".png")));
    }

    // Every symbol the window shows (its popups too) is drawn.
    void everySymbolDrawn(QQuickWindow* window)
    {
        // The names are gathered over the whole tree before the verdict, so one failure lists
        // every symbol that is not drawn at that moment.
        QStringList missing;
        QVERIFY(window->contentItem());
        collectMissingSymbols(window->contentItem(), missing);
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(u'\n')));
    }

private slots:
    void initTestCase()
    {
        // As the application does: the symbols come from the desktop's theme, Adwaita
        // where it has none, and our own drawings.
        iconnames::installTheme(test::sourceDir() + QStringLiteral("/resources/") + QString::fromLatin1(iconnames::ownIconsFolder));
        // The engine and both models are children of the test object and live through all the
        // tests, as do the contents of the models.
        m_engine = new QQmlEngine(this);
        // Lets the engine resolve modules such as Zenk.Services from the resources linked into the
        // program.
        m_engine->addImportPath(QStringLiteral("qrc:/"));
        // Warnings are no longer printed as they occur; the handler connected next keeps them, and
        // noWarnings prints them when it fails.
        m_engine->setOutputWarningsToStandardError(false);
        connect(m_engine, &QQmlEngine::warnings, this, [this](const QList<QQmlError>& w) { m_warnings << w; });
        m_services = new ServiceViewModel(this);
        // Empties the list before the page model is built on it. The first test relies on this,
        // since it stores no services of its own.
        m_services->setStoredServices({});
        m_page = new ServicesPageModel(*m_services, {}, m_timers.factory(), this);
        // Must come before the first window is made: the QML in the tests names no model, so the
        // pane and the popover get theirs from here.
        ServicesUi::install(m_page);
        // Watching starts before any window exists, so the first mappedOnX can tell that creating
        // a window without showing it maps nothing.
        if (onX())
            m_x = std::make_unique<test::X11WindowWatch>();
    }

    // Goes from the empty page through its add button into the create sheet and out again by
    // Cancel. It needs a service list that is still empty.
    void emptyPaneAndCreateSheet()
    {
        std::unique_ptr<QQuickWindow> window(make(R"(
            import QtQuick
            import Zenk.Services
            Window { width: 1100; height: 720; title: "Settings"; ServicesPane { anchors.fill: parent } })"));
        QVERIFY(window);
        // The window has been created but not shown: nothing may have been mapped yet.
        mappedOnX({});
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        mappedOnX({QStringLiteral("Settings")});
        QVERIFY(test::isItemVisible(window.get(), QStringLiteral("servicesEmptyPage")));
        QVERIFY(!test::isItemVisible(window.get(), QStringLiteral("servicesList")));
        QCOMPARE(test::textOf(window.get(), QStringLiteral("emptyMessage")),
                 QStringLiteral("Zenk can create and manage additional services for your local development environment, like "
                                "databases, queues, search engines, and more."));
        // The welcome stands on the empty states' backdrop, its picture loaded and filling the page.
        QObject* blurs = test::findItem(window.get(), QStringLiteral("blurs"));
        QVERIFY(blurs && test::isItemVisible(window.get(), QStringLiteral("blurs")));
        QTRY_COMPARE(blurs->property("status").toInt(), 1);  // Image.Ready
        QObject* emptyPage = test::findItem(window.get(), QStringLiteral("servicesEmptyPage"));
        // Exact equality with the page, so a picture that keeps its own size or leaves a margin
        // fails.
        QCOMPARE(blurs->property("width"), emptyPage->property("width"));
        QCOMPARE(blurs->property("height"), emptyPage->property("height"));
        shoot(window.get(), QStringLiteral("empty"));
        QVERIFY(!test::isItemVisible(window.get(), QStringLiteral("serviceSheet")));
        // Invoking the signal runs the button's handlers synchronously without going through the
        // mouse, which is why the model's flag can be checked on the next line while the sheet
        // itself is polled for.
        QMetaObject::invokeMethod(test::findItem(window.get(), QStringLiteral("emptyAddServiceButton")), "clicked");
        QVERIFY(m_page->showingSheet());
        QTRY_VERIFY(test::isItemVisible(window.get(), QStringLiteral("serviceSheet")));
        QCOMPARE(test::textOf(window.get(), QStringLiteral("sheetTitle")), QStringLiteral("Create a new service"));
        QCOMPARE(test::textOf(window.get(), QStringLiteral("sheetSubtitle")), QStringLiteral("Zenk installs it and starts it right away."));
        QCOMPARE(test::textOf(window.get(), QStringLiteral("addButton")), QStringLiteral("Add Service"));
        // An enabled button requires a name. Disabled passes whatever the name is, enabled with
        // the name "Redis" passes, enabled with an empty name fails. Either state is accepted
        // because the catalogue may or may not have arrived by now.
        QVERIFY(!test::findItem(window.get(), QStringLiteral("addButton"))->property("enabled").toBool() || !m_services->name().isEmpty());
        // Has to run before Cancel, because hidden items are skipped.
        everySymbolDrawn(window.get());
        QMetaObject::invokeMethod(test::findItem(window.get(), QStringLiteral("cancelButton")), "clicked");
        QTRY_VERIFY(!m_page->showingSheet());
        QTRY_VERIFY(!test::isItemVisible(window.get(), QStringLiteral("serviceSheet")));
        // The sheet was opened and closed since the last look and must not have mapped a top-level
        // window of its own.
        mappedOnX({});
        noWarnings();
    }

    void filledPaneAndEditSheet()
    {
        const StoredService redis = stored(QStringLiteral("redis"), QStringLiteral("Cache"), QStringLiteral("6390"));
        const StoredService mysql = stored(QStringLiteral("mysql"), QStringLiteral("Main DB"), QStringLiteral("3390"));
        // Stored with the database first, while the checks below expect the cache group first: a
        // pane that merely kept the stored order would fail.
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
        // Sent straight to the model, so no item needs the keyboard focus. The selection moves one
        // down in display order, from Cache to Main DB.
        m_page->keyDown(Qt::Key_Down, 0);
        QTRY_COMPARE(test::textOf(window.get(), QStringLiteral("configName")), QStringLiteral("Main DB"));
        everySymbolDrawn(window.get());
        shoot(window.get(), QStringLiteral("list"));

        // A right click on a row opens the list's one menu, with that row's entries.
        QObject* firstRow = test::findItem(window.get(), QStringLiteral("serviceRow"));
        QVERIFY(firstRow);
        QObject* menu = test::findItem(window.get(), QStringLiteral("serviceRowMenu"));
        // When the item search has no result, the window's QObject tree is searched by the same
        // name; if several objects match, the last one is kept.
        if (!menu) {
            for (QObject* o : window->findChildren<QObject*>(QStringLiteral("serviceRowMenu")))
                menu = o;
        }
        QVERIFY(menu);
        QVERIFY(!menu->property("visible").toBool());
        // The click takes window coordinates, so a point 20 in from the row's left edge at half
        // its height is mapped to the scene first.
        QTest::mouseClick(window.get(), Qt::RightButton, {},
                          asItem(firstRow)->mapToScene(QPointF(20, asItem(firstRow)->height() / 2)).toPoint());
        QTRY_VERIFY(menu->property("visible").toBool());
        // Main DB was selected before the click. The menu's service and the selection must agree
        // afterwards, so a right click on another row has to move the selection as well.
        QCOMPARE(m_page->menuServiceId(), m_page->selectedId());
        QTRY_VERIFY(menu->property("count").toInt() >= 6);
        QVERIFY(QMetaObject::invokeMethod(menu, "close"));
        QTRY_VERIFY(!menu->property("visible").toBool());

        // The delete question and the alert show the model's texts; closing them, answered
        // or not, takes them back, and a second question shows again.
        QObject* question = test::findItem(window.get(), QStringLiteral("servicesDeleteQuestion"));
        QVERIFY(question);
        // The second round fails if closing the dialog left the model's question set, or cut the
        // dialog off from the model so that it no longer opens.
        for (int round = 0; round < 2; ++round) {
            m_page->remove(mysql.uuidText());
            QTRY_VERIFY(question->property("visible").toBool());
            QCOMPARE(question->property("title").toString(),
                     QStringLiteral("Are you sure you want to delete the service \"Main DB\"?"));
            QVERIFY(QMetaObject::invokeMethod(question, "reject"));
            QTRY_VERIFY(!m_page->deleteQuestionShown());
            QTRY_VERIFY(!question->property("visible").toBool());
        }
        // Both questions were rejected, so neither service may have been deleted.
        QCOMPARE(m_services->storedServices().size(), 2);
        QObject* alert = test::findItem(window.get(), QStringLiteral("servicesAlert"));
        QVERIFY(alert);
        // The signal is emitted from the test, which brings up the alert without a clone that
        // really has to fail.
        emit m_page->alertRequested(QStringLiteral("Failed to Clone Service"), QStringLiteral("No port."));
        QTRY_VERIFY(alert->property("visible").toBool());
        QCOMPARE(alert->property("title").toString(), QStringLiteral("Failed to Clone Service"));
        QCOMPARE(test::textOf(window.get(), QStringLiteral("servicesAlertText")), QStringLiteral("No port."));
        QVERIFY(QMetaObject::invokeMethod(alert, "accept"));
        QTRY_VERIFY(!m_page->alertShown());

        // The sheet is opened by id, so its contents do not depend on which row the right click
        // left selected.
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

    // The catalogue: one card per type with its logo (a package for a type without one),
    // the chosen card marked, and the edge that has cards beyond it faded.
    void catalogueCards_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::newRow("light") << QStringLiteral("light");
        QTest::newRow("dark") << QStringLiteral("dark");
    }
    void catalogueCards()
    {
        QFETCH(QString, theme);
        // Set before the window is made, so the screens are built in this theme from the start.
        Appearance::shared().setTheme(theme);
        m_services->setStoredServices({});
        std::unique_ptr<QQuickWindow> window(make(R"(
            import QtQuick
            import Zenk.Services
            Window { width: 1100; height: 720; title: "Settings"; ServicesPane { anchors.fill: parent } })"));
        QVERIFY(window);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        mappedOnX({QStringLiteral("Settings")});
        m_page->setShowingSheet(true);
        QTRY_VERIFY(test::isItemVisible(window.get(), QStringLiteral("serviceSheet")));
        // Opening the sheet asks for the catalogue, whose answer (this machine's servers
        // are probed on a worker) would replace the cards laid out below.
        QTRY_VERIFY_WITH_TIMEOUT(!m_services->isFetchingAvailableServices(), 60000);
        // Five database entries and one cache entry. The first database is the one expected to be
        // chosen, and five cards are enough to overflow the strip.
        m_services->setAvailableServices({entry("mysql", "MySQL", "8.4.2", "database"), entry("mariadb", "MariaDB", "11.4", "database"),
                                          entry("postgresql", "PostgreSQL", "16.3", "database"),
                                          entry("mongodb", "MongoDB", "7.0", "database"), entry("couchdb", "CouchDB", "3.3", "database"),
                                          entry("redis", "Redis", "7.2", "cache")});
        // Category 0 shows the databases. The card waited for next is the last of them, so the
        // others can be looked up without polling.
        m_page->sheet()->selectCategory(0);
        QTRY_VERIFY(test::findItem(window.get(), QStringLiteral("card_couchdb")));
        const QList<std::pair<QString, QString>> logos{{"mysql", "MySQLLogo"}, {"mariadb", "MariaDBLogo"},
                                                       {"postgresql", "PostgreSQLLogo"}, {"mongodb", "MongoDBLogo"},
                                                       {"couchdb", "shippingbox"}};
        for (const auto& [type, symbol] : logos) {
            QObject* card = test::findItem(window.get(), QStringLiteral("card_") + type);
            QVERIFY2(card, qPrintable(type));
            QObject* logo = test::findItem(card, QStringLiteral("serviceLogo"));
            QVERIFY2(logo, qPrintable(type));
            QCOMPARE(logo->property("name").toString(), symbol);
            QVERIFY2(logo->property("known").toBool(), qPrintable(symbol));
            // Exactly one card is marked: the badge exists on every card looked up here, but it is
            // visible on the first one only.
            QCOMPARE(test::findItem(card, QStringLiteral("cardSelectedBadge"))->property("visible").toBool(), type == "mysql");
        }
        // The entry of the other category must have no card at all, not merely a hidden one.
        QVERIFY(!test::findItem(window.get(), QStringLiteral("card_redis")));
        // The cards stand 20 points below the category pills and above the form.
        QQuickItem* strip = asItem(test::findItem(window.get(), QStringLiteral("cardStrip")));
        QQuickItem* first = asItem(test::findItem(window.get(), QStringLiteral("card_mysql")));
        QVERIFY(strip && first);
        QCOMPARE(first->mapToItem(strip, QPointF(0, 0)).y(), 20.0);
        // What is left of the strip below the card's lower edge. A card 120 high starting at 20
        // ends at 140, so the strip has to be 160 high.
        QCOMPARE(strip->height() - first->mapToItem(strip, QPointF(0, first->height())).y(), 20.0);

        // Five cards are wider than the sheet: the trailing edge fades over 32 points.
        QQuickItem* leading = asItem(test::findItem(window.get(), QStringLiteral("leadingFade")));
        QQuickItem* trailing = asItem(test::findItem(window.get(), QStringLiteral("trailingFade")));
        QVERIFY(leading && trailing);
        // Polled because the overflow is known only after layout; once the trailing fade shows,
        // the leading one can be checked directly.
        QTRY_VERIFY(trailing->isVisible());
        QVERIFY(!leading->isVisible());
        QCOMPARE(trailing->width(), 32.0);
        QVERIFY(test::isItemVisible(window.get(), QStringLiteral("moreServices")));
        everySymbolDrawn(window.get());
        shoot(window.get(), QStringLiteral("catalogue"));

        // A page on: the last card is in view, the leading edge fades instead.
        QMetaObject::invokeMethod(test::findItem(window.get(), QStringLiteral("moreServices")), "clicked");
        // One step must reach the end of the strip: cards are now cut off on the leading side and
        // none remain beyond the trailing one.
        QTRY_VERIFY(leading->isVisible());
        QTRY_VERIFY(!trailing->isVisible());
        shoot(window.get(), QStringLiteral("catalogue-end"));

        QMetaObject::invokeMethod(test::findItem(window.get(), QStringLiteral("cancelButton")), "clicked");
        QTRY_VERIFY(!test::isItemVisible(window.get(), QStringLiteral("serviceSheet")));
        // The view model is shared, so the made-up entries are removed before the next theme or
        // test uses it.
        m_services->setAvailableServices({});
        mappedOnX({});
        noWarnings();
        // Appearance is shared by the whole process; the tests that follow are meant to run in the
        // light theme.
        Appearance::shared().setTheme(QStringLiteral("light"));
    }

    // A selection moved out of view brings its row to the middle of the list; at the end
    // of the list the last row is still whole in view.
    void theSelectedRowIsScrolledIntoView()
    {
        // Twenty services, ten of each type, named "Service 00" to "Service 19" on ports 6400 to
        // 6419. The padding to two digits keeps text order and number order the same, since
        // "Service 10" would otherwise sort before "Service 2".
        QList<StoredService> list;
        for (int i = 0; i < 20; ++i)
            list.append(stored(i % 2 ? QStringLiteral("redis") : QStringLiteral("mysql"), QStringLiteral("Service %1").arg(i, 2, 10, QChar(u'0')),
                               QString::number(6400 + i)));
        m_services->setStoredServices(list);
        std::unique_ptr<QQuickWindow> window(make(R"(
            import QtQuick
            import Zenk.Services
            Window { width: 1000; height: 420; title: "Settings"; ServicesPane { anchors.fill: parent } })"));
        QVERIFY(window);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        mappedOnX({QStringLiteral("Settings")});
        QObject* panel = test::findItem(window.get(), QStringLiteral("servicesListPanel"));
        QVERIFY(panel);
        auto* flick = panel->property("contentItem").value<QQuickItem*>();
        QVERIFY(flick);
        // The content must be more than twice as high as the viewport. Otherwise the later steps
        // could pass without any scrolling.
        QTRY_VERIFY2(flick->property("contentHeight").toDouble() > flick->height() * 2,
                     qPrintable(QStringLiteral("%1 in %2").arg(flick->property("contentHeight").toDouble()).arg(flick->height())));
        // The selected row's name label, where it stands in the list's viewport.
        const auto selectedRow = [&]() -> QQuickItem* {
            // The labels are looked up afresh on every call, so a row rebuilt by the list is never
            // used after it is gone. The match is by name, which works because the names here are
            // unique, and it needs a selected service.
            QList<QObject*> names;
            test::findAllItems(window.get(), QStringLiteral("rowName"), names);
            for (QObject* name : names)
                if (name->property("text").toString() == m_page->selectedRecord()->name)
                    return asItem(name);
            return nullptr;
        };
        // Positions are relative to the viewport, so they change with scrolling: a label at 350 in
        // the content stands at 50 once contentY is 300. Without a row the answer is false, which
        // keeps the polling checks waiting.
        const auto inView = [&] {
            QQuickItem* row = selectedRow();
            if (!row)
                return false;
            const double top = row->mapToItem(flick, QPointF(0, 0)).y();
            return top >= 0 && top + row->height() <= flick->height();
        };
        QVERIFY(inView());
        QCOMPARE(flick->property("contentY").toDouble(), 0.0);
        // In this narrower window a long folder path shortens itself inside the detail.
        for (const QString name : {QStringLiteral("dataDirectory"), QStringLiteral("binariesDirectory")}) {
            QQuickItem* folder = asItem(test::findItem(window.get(), name));
            QVERIFY2(folder && folder->isVisible(), qPrintable(name));
            // Leaves 16 points to the window's right edge, with half a point for rounding: at a
            // width of 1000 the path may end at 984.5 at most.
            QTRY_VERIFY2(folder->mapToScene(QPointF(folder->width(), 0)).x() <= window->width() - 16 + 0.5,
                         qPrintable(name));
        }

        // Up from the first wraps to the last.
        m_page->keyDown(Qt::Key_Up, 0);
        // The selection changes at once but the list may still be moving, so both the scroll
        // position and the row are polled.
        QTRY_VERIFY(flick->property("contentY").toDouble() > 0);
        QTRY_VERIFY(inView());
        shoot(window.get(), QStringLiteral("list-last"));

        // A row in the middle is centred.
        const QList<StoredService> ordered = servicesInDisplayOrder(list);
        // Index 7 of 20 has enough rows on both sides to be centred; the first and last rows
        // cannot be, because scrolling stops at the ends.
        m_page->select(ordered.at(7).uuidText());
        const auto centred = [&] {
            QQuickItem* row = selectedRow();
            if (!row)
                return false;
            // The label is the row's upper line: the row's middle is a little below it.
            const double centre = row->mapToItem(flick, QPointF(0, row->height())).y();
            // The label's lower edge stands for the row's middle, within 24 points. In a viewport
            // 400 high it has to lie between 176 and 224.
            return std::abs(centre - flick->height() / 2) < 24;
        };
        QTRY_VERIFY(centred());
        QVERIFY(inView());

        // Down from the last wraps to the first, at the top again.
        m_page->select(ordered.last().uuidText());
        // Waits until the list has arrived at the last row, so the return to the top is a real
        // scroll and not a leftover position.
        QTRY_VERIFY(inView());
        m_page->keyDown(Qt::Key_Down, 0);
        QTRY_COMPARE(flick->property("contentY").toDouble(), 0.0);
        QVERIFY(inView());
        everySymbolDrawn(window.get());
        mappedOnX({});
        noWarnings();
    }

    // The title is what identifies a log window: a second model with the same title gets the
    // window already open. In between, the test follows how text changes reach the text area.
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
        // Taken as a baseline, because showing the first text may already have counted as a
        // rewrite.
        const int rewrites = coordinator->property("rewrites").toInt();
        model->setText(QStringLiteral("Ready to accept connections\nerror: nothing\nnext line"));
        QTRY_COMPARE(test::textOf(window, QStringLiteral("logText")),
                     QStringLiteral("Ready to accept connections\nerror: nothing\nnext line"));
        QCOMPARE(coordinator->property("rewrites").toInt(), rewrites);
        // The new text does not begin with the old one, so appending cannot produce it and the
        // area has to be written again exactly once.
        model->setText(QStringLiteral("restarted\nerror: nothing"));
        QTRY_COMPARE(test::textOf(window, QStringLiteral("logText")), QStringLiteral("restarted\nerror: nothing"));
        QCOMPARE(coordinator->property("rewrites").toInt(), rewrites + 1);
        // Of the two lines "restarted" and "error: nothing" one matches, hence the singular "1
        // line". The filter runs after the model's delay, so the text is polled for first and the
        // count is read afterwards.
        model->setQuery(QStringLiteral("error"));
        QTRY_COMPARE(test::textOf(window, QStringLiteral("logText")), QStringLiteral("error: nothing"));
        QCOMPARE(test::textOf(window, QStringLiteral("matchCount")), QStringLiteral("1 line"));
        everySymbolDrawn(window);
        mappedOnX({QStringLiteral("Cache logs")});

        auto* again = new ServiceLogModel(QStringLiteral("Cache logs"), QStringLiteral("Cache"),
                                          std::make_unique<TimerDebouncer>(ServiceLogModel::filterDelayMs));
        // A different model, yet the same window pointer comes back and the open count stays at
        // one; the look at X below confirms that nothing new was mapped.
        QCOMPARE(windows.openModel(again), window);
        QCOMPARE(windows.openCount(), 1);
        mappedOnX({});
        // Closed before the last check, so that warnings raised by closing are counted too.
        window->close();
        noWarnings();
    }

    // The rows sit on the edges of the behaviour: no services shows the empty message, seven is
    // the largest count here that does not reach the height limit, and eight reaches it.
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
        // With no services the message takes the place of the add button; with at least one the
        // button and the rows appear.
        if (count == 0) {
            QVERIFY(test::isItemVisible(window.get(), QStringLiteral("popoverEmpty")));
            QVERIFY(!test::isItemVisible(window.get(), QStringLiteral("popoverAdd")));
            QCOMPARE(test::textOf(window.get(), QStringLiteral("popoverEmptyMessage")),
                     QStringLiteral("Add databases, caches, queues and search engines for your apps."));
        } else {
            QVERIFY(test::isItemVisible(window.get(), QStringLiteral("popoverAdd")));
            // All rows must exist even when the list scrolls: with eight services eight names are
            // found, including those out of view.
            QCOMPARE(test::textsOf(window.get(), QStringLiteral("popoverRowName")).size(), count);
            QCOMPARE(test::textsOf(window.get(), QStringLiteral("popoverRowDetail")).first(), QStringLiteral("v7.2 · Port 6400"));
            const double height = test::findItem(window.get(), QStringLiteral("popoverList"))->property("height").toDouble();
            // 308 is the height at which the list stops growing. Eight rows must give exactly
            // that, and seven must give some other height, because the comparison has to equal the
            // expected flag in both cases.
            QCOMPARE(height == 308, scrolls);
        }
        everySymbolDrawn(window.get());
        // The popup lives inside its window: no window of its own.
        mappedOnX({QStringLiteral("Sites")});
        noWarnings();
    }
};

// Creates the GUI application before the test object runs; the windows, the icon theme and the
// platform name asked for in onX() all need it.
QTEST_MAIN(ServicesUiGuiTest)
#include "tst_servicesui_gui.moc"
