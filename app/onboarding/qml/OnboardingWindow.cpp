/*
 * Registers the onboarding page with a factory that, on each call, builds a new environment from
 * the copied hooks, gives it to a new flow model and returns that model as a plain QObject.
 */
#include "OnboardingWindow.h"

#include "onboarding/OnboardingFlowModel.h"
#include "desktop/AppWindows.h"

#include <QUrl>

namespace zenk {

void registerOnboardingWindow(SystemOnboardingEnvironment::Hooks hooks)
{
    AppWindowContents::registerContent(
        AppWindow::onboarding, {QUrl(QStringLiteral("qrc:/Zenk/Onboarding/OnboardingContent.qml")), [hooks] {
                                    auto environment = std::make_shared<SystemOnboardingEnvironment>(hooks);
                                    auto* flow = new OnboardingFlowModel(environment);
                                    flow->setLocalDomain(&LocalDomainResolution::shared());
                                    return static_cast<QObject*>(flow);
                                }});
}

} // namespace zenk
