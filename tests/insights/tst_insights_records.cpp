// The extension's own intake, POST "/payload-records", against "/payloads": the same
// batches posted through each route leave the same dumps in the store, the same stored
// payloads for the pages, the same batches for the insights and the same findings; a
// dump kept as its text reads back as Qt's reader gives its text; a malformed record is
// answered with an error and costs nothing but the batch it lies in and what follows it.
#include "../api/ApiServerFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

using namespace zenk;
using namespace zenk::test;

namespace {

// One batch before it is encoded. The payloads are raw bytes and need not be valid JSON, since
// some samples are broken on purpose. The envelope must be a JSON object when present, because
// asJson() parses it and keeps its object part.
struct Batch {
    QByteArray requestID;
    QList<QByteArray> payloads;
    QByteArray envelope;   // empty: none
};

// Builds the body for "/payloads". Each payload travels as a JSON string, so text such as "{not
// json" reaches the server unparsed, while the envelope is nested as a real object under
// "request".
QByteArray asJson(const QList<Batch>& batches)
{
    QJsonArray list;
    for (const Batch& b : batches) {
        QJsonArray payloads;
        for (const QByteArray& p : b.payloads) payloads.append(QString::fromUtf8(p));
        QJsonObject batch{{"version", 1}, {"request_id", QString::fromUtf8(b.requestID)}, {"payloads", payloads}};
        if (!b.envelope.isEmpty()) batch.insert("request", QJsonDocument::fromJson(b.envelope).object());
        list.append(batch);
    }
    // A single batch goes out as a bare object and several as an array, so the two rows of
    // bothRoutesLeaveTheSame() exercise both shapes of body.
    if (list.size() == 1) return QJsonDocument(list.first().toObject()).toJson(QJsonDocument::Compact);
    return QJsonDocument(list).toJson(QJsonDocument::Compact);
}

// Frames bytes as kind, decimal length, colon, content: record('P', "{}") gives "P2:{}". The
// length counts bytes, not characters, and the content is not escaped, so it may itself hold
// colons, digits or record letters.
QByteArray record(char kind, const QByteArray& bytes) { return kind + QByteArray::number(bytes.size()) + ':' + bytes; }

// Builds the body for "/payload-records": a 'B' record with the request id opens each batch, its
// 'P' records follow, and an 'E' record closes it if there is an envelope. Records are joined with
// nothing between them, so a batch ends where the next 'B' starts or the body stops.
QByteArray asRecords(const QList<Batch>& batches)
{
    QByteArray body;
    for (const Batch& b : batches) {
        body += record('B', b.requestID);
        for (const QByteArray& p : b.payloads) body += record('P', p);
        if (!b.envelope.isEmpty()) body += record('E', b.envelope);
    }
    return body;
}

// The uri and kind are pasted into the JSON unescaped, so they must not contain quotes or
// backslashes.
QByteArray pageEnvelope(const QByteArray& uri, const QByteArray& kind = "web")
{
    return R"({"sapi":"fpm-fcgi","kind":")" + kind + R"(","final":true,"chunk":1,"pid":7,"site_path":"/srv/shop","memory_peak":2097152,)"
           R"("memory_limit":134217728,"xdebug":false,"duration_ms":41.5,"method":"GET","uri":")" + uri
           + R"(","host":"shop.test","status":200,"route":{"uri":"/orders","name":"orders"}})";
}

// The number n becomes the sole binding. Calls with the same id and different n therefore give the
// same SQL, shape and location and differ only in that value.
QByteArray query(const QByteArray& id, int n)
{
    return R"({"payload_type":"executed_query","payload_name":"query","data":{"sql":"select * from orders where user_id = ?","bindings":[)"
           + QByteArray::number(n) + R"(],"time":0.25,"connection_name":"sqlite","shape":"9f2c"},"site_path":"/srv/shop","request_id":")" + id
           + R"(","location":"/srv/shop/app/Http/Controllers/OrderController.php:21","date":"2026-12-17T10:00:00Z"})";
}

// The data argument is inserted as raw JSON, so it must be a complete JSON value; the other
// arguments land inside quotes and must need no escaping.
QByteArray payload(const QByteArray& type, const QByteArray& name, const QByteArray& data, const QByteArray& id)
{
    return R"({"payload_type":")" + type + R"(","payload_name":")" + name + R"(","data":)" + data
           + R"(,"site_path":"/srv/shop","request_id":")" + id + R"(","location":"/srv/shop/routes/web.php:4","date":"2026-12-17T10:00:01Z"})";
}

// Pages of the framework's shape (repeated statements, a dump, a cache miss, a log, the
// Request table), a command, and payloads whose reading differs between JSON readers or
// that no reader takes.
QList<Batch> sampleBatches()
{
    QList<Batch> batches;
    for (const QByteArray id : {"page-1", "page-2"}) {
        Batch page{id, {}, pageEnvelope("/orders?page=" + id)};
        // Thirteen runs of one statement with bindings 1 to 13. With the dump, cache miss, log and
        // table below, each page carries 17 payloads, which is where the 2 * 17 in the tests comes
        // from.
        for (int i = 1; i <= 13; ++i) page.payloads.append(query(id, i));
        page.payloads.append(payload("dump", "dump",
                                     "{\"dump\":{\"t\":\"array\",\"n\":2,\"items\":[{\"k\":\"names\",\"v\":{\"t\":\"string\",\"len\":9,\"v\":\"caf\\u00e9 \\\"q\\\" \\\\\"}},"
                                     R"({"k":"count","v":{"t":"int","v":12}}]},"cli_content":"array:2 [...]"})",
                                     id));
        page.payloads.append(payload("cache_missed", "cache", R"({"key":"users.1"})", id));
        page.payloads.append(payload("log", "log", R"({"level":"warning","message":"1+1 is two","context":{}})", id));
        page.payloads.append(payload("table", "Request", R"({"Method":"GET","URI":"/orders","Status":200,"Duration":41.5})", id));
        batches.append(page);
    }
    Batch odd{"odd", {}, pageEnvelope("/odd")};
    // Numbers that readers may render differently: a whole number written as 1.0, an exponent, an
    // integer too large for a double to hold exactly, and a negative zero.
    odd.payloads.append(payload("dump", "dump", R"({"n":1.0,"e":1e3,"big":123456789012345678901234567890,"neg":-0.0})", "odd"));
    // The key "payload_type" appears twice with different values, so the outcome depends on which
    // one a reader keeps. There is no "request_id" either.
    odd.payloads.append(R"({"payload_type":"dump","payload_type":"log","payload_name":"log","data":{"message":"twice"},"site_path":"/srv/shop"})");
    // A surrogate pair, which is one character outside the basic plane, and an escaped NUL in
    // mid-string, which would cut the text short wherever it were handled as a C string.
    odd.payloads.append(payload("dump", "dump", R"({"s":"\ud83d\ude00 \u0000 end"})", "odd"));
    odd.payloads.append(payload("log", "log", R"({"level":"info","message":"1+1 is two","context":{}})", "odd"));
    // This is not JSON at all, and the next one is valid JSON but an array. Both still count as
    // accepted in bothRoutesLeaveTheSame(), which expects the total to equal the number of
    // payloads sent.
    odd.payloads.append("{not json");
    odd.payloads.append("[1,2]");
    odd.payloads.append(payload("table", "Response", R"({"Method":"GET","URL":"https://example.com","Status":200,"Duration":3.5})", "odd"));
    batches.append(odd);
    Batch command{"command", {}, R"({"sapi":"cli","kind":"command","final":true,"chunk":1,"pid":9,"site_path":"/srv/shop","command":"migrate"})"};
    command.payloads.append(query("command", 1));
    command.payloads.append(payload("dump", "dump", R"({"v":"from a command"})", "command"));
    batches.append(command);
    // An envelope alone, as a page's last chunk may be.
    batches.append(Batch{"page-1", {}, pageEnvelope("/orders?page=page-1")});
    return batches;
}

// A value with the store's and the pipeline's running numbers and the clock's readings
// left out: the two routes run one after the other, and the numbers go on counting.
QJsonValue withoutNumbering(const QJsonValue& value)
{
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue& v : value.toArray()) out.append(withoutNumbering(v));
        return out;
    }
    // Running numbers also occur inside text: "Cursor: 41" becomes "Cursor: n", while the rest of
    // the string is still compared.
    if (value.isString()) return value.toString().replace(QRegularExpression(QStringLiteral("Cursor: \\d+")), QStringLiteral("Cursor: n"));
    if (!value.isObject()) return value;
    QJsonObject out;
    const QJsonObject in = value.toObject();
    for (auto it = in.begin(); it != in.end(); ++it) {
        // Only string ids starting with 'd', the form the store gives its entries, are left out.
        // An "id" of another form is data and stays in the comparison.
        if (it.key() == QLatin1String("id") && it.value().isString() && it.value().toString().startsWith(u'd')) continue;
        if (it.key() == QLatin1String("cursor") || it.key().endsWith(QLatin1String("seq")) || it.key().endsWith(QLatin1String("Seq"))
            || it.key() == QLatin1String("sequence") || it.key() == QLatin1String("at") || it.key().endsWith(QLatin1String("_seen")))
            continue;
        out.insert(it.key(), withoutNumbering(it.value()));
    }
    return out;
}

// What one route left behind, gathered by postThrough() so that two runs can be compared field by
// field.
struct Seen {
    QJsonArray entries;       // the store's dumps
    QByteArray pages;         // GET /dumps: the payloads the pages list
    QJsonValue insights;      // GET /cli/insights
    QList<InsightsBatch> handedOn;
    qsizetype accepted = 0;
};

// Flattens a batch to one compact JSON string, so a failed QCOMPARE prints both sides in readable
// form. For the envelope it notes only whether there is one; the caller compares the envelope
// itself separately.
QString describe(const InsightsBatch& b)
{
    QJsonArray payloads;
    for (const InsightsBatch::Payload& p : b.payloads) {
        // Whether a payload has a sequence number is compared, but not the number, which differs
        // between the two runs.
        QJsonObject o{{"numbered", p.sequence.has_value()}, {"dump", withoutNumbering(p.dump)}};
        if (p.kept) {
            o.insert("kept.site", p.kept->sitePath);
            o.insert("kept.date", p.kept->date.value_or(QStringLiteral("-")));
            o.insert("kept.dd", p.kept->dd);
            o.insert("kept.dump", p.kept->dump);
            if (p.kept->query) {
                const KeptQueryFacts& q = *p.kept->query;
                o.insert("query", QJsonObject{{"sql", q.sql}, {"time", q.time ? *q.time : -1}, {"connection", q.connection},
                                              {"shape", q.shape.value_or("-")}, {"bindings", q.bindings},
                                              {"location", q.location.value_or("-")}});
            }
        }
        payloads.append(o);
    }
    return QString::fromUtf8(QJsonDocument(QJsonObject{{"id", b.requestID}, {"envelope", b.envelope.has_value()},
                                                       {"count", b.count}, {"bytes", b.bytes}, {"payloads", payloads}})
                                 .toJson(QJsonDocument::Compact));
}

// Posts the batches to one route on a fixture of its own, then collects the results. The route
// also picks the encoding, so it must be one of the two paths under test.
Seen postThrough(const QByteArray& route, const QList<Batch>& batches, bool oneByOne)
{
    ApiServerFixture f;
    f.env->intercept = true;
    Seen seen;
    // The five sample batches become five posts of one batch each, or one post holding all five.
    const QList<QList<Batch>> posts = [&] {
        QList<QList<Batch>> list;
        if (oneByOne) {
            for (const Batch& b : batches) list.append({b});
        } else {
            list.append(batches);
        }
        return list;
    }();
    for (const QList<Batch>& post : posts) {
        const HttpResult r = f.post(route, route == "/payloads" ? asJson(post) : asRecords(post));
        if (r.status != 200) qWarning("%s answered %d: %s", route.constData(), r.status, r.body.constData());
        // An answer without a whole number in "accepted" counts as -1000, which pulls the sum
        // below the number sent. That makes the caller's comparison fail, since a status other
        // than 200 is only warned about here.
        seen.accepted += r.object().value("accepted").toInteger(-1000);
    }
    // Both calls come before the first read. The results are compared across two runs, so they
    // must be taken once the posted work is through, not at some point along the way.
    f.settle();
    f.env->pipeline.drain();
    for (const QJsonObject& e : DevtoolsDumpStore::shared().allEntries()) seen.entries.append(e);
    seen.pages = f.get("/dumps").body;
    seen.insights = withoutNumbering(f.get("/cli/insights?site=/srv/shop").object());
    seen.handedOn = f.env->insightsBatches();
    return seen;
}

} // namespace

// Each test builds its own ApiServerFixture but reads the store through the one shared() instance.
// The exact lists and the emptiness check below therefore depend on a new fixture starting with an
// empty store.
class TestInsightsRecords : public QObject {
    Q_OBJECT

private slots:
    void bothRoutesLeaveTheSame_data()
    {
        QTest::addColumn<bool>("oneByOne");
        QTest::newRow("a post per batch") << true;
        QTest::newRow("the batches joined in one post") << false;
    }

    void bothRoutesLeaveTheSame()
    {
        QFETCH(bool, oneByOne);
        const QList<Batch> batches = sampleBatches();
        const Seen json = postThrough("/payloads", batches, oneByOne);
        const Seen records = postThrough("/payload-records", batches, oneByOne);

        // For the sample this is 43: two pages of 17, seven odd payloads, two from the command and
        // none from the envelope sent alone.
        qsizetype sent = 0;
        for (const Batch& b : batches) sent += b.payloads.size();
        QCOMPARE(json.accepted, sent);
        QCOMPARE(records.accepted, sent);
        // Both pages' statements and dumps, the command's and the odd ones the store keeps.
        QVERIFY2(json.entries.size() >= 2 * 17 + 2, qPrintable(QString::number(json.entries.size())));
        QCOMPARE(withoutNumbering(records.entries), withoutNumbering(json.entries));
        // Compared as parsed documents, so the order of keys in an object does not matter. Unlike
        // the entries, the pages are not passed through withoutNumbering().
        QCOMPARE(QJsonDocument::fromJson(records.pages), QJsonDocument::fromJson(json.pages));
        QVERIFY(json.pages.contains("1 1 is two"));   // '+' reads as a blank on both routes
        QCOMPARE(records.insights, json.insights);
        // Two empty results would also be equal; this makes sure that the insights really had
        // something to analyze.
        QVERIFY2(json.insights.toObject().value("analyzed").toInt() >= 2, QJsonDocument(json.insights.toObject()).toJson().constData());
        // A failed QCOMPARE leaves the test function, so the loop below cannot index past the end
        // of the shorter list.
        QCOMPARE(records.handedOn.size(), json.handedOn.size());
        for (qsizetype i = 0; i < json.handedOn.size(); ++i) {
            QCOMPARE(records.handedOn.at(i).envelope, json.handedOn.at(i).envelope);
            QCOMPARE(describe(records.handedOn.at(i)), describe(json.handedOn.at(i)));
        }
    }

    // The store keeps most payloads as their text and reads one only when asked for it:
    // what it then gives is what Qt's reader gives for the text, with the store's "id".
    void keptTextsReadAsTheirTextReads()
    {
        const QList<Batch> batches = sampleBatches();
        ApiServerFixture f;
        QCOMPARE(f.post("/payload-records", asRecords(batches)).status, 200);
        f.settle();
        QMap<QString, QJsonObject> eager;   // by their text, each payload as Qt reads it
        for (const Batch& b : batches) {
            for (const QByteArray& p : b.payloads) {
                QByteArray text = p;
                // The intake reads '+' as a blank, so the expected text needs the same change
                // before it is parsed: "1+1 is two" is expected back as "1 1 is two".
                text.replace('+', ' ');
                const QJsonDocument doc = QJsonDocument::fromJson(text);
                // QJsonObject keeps its keys sorted, so equal objects serialize to the same
                // compact text whatever order they were sent in, and that text can serve as the
                // key. Payloads that do not parse to an object are left out and so must not turn
                // up in the store.
                if (doc.isObject()) eager.insert(QString::fromUtf8(QJsonDocument(doc.object()).toJson(QJsonDocument::Compact)), doc.object());
            }
        }
        // Taken before the entries are read. It must match the number that reading yields, so the
        // count may not include a kept text that later turns out to be unreadable.
        const qsizetype counted = DevtoolsDumpStore::shared().entryCount();
        const QList<QJsonObject> stored = DevtoolsDumpStore::shared().allEntries();
        QVERIFY(stored.size() >= 2 * 17 + 2);
        QCOMPARE(counted, stored.size());
        // Iterates by value because "id" is removed from the entry before the lookup; the texts
        // that were sent have no such key. The check runs one way, from stored to sent, and the
        // lower bound above guards against entries going missing.
        for (QJsonObject entry : stored) {
            QVERIFY(entry.value("id").toString().startsWith(u'd'));
            entry.remove("id");
            const QString key = QString::fromUtf8(QJsonDocument(entry).toJson(QJsonDocument::Compact));
            QVERIFY2(eager.contains(key), qPrintable(key));
        }
    }

    void malformedRecordCostsOnlyItsBatchAndWhatFollows_data()
    {
        QTest::addColumn<QByteArray>("bad");
        QTest::addColumn<bool>("afterBatches");   // the bad record follows two batches in its post
        QTest::addColumn<int>("into");            // where in `bad` the malformed record starts
        QTest::addColumn<QString>("reason");
        QTest::newRow("unknown kind") << QByteArray("X3:abc") << true << 0 << "unknown record kind";
        QTest::newRow("no length") << QByteArray("P:{}") << true << 0 << "a record's length must be digits and a colon";
        QTest::newRow("no colon") << QByteArray("P2{}") << true << 0 << "a record's length must be digits and a colon";
        // The digits spell 2, which would fit the content exactly, so it is their count and not
        // the value that makes this record malformed.
        QTest::newRow("more digits than any length") << QByteArray("P0000000000000000002:{}") << true << 0
                                                     << "a record's length must be digits and a colon";
        QTest::newRow("past the end") << QByteArray("P99999:{}") << true << 0 << "a record runs past the end of the body";
        // The first envelope is valid and five bytes long, so the malformed record starts at
        // offset 5 within these bytes.
        QTest::newRow("second envelope") << QByteArray("E2:{}E2:{}") << true << 5 << "a batch has one envelope";
        QTest::newRow("envelope that is no object") << QByteArray("E5:[1,2]") << true << 0 << "an envelope must be a JSON object";
        QTest::newRow("envelope that is no JSON") << QByteArray("E3:{x}") << true << 0 << "an envelope must be a JSON object";
        // Posted without the two leading batches, since the fault exists only while no 'B' record
        // has been read. The expected position is then byte 0.
        QTest::newRow("payload before any batch") << QByteArray("P2:{}") << false << 0 << "a batch must open with its request id";
    }

    // The middle post holds "taken", "broken", the bad record and "after-fault". The post is
    // answered with 400, yet "taken" survives because it was complete before the fault. "broken"
    // is lost although its own records are well formed, and so is "after-fault". The posts before
    // and after it are unaffected.
    void malformedRecordCostsOnlyItsBatchAndWhatFollows()
    {
        QFETCH(QByteArray, bad);
        QFETCH(bool, afterBatches);
        QFETCH(int, into);
        QFETCH(QString, reason);
        const auto page = [](const QByteArray& id) {
            // The batch has no envelope, so the "second envelope" row supplies both of them
            // itself. It holds exactly one dump, so its id appears once in the stored list below.
            return Batch{id, {query(id, 1), payload("dump", "dump", R"({"v":")" + id + R"("})", id)}, {}};
        };
        ApiServerFixture f;
        QCOMPARE(f.post("/payload-records", asRecords({page("before")})).status, 200);
        const QByteArray prefix = afterBatches ? asRecords({page("taken"), page("broken")}) : QByteArray();
        const HttpResult r = f.post("/payload-records", prefix + bad + asRecords({page("after-fault")}));
        QCOMPARE(r.status, 400);
        // The error names the byte where the malformed record starts, not the character at fault:
        // for "P2{}" that is the 'P', although the colon is missing two bytes later.
        const qsizetype at = prefix.size() + into;
        QVERIFY2(r.body.startsWith("malformed record at byte " + QByteArray::number(at) + ": " + reason.toUtf8()), r.body.constData());
        QCOMPARE(f.post("/payload-records", asRecords({page("later")})).status, 200);
        f.settle();
        f.env->pipeline.drain();

        QStringList stored;
        for (const QJsonObject& e : DevtoolsDumpStore::shared().allEntries())
            if (e.value("payload_type") == QLatin1String("dump")) stored.append(e.value("request_id").toString());
        QStringList handedOn;
        for (const InsightsBatch& b : f.env->insightsBatches()) handedOn.append(b.requestID);
        const QStringList expected = afterBatches ? QStringList{"before", "taken", "later"} : QStringList{"before", "later"};
        QCOMPARE(stored, expected);
        QCOMPARE(handedOn, expected);
    }

    void emptyPostTakesNothing()
    {
        ApiServerFixture f;
        const HttpResult r = f.post("/payload-records", {});
        // An empty body is a valid post of no batches. The default of -1 makes an answer without
        // "accepted" fail instead of passing as 0.
        QCOMPARE(r.status, 200);
        QCOMPARE(r.object().value("accepted").toInt(-1), 0);
        f.settle();
        QVERIFY(DevtoolsDumpStore::shared().allEntries().isEmpty());
        QVERIFY(f.env->insightsBatches().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestInsightsRecords)
#include "tst_insights_records.moc"
