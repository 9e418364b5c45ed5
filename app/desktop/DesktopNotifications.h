#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QVariantMap>

#include <functional>

namespace zenk {

// The desktop's notification server (org.freedesktop.Notifications on the session
// bus): posts notifications with their actions and hands each click to the response
// handler (ZenkNotificationCenter) together with the notification's user information.
// The "default" action is a click on the notification itself; a category adds its own
// action buttons to every notification posted in it. A server that hands out a window
// activation token with the click (the "ActivationToken" signal, sent just before the
// action) has it passed along in the user information as "activationToken". Main thread.
class DesktopNotifications : public QObject {
    Q_OBJECT
public:
    using ResponseHandler = std::function<void(const QString& action, const QVariantMap& userInfo)>;

    static DesktopNotifications& shared();
    explicit DesktopNotifications(QObject* parent = nullptr);

    // The actions (identifier, title) of a category; replaces an earlier registration.
    void registerCategory(const QString& category, const QList<QPair<QString, QString>>& actions);
    QList<QPair<QString, QString>> categoryActions(const QString& category) const;
    void setResponseHandler(ResponseHandler handler) { m_handler = std::move(handler); }

    // Hands the notification to the server; false (and a log line) without a session
    // bus. A server that refuses it is logged when it answers.
    bool post(const QString& title, const QString& body, const QVariantMap& userInfo, const QString& category = {});
    // Notifications posted and not closed yet.
    int pendingCount() const { return int(m_userInfo.size()); }

signals:
    // The server took the notification under this id.
    void posted(uint id);

private slots:
    void actionInvoked(uint id, const QString& actionKey);
    void activationToken(uint id, const QString& token);
    void notificationClosed(uint id, uint reason);

private:
    bool connectSignals();
    bool m_connected = false;
    ResponseHandler m_handler;
    QHash<QString, QList<QPair<QString, QString>>> m_categories;
    QHash<uint, QVariantMap> m_userInfo;
    QHash<uint, QString> m_activationTokens;
};

} // namespace zenk
