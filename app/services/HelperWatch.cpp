#include "services/HelperWatch.h"

#include "platform/Log.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>

namespace zenk {

HelperWatch& HelperWatch::shared()
{
    static HelperWatch* instance = [] {
        auto* watch = new HelperWatch;
        if (QCoreApplication* app = QCoreApplication::instance(); app && watch->thread() != app->thread())
            watch->moveToThread(app->thread());
        return watch;
    }();
    return *instance;
}

HelperWatch::HelperWatch(QObject* parent)
    : QObject(parent)
{
    m_retry.setSingleShot(true);
    m_retry.setInterval(reconnectIntervalMs);
    connect(&m_retry, &QTimer::timeout, this, [this] {
        if (m_wanted && !m_connected && !m_opening)
            open();
    });
}

HelperWatch::~HelperWatch()
{
    reset();
}

void HelperWatch::ensureWatching()
{
    m_wanted = true;
    if (!m_connected && !m_opening) {
        m_retry.stop();
        open();
    }
}

void HelperWatch::reset()
{
    ++m_generation;
    m_wanted = false;
    m_opening = false;
    m_connected = false;
    m_failureSaid = false;
    m_failures = 0;
    m_retry.stop();
    m_retry.setInterval(reconnectIntervalMs);
    if (auto watch = std::exchange(m_watch, nullptr))
        watch->cancel();
}

void HelperWatch::open()
{
    m_opening = true;
    const quint64 generation = ++m_generation;
    QPointer<HelperWatch> self(this);
    // Each callback hops to the main thread in the order it came.
    auto onMain = [self, generation](auto job) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, generation, job = std::move(job)] {
                if (self && self->m_generation == generation)
                    job(*self);
            },
            Qt::QueuedConnection);
    };
    HelperMonitorClient::WatchCallbacks callbacks;
    callbacks.opened = [onMain, generation](const std::expected<WatchMonitoredProcessesReply, QString>& reply) {
        onMain([generation, reply](HelperWatch& watch) { watch.opened(generation, reply); });
    };
    callbacks.event = [onMain](const MonitoredProcessEvent& event) {
        onMain([event](HelperWatch& watch) {
            switch (event.kind) {
            case MonitoredProcessEvent::Kind::started: emit watch.processStarted(event.name, event.pid); break;
            case MonitoredProcessEvent::Kind::ended:
                emit watch.processEnded(event.name, event.pid, event.exitStatus.value_or(0));
                break;
            case MonitoredProcessEvent::Kind::taken: emit watch.processTaken(event.name, event.pid, event.by.value_or(-1)); break;
            }
        });
    };
    callbacks.closed = [onMain, generation](const QString& reason) {
        onMain([generation, reason](HelperWatch& watch) { watch.closed(generation, reason); });
    };
    m_watch = HelperMonitorClient::shared().watchMonitoredProcesses(std::move(callbacks));
}

void HelperWatch::opened(quint64, const std::expected<WatchMonitoredProcessesReply, QString>& reply)
{
    m_opening = false;
    if (!reply) {
        m_watch.reset();
        if (!m_failureSaid) {
            // Said once: a helper that is not running is retried after a growing pause.
            m_failureSaid = true;
            logLine(QStringLiteral("[Services] cannot watch the helper's processes (") + reply.error()
                    + QStringLiteral("); trying again, at least every %1 s").arg(reconnectMaxIntervalMs / 1000));
        }
        ++m_failures;
        m_retry.setInterval(int(std::min<qint64>(qint64(reconnectIntervalMs) << std::min(m_failures - 1, 20),
                                                 reconnectMaxIntervalMs)));
        if (m_wanted)
            m_retry.start();
        return;
    }
    m_failureSaid = false;
    m_failures = 0;
    m_retry.setInterval(reconnectIntervalMs);
    m_connected = true;
    logLine(QStringLiteral("[Services] watching the helper's processes (%1 known)").arg(reply->processes.size()));
    emit connected(reply->processes);
}

void HelperWatch::closed(quint64, const QString& reason)
{
    m_watch.reset();
    const bool wasConnected = m_connected;
    m_connected = false;
    m_opening = false;
    if (wasConnected) {
        logLine(QStringLiteral("[Services] the helper went away (") + reason + QStringLiteral(")"));
        emit lost(reason);
    }
    if (m_wanted)
        m_retry.start();
}

} // namespace zenk
