#include "shell/StudioWiring.h"

#include "api/WorkspaceEngine.h"
#include "platform/MainThread.h"
#include "services/DevtoolsSwitch.h"
#include "studio/DevtoolsOrchestrator.h"
#include "shell/StudioToolsWiring.h"
#include "studio/sitepanel/SiteServiceSelection.h"
#ifdef ZENK_HAS_DICTATION
#include "dictation/StudioDictationBridge.h"
#endif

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

#ifdef ZENK_HAS_DICTATION
void connectStudioDictation(const std::shared_ptr<DevtoolsOrchestrator>& studio, StudioDictationBridge* bridge)
{
    if (!bridge || !studio) {
        DevtoolsSession::setDictation({});
        return;
    }
    QPointer<StudioDictationBridge> target(bridge);
    std::weak_ptr<DevtoolsOrchestrator> weakStudio = studio;
    DevtoolsSession::Dictation seam;
    seam.supported = bridge->supportedReader();
    seam.handle = [target, weakStudio](const QJsonObject& message, const QString& siteFolder, std::weak_ptr<DevtoolsSession> weakSession) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [target, weakStudio, weakSession, message, siteFolder] {
                auto session = weakSession.lock();
                auto studio = weakStudio.lock();
                if (!target || !session || !studio) return;
                StudioDictationBridge::Pages pages;
                pages.siteFolder = siteFolder;
                // The session lives on the studio's thread: the last hold of it is let go there.
                auto* hold = new std::shared_ptr<DevtoolsSession>(std::move(session));
                pages.keep = std::shared_ptr<void>(hold, [weakStudio](std::shared_ptr<DevtoolsSession>* held) {
                    if (auto owner = weakStudio.lock()) owner->post([last = std::move(*held)] {});
                    delete held;
                });
                pages.send = [weakStudio, weakSession](const QJsonObject& out) {
                    if (auto owner = weakStudio.lock())
                        owner->post([weakSession, out] {
                            if (auto s = weakSession.lock()) s->broadcast(out);
                        });
                };
                target->handle(message, pages);
            },
            Qt::QueuedConnection);
    };
    DevtoolsSession::setDictation(std::move(seam));
}
#else
void connectStudioDictation(const std::shared_ptr<DevtoolsOrchestrator>&, StudioDictationBridge*)
{
    DevtoolsSession::setDictation({});
}
#endif

std::shared_ptr<DevtoolsOrchestrator> installStudio(std::function<void(const QString&, bool)> agentActivity)
{
    auto environment = DevtoolsOrchestrator::applicationEnvironment();
    environment.enabled = [] { return devtoolsSwitch(); };
    if (agentActivity)
        environment.agentActivity = [agentActivity](const QString& site, bool busy) {
            runOnMain([agentActivity, site, busy] { agentActivity(site, busy); });
        };
    auto studio = std::make_shared<DevtoolsOrchestrator>(environment);
    sitepanel::SitePanelEnvironment::watchServices();
    studio->startThread();
    StudioOrchestrator::setShared(studio);
    installedStudio() = studio;
    std::weak_ptr<DevtoolsOrchestrator> weak = studio;
    setSidecarStoppedHandler([weak] {
        if (auto s = weak.lock()) s->handleSidecarStopped();
    });
    installDevtoolsHandOver(WorkspaceEngine::shared());
    installToolUpdates(studio);
#ifdef ZENK_HAS_DICTATION
    if (QCoreApplication* app = QCoreApplication::instance())
        connectStudioDictation(studio, new StudioDictationBridge(app));
#endif
    setDevtoolsSwitchHandler([weak](bool enabled) {
        switchToolUpdates(enabled);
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
            DevtoolsSession::setDictation({});
            if (auto s = weak.lock()) {
                s->stopSessionProcessesAtExit();
                s->stopThread();
            }
        });
    return studio;
}

} // namespace zenk
