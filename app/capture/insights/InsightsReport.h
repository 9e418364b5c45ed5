#pragma once

#include "capture/insights/InsightsIssue.h"
#include "capture/insights/InsightsQuery.h"
#include "capture/insights/InsightsUnitSummary.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace zenk {

// The answer to "what went wrong in the requests that finished since I last looked":
// counts, the worst summaries, the issues after the cursor, a plain-text rendering and
// the notices that explain an empty or unusual answer.
struct InsightsReport {
    qint64 analyzed = 0;
    qint64 withIssues = 0;
    QList<InsightsUnitSummary> units;
    QList<InsightsIssue> issues;
    QString text;
    std::optional<QString> notice;
};

struct InsightsCaptureFlags {
    bool intercepting = false;
    bool cli = false;
};

InsightsReport makeInsightsReport(const QList<InsightsUnitSummary>& summaries, const QList<InsightsIssue>& issues,
                                  qint64 openCount, const InsightsQuery& query, const QString& siteLabel,
                                  InsightsCaptureFlags flags, qint64 cursor);

// "── subject · duration · queries · HTTP · badges · request abc123 at … UTC ──".
QString describeUnitSummary(const InsightsUnitSummary& summary, const QString& timeText,
                            const std::optional<QString>& siteName);
QString describeUnitSubject(const InsightsUnitSummary& summary, const std::optional<QString>& siteName,
                            bool showConcretePath);
QString summaryBadges(const QList<InsightsFinding>& findings);
QStringList findingReportLines(const InsightsFinding& finding, bool examples, const InsightsUnitSummary& summary);
QString cleanRequestsDigest(const QList<InsightsUnitSummary>& summaries, const InsightsQuery& query);

QString captureOffNotice(const QString& siteLabel);
QString stillWaitingNotice(const QString& siteLabel, qint64 openCount);
QString noRequestSeenNotice(const QString& siteLabel, std::optional<bool> cli);
QString nothingAfterCursorNotice(const QString& siteLabel, qint64 after, std::optional<bool> cli);
QString noIssuesNotice(const QString& siteLabel, qint64 count, const QString& digest);
// What the dumps route and the agents' entries view say when nothing was captured.
QString insightsNothingCapturedNotice(const QString& siteLabel, const std::optional<QString>& kind,
                                      std::optional<bool> cli);

} // namespace zenk
