#include "platform/ConnectionBudget.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

namespace zenk {

namespace {
// The key of clients whose user is not known: no uid the system hands out.
constexpr unsigned unknownUser = ~0u;
// What every token points at: a token is its deleter, and it must test true.
char g_place;
} // namespace

struct ConnectionBudget::Counts {
    mutable std::mutex mutex;
    std::size_t total = 0;
    std::size_t others = 0;
    std::unordered_map<unsigned, std::size_t> perOther;
};

ConnectionBudget::Limits ConnectionBudget::limitsFor(std::size_t total)
{
    Limits limits;
    limits.total = total;
    limits.othersTotal = std::max<std::size_t>(total / 4, 1);
    limits.perOtherUser = std::max<std::size_t>(total / 8, 1);
    return limits;
}

ConnectionBudget::ConnectionBudget(unsigned ownerUid, Limits limits)
    : m_ownerUid(ownerUid), m_limits(limits), m_counts(std::make_shared<Counts>())
{
}

ConnectionBudget::Slot ConnectionBudget::admit(std::optional<unsigned> uid)
{
    const bool owner = uid && *uid == m_ownerUid;
    const unsigned key = uid ? *uid : unknownUser;
    {
        std::lock_guard lock(m_counts->mutex);
        if (m_counts->total >= m_limits.total)
            return {};
        if (!owner) {
            std::size_t& mine = m_counts->perOther[key];
            if (m_counts->others >= m_limits.othersTotal || mine >= m_limits.perOtherUser) {
                if (mine == 0)
                    m_counts->perOther.erase(key);
                return {};
            }
            ++mine;
            ++m_counts->others;
        }
        ++m_counts->total;
    }
    // The token gives the place back when its last copy goes, whether or not the budget
    // is still there.
    std::weak_ptr<Counts> counts = m_counts;
    return Slot(static_cast<void*>(&g_place), [counts, owner, key](void*) {
        const auto held = counts.lock();
        if (!held)
            return;
        std::lock_guard lock(held->mutex);
        --held->total;
        if (owner)
            return;
        --held->others;
        if (const auto it = held->perOther.find(key); it != held->perOther.end() && --it->second == 0)
            held->perOther.erase(it);
    });
}

std::size_t ConnectionBudget::open() const
{
    std::lock_guard lock(m_counts->mutex);
    return m_counts->total;
}

std::size_t ConnectionBudget::openOf(std::optional<unsigned> uid) const
{
    std::lock_guard lock(m_counts->mutex);
    if (uid && *uid == m_ownerUid)
        return m_counts->total - m_counts->others;
    const auto it = m_counts->perOther.find(uid ? *uid : unknownUser);
    return it == m_counts->perOther.end() ? 0 : it->second;
}

} // namespace zenk
