#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace zenk {

// Trims spaces and tabs (only those) at both ends.
QString trimSpacesAndTabs(const QString& text);

// The site name a workspace host asks for: lower-cased, port and ".{tld}" removed.
QString siteNameFromHost(const QString& host, const QString& tld);
// True when the part after the name's first "." is one of the listed site names.
bool isSubdomainOfListedHost(const QString& name, const QStringList& siteNames);

// What "zenk workspace:serve-host --json" printed: the last line that is a JSON object or
// begins with "ERROR" decides; earlier ones are log lines.
struct WorkspaceServeResult {
    bool served = false;
    std::optional<QString> url, branch, error;
    bool operator==(const WorkspaceServeResult&) const = default;
    static WorkspaceServeResult fromCliOutput(const QString& output);
};

struct WorkspaceCLIEvent {
    QString event;      // "create" or "delete"
    QString source;     // "mcp" or "cli"
    std::optional<QString> database;
    static std::optional<WorkspaceCLIEvent> fromJson(const QJsonObject& json);
    QVariantMap analyticsProperties(bool studio) const;
};

} // namespace zenk
