#pragma once

#include "integrations/cloud/CloudCli.h"
#include "integrations/cloud/CloudDeployStepTracker.h"
#include "integrations/cloud/CloudPrompt.h"

#include <QDateTime>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace zenk {
class Shell;
struct ShellEvent;
}

namespace zenk::cloud {

class CloudAccounts;

// What a deploy controller needs from the rest of the application, handed in so tests
// run it against stand-ins.
struct CloudDeployServices {
    CloudAccounts* accounts = nullptr;
    // Starts the browser sign-in; a saved account reaches the controller through
    // CloudAccounts::changed.
    std::function<void()> startSignIn;
    // Writes the cloud tool's configuration (the saved tokens) before a run.
    std::function<void()> writeConfig;
    // The runner for a bridge session token, or nothing (with the reason) when PHP, the
    // tool or the runner is missing.
    std::function<std::optional<CloudRunnerCommand>(const QString& token, QString* why)> runnerCommand;
    // Whether the site's repository is a cloud application, and its address. `done` is
    // called on the main thread.
    std::function<void(const QString& sitePath, std::function<void(bool linked, std::optional<QString> url)> done)>
        lookUpLink;
    std::function<std::unique_ptr<Shell>()> makeShell;
    std::function<void(const QString& event)> track;
    std::function<QDateTime()> now;
};

// Deploys one local site: the account and link state, and one run of the cloud tool at
// a time, with its questions, rendered output, step and result. Main thread only.
class CloudDeployController : public QObject {
    Q_OBJECT
public:
    enum class Phase { idle, connecting, deploying, finished, failed };
    Q_ENUM(Phase)

    static constexpr qsizetype kRawOutputCap = 131072;
    static constexpr qsizetype kOutputCap = 1024 * 1024;
    static constexpr int kLinkCacheSeconds = 300;

    CloudDeployController(QString siteName, QString sitePath, CloudDeployServices services, QObject* parent = nullptr);
    ~CloudDeployController() override;

    const QString& siteName() const { return m_siteName; }
    const QString& sitePath() const { return m_sitePath; }
    bool connected() const { return m_connected; }
    bool linked() const { return m_linked; }
    const std::optional<QString>& deployedURL() const { return m_deployedURL; }
    Phase phase() const { return m_phase; }
    const QString& output() const { return m_output; }
    const QString& rawOutput() const { return m_rawOutput; }
    const std::optional<CloudPromptRequest>& pending() const { return m_pending; }
    const std::optional<int>& exitCode() const { return m_exitCode; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    const QString& currentStepLabel() const { return m_stepLabel; }
    CloudDeployStepTracker::Stage stage() const { return m_stage; }
    const std::optional<QString>& stepElapsed() const { return m_stepElapsed; }
    const std::optional<QString>& deployDuration() const { return m_deployDuration; }
    const std::optional<QString>& sessionToken() const { return m_token; }
    bool isShellRunning() const;

    void connectAccount();
    void deploy();
    void ship();
    void refreshLinkStatus(bool force);
    void answerPrompt(const QJsonValue& value, bool cancelled);
    void stop();
    void finish(int exitCode, const std::optional<QString>& message);
    void reset();

    // Appends one chunk of the runner's output (the shell's and tests' entry).
    void appendOutput(const QString& chunk);

    // The link answers of every controller, by site folder, for the application's run.
    static void clearLinkCache();

signals:
    void changed();

private:
    void accountsChanged();
    void resetStepTracker();
    void handleShellEvent(const ShellEvent& event);
    bool receivePrompt(const QJsonObject& payload);
    void endRun();

    QString m_siteName;
    QString m_sitePath;
    CloudDeployServices m_services;
    bool m_connected = false;
    bool m_linked = false;
    std::optional<QString> m_deployedURL;
    Phase m_phase = Phase::idle;
    QString m_output;
    QString m_rawOutput;
    std::optional<CloudPromptRequest> m_pending;
    std::optional<int> m_exitCode;
    std::optional<QString> m_errorMessage;
    QString m_stepLabel;
    CloudDeployStepTracker::Stage m_stage = CloudDeployStepTracker::Stage::preparing;
    std::optional<QString> m_stepElapsed;
    std::optional<QString> m_deployDuration;
    CloudDeployStepTracker m_tracker;
    std::unique_ptr<Shell> m_shell;
    std::optional<QString> m_token;
    bool m_deployAfterConnect = false;
    int m_fallbackExitCode = 0;
    // Guards the bridge handlers: they run on the API server's threads and may outlive
    // the controller.
    std::shared_ptr<QPointer<CloudDeployController>> m_self;
};

} // namespace zenk::cloud
