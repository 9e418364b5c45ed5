#include "shell/StudioWiring.h"

#include "api/WorkspaceEngine.h"
#include "services/DevtoolsSwitch.h"
#include "studio/DevtoolsOrchestrator.h"

#include <QCoreApplication>
#include <QPointer>

namespace zenk {

namespace {
std::weak_ptr<DevtoolsOrchestrator>& installedStudio()
{
    static std::weak_ptr<DevtoolsOrchestrator> studio;
    return studio;
}
} // namespace

void studioRunningWork(QObject* context, std::function<void(QStringList)> done)
{
    if (auto studio = installedStudio().lock()) {
        studio->runningWorkSummary(context, std::move(done));
        return;
    }
    QMetaObject::invokeMethod(context, [done = std::move(done)] { done({}); }, Qt::QueuedConnection);
}

void installDevtoolsHandOver(WorkspaceEngine& engine)
{
    QPointer<WorkspaceEngine> target(&engine);
    DevtoolsHandOver handOver;
    handOver.adopt = [target](Service* running) {
        auto sidecar = runningServiceSidecar(running);
        if (!target || !sidecar) return false;
        if (target->adoptHelper(sidecar)) return true;
        // Refused: the services list keeps the service and stops it.
        sidecar->releaseService();
        return false;
    };
    handOver.take = [target]() -> Service* {
        if (!target) return nullptr;
        auto sidecar = target->takeHelper();
        return sidecar ? sidecar->releaseService() : nullptr;
    };
    setDevtoolsHandOver(std::move(handOver));
}

std::shared_ptr<DevtoolsOrchestrator> installStudio()
{
    auto environment = DevtoolsOrchestrator::applicationEnvironment();
    environment.enabled = [] { return devtoolsSwitch(); };
    auto studio = std::make_shared<DevtoolsOrchestrator>(environment);
    studio->startThread();
    StudioOrchestrator::setShared(studio);
    installedStudio() = studio;
    std::weak_ptr<DevtoolsOrchestrator> weak = studio;
    setSidecarStoppedHandler([weak] {
        if (auto s = weak.lock()) s->handleSidecarStopped();
    });
    installDevtoolsHandOver(WorkspaceEngine::shared());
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
            setDevtoolsHandOver({});
            if (auto s = weak.lock()) s->stopThread();
        });
    return studio;
}

} // namespace zenk
