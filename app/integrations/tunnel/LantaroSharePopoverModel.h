#pragma once

#include "integrations/tunnel/LantaroShare.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace zenk::tunnel {

// The share popover of one site: one face per phase of its share controller, with the
// texts and actions of that face. The QML only binds.
class LantaroSharePopoverModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the share popover's presenter.")
    // "idle", "starting", "stopping", "running" or "failed"
    Q_PROPERTY(QString face READ face NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(QString progressText READ progressText NOTIFY changed)
    Q_PROPERTY(QString publicURL READ publicURL NOTIFY changed)
    Q_PROPERTY(QString openTip READ openTip NOTIFY changed)
    Q_PROPERTY(bool showDashboard READ showDashboard NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
public:
    struct Hooks {
        std::function<void(const QUrl&)> openUrl;
        std::function<void(const QString&)> copyText;
        // Opens the settings window on the Sharing pane.
        std::function<void()> showSharingSettings;
    };

    LantaroSharePopoverModel(LantaroShareController* controller, Hooks hooks, QObject* parent = nullptr);

    QString face() const;
    QString title() const;
    QString subtitle() const;
    QString progressText() const;
    QString publicURL() const;
    QString openTip() const { return QStringLiteral("Open %1 in your browser").arg(publicURL()); }
    bool showDashboard() const;
    QString message() const;

    Q_INVOKABLE void start();
    Q_INVOKABLE void stop();
    Q_INVOKABLE void openPublicURL();
    Q_INVOKABLE void openDashboard();
    Q_INVOKABLE void copyURL();
    Q_INVOKABLE void openSettings();

signals:
    void changed();
    void closeRequested();

private:
    void open(const QString& text);

    QPointer<LantaroShareController> m_controller;
    Hooks m_hooks;
};

} // namespace zenk::tunnel
