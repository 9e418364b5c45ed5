// A small program that crashes on purpose with the application's crash handler: three
// named threads wait, each in a function of its own, while the chosen thread faults in
// the way its first argument names. The report goes to the folder of the second.
//
//   crash_fixture segv|abort|worker|overflow FOLDER

#include "platform/CrashReport.h"
#include "platform/Log.h"

#include <QString>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <time.h>
#include <unistd.h>

namespace {

std::mutex g_mutex;
std::condition_variable g_never;
int g_started = 0;
int g_pipe[2];

void started(const char* name)
{
    pthread_setname_np(pthread_self(), name);
    std::lock_guard lock(g_mutex);
    ++g_started;
}

[[gnu::noipa]] void waitsOnACondition()
{
    started("fixture-cond");
    std::unique_lock lock(g_mutex);
    g_never.wait(lock, [] { return false; });
}

[[gnu::noipa]] void sleepsInTheKernel()
{
    started("fixture-sleep");
    for (;;) {
        const timespec hour{3600, 0};
        ::nanosleep(&hour, nullptr);
    }
}

[[gnu::noipa]] void readsAnEmptyPipe()
{
    started("fixture-pipe");
    char byte = 0;
    while (::read(g_pipe[0], &byte, 1) != 0) {
    }
}

[[gnu::noipa]] void faultOnPurpose(int* target)
{
    *static_cast<volatile int*>(target) = 7;
}

[[gnu::noipa]] void abortOnPurpose()
{
    std::abort();
}

[[gnu::noipa]] void faultInWorker()
{
    pthread_setname_np(pthread_self(), "fixture-faults");
    faultOnPurpose(nullptr);
}

// Each call keeps a frame that cannot be folded away, until the stack runs out.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
[[gnu::noipa]] int recurseWithoutEnd(int depth)
{
    volatile char frame[512];
    frame[0] = char(depth);
    return recurseWithoutEnd(depth + 1) + frame[0];
}
#pragma GCC diagnostic pop

} // namespace

int main(int argc, char** argv)
{
    if (const std::optional<int> reporter = zenk::crash::runReporterIfAsked(argc, argv))
        return *reporter;
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s segv|abort|worker|overflow FOLDER\n", argv[0]);
        return 2;
    }
    const char* mode = argv[1];
    if (!zenk::crash::installHandler(QString::fromLocal8Bit(argv[2]), QStringLiteral("9.8.7-fixture")))
        return 3;
    if (::pipe(g_pipe) != 0)
        return 4;

    // More than the report keeps: it shows the last ones, whole.
    for (int i = 0; i < 2000; ++i)
        zenk::logLine(QStringLiteral("[Fixture] line %1 of the log").arg(i));

    std::thread(waitsOnACondition).detach();
    std::thread(sleepsInTheKernel).detach();
    std::thread(readsAnEmptyPipe).detach();
    for (;;) {
        {
            std::lock_guard lock(g_mutex);
            if (g_started == 3)
                break;
        }
        ::usleep(1000);
    }
    // Every thread sits in its function, not only named.
    ::usleep(100 * 1000);

    if (std::strcmp(mode, "segv") == 0)
        faultOnPurpose(nullptr);
    else if (std::strcmp(mode, "abort") == 0)
        abortOnPurpose();
    else if (std::strcmp(mode, "worker") == 0)
        std::thread(faultInWorker).join();
    else if (std::strcmp(mode, "overflow") == 0)
        return recurseWithoutEnd(0);
    std::fprintf(stderr, "crash_fixture: unknown mode %s\n", mode);
    return 2;
}
