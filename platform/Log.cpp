#include "platform/Log.h"
#include "platform/LogSafe.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace zenk {

namespace {

std::atomic<bool> g_toStandardError{false};

} // namespace

QString logSafe(QStringView outside)
{
    QString out;
    out.reserve(outside.size());
    for (const QChar c : outside) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'\\': out += QStringLiteral("\\\\"); continue;
        case u'\n': out += QStringLiteral("\\n"); continue;
        case u'\r': out += QStringLiteral("\\r"); continue;
        case u'\t': out += QStringLiteral("\\t"); continue;
        default: break;
        }
        const bool control = u < 0x20 || (u >= 0x7f && u <= 0x9f);
        const bool separator = u == 0x2028 || u == 0x2029;
        const bool bidi = u == 0x061c || u == 0x200e || u == 0x200f || (u >= 0x202a && u <= 0x202e)
            || (u >= 0x2066 && u <= 0x2069);
        if (control || separator || bidi)
            out += QStringLiteral("\\u{") + QString::number(u, 16) + u'}';
        else
            out += c;
    }
    return out;
}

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
