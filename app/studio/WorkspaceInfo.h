#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace zenk {

// A git worktree of a site that exists on disk but is not served as a site yet.
struct WorktreeCandidate {
    QString path;
    QString branch;
    QString name;
    std::optional<QString> head;
    bool detached = false;
    QString host;
    QString url;
    QString serveUrl;
    bool operator==(const WorktreeCandidate&) const = default;
};

// What the command-line tool reports about a site's workspaces.
struct WorkspaceInfo {
    std::optional<QString> databaseDefault;
    QList<WorktreeCandidate> unserved;
    bool operator==(const WorkspaceInfo&) const = default;

    // The first line of the tool's output that starts with "{", read as
    // {"defaults": {"database"}, "unserved": [...]}; the empty info when there is none.
    static WorkspaceInfo fromCliOutput(const QByteArray& output);
    // Asks `zenk workspace:info <folder> --json` (the program by argument vector, never
    // through a shell, so a folder name is never read as shell syntax) when the folder
    // has linked worktrees (.git/worktrees) or a zenk.yml / zenk.local.yml; the empty info
    // otherwise. Blocking: for the pool.
    static WorkspaceInfo read(const QString& zenkProgram, const QString& folder, int timeoutMs = 20000);
};

} // namespace zenk
