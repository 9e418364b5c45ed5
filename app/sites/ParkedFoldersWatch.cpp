#include "sites/ParkedFoldersWatch.h"

#include <QDir>
#include <QFileInfo>

namespace zenk {

ParkedFoldersWatch::ParkedFoldersWatch(QObject *parent) : QObject(parent)
{
    m_settle.setSingleShot(true);
    m_settle.setInterval(settleMs);
    connect(&m_settle, &QTimer::timeout, this, &ParkedFoldersWatch::changed);
    const auto settle = [this] { m_settle.start(); };
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, settle);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, settle);
}

void ParkedFoldersWatch::watch(const QStringList &folders, const QString &configFile)
{
    QStringList wantedFolders;
    for (const QString &folder : folders) {
        const QString clean = QDir::cleanPath(folder);
        if (QFileInfo(clean).isDir() && !wantedFolders.contains(clean))
            wantedFolders << clean;
    }
    QStringList wantedFiles;
    if (QFileInfo(configFile).isFile())
        wantedFiles << configFile;
    else if (const QString folder = QFileInfo(configFile).absolutePath(); QFileInfo(folder).isDir() && !wantedFolders.contains(folder))
        wantedFolders << folder;

    const QStringList oldFolders = m_watcher.directories();
    const QStringList oldFiles = m_watcher.files();
    for (const QString &folder : oldFolders)
        if (!wantedFolders.contains(folder))
            m_watcher.removePath(folder);
    for (const QString &file : oldFiles)
        if (!wantedFiles.contains(file))
            m_watcher.removePath(file);
    for (const QString &folder : wantedFolders)
        if (!oldFolders.contains(folder))
            m_watcher.addPath(folder);
    // A file replaced by a rename (as every save here is) is a new file: the watch of the
    // old one is dropped and the file watched anew on each call.
    for (const QString &file : wantedFiles) {
        if (m_watcher.files().contains(file))
            m_watcher.removePath(file);
        m_watcher.addPath(file);
    }
}

} // namespace zenk
