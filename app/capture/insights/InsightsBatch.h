#pragma once

#include "capture/dumps/DevtoolsDumpStore.h"
#include "capture/dumps/DumpPayloadBatch.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace zenk {

// One received payload batch as the intake hands it to the insights pipeline.
struct InsightsBatch {
    struct Payload {
        std::optional<qint64> sequence;   // the number in the payload's "id" ("d17" → 17)
        QJsonObject dump;
        // A dump the intake kept as text comes as what the insights read of it instead
        // (`dump` is then empty).
        std::optional<KeptDumpFacts> kept;
    };
    QString requestID;
    std::optional<DumpRequestEnvelope> envelope;
    QList<Payload> payloads;
    qint64 count = 0;    // payload texts of the batch, parsed or not
    qint64 bytes = 0;    // their total UTF-8 size
};

// A batch with the time it was received (ms since the epoch).
struct TimedInsightsBatch {
    InsightsBatch batch;
    qint64 receivedAt = 0;
};

} // namespace zenk
