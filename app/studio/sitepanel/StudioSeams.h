#pragma once

#include "api/PromptBridge.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace zenk::sitepanel {

// The tunnel share of a site as the studio sees it. The shell fills it from the tunnel
// integration (the same share the site inspector's button drives); calls come from the
// orchestrator's thread, completions may come from any thread.
class TunnelShare {
public:
    struct State {
        bool running = false;                // starting, running or stopping
        std::optional<QString> sharedUrl;
        std::optional<QString> dashboardUrl;
        std::optional<QString> error;        // while the share failed
    };
    struct Config {
        bool tokenSet = false;
        QString plan;
    };
    // The configuration the tunnel client reports (an account without a token, or one
    // that could not be read, reads as no token), or the text that says why it could not
    // be asked at all (no PHP to run it with).
    using ConfigRead = std::expected<Config, QString>;
    virtual ~TunnelShare() = default;
    // Whether the key names a site of this machine's configuration.
    virtual bool hasSite(const QString& siteKey) = 0;
    virtual State state(const QString& siteKey) = 0;
    // Called with every change of the site's share until the returned handle is dropped.
    virtual std::shared_ptr<void> observe(const QString& siteKey, std::function<void(const State&)> changed) = 0;
    virtual void readConfig(std::function<void(const ConfigRead&)> done) = 0;
    // The token reaches the tunnel client on its standard input, never in its arguments;
    // `done` gets what went wrong, in the words the pages show.
    virtual void storeToken(const QString& token, std::function<void(const std::optional<QString>& error)> done) = 0;
    virtual void start(const QString& siteKey) = 0;
    virtual void stop(const QString& siteKey) = 0;
};

// Torvane Cloud as the studio sees it. The shell fills it from the cloud integration:
// the account state and sign-in, the deploy tool's run (its configuration and the
// runner), the readers of the run's output, and the repository's link to a cloud
// application.
class CloudShip {
public:
    // The step a run shows; "stage" is "preparing", "building" or "releasing".
    struct Step {
        QString label;
        QString stage;
        std::optional<QString> elapsed;
        bool operator==(const Step&) const = default;
    };
    // Follows one run's output: `feed` answers the new step when it changed.
    class StepTracker {
    public:
        virtual ~StepTracker() = default;
        virtual std::optional<Step> feed(const QString& chunk) = 0;
        virtual Step current() const = 0;
    };
    // The runner: PHP with the runner script, and the variables it reads (names of ours).
    struct RunnerCommand {
        QStringList argv;
        QList<QPair<QString, QString>> environment;
    };
    struct Link {
        std::optional<QString> url;
    };

    virtual ~CloudShip() = default;
    // At least one saved account with an access token.
    virtual bool connected() = 0;
    // Starts the browser sign-in; nothing is answered to the page.
    virtual void signIn() = 0;

    // Writes the tool's configuration (the saved tokens) before a run; a failure is
    // logged and the run goes on.
    virtual void writeConfig() = 0;
    // None (logged) when no PHP 8.2 or newer, the tool or the runner is there.
    virtual std::optional<RunnerCommand> runnerCommand(const QString& bridgeToken) = 0;
    virtual std::unique_ptr<StepTracker> stepTracker() = 0;

    // Readers of a run's raw output (any thread).
    virtual std::optional<QString> failureMessage(const QString& output) = 0;
    virtual bool hasNoVisibleOutput(const QString& output) = 0;
    virtual std::optional<QString> deployDuration(const QString& output) = 0;
    virtual std::optional<QString> deployedURL(const QString& output) = 0;

    // The folder's origin remote as the cloud matches it; blocking, off the
    // orchestrator's thread.
    virtual std::optional<QString> gitRemoteURL(const QString& folder) = 0;
    // The cloud application deploying that repository, if any; `done` on any thread.
    virtual void lookUpLink(const QString& remote, std::function<void(std::optional<Link>)> done) = 0;

    // Where the runner's questions wait for the pages' answers.
    virtual PromptBridge& bridge() { return PromptBridge::shared(); }
};

// Where the shell hands the two in; absent until it does.
struct StudioSeams {
    static std::shared_ptr<TunnelShare>& tunnelShare();
    static std::shared_ptr<CloudShip>& cloudShip();
};

} // namespace zenk::sitepanel
