#pragma once

#include <QObject>
#include <QString>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QStringList>
#include <QVariantMap>

#include <functional>

namespace zenk {

// The eight system-wide keyboard shortcuts, named as the Shortcuts pane names them. The
// combination recorded there is offered to the xdg-desktop-portal GlobalShortcuts
// interface as each one's preferred trigger; the desktop binds the keys. Without that interface there are no global
// shortcuts, and the log says so once.
class GlobalShortcuts : public QObject {
    Q_OBJECT
public:
    // In registration order.
    static const QStringList& names();
    // A recorded combination ("Ctrl+Shift+K") as the portal's trigger text
    // ("CTRL+SHIFT+k"); "" for none.
    static QString portalTrigger(const QString& sequence);
    // The description the desktop shows for a shortcut.
    static QString description(const QString& name);

    explicit GlobalShortcuts(QObject* parent = nullptr);

    // Registers the shortcuts once, without waiting for the desktop: whether its portal is
    // there is known when it answers (ShortcutsModel hears of it), and the binding
    // follows. `action` runs on the main thread with the name of a pressed shortcut.
    // A combination recorded later is offered to the desktop again at once.
    void registerShortcuts(std::function<void(const QString&)> action);
    bool isRegistered() const { return m_registered; }
    // Whether the desktop's portal was there when the shortcuts were registered.
    bool portalPresent() const { return m_portalPresent; }
    // Runs the action of a shortcut as if it was pressed (unknown names do nothing).
    void trigger(const QString& name);

private slots:
    void portalResponse(uint response, const QVariantMap& results);
    void activated(const QDBusObjectPath& session, const QString& shortcut, qulonglong timestamp,
                   const QVariantMap& options);

private:
    // Sends `message` and hands its reply (or the error of a call that timed out) to `then`.
    void call(const QDBusMessage& message, int timeoutMs, std::function<void(const QDBusMessage&)> then);
    void portalFound(bool present);
    void createSession();
    void bindShortcuts(QString sessionHandle);
    QString requestPath(const QString& token) const;

    std::function<void(const QString&)> m_action;
    bool m_registered = false;
    bool m_loggedMissing = false;
    bool m_portalPresent = false;
    bool m_rebindWanted = false;
    QString m_pendingRequest;
    QString m_sessionHandle;
    enum class Step { none, probe, createSession, bindShortcuts } m_step = Step::none;
};

} // namespace zenk
