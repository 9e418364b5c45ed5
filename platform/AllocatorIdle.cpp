#include "platform/AllocatorIdle.h"

#include <atomic>
#include <cstddef>
#include <string>

// jemalloc's control interface: present when the program links jemalloc (the application
// and the programs that host its API do), absent (null) otherwise.
extern "C" int mallctl(const char* name, void* oldp, size_t* oldlenp, void* newp, size_t newlen) __attribute__((weak));

namespace zenk::allocator {

namespace {

// jemalloc's index that names every arena at once (MALLCTL_ARENAS_ALL).
constexpr unsigned kAllArenas = 4096;

// The threads that worked since they last settled. Returning free pages costs per stretch
// of pages returned, and the blocks a thread's cache gives back free more of them in the
// other threads' arenas: one purge of every arena once the last of them has settled
// returns what a burst left in fewer, larger stretches than a purge per thread would.
std::atomic<int> g_working{0};

void purgeAllArenas()
{
    static const std::string purge = "arena." + std::to_string(kAllArenas) + ".purge";
    mallctl(purge.c_str(), nullptr, nullptr, nullptr, 0);
}

// Whether this thread counts among g_working; a thread that ends while it does is taken
// off the count on its way out, so that it never holds back the others' purge.
struct WorkingMark {
    bool working = false;
    ~WorkingMark()
    {
        if (working && g_working.fetch_sub(1, std::memory_order_acq_rel) == 1 && mallctl) purgeAllArenas();
    }
};
thread_local WorkingMark t_mark;

} // namespace

void threadWorks()
{
    if (t_mark.working) return;
    t_mark.working = true;
    g_working.fetch_add(1, std::memory_order_acq_rel);
}

void threadIdle()
{
    // The blocks this thread cached go back to their arenas (a thread that ends gives its
    // cache back by itself).
    if (mallctl) mallctl("thread.tcache.flush", nullptr, nullptr, nullptr, 0);
    if (!t_mark.working) return;
    t_mark.working = false;
    // The last one to settle: every arena returns its free pages now, rather than leave a
    // tail of them to its decay.
    if (g_working.fetch_sub(1, std::memory_order_acq_rel) == 1 && mallctl) purgeAllArenas();
}

SettleRelease::SettleRelease(QObject* parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    // After the worker threads of the burst (which settle after settleDelay each) have
    // given their caches back: this thread is then mostly the last to settle.
    m_timer.setInterval(2 * settleDelay);
    connect(&m_timer, &QTimer::timeout, this, [] { threadIdle(); });
}

SettleRelease::~SettleRelease()
{
    // Pending work would otherwise count this thread as busy for as long as it lives, and
    // hold back every later purge of the program.
    if (m_timer.isActive()) threadIdle();
}

void SettleRelease::work()
{
    threadWorks();
    m_timer.start();
}

} // namespace zenk::allocator
