#include "desktop/DesktopNotifications.h"

#include "platform/Log.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace zenk {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

} // namespace

DesktopNotifications& DesktopNotifications::shared()
{
    static DesktopNotifications* instance = [] {
        auto* notifications = new DesktopNotifications;
        if (QCoreApplication* app = QCoreApplication::instance(); app && notifications->thread() != app->thread())
            notifications->moveToThread(app->thread());
        return notifications;
    }();
    return *instance;
}

DesktopNotifications::DesktopNotifications(QObject* parent) : QObject(parent) {}

void DesktopNotifications::registerCategory(const QString& category, const QList<QPair<QString, QString>>& actions)
{
    m_categories.insert(category, actions);
}

QList<QPair<QString, QString>> DesktopNotifications::categoryActions(const QString& category) const
{
    return m_categories.value(category);
}

bool DesktopNotifications::connectSignals()
{
    if (m_connected)
        return true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    m_connected = bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                              SLOT(actionInvoked(uint, QString)))
                  && bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                                 SLOT(notificationClosed(uint, uint)));
    // Servers of an older version of the interface never send it: nothing to check.
    bus.connect(kService, kPath, kInterface, QStringLiteral("ActivationToken"), this, SLOT(activationToken(uint, QString)));
    return m_connected;
}

bool DesktopNotifications::post(const QString& title, const QString& body, const QVariantMap& userInfo,
                                const QString& category)
{
    if (!connectSignals()) {
        logLine(QStringLiteral("[Notifications] no session bus: \"%1\" not shown").arg(title));
        return false;
    }
    QStringList actions{QStringLiteral("default"), QStringLiteral("Open")};
    for (const auto& [identifier, actionTitle] : m_categories.value(category))
        actions << identifier << actionTitle;

    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    call << QStringLiteral("Zenk") << uint(0) << QStringLiteral("dev.zenk.Zenk") << title << body << actions
         << QVariantMap{{QStringLiteral("desktop-entry"), QStringLiteral("dev.zenk.Zenk")}} << int(-1);
    // The server answers with the notification's id; its clicks can only come after that.
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, title, userInfo](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<uint> reply = *w;
        if (reply.isError()) {
            logLine(QStringLiteral("[Notifications] \"%1\" not shown: %2").arg(title, reply.error().message()));
            return;
        }
        m_userInfo.insert(reply.value(), userInfo);
        emit posted(reply.value());
    });
    return true;
}

void DesktopNotifications::actionInvoked(uint id, const QString& actionKey)
{
    const auto it = m_userInfo.constFind(id);
    if (it == m_userInfo.cend())
        return;  // another application's notification
    QVariantMap userInfo = *it;
    if (const QString token = m_activationTokens.take(id); !token.isEmpty())
        userInfo.insert(QStringLiteral("activationToken"), token);
    if (m_handler)
        m_handler(actionKey, userInfo);
}

void DesktopNotifications::activationToken(uint id, const QString& token)
{
    if (m_userInfo.contains(id))
        m_activationTokens.insert(id, token);
}

void DesktopNotifications::notificationClosed(uint id, uint)
{
    m_userInfo.remove(id);
    m_activationTokens.remove(id);
}

} // namespace zenk
