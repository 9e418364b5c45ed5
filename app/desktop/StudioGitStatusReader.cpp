#include "desktop/StudioGitStatusReader.h"

#include "sites/WorkspaceMergeGit.h"

#include <QRegularExpression>

namespace zenk {

StudioGitStatusReader::StudioGitStatusReader(Inspect inspect) : m_inspect(std::move(inspect))
{
    m_worker.setMaxThreadCount(1); // one request at a time, in order
}

StudioGitStatusReader::~StudioGitStatusReader()
{
    {
        QMutexLocker locker(&m_shared->lock);
        m_shared->alive = false;
        ++m_shared->generation;
    }
    m_worker.clear();
    m_worker.waitForDone();
}

void StudioGitStatusReader::refresh(const QString& folder, QObject* context, std::function<void(const StudioGitStatus&)> completion)
{
    quint64 generation;
    {
        QMutexLocker locker(&m_shared->lock);
        generation = ++m_shared->generation;
    }
    // Work queued for an older request never starts.
    m_worker.clear();
    std::weak_ptr<Shared> weak = m_shared;
    QPointer<QObject> target(context);
    const Inspect inspect = m_inspect;
    m_worker.start([weak, target, inspect, folder, generation, completion] {
        {
            const auto shared = weak.lock();
            if (!shared) return;
            QMutexLocker locker(&shared->lock);
            if (!shared->alive || shared->generation != generation) return;
        }
        const StudioGitStatus status = inspect(folder);
        if (!target) return;
        QMetaObject::invokeMethod(target.data(), [weak, generation, completion, status] {
            const auto shared = weak.lock();
            if (!shared) return;
            {
                QMutexLocker locker(&shared->lock);
                if (!shared->alive || shared->generation != generation) return;
            }
            completion(status);
        });
    });
}

void StudioGitStatusReader::cancel()
{
    QMutexLocker locker(&m_shared->lock);
    ++m_shared->generation;
    m_worker.clear();
}

StudioGitStatus StudioGitStatusReader::inspectWorktree(const QString& folder)
{
    StudioGitStatus status;
    const auto ahead = workspacegit::runGit(folder, {QStringLiteral("rev-list"), QStringLiteral("--count"), QStringLiteral("@{upstream}..HEAD")});
    static const QRegularExpression number(QStringLiteral("^[+-]?[0-9]+$"));
    if (ahead && number.match(*ahead).hasMatch()) {
        bool ok = false;
        const qint64 value = ahead->toLongLong(&ok);
        if (ok && value >= 0) status.commitsAhead = value;
    }
    const auto remotes = workspacegit::runGit(folder, {QStringLiteral("remote")});
    status.hasRemote = remotes && !remotes->isEmpty();
    return status;
}

} // namespace zenk
