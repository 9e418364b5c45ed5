/*
 * Collects payload batches into one open unit per site and request, closes each unit when it is
 * ready or has waited too long, and keeps the summaries and issues in bounded per-site histories.
 * A batch enters through ingest, which closes a unit that reports itself ready; sweep closes those
 * that went quiet. Both end in close, which remembers the ID, summarises the unit and passes its
 * findings to recordIssue. The public methods take the mutex themselves, while close and
 * recordIssue rely on the caller holding it; the mutex is not recursive, so neither may call a
 * public method.
 */
#include "capture/insights/RequestInsightsStore.h"

#include "capture/dumps/DevtoolsDumpStore.h"

#include <algorithm>

namespace zenk {

size_t qHash(const RequestInsightsStore::UnitKey& key, size_t seed)
{
    // Covers the same two fields as operator==, so equal keys hash alike.
    return qHashMulti(seed, key.site, key.requestID);
}

RequestInsightsStore::RequestInsightsStore(InsightsConfig config, ReserveSequence reserveSequence, ViewSource viewSource)
    : m_config(config)
    , m_reserveSequence(std::move(reserveSequence))
    , m_viewSource(std::move(viewSource))
{
}

void RequestInsightsStore::ingest(InsightsBatch batch, qint64 at)
{
    // Only a kind the envelope states outright is dropped here; close tests the unit's effective
    // kind again.
    if (batch.envelope && batch.envelope->kind
        && (*batch.envelope->kind == QLatin1String("worker") || *batch.envelope->kind == QLatin1String("test")))
        return;
    if (batch.requestID.isEmpty()) return;
    QString raw;
    // The envelope's path wins; without one only the first payload is asked, in whichever of its
    // two forms it came.
    if (batch.envelope && batch.envelope->sitePath) {
        raw = *batch.envelope->sitePath;
    } else if (!batch.payloads.isEmpty()) {
        const InsightsBatch::Payload& first = batch.payloads.first();
        if (first.kept) {
            raw = first.kept->sitePath;
        } else {
            const QJsonValue v = first.dump.value(QLatin1String("site_path"));
            if (v.isString()) raw = v.toString();
        }
    }
    const QString site = recentNormalizedSitePath(raw);
    if (site.isEmpty()) return;

    std::lock_guard lock(m_lock);
    // A site seen before is the rule: its state is made only the first time.
    auto existing = m_sites.find(site);
    if (existing == m_sites.end()) existing = m_sites.insert(site, SiteState{});
    SiteState& state = existing.value();
    // A late batch for a closed request would otherwise open a second unit and give the request a
    // second summary. The store remembers the last 256 closed IDs of a site.
    if (state.closedIDSet.contains(batch.requestID)) return;

    std::shared_ptr<InsightsUnit> unit = state.open.value(batch.requestID);
    if (!unit) {
        // At 64 open units the one whose last batch is oldest gives way, the lower order deciding
        // a tie. It is closed before the new unit is inserted, so the map never grows past the
        // limit.
        if (state.open.size() >= maxOpenUnits) {
            std::shared_ptr<InsightsUnit> oldest;
            for (const auto& candidate : std::as_const(state.open)) {
                if (!oldest || candidate->lastBatchAt < oldest->lastBatchAt
                    || (candidate->lastBatchAt == oldest->lastBatchAt && candidate->order < oldest->order))
                    oldest = candidate;
            }
            close(oldest, InsightsUnitState::incomplete, state, at);
        }
        unit = std::make_shared<InsightsUnit>(site, std::move(raw), batch.requestID, m_nextOrder++, at);
        state.open.insert(batch.requestID, unit);
    }
    // The answer is held until the payloads below are in: closing at once would summarise the unit
    // without the payloads of its own last batch.
    const bool ready = unit->absorbEnvelope(std::move(batch.envelope), batch.count, batch.bytes, at);
    for (const InsightsBatch::Payload& p : batch.payloads) {
        if (p.kept) unit->ingestKeptDump(*p.kept, p.sequence);
        else unit->ingestPayload(p.dump, p.sequence);
    }
    if (ready) close(unit, InsightsUnitState::complete, state, at);
}

// The caller must pass a pointer of its own, not a reference to the entry in site.open: the first
// step removes that entry, and the unit is still needed afterwards.
void RequestInsightsStore::close(const std::shared_ptr<InsightsUnit>& unit, InsightsUnitState state, SiteState& site,
                                 qint64 at)
{
    site.open.remove(unit->requestID);
    // The list keeps the order of closing and the set answers lookups, so both must change
    // together. This comes before the kind test, so that late batches of units without a summary
    // are refused too.
    site.closedIDs.append(unit->requestID);
    site.closedIDSet.insert(unit->requestID);
    while (site.closedIDs.size() > maxClosedIDs) site.closedIDSet.remove(site.closedIDs.takeFirst());

    const InsightsKind kind = unit->effectiveKind();
    if (kind == InsightsKind::worker || kind == InsightsKind::test) return;
    bool coldStart = false;
    if (kind == InsightsKind::web) {
        // The first web unit of a site is a cold start, and so is one closed at least 600,000 ms
        // after the previous: closed at 1,000,000 and then at 1,600,000 counts, at 1,599,999 does
        // not. The time is stored before the tooling test, so a tooling request also ends a gap.
        coldStart = !site.lastWebClosedAt || at - *site.lastWebClosedAt >= coldStartGapMs;
        site.lastWebClosedAt = at;
        if (unit->isToolingRequest()) return;
    }
    ViewSourceLookup views;
    if (m_viewSource) {
        // The lookup gets the site path as it was sent, not the normalised key. The mutex is held
        // during summarize, so a view source called from there must not call back into this store.
        views = [this, root = unit->rawSitePath](const QString& file) { return m_viewSource(root, file); };
    }
    InsightsUnitSummary summary = unit->summarize(state, m_config, coldStart, views);
    summary.completedSeq = m_reserveSequence ? m_reserveSequence() : 0;
    // Issues are recorded before the summary is moved into the history, as recordIssue still reads
    // it, and after its sequence number is set, which decides which issue is dropped first.
    for (const InsightsFinding& f : std::as_const(summary.findings)) recordIssue(f, summary, site, at);
    site.summaries.push_back(std::move(summary));
    while (site.summaries.size() > size_t(maxSummaries)) site.summaries.pop_front();
}

void RequestInsightsStore::recordIssue(const InsightsFinding& finding, const InsightsUnitSummary& summary, SiteState& site,
                                       qint64 at)
{
    auto it = site.issues.find(finding.id);
    if (it != site.issues.end()) {
        it->update(finding, summary, at);
        return;
    }
    // Only a finding with a new ID can push an issue out: the one with the lowest lastCompletedSeq
    // goes, found by a scan over at most 100 issues.
    if (site.issues.size() >= maxIssues) {
        auto oldest = site.issues.begin();
        for (auto i = site.issues.begin(); i != site.issues.end(); ++i) {
            if (i->lastCompletedSeq < oldest->lastCompletedSeq) oldest = i;
        }
        site.issues.erase(oldest);
    }
    site.issues.insert(finding.id, InsightsIssue::create(finding, summary, at));
}

void RequestInsightsStore::sweep(qint64 now)
{
    std::lock_guard lock(m_lock);
    // The units are copied out first because close removes entries from the maps this loop walks.
    // Sorting by order makes sequence numbers follow the order in which units were opened rather
    // than that of the hash.
    QList<std::shared_ptr<InsightsUnit>> units;
    for (const SiteState& state : std::as_const(m_sites)) {
        for (const auto& unit : state.open) units.append(unit);
    }
    std::sort(units.begin(), units.end(), [](const auto& a, const auto& b) { return a->order < b->order; });
    for (const auto& unit : std::as_const(units)) {
        auto site = m_sites.find(unit->site);
        if (site == m_sites.end() || site->open.value(unit->requestID) != unit) continue;
        const qint64 idle = now - unit->lastBatchAt;
        // Counted from finalAt, not from the last batch, so further batches do not prolong the
        // wait of 2,000 ms.
        if (unit->finalAt) {
            if (now - *unit->finalAt >= partialWaitMs) close(unit, InsightsUnitState::partial, site.value(), now);
        } else if (unit->finalSupport) {
            const qint64 limit = unit->effectiveKind() == InsightsKind::web ? webIdleWithFinalMs : otherIdleWithFinalMs;
            if (idle >= limit) close(unit, InsightsUnitState::incomplete, site.value(), now);
        } else {
            // Without finalSupport, silence is the only sign of the end, so the unit counts as
            // complete after 2 s for a web SAPI and 5 s otherwise; an unknown SAPI takes the
            // longer wait.
            const bool web = unit->sapi && isWebSapi(*unit->sapi);
            if (idle >= (web ? webIdleWithoutFinalMs : otherIdleWithoutFinalMs))
                close(unit, InsightsUnitState::complete, site.value(), now);
        }
    }
}

bool RequestInsightsStore::hasOpenUnits() const
{
    std::lock_guard lock(m_lock);
    for (const SiteState& state : m_sites) {
        if (!state.open.isEmpty()) return true;
    }
    return false;
}

RequestInsightsStore::Snapshot RequestInsightsStore::snapshot(const std::optional<QString>& site) const
{
    const std::optional<QString> key = site ? std::optional<QString>(normalizedSitePath(*site)) : std::nullopt;
    Snapshot s;
    std::lock_guard lock(m_lock);
    for (auto it = m_sites.constBegin(); it != m_sites.constEnd(); ++it) {
        if (key && it.key() != *key) continue;
        s.summaries.append(QList<InsightsUnitSummary>(it->summaries.cbegin(), it->summaries.cend()));
        for (const InsightsIssue& issue : it->issues) s.issues.append(issue);
        s.openCount += it->open.size();
    }
    // Summaries were gathered site by site, so they need merging into one sequence. The stable
    // sort keeps a site's own order where numbers are equal, as when no sequence source was given
    // and each is 0.
    std::stable_sort(s.summaries.begin(), s.summaries.end(),
                     [](const auto& a, const auto& b) { return a.completedSeq < b.completedSeq; });
    std::stable_sort(s.issues.begin(), s.issues.end(), issuePrecedes);
    return s;
}

// Sites in the keys must already be normalised, since they are looked up as they are, unlike in
// snapshot and clear. A request that is neither summarised nor open is absent from the result.
QHash<RequestInsightsStore::UnitKey, RequestInsightsStore::UnitLookup>
RequestInsightsStore::lookup(const QSet<UnitKey>& keys) const
{
    QHash<UnitKey, UnitLookup> found;
    if (keys.isEmpty()) return found;
    QHash<QString, QSet<QString>> bySite;
    for (const UnitKey& k : keys) bySite[k.site].insert(k.requestID);
    std::lock_guard lock(m_lock);
    for (auto it = bySite.constBegin(); it != bySite.constEnd(); ++it) {
        const auto state = m_sites.constFind(it.key());
        if (state == m_sites.constEnd()) continue;
        for (const InsightsUnitSummary& s : state->summaries) {
            if (it->contains(s.requestID)) found.insert(UnitKey{it.key(), s.requestID}, s);
        }
        // Runs after the summaries, so an ID found in both places is reported as still collecting.
        for (const QString& id : it.value()) {
            if (state->open.contains(id)) found.insert(UnitKey{it.key(), id}, std::monostate{});
        }
    }
    return found;
}

void RequestInsightsStore::clear(const QString& site)
{
    const QString key = normalizedSitePath(site);
    std::lock_guard lock(m_lock);
    auto it = m_sites.find(key);
    if (it == m_sites.end()) return;
    SiteState fresh;
    // Keeping this time stops the next web request from counting as a cold start just because the
    // history was cleared. Open units go without a summary, and closed IDs are forgotten.
    fresh.lastWebClosedAt = it->lastWebClosedAt;
    *it = fresh;
}

void RequestInsightsStore::clearAll()
{
    std::lock_guard lock(m_lock);
    for (SiteState& state : m_sites) {
        SiteState fresh;
        fresh.lastWebClosedAt = state.lastWebClosedAt;
        state = fresh;
    }
}

QStringList RequestInsightsStore::sitePaths() const
{
    std::lock_guard lock(m_lock);
    QStringList paths = m_sites.keys();
    std::sort(paths.begin(), paths.end());
    return paths;
}

InsightsConfig RequestInsightsStore::config() const
{
    std::lock_guard lock(m_lock);
    return m_config;
}

void RequestInsightsStore::replaceThresholds(const InsightsConfig& thresholds)
{
    std::lock_guard lock(m_lock);
    // Thresholds are read when a unit closes, so units already open get the new ones while
    // existing summaries stay as they are.
    m_config = thresholds;
}

} // namespace zenk
