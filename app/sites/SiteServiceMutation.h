#pragma once

#include "sites/SiteServiceCategory.h"

#include <QJsonObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <expected>
#include <optional>

namespace zenk {

// Database work done by the product's command-line tool ("db:create",
// "db:list", "db:use"), which answers one JSON object.
namespace SiteServiceMutation {

// The "--env=" options of a service, sorted by key, without DB_DATABASE.
// Secret settings (a key containing PASSWORD or SECRET) are named in argv
// as "--env=KEY" only; their value travels in the tool's environment as
// ZENK_ENV_<KEY>, so no password is ever visible in a process list.
struct ToolCall
{
    QStringList arguments;
    QProcessEnvironment environment;
};
ToolCall serviceOptions(const std::optional<SiteServiceRecord> &service);

std::optional<QString> createDatabase(const QString &name, const QString &siteAt,
                                      const std::optional<SiteServiceRecord> &service);
std::expected<QStringList, QString> listDatabases(const QString &siteAt, const std::optional<SiteServiceRecord> &service);
std::optional<QString> useDatabase(const QString &name, const QString &siteAt, bool create);

QJsonObject runCommandLineTool(const QStringList &arguments, const QProcessEnvironment &environment = {});

void ensureSQLiteFile(const std::optional<QString> &atPath, const QString &siteAt);

} // namespace SiteServiceMutation

} // namespace zenk
