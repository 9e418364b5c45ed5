/*
 * Sorts dump payloads into six display kinds and translates those kinds to and from their stored
 * names and display titles. A payload's type and name go through dumpDisplayKindOf, whose answer
 * feeds both the word filter payloadMatchesKind and DumpPayloadInfo::fromPayload. fromKept reaches
 * the same result from facts already read. Apart from constant title lists there is no shared
 * state, so calls may come in any order. A new kind has to be added to the switch, both loops and
 * both title lists.
 */
#include "capture/dumps/DumpPayloadInfo.h"

#include "capture/dumps/DevtoolsDumpStore.h"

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

// Tries each kind's name in turn, so dumpDisplayKindName remains the one place where names are
// spelled. The comparison is exact: "http" is found, "HTTP" is not.
std::optional<DumpDisplayKind> dumpDisplayKindFromName(const QString& name)
{
    for (auto k : {DumpDisplayKind::dumps, DumpDisplayKind::queries, DumpDisplayKind::jobs, DumpDisplayKind::http,
                   DumpDisplayKind::logs, DumpDisplayKind::cache}) {
        if (dumpDisplayKindName(k) == name) return k;
    }
    return std::nullopt;
}

std::optional<DumpDisplayKind> dumpDisplayKindFromTitle(const QString& title)
{
    // The position in this list is cast straight to the enum, so it must follow the declaration
    // order of DumpDisplayKind. "Requests" is at index 3, which is http.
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

QString dumpDisplayKindTitle(DumpDisplayKind kind)
{
    static const QStringList titles = {QStringLiteral("Dumps"), QStringLiteral("Queries"), QStringLiteral("Jobs"),
                                       QStringLiteral("Requests"), QStringLiteral("Logs"), QStringLiteral("Cache")};
    return titles.value(static_cast<int>(kind));
}

QList<DumpDisplayKind> visibleDumpKinds(const QSet<DumpDisplayKind>& hidden)
{
    QList<DumpDisplayKind> visible;
    for (auto k : {DumpDisplayKind::dumps, DumpDisplayKind::queries, DumpDisplayKind::jobs, DumpDisplayKind::http,
                   DumpDisplayKind::logs, DumpDisplayKind::cache}) {
        if (!hidden.contains(k)) visible.append(k);
    }
    return visible;
}

// The first matching test wins, so the order matters: type "executed_query" with the name "dump"
// is classed as dumps, not queries.
std::optional<DumpDisplayKind> dumpDisplayKindOf(const QString& payloadType, const QString& payloadName)
{
    const QString t = payloadType.toLower();
    const QString n = payloadName.toLower();
    if (t == QLatin1String("dump") || n == QLatin1String("dump")) return DumpDisplayKind::dumps;
    if (t == QLatin1String("executed_query") || n == QLatin1String("query")) return DumpDisplayKind::queries;
    if (n == QLatin1String("job")) return DumpDisplayKind::jobs;
    if (n == QLatin1String("request") || n == QLatin1String("response")) return DumpDisplayKind::http;
    if (t == QLatin1String("log") || n == QLatin1String("log")) return DumpDisplayKind::logs;
    if (t.startsWith(QLatin1String("cache_"))) return DumpDisplayKind::cache;
    return std::nullopt;
}

// Some words are stricter than the classification. A payload named "query" whose type is not
// "executed_query" is shown under queries, yet the word "query" does not select it.
bool payloadMatchesKind(const QString& payloadType, const QString& payloadName, const QString& word)
{
    const QString t = payloadType.toLower();
    const QString n = payloadName.toLower();
    const QString w = word.toLower();
    const auto k = dumpDisplayKindOf(payloadType, payloadName);
    if (w == QLatin1String("query") || w == QLatin1String("queries") || w == QLatin1String("executed_query"))
        return t == QLatin1String("executed_query");
    if (w == QLatin1String("cache")) return t.startsWith(QLatin1String("cache_"));
    if (w == QLatin1String("dumps")) return t == QLatin1String("dump");
    if (w == QLatin1String("logs")) return t == QLatin1String("log");
    if (w == QLatin1String("job") || w == QLatin1String("jobs")) return k == DumpDisplayKind::jobs;
    // Requests and responses share the http kind, so the name has to equal the word to tell them
    // apart.
    if (w == QLatin1String("request") || w == QLatin1String("response")) return k == DumpDisplayKind::http && n == w;
    if (w == QLatin1String("requests") || w == QLatin1String("http")) return k == DumpDisplayKind::http;
    // Any other word is compared with the payload type itself; this is also how the singular
    // "dump" and "log" are answered.
    return t == w;
}

DumpPayloadInfo DumpPayloadInfo::fromPayload(const std::optional<QJsonObject>& payload)
{
    DumpPayloadInfo info;
    if (!payload) return info;
    // A missing or non-string field reads as an empty string, which matches no kind.
    info.kind = dumpDisplayKindOf(payload->value(QLatin1String("payload_type")).toString(),
                                  payload->value(QLatin1String("payload_name")).toString());
    if (info.kind == DumpDisplayKind::queries) {
        const QJsonValue time = payload->value(QLatin1String("data")).toObject().value(QLatin1String("time"));
        // A time of any other JSON type, such as a string, leaves queryTime unset rather than 0.
        if (time.isDouble()) info.queryTime = time.toDouble();
        else if (time.isBool()) info.queryTime = time.toBool() ? 1 : 0;   // a Boolean counts as the number 0 or 1
    }
    return info;
}

DumpPayloadInfo DumpPayloadInfo::fromKept(const KeptDumpFacts& facts)
{
    DumpPayloadInfo info;
    // Query facts take precedence over the dump flag; with neither present the payload counts as
    // http.
    if (facts.query) {
        info.kind = DumpDisplayKind::queries;
        info.queryTime = facts.query->displayTime();
    } else {
        info.kind = facts.dump ? DumpDisplayKind::dumps : DumpDisplayKind::http;
    }
    return info;
}

} // namespace zenk
