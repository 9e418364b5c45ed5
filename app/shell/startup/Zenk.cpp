// The initialisation sequence and the helper installation with its first-run checks.

#include "shell/startup/Zenk.h"
#include "shell/startup/StartupSupport.h"

#include "core/Paths.h"
#include "core/UserDefaults.h"
#include "platform/ChildDescriptors.h"
#include "platform/Log.h"
#include "platform/helperproto/HelperInstallationCache.h"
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
#include <QStringDecoder>
#include <QThread>

#include <mutex>

#include <sys/utsname.h>
#include <unistd.h>

namespace zenk {

void zenkLog(const QString& line)
{
    logLine(line);
}

// Gives the kernel's machine name, for example "aarch64" on 64-bit ARM, and "x86_64" when uname()
// fails.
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
    // The answer must not be TryAgain: with nobody to ask, runHelperInstallation() could start the
    // installation over without end.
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

// Passes the end of the helper step on to the shared StartupCoordinator.
class CoordinatorDelegate : public StartupDelegate {
public:
    void finishStartup() override { StartupCoordinator::shared().finishStartup(); }
};

// The lock guards the other members. Accessors copy a value out under it and use it after
// releasing it; the shared_ptr copies keep an object alive while a caller still works with it,
// even if a setter replaces it meanwhile.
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

// The default is made under the lock, so two threads asking first get the same object. Setting a
// null UI brings the log-only one back at the next call.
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

// Works like ui(): a null or unset installation is replaced by the system one on first use.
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
    // The zenk:: qualifier is needed: without it the name would mean this member, which would call
    // itself forever.
    return zenk::defaultPhpVersion();
}

// --- initialisation sequence ---

void Zenk::installConfigWriters()
{
    // The functions are matched by their position in the braces, so their order has to follow what
    // each receiver expects.
    Fpm::setConfigWriters({&Zenk::copyFpmConfig, &Zenk::copyDebugFpmConfig, &Zenk::copyDebugIni});
    PhpVersionActions::setConfigWriters({&Zenk::copyPhpConfig, &Zenk::injectPhpIniScanDirs});
}

// The steps both initialize() overloads share. The last line logged announces the helper check,
// which each overload starts right after this returns.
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
    // The configuration is written first because the delegate's finishStartup() is called from
    // within ensureHelperInstalled().
    runInitializeSteps();
    ensureHelperInstalled(delegate);
}

void Zenk::initialize(const HelperInstallCompletion& completion)
{
    runInitializeSteps();
    ensureHelperInstalled(completion);
}

// --- helper installation ---

Zenk::HelperOutcome Zenk::runHelperInstallation()
{
    // Held for the whole loop, so a replacement set meanwhile does not change the installation
    // between two rounds.
    const auto installation = helperInstallation();
    // A loop rather than the nested retry: every round asks the user, who can also stop.
    while (true) {
        // Read again in each round: a helper that has become current by the time the user chooses
        // to try again ends the loop without another password prompt.
        if (installation->status().upToDate)
            return HelperOutcome::Ready;

        zenkLog(QStringLiteral("Helper tool is not installed or outdated. Installing."));
        // An installed helper that gets here is outdated and gets the update text; a missing one
        // gets the install text. The same text is shown again in the question after a cancelled
        // attempt.
        const QString prompt = installation->status().installed ? kUpdatePrompt : kInstallPrompt;
        const HelperInstallation::Result result = installation->install(prompt);
        // Done after every result, failure and cancellation included. Otherwise the next status()
        // could still give the answer cached before the attempt.
        installation->invalidate();

        switch (result) {
        case HelperInstallation::Result::Installed:
            return HelperOutcome::Ready;
        case HelperInstallation::Result::Failed:
            return HelperOutcome::Failed;
        case HelperInstallation::Result::Cancelled:
            // Leaves only the switch, so a cancelled attempt goes on to the question below.
            break;
        }

        zenkLog(QStringLiteral("Authorization was canceled."));
        switch (ui()->askAfterCancelledInstall(QStringLiteral("Error"), prompt)) {
        case StartupUi::CancelChoice::TryAgain:
            // Applies to the enclosing while loop and starts the next round with a new status
            // check.
            continue;
        case StartupUi::CancelChoice::ContinueWithoutHelper:
            zenkLog(QStringLiteral("Continuing without the helper tool."));
            return HelperOutcome::ContinuedWithout;
        case StartupUi::CancelChoice::Quit:
            return HelperOutcome::Quit;
        }
    }
}

void Zenk::ensureHelperInstalled(StartupDelegate& delegate)
{
    switch (runHelperInstallation()) {
    case HelperOutcome::Quit:
        // finishStartup() is left out on this path, so quitting does not first set the services
        // going.
        ui()->quitApplication();
        return;
    case HelperOutcome::Ready:
    case HelperOutcome::Failed:
    case HelperOutcome::ContinuedWithout:
        // The services start without a current helper too; they report what fails.
        delegate.finishStartup();
        return;
    }
}

// The completion gets true only when the helper is ready, and false after a failure or when the
// user went on without it. When the user quits it is not called at all. An empty completion is
// allowed.
void Zenk::ensureHelperInstalled(const HelperInstallCompletion& completion)
{
    const HelperOutcome outcome = runHelperInstallation();
    if (outcome == HelperOutcome::Quit) {
        ui()->quitApplication();
        return;
    }
    if (completion)
        completion(outcome == HelperOutcome::Ready);
}

// --- first-run checks ---

bool Zenk::isOnboardingCompleted()
{
    // A stored answer counts only if it is a real boolean or the text "true" or "false", ignoring
    // case and outer blanks. " TRUE " passes, while the text "1" falls through to the evidence
    // below as if nothing were stored.
    const QString key = QStringLiteral("onboarding_completed");
    if (UserDefaults::contains(key)) {
        const QVariant value = UserDefaults::value(key);
        const QString text = value.toString().trimmed().toLower();
        if (value.typeId() == QMetaType::Bool || text == QLatin1String("true") || text == QLatin1String("false"))
            return UserDefaults::boolValue(key);
    }
    // An installed helper, even an outdated one, or a matching sudoers entry shows that the
    // application was set up before. That finding is stored, so later calls stop at the setting. A
    // negative one is not stored and is looked for again next time.
    if (helperInstallation()->status().installed || hasSudoersEntry()) {
        UserDefaults::setValue(key, true);
        return true;
    }
    return false;
}

bool Zenk::hasSudoersEntry()
{
    QString path;
    {
        // The inner scope releases the lock before the file is read.
        std::lock_guard guard(hooks().lock);
        path = hooks().sudoersPath;
    }
    // A file that is missing or that this user may not read counts as no entry.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Stateless makes a character cut off at the end of the data an error at once, instead of
    // being kept for a next chunk that never comes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(file.readAll());
    if (decoder.hasError())
        return false;
    // The slash keeps a directory with a longer name from matching: for "/opt/zenk", the text
    // "/opt/zenk/x" counts and "/opt/zenk2/x" does not. Both strings must occur, though not
    // necessarily on the same line.
    return text.contains(Paths::resourcesDir() + QLatin1Char('/')) && text.contains(QStringLiteral("/bin/kill"));
}

bool Zenk::hasKestroInstalled()
{
    // Only a directory counts; a missing path or a plain file of that name gives false.
    return QFileInfo(QDir::homePath() + QStringLiteral("/.config/kestro")).isDir();
}

void Zenk::showAlert(const QString& title, const QString& message, AlertStyle style)
{
    QCoreApplication* app = QCoreApplication::instance();
    // From another thread the alert is queued to the application's thread and this returns before
    // it is shown. The texts are captured by value for that reason, and the UI is looked up only
    // when the queued call runs. Without an application object the UI is called directly.
    if (app && QThread::currentThread() != app->thread()) {
        QMetaObject::invokeMethod(app, [title, message, style] { ui()->showAlert(title, message, style); },
                                  Qt::QueuedConnection);
        return;
    }
    ui()->showAlert(title, message, style);
}

// --- the system's helper installation ---

SystemHelperInstallation::SystemHelperInstallation()
    : m_runner([](const QStringList& argv) {
          QProcess process;
          keepOnlyStandardStreams(process);
          // The child writes to our own output streams, so no pipe has to be read while we wait.
          process.setProcessChannelMode(QProcess::ForwardedChannels);
          process.start(argv.first(), argv.mid(1));
          // No time limit here or below: a password dialog may stay open as long as the user
          // likes. The calling thread is blocked until the command ends.
          if (!process.waitForStarted(-1))
              return -1;
          process.waitForFinished(-1);
          // A crashed process has no usable exit code, so it gives -1 like one that never started,
          // and install() reports both as Failed.
          return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
      })
{
}

SystemHelperInstallation::SystemHelperInstallation(Runner runner) : m_runner(std::move(runner)) {}

HelperInstallation::Status SystemHelperInstallation::status()
{
    const auto status = HelperInstallationCache::shared().status(false);
    return {status.installed, status.upToDate};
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
    // Root runs {script, helper}; an ordinary user runs {pkexec, script, helper}, so the script
    // gets the same argument either way.
    QStringList argv{script, helper};
    if (!asRoot)
        argv.prepend(QStringLiteral("pkexec"));
    return argv;
}

HelperInstallation::Result SystemHelperInstallation::install(const QString& prompt)
{
    // pkexec shows the polkit action's own message; the prompt goes to the log so the
    // reason for the password dialog is on record.
    zenkLog(prompt);
    const bool asRoot = ::geteuid() == 0;
    const int code = m_runner(installCommand(asRoot));
    if (code == 0)
        return Result::Installed;
    // 126 means a dismissed dialog only when it comes from pkexec. As root the script runs
    // directly, and its own 126 is a failure like any other non-zero code. Only Cancelled leads
    // runHelperInstallation() to ask the user what to do next.
    if (!asRoot && code == kPkexecDismissed)
        return Result::Cancelled;
    return Result::Failed;
}

} // namespace zenk
