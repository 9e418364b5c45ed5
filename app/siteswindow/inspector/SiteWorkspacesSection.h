#pragma once

#include "desktop/AppState.h"
#include "sites/KestroSite.h"
#include "siteswindow/inspector/SiteWorkspaces.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QVariantList>

#include <optional>

namespace zenk {

// The rules of the inspector's workspaces section as plain functions: what each row
// shows, where dividers go, what a row's menu offers and what the texts say.
namespace WorkspaceSectionRules {

// "Shared", "Copy" or "Empty", then " · " and the database's name (a SQLite file's last
// path component) when the workspace names one.
QString databaseLabel(const SiteWorkspace& workspace);
// The confirmation text of a deletion.
QString deletionMessage(const SiteWorkspace& workspace);
// "doc.on.doc.fill" for "clone", "" for "empty", "link" for any other mode or none.
QString databaseBadge(const std::optional<QString>& mode);

// The section's shown/hidden rule: empty sections open only while the user holds them
// open; sections with content stay open unless the user closed them (remembered).
bool expanded(bool empty, bool expandedWhileEmpty, bool collapsedWithWorkspaces);

// One row of the expanded section, top to bottom.
struct Row {
    QString kind; // "error", "creating", "workspace", "worktree" or "empty"
    int index = -1; // into the workspaces or worktrees list
    bool dividerBefore = false;
    bool operator==(const Row&) const = default;
};
QList<Row> rows(bool hasError, bool creating, int workspaces, int worktrees);

// A row's context menu: ids and titles in order, "-" for a separator.
struct MenuItem {
    QString id;
    QString title;
    bool operator==(const MenuItem&) const = default;
};
struct MenuInput {
    QString folder;
    bool browser = false;
    bool studio = false;          // a Studio address exists for the row
    bool studioEnabled = false;
    std::optional<QString> database; // the database label, when the row offers the database
    bool hasOstrel = false;       // the folder holds an "ostrel" file
};
QList<MenuItem> menu(const MenuInput& input);
// "wrenlow://?cwd=" and the folder's UTF-8 bytes in standard Base64.
QString yerrowAddress(const QString& folder);

} // namespace WorkspaceSectionRules

// The site inspector's "Workspaces" section over its store: rows, the create popover,
// the deletion with its confirmation and failure alert, the provisioning poll. Main thread.
class SiteWorkspacesSection : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString heading READ heading CONSTANT)
    Q_PROPERTY(int count READ count NOTIFY changed)
    Q_PROPERTY(bool expanded READ expanded WRITE setExpanded NOTIFY changed)
    Q_PROPERTY(bool creating READ creating NOTIFY changed)
    Q_PROPERTY(bool createEnabled READ createEnabled NOTIFY changed)
    Q_PROPERTY(QVariantList rows READ rowList NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(QString databaseMode READ databaseMode WRITE setDatabaseMode NOTIFY changed)
    Q_PROPERTY(QVariantList databaseModes READ databaseModes CONSTANT)
    Q_PROPERTY(int pickerIndex READ pickerIndex NOTIFY changed)
    Q_PROPERTY(QString pickerDescription READ pickerDescription NOTIFY changed)
    Q_PROPERTY(QString popover READ popover NOTIFY changed)
    Q_PROPERTY(QString unavailableTitle READ unavailableTitle NOTIFY changed)
    Q_PROPERTY(QString unavailableMessage READ unavailableMessage NOTIFY changed)
    Q_PROPERTY(bool confirmingDelete READ confirmingDelete NOTIFY changed)
    Q_PROPERTY(QString deleteMessage READ deleteMessage NOTIFY changed)
    Q_PROPERTY(bool showsDeleteFailure READ showsDeleteFailure NOTIFY changed)
    Q_PROPERTY(QString deleteFailureTitle READ deleteFailureTitle NOTIFY changed)
    Q_PROPERTY(QString deleteFailureMessage READ deleteFailureMessage NOTIFY changed)
    Q_PROPERTY(QVariantMap texts READ texts CONSTANT)

public:
    static inline const QString databaseModeKey = QStringLiteral("workspaceDatabaseMode");
    static inline const QString collapsedKey = QStringLiteral("inspectorWorkspacesCollapsed");

    // The store lists the site's workspaces. With Studio on, creations go to the studio
    // (InspectorServices::studio); a studio that refuses them leaves them to the tool.
    // `appState` (may be null: Studio off) decides between Studio and browser addresses.
    SiteWorkspacesSection(QString parentSite, QString parentPath, SiteWorkspacesStore* store, AppState* appState = nullptr,
                          QObject* parent = nullptr);
    // The application's store over the registry file and the installed tool.
    static SiteWorkspacesSection* forSite(const KestroSitePtr& site, AppState* appState, QObject* parent);

    SiteWorkspacesStore* store() const { return m_store; }
    QString heading() const { return QStringLiteral("Workspaces"); }
    int count() const;
    bool isEmpty() const;
    bool expanded() const;
    void setExpanded(bool value);
    bool creating() const;
    bool createEnabled() const { return !creating(); }
    QList<WorkspaceSectionRules::Row> rowPlan() const;
    QVariantList rowList() const;
    QString errorText() const;
    QString databaseMode() const;
    void setDatabaseMode(const QString& mode);
    QVariantList databaseModes() const;
    int pickerIndex() const;
    QString pickerDescription() const;
    QString popover() const { return m_popover; }
    QString unavailableTitle() const { return m_unavailable.first; }
    QString unavailableMessage() const { return m_unavailable.second; }
    bool confirmingDelete() const { return m_pendingDelete.has_value(); }
    QString deleteMessage() const;
    bool showsDeleteFailure() const { return m_deleteFailure.has_value(); }
    QString deleteFailureTitle() const;
    QString deleteFailureMessage() const { return m_deleteFailure ? m_deleteFailure->second : QString(); }
    QVariantMap texts() const;
    bool polling() const { return m_poll.isActive(); }
    QSet<QString> deleting() const { return m_deleting; }
    // The Studio route's wait before a silent creation stops showing as running (120 s).
    void setStudioTimeout(int ms) { m_studioTimeoutMs = ms; }

    // The "+" button: shows "checking" at once, checks the folder on a worker, then shows
    // the form or the explanation (unless the popover was closed meanwhile).
    Q_INVOKABLE void openPopover();
    Q_INVOKABLE void closePopover();
    // The explanation's "Open in Terminal".
    Q_INVOKABLE void openTerminalFromPopover();
    Q_INVOKABLE void choosePickerIndex(int index);
    // The form's "Create": begins the creation and sends the one analytics event.
    Q_INVOKABLE void create();
    // The error row's "Try again": the same creation, no event.
    Q_INVOKABLE void beginCreate();
    Q_INVOKABLE void dismissError();
    // Row buttons, by the index of the row in `rows`.
    Q_INVOKABLE void openRow(int row);
    Q_INVOKABLE void openDatabase(int row);
    Q_INVOKABLE void askDelete(int row);
    Q_INVOKABLE void confirmDelete();
    Q_INVOKABLE void cancelDelete();
    Q_INVOKABLE void closeDeleteFailure();
    Q_INVOKABLE void menuAction(int row, const QString& id);

signals:
    void changed();

private:
    void storeChanged();
    void deleteFailed(const QVariantMap& info);
    std::optional<SiteWorkspace> workspaceAt(int row) const;
    std::optional<WorktreeCandidate> worktreeAt(int row) const;
    // The process-wide Studio switch: the route of a creation, the events' "studio".
    bool studioOn() const;
    // The application's Studio state: which address a row opens.
    bool studioShown() const;
    bool anyProvisioning() const;

    QString m_parentSite, m_parentPath;
    QPointer<SiteWorkspacesStore> m_store;
    QPointer<AppState> m_appState;
    bool m_expandedWhileEmpty = false;
    QString m_popover = QStringLiteral("closed"); // "closed", "checking", "form" or "unavailable"
    QPair<QString, QString> m_unavailable;
    std::optional<SiteWorkspace> m_pendingDelete;
    std::optional<QPair<QString, QString>> m_deleteFailure; // name, message
    QSet<QString> m_deleting;
    QTimer m_poll;
    int m_studioTimeoutMs = 120000;
};

} // namespace zenk
