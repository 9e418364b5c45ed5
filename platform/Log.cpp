#include "platform/Log.h"
#include "platform/LogSafe.h"

#include <QFile>

#include <atomic>
#include <cstdio>
#include <deque>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace zenk {

namespace {

std::atomic<bool> g_toStandardError{false};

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
    if (!g_toLogFile) {
        g_earlyLines.push_back(bytes);
        if (g_earlyLines.size() > size_t(earlyLinesKept))
            g_earlyLines.pop_front();
    }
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
