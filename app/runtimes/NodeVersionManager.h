#pragma once

#include "runtimes/NodeVersion.h"

#include <QList>
#include <QObject>
#include <QString>

#include <expected>
#include <functional>
#include <memory>

namespace zenk {

class SerialQueue;

// The process-wide view of the Node lines nvm has: detection ("nvm ls node" in the
// user's login shell), a cache of the last merged result whose records keep their
// identity across refreshes, and the update check of every line.
class NodeVersionManager : public QObject {
    Q_OBJECT
public:
    static NodeVersionManager& shared();

    // The catalogue of major lines: 24.x, 22.x, 20.x, 18.x, 16.x, made once.
    static const QList<NodeVersionPtr>& catalogue();

    // Runs "nvm ls node" and builds the full list (synchronous; blocks for one login
    // shell). Always holds the five catalogue lines.
    static QList<NodeVersionPtr> detectInstalledVersions();
    // The same with why nvm gave no list when it did not answer (the catalogue lines
    // alone then, and `failure` says why; empty when nvm answered).
    struct Detection {
        QList<NodeVersionPtr> versions;
        QString failure;
    };
    static Detection detect();
    // The parse of "nvm ls node": installed records, the last listed release of a
    // major winning, aliases, "system" and "N/A" lines ignored.
    static QList<NodeVersionPtr> parseInstalledVersions(const QString& text);
    // Catalogue lines replaced by their installed records, other installed majors
    // added, sorted by major, highest first (non-numeric ids count as 0).
    static QList<NodeVersionPtr> combineWithCatalogue(const QList<NodeVersionPtr>& parsed);

    // Detection on the detection queue, merge into the cache on the main thread, then
    // `completion` with the merged list (main thread).
    void installedNodeVersions(std::function<void(const QList<NodeVersionPtr>&)> completion);
    // Cached records keep their identity (updated with apply()); new ids come in fresh;
    // ids no longer detected drop out. Main thread only.
    QList<NodeVersionPtr> mergeIntoCache(const QList<NodeVersionPtr>& fresh);
    const QList<NodeVersionPtr>& cachedInstalledNodeVersions() const { return m_cache; }
    // Why the last detection got no answer from nvm; empty when it did. Main thread only.
    QString lastDetectionFailure() const { return m_lastFailure; }

    // Re-detects, force-checks every line and posts "NodeVersionUpdateAvailable" with
    // {"updateAvailable": any}. `done` (optional) gets that value.
    void checkForUpdates(std::function<void(bool)> done = {});

    // A shell prefix that exports NVM_NODEJS_ORG_MIRROR=<mirror> unless the user's shell
    // already sets it, when a mirror is configured for the application
    // (ZENK_NODE_MIRROR / "node_mirror_url"); else "".
    static QString mirrorExport();

    // Test seam for "nvm ls node" (given the command, returns its output or why there is none).
    using ListRunner = std::function<std::expected<QString, QString>(const QString& command)>;
    static void setListRunner(ListRunner runner);

    ~NodeVersionManager() override;

private:
    NodeVersionManager();
    std::unique_ptr<SerialQueue> m_versionDetectionQueue;
    QList<NodeVersionPtr> m_cache;
    QString m_lastFailure;
};

} // namespace zenk
