/*
 * Records usage events in two steps. trackEvent() drops quick repeats of a name, using a table
 * guarded by g_throttleMutex; track() then queues a JSON line under m_mutex, and flush() appends
 * the queue to the file. The two mutexes are never held together.
 */
#include "core/UsageEvents.h"

#include "core/Paths.h"

#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>

namespace zenk {

namespace {

constexpr qsizetype kQueueLimit = 20;
constexpr qint64 kThrottleMs = 10'000;

QMutex g_throttleMutex;
QHash<QString, QDateTime> g_lastSent;
std::function<QDateTime()> g_clock;

QDateTime now()
{
    // The clock runs under this lock, so it must not call trackEvent() or setTrackEventClock().
    QMutexLocker lock(&g_throttleMutex);
    return g_clock ? g_clock() : QDateTime::currentDateTimeUtc();
}

} // namespace

UsageAnalytics& UsageAnalytics::shared()
{
    static UsageAnalytics instance;
    return instance;
}

QString UsageAnalytics::filePath() const
{
    return Paths::logPath() + QStringLiteral("usage-events.jsonl");
}

void UsageAnalytics::track(const QString& event, const QVariantMap& properties)
{
    // The time comes from the system clock, even when setTrackEventClock() has set another.
    const QJsonObject record{
        {QStringLiteral("event"), event},
        {QStringLiteral("properties"), QJsonObject::fromVariantMap(properties)},
        {QStringLiteral("time"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
    };
    bool full = false;
    {
        QMutexLocker lock(&m_mutex);
        m_queue.append(QJsonDocument(record).toJson(QJsonDocument::Compact));
        full = m_queue.size() >= kQueueLimit;
    }
    // flush() takes m_mutex itself and the mutex is not recursive, so the lock above must be
    // released first.
    if (full)
        flush();
}

void UsageAnalytics::flush()
{
    QMutexLocker lock(&m_mutex);
    if (m_queue.isEmpty())
        return;
    QFile file(filePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;  // kept queued for the next flush
    for (const QByteArray& line : std::as_const(m_queue)) {
        file.write(line);
        file.write("\n");
    }
    m_queue.clear();
}

void trackEvent(const QString& name)
{
    // Read before the block below, as now() locks the same mutex.
    const QDateTime current = now();
    {
        QMutexLocker lock(&g_throttleMutex);
        const auto last = g_lastSent.constFind(name);
        // A dropped repeat does not renew the time: sent at 0 s, dropped at 6 s, sent again at 12
        // s.
        if (last != g_lastSent.constEnd() && last->msecsTo(current) < kThrottleMs)
            return;
        g_lastSent.insert(name, current);
    }
    UsageAnalytics::shared().track(name);
}

void setTrackEventClock(std::function<QDateTime()> clock)
{
    QMutexLocker lock(&g_throttleMutex);
    g_clock = std::move(clock);
}

} // namespace zenk
