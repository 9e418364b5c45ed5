// The desktop notices of caught mail under a test clock: one notice per mail after a
// quiet spell, one notice for a burst, and a steady stream told now and then.
#include "capture/mail/MailNotices.h"

#include <QtTest>

#include <optional>

using namespace zenk;

namespace {

// A clock and a one-shot timer the test moves by hand.
struct Harness {
    qint64 now = 0;
    std::optional<qint64> timerAt;
    QList<MailNotice> posted;
    MailNoticeCoalescer coalescer{[this](const MailNotice& n) { posted.append(n); }, [this] { return now; },
                                  [this](qint64 delay) { timerAt = now + delay; },
                                  MailNoticeCoalescer::Timing{2000, 10000}};

    // Moves the clock to `t`, firing the timer on the way when it falls due.
    void advanceTo(qint64 t)
    {
        while (timerAt && *timerAt <= t) {
            now = *timerAt;
            timerAt.reset();
            coalescer.tick();
        }
        now = t;
    }
    void mail(const QString& mailbox, const QString& id, const QString& subject = QStringLiteral("Hi"))
    {
        coalescer.mailArrived(mailbox, id, subject);
    }
    int total() const
    {
        int n = 0;
        for (const MailNotice& notice : posted) n += notice.count;
        return n;
    }
};

} // namespace

class TestMailNotices : public QObject {
    Q_OBJECT

private slots:
    void singleMailKeepsItsOwnText()
    {
        Harness h;
        h.mail("Default", "id_1", "Welcome");
        QCOMPARE(h.posted.size(), 1);
        QCOMPARE(h.posted.first().title, QStringLiteral("New mail in Default"));
        QCOMPARE(h.posted.first().body, QStringLiteral("Welcome"));
        QCOMPARE(h.posted.first().userInfo,
                 (QVariantMap{{"mailbox", QStringLiteral("Default")}, {"mailId", QStringLiteral("id_1")}}));
        h.advanceTo(60000);
        QCOMPARE(h.posted.size(), 1);   // nothing held, nothing more to tell
    }

    // Each case: arrival times (ms) with their mailboxes, and the notices expected once
    // everything is told (title, count).
    void noticesOfArrivals_data()
    {
        QTest::addColumn<QList<qint64>>("times");
        QTest::addColumn<QStringList>("mailboxes");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QList<int>>("counts");

        QTest::newRow("mails apart are told one by one")
            << QList<qint64>{0, 2500, 6000} << QStringList{"Default", "Default", "Shop"}
            << QStringList{"New mail in Default", "New mail in Default", "New mail in Shop"} << QList<int>{1, 1, 1};
        QTest::newRow("a second mail soon after is told alone once quiet")
            << QList<qint64>{0, 500} << QStringList{"Default", "Default"}
            << QStringList{"New mail in Default", "New mail in Default"} << QList<int>{1, 1};
        QTest::newRow("a burst in one mailbox")
            << QList<qint64>{0, 100, 200, 300, 400} << QStringList{"Shop", "Shop", "Shop", "Shop", "Shop"}
            << QStringList{"New mail in Shop", "4 new mails in Shop"} << QList<int>{1, 4};
        QTest::newRow("a burst across mailboxes")
            << QList<qint64>{0, 100, 200, 300} << QStringList{"Default", "Shop", "Default", "Billing"}
            << QStringList{"New mail in Default", "3 new mails"} << QList<int>{1, 3};
        // Each mail comes before the quiet spell ends, so only the upper bound tells them.
        QTest::newRow("a steady stream is told every ten seconds")
            << QList<qint64>{0, 1500, 3000, 4500, 6000, 7500, 9000, 10500, 12000, 13500}
            << QStringList(10, QStringLiteral("Default"))
            << QStringList{"New mail in Default", "7 new mails in Default", "2 new mails in Default"}
            << QList<int>{1, 7, 2};
    }

    void noticesOfArrivals()
    {
        QFETCH(QList<qint64>, times);
        QFETCH(QStringList, mailboxes);
        QFETCH(QStringList, titles);
        QFETCH(QList<int>, counts);
        Harness h;
        for (qsizetype i = 0; i < times.size(); ++i) {
            h.advanceTo(times.at(i));
            h.mail(mailboxes.at(i), QStringLiteral("id_%1").arg(i), QStringLiteral("Subject %1").arg(i));
        }
        h.advanceTo(times.last() + 60000);
        QStringList gotTitles;
        QList<int> gotCounts;
        for (const MailNotice& n : std::as_const(h.posted)) {
            gotTitles << n.title;
            gotCounts << n.count;
        }
        QCOMPARE(gotTitles, titles);
        QCOMPARE(gotCounts, counts);
        QCOMPARE(h.total(), int(times.size()));
        // The last notice opens the newest mail.
        QCOMPARE(h.posted.last().userInfo.value("mailId").toString(), QStringLiteral("id_%1").arg(times.size() - 1));
        QCOMPARE(h.posted.last().userInfo.value("mailbox").toString(), mailboxes.last());
    }

    void burstBodies()
    {
        const MailNotice one = MailNoticeCoalescer::burstNotice(12, {"Default"}, "Default", "id_9", "Order shipped");
        QCOMPARE(one.title, QStringLiteral("12 new mails in Default"));
        QCOMPARE(one.body, QStringLiteral("Order shipped"));
        const MailNotice several = MailNoticeCoalescer::burstNotice(5, {"Shop", "Default"}, "Default", "id_4", "x");
        QCOMPARE(several.title, QStringLiteral("5 new mails"));
        QCOMPARE(several.body, QStringLiteral("In Shop, Default"));
        QCOMPARE(several.userInfo, (QVariantMap{{"mailbox", QStringLiteral("Default")}, {"mailId", QStringLiteral("id_4")}}));
    }

    // A script that sends 2,000 mails, one every 2 ms: a handful of notices, every mail
    // counted once.
    void twoThousandMailsGiveFewNotices()
    {
        Harness h;
        for (int i = 0; i < 2000; ++i) {
            h.advanceTo(qint64(i) * 2);
            h.mail("Default", QStringLiteral("id_%1").arg(i));
        }
        QCOMPARE(h.posted.size(), 1);       // the first at once, the rest held
        QCOMPARE(h.coalescer.heldCount(), 1999);
        h.advanceTo(3998 + 1999);
        QCOMPARE(h.posted.size(), 1);       // still inside the quiet spell
        h.advanceTo(3998 + 2000);
        QCOMPARE(h.posted.size(), 2);
        QCOMPARE(h.posted.at(1).title, QStringLiteral("1999 new mails in Default"));
        QCOMPARE(h.total(), 2000);
        QCOMPARE(h.coalescer.heldCount(), 0);
    }

    // A tick that never came (a busy event loop) does not lose the held mails: the next
    // mail tells them first.
    void lateTimerDoesNotLoseMails()
    {
        Harness h;
        h.mail("Default", "id_0");
        h.now = 100;
        h.mail("Default", "id_1");
        h.mail("Default", "id_2");
        h.timerAt.reset();   // the timer is lost
        h.now = 5000;
        h.mail("Default", "id_3", "Later");
        QCOMPARE(h.posted.size(), 3);
        QCOMPARE(h.posted.at(1).title, QStringLiteral("2 new mails in Default"));
        QCOMPARE(h.posted.at(2).title, QStringLiteral("New mail in Default"));
        QCOMPARE(h.posted.at(2).body, QStringLiteral("Later"));
    }
};

QTEST_GUILESS_MAIN(TestMailNotices)
#include "tst_mail_notices.moc"
