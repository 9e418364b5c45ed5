#include "core/ChildProcess.h"

#include "core/Utf8Prefix.h"
#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zenk::child {

void UniqueFd::reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

namespace {

// posix_spawn wants NUL-terminated C strings that outlive the call.
struct CStringList {
    std::vector<QByteArray> storage;
    std::vector<char*> pointers;

    void add(const QByteArray& item) { storage.push_back(item); }
    char** finish()
    {
        pointers.clear();
        for (QByteArray& item : storage)
            pointers.push_back(item.data());
        pointers.push_back(nullptr);
        return pointers.data();
    }
};

std::error_code lastError(int code)
{
    return std::error_code(code, std::generic_category());
}

} // namespace

std::expected<SpawnedChild, std::error_code> spawn(const SpawnOptions& options)
{
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    UniqueFd outRead, outWrite, errRead, errWrite;
    if (options.stdoutMode == StreamMode::Pipe) {
        if (::pipe2(outPipe, O_CLOEXEC) != 0)
            return std::unexpected(lastError(errno));
        outRead.reset(outPipe[0]);
        outWrite.reset(outPipe[1]);
    }
    if (options.stderrMode == StreamMode::Pipe) {
        if (::pipe2(errPipe, O_CLOEXEC) != 0)
            return std::unexpected(lastError(errno));
        errRead.reset(errPipe[0]);
        errWrite.reset(errPipe[1]);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    struct Cleanup {
        posix_spawn_file_actions_t* actions;
        posix_spawnattr_t* attributes;
        ~Cleanup()
        {
            posix_spawn_file_actions_destroy(actions);
            posix_spawnattr_destroy(attributes);
        }
    } cleanup{&actions, &attributes};

    if (options.stdinMode == StreamMode::Null)
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    auto connect = [&](StreamMode mode, int target, int pipeWrite, int descriptor) {
        switch (mode) {
        case StreamMode::Inherit:
            break;
        case StreamMode::Null:
            posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0);
            break;
        case StreamMode::Pipe:
            posix_spawn_file_actions_adddup2(&actions, pipeWrite, target);
            break;
        case StreamMode::Descriptor:
            posix_spawn_file_actions_adddup2(&actions, descriptor, target);
            break;
        }
    };
    const QByteArray terminal = options.terminal.toLocal8Bit();
    if (!terminal.isEmpty()) {
        // Opened after the child's setsid and without O_NOCTTY: the terminal becomes the
        // controlling terminal of the child's new session.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, terminal.constData(), O_RDWR, 0);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    } else {
        connect(options.stdoutMode, STDOUT_FILENO, outWrite.get(), options.stdoutDescriptor);
        connect(options.stderrMode, STDERR_FILENO, errWrite.get(), options.stderrDescriptor);
    }
    // The child gets its three standard streams and nothing else: a descriptor that some
    // library opened without close-on-exec (a listening socket, a web engine's shared
    // memory) would otherwise outlive the application in every service it started.
    // After the dup2s above, so their sources may be any descriptor.
    if (const int failed = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1))
        return std::unexpected(lastError(failed));

    const QByteArray workingDirectory = options.workingDirectory.toLocal8Bit();
    if (!workingDirectory.isEmpty())
        posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.constData());

    // A session of its own, and with it a process group whose id is the child's pid, so
    // the whole tree can be ended with one kill of -pid. Outside the application's session
    // the child has no controlling terminal: when Zenk was started from a terminal, a
    // program that opens /dev/tty (tput, a password prompt, `read`) gets an error instead
    // of being stopped by the terminal's job control while Zenk waits for it. Signals the
    // application ignores or blocks are not passed on to the child.
    sigset_t emptyMask;
    sigemptyset(&emptyMask);
    sigset_t allSignals;
    sigfillset(&allSignals);
    sigdelset(&allSignals, SIGKILL);
    sigdelset(&allSignals, SIGSTOP);
    posix_spawnattr_setsigmask(&attributes, &emptyMask);
    posix_spawnattr_setsigdefault(&attributes, &allSignals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const QByteArray program = options.program.toLocal8Bit();
    CStringList argv;
    argv.add(program);
    for (const QString& argument : options.arguments)
        argv.add(argument.toLocal8Bit());

    CStringList envp;
    char** environment = environ;
    if (options.environment) {
        for (auto it = options.environment->cbegin(); it != options.environment->cend(); ++it)
            envp.add((it.key() + QLatin1Char('=') + it.value()).toLocal8Bit());
        environment = envp.finish();
    }

    pid_t pid = -1;
    const int result = ::posix_spawn(&pid, program.constData(), &actions, &attributes, argv.finish(), environment);
    if (result != 0)
        return std::unexpected(lastError(result));

    SpawnedChild child;
    child.pid = pid;
    child.stdoutRead = std::move(outRead);
    child.stderrRead = std::move(errRead);
    return child;
}

std::expected<pid_t, std::error_code> spawnDetached(const QString& program, const QStringList& arguments,
                                                    const QString& workingDirectory)
{
    SpawnOptions options;
    options.program = program;
    options.arguments = arguments;
    options.workingDirectory = workingDirectory;
    options.stdinMode = StreamMode::Null;
    options.stdoutMode = StreamMode::Inherit;
    options.stderrMode = StreamMode::Inherit;
    auto spawned = spawn(options);
    if (!spawned)
        return std::unexpected(spawned.error());
    const pid_t pid = spawned->pid;
    std::thread([pid] { reap(pid); }).detach();
    return pid;
}

SpawnOptions optionsFor(const ShellProcess& process)
{
    SpawnOptions options;
    options.program = process.program;
    options.arguments = process.arguments;
    options.workingDirectory = process.workingDirectory;
    options.environment = process.environment;
    return options;
}

UniqueFd openExitDescriptor(pid_t pid)
{
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return UniqueFd(static_cast<int>(fd));
    }
#endif
    return UniqueFd();
}

std::pair<int, bool> decodeWaitStatus(int waitStatus)
{
    if (WIFSIGNALED(waitStatus))
        return {WTERMSIG(waitStatus), true};
    if (WIFEXITED(waitStatus))
        return {WEXITSTATUS(waitStatus), false};
    return {waitStatus, false};
}

std::optional<std::pair<int, bool>> tryReap(pid_t pid)
{
    int status = 0;
    pid_t result;
    do {
        result = ::waitpid(pid, &status, WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result == pid)
        return decodeWaitStatus(status);
    if (result < 0)  // not our child any more (reaped elsewhere): treat as ended
        return std::pair<int, bool>{0, false};
    return std::nullopt;
}

std::pair<int, bool> reap(pid_t pid)
{
    int status = 0;
    pid_t result;
    do {
        result = ::waitpid(pid, &status, 0);
    } while (result < 0 && errno == EINTR);
    if (result == pid)
        return decodeWaitStatus(status);
    return {0, false};
}

void setNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

bool drainAvailable(int fd, QByteArray& into, qsizetype limit)
{
    char buffer[16384];
    for (;;) {
        if (limit >= 0 && into.size() >= limit)
            return true;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, n);
            continue;
        }
        if (n == 0)
            return false;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return true;
        return false;
    }
}

void runOnMainThread(std::function<void()> job, int delayMs)
{
    if (delayMs <= 0) {
        runOnMain(std::move(job));
        return;
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        ::usleep(static_cast<useconds_t>(delayMs) * 1000);
        job();
        return;
    }
    QMetaObject::invokeMethod(
        app, [job = std::move(job), delayMs]() mutable { QTimer::singleShot(delayMs, QCoreApplication::instance(), std::move(job)); },
        Qt::QueuedConnection);
}

QString decodeWithCarry(QByteArray& carry, const QByteArray& chunk)
{
    carry.append(chunk);
    const qsizetype complete = completeUTF8PrefixLength(carry);
    const QString text = QString::fromUtf8(carry.constData(), complete);
    carry.remove(0, complete);
    return text;
}

} // namespace zenk::child
