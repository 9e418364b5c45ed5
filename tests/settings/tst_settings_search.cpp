// The settings search: the index as data, folding, scores and order, the Studio and
// dictation requirements, the sidebar's result list and keyboard, and the highlighter.

#include "FakeSettingsTimer.h"

#include "desktop/AppState.h"
#include "platform/AppEvents.h"
#include "settings/SettingsSearch.h"

#include <QSet>
#include <QSignalSpy>
#include <QTest>

using namespace zenk;

namespace {

// Keeps the order of the entries, so comparing the result with an expected list checks the ranking
// as well as which entries were found.
QStringList titles(const QList<SettingsSearchEntry>& entries)
{
    QStringList list;
    for (const SettingsSearchEntry& entry : entries)
        list << entry.title;
    return list;
}

// Rates each entry against the query again, outside the search itself. The query is folded and
// split on spaces first, so "php memory" gives the tokens "php" and "memory". An entry that does
// not match shows up as -1, which no expected list contains.
QList<int> scores(const QList<SettingsSearchEntry>& entries, const QString& query)
{
    const QStringList tokens = foldForSearch(query).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QList<int> list;
    for (const SettingsSearchEntry& entry : entries)
        list << SettingsSearchEntry::score(entry, tokens).value_or(-1);
    return list;
}

} // namespace

class SettingsSearchTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before every test function and every data row. The history, the dictation
    // check and the Studio switch belong to the whole process, and some tests leave them changed:
    // one ends with Studio off, another with its own dictation check still set.
    void init()
    {
        SettingsNavigationHistory::shared().reset();
        // With no check set, dictation counts as not available; the "voice" row that expects
        // nothing with Studio on depends on this.
        SettingsSearchEntry::setDictationAvailability(nullptr);
        AppState::shared().setStudioEnabled(true);
    }

    // The sizes and the fixed positions below pin the index as it stands. Adding, removing or
    // moving an entry means updating them here.
    void theIndexHoldsEveryEntryOnce()
    {
        const auto& index = SettingsSearchEntry::all();
        QCOMPARE(index.size(), 49);
        QCOMPARE(allAnchors().size(), 35);
        QSet<QString> ids;
        for (const SettingsSearchEntry& entry : index) {
            QVERIFY2(!ids.contains(entry.id()), qPrintable(entry.id()));
            ids.insert(entry.id());
            for (const QString& keyword : entry.keywords)
                QCOMPARE(keyword, keyword.toLower());
        }
        QCOMPARE(index.at(4).id(), QString("General/IDE"));
        // Every anchor's name leads back to it; other texts are no anchor.
        for (const SettingsSearchAnchor anchor : allAnchors())
            QCOMPARE(anchorFromName(anchorName(anchor)), std::optional(anchor));
        QVERIFY(!anchorFromName("generalpaths"));
        // Only the Integrations entry carries a General sub-page.
        int withDestination = 0;
        // The bool counts as 0 or 1, so the sum is the number of entries with a sub-page.
        for (const SettingsSearchEntry& entry : index)
            withDestination += entry.location.generalDestination.has_value();
        QCOMPARE(withDestination, 1);
        QCOMPARE(index.at(7).title, QString("Integrations"));
        QCOMPARE(index.at(40).keywords, (QStringList{"sites", "keyboard", "hotkey", "shortcut"}));
    }

    // The titles and points of a row run in parallel: the first number is the score of the first
    // title.
    void queriesFindAndRank_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("studio");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QList<int>>("points");
        // The title equal to the query scores 100. "AI Providers" has "ide" inside a word and
        // scores 50. The two 10s are entries whose titles do not contain it.
        QTest::newRow("ide, Studio on") << "ide" << true
            << QStringList{"IDE", "AI Providers", "Free models", "New workspaces start from"}
            << QList<int>{100, 50, 10, 10};
        // The same query without Studio loses "AI Providers" and "Free models", while the scores
        // of the others stay as they were.
        QTest::newRow("ide, Studio off") << "ide" << false
            << QStringList{"IDE", "New workspaces start from"} << QList<int>{100, 10};
        // The title holds only "memory", so "php" has to match something else in the entry.
        QTest::newRow("two words") << "php memory" << false << QStringList{"Memory Limit"} << QList<int>{75};
        QTest::newRow("case and accents") << "ÉDITOR" << false << QStringList{"IDE"} << QList<int>{25};
        QTest::newRow("mail") << "mail" << false
            << QStringList{"Mail", "Mail Server Status", "Mail Server Port", "Open Mails", "Zenk Server Port"}
            << QList<int>{100, 50, 50, 50, 10};
        // All eight entries tie at 25, and the comparison still expects this exact order, so ties
        // must not be shuffled.
        QTest::newRow("shortcut") << "shortcut" << false
            << QStringList{"Open the Last Visited Site Path in Yerrow/Wrenlow", "Open the Last Visited Site Path in Your Terminal",
                           "Open Sites List", "Open Insights", "Toggle Runtime Context", "Clear Insights", "Open Mails",
                           "Create New Site"}
            << QList<int>{25, 25, 25, 25, 25, 25, 25, 25};
        // A query that folds to no tokens finds nothing, rather than matching the whole index.
        QTest::newRow("only spaces") << "   " << true << QStringList{} << QList<int>{};
        // Every token has to match: "php" finds entries in other rows, but "zzzz" rules them all
        // out.
        QTest::newRow("one token missing") << "php zzzz" << true << QStringList{} << QList<int>{};
        QTest::newRow("notifications, Studio on") << "notifications" << true
            << QStringList{"Notify About PHP Updates", "Notify when an agent finishes"} << QList<int>{25, 25};
        QTest::newRow("notifications, Studio off") << "notifications" << false
            << QStringList{"Notify About PHP Updates"} << QList<int>{25};
        QTest::newRow("badge, Studio off") << "badge" << false << QStringList{} << QList<int>{};
        QTest::newRow("badge, Studio on") << "badge" << true
            << QStringList{"Show the Zenk Studio badge on sites"} << QList<int>{50};
        QTest::newRow("dictation not available") << "voice" << true << QStringList{} << QList<int>{};
    }

    // Studio is passed to the search as an argument here, so these rows do not depend on the
    // switch in the application state.
    void queriesFindAndRank()
    {
        QFETCH(QString, query);
        QFETCH(bool, studio);
        QFETCH(QStringList, expected);
        QFETCH(QList<int>, points);
        const auto results = SettingsSearchEntry::search(query, studio);
        QCOMPARE(titles(results), expected);
        QCOMPARE(scores(results, query), points);
    }

    // Both conditions are needed: "voice" finds its entry only when Studio is on and the check
    // answers true. The second check replaces the first.
    void dictationNeedsStudioAndTheFeature()
    {
        SettingsSearchEntry::setDictationAvailability([] { return true; });
        QCOMPARE(titles(SettingsSearchEntry::search("voice", true)), QStringList{"Dictation Language"});
        QVERIFY(SettingsSearchEntry::search("voice", false).isEmpty());
        SettingsSearchEntry::setDictationAvailability([] { return false; });
        QVERIFY(SettingsSearchEntry::search("voice", true).isEmpty());
    }

    void folding_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("folded");
        QTest::newRow("accents and case") << "  ÉDITOR\n" << "editor";
        // Here the accent is a separate code point after the "e", unlike the single character in
        // the row above; both forms must fold to the plain letter.
        QTest::newRow("combining mark") << QString("Cafe\u0301") << "cafe";
    }

    void folding()
    {
        QFETCH(QString, text);
        QFETCH(QString, folded);
        QCOMPARE(foldForSearch(text), folded);
    }

    void theResultListFollowsQueryAndKeys()
    {
        SettingsSearchModel search;
        search.setQuery("   ");
        QVERIFY(!search.searching());
        QCOMPARE(search.count(), 0);
        search.setQuery("mail");
        QVERIFY(search.searching());
        QCOMPARE(search.count(), 5);
        search.moveSelection(1);
        search.moveSelection(1);
        QCOMPARE(search.selectedIndex(), 2);
        // Typing puts the selection back on the first result.
        search.setQuery("mail ");
        // The trailing space folds away and the results stay the same, yet the selection still
        // goes from 2 back to 0.
        QCOMPARE(search.selectedIndex(), 0);
        search.moveSelection(-1);
        QCOMPARE(search.selectedIndex(), 0);
        // Ten steps down a list of five stop at the last index, 4; the selection does not wrap
        // around, just as it stayed at 0 when moved up.
        for (int i = 0; i < 10; ++i)
            search.moveSelection(1);
        QCOMPARE(search.selectedIndex(), 4);
        // Studio off drops its entries from a list already shown.
        search.setQuery("ide");
        QCOMPARE(search.count(), 4);
        // No new query is set here: the model follows the switch by itself, and the count goes
        // from 4 to 2.
        AppState::shared().setStudioEnabled(false);
        QCOMPARE(search.count(), 2);
        search.setQuery("nothing matches this");
        QCOMPARE(search.count(), 0);
        // Submitting with no results must do nothing. The history was reset before the test, so it
        // still has no current place.
        search.submitSelection();
        QVERIFY(!SettingsNavigationHistory::shared().current());
    }

    void openingAResultShowsRecordsAndHighlights()
    {
        SettingsNavigationHistory& history = SettingsNavigationHistory::shared();
        // Gives the history a starting place, so that opening the first result leaves exactly one
        // step to go back to.
        history.recordInitialLocation({"general", std::nullopt});
        QStringList requested;
        // The lambda writes into a local list while its context object, the test, outlives this
        // function. That is why the connection is cut at the end; a later notification would
        // otherwise write into a destroyed list.
        const auto connection = connect(&AppEvents::shared(), &AppEvents::notified, this,
                                        [&requested](const QString& name, const QVariantMap& info) {
                                            if (name == QLatin1String("ShowSettingsPanel"))
                                                requested << info.value("panel").toString();
                                        });
        SettingsSearchModel search;
        search.setQuery("php memory");
        search.submitSelection();
        QCOMPARE(requested, QStringList{"php"});
        QCOMPARE(search.query(), QString());
        QCOMPARE(history.backStack().size(), 1);
        QCOMPARE(history.current()->paneIdentifier, QString("php"));
        QCOMPARE(SettingsSearchHighlighter::shared().currentName(), QString("phpMemoryLimit"));

        // The same place again: no new step, but shown and highlighted again.
        const int serial = SettingsSearchHighlighter::shared().serial();
        search.setQuery("memory limit");
        search.open(0);
        QCOMPARE(history.backStack().size(), 1);
        QCOMPARE(requested, (QStringList{"php", "php"}));
        QCOMPARE(SettingsSearchHighlighter::shared().serial(), serial + 1);

        // An entry without an anchor shows its pane only.
        search.setQuery("services");
        QCOMPARE(search.results().first().title, QString("Services"));
        search.open(0);
        QCOMPARE(requested.last(), QString("services"));
        QCOMPARE(history.current()->paneIdentifier, QString("services"));
        disconnect(connection);
    }

    void aHighlightReplacesTheLastAndClearsAfterTwoSeconds()
    {
        FakeSettingsTimers timers;
        SettingsSearchHighlighter highlighter(timers.factory());
        QSignalSpy started(&highlighter, &SettingsSearchHighlighter::highlightStarted);
        QSignalSpy cleared(&highlighter, &SettingsSearchHighlighter::highlightCleared);
        // The highlighter asks for its timer when it is constructed, before any highlight, and the
        // checks below use that one timer.
        QCOMPARE(timers.made.size(), 1);
        highlighter.highlight(SettingsSearchAnchor::mailPort);
        highlighter.highlight(SettingsSearchAnchor::advancedServerPort);
        QCOMPARE(highlighter.currentName(), QString("advancedServerPort"));
        // The page scrolls for each highlight; replacing one does not clear the tint.
        QCOMPARE(started.size(), 2);
        QCOMPARE(cleared.size(), 0);
        QCOMPARE(timers.made.first()->interval, 2000);
        // Firing by hand replaces the two-second wait. The call returns true only while the timer
        // is pending, which is how the second call below shows that nothing is left.
        QVERIFY(timers.made.first()->fire());
        QVERIFY(!highlighter.current());
        QCOMPARE(started.size(), 2);
        QCOMPARE(cleared.size(), 1);
        // Nothing else was left pending by the first highlight.
        QVERIFY(!timers.made.first()->fire());
        QCOMPARE(cleared.size(), 1);
    }
};

// Runs on a core application without a GUI, so no display is needed. The moc file is included
// after it because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(SettingsSearchTest)
#include "tst_settings_search.moc"
