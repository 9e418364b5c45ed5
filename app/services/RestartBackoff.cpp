#include "services/RestartBackoff.h"

#include <algorithm>

namespace zenk {

std::optional<int> RestartBackoff::ended(qint64 nowMs)
{
    m_ends.removeIf([&](qint64 at) { return nowMs - at >= m_policy.windowMs; });
    m_ends.append(nowMs);
    const int count = int(m_ends.size());
    if (count > m_policy.maxRestarts)
        return std::nullopt;
    qint64 delay = m_policy.firstDelayMs;
    for (int i = 1; i < count && delay < m_policy.maxDelayMs; ++i)
        delay *= 2;
    return int(std::min<qint64>(delay, m_policy.maxDelayMs));
}

} // namespace zenk
