#include "services/DevtoolsSwitch.h"

#include "core/ZenkConfig.h"
#include "services/ServicesManager.h"
#include "services/ZenkDevtools.h"

#include <mutex>
#include <optional>

namespace zenk {

namespace {

std::mutex g_switchMutex;
std::optional<bool> g_switch;

std::mutex g_handlerMutex;
std::function<void()> g_sidecarStopped;
std::function<void(bool)> g_switchChanged;
DevtoolsHandOver g_handOver;

} // namespace

bool devtoolsSwitch()
{
    std::lock_guard lock(g_switchMutex);
    if (!g_switch)
        g_switch = ZenkConfig::load().studio;
    return *g_switch;
}

void setDevtoolsEnabled(bool enabled)
{
    {
        std::lock_guard lock(g_switchMutex);
        const bool current = g_switch ? *g_switch : ZenkConfig::load().studio;
        g_switch = enabled;
        if (current == enabled)
            return;
    }
    ZenkConfig::update([enabled](ZenkConfig& config) { config.studio = enabled; });
    std::function<void(bool)> handler;
    DevtoolsHandOver handOver;
    {
        std::lock_guard lock(g_handlerMutex);
        handler = g_switchChanged;
        handOver = g_handOver;
    }
    ServicesManager& manager = ServicesManager::shared();
    if (enabled) {
        manager.ensureDevtoolsService(handOver.take ? handOver.take() : nullptr);
    } else {
        Service* running = manager.service(QStringLiteral("Zenk Devtools"));
        if (qobject_cast<ZenkDevtools*>(running) && handOver.adopt && handOver.adopt(running))
            manager.detachService(running);
        else
            manager.removeService(QStringLiteral("Zenk Devtools"));
    }
    if (handler)
        handler(enabled);
}

void setDevtoolsSwitchHandler(std::function<void(bool)> handler)
{
    std::lock_guard lock(g_handlerMutex);
    g_switchChanged = std::move(handler);
}

void setDevtoolsHandOver(DevtoolsHandOver handOver)
{
    std::lock_guard lock(g_handlerMutex);
    g_handOver = std::move(handOver);
}

void resetDevtoolsSwitch()
{
    std::lock_guard lock(g_switchMutex);
    g_switch.reset();
}

void setSidecarStoppedHandler(std::function<void()> handler)
{
    std::lock_guard lock(g_handlerMutex);
    g_sidecarStopped = std::move(handler);
}

void notifySidecarStopped()
{
    std::function<void()> handler;
    {
        std::lock_guard lock(g_handlerMutex);
        handler = g_sidecarStopped;
    }
    if (handler)
        handler();
}

} // namespace zenk
