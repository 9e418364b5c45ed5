#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QProcess>
#include <QTimer>

#include <atomic>
#include <optional>
#include <string>
#include <thread>

namespace zenk::bench {

// The resident set of this process, in bytes.
qint64 residentBytes();
double megabytes(qint64 bytes);
// The part of it that maps files (the program's code and its libraries), in bytes.
qint64 residentFileBytes();
// Runs the main thread's event loop for that long.
void runEventsFor(int ms);
// "met" or "MISSED".
const char* verdict(bool met);
// The line of the resident set before the case, at its peak and `settleSeconds` after,
// against the target: after <= 1.2 x before.
void printResidentSet(qint64 before, qint64 peak, qint64 after, int settleSeconds);
// The bytes the program holds in live allocations (jemalloc's stats.allocated where the
// program links jemalloc, glibc's in-use bytes otherwise): what it keeps, as against what
// the allocator keeps resident for it.
qint64 heapInUseBytes();
// The pages the allocator holds resident (jemalloc's stats.resident: live blocks, their
// metadata, freed pages not yet returned); -1 without jemalloc.
qint64 allocatorResidentBytes();
// What jemalloc holds resident beyond the live heap, by kind: pages of blocks in use or in
// thread caches beyond the live heap, its metadata, and freed pages not yet returned
// (dirty and muzzy); empty without jemalloc.
std::string allocatorHoldings();
// The lines that tell what the growth of the resident set after the case is made of:
// `keptBytes` of live data that the case leaves by design (measured as the heap released
// by dropping it), and the resident set without it against the same target.
void printKeptData(qint64 before, qint64 after, qint64 heapBefore, qint64 heapAfter, qint64 keptBytes, qint64 afterDropping);

// The main thread's longest stall while it runs: a timer due every few milliseconds,
// and how late it fired.
class StallMeter : public QObject {
public:
    explicit StallMeter(int intervalMs = 5);
    void start();
    void stop();
    // The longest lateness since start(), in milliseconds.
    double longestMs() const { return m_longestMs; }

private:
    int m_intervalMs;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    double m_longestMs = 0;
};

// GET /cli/status from a thread of its own, one request after the other with a pause
// between: the longest answer time, in milliseconds. The route reads the services on
// the main thread, so a busy main thread shows here as it shows to the command-line tool.
class StatusPoller {
public:
    StatusPoller(quint16 port, QByteArray secret, int pauseMs = 20);
    ~StatusPoller();
    void start();
    void stop();
    double longestMs() const { return m_longestUs.load() / 1000.0; }
    int answers() const { return m_answers.load(); }
    int failures() const { return m_failures.load(); }

private:
    quint16 m_port;
    QByteArray m_secret;
    int m_pauseMs;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_done{true}; // the polling thread has ended
    std::atomic<qint64> m_longestUs{0};
    std::atomic<int> m_answers{0};
    std::atomic<int> m_failures{0};
    std::thread m_thread;
};

// The line of the status route's answers `during` a phase, against the target: <= 50 ms.
void printStatusAnswers(const StatusPoller& poller, const char* during);
void printStatusAnswers(double longestMs, int answers, int failures, const char* during);

// The load of a scale case comes from a process of its own, as the sites' PHP processes,
// the mail catcher and the command-line tool are in real use: the measured process holds
// only the server and what it keeps, not the clients' threads, stacks and buffers. The
// case runs its own program again with "--load <phase>"; the port and the secret go on
// its standard input, never on its command line.
class LoadProcess {
public:
    ~LoadProcess();
    bool start(const QString& phase, quint16 port, const QByteArray& secret);
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    // Serves the main thread's events until the load has ended (false when it failed or
    // ran past `timeoutMs`); then its results.
    bool wait(int timeoutMs);
    // What the load process reported: its "name value" lines.
    QByteArray result(const QByteArray& name) const { return m_results.value(name); }
    double number(const QByteArray& name) const { return m_results.value(name).toDouble(); }

private:
    void collect();
    QProcess m_process;
    QMap<QByteArray, QByteArray> m_results;
};

// In a load process: its phase, the server's port and the secret; nullopt in the case itself.
struct LoadArguments {
    QString phase;
    quint16 port = 0;
    QByteArray secret;
};
std::optional<LoadArguments> loadArguments(int argc, char* argv[]);
// A load process's report of one figure, read by LoadProcess::result.
void reportLoad(const char* name, double value);
// In a load process: the status route's answers, reported for printStatusAnswers.
void reportStatusAnswers(const StatusPoller& poller);
// In the case: the line of the status route's answers that its load process reported.
void printStatusAnswers(const LoadProcess& load, const char* during);

// The highest resident set seen, sampled every 50 ms from a thread of its own.
class ResidentPeak {
public:
    ~ResidentPeak();
    void start();
    void stop();
    qint64 peakBytes() const { return m_peak.load(); }

private:
    std::atomic<bool> m_running{false};
    std::atomic<qint64> m_peak{0};
    std::thread m_thread;
};

} // namespace zenk::bench
