// Feeds arbitrary bytes to the "/payloads" batch and envelope decoder (checking that its
// fast readers agree with Qt's, and its reader of batch lists with its reader of one), to the intake's reading of each dump with its filing
// (checking it against Qt's reader and prepareFiling, on the body and on every payload;
// and the reading that keeps a dump as its text against that one)
// and to the payload handling that follows it (kinds, dump store filing); the same bytes to
// the reader of the records of "/payload-records", and every batch it read as records
// again (which must read back as that batch).
#include "capture/dumps/DevtoolsDumpStore.h"
#include "capture/dumps/DumpPayloadBatch.h"
#include "capture/dumps/DumpPayloadInfo.h"
#include "api/DumpsQuery.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <bit>

#include <cstddef>
#include <cstdlib>
#include <cstdint>

namespace {

// Equal and stored alike: integers stay integers, doubles keep their bits, members their order.
bool sameJson(const QJsonValue& a, const QJsonValue& b)
{
    if (a.type() != b.type()) return false;
    switch (a.type()) {
    case QJsonValue::Double: {
        const bool aInt = a.toVariant().typeId() == QMetaType::LongLong;
        if (aInt != (b.toVariant().typeId() == QMetaType::LongLong)) return false;
        return aInt ? a.toInteger() == b.toInteger()
                    : std::bit_cast<quint64>(a.toDouble()) == std::bit_cast<quint64>(b.toDouble());
    }
    case QJsonValue::String: return a.toString() == b.toString();
    case QJsonValue::Bool: return a.toBool() == b.toBool();
    case QJsonValue::Array: {
        const QJsonArray x = a.toArray(), y = b.toArray();
        if (x.size() != y.size()) return false;
        for (qsizetype i = 0; i < x.size(); ++i) {
            if (!sameJson(x.at(i), y.at(i))) return false;
        }
        return true;
    }
    case QJsonValue::Object: {
        const QJsonObject x = a.toObject(), y = b.toObject();
        if (x.keys() != y.keys()) return false;
        for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
            if (!sameJson(i.value(), j.value())) return false;
        }
        return true;
    }
    default: return true;
    }
}

// The intake's reading of a dump with its filing must give what Qt's reader followed by
// prepareFiling gives: the same object (or none), the same filing.
void checkParseForFiling(const QByteArray& text)
{
    QJsonParseError error;
    QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    const auto parsed = zenk::DevtoolsDumpStore::parseForFiling(text);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        if (parsed.object) std::abort();
        return;
    }
    QJsonObject reference = doc.object();
    doc = QJsonDocument();
    const auto filing = zenk::DevtoolsDumpStore::prepareFiling(reference);
    if (!parsed.object || !sameJson(*parsed.object, reference) || parsed.filing.sitePath != filing.sitePath
        || parsed.filing.requestID != filing.requestID || parsed.filing.idIndex != filing.idIndex)
        std::abort();
}

// The intake's reading, which keeps a dump the store files as its text, must leave in the
// store what reading every dump at once left (the same object with the same "id"), give the
// same filing and kinds, and show the insights the members they read of a dump.
void checkReadForIntake(const QByteArray& text)
{
    const auto before = zenk::DevtoolsDumpStore::parseForFiling(text);
    const auto now = zenk::DevtoolsDumpStore::readForIntake(text);
    // Its quick scan of a statement gives what reading the text in full gives.
    const auto full = zenk::DevtoolsDumpStore::readForIntakeInFull(text);
    if (full.object.has_value() != now.object.has_value() || (full.text != nullptr) != (now.text != nullptr)
        || !(full.facts == now.facts) || full.filing.sitePath != now.filing.sitePath
        || full.filing.requestID != now.filing.requestID || full.filing.idIndex != now.filing.idIndex
        || (full.object && !sameJson(*full.object, *now.object)))
        std::abort();
    if ((now.object.has_value() || now.text) != before.object.has_value() || (now.object && now.text)) std::abort();
    if (!before.object) return;
    if (now.filing.sitePath != before.filing.sitePath || now.filing.requestID != before.filing.requestID) std::abort();
    if (now.text) {
        // The intake gives a kept dump, statement or Request table the kind and query time
        // its object gives, and a statement the facts its object gives.
        const auto info = zenk::DumpPayloadInfo::fromPayload(before.object);
        const auto kept = zenk::DumpPayloadInfo::fromKept(now.facts);
        if (info.kind != kept.kind || info.queryTime != kept.queryTime) std::abort();
        const QJsonObject& object = *before.object;
        const QJsonValue type = object.value(QLatin1String("payload_type"));
        if (now.facts.dump != (type == QJsonValue(QStringLiteral("dump")))
            || now.facts.query.has_value() != (type == QJsonValue(QStringLiteral("executed_query"))))
            std::abort();
        if (now.facts.query && !(*now.facts.query == zenk::KeptQueryFacts::of(object))) std::abort();
        const QJsonValue date = object.value(QLatin1String("date"));
        const QJsonValue dd = object.value(QLatin1String("data")).toObject().value(QLatin1String("dd"));
        if (QJsonValue(now.facts.sitePath) != object.value(QLatin1String("site_path"))
            || now.facts.date != (date.isString() ? std::optional(date.toString()) : std::nullopt)
            || now.facts.dd != (now.facts.dump && dd.isBool() && dd.toBool()))
            std::abort();
    }
    zenk::DevtoolsDumpStore first, second;
    QList<QJsonObject> objects{*before.object};
    const auto kept = first.recordInPlace(objects, {before.filing}, true, false);
    QList<zenk::DevtoolsDumpStore::IntakeDump> intake{{now.object.value_or(QJsonObject()), now.text, now.filing}};
    const auto recorded = second.recordIntake(intake, true, false);
    if (recorded.first().has_value() != kept.first().has_value()) std::abort();
    const QList<QJsonObject> expected = first.allEntries();
    const QList<QJsonObject> actual = second.allEntries();
    if (actual.size() != expected.size() || (!actual.isEmpty() && !sameJson(actual.first(), expected.first()))) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    checkParseForFiling(bytes);
    checkReadForIntake(bytes);
    const auto batch = zenk::DumpPayloadBatch::decode(bytes);
    // The fast reader must read every body as Qt's reader does.
    const auto reference = zenk::DumpPayloadBatch::decodeWithQt(bytes);
    if (batch.has_value() != reference.has_value() || (batch && !(*batch == *reference))
        || (!batch && batch.error() != reference.error()))
        std::abort();
    // So must the intake's reader, which keeps the payloads as UTF-8.
    const auto utf8 = zenk::DumpPayloadBatchUtf8::decode(bytes);
    if (utf8.has_value() != reference.has_value() || (!utf8 && utf8.error() != reference.error()))
        std::abort();
    if (utf8) {
        if (utf8->requestID != reference->requestID || utf8->request != reference->request
            || utf8->payloads.size() != reference->payloads.size())
            std::abort();
        for (qsizetype i = 0; i < utf8->payloads.size(); ++i) {
            if (utf8->payloads.at(i) != reference->payloads.at(i).toUtf8()) std::abort();
            checkParseForFiling(utf8->payloads.at(i));
            checkReadForIntake(utf8->payloads.at(i));
        }
    }
    // The records route's reader takes any bytes; a malformed record is named inside them.
    const auto records = zenk::DumpPayloadBatchUtf8::decodeRecords(bytes);
    if (records.error && (records.error->offset < 0 || records.error->offset >= bytes.size())) std::abort();
    if (utf8) {
        const auto record = [](char kind, const QByteArray& text) { return kind + QByteArray::number(text.size()) + ':' + text; };
        QByteArray body = record('B', utf8->requestID.toUtf8());
        for (const QByteArray& payload : utf8->payloads) body += record('P', payload);
        const auto back = zenk::DumpPayloadBatchUtf8::decodeRecords(body + body);
        if (back.error || back.batches.size() != 2) std::abort();
        for (const zenk::DumpPayloadBatchUtf8& b : back.batches) {
            if (b.requestID != QString::fromUtf8(utf8->requestID.toUtf8()) || b.payloads != utf8->payloads || b.request) std::abort();
        }
    }
    // A list of batches reads its element as a body of its own (a byte order mark only
    // opens a document).
    (void)zenk::DumpPayloadBatchUtf8::decodeList(bytes);
    if (utf8 && !bytes.startsWith("\xef\xbb\xbf")) {
        const auto list = zenk::DumpPayloadBatchUtf8::decodeList("[" + bytes + "]");
        if (!list || list->size() != 1 || list->first().requestID != utf8->requestID
            || list->first().payloads != utf8->payloads || list->first().request != utf8->request)
            std::abort();
    }
    if (!batch) {
        (void)zenk::DumpPayloadBatch::message(batch.error());
        return 0;
    }
    (void)zenk::isWebRequest(batch->request);
    static zenk::DevtoolsDumpStore store;
    QList<QJsonObject> objects;
    for (QString text : batch->payloads) {
        text.replace(u'+', u' ');
        const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
        (void)zenk::DumpPayloadInfo::fromPayload(doc.isObject() ? std::optional(doc.object()) : std::nullopt);
        if (doc.isObject()) objects.append(doc.object());
    }
    store.record(objects, zenk::isWebRequest(batch->request), false);
    (void)zenk::filterDumpPayloads(store.allEntries(), QStringLiteral("queries"), 3);
    if (store.sequence() > 100000) store.clearAll();
    return 0;
}
