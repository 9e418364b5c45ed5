#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <atomic>
#include <optional>

#include <sys/types.h>

namespace zenk {

// An environment as a whole: variable name → value.
using Environment = QMap<QString, QString>;

// A process built by one of Shell's builders: configured, not yet launched.
struct ShellProcess {
    QString program;                         // absolute path of the shell
    QStringList arguments;                   // the last one is the command text given to "-c"
    QString workingDirectory;                // empty: the application's current folder
    std::optional<Environment> environment;  // none: the application's environment
    // Publish failed/stopped when the process ends (the builders marked "standard").
    bool standardTermination = false;

    // The text handed to the shell with "-c" (the last argument), or "".
    QString commandText() const { return arguments.isEmpty() ? QString() : arguments.last(); }
};

// A launched child process. Every child runs in a session and process group of its own
// whose ids equal its process id. The object is shared between the thread that reaps the child
// and its owner; the fields are safe to read from any thread.
class ProcessHandle {
public:
    explicit ProcessHandle(pid_t pid) : m_pid(pid) {}

    pid_t pid() const { return m_pid; }
    bool hasExited() const { return m_exited.load(); }
    // Exit code, or the signal number when a signal ended the process (valid once exited).
    int exitStatus() const { return m_status.load(); }
    bool endedBySignal() const { return m_signaled.load(); }

    // Called by the reaper only.
    void markExited(int status, bool bySignal)
    {
        m_status.store(status);
        m_signaled.store(bySignal);
        m_exited.store(true);
    }

private:
    pid_t m_pid;
    std::atomic<bool> m_exited{false};
    std::atomic<int> m_status{0};
    std::atomic<bool> m_signaled{false};
};

} // namespace zenk
