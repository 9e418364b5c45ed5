#pragma once

#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace zenk {

struct KeptDumpFacts;

enum class DumpDisplayKind { dumps, queries, jobs, http, logs, cache };

QString dumpDisplayKindName(DumpDisplayKind kind);
std::optional<DumpDisplayKind> dumpDisplayKindFromName(const QString& name);
// "Dumps", "Queries", "Jobs", "Requests", "Logs", "Cache".
std::optional<DumpDisplayKind> dumpDisplayKindFromTitle(const QString& title);
// The kinds named in a "dumps_hidden_kinds" list; other names are dropped.
QSet<DumpDisplayKind> hiddenDumpKindsFrom(const QStringList& names);
QString dumpDisplayKindTitle(DumpDisplayKind kind);
// The six kinds in their order, without the hidden ones.
QList<DumpDisplayKind> visibleDumpKinds(const QSet<DumpDisplayKind>& hidden);
// The classification of a payload by its type and name (compared without case).
std::optional<DumpDisplayKind> dumpDisplayKindOf(const QString& payloadType, const QString& payloadName);
// Whether a payload answers a kind word a tool asked for: "query" selects only payloads
// of type "executed_query", "request" only requests, "dumps" only the type "dump", …
bool payloadMatchesKind(const QString& payloadType, const QString& payloadName, const QString& word);

struct DumpPayloadInfo {
    std::optional<DumpDisplayKind> kind;
    std::optional<double> queryTime;

    static DumpPayloadInfo fromPayload(const std::optional<QJsonObject>& payload);
    // The same for a payload the intake kept as its text (a dump, a statement or a
    // Request table), from what it read of it.
    static DumpPayloadInfo fromKept(const KeptDumpFacts& facts);
};


} // namespace zenk
