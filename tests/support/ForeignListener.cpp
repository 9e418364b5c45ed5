#include "tests/support/ForeignListener.h"

#include "tests/support/TestSupport.h"

namespace zenk::test {

namespace {

// Prints "listening <uid>" once it listens, then "\n[connection]\n" for each connection
// and the bytes that arrive; ends when its standard input closes (or after two minutes).
const char* const listenerProgram = R"(
import os, select, socket, sys
port, v6 = int(sys.argv[1]), sys.argv[2] == "v6"
s = socket.socket(socket.AF_INET6 if v6 else socket.AF_INET)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
if v6:
    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
s.bind(("::" if v6 else "127.0.0.1", port))
s.listen(64)
out = sys.stdout.buffer
out.write(b"listening %d\n" % os.geteuid())
out.flush()
open_ones = []
while True:
    ready = select.select([0, s] + open_ones, [], [], 120)[0]
    if not ready or (0 in ready and not os.read(0, 4096)):
        break
    if s in ready:
        open_ones.append(s.accept()[0])
        out.write(b"\n[connection]\n")
    for c in [c for c in ready if c in open_ones]:
        data = c.recv(65536)
        if data:
            out.write(data)
        else:
            open_ones.remove(c)
            c.close()
    out.flush()
)";

} // namespace

ForeignListener::~ForeignListener()
{
    stop();
}

bool ForeignListener::start(quint16 port, Address address)
{
    // Nobody may read the test's folders: the program goes on the command line.
    m_process.setWorkingDirectory(QStringLiteral("/"));
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    QStringList argv{QStringLiteral("runuser"), QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--"),
                     QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"), QString::fromLatin1(listenerProgram),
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
