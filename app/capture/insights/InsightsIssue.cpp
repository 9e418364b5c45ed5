/*
 * Turns findings into issues, writes issues as JSON and orders them. An issue starts from one
 * finding through create, and each later finding is folded in by update, which replaces the
 * descriptive fields but accumulates the counters. Neither compares ids, so the caller must pick
 * the issue that matches the finding.
 */
#include "capture/insights/InsightsIssue.h"

#include "capture/insights/InsightsFinding.h"
#include "capture/insights/InsightsUnitSummary.h"
#include "capture/insights/InsightsValues.h"

namespace zenk {

namespace {

template <typename T>
QJsonValue orNull(const std::optional<T>& value)
{
    return value ? QJsonValue(*value) : QJsonValue();
}

} // namespace

InsightsIssue InsightsIssue::create(const InsightsFinding& f, const InsightsUnitSummary& s, qint64 now)
{
    InsightsIssue i;
    i.id = f.id;
    i.kind = f.kind;
    i.severity = f.severity;
    i.actionable = f.actionable;
    i.title = f.title;
    i.fingerprint = f.fingerprint;
    i.location = f.location;
    i.source = f.source;
    i.locationClass = f.locationClass;
    i.hint = f.hint;
    i.route = s.label;
    i.occurrences = 1;
    i.lastCount = f.count;
    i.maxCount = f.count;
    i.lastMaxMs = f.maxMs;
    i.firstSeen = now;
    i.lastSeen = now;
    i.lastRequestID = s.requestID;
    i.lastCompletedSeq = s.completedSeq;
    i.site = s.site;
    return i;
}

// Leaves id, kind, fingerprint, site and firstSeen as create set them. Optional fields are
// overwritten even when the new finding lacks them, so an earlier hint or location can disappear.
void InsightsIssue::update(const InsightsFinding& f, const InsightsUnitSummary& s, qint64 now)
{
    severity = f.severity;
    actionable = f.actionable;
    title = f.title;
    location = f.location;
    source = f.source;
    locationClass = f.locationClass;
    hint = f.hint;
    lastCount = f.count;
    // Findings with counts 5, 12 and 7 leave lastCount at 7 and maxCount at 12.
    maxCount = std::max(maxCount, f.count);
    lastMaxMs = f.maxMs;
    route = s.label;
    lastRequestID = s.requestID;
    lastCompletedSeq = s.completedSeq;
    // Counts calls, not repeats: a finding with a count of 12 still adds one.
    ++occurrences;
    lastSeen = now;
}

// Absent optionals are written as null, so the set of keys is fixed. The site and lastMaxMs are
// not part of the object.
QJsonObject InsightsIssue::jsonObject() const
{
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("kind"), kind},
        {QStringLiteral("severity"), severity},
        {QStringLiteral("actionable"), actionable},
        {QStringLiteral("title"), title},
        {QStringLiteral("fingerprint"), fingerprint ? QJsonValue(clipText(*fingerprint, 1000)) : QJsonValue()},
        {QStringLiteral("location"), orNull(location)},
        {QStringLiteral("source"), orNull(source)},
        {QStringLiteral("location_class"),
         locationClass ? QJsonValue(insightsLocationClassRawValue(*locationClass)) : QJsonValue()},
        {QStringLiteral("route"), route},
        {QStringLiteral("hint"), orNull(hint)},
        {QStringLiteral("occurrences"), occurrences},
        {QStringLiteral("last_count"), lastCount},
        {QStringLiteral("max_count"), maxCount},
        {QStringLiteral("first_seen"), internetDateTime(firstSeen)},
        {QStringLiteral("last_seen"), internetDateTime(lastSeen)},
        {QStringLiteral("last_request_id"), lastRequestID},
        {QStringLiteral("last_completed_seq"), lastCompletedSeq},
    };
}

bool issuePrecedes(const InsightsIssue& a, const InsightsIssue& b)
{
    const int sa = severityRank(a.severity), sb = severityRank(b.severity);
    // A warning seen twice goes before an info seen fifty times. Issues equal on all three
    // criteria precede each other in neither direction, as std::sort requires.
    if (sa != sb) return sa < sb;
    if (a.occurrences != b.occurrences) return a.occurrences > b.occurrences;
    return a.lastCompletedSeq > b.lastCompletedSeq;
}

} // namespace zenk
