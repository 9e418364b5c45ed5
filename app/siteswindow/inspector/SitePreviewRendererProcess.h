#pragma once

#include "core/ChildProcess.h"
#include "siteswindow/inspector/SitePreviewSnapshotService.h"

#include <QHash>
#include <QPointer>
#include <memory>

class QCborMap;
class QLocalServer;
class QSocketNotifier;
class QTemporaryDir;
class QTimer;

namespace zenk {

class SitePreviewRendererChannel;

// Renders preview pages in a program of its own (zenk-preview-renderer) that runs on Qt's
// offscreen platform with no connection to the user's display, so a capture never puts a
// window on screen, under X11 or Wayland alike. The program is started on the first load
// and serves every later one; it connects back to a socket in a private folder, and only
// the process started here is accepted. When it cannot start, stops answering or ends, the
// load or snapshot that waits on it fails, and the next load starts it again. Main thread.
class SitePreviewRendererProcess : public SitePreviewRenderer
{
    Q_OBJECT
public:
    // How long the program may take to connect after its start, and to answer a snapshot.
    static constexpr int connectTimeoutMs = 20000;
    static constexpr int snapshotTimeoutMs = 15000;

    explicit SitePreviewRendererProcess(QString program, QObject *parent = nullptr);
    ~SitePreviewRendererProcess() override;

    // zenk-preview-renderer beside the application's executable (bin/ in the build and
    // install trees alike).
    static QString defaultProgram();

    void loadUrl(const QUrl &url) override;
    void loadHtml(const QString &html, const QUrl &baseUrl) override;
    void snapshot(std::function<void(std::optional<QImage>)> done) override;
    QUrl currentUrl() const override { return m_currentUrl; }

    // The running program's process id, or -1 when none runs.
    qint64 processId() const { return m_pid; }

private:
    bool ensureStarted();
    void sendLoad(const QUrl &url, const QString *html);
    void send(const QCborMap &message);
    void acceptConnection();
    void received(const QCborMap &message);
    void reapIfEnded();
    // The program is gone or useless: whatever waits on it fails.
    void stop(const QString &reason);
    void failPending();

    QString m_program;
    pid_t m_pid = -1;
    child::UniqueFd m_exitFd;
    QSocketNotifier *m_exitNotifier = nullptr;
    QTimer *m_exitPoll = nullptr;
    QTimer *m_connectTimer = nullptr;
    std::unique_ptr<QTemporaryDir> m_folder;
    QLocalServer *m_server = nullptr;
    QPointer<SitePreviewRendererChannel> m_channel;
    QList<QCborMap> m_unsent; // messages waiting for the program to connect
    qint64 m_seq = 0;
    qint64 m_pendingLoad = 0; // the load whose navigation is awaited, or 0
    struct PendingSnapshot
    {
        std::function<void(std::optional<QImage>)> done;
        QTimer *timer = nullptr;
    };
    QHash<qint64, PendingSnapshot> m_pendingSnapshots;
    QUrl m_currentUrl;
};

} // namespace zenk
