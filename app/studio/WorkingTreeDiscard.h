#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace zenk {

// Throws away working-tree changes of a checkout: chosen paths (restored from HEAD, or
// removed when HEAD does not have them), or everything (reset to HEAD and every
// untracked, unignored entry removed). Blocking: run it off the orchestrator's thread.
//
// Nothing outside the project folder is ever touched: a path must be relative without
// "..", the real path of the entry's parent must lie inside the folder's real path, and a
// symbolic link is removed itself, never what it points at.
class WorkingTreeDiscard {
public:
    WorkingTreeDiscard() = delete;

    // The trimmed relative path, or none for an empty, absolute ("/"), home ("~") or
    // ".."-holding path.
    static std::optional<QString> safeRelativePath(const QString& path);
    // Error text or none. Stops at the first error; the paths before it stay discarded.
    static std::optional<QString> discardPaths(const QStringList& paths, const QString& root);
    static std::optional<QString> discardAll(const QString& root);
    // Removes the entry (a file, a link, or a folder with its contents, links inside it
    // removed as links). Nothing there: no error.
    static std::optional<QString> deleteWorkingFile(const QString& relative, const QString& root);
};

} // namespace zenk
