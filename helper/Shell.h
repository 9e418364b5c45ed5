#pragma once

#include "ChildReaper.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <sys/types.h>

namespace zenk::helper {

struct ShellEvent {
    enum class Kind { output, error, failed, started, stopped };
    Kind kind = Kind::started;
    QString text; // output / error
    int code = 0; // failed
};

// Runs one long-lived process and reports its life as ShellEvents. Unlike the
// application's runner it takes an argv (no shell parses anything) and kills the
// process group itself. The process leads its own group; when it ends, what is left of
// the group ends with it, and it is killed when the helper ends.
//
// Event order per run: started, output/error pieces, failed(code) when the status is
// not 0, stopped. Events are handed to the handler in the order they happen; the
// handler must not call back into this shell synchronously.
class Shell : public std::enable_shared_from_this<Shell> {
public:
    using Handler = std::function<void(const ShellEvent&)>;

    static std::shared_ptr<Shell> create(QString workingDirectory);

    void setHandler(Handler handler);

    // Launches argv with exactly `environment`, as `user` when given (see
    // SpawnRequest::serviceUser). A launch failure leaves isRunning false and sends
    // nothing; `launchError` then says why.
    void run(const QStringList& argv, const QStringList& environment, QString* launchError = nullptr,
             const std::optional<UserIdentity>& user = std::nullopt);

    // Kills the process group; no event is sent for the stop itself. Not running:
    // prints "Process is not running - won't stop". The completion runs either way.
    void stop(const std::function<void()>& completion = {});

    void killProcessGroup(int signal = 9);

    bool isRunning() const;
    pid_t pid() const; // -1 without a task
    const QString& workingDirectory() const { return m_workingDirectory; }

private:
    explicit Shell(QString workingDirectory);
    void emitEvent(const ShellEvent& event); // with m_mutex held
    static void readPipes(std::weak_ptr<Shell> weak, pid_t pid, int outFd, int errFd,
                          std::shared_ptr<std::atomic<bool>> cancelled);

    QString m_workingDirectory;
    mutable std::mutex m_mutex;
    Handler m_handler;
    bool m_running = false;
    pid_t m_pid = -1;
    quint64 m_generation = 0; // which run the exit handler belongs to
    std::shared_ptr<std::atomic<bool>> m_readerCancelled;
};

} // namespace zenk::helper
