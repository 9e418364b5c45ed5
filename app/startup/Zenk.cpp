// The initialisation sequence and the helper installation with its first-run checks.

#include "startup/Zenk.h"
#include "startup/StartupSupport.h"

#include "core/Paths.h"
#include "core/UserDefaults.h"
#include "platform/ChildDescriptors.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/ShellQuote.h"
#include "platform/helperproto/HelperInstallationCache.h"
#include "platform/helperproto/HelperToolInfoPropertyList.h"
#include "platform/helperproto/SharedConstants.h"
#include "platform/helperproto/XPCClient.h"
#include "runtimes/PhpVersion.h"
#include "runtimes/PhpVersionActions.h"
#include "services/Fpm.h"
#include "services/StartupCoordinator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QProcess>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QThread>
#include <QThreadPool>

#include <mutex>
#include <thread>

#include <sys/utsname.h>
#include <unistd.h>

namespace zenk {

void zenkLog(const QString& line)
{
    logLine(line);
}

QString machineName()
{
    struct utsname info {};
    if (::uname(&info) != 0)
        return QStringLiteral("x86_64");
    return QString::fromLatin1(info.machine);
}

namespace {

// Without an application shell (headless runs, tests that plug nothing in) there is
// nobody to ask: alerts are logged and a cancelled installation goes on without helper.
class LogOnlyUi : public StartupUi {
public:
    void showAlert(const QString& title, const QString& message, AlertStyle) override
    {
        zenkLog(title + QStringLiteral(": ") + message);
    }
    CancelChoice askAfterCancelledInstall(const QString& title, const QString& message) override
    {
        zenkLog(title + QStringLiteral(": ") + message);
        return CancelChoice::ContinueWithoutHelper;
    }
    void quitApplication() override
    {
        if (QCoreApplication::instance())
            QCoreApplication::quit();
    }
};

class CoordinatorDelegate : public StartupDelegate {
public:
    void finishStartup() override { StartupCoordinator::shared().finishStartup(); }
};

struct StartupHooks {
    std::mutex lock;
    std::shared_ptr<StartupUi> ui;
    std::shared_ptr<HelperInstallation> installation;
    QString sudoersPath = QStringLiteral("/etc/sudoers.d/zenk");
};

StartupHooks& hooks()
{
    static StartupHooks instance;
    return instance;
}

const QString kUpdatePrompt = QStringLiteral(
    "Zenk needs to update the background helper. Please enter your password to install it.");
const QString kInstallPrompt = QStringLiteral(
    "Zenk requires a background helper to manage nginx and dnsmasq in a secure way. Please enter your password to "
    "install it.");

} // namespace

StartupDelegate& applicationStartupDelegate()
{
    static CoordinatorDelegate delegate;
    return delegate;
}

// --- hooks ---

void Zenk::setUi(std::shared_ptr<StartupUi> ui)
{
    std::lock_guard guard(hooks().lock);
    hooks().ui = std::move(ui);
}

std::shared_ptr<StartupUi> Zenk::ui()
{
    std::lock_guard guard(hooks().lock);
    if (!hooks().ui)
        hooks().ui = std::make_shared<LogOnlyUi>();
    return hooks().ui;
}

void Zenk::setHelperInstallation(std::shared_ptr<HelperInstallation> installation)
{
    std::lock_guard guard(hooks().lock);
    hooks().installation = std::move(installation);
}

std::shared_ptr<HelperInstallation> Zenk::helperInstallation()
{
    std::lock_guard guard(hooks().lock);
    if (!hooks().installation)
        hooks().installation = std::make_shared<SystemHelperInstallation>();
    return hooks().installation;
}

void Zenk::setSudoersFilePath(const QString& path)
{
    std::lock_guard guard(hooks().lock);
    hooks().sudoersPath = path;
}

QString Zenk::defaultPhpVersion()
{
    return zenk::defaultPhpVersion();
}

// --- initialisation sequence ---

void Zenk::installConfigWriters()
{
    Fpm::setConfigWriters({&Zenk::copyFpmConfig, &Zenk::copyDebugFpmConfig, &Zenk::copyDebugIni});
    PhpVersionActions::setConfigWriters({&Zenk::copyPhpConfig, &Zenk::injectPhpIniScanDirs});
}

void Zenk::runInitializeSteps()
{
    installConfigWriters();
    zenkLog(QStringLiteral("Starting initialize method"));
    zenkLog(QStringLiteral("Copying Nginx config"));
    copyNginxSiteConfig();
    zenkLog(QStringLiteral("Copying base Nginx config"));
    copyBaseNginxConfig();
    zenkLog(QStringLiteral("Copying error pages"));
    copyErrorPages();
    writeStudioNginxConfig();
    zenkLog(QStringLiteral("Copying DnsMasq config"));
    copyDnsmasqConfig();
    zenkLog(QStringLiteral("Copying Fpm config"));
    copyFpmConfig(defaultPhpVersion());
    zenkLog(QStringLiteral("Copying debug Fpm config"));
    copyDebugFpmConfig(defaultPhpVersion());
    zenkLog(QStringLiteral("Copying Kestro config"));
    writeKestroConfig();
    const QString version = defaultPhpVersion();
    zenkLog(QStringLiteral("Copying PHP config for version ") + version);
    copyPhpConfig(version);
    zenkLog(QStringLiteral("Ensuring helper tool is installed"));
}

void Zenk::initialize(StartupDelegate& delegate)
{
    runInitializeSteps();
    ensureHelperInstalled(delegate);
}

void Zenk::initialize(const HelperInstallCompletion& completion)
{
    runInitializeSteps();
    ensureHelperInstalled(completion);
}

// --- helper installation ---

Zenk::HelperAttempt Zenk::attemptHelperInstallation(HelperInstallation& installation)
{
    if (installation.status().upToDate)
        return {HelperAttempt::Current, {}};
    zenkLog(QStringLiteral("Helper tool is not installed or outdated. Installing."));
    const QString prompt = installation.status().installed ? kUpdatePrompt : kInstallPrompt;
    const HelperInstallation::Result result = installation.install(prompt);
    installation.invalidate();
    switch (result) {
    case HelperInstallation::Result::Installed:
        return {HelperAttempt::Installed, prompt};
    case HelperInstallation::Result::Failed:
        return {HelperAttempt::Failed, prompt};
    case HelperInstallation::Result::Cancelled:
        break;
    }
    zenkLog(QStringLiteral("Authorization was canceled."));
    return {HelperAttempt::Cancelled, prompt};
}

StartupUi::CancelChoice Zenk::askAfterCancelledInstall(const QString& prompt)
{
    const StartupUi::CancelChoice choice = ui()->askAfterCancelledInstall(QStringLiteral("Error"), prompt);
    if (choice == StartupUi::CancelChoice::ContinueWithoutHelper)
        zenkLog(QStringLiteral("Continuing without the helper tool."));
    return choice;
}

Zenk::HelperOutcome Zenk::runHelperInstallation()
{
    const auto installation = helperInstallation();
    // A loop rather than the nested retry: every round asks the user, who can also stop.
    while (true) {
        const HelperAttempt attempt = attemptHelperInstallation(*installation);
        switch (attempt.result) {
        case HelperAttempt::Current:
        case HelperAttempt::Installed:
            return HelperOutcome::Ready;
        case HelperAttempt::Failed:
            return HelperOutcome::Failed;
        case HelperAttempt::Cancelled:
            break;
        }
        switch (askAfterCancelledInstall(attempt.prompt)) {
        case StartupUi::CancelChoice::TryAgain:
            continue;
        case StartupUi::CancelChoice::ContinueWithoutHelper:
            return HelperOutcome::ContinuedWithout;
        case StartupUi::CancelChoice::Quit:
            return HelperOutcome::Quit;
        }
    }
}

void Zenk::ensureHelperInstalled(StartupDelegate& delegate)
{
    helperInstallRound(&delegate);
}

void Zenk::helperInstallRound(StartupDelegate* target)
{
    // Whether the helper is current (systemctl, then a round trip on its socket), the
    // install (pkexec waits for the user's password) and the services folder the helper
    // makes are asked on a worker: a helper that is slow or hung, or a password dialog
    // left open, keeps no window waiting. Only the question after a cancelled install,
    // which needs the user, is asked on the main thread; trying again is another round.
    const auto installation = helperInstallation();
    QThreadPool::globalInstance()->start([installation, target] {
        const HelperAttempt attempt = attemptHelperInstallation(*installation);
        if (attempt.result != HelperAttempt::Cancelled && attempt.result != HelperAttempt::Failed)
            prepareUserServicesFolder();
        // Dropped when the application has ended meanwhile (with the delegate).
        QMetaObject::invokeMethod(QCoreApplication::instance(), [target, attempt] {
            if (attempt.result != HelperAttempt::Cancelled) {
                // A failed install too: the services start without a current helper and
                // report what fails.
                target->finishStartup();
                return;
            }
            switch (askAfterCancelledInstall(attempt.prompt)) {
            case StartupUi::CancelChoice::TryAgain:
                helperInstallRound(target);
                return;
            case StartupUi::CancelChoice::ContinueWithoutHelper:
                // The services start without a current helper too; they report what fails.
                target->finishStartup();
                return;
            case StartupUi::CancelChoice::Quit:
                ui()->quitApplication();
                return;
            }
        }, Qt::QueuedConnection);
    });
}

void Zenk::ensureHelperInstalled(const HelperInstallCompletion& completion)
{
    const HelperOutcome outcome = runHelperInstallation();
    if (outcome == HelperOutcome::Quit) {
        ui()->quitApplication();
        return;
    }
    if (outcome == HelperOutcome::Ready)
        prepareUserServicesFolder();
    if (completion)
        completion(outcome == HelperOutcome::Ready);
}

void Zenk::prepareUserServicesFolder()
{
    const auto answer = helperInstallation()->prepareUserServicesFolder();
    if (!answer)
        return; // nothing to ask
    const auto& folder = *answer;
    if (!folder) {
        zenkLog(QStringLiteral("[Services] The helper could not prepare your folder for optional services: ") + folder.error());
        return;
    }
    // The folder the services look in must be the one the helper made.
    const auto used = Paths::userServicesPath();
    if (!used) {
        zenkLog(QStringLiteral("[Services] ") + used.error());
        return;
    }
    if (QDir::cleanPath(*used) != QDir::cleanPath(*folder)) {
        zenkLog(QStringLiteral("[Services] The helper keeps your optional services in %1, but Zenk uses %2 "
                               "(ZENK_SHARED_DIR and the helper's --shared-dir differ)")
                    .arg(*folder, *used));
        return;
    }
    zenkLog(QStringLiteral("[Services] Optional services folder: ") + *folder);
}

// --- first-run checks ---

bool Zenk::isOnboardingCompleted()
{
    const QString key = QStringLiteral("onboarding_completed");
    if (UserDefaults::contains(key)) {
        const QVariant value = UserDefaults::value(key);
        const QString text = value.toString().trimmed().toLower();
        if (value.typeId() == QMetaType::Bool || text == QLatin1String("true") || text == QLatin1String("false"))
            return UserDefaults::boolValue(key);
    }
    // The helper's files, not its status: asking systemctl and the helper's socket would
    // hold the GUI thread that decides which window to open.
    if (helperInstallation()->filesInstalled() || hasSudoersEntry()) {
        UserDefaults::setValue(key, true);
        return true;
    }
    return false;
}

bool Zenk::hasSudoersEntry()
{
    QString path;
    {
        std::lock_guard guard(hooks().lock);
        path = hooks().sudoersPath;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(file.readAll());
    if (decoder.hasError())
        return false;
    return text.contains(Paths::resourcesDir() + QLatin1Char('/')) && text.contains(QStringLiteral("/bin/kill"));
}

bool Zenk::hasKestroInstalled()
{
    return QFileInfo(QDir::homePath() + QStringLiteral("/.config/kestro")).isDir();
}

void Zenk::showAlert(const QString& title, const QString& message, AlertStyle style)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() != app->thread()) {
        QMetaObject::invokeMethod(app, [title, message, style] { ui()->showAlert(title, message, style); },
                                  Qt::QueuedConnection);
        return;
    }
    ui()->showAlert(title, message, style);
}

// --- the system's helper installation ---

QString HelperInstallFailure::summary() const
{
    switch (reason) {
    case Reason::none: return QStringLiteral("no failure reported");
    case Reason::pkexecMissing: return QStringLiteral("pkexec is not installed");
    case Reason::noAuthenticationAgent:
        return QStringLiteral("no polkit authentication agent to ask for the password (pkexec exit status %1)").arg(exitCode);
    case Reason::notAuthorized: return QStringLiteral("polkit did not authorize the user (pkexec exit status %1)").arg(exitCode);
    case Reason::dismissed: return QStringLiteral("the password prompt was dismissed (pkexec exit status %1)").arg(exitCode);
    case Reason::pkexecFailed: return QStringLiteral("pkexec failed (exit status %1)").arg(exitCode);
    case Reason::scriptFailed: return QStringLiteral("the install script failed (exit status %1)").arg(exitCode);
    case Reason::notAnswering: return QStringLiteral("no up-to-date helper answers after the installation");
    }
    return {};
}

SystemHelperInstallation::SystemHelperInstallation() : m_runner(&SystemHelperInstallation::run) {}

SystemHelperInstallation::SystemHelperInstallation(Runner runner, std::optional<bool> asRoot)
    : m_runner(std::move(runner)), m_asRoot(asRoot)
{
}

HelperInstallation::Status SystemHelperInstallation::status()
{
    const auto status = HelperInstallationCache::shared().status(false);
    return {status.installed, status.upToDate};
}

bool SystemHelperInstallation::filesInstalled()
{
    // A client of a helper of its own (another socket) is not served by the installed one.
    const auto constants = SharedConstants::forApplication();
    return constants && constants->isInstalledHelperSocket(XPCClientHelper::socketPath())
        && QFileInfo::exists(constants->blessedPropertyListLocation)
        && HelperToolInfoPropertyList::fromExecutable(constants->blessedLocation).has_value();
}

void SystemHelperInstallation::invalidate()
{
    HelperInstallationCache::shared().invalidate();
}

QStringList SystemHelperInstallation::installCommand(bool asRoot)
{
    // The shipped script installs the helper executable that sits beside the application.
    const QString script = Paths::resourcesDir() + QStringLiteral("/helper/install-helper.sh");
    const QString helper = QCoreApplication::applicationDirPath() + QStringLiteral("/ZenkHelper");
    QStringList argv{script, helper};
    if (!asRoot)
        argv.prepend(QStringLiteral("pkexec"));
    return argv;
}

QString SystemHelperInstallation::manualInstallCommand()
{
    return QStringLiteral("sudo ") + shellJoin(installCommand(true) << Paths::userName());
}

SystemHelperInstallation::RunResult SystemHelperInstallation::run(const QStringList& argv)
{
    RunResult result;
    const QString program = argv.first();
    const QString found = QDir::isAbsolutePath(program) ? (QFileInfo(program).isExecutable() ? program : QString())
                                                        : QStandardPaths::findExecutable(program);
    if (found.isEmpty()) {
        result.start = RunResult::Start::missing;
        return result;
    }
    reportBlockingWait("the helper's installer");
    QProcess process;
    isolateChild(process);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(found, argv.mid(1));
    if (!process.waitForStarted(-1)) {
        result.start = RunResult::Start::failed;
        result.output = process.errorString();
        return result;
    }
    process.waitForFinished(-1);
    result.output = QString::fromLocal8Bit(process.readAll());
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

HelperInstallFailure SystemHelperInstallation::classify(bool asRoot, const RunResult& run)
{
    using Reason = HelperInstallFailure::Reason;
    HelperInstallFailure failure;
    failure.exitCode = run.exitCode;
    failure.output = run.output;
    if (run.start != RunResult::Start::started) {
        // Without pkexec an ordinary user has no way to the password prompt; as root the
        // script itself did not start.
        failure.reason = asRoot ? Reason::scriptFailed
                                : run.start == RunResult::Start::missing ? Reason::pkexecMissing : Reason::pkexecFailed;
        if (run.start == RunResult::Start::missing && asRoot)
            failure.output = QStringLiteral("the install script is missing");
        return failure;
    }
    if (run.exitCode == 0)
        return failure;
    // pkexec passes the script's exit status through; 126 and 127 are its own, and its
    // own failures say so ("Error executing command as another user: ...", or without
    // an agent and a terminal "Error creating textual authentication agent: ...").
    const bool pkexecSaid = run.output.contains(QStringLiteral("Error executing command as another user"));
    if (!asRoot && run.exitCode == kPkexecDismissed)
        failure.reason = Reason::dismissed;
    else if (!asRoot && run.exitCode == kPkexecFailed
             && (run.output.contains(QStringLiteral("No authentication agent"))
                 || run.output.contains(QStringLiteral("Error creating textual authentication agent"))))
        failure.reason = Reason::noAuthenticationAgent;
    else if (!asRoot && run.exitCode == kPkexecFailed && run.output.contains(QStringLiteral("Not authorized")))
        failure.reason = Reason::notAuthorized;
    else if (!asRoot && run.exitCode == kPkexecFailed && (pkexecSaid || run.output.isEmpty()))
        failure.reason = Reason::pkexecFailed;
    else
        failure.reason = Reason::scriptFailed;
    return failure;
}

QString helperRestartPrompt()
{
    return QStringLiteral("Zenk restarts its helper, which runs nginx, DNS and PHP for your sites.");
}

void restartHelper(std::shared_ptr<HelperInstallation> installation, HelperRestartDone done)
{
    std::thread([installation = std::move(installation), done = std::move(done)] {
        const HelperInstallation::Result result = installation->install(helperRestartPrompt());
        installation->invalidate();
        const HelperInstallFailure failure = installation->lastFailure();
        runOnMain([done, result, failure] {
            if (done)
                done(result, failure);
        });
    }).detach();
}

HelperInstallation::Result SystemHelperInstallation::install(const QString& prompt)
{
    // pkexec shows the polkit action's own message; the prompt goes to the log so the
    // reason for the password dialog is on record.
    zenkLog(prompt);
    const bool asRoot = m_asRoot.value_or(::geteuid() == 0);
    const QStringList argv = installCommand(asRoot);
    zenkLog(QStringLiteral("[Helper] Installing: ") + shellJoin(argv));
    const RunResult outcome = m_runner(argv);
    for (const QString& line : outcome.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        zenkLog(QStringLiteral("[Helper] | ") + line);
    HelperInstallFailure failure = classify(asRoot, outcome);
    if (failure.reason != HelperInstallFailure::Reason::none) {
        failure.manualCommand = manualInstallCommand();
        zenkLog(QStringLiteral("[Helper] The helper was not installed: %1. To install it by hand: %2")
                    .arg(failure.summary(), failure.manualCommand));
    }
    {
        std::lock_guard guard(m_failureLock);
        m_lastFailure = failure;
    }
    switch (failure.reason) {
    case HelperInstallFailure::Reason::none: return Result::Installed;
    case HelperInstallFailure::Reason::dismissed: return Result::Cancelled;
    default: return Result::Failed;
    }
}

HelperInstallFailure SystemHelperInstallation::lastFailure()
{
    std::lock_guard guard(m_failureLock);
    return m_lastFailure;
}

std::optional<HelperInstallation::ServicesFolderAnswer> SystemHelperInstallation::prepareUserServicesFolder()
{
    // Called during the start-up, before any optional service starts; the helper answers
    // at once (a folder made or found, or refused).
    auto reply = XPCClientHelper::shared().client.sendSync(userServicesFolderRoute, NoMessage{}, 10000);
    if (!reply)
        return std::unexpected(reply.error().toString());
    return reply->path;
}

} // namespace zenk
