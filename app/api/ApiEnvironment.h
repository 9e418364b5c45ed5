#pragma once

#include "capture/dumps/DumpPayloadBatch.h"
#include "capture/dumps/DumpPayloadInfo.h"
#include "api/HttpServer.h"
#include "capture/insights/InsightsBatch.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <expected>
#include <functional>
#include <optional>

namespace zenk {

class InsightsPipeline;

// The values of config/zenk.json that the internal API reads.
// The defaults are those of the configuration record (ZenkConfig).
struct ApiConfig {
    int apiPort = 2304;
    int smtpPort = 2525;
    bool mails = false;
    bool studio = true;
    bool dumps = false;
    int dumpFontSize = 14;
};

// What a repair request for a site's PHP pool did, or how that pool is doing.
struct ApiFpmPoolReport {
    // The repair: "restarting", "repairing", "healthy", "version-missing" or
    // "not-starting"; the status adds "down" (not answering, not being repaired).
    QString status;
    QString version;              // the site's PHP version
    bool repairing = false;
    bool healthy = false;
    QStringList installed;        // the installed versions, when the site's is not one
    std::optional<QString> error; // what the pool's last repair found
    QString log;                  // the pool's log file
    int retryAfter = 0;           // "not-starting": seconds until it may be restarted again
};

struct ApiServiceInfo {
    QString name;
    QString status;   // "active", "inactive" or "error"
    QString pid;      // the stem of its PID file; a stored service's upper-case UUID
};

struct ApiStoredService {
    QString id;       // upper-case UUID text
    QString name;
    QString type;
    QString port;
    QString version;
};

struct ApiNodeVersion {
    QString id;
    QString version;
    bool updateAvailable = false;
};


// Parts of the application that some routes rely on and that may not be built yet.
enum class ApiSubsystem { studioOrchestrator, workspaces, optionalServices, requestInsights };

struct CaptureFlags {
    bool intercepting = false;
    bool cli = false;
};

// Everything the internal API server needs from the rest of the application. The
// server calls the methods marked "main" only on the main thread (it hops there), the
// others on its handler threads. Each default is the neutral answer, so a subsystem
// that has not joined yet reads as empty rather than failing.
class ApiEnvironment {
public:
    virtual ~ApiEnvironment() = default;

    // Why a subsystem the route needs cannot answer, or none when it is there. A route
    // that depends on a missing subsystem answers 503 with {"error": this text} instead
    // of an empty success (any thread).
    virtual std::optional<QString> unavailable(ApiSubsystem) const { return std::nullopt; }

    // Folders and configuration (any thread).
    virtual QString baseDir() const = 0;
    virtual QString resourcesDir() const = 0;
    QString configDir() const { return baseDir() + QStringLiteral("/config"); }
    QString kestroConfigPath() const { return configDir() + QStringLiteral("/kestro"); }
    QString phpConfigPath() const { return configDir() + QStringLiteral("/php"); }
    QString binDir() const { return baseDir() + QStringLiteral("/bin/"); }
    QString dumpLoaderPath() const { return resourcesDir() + QStringLiteral("/kestro/dump-loader.php"); }
    QString mailLogPath() const;   // ends with "/", created when missing
    virtual ApiConfig loadConfig() const = 0;
    virtual void saveDumpFontSize(int size) = 0;
    virtual void restoreDefaultWatchFlags() {}
    virtual QString tld() const = 0;
    virtual QString appVersion() const { return {}; }
    // The user-defaults list "dumps_hidden_kinds" (any thread).
    virtual QStringList hiddenDumpKindNames() const { return {}; }

    // Settings object (main).
    virtual bool interceptDumps() const { return loadConfig().dumps; }
    virtual bool watchViaCLI() const { return false; }
    virtual bool preservePayloads() const { return false; }
    virtual double minimumQueryDuration() const { return 0; }
    virtual void setPayloadFilter(const QString&) {}
    virtual void syncInterceptDumpsFromConfig() {}
    // Sets interceptDumps and applies it (studio, config key "dumps"; the loader reads
    // the key at every request).
    virtual void setInterceptDumps(bool) {}

    // Services (main).
    virtual QList<ApiServiceInfo> services() const { return {}; }
    virtual void setServiceStatus(const QString& /*name*/, const QString& /*status*/) {}
    // The pools of PHP version `version` ("8.2": FPM-8.2 and its debug twin) that run
    // read their php.ini again (a graceful reload, the master keeps its id); a pool not
    // started yet is left alone, as its start reads the file anyway. Any thread.
    virtual void reloadPhpPools(const QString& /*version*/) {}
    virtual QList<ApiStoredService> storedServices() const { return {}; }
    virtual QString activePhpVersion() const { return QStringLiteral("8.5"); }

    // PHP-FPM repair (any thread). `host` names the site whose page could not reach PHP
    // ("shop.test"); its PHP version's pool is the one probed and, when it fails,
    // restarted.
    virtual bool fpmIsRepairing() const { return false; }
    virtual std::optional<QString> fpmLastRepairError() const { return std::nullopt; }
    virtual ApiFpmPoolReport fpmRepairSite(const QString& /*host*/) { return {}; }
    virtual ApiFpmPoolReport fpmSiteStatus(const QString& /*host*/) { return {}; }

    // The privileged helper: "set-port". The reply callback gets the reply's log text,
    // or the failure.
    using SetPortReply = std::expected<QString, QString>;
    virtual void sendSetPort(int /*port*/, std::function<void(const SetPortReply&)> /*reply*/) {}

    // Usage analytics, straight to the client (main).
    virtual void trackEvent(const QString& /*name*/, const QVariantMap& /*properties*/) {}
    // A user notification (main).
    virtual void postUserNotification(const QString& /*title*/, const QString& /*body*/, const QVariantMap& /*userInfo*/) {}

    // Node versions; the callback may run on any thread.
    virtual void installedNodeVersions(std::function<void(QList<ApiNodeVersion>)> done) { done({}); }

    // Sites. siteNames on any thread; the others on main.
    virtual QStringList siteNames() const { return {}; }
    virtual std::optional<QString> lookUpSitePath(const QString& /*name*/) const { return std::nullopt; }
    virtual QJsonValue siteInfo(const QString& /*name*/) const { return QJsonValue::Null; }
    virtual QJsonObject siteServicesPayload(const QString& /*path*/) const { return {}; }
    virtual QStringList nativeOptionIds(const QString& /*category*/) const { return {}; }
    // kind "unmanaged", "native" or "service"; value the native id or the service id.
    virtual bool applySiteServiceSelection(const QString& /*kind*/, const QString& /*value*/, const QString& /*category*/,
                                           const QString& /*sitePath*/, const QList<ApiStoredService>&) { return false; }

    // Workspaces. acquire on main; release on main; runTool on a handler thread.
    virtual QString workspaceAcquire(const QString& /*source*/) { return {}; }
    virtual void workspaceRelease(const QString& /*lease*/) {}
    virtual QString runTool(const QStringList& /*arguments*/) { return {}; }
    virtual bool isUrlReachable(const QString& /*url*/, int /*timeoutMs*/) { return true; }

    // Studio switch and orchestrator (any thread; the orchestrator keeps its own queue).
    virtual bool isDevtoolsEnabled() const { return loadConfig().studio; }
    virtual void browserConnected(const http::WebSocketSessionPtr&, const QString& /*site*/) {}
    virtual void browserDisconnected(const http::WebSocketSessionPtr&) {}
    virtual void receiveBrowserMessage(const QByteArray& /*text*/, const http::WebSocketSessionPtr&) {}
    virtual bool ensureDevStack(const QString& /*site*/) { return false; }
    virtual void updatePageContext(const QString& /*site*/, const QJsonValue& /*context*/) {}
    virtual void recordPageLoad(const QString& /*site*/, const QJsonValue&, const QJsonValue&, const QJsonValue&) {}
    virtual void forwardCliPrompt(const QString& /*site*/, const QJsonObject& /*payload*/) {}
    virtual void cliExited(const QString& /*site*/, int /*code*/, const std::optional<QString>& /*reason*/) {}
    // The dumps of each intake batch the store kept (site path, dump as stored). Called
    // only when wantsCapturedDumps() says so: a dump is kept as its text and read into an
    // object only when someone asks for it, so an environment that does nothing with them
    // must not ask.
    virtual bool wantsCapturedDumps() const { return false; }
    virtual void dumpsCaptured(const QList<QPair<QString, QJsonObject>>& /*captured*/) {}
    virtual QJsonObject processStatus(const QString& /*site*/) { return {}; }
    virtual QJsonArray processStatuses() { return {}; }
    virtual std::optional<QJsonObject> controlProcess(const QString& /*site*/, const QString& /*process*/, bool /*start*/) { return std::nullopt; }
    virtual QJsonObject runnerOutput(const QString& /*site*/, const QString& /*process*/, int /*limit*/) { return {}; }
    virtual QPair<std::optional<QJsonObject>, std::optional<QJsonObject>> latestError(const QString& /*site*/) { return {}; }
    virtual void broadcastSiteInfo() {}
    virtual void reportBadgeLoadFailure(const QString& /*host*/, const QString& /*reason*/) {}

    // Request insights (any thread): the application's insights pipeline, or none in a
    // build without it (the insights route then says so instead of answering empty).
    virtual InsightsPipeline* insightsPipeline() const { return nullptr; }
    // The intake's batches, in the order received (a group of one or more).
    virtual void ingestInsights(QList<TimedInsightsBatch> batches);
    virtual QStringList insightsSitePaths() const;
    virtual void clearInsights(const QString& sitePath);
    virtual void clearAllInsights();
    // The studio sessions' "dumps.status" message, to each session's dump subscribers.
    virtual void broadcastDumpsStatus(const QJsonObject& /*message*/) {}
    // The text view of dump entries.
    virtual QString renderDumps(const QList<QJsonObject>& entries, const QString& siteLabel, bool grouped, bool allSites);
};

} // namespace zenk
