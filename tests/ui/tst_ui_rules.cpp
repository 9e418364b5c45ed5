// The shared components' rules: relative-time phrases, the quick-action row, the filter
// segments and palette, the text inputs' decisions, log-text links and the small texts.
#include "UiHelpers.h"

#include <QQuickItem>
#include "rules/IconNames.h"
#include "rules/InputRules.h"
#include "rules/InspectorQuickAction.h"
#include "rules/LogTextLinks.h"
#include "rules/RelativeTime.h"
#include "rules/SegmentedPickerRules.h"
#include "rules/SourceText.h"
#include "rules/ThemedCode.h"

#include <QTest>
#include <QTimeZone>
#include <QUrl>

#include <ctime>
#include <tuple>

using namespace zenk;
using QA = InspectorQuickAction;

namespace {

quickactions::Availability availableExcept(QList<QA> missing)
{
    return [missing](QA a) { return !missing.contains(a); };
}

QString raws(const QList<QA>& actions) { return quickactions::serialize(actions); }

QString fakeEditorLink(const QString& path, const QString& line) { return "editor://open?file=" + path + "&line=" + line; }

// What a view's scroll animation is to the helper: a target position and a restart.
class RecordingAnimation : public QObject {
    Q_OBJECT
    Q_PROPERTY(double to MEMBER to)
public:
    double to = -1;
    int restarts = 0;
    Q_INVOKABLE void restart() { ++restarts; }
};

// A scroll view as the helper reads it: its height, content height and content item,
// and the content position it sets.
struct ScrollFixture {
    QQuickItem flickable;
    QQuickItem content;
    QQuickItem column{&content};
    QQuickItem row{&column};
    explicit ScrollFixture(double viewHeight, double contentHeight, double columnTop, double rowTop, double rowHeight)
    {
        column.setParentItem(&content);
        row.setParentItem(&column);
        flickable.setHeight(viewHeight);
        flickable.setProperty("contentHeight", contentHeight);
        flickable.setProperty("contentItem", QVariant::fromValue(&content));
        flickable.setProperty("contentY", -1.0);
        // The content item moves with the content position; positions inside it do not.
        content.setY(-250);
        column.setY(columnTop);
        row.setY(rowTop);
        row.setHeight(rowHeight);
        row.setObjectName("site_a");
    }
};

} // namespace

class UiRulesTest : public QObject {
    Q_OBJECT
private slots:
    // The views find a scroll target's row by name among the items drawn in a list.
    void findItemSearchesDrawnItemsDepthFirst()
    {
        QQuickItem root;
        QQuickItem group(&root), deep(&group), later(&root), twin(&root);
        group.setParentItem(&root);
        deep.setParentItem(&group);
        later.setParentItem(&root);
        twin.setParentItem(&root);
        group.setObjectName("group");
        deep.setObjectName("site_a");
        later.setObjectName("site_b");
        twin.setObjectName("site_a");
        QObject notDrawn(&root);
        notDrawn.setObjectName("site_c");
        UiHelpers helpers;
        QCOMPARE(helpers.findItem(&root, "site_a"), &deep);   // the first in drawing order
        QCOMPARE(helpers.findItem(&root, "site_b"), &later);
        QCOMPARE(helpers.findItem(&root, "group"), &group);
        QCOMPARE(helpers.findItem(&group, "site_b"), nullptr); // only inside the root
        QCOMPARE(helpers.findItem(&root, "site_c"), nullptr);  // not an item
        QCOMPARE(helpers.findItem(nullptr, "site_a"), nullptr);
    }

    // The views scroll a target's row to the middle of the view, kept inside the content,
    // either at once or through their animation.
    void scrollToItemCentresTheNamedItem_data()
    {
        QTest::addColumn<double>("viewHeight");
        QTest::addColumn<double>("contentHeight");
        QTest::addColumn<double>("columnTop");
        QTest::addColumn<double>("rowTop");
        QTest::addColumn<double>("contentY");
        // Row 26 high: its middle 13 below its top; the view's middle half its height.
        QTest::newRow("middle") << 100.0 << 1000.0 << 8.0 << 400.0 << 8 + 400 + 13 - 50.0;
        QTest::newRow("near the top") << 100.0 << 1000.0 << 8.0 << 10.0 << 0.0;
        QTest::newRow("near the end") << 100.0 << 1000.0 << 8.0 << 960.0 << 900.0;
        QTest::newRow("column offset counts") << 200.0 << 1000.0 << 300.0 << 100.0 << 300 + 100 + 13 - 100.0;
        QTest::newRow("content shorter than the view") << 300.0 << 200.0 << 8.0 << 150.0 << 0.0;
    }
    void scrollToItemCentresTheNamedItem()
    {
        QFETCH(double, viewHeight);
        QFETCH(double, contentHeight);
        QFETCH(double, columnTop);
        QFETCH(double, rowTop);
        QFETCH(double, contentY);
        UiHelpers helpers;
        {
            ScrollFixture view(viewHeight, contentHeight, columnTop, rowTop, 26);
            QVERIFY(helpers.scrollToItem(&view.flickable, "site_a"));
            QCOMPARE(view.flickable.property("contentY").toDouble(), contentY);
        }
        {
            ScrollFixture view(viewHeight, contentHeight, columnTop, rowTop, 26);
            RecordingAnimation animation;
            QVERIFY(helpers.scrollToItem(&view.flickable, "site_a", &animation));
            QCOMPARE(animation.to, contentY);
            QCOMPARE(animation.restarts, 1);
            QCOMPARE(view.flickable.property("contentY").toDouble(), -1.0); // the animation moves it
        }
    }

    // The control the keyboard focus moves to is scrolled just into view: a control already
    // shown keeps the view where it is, one below comes up to the bottom edge, one above
    // down to the top, one taller than the view shows its top; the content's ends hold.
    void revealItemScrollsTheLeastNeeded_data()
    {
        QTest::addColumn<double>("contentY");
        QTest::addColumn<double>("rowTop");
        QTest::addColumn<double>("rowHeight");
        QTest::addColumn<double>("revealed"); // -1: not moved
        // View 100 high over content 1000 high; the column starts 8 down.
        QTest::newRow("shown") << 300.0 << 320.0 << 26.0 << -1.0;
        QTest::newRow("below") << 300.0 << 400.0 << 26.0 << 8 + 400 + 26 - 100.0;
        QTest::newRow("above") << 300.0 << 100.0 << 26.0 << 108.0;
        QTest::newRow("partly below") << 300.0 << 380.0 << 26.0 << 8 + 380 + 26 - 100.0;
        QTest::newRow("taller than the view") << 0.0 << 300.0 << 160.0 << 308.0;
        QTest::newRow("past the content's end") << 0.0 << 990.0 << 26.0 << 900.0;
    }
    void revealItemScrollsTheLeastNeeded()
    {
        QFETCH(double, contentY);
        QFETCH(double, rowTop);
        QFETCH(double, rowHeight);
        QFETCH(double, revealed);
        UiHelpers helpers;
        ScrollFixture view(100, 1000, 8, rowTop, rowHeight);
        view.flickable.setProperty("contentY", contentY);
        QCOMPARE(helpers.revealItem(&view.flickable, &view.row), revealed >= 0);
        QCOMPARE(view.flickable.property("contentY").toDouble(), revealed >= 0 ? revealed : contentY);
        // An item outside the content, or none, moves nothing.
        QQuickItem outside;
        QVERIFY(!helpers.revealItem(&view.flickable, &outside));
        QVERIFY(!helpers.revealItem(&view.flickable, nullptr));
        QVERIFY(!helpers.revealItem(nullptr, &view.row));
    }

    void scrollToItemLeavesTheViewWithoutATarget()
    {
        UiHelpers helpers;
        ScrollFixture view(100, 1000, 8, 400, 26);
        RecordingAnimation animation;
        QVERIFY(!helpers.scrollToItem(&view.flickable, "site_b", &animation)); // no row of that name
        QVERIFY(!helpers.scrollToItem(&view.flickable, "", &animation));       // no target
        QVERIFY(!helpers.scrollToItem(nullptr, "site_a", &animation));
        QCOMPARE(animation.restarts, 0);
        QVERIFY(!helpers.scrollToItem(&view.flickable, "site_b"));
        QCOMPARE(view.flickable.property("contentY").toDouble(), -1.0);
        // Only the content is searched: the scroll view's own parts are not rows.
        QQuickItem bar(&view.flickable);
        bar.setParentItem(&view.flickable);
        bar.setObjectName("scrollBar");
        QVERIFY(!helpers.scrollToItem(&view.flickable, "scrollBar"));
    }

    // A drag over the quick-action row names the tile under the pointer.
    void childNameAtNamesTheTopmostVisibleChild_data()
    {
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<QString>("name");
        // The row is offset by (10, 5) from the item the point is given in.
        QTest::newRow("first tile") << QPointF(15, 10) << "tile_a";
        QTest::newRow("overlap: the later drawn") << QPointF(65, 10) << "tile_b";
        QTest::newRow("second tile") << QPointF(95, 10) << "tile_b";
        QTest::newRow("hidden tile") << QPointF(135, 10) << "";
        QTest::newRow("gap") << QPointF(200, 10) << "";
        QTest::newRow("above the row") << QPointF(15, 2) << "";
    }
    void childNameAtNamesTheTopmostVisibleChild()
    {
        QFETCH(QPointF, point);
        QFETCH(QString, name);
        QQuickItem outer;
        QQuickItem row(&outer), a(&row), b(&row), hidden(&row);
        row.setParentItem(&outer);
        row.setPosition({10, 5});
        row.setSize({300, 30});
        for (auto [tile, tileName, left] : {std::tuple{&a, "tile_a", 0.0}, {&b, "tile_b", 50.0}, {&hidden, "tile_c", 110.0}}) {
            tile->setParentItem(&row);
            tile->setObjectName(tileName);
            tile->setPosition({left, 0});
            tile->setSize({60, 30});
        }
        hidden.setVisible(false);
        UiHelpers helpers;
        QCOMPARE(helpers.childNameAt(&row, &outer, point), name);
    }

    void childNameAtWithoutItems()
    {
        QQuickItem row;
        UiHelpers helpers;
        QCOMPARE(helpers.childNameAt(nullptr, &row, {1, 1}), QString());
        QCOMPARE(helpers.childNameAt(&row, nullptr, {1, 1}), QString());
        QObject plain;
        QCOMPARE(helpers.childNameAt(&plain, &row, {1, 1}), QString());
    }

    // Calendar arithmetic in local time: a fixed zone keeps daylight-saving shifts out.
    void initTestCase()
    {
        qputenv("TZ", "UTC");
        tzset();
    }

    // ---- relative time ----
    void relativeTime_data()
    {
        QTest::addColumn<qint64>("secondsAgo");
        QTest::addColumn<QString>("phrase");
        QTest::newRow("now") << 0LL << "just now";
        QTest::newRow("future") << -3600LL << "just now";
        QTest::newRow("1 s") << 1LL << "1 second ago";
        QTest::newRow("59 s") << 59LL << "59 seconds ago";
        QTest::newRow("61 s") << 61LL << "1 minute ago";
        QTest::newRow("2 min") << 150LL << "2 minutes ago";
        QTest::newRow("1 h 59 min") << 7140LL << "1 hour ago";
        QTest::newRow("5 h") << 5 * 3600LL << "5 hours ago";
        QTest::newRow("1 day") << 86400LL << "1 day ago";
        QTest::newRow("6 days") << 6 * 86400LL << "6 days ago";
        QTest::newRow("10 days is 1 week") << 10 * 86400LL << "1 week ago";
        QTest::newRow("3 weeks") << 22 * 86400LL << "3 weeks ago";
        QTest::newRow("45 days is 1 month") << 45 * 86400LL << "1 month ago";
        QTest::newRow("400 days") << 400 * 86400LL << "1 year ago";
        QTest::newRow("3 years") << 3 * 366 * 86400LL << "3 years ago";
    }
    void relativeTime()
    {
        QFETCH(qint64, secondsAgo);
        QFETCH(QString, phrase);
        const QDateTime now(QDate(2026, 3, 15), QTime(12, 0, 0), QTimeZone::utc());
        QCOMPARE(relativeTimeAgo(now.addSecs(-secondsAgo), now), phrase);
    }

    void relativeTimeParsing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("utc");
        const QDateTime none;
        QTest::newRow("plain is UTC") << "2024-05-01 12:00:00" << QDateTime(QDate(2024, 5, 1), QTime(12, 0), QTimeZone::utc());
        QTest::newRow("offset +0200") << "2024-05-01T12:00:00+0200" << QDateTime(QDate(2024, 5, 1), QTime(10, 0), QTimeZone::utc());
        QTest::newRow("offset -05:30") << "2024-05-01T12:00:00-05:30" << QDateTime(QDate(2024, 5, 1), QTime(17, 30), QTimeZone::utc());
        QTest::newRow("Z") << "2024-05-01T12:00:00Z" << QDateTime(QDate(2024, 5, 1), QTime(12, 0), QTimeZone::utc());
        QTest::newRow("date only") << "2024-05-01" << none;
        QTest::newRow("empty") << "" << none;
        QTest::newRow("T without zone") << "2024-05-01T12:00:00" << none;
        QTest::newRow("impossible day") << "2024-02-30 12:00:00" << none;
        QTest::newRow("trailing text") << "2024-05-01 12:00:00 UTC" << none;
    }
    void relativeTimeParsing()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, utc);
        const auto parsed = parseRelativeTimeStamp(text);
        QCOMPARE(parsed.has_value(), utc.isValid());
        if (parsed)
            QCOMPARE(parsed->toUTC(), utc);
        const QDateTime now(QDate(2024, 5, 2), QTime(13, 0), QTimeZone::utc());
        QCOMPARE(relativeTimeAgo(text, now).has_value(), utc.isValid());
    }

    void relativeTimeFromTextUsesTheParsedMoment()
    {
        const QDateTime now(QDate(2024, 5, 1), QTime(12, 0, 59), QTimeZone::utc());
        QCOMPARE(relativeTimeAgo(QStringLiteral("2024-05-01 12:00:00"), now).value_or("none"), QString("59 seconds ago"));
        QCOMPARE(relativeTimeAgo(QStringLiteral("2024-05-01T12:00:00+0200"), now).value_or("none"), QString("2 hours ago"));
    }

    // ---- quick actions ----
    void quickActionTable()
    {
        struct Row { QA action; const char* raw; const char* title; const char* symbol; const char* help; };
        const Row rows[] = {
            {QA::studio, "studio", "Studio", "sparkles", "Open in Zenk Studio"},
            {QA::editor, "editor", "Editor", "curlybraces", "Open in Editor"},
            {QA::terminal, "terminal", "Terminal", "terminal", "Open in Terminal"},
            {QA::yerrow, "yerrow", "Yerrow", "hammer", "Open Yerrow"},
            {QA::database, "database", "Database", "cylinder.split.1x2", "Open Database"},
            {QA::browser, "browser", "Browser", "safari", "Open in Browser"},
            {QA::finder, "finder", "File Manager", "folder", "Reveal in File Manager"},
            {QA::profiler, "profiler", "Profiler", "gauge.with.dots.needle.67percent", "Open Profiler"},
        };
        QCOMPARE(quickactions::all().size(), qsizetype(std::size(rows)));
        for (qsizetype i = 0; i < quickactions::all().size(); ++i) {
            const Row& row = rows[i];
            QCOMPARE(quickactions::all().at(i), row.action);
            QCOMPARE(quickactions::rawValue(row.action), QString(row.raw));
            QCOMPARE(quickactions::title(row.action), QString(row.title));
            QCOMPARE(quickactions::systemImage(row.action), QString(row.symbol));
            QCOMPARE(quickactions::help(row.action), QString(row.help));
            QCOMPARE(quickactions::fromRawValue(row.raw), std::optional<QA>(row.action));
            // Every symbol the row shows is in the icon table (tst_ui_icons resolves it).
            QVERIFY2(!iconnames::iconName(row.symbol).isEmpty(), row.symbol);
        }
        QVERIFY(!iconnames::iconName("ellipsis").isEmpty());
        QVERIFY(!iconnames::iconName("chevron.right").isEmpty());
        QVERIFY(iconnames::iconName("../icons/folder").isEmpty());
        QCOMPARE(quickactions::fromRawValue("Studio"), std::nullopt);
        QCOMPARE(quickactions::fromRawValue(" studio"), std::nullopt);
        QCOMPARE(quickactions::fromRawValue(""), std::nullopt);
    }

    void quickActionRows_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QList<QA>>("unavailable");
        QTest::addColumn<QString>("visible");
        QTest::addColumn<QString>("overflow");
        QTest::newRow("default, all available") << raws(quickactions::defaultRow()) << QList<QA>{}
                                                << "studio,terminal,yerrow,database" << "editor,browser,finder,profiler";
        QTest::newRow("repeats, junk, empty pieces") << "browser,browser,nonsense,,editor" << QList<QA>{}
                                                     << "browser,editor" << "studio,terminal,yerrow,database,finder,profiler";
        QTest::newRow("blank before a value is no action") << "studio, editor" << QList<QA>{} << "studio"
                                                           << "editor,terminal,yerrow,database,browser,finder,profiler";
        QTest::newRow("only an unavailable action") << "profiler" << QList<QA>{QA::profiler} << ""
                                                    << "studio,editor,terminal,yerrow,database,browser,finder";
        QTest::newRow("unavailable skipped, fifth moves up") << raws(quickactions::defaultRow()) << QList<QA>{QA::yerrow}
                                                             << "studio,terminal,database,browser" << "editor,finder,profiler";
        QTest::newRow("empty string: no tiles") << "" << QList<QA>{} << ""
                                                << "studio,editor,terminal,yerrow,database,browser,finder,profiler";
        QTest::newRow("leading and trailing commas") << ",terminal,editor," << QList<QA>{} << "terminal,editor"
                                                     << "studio,yerrow,database,browser,finder,profiler";
        QTest::newRow("everything shown or unavailable: no overflow")
            << "studio,editor,terminal,yerrow" << QList<QA>{QA::database, QA::browser, QA::finder, QA::profiler}
            << "studio,editor,terminal,yerrow" << "";
    }
    void quickActionRows()
    {
        QFETCH(QString, stored);
        QFETCH(QList<QA>, unavailable);
        QFETCH(QString, visible);
        QFETCH(QString, overflow);
        QCOMPARE(raws(quickactions::visibleActions(stored, availableExcept(unavailable))), visible);
        QCOMPARE(raws(quickactions::overflowActions(stored, availableExcept(unavailable))), overflow);
    }

    void quickActionToggles()
    {
        const auto all = availableExcept({});
        // Switching editor on appends it.
        QCOMPARE(quickactions::toggled("studio,terminal", QA::editor, true), QString("studio,terminal,editor"));
        // Switching off removes it; the fifth stored action then shows.
        const QString five = raws(quickactions::defaultRow());
        QCOMPARE(quickactions::toggled(five, QA::terminal, false), QString("studio,yerrow,database,browser"));
        QCOMPARE(raws(quickactions::visibleActions(quickactions::toggled(five, QA::terminal, false), all)),
                 QString("studio,yerrow,database,browser"));
        // Switching on rewrites the stored order cleanly (junk and repeats gone).
        QCOMPARE(quickactions::toggled("browser,browser,x,,editor", QA::studio, true), QString("browser,editor,studio"));
        // With four tiles shown every hidden switch is disabled, shown ones stay enabled.
        const QString four = "studio,terminal,yerrow,database";
        for (QA a : quickactions::all()) {
            const bool shown = quickactions::visibleActions(four, all).contains(a);
            QCOMPARE(quickactions::canToggle(four, a, all), shown);
        }
        // One off re-enables them.
        QVERIFY(quickactions::canToggle("studio,terminal,yerrow", QA::profiler, all));
        // Default row stored format.
        QCOMPARE(five, QString("studio,terminal,yerrow,database,browser"));
    }

    void quickActionMoves_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QA>("dragged");
        QTest::addColumn<QA>("target");
        QTest::addColumn<QString>("result");
        QTest::newRow("studio onto database") << "studio,terminal,yerrow,database" << QA::studio << QA::database
                                              << "terminal,yerrow,database,studio";
        QTest::newRow("back onto terminal") << "terminal,yerrow,database,studio" << QA::studio << QA::terminal
                                            << "studio,terminal,yerrow,database";
        QTest::newRow("one step right") << "studio,terminal,yerrow,database" << QA::studio << QA::terminal
                                        << "terminal,studio,yerrow,database";
        QTest::newRow("target not stored") << "studio,terminal" << QA::studio << QA::profiler << "studio,terminal";
        QTest::newRow("dragged not stored") << "studio,terminal" << QA::editor << QA::studio << "studio,terminal";
    }
    void quickActionMoves()
    {
        QFETCH(QString, stored);
        QFETCH(QA, dragged);
        QFETCH(QA, target);
        QFETCH(QString, result);
        QCOMPARE(quickactions::moved(stored, dragged, target), result);
    }

    void quickActionDragAcrossTilesMovesOneStepPerTile()
    {
        QString stored = "studio,terminal,yerrow,database";
        for (QA target : {QA::terminal, QA::yerrow, QA::database})
            stored = quickactions::moved(stored, QA::studio, target);
        QCOMPARE(stored, QString("terminal,yerrow,database,studio"));
    }

    // ---- segments and palette ----
    void segmentLook_data()
    {
        QTest::addColumn<bool>("selected");
        QTest::addColumn<bool>("hovered");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("primary");
        QTest::addColumn<double>("opacity");
        QTest::addColumn<double>("background");
        QTest::addColumn<bool>("selectable");
        QTest::newRow("empty") << false << false << 0 << false << 0.5 << 0.0 << false;
        QTest::newRow("empty hovered: no hover fill") << false << true << 0 << false << 0.5 << 0.0 << false;
        QTest::newRow("selected empty keeps fill") << true << false << 0 << false << 0.5 << 0.09 << false;
        QTest::newRow("selected with payloads") << true << false << 12 << true << 1.0 << 0.09 << true;
        QTest::newRow("selected wins over hover") << true << true << 3 << true << 1.0 << 0.09 << true;
        QTest::newRow("hovered with payloads") << false << true << 3 << false << 1.0 << 0.05 << true;
        QTest::newRow("plain with payloads") << false << false << 3 << false << 1.0 << 0.0 << true;
        QTest::newRow("negative count") << false << true << -1 << false << 0.5 << 0.0 << false;
    }
    void segmentLook()
    {
        QFETCH(bool, selected);
        QFETCH(bool, hovered);
        QFETCH(int, count);
        QFETCH(bool, primary);
        QFETCH(double, opacity);
        QFETCH(double, background);
        QFETCH(bool, selectable);
        QCOMPARE(segments::usesPrimaryColor(selected, count), primary);
        QCOMPARE(segments::opacity(count), opacity);
        QCOMPARE(segments::backgroundOpacity(selected, hovered, count), background);
        QCOMPARE(segments::canSelect(count), selectable);
    }

    void segmentTexts()
    {
        QCOMPARE(segments::text("Queries", 12), QString("Queries (12)"));
        QCOMPARE(segments::text("All", 0), QString("All (0)"));
        QCOMPARE(segments::label("queries", {{"queries", "Queries"}}), QString("Queries"));
        QCOMPARE(segments::label("jobs", {{"queries", "Queries"}}), QString("jobs"));
        QVERIFY(!segments::opensColorMenu("All"));
        QVERIFY(segments::opensColorMenu("all"));
        QVERIFY(segments::opensColorMenu("Queries"));
        QCOMPARE(segments::kindKey("Queries"), QString("queries"));
        QCOMPARE(segments::colorMessage("queries", "orange"), QString("color:queries:orange"));
    }

    void palette_data()
    {
        QTest::addColumn<QString>("dot");
        QTest::addColumn<std::optional<QString>>("selected");
        QTest::addColumn<bool>("isSelected");
        QTest::addColumn<QString>("afterTap");
        const std::optional<QString> none;
        QTest::newRow("none selected") << "blue" << none << false << "blue";
        QTest::newRow("selected blue deselects to clear") << "blue" << std::optional<QString>("blue") << true << "clear";
        QTest::newRow("other dot while blue") << "red" << std::optional<QString>("blue") << false << "red";
        QTest::newRow("clear selects no dot") << "gray" << std::optional<QString>("clear") << false << "gray";
    }
    void palette()
    {
        QFETCH(QString, dot);
        QFETCH(std::optional<QString>, selected);
        QFETCH(bool, isSelected);
        QFETCH(QString, afterTap);
        QCOMPARE(palette::isSelected(dot, selected), isSelected);
        QCOMPARE(palette::tapped(dot, selected), afterTap);
        QCOMPARE(palette::showsCheckMark(dot, selected, false), isSelected);
        QVERIFY(palette::showsCheckMark(dot, selected, true));
    }

    void paletteColours()
    {
        QCOMPARE(palette::colorNames(), QStringList({"red", "orange", "yellow", "green", "blue", "purple", "gray"}));
        QSet<QRgb> seen;
        for (const QString& name : palette::colorNames()) {
            for (bool dark : {false, true}) {
                const QColor c = palette::color(name, dark);
                QVERIFY2(c.isValid() && c.alpha() == 255, qPrintable(name));
                seen.insert(c.rgb());
            }
        }
        QCOMPARE(seen.size(), 14);
        QCOMPARE(palette::color("clear", false).alpha(), 0);
        QCOMPARE(palette::color("pink", true).alpha(), 0);
        QCOMPARE(palette::dotDiameter(true), 20);
        QCOMPARE(palette::dotDiameter(false), 15);
    }

    void contrastRatioFollowsLuminance()
    {
        QCOMPARE(palette::contrastRatio(Qt::black, Qt::white), 21.0);
        QCOMPARE(palette::contrastRatio(Qt::white, Qt::black), 21.0);
        QCOMPARE(palette::contrastRatio(QColor("#0a64d8"), QColor("#0a64d8")), 1.0);
        // The desktop blue on white, a known pair: about 4 to 1.
        QVERIFY(qAbs(palette::contrastRatio(QColor("#007aff"), Qt::white) - 4.02) < 0.05);
    }

    // Every palette colour on the fills a label may sit on (a selected row's accent, the
    // window's light and dark backgrounds) comes out readable, keeps its hue where it has
    // one, and is left as it is where it already reads.
    void readableOnReachesTheContrast_data()
    {
        QTest::addColumn<QColor>("fill");
        QTest::addColumn<bool>("dark");
        QTest::newRow("light accent") << QColor("#0a64d8") << false;
        QTest::newRow("dark accent") << QColor("#4c8dff") << true;
        QTest::newRow("white") << QColor("#ffffff") << false;
        QTest::newRow("dark content") << QColor("#262626") << true;
    }
    void readableOnReachesTheContrast()
    {
        QFETCH(QColor, fill);
        QFETCH(bool, dark);
        for (const QString& name : palette::colorNames()) {
            const QColor original = palette::color(name, dark);
            const QColor readable = palette::readableOn(original, fill, 4.5);
            QVERIFY2(palette::contrastRatio(readable, fill) >= 4.5,
                     qPrintable(name + " " + readable.name() + " on " + fill.name()));
            if (palette::contrastRatio(original, fill) >= 4.5)
                QCOMPARE(readable, original);
            else if (original.hsvSaturationF() > 0.5 && readable != Qt::black && readable != Qt::white)
                QVERIFY2(qAbs(readable.hsvHue() - original.hsvHue()) <= 12, qPrintable(name));
        }
    }

    // ---- inputs ----
    void focusSteps_data()
    {
        QTest::addColumn<bool>("wants");
        QTest::addColumn<bool>("hasWindow");
        QTest::addColumn<bool>("editing");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<int>("step");
        using inputrules::FocusStep;
        QTest::newRow("flag off") << false << true << false << 8 << int(FocusStep::stop);
        QTest::newRow("in window") << true << true << false << 8 << int(FocusStep::focus);
        QTest::newRow("already editing") << true << true << true << 8 << int(FocusStep::stop);
        QTest::newRow("no window yet") << true << false << false << 8 << int(FocusStep::retry);
        QTest::newRow("last retry") << true << false << false << 1 << int(FocusStep::retry);
        QTest::newRow("attempts used up") << true << false << false << 0 << int(FocusStep::stop);
        QTest::newRow("window, no attempts left") << true << true << false << 0 << int(FocusStep::focus);
    }
    void focusSteps()
    {
        QFETCH(bool, wants);
        QFETCH(bool, hasWindow);
        QFETCH(bool, editing);
        QFETCH(int, attempts);
        QFETCH(int, step);
        QCOMPARE(int(inputrules::focusStep(wants, hasWindow, editing, attempts)), step);
    }

    void inputDecisions()
    {
        using namespace inputrules;
        QCOMPARE(focusAttempts * retryIntervalMs, 240);
        QVERIFY(dropsFocusWhenEditingEnds("", true));
        QVERIFY(!dropsFocusWhenEditingEnds("abc", true));
        QVERIFY(!dropsFocusWhenEditingEnds("", false));
        QCOMPARE(stripWhitespace("  my site\tname\n "), QString("mysitename"));
        QCOMPARE(stripWhitespace(QString::fromUtf8("a\u00a0b\u2003c\r\nd")), QString("abcd"));
        QCOMPARE(stripWhitespace("plain"), QString("plain"));

        struct Case { FieldCommand command; bool handled; FieldCallback callback; };
        const Case cases[] = {
            {FieldCommand::backTab, true, FieldCallback::backTab},
            {FieldCommand::tab, true, FieldCallback::tab},
            {FieldCommand::newline, true, FieldCallback::commit},
            {FieldCommand::newlineIgnoringFieldEditor, true, FieldCallback::none},
            {FieldCommand::other, false, FieldCallback::none},
        };
        for (const Case& c : cases) {
            const auto result = handleCommand(c.command);
            QCOMPARE(result.handled, c.handled);
            QCOMPARE(int(result.callback), int(c.callback));
        }
        QVERIFY(autoFocusRequest(true, false));
        QVERIFY(!autoFocusRequest(true, true));
        QVERIFY(!autoFocusRequest(false, false));
        QVERIFY(tagFocusRequest(true, 3, 3));
        QVERIFY(!tagFocusRequest(true, 3, 2));
        QVERIFY(!tagFocusRequest(false, 3, 3));
        QVERIFY(tagFocusRequest(true, 0, 0));
    }

    // ---- log text links ----
    void logLinks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("linked"); // the covered texts, in order
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("stack frame") << "#0 /srv/site/public/index.php(123): Kernel->handle()"
                                     << QStringList{"/srv/site/public/index.php(123)"} << QStringList{"123"};
        QTest::newRow("two frames") << "#0 /a/b.php(1): x\n#1 /c/d.php(22): y"
                                    << QStringList{"/a/b.php(1)", "/c/d.php(22)"} << QStringList{"1", "22"};
        QTest::newRow("colon syntax") << "in /srv/a.php:12" << QStringList{} << QStringList{};
        QTest::newRow("on line") << "/srv/a.php on line 12" << QStringList{} << QStringList{};
        QTest::newRow("blank before parenthesis") << "/srv/a.php (12)" << QStringList{} << QStringList{};
        QTest::newRow("no leading slash") << "a.php(12)" << QStringList{} << QStringList{};
        QTest::newRow("relative path starts at its first slash") << "src/a.php(12)" << QStringList{"/a.php(12)"} << QStringList{"12"};
        QTest::newRow("no digits") << "/srv/a.php()" << QStringList{} << QStringList{};
        QTest::newRow("scheme glued in front") << "file:///srv/a.php(7)" << QStringList{"///srv/a.php(7)"} << QStringList{"7"};
        QTest::newRow("plain log") << "[2026-01-01] local.INFO: hello" << QStringList{} << QStringList{};
    }
    void logLinks()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, linked);
        QFETCH(QStringList, lines);
        const auto links = findLogTextLinks(text, fakeEditorLink);
        QStringList covered, numbers;
        for (const auto& link : links) {
            covered << text.mid(link.start, link.length);
            numbers << link.line;
            QCOMPARE(link.target, fakeEditorLink(link.path, link.line));
        }
        QCOMPARE(covered, linked);
        QCOMPARE(numbers, lines);
    }

    void logLinkLookup()
    {
        const QString text = "#0 /srv/site/public/index.php(123): handle()";
        const auto links = findLogTextLinks(text, fakeEditorLink);
        QCOMPARE(links.size(), 1);
        const int start = int(text.indexOf('/'));
        const int end = int(text.indexOf(')')) + 1;
        QCOMPARE(logTextLinkAt(links, start - 1), std::nullopt);
        QVERIFY(logTextLinkAt(links, start));
        QVERIFY(logTextLinkAt(links, end - 1));
        QCOMPARE(logTextLinkAt(links, end), std::nullopt);
        QCOMPARE(logTextLinkAt(links, int(text.size()) + 5), std::nullopt);
        QCOMPARE(logTextLinkUrl(links, start)->toString(), QString("editor://open?file=/srv/site/public/index.php&line=123"));
        // A link whose text is not a valid URL opens nothing.
        const auto broken = findLogTextLinks(text, [](const QString&, const QString&) { return QString("no scheme here"); });
        QCOMPARE(logTextLinkUrl(broken, start), std::nullopt);
        QCOMPARE(logTextLinkUrl({}, 0), std::nullopt);
    }

    void logLineNumbers()
    {
        QCOMPARE(lineNumbersText(""), QString("1"));
        QCOMPARE(lineNumbersText("a\nb\nc"), QString("1\n2\n3"));
        QCOMPARE(lineNumbersText("a\n"), QString("1\n2"));
        QCOMPARE(lineOfPosition("a\nb\nc", 0), 0);
        QCOMPARE(lineOfPosition("a\nb\nc", 2), 1);
        QCOMPARE(lineOfPosition("a\nb\nc", 99), 2);
        QCOMPARE(lineOfPosition("a\nb\nc", -4), 0);
    }

    // ---- small texts ----
    void sourceHtml_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("html");
        QTest::newRow("tags and ampersand") << "<b>Tom & Jerry</b>" << "<pre>&lt;b&gt;Tom & Jerry&lt;/b&gt;</pre>";
        QTest::newRow("already escaped stays") << "a &lt; b" << "<pre>a &lt; b</pre>";
        QTest::newRow("empty") << "" << "<pre></pre>";
    }
    void sourceHtml()
    {
        QFETCH(QString, source);
        QFETCH(QString, html);
        QCOMPARE(sourceViewHtml(source), html);
    }

    void disclosure()
    {
        QCOMPARE(disclosureHelp("Services", true), QString("Collapse Services"));
        QCOMPARE(disclosureHelp("Services", false), QString("Expand Services"));
        QCOMPARE(disclosureTitle("Context", true), QString("\u2304 Context"));
        QCOMPARE(disclosureTitle("Context", false), QString("\u203A Context"));
        QCOMPARE(disclosureTitle(QString(), false), QString("\u203A "));
        QVERIFY(!disclosureShowsCount(0, false));
        QVERIFY(!disclosureShowsCount(-2, false));
        QVERIFY(disclosureShowsCount(3, false));
        QVERIFY(!disclosureShowsCount(3, true));
    }

    void wheelForwarding()
    {
        // Pixel deltas win; angle deltas go by the desktop's lines; the result stays in the content.
        QCOMPARE(UiHelpers::scrolledContentY(100, 0, 1000, 200, -120, 0, 3), 160.0);
        QCOMPARE(UiHelpers::scrolledContentY(100, 0, 1000, 200, -120, -15, 3), 115.0);
        QCOMPARE(UiHelpers::scrolledContentY(10, 0, 1000, 200, 240, 0, 3), 0.0);
        QCOMPARE(UiHelpers::scrolledContentY(790, 0, 1000, 200, -120, 0, 3), 800.0);
        QCOMPARE(UiHelpers::scrolledContentY(0, 0, 100, 200, -120, 0, 3), 0.0);
    }

    void codeTokensOfDotenvLines_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("tokens");
        QTest::newRow("assignment") << "dotenv" << "APP_NAME=Zenk" << "key[APP_NAME] assignment[=] value[Zenk]";
        QTest::newRow("blanks around the sign") << "dotenv" << "  DB_PORT = 3306  "
                                                << "key[DB_PORT] assignment[=] value[3306]";
        QTest::newRow("comment line") << "dotenv" << "  # the database" << "comment[# the database]";
        QTest::newRow("empty value") << "dotenv" << "MAIL_PASSWORD=" << "key[MAIL_PASSWORD] assignment[=]";
        QTest::newRow("double-quoted value with a reference")
            << "dotenv" << "APP_URL=\"https://${APP_HOST}/x\""
            << "key[APP_URL] assignment[=] string[\"https://] reference[${APP_HOST}] string[/x\"]";
        QTest::newRow("escaped quote inside") << "dotenv" << "A=\"say \\\"hi\\\"\" # note"
                                              << "key[A] assignment[=] string[\"say \\\"hi\\\"\"] comment[# note]";
        QTest::newRow("single quotes keep references literal")
            << "dotenv" << "B='${NOT}'" << "key[B] assignment[=] string['${NOT}']";
        QTest::newRow("unclosed quote runs to the end") << "dotenv" << "C=\"open # not a comment"
                                                        << "key[C] assignment[=] string[\"open # not a comment]";
        QTest::newRow("bare reference and trailing comment")
            << "dotenv" << "D=$HOME/bin # path" << "key[D] assignment[=] reference[$HOME] value[/bin] comment[# path]";
        QTest::newRow("hash inside an unquoted value") << "dotenv" << "E=abc#def" << "key[E] assignment[=] value[abc#def]";
        QTest::newRow("lone dollar") << "dotenv" << "F=5$ and ${" << "key[F] assignment[=] value[5$ and ${]";
        QTest::newRow("no assignment") << "dotenv" << "just words" << "";
        QTest::newRow("blank line") << "dotenv" << "   " << "";
        QTest::newRow("value with an equals sign") << "dotenv" << "G=a=b" << "key[G] assignment[=] value[a=b]";
        QTest::newRow("mode without colouring") << "plain" << "APP_NAME=Zenk" << "";
    }

    void codeTokensOfDotenvLines()
    {
        QFETCH(QString, mode);
        QFETCH(QString, line);
        static const QStringList roles{"comment", "key", "assignment", "string", "value", "reference"};
        QStringList shown;
        int end = 0;
        for (const themedcode::Token& t : themedcode::tokens(mode, line)) {
            QVERIFY2(t.start >= end && t.length > 0 && t.start + t.length <= line.size(), "tokens in order, inside the line");
            end = t.start + t.length;
            shown << roles.at(int(t.role)) + "[" + line.mid(t.start, t.length) + "]";
        }
        QTEST(shown.join(' '), "tokens");
    }

    void codeThemesFollowTheAppearance()
    {
        const themedcode::Theme light = themedcode::theme(false);
        const themedcode::Theme dark = themedcode::theme(true);
        QCOMPARE(light.name, QString("light"));
        QCOMPARE(dark.name, QString("dark"));
        QVERIFY(light.background.lightness() > 200);
        QVERIFY(dark.background.lightness() < 60);
        // Every role is readable on its own background and the roles differ from each other.
        for (const themedcode::Theme& t : {light, dark}) {
            QSet<QRgb> seen;
            for (int r = 0; r <= int(themedcode::Role::reference); ++r) {
                const QColor c = t.colour(themedcode::Role(r));
                QVERIFY2(std::abs(c.lightness() - t.background.lightness()) > 60, qPrintable(t.name + QString::number(r)));
                seen.insert(c.rgb());
            }
            QCOMPARE(seen.size(), int(themedcode::Role::reference) + 1);
        }
    }
};

QTEST_GUILESS_MAIN(UiRulesTest)
#include "tst_ui_rules.moc"
