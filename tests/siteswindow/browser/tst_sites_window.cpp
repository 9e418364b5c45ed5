// The sites window as the application makes it: the shell's window host fills its sites
// window with the browser, offscreen, over a fixture of parked and linked sites (a linked
// alias, a favourite). It loads without a QML warning, switches between grid and list,
// searches, moves the selection with the keys, opens sites through the recording URL
// handler, carries the inspector's place, and is dropped on close and rebuilt in its
// saved frame. With the application's own inspector registered, the inspector column shows
// the selected site. Rows and cards show favicons (served through a loopback proxy),
// previews and the search's highlights. A screenshot of each mode goes to the test's output folder.
#include "SitesWindowFixture.h"

#include "QuickWindowHost.h"
#include "SiteInformationModel.h"
#include "SitesWindowShell.h"
#include "SitesWindowSlots.h"
#include "ui/rules/ThemedCode.h"
#include "ui/ThemedCodeController.h"
#include "AppearancePalette.h"
#include "core/Paths.h"
#include "core/UserDefaults.h"
#include "desktop/AppWindows.h"
#include "desktop/Appearance.h"
#include "shell/MainMenuModel.h"
#include "settings/SettingsWindowModel.h"
#include "sites/SiteConfiguration.h"
#include "sites/SitesHooks.h"
#include "siteswindow/inspector/SiteBadges.h"
#include "siteswindow/inspector/SiteFaviconStore.h"
#include "tests/siteswindow/inspector/LoopbackHttpServer.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/FocusShown.h"
#include "ui/DesktopLook.h"

#include <QTimer>
#include <QAccessible>
#include <QBuffer>
#include <QCursor>
#include <QIcon>
#include <QScopeGuard>
#include <QDir>
#include <QJsonDocument>
#include <QNetworkProxy>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTextDocument>
#include <QTextLayout>
#include <QQuickItem>
#include <QQmlProperty>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTest>
#include <QTextDocumentFragment>

#include <cstdio>
#include <QtQml/qqmlextensionplugin.h>

#ifdef ZENK_TEST_SITE_INSPECTOR
#include "siteswindow/inspector/ApplicationsDashboardModel.h"
#include "siteswindow/inspector/SiteInspectorModel.h"
#include "siteswindow/inspector/SitePreviewSnapshotService.h"
Q_IMPORT_QML_PLUGIN(Zenk_SitesWindow_InspectorPlugin)
#endif

Q_IMPORT_QML_PLUGIN(Zenk_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_DesktopPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_UiPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_Shell_ViewsPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_SitesWindowPlugin)

using namespace zenk;
using namespace sitewindowtest;

namespace {

QStringList g_messages;

void collectWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QByteArray category(context.category ? context.category : "");
    const bool fromQml = category.startsWith("qml") || category.startsWith("js") || message.contains(".qml:")
                         || QByteArray(context.file ? context.file : "").endsWith(".qml");
    if (type != QtDebugMsg && type != QtInfoMsg && fromQml)
        g_messages << message;
    fprintf(stderr, "%s\n", qPrintable(message));
}

QQuickItem* findItem(QQuickItem* item, const QString& objectName)
{
    if (!item->isVisible())
        return nullptr;
    if (item->objectName() == objectName)
        return item;
    for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* found = findItem(child, objectName))
            return found;
    }
    return nullptr;
}

// The text a label shows: styled text (search highlights) without its tags and entities.
QString shownText(QQuickItem* item)
{
    const QString text = item->property("text").toString();
    constexpr int styledText = 4; // Text.StyledText
    if (item->property("textFormat").toInt() != styledText)
        return text;
    return QTextDocumentFragment::fromHtml(text).toPlainText();
}

// Visible texts of the items with that object name, in tree order.
void collectTexts(QQuickItem* item, const QString& objectName, QStringList& out)
{
    if (!item->isVisible())
        return;
    if (item->objectName() == objectName)
        out << shownText(item);
    for (QQuickItem* child : item->childItems())
        collectTexts(child, objectName, out);
}

QStringList textsOf(QQuickWindow* window, const QString& objectName)
{
    QStringList out;
    collectTexts(window->contentItem(), objectName, out);
    return out;
}

QString outputFolder()
{
    QString folder = qEnvironmentVariable("ZENK_TEST_OUTPUT");
    if (folder.isEmpty())
        folder = qEnvironmentVariable("ZENK_BUILD_DIR", QDir::tempPath()) + "/test-output/sites_window_gui";
    QDir().mkpath(folder);
    return folder;
}

void type(QQuickWindow* window, const QString& text)
{
    for (const QChar c : text)
        QTest::keyClick(window, c.toLatin1());
}

void click(QQuickWindow* window, QQuickItem* item, bool twice = false)
{
    const QPoint centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    if (twice)
        QTest::mouseDClick(window, Qt::LeftButton, {}, centre);
    else
        QTest::mouseClick(window, Qt::LeftButton, {}, centre);
}

// The popup menu among an item's objects that is open now.
QObject* openMenuOf(QObject* owner)
{
    const QList<QObject*> objects = owner->findChildren<QObject*>();
    for (QObject* object : objects) {
        if (object->inherits("QQuickMenu") && object->property("opened").toBool())
            return object;
    }
    return nullptr;
}

QObject* menuItemAt(QObject* menu, int index)
{
    QQuickItem* item = nullptr;
    QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, index));
    return item;
}

// A menu as shown, one word per entry: "-" a separator, "title>" a submenu, "title*" a
// checked item, "title[]" an unchecked toggle, "(title)" a disabled one.
QStringList shownEntries(QObject* menu)
{
    QStringList out;
    const int count = menu->property("count").toInt();
    for (int i = 0; i < count; ++i) {
        QObject* item = menuItemAt(menu, i);
        if (!item) {
            out << "?";
            continue;
        }
        if (item->inherits("QQuickMenuSeparator")) {
            out << "-";
            continue;
        }
        QString word = item->property("text").toString();
        if (item->property("subMenu").value<QObject*>())
            word += ">";
        else if (item->property("checked").toBool())
            word += "*";
        else if (item->property("checkable").toBool())
            word += "[]";
        out << (item->property("enabled").toBool() ? word : "(" + word + ")");
    }
    return out;
}

// The same words for the entries a model hands over.
QStringList listedEntries(const QVariantList& entries)
{
    QStringList out;
    for (const QVariant& value : entries) {
        const QVariantMap entry = value.toMap();
        const QString kind = entry.value("kind").toString();
        if (kind == "separator") {
            out << "-";
            continue;
        }
        QString word = entry.value("title").toString();
        if (kind == "submenu")
            word += ">";
        else if (entry.value("checked").toBool())
            word += "*";
        else if (entry.value("checkable").toBool())
            word += "[]";
        out << (entry.value("enabled").toBool() ? word : "(" + word + ")");
    }
    return out;
}

QVariantList submenuEntries(const QVariantList& entries, const QString& title)
{
    for (const QVariant& value : entries) {
        if (value.toMap().value("title").toString() == title)
            return value.toMap().value("entries").toList();
    }
    return {};
}

} // namespace

class SitesWindowTest : public QObject {
    Q_OBJECT

private:
    QQmlEngine m_engine;
    SettingsWindowModel m_settings;
    MainMenuModel m_menu;
    RecordingStudioOrchestrator m_orchestrator;
    std::unique_ptr<AppState> m_state;
    std::unique_ptr<SitesViewModel> m_sites;
    QString m_home;
    Recorder m_rec;
    std::unique_ptr<QuickWindowHost> m_host;
    int m_made = 0;
    // Every request of the test goes through this proxy: the favicon pages of the sites.
    test::LoopbackHttpServer m_proxy;
    std::unique_ptr<SiteFaviconStore> m_favicons;

    QQuickWindow* window() { return m_host->window(AppWindow::sites); }
    SitesWindowModel* model() { return qobject_cast<SitesWindowModel*>(m_host->contentModel(AppWindow::sites)); }

    QString selected() const
    {
        const KestroSitePtr site = m_sites->selectedSite();
        return site ? site->site() : QString();
    }

    QString idOf(const QString& name) const
    {
        for (const KestroSitePtr& site : m_sites->parkedSites()) {
            if (site->site() == name)
                return site->id();
            for (const KestroSitePtr& link : site->links())
                if (link->site() == name)
                    return link->id();
        }
        return {};
    }

    void noWarnings() { QVERIFY2(g_messages.isEmpty(), qPrintable(g_messages.join('\n'))); }

    void screenshot(const QString& name)
    {
        QCoreApplication::processEvents();
        const QImage image = window()->grabWindow();
        QVERIFY(!image.isNull());
        QVERIFY(image.save(outputFolder() + "/" + name + ".png"));
    }

    void open()
    {
        if (!m_host->exists(AppWindow::sites))
            m_host->create(AppWindow::sites, false);
        m_host->makeKeyAndOrderFront(AppWindow::sites);
        QVERIFY(window());
        QVERIFY(QTest::qWaitForWindowExposed(window()));
        // The content is made while the window shows.
        QTRY_VERIFY_WITH_TIMEOUT(m_host->content(AppWindow::sites), 30000);
    }

private slots:
    void initTestCase()
    {
        installDesktopLook();
        // On an X server the pointer rests in the screen's middle, over the window, where
        // it would hover whatever lies there and open its tooltip at random: it is
        // moved to the corner, outside every window the test opens.
        QCursor::setPos(0, 0);
        qInstallMessageHandler(collectWarnings);
        m_engine.addImportPath("qrc:/");
        connect(&m_engine, &QQmlEngine::warnings, this, [](const QList<QQmlError>& warnings) {
            for (const QQmlError& warning : warnings)
                g_messages << warning.toString();
        });
        // blog.test declares its icon; every other page and icon is not found.
        QImage icon(16, 16, QImage::Format_ARGB32);
        icon.fill(Qt::red);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(icon.save(&buffer, "PNG"));
        m_proxy.answer("http://blog.test/", {200, "text/html", "<link rel=\"icon\" href=\"/brand.png\">", 0});
        m_proxy.answer("http://blog.test/brand.png", {200, "image/png", png, 0});
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", m_proxy.port()));
        m_favicons = std::make_unique<SiteFaviconStore>();
        quietSitesHooks();
        m_state = std::make_unique<AppState>(std::make_shared<QuietEffects>(), m_orchestrator);
        m_sites = std::make_unique<SitesViewModel>();
        m_sites->setInspectorDelay(0);
        // The sites folder as the site loader reads it: four parked folders, a linked
        // folder pointing at one of them, a certificate for "api", Node 20 for "docs".
        const QString root = QDir::homePath() + "/fixture";
        for (const char* name : {"blog", "shop", "api", "docs"})
            makeFolder(root + "/Sites/" + name);
        test::mustWriteFile(root + "/Sites/docs/.nvmrc", "v20.11.0\n");
        QVERIFY(makeLink(root + "/Sites/shop", root + "/Links/shop-alias"));
        test::mustWriteFile(Paths::kestroConfigPath() + "config.json",
                            QString("{\"tld\":\"test\",\"loopback\":\"127.0.0.1\",\"paths\":[\"%1\",\"%2\"]}")
                                .arg(root + "/Sites", root + "/Links").toUtf8());
        test::mustWriteFile(Paths::kestroConfigPath() + "Certificates/api.test.crt", "certificate");
        m_home = QDir::homePath();
        m_state->setCustomSiteGroups({{"Favorites", {root + "/Sites/blog/"}}});
        // The window reloads whenever it appears, through the real site loader.
        AppWindowContents::registerContent(AppWindow::sites, {sitesWindowComponent(), [this] {
                                                                  ++m_made;
                                                                  SitesWindowServices services;
                                                                  services.reload = [this](bool keeping) {
                                                                      m_sites->loadSites(keeping, false);
                                                                  };
                                                                  SitesBrowserServices browser =
                                                                      recordingServices(m_rec, m_home);
                                                                  browser.favicons = m_favicons.get();
                                                                  return static_cast<QObject*>(new SitesWindowModel(
                                                                      *m_sites, *m_state, services, browser));
                                                              }});
        m_host = std::make_unique<QuickWindowHost>(m_engine);
        m_host->setModels(m_settings, m_menu);
    }

    void cleanupTestCase()
    {
        m_host.reset();
        noWarnings();
    }

    void opensOnTheDashboardPlace()
    {
        open();
        QCOMPARE(window()->title(), QString("Applications"));
        QTRY_COMPARE(m_sites->parkedSites().size(), 4); // loaded as it appeared
        QCOMPARE(textsOf(window(), "placeholderHeading"), QStringList{"Applications dashboard"});
        QVERIFY(!findItem(window()->contentItem(), "sitesBrowser"));
        QVERIFY(!findItem(window()->contentItem(), "sitesSidebar")); // hidden by default
        noWarnings();
    }

    void searchShowsTheGridAndNarrowsIt()
    {
        auto* field = findItem(window()->contentItem(), "sitesSearchField");
        QVERIFY(field);
        field->forceActiveFocus();
        type(window(), "s");
        QCOMPARE(model()->searchText(), QString("s"));
        QTRY_COMPARE(window()->title(), QString("All Applications"));
        QVERIFY(findItem(window()->contentItem(), "sitesBrowser"));
        screenshot("grid-search");
        QTRY_COMPARE(textsOf(window(), "siteTitle"), (QStringList{"blog.test", "api.test", "docs.test", "shop.test"}));
        type(window(), "hop."); // the dot: no temporary folder name has one

        QTRY_COMPARE(textsOf(window(), "siteTitle"), QStringList{"shop.test"});
        // Escape leaves the field without clearing it; clearing shows every site again.
        QTest::keyClick(window(), Qt::Key_Escape);
        QCOMPARE(model()->searchText(), QString("shop."));
        model()->setSearchText("");
        QTRY_COMPARE(textsOf(window(), "siteTitle").size(), 4);
        QCOMPARE(textsOf(window(), "sectionTitle"), (QStringList{"Favorites", "Ungrouped"}));
        screenshot("grid");
        noWarnings();
    }

    void keysMoveTheSelectionAndOpen()
    {
        auto* browser = findItem(window()->contentItem(), "sitesBrowser");
        browser->forceActiveFocus();
        QVERIFY(browser->hasActiveFocus());
        QTest::keyClick(window(), Qt::Key_Down);
        QTRY_COMPARE(selected(), QString("blog"));
        QTest::keyClick(window(), Qt::Key_Down);
        QTRY_COMPARE(selected(), QString("api"));
        QTest::keyClick(window(), Qt::Key_Down);
        QTRY_COMPARE(selected(), QString("docs"));
        // The inspector column opened with the selection, naming what is missing.
        QTRY_VERIFY(findItem(window()->contentItem(), "inspectorColumn"));
        QVERIFY(textsOf(window(), "placeholderHeading").contains("Site inspector"));
        // Typing "ap" selects api; Return opens it over https.
        type(window(), "ap");
        QTRY_COMPARE(selected(), QString("api"));
        QTest::keyClick(window(), Qt::Key_Return);
        QCOMPARE(m_rec.opened.value(0), QUrl("https://api.test"));
        // The information section under the inspector column opens on a click and
        // fetches; a second click folds it.
        SiteInformationModel* information = model()->information();
        information->setFetch([](const KestroSitePtr&) {
            return QJsonDocument::fromJson(R"({"framework":{"name":"Torvane"}})").object();
        });
        auto* disclosure = qobject_cast<QQuickItem*>(findItem(window()->contentItem(), "informationDisclosure"));
        QVERIFY(disclosure);
        QTRY_VERIFY(disclosure->isVisible() && disclosure->height() > 0);
        click(window(), disclosure);
        QTRY_VERIFY(information->expanded());
        QTRY_VERIFY(!information->loading() && information->hasSections());
        click(window(), disclosure);
        QTRY_VERIFY(!information->expanded());
        screenshot("grid-selected");
        noWarnings();
    }

    void findShortcutFocusesTheSearchField()
    {
        auto* browser = findItem(window()->contentItem(), "sitesBrowser");
        auto* field = findItem(window()->contentItem(), "sitesSearchField");
        QVERIFY(browser && field);
        browser->forceActiveFocus();
        QVERIFY(!field->hasActiveFocus());
        // Control+G is no shortcut: the list keeps the keyboard.
        QTest::keyClick(window(), Qt::Key_G, Qt::ControlModifier);
        QVERIFY(browser->hasActiveFocus());
        QTest::keyClick(window(), Qt::Key_F, Qt::ControlModifier);
        QTRY_VERIFY(field->hasActiveFocus());
        QCOMPARE(model()->searchText(), QString()); // the chord typed nothing
        QTest::keyClick(window(), Qt::Key_Escape);
        QTRY_VERIFY(!field->hasActiveFocus());
        noWarnings();
    }

    void browserGlidesToTheSelectedSite()
    {
        auto* browser = findItem(window()->contentItem(), "sitesBrowser");
        QVERIFY(browser);
        const QRect frame = window()->geometry();
        window()->resize(frame.width(), 200);
        QQuickItem* scroller = findItem(browser, "sitesScroller");
        QVERIFY(scroller);
        QTRY_VERIFY2_WITH_TIMEOUT(scroller->height() > 0 && scroller->property("contentHeight").toDouble() > scroller->height() + 60,
                                  qPrintable(QString("view %1 of %2").arg(scroller->height()).arg(scroller->property("contentHeight").toDouble())),
                                  20000);
        const auto restore = qScopeGuard([&] {
            window()->resize(frame.size());
            scroller->setProperty("contentY", 0.0);
        });
        scroller->setProperty("contentY", 0.0);
        browser->forceActiveFocus();
        // Up to the first site, then down to shop, the last card: the view follows.
        for (int i = 0; i < 8 && selected() != "blog"; ++i)
            QTest::keyClick(window(), Qt::Key_Up);
        QCOMPARE(selected(), QString("blog"));
        for (int i = 0; i < 8 && selected() != "shop"; ++i)
            QTest::keyClick(window(), Qt::Key_Down);
        QCOMPARE(selected(), QString("shop"));
        QTRY_VERIFY(scroller->property("contentY").toDouble() > 0);
        QTRY_COMPARE(model()->browser()->scrollTargetSiteId(), QString());
        QQuickItem* item = findItem(browser, "site_" + idOf("shop"));
        QVERIFY(item);
        QTest::qWait(300); // the glide
        const double middle = item->mapToItem(scroller, QPointF(0, item->height() / 2)).y();
        QVERIFY2(middle > 0 && middle < scroller->height(), qPrintable(QString::number(middle)));
        screenshot("grid-scrolled");
        noWarnings();
    }

    // A card's menu holds the model's entries in order, its submenu too, and a choice in
    // the submenu reaches the model with its argument; opened again, it shows the new state.
    // Right-clicks the card of a site, shown at the end of the view; its open menu.
    QObject* openCardMenu(const QString& siteId)
    {
        QQuickItem* card = findItem(window()->contentItem(), "site_" + siteId);
        QQuickItem* scroller = findItem(window()->contentItem(), "sitesScroller");
        if (!card || !scroller)
            return nullptr;
        scroller->setProperty("contentY", std::max(0.0, scroller->property("contentHeight").toDouble() - scroller->height()));
        // Below the card's preview, which keeps its clicks.
        const QPoint point = card->mapToScene(QPointF(card->width() / 2, card->height() - 20)).toPoint();
        if (point.y() <= 0 || point.y() >= window()->height())
            return nullptr;
        QTest::mouseClick(window(), Qt::RightButton, {}, point);
        QObject* menu = nullptr;
        // Null when no menu opened in time: the callers fail on it.
        if (!QTest::qWaitFor([&] { return (menu = openMenuOf(card)) != nullptr; }))
            return nullptr;
        return menu;
    }

    // A card's menu holds the model's entries in order, its submenu too, and a choice in
    // the submenu reaches the model with its argument; opened again, it shows the new state.
    void siteMenuShowsTheModelsEntriesAndReportsAChoice()
    {
        const QString shop = idOf("shop");
        const auto groupsBefore = m_state->customSiteGroups();
        const auto restore = qScopeGuard([&] {
            m_state->setCustomSiteGroups(groupsBefore);
            if (QQuickItem* scroller = findItem(window()->contentItem(), "sitesScroller"))
                scroller->setProperty("contentY", 0.0);
        });
        QPointer<QObject> menu = openCardMenu(shop);
        QVERIFY(menu);
        const QVariantList entries = model()->browser()->siteMenu(shop);
        QVERIFY(entries.size() > 5);
        QCOMPARE(shownEntries(menu), listedEntries(entries));
        QVERIFY(shownEntries(menu).contains("Sort By>"));
        QVERIFY(shownEntries(menu).contains("Add Site To>"));

        QObject* addTo = nullptr;
        for (int i = 0; i < menu->property("count").toInt() && !addTo; ++i) {
            if (menuItemAt(menu, i)->property("text").toString() == "Add Site To")
                addTo = menuItemAt(menu, i)->property("subMenu").value<QObject*>();
        }
        QVERIFY(addTo);
        const QStringList groups = listedEntries(submenuEntries(entries, "Add Site To"));
        QCOMPARE(shownEntries(addTo), groups);
        const int favourites = groups.indexOf("Favorites");
        QVERIFY2(favourites > 0, qPrintable(groups.join(", ")));
        QVERIFY(QMetaObject::invokeMethod(menuItemAt(addTo, favourites), "triggered"));
        QTRY_COMPARE(m_state->customSiteGroups().value("Favorites").size(), groupsBefore.value("Favorites").size() + 1);
        if (menu)
            QMetaObject::invokeMethod(menu, "close");
        QTRY_VERIFY(!menu || !menu->property("visible").toBool());

        // Opened again (the card moved into Favorites): the entries of now.
        QTRY_VERIFY((menu = openCardMenu(shop)));
        const QVariantList again = model()->browser()->siteMenu(shop);
        QCOMPARE(shownEntries(menu), listedEntries(again));
        QVERIFY(listedEntries(submenuEntries(again, "Add Site To")).contains("Favorites*"));
        QMetaObject::invokeMethod(menu, "close");
        QTRY_VERIFY(!menu || !menu->property("visible").toBool());
        noWarnings();
    }

    // Every button selects the card it clicks; only a left double click opens the site,
    // and only a right click opens the card's menu.
    void aCardsButtonsSelectOpenOrShowItsMenu_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("twice");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<bool>("menu");
        QTest::newRow("left click") << int(Qt::LeftButton) << false << false << false;
        QTest::newRow("left double click") << int(Qt::LeftButton) << true << true << false;
        QTest::newRow("right click") << int(Qt::RightButton) << false << false << true;
    }
    void aCardsButtonsSelectOpenOrShowItsMenu()
    {
        QFETCH(int, button);
        QFETCH(bool, twice);
        QFETCH(bool, opens);
        QFETCH(bool, menu);
        QVERIFY(!model()->browser()->isList());
        model()->browser()->select(idOf("api"));
        QTRY_COMPARE(selected(), QString("api"));
        QTest::qWait(300); // the glide to the selected card
        QQuickItem* card = findItem(window()->contentItem(), "site_" + idOf("blog"));
        QVERIFY(card);
        // Below the card's preview, which keeps its clicks.
        const QPoint point = card->mapToScene(QPointF(card->width() / 2, card->height() - 20)).toPoint();
        QVERIFY(point.y() > 0 && point.y() < window()->height());
        const qsizetype openedBefore = m_rec.opened.size();
        if (twice)
            QTest::mouseDClick(window(), Qt::MouseButton(button), {}, point);
        else
            QTest::mouseClick(window(), Qt::MouseButton(button), {}, point);
        QTRY_COMPARE(selected(), QString("blog"));
        if (opens) {
            QTRY_COMPARE(m_rec.opened.size(), openedBefore + 1);
            QCOMPARE(m_rec.opened.last(), QUrl("http://blog.test"));
        }
        QObject* shown = nullptr;
        if (menu)
            QTRY_VERIFY((shown = openMenuOf(card)) != nullptr);
        QTest::qWait(100);
        QCOMPARE(m_rec.opened.size(), openedBefore + (opens ? 1 : 0));
        QCOMPARE(openMenuOf(card) != nullptr, menu);
        if (shown) {
            QMetaObject::invokeMethod(shown, "close");
            QTRY_VERIFY(!shown->property("visible").toBool());
        }
        noWarnings();
    }

    void listModeShowsRowsAndOpensOnDoubleClick()
    {
        auto* listButton = findItem(window()->contentItem(), "listModeButton");
        QVERIFY(listButton);
        click(window(), listButton);
        QTRY_VERIFY(model()->browser()->isList());
        // The grid's cards go away with the next deferred deletes.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(UserDefaults::value("sites_display_mode").toString(), QString("list"));
        // "Show Linked Applications" is on by default: the alias is listed under shop.
        QTRY_COMPARE(textsOf(window(), "siteTitle"),
                     (QStringList{"blog.test", "api.test", "docs.test", "shop.test", "shop-alias.test"}));
        auto* docs = findItem(window()->contentItem(), "site_" + idOf("docs"));
        QVERIFY(docs);
        click(window(), docs, true);
        QTRY_COMPARE(selected(), QString("docs"));
        QTRY_COMPARE(m_rec.opened.last(), QUrl("http://docs.test"));
        // Down walks on into the alias row under its parent.
        auto* browser = findItem(window()->contentItem(), "sitesBrowser");
        browser->forceActiveFocus();
        QTest::keyClick(window(), Qt::Key_Down);
        QTest::keyClick(window(), Qt::Key_Down);
        QTRY_COMPARE(selected(), QString("shop-alias"));
        screenshot("list");
        noWarnings();
    }

    // The toolbar shows symbols, not words: every button is icon-only, its symbol comes
    // from the desktop's icon theme, and its tooltip and accessible name say what it does.
    void toolbarButtonsAreSymbolsWithNames_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("toolTip");
        QTest::newRow("back") << "toolbarButton_ApplicationsBack" << "Back to Dashboard" << "Back to Dashboard";
        QTest::newRow("refresh") << "toolbarButton_ApplicationsRefresh" << "Refresh Applications" << "Refresh Applications";
        QTest::newRow("grid") << "gridModeButton" << "Grid" << "Grid";
        QTest::newRow("list") << "listModeButton" << "List" << "List";
        QTest::newRow("view options") << "viewOptionsButton" << "View Options" << "View Options";
        QTest::newRow("add") << "toolbarButton_ApplicationsAdd" << "Add Application" << "Add Application";
        QTest::newRow("insights") << "toolbarButton_ApplicationsDumps" << "Open Insights" << "Open Insights";
        QTest::newRow("mail") << "toolbarButton_ApplicationsMail" << "Open Mail" << "Open Mail";
        QTest::newRow("services") << "toolbarButton_ApplicationsServices" << "Open Services" << "Open Services";
        QTest::newRow("settings") << "toolbarButton_ApplicationsSettings" << "Open Settings" << "Open Settings";
        QTest::newRow("inspector") << "inspectorButton" << "Show Inspector" << "Show Inspector";
    }
    void toolbarButtonsAreSymbolsWithNames()
    {
        QFETCH(QString, item);
        QFETCH(QString, name);
        QFETCH(QString, toolTip);
        // The full list in list mode shows every item the toolbar can hold.
        QCOMPARE(window()->title(), QString("All Applications"));
        QVERIFY(model()->browser()->isList());
        m_sites->setInspectorVisible(false);
        QQuickItem* button = findItem(window()->contentItem(), item);
        QVERIFY2(button, qPrintable(item));
        constexpr int iconOnly = 0; // AbstractButton.IconOnly
        QCOMPARE(button->property("display").toInt(), iconOnly);
        const QString iconName = QQmlProperty(button, "icon.name").read().toString();
        QVERIFY2(!iconName.isEmpty() && QIcon::hasThemeIcon(iconName), qPrintable(item + ": " + iconName));
        QCOMPARE(button->property("toolTip").toString(), toolTip);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
        QVERIFY(accessible);
        QCOMPARE(accessible->text(QAccessible::Name), name);
        // The search field is named too.
        QQuickItem* field = findItem(window()->contentItem(), "sitesSearchField");
        QCOMPARE(QAccessible::queryAccessibleInterface(field)->text(QAccessible::Name), QString("Search Applications"));
        noWarnings();
    }

    // The toolbar's symbols are drawn in the appearance's text colour, dark on the light
    // toolbar and light on the dark one, at the window's pixel density.
    void toolbarSymbolsFollowTheAppearance_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << "light" << false;
        QTest::newRow("dark") << "dark" << true;
    }
    void toolbarSymbolsFollowTheAppearance()
    {
        QFETCH(QString, theme);
        QFETCH(bool, dark);
        AppearancePalette palette; // as the application follows the appearance
        const QString before = Appearance::shared().theme();
        const auto restore = qScopeGuard([before] { Appearance::shared().setTheme(before); });
        Appearance::shared().setTheme(theme);
        QCOMPARE(Appearance::shared().dark(), dark);
        QCoreApplication::processEvents();
        const QImage image = window()->grabWindow().convertToFormat(QImage::Format_ARGB32);
        const qreal ratio = image.devicePixelRatio();
        for (const QString name : {"toolbarButton_ApplicationsAdd", "toolbarButton_ApplicationsMail", "toolbarButton_ApplicationsSettings",
                                   "gridModeButton", "viewOptionsButton"}) {
            QQuickItem* button = findItem(window()->contentItem(), name);
            QVERIFY2(button, qPrintable(name));
            const QColor tint = QQmlProperty(button, "icon.color").read().value<QColor>();
            QVERIFY2(dark ? tint.lightness() > 160 : tint.lightness() < 100, qPrintable(name + ": " + tint.name()));
            const QRectF scene = button->mapRectToScene(QRectF(0, 0, button->width(), button->height()));
            const QRect pixels = QRect((scene.topLeft() * ratio).toPoint(), (scene.bottomRight() * ratio).toPoint()).intersected(image.rect());
            int drawn = 0;
            for (int y = pixels.top(); y <= pixels.bottom(); ++y)
                for (int x = pixels.left(); x <= pixels.right(); ++x) {
                    const QColor pixel(image.pixel(x, y));
                    drawn += qAbs(pixel.red() - tint.red()) < 10 && qAbs(pixel.green() - tint.green()) < 10 && qAbs(pixel.blue() - tint.blue()) < 10;
                }
            QVERIFY2(drawn > 8 * ratio * ratio, qPrintable(QString("%1 draws %2 pixels of %3").arg(name).arg(drawn).arg(tint.name())));
        }
        screenshot("toolbar-" + theme);
        noWarnings();
    }

    // With the keyboard alone: Tab walks the toolbar in its order, the search field's Tab
    // goes to the list, and on through the window back to the start; every stop shows
    // its focus. Shift-Tab from the list reaches the inspector button at the toolbar's end.
    void keyboardWalksTheWindow()
    {
        QVERIFY(model()->browser()->isList());
        QVERIFY(m_sites->selectedSite());
        m_sites->setInspectorVisible(true);
        QTRY_VERIFY(findItem(window()->contentItem(), "inspectorColumn"));
        window()->requestActivate();
        QQuickItem* back = findItem(window()->contentItem(), "toolbarButton_ApplicationsBack");
        QVERIFY(back);
        back->forceActiveFocus(Qt::TabFocusReason);
        QVERIFY(back->hasActiveFocus());
        // The named item that holds the focus (a field's inner editor counts as the field).
        const auto focused = [this]() -> QString {
            for (QQuickItem* item = window()->activeFocusItem(); item; item = item->parentItem())
                if (!item->objectName().isEmpty())
                    return item->objectName();
            return QString();
        };
        const QStringList toolbarOrder{"toolbarButton_ApplicationsBack", "toolbarButton_ApplicationsRefresh",
                                       "gridModeButton", "listModeButton", "viewOptionsButton",
                                       "toolbarButton_ApplicationsAdd", "toolbarButton_ApplicationsDumps",
                                       "toolbarButton_ApplicationsMail", "toolbarButton_ApplicationsServices",
                                       "toolbarButton_ApplicationsSettings", "sitesSearchField", "sitesBrowser"};
        QStringList walked{focused()};
        QList<test::FocusLook> looks{test::focusLook(window(), back, walked.last())};
        for (int i = 1; i < toolbarOrder.size(); ++i) {
            QTest::keyClick(window(), Qt::Key_Tab);
            walked << focused();
            QQuickItem* item = window()->activeFocusItem();
            QVERIFY2(item && item->isVisible(), qPrintable(walked.last()));
            if (item->property("visualFocus").isValid())
                QVERIFY2(item->property("visualFocus").toBool(), qPrintable(walked.last()));
            if (walked.last() != "sitesBrowser")
                looks << test::focusLook(window(), findItem(window()->contentItem(), walked.last()), walked.last());
        }
        QCOMPARE(walked, toolbarOrder);
        // A control reached with Tab shows its focus: it looks different once the focus
        // has moved on to the list.
        QCOMPARE(test::focusNotShown(window(), looks), QStringList());
        // On from the list the focus leaves it and comes back round to the first button.
        bool cameRound = false;
        for (int i = 0; i < 60 && !cameRound; ++i) {
            QTest::keyClick(window(), Qt::Key_Tab);
            QVERIFY2(window()->activeFocusItem() && window()->activeFocusItem()->isVisible(), qPrintable(focused()));
            cameRound = focused() == toolbarOrder.first();
        }
        QVERIFY2(cameRound, qPrintable("Tab stopped at " + focused()));
        // Backwards out of the list (the search field's Tab enters it where its focus last
        // was): the inspector button, then the search field.
        findItem(window()->contentItem(), "sitesSearchField")->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(window(), Qt::Key_Tab);
        QQuickItem* browser = findItem(window()->contentItem(), "sitesBrowser");
        const auto inBrowser = [&] {
            QQuickItem* item = window()->activeFocusItem();
            return item == browser || browser->isAncestorOf(item);
        };
        QVERIFY2(inBrowser(), qPrintable(focused()));
        for (int i = 0; i < 20 && inBrowser(); ++i)
            QTest::keyClick(window(), Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(focused(), QString("inspectorButton"));
        QVERIFY(window()->activeFocusItem()->property("visualFocus").toBool());
        const test::FocusLook inspectorLook = test::focusLook(window(), window()->activeFocusItem(), focused());
        QTest::keyClick(window(), Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(focused(), QString("sitesSearchField"));
        QCOMPARE(test::focusNotShown(window(), {inspectorLook}), QStringList());
        back->forceActiveFocus(Qt::TabFocusReason);
        screenshot("list-keyboard");
        noWarnings();
    }

    void rowsAndCardsShowFaviconsPreviewsAndHighlights()
    {
        // List mode: blog's row shows the icon its page declares; shop has none and keeps
        // its initial.
        QVERIFY(model()->browser()->isList());
        auto* blogRow = findItem(window()->contentItem(), "site_" + idOf("blog"));
        auto* shopRow = findItem(window()->contentItem(), "site_" + idOf("shop"));
        QVERIFY(blogRow && shopRow);
        QTRY_VERIFY(findItem(blogRow, "faviconImage"));
        QVERIFY(!findItem(blogRow, "faviconInitial"));
        QCOMPARE(m_proxy.count("http://blog.test/brand.png"), 1);
        QTRY_VERIFY(m_proxy.count("http://shop.test/favicon.svg") == 1); // every candidate tried
        auto* initial = findItem(shopRow, "faviconInitial");
        QVERIFY(initial);
        QCOMPARE(initial->property("text").toString(), QString("S"));
        QVERIFY(!findItem(shopRow, "faviconImage"));
        for (const auto& r : m_proxy.requests())
            QCOMPARE(r.headers.value("user-agent"), QByteArray("ZenkApplications"));

        // A search marks its matches in the titles and paths; the texts stay the same.
        model()->setSearchText("hop.");
        QTRY_COMPARE(textsOf(window(), "siteTitle"), (QStringList{"shop.test", "shop-alias.test"}));
        auto* title = findItem(findItem(window()->contentItem(), "site_" + idOf("shop")), "siteTitle");
        QVERIFY(title);
        QVERIFY2(title->property("text").toString().contains(QRegularExpression("^s<b><font color=\"#[0-9a-f]{6}\">hop\\.</font></b>test$")),
                 qPrintable(title->property("text").toString()));
        model()->setSearchText("");
        QTRY_VERIFY(textsOf(window(), "siteTitle").contains("blog.test"));
        QVERIFY(!findItem(findItem(window()->contentItem(), "site_" + idOf("shop")), "siteTitle")->property("text").toString().contains("<b>"));
        // A coding agent at work on docs: its row shows the agent badge, the others none.
        m_rec.busy = {"docs"};
        AgentActivityStore::shared().setBusy("docs", true);
        QTRY_VERIFY(findItem(findItem(window()->contentItem(), "site_" + idOf("docs")), "agentBadge"));
        QVERIFY(!findItem(findItem(window()->contentItem(), "site_" + idOf("blog")), "agentBadge"));
        screenshot("list-favicons");
        m_rec.busy.clear();
        AgentActivityStore::shared().setBusy("docs", false);
        QTRY_VERIFY(!findItem(findItem(window()->contentItem(), "site_" + idOf("docs")), "agentBadge"));

        // Grid mode: every card on screen shows its preview, with the blog's highlight.
        auto* gridButton = findItem(window()->contentItem(), "gridModeButton");
        QVERIFY(gridButton);
        click(window(), gridButton);
        QTRY_VERIFY(!model()->browser()->isList());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTRY_VERIFY(findItem(findItem(window()->contentItem(), "site_" + idOf("docs")), "cardPreview"));
        model()->setSearchText("blo");
        QTRY_COMPARE(textsOf(window(), "siteTitle"), QStringList{"blog.test"});
        auto* cardTitle = findItem(findItem(window()->contentItem(), "site_" + idOf("blog")), "siteTitle");
        QVERIFY(cardTitle->property("text").toString().contains("<b>"));
        model()->setSearchText("");
        QTRY_COMPARE(textsOf(window(), "siteTitle").size(), 4);
        // The cards rebuilt after the search keep their previews.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTRY_VERIFY(findItem(findItem(window()->contentItem(), "site_" + idOf("docs")), "cardPreview"));
        QTRY_VERIFY(findItem(findItem(window()->contentItem(), "site_" + idOf("blog")), "cardPreview"));
        screenshot("grid-previews");
        // Back to the list for what follows.
        click(window(), findItem(window()->contentItem(), "listModeButton"));
        QTRY_VERIFY(model()->browser()->isList());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        noWarnings();
    }

    void sidebarScrollsToASiteWhoseFavouriteFlagChanged()
    {
        model()->setSidebarVisible(true);
        QQuickItem* sidebar = nullptr;
        QTRY_VERIFY((sidebar = findItem(window()->contentItem(), "sitesSidebar")));
        const QRect frame = window()->geometry();
        window()->resize(frame.width(), 150);
        QQuickItem* list = findItem(sidebar, "sidebarList");
        QVERIFY(list);
        // The window's new height reaches the sidebar's layout only after a polish
        // pass, which a busy two-core machine can hold back for seconds.
        QTRY_VERIFY2_WITH_TIMEOUT(list->height() > 0 && list->property("contentHeight").toDouble() > list->height() + 60,
                                  qPrintable(QString("list %1 of %2, window %3").arg(list->height()).arg(list->property("contentHeight").toDouble()).arg(window()->height())),
                                  20000);
        list->setProperty("contentY", 0.0);
        // The last row of the sidebar, out of sight at the top.
        const QVariantList rows = model()->sidebar()->sections().last().toMap().value("rows").toList();
        const QString lastId = rows.last().toMap().value("id").toString();
        const KestroSitePtr last = model()->browser()->siteById(lastId);
        QVERIFY(last && last->configuration());
        const bool favourite = last->configuration()->favorite();
        last->configuration()->setFavorite(!favourite);
        QTRY_VERIFY(list->property("contentY").toDouble() > 0);
        QTRY_COMPARE(model()->sidebar()->scrollTargetSiteId(), QString());
        QQuickItem* row = findItem(sidebar, "sidebar_" + lastId);
        QVERIFY(row);
        QTRY_VERIFY(!list->property("moving").toBool());
        QTest::qWait(300); // the scroll's animation
        const double middle = row->mapToItem(list, QPointF(0, row->height() / 2)).y();
        QVERIFY2(middle > 0 && middle < list->height(), qPrintable(QString::number(middle)));
        screenshot("sidebar-scrolled");
        last->configuration()->setFavorite(favourite);
        model()->setSidebarVisible(false);
        window()->resize(frame.size());
        QTRY_VERIFY(!findItem(window()->contentItem(), "sitesSidebar"));
        noWarnings();
    }

    void closingDropsTheWindowAndReopensInItsFrame()
    {
        window()->setGeometry(QRect(40, 50, 1000, 640));
        // The window system applies a new frame when it gets to it (an X server without a
        // window manager a moment later): the frame saved on closing is the one it applied.
        QTRY_COMPARE(window()->geometry(), QRect(40, 50, 1000, 640));
        const int madeBefore = m_made;
        QPointer<QQuickItem> closed = m_host->content(AppWindow::sites);
        QPointer<QObject> closedModel = model();
        m_host->close(AppWindow::sites);
        QTRY_VERIFY(!m_host->exists(AppWindow::sites));
        QTRY_VERIFY(closed.isNull());
        QTRY_VERIFY(closedModel.isNull());
        QVERIFY(m_sites->searchText().isEmpty());
        // The rebuilt window takes the inspector registered since: its model made once,
        // its selection properties bound.
        const QString component = test::testRoot() + "/FakeInspector.qml";
        test::mustWriteFile(component, "import QtQuick\nItem {\n    objectName: \"fakeInspector\"\n"
                                       "    property QtObject model\n    property string siteName\n"
                                       "    property string sitePath\n}\n");
        int inspectors = 0;
        SitesWindowSlots::registerInspector({QUrl::fromLocalFile(component), [&inspectors] {
                                                 ++inspectors;
                                                 auto* m = new QObject;
                                                 m->setObjectName("inspectorModel");
                                                 return m;
                                             }});
        open();
        QCOMPARE(m_made, madeBefore + 1);
        QCOMPARE(inspectors, 1);
        QTRY_COMPARE(window()->geometry(), QRect(40, 50, 1000, 640));
        KestroSitePtr shop;
        for (const KestroSitePtr& site : m_sites->parkedSites())
            if (site->site() == "shop")
                shop = site;
        QVERIFY(shop);
        m_sites->setSelectedSite(shop);
        m_sites->setInspectorVisible(true);
        QQuickItem* inspector = nullptr;
        QTRY_VERIFY((inspector = findItem(window()->contentItem(), "fakeInspector")));
        QTRY_COMPARE(inspector->property("siteName").toString(), QString("shop"));
        QCOMPARE(inspector->property("sitePath").toString(), shop->path());
        QCOMPARE(inspector->property("model").value<QObject*>()->objectName(), QString("inspectorModel"));
        QVERIFY(!textsOf(window(), "placeholderHeading").contains("Site inspector"));
        m_sites->setSelectedSite(nullptr);
        QTRY_COMPARE(inspector->property("siteName").toString(), QString());
        SitesWindowSlots::reset();
        noWarnings();
    }

    void codeViewColoursInTheAppearancesTheme()
    {
        QQmlComponent component(&m_engine);
        component.setData("import QtQuick\nimport Zenk.Ui\nThemedCodeView {\n    width: 400; height: 160\n"
                          "    colorScheme: \"light\"\n    code: \"APP_NAME=Zenk\\n# the name\"\n}\n",
                          QUrl("qrc:/codeViewTest.qml"));
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        QQuickWindow window;
        auto* view = qobject_cast<QQuickItem*>(object.get());
        view->setParentItem(window.contentItem());
        window.resize(400, 160);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Keys go to the active window (on an X server, only once the server says so).
        window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        auto* controller = qobject_cast<ThemedCodeController*>(view->property("controller").value<QObject*>());
        QVERIFY(controller && controller->document());
        QTextDocument* document = controller->document()->textDocument();
        QCOMPARE(document->toPlainText(), QString("APP_NAME=Zenk\n# the name"));
        // The colour the document shows at a position of a line.
        const auto colourAt = [document](int blockNumber, int position) {
            const QTextBlock block = document->findBlockByNumber(blockNumber);
            for (const QTextLayout::FormatRange& range : block.layout()->formats())
                if (position >= range.start && position < range.start + range.length)
                    return range.format.foreground().color();
            return QColor();
        };
        const themedcode::Theme light = themedcode::theme(false);
        const themedcode::Theme dark = themedcode::theme(true);
        QTRY_COMPARE(colourAt(0, 0), light.key);
        QCOMPARE(colourAt(0, 9), light.value);
        QCOMPARE(colourAt(1, 2), light.comment);
        QCOMPARE(controller->themeName(), QString("light"));
        QCOMPARE(view->property("color").value<QColor>(), light.background);
        // The dark appearance switches the theme at once.
        view->setProperty("colorScheme", "dark");
        QCOMPARE(controller->themeName(), QString("dark"));
        QCOMPARE(colourAt(0, 0), dark.key);
        QCOMPARE(colourAt(1, 2), dark.comment);
        QCOMPARE(view->property("color").value<QColor>(), dark.background);
        // Read only: typing changes nothing. Editable: the typing writes through to `code`.
        auto* text = findItem(view, "codeText");
        QVERIFY(text);
        text->forceActiveFocus();
        QTest::keyClick(&window, Qt::Key_End);
        QTest::keyClick(&window, 'x');
        QCOMPARE(view->property("code").toString(), QString("APP_NAME=Zenk\n# the name"));
        view->setProperty("readOnly", false);
        QTest::keyClick(&window, 'x');
        QTRY_VERIFY(view->property("code").toString().contains("Zenkx") || view->property("code").toString().endsWith("namex"));
        // A plain mode shows no colours.
        view->setProperty("mode", "plain");
        QCOMPARE(colourAt(0, 0), QColor());
        noWarnings();
    }

    void theRealInspectorShowsTheSelectedSite()
    {
#ifndef ZENK_TEST_SITE_INSPECTOR
        ZENK_REQUIRE_INSTALLED(false, "the site inspector is not part of this build");
#else
        // The rebuilt window takes the inspector as the application registers it.
        m_host->close(AppWindow::sites);
        QTRY_VERIFY(!m_host->exists(AppWindow::sites));
        int inspectors = 0;
        SitesWindowSlots::registerInspector({QUrl("qrc:/Zenk/SitesWindow/Inspector/SiteInspectorView.qml"), [this, &inspectors] {
                                                 ++inspectors;
                                                 return static_cast<QObject*>(
                                                     new SiteInspectorModel(m_sites.get(), m_state.get()));
                                             }});
        open();
        QCOMPARE(inspectors, 1);
        QTRY_COMPARE(m_sites->parkedSites().size(), 4);
        KestroSitePtr api;
        KestroSitePtr blog;
        for (const KestroSitePtr& site : m_sites->parkedSites()) {
            if (site->site() == "api")
                api = site;
            if (site->site() == "blog")
                blog = site;
        }
        QVERIFY(api && blog);
        m_sites->setSelectedSite(api);
        m_sites->setInspectorVisible(true);
        QQuickItem* inspector = nullptr;
        QTRY_VERIFY((inspector = findItem(window()->contentItem(), "siteInspector")));
        QVERIFY(!textsOf(window(), "placeholderHeading").contains("Site inspector"));
        auto* model = qobject_cast<SiteInspectorModel*>(inspector->property("model").value<QObject*>());
        QVERIFY(model);
        QTRY_COMPARE(model->siteName(), QString("api"));
        QTRY_COMPARE(model->state(), QString("site"));
        // The certificate the loader found makes the site's address https.
        QTRY_COMPARE(textsOf(window(), "siteUrl"), QStringList{"https://api.test"});
        // Another selection is followed by the same column.
        m_sites->setSelectedSite(blog);
        QTRY_COMPARE(model->siteName(), QString("blog"));
        QTRY_COMPARE(textsOf(window(), "siteUrl"), QStringList{"http://blog.test"});
        QCOMPARE(inspectors, 1);
        QTest::qWait(200);
        screenshot("inspector");
        noWarnings();
        // No selection: the column shows its empty state.
        m_sites->setSelectedSite(nullptr);
        QTRY_COMPARE(model->siteName(), QString());
        QTRY_VERIFY(textsOf(window(), "siteUrl").isEmpty());
        QTRY_VERIFY(findItem(window()->contentItem(), "inspectorEmptyState"));
        m_host->close(AppWindow::sites);
        QTRY_VERIFY(!m_host->exists(AppWindow::sites));
        SitesWindowSlots::reset();
        noWarnings();
#endif
    }

    // A site's linked remote sites are tabs above the inspector; a tab shows the view its
    // service registered, or names the missing registration.
    void remoteTabsShowTheirViewsInTheInspectorColumn()
    {
        struct Provider : RetrievesLinkedRemoteSitesProtocol {
            QList<AnyLinkedRemoteSite> links;
            void linkedRemoteSites(const KestroSite&, QObject* owner, Listed done) override
            {
                QTimer::singleShot(0, owner, [list = links, done] { done(list); });
            }
        };
        struct Loaded : RemoteSite {};
        const auto link = [](const QString& type, const QString& name) {
            AnyLinkedRemoteSite l;
            l.getType = [type] { return type; };
            l.getName = [name] { return name; };
            l.getId = [name] { return QVariant(name); };
            l.loadRemoteSite = [](QObject* owner, AnyLinkedRemoteSite::Loaded done) {
                QTimer::singleShot(0, owner, [done] { done(std::make_shared<Loaded>()); });
            };
            return l;
        };
        auto provider = std::make_shared<Provider>();
        provider->links = {link("brennock", "blog-prod"), link("plumet", "blog-env")};
        SitesHooks::shared().remoteSiteProviders = {provider};
        const QString component = test::testRoot() + "/FakeRemoteView.qml";
        test::mustWriteFile(component, "import QtQuick\nItem {\n    objectName: \"fakeRemoteView\"\n"
                                       "    required property QtObject model\n}\n");
        SitesWindowSlots::registerRemoteSiteView("brennock", {QUrl::fromLocalFile(component),
                                                              [] {
                                                                  auto* m = new QObject;
                                                                  m->setObjectName("remoteModel");
                                                                  return m;
                                                              },
                                                              [](QObject*, const std::shared_ptr<RemoteSite>& site) {
                                                                  return bool(std::dynamic_pointer_cast<Loaded>(site));
                                                              }});
        open();
        KestroSitePtr blog;
        for (const KestroSitePtr& site : m_sites->parkedSites())
            if (site->site() == "blog")
                blog = site;
        QVERIFY(blog);
        m_sites->setSelectedSite(blog);
        m_sites->setInspectorVisible(true);
        QTRY_COMPARE(textsOf(window(), "siteTab_0") + textsOf(window(), "siteTab_1") + textsOf(window(), "siteTab_2"),
                     (QStringList{"General", "blog-env", "blog-prod"}));
        const auto click = [this](const QString& name) {
            QQuickItem* button = findItem(window()->contentItem(), name);
            QVERIFY(button);
            QTest::mouseClick(window(), Qt::LeftButton, {},
                              button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
        };
        // Shown or not: findItem() skips hidden items.
        const std::function<QQuickItem*(QQuickItem*, const QString&)> anyItem = [&anyItem](QQuickItem* item,
                                                                                            const QString& name) {
            if (item->objectName() == name)
                return item;
            for (QQuickItem* child : item->childItems())
                if (QQuickItem* found = anyItem(child, name))
                    return found;
            return static_cast<QQuickItem*>(nullptr);
        };
        QQuickItem* inspectorLoader = anyItem(window()->contentItem(), "inspectorLoader");
        QQuickItem* tabBar = anyItem(window()->contentItem(), "siteRemoteTabBar");
        QVERIFY(inspectorLoader && tabBar);
        QVERIFY(tabBar->isVisible());
        click("siteTab_2");
        QQuickItem* view = nullptr;
        QTRY_VERIFY((view = findItem(window()->contentItem(), "fakeRemoteView")) && view->isVisible());
        QCOMPARE(view->property("model").value<QObject*>()->objectName(), QString("remoteModel"));
        QVERIFY(!inspectorLoader->isVisible());
        screenshot("remote-tab");
        click("siteTab_1");
        QTRY_COMPARE(textsOf(window(), "remoteTabMessage"),
                     QStringList{"This Plumet environment cannot be shown: no view is registered for it."});
        QTRY_VERIFY(!findItem(window()->contentItem(), "fakeRemoteView"));
        click("siteTab_0");
        QTRY_VERIFY(inspectorLoader->isVisible());
        QVERIFY(textsOf(window(), "remoteTabMessage").isEmpty());
        provider->links.clear();
        m_sites->setSelectedSite(nullptr);
        QTRY_VERIFY(!tabBar->isVisible());
        SitesHooks::shared().remoteSiteProviders.clear();
        SitesWindowSlots::reset();
        noWarnings();
    }

    // The dashboard as the application registers it, in the window at its default size:
    // cards in up to three columns that never overlap, each with its title and Open
    // button inside it, kept when the window is closed and opened again and after a
    // resize; previews that fill their card; a folder without an address says why on its
    // card; and the display-mode control shows the layout shown. Pictures light and dark.
    void theRealDashboardHoldsItsShape()
    {
#ifndef ZENK_TEST_SITE_INSPECTOR
        ZENK_REQUIRE_INSTALLED(false, "the applications dashboard is not part of this build");
#else
        m_host->close(AppWindow::sites);
        QTRY_VERIFY(!m_host->exists(AppWindow::sites));
        UserDefaults::setValue("sites_display_mode", "grid");
        m_sites->setNavigationPath({});
        m_sites->setSelectedSite(nullptr);
        m_sites->setInspectorVisible(false);
        // A folder whose name cannot be an address, beside the fixture's four.
        const QString unnamed = m_home + "/fixture/Sites/my site";
        makeFolder(unnamed);
        const auto removeUnnamed = qScopeGuard([&] { QDir(unnamed).removeRecursively(); });
        SitesWindowSlots::registerDashboard({QUrl("qrc:/Zenk/SitesWindow/Inspector/ApplicationsDashboardView.qml"), [this] {
                                                 return static_cast<QObject*>(
                                                     new ApplicationsDashboardModel(m_sites.get(), m_state.get()));
                                             }});
        const auto unregister = qScopeGuard([] { SitesWindowSlots::reset(); });
        // A picture captured before for blog: green, with a blue band across its top.
        KestroSitePtr blog;
        for (const KestroSitePtr& site : m_sites->parkedSites())
            if (site->site() == "blog")
                blog = site;
        QVERIFY(blog);
        SitePreviewSnapshotService& previews = SitePreviewSnapshotService::shared();
        QImage picture(1280, 720, QImage::Format_RGB32);
        picture.fill(QColor(20, 160, 60));
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 1280; ++x)
                picture.setPixel(x, y, qRgb(20, 40, 200));
        QVERIFY(QDir().mkpath(previews.cacheDirectory()));
        QVERIFY(picture.save(previews.cacheDirectory() + "/" + previews.localRequest(*blog).key + ".jpg", "JPG", 95));

        const QSize defaultSize = appWindowSpec(AppWindow::sites).contentSize;
        const auto openAtDefaultSize = [&] {
            open();
            window()->resize(defaultSize);
            QTRY_COMPARE(window()->size(), defaultSize);
        };
        openAtDefaultSize();
        QTRY_COMPARE(m_sites->parkedSites().size(), 5);
        QCOMPARE(model()->dashboardLayout(), QString("cards"));
        QTRY_VERIFY(findItem(window()->contentItem(), "applicationsDashboard"));
        const QString shape = "first opening";
        QString fault;
        QTRY_VERIFY2((fault = dashboardGridFault(3)).isEmpty(), qPrintable(shape + ": " + fault));

        // The card of the folder without an address says why, and the fix, in place of a
        // picture; it spins no spinner and offers nothing to open.
        QQuickItem* unnamedCard = nullptr;
        QTRY_VERIFY2((unnamedCard = dashboardCardTitled("my site")), qPrintable(textsOf(window(), "cardTitle").join(", ")));
        QTRY_COMPARE(textsOf(window(), "previewReason").filter("my site"),
                     QStringList{"No address: \"my site\" can't be a web address (only letters a-z, digits, \"-\" "
                                 "and \"_\"). Rename the folder to \"my-site\"."});
        QQuickItem* reason = nullptr;
        for (QQuickItem* item : itemsNamed(unnamedCard, "previewReason"))
            reason = item;
        QVERIFY(reason);
        QVERIFY2(!reason->property("truncated").toBool(), "the rename hint is cut off");
        QVERIFY(itemsNamed(unnamedCard, "previewSpinner").isEmpty());
        QQuickItem* unnamedOpen = itemsNamed(unnamedCard, "cardOpenButton").value(0);
        QVERIFY(unnamedOpen && !unnamedOpen->isEnabled());

        // blog's picture fills the preview area of its cards: the band along the whole top
        // edge, green to the bottom right corner.
        QString previewFault;
        QTRY_VERIFY2((previewFault = previewFillFault("blog.test")).isEmpty(), qPrintable(previewFault));
        screenshot("dashboard-light");

        // Closed and opened again (as from the tray), then made smaller and larger again:
        // the same grid each time.
        for (const QString& step : {QString("opened again"), QString("opened a third time")}) {
            QPointer<QQuickItem> closed = m_host->content(AppWindow::sites);
            m_host->close(AppWindow::sites);
            QTRY_VERIFY(closed.isNull());
            openAtDefaultSize();
            QTRY_VERIFY2((fault = dashboardGridFault(3)).isEmpty(), qPrintable(step + ": " + fault));
            QTRY_VERIFY2((previewFault = previewFillFault("blog.test")).isEmpty(), qPrintable(step + ": " + previewFault));
        }
        // Narrowed by the inspector column to two columns, and widened again.
        m_sites->setSelectedSite(blog);
        m_sites->setInspectorVisible(true);
        QTRY_VERIFY(findItem(window()->contentItem(), "inspectorColumn"));
        QTRY_VERIFY2((fault = dashboardGridFault(2)).isEmpty(), qPrintable("narrowed: " + fault));
        m_sites->setInspectorVisible(false);
        m_sites->setSelectedSite(nullptr);
        QTRY_VERIFY2((fault = dashboardGridFault(3)).isEmpty(), qPrintable("widened again: " + fault));

        // The display-mode control shows the layout shown: Grid over the cards; List shows
        // the sites as a list under the dashboard's composer; Grid brings the cards back.
        QQuickItem* gridButton = findItem(window()->contentItem(), "gridModeButton");
        QQuickItem* listButton = findItem(window()->contentItem(), "listModeButton");
        QVERIFY(gridButton && listButton);
        QVERIFY(gridButton->property("checked").toBool());
        QVERIFY(!listButton->property("checked").toBool());
        click(window(), listButton);
        QTRY_COMPARE(model()->dashboardLayout(), QString("list"));
        QTRY_VERIFY(findItem(window()->contentItem(), "sitesBrowser"));
        QVERIFY(!findItem(window()->contentItem(), "dashboardCards"));
        QCOMPARE(window()->title(), QString("Applications"));
        QTRY_VERIFY(textsOf(window(), "siteTitle").contains("blog.test"));
        QVERIFY(listButton->property("checked").toBool());
        QVERIFY(!gridButton->property("checked").toBool());
        screenshot("dashboard-list");
        click(window(), gridButton);
        QTRY_COMPARE(model()->dashboardLayout(), QString("cards"));
        QTRY_VERIFY(!findItem(window()->contentItem(), "sitesBrowser"));
        QVERIFY(gridButton->property("checked").toBool());
        QVERIFY(!listButton->property("checked").toBool());
        // A click on the mode shown keeps it shown.
        click(window(), gridButton);
        QTest::qWait(50);
        QVERIFY(gridButton->property("checked").toBool());
        QVERIFY(!listButton->property("checked").toBool());
        QTRY_VERIFY2((fault = dashboardGridFault(3)).isEmpty(), qPrintable("back to the cards: " + fault));

        {
            AppearancePalette palette;
            const QString before = Appearance::shared().theme();
            const auto restore = qScopeGuard([before] { Appearance::shared().setTheme(before); });
            Appearance::shared().setTheme("dark");
            QTest::qWait(100);
            screenshot("dashboard-dark");
        }
        m_host->close(AppWindow::sites);
        QTRY_VERIFY(!m_host->exists(AppWindow::sites));
        noWarnings();
#endif
    }

private:
    static QList<QQuickItem*> itemsNamed(QQuickItem* root, const QString& name)
    {
        QList<QQuickItem*> found;
        if (!root->isVisible())
            return found;
        if (root->objectName() == name)
            found << root;
        for (QQuickItem* child : root->childItems())
            found << itemsNamed(child, name);
        return found;
    }

    static QRectF sceneRect(QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }

    QQuickItem* dashboardCardTitled(const QString& title)
    {
        for (QQuickItem* card : itemsNamed(window()->contentItem(), "dashboardCard"))
            for (QQuickItem* label : itemsNamed(card, "cardTitle"))
                if (label->property("text").toString() == title)
                    return card;
        return nullptr;
    }

    // What is wrong with the dashboard's grid now, or nothing: every section lays its cards
    // in `columns` columns (fewer only when it has fewer cards) that do not overlap, and
    // each card holds its title and Open button inside it and inside the window.
    QString dashboardGridFault(int columns)
    {
        QQuickItem* dashboard = findItem(window()->contentItem(), "applicationsDashboard");
        if (!dashboard)
            return "no dashboard";
        const QRectF shown = sceneRect(dashboard);
        for (const char* section : {"favoritesSection", "recentSection"}) {
            QQuickItem* grid = findItem(dashboard, section);
            if (!grid)
                return QString("no %1").arg(section);
            const QList<QQuickItem*> cards = itemsNamed(grid, "dashboardCard");
            if (cards.isEmpty())
                return QString("%1 has no card").arg(section);
            QSet<int> lefts;
            for (qsizetype i = 0; i < cards.size(); ++i) {
                const QRectF frame = sceneRect(cards.at(i));
                const auto where = [&](const QString& what) {
                    return QString("%1, card %2 at %3,%4 %5x%6: %7")
                        .arg(section).arg(i).arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height()).arg(what);
                };
                if (frame.width() < 220)
                    return where("narrower than 220");
                lefts.insert(qRound(frame.x()));
                for (qsizetype j = 0; j < i; ++j)
                    if (frame.intersects(sceneRect(cards.at(j)).adjusted(0.5, 0.5, -0.5, -0.5)))
                        return where(QString("overlaps card %1").arg(j));
                for (const char* part : {"cardTitle", "cardOpenButton"}) {
                    QQuickItem* item = itemsNamed(cards.at(i), part).value(0);
                    if (!item || item->width() < 1)
                        return where(QString("no %1 shown").arg(part));
                    const QRectF at = sceneRect(item);
                    if (!frame.adjusted(-0.5, -0.5, 0.5, 0.5).contains(at) || at.left() < shown.left() - 0.5
                        || at.right() > shown.right() + 0.5)
                        return where(QString("%1 at %2,%3 %4x%5 lies outside").arg(part).arg(at.x()).arg(at.y()).arg(at.width()).arg(at.height()));
                }
            }
            const int expected = std::min<int>(columns, cards.size());
            if (lefts.size() != expected)
                return QString("%1: %2 columns, not %3").arg(section).arg(lefts.size()).arg(expected);
        }
        return {};
    }

    // What is wrong with how the picture on the card titled `title` fills the card's
    // preview area, or nothing: blue along the top edge, green at the bottom corners.
    QString previewFillFault(const QString& title)
    {
        QQuickItem* card = dashboardCardTitled(title);
        if (!card)
            return "no card titled " + title;
        QQuickItem* image = itemsNamed(card, "previewImage").value(0);
        QQuickItem* area = itemsNamed(card, "cardPreviewArea").value(0);
        if (!image || !area)
            return "no picture shown";
        const QRectF frame = sceneRect(area);
        const QRectF drawn = sceneRect(image);
        if (qAbs(drawn.left() - frame.left()) > 1 || qAbs(drawn.top() - frame.top()) > 1
            || qAbs(drawn.right() - frame.right()) > 1 || qAbs(drawn.bottom() - frame.bottom()) > 1)
            return QString("picture at %1,%2 %3x%4 in an area at %5,%6 %7x%8")
                .arg(sceneRect(image).x()).arg(sceneRect(image).y()).arg(image->width()).arg(image->height())
                .arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height());
        const QImage grabbed = window()->grabWindow();
        const qreal ratio = grabbed.devicePixelRatio();
        const auto colourAt = [&](qreal fx, qreal fy) {
            return QColor(grabbed.pixel(QPointF((frame.left() + frame.width() * fx) * ratio, (frame.top() + frame.height() * fy) * ratio).toPoint()));
        };
        const auto near = [](const QColor& a, const QColor& b) {
            return qAbs(a.red() - b.red()) < 40 && qAbs(a.green() - b.green()) < 40 && qAbs(a.blue() - b.blue()) < 40;
        };
        const QColor blue(20, 40, 200), green(20, 160, 60);
        // The band is the top sixth of a 16:9 picture: a tenth down lies inside it.
        for (qreal fx : {0.1, 0.5, 0.9})
            if (!near(colourAt(fx, 0.08), blue))
                return QString("not blue at %1 of the width along the top: %2").arg(fx).arg(colourAt(fx, 0.08).name());
        for (qreal fx : {0.1, 0.9})
            if (!near(colourAt(fx, 0.9), green))
                return QString("not green at %1 of the width along the bottom: %2").arg(fx).arg(colourAt(fx, 0.9).name());
        return {};
    }
};

QTEST_MAIN(SitesWindowTest)
#include "tst_sites_window.moc"
