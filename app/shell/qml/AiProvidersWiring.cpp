/*
 * Registers two callbacks: one makes an AiProvidersModel under the given parent, the other passes
 * event names to the usage analytics.
 */
#include "AiProvidersWiring.h"

#include "ui/AiProvidersConnection.h"
#include "core/UsageEvents.h"
#include "settings/AiProvidersModel.h"

namespace zenk {

void installAiProvidersConnection()
{
    AiProvidersConnection::setFactory([](QObject* parent) -> QObject* { return new AiProvidersModel(QtSettingsTimer::factory(), parent); });
    AiProvidersConnection::setTracker([](const QString& event) { UsageAnalytics::shared().track(event); });
}

} // namespace zenk
