#include "shell/ShellApiEnvironment.h"

#include "desktop/AppState.h"
#include "desktop/DesktopNotifications.h"

namespace zenk {

ShellApiEnvironment::ShellApiEnvironment(AppState& state) : m_state(&state) {}

bool ShellApiEnvironment::interceptDumps() const
{
    return m_state ? m_state->interceptDumps() : AppApiEnvironment::interceptDumps();
}

void ShellApiEnvironment::setInterceptDumps(bool value)
{
    if (m_state)
        m_state->setInterceptDumps(value);
}

void ShellApiEnvironment::syncInterceptDumpsFromConfig()
{
    if (m_state)
        m_state->syncInterceptDumpsFromConfig();
}

bool ShellApiEnvironment::watchViaCLI() const
{
    return m_state && m_state->watchViaCLI();
}

double ShellApiEnvironment::minimumQueryDuration() const
{
    return m_state ? m_state->minimumQueryDuration() : 0;
}

void ShellApiEnvironment::setPayloadFilter(const QString& filter)
{
    if (m_state)
        m_state->setPayloadFilter(filter);
}

void ShellApiEnvironment::postUserNotification(const QString& title, const QString& body, const QVariantMap& userInfo)
{
    DesktopNotifications::shared().post(title, body, userInfo);
}

} // namespace zenk
