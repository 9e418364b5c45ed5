#pragma once

#include <cstddef>
#include <memory>
#include <optional>

namespace zenk {

// How many connections a loopback server keeps open, and for whom. Every user of the
// machine may connect to a loopback port. The connections of the user the server runs as
// may use the whole budget; those of every other user, and of clients whose user is not
// known, share a small part of it, and no one of those users more than a part of that: a
// flood of idle connections from another account then fills only its own share, and the
// owner always gets in. Thread-safe.
class ConnectionBudget {
public:
    struct Limits {
        std::size_t total = 0;         // every open connection
        std::size_t othersTotal = 0;   // those of other users and unknown clients together
        std::size_t perOtherUser = 0;  // those of one other user (unknown clients count as one)
    };
    // A quarter of `total` for the others, an eighth for each of them (at least one each).
    static Limits limitsFor(std::size_t total);

    ConnectionBudget(unsigned ownerUid, Limits limits);

    // A place for a new connection of `uid` (none: its user is not known), kept until the
    // last copy of the returned token goes; an empty token when there is no place for it.
    // Tokens may outlive the budget.
    using Slot = std::shared_ptr<void>;
    Slot admit(std::optional<unsigned> uid);

    std::size_t open() const;
    std::size_t openOf(std::optional<unsigned> uid) const;
    unsigned ownerUid() const { return m_ownerUid; }
    const Limits& limits() const { return m_limits; }

private:
    struct Counts;
    unsigned m_ownerUid;
    Limits m_limits;
    std::shared_ptr<Counts> m_counts;
};

} // namespace zenk
