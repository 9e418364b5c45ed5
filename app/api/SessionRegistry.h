#pragma once

#include <QList>

#include <mutex>

namespace zenk {

// A lock-guarded list of WebSocket sessions. The lock is held only to append, remove
// or copy, never while a socket is written.
template <typename Session>
class SessionRegistry {
public:
    void add(const Session& session)
    {
        std::lock_guard lock(m_lock);
        m_sessions.append(session);
    }

    bool remove(const Session& session)
    {
        std::lock_guard lock(m_lock);
        const qsizetype i = m_sessions.indexOf(session);
        if (i < 0) return false;
        m_sessions.removeAt(i);
        return true;
    }

    QList<Session> snapshot() const
    {
        std::lock_guard lock(m_lock);
        return m_sessions;
    }

private:
    mutable std::mutex m_lock;
    QList<Session> m_sessions;
};

} // namespace zenk
