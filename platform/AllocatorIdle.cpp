#include "platform/AllocatorIdle.h"

#include <cstddef>
#include <string>

// jemalloc's control interface: present when the program links jemalloc (the application
// and the programs that host its API do), absent (null) otherwise.
extern "C" int mallctl(const char* name, void* oldp, size_t* oldlenp, void* newp, size_t newlen) __attribute__((weak));

namespace zenk::allocator {

namespace {

// jemalloc's index that names every arena at once (MALLCTL_ARENAS_ALL).
constexpr unsigned kAllArenas = 4096;

} // namespace

void threadIdle()
{
    if (!mallctl) return;
    // The blocks this thread cached go back to their arenas; then this thread's arena
    // returns its free pages now, rather than leave a tail of them to its decay.
    mallctl("thread.tcache.flush", nullptr, nullptr, nullptr, 0);
    unsigned arena = 0;
    size_t size = sizeof arena;
    if (mallctl("thread.arena", &arena, &size, nullptr, 0) != 0) return;
    const std::string purge = "arena." + std::to_string(arena) + ".purge";
    mallctl(purge.c_str(), nullptr, nullptr, nullptr, 0);
}

SettleRelease::SettleRelease(QObject* parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    // After the worker threads of the burst (which settle after settleDelay each) have
    // given their caches back: the pages those blocks free are returned here as well.
    m_timer.setInterval(2 * settleDelay);
    connect(&m_timer, &QTimer::timeout, this, [] {
        if (!mallctl) return;
        mallctl("thread.tcache.flush", nullptr, nullptr, nullptr, 0);
        // Every arena, also those of threads that have ended since.
        static const std::string purge = "arena." + std::to_string(kAllArenas) + ".purge";
        mallctl(purge.c_str(), nullptr, nullptr, nullptr, 0);
    });
}

void SettleRelease::work()
{
    m_timer.start();
}

} // namespace zenk::allocator
