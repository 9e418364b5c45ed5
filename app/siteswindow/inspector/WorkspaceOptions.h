#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace zenk {

// The run location of an inspector prompt and the database mode of a new workspace.
namespace WorkspaceOptions {

inline constexpr const char *preferenceKey = "workspaceDatabaseMode";

struct DatabaseMode
{
    QString mode;
    QString menuTitle;
};
// "shared", "clone", "empty" with their menu titles, in menu order.
const QList<DatabaseMode> &databaseModes();
// "empty" and "clone" have their own texts; every other mode the "shared" one.
QString tooltip(const QString &mode);

// An entry ".git" (folder, or the file of a git worktree) in the site folder.
bool siteHasGitCheckout(const QString &sitePath);
// The stored preference when not empty, else the project default, else "shared".
QString effectiveWorkspaceDatabaseMode(const QString &stored, const std::optional<QString> &projectDefault);
// As above, but any mode outside the table becomes "shared".
QString resolvedWorkspaceDatabaseMode(const std::optional<QString> &stored, const std::optional<QString> &projectDefault);
QString runLocationLabel(bool runInWorkspace, const QString &effectiveMode);
QString runLocationHelp(bool runInWorkspace);

// One line of the run-location menu.
struct MenuEntry
{
    enum class Kind { Header, Item, Separator };
    Kind kind = Kind::Item;
    QString title;
    QString tooltip;
    bool checked = false;
    // "directory", "workspace", or "mode:" followed by a database mode.
    QString action;
    bool operator==(const MenuEntry &) const = default;
};
QList<MenuEntry> runLocationMenu(bool runInWorkspace, const QString &effectiveMode);

} // namespace WorkspaceOptions

} // namespace zenk
