#pragma once

#include "services/HelperMonitorClient.h"
#include "services/Service.h"

#include <QFuture>

namespace zenk {

// A service whose process the privileged helper starts instead of the service's own
// runner (nginx and dnsmasq): it runs as the user, with CAP_NET_BIND_SERVICE as its one
// privilege so it can bind ports below 1024. Start, stop and restart go through the
// helper's "monitor-process" and "stop-monitored-process" routes under the service's
// name; the log comes from "process-log"; the PID file records the pid the helper
// reports. The status follows the helper's replies and what the helper's watch
// connection reports (HelperWatch): a process that ends by itself turns the service
// inactive (error for a non-zero status) at once and is restarted like any service's; a
// helper that goes away stops the service (what its process left is killed by its
// recorded identity) until a helper answers again, which starts it again. A process
// another program of the user took (a second Zenk started the name again, or stopped
// it) is given up with a line saying who took it, never taken back. The helper's
// D-Bus notices (ActivateService / DeactivateService) count only while that connection
// is not open. The inherited runner never runs.
class PrivilegedService : public Service {
    Q_OBJECT
public:
    explicit PrivilegedService(const QString& name, QObject* parent = nullptr);

    // The complete command line the helper runs; set by the subclass before startProcess().
    QString command() const { return m_command; }
    void setCommand(const QString& command) { m_command = command; }

    // Writes the PID file with `pid` unless it exists. Ids <= 1 (the helper's -1 for
    // "no process") are never written: the text later reaches a root kill.
    virtual void writePidFile(qint32 pid);
    using Service::writePidFile;

    // Sends the stop request; the outcome goes to `completion` unchanged, on whatever
    // thread the reply arrives. No status change, nothing printed.
    virtual void stopMonitored(std::function<void(const HelperMonitorClient::MonitorResult&)> completion);

    // The helper's collected output of this service, or "" after an error.
    virtual QFuture<QString> fetchLogs();

    void startProcess() override;
    void stop() override;
    // Stop through the helper, then start again whatever the stop's outcome; `force`
    // makes no difference here.
    void restart(bool force) override;

    // The request record: name, command line, the bin folder and `environment`.
    MonitorProcessCommand makeRequest(const StringMap& environment) const;

    // A notice of the helper on the session bus that the process of this name became
    // active or inactive. Ignored while the watch connection is open: it reports the
    // same, with the process's id.
    void applyHelperNotice(Status status);

    // The process id of the helper's last start reply, -1 when none runs.
    qint32 helperPid() const { return m_helperPid; }

private:
    void processStartedInHelper(const QString& name, qint32 pid);
    void processEndedInHelper(const QString& name, qint32 pid, qint32 exitStatus);
    void processTakenInHelper(const QString& name, qint32 pid, qint32 by);
    void endedInHelper(const QString& reason, bool failed);
    void helperLost(const QString& reason);
    void helperConnected(const QList<MonitoredProcessState>& processes);
    void startReplied(quint64 sequence, const HelperMonitorClient::MonitorResult& result);

    QString m_command;
    qint32 m_helperPid = -1;
    bool m_startInFlight = false;
    quint64 m_startSequence = 0; // only the reply of the newest start counts
    // An end the watch reported before the start reply named its process.
    std::optional<std::pair<qint32, qint32>> m_endBeforeReply; // pid, exit status
};

} // namespace zenk
