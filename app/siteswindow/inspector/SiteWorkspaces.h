#pragma once

#include "api/WorkspaceCliResults.h"
#include "sites/SiteWorkspace.h"

#include <QHash>
#include <QObject>
#include <QProcessEnvironment>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariantList>

#include <functional>
#include <optional>

namespace zenk {

// The workspace creations the inspector started and that have not ended, one per parent
// site, and the last creation error per parent site. Outlives every section. Main thread.
class WorkspaceCreates : public QObject {
    Q_OBJECT
public:
    struct Running {
        QUuid id;
        QSet<QString> hostsBefore;
    };

    static WorkspaceCreates& shared();
    // Listens for "ZenkWorkspaceCreateFailed" on the application's events.
    explicit WorkspaceCreates(QObject* parent = nullptr);

    // A new attempt for `site`, replacing any earlier one and clearing its error.
    QUuid begin(const QString& site, const QSet<QString>& hostsBefore);
    // Ends attempt `id` only: a newer attempt for the same site stays.
    void finish(const QUuid& id, const QString& site);
    // Ends the site's attempt once `hosts` lists one that was not there when it began.
    void reconcile(const QString& site, const QStringList& hosts);
    // A failure: the attempt ends, and the message (if any) becomes the site's error.
    void failed(const QString& site, const std::optional<QString>& message);
    void dismissError(const QString& site);

    bool isRunning(const QString& site) const { return m_running.contains(site); }
    std::optional<QString> error(const QString& site) const;

signals:
    void changed();

private:
    QHash<QString, Running> m_running;
    QHash<QString, QString> m_errors;
};

// What the create popover and the inspector's command line decide, as plain functions.
namespace WorkspaceCreateFlow {

struct PickerState {
    QString selected;    // "shared", "clone" or "empty"; empty: no option selected
    QString description; // the effective mode's text, with the project-default note
    bool operator==(const PickerState&) const = default;
};
PickerState picker(const QString& mode, const std::optional<QString>& projectDefault);
// The tool's arguments: "workspace", then "--database=<mode>" for a known chosen mode.
QStringList createArguments(const QString& mode);
// The tool's environment: this process's, with ZENK_WORKSPACE_SOURCE=inspector.
QProcessEnvironment toolEnvironment(const QProcessEnvironment& base = QProcessEnvironment::systemEnvironment());
// The text after "ERROR" on the first line that begins with it (colour codes removed).
std::optional<QString> cliErrorLine(const QString& output);
// The "workspace_create" event of the Create button.
QVariantMap analyticsProperties(const QString& mode, const std::optional<QString>& projectDefault, bool studio);
// Why a folder cannot have workspaces, or none: (title, message).
std::optional<QPair<QString, QString>> unavailableReason(const QString& folder);

} // namespace WorkspaceCreateFlow

// The workspaces section's state for one site: its workspaces from the registry, its
// worktrees not served yet and the project's default database mode (from the tool).
// Reloads on every "ZenkWorkspacesChanged". Runs the tool by argv, off the main thread.
class SiteWorkspacesStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList workspaces READ workspaceRows NOTIFY workspacesChanged)
    Q_PROPERTY(QVariantList unservedWorktrees READ unservedRows NOTIFY workspacesChanged)
    Q_PROPERTY(QString databaseDefault READ databaseDefaultText NOTIFY workspacesChanged)

public:
    // The tool's path; tests give their own.
    using ToolPath = std::function<QString()>;

    SiteWorkspacesStore(QString parentSite, QString parentPath, QString registryFile, ToolPath tool, QObject* parent = nullptr);

    const QList<SiteWorkspace>& workspaces() const { return m_workspaces; }
    const QList<WorktreeCandidate>& unserved() const { return m_unserved; }
    std::optional<QString> databaseDefault() const { return m_databaseDefault; }

    QVariantList workspaceRows() const;
    QVariantList unservedRows() const;
    QString databaseDefaultText() const { return m_databaseDefault.value_or(QString()); }

    Q_INVOKABLE void reload();
    // The registry alone, without the tool.
    Q_INVOKABLE void refreshWorkspaces();
    // "zenk workspace [--database=…]" in the site's folder; the outcome goes to
    // WorkspaceCreates and the application's events.
    Q_INVOKABLE void create(const QString& databaseMode);
    // "zenk workspace:delete <site> --force".
    Q_INVOKABLE void deleteWorkspace(const QString& site);

signals:
    void workspacesChanged();

private:
    QString m_parentSite, m_parentPath, m_registryFile;
    ToolPath m_tool;
    QList<SiteWorkspace> m_workspaces;
    QList<WorktreeCandidate> m_unserved;
    std::optional<QString> m_databaseDefault;
};

} // namespace zenk
