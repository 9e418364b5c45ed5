/*
 * Feeds the inspector's list of a site's workspaces and turns clicks on it into actions. Free
 * functions work out labels, row order and menus from plain values; the QObject below them gathers
 * state from the store, the process-wide WorkspaceCreates and AgentActivityStore and the saved
 * preferences, and runs it through those functions whenever a property is read. Rows and menus are
 * not cached, so a state change only has to end in changed() for readers to fetch them anew. Row
 * numbers passed back by the view are looked up in a freshly built plan. Actions outside the
 * section go through InspectorServices hooks, which may be unset and are tested before use.
 */
#include "siteswindow/inspector/SiteWorkspacesSection.h"

#include "core/UserDefaults.h"
#include "desktop/WorkspaceRegistry.h"
#include "platform/AppEvents.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "sites/SiteTool.h"
#include "siteswindow/inspector/InspectorServices.h"
#include "siteswindow/inspector/SiteBadges.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace zenk {

namespace WorkspaceSectionRules {

// A missing or unknown mode reads as "Shared". A "clone" workspace on SQLite with the name
// "/srv/a/db.sqlite" gives "Copy · db.sqlite"; with another driver the name appears exactly as
// stored, and without a name the mode stands alone.
QString databaseLabel(const SiteWorkspace& w)
{
    const QString mode = w.databaseMode.value_or(QString());
    QString label = mode == QLatin1String("clone") ? QStringLiteral("Copy")
                    : mode == QLatin1String("empty") ? QStringLiteral("Empty")
                                                      : QStringLiteral("Shared");
    if (w.databaseName && !w.databaseName->isEmpty()) {
        const QString name = w.databaseDriver == QStringLiteral("sqlite") ? QFileInfo(*w.databaseName).fileName() : *w.databaseName;
        label += QStringLiteral(" · ") + name;
    }
    return label;
}

// Assembled from two halves that both depend on the kind: what is removed, then what happens to
// the changes and the branch. Only a non-worktree's files are listed among the removed things, as
// a worktree's go with the git command named in its own second half.
QString deletionMessage(const SiteWorkspace& w)
{
    const bool worktree = w.kind == QStringLiteral("worktree");
    QString text = QStringLiteral("“") + w.name + QStringLiteral("” — ");
    text += worktree ? QStringLiteral("its domain and certificate") : QStringLiteral("its domain, certificate, and files");
    // A missing mode counts as shared, so the site's own database is never announced as deleted.
    // SQLite databases are left out of the text as well.
    if (w.databaseMode.value_or(QStringLiteral("shared")) != QLatin1String("shared") && w.databaseDriver != QStringLiteral("sqlite")
        && w.databaseName)
        text += QStringLiteral(", and its database “") + *w.databaseName + QStringLiteral("”");
    text += worktree ? QStringLiteral(" are removed and the git worktree is removed (git worktree remove --force). Uncommitted "
                                      "changes are lost; the branch stays in the repository.")
                     : QStringLiteral(" are removed. Uncommitted changes are lost; the branch is kept in the parent repository.");
    return text;
}

QString databaseBadge(const std::optional<QString>& mode)
{
    if (mode == QStringLiteral("clone")) return QStringLiteral("doc.on.doc.fill");
    if (mode == QStringLiteral("empty")) return QString();
    return QStringLiteral("link");
}

// The two flags have opposite senses, hence the negation. With both false, their starting value,
// an empty section is closed and one with content is open.
bool expanded(bool empty, bool expandedWhileEmpty, bool collapsedWithWorkspaces)
{
    return empty ? expandedWhileEmpty : !collapsedWithWorkspaces;
}

// Each divider flag says whether something stands above the row, so the first row never has one.
// For an error, two workspaces and one worktree the plan is error without a divider, then
// workspace 0, workspace 1 and worktree 0, all with one. The index counts within its own list and
// restarts at 0 for worktrees.
QList<Row> rows(bool hasError, bool creating, int workspaces, int worktrees)
{
    QList<Row> plan;
    if (hasError) plan << Row{QStringLiteral("error"), -1, false};
    // The error row's divider belongs to whatever follows it.
    const bool afterError = hasError;
    if (creating) plan << Row{QStringLiteral("creating"), -1, afterError};
    for (int i = 0; i < workspaces; ++i)
        plan << Row{QStringLiteral("workspace"), i, i > 0 || creating || afterError};
    for (int i = 0; i < worktrees; ++i)
        plan << Row{QStringLiteral("worktree"), i, i > 0 || workspaces > 0 || creating || afterError};
    // The placeholder appears only when nothing else does; this is the same condition as
    // isEmpty(), and the two must stay in step.
    if (!hasError && !creating && workspaces == 0 && worktrees == 0) plan << Row{QStringLiteral("empty"), -1, false};
    return plan;
}

// The ids are the ones menuAction() compares against, so a new item needs a branch there too.
QList<MenuItem> menu(const MenuInput& in)
{
    QList<MenuItem> items;
    if (in.browser) items << MenuItem{QStringLiteral("browser"), QStringLiteral("Open in Browser")};
    // Studio needs both an address for this row and the application's switch; either one alone
    // leaves the item out.
    const bool studio = in.studio && in.studioEnabled;
    if (studio) items << MenuItem{QStringLiteral("studio"), QStringLiteral("Open in Zenk Studio")};
    // The separator follows the opening items only if there is at least one, so a menu never
    // begins with a line.
    if (in.browser || studio) items << MenuItem{QStringLiteral("-"), QString()};
    items << MenuItem{QStringLiteral("reveal"), QStringLiteral("Show in Files")}
          << MenuItem{QStringLiteral("editor"), QStringLiteral("Open in Editor")}
          << MenuItem{QStringLiteral("terminal"), QStringLiteral("Open in Terminal")};
    if (in.hasOstrel) items << MenuItem{QStringLiteral("yerrow"), QStringLiteral("Open in Yerrow")};
    if (in.database) items << MenuItem{QStringLiteral("database"), QStringLiteral("Open Database (") + *in.database + QLatin1Char(')')};
    return items;
}

QString yerrowAddress(const QString& folder)
{
    return QStringLiteral("wrenlow://?cwd=") + QString::fromLatin1(folder.toUtf8().toBase64());
}

} // namespace WorkspaceSectionRules

using namespace WorkspaceSectionRules;

// Does not take ownership of the store or the app state; both are held as QPointers and may be
// null or go away first. Sources that only affect how rows look are wired straight to changed(),
// while the store goes through storeChanged(), which has bookkeeping to do before the view
// rereads.
SiteWorkspacesSection::SiteWorkspacesSection(QString parentSite, QString parentPath, SiteWorkspacesStore* store, AppState* appState,
                                             QObject* parent)
    : QObject(parent), m_parentSite(std::move(parentSite)), m_parentPath(std::move(parentPath)), m_store(store), m_appState(appState)
{
    if (m_appState) connect(m_appState, &AppState::studioEnabledChanged, this, &SiteWorkspacesSection::changed);
    if (m_store) connect(m_store, &SiteWorkspacesStore::workspacesChanged, this, &SiteWorkspacesSection::storeChanged);
    connect(&WorkspaceCreates::shared(), &WorkspaceCreates::changed, this, &SiteWorkspacesSection::changed);
    connect(&AgentActivityStore::shared(), &AgentActivityStore::busySitesChanged, this, &SiteWorkspacesSection::changed);
    connect(&AppEvents::shared(), &AppEvents::notified, this, [this](const QString& name, const QVariantMap& info) {
        if (name == QLatin1String("ZenkWorkspaceDeleteFailed")) deleteFailed(info);
    });
    // While a workspace is being set up, reread the registry (never the tool) every 3 s.
    m_poll.setInterval(3000);
    // A tick looks at the provisioning state before refreshing, because that state can end without
    // the store reporting a new list. While it lasts, the refreshed list comes back through
    // workspacesChanged.
    connect(&m_poll, &QTimer::timeout, this, [this] {
        if (!anyProvisioning()) {
            m_poll.stop();
            emit changed(); // its process ended: the row shows its buttons again
            return;
        }
        if (m_store) m_store->refreshWorkspaces();
    });
    // The store may already hold workspaces that are being set up; this first pass starts the poll
    // for them without waiting for a signal.
    storeChanged();
}

// The store is needed to build the section, so it is created without a parent and adopted
// afterwards; from then on it is destroyed with the section.
SiteWorkspacesSection* SiteWorkspacesSection::forSite(const KestroSitePtr& site, AppState* appState, QObject* parent)
{
    auto* store = new SiteWorkspacesStore(site->site(), site->path(), WorkspaceRegistry::filePath(), [] { return SiteTool::toolPath(); });
    auto* section = new SiteWorkspacesSection(site->site(), site->path(), store, appState, parent);
    store->setParent(section);
    return section;
}

// Brings the section's own records in line with the store's list before anyone rereads it. Only
// served workspaces count as hosts here, not the unserved worktrees.
void SiteWorkspacesSection::storeChanged()
{
    QStringList hosts;
    if (m_store)
        for (const SiteWorkspace& w : m_store->workspaces()) hosts << w.site;
    // A host that has left the list has been deleted, so its mark goes too; a workspace created
    // later under the same host would otherwise show as being deleted. erase() returns the next
    // element, which is why the iterator advances only when the mark is kept.
    for (auto it = m_deleting.begin(); it != m_deleting.end();) {
        if (hosts.contains(*it)) ++it;
        else it = m_deleting.erase(it);
    }
    WorkspaceCreates::shared().reconcile(m_parentSite, hosts);
    // start() on a running QTimer begins its interval again, so store signals arriving less than 3
    // s apart would keep putting off the tick. Hence the isActive() test.
    if (anyProvisioning() && !m_poll.isActive()) m_poll.start();
    else if (!anyProvisioning()) m_poll.stop();
    emit changed();
}

// Without a store the answer is false, which also makes the next tick stop the poll.
bool SiteWorkspacesSection::anyProvisioning() const
{
    if (!m_store) return false;
    for (const SiteWorkspace& w : m_store->workspaces())
        if (w.isProvisioning()) return true;
    return false;
}

// Worktrees that are not served yet count as well, since they get rows of their own.
int SiteWorkspacesSection::count() const
{
    return m_store ? int(m_store->workspaces().size() + m_store->unserved().size()) : 0;
}

// Asked of the process-wide record by parent site, so a creation for this site shows here even if
// another section object began it.
bool SiteWorkspacesSection::creating() const
{
    return WorkspaceCreates::shared().isRunning(m_parentSite);
}

// A running creation or an undismissed error counts as content: both have a row, and setExpanded()
// must then use the saved flag.
bool SiteWorkspacesSection::isEmpty() const
{
    return count() == 0 && !creating() && !WorkspaceCreates::shared().error(m_parentSite);
}

bool SiteWorkspacesSection::expanded() const
{
    return WorkspaceSectionRules::expanded(isEmpty(), m_expandedWhileEmpty, UserDefaults::boolValue(collapsedKey, false));
}

// While empty, the choice lives in this object and is lost with it. Otherwise it is saved
// inverted, as "collapsed", under a key without a site name, so it applies to the sections of all
// sites.
void SiteWorkspacesSection::setExpanded(bool value)
{
    if (isEmpty()) m_expandedWhileEmpty = value;
    else UserDefaults::setValue(collapsedKey, !value);
    emit changed();
}

QString SiteWorkspacesSection::errorText() const
{
    return WorkspaceCreates::shared().error(m_parentSite).value_or(QString());
}

// A missing store counts as two empty lists, so the plan then holds no workspace or worktree row.
// Code that follows a row's index into the store relies on that.
QList<Row> SiteWorkspacesSection::rowPlan() const
{
    return rows(WorkspaceCreates::shared().error(m_parentSite).has_value(), creating(), m_store ? int(m_store->workspaces().size()) : 0,
                m_store ? int(m_store->unserved().size()) : 0);
}

// Turns the plan into maps for the view. Error, creating and empty rows carry just their kind and
// divider; workspace and worktree rows add texts, icons, the trailing control and a menu.
QVariantList SiteWorkspacesSection::rowList() const
{
    const bool studio = studioShown();
    QVariantList list;
    for (const Row& row : rowPlan()) {
        QVariantMap map{{QStringLiteral("kind"), row.kind}, {QStringLiteral("dividerBefore"), row.dividerBefore}};
        MenuInput menuInput;
        if (row.kind == QLatin1String("workspace")) {
            // Needs no null check: a row of this kind exists only if the store listed at least one
            // workspace, and the index comes from that same list.
            const SiteWorkspace& w = m_store->workspaces().at(row.index);
            const bool provisioning = w.isProvisioning();
            const bool deleting = m_deleting.contains(w.site);
            // Deletion wins over provisioning in "trailing", so a workspace deleted during its
            // setup shows as "deleting".
            map.insert({{QStringLiteral("title"), w.branch},
                        {QStringLiteral("caption"), w.site + QStringLiteral(".test")},
                        {QStringLiteral("detail"), w.kind == QStringLiteral("worktree") ? QStringLiteral("worktree") : QString()},
                        {QStringLiteral("detailHelp"), QStringLiteral("An adopted git worktree — it shares the site's repository.")},
                        {QStringLiteral("agentBusy"), AgentActivityStore::shared().isBusy(w.site)},
                        {QStringLiteral("trailing"), deleting       ? QStringLiteral("deleting")
                                                     : provisioning ? QStringLiteral("provisioning")
                                                                    : QStringLiteral("buttons")},
                        {QStringLiteral("openIcon"), studio ? QStringLiteral("sparkles") : QStringLiteral("arrow.up.right.square")},
                        {QStringLiteral("openHelp"), QStringLiteral("Open ") + w.site
                                                         + (studio ? QStringLiteral(".test in Zenk Studio") : QStringLiteral(".test in the browser"))},
                        {QStringLiteral("databaseBadge"), databaseBadge(w.databaseMode)},
                        {QStringLiteral("databaseHelp"), QStringLiteral("Database: ") + databaseLabel(w)},
                        {QStringLiteral("help"), QString()}});
            menuInput.folder = w.path;
            // During setup or deletion the browser, Studio and database items are withheld, while
            // those that only need the folder stay in the menu.
            if (!provisioning && !deleting) {
                menuInput.browser = validUrl(w.url).has_value();
                menuInput.studio = studioUrl(w.url, QStringLiteral("site_inspector")).has_value();
                menuInput.database = databaseLabel(w);
            }
        } else if (row.kind == QLatin1String("worktree")) {
            const WorktreeCandidate& c = m_store->unserved().at(row.index);
            map.insert({{QStringLiteral("title"), c.displayName()},
                        {QStringLiteral("caption"), c.host + QStringLiteral(".test")},
                        {QStringLiteral("detail"), QStringLiteral("worktree")},
                        {QStringLiteral("detailHelp"), QStringLiteral("A git worktree — it shares the site's repository.")},
                        {QStringLiteral("agentBusy"), false},
                        {QStringLiteral("trailing"), QStringLiteral("open")},
                        {QStringLiteral("openIcon"), QStringLiteral("arrow.up.right.square")},
                        {QStringLiteral("openHelp"), QStringLiteral("Open ") + c.host + QStringLiteral(".test in the browser")},
                        {QStringLiteral("help"), c.path}});
            menuInput.folder = c.path;
            // Studio and database keep their defaults here, so a worktree's menu never offers
            // them, even with Studio on.
            menuInput.browser = validUrl(c.serveUrl).has_value();
        } else {
            list << map;
            continue;
        }
        menuInput.studioEnabled = studio;
        // Looked up on disk at each read of the rows, so a file that has just appeared counts at
        // the next changed(). A directory of that name does not count.
        menuInput.hasOstrel = QFileInfo(QDir(menuInput.folder).filePath(QStringLiteral("ostrel"))).isFile();
        QVariantList items;
        for (const MenuItem& item : menu(menuInput))
            items << QVariantMap{{QStringLiteral("id"), item.id}, {QStringLiteral("title"), item.title}};
        map.insert(QStringLiteral("menu"), items);
        list << map;
    }
    return list;
}

// Empty means the user has not chosen yet. The picker then works with the store's default, and
// beginCreate() passes the studio no mode at all.
QString SiteWorkspacesSection::databaseMode() const
{
    return UserDefaults::stringValue(databaseModeKey).value_or(QString());
}

// Saved under one key for all sites, so a choice made here is the starting choice in other sites'
// sections too.
void SiteWorkspacesSection::setDatabaseMode(const QString& mode)
{
    UserDefaults::setValue(databaseModeKey, mode);
    emit changed();
}

QVariantList SiteWorkspacesSection::databaseModes() const
{
    // The picker's order, which is not the registry's order of the modes.
    return {QVariantMap{{QStringLiteral("value"), QStringLiteral("shared")}, {QStringLiteral("label"), QStringLiteral("Shared")}},
            QVariantMap{{QStringLiteral("value"), QStringLiteral("clone")}, {QStringLiteral("label"), QStringLiteral("Copy")}},
            QVariantMap{{QStringLiteral("value"), QStringLiteral("empty")}, {QStringLiteral("label"), QStringLiteral("Empty")}}};
}

// Finds the position of the mode that the flow selects from the saved choice and the store's
// default, so the picker can show a mode the user never chose. Gives -1 if that mode is not in the
// list.
int SiteWorkspacesSection::pickerIndex() const
{
    const QString selected = WorkspaceCreateFlow::picker(databaseMode(), m_store ? m_store->databaseDefault() : std::nullopt).selected;
    const QVariantList modes = databaseModes();
    for (int i = 0; i < modes.size(); ++i)
        if (modes.at(i).toMap().value(QStringLiteral("value")).toString() == selected) return i;
    return -1;
}

QString SiteWorkspacesSection::pickerDescription() const
{
    return WorkspaceCreateFlow::picker(databaseMode(), m_store ? m_store->databaseDefault() : std::nullopt).description;
}

// Index 1, for example, saves "clone". An index outside the list, such as -1, is ignored and
// leaves the saved mode alone.
void SiteWorkspacesSection::choosePickerIndex(int index)
{
    const QVariantList modes = databaseModes();
    if (index >= 0 && index < modes.size()) setDatabaseMode(modes.at(index).toMap().value(QStringLiteral("value")).toString());
}

QString SiteWorkspacesSection::deleteMessage() const
{
    return m_pendingDelete ? deletionMessage(*m_pendingDelete) : QString();
}

QString SiteWorkspacesSection::deleteFailureTitle() const
{
    return m_deleteFailure ? QStringLiteral("Couldn’t delete “") + m_deleteFailure->first + QStringLiteral("”") : QString();
}

// Exposed as a CONSTANT property, so bindings are not told of changes: the texts must not depend
// on state.
QVariantMap SiteWorkspacesSection::texts() const
{
    return {{QStringLiteral("newWorkspace"), QStringLiteral("New workspace")},
            {QStringLiteral("database"), QStringLiteral("Database")},
            {QStringLiteral("cancel"), QStringLiteral("Cancel")},
            {QStringLiteral("create"), QStringLiteral("Create")},
            {QStringLiteral("openInTerminal"), QStringLiteral("Open in Terminal")},
            {QStringLiteral("checking"), QStringLiteral("Checking…")},
            {QStringLiteral("errorTitle"), QStringLiteral("Couldn't create workspace")},
            {QStringLiteral("tryAgain"), QStringLiteral("Try again")},
            {QStringLiteral("dismiss"), QStringLiteral("Dismiss")},
            {QStringLiteral("creating"), QStringLiteral("Creating workspace…")},
            {QStringLiteral("settingUp"), QStringLiteral("Setting up…")},
            {QStringLiteral("emptyTitle"), QStringLiteral("No workspaces yet")},
            {QStringLiteral("emptyMessage"), QStringLiteral("Isolated copies of this site on their own branch and domain.")},
            {QStringLiteral("agentHelp"), QStringLiteral("An agent is working in this workspace")},
            {QStringLiteral("deleteHelp"), QStringLiteral("Delete this workspace")},
            {QStringLiteral("deleteTitle"), QStringLiteral("Delete workspace?")},
            {QStringLiteral("delete"), QStringLiteral("Delete")},
            {QStringLiteral("ok"), QStringLiteral("OK")}};
}

// An unset hook counts as off; the first test also keeps an empty function from being called.
bool SiteWorkspacesSection::studioOn() const
{
    const auto& s = InspectorServices::shared();
    return s.studioSwitch && s.studioSwitch();
}

bool SiteWorkspacesSection::studioShown() const
{
    return m_appState && m_appState->studioEnabled();
}

// Moves the popover from "checking" to "form" or "unavailable". Pressing again during a check or a
// running creation does nothing.
void SiteWorkspacesSection::openPopover()
{
    if (creating() || m_popover == QLatin1String("checking")) return;
    // Whether the folder can have workspaces is git's answer: asked on a worker while the
    // popover says it is checking, never on the thread that paints the window.
    m_popover = QStringLiteral("checking");
    emit changed();
    // The section can be destroyed while the worker runs. The worker therefore uses only its copy
    // of the folder, and the guarded pointer is tested back on the main thread, where the section
    // lives.
    QPointer<SiteWorkspacesSection> self(this);
    const QString folder = m_parentPath;
    QThreadPool::globalInstance()->start([self, folder] {
        const auto reason = WorkspaceCreateFlow::unavailableReason(folder);
        runOnMain([self, reason] {
            // Any state other than "checking" means the popover was closed in the meantime; a late
            // answer must not open it again.
            if (!self || self->m_popover != QLatin1String("checking")) return;
            self->m_unavailable = reason.value_or(QPair<QString, QString>{});
            self->m_popover = reason ? QStringLiteral("unavailable") : QStringLiteral("form");
            emit self->changed();
        });
    });
}

void SiteWorkspacesSection::closePopover()
{
    m_popover = QStringLiteral("closed");
    emit changed();
}

// Opens the parent site's folder, not a workspace's. The popover closes even if no terminal hook
// is set.
void SiteWorkspacesSection::openTerminalFromPopover()
{
    closePopover();
    if (const auto& open = InspectorServices::shared().openTerminal) open(m_parentPath);
}

// The switch is read before the creation starts, so the event reports it as it was at the press,
// also when the studio refuses and the tool takes over.
void SiteWorkspacesSection::create()
{
    const bool studio = studioOn();
    beginCreate();
    if (const auto& track = InspectorServices::shared().track)
        track(QStringLiteral("workspace_create"),
              WorkspaceCreateFlow::analyticsProperties(databaseMode(), m_store ? m_store->databaseDefault() : std::nullopt, studio));
}

// Tries the studio first if it is switched on and present, and falls back to the store's tool
// otherwise or on refusal. Exactly one of the two routes carries a creation through.
void SiteWorkspacesSection::beginCreate()
{
    if (!m_store) return;
    m_popover = QStringLiteral("closed");
    // Opens the section in case the user had collapsed it, so that the progress row can be seen.
    UserDefaults::setValue(collapsedKey, false);
    const QString mode = databaseMode();
    const std::optional<QString> request = mode.isEmpty() ? std::nullopt : std::optional<QString>(mode);
    const auto studio = InspectorServices::shared().studio;
    if (studioOn() && studio) {
        // The hosts known before the creation go into its record; storeChanged() later passes the
        // current ones to reconcile().
        QSet<QString> before;
        for (const SiteWorkspace& w : m_store->workspaces()) before.insert(w.site);
        const QString site = m_parentSite;
        const QUuid id = WorkspaceCreates::shared().begin(site, before);
        if (studio->createWorkspaceWithPrompt(site, QJsonObject{}, false, request)) {
            // The studio reports a failure itself; a creation it never finishes stops
            // showing as running after the time-out, without an error.
            QTimer::singleShot(m_studioTimeoutMs, &WorkspaceCreates::shared(), [id, site] { WorkspaceCreates::shared().finish(id, site); });
            emit changed();
            return;
        }
        logLine(QStringLiteral("[ZenkDevtools] inspector: the studio did not take the workspace of ") + site
                + QStringLiteral("; the zenk tool creates it"));
        // Ends the record begun for the studio before the tool starts. No timer was set on this
        // path, so nothing else here would end it.
        WorkspaceCreates::shared().finish(id, site);
    }
    m_store->create(mode);
    emit changed();
}

// Emits nothing itself; the view learns of it through WorkspaceCreates::changed, which the
// constructor forwards.
void SiteWorkspacesSection::dismissError()
{
    WorkspaceCreates::shared().dismissError(m_parentSite);
}

// The row counts all kinds of rows, not just workspaces: below an error row, row 2 is workspace 1
// and row 0 gives nothing. The result is a copy, so it stays valid when the store's list changes.
std::optional<SiteWorkspace> SiteWorkspacesSection::workspaceAt(int row) const
{
    const QList<Row> plan = rowPlan();
    if (!m_store || row < 0 || row >= plan.size() || plan.at(row).kind != QLatin1String("workspace")) return std::nullopt;
    return m_store->workspaces().at(plan.at(row).index);
}

std::optional<WorktreeCandidate> SiteWorkspacesSection::worktreeAt(int row) const
{
    const QList<Row> plan = rowPlan();
    if (!m_store || row < 0 || row >= plan.size() || plan.at(row).kind != QLatin1String("worktree")) return std::nullopt;
    return m_store->unserved().at(plan.at(row).index);
}

// With Studio shown a workspace opens at its Studio address, but a worktree still opens in the
// browser. A missing address opens nothing.
void SiteWorkspacesSection::openRow(int row)
{
    const auto& open = InspectorServices::shared().openUrl;
    if (!open) return;
    if (const auto w = workspaceAt(row)) {
        const auto url = studioShown() ? studioUrl(w->url, QStringLiteral("site_inspector")) : validUrl(w->url);
        if (url) open(*url);
    } else if (const auto c = worktreeAt(row)) {
        if (const auto url = validUrl(c->serveUrl)) open(*url);
    }
}

// The hook answers false when it has no connection for the folder; that is only logged and the
// view is not told.
void SiteWorkspacesSection::openDatabase(int row)
{
    const auto w = workspaceAt(row);
    const auto& open = InspectorServices::shared().openDatabase;
    if (!w || !open) return;
    if (!open(w->path)) logLine(QStringLiteral("[ZenkDevtools] inspector: no database connection for ") + w->path);
}

// Keeps a copy of the workspace rather than its row number, as rows can shift while the
// confirmation is open.
void SiteWorkspacesSection::askDelete(int row)
{
    if (const auto w = workspaceAt(row)) {
        m_pendingDelete = *w;
        emit changed();
    }
}

void SiteWorkspacesSection::cancelDelete()
{
    m_pendingDelete.reset();
    emit changed();
}

void SiteWorkspacesSection::confirmDelete()
{
    if (!m_pendingDelete || !m_store) return;
    // Copied out first, because reset() destroys the stored value.
    const SiteWorkspace w = *m_pendingDelete;
    m_pendingDelete.reset();
    // Marked before the store is asked: storeChanged() and deleteFailed() clear the mark, so an
    // answer arriving during the call would otherwise leave it set for good.
    m_deleting.insert(w.site);
    logLine(QStringLiteral("[ZenkDevtools] inspector: delete workspace ") + w.site);
    if (const auto& track = InspectorServices::shared().track) {
        QVariantMap properties{{QStringLiteral("source"), QStringLiteral("inspector")},
                               {QStringLiteral("studio"), studioOn() ? QStringLiteral("1") : QStringLiteral("0")}};
        if (w.databaseMode) properties.insert(QStringLiteral("database"), *w.databaseMode);
        track(QStringLiteral("workspace_delete"), properties);
    }
    m_store->deleteWorkspace(w.site);
    emit changed();
}

// The notification reaches all sections, so only one whose store lists the host reacts. Clearing
// the mark brings the row's buttons back, and a newer failure replaces one still on display. A
// message that is not a string becomes empty.
void SiteWorkspacesSection::deleteFailed(const QVariantMap& info)
{
    const QVariant host = info.value(QStringLiteral("host"));
    if (host.typeId() != QMetaType::QString || !m_store) return;
    for (const SiteWorkspace& w : m_store->workspaces()) {
        if (w.site != host.toString()) continue;
        m_deleting.remove(w.site);
        const QVariant message = info.value(QStringLiteral("message"));
        m_deleteFailure = QPair<QString, QString>{w.name, message.typeId() == QMetaType::QString ? message.toString() : QString()};
        emit changed();
        return;
    }
}

void SiteWorkspacesSection::closeDeleteFailure()
{
    m_deleteFailure.reset();
    emit changed();
}

// Looks the row up again at the click, so a row that has since gone does nothing, and neither does
// an unknown id. "studio" and "database" also require a workspace, matching what rowList() offers.
void SiteWorkspacesSection::menuAction(int row, const QString& id)
{
    const auto w = workspaceAt(row);
    const auto c = w ? std::nullopt : worktreeAt(row);
    if (!w && !c) return;
    const QString folder = w ? w->path : c->path;
    const auto& s = InspectorServices::shared();
    if (id == QLatin1String("browser")) {
        const auto url = validUrl(w ? w->url : c->serveUrl);
        if (url && s.openUrl) s.openUrl(*url);
    } else if (id == QLatin1String("studio") && w) {
        const auto url = studioUrl(w->url, QStringLiteral("site_inspector"));
        if (url && s.openUrl) s.openUrl(*url);
    } else if (id == QLatin1String("reveal")) {
        if (s.revealFolder) s.revealFolder(folder);
    } else if (id == QLatin1String("editor")) {
        if (s.openEditor) s.openEditor(folder);
    } else if (id == QLatin1String("terminal")) {
        if (s.openTerminal) s.openTerminal(folder);
    } else if (id == QLatin1String("yerrow")) {
        // May run after this method has returned, so it holds copies of the hooks and the folder
        // and does not touch the section. If installed, the address is opened as a URL; if not,
        // the other hook gets the bare folder.
        const auto open = [openUrl = s.openUrl, openYerrow = s.openYerrow, folder](bool installed) {
            if (installed && openUrl)
                openUrl(QUrl(yerrowAddress(folder)));
            else if (!installed && openYerrow)
                openYerrow(folder);
        };
        // Without a hook that can tell, the application is treated as not installed.
        if (s.whenWrenlowKnown)
            s.whenWrenlowKnown(open);
        else
            open(false);
    } else if (id == QLatin1String("database") && w) {
        openDatabase(row);
    }
}

} // namespace zenk
