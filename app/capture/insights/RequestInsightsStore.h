#pragma once

#include "capture/insights/InsightsBatch.h"
#include "capture/insights/InsightsIssue.h"
#include "capture/insights/InsightsUnit.h"
#include "capture/insights/InsightsUnitSummary.h"
#include "core/InsightsConfig.h"
#include "core/InsightsThresholdsSink.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

namespace zenk {

// Turns the stream of payload batches into closed, summarised units per site: decides
// when a request is finished, summarises it, folds its findings into the site's issues
// and keeps bounded histories for the command-line route and the agents. Everything
// is in memory; one mutex guards it all. While holding it the store reserves sequence
// numbers from the dump store (that lock is taken second, never the other way round).
class RequestInsightsStore : public InsightsThresholdsSink {
public:
    struct SiteState {
        QHash<QString, std::shared_ptr<InsightsUnit>> open;
        QStringList closedIDs;
        QSet<QString> closedIDSet;
        // A sliding window, oldest first: a deque drops its first summary without moving the
        // rest (a list moved every summary now and then to make room at its end).
        std::deque<InsightsUnitSummary> summaries;
        QHash<QString, InsightsIssue> issues;
        std::optional<qint64> lastWebClosedAt;
    };

    struct UnitKey {
        QString site;
        QString requestID;
        bool operator==(const UnitKey&) const = default;
    };
    // A closed unit's summary, or std::monostate for a unit still collecting.
    using UnitLookup = std::variant<std::monostate, InsightsUnitSummary>;

    struct Snapshot {
        QList<InsightsUnitSummary> summaries;   // ascending by completedSeq
        QList<InsightsIssue> issues;            // in issue order
        qint64 openCount = 0;
    };

    static constexpr int maxOpenUnits = 64;
    static constexpr int maxClosedIDs = 256;
    static constexpr int maxSummaries = 200;
    static constexpr int maxIssues = 100;
    static constexpr qint64 coldStartGapMs = 600'000;
    static constexpr qint64 partialWaitMs = 2'000;
    static constexpr qint64 webIdleWithFinalMs = 120'000;
    static constexpr qint64 otherIdleWithFinalMs = 1'800'000;
    static constexpr qint64 webIdleWithoutFinalMs = 2'000;
    static constexpr qint64 otherIdleWithoutFinalMs = 5'000;

    using ReserveSequence = std::function<qint64()>;
    using ViewSource = std::function<std::optional<QString>(const QString& siteRoot, const QString& file)>;

    // What error_log() wrote reaches a unit as the log payloads of its own request (Zenk's
    // extension sees the call); PHP's error log itself names no request, so nothing is
    // taken from it by time: a line belongs to the request that wrote it, or to none.
    RequestInsightsStore(InsightsConfig config, ReserveSequence reserveSequence, ViewSource viewSource = {});

    // Times are milliseconds since the epoch.
    void ingest(InsightsBatch batch, qint64 at);
    void sweep(qint64 now);
    bool hasOpenUnits() const;
    Snapshot snapshot(const std::optional<QString>& site = std::nullopt) const;
    QHash<UnitKey, UnitLookup> lookup(const QSet<UnitKey>& keys) const;
    void clear(const QString& site);
    void clearAll();
    QStringList sitePaths() const;   // sorted ascending

    InsightsConfig config() const;
    void replaceThresholds(const InsightsConfig& thresholds) override;

private:
    void close(const std::shared_ptr<InsightsUnit>& unit, InsightsUnitState state, SiteState& site, qint64 at);
    void recordIssue(const InsightsFinding& finding, const InsightsUnitSummary& summary, SiteState& site, qint64 at);

    mutable std::mutex m_lock;
    QHash<QString, SiteState> m_sites;
    qint64 m_nextOrder = 0;
    InsightsConfig m_config;
    ReserveSequence m_reserveSequence;
    ViewSource m_viewSource;
};

size_t qHash(const RequestInsightsStore::UnitKey& key, size_t seed = 0);

} // namespace zenk
