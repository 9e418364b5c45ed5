/*
 * Turns the output of "nvm ls node" into a list of shared records and keeps it stable across
 * refreshes. Detection runs on a serial queue: the text is parsed, combined with the fixed
 * catalogue and passed to the main thread, which merges it into the cache before the completion
 * runs. The update check begins with such a detection, then queries the records and joins their
 * answers with a counter. The cache and the last failure belong to the main thread, while the
 * replaceable list runner is guarded by a mutex.
 */
#include "runtimes/NodeVersionManager.h"

#include "core/Shell.h"
#include "core/UserDefaults.h"
#include "platform/AppEvents.h"
#include "platform/SerialQueue.h"
#include "platform/ShellQuote.h"
#include "runtimes/RuntimeEndpoints.h"
#include "platform/Log.h"
#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <mutex>

namespace zenk {

namespace {

std::mutex g_listMutex;
NodeVersionManager::ListRunner g_listRunner;

// Records made off the main thread are handed to it, where they live from then on.
NodeVersionPtr makeRecord(const QString& version, bool installed)
{
    // The last holder may sit on any thread; the object is deleted on its own.
    NodeVersionPtr record(new NodeVersion(version), [](NodeVersion* object) {
        // A QObject must not be deleted while its own thread may be delivering events to it, so
        // from elsewhere the deletion is posted to that thread.
        if (QThread::currentThread() == object->thread())
            delete object;
        else
            object->deleteLater();
    });
    record->setInstalled(installed);
    // Qt lets an object be pushed to another thread but not pulled from it, so the move happens
    // here, on the creating thread, after the flag is set.
    if (!isMainThread())
        record->moveToThread(QCoreApplication::instance()->thread());
    return record;
}

int sortKey(const NodeVersionPtr& record)
{
    bool ok = false;
    // Ids such as "0.12" and the empty id do not convert to an integer and sort as 0, below 16.
    const int value = record->id().toInt(&ok);
    return ok ? value : 0;
}

} // namespace

NodeVersionManager& NodeVersionManager::shared()
{
    static NodeVersionManager* instance = new NodeVersionManager();
    return *instance;
}

NodeVersionManager::NodeVersionManager()
    : m_versionDetectionQueue(std::make_unique<SerialQueue>(QStringLiteral("dev.zenk.Zenk.node-version-detection")))
{
    // The first call of shared() may come from another thread. Detection results are queued to
    // this object's thread, so it must be the application's for the cache to stay there.
    if (QCoreApplication::instance())
        moveToThread(QCoreApplication::instance()->thread());
}

NodeVersionManager::~NodeVersionManager() = default;

const QList<NodeVersionPtr>& NodeVersionManager::catalogue()
{
    static const QList<NodeVersionPtr> lines = [] {
        QList<NodeVersionPtr> list;
        for (const char* v : {"24.x", "22.x", "20.x", "18.x", "16.x"})
            list.append(makeRecord(QString::fromLatin1(v), false));
        return list;
    }();
    return lines;
}

void NodeVersionManager::setListRunner(ListRunner runner)
{
    std::lock_guard lock(g_listMutex);
    g_listRunner = std::move(runner);
}

QString NodeVersionManager::mirrorExport()
{
    const bool configured = !qEnvironmentVariable("ZENK_NODE_MIRROR").trimmed().isEmpty()
                            || UserDefaults::stringValue(QStringLiteral("node_mirror_url")).has_value();
    if (!configured)
        return QString();
    // The "-" in the expansion keeps the test working under "set -u" when the variable is unset,
    // and the closing "; " lets a command follow directly.
    return QStringLiteral("if [ -z \"${NVM_NODEJS_ORG_MIRROR-}\" ]; then export NVM_NODEJS_ORG_MIRROR=")
           + shellQuote(RuntimeEndpoints::nodeMirror()) + QStringLiteral("; fi; ");
}

QList<NodeVersionPtr> NodeVersionManager::parseInstalledVersions(const QString& text)
{
    QList<NodeVersionPtr> parsed;
    const QStringList lines = text.split(QLatin1Char('\n'));
    // Going backwards meets the last listed release of a major first, and later matches of its id
    // are dropped: with v22.3.0 above v22.11.0, 22.11.0 is kept.
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        QString line = it->trimmed();
        if (line == QLatin1String("system"))
            continue;
        // A line such as "-> v22.11.0 *" loses the star, then the arrow with its space, then the
        // "v", leaving "22.11.0". An alias line such as "default -> 22" does not start with "v"
        // and is skipped.
        if (line.endsWith(QLatin1Char('*')))
            line = line.chopped(1).trimmed();
        if (line.startsWith(QLatin1String("->")))
            line = line.mid(3).trimmed();
        if (!line.startsWith(QLatin1Char('v')))
            continue;
        line = line.mid(1).trimmed();
        auto record = makeRecord(line, true);
        const bool known = std::any_of(parsed.cbegin(), parsed.cend(),
                                       [&](const NodeVersionPtr& p) { return p->id() == record->id(); });
        if (!known)
            parsed.append(record);
    }
    return parsed;
}

QList<NodeVersionPtr> NodeVersionManager::combineWithCatalogue(const QList<NodeVersionPtr>& parsed)
{
    QList<NodeVersionPtr> result;
    for (const NodeVersionPtr& line : catalogue()) {
        const auto match = std::find_if(parsed.cbegin(), parsed.cend(),
                                        [&](const NodeVersionPtr& p) { return p->id() == line->id(); });
        result.append(match != parsed.cend() ? *match : line);
    }
    for (const NodeVersionPtr& record : parsed) {
        const bool present = std::any_of(result.cbegin(), result.cend(),
                                         [&](const NodeVersionPtr& r) { return r->id() == record->id(); });
        if (!present)
            result.append(record);
    }
    // Ids that share the sort key 0 keep the order in which they were added, which an unstable
    // sort would not promise.
    std::stable_sort(result.begin(), result.end(),
                     [](const NodeVersionPtr& a, const NodeVersionPtr& b) { return sortKey(a) > sortKey(b); });
    return result;
}

QList<NodeVersionPtr> NodeVersionManager::detectInstalledVersions()
{
    return detect().versions;
}

NodeVersionManager::Detection NodeVersionManager::detect()
{
    const QString command = QStringLiteral("nvm ls node");
    std::expected<QString, QString> text;
    {
        std::unique_lock lock(g_listMutex);
        if (g_listRunner) {
            // The runner is copied and the lock released before the call, so a slow query does not
            // block setListRunner() and a runner that calls it does not deadlock.
            auto runner = g_listRunner;
            lock.unlock();
            text = runner(command);
        } else {
            lock.unlock();
            Shell shell;
            text = shell.sourcedResult(command);
        }
    }
    if (!text) {
        logLine(QStringLiteral("NVM ls node failed: ") + text.error());
        // The list is filled from the catalogue even without an answer, so `failure` is what tells
        // this case from an nvm that listed nothing.
        return {combineWithCatalogue({}), text.error()};
    }
    logLine(QStringLiteral("NVM ls node result: ") + text->trimmed());
    return {combineWithCatalogue(parseInstalledVersions(text->trimmed())), {}};
}

void NodeVersionManager::installedNodeVersions(std::function<void(const QList<NodeVersionPtr>&)> completion)
{
    QPointer<NodeVersionManager> self(this);
    m_versionDetectionQueue->async([self, completion] {
        const Detection fresh = detect();
        if (!self)
            return;
        QMetaObject::invokeMethod(
            self,
            [self, fresh, completion] {
                if (!self)
                    return;
                self->m_cache = self->mergeIntoCache(fresh.versions);
                self->m_lastFailure = fresh.failure;
                if (completion)
                    completion(self->m_cache);
            },
            Qt::QueuedConnection);
    });
}

QList<NodeVersionPtr> NodeVersionManager::mergeIntoCache(const QList<NodeVersionPtr>& fresh)
{
    QList<NodeVersionPtr> merged;
    for (const NodeVersionPtr& record : fresh) {
        const auto cached = std::find_if(m_cache.cbegin(), m_cache.cend(),
                                         [&](const NodeVersionPtr& c) { return c->id() == record->id(); });
        if (cached != m_cache.cend()) {
            // Equal pointers mean a shared catalogue record, with nothing to copy. Otherwise the
            // cached object is updated in place, so those who hold it keep a current record.
            if (cached->get() != record.get())
                (*cached)->apply(*record);
            merged.append(*cached);
        } else {
            merged.append(record);
        }
    }
    return merged;
}

void NodeVersionManager::checkForUpdates(std::function<void(bool)> done)
{
    installedNodeVersions([done](const QList<NodeVersionPtr>& versions) {
        struct Cycle {
            int pending = 0;
            bool any = false;
        };
        auto cycle = std::make_shared<Cycle>();
        auto post = [cycle, done] {
            AppEvents::shared().notify(QStringLiteral("NodeVersionUpdateAvailable"),
                                       {{QStringLiteral("updateAvailable"), cycle->any}});
            if (done)
                done(cycle->any);
        };
        if (versions.isEmpty()) {
            post();
            return;
        }
        // The full count is set before the first check starts, because a check that answers at
        // once could otherwise bring the counter to zero early. With five lines the fifth answer
        // posts. This needs one callback per check, on the main thread, as the counter has no
        // lock.
        cycle->pending = int(versions.size());
        for (const NodeVersionPtr& record : versions) {
            // The captured pointer keeps the record alive until its answer arrives, even if a
            // refresh drops it from the cache.
            NodeVersionPtr keep = record;
            record->checkForUpdates(true, [cycle, post, keep](bool result) {
                if (result)
                    cycle->any = true;
                if (--cycle->pending == 0)
                    post();
            });
        }
    });
}

} // namespace zenk
