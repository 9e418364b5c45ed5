#include "tests/support/ForeignConnections.h"

#include "tests/support/TestProcesses.h"
#include "tests/support/TestSupport.h"

#include <QFile>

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
    QFile program(sourceDir() + QStringLiteral("/tests/support/foreign_connections.py"));
    if (!program.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("cannot read %1: %2").arg(program.fileName(), program.errorString());
        return false;
    }
    // The other user may not read the test's folders: the program goes on the command line.
    m_process.setWorkingDirectory(QStringLiteral("/"));
    QStringList argv = rootCommand({QStringLiteral("runuser"), QStringLiteral("-u"), *user, QStringLiteral("--"),
                                    QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"), QString::fromUtf8(program.readAll()),
                                    QString::number(port), QString::number(count)});
    m_process.start(argv.takeFirst(), argv);
    if (!m_process.waitForStarted(5000)) {
        m_error = QStringLiteral("cannot start %1: %2").arg(m_process.program(), m_process.errorString());
        return false;
    }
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
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(5000)) {
        m_process.terminate();
        m_process.waitForFinished(5000);
    }
}

} // namespace zenk::test
