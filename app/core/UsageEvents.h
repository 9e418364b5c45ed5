#pragma once

#include <QDateTime>
#include <QMutex>
#include <QString>
#include <QVariantMap>

#include <functional>

namespace zenk {

// The usage-analytics client: a local sink that appends one JSON object per line to
// {base}/Log/usage-events.jsonl ({"event": name, "properties": {...}, "time": ISO-8601}).
// Nothing leaves the machine. Safe from any thread.
class UsageAnalytics {
public:
    static UsageAnalytics& shared();

    // Queues the event; it reaches the file at the next flush(), when the queue holds
    // 20 events, or when the process ends.
    void track(const QString& event, const QVariantMap& properties = {});
    // Writes the queued events now.
    void flush();

    // The file the events go to.
    QString filePath() const;

private:
    UsageAnalytics() = default;
    ~UsageAnalytics() { flush(); }
    QMutex m_mutex;
    QList<QByteArray> m_queue;
};

// Reports that a screen was opened or used. A repeat of the same name within 10 s of
// the last one actually sent is dropped; other names are never throttled against it.
// Callers are on the main thread (the table is locked anyway).
void trackEvent(const QString& name);

// The clock trackEvent reads (tests move it); {} restores the system clock.
void setTrackEventClock(std::function<QDateTime()> clock);

} // namespace zenk
