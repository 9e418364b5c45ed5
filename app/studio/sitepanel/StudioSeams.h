#pragma once

#include <QString>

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
    virtual ~TunnelShare() = default;
    virtual State state(const QString& siteKey) = 0;
    // Called with every change of the site's share until the returned handle is dropped.
    virtual std::shared_ptr<void> observe(const QString& siteKey, std::function<void(const State&)> changed) = 0;
    virtual void readConfig(std::function<void(const Config&)> done) = 0;
    // The token reaches the tunnel client on its standard input, never in its arguments.
    virtual void storeToken(const QString& token, std::function<void(const std::optional<QString>& error)> done) = 0;
    virtual void start(const QString& siteKey) = 0;
    virtual void stop(const QString& siteKey) = 0;
};

// Torvane Cloud as the studio sees it. The shell fills it from the cloud integration.
class CloudShip {
public:
    virtual ~CloudShip() = default;
    virtual bool connected() = 0;
    virtual void signIn() = 0;
};

// Where the shell hands the two in; absent until it does.
struct StudioSeams {
    static std::shared_ptr<TunnelShare>& tunnelShare();
    static std::shared_ptr<CloudShip>& cloudShip();
};

} // namespace zenk::sitepanel
