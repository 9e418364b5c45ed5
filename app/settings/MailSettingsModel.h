#pragma once

#include "settings/SettingsTimer.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace zenk {

class SettingsEnvironment;

// The Mail pane: whether the mail catcher runs and the SMTP port it listens on. A valid
// port (1025–65535) that differs from the saved one is saved at once and the catcher
// restarts once, 1.5 s after the last such change; while the text is not a valid port
// nothing is saved and the row says why.
class MailSettingsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The pane's model comes from SettingsPanes.")
    Q_PROPERTY(QString mailServerPort READ mailServerPort WRITE portFieldChanged NOTIFY portChanged)
    Q_PROPERTY(bool portValid READ portValid NOTIFY portChanged)
    Q_PROPERTY(bool running READ running NOTIFY statusChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusChanged)
public:
    static constexpr int debounceInterval = 1500;

    MailSettingsModel(SettingsEnvironment& environment, SettingsTimerFactory timers, QObject* parent = nullptr);
    ~MailSettingsModel() override;

    QString mailServerPort() const { return m_port; }
    void portFieldChanged(const QString& text);
    bool portValid() const { return m_valid; }
    bool running() const;
    QString statusText() const;
    // The pane is shown: the field as the configuration holds it.
    Q_INVOKABLE void reload();
    Q_INVOKABLE void showMails();
    Q_INVOKABLE void openDocumentation();

signals:
    void portChanged();
    void statusChanged();

private:
    SettingsEnvironment& m_environment;
    std::unique_ptr<SettingsTimer> m_restart;
    QString m_port;
    bool m_valid = true;
};

} // namespace zenk
