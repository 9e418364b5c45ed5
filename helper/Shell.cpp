#include "Shell.h"

#include "ChildReaper.h"
#include "HelperLog.h"

#include <QStringDecoder>

#include <thread>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace zenk::helper {

Shell::Shell(QString workingDirectory)
    : m_workingDirectory(std::move(workingDirectory))
{
}

std::shared_ptr<Shell> Shell::create(QString workingDirectory)
{
    return std::shared_ptr<Shell>(new Shell(std::move(workingDirectory)));
}

void Shell::setHandler(Handler handler)
{
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

void Shell::emitEvent(const ShellEvent& event)
{
    if (m_handler)
        m_handler(event);
}

bool Shell::isRunning() const
{
    std::lock_guard lock(m_mutex);
    return m_running;
}

pid_t Shell::pid() const
{
    std::lock_guard lock(m_mutex);
    return m_pid;
}

void Shell::run(const QStringList& argv, const QStringList& environment, QString* launchError,
                const std::optional<UserIdentity>& user)
{
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        if (launchError)
            *launchError = QStringLiteral("no pipe for the output");
        return;
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        if (launchError)
            *launchError = QStringLiteral("no pipe for the output");
        return;
    }
    std::lock_guard lock(m_mutex);
    if (m_readerCancelled)
        m_readerCancelled->store(true); // a previous run's reader stops listening
    SpawnRequest request;
    request.argv = argv;
    request.environment = environment;
    request.workingDirectory = m_workingDirectory;
    request.serviceUser = user;
    request.stdoutFd = out[1];
    request.stderrFd = err[1];
    // A service lives no longer than the helper watching it, and its workers no longer
    // than the process that leads them.
    request.endWithHelper = true;
    request.endGroupWithLeader = true;
    std::weak_ptr<Shell> weak = weak_from_this();
    const quint64 generation = ++m_generation;
    auto spawned = ChildReaper::shared().spawn(request, [weak, generation](int waitStatus) {
        // Runs on the reaping thread once the process has ended. A stopped or replaced
        // run reports nothing.
        auto self = weak.lock();
        if (!self)
            return;
        std::lock_guard lock(self->m_mutex);
        if (self->m_generation != generation)
            return;
        const int status = terminationStatus(waitStatus);
        if (status != 0)
            self->emitEvent({ShellEvent::Kind::failed, {}, status});
        self->m_running = false;
        self->emitEvent({ShellEvent::Kind::stopped, {}, 0});
    });
    ::close(out[1]);
    ::close(err[1]);
    if (!spawned) {
        ::close(out[0]);
        ::close(err[0]);
        m_running = false;
        if (launchError)
            *launchError = spawned.error();
        return;
    }
    m_pid = *spawned;
    m_running = true;
    m_readerCancelled = std::make_shared<std::atomic<bool>>(false);
    emitEvent({ShellEvent::Kind::started, {}, 0});
    std::thread(&Shell::readPipes, weak, m_pid, out[0], err[0], m_readerCancelled).detach();
}

void Shell::readPipes(std::weak_ptr<Shell> weak, pid_t pid, int outFd, int errFd,
                      std::shared_ptr<std::atomic<bool>> cancelled)
{
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    bool open[2] = {true, true};
    char buffer[16384];
    while ((open[0] || open[1]) && !cancelled->load()) {
        for (int i = 0; i < 2; ++i)
            fds[i].fd = open[i] ? (i == 0 ? outFd : errFd) : -1;
        const int n = ::poll(fds, 2, 200);
        if (n < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2 && n > 0; ++i) {
            if (!open[i] || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof(buffer));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                open[i] = false; // end of the stream
                continue;
            }
            // Each chunk is decoded on its own; a chunk that is not valid UTF-8 is
            // dropped whole.
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString text = decoder.decode(QByteArrayView(buffer, got));
            if (decoder.hasError())
                continue;
            auto self = weak.lock();
            if (!self || cancelled->load())
                continue;
            std::lock_guard lock(self->m_mutex);
            if (self->m_pid != pid)
                continue;
            self->emitEvent({i == 0 ? ShellEvent::Kind::output : ShellEvent::Kind::error, text, 0});
        }
    }
    ::close(outFd);
    ::close(errFd);
}

void Shell::killProcessGroup(int signal)
{
    pid_t pid;
    {
        std::lock_guard lock(m_mutex);
        pid = m_pid;
    }
    if (pid > 1 && !ChildReaper::shared().signalIfAlive(pid, signal, true))
        logLine(QStringLiteral("Process group %1 is already gone").arg(pid));
}

void Shell::stop(const std::function<void()>& completion)
{
    bool wasRunning;
    {
        std::lock_guard lock(m_mutex);
        wasRunning = m_running;
    }
    if (wasRunning) {
        killProcessGroup(SIGKILL);
        std::lock_guard lock(m_mutex);
        m_pid = -1;
        m_running = false;
        ++m_generation;
        if (m_readerCancelled)
            m_readerCancelled->store(true);
    } else {
        logLine(QStringLiteral("Process is not running - won't stop"));
    }
    if (completion)
        completion();
}

} // namespace zenk::helper

