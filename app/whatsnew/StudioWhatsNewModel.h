#pragma once

#include "whatsnew/WhatsNewHost.h"

#include <QObject>

#include <functional>

namespace zenk {

// The Studio edition's page: the three Studio settings, shown and written directly (each
// switch takes effect at once), the auto-start and badge rows only while Studio is on,
// and "Done". The settings event is recorded by the window manager when the window
// closes, not here.
class StudioWhatsNewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool studioEnabled READ studioEnabled WRITE setStudioEnabled NOTIFY settingsChanged)
    Q_PROPERTY(bool devServerAutoStartEnabled READ devServerAutoStartEnabled WRITE setDevServerAutoStartEnabled NOTIFY settingsChanged)
    Q_PROPERTY(bool studioBadgeEnabled READ studioBadgeEnabled WRITE setStudioBadgeEnabled NOTIFY settingsChanged)
    // Rows 2 and 3 with their dividers.
    Q_PROPERTY(bool showsStudioRows READ studioEnabled NOTIFY settingsChanged)
public:
    StudioWhatsNewModel(WhatsNewSettings& settings, WhatsNewTracker tracker, std::function<void()> finish,
                        QObject* parent = nullptr);

    bool studioEnabled() const { return m_settings.studioEnabled(); }
    void setStudioEnabled(bool on);
    bool devServerAutoStartEnabled() const { return m_settings.devServerAutoStartEnabled(); }
    void setDevServerAutoStartEnabled(bool on);
    bool studioBadgeEnabled() const { return m_settings.studioBadgeEnabled(); }
    void setStudioBadgeEnabled(bool on);

    Q_INVOKABLE void windowShown();
    Q_INVOKABLE void done();

signals:
    void settingsChanged();

private:
    WhatsNewSettings& m_settings;
    WhatsNewTracker m_track;
    std::function<void()> m_finish;
};

} // namespace zenk
