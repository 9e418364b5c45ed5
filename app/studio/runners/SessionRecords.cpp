/*
 * Keeps the bookkeeping that ties agent runs, waiting questions, commit runs and session creations
 * to chat sessions. Three of the four records choose their storage by the protocol flag given at
 * construction: maps keyed by session id, or a single legacy slot. Where a prompt or commit run is
 * recorded before its session id is known, it waits under the empty key and moves to the real id
 * when that session starts. The creation ledger has no such flag and relies on the order in which
 * requests were appended.
 */
#include "studio/runners/SessionRecords.h"

#include <algorithm>

namespace zenk::runners {

namespace {
// Folds an empty id into no id, which keeps the empty string free as the key for entries still
// waiting for their session.
std::optional<QString> normalised(const std::optional<QString>& id)
{
    if (!id || id->isEmpty()) return std::nullopt;
    return id;
}
} // namespace

// --- RunTracker ---

void RunTracker::requestStop(const std::optional<QString>& raw)
{
    // Without an id, or under the legacy protocol, the stop applies to all runs.
    const auto id = normalised(raw);
    if (m_sessionRuns && id) m_stopSessions.insert(*id);
    else m_stopAll = true;
}

void RunTracker::markStarted(const std::optional<QString>& raw)
{
    const auto id = normalised(raw);
    // A start of any session withdraws a pending stop of everything, while stops of other single
    // sessions stay.
    m_stopAll = false;
    if (!m_sessionRuns) {
        m_legacyRunning = true;
        if (id) m_owner = id;
        return;
    }
    if (!id) return;
    m_stopSessions.remove(*id);
    // A repeated start must not append the id twice; the order list holds the same ids as the set.
    if (!m_running.contains(*id)) {
        m_running.insert(*id);
        m_runOrder.append(*id);
    }
    m_owner = id;
    // Hands a prompt recorded before the id was known to the first session that starts without an
    // echo of its own. take() empties the slot, so the next session can't inherit it.
    if (!m_echoes.contains(*id) && m_echoes.contains(QString())) m_echoes.insert(*id, m_echoes.take(QString()));
}

bool RunTracker::isStopRequested(const std::optional<QString>& raw) const
{
    if (m_stopAll) return true;
    if (!m_sessionRuns) return false;
    const auto id = normalised(raw);
    // A question without an id is answered yes as soon as one session has a stop request.
    return id ? m_stopSessions.contains(*id) : !m_stopSessions.isEmpty();
}

// Returns whether something was running. In session mode a missing id ends all runs; in legacy
// mode the running flag falls for any id, but the owner is dropped only for a matching or missing
// one. Stop requests are left as they are until the next start.
bool RunTracker::markCompleted(const std::optional<QString>& raw)
{
    const auto id = normalised(raw);
    if (!m_sessionRuns) {
        const bool was = m_legacyRunning;
        m_legacyRunning = false;
        if (!id || id == m_owner) m_owner.reset();
        return was;
    }
    if (id) return removeRunning(*id);
    const bool was = !m_running.isEmpty();
    m_running.clear();
    m_runOrder.clear();
    m_owner.reset();
    return was;
}

std::optional<QString> RunTracker::finishRun(const std::optional<QString>& raw)
{
    const auto id = normalised(raw);
    if (!m_sessionRuns) m_legacyRunning = false;
    // Without an id the run of the current owner is meant. The target is returned even if it was
    // no longer marked as running.
    const std::optional<QString> target = id ? id : m_owner;
    if (!target) return std::nullopt;
    if (m_sessionRuns) removeRunning(*target);
    else if (m_owner == target) m_owner.reset();
    return target;
}

void RunTracker::markCleared(const std::optional<QString>& raw)
{
    const auto id = normalised(raw);
    // The legacy branch keeps the owner, unlike markCompleted.
    if (!m_sessionRuns) {
        m_legacyRunning = false;
        return;
    }
    if (id) removeRunning(*id);
}

bool RunTracker::removeRunning(const QString& id)
{
    if (!m_running.remove(id)) return false;
    m_runOrder.removeAll(id);
    // Ownership falls back to the latest id in start order: with A, B, C running and C the owner,
    // removing C makes B the owner, while removing A changes nothing.
    if (m_owner == id) m_owner = m_runOrder.isEmpty() ? std::nullopt : std::optional<QString>(m_runOrder.last());
    return true;
}

void RunTracker::recordPromptEcho(const QString& text, const std::optional<QString>& raw)
{
    if (!m_sessionRuns) {
        m_legacyEcho = text;
        return;
    }
    m_echoes.insert(normalised(raw).value_or(QString()), text);
}

std::optional<QString> RunTracker::promptEcho(const std::optional<QString>& raw) const
{
    if (!m_sessionRuns) return m_legacyEcho;
    const auto id = normalised(raw);
    // An echo still waiting under the empty key is not reported here; it becomes visible once
    // markStarted has moved it.
    if (!id || !m_echoes.contains(*id)) return std::nullopt;
    return m_echoes.value(*id);
}

// --- PendingInteractions ---

void PendingInteractions::store(const QJsonObject& payload, const std::optional<QString>& sessionId,
                                const std::optional<QString>& currentSessionId)
{
    // In session mode a payload without an id is dropped, and a newer one replaces the session's
    // earlier one.
    if (m_sessionRuns) {
        if (const auto id = normalised(sessionId)) m_bySession.insert(*id, payload);
        return;
    }
    // The single legacy slot takes only payloads of a session other than the current one, and both
    // ids must be known. A later one overwrites it.
    if (sessionId && currentSessionId && *sessionId != *currentSessionId) m_legacySlot = qMakePair(*sessionId, payload);
}

QStringList PendingInteractions::takeForSession(const std::optional<QString>& id)
{
    if (m_sessionRuns) {
        // The id is deliberately not normalised; an absent id takes everything.
        if (id) return m_bySession.remove(*id) ? QStringList{*id} : QStringList{};
        const QStringList keys = m_bySession.keys();
        m_bySession.clear();
        return keys;
    }
    if (!m_legacySlot) return {};
    if (id && *id != m_legacySlot->first) return {};
    const QString taken = m_legacySlot->first;
    m_legacySlot.reset();
    return {taken};
}

bool PendingInteractions::hasPending(const QString& id) const
{
    return m_sessionRuns ? m_bySession.contains(id) : (m_legacySlot && m_legacySlot->first == id);
}

QList<QPair<QString, QJsonObject>> PendingInteractions::allPending() const
{
    QList<QPair<QString, QJsonObject>> all;
    if (m_sessionRuns) {
        for (auto it = m_bySession.cbegin(); it != m_bySession.cend(); ++it) all.append({it.key(), it.value()});
    } else if (m_legacySlot) {
        all.append(*m_legacySlot);
    }
    return all;
}

QStringList PendingInteractions::takeMatching(const QString& field, const QString& value)
{
    if (value.isEmpty()) return {};
    QStringList taken;
    // Only the per-session map is searched, and legacy mode never fills it, so the result there is
    // empty.
    for (auto it = m_bySession.begin(); it != m_bySession.end();) {
        const QJsonValue v = it.value().value(field);
        if (v.isString() && v.toString() == value) {
            taken.append(it.key());
            it = m_bySession.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

// --- CommitRuns ---

void CommitRuns::record(const std::optional<QString>& id, const Run& run)
{
    // A run without an id waits under the empty key; a second one recorded before the start
    // replaces it. The legacy run is stored as already started, since no start event is matched to
    // it.
    if (m_sessionRuns) m_runs.insert(normalised(id).value_or(QString()), run);
    else m_legacyRun = Run{run.action, run.repoPath, false};
}

bool CommitRuns::isRunning(const std::optional<QString>& id) const
{
    return m_sessionRuns ? m_runs.contains(normalised(id).value_or(QString())) : m_legacyRun.has_value();
}

void CommitRuns::markStarted(const std::optional<QString>& raw)
{
    const auto id = normalised(raw);
    if (!m_sessionRuns || !id) return;
    if (auto it = m_runs.find(*id); it != m_runs.end()) {
        it->awaitingStart = false;
        return;
    }
    // No record under this id yet, so the waiting run, if there is one, is moved to it and counts
    // as started.
    if (m_runs.contains(QString())) {
        Run run = m_runs.take(QString());
        run.awaitingStart = false;
        m_runs.insert(*id, run);
    }
}

std::optional<QPair<std::optional<QString>, CommitRuns::Run>> CommitRuns::finish(const std::optional<QString>& raw)
{
    if (!m_sessionRuns) {
        if (!m_legacyRun) return std::nullopt;
        const Run run = *m_legacyRun;
        m_legacyRun.reset();
        return qMakePair(std::optional<QString>(), run);
    }
    const auto id = normalised(raw);
    if (!id) return std::nullopt;
    const auto it = m_runs.find(*id);
    // A run that hasn't started can't finish: the record stays for the later markStarted, and
    // isRunning keeps answering true.
    if (it == m_runs.end() || it->awaitingStart) return std::nullopt;
    // Copied before erase, which invalidates the iterator.
    const Run run = *it;
    m_runs.erase(it);
    return qMakePair(id, run);
}

// --- SessionCreateLedger ---

std::optional<SessionCreateLedger::Origin> SessionCreateLedger::resolveNext(const QString& sessionId)
{
    // Creations are matched first in, first out: the first session reported belongs to the oldest
    // request in flight. Native requests and those without an id use up their place but leave no
    // resolved entry.
    if (m_inFlight.isEmpty()) return std::nullopt;
    const Origin origin = m_inFlight.takeFirst();
    if (!origin.native && origin.requestId && !origin.requestId->isEmpty()) {
        const QString request = *origin.requestId;
        m_resolved.insert(request, sessionId);
        // A request id resolved again moves to the newest end instead of standing twice, so list
        // and hash keep the same keys. With 64 entries held, a 65th pushes out the oldest.
        m_resolvedOrder.removeAll(request);
        m_resolvedOrder.append(request);
        while (m_resolvedOrder.size() > maxResolved) m_resolved.remove(m_resolvedOrder.takeFirst());
    }
    return origin;
}

void SessionCreateLedger::prune(const QString& sessionId)
{
    for (auto it = m_resolved.begin(); it != m_resolved.end();) {
        if (it.value() == sessionId) {
            m_resolvedOrder.removeAll(it.key());
            it = m_resolved.erase(it);
        } else {
            ++it;
        }
    }
}

SessionCreateLedger::Lookup SessionCreateLedger::lookup(const std::optional<QString>& requestId) const
{
    if (!requestId || requestId->isEmpty()) return {};
    // A resolved entry wins over one in flight with the same id. After eviction or prune the
    // request reads as Unseen again.
    if (m_resolved.contains(*requestId)) return {Seen::Resolved, m_resolved.value(*requestId)};
    const bool pending = std::any_of(m_inFlight.begin(), m_inFlight.end(),
                                     [&](const Origin& o) { return !o.native && o.requestId == requestId; });
    return {pending ? Seen::Pending : Seen::Unseen, QString()};
}

} // namespace zenk::runners
