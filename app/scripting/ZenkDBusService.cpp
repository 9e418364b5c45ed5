#include "scripting/ZenkDBusService.h"

#include "scripting/AppScriptHost.h"
#include "scripting/PendingScriptReply.h"
#include "scripting/ScriptCommands.h"
#include "platform/Log.h"
#include "platform/LogSafe.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMetaType>

#include <unistd.h>

#include <algorithm>

namespace zenk {

using namespace scripting;

namespace {
QString inSignature(const ScriptSignature& signature)
{
    return QString(signature.direct ? QStringLiteral("s") : QString())
           + (signature.named ? QStringLiteral("a{sv}") : QString());
}

QString outSignature(const ScriptSignature& signature)
{
    switch (signature.returns) {
    case ScriptResult::Kind::none:
        return {};
    case ScriptResult::Kind::text:
        return QStringLiteral("s");
    case ScriptResult::Kind::record:
        return QStringLiteral("a{sv}");
    }
    return {};
}

// A call as the log shows it: the method and its arguments, each cut short. Text shows
// as text; named arguments show as read (`named`), or by their bus type before reading.
QString callText(const QDBusMessage& message, const QVariantMap* named = nullptr)
{
    QStringList shown;
    for (const QVariant& value : message.arguments()) {
        if (value.typeId() == QMetaType::QString) {
            shown << u'"' + logSafeShort(value.toString(), 80) + u'"';
        } else if (named) {
            QStringList pairs;
            for (auto it = named->constBegin(); it != named->constEnd(); ++it)
                pairs << logSafeShort(it.key(), 40) + QStringLiteral(": \"") + logSafeShort(it.value().toString(), 80) + u'"';
            shown << u'{' + pairs.join(QStringLiteral(", ")) + u'}';
        } else if (value.canConvert<QDBusArgument>()) {
            shown << logSafeShort(value.value<QDBusArgument>().currentSignature(), 40);
        } else {
            shown << QString::fromLatin1(value.typeName() ? value.typeName() : "?");
        }
    }
    return logSafeShort(message.member(), 60) + u'(' + shown.join(QStringLiteral(", ")) + u')';
}

// One line for each call that is refused, whatever refused it: the call, cut short, and why.
void logRefusal(const QString& call, const QString& why)
{
    logLine(QStringLiteral("[Scripting] ") + call + QStringLiteral(" refused: ") + logSafeShort(why, 300));
}

QString describe(const ScriptError& error)
{
    return QStringLiteral("error ") + QString::number(error.number) + QStringLiteral(": ") + error.text;
}

// The longest text a script may hand a command: more than any path the system opens
// (4096 bytes), far less than what would break a child's command line.
constexpr qsizetype longestArgument = 4096;

std::optional<uint> busUid(const QDBusConnection& connection, const QString& sender)
{
    QDBusConnectionInterface* bus = connection.interface();
    if (!bus)
        return std::nullopt;
    const QDBusReply<uint> reply = bus->serviceUid(sender);
    if (!reply.isValid())
        return std::nullopt;
    return reply.value();
}
} // namespace

ZenkDBusService::ZenkDBusService(std::shared_ptr<ScriptHost> host, QObject* parent)
    : QDBusVirtualObject(parent), m_host(std::move(host)), m_ownerUid(::getuid()), m_uidLookup(busUid)
{
    for (auto& command : allScriptCommands()) {
        const QString method = command->method();
        m_commands.emplace(method, std::move(command));
    }
}

ZenkDBusService::~ZenkDBusService() = default;

QString ZenkDBusService::interfaceXml()
{
    QString xml = QStringLiteral("  <interface name=\"dev.zenk.Zenk\">\n");
    for (const auto& command : allScriptCommands()) {
        const ScriptSignature signature = command->signature();
        xml += QStringLiteral("    <method name=\"%1\">\n").arg(command->method());
        if (signature.direct)
            xml += QStringLiteral("      <arg name=\"parameter\" type=\"s\" direction=\"in\"/>\n");
        if (signature.named)
            xml += QStringLiteral("      <arg name=\"arguments\" type=\"a{sv}\" direction=\"in\"/>\n");
        if (signature.returns != ScriptResult::Kind::none)
            xml += QStringLiteral("      <arg name=\"result\" type=\"%1\" direction=\"out\"/>\n").arg(outSignature(signature));
        xml += QStringLiteral("    </method>\n");
    }
    xml += QStringLiteral("  </interface>\n");
    return xml;
}

QString ZenkDBusService::introspect(const QString&) const { return interfaceXml(); }

bool ZenkDBusService::handleMessage(const QDBusMessage& message, const QDBusConnection& connection)
{
    if (message.type() != QDBusMessage::MethodCallMessage)
        return false;
    if (!message.interface().isEmpty() && message.interface() != interfaceName)
        return false;
    const auto found = m_commands.find(message.member());
    if (found == m_commands.end())
        return false;

    // Another user's program may not drive ours, whatever it sends.
    const std::optional<uint> uid = m_uidLookup(connection, message.service());
    if (!uid || *uid != m_ownerUid) {
        const QString denied = QStringLiteral("Only the user running Zenk may call it.");
        logRefusal(callText(message), uid ? QStringLiteral("uid %1: ").arg(*uid) + denied : denied);
        connection.send(message.createErrorReply(QDBusError::AccessDenied, denied));
        return true;
    }

    ScriptCommand& command = *found->second;
    const ScriptSignature signature = command.signature();
    const QString expected = inSignature(signature);
    const QString given = message.signature();
    const bool withoutNamed = signature.named && given == (signature.direct ? QStringLiteral("s") : QString());
    if (given != expected && !withoutNamed) {
        const QString wrong = QStringLiteral("%1 takes (%2), not (%3).").arg(message.member(), expected, given);
        logRefusal(callText(message), wrong);
        connection.send(message.createErrorReply(QDBusError::InvalidArgs, wrong));
        return true;
    }

    ScriptArguments arguments;
    const QVariantList values = message.arguments();
    int next = 0;
    if (signature.direct) {
        const QString direct = values.value(next++).toString();
        if (!direct.isEmpty())
            arguments.direct = direct;
    }
    if (signature.named && next < values.size()) {
        const QVariant named = values.at(next);
        if (named.canConvert<QDBusArgument>())
            arguments.named = qdbus_cast<QVariantMap>(named.value<QDBusArgument>());
        else
            arguments.named = named.toMap();
    }

    // No command takes long text: a longer argument is refused before it can reach a
    // window, a file name or a child's command line.
    qsizetype longest = arguments.direct ? arguments.direct->size() : 0;
    for (const QVariant& value : std::as_const(arguments.named))
        if (value.typeId() == QMetaType::QString)
            longest = std::max(longest, value.toString().size());
    if (longest > longestArgument) {
        const ScriptError tooLong{10, QStringLiteral("The argument is too long (%1 characters; at most %2).")
                                          .arg(longest)
                                          .arg(longestArgument)};
        logRefusal(callText(message, &arguments.named), describe(tooLong));
        connection.send(PendingScriptReply::replyTo(message, std::unexpected(tooLong), signature.returns));
        return true;
    }

    QDBusMessage call = message;
    call.setDelayedReply(true);
    auto reply = std::make_shared<PendingScriptReply>(connection, call, signature.returns);
    ScriptCompletion answer = PendingScriptReply::completion(std::move(reply));
    // The outcome may come from any thread: the call is put into words here.
    command.run(*m_host, arguments, [call = callText(message, &arguments.named), answer = std::move(answer)](ScriptOutcome outcome) {
        if (!outcome)
            logRefusal(call, describe(outcome.error()));
        answer(std::move(outcome));
    });
    return true;
}

std::expected<void, QString> registerAppDBusService(std::shared_ptr<ScriptHost> host)
{
    static ZenkDBusService* registered = nullptr;
    if (registered)
        return {};
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return std::unexpected(QStringLiteral("no session bus: ") + bus.lastError().message());
    if (!host)
        host = std::make_shared<AppScriptHost>();
    auto* object = new ZenkDBusService(std::move(host));
    if (!bus.registerVirtualObject(ZenkDBusService::objectPath, object, QDBusConnection::SingleNode)) {
        delete object;
        return std::unexpected(QStringLiteral("cannot export ") + ZenkDBusService::objectPath + QStringLiteral(": ")
                               + bus.lastError().message());
    }
    if (!bus.registerService(ZenkDBusService::serviceName)) {
        bus.unregisterObject(ZenkDBusService::objectPath);
        delete object;
        return std::unexpected(QStringLiteral("cannot take the bus name ") + ZenkDBusService::serviceName
                               + QStringLiteral(": ") + bus.lastError().message());
    }
    registered = object;
    return {};
}

} // namespace zenk
