#pragma once

#include "api/WorkspaceEngine.h" // the engine the shell stops at termination
#include "sites/SiteWorkspace.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QFileSystemWatcher;

namespace zenk {

// workspaces.json in the local-site tool's configuration folder. The command-line tool
// writes it while it provisions, serves and deletes workspaces; the application reads it
// afresh on every call and only drops entries whose copy is gone.
class WorkspaceRegistry {
public:
    WorkspaceRegistry() = delete;

    static QString filePath();
    // The workspaces in file order; empty without a file; none when the file cannot be
    // read or decoded (a required key missing or of the wrong type).
    static std::optional<QList<SiteWorkspace>> load();
    // The first workspace whose `site` equals `site` exactly, or none.
    static std::optional<SiteWorkspace> workspace(const QString& site);
    // The site of every workspace; empty when the file is missing or unreadable.
    static QSet<QString> workspaceSites();
    // Every workspace made from `parentSite`, in file order.
    static QList<SiteWorkspace> workspaces(const QString& parentSite);
    // Replaces the whole list under the registry's lock; a failure is logged.
    static bool save(const QList<SiteWorkspace>& workspaces);
    // Drops every entry of `site` and rewrites the rest. An undecodable file is left as
    // it is (logged), never replaced by a shorter list.
    static bool remove(const QString& site);
};

// Watches the configuration folder (not the file: the tool replaces it by rename) and
// calls onChange when the registry file's bytes differ from the last ones seen. Writes of
// the folder's other files wake it too; the comparison keeps them quiet.
class WorkspaceRegistryWatcher : public QObject {
    Q_OBJECT
public:
    explicit WorkspaceRegistryWatcher(QObject* parent = nullptr);
    ~WorkspaceRegistryWatcher() override;

    std::function<void()> onChange;
    // Replaces any earlier watch; remembers the file's bytes as they are now.
    void startWatching();
    void reloadIfChanged();

signals:
    void changed();

private:
    std::unique_ptr<QFileSystemWatcher> m_watcher;
    std::optional<QByteArray> m_lastKnownContents;
};

} // namespace zenk
