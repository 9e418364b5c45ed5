#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QStringList>
#include <QTimer>

namespace zenk {

// Watches the parked folders (a folder added or removed in one is a site that comes or
// goes) and the local-site configuration file (a folder parked or unparked), and says
// so once per burst of changes, shortly after the last one. Main thread only.
class ParkedFoldersWatch : public QObject
{
    Q_OBJECT
public:
    explicit ParkedFoldersWatch(QObject *parent = nullptr);

    // Replaces what is watched. Folders that do not exist are left out; a file that does
    // not exist yet is watched through its folder.
    void watch(const QStringList &folders, const QString &configFile);
    QStringList watchedFolders() const { return m_watcher.directories(); }

    static constexpr int settleMs = 250;

signals:
    void changed();

private:
    QFileSystemWatcher m_watcher;
    QTimer m_settle;
};

} // namespace zenk
