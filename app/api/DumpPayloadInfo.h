#pragma once

#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace zenk {

enum class DumpDisplayKind { dumps, queries, jobs, http, logs, cache };

QString dumpDisplayKindName(DumpDisplayKind kind);
std::optional<DumpDisplayKind> dumpDisplayKindFromName(const QString& name);
// "Dumps", "Queries", "Jobs", "Requests", "Logs", "Cache".
std::optional<DumpDisplayKind> dumpDisplayKindFromTitle(const QString& title);
// The kinds named in a "dumps_hidden_kinds" list; other names are dropped.
QSet<DumpDisplayKind> hiddenDumpKindsFrom(const QStringList& names);

struct DumpPayloadInfo {
    std::optional<DumpDisplayKind> kind;
    std::optional<double> queryTime;

    static DumpPayloadInfo fromPayload(const std::optional<QJsonObject>& payload);
};


} // namespace zenk
