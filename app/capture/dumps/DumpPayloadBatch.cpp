/*
 * Turns posted dump bodies into batches of a request id, payload texts and an optional envelope.
 * JSON bodies go to simdjson first, and Qt's reader takes over only when simdjson cannot parse
 * them. Both paths keep the same type and version rules, so a change to batchOfQtObject or
 * fromJsonObject needs its twin in batchOfElement or envelopeOf. Record bodies are cut up by
 * length instead, with JSON parsed only for envelopes. The simdjson helpers share one parser per
 * thread, so elements must be copied out before that thread parses again.
 */
#include "capture/dumps/DumpPayloadBatch.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <simdjson.h>

#include <cmath>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace zenk {

// No conversion is tried: 1, 0 or "true" gives nothing, and so does a missing key, whose value is
// undefined.
std::optional<bool> jsonBoolValue(const QJsonValue& value)
{
    if (value.isBool()) return value.toBool();
    return std::nullopt;
}

// Numbers pass through double, so 3.0 gives 3 while 3.5 and "3" give nothing.
std::optional<qint64> jsonIntValue(const QJsonValue& value)
{
    if (!value.isDouble()) return std::nullopt;
    const double d = value.toDouble();
    // The bound of 9e18 lies just under the qint64 maximum of about 9.22e18, so the cast below
    // cannot overflow. Without it, casting a larger double would be undefined behaviour.
    if (!std::isfinite(d) || d != std::round(d) || std::fabs(d) >= 9e18) return std::nullopt;
    return static_cast<qint64>(d);
}

std::optional<double> jsonDoubleValue(const QJsonValue& value)
{
    if (!value.isDouble()) return std::nullopt;
    const double d = value.toDouble();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

namespace {

// A missing key reads as an undefined value, so absent, null and wrongly typed fields end alike as
// no value. An empty string is still a value.
std::optional<QString> str(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isString()) return v.toString();
    return std::nullopt;
}

} // namespace

// Each field is read on its own: one of the wrong type stays unset and neither fails the envelope
// nor disturbs the others. envelopeOf is the simdjson twin and must accept the same keys and
// types.
DumpRequestEnvelope DumpRequestEnvelope::fromJsonObject(const QJsonObject& o)
{
    DumpRequestEnvelope e;
    e.sapi = str(o, "sapi");
    e.kind = str(o, "kind");
    e.final = jsonBoolValue(o.value(QLatin1String("final")));
    e.chunk = jsonIntValue(o.value(QLatin1String("chunk")));
    e.pid = jsonIntValue(o.value(QLatin1String("pid")));
    e.sitePath = str(o, "site_path");
    e.method = str(o, "method");
    e.uri = str(o, "uri");
    e.host = str(o, "host");
    e.status = jsonIntValue(o.value(QLatin1String("status")));
    e.durationMs = jsonDoubleValue(o.value(QLatin1String("duration_ms")));
    e.handledMs = jsonDoubleValue(o.value(QLatin1String("handled_ms")));
    // An empty object still sets the route, with its three members unset, and so differs from a
    // missing route. Anything but an object leaves the route unset.
    if (o.value(QLatin1String("route")).isObject()) {
        const QJsonObject r = o.value(QLatin1String("route")).toObject();
        e.route = Route{str(r, "uri"), str(r, "name"), str(r, "action")};
    }
    e.memoryPeak = jsonIntValue(o.value(QLatin1String("memory_peak")));
    e.memoryLimit = jsonIntValue(o.value(QLatin1String("memory_limit")));
    e.xdebug = jsonBoolValue(o.value(QLatin1String("xdebug")));
    if (o.value(QLatin1String("job")).isObject()) {
        const QJsonObject j = o.value(QLatin1String("job")).toObject();
        Job job;
        job.className = str(j, "class");
        job.uuid = str(j, "uuid");
        job.connection = str(j, "connection");
        job.queue = str(j, "queue");
        job.attempt = jsonIntValue(j.value(QLatin1String("attempt")));
        job.status = str(j, "status");
        // The exception is nested in the job, so one that is not an object is dropped while the
        // rest of the job is kept.
        if (j.value(QLatin1String("exception")).isObject()) {
            const QJsonObject x = j.value(QLatin1String("exception")).toObject();
            job.exception = JobException{str(x, "class"), str(x, "message")};
        }
        e.job = job;
    }
    e.command = str(o, "command");
    return e;
}

// Exact, case-sensitive match against a list built once, on the first call.
bool isWebSapi(const QString& sapi)
{
    static const QStringList web = {QStringLiteral("fpm-fcgi"), QStringLiteral("cgi-fcgi"),
                                    QStringLiteral("apache2handler"), QStringLiteral("litespeed"),
                                    QStringLiteral("cli-server")};
    return web.contains(sapi);
}

// The kind outranks the SAPI: kind "job" with sapi "fpm-fcgi" is not a web request. An envelope
// with neither field is not one either, though a batch with no envelope at all is.
bool isWebRequest(const std::optional<DumpRequestEnvelope>& envelope)
{
    if (!envelope) return true;
    if (envelope->kind) return *envelope->kind == QLatin1String("web");
    if (envelope->sapi) return isWebSapi(*envelope->sapi);
    return false;
}

namespace {

// Shared by decodeWithQt and decodeList. The version is checked before the payloads, so a body
// wrong in both reports unsupportedVersion; batchOfElement keeps that order to give the same
// error.
std::expected<DumpPayloadBatch, DumpPayloadBatch::DecodeError> batchOfQtObject(const QJsonObject& root)
{
    using DecodeError = DumpPayloadBatch::DecodeError;
    if (root.contains(QLatin1String("version"))) {
        const QJsonValue v = root.value(QLatin1String("version"));
        // A null version counts as a missing one, and both are accepted.
        if (!v.isNull()) {
            if (!v.isDouble()) return std::unexpected(DecodeError::unsupportedVersion);
            const double d = v.toDouble();
            // Any number from 1 up to but not including 2 passes: 1 and 1.5 do, 0.5 and 2 do not.
            // The batch then records plain 1.
            if (!(d >= 1 && d < 2)) return std::unexpected(DecodeError::unsupportedVersion);
        }
    }
    const QJsonValue payloads = root.value(QLatin1String("payloads"));
    if (!payloads.isArray()) return std::unexpected(DecodeError::invalidPayloads);

    DumpPayloadBatch batch;
    const QJsonValue rid = root.value(QLatin1String("request_id"));
    // A request id that is missing or not a string leaves the batch's id empty instead of refusing
    // the body.
    if (rid.isString()) batch.requestID = rid.toString();
    for (const QJsonValue& p : payloads.toArray()) {
        // Entries that are not strings are skipped, so ["a", 1, "b"] gives two payloads, and
        // positions in the result need not match those in the body.
        if (p.isString()) batch.payloads.append(p.toString());
    }
    const QJsonValue request = root.value(QLatin1String("request"));
    if (request.isObject()) batch.request = DumpRequestEnvelope::fromJsonObject(request.toObject());
    batch.version = 1;
    return batch;
}

} // namespace

std::expected<DumpPayloadBatch, DumpPayloadBatch::DecodeError> DumpPayloadBatch::decodeWithQt(const QByteArray& body)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    // Valid JSON whose top level is not an object is reported as invalidJSON too.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::unexpected(DecodeError::invalidJSON);
    return batchOfQtObject(doc.object());
}

namespace {

// Copies the text, so the result may outlive the parser's buffer or the body that the view points
// into.
QString utf8String(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The same reading on simdjson: every post of every page goes through here, and Qt's
// reader spends most of its time building a document that is thrown away at once.
// Gives nothing for a body it cannot read, which then goes to Qt's reader. Where a key
// appears twice the last one counts, as in Qt's reader.
void appendPayload(QStringList& list, std::string_view text) { list.append(utf8String(text)); }

// The envelope's fields straight from simdjson's document, by the rules of the QJsonValue
// readers above (exact JSON type, integers that a double holds exactly), so that a post
// does not build and search a Qt document for a few hundred bytes. Where a key appears
// twice the last one counts.
using FieldMap = std::initializer_list<std::pair<std::string_view, std::optional<simdjson::dom::element>*>>;

// Walks the object once and stores each wanted value in the slot paired with its key. Slots of
// absent keys stay empty, and keys outside the list are ignored.
void collectFields(simdjson::dom::object object, FieldMap fields)
{
    for (const simdjson::dom::key_value_pair field : object) {
        for (const auto& [key, slot] : fields) {
            if (field.key == key) {
                *slot = field.value;
                // Leaves only the search through the wanted keys. The walk over the object goes
                // on, so a later duplicate overwrites the slot: {"pid": 1, "pid": "x"} ends with
                // "x", which intField then turns into no pid.
                break;
            }
        }
    }
}

// An empty slot and a value of another type give the same answer, as in str above. The other field
// readers below work likewise.
std::optional<QString> textField(const std::optional<simdjson::dom::element>& value)
{
    std::string_view text;
    if (value && value->get_string().get(text) == simdjson::SUCCESS) return utf8String(text);
    return std::nullopt;
}

std::optional<bool> boolField(const std::optional<simdjson::dom::element>& value)
{
    bool b = false;
    if (value && value->get_bool().get(b) == simdjson::SUCCESS) return b;
    return std::nullopt;
}

// Integers, signed or unsigned, are widened to double here, so that doubleField and intField judge
// the same kind of number as the QJsonValue readers do.
std::optional<double> numberField(const std::optional<simdjson::dom::element>& value)
{
    double d = 0;
    if (value && value->is_number() && value->get_double().get(d) == simdjson::SUCCESS) return d;
    return std::nullopt;
}

std::optional<double> doubleField(const std::optional<simdjson::dom::element>& value)
{
    const auto d = numberField(value);
    if (!d || !std::isfinite(*d)) return std::nullopt;
    return d;
}

// Keeps the tests of jsonIntValue, including the 9e18 bound that makes the cast defined. The two
// must change together, or a body's meaning would depend on which reader took it.
std::optional<qint64> intField(const std::optional<simdjson::dom::element>& value)
{
    const auto d = numberField(value);
    if (!d || !std::isfinite(*d) || *d != std::round(*d) || std::fabs(*d) >= 9e18) return std::nullopt;
    return static_cast<qint64>(*d);
}

std::optional<simdjson::dom::object> objectField(const std::optional<simdjson::dom::element>& value)
{
    simdjson::dom::object object;
    if (value && value->get_object().get(object) == simdjson::SUCCESS) return object;
    return std::nullopt;
}

// Works in two steps: collectFields gathers raw elements, then the typed readers convert them.
// Converting only after the walk lets the last duplicate count even when its type is wrong. The
// result owns its strings and does not depend on the parser.
DumpRequestEnvelope envelopeOf(simdjson::dom::object o)
{
    std::optional<simdjson::dom::element> sapi, kind, final, chunk, pid, sitePath, method, uri, host, status, durationMs,
        handledMs, route, memoryPeak, memoryLimit, xdebug, job, command;
    collectFields(o, {{"sapi", &sapi}, {"kind", &kind}, {"final", &final}, {"chunk", &chunk}, {"pid", &pid},
                      {"site_path", &sitePath}, {"method", &method}, {"uri", &uri}, {"host", &host},
                      {"status", &status}, {"duration_ms", &durationMs}, {"handled_ms", &handledMs},
                      {"route", &route}, {"memory_peak", &memoryPeak}, {"memory_limit", &memoryLimit},
                      {"xdebug", &xdebug}, {"job", &job}, {"command", &command}});
    DumpRequestEnvelope e;
    e.sapi = textField(sapi);
    e.kind = textField(kind);
    e.final = boolField(final);
    e.chunk = intField(chunk);
    e.pid = intField(pid);
    e.sitePath = textField(sitePath);
    e.method = textField(method);
    e.uri = textField(uri);
    e.host = textField(host);
    e.status = intField(status);
    e.durationMs = doubleField(durationMs);
    e.handledMs = doubleField(handledMs);
    if (const auto r = objectField(route)) {
        std::optional<simdjson::dom::element> routeUri, name, action;
        // The route has its own "uri" slot, apart from the envelope's, because both objects use
        // that key.
        collectFields(*r, {{"uri", &routeUri}, {"name", &name}, {"action", &action}});
        e.route = DumpRequestEnvelope::Route{textField(routeUri), textField(name), textField(action)};
    }
    e.memoryPeak = intField(memoryPeak);
    e.memoryLimit = intField(memoryLimit);
    e.xdebug = boolField(xdebug);
    // As in fromJsonObject, an empty job object gives a job with unset members, not a missing job.
    if (const auto j = objectField(job)) {
        std::optional<simdjson::dom::element> className, uuid, connection, queue, attempt, jobStatus, exception;
        collectFields(*j, {{"class", &className}, {"uuid", &uuid}, {"connection", &connection}, {"queue", &queue},
                           {"attempt", &attempt}, {"status", &jobStatus}, {"exception", &exception}});
        DumpRequestEnvelope::Job parsed;
        parsed.className = textField(className);
        parsed.uuid = textField(uuid);
        parsed.connection = textField(connection);
        parsed.queue = textField(queue);
        parsed.attempt = intField(attempt);
        parsed.status = textField(jobStatus);
        if (const auto x = objectField(exception)) {
            std::optional<simdjson::dom::element> exceptionClass, message;
            collectFields(*x, {{"class", &exceptionClass}, {"message", &message}});
            parsed.exception = DumpRequestEnvelope::JobException{textField(exceptionClass), textField(message)};
        }
        e.job = parsed;
    }
    e.command = textField(command);
    return e;
}
void appendPayload(QList<QByteArray>& list, std::string_view text) { list.append(QByteArray(text.data(), qsizetype(text.size()))); }

// One batch object read by simdjson.
template <class Batch>
std::expected<Batch, DumpPayloadBatch::DecodeError> batchOfElement(simdjson::dom::element root)
{
    using DecodeError = DumpPayloadBatch::DecodeError;
    const auto refused = [](DecodeError error) { return std::expected<Batch, DecodeError>(std::unexpected(error)); };
    simdjson::dom::object object;
    if (root.get_object().get(object) != simdjson::SUCCESS) return refused(DecodeError::invalidJSON);

    std::optional<simdjson::dom::element> version, payloads, requestID, request;
    // The walk finishes before anything is checked, so that the last duplicate of a key is the one
    // judged.
    for (const simdjson::dom::key_value_pair field : object) {
        if (field.key == "version") version = field.value;
        else if (field.key == "payloads") payloads = field.value;
        else if (field.key == "request_id") requestID = field.value;
        else if (field.key == "request") request = field.value;
    }
    if (version && !version->is_null()) {
        double d = 0;
        // A version written as a string, such as "1", fails here, just as isDouble refuses it in
        // batchOfQtObject.
        if (version->get_double().get(d) != simdjson::SUCCESS) return refused(DecodeError::unsupportedVersion);
        if (!(d >= 1 && d < 2)) return refused(DecodeError::unsupportedVersion);
    }
    simdjson::dom::array list;
    if (!payloads || payloads->get_array().get(list) != simdjson::SUCCESS)
        return refused(DecodeError::invalidPayloads);

    Batch batch;
    std::string_view text;
    if (requestID && requestID->get_string().get(text) == simdjson::SUCCESS) batch.requestID = utf8String(text);
    // Room for every entry, though fewer may be filled, since entries that are not strings are
    // skipped.
    batch.payloads.reserve(qsizetype(list.size()));
    for (const simdjson::dom::element item : list) {
        // The type of the list picks the overload: QString for one batch, plain UTF-8 bytes for
        // the other. Both copy, as the view points into the parser's buffer.
        if (item.get_string().get(text) == simdjson::SUCCESS) appendPayload(batch.payloads, text);
    }
    if (const auto envelope = objectField(request)) batch.request = envelopeOf(*envelope);
    batch.version = 1;
    return batch;
}

// One parser per thread: it keeps its buffers from post to post. Gives nothing for a
// body it cannot read, which then goes to Qt's reader.
std::optional<simdjson::dom::element> parseFast(const QByteArray& body)
{
    // The element returned points into this parser and is valid only until the next parseFast on
    // the same thread.
    thread_local simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (parser.parse(body.constData(), size_t(body.size())).get(root) != simdjson::SUCCESS) return std::nullopt;
    return root;
}

// Two levels of result: an empty optional means the body could not be parsed and Qt's reader
// should try, while an error inside means it was parsed and refused, which is final.
template <class Batch>
std::optional<std::expected<Batch, DumpPayloadBatch::DecodeError>> decodeFast(const QByteArray& body)
{
    const auto root = parseFast(body);
    if (!root) return std::nullopt;
    return batchOfElement<Batch>(*root);
}

DumpPayloadBatchUtf8 utf8Batch(DumpPayloadBatch&& reference)
{
    DumpPayloadBatchUtf8 batch;
    batch.version = reference.version;
    batch.requestID = std::move(reference.requestID);
    batch.request = std::move(reference.request);
    batch.payloads.reserve(reference.payloads.size());
    // as_const keeps the loop from detaching the list, which would copy it if it were shared.
    for (const QString& text : std::as_const(reference.payloads)) batch.payloads.append(text.toUtf8());
    return batch;
}

} // namespace

std::expected<DumpPayloadBatch, DumpPayloadBatch::DecodeError> DumpPayloadBatch::decode(const QByteArray& body)
{
    // Tests only the outer optional. A body of [] parses, so its invalidJSON is returned here
    // without asking Qt's reader.
    if (auto fast = decodeFast<DumpPayloadBatch>(body)) return std::move(*fast);
    return decodeWithQt(body);
}

std::expected<DumpPayloadBatchUtf8, DumpPayloadBatch::DecodeError> DumpPayloadBatchUtf8::decode(const QByteArray& body)
{
    if (auto fast = decodeFast<DumpPayloadBatchUtf8>(body)) return std::move(*fast);
    // Bodies the fast reader refuses are rare (invalid JSON, numbers beyond 64 bits):
    // read by Qt's reader and turned into UTF-8 afterwards.
    auto reference = DumpPayloadBatch::decodeWithQt(body);
    if (!reference) return std::unexpected(reference.error());
    return utf8Batch(std::move(*reference));
}

std::expected<QList<DumpPayloadBatchUtf8>, DumpPayloadBatch::DecodeError>
DumpPayloadBatchUtf8::decodeList(const QByteArray& body)
{
    using DecodeError = DumpPayloadBatch::DecodeError;
    QList<DumpPayloadBatchUtf8> batches;
    // The root stays valid through the loop because batchOfElement does not parse again. An empty
    // array gives an empty list, not an error.
    if (const auto root = parseFast(body)) {
        simdjson::dom::array list;
        if (root->get_array().get(list) != simdjson::SUCCESS) return std::unexpected(DecodeError::invalidJSON);
        batches.reserve(qsizetype(list.size()));
        for (const simdjson::dom::element item : list) {
            auto batch = batchOfElement<DumpPayloadBatchUtf8>(item);
            if (!batch) return std::unexpected(batch.error());
            batches.append(std::move(*batch));
        }
        return batches;
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) return std::unexpected(DecodeError::invalidJSON);
    const QJsonArray list = doc.array();
    batches.reserve(list.size());
    for (const QJsonValue& item : list) {
        // batchOfQtObject takes an object, so the type is checked here; batchOfElement makes the
        // same check itself.
        if (!item.isObject()) return std::unexpected(DecodeError::invalidJSON);
        auto batch = batchOfQtObject(item.toObject());
        if (!batch) return std::unexpected(batch.error());
        batches.append(utf8Batch(std::move(*batch)));
    }
    return batches;
}

namespace {

// `length` bytes of `body` from `from`, sharing the body's buffer rather than copying them:
// a post's payloads are then one allocation, which lives as long as the last of them. A
// body that does not own its bytes (raw data) gives copies, which outlive it.
QByteArray sliceOf(const QByteArray& body, qsizetype from, qsizetype length)
{
    // An empty payload is empty but not null, and holds no reference to the body's buffer.
    if (length == 0) return QByteArray("");
    // The copy takes a reference on the shared buffer. Only this copy's own start and size are
    // moved below, so the body and other slices are untouched. The byte after a slice belongs to
    // whatever follows in the body, so readers must go by size().
    QByteArray slice = body;
    QByteArray::DataPointer& data = slice.data_ptr();
    if (!data.d_ptr()) return QByteArray(body.constData() + from, length);
    data.setBegin(data.data() + from);
    data.size = length;
    return slice;
}

} // namespace

// One forward pass. For "B3:abcP2:{}" the first record sets the id "abc" and ends at offset 6; the
// second starts there, and its payload is the two bytes from offset 9. An empty body gives no
// batches and no error.
DumpPayloadBatchUtf8::Records DumpPayloadBatchUtf8::decodeRecords(const QByteArray& body)
{
    Records records;
    const char* const data = body.constData();
    const qsizetype size = body.size();
    qsizetype at = 0;
    std::optional<DumpPayloadBatchUtf8> batch;
    bool enveloped = false;
    // The open batch is still in `batch`, not in the records, so returning here leaves it out
    // while keeping those already finished. The offset is that of the record's letter, not of the
    // byte that failed.
    const auto refuse = [&](qsizetype offset, const char* reason) {
        records.error = RecordsError{offset, QString::fromLatin1(reason)};
        return records;
    };
    while (at < size) {
        const qsizetype start = at;
        const char kind = data[at++];
        if (kind != 'B' && kind != 'P' && kind != 'E') return refuse(start, "unknown record kind");
        // At most 18 digits: no length of a body in memory needs more, and none overflows.
        qsizetype length = 0;
        int digits = 0;
        while (at < size && data[at] >= '0' && data[at] <= '9' && digits < 18) {
            length = length * 10 + (data[at++] - '0');
            ++digits;
        }
        // A 19th digit is left unread by the loop and so fails here as a missing colon.
        if (digits == 0 || at >= size || data[at] != ':') return refuse(start, "a record's length must be digits and a colon");
        ++at;
        // Compared by subtraction, since at never passes size, whereas at + length could overflow.
        // A length of 0 at the very end is accepted.
        if (length > size - at) return refuse(start, "a record runs past the end of the body");
        const std::string_view bytes(data + at, size_t(length));
        at += length;
        if (kind == 'B') {
            // A batch has no end mark: it is finished when the next "B" arrives or the body ends,
            // hence the second append after the loop.
            if (batch) records.batches.append(std::move(*batch));
            batch.emplace();
            batch->requestID = utf8String(bytes);
            enveloped = false;
            continue;
        }
        if (!batch) return refuse(start, "a batch must open with its request id");
        if (kind == 'P') {
            // at has already moved past the bytes, so the payload starts at at - length.
            batch->payloads.append(sliceOf(body, at - length, length));
            continue;
        }
        if (enveloped) return refuse(start, "a batch has one envelope");
        enveloped = true;
        // The bytes are lent to the parser without a copy. The temporary may go after this
        // statement because the element refers to the parser's own buffers. Qt's reader is not
        // tried here, so an envelope simdjson cannot parse refuses the record.
        const auto root = parseFast(QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size())));
        simdjson::dom::object object;
        if (!root || root->get_object().get(object) != simdjson::SUCCESS) return refuse(start, "an envelope must be a JSON object");
        // Copied out of the parser at once, before the envelope of a later batch is parsed into
        // the same buffers.
        batch->request = envelopeOf(object);
    }
    if (batch) records.batches.append(std::move(*batch));
    return records;
}

QString DumpPayloadBatch::message(DecodeError error)
{
    switch (error) {
    case DecodeError::invalidJSON: return QStringLiteral("invalid JSON body");
    case DecodeError::invalidPayloads: return QStringLiteral("payloads must be an array");
    case DecodeError::unsupportedVersion: return QStringLiteral("unsupported version, expected 1");
    }
    // Reached only by a value outside the enumerators; a new enumerator needs its own case above
    // to get a text of its own.
    return QStringLiteral("invalid body");
}

} // namespace zenk
