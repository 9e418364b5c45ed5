#include "core/Shell.h"

#include "core/ChildProcess.h"
#include "core/LoginShell.h"
#include "core/Paths.h"
#include "core/PseudoTerminal.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/SaveFile.h"
#include "platform/ShellQuote.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMutex>
#include <QPointer>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringDecoder>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <thread>

#include <csignal>
#include <poll.h>
#include <sys/types.h>

namespace zenk {

static const QString kMarker = QStringLiteral("TORVANE-ZENK-MARKER");

QString describe(const ShellEvent& event)
{
    switch (event.kind) {
    case ShellEvent::Kind::Output:
        return QStringLiteral("output(%1)").arg(event.text);
    case ShellEvent::Kind::Error:
        return QStringLiteral("error(%1)").arg(event.text);
    case ShellEvent::Kind::Failed:
        return QStringLiteral("failed(%1)").arg(event.status);
    case ShellEvent::Kind::Started:
        return QStringLiteral("started");
    case ShellEvent::Kind::Stopped:
        return QStringLiteral("stopped");
    }
    return {};
}

// What the watching threads and the main thread share about one Shell.
struct ShellState {
    std::atomic<bool> running{false};
    std::atomic<quint64> currentRun{0};
    QPointer<Shell> shell;  // dereferenced on the main thread only
};

// One launched process of a Shell.
struct ShellRun {
    quint64 id = 0;
    std::shared_ptr<ProcessHandle> handle;
    std::atomic<bool> outputDetached{false};  // set by a stop: no more output events
    std::atomic<bool> startedPublished{false};
};

namespace {

using StatePtr = std::shared_ptr<ShellState>;

} // namespace

// Emits on the main thread: directly when already there, else queued behind what the
// same run posted before, so every run's events keep their order.
static void publish(const std::shared_ptr<ShellState>& state, const ShellEvent& event)
{
    if (isMainThread()) {
        if (Shell* shell = state->shell.data())
            emit shell->event(event);
        return;
    }
    child::runOnMainThread([state, event] {
        if (Shell* shell = state->shell.data())
            emit shell->event(event);
    });
}

static void publishStartedOnce(const std::shared_ptr<ShellState>& state, const std::shared_ptr<ShellRun>& run)
{
    if (!run->startedPublished.exchange(true))
        publish(state, ShellEvent::started());
}

// The end of a run with the standard termination handler: failed (non-zero), not
// running (unless a newer run took over), stopped.
static void publishTermination(const std::shared_ptr<ShellState>& state, const std::shared_ptr<ShellRun>& run,
                               int status)
{
    if (status != 0)
        publish(state, ShellEvent::failed(status));
    quint64 expected = run->id;
    if (state->currentRun.load() == expected)
        state->running.store(false);
    publish(state, ShellEvent::stopped());
}

namespace {

// Watches one pipe run: output and error as they come (incomplete UTF-8 sequences are
// carried into the next read), then the exit. What the process wrote before it ended is
// still in the pipes and is read before failed/stopped are published; a descendant that
// keeps the pipes open afterwards is not waited for.
void watchPipes(StatePtr state, std::shared_ptr<ShellRun> run, child::UniqueFd out, child::UniqueFd err,
                bool standardTermination)
{
    child::setNonBlocking(out.get());
    child::setNonBlocking(err.get());
    child::UniqueFd exitFd = child::openExitDescriptor(run->handle->pid());
    QByteArray outCarry, errCarry;
    bool outOpen = true, errOpen = true;

    auto pump = [&](child::UniqueFd& fd, bool& open, QByteArray& carry, bool isError, qsizetype limit) {
        if (!open)
            return;
        QByteArray chunk;
        open = child::drainAvailable(fd.get(), chunk, limit);
        QString text = child::decodeWithCarry(carry, chunk);
        if (!open && !carry.isEmpty()) {
            text += QString::fromUtf8(carry);
            carry.clear();
        }
        if (!text.isEmpty() && !run->outputDetached.load())
            publish(state, isError ? ShellEvent::error(text) : ShellEvent::output(text));
    };

    std::optional<std::pair<int, bool>> status;
    while (!status) {
        pollfd fds[3];
        int count = 0;
        if (outOpen)
            fds[count++] = {out.get(), POLLIN, 0};
        if (errOpen)
            fds[count++] = {err.get(), POLLIN, 0};
        if (exitFd.valid())
            fds[count++] = {exitFd.get(), POLLIN, 0};
        ::poll(fds, count, exitFd.valid() ? -1 : 50);
        pump(out, outOpen, outCarry, false, -1);
        pump(err, errOpen, errCarry, true, -1);
        status = child::tryReap(run->handle->pid());
    }
    // Everything the process itself wrote is in the pipes now; bound the read so a busy
    // descendant cannot keep this going.
    pump(out, outOpen, outCarry, false, 4 << 20);
    pump(err, errOpen, errCarry, true, 4 << 20);
    if (!outCarry.isEmpty() && !run->outputDetached.load())
        publish(state, ShellEvent::output(QString::fromUtf8(outCarry)));
    if (!errCarry.isEmpty() && !run->outputDetached.load())
        publish(state, ShellEvent::error(QString::fromUtf8(errCarry)));

    run->handle->markExited(status->first, status->second);
    if (standardTermination)
        publishTermination(state, run, status->first);
    else if (state->currentRun.load() == run->id)
        state->running.store(false);
}

// Runs a process to its end, collecting both streams; for the synchronous runs.
struct Collected {
    QByteArray out;
    QByteArray err;
    int status = 0;
    bool signalled = false;
};

// With a time limit (seconds), a process group still running then is killed and the run
// counts as ended by that signal; what it wrote until then is kept.
std::expected<Collected, std::error_code> collect(const child::SpawnOptions& options,
                                                  std::optional<double> timeLimit = std::nullopt)
{
    reportBlockingWait("a shell command");
    auto spawned = child::spawn(options);
    if (!spawned)
        return std::unexpected(spawned.error());
    const pid_t pid = spawned->pid;
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> deadline;
    if (timeLimit)
        deadline = Clock::now() + std::chrono::milliseconds(qint64(*timeLimit * 1000));
    Collected result;
    child::UniqueFd out = std::move(spawned->stdoutRead);
    child::UniqueFd err = std::move(spawned->stderrRead);
    bool outOpen = out.valid(), errOpen = err.valid();
    if (outOpen)
        child::setNonBlocking(out.get());
    if (errOpen)
        child::setNonBlocking(err.get());
    bool killed = false;
    while (outOpen || errOpen) {
        int waitMs = -1;
        if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
            waitMs = int(std::clamp<qint64>(left.count(), 0, 1000));
        }
        pollfd fds[2];
        int count = 0;
        if (outOpen)
            fds[count++] = {out.get(), POLLIN, 0};
        if (errOpen)
            fds[count++] = {err.get(), POLLIN, 0};
        ::poll(fds, count, waitMs);
        if (outOpen)
            outOpen = child::drainAvailable(out.get(), result.out);
        if (errOpen)
            errOpen = child::drainAvailable(err.get(), result.err);
        if (deadline && Clock::now() >= *deadline) {
            // SIGKILL: a stopped process would never act on SIGTERM.
            ::kill(-pid, SIGKILL);
            killed = true;
            break;
        }
    }
    const auto [status, signalled] = child::reap(pid);
    result.status = killed ? SIGKILL : status;
    result.signalled = killed || signalled;
    return result;
}

QString strictUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder(bytes);
    return decoder.hasError() ? QString() : text;
}

// The user PATH line of makeProcessWithUserPath: PATH as the user's login shell sets it.
std::optional<QString> userLoginPath()
{
    const bool zsh = Shell::detectUserShell() == QStringLiteral("zsh");
    const QString rc = zsh ? QStringLiteral("~/.zshrc") : QStringLiteral("~/.bashrc");
    const QString shell = zsh ? QStringLiteral("/bin/zsh") : QStringLiteral("/bin/bash");
    const auto output = runLoginShell(shell, makeLoginShellProbeScript(rc, QStringLiteral("PATH")), std::nullopt,
                                      loginShellProbeTimeout());
    if (!output)
        return std::nullopt;
    return parseLoginShellProbe(*output, QStringLiteral("PATH"));
}

// The last answer of userLoginPath(), for the runs started on the main thread, which must
// not wait up to loginShellProbeTimeout() for the login shell. It belongs to the home
// folder and the kind of shell it was asked with; another pair has none yet.
struct LoginPathCache {
    QMutex mutex;
    QString key;  // empty until a probe has answered
    std::optional<QString> path;
    bool refreshing = false;  // a background refresh is under way
    std::function<void()> probeHook;
};

// Never destroyed: a probing thread may still hold it while the process exits.
LoginPathCache& loginPathCache()
{
    static LoginPathCache* cache = new LoginPathCache;
    return *cache;
}

QString loginPathKey()
{
    const bool zsh = Shell::detectUserShell() == QStringLiteral("zsh");
    return qEnvironmentVariable("HOME") + QLatin1Char('\n') + (zsh ? QStringLiteral("zsh") : QStringLiteral("bash"));
}

// Asks the login shell (blocking) and keeps the answer. A probe that yields nothing (a
// start-up file past the time limit) keeps an earlier answer, which the caller gets.
std::optional<QString> probeAndKeepUserLoginPath()
{
    const QString key = loginPathKey();
    const std::optional<QString> path = userLoginPath();
    LoginPathCache& cache = loginPathCache();
    QMutexLocker lock(&cache.mutex);
    if (cache.key != key) {
        cache.key = key;
        cache.path = path;
    } else if (path) {
        cache.path = path;
    }
    return cache.path;
}

// The kept answer (none inside when the probe yielded nothing); none when nothing was
// asked yet for this home folder and shell.
std::optional<std::optional<QString>> keptUserLoginPath()
{
    const QString key = loginPathKey();
    LoginPathCache& cache = loginPathCache();
    QMutexLocker lock(&cache.mutex);
    if (cache.key != key)
        return std::nullopt;
    return cache.path;
}

// Probes on a thread of its own, then hands the answer to `then` there.
void probeUserLoginPathInBackground(std::function<void(const std::optional<QString>&)> then)
{
    std::thread([then = std::move(then)] {
        const std::optional<QString> path = probeAndKeepUserLoginPath();
        then(path);
        std::function<void()> hook;
        {
            LoginPathCache& cache = loginPathCache();
            QMutexLocker lock(&cache.mutex);
            hook = cache.probeHook;
        }
        if (hook)
            hook();
    }).detach();
}

// A fresh answer for the next run (an edited ~/.profile), one refresh at a time.
void refreshUserLoginPathInBackground()
{
    LoginPathCache& cache = loginPathCache();
    {
        QMutexLocker lock(&cache.mutex);
        if (cache.refreshing)
            return;
        cache.refreshing = true;
    }
    probeUserLoginPathInBackground([](const std::optional<QString>&) {
        LoginPathCache& cache = loginPathCache();
        QMutexLocker lock(&cache.mutex);
        cache.refreshing = false;
    });
}

// The user's login PATH where it can be had without waiting on the main thread: asked
// right here on a worker (or in a program without an application), the kept answer on
// the main thread (a fresh one is asked for in the background, for the next run); none
// on the main thread before any answer.
std::optional<std::optional<QString>> userLoginPathAtOnce()
{
    if (!QCoreApplication::instance() || !isMainThread())
        return probeAndKeepUserLoginPath();
    const auto kept = keptUserLoginPath();
    if (kept)
        refreshUserLoginPathInBackground();
    return kept;
}

QString rcPrefix()
{
    const auto kind = Shell::detectUserShell();
    if (kind == QStringLiteral("zsh"))
        return QStringLiteral("[[ -f ~/.zshrc ]] && source ~/.zshrc; ");
    if (kind == QStringLiteral("bash"))
        return QStringLiteral("[[ -f ~/.bashrc ]] && source ~/.bashrc; ");
    return {};
}

QStringList sourcedArguments(const QString& text)
{
    const auto kind = Shell::detectUserShell();
    if (kind == QStringLiteral("zsh"))
        return {QStringLiteral("-l"), QStringLiteral("-c"), text};
    if (kind == QStringLiteral("bash"))
        return {QStringLiteral("--login"), QStringLiteral("-c"), text};
    return {QStringLiteral("-c"), text};
}

QStringList plainArguments(const QString& text)
{
    return {QStringLiteral("--noprofile"), QStringLiteral("-norc"), QStringLiteral("--login"), QStringLiteral("-c"),
            text};
}

// "5.0", "0.5", "12.25": a time in seconds as a floating-point number.
QString secondsText(double seconds)
{
    QString text = QString::number(seconds, 'g', 15);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

// A process id that may be put into a root command line: decimal digits only, > 1.
std::optional<qint64> validProcessId(const QString& text)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,10}$"));
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    const qint64 value = text.toLongLong();
    if (value <= 1 || value > INT_MAX)
        return std::nullopt;
    return value;
}

QMutex g_senderMutex;
Shell::ProcessRouteSender g_sender;

QMutex g_terminateHookMutex;
std::function<void()> g_terminateHook;

} // namespace

// Defined in ShellHelperRoute.cpp: sends through the helper client.
void sendThroughHelper(const QString& commandLine, std::function<void(const Shell::ProcessRouteReply&)> reply);

// ---------------------------------------------------------------------------------------

static void killRunnerGroup(pid_t leader, bool throughSudo, std::function<void()> completion);

Shell::Shell(QObject* parent)
    : QObject(parent)
    , m_state(std::make_shared<ShellState>())
{
    m_state->shell = this;
    if (QCoreApplication* app = QCoreApplication::instance()) {
        // The observer holds the shell weakly; at quit a still-running process group is
        // ended (the user's own here, one run through sudo through the helper).
        QPointer<Shell> self(this);
        m_terminateObserver = QObject::connect(app, &QCoreApplication::aboutToQuit, app, [self] {
            logLine(QStringLiteral("--- Terminate observer called for process"));
            if (!self)
                return;
            if (auto handle = self->task(); handle && !handle->hasExited())
                killRunnerGroup(handle->pid(), self->m_requiresSudo, {});
        });
    }
}

Shell::~Shell()
{
    QObject::disconnect(m_terminateObserver);
}

bool Shell::isRunning() const { return m_state->running.load(); }
bool Shell::requiresSudo() const { return m_requiresSudo; }
std::shared_ptr<ProcessHandle> Shell::task() const { return m_run ? m_run->handle : nullptr; }
QString Shell::launchPath() const { return m_launchPath; }
void Shell::setLaunchPath(const QString& path) { m_launchPath = path; }
QString Shell::exports() const { return m_exports; }
void Shell::setExports(const QString& exports) { m_exports = exports; }

// --- builders ---------------------------------------------------------------------------

ShellProcess Shell::makeProcess(const QString& command, bool sudo)
{
    QString text = QStringLiteral("exec ");
    if (!m_exports.isEmpty())
        text += m_exports + QStringLiteral(" && ");
    if (sudo) {
        text += QStringLiteral("sudo ");
        m_requiresSudo = true;
    }
    text += command;
    ShellProcess process;
    process.program = m_launchPath;
    process.arguments = plainArguments(text);
    process.workingDirectory = Paths::binDirectoryURL();
    process.standardTermination = true;
    return process;
}

ShellProcess Shell::makeProcessWithUserPath(const QString& command)
{
    const auto atOnce = userLoginPathAtOnce();
    return processWithUserPath(command, atOnce ? *atOnce : probeAndKeepUserLoginPath());
}

ShellProcess Shell::processWithUserPath(const QString& command, const std::optional<QString>& loginPath)
{
    // The folder is quoted as one shell word so a base folder with spaces, quotes or
    // "$(...)" reaches PATH literally.
    const QString path = loginPath ? Paths::binPath() + QLatin1Char(':') + *loginPath : Paths::binPath();
    ShellProcess process;
    process.program = m_launchPath;
    process.arguments = plainArguments(QStringLiteral("export PATH=") + shellQuote(path) + QStringLiteral(" && ")
                                       + command);
    process.standardTermination = true;
    return process;
}

QString Shell::userShellPath() const
{
    QString shell = qEnvironmentVariable("SHELL");
    if (shell.isEmpty())
        shell = m_launchPath;
    if (!QFileInfo::exists(shell))
        return QStringLiteral("/bin/sh");
    return shell;
}

ShellProcess Shell::makeSourcedProcess(const QString& command)
{
    ShellProcess process;
    process.program = userShellPath();
    process.arguments = sourcedArguments(rcPrefix() + command);
    process.standardTermination = true;
    return process;
}

ShellProcess Shell::makeProcess(const QString& command)
{
    ShellProcess process;
    process.program = m_launchPath;
    process.arguments = plainArguments(QStringLiteral("export PATH=") + shellQuote(Paths::binPath())
                                       + QStringLiteral("\":$PATH\" && ") + command);
    return process;
}

ShellProcess Shell::makeMarkedLoginShellProcess(const QString& command)
{
    const auto kind = detectUserShell();
    const QString shell = userShellPath();
    const QString text = rcPrefix() + QStringLiteral("tput reset; echo ") + kMarker + QStringLiteral("; ") + command
        + QStringLiteral("; echo ") + kMarker;
    logLine(QStringLiteral("Detected user shell: ") + kind.value_or(QStringLiteral("unknown")));
    logLine(QStringLiteral("Detected launch path: ") + shell);
    logLine(QStringLiteral("Running command: ") + text);
    ShellProcess process;
    process.program = shell;
    process.arguments = sourcedArguments(text);
    return process;
}

// --- synchronous runs -------------------------------------------------------------------

QString Shell::output(const QString& command, const QString& folder)
{
    ShellProcess process = makeProcess(command);
    process.workingDirectory = folder;
    child::SpawnOptions options = child::optionsFor(process);
    options.stderrMode = child::StreamMode::Inherit;
    auto result = collect(options);
    if (!result) {
        logLine(QStringLiteral("Failed to launch process: ") + QString::fromStdString(result.error().message()));
        return {};
    }
    return strictUtf8(result->out);
}

QString Shell::output(const QString& command)
{
    return output(command, QString());
}

QString Shell::sourcedOutput(const QString& command, double timeoutSeconds)
{
    return sourcedResult(command, timeoutSeconds).value_or(QString());
}

std::expected<QString, QString> Shell::sourcedResult(const QString& command, double timeoutSeconds)
{
    const ShellProcess process = makeMarkedLoginShellProcess(command);
    auto result = collect(child::optionsFor(process), timeoutSeconds);
    if (!result) {
        const QString why = QString::fromStdString(result.error().message());
        logLine(QStringLiteral("Failed to launch sourced shell process: ") + why);
        return std::unexpected(QStringLiteral("your login shell (%1) could not be started: %2").arg(process.program, why));
    }
    if (result->signalled && result->status == SIGKILL) {
        logLine(QStringLiteral("Login shell command timed out or was killed: ") + command);
        return std::unexpected(QStringLiteral("your login shell (%1) did not finish in time (%2 s)")
                                   .arg(process.program)
                                   .arg(timeoutSeconds));
    }
    const QString out = QString::fromUtf8(result->out);
    const QStringList pieces = out.split(kMarker + QLatin1Char('\n'));
    if (pieces.size() > 2)
        return pieces.at(1).trimmed();
    return std::unexpected(QStringLiteral("your login shell (%1) ended before it ran the command").arg(process.program));
}

// --- streaming runs ---------------------------------------------------------------------

std::shared_ptr<ShellRun> Shell::newRun()
{
    static std::atomic<quint64> counter{0};
    auto run = std::make_shared<ShellRun>();
    run->id = ++counter;
    return run;
}

void Shell::startPipeRun(const ShellProcess& process)
{
    child::SpawnOptions options = child::optionsFor(process);
    options.stdoutMode = child::StreamMode::Pipe;
    options.stderrMode = child::StreamMode::Pipe;
    auto run = newRun();
    auto spawned = child::spawn(options);
    if (!spawned) {
        m_state->running.store(false);
        return;
    }
    run->handle = std::make_shared<ProcessHandle>(spawned->pid);
    m_run = run;
    m_state->currentRun.store(run->id);
    m_state->running.store(true);
    publishStartedOnce(m_state, run);
    std::thread(watchPipes, m_state, run, std::move(spawned->stdoutRead), std::move(spawned->stderrRead),
                process.standardTermination)
        .detach();
}

void Shell::runSourced(const QString& command, const std::optional<QString>& folder)
{
    ShellProcess process = makeSourcedProcess(command);
    if (folder)
        process.workingDirectory = *folder;
    startPipeRun(process);
}

void Shell::startWithUserPath(std::function<void(const std::optional<QString>& loginPath)> start)
{
    if (const auto atOnce = userLoginPathAtOnce()) {
        start(*atOnce);
        return;
    }
    // Nothing asked yet: starting with a PATH the user's shell would not give (no nvm, no
    // Composer's folder) would fail the installer in ways that say nothing of the cause,
    // so the run waits for the answer, running without a process until then.
    auto pending = newRun();
    m_run = pending;
    m_state->currentRun.store(pending->id);
    m_state->running.store(true);
    QPointer<Shell> self(this);
    probeUserLoginPathInBackground([self, pending, start = std::move(start)](const std::optional<QString>& path) {
        runOnMain([self, pending, start, path] {
            // Not when it was stopped or replaced meanwhile, nor for a shell that is gone.
            if (self && self->m_run == pending)
                start(path);
        });
    });
}

void Shell::run(const QString& command, const QString& folder)
{
    startWithUserPath([this, command, folder](const std::optional<QString>& loginPath) {
        ShellProcess process = processWithUserPath(command, loginPath);
        process.workingDirectory = folder;
        startPipeRun(process);
    });
}

void Shell::run(const QString& command, const Environment& environment, bool sudo)
{
    ShellProcess process = makeProcess(command, sudo);
    if (!environment.isEmpty())
        process.environment = environment;
    startPipeRun(process);
}

void Shell::runInPseudoTerminal(const QString& command, const QString& folder, int columns, int rows)
{
    startWithUserPath([this, command, folder, columns, rows](const std::optional<QString>& loginPath) {
        ShellProcess process = processWithUserPath(command, loginPath);
        process.workingDirectory = folder;
        startPseudoTerminalRun(process, columns, rows);
    });
}

std::optional<ShellProcess> Shell::makeArgvProcess(const QStringList& argv, const QString& folder,
                                                   const Environment& extra, const std::optional<QString>& loginPath)
{
    Environment environment = currentEnvironment();
    const QString path = loginPath ? Paths::binPath() + QLatin1Char(':') + *loginPath : Paths::binPath();
    environment.insert(QStringLiteral("PATH"), path);
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        environment.insert(it.key(), it.value());

    QString program = argv.isEmpty() ? QString() : argv.first();
    if (!program.isEmpty() && !program.contains(QLatin1Char('/')))
        program = QStandardPaths::findExecutable(program, path.split(QLatin1Char(':'), Qt::SkipEmptyParts));
    if (program.isEmpty()) {
        // The failure is told the way a shell tells a missing command, so the owner
        // sees one ordinary failed run instead of a silent nothing.
        const QString name = argv.isEmpty() ? QStringLiteral("(no program)") : argv.first();
        const StatePtr state = m_state;
        auto run = newRun();
        m_run = run;
        m_state->currentRun.store(run->id);
        m_state->running.store(true);
        child::runOnMainThread([state, run, name] {
            publishStartedOnce(state, run);
            publish(state, ShellEvent::error(name + QStringLiteral(": command not found\n")));
            publishTermination(state, run, 127);
        });
        return std::nullopt;
    }
    ShellProcess process;
    process.program = program;
    process.arguments = argv.mid(1);
    process.workingDirectory = folder;
    process.environment = environment;
    process.standardTermination = true;
    return process;
}

void Shell::run(const QStringList& argv, const QString& folder, const Environment& extra)
{
    startWithUserPath([this, argv, folder, extra](const std::optional<QString>& loginPath) {
        if (auto process = makeArgvProcess(argv, folder, extra, loginPath))
            startPipeRun(*process);
    });
}

void Shell::runInPseudoTerminal(const QStringList& argv, const QString& folder, int columns, int rows,
                                const Environment& extra)
{
    startWithUserPath([this, argv, folder, columns, rows, extra](const std::optional<QString>& loginPath) {
        if (auto process = makeArgvProcess(argv, folder, extra, loginPath))
            startPseudoTerminalRun(*process, columns, rows);
    });
}

void Shell::startPseudoTerminalRun(const ShellProcess& process, int columns, int rows)
{
    auto ptyRun = newRun();
    const StatePtr state = m_state;

    // Called on the main thread, in reading order, `Exited` last.
    auto onEvent = [state, ptyRun](const PseudoTerminal::Event& event) {
        publishStartedOnce(state, ptyRun);
        if (event.kind == PseudoTerminal::Event::Kind::Output) {
            if (!ptyRun->outputDetached.load())
                publish(state, ShellEvent::output(event.text));
            return;
        }
        publishTermination(state, ptyRun, event.status);
    };

    auto launched = PseudoTerminal::launch(process, columns, rows, onEvent);
    if (!launched) {
        logLine(QStringLiteral("Couldn't open a pseudo-terminal (") + QString::fromStdString(launched.error().message())
                + QStringLiteral("), falling back to pipes"));
        startPipeRun(process);
        return;
    }
    ptyRun->handle = *launched;
    m_run = ptyRun;
    m_state->currentRun.store(ptyRun->id);
    m_state->running.store(true);
    if (isMainThread())
        publishStartedOnce(m_state, ptyRun);
    else
        child::runOnMainThread([state, ptyRun] { publishStartedOnce(state, ptyRun); });
}

// --- stopping ---------------------------------------------------------------------------

void Shell::cleanUp()
{
    if (m_run)
        m_run->outputDetached.store(true);
    m_run.reset();
    m_state->running.store(false);
}

void Shell::cleanUpAfterStop(const std::shared_ptr<ShellRun>& stopped)
{
    // A stop finishes some time after it was asked for; by then a new run may have
    // started on this runner. Only the run that was stopped is let go.
    if (m_run == stopped) {
        cleanUp();
    } else if (stopped) {
        stopped->outputDetached.store(true);
    }
}

static void complete(std::function<void()> completion, int delayMs = 0);

// Kills the process group a runner's child leads. A child run as this user (not through
// sudo) is signalled here: its group holds only this user's processes, its id stays
// reserved while any of them lives, and the helper may not be there at all. Only a group
// that runs as root is left to the helper.
static void killRunnerGroup(pid_t leader, bool throughSudo, std::function<void()> completion)
{
    if (throughSudo) {
        Shell::killProcessGroup(QString::number(leader), std::move(completion));
        return;
    }
    if (leader > 1 && ::kill(-leader, SIGKILL) == 0)
        logLine(QStringLiteral("Killed process group %1").arg(leader));
    complete(std::move(completion), 100);
}

void Shell::stop(std::function<void()> completion)
{
    if (!isRunning()) {
        logLine(QStringLiteral("Process is not running - won't stop"));
        if (completion)
            completion();
        return;
    }
    const auto handle = task();
    if (!handle) {
        // A run still waiting for the user's PATH: it never starts, and ends as a killed one.
        if (const auto pending = m_run) {
            const StatePtr state = m_state;
            child::runOnMainThread([state, pending] {
                publishStartedOnce(state, pending);
                publish(state, ShellEvent::failed(SIGKILL));
                publish(state, ShellEvent::stopped());
            });
        }
        cleanUp();
        if (completion)
            completion();
        return;
    }
    QPointer<Shell> self(this);
    killRunnerGroup(handle->pid(), m_requiresSudo, [self, completion, stopped = m_run] {
        if (self)
            self->cleanUpAfterStop(stopped);
        if (completion)
            completion();
    });
}

void Shell::terminate(double timeout, std::function<void()> completion)
{
    const auto handle = task();
    if (!isRunning() || !handle || handle->hasExited()) {
        stop(std::move(completion));
        return;
    }
    // Only the process itself is asked to end; its group is killed only if it does not.
    ::kill(handle->pid(), SIGTERM);
    const auto deadline = std::chrono::steady_clock::now()
        + std::chrono::milliseconds(static_cast<qint64>(std::max(0.0, timeout) * 1000));
    QPointer<Shell> self(this);
    std::thread([handle, deadline, timeout, self, stopped = m_run, sudo = m_requiresSudo,
                 completion = std::move(completion)]() mutable {
        while (!handle->hasExited() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::function<void()> hook;
        {
            QMutexLocker lock(&g_terminateHookMutex);
            hook = g_terminateHook;
        }
        if (hook)
            hook();
        child::runOnMainThread([handle, timeout, self, stopped, sudo, completion = std::move(completion)] {
            if (handle->hasExited()) {
                if (self)
                    self->cleanUpAfterStop(stopped);
                if (completion)
                    completion();
                return;
            }
            logLine(QStringLiteral("Process %1 ignored SIGTERM for %2s, killing it")
                        .arg(handle->pid())
                        .arg(secondsText(timeout)));
            killRunnerGroup(handle->pid(), sudo, [self, stopped, completion] {
                if (self)
                    self->cleanUpAfterStop(stopped);
                if (completion)
                    completion();
            });
        });
    }).detach();
}

// --- quiet runs -------------------------------------------------------------------------

static void runQuietlyNow(const ShellProcess& process, const StatePtr& state, const std::shared_ptr<ShellRun>& run)
{
    child::SpawnOptions options = child::optionsFor(process);
    auto result = collect(options);
    if (!result) {
        logLine(QStringLiteral("Failed to launch quiet process: ") + QString::fromStdString(result.error().message()));
        return;
    }
    const QString out = strictUtf8(result->out);
    const QString err = strictUtf8(result->err);
    if (!out.isEmpty())
        std::printf("%s%s", qPrintable(out), out.endsWith(QLatin1Char('\n')) ? "" : "\n");
    if (!err.isEmpty())
        std::printf("%s%s", qPrintable(err), err.endsWith(QLatin1Char('\n')) ? "" : "\n");
    std::fflush(stdout);
    // The sudo form carries the standard termination handler: subscribers see its end.
    if (process.standardTermination)
        publishTermination(state, run, result->status);
}

void Shell::runQuietly(const QString& command, bool sudo, std::function<void()> completion)
{
    const ShellProcess process = sudo ? makeProcess(command, true) : makeProcess(command);
    const StatePtr state = m_state;
    auto run = newRun();
    std::thread([process, state, run, completion = std::move(completion)]() mutable {
        runQuietlyNow(process, state, run);
        if (completion)
            child::runOnMainThread(std::move(completion));
    }).detach();
}

void Shell::runQuietlyBlocking(const QString& command, bool sudo)
{
    const ShellProcess process = sudo ? makeProcess(command, true) : makeProcess(command);
    runQuietlyNow(process, m_state, newRun());
}

// --- statics ----------------------------------------------------------------------------

void Shell::setProcessRouteSender(ProcessRouteSender sender)
{
    QMutexLocker lock(&g_senderMutex);
    g_sender = std::move(sender);
}

void Shell::setTerminateWatchHook(std::function<void()> hook)
{
    QMutexLocker lock(&g_terminateHookMutex);
    g_terminateHook = std::move(hook);
}

void Shell::sendToProcessRoute(const QString& commandLine, std::function<void(const ProcessRouteReply&)> reply)
{
    ProcessRouteSender sender;
    {
        QMutexLocker lock(&g_senderMutex);
        sender = g_sender;
    }
    if (sender)
        sender(commandLine, std::move(reply));
    else
        sendThroughHelper(commandLine, std::move(reply));
}

static void complete(std::function<void()> completion, int delayMs)
{
    if (completion)
        child::runOnMainThread(std::move(completion), delayMs);
}

void Shell::killProcessGroup(const QString& groupId, std::function<void()> completion)
{
    // The text becomes part of a command line run as root: only a plain number > 1 may
    // get there (0, 1 and negative numbers would address every process).
    const std::optional<qint64> id = validProcessId(groupId);
    if (!id) {
        logLine(QStringLiteral("Failed to kill process with pid ") + groupId + QStringLiteral(": not a valid process id"));
        complete(std::move(completion));
        return;
    }
    const QString pid = QString::number(*id);
    sendToProcessRoute(QStringLiteral("exec /bin/kill -9 -") + pid,
                       [pid, completion = std::move(completion)](const ProcessRouteReply& reply) mutable {
                           if (reply) {
                               logLine(QStringLiteral("Successfully killed process with pid ") + pid + QStringLiteral(": ")
                                       + *reply);
                               complete(std::move(completion), 100);
                           } else {
                               logLine(QStringLiteral("Failed to kill process with pid ") + pid + QStringLiteral(": ")
                                       + reply.error());
                               complete(std::move(completion));
                           }
                       });
}

void Shell::killAll(const QStringList& names, std::function<void()> completion)
{
    // Each name lands inside a quoted grep pattern of a root command line.
    static const QRegularExpression safeName(QStringLiteral("^[A-Za-z0-9._+-]+$"));
    if (names.isEmpty()) {
        complete(std::move(completion));
        return;
    }
    QString text = QStringLiteral("exec ");
    for (const QString& name : names) {
        if (!safeName.match(name).hasMatch()) {
            logLine(QStringLiteral("KillAll refused: invalid process name ") + name);
            complete(std::move(completion));
            return;
        }
        text += QStringLiteral("ps aux | grep '[") + name.left(1) + QLatin1Char(']') + name.mid(1)
            + QStringLiteral("' | awk '{print $2}' | xargs sudo /bin/kill -9; ");
    }
    text.chop(2);
    sendToProcessRoute(text, [completion = std::move(completion)](const ProcessRouteReply& reply) mutable {
        logLine(QStringLiteral("KillAll response: ") + (reply ? *reply : reply.error()));
        complete(std::move(completion), 100);
    });
}

void Shell::reloadNginx(std::function<void()> completion)
{
    const QString pidFile = Paths::pidPath() + QStringLiteral("nginx.pid");
    const auto bytes = readFile(pidFile);
    const QString text = bytes ? strictUtf8(*bytes).trimmed() : QString();
    if (text.isEmpty()) {
        logLine(QStringLiteral("nginx reload: no tracked pid file at ") + pidFile);
        complete(std::move(completion));
        return;
    }
    const std::optional<qint64> pid = validProcessId(text);
    if (!pid) {
        logLine(QStringLiteral("nginx reload: invalid pid in ") + pidFile);
        complete(std::move(completion));
        return;
    }
    const QString pidText = QString::number(*pid);
    sendToProcessRoute(QStringLiteral("exec /bin/kill -HUP ") + pidText,
                       [pidText, completion = std::move(completion)](const ProcessRouteReply& reply) mutable {
                           logLine(QStringLiteral("nginx reload (SIGHUP ") + pidText + QStringLiteral(") response: ")
                                   + (reply ? *reply : reply.error()));
                           complete(std::move(completion));
                       });
}

std::optional<QString> Shell::detectUserShell()
{
    const QString shell = qEnvironmentVariable("SHELL");
    if (shell.contains(QStringLiteral("bash")))
        return QStringLiteral("bash");
    if (shell.contains(QStringLiteral("zsh")))
        return QStringLiteral("zsh");
    return std::nullopt;
}

std::optional<QString> Shell::loginShellVariable(const QString& name)
{
    const auto kind = detectUserShell();
    if (!kind) {
        logLine(QStringLiteral("Unsupported shell."));
        return std::nullopt;
    }
    const bool zsh = *kind == QStringLiteral("zsh");
    const QString rc = zsh ? QStringLiteral("~/.zshrc") : QStringLiteral("~/.bashrc");
    const QString shell = zsh ? QStringLiteral("/bin/zsh") : QStringLiteral("/bin/bash");
    const auto output = runLoginShell(shell, makeLoginShellProbeScript(rc, name), std::nullopt,
                                      loginShellProbeTimeout());
    if (!output)
        return std::nullopt;
    return parseLoginShellProbe(*output, name);
}

void Shell::warmUserLoginPath()
{
    probeAndKeepUserLoginPath();
}

void Shell::setLoginPathProbeHook(std::function<void()> hook)
{
    LoginPathCache& cache = loginPathCache();
    QMutexLocker lock(&cache.mutex);
    cache.probeHook = std::move(hook);
}

Environment Shell::currentEnvironment()
{
    Environment environment;
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    for (const QString& key : system.keys())
        environment.insert(key, system.value(key));
    return environment;
}

} // namespace zenk
