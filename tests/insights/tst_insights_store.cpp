// The request insights store (when units open and close, what a site keeps), the issues
// folded across requests, and the pipeline around the store: its sweep timer and the
// compiled-view source cache.
#include "InsightsTestData.h"
#include "capture/dumps/DevtoolsDumpStore.h"
#include "capture/insights/InsightsPipeline.h"
#include "capture/insights/PhpErrorLog.h"
#include "capture/insights/RequestInsightsStore.h"

#include <QDateTime>
#include <QDir>
#include <QTimeZone>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>

using namespace zenk;
using namespace zenk::test;

namespace {

// Feeds built batches to the insights store and checks what opens, what closes and what is kept. A
// batch opens or feeds a unit; a final batch, a sweep or the limit on open units closes it, and
// the close takes a sequence number, adds a summary and folds its findings into the issues that
// snapshot and lookup return. Times are plain arguments counted from this fixed start, so
// deadlines of minutes are checked to the millisecond without waiting. The error log reader and
// the compiled view cache are tested on temporary files, and one pipeline test runs on the real
// clock.
constexpr qint64 T0 = 1'700'000'000'000;

// Hands out 1, 2, 3 and so on as completedSeq values. The number lives behind a shared pointer
// because most tests write Counter().reserve(), where the Counter is gone before the store first
// asks for a number. It is atomic, so the callback may also run off the test's thread.
struct Counter {
    std::shared_ptr<std::atomic<qint64>> value = std::make_shared<std::atomic<qint64>>(0);
    RequestInsightsStore::ReserveSequence reserve() const
    {
        // Copies the shared pointer into the callback. Capturing this instead would leave it
        // pointing at a destroyed temporary.
        return [v = value] { return ++*v; };
    }
};

// By default the batch is chunk 1 and final, so its unit closes as soon as it is ingested. Passing
// false leaves the unit open until a final batch, a sweep or an eviction closes it.
InsightsBatch web(const QString& id, bool final = true, std::optional<qint64> chunk = 1, const QList<QJsonObject>& payloads = {})
{
    DumpRequestEnvelope e = webEnvelope(final);
    e.chunk = chunk;
    return batchOf(id, e, payloads);
}

// Four runs of one statement with different bindings: enough for one N+1 finding under the default
// thresholds, too few once a test raises the minimum to 10.
InsightsBatch nPlusOnePage(const QString& id)
{
    QList<QJsonObject> queries;
    for (int i = 1; i <= 4; ++i) queries.append(queryPayload("select * from users where id = ?", QJsonArray{i}, 1));
    return web(id, true, 1, queries);
}

} // namespace

// Each test makes its own store, pipeline, log reader or cache, so the order of the tests does not
// matter. sweepClosesByState runs once for each row that its _data slot adds.
class TestInsightsStore : public QObject {
    Q_OBJECT

private slots:
    // What error_log() wrote reaches the store as the log payloads of the request that
    // called it (Zenk's extension sees the call): it is that request's logged error and no
    // other's, however close in time two requests ran.
    void errorLogMessagesBelongToTheRequestThatWroteThem()
    {
        RequestInsightsStore store({}, Counter().reserve());
        // Two pages of one second: /log.php calls error_log() twice, /n1.php never.
        DumpRequestEnvelope logPage = webEnvelope(true, 200, 250);
        logPage.uri = QStringLiteral("/log.php");
        DumpRequestEnvelope n1Page = webEnvelope(true, 200, 240);
        n1Page.uri = QStringLiteral("/n1.php");
        // The two messages differ only in a number and come from the same line, so they are
        // counted as one finding with count 2 that keeps the first message as its example.
        QJsonObject written = logPayload("error", "payment 7 failed");
        written.insert("location", "/srv/shop/log.php:3");
        QJsonObject again = logPayload("error", "payment 8 failed");
        again.insert("location", "/srv/shop/log.php:3");
        store.ingest(batchOf("log", logPage, {written, again}), T0 + 1000);
        // Arrives 10 ms after the log page and for the same site, so matching messages to requests
        // by time would blame this page as well.
        store.ingest(batchOf("n1", n1Page, {queryPayload("select * from users where id = ?", QJsonArray{1}, 1)}), T0 + 1010);

        const auto snapshot = store.snapshot();
        QCOMPARE(snapshot.summaries.size(), 2);
        for (const InsightsUnitSummary& summary : snapshot.summaries) {
            QList<InsightsFinding> errors;
            for (const InsightsFinding& f : summary.findings) {
                if (f.kind == QStringLiteral("error")) errors.append(f);
            }
            if (summary.requestID == QStringLiteral("n1")) {
                // value(0) gives a default finding when the list is empty, so the failure text can
                // be built even when there is no error.
                QVERIFY2(errors.isEmpty(), qPrintable(errors.value(0).title));
            } else {
                QCOMPARE(errors.size(), 1);
                QCOMPARE(errors.first().count, qint64(2));   // one message shape
                QCOMPARE(errors.first().example, std::optional<QString>(QStringLiteral("payment 7 failed")));
            }
        }
    }

    void phpErrorLogEntries()
    {
        // Entries that PHP wrote itself, marked "PHP Warning:" and the like, are skipped together
        // with their stack trace lines. An entry whose time zone is unknown is skipped too. A line
        // without a time stamp belongs to the entry above it.
        const QByteArray text = "[01-Mar-2026 08:00:00 UTC] PHP Warning:  Undefined variable $x in /srv/a.php on line 3\n"
                                "[01-Mar-2026 08:00:01 UTC] PHP Fatal error:  Uncaught Exception: no\n"
                                "Stack trace:\n"
                                "#0 {main}\n"
                                "  thrown in /srv/a.php on line 9\n"
                                "[01-Mar-2026 08:00:02 UTC] cart saved\n"
                                "[01-Mar-2026 09:00:03 Europe/Berlin] sync: two lines\n"
                                "second line\n"
                                "[01-Mar-2026 08:00:04 Mars/Olympus] unknown zone\n"
                                "[01-Mar-2026 08:00:05 UTC] PHP Notice:  later\n";
        const qint64 eight = QDateTime(QDate(2026, 3, 1), QTime(8, 0), QTimeZone::utc()).toMSecsSinceEpoch();
        // Of the six stamped entries two are left. 09:00:03 in Berlin is 08:00:03 UTC on that
        // winter day, hence eight + 3000, and its second line is joined with a line break.
        QCOMPARE(parsePhpErrorLog(text), (QList<PhpErrorLogEntry>{{eight + 2000, QStringLiteral("cart saved")},
                                                                   {eight + 3000, QStringLiteral("sync: two lines\nsecond line")}}));
    }

    // The log is followed as it grows, from where the last read stopped, and read again
    // from its start when it was cut; a line still being written waits for its end.
    void phpErrorLogIsFollowed()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("php-error.log");
        // The file is opened and closed on each call, so the bytes are flushed before the reader
        // looks at it again.
        auto append = [&](const QByteArray& bytes) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::Append));
            f.write(bytes);
        };
        const qint64 eight = QDateTime(QDate(2026, 3, 1), QTime(8, 0), QTimeZone::utc()).toMSecsSinceEpoch();
        append("[01-Mar-2026 07:59:59 UTC] before\n[01-Mar-2026 08:00:00 UTC] first\n");
        PhpErrorLog log(path);
        // The whole second of the start counts; the end is exact.
        auto messages = [&](qint64 from, qint64 to) {
            QStringList out;
            for (const PhpErrorLogEntry& e : log.linesBetween(from, to)) out.append(e.message);
            return out;
        };
        // The start of 400 ms is taken back to the whole second, because log stamps have no
        // milliseconds; "first" at 08:00:00 therefore counts, and "before" one second earlier does
        // not.
        QCOMPARE(messages(eight + 400, eight + 900), QStringList{"first"});
        // The last line has no line break yet. It is held back from the next read, or its first
        // half would be returned as a message of its own.
        append("[01-Mar-2026 08:00:01 UTC] second\n[01-Mar-2026 08:00:02 UTC] half");
        QCOMPARE(messages(eight, eight + 3000), (QStringList{"first", "second"}));
        append(" written\n");
        // The rest has arrived, and the held part and the new part come back as one message. A
        // start of 1500 ms goes back to 1000, so "second" is included again although it was read
        // earlier.
        QCOMPARE(messages(eight + 1500, eight + 3000), (QStringList{"second", "half written"}));
        // 2001 goes back to 2000, which lets in the entry stamped 08:00:02 and nothing before it.
        QCOMPARE(messages(eight + 2001, eight + 2999), QStringList{"half written"});
        QCOMPARE(messages(eight + 3000, eight + 9000), QStringList{});

        // Leaves one line where four had been read, so the old read position lies past the end of
        // the file. Going on from there would miss the new line.
        QFile cut(path);
        QVERIFY(cut.open(QIODevice::WriteOnly | QIODevice::Truncate));
        cut.write("[01-Mar-2026 08:00:07 UTC] after the cut\n");
        cut.close();
        QCOMPARE(messages(eight + 7000, eight + 8000), QStringList{"after the cut"});
    }

    // The log is not opened again while nothing happened to it: whatever happens to it
    // (made late, with its folder, replaced, removed with its folder, a link to a file
    // elsewhere) its next lines are still read.
    void phpErrorLogIsFollowedWhateverHappensToIt()
    {
        QTemporaryDir dir;
        QTemporaryDir elsewhere;
        const QString folder = dir.filePath("Log");
        const QString path = folder + "/php-error.log";
        const qint64 eight = QDateTime(QDate(2026, 3, 1), QTime(8, 0), QTimeZone::utc()).toMSecsSinceEpoch();
        // Returns success instead of checking it here: a QVERIFY inside a lambda only leaves the
        // lambda, while the caller's QVERIFY ends the test.
        const auto write = [](const QString& file, const QByteArray& bytes, bool append = true) {
            QFile f(file);
            if (!f.open(append ? QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate)) return false;
            return f.write(bytes) == bytes.size();
        };
        // The second is padded to two digits to match the stamp format, so line(1, "made") is
        // stamped 08:00:01.
        const auto line = [](int second, const char* message) {
            return QByteArray("[01-Mar-2026 08:00:") + QByteArray::number(second).rightJustified(2, '0') + " UTC] " + message + "\n";
        };
        PhpErrorLog log(path);
        // The window spans the whole minute, so each call returns all lines read so far in order.
        // A line that was lost or read twice would show up in the next comparison.
        const auto messages = [&] {
            QStringList out;
            for (const PhpErrorLogEntry& e : log.linesBetween(eight, eight + 60000)) out.append(e.message);
            return out;
        };
        // The reader is made before the folder exists, so it has to notice first the folder and
        // then the file appearing.
        QCOMPARE(messages(), QStringList{});                                  // no folder yet
        QVERIFY(QDir().mkpath(folder));
        QCOMPARE(messages(), QStringList{});                                  // no file yet
        QVERIFY(write(path, line(1, "made")));
        QCOMPARE(messages(), QStringList{"made"});
        QCOMPARE(messages(), QStringList{"made"});                            // nothing new
        QVERIFY(write(path, line(2, "appended")));
        QCOMPARE(messages(), (QStringList{"made", "appended"}));

        const QString other = folder + "/next.log";
        QVERIFY(write(other, line(3, "replaced"), false));
        // rename() puts another file in the place of the existing one in a single step, where
        // QFile::rename would refuse because the target exists. The new file holds only
        // "replaced"; the two older messages come from what the reader already kept.
        QVERIFY(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()) == 0);
        QCOMPARE(messages(), (QStringList{"made", "appended", "replaced"}));

        // Removing the folder takes away the file but not the messages already read from it.
        QVERIFY(QDir(folder).removeRecursively());
        QCOMPARE(messages(), (QStringList{"made", "appended", "replaced"}));
        QVERIFY(QDir().mkpath(folder));
        // Both folder and file are new, so the reader must pick up the path again rather than hold
        // on to the removed one.
        QVERIFY(write(path, line(4, "anew")));
        QCOMPARE(messages(), (QStringList{"made", "appended", "replaced", "anew"}));

        const QString target = elsewhere.filePath("target.log");
        QVERIFY(write(target, line(5, "linked")));
        QVERIFY(QFile::remove(path));
        // The path becomes a link to a file in another folder, and that file already holds a line
        // that has to be read.
        QVERIFY(QFile::link(target, path));
        QCOMPARE(messages(), (QStringList{"made", "appended", "replaced", "anew", "linked"}));
        // This write touches neither the link nor the folder it is in. Watching only those two
        // would miss the line.
        QVERIFY(write(target, line(6, "through the link")));
        QCOMPARE(messages(), (QStringList{"made", "appended", "replaced", "anew", "linked", "through the link"}));
    }

    void batchesThatCannotBePlacedChangeNothing()
    {
        RequestInsightsStore store({}, Counter().reserve());
        // Batches of these two kinds never open a unit, even though their envelope names a site.
        for (const char* kind : {"worker", "test"}) {
            DumpRequestEnvelope e = webEnvelope();
            e.kind = QString::fromLatin1(kind);
            store.ingest(batchOf("w", e, {}), T0);
        }
        store.ingest(batchOf(QString(), webEnvelope(), {}), T0);                            // no request id
        // With no envelope the site can only come from a payload, so removing site_path leaves the
        // batch without one.
        QJsonObject noSite = dumpPayload();
        noSite.remove("site_path");
        store.ingest(batchOf("x", std::nullopt, {noSite}), T0);                              // no site anywhere
        QVERIFY(store.sitePaths().isEmpty());
        QVERIFY(!store.hasOpenUnits());

        store.ingest(batchOf("y", std::nullopt, {dumpPayload()}), T0);                      // site from the payload
        QCOMPARE(store.sitePaths(), QStringList{QStringLiteral("/srv/shop")});
        // No envelope means no final marker, so the unit stays open after its first batch.
        QCOMPARE(store.snapshot().openCount, qint64(1));
    }

    void sitePathsAreNormalised()
    {
        QTemporaryDir dir;
        QDir().mkpath(dir.path() + "/real");
        QVERIFY(QFile::link(dir.path() + "/real", dir.path() + "/link"));
        RequestInsightsStore store({}, Counter().reserve());
        DumpRequestEnvelope a = webEnvelope();
        // A trailing slash here and a symbolic link below name the same folder. Both must lead to
        // one key, or the pages of one site would be split over two.
        a.sitePath = dir.path() + "/real/";
        DumpRequestEnvelope b = webEnvelope();
        b.sitePath = dir.path() + "/link";
        store.ingest(batchOf("a", a, {}), T0);
        store.ingest(batchOf("b", b, {}), T0);
        QCOMPARE(store.sitePaths(), QStringList{normalizedSitePath(dir.path() + "/real")});
        // The path that is asked for is normalised as well, so the link with a slash finds both
        // pages.
        QCOMPARE(store.snapshot(dir.path() + "/link/").summaries.size(), 2);
    }

    void finalBatchClosesAtOnceAndLateBatchesAreDropped()
    {
        Counter counter;
        RequestInsightsStore store({}, counter.reserve());
        store.ingest(nPlusOnePage("r1"), T0);
        // The final chunk 1 completes the unit inside ingest, with no sweep needed. Its id is
        // remembered, so the late batch below does not open a second unit that would report the
        // page and its issue twice.
        QVERIFY(!store.hasOpenUnits());
        RequestInsightsStore::Snapshot s = store.snapshot();
        QCOMPARE(s.summaries.size(), 1);
        QCOMPARE(s.summaries.first().state, InsightsUnitState::complete);
        QCOMPARE(s.summaries.first().completedSeq, qint64(1));
        QCOMPARE(s.issues.size(), 1);
        store.ingest(nPlusOnePage("r1"), T0 + 10);   // late: ignored
        QCOMPARE(store.snapshot().summaries.size(), 1);
        QVERIFY(!store.hasOpenUnits());
    }

    void sweepClosesByState_data()
    {
        // The first column picks the branch that builds the envelope. The two times lie one
        // millisecond apart around the deadline: 2 seconds for a web unit without markers or with
        // a missing chunk, 5 seconds for the command line or an unknown SAPI, 2 minutes for a web
        // page still waiting for its final batch and 30 minutes for such a job.
        QTest::addColumn<QString>("how");
        QTest::addColumn<qint64>("notYet");
        QTest::addColumn<qint64>("closes");
        QTest::addColumn<QString>("state");
        QTest::newRow("final with a missing chunk") << "missing-chunk" << qint64(1999) << qint64(2000) << "partial";
        QTest::newRow("web without final markers") << "web-unmarked" << qint64(1999) << qint64(2000) << "complete";
        QTest::newRow("command line without final markers") << "cli-unmarked" << qint64(4999) << qint64(5000) << "complete";
        QTest::newRow("no SAPI at all") << "no-sapi" << qint64(4999) << qint64(5000) << "complete";
        QTest::newRow("web whose final never came") << "web-no-final" << qint64(119'999) << qint64(120'000) << "incomplete";
        QTest::newRow("job whose final never came") << "job-no-final" << qint64(1'799'999) << qint64(1'800'000) << "incomplete";
    }
    void sweepClosesByState()
    {
        QFETCH(QString, how);
        QFETCH(qint64, notYet);
        QFETCH(qint64, closes);
        QFETCH(QString, state);
        RequestInsightsStore store({}, Counter().reserve());
        // The starting point is a page that announces more to come. The branches change only what
        // their row needs, and "web-no-final" uses it as it is.
        DumpRequestEnvelope e = webEnvelope(false);
        if (how == "missing-chunk") {
            // The final batch is chunk 2 and chunk 1 never arrived. The unit waits a short time
            // for it and then closes as partial.
            e.final = true;
            e.chunk = 2;
        } else if (how == "web-unmarked") {
            // Clearing the marker differs from false: false promises a final batch, so its absence
            // makes the unit incomplete, while an unset marker promises nothing, and going quiet
            // counts as complete.
            e.final.reset();
            store.ingest(batchOf("r", e, QList<QJsonObject>(500, dumpPayload())), T0);   // too big to be "one small batch"
        } else if (how == "cli-unmarked") {
            e = DumpRequestEnvelope();
            e.sapi = QStringLiteral("cli");
            e.sitePath = QStringLiteral("/srv/shop");
        } else if (how == "no-sapi") {
            e = DumpRequestEnvelope();
            e.sitePath = QStringLiteral("/srv/shop");
        } else if (how == "job-no-final") {
            e.kind = QStringLiteral("job");
        }
        // The unmarked web row has already sent its large batch above. A second, empty one would
        // feed the unit again.
        if (how != "web-unmarked") store.ingest(batchOf("r", e, {}), T0);
        QVERIFY(store.hasOpenUnits());
        // The first sweep comes one millisecond before the deadline and must change nothing; the
        // second lands exactly on it, which shows that the deadline itself already closes the
        // unit.
        store.sweep(T0 + notYet);
        QVERIFY(store.hasOpenUnits());
        store.sweep(T0 + closes);
        QVERIFY(!store.hasOpenUnits());
        QCOMPARE(insightsUnitStateRawValue(store.snapshot().summaries.first().state), state);
    }

    void sixtyFifthUnitEvictsTheLeastRecentlyFed()
    {
        RequestInsightsStore store({}, Counter().reserve());
        // None of these is final, so all 64 stay open. Units 0 and 1 get the same time on purpose,
        // to test how a tie is broken.
        for (int i = 0; i < 64; ++i) store.ingest(web(QString::number(i), false), i < 2 ? T0 : T0 + i);
        store.ingest(web("0", false), T0 + 1000);   // "0" fed again: "1" is now the oldest (tied time, made first wins)
        // The 65th unit makes room by closing one. That unit is not thrown away: it becomes an
        // incomplete summary, and 64 remain open.
        store.ingest(web("new", false), T0 + 2000);
        const RequestInsightsStore::Snapshot s = store.snapshot();
        QCOMPARE(s.openCount, qint64(64));
        QCOMPARE(s.summaries.size(), 1);
        QCOMPARE(s.summaries.first().requestID, QStringLiteral("1"));
        QCOMPARE(s.summaries.first().state, InsightsUnitState::incomplete);
    }

    void summariesAndIdsAreBounded()
    {
        RequestInsightsStore store({}, Counter().reserve());
        // One page more than the 256 ids that are remembered, and 57 more than the 200 summaries
        // that are kept, so the oldest summary left is r57.
        for (int i = 0; i < 257; ++i) store.ingest(web(QStringLiteral("r%1").arg(i)), T0 + i);
        const RequestInsightsStore::Snapshot s = store.snapshot();
        QCOMPARE(s.summaries.size(), 200);
        QCOMPARE(s.summaries.first().requestID, QStringLiteral("r57"));
        store.ingest(web("r0"), T0 + 1000);   // forgotten after 256 closes: a new unit
        QCOMPARE(store.snapshot().summaries.last().requestID, QStringLiteral("r0"));
        store.ingest(web("r2"), T0 + 1001);   // still remembered (r1 went with r0's close)
        // The page r2 was dropped as a late batch although its summary is long gone, because ids
        // are remembered for longer than summaries. The last summary is therefore still r0.
        QCOMPARE(store.snapshot().summaries.last().requestID, QStringLiteral("r0"));
    }

    void coldStartsAndToolingRequests()
    {
        InsightsConfig c;
        c.slowRequestMs = 10;   // every page is a slow request, so the flag shows
        RequestInsightsStore store(c, Counter().reserve());
        // Feeds one page that takes 50 ms and returns the cold start flag of its finding. It
        // returns nullopt when the newest summary belongs to another request, which is how a page
        // without a summary shows.
        auto coldOf = [&](const QString& id, qint64 at, const QString& uri = "/orders") {
            DumpRequestEnvelope e = webEnvelope(true, 200, 50);
            e.uri = uri;
            store.ingest(batchOf(id, e, {}), at);
            const auto last = store.snapshot().summaries.last();
            return last.requestID == id ? last.findings.first().coldStart : std::nullopt;
        };
        QCOMPARE(coldOf("a", T0), std::optional<bool>(true));
        // 599,999 ms after the last web close is still warm; the limit is ten minutes.
        QCOMPARE(coldOf("b", T0 + 599'999), std::optional<bool>(false));
        QCOMPARE(coldOf("tool", T0 + 1'199'000, "/halvard/api"), std::nullopt);   // no summary, but a web close
        // Page c comes 600,001 ms after b and would be cold if only b counted. The tooling page
        // closed 1,000 ms before it, so it is warm.
        QCOMPARE(coldOf("c", T0 + 1'200'000), std::optional<bool>(false));
        store.clear("/srv/shop");
        QCOMPARE(store.snapshot().summaries.size(), 0);
        QCOMPARE(coldOf("d", T0 + 1'300'000), std::optional<bool>(false));   // a clear keeps the last web close
        // Exactly 600,000 ms after d, which already counts as cold.
        QCOMPARE(coldOf("e", T0 + 1'900'000), std::optional<bool>(true));
        // Clearing a path the store does not know neither removes the known site nor adds a new
        // one.
        store.clear("/nowhere");
        QCOMPARE(store.sitePaths().size(), 1);
    }

    // A site keeps its last maxSummaries summaries, oldest first, however many pages
    // went through its window (here more than three windows' worth), beside another
    // site's own.
    void aSiteKeepsItsLastSummariesInOrder()
    {
        RequestInsightsStore store({}, Counter().reserve());
        constexpr int kMax = RequestInsightsStore::maxSummaries;
        // With 200 summaries kept this makes 607 pages, so the window moves on many times and does
        // not end on a full round. The oldest page left is p407.
        const int pages = 3 * kMax + 7;
        for (int i = 0; i < pages; ++i) {
            store.ingest(web(QStringLiteral("p%1").arg(i)), T0 + i);
            // The second site gets a page now and then while the first one overflows, so a window
            // shared between sites would lose its pages.
            if (i % 50 == 0) {
                InsightsBatch other = web(QStringLiteral("o%1").arg(i));
                other.envelope->sitePath = QStringLiteral("/srv/other");
                store.ingest(other, T0 + i);
            }
        }
        const auto shop = store.snapshot(QStringLiteral("/srv/shop")).summaries;
        QCOMPARE(shop.size(), kMax);
        for (int i = 0; i < kMax; ++i) QCOMPARE(shop.at(i).requestID, QStringLiteral("p%1").arg(pages - kMax + i));
        for (int i = 1; i < kMax; ++i) QVERIFY(shop.at(i - 1).completedSeq < shop.at(i).completedSeq);
        const auto other = store.snapshot(QStringLiteral("/srv/other")).summaries;
        // Pages 0, 50 and so on up to 600 make 13; adding 49 rounds the division up, 656 / 50 =
        // 13.
        QCOMPARE(other.size(), (pages + 49) / 50);
        QCOMPARE(other.first().requestID, QStringLiteral("o0"));
        // Both sites together, ascending by completedSeq.
        const auto all = store.snapshot().summaries;
        QCOMPARE(all.size(), kMax + other.size());
        for (qsizetype i = 1; i < all.size(); ++i) QVERIFY(all.at(i - 1).completedSeq < all.at(i).completedSeq);
        // A summary that left the window is no longer found; the oldest one kept is.
        const auto found = store.lookup({{"/srv/shop", QStringLiteral("p%1").arg(pages - kMax - 1)},
                                         {"/srv/shop", QStringLiteral("p%1").arg(pages - kMax)}});
        QCOMPARE(found.size(), 1);
        QVERIFY(std::holds_alternative<InsightsUnitSummary>(found.value({"/srv/shop", QStringLiteral("p%1").arg(pages - kMax)})));
    }

    void lookupPrefersOpenUnits()
    {
        RequestInsightsStore store({}, Counter().reserve());
        QVERIFY(store.lookup({}).isEmpty());
        store.ingest(web("done"), T0);
        store.ingest(web("open", false), T0);
        // Keys pair a site with a request id, so "done" under another site is not found. Unknown
        // keys are left out of the result instead of getting an empty value.
        const auto found = store.lookup({{"/srv/shop", "done"}, {"/srv/shop", "open"}, {"/srv/shop", "unknown"}, {"/other", "done"}});
        QCOMPARE(found.size(), 2);
        QVERIFY(std::holds_alternative<InsightsUnitSummary>(found.value({"/srv/shop", "done"})));
        // An open unit answers with monostate: the request is known, but it has no summary yet. A
        // caller can tell that apart from a request that is missing.
        QVERIFY(std::holds_alternative<std::monostate>(found.value({"/srv/shop", "open"})));
    }

    void completedSeqSharesTheDumpCounter()
    {
        DevtoolsDumpStore dumps;
        // The callback refers to the dump store, so that store is declared first and destroyed
        // last. Both draw from one counter, which lets a single cursor order dumps and summaries
        // together.
        RequestInsightsStore store({}, [&] { return qint64(dumps.reserveSequence()); });
        dumps.record({dumpPayload()}, true, false);   // d1
        store.ingest(web("r"), T0);                   // summary 2
        // The summary took number 2 between the two dumps, so this one becomes d3.
        const auto recorded = dumps.record({dumpPayload()}, true, false);
        QCOMPARE(recorded.first()->second.value("id").toString(), QStringLiteral("d3"));
        QCOMPARE(store.snapshot().summaries.first().completedSeq, qint64(2));
    }

    void issuesFoldAcrossRequests()
    {
        RequestInsightsStore store({}, Counter().reserve());
        for (int load = 1; load <= 5; ++load) {
            QList<QJsonObject> queries;
            // The third load repeats the query 9 times and the others 4 times. The highest count
            // is thus not the latest one, and maxCount and lastCount can be told apart.
            const int n = load == 3 ? 9 : 4;
            for (int i = 1; i <= n; ++i) queries.append(queryPayload("select * from users where id = ?", QJsonArray{i}, 1));
            store.ingest(web(QStringLiteral("load%1").arg(load), true, 1, queries), T0 + load * 1000);
        }
        const RequestInsightsStore::Snapshot s = store.snapshot();
        QCOMPARE(s.issues.size(), 1);
        const InsightsIssue& i = s.issues.first();
        QCOMPARE(i.occurrences, qint64(5));
        QCOMPARE(i.lastCount, qint64(4));
        QCOMPARE(i.maxCount, qint64(9));
        QCOMPARE(i.firstSeen, T0 + 1000);
        QCOMPARE(i.lastSeen, T0 + 5000);
        QCOMPARE(i.lastRequestID, QStringLiteral("load5"));
        QCOMPARE(i.lastCompletedSeq, qint64(5));
        QCOMPARE(i.route, QStringLiteral("GET /orders"));
        const QJsonObject o = i.jsonObject();
        // Fixes the number of keys, so a field added to or removed from the JSON has to be matched
        // here. T0 is 22:13:20 UTC and the first load came one second later, which gives the time
        // below.
        QCOMPARE(o.size(), 18);
        QCOMPARE(o["first_seen"].toString(), QStringLiteral("2023-11-14T22:13:21Z"));
    }

    void issueUpdatesAndOrder()
    {
        InsightsUnitSummary s;
        s.requestID = QStringLiteral("a");
        s.label = QStringLiteral("GET /a");
        s.completedSeq = 1;
        InsightsFinding f;
        f.id = QStringLiteral("slow_query:1");
        f.kind = QStringLiteral("slow_query");
        f.severity = QStringLiteral("warning");
        f.title = QStringLiteral("first");
        f.fingerprint = QStringLiteral("select 1");
        f.count = 2;
        f.maxMs = 300;
        InsightsIssue issue = InsightsIssue::create(f, s, T0);
        // Changes the finding between create and update to show what follows the newest one: the
        // title does, and the slowest time is cleared when the new finding has none. The first
        // fingerprint and the first time seen stay.
        f.title = QStringLiteral("second");
        f.fingerprint = QStringLiteral("changed");
        f.maxMs.reset();
        s.completedSeq = 4;
        issue.update(f, s, T0 + 1);
        QCOMPARE(issue.title, QStringLiteral("second"));
        QCOMPARE(issue.fingerprint, std::optional<QString>(QStringLiteral("select 1")));
        QVERIFY(!issue.lastMaxMs);
        QCOMPARE(issue.firstSeen, T0);

        // Severity decides first: one error goes before a warning seen 9 times. With severity and
        // occurrences equal, the issue seen last goes first, 99 before 4.
        InsightsIssue warning = issue, error = issue, recent = issue;
        warning.occurrences = 9;
        error.severity = QStringLiteral("error");
        error.occurrences = 1;
        recent.occurrences = 9;
        recent.lastCompletedSeq = 99;
        QVERIFY(issuePrecedes(error, warning));
        QVERIFY(issuePrecedes(recent, warning));
        // The long text is cut only in the JSON; the issue itself keeps all 1500 characters.
        issue.fingerprint = QString(1500, u'x');
        QCOMPARE(issue.jsonObject()["fingerprint"].toString().size(), 1001);
    }

    void hundredAndFirstIssueEvictsTheOldest()
    {
        RequestInsightsStore store({}, Counter().reserve());
        for (int i = 0; i < 101; ++i) {
            QList<QJsonObject> queries;
            // The table name differs from page to page, so the pages do not fold together and each
            // adds an issue of its own. The 101st pushes out the one from r0, which has gone
            // unseen the longest.
            for (int k = 1; k <= 3; ++k) queries.append(queryPayload(QStringLiteral("select * from t%1 where id = ?").arg(i), QJsonArray{k}, 1));
            store.ingest(web(QStringLiteral("r%1").arg(i), true, 1, queries), T0 + i);
        }
        const QList<InsightsIssue> issues = store.snapshot().issues;
        QCOMPARE(issues.size(), 100);
        for (const InsightsIssue& i : issues) QVERIFY(i.lastRequestID != QStringLiteral("r0"));
    }

    void thresholdsComeFromTheSavedConfig()
    {
        RequestInsightsStore store({}, Counter().reserve());
        InsightsConfig strict;
        strict.nPlusOneMinRepeats = 10;
        // The new limits apply to pages that close afterwards: four repeats are under the minimum
        // of 10, so the page gets its summary but no finding.
        store.replaceThresholds(strict);
        QCOMPARE(store.config(), strict);
        store.ingest(nPlusOnePage("r"), T0);
        QVERIFY(store.snapshot().summaries.first().findings.isEmpty());
    }

    void pipelineTimerRunsOnlyWhileUnitsAreOpen()
    {
        // The pipeline reads its time from this variable, so the test moves the clock by assigning
        // to it. It is atomic because the pipeline may read it from another thread.
        std::atomic<qint64> now{T0};
        InsightsPipeline pipeline({}, Counter().reserve(), [&] { return now.load(); });
        pipeline.ingest(web("open", false), now);
        // Lets the batches already handed over be processed before the state is read; without it
        // the checks would race with the ingest.
        pipeline.drain();
        // The first open unit sets the sweep one second ahead.
        QCOMPARE(pipeline.nextSweepAt(), std::optional<qint64>(T0 + 1000));
        now = T0 + 100;
        pipeline.ingest(web("open2", false), now);
        pipeline.drain();
        // The second unit arrived at T0 + 100, but the sweep stays at T0 + 1000 and does not move
        // to T0 + 1100. If each batch pushed it back, steady traffic could keep it from running.
        QCOMPARE(pipeline.nextSweepAt(), std::optional<qint64>(T0 + 1000));   // not rescheduled
        pipeline.ingest(web("open"), now);
        pipeline.ingest(web("open2"), now);
        pipeline.drain();
        QVERIFY(!pipeline.nextSweepAt());   // the batch that closed the last unit cancelled it
        QCOMPARE(pipeline.store().snapshot().summaries.size(), 2);
    }

    void pipelineSweepClosesIdleUnits()
    {
        // No clock is passed, so this test runs in real time and the batch has to be stamped with
        // the current time as well, not with T0.
        InsightsPipeline pipeline({}, Counter().reserve());
        DumpRequestEnvelope e;
        e.sapi = QStringLiteral("fpm-fcgi");
        e.sitePath = QStringLiteral("/srv/shop");
        // The batch has no final marker, and its 500 payloads keep it from closing at once as a
        // small batch. Only the timer's sweep can close it.
        pipeline.ingest(batchOf("big", e, QList<QJsonObject>(500, dumpPayload())), QDateTime::currentMSecsSinceEpoch());
        pipeline.drain();
        QVERIFY(pipeline.nextSweepAt());
        // The unit closes after about 2 seconds of quiet, plus the wait for the next sweep; 6
        // seconds leaves room for a slow machine.
        QTRY_VERIFY_WITH_TIMEOUT(!pipeline.store().hasOpenUnits(), 6000);
        // Waited for separately, because the unit can be seen as closed a moment before the timer
        // is cancelled.
        QTRY_VERIFY_WITH_TIMEOUT(!pipeline.nextSweepAt(), 3000);
        QCOMPARE(pipeline.store().snapshot().summaries.first().state, InsightsUnitState::complete);
    }

    void compiledViewSources()
    {
        QTemporaryDir site;
        const QString views = site.path() + "/storage/framework/views/";
        QDir().mkpath(views);
        auto write = [](const QString& path, const QByteArray& bytes) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(bytes);
        };
        CompiledViewSources cache;
        // The marker names the template by its full path. The site root is cut off, so the answer
        // is relative to the site.
        write(views + "small.php", "<?php echo 1; ?>\n/**PATH " + site.path().toUtf8() + "/resources/views/a.blade.php ENDPATH**/");
        // A relative compiled path is looked up under the site root; the calls below pass full
        // paths.
        QCOMPARE(cache.source(site.path(), "storage/framework/views/small.php").value_or(QString()),
                 QStringLiteral("resources/views/a.blade.php"));
        // Only the last 4096 bytes are read: a marker before them is not seen.
        write(views + "early.php", "/**PATH x.blade.php:3 ENDPATH**/" + QByteArray(10000, ' '));
        QVERIFY(!cache.source(site.path(), views + "early.php"));
        // Two markers lie within the part that is read and the last one wins. A path outside the
        // site root comes back as written, with its ":12".
        write(views + "late.php", QByteArray(10000, ' ') + "/**PATH a ENDPATH**/ /**PATH other/b.blade.php:12 ENDPATH**/");
        QCOMPARE(cache.source(site.path(), views + "late.php").value_or(QString()), QStringLiteral("other/b.blade.php:12"));
        // What follows the colon is returned as it stands, even when it is not a plain number.
        write(views + "letter.php", "/**PATH " + site.path().toUtf8() + "/v.blade.php:1a ENDPATH**/");
        QCOMPARE(cache.source(site.path(), views + "letter.php").value_or(QString()), QStringLiteral("v.blade.php:1a"));

        // Unchanged modification time: answered from the cache even though the text changed.
        const QDateTime stamp = QFileInfo(views + "small.php").lastModified();
        write(views + "small.php", "/**PATH changed.blade.php ENDPATH**/");
        QFile touched(views + "small.php");
        QVERIFY(touched.open(QIODevice::ReadWrite));
        // The time has to be set back after the rewrite, because writing gives the file a new one.
        // Opening for read and write does not cut the new text, and setFileTime needs an open
        // file.
        QVERIFY(touched.setFileTime(stamp, QFileDevice::FileModificationTime));
        touched.close();
        QCOMPARE(cache.source(site.path(), views + "small.php").value_or(QString()), QStringLiteral("resources/views/a.blade.php"));

        const int before = cache.cachedCount();
        // A file that cannot be found gives no source and leaves no entry in the cache.
        QVERIFY(!cache.source(site.path(), views + "missing.php"));
        QCOMPARE(cache.cachedCount(), before);
    }

    void compiledViewDriveLetterRoot()
    {
        // A site root written as a drive path compares the marker path without case.
        QTemporaryDir dir;
        const QString file = dir.path() + "/view.php";
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("/**PATH c:/sites/SHOP/resources/views/x.blade.php:4 ENDPATH**/");
        f.close();
        // The root has backslashes and other capitals, yet it matches and is cut off. Each check
        // uses a fresh cache, so the second root cannot be given the answer worked out for the
        // first.
        QCOMPARE(CompiledViewSources().source(QStringLiteral("C:\\Sites\\shop"), file).value_or(QString()),
                 QStringLiteral("resources/views/x.blade.php:4"));
        // This root does not match, so the marker path is returned whole, in its own spelling.
        QCOMPARE(CompiledViewSources().source(QStringLiteral("/srv/other"), file).value_or(QString()),
                 QStringLiteral("c:/sites/SHOP/resources/views/x.blade.php:4"));
    }

    void compiledViewCacheStartsOverPastTheLimit()
    {
        QTemporaryDir dir;
        CompiledViewSources cache;
        // Runs for maxEntries + 2 files, since both 0 and the upper bound are included. That is
        // one more than needed to pass the limit, and the extra file sets off the restart.
        for (int i = 0; i <= CompiledViewSources::maxEntries + 1; ++i) {
            const QString file = dir.path() + QStringLiteral("/v%1.php").arg(i);
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.close();
            // The file is empty and has no marker, but it still takes up an entry: finding nothing
            // is remembered too.
            cache.source(dir.path(), file);
            // The cache may exceed the limit by one. Only the next file empties it, and that file
            // is then the single entry checked after the loop.
            if (i == CompiledViewSources::maxEntries) QCOMPARE(cache.cachedCount(), CompiledViewSources::maxEntries + 1);
        }
        QCOMPARE(cache.cachedCount(), 1);
    }
};

// A QCoreApplication is enough for the timer and the file checks, so the tests run without a
// display.
QTEST_GUILESS_MAIN(TestInsightsStore)
#include "tst_insights_store.moc"
