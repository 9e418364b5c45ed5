// What the log window shows and does, decided in C++: status line, empty states, time and
// size texts, the sidebar's rows and clicks, chips, the table's menu, the detail pane,
// keys and the hand-off of an entry to Studio. The services the window calls are recorded.
#include "FakeLogsTool.h"

#include "capture/logs/LogEntryDetailModel.h"
#include "capture/logs/LogFilterChipsModel.h"
#include "capture/logs/LogRowListModel.h"
#include "capture/logs/LogSidebarModel.h"
#include "capture/logs/LogViewText.h"
#include "capture/logs/LogViewerViewModel.h"
#include "capture/logs/LogWindowModel.h"
#include "core/UserDefaults.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace zenk;
using namespace zenk::logview;
using logstest::entry;
using logstest::FakeLogsTool;
using logstest::page;

namespace {

// One recorded startAgentPrompt call. The member order matches the brace initialisation in
// RecordingServices::startAgentPrompt; site and prompt share a type, as do agent and model, so
// swapping either pair would still compile and mix up the values.
struct Prompt {
    QString site, prompt;
    std::optional<QString> agent, model;
    QString url;
};

// Stands in for the desktop: each action appends its arguments to a list instead of touching the
// clipboard, editor, browser or agent. The lists keep call order, so tests can check the first,
// last or n-th call as well as how many were made.
class RecordingServices : public LogWindowServices {
public:
    QStringList copied;
    QStringList opened;
    // Path and optional line of each openInEditor call. The line stays optional so that "no line
    // given" can be told apart from an empty one.
    QList<std::pair<QString, std::optional<QString>>> edited;
    QList<Prompt> prompts;
    // All three start true, so the Studio hand-off is available until a test switches one off.
    // They have to stay plain public bools, because handingAnEntryToStudio walks them through
    // pointers to members.
    bool studio = true;
    bool devtools = true;
    bool models = true;
    // No default model unless a test sets one. An empty string is a separate case, which
    // handingAnEntryToStudio also covers.
    std::optional<QString> defaultModel;

    void copyText(const QString& text) override { copied << text; }
    void openInEditor(const QString& path, const std::optional<QString>& line) override { edited.append({path, line}); }
    void openUrl(const QString& url) override { opened << url; }
    bool studioEnabled() const override { return studio; }
    bool devtoolsEnabled() const override { return devtools; }
    bool hasStudioModels() const override { return models; }
    std::optional<QString> studioDefaultModel() const override { return defaultModel; }
    void startAgentPrompt(const QString& site, const QString& prompt, const std::optional<QString>& agent,
                          const std::optional<QString>& model, const QString& url) override
    {
        prompts.append({site, prompt, agent, model, url});
    }
};

KestroSitePtr site(const QString& name, const QString& path, const QString& url = {})
{
    return std::make_shared<KestroSite>(
        KestroSite::Fields{nullptr, name, QString(), url.isEmpty() ? "http://" + name + ".test" : url, path, "8.2"});
}

// Reads a row's value by role name, the way a QML delegate would, so the tests also pin the role
// names. QHash::key returns 0 for an unknown name, which is Qt::DisplayRole, so a misspelt role
// shows up as a wrong value and not as an error.
QVariant role(const QAbstractItemModel& model, int row, const QByteArray& name)
{
    const auto roles = model.roleNames();
    return model.data(model.index(row, 0), roles.key(name));
}

} // namespace

// Qt Test runs the private slots as test functions; a slot ending in _data fills the table for the
// function of the same name. The class is declared in a .cpp file, so the generated moc file has
// to be included after it.
class LogViewTest : public QObject {
    Q_OBJECT

private:
    std::shared_ptr<FakeLogsTool> m_tool;
    std::shared_ptr<RecordingServices> m_services;
    // The window below is built on a reference to this model, so the model must outlive it.
    // Members are destroyed in reverse order, which would keep that rule even without cleanup().
    std::unique_ptr<LogViewerViewModel> m_model;
    std::unique_ptr<LogWindowModel> m_window;
    // The view model gets its sites from a lambda that copies this list when called. A test can
    // therefore append sites here and call loadSites() to have them picked up.
    QList<KestroSitePtr> m_sites;
    QString m_root;
    QString m_shop;
    // Numbers the folder of each run of init(), so files left by one test cannot appear in the
    // next.
    int m_case = 0;

    // Alternates between waiting for the model's queue and delivering posted events, since
    // handling an event can queue further work. Four rounds is a fixed amount, not a check for
    // idleness: a longer chain of steps would need more rounds before the assertions may run.
    void settle()
    {
        for (int i = 0; i < 4; ++i) {
            m_model->waitForQueue();
            QCoreApplication::processEvents();
        }
    }

    // Creates a real file in the shop's log folder and returns its description. The size is free
    // to choose and unrelated to the two bytes written; it is in megabytes, so 0.5f is shown as
    // "512 KB". The relative path serves as the id, which is also the key for setPage().
    LogFile file(const QString& name, float size = 0.001f)
    {
        const QString path = m_shop + "/storage/logs/" + name;
        test::mustWriteFile(path, "x\n");
        return LogFile{"storage/logs/" + name, name, path, size};
    }

    // Sites listed, the shop selected with the given files and entries of its first file.
    void openShop(const QList<LogFile>& files, const QList<LogEntry>& entries)
    {
        // Both sites need logs here, because tests such as theSidebar count a "blog" row above the
        // shop.
        m_tool->setSitesWithLogs({"shop", "blog"});
        m_tool->setFiles(m_shop, files);
        // Just the first file gets a page, as it is the one selected after the site opens. The
        // total equals the number of entries, so the status line reads "3 entries" for three; the
        // level count is a fixed INFO 1 whatever the entries are.
        if (!files.isEmpty())
            m_tool->setPage(files.first().id, page(entries, entries.size(), false, {{"INFO", 1}}));
        // The window is shown and settled before the site is selected, so the selection meets a
        // loaded site list. The second settle() then lets the files and the first page arrive.
        m_window->shown();
        settle();
        m_model->setSelectedSite(m_shop);
        settle();
    }

private slots:
    // Qt Test calls this before each test function and again for each data row, so no state of the
    // model or window carries over.
    void init()
    {
        // Hidden patterns and grouping are stored outside the model and would outlive it. theTable
        // hides "Boom" and theChips toggles grouping, so without this reset a later test could
        // start with missing rows or other counts.
        UserDefaults::remove("logs_exclude_patterns");
        UserDefaults::remove("logs_group_duplicates");
        m_root = test::testRoot() + QString("/view-%1").arg(++m_case);
        m_shop = m_root + "/shop";
        QDir().mkpath(m_shop + "/storage/logs");
        QDir().mkpath(m_root + "/blog");
        // The shop's URL deliberately ends in a slash, which the Studio address has to cope with.
        // The shop is also listed before the blog, while the sidebar is expected to show the blog
        // first.
        m_sites = {site("shop", m_shop, "https://shop.test/"), site("blog", m_root + "/blog")};
        m_tool = std::make_shared<FakeLogsTool>();
        m_services = std::make_shared<RecordingServices>();
        m_model = std::make_unique<LogViewerViewModel>(m_tool, [this] { return m_sites; });
        m_window = std::make_unique<LogWindowModel>(*m_model, m_services);
    }

    // The window goes first because it refers to the model. Leaving both to init() would not do:
    // it replaces the model before the window, so the old window would briefly refer to a
    // destroyed model.
    void cleanup()
    {
        m_window.reset();
        m_model.reset();
    }

    void statusText_data()
    {
        QTest::addColumn<int>("n");
        QTest::addColumn<int>("t");
        QTest::addColumn<int>("f");
        QTest::addColumn<bool>("searching");
        QTest::addColumn<bool>("timeline");
        QTest::addColumn<bool>("grouping");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("hidden");
        QTest::addColumn<bool>("counting");
        QTest::addColumn<QString>("text");
        // n is the number of entries loaded and t the total. "of" appears because 50 is less than
        // 120, and the file count of 2 is left out since this is neither a search nor the
        // timeline.
        QTest::newRow("part of a file") << 50 << 120 << 2 << false << false << false << 50 << 0 << false << "50 of 120 entries";
        // Grouping is on, but 12 rows for 12 entries means nothing was merged, so no "unique" part
        // is added.
        QTest::newRow("all of a file") << 12 << 12 << 2 << false << false << true << 12 << 0 << false << "12 entries";
        QTest::newRow("search in one file") << 7 << 7 << 1 << true << false << false << 7 << 0 << false << "7 results across 1 file";
        // A search decides the wording even when the timeline is on: the total of 9 is ignored and
        // "newest" does not appear.
        QTest::newRow("search in three files") << 7 << 9 << 3 << true << true << false << 7 << 0 << false << "7 results across 3 files";
        // The timeline adds "newest" and the file count. With grouping on, 100 entries in 40 rows
        // give "40 unique".
        QTest::newRow("timeline grouped") << 100 << 300 << 3 << false << true << true << 40 << 0 << false
                                          << "newest 100 of 300 entries across 3 files \u00B7 40 unique";
        // Fixes the order of the parts: entries, then unique rows, then hidden entries, each
        // joined by a middle dot.
        QTest::newRow("grouped and hidden") << 20 << 20 << 1 << false << false << true << 10 << 4 << false
                                            << "20 entries \u00B7 10 unique \u00B7 4 hidden";
        QTest::newRow("grouping off shows no unique count") << 20 << 20 << 1 << false << false << false << 10 << 0 << false << "20 entries";
        // While the first page's counts are still coming, the total is not shown.
        QTest::newRow("counting") << 100 << 0 << 1 << false << false << false << 100 << 0 << true
                                  << "newest 100 entries \u00B7 counting\u2026";
        QTest::newRow("counting, grouped and hidden") << 100 << 0 << 1 << false << false << true << 60 << 3 << true
                                                      << "newest 100 entries \u00B7 counting\u2026 \u00B7 60 unique \u00B7 3 hidden";
        // The total of 120 is lower than the 300 entries already loaded. While counting it must
        // not be used at all, not even for comparison.
        QTest::newRow("timeline counting") << 300 << 120 << 3 << false << true << false << 300 << 0 << true
                                           << "newest 300 entries across 3 files \u00B7 counting\u2026";
        // Search results carry their own number, so the counting flag adds nothing to them.
        QTest::newRow("a search while counting") << 7 << 7 << 1 << true << false << false << 7 << 0 << true
                                                 << "7 results across 1 file";
        QTest::newRow("no search results in no file") << 0 << 0 << 0 << true << false << false << 0 << 0 << false << "0 results across 0 files";
    }

    void statusText()
    {
        QFETCH(int, n);
        QFETCH(int, t);
        QFETCH(int, f);
        QFETCH(bool, searching);
        QFETCH(bool, timeline);
        QFETCH(bool, grouping);
        QFETCH(int, rows);
        QFETCH(int, hidden);
        QFETCH(bool, counting);
        // The braces fill the input by position, so the values must follow the order of its
        // members; neighbouring ints or bools swapped by mistake would still compile.
        QTEST(logview::statusText({n, t, f, searching, timeline, grouping, rows, hidden, counting}), "text");
    }

    void contentStates_data()
    {
        QTest::addColumn<bool>("hasFile");
        QTest::addColumn<bool>("sitesEmpty");
        QTest::addColumn<bool>("loading");
        QTest::addColumn<bool>("fetchedEmpty");
        QTest::addColumn<QString>("search");
        QTest::addColumn<bool>("levels");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("description");
        const int noFile = int(ContentKind::NoFile), progress = int(ContentKind::Progress),
                  entries = int(ContentKind::Entries), empty = int(ContentKind::Empty);
        QTest::newRow("no sites") << false << true << false << true << "" << false << noFile << "No Log File Selected"
                                  << "None of your sites have log files yet.";
        // Loading, a search text and chosen levels are all set here, yet the missing file wins
        // over them. Whether any site exists then decides the description.
        QTest::newRow("sites, no file") << false << false << true << true << "x" << true << noFile << "No Log File Selected"
                                        << "Choose a site from the sidebar to browse its log files.";
        // Progress needs both conditions: a load is running and nothing has been fetched yet. The
        // next row has entries, so they stay visible during the load.
        QTest::newRow("first page loading") << true << false << true << true << "" << false << progress << "" << "";
        QTest::newRow("entries stay while more load") << true << false << true << false << "" << false << entries << "" << "";
        // Two spaces count as a search and are quoted untrimmed. Levels are chosen as well, so the
        // row also shows that the search text is considered before the level filter.
        QTest::newRow("no results") << true << false << false << true << "  " << true << empty
                                    << "No Results for \u201C  \u201D" << "Check the spelling or try a different search.";
        QTest::newRow("no matching level") << true << false << false << true << "" << true << empty << "No Matching Entries"
                                           << "No log entries match the selected levels.";
        QTest::newRow("empty file") << true << false << false << true << "" << false << empty << "No Log Entries"
                                    << "Entries will appear here as soon as they are written to this log file.";
    }

    void contentStates()
    {
        QFETCH(bool, hasFile);
        QFETCH(bool, sitesEmpty);
        QFETCH(bool, loading);
        QFETCH(bool, fetchedEmpty);
        QFETCH(QString, search);
        QFETCH(bool, levels);
        // The last value says that level counts exist. It is true for all rows, which leaves the
        // file as the one thing that decides about the filter bar.
        const ContentState state = contentState({hasFile, sitesEmpty, loading, fetchedEmpty, search, levels, true});
        QTEST(int(state.kind), "kind");
        QTEST(state.empty.title, "title");
        QTEST(state.empty.description, "description");
        QCOMPARE(state.showFilterBar, hasFile);  // counts exist in every case here
        // The opposite case: a file is selected but there are no counts, so the filter bar stays
        // hidden.
        QCOMPARE(contentState({true, false, false, false, "", false, false}).showFilterBar, false);
    }

    void textsOfRowsAndFiles()
    {
        // For today's entries the first 11 characters, the date and the space after it, are cut
        // off. Other days keep the full text.
        QCOMPARE(timeLabel("2026-03-01 10:11:12", "2026-03-01"), QString("10:11:12"));
        QCOMPARE(timeLabel("2026-02-28 10:11:12", "2026-03-01"), QString("2026-02-28 10:11:12"));
        // Cutting 11 characters from this text would leave an empty label, so it is kept whole.
        // One character more, as in the next check, is enough to be shortened.
        QCOMPARE(timeLabel("2026-03-01 ", "2026-03-01"), QString("2026-03-01 "));  // exactly 11 characters
        QCOMPARE(timeLabel("2026-03-01 1", "2026-03-01"), QString("1"));
        QCOMPARE(todayText(), QDate::currentDate().toString("yyyy-MM-dd"));
        // Sizes below 1 MB are shown in KB: 0.5 × 1024 gives 512. From 1.0 on they are shown in MB
        // with one decimal, so 12.34 becomes "12.3 MB".
        QCOMPARE(fileSizeText(0.5f), QString("512 KB"));
        QCOMPARE(fileSizeText(1.0f), QString("1.0 MB"));
        QCOMPARE(fileSizeText(12.34f), QString("12.3 MB"));
        QCOMPARE(fileSizeText(0.0f), QString("0 KB"));
        // A single entry has no count badge; the multiplication sign starts at two.
        QCOMPARE(countText(1), QString());
        QCOMPARE(countText(2), QString("2\u00D7"));
        // A grouped row holds its newest entry, the number of entries and the time of the oldest.
        // The text reverses that and names the oldest time first.
        LogRow grouped{entry("2026-03-01 10:00:02", "ERROR", "m"), 3, QString("2026-03-01 09:00:00")};
        QCOMPARE(grouped.occurrenceText(), QString("3 occurrences between 2026-03-01 09:00:00 and 2026-03-01 10:00:02"));
        // The extra parentheses keep the preprocessor from splitting the braced list at its commas
        // into separate macro arguments.
        QCOMPARE((LogRow{entry("2026-03-01 10:00:02", "ERROR", "m"), 1, std::nullopt}.occurrenceText()), QString("2026-03-01 10:00:02"));
        QCOMPARE(collapsedFramesText(1), QString("1 vendor frames"));
    }

    void sitesMatchByPathOrLink()
    {
        // One trailing slash is tolerated, two are not. The "-x" case makes sure that a folder
        // which merely starts with the site's path is not taken for the site.
        KestroSite plain({nullptr, "shop", "", "", m_shop, ""});
        QVERIFY(siteMatches(plain, m_shop + "/"));
        QVERIFY(!siteMatches(plain, m_shop + "//"));
        QVERIFY(!siteMatches(plain, m_shop + "-x"));
        const QString target = m_root + "/real-folder";
        // The target folder has to exist for the link to resolve. The site is registered under the
        // link and is still found by the real path, again with a trailing slash.
        QDir().mkpath(target);
        QVERIFY(QFile::link(target, m_root + "/linked"));
        KestroSite linked({nullptr, "linked", "", "", m_root + "/linked", ""});
        QVERIFY(siteMatches(linked, target + "/"));

        const QList<KestroSitePtr> sites{site("my-api", "/a"), site("Blog", "/b"), site("API docs", "/c")};
        // The filter ignores case and matches anywhere in the name, so "API" finds "my-api" and
        // "API docs" but not "Blog". The order of the list is kept, and an empty filter lets all
        // three through.
        QList<KestroSitePtr> found = filteredSites(sites, "API");
        QCOMPARE(found.size(), 2);
        QCOMPARE(found.at(0)->site(), QString("my-api"));
        QCOMPARE(filteredSites(sites, "").size(), 3);
        QVERIFY(filteredSites(sites, "zzz").isEmpty());
    }

    void contextRows()
    {
        const QJsonObject context{{"request_id", "r-1"}, {"Zeta", 1.5}, {"alpha", true}, {"nothing", QJsonValue()},
                                  {"list", QJsonArray{1, 2}}, {"X-Request-Id", "x"}, {"traceId", 7}, {"request", "no"}};
        const QList<ContextRow> rows = logview::contextRows(context);
        QStringList keys;
        for (const ContextRow& row : rows)
            keys << row.key;
        // Keys are in case-sensitive order, with capitals before small letters, so "Zeta" precedes
        // "alpha". The numbered checks below depend on these positions.
        QCOMPARE(keys, (QStringList{"X-Request-Id", "Zeta", "alpha", "list", "nothing", "request", "request_id", "traceId"}));
        QCOMPARE(rows.at(1).valueText, QString("1.5"));
        QCOMPARE(rows.at(2).valueText, QString("true"));
        QCOMPARE(rows.at(3).isContainer, true);
        // Arrays are shown as indented JSON over several lines and flagged as containers; plain
        // values become a single text, with a JSON null shown as "null".
        QCOMPARE(rows.at(3).valueText, QString("[\n  1,\n  2\n]"));
        QCOMPARE(rows.at(4).valueText, QString("null"));
        QCOMPARE(rows.at(7).valueText, QString("7"));
        QStringList searchable;
        for (const ContextRow& row : rows) {
            if (row.searchable)
                searchable << row.key;
        }
        QCOMPARE(searchable, (QStringList{"X-Request-Id", "request_id", "traceId"}));
        QCOMPARE(rows.at(0).searchHelp, QString("Find all entries with this X-Request-Id across the site's log files"));
        // Case and separators do not matter: "JOB-ID", "batchId" and "xrequestid" are all
        // recognised as identifiers worth a search.
        for (const QString key : {"correlation_id", "JOB-ID", "batchId", "session_id", "xrequestid"})
            QVERIFY2(isSearchableContextKey(key), qPrintable(key));
        // Half of an identifier is not enough: neither "request" nor "id" alone qualifies, and
        // "user_id" shows that ending in "id" does not suffice.
        for (const QString key : {"request", "id", "trace", "user_id"})
            QVERIFY2(!isSearchableContextKey(key), qPrintable(key));
    }

    void keys_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<bool>("textField");
        QTest::addColumn<int>("action");
        const Qt::KeyboardModifiers none;
        QTest::newRow("j") << "j" << none << false << int(KeyAction::NextEntry);
        QTest::newRow("k") << "k" << none << false << int(KeyAction::PreviousEntry);
        QTest::newRow("e") << "e" << none << false << int(KeyAction::NextError);
        QTest::newRow("/") << "/" << none << false << int(KeyAction::FocusSearch);
        // In a text field the same key has to reach the text, so no action is taken.
        QTest::newRow("j while typing in the search field") << "j" << none << true << int(KeyAction::None);
        QTest::newRow("control-j") << "j" << Qt::KeyboardModifiers(Qt::ControlModifier) << false << int(KeyAction::None);
        QTest::newRow("alt-e") << "e" << Qt::KeyboardModifiers(Qt::AltModifier) << false << int(KeyAction::None);
        QTest::newRow("meta-k") << "k" << Qt::KeyboardModifiers(Qt::MetaModifier) << false << int(KeyAction::None);
        QTest::newRow("control-shift-/") << "/" << (Qt::ControlModifier | Qt::ShiftModifier) << false << int(KeyAction::None);
        QTest::newRow("control-alt-meta-j") << "j" << (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier) << false
                                            << int(KeyAction::None);
        // "/" takes Shift on many layouts, and the keypad has its own.
        QTest::newRow("shift-/") << "/" << Qt::KeyboardModifiers(Qt::ShiftModifier) << false << int(KeyAction::FocusSearch);
        QTest::newRow("keypad /") << "/" << Qt::KeyboardModifiers(Qt::KeypadModifier) << false << int(KeyAction::FocusSearch);
        // Shift turns the text into a capital "J", which is no shortcut; for "/" the same modifier
        // is accepted.
        QTest::newRow("shift-j") << "J" << Qt::KeyboardModifiers(Qt::ShiftModifier) << false << int(KeyAction::None);
        QTest::newRow("other key") << "x" << none << false << int(KeyAction::None);
        QTest::newRow("no characters") << "" << none << false << int(KeyAction::None);
    }

    void keys()
    {
        QFETCH(QString, text);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(bool, textField);
        // QTEST expects the value and the column to have the same type, hence the cast of the enum
        // to int.
        QTEST(int(keyAction(text, modifiers, textField)), "action");
    }

    void agents_data()
    {
        QTest::addColumn<QString>("model");  // "-" = none
        QTest::addColumn<QString>("agent");  // "-" = none
        QTest::newRow("claude") << "claude-sonnet-4" << "claude";
        QTest::newRow("cursor") << "cursor:gpt-5" << "cursor";
        QTest::newRow("opencode") << "opencode:x" << "opencode";
        // Any other non-empty model name falls to "codex", while an empty name counts as no model
        // and gives no agent.
        QTest::newRow("other") << "gpt-5-codex" << "codex";
        QTest::newRow("empty") << "" << "-";
        QTest::newRow("none") << "-" << "-";
    }

    void agents()
    {
        QFETCH(QString, model);
        QFETCH(QString, agent);
        // The table cannot hold a missing value directly, so "-" stands for it on the way in and,
        // through value_or, on the way out.
        const auto given = model == "-" ? std::nullopt : std::optional<QString>(model);
        QCOMPARE(agentForModel(given).value_or("-"), agent);
    }

    void handingAnEntryToStudio()
    {
        // With or without a trailing slash on the site's URL, there is exactly one slash before
        // the path.
        QCOMPARE(studioAddress("https://shop.test/"), QString("https://shop.test/zenk-studio?from=logs"));
        QCOMPARE(studioAddress("http://shop.test"), QString("http://shop.test/zenk-studio?from=logs"));

        const LogEntry boom = entry("2026-03-01 10:00:00", "error", "Boom");
        openShop({file("torvane.log")}, {boom});
        QVERIFY(canSendToStudio(*m_model, *m_services));
        m_services->defaultModel = QString("claude-opus");
        sendEntryToStudio(boom, *m_model, *m_services);
        QCOMPARE(m_services->prompts.size(), 1);
        // This refers into the recorded list. The next hand-off appends to that list and may move
        // its contents, so all checks on it have to come before that.
        const Prompt& sent = m_services->prompts.first();
        QCOMPARE(sent.site, QString("shop"));
        QCOMPARE(sent.agent, std::optional<QString>("claude"));
        QCOMPARE(sent.model, std::optional<QString>("claude-opus"));
        QCOMPARE(sent.url, QString("https://shop.test/"));
        // The two spaces before the line breaks are Markdown hard breaks and part of the expected
        // text. The entry names no file of its own, so the selected "torvane.log" is used, and the
        // level "error" is written as "Error".
        QCOMPARE(sent.prompt, QString("This error appeared in my application log. Find the root cause in the codebase and fix it.\n\n"
                                      "<zenk-log-entry>\n## Log entry\n\n**Level:** Error  \n**Date:** 2026-03-01 10:00:00  \n"
                                      "**Log file:** `torvane.log`  \n**Site:** shop\n\n### Message\n\nBoom\n</zenk-log-entry>"));
        QCOMPARE(m_services->opened, QStringList{"https://shop.test/zenk-studio?from=logs"});

        // An empty default model is passed on as no model at all, not as an empty string, and so
        // without an agent.
        m_services->defaultModel = QString();
        sendEntryToStudio(boom, *m_model, *m_services);
        QCOMPARE(m_services->prompts.last().agent, std::nullopt);
        QCOMPARE(m_services->prompts.last().model, std::nullopt);

        // Any condition missing: not offered.
        for (bool RecordingServices::*flag : {&RecordingServices::studio, &RecordingServices::devtools, &RecordingServices::models}) {
            // One flag is switched off at a time and restored afterwards, so each is shown to be
            // enough on its own to withdraw the offer. The row list has to give the same answer as
            // the free function.
            m_services.get()->*flag = false;
            QVERIFY(!canSendToStudio(*m_model, *m_services));
            QVERIFY(!m_window->rows().canSendToStudio());
            m_services.get()->*flag = true;
        }
        // A selection that is no site of the list: nothing is sent or opened.
        m_model->setSelectedSite(m_root + "/unknown");
        QVERIFY(!canSendToStudio(*m_model, *m_services));
        sendEntryToStudio(boom, *m_model, *m_services);
        // Both counts come from the two hand-offs above; the third attempt added nothing.
        QCOMPARE(m_services->prompts.size(), 2);
        QCOMPARE(m_services->opened.size(), 2);
    }

    void theSidebar()
    {
        LogSidebarModel& sidebar = m_window->sidebar();
        QVERIFY(sidebar.showNoSites());
        // The files are deliberately not in alphabetical order. The sidebar keeps the order given,
        // which makes b.log row 3 and the selected file.
        const QList<LogFile> files{file("b.log"), file("a.log", 0.5f)};
        openShop(files, {entry("2026-03-01 10:00:00", "INFO", "x")});
        QVERIFY(!sidebar.showNoSites());
        QVERIFY(!sidebar.showFilter());
        // blog, shop (selected, expanded), All Files, b.log, a.log
        QCOMPARE(sidebar.rowCount(), 5);
        // The shop comes second although it was listed first, so the sidebar orders the sites
        // itself.
        QCOMPARE(role(sidebar, 1, "title").toString(), QString("shop"));
        QCOMPARE(role(sidebar, 1, "expanded").toBool(), true);
        QCOMPARE(role(sidebar, 0, "expanded").toBool(), false);
        QCOMPARE(role(sidebar, 2, "kind").toString(), QString("timeline"));
        QCOMPARE(role(sidebar, 2, "title").toString(), QString("All Files"));
        QCOMPARE(role(sidebar, 3, "selected").toBool(), true);
        QCOMPARE(role(sidebar, 4, "sizeText").toString(), QString("512 KB"));
        QCOMPARE(role(sidebar, 4, "helpText").toString(), QString("a.log"));
        QCOMPARE(sidebar.selectedSiteRow(), 1);

        // The timeline row.
        sidebar.activate(2);
        QVERIFY(m_model->timelineMode());
        QCOMPARE(role(sidebar, 2, "selected").toBool(), true);
        QCOMPARE(role(sidebar, 3, "selected").toBool(), false);

        // While searching nothing is highlighted and every row is search-scoped; a file row
        // clears the search, leaves the timeline and selects the file.
        m_window->searchEdited("boom");
        QCOMPARE(role(sidebar, 2, "selected").toBool(), false);
        QCOMPARE(role(sidebar, 4, "searchScoped").toBool(), true);
        QCOMPARE(role(sidebar, 4, "helpText").toString(),
                 QString("Part of the current site-wide search \u2014 click to browse only this file"));
        QVERIFY(!role(sidebar, 4, "glyph").toString().isEmpty());
        sidebar.activate(4);
        QCOMPARE(m_model->searchText(), QString());
        QCOMPARE(m_window->searchFieldText(), QString());
        QVERIFY(!m_model->timelineMode());
        // Row 4 is the second file, because the two sites and the timeline row take rows 0 to 2.
        QCOMPARE(m_model->selectedLogFile(), std::optional<LogFile>(files.at(1)));

        // Clicking the selected site deselects it; expanding another selects it; collapsing
        // a site that is not selected changes nothing.
        sidebar.activate(1);
        // An empty string means that no site is selected. The file rows disappear with the
        // selection, leaving the two sites.
        QCOMPARE(m_model->selectedSite(), QString());
        QCOMPARE(sidebar.rowCount(), 2);
        sidebar.setExpanded(0, true);
        QCOMPARE(m_model->selectedSite(), m_root + "/blog");
        // This is simply the last row. The blog's files may or may not have loaded, as nothing is
        // settled here: with two rows it gives 1, with four it would give 3.
        const int shopRow = 1 + (sidebar.rowCount() - 2);  // blog may show its files above shop
        QCOMPARE(role(sidebar, shopRow, "title").toString(), QString("shop"));
        sidebar.setExpanded(shopRow, false);
        QCOMPARE(m_model->selectedSite(), m_root + "/blog");
        // Collapsing the selected site deselects it, unlike the collapse of the unselected shop
        // just before.
        sidebar.setExpanded(0, false);
        QCOMPARE(m_model->selectedSite(), QString());

        // "Delete" asks first.
        m_model->setSelectedSite(m_shop);
        settle();
        // Row 3 is b.log again, since the shop was reopened and settled. The file exists on disk,
        // so the last check can prove that cancelling left it alone.
        sidebar.requestDelete(3);
        QVERIFY(m_window->deletionPending());
        QCOMPARE(m_window->deletionTitle(), QString("Delete \u201Cb.log\u201D?"));
        m_window->cancelDeletion();
        QVERIFY(!m_window->deletionPending());
        QVERIFY(QFileInfo::exists(files.first().path));
    }

    void oneFileHasNoTimelineAndNineSitesBringTheFilter()
    {
        openShop({file("only.log")}, {});
        QCOMPARE(m_window->sidebar().rowCount(), 3);  // blog, shop, only.log
        // Six more sites on top of shop and blog make eight, the largest number that does not
        // bring up the filter field.
        for (int i = 0; i < 6; ++i) {
            const QString path = m_root + QString("/extra%1").arg(i);
            QDir().mkpath(path);
            m_sites.append(site(QString("extra%1").arg(i), path));
        }
        QStringList names{"shop", "blog"};
        for (int i = 0; i < 6; ++i)
            names << QString("extra%1").arg(i);
        m_tool->setSitesWithLogs(QSet<QString>(names.begin(), names.end()));
        m_model->loadSites();
        settle();
        QCOMPARE(m_model->sites().size(), 8);
        QVERIFY(!m_window->sidebar().showFilter());
        // The ninth site shares the blog's folder. It still counts as a site of its own and takes
        // the list over the limit.
        m_sites.append(site("ninth", m_root + "/blog"));
        m_tool->setSitesWithLogs(QSet<QString>(names.begin(), names.end()) + QSet<QString>{"ninth"});
        m_model->loadSites();
        settle();
        QVERIFY(m_window->sidebar().showFilter());
        m_window->sidebar().setFilter("zzz");
        // The filter matches nothing, yet its field must stay so that it can be cleared, and the
        // "no sites" state must stay off because sites do exist.
        QCOMPARE(m_window->sidebar().rowCount(), 0);
        QVERIFY(m_window->sidebar().showFilter());
        QVERIFY(!m_window->sidebar().showNoSites());
    }

    void theTable()
    {
        // The real date is needed, because the time label drops the date for today's entries
        // alone.
        const QString today = QDate::currentDate().toString("yyyy-MM-dd");
        // The first two messages differ just in their trailing JSON, so they share the key "Boom"
        // and form one row. Entries are given newest first.
        const QList<LogEntry> entries{entry(today + " 10:00:03", "error", "Boom {\"id\":1}"),
                                      entry(today + " 10:00:02", "error", "Boom"),
                                      entry("2020-01-01 10:00:01", "INFO", "Old", QString("old.log"))};
        openShop({file("a.log")}, entries);
        LogRowListModel& rows = m_window->rows();
        // Three entries become two rows: the pair of "Boom" entries and "Old".
        QCOMPARE(rows.rowCount(), 2);
        QCOMPARE(role(rows, 0, "levelText").toString(), QString("Error"));
        QCOMPARE(role(rows, 0, "levelColor").toString(), QString("red"));
        QCOMPARE(role(rows, 0, "timeLabel").toString(), QString("10:00:03"));
        QCOMPARE(role(rows, 0, "countText").toString(), QString("2\u00D7"));
        QCOMPARE(role(rows, 0, "messageKey").toString(), QString("Boom"));
        QCOMPARE(role(rows, 0, "occurrenceText").toString(),
                 QString("2 occurrences between %1 10:00:02 and %1 10:00:03").arg(today));
        QCOMPARE(role(rows, 1, "timeLabel").toString(), QString("2020-01-01 10:00:01"));
        QCOMPARE(role(rows, 1, "fileName").toString(), QString("old.log"));
        QCOMPARE(role(rows, 1, "countText").toString(), QString());
        QCOMPARE(rows.selectedRow(), 0);

        // Selecting a row reaches the model on the next turn.
        rows.select(1);
        // Still the old row: the change is deferred, and the event loop has not run since the
        // call.
        QCOMPARE(rows.selectedRow(), 0);
        QVERIFY(test::waitFor([&] { return rows.selectedRow() == 1; }, 1000));
        QCOMPARE(m_window->detail().headline(), QString("Old"));

        rows.copyMessage(0);
        rows.copyRawEntry(0);
        rows.copyMarkdown(1);
        // The copied message leaves out the trailing JSON, while the raw entry in the next check
        // keeps it.
        QCOMPARE(m_services->copied.at(0), QString("Boom"));
        QCOMPARE(m_services->copied.at(1), QString("[%1 10:00:03] error: Boom {\"id\":1}").arg(today));
        QVERIFY(m_services->copied.at(2).contains("**Log file:** `old.log`"));

        rows.hideEntriesLike(0);  // the grouped row of both "Boom" entries
        QCOMPARE(m_model->excludePatterns(), QStringList{"Boom"});
        QCOMPARE(rows.rowCount(), 1);
        // The total still counts all three entries. One row is left, giving "1 unique", and both
        // grouped entries count as hidden, not just their one row.
        QCOMPARE(m_window->statusText(), QString("3 entries \u00B7 1 unique \u00B7 2 hidden"));

        // Row 0 is now the INFO entry "Old", so the hand-off from the table is not limited to
        // errors.
        rows.fixWithAI(0);
        QCOMPARE(m_services->prompts.size(), 1);
    }

    void theChips()
    {
        m_tool->setSitesWithLogs({"shop"});
        const LogFile a = file("a.log");
        m_tool->setFiles(m_shop, QList<LogFile>{a});
        // One entry is loaded, but the total is 5 and the levels add up to 3 + 2. The chips must
        // show these counts and not count the loaded rows.
        m_tool->setPage(a.id, page({entry("2026-03-01 10:00:00", "ERROR", "x")}, 5, false, {{"INFO", 3}, {"ERROR", 2}}));
        m_model->setSelectedSite(m_shop);
        settle();
        LogFilterChipsModel& chips = m_window->chips();
        QCOMPARE(chips.rowCount(), 3);
        QCOMPARE(role(chips, 0, "title").toString(), QString("All"));
        QCOMPARE(role(chips, 0, "countText").toString(), QString("5"));
        QCOMPARE(role(chips, 0, "active").toBool(), true);
        QCOMPARE(role(chips, 1, "title").toString(), QString("Error"));  // ordered by rank
        QCOMPARE(role(chips, 1, "chipColor").toString(), QString("red"));
        chips.press(1);
        QCOMPARE(m_model->selectedLevels(), QSet<QString>{"ERROR"});
        QCOMPARE(role(chips, 1, "active").toBool(), true);
        QCOMPARE(role(chips, 0, "active").toBool(), false);
        // A second press on the same chip takes the level out again, and an empty set is what
        // "All" stands for.
        chips.press(1);
        QVERIFY(m_model->selectedLevels().isEmpty());
        chips.press(1);
        chips.press(2);
        QCOMPARE(m_model->selectedLevels(), (QSet<QString>{"ERROR", "INFO"}));
        QCOMPARE(role(chips, 0, "active").toBool(), false);  // every level on is not "All"
        chips.press(0);
        QVERIFY(m_model->selectedLevels().isEmpty());

        // Chips for hidden patterns follow the level chips: "All", Error and Info take rows 0 to
        // 2, so the pattern is row 3.
        m_model->addExcludePattern("noise");
        settle();
        QCOMPARE(role(chips, 3, "kind").toString(), QString("exclude"));
        QCOMPARE(role(chips, 3, "title").toString(), QString("noise"));
        QCOMPARE(role(chips, 3, "countText").toString(), QString("\u00D7"));
        QCOMPARE(role(chips, 3, "helpText").toString(), QString("Hidden: \u201Cnoise\u201D \u2014 click to show these entries again"));
        chips.press(3);
        QVERIFY(m_model->excludePatterns().isEmpty());

        QCOMPARE(chips.groupButtonTitle(), chips.groupGlyph() + " Group");
        QVERIFY(!chips.groupGlyph().isEmpty());
        // The starting value is read and then compared with its opposite, so the check does not
        // depend on the default.
        const bool grouping = chips.groupDuplicates();
        chips.toggleGrouping();
        QCOMPARE(chips.groupDuplicates(), !grouping);
    }

    void theDetailPane()
    {
        LogEntryDetailModel& detail = m_window->detail();
        QVERIFY(!detail.hasEntry());
        QCOMPARE(detail.placeholder(), QString("Select a log entry to see its details"));

        // The message ends in JSON that was cut off, while the context holds the full log text
        // with its stack trace. The shop's folder replaces each %1, so that paths can be
        // recognised as belonging to the site.
        QJsonObject json{{"formattedDatetime", "2026-03-01 10:00:00"}, {"level", "ERROR"}, {"message", "Boom {\"exception\":\"x"},
                         {"context", QString("[2026-03-01 10:00:00] local.ERROR: Boom at %1/app/A.php:12)\n[stacktrace]\n"
                                             "#0 %1/vendor/x/B.php(3): B->c()\n#1 %1/vendor/x/C.php(4): C->d()\n"
                                             "#2 %1/app/A.php(12): A->e()\n#3 {main}\n").arg(m_shop)}};
        const LogEntry error = LogEntry::fromJson(json);
        openShop({file("a.log")}, {error, entry("2026-03-01 09:00:00", "INFO", "Other")});
        QVERIFY(detail.hasEntry());
        QCOMPARE(detail.levelText(), QString("Error"));
        QCOMPARE(detail.headline(), QString("Boom"));
        QCOMPARE(detail.originDisplay(), QString("app/A.php:12"));
        QVERIFY(detail.originCanOpen());
        const QVariantList groups = detail.frameGroups();
        // Neighbouring vendor frames #0 and #1 are merged into one collapsed group, followed by
        // the application's frame #2 and then {main}.
        QCOMPARE(groups.size(), 3);
        QCOMPARE(groups.at(0).toMap().value("collapsed").toBool(), true);
        QCOMPARE(groups.at(0).toMap().value("countText").toString(), QString("2 vendor frames"));
        const QVariantMap own = groups.at(1).toMap().value("frames").toList().first().toMap();
        QCOMPARE(own.value("location").toString(), QString("app/A.php:12"));
        QCOMPARE(own.value("emphasized").toBool(), true);
        QCOMPARE(own.value("canOpen").toBool(), true);
        QVERIFY(!detail.rawEntry().isEmpty());

        detail.openOrigin();
        detail.openFrame(own.value("path").toString(), own.value("line").toString());
        // A relative path cannot be opened, so this call must leave no trace: the count of two
        // comes from the origin and the absolute frame path.
        detail.openFrame("relative/x.php", "1");
        QCOMPARE(m_services->edited.size(), 2);
        QCOMPARE(m_services->edited.first(), (std::pair<QString, std::optional<QString>>{m_shop + "/app/A.php", "12"}));

        // Copy confirmations: each lasts 1.5 s; another entry resets "Copy" at once.
        detail.copy();
        detail.copyMarkdown();
        QCOMPARE(detail.copyLabel(), QString("Copied"));
        QCOMPARE(detail.markdownLabel(), QString("Copied"));
        QCOMPARE(m_services->copied.first(), error.rawText());
        m_window->handleKey("j", Qt::NoModifier, false);
        QCOMPARE(detail.headline(), QString("Other"));
        QCOMPARE(detail.copyLabel(), QString("Copy"));
        // The Markdown confirmation survives the change of entry and ends by its own timer. The
        // wait of 3 s leaves room beyond its 1.5 s.
        QCOMPARE(detail.markdownLabel(), QString("Copied"));
        QVERIFY(test::waitFor([&] { return detail.markdownLabel() == "Markdown"; }, 3000));

        // An identifier's search fills the search field and starts the search.
        detail.searchFor("req-7");
        QCOMPARE(m_window->searchFieldText(), QString("req-7"));
        QCOMPARE(m_model->searchText(), QString("req-7"));
    }

    void windowKeysAndState()
    {
        // The error sits between two INFO entries, so "e" has something to skip and both "j" and
        // "k" have a neighbour to move to.
        openShop({file("a.log")}, {entry("2026-03-01 10:00:02", "INFO", "one"), entry("2026-03-01 10:00:01", "ERROR", "two"),
                                   entry("2026-03-01 10:00:00", "INFO", "three")});
        QCOMPARE(m_window->contentKind(), QString("entries"));
        QCOMPARE(m_window->statusText(), QString("3 entries"));
        QVERIFY(m_window->isFollowing());
        // Each move scrolls its row into view once the rows have followed it.
        QSignalSpy scrolls(m_window.get(), &LogWindowModel::scrollRequestChanged);
        // Returns the row scrolled to, provided exactly one signal arrives within 2 s and the
        // request counter rises by one; otherwise -2, which matches no expected row. Call it right
        // after the key and before events are processed, or the signal has already gone and the
        // wait fails.
        const auto scrolledTo = [&] {
            const qsizetype before = scrolls.size();
            const int request = m_window->scrollRequest();
            return scrolls.wait(2000) && scrolls.size() == before + 1 && m_window->scrollRequest() == request + 1
                       ? m_window->scrollRow()
                       : -2;
        };
        QVERIFY(m_window->handleKey("e", Qt::NoModifier, false));
        // The detail pane changes at once with the key, while the scroll request follows later.
        // That is why this check can stand before scrolledTo().
        QCOMPARE(m_window->detail().headline(), QString("two"));
        QCOMPARE(scrolledTo(), 1);
        QVERIFY(m_window->handleKey("j", Qt::NoModifier, false));
        QCOMPARE(m_window->detail().headline(), QString("three"));
        QCOMPARE(scrolledTo(), 2);
        QVERIFY(m_window->handleKey("k", Qt::NoModifier, false));
        QCOMPARE(m_window->detail().headline(), QString("two"));
        QCOMPARE(scrolledTo(), 1);
        // Returning false leaves the key to others. The headline check after these three calls
        // confirms that none of them moved the selection.
        QVERIFY(!m_window->handleKey("j", Qt::ControlModifier, false));
        QVERIFY(!m_window->handleKey("j", Qt::AltModifier, false));
        QVERIFY(!m_window->handleKey("j", Qt::NoModifier, true));
        QCOMPARE(m_window->detail().headline(), QString("two"));
        // The request is a counter and not a flag, so pressing "/" again is noticed as a new
        // request.
        const int focus = m_window->searchFocusRequest();
        QVERIFY(m_window->handleKey("/", Qt::ShiftModifier, false));
        QCOMPARE(m_window->searchFocusRequest(), focus + 1);
        QCOMPARE(scrolls.size(), 3); // the focus moves no row

        // Closing the window ends the watching of the log, and opening it for a site has to start
        // it again.
        m_window->closed();
        QVERIFY(!m_model->isWatching());
        m_window->openForSite(m_shop, true);
        QVERIFY(m_model->isWatching());
    }

    // A move among no entries is still the key's, but leaves no row to scroll to.
    void aMoveWithNothingSelectedScrollsNowhere()
    {
        openShop({file("a.log")}, {});
        QCOMPARE(m_model->rows().size(), 0);
        const int request = m_window->scrollRequest();
        // True means the key was consumed, even though there is no entry to move to.
        QVERIFY(m_window->handleKey("j", Qt::NoModifier, false));
        QVERIFY(m_window->handleKey("e", Qt::NoModifier, false));
        // Scroll requests arrive with a delay, so the event loop gets 50 ms in which an unwanted
        // one could show up. Comparing the counter at once would miss it.
        QTest::qWait(50);
        QCOMPARE(m_window->scrollRequest(), request);
    }
};

// Runs the tests on a QCoreApplication, so no display is needed; the models under test have to
// work without GUI classes that depend on one.
QTEST_GUILESS_MAIN(LogViewTest)
#include "tst_logs_view.moc"
