#pragma once

#include "capture/dumps/DumpPayloadBatch.h"
#include "capture/insights/InsightsFinding.h"
#include "capture/insights/InsightsKinds.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace zenk {

// What is kept of a request, job or command once its unit closes: who it was, how it
// ended (from its final outcome, else its last one, never mixed), what it did, how
// completely it was captured, and its findings.
struct InsightsUnitSummary {
    QString requestID;
    QString site;
    InsightsKind effectiveKind = InsightsKind::unknown;
    InsightsUnitState state = InsightsUnitState::complete;
    QString label;
    std::optional<QString> sapi, method, uri, host;
    std::optional<DumpRequestEnvelope::Route> route;
    std::optional<qint64> status;
    std::optional<double> durationMs, handledMs;
    std::optional<qint64> memoryPeak, memoryLimit;
    std::optional<bool> xdebug;
    std::optional<DumpRequestEnvelope::Job> job;
    std::optional<QString> command;
    std::optional<QString> date;
    qint64 at = 0;   // ms since the epoch, when the first batch arrived
    std::optional<qint64> firstSeq, lastSeq;
    qint64 completedSeq = 0;
    qint64 chunks = 0;   // batches received
    qint64 payloads = 0;
    qint64 queryCount = 0;
    double queryTimeMs = 0;
    qint64 httpCount = 0;
    double httpTimeMs = 0;
    bool truncated = false;
    QList<InsightsFinding> findings;
    bool dd = false;

    QJsonObject jsonObject(bool includeExamples) const;
    // For a web request whose path differs from its route pattern: the path with its
    // numbers kept ("/users/42/posts"); else nothing.
    std::optional<QString> concretePath() const;
};

} // namespace zenk
