#pragma once

#include "sites/SiteServiceCategory.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <expected>
#include <optional>
#include <variant>

namespace zenk {

// Operations on a site's .env for the four service categories, with a backup
// (".env.zenk-services.bak") of the managed keys as they were before the
// application first changed a category. Stateless; synchronous disk work.
// Lines the operations do not own are never touched: only lines that begin
// with a managed key and "=" are set or removed.
namespace SiteEnvFile {

// What a category's key had before the first change: a value, or no line.
using BackupValue = std::optional<QString>;
using Backup = QMap<QString, QMap<QString, BackupValue>>; // category raw value -> key -> value

struct CurrentSelection
{
    enum class Kind { Native, Service, Unmanaged };
    Kind kind = Kind::Unmanaged;
    QString id; // native option id or service id
    static CurrentSelection native(const QString &id) { return {Kind::Native, id}; }
    static CurrentSelection service(const QString &id) { return {Kind::Service, id}; }
    static CurrentSelection unmanaged() { return {}; }
    bool operator==(const CurrentSelection &) const = default;
};

QString envPath(const QString &site);
QString backupPath(const QString &site);

// Writes a site's .env whole and atomically. It holds passwords: a file written here for
// the first time can be read by the user only (0600); a file that exists keeps its mode,
// which is the user's choice.
std::expected<void, QString> writeEnvFile(const QString &path, const QByteArray &bytes);
// The sentence that tells the user that other users of the machine can read the .env
// at `path` (its group or others may read it), or none when they cannot (or there is
// no such file).
std::optional<QString> readableByOthers(const QString &path);

QStringList managedKeys(SiteServiceCategory category);

std::optional<QString> value(const QString &key, const QString &envText);
std::optional<QString> databaseName(const QString &siteAt);
QMap<QString, QString> parseEnvLines(const QString &text);
QString replaceLines(const QString &key, const QString &value, const QString &text);
QString removeLines(const QString &key, const QString &text);
QString appendLine(const QString &key, const QString &value, const QString &text);

Backup readBackup(const QString &siteAt);
void writeBackup(const Backup &backup, const QString &siteAt);

bool apply(const QMap<QString, QString> &envVars, SiteServiceCategory category, const QString &siteAt);
bool clear(SiteServiceCategory category, const QString &siteAt);

std::optional<QString> matchedServiceID(SiteServiceCategory category, const QString &env,
                                        const QList<SiteServiceRecord> &services);
std::optional<QString> matchedRedisServiceID(const QString &env, const QList<SiteServiceRecord> &services);
std::optional<QString> matchedNativeOption(SiteServiceCategory category, const QString &env);
// Reads the .env and derives the category's selection (unmanaged when unreadable).
CurrentSelection currentSelection(SiteServiceCategory category, const QString &siteAt,
                                  const QList<SiteServiceRecord> &services);

bool applySelection(const CurrentSelection &selection, SiteServiceCategory category, const QString &siteAt,
                    const QList<SiteServiceRecord> &services, const std::optional<QString> &databaseName);

// The category tables.
QList<NativeServiceOption> nativeOptions(SiteServiceCategory category);
QStringList serviceTypes(SiteServiceCategory category);
QMap<QString, QString> categoryVariables(const QString &serviceType, SiteServiceCategory category);
QList<SiteServiceRecord> installedServices(SiteServiceCategory category, const QList<SiteServiceRecord> &in);
QList<AvailableServiceEntry> serviceChoices(SiteServiceCategory category, const QList<SiteServiceRecord> &installed,
                                            const QList<AvailableServiceEntry> &available);

} // namespace SiteEnvFile

} // namespace zenk
