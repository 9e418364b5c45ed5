#include "platform/Log.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace zenk {

namespace {

std::atomic<bool> g_toStandardError{false};

} // namespace

void logToStandardError()
{
    g_toStandardError.store(true);
}

void logLine(const QString& line)
{
    static std::mutex mutex;
    const QByteArray bytes = line.toUtf8();
    std::lock_guard lock(mutex);
    FILE* stream = g_toStandardError.load() ? stderr : stdout;
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

} // namespace zenk
