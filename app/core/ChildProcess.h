#pragma once

// Low-level child-process plumbing shared by Shell, PseudoTerminal and the login-shell
// probe: spawning into a session and process group of its own, watching for the exit without
// blocking on output, and hopping to the main thread.

#include "core/ShellProcess.h"

#include <QString>
#include <QStringList>

#include <expected>
#include <functional>
#include <optional>
#include <system_error>
#include <utility>

#include <sys/types.h>

namespace zenk::child {

// An owned file descriptor, closed once.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release() { return std::exchange(m_fd, -1); }
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

enum class StreamMode { Inherit, Null, Pipe, Descriptor };

struct SpawnOptions {
    QString program;
    QStringList arguments;  // without argv[0]; argv[0] is the program
    QString workingDirectory;
    std::optional<Environment> environment;
    StreamMode stdinMode = StreamMode::Null;
    StreamMode stdoutMode = StreamMode::Pipe;
    StreamMode stderrMode = StreamMode::Pipe;
    int stdoutDescriptor = -1;  // for StreamMode::Descriptor
    int stderrDescriptor = -1;
    // A terminal device (a pseudo-terminal's replica) that becomes the child's standard
    // output and error and its controlling terminal; the modes of both are ignored then.
    QString terminal;
};

struct SpawnedChild {
    pid_t pid = -1;
    UniqueFd stdoutRead;  // valid for StreamMode::Pipe
    UniqueFd stderrRead;
};

// Launches the program in a new session and process group (both ids = its pid), so it has
// no controlling terminal but the `terminal` it may be given, with default signal
// dispositions and an empty signal mask. The child holds descriptors 0, 1 and 2 only,
// whatever the application has open. Fails with the system error (a missing program
// or working folder included).
std::expected<SpawnedChild, std::error_code> spawn(const SpawnOptions& options);

// Launches a program that nobody waits for (an opener of URLs or files) as spawn does,
// with standard input from /dev/null and the application's standard output and error;
// a thread reaps it whenever it ends. Returns its pid, or the system error when it could
// not be started.
std::expected<pid_t, std::error_code> spawnDetached(const QString& program, const QStringList& arguments,
                                                    const QString& workingDirectory = {});

// The spawn options of a process built by Shell.
SpawnOptions optionsFor(const ShellProcess& process);

// A descriptor that becomes readable when the child exits (pidfd), or invalid when the
// kernel offers none (callers then poll with waitpid(WNOHANG)).
UniqueFd openExitDescriptor(pid_t pid);

// Exit code, or the signal number for a killed process, and whether a signal ended it.
std::pair<int, bool> decodeWaitStatus(int waitStatus);

// Reaps the child if it has ended (WNOHANG); returns the decoded status then.
std::optional<std::pair<int, bool>> tryReap(pid_t pid);
// Waits for the child and reaps it.
std::pair<int, bool> reap(pid_t pid);

// Reads everything available on a non-blocking descriptor. Returns false once the end of
// the stream (or an error other than "no data yet") was reached.
bool drainAvailable(int fd, QByteArray& into, qsizetype limit = -1);
void setNonBlocking(int fd);

// Runs `job` on the application's main thread (queued, in posting order), after
// `delayMs` when given. Without an application object the job runs in place.
// Without a delay this is zenk::runOnMain (platform/MainThread.h).
void runOnMainThread(std::function<void()> job, int delayMs = 0);

// Decodes UTF-8, keeping an incomplete trailing sequence in `carry` for the next chunk;
// invalid bytes become U+FFFD.
QString decodeWithCarry(QByteArray& carry, const QByteArray& chunk);

} // namespace zenk::child
