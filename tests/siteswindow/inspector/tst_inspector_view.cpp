// The inspector column and the dashboard as the sites window loads them: offscreen, over a
// fixture framework site, without a QML warning; the bound texts show and a screenshot is
// kept in the build folder (test-screens/).
#include "InspectorAppState.h"
#include "InspectorFixture.h"
#include "RecordingServices.h"

#include "sites/SitesViewModel.h"
#include "siteswindow/inspector/ApplicationsDashboardModel.h"
#include "siteswindow/inspector/SiteInspectorModel.h"
#include "siteswindow/inspector/SiteWorkspacesSection.h"
#include "desktop/WorkspaceRegistry.h"
#include "core/UserDefaults.h"
#include "tests/support/TestFiles.h"
#include "ui/DesktopLook.h"
#include "ui/UiHelpers.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/FocusShown.h"

#include <QAccessible>
#include <QDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QProcess>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <functional>

// Drives two QML views over real view models whose sites live in a temporary folder, and checks
// them by finding items through their objectName. A Qt message handler gathers QML warnings into
// one global list, which is emptied before a test starts and must still be empty when it ends. The
// inspector tests after the first go through showSite, which writes the site, builds the model and
// loads the view into its own window; the two keyboard tests then call focusTheAddress before they
// press Tab. Much of the interface fills in asynchronously, so the tests poll for a state before
// they read it. main must choose the Qt platform before the application object exists.
Q_IMPORT_QML_PLUGIN(Zenk_DesktopPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_UiPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_SitesWindow_InspectorPlugin)

using namespace zenk;

namespace {

// Written by collectWarnings and compared with empty at the end of a test, with its lines joined
// as the failure text. It is global because a Qt message handler is a plain function that carries
// no state of its own.
QStringList g_messages;

// Replaces the handler that would print messages: what is not kept here is dropped without output.
void collectWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Category and file can be null pointers, as Qt leaves the file out in release builds by
    // default, so both fall back to an empty string before they are compared.
    const QByteArray category(context.category ? context.category : "");
    // One sign is enough. A message logged under the default category still counts when its text
    // names a place such as "SiteInspectorView.qml:12", which is how QML reports a binding error.
    const bool fromQml = category.startsWith("qml") || category.startsWith("js") || message.contains(QLatin1String(".qml:"))
                         || QByteArray(context.file ? context.file : "").endsWith(".qml");
    // Debug and info output, such as console.log, does not fail a test; warnings and worse do.
    if (type != QtDebugMsg && type != QtInfoMsg && fromQml)
        g_messages << message;
}

// Searches depth first, the item itself before its children, and returns the first match. It
// follows visual children rather than QObject children, so it also reaches items made by
// delegates. Hidden items are found too, which is why callers check isVisible separately. The
// starting item must not be null.
QQuickItem *findItem(QQuickItem *item, const QString &name)
{
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}

// A missing item yields a text such as "<no siteUrl>", so a failed comparison names what was not
// found instead of crashing on a null pointer. An item without a text property gives an empty
// string.
QString textOf(QQuickItem *root, const QString &name)
{
    QQuickItem *item = findItem(root, name);
    return item ? item->property("text").toString() : QStringLiteral("<no %1>").arg(name);
}

// The folder falls back to the current directory when ZENK_BUILD_DIR is unset. The result of
// saving is not looked at, so a picture that can't be written does not fail the test.
void saveScreenshot(QQuickWindow &window, const QString &name)
{
    const QString folder = qEnvironmentVariable("ZENK_BUILD_DIR", QDir::currentPath()) + QStringLiteral("/test-screens");
    QDir().mkpath(folder);
    window.grabWindow().save(folder + QLatin1Char('/') + name);
}

} // namespace

// The temporary folder, the recorder and the QML engine are shared by the tests, so each fixture
// site needs a folder name of its own. Windows, models and loaded views belong to a single test
// and are gone before the engine is.
class ViewTests : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // Installed once for the whole run, so what it records adds up across tests: clear the list of
    // interest just before the action under test.
    test::Recorder m_rec;
    QQmlEngine m_engine;

    // Creates the named view and returns it with ownership, or an empty pointer when it can't be
    // created or its root is no QQuickItem. The properties are passed at creation, so bindings
    // already see the model when they are first evaluated; setting them afterwards would let them
    // run once without it.
    std::unique_ptr<QQuickItem> load(const QString &file, const QVariantMap &properties, QQuickWindow &window)
    {
        QQmlComponent component(&m_engine, QUrl(QStringLiteral("qrc:/Zenk/SitesWindow/Inspector/") + file));
        if (component.isError())
            qWarning() << component.errors();
        auto *item = qobject_cast<QQuickItem *>(component.createWithInitialProperties(properties));
        if (!item)
            return {};
        // This sets only the visual parent. The returned pointer remains the owner, so it should
        // be destroyed before the window.
        item->setParentItem(window.contentItem());
        // The size is copied once: resizing the window later does not resize the view.
        item->setSize(window.size());
        return std::unique_ptr<QQuickItem>(item);
    }

    // A site with an ostrel file and a SQLite database, its path, shown in the inspector
    // in a window of its own.
    struct ShownSite
    {
        // The order of the members matters, because they are destroyed in reverse: the view goes
        // first, then its window, then the model, and last the view model and app state that the
        // model holds pointers to.
        QString path;
        test::TestAppState app;
        SitesViewModel vm;
        std::unique_ptr<SiteInspectorModel> model;
        QQuickWindow window;
        std::unique_ptr<QQuickItem> root;
    };
    void showSite(ShownSite &shown, const QString &name, bool studio, int height)
    {
        shown.path = m_dir.path() + QLatin1Char('/') + name;
        test::mustWriteFile(shown.path + QStringLiteral("/ostrel"), "<?php\n");
        test::mustWriteFile(shown.path + QStringLiteral("/.env"), "DB_CONNECTION=sqlite\n");
        shown.app.state->setStudioEnabled(studio);
        // The site is in the view model before the inspector's model is built on it, and the view
        // is then loaded with the same name and path.
        shown.vm.setParkedSites({test::makeSite(name, shown.path, QStringLiteral("https://%1.test").arg(name))});
        shown.model = std::make_unique<SiteInspectorModel>(&shown.vm, shown.app.state.get());
        // The height is the caller's choice: 560 forces the column to scroll, while the larger
        // values leave room for more of it.
        shown.window.resize(450, height);
        shown.root = load(QStringLiteral("SiteInspectorView.qml"),
                          {{QStringLiteral("model"), QVariant::fromValue<QObject *>(shown.model.get())},
                           {QStringLiteral("siteName"), name},
                           {QStringLiteral("sitePath"), shown.path}},
                          shown.window);
        QVERIFY(shown.root);
        shown.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&shown.window));
    }

    // The site's address takes the keyboard focus as Tab gives it, once the inspector has
    // settled: its tiles are made and a composer that opens focused has taken the focus.
    // Null when it never settles.
    QQuickItem *focusTheAddress(ShownSite &shown)
    {
        QQuickItem *root = shown.root.get();
        // An item gets active focus only in an active window, so without this request the waits
        // below would run out.
        shown.window.requestActivate();
        if (!test::waitFor([&] { return findItem(root, QStringLiteral("quickActionTile_terminal")) != nullptr; }))
            return nullptr;
        QQuickItem *prompt = findItem(root, QStringLiteral("promptField"));
        // A composer that opens focused takes the keyboard at a moment of its own. Were the
        // address focused before that, the composer would take the focus away again in the middle
        // of a test.
        if (shown.model->focusComposerOnAppear() && !test::waitFor([&] { return prompt && prompt->hasActiveFocus(); }))
            return nullptr;
        QQuickItem *address = findItem(root, QStringLiteral("siteUrl"));
        if (!address)
            return nullptr;
        // Qt Quick Controls set visualFocus only for focus that came from the keyboard, so the
        // reason given here decides whether the wait below can succeed.
        address->forceActiveFocus(Qt::TabFocusReason);
        return test::waitFor([&] { return address->property("visualFocus").toBool(); }) ? address : nullptr;
    }

private slots:
    // Runs once, before the first test. The handler is in place before any QML is loaded, so
    // warnings from loading are gathered too, and the import path lets the engine find the modules
    // linked in as resources.
    void initTestCase()
    {
        qInstallMessageHandler(collectWarnings);
        m_engine.addImportPath(QStringLiteral("qrc:/"));
        m_rec.install();
    }
    // Qt Test calls this before each test function and before each data row, so a warning from one
    // row can't fail the next.
    void init() { g_messages.clear(); }

    // Does not use showSite, because it starts with no site selected and then selects one in the
    // view that is already showing.
    void inspectorOverAFixtureSite()
    {
        const QString path = m_dir.path() + QStringLiteral("/shop");
        test::mustWriteFile(path + QStringLiteral("/ostrel"), "<?php\n");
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
        auto root = load(QStringLiteral("SiteInspectorView.qml"),
                         {{QStringLiteral("model"), QVariant::fromValue<QObject *>(&model)},
                          {QStringLiteral("siteName"), QStringLiteral("")},
                          {QStringLiteral("sitePath"), QStringLiteral("")}},
                         window);
        QVERIFY(root);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // An empty name and path count as no selection, which shows the placeholder.
        QCOMPARE(textOf(root.get(), QStringLiteral("emptyTitle")), QStringLiteral("Select an application"));

        // The model's state is compared straight after the two assignments, without a wait, so
        // both changes have to reach the model synchronously. The items that follow from them are
        // created later and are polled for.
        root->setProperty("siteName", QStringLiteral("shop"));
        root->setProperty("sitePath", path);
        QCOMPARE(model.state(), QStringLiteral("site"));
        QVERIFY(test::waitFor([&] { return findItem(root.get(), QStringLiteral("siteUrl")) != nullptr; }));
        QCOMPARE(textOf(root.get(), QStringLiteral("siteUrl")), QStringLiteral("https://shop.test"));
        QCOMPARE(textOf(root.get(), QStringLiteral("deleteButton")), QStringLiteral("Delete Application"));
        QVERIFY(test::waitFor([&] { return findItem(root.get(), QStringLiteral("quickActionTile_yerrow")) != nullptr; }));
        // The menu shows a readable name for the value in .env: CACHE_STORE=file becomes "File",
        // and DB_CONNECTION=sqlite becomes "SQLite". The text arrives after the menu itself, hence
        // the wait on the text.
        QVERIFY(test::waitFor([&] { return textOf(root.get(), QStringLiteral("serviceMenu_cache")) == QLatin1String("File"); }));
        QCOMPARE(textOf(root.get(), QStringLiteral("serviceMenu_database")), QStringLiteral("SQLite"));
        QVERIFY(findItem(root.get(), QStringLiteral("runLocation"))->isVisible());
        // With the studio on, the page hands the keyboard to the prompt once it appeared.
        QVERIFY(model.focusComposerOnAppear());
        QQuickItem *prompt = findItem(root.get(), QStringLiteral("promptField"));
        QVERIFY(prompt);
        QTRY_VERIFY(prompt->hasActiveFocus());
        // Waiting this way keeps the event loop running, so late updates and the warnings they
        // cause arrive before the picture and the final check.
        QTest::qWait(200);
        saveScreenshot(window, QStringLiteral("inspector.png"));
        QVERIFY2(g_messages.isEmpty(), qPrintable(g_messages.join(QLatin1Char('\n'))));
    }

    // The workspaces section over a git site with one workspace: its row, the "+"
    // popover's form and the error row of a failed creation, without a QML warning.
    void workspacesSectionAndItsPopover()
    {
        // showSite builds the same path from the name "blog" further down. The two must agree,
        // since the workspace record refers to its parent by this path.
        const QString path = m_dir.path() + QStringLiteral("/blog");
        test::mustWriteFile(path + QStringLiteral("/index.php"), "<?php\n");
        // Makes a real repository with one commit. The author is passed on the command line, so
        // the test does not depend on a git configuration on the machine.
        for (const QStringList &args : {QStringList{"init", "-q"}, QStringList{"add", "index.php"},
                                        QStringList{"-c", "user.email=t@e.test", "-c", "user.name=T", "commit", "-q", "-m", "one"}}) {
            QProcess git;
            git.start(QStringLiteral("/usr/bin/git"), QStringList{"-C", path} + args);
            // waitForFinished also returns false when git could not be started or takes longer
            // than 30 seconds, so the exit code is read only after a run that ended.
            QVERIFY(git.waitForFinished(30000) && git.exitCode() == 0);
        }
        // Only a record of the workspace is made; this test creates no folder at the path it
        // names.
        SiteWorkspace w;
        w.name = QStringLiteral("feature-a");
        w.site = QStringLiteral("feature-a.blog");
        w.url = QStringLiteral("http://feature-a.blog.test/");
        w.path = m_dir.path() + QStringLiteral("/ws/feature-a");
        w.parentSite = QStringLiteral("blog");
        w.parentPath = path;
        w.branch = QStringLiteral("feature-a");
        w.createdBy = QStringLiteral("cli");
        w.databaseMode = QStringLiteral("clone");
        w.databaseName = QStringLiteral("blog_feature_a");
        QDir().mkpath(QFileInfo(WorkspaceRegistry::filePath()).absolutePath());
        // Saved before the inspector is built, so the section has the workspace to find when it
        // loads.
        QVERIFY(WorkspaceRegistry::save({w}));

        ShownSite shown;
        showSite(shown, QStringLiteral("blog"), false, 1600);
        QQuickItem *root = shown.root.get();
        auto *section = qobject_cast<SiteWorkspacesSection *>(shown.model->workspaces());
        QVERIFY(section);
        QTRY_COMPARE(section->count(), 1);
        QTRY_COMPARE(textOf(root, QStringLiteral("workspaceTitle")), QStringLiteral("feature-a"));
        QCOMPARE(textOf(root, QStringLiteral("workspaceCaption")), QStringLiteral("feature-a.blog.test"));
        QVERIFY(findItem(root, QStringLiteral("workspacesContent"))->isVisible());

        QQuickItem *plus = findItem(root, QStringLiteral("newWorkspaceButton"));
        QVERIFY(plus);
        // Emits the button's signal directly, so the test does not depend on where the button lies
        // or whether it is scrolled into view.
        QMetaObject::invokeMethod(plus, "clicked");
        QTRY_COMPARE(section->popover(), QStringLiteral("form"));
        // A Qt Quick popup is shown in the window's overlay and not below the item that declares
        // it, so the form is searched for from the top of the window instead of the inspector's
        // root.
        QQuickItem *top = shown.window.contentItem()->parentItem() ? shown.window.contentItem()->parentItem() : shown.window.contentItem();
        QTRY_VERIFY(findItem(top, QStringLiteral("workspaceCreateForm")) && findItem(top, QStringLiteral("workspaceCreateForm"))->isVisible());
        QCOMPARE(textOf(top, QStringLiteral("workspaceDatabaseDescription")), section->pickerDescription());
        QTest::qWait(200);
        saveScreenshot(shown.window, QStringLiteral("inspector-workspaces-popover.png"));
        section->closePopover();

        // Reports a failure without running a creation. It is matched to the shown site by name,
        // and the message must appear word for word.
        WorkspaceCreates::shared().failed(QStringLiteral("blog"), QStringLiteral("git said no"));
        QTRY_COMPARE(textOf(root, QStringLiteral("workspaceErrorText")), QStringLiteral("git said no"));
        QVERIFY(findItem(root, QStringLiteral("workspaceErrorRow"))->isVisible());
        section->askDelete(1);
        QVERIFY(section->confirmingDelete());
        // At this point the error row and the delete question are both open, so one picture shows
        // the two; both are withdrawn afterwards.
        QTest::qWait(200);
        saveScreenshot(shown.window, QStringLiteral("inspector-workspaces.png"));
        section->cancelDelete();
        section->dismissError();
        QVERIFY2(g_messages.isEmpty(), qPrintable(g_messages.join(QLatin1Char('\n'))));
    }

    // The site card's quick actions are the shared tile row: the tiles the user chose, in
    // the stored order, at most four, the rest under "More"; a tile runs the site's action.
    void quickActionTilesFollowTheStoredRow_data()
    {
        QTest::addColumn<QVariant>("stored"); // an invalid value: nothing stored
        QTest::addColumn<QStringList>("tiles");
        // With nothing stored, the built-in choice of four tiles applies.
        QTest::newRow("nothing stored") << QVariant() << QStringList{"studio", "terminal", "yerrow", "database"};
        QTest::newRow("browser, editor") << QVariant("browser,editor") << QStringList{"browser", "editor"};
        // The fifth name, editor, is over the limit of four and must not become a tile.
        QTest::newRow("five stored") << QVariant("profiler,finder,studio,terminal,editor")
                                     << QStringList{"profiler", "finder", "studio", "terminal"};
        QTest::newRow("none chosen") << QVariant("") << QStringList{};
    }
    void quickActionTilesFollowTheStoredRow()
    {
        QFETCH(QVariant, stored);
        QFETCH(QStringList, tiles);
        // The key is set or removed before the inspector is built, so the row starts from this
        // value and not from one left behind earlier.
        if (stored.isValid())
            UserDefaults::setValue(QStringLiteral("inspectorQuickActions"), stored);
        else
            UserDefaults::remove(QStringLiteral("inspectorQuickActions"));
        // Runs on every way out of the function, a failed check included. Otherwise a stored row
        // would leak into later tests, and the keyboard tests count on a terminal tile being
        // there.
        const auto forget = qScopeGuard([] { UserDefaults::remove(QStringLiteral("inspectorQuickActions")); });
        ShownSite site;
        showSite(site, QStringLiteral("tiles"), true, 1200);
        if (QTest::currentTestFailed())
            return;
        const QString &path = site.path;
        QQuickWindow &window = site.window;
        QQuickItem *root = site.root.get();
        // Every action is offered here (studio on, an ostrel file, a database): the row
        // waits for the database credentials before it can say so.
        QVERIFY(test::waitFor([&] {
            // The row is looked up anew on each poll, because it may not exist yet when the wait
            // begins.
            QQuickItem *row = findItem(root, QStringLiteral("quickActions"));
            return row && row->property("availableActions").toStringList().size() == 8;
        }));
        QQuickItem *row = findItem(root, QStringLiteral("quickActions"));
        // The tiles as drawn, left to right.
        QList<QQuickItem *> shown;
        // Gathers the visible tiles below an item. A hidden item ends the descent, as nothing
        // below it is drawn either.
        const std::function<void(QQuickItem *)> collect = [&](QQuickItem *item) {
            if (!item->isVisible())
                return;
            if (item->objectName().startsWith(QLatin1String("quickActionTile_")))
                shown << item;
            for (QQuickItem *child : item->childItems())
                collect(child);
        };
        // The list is cleared on each attempt; otherwise every poll would add the same tiles again
        // and the count would overshoot.
        QTRY_VERIFY(([&] { shown.clear(); collect(row); return shown.size() == tiles.size(); })());
        // The order of child items need not be the order on screen, so the tiles are sorted by
        // their left edge, measured in the row's coordinates so that tiles with different parents
        // stay comparable.
        std::sort(shown.begin(), shown.end(), [row](QQuickItem *a, QQuickItem *b) {
            return a->mapToItem(row, QPointF()).x() < b->mapToItem(row, QPointF()).x();
        });
        QStringList names;
        // Cuts off the prefix, so "quickActionTile_terminal" becomes "terminal" and can be
        // compared with the expected names.
        for (QQuickItem *tile : shown)
            names << tile->objectName().mid(int(qstrlen("quickActionTile_")));
        QCOMPARE(names, tiles);
        // Whatever is not a tile is under "More".
        QQuickItem *more = findItem(row, QStringLiteral("quickActionMore"));
        // Compared with the value the test began with: where nothing was stored, reading it must
        // still give an invalid value.
        QVERIFY(more && more->isVisible());
        // The row never rewrites what is stored by showing it.
        QCOMPARE(UserDefaults::value(QStringLiteral("inspectorQuickActions")), stored);
        // Two of the four rows have a terminal tile; the others skip the click.
        if (tiles.contains(QStringLiteral("terminal"))) {
            m_rec.terminals.clear();
            QQuickItem *terminal = findItem(row, QStringLiteral("quickActionTile_terminal"));
            // The simulated click takes window coordinates, so the centre of the tile is mapped
            // from the tile to the scene first.
            const QPointF centre = terminal->mapToScene(QPointF(terminal->width() / 2, terminal->height() / 2));
            QTest::mouseClick(&window, Qt::LeftButton, {}, centre.toPoint());
            // Exactly one terminal was opened, at the site's folder; a second entry would fail as
            // well.
            QCOMPARE(m_rec.terminals, QStringList{path});
        }
        QVERIFY2(g_messages.isEmpty(), qPrintable(g_messages.join(QLatin1Char('\n'))));
    }

    // With the keyboard alone the inspector is walked from its address round to it again:
    // every stop is a shown control, the marks and tiles are among them, each control
    // that shows only a symbol has a name a screen reader says, and each shows its focus.
    void keyboardWalksTheInspector()
    {
        ShownSite site;
        showSite(site, QStringLiteral("walk"), true, 1400);
        if (QTest::currentTestFailed())
            return;
        QQuickWindow &window = site.window;
        QQuickItem *root = site.root.get();
        QQuickItem *first = focusTheAddress(site);
        QVERIFY(first);
        // The named item that holds the focus (a field's inner editor counts as the field).
        const auto focusedItem = [&window]() -> QQuickItem * {
            // Climbs from the focused item to the nearest ancestor that has a name. If none has
            // one, the item itself is returned and the walk lists it by its class name.
            for (QQuickItem *item = window.activeFocusItem(); item; item = item->parentItem())
                if (!item->objectName().isEmpty())
                    return item;
            return window.activeFocusItem();
        };
        QStringList stops;
        QList<test::FocusLook> looks;
        // The limit ends the walk when Tab never comes back to the address; the comparison after
        // the loop then fails instead of the test hanging.
        for (int i = 0; i < 80; ++i) {
            QQuickItem *item = window.activeFocusItem();
            QVERIFY2(item && item->isVisible(), qPrintable(stops.join(QLatin1Char(' '))));
            QQuickItem *named = focusedItem();
            const QString name = named->objectName().isEmpty() ? QString::fromLatin1(item->metaObject()->className()) : named->objectName();
            // The walk starts on the address, so meeting it counts as a full round only from the
            // second turn on.
            if (i > 0 && item == first)
                break;
            stops << name;
            // The button type is a private Qt class, so it is tested by its class name. Buttons
            // with text are left out, since the check is meant for those that show only a symbol.
            if (item->inherits("QQuickAbstractButton") && item->property("text").toString().isEmpty()) {
                QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(item);
                QVERIFY2(accessible && !accessible->text(QAccessible::Name).isEmpty(), qPrintable(name + QStringLiteral(" has no name")));
            }
            // Recorded while the item holds the focus, to be compared once the focus has gone
            // elsewhere.
            looks << test::focusLook(&window, item, name);
            QTest::keyClick(&window, Qt::Key_Tab);
        }
        QCOMPARE(window.activeFocusItem(), first);
        for (const QString &mark : {QStringLiteral("shareButton"), QStringLiteral("favoriteButton"), QStringLiteral("quickActionTile_terminal"),
                                    QStringLiteral("quickActionMore"), QStringLiteral("deleteButton")})
            QVERIFY2(stops.contains(mark), qPrintable(mark + QStringLiteral(" is not reached: ") + stops.join(QLatin1Char(' '))));
        // The focus moves on to an item that draws nothing.
        QQuickItem elsewhere;
        // After a full round the address holds the focus again, so without this step it would look
        // the same in both states and be reported as showing no focus.
        elsewhere.setParentItem(window.contentItem());
        elsewhere.forceActiveFocus();
        QVERIFY(elsewhere.hasActiveFocus());
        const QStringList unseen = test::focusNotShown(&window, looks);
        QVERIFY2(unseen.isEmpty(), qPrintable(QStringLiteral("no focus shown on ") + unseen.join(QLatin1Char(' '))));
        // The favourite mark is named after what it does, and Space on it makes the site a
        // favourite: the star turns yellow and the name says what a second press does.
        QQuickItem *favorite = findItem(root, QStringLiteral("favoriteButton"));
        QCOMPARE(QAccessible::queryAccessibleInterface(favorite)->text(QAccessible::Name), QStringLiteral("Add to Favorites"));
        const QColor yellow = UiHelpers().paletteColor(QStringLiteral("yellow"), false);
        QVERIFY(QQmlProperty(favorite, QStringLiteral("icon.color")).read().value<QColor>() != yellow);
        favorite->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&window, Qt::Key_Space);
        // The change of name is waited for, and the colour is then read at once, so both have to
        // follow from the same change.
        QTRY_COMPARE(QAccessible::queryAccessibleInterface(favorite)->text(QAccessible::Name), QStringLiteral("Remove from Favorites"));
        QCOMPARE(QQmlProperty(favorite, QStringLiteral("icon.color")).read().value<QColor>(), yellow);
        QVERIFY2(g_messages.isEmpty(), qPrintable(g_messages.join(QLatin1Char('\n'))));
    }

    // In a window shorter than the inspector, each control Tab reaches is scrolled into the
    // column's view, down to the delete button at its end and back up to the address.
    void tabScrollsTheFocusIntoView()
    {
        ShownSite site;
        showSite(site, QStringLiteral("short"), true, 560);
        if (QTest::currentTestFailed())
            return;
        QQuickWindow &window = site.window;
        QQuickItem *first = focusTheAddress(site);
        QQuickItem *column = findItem(site.root.get(), QStringLiteral("siteInspectorContent"));
        QVERIFY(first && column);
        // The column's own rectangle in scene coordinates, taken once before the walk: the
        // contents move when the column scrolls, while this area is expected to stay where it is.
        const QRectF view = column->mapRectToScene(QRectF(0, 0, column->width(), column->height()));
        bool deleteShown = false;
        for (int i = 0; i < 80; ++i) {
            // Tab is pressed before the check, so here reaching the address already means a full
            // round and needs no special case for the first turn.
            QTest::keyClick(&window, Qt::Key_Tab);
            QQuickItem *item = window.activeFocusItem();
            QVERIFY(item);
            const QRectF shown = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
            // One pixel of slack on each side allows for rounding. The position is read right
            // after the key press, so the scrolling has to be done by then, and a control only
            // partly in view fails.
            QVERIFY2(view.adjusted(-1, -1, 1, 1).contains(shown),
                     qPrintable(item->objectName() + QStringLiteral(" is out of view")));
            // Kept once true, because the walk goes on past the delete button and ends at the
            // address.
            deleteShown = deleteShown || item->objectName() == QLatin1String("deleteButton");
            if (item == first)
                break;
        }
        QVERIFY(deleteShown);
        QCOMPARE(window.activeFocusItem(), first);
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
        // The two sites are objects only; no files are written for them.
        auto a = test::makeSite(QStringLiteral("alpha"), m_dir.path() + QStringLiteral("/alpha"));
        auto b = test::makeSite(QStringLiteral("beta"), m_dir.path() + QStringLiteral("/beta"));
        test::TestAppState app;
        // Putting beta's path into the group named Favorites is what makes the favourites section
        // appear further down.
        app.state->setCustomSiteGroups({{QStringLiteral("Favorites"), {b->path()}}});
        SitesViewModel vm;
        vm.setParkedSites({a, b});
        ApplicationsDashboardModel model(&vm, app.state.get());
        QQuickWindow window;
        window.resize(900, 700);
        auto root = load(QStringLiteral("ApplicationsDashboardView.qml"),
                         {{QStringLiteral("model"), QVariant::fromValue<QObject *>(&model)}}, window);
        QVERIFY(root);
        // The view gets no size before the window is shown, and its real size only after 50 ms of
        // running events, so it goes through a layout at zero size first. A warning raised by that
        // layout fails the test like any other.
        if (sizedLater)
            root->setSize(QSizeF(0, 0));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        if (sizedLater) {
            QTest::qWait(50);
            root->setSize(window.size());
        }
        QVERIFY(findItem(root.get(), QStringLiteral("favoritesSection"))->isVisible());
        QVERIFY(!findItem(root.get(), QStringLiteral("dashboardEmptyState"))->isVisible());
        QTest::qWait(200);
        saveScreenshot(window, QStringLiteral("dashboard.png"));
        QVERIFY2(g_messages.isEmpty(), qPrintable(g_messages.join(QLatin1Char('\n'))));

        // Removes the sites from under the view that is showing. The empty state is checked
        // without a wait, so the change has to pass through the model and the bindings
        // synchronously.
        vm.setParkedSites({});
        QVERIFY(findItem(root.get(), QStringLiteral("dashboardEmptyState"))->isVisible());
        QCOMPARE(textOf(root.get(), QStringLiteral("dashboardEmptyTitle")), QStringLiteral("No Applications Yet"));
        QVERIFY2(g_messages.isEmpty(), qPrintable(g_messages.join(QLatin1Char('\n'))));
    }
};

// Written out instead of using a Qt Test macro, because the platform and the look have to be set
// up around the creation of the application.
int main(int argc, char **argv)
{
    // Qt reads this variable while the application object is constructed, so it must be set before
    // that. A value from outside is kept, which allows a run on a real screen.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Comes before the first QML is loaded, which happens inside the tests.
    installDesktopLook();
    ViewTests tests;
    // The exit code is the number of failed tests, so zero means success.
    return QTest::qExec(&tests, argc, argv);
}

#include "tst_inspector_view.moc"
