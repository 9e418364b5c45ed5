/*
 * Payload batches and sweeps run as jobs on one serial queue, so an ingest and a sweep never
 * overlap and the timer pointer needs no lock. Each ingest job ends by starting or stopping a
 * timer thread to match whether units are open, and a tick sweeps the store and stops the timer
 * once none are. The timer thread does not touch the store: it publishes the next sweep time under
 * a separate lock and posts a tick back to the queue.
 */
#include "capture/insights/InsightsPipeline.h"

#include "capture/dumps/DevtoolsDumpStore.h"
#include "core/ZenkConfig.h"
#include "platform/SharedObjects.h"

#include <QDateTime>

#include <atomic>

namespace zenk {

// A repeating deadline on a thread of its own that hands each tick to the queue.
class InsightsPipeline::SweepTimer {
public:
    SweepTimer(qint64 firstAt, qint64 intervalMs, Clock clock, std::function<void(qint64 nextAt)> fire)
        : m_next(firstAt), m_interval(intervalMs), m_clock(std::move(clock)), m_fire(std::move(fire))
    {
        // Started in the body, when the mutex, the flag and the other members the thread reads
        // have all been initialised.
        m_thread = std::thread([this] { run(); });
    }
    ~SweepTimer()
    {
        {
            std::lock_guard lock(m_mutex);
            m_cancelled = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        while (!m_cancelled) {
            const qint64 wait = m_next - m_clock();
            if (wait > 0) {
                m_wake.wait_for(lock, std::chrono::milliseconds(wait));
                continue;
            }
            // Counted from the last deadline, not from now, so late ticks do not drift: with a
            // deadline of 5000 fired at 5030, the next is still 6000. Deadlines missed meanwhile
            // fire one after another without a wait.
            m_next += m_interval;
            const qint64 next = m_next;
            lock.unlock();
            m_fire(next);
            lock.lock();
        }
    }

    qint64 m_next;
    qint64 m_interval;
    Clock m_clock;
    std::function<void(qint64)> m_fire;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_cancelled = false;
    std::thread m_thread;
};

namespace {

std::atomic<InsightsPipeline*> g_sharedPipeline{nullptr};

} // namespace

InsightsPipeline& InsightsPipeline::shared()
{
    // Its sweep runs on a thread of its own, which must not outlive the application.
    return SharedObjects::make<InsightsPipeline>("InsightsPipeline::shared()", [] {
        auto* p = new InsightsPipeline(ZenkConfig::load().insights,
                                       [] { return qint64(DevtoolsDumpStore::shared().reserveSequence()); });
        g_sharedPipeline.store(p);
        // A configuration saved after the pipeline ended has no store to reach.
        setInsightsThresholdsSinkProvider([]() -> InsightsThresholdsSink* {
            InsightsPipeline* shared = g_sharedPipeline.load();
            return shared ? &shared->store() : nullptr;
        });
        return p;
    });
}

InsightsPipeline::InsightsPipeline(InsightsConfig config, RequestInsightsStore::ReserveSequence reserveSequence, Clock clock)
    : m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentMSecsSinceEpoch(); }))
{
    m_store = std::make_unique<RequestInsightsStore>(
        config, std::move(reserveSequence),
        [this](const QString& root, const QString& file) { return m_views.source(root, file); });
}

InsightsPipeline::~InsightsPipeline()
{
    InsightsPipeline* self = this;
    // Clears the shared pointer only if it names this pipeline; the end of a separately built one
    // leaves it alone.
    g_sharedPipeline.compare_exchange_strong(self, nullptr);
    // Runs after the jobs already queued and waits for the timer thread to end. A tick that runs
    // later finds no timer and returns.
    m_queue.sync([this] { m_timer.reset(); });
}

void InsightsPipeline::ingest(const InsightsBatch& batch, qint64 receivedAt)
{
    m_queue.async([this, batch, receivedAt] {
        m_store->ingest(batch, receivedAt);
        updateTimer();
    });
}

void InsightsPipeline::ingest(QList<TimedInsightsBatch> batches)
{
    if (batches.isEmpty()) return;
    m_queue.async([this, batches = std::move(batches)]() mutable {
        for (TimedInsightsBatch& b : batches) m_store->ingest(std::move(b.batch), b.receivedAt);
        updateTimer();
    });
}

void InsightsPipeline::drain()
{
    m_queue.sync([] {});
}

std::optional<qint64> InsightsPipeline::nextSweepAt() const
{
    std::lock_guard lock(m_timerInfoLock);
    return m_nextSweepAt;
}

void InsightsPipeline::updateTimer()
{
    if (!m_store->hasOpenUnits()) {
        // The reset joins the timer thread, whose callback takes m_timerInfoLock, so it must
        // happen before the lock is taken here; the other order could deadlock.
        m_timer.reset();
        std::lock_guard lock(m_timerInfoLock);
        m_nextSweepAt.reset();
        return;
    }
    if (m_timer) return;
    const qint64 first = m_clock() + sweepIntervalMs;
    {
        std::lock_guard lock(m_timerInfoLock);
        // Set before the timer thread exists, because its callback only moves a time that is
        // already there.
        m_nextSweepAt = first;
    }
    m_timer = std::make_unique<SweepTimer>(first, sweepIntervalMs, m_clock, [this](qint64 nextAt) {
        {
            std::lock_guard lock(m_timerInfoLock);
            if (m_nextSweepAt) m_nextSweepAt = nextAt;
        }
        m_queue.async([this] { tick(); });
    });
}

void InsightsPipeline::tick()
{
    if (!m_timer) return;   // cancelled while this tick waited in the queue
    m_store->sweep(m_clock());
    if (!m_store->hasOpenUnits()) {
        m_timer.reset();
        std::lock_guard lock(m_timerInfoLock);
        m_nextSweepAt.reset();
    }
}

} // namespace zenk
