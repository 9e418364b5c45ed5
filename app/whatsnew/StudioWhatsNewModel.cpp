/*
 * Passes three switches straight through to the settings object and keeps no copies, so that
 * object must outlive the model. Each setter writes first and then notifies, so bindings read the
 * new value.
 */
#include "whatsnew/StudioWhatsNewModel.h"

namespace zenk {

StudioWhatsNewModel::StudioWhatsNewModel(WhatsNewSettings& settings, WhatsNewTracker tracker,
                                         std::function<void()> finish, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_track(std::move(tracker))
    , m_finish(std::move(finish))
{
}

void StudioWhatsNewModel::setStudioEnabled(bool on)
{
    // An unchanged value causes neither a write nor a signal.
    if (on == m_settings.studioEnabled())
        return;
    m_settings.setStudioEnabled(on);
    emit settingsChanged();
}

void StudioWhatsNewModel::setDevServerAutoStartEnabled(bool on)
{
    if (on == m_settings.devServerAutoStartEnabled())
        return;
    m_settings.setDevServerAutoStartEnabled(on);
    emit settingsChanged();
}

void StudioWhatsNewModel::setStudioBadgeEnabled(bool on)
{
    if (on == m_settings.studioBadgeEnabled())
        return;
    m_settings.setStudioBadgeEnabled(on);
    emit settingsChanged();
}

void StudioWhatsNewModel::windowShown()
{
    // The tracker and the finish callback are optional; an empty std::function would throw when
    // called.
    if (m_track)
        m_track(QStringLiteral("show_whats_new_studio_window"), {});
}

void StudioWhatsNewModel::done()
{
    if (m_finish)
        m_finish();
}

} // namespace zenk
