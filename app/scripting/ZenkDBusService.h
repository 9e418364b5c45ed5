#pragma once

#include "scripting/ScriptCommand.h"

#include <QDBusVirtualObject>
#include <QString>

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace zenk::scripting {
class ScriptHost;
}

namespace zenk {

// The application's object on the session bus: "/dev/zenk/Zenk", interface and bus
// name "dev.zenk.Zenk". Every script command is one method (scripting/ScriptCommands.h);
// the privileged helper's two notices are ActivateService / DeactivateService.
//
// Only callers running as our own user are served (others get AccessDenied). A method's
// arguments are its direct "s" (empty meaning missing) and, for the commands that read
// named arguments, a trailing "a{sv}" (which a caller may leave off). Failures are the
// errors dev.zenk.Zenk.Error10 / Error11 / Error20 with the command's text. Calls are
// served on the main thread; a command whose work takes long answers later, from
// wherever its work ends, through one PendingScriptReply.
class ZenkDBusService : public QDBusVirtualObject {
    Q_OBJECT
public:
    static inline const QString serviceName = QStringLiteral("dev.zenk.Zenk");
    static inline const QString objectPath = QStringLiteral("/dev/zenk/Zenk");
    static inline const QString interfaceName = QStringLiteral("dev.zenk.Zenk");
    static inline const QString missingParameterError = QStringLiteral("dev.zenk.Zenk.Error10");

    // The uid of the process behind a unique bus name; none when the bus cannot tell.
    using UidLookup = std::function<std::optional<uint>(const QDBusConnection&, const QString& sender)>;

    explicit ZenkDBusService(std::shared_ptr<scripting::ScriptHost> host, QObject* parent = nullptr);
    ~ZenkDBusService() override;

    // Whose calls are served (default: the uid this process runs as) and how a caller's
    // uid is found (default: the bus daemon's answer).
    void setOwnerUid(uint uid) { m_ownerUid = uid; }
    void setUidLookup(UidLookup lookup) { m_uidLookup = std::move(lookup); }

    // The interface element this object exports ("<interface name=...>...</interface>").
    static QString interfaceXml();

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    std::shared_ptr<scripting::ScriptHost> m_host;
    std::map<QString, std::unique_ptr<scripting::ScriptCommand>> m_commands;
    uint m_ownerUid;
    UidLookup m_uidLookup;
};

// Exports the object on the session bus and takes the name "dev.zenk.Zenk". `host`
// null: the application's own host. The app calls it once at start; a second call does
// nothing.
std::expected<void, QString> registerAppDBusService(std::shared_ptr<scripting::ScriptHost> host = nullptr);

} // namespace zenk
