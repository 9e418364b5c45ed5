#pragma once

// A program started the way a terminal starts the command a user types (`exec Zenk` at
// the end of a script included): in a session of its own on a new pseudo-terminal, which
// is its controlling terminal and its standard input, output and error, with the program
// in the terminal's foreground process group. Job control applies there as it does for a
// user: a process of that session outside the foreground group that reads from or sets
// up the terminal is stopped.

#include <QByteArray>
#include <QMutex>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <thread>

#include <sys/types.h>

namespace zenk::test {

class TerminalSession {
public:
    TerminalSession() = default;
    // Kills the session's processes when the program still runs.
    ~TerminalSession();
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    // Starts `program` on a terminal of `columns` x `rows` with `environment` (the test's
    // own when empty). False when it did not start: errorString() says why.
    bool start(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment = {},
               int columns = 100, int rows = 50);
    QString errorString() const { return m_error; }
    pid_t pid() const { return m_pid; }

    // Everything the terminal showed so far. It is read all the time, so a program
    // that writes a lot is never held up by a full terminal.
    QByteArray output() const;

    // Waits up to `timeoutMs` for the program to end, turning the event loop; true when
    // it ended. exitCode() is its status then, -1 when a signal ended it.
    bool waitForExit(int timeoutMs);
    bool isRunning();
    int exitCode() const { return m_exitCode; }

    // SIGTERM to the program, then waitForExit.
    bool terminate(int timeoutMs);
    // SIGKILL to every process of the session; true when the program ended.
    bool kill(int timeoutMs = 10000);

    // The processes of the session (the program's included) that are stopped (state
    // "T"), as "pid command line" lines: what job control held.
    QStringList stoppedProcesses() const;

private:
    void readUntilEnd();

    pid_t m_pid = -1;
    int m_primary = -1;
    int m_exitCode = -1;
    bool m_exited = false;
    QString m_error;
    mutable QMutex m_mutex;
    QByteArray m_output;
    std::atomic<bool> m_stopReading{false};
    std::thread m_reader;
};

} // namespace zenk::test
