// The sites window's models over a fixture of parked and linked sites: what the browser's
// sections, cards and rows show, keys and type-ahead, opening, menus, groups and
// favourites, aliases, the delete confirmation, the toolbar, search and navigation, the
// inspector and dashboard places, the sidebar and the site information, the search
// highlights, favicon tiles, previews and agent badges of cards and rows.
#include "SitesWindowFixture.h"

#include "SiteInformationModel.h"
#include "SiteRemoteTabsModel.h"
#include "SitesSidebarModel.h"
#include "SitesWindowSlots.h"
#include "core/UserDefaults.h"
#include "platform/AppEvents.h"
#include "sites/SiteConfiguration.h"
#include "sites/SitesHooks.h"
#include "siteswindow/inspector/SiteBadges.h"
#include "siteswindow/inspector/SiteFaviconViewModel.h"
#include "siteswindow/inspector/SitePreviewViewModel.h"
#include "tests/support/TestSupport.h"

#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <atomic>

using namespace zenk;
using namespace sitewindowtest;

namespace {

QVariantMap findEntry(const QVariantList& entries, const QString& title)
{
    for (const QVariant& v : entries) {
        const QVariantMap m = v.toMap();
        if (m.value("title").toString() == title)
            return m;
    }
    return {};
}

QStringList titles(const QVariantList& entries)
{
    QStringList out;
    for (const QVariant& v : entries) {
        const QVariantMap m = v.toMap();
        out << (m.value("kind") == "separator" ? QString("-") : m.value("title").toString() + (m.value("checked").toBool() ? "*" : ""));
    }
    return out;
}

// A remote site of the fake deployment service, and the service's links.
struct NamedRemoteSite : RemoteSite {
    explicit NamedRemoteSite(QString n) : name(std::move(n)) {}
    QString name;
};

struct FakeRemoteProvider : RetrievesLinkedRemoteSitesProtocol {
    QList<AnyLinkedRemoteSite> links;
    void linkedRemoteSites(const KestroSite&, QObject* owner, Listed done) override
    {
        QTimer::singleShot(0, owner, [list = links, done] { done(list); });
    }
};

AnyLinkedRemoteSite fakeLink(const QString& type, const QString& name, const QString& id,
                             std::optional<RemoteSiteError> failure = std::nullopt)
{
    AnyLinkedRemoteSite link;
    link.getType = [type] { return type; };
    link.getName = [name] { return name; };
    link.getId = [id] { return QVariant(id); };
    link.loadRemoteSite = [name, failure](QObject* owner, AnyLinkedRemoteSite::Loaded done) {
        QTimer::singleShot(0, owner, [name, failure, done] {
            if (failure)
                return done(std::unexpected(*failure));
            done(std::make_shared<NamedRemoteSite>(name));
        });
    };
    return link;
}

} // namespace

class SitesModelsTest : public QObject {
    Q_OBJECT

private:
    QuietEffects* m_effects = nullptr;
    std::shared_ptr<QuietEffects> m_effectsOwner;
    RecordingStudioOrchestrator m_orchestrator;
    std::unique_ptr<AppState> m_state;
    std::unique_ptr<SitesViewModel> m_sites;
    std::unique_ptr<SitesFixture> m_fixture;
    Recorder m_rec;
    std::unique_ptr<SitesWindowModel> m_window;
    QStringList m_performed;
    QList<bool> m_reloads;
    QStringList m_tracked;
    int m_case = 0;

    SitesBrowserModel& browser() { return *m_window->browser(); }

    // Section titles with their families' display URLs.
    QStringList shownSections()
    {
        QStringList out;
        for (const QVariant& s : browser().sections()) {
            const QVariantMap section = s.toMap();
            QStringList urls;
            for (const QVariant& f : section.value("families").toList())
                urls << f.toMap().value("displayUrl").toString();
            out << section.value("title").toString() + ": " + urls.join(", ");
        }
        return out;
    }

    QVariantMap familyOf(const QString& id)
    {
        for (const QVariant& s : browser().sections())
            for (const QVariant& f : s.toMap().value("families").toList())
                if (f.toMap().value("id") == id)
                    return f.toMap();
        return {};
    }

    void makeWindow()
    {
        SitesWindowServices services;
        services.reload = [this](bool keeping) { m_reloads << keeping; };
        services.perform = [this](const QString& action) { m_performed << action; };
        services.track = [this](const QString& event) { m_tracked << event; };
        m_window = std::make_unique<SitesWindowModel>(*m_sites, *m_state, services,
                                                      recordingServices(m_rec, m_fixture->root));
    }

private slots:
    // The offset that centres a scroll target, kept within the content.
    void centredScrollOffsetStaysWithinTheContent_data()
    {
        QTest::addColumn<qreal>("top");
        QTest::addColumn<qreal>("height");
        QTest::addColumn<qreal>("view");
        QTest::addColumn<qreal>("content");
        QTest::addColumn<qreal>("offset");
        QTest::newRow("middle of a long list") << qreal(500) << qreal(20) << qreal(200) << qreal(2000) << qreal(410);
        QTest::newRow("near the top") << qreal(40) << qreal(20) << qreal(200) << qreal(2000) << qreal(0);
        QTest::newRow("near the end") << qreal(1970) << qreal(20) << qreal(200) << qreal(2000) << qreal(1800);
        QTest::newRow("content shorter than the view") << qreal(50) << qreal(20) << qreal(200) << qreal(150) << qreal(0);
        QTest::newRow("item taller than the view") << qreal(300) << qreal(400) << qreal(200) << qreal(2000) << qreal(400);
    }
    void centredScrollOffsetStaysWithinTheContent()
    {
        QFETCH(qreal, top);
        QFETCH(qreal, height);
        QFETCH(qreal, view);
        QFETCH(qreal, content);
        QFETCH(qreal, offset);
        QCOMPARE(centredScrollOffset(top, height, view, content), offset);
        // Both scroll views centre by this rule.
        QCOMPARE(browser().centredOffset(top, height, view, content), offset);
        QCOMPARE(m_window->sidebar()->centredOffset(top, height, view, content), offset);
    }

    // A site without .nvmrc shows the default Node version the application state detects
    // on a worker, as the application wires it: the sections show what is known at once
    // and the window is told to lay out again when the answer arrives.
    void nodeBadgeFollowsTheDetectedDefaultVersion()
    {
        m_window.reset();
        m_effectsOwner->nodeVersion = QStringLiteral("v22.3.0");
        m_state = std::make_unique<AppState>(m_effectsOwner, m_orchestrator);
        SitesHooks::shared().defaultNodeVersion = [state = m_state.get()] { return state->defaultNodeVersion(); };
        makeWindow();
        QSignalSpy changed(&browser(), &SitesBrowserModel::changed);
        // The answer comes through the event loop, which has not turned yet.
        QCOMPARE(familyOf(m_fixture->shop->id()).value("hasNodeBadge").toBool(), false);
        QVERIFY(changed.wait(10000));
        QCOMPARE(familyOf(m_fixture->shop->id()).value("nodeBadge").toString(), QString("Node 22"));
        QCOMPARE(familyOf(m_fixture->docs->id()).value("nodeBadge").toString(), QString("Node 20"));
    }

    // The banner over the sites follows the local domain's state: the site that does not
    // resolve, then the reason and the fix; nothing once it resolves.
    void localDomainBannerFollowsTheCheck()
    {
        LocalNameLookup answer{LocalNameLookup::Outcome::notFound, {}};
        LocalDomainResolution::Probes probes;
        probes.hostNames = [] { return QStringList{"blog.test"}; };
        probes.sendToHelper = [](const QStringList&) -> std::expected<LocalHostNamesReply::Route, QString> {
            return LocalHostNamesReply::Route::resolved;
        };
        probes.lookUp = [&answer](const QString&) { return answer; };
        LocalDomainResolution resolution(probes);
        QVERIFY(!m_window->localDomainProblem());
        m_window->setLocalDomain(&resolution);
        QVERIFY(!m_window->localDomainProblem());
        QSignalSpy changed(m_window.get(), &SitesWindowModel::changed);
        QSignalSpy checked(&resolution, &LocalDomainResolution::checked);
        resolution.check();
        QVERIFY(checked.wait(5000));
        QVERIFY(!changed.isEmpty());
        QVERIFY(m_window->localDomainProblem());
        QCOMPARE(m_window->localDomainStatusLine(), QString("blog.test does not reach this computer"));
        QVERIFY(m_window->localDomainDetail().contains("sudo systemctl restart systemd-resolved"));

        answer.outcome = LocalNameLookup::Outcome::resolves;
        resolution.check();
        QVERIFY(checked.wait(5000));
        QVERIFY(!m_window->localDomainProblem());
        QCOMPARE(m_window->localDomainStatusLine(), QString());
        m_window->setLocalDomain(nullptr);
    }

    // A menu entry says itself whether it has room for a check mark: every toggle,
    // and an item only while it is checked.
    void menuEntriesSayWhetherTheyCanBeChecked()
    {
        QCOMPARE(menuToggle("Show", "a", false).value("checkable").toBool(), true);
        QCOMPARE(menuToggle("Show", "a", true).value("checkable").toBool(), true);
        QCOMPARE(menuItem("Open", "b", {}, true).value("checkable").toBool(), true);
        QCOMPARE(menuItem("Open", "b").value("checkable").toBool(), false);
        QCOMPARE(menuSeparator().value("checkable").toBool(), false);
        QCOMPARE(menuSubmenu("More", {}).value("checkable").toBool(), false);
    }

    void init()
    {
        quietSitesHooks();
        for (const char* key : {"sites_display_mode", "sites_sort_order", "sites_show_links", "sites_sidebar_visible",
                                "custom_site_groups", "collapsed_site_groups"})
            UserDefaults::remove(key);
        m_effectsOwner = std::make_shared<QuietEffects>();
        m_state = std::make_unique<AppState>(m_effectsOwner, m_orchestrator);
        m_sites = std::make_unique<SitesViewModel>();
        m_sites->setInspectorDelay(0);
        m_fixture = std::make_unique<SitesFixture>(test::testRoot() + QString("/case-%1").arg(++m_case));
        m_sites->setParkedSites(m_fixture->parked());
        m_state->setCustomSiteGroups({{"Favorites", {m_fixture->blog->path()}}});
        m_rec = Recorder{};
        m_performed.clear();
        m_reloads.clear();
        m_tracked.clear();
        SitesWindowSlots::reset();
        makeWindow();
    }

    void cleanup()
    {
        m_window.reset();
        m_sites.reset();
        m_state.reset();
        SitesWindowSlots::reset();
    }

    void sectionsShowFavouritesFirstAndFamilies()
    {
        QCOMPARE(shownSections(), (QStringList{"Favorites: blog.test", "Ungrouped: shop.test, api.test, docs.test"}));
        const QVariantMap shop = familyOf(m_fixture->shop->id());
        QCOMPARE(shop.value("linkedCount").toInt(), 1);
        QCOMPARE(shop.value("linkedCountTitle").toString(), QString("1 linked"));
        QCOMPARE(shop.value("linkedToggle").toBool(), false); // grid: the card's count button instead
        QCOMPARE(shop.value("phpBadge").toString(), QString("PHP 8.4"));
        QCOMPARE(shop.value("hasNodeBadge").toBool(), false);
        QCOMPARE(familyOf(m_fixture->docs->id()).value("nodeBadge").toString(), QString("Node 20"));
        QCOMPARE(shop.value("cardPath").toString(), QString("~/Sites/shop"));
        const QVariantMap alias = shop.value("linkedSites").toList().value(0).toMap();
        QCOMPARE(alias.value("displayUrl").toString(), QString("shop-alias.test"));
        QCOMPARE(alias.value("subtitle").toString(), QString("Linked domain"));
        QCOMPARE(alias.value("flyoutPath").toString(), QString("~/Links/shop-alias"));
        QCOMPARE(alias.value("folderPath").toString(), m_fixture->shop->path());

        // Sorting by PHP version: 7.4, 8.4, 8.10 within the section.
        browser().trigger("sort", "phpVersion", {});
        QCOMPARE(shownSections(), (QStringList{"Favorites: blog.test", "Ungrouped: docs.test, shop.test, api.test"}));
        QCOMPARE(UserDefaults::value("sites_sort_order").toString(), QString("phpVersion"));
        QVERIFY(m_window->viewOptionsTinted());
        browser().trigger("sort", "none", {});
        QVERIFY(!m_window->viewOptionsTinted());

        // Collapsing a section is stored and undone by a search.
        browser().toggleCollapsed("Ungrouped");
        QCOMPARE(UserDefaults::value("collapsed_site_groups").toStringList(), QStringList{"Ungrouped"});
        auto ungrouped = browser().sections().value(1).toMap();
        QCOMPARE(ungrouped.value("isExpanded").toBool(), false);
        QCOMPARE(ungrouped.value("showsCount").toBool(), true);
        QCOMPARE(ungrouped.value("headerHelp").toString(), QString("Expand Ungrouped"));
        m_window->setSearchText("s");
        ungrouped = browser().sections().value(1).toMap();
        QCOMPARE(ungrouped.value("isExpanded").toBool(), true);
        QCOMPARE(ungrouped.value("isCollapsible").toBool(), false);
    }

    void listModeOpensFamiliesByHand()
    {
        m_window->setDisplayModeIndex(1);
        QVERIFY(browser().isList());
        browser().trigger("toggleLinks", {}, {});
        QCOMPARE(UserDefaults::value("sites_show_links").toString(), QString("false"));
        QVariantMap shop = familyOf(m_fixture->shop->id());
        QCOMPARE(shop.value("linkedToggle").toBool(), true);
        QCOMPARE(shop.value("showsLinkedRows").toBool(), false);
        QCOMPARE(shop.value("trailingDividerIndent").toInt(), 74);
        browser().toggleLinkedSites(m_fixture->shop->id());
        shop = familyOf(m_fixture->shop->id());
        QCOMPARE(shop.value("showsLinkedRows").toBool(), true);
        QCOMPARE(shop.value("trailingDividerIndent").toInt(), 10);
        QCOMPARE(shop.value("linkedButtonHelp").toString(), QString("Hide Linked Applications"));
        // The open family's alias is in the arrows' path; hiding it moves the selection
        // to its parent.
        m_sites->setInspectorVisible(true);
        browser().select(m_fixture->alias->id());
        QCOMPARE(browser().selectedId(), m_fixture->alias->id());
        browser().toggleLinkedSites(m_fixture->shop->id());
        QCOMPARE(browser().selectedId(), m_fixture->shop->id());
        // The last family of a section has no divider after it.
        QCOMPARE(familyOf(m_fixture->docs->id()).value("hasTrailingDivider").toBool(), false);
        QCOMPARE(familyOf(m_fixture->shop->id()).value("hasTrailingDivider").toBool(), true);
        // In grid mode "Show Linked Applications" cannot be changed.
        m_window->setDisplayModeIndex(0);
        QCOMPARE(findEntry(browser().viewOptionsMenu(), "Show Linked Applications").value("enabled").toBool(), false);
        browser().trigger("toggleLinks", {}, {});
        QCOMPARE(UserDefaults::value("sites_show_links").toString(), QString("false"));
    }

    void keyboardSelectsOpensAndTypesAhead()
    {
        m_sites->setInspectorVisible(true);
        QVERIFY(browser().handleKey(Qt::Key_Down, {}, 0));
        QCOMPARE(browser().selectedId(), m_fixture->blog->id());
        QCOMPARE(browser().scrollTargetSiteId(), m_fixture->blog->id());
        QSignalSpy scrollTargets(&browser(), &SitesBrowserModel::scrollTargetChanged);
        const int scrollRequest = browser().scrollRequest();
        QVERIFY(scrollRequest > 0); // the move asked the view to scroll
        browser().scrollDone();
        QVERIFY(browser().scrollTargetSiteId().isEmpty());
        QCOMPARE(browser().scrollRequest(), scrollRequest + 1); // the clearing is followed too
        // The view calls scrollDone after every change of target, the clearing one too:
        // only an actual target may announce a change, or the two would call each other
        // for ever.
        browser().scrollDone();
        QCOMPARE(scrollTargets.count(), 1);
        QCOMPARE(browser().scrollRequest(), scrollRequest + 1);
        QVERIFY(browser().handleKey(Qt::Key_Down, {}, 0));
        QCOMPARE(browser().selectedId(), m_fixture->shop->id());
        // Grid mode walks the linked alias right after its parent.
        QVERIFY(browser().handleKey(Qt::Key_Down, {}, 0));
        QCOMPARE(browser().selectedId(), m_fixture->alias->id());
        // The shop card stays highlighted while its alias is selected, without being selected.
        QVERIFY(browser().isHighlighted(m_fixture->shop->id(), browser().selectedId()));
        QVERIFY(!browser().isSelected(m_fixture->shop->id(), browser().selectedId()));
        QVERIFY(!browser().isHighlighted(m_fixture->blog->id(), browser().selectedId()));
        QCOMPARE(browser().accessibilityValue(m_fixture->alias->id(), browser().selectedId()), QString("Linked domain"));
        QVERIFY(!browser().handleKey(Qt::Key_Down, {}, Qt::ControlModifier));
        QCOMPARE(browser().selectedId(), m_fixture->alias->id());
        // Type-ahead: "a" then "p" within a second finds api.
        QVERIFY(browser().handleKey(Qt::Key_A, "a", 0));
        m_rec.now += 300;
        QVERIFY(browser().handleKey(Qt::Key_P, "p", 0));
        QCOMPARE(browser().typeAheadBuffer(), QString("ap"));
        QCOMPARE(browser().selectedId(), m_fixture->api->id());
        m_rec.busy.insert("api");
        QCOMPARE(browser().accessibilityValue(m_fixture->api->id(), browser().selectedId()), QString("Selected, Agent running"));
        QCOMPARE(browser().accessibilityValue(m_fixture->docs->id(), browser().selectedId()), QString());
        // Return opens it over https (it is secured) and logs the click.
        QVERIFY(browser().handleKey(Qt::Key_Return, "\r", 0));
        QCOMPARE(m_rec.opened, (QList<QUrl>{QUrl("https://api.test")}));
        QCOMPARE(m_rec.events.value(0).first, QString("general_site_click"));
        QCOMPARE(m_rec.events.value(0).second, (QVariantMap{{"button", "URL"}}));
        QVERIFY(browser().handleKey(Qt::Key_Escape, {}, 0));
        QVERIFY(browser().typeAheadBuffer().isEmpty());
        QVERIFY(!browser().handleKey(Qt::Key_Backspace, {}, 0));
    }

    void openingFollowsStudio()
    {
        m_state->setStudioEnabled(true);
        browser().openSite(m_fixture->blog->id());
        browser().openInBrowser(m_fixture->blog->id());
        QCOMPARE(m_rec.opened, (QList<QUrl>{QUrl("http://blog.test/zenk-studio?from=sites"), QUrl("http://blog.test")}));
        QCOMPARE(familyOf(m_fixture->blog->id()).value("studioButton").toBool(), true);
        QCOMPARE(familyOf(m_fixture->blog->id()).value("studioHelp").toString(), QString("Open in Zenk Studio"));
        QCOMPARE(familyOf(m_fixture->blog->id()).value("browserHelp").toString(), QString("Open in Browser"));
        // A site whose address is no URL opens nothing and logs nothing.
        m_fixture->docs->setUrl("http://bad host.test");
        m_state->setStudioEnabled(false);
        browser().openSite(m_fixture->docs->id());
        QCOMPARE(m_rec.opened.size(), 2);
        QCOMPARE(m_rec.events.size(), 2);
    }

    void menusFileSitesIntoGroups()
    {
        const QVariantList aliasMenu = browser().siteMenu(m_fixture->alias->id());
        QCOMPARE(titles(aliasMenu), (QStringList{"Sort By", "-", "Show Linked Applications*", "-", "Add Alias", "-", "Add Site To", "-", "Unlink"}));
        QCOMPARE(titles(findEntry(aliasMenu, "Add Site To").value("entries").toList()),
                 (QStringList{"Create New Group\u2026", "-", "Favorites"}));
        QCOMPARE(titles(browser().siteMenu(m_fixture->blog->id())).last(), QString("Delete"));
        QCOMPARE(titles(findEntry(browser().siteMenu(m_fixture->blog->id()), "Add Site To").value("entries").toList()).last(),
                 QString("Favorites*"));
        // Filing the alias files its parent.
        browser().trigger("toggleGroup", "Favorites", m_fixture->alias->id());
        QCOMPARE(shownSections(), (QStringList{"Favorites: blog.test, shop.test", "Ungrouped: api.test, docs.test"}));
        // A new group through the sheet takes the site out of the favourites.
        browser().trigger("createGroup", {}, m_fixture->shop->id());
        QVERIFY(browser().showAddGroupSheet());
        browser().setGroupName("Work");
        browser().createGroup();
        QVERIFY(!browser().showAddGroupSheet());
        QCOMPARE(shownSections(), (QStringList{"Favorites: blog.test", "Work: shop.test", "Ungrouped: api.test, docs.test"}));
        QCOMPARE(m_state->customSiteGroups().value("Work"), QStringList{m_fixture->shop->path()});
        // The check-marked entry takes it out again; the group stays listed.
        browser().trigger("toggleGroup", "Work", m_fixture->shop->id());
        QCOMPARE(shownSections(), (QStringList{"Favorites: blog.test", "Ungrouped: shop.test, api.test, docs.test"}));
        QVERIFY(titles(findEntry(browser().siteMenu(m_fixture->shop->id()), "Add Site To").value("entries").toList()).contains("Work"));
    }

    void aliasSheetChecksThenLinks()
    {
        browser().trigger("addAlias", {}, m_fixture->blog->id());
        QVERIFY(browser().showAddAliasSheet());
        browser().createAlias();
        QVERIFY(browser().showAddAliasSheet()); // empty: nothing happens
        browser().setAliasName("my blog");
        browser().createAlias();
        QVERIFY(browser().showAliasErrorMessage());
        QCOMPARE(browser().aliasErrorMessage(),
                 QString("Site alias can only contain letters, numbers, hyphens, underscores, and periods."));
        QVERIFY(m_rec.links.isEmpty());
        // Closing and reopening still shows the error until the next attempt.
        browser().closeAliasSheet();
        browser().trigger("addAlias", {}, m_fixture->blog->id());
        QVERIFY(browser().showAliasErrorMessage());
        browser().setAliasName("blog-2");
        browser().createAlias();
        QVERIFY(!browser().showAliasErrorMessage());
        QVERIFY(test::waitFor([this] { return !browser().showAddAliasSheet(); }));
        QCOMPARE(m_rec.links, QStringList{m_fixture->blog->id() + " -> blog-2"});
        QCOMPARE(m_rec.reloads, 1);
    }

    void deleteAsksFirst()
    {
        browser().trigger("delete", {}, m_fixture->alias->id());
        QVERIFY(m_window->confirmationVisible());
        QCOMPARE(m_window->confirmationTitle(), QString("Unlink Site"));
        QCOMPARE(m_window->confirmationButton(), QString("Unlink"));
        QVERIFY(m_window->confirmationMessage().contains("keeps the directory \"" + m_fixture->shop->path() + "\""));
        QCOMPARE(m_rec.events.last().first, QString("site_toolbar_click"));
        QCOMPARE(m_rec.events.last().second, (QVariantMap{{"button", "Delete"}}));
        m_window->dismissConfirmation();
        QVERIFY(!m_window->confirmationVisible());
        browser().trigger("delete", {}, m_fixture->docs->id());
        QCOMPARE(m_window->confirmationTitle(), QString("Delete Site"));
        QVERIFY(m_window->confirmationMessage().contains("\"" + m_fixture->docs->path() + "\""));
    }

    void toolbarTitleSearchAndNavigation()
    {
        QCOMPARE(m_window->title(), QString("Applications"));
        QVERIFY(!m_window->showsBrowser());
        QVERIFY(!m_window->toolbarItems().contains("ApplicationsRefresh"));
        // Searches hold a character no temporary folder name has, so only hosts match.
        m_window->setSearchText("blog.");
        QVERIFY(m_window->showsBrowser());
        QCOMPARE(m_window->title(), QString("All Applications"));
        QCOMPARE(m_window->toolbarItems().first(), QString("ApplicationsBack"));
        QCOMPARE(shownSections(), (QStringList{"Favorites: blog.test"}));
        m_window->setSearchText("");
        QVERIFY(m_window->showsBrowser()); // clearing never navigates back
        m_window->setSearchText("no-such-site");
        QCOMPARE(browser().emptyTitle(), QString("No matching applications."));
        QVERIFY(!browser().emptyOffersAdd());
        m_window->activate("ApplicationsBack");
        QVERIFY(!m_window->showsBrowser());
        QCOMPARE(m_window->searchText(), QString("no-such-site"));
        QVERIFY(!m_window->toolbarItems().contains("ApplicationsBack"));
        // The list mode shows Refresh and View Options on the dashboard too.
        m_window->setDisplayModeIndex(1);
        QCOMPARE(UserDefaults::value("sites_display_mode").toString(), QString("list"));
        QVERIFY(m_window->toolbarItems().contains("ApplicationsRefresh"));
        QCOMPARE(m_window->toolbarItems().count("ApplicationsViewOptions"), 1);
        // Tab hands the keyboard to the list; Escape leaves the field.
        const int focus = browser().focusRequest();
        const int release = m_window->searchFocusReleaseRequest();
        QVERIFY(m_window->searchFieldCommand("tab"));
        QCOMPARE(browser().focusRequest(), focus + 1);
        QCOMPARE(m_window->searchFocusReleaseRequest(), release);
        QVERIFY(m_window->searchFieldCommand("escape"));
        QCOMPARE(m_window->searchFocusReleaseRequest(), release + 1);
        QVERIFY(!m_window->searchFieldCommand("other"));
        QCOMPARE(browser().focusRequest(), focus + 1);
        QCOMPARE(m_window->searchFocusReleaseRequest(), release + 1);
        QVERIFY(m_window->isFindShortcut(Qt::Key_F, Qt::ControlModifier));
        QVERIFY(!m_window->isFindShortcut(Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier));
        QVERIFY(!m_window->isFindShortcut(Qt::Key_F, Qt::ControlModifier | Qt::AltModifier));
        // Only the find chord asks the view to focus the search field.
        QSignalSpy searchFocus(m_window.get(), &SitesWindowModel::searchFocusRequestChanged);
        const int searchRequest = m_window->searchFocusRequest();
        QVERIFY(!m_window->handleFindShortcut(Qt::Key_F, Qt::NoModifier));
        QVERIFY(!m_window->handleFindShortcut(Qt::Key_G, Qt::ControlModifier));
        QCOMPARE(searchFocus.count(), 0);
        QVERIFY(m_window->handleFindShortcut(Qt::Key_F, Qt::ControlModifier));
        QCOMPARE(searchFocus.count(), 1);
        QCOMPARE(m_window->searchFocusRequest(), searchRequest + 1);
    }

    // The display-mode control shows the mode shown: the stored mode in the full list; on
    // the dashboard the list only while it lays the sites out as a list (there are
    // applications), the cards otherwise, with the browser on screen exactly when a list
    // or the full list is shown.
    void displayModeControlShowsTheModeShown_data()
    {
        QTest::addColumn<bool>("fullList");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("sites");
        QTest::addColumn<QString>("layout");
        QTest::addColumn<int>("shownIndex");
        QTest::addColumn<bool>("browserShown");
        QTest::newRow("dashboard, grid") << false << "grid" << true << "cards" << 0 << false;
        QTest::newRow("dashboard, list") << false << "list" << true << "list" << 1 << true;
        QTest::newRow("dashboard, list, no sites: cards") << false << "list" << false << "cards" << 0 << false;
        QTest::newRow("dashboard, unknown mode: grid") << false << "tiles" << true << "cards" << 0 << false;
        QTest::newRow("full list, grid") << true << "grid" << true << "cards" << 0 << true;
        QTest::newRow("full list, list") << true << "list" << true << "list" << 1 << true;
        QTest::newRow("full list, list, no sites") << true << "list" << false << "cards" << 1 << true;
    }
    void displayModeControlShowsTheModeShown()
    {
        QFETCH(bool, fullList);
        QFETCH(QString, stored);
        QFETCH(bool, sites);
        QFETCH(QString, layout);
        QFETCH(int, shownIndex);
        QFETCH(bool, browserShown);
        UserDefaults::setValue("sites_display_mode", stored);
        if (!sites)
            m_sites->setParkedSites({});
        if (fullList)
            m_sites->setNavigationPath({SitesViewModel::SitesRoute::AllApplications});
        QCOMPARE(m_window->dashboardLayout(), layout);
        QCOMPARE(m_window->displayModeIndex(), shownIndex);
        QCOMPARE(m_window->browserShown(), browserShown);
        QCOMPARE(m_window->showsBrowser(), fullList);
    }

    // The dashboard's layout follows the sites as they come and go, and the control with it.
    void dashboardLayoutFollowsTheSites()
    {
        m_window->setDisplayModeIndex(1);
        QCOMPARE(m_window->displayModeIndex(), 1);
        QSignalSpy changed(m_window.get(), &SitesWindowModel::changed);
        m_sites->setParkedSites({});
        QVERIFY(!changed.isEmpty());
        QCOMPARE(m_window->dashboardLayout(), QString("cards"));
        QCOMPARE(m_window->displayModeIndex(), 0);
        changed.clear();
        m_sites->setParkedSites(m_fixture->parked());
        QVERIFY(!changed.isEmpty());
        QCOMPARE(m_window->dashboardLayout(), QString("list"));
        QCOMPARE(m_window->displayModeIndex(), 1);
        m_window->setDisplayModeIndex(0);
        QCOMPARE(m_window->dashboardLayout(), QString("cards"));
        QVERIFY(!m_window->browserShown());
    }

    void windowButtonsReachTheShell()
    {
        for (const char* id : {"ApplicationsDumps", "ApplicationsMail", "ApplicationsSettings"})
            m_window->activate(id);
        QCOMPARE(m_performed, (QStringList{"showDumpsFromMenu", "showMails", "showSettings"}));
        m_window->activate("ApplicationsRefresh");
        m_window->shown();
        m_sites->setParkedSites({});
        m_window->shown();
        QCOMPARE(m_reloads, (QList<bool>{false, true, false}));
        m_window->setSearchText("x");
        m_window->hidden();
        QVERIFY(m_window->searchText().isEmpty());
        m_window->windowWillClose();
        QCOMPARE(m_tracked, QStringList{"close_sites_window"});
        m_window->activate("ApplicationsServices");
        QVERIFY(m_window->servicesPopoverOpen());
        m_window->activate("ApplicationsServices");
        QVERIFY(!m_window->servicesPopoverOpen());
    }

    // The popover is drawn by the services screens: the toggle reaches them only as an
    // AppEvents notice, and their own closing comes back the same way.
    void servicesPopoverTravelsThroughAppEvents()
    {
        QList<QVariantMap> notices;
        const auto connection = connect(&AppEvents::shared(), &AppEvents::notified, this,
                                        [&](const QString& name, const QVariantMap& info) {
                                            if (name == QLatin1String("ServicesPopover"))
                                                notices << info;
                                        });
        m_window->activate("ApplicationsServices");
        m_window->activate("ApplicationsServices");
        m_window->activate("ApplicationsServices");
        QCOMPARE(notices.size(), 3);
        QCOMPARE(notices.at(0).value("open").toBool(), true);
        QCOMPARE(notices.at(1).value("open").toBool(), false);
        AppEvents::shared().notify(QStringLiteral("ServicesPopoverClosed"));
        QVERIFY(!m_window->servicesPopoverOpen());
        QCOMPARE(notices.size(), 3);
        QVERIFY(!m_window->servicesMissing().isEmpty());
        SitesWindowSlots::registerServicesPopover();
        QVERIFY(m_window->servicesMissing().isEmpty());
        SitesWindowSlots::reset();
        disconnect(connection);
    }

    void inspectorToggleNeedsASelection()
    {
        QVERIFY(!m_window->inspectorEnabled());
        m_window->toggleInspector();
        QVERIFY(!m_window->inspectorVisible());
        m_sites->setSelectedSite(m_fixture->blog);
        QVERIFY(m_window->inspectorEnabled());
        QCOMPARE(m_window->inspectorHelp(), QString("Show Inspector"));
        m_window->toggleInspector();
        QVERIFY(m_window->inspectorVisible());
        QCOMPARE(m_window->inspectorHelp(), QString("Hide Inspector"));
        QCOMPARE(m_window->selectedSiteName(), QString("blog"));
        QCOMPARE(m_window->selectedSitePath(), m_fixture->blog->path());
    }

    void sidebarIsHiddenByDefaultAndRemembered()
    {
        QVERIFY(!m_window->sidebarVisible());
        const QVariantList options = m_window->viewOptionsMenu();
        QCOMPARE(titles(options).last(), QString("Show Sidebar"));
        m_window->triggerViewOption("toggleSidebar", {});
        QVERIFY(m_window->sidebarVisible());
        makeWindow();
        QVERIFY(m_window->sidebarVisible());
        // Its rows: the alias inside its parent's disclosure group, menus per kind.
        QStringList rows;
        for (const QVariant& s : m_window->sidebar()->sections()) {
            const QVariantMap section = s.toMap();
            for (const QVariant& r : section.value("rows").toList()) {
                const QVariantMap row = r.toMap();
                rows << section.value("title").toString() + "/" + row.value("displayUrl").toString()
                            + (row.value("isGroup").toBool() ? " [" + QString::number(row.value("children").toList().size()) + "]" : "");
            }
        }
        QCOMPARE(rows, (QStringList{"Favorites/blog.test", "Ungrouped/shop.test [2]", "Ungrouped/api.test", "Ungrouped/docs.test"}));
        QCOMPARE(titles(m_window->sidebar()->rowMenu(m_fixture->shop->id(), "group")), (QStringList{"Add Alias", "-", "Add Site To"}));
        QCOMPARE(titles(m_window->sidebar()->rowMenu(m_fixture->alias->id(), "child")), QStringList{"Delete"});
        QCOMPARE(titles(m_window->sidebar()->rowMenu(m_fixture->docs->id(), "row")).last(), QString("Delete"));
        QCOMPARE(m_window->sidebar()->addSiteButtonTitle(), QString("+ Add Site"));
        // The sidebar marks secured sites as the browser does.
        QCOMPARE(m_window->sidebar()->securedBadge(), browser().securedBadge());
        QVERIFY(!m_window->sidebar()->securedBadge().isEmpty());
        QVERIFY(!m_window->sidebar()->linkedBadge().isEmpty());
        m_window->sidebar()->trigger("toggleGroup", "Favorites", m_fixture->docs->id());
        QVERIFY(m_state->customSiteGroups().value("Favorites").contains(m_fixture->docs->path()));
    }

    // The flyout of a card's linked sites draws a divider under each but the last; cards
    // and rows carry the name the scroll looks them up by.
    void linkedSitesAndItemNames()
    {
        auto second = site("shop-second", m_fixture->root + "/Links/shop-alias");
        m_fixture->shop->setLinks({m_fixture->alias, second});
        m_sites->setParkedSites(m_fixture->parked());
        const QVariantList linked = familyOf(m_fixture->shop->id()).value("linkedSites").toList();
        QCOMPARE(linked.size(), 2);
        QCOMPARE(linked.at(0).toMap().value("hasTrailingDivider").toBool(), true);
        QCOMPARE(linked.at(1).toMap().value("hasTrailingDivider").toBool(), false);
        m_fixture->shop->setLinks({m_fixture->alias});
        m_sites->setParkedSites(m_fixture->parked());
        const QVariantList one = familyOf(m_fixture->shop->id()).value("linkedSites").toList();
        QCOMPARE(one.size(), 1);
        QCOMPARE(one.at(0).toMap().value("hasTrailingDivider").toBool(), false);
        QCOMPARE(SitesBrowserModel::siteItemName(m_fixture->docs->id()), "site_" + m_fixture->docs->id());
        QCOMPARE(SitesBrowserModel::siteItemName(QString()), QString()); // no target: no item to look for
    }

    // The row the sidebar centres for a site: the list's own row (for a site with links,
    // its group's label), a link's row inside its group, nothing for a site not listed.
    void sidebarNamesTheRowItCentresForASite()
    {
        SitesSidebarModel& sidebar = *m_window->sidebar();
        const QString blog = m_fixture->blog->id(), shop = m_fixture->shop->id(), alias = m_fixture->alias->id(),
                      docs = m_fixture->docs->id();
        QCOMPARE(SitesSidebarModel::rowName(docs, "row"), "sidebar_" + docs);
        QCOMPARE(SitesSidebarModel::rowName(shop, "group"), "sidebar_" + shop);
        QCOMPARE(SitesSidebarModel::rowName(shop, "child"), "sidebarLink_" + shop);
        QCOMPARE(sidebar.rowNameFor(blog), "sidebar_" + blog); // under "Favorites"
        QCOMPARE(sidebar.rowNameFor(docs), "sidebar_" + docs);
        QCOMPARE(sidebar.rowNameFor(shop), "sidebar_" + shop);
        QCOMPARE(sidebar.rowNameFor(alias), "sidebarLink_" + alias);
        QCOMPARE(sidebar.rowNameFor("no-such-site"), QString());
        QCOMPARE(sidebar.rowNameFor(QString()), QString());
        // A site the search leaves out has no row; its group's links go with it.
        m_window->setSearchText("blog.");
        QCOMPARE(sidebar.rowNameFor(blog), "sidebar_" + blog);
        QCOMPARE(sidebar.rowNameFor(docs), QString());
        QCOMPARE(sidebar.rowNameFor(alias), QString());
        m_window->setSearchText("");
        QCOMPARE(sidebar.rowNameFor(alias), "sidebarLink_" + alias);
    }

    void placesNameWhatIsMissingOrHoldTheirViews()
    {
        // Nothing registered is a wiring fault of the application, and says so.
        QVERIFY(!m_window->hasInspector());
        QCOMPARE(m_window->inspectorMissing(),
                 QString("The site inspector cannot be shown: no view is registered for it."));
        QCOMPARE(m_window->dashboardMissing(),
                 QString("The applications dashboard cannot be shown: no view is registered for it."));
        QCOMPARE(m_window->servicesMissing(),
                 QString("The services popover cannot be shown: no view is registered for it."));
        int made = 0;
        SitesWindowSlots::registerInspector({QUrl("qrc:/inspector.qml"), [&made] {
                                                 ++made;
                                                 return new QObject;
                                             }});
        makeWindow();
        QVERIFY(m_window->hasInspector());
        QVERIFY(m_window->inspectorMissing().isEmpty());
        QCOMPARE(m_window->inspectorComponent(), QUrl("qrc:/inspector.qml"));
        QCOMPARE(made, 1);
        QCOMPARE(m_window->inspectorModel()->parent(), m_window.get());
        QVERIFY(!m_window->hasDashboard());
    }

    // The selected site's linked remote sites become tabs; a tab shows the view its
    // service registered once the site is loaded, the load's error, or the wiring fault.
    void remoteTabsShowTheRegisteredViewOfEachLinkedSite()
    {
        auto provider = std::make_shared<FakeRemoteProvider>();
        provider->links = {fakeLink("brennock", "blog-prod", "12-34"),
                           fakeLink("plumet", "blog-env", "5-6",
                                    RemoteSiteError{RemoteSiteError::Service::Plumet, RemoteSiteError::Case::Unauthorized, {}}),
                           fakeLink("ftp", "blog-ftp", "7")};
        SitesHooks::shared().remoteSiteProviders = {provider};
        int made = 0;
        QStringList shown;
        SitesWindowSlots::registerRemoteSiteView(
            "brennock", {QUrl("qrc:/brennock.qml"),
                         [&made] {
                             ++made;
                             return new QObject;
                         },
                         [&shown](QObject*, const std::shared_ptr<RemoteSite>& site) {
                             auto named = std::dynamic_pointer_cast<NamedRemoteSite>(site);
                             if (!named)
                                 return false;
                             shown << named->name;
                             return true;
                         }});
        SiteRemoteTabsModel& tabs = *m_window->remoteTabs();
        QVERIFY(!tabs.visible()); // no site selected
        // Every load started so far has answered: a load's answer is applied whenever
        // it comes, so each step waits for the one before.
        // (a queued step can start a load, whose answer is queued in turn).
        const auto settle = [] {
            for (int round = 0; round < 4; ++round) {
                QCoreApplication::sendPostedEvents();
                QThreadPool::globalInstance()->waitForDone();
            }
            QCoreApplication::sendPostedEvents();
        };

        QSignalSpy linked(m_sites.get(), &SitesViewModel::linkedRemoteSitesChanged);
        m_sites->setSelectedSite(m_fixture->blog);
        QVERIFY(linked.wait());
        QVERIFY(tabs.visible());
        QStringList titles;
        for (const QVariant& tab : tabs.tabs())
            titles << tab.toMap().value("title").toString() + "/" + tab.toMap().value("kind").toString();
        // Sorted by name; a link of a type the window has no tab for is left out.
        QCOMPARE(titles, (QStringList{"General/general", "blog-env/plumet", "blog-prod/brennock"}));
        QCOMPARE(tabs.selectedIndex(), 0);
        QVERIFY(!tabs.showsRemote());
        QCOMPARE(tabs.state(), QString());

        QSignalSpy arrived(m_sites.get(), &SitesViewModel::selectedRemoteSiteChanged);
        // The view is made again when the tab changes and when its site arrives; the
        // model and component it reads then are already the new ones.
        QList<QVariantList> remakes;
        connect(&tabs, &SiteRemoteTabsModel::shownRequestChanged, this, [&] {
            remakes << QVariantList{tabs.shownRequest(), tabs.component(), QVariant::fromValue(tabs.model())};
        });
        tabs.select(2);
        QCOMPARE(remakes.size(), 1);
        QCOMPARE(remakes.last().at(1).toUrl(), QUrl());
        QCOMPARE(m_sites->selectedTab()->kind, SitesViewTab::Kind::BrennockSite);
        QCOMPARE(m_sites->selectedTab()->id, QVariant("12-34"));
        QCOMPARE(tabs.selectedIndex(), 2);
        QVERIFY(tabs.tabs().at(2).toMap().value("selected").toBool());
        QVERIFY(tabs.showsRemote());
        QCOMPARE(tabs.state(), QString("loading"));
        QCOMPARE(tabs.component(), QUrl());
        QVERIFY(arrived.wait());
        QCOMPARE(tabs.state(), QString("ready"));
        QCOMPARE(tabs.component(), QUrl("qrc:/brennock.qml"));
        QVERIFY(tabs.model());
        QCOMPARE(tabs.model()->parent(), &tabs);
        QCOMPARE(shown, QStringList{"blog-prod"});
        QCOMPARE(tabs.message(), QString());
        QCOMPARE(remakes.size(), 2);
        QCOMPARE(remakes.last().at(0).toInt(), remakes.first().at(0).toInt() + 1);
        QCOMPARE(remakes.last().at(1).toUrl(), QUrl("qrc:/brennock.qml"));
        QCOMPARE(remakes.last().at(2).value<QObject*>(), tabs.model());

        // No view registered for Plumet: the tab names the wiring fault and loads nothing
        // into a view.
        tabs.select(1);
        QCOMPARE(tabs.state(), QString("unregistered"));
        QCOMPARE(tabs.message(), QString("This Plumet environment cannot be shown: no view is registered for it."));
        QCOMPARE(tabs.model(), nullptr);
        settle();

        // With a view, the load's failure is the tab's message.
        SitesWindowSlots::registerRemoteSiteView(
            "plumet", {QUrl("qrc:/plumet.qml"), [] { return new QObject; },
                       [](QObject*, const std::shared_ptr<RemoteSite>&) { return true; }});
        tabs.select(0);
        settle();
        tabs.select(1);
        settle();
        QCOMPARE(tabs.state(), QString("error"));
        QCOMPARE(tabs.message(), QString("Unauthorized access. Please check your credentials."));
        QCOMPARE(tabs.component(), QUrl());
        settle();

        // Back to Brennock: the site loads again and is handed to the same model.
        tabs.select(2);
        QTRY_COMPARE(tabs.state(), QString("ready"));
        QCOMPARE(shown, (QStringList{"blog-prod", "blog-prod"}));
        QCOMPARE(made, 1);

        // General shows the inspector again; another site without links has no tab bar.
        tabs.select(0);
        QCOMPARE(m_sites->selectedTab()->kind, SitesViewTab::Kind::General);
        QVERIFY(!tabs.showsRemote());
        provider->links.clear();
        m_sites->setSelectedSite(m_fixture->docs);
        QTRY_VERIFY(!tabs.visible());
    }

    void informationLoadsForTheSelection()
    {
        SiteInformationModel& info = *m_window->information();
        QStringList asked;
        info.setFetch([&asked](const KestroSitePtr& site) {
            asked << site->site();
            return QJsonDocument::fromJson(R"({"framework":{"name":"Torvane","debug_mode":"enabled"}})").object();
        });
        info.load(); // nothing selected: no fetch, the empty state
        QVERIFY(!info.loading());
        QVERIFY(!info.hasSections());
        QVERIFY(asked.isEmpty());
        m_sites->setSelectedSite(m_fixture->shop);
        QSignalSpy loaded(&info, &SiteInformationModel::loaded);
        info.load();
        QVERIFY(info.loading());
        QVERIFY(loaded.wait());
        QCOMPARE(asked, QStringList{"shop"});
        const QVariantList sections = info.sections();
        QCOMPARE(sections.size(), 1);
        QCOMPARE(sections.first().toMap().value("label").toString(), QString("Framework"));
        const QVariantList entries = sections.first().toMap().value("entries").toList();
        QCOMPARE(entries.value(0).toMap().value("label").toString(), QString("Debug Mode"));
        QCOMPARE(entries.value(0).toMap().value("kind").toString(), QString("check"));
        QCOMPARE(entries.value(1).toMap().value("text").toString(), QString("Torvane"));
        QCOMPARE(entries.value(0).toMap().value("shown").toString(), QString::fromUtf8("\u2713"));
        QCOMPARE(entries.value(1).toMap().value("shown").toString(), QString("Torvane"));
    }

    // Folded, the section fetches nothing; opening it fetches, and while open a change
    // of the selected site's name fetches again (the same name does not).
    void informationFetchesWhileExpanded()
    {
        SiteInformationModel& info = *m_window->information();
        std::atomic<int> fetches = 0;
        info.setFetch([&fetches](const KestroSitePtr&) {
            ++fetches;
            return QJsonObject();
        });
        QSignalSpy loaded(&info, &SiteInformationModel::loaded);
        // A fetch starts by announcing the spinner at once.
        QSignalSpy started(&info, &SiteInformationModel::changed);
        QVERIFY(!info.expanded());
        m_sites->setSelectedSite(m_fixture->shop);
        QCOMPARE(started.count(), 0);

        info.toggleExpanded();
        QVERIFY(info.expanded());
        QCOMPARE(started.count(), 1);
        QVERIFY(info.loading());
        QVERIFY(loaded.wait());
        QCOMPARE(fetches.load(), 1);

        started.clear();
        m_sites->setSelectedSite(m_fixture->docs);
        QCOMPARE(started.count(), 1);
        QVERIFY(loaded.wait());
        QCOMPARE(fetches.load(), 2);
        started.clear();
        m_sites->setSelectedSite(m_fixture->docs);
        QCOMPARE(started.count(), 0);

        info.toggleExpanded();
        QVERIFY(!info.expanded());
        m_sites->setSelectedSite(m_fixture->blog);
        QCOMPARE(started.count(), 0);
        // Opened again: a fetch for the site selected meanwhile.
        info.toggleExpanded();
        QVERIFY(loaded.wait());
        QCOMPARE(fetches.load(), 3);
    }

    // Folded away the section runs nothing, so it shows no spinner; a fetch the tool does
    // not answer ends at the time limit with the empty state saying why, and the late
    // answer is dropped.
    void informationSpinsOnlyWhileAFetchRunsAndNotPastTheTimeLimit()
    {
        SiteInformationModel& info = *m_window->information();
        QVERIFY(!info.loading());
        m_sites->setSelectedSite(m_fixture->shop);
        QVERIFY(!info.loading());

        std::atomic<bool> release = false;
        info.setFetch([&release](const KestroSitePtr&) {
            QDeadlineTimer limit(10000);
            while (!release && !limit.hasExpired())
                QThread::msleep(10);
            return QJsonDocument::fromJson(R"({"framework":{"name":"Torvane"}})").object();
        });
        info.setTimeLimit(200);
        QSignalSpy loaded(&info, &SiteInformationModel::loaded);
        info.toggleExpanded();
        QVERIFY(info.loading());
        QVERIFY(loaded.wait(5000));
        QVERIFY(!info.loading());
        QVERIFY(info.timedOut());
        QVERIFY(!info.hasSections());
        QCOMPARE(info.emptyHelpRichText(), QString("The site tool did not answer within 1 s."));

        release = true;
        QTest::qWait(300);
        QVERIFY(!info.hasSections());
        QCOMPARE(loaded.count(), 1);
        QThreadPool::globalInstance()->waitForDone();

        // The next opening fetches again; an answer in time leaves no trace of the first.
        info.toggleExpanded();
        info.toggleExpanded();
        QVERIFY(loaded.wait(5000));
        QVERIFY(!info.timedOut());
        QVERIFY(info.hasSections());
        QVERIFY(info.emptyHelpRichText().contains("documentation"));
    }

    void searchHighlightsTitlesAndPaths_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("html");
        const QString on = "<b><font color=\"#0a64d8\">";
        const QString off = "</font></b>";
        QTest::newRow("no search") << "" << "shop.test" << "shop.test";
        QTest::newRow("blank search") << "   " << "shop.test" << "shop.test";
        QTest::newRow("one match") << "hop" << "shop.test" << "s" + on + "hop" + off + ".test";
        QTest::newRow("spaces around the search") << "  hop " << "shop.test" << "s" + on + "hop" + off + ".test";
        QTest::newRow("case and accents of the text kept")
            << "cafe" << QString::fromUtf8("Le CAF\xc3\x89.test") << "Le " + on + QString::fromUtf8("CAF\xc3\x89") + off + ".test";
        QTest::newRow("matches in a row") << "ab" << "ababab" << on + "ab" + off + on + "ab" + off + on + "ab" + off;
        QTest::newRow("no overlapping matches") << "aa" << "aaa" << on + "aa" + off + "a";
        QTest::newRow("markup in the text escaped") << "&" << "<a&b>" << "&lt;a" + on + "&amp;" + off + "b&gt;";
        QTest::newRow("home folder path") << "sites" << "~/Sites/shop" << "~/" + on + "Sites" + off + "/shop";
        QTest::newRow("no match") << "zz" << "blog.test" << "blog.test";
        QTest::newRow("empty text") << "blog" << "" << "";
    }

    void searchHighlightsTitlesAndPaths()
    {
        QFETCH(QString, search);
        QFETCH(QString, text);
        QFETCH(QString, html);
        m_window->setSearchText(search);
        QCOMPARE(browser().highlighted(text, QColor("#0a64d8")), html);
    }

    void cardsAndRowsKeepOneFaviconAndPreviewPerSite()
    {
        const QString shopId = m_fixture->shop->id();
        auto* favicon = qobject_cast<SiteFaviconViewModel*>(browser().favicon(shopId));
        QVERIFY(favicon);
        QCOMPARE(favicon->initial(), QString("S"));
        QCOMPARE(favicon->siteId(), shopId);
        // The recording services give no favicon store: the tile keeps the initial.
        QVERIFY(!favicon->hasImage());
        auto* aliasFavicon = qobject_cast<SiteFaviconViewModel*>(browser().favicon(m_fixture->alias->id()));
        QVERIFY(aliasFavicon && aliasFavicon != favicon);
        auto* preview = qobject_cast<HeroSitePreview*>(browser().preview(shopId));
        QVERIFY(preview);
        QVERIFY(!preview->isVisible()); // made when the card comes on screen
        // Rebuilt sections (a search, then none) keep the same objects.
        m_window->setSearchText("sh");
        m_window->setSearchText("");
        QCOMPARE(browser().favicon(shopId), static_cast<QObject*>(favicon));
        QCOMPARE(browser().preview(shopId), static_cast<QObject*>(preview));
        QVERIFY(browser().favicon(m_fixture->blog->id()) != favicon);
        // A site the browser does not know has neither.
        QVERIFY(!browser().favicon("/nowhere/ghost"));
        QVERIFY(!browser().preview("/nowhere/ghost"));
        // Reloaded at a new address, the site keeps its favicon tile (same id) and gets a
        // new preview, which loads again.
        auto moved = site("shop", m_fixture->shop->path(), "https://shop.test", "8.4", "X");
        QCOMPARE(moved->id(), shopId);
        m_sites->setParkedSites({m_fixture->blog, moved, m_fixture->api, m_fixture->docs});
        QCOMPARE(browser().favicon(shopId), static_cast<QObject*>(favicon));
        QVERIFY(browser().preview(shopId) != static_cast<QObject*>(preview));
        QCOMPARE(browser().preview(shopId), browser().preview(shopId));
    }

    void agentBadgesFollowTheAgentActivity()
    {
        // The recording services' busy set.
        m_rec.busy = {"docs"};
        QVERIFY(familyOf(m_fixture->docs->id()).value("agentRunning").toBool());
        QVERIFY(!familyOf(m_fixture->blog->id()).value("agentRunning").toBool());
        QCOMPARE(browser().agentRunningText(), QString("Agent running"));
        // The application's services read the sites whose agents are at work, by site key.
        const SitesBrowserServices application = SitesBrowserServices::application(*m_sites);
        QVERIFY(!application.isAgentRunning("blog"));
        QSignalSpy changed(&browser(), &SitesBrowserModel::changed);
        AgentActivityStore::shared().setBusy("blog.test", true);
        QVERIFY(changed.count() >= 1); // the cards and rows are rebuilt
        QVERIFY(application.isAgentRunning("blog"));
        QVERIFY(!application.isAgentRunning("shop"));
        AgentActivityStore::shared().setBusy("blog.test", false);
        QVERIFY(!application.isAgentRunning("blog"));
    }

    void sidebarScrollsToASiteWhoseFavouriteFlagChanged()
    {
        // Sites with their per-site records, as the loader makes them.
        auto record = std::make_shared<SiteConfiguration>(m_fixture->root + "/Sites/fav/", false);
        auto fav = std::make_shared<KestroSite>(KestroSite::Fields{record, "fav", {}, "http://fav.test",
                                                                   makeFolder(m_fixture->root + "/Sites/fav"), "8.3"});
        auto otherRecord = std::make_shared<SiteConfiguration>(m_fixture->root + "/Sites/other/", true);
        auto other = std::make_shared<KestroSite>(KestroSite::Fields{
            otherRecord, "other", {}, "http://other.test", makeFolder(m_fixture->root + "/Sites/other"), "8.3"});
        m_sites->setParkedSites(m_fixture->parked() << fav << other);
        SitesSidebarModel& sidebar = *m_window->sidebar();
        QSignalSpy scrolls(&sidebar, &SitesSidebarModel::scrollTargetChanged);

        // An assignment that keeps the flag is no change: no scroll.
        otherRecord->setFavorite(true);
        QTest::qWait(SitesSidebarModel::favouriteScrollDelayMs + 100);
        QCOMPARE(scrolls.count(), 0);

        // A change scrolls to the row, not at once but after the delay.
        record->setFavorite(true);
        QCOMPARE(sidebar.scrollTargetSiteId(), QString());
        const int sidebarRequest = sidebar.scrollRequest();
        QTRY_COMPARE(sidebar.scrollTargetSiteId(), fav->id());
        QCOMPARE(scrolls.count(), 1);
        QCOMPARE(sidebar.scrollRequest(), sidebarRequest + 1);
        sidebar.scrollDone();
        QCOMPARE(sidebar.scrollTargetSiteId(), QString());

        // Back again: a second scroll; records of a reload are followed too.
        record->setFavorite(false);
        QTRY_COMPARE(sidebar.scrollTargetSiteId(), fav->id());
        sidebar.scrollDone();
        auto reloadedRecord = std::make_shared<SiteConfiguration>(m_fixture->root + "/Sites/other/", true);
        auto reloaded = std::make_shared<KestroSite>(KestroSite::Fields{
            reloadedRecord, "other", {}, "http://other.test", m_fixture->root + "/Sites/other", "8.3"});
        m_sites->setParkedSites(m_fixture->parked() << reloaded);
        reloadedRecord->setFavorite(false);
        QTRY_COMPARE(sidebar.scrollTargetSiteId(), reloaded->id());
        sidebar.scrollDone();

        // Filing a site under "Favorites" through the groups is no flag change.
        const int before = scrolls.count();
        browser().toggleSiteInGroup(m_fixture->docs, "Favorites");
        QTest::qWait(SitesSidebarModel::favouriteScrollDelayMs + 100);
        QCOMPARE(scrolls.count(), before);
    }
};

QTEST_GUILESS_MAIN(SitesModelsTest)
#include "tst_sites_models.moc"
