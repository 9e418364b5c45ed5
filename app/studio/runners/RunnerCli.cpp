// The command-line routes' way into the hub: the runner snapshot, start and stop by the
// tool's runner names, and recent output, asked from the API server's worker threads
// and answered on the orchestrator's thread.
#include "studio/runners/RunnerHub.h"

#include "studio/DevtoolsOrchestrator.h"
#include "studio/runners/RunnerText.h"

#include <QJsonArray>
#include <QThread>

namespace zenk::runners {

namespace {

// Runs `work` on the orchestrator's thread and waits for its result.
template <typename Work>
auto onOrchestrator(DevtoolsOrchestrator& orchestrator, Work work) -> decltype(work())
{
    decltype(work()) result{};
    if (orchestrator.thread() == QThread::currentThread()) return work();
    QMetaObject::invokeMethod(&orchestrator, [&result, &work] { result = work(); }, Qt::BlockingQueuedConnection);
    return result;
}

// The snapshot of one site: the hot file's URL is read on the orchestrator's thread, the
// probe of it runs on the caller's, and the snapshot is taken with its answer.
QJsonObject snapshotOf(DevtoolsOrchestrator& orchestrator, const QString& key)
{
    const std::optional<QString> hotUrl = onOrchestrator(orchestrator, [&orchestrator, &key]() -> std::optional<QString> {
        auto session = orchestrator.sessionForSite(key);
        const RunnerHub::Site* site = RunnerHub::of(orchestrator).site(key);
        if (site && (site->vite.ownsRunningInstance || site->vite.hotFileIsStale)) return std::nullopt;
        return readHotFile(session->resolvedSitePath());
    });
    const std::optional<bool> reachable = hotUrl ? std::optional<bool>(probeHotUrl(*hotUrl, 500)) : std::nullopt;
    return onOrchestrator(orchestrator, [&orchestrator, &key, reachable] {
        return RunnerHub::of(orchestrator).processesSnapshot(orchestrator.sessionForSite(key), reachable);
    });
}

} // namespace

QJsonObject RunnerHub::cliProcessStatus(DevtoolsOrchestrator& orchestrator, const QString& siteName)
{
    return snapshotOf(orchestrator, DevtoolsOrchestrator::siteKey(siteName));
}

QJsonArray RunnerHub::cliProcessStatuses(DevtoolsOrchestrator& orchestrator)
{
    const QStringList keys = onOrchestrator(orchestrator, [&orchestrator] {
        QStringList list;
        for (const auto& session : orchestrator.sessions()) list.append(session->site);
        return list;
    });
    QJsonArray sites;
    for (const QString& key : keys) sites.append(snapshotOf(orchestrator, key));
    return sites;
}

std::optional<QJsonObject> RunnerHub::cliControlProcess(DevtoolsOrchestrator& orchestrator, const QString& siteName,
                                                        const QString& runnerName, bool start)
{
    const auto prefix = runnerMessagePrefix(runnerName);
    if (!prefix) return std::nullopt;
    const QString key = DevtoolsOrchestrator::siteKey(siteName);
    onOrchestrator(orchestrator, [&orchestrator, &key, &prefix, start] {
        auto session = orchestrator.sessionForSite(key);
        orchestrator.link().connectToSidecar();
        const QJsonObject message{{"type", *prefix + (start ? QStringLiteral(".start") : QStringLiteral(".stop"))}};
        return RunnerHub::of(orchestrator).handleBrowserMessage(session, message, nullptr);
    });
    return snapshotOf(orchestrator, key);
}

QJsonObject RunnerHub::cliRunnerOutput(DevtoolsOrchestrator& orchestrator, const QString& siteName, const QString& runnerName,
                                       int limit)
{
    const QString key = DevtoolsOrchestrator::siteKey(siteName);
    return onOrchestrator(orchestrator, [&orchestrator, &key, &runnerName, limit] {
        return RunnerHub::of(orchestrator).runnerOutput(orchestrator.sessionForSite(key), runnerName, limit);
    });
}

} // namespace zenk::runners
