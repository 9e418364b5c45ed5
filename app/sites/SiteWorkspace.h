#pragma once

#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace zenk {

// One workspace: a git worktree or full clone of a site, served as a site of its own.
// The record of workspaces.json, which the command-line tool writes while it provisions,
// serves and deletes workspaces, and the application reads and prunes. Every field is
// written under its snake-case key; optional fields without a value are left out.
struct SiteWorkspace {
    QString name;
    QString site;
    QString url;
    QString path;
    QString parentSite;
    QString parentPath;
    QString branch;
    std::optional<QString> baseBranch;
    std::optional<QString> baseCommit;
    bool secured = false;
    std::optional<QString> phpVersion;
    bool fullClone = false;
    QString createdBy;
    std::optional<QString> devtoolsWorktreeId;
    std::optional<QString> devtoolsRepoId;
    std::optional<QString> createdAt;
    std::optional<QString> kind;
    std::optional<QString> databaseMode;
    std::optional<QString> databaseName;
    std::optional<QString> databaseDriver;
    std::optional<QString> status;
    std::optional<qint32> provisioningPid;

    bool operator==(const SiteWorkspace&) const = default;

    // What studio pages receive as a workspace's "database": the stored mode (or
    // "shared"), its name and driver, JSON null for those not stored.
    QJsonObject databasePayload() const;
    // "provisioning" only while the tool run that provisions it is still alive.
    bool isProvisioning() const;
};

// "shared", "empty" and "clone", in that order.
const QStringList& workspaceDatabaseModes();
// The mode for a new workspace: the requested one, else the project's default (even an
// empty one), else "shared"; anything that is not a known mode (compared exactly) is "shared".
QString resolvedWorkspaceDatabaseMode(const QString& requested, const std::optional<QString>& projectDefault);

// The file format and its one write path, shared by the application and the tool.
namespace workspacefile {

// "parentSite" -> "parent_site": every upper-case letter becomes "_" and its lower case.
QString toSnakeCase(const QString& field);
// "parent_site" -> "parentSite"; a key without "_" stays as it is.
QString fromSnakeCase(const QString& key);

std::optional<SiteWorkspace> decode(const QJsonObject& object);
QJsonObject encode(const SiteWorkspace& workspace);
// None when the bytes are not one object whose "workspaces" array decodes entry by entry.
std::optional<QList<SiteWorkspace>> decodeFile(const QByteArray& bytes);
// Pretty-printed {"workspaces": [...]}.
QByteArray encodeFile(const QList<SiteWorkspace>& workspaces);

// Empty list without a file; none when it exists but cannot be read or decoded.
std::optional<QList<SiteWorkspace>> load(const QString& file);

// Holds an advisory exclusive lock on "<file>.lock" (flock) for its lifetime: every
// writer, in the application and in the tool, takes it around read-modify-replace.
class Lock {
public:
    explicit Lock(const QString& file);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// Writes the list to "<file>.<pid>.tmp" beside the file and renames it over the file, so
// readers see the old or the new bytes, never part of them. The caller holds the Lock.
// False with `error` set on failure; no temporary file stays behind either way.
bool replace(const QString& file, const QList<SiteWorkspace>& workspaces, QString* error = nullptr);

// Locks, loads, lets `change` edit the list and replaces the file. A file that exists but
// cannot be decoded is never replaced (its entries would be lost): false with an error.
bool update(const QString& file, const std::function<void(QList<SiteWorkspace>&)>& change, QString* error = nullptr);

} // namespace workspacefile

} // namespace zenk
