// The entry list's rows: exclude patterns and their storage, grouping of identical
// entries, the hidden count, and the keyboard's selection moves.
#include "FakeLogsTool.h"

#include "capture/logs/LogViewerViewModel.h"
#include "core/UserDefaults.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QTest>

using namespace zenk;
using logstest::entry;
using logstest::FakeLogsTool;
using logstest::page;

// Checks what the log viewer's model shows, selects and stores while a fake tool supplies the
// files and pages. Each test starts from cleared settings and a fresh tool in init, hands its
// entries over through load, then acts on m_model and compares its rows, its selection or the
// settings store. The table-driven tests write entries as short strings: parseEntries turns them
// into entries, and describe turns the resulting rows back into text. load has to run before
// m_model is used, since it creates the model for the current test.
Q_DECLARE_METATYPE(QList<zenk::LogEntry>)

namespace {

// "level message @ time": the compact way the tables below write entries.
QList<LogEntry> parseEntries(const QStringList& specs)
{
    // Only the first space ends the level, so any further space stays in the message: "INFO
    // {"a":1} @ 10:00:00" gives the level INFO and a message that begins with a space. The table
    // row about the context sequence depends on this.
    QList<LogEntry> list;
    for (const QString& spec : specs) {
        const QString level = spec.section(' ', 0, 0);
        const QString rest = spec.section(' ', 1);
        const QString message = rest.section(" @ ", 0, 0);
        const QString time = rest.section(" @ ", 1);
        list.append(entry("2026-03-01 " + time, level, message));
    }
    return list;
}

QStringList describe(const QList<LogRow>& rows)
{
    // The stamp's first 11 characters are the date and a space, so "2026-03-01 10:00:00" becomes "
    // since 10:00:00". A row without firstSeen ends after its count, which lets the tables check
    // that it is unset.
    QStringList out;
    for (const LogRow& row : rows)
        out << QString("%1 %2 x%3%4").arg(row.entry.level, row.entry.message).arg(row.count)
                   .arg(row.firstSeen ? " since " + row.firstSeen->mid(11) : QString());
    return out;
}

} // namespace

class LogRowsTest : public QObject {
    Q_OBJECT

private:
    std::shared_ptr<FakeLogsTool> m_tool;
    std::unique_ptr<LogViewerViewModel> m_model;
    QString m_site;

    void load(const QList<LogEntry>& list)
    {
        m_model = std::make_unique<LogViewerViewModel>(m_tool, [] { return QList<KestroSitePtr>{}; });
        // The fake needs its file list and page before the site is selected, because the selection
        // is what starts the reading.
        m_tool->setFiles(m_site, QList<LogFile>{{"a.log", "a.log", m_site + "/a.log", 0}});
        m_tool->setPage("a.log", page(list, list.size(), false));
        m_model->setSelectedSite(m_site);
        // Handling the events of one round can queue further work, such as reading a page once the
        // files are known, so waiting and event handling alternate a few times. The size check
        // below confirms that the entries have arrived.
        for (int i = 0; i < 3; ++i) {
            m_model->waitForQueue();
            QCoreApplication::processEvents();
        }
        QCOMPARE(m_model->fetchedLogs().size(), list.size());
    }

    int rowOf(const std::optional<QString>& id)
    {
        // Gives -1 both for no selection and for an id that is in no row, the same value the
        // tables use for "none".
        const QList<LogRow> rows = m_model->rows();
        for (int i = 0; i < rows.size(); ++i) {
            if (id && rows.at(i).entry.id == *id)
                return i;
        }
        return -1;
    }

private slots:
    void init()
    {
        // QtTest calls init before every test and every table row. Both settings outlive a model,
        // so without the removal the patterns of one row would hide entries in the next.
        UserDefaults::remove("logs_exclude_patterns");
        UserDefaults::remove("logs_group_duplicates");
        m_site = test::testRoot() + "/shop";
        QDir().mkpath(m_site);
        m_tool = std::make_shared<FakeLogsTool>();
    }

    void rows_data()
    {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QStringList>("patterns");
        QTest::addColumn<bool>("grouping");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<int>("hidden");

        // Four entries, newest first. Three have the level "error" and the key "Boom", as the
        // context is not part of the key, so they form one row counted x3 whose firstSeen is the
        // oldest stamp, 10:00:00. "ERROR" differs in case and keeps its own row.
        const QStringList three{"error Boom @ 10:00:03", "error Boom {\"id\":1} @ 10:00:02", "ERROR Boom @ 10:00:01",
                                "error Boom @ 10:00:00"};
        QTest::newRow("grouping by level as written and message key")
            << three << QStringList{} << true
            << QStringList{"error Boom x3 since 10:00:00", "ERROR Boom x1"} << 0;
        QTest::newRow("no grouping") << three << QStringList{} << false
                                     << QStringList{"error Boom x1", "error Boom {\"id\":1} x1", "ERROR Boom x1", "error Boom x1"} << 0;
        // The hidden count is in entries and not in rows: the pattern removes two grouped rows,
        // but they stand for 3 + 1 = 4 entries.
        QTest::newRow("a pattern hides the key with and without its context")
            << three + QStringList{"INFO Other @ 09:00:00"} << QStringList{"Boom"} << true << QStringList{"INFO Other x1"} << 4;
        QTest::newRow("patterns match whole keys, case and all")
            << QStringList{"INFO Boom now @ 10:00:00", "INFO boom @ 09:00:00"} << QStringList{"Boom", "BOOM now"} << true
            << QStringList{"INFO Boom now x1", "INFO boom x1"} << 0;
        QTest::newRow("a message starting with the context sequence is its own key")
            << QStringList{"INFO  {\"a\":1} @ 10:00:00"} << QStringList{"", "{\"a\":1}"} << true
            << QStringList{"INFO  {\"a\":1} x1"} << 0;
        QTest::newRow("a single entry never has firstSeen") << QStringList{"INFO Once @ 10:00:00"} << QStringList{} << true
                                                            << QStringList{"INFO Once x1"} << 0;
    }

    void rows()
    {
        QFETCH(QStringList, entries);
        QFETCH(QStringList, patterns);
        QFETCH(bool, grouping);
        load(parseEntries(entries));
        // Grouping and patterns change after the entries are loaded, so the rows must follow from
        // what the model already holds, without another reading.
        m_model->setGroupDuplicates(grouping);
        for (const QString& pattern : patterns)
            m_model->addExcludePattern(pattern);
        QTEST(describe(m_model->rows()), "rows");
        QTEST(m_model->hiddenCount(), "hidden");
    }

    void patternsArePerSiteAndStored()
    {
        load(parseEntries({"INFO a @ 10:00:00"}));
        // Adding a pattern twice keeps one copy, and the list stays in the order of adding. The
        // static excludePatterns reads the store for a given path, so comparing both forms shows
        // that each change is written at once.
        m_model->addExcludePattern("Boom");
        m_model->addExcludePattern("Boom");
        m_model->addExcludePattern("Other");
        QCOMPARE(m_model->excludePatterns(), (QStringList{"Boom", "Other"}));
        QCOMPARE(LogViewerViewModel::excludePatterns(m_site), (QStringList{"Boom", "Other"}));
        // One trailing slash is the same site; two keep one of them in the key.
        QCOMPARE(LogViewerViewModel::excludePatterns(m_site + "/"), (QStringList{"Boom", "Other"}));
        QCOMPARE(LogViewerViewModel::excludePatterns(m_site + "//"), QStringList{});
        QCOMPARE(LogViewerViewModel::siteKey(m_site + "//"), m_site + "/");
        QCOMPARE(LogViewerViewModel::excludePatterns(QString()), QStringList{});

        // Selecting another site loads its own list; coming back restores this one.
        m_model->setSelectedSite(m_site + "-blog");
        QCOMPARE(m_model->excludePatterns(), QStringList{});
        m_model->addExcludePattern("Blog noise");
        m_model->setSelectedSite(m_site);
        QCOMPARE(m_model->excludePatterns(), (QStringList{"Boom", "Other"}));

        // Removing the last pattern of a site removes the site from the dictionary.
        m_model->removeExcludePattern("Boom");
        m_model->removeExcludePattern("Other");
        const QVariantMap stored = UserDefaults::value("logs_exclude_patterns").toMap();
        QVERIFY(!stored.contains(m_site));
        QCOMPARE(stored.value(m_site + "-blog").toStringList(), QStringList{"Blog noise"});
    }

    void aDamagedStoreReadsAsEmpty()
    {
        // One value of the wrong type, the 5, makes the whole dictionary read as empty, even the
        // well-formed list of m_site. That is why "a" is absent after "b" is added.
        UserDefaults::setValue("logs_exclude_patterns", QVariantMap{{m_site, QStringList{"a"}}, {"/other", 5}});
        QCOMPARE(LogViewerViewModel::excludePatterns(m_site), QStringList{});
        load(parseEntries({"INFO a @ 10:00:00"}));
        m_model->addExcludePattern("b");
        // The next store holds only the selected site's list.
        QCOMPARE(UserDefaults::value("logs_exclude_patterns").toMap(), (QVariantMap{{m_site, QStringList{"b"}}}));
        UserDefaults::setValue("logs_exclude_patterns", "not a dictionary");
        QCOMPARE(LogViewerViewModel::excludePatterns(m_site), QStringList{});
    }

    void moveSelection_data()
    {
        QTest::addColumn<int>("selected");  // row, -1 = none
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("expected");
        // There are four rows, 0 to 3, and the target is clamped to them: 1 + 10 gives 3, and 0 -
        // 1 gives 0. Without a selection the first row is taken, whatever the direction.
        QTest::newRow("down") << 1 << 1 << 2;
        QTest::newRow("up") << 1 << -1 << 0;
        QTest::newRow("up from the first row stays") << 0 << -1 << 0;
        QTest::newRow("down from the last row stays") << 3 << 1 << 3;
        QTest::newRow("no selection selects the first row") << -1 << 1 << 0;
        QTest::newRow("no selection, moving up") << -1 << -1 << 0;
        QTest::newRow("far jump clamps") << 1 << 10 << 3;
    }

    void moveSelection()
    {
        QFETCH(int, selected);
        QFETCH(int, offset);
        load(parseEntries({"INFO a @ 10:00:03", "INFO b @ 10:00:02", "INFO c @ 10:00:01", "INFO d @ 10:00:00"}));
        const QList<LogRow> rows = m_model->rows();
        // Clearing is needed for the rows without a selection, since loading alone already selects
        // an entry, as the last test of this class relies on.
        m_model->setSelectedLogEntryId(selected < 0 ? std::nullopt : std::optional<QString>(rows.at(selected).entry.id));
        if (selected < 0)
            QVERIFY(!m_model->selectedLogEntryId());
        m_model->moveSelection(offset);
        QTEST(rowOf(m_model->selectedLogEntryId()), "expected");
        QCOMPARE(m_model->selectedLogEntry()->id, *m_model->selectedLogEntryId());
    }

    void nextError_data()
    {
        QTest::addColumn<QStringList>("levels");  // one row per level
        QTest::addColumn<int>("selected");
        QTest::addColumn<int>("expected");  // -2 = unchanged
        // The cases take error, critical, alert and emergency as errors in any letter case, while
        // warning is not one. The search starts after the selected row and wraps, so a lone error
        // finds itself again.
        QTest::newRow("next error after the selection") << QStringList{"error", "info", "CRITICAL", "info"} << 0 << 2;
        QTest::newRow("from the last error wraps to the first") << QStringList{"emergency", "info", "alert", "info"} << 2 << 0;
        QTest::newRow("a single error selected is selected again") << QStringList{"info", "ERROR", "info"} << 1 << 1;
        QTest::newRow("no selection starts at the top") << QStringList{"info", "info", "Error"} << -1 << 2;
        QTest::newRow("no error changes nothing") << QStringList{"info", "warning", "debug"} << 1 << -2;
    }

    void nextError()
    {
        QFETCH(QStringList, levels);
        QFETCH(int, selected);
        QFETCH(int, expected);
        QStringList specs;
        // The seconds fall from 59 as i grows, which keeps the rows in the table's order, newest
        // first. The numbered messages m0, m1 and so on keep equal levels from being grouped into
        // one row.
        for (int i = 0; i < levels.size(); ++i)
            specs << QString("%1 m%2 @ 10:00:%3").arg(levels.at(i)).arg(i).arg(59 - i);
        load(parseEntries(specs));
        const QList<LogRow> rows = m_model->rows();
        m_model->setSelectedLogEntryId(selected < 0 ? std::nullopt : std::optional<QString>(rows.at(selected).entry.id));
        m_model->selectNextError();
        QCOMPARE(rowOf(m_model->selectedLogEntryId()), expected == -2 ? selected : expected);
    }

    void movingOnAnEmptyListDoesNothing()
    {
        load({});
        m_model->moveSelection(1);
        m_model->selectNextError();
        QVERIFY(!m_model->selectedLogEntryId());
    }

    void selectingAnUnknownIdKeepsTheEntry()
    {
        load(parseEntries({"INFO a @ 10:00:01", "INFO b @ 10:00:00"}));
        // Loading has selected an entry without any call from the test. The shown entry then
        // outlasts both an unknown id and a cleared id, so the id and the entry may differ here,
        // unlike after moveSelection.
        const std::optional<LogEntry> shown = m_model->selectedLogEntry();
        QVERIFY(shown);
        m_model->setSelectedLogEntryId(QString("no such id"));
        QCOMPARE(m_model->selectedLogEntry(), shown);
        m_model->setSelectedLogEntryId(std::nullopt);
        QCOMPARE(m_model->selectedLogEntry(), shown);
    }
};

QTEST_GUILESS_MAIN(LogRowsTest)
#include "tst_logs_rows.moc"
