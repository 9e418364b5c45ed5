#pragma once

#include "core/ShellProcess.h"
#include "integrations/oauth/HttpExchange.h"

#include <QJsonDocument>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace zenk::cloud {

// Where the cloud service lives. Configuration: the environment variable wins, then the
// user-defaults key, then the public host. Only HTTPS, or plain HTTP to loopback (the
// test stand-ins), is ever used: a token never travels in clear over a network.
//
//   cloud service    ZENK_CLOUD_URL       "cloud_url"
//   git hosting      ZENK_CLOUD_GIT_HOST  "cloud_git_host"   (default "github.com")
struct CloudEndpoints {
    static QString cloudBase();
    static QString gitHost();
    static bool isAllowed(const QUrl& url);
};

// The run of the cloud tool: PHP, the runner script and its environment. An argument
// list and variables, never a shell line, so no path or token can become shell syntax.
struct CloudRunnerCommand {
    QStringList argv;
    Environment environment;
};

struct CloudApplicationMatch {
    std::optional<QString> url;
    bool operator==(const CloudApplicationMatch&) const = default;
};

struct CloudCli {
    // {home}/.config/cloud/config.json
    static QString configPath(const QString& home);
    // Sets "api_tokens" and keeps every other key; atomic, mode 0600. The error text on
    // failure (the deploy goes on).
    static std::optional<QString> writeConfig(const QString& home, const QStringList& tokens);

    // php85, php84, php83, php82 of the bin folder, the first that exists.
    static std::optional<QString> phpBinary(const QString& binFolder);
    // cloud.phar of the bin folder when there, else of the resources folder.
    static QString pharPath(const QString& binFolder, const QString& resourcesFolder);
    static QString runnerScriptPath(const QString& resourcesFolder);
    static QString bridgeURL(qint64 apiPort);
    // Nothing (and the reason in `why`) when PHP, the archive or the runner is missing.
    static std::optional<CloudRunnerCommand> runnerCommand(const QString& binFolder, const QString& resourcesFolder,
                                                           qint64 apiPort, const QString& sessionToken,
                                                           QString* why = nullptr, const QString& secretFile = {});

    // The repository of a remote address as owner/name when it is on the git host.
    static std::optional<QString> repositoryOfRemote(const QString& remote, const QString& gitHost);
    // Runs git in the folder (blocking): the origin remote's repository, or nothing.
    static std::optional<QString> gitRemoteURL(const QString& sitePath, const QString& gitHost);

    // Looks the repository (any case) up in an applications document.
    static std::optional<CloudApplicationMatch> findApplication(const QJsonDocument& applications, const QString& repo);

    // GET {base}/api/applications?include=environments with each token in turn; the
    // first match, or nothing. Asynchronous on the calling thread (which runs an event
    // loop); `done` runs there, and not at all when `owner` goes first.
    static void resolveApplication(const QString& base, const QStringList& tokens, const QString& repo,
                                   const RequestOwner& owner,
                                   std::function<void(std::optional<CloudApplicationMatch>)> done);
};

} // namespace zenk::cloud
