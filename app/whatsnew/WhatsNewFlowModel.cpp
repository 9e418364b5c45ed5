/*
 * Drives the general tour as a state machine over m_step, which the views read through properties.
 * The footer button, arrow keys and named jumps all end in goTo(), which changes the step and
 * sends the signals that refresh the view. The Studio choice in m_keepStudio sets the length of
 * the tour, and with it the dots, the back button and the last button's title. It reaches the
 * settings only in continueFromDevtools(), which then opens the providers step or ends the tour
 * through the finish callback.
 */
#include "whatsnew/WhatsNewFlowModel.h"

#include "ui/rules/OnboardingChrome.h"
#include "whatsnew/WhatsNewContent.h"

#include <QVariantMap>

namespace zenk {

WhatsNewFlowModel::WhatsNewFlowModel(WhatsNewSettings& settings, WhatsNewTracker tracker, std::function<void()> finish,
                                     bool keepStudio, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_track(std::move(tracker))
    , m_finish(std::move(finish))
    , m_keepStudio(keepStudio)
{
}

QString WhatsNewFlowModel::stepName(WhatsNewStep step)
{
    switch (step) {
    case WhatsNewStep::welcome: return QStringLiteral("welcome");
    case WhatsNewStep::applications: return QStringLiteral("applications");
    case WhatsNewStep::ai: return QStringLiteral("ai");
    case WhatsNewStep::devtools: return QStringLiteral("devtools");
    case WhatsNewStep::aiProviders: return QStringLiteral("aiProviders");
    }
    return {};
}

// The single source of the tour's order: the dots, the index and the back and forward moves all
// derive from this list, so a new step has to be placed here as well as in the switches.
QList<WhatsNewStep> WhatsNewFlowModel::progressSteps(bool keepStudio)
{
    QList<WhatsNewStep> steps{WhatsNewStep::welcome, WhatsNewStep::applications, WhatsNewStep::ai,
                              WhatsNewStep::devtools};
    if (keepStudio)
        steps << WhatsNewStep::aiProviders;
    return steps;
}

QString WhatsNewFlowModel::stepView() const
{
    switch (m_step) {
    case WhatsNewStep::welcome: return QStringLiteral("WhatsNewWelcomeView.qml");
    case WhatsNewStep::applications: return QStringLiteral("WhatsNewApplicationsStep.qml");
    case WhatsNewStep::ai: return QStringLiteral("WhatsNewMosaicView.qml");
    case WhatsNewStep::devtools: return QStringLiteral("WhatsNewDevtoolsView.qml");
    case WhatsNewStep::aiProviders: return QStringLiteral("WhatsNewProvidersStep.qml");
    }
    return {};
}

QVariantMap WhatsNewFlowModel::stepViewProperties() const
{
    // The getter is const, but the step's view needs a mutable object to call the flow's methods
    // and set its properties, so constness is cast away.
    const QVariant self = QVariant::fromValue(const_cast<WhatsNewFlowModel*>(this));
    switch (m_step) {
    case WhatsNewStep::welcome: return {};
    case WhatsNewStep::ai:
        return {{QStringLiteral("page"), WhatsNewContent::aiPage(WhatsNewContent::resourceExists)}};
    case WhatsNewStep::applications:
    case WhatsNewStep::devtools:
    case WhatsNewStep::aiProviders: return {{QStringLiteral("flow"), self}};
    }
    return {};
}

// The position is recomputed from the list on each call and never stored, so it can't go stale
// when the Studio choice changes the list's length.
int WhatsNewFlowModel::currentIndex() const
{
    return int(progressSteps(m_keepStudio).indexOf(m_step));
}

void WhatsNewFlowModel::setKeepStudio(bool on)
{
    if (on == m_keepStudio)
        return;
    m_keepStudio = on;
    emit keepStudioChanged();
    // The choice also changes the number of steps and the devtools button's title: switching
    // Studio on takes the dots from 4 to 5 and "Start Building" becomes "Continue". Those
    // properties listen to progressChanged, not to keepStudioChanged.
    emit progressChanged();
}

QVariantList WhatsNewFlowModel::dots() const
{
    QVariantList list;
    for (const OnboardingChrome::Dot& dot : OnboardingChrome::dots(int(progressSteps(m_keepStudio).size()), currentIndex()))
        list.append(QVariantMap{{QStringLiteral("current"), dot.current},
                                {QStringLiteral("reached"), dot.reached},
                                {QStringLiteral("width"), dot.width}});
    return list;
}

QString WhatsNewFlowModel::progressDescription() const
{
    return OnboardingChrome::progressDescription(currentIndex(), int(progressSteps(m_keepStudio).size()));
}

bool WhatsNewFlowModel::hasBack() const
{
    return currentIndex() > 0;
}

QString WhatsNewFlowModel::footerButtonTitle() const
{
    switch (m_step) {
    case WhatsNewStep::welcome: return QStringLiteral("See What's New");
    case WhatsNewStep::applications:
    case WhatsNewStep::ai: return QStringLiteral("Continue");
    case WhatsNewStep::devtools: return m_keepStudio ? QStringLiteral("Continue") : QStringLiteral("Start Building");
    case WhatsNewStep::aiProviders: return {};
    }
    return {};
}

void WhatsNewFlowModel::setShowDockIcon(bool on)
{
    // The setting is compared and read straight from m_settings, with no copy held here, so
    // writing the present value neither stores nor signals anything.
    if (on == m_settings.showDockIcon())
        return;
    m_settings.setShowDockIcon(on);
    emit showDockIconChanged();
}

void WhatsNewFlowModel::goTo(WhatsNewStep step)
{
    // Entering the current step again does nothing, so stepRequest doesn't rise and the view isn't
    // rebuilt.
    if (step == m_step)
        return;
    m_step = step;
    emit stepChanged();
    // The counter rises after stepChanged, so a view reacting to stepRequest already reads the new
    // stepView and stepViewProperties.
    ++m_stepRequest;
    emit stepRequestChanged();
    emit progressChanged();
}

void WhatsNewFlowModel::goToStep(const QString& name)
{
    // The full list is searched whatever the Studio choice, so "aiProviders" is matched too; an
    // unknown name leaves the step as it is.
    for (const WhatsNewStep step : progressSteps(true))
        if (stepName(step) == name)
            goTo(step);
}

void WhatsNewFlowModel::pressFooterButton()
{
    switch (m_step) {
    case WhatsNewStep::welcome: goTo(WhatsNewStep::applications); break;
    case WhatsNewStep::applications: goTo(WhatsNewStep::ai); break;
    case WhatsNewStep::ai: goTo(WhatsNewStep::devtools); break;
    case WhatsNewStep::devtools: continueFromDevtools(); break;
    case WhatsNewStep::aiProviders: break;
    }
}

void WhatsNewFlowModel::goBack()
{
    const QList<WhatsNewStep> steps = progressSteps(m_keepStudio);
    const int index = int(steps.indexOf(m_step));
    // The first step has index 0 and nothing before it, so going back from welcome has no effect.
    if (index > 0)
        goTo(steps.at(index - 1));
}

void WhatsNewFlowModel::goForward()
{
    // Devtools is special because leaving it applies the choice. With Studio kept, the key does
    // what the button does; without it, going on would end the tour, so the key does nothing and
    // only the footer button finishes.
    if (m_step == WhatsNewStep::devtools) {
        if (m_keepStudio)
            continueFromDevtools();
        return;
    }
    const QList<WhatsNewStep> steps = progressSteps(m_keepStudio);
    const int index = int(steps.indexOf(m_step));
    // indexOf() gives -1 for a step outside the list, and the last step has no successor; both
    // leave the tour where it is.
    if (index >= 0 && index + 1 < steps.size())
        goTo(steps.at(index + 1));
}

void WhatsNewFlowModel::continueFromDevtools()
{
    // The setting is written before the tour moves on, since finish() may close the window.
    // Turning Studio off is written as well, not just turning it on.
    m_settings.setStudioEnabled(m_keepStudio);
    if (m_track)
        m_track(QStringLiteral("whats_new_studio_choice"),
                {{QStringLiteral("enabled"), m_keepStudio ? QStringLiteral("1") : QStringLiteral("0")}});
    if (m_keepStudio)
        goTo(WhatsNewStep::aiProviders);
    else
        finish();
}

void WhatsNewFlowModel::windowShown()
{
    if (m_track)
        m_track(QStringLiteral("show_whats_new_window"), {});
}

void WhatsNewFlowModel::providersShown()
{
    if (m_track)
        m_track(QStringLiteral("show_onboarding_ai_view"), {});
}

void WhatsNewFlowModel::finish()
{
    if (m_finish)
        m_finish();
}

} // namespace zenk
