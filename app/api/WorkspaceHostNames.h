#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace zenk {

// The site name a workspace host asks for: lower-cased, port and ".{tld}" removed.
QString siteNameFromHost(const QString& host, const QString& tld);
// True when the part after the name's first "." is one of the listed site names.
bool isSubdomainOfListedHost(const QString& name, const QStringList& siteNames);

struct WorkspaceServeResult {
    bool served = false;
    std::optional<QString> url, branch, error;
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
