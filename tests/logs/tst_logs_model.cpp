// The log viewer model's scenarios on a fake tool: choosing sites and files, pages,
// reads across files, stale results, live following and deleting.
#include "FakeLogsTool.h"

#include "capture/logs/LogViewerViewModel.h"
#include "core/UserDefaults.h"
#include "runtimes/PhpConfigManager.h"
#include "runtimes/PhpVersion.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestProcesses.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <cstdio>

using namespace zenk;
using logstest::entry;
using logstest::FakeLogsTool;
using logstest::page;

namespace {

constexpr char kSharedModelChild[] = "--shared-model-child";

// This test run as a program of its own: the application's shared model is made, and the
// program says when the model ends and when its application object has ended.
int runSharedModelChild(int argc, char* argv[])
{
    {
        QCoreApplication app(argc, argv);
        QObject::connect(&LogViewerViewModel::shared(), &QObject::destroyed, [] {
            std::printf("the model ended\n");
            std::fflush(stdout);
        });
    }
    std::printf("the application ended\n");
    std::fflush(stdout);
    return 0;
}

KestroSitePtr site(const QString& name, const QString& path)
{
    return std::make_shared<KestroSite>(KestroSite::Fields{nullptr, name, QString(), "http://" + name + ".test", path, "8.2"});
}

QList<LogEntry> entries(const QString& prefix, int count, const QString& level = "INFO")
{
    QList<LogEntry> list;
    for (int i = 0; i < count; ++i)
        list.append(entry(QString("2026-03-01 10:%1:%2").arg(59 - i / 60, 2, 10, QLatin1Char('0')).arg(59 - i % 60, 2, 10, QLatin1Char('0')),
                          level, QString("%1 %2").arg(prefix).arg(i)));
    return list;
}

QStringList messages(const QList<LogEntry>& list)
{
    QStringList out;
    for (const LogEntry& e : list)
        out << e.message;
    return out;
}

} // namespace

class LogViewerModelTest : public QObject {
    Q_OBJECT

private:
    std::shared_ptr<FakeLogsTool> m_tool;
    std::unique_ptr<LogViewerViewModel> m_model;
    QList<KestroSitePtr> m_sites;
    QString m_shop;
    int m_case = 0;

    LogViewerViewModel& model() { return *m_model; }

    // Waits until the queued tool runs have finished and their results are applied.
    void settle()
    {
        model().waitForQueue();
        QCoreApplication::processEvents();
        model().waitForQueue();
        QCoreApplication::processEvents();
    }

    // A file of the shop, listed with its size on disk unless another is given.
    LogFile file(const QString& name, std::optional<float> size = std::nullopt)
    {
        const QString path = m_shop + "/storage/logs/" + name;
        if (!QFileInfo::exists(path))
            test::mustWriteFile(path, "x\n");
        return LogFile{"storage/logs/" + name, name, path, size.value_or(float(QFileInfo(path).size()) / 1048576.0f)};
    }

    // The shop selected with its files listed and the first file's page read.
    void openShop(const QList<LogFile>& files)
    {
        m_tool->setFiles(m_shop, files);
        model().setSelectedSite(m_shop);
        settle();
        QCOMPARE(model().logFiles(), files);
    }

private slots:
    void init()
    {
        UserDefaults::remove("logs_exclude_patterns");
        UserDefaults::remove("logs_group_duplicates");
        m_shop = test::testRoot() + QString("/sites-%1/shop").arg(++m_case);
        QDir().mkpath(m_shop + "/storage/logs");
        m_tool = std::make_shared<FakeLogsTool>();
        m_sites.clear();
        m_model = std::make_unique<LogViewerViewModel>(m_tool, [this] { return m_sites; });
        // The zone Zenk's php.ini of the active PHP sets, which a site that is not listed
        // gets.
        test::mustWriteFile(PhpConfigManager::phpIniPath(currentPhpVersion()), "[Date]\ndate.timezone = Asia/Tokyo\n");
    }

    void cleanup()
    {
        m_tool->release();  // a failed check may leave a read held
        m_model.reset();
    }

    void sitesWithLogsAreFoundInBatchesAndSorted()
    {
        const QString root = QFileInfo(m_shop).path();
        QDir().mkpath(root + "/blog");
        QDir().mkpath(root + "/Admin");
        QDir().mkpath(root + "/custom");
        QDir().mkpath(root + "/quiet");
        test::mustWriteFile(root + "/custom/LocalKestroDriver.php", "<?php\n");
        m_sites = {site("shop", m_shop), site("blog", root + "/blog"), site("custom", root + "/custom"),
                   site("gone", root + "/gone"), site("Admin", root + "/Admin"), site("quiet", root + "/quiet")};
        m_tool->setSitesWithLogs({"shop", "blog", "custom", "gone", "Admin"});
        QSignalSpy published(&model(), &LogViewerViewModel::sitesChanged);
        model().loadSites();
        settle();
        QCOMPARE(published.count(), 1);
        QStringList names;
        for (const KestroSitePtr& s : model().sites())
            names << s->site();
        // Sorted case-insensitively; a folder that no longer exists is not listed.
        QCOMPARE(names, (QStringList{"Admin", "blog", "custom", "shop"}));
        // One run for every site without a driver of its own, then one per driver site.
        const auto checks = m_tool->checks();
        QCOMPARE(checks.size(), 2);
        QCOMPARE(checks.at(0), (QList<LogSite>{{"shop", m_shop}, {"blog", root + "/blog"}, {"Admin", root + "/Admin"},
                                               {"quiet", root + "/quiet"}}));
        QCOMPARE(checks.at(1), (QList<LogSite>{{"custom", root + "/custom"}}));
        QCOMPARE(model().sites().first()->thread(), QThread::currentThread());
    }

    // Every read gives the tool the zone the site's own PHP version writes times in, for
    // one file and across files alike.
    void readsCarryTheZoneOfTheSitesPhp()
    {
        const QString version = currentPhpVersion() == QLatin1String("8.2") ? QStringLiteral("8.1") : QStringLiteral("8.2");
        test::mustWriteFile(PhpConfigManager::phpIniPath(version), "[Date]\ndate.timezone = Europe/Berlin\n");
        m_sites = {std::make_shared<KestroSite>(KestroSite::Fields{nullptr, "shop", QString(), "http://shop.test", m_shop, version})};
        m_tool->setSitesWithLogs({"shop"});
        model().loadSites();
        settle();
        QCOMPARE(model().sites().size(), 1);
        openShop({file("a.log"), file("b.log")});
        QCOMPARE(m_tool->reads().last().timeZone, QString("Europe/Berlin"));
        m_tool->forget();
        model().setTimelineMode(true);
        settle();
        QCOMPARE(m_tool->reads().size(), 2);
        for (const LogReadRequest& read : m_tool->reads())
            QCOMPARE(read.timeZone, QString("Europe/Berlin"));
    }

    void withoutPhpNothingIsPublishedAndTheProblemIsShown()
    {
        m_tool->setPhp(std::nullopt);
        m_sites = {site("shop", m_shop)};
        m_tool->setSitesWithLogs({"shop"});
        m_tool->setFiles(m_shop, QList<LogFile>{file("a.log")});
        model().loadSites();
        model().setSelectedSite(m_shop);
        settle();
        QVERIFY(model().sites().isEmpty());
        QVERIFY(model().logFiles().isEmpty());
        QVERIFY(m_tool->checks().isEmpty());
        QVERIFY(!model().toolProblem().isEmpty());

        m_tool->setPhp("/usr/bin/php-fake");
        model().refresh();
        settle();
        QCOMPARE(model().toolProblem(), QString());
        QCOMPARE(model().logFiles().size(), 1);
    }

    void choosingASiteReadsItsFirstFileAndSelectsTheNewestEntry()
    {
        const QList<LogFile> files{file("b.log"), file("a.log")};
        m_tool->setPage("storage/logs/b.log", page(entries("b", 3), 3, false, {{"INFO", 3}}));
        openShop(files);
        QCOMPARE(model().selectedLogFile(), std::optional<LogFile>(files.first()));
        QCOMPARE(messages(model().fetchedLogs()), (QStringList{"b 0", "b 1", "b 2"}));
        QCOMPARE(model().selectedLogEntryId(), std::optional<QString>(model().fetchedLogs().first().id));
        QCOMPARE(model().selectedLogEntry(), std::optional<LogEntry>(model().fetchedLogs().first()));
        QCOMPARE(model().total(), 3);
        QCOMPARE(model().levelCounts(), (QList<LevelCount>{{"INFO", 3}}));
        QVERIFY(model().isWatching());
        QVERIFY(!model().isLoadingEntries());
        const LogReadRequest read = m_tool->reads().last();
        QCOMPARE(read, (LogReadRequest{m_shop, "storage/logs/b.log", 1, 100, "", "", std::nullopt, "Asia/Tokyo", true}));

        // The same site again does nothing.
        m_tool->forget();
        model().setSelectedSite(m_shop);
        settle();
        QVERIFY(m_tool->fileReads().isEmpty());

        // A new listing that still holds the selected file keeps it (with its new size) and
        // does not read the entries again.
        LogFile grown = files.first();
        grown.size = 3.5f;
        m_tool->setFiles(m_shop, QList<LogFile>{files.at(1), grown});
        model().loadLogFiles(m_shop);
        settle();
        QCOMPARE(model().selectedLogFile()->size, 3.5f);
        QVERIFY(m_tool->reads().isEmpty());

        // A listing without it selects the first file and reads it.
        m_tool->setFiles(m_shop, QList<LogFile>{files.at(1)});
        model().loadLogFiles(m_shop);
        settle();
        QCOMPARE(model().selectedLogFile(), std::optional<LogFile>(files.at(1)));
        QCOMPARE(m_tool->reads().size(), 1);

        // No site: no files, no entries.
        model().setSelectedSite(QString());
        settle();
        QVERIFY(model().logFiles().isEmpty());
        QVERIFY(!model().selectedLogFile());
        QVERIFY(model().fetchedLogs().isEmpty());
        QVERIFY(!model().selectedLogEntryId());
    }

    void aListingForAnotherSiteIsDropped()
    {
        m_tool->setFiles(m_shop, QList<LogFile>{file("a.log")});
        model().setSelectedSite(m_shop);
        model().setSelectedSite(m_shop + "-other");  // chosen before the first listing arrived
        settle();
        QVERIFY(model().logFiles().isEmpty());
        QVERIFY(!model().selectedLogFile());
    }

    void anOvertakenReadIsDropped()
    {
        const LogFile a = file("a.log");
        m_tool->setPageFunction([](const LogReadRequest& request) {
            return request.levels.isEmpty() ? page({entry("2026-03-01 10:00:00", "INFO", "stale")}, 1, false, {{"INFO", 1}})
                                            : page({entry("2026-03-01 10:00:01", "ERROR", "fresh")}, 1, false, {{"ERROR", 1}});
        });
        m_tool->setFiles(m_shop, QList<LogFile>{a});
        m_tool->holdNextRead();
        model().setSelectedSite(m_shop);
        QVERIFY(test::waitFor([&] { return m_tool->isHolding(); }, 5000));
        const qint64 before = model().fetchGeneration();
        model().setSelectedLevels({"ERROR"});  // a newer read while the first still runs
        QCOMPARE(model().fetchGeneration(), before + 1);
        m_tool->release();
        settle();
        QCOMPARE(messages(model().fetchedLogs()), QStringList{"fresh"});
        QCOMPARE(model().levelCounts(), (QList<LevelCount>{{"ERROR", 1}}));
        QCOMPARE(m_tool->reads().size(), 2);
        QCOMPARE(m_tool->reads().last().levels, QString("ERROR"));

        // The same level set again reads nothing.
        model().setSelectedLevels({"ERROR"});
        settle();
        QCOMPARE(m_tool->reads().size(), 2);
    }

    // A large file read for the first time: the tool gives the page without its counts,
    // which is shown at once (no total yet, counting), and a second read without
    // `countsLater` brings the total, the counts and the page as the file was by then.
    void theFirstPageComesBeforeItsCounts()
    {
        const QList<LogEntry> first = entries("e", 100);
        const QList<LogEntry> counted = entries("g", 1) + entries("e", 99);  // one more written in between
        m_tool->setPageFunction([=](const LogReadRequest& request) {
            if (request.countsLater) {
                LogPage answer = page(first, 0, true);
                answer.countsPending = true;
                return answer;
            }
            return page(counted, 5000, true, {{"INFO", 4900}, {"ERROR", 100}});
        });
        m_tool->setFiles(m_shop, QList<LogFile>{file("big.log")});
        model().setSelectedSite(m_shop);
        model().waitForQueue();
        QCoreApplication::processEvents();  // the listing: the first read is queued
        model().waitForQueue();             // and has run; its page waits to be shown
        m_tool->holdNextRead();             // the counting read, once asked for, waits
        QCoreApplication::processEvents();
        QVERIFY(test::waitFor([&] { return m_tool->isHolding(); }, 5000));

        QCOMPARE(messages(model().fetchedLogs()), messages(first));
        QVERIFY(!model().isLoadingEntries());
        QVERIFY(model().isCountingEntries());
        QCOMPARE(model().hasNextPage(), true);
        QCOMPARE(model().total(), 0);
        QVERIFY(model().levelCounts().isEmpty());
        QCOMPARE(model().selectedLogEntry()->message, QString("e 0"));
        const QList<LogReadRequest> reads = m_tool->reads();
        QCOMPARE(reads.size(), 2);
        QCOMPARE(reads.at(0), (LogReadRequest{m_shop, "storage/logs/big.log", 1, 100, "", "", std::nullopt, "Asia/Tokyo", true}));
        QCOMPARE(reads.at(1), (LogReadRequest{m_shop, "storage/logs/big.log", 1, 100, "", "", std::nullopt, "Asia/Tokyo", false}));

        m_tool->release();
        settle();
        QVERIFY(!model().isCountingEntries());
        QCOMPARE(model().total(), 5000);
        QCOMPARE(model().levelCounts(), (QList<LevelCount>{{"ERROR", 100}, {"INFO", 4900}}));
        QCOMPARE(messages(model().fetchedLogs()).mid(0, 2), (QStringList{"g 0", "e 0"}));
        QCOMPARE(model().selectedLogEntry()->message, QString("e 0"));  // the selection stays
        QCOMPARE(m_tool->reads().size(), 2);

        // Counted: the same page again comes whole from one read.
        m_tool->setPageFunction([=](const LogReadRequest&) { return page(counted, 5001, true, {{"INFO", 4901}, {"ERROR", 100}}); });
        model().reload(false, false);
        settle();
        QCOMPARE(m_tool->reads().size(), 3);
        QCOMPARE(model().total(), 5001);
        QVERIFY(!model().isCountingEntries());

        // An empty page without a level filter has nothing to count: no second read.
        m_tool->setPageFunction([](const LogReadRequest&) {
            LogPage answer = page({}, 0, false);
            answer.countsPending = true;
            return answer;
        });
        model().reload(false, false);
        settle();
        QCOMPARE(m_tool->reads().size(), 4);
        QVERIFY(!model().isCountingEntries());
        QCOMPARE(model().total(), 0);
        QVERIFY(model().levelCounts().isEmpty());
    }

    // Newer reads win over both stages: counts of a read that was overtaken before its
    // counting began are never asked for, and those that arrive after a newer read are
    // dropped.
    void aNewerReadOvertakesThePageAndItsCounts()
    {
        std::atomic<int> countingRuns = 0;
        m_tool->setPageFunction([&countingRuns](const LogReadRequest& request) {
            const bool errors = !request.levels.isEmpty();
            if (request.countsLater) {
                LogPage answer = page(entries(errors ? "error" : "any", 100, errors ? "ERROR" : "INFO"), 0, true);
                answer.countsPending = true;
                return answer;
            }
            // Each counting read gives a total of its own, to tell which one was applied.
            const int run = ++countingRuns;
            return page(entries(errors ? "error" : "any", 100, errors ? "ERROR" : "INFO"),
                        (errors ? 100 : 5000) + run, true, {{"ERROR", 100 + run}, {"INFO", 4900}});
        });
        QList<qint64> totals;
        connect(&model(), &LogViewerViewModel::totalChanged, this, [&] { totals.append(model().total()); });

        // A level filter chosen as the first page appears: the unfiltered page's counts are
        // not read at all.
        bool switched = false;
        const auto connection = connect(&model(), &LogViewerViewModel::fetchedLogsChanged, this, [&] {
            if (!switched && !model().fetchedLogs().isEmpty()) {
                switched = true;
                model().setSelectedLevels({"ERROR"});
            }
        });
        m_tool->setFiles(m_shop, QList<LogFile>{file("big.log")});
        model().setSelectedSite(m_shop);
        for (int round = 0; round < 3; ++round)  // the listing, the pages, the counts
            settle();
        disconnect(connection);
        QVERIFY(switched);
        QStringList asked;
        for (const LogReadRequest& read : m_tool->reads())
            asked << read.levels + (read.countsLater ? " page" : " counts");
        QCOMPARE(asked, (QStringList{" page", "ERROR page", "ERROR counts"}));
        QCOMPARE(model().total(), 101);
        QCOMPARE(messages(model().fetchedLogs()).first(), QString("error 0"));
        QVERIFY(!model().isCountingEntries());

        // Counts that are still being read when a newer read is asked for are dropped.
        model().reload(false, false);
        model().waitForQueue();  // its page has been read
        m_tool->holdNextRead();
        QCoreApplication::processEvents();  // shown; the counting read (run 2) waits
        QVERIFY(test::waitFor([&] { return m_tool->isHolding(); }, 5000));
        model().setSelectedLevels({});
        m_tool->release();
        settle();
        QVERIFY2(!totals.contains(102), "the overtaken counts were applied");
        QCOMPARE(model().total(), 5003);
        QCOMPARE(model().levelCounts(), (QList<LevelCount>{{"ERROR", 103}, {"INFO", 4900}}));
        QCOMPARE(messages(model().fetchedLogs()).first(), QString("any 0"));
        QVERIFY(!model().isCountingEntries());
    }

    // The timeline shows the pages of every file while a large file is still being
    // counted; a second read across the files brings the totals of all of them.
    void theTimelineShowsItsPagesBeforeTheirCounts()
    {
        m_tool->setPageFunction([](const LogReadRequest& request) {
            const bool big = request.logFile.endsWith("big.log");
            if (big && request.countsLater) {
                LogPage answer = page({entry("2026-03-01 10:00:02", "INFO", "big newest")}, 0, true);
                answer.countsPending = true;
                return answer;
            }
            return big ? page({entry("2026-03-01 10:00:02", "INFO", "big newest")}, 4000, true, {{"INFO", 3990}, {"ERROR", 10}})
                       : page({entry("2026-03-01 10:00:01", "ERROR", "small newest")}, 2, false, {{"ERROR", 2}});
        });
        openShop({file("big.log"), file("small.log")});
        settle();  // the selected file's counts
        QCOMPARE(model().total(), 4000);

        m_tool->forget();
        model().setTimelineMode(true);
        model().waitForQueue();             // the pages of both files have been read
        m_tool->holdNextRead();             // the counting read across them waits
        QCoreApplication::processEvents();
        QVERIFY(test::waitFor([&] { return m_tool->isHolding(); }, 5000));
        QCOMPARE(messages(model().fetchedLogs()), (QStringList{"big newest", "small newest"}));
        QVERIFY(model().isCountingEntries());
        QCOMPARE(model().total(), 0);
        QCOMPARE(model().hasNextPage(), false);

        m_tool->release();
        settle();
        QVERIFY(!model().isCountingEntries());
        QCOMPARE(model().total(), 4002);
        QCOMPARE(model().levelCounts(), (QList<LevelCount>{{"ERROR", 12}, {"INFO", 3990}}));
        QCOMPARE(model().hasNextPage(), false);
        QStringList asked;
        for (const LogReadRequest& read : m_tool->reads())
            asked << QFileInfo(read.logFile).baseName() + (read.countsLater ? " page" : " counts") + " of "
                         + read.fileName.value_or("?");
        QCOMPARE(asked, (QStringList{"big page of big.log", "small page of small.log", "big counts of big.log",
                                     "small counts of small.log"}));
    }

    void searchReadsEveryFileNewestFirstAtMostThreeHundred()
    {
        const QList<LogFile> files{file("one.log"), file("two.log"), file("three.log")};
        m_tool->setPageFunction([](const LogReadRequest& request) {
            QList<LogEntry> list;
            // 150 entries per file, their times interleaved across the files.
            const int offset = request.logFile.contains("one") ? 0 : request.logFile.contains("two") ? 1 : 2;
            for (int i = 0; i < 150; ++i) {
                const int second = 3 * (150 - i) + offset;
                list.append(entry(QString("2026-03-01 10:%1:%2").arg(second / 60, 2, 10, QLatin1Char('0')).arg(second % 60, 2, 10, QLatin1Char('0')),
                                  i % 2 ? "INFO" : "ERROR", QString("%1 %2").arg(request.logFile).arg(i), request.fileName));
            }
            return page(list, 400, true, {{"INFO", 200}, {"ERROR", 200}, {"debug", 0}});
        });
        openShop(files);
        m_tool->forget();
        model().setSearchText("needle \"x\"");
        settle();
        QVERIFY(m_tool->reads().isEmpty());  // the search waits a quarter of a second
        QVERIFY(test::waitFor([&] { return model().fetchedLogs().size() == 300; }, 3000));
        settle();
        const auto reads = m_tool->reads();
        QCOMPARE(reads.size(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(reads.at(i),
                     (LogReadRequest{m_shop, files.at(i).id, 1, 100, "needle \"x\"", "", files.at(i).name, "Asia/Tokyo"}));
        const QList<LogEntry>& found = model().fetchedLogs();
        for (qsizetype i = 1; i < found.size(); ++i)
            QVERIFY(found.at(i - 1).datetime >= found.at(i).datetime);
        QCOMPARE(found.first().fileName, std::optional<QString>("three.log"));
        QVERIFY(found.first().id.startsWith("three.log-"));
        QCOMPARE(model().total(), 1200);
        QCOMPARE(model().hasNextPage(), false);
        QCOMPARE(model().levelCounts(), (QList<LevelCount>{{"ERROR", 600}, {"INFO", 600}, {"debug", 0}}));

        // Typing in quick succession reads once.
        m_tool->forget();
        model().setSearchText("a");
        model().setSearchText("ab");
        model().setSearchText("ab");
        QTest::qWait(LogViewerViewModel::searchDelayMs + 150);
        settle();
        QCOMPARE(m_tool->reads().size(), 3);
        QCOMPARE(m_tool->reads().first().query, QString("ab"));
    }

    void timelineWithoutFilesIsEmpty()
    {
        m_tool->setFiles(m_shop, QList<LogFile>{});
        model().setSelectedSite(m_shop);
        settle();
        model().setTimelineMode(true);
        settle();
        QVERIFY(model().fetchedLogs().isEmpty());
        QCOMPARE(model().total(), 0);
        QVERIFY(m_tool->reads().isEmpty());
    }

    void anEmptyFirstPageWithoutFiltersShowsNoCounts()
    {
        m_tool->setPage("storage/logs/a.log", page({}, 17, true, {{"INFO", 17}}));
        openShop({file("a.log")});
        QCOMPARE(model().total(), 0);
        QCOMPARE(model().hasNextPage(), false);
        QVERIFY(model().levelCounts().isEmpty());
        // With a level filter the tool's numbers stand.
        model().setSelectedLevels({"INFO"});
        settle();
        QCOMPARE(model().total(), 17);
        QCOMPARE(model().levelCounts(), (QList<LevelCount>{{"INFO", 17}}));
    }

    void furtherPagesAppendNewEntriesAndEndFollowing()
    {
        const QList<LogEntry> first = entries("e", 100);
        QList<LogEntry> second = entries("e", 130).mid(95);  // five repeat the first page
        m_tool->setPageFunction([first, second](const LogReadRequest& request) {
            return request.page == 1 ? page(first, 130, true) : page(second, 130, false);
        });
        openShop({file("a.log")});
        QCOMPARE(model().fetchedLogs().size(), 100);
        QVERIFY(model().isFollowing());

        // Only the last row asks for more.
        model().loadMoreIfNeeded(model().rows().at(50));
        settle();
        QCOMPARE(m_tool->reads().size(), 1);
        model().loadMoreIfNeeded(model().rows().last());
        QVERIFY(model().isLoadingMore());
        QVERIFY(!model().isFollowing());
        settle();
        QCOMPARE(m_tool->reads().last().page, 2);
        QCOMPARE(model().fetchedLogs().size(), 130);
        QCOMPARE(messages(model().fetchedLogs()).mid(98, 4), (QStringList{"e 98", "e 99", "e 100", "e 101"}));
        QVERIFY(!model().isLoadingMore());
        QCOMPARE(model().hasNextPage(), false);
        QCOMPARE(model().page(), 2);

        // Not following: a change of the file reads nothing.
        m_tool->forget();
        model().handleFolderChange({model().selectedLogFile()->path}, model().selectedLogFile()->path);
        settle();
        QVERIFY(m_tool->reads().isEmpty());
        // A reload follows again from page 1.
        model().reload(false, false);
        QVERIFY(model().isFollowing());
        QCOMPARE(model().page(), 1);
    }

    void folderChangesRereadTheFollowedFileAndReloadTheListWhenFilesChange()
    {
        const LogFile watched = file("watched.log");
        const LogFile other = file("other.log", 8.0f);  // listed as 8 MB; on disk it is 2 bytes
        const LogFile steady = file("steady.log");
        m_tool->setPage(watched.id, page(entries("w", 2), 2, false));
        openShop({watched, other, steady});
        m_tool->forget();

        // Files not ending in ".log" are ignored.
        model().handleFolderChange({m_shop + "/storage/logs/cache.tmp"}, watched.path);
        settle();
        QVERIFY(m_tool->reads().isEmpty() && m_tool->fileReads().isEmpty());

        // The followed file changed: page 1 again, same generation, no new listing.
        const qint64 generation = model().fetchGeneration();
        model().handleFolderChange({watched.path, watched.path}, watched.path);
        settle();
        QCOMPARE(m_tool->reads().size(), 1);
        QCOMPARE(m_tool->reads().first().page, 1);
        QCOMPARE(model().fetchGeneration(), generation);
        QVERIFY(m_tool->fileReads().isEmpty());

        // Another file that did not shrink: nothing.
        m_tool->forget();
        model().handleFolderChange({steady.path}, watched.path);
        settle();
        QVERIFY(m_tool->reads().isEmpty() && m_tool->fileReads().isEmpty());

        // Another file that shrank below half its listed size: the list is read again, the
        // entries are not.
        model().handleFolderChange({other.path}, watched.path);
        settle();
        QVERIFY(m_tool->reads().isEmpty());
        QCOMPARE(m_tool->fileReads(), QStringList{m_shop});

        // A new file, and a removed one: the list again.
        m_tool->forget();
        model().handleFolderChange({m_shop + "/storage/logs/new.log"}, watched.path);
        settle();
        QCOMPARE(m_tool->fileReads().size(), 1);
        QVERIFY(QFile::remove(steady.path));
        model().handleFolderChange({steady.path}, watched.path);
        settle();
        QCOMPARE(m_tool->fileReads().size(), 2);

        // In the timeline any log file's change re-reads.
        model().setTimelineMode(true);
        settle();
        m_tool->forget();
        model().handleFolderChange({other.path}, watched.path);
        settle();
        QCOMPARE(m_tool->reads().size(), 3);
    }

    void theWatcherDeliversRealChanges()
    {
        const LogFile watched = file("live.log");
        auto reads = std::make_shared<std::atomic<int>>(0);  // counted on the fetch queue
        m_tool->setPageFunction([reads](const LogReadRequest&) {
            ++*reads;
            return page(entries("live", 1), 1, false);
        });
        openShop({watched});
        QVERIFY(model().isWatching());
        const int before = *reads;
        QFile f(watched.path);
        QVERIFY(f.open(QIODevice::Append));
        f.write("more\n");
        f.close();
        QVERIFY(test::waitFor([&] { settle(); return *reads > before; }, 5000));

        model().stopWatching();
        QVERIFY(!model().isWatching());
        QVERIFY(!model().isPolling());
    }

    void aFolderThatCannotBeWatchedIsPolled()
    {
        LogFile missing{"x/a.log", "a.log", m_shop + "/no-such-folder/a.log", 0};
        m_tool->setFiles(m_shop, QList<LogFile>{missing});
        model().setSelectedSite(m_shop);
        settle();
        QVERIFY(!model().isWatching());
        QVERIFY(model().isPolling());
    }

    void deletingAsksFirstAndStaysInsideTheSite()
    {
        const LogFile a = file("a.log");
        const LogFile b = file("b.log");
        openShop({a, b});

        model().requestDeleteLogFile(a);
        QCOMPARE(model().pendingDeletion(), std::optional<LogFile>(a));
        model().cancelDeleteLogFile();
        QVERIFY(QFileInfo::exists(a.path));

        m_tool->setFiles(m_shop, QList<LogFile>{b});
        model().requestDeleteLogFile(a);
        model().confirmDeleteLogFile();
        settle();
        QVERIFY(!QFileInfo::exists(a.path));
        QCOMPARE(model().selectedLogFile(), std::optional<LogFile>(b));

        // A path outside the site's folder, even through "..", is never deleted.
        const QString outside = QFileInfo(m_shop).path() + "/precious.log";
        test::mustWriteFile(outside, "keep\n");
        model().deleteLogFile({"../precious.log", "precious.log", m_shop + "/../precious.log", 0});
        QVERIFY(QFileInfo::exists(outside));
        QVERIFY(QFile::link(outside, m_shop + "/storage/logs/link.log"));
        model().deleteLogFile({"storage/logs/link.log", "link.log", m_shop + "/storage/logs/link.log", 0});
        QVERIFY(QFileInfo::exists(outside));
        // A folder is not a file.
        QDir().mkpath(m_shop + "/storage/logs/folder.log");
        model().deleteLogFile({"storage/logs/folder.log", "folder.log", m_shop + "/storage/logs/folder.log", 0});
        QVERIFY(QFileInfo(m_shop + "/storage/logs/folder.log").isDir());
    }

    void groupingIsStored()
    {
        QCOMPARE(model().groupDuplicates(), true);
        model().setGroupDuplicates(false);
        QCOMPARE(UserDefaults::boolValue("logs_group_duplicates", true), false);
        LogViewerViewModel second(m_tool, [] { return QList<KestroSitePtr>{}; });
        QCOMPARE(second.groupDuplicates(), false);
        UserDefaults::setValue("logs_group_duplicates", "perhaps");
        LogViewerViewModel third(m_tool, [] { return QList<KestroSitePtr>{}; });
        QCOMPARE(third.groupDuplicates(), true);
    }

    // The shared model's fetch thread and folder watcher end with the application object,
    // not after it.
    void theSharedModelEndsBeforeTheApplicationObject()
    {
        const QString failure = test::runsOwnModeInOrder(QString::fromLatin1(kSharedModelChild), "the model ended",
                                                         "the application ended");
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
};

int main(int argc, char* argv[])
{
    return test::guilessMainWithOwnMode<LogViewerModelTest>(argc, argv, kSharedModelChild, runSharedModelChild);
}

#include "tst_logs_model.moc"
