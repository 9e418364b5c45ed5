// A worker thread, and the main thread with its event loop, give the memory cached in
// their allocator back once their work settles, and not while it keeps coming: jemalloc keeps the blocks a thread freed in that
// thread's own cache, and a thread that then sleeps would keep them for as long as it
// sleeps, holding the pages under them resident.
#include "platform/AllocatorIdle.h"
#include "platform/SerialQueue.h"
#include "tests/support/AllocatorStats.h"

#include <QtTest>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

using namespace zenk;
using namespace std::chrono_literals;

// Every purge of arenas the program asks of the allocator is counted here on its way to
// jemalloc's own control interface (this program's definition comes first).
std::atomic<int> g_purges{0};

extern "C" int mallctl(const char* name, void* oldp, size_t* oldlenp, void* newp, size_t newlen)
{
    using Mallctl = int (*)(const char*, void*, size_t*, void*, size_t);
    static const auto next = reinterpret_cast<Mallctl>(::dlsym(RTLD_NEXT, "mallctl"));
    const std::string_view control(name);
    if (control.starts_with("arena.") && control.ends_with(".purge")) g_purges.fetch_add(1);
    return next ? next(name, oldp, oldlenp, newp, newlen) : -1;
}

namespace {

// The bytes every thread's allocator cache holds now (jemalloc's count over all arenas).
std::optional<qint64> cachedBytes()
{
    const auto bytes = test::allocatorstats::allArenas("tcache_bytes");
    return bytes ? std::optional<qint64>(qint64(*bytes)) : std::nullopt;
}

// Waits until less than a quarter of `left` (bytes cached above `before`) is still cached;
// what is, in `after`.
bool cacheGoesBack(qint64 before, qint64 left, qint64& after, std::chrono::milliseconds within)
{
    return QTest::qWaitFor([&] {
        after = *cachedBytes() - before;
        return after < left / 4;
    }, int(within.count()));
}

// A job that leaves blocks of many sizes in its thread's cache: allocated, touched, freed.
void churn()
{
    std::vector<void*> blocks;
    for (size_t size = 64; size <= 16 * 1024; size *= 2)
        for (int i = 0; i < 64; ++i) {
            void* block = ::operator new(size);
            static_cast<volatile char*>(block)[0] = 1;
            blocks.push_back(block);
        }
    for (void* block : blocks) ::operator delete(block);
}

} // namespace

class AllocatorIdleTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(test::allocatorstats::mallctlFunction(), "jemalloc is not linked (scripts/setup installs libjemalloc-dev)");
        QVERIFY(cachedBytes().has_value());
    }

    void aQueueGivesItsCacheBackOnceItSettlesAndNotDuringABurst()
    {
        SerialQueue queue(QStringLiteral("test"));
        queue.sync([] {}); // the queue's thread is up and has settled once
        std::this_thread::sleep_for(allocator::settleDelay + 500ms);
        const qint64 before = *cachedBytes();
        queue.sync(churn);
        const qint64 left = *cachedBytes() - before;
        QVERIFY2(left > 100 * 1024, qPrintable(QStringLiteral("the job left %1 bytes cached").arg(left)));

        // A burst with gaps shorter than the settle delay: the cache stays, so the jobs
        // of a burst never pay for refilling it.
        const auto burstEnd = std::chrono::steady_clock::now() + 2 * allocator::settleDelay + 500ms;
        while (std::chrono::steady_clock::now() < burstEnd) {
            queue.sync([] {});
            std::this_thread::sleep_for(allocator::settleDelay / 5);
        }
        const qint64 during = *cachedBytes() - before;
        QVERIFY2(during > left / 2, qPrintable(QStringLiteral("%1 of %2 bytes still cached during the burst").arg(during).arg(left)));

        // The burst settles: the cache goes back within a little over the settle delay.
        qint64 after = during;
        const bool released = cacheGoesBack(before, left, after, 3 * allocator::settleDelay);
        QVERIFY2(released, qPrintable(QStringLiteral("%1 of %2 bytes still cached after the queue settled").arg(after).arg(left)));
    }

    // The main thread has no timed wait that shows a pause: it says when it worked, and
    // gives its cache back once it has not for a while, never while it keeps working.
    void anEventLoopThreadGivesItsCacheBackOnceItsWorkSettles()
    {
        allocator::SettleRelease settle;
        const qint64 before = *cachedBytes();
        churn();
        settle.work();
        const qint64 left = *cachedBytes() - before;
        QVERIFY2(left > 100 * 1024, qPrintable(QStringLiteral("the work left %1 bytes cached").arg(left)));

        const auto burstEnd = std::chrono::steady_clock::now() + 4 * allocator::settleDelay;
        while (std::chrono::steady_clock::now() < burstEnd) {
            QTest::qWait(int(std::chrono::milliseconds(allocator::settleDelay).count()) / 5);
            settle.work();
        }
        const qint64 during = *cachedBytes() - before;
        QVERIFY2(during > left / 2, qPrintable(QStringLiteral("%1 of %2 bytes still cached while working").arg(during).arg(left)));

        qint64 after = during;
        const bool released = cacheGoesBack(before, left, after, 6 * allocator::settleDelay);
        QVERIFY2(released, qPrintable(QStringLiteral("%1 of %2 bytes still cached after the work settled").arg(after).arg(left)));
    }

    // Returning free pages costs per stretch returned: a pause of the whole program
    // purges once, after its last busy thread settles, and never while one still works.
    void aPauseOfTheWholeProgramPurgesOnceAfterItsLastThreadSettles()
    {
        QVERIFY(allocator::settleDelay >= 100ms);
        // An event loop's watcher let go of with its work pending does not count its
        // thread as busy from then on (which would hold back every later purge).
        {
            allocator::SettleRelease settle;
            settle.work();
        }
        SerialQueue first(QStringLiteral("first")), second(QStringLiteral("second"));
        first.sync([] {});
        second.sync([] {});
        std::this_thread::sleep_for(allocator::settleDelay + 500ms);
        g_purges = 0;

        first.sync(churn);
        // The second keeps working well past the first one's settling.
        const auto burstEnd = std::chrono::steady_clock::now() + 3 * allocator::settleDelay;
        while (std::chrono::steady_clock::now() < burstEnd) {
            second.sync(churn);
            std::this_thread::sleep_for(allocator::settleDelay / 5);
        }
        QCOMPARE(g_purges.load(), 0);

        QVERIFY2(QTest::qWaitFor([] { return g_purges.load() > 0; }, int(std::chrono::milliseconds(3 * allocator::settleDelay).count())),
                 "no purge after both queues settled");
        std::this_thread::sleep_for(2 * allocator::settleDelay);
        QCOMPARE(g_purges.load(), 1);

        // And the next pause purges again.
        second.sync(churn);
        QVERIFY2(QTest::qWaitFor([] { return g_purges.load() == 2; }, int(std::chrono::milliseconds(3 * allocator::settleDelay).count())),
                 "no purge after the next pause");
    }
};

QTEST_GUILESS_MAIN(AllocatorIdleTest)
#include "tst_allocatoridle.moc"
