#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace zenk {

// Tells its owner that something changed in one folder (the folder of the log file being
// shown). The first change after a quiet spell opens a half-second window; every change
// in that window arrives as one batch of paths, in the order the system reported them,
// duplicates included. No filtering: deciding what matters is the owner's job.
//
// inotify watches the folder itself (not its subfolders) for files created, written,
// closed after writing, deleted and moved in or out. Main thread only: batches are
// delivered there. A watcher watches once; to watch again the owner makes a new one.
class LogFolderWatcher : public QObject {
    Q_OBJECT
public:
    using Callback = std::function<void(const QStringList& paths)>;

    LogFolderWatcher(QString folderPath, Callback onChange, QObject* parent = nullptr);
    ~LogFolderWatcher() override;  // stops

    const QString& folderPath() const { return m_folderPath; }

    // Starts watching; false (and never a callback) when the folder cannot be watched.
    bool start();
    // Stops watching and drops a batch not delivered yet. Harmless when repeated or when
    // never started.
    void stop();
    bool isWatching() const { return m_fd >= 0; }

    // The batching window, 500 ms.
    static constexpr int latencyMs = 500;

private:
    void readEvents();

    QString m_folderPath;
    Callback m_onChange;
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_window;
    QStringList m_pending;
};

} // namespace zenk
