#include "ForegroundServer.h"

namespace zenk::test {

ForegroundServer::ForegroundServer(const QStringList& argv, int stopSignal, QProcess::ProcessChannelMode channels,
                                   int graceMs)
    : m_stopSignal(stopSignal), m_graceMs(graceMs)
{
    m_process.setProcessChannelMode(channels);
    m_process.start(argv.value(0), argv.mid(1));
    m_started = m_process.waitForStarted(10000);
}

ForegroundServer::~ForegroundServer()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(m_process.processId()), m_stopSignal);
    if (!m_process.waitForFinished(m_graceMs)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

} // namespace zenk::test
