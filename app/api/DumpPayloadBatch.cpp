/*
 * Turns the JSON body of a posted batch into typed values and tells whether a batch belongs to a
 * web request. Decoding checks the body first, then the version, then the payload list, and the
 * first check that fails decides the error. Below that level it is lenient: a field of the wrong
 * type is left unset instead of failing the batch. The envelope is filled through small typed
 * readers that do not convert between JSON types, so a number sent as a string counts as absent.
 */
#include "api/DumpPayloadBatch.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

namespace zenk {

std::optional<bool> jsonBoolValue(const QJsonValue& value)
{
    if (value.isBool()) return value.toBool();
    return std::nullopt;
}

std::optional<qint64> jsonIntValue(const QJsonValue& value)
{
    if (!value.isDouble()) return std::nullopt;
    const double d = value.toDouble();
    // 3.0 gives 3, while 3.5 gives nothing. The bound lies below 2^63 (about 9.22e18), so the cast
    // cannot overflow. Since the value passes through a double, integers beyond 2^53 may arrive
    // rounded.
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

std::optional<QString> str(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    // An empty string is kept as a value, distinct from an absent field.
    if (v.isString()) return v.toString();
    return std::nullopt;
}

} // namespace

// Cannot fail: an absent, null or mistyped field ends up unset, and callers cannot tell these
// cases apart.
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
    // An empty route object still sets the route, with its three members unset, so a reader has to
    // test the members too. The job and its exception below follow the same rule.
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
        if (j.value(QLatin1String("exception")).isObject()) {
            const QJsonObject x = j.value(QLatin1String("exception")).toObject();
            job.exception = JobException{str(x, "class"), str(x, "message")};
        }
        e.job = job;
    }
    e.command = str(o, "command");
    return e;
}

bool isWebSapi(const QString& sapi)
{
    // Built once, on the first call. The comparison is exact and case-sensitive.
    static const QStringList web = {QStringLiteral("fpm-fcgi"), QStringLiteral("cgi-fcgi"),
                                    QStringLiteral("apache2handler"), QStringLiteral("litespeed"),
                                    QStringLiteral("cli-server")};
    return web.contains(sapi);
}

bool isWebRequest(const std::optional<DumpRequestEnvelope>& envelope)
{
    // A batch without an envelope counts as web. With one, the kind wins over the sapi: kind "job"
    // with sapi "fpm-fcgi" is not web. An envelope that has neither is not web.
    if (!envelope) return true;
    if (envelope->kind) return *envelope->kind == QLatin1String("web");
    if (envelope->sapi) return isWebSapi(*envelope->sapi);
    return false;
}

std::expected<DumpPayloadBatch, DumpPayloadBatch::DecodeError> DumpPayloadBatch::decode(const QByteArray& body)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    // Valid JSON whose top level is an array gets the same error as a syntax error.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::unexpected(DecodeError::invalidJSON);
    const QJsonObject root = doc.object();

    if (root.contains(QLatin1String("version"))) {
        const QJsonValue v = root.value(QLatin1String("version"));
        // A null version is treated like a missing one: both are accepted.
        if (!v.isNull()) {
            if (!v.isDouble()) return std::unexpected(DecodeError::unsupportedVersion);
            const double d = v.toDouble();
            // The fraction is ignored, so 1.5 passes as version 1, while 0.9 and 2 are refused.
            if (!(d >= 1 && d < 2)) return std::unexpected(DecodeError::unsupportedVersion);
        }
    }
    const QJsonValue payloads = root.value(QLatin1String("payloads"));
    // A missing list fails here as well, since an undefined value is no array. An empty array is
    // accepted.
    if (!payloads.isArray()) return std::unexpected(DecodeError::invalidPayloads);

    DumpPayloadBatch batch;
    const QJsonValue rid = root.value(QLatin1String("request_id"));
    if (rid.isString()) batch.requestID = rid.toString();
    for (const QJsonValue& p : payloads.toArray()) {
        // Other elements are skipped, so positions in the batch may differ from positions in the
        // posted array.
        if (p.isString()) batch.payloads.append(p.toString());
    }
    const QJsonValue request = root.value(QLatin1String("request"));
    if (request.isObject()) batch.request = DumpRequestEnvelope::fromJsonObject(request.toObject());
    // Reached only for an absent, null or 1.x version, so a decoded batch carries plain 1
    // whichever was sent.
    batch.version = 1;
    return batch;
}

QString DumpPayloadBatch::message(DecodeError error)
{
    switch (error) {
    case DecodeError::invalidJSON: return QStringLiteral("invalid JSON body");
    case DecodeError::invalidPayloads: return QStringLiteral("payloads must be an array");
    case DecodeError::unsupportedVersion: return QStringLiteral("unsupported version, expected 1");
    }
    // Reached only by a value outside the enum. Without a default case, the compiler can warn when
    // a new error is not handled above.
    return QStringLiteral("invalid body");
}

} // namespace zenk
