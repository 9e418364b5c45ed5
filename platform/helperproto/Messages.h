#pragma once

// The messages that travel between the application and ZenkHelper. Every type has
// `toJson()` and a static `fromJson()`; keys are exactly the field names, optional
// fields are left out when absent, enumerations are {"<case>": {"_0": ...}}.

#include "platform/helperproto/Coding.h"
#include "platform/helperproto/HelperVersion.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace zenk {

// One command line for the "process" route. The helper does not run it in a shell:
// it must match one of the shapes the helper knows (see helper/AllowedCommands.h).
struct AllowedCommand {
    std::optional<QString> customCommand;
    std::optional<StringMap> environment;
    std::optional<QString> workingDirectory;

    QJsonObject toJson() const;
    static Decoded<AllowedCommand> fromJson(const QJsonValue& value);
    bool operator==(const AllowedCommand&) const = default;
};

// An authorization carried across the socket: 32 opaque bytes (base64 on the wire).
// The helper does not trust them; it asks polkit about the calling process instead.
struct Authorization {
    QByteArray externalForm;

    static constexpr int size = 32;
    QJsonValue toJson() const;
    static Decoded<Authorization> fromJson(const QJsonValue& value);
    bool operator==(const Authorization&) const = default;
};

struct AllowedCommandMessage {
    enum class Case { standardCommand, authorizedCommand };

    Case kind = Case::standardCommand;
    AllowedCommand command;
    std::optional<Authorization> authorization; // present exactly for authorizedCommand

    static AllowedCommandMessage standardCommand(AllowedCommand command);
    static AllowedCommandMessage authorizedCommand(AllowedCommand command, Authorization authorization);

    QJsonObject toJson() const;
    static Decoded<AllowedCommandMessage> fromJson(const QJsonValue& value);
    bool operator==(const AllowedCommandMessage&) const = default;
};

struct AllowedCommandReply {
    qint32 terminationStatus = 0;
    std::optional<QString> standardOutput;
    std::optional<QString> standardError;

    QJsonObject toJson() const;
    static Decoded<AllowedCommandReply> fromJson(const QJsonValue& value);
    bool operator==(const AllowedCommandReply&) const = default;
};

enum class AllowedCommandError { authorizationFailed, authorizationNotRequested };
QJsonObject allowedCommandErrorToJson(AllowedCommandError error);
Decoded<AllowedCommandError> allowedCommandErrorFromJson(const QJsonValue& value);
QString allowedCommandErrorName(AllowedCommandError error);

// One long-running process that the helper starts, watches and stops by name.
struct MonitorProcessCommand {
    QString name;
    QString command;
    QString launchPathURL; // absolute folder path; travels as a file URL
    StringMap environment;

    QJsonObject toJson() const;
    static Decoded<MonitorProcessCommand> fromJson(const QJsonValue& value);
    bool operator==(const MonitorProcessCommand&) const = default;
};

struct MonitorProcessCommandMessage { // one case: "standardCommand"
    MonitorProcessCommand command;

    static MonitorProcessCommandMessage standardCommand(MonitorProcessCommand command);
    QJsonObject toJson() const;
    static Decoded<MonitorProcessCommandMessage> fromJson(const QJsonValue& value);
    bool operator==(const MonitorProcessCommandMessage&) const = default;
};

struct MonitorProcessReply {
    qint32 status = 0;
    bool isSuccessful = false;
    std::optional<QString> output;
    std::optional<qint32> pid;

    QJsonObject toJson() const;
    static Decoded<MonitorProcessReply> fromJson(const QJsonValue& value);
    bool operator==(const MonitorProcessReply&) const = default;
};

struct ProcessLogCommand {
    QString name;

    QJsonObject toJson() const;
    static Decoded<ProcessLogCommand> fromJson(const QJsonValue& value);
    bool operator==(const ProcessLogCommand&) const = default;
};

struct ProcessLogCommandMessage { // one case: "standardCommand"
    ProcessLogCommand command;

    static ProcessLogCommandMessage standardCommand(ProcessLogCommand command);
    QJsonObject toJson() const;
    static Decoded<ProcessLogCommandMessage> fromJson(const QJsonValue& value);
    bool operator==(const ProcessLogCommandMessage&) const = default;
};

struct ProcessLogCommandMessageReply {
    QString log; // required

    QJsonObject toJson() const;
    static Decoded<ProcessLogCommandMessageReply> fromJson(const QJsonValue& value);
    bool operator==(const ProcessLogCommandMessageReply&) const = default;
};

struct SetPortCommand {
    qint64 port = 0;

    QJsonObject toJson() const;
    static Decoded<SetPortCommand> fromJson(const QJsonValue& value);
    bool operator==(const SetPortCommand&) const = default;
};

struct SetPortCommandMessage { // one case: "standardCommand"
    SetPortCommand command;

    static SetPortCommandMessage standardCommand(SetPortCommand command);
    QJsonObject toJson() const;
    static Decoded<SetPortCommandMessage> fromJson(const QJsonValue& value);
    bool operator==(const SetPortCommandMessage&) const = default;
};

struct SetPortCommandMessageReply {
    std::optional<QString> log;

    QJsonObject toJson() const;
    static Decoded<SetPortCommandMessageReply> fromJson(const QJsonValue& value);
    bool operator==(const SetPortCommandMessageReply&) const = default;
};

// Payload of routes that carry nothing ("uninstall").
struct NoMessage {
    QJsonValue toJson() const { return QJsonValue(QJsonValue::Null); }
    static Decoded<NoMessage> fromJson(const QJsonValue&) { return NoMessage{}; }
    bool operator==(const NoMessage&) const = default;
};

// Payload of "update": the location of a replacement helper executable.
struct FileURLMessage {
    QString path; // absolute

    QJsonValue toJson() const;
    static Decoded<FileURLMessage> fromJson(const QJsonValue& value);
    bool operator==(const FileURLMessage&) const = default;
};

// Reply of "helper-version": the running helper's version ("CFBundleVersion" of its
// embedded info list), so that a helper answering on its socket counts as installed
// whether or not systemd started it.
struct HelperVersionReply {
    HelperVersion version;

    QJsonObject toJson() const;
    static Decoded<HelperVersionReply> fromJson(const QJsonValue& value);
    bool operator==(const HelperVersionReply&) const = default;
};

// Reply of "user-services-folder": the caller's own folder for optional services,
// {shared}/{uid}, a folder owned by the caller with mode 0700.
struct UserServicesFolderReply {
    QString path; // absolute

    QJsonObject toJson() const;
    static Decoded<UserServicesFolderReply> fromJson(const QJsonValue& value);
    bool operator==(const UserServicesFolderReply&) const = default;
};

// Whether `name` may stand in the hosts file as a name of a local site: lower-case
// labels of letters, digits and inner hyphens (1 to 63 characters each), ending in the
// local top-level domain ".test", 253 characters at most. Nothing else (no blank, "#",
// line break or upper-case letter) ever reaches the file.
bool isLocalSiteHostName(const QString& name);

// Payload of "local-host-names": the caller's site names under the local top-level
// domain, all of them (the helper replaces the caller's earlier list). Decoding refuses a
// name that isLocalSiteHostName rejects and more than maxCount names.
struct LocalHostNamesMessage {
    QStringList hostNames;

    static constexpr qsizetype maxCount = 2000;
    QJsonObject toJson() const;
    static Decoded<LocalHostNamesMessage> fromJson(const QJsonValue& value);
    bool operator==(const LocalHostNamesMessage&) const = default;
};

// Reply of "local-host-names": how this system routes the local top-level domain now.
//   "resolved"        systemd-resolved sends it to Zenk's name server (a drop-in);
//   "networkManager"  NetworkManager's dnsmasq answers it (a drop-in of its own);
//   "hosts"           the helper keeps one line per site name in /etc/hosts.
struct LocalHostNamesReply {
    enum class Route { resolved, networkManager, hosts };
    Route route = Route::hosts;

    static QString routeName(Route route);
    QJsonObject toJson() const;
    static Decoded<LocalHostNamesReply> fromJson(const QJsonValue& value);
    bool operator==(const LocalHostNamesReply&) const = default;
};

// Payload of "trust-local-authority": the caller's local certificate authority, one PEM
// certificate. Decoding refuses anything else (more than one certificate, more than
// LocalAuthorityCertificate::maxPemSize bytes, text libcrypto cannot read); whether the
// authority may be trusted is the helper's own check (localAuthorityRefusal).
struct LocalAuthorityMessage {
    QByteArray certificate;

    QJsonObject toJson() const;
    static Decoded<LocalAuthorityMessage> fromJson(const QJsonValue& value);
    bool operator==(const LocalAuthorityMessage&) const = default;
};

// Reply of "trust-local-authority": the file of the system's trust store that holds the
// caller's authority now.
struct LocalAuthorityReply {
    QString path; // absolute

    QJsonObject toJson() const;
    static Decoded<LocalAuthorityReply> fromJson(const QJsonValue& value);
    bool operator==(const LocalAuthorityReply&) const = default;
};

// One monitored process of the caller as the helper knows it, in the first answer of
// "watch-monitored-processes".
struct MonitoredProcessState {
    QString name;
    qint32 pid = -1;      // -1 while the helper holds no process for the name
    bool isRunning = false;

    QJsonObject toJson() const;
    static Decoded<MonitoredProcessState> fromJson(const QJsonValue& value);
    bool operator==(const MonitoredProcessState&) const = default;
};

// First answer of "watch-monitored-processes": the caller's monitored processes now.
// The connection then stays open and carries MonitoredProcessEvents until one side
// closes it; its end tells the client that the helper went away.
struct WatchMonitoredProcessesReply {
    QList<MonitoredProcessState> processes;

    QJsonObject toJson() const;
    static Decoded<WatchMonitoredProcessesReply> fromJson(const QJsonValue& value);
    bool operator==(const WatchMonitoredProcessesReply&) const = default;
};

// A monitored process of the watching user started or ended, or another program of the
// user took it: its start of the same name replaced the process, or its stop ended it.
//   {"event": "started" | "ended" | "taken", "name": <text>, "pid": <Int32>,
//    "exitStatus": <Int32>, "by": <Int32>}
// "exitStatus" (the exit code, or the signal number of a process ended by a signal)
// travels with "ended" only, and is required there; "by", the process id of the program
// that took it, travels with "taken" only, and is required there.
struct MonitoredProcessEvent {
    enum class Kind { started, ended, taken };
    Kind kind = Kind::started;
    QString name;
    qint32 pid = -1;
    std::optional<qint32> exitStatus = std::nullopt;
    std::optional<qint32> by = std::nullopt;

    QJsonObject toJson() const;
    static Decoded<MonitoredProcessEvent> fromJson(const QJsonValue& value);
    bool operator==(const MonitoredProcessEvent&) const = default;
};

} // namespace zenk
