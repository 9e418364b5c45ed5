// The sites browser's rules as values: sort orders with their tie-breaks and folder
// dates, families, sections and groups, the adaptive grid, keys and type-ahead, texts,
// the toolbar and the site information.
#include "SitesWindowFixture.h"

#include "siteswindow/inspector/AdaptiveSiteGridLayout.h"
#include "SiteInformation.h"
#include "SitesBrowserTexts.h"
#include "SitesKeyboard.h"
#include "SitesSections.h"
#include "SitesSortOrder.h"
#include "SitesToolbar.h"
#include "core/UserDefaults.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonValue>
#include <QTest>

#include <sys/time.h>

using namespace zenk;
using namespace sitewindowtest;

namespace {

// Compares the results of the functions that order, group, lay out, label and key-navigate the
// sites with fixed expectations, without opening a window. Small helpers turn compact strings into
// site objects and turn site lists back into names, so an order can be compared as a list of
// strings. Slots whose name ends in _data fill a table, and Qt Test runs the matching slot once
// for each row. Two things outlive a single call: the stored user defaults, which the settings
// test removes before and after use, and the shared folder-date cache, whose first reading the
// date test relies on.
QStringList names(const QList<KestroSitePtr>& sites)
{
    QStringList out;
    for (const auto& s : sites)
        out << s->site();
    return out;
}

// Sites named by their entries: "name|url|php|path".
QList<KestroSitePtr> sitesFrom(const QStringList& specs)
{
    QList<KestroSitePtr> out;
    for (const QString& spec : specs) {
        const QStringList f = spec.split('|');
        out << site(f.value(0), f.value(3, "/nowhere/" + f.value(0)), f.value(1), f.value(2));
    }
    return out;
}

// Sets a folder's modification time.
bool setModified(const QString& path, const QDateTime& when)
{
    // utimes takes the access time first and the modification time second; both get the same whole
    // second here. It returns 0 on success, so callers can wrap this helper in QVERIFY.
    struct timeval times[2];
    times[0].tv_sec = times[1].tv_sec = when.toSecsSinceEpoch();
    times[0].tv_usec = times[1].tv_usec = 0;
    // The encoded name is a temporary that lives until the end of this statement, so its pointer
    // stays valid for the whole call.
    return ::utimes(QFile::encodeName(path).constData(), times) == 0;
}

// Builds an optional date from a small offset so that table rows can stay plain integers. A
// negative offset means no date; 20 and 10 give two moments ten seconds apart, and only that
// distance matters to the comparisons.
std::optional<QDateTime> at(int seconds)
{
    if (seconds < 0)
        return std::nullopt;
    return QDateTime::fromSecsSinceEpoch(1'700'000'000 + seconds);
}

} // namespace

// Qt Test finds the tests through the meta object, so each one has to be a private slot of this
// class. A slot and its table share a name apart from the _data suffix; renaming only one of them
// breaks the pairing.
class SitesRulesTest : public QObject {
    Q_OBJECT

private slots:
    // An invalid QVariant stands for a key that is not stored. The damaged rows fix the fallbacks:
    // "List " differs from "list" by a capital and a trailing blank and must read as grid, an
    // unknown sort order reads as none, and a links value that is no truth value reads as true.
    void storedSettingsReadDefensively_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("read");
        QTest::newRow("mode absent") << "sites_display_mode" << QVariant() << "grid";
        QTest::newRow("mode list") << "sites_display_mode" << QVariant("list") << "list";
        QTest::newRow("mode damaged") << "sites_display_mode" << QVariant("List ") << "grid";
        QTest::newRow("sort absent") << "sites_sort_order" << QVariant() << "none";
        QTest::newRow("sort php") << "sites_sort_order" << QVariant("phpVersion") << "phpVersion";
        QTest::newRow("sort damaged") << "sites_sort_order" << QVariant("newest") << "none";
        QTest::newRow("links absent") << "sites_show_links" << QVariant() << "true";
        QTest::newRow("links false") << "sites_show_links" << QVariant(false) << "false";
        QTest::newRow("links not a truth value") << "sites_show_links" << QVariant("maybe") << "true";
    }

    // One text column serves three settings of different types: the enums are compared through
    // their raw strings and the flag as "true" or "false".
    void storedSettingsReadDefensively()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QFETCH(QString, read);
        // The key is cleared first so that the absent rows really test absence. A failing QCOMPARE
        // leaves the slot at once and skips the removal at the end, so the start cannot rely on an
        // earlier row having tidied up.
        UserDefaults::remove(key);
        if (stored.isValid())
            UserDefaults::setValue(key, stored);
        QString value;
        if (key == "sites_display_mode")
            value = rawValue(sitessettings::displayMode());
        else if (key == "sites_sort_order")
            value = rawValue(sitessettings::sortOrder());
        else
            value = sitessettings::showLinkedApplications() ? "true" : "false";
        QCOMPARE(value, read);
        UserDefaults::remove(key);
    }

    // Flattens the menu into one list with "-" between neighbouring groups, so a single comparison
    // covers titles, order and grouping. The expected list has one dash: None stands alone and the
    // other orders form the second group.
    void sortMenuReadsInItsGroups()
    {
        QStringList titles;
        const auto sections = sortMenuSections();
        for (qsizetype i = 0; i < sections.size(); ++i) {
            for (SitesSortOrder o : sections.at(i)) {
                titles << menuTitle(o);
                // The raw string is what the settings store, so each order offered in the menu has
                // to survive the trip to its raw value and back.
                QCOMPARE(sortOrderFromRaw(rawValue(o)), o);
            }
            if (i + 1 < sections.size())
                titles << "-";
        }
        QCOMPARE(titles, (QStringList{"None", "-", "Name", "PHP Version", "Node Version", "Path", "Date Modified",
                                      "Date Created"}));
    }

    void displayUrlDropsEverySchemeOccurrence_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("shown");
        QTest::newRow("http") << "http://blog.test" << "blog.test";
        QTest::newRow("https with path") << "https://shop.test/" << "shop.test/";
        QTest::newRow("inside the query too") << "https://a.test/?next=http://b.test" << "a.test/?next=b.test";
        QTest::newRow("no scheme") << "plain.test" << "plain.test";
    }

    void displayUrlDropsEverySchemeOccurrence()
    {
        QFETCH(QString, url);
        // QTEST fetches the named column itself and compares it with the first argument, which is
        // why "shown" has no QFETCH of its own.
        QTEST(displayUrl(url), "shown");
    }

    // Sites are written as specs and the expected order as names alone. The sort order travels
    // through the table as an int and is cast back in the test slot.
    void sortOrdersOrderSites_data()
    {
        QTest::addColumn<int>("order");
        QTest::addColumn<QStringList>("sites");
        QTest::addColumn<QStringList>("expected");
        const int name = int(SitesSortOrder::name), php = int(SitesSortOrder::phpVersion),
                  path = int(SitesSortOrder::path), none = int(SitesSortOrder::none);
        // Version parts compare as numbers, so 7.4 comes before 8.4 and 8.4 before 8.10; a text
        // comparison would put 8.10 ahead of 8.4. The site without a version goes last although an
        // empty string would sort first.
        QTest::newRow("versions are numbers, blanks last")
            << php << QStringList{"a|http://a.test|8.4", "b|http://b.test|", "c|http://c.test|8.10", "d|http://d.test|7.4"}
            << QStringList{"d", "a", "c", "b"};
        // With equal versions the display URL decides: alpha, Beta, Zeta gives y, x, z. A
        // case-sensitive comparison would put the capitals first and give x, z, y.
        QTest::newRow("equal versions by display url, any case")
            << php << QStringList{"z|http://Zeta.test|8.2", "y|http://alpha.test|8.2", "x|http://Beta.test|8.2"}
            << QStringList{"y", "x", "z"};
        QTest::newRow("name ignores the scheme")
            << name << QStringList{"later|http://zoo.test|8.2", "first|https://apple.test|8.2"} << QStringList{"first", "later"};
        // The two keys are equal once case is ignored, so the sort has to be stable: the input
        // order one, two must come out unchanged.
        QTest::newRow("hosts differing in case keep their order")
            << name << QStringList{"one|http://Same.test|8.2", "two|http://same.test|8.2"} << QStringList{"one", "two"};
        // The fourth field of x is one space, which counts as blank and sends the site behind /a
        // and /b, although a space sorts before a slash.
        QTest::newRow("blank path last")
            << path << QStringList{"x|http://x.test|8.2| ", "y|http://y.test|8.2|/b", "z|http://z.test|8.2|/a"}
            << QStringList{"z", "y", "x"};
        QTest::newRow("none keeps the order")
            << none << QStringList{"b|http://b.test|8", "a|http://a.test|7"} << QStringList{"b", "a"};
    }

    void sortOrdersOrderSites()
    {
        QFETCH(int, order);
        QFETCH(QStringList, sites);
        QTEST(names(sortedSites(sitesFrom(sites), SitesSortOrder(order))), "expected");
    }

    // The sign column holds -1, 0 or 1. The pair 8.9 and 8.10 appears twice to show what the
    // numeric flag does: by value 9 is less than 10, while as text '9' follows '1' and the result
    // flips. Leading zeros do not count, so 007 equals 7.
    void numericKeysCompareByValue_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("numeric");
        QTest::addColumn<int>("sign");
        QTest::newRow("9 before 10") << "9" << "10" << true << -1;
        QTest::newRow("18 after 10") << "18" << "10" << true << 1;
        QTest::newRow("8.9 before 8.10") << "8.9" << "8.10" << true << -1;
        QTest::newRow("text order without numeric") << "8.9" << "8.10" << false << 1;
        QTest::newRow("leading zeros") << "007" << "7" << true << 0;
        QTest::newRow("case ignored") << "ABC" << "abc" << false << 0;
    }

    void numericKeysCompareByValue()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, numeric);
        QFETCH(int, sign);
        const int c = compareCaseInsensitive(a, b, numeric);
        // Only the sign of the result is compared, so the function remains free to return any
        // negative or positive number.
        QCOMPARE(c < 0 ? -1 : c > 0 ? 1 : 0, sign);
    }

    // Offsets are in seconds and -1 means no date. A true aFirst means that a goes before b. A
    // date wins over no date whatever the URLs say, and the URLs decide only when both dates are
    // equal or both are absent.
    void datesNewestFirstAbsentLast_data()
    {
        QTest::addColumn<int>("a"); // seconds, -1 absent
        QTest::addColumn<int>("b");
        QTest::addColumn<QString>("urlA");
        QTest::addColumn<QString>("urlB");
        QTest::addColumn<bool>("aFirst");
        QTest::newRow("newer first") << 20 << 10 << "http://a.test" << "http://b.test" << true;
        QTest::newRow("older after") << 10 << 20 << "http://a.test" << "http://b.test" << false;
        QTest::newRow("a date beats none") << 10 << -1 << "http://z.test" << "http://a.test" << true;
        QTest::newRow("none after a date") << -1 << 10 << "http://a.test" << "http://z.test" << false;
        QTest::newRow("both absent by url") << -1 << -1 << "http://a.test" << "http://b.test" << true;
        QTest::newRow("equal by url") << 5 << 5 << "https://b.test" << "http://a.test" << false;
    }

    void datesNewestFirstAbsentLast()
    {
        QFETCH(int, a);
        QFETCH(int, b);
        QFETCH(QString, urlA);
        QFETCH(QString, urlB);
        QTEST(compareSortDates(at(a), at(b), urlA, urlB), "aFirst");
    }

    // Uses real folders, because the dates come from the file system. The shared cache keeps what
    // it read first, so each path below belongs to this test alone; a path read earlier in the run
    // would bring its old dates along.
    void folderDatesAreReadOncePerRun()
    {
        const QString root = test::testRoot() + "/dates";
        const QString older = makeFolder(root + "/older");
        const QString newer = makeFolder(root + "/newer");
        // Moves one folder two days back so that the order does not depend on how quickly the two
        // folders were created.
        QVERIFY(setModified(older, QDateTime::currentDateTime().addDays(-2)));
        auto a = site("older", older);
        auto b = site("newer", newer);
        auto missing = site("missing", root + "/gone");
        // This first sort also fills the cache. The site whose folder does not exist has no date,
        // so it goes last although it stands in the middle of the input.
        QCOMPARE(names(sortedSites({a, missing, b}, SitesSortOrder::dateModified)), (QStringList{"newer", "older", "missing"}));
        // Touching the older folder later does not move it: its first dates stay.
        QVERIFY(setModified(older, QDateTime::currentDateTime().addDays(1)));
        QCOMPARE(names(sortedSites({a, missing, b}, SitesSortOrder::dateModified)), (QStringList{"newer", "older", "missing"}));
        // For a folder that does not exist the cache returns an entry with an empty modification
        // date and does not fail.
        QVERIFY(!SiteSortMetadataCache::shared().metadata(root + "/gone").modified);
        // Without a birth time from the file system the creation order falls back to the
        // display URLs, and a folder with one goes first.
        const SiteSortMetadata meta = SiteSortMetadataCache::shared().metadata(older);
        QVERIFY(meta.modified.has_value());
        if (!meta.created)
            QCOMPARE(names(sortedSites({b, a}, SitesSortOrder::dateCreated)), (QStringList{"newer", "older"}));
    }

    // The linked column is the list the family carries, shows tells whether it is visible and
    // toggle whether the user may open or close it. The toggle is offered only in list mode with
    // the setting off and no search running, since otherwise the visibility is already decided.
    void familiesFollowModeSettingAndSearch_data()
    {
        QTest::addColumn<bool>("list");
        QTest::addColumn<bool>("showLinks");
        QTest::addColumn<QString>("search");
        QTest::addColumn<bool>("expanded");
        QTest::addColumn<QStringList>("linked");
        QTest::addColumn<bool>("shows");
        QTest::addColumn<bool>("toggle");
        QTest::newRow("grid never shows rows") << false << false << "" << true << QStringList{"b-one", "a-two"} << false << false;
        QTest::newRow("list with the setting on") << true << true << "" << false << QStringList{"b-one", "a-two"} << true << false;
        QTest::newRow("list closed by default") << true << false << "" << false << QStringList{"b-one", "a-two"} << false << true;
        QTest::newRow("list opened by hand") << true << false << "" << true << QStringList{"b-one", "a-two"} << true << true;
        // The text matches one link but not the parent, so the family shrinks to that link and
        // opens by itself. In the next row the parent matches and neither link does, and both
        // links stay.
        QTest::newRow("search for one link") << true << false << "a-two" << false << QStringList{"a-two"} << true << false;
        QTest::newRow("search for the parent") << true << false << "parent" << false << QStringList{"b-one", "a-two"} << true << false;
        QTest::newRow("blank search is none") << true << false << "   " << false << QStringList{"b-one", "a-two"} << false << true;
    }

    // Builds one parent with two links and derives the family from a state filled in from the row.
    // The links are given in the order b-one, a-two, so that sorting by name later produces a
    // visible change.
    void familiesFollowModeSettingAndSearch()
    {
        QFETCH(bool, list);
        QFETCH(bool, showLinks);
        QFETCH(QString, search);
        QFETCH(bool, expanded);
        QFETCH(bool, shows);
        QFETCH(bool, toggle);
        auto parent = site("parent", "/p/parent");
        parent->setLinks({site("b-one", "/l/b-one"), site("a-two", "/l/a-two")});
        SitesBrowserState state;
        state.displayMode = list ? SitesDisplayMode::list : SitesDisplayMode::grid;
        state.showLinkedApplications = showLinks;
        state.searchText = search;
        // The predicate trims the search as the blank row needs: three spaces become an empty
        // string, which each name contains, so nothing is filtered out.
        state.matchesSearch = [search](const KestroSitePtr& s) { return s->site().contains(search.trimmed()); };
        if (expanded)
            state.expandedSiteIds.insert(parent->id());
        const SiteFamily family = familyFor(parent, state);
        QTEST(names(family.linkedSites), "linked");
        QCOMPARE(family.showsLinkedSites, shows);
        QCOMPARE(family.allowsLinkedSiteToggle, toggle);
        // Sorted by the current order like every list.
        state.sortOrder = SitesSortOrder::name;
        // The row that searches for one link leaves a single entry, where an order could not be
        // checked, so the comparison is limited to families that still have both links.
        if (names(family.linkedSites).size() == 2)
            QCOMPARE(names(familyFor(parent, state).linkedSites), (QStringList{"a-two", "b-one"}));
    }

    // Each path is unique, so a site's group follows from its path alone. The group map
    // deliberately holds a path without a site, a group whose only path has no site, and an empty
    // group.
    void sectionsFavouritesGroupsUngrouped()
    {
        const QList<KestroSitePtr> all = sitesFrom({"a|http://a.test|8|/s/a", "b|http://b.test|8|/s/b",
                                                    "c|http://c.test|8|/s/c", "d|http://d.test|8|/s/d"});
        SitesBrowserState state;
        state.filteredSites = all;
        state.groups = {{"Favorites", {"/s/c"}}, {"gamma", {"/s/a"}}, {"Beta", {"/s/b", "/s/gone"}}, {"alpha", {"/s/none"}}, {"empty", {}}};
        state.collapsed = {"Beta"};
        // Renders a section as its name, a collapsed mark and the number of families, for example
        // "Beta (collapsed):1". A collapsed section still reports its full count.
        auto titles = [](const QList<SiteSection>& sections) {
            QStringList out;
            for (const auto& s : sections)
                out << s.groupName + (s.isExpanded ? "" : " (collapsed)") + ":" + QString::number(s.families.size());
            return out;
        };
        // Favorites leads and Ungrouped closes the list, with the other groups by name between
        // them. Beta counts 1 because /s/gone matches no site, and alpha and empty have no
        // matching site and so get no section. Only d is left for Ungrouped.
        QCOMPARE(titles(browserSections(state)), (QStringList{"Favorites:1", "Beta (collapsed):1", "gamma:1", "Ungrouped:1"}));
        // A search expands every section; the navigation order then walks them all.
        state.searchText = "x";
        QCOMPARE(titles(browserSections(state)), (QStringList{"Favorites:1", "Beta:1", "gamma:1", "Ungrouped:1"}));
        // Clearing the search brings the stored collapse of Beta back into force. Site b is
        // therefore missing from the navigation order that follows, so arrow keys cannot land on a
        // hidden card.
        state.searchText.clear();
        QCOMPARE(names(navigationOrder(browserSections(state), SitesDisplayMode::grid)), (QStringList{"c", "a", "d"}));
        // Only the default group: one "Ungrouped" section; nothing filtered: no section.
        state.groups = {{"Favorites", {}}};
        QCOMPARE(titles(browserSections(state)), (QStringList{"Ungrouped:4"}));
        state.filteredSites.clear();
        QVERIFY(browserSections(state).isEmpty());
        // The sidebar keeps the map's order and shows a path stored twice in both.
        const SiteGroupMap twice{{"Favorites", {"/s/a"}}, {"work", {"/s/a", "/s/b"}}};
        QStringList sidebar;
        for (const auto& s : sidebarSections(twice, all))
            sidebar << s.title + ":" + names(s.sites).join(",");
        QCOMPARE(sidebar, (QStringList{"Favorites:a", "work:a,b", "Ungrouped:c,d"}));
    }

    // Each step works on the map returned by the step before, so the order of these calls matters.
    // The rule behind them is that a site moved into one group through these functions leaves the
    // group it was in.
    void groupMenuAndMoves()
    {
        SiteGroupMap groups{{"Favorites", {}}, {"apple", {}}, {"Banana", {"/s/x"}}};
        auto menu = [&](const QString& path) {
            QStringList out;
            for (const auto& e : addSiteToEntries(groups, path))
                out << e.name + (e.checked ? "*" : "");
            return out;
        };
        // The entries come in the order Banana, Favorites, apple, with capitals before small
        // letters, not in the order written above. The star marks the group that holds the path.
        QCOMPARE(menu("/s/x"), (QStringList{"Banana*", "Favorites", "apple"}));
        // Choosing another group moves the site: /s/x enters Favorites and leaves Banana. Choosing
        // the same group a second time takes it out without returning it to Banana.
        groups = toggleSiteInGroup(groups, "/s/x", "Favorites");
        QCOMPARE(groups.value("Favorites"), QStringList{"/s/x"});
        QCOMPARE(groups.value("Banana"), QStringList{});
        groups = toggleSiteInGroup(groups, "/s/x", "Favorites");
        QCOMPARE(groups.value("Favorites"), QStringList{});
        // value() gives an empty list for a missing key as well, so the comparisons above cannot
        // tell an emptied group from a removed one; contains() can.
        QVERIFY(groups.contains("Banana")); // no group is ever removed
        // An empty name is accepted and makes a group like any other.
        groups = createGroup(groups, "/s/x", "");
        QCOMPARE(groups.value(""), QStringList{"/s/x"});
        // The name already exists, so the existing group receives the site and the site leaves the
        // unnamed one. Repeating the call leaves one entry: it neither adds a duplicate nor
        // toggles the site off.
        groups = createGroup(groups, "/s/x", "apple");
        QCOMPARE(groups.value(""), QStringList{});
        QCOMPARE(groups.value("apple"), QStringList{"/s/x"});
        groups = createGroup(groups, "/s/x", "apple");
        QCOMPARE(groups.value("apple"), QStringList{"/s/x"});
        QCOMPARE(toggleCollapsed({"A"}, "A"), QSet<QString>{});
        QCOMPARE(toggleCollapsed({}, "A"), QSet<QString>{"A"});
    }

    // The widths follow from a least card width of 200, gaps of 16 and at most three columns. Two
    // columns need 2 * 200 + 16 = 416, so 400 gives one card of 400 and 430 gives two of (430 -
    // 16) / 2 = 207.
    void gridColumnRule_data()
    {
        QTest::addColumn<double>("available");
        QTest::addColumn<double>("reference");
        QTest::addColumn<int>("columns");
        QTest::addColumn<double>("cardWidth");
        QTest::newRow("400") << 400.0 << 0.0 << 1 << 400.0;
        QTest::newRow("430") << 430.0 << 0.0 << 2 << 207.0;
        QTest::newRow("616") << 616.0 << 0.0 << 2 << 300.0;
        QTest::newRow("631") << 631.0 << 0.0 << 2 << 307.5;
        // Three columns need 3 * 200 + 2 * 16 = 632, so this is the exact switching point; at 631
        // there are still two columns of 307.5.
        QTest::newRow("632") << 632.0 << 0.0 << 3 << 200.0;
        // Four cards would fit here, since 4 * 200 + 3 * 16 = 848, but the count stops at three
        // and the cards grow instead.
        QTest::newRow("900") << 900.0 << 0.0 << 3 << (900.0 - 32) / 3;
        QTest::newRow("1200") << 1200.0 << 0.0 << 3 << (1200.0 - 32) / 3;
        // A card does not shrink below 200, so in a space of 150 the single column is wider than
        // the space.
        QTest::newRow("narrower than a card") << 150.0 << 0.0 << 1 << 200.0;
        QTest::newRow("not measured, no proposal") << 0.0 << 0.0 << 1 << 200.0;
        // An available width of 0 means not measured yet, and the proposed width takes its place.
        // The measured width wins when there is one.
        QTest::newRow("not measured, proposal decides") << 0.0 << 700.0 << 3 << (700.0 - 32) / 3;
        // Neither a NaN width nor an infinite proposal may reach the division; the result is the
        // same single card of 200 as with no width at all.
        QTest::newRow("not a number") << qQNaN() << qInf() << 1 << 200.0;
    }

    void gridColumnRule()
    {
        QFETCH(double, available);
        QFETCH(double, reference);
        AdaptiveSiteGridLayout layout;
        layout.availableWidth = available;
        const auto c = layout.columns(reference);
        QTEST(c.count, "columns");
        QFETCH(double, cardWidth);
        // Dividing by three leaves fractions such as 289.33, so the widths are compared within a
        // tolerance, and a failure prints the width that was computed.
        QVERIFY2(qAbs(c.cardWidth - cardWidth) < 1e-9, qPrintable(QString::number(c.cardWidth)));
    }

    // The measured width of 632 gives three columns of 200 for all checks here, even though 900 is
    // proposed. The proposal only sets the reported width, and without one the width is that of a
    // single card.
    void gridMeasuresAndPlacesRows()
    {
        AdaptiveSiteGridLayout layout;
        layout.availableWidth = 632;
        // Only card 1 is taller, which shows that a row takes the height of its tallest card.
        const auto heights = [](int index, double) { return index == 1 ? 120.0 : 100.0; };
        QCOMPARE(layout.sizeThatFits(900.0, 0, heights), QSizeF(0, 0));
        // Five cards in three columns: rows of 120 (tallest) and 100, one gap of 16.
        QCOMPARE(layout.sizeThatFits(900.0, 5, heights), QSizeF(900, 236));
        QCOMPARE(layout.sizeThatFits(std::nullopt, 5, heights).width(), 200.0);
        const QList<QRectF> frames = layout.place(QRectF(10, 20, 900, 500), 5, heights);
        QCOMPARE(frames.size(), 5);
        QCOMPARE(frames.at(0), QRectF(10, 20, 200, 120));
        // One column step is 200 + 16 = 216. Card 2 asks for a height of 100 but gets the 120 of
        // its row, so the cards of a row end level.
        QCOMPARE(frames.at(2), QRectF(10 + 2 * 216, 20, 200, 120));
        // Card 3 opens the second row at 120 + 16 = 136 below the top of the bounds, and that row
        // falls back to a height of 100.
        QCOMPARE(frames.at(3), QRectF(10, 20 + 136, 200, 100));
        QVERIFY(layout.place(QRectF(0, 0, 100, 100), 0, heights).isEmpty());
    }

    // Each row gives a key press, whether a site is selected and whether the type-ahead buffer is
    // empty. Where the action is none, handled is false, so that the key can go on to others. The
    // modifier names follow Qt on macOS, where ControlModifier is the Command key and MetaModifier
    // the Control key.
    void keyTable_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("selection");
        QTest::addColumn<bool>("bufferEmpty");
        QTest::addColumn<int>("action");
        QTest::addColumn<bool>("handled");
        using A = BrowserKeyEffect::Action;
        QTest::newRow("down") << int(Qt::Key_Down) << "" << 0 << false << true << int(A::moveDown) << true;
        QTest::newRow("up with shift") << int(Qt::Key_Up) << "" << int(Qt::ShiftModifier) << false << true << int(A::moveUp) << true;
        QTest::newRow("command arrow ignored") << int(Qt::Key_Down) << "" << int(Qt::ControlModifier) << true << true << int(A::none) << false;
        QTest::newRow("option letter ignored") << int(Qt::Key_A) << "a" << int(Qt::AltModifier) << true << true << int(A::none) << false;
        QTest::newRow("control letter ignored") << int(Qt::Key_A) << "a" << int(Qt::MetaModifier) << true << true << int(A::none) << false;
        QTest::newRow("return opens the selection") << int(Qt::Key_Return) << "\r" << 0 << true << true << int(A::openSelected) << true;
        QTest::newRow("return without selection") << int(Qt::Key_Return) << "\r" << 0 << false << true << int(A::none) << false;
        // Qt sets KeypadModifier for keys on the number pad. It must not count as a shortcut
        // modifier, or this Enter would be ignored like the Command and Option rows.
        QTest::newRow("keypad enter opens") << int(Qt::Key_Enter) << "\r" << int(Qt::KeypadModifier) << true << true << int(A::openSelected) << true;
        QTest::newRow("keypad enter without selection") << int(Qt::Key_Enter) << "\r" << 0 << false << true << int(A::none) << false;
        QTest::newRow("backspace shortens") << int(Qt::Key_Backspace) << "" << 0 << false << false << int(A::typeAheadDelete) << true;
        // With nothing to delete the key is left unhandled, unlike Escape, which is handled even
        // when the buffer is empty.
        QTest::newRow("backspace on empty") << int(Qt::Key_Backspace) << "" << 0 << false << true << int(A::none) << false;
        QTest::newRow("escape always") << int(Qt::Key_Escape) << "" << 0 << false << true << int(A::clearTypeAhead) << true;
        QTest::newRow("letter") << int(Qt::Key_D) << "d" << 0 << false << true << int(A::typeAhead) << true;
        QTest::newRow("shifted letter") << int(Qt::Key_D) << "D" << int(Qt::ShiftModifier) << false << true << int(A::typeAhead) << true;
        QTest::newRow("accented letter") << int(Qt::Key_Eacute) << "\u00e9" << 0 << false << true << int(A::typeAhead) << true;
        // A space is a character too, but it does not start or extend type-ahead. The same holds
        // for the tab and for a press that delivers two characters at once.
        QTest::newRow("space") << int(Qt::Key_Space) << " " << 0 << true << true << int(A::none) << false;
        QTest::newRow("tab") << int(Qt::Key_Tab) << "\t" << 0 << true << true << int(A::none) << false;
        QTest::newRow("no characters") << int(Qt::Key_Left) << "" << 0 << true << true << int(A::none) << false;
        QTest::newRow("two characters") << int(Qt::Key_unknown) << "ab" << 0 << true << true << int(A::none) << false;
    }

    void keyTable()
    {
        QFETCH(int, key);
        QFETCH(QString, text);
        QFETCH(int, modifiers);
        QFETCH(bool, selection);
        QFETCH(bool, bufferEmpty);
        const BrowserKeyEffect effect = keyEffect(BrowserKeyPress::fromQt(key, text, modifiers), selection, bufferEmpty);
        QTEST(int(effect.action), "action");
        QTEST(effect.handled, "handled");
    }

    // Targets are indexes into the three sites a, b, c. The ends do not wrap around: down on c
    // stays at 2 and up on a stays at 0. A selection that is not in the list counts as no
    // selection, so down starts at the first site.
    void moveTargets_data()
    {
        QTest::addColumn<QString>("selected");
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("target");
        QTest::newRow("nothing, down: first") << "" << 1 << 0;
        QTest::newRow("nothing, up: last") << "" << -1 << 2;
        QTest::newRow("middle down") << "b" << 1 << 2;
        QTest::newRow("last down stays") << "c" << 1 << 2;
        QTest::newRow("first up stays") << "a" << -1 << 0;
        QTest::newRow("hidden selection, down: first") << "hidden" << 1 << 0;
    }

    void moveTargets()
    {
        QFETCH(QString, selected);
        QFETCH(int, step);
        const QList<KestroSitePtr> order{site("a", "/a"), site("b", "/b"), site("c", "/c")};
        // The id is put together as the path followed by the name, so site b at "/b" becomes
        // "/bb". With a different form the middle row would be taken for a hidden selection and
        // give 0 instead of 2.
        const std::optional<QString> id = selected.isEmpty() ? std::nullopt : std::optional<QString>("/" + selected + selected);
        // For a list with sites there has to be a target, so the result is dereferenced directly;
        // for an empty list there is none, as the next check shows.
        QTEST(*moveTarget(order, id, step), "target");
        QVERIFY(!moveTarget({}, id, step));
    }

    // The clock is a function that reads the local variable now, so adding to it passes time
    // without waiting. The second site has an accent and a capital, and the last one can be found
    // only by its URL.
    void typeAheadWithinOneSecond()
    {
        qint64 now = 5000;
        TypeAhead typeAhead([&now] { return now; });
        const QList<KestroSitePtr> order{site("alpha", "/a"), site("Dévin", "/d"), site("deploy", "/p"),
                                         site("x", "/x", "http://edge.test")};
        typeAhead.type("d");
        now += 400;
        typeAhead.type("e");
        QCOMPARE(typeAhead.buffer(), QString("de"));
        // Both "Dévin" and "deploy" fit the buffer "de", and the first one in the given order
        // wins.
        QCOMPARE(*typeAhead.match(order), 1); // capital D and accented e match
        // 1001 is just over the limit, so the next letter starts a new buffer. The 1000 added
        // further down is exactly the limit, and there the letter is appended to the old buffer.
        now += 1001;
        typeAhead.type("e");
        QCOMPARE(typeAhead.buffer(), QString("e"));
        // Matching looks at the start of the text: "deploy" contains an e but does not count,
        // while "edge.test" begins with one.
        QCOMPARE(*typeAhead.match(order), 3); // found through the display URL
        now += 1000;
        typeAhead.type("z");
        QCOMPARE(typeAhead.buffer(), QString("ez")); // exactly one second still adds up
        QVERIFY(!typeAhead.match(order));
        QVERIFY(typeAhead.deleteLast());
        QCOMPARE(typeAhead.buffer(), QString("e"));
        typeAhead.clear();
        // On an empty buffer deleteLast reports false and match finds nothing; an empty text does
        // not match the first site.
        QVERIFY(!typeAhead.deleteLast());
        QVERIFY(!typeAhead.match(order));
    }

    // Letters and digits of any script pass, together with the marks used in the first row. The
    // alias is tested as typed, so a leading space breaks the rule. Empty input does not break it
    // and has to be handled separately by whoever needs an alias.
    void aliasRule_data()
    {
        QTest::addColumn<QString>("alias");
        QTest::addColumn<bool>("breaks");
        QTest::newRow("letters digits and marks") << "shop-2_v.1" << false;
        QTest::newRow("accented and non-Latin digits") << "caf\u00e9\u0663" << false;
        QTest::newRow("space") << "my shop" << true;
        QTest::newRow("slash") << "a/b" << true;
        QTest::newRow("untrimmed") << " shop" << true;
        QTest::newRow("empty is not tested") << "" << false;
    }

    void aliasRule()
    {
        QFETCH(QString, alias);
        QTEST(sitestexts::aliasBreaksRule(alias), "breaks");
    }

    // The opened column is the final URL, with an empty string where no valid URL results. In the
    // studio case the closing slash is dropped before the path is added, so the address does not
    // get a double slash; the plain case leaves the URL as it is.
    void openAddressesAndUrls_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("studio");
        QTest::addColumn<QString>("opened");
        QTest::newRow("studio drops one slash") << "http://a.test/" << true << "http://a.test/zenk-studio?from=sites";
        QTest::newRow("studio appends") << "https://a.test" << true << "https://a.test/zenk-studio?from=sites";
        QTest::newRow("plain keeps the slash") << "http://a.test/" << false << "http://a.test/";
        // The space inside the host makes the address invalid, so there is no URL to open.
        QTest::newRow("not a url") << "http://a b.test" << false << "";
        QTest::newRow("empty") << "" << false << "";
    }

    void openAddressesAndUrls()
    {
        QFETCH(QString, url);
        QFETCH(bool, studio);
        // Runs the address through both steps, building and then validating, and turns a missing
        // URL into the empty string that the table uses.
        QTEST(sitestexts::validUrl(sitestexts::openAddress(url, studio)).value_or(QString()), "opened");
    }

    // The first flag tells whether there is a site and the second whether it is a link. Without a
    // site the dialog has a title but no destructive button, so there is nothing to confirm.
    void confirmations()
    {
        auto none = sitestexts::confirmation(false, false, {}, std::nullopt, {});
        QCOMPARE(none.title, QString("No Site Selected"));
        QVERIFY(none.destructiveButton.isEmpty());
        // Unlinking names the directory that stays, which is the resolved target "/srv/shop" and
        // not the link's own path. Deleting, further down, names the site's own path, because that
        // is what gets removed.
        auto unlink = sitestexts::confirmation(true, true, "shop-alias", QString("/srv/shop"), "/l/shop-alias");
        QCOMPARE(unlink.title, QString("Unlink Site"));
        QCOMPARE(unlink.destructiveButton, QString("Unlink"));
        QCOMPARE(unlink.message, QString("Do you want to unlink the site *shop-alias*?\n\nThis ONLY removes the symbolic "
                                         "link, but keeps the directory \"/srv/shop\" including all files on your file system."));
        // A link whose target cannot be resolved still gets its dialog, with an empty pair of
        // quotes in place of the directory.
        auto unresolved = sitestexts::confirmation(true, true, "x", std::nullopt, "/l/x");
        QVERIFY(unresolved.message.contains("directory \"\" including"));
        auto remove = sitestexts::confirmation(true, false, "blog", std::nullopt, "/s/blog");
        QCOMPARE(remove.title, QString("Delete Site"));
        QCOMPARE(remove.destructiveButton, QString("Delete"));
        QCOMPARE(remove.message, QString("Do you want to delete the site *blog*?\n\nThis removes the directory \"/s/blog\" "
                                         "including all files from your file system, as well as the custom Zenk "
                                         "configuration for this site.\n\nThis action cannot be undone."));
    }

    void pathsAndSmallTexts()
    {
        const QString root = test::testRoot() + "/paths";
        makeFolder(root + "/target");
        // The link is made to a target written with a closing slash, so the expected folder path
        // below shows that the slash is dropped after the link has been resolved.
        QVERIFY(makeLink(root + "/target/", root + "/link"));
        auto linked = site("link", root + "/link");
        QCOMPARE(sitestexts::folderPath(*linked), root + "/target");
        // Only one closing slash is dropped: "s//" becomes "s/", not "s".
        auto twoSlashes = site("s", "/home/u/Sites/s//");
        QCOMPARE(sitestexts::folderPath(*twoSlashes), QString("/home/u/Sites/s/"));
        QCOMPARE(sitestexts::shownPath("/home/u/Sites/s", "/home/u", ""), QString("~/Sites/s"));
        // The search text lies in the part that the tilde would replace, so the full path is shown
        // and the match stays visible. A search for "sites" concerns the rest of the path, and the
        // short form remains.
        QCOMPARE(sitestexts::shownPath("/home/u/Sites/s", "/home/u", "home/u"), QString("/home/u/Sites/s"));
        QCOMPARE(sitestexts::shownPath("/home/u/Sites/s", "/home/u", "sites"), QString("~/Sites/s"));
        QCOMPARE(sitestexts::rowAccessibilityValue(true, true), QString("Selected, Agent running"));
        QCOMPARE(sitestexts::rowAccessibilityValue(false, true), QString("Agent running"));
        QCOMPARE(sitestexts::rowAccessibilityValue(false, false), QString());
        QCOMPARE(sitestexts::sectionHeaderHelp("Work", true), QString("Collapse Work"));
        QCOMPARE(sitestexts::sectionHeaderHelp("Work", false), QString("Expand Work"));
        QCOMPARE(sitestexts::linkedSitesButtonHelp(false), QString("Show Linked Applications"));
        QCOMPARE(sitestexts::linkedSitesButtonHelp(true), QString("Hide Linked Applications"));
        QCOMPARE(sitestexts::linkedCountTitle(1), QString("1 linked"));
        QCOMPARE(sitestexts::linkedCountTitle(12), QString("12 linked"));
        QCOMPARE(sitestexts::flyoutOpenAccessibility("a.test", true), QString("Open a.test in Zenk Studio"));
        QCOMPARE(sitestexts::flyoutOpenHelp(false), QString("Open in Browser"));
        // An empty version gives no badge at all, not a badge that reads "Node" without a number.
        QCOMPARE(sitestexts::nodeBadge("").has_value(), false);
        QCOMPARE(*sitestexts::nodeBadge("20"), QString("Node 20"));
        QCOMPARE(sitestexts::emptyStateTitle(""), QString("No Applications Found."));
        // Two spaces count as a search here, so the text speaks of no matches and the offer to add
        // a site is withheld. The title for an empty search differs.
        QCOMPARE(sitestexts::emptyStateTitle("  "), QString("No matching applications."));
        QVERIFY(!sitestexts::emptyStateOffersAdd("  "));
    }

    // The tail is the same in all three cases. On the dashboard the grid hides Refresh and
    // ViewOptions while the list shows them; the full list adds Back in front and shows both even
    // with the grid flag set.
    void toolbarFollowsPlaceAndMode_data()
    {
        QTest::addColumn<bool>("fullList");
        QTest::addColumn<bool>("grid");
        QTest::addColumn<QStringList>("items");
        const QString sp = "flexibleSpace", sep = "trackingSeparator";
        const QStringList tail{"ApplicationsDumps", "ApplicationsMail", "ApplicationsServices", "ApplicationsSettings",
                               "ApplicationsSearch", sep, sp, "ApplicationsInspector"};
        QTest::newRow("dashboard, grid") << false << true
                                         << (QStringList{sp, "ApplicationsDisplayMode", "ApplicationsAdd"} + tail);
        QTest::newRow("dashboard, list") << false << false
                                         << (QStringList{sp, "ApplicationsRefresh", "ApplicationsDisplayMode",
                                                         "ApplicationsViewOptions", "ApplicationsAdd"} + tail);
        QTest::newRow("full list") << true << true
                                   << (QStringList{"ApplicationsBack", sp, "ApplicationsRefresh", "ApplicationsDisplayMode",
                                                   "ApplicationsViewOptions", "ApplicationsAdd"} + tail);
    }

    // Starts from the default items, syncs them for the row's place and mode, then goes to the
    // opposite place and mode and back, so that items are both added and removed on the way.
    void toolbarFollowsPlaceAndMode()
    {
        QFETCH(bool, fullList);
        QFETCH(bool, grid);
        QFETCH(QStringList, items);
        QStringList synced = sitestoolbar::syncedItems(sitestoolbar::defaultItems(), fullList, grid);
        QCOMPARE(synced, items);
        // Syncing again, or after visiting the other place, never duplicates an item.
        synced = sitestoolbar::syncedItems(sitestoolbar::syncedItems(synced, !fullList, !grid), fullList, grid);
        QCOMPARE(synced, items);
        QCOMPARE(sitestoolbar::windowTitle(fullList), fullList ? QString("All Applications") : QString("Applications"));
        // Every synced toolbar keeps the items in the one order of all items.
        const QStringList all = sitestoolbar::allItems();
        // Each search starts just behind the previous hit, so the items have to appear in the same
        // relative order as in the full list. It also makes the two flexible spaces match two
        // separate entries.
        qsizetype at = 0;
        for (const QString& item : items) {
            at = all.indexOf(item, at);
            QVERIFY2(at >= 0, qPrintable(item));
            ++at;
        }
    }

    // The shown column is flat: a section label, then its entries as "label:value". On, Enabled,
    // cached and true become a check, NOT CACHED and false a cross. Keys lose their underscores
    // and gain capitals, so php_version reads "Php Version". Null and nested objects give an empty
    // text, and a section whose value is plain text keeps its heading without entries.
    void siteInformationSectionsAndMarks_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("sorted, labelled, marked")
            << QByteArray(R"({"zeta":{"b":"x"},"Alpha":{"php_version":8.3,"opcache":"Enabled","Cache":"NOT CACHED",)"
                          R"("debug":true,"dumps":false,"mode":"On","obj":{"a":1},"none":null,"route_cache":"cached"},"plain":"text"})")
            << QStringList{"Alpha", "Cache:cross", "Debug:check", "Dumps:cross", "Mode:check", "None:", "Obj:",
                           "Opcache:check", "Php Version:8.3", "Route Cache:check", "Plain", "Zeta", "B:x"};
        QTest::newRow("empty object") << QByteArray("{}") << QStringList{};
        // JSON numbers are doubles in Qt, so this fixes that 12 is shown without a decimal part.
        QTest::newRow("integer stays whole") << QByteArray(R"({"s":{"n":12}})") << QStringList{"S", "N:12"};
    }

    void siteInformationSectionsAndMarks()
    {
        QFETCH(QByteArray, json);
        QStringList shown;
        // fromJson yields an empty object for text that does not parse, so a typing error in a row
        // would look like a site without any sections.
        for (const auto& section : siteinfo::sections(QJsonDocument::fromJson(json).object())) {
            shown << section.label;
            for (const auto& e : section.entries)
                shown << e.label + ":" + (e.kind == siteinfo::ValueKind::check   ? "check"
                                          : e.kind == siteinfo::ValueKind::cross ? "cross"
                                                                                 : e.text);
        }
        QTEST(shown, "shown");
    }

    // The value column: marks for on/off values, the text for the rest (a text that reads
    // like a mark stays text).
    void siteInformationShownValues_data()
    {
        // The value goes into the table as a QJsonValue, so that the text "Enabled" and the truth
        // value true stay distinct until entry() classifies them.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("shown");
        QTest::newRow("true") << "debug" << QJsonValue(true) << QString::fromUtf8("\u2713");
        QTest::newRow("enabled") << "opcache" << QJsonValue(QString("Enabled")) << QString::fromUtf8("\u2713");
        QTest::newRow("false") << "dumps" << QJsonValue(false) << QString::fromUtf8("\u2717");
        QTest::newRow("not cached") << "cache" << QJsonValue(QString("NOT CACHED")) << QString::fromUtf8("\u2717");
        QTest::newRow("number") << "php_version" << QJsonValue(8.3) << "8.3";
        QTest::newRow("text") << "driver" << QJsonValue(QString("Torvane")) << "Torvane";
        QTest::newRow("null") << "none" << QJsonValue() << "";
    }

    void siteInformationShownValues()
    {
        QFETCH(QString, name);
        QFETCH(QJsonValue, value);
        QTEST(siteinfo::shownValue(siteinfo::entry(name, value)), "shown");
    }

    // The whole string is compared, markup included, so changing the wording, the link target or
    // the quoting has to be done here as well.
    void siteInformationEmptyHelpLinksTheDriversPage()
    {
        QCOMPARE(siteinfo::emptyHelpRichText(),
                 QString("Learn how to customize this tab by visiting the documentation for "
                         "<a href=\"https://zenk.dev/docs/custom-drivers\">Zenk drivers</a>."));
    }
};

// The guiless main creates a core application without a GUI, so these tests must not create
// widgets. The moc include below is needed because the class with Q_OBJECT is defined in a source
// file and not in a header.
QTEST_GUILESS_MAIN(SitesRulesTest)
#include "tst_sites_rules.moc"
