#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace zenk {

// The part of a workspace record the shell reads: the site it is served as and the site
// it was made from.
struct SiteWorkspace {
    QString name;
    QString site;
    QString parentSite;
    QString path;
};

// Reads workspaces.json in the local-site tool's configuration folder. The studio's
// workspaces write it; the shell only reads it, afresh on every call.
class WorkspaceRegistry {
public:
    WorkspaceRegistry() = delete;

    static QString filePath();
    // The workspaces in file order; empty without a file; none when the file cannot be
    // read or decoded (a required key missing or of the wrong type).
    static std::optional<QList<SiteWorkspace>> load();
    // The first workspace whose `site` equals `site` exactly, or none.
    static std::optional<SiteWorkspace> workspace(const QString& site);
};

// The workspace engine keeps a sidecar process alive for the command-line tool. It
// comes with the studio workspaces; until then there is no process to stop, and
// shutdown() says so in the log.
class WorkspaceEngine {
public:
    static WorkspaceEngine& shared();
    void shutdown();
};

} // namespace zenk
