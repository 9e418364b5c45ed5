#pragma once

#include <QString>
#include <QStringList>

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace zenk {

// Why an installation attempt left the helper uninstalled, for the permission step and
// the log: what went wrong, what pkexec and the install script printed, and the one
// command that installs the helper by hand.
struct HelperInstallFailure {
    enum class Reason {
        none,                  // nothing known
        pkexecMissing,         // pkexec is not installed
        noAuthenticationAgent, // pkexec found no polkit agent to ask for the password (exit 127)
        notAuthorized,         // polkit refused the user (exit 127)
        dismissed,             // the password prompt was dismissed (exit 126)
        pkexecFailed,          // pkexec ended for another reason of its own
        scriptFailed,          // the install script ended with a failure
        notAnswering,          // the installation ended well, but no current helper answers
    };
    Reason reason = Reason::none;
    int exitCode = 0;        // pkexec's (the script's, passed through) or the script's
    QString output;          // what pkexec and the script printed
    QString manualCommand;   // e.g. "sudo /opt/zenk/share/zenk/helper/install-helper.sh /opt/zenk/bin/ZenkHelper ann"

    // A short account for the log: "the password prompt was dismissed (pkexec exit status 126)".
    QString summary() const;
};

// What the start-up needs of the privileged helper's installation: its cached status,
// the cache's invalidation and the installation itself. The system implementation uses
// the helper installation cache and pkexec; tests inject a fake.
class HelperInstallation {
public:
    struct Status {
        bool installed = false;
        bool upToDate = false;
    };
    enum class Result { Installed, Cancelled, Failed };

    virtual ~HelperInstallation() = default;

    // The cached status (never a forced refresh). Blocks on systemctl and the helper's
    // socket: never on the GUI thread.
    virtual Status status() = 0;
    // Whether the helper's files are in place (its service unit and its executable), read
    // from the disk alone: no process, no socket. For the first-run check on the GUI thread.
    virtual bool filesInstalled() = 0;
    virtual void invalidate() = 0;
    // Installs or updates the helper, asking for the administrator's password with
    // `prompt` where the system lets us; returns when the installation has ended.
    virtual Result install(const QString& prompt) = 0;
    // Why the last install() did not install the helper (Reason::none when it did, or
    // when the installation cannot tell).
    virtual HelperInstallFailure lastFailure() { return {}; }
    // The helper's answer when asked for the user's own folder of optional services (it
    // makes it on first use): the folder's path, or why there is none.
    using ServicesFolderAnswer = std::expected<QString, QString>;
    // Asks the helper; none when this installation has no helper to ask (stand-ins).
    virtual std::optional<ServicesFolderAnswer> prepareUserServicesFolder() { return std::nullopt; }
};

// Starts the helper again after it went away and nothing restarted it (no system
// service manager): the installation runs once more, through pkexec as at the first
// install, which starts the helper. Runs off the calling thread; `done` follows on the
// main thread with the result and, when it did not install, why. The installation is
// kept alive until then.
using HelperRestartDone = std::function<void(HelperInstallation::Result, const HelperInstallFailure&)>;
void restartHelper(std::shared_ptr<HelperInstallation> installation, HelperRestartDone done);
// The prompt of that installation.
QString helperRestartPrompt();

// The real installation: HelperInstallationCache::shared() for the status, and the
// shipped install script run through pkexec (directly when already root).
class SystemHelperInstallation : public HelperInstallation {
public:
    // How a command ran: whether it started (or its program is missing), its exit
    // status and everything it printed, standard output and error together.
    struct RunResult {
        enum class Start { started, missing, failed };
        Start start = Start::started;
        int exitCode = -1;
        QString output;
    };
    using Runner = std::function<RunResult(const QStringList& argv)>;

    SystemHelperInstallation();
    // `asRoot` replaces the check of the effective uid (tests).
    explicit SystemHelperInstallation(Runner runner, std::optional<bool> asRoot = std::nullopt);

    Status status() override;
    bool filesInstalled() override;
    void invalidate() override;
    Result install(const QString& prompt) override;
    HelperInstallFailure lastFailure() override;
    // The "user-services-folder" route of XPCClientHelper::shared().
    std::optional<ServicesFolderAnswer> prepareUserServicesFolder() override;

    // The command that installs the helper: the shipped install script with the helper
    // executable beside the application, behind "pkexec" for an ordinary user.
    static QStringList installCommand(bool asRoot);
    // The same for a terminal: "sudo <script> <helper> <user>", quoted for the shell.
    static QString manualInstallCommand();
    // Runs argv to its end (the real runner).
    static RunResult run(const QStringList& argv);
    // What a finished run means; Reason::none for a success.
    static HelperInstallFailure classify(bool asRoot, const RunResult& run);
    // pkexec's exit status for a dismissed authentication dialog, and for its own
    // failures (no agent, not authorized, no program).
    static constexpr int kPkexecDismissed = 126;
    static constexpr int kPkexecFailed = 127;

private:
    Runner m_runner;
    std::optional<bool> m_asRoot;
    std::mutex m_failureLock;
    HelperInstallFailure m_lastFailure;
};

} // namespace zenk
