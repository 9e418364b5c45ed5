#include "platform/helperproto/Messages.h"

#include "platform/helperproto/LocalAuthorityCertificate.h"

#include <QJsonArray>
#include <QRegularExpression>

namespace zenk {

using namespace coding;

#define ZENK_TRY(var, expr)                       \
    auto var##_result = (expr);                   \
    if (!var##_result)                            \
        return std::unexpected(var##_result.error()); \
    auto var = std::move(*var##_result)

static const QString kStandard = QStringLiteral("standardCommand");
static const QString kAuthorized = QStringLiteral("authorizedCommand");

static DecodingError unknownCase(const QString& name)
{
    return dataCorrupted(QStringLiteral("Cannot initialize from invalid case \"%1\".").arg(name));
}

static Decoded<QJsonValue> payloadAt(const DecodedCase& c, int index)
{
    const QString key = QStringLiteral("_%1").arg(index);
    if (!c.payload.contains(key))
        return std::unexpected(keyNotFound(key));
    return c.payload.value(key);
}

// ---- AllowedCommand

QJsonObject AllowedCommand::toJson() const
{
    QJsonObject o;
    if (customCommand)
        o.insert(QStringLiteral("customCommand"), *customCommand);
    if (environment)
        o.insert(QStringLiteral("environment"), encodeStringMap(*environment));
    if (workingDirectory)
        o.insert(QStringLiteral("workingDirectory"), *workingDirectory);
    return o;
}

Decoded<AllowedCommand> AllowedCommand::fromJson(const QJsonValue& value)
{
    ZENK_TRY(o, object(value));
    ZENK_TRY(custom, optionalString(o, QStringLiteral("customCommand")));
    ZENK_TRY(env, optionalStringMap(o, QStringLiteral("environment")));
    ZENK_TRY(wd, optionalString(o, QStringLiteral("workingDirectory")));
    return AllowedCommand{custom, env, wd};
}

// ---- Authorization

QJsonValue Authorization::toJson() const
{
    return QString::fromLatin1(externalForm.toBase64());
}

Decoded<Authorization> Authorization::fromJson(const QJsonValue& value)
{
    if (!value.isString())
        return std::unexpected(typeMismatch(QStringLiteral("Expected authorization data.")));
    auto decoded = QByteArray::fromBase64Encoding(value.toString().toLatin1(),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != size)
        return std::unexpected(dataCorrupted(QStringLiteral("Authorization data is not a %1-byte external form.").arg(size)));
    return Authorization{decoded.decoded};
}

// ---- AllowedCommandMessage

AllowedCommandMessage AllowedCommandMessage::standardCommand(AllowedCommand command)
{
    return AllowedCommandMessage{Case::standardCommand, std::move(command), std::nullopt};
}

AllowedCommandMessage AllowedCommandMessage::authorizedCommand(AllowedCommand command, Authorization authorization)
{
    return AllowedCommandMessage{Case::authorizedCommand, std::move(command), std::move(authorization)};
}

QJsonObject AllowedCommandMessage::toJson() const
{
    if (kind == Case::standardCommand)
        return encodeCase(kStandard, QJsonArray{command.toJson()});
    return encodeCase(kAuthorized,
                      QJsonArray{command.toJson(), authorization ? authorization->toJson() : QJsonValue(QString())});
}

Decoded<AllowedCommandMessage> AllowedCommandMessage::fromJson(const QJsonValue& value)
{
    ZENK_TRY(c, decodeCase(value));
    if (c.name == kStandard) {
        ZENK_TRY(p0, payloadAt(c, 0));
        ZENK_TRY(cmd, AllowedCommand::fromJson(p0));
        return standardCommand(std::move(cmd));
    }
    if (c.name == kAuthorized) {
        ZENK_TRY(p0, payloadAt(c, 0));
        ZENK_TRY(cmd, AllowedCommand::fromJson(p0));
        ZENK_TRY(p1, payloadAt(c, 1));
        ZENK_TRY(auth, Authorization::fromJson(p1));
        return authorizedCommand(std::move(cmd), std::move(auth));
    }
    return std::unexpected(unknownCase(c.name));
}

// ---- AllowedCommandReply

QJsonObject AllowedCommandReply::toJson() const
{
    QJsonObject o{{QStringLiteral("terminationStatus"), terminationStatus}};
    if (standardOutput)
        o.insert(QStringLiteral("standardOutput"), *standardOutput);
    if (standardError)
        o.insert(QStringLiteral("standardError"), *standardError);
    return o;
}

Decoded<AllowedCommandReply> AllowedCommandReply::fromJson(const QJsonValue& value)
{
    ZENK_TRY(o, object(value));
    ZENK_TRY(status, requiredInt32(o, QStringLiteral("terminationStatus")));
    ZENK_TRY(out, optionalString(o, QStringLiteral("standardOutput")));
    ZENK_TRY(err, optionalString(o, QStringLiteral("standardError")));
    return AllowedCommandReply{status, out, err};
}

// ---- AllowedCommandError

QString allowedCommandErrorName(AllowedCommandError error)
{
    return error == AllowedCommandError::authorizationFailed ? QStringLiteral("authorizationFailed")
                                                             : QStringLiteral("authorizationNotRequested");
}

QJsonObject allowedCommandErrorToJson(AllowedCommandError error)
{
    return encodeCase(allowedCommandErrorName(error));
}

Decoded<AllowedCommandError> allowedCommandErrorFromJson(const QJsonValue& value)
{
    ZENK_TRY(c, decodeCase(value));
    if (c.name == QLatin1String("authorizationFailed"))
        return AllowedCommandError::authorizationFailed;
    if (c.name == QLatin1String("authorizationNotRequested"))
        return AllowedCommandError::authorizationNotRequested;
    return std::unexpected(unknownCase(c.name));
}

// ---- MonitorProcessCommand

QJsonObject MonitorProcessCommand::toJson() const
{
    return QJsonObject{{QStringLiteral("name"), name},
                       {QStringLiteral("command"), command},
                       {QStringLiteral("launchPathURL"), encodeFileURL(launchPathURL)},
                       {QStringLiteral("environment"), encodeStringMap(environment)}};
}

Decoded<MonitorProcessCommand> MonitorProcessCommand::fromJson(const QJsonValue& value)
{
    ZENK_TRY(o, object(value));
    ZENK_TRY(name, requiredString(o, QStringLiteral("name")));
    ZENK_TRY(command, requiredString(o, QStringLiteral("command")));
    if (!o.contains(QStringLiteral("launchPathURL")))
        return std::unexpected(keyNotFound(QStringLiteral("launchPathURL")));
    ZENK_TRY(launch, decodeFileURL(o.value(QStringLiteral("launchPathURL"))));
    ZENK_TRY(env, requiredStringMap(o, QStringLiteral("environment")));
    return MonitorProcessCommand{name, command, launch, env};
}

template <class Message, class Inner>
static Decoded<Message> decodeSingleCase(const QJsonValue& value)
{
    ZENK_TRY(c, decodeCase(value));
    if (c.name != kStandard)
        return std::unexpected(unknownCase(c.name));
    ZENK_TRY(p0, payloadAt(c, 0));
    ZENK_TRY(inner, Inner::fromJson(p0));
    return Message{std::move(inner)};
}

MonitorProcessCommandMessage MonitorProcessCommandMessage::standardCommand(MonitorProcessCommand command)
{
    return MonitorProcessCommandMessage{std::move(command)};
}

QJsonObject MonitorProcessCommandMessage::toJson() const
{
    return encodeCase(kStandard, QJsonArray{command.toJson()});
}

Decoded<MonitorProcessCommandMessage> MonitorProcessCommandMessage::fromJson(const QJsonValue& value)
{
    return decodeSingleCase<MonitorProcessCommandMessage, MonitorProcessCommand>(value);
}

// ---- MonitorProcessReply

QJsonObject MonitorProcessReply::toJson() const
{
    QJsonObject o{{QStringLiteral("status"), status}, {QStringLiteral("isSuccessful"), isSuccessful}};
    if (output)
        o.insert(QStringLiteral("output"), *output);
    if (pid)
        o.insert(QStringLiteral("pid"), *pid);
    return o;
}

Decoded<MonitorProcessReply> MonitorProcessReply::fromJson(const QJsonValue& value)
{
    ZENK_TRY(o, object(value));
    ZENK_TRY(status, requiredInt32(o, QStringLiteral("status")));
    ZENK_TRY(ok, requiredBool(o, QStringLiteral("isSuccessful")));
    ZENK_TRY(output, optionalString(o, QStringLiteral("output")));
    ZENK_TRY(pid, optionalInt32(o, QStringLiteral("pid")));
    return MonitorProcessReply{status, ok, output, pid};
}

// ---- ProcessLog

QJsonObject ProcessLogCommand::toJson() const
{
    return QJsonObject{{QStringLiteral("name"), name}};
}

Decoded<ProcessLogCommand> ProcessLogCommand::fromJson(const QJsonValue& value)
{
    ZENK_TRY(o, object(value));
    ZENK_TRY(name, requiredString(o, QStringLiteral("name")));
    return ProcessLogCommand{name};
}

ProcessLogCommandMessage ProcessLogCommandMessage::standardCommand(ProcessLogCommand command)
{
    return ProcessLogCommandMessage{std::move(command)};
}

QJsonObject ProcessLogCommandMessage::toJson() const
{
    return encodeCase(kStandard, QJsonArray{command.toJson()});
}

Decoded<ProcessLogCommandMessage> ProcessLogCommandMessage::fromJson(const QJsonValue& value)
{
    return decodeSingleCase<ProcessLogCommandMessage, ProcessLogCommand>(value);
}

QJsonObject ProcessLogCommandMessageReply::toJson() const
{
    return QJsonObject{{QStringLiteral("log"), log}};
}

Decoded<ProcessLogCommandMessageReply> ProcessLogCommandMessageReply::fromJson(const QJsonValue& value)
{
    ZENK_TRY(o, object(value));
    ZENK_TRY(log, requiredString(o, QStringLiteral("log")));
    return ProcessLogCommandMessageReply{log};
}

// ---- SetPort

QJsonObject SetPortCommand::toJson() const
{
    return QJsonObject{{QStringLiteral("port"), double(port)}};
}

Decoded<SetPortCommand> SetPortCommand::fromJson(const QJsonValue& value)
{
    ZENK_TRY(o, object(value));
    ZENK_TRY(port, requiredInt(o, QStringLiteral("port")));
    return SetPortCommand{port};
}

SetPortCommandMessage SetPortCommandMessage::standardCommand(SetPortCommand command)
{
    return SetPortCommandMessage{std::move(command)};
}

QJsonObject SetPortCommandMessage::toJson() const
{
    return encodeCase(kStandard, QJsonArray{command.toJson()});
}

Decoded<SetPortCommandMessage> SetPortCommandMessage::fromJson(const QJsonValue& value)
{
    return decodeSingleCase<SetPortCommandMessage, SetPortCommand>(value);
}

QJsonObject SetPortCommandMessageReply::toJson() const
{
    QJsonObject o;
    if (log)
        o.insert(QStringLiteral("log"), *log);
    return o;
}

Decoded<SetPortCommandMessageReply> SetPortCommandMessageReply::fromJson(const QJsonValue& value)
{
    ZENK_TRY(o, object(value));
    ZENK_TRY(log, optionalString(o, QStringLiteral("log")));
    return SetPortCommandMessageReply{log};
}

// ---- FileURLMessage

QJsonValue FileURLMessage::toJson() const
{
    return encodeFileURL(path);
}

Decoded<FileURLMessage> FileURLMessage::fromJson(const QJsonValue& value)
{
    ZENK_TRY(path, decodeFileURL(value));
    return FileURLMessage{path};
}

// ---- HelperVersionReply

QJsonObject HelperVersionReply::toJson() const
{
    return QJsonObject{{QStringLiteral("version"), version.rawValue()}};
}

Decoded<HelperVersionReply> HelperVersionReply::fromJson(const QJsonValue& value)
{
    ZENK_TRY(o, object(value));
    ZENK_TRY(text, requiredString(o, QStringLiteral("version")));
    auto version = HelperVersion::parse(text);
    if (!version)
        return std::unexpected(dataCorrupted(version.error()));
    return HelperVersionReply{*version};
}

// ---- UserServicesFolderReply

QJsonObject UserServicesFolderReply::toJson() const
{
    return QJsonObject{{QStringLiteral("path"), path}};
}

Decoded<UserServicesFolderReply> UserServicesFolderReply::fromJson(const QJsonValue& value)
{
    ZENK_TRY(o, object(value));
    ZENK_TRY(path, requiredString(o, QStringLiteral("path")));
    if (!path.startsWith(u'/'))
        return std::unexpected(dataCorrupted(QStringLiteral("Folder path is not absolute: %1").arg(path)));
    return UserServicesFolderReply{path};
}

// ---- local host names

bool isLocalSiteHostName(const QString& name)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("(?:[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?\\.)+test")));
    return name.size() <= 253 && pattern.match(name).hasMatch();
}

QJsonObject LocalHostNamesMessage::toJson() const
{
    return QJsonObject{{QStringLiteral("hostNames"), QJsonArray::fromStringList(hostNames)}};
}

Decoded<LocalHostNamesMessage> LocalHostNamesMessage::fromJson(const QJsonValue& value)
{
    ZENK_TRY(o, object(value));
    const QJsonValue names = o.value(QStringLiteral("hostNames"));
    if (names.isUndefined())
        return std::unexpected(keyNotFound(QStringLiteral("hostNames")));
    if (!names.isArray())
        return std::unexpected(typeMismatch(QStringLiteral("Expected to decode Array for key hostNames")));
    const QJsonArray array = names.toArray();
    if (array.size() > maxCount)
        return std::unexpected(dataCorrupted(QStringLiteral("More than %1 host names").arg(maxCount)));
    LocalHostNamesMessage message;
    for (const QJsonValue& entry : array) {
        if (!entry.isString())
            return std::unexpected(typeMismatch(QStringLiteral("Expected to decode String in hostNames")));
        const QString name = entry.toString();
        if (!isLocalSiteHostName(name))
            return std::unexpected(dataCorrupted(QStringLiteral("Not a host name of the local domain: %1").arg(name)));
        message.hostNames.append(name);
    }
    return message;
}

QString LocalHostNamesReply::routeName(Route route)
{
    switch (route) {
    case Route::resolved:
        return QStringLiteral("resolved");
    case Route::networkManager:
        return QStringLiteral("networkManager");
    case Route::hosts:
        break;
    }
    return QStringLiteral("hosts");
}

QJsonObject LocalHostNamesReply::toJson() const
{
    return QJsonObject{{QStringLiteral("route"), routeName(route)}};
}

Decoded<LocalHostNamesReply> LocalHostNamesReply::fromJson(const QJsonValue& value)
{
    ZENK_TRY(o, object(value));
    ZENK_TRY(name, requiredString(o, QStringLiteral("route")));
    for (Route route : {Route::resolved, Route::networkManager, Route::hosts}) {
        if (routeName(route) == name)
            return LocalHostNamesReply{route};
    }
    return std::unexpected(dataCorrupted(QStringLiteral("Unknown route %1").arg(name)));
}

// ---- the local certificate authority

QJsonObject LocalAuthorityMessage::toJson() const
{
    return QJsonObject{{QStringLiteral("certificate"), QString::fromLatin1(certificate)}};
}

Decoded<LocalAuthorityMessage> LocalAuthorityMessage::fromJson(const QJsonValue& value)
{
    ZENK_TRY(o, object(value));
    ZENK_TRY(text, requiredString(o, QStringLiteral("certificate")));
    const QByteArray pem = text.toUtf8();
    if (auto read = LocalAuthorityCertificate::read(pem); !read)
        return std::unexpected(dataCorrupted(QStringLiteral("Not a certificate: ") + read.error()));
    return LocalAuthorityMessage{pem};
}

QJsonObject LocalAuthorityReply::toJson() const
{
    return QJsonObject{{QStringLiteral("path"), path}};
}

Decoded<LocalAuthorityReply> LocalAuthorityReply::fromJson(const QJsonValue& value)
{
    ZENK_TRY(o, object(value));
    ZENK_TRY(path, requiredString(o, QStringLiteral("path")));
    if (!path.startsWith(u'/'))
        return std::unexpected(dataCorrupted(QStringLiteral("Path is not absolute: %1").arg(path)));
    return LocalAuthorityReply{path};
}

// ---- watching monitored processes

QJsonObject MonitoredProcessState::toJson() const
{
    return QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("pid"), pid}, {QStringLiteral("isRunning"), isRunning}};
}

Decoded<MonitoredProcessState> MonitoredProcessState::fromJson(const QJsonValue& value)
{
    ZENK_TRY(o, object(value));
    ZENK_TRY(name, requiredString(o, QStringLiteral("name")));
    ZENK_TRY(pid, requiredInt32(o, QStringLiteral("pid")));
    ZENK_TRY(running, requiredBool(o, QStringLiteral("isRunning")));
    return MonitoredProcessState{name, pid, running};
}

QJsonObject WatchMonitoredProcessesReply::toJson() const
{
    QJsonArray list;
    for (const MonitoredProcessState& process : processes)
        list.append(process.toJson());
    return QJsonObject{{QStringLiteral("processes"), list}};
}

Decoded<WatchMonitoredProcessesReply> WatchMonitoredProcessesReply::fromJson(const QJsonValue& value)
{
    ZENK_TRY(o, object(value));
    const QString key = QStringLiteral("processes");
    if (!o.contains(key))
        return std::unexpected(keyNotFound(key));
    if (!o.value(key).isArray())
        return std::unexpected(typeMismatch(QStringLiteral("Expected to decode Array but found another type.")));
    WatchMonitoredProcessesReply reply;
    for (const QJsonValue& entry : o.value(key).toArray()) {
        ZENK_TRY(process, MonitoredProcessState::fromJson(entry));
        reply.processes.append(process);
    }
    return reply;
}

QJsonObject MonitoredProcessEvent::toJson() const
{
    static const QString kinds[] = {QStringLiteral("started"), QStringLiteral("ended"), QStringLiteral("taken")};
    QJsonObject o{{QStringLiteral("event"), kinds[int(kind)]}, {QStringLiteral("name"), name}, {QStringLiteral("pid"), pid}};
    if (exitStatus)
        o.insert(QStringLiteral("exitStatus"), *exitStatus);
    if (by)
        o.insert(QStringLiteral("by"), *by);
    return o;
}

Decoded<MonitoredProcessEvent> MonitoredProcessEvent::fromJson(const QJsonValue& value)
{
    ZENK_TRY(o, object(value));
    ZENK_TRY(kindText, requiredString(o, QStringLiteral("event")));
    ZENK_TRY(name, requiredString(o, QStringLiteral("name")));
    ZENK_TRY(pid, requiredInt32(o, QStringLiteral("pid")));
    ZENK_TRY(exitStatus, optionalInt32(o, QStringLiteral("exitStatus")));
    ZENK_TRY(by, optionalInt32(o, QStringLiteral("by")));
    MonitoredProcessEvent event;
    if (kindText == QLatin1String("started"))
        event.kind = Kind::started;
    else if (kindText == QLatin1String("ended"))
        event.kind = Kind::ended;
    else if (kindText == QLatin1String("taken"))
        event.kind = Kind::taken;
    else
        return std::unexpected(unknownCase(kindText));
    if (event.kind == Kind::ended && !exitStatus)
        return std::unexpected(keyNotFound(QStringLiteral("exitStatus")));
    if (event.kind != Kind::ended && exitStatus)
        return std::unexpected(dataCorrupted(QStringLiteral("Only an end carries an exit status.")));
    if (event.kind == Kind::taken && !by)
        return std::unexpected(keyNotFound(QStringLiteral("by")));
    if (event.kind != Kind::taken && by)
        return std::unexpected(dataCorrupted(QStringLiteral("Only a taken process names who took it.")));
    event.name = name;
    event.pid = pid;
    event.exitStatus = exitStatus;
    event.by = by;
    return event;
}

} // namespace zenk
