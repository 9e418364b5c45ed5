#pragma once

#include <QList>

#include <optional>

namespace zenk {

// When a service that should be running ends on its own: how long to wait before it is
// started again, and when to stop trying. The waits double from firstDelayMs up to
// maxDelayMs. Ends older than windowMs are forgotten, so a service that ran for a while
// starts over at the first wait; more than maxRestarts ends within the window and it
// is given up.
class RestartBackoff {
public:
    struct Policy {
        int firstDelayMs = 1000;
        int maxDelayMs = 16000;
        int maxRestarts = 4;
        qint64 windowMs = 60000;
    };

    RestartBackoff() = default;
    explicit RestartBackoff(Policy policy) : m_policy(policy) {}

    // An end at `nowMs` (a monotonic clock): the wait before the next start, or none
    // when the restarts of the window are used up.
    std::optional<int> ended(qint64 nowMs);
    // Forgets every end (a start the user asked for).
    void reset() { m_ends.clear(); }
    // Ends remembered within the window as of the last call.
    int recentEnds() const { return int(m_ends.size()); }
    const Policy& policy() const { return m_policy; }

private:
    Policy m_policy;
    QList<qint64> m_ends;
};

} // namespace zenk
