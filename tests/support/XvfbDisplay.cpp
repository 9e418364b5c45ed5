#include "XvfbDisplay.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zenk::test {

namespace {

void appendCounted(QByteArray& out, const QByteArray& field)
{
    out.append(char((field.size() >> 8) & 0xff));
    out.append(char(field.size() & 0xff));
    out.append(field);
}

// One authority entry of family "wild" with no address and no display number: the
// client library offers it to a server at any address and display, and the server takes
// every cookie its -auth file lists. The display number need not be known in advance.
QByteArray wildCookieEntry(const QByteArray& cookie)
{
    QByteArray entry;
    entry.append(char(0xff));
    entry.append(char(0xff));
    appendCounted(entry, {});
    appendCounted(entry, {});
    appendCounted(entry, QByteArrayLiteral("MIT-MAGIC-COOKIE-1"));
    appendCounted(entry, cookie);
    return entry;
}

QString lastError(const char* what)
{
    return QString::fromLatin1(what) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

XvfbDisplay::~XvfbDisplay()
{
    stop();
}

std::expected<QString, QString> XvfbDisplay::start(const QString& folder, const QString& geometry)
{
    if (m_pid > 0)
        return m_display;
    if (!QDir().mkpath(folder))
        return std::unexpected(QStringLiteral("cannot make ") + folder);

    QByteArray cookie(16, '\0');
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(cookie.data()),
                                         reinterpret_cast<quint32*>(cookie.data() + cookie.size()));
    const QString authority = QDir(folder).filePath(QStringLiteral("Xauthority"));
    QFile file(authority);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return std::unexpected(QStringLiteral("cannot write ") + authority);
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(wildCookieEntry(cookie));
    file.close();

    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
        return std::unexpected(lastError("pipe"));
    // The server writes its display number to this descriptor once it accepts clients.
    const int childFd = fcntl(ready[1], F_DUPFD, 10);
    ::close(ready[1]);
    if (childFd < 0) {
        ::close(ready[0]);
        return std::unexpected(lastError("dup"));
    }

    const QByteArray fd = QByteArray::number(childFd);
    const QByteArray screen = geometry.toLatin1();
    const QByteArray auth = QFile::encodeName(authority);
    const char* argv[] = {"Xvfb", "-displayfd", fd.constData(), "-screen", "0", screen.constData(),
                          "-auth", auth.constData(), "-nolisten", "tcp", "-noreset", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, ready[0]);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(childFd);
    if (spawned != 0) {
        ::close(ready[0]);
        return std::unexpected(QStringLiteral("Xvfb could not be started: ") + QString::fromLocal8Bit(std::strerror(spawned)));
    }
    m_pid = pid;

    QByteArray number;
    pollfd wait{ready[0], POLLIN, 0};
    while (!number.endsWith('\n')) {
        const int polled = poll(&wait, 1, 20000);
        if (polled <= 0)
            break;
        char buffer[16];
        const ssize_t n = ::read(ready[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        number.append(buffer, n);
    }
    ::close(ready[0]);
    bool ok = false;
    const int display = number.trimmed().toInt(&ok);
    if (!ok) {
        stop();
        return std::unexpected(QStringLiteral("Xvfb did not report a display (it wrote \"%1\")")
                                   .arg(QString::fromLatin1(number.trimmed())));
    }
    m_display = QStringLiteral(":%1").arg(display);
    qputenv("DISPLAY", m_display.toLatin1());
    qputenv("XAUTHORITY", auth);
    return m_display;
}

void XvfbDisplay::stop()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100; ++i) {
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = 0;
            return;
        }
        usleep(50000);
    }
    ::kill(m_pid, SIGKILL);
    waitpid(m_pid, &status, 0);
    m_pid = 0;
}

} // namespace zenk::test
