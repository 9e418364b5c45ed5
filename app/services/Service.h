#pragma once

#include "core/Shell.h"
#include "platform/helperproto/Status.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace zenk {

// The base of every long-running background process the application manages (nginx,
// dnsmasq, the PHP-FPM pools, the mail catcher, the optional services).
//
// Life cycle as a template: start() clears the log, kills a process left behind by an
// earlier run (recorded in the service's PID file) and then calls the subclass hook
// startProcess(), which launches the concrete process. Status and log follow the events
// of the service's own runner (`process()`); subclasses that run their process elsewhere
// (the privileged services) replace stop and restart.
//
// Status, logs and the events live on the main thread.
class Service : public QObject {
    Q_OBJECT
    Q_PROPERTY(zenk::Status status READ status NOTIFY statusChanged)
    Q_PROPERTY(QString logs READ logs NOTIFY logsChanged)
public:
    static inline const QString serviceChangeNotification = QStringLiteral("ServiceChangeNotification");

    explicit Service(const QString& name, QObject* parent = nullptr);
    ~Service() override;

    Status status() const { return m_status; }
    // For the services that learn their status from elsewhere than their runner (the
    // helper's notices, the forced stop of everything). Main thread only.
    void setStatus(Status status);

    QString internalId() const { return m_internalId; }
    void setInternalId(const QString& id) { m_internalId = id; }
    QString name() const { return m_name; }
    QString logs() const { return m_logs; }
    Shell& process() { return *m_process; }
    // When not empty, the stem of the PID file instead of the derived one.
    QString pid() const { return m_pid; }
    void setPid(const QString& pid) { m_pid = pid; }
    // A fragment of the command line that identifies this service's processes.
    QString processName() const { return m_processName; }
    void setProcessName(const QString& name) { m_processName = name; }

    // Connects the runner's events to handleProcessEvent (replacing an earlier connection).
    void subscribeToProcessEvents();

    // `pid` when set; otherwise the name lower-cased with "." replaced by "_".
    virtual QString pidName() const;
    // {pid folder}/{pidName()}.pid
    QString pidFilePath() const;
    // Writes the runner's current process id unless the file exists already.
    virtual void writePidFile();
    virtual void deletePidFile();
    // Whether the service's row shows in the status menu's services list.
    virtual bool isEnabled() const;

    virtual void start();
    // Launches the concrete process; nothing in the base.
    virtual void startProcess();
    // Kills this user's processes whose command line holds processName() (and their
    // children); the completion runs on the main thread shortly after. An empty
    // processName kills nothing.
    virtual void forceKill(std::function<void()> completion);
    // Asks the runner's process to end (SIGTERM) and kills its group through the helper
    // only when it is still there after stopGracePeriod seconds: the application's own
    // children need no root to stop. The status follows the runner's events; the end of
    // a stop asked for here counts as inactive, not error.
    virtual void stop();
    static constexpr double stopGracePeriod = 5.0;
    virtual void restart(bool force);
    // Queues the emptying of `logs` on the main thread.
    virtual void clearLogs();

    // Hash over name, status and internal id: equal services agree on all three.
    size_t hashValue() const;
    bool operator==(const Service& other) const { return hashValue() == other.hashValue(); }

    // Kills the process group recorded in the PID file (through the helper), deletes the
    // file, then startProcess(); without a PID file startProcess() runs at once.
    void killStaleProcessAndStart();
    void handleProcessEvent(const ShellEvent& event);

    // The process id recorded in a PID file: the file's text when it is a decimal
    // integer > 1, else none.
    static std::optional<qint64> parsePidText(const QByteArray& text);

signals:
    void statusChanged(zenk::Status status);
    void logsChanged(const QString& logs);

protected:
    void markStopRequested() { m_stopRequested = true; }
    void appendLogs(const QString& text);
    void postChangeNotification();
    // Writes `pid` into this service's PID file unless the file exists. Only positive
    // ids of started processes are ever written (the text later reaches a root kill).
    void writePidFileWith(qint64 pid);

private:
    Status m_status = Status::inactive;
    QString m_internalId;
    QString m_name;
    QString m_logs;
    Shell* m_process = nullptr;
    QString m_pid;
    QString m_processName;
    QMetaObject::Connection m_cancellable;
    // Set by stop() and forceKill(), cleared by start(): the kill that ends the process
    // is ours, so the runner's "failed" for the signal is not an error of the service.
    bool m_stopRequested = false;
};

} // namespace zenk
