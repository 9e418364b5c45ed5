#pragma once

#include "settings/SettingsTimer.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace zenk {

class SettingsEnvironment;

// The About pane: the version line, debug mode, the links, and the developer sheet that
// ten clicks on the icon open, each less than half a second after the one before.
class AboutModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The pane's model comes from SettingsPanes.")
    Q_PROPERTY(QString versionText READ versionText CONSTANT)
    Q_PROPERTY(bool showDebugInfo READ showDebugInfo WRITE setShowDebugInfo NOTIFY showDebugInfoChanged)
    Q_PROPERTY(bool debugModeEnabled READ debugModeEnabled WRITE setDebugModeEnabled NOTIFY debugModeEnabledChanged)
    Q_PROPERTY(QString whatsNewMessage READ whatsNewMessage NOTIFY whatsNewMessageChanged)
public:
    static constexpr int debounceInterval = 500;

    AboutModel(SettingsEnvironment& environment, SettingsTimerFactory timers, QObject* parent = nullptr);
    ~AboutModel() override;

    // "Version: 1.2 (Build: 7)", or "Unknown Version" when either is missing.
    static QString versionText(const QString& version, const QString& build);
    QString versionText() const;
    bool showDebugInfo() const { return m_showDebugInfo; }
    void setShowDebugInfo(bool show);
    int numIconClicks() const { return m_clicks; }
    bool debugModeEnabled() const;
    // Why the last "show the tour" did nothing; "" when it showed it.
    QString whatsNewMessage() const { return m_whatsNewMessage; }
    void setDebugModeEnabled(bool on);

    Q_INVOKABLE void iconClicked();
    Q_INVOKABLE void resetWhatsNewTour();
    Q_INVOKABLE void showWhatsNew(bool studioEdition);
    Q_INVOKABLE void openAcknowledgements();
    Q_INVOKABLE void visitWebsite();

signals:
    void showDebugInfoChanged();
    void debugModeEnabledChanged();
    void whatsNewMessageChanged();

private:
    SettingsEnvironment& m_environment;
    std::unique_ptr<SettingsTimer> m_reset;
    int m_clicks = 0;
    bool m_showDebugInfo = false;
    QString m_whatsNewMessage;
};

} // namespace zenk
