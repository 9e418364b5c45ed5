#include "shell/StudioToolsWiring.h"

#include "desktop/DesktopNotifications.h"
#include "desktop/StudioTools.h"
#include "platform/MainThread.h"
#include "services/DevtoolsSwitch.h"
#include "services/ServicesManager.h"
#include "services/ZenkDevtools.h"
#include "studio/DevtoolsOrchestrator.h"
#include "studio/StudioToolUpdates.h"

#include <QCoreApplication>
#include <QThread>

#include <future>

namespace zenk {

namespace {

// Main thread only.
ZenkDevtools* sidecarService()
{
    for (Service* service : ServicesManager::shared().services()) {
        if (auto* sidecar = qobject_cast<ZenkDevtools*>(service))
            return sidecar;
    }
    return nullptr;
}

template <typename T>
T onMain(const std::function<T()>& question)
{
    T answer{};
    runOnMainBlocking([&] { answer = question(); });
    return answer;
}

// Asked from a background task, answered on the studio's own queue.
bool askStudio(const std::weak_ptr<DevtoolsOrchestrator>& weak, bool (DevtoolsOrchestrator::*question)() const)
{
    const auto studio = weak.lock();
    if (!studio)
        return false;
    auto promise = std::make_shared<std::promise<bool>>();
    auto answer = promise->get_future();
    studio->post([promise, weak, question] {
        const auto s = weak.lock();
        promise->set_value(s && (s.get()->*question)());
    });
    return answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready && answer.get();
}

bool waitForStatus(bool active, int timeoutMs)
{
    for (int waited = 0; waited <= timeoutMs; waited += 100) {
        const bool isActive = onMain<bool>([] {
            auto* s = sidecarService();
            return s && s->status() == Status::active;
        });
        if (isActive == active)
            return true;
        QThread::msleep(100);
    }
    return false;
}

} // namespace

void switchToolUpdates(bool studioOn)
{
    if (studioOn)
        BundledToolUpdater::shared().start();
    else
        BundledToolUpdater::shared().stop();
}

void installToolUpdates(const std::shared_ptr<DevtoolsOrchestrator>& studio)
{
    std::weak_ptr<DevtoolsOrchestrator> weak = studio;
    BundledToolUpdater& tools = BundledToolUpdater::shared();
    WidgetUpdater& widget = WidgetUpdater::shared();
    auto broadcast = [weak](const QJsonObject& message) {
        if (const auto s = weak.lock())
            s->post([weak, message] {
                if (const auto live = weak.lock())
                    live->broadcastToAll(message);
            });
    };
    QObject::connect(&tools, &BundledToolUpdater::toolUpdate, &tools, broadcast, Qt::QueuedConnection);
    QObject::connect(&widget, &WidgetUpdater::bundleActivated, &widget, broadcast, Qt::QueuedConnection);
    QObject::connect(&tools, &BundledToolUpdater::notice, &tools,
                     [](const QString& identifier, const QString& title, const QString& body) {
                         DesktopNotifications::shared().post(title, body, {{QStringLiteral("identifier"), identifier}});
                     },
                     Qt::QueuedConnection);

    StudioToolUpdates::hooks().applyPendingUpdates = [] {
        QMetaObject::invokeMethod(&BundledToolUpdater::shared(), [] { BundledToolUpdater::shared().applyPendingUpdatesNow(); },
                                  Qt::QueuedConnection);
    };
    StudioToolUpdates::hooks().bundleMessageFor = [](const QString& version) { return WidgetUpdater::shared().bundleMessageFor(version); };
    StudioToolUpdates::hooks().pendingUpdateMessage = [] { return BundledToolUpdater::shared().pendingUpdateMessage(); };
    tools.setWidgetCheck([] { return WidgetUpdater::shared().checkForUpdate(); });

    BundledToolUpdater::Environment environment;
    environment.sidecarServiceExists = [] { return onMain<bool>([] { return sidecarService() != nullptr; }); };
    environment.sidecarServiceActive = [] {
        return onMain<bool>([] {
            auto* s = sidecarService();
            return s && s->status() == Status::active;
        });
    };
    environment.probe = [] { return ZenkDevtools::probe(); };
    environment.hasActiveStudioWork = [weak] { return askStudio(weak, &DevtoolsOrchestrator::hasActiveStudioWork); };
    environment.anyAgentRunning = [weak] { return askStudio(weak, &DevtoolsOrchestrator::isAnyAgentRunning); };
    environment.killStrayEngines = [] { ZenkDevtools::killStrayOpencode(); };
    environment.sidecar.stop = [weak] {
        runOnMainBlocking([weak] {
            if (const auto s = weak.lock())
                s->handleSidecarStopped();
            if (auto* service = sidecarService())
                service->stop();
        });
        waitForStatus(false, 10000);
    };
    environment.sidecar.start = [] {
        runOnMainBlocking([] {
            if (auto* service = sidecarService()) {
                service->clearLogs();
                service->start();
            }
        });
    };
    environment.sidecar.waitUntilHealthy = [] { return ZenkDevtools::waitUntilHealthy(15000); };
    environment.sidecar.studioOn = [] { return devtoolsSwitch(); };
    tools.setEnvironment(std::move(environment));
}

} // namespace zenk
