#include "shell/StudioWiring.h"

#include "platform/MainThread.h"
#include "services/DevtoolsSwitch.h"
#include "studio/DevtoolsOrchestrator.h"

#include <QCoreApplication>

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

std::shared_ptr<DevtoolsOrchestrator> installStudio(std::function<void(const QString&, bool)> agentActivity)
{
    auto environment = DevtoolsOrchestrator::applicationEnvironment();
    environment.enabled = [] { return devtoolsSwitch(); };
    if (agentActivity)
        environment.agentActivity = [agentActivity](const QString& site, bool busy) {
            runOnMain([agentActivity, site, busy] { agentActivity(site, busy); });
        };
    auto studio = std::make_shared<DevtoolsOrchestrator>(environment);
    studio->startThread();
    StudioOrchestrator::setShared(studio);
    installedStudio() = studio;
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
            if (auto s = weak.lock()) {
                s->stopSessionProcessesAtExit();
                s->stopThread();
            }
        });
    return studio;
}

} // namespace zenk
