/*
 * Backs the About pane: it formats the version line, counts icon clicks towards the debug sheet,
 * and passes tour and link requests to the SettingsEnvironment. Debug mode is read from and
 * written to the shared AppState, while the click count, sheet flag and tour message are kept
 * here.
 */
#include "settings/AboutModel.h"

#include "core/UserDefaults.h"
#include "desktop/AppState.h"
#include "settings/SettingsEnvironment.h"

#include <QUrl>

namespace zenk {

AboutModel::AboutModel(SettingsEnvironment& environment, SettingsTimerFactory timers, QObject* parent)
    : QObject(parent), m_environment(environment), m_reset(timers())
{
    // The model holds no copy of the flag, so this relay is what tells the pane of a change,
    // whether made here or elsewhere.
    connect(&AppState::shared(), &AppState::debugModeEnabledChanged, this, &AboutModel::debugModeEnabledChanged);
}

AboutModel::~AboutModel() = default;

QString AboutModel::versionText(const QString& version, const QString& build)
{
    if (version.isEmpty() || build.isEmpty())
        return QStringLiteral("Unknown Version");
    // Both values go into one arg() call, so a "%2" inside the version is not taken for a place
    // marker.
    return QStringLiteral("Version: %1 (Build: %2)").arg(version, build);
}

QString AboutModel::versionText() const
{
    return versionText(m_environment.version(), m_environment.build());
}

void AboutModel::setShowDebugInfo(bool show)
{
    if (show == m_showDebugInfo)
        return;
    m_showDebugInfo = show;
    emit showDebugInfoChanged();
}

bool AboutModel::debugModeEnabled() const
{
    return AppState::shared().debugModeEnabled();
}

void AboutModel::setDebugModeEnabled(bool on)
{
    AppState::shared().setDebugModeEnabled(on);
}

void AboutModel::iconClicked()
{
    // Click 9 only counts; click 10 raises the flag. Further clicks before the count is reset
    // raise it and notify again, so a sheet closed midway reopens.
    ++m_clicks;
    if (m_clicks >= 10) {
        m_showDebugInfo = true;
        emit showDebugInfoChanged();
    }
    m_reset->start(debounceInterval, [this] { m_clicks = 0; });
}

void AboutModel::resetWhatsNewTour()
{
    UserDefaults::remove(QStringLiteral("whats_new_last_seen_version"));
}

void AboutModel::showWhatsNew(bool studioEdition)
{
    // Success gives an empty message, which also clears the reason left by an earlier failure.
    const QString message = m_environment.showWhatsNew(studioEdition)
                                ? QString()
                                : QStringLiteral("This build of Zenk has no what's-new tour to show.");
    if (message == m_whatsNewMessage)
        return;
    m_whatsNewMessage = message;
    emit whatsNewMessageChanged();
}

void AboutModel::openAcknowledgements()
{
    m_environment.openUrl(QUrl(QStringLiteral("https://zenk.dev/acknowledgements")));
}

void AboutModel::visitWebsite()
{
    m_environment.openUrl(QUrl(QStringLiteral("https://zenk.dev?ref=zenk")));
}

} // namespace zenk
