#include "services/StartupCoordinator.h"

#include "core/UserDefaults.h"
#include "services/ServicesManager.h"

#include <QCoreApplication>

namespace zenk {

StartupCoordinator& StartupCoordinator::shared()
{
    static StartupCoordinator* instance = [] {
        auto* coordinator = new StartupCoordinator;
        if (QCoreApplication* app = QCoreApplication::instance(); app && coordinator->thread() != app->thread())
            coordinator->moveToThread(app->thread());
        return coordinator;
    }();
    return *instance;
}

void StartupCoordinator::setFinishStartupHandler(std::function<void()> handler) { m_finishStartup = std::move(handler); }

void StartupCoordinator::finishStartup()
{
    if (m_finishStartup) {
        m_finishStartup();
        return;
    }
    ServicesManager::shared().startAll();
}

void StartupCoordinator::setOptionKeyPressed(bool pressed)
{
    if (m_optionKeyPressed == pressed)
        return;
    m_optionKeyPressed = pressed;
    emit optionKeyPressedChanged(pressed);
}

QString storedActivePhpVersion()
{
    return UserDefaults::stringValue(QStringLiteral("activeVersion")).value_or(QStringLiteral("none"));
}

} // namespace zenk
