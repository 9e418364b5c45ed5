#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace zenk::test {

// The application binary (bin/Zenk) as a user starts it, a child of the test with the
// test's private home and folders. What it prints (standard output and error merged) is
// kept for the run, so that a failed check can show it. A run still going when the object
// ends is asked to quit (it then stops its services), and killed when it does not end.
class AppProcess {
public:
    AppProcess() = default;
    ~AppProcess();
    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;

    static QString executable();

    // Starts a new run (the output of an earlier one is dropped), with `environment` in
    // place of the test's own when one is given. False when it did not start: errorString().
    bool start(const QStringList& arguments = {}, const QProcessEnvironment& environment = {});
    QString errorString() const { return m_process.errorString(); }

    // SIGTERM, as a quit from the desktop sends it; true when the run ended within
    // `timeoutMs` (how it ended: process()).
    bool quit(int timeoutMs = 60000);
    // SIGKILL when it runs; true when it has ended.
    bool kill(int timeoutMs = 10000);

    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    qint64 pid() const { return m_process.processId(); }
    QProcess& process() { return m_process; }

    // Everything the run printed so far.
    QByteArray output();
    // The output (its last `lastBytes` when given) under a "Zenk:" heading, for messages.
    QString diagnostics(qsizetype lastBytes = -1);

private:
    QProcess m_process;
    QByteArray m_output;
};

} // namespace zenk::test
