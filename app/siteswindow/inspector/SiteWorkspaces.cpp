/*
 * Follows the creation of workspaces and keeps a site's list of them up to date by running the
 * zenk tool on pool threads. A creation is first recorded as running, then the tool runs, and its
 * outcome is posted to the main thread as an application event. A success event makes the stores
 * reload, and a reload that finds a new host ends the running record; a failure event ends it and
 * stores the message. Pool code works on copied values and touches a store only after returning to
 * the main thread.
 */
#include "siteswindow/inspector/SiteWorkspaces.h"
#include "core/CliOutput.h"
#include "platform/MainThread.h"

#include "platform/ChildDescriptors.h"
#include "platform/AppEvents.h"
#include "platform/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

namespace zenk {

// The instance is never deleted, so a creation stays known after the section that started it is
// gone.
WorkspaceCreates& WorkspaceCreates::shared()
{
    static auto* instance = new WorkspaceCreates;
    return *instance;
}

WorkspaceCreates::WorkspaceCreates(QObject* parent) : QObject(parent)
{
    connect(&AppEvents::shared(), &AppEvents::notified, this, [this](const QString& name, const QVariantMap& info) {
        if (name != QLatin1String("ZenkWorkspaceCreateFailed")) return;
        const QVariant site = info.value(QStringLiteral("site"));
        // An event without a string site cannot be matched to an attempt and is dropped; a message
        // that is not a string still ends the attempt, but leaves no error.
        if (site.typeId() != QMetaType::QString) return;
        const QVariant message = info.value(QStringLiteral("message"));
        failed(site.toString(), message.typeId() == QMetaType::QString ? std::optional<QString>(message.toString()) : std::nullopt);
    });
}

QUuid WorkspaceCreates::begin(const QString& site, const QSet<QString>& hostsBefore)
{
    const QUuid id = QUuid::createUuid();
    // Inserting under an existing key replaces the older attempt, whose id then no longer matches
    // in finish().
    m_running.insert(site, {id, hostsBefore});
    m_errors.remove(site);
    emit changed();
    return id;
}

void WorkspaceCreates::finish(const QUuid& id, const QString& site)
{
    const auto it = m_running.constFind(site);
    // Example: attempt A is replaced by B for the same site; when A's tool run ends, its id
    // differs from B's and B goes on running.
    if (it == m_running.constEnd() || it->id != id) return;
    m_running.remove(site);
    emit changed();
}

// Compares with the hosts known at the start: with {a} before and [a, b] now, b is new and the
// attempt ends. Hosts that merely disappeared do not end it.
void WorkspaceCreates::reconcile(const QString& site, const QStringList& hosts)
{
    const auto it = m_running.constFind(site);
    if (it == m_running.constEnd()) return;
    for (const QString& host : hosts) {
        if (!it->hostsBefore.contains(host)) {
            // The removal invalidates `it`, so the method must return here and not continue the
            // loop.
            m_running.remove(site);
            emit changed();
            return;
        }
    }
}

// Takes no attempt id, so it ends whichever attempt is running for the site. A failure without a
// message also clears an older error, so that no outdated text stays behind.
void WorkspaceCreates::failed(const QString& site, const std::optional<QString>& message)
{
    m_running.remove(site);
    if (message) m_errors.insert(site, *message);
    else m_errors.remove(site);
    emit changed();
}

void WorkspaceCreates::dismissError(const QString& site)
{
    // Signals only if there was an error to remove.
    if (m_errors.remove(site)) emit changed();
}

std::optional<QString> WorkspaceCreates::error(const QString& site) const
{
    const auto it = m_errors.constFind(site);
    return it == m_errors.constEnd() ? std::nullopt : std::optional<QString>(*it);
}

namespace WorkspaceCreateFlow {

PickerState picker(const QString& mode, const std::optional<QString>& projectDefault)
{
    // An explicit choice wins, then the project's default, then "shared". Example: an empty mode
    // with the default "clone" selects "clone" and adds the project note, while mode "empty" with
    // the same default selects "empty" without it.
    const QString effective = !mode.isEmpty() ? mode : projectDefault.value_or(QStringLiteral("shared"));
    PickerState state;
    // A value outside the known modes selects nothing, yet still gets the description of the
    // shared database from the last branch.
    state.selected = workspaceDatabaseModes().contains(effective) ? effective : QString();
    if (effective == QLatin1String("clone"))
        state.description = QStringLiteral("A copy of the site's current database — migrations and data changes stay in the workspace.");
    else if (effective == QLatin1String("empty"))
        state.description = QStringLiteral("A fresh, empty database on the same server — migrations run from scratch.");
    else
        state.description = QStringLiteral("Migrations and data changes in the workspace affect this site's database.");
    if (mode.isEmpty() && projectDefault)
        state.description += QStringLiteral(" (Project default from zenk.yml.)");
    return state;
}

QStringList createArguments(const QString& mode)
{
    QStringList args{QStringLiteral("workspace")};
    // An empty or unknown mode adds no option, which leaves the choice of database to the tool.
    if (workspaceDatabaseModes().contains(mode))
        args << QStringLiteral("--database=") + mode;
    return args;
}

QProcessEnvironment toolEnvironment(const QProcessEnvironment& base)
{
    QProcessEnvironment env = base;
    env.insert(QStringLiteral("ZENK_WORKSPACE_SOURCE"), QStringLiteral("inspector"));
    return env;
}

std::optional<QString> cliErrorLine(const QString& output)
{
    // The tool prints "ERROR <message>"; one reader of its output for every caller.
    return zenk::cliErrorLine(output);
}

QVariantMap analyticsProperties(const QString& mode, const std::optional<QString>& projectDefault, bool studio)
{
    // The database is reported as resolved from both the choice and the project default, so an
    // untouched picker does not send an empty value.
    return {{QStringLiteral("source"), QStringLiteral("inspector_plus")},
            {QStringLiteral("studio"), studio ? QStringLiteral("1") : QStringLiteral("0")},
            {QStringLiteral("database"), resolvedWorkspaceDatabaseMode(mode, projectDefault)}};
}

// Blocks the calling thread while git runs, for up to ten seconds.
std::optional<QPair<QString, QString>> unavailableReason(const QString& folder)
{
    reportBlockingWait("git, for a site's commits");
    QProcess git;
    isolateChild(git);
    // `HEAD^{commit}` resolves only if HEAD leads to a real commit, so a freshly initialised
    // repository fails here just as a plain folder does; the check for .git below tells the two
    // apart.
    git.start(QStringLiteral("/usr/bin/git"), {QStringLiteral("-C"), folder, QStringLiteral("rev-parse"), QStringLiteral("--verify"), QStringLiteral("--quiet"), QStringLiteral("HEAD^{commit}")});
    git.waitForFinished(10000);
    if (git.exitStatus() == QProcess::NormalExit && git.exitCode() == 0) return std::nullopt;
    // Tests for existence and not for a directory, because .git is a file in a linked worktree.
    if (QFileInfo::exists(QDir(folder).filePath(QStringLiteral(".git"))))
        return QPair<QString, QString>{QStringLiteral("No commits yet"),
                                       QStringLiteral("Workspaces start from a commit. Commit your changes in this site, then try again.")};
    return QPair<QString, QString>{QStringLiteral("Not a git repository"),
                                   QStringLiteral("Workspaces are copies of a git repository. Run git init and commit your files in this site, then try again.")};
}

} // namespace WorkspaceCreateFlow

namespace {

struct ToolRun {
    // Stays -1 when no process ran, which keeps that case apart from an exit code of 0.
    int code = -1;
    QString output;
};

// Waits without a time limit, so it belongs on a pool thread; on the main thread it would freeze
// the interface until the tool ends.
ToolRun runTool(const QString& tool, const QStringList& args, const QString& folder)
{
    reportBlockingWait("the zenk tool, for workspaces");
    QProcess p;
    p.setProcessEnvironment(WorkspaceCreateFlow::toolEnvironment());
    p.setWorkingDirectory(folder);
    // Merging the channels lets cliErrorLine() find an error line whether the tool printed it to
    // standard output or standard error.
    p.setProcessChannelMode(QProcess::MergedChannels);
    isolateChild(p);
    p.start(tool, args);
    if (!p.waitForStarted(-1)) return {};
    p.waitForFinished(-1);
    return {p.exitCode(), QString::fromUtf8(p.readAll())};
}

// A cheap look at the disk that spares a tool run for sites with nothing to report. One hit is
// enough: git's directory for linked worktrees, or either of the project files.
bool hasWorkspaceHints(const QString& folder)
{
    const QDir dir(folder);
    return QFileInfo(dir.filePath(QStringLiteral(".git/worktrees"))).isDir() || QFileInfo::exists(dir.filePath(QStringLiteral("zenk.yml"))) ||
           QFileInfo::exists(dir.filePath(QStringLiteral("zenk.local.yml")));
}

QList<SiteWorkspace> listed(const QString& registryFile, const QString& parentSite)
{
    QList<SiteWorkspace> found;
    // A registry that cannot be loaded counts as an empty one.
    for (const SiteWorkspace& w : workspacefile::load(registryFile).value_or(QList<SiteWorkspace>{}))
        if (w.parentSite == parentSite) found << w;
    return found;
}

} // namespace

SiteWorkspacesStore::SiteWorkspacesStore(QString parentSite, QString parentPath, QString registryFile, ToolPath tool, QObject* parent)
    : QObject(parent), m_parentSite(std::move(parentSite)), m_parentPath(std::move(parentPath)), m_registryFile(std::move(registryFile)),
      m_tool(std::move(tool))
{
    // The event is not tied to a site, so each living store reloads on it.
    connect(&AppEvents::shared(), &AppEvents::notified, this, [this](const QString& name, const QVariantMap&) {
        if (name == QLatin1String("ZenkWorkspacesChanged")) reload();
    });
    reload();
}

QVariantList SiteWorkspacesStore::workspaceRows() const
{
    QVariantList rows;
    for (const SiteWorkspace& w : m_workspaces)
        rows << QVariantMap{{QStringLiteral("site"), w.site},       {QStringLiteral("name"), w.name},
                            {QStringLiteral("url"), w.url},         {QStringLiteral("branch"), w.branch},
                            {QStringLiteral("path"), w.path},       {QStringLiteral("provisioning"), w.isProvisioning()},
                            {QStringLiteral("database"), w.databaseMode.value_or(QStringLiteral("shared"))}};
    return rows;
}

QVariantList SiteWorkspacesStore::unservedRows() const
{
    QVariantList rows;
    for (const WorktreeCandidate& c : m_unserved)
        rows << QVariantMap{{QStringLiteral("name"), c.displayName()}, {QStringLiteral("host"), c.host}, {QStringLiteral("path"), c.path}};
    return rows;
}

void SiteWorkspacesStore::reload()
{
    // The store may be destroyed while the tool runs. The pool thread only carries this pointer
    // along; it is tested and used on the main thread.
    QPointer<SiteWorkspacesStore> self(this);
    // The members are copied here because the pool thread must not read them from the store.
    const QString site = m_parentSite, folder = m_parentPath, registry = m_registryFile, tool = m_tool ? m_tool() : QString();
    (void)QtConcurrent::run([self, site, folder, registry, tool] {
        const QList<SiteWorkspace> workspaces = listed(registry, site);
        WorkspaceInfo info;
        // If the tool is skipped, `info` keeps its initial values, and these replace the earlier
        // worktrees and default mode below.
        if (!tool.isEmpty() && hasWorkspaceHints(folder))
            info = WorkspaceInfo::fromCliOutput(runTool(tool, {QStringLiteral("workspace:info"), folder, QStringLiteral("--json")}, folder).output);
        // Posted to the application object, which does not depend on the store's lifetime, so the
        // test of `self` happens on the main thread.
        QMetaObject::invokeMethod(qApp, [self, workspaces, info] {
            if (!self) return;
            self->m_workspaces = workspaces;
            self->m_unserved = info.unserved;
            self->m_databaseDefault = info.databaseDefault;
            // Runs before workspacesChanged(), so that listeners who then ask whether a creation
            // is running already get the new answer.
            WorkspaceCreates::shared().reconcile(self->m_parentSite, [&] {
                QStringList hosts;
                for (const SiteWorkspace& w : workspaces) hosts << w.site;
                return hosts;
            }());
            emit self->workspacesChanged();
        });
    });
}

// Reads the registry on the calling thread. The unserved worktrees and the default mode keep their
// last values, and running creations are not reconciled.
void SiteWorkspacesStore::refreshWorkspaces()
{
    m_workspaces = listed(m_registryFile, m_parentSite);
    emit workspacesChanged();
}

void SiteWorkspacesStore::create(const QString& databaseMode)
{
    // Taken before the tool starts: a host missing from this set is what later tells reconcile()
    // that the new workspace has appeared.
    QSet<QString> before;
    for (const SiteWorkspace& w : m_workspaces) before.insert(w.site);
    const QUuid id = WorkspaceCreates::shared().begin(m_parentSite, before);
    // The task captures values and not the store, so the outcome is still announced if the section
    // closes in the meantime.
    const QString site = m_parentSite, folder = m_parentPath, tool = m_tool ? m_tool() : QString();
    const QStringList args = WorkspaceCreateFlow::createArguments(databaseMode);
    (void)QtConcurrent::run([site, folder, tool, args, id] {
        const ToolRun run = tool.isEmpty() ? ToolRun{} : runTool(tool, args, folder);
        // With no tool path nothing is run, and a fixed message takes the place of the tool's
        // error line.
        const auto error = tool.isEmpty() ? std::optional<QString>(QStringLiteral("The zenk tool is not installed."))
                                          : WorkspaceCreateFlow::cliErrorLine(run.output);
        if (error) logLine(QStringLiteral("[ZenkDevtools] inspector: workspace create for %1 failed: %2").arg(site, run.output));
        QMetaObject::invokeMethod(qApp, [site, error, id] {
            if (error)
                AppEvents::shared().notify(QStringLiteral("ZenkWorkspaceCreateFailed"), {{QStringLiteral("site"), site}, {QStringLiteral("message"), *error}});
            else
                AppEvents::shared().notify(QStringLiteral("ZenkWorkspacesChanged"));
            // Called after either outcome, so an attempt cannot stay running once its tool has
            // ended. If the event or a reload has already ended it, or a newer attempt took its
            // place, this changes nothing.
            WorkspaceCreates::shared().finish(id, site);
        });
    });
}

// Leaves the list as it is for now; the row goes when the event after a successful run triggers a
// reload that no longer finds it in the registry.
void SiteWorkspacesStore::deleteWorkspace(const QString& site)
{
    logLine(QStringLiteral("[ZenkDevtools] inspector: delete workspace ") + site);
    const QString folder = m_parentPath, tool = m_tool ? m_tool() : QString();
    (void)QtConcurrent::run([site, folder, tool] {
        const ToolRun run = tool.isEmpty() ? ToolRun{} : runTool(tool, {QStringLiteral("workspace:delete"), site, QStringLiteral("--force")}, folder);
        const auto error = tool.isEmpty() ? std::optional<QString>(QStringLiteral("The zenk tool is not installed."))
                                          : WorkspaceCreateFlow::cliErrorLine(run.output);
        QMetaObject::invokeMethod(qApp, [site, error] {
            // The failure event names the workspace under "host", unlike the creation failure,
            // which names the parent site under "site"; listeners must read the matching key.
            if (error)
                AppEvents::shared().notify(QStringLiteral("ZenkWorkspaceDeleteFailed"), {{QStringLiteral("host"), site}, {QStringLiteral("message"), *error}});
            else
                AppEvents::shared().notify(QStringLiteral("ZenkWorkspacesChanged"));
        });
    });
}

} // namespace zenk
