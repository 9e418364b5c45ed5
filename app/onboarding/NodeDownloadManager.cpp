/*
 * Installs Node.js in stages that hop between threads. install() starts on a pool thread, where
 * nvm is prepared, an existing Node version ends the work early, and the release is resolved; the
 * tarball is then fetched on the main thread and unpacked on a pool thread again. A failure at
 * resolving, downloading or unpacking leads to nvm's own LTS install, whose outcome then goes to
 * the completion. The download object belongs to the application rather than the manager, so it
 * carries on when the manager is destroyed.
 */
#include "NodeDownloadManager.h"

#include "platform/Log.h"
#include "platform/MainThread.h"
#include "runtimes/RuntimeEndpoints.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QUrl>

namespace zenk {

namespace {

void log(const QString& line)
{
    logLine(QStringLiteral("[NodeDownload] ") + line);
}

using Steps = NodeDownloadManager::Steps;
using Completion = std::function<void(bool)>;

// Callers sit on pool threads, while the completion may touch main-thread objects, so the call is
// handed over together with copies of both values.
void complete(const Completion& completion, bool ok)
{
    runOnMain([completion, ok] { completion(ok); });
}

// nvm's own LTS install, on the calling (background) thread.
void fallbackInstall(const Steps& steps, const Completion& completion)
{
    log(QStringLiteral("Falling back to `nvm install --lts`."));
    steps.installLatestNodeLts();
    // Success is judged by asking for a version afterwards, as the install step itself returns
    // nothing.
    const bool ok = steps.hasNvmNodeVersion();
    log(QStringLiteral("Fallback install finished. Node installed: ") + (ok ? QStringLiteral("true") : QStringLiteral("false")));
    complete(completion, ok);
}

// For callers on the main thread, which the install would otherwise block. The lambda holds its
// own copies because the calling download deletes itself right after.
void fallbackInBackground(const Steps& steps, const Completion& completion)
{
    QThreadPool::globalInstance()->start([steps, completion] { fallbackInstall(steps, completion); });
}

// One tarball download on the main thread: written into a private folder (mode 0700)
// as it arrives, then staged there as "zenk-node-<version>.tar.gz" and handed to the
// extraction. The object deletes itself when done; the manager only hears progress.
class TarballDownload : public QObject {
public:
    TarballDownload(Steps steps, Zenk::NodeDownloadInfo info, Completion completion,
                    std::function<void(double)> progress)
        : m_steps(std::move(steps)), m_info(std::move(info)), m_completion(std::move(completion)),
          m_progress(std::move(progress))
    {
        // The application as parent lets the download outlive the manager and still be destroyed
        // at shutdown if it never reaches done().
        setParent(QCoreApplication::instance());
    }

    void start()
    {
        const QUrl url(m_info.url);
        if (!RuntimeEndpoints::isAllowed(url)) {
            finishWithFallback(QStringLiteral("Download error: ") + url.toString()
                               + QStringLiteral(" is neither HTTPS nor a loopback address"));
            return;
        }
        QDir().mkpath(m_steps.stagingRoot);
        // QTemporaryDir replaces XXXXXX with random characters and removes the folder with its
        // contents on destruction, so the failure exits clean up through done().
        m_folder = std::make_unique<QTemporaryDir>(m_steps.stagingRoot + QStringLiteral("/node-download-XXXXXX"));
        m_part.setFileName(m_folder->filePath(QStringLiteral("download.part")));
        if (!m_folder->isValid() || !m_part.open(QIODevice::WriteOnly)) {
            finishWithFallback(QStringLiteral("Download error: cannot write into ") + m_steps.stagingRoot);
            return;
        }
        QNetworkRequest request(url);
        // The timeout counts time without any bytes moving, not the whole transfer: a slow
        // download may take longer than 60 seconds, while a stalled one is aborted and arrives in
        // finished() as an error.
        request.setTransferTimeout(NodeDownloadManager::timeoutMs);
        m_reply = m_network.get(request);
        connect(m_reply, &QNetworkReply::readyRead, this, [this] { m_part.write(m_reply->readAll()); });
        // The total is -1 when the server sends no length; progress then stays where it was. With
        // 10 of 40 MB received the fraction is 0.25.
        connect(m_reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
            if (total > 0)
                m_progress(double(received) / double(total));
        });
        connect(m_reply, &QNetworkReply::finished, this, &TarballDownload::finished);
        log(QStringLiteral("Resuming download task."));
    }

private:
    void finished()
    {
        // Bytes that arrived since the last readyRead are still in the reply and must reach the
        // file before it is closed.
        m_part.write(m_reply->readAll());
        m_part.close();
        const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool isHttp = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
        // Qt reports an HTTP error status as a reply error too. A 404 skips this branch and is
        // logged with its status below, while a connection that breaks after a 200 status ends
        // here with Qt's error text.
        if (m_reply->error() != QNetworkReply::NoError && !(isHttp && status != 200)) {
            finishWithFallback(QStringLiteral("Download error: ") + m_reply->errorString());
            return;
        }
        if (!isHttp || status != 200) {
            const QString response = isHttp ? QStringLiteral("HTTP %1 from %2").arg(status).arg(m_info.url)
                                            : QStringLiteral("nil");
            finishWithFallback(QStringLiteral("Download failed: ") + response);
            return;
        }
        log(QStringLiteral("Download finished (HTTP %1). Staging tarball…").arg(status));
        const QString staged = m_folder->filePath(QStringLiteral("zenk-node-") + m_info.version + QStringLiteral(".tar.gz"));
        // QFile::rename() does not overwrite, so an existing target would make it fail.
        QFile::remove(staged);
        if (!QFile::rename(m_part.fileName(), staged)) {
            finishWithFallback(QStringLiteral("Failed to stage tarball: cannot move the download to ") + staged);
            return;
        }
        log(QStringLiteral("Extracting and linking ") + m_info.version + QStringLiteral(" into the bundled NVM…"));
        // The private folder goes with the extraction job, which removes it afterwards.
        std::shared_ptr<QTemporaryDir> folder(m_folder.release());
        // Copies for the job: done() schedules this object's deletion, possibly before the job
        // runs.
        const Steps steps = m_steps;
        const Zenk::NodeDownloadInfo info = m_info;
        const Completion completion = m_completion;
        QThreadPool::globalInstance()->start([steps, info, completion, folder, staged] {
            const bool ok = steps.installNode(staged, info);
            QFile::remove(staged);
            if (ok) {
                log(info.version + QStringLiteral(" installed and set as default."));
                complete(completion, true);
                return;
            }
            log(QStringLiteral("Extract/link failed for ") + info.version + QStringLiteral("."));
            fallbackInstall(steps, completion);
        });
        done();
    }

    void finishWithFallback(const QString& line)
    {
        log(line);
        fallbackInBackground(m_steps, m_completion);
        done();
    }

    // Shared end of both outcomes. Once the tarball is staged, m_folder has been released to the
    // job and reset() does nothing; after a failure it deletes the partial file. deleteLater() is
    // needed because this can run inside a signal of m_reply, which belongs to m_network, a member
    // of this object.
    void done()
    {
        if (m_reply)
            m_reply->deleteLater();
        m_folder.reset();
        deleteLater();
    }

    Steps m_steps;
    Zenk::NodeDownloadInfo m_info;
    Completion m_completion;
    std::function<void(double)> m_progress;
    QNetworkAccessManager m_network;
    QNetworkReply* m_reply = nullptr;
    std::unique_ptr<QTemporaryDir> m_folder;
    QFile m_part;
};

} // namespace

Steps Steps::system()
{
    Steps steps;
    steps.installNvm = [] { Zenk::installNvm(); };
    steps.hasNvmNodeVersion = [] { return Zenk::hasNvmNodeVersion(); };
    steps.resolveLatestNodeDownload = [] { return Zenk::resolveLatestNodeDownload(); };
    steps.installNode = [](const QString& archive, const Zenk::NodeDownloadInfo& info) {
        return Zenk::installNode(archive, info);
    };
    steps.installLatestNodeLts = [] { Zenk::installLatestNodeLts(); };
    steps.stagingRoot = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/Zenk");
    return steps;
}

// m_alive is shared with the background job, which can read it after the manager is gone.
NodeDownloadManager::NodeDownloadManager(Steps steps, QObject* parent)
    : QObject(parent), m_steps(std::move(steps)), m_alive(std::make_shared<std::atomic<bool>>(true))
{
}

NodeDownloadManager::~NodeDownloadManager()
{
    m_alive->store(false);
}

void NodeDownloadManager::setDownloadProgress(double value)
{
    m_downloadProgress = value;
    emit downloadProgressChanged();
}

void NodeDownloadManager::install(std::function<void(bool)> completion)
{
    log(QStringLiteral("Starting Node.js LTS installation."));
    const Steps steps = m_steps;
    const auto alive = m_alive;
    QPointer<NodeDownloadManager> self(this);
    // The job works on copies and never dereferences self on this pool thread; the QPointer is
    // looked at only after the hop to the main thread.
    QThreadPool::globalInstance()->start([steps, alive, self, completion] {
        // Checked once, at the start: a manager destroyed later no longer stops the install.
        if (!alive->load())
            return;
        log(QStringLiteral("Ensuring NVM is installed…"));
        steps.installNvm();
        if (steps.hasNvmNodeVersion()) {
            log(QStringLiteral("Node.js already installed in the bundled NVM — skipping download."));
            complete(completion, true);
            return;
        }
        log(QStringLiteral("Resolving latest LTS version + download URL via NVM…"));
        const std::optional<Zenk::NodeDownloadInfo> info = steps.resolveLatestNodeDownload();
        if (!info) {
            log(QStringLiteral("Could not resolve version/URL — falling back to `nvm install --lts`."));
            steps.installLatestNodeLts();
            const bool ok = steps.hasNvmNodeVersion();
            log(QStringLiteral("Fallback install finished. Node installed: ")
                + (ok ? QStringLiteral("true") : QStringLiteral("false")));
            complete(completion, ok);
            return;
        }
        log(QStringLiteral("Resolved ") + info->version + QStringLiteral(". Downloading from ") + info->url);
        const Zenk::NodeDownloadInfo resolved = *info;
        // QNetworkAccessManager has to be used in the thread that made it and needs an event loop
        // there to deliver its signals, so the download is created on the main thread.
        runOnMain([self, steps, resolved, completion] {
            if (self) {
                self->setDownloadProgress(0);
                self->startDownload(resolved, completion);
                return;
            }
            // The manager went away: the download still runs, without progress.
            auto* download = new TarballDownload(steps, resolved, completion, [](double) {});
            download->start();
        });
    });
}

void NodeDownloadManager::startDownload(const Zenk::NodeDownloadInfo& info, std::function<void(bool)> completion)
{
    QPointer<NodeDownloadManager> self(this);
    auto* download = new TarballDownload(m_steps, info, std::move(completion), [self](double fraction) {
        if (self)
            self->setDownloadProgress(fraction);
    });
    download->start();
}

} // namespace zenk
