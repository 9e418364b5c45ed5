/*
 * Drives the first-run assistant as a state machine over m_step. footerAction(), back() and the
 * callbacks of the steps' own objects choose the next step, and goToStep() carries out the change:
 * it retires the old step's object, makes the new one, notifies the view and runs the step's entry
 * work in stepShown(). Helper state changes pass through setHelperState(), so the footer and the
 * error text stay in line with it. Background results come back to the main thread through queued
 * calls that hold the model by QPointer, as it may be gone by then.
 */
#include "OnboardingFlowModel.h"

#include "LaunchAtLogin.h"
#include "ui/rules/OnboardingChrome.h"
#include "OnboardingEnvironment.h"
#include "OnboardingSetupManager.h"
#include "SitesPathModel.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>

namespace zenk {

// No default case, so a compiler with switch warnings can point out a step added without a name.
// The same holds for the two functions below.
QString onboardingStepName(OnboardingStep step)
{
    switch (step) {
    case OnboardingStep::welcome: return QStringLiteral("welcome");
    case OnboardingStep::permissions: return QStringLiteral("permissions");
    case OnboardingStep::sitesPath: return QStringLiteral("sitesPath");
    case OnboardingStep::studio: return QStringLiteral("studio");
    case OnboardingStep::setup: return QStringLiteral("setup");
    case OnboardingStep::aiProviders: return QStringLiteral("aiProviders");
    case OnboardingStep::success: return QStringLiteral("success");
    }
    return {};
}

QString onboardingStepView(OnboardingStep step)
{
    switch (step) {
    case OnboardingStep::welcome: return QStringLiteral("WelcomeIntroView.qml");
    case OnboardingStep::permissions: return QStringLiteral("HelperPermissionsView.qml");
    case OnboardingStep::sitesPath: return QStringLiteral("SitesPathView.qml");
    case OnboardingStep::studio: return QStringLiteral("OnboardingStudioView.qml");
    case OnboardingStep::setup: return QStringLiteral("OnboardingSetupView.qml");
    case OnboardingStep::aiProviders: return QStringLiteral("OnboardingProvidersStep.qml");
    case OnboardingStep::success: return QStringLiteral("SuccessView.qml");
    }
    return {};
}

// The returned name is both the view's property and the key by which stepViewProperties() picks
// the object, so the strings must match there.
QString onboardingStepViewInput(OnboardingStep step)
{
    switch (step) {
    case OnboardingStep::welcome: return {};
    case OnboardingStep::sitesPath: return QStringLiteral("model");
    case OnboardingStep::setup: return QStringLiteral("manager");
    case OnboardingStep::permissions:
    case OnboardingStep::studio:
    case OnboardingStep::aiProviders:
    case OnboardingStep::success: return QStringLiteral("flow");
    }
    return {};
}

// Pairs the input name with its object, such as "manager" with m_setupManager in the setup step.
// The step objects are made by goToStep(), so the result is only good for the step shown at the
// time of the call.
QVariantMap OnboardingFlowModel::stepViewProperties() const
{
    const QString input = onboardingStepViewInput(m_step);
    QObject* object = nullptr;
    if (input == QLatin1String("model")) object = m_sitesPathModel.data();
    else if (input == QLatin1String("manager")) object = m_setupManager.data();
    else if (input == QLatin1String("flow")) object = const_cast<OnboardingFlowModel*>(this);
    if (input.isEmpty()) return {};
    return {{input, QVariant::fromValue(object)}};
}

// Members are initialised in the order of their declaration, so m_env has to be declared ahead of
// m_keepStudio and m_kestroDetected, which ask it; the moved-from parameter is empty by then.
OnboardingFlowModel::OnboardingFlowModel(std::shared_ptr<OnboardingEnvironment> environment, QObject* parent)
    : QObject(parent), m_env(std::move(environment)), m_keepStudio(m_env->isDevtoolsEnabled()),
      m_kestroDetected(m_env->hasKestroInstalled()), m_launchAtLogin(new LaunchAtLogin({}, this))
{
    // The footer depends on the step and the helper state, the progress dots on the step and the
    // Studio choice; forwarding the signals here spares each setter from naming them.
    connect(this, &OnboardingFlowModel::stateChanged, this, &OnboardingFlowModel::footerChanged);
    connect(this, &OnboardingFlowModel::stepChanged, this, &OnboardingFlowModel::footerChanged);
    connect(this, &OnboardingFlowModel::stepChanged, this, &OnboardingFlowModel::progressChanged);
    connect(this, &OnboardingFlowModel::keepStudioChanged, this, &OnboardingFlowModel::progressChanged);
}

void OnboardingFlowModel::setLocalDomain(LocalDomainResolution* localDomain)
{
    // Cuts the link to the former object, whose changes would otherwise still refresh the warning.
    // Null is accepted and leaves no warning.
    disconnect(m_localDomainWatch);
    m_localDomain = localDomain;
    if (localDomain)
        m_localDomainWatch = connect(localDomain, &LocalDomainResolution::changed, this,
                                     &OnboardingFlowModel::localDomainWarningChanged);
    emit localDomainWarningChanged();
}

QString OnboardingFlowModel::localDomainWarning() const
{
    if (!m_localDomain || !m_localDomain->problem())
        return {};
    return m_localDomain->statusLine() + QLatin1Char('\n') + m_localDomain->detail();
}

OnboardingFlowModel::~OnboardingFlowModel() = default;

// Only remembers the choice; continueFromStudio() applies it.
void OnboardingFlowModel::setKeepStudio(bool value)
{
    if (m_keepStudio == value)
        return;
    m_keepStudio = value;
    emit keepStudioChanged();
}

QString OnboardingFlowModel::installAccessory() const
{
    return installAccessory(m_helperInstalled, m_isInstallingHelper);
}

QString OnboardingFlowModel::installAccessory(bool helperInstalled, bool isInstallingHelper)
{
    // Installed wins over installing: a repeated install of a helper already in place keeps
    // showing "granted".
    if (helperInstalled)
        return QStringLiteral("granted");
    return isInstallingHelper ? QStringLiteral("installing") : QStringLiteral("grant");
}

// The steps counted by the dots, in the order of the flow. The sites folder step counts only while
// it is on screen, and the providers step only with Studio kept: in the setup step that gives six
// entries with setup at index 2, or five without Studio.
QList<OnboardingStep> OnboardingFlowModel::progressSteps() const
{
    QList<OnboardingStep> steps{OnboardingStep::welcome, OnboardingStep::permissions};
    if (m_step == OnboardingStep::sitesPath)
        steps.append(OnboardingStep::sitesPath);
    steps.append(OnboardingStep::setup);
    steps.append(OnboardingStep::studio);
    if (m_keepStudio)
        steps.append(OnboardingStep::aiProviders);
    steps.append(OnboardingStep::success);
    return steps;
}

int OnboardingFlowModel::currentIndex() const
{
    return progressIndex(m_step, progressSteps());
}

QVariantList OnboardingFlowModel::dots() const
{
    QVariantList list;
    for (const OnboardingChrome::Dot& dot : OnboardingChrome::dots(int(progressSteps().size()), currentIndex()))
        list.append(QVariantMap{{QStringLiteral("current"), dot.current},
                                {QStringLiteral("reached"), dot.reached},
                                {QStringLiteral("width"), dot.width}});
    return list;
}

QString OnboardingFlowModel::progressDescription() const
{
    return OnboardingChrome::progressDescription(currentIndex(), int(progressSteps().size()));
}

// Agrees with back(), which ignores the same two steps: welcome has nothing before it, and the
// setup step moves on when its run reports finished.
bool OnboardingFlowModel::hasBack() const
{
    switch (m_step) {
    case OnboardingStep::welcome:
    case OnboardingStep::setup:
        return false;
    default:
        return true;
    }
}

// The remaining steps are left by other means: the sites folder step through its model's callback,
// setup through its manager's finished signal, success through getStarted().
bool OnboardingFlowModel::hasFooterButton() const
{
    return m_step == OnboardingStep::welcome || m_step == OnboardingStep::permissions
           || m_step == OnboardingStep::studio || m_step == OnboardingStep::aiProviders;
}

bool OnboardingFlowModel::footerButtonDisabled() const
{
    if (m_step == OnboardingStep::permissions)
        return !m_helperInstalled || m_isInstallingHelper;
    return !hasFooterButton();
}

QString OnboardingFlowModel::displayedSitesPath(const QString& sitesPath, const QString& home)
{
    // A folder beside the home folder whose name starts with the home folder's name
    // ("/home/u2" for "/home/u") is not inside it: only the folder itself or a path
    // continuing with "/" is shown under "~".
    if (home.isEmpty())
        return sitesPath;
    if (sitesPath == home)
        return QStringLiteral("~");
    // With home "/home/u", the path "/home/u/Sites" loses its first 7 characters and becomes
    // "~/Sites".
    if (sitesPath.startsWith(home + QLatin1Char('/')))
        return QStringLiteral("~") + sitesPath.mid(home.size());
    return sitesPath;
}

QString OnboardingFlowModel::successBody(const QString& displayedSitesPath)
{
    return QStringLiteral("You can now access Zenk from the tray in your panel and use `zenk`, `php`, `composer` and "
                          "`torvane` in your Terminal.\n\nAll PHP projects placed in ")
           + displayedSitesPath
           + QStringLiteral(" will be automatically available in your browser via `<directory-name>.test`.");
}

QString OnboardingFlowModel::successBody() const
{
    return successBody(displayedSitesPath(m_env->sitesPath(), m_env->homePath()));
}

// The same sentence as successBody(), to be changed together with it. The path is only escaped,
// not passed through inlineCodeHtml(), so that a backtick in a folder name is not taken for code
// markup.
QString OnboardingFlowModel::successBodyHtml() const
{
    const QString shown = displayedSitesPath(m_env->sitesPath(), m_env->homePath());
    return OnboardingChrome::inlineCodeHtml(QStringLiteral(
               "You can now access Zenk from the tray in your panel and use `zenk`, `php`, `composer` and `torvane` in "
               "your Terminal.\n\nAll PHP projects placed in "))
           + OnboardingChrome::escapedHtml(shown)
           + OnboardingChrome::inlineCodeHtml(
               QStringLiteral(" will be automatically available in your browser via `<directory-name>.test`."));
}

void OnboardingFlowModel::checkHelperOnAppear()
{
    m_env->track(QStringLiteral("show_onboarding_step_1"));
    // The usage event above counts each appearance, while the probe runs once per model.
    if (m_didCheckHelper)
        return;
    m_didCheckHelper = true;
    QPointer<OnboardingFlowModel> self(this);
    const auto env = m_env;
    QThreadPool::globalInstance()->start([self, env] {
        const bool upToDate = env->helperUpToDate(false);
        // Posted to the application object because the model may be destroyed meanwhile, and self
        // must be tested on the main thread. The captured env keeps the environment alive for the
        // probe.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, upToDate] {
                // An install under way decides; its own report follows.
                if (self && !self->m_isInstallingHelper)
                    self->setHelperState(upToDate, false, self->m_showError, self->m_failure);
            },
            Qt::QueuedConnection);
    });
}

// Sets the four values together with a single signal. Without an error the failure is dropped, so
// no old text remains. The argument may be m_failure itself, as from checkHelperOnAppear(); the
// conditional makes a copy before the assignment.
void OnboardingFlowModel::setHelperState(bool installed, bool installing, bool error, const HelperInstallFailure& failure)
{
    m_helperInstalled = installed;
    m_isInstallingHelper = installing;
    m_showError = error;
    m_failure = error ? failure : HelperInstallFailure{};
    emit stateChanged();
}

QString OnboardingFlowModel::helperFailureReason(const HelperInstallFailure& failure)
{
    using Reason = HelperInstallFailure::Reason;
    // The last thing pkexec or the script said is usually the reason.
    QString said;
    // Walks back from the end to the last line that is not blank: the lines "start", "Permission
    // denied" and one of spaces, with exit code 1, give "exit status 1: Permission denied".
    const QStringList lines = failure.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (auto it = lines.crbegin(); it != lines.crend() && said.isEmpty(); ++it)
        said = it->trimmed();
    const QString detail = said.isEmpty() ? QStringLiteral("exit status %1").arg(failure.exitCode)
                                          : QStringLiteral("exit status %1: %2").arg(failure.exitCode).arg(said);
    const QString yourself = QStringLiteral("Or install the helper yourself in a terminal:");
    const QString toSeeAll = QStringLiteral("Install the helper yourself in a terminal to see all it says:");
    QString what;
    QString byHand;
    switch (failure.reason) {
    // No text, even if the report carries a manual command, as the one for a successful install
    // does.
    case Reason::none:
        return {};
    case Reason::pkexecMissing:
        what = QStringLiteral("pkexec is not installed, so Zenk cannot ask for your password: install the package "
                              "\"pkexec\" and grant access again.");
        byHand = yourself;
        break;
    case Reason::noAuthenticationAgent:
        what = QStringLiteral("No authentication agent is running in your session, so nothing could ask for your "
                              "password: start your desktop's polkit agent and grant access again.");
        byHand = yourself;
        break;
    case Reason::notAuthorized:
        what = QStringLiteral("Your account is not allowed to install the helper.");
        byHand = QStringLiteral("An administrator can install it in a terminal:");
        break;
    case Reason::dismissed:
        what = QStringLiteral("The password prompt was closed; Grant Access asks again.");
        byHand = yourself;
        break;
    case Reason::pkexecFailed:
        what = QStringLiteral("pkexec could not run the installer (%1).").arg(detail);
        byHand = yourself;
        break;
    case Reason::scriptFailed:
        what = QStringLiteral("The installer failed (%1).").arg(detail);
        byHand = toSeeAll;
        break;
    case Reason::notAnswering:
        what = QStringLiteral("The installer finished, but no up-to-date helper answers yet.");
        byHand = toSeeAll;
        break;
    }
    // The command itself is not part of the text; without one, the sentence leading up to it is
    // left out as well.
    return failure.manualCommand.isEmpty() ? what : what + QLatin1Char(' ') + byHand;
}

void OnboardingFlowModel::installHelper()
{
    // A second click during an install must not start another one with its own password prompt.
    if (m_isInstallingHelper)
        return;
    setHelperState(m_helperInstalled, true, false);
    // Set here because initialize() writes the configuration files first; they count as written
    // even if the helper install then fails or is dismissed.
    m_configurationWritten = true;
    QPointer<OnboardingFlowModel> self(this);
    m_env->initialize([self](HelperInstallReport report) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, report] {
                if (self)
                    self->helperInstallFinished(report);
            },
            Qt::QueuedConnection);
    });
}

void OnboardingFlowModel::helperInstallFinished(const HelperInstallReport& report)
{
    // A success report is checked with a fresh probe: a helper that still does not
    // answer as current counts as a failed install.
    const bool installed = report.ready && m_env->helperUpToDate(true);
    HelperInstallFailure failure = report.failure;
    // Only the reason changes; the manual command that came with the success report is kept for
    // the error text.
    if (report.ready && !installed)
        failure.reason = HelperInstallFailure::Reason::notAnswering;
    setHelperState(installed, false, !installed, failure);
}

// Finishes what has to be in place before the setup run. Coming back here and continuing again
// repeats the folder and migration calls, but not the writing of the configuration files.
void OnboardingFlowModel::continueFromPermissions()
{
    if (!m_helperInstalled)
        return;
    // A helper that was current when the step showed needs no Grant Access, but the
    // services the setup step starts still need their configuration files.
    if (!m_configurationWritten) {
        m_env->writeConfigurationFiles();
        m_configurationWritten = true;
    }
    m_env->applyDefaultSitesFolderIfUnset();
    m_env->migrateKestroInstallation(m_kestroDetected);
    // After a trip back from the Studio step the setup has already run and is passed over.
    goToStep(m_didFinishSetup ? OnboardingStep::studio : OnboardingStep::setup);
}

void OnboardingFlowModel::setupFinished()
{
    m_didFinishSetup = true;
    goToStep(OnboardingStep::studio);
}

void OnboardingFlowModel::continueFromStudio()
{
    m_env->setStudioEnabled(m_keepStudio);
    m_env->track(QStringLiteral("onboarding_studio_choice"),
                 {{QStringLiteral("enabled"), m_keepStudio ? QStringLiteral("1") : QStringLiteral("0")}});
    goToStep(m_keepStudio ? OnboardingStep::aiProviders : OnboardingStep::success);
}

void OnboardingFlowModel::continueFromAiProviders()
{
    // footerAction() emits leavingAiProviders() just before, and a handler may already have
    // changed the step; the check keeps the skip from being counted then.
    if (m_step != OnboardingStep::aiProviders)
        return;
    // No provider can be connected here yet, so leaving the step is always a skip.
    m_env->track(QStringLiteral("onboarding_ai_skipped"));
    goToStep(OnboardingStep::success);
}

void OnboardingFlowModel::getStarted()
{
    // Asked before the sites window opens, which could itself become the key window and then be
    // the one closed.
    const QString key = m_env->keyWindow();
    m_env->showSitesWindow();
    if (!key.isEmpty())
        m_env->closeWindow(key);
}

void OnboardingFlowModel::back()
{
    switch (m_step) {
    case OnboardingStep::permissions:
        // Clears the error but leaves the installing flag: an install under way goes on and its
        // report is still taken.
        setHelperState(m_helperInstalled, m_isInstallingHelper, false);
        goToStep(OnboardingStep::welcome);
        return;
    case OnboardingStep::sitesPath:
    case OnboardingStep::studio:
        goToStep(OnboardingStep::permissions);
        return;
    case OnboardingStep::aiProviders:
        goToStep(OnboardingStep::studio);
        return;
    case OnboardingStep::success:
        goToStep(m_env->isDevtoolsEnabled() ? OnboardingStep::aiProviders : OnboardingStep::studio);
        return;
    case OnboardingStep::welcome:
    case OnboardingStep::setup:
        return;
    }
}

void OnboardingFlowModel::footerAction()
{
    switch (m_step) {
    case OnboardingStep::welcome:
        goToStep(OnboardingStep::permissions);
        return;
    case OnboardingStep::permissions:
        if (!footerButtonDisabled())
            continueFromPermissions();
        return;
    case OnboardingStep::studio:
        continueFromStudio();
        return;
    case OnboardingStep::aiProviders:
        // Sent while the providers step is still current, so that listeners can finish with it
        // before it goes.
        emit leavingAiProviders();
        continueFromAiProviders();
        return;
    default:
        return;
    }
}

// The order matters: m_step and the new step's object are in place before stepChanged(), so that a
// handler reading stepViewProperties() gets the new object, and the entry work in stepShown()
// comes last.
void OnboardingFlowModel::goToStep(OnboardingStep step)
{
    const OnboardingStep previous = m_step;
    m_step = step;
    // A step's own objects live while it is shown and are made anew on every entry.
    if (previous == OnboardingStep::setup && m_setupManager)
        m_setupManager->deleteLater();
    // deleteLater() rather than delete, here and above: the step change can come from the old
    // object's own signal or callback, which is still running.
    if (previous == OnboardingStep::sitesPath && m_sitesPathModel)
        m_sitesPathModel->deleteLater();
    if (step == OnboardingStep::setup) {
        OnboardingSetupManager* manager = m_env->makeSetupManager();
        manager->setParent(this);
        m_setupManager = manager;
        QPointer<OnboardingFlowModel> self(this);
        // A finished signal from a run that has since been replaced by a new manager is ignored.
        connect(manager, &OnboardingSetupManager::finished, this, [self, manager] {
            if (self && self->m_setupManager == manager)
                self->setupFinished();
        });
    }
    if (step == OnboardingStep::sitesPath) {
        QPointer<OnboardingFlowModel> self(this);
        auto* model = new SitesPathModel(m_kestroDetected, [self] {
            if (self)
                self->goToStep(OnboardingStep::setup);
        }, this);
        const auto env = m_env;
        model->setMigration([env](bool detected) { env->migrateKestroInstallation(detected); });
        model->setFolderChooser([env] { return env->chooseFolder(); });
        m_sitesPathModel = model;
    }
    emit stepChanged();
    // Grows on every call, so a repeated request for the step already shown can be told from none
    // at all.
    ++m_stepRequest;
    emit stepRequestChanged();
    stepShown();
}

void OnboardingFlowModel::stepShown()
{
    switch (m_step) {
    case OnboardingStep::studio:
        m_env->track(QStringLiteral("show_onboarding_studio_view"));
        return;
    case OnboardingStep::setup: {
        m_env->track(QStringLiteral("show_onboarding_setup_view"));
        // The step's view starts its run as soon as it is shown.
        QPointer<OnboardingSetupManager> manager = m_setupManager;
        // Queued, so that goToStep() has returned and its signals are handled before the run
        // starts; a run that finished at once would otherwise change the step from inside this
        // change. The manager may be gone by then, which the QPointer covers.
        QMetaObject::invokeMethod(
            this,
            [manager] {
                if (manager)
                    manager->start();
            },
            Qt::QueuedConnection);
        return;
    }
    case OnboardingStep::aiProviders:
        m_env->track(QStringLiteral("show_onboarding_ai_view"));
        return;
    case OnboardingStep::success:
        // Stored as soon as the success step shows, not when its button is pressed, so quitting
        // from here still counts as completed.
        m_env->storeOnboardingCompleted();
        m_env->track(QStringLiteral("show_onboarding_success_view"));
        // The body promises the sites in the browser: whether they get there is checked now.
        if (m_localDomain)
            m_localDomain->check();
        return;
    case OnboardingStep::sitesPath:
        if (m_sitesPathModel)
            m_sitesPathModel->appeared();
        return;
    default:
        return;
    }
}

} // namespace zenk
