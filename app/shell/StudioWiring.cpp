#include "shell/StudioWiring.h"

#include "services/DevtoolsSwitch.h"
#include "studio/DevtoolsOrchestrator.h"

#include <QCoreApplication>

namespace zenk {

std::shared_ptr<DevtoolsOrchestrator> installStudio()
{
    auto environment = DevtoolsOrchestrator::applicationEnvironment();
    environment.enabled = [] { return devtoolsSwitch(); };
    auto studio = std::make_shared<DevtoolsOrchestrator>(environment);
    studio->startThread();
    StudioOrchestrator::setShared(studio);
    std::weak_ptr<DevtoolsOrchestrator> weak = studio;
    setSidecarStoppedHandler([weak] {
        if (auto s = weak.lock()) s->handleSidecarStopped();
    });
    setDevtoolsSwitchHandler([weak](bool enabled) {
        if (enabled) {
            DevtoolsClient::reconnectAll();
            return;
        }
        DevtoolsClient::closeAll();
        if (auto s = weak.lock()) s->handleSidecarStopped();
    });
    if (QCoreApplication* app = QCoreApplication::instance())
        QObject::connect(app, &QCoreApplication::aboutToQuit, app, [weak] {
            setSidecarStoppedHandler({});
            setDevtoolsSwitchHandler({});
            if (auto s = weak.lock()) s->stopThread();
        });
    return studio;
}

} // namespace zenk
