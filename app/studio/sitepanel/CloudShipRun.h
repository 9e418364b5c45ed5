#pragma once

#include "studio/DevtoolsSession.h"
#include "studio/sitepanel/StudioSeams.h"

#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace zenk {
class DevtoolsOrchestrator;
}

namespace zenk::sitepanel {

// The shell line the sidecar's "cloud-deploy" terminal runs: "clear && " (its erase
// sequence marks where this run's output begins in the reused terminal), then the
// runner's variables as assignments and its arguments, every value single-quoted.
// Variable names that are not plain shell names are left out.
QString cloudRunnerCommandLine(const CloudShip::RunnerCommand& command);

// Where the first erase-display sequence (ESC[2J, else ESC[3J) begins in a chunk; -1
// when there is none.
qsizetype eraseDisplayAt(const QString& chunk);

// One studio session's deploys to the cloud: a run of the deploy tool in the sidecar
// terminal "cloud-deploy" of the session's worktree, its output (a tail kept for the
// readers, a step shown to the pages, what the terminal replays from before the run's own
// clear-screen withheld), its end with the exit code and either the result or the reason
// of a failure, the tool's questions answered from the pages, and the status of the
// account and the repository's link. Lives on the orchestrator's thread.
class CloudShipRun : public std::enable_shared_from_this<CloudShipRun> {
public:
    static constexpr qsizetype kTailCap = 65536;
    static inline const QString kTerminal = QStringLiteral("cloud-deploy");
    static inline const QString kNotLocated = QStringLiteral("The Torvane Cloud CLI could not be located.");
    static inline const QString kInitialStep = QStringLiteral("Connecting to Torvane Cloud…");

    using SeamSource = std::function<std::shared_ptr<CloudShip>()>;

    CloudShipRun(DevtoolsOrchestrator& orchestrator, std::weak_ptr<DevtoolsSession> session, SeamSource seam);
    ~CloudShipRun();

    // "cloud.ship": waits for the worktree, refuses while running or signed out, else
    // hands the runner to the sidecar.
    void ship();
    // The session's worktree became known: a ship that waited runs now.
    void worktreeKnown();
    // The run ended (terminal exit, the runner's own report, cancel, a cancelled
    // question); nothing unless running.
    void finish(int exitCode, const std::optional<QString>& message);
    // "cloud.ship.cancel": ends a running run as -1 (its terminal killed).
    void cancel();
    // "prompt.response".
    void answer(const QJsonObject& response);
    // "cloud.status.request" (and after a successful run).
    void sendStatus();
    // A chunk of the terminal's output: what the pages get of it, none while withheld.
    std::optional<QString> output(const QString& chunk);
    // The terminal's exit report: true when it is dropped as the report of the terminal
    // the start killed (the pages hear nothing of it); otherwise the caller forwards it
    // and finishes the run with its code.
    bool dropsExitReport();
    // A page attached: a question still waiting goes to every page again.
    void pageAttached();
    // The sidecar connection is gone: back to idle, a running run reported as -1.
    void sidecarWentAway();

    bool running() const { return m_running; }
    bool pendingShip() const { return m_pendingShip; }
    bool suppressing() const { return m_suppressing; }
    bool staleExitPending() const { return m_staleExitPending; }
    const std::optional<QString>& promptToken() const { return m_token; }
    const QString& tail() const { return m_tail; }
    const std::optional<QString>& reasonSent() const { return m_reasonSent; }
    bool secondLookArmed() const { return m_secondLookArmed; }
    void setSecondLookMs(int ms) { m_secondLookMs = ms; }

private:
    std::shared_ptr<CloudShip> seam() const;
    void broadcast(const QJsonObject& message);
    bool send(const QJsonObject& message);
    void killTerminal();
    void resetTracker();
    void dropToken();
    void reportFailure(int exitCode);
    void secondLook();
    void cancelSecondLook();
    static QJsonObject stepObject(const CloudShip::Step& step);

    DevtoolsOrchestrator& m_orchestrator;
    std::weak_ptr<DevtoolsSession> m_session;
    SeamSource m_seamSource;
    std::shared_ptr<CloudShip> m_runSeam;   // the seam the running run started with

    bool m_running = false;
    bool m_pendingShip = false;
    bool m_suppressing = false;
    bool m_staleExitPending = false;
    std::optional<QString> m_token;
    QString m_tail;
    std::unique_ptr<CloudShip::StepTracker> m_tracker;
    std::optional<QString> m_reasonSent;
    bool m_secondLookArmed = false;
    quint64 m_secondLookGeneration = 0;
    int m_secondLookMs = 600;
};

} // namespace zenk::sitepanel
