#include "tests/support/ForeignListener.h"

#include "tests/support/TestSupport.h"

#include <QFile>

namespace zenk::test {

ForeignListener::~ForeignListener()
{
    stop();
}

bool ForeignListener::start(quint16 port, Address address)
{
    QFile program(sourceDir() + QStringLiteral("/tests/support/foreign_listener.py"));
    if (!program.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("cannot read %1: %2").arg(program.fileName(), program.errorString());
        return false;
    }
    // The other user may not read the test's folders: the program goes on the command line.
    m_process.setWorkingDirectory(QStringLiteral("/"));
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    // The second ordinary user CI makes (ZENK_OTHER_USER), else "nobody".
    const QString user = qEnvironmentVariable("ZENK_OTHER_USER", QStringLiteral("nobody"));
    QStringList argv{QStringLiteral("runuser"), QStringLiteral("-u"), user, QStringLiteral("--"),
                     QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"), QString::fromUtf8(program.readAll()),
                     QString::number(port), address == Address::anyV6Only ? QStringLiteral("v6") : QStringLiteral("v4")};
    argv = rootCommand(argv);
    m_process.start(argv.takeFirst(), argv);
    if (!m_process.waitForStarted(5000)) {
        m_error = QStringLiteral("cannot start %1: %2").arg(m_process.program(), m_process.errorString());
        return false;
    }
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
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(5000)) {
        m_process.terminate();
        m_process.waitForFinished(5000);
    }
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
