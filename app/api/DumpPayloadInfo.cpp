/*
 * Sorts dump payloads into display kinds and maps those kinds to and from their names and titles.
 * A payload is classified by its lower-cased type and name, and a query also yields its time when
 * one is given. The name function is the one source of the names: the reverse lookup and the set
 * of hidden kinds are both built on it.
 */
#include "api/DumpPayloadInfo.h"

namespace zenk {

QString dumpDisplayKindName(DumpDisplayKind kind)
{
    switch (kind) {
    case DumpDisplayKind::dumps: return QStringLiteral("dumps");
    case DumpDisplayKind::queries: return QStringLiteral("queries");
    case DumpDisplayKind::jobs: return QStringLiteral("jobs");
    case DumpDisplayKind::http: return QStringLiteral("http");
    case DumpDisplayKind::logs: return QStringLiteral("logs");
    case DumpDisplayKind::cache: return QStringLiteral("cache");
    }
    return {};
}

std::optional<DumpDisplayKind> dumpDisplayKindFromName(const QString& name)
{
    // Compares against the names made above, so the two directions cannot disagree. A new kind has
    // to join this list, or its name is not found.
    for (auto k : {DumpDisplayKind::dumps, DumpDisplayKind::queries, DumpDisplayKind::jobs, DumpDisplayKind::http,
                   DumpDisplayKind::logs, DumpDisplayKind::cache}) {
        if (dumpDisplayKindName(k) == name) return k;
    }
    return std::nullopt;
}

std::optional<DumpDisplayKind> dumpDisplayKindFromTitle(const QString& title)
{
    // The order must be that of the enum, because the index is cast to the kind: "Requests" is at
    // 3, which is http.
    static const QStringList titles = {QStringLiteral("Dumps"), QStringLiteral("Queries"), QStringLiteral("Jobs"),
                                       QStringLiteral("Requests"), QStringLiteral("Logs"), QStringLiteral("Cache")};
    const qsizetype i = titles.indexOf(title);
    if (i < 0) return std::nullopt;
    return static_cast<DumpDisplayKind>(i);
}

QSet<DumpDisplayKind> hiddenDumpKindsFrom(const QStringList& names)
{
    QSet<DumpDisplayKind> set;
    for (const QString& n : names) {
        if (auto k = dumpDisplayKindFromName(n)) set.insert(*k);
    }
    return set;
}

DumpPayloadInfo DumpPayloadInfo::fromPayload(const std::optional<QJsonObject>& payload)
{
    DumpPayloadInfo info;
    if (!payload) return info;
    const QString t = payload->value(QLatin1String("payload_type")).toString().toLower();
    const QString n = payload->value(QLatin1String("payload_name")).toString().toLower();
    // The first match wins, so the order matters: type "log" with name "query" gives queries. A
    // payload that matches nothing keeps its kind unset.
    if (t == QLatin1String("dump") || n == QLatin1String("dump")) info.kind = DumpDisplayKind::dumps;
    else if (t == QLatin1String("executed_query") || n == QLatin1String("query")) info.kind = DumpDisplayKind::queries;
    else if (n == QLatin1String("job")) info.kind = DumpDisplayKind::jobs;
    else if (n == QLatin1String("request") || n == QLatin1String("response")) info.kind = DumpDisplayKind::http;
    else if (t == QLatin1String("log") || n == QLatin1String("log")) info.kind = DumpDisplayKind::logs;
    else if (t.startsWith(QLatin1String("cache_"))) info.kind = DumpDisplayKind::cache;
    if (info.kind == DumpDisplayKind::queries) {
        // Missing or mistyped data reads as an empty object, which leaves the time unset.
        const QJsonValue time = payload->value(QLatin1String("data")).toObject().value(QLatin1String("time"));
        if (time.isDouble()) info.queryTime = time.toDouble();
    }
    return info;
}

} // namespace zenk
