#pragma once

#include "NodeDownloadManager.h"
#include "PhpVersionsManager.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace zenk {

class PhpVersion;

// The unattended run of the first-run setup step: the PHP versions the environment
// needs, then Node.js into the private nvm, then the command-line tools, the global PHP
// version, every service and the internal API server. Publishes its phase; lives on the
// main thread, where every phase change is applied on a later turn of the loop.
class OnboardingSetupManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString phaseName READ phaseName NOTIFY phaseChanged)
    Q_PROPERTY(QString failureMessage READ failureMessage NOTIFY phaseChanged)
    Q_PROPERTY(QString nodeNotice READ nodeNotice NOTIFY phaseChanged)
    Q_PROPERTY(bool waitsForContinue READ waitsForContinue NOTIFY phaseChanged)
    Q_PROPERTY(zenk::PhpVersionsManager* phpManager READ phpManager CONSTANT)
    Q_PROPERTY(zenk::NodeDownloadManager* nodeManager READ nodeManager CONSTANT)
public:
    enum class Phase { idle, downloadingPHP, downloadingNode, startingServices, done, failed };
    Q_ENUM(Phase)

    // What the run does outside this object.
    struct Backend {
        // The versions to download, in known-list order (main thread).
        std::function<QList<PhpVersion*>()> phpVersionsToInstall;
        PhpVersionsManager::Installer installPhp;
        // The tools, the global PHP, the services and the API server, in that order.
        // Runs on a worker thread and returns when all of it has returned.
        std::function<void()> startServices;
        std::function<void(const QString& event, const QVariantMap& properties)> track;

        static Backend system();
    };

    explicit OnboardingSetupManager(Backend backend = Backend::system(),
                                    NodeDownloadManager::Steps nodeSteps = NodeDownloadManager::Steps::system(),
                                    QObject* parent = nullptr);

    Phase phase() const { return m_phase; }
    QString phaseName() const;
    QString failureMessage() const { return m_failureMessage; }
    // Set when Node.js could not be installed: the run goes on without it, and the step
    // says so and what to do later (nodeFailureMessage).
    QString nodeNotice() const { return m_nodeNotice; }
    // Done, with a notice the user has to have seen: the flow moves on only after
    // continueAfterNotice().
    bool waitsForContinue() const { return m_phase == Phase::done && !m_nodeNotice.isEmpty(); }
    bool isRunning() const { return m_isRunning; }
    PhpVersionsManager* phpManager() const { return m_phpManager; }
    NodeDownloadManager* nodeManager() const { return m_nodeManager; }

    // Starts a run unless one is under way (the retry button starts over from scratch).
    Q_INVOKABLE void start();
    // The step's "Continue" under a notice: finished() once the run is done.
    Q_INVOKABLE void continueAfterNotice();

    static const QString phpFailureMessage;
    static const QString nodeFailureMessage;

    // The first-run version list: `preferred` and every version isolated sites use, in
    // the known-list order; versions outside that list are dropped.
    static QStringList versionsToInstall(const QString& preferred, const QStringList& isolated);
    // The version the first run makes the default: the newest one the machine provides,
    // else "8.5" from the download host.
    static QString preferredVersion();

signals:
    void phaseChanged();
    // The run is done and the user may go on: at once without a notice, else on
    // continueAfterNotice().
    void finished();

private:
    void setPhase(Phase phase, const QString& message = {});
    void postPhase(Phase phase, const QString& message = {});
    void nodeStep();
    void servicesStep();

    Backend m_backend;
    PhpVersionsManager* m_phpManager;
    NodeDownloadManager* m_nodeManager;
    Phase m_phase = Phase::idle;
    QString m_failureMessage;
    QString m_nodeNotice;
    bool m_isRunning = false;
};

} // namespace zenk
