/*
 * Registers the application's global shortcuts with the desktop portal over D-Bus and runs an
 * action when one is pressed. The work is a chain of asynchronous steps tracked in m_step:
 * registerShortcuts probes for the interface, createSession asks for a session, and bindShortcuts
 * sends the names with their preferred keys. The portal answers the last two in a Response signal,
 * which portalResponse uses to move to the next step. Presses then arrive in activated and go
 * through trigger to the stored action.
 */
#include "shell/GlobalShortcuts.h"

#include "settings/KeyboardShortcuts.h"

#include "platform/AppEvents.h"
#include "platform/Log.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDBusVariant>
#include <QUuid>

namespace zenk {

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kShortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");

struct PortalShortcut {
    QString id;
    QVariantMap properties;
};

// Writes the D-Bus structure (sa{sv}) that the portal expects for a shortcut. The reading operator
// below must take the fields in the same order.
QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

QString newToken()
{
    // The token becomes the last element of an object path, where D-Bus allows just letters,
    // digits and underscores; Id128 gives the UUID without braces or hyphens.
    return QStringLiteral("zenk_") + QUuid::createUuid().toString(QUuid::Id128);
}

} // namespace

} // namespace zenk

// Has to stand outside the namespace and before the first use of the type with QVariant or the
// D-Bus registration below, hence the namespace closed and opened again.
Q_DECLARE_METATYPE(zenk::PortalShortcut)

namespace zenk {

const QStringList& GlobalShortcuts::names()
{
    static const QStringList list = KeyboardShortcuts::names();
    return list;
}

// Turns a recorded combination into the portal's notation: "Ctrl+Shift+D" becomes "CTRL+SHIFT+d",
// and "Meta+F5" becomes "LOGO+F5". The last piece is the key and those before it must be known
// modifiers; otherwise the result is empty and no preferred key is offered.
QString GlobalShortcuts::portalTrigger(const QString& sequence)
{
    if (sequence.isEmpty())
        return {};
    static const QHash<QString, QString> modifiers = {{QStringLiteral("Ctrl"), QStringLiteral("CTRL")},
                                                      {QStringLiteral("Alt"), QStringLiteral("ALT")},
                                                      {QStringLiteral("Shift"), QStringLiteral("SHIFT")},
                                                      {QStringLiteral("Meta"), QStringLiteral("LOGO")}};
    QStringList parts = sequence.split(QLatin1Char('+'));
    // A "+" key leaves an empty last piece; "Ctrl++" is not a combination we record.
    if (parts.contains(QString()))
        return {};
    const QString key = parts.takeLast();
    QStringList trigger;
    for (const QString& part : parts) {
        if (!modifiers.contains(part))
            return {};
        trigger << modifiers.value(part);
    }
    trigger << (key.size() == 1 ? key.toLower() : key);
    return trigger.join(QLatin1Char('+'));
}

QString GlobalShortcuts::description(const QString& name)
{
    static const QHash<QString, QString> descriptions = {
        {QStringLiteral("openLastSiteInWrenlow"), QStringLiteral("Open the last site in Wrenlow")},
        {QStringLiteral("openLastSiteInTerminal"), QStringLiteral("Open the last site in the terminal")},
        {QStringLiteral("showSites"), QStringLiteral("Show the applications")},
        {QStringLiteral("toggleDumps"), QStringLiteral("Turn dump capture on or off")},
        {QStringLiteral("clearDumps"), QStringLiteral("Clear the dumps")},
        {QStringLiteral("openDumps"), QStringLiteral("Open Insights")},
        {QStringLiteral("openMails"), QStringLiteral("Open the mail")},
        {QStringLiteral("createSite"), QStringLiteral("Create a new application")},
    };
    return descriptions.value(name);
}

GlobalShortcuts::GlobalShortcuts(QObject* parent) : QObject(parent)
{
    // The list needs its own registration besides the element, because bindShortcuts sends a QList
    // of shortcuts as one argument.
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
    // A combination recorded in the Shortcuts pane reaches the desktop without a restart:
    // the session's shortcuts are bound again (after a binding still under way).
    connect(&AppEvents::shared(), &AppEvents::notified, this, [this](const QString& name) {
        // Before there is a session nothing needs doing: the first binding reads the combinations
        // when it runs and so picks up the change.
        if (name != KeyboardShortcuts::changedNotification || m_sessionHandle.isEmpty())
            return;
        if (m_step == Step::none)
            bindShortcuts(m_sessionHandle);
        else
            m_rebindWanted = true;
    });
}

void GlobalShortcuts::trigger(const QString& name)
{
    // Names from the desktop are checked against the known list, so an unknown one never reaches
    // the action.
    if (m_action && names().contains(name))
        m_action(name);
}

void GlobalShortcuts::call(const QDBusMessage& message, int timeoutMs, std::function<void(const QDBusMessage&)> then)
{
    // The portal answers later (or never, when it hangs): the answer is handled when it
    // comes, and the windows go on meanwhile.
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(message, timeoutMs), this);
    // With this object as context, the handler is not run once it has been destroyed. A timeout
    // also ends here, as an error message, so the callers test the reply's type.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, then = std::move(then)] {
        watcher->deleteLater();
        then(watcher->reply());
    });
}

QString GlobalShortcuts::requestPath(const QString& token) const
{
    QString sender = QDBusConnection::sessionBus().baseService();
    // The portal builds the path from the caller's unique bus name without its colon and with dots
    // replaced: ":1.42" becomes "1_42". Working it out beforehand allows listening before the
    // request is sent.
    sender.remove(0, 1).replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

void GlobalShortcuts::registerShortcuts(std::function<void(const QString&)> action)
{
    // The action is replaced at every call, even when registration is done or under way; the check
    // below just keeps a second chain from starting.
    m_action = std::move(action);
    if (m_registered || m_step != Step::none)
        return;
    if (!QDBusConnection::sessionBus().isConnected()) {
        portalFound(false);
        return;
    }
    m_step = Step::probe;
    QDBusMessage get = QDBusMessage::createMethodCall(kPortalService, kPortalPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kShortcutsInterface << QStringLiteral("version");
    call(get, 3000, [this](const QDBusMessage& reply) {
        // The step is cleared before going on, so that when the portal is missing a later
        // registerShortcuts can probe again.
        m_step = Step::none;
        portalFound(reply.type() == QDBusMessage::ReplyMessage);
    });
}

void GlobalShortcuts::portalFound(bool present)
{
    m_portalPresent = present;
    ShortcutsModel::desktopBindingKnown();
    if (present) {
        createSession();
        return;
    }
    if (!m_loggedMissing) {
        logLine(QStringLiteral("[Shortcuts] global keyboard shortcuts are not available: the desktop offers no "
                               "xdg-desktop-portal GlobalShortcuts interface"));
        m_loggedMissing = true;
    }
}

void GlobalShortcuts::createSession()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString token = newToken();
    m_pendingRequest = requestPath(token);
    // Connected before the call is sent, since the portal may emit the Response early and a later
    // connection could miss it.
    bus.connect(kPortalService, m_pendingRequest, kRequestInterface, QStringLiteral("Response"), this,
                SLOT(portalResponse(uint, QVariantMap)));
    QDBusMessage message = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kShortcutsInterface,
                                                          QStringLiteral("CreateSession"));
    message << QVariantMap{{QStringLiteral("handle_token"), token}, {QStringLiteral("session_handle_token"), newToken()}};
    // The request's answer comes as a Response signal after this call's reply.
    m_step = Step::createSession;
    call(message, 5000, [this](const QDBusMessage& reply) {
        // A normal reply means just that the request was accepted; the step stays as it is until
        // portalResponse brings the outcome.
        if (reply.type() == QDBusMessage::ReplyMessage)
            return;
        logLine(QStringLiteral("[Shortcuts] the portal refused a shortcuts session: ") + reply.errorMessage());
        m_step = Step::none;
    });
}

void GlobalShortcuts::bindShortcuts(QString sessionHandle)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Heard once per session, however often its shortcuts are bound.
    if (std::exchange(m_sessionHandle, sessionHandle) != sessionHandle)
        bus.connect(kPortalService, kPortalPath, kShortcutsInterface, QStringLiteral("Activated"), this,
                    SLOT(activated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    const QString token = newToken();
    m_pendingRequest = requestPath(token);
    bus.connect(kPortalService, m_pendingRequest, kRequestInterface, QStringLiteral("Response"), this,
                SLOT(portalResponse(uint, QVariantMap)));
    QList<PortalShortcut> shortcuts;
    for (const QString& name : names()) {
        QVariantMap properties{{QStringLiteral("description"), description(name)}};
        // The combination recorded in the Shortcuts pane is offered as the preferred key;
        // the desktop decides, and the user can change it there.
        if (const QString trigger = portalTrigger(KeyboardShortcuts::combination(name)); !trigger.isEmpty())
            properties.insert(QStringLiteral("preferred_trigger"), trigger);
        shortcuts.append({name, properties});
    }
    QDBusMessage message = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kShortcutsInterface,
                                                          QStringLiteral("BindShortcuts"));
    // The session must travel as an object path: a plain QString would be marshalled as a D-Bus
    // string and not match the method's signature.
    message << QVariant::fromValue(QDBusObjectPath(sessionHandle)) << QVariant::fromValue(shortcuts) << QString()
            << QVariantMap{{QStringLiteral("handle_token"), token}};
    m_step = Step::bindShortcuts;
    call(message, 5000, [this](const QDBusMessage& reply) {
        if (reply.type() == QDBusMessage::ReplyMessage)
            return;
        logLine(QStringLiteral("[Shortcuts] the portal refused the shortcuts: ") + reply.errorMessage());
        m_step = Step::none;
    });
}

void GlobalShortcuts::portalResponse(uint response, const QVariantMap& results)
{
    // Each request has its own path and answers once, so its subscription ends here, before a next
    // step overwrites m_pendingRequest.
    QDBusConnection::sessionBus().disconnect(kPortalService, m_pendingRequest, kRequestInterface,
                                             QStringLiteral("Response"), this, SLOT(portalResponse(uint, QVariantMap)));
    if (response != 0) {
        logLine(QStringLiteral("[Shortcuts] the desktop declined the global shortcuts (response %1)").arg(response));
        m_step = Step::none;
        return;
    }
    if (m_step == Step::createSession) {
        // The handle may arrive as a string or as an object path. A QVariant holding an object
        // path gives an empty toString(), which leads to the second reading.
        QString handle = results.value(QStringLiteral("session_handle")).toString();
        if (handle.isEmpty())
            handle = results.value(QStringLiteral("session_handle")).value<QDBusObjectPath>().path();
        bindShortcuts(handle);
        return;
    }
    if (m_step == Step::bindShortcuts) {
        m_registered = true;
        m_step = Step::none;
        logLine(QStringLiteral("[Shortcuts] %1 global shortcuts registered with the desktop").arg(names().size()));
        // The flag is cleared before binding again, so several changes made during one binding
        // lead to a single new one, which reads the latest combinations.
        if (std::exchange(m_rebindWanted, false))
            bindShortcuts(m_sessionHandle);
    }
}

void GlobalShortcuts::activated(const QDBusObjectPath& session, const QString& shortcut, qulonglong, const QVariantMap&)
{
    // The signal comes from the portal's shared object and names its session, so presses belonging
    // to another session are ignored.
    if (session.path() == m_sessionHandle)
        trigger(shortcut);
}

} // namespace zenk
