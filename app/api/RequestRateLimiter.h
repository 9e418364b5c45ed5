#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>

namespace zenk {

// Admits at most `limit` requests in any span of `window` (a sliding window); any
// thread may ask.
class RequestRateLimiter {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    struct Admission {
        bool admitted = false;
        int retryAfterSeconds = 0;  // when refused: whole seconds until one is admitted again
    };

    // `clock` empty: std::chrono::steady_clock.
    RequestRateLimiter(int limit, std::chrono::milliseconds window, Clock clock = {});

    Admission admit();

private:
    const int m_limit;
    const std::chrono::milliseconds m_window;
    const Clock m_clock;
    std::mutex m_mutex;
    std::deque<std::chrono::steady_clock::time_point> m_admitted;  // oldest first
};

} // namespace zenk
