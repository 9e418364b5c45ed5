/*
 * Keeps the times of admitted requests in a queue and refuses a new one while the queue still
 * holds the limit.
 */
#include "api/RequestRateLimiter.h"

namespace zenk {

RequestRateLimiter::RequestRateLimiter(int limit, std::chrono::milliseconds window, Clock clock)
    : m_limit(limit), m_window(window),
      m_clock(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); }))
{
}

RequestRateLimiter::Admission RequestRateLimiter::admit()
{
    const auto now = m_clock();
    std::lock_guard lock(m_mutex);
    while (!m_admitted.empty() && now - m_admitted.front() >= m_window)
        m_admitted.pop_front();
    if (int(m_admitted.size()) < m_limit) {
        m_admitted.push_back(now);
        return {true, 0};
    }
    const auto wait = m_admitted.front() + m_window - now;
    // Rounded up so that a retry is not early: with 49.2 s left the answer is 50.
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
    return {false, int(seconds < 1 ? 1 : seconds)};
}

} // namespace zenk
