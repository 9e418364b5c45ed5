/*
 * Keeps the list of page sockets that asked for a site's captured dumps and sends them JSON
 * messages. Requests from pages enter through handleBrowserMessage, which picks the method for the
 * message type; captured batches enter through deliver, which sorts them by site and hands each
 * session its share. Two keys are in play: subscriber lists are held by session.site, while the
 * store and the captured batches are matched by normalised site path. The subscriber map has no
 * lock, so calls must stay on one thread.
 */
#include "studio/DumpsFeed.h"

#include "api/InternalAPIServer.h"
#include "desktop/AppState.h"
#include "platform/MainThread.h"
#include "studio/StudioJson.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace zenk {

namespace {

QByteArray compact(const QJsonObject& message) { return QJsonDocument(message).toJson(QJsonDocument::Compact); }

// A session whose path is unresolved or empty yields none, so callers skip it instead of looking
// up an empty path in the store.
std::optional<QString> normalizedPathOf(DevtoolsSession& session)
{
    const auto path = session.resolvedSitePath();
    if (!path || path->isEmpty()) return std::nullopt;
    return normalizedSitePath(*path);
}

} // namespace

DumpsFeed::Sources DumpsFeed::application()
{
    Sources sources;
    sources.store = &DevtoolsDumpStore::shared();
    // Read on the orchestrator's thread without a lock: three plain values that only
    // the main thread writes.
    sources.state = [] {
        const AppState& state = AppState::shared();
        return State{state.interceptDumps(), state.preservePayloads(), state.minimumQueryDuration()};
    };
    sources.setPreserve = [](bool value) {
        // The setting is compared and written inside the main-thread task, so two quick requests
        // are judged one after the other against the value then in force.
        runOnMain([value] {
            AppState& state = AppState::shared();
            if (state.preservePayloads() == value) return;
            // The setting's own change sends the new status to every dump subscriber.
            state.setPreservePayloads(value);
            InternalAPIServer::shared().sendPreserveLogs();
        });
    };
    return sources;
}

bool DumpsFeed::handleBrowserMessage(DevtoolsSession& session, const QJsonObject& message, const BrowserSocket& socket)
{
    const QString type = studiojson::type(message);
    if (type == QLatin1String("dumps.subscribe")) subscribe(session, socket);
    else if (type == QLatin1String("dumps.unsubscribe")) unsubscribe(session, socket);
    else if (type == QLatin1String("dumps.clear")) clear(session);
    else if (type == QLatin1String("dumps.status.request")) sendDumpsStatus(session, socket);
    else if (type == QLatin1String("dumps.preserve.set")) {
        // Nothing is answered here, and the message counts as handled even when no setter is
        // installed.
        if (m_sources.setPreserve) m_sources.setPreserve(studiojson::flag(message, QLatin1String("value")));
    } else return false;
    return true;
}

QJsonObject DumpsFeed::statusMessage() const
{
    const State state = m_sources.state ? m_sources.state() : State{};
    return makeDumpsStatusMessage(state.interceptDumps, state.minimumQueryDurationSeconds, state.preservePayloads);
}

void DumpsFeed::sendToDumpSubscribers(DevtoolsSession& session, const QJsonObject& message)
{
    // With no subscribers it returns before the message is encoded; otherwise the JSON text is
    // built once and shared by all the sockets.
    const auto it = m_subscribers.constFind(session.site);
    if (it == m_subscribers.constEnd() || it->isEmpty()) return;
    const QByteArray text = compact(message);
    for (const BrowserSocket& socket : *it) socket->sendText(text);
}

void DumpsFeed::sendDumpsStatus(DevtoolsSession& session, const BrowserSocket& socket)
{
    // A null socket means a broadcast: broadcastStatus relies on this by leaving the argument out.
    if (socket) session.reply(socket, statusMessage());
    else sendToDumpSubscribers(session, statusMessage());
}

void DumpsFeed::broadcastStatus(const QList<std::shared_ptr<DevtoolsSession>>& sessions)
{
    for (const auto& session : sessions) sendDumpsStatus(*session);
}

void DumpsFeed::sendDumpsSnapshot(DevtoolsSession& session, const BrowserSocket& socket)
{
    QJsonArray dumps;
    // Without a site path or a store the snapshot still goes out with an empty list, so a
    // subscribing page gets its answer either way.
    if (const auto path = normalizedPathOf(session); path && m_sources.store)
        for (const QJsonObject& dump : m_sources.store->studioEntries(*path)) dumps.append(dump);
    const QJsonObject message{{"type", "dumps.snapshot"}, {"dumps", dumps}};
    if (socket) session.reply(socket, message);
    else sendToDumpSubscribers(session, message);
}

void DumpsFeed::subscribe(DevtoolsSession& session, const BrowserSocket& socket)
{
    if (!socket) return;
    QList<BrowserSocket>& list = m_subscribers[session.site];
    if (!list.contains(socket)) list.append(socket);
    // A repeated subscribe answers again and adds no second entry.
    sendDumpsStatus(session, socket);
    // The socket is already on the list when the snapshot is read, so a payload delivered later
    // reaches it as a "dumps.payload".
    sendDumpsSnapshot(session, socket);
}

void DumpsFeed::unsubscribe(DevtoolsSession& session, const BrowserSocket& socket)
{
    const auto it = m_subscribers.find(session.site);
    if (it == m_subscribers.end()) return;
    it->removeAll(socket);
    // Dropping the emptied list keeps sites without subscribers from piling up in the map.
    if (it->isEmpty()) m_subscribers.erase(it);
}

void DumpsFeed::clear(DevtoolsSession& session)
{
    const auto path = normalizedPathOf(session);
    if (!path || !m_sources.store) return;
    // Only the studio feed restarts: the command-line routes still read the buffer.
    m_sources.store->resetStudioFeed(*path);
    // Every subscriber of the site hears of the clear, not just the page that asked. Without a
    // path or store the method has returned above and nobody is told.
    sendToDumpSubscribers(session, {{"type", "dumps.cleared"}});
}

void DumpsFeed::forgetDetached(DevtoolsSession& session)
{
    const auto it = m_subscribers.find(session.site);
    if (it == m_subscribers.end()) return;
    const QList<BrowserSocket>& attached = session.subscribers();
    // The session's own socket list decides who stays, so call this after the session has dropped
    // the closed socket; before that it would remove nothing.
    it->removeIf([&attached](const BrowserSocket& socket) { return !attached.contains(socket); });
    if (it->isEmpty()) m_subscribers.erase(it);
}

void DumpsFeed::sendDumpPayloads(DevtoolsSession& session, const QList<QJsonObject>& payloads)
{
    if (payloads.isEmpty()) return;
    // Goes to the session's pages whether or not they subscribed, and ahead of the payloads.
    session.broadcast({{"type", "dumps.activity"}});
    if (m_subscribers.value(session.site).isEmpty()) return;
    for (const QJsonObject& payload : payloads) sendToDumpSubscribers(session, {{"type", "dumps.payload"}, {"dump", payload}});
}

void DumpsFeed::deliver(const QList<std::shared_ptr<DevtoolsSession>>& sessions,
                        const QList<QPair<QString, QJsonObject>>& captured)
{
    if (captured.isEmpty()) return;
    for (const auto& session : sessions) {
        const auto path = normalizedPathOf(*session);
        if (!path) continue;
        QList<QJsonObject> mine;
        // Both sides are normalised before the comparison. With payloads for sites A, B, A, a
        // session of A gets the first and third in that order, and two sessions on the same path
        // both get them.
        for (const auto& [sitePath, dump] : captured)
            if (normalizedSitePath(sitePath) == *path) mine.append(dump);
        sendDumpPayloads(*session, mine);
    }
}

} // namespace zenk
