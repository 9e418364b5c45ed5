// The log folder watcher on a real temporary folder: batching within half a second,
// nothing before start, a missing folder, stopping and dropping.
#include "capture/logs/LogFolderWatcher.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

using namespace zenk;

namespace {

// QVERIFY returns from the function it stands in, so a failed open marks the test failed but the
// calling test still runs on. The file is closed on each return, so every call is a separate open,
// write and close.
void append(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::Append));
    file.write(bytes);
}

} // namespace

class LogFolderWatcherTest : public QObject {
    Q_OBJECT

private:
    // init() runs before each test function and gives it a folder of its own, "/logs-1" for the
    // first, "/logs-2" for the next. Late file events from one test therefore can't reach the
    // watcher of another.
    QString m_folder;
    int m_case = 0;

private slots:
    void init()
    {
        m_folder = test::testRoot() + QString("/logs-%1").arg(++m_case);
        QDir().mkpath(m_folder);
    }

    void manyAppendsMakeOneBatch()
    {
        const QString log = m_folder + "/torvane.log";
        test::mustWriteFile(log, "before start\n");  // not reported
        QList<QStringList> batches;
        LogFolderWatcher watcher(m_folder, [&](const QStringList& paths) { batches.append(paths); });
        QVERIFY(watcher.start());
        // qWait keeps the event loop running, so a report of the earlier write would have the
        // chance to arrive and fail the next check.
        QTest::qWait(100);
        QVERIFY(batches.isEmpty());

        // The clock starts before the first append. The window can only open later, so the elapsed
        // time is never shorter than the wait being checked.
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < 20; ++i)
            append(log, "line\n");
        QVERIFY(test::waitFor([&] { return !batches.isEmpty(); }, 3000));
        QVERIFY2(timer.elapsed() >= LogFolderWatcher::latencyMs, "a batch came before its window closed");
        // A second batch would need at most one more window to close, so this waits that long plus
        // 300 ms before counting.
        QTest::qWait(LogFolderWatcher::latencyMs + 300);
        QCOMPARE(batches.size(), 1);
        QVERIFY(!batches.first().isEmpty());
        for (const QString& path : batches.first())
            QCOMPARE(path, log);
        QVERIFY(batches.first().size() >= 2);  // duplicates are kept
    }

    void everyPathIsPassedOn()
    {
        QList<QStringList> batches;
        // The folder is given with a trailing slash, yet the expected paths below hold a single
        // slash before the file name.
        LogFolderWatcher watcher(m_folder + "/", [&](const QStringList& paths) { batches.append(paths); });
        QVERIFY(watcher.start());
        test::mustWriteFile(m_folder + "/cache.tmp", "x");
        test::mustWriteFile(m_folder + "/new.log", "x");
        // The file is gone again before the batch is delivered, and its path must still be in it.
        // The last check also fixes the order: the path that changed first comes first.
        QVERIFY(QFile::remove(m_folder + "/cache.tmp"));
        QVERIFY(test::waitFor([&] { return !batches.isEmpty(); }, 3000));
        QVERIFY(batches.first().contains(m_folder + "/cache.tmp"));
        QVERIFY(batches.first().contains(m_folder + "/new.log"));
        QCOMPARE(batches.first().first(), m_folder + "/cache.tmp");
    }

    void aMissingFolderCannotBeWatched()
    {
        int calls = 0;
        LogFolderWatcher watcher(m_folder + "/missing", [&](const QStringList&) { ++calls; });
        QVERIFY(!watcher.start());
        QVERIFY(!watcher.isWatching());
        // Making the folder after the failed start must not bring the watcher to life.
        QDir().mkpath(m_folder + "/missing");
        test::mustWriteFile(m_folder + "/missing/a.log", "x");
        QTest::qWait(LogFolderWatcher::latencyMs + 200);
        QCOMPARE(calls, 0);
    }

    void stoppingEndsReportsAndCanBeRepeated()
    {
        int calls = 0;
        LogFolderWatcher never(m_folder, [&](const QStringList&) { ++calls; });
        never.stop();
        never.stop();

        LogFolderWatcher watcher(m_folder, [&](const QStringList&) { ++calls; });
        QVERIFY(watcher.start());
        test::mustWriteFile(m_folder + "/a.log", "x");
        // Long enough for the event loop to pick up the change, but shorter than the batching
        // window, so stop() meets a batch that has not been delivered.
        QTest::qWait(50);
        watcher.stop();  // drops the batch still open
        watcher.stop();
        test::mustWriteFile(m_folder + "/b.log", "x");
        QTest::qWait(LogFolderWatcher::latencyMs + 200);
        QCOMPARE(calls, 0);

        {
            // The watcher is destroyed at the end of this block while still started, without a
            // call to stop(). Its callback refers to calls, which outlives it, so a late report
            // would be counted.
            auto dropped = std::make_unique<LogFolderWatcher>(m_folder, [&](const QStringList&) { ++calls; });
            QVERIFY(dropped->start());
        }
        test::mustWriteFile(m_folder + "/c.log", "x");
        QTest::qWait(LogFolderWatcher::latencyMs + 200);
        QCOMPARE(calls, 0);
    }
};

QTEST_GUILESS_MAIN(LogFolderWatcherTest)
#include "tst_logs_watcher.moc"
