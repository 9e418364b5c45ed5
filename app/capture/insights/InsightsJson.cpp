// The JSON forms of a request summary and of a finding, as the command-line insights
// route and the coding agents read them.
#include "capture/insights/InsightsFinding.h"
#include "capture/insights/InsightsUnitSummary.h"
#include "capture/insights/InsightsValues.h"

#include <QJsonArray>

namespace zenk {

namespace {

// An empty optional becomes JSON null rather than a missing key, which keeps the summary's keys
// the same for every unit.
template <typename T>
QJsonValue orNull(const std::optional<T>& value)
{
    return value ? QJsonValue(*value) : QJsonValue();
}

QJsonValue decimalOrNull(const std::optional<double>& value)
{
    return value ? jsonDecimal(*value) : QJsonValue();
}

// Takes bytes and leaves the conversion to jsonMegabytes, so an absent reading stays null and is
// not mistaken for zero.
QJsonValue megabytesOrNull(const std::optional<qint64>& bytes)
{
    return bytes ? jsonMegabytes(*bytes) : QJsonValue();
}

} // namespace

// Writes the six basic keys every time and adds the others only when they hold a value. A reader
// must therefore test for a missing key here, whereas the unit summary writes null for the same
// case.
QJsonObject InsightsFinding::jsonObject(bool includeExamples) const
{
    QJsonObject o{
        {QStringLiteral("id"), id},
        {QStringLiteral("kind"), kind},
        {QStringLiteral("severity"), severity},
        {QStringLiteral("actionable"), actionable},
        {QStringLiteral("title"), title},
        {QStringLiteral("count"), count},
    };
    if (distinct) o.insert(QStringLiteral("distinct"), *distinct);
    if (timeMs) o.insert(QStringLiteral("time_ms"), jsonTwoDecimals(*timeMs));
    if (maxMs) o.insert(QStringLiteral("max_ms"), jsonTwoDecimals(*maxMs));
    if (fingerprint) o.insert(QStringLiteral("fingerprint"), clipText(*fingerprint, 1000));
    if (connection) o.insert(QStringLiteral("connection"), *connection);
    if (location) o.insert(QStringLiteral("location"), *location);
    if (source) o.insert(QStringLiteral("source"), *source);
    if (locationClass) o.insert(QStringLiteral("location_class"), insightsLocationClassRawValue(*locationClass));
    // Tests for presence, not content: a list that is present but empty still gives an empty
    // array. Within an entry, the source is left out when unknown.
    if (locations) {
        QJsonArray places;
        for (const Place& p : *locations) {
            QJsonObject place{{QStringLiteral("location"), p.location}, {QStringLiteral("count"), p.count}};
            if (p.source) place.insert(QStringLiteral("source"), *p.source);
            places.append(place);
        }
        o.insert(QStringLiteral("locations"), places);
    }
    // The one text here that is also dropped when it is present but empty.
    if (table && !table->isEmpty()) o.insert(QStringLiteral("table"), *table);
    if (via) o.insert(QStringLiteral("via"), *via);
    // The condition asks whether a value is held, not what it is, so a held false is still
    // written. The same goes for the optionals below.
    if (lazy) o.insert(QStringLiteral("lazy"), *lazy);
    if (key) o.insert(QStringLiteral("key"), *key);
    if (connectionSetup) o.insert(QStringLiteral("connection_setup"), *connectionSetup);
    if (coldStart) o.insert(QStringLiteral("cold_start"), *coldStart);
    if (status) o.insert(QStringLiteral("status"), *status);
    if (breakdown) {
        o.insert(QStringLiteral("breakdown"), QJsonObject{{QStringLiteral("db_ms"), jsonTwoDecimals(breakdown->databaseMs)},
                                                          {QStringLiteral("http_ms"), jsonTwoDecimals(breakdown->httpMs)},
                                                          {QStringLiteral("app_ms"), jsonTwoDecimals(breakdown->applicationMs)}});
    }
    if (hint) o.insert(QStringLiteral("hint"), *hint);
    // Needs both the caller's consent and a stored example; without the flag the key is absent,
    // with nothing to show that an example exists.
    if (includeExamples && example) o.insert(QStringLiteral("example"), *example);
    return o;
}

// Builds the nested values first and then the whole object in one expression. The includeExamples
// flag reaches two places, the exception message of a job and the example of each finding, so both
// must keep honouring it if the flag is to hold for the whole answer.
QJsonObject InsightsUnitSummary::jsonObject(bool includeExamples) const
{
    // Starts as JSON null and becomes an object only when there is a route. A route with none of
    // its three fields set gives an empty object, which differs from null.
    QJsonValue routeValue;
    if (route) {
        QJsonObject r;
        if (route->uri) r.insert(QStringLiteral("uri"), *route->uri);
        if (route->name) r.insert(QStringLiteral("name"), *route->name);
        if (route->action) r.insert(QStringLiteral("action"), *route->action);
        routeValue = r;
    }
    QJsonValue jobValue;
    if (job) {
        QJsonObject j;
        if (job->className) j.insert(QStringLiteral("class"), *job->className);
        if (job->uuid) j.insert(QStringLiteral("uuid"), *job->uuid);
        if (job->connection) j.insert(QStringLiteral("connection"), *job->connection);
        if (job->queue) j.insert(QStringLiteral("queue"), *job->queue);
        if (job->attempt) j.insert(QStringLiteral("attempt"), *job->attempt);
        if (job->status) j.insert(QStringLiteral("status"), *job->status);
        // The exception object is inserted even when it ends up empty, so its presence alone says
        // that an exception was recorded, also when the message is withheld.
        if (job->exception) {
            QJsonObject x;
            if (job->exception->className) x.insert(QStringLiteral("class"), *job->exception->className);
            if (includeExamples && job->exception->message) x.insert(QStringLiteral("message"), *job->exception->message);
            j.insert(QStringLiteral("exception"), x);
        }
        jobValue = j;
    }
    QJsonValue dbShare;
    // The handled time wins whenever it is present, even if it is zero. With handledMs 0 and
    // durationMs 200 the share stays null, as there is no fallback to the duration.
    const std::optional<double> denominator = handledMs ? handledMs : durationMs;
    // Guards the division: without a positive time there is no share, and null says so.
    if (denominator && *denominator > 0) {
        const double share = queryTimeMs / *denominator;
        // The negated test also catches NaN, for which every comparison is false, and turns it
        // into 0 like a negative share. Otherwise the share is capped at 1: 30 ms of queries in
        // 120 ms gives 0.25, while 150 ms in 120 ms would be 1.25 and is written as 1.
        dbShare = (!(share >= 0)) ? jsonDecimal(0) : jsonTwoDecimals(std::min(share, 1.0));
    }
    qint64 errors = 0;
    QJsonArray findingArray;
    for (const InsightsFinding& f : findings) {
        // Adds up the repeats rather than the findings: two error findings with counts 3 and 1
        // give 4 errors.
        if (f.kind == QLatin1String("error")) errors += f.count;
        findingArray.append(f.jsonObject(includeExamples));
    }
    // QJsonObject keeps its keys sorted, so the order of this list does not shape the output. The
    // kind goes through its report name, which hides the difference between a command and a
    // skipped one.
    return QJsonObject{
        {QStringLiteral("request_id"), requestID},
        {QStringLiteral("site"), site},
        {QStringLiteral("kind"), insightsKindReportName(effectiveKind)},
        {QStringLiteral("state"), insightsUnitStateRawValue(state)},
        {QStringLiteral("label"), label},
        {QStringLiteral("sapi"), orNull(sapi)},
        {QStringLiteral("method"), orNull(method)},
        {QStringLiteral("uri"), orNull(uri)},
        {QStringLiteral("host"), orNull(host)},
        {QStringLiteral("route"), routeValue},
        {QStringLiteral("status"), orNull(status)},
        {QStringLiteral("duration_ms"), decimalOrNull(durationMs)},
        {QStringLiteral("handled_ms"), decimalOrNull(handledMs)},
        {QStringLiteral("memory_peak_mb"), megabytesOrNull(memoryPeak)},
        {QStringLiteral("memory_limit_mb"), megabytesOrNull(memoryLimit)},
        {QStringLiteral("xdebug"), orNull(xdebug)},
        {QStringLiteral("job"), jobValue},
        {QStringLiteral("command"), orNull(command)},
        {QStringLiteral("date"), orNull(date)},
        {QStringLiteral("at"), internetDateTime(at)},
        {QStringLiteral("first_seq"), orNull(firstSeq)},
        {QStringLiteral("last_seq"), orNull(lastSeq)},
        {QStringLiteral("completed_seq"), completedSeq},
        {QStringLiteral("chunks"), chunks},
        {QStringLiteral("payloads"), payloads},
        {QStringLiteral("queries"), QJsonObject{{QStringLiteral("count"), queryCount},
                                                {QStringLiteral("time_ms"), jsonTwoDecimals(queryTimeMs)},
                                                {QStringLiteral("db_share"), dbShare}}},
        {QStringLiteral("http"), QJsonObject{{QStringLiteral("count"), httpCount},
                                             {QStringLiteral("time_ms"), jsonTwoDecimals(httpTimeMs)}}},
        {QStringLiteral("errors"), errors},
        {QStringLiteral("truncated"), truncated},
        {QStringLiteral("findings"), findingArray},
    };
}

} // namespace zenk
