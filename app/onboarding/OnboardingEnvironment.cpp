/*
 * Connects the first-run flow to the running application. Most methods pass straight on to the
 * start-up code, the defaults or a hook; the weight lies in initialize(), which writes the
 * configuration files on the calling thread and then leaves ensureHelperInstalled() to a pool
 * thread. A hook that was not supplied makes its method do nothing or answer with an empty value.
 */
#include "OnboardingEnvironment.h"

#include "KestroMigration.h"
#include "OnboardingSetupManager.h"
#include "SitesPathModel.h"

#include "core/Paths.h"
#include "core/UsageEvents.h"
#include "core/UserDefaults.h"
#include "platform/Log.h"
#include "services/DevtoolsSwitch.h"
#include "startup/StartupSupport.h"
#include "startup/Zenk.h"

#include <QDir>
#include <QThreadPool>

namespace zenk {

namespace {

const QString kUpdatePrompt = QStringLiteral(
    "Zenk needs to update the background helper. Please enter your password to install it.");
const QString kInstallPrompt = QStringLiteral(
    "Zenk requires a background helper to manage nginx and dnsmasq in a secure way. Please enter your password to "
    "install it.");

} // namespace

SystemOnboardingEnvironment::SystemOnboardingEnvironment(Hooks hooks) : m_hooks(std::move(hooks)) {}

bool SystemOnboardingEnvironment::isDevtoolsEnabled()
{
    return devtoolsSwitch();
}

bool SystemOnboardingEnvironment::hasKestroInstalled()
{
    return Zenk::hasKestroInstalled();
}

void SystemOnboardingEnvironment::track(const QString& event, const QVariantMap& properties)
{
    UsageAnalytics::shared().track(event, properties);
}

// Without forceRefresh the answer may come from the installation's cached status; invalidate()
// drops that first.
bool SystemOnboardingEnvironment::helperUpToDate(bool forceRefresh)
{
    const auto installation = Zenk::helperInstallation();
    if (forceRefresh)
        installation->invalidate();
    return installation->status().upToDate;
}

void SystemOnboardingEnvironment::writeConfiguration()
{
    Zenk::installConfigWriters();
    zenkLog(QStringLiteral("Starting initialize method"));
    zenkLog(QStringLiteral("Copying Nginx config"));
    Zenk::copyNginxSiteConfig();
    zenkLog(QStringLiteral("Copying base Nginx config"));
    Zenk::copyBaseNginxConfig();
    zenkLog(QStringLiteral("Copying error pages"));
    Zenk::copyErrorPages();
    Zenk::writeStudioNginxConfig();
    zenkLog(QStringLiteral("Copying DnsMasq config"));
    Zenk::copyDnsmasqConfig();
    // Read once, so that the FPM, debug FPM and PHP files are all written for the same version.
    const QString version = Zenk::defaultPhpVersion();
    zenkLog(QStringLiteral("Copying Fpm config"));
    Zenk::copyFpmConfig(version);
    zenkLog(QStringLiteral("Copying debug Fpm config"));
    Zenk::copyDebugFpmConfig(version);
    zenkLog(QStringLiteral("Copying Kestro config"));
    Zenk::writeKestroConfig();
    zenkLog(QStringLiteral("Copying PHP config for version ") + version);
    Zenk::copyPhpConfig(version);
    zenkLog(QStringLiteral("Ensuring helper tool is installed"));
}

// Static and without hooks, so the pool thread can run it even after the environment object is
// gone.
HelperInstallReport SystemOnboardingEnvironment::ensureHelperInstalled()
{
    const auto installation = Zenk::helperInstallation();
    // A current helper needs no password prompt, but the user services folder is prepared on this
    // path as well as after an install.
    if (installation->status().upToDate) {
        Zenk::prepareUserServicesFolder();
        return {true, {}};
    }
    zenkLog(QStringLiteral("Helper tool is not installed or outdated. Installing."));
    // An installed helper that got this far is outdated, so the prompt speaks of an update; with
    // none present it explains what the helper is for.
    const QString prompt = installation->status().installed ? kUpdatePrompt : kInstallPrompt;
    const HelperInstallation::Result result = installation->install(prompt);
    // The cached status predates the install. It is dropped whatever the result, so the next
    // status() call looks again.
    installation->invalidate();
    switch (result) {
    case HelperInstallation::Result::Installed: {
        Zenk::prepareUserServicesFolder();
        // Should no current helper answer after all, the permission step offers the
        // command that installs it by hand.
        HelperInstallReport report{true, {}};
        report.failure.manualCommand = SystemHelperInstallation::manualInstallCommand();
        return report;
    }
    case HelperInstallation::Result::Cancelled:
        zenkLog(QStringLiteral("Authorization was canceled."));
        break;
    case HelperInstallation::Result::Failed:
        break;
    }
    HelperInstallFailure failure = installation->lastFailure();
    // A reason already recorded is more exact and stays. With none left in place the flow model's
    // failure text would be empty.
    if (result == HelperInstallation::Result::Cancelled && failure.reason == HelperInstallFailure::Reason::none)
        failure.reason = HelperInstallFailure::Reason::dismissed;
    failure.manualCommand = SystemHelperInstallation::manualInstallCommand();
    return {false, failure};
}

// The callback is called on the pool thread, so the caller has to hop back to the main thread
// itself before touching its objects.
void SystemOnboardingEnvironment::initialize(std::function<void(HelperInstallReport)> finished)
{
    writeConfiguration();
    // The password prompt waits for the user: the window stays responsive meanwhile and
    // shows the install under way.
    QThreadPool::globalInstance()->start([finished] { finished(ensureHelperInstalled()); });
}

void SystemOnboardingEnvironment::setStudioEnabled(bool enabled)
{
    if (m_hooks.setStudioEnabled)
        m_hooks.setStudioEnabled(enabled);
}

void SystemOnboardingEnvironment::applyDefaultSitesFolderIfUnset()
{
    SitesPathModel::applyDefaultSitesFolderIfUnset();
}

void SystemOnboardingEnvironment::migrateKestroInstallation(bool kestroDetected)
{
    // The zenk:: is needed: inside the class the bare name finds this member first, which would
    // call itself without end.
    zenk::migrateKestroInstallation(kestroDetected);
}

OnboardingSetupManager* SystemOnboardingEnvironment::makeSetupManager()
{
    return new OnboardingSetupManager();
}

void SystemOnboardingEnvironment::storeOnboardingCompleted()
{
    UserDefaults::setValue(QStringLiteral("onboarding_completed"), true);
}

QString SystemOnboardingEnvironment::sitesPath()
{
    return Paths::sitesPath();
}

QString SystemOnboardingEnvironment::homePath()
{
    return QDir::homePath();
}

QString SystemOnboardingEnvironment::keyWindow()
{
    // An empty name tells the success step that there is no window to close.
    return m_hooks.keyWindow ? m_hooks.keyWindow() : QString();
}

void SystemOnboardingEnvironment::showSitesWindow()
{
    if (m_hooks.showSitesWindow)
        m_hooks.showSitesWindow();
}

void SystemOnboardingEnvironment::closeWindow(const QString& window)
{
    if (m_hooks.closeWindow)
        m_hooks.closeWindow(window);
}

std::optional<QString> SystemOnboardingEnvironment::chooseFolder()
{
    // No dialog looks like a cancelled one to the caller, apart from the log line.
    if (!m_hooks.chooseFolder) {
        logLine(QStringLiteral("[Onboarding] no folder dialog: this run has no windows"));
        return std::nullopt;
    }
    return m_hooks.chooseFolder();
}

} // namespace zenk
