/*
 * Carries the first-run setup through its phases: the PHP versions are downloaded, then Node.js,
 * then the tools and services are started, each step being begun from the previous one's callback.
 * The work that touches the system sits behind the Backend's functions and the Node steps, so the
 * manager itself only orders the steps and publishes the phase. A PHP failure ends the run and
 * allows a new start(), while a Node failure only leaves a notice. Blocking work runs on pool
 * threads, and results come back to the main thread, where a QPointer tells whether the manager
 * still exists.
 */
#include "OnboardingSetupManager.h"

#include "api/InternalAPIServer.h"
#include "core/Paths.h"
#include "core/UsageEvents.h"
#include "desktop/StudioToolsUpdater.h"
#include "platform/AppEvents.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "runtimes/PhpVersion.h"
#include "runtimes/PhpVersionActions.h"
#include "runtimes/SystemPhpVersions.h"
#include "services/ServicesManager.h"
#include "startup/Zenk.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QThreadPool>

namespace zenk {

namespace {

// Runs `job` on the main thread and waits for it (never called from the main thread).
void onMainAndWait(const std::function<void()>& job)
{
    QCoreApplication* app = QCoreApplication::instance();
    // A blocking queued call to the current thread's own event loop would deadlock, so here the
    // job runs directly.
    if (QThread::currentThread() == app->thread()) {
        job();
        return;
    }
    // The caller sleeps until the main event loop has run the job, so the main thread must not be
    // waiting for this caller at the same time.
    QMetaObject::invokeMethod(app, job, Qt::BlockingQueuedConnection);
}

// A version the machine provides is "downloaded" by linking the system's build under
// the product's names; any other comes from the configured PHP host.
void installPhpVersion(PhpVersion* version, std::function<void(double)> progress, std::function<void(bool)> completion)
{
    for (const SystemPhpVersions::Build& build : SystemPhpVersions::available()) {
        if (build.version != version->version())
            continue;
        version->setDownloadingCli(true);
        // Nothing is downloaded for a system build, so the progress is full from the start.
        progress(1.0);
        SystemPhpVersions::linkInto(Paths::binPath(), {build});
        version->setDownloadingCli(false);
        progress(1.0);
        // The result is read back from the version after linking. The completion then runs before
        // this function returns.
        const bool installed = version->isInstalled();
        if (!installed)
            logLine(QStringLiteral("Failed to install PHP ") + version->version() + QStringLiteral(": cannot link ")
                    + build.cli + QStringLiteral(" into ") + Paths::binPath());
        completion(installed);
        return;
    }
    // Reached only when no system build has exactly this version.
    PhpVersionActions::install(version, std::move(completion), std::move(progress));
}

} // namespace

const QString OnboardingSetupManager::phpFailureMessage =
    QStringLiteral("We couldn't download PHP. Please check your internet connection and try again.");
const QString OnboardingSetupManager::nodeFailureMessage =
    QStringLiteral("Node.js could not be installed. Zenk works without it; you can install Node.js later in "
                   "Settings \u2192 JavaScript.");

OnboardingSetupManager::Backend OnboardingSetupManager::Backend::system()
{
    Backend backend;
    backend.phpVersionsToInstall = [] {
        QList<PhpVersion*> versions;
        for (const QString& name :
             versionsToInstall(preferredVersion(), ServicesManager::shared().isolatedPhpVersions())) {
            // A name that find() does not know is left out of the list.
            if (PhpVersion* version = PhpVersion::find(name))
                versions.append(version);
        }
        return versions;
    };
    backend.installPhp = [](PhpVersion* version, std::function<void(double)> progress,
                            std::function<void(bool)> completion) {
        // The installers run on the main thread; their callbacks arrive there too.
        onMainAndWait([version, progress, completion] { installPhpVersion(version, progress, completion); });
    };
    backend.startServices = [] {
        // The same tools as every later start installs, before the services that run them.
        BundledToolUpdater::installApplicationTools();
        // The registry, the FPM door and the API server belong to the main thread.
        onMainAndWait([] {
            // The default PHP is switched first, the services are set up before they are started,
            // and the API server comes last.
            Zenk::switchGlobalPhp(Zenk::defaultPhpVersion());
            AppEvents::shared().notify(QStringLiteral("NewPHPVersionInstalled"));
            ServicesManager::shared().setUpServices();
            ServicesManager::shared().startAll();
            InternalAPIServer::shared().start();
        });
    };
    backend.track = [](const QString& event, const QVariantMap& properties) {
        UsageAnalytics::shared().track(event, properties);
    };
    return backend;
}

// The PHP manager takes installPhp from m_backend, since the parameter has already been moved
// from; m_backend must therefore stay declared before m_phpManager.
OnboardingSetupManager::OnboardingSetupManager(Backend backend, NodeDownloadManager::Steps nodeSteps, QObject* parent)
    : QObject(parent), m_backend(std::move(backend)),
      m_phpManager(new PhpVersionsManager(m_backend.installPhp, this)),
      m_nodeManager(new NodeDownloadManager(std::move(nodeSteps), this))
{
}

// Walks the catalogue, so the result keeps its order and a version named twice appears once. With
// "8.5" preferred and "8.1" and "8.5" isolated, a catalogue holding both gives two entries; a
// version outside the catalogue is dropped.
QStringList OnboardingSetupManager::versionsToInstall(const QString& preferred, const QStringList& isolated)
{
    QStringList result;
    for (const PhpVersion* version : PhpVersion::catalogue()) {
        if (version->version() == preferred || isolated.contains(version->version()))
            result.append(version->version());
    }
    return result;
}

// The first system build wins, as it can be linked without a download; "8.5" applies only when the
// machine provides none.
QString OnboardingSetupManager::preferredVersion()
{
    const QList<SystemPhpVersions::Build> builds = SystemPhpVersions::available();
    return builds.isEmpty() ? QStringLiteral("8.5") : builds.first().version;
}

QString OnboardingSetupManager::phaseName() const
{
    switch (m_phase) {
    case Phase::idle: return QStringLiteral("idle");
    case Phase::downloadingPHP: return QStringLiteral("downloadingPHP");
    case Phase::downloadingNode: return QStringLiteral("downloadingNode");
    case Phase::startingServices: return QStringLiteral("startingServices");
    case Phase::done: return QStringLiteral("done");
    case Phase::failed: return QStringLiteral("failed");
    }
    return {};
}

void OnboardingSetupManager::setPhase(Phase phase, const QString& message)
{
    // Phase and message are both stored before the signal, so a slot never reads a new phase with
    // an old message.
    m_phase = phase;
    m_failureMessage = message;
    emit phaseChanged();
}

void OnboardingSetupManager::postPhase(Phase phase, const QString& message)
{
    QPointer<OnboardingSetupManager> self(this);
    runOnMain([self, phase, message] {
        if (self)
            self->setPhase(phase, message);
    });
}

void OnboardingSetupManager::start()
{
    // A second call during a run is ignored. The flag drops on failure and on completion, which is
    // what lets a retry through.
    if (m_isRunning)
        return;
    m_isRunning = true;
    // A notice left by an earlier run must not carry over into this one.
    m_nodeNotice.clear();
    postPhase(Phase::downloadingPHP);
    m_phpManager->setVersions(m_backend.phpVersionsToInstall());

    QPointer<OnboardingSetupManager> self(this);
    const auto track = m_backend.track;
    m_phpManager->downloadVersions(m_phpManager->versions(), [self, track](bool ok) {
        // May arrive on any thread; the manager is only touched on the main thread.
        runOnMain([self, track, ok] {
            if (!self)
                return;
            if (ok) {
                self->nodeStep();
                return;
            }
            track(QStringLiteral("onboarding_setup_failed"), {{QStringLiteral("phase"), QStringLiteral("php_download")}});
            // Cleared before the phase is announced, so a slot reacting to the failure can call
            // start() at once.
            self->m_isRunning = false;
            self->setPhase(Phase::failed, phpFailureMessage);
        });
    });
}

void OnboardingSetupManager::nodeStep()
{
    postPhase(Phase::downloadingNode);
    QPointer<OnboardingSetupManager> self(this);
    // Unlike the PHP callback, this one touches the manager without runOnMain, so it has to arrive
    // on the main thread.
    m_nodeManager->install([self](bool ok) {
        if (!self)
            return;
        if (!ok) {
            logLine(QStringLiteral("Node.js installation did not complete; continuing setup."));
            self->m_nodeNotice = nodeFailureMessage;
        }
        // Reached with or without Node.js; a failure has only set the notice by now.
        self->servicesStep();
    });
}

void OnboardingSetupManager::servicesStep()
{
    // Once the services step has begun it runs to its end, manager or not.
    QPointer<OnboardingSetupManager> self(this);
    // The worker gets its own copy of the function, because the manager may be destroyed while it
    // runs.
    const auto startServices = m_backend.startServices;
    postPhase(Phase::startingServices);
    QThreadPool::globalInstance()->start([self, startServices] {
        startServices();
        runOnMain([self] {
            if (!self)
                return;
            self->m_isRunning = false;
            self->setPhase(Phase::done);
            // When the user still has to confirm, finished() is held back here and
            // continueAfterNotice() emits it instead.
            if (!self->waitsForContinue())
                emit self->finished();
        });
    });
}

void OnboardingSetupManager::continueAfterNotice()
{
    if (waitsForContinue())
        emit finished();
}

} // namespace zenk
