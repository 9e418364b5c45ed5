#include "core/PseudoTerminal.h"

#include "core/ChildProcess.h"
#include "core/Utf8Prefix.h"

#include <QProcessEnvironment>

#include <chrono>
#include <thread>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace zenk {

namespace {

// One per launched process: reads the terminal until its end and reports `Exited` once
// both the end of the output and the exit status are known. All state lives on the
// reader's own thread; events reach the callback on the main thread in order.
class Reader {
public:
    Reader(int primary, std::shared_ptr<ProcessHandle> handle, PseudoTerminal::EventHandler onEvent)
        : m_primary(primary), m_handle(std::move(handle)), m_onEvent(std::move(onEvent))
    {
    }

    void run()
    {
        child::setNonBlocking(m_primary.get());
        child::UniqueFd exitFd = child::openExitDescriptor(m_handle->pid());
        using Clock = std::chrono::steady_clock;
        std::optional<Clock::time_point> forceAt;

        while (!m_finished) {
            int timeoutMs = -1;
            if (forceAt) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*forceAt - Clock::now());
                timeoutMs = static_cast<int>(std::max<long long>(0, left.count()));
            }
            if (!m_exitStatus && !exitFd.valid())
                timeoutMs = timeoutMs < 0 ? 50 : std::min(timeoutMs, 50);

            pollfd fds[2];
            int count = 0;
            int primaryIndex = -1;
            int exitIndex = -1;
            if (!m_reachedEnd) {
                primaryIndex = count;
                fds[count++] = {m_primary.get(), POLLIN, 0};
            }
            if (!m_exitStatus && exitFd.valid()) {
                exitIndex = count;
                fds[count++] = {exitFd.get(), POLLIN, 0};
            }
            const int ready = ::poll(fds, count, timeoutMs);
            if (ready < 0 && errno != EINTR)
                break;

            if (primaryIndex >= 0 && fds[primaryIndex].revents)
                drain();

            if (!m_exitStatus && (exitIndex < 0 || fds[exitIndex].revents)) {
                if (auto status = child::tryReap(m_handle->pid())) {
                    m_handle->markExited(status->first, status->second);
                    processExited(status->first);
                    forceAt = Clock::now()
                        + std::chrono::milliseconds(static_cast<int>(PseudoTerminal::kExitGraceSeconds * 1000));
                }
            }

            if (forceAt && !m_finished && Clock::now() >= *forceAt)
                forceFinish();
        }
    }

private:
    void drain()
    {
        if (m_reachedEnd)
            return;
        char buffer[16384];
        for (;;) {
            const ssize_t n = ::read(m_primary.get(), buffer, sizeof buffer);
            if (n > 0) {
                publish(m_decoder.decode(QByteArray(buffer, n)));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            // End of file, or EIO once every holder of the replica side has closed it.
            endReading();
            return;
        }
    }

    void endReading()
    {
        if (m_reachedEnd)
            return;
        m_reachedEnd = true;
        publish(m_decoder.finish());
        // The primary side stays open until the process has been reaped: closing it hangs
        // the terminal up, and the kernel sends SIGHUP to the session leader. The replica
        // reports its end as soon as the process has closed its last descriptor of it,
        // which is still in its own exit code (flushing and closing standard output)
        // before it has ended, so closing here would kill a process that was about to
        // exit normally and report it as killed by SIGHUP.
        finishIfPossible();
    }

    void processExited(int status)
    {
        m_exitStatus = status;
        finishIfPossible();
    }

    void finishIfPossible()
    {
        if (m_finished || !m_reachedEnd || !m_exitStatus)
            return;
        m_finished = true;
        // Any descendant still on the terminal is hung up now, as when a terminal closes.
        m_primary.reset();
        const int status = *m_exitStatus;
        auto onEvent = m_onEvent;
        child::runOnMainThread([onEvent, status] { onEvent(PseudoTerminal::Event::exited(status)); });
    }

    // A descendant still holds the terminal after the exit: take what is there now and
    // stop reading.
    void forceFinish()
    {
        if (m_finished)
            return;
        drain();
        if (!m_reachedEnd)
            endReading();
    }

    void publish(const QString& text)
    {
        if (text.isEmpty())
            return;
        auto onEvent = m_onEvent;
        child::runOnMainThread([onEvent, text] { onEvent(PseudoTerminal::Event::output(text)); });
    }

    child::UniqueFd m_primary;
    std::shared_ptr<ProcessHandle> m_handle;
    PseudoTerminal::EventHandler m_onEvent;
    Utf8ChunkDecoder m_decoder;
    std::optional<int> m_exitStatus;
    bool m_reachedEnd = false;
    bool m_finished = false;
};

std::error_code systemError(int code)
{
    return std::error_code(code ? code : EIO, std::generic_category());
}

} // namespace

std::expected<std::shared_ptr<ProcessHandle>, std::error_code>
PseudoTerminal::launch(const ShellProcess& process, int columns, int rows, EventHandler onEvent)
{
    winsize size{};
    size.ws_col = static_cast<unsigned short>(std::clamp(columns, 0, 65535));
    size.ws_row = static_cast<unsigned short>(std::clamp(rows, 0, 65535));
    // Both ends are opened close-on-exec (openpty cannot), so no child started by
    // another thread meanwhile inherits this terminal; the child opens the replica by
    // its name in its new session. This side holds the replica until then, so the
    // terminal cannot go away in between.
    child::UniqueFd primaryFd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!primaryFd.valid() || ::grantpt(primaryFd.get()) != 0 || ::unlockpt(primaryFd.get()) != 0)
        return std::unexpected(systemError(errno));
    child::UniqueFd replicaFd(::ioctl(primaryFd.get(), TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!replicaFd.valid() || ::ioctl(replicaFd.get(), TIOCSWINSZ, &size) != 0)
        return std::unexpected(systemError(errno));
    char replicaPath[64] = {};
    if (::ptsname_r(primaryFd.get(), replicaPath, sizeof replicaPath) != 0)
        return std::unexpected(systemError(errno));

    Environment environment;
    if (process.environment) {
        environment = *process.environment;
    } else {
        const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
        for (const QString& key : system.keys())
            environment.insert(key, system.value(key));
    }
    environment.insert(QStringLiteral("TERM"), QStringLiteral("xterm-256color"));
    environment.insert(QStringLiteral("COLUMNS"), QString::number(size.ws_col));
    environment.insert(QStringLiteral("LINES"), QString::number(size.ws_row));

    child::SpawnOptions options = child::optionsFor(process);
    options.environment = environment;
    // The child's own terminal is its controlling terminal too, so a program that opens
    // /dev/tty (a prompt, `stty`) reaches this terminal and never the application's.
    options.stdinMode = child::StreamMode::Null;
    options.terminal = QString::fromLocal8Bit(replicaPath);

    auto spawned = child::spawn(options);
    if (!spawned)
        return std::unexpected(spawned.error());  // both ends are closed by their owners

    // Only the child holds the replica now, so the end of output arrives when it and
    // its descendants have closed the terminal.
    replicaFd.reset();

    auto handle = std::make_shared<ProcessHandle>(spawned->pid);
    auto reader = std::make_shared<Reader>(primaryFd.release(), handle, std::move(onEvent));
    std::thread([reader] { reader->run(); }).detach();
    return handle;
}

} // namespace zenk
