// The mail records' JSON form, their mapping onto the store, and the store itself:
// order, cascades, repeated deliveries and the upgrade of the first schema.
#include "capture/mail/MailRecords.h"
#include "capture/mail/MailStore.h"
#include "capture/mail/MailStoreRepair.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <latch>
#include <mutex>
#include <thread>

using namespace zenk;

namespace {

// One mail with every required key, the base that other mails here are made from. It brings four
// addresses (two to, one copy, one sender), one header and one attachment, and the row counts
// further down rely on these numbers. The attachment's size is text, not a number.
QJsonObject fullMail()
{
    return QJsonObject{{"id", "abc"}, {"date", "x"}, {"date_formatted", "2024-05-01T10:00:00.000+0000"},
                       {"subject", "S"}, {"html", "<b>h</b>"}, {"text", "t"}, {"textAsHtml", "<p>t</p>"}, {"raw", "r"},
                       {"recipients", QJsonArray{QJsonObject{{"address", "a@x"}, {"name", "A"}}, QJsonObject{{"address", "b@x"}, {"name", ""}}}},
                       {"recipientsCC", QJsonArray{QJsonObject{{"address", "c@x"}, {"name", "C"}}}},
                       {"senders", QJsonArray{QJsonObject{{"address", "f@x"}, {"name", "F"}}}},
                       {"headers", QJsonArray{QJsonObject{{"key", "Subject"}, {"line", "Subject: S"}}}},
                       {"attachments", QJsonArray{QJsonObject{{"filename", "f.txt"}, {"contentType", "text/plain"},
                                                              {"storedFilename", "/m/abc/f.txt"}, {"size", "20480"}}}},
                       {"mailbox", "App"}, {"messageId", "m1@x"}};
}

QByteArray text(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// Counts through a connection of its own, so it sees what is committed in the file and not what
// the store believes. The result stays -1 if the file cannot be opened or the table is missing,
// which keeps an error from passing as an empty table.
int rows(const QString& path, const QString& table)
{
    const QString name = QStringLiteral("count-") + table;
    int n = -1;
    {
        // The inner block destroys the database handle and the query before removeDatabase is
        // called. Qt warns about a connection still in use if either of them is alive at that
        // point.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec("SELECT count(*) FROM " + table) && q.next()) n = q.value(0).toInt();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return n;
}

// A store as an earlier version wrote it: the mail tables of its schema (the first left
// attachments behind, ON DELETE SET NULL; neither had Content-IDs), then `rows`.
bool writeEarlierStore(const QString& path, int version, const QStringList& rows)
{
    const QString name = QStringLiteral("earlier-%1").arg(version);
    bool written = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
        db.setDatabaseName(path);
        // With SET NULL, deleting a mail leaves its attachments in the table without an owner;
        // with CASCADE they go with it. The upgrade tests depend on this difference.
        const QString onDelete = version == 1 ? QStringLiteral("SET NULL") : QStringLiteral("CASCADE");
        const QStringList statements{
            "CREATE TABLE zenk_schema (name TEXT PRIMARY KEY, version INTEGER NOT NULL)",
            "CREATE TABLE CDMail (pk INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT, messageId TEXT, mailbox TEXT,"
            " subject TEXT, date REAL, date_formatted TEXT, text TEXT, html TEXT, textAsHtml TEXT, raw TEXT)",
            "CREATE TABLE CDMailAddress (pk INTEGER PRIMARY KEY AUTOINCREMENT, mail INTEGER REFERENCES CDMail(pk) ON DELETE CASCADE, address TEXT, name TEXT, type TEXT)",
            "CREATE TABLE CDMailHeader (pk INTEGER PRIMARY KEY AUTOINCREMENT, mail INTEGER REFERENCES CDMail(pk) ON DELETE CASCADE, key TEXT, line TEXT)",
            "CREATE TABLE CDMailAttachment (pk INTEGER PRIMARY KEY AUTOINCREMENT, mail INTEGER REFERENCES CDMail(pk) ON DELETE "
                + onDelete + ", filename TEXT, content_type TEXT, stored_filename TEXT, size TEXT)",
            QStringLiteral("INSERT INTO zenk_schema VALUES ('mail', %1)").arg(version)};
        written = db.open();
        QSqlQuery q(db);
        // The schema comes first and the caller's rows after it, since they need the tables. After
        // the first failure the remaining statements are skipped, so the warning names the one
        // that went wrong.
        for (const QString& sql : statements + rows) {
            if (written && !q.exec(sql)) {
                qWarning("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
                written = false;
            }
        }
    }
    QSqlDatabase::removeDatabase(name);
    return written;
}

// A mail that differs from fullMail() only in the given fields, so it has four addresses, one
// header and one attachment. The message id is set because an empty one would make fromModel
// replace the given id with a generated one.
StoredMail mail(const QString& id, const QString& subject, std::optional<QDateTime> date, const QString& mailbox = "Default")
{
    CDMailModel m = *CDMailModel::fromJson(fullMail());
    m.id = id;
    m.subject = subject;
    m.messageId = id + "@x";
    m.mailbox = mailbox;
    // A missing date becomes empty text, which does not parse as a date, so the stored mail ends
    // up undated.
    m.date_formatted = date ? formatMailDate(*date) : QString();
    return StoredMail::fromModel(m);
}

} // namespace

// Follows a mail from JSON through CDMailModel and StoredMail into a MailStore on a temporary
// database. The decoding tests come first, then dates and the mapping, then the store with
// ordering, repeated and queued deliveries and file modes. The last tests build databases of
// earlier schemas by hand and open or carry them over. Many checks count rows through a separate
// connection.
class TestMailStore : public QObject {
    Q_OBJECT

private slots:
    void everyKeyIsRequired_data()
    {
        QTest::addColumn<QString>("key");
        // The rows are taken from the sample mail itself, so a key added there is tested without
        // further work.
        for (const QString& key : fullMail().keys()) QTest::newRow(qPrintable(key)) << key;
    }
    void everyKeyIsRequired()
    {
        QFETCH(QString, key);
        QJsonObject o = fullMail();
        o.remove(key);
        const auto missing = CDMailModel::decode(text(o));
        QVERIFY(!missing);
        // The error has to name the missing key, since that text is all a sender has to find the
        // mistake.
        QVERIFY2(missing.error().contains(key), qPrintable(missing.error()));
        o = fullMail();
        // Each value in the sample is either text or a list, so the number 5 has the wrong type
        // for every key.
        o.insert(key, 5);
        QVERIFY(!CDMailModel::decode(text(o)));
    }

    void decodesNestedRecordsStrictlyAndRoundTrips()
    {
        const auto decoded = CDMailModel::decode(text(fullMail()));
        QVERIFY(decoded);
        QCOMPARE(decoded->recipients.size(), 2);
        QCOMPARE(decoded->attachments.first().size, QString("20480"));
        // Comparing with the whole sample shows that nothing is lost on the way. It also shows
        // that an attachment without a Content-ID is written without that key, not with an empty
        // one.
        QCOMPARE(decoded->toJson(), fullMail());
        QJsonObject extra = fullMail();
        // Unknown keys are let through, so a catcher that sends more than this version knows is
        // still understood. Missing or mistyped keys are refused, also inside the nested lists, as
        // the next two cases show.
        extra.insert("unknown", true);
        QVERIFY(CDMailModel::decode(text(extra)));
        QJsonObject badAddress = fullMail();
        badAddress.insert("senders", QJsonArray{QJsonObject{{"address", "f@x"}}});
        QVERIFY(!CDMailModel::decode(text(badAddress)));
        QJsonObject sizeNumber = fullMail();
        sizeNumber.insert("attachments", QJsonArray{QJsonObject{{"filename", "f"}, {"contentType", "t"}, {"storedFilename", "/f"}, {"size", 20480}}});
        QVERIFY(!CDMailModel::decode(text(sizeNumber)));
        // The first text is valid JSON but a list instead of an object, and the second breaks off.
        // Both must give an error.
        QVERIFY(!CDMailModel::decode("[]"));
        QVERIFY(!CDMailModel::decode("{"));
    }

    // A part's Content-ID travels with its attachment when it has one; catchers that
    // send none are still understood.
    void contentIdsAreOptional()
    {
        QJsonObject withId = fullMail();
        withId.insert("attachments", QJsonArray{QJsonObject{{"filename", "logo.png"}, {"contentType", "image/png"},
                                                            {"storedFilename", "/m/abc/logo.png"}, {"size", "68"},
                                                            {"contentId", "logo@shop.test"}}});
        const auto decoded = CDMailModel::decode(text(withId));
        QVERIFY(decoded);
        QCOMPARE(decoded->attachments.first().contentId, QString("logo@shop.test"));
        QCOMPARE(decoded->toJson(), withId);
        QCOMPARE(StoredMail::fromModel(*decoded).attachments.first().contentId, QString("logo@shop.test"));
        QCOMPARE(CDMailModel::decode(text(fullMail()))->attachments.first().contentId, QString());
        // Optional means that the key may be absent. When it is there with the wrong type the mail
        // is still refused.
        QJsonObject wrongType = withId;
        wrongType.insert("attachments", QJsonArray{QJsonObject{{"filename", "f"}, {"contentType", "t"},
                                                               {"storedFilename", "/f"}, {"size", "1"}, {"contentId", 7}}});
        const auto refused = CDMailModel::decode(text(wrongType));
        QVERIFY(!refused);
        QVERIFY2(refused.error().contains("contentId"), qPrintable(refused.error()));

        QTemporaryDir dir;
        auto store = MailStore::open(dir.filePath("ZenkCoreData.sqlite"));
        // Storing and fetching shows that the Content-ID has its column in the database too and
        // not just a place in the records.
        QVERIFY(store->insert(StoredMail::fromModel(*decoded)));
        QCOMPARE(store->fetch().first().attachments.first().contentId, QString("logo@shop.test"));
    }

    void mapping()
    {
        CDMailModel m = *CDMailModel::fromJson(fullMail());
        StoredMail s = StoredMail::fromModel(m);
        QCOMPARE(*s.id, QString("abc"));
        QCOMPARE(*s.mailbox, QString("App"));
        // The date comes from date_formatted. The field "date" holds "x" in the sample and plays
        // no part in it.
        QCOMPARE(s.date, std::optional<QDateTime>(QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC)));
        QStringList types;
        for (const auto& a : s.addresses) types.append(a.type);
        // The three lists of the model become one, in this order, and the type of each entry keeps
        // the information about which list it came from.
        QCOMPARE(types, (QStringList{"to", "to", "toCC", "from"}));

        m.messageId.clear();
        m.mailbox.clear();
        s = StoredMail::fromModel(m);
        // With no message id a new one is made in UUID form: 36 characters, in capitals. The
        // stored id is then built from it and replaces "abc", although the model had an id of its
        // own.
        QCOMPARE(s.messageId->size(), 36);
        QCOMPARE(*s.messageId, s.messageId->toUpper());
        QCOMPARE(*s.id, "id_" + *s.messageId);
        QCOMPARE(*s.mailbox, QString("Default"));
    }

    void dates_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected");
        const QDateTime ten(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC);
        // The valid rows all mean 10:00 UTC: 12:00 at +0200 is two hours ahead, and 07:30 at
        // -02:30 is two and a half hours behind. An invalid QDateTime marks the texts that must be
        // refused.
        QTest::newRow("millis and offset") << "2024-05-01T10:00:00.000+0000" << ten;
        QTest::newRow("east offset") << "2024-05-01T12:00:00.000+0200" << ten;
        QTest::newRow("colon offset") << "2024-05-01T07:30:00.000-02:30" << ten;
        QTest::newRow("no millis") << "2024-05-01T10:00:00Z" << QDateTime();
        QTest::newRow("no zone") << "2024-05-01T10:00:00.000" << QDateTime();
        QTest::newRow("empty") << "" << QDateTime();
        QTest::newRow("month 13") << "2024-13-01T10:00:00.000+0000" << QDateTime();
        QTest::newRow("written back") << formatMailDate(ten) << ten;
    }
    void dates()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        const auto parsed = parseMailDate(text);
        QCOMPARE(parsed.has_value(), expected.isValid());
        if (parsed) QCOMPARE(*parsed, expected);
    }

    void orderCascadeAndRepeatedDelivery()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("ZenkCoreData.sqlite");
        auto store = MailStore::open(path);
        QCOMPARE(MailStore::open(path).get(), store.get());   // one object per file
        // The spy counts signals, which tell whether a delivery really altered the store.
        QSignalSpy changed(store.get(), &MailStore::changed);
        const QDateTime t(QDate(2025, 1, 1), QTime(9, 0), Qt::UTC);
        // Beta goes in before Alpha with the same time, and the newest mail goes in third, so the
        // expected order cannot come from the order of insertion. A mail without a date comes
        // last.
        QVERIFY(store->insert(mail("b", "Beta", t)));
        QVERIFY(store->insert(mail("a", "Alpha", t)));
        QVERIFY(store->insert(mail("n", "Newest", t.addSecs(60))));
        QVERIFY(store->insert(mail("u", "Undated", std::nullopt)));
        QCOMPARE(changed.size(), 4);
        QStringList order;
        for (const StoredMail& m : store->fetch()) order.append(*m.subject);
        QCOMPARE(order, (QStringList{"Newest", "Alpha", "Beta", "Undated"}));

        bool known = false;
        // A repeated delivery is a success, not an error, so the sender does not try again. The
        // flag tells the caller that it was known, and neither a row nor a signal is added.
        const auto again = store->insert(mail("a", "Alpha", t), &known);
        QVERIFY(again);
        QVERIFY(known);
        QCOMPARE(store->fetch().size(), 4);
        QCOMPARE(changed.size(), 4);
        // A generated id is new every time.
        CDMailModel anonymous = *CDMailModel::fromJson(fullMail());
        anonymous.messageId.clear();
        // The same anonymous model is converted twice, and each conversion makes a new id. Both
        // are stored, which brings the count from four to six.
        QVERIFY(store->insert(StoredMail::fromModel(anonymous)));
        QVERIFY(store->insert(StoredMail::fromModel(anonymous)));
        QCOMPARE(store->fetch().size(), 6);

        const StoredMail a = store->fetch(MailStore::Selection::byId, "a").first();
        QCOMPARE(a.attachments.size(), 1);
        QCOMPARE(a.headers.size(), 1);
        QCOMPARE(a.addresses.size(), 4);
        // One of six mails goes, so five remain with four addresses, one header and one attachment
        // each. The -1 stands in for an error, which would otherwise be hard to tell from nothing
        // removed.
        QCOMPARE(store->remove(MailStore::Selection::byPk, QString::number(a.pk), {}).value_or(-1), 1);
        QCOMPARE(rows(path, "CDMailAddress"), 5 * 4);
        QCOMPARE(rows(path, "CDMailHeader"), 5);
        QCOMPARE(rows(path, "CDMailAttachment"), 5);
        // Deleting the mail row alone takes its relatives with it.
        QCOMPARE(store->deleteAll("CDMail").value_or(-1), 5);
        QCOMPARE(rows(path, "CDMailAddress"), 0);
        QCOMPARE(rows(path, "CDMailAttachment"), 0);
        // The table name becomes part of the statement, so text that is not just a table name must
        // be refused. The next line shows that CDDump still exists: deleting from it succeeds with
        // zero rows.
        QVERIFY(!store->deleteAll("CDMail; DROP TABLE CDDump"));
        QCOMPARE(store->deleteAll("CDDump").value_or(-1), 0);
        QCOMPARE(rows(path, "CDSite"), 0);
    }

    // Mails queued while the store is busy share its next commit: each hears whether it
    // was stored, in the order queued; one already stored (here also twice in the same
    // group) is stored once; a mail the database refuses fails alone while the others
    // of its group are kept.
    void queuedMailsShareACommitAndFailAlone()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("ZenkCoreData.sqlite");
        auto store = MailStore::open(path);
        // The tables have to exist before a trigger can be placed on CDMail.
        QVERIFY(store->ensureReady());
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "refuse");
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery q(db);
            // The trigger makes the database refuse one particular mail by its subject. This gives
            // a failure in the middle of a group without damaging the file.
            QVERIFY2(q.exec("CREATE TRIGGER refuse BEFORE INSERT ON CDMail WHEN NEW.subject = 'Refused'"
                            " BEGIN SELECT RAISE(ABORT, 'refused by the test'); END"),
                     qPrintable(q.lastError().text()));
        }
        QSqlDatabase::removeDatabase("refuse");
        QVERIFY(store->insert(mail("before", "Stored before", std::nullopt)));
        QVERIFY(store->insert(mail("gate", "Gate", std::nullopt)));

        // The store is busy deleting "gate" until the mails are queued.
        QSignalSpy changed(store.get(), &MailStore::changed);
        std::latch busy(1), release(1);
        std::thread deleting([&] {
            // The callback runs during the removal, so the store stays occupied for as long as it
            // waits. It first reports that it has been reached, which lets the main thread queue
            // mails only once the store is certainly busy.
            store->remove(MailStore::Selection::byId, "gate", [&](const StoredMail&) {
                busy.count_down();
                release.wait();
            });
        });
        busy.wait();
        struct Answer { QString subject; bool stored = false; bool known = false; QString error; };
        // Answers arrive on another thread than the one that queued the mails, so the list is
        // guarded while it grows. It is read only after waitForQueued().
        std::mutex lock;
        QList<Answer> answers;
        const QDateTime t(QDate(2025, 1, 1), QTime(9, 0), Qt::UTC);
        // Alpha is there twice and "before" is already in the database. The group thus holds a new
        // mail, a refused one, a known one, another new one and a repeat of its own first member.
        QList<StoredMail> queued{mail("a", "Alpha", t), mail("r", "Refused", t), mail("before", "Stored before", t),
                                 mail("b", "Beta", t), mail("a", "Alpha", t)};
        // Relatives of their own, in numbers of their own: each row goes with its mail,
        // never with a value left from the mail before.
        queued[3].headers.append(StoredMail::Header{"X-Order", "X-Order: 2"});
        // This replaces the four addresses with one, while the header and the attachment are added
        // to what is there. Beta therefore ends with two headers, one address and two attachments.
        queued[3].addresses = {StoredMail::Address{"beta@x", "Beta", "to"}};
        queued[3].attachments.append(StoredMail::Attachment{"b.csv", "text/csv", "/m/b/b.csv", "12", "cid-b"});
        queued[0].attachments.first().filename = "a.txt";
        for (const StoredMail& m : queued) {
            store->insertQueued(m, [&lock, &answers, subject = *m.subject](const std::expected<StoredMail, QString>& stored,
                                                                          bool known) {
                std::lock_guard guard(lock);
                answers.append({subject, stored.has_value(), known, stored ? QString() : stored.error()});
            });
        }
        // Only now can the removal finish. Joining its thread first and then waiting for the queue
        // makes sure that all five answers are in before they are counted.
        release.count_down();
        deleting.join();
        store->waitForQueued();

        QCOMPARE(answers.size(), queued.size());
        QStringList seen;
        for (const Answer& a : std::as_const(answers)) {
            seen.append(a.subject + (a.stored ? (a.known ? " known" : " stored") : " failed"));
            if (!a.stored) QVERIFY2(a.error.contains("refused by the test"), qPrintable(a.error));
        }
        // The second Alpha is known although the first had not been committed when it was queued.
        // The refusal between them undid neither the mail before it nor those after it.
        QCOMPARE(seen, (QStringList{"Alpha stored", "Refused failed", "Stored before known", "Beta stored", "Alpha known"}));
        QStringList subjects;
        for (const StoredMail& m : store->fetch()) {
            subjects.append(*m.subject);
            // The mail stored before the group is built anew for comparison. Its subject and date
            // may differ, since only headers, addresses and attachments are compared.
            const StoredMail& sent = *m.subject == "Beta" ? queued[3] : *m.subject == "Alpha" ? queued[0] : mail("before", "", t);
            QCOMPARE(m.headers, sent.headers);
            QCOMPARE(m.addresses, sent.addresses);
            QCOMPARE(m.attachments, sent.attachments);
        }
        subjects.sort();
        QCOMPARE(subjects, (QStringList{"Alpha", "Beta", "Stored before"}));
        // The refused mail left none of its relatives behind.
        QCOMPARE(rows(path, "CDMailHeader"), 4);
        // Stored before and Alpha have one attachment each and Beta has two, which makes 4; the
        // headers add up the same way. The addresses come to 4 + 4 + 1 = 9. The rows of the
        // removed gate mail are gone as well.
        QCOMPARE(rows(path, "CDMailAttachment"), 4);
        QCOMPARE(rows(path, "CDMailAddress"), 9);
        // One commit for the deletion, one for the whole group.
        QCOMPARE(changed.size(), 2);
    }

    // The store holds the user's mails: the database and the -wal and -shm files beside it
    // are the user's alone, whatever the umask, also for files an older version left open.
    void storeFilesAreTheUsersOnly_data()
    {
        QTest::addColumn<bool>("olderFiles");
        QTest::newRow("a new store") << false;
        QTest::newRow("an older version's files, 0644") << true;
    }
    void storeFilesAreTheUsersOnly()
    {
        QFETCH(bool, olderFiles);
        // This mask would let new files be readable by others, so a mode of 0600 has to be set by
        // the store itself. It applies to the whole process and is put back at the end.
        const mode_t umaskBefore = ::umask(022);
        QTemporaryDir dir;
        const QString path = dir.filePath("ZenkCoreData.sqlite");
        const QString older = QStringLiteral("older");
        if (olderFiles) {
            // A connection of the older version, still open, so its -wal and -shm stay.
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", older);
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec("PRAGMA journal_mode=WAL"));
            QVERIFY(q.exec("CREATE TABLE kept (x)"));
            QVERIFY(q.exec("INSERT INTO kept VALUES (1)"));
            for (const char* suffix : {"", "-wal", "-shm"}) {
                QVERIFY2(QFile::exists(path + suffix), suffix);
                // Setting the mode by hand gives the three files a known starting point, whatever
                // mode SQLite chose for them.
                QVERIFY(::chmod(QFile::encodeName(path + suffix).constData(), 0644) == 0);
            }
        }
        auto store = MailStore::open(path);
        // Writing a mail makes the store open its database and use the -wal and -shm files, so
        // that there are three files to examine.
        QVERIFY(store->insert(mail("r", "Reset your password", std::nullopt)));
        // The store must still be open here, because SQLite removes the -wal and -shm files when
        // the last connection closes.
        for (const char* suffix : {"", "-wal", "-shm"}) {
            struct stat st {};
            QVERIFY2(::stat(QFile::encodeName(path + suffix).constData(), &st) == 0, suffix);
            QCOMPARE(st.st_mode & 0777, mode_t(0600));
        }
        store.reset();
        // The handle from the block above is gone, but the connection stays registered under its
        // name and open until it is closed here. In the row without older files the name is
        // unknown and removing it does nothing.
        if (olderFiles) QSqlDatabase::database(older).close();
        QSqlDatabase::removeDatabase(older);
        ::umask(umaskBefore);
    }

    void upgradesTheFirstSchema()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("ZenkCoreData.sqlite");
        // The row with NULL is what the first schema left after its mail was deleted. The upgrade
        // has to drop it and keep the attachment that still has an owner.
        QVERIFY(writeEarlierStore(path, 1, {"INSERT INTO CDMail(pk, id, subject) VALUES (1, 'kept', 'Kept')",
                                            "INSERT INTO CDMailAttachment(mail, filename) VALUES (1, 'k.txt')",
                                            "INSERT INTO CDMailAttachment(mail, filename) VALUES (NULL, 'orphan.txt')"}));
        auto store = MailStore::open(path);
        QVERIFY(store->ensureReady());
        const auto mails = store->fetch();
        QCOMPARE(mails.size(), 1);
        QCOMPARE(mails.first().attachments.size(), 1);
        QCOMPARE(rows(path, "CDMailAttachment"), 1);
        // After the upgrade the attachment must go with its mail. Under the old SET NULL rule the
        // row would remain without an owner and the count would be 1.
        QCOMPARE(store->deleteAll("CDMail").value_or(-1), 1);
        QCOMPARE(rows(path, "CDMailAttachment"), 0);
    }

    // The second schema had no Content-IDs: its mails stay, and new mails keep theirs.
    void upgradesTheSecondSchema()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("ZenkCoreData.sqlite");
        QVERIFY(writeEarlierStore(path, 2, {"INSERT INTO CDMail(pk, id, subject) VALUES (1, 'kept', 'Kept')",
                                            "INSERT INTO CDMailAttachment(mail, filename) VALUES (1, 'k.txt')"}));
        auto store = MailStore::open(path);
        QVERIFY(store->ensureReady());
        // The old rows are read through the current columns, so an attachment without a Content-ID
        // must not stop the fetch.
        const auto kept = store->fetch();
        QCOMPARE(kept.size(), 1);
        QCOMPARE(kept.first().attachments.size(), 1);
        QCOMPARE(kept.first().attachments.first().filename, QString("k.txt"));
        StoredMail fresh = mail("new", "New", std::nullopt);
        // The table was made without a column for this value, so getting it back proves that the
        // upgrade added one and that new mails use it.
        fresh.attachments.first().contentId = "logo@shop.test";
        QVERIFY(store->insert(fresh));
        QCOMPARE(store->fetch(MailStore::Selection::byId, "new").first().attachments.first().contentId, QString("logo@shop.test"));
    }

    // A damaged store of the second schema is carried over with the columns it has: its
    // attachments stay with their mails.
    void carriesOverAStoreOfTheSecondSchema()
    {
        QTemporaryDir dir;
        const QString earlier = dir.filePath("earlier.sqlite");
        QVERIFY(writeEarlierStore(earlier, 2, {"INSERT INTO CDMail(pk, id, subject) VALUES (1, 'kept', 'Kept')",
                                               "INSERT INTO CDMailAttachment(mail, filename, stored_filename) VALUES (1, 'k.txt', '/m/kept/k.txt')"}));
        const QString path = dir.filePath("ZenkCoreData.sqlite");
        auto store = MailStore::open(path);
        // The new store needs its tables before anything is copied, since carryOver() is handed a
        // plain connection to it.
        QVERIFY(store->ensureReady());
        {
            // The connection lives in its own block, so it is destroyed before its name is
            // removed, as Qt requires.
            QSqlDatabase into = QSqlDatabase::addDatabase("QSQLITE", "into");
            into.setDatabaseName(path);
            QVERIFY(into.open());
            QCOMPARE(mailstorerepair::carryOver(earlier, into).mails, 1);
        }
        QSqlDatabase::removeDatabase("into");
        const auto mails = store->fetch();
        QCOMPARE(mails.size(), 1);
        QCOMPARE(mails.first().attachments.size(), 1);
        // The damaged store has no Content-ID column. If the copy asked for that column, reading
        // the attachments would fail, so the stored file name arriving here shows that only
        // existing columns were used.
        QCOMPARE(mails.first().attachments.first().storedFilename, QString("/m/kept/k.txt"));
    }
};

QTEST_GUILESS_MAIN(TestMailStore)
#include "tst_mail_store.moc"
