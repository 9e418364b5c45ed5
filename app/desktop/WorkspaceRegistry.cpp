/*
 * Reads and rewrites the list of workspaces in workspaces.json and reports when that file's bytes
 * change. The lookups go through load(), so each one decodes the file again and nothing is cached
 * between calls. save() and remove() write through workspacefile. The watcher works on raw bytes,
 * not on decoded workspaces: startWatching() takes a snapshot and reloadIfChanged() compares the
 * file with it.
 */
#include "desktop/WorkspaceRegistry.h"

#include "core/Paths.h"
#include "platform/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>

namespace zenk {

QString WorkspaceRegistry::filePath()
{
    // No separator is added, so the folder path has to end with one.
    return Paths::kestroConfigPath() + QStringLiteral("workspaces.json");
}

std::optional<QList<SiteWorkspace>> WorkspaceRegistry::load()
{
    return workspacefile::load(filePath());
}

std::optional<SiteWorkspace> WorkspaceRegistry::workspace(const QString& site)
{
    const auto all = load();
    if (!all)
        return std::nullopt;
    for (const SiteWorkspace& w : *all) {
        if (w.site == site)
            return w;
    }
    return std::nullopt;
}

QSet<QString> WorkspaceRegistry::workspaceSites()
{
    QSet<QString> sites;
    // value_or() returns a list by value, which the loop keeps alive; iterating *load() would
    // refer into a destroyed optional.
    for (const SiteWorkspace& w : load().value_or(QList<SiteWorkspace>{}))
        sites.insert(w.site);
    return sites;
}

QList<SiteWorkspace> WorkspaceRegistry::workspaces(const QString& parentSite)
{
    QList<SiteWorkspace> found;
    for (const SiteWorkspace& w : load().value_or(QList<SiteWorkspace>{})) {
        if (w.parentSite == parentSite)
            found.append(w);
    }
    return found;
}

bool WorkspaceRegistry::save(const QList<SiteWorkspace>& workspaces)
{
    QString error;
    workspacefile::Lock lock(filePath());
    // Without the lock nothing is written and error stays empty, which picks the lock message
    // below.
    if (!lock.held() || !workspacefile::replace(filePath(), workspaces, &error)) {
        logLine(QStringLiteral("[ZenkDevtools] failed to write workspace registry: ") +
                (error.isEmpty() ? QStringLiteral("could not lock the registry") : error));
        return false;
    }
    return true;
}

bool WorkspaceRegistry::remove(const QString& site)
{
    QString error;
    const bool ok = workspacefile::update(
        filePath(), [&](QList<SiteWorkspace>& list) { list.removeIf([&](const SiteWorkspace& w) { return w.site == site; }); },
        &error);
    if (!ok)
        logLine(QStringLiteral("[ZenkDevtools] failed to write workspace registry: ") + error);
    return ok;
}

namespace {

std::optional<QByteArray> readBytes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return f.readAll();
}

} // namespace

WorkspaceRegistryWatcher::WorkspaceRegistryWatcher(QObject* parent) : QObject(parent) {}

// Defined here because the header only forward-declares QFileSystemWatcher, and unique_ptr needs
// the full type to delete it.
WorkspaceRegistryWatcher::~WorkspaceRegistryWatcher() = default;

void WorkspaceRegistryWatcher::startWatching()
{
    m_watcher.reset();
    // Taken before the watch begins, so a write in between still differs from the snapshot at the
    // next wake-up.
    m_lastKnownContents = readBytes(WorkspaceRegistry::filePath());
    const QString folder = QFileInfo(WorkspaceRegistry::filePath()).absolutePath();
    if (!QFileInfo(folder).isDir())
        return;
    m_watcher = std::make_unique<QFileSystemWatcher>(QStringList{folder});
    if (m_watcher->directories().isEmpty()) {
        m_watcher.reset();
        return;
    }
    // A replace by rename shows as a change of the folder; a write in place as one of the
    // file, which is watched too while it exists.
    connect(m_watcher.get(), &QFileSystemWatcher::directoryChanged, this, [this] { reloadIfChanged(); });
    connect(m_watcher.get(), &QFileSystemWatcher::fileChanged, this, [this] { reloadIfChanged(); });
    if (QFileInfo::exists(WorkspaceRegistry::filePath()))
        m_watcher->addPath(WorkspaceRegistry::filePath());
}

void WorkspaceRegistryWatcher::reloadIfChanged()
{
    const QString file = WorkspaceRegistry::filePath();
    // QFileSystemWatcher drops a file that was removed or renamed over, so it is added again,
    // ahead of the early return below.
    if (m_watcher && QFileInfo::exists(file) && !m_watcher->files().contains(file))
        m_watcher->addPath(file);
    const auto now = readBytes(file);
    if (now == m_lastKnownContents)
        return;
    // Stored before the callbacks, so a reloadIfChanged() called from one finds equal bytes and
    // returns.
    m_lastKnownContents = now;
    if (onChange)
        onChange();
    emit changed();
}

} // namespace zenk
