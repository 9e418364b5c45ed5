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
                                    return static_cast<QObject*>(new OnboardingFlowModel(environment));
                                }});
}

} // namespace zenk
