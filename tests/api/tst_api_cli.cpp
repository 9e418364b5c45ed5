// The routes of the command-line tool (mail, dumps, insights, status, processes,
// site services, Node) and the mail intake behind them.
#include "ApiServerFixture.h"

#include <QLocalServer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace zenk;
using namespace zenk::test;

namespace {

QJsonObject address(const QString& a, const QString& n) { return {{"address", a}, {"name", n}}; }

// Builds one mail as the intake receives it. The lists are deliberately out of order (Zed before
// Amy, X-B before X-A, z.txt before a.bin), so a test can see the routes sort them. The attachment
// sizes are texts, one a number and one not, and one stored path has a doubled slash. Since the id
// comes from the subject, mails in one test need different subjects to be told apart by id.
QJsonObject mailJson(const QString& subject, const QString& mailbox, const QString& date, const QString& messageId = QStringLiteral("<m@x>"))
{
    return QJsonObject{{"id", "id_" + subject.toLower()}, {"date", ""}, {"date_formatted", date}, {"subject", subject},
                       {"html", "<p>h</p>"}, {"text", "t"}, {"textAsHtml", ""}, {"raw", "raw"},
                       {"recipients", QJsonArray{address("zed@x.test", "Zed"), address("amy@x.test", "Amy")}},
                       {"recipientsCC", QJsonArray{address("cc@x.test", "")}},
                       {"senders", QJsonArray{address("from@x.test", "Sender")}},
                       {"headers", QJsonArray{QJsonObject{{"key", "X-B"}, {"line", "b"}}, QJsonObject{{"key", "X-A"}, {"line", "a"}}}},
                       {"attachments", QJsonArray{QJsonObject{{"filename", "z.txt"}, {"contentType", "text/plain"}, {"storedFilename", "/m//z.txt"}, {"size", "12"}},
                                                  QJsonObject{{"filename", "a.bin"}, {"contentType", "application/octet-stream"}, {"storedFilename", ""}, {"size", "12kb"}}}},
                       {"mailbox", mailbox}, {"messageId", messageId}};
}

// Stores one mail and returns once the server reports it stored, so the caller can read the store
// straight away. The spy has to exist before storeMail runs, or a signal sent early would be
// missed. Use it only for mails that are expected to be stored: for a refused one the wait would
// run its full 5 seconds and fail.
void store(ApiServerFixture& f, const QJsonObject& mail)
{
    QSignalSpy spy(f.server.get(), &InternalAPIServer::mailStored);
    f.server->storeMail(QString::fromUtf8(QJsonDocument(mail).toJson(QJsonDocument::Compact)));
    QVERIFY(spy.wait(5000));
}

// Keeps the order of the answer, so a comparison checks sorting as well as filtering. An answer
// that is not an array gives an empty list, the same as a filter that matches nothing.
QStringList subjects(const HttpResult& r)
{
    QStringList out;
    for (const QJsonValue& v : r.json().toArray()) out.append(v.toObject().value("subject").toString());
    return out;
}

} // namespace

// Each test builds its own ApiServerFixture, so settings changed on its env do not reach the next
// test. Tests with a _data slot run once per row, with a new fixture for each row.
class TestApiCli : public QObject {
    Q_OBJECT

private slots:
    void mailIntakeMapping()
    {
        ApiServerFixture f;
        // Both the mailbox and the message id are empty here. The mailbox becomes Default, and a
        // message id is made up, from which the mail's id is then built in place of the id_hello
        // that was passed in.
        store(f, mailJson("Hello", "", "2025-03-01T09:30:00.250+0100", ""));
        QCOMPARE(f.env->notifications.first().title, QStringLiteral("New mail in Default"));
        QCOMPARE(f.env->notifications.first().body, QStringLiteral("Hello"));
        const StoredMail m = f.server->mailStore().fetch().first();
        QVERIFY(m.messageId && !m.messageId->isEmpty());
        QCOMPARE(*m.id, QStringLiteral("id_") + *m.messageId);
        QCOMPARE(*m.mailbox, QStringLiteral("Default"));
        // The offset in the text counts: 09:30:00.250 at +0100 is 08:30:00.250 UTC, with the
        // milliseconds kept.
        QCOMPARE(m.date->toUTC(), QDateTime(QDate(2025, 3, 1), QTime(8, 30, 0, 250), Qt::UTC));
        QStringList types;
        for (const auto& a : m.addresses) types.append(a.type);
        // Addresses are kept in one list, told apart by type: the two recipients first, then the
        // Cc, then the sender.
        QCOMPARE(types, (QStringList{"to", "to", "toCC", "from"}));

        // a missing member stores nothing
        QJsonObject broken = mailJson("Broken", "x", "");
        broken.remove("raw");
        // Calls storeMail directly because no mailStored signal is expected. The good mail stored
        // next gives the count something to wait for: two mails in the store are Hello and
        // Undated.
        f.server->storeMail(QString::fromUtf8(QJsonDocument(broken).toJson()));
        store(f, mailJson("Undated", "x", "not a date"));
        QCOMPARE(f.server->mailStore().fetch().size(), 2);
        // The second came right after the first: it is told once the quiet spell is over.
        QVERIFY(waitFor([&] { return f.env->notifications.size() == 2; }, 5000));
        QCOMPARE(f.env->notifications.at(1).title, QStringLiteral("New mail in x"));
        QCOMPARE(f.env->notifications.at(1).body, QStringLiteral("Undated"));
        // A date that cannot be read does not stop the mail from being stored; it only leaves the
        // date unset. As this mail brought a message id, the id it was sent with is kept.
        QVERIFY(!f.server->mailStore().fetch(MailStore::Selection::byId, "id_undated").first().date);
    }

    // A script sending mail after mail: the first is told at once, the rest in one notice.
    void mailBurstIsToldInOneNotice()
    {
        ApiServerFixture f;
        for (int i = 0; i < 30; ++i)
            store(f, mailJson(QStringLiteral("Mail %1").arg(i), "Shop", "", QStringLiteral("<b%1@x>").arg(i)));
        QCOMPARE(f.server->mailStore().fetch().size(), 30);
        // Every mail is counted once, in a few notices (more than two only when the
        // machine is so slow that the mails came seconds apart).
        const QRegularExpression burst(QStringLiteral("^(\\d+) new mails in Shop$"));
        // Adds up how many mails the notices speak of. A first notice for one mail and then "29
        // new mails in Shop" give 1 + 29 = 30. A title of neither form adds 1000, so an unexpected
        // notice pushes the sum past 30 and fails the exact comparison below.
        const auto told = [&] {
            int n = 0;
            for (const auto& note : f.env->notifications) {
                const auto m = burst.match(note.title);
                n += m.hasMatch() ? m.captured(1).toInt() : (note.title == QStringLiteral("New mail in Shop") ? 1 : 1000);
            }
            return n;
        };
        QVERIFY(waitFor([&] { return told() >= 30; }, 15000));
        // The wait above ends as soon as 30 is reached. This extra time lets a late notice arrive,
        // so a mail told twice would show up as more than 30.
        QTest::qWait(2500);
        QCOMPARE(told(), 30);
        QVERIFY2(f.env->notifications.size() <= 3, qPrintable(QString::number(f.env->notifications.size())));
        QCOMPARE(f.env->notifications.first().title, QStringLiteral("New mail in Shop"));
        // A notice for several mails carries the subject of the latest one as its body.
        QCOMPARE(f.env->notifications.last().body, QStringLiteral("Mail 29"));
    }

    void mailList()
    {
        ApiServerFixture f;
        store(f, mailJson("Beta", "Default", "2025-03-01T09:30:00.000Z"));
        store(f, mailJson("Alpha", "Default", "2025-03-01T09:30:00.000Z"));
        store(f, mailJson("Newest", "Other", "2025-03-02T09:30:00.000Z"));
        store(f, mailJson("Nodate", "Other", ""));
        // Newest first, with the undated mail at the end. Beta and Alpha have the same date, and
        // Alpha comes first although it was stored second.
        QCOMPARE(subjects(f.get("/cli/mail")), (QStringList{"Newest", "Alpha", "Beta", "Nodate"}));
        QCOMPARE(subjects(f.get("/cli/mail?limit=2")), (QStringList{"Newest", "Alpha"}));
        QCOMPARE(subjects(f.get("/cli/mail?mailbox=default")), (QStringList{"Alpha", "Beta"}));
        // A lower bound on the date also drops the undated mail.
        QCOMPARE(subjects(f.get("/cli/mail?since=2025-03-02T00:00:00Z")), QStringList{"Newest"});
        // The same moment as in the line above, given as seconds since 1970: both forms must
        // select the same mail.
        QCOMPARE(subjects(f.get("/cli/mail?since=1740873600")), QStringList{"Newest"});
        // The count of four includes the undated mail, which the two bounds above leave out.
        QCOMPARE(subjects(f.get("/cli/mail?since=2023-11-14")).size(), 4);
        QCOMPARE(subjects(f.get("/cli/mail?to=cc%40x")).size(), 4);           // Cc counts as To
        QCOMPARE(subjects(f.get("/cli/mail?to=Amy")).size(), 4);              // display names match too
        // Zed is only a recipient in these mails, so a search by sender must not find him.
        QCOMPARE(subjects(f.get("/cli/mail?from=zed")).size(), 0);
        QCOMPARE(subjects(f.get("/cli/mail?subject=ALP")), QStringList{"Alpha"});
        const QJsonObject first = f.get("/cli/mail").json().toArray().first().toObject();
        // The id is given without its prefix: the mail was stored as id_newest.
        QCOMPARE(first.value("id").toString(), QStringLiteral("newest"));
        // The list gives only the number of attachments; the detail route gives the attachments
        // themselves.
        QCOMPARE(first.value("attachments").toInt(), 2);
        QCOMPARE(first.value("date").toString(), QStringLiteral("2025-03-02T09:30:00Z"));
        // Recipients are sorted: Zed was sent first, yet Amy heads the list.
        QCOMPARE(first.value("to").toArray().first().toObject().value("address").toString(), QStringLiteral("amy@x.test"));
        const HttpResult r = f.get("/cli/mail");
        QCOMPARE(r.reason, QByteArray("OK"));
        QCOMPARE(r.headers.value("cache-control"), QByteArray("no-store"));
    }

    // A store of hundreds: the list is read in pages of the store's order without the
    // mails' bodies, also when the match lies pages deep or a mailbox has two spellings.
    void mailListReadsPagesWithoutBodies()
    {
        ApiServerFixture f;
        MailStore& mails = f.server->mailStore();
        const QDateTime start(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);
        // Spreads 450 mails evenly, 150 for each spelling of the mailbox, one second apart. Mail
        // 0449 is therefore the newest, at 00:07:29, and the remainder of the number divided by 3
        // tells its mailbox: 449 leaves 2, which is Default.
        for (int i = 0; i < 450; ++i) {
            StoredMail m;
            m.id = QString("id_%1").arg(i);
            m.messageId = QString("%1@x").arg(i);
            m.subject = QString("Mail %1").arg(i, 4, 10, QChar('0'));
            m.mailbox = i % 3 == 0 ? "OTHER" : i % 3 == 1 ? "Other" : "Default";
            m.date = start.addSecs(i);
            m.raw = QString(2000, QChar('r'));
            mails.insertQueued(m, {});
        }
        // The inserts are queued, so they must be finished before the counter is read and the
        // first list is asked for.
        mails.waitForQueued();
        // The starting point for the check that lists load no bodies. It is compared again after
        // the list requests and once more after the mailboxes request, so a request that reads
        // full mails must not be added in between.
        const quint64 bodies = mails.readCounts().mailsWithBodies;
        QCOMPARE(subjects(f.get("/cli/mail?limit=3")), (QStringList{"Mail 0449", "Mail 0448", "Mail 0447"}));
        QStringList oldest;
        for (int i = 9; i >= 0; --i) oldest.append(QString("Mail %1").arg(i, 4, 10, QChar('0')));
        // The text searched for is "Mail 000", which fits only 0000 to 0009. These are the ten
        // oldest, so the search has to pass 440 newer mails before its first match.
        QCOMPARE(subjects(f.get("/cli/mail?subject=Mail%20000")), oldest);
        QCOMPARE(subjects(f.get("/cli/mail?mailbox=default&limit=2")), (QStringList{"Mail 0449", "Mail 0446"}));
        // The filter ignores case and joins both spellings in date order: 0448 is in Other, 0447
        // in OTHER, 0446 is skipped as Default, and 0445 is in Other again.
        QCOMPARE(subjects(f.get("/cli/mail?mailbox=other&limit=3")), (QStringList{"Mail 0448", "Mail 0447", "Mail 0445"}));
        QCOMPARE(subjects(f.get("/cli/mail?mailbox=none")), QStringList{});
        // The bound itself is included: 00:07:28 is 448 seconds after the start, the exact date of
        // Mail 0448.
        QCOMPARE(subjects(f.get("/cli/mail?since=2025-01-01T00:07:28Z")), (QStringList{"Mail 0449", "Mail 0448"}));
        QCOMPARE(mails.readCounts().mailsWithBodies, bodies);
        const QJsonArray boxes = f.get("/cli/mailboxes").json().toArray();
        // Unlike the filter, this list keeps OTHER and Other apart, so there are three mailboxes
        // of 150 mails. The first holds Mail 0449, as its latest date shows.
        QCOMPARE(boxes.size(), 3);
        QCOMPARE(boxes.at(0).toObject().value("count").toInt(), 150);
        QCOMPARE(boxes.at(0).toObject().value("latest").toString(), QStringLiteral("2025-01-01T00:07:29Z"));
        QCOMPARE(mails.readCounts().mailsWithBodies, bodies);
    }

    void mailDetailMailboxesConfig()
    {
        ApiServerFixture f;
        store(f, mailJson("Abc", "Inbox", ""));
        store(f, mailJson("Def", "inbox", "2025-03-01T09:30:00.000Z"));
        const QJsonObject detail = f.get("/cli/mail/abc").object();
        // A mail is found by its id with or without the prefix, and both give the same answer.
        QCOMPARE(f.get("/cli/mail/id_abc").object(), detail);
        // A default QJsonValue is null, while a missing key reads as undefined and is not equal to
        // it. The comparison therefore demands that the key is present and null. The other
        // comparisons with QJsonValue() in these tests work the same way.
        QCOMPARE(detail.value("date"), QJsonValue());
        QCOMPARE(detail.value("headers").toArray().first().toObject().value("key").toString(), QStringLiteral("X-A"));
        const QJsonArray attachments = detail.value("attachments").toArray();
        QCOMPARE(attachments.first().toObject().value("filename").toString(), QStringLiteral("a.bin"));
        // The size "12kb" is not a plain number and becomes 0, while "12" becomes the number 12.
        QCOMPARE(attachments.first().toObject().value("size").toInt(), 0);
        QCOMPARE(attachments.last().toObject().value("size").toInt(), 12);
        QCOMPARE(attachments.last().toObject().value("path").toString(), QStringLiteral("/m/z.txt"));
        const HttpResult missing = f.get("/cli/mail/nope");
        QCOMPARE(missing.status, 404);
        QCOMPARE(missing.reason, QByteArray("Error"));
        QCOMPARE(missing.object().value("error").toString(), QStringLiteral("mail not found"));

        const QJsonArray boxes = f.get("/cli/mailboxes").json().toArray();
        QCOMPARE(boxes.size(), 2);
        // Mailboxes that differ only in case are listed separately. The first holds just the
        // undated mail, so its latest date is null.
        QCOMPARE(boxes.at(0).toObject().value("name").toString(), QStringLiteral("Inbox"));
        QCOMPARE(boxes.at(0).toObject().value("latest"), QJsonValue());
        QCOMPARE(boxes.at(1).toObject().value("latest").toString(), QStringLiteral("2025-03-01T09:30:00Z"));

        f.env->config.smtpPort = 2626;
        f.env->config.mails = true;
        // Whether mail is running is taken from the service list, not from the settings: emptying
        // the list below turns it false while mails stays enabled.
        f.env->serviceList = {{"Mails", "active", "mails"}};
        QCOMPARE(f.get("/cli/mail-config").object(),
                 (QJsonObject{{"host", "127.0.0.1"}, {"smtpPort", 2626}, {"enabled", true}, {"running", true}}));
        f.env->serviceList.clear();
        QCOMPARE(f.get("/cli/mail-config").object().value("running").toBool(), false);
    }

    void mailDelete()
    {
        ApiServerFixture f;
        store(f, mailJson("One", "Default", ""));
        store(f, mailJson("Two", "Default", ""));
        store(f, mailJson("Three", "Other", ""));
        const QString folder = f.env->mailLogPath();
        QDir().mkpath(folder + QStringLiteral("one"));
        // This directory lies under the base directory but outside the mail folder. It is there to
        // show that an id with "../" in it matches no mail and removes nothing.
        QDir().mkpath(f.env->baseDir() + QStringLiteral("/keep"));
        auto del = [&](const QByteArray& body) { return f.post("/cli/mail/delete", body); };
        // An id that is not a text counts as not given, and the same goes for all when it is
        // false. With nothing left to select by, the request is refused rather than taken to mean
        // every mail.
        QCOMPARE(del("{\"id\":5}").object().value("error").toString(), QStringLiteral("pass id, mailbox or all"));
        QCOMPARE(del("{\"all\":false}").status, 400);
        QCOMPARE(del("not json").status, 400);
        QCOMPARE(del("{\"id\":\"../../keep\"}").status, 404);
        QVERIFY(QFileInfo::exists(f.env->baseDir() + QStringLiteral("/keep")));
        QCOMPARE(del("{\"id\":\"one\"}").object().value("deleted").toInt(), 1);
        // Deleting a mail also removes its folder, which is named by the id without the prefix.
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("one")));
        QCOMPARE(del("{\"id\":\"one\"}").status, 404);
        // An empty id is passed over and the mailbox decides, whatever its case. One was deleted
        // above, so only Two is left in Default.
        QCOMPARE(del("{\"id\":\"\",\"mailbox\":\"default\"}").object().value("deleted").toInt(), 1);
        // A mailbox with no mails gives 0 and no error, whereas an unknown single id gives 404.
        QCOMPARE(del("{\"mailbox\":\"Empty\"}").object().value("deleted").toInt(), 0);
        QCOMPARE(del("{\"all\":true}").object().value("deleted").toInt(), 1);
        QCOMPARE(del("{\"all\":true}").object().value("deleted").toInt(), 0);
        QVERIFY(f.server->mailStore().fetch().isEmpty());
    }

    void dumpsRoutes()
    {
        ApiServerFixture f;
        QTemporaryDir dir;
        QDir(dir.path()).mkpath(QStringLiteral("shop/app"));
        QDir(dir.path()).mkpath(QStringLiteral("blog"));
        const QString shop = normalizedSitePath(dir.path() + QStringLiteral("/shop"));
        const QString blog = normalizedSitePath(dir.path() + QStringLiteral("/blog"));
        // Posts n dumps of one type for one site in a single request. Each payload is itself JSON
        // text inside the array, not a nested object.
        auto batch = [&](const QString& site, const QString& type, const QString& rid, int n) {
            QJsonArray payloads;
            for (int i = 0; i < n; ++i)
                payloads.append(QString::fromUtf8(QJsonDocument(QJsonObject{{"payload_type", type}, {"site_path", site}, {"request_id", rid}}).toJson(QJsonDocument::Compact)));
            f.post("/payloads", QJsonDocument(QJsonObject{{"payloads", payloads}, {"request_id", rid}}).toJson());
        };
        batch(shop, "dump", "r1", 3);
        batch(shop, "executed_query", "r2", 2);
        batch(blog, "log", "r3", 60);
        // The posts are answered before their dumps are sure to be stored, so the counts below are
        // only valid after this.
        f.settle();

        QJsonObject all = f.get("/cli/dumps").object();
        // Without a limit the answer stops at 50 of the 65 stored dumps. They run from older to
        // newer, and the last one carries the highest number.
        QCOMPARE(all.value("dumps").toArray().size(), 50);
        QCOMPARE(all.value("site"), QJsonValue());
        QCOMPARE(all.value("requested"), QJsonValue());
        QCOMPARE(all.value("cursor").toInteger(), qint64(DevtoolsDumpStore::shared().sequence()));
        QCOMPARE(all.value("dumps").toArray().last().toObject().value("id").toString(),
                 QStringLiteral("d%1").arg(DevtoolsDumpStore::shared().sequence()));

        // A path inside a site stands for the site: shop/app gives the 3 dumps and 2 queries of
        // shop.
        QJsonObject site = f.get("/cli/dumps?site=" + QUrl::toPercentEncoding(shop + QStringLiteral("/app"))).object();
        QCOMPARE(site.value("site").toString(), shop);
        QCOMPARE(site.value("dumps").toArray().size(), 5);
        // A site can also be named by its folder in any case, and the type "queries" selects the
        // payloads of type executed_query.
        site = f.get("/cli/dumps?site=SHOP&type=queries").object();
        QCOMPARE(site.value("dumps").toArray().size(), 2);
        QVERIFY(site.value("text").toString().contains(QStringLiteral("executed_query")));
        // The cursor counts over all sites. It is 65 here although shop's own dumps were the first
        // five, so asking for what came after it gives nothing.
        const qint64 cursor = site.value("cursor").toInteger();
        QCOMPARE(f.get("/cli/dumps?site=shop&after=" + QByteArray::number(cursor)).object().value("dumps").toArray().size(), 0);

        QJsonObject none = f.get("/cli/dumps?site=nowhere").object();
        QCOMPARE(none.value("site"), QJsonValue());
        QCOMPARE(none.value("requested").toString(), QStringLiteral("nowhere"));
        QVERIFY(none.value("notice").isString());
        // The notice depends on interception being on: with it off, the same unknown site gets a
        // null notice.
        f.env->intercept = false;
        QCOMPARE(f.get("/cli/dumps?site=nowhere").object().value("notice"), QJsonValue());
        QCOMPARE(f.get("/cli/dumps?site=nowhere").object().value("capture").toObject(), (QJsonObject{{"intercepting", false}, {"cli", false}}));

        const QJsonObject status = f.get("/cli/dumps/status").object();
        QCOMPARE(status.value("total").toInt(), 65);
        QCOMPARE(status.value("server").toString(), QStringLiteral("active"));
        QCOMPARE(status.value("sites").toArray().first().toObject().value("path").toString(), std::min(shop, blog));

        // An unknown site clears nothing. It must not fall back to clearing everything, as a
        // request without a usable site does further down.
        QCOMPARE(f.postJson("/cli/dumps/clear", {{"site", "nowhere"}}).object(), (QJsonObject{{"cleared", 0}, {"site", QJsonValue()}}));
        QCOMPARE(f.postJson("/cli/dumps/clear", {{"site", "blog"}}).object(), (QJsonObject{{"cleared", 60}, {"site", blog}}));
        QCOMPARE(f.env->clearedInsights, QStringList{blog});
        PageSocket page;
        QVERIFY(page.openPage(f));
        // The page must be registered with the server before the clear is sent, or it could miss
        // the clearAll frame awaited below.
        QVERIFY(waitFor([&] { return f.server->connectedSessions().snapshot().size() == 1; }));
        // A site that is not a text counts as no site, so everything goes: the 5 dumps of shop
        // that are left after blog's 60.
        QCOMPARE(f.postJson("/cli/dumps/clear", {{"site", 5}}).object().value("cleared").toInt(), 5);
        QVERIFY(waitFor([&] { return page.frames.contains(QStringLiteral("clearAll")); }));
        QVERIFY(waitFor([&] { return f.server->storedPayloads().isEmpty(); }));
        QCOMPARE(f.env->clearAllInsightsCalls.load(), 1);
        // the cursor never goes back
        QCOMPARE(f.get("/cli/dumps").object().value("cursor").toInteger(), cursor);
        // The batches add up to 3 + 2 + 60. The exact number needs the shared store to give the
        // first of them number 1.
        QCOMPARE(cursor, qint64(65));
    }

    void interceptAndInsights()
    {
        ApiServerFixture f;
        QCOMPARE(f.post("/cli/dumps/intercept", "{\"enabled\":\"yes\"}").status, 400);
        QCOMPARE(f.post("/cli/dumps/intercept", "nope").object().value("error").toString(), QStringLiteral("pass enabled: true|false"));
        QCOMPARE(f.post("/cli/dumps/intercept", "{\"enabled\":2}").status, 400);
        QCOMPARE(f.post("/cli/dumps/intercept", "{\"enabled\":true}").object().value("intercepting").toBool(), true);
        QCOMPARE(f.env->interceptApplied.load(), 0);   // already on: nothing applied
        // The number 0 is accepted as false, while 2 and the text "yes" are refused above. This is
        // the first real change of state, so it is the one that is applied.
        QCOMPARE(f.post("/cli/dumps/intercept", "{\"enabled\":0}").object().value("intercepting").toBool(), false);
        QCOMPARE(f.env->interceptApplied.load(), 1);

        // Asking for all sites overrides the site given with it, so no site is reported as
        // requested.
        const QJsonObject insights = f.get("/cli/insights?all=yes&site=x").object();
        QCOMPARE(insights.value("requested"), QJsonValue());
        QVERIFY(insights.contains("thresholds"));
        QVERIFY(insights.contains("requests"));
        QCOMPARE(f.get("/cli/insights?site=x").object().value("requested").toString(), QStringLiteral("x"));
    }

    void statusAndSites()
    {
        ApiServerFixture f;
        // The third service runs under an id that differs only in case from a stored one. The two
        // must be matched, which moves MySQL from the plain services to the extra ones and leaves
        // two in the first list.
        f.env->serviceList = {{"Nginx", "active", "nginx"}, {"FPM-8.2", "error", "fpm"}, {"MySQL", "active", "0A0B-UUID"}};
        f.env->stored = {{"0a0b-uuid", "MySQL", "mysql", "3306", "8.0"}, {"FFFF", "Redis", "redis", "6379", "7"}};
        QDir().mkpath(f.env->binDir());
        // Only 8.2 has both the php file and its fpm file. 8.4 has no fpm file and must not be
        // listed as installed.
        for (const char* name : {"php82", "php82-fpm", "php84"}) QFile(f.env->binDir() + QLatin1String(name)).open(QIODevice::WriteOnly);
        const QJsonObject status = f.get("/cli/status").object();
        QCOMPARE(status.value("version").toString(), QStringLiteral("9.9.9"));
        QCOMPARE(status.value("services").toArray().size(), 2);
        const QJsonArray extra = status.value("extraServices").toArray();
        QCOMPARE(extra.at(0).toObject().value("status").toString(), QStringLiteral("active"));
        QCOMPARE(extra.at(0).toObject().value("id").toString(), QStringLiteral("0A0B-UUID"));
        // Redis is stored but has no entry in the service list, so it is reported as stopped.
        QCOMPARE(extra.at(1).toObject().value("status").toString(), QStringLiteral("stopped"));
        QCOMPARE(status.value("php").toObject().value("installed").toArray(), QJsonArray{"8.2"});
        QCOMPARE(status.value("dumps").toObject().value("apiPort").toInt(), f.port);
        QCOMPARE(status.value("fpm").toObject().value("healthy").toBool(), false);

        f.env->sites = {{QStringLiteral("my site"), QStringLiteral("/srv/my site")}};
        QCOMPARE(f.get("/cli/site-info?site=my+site").object().value("site").toObject().value("name").toString(), QStringLiteral("my site"));
        // Both "+" and "%20" stand for a space, and when a parameter is repeated the first one is
        // used.
        QCOMPARE(f.get("/cli/site-info?site=my%20site&site=other").object().value("site").toObject().value("name").toString(), QStringLiteral("my site"));
        QCOMPARE(f.get("/cli/site-info?site=ghost").object().value("site"), QJsonValue());
        QCOMPARE(f.get("/cli/site-info").status, 400);
        const QJsonObject error = f.get("/cli/site/error?site=broken").object();
        QCOMPARE(error.value("exception").toObject().value("message").toString(), QStringLiteral("boom"));
        QCOMPARE(error.value("context"), QJsonValue());
    }

    // The pool socket answering is not enough: a pool whose master failed is not healthy.
    void fpmHealthFollowsThePools_data()
    {
        QTest::addColumn<QString>("poolStatus");
        QTest::addColumn<bool>("socketListens");
        QTest::addColumn<bool>("healthy");
        QTest::newRow("pool active, socket answers") << "active" << true << true;
        QTest::newRow("pool in error, socket answers") << "error" << true << false;
        QTest::newRow("pool active, no socket") << "active" << false << false;
    }

    void fpmHealthFollowsThePools()
    {
        QFETCH(QString, poolStatus);
        QFETCH(bool, socketListens);
        QFETCH(bool, healthy);
        ApiServerFixture f;
        // The debug pool is active in every row. In the row with the failed pool it must not make
        // up for it.
        f.env->serviceList = {{"Nginx", "active", "nginx"}, {"FPM-8.2", poolStatus, "fpm-8_2"},
                              {"FPM-8.2 (Debug)", "active", "fpm-8_2 (debug)"}};
        // Declared outside the condition so that it goes on listening while the status is asked
        // for; its end would close the socket.
        QLocalServer pool;
        if (socketListens) {
            QDir().mkpath(f.env->baseDir());
            QVERIFY2(pool.listen(f.env->baseDir() + "/zenk.sock"), qPrintable(pool.errorString()));
        }
        QCOMPARE(f.get("/cli/status").object().value("fpm").toObject().value("healthy").toBool(), healthy);
    }

    void processes()
    {
        ApiServerFixture f;
        QCOMPARE(f.get("/cli/processes?site=demo").object().value("site").toString(), QStringLiteral("demo"));
        // The number of lines is held between 1 and 500: -4 becomes 1 and 9999 becomes 500. A
        // value that is no number gives the default of 50.
        const HttpResult output = f.get("/cli/processes/output?site=demo&process=vite&lines=-4");
        QCOMPARE(output.object().value("output").toObject().value("limit").toInt(), 1);
        QCOMPARE(f.get("/cli/processes/output?site=demo&process=vite&lines=9999").object().value("output").toObject().value("limit").toInt(), 500);
        QCOMPARE(f.get("/cli/processes/output?site=demo&process=vite&lines=x").object().value("output").toObject().value("limit").toInt(), 50);
        QCOMPARE(f.get("/cli/processes/output?site=demo&process=logs").status, 400);
        QCOMPARE(f.postJson("/cli/processes", {{"site", "demo"}, {"process", "logs"}, {"action", "stop"}}).object().value("error").toString(),
                 QStringLiteral("unknown process; use dev, vite, dunfy or queue"));
        // Blanks and line ends around the site name are removed before it is passed on.
        QCOMPARE(f.postJson("/cli/processes", {{"site", " demo\n"}, {"process", "dunfy"}, {"action", "start"}}).status, 200);
        QCOMPARE(f.env->controls.last(), (QStringList{"demo", "dunfy", "start"}));
        // With studio off, reading and starting processes give 503, but stopping one still works.
        // A missing site is noticed first and stays a 400.
        f.env->studio = false;
        QCOMPARE(f.get("/cli/processes?site=demo").status, 503);
        QCOMPARE(f.get("/cli/processes").status, 400);
        QCOMPARE(f.get("/cli/processes/all").status, 503);
        QCOMPARE(f.postJson("/cli/processes", {{"site", "demo"}, {"process", "dev"}, {"action", "start"}}).status, 503);
        QCOMPARE(f.postJson("/cli/processes", {{"site", "demo"}, {"process", "dev"}, {"action", "stop"}}).status, 200);
    }

    void siteServices_data()
    {
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<int>("status");
        // Holds the error text for a refused request, and for status 200 the choice that must be
        // applied, as kind, id and category. The second row and the third fix the order of the
        // checks: category, then site, then kind.
        QTest::addColumn<QString>("error");
        const QString categories = QStringLiteral("unknown category; use one of database, queue, cache, broadcasting");
        QTest::newRow("capital category") << QJsonObject{{"site", "shop"}, {"category", "Database"}, {"kind", "unmanaged"}} << 400 << categories;
        QTest::newRow("category before site") << QJsonObject{{"site", "ghost"}, {"category", "x"}} << 400 << categories;
        QTest::newRow("site before kind") << QJsonObject{{"site", "ghost"}, {"category", "cache"}, {"kind", "bad"}} << 404 << "site not found";
        QTest::newRow("native wrong") << QJsonObject{{"site", "shop"}, {"category", "database"}, {"kind", "native"}, {"id", "redis"}}
                                      << 400 << "unknown native option for database; use one of sqlite";
        QTest::newRow("no service") << QJsonObject{{"site", "shop"}, {"category", "cache"}, {"kind", "service"}, {"id", "memcached"}}
                                    << 404 << "no installed service matches [memcached]";
        QTest::newRow("wrong type") << QJsonObject{{"site", "shop"}, {"category", "cache"}, {"kind", "service"}, {"id", "MySQL"}}
                                    << 400 << "MySQL is a mysql service and cannot be used for cache";
        QTest::newRow("no kind") << QJsonObject{{"site", "shop"}, {"category", "cache"}} << 400 << "kind must be unmanaged, native or service";
        // The type redis fits both stored Redis services, and the first one is taken.
        QTest::newRow("by type") << QJsonObject{{"site", "shop"}, {"category", "queue"}, {"kind", "service"}, {"id", "redis"}} << 200 << "service:AAAA-1:queue";
        QTest::newRow("by name") << QJsonObject{{"site", "shop"}, {"category", "cache"}, {"kind", "service"}, {"id", "REDIS TWO"}} << 200 << "service:BBBB-2:cache";
        QTest::newRow("by lower id") << QJsonObject{{"site", "shop"}, {"category", "cache"}, {"kind", "service"}, {"id", "bbbb-2"}} << 200 << "service:BBBB-2:cache";
        QTest::newRow("native") << QJsonObject{{"site", "shop"}, {"category", "cache"}, {"kind", "native"}, {"id", "file"}} << 200 << "native:file:cache";
        // An id that is not a text is ignored, which leaves the middle part empty.
        QTest::newRow("unmanaged") << QJsonObject{{"site", "shop"}, {"category", "cache"}, {"kind", "unmanaged"}, {"id", 4}} << 200 << "unmanaged::cache";
    }

    void siteServices()
    {
        QFETCH(QJsonObject, body);
        QFETCH(int, status);
        QFETCH(QString, error);
        ApiServerFixture f;
        f.env->sites = {{QStringLiteral("shop"), QStringLiteral("/srv/shop")}};
        f.env->stored = {{"AAAA-1", "Redis", "redis", "6379", "7"}, {"BBBB-2", "Redis Two", "redis", "6380", "7"},
                         {"CCCC-3", "MySQL", "mysql", "3306", "8"}};
        const HttpResult r = f.postJson("/cli/site/services", body);
        QCOMPARE(r.status, status);
        if (status == 200) {
            QCOMPARE(r.object().value("success").toBool(), true);
            // The path of the site completes the expected text, for example
            // "native:file:cache:/srv/shop".
            QCOMPARE(f.env->lastApplied, error + QStringLiteral(":/srv/shop"));
            QCOMPARE(r.object().value("services").toObject().value("applied").toString(), f.env->lastApplied);
            QCOMPARE(f.env->siteInfoBroadcasts.load(), 1);
        } else {
            QCOMPARE(r.object().value("error").toString(), error);
            // A refused request must not have touched the site's settings.
            QVERIFY(f.env->lastApplied.isEmpty());
        }
    }

    void failedEnvWriteIs500()
    {
        ApiServerFixture f;
        f.env->sites = {{QStringLiteral("shop"), QStringLiteral("/srv/shop")}};
        f.env->applySucceeds = false;
        const HttpResult r = f.postJson("/cli/site/services", {{"site", "shop"}, {"category", "cache"}, {"kind", "unmanaged"}});
        QCOMPARE(r.status, 500);
        QCOMPARE(r.object().value("error").toString(), QStringLiteral("failed to update .env"));
    }

    void nodeVersions()
    {
        ApiServerFixture f;
        // Given out of order, with one entry that is no number. The answer must count down from 24
        // to 18 and end with x, which a plain descending sort of the texts would put first.
        f.env->nodeVersions = {{"18", "18.20.1", false}, {"x", "x", false}, {"24", "24.1.0", true}, {"22", "22.3.0", false}};
        const QJsonArray list = f.get("/cli/node").json().toArray();
        QStringList majors;
        for (const auto& v : list) majors.append(v.toObject().value("major").toString());
        QCOMPARE(majors, (QStringList{"24", "22", "18", "x"}));
        QCOMPARE(list.first().toObject().value("updateAvailable").toBool(), true);
    }
};

QTEST_GUILESS_MAIN(TestApiCli)
#include "tst_api_cli.moc"
