#pragma once

#include <QHash>
#include <QObject>
#include <QVariantMap>
#include <QPointer>
#include <QString>
#include <QWindow>

#include <functional>

namespace zenk {

// Brings the application's windows to the front the way the window system allows. On
// X11 asking is enough. On Wayland only a token the compositor issued for a user's action
// does it: one a second launch brought along (its XDG_ACTIVATION_TOKEN or
// DESKTOP_STARTUP_ID), one a notification's click brought, or one asked for the user's
// click in our own window that is in front. Where the compositor still does not give the
// window the focus, a notification offers to bring it forward on a click. Main thread.
class WindowActivation : public QObject {
    Q_OBJECT
public:
    static WindowActivation& shared();

    // A token from outside (a second launch, a notification's click): the next window
    // brought forward within a few seconds uses it.
    void offerToken(const QString& token);
    QString pendingToken() const { return m_pendingToken; }

    // Shows `window`, raises it and asks for the focus with the best token at hand.
    void bringForward(QWindow* window);

    // Told when the compositor kept a window that was asked forward behind (Wayland only).
    // By default a desktop notification says so, and a click on it brings the window
    // forward (see handleNotificationResponse).
    void setRefusedHandler(std::function<void(QWindow*)> handler) { m_refused = std::move(handler); }
    // A click on that notification: brings its window forward with the click's token;
    // false for any other notification.
    bool handleNotificationResponse(const QString& action, const QVariantMap& userInfo);
    // The key of the notification's user information that names the window.
    static QString windowKey() { return QStringLiteral("zenkActivateWindow"); }
    // The time the compositor has to give the window the focus before it counts as refused.
    void setRefusalDelayMs(int ms) { m_refusalDelayMs = ms; }

    // The application's identifier the compositor knows its windows by.
    static QString appId();

private:
    explicit WindowActivation(QObject* parent = nullptr);
    QString takeToken();
    void activateWhenExposed(QWindow* window, const QString& token, int triesLeft);
    void watchForRefusal(QWindow* window);
    bool eventFilter(QObject* watched, QEvent* event) override;
    void postRefusalNotice(QWindow* window);

    QString m_pendingToken;
    qint64 m_pendingSince = 0;
    int m_refusalDelayMs = 1500;
    std::function<void(QWindow*)> m_refused;
    QHash<QString, qint64> m_noticePosted; // window name → when its notice went out
};

} // namespace zenk
