#pragma once

#include "capture/insights/CompiledViewSources.h"
#include "capture/insights/InsightsBatch.h"
#include "capture/insights/RequestInsightsStore.h"
#include "platform/SerialQueue.h"

#include <QJsonObject>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace zenk {

// The single owner of everything that turns payload batches into request insights: it
// feeds batches to the store on its serial queue "zenk.insights" and, while units are
// open, runs a one-second sweep so that idle and unfinished units still close.
class InsightsPipeline {
public:
    using Clock = std::function<qint64()>;   // ms since the epoch

    // The application's pipeline: thresholds from config/zenk.json, sequence numbers
    // from the studio dump store; it receives the thresholds on every config save.
    static InsightsPipeline& shared();

    InsightsPipeline(InsightsConfig config, RequestInsightsStore::ReserveSequence reserveSequence, Clock clock = {});
    ~InsightsPipeline();

    InsightsPipeline(const InsightsPipeline&) = delete;
    InsightsPipeline& operator=(const InsightsPipeline&) = delete;

    // Queues the batch and returns at once.
    void ingest(const InsightsBatch& batch, qint64 receivedAt);
    // Queues the batches, in their order, as one job: a burst wakes the queue once.
    void ingest(QList<TimedInsightsBatch> batches);

    RequestInsightsStore& store() { return *m_store; }
    CompiledViewSources& views() { return m_views; }

    // Waits until everything queued before the call has run.
    void drain();
    // The next sweep's time while the timer runs (ms since the epoch), else nothing.
    std::optional<qint64> nextSweepAt() const;

    static constexpr qint64 sweepIntervalMs = 1000;

private:
    class SweepTimer;
    void updateTimer();
    void tick();

    Clock m_clock;
    CompiledViewSources m_views;
    std::unique_ptr<RequestInsightsStore> m_store;
    std::unique_ptr<SweepTimer> m_timer;   // touched on the queue only
    mutable std::mutex m_timerInfoLock;
    std::optional<qint64> m_nextSweepAt;
    SerialQueue m_queue{QStringLiteral("zenk.insights")};
};

} // namespace zenk
