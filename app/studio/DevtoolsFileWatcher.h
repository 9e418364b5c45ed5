#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <functional>

class QSocketNotifier;

namespace zenk {

// The canonical absolute form of `path` (symbolic links, "." and ".." resolved), or the
// path unchanged when it cannot be resolved (missing, unreadable).
QString resolvedRealPath(const QString& path);

// Watches one folder tree with inotify and calls `onChange` at most once per batch of
// events when something that matters changed. Events are collected for `latencyMs`
// (500 ms) after the first one of a batch, so a burst of writes makes one batch. A
// folder whose name is one of the ignored components is not watched at all, and an
// event whose path holds such a component below the root is not relevant. Events name
// the folder in which something changed, not the file.
//
// Lives on the thread that starts it (the orchestrator's); `onChange` runs there. Once
// stopped or destroyed it never calls back. A tree with more folders than the kernel
// lets one user watch is watched as far as it goes.
class DevtoolsFileWatcher : public QObject {
    Q_OBJECT
public:
    // An event as the batch evaluation sees it: the folder path and whether the kernel
    // lost track (the queue overflowed, or the root itself was moved or deleted), which
    // makes it relevant whatever its path.
    struct Event {
        QString path;
        bool mustRescan = false;
    };

    DevtoolsFileWatcher(QString root, QSet<QString> ignoredComponents, std::function<void()> onChange,
                        QObject* parent = nullptr);
    ~DevtoolsFileWatcher() override;

    const QString& root() const { return m_root; }
    const QSet<QString>& ignoredComponents() const { return m_ignored; }
    // Starts watching; does nothing while already watching. A tree that cannot be
    // watched (no inotify, the root missing) leaves the watcher idle without a message.
    void start();
    // Stops for good: the descriptor is closed and no batch is delivered any more.
    void stop();
    bool isWatching() const { return m_fd >= 0; }
    int watchedFolderCount() const { return int(m_folders.size()); }
    void setLatencyMs(int ms) { m_latencyMs = ms; }

    // The path is the root (one trailing "/" ignored), or lies below it and none of its
    // components below the root is ignored.
    static bool isRelevantPath(const QString& root, const QString& path, const QSet<QString>& ignored);
    // Whether a batch holds a relevant event (one that must be rescanned, or a relevant path).
    static bool isRelevantBatch(const QString& root, const QList<Event>& events, const QSet<QString>& ignored);

private:
    void addTree(const QString& folder);
    void addFolder(const QString& folder);
    void readEvents();
    void deliver();

    QString m_root;
    QSet<QString> m_ignored;
    std::function<void()> m_onChange;
    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    QHash<int, QString> m_folders;   // watch descriptor → folder path
    QList<Event> m_pending;
    QTimer m_batch;
    int m_latencyMs = 500;
};

} // namespace zenk
