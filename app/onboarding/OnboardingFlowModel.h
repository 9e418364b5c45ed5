#pragma once

#include "LaunchAtLogin.h"
#include "OnboardingEnvironment.h"
#include "OnboardingSetupManager.h"
#include "OnboardingStep.h"
#include "SitesPathModel.h"

#include "desktop/LocalDomainResolution.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <memory>

namespace zenk {

class OnboardingEnvironment;

// The first-run window's flow: the step shown, the state of the privileged helper, the
// user's Studio choice and whether the setup step has finished; the moves between the
// steps, the helper's status check and installation, the Studio choice and the
// completion flag. The footer's inputs (back, dots, trailing button) and every step's
// texts come from here. Main thread only.
class OnboardingFlowModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString stepName READ stepName NOTIFY stepChanged)
    Q_PROPERTY(QString stepView READ stepView NOTIFY stepChanged)
    // The initial properties of the step's view (see onboardingStepViewInput).
    Q_PROPERTY(QVariantMap stepViewProperties READ stepViewProperties NOTIFY stepChanged)
    // Rises each time a step is entered, after the step's properties changed: the view
    // makes the step's view anew.
    Q_PROPERTY(int stepRequest READ stepRequest NOTIFY stepRequestChanged)
    Q_PROPERTY(bool showError READ showError NOTIFY stateChanged)
    // While showError: why the helper was not installed, and the command that installs
    // it by hand ("" when there is nothing to say).
    Q_PROPERTY(QString helperErrorReason READ helperErrorReason NOTIFY stateChanged)
    Q_PROPERTY(QString helperInstallCommand READ helperInstallCommand NOTIFY stateChanged)
    Q_PROPERTY(bool helperInstalled READ helperInstalled NOTIFY stateChanged)
    Q_PROPERTY(bool isInstallingHelper READ isInstallingHelper NOTIFY stateChanged)
    Q_PROPERTY(bool keepStudio READ keepStudio WRITE setKeepStudio NOTIFY keepStudioChanged)
    Q_PROPERTY(QString installAccessory READ installAccessory NOTIFY stateChanged)
    Q_PROPERTY(QVariantList dots READ dots NOTIFY progressChanged)
    Q_PROPERTY(QString progressDescription READ progressDescription NOTIFY progressChanged)
    Q_PROPERTY(bool hasBack READ hasBack NOTIFY stepChanged)
    Q_PROPERTY(bool hasFooterButton READ hasFooterButton NOTIFY stepChanged)
    Q_PROPERTY(bool footerButtonDisabled READ footerButtonDisabled NOTIFY footerChanged)
    Q_PROPERTY(QString footerButtonTitle READ footerButtonTitle CONSTANT)
    Q_PROPERTY(zenk::OnboardingSetupManager* setupManager READ setupManager NOTIFY stepChanged)
    Q_PROPERTY(zenk::SitesPathModel* sitesPathModel READ sitesPathModel NOTIFY stepChanged)
    Q_PROPERTY(zenk::LaunchAtLogin* launchAtLogin READ launchAtLogin CONSTANT)
    Q_PROPERTY(QString successBody READ successBody NOTIFY stepChanged)
    Q_PROPERTY(QString successBodyHtml READ successBodyHtml NOTIFY stepChanged)
    Q_PROPERTY(QString localDomainWarning READ localDomainWarning NOTIFY localDomainWarningChanged)
    Q_PROPERTY(double studioMockSaturation READ studioMockSaturation NOTIFY keepStudioChanged)
    Q_PROPERTY(double studioMockOpacity READ studioMockOpacity NOTIFY keepStudioChanged)
public:
    explicit OnboardingFlowModel(std::shared_ptr<OnboardingEnvironment> environment, QObject* parent = nullptr);
    ~OnboardingFlowModel() override;

    OnboardingStep step() const { return m_step; }
    QString stepName() const { return onboardingStepName(m_step); }
    QString stepView() const { return onboardingStepView(m_step); }
    QVariantMap stepViewProperties() const;
    bool showError() const { return m_showError; }
    QString helperErrorReason() const { return m_showError ? helperFailureReason(m_failure) : QString(); }
    QString helperInstallCommand() const { return m_showError ? m_failure.manualCommand : QString(); }
    // The permission step's sentence for a failure, shown after "We couldn't install the
    // helper. Please try again.": what went wrong and what the user can do; it ends with
    // a colon when the command to install the helper by hand follows.
    static QString helperFailureReason(const HelperInstallFailure& failure);
    bool helperInstalled() const { return m_helperInstalled; }
    bool didCheckHelper() const { return m_didCheckHelper; }
    bool isInstallingHelper() const { return m_isInstallingHelper; }
    bool keepStudio() const { return m_keepStudio; }
    void setKeepStudio(bool value);
    bool didFinishSetup() const { return m_didFinishSetup; }
    bool kestroDetected() const { return m_kestroDetected; }

    // The permission step's install row: "granted" (the helper is current; wins over an
    // install under way), "grant" (the Grant Access button) or "installing".
    QString installAccessory() const;
    static QString installAccessory(bool helperInstalled, bool isInstallingHelper);

    // The footer: the dots' steps and the current one's position, whether there is a
    // Back, and the trailing "Continue" button with its enabled state.
    QList<OnboardingStep> progressSteps() const;
    int currentIndex() const;
    QVariantList dots() const;
    QString progressDescription() const;
    bool hasBack() const;
    bool hasFooterButton() const;
    bool footerButtonDisabled() const;
    QString footerButtonTitle() const { return QStringLiteral("Continue"); }

    OnboardingSetupManager* setupManager() const { return m_setupManager.data(); }
    SitesPathModel* sitesPathModel() const { return m_sitesPathModel.data(); }
    LaunchAtLogin* launchAtLogin() const { return m_launchAtLogin; }

    // The success step's body, with the sites folder shown under "~" when it lies in the
    // home folder.
    QString successBody() const;
    static QString displayedSitesPath(const QString& sitesPath, const QString& home);
    static QString successBody(const QString& displayedSitesPath);
    // The same as rich text: the fixed parts' `code` spans as inline code, the folder as
    // plain (escaped) text.
    QString successBodyHtml() const;
    // The success step checks that the sites' names reach this computer; while they do
    // not, this says so under the body (the status line, then the reason and the fix),
    // else it is empty. The window gives LocalDomainResolution::shared(); without one
    // nothing is checked.
    QString localDomainWarning() const;
    void setLocalDomain(LocalDomainResolution* localDomain);

    double studioMockSaturation() const { return m_keepStudio ? 1.0 : 0.0; }
    double studioMockOpacity() const { return m_keepStudio ? 1.0 : 0.55; }

    // The window's content came on screen: records "show_onboarding_step_1" and, the
    // first time only, asks for the helper's status in the background.
    Q_INVOKABLE void checkHelperOnAppear();
    Q_INVOKABLE void installHelper();
    void helperInstallFinished(const HelperInstallReport& report);
    Q_INVOKABLE void continueFromPermissions();
    void setupFinished();
    Q_INVOKABLE void continueFromStudio();
    // The AI providers step's own Continue.
    Q_INVOKABLE void continueFromAiProviders();
    // The success step's button.
    Q_INVOKABLE void getStarted();
    // The footer's back button and trailing button, for the step shown.
    Q_INVOKABLE void back();
    Q_INVOKABLE void footerAction();
    void goToStep(OnboardingStep step);
    int stepRequest() const { return m_stepRequest; }

signals:
    void stepChanged();
    void stepRequestChanged();
    void stateChanged();
    void keepStudioChanged();
    void progressChanged();
    void footerChanged();
    void localDomainWarningChanged();
    // The footer's "Continue" on the AI providers step, before the flow moves on: the
    // step's view records the skip then.
    void leavingAiProviders();

private:
    void stepShown();
    void setHelperState(bool installed, bool installing, bool error, const HelperInstallFailure& failure = {});

    std::shared_ptr<OnboardingEnvironment> m_env;
    OnboardingStep m_step = OnboardingStep::welcome;
    bool m_showError = false;
    HelperInstallFailure m_failure; // of the install the error line reports
    bool m_helperInstalled = false;
    bool m_didCheckHelper = false;
    bool m_isInstallingHelper = false;
    bool m_keepStudio = false;
    bool m_didFinishSetup = false;
    // The configuration files were written in this run (by Grant Access or on leaving the
    // permissions step).
    bool m_configurationWritten = false;
    bool m_kestroDetected = false;
    QPointer<OnboardingSetupManager> m_setupManager;
    QPointer<SitesPathModel> m_sitesPathModel;
    LaunchAtLogin* m_launchAtLogin = nullptr;
    int m_stepRequest = 0;
    QPointer<LocalDomainResolution> m_localDomain;
    QMetaObject::Connection m_localDomainWatch;
};

} // namespace zenk
