#pragma once

#include "scripting/ScriptCommand.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <atomic>
#include <memory>

namespace zenk::scripting {

// The one reply of a call whose answer comes later. It keeps a copy of the call's
// message, makes the reply with createReply / createErrorReply and sends it with
// QDBusConnection::send, which may be done from any thread. Only the first answer is
// sent; a reply that is dropped unanswered (its work lost its completion) sends an
// error, so a caller never waits for nothing.
class PendingScriptReply {
public:
    PendingScriptReply(QDBusConnection connection, QDBusMessage call, ScriptResult::Kind returns);
    ~PendingScriptReply();
    PendingScriptReply(const PendingScriptReply&) = delete;
    PendingScriptReply& operator=(const PendingScriptReply&) = delete;

    // Sends the reply for `outcome`; false when one was sent before.
    bool send(const ScriptOutcome& outcome);
    bool sent() const { return m_sent.load(); }

    // The reply message for an outcome (no sending).
    static QDBusMessage replyTo(const QDBusMessage& call, const ScriptOutcome& outcome, ScriptResult::Kind returns);
    static QString errorName(int number);

    // A completion that answers through a shared reply.
    static ScriptCompletion completion(std::shared_ptr<PendingScriptReply> reply);

private:
    QDBusConnection m_connection;
    QDBusMessage m_call;
    ScriptResult::Kind m_returns;
    std::atomic<bool> m_sent{false};
};

} // namespace zenk::scripting
