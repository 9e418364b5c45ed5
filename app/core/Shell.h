#pragma once

#include "core/ShellEvent.h"
#include "core/ShellProcess.h"

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace zenk {

struct ShellRun;
struct ShellState;

// Runs one command line as a child of a Unix shell and reports the life of that process
// as a stream of ShellEvents (the `event` signal). One Shell per command, kept by its
// owner while the process runs; a Shell can be reused, each run replaces the last.
//
// Every child runs in a session and process group of its own (group id = process id),
// without the application's controlling terminal, so stopping kills the whole group and
// nothing the child does with a terminal can stop it. Command lines are handed to the shell with "-c" exactly as the
// caller wrote them: callers quote outside text with shellQuote()/shellJoin() from
// platform/ShellQuote.h.
//
// Threads: every event is emitted on the application's main thread, in order: `started`,
// then output/error pieces (each stream in reading order), then `failed` (non-zero
// status) and `stopped` last. Streaming runs may be started from any thread. The
// synchronous runs (output, sourcedOutput, runQuietlyBlocking) block their caller and
// publish nothing; never call them on the main thread.
//
// The static operations that end processes or reload nginx never signal anything
// themselves: they send a command line to the privileged helper's "process" route.
class Shell : public QObject {
    Q_OBJECT
public:
    explicit Shell(QObject* parent = nullptr);
    ~Shell() override;

    bool isRunning() const;
    // Set when a process was built with sudo; never cleared.
    bool requiresSudo() const;
    // The current or last process (none before the first run and after stop()).
    std::shared_ptr<ProcessHandle> task() const;

    // The shell of the plain builders. "/bin/bash": Debian's /bin/sh rejects the
    // login-shell options.
    QString launchPath() const;
    void setLaunchPath(const QString& path);
    // Put after "exec " and before " && " by makeProcess(command, sudo) when not empty.
    QString exports() const;
    void setExports(const QString& exports);

    // --- builders: return a configured, not launched process ---
    // launchPath --noprofile -norc --login -c "exec [{exports} && ][sudo ]{command}",
    // working folder Paths::binDirectoryURL(), standard termination.
    virtual ShellProcess makeProcess(const QString& command, bool sudo);
    // launchPath ... -c "export PATH='{bin}:{user PATH}' && {command}", standard
    // termination. {user PATH} is PATH as the user's login shell sets it (zsh users:
    // /bin/zsh with ~/.zshrc; everyone else: /bin/bash with ~/.bashrc); PATH is {bin}
    // alone when no probe ever yielded one. On the main thread the last answer is used
    // and a fresh one asked for in the background; without one, and on other threads,
    // the probe blocks up to loginShellProbeTimeout() seconds.
    virtual ShellProcess makeProcessWithUserPath(const QString& command);
    // $SHELL, else launchPath; "/bin/sh" when no file exists at that path.
    virtual QString userShellPath() const;
    // The user's shell: zsh "-l -c", bash "--login -c", other "-c"; text "{rc}{command}".
    virtual ShellProcess makeSourcedProcess(const QString& command);
    // launchPath ... -c "export PATH='{bin}'\":$PATH\" && {command}"; no termination handler.
    virtual ShellProcess makeProcess(const QString& command);
    // The user's shell with "{rc}tput reset; echo TORVANE-ZENK-MARKER; {command}; echo
    // TORVANE-ZENK-MARKER"; prints the detected shell, launch path and command.
    virtual ShellProcess makeMarkedLoginShellProcess(const QString& command);

    // --- synchronous runs returning standard output (stderr is not captured) ---
    // Output decoded as UTF-8; "" when it is not valid UTF-8 or the launch fails.
    virtual QString output(const QString& command, const QString& folder);
    QString output(const QString& command);  // in the application's current folder
    // The command's own output in the user's login shell, start-up noise cut off by the
    // markers; "" when the second marker never came. A shell still running after
    // `timeoutSeconds` is ended (its whole group) and counts as one that printed nothing.
    static constexpr double kSourcedOutputTimeout = 60;
    QString sourcedOutput(const QString& command, double timeoutSeconds = kSourcedOutputTimeout);
    // The same, with why nothing came when nothing did (a sentence that starts in lower
    // case: the shell could not start, ran past the time limit, or ended early).
    std::expected<QString, QString> sourcedResult(const QString& command,
                                                  double timeoutSeconds = kSourcedOutputTimeout);

    // --- streaming runs: return at once, events follow ---
    // The forms that give the child the user's login PATH never wait for the login shell
    // on the main thread: they take the answer of the last probe (and ask for a fresh one
    // in the background, for the next run). Before any probe has answered, the run is
    // running without a process until a worker has the answer, and starts then; a stop()
    // meanwhile ends it as a killed run (failed(SIGKILL), stopped) without starting it.
    virtual void runSourced(const QString& command, const std::optional<QString>& folder = std::nullopt);
    virtual void run(const QString& command, const QString& folder);
    // Falls back to pipes (printing why) when no pseudo-terminal can be opened.
    virtual void runInPseudoTerminal(const QString& command, const QString& folder, int columns, int rows);
    // Argument-list forms: argv[0] (found on the PATH below when it holds no "/") gets
    // the remaining elements as they are, with no shell in between, so outside text
    // never becomes shell syntax. PATH is the one run(command, folder) gives (the bin
    // folder, then the user's login PATH); `extra` adds or replaces variables. An empty
    // argv or a program that cannot be found publishes `started`, the error text and
    // `failed(127)`, `stopped`.
    virtual void run(const QStringList& argv, const QString& folder, const Environment& extra = {});
    virtual void runInPseudoTerminal(const QStringList& argv, const QString& folder, int columns, int rows,
                                     const Environment& extra = {});
    // The services' start path. A non-empty environment is the process's whole
    // environment; an empty one means the application's environment.
    virtual void run(const QString& command, const Environment& environment, bool sudo);

    // Ends the running process group: this user's own child directly, one run through
    // sudo through the helper; the completion (optional) runs on the main thread. On an
    // idle shell prints "Process is not running - won't stop".
    virtual void stop(std::function<void()> completion = {});
    // SIGTERM to the process, wait up to `timeout` seconds, then kill the group as stop()
    // does. The completion runs on the main thread once the process is gone.
    virtual void terminate(double timeout, std::function<void()> completion = {});

    // Runs the command in the background, then prints its stdout and stderr; the
    // completion (optional) runs on the main thread after the process has ended.
    virtual void runQuietly(const QString& command, bool sudo, std::function<void()> completion = {});
    // The same, blocking the caller until the process has ended (for worker threads).
    void runQuietlyBlocking(const QString& command, bool sudo);

    // --- static operations ---
    // "exec /bin/kill -9 -{groupId}" on the helper's "process" route. A group id that
    // is not an integer > 1 is refused and printed; the completion still runs.
    static void killProcessGroup(const QString& groupId, std::function<void()> completion = {});
    // Kills processes by name through the helper (each name at least one character;
    // names outside [A-Za-z0-9._+-] are refused).
    static void killAll(const QStringList& names, std::function<void()> completion = {});
    // SIGHUP to the pid in {pid}/nginx.pid through the helper.
    static void reloadNginx(std::function<void()> completion = {});
    // Ends every process of the product's services at once. Defined by the services
    // library (it acts on the services registry), not by zenk_core.
    static void forceKillAllServiceProcesses();
    // "bash" when $SHELL contains "bash", else "zsh" when it contains "zsh", else none.
    static std::optional<QString> detectUserShell();
    // The variable's value in the user's login shell (probe of LoginShell.h), or none.
    static std::optional<QString> loginShellVariable(const QString& name);
    // A copy of the application's whole environment.
    static Environment currentEnvironment();
    // Asks the user's login shell for PATH now, blocking the caller (a worker), and keeps
    // the answer for the streaming runs with the user's PATH. Launch calls it off the main
    // thread, so that the first such run does not wait.
    static void warmUserLoginPath();
    // Called on the probing thread each time a background probe of the login PATH has
    // kept its answer, so that a test can wait for it. Pass {} to remove it.
    static void setLoginPathProbeHook(std::function<void()> hook);

    // How command lines reach the helper's "process" route. The reply is the accepted
    // reply as text or the error text; it may arrive on any thread. The default sends
    // through the helper client; tests install a recorder. Pass {} for the default.
    using ProcessRouteReply = std::expected<QString, QString>;
    using ProcessRouteSender =
        std::function<void(const QString& commandLine, std::function<void(const ProcessRouteReply&)> reply)>;
    static void setProcessRouteSender(ProcessRouteSender sender);
    static void sendToProcessRoute(const QString& commandLine, std::function<void(const ProcessRouteReply&)> reply);

    // Called on the thread that watches a terminate() once it has seen the process end
    // (or its time run out), before the outcome is handed to the main thread. Lets a
    // test hold the watcher there, so that what happens in between is not left to the
    // scheduler. Pass {} to remove it.
    static void setTerminateWatchHook(std::function<void()> hook);

signals:
    // Always emitted on the main thread.
    void event(const zenk::ShellEvent& event);

private:
    void startPipeRun(const ShellProcess& process);
    std::optional<ShellProcess> makeArgvProcess(const QStringList& argv, const QString& folder,
                                                const Environment& extra, const std::optional<QString>& loginPath);
    ShellProcess processWithUserPath(const QString& command, const std::optional<QString>& loginPath);
    // Calls `start` with the user's login PATH: at once, or on the main thread once a
    // worker has asked the login shell (see the streaming runs).
    void startWithUserPath(std::function<void(const std::optional<QString>& loginPath)> start);
    void startPseudoTerminalRun(const ShellProcess& process, int columns, int rows);
    void cleanUp();
    void cleanUpAfterStop(const std::shared_ptr<ShellRun>& stopped);
    std::shared_ptr<ShellRun> newRun();

    std::shared_ptr<ShellState> m_state;  // shared with the threads that watch a run
    bool m_requiresSudo = false;
    QString m_launchPath = QStringLiteral("/bin/bash");
    QString m_exports;
    std::shared_ptr<ShellRun> m_run;  // the current or last run; none after a stop
    QMetaObject::Connection m_terminateObserver;
};

} // namespace zenk
