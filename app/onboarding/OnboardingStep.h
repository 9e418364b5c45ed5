#pragma once

#include <QList>
#include <QObject>
#include <QVariantList>

namespace zenk {

// The steps of the first-run window, in declaration order. Steps are compared for
// equality only and never stored outside the flow.
namespace OnboardingSteps {
Q_NAMESPACE
enum class OnboardingStep { welcome, permissions, sitesPath, studio, setup, aiProviders, success };
Q_ENUM_NS(OnboardingStep)
} // namespace OnboardingSteps

using OnboardingStep = OnboardingSteps::OnboardingStep;

// The step's name as it stands in the enumeration ("aiProviders").
QString onboardingStepName(OnboardingStep step);
// The QML file of the step's view, in the onboarding module ("SitesPathView.qml").
QString onboardingStepView(OnboardingStep step);
// The property through which the step's view takes what it works on: "model" (the
// sites path model), "manager" (the setup manager), "flow" (the flow itself), or
// "" for a view that needs nothing.
QString onboardingStepViewInput(OnboardingStep step);

// The position of `current` in `steps` (first match), or 0 when it is not there: the
// progress indicator then marks its first dot as the current one.
template <typename Step>
int progressIndex(const Step& current, const QList<Step>& steps)
{
    const qsizetype index = steps.indexOf(current);
    return index < 0 ? 0 : int(index);
}

} // namespace zenk
