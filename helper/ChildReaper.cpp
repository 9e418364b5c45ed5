#include "ChildReaper.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace zenk::helper {

int terminationStatus(int waitStatus)
{
    if (WIFEXITED(waitStatus))
        return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus))
        return WTERMSIG(waitStatus);
    return -1;
}

ChildReaper& ChildReaper::shared()
{
    static ChildReaper instance;
    return instance;
}

namespace {

struct CStrings {
    std::vector<QByteArray> storage;
    std::vector<char*> pointers;
    explicit CStrings(const QStringList& list)
    {
        storage.reserve(size_t(list.size()));
        for (const QString& s : list)
            storage.push_back(s.toLocal8Bit());
        for (QByteArray& s : storage)
            pointers.push_back(s.data());
        pointers.push_back(nullptr);
    }
};

[[noreturn]] void childFail(int pipeFd, int code)
{
    const int e = errno;
    const int report[2] = {code, e};
    ssize_t ignored = ::write(pipeFd, report, sizeof(report));
    (void)ignored;
    _exit(127);
}

} // namespace

std::expected<pid_t, QString> ChildReaper::spawn(const SpawnRequest& request, ExitHandler onExit)
{
    if (request.argv.isEmpty() || !request.argv.first().startsWith(u'/'))
        return std::unexpected(QStringLiteral("no absolute executable path"));
    CStrings argv(request.argv);
    CStrings envp(request.environment);
    const QByteArray workingDirectory = request.workingDirectory.toLocal8Bit();

    int errorPipe[2];
    if (::pipe2(errorPipe, O_CLOEXEC) != 0)
        return std::unexpected(QStringLiteral("pipe: %1").arg(QString::fromLocal8Bit(strerror(errno))));
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);

    std::unique_lock lock(m_mutex);
    const pid_t pid = ::fork();
    if (pid < 0) {
        const QString reason = QString::fromLocal8Bit(strerror(errno));
        lock.unlock();
        ::close(errorPipe[0]);
        ::close(errorPipe[1]);
        if (devNull >= 0)
            ::close(devNull);
        return std::unexpected(QStringLiteral("fork: %1").arg(reason));
    }
    if (pid == 0) {
        // Child: async-signal-safe calls only.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigaction(SIGPIPE, &dfl, nullptr);
        if (request.newProcessGroup && setpgid(0, 0) != 0)
            childFail(errorPipe[1], 1);
        if (devNull >= 0)
            dup2(devNull, 0);
        if (!request.inheritOutput) {
            dup2(request.stdoutFd >= 0 ? request.stdoutFd : devNull, 1);
            dup2(request.stderrFd >= 0 ? request.stderrFd : devNull, 2);
        }
        if (request.gid) {
            if (setgroups(0, nullptr) != 0 || setgid(*request.gid) != 0)
                childFail(errorPipe[1], 2);
        }
        if (request.uid && setuid(*request.uid) != 0)
            childFail(errorPipe[1], 3);
        if (!workingDirectory.isEmpty() && chdir(workingDirectory.constData()) != 0)
            childFail(errorPipe[1], 4);
        syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
        execve(argv.pointers[0], argv.pointers.data(), envp.pointers.data());
        childFail(errorPipe[1], 5);
    }
    if (request.newProcessGroup)
        setpgid(pid, pid); // also from the parent, so the group exists when spawn returns
    ::close(errorPipe[1]);
    if (devNull >= 0)
        ::close(devNull);
    int report[2] = {0, 0};
    ssize_t n;
    do {
        n = ::read(errorPipe[0], report, sizeof(report));
    } while (n < 0 && errno == EINTR);
    ::close(errorPipe[0]);
    if (n > 0) {
        // The child could not exec and exits at once; reap it like any other.
        m_children.emplace(pid, [](int) {});
        static const char* steps[] = {"", "setpgid", "setgid", "setuid", "chdir", "exec"};
        const int step = (report[0] >= 1 && report[0] <= 5) ? report[0] : 5;
        return std::unexpected(QStringLiteral("%1 %2: %3")
                                   .arg(QLatin1String(steps[step]), request.argv.first(),
                                        QString::fromLocal8Bit(strerror(report[1]))));
    }
    m_children.emplace(pid, std::move(onExit));
    return pid;
}

void ChildReaper::reapAll()
{
    std::vector<std::pair<ExitHandler, int>> ended;
    {
        std::lock_guard lock(m_mutex);
        for (;;) {
            int status = 0;
            const pid_t pid = ::waitpid(-1, &status, WNOHANG);
            if (pid <= 0)
                break;
            m_exempt.erase(pid);
            auto it = m_children.find(pid);
            if (it == m_children.end())
                continue; // an adopted orphan
            ended.emplace_back(std::move(it->second), status);
            m_children.erase(it);
        }
    }
    for (auto& [handler, status] : ended) {
        if (handler)
            handler(status);
    }
}

bool ChildReaper::signalIfAlive(pid_t pid, int signal, bool processGroup)
{
    if (pid <= 1)
        return false;
    std::lock_guard lock(m_mutex);
    if (!m_children.contains(pid))
        return false;
    return ::kill(processGroup ? -pid : pid, signal) == 0;
}

bool ChildReaper::isAlive(pid_t pid)
{
    std::lock_guard lock(m_mutex);
    return m_children.contains(pid);
}

void ChildReaper::exempt(pid_t pid)
{
    std::lock_guard lock(m_mutex);
    m_exempt.insert(pid);
}

std::vector<pid_t> ChildReaper::liveChildren()
{
    // Known children plus adopted orphans (their parent is now the helper).
    std::vector<pid_t> result;
    std::lock_guard lock(m_mutex);
    const pid_t self = ::getpid();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool ok = false;
        const pid_t pid = pid_t(entry.toInt(&ok));
        if (!ok || m_exempt.contains(pid))
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        if (close < 0)
            continue;
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() > 1 && fields[1].toInt() == self)
            result.push_back(pid);
    }
    return result;
}

} // namespace zenk::helper
