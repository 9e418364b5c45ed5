#pragma once

#include "settings/SettingsTimer.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace zenk {

class SettingsEnvironment;

// The Advanced pane's port of the internal API server. The text is checked 1.5 s after
// the last edit; a new port is first bound once on loopback, so one that is taken or not
// ours is refused and the old port stays; an accepted one is saved, the nginx pieces that
// point at it are rewritten and reloaded, and 1.5 s later the server and the mail catcher
// restart on it. The row restarts the server too when it runs on another port than the
// one configured (a restart cancelled by a later edit, a failed bind at launch).
class ZenkServerPortRow : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The row's model comes from SettingsPanes.")
    Q_PROPERTY(QString port READ port WRITE portTextChanged NOTIFY portChanged)
    Q_PROPERTY(bool isRestarting READ isRestarting NOTIFY stateChanged)
    Q_PROPERTY(bool serverActive READ serverActive NOTIFY stateChanged)
    Q_PROPERTY(QString helpText READ helpText NOTIFY stateChanged)
    Q_PROPERTY(bool showAlert READ showAlert NOTIFY alertChanged)
    Q_PROPERTY(QString alertTitle READ alertTitle CONSTANT)
    Q_PROPERTY(QString alertMessage READ alertMessage NOTIFY alertChanged)
public:
    static constexpr int debounceInterval = 1500;
    static constexpr int restartingInterval = 2000;

    ZenkServerPortRow(SettingsEnvironment& environment, SettingsTimerFactory timers, QObject* parent = nullptr);
    ~ZenkServerPortRow() override;

    QString port() const { return m_port; }
    // Every change of the field's text.
    void portTextChanged(const QString& text);
    bool isRestarting() const { return m_restarting; }
    bool serverActive() const;
    QString helpText() const;
    bool showAlert() const { return m_showAlert; }
    QString alertTitle() const { return QStringLiteral("Invalid Port"); }
    QString alertMessage() const { return m_alertMessage; }
    Q_INVOKABLE void dismissAlert();
    // The field as the configuration holds it, with nothing pending (the pane shown anew).
    Q_INVOKABLE void reload();

    // The steps, reachable for tests.
    void validate(const QString& text);
    void applyPort(quint16 port);
    void restartServer(quint16 port);

signals:
    void portChanged();
    void stateChanged();
    void alertChanged();

private:
    void alert(const QString& message);
    SettingsEnvironment& m_environment;
    std::unique_ptr<SettingsTimer> m_debounce;
    std::unique_ptr<SettingsTimer> m_restartingReset;
    QString m_port;
    bool m_restarting = false;
    bool m_showAlert = false;
    QString m_alertMessage;
};

} // namespace zenk
