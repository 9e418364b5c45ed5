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
// reports. The status follows the helper's replies and its notices (ActivateService /
// DeactivateService on D-Bus), never the inherited runner, which never runs.
class PrivilegedService : public Service {
    Q_OBJECT
public:
    using Service::Service;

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

private:
    QString m_command;
};

} // namespace zenk
