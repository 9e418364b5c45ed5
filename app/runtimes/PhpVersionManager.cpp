/*
 * Runs update checks over the installed PHP versions and turns their separate answers into one
 * notification per cycle. A timer starts a cycle at each interval, and callers may start one at
 * any time. Each cycle counts its answers in its own shared record, so overlapping cycles do not
 * mix results.
 */
#include "runtimes/PhpVersionManager.h"

#include "platform/AppEvents.h"
#include "runtimes/PhpVersion.h"
#include "runtimes/PhpVersionActions.h"

#include <memory>

namespace zenk {

PhpVersionManager& PhpVersionManager::shared()
{
    static PhpVersionManager* instance = new PhpVersionManager();
    return *instance;
}

void PhpVersionManager::startUpdateChecks()
{
    // The old timer is a child of this object and would go on firing beside the new one.
    stopUpdateChecks();
    auto* timer = new QTimer(this);
    timer->setInterval(checkIntervalMs);
    timer->setSingleShot(false);
    connect(timer, &QTimer::timeout, this, [this] { checkForUpdates(); });
    timer->start();
    m_timer = timer;
    checkForUpdates();
}

void PhpVersionManager::stopUpdateChecks()
{
    if (m_timer) {
        m_timer->stop();
        m_timer->deleteLater();
    }
    m_timer = nullptr;
}

void PhpVersionManager::checkForUpdates(std::function<void(bool)> done)
{
    struct Cycle {
        int pending = 0;
        bool anyUpdate = false;
        std::function<void(bool)> done;
    };
    auto cycle = std::make_shared<Cycle>();
    cycle->done = std::move(done);
    auto post = [cycle] {
        AppEvents::shared().notify(QStringLiteral("PHPVersionUpdateAvailable"),
                                   {{QStringLiteral("updateAvailable"), cycle->anyUpdate}});
        if (cycle->done)
            cycle->done(cycle->anyUpdate);
    };

    const QList<PhpVersion*> versions = installedPhpVersions();
    if (versions.isEmpty()) {
        post();
        return;
    }
    // Set in full before the first check starts, so an immediate answer cannot end the cycle
    // early: with three versions, only the third answer posts.
    cycle->pending = int(versions.size());
    for (PhpVersion* version : versions) {
        const QString v = version->version();
        PhpVersionActions::checkForUpdates(version, [cycle, post](bool result) {
            if (result)
                cycle->anyUpdate = true;
            if (--cycle->pending == 0)
                post();
        });
    }
}

} // namespace zenk
