// The inspector column and the dashboard as the sites window loads them: offscreen, over a
// fixture framework site, without a QML warning; the bound texts show and a screenshot is
// kept in the build folder (test-screens/).
#include "InspectorAppState.h"
#include "InspectorFixture.h"
#include "RecordingServices.h"

#include "sites/SitesViewModel.h"
#include "sites/inspector/ApplicationsDashboardModel.h"
#include "sites/inspector/SiteInspectorModel.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Loads the inspector and dashboard views into offscreen windows and checks their texts, their
// visibility and that QML gave no warning. The plugins are linked statically, so they have to be
// imported by name for the engine to find their types. A message handler collects QML warnings in
// g_messages, which init empties before each test and the tests expect to be empty. load creates a
// view with its model as an initial property, and findItem and textOf then reach into it by object
// name.
Q_IMPORT_QML_PLUGIN(Zenk_DesktopPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_UiPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_InspectorPlugin)

using namespace zenk;

namespace {

// Global because a Qt message handler is a plain function and cannot carry an object with it.
QStringList g_messages;

// Keeps a message only if it is above debug and info level and comes from QML. The origin shows in
// the category, in the source file or in the text: a warning of the default category that mentions
// "View.qml:12" is kept as well. Category and file can be null, hence the empty strings in their
// place.
void collectWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QByteArray category(context.category ? context.category : "");
    const bool fromQml = category.startsWith("qml") || category.startsWith("js") || message.contains(QLatin1String(".qml:"))
                         || QByteArray(context.file ? context.file : "").endsWith(".qml");
    if (type != QtDebugMsg && type != QtInfoMsg && fromQml)
        g_messages << message;
}

// Searches depth first and returns the first match, or null. It walks childItems, the visual tree,
// because items made by repeaters and loaders need not be QObject children of the item that shows
// them.
QQuickItem *findItem(QQuickItem *item, const QString &name)
{
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}

// A missing item gives a text such as "<no siteUrl>", so a failed comparison names the item, and a
// poll can call this before the item exists.
QString textOf(QQuickItem *root, const QString &name)
{
    QQuickItem *item = findItem(root, name);
    return item ? item->property("text").toString() : QStringLiteral("<no %1>").arg(name);
}

// Writes below ZENK_BUILD_DIR, or below the current folder if that is not set. The result of save
// is not checked, so a picture that cannot be written does not fail a test.
void saveScreenshot(QQuickWindow &window, const QString &name)
{
    const QString folder = qEnvironmentVariable("ZENK_BUILD_DIR", QDir::currentPath()) + QStringLiteral("/test-screens");
    QDir().mkpath(folder);
    window.grabWindow().save(folder + QLatin1Char('/') + name);
}

} // namespace

class ViewTests : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    test::Recorder m_rec;
    // One engine serves all the tests. It outlives the views, which are local to the test
    // functions.
    QQmlEngine m_engine;

    // The properties are passed at creation, so bindings already see the model when they are first
    // evaluated. setParentItem sets only the visual parent; the caller owns the item through the
    // returned pointer and must let it go before the window and the model, as the order of
    // declaration in the tests does. The result is null if the component fails to load or its root
    // is not an item.
    std::unique_ptr<QQuickItem> load(const QString &file, const QVariantMap &properties, QQuickWindow &window)
    {
        QQmlComponent component(&m_engine, QUrl(QStringLiteral("qrc:/Zenk/Inspector/") + file));
        if (component.isError())
            qWarning() << component.errors();
        auto *item = qobject_cast<QQuickItem *>(component.createWithInitialProperties(properties));
        if (!item)
            return {};
        item->setParentItem(window.contentItem());
        item->setSize(window.size());
        return std::unique_ptr<QQuickItem>(item);
    }

private slots:
    void initTestCase()
    {
        qInstallMessageHandler(collectWarnings);
        m_engine.addImportPath(QStringLiteral("qrc:/"));
        m_rec.install();
    }
    // Qt Test calls this before each test function and each data row, so a warning counts only
    // against the run that caused it.
    void init() { g_messages.clear(); }

    void inspectorOverAFixtureSite()
    {
        const QString path = m_dir.path() + QStringLiteral("/shop");
        test::mustWriteFile(path + QStringLiteral("/ostrel"), "<?php\n");
        // These values come back as labels below: sqlite is shown as "SQLite" and the file cache
        // as "File".
        test::mustWriteFile(path + QStringLiteral("/.env"), "APP_NAME=shop\nDB_CONNECTION=sqlite\nQUEUE_CONNECTION=sync\nCACHE_STORE=file\n");
        QDir().mkpath(path + QStringLiteral("/.git"));
        auto site = test::makeSite(QStringLiteral("shop"), path, QStringLiteral("https://shop.test"));
        site->setSecured(QStringLiteral("X"));
        test::TestAppState app;
        app.state->setStudioEnabled(true);
        SitesViewModel vm;
        vm.setParkedSites({site});
        SiteInspectorModel model(&vm, app.state.get());

        QQuickWindow window;
        window.resize(450, 1400);
        // An empty name and path start the view without a site, which is the state that shows
        // "Select an application".
        auto root = load(QStringLiteral("SiteInspectorView.qml"),
                         {{QStringLiteral("model"), QVariant::fromValue<QObject *>(&model)},
                          {QStringLiteral("siteName"), QStringLiteral("")},
                          {QStringLiteral("sitePath"), QStringLiteral("")}},
                         window);
        QVERIFY(root);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(textOf(root.get(), QStringLiteral("emptyTitle")), QStringLiteral("Select an application"));

        root->setProperty("siteName", QStringLiteral("shop"));
        root->setProperty("sitePath", path);
        // Compared without waiting: the model must have taken the site over by the time the two
        // setProperty calls return.
        QCOMPARE(model.state(), QStringLiteral("site"));
        QVERIFY(test::waitFor([&] { return findItem(root.get(), QStringLiteral("siteUrl")) != nullptr; }));
        QCOMPARE(textOf(root.get(), QStringLiteral("siteUrl")), QStringLiteral("https://shop.test"));
        QCOMPARE(textOf(root.get(), QStringLiteral("deleteButton")), QStringLiteral("Delete Application"));
        QVERIFY(test::waitFor([&] { return findItem(root.get(), QStringLiteral("quickAction_yerrow")) != nullptr; }));
        // Waits for the text and not just for the item, since the menu can be there before its
        // value is known.
        QVERIFY(test::waitFor([&] { return textOf(root.get(), QStringLiteral("serviceMenu_cache")) == QLatin1String("File"); }));
        QCOMPARE(textOf(root.get(), QStringLiteral("serviceMenu_database")), QStringLiteral("SQLite"));
        QVERIFY(findItem(root.get(), QStringLiteral("runLocation"))->isVisible());
        // With the studio on, the page hands the keyboard to the prompt once it appeared.
        QVERIFY(model.focusComposerOnAppear());
        QQuickItem *prompt = findItem(root.get(), QStringLiteral("promptField"));
        QVERIFY(prompt);
        QTRY_VERIFY(prompt->hasActiveFocus());
        // Gives late layout and bindings time to run, so that the picture and the warning check
        // below include them.
        QTest::qWait(200);
        saveScreenshot(window, QStringLiteral("inspector.png"));
        QVERIFY2(g_messages.isEmpty(), qPrintable(g_messages.join(QLatin1Char('\n'))));
    }

    void dashboardOverFixtureSites_data()
    {
        QTest::addColumn<bool>("sizedLater");
        QTest::newRow("sized at once") << false;
        // As in the sites window, whose loader lays the view out before its row has a size.
        QTest::newRow("laid out at zero size first") << true;
    }
    void dashboardOverFixtureSites()
    {
        QFETCH(bool, sizedLater);
        auto a = test::makeSite(QStringLiteral("alpha"), m_dir.path() + QStringLiteral("/alpha"));
        auto b = test::makeSite(QStringLiteral("beta"), m_dir.path() + QStringLiteral("/beta"));
        test::TestAppState app;
        // The group names its member by path, and only beta is in it. It is set before the model
        // is built.
        app.state->setCustomSiteGroups({{QStringLiteral("Favorites"), {b->path()}}});
        SitesViewModel vm;
        vm.setParkedSites({a, b});
        ApplicationsDashboardModel model(&vm, app.state.get());
        QQuickWindow window;
        window.resize(900, 700);
        auto root = load(QStringLiteral("ApplicationsDashboardView.qml"),
                         {{QStringLiteral("model"), QVariant::fromValue<QObject *>(&model)}}, window);
        QVERIFY(root);
        // load has already given the view the window's size, so it is taken away again before the
        // window is shown.
        if (sizedLater)
            root->setSize(QSizeF(0, 0));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        if (sizedLater) {
            // The event loop runs for 50 ms with the view at zero size; only then does it get the
            // window's 900 by 700.
            QTest::qWait(50);
            root->setSize(window.size());
        }
        QVERIFY(findItem(root.get(), QStringLiteral("favoritesSection"))->isVisible());
        QVERIFY(!findItem(root.get(), QStringLiteral("dashboardEmptyState"))->isVisible());
        QTest::qWait(200);
        saveScreenshot(window, QStringLiteral("dashboard.png"));
        QVERIFY2(g_messages.isEmpty(), qPrintable(g_messages.join(QLatin1Char('\n'))));

        // Taking all the sites away must switch the open view to its empty state at once. The
        // warnings are checked a second time because the bindings run again without sites.
        vm.setParkedSites({});
        QVERIFY(findItem(root.get(), QStringLiteral("dashboardEmptyState"))->isVisible());
        QCOMPARE(textOf(root.get(), QStringLiteral("dashboardEmptyTitle")), QStringLiteral("No Applications Yet"));
        QVERIFY2(g_messages.isEmpty(), qPrintable(g_messages.join(QLatin1Char('\n'))));
    }
};

// The platform must be set before the application object is created, and the style before any QML
// that uses Qt Quick Controls is loaded.
int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QGuiApplication app(argc, argv);
    ViewTests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "tst_inspector_view.moc"
