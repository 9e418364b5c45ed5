#include "platform/Log.h"
#include "platform/LogRecent.h"
#include "platform/LogSafe.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace zenk {

namespace {

std::atomic<bool> g_toStandardError{false};

// The last lines logged, kept for a crash report: a ring of bytes in static storage, so
// the crash handler reads it without allocating. g_recentEnd counts every byte ever
// written; the ring holds the last kRecentBytes of them.
constexpr size_t kRecentBytes = 16384;
char g_recent[kRecentBytes];
std::atomic<size_t> g_recentEnd{0};

void keepRecent(const char* bytes, size_t size)
{
    size_t end = g_recentEnd.load(std::memory_order_relaxed);
    if (size > kRecentBytes) {
        bytes += size - kRecentBytes;
        end += size - kRecentBytes;
        size = kRecentBytes;
    }
    const size_t at = end % kRecentBytes;
    const size_t first = std::min(size, kRecentBytes - at);
    std::memcpy(g_recent + at, bytes, first);
    std::memcpy(g_recent, bytes + first, size - first);
    g_recentEnd.store(end + size, std::memory_order_release);
}

void writeAll(int fd, const char* bytes, size_t size) noexcept
{
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written <= 0)
            return;
        bytes += written;
        size -= size_t(written);
    }
}

// Guards the streams' writes and the lines held for a log file.
std::mutex g_lineMutex;
bool g_toLogFile = false;
std::deque<QByteArray> g_earlyLines;

} // namespace

QString logSafe(QStringView outside)
{
    QString escaped;
    escaped.reserve(outside.size());
    for (const QChar c : outside) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'\\': escaped += QStringLiteral("\\\\"); continue;
        case u'\n': escaped += QStringLiteral("\\n"); continue;
        case u'\r': escaped += QStringLiteral("\\r"); continue;
        case u'\t': escaped += QStringLiteral("\\t"); continue;
        default: break;
        }
        // C0 and C1 controls and DEL; the Unicode line and paragraph separators, which
        // some log viewers also break lines at; the bidirectional controls, which make a
        // terminal show the text in another order than it has.
        const bool bidi = u == 0x061c || u == 0x200e || u == 0x200f || (u >= 0x202a && u <= 0x202e)
            || (u >= 0x2066 && u <= 0x2069);
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f))
            escaped += QStringLiteral("\\x%1").arg(uint(u), 2, 16, QLatin1Char('0'));
        else if (u == 0x2028 || u == 0x2029 || bidi)
            escaped += QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0'));
        else
            escaped += c;
    }
    return escaped;
}

QString logSafeShort(QStringView outside, qsizetype keep)
{
    if (outside.size() <= keep)
        return logSafe(outside);
    return logSafe(outside.first(keep)) + QStringLiteral("… (%1 characters)").arg(outside.size());
}

void logToStandardError()
{
    g_toStandardError.store(true);
}

void logLine(const QString& line)
{
    const QByteArray bytes = line.toUtf8();
    std::lock_guard lock(g_lineMutex);
    FILE* stream = g_toStandardError.load() ? stderr : stdout;
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
    keepRecent(bytes.constData(), size_t(bytes.size()));
    keepRecent("\n", 1);
    if (!g_toLogFile) {
        g_earlyLines.push_back(bytes);
        if (g_earlyLines.size() > size_t(earlyLinesKept))
            g_earlyLines.pop_front();
    }
}

void writeRecentLogLines(int fd) noexcept
{
    const size_t end = g_recentEnd.load(std::memory_order_acquire);
    size_t begin = end > kRecentBytes ? end - kRecentBytes : 0;
    // A ring that went round starts inside a line: the report starts at the next whole one.
    if (begin > 0) {
        while (begin < end && g_recent[begin % kRecentBytes] != '\n')
            ++begin;
        ++begin;
    }
    if (begin >= end)
        return;
    const size_t from = begin % kRecentBytes;
    const size_t size = end - begin;
    const size_t first = std::min(size, kRecentBytes - from);
    writeAll(fd, g_recent + from, first);
    writeAll(fd, g_recent, size - first);
}

bool sendLogToFile(const QString& path)
{
    std::lock_guard lock(g_lineMutex);
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::fflush(stdout);
    std::fflush(stderr);
    const bool redirected = ::dup2(fd, STDOUT_FILENO) >= 0 && ::dup2(fd, STDERR_FILENO) >= 0;
    ::close(fd);
    if (!redirected)
        return false;
    for (const QByteArray& line : g_earlyLines) {
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        std::fputc('\n', stdout);
    }
    std::fflush(stdout);
    g_earlyLines.clear();
    g_toLogFile = true;
    return true;
}

} // namespace zenk
