// One unit of the insights analysis: how envelopes decide that a request is complete,
// how payloads are counted and grouped, and what its findings, titles, hints and JSON
// forms say.
#include "InsightsTestData.h"
#include "capture/insights/FindingTexts.h"
#include "capture/insights/InsightsUnit.h"
#include "capture/insights/InsightsUnitSummary.h"
#include "capture/insights/InsightsValues.h"
#include "core/InsightsConfig.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <thread>

using namespace zenk;
using namespace zenk::test;

namespace {

// The two equal paths give the unit its site, which is why a place such as /srv/shop/app/A.php:1
// comes out as app/A.php:1 in the groups below. The closing 1000 is a start time in milliseconds
// since the epoch: summaryJson() reads it back as 1970-01-01T00:00:01Z.
InsightsUnit newUnit() { return InsightsUnit(QStringLiteral("/srv/shop"), QStringLiteral("/srv/shop"), QStringLiteral("r1"), 0, 1000); }

// The optionals matter: a `final` of false still tells the unit that the loader sends final
// markers, while std::nullopt says nothing about them. The default pid keeps successive envelopes
// in one process, so a test that wants a second process has to pass another number.
DumpRequestEnvelope envelope(std::optional<bool> final, std::optional<qint64> chunk, std::optional<qint64> pid = 100)
{
    DumpRequestEnvelope e;
    e.sapi = QStringLiteral("fpm-fcgi");
    e.kind = QStringLiteral("web");
    e.final = final;
    e.chunk = chunk;
    e.pid = pid;
    return e;
}

// Gives the first finding of the kind, or null when there is none. The pointer leads into the
// summary's own list, so the summary has to outlive it: callers that read the finding keep the
// summary in a named variable, and a temporary will do only where the result is merely tested for
// null.
const InsightsFinding* findingOf(const InsightsUnitSummary& s, const QString& kind)
{
    for (const InsightsFinding& f : s.findings) {
        if (f.kind == kind) return &f;
    }
    return nullptr;
}

// The configuration is taken by value, so a test may raise one threshold and leave the rest at
// their defaults. The unit is const here: it can be summarised, given more payloads and summarised
// again, as statusFindings() does.
InsightsUnitSummary summarize(const InsightsUnit& u, InsightsConfig c = {}, bool coldStart = false)
{
    return u.summarize(InsightsUnitState::complete, c, coldStart, {});
}

// Written in the form its fingerprint takes, with a placeholder for the value and no surplus
// blanks, so that tests can compare it directly with the statement part of a finding's title.
const QString kSelect = QStringLiteral("select * from users where id = ?");

// The unit's statement and literal groups, in their order, as one text to compare.
QByteArray groupsOf(const InsightsUnit& u)
{
    // An absent text becomes a JSON null, which keeps it apart from a text that is present but
    // empty.
    const auto text = [](const std::optional<QString>& t) { return t ? QJsonValue(*t) : QJsonValue(); };
    // Inserting an undefined value into a QJsonObject drops the key. Spelling it out as a word
    // keeps the key in the output and tells bindings that were never sent from bindings that are
    // null.
    const auto value = [](const QJsonValue& v) { return v.isUndefined() ? QJsonValue("undefined") : v; };
    QJsonArray out;
    // The groups are walked by the order list and looked up by key, so two units with equal groups
    // met in a different order give different texts.
    for (quint64 key : u.statementOrder) {
        const InsightsUnit::StatementGroup& g = u.statementGroups.value(key);
        QJsonArray times;
        for (double t : g.times) times.append(t);
        // The key goes in as text because it is an unsigned 64-bit number, and a JSON number read
        // as a double is exact only up to 2 to the power of 53. Two neighbouring keys could
        // otherwise look equal.
        out.append(QJsonObject{{"key", QString::number(key)}, {"connection", g.connection}, {"location", g.location},
                               {"shape", g.shape.fingerprint}, {"via", text(g.via)}, {"lazy", text(g.lazy)},
                               {"count", g.count}, {"time", g.time}, {"times", times}, {"literals", g.literals.size()},
                               {"firstSQL", g.firstSQL}, {"firstBindings", value(g.firstBindings)},
                               {"restMaxTime", g.restMaxTime}, {"restMaxSQL", g.restMaxSQL},
                               {"restMaxBindings", value(g.restMaxBindings)}, {"startsConnection", g.startsConnection}});
    }
    // The literal groups follow the statement groups in the same array. Each place is written as a
    // pair of location and run count, so the order in which places were first met is compared too.
    for (quint64 key : u.literalOrder) {
        const InsightsUnit::LiteralGroup& g = u.literalGroups.value(key);
        QJsonArray places;
        for (const auto& place : g.places) places.append(QJsonArray{place.first, place.second});
        out.append(QJsonObject{{"key", QString::number(key)}, {"via", text(g.via)}, {"lazy", text(g.lazy)},
                               {"count", g.count}, {"time", g.time}, {"places", places},
                               {"exampleSQL", text(g.exampleSQL)}, {"exampleBindings", value(g.exampleBindings)}});
    }
    return QJsonDocument(out).toJson();
}

} // namespace

// Each test builds its own units and feeds them by the same road: envelopes through
// absorbEnvelope(), payloads through ingestPayload() or ingestKeptDump(), then, where findings
// matter, summarize(). Many tests read the unit's public groups and counters directly instead. A
// slot ending in _data fills the table for the slot of the same name, and its column names and
// types have to match the QFETCH lines there.
class TestInsightsUnit : public QObject {
    Q_OBJECT

private slots:
    // A unit is complete once a final chunk has arrived and no chunk number below it is still
    // outstanding. Both orders of arrival are tried: the final as the last batch, and the final
    // ahead of a chunk it depends on.
    void finalChunksComplete()
    {
        // Chunks 1 and 2 seen, then the final chunk 3: complete at once.
        InsightsUnit u = newUnit();
        // The arguments after the envelope are the batch's payload count, its size in bytes and
        // the time of arrival; the result says whether the unit is now complete. One payload of 10
        // bytes is far below the small-batch limits, yet the unit stays open, because the false
        // final marker already says that a final chunk will follow.
        QVERIFY(!u.absorbEnvelope(envelope(false, 1), 1, 10, 1));
        QVERIFY(!u.absorbEnvelope(envelope(false, 2), 1, 10, 2));
        QVERIFY(u.absorbEnvelope(envelope(true, 3), 1, 10, 3));

        // Chunk 2 missing when the final chunk 3 arrives: the final waits for it.
        InsightsUnit w = newUnit();
        QVERIFY(!w.absorbEnvelope(envelope(false, 1), 1, 10, 1));
        QVERIFY(!w.absorbEnvelope(envelope(true, 3), 1, 10, 2));
        // The unit remembers the final while it waits: the time is 2, when the final chunk came,
        // and its outcome is already stored, although chunk 2 has not been seen.
        QCOMPARE(w.finalAt, std::optional<qint64>(2));
        QCOMPARE(w.finalChunk, std::optional<qint64>(3));
        QVERIFY(w.finalOutcome.has_value());
        // The late chunk carries no final marker of its own. It only closes the gap between 1 and
        // 3, and that is enough to complete the unit with the final it remembered.
        QVERIFY(w.absorbEnvelope(envelope(std::nullopt, 2), 1, 10, 3));
    }

    // Chunks 1 and 2 are both there and the second is final, so only the process id (100, then
    // 999) keeps this unit open.
    void finalFromAnotherProcessDoesNotComplete()
    {
        InsightsUnit u = newUnit();
        DumpRequestEnvelope first = envelope(false, 1);
        first.status = 200;
        QVERIFY(!u.absorbEnvelope(first, 1, 10, 1));
        DumpRequestEnvelope other = envelope(true, 2, 999);
        other.status = 500;
        QVERIFY(!u.absorbEnvelope(other, 1, 10, 2));
        // The foreign final leaves no final outcome behind, but its batch is still absorbed: the
        // latest outcome shows its status 500 in place of the first batch's 200.
        QVERIFY(!u.finalOutcome);
        QVERIFY(u.finalSupport);
        QCOMPARE(u.lastOutcome.status, std::optional<qint64>(500));
    }

    // Both limits are exclusive. With 499 payloads and 4194303 bytes the batch passes; 500
    // payloads, or 4 * 1024 * 1024 = 4194304 bytes, is too large even when the other number is
    // tiny.
    void smallWebBatches_data()
    {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<bool>("complete");
        QTest::newRow("just small") << qint64(499) << qint64(4194303) << true;
        QTest::newRow("500 payloads") << qint64(500) << qint64(10) << false;
        QTest::newRow("4 MiB") << qint64(10) << qint64(4194304) << false;
    }
    // A loader that sends neither final markers nor chunk numbers gives no sign of the end of a
    // request. For the web SAPI used here, a batch under both limits is then taken as the whole
    // request.
    void smallWebBatches()
    {
        QFETCH(qint64, count);
        QFETCH(qint64, bytes);
        QFETCH(bool, complete);
        InsightsUnit u = newUnit();
        DumpRequestEnvelope e;
        e.sapi = QStringLiteral("fpm-fcgi");
        QCOMPARE(u.absorbEnvelope(e, count, bytes, 1), complete);
    }

    // Follows one unit through four batches to show that final support, once seen, is remembered
    // by the unit and not asked of each envelope anew.
    void finalSupportStopsTheSmallBatchRuleExceptWithoutEnvelope()
    {
        InsightsUnit u = newUnit();
        QVERIFY(!u.absorbEnvelope(std::nullopt, 1, 10, 1));   // no SAPI yet: stays open
        DumpRequestEnvelope status = envelope(false, 1);
        status.status = 201;
        QVERIFY(!u.absorbEnvelope(status, 1, 10, 2));
        // This envelope has no final marker, and alone it would fall under the small-batch rule.
        // The marker on the batch before it has already switched that rule off for the unit.
        QVERIFY(!u.absorbEnvelope(envelope(std::nullopt, 2), 1, 10, 3));   // final support: no small-batch rule
        // The same call with no envelope left the unit open as the first batch. Now the unit knows
        // a web SAPI from the batches in between, so the small batch completes it.
        QVERIFY(u.absorbEnvelope(std::nullopt, 1, 10, 4));                  // ...except without an envelope
        QCOMPARE(u.lastOutcome, InsightsUnit::Outcome{});                    // an envelope-less batch resets it
        QCOMPARE(u.batches, qint64(4));
    }

    // Two envelopes of one request are merged field by field, and the fields follow different
    // rules. The later command replaces the earlier one, the first SAPI is kept, and the job is
    // merged member by member, down into its exception.
    void identityMerges()
    {
        InsightsUnit u = newUnit();
        DumpRequestEnvelope a;
        a.kind = QStringLiteral("command");
        a.command = QStringLiteral("migrate");
        a.sapi = QStringLiteral("cli");
        a.job = DumpRequestEnvelope::Job{QStringLiteral("App\\Jobs\\Send"), {}, {}, {}, 1, {}, DumpRequestEnvelope::JobException{QStringLiteral("E"), {}}};
        u.absorbEnvelope(a, 1, 1, 1);
        DumpRequestEnvelope b;
        b.command = QStringLiteral("queue:work");
        b.sapi = QStringLiteral("fpm-fcgi");
        // This job leaves the class name empty and brings a uuid, a new attempt and an exception
        // message without a class. Its empty members must not wipe what the first envelope said,
        // so the result holds the class and exception class of the first, and the uuid, attempt 2
        // and message of the second.
        b.job = DumpRequestEnvelope::Job{{}, QStringLiteral("u-1"), {}, {}, 2, QStringLiteral("failed"), DumpRequestEnvelope::JobException{{}, QStringLiteral("boom")}};
        u.absorbEnvelope(b, 1, 1, 2);
        QCOMPARE(u.command, std::optional<QString>(QStringLiteral("queue:work")));
        QCOMPARE(u.sapi, std::optional<QString>(QStringLiteral("cli")));
        QCOMPARE(u.job->className, std::optional<QString>(QStringLiteral("App\\Jobs\\Send")));
        QCOMPARE(u.job->uuid, std::optional<QString>(QStringLiteral("u-1")));
        QCOMPARE(u.job->attempt, std::optional<qint64>(2));
        QCOMPARE(u.job->exception->className, std::optional<QString>(QStringLiteral("E")));
        QCOMPARE(u.job->exception->message, std::optional<QString>(QStringLiteral("boom")));
    }

    // A dump (or a Request table) handed on as what the insights read of it counts as the
    // whole payload does: the same numbers, date, dump count and "dd" flag, whichever
    // comes first.
    void keptDumpCountsAsTheWholeDump_data()
    {
        QTest::addColumn<QJsonObject>("first");    // two dumps, in order
        QTest::addColumn<QJsonObject>("second");
        const QJsonObject plain = dumpPayload();
        QJsonObject dated = dumpPayload();
        dated.insert("date", "2026-01-02 03:04:05");
        QJsonObject dateNumber = dumpPayload();
        // A date that is not a string counts as no date at all, so in the row that uses it the
        // second dump's date is the only one there is to take.
        dateNumber.insert("date", 12);
        QJsonObject ddNumber = dumpPayload();
        // Only a JSON true sets the flag. The number 1 and the value false both leave it unset,
        // and a conversion that treated 1 as true would make the two units differ.
        ddNumber.insert("data", QJsonObject{{"dd", 1}});
        QJsonObject ddFalse = dumpPayload();
        ddFalse.insert("data", QJsonObject{{"dd", false}});
        QJsonObject dataList = dumpPayload();
        // Here the data is a list, not an object. toObject() gives an empty object for it, so no
        // flag is found.
        dataList.insert("data", QJsonArray{true});
        QTest::newRow("plain") << plain << plain;
        QTest::newRow("dd second") << plain << dumpPayload(true);
        QTest::newRow("dated then undated") << dated << plain;
        QTest::newRow("undated then dated") << plain << dated;
        QTest::newRow("date a number") << dateNumber << dated;
        QTest::newRow("dd a number") << ddNumber << ddFalse;
        QTest::newRow("data a list") << dataList << plain;
        // A page's Request table, kept as a dump is: a payload, never a dump, "dd" unread.
        QJsonObject table{{"payload_type", "table"}, {"payload_name", "Request"}, {"site_path", "/srv/a"},
                          {"date", "2026-01-02 03:04:06"}, {"data", QJsonObject{{"Method", "GET"}, {"dd", true}}}};
        QTest::newRow("request table then dump") << table << plain;
        QTest::newRow("dump then request table") << plain << table;
    }

    // The same two payloads go to one unit whole and to another as extracted facts, and the
    // counters of both units must agree. The expected values come from the whole unit, so a row
    // needs only its input.
    void keptDumpCountsAsTheWholeDump()
    {
        QFETCH(QJsonObject, first);
        QFETCH(QJsonObject, second);
        // Extracts the facts a kept payload is reduced to. The flag is read only from a real dump,
        // which is what keeps the "dd" of the Request table row from counting, and the date is set
        // only when it is a string.
        const auto factsOf = [](const QJsonObject& dump) {
            KeptDumpFacts facts;
            facts.sitePath = dump.value("site_path").toString();
            facts.dump = dump.value("payload_type") == QJsonValue("dump");
            if (dump.value("date").isString()) facts.date = dump.value("date").toString();
            const QJsonValue dd = dump.value("data").toObject().value("dd");
            facts.dd = facts.dump && dd.isBool() && dd.toBool();
            return facts;
        };
        InsightsUnit whole = newUnit();
        InsightsUnit kept = newUnit();
        whole.ingestPayload(first, 4);
        whole.ingestPayload(second, 7);
        kept.ingestKeptDump(factsOf(first), 4);
        kept.ingestKeptDump(factsOf(second), 7);
        QCOMPARE(kept.payloadCount, whole.payloadCount);
        QCOMPARE(kept.dumpCount, whole.dumpCount);
        QCOMPARE(kept.sawDD, whole.sawDD);
        QCOMPARE(kept.date, whole.date);
        // The sequence numbers are checked against the fixed 4 and 7 and not against the other
        // unit, so both ends of the range are pinned to what was passed in.
        QCOMPARE(kept.firstSeq, std::optional<qint64>(4));
        QCOMPARE(kept.lastSeq, std::optional<qint64>(7));
    }

    // Statements the intake keeps as text reach the unit as what it read of them: the unit
    // must come out as it does from the whole payloads, groups, examples and findings alike.
    // A statement run again usually repeats its text, connection, shape key and place;
    // each of them on its own still decides its group, whatever ran just before.
    void repeatedStatementsKeepTheirGroups()
    {
        const QString first = QStringLiteral("/srv/shop/app/A.php:1");
        const QString second = QStringLiteral("/srv/shop/app/B.php:2");
        // Qt hands out nested JSON objects as copies, so the data object is taken out, changed and
        // inserted again; a change to the copy alone would be lost. An empty shape or via adds no
        // key, which differs from sending an empty one.
        const auto statement = [](const QString& sql, int id, const QString& place, const QString& connection,
                                  const QString& shape = {}, const QString& via = {}) {
            QJsonObject p = queryPayload(sql, QJsonArray{id}, 1, place, connection);
            QJsonObject data = p.value("data").toObject();
            if (!shape.isEmpty()) data.insert("shape", shape);
            if (!via.isEmpty()) data.insert("via", via);
            p.insert("data", data);
            return p;
        };
        const QString sessions = QStringLiteral("select * from sessions where id = ?");
        // Each line changes one or two things against its neighbours, so a shortcut that reused
        // the previous statement's group without checking everything would miscount. Traced by
        // hand: A.php on mysql gets ids 1, 2, 9 and 10, B.php on mysql gets 3, and B.php on pgsql
        // gets 4, 5 and 7. Ids 6 and 8 join no group. Changing the order changes the expected
        // numbers below.
        const QList<QJsonObject> payloads{
            statement(kSelect, 1, first, "mysql"),
            statement(kSelect, 2, first, "mysql"),
            statement(kSelect, 3, second, "mysql"),            // another place
            statement(kSelect, 4, second, "pgsql"),            // another connection
            statement(kSelect, 5, second, "pgsql", "k1"),      // another shape key, the same shape
            statement(sessions, 6, second, "pgsql"),           // a table left out
            statement(kSelect, 7, second, "pgsql"),            // counted again after it
            statement(kSelect, 8, first, "mysql", {}, "Session"),   // left out by how it ran
            statement(kSelect, 9, first, "mysql"),             // counted again after it
            statement(sessions, 10, first, "mysql", "k1"),     // a shape key taken: its first shape holds
        };
        InsightsUnit u = newUnit();
        for (const QJsonObject& p : payloads) {
            const DevtoolsDumpStore::ParsedDump read = DevtoolsDumpStore::readForIntake(QJsonDocument(p).toJson(QJsonDocument::Compact));
            // Guards the path under test: if the intake did not keep the statement as text with
            // query facts, the unit would be fed nothing useful and the later comparisons would
            // fail for a less obvious reason.
            QVERIFY(read.text && read.facts.query);
            u.ingestKeptDump(read.facts, std::nullopt);
        }
        // All ten statements count as queries, including the two that join no group.
        QCOMPARE(u.queryCount, qint64(payloads.size()));
        QList<std::tuple<QString, QString, qint64>> groups;
        for (quint64 key : u.statementOrder) {
            const InsightsUnit::StatementGroup& g = u.statementGroups.value(key);
            groups.append({g.connection, g.location, g.count});
        }
        const QList<std::tuple<QString, QString, qint64>> expected{
            {"mysql", "app/A.php:1", 4}, {"mysql", "app/B.php:2", 1}, {"pgsql", "app/B.php:2", 3}};
        QCOMPARE(groups, expected);
        // Each literal once, but the ones of the Session statement and of the table left
        // out, each under the key its connection, text and values give.
        QSet<quint64> expectedLiterals;
        // Works out the expected literals from the payloads themselves. The sessions statement
        // that carries the shape key k1 is not skipped: that key already stands for the users
        // shape, so the statement is tracked, but its literal key is still made from its own text.
        for (const QJsonObject& p : payloads) {
            const QJsonObject data = p.value("data").toObject();
            if (data.value("via") == "Session" || (data.value("sql").toString().contains("sessions") && !data.contains("shape")))
                continue;
            // The optional key is dereferenced unchecked, which holds because the bindings in this
            // list are whole numbers. With fractional bindings a statement gets no literal group,
            // as fallbackKeysAndBindings() shows.
            expectedLiterals.insert(*insightsLiteralKey(data.value("connection_name").toString(), data.value("sql").toString(),
                                                        data.value("bindings")));
        }
        QCOMPARE(QSet<quint64>(u.literalOrder.begin(), u.literalOrder.end()), expectedLiterals);
        // Turning the order list into a set hides a key listed twice, so the length is checked as
        // well: ten statements less the two left out make eight.
        QCOMPARE(u.literalOrder.size(), qsizetype(payloads.size()) - 2);

        // Read over one post's memo, as the intake reads them, repeated texts are one
        // shared text: the groups, which statement opened each connection, and the
        // summary come out as they do for texts read one by one.
        InsightsUnit shared = newUnit();
        // The memo lives outside the loop so that it spans all the reads. One memo for each
        // payload would share nothing, and the test would only repeat the reading above.
        DevtoolsDumpStore::IntakeMemo memo;
        for (const QJsonObject& p : payloads) {
            const DevtoolsDumpStore::ParsedDump read =
                DevtoolsDumpStore::readForIntake(QJsonDocument(p).toJson(QJsonDocument::Compact), &memo);
            QVERIFY(read.text && read.facts.query);
            shared.ingestKeptDump(read.facts, std::nullopt);
        }
        QCOMPARE(groupsOf(shared), groupsOf(u));
        QCOMPARE(QJsonDocument(summarize(shared).jsonObject(true)).toJson(), QJsonDocument(summarize(u).jsonObject(true)).toJson());
        QList<bool> opened;
        for (quint64 key : shared.statementOrder) opened.append(shared.statementGroups.value(key).startsConnection);
        // In group order these are mysql at A.php, mysql at B.php and pgsql at B.php. Id 1 is the
        // first statement on mysql and id 4 the first on pgsql, so the middle group did not open
        // its connection.
        QCOMPARE(opened, (QList<bool>{true, false, true}));
    }

    // A place's key, kept for later units, is each unit's own: read against its site. Units
    // of two sites taking turns over the same places get what a unit on a thread that kept
    // nothing works out.
    void locationKeysAreEachUnitsOwn()
    {
        // The order is part of the test: the same place comes up under one site, then another,
        // then the first again, so a key remembered by place alone would be handed to the wrong
        // site. The list also covers a site with a trailing slash, Windows paths, a place without
        // a line number and an empty site.
        const QList<QPair<QString, QString>> reads{
            {"/srv/shop", "/srv/shop/app/A.php:12"}, {"/srv/other", "/srv/shop/app/A.php:12"},
            {"/srv/shop", "/srv/shop/app/A.php:12"}, {"/srv/shop/", "/srv/shop/app/A.php:12"},
            {"/srv/shop", "C:\\srv\\shop\\B.php:3"}, {"C:\\srv\\shop", "C:\\srv\\shop\\B.php:3"},
            {"/srv/shop", "C:\\srv\\shop\\B.php:3"}, {"/srv/other", "/srv/other/A.php"},
            {"/srv/other", "/srv/shop/app/A.php:12"}, {"", "/srv/shop/app/A.php:12"}};
        const auto keyOf = [](const QString& site, const QString& place) {
            InsightsUnit u(site, site, QStringLiteral("r1"), 0, 1000);
            return u.locationKey(place);
        };
        QStringList kept, fresh;
        for (const auto& [site, place] : reads) {
            kept << keyOf(site, place);
            QString alone;
            // A new thread has no keys kept from earlier reads, so it works the key out afresh. It
            // is joined at once, which keeps the variables captured by reference alive for as long
            // as it runs and means that the two threads never touch `alone` together.
            std::thread([&] { alone = keyOf(site, place); }).join();
            fresh << alone;
        }
        QCOMPARE(kept, fresh);
        // Equality of the two lists would also hold if both were wrong in the same way, so a few
        // keys are spelled out. A place inside the site loses the site's path; one outside keeps
        // its full path, with backslashes turned into slashes.
        QCOMPARE(kept.first(), QStringLiteral("app/A.php:12"));
        QCOMPARE(kept.at(1), QStringLiteral("/srv/shop/app/A.php:12"));
        QCOMPARE(kept.at(5), QStringLiteral("B.php:3"));
        QCOMPARE(kept.at(6), QStringLiteral("C:/srv/shop/B.php:3"));
    }

    // Shapes worked out for one unit serve the next units by the statement's text: a
    // shape key means what each unit's own first statement with it says.
    void shapesAreEachUnitsOwn()
    {
        // In unit a the key k is first met with the users statement, so it goes on meaning users
        // even when the orders text is passed with it. Unit b meets the same key first with the
        // orders text and must get orders, whatever unit a made of it.
        const QString orders = QStringLiteral("select * from orders where id = 1");
        InsightsUnit a = newUnit();
        QCOMPARE(a.queryShape(kSelect, QStringLiteral("k")).table, QStringLiteral("users"));
        QCOMPARE(a.queryShape(orders, QStringLiteral("k")).table, QStringLiteral("users"));
        InsightsUnit b = newUnit();
        const QueryShapeInfo shape = b.queryShape(orders, QStringLiteral("k"));
        // Compares the whole shape with one built directly from the normalised text, so a result
        // carried over from another unit would show in any of its fields, not only in the table
        // name.
        QCOMPARE(shape, makeQueryShapeInfo(normalizeSQL(orders)));
        QCOMPARE(shape.table, QStringLiteral("orders"));
        QCOMPARE(b.queryShape(kSelect, std::nullopt), makeQueryShapeInfo(normalizeSQL(kSelect)));
    }

    // Feeds a mixed run of payloads to two units, one given the whole payloads and one given what
    // the intake passes on, and demands equal groups, totals and JSON. The list gathers the
    // statements most likely to be read differently: odd bindings, bindings not sent, a time that
    // is no number, and no data at all.
    void keptStatementsCountAsTheWholeStatements()
    {
        QList<QJsonObject> payloads;
        for (int id = 1; id <= 6; ++id) payloads.append(queryPayload(kSelect, QJsonArray{id}, 0.25 * id));
        payloads.append(queryPayload(kSelect, QJsonArray{3}, 1.5));   // a repeat of one literal
        // The fractional value, the escaped quotes and the accented letter have to survive being
        // written as JSON and read back, or the example's bindings would differ between the two
        // units.
        payloads.append(queryPayload("select * from orders where total > ? and note = ?", QJsonArray{12.5, "a \"b\" \u00e9"}, 7));
        payloads.append(queryPayload("select 1", QJsonValue::Undefined, 0.1, "/srv/shop/vendor/x/Y.php:3", "mysql"));
        payloads.append(queryPayload("insert into logs values (?, ?)", QJsonArray{QJsonValue::Null, true}, 2));
        payloads.append(queryPayload("update t set a = ?", QJsonArray{QJsonArray{1, 2}}, 3));   // a list as a binding
        QJsonObject shaped = queryPayload("select * from users where email = ?", QJsonArray{"x@y"}, 4);
        QJsonObject data = shaped.value("data").toObject();
        data.insert("shape", "s1");
        data.insert("lazy", "Order::items");
        shaped.insert("data", data);
        payloads.append(shaped);
        QJsonObject session = queryPayload("select * from users where id = ?", QJsonArray{9}, 5);
        data = session.value("data").toObject();
        data.insert("via", "Session");
        session.insert("data", data);
        payloads.append(session);
        // The time is replaced by a boolean. Both ways of reading have to give it the same value,
        // or the query time totals would drift apart.
        QJsonObject flagTime = queryPayload("select 2", QJsonArray{}, 0);
        data = flagTime.value("data").toObject();
        data.insert("time", true);
        flagTime.insert("data", data);
        payloads.append(flagTime);
        QJsonObject noData = queryPayload("select 3", QJsonArray{}, 0);
        noData.remove("data");
        payloads.append(noData);
        payloads.append(logPayload("error", "boom"));
        payloads.append(dumpPayload(true));

        InsightsUnit whole = newUnit();
        InsightsUnit kept = newUnit();
        qint64 sequence = 0;
        int keptStatements = 0;
        // The loop copies each payload because it adds a date to it; as_const keeps Qt's shared
        // list from detaching just because it is walked.
        for (QJsonObject p : std::as_const(payloads)) {
            p.insert("date", "2026-01-02 03:04:05");
            ++sequence;
            whole.ingestPayload(p, sequence);
            const DevtoolsDumpStore::ParsedDump read =
                DevtoolsDumpStore::readForIntake(QJsonDocument(p).toJson(QJsonDocument::Compact));
            // The intake gives back either text with facts or a parsed object, and the unit has a
            // matching entry for each. Both units get the same sequence number for the same
            // payload, so their ranges stay comparable.
            if (read.text) {
                kept.ingestKeptDump(read.facts, sequence);
                if (read.facts.query) ++keptStatements;
            } else {
                QVERIFY(read.object);
                kept.ingestPayload(*read.object, sequence);
            }
        }
        // The list holds fifteen statements, the log and the dump. All fifteen must have gone the
        // kept way, even the one without data; otherwise the comparisons below would partly set
        // whole payloads against whole payloads.
        QCOMPARE(keptStatements, int(payloads.size()) - 2);
        QCOMPARE(kept.queryCount, whole.queryCount);
        QCOMPARE(kept.queryTime, whole.queryTime);
        QCOMPARE(kept.payloadCount, whole.payloadCount);
        // This check and the one for findings below keep the test from passing on two units that
        // are equal because they are nearly empty.
        QVERIFY(whole.statementOrder.size() >= 6);
        QCOMPARE(groupsOf(kept), groupsOf(whole));
        const QJsonObject expected = summarize(whole).jsonObject(true);
        QVERIFY(!expected.value("findings").toArray().isEmpty());
        QCOMPARE(QJsonDocument(summarize(kept).jsonObject(true)).toJson(), QJsonDocument(expected).toJson());
    }

    // Checks that a payload reaches the right counters by its type and, for tables, by its name.
    // Seven payloads go in: two dumps, three responses and two job events.
    void payloadDispatch()
    {
        InsightsUnit u = newUnit();
        u.ingestPayload(dumpPayload(true), 5);
        QJsonObject ddAsNumber = dumpPayload();
        ddAsNumber["data"] = QJsonObject{{"dd", 1}};
        u.ingestPayload(ddAsNumber, 9);
        QCOMPARE(u.dumpCount, qint64(2));
        QVERIFY(u.sawDD);
        QCOMPARE(u.firstSeq, std::optional<qint64>(5));
        QCOMPARE(u.lastSeq, std::optional<qint64>(9));

        auto table = [](const QString& name, const QJsonObject& data) {
            return QJsonObject{{"payload_type", "table"}, {"payload_name", name}, {"data", data}};
        };
        // Three forms of a duration are added up: the text "250.5ms" gives 250.5, the boolean
        // gives nothing and the number 12 gives 12, so the sum is 262.5. All three still count as
        // responses, whether or not a time could be read.
        u.ingestPayload(table("Response", {{"Duration", "250.5ms"}}), std::nullopt);
        u.ingestPayload(table("Response", {{"Duration", true}}), std::nullopt);
        u.ingestPayload(table("Response", {{"Duration", 12}}), std::nullopt);
        QCOMPARE(u.responseCount, qint64(3));
        QCOMPARE(u.responseTime, 262.5);
        // The event is recognised with its namespace and without it. The first failure is the one
        // kept, so the second, for job B, changes nothing, and the exception stays one unsplit
        // text at this stage.
        u.ingestPayload(table("Job", {{"Event", "Torvane\\Queue\\Events\\JobFailed"}, {"Job", "A"}, {"Exception", "E: one"}}), {});
        u.ingestPayload(table("Job", {{"Event", "JobFailed"}, {"Job", "B"}, {"Exception", "F: two"}}), {});
        QCOMPARE(u.failedJobPayload->job, std::optional<QString>(QStringLiteral("A")));
        QCOMPARE(u.failedJobPayload->exception, std::optional<QString>(QStringLiteral("E: one")));
        QCOMPARE(u.payloadCount, qint64(7));
    }

    void labelsAndTooling()
    {
        InsightsUnit u = newUnit();
        DumpRequestEnvelope e = webEnvelope();
        // One segment is a UUID and one a plain number; both become {id}, so requests for
        // different records share one label.
        e.uri = QStringLiteral("/orders/123e4567-e89b-12d3-a456-426614174000/items/7");
        u.absorbEnvelope(e, 1, 1, 1);
        QCOMPARE(u.label(), QStringLiteral("GET /orders/{id}/items/{id}"));

        InsightsUnit bare = newUnit();
        DumpRequestEnvelope web;
        web.kind = QStringLiteral("web");
        bare.absorbEnvelope(web, 1, 1, 1);
        QCOMPARE(bare.label(), QStringLiteral("request"));

        InsightsUnit job = newUnit();
        // The label shortens the class to its last part for reading, while the route key keeps the
        // full name, so two classes with the same short name in different namespaces remain apart.
        DumpRequestEnvelope j;
        j.kind = QStringLiteral("job");
        j.job = DumpRequestEnvelope::Job{QStringLiteral("App\\Jobs\\SendMail"), {}, {}, {}, {}, {}, {}};
        job.absorbEnvelope(j, 1, 1, 1);
        QCOMPARE(job.label(), QStringLiteral("job SendMail"));
        QCOMPARE(job.routeKey(), QStringLiteral("App\\Jobs\\SendMail"));

        // A tooling request is recognised either by its path or by the controller its route names.
        // An empty action leaves the route unset, so that the path alone decides.
        auto tooling = [](const QString& path, const QString& action) {
            InsightsUnit t = newUnit();
            DumpRequestEnvelope e = webEnvelope();
            e.uri = path;
            if (!action.isEmpty()) e.route = DumpRequestEnvelope::Route{{}, {}, action};
            t.absorbEnvelope(e, 1, 1, 1);
            return t.isToolingRequest();
        };
        QVERIFY(tooling("/halvard/api/stats", {}));
        QVERIFY(tooling("/_debugbar", {}));
        // The path must match up to the end of a segment: a longer word that merely begins with
        // the same letters is an ordinary page.
        QVERIFY(!tooling("/halvardish", {}));
        QVERIFY(tooling("/home", "Torvane\\Vistrel\\Http\\Controllers\\HomeController"));
    }

    void literalGroups()
    {
        // Ten runs with ten values: one statement, ten literal groups.
        InsightsUnit distinct = newUnit();
        for (int i = 1; i <= 10; ++i) distinct.ingestPayload(queryPayload(kSelect, QJsonArray{i}, 1), std::nullopt);
        QCOMPARE(distinct.statementGroups.size(), 1);
        QCOMPARE(distinct.statementGroups.begin()->count, qint64(10));
        QCOMPARE(distinct.statementGroups.begin()->literals.size(), 10);
        QCOMPARE(distinct.literalGroups.size(), 10);

        // Ten runs with one value: one literal group; its example comes with the second run.
        InsightsUnit same = newUnit();
        same.ingestPayload(queryPayload(kSelect, QJsonArray{5}, 1), {});
        // The first run leaves no example in the literal group; it is stored only when the literal
        // repeats. Code that reads the example has to allow for its absence in a group with one
        // run.
        QVERIFY(!same.literalGroups.begin()->exampleSQL);
        for (int i = 2; i <= 10; ++i) same.ingestPayload(queryPayload(kSelect, QJsonArray{5}, 1), {});
        QCOMPARE(same.statementGroups.size(), 1);
        QCOMPARE(same.statementGroups.begin()->literals.size(), 1);
        QCOMPARE(same.literalGroups.size(), 1);
        QCOMPARE(same.literalGroups.begin()->count, qint64(10));
        QCOMPARE(same.literalGroups.begin()->exampleSQL, std::optional<QString>(kSelect));
        QCOMPARE(same.literalGroups.begin()->exampleBindings, QJsonValue(QJsonArray{5}));

        // The same statement from two places: two statement groups, one literal group.
        InsightsUnit places = newUnit();
        places.ingestPayload(queryPayload(kSelect, QJsonArray{5}, 1, "/srv/shop/app/A.php:1"), {});
        places.ingestPayload(queryPayload(kSelect, QJsonArray{5}, 1, "/srv/shop/app/B.php:2"), {});
        places.ingestPayload(queryPayload(kSelect, QJsonArray{5}, 1, "/srv/shop/app/B.php:2"), {});
        QCOMPARE(places.statementGroups.size(), 2);
        QCOMPARE(places.literalGroups.size(), 1);
        // Taking the type from the member keeps both sides of the comparison the same type, even
        // if the container used for places is changed.
        const decltype(InsightsUnit::LiteralGroup::places) expectedPlaces{{"app/A.php:1", 1}, {"app/B.php:2", 2}};
        QCOMPARE(places.literalGroups.begin()->places, expectedPlaces);
        // More places than are held in place, and a place met again after them: counted
        // where it was first met, in the order of first meeting.
        places.ingestPayload(queryPayload(kSelect, QJsonArray{5}, 1, "/srv/shop/app/C.php:3"), {});
        places.ingestPayload(queryPayload(kSelect, QJsonArray{5}, 1, "/srv/shop/app/A.php:1"), {});
        places.ingestPayload(queryPayload(kSelect, QJsonArray{5}, 1, "/srv/shop/app/D.php:4"), {});
        const decltype(InsightsUnit::LiteralGroup::places) morePlaces{
            {"app/A.php:1", 2}, {"app/B.php:2", 2}, {"app/C.php:3", 1}, {"app/D.php:4", 1}};
        QCOMPARE(places.literalGroups.begin()->places, morePlaces);
        // The group's count is the sum over its places: 2 + 2 + 1 + 1 = 6.
        QCOMPARE(places.literalGroups.begin()->count, qint64(6));
    }

    // A fractional binding gives a run no literal key that a second run could share, so two runs
    // with 1.5 count as two literals in their statement and make no literal group. Bindings that
    // were not sent and an empty list are different literals, which gives the second unit two
    // groups.
    void fallbackKeysAndBindings()
    {
        InsightsUnit u = newUnit();
        u.ingestPayload(queryPayload(kSelect, QJsonArray{1.5}, 1), {});
        u.ingestPayload(queryPayload(kSelect, QJsonArray{1.5}, 1), {});
        QCOMPARE(u.statementGroups.begin()->literals.size(), 2);   // each its own literal
        QCOMPARE(u.literalGroups.size(), 0);

        InsightsUnit b = newUnit();
        b.ingestPayload(queryPayload(kSelect, QJsonValue(QJsonValue::Undefined), 1), {});
        b.ingestPayload(queryPayload(kSelect, QJsonArray(), 1), {});
        QCOMPARE(b.literalGroups.size(), 2);
    }

    // Four statements run, but only the users one is grouped. The others still count towards the
    // totals, 3 + 150 + 1 + 1 = 155 ms, so query numbers and group counts are not expected to add
    // up.
    void untrackedQueries()
    {
        InsightsUnit u = newUnit();
        u.ingestPayload(queryPayload("set names utf8mb4", {}, 3), {});
        u.ingestPayload(queryPayload(kSelect, QJsonArray{1}, 150), {});
        QJsonObject session = queryPayload("select * from accounts where id = ?", QJsonArray{1}, 1);
        QJsonObject data = session["data"].toObject();
        data["via"] = "Session";
        session["data"] = data;
        u.ingestPayload(session, {});
        u.ingestPayload(queryPayload("select * from sessions where id = ?", QJsonArray{1}, 1), {});
        QCOMPARE(u.queryCount, qint64(4));
        QCOMPARE(u.queryTime, 155.0);
        QCOMPARE(u.statementGroups.size(), 1);
        QVERIFY(!u.statementGroups.begin()->startsConnection);   // the option statement opened the connection
    }

    void shapeTextIsOnlyACacheKey()
    {
        InsightsUnit u = newUnit();
        QJsonObject a = queryPayload("select * from a where x = ?", QJsonArray{1}, 1);
        QJsonObject b = queryPayload("select * from b where y = ?", QJsonArray{1}, 1);
        // The loop goes over pointers because a braced list of the objects themselves would hold
        // copies, and the shape would never reach `a` and `b`.
        for (QJsonObject* p : {&a, &b}) {
            QJsonObject d = (*p)["data"].toObject();
            d["shape"] = "same";
            (*p)["data"] = d;
        }
        u.ingestPayload(a, {});
        u.ingestPayload(b, {});
        QCOMPARE(u.statementGroups.size(), 1);
        // Two different statements share one shape text, and the unit trusts it: the second joins
        // the group of the first, whose table stays in place. A loader must therefore not reuse a
        // shape text for another statement within a request.
        QCOMPARE(u.statementGroups.begin()->shape.table, QStringLiteral("a"));
    }

    void restMaxAndCaps()
    {
        InsightsUnit one = newUnit();
        one.ingestPayload(queryPayload(kSelect, QJsonArray{1}, 5), {});
        // With a single run there is no rest to take a maximum from, and -1 marks that. Zero would
        // not do as the mark, since a run can take 0 ms.
        QCOMPARE(one.statementGroups.begin()->restMaxTime, -1.0);
        InsightsUnit three = newUnit();
        three.ingestPayload(queryPayload(kSelect, QJsonArray{1}, 5), {});
        // The trailing blank leaves the statement in the same group but makes its raw text
        // recognisable. Runs two and three tie at 9 ms, and the check on the text shows that the
        // earlier one is kept. The first run, at 5 ms, is not part of the rest.
        three.ingestPayload(queryPayload(kSelect + " ", QJsonArray{2}, 9), {});
        three.ingestPayload(queryPayload(kSelect, QJsonArray{3}, 9), {});
        QCOMPARE(three.statementGroups.begin()->restMaxTime, 9.0);
        QCOMPARE(three.statementGroups.begin()->restMaxSQL, kSelect + " ");

        InsightsUnit capped = newUnit();
        // Filling the unit exactly to the limit must not mark it truncated; only the next new
        // statement does. That one gets no statement group, but it still makes a literal group,
        // hence the limit plus one below.
        for (int i = 0; i < InsightsUnit::maxStatementGroups; ++i)
            capped.ingestPayload(queryPayload(QStringLiteral("select * from t%1").arg(i), {}, 1), {});
        QVERIFY(!capped.truncated);
        capped.ingestPayload(queryPayload(QStringLiteral("select * from overflow"), {}, 1), {});
        QVERIFY(capped.truncated);
        QCOMPARE(capped.statementGroups.size(), InsightsUnit::maxStatementGroups);
        QCOMPARE(capped.literalGroups.size(), InsightsUnit::maxStatementGroups + 1);   // its literal group still made
    }

    // Three messages fall into one group: the level is compared without regard to case, the long
    // numbers become placeholders, and the connection and SQL text at the end is cut off. The
    // warning makes no group, which is why one group with a count of 3 is expected.
    void logGroups()
    {
        InsightsUnit u = newUnit();
        u.ingestPayload(logPayload("ERROR", "Order 12345678901234567890 failed"), {});
        u.ingestPayload(logPayload("error", "Order 98765432109876543210 failed"), {});
        u.ingestPayload(logPayload("error", "Order 98765432109876543210 failed (Connection: mysql, SQL: x)"), {});
        u.ingestPayload(logPayload("warning", "ignored"), {});
        QCOMPARE(u.logGroups.size(), 1);
        QCOMPARE(u.logGroups.begin()->count, qint64(3));
        QCOMPARE(u.logGroups.begin()->level, QStringLiteral("error"));
        QCOMPARE(u.logGroups.begin()->messageFingerprint, QStringLiteral("Order ? failed"));
    }

    // Findings.

    void nPlusOneAndDuplicates()
    {
        // The envelope is needed for this finding: it makes the unit a web request, while a unit
        // known only to run under the cli SAPI gets neither of the two findings tested here, as
        // paginationAndKindsLimitQueryFindings() shows.
        InsightsUnit n = newUnit();
        n.absorbEnvelope(webEnvelope(), 1, 1, 1);
        for (int i = 1; i <= 5; ++i) n.ingestPayload(queryPayload(kSelect, QJsonArray{i}, 2), {});
        InsightsUnitSummary s = summarize(n);
        QCOMPARE(s.findings.size(), 1);
        const InsightsFinding& f = s.findings.first();
        QCOMPARE(f.kind, QStringLiteral("n_plus_one"));
        QCOMPARE(f.count, qint64(5));
        QCOMPARE(f.distinct, std::optional<qint64>(5));
        QCOMPARE(f.severity, QStringLiteral("warning"));
        QCOMPARE(f.title, QStringLiteral("N+1: 5\u00D7 select * from users where id = ?"));
        QCOMPARE(f.location, std::optional<QString>(QStringLiteral("app/Http/Controllers/OrderController.php:24")));
        // The example shows the statement with the bindings of the first run, not of the last.
        QCOMPARE(f.example, std::optional<QString>(kSelect + " -- bindings: [1]"));
        QVERIFY(f.id.startsWith(QStringLiteral("n_plus_one:")));

        InsightsUnit d = newUnit();
        d.absorbEnvelope(webEnvelope(), 1, 1, 1);
        // Same statement and same number of runs as above, but always the value 7. What separates
        // the two kinds is the number of distinct values: five make an N+1, one makes a duplicate.
        for (int i = 1; i <= 5; ++i) d.ingestPayload(queryPayload(kSelect, QJsonArray{7}, 2), {});
        s = summarize(d);
        QCOMPARE(s.findings.size(), 1);
        QCOMPARE(s.findings.first().kind, QStringLiteral("duplicate_query"));
        QCOMPARE(s.findings.first().count, qint64(5));
        QCOMPARE(s.findings.first().title, QStringLiteral("Duplicate query: 5\u00D7 select * from users where id = ? from 1 place"));
        QCOMPARE(s.findings.first().hint, std::optional<QString>(QStringLiteral(
            "The same query with the same values runs 5\u00D7 in one request. Run it once and reuse the result.")));
    }

    // Statements that only WordPress core runs (its options read one by one on every
    // page) are shown for information; the same statements from the site's own code
    // stay the site's warning.
    void platformCoreStatements_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("places");   // one place per execution group
        QTest::addColumn<QString>("severity");
        QTest::addColumn<bool>("actionable");
        const QString option = QStringLiteral("/srv/shop/wp-includes/option.php:172");
        const QString settings = QStringLiteral("/srv/shop/wp-settings.php:695");
        const QString theme = QStringLiteral("/srv/shop/wp-content/themes/plain/functions.php:9");
        QTest::newRow("n+1 in wp-includes") << "n_plus_one" << QStringList{option} << "info" << false;
        QTest::newRow("n+1 from a core script") << "n_plus_one" << QStringList{settings} << "info" << false;
        QTest::newRow("n+1 in a theme") << "n_plus_one" << QStringList{theme} << "warning" << true;
        QTest::newRow("duplicate from two core places") << "duplicate_query" << QStringList{option, settings} << "info" << false;
        // One place outside the core is enough to make the finding a warning again, even though
        // half of the runs come from the core.
        QTest::newRow("duplicate from core and a theme") << "duplicate_query" << QStringList{option, theme} << "warning" << true;
        QTest::newRow("slow query in wp-admin") << "slow_query" << QStringList{"/srv/shop/wp-admin/includes/post.php:30"}
                                                << "info" << false;
        QTest::newRow("slow query in a plugin") << "slow_query" << QStringList{"/srv/shop/wp-content/plugins/p/p.php:5"}
                                                << "warning" << true;
    }
    void platformCoreStatements()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, places);
        QFETCH(QString, severity);
        QFETCH(bool, actionable);
        const QString sql = QStringLiteral("SELECT option_value FROM wp_options WHERE option_name = ? LIMIT 1");
        InsightsUnit u = newUnit();
        u.absorbEnvelope(webEnvelope(), 1, 1, 1);
        // A first statement on the connection, so that the slow one is not its setup.
        u.ingestPayload(queryPayload("select 1", {}, 0, places.first(), "wpdb"), {});
        for (const QString& place : places) {
            for (int i = 1; i <= 4; ++i) {
                // The values steer the kind: 1 to 4 for the N+1 rows, and the same 7 each time for
                // the others. The slow rows use 500 ms in place of 1 ms.
                const QJsonValue values = kind == QLatin1String("n_plus_one") ? QJsonArray{i} : QJsonArray{7};
                u.ingestPayload(queryPayload(sql, values, kind == QLatin1String("slow_query") ? 500 : 1, place, "wpdb"), {});
            }
        }
        InsightsConfig c;
        // The slow rows repeat one literal four times, which would otherwise be a duplicate as
        // well. Raising the limit to 100 leaves only the slow query to judge.
        if (kind == QLatin1String("slow_query")) c.duplicateMinRepeats = 100;
        const InsightsUnitSummary summary = summarize(u, c);
        const InsightsFinding* f = findingOf(summary, kind);
        QVERIFY(f);
        QCOMPARE(f->severity, severity);
        QCOMPARE(f->actionable, actionable);
        // The core's hint has to appear exactly when the finding is not actionable, so one
        // comparison checks both directions.
        QCOMPARE(f->hint == platformCoreHint(), !actionable);
    }

    void duplicatesAlreadyReportedAsNPlusOne()
    {
        InsightsUnit u = newUnit();
        u.absorbEnvelope(webEnvelope(), 1, 1, 1);
        // Seven runs with four distinct values, 1, 2, 3 and 9, make the statement an N+1. The
        // value 9 alone runs four times, enough for a duplicate, but those runs already belong to
        // the reported statement and are not reported a second time.
        for (int i = 1; i <= 3; ++i) u.ingestPayload(queryPayload(kSelect, QJsonArray{i}, 1), {});
        for (int i = 0; i < 4; ++i) u.ingestPayload(queryPayload(kSelect, QJsonArray{9}, 1), {});
        InsightsUnitSummary s = summarize(u);
        QVERIFY(findingOf(s, "n_plus_one"));
        QVERIFY(!findingOf(s, "duplicate_query"));

        InsightsUnit two = newUnit();
        two.absorbEnvelope(webEnvelope(), 1, 1, 1);
        // Each place runs the statement only twice. The duplicate is found because a literal is
        // counted over all its places, 2 + 2 = 4, and the finding then lists both.
        for (int i = 0; i < 2; ++i) two.ingestPayload(queryPayload(kSelect, QJsonArray{9}, 1, "/srv/shop/app/A.php:1"), {});
        for (int i = 0; i < 2; ++i) two.ingestPayload(queryPayload(kSelect, QJsonArray{9}, 1, "/srv/shop/vendor/x/B.php:2"), {});
        s = summarize(two);
        const InsightsFinding* dup = findingOf(s, "duplicate_query");
        QVERIFY(dup);
        QCOMPARE(dup->locations->size(), 2);
        QVERIFY(dup->title.endsWith(QStringLiteral("from 2 places")));
        QCOMPARE(dup->location, std::optional<QString>(QStringLiteral("app/A.php:1")));
        QCOMPARE(dup->locationClass, std::optional<InsightsLocationClass>(InsightsLocationClass::app));
    }

    void paginationAndKindsLimitQueryFindings()
    {
        // The offsets 0, 10, 20, 30 and 40 give five distinct bindings, just as an N+1 would.
        // Reading a table page by page is not reported as one.
        InsightsUnit page = newUnit();
        page.absorbEnvelope(webEnvelope(), 1, 1, 1);
        for (int i = 0; i < 5; ++i)
            page.ingestPayload(queryPayload("select * from posts limit ? offset ?", QJsonArray{10, i * 10}, 1), {});
        QVERIFY(!findingOf(summarize(page), "n_plus_one"));

        // Packs three kinds of trouble into one unit: slow runs with distinct values, a repeated
        // literal and a logged error. Whatever is absent from the summary was held back by the
        // kind or the command, not by a lack of cause.
        auto unitOf = [](const QString& kind, const QString& command) {
            InsightsUnit u = newUnit();
            DumpRequestEnvelope e;
            e.kind = kind;
            if (!command.isEmpty()) e.command = command;
            e.sapi = QStringLiteral("cli");
            u.absorbEnvelope(e, 1, 1, 1);
            for (int i = 1; i <= 5; ++i) u.ingestPayload(queryPayload(kSelect, QJsonArray{i}, 150), {});
            for (int i = 1; i <= 5; ++i) u.ingestPayload(queryPayload("select * from t where a = ?", QJsonArray{1}, 1), {});
            u.ingestPayload(logPayload("error", "boom"), {});
            return u;
        };
        // For this command all the query findings are held back, the slow ones too, and only the
        // logged error remains.
        const InsightsUnitSummary skip = summarize(unitOf("command", "migrate"));
        QCOMPARE(skip.findings.size(), 1);
        QCOMPARE(skip.findings.first().kind, QStringLiteral("error"));

        // Here the envelope names the SAPI but no kind or command. The limits are narrower than
        // for the skipped command: slow queries are still reported, while repeated ones are not.
        InsightsUnit cliUnit = newUnit();
        DumpRequestEnvelope cliEnvelope;
        cliEnvelope.sapi = QStringLiteral("cli");
        cliUnit.absorbEnvelope(cliEnvelope, 1, 1, 1);
        for (int i = 1; i <= 5; ++i) cliUnit.ingestPayload(queryPayload(kSelect, QJsonArray{i}, 150), {});
        const InsightsUnitSummary cli = summarize(cliUnit);
        QVERIFY(findingOf(cli, "slow_query"));
        QVERIFY(!findingOf(cli, "n_plus_one"));
        QVERIFY(!findingOf(cli, "duplicate_query"));
    }

    void slowQueriesAndConnectionSetup()
    {
        // The slow run comes first on its connection and the three quick ones follow in the same
        // group. Only the run over the threshold enters the finding's count, which is why 1 is
        // expected and not 4.
        auto build = [](const QString& kind) {
            InsightsUnit u = newUnit();
            DumpRequestEnvelope e = webEnvelope();
            e.kind = kind;
            u.absorbEnvelope(e, 1, 1, 1);
            u.ingestPayload(queryPayload(kSelect, QJsonArray{1}, 150), {});
            for (int i = 0; i < 3; ++i) u.ingestPayload(queryPayload(kSelect, QJsonArray{1}, 5), {});
            return u;
        };
        InsightsConfig c;
        // Four runs with one value would also be a duplicate query; the limit of 10 keeps that
        // finding out.
        c.duplicateMinRepeats = 10;
        const InsightsUnitSummary web = summarize(build("web"), c);
        const InsightsFinding* setup = findingOf(web, "slow_query");
        QVERIFY(setup);
        QCOMPARE(setup->count, qint64(1));
        QCOMPARE(setup->connectionSetup, std::optional<bool>(true));
        QCOMPARE(setup->severity, QStringLiteral("info"));
        QVERIFY(!setup->actionable);
        QVERIFY(setup->title.endsWith(QStringLiteral(" (includes connection setup)")));
        QCOMPARE(setup->hint, std::optional<QString>(QStringLiteral(
            "This was the first query on the sqlite connection, so its time includes connecting to the database.")));

        // The payloads are the same and only the kind differs. In a job the first slow query is
        // not put down to connecting, so the finding stays an ordinary one with the plain title.
        const InsightsUnitSummary job = summarize(build("job"), c);
        const InsightsFinding* ordinary = findingOf(job, "slow_query");
        QVERIFY(ordinary);
        QCOMPARE(ordinary->connectionSetup, std::optional<bool>(false));
        QCOMPARE(ordinary->title, QStringLiteral("Slow query: 150 ms ") + kSelect);

        // Exactly at the thresholds counts.
        InsightsUnit edge = newUnit();
        edge.absorbEnvelope(webEnvelope(true, 200, 1000), 1, 1, 1);
        // This quick statement takes the place of the first on its connection, so the one of
        // exactly 100 ms is judged as an ordinary slow query. The request's 1000 ms sits on its
        // own threshold in the same way.
        edge.ingestPayload(queryPayload("select 1", {}, 0), {});
        edge.ingestPayload(queryPayload(kSelect, QJsonArray{1}, 100), {});
        const InsightsUnitSummary atEdge = summarize(edge);
        QVERIFY(findingOf(atEdge, "slow_query"));
        QVERIFY(findingOf(atEdge, "slow_request"));
        InsightsUnit debugged = newUnit();
        DumpRequestEnvelope withDebugger = webEnvelope(true, 200, 5000);
        // With the debugger's flag set, even 5000 ms gives no slow request, since time spent under
        // a debugger says little about the application.
        withDebugger.xdebug = true;
        debugged.absorbEnvelope(withDebugger, 1, 1, 1);
        QVERIFY(!findingOf(summarize(debugged), "slow_request"));
    }

    // A status of 500 or above is a finding unless a dump accounts for it. After "dd" it never is
    // in these rows; after a plain dump it depends on final markers, without which the finding is
    // dropped. The 404 row shows that client errors are left alone.
    void statusFindings_data()
    {
        QTest::addColumn<qint64>("status");
        QTest::addColumn<bool>("finalSupport");
        QTest::addColumn<bool>("dump");
        QTest::addColumn<bool>("dd");
        QTest::addColumn<bool>("finding");
        QTest::newRow("500 with a dump, no final markers") << qint64(500) << false << true << false << false;
        QTest::newRow("500 with a dump, final markers") << qint64(500) << true << true << false << true;
        QTest::newRow("503 after dd") << qint64(503) << true << true << true << false;
        QTest::newRow("502 plain") << qint64(502) << false << false << false << true;
        QTest::newRow("404") << qint64(404) << true << false << false << false;
    }
    void statusFindings()
    {
        QFETCH(qint64, status);
        QFETCH(bool, finalSupport);
        QFETCH(bool, dump);
        QFETCH(bool, dd);
        QFETCH(bool, finding);
        InsightsUnit u = newUnit();
        DumpRequestEnvelope e = webEnvelope(true, status);
        // Clearing the marker, rather than setting it to false, is what makes the unit one without
        // final support; false would still count as support.
        if (!finalSupport) e.final.reset();
        u.absorbEnvelope(e, 1, 1, 1);
        if (dump) u.ingestPayload(dumpPayload(dd), {});
        const InsightsUnitSummary s = summarize(u);
        const InsightsFinding* f = findingOf(s, "error");
        // Compares presence with the expected flag, so the row fails both when a finding is absent
        // and when there is one too many.
        QCOMPARE(f != nullptr, finding);
        if (f) {
            QCOMPARE(f->title, QStringLiteral("HTTP %1 response").arg(status));
            QCOMPARE(f->fingerprint, std::optional<QString>(QStringLiteral("status:%1").arg(status)));
        }
        // An error logged by the request replaces the status finding.
        u.ingestPayload(logPayload("critical", "down"), {});
        // This holds for every row, the 404 and the "dd" ones included: the logged error is then
        // the only finding, so a failing request is not reported twice.
        const InsightsUnitSummary logged = summarize(u);
        QCOMPARE(logged.findings.size(), 1);
        QVERIFY(logged.findings.first().title.startsWith(QStringLiteral("Logged critical: down")));
    }

    // One failure can reach the unit by up to three roads: the envelope's job, a logged exception
    // and a job event. Each case checks that a single finding comes out, and which road provides
    // its title, example and hint.
    void failedJobs()
    {
        auto jobUnit = [] {
            InsightsUnit u = newUnit();
            DumpRequestEnvelope e;
            e.kind = QStringLiteral("job");
            e.final = true;
            e.job = DumpRequestEnvelope::Job{QStringLiteral("App\\Jobs\\Charge"), QStringLiteral("9f1c"), {}, {}, 1,
                                             QStringLiteral("failed"),
                                             DumpRequestEnvelope::JobException{QStringLiteral("App\\Exceptions\\PaymentFailed"),
                                                                              QStringLiteral("card declined")}};
            u.absorbEnvelope(e, 1, 1, 1);
            return u;
        };
        InsightsUnit withLog = jobUnit();
        // The log names the same exception as the envelope. The log's finding is kept, and it
        // takes over the job's retry command with its id, so nothing useful is lost with the
        // finding that was dropped.
        withLog.ingestPayload(logPayload("error", "card declined", "App\\Exceptions\\PaymentFailed"), {});
        InsightsUnitSummary s = summarize(withLog);
        QCOMPARE(s.findings.size(), 1);
        QCOMPARE(s.findings.first().title, QStringLiteral("Logged error: card declined (PaymentFailed)"));
        QVERIFY(s.findings.first().hint->startsWith(QStringLiteral("The exception's message and stack trace are in the log")));
        QVERIFY(s.findings.first().hint->endsWith(QStringLiteral("rerun the job with \"php ostrel queue:retry 9f1c\".")));

        // Without a log the job itself is the finding. Its title uses short class names, while the
        // fingerprint keeps the full ones, so jobs of the same short name do not fall together.
        s = summarize(jobUnit());
        QCOMPARE(s.findings.size(), 1);
        QCOMPARE(s.findings.first().title, QStringLiteral("Job failed: Charge (PaymentFailed)"));
        QCOMPARE(s.findings.first().example, std::optional<QString>(QStringLiteral("card declined")));
        QCOMPARE(s.findings.first().fingerprint,
                 std::optional<QString>(QStringLiteral("job_failed:App\\Jobs\\Charge:App\\Exceptions\\PaymentFailed")));

        // From a failed-job event of a loader without final markers, without a class.
        InsightsUnit evented = newUnit();
        DumpRequestEnvelope e;
        e.kind = QStringLiteral("job");
        evented.absorbEnvelope(e, 1, 1, 1);
        // The exception comes as one text and is split at its first colon: RuntimeException is the
        // class and "a: b", inner colon included, the message. With no class or id known, the
        // title falls back to "job" and the hint says how to look the id up.
        evented.ingestPayload(QJsonObject{{"payload_type", "table"}, {"payload_name", "Job"},
                                          {"data", QJsonObject{{"Event", "JobFailed"}, {"Exception", "RuntimeException: a: b"}}}}, {});
        s = summarize(evented);
        QCOMPARE(s.findings.size(), 1);
        QCOMPARE(s.findings.first().title, QStringLiteral("Job failed: job (RuntimeException)"));
        QCOMPARE(s.findings.first().example, std::optional<QString>(QStringLiteral("a: b")));
        QVERIFY(s.findings.first().hint->endsWith(QStringLiteral("and its id from \"php ostrel queue:failed\".")));
    }

    void slowRequestBreakdown()
    {
        // Every unit lasts 1200 ms; only the shares differ. An HTTP time of 0 sends no Response
        // payload at all, which is why the first title has no HTTP part.
        auto unit = [](double queryMs, double httpMs) {
            InsightsUnit u = newUnit();
            u.absorbEnvelope(webEnvelope(true, 200, 1200), 1, 1, 1);
            u.ingestPayload(queryPayload("select 1", {}, queryMs), {});
            if (httpMs > 0)
                u.ingestPayload(QJsonObject{{"payload_type", "table"}, {"payload_name", "Response"}, {"data", QJsonObject{{"Duration", httpMs}}}}, {});
            return u;
        };
        InsightsConfig c;
        // Out of reach for any query here, so the long database times show up in the request's
        // breakdown and not as findings of their own.
        c.slowQueryMs = 1e9;
        const InsightsFinding* f = nullptr;
        InsightsUnitSummary s = summarize(unit(900, 0), c);
        f = findingOf(s, "slow_request");
        QVERIFY(f);
        // The parts are database, HTTP and the application's remainder: 1200 - 900 - 0 = 300.
        QCOMPARE(f->breakdown, std::optional<InsightsFinding::Breakdown>(InsightsFinding::Breakdown{900, 0, 300}));
        QCOMPARE(f->title, QStringLiteral("Slow request: 1200 ms (DB 900 ms \u00B7 app 300 ms)"));
        QVERIFY(f->hint->startsWith(QStringLiteral("Most of the time is spent in database queries (900 ms over 1 query)")));
        // Queries may add up to more than the request lasted; 1200 - 1500 would be negative, and
        // the application's share stops at 0.
        s = summarize(unit(1500, 0), c);
        QCOMPARE(findingOf(s, "slow_request")->breakdown->applicationMs, 0.0);
        s = summarize(unit(100, 700), c, true);
        // The finding is looked up again because assigning the new summary ended the life of the
        // list that the old pointer led into. The last argument above marks a cold start, which
        // lowers the finding to information. The remainder is 1200 - 100 - 700 = 400.
        f = findingOf(s, "slow_request");
        QCOMPARE(f->title, QStringLiteral("Slow request: 1200 ms (DB 100 ms \u00B7 HTTP 700 ms \u00B7 app 400 ms)"));
        QVERIFY(f->hint->startsWith(QStringLiteral("This was the first request in a while")));
        QVERIFY(f->hint->contains(QStringLiteral("waiting for outgoing HTTP calls (700 ms, sum of call durations).")));
        QCOMPARE(f->severity, QStringLiteral("info"));
        QVERIFY(!f->actionable);
    }

    // Walks down the sort criteria one at a time by making the higher ones equal first: count,
    // then time, then id. The larger count and the longer time come first. Error findings precede
    // warnings whatever their counts.
    void ordering()
    {
        InsightsFinding a, b;
        a.severity = b.severity = QStringLiteral("warning");
        a.kind = b.kind = QStringLiteral("n_plus_one");
        a.count = 7;
        b.count = 3;
        QVERIFY(findingPrecedes(a, b));
        b.count = 7;
        b.timeMs = 1;
        QVERIFY(findingPrecedes(b, a));   // an absent time counts as 0
        a.timeMs = 1;
        // Severity, kind, count and time are now equal, so the id decides. An id that is the
        // beginning of another comes first.
        a.id = QStringLiteral("n_plus_one:a");
        b.id = QStringLiteral("n_plus_one:ab");
        QVERIFY(findingPrecedes(a, b));
        InsightsFinding err;
        err.severity = err.kind = QStringLiteral("error");
        QVERIFY(findingPrecedes(err, a));
    }

    // The rows show the order of the choices: what ran the statement is asked before its verb, the
    // kind of unit separates two readings of the same queue select, and without a via the jobs
    // table alone is enough to recognise a dispatch. A verb no rule knows gives no hint at all.
    void hints_data()
    {
        QTest::addColumn<QString>("via");
        QTest::addColumn<QString>("verb");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("start");   // "" for no hint
        QTest::newRow("cache before select") << "Cache" << "select" << "" << "web" << "Cache entries are read";
        QTest::newRow("queue insert") << "Queue" << "insert" << "" << "web" << "Jobs are dispatched";
        QTest::newRow("queue select in a job") << "Queue" << "select" << "" << "job" << "The job restores";
        QTest::newRow("queue select in a page") << "Queue" << "select" << "" << "web" << "Each job run with dispatchSync()";
        QTest::newRow("jobs table") << "" << "insert" << "jobs" << "web" << "Jobs are dispatched";
        QTest::newRow("validation") << "Validation" << "select" << "" << "web" << "A validation rule";
        QTest::newRow("update") << "" << "update" << "t" << "web" << "One update per item.";
        QTest::newRow("unknown verb") << "" << "call" << "" << "web" << "";
    }
    void hints()
    {
        QFETCH(QString, via);
        QFETCH(QString, verb);
        QFETCH(QString, table);
        QFETCH(QString, kind);
        QFETCH(QString, start);
        const auto v = via.isEmpty() ? std::nullopt : std::optional<QString>(via);
        // The raw kind is dereferenced unchecked, so a new row must use a kind name that the
        // conversion knows.
        const auto hint = nPlusOneHint(v, std::nullopt, verb, table, *insightsKindFromRawValue(kind));
        if (start.isEmpty()) QVERIFY(!hint);
        else QVERIFY2(hint && hint->startsWith(start), qPrintable(hint.value_or("none")));
        // Checked again for every row: a lazily loaded relation decides the hint whatever the
        // verb, the table or the kind of the row may be.
        QCOMPARE(*nPlusOneHint(std::nullopt, QStringLiteral("App\\Models\\Post"), verb, table, InsightsKind::web),
                 QStringLiteral("Lazy-loaded relation on Post inside a loop. Eager load it with ->with() (or ->load()) "
                                "where the Post models are fetched."));
        // The same queue select in a job has a text of its own as an N+1. As a duplicate it gets
        // the general one.
        QVERIFY(duplicateHint(std::optional<QString>("Queue"), std::nullopt, "select", "", 4, InsightsKind::job)
                    .startsWith(QStringLiteral("The same query with the same values runs 4\u00D7")));
    }

    // Large times lose their decimals, 250.4 becoming 250, while small ones keep one digit. The
    // value 4.25 is exact in binary and is expected as 4.3, so a formatter that rounds halves to
    // the even digit would fail here with 4.2.
    void titles()
    {
        QCOMPARE(slowQueryTitle(1, 250.4, "q"), QStringLiteral("Slow query: 250 ms q"));
        QCOMPARE(slowQueryTitle(3, 4.25, "q"), QStringLiteral("Slow query: 3\u00D7 up to 4.3 ms q"));
        const QString longShape = QString(300, u'x');
        // A statement of 300 characters is cut to 200 and an ellipsis is added after them, so the
        // title's statement part is 201 characters long.
        QCOMPARE(nPlusOneTitle(12, longShape), QStringLiteral("N+1: 12\u00D7 ") + QString(200, u'x') + QChar(0x2026));
        QCOMPARE(failedJobTitle(QString(), QString()), QStringLiteral("Job failed: job"));
        QCOMPARE(logHint("error", false), QStringLiteral("The full message and its context are in the log: run \"zenk "
                                                          "logs:read --level=error\" (MCP: logs action read)."));
    }

    // The status, duration and route have to come from one batch. The final chunk gave 200, and
    // the later chunk with 500 still counts as a chunk but must not replace or mix into what the
    // final said.
    void summaryTakesOneOutcome()
    {
        InsightsUnit u = newUnit();
        DumpRequestEnvelope first = envelope(true, 1);
        first.status = 200;
        first.durationMs = 10;
        first.route = DumpRequestEnvelope::Route{QStringLiteral("/orders"), {}, {}};
        QVERIFY(u.absorbEnvelope(first, 1, 1, 1));
        DumpRequestEnvelope later = envelope(false, 2);
        later.status = 500;
        u.absorbEnvelope(later, 1, 1, 2);
        const InsightsUnitSummary s = summarize(u);
        QCOMPARE(s.status, std::optional<qint64>(200));
        QCOMPARE(s.durationMs, std::optional<double>(10));
        QCOMPARE(s.route->uri, std::optional<QString>(QStringLiteral("/orders")));
        QCOMPARE(s.chunks, qint64(2));
    }

    void summaryJson()
    {
        InsightsUnit u = newUnit();
        DumpRequestEnvelope e = webEnvelope(true, 200, 80);
        // A handled time of 0 is present, not absent, so it is preferred to the duration of 80. It
        // cannot be divided by, and the database share becomes null.
        e.handledMs = 0;
        e.memoryPeak = 134217728;
        e.job = DumpRequestEnvelope::Job{QStringLiteral("J"), {}, {}, {}, {}, {}, DumpRequestEnvelope::JobException{QStringLiteral("E"), QStringLiteral("m")}};
        u.absorbEnvelope(e, 1, 1, 1);
        u.ingestPayload(queryPayload("select 1", {}, 3.14159), {});
        u.ingestPayload(logPayload("error", "one"), {});
        u.ingestPayload(logPayload("error", "one"), {});
        u.ingestPayload(logPayload("error", "two", {}, "/srv/shop/app/B.php:1"), {});
        InsightsUnitSummary s = summarize(u);
        QJsonObject o = s.jsonObject(false);
        QCOMPARE(o.size(), 30);
        QCOMPARE(o["queries"].toObject()["db_share"], QJsonValue());   // handled 0 wins over duration
        QCOMPARE(writeCompactJson(o["queries"].toObject()["time_ms"]), QByteArray("3.14"));
        QCOMPARE(writeCompactJson(o["memory_peak_mb"]), QByteArray("128"));
        QCOMPARE(o["memory_limit_mb"], QJsonValue());
        QCOMPARE(o["route"], QJsonValue());
        // Runs are counted here, not groups: "one" was logged twice and "two" once.
        QCOMPARE(o["errors"].toInteger(), qint64(3));
        // The short form leaves out the exception's message; only the full form, asked for with
        // true, carries it.
        QCOMPARE(o["job"].toObject()["exception"].toObject(), (QJsonObject{{"class", "E"}}));
        QCOMPARE(s.jsonObject(true)["job"].toObject()["exception"].toObject(), (QJsonObject{{"class", "E"}, {"message", "m"}}));
        QCOMPARE(o["kind"].toString(), QStringLiteral("web"));
        QCOMPARE(o["at"].toString(), QStringLiteral("1970-01-01T00:00:01Z"));

        // With the handled time gone the share is taken from the duration: 100 / 80 would be 1.25,
        // and it is held at 1.
        s.handledMs.reset();
        s.queryTimeMs = 100;
        QCOMPARE(s.jsonObject(false)["queries"].toObject()["db_share"].toDouble(), 1.0);
        // JSON has no infinity, so it is written as 0. A finite value that is too large is held at
        // ten to the power of 15, as the next lines show with 2e15.
        s.durationMs = std::numeric_limits<double>::infinity();
        QCOMPARE(writeCompactJson(s.jsonObject(false)["duration_ms"]), QByteArray("0"));
        s.durationMs = 2e15;
        QCOMPARE(writeCompactJson(s.jsonObject(false)["duration_ms"]), QByteArray("1000000000000000"));
    }

    // Covers the three ways a member can stay out of the JSON: never set, set to an empty text,
    // and reserved for the full form. Writers of new members need to choose which of these
    // applies.
    void findingJson()
    {
        InsightsFinding f;
        f.id = QStringLiteral("x:1");
        f.kind = QStringLiteral("slow_query");
        f.severity = QStringLiteral("info");
        f.title = QStringLiteral("t");
        f.count = 1;
        f.fingerprint = QString(1001, u'f');
        f.table = QString();
        f.example = QStringLiteral("e");
        QJsonObject o = f.jsonObject(false);
        // The limit is 1000 characters, with the ellipsis added on top. A text of exactly 1000,
        // tried at the end, passes unchanged.
        QCOMPARE(o["fingerprint"].toString(), QString(1000, u'f') + QChar(0x2026));
        QVERIFY(!o.contains("table"));
        QVERIFY(!o.contains("location"));
        QVERIFY(!o.contains("example"));
        QCOMPARE(f.jsonObject(true)["example"].toString(), QStringLiteral("e"));
        f.fingerprint = QString(1000, u'f');
        QCOMPARE(f.jsonObject(false)["fingerprint"].toString(), QString(1000, u'f'));
    }
};

// Runs the tests on a QCoreApplication, without a display. The moc output has to be included below
// because the class with Q_OBJECT is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(TestInsightsUnit)
#include "tst_insights_unit.moc"
