#include "tests/support/ForeignListener.h"

#include "tests/support/TestProcesses.h"
#include "tests/support/TestSupport.h"

namespace zenk::test {

ForeignListener::~ForeignListener()
{
    stop();
}

bool ForeignListener::start(quint16 port, Address address)
{
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    // The second ordinary user CI makes (ZENK_OTHER_USER), else "nobody".
    const QString user = qEnvironmentVariable("ZENK_OTHER_USER", QStringLiteral("nobody"));
    if (!startPythonAs(m_process, user, QStringLiteral("foreign_listener.py"),
                       {QString::number(port), address == Address::anyV6Only ? QStringLiteral("v6") : QStringLiteral("v4")},
                       &m_error))
        return false;
    const bool listening = waitFor([&] {
        readOutput();
        return m_output.contains('\n') || m_process.state() == QProcess::NotRunning;
    }, 10000);
    const QList<QByteArray> first = m_output.left(m_output.indexOf('\n')).split(' ');
    if (!listening || first.size() != 2 || first[0] != "listening") {
        m_error = QStringLiteral("the listener of another user did not start (sudo -n and runuser are needed): ")
                  + QString::fromLocal8Bit(m_output + m_process.readAllStandardError());
        return false;
    }
    m_uid = first[1].toUInt();
    m_output = m_output.mid(m_output.indexOf('\n') + 1);
    return true;
}

void ForeignListener::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    endByClosingInput(m_process);
    readOutput();
}

void ForeignListener::readOutput()
{
    m_process.waitForReadyRead(0);
    m_output += m_process.readAllStandardOutput();
}

QByteArray ForeignListener::received()
{
    readOutput();
    return m_output;
}

int ForeignListener::connections()
{
    return int(received().count("\n[connection]\n"));
}

} // namespace zenk::test
