// The SMTP conversation of the catcher, without sockets: a client script in, the reply
// codes and the messages handed on out.
#include "SmtpSession.h"
#include "Spool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <thread>
#include <vector>

using namespace zenk::mailserver;

namespace {

// What one scripted conversation left behind. Messages and envelopes are appended together by the
// handler, so the same index in both lists belongs to the same delivery.
struct Run {
    QList<int> codes;
    QList<QByteArray> messages;
    QList<SmtpEnvelope> envelopes;
    bool closed = false;
    bool tls = false;
};

// Reduces reply text to one code per reply. In a reply of several lines only the last has a space
// after the code, so "250-STARTTLS" is skipped and the closing "250 " line counts. The carriage
// return left at the end by the split does no harm, as only the first three characters are read.
QList<int> codesOf(const QByteArray& replies)
{
    QList<int> out;
    for (const QByteArray& line : replies.split('\n')) {
        if (line.size() >= 4 && line.at(3) == ' ') out.append(line.left(3).toInt());
    }
    return out;
}

// Feeds the script in chunks of `chunk` bytes (0: all at once).
Run converse(const QByteArray& script, int chunk = 0, SmtpLimits limits = {}, bool tlsAvailable = false)
{
    Run run;
    // This handler accepts each message at once, so a session run through here does not pause for
    // a later answer. Tests that need a refusal or a delayed reply build their own session.
    SmtpSession session("localhost", limits, [&](const SmtpEnvelope& e, const QByteArray& data) -> std::optional<SmtpReply> {
        run.messages.append(data);
        run.envelopes.append(e);
        return SmtpReply{250, "2.0.0 OK"};
    });
    session.setTlsAvailable(tlsAvailable);
    // The greeting goes in front of the replies, which is why the code lists checked against a Run
    // begin with 220.
    QByteArray replies = session.greeting();
    if (chunk <= 0) {
        replies += session.feed(script);
    } else {
        // mid() returns a shorter piece at the end of the script, so a length that is not a
        // multiple of the chunk loses nothing.
        for (qsizetype i = 0; i < script.size(); i += chunk) replies += session.feed(script.mid(i, chunk));
    }
    run.codes = codesOf(replies);
    run.closed = session.wantsClose();
    run.tls = session.wantsTls();
    return run;
}

// Opens a transaction up to the message text. Through converse() it yields 220, 250, 250, 250,
// 354, and whatever is appended to it is read as message data until the line with a single dot.
const QByteArray hello = "EHLO client\r\nMAIL FROM:<a@x.test>\r\nRCPT TO:<b@x.test>\r\nDATA\r\n";

} // namespace

// Checks the two halves of the catcher's receiving side. The spool tests write messages to a
// temporary folder and then read them back, mostly through a second Spool that knows only what is
// on disk. The session tests feed byte scripts to SmtpSession and compare reply codes, handed over
// messages and state, with a handler that accepts, refuses or postpones its answer.
class TestMailSmtp : public QObject {
    Q_OBJECT

private slots:
    // Kept and refused messages are the user's mail: the spool's folders and files are
    // the user's alone, whatever the umask of the catcher.
    void spoolIsTheUsersOnly()
    {
        // Under 022 a folder asked for with 0777 ends up 0755 and a file asked for with 0666 ends
        // up 0644. The 0700 and 0600 expected below therefore have to come from the spool itself.
        // The umask belongs to the whole process, so the former value is put back at the end.
        const mode_t umaskBefore = ::umask(022);
        auto modeOf = [](const QString& path) {
            struct stat st {};
            // A path that cannot be examined gives a value no permission set can equal, so a
            // missing file fails the comparison. The mask 0777 drops the file type bits that
            // st_mode also holds.
            return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 0777 : mode_t(-1);
        };
        QTemporaryDir storage;
        const QString folder = storage.path() + "/.spool";
        Spool spool(folder);
        ReceivedMessage m;
        m.id = Spool::newId();
        m.received = QDateTime::currentDateTimeUtc();
        m.raw = "Subject: Reset your password\r\n\r\nhttps://shop.test/reset?token=t\r\n";
        QVERIFY(spool.keep(m));
        QCOMPARE(modeOf(folder), mode_t(0700));
        QCOMPARE(modeOf(folder + "/" + m.id + ".eml"), mode_t(0600));
        // Rejecting creates a folder and two files after the first checks were made. Each is
        // examined on its own, since correct modes on the spool folder say nothing about what is
        // created inside it later.
        spool.reject(m.id, "refused by the application");
        QCOMPARE(modeOf(folder + "/rejected"), mode_t(0700));
        QCOMPARE(modeOf(folder + "/rejected/" + m.id + ".eml"), mode_t(0600));
        QCOMPARE(modeOf(folder + "/rejected/" + m.id + ".txt"), mode_t(0600));
        ::umask(umaskBefore);
    }

    // What a killed catcher was still writing goes at the next start; anything else in
    // the folder, and a message another catcher is writing now, stays.
    void aStartRemovesOnlyTheMessagesAKilledCatcherLeftHalfWritten()
    {
        QTemporaryDir storage;
        const QString folder = storage.path() + "/.spool";
        QVERIFY(QDir().mkpath(folder));
        const QString left = Spool::newId() + ".tmp";
        const QString writing = Spool::newId() + ".tmp";
        const QString kept = Spool::newId() + ".eml";
        // These carry the same hour-old time as the leftover, so only their names can spare them:
        // one is no id at all, one has its letters in capitals, and one is a finished log.
        const QStringList others{"notes.tmp", "ABCDEF0123456789ABCDEF0123456789.tmp", kept};
        const QDateTime hourAgo = QDateTime::currentDateTimeUtc().addSecs(-3600);
        for (const QString& name : QStringList{left, writing} + others) {
            QFile file(folder + "/" + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("{\"id\": \"x\"}\nSubject: half");
            // Buffered bytes written at close would set the modification time to now again, so
            // they must reach the file before the time is changed.
            QVERIFY(file.flush());
            // A minute in the future places this file after the start of the spool made below,
            // however coarse the file system's clock is. That is how a file in use by another
            // catcher is told from a leftover.
            QVERIFY(file.setFileTime(name == writing ? QDateTime::currentDateTimeUtc().addSecs(60) : hourAgo,
                                     QFileDevice::FileModificationTime));
        }
        Spool spool(folder);
        QStringList expected = QStringList{writing} + others;
        // entryList returns the names in order, so the expected list has to be sorted too before
        // the two can be compared.
        expected.sort();
        QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name), expected);
    }

    // Messages kept from many threads at once share files; after a restart every one is
    // there and whole (a message may hold what looks like a record of its own), next to
    // a file of one message as an earlier catcher wrote it. A refused message goes aside
    // alone, and a shared file goes with the last of its messages.
    void messagesKeptAtOnceSurviveARestartWhole()
    {
        QTemporaryDir storage;
        const QString folder = storage.path() + "/.spool";
        QVERIFY(QDir().mkpath(folder));
        const QString earlierId = Spool::newId();
        {
            QFile earlier(folder + "/" + earlierId + ".eml");
            QVERIFY(earlier.open(QIODevice::WriteOnly));
            // The older form is one line of JSON followed by the message up to the end of the
            // file. It announces neither a size nor a checksum, so a reader has to accept a record
            // without them.
            earlier.write("{\"id\":\"" + earlierId.toLatin1() + "\",\"received\":\"1700000000000\",\"mailbox\":\"\","
                          "\"from\":\"old@x.test\",\"to\":[\"dev@x.test\"]}\nSubject: earlier\r\n\r\nbody\r\n");
        }
        constexpr int count = 12;
        QList<ReceivedMessage> messages;
        for (int i = 0; i < count; ++i) {
            ReceivedMessage m;
            m.id = Spool::newId();
            m.received = QDateTime::fromMSecsSinceEpoch(1700000000000 + i, Qt::UTC);
            // Odd messages name a mailbox and even ones leave it empty, so both cases have to come
            // back from the log.
            m.mailbox = i % 2 ? QString("Shop") : QString();
            m.mailFrom = QString("php%1@shop.test").arg(i);
            m.rcptTo = {"dev@x.test", QString("ops%1@x.test").arg(i)};
            // Bodies grow from 0 to 5500 letters, so the records differ in length. The tail
            // imitates an envelope line with a three-byte message, which would cut the message in
            // two if the reader searched for such lines instead of going by the record's own
            // length.
            m.raw = "Subject: " + QByteArray::number(i) + "\r\n\r\n" + QByteArray(i * 500, 'a' + char(i)) + "\r\n{\"id\":\""
                    + Spool::newId().toLatin1() + "\",\"size\":\"3\"}\nabc\r\n";
            messages.append(m);
        }
        {
            Spool spool(folder);
            // The latch holds the threads until all twelve have arrived, so that their keep calls
            // overlap. Started one by one, the first could be done before the last exists, and no
            // file would need to be shared.
            std::latch start(count);
            std::vector<std::thread> threads;
            // The elements are char because a vector of bool packs its values into shared bytes,
            // and threads writing neighbouring values would then race. Here each thread has a byte
            // of its own, read only after the join.
            std::vector<char> kept(count, 0);
            for (int i = 0; i < count; ++i) {
                threads.emplace_back([&, i] {
                    start.arrive_and_wait();
                    kept[size_t(i)] = spool.keep(messages.at(i)).has_value();
                });
            }
            for (auto& t : threads) t.join();
            QCOMPARE(std::count(kept.begin(), kept.end(), 1), count);
        }

        // The first spool is gone by now, so this one can learn of the messages only from the
        // files in the folder.
        Spool restarted(folder);
        QStringList ids{earlierId};
        for (const ReceivedMessage& m : std::as_const(messages)) ids.append(m.id);
        ids.sort();
        QCOMPARE(restarted.pending(), ids);
        for (const ReceivedMessage& m : std::as_const(messages)) {
            const auto loaded = restarted.load(m.id);
            QVERIFY2(loaded, qPrintable(loaded.error()));
            QCOMPARE(loaded->raw, m.raw);
            QCOMPARE(loaded->received, m.received);
            QCOMPARE(loaded->mailbox, m.mailbox);
            QCOMPARE(loaded->mailFrom, m.mailFrom);
            QCOMPARE(loaded->rcptTo, m.rcptTo);
        }
        const auto earlier = restarted.load(earlierId);
        QVERIFY2(earlier, qPrintable(earlier.error()));
        QCOMPARE(earlier->raw, QByteArray("Subject: earlier\r\n\r\nbody\r\n"));
        QCOMPARE(earlier->rcptTo, QStringList{"dev@x.test"});

        // Message 5 was kept together with others, so taking it aside means lifting one record out
        // of a file that may hold its neighbours.
        const ReceivedMessage& refused = messages.at(5);
        restarted.reject(refused.id, "refused by the application");
        QFile aside(folder + "/rejected/" + refused.id + ".eml");
        QVERIFY(aside.open(QIODevice::ReadOnly));
        const auto asideRecords = Spool::parseRecords(aside.readAll());
        QVERIFY(asideRecords);
        // Exactly one record shows that no neighbour from a shared log was copied along, and that
        // the imitation envelope inside the message was not taken for a second one.
        QCOMPARE(asideRecords->size(), 1);
        QCOMPARE(asideRecords->first().message.raw, refused.raw);
        QVERIFY(!restarted.pending().contains(refused.id));

        // Everything but the last message is removed first, the refused one having left pending()
        // already. The last must still load then, which fails if a shared log is deleted before
        // all its messages are done.
        const ReceivedMessage& last = messages.at(count - 1);
        restarted.remove(earlierId);
        for (const ReceivedMessage& m : std::as_const(messages)) {
            if (m.id != refused.id && m.id != last.id) restarted.remove(m.id);
        }
        QCOMPARE(restarted.pending(), QStringList{last.id});
        QVERIFY(restarted.load(last.id));
        restarted.remove(last.id);
        // entryList does not descend into subfolders, so the refused message under "rejected" does
        // not count here. The fresh spool on the next line shows that the removals also hold
        // across a restart.
        QCOMPARE(QDir(folder).entryList({"*.eml", "*.tmp"}, QDir::Files), QStringList{});
        QCOMPARE(Spool(folder).pending(), QStringList{});
    }

    // Groups go over the zeros of a log readied ahead: the log keeps its size, takes the
    // name of its first message, and a group that does not fit goes into the next one.
    // With readying off they are appended. Either way every message is whole after a
    // restart, and no readied file outlives the spool that made it.
    // Senders keeping at once share a group's sync, and every message a keep returned
    // for is in a log a restarted spool reads whole, on both ways into a log.
    void concurrentKeepsShareSyncs_data()
    {
        QTest::addColumn<bool>("readyAhead");
        QTest::newRow("readied ahead") << true;
        QTest::newRow("appended") << false;
    }
    void concurrentKeepsShareSyncs()
    {
        QFETCH(bool, readyAhead);
        // Eight senders with forty messages each make 320 in all. That is enough for the average
        // number of messages per sync to mean something.
        constexpr int threads = 8, perThread = 40;
        QTemporaryDir storage;
        const QString folder = storage.path() + "/.spool";
        // The messages are built before the threads start, so the senders spend their time in
        // keep() and meet there, rather than in making ids and bodies.
        std::vector<std::vector<ReceivedMessage>> messages(threads);
        for (int t = 0; t < threads; ++t) {
            for (int i = 0; i < perThread; ++i) {
                ReceivedMessage m;
                m.id = Spool::newId();
                m.received = QDateTime::currentDateTimeUtc();
                m.mailFrom = "php@shop.test";
                m.rcptTo = {"dev@x.test"};
                m.raw = "Subject: " + QByteArray::number(t) + "-" + QByteArray::number(i) + "\r\n\r\n" + QByteArray(2000, 'm');
                messages[size_t(t)].push_back(m);
            }
        }
        Spool::Counts counts;
        {
            Spool spool(folder);
            spool.setReadyAhead(readyAhead);
            // Counts the senders that still have messages to give. The spool asks for it through
            // the callback, and each thread takes itself off after its last message, so that the
            // count falls as they finish.
            std::atomic<int> busy{threads};
            spool.setBusySenders([&busy] { return busy.load(); });
            // Failures are counted and compared after the join, because a QVERIFY inside a sender
            // would only return from that thread's lambda and not from the test.
            std::atomic<int> failed{0};
            std::latch start(threads);
            std::vector<std::thread> senders;
            for (int t = 0; t < threads; ++t) {
                senders.emplace_back([&, t] {
                    start.arrive_and_wait();
                    for (const ReceivedMessage& m : messages[size_t(t)])
                        if (!spool.keep(m)) ++failed;
                    --busy;
                });
            }
            for (std::thread& s : senders) s.join();
            QCOMPARE(failed.load(), 0);
            // The counters are copied while the spool exists, as the checks on them come after it
            // has been destroyed.
            counts = spool.counts();
        }
        QCOMPARE(counts.kept, qint64(threads * perThread));
        QVERIFY2(counts.syncs >= counts.groups, "a group was acknowledged without its sync");
        // At least four messages must share a sync on average: with 320 kept, 80 syncs pass and 81
        // fail. The check before it guards the other side, where a group would be reported as kept
        // without having been synced.
        QVERIFY2(counts.syncs * 4 <= counts.kept,
                 qPrintable(QString("%1 syncs for %2 messages in %3 groups").arg(counts.syncs).arg(counts.kept).arg(counts.groups)));
        // Counting syncs says nothing about the content, so the messages are read once more by a
        // spool that has only the files to go by.
        Spool restarted(folder);
        QStringList ids;
        for (const auto& list : messages)
            for (const ReceivedMessage& m : list) ids.append(m.id);
        ids.sort();
        QCOMPARE(restarted.pending(), ids);
        for (const auto& list : messages) {
            for (const ReceivedMessage& m : list) {
                const auto loaded = restarted.load(m.id);
                QVERIFY2(loaded, qPrintable(loaded.error()));
                QCOMPARE(loaded->raw, m.raw);
            }
        }
    }

    void readiedAndAppendedLogsHoldEveryMessage_data()
    {
        QTest::addColumn<bool>("readyAhead");
        QTest::newRow("readied ahead") << true;
        QTest::newRow("appended") << false;
    }
    void readiedAndAppendedLogsHoldEveryMessage()
    {
        QFETCH(bool, readyAhead);
        QTemporaryDir storage;
        const QString folder = storage.path() + "/.spool";
        // Gives message i a body of the wanted size filled with its own letter, so a record read
        // from the wrong place in a log would show up in the comparison.
        auto message = [](int i, qsizetype size) {
            ReceivedMessage m;
            m.id = Spool::newId();
            m.received = QDateTime::fromMSecsSinceEpoch(1700000000000 + i, Qt::UTC);
            m.mailFrom = QString("php%1@shop.test").arg(i);
            m.rcptTo = {"dev@x.test"};
            m.raw = "Subject: " + QByteArray::number(i) + "\r\n\r\n" + QByteArray(size, char('a' + i));
            return m;
        };
        // The second fills the first log but for a little; the third does not fit there.
        const QList<ReceivedMessage> messages{message(0, 1000), message(1, Spool::readiedSize - 4000), message(2, 5000)};
        auto sizeOf = [&](const QString& id) { return QFileInfo(folder + "/" + id + ".eml").size(); };
        {
            Spool spool(folder);
            spool.setReadyAhead(readyAhead);
            // Waiting makes the outcome certain: a keep that came before the log was ready could
            // not be relied on to use it. With readying off there is nothing to wait for and the
            // call returns false, which is why the result is compared with the flag.
            QCOMPARE(spool.waitForReadiedLog(), readyAhead);
            QVERIFY(spool.keep(messages.at(0)));
            if (readyAhead) {
                // A readied log has its full size before the first message is written into it, so
                // its size does not tell how much of it is used. An appended log is exactly as
                // long as its records.
                QCOMPARE(sizeOf(messages.at(0).id), Spool::readiedSize);
            } else {
                QCOMPARE(sizeOf(messages.at(0).id), Spool::record(messages.at(0)).size());
            }
            QVERIFY(spool.keep(messages.at(1)));
            // The bodies of the first two come to readiedSize minus 3000 bytes, before counting
            // headers and envelopes. Both fit in one log named after the first message, and fewer
            // than 3000 bytes are left for the third body of 5000.
            QCOMPARE(QDir(folder).entryList({"*.eml"}, QDir::Files), QStringList{messages.at(0).id + ".eml"});
            // The first readied log is in use by now, so the third message needs another. Waiting
            // here keeps that step from depending on how fast it is prepared.
            QCOMPARE(spool.waitForReadiedLog(), readyAhead);
            QVERIFY(spool.keep(messages.at(2)));
            QStringList logs = QDir(folder).entryList({"*.eml"}, QDir::Files);
            QStringList expected{messages.at(0).id + ".eml"};
            if (readyAhead) {
                expected.append(messages.at(2).id + ".eml");
                QCOMPARE(sizeOf(messages.at(2).id), Spool::readiedSize);
            } else {
                // Without readying there is no size to fill up, so all three records stand one
                // after the other in the first file and their lengths add up exactly.
                QCOMPARE(sizeOf(messages.at(0).id),
                         Spool::record(messages.at(0)).size() + Spool::record(messages.at(1)).size()
                             + Spool::record(messages.at(2)).size());
            }
            QCOMPARE(logs, expected);
        }
        // Checked after the spool's scope has ended, because a log prepared but not yet used may
        // exist while the spool is alive.
        QCOMPARE(QDir(folder).entryList({"*.tmp"}, QDir::Files), QStringList{});
        Spool restarted(folder);
        QStringList ids;
        for (const ReceivedMessage& m : messages) ids.append(m.id);
        // The ids are left in the order they were made, without a sort. The comparison therefore
        // also expects that a later id comes after an earlier one in pending().
        QCOMPARE(restarted.pending(), ids);
        for (const ReceivedMessage& m : messages) {
            const auto loaded = restarted.load(m.id);
            QVERIFY2(loaded, qPrintable(loaded.error()));
            QCOMPARE(loaded->raw, m.raw);
            QCOMPARE(loaded->mailFrom, m.mailFrom);
            // Removing each message right after it was read ends with an empty folder, so a log
            // that is mostly zeros must go as well once its last message is done.
            restarted.remove(m.id);
        }
        QCOMPARE(QDir(folder).entryList({"*.eml", "*.tmp"}, QDir::Files), QStringList{});
    }

    // The first load of a message just kept needs no read of its log; any later one
    // reads the log (here changed on disk behind the spool's back, so it fails).
    void aKeptMessageLoadsFromMemoryOnceThenFromItsLog()
    {
        QTemporaryDir storage;
        const QString folder = storage.path() + "/.spool";
        Spool spool(folder);
        ReceivedMessage m;
        m.id = Spool::newId();
        m.received = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);
        m.mailFrom = "php@shop.test";
        m.rcptTo = {"dev@x.test"};
        m.raw = "Subject: kept\r\n\r\n" + QByteArray(2000, 'k') + "\r\n";
        QVERIFY(spool.keep(m));
        {
            // The log is changed through a handle the spool knows nothing of. Letters are replaced
            // by as many others, so lengths and line ends stay right and only the content differs
            // from what was kept.
            QFile log(folder + "/" + m.id + ".eml");
            QVERIFY(log.open(QIODevice::ReadWrite));
            const qsizetype body = log.readAll().indexOf(QByteArray(2000, 'k'));
            QVERIFY(body > 0);
            // readAll() has moved the position to the end of the file, so without the seek the new
            // letters would be appended and the record would stay intact.
            QVERIFY(log.seek(body));
            QCOMPARE(log.write(QByteArray(2000, 'x')), qint64(2000));
        }
        const auto first = spool.load(m.id);
        QVERIFY2(first, qPrintable(first.error()));
        // The file holds 2000 times x by now, so getting the original text back proves that this
        // load did not come from the log.
        QCOMPARE(first->raw, m.raw);
        QCOMPARE(first->mailFrom, m.mailFrom);
        QCOMPARE(first->rcptTo, m.rcptTo);
        // The memory copy was used up by the first load. This one reads the altered log, and the
        // record is refused instead of being returned with the wrong text.
        QVERIFY(!spool.load(m.id));
        spool.remove(m.id);
        QVERIFY(!spool.load(m.id));
    }

    // A crash while a group was written over a log's zeros leaves it in part: reading
    // stops at the first record that is not whole, and what comes before it stays.
    void readingStopsAtARecordCutShortOverZeros_data()
    {
        // Each row names a kind of damage done to the second record and how many records must
        // still be readable. The first record is left alone, so the count does not fall below one.
        QTest::addColumn<QString>("damage");
        QTest::addColumn<int>("readable");
        QTest::newRow("both whole, zeros after") << "none" << 2;
        QTest::newRow("end of the second message still zeros") << "body" << 1;
        QTest::newRow("second line of envelope cut") << "header" << 1;
        QTest::newRow("a byte of the second message changed") << "byte" << 1;
        QTest::newRow("second without a checksum, as earlier catchers wrote") << "nochecksum" << 2;
    }
    void readingStopsAtARecordCutShortOverZeros()
    {
        QFETCH(QString, damage);
        QFETCH(int, readable);
        ReceivedMessage a, b;
        a.id = Spool::newId();
        b.id = Spool::newId();
        a.received = b.received = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);
        a.raw = "Subject: a\r\n\r\n" + QByteArray(3000, 'a') + "\r\n";
        b.raw = "Subject: b\r\n\r\n" + QByteArray(3000, 'b') + "\r\n";
        const QByteArray first = Spool::record(a);
        QByteArray second = Spool::record(b);
        // The envelope is a single line, so the first line feed separates it from the message. The
        // offsets for the damage below are measured from here.
        const qsizetype headerEnd = second.indexOf('\n');
        // The last 1000 bytes become zeros while the record keeps its length, as if the end of the
        // write had not reached the disk. The announced size still fits, so size alone cannot
        // reveal it.
        if (damage == "body") second.replace(second.size() - 1000, 1000, QByteArray(1000, '\0'));
        // Everything from the middle of the envelope line onwards becomes zeros, including the
        // line feed. What is left is the beginning of a JSON line that has no end.
        if (damage == "header") second.replace(headerEnd / 2, second.size() - headerEnd / 2, QByteArray(second.size() - headerEnd / 2, '\0'));
        // The message starts one byte after the line feed and its header takes 14 bytes, so offset
        // 500 falls among the 3000 letters b. A single c changes neither length nor structure, and
        // only a checksum can notice it.
        if (damage == "byte") second[headerEnd + 500] = 'c';
        if (damage == "nochecksum") {
            const qsizetype crc = second.indexOf("\"crc\":\"");
            QVERIFY(crc > 0 && crc < headerEnd);
            // The text searched for is 7 characters long, so the value begins at crc + 7 and end
            // lies just past its closing quote. A comma that follows is removed too, or the
            // envelope would no longer be valid JSON.
            const qsizetype end = second.indexOf('"', crc + 7) + 1;
            second.remove(crc, end - crc + (second.at(end) == ',' ? 1 : 0));
            QVERIFY(!second.contains("crc"));
        }
        // The zeros stand for the unused rest of a readied log. They must end the reading quietly:
        // the call succeeds even where the second record is damaged, and returns what came before.
        const auto records = Spool::parseRecords(first + second + QByteArray(8192, '\0'));
        QVERIFY(records);
        QCOMPARE(records->size(), readable);
        QCOMPARE(records->first().message.raw, a.raw);
        if (readable == 2) QCOMPARE(records->at(1).message.raw, b.raw);
    }

    void conversations_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QList<int>>("codes");
        QTest::addColumn<QList<QByteArray>>("messages");
        using Codes = QList<int>;
        using Messages = QList<QByteArray>;
        QTest::newRow("pipelined transaction")
            << (hello + "Subject: hi\r\n\r\nbody\r\n.\r\nQUIT\r\n") << Codes{220, 250, 250, 250, 354, 250, 221}
            << Messages{"Subject: hi\r\n\r\nbody\r\n"};
        // A client doubles a dot at the start of a line, and the catcher takes one away again:
        // "..leading" becomes ".leading" and "..." becomes "..". Only a line with a single dot
        // ends the message.
        QTest::newRow("dot-stuffing undone")
            << (hello + "..leading\r\n...\r\n.\r\n") << Codes{220, 250, 250, 250, 354, 250} << Messages{".leading\r\n..\r\n"};
        // Lines ended by a line feed alone are accepted for commands and for data, yet the message
        // is handed on with CRLF line ends.
        QTest::newRow("bare LF lines")
            << QByteArray("EHLO c\nMAIL FROM:<a@x>\nRCPT TO:<b@x>\nDATA\nline one\nline two\n.\n")
            << Codes{220, 250, 250, 250, 354, 250} << Messages{"line one\r\nline two\r\n"};
        // The refused MAIL must not open a transaction. If it did, the second MAIL would get 503
        // as a repeated one instead of 250.
        QTest::newRow("size announced over the limit")
            << QByteArray("EHLO c\r\nMAIL FROM:<a@x> SIZE=999999999\r\nMAIL FROM:<a@x> SIZE=10 BODY=8BITMIME\r\n")
            << Codes{220, 250, 552, 250} << Messages{};
        // After RSET the sender and recipient are forgotten, so DATA gets 503. The greeting
        // survives, and a new transaction is accepted without another EHLO.
        QTest::newRow("RSET mid-transaction")
            << QByteArray("EHLO c\r\nMAIL FROM:<a@x>\r\nRCPT TO:<b@x>\r\nRSET\r\nDATA\r\nMAIL FROM:<c@x>\r\nRCPT TO:<d@x>\r\nDATA\r\nx\r\n.\r\n")
            << Codes{220, 250, 250, 250, 250, 503, 250, 250, 354, 250} << Messages{"x\r\n"};
        // In turn: MAIL before a greeting, RCPT before MAIL, a second MAIL and DATA without a
        // recipient each get 503. An empty recipient and an address without angle brackets are
        // errors of form and get 501.
        QTest::newRow("order enforced")
            << QByteArray("MAIL FROM:<a@x>\r\nHELO c\r\nRCPT TO:<b@x>\r\nMAIL FROM:<a@x>\r\nMAIL FROM:<a@x>\r\nDATA\r\nRCPT TO:<>\r\nRCPT TO:b@x\r\n")
            << Codes{220, 503, 250, 503, 250, 503, 503, 501, 501} << Messages{};
        // The second transaction uses an empty sender, which SMTP allows for delivery notices,
        // although an empty recipient is refused in the row above.
        QTest::newRow("two messages in one session")
            << (hello + "one\r\n.\r\nMAIL FROM:<>\r\nRCPT TO:<c@x>\r\nDATA\r\ntwo\r\n.\r\n")
            << Codes{220, 250, 250, 250, 354, 250, 250, 250, 354, 250} << Messages{"one\r\n", "two\r\n"};
        QTest::newRow("nothing after QUIT")
            << QByteArray("HELO c\r\nQUIT\r\nNOOP\r\n") << Codes{220, 250, 221} << Messages{};
        QTest::newRow("unknown, noop, vrfy, help")
            << QByteArray("FOO\r\nNOOP\r\nVRFY x\r\nHELP\r\n\r\n") << Codes{220, 500, 250, 252, 214, 500} << Messages{};
        // A lone asterisk cancels the exchange with 501 and leaves the client free to start
        // another. Once LOGIN has succeeded with 235, a further AUTH gets 503.
        QTest::newRow("AUTH LOGIN then cancelled PLAIN")
            << QByteArray("EHLO c\r\nAUTH PLAIN\r\n*\r\nAUTH LOGIN\r\ndXNlcg==\r\ncGFzcw==\r\nAUTH PLAIN\r\n")
            << Codes{220, 250, 334, 501, 334, 334, 235, 503} << Messages{};
        QTest::newRow("AUTH with bad base64 and unknown mechanism")
            << QByteArray("EHLO c\r\nAUTH PLAIN !!!\r\nAUTH CRAM-MD5\r\n") << Codes{220, 250, 501, 504} << Messages{};
        QTest::newRow("STARTTLS without TLS")
            << QByteArray("EHLO c\r\nSTARTTLS\r\n") << Codes{220, 250, 454} << Messages{};
    }
    void conversations()
    {
        QFETCH(QByteArray, script);
        QFETCH(QList<int>, codes);
        QFETCH(QList<QByteArray>, messages);
        // The same result whatever the network's chunking.
        for (int chunk : {0, 1, 7}) {
            // Single bytes split each command, line end and final dot, while sevens cut the script
            // at shifting places. A parser that expected whole lines in a feed would differ from
            // the run with everything at once.
            const Run run = converse(script, chunk);
            QCOMPARE(run.codes, codes);
            QCOMPARE(run.messages, messages);
        }
    }

    void limits()
    {
        SmtpLimits small;
        small.maxMessageSize = 64;
        small.maxRecipients = 2;
        small.maxCommandLine = 100;
        // The body of 80 letters exceeds 64, so 552 comes in place of the acceptance. The session
        // then takes a new transaction, whose third recipient exceeds the limit of two and gets
        // 452 while the first two stand.
        Run run = converse(hello + QByteArray(80, 'x') + "\r\n.\r\nMAIL FROM:<a@x>\r\nRCPT TO:<1@x>\r\nRCPT TO:<2@x>\r\nRCPT TO:<3@x>\r\n", 0, small);
        QCOMPARE(run.codes, (QList<int>{220, 250, 250, 250, 354, 552, 250, 250, 250, 452}));
        QVERIFY(run.messages.isEmpty());
        // A command line over the limit is refused once, even when it arrives in pieces,
        // and the session goes on.
        run = converse("EHLO c\r\n" + QByteArray(500, 'A') + "\r\nNOOP\r\n", 13, small);
        QCOMPARE(run.codes, (QList<int>{220, 250, 500, 250}));
        SmtpLimits lines;
        lines.maxDataLine = 50;
        // The long line of 120 letters arrives in pieces of ten. The rest of the message is still
        // read up to the final dot, and one 500 answers it all. Were reading to stop at the error,
        // "short" would be taken for a command and add another code.
        run = converse(hello + QByteArray(120, 'y') + "\r\nshort\r\n.\r\n", 10, lines);
        QCOMPARE(run.codes, (QList<int>{220, 250, 250, 250, 354, 500}));
        QVERIFY(run.messages.isEmpty());
    }

    void envelopeCarriesAuthUserAndPaths()
    {
        // The length 12 is given because the text begins with a zero byte and the constructor
        // would otherwise stop there: 1 + 4 + 1 + 6 bytes for an empty first field, the user and
        // the password.
        const Run run = converse("EHLO c\r\nAUTH PLAIN " + QByteArray("\0shop\0secret", 12).toBase64()
                                 + "\r\nMAIL FROM:<@relay:a@x.test> BODY=8BITMIME\r\nRCPT TO:<b@x.test>\r\nRCPT TO:<c@x.test>\r\nDATA\r\nx\r\n.\r\n");
        QCOMPARE(run.codes, (QList<int>{220, 250, 235, 250, 250, 250, 354, 250}));
        QCOMPARE(run.envelopes.first().authUser, QString("shop"));
        // The route "@relay:" in front of the address and the BODY parameter behind it are both
        // dropped, leaving the plain address.
        QCOMPARE(run.envelopes.first().mailFrom, QString("a@x.test"));
        QCOMPARE(run.envelopes.first().rcptTo, (QList<QString>{"b@x.test", "c@x.test"}));
    }

    void startTlsDiscardsPipelinedBytes()
    {
        SmtpSession session("localhost", {}, [](const SmtpEnvelope&, const QByteArray&) -> std::optional<SmtpReply> { return SmtpReply{}; });
        session.setTlsAvailable(true);
        QVERIFY(session.feed("EHLO c\r\n").contains("250-STARTTLS"));
        // MAIL arrives in the same bytes as STARTTLS, before any encryption. It must be thrown
        // away, since keeping it would let a plaintext command act inside the encrypted session.
        // The single 220 shows that it got no reply.
        const QByteArray out = session.feed("STARTTLS\r\nMAIL FROM:<injected@x>\r\n");
        QCOMPARE(codesOf(out), QList<int>{220});
        QVERIFY(session.wantsTls());
        // From here the session starts afresh: what the client said before encryption no longer
        // counts, so MAIL gets 503 until a new EHLO. That EHLO stops offering STARTTLS, and asking
        // for it again is refused.
        session.tlsStarted();
        QCOMPARE(codesOf(session.feed("MAIL FROM:<a@x>\r\n")), QList<int>{503});   // EHLO again first
        const QByteArray ehlo = session.feed("EHLO c\r\n");
        QVERIFY(!ehlo.contains("STARTTLS"));
        QCOMPARE(codesOf(session.feed("STARTTLS\r\n")), QList<int>{503});
    }

    void aLaterReplyHoldsBackPipelinedCommands()
    {
        int handled = 0;
        SmtpSession session("localhost", {}, [&](const SmtpEnvelope&, const QByteArray&) -> std::optional<SmtpReply> {
            ++handled;
            // Returning no reply tells the session that the answer will come later through
            // resume().
            return std::nullopt;
        });
        QByteArray out = session.feed(hello + "one\r\n.\r\nMAIL FROM:<a@x>\r\nRCPT TO:<c@x>\r\nDATA\r\ntwo\r\n.\r\nQUIT\r\n");
        // No greeting was fetched here, so the codes start with EHLO. They stop at 354: the first
        // message has been handed over but not answered, and the second transaction waits although
        // its bytes have arrived.
        QCOMPARE(codesOf(out), (QList<int>{250, 250, 250, 354}));
        QVERIFY(session.isAwaitingReply());
        QCOMPARE(handled, 1);
        out = session.resume({250, "2.0.0 kept"});
        // The first 250 answers message one; 250, 250 and 354 belong to the MAIL, RCPT and DATA
        // that were held back. The second message then reaches the handler and the session waits
        // again.
        QCOMPARE(codesOf(out), (QList<int>{250, 250, 250, 354}));
        QCOMPARE(handled, 2);
        QVERIFY(session.feed("NOOP\r\n").isEmpty());   // still waiting for the second
        out = session.resume({451, "4.3.0 later"});
        QCOMPARE(codesOf(out), (QList<int>{451, 221}));   // the NOOP came after QUIT
        // Only the message answered with 250 counts as accepted; the one put off with 451 does
        // not.
        QCOMPARE(session.messagesAccepted(), 1);
        QVERIFY(session.wantsClose());
        // No message is waiting any more, so a surplus resume() returns nothing and sends the
        // client no stray reply.
        QVERIFY(session.resume({250, "x"}).isEmpty());
    }

    void handlerRefusalIsPassedOn()
    {
        SmtpSession session("localhost", {}, [](const SmtpEnvelope&, const QByteArray&) -> std::optional<SmtpReply> { return SmtpReply{451, "4.3.0 later"}; });
        const QByteArray out = session.feed(hello + "x\r\n.\r\n");
        // The handler's code takes the place of the acceptance unchanged, so a sender that gets
        // 451 knows it may try again.
        QCOMPARE(codesOf(out).last(), 451);
        QCOMPARE(session.messagesAccepted(), 0);
    }
};

QTEST_GUILESS_MAIN(TestMailSmtp)
#include "tst_mail_smtp.moc"
