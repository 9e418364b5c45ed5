#include "TerminalSession.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <vector>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zenk::test {

namespace {

// NUL-terminated strings for execve, built before the fork: the child may only make
// system calls until it has replaced itself.
struct CStrings {
    std::vector<QByteArray> storage;
    std::vector<char*> pointers;

    char** finish()
    {
        for (QByteArray& item : storage)
            pointers.push_back(item.data());
        pointers.push_back(nullptr);
        return pointers.data();
    }
};

// Fields of /proc/<pid>/stat after the command name: state, ppid, pgrp, session, ...
QList<QByteArray> statFields(const QString& pid)
{
    QFile stat(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2).split(' ');
}

} // namespace

TerminalSession::~TerminalSession()
{
    kill(5000);
    m_stopReading = true;
    if (m_reader.joinable())
        m_reader.join();
    if (m_primary >= 0)
        ::close(m_primary);
}

bool TerminalSession::start(const QString& program, const QStringList& arguments,
                            const QProcessEnvironment& environment, int columns, int rows)
{
    const int primary = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char replicaPath[64] = {};
    if (primary < 0 || ::grantpt(primary) != 0 || ::unlockpt(primary) != 0
        || ::ptsname_r(primary, replicaPath, sizeof replicaPath) != 0) {
        m_error = QStringLiteral("no pseudo-terminal: ") + QString::fromLocal8Bit(std::strerror(errno));
        if (primary >= 0)
            ::close(primary);
        return false;
    }
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    ::ioctl(primary, TIOCSWINSZ, &size);

    CStrings argv;
    argv.storage.push_back(QFile::encodeName(program));
    for (const QString& argument : arguments)
        argv.storage.push_back(argument.toLocal8Bit());
    CStrings envp;
    const QProcessEnvironment env = environment.isEmpty() ? QProcessEnvironment::systemEnvironment() : environment;
    for (const QString& key : env.keys())
        envp.storage.push_back((key + QLatin1Char('=') + env.value(key)).toLocal8Bit());
    char** argvPointers = argv.finish();
    char** envpPointers = envp.finish();

    const pid_t pid = ::fork();
    if (pid < 0) {
        m_error = QStringLiteral("fork: ") + QString::fromLocal8Bit(std::strerror(errno));
        ::close(primary);
        return false;
    }
    if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig = 1; sig < NSIG; ++sig)
            ::signal(sig, SIG_DFL);
        ::setsid();
        // A session leader without a terminal that opens one makes it its controlling
        // terminal; the foreground group is then the leader's own.
        const int replica = ::open(replicaPath, O_RDWR);
        if (replica < 0)
            ::_exit(126);
        ::ioctl(replica, TIOCSCTTY, 0);
        ::dup2(replica, STDIN_FILENO);
        ::dup2(replica, STDOUT_FILENO);
        ::dup2(replica, STDERR_FILENO);
        if (replica > STDERR_FILENO)
            ::close(replica);
        ::execve(argvPointers[0], argvPointers, envpPointers);
        ::_exit(127);
    }
    m_pid = pid;
    m_primary = primary;
    m_reader = std::thread([this] { readUntilEnd(); });
    return true;
}

void TerminalSession::readUntilEnd()
{
    char buffer[16384];
    while (!m_stopReading.load()) {
        pollfd fd{m_primary, POLLIN, 0};
        if (::poll(&fd, 1, 100) <= 0)
            continue;
        const ssize_t n = ::read(m_primary, buffer, sizeof buffer);
        if (n > 0) {
            QMutexLocker lock(&m_mutex);
            m_output.append(buffer, n);
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            // EIO: nobody holds the terminal any more. Wait for a new holder or the end.
            if (::poll(&fd, 1, 100) < 0)
                return;
            QThread::msleep(50);
        }
    }
}

QByteArray TerminalSession::output() const
{
    QMutexLocker lock(&m_mutex);
    return m_output;
}

bool TerminalSession::isRunning()
{
    if (m_pid <= 0 || m_exited)
        return false;
    int status = 0;
    const pid_t result = ::waitpid(m_pid, &status, WNOHANG);
    if (result == m_pid) {
        m_exited = true;
        m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return false;
    }
    return result == 0;
}

bool TerminalSession::waitForExit(int timeoutMs)
{
    return waitFor([this] { return !isRunning(); }, timeoutMs);
}

bool TerminalSession::terminate(int timeoutMs)
{
    if (!isRunning())
        return true;
    ::kill(m_pid, SIGTERM);
    return waitForExit(timeoutMs);
}

bool TerminalSession::kill(int timeoutMs)
{
    if (m_pid <= 0)
        return true;
    // The whole session: what the program started on the terminal ends with it.
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        const QList<QByteArray> fields = statFields(entry);
        if (fields.size() > 3 && fields.at(3).toLongLong() == m_pid)
            ::kill(pid_t(entry.toLongLong()), SIGKILL);
    }
    if (!isRunning())
        return true;
    ::kill(m_pid, SIGKILL);
    return waitForExit(timeoutMs);
}

QStringList TerminalSession::stoppedProcesses() const
{
    QStringList stopped;
    if (m_pid <= 0)
        return stopped;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        const QList<QByteArray> fields = statFields(entry);
        if (fields.size() < 4 || fields.at(3).toLongLong() != m_pid || fields.at(0) != "T")
            continue;
        QFile cmdline(QStringLiteral("/proc/") + entry + QStringLiteral("/cmdline"));
        QByteArray command;
        if (cmdline.open(QIODevice::ReadOnly))
            command = cmdline.readAll().replace('\0', ' ').trimmed();
        stopped << entry + QLatin1Char(' ') + QString::fromLocal8Bit(command);
    }
    return stopped;
}

} // namespace zenk::test
