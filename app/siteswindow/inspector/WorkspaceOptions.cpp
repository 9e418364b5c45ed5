/*
 * Supplies the wording and the choices for where a run takes place and which database a new
 * workspace gets. The functions keep no state: callers pass in the saved mode and the project's
 * default, have them reduced to one mode, and hand that on for labels and menus. The single table
 * of modes gives both the menu order and the set of modes accepted as known.
 */
#include "siteswindow/inspector/WorkspaceOptions.h"

#include <QFileInfo>

namespace zenk::WorkspaceOptions {

const QList<DatabaseMode> &databaseModes()
{
    static const QList<DatabaseMode> modes{
        {QStringLiteral("shared"), QStringLiteral("Shared with this site")},
        {QStringLiteral("clone"), QStringLiteral("Copy of this site's database")},
        {QStringLiteral("empty"), QStringLiteral("Empty database")},
    };
    return modes;
}

// Any mode other than "empty" or "clone" gets the text for a shared database.
QString tooltip(const QString &mode)
{
    if (mode == QLatin1String("empty"))
        return QStringLiteral("A fresh, empty database on the same server — migrations run from scratch.");
    if (mode == QLatin1String("clone"))
        return QStringLiteral("A copy of the site's current database — migrations and data changes stay in the workspace.");
    return QStringLiteral("Migrations and data changes in the workspace affect this site's database.");
}

// In a linked worktree ".git" is a file, so any kind of entry counts. exists() follows links and
// is false for a broken one, which the second test catches.
bool siteHasGitCheckout(const QString &sitePath)
{
    const QFileInfo info(sitePath + QStringLiteral("/.git"));
    return info.exists() || info.isSymLink();
}

// Takes the first value given without checking that it is a known mode;
// resolvedWorkspaceDatabaseMode() does check.
QString effectiveWorkspaceDatabaseMode(const QString &stored, const std::optional<QString> &projectDefault)
{
    if (!stored.isEmpty())
        return stored;
    if (projectDefault)
        return *projectDefault;
    return QStringLiteral("shared");
}

// An unknown saved mode does not fall back to the project's default: saved "other" with default
// "clone" gives "shared". An empty saved mode does, and gives "clone".
QString resolvedWorkspaceDatabaseMode(const std::optional<QString> &stored, const std::optional<QString> &projectDefault)
{
    QString mode = stored && !stored->isEmpty() ? *stored : projectDefault.value_or(QStringLiteral("shared"));
    if (mode.isEmpty())
        mode = QStringLiteral("shared");
    for (const auto &m : databaseModes())
        if (m.mode == mode)
            return mode;
    return QStringLiteral("shared");
}

QString runLocationLabel(bool runInWorkspace, const QString &effectiveMode)
{
    if (!runInWorkspace)
        return QStringLiteral("This directory");
    if (effectiveMode == QLatin1String("clone"))
        return QStringLiteral("Workspace · DB copy");
    if (effectiveMode == QLatin1String("empty"))
        return QStringLiteral("Workspace · empty DB");
    return QStringLiteral("Workspace");
}

QString runLocationHelp(bool runInWorkspace)
{
    return runInWorkspace
               ? QStringLiteral("Runs in an isolated copy on its own branch and domain, in parallel to this site.")
               : QStringLiteral("Runs in this directory. Pick a new workspace to work on an isolated copy in parallel.");
}

// The entries form two independent choices, each with its own check mark. The "mode:" prefix, as
// in "mode:clone", sets database ids apart from "directory" and "workspace". An unknown effective
// mode leaves all database entries unchecked.
QList<MenuEntry> runLocationMenu(bool runInWorkspace, const QString &effectiveMode)
{
    QList<MenuEntry> menu;
    menu.append({MenuEntry::Kind::Header, QStringLiteral("Run in"), {}, false, {}});
    menu.append({MenuEntry::Kind::Item, QStringLiteral("This directory"), {}, !runInWorkspace, QStringLiteral("directory")});
    menu.append({MenuEntry::Kind::Item, QStringLiteral("A new workspace"), {}, runInWorkspace, QStringLiteral("workspace")});
    menu.append({MenuEntry::Kind::Separator, {}, {}, false, {}});
    menu.append({MenuEntry::Kind::Header, QStringLiteral("Database of a new workspace"), {}, false, {}});
    for (const auto &m : databaseModes())
        menu.append({MenuEntry::Kind::Item, m.menuTitle, tooltip(m.mode), m.mode == effectiveMode,
                     QStringLiteral("mode:") + m.mode});
    return menu;
}

} // namespace zenk::WorkspaceOptions
