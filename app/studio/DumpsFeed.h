#pragma once

#include "capture/dumps/DevtoolsDumpStore.h"
#include "studio/DevtoolsSession.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QPair>

#include <functional>
#include <memory>

namespace zenk {

// The studio pages' live feed of the dumps a site's PHP code produces: which page sockets
// asked for dumps, the answers to their requests (subscribe, unsubscribe, clear, status,
// the preserve setting), every newly captured payload of the site pushed to them, and a
// "dumps.activity" to all of a session's pages whenever something of the site was
// captured. Lives on the orchestrator's thread; the store takes its own lock.
class DumpsFeed {
public:
    struct State {
        bool interceptDumps = false;
        bool preservePayloads = false;
        double minimumQueryDurationSeconds = 0;
    };
    struct Sources {
        DevtoolsDumpStore* store = nullptr;
        // The capture switch, the preserve setting and the dump views' shortest query.
        std::function<State()> state;
        // Called with a new preserve value; runs the change on the main thread, where the
        // setting lives, and does nothing when the setting holds the value already.
        std::function<void(bool)> setPreserve;
    };
    // The application's: the shared store and the application's settings.
    static Sources application();

    explicit DumpsFeed(Sources sources) : m_sources(std::move(sources)) {}
    void setSources(Sources sources) { m_sources = std::move(sources); }

    // True when the message is one of the feed's and was handled here.
    bool handleBrowserMessage(DevtoolsSession& session, const QJsonObject& message, const BrowserSocket& socket);

    // One captured batch (normalised site path, dump as stored): each session gets the
    // payloads of its own site, in the batch's order.
    void deliver(const QList<std::shared_ptr<DevtoolsSession>>& sessions,
                 const QList<QPair<QString, QJsonObject>>& captured);
    // A batch's payloads of this session's site: "dumps.activity" to every page, then one
    // "dumps.payload" per payload to each dump subscriber. Nothing for an empty list.
    void sendDumpPayloads(DevtoolsSession& session, const QList<QJsonObject>& payloads);
    // "dumps.status" to `socket`, or to every dump subscriber of the session.
    void sendDumpsStatus(DevtoolsSession& session, const BrowserSocket& socket = nullptr);
    // The settings changed: every session's dump subscribers get the new status.
    void broadcastStatus(const QList<std::shared_ptr<DevtoolsSession>>& sessions);
    void sendDumpsSnapshot(DevtoolsSession& session, const BrowserSocket& socket = nullptr);
    void subscribe(DevtoolsSession& session, const BrowserSocket& socket);
    void unsubscribe(DevtoolsSession& session, const BrowserSocket& socket);
    void clear(DevtoolsSession& session);
    // Sockets the session no longer holds leave the feed (a page went away).
    void forgetDetached(DevtoolsSession& session);
    QList<BrowserSocket> subscribers(const QString& siteKey) const { return m_subscribers.value(siteKey); }

    QJsonObject statusMessage() const;

private:
    void sendToDumpSubscribers(DevtoolsSession& session, const QJsonObject& message);
    Sources m_sources;
    QHash<QString, QList<BrowserSocket>> m_subscribers;   // by site key, in subscription order
};

} // namespace zenk
