// The Insights window's view model over the application's real store: the dump records
// an older store holds are read on the store's thread, newest first, and read again after
// the clear-dumps action empties the table.
#include "insightswindow/DumpViewModel.h"
#include "capture/mail/MailStore.h"
#include "shell/AppDumpsWindowEnvironment.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

using namespace zenk;

namespace {

// Writes dump records the way an older store holds them: nothing in the application
// writes this table, so the test uses a connection of its own.
void writeDumps(const QString& path, const QList<QVariantList>& rows)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fixture"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery q(db);
        for (const QVariantList& row : rows) {
            QVERIFY(q.prepare(QStringLiteral("INSERT INTO CDDump (dump_id, date, content, site_name) VALUES (?, ?, ?, ?)")));
            for (const QVariant& value : row)
                q.addBindValue(value);
            QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fixture"));
}

QStringList idsOf(const QVariantList& records)
{
    QStringList ids;
    for (const QVariant& record : records)
        ids << record.toMap().value(QStringLiteral("dump_id")).toString();
    return ids;
}

} // namespace

class TestInsightsStoredDumps : public QObject {
    Q_OBJECT

private slots:
    void theRecordsAreReadOffTheWindowThreadNewestFirst()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("ZenkCoreData.sqlite"));
        auto store = std::make_shared<MailStore>(path);
        QVERIFY(store->ensureReady());
        const double base = 1'700'000'000;
        writeDumps(path, {{"old", base, "first", "shop"},
                          {"undated", QVariant(), "no date", "shop"},
                          {"new", base + 60, "latest", "blog"},
                          {"middle", base + 30, "between", "shop"}});

        // The store's thread is held: a read in place would wait here for it.
        std::atomic<bool> release = false;
        QThread* storeThread = nullptr;
        store->async([&] {
            storeThread = QThread::currentThread();
            while (!release)
                QThread::msleep(2);
        });
        std::unique_ptr<DumpViewModel> model(makeStoredDumpViewModel(store));
        QVERIFY(model->fetchedDumps().isEmpty());
        QCOMPARE(model->fetches(), 1);
        release = true;

        QTRY_COMPARE(idsOf(model->fetchedDumps()), QStringList({"new", "middle", "old", "undated"}));
        QVERIFY(storeThread && storeThread != QThread::currentThread());
        const QVariantMap newest = model->fetchedDumps().constFirst().toMap();
        QCOMPARE(newest.value("content").toString(), QString("latest"));
        QCOMPARE(newest.value("site_name").toString(), QString("blog"));
        QCOMPARE(newest.value("date").toDateTime(), QDateTime::fromSecsSinceEpoch(qint64(base) + 60, Qt::UTC));
        QVERIFY(!model->fetchedDumps().constLast().toMap().value("date").isValid());

        // Clearing the dumps empties the table; the model reads it again by itself.
        const int before = model->fetches();
        QCOMPARE(store->deleteAll(QStringLiteral("CDDump")).value_or(-1), 4);
        QTRY_VERIFY(model->fetchedDumps().isEmpty());
        QCOMPARE(model->fetches(), before + 1);
    }
};

QTEST_GUILESS_MAIN(TestInsightsStoredDumps)
#include "tst_insights_stored_dumps.moc"
