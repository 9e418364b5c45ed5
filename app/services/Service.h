#pragma once

#include "core/Shell.h"
#include "platform/helperproto/Status.h"
#include "services/ProcessIdentity.h"
#include "services/RestartBackoff.h"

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
// Every service is watched while it should run (from start() until stop(), forceKill()
// or giving up): when its process ends without being asked to, the status says so at
// once and the service is started again after the back-off's wait (RestartBackoff);
// the first restart of a run of failures is said in the log and the tray
// (ServiceAlerts), and after too many ends it is given up with the error shown. Its own
// children are watched through the runner (a pidfd per process); the privileged
// services through the helper's watch connection (PrivilegedService).
//
// A PID file's process is checked by its identity (ProcessIdentity: boot, id, start
// time, name, executable), recorded beside the file, before it is signalled: an id
// that names another process by now is never killed.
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

    // A start while an earlier stop of the runner is still being carried out waits for
    // that stop to finish (the runner's clean-up at the end of a stop would otherwise
    // drop the new process); a start while a start is under way is ignored.
    virtual void start();
    // Launches the concrete process; nothing in the base.
    virtual void startProcess();
    // Drops a start that has not launched its process yet (waiting for a stale kill, a
    // subclass's delay, or the end of a stop). stop(), forceKill() and restart() call it.
    void cancelPendingStart();
    // The service's process is about to be ended on purpose (a stop, or everything
    // killed at once): its end is not a crash, nothing restarts it, and a pending start
    // is dropped.
    void expectStop();
    // Whether a start has been asked for and its process is not launched yet.
    bool isStartPending() const { return m_startPending || m_startAfterStop; }
    // Kills this user's processes whose command line holds processName() (and their
    // children); the completion runs on the main thread shortly after. An empty
    // processName kills nothing.
    virtual void forceKill(std::function<void()> completion);
    // Asks the runner's process to end (SIGTERM) and kills its group through the helper
    // only when it is still there after stopGracePeriod seconds: the application's own
    // children need no root to stop. The status follows the runner's events; the end of
    // a stop asked for here counts as inactive, not error. A pending start is dropped.
    virtual void stop();
    static constexpr double stopGracePeriod = 5.0;
    virtual void restart(bool force);
    // Has the running process read its configuration again through `signal` (FPM:
    // SIGUSR2), sent once the process catches that signal, since until it has its
    // handler the signal would end it; a process still starting is waited for up to
    // 10 s. Without a running process, or while a start is not launched yet, nothing is
    // sent: that start reads the files as they are. A stop, restart or new process
    // meanwhile drops the reload.
    void reloadWith(int signal);
    // Queues the emptying of `logs` on the main thread.
    virtual void clearLogs();

    // Hash over name, status and internal id: equal services agree on all three.
    size_t hashValue() const;
    bool operator==(const Service& other) const { return hashValue() == other.hashValue(); }

    // Kills the process group recorded in the PID file when the process still is the one
    // recorded (the runner's own process, or the identity kept beside the file), deletes
    // the file, then startProcess(); without a PID file startProcess() runs at once. A
    // file whose process cannot be confirmed is deleted and nothing is signalled.
    // Ignored while another start is pending.
    void killStaleProcessAndStart();
    void handleProcessEvent(const ShellEvent& event);
    // The log lines for a piece of a service's output: one per line, "output" or "error".
    // Servers write their whole log to standard error (PHP-FPM's "NOTICE: fpm is
    // running", nginx's "[notice]"): a line that says it is a notice, information or
    // debugging is output, not an error.
    static QStringList processLogLines(const QString& name, const QString& text, bool standardError);

    // The process id recorded in a PID file: the file's text when it is a decimal
    // integer > 1, else none.
    static std::optional<qint64> parsePidText(const QByteArray& text);

    // Whether the service should be running: set by start(), cleared by stop(),
    // forceKill() and giving up.
    bool shouldRun() const { return m_shouldRun; }
    // Why the service was given up; empty while it was not.
    QString failureReason() const { return m_failureReason; }
    // How automatic restarts are paced (the default waits 1, 2, 4 and 8 s).
    void setRestartPolicy(RestartBackoff::Policy policy) { m_backoff = RestartBackoff(policy); }
    // The loopback TCP port the service's process must listen on, when it has one. When
    // the process ends while another user's socket holds that port, the end does not count
    // towards giving up: the log and the tray say who holds the port, and the service is
    // started again once the port is free, looked at after a pause that grows while it
    // stays taken.
    virtual std::optional<quint16> loopbackPort() const { return std::nullopt; }
    // Why the service waits for its port (who holds it); empty while it does not.
    QString portWait() const { return m_portWait; }
    // The longest pause between two looks at a port another user holds.
    static constexpr int portWaitLongestMs = 60000;

    // The identity recorded with the PID file of the process that runs now, if any.
    std::optional<ProcessIdentity> recordedIdentity() const { return m_recordedIdentity; }
    // That identity, else the one recorded beside the PID file (an earlier run's).
    std::optional<ProcessIdentity> pidFileIdentity() const;

signals:
    void statusChanged(zenk::Status status);
    void logsChanged(const QString& logs);

protected:
    void appendLogs(const QString& text);
    void postChangeNotification();
    // Writes `pid` into this service's PID file unless the file exists, with the
    // process's identity beside it. Only positive ids of started processes are ever
    // written (the text later reaches a root kill).
    void writePidFileWith(qint64 pid);

    // The service's process ended without being asked to (its status is set already):
    // it is started again after the back-off's wait, or given up with `reason` as the
    // error. Nothing happens for a service that should not run, or that a stop or start
    // is replacing.
    void processEndedUnexpectedly(const QString& reason);
    // The service's process went to another owner (another program of the user took it):
    // restarting it would take it back and forth, so the service is given up at once
    // with `reason` as the error, and the tray's line (set by the caller) stays until the
    // user starts or stops the service.
    void giveUpTakenService(const QString& reason);
    // The start of an automatic restart: unlike start() it keeps the run of failures.
    void startAgain();
    // Kills what is left of the process group the identity names (the workers of a
    // server whose master died); returns how many were signalled.
    int endLeftoversOf(const std::optional<ProcessIdentity>& leader);
    // Forgets the recorded identity (the process is known to be gone).
    void forgetRecordedIdentity() { m_recordedIdentity.reset(); }

    // For a startProcess() that launches later (after a delay of its own): called inside
    // startProcess(), it keeps the start pending and returns its token; the delayed part
    // calls resumeDeferredStart(token) first and launches only when it returns true
    // (false: a stop, forced kill or restart has dropped it since).
    quint64 deferStart();
    bool resumeDeferredStart(quint64 token);

    // SIGTERM to the runner's process (group kill after stopGracePeriod), counted as a
    // stop in flight until the runner has finished with it; a start asked for meanwhile
    // runs afterwards.
    void terminateRunner();

private:
    void runStartProcess();
    void stopFinished();
    void startNow();
    void stopWatching();
    // Another user's listener on loopbackPort(): the port and its owner.
    struct HeldPort {
        quint16 port = 0;
        uint uid = 0;
    };
    std::optional<HeldPort> portHeldByAnotherUser() const;
    // Says who holds the port (when that is news) and looks again after the next pause.
    void waitForPort(const HeldPort& held);
    // Whether the PID file holds the id of a process other than `task`.
    bool pidFileNamesOtherThan(const std::shared_ptr<ProcessHandle>& task) const;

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
    // Stops of the runner not finished yet: the runner clears its current process at the
    // end of each, so nothing may be launched on it before they are done.
    int m_stopsInFlight = 0;
    // A start asked for while a stop was in flight (also the second half of a restart).
    bool m_startAfterStop = false;
    // A start between its call and the launch of the process.
    bool m_startPending = false;
    bool m_startDeferred = false;
    // Changed by every start and every cancel: the delayed parts of a dropped start see it.
    quint64 m_startToken = 0;

    bool m_shouldRun = false;
    RestartBackoff m_backoff;
    // Changed by every start, stop and forced kill: a scheduled restart they overtook
    // does nothing.
    quint64 m_restartToken = 0;
    QString m_failureReason;
    QString m_portWait;       // while another user holds loopbackPort(): what was said
    int m_portWaitMs = 0;     // the pause before the next look at the port
    bool m_alerted = false;  // the tray carries a line for this service
    int m_lastExitStatus = 0; // of the runner's current process, from its "failed"
    std::optional<ProcessIdentity> m_recordedIdentity;
};

} // namespace zenk
