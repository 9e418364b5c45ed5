#include "AppProcess.h"

#include "tests/support/TestSupport.h"

#include <csignal>

namespace zenk::test {

AppProcess::~AppProcess()
{
    // A test that failed midway: the application is asked to quit, so that it stops the
    // services it started (a SIGKILL would leave them running), and killed only when it
    // does not end.
    if (!quit(20000))
        kill(5000);
}

QString AppProcess::executable() { return buildBinDir() + QStringLiteral("/Zenk"); }

bool AppProcess::start(const QStringList& arguments, const QProcessEnvironment& environment)
{
    m_output.clear();
    m_process.setProcessEnvironment(environment.isEmpty() ? QProcessEnvironment::systemEnvironment() : environment);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(executable(), arguments);
    return m_process.waitForStarted(10000);
}

bool AppProcess::quit(int timeoutMs)
{
    if (!isRunning())
        return true;
    ::kill(pid_t(m_process.processId()), SIGTERM);
    const bool ended = m_process.waitForFinished(timeoutMs);
    output();
    return ended;
}

bool AppProcess::kill(int timeoutMs)
{
    if (!isRunning())
        return true;
    m_process.kill();
    const bool ended = m_process.waitForFinished(timeoutMs);
    output();
    return ended;
}

QByteArray AppProcess::output()
{
    m_output += m_process.readAll();
    return m_output;
}

QString AppProcess::diagnostics(qsizetype lastBytes)
{
    const QByteArray text = output();
    return QStringLiteral("\nZenk:\n") + QString::fromUtf8(lastBytes < 0 ? text : text.right(lastBytes));
}

} // namespace zenk::test
