#pragma once

#include "capture/insights/InsightsKinds.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace zenk {

struct InsightsFinding;
struct InsightsUnitSummary;

// One problem seen across requests of a site: every finding with the same id folds
// into it, counting occurrences and keeping the latest and largest repeat counts.
struct InsightsIssue {
    QString id;
    QString kind;
    QString severity;
    bool actionable = false;
    QString title;
    std::optional<QString> fingerprint;
    std::optional<QString> location;
    std::optional<QString> source;
    std::optional<InsightsLocationClass> locationClass;
    QString route;
    std::optional<QString> hint;
    qint64 occurrences = 0;
    qint64 lastCount = 0;
    qint64 maxCount = 0;
    std::optional<double> lastMaxMs;
    qint64 firstSeen = 0;   // ms since the epoch
    qint64 lastSeen = 0;
    QString lastRequestID;
    qint64 lastCompletedSeq = 0;
    QString site;

    static InsightsIssue create(const InsightsFinding& finding, const InsightsUnitSummary& summary, qint64 now);
    void update(const InsightsFinding& finding, const InsightsUnitSummary& summary, qint64 now);
    QJsonObject jsonObject() const;
    bool operator==(const InsightsIssue&) const = default;
};

// Errors first, then the more frequent, then the more recent.
bool issuePrecedes(const InsightsIssue& a, const InsightsIssue& b);

} // namespace zenk
