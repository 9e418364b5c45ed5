#include "settings/DebuggerSettingsModel.h"

#include "core/UsageEvents.h"
#include "desktop/AppState.h"
#include "settings/ProfilerData.h"
#include "settings/SettingsEnvironment.h"

#include <QUrl>

namespace zenk {

DebuggerSettingsModel::DebuggerSettingsModel(SettingsEnvironment& environment, QString profilerFolder, QObject* parent)
    : QObject(parent), m_environment(environment), m_folder(std::move(profilerFolder))
{
    connect(&AppState::shared(), &AppState::detectBreakpointsChanged, this,
            &DebuggerSettingsModel::detectBreakpointsChanged);
}

bool DebuggerSettingsModel::detectBreakpoints() const
{
    return AppState::shared().detectBreakpoints();
}

void DebuggerSettingsModel::setDetectBreakpoints(bool on)
{
    AppState::shared().setDetectBreakpoints(on);
}

void DebuggerSettingsModel::shown()
{
    trackEvent(QStringLiteral("open_debugger_settings"));
}

void DebuggerSettingsModel::clearProfilerData()
{
    const auto cleared = zenk::clearProfilerData(m_folder);
    const QString message =
        cleared ? QString() : QStringLiteral("The profiler data was not cleared: %1.").arg(cleared.error());
    if (message == m_clearMessage)
        return;
    m_clearMessage = message;
    emit clearMessageChanged();
}

void DebuggerSettingsModel::learnAboutXdebug()
{
    m_environment.openUrl(QUrl(QStringLiteral("https://zenk.dev/docs/xdebug")));
}

void DebuggerSettingsModel::learnAboutProfiler()
{
    m_environment.openUrl(QUrl(QStringLiteral("https://zenk.dev/docs/1/advanced-usage/profiler?ref=zenk")));
}

} // namespace zenk
