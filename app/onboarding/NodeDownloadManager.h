#pragma once

#include "startup/Zenk.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace zenk {

// Installs the current Node.js LTS release into the application's private nvm during the
// first-run setup: a direct download of the release's tarball (whose progress the setup
// step shows), and nvm's own "nvm install --lts" whenever the direct way cannot be taken
// or fails. Reports one Bool: whether a Node version sits in the private nvm at the end.
class NodeDownloadManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(double downloadProgress READ downloadProgress NOTIFY downloadProgressChanged)
public:
    // What the install uses of the start-up's nvm operations (tests swap single ones).
    struct Steps {
        std::function<void()> installNvm;
        std::function<bool()> hasNvmNodeVersion;
        std::function<std::optional<Zenk::NodeDownloadInfo>()> resolveLatestNodeDownload;
        std::function<bool(const QString& archive, const Zenk::NodeDownloadInfo& info)> installNode;
        std::function<void()> installLatestNodeLts;
        // Where the tarball is staged: a private folder is made inside it for every
        // download (default: the user's cache folder).
        QString stagingRoot;

        static Steps system();
    };

    explicit NodeDownloadManager(Steps steps = Steps::system(), QObject* parent = nullptr);
    ~NodeDownloadManager() override;

    double downloadProgress() const { return m_downloadProgress; }

    // Returns at once. `completion` runs exactly once, on the main thread (not at all
    // when the manager is gone before the background work begins).
    void install(std::function<void(bool)> completion);

    static constexpr int timeoutMs = 60000;

signals:
    void downloadProgressChanged();

private:
    void setDownloadProgress(double value);
    void startDownload(const Zenk::NodeDownloadInfo& info, std::function<void(bool)> completion);

    Steps m_steps;
    double m_downloadProgress = 0;
    std::shared_ptr<std::atomic<bool>> m_alive;
};

} // namespace zenk
