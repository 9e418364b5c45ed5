/*
 * Decides when update passes run from a few flags and the start time of the last pass, with no
 * timer or thread of its own. beginCheck() and finishCheck() bracket a pass: the first marks it in
 * flight, the second clears the mark and records the outcome that retryFired() reads later.
 * Nothing here locks, so the calls must come from one thread.
 */
#include "desktop/StudioToolsSchedule.h"

#include "core/UserDefaults.h"
#include "desktop/TypedDefaults.h"
#include "services/DevtoolsSwitch.h"

#include <QVariant>

namespace zenk {

namespace {

qint64 seconds(const QString& key, qint64 fallback)
{
    const QVariant value = UserDefaults::value(key);
    bool ok = false;
    // A stored 0 is kept as no delay; -5, or text such as soon, gives the fallback.
    const qint64 number = value.toLongLong(&ok);
    // The INI store keeps text: "true"/"false" would read as no number anyway.
    return ok && number >= 0 ? number : fallback;
}

} // namespace

ToolUpdateSchedule::Settings ToolUpdateSchedule::current()
{
    Settings s;
    s.enabled = storedBool(QStringLiteral("check_devtools_updates")).value_or(true);
    s.studioOn = devtoolsSwitch();
    s.initialDelay = seconds(QStringLiteral("zenk_tool_update_initial_delay"), 90);
    s.retryDelay = seconds(QStringLiteral("zenk_tool_update_retry_delay"), 600);
    return s;
}

std::optional<qint64> ToolUpdateSchedule::start(const Settings& settings)
{
    stop();
    if (!settings.enabled || !settings.studioOn)
        return std::nullopt;
    m_running = true;
    return settings.initialDelay;
}

void ToolUpdateSchedule::stop()
{
    m_running = false;
    m_retryArmed = false;
}

ToolUpdateSchedule::Action ToolUpdateSchedule::wake() const
{
    if (!m_lastCheck || m_now() - *m_lastCheck >= wakeInterval)
        return Action::check;
    return Action::applyPending;
}

bool ToolUpdateSchedule::beginCheck(const Settings& settings)
{
    if (!settings.enabled || !settings.studioOn || m_inFlight)
        return false;
    m_inFlight = true;
    // Stamped at the start, so a failed pass also counts towards the six hours that wake()
    // measures.
    m_lastCheck = m_now();
    return true;
}

bool ToolUpdateSchedule::finishCheck(bool failed)
{
    m_inFlight = false;
    m_lastCheckFailed = failed;
    return failed;
}

std::optional<qint64> ToolUpdateSchedule::armRetry(const Settings& settings)
{
    if (m_retryArmed)
        return std::nullopt;
    m_retryArmed = true;
    return settings.retryDelay;
}

ToolUpdateSchedule::Action ToolUpdateSchedule::retryFired()
{
    m_retryArmed = false;
    return m_lastCheckFailed ? Action::check : Action::applyPending;
}

} // namespace zenk
