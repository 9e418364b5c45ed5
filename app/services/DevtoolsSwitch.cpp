#include "services/DevtoolsSwitch.h"

#include "core/ZenkConfig.h"
#include "services/ServicesManager.h"

#include <mutex>
#include <optional>

namespace zenk {

namespace {

std::mutex g_switchMutex;
std::optional<bool> g_switch;

std::mutex g_handlerMutex;
std::function<void()> g_sidecarStopped;
std::function<void(bool)> g_switchChanged;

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
    if (enabled)
        ServicesManager::shared().ensureDevtoolsService(nullptr);
    else
        ServicesManager::shared().removeService(QStringLiteral("Zenk Devtools"));
    std::function<void(bool)> handler;
    {
        std::lock_guard lock(g_handlerMutex);
        handler = g_switchChanged;
    }
    if (handler)
        handler(enabled);
}

void setDevtoolsSwitchHandler(std::function<void(bool)> handler)
{
    std::lock_guard lock(g_handlerMutex);
    g_switchChanged = std::move(handler);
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
