#include "tests/support/ForeignConnections.h"

#include "tests/support/TestProcesses.h"
#include "tests/support/TestSupport.h"

namespace zenk::test {

ForeignConnections::~ForeignConnections()
{
    stop();
}

bool ForeignConnections::open(quint16 port, int count)
{
    const auto user = otherUser();
    if (!user) {
        m_error = user.error();
        return false;
    }
    if (!startPythonAs(m_process, *user, QStringLiteral("foreign_connections.py"),
                       {QString::number(port), QString::number(count)}, &m_error))
        return false;
    QByteArray output;
    const bool said = waitFor([&] {
        m_process.waitForReadyRead(0);
        output += m_process.readAllStandardOutput();
        return output.contains('\n') || m_process.state() == QProcess::NotRunning;
    }, 120000);
    const QList<QByteArray> words = output.trimmed().split(' ');
    if (!said || words.size() != 3 || words[0] != "held") {
        m_error = QStringLiteral("the other user's connections did not open: ")
                  + QString::fromLocal8Bit(output + m_process.readAllStandardError());
        return false;
    }
    m_held = words[1].toInt();
    m_uid = words[2].toUInt();
    return true;
}

void ForeignConnections::stop()
{
    endByClosingInput(m_process);
}

} // namespace zenk::test
