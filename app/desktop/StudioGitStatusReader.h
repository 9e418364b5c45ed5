#pragma once

#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>

namespace zenk {

struct StudioGitStatus {
    std::optional<qint64> commitsAhead; // none without an upstream or when git fails
    bool hasRemote = false;
    bool operator==(const StudioGitStatus&) const = default;
};

// Asks git how far a checkout is ahead of its upstream and whether it has a remote, on a
// worker thread of its own, and delivers only the answer to the latest request: a newer
// refresh or a cancel makes every earlier answer stale.
class StudioGitStatusReader {
public:
    using Inspect = std::function<StudioGitStatus(const QString& folder)>;

    explicit StudioGitStatusReader(Inspect inspect = &StudioGitStatusReader::inspectWorktree);
    ~StudioGitStatusReader();

    // `completion` runs on `context`'s thread, at most once, unless superseded.
    void refresh(const QString& folder, QObject* context, std::function<void(const StudioGitStatus&)> completion);
    void cancel();

    // Blocks while git runs.
    static StudioGitStatus inspectWorktree(const QString& folder);

private:
    struct Shared {
        QMutex lock;
        quint64 generation = 0;
        bool alive = true;
    };
    bool finish(quint64 generation);

    Inspect m_inspect;
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
    QThreadPool m_worker;
};

} // namespace zenk
