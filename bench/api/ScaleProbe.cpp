/*
 * Measures how a process holds up under load: its memory, the delays of its event loop and the
 * answer times of its status route. Memory figures come from /proc and the allocator, and a
 * sampling thread keeps the peak. Status requests come from a polling thread here or from a second
 * run of the same executable, which gets its port and secret on standard input and reports "name
 * value" lines on standard output. The waits for both keep serving Qt events, because the route
 * needs the main thread to answer. The print functions set the results against fixed targets.
 */
#include "ScaleProbe.h"

#include <QCoreApplication>
#include <QFile>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace zenk::bench {

qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    // The second field of statm is the resident size in pages, so it is multiplied by the page
    // size. Unreadable or short content gives 0.
    return fields.size() > 1 ? fields.at(1).toLongLong() * ::sysconf(_SC_PAGESIZE) : 0;
}

qint64 residentFileBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The kernel gives this figure in kB, hence the factor 1024.
        if (line.startsWith("RssFile:")) return line.mid(8).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

double megabytes(qint64 bytes)
{
    return double(bytes) / (1024.0 * 1024.0);
}

// processEvents does not wait for new events here, so the loop keeps polling until the time is up.
// The 20 ms limit bounds one pass, though a single slow handler can still run past it.
void runEventsFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

const char* verdict(bool met)
{
    return met ? "met" : "MISSED";
}

// The value before is the divisor and must not be 0. With 100 MB before and 115 MB after, the
// ratio is 1.15 and the target is met; the peak is shown but not judged.
void printResidentSet(qint64 before, qint64 peak, qint64 after, int settleSeconds)
{
    std::printf("resident set: before %.0f MB, peak %.0f MB, %d s after %.0f MB = %.2f x before (target <= 1.2: %s)\n",
                megabytes(before), megabytes(peak), settleSeconds, megabytes(after), double(after) / double(before),
                verdict(double(after) <= 1.2 * double(before)));
}

} // namespace zenk::bench

// jemalloc's control interface, present when the program links jemalloc (zenk_allocator).
extern "C" int mallctl(const char* name, void* oldp, size_t* oldlenp, void* newp, size_t newlen) __attribute__((weak));

namespace zenk::bench {

namespace {

// One of jemalloc's statistics, fresh; -1 without jemalloc.
qint64 jemallocStat(const char* name)
{
    // The weak symbol is null when jemalloc is not linked, so it has to be tested before the first
    // call.
    if (!mallctl) return -1;
    // The statistics are a snapshot taken when the epoch advances.
    uint64_t epoch = 1;
    size_t length = sizeof(epoch);
    // Writing the epoch refreshes the snapshot; without it the read below would return figures
    // from an earlier refresh.
    mallctl("epoch", &epoch, &length, &epoch, length);
    size_t value = 0;
    length = sizeof(value);
    return mallctl(name, &value, &length, nullptr, 0) == 0 ? qint64(value) : -1;
}

} // namespace

qint64 heapInUseBytes()
{
    // Without jemalloc, glibc's figures are used: bytes in use in its arenas plus blocks it mapped
    // directly.
    if (const qint64 allocated = jemallocStat("stats.allocated"); allocated >= 0) return allocated;
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

qint64 allocatorResidentBytes()
{
    return jemallocStat("stats.resident");
}

std::string allocatorHoldings()
{
    const qint64 allocated = jemallocStat("stats.allocated");
    // Empty text tells the caller that there are no jemalloc figures to print.
    if (allocated < 0) return {};
    // Counts of pages over all arenas (4096 is jemalloc's index for all of them).
    const qint64 page = ::sysconf(_SC_PAGESIZE);
    const qint64 dirty = jemallocStat("stats.arenas.4096.pdirty") * page;
    const qint64 muzzy = jemallocStat("stats.arenas.4096.pmuzzy") * page;
    char line[256];
    std::snprintf(line, sizeof line,
                  "active beyond the live heap %.1f MB (thread caches %.1f MB), metadata %.1f MB, freed not returned "
                  "%.1f MB dirty + %.1f MB muzzy",
                  megabytes(jemallocStat("stats.active") - allocated), megabytes(jemallocStat("stats.arenas.4096.tcache_bytes")),
                  megabytes(jemallocStat("stats.metadata")), megabytes(dirty), megabytes(muzzy));
    return line;
}

void printKeptData(qint64 before, qint64 after, qint64 heapBefore, qint64 heapAfter, qint64 keptBytes, qint64 afterDropping)
{
    std::printf("live heap: before %.1f MB, after %.1f MB\n", megabytes(heapBefore), megabytes(heapAfter));
    std::printf("kept by design: %.1f MB of heap, released by dropping it (resident set then %.0f MB = %.2f x before)\n",
                megabytes(keptBytes), megabytes(afterDropping), double(afterDropping) / double(before));
    // Takes heap bytes off a resident size, as if each kept byte were resident. With 100 MB
    // before, 150 MB after and 40 MB kept, 110 MB remains, which is 1.10 x and meets the target.
    const qint64 without = after - keptBytes;
    std::printf("resident set after less the kept data: %.0f MB = %.2f x before (target <= 1.2: %s)\n", megabytes(without),
                double(without) / double(before), verdict(double(without) <= 1.2 * double(before)));
}

// The timer fires from the event loop of its thread, so whatever holds that loop up makes the next
// timeout late. That lateness is the stall.
StallMeter::StallMeter(int intervalMs) : m_intervalMs(intervalMs)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(m_intervalMs);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
        const qint64 now = m_clock.nsecsElapsed();
        // With an interval of 10 ms and 35 ms since the last tick, the loop was 25 ms late.
        const double late = double(now - m_last) / 1e6 - m_intervalMs;
        m_longestMs = std::max(m_longestMs, late);
        m_last = now;
    });
}

void StallMeter::start()
{
    m_longestMs = 0;
    m_clock.start();
    // The first interval counts from here, so the reference is taken just before the timer starts.
    m_last = m_clock.nsecsElapsed();
    m_timer.start();
}

void StallMeter::stop()
{
    // A stall is recorded by the timeout that follows it, so the loop must run once more before
    // this call for the last stall to count.
    m_timer.stop();
}

namespace {

// One GET on a new connection; the answer time in microseconds, or -1.
qint64 timedGet(quint16 port, const std::string& request)
{
    const auto started = std::chrono::steady_clock::now();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The request is sent only after a successful connect, and a partial send counts as a failure.
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0
              && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size());
    std::string answer;
    char chunk[4096];
    // Reads until the server closes, which is why the request must ask for "Connection: close"; on
    // a kept connection this loop would go on waiting.
    while (ok) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        answer.append(chunk, size_t(n));
    }
    ::close(fd);
    // An empty answer or another status gives -1, so a fast error never passes for a good time.
    // The time covers connecting, sending and reading the whole answer.
    if (answer.rfind("HTTP/1.1 200", 0) != 0) return -1;
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
}

} // namespace

StatusPoller::StatusPoller(quint16 port, QByteArray secret, int pauseMs)
    : m_port(port), m_secret(std::move(secret)), m_pauseMs(pauseMs)
{
}

StatusPoller::~StatusPoller()
{
    // A std::thread destroyed while joinable ends the program, so the thread is joined here. As
    // stop() serves events, destroy the poller on the main thread.
    stop();
}

void StatusPoller::start()
{
    // Both flags are set before the thread exists; otherwise it could see m_running false and
    // leave at once, or stop() could trust an old m_done.
    m_running = true;
    m_done = false;
    const std::string request = "GET /cli/status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_port)
                                + "\r\nX-Zenk-Secret: " + m_secret.toStdString() + "\r\nConnection: close\r\n\r\n";
    // The request is captured by copy because the local string is gone once start() returns.
    m_thread = std::thread([this, request] {
        while (m_running) {
            const qint64 us = timedGet(m_port, request);
            if (us < 0) {
                ++m_failures;
            } else {
                ++m_answers;
                qint64 seen = m_longestUs.load();
                // A failed exchange loads the current maximum into seen, so the loop ends once the
                // value is stored or a larger one is found.
                while (us > seen && !m_longestUs.compare_exchange_weak(seen, us)) {}
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(m_pauseMs));
        }
        // From here on the thread needs nothing from the main thread, so stop() can block in join.
        m_done = true;
    });
}

void StatusPoller::stop()
{
    m_running = false;
    // Lets stop() be called twice, or without a start.
    if (!m_thread.joinable()) return;
    // The route reads the services on the main thread, which is this one: a request in
    // flight is answered only while this thread keeps serving events.
    while (!m_done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    m_thread.join();
}

void printStatusAnswers(const StatusPoller& poller, const char* during)
{
    printStatusAnswers(poller.longestMs(), poller.answers(), poller.failures(), during);
}

void printStatusAnswers(double longestMs, int answers, int failures, const char* during)
{
    std::printf("GET /cli/status during %s: longest %.1f ms over %d answers, %d failed (target <= 50 ms: %s)\n", during,
                longestMs, answers, failures, verdict(failures == 0 && longestMs <= 50));
}

void reportStatusAnswers(const StatusPoller& poller)
{
    reportLoad("status_longest_ms", poller.longestMs());
    reportLoad("status_answers", poller.answers());
    reportLoad("status_failures", poller.failures());
}

void printStatusAnswers(const LoadProcess& load, const char* during)
{
    // A load process that reported nothing counts as failed answers.
    const bool reported = !load.result("status_answers").isEmpty();
    // A silent load process gets one failure, which makes the verdict MISSED even with a longest
    // time of 0.
    printStatusAnswers(load.number("status_longest_ms"), int(load.number("status_answers")),
                       reported ? int(load.number("status_failures")) : 1, during);
}

LoadProcess::~LoadProcess()
{
    if (running()) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool LoadProcess::start(const QString& phase, quint16 port, const QByteArray& secret)
{
    m_results.clear();
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Runs this same executable again; loadArguments recognises the two arguments. Standard output
    // stays piped for collect(), while errors go straight to the parent's.
    m_process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--load"), phase});
    if (!m_process.waitForStarted(10000)) {
        std::fprintf(stderr, "bench: the load process did not start: %s\n", qPrintable(m_process.errorString()));
        return false;
    }
    // The order, port and then secret, is the one loadArguments reads. Passing them here keeps the
    // secret off the command line.
    m_process.write(QByteArray::number(port) + '\n' + secret + '\n');
    m_process.closeWriteChannel();
    return true;
}

// Returns true only for a normal exit with code 0. Results are still collected after a failing
// exit, but not after a timeout, when the process is killed.
bool LoadProcess::wait(int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (running() && t.elapsed() < timeoutMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (running()) {
        std::fprintf(stderr, "bench: the load process ran past %d ms\n", timeoutMs);
        m_process.kill();
        m_process.waitForFinished(5000);
        return false;
    }
    collect();
    return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
}

void LoadProcess::collect()
{
    for (const QByteArray& line : m_process.readAllStandardOutput().split('\n')) {
        // Splits at the first space, so "status_answers 42.000" is stored under status_answers.
        // Lines with no space, or starting with one, are ignored.
        const qsizetype space = line.indexOf(' ');
        if (space > 0) m_results.insert(line.left(space), line.mid(space + 1).trimmed());
    }
}

std::optional<LoadArguments> loadArguments(int argc, char* argv[])
{
    // No value means an ordinary run, so the caller goes on as the parent.
    if (argc < 3 || std::string(argv[1]) != "--load") return std::nullopt;
    LoadArguments args;
    args.phase = QString::fromLocal8Bit(argv[2]);
    char line[512];
    if (std::fgets(line, sizeof line, stdin)) args.port = quint16(std::atoi(line));
    // Trimming removes the newline the parent added. A missing line leaves the field at its
    // default.
    if (std::fgets(line, sizeof line, stdin)) args.secret = QByteArray(line).trimmed();
    return args;
}

void reportLoad(const char* name, double value)
{
    std::printf("%s %.3f\n", name, value);
    // Output to a pipe is buffered in blocks, so each line is flushed to reach the parent without
    // waiting for exit.
    std::fflush(stdout);
}

ResidentPeak::~ResidentPeak()
{
    stop();
}

void ResidentPeak::start()
{
    m_running = true;
    // The first reading is taken before the thread starts, so the peak is never below the starting
    // size and an earlier run's peak is dropped.
    m_peak = residentBytes();
    m_thread = std::thread([this] {
        while (m_running) {
            const qint64 now = residentBytes();
            qint64 seen = m_peak.load();
            while (now > seen && !m_peak.compare_exchange_weak(seen, now)) {}
            // Memory that comes and goes between two samples, 50 ms apart, is not seen.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
}

void ResidentPeak::stop()
{
    m_running = false;
    // The sampler needs no events from this thread, so a plain join is enough; it can take about
    // one pause.
    if (m_thread.joinable()) m_thread.join();
}

} // namespace zenk::bench
