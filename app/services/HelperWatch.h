#pragma once

#include "platform/helperproto/Messages.h"
#include "services/HelperMonitorClient.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

namespace zenk {

// The application's end of the helper's "watch-monitored-processes" route: one
// connection kept open from the first start of a privileged service on. It tells the
// privileged services when one of their processes starts or ends, when the helper went
// away (the connection closed) and when a helper answers again. No session bus is
// needed. While there is no connection (no helper running, or a restarted one not up
// yet) it tries again, first after reconnectIntervalMs and then after a pause that
// doubles up to reconnectMaxIntervalMs: a machine without the helper should not pay for
// a connection attempt every second for as long as Zenk runs. A start of a privileged
// service (ensureWatching) tries at once. Signals on the main thread.
class HelperWatch : public QObject {
    Q_OBJECT
public:
    static constexpr int reconnectIntervalMs = 1000;
    static constexpr int reconnectMaxIntervalMs = 15000;

    static HelperWatch& shared();
    explicit HelperWatch(QObject* parent = nullptr);
    ~HelperWatch() override;

    // Opens the connection unless it is open or being opened; a pending retry is made now.
    void ensureWatching();
    bool isConnected() const { return m_connected; }
    // The pause before the next attempt while not connected.
    int retryIntervalMs() const { return m_retry.interval(); }
    // Drops the connection and stops trying, without any signal (the application's
    // end, and tests that change the helper client).
    void reset();

signals:
    void processStarted(const QString& name, qint32 pid);
    void processEnded(const QString& name, qint32 pid, qint32 exitStatus);
    // Another process of this user (`by`) started the name again or stopped it.
    void processTaken(const QString& name, qint32 pid, qint32 by);
    // The connection is open; `processes` are this user's monitored processes now.
    void connected(const QList<zenk::MonitoredProcessState>& processes);
    // The open connection ended: the helper is gone.
    void lost(const QString& reason);

private:
    void open();
    void opened(quint64 generation, const std::expected<WatchMonitoredProcessesReply, QString>& reply);
    void closed(quint64 generation, const QString& reason);

    bool m_wanted = false;
    bool m_opening = false;
    bool m_connected = false;
    bool m_failureSaid = false;
    int m_failures = 0; // attempts that failed since the last connection
    quint64 m_generation = 0; // callbacks of a watch that was replaced or reset are dropped
    std::shared_ptr<HelperMonitorClient::Watch> m_watch;
    // A child, so that it moves to the main thread with the watch when the watch is made
    // on a worker: a timer left behind cannot be started from the main thread.
    QTimer m_retry{this};
};

} // namespace zenk
