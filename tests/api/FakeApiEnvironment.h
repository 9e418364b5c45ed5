/*
 * Stands in for the application behind the API server, so that a test can steer and observe it
 * without real sites, pools or processes. A test fills the public fields with answers, lets the
 * server call the overrides, then reads what these recorded. Calls may come from other threads:
 * one mutex guards shared lists and the config, while switches and counters are atomics. Tests
 * read the public lists directly, without the lock, so they should first wait until the calls
 * under test have finished. Insights are recorded here and then passed on to the base class.
 */
#pragma once

#include <chrono>
#include <thread>

#include "api/ApiEnvironment.h"
#include "capture/dumps/DevtoolsDumpStore.h"
#include "capture/insights/InsightsPipeline.h"

#include <QDir>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>

#include <atomic>

namespace zenk::test {

// An environment whose answers the test sets and whose calls it records. Folders
// live under the test's temporary data folder.
class FakeApiEnvironment : public ApiEnvironment {
public:
    // The body builds the path from m_base, as base has already been moved from. mkpath also
    // creates missing parents, so the base folder need not exist beforehand.
    explicit FakeApiEnvironment(QString base) : m_base(std::move(base)) { QDir().mkpath(m_base + QStringLiteral("/config")); }

    QString baseDir() const override { return m_base; }
    // The fallback folder is only named here; the constructor creates just config, so a test that
    // needs resources has to put them there.
    QString resourcesDir() const override { return m_resources.isEmpty() ? m_base + QStringLiteral("/resources") : m_resources; }
    // Returns a copy made under the lock, because saveDumpFontSize() may change the same config
    // from another thread.
    ApiConfig loadConfig() const override { QMutexLocker l(&m_mutex); return config; }
    void saveDumpFontSize(int size) override { QMutexLocker l(&m_mutex); config.dumpFontSize = size; ++fontSaves; }
    QString tld() const override { return m_tld; }
    QString appVersion() const override { return QStringLiteral("9.9.9"); }
    QStringList hiddenDumpKindNames() const override { QMutexLocker l(&m_mutex); return hiddenKinds; }

    bool interceptDumps() const override { return intercept; }
    bool watchViaCLI() const override { return cli; }
    bool preservePayloads() const override { return preserve; }
    double minimumQueryDuration() const override { return minQuery; }
    void setPayloadFilter(const QString& f) override { payloadFilter = f; }
    // The counter tells a call that sets the value already held from no call at all, which the
    // flag alone could not show.
    void setInterceptDumps(bool v) override { intercept = v; ++interceptApplied; }

    QList<ApiServiceInfo> services() const override { return serviceList; }
    // Changes the first service of that name in place, so services() reports the new status
    // afterwards. An unknown name changes nothing.
    void setServiceStatus(const QString& name, const QString& status) override
    {
        for (auto& s : serviceList) {
            if (s.name == name) { s.status = status; return; }
        }
    }
    void reloadPhpPools(const QString& version) override { QMutexLocker l(&m_mutex); reloaded.append(version); }
    QList<ApiStoredService> storedServices() const override { return stored; }

    bool fpmIsRepairing() const override { return repairing; }
    std::optional<QString> fpmLastRepairError() const override { return repairError; }
    // The answer is the preset repairReport. A repair alters neither siteStatus nor repairing, so
    // a test that wants the pool to recover sets those itself.
    ApiFpmPoolReport fpmRepairSite(const QString& host) override
    {
        QMutexLocker l(&m_mutex);
        ++repairs;
        repairHosts.append(host);
        return repairReport;
    }
    ApiFpmPoolReport fpmSiteStatus(const QString& host) override
    {
        QMutexLocker l(&m_mutex);
        statusHosts.append(host);
        return siteStatus;
    }

    // The inner block ends the lock before reply runs. The callback is the caller's code and may
    // come back into this object, where a second lock of the non-recursive mutex on the same
    // thread would deadlock. The reply arrives before this method returns.
    void sendSetPort(int port, std::function<void(const SetPortReply&)> reply) override
    {
        { QMutexLocker l(&m_mutex); setPorts.append(port); }
        reply(QStringLiteral("Port set to %1").arg(port));
    }
    void trackEvent(const QString& name, const QVariantMap& properties) override
    {
        QMutexLocker l(&m_mutex);
        events.append({name, properties});
    }
    void postUserNotification(const QString& title, const QString& body, const QVariantMap& info) override
    {
        QMutexLocker l(&m_mutex);
        notifications.append({title, body, info});
    }
    void installedNodeVersions(std::function<void(QList<ApiNodeVersion>)> done) override { done(nodeVersions); }

    QStringList siteNames() const override { return sites.keys(); }
    // Asks contains() first, so that a site stored with an empty path stays distinct from an
    // unknown site, which gives nullopt.
    std::optional<QString> lookUpSitePath(const QString& name) const override
    {
        if (!sites.contains(name)) return std::nullopt;
        return sites.value(name);
    }
    QJsonValue siteInfo(const QString& name) const override
    {
        if (!sites.contains(name)) return QJsonValue::Null;
        return QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("path"), sites.value(name)}};
    }
    // Echoes the last selection recorded by applySiteServiceSelection(), whatever path is asked
    // for, so a response shows whether the selection was applied before the payload was built.
    QJsonObject siteServicesPayload(const QString& path) const override
    {
        return QJsonObject{{QStringLiteral("path"), path}, {QStringLiteral("applied"), lastApplied}};
    }
    QStringList nativeOptionIds(const QString& category) const override
    {
        if (category == QLatin1String("database")) return {QStringLiteral("sqlite")};
        if (category == QLatin1String("cache")) return {QStringLiteral("file"), QStringLiteral("database")};
        return {QStringLiteral("sync")};
    }
    // Joins the arguments with colons: kind "native", value "file", category "cache" and path
    // "/srv/demo" give "native:file:cache:/srv/demo". The call is recorded even when applySucceeds
    // is false.
    bool applySiteServiceSelection(const QString& kind, const QString& value, const QString& category, const QString& path,
                                   const QList<ApiStoredService>&) override
    {
        lastApplied = kind + u':' + value + u':' + category + u':' + path;
        return applySucceeds;
    }

    // Each acquire hands out the same lease name, so a test matches acquires and releases by their
    // number, not by the name.
    QString workspaceAcquire(const QString& source) override { acquiredSources.append(source); return QStringLiteral("lease-1"); }
    void workspaceRelease(const QString& lease) override { released.append(lease); }
    QString runTool(const QStringList& args) override { QMutexLocker l(&m_mutex); toolRuns.append(args); return toolOutput; }
    bool isUrlReachable(const QString&, int) override { ++reachabilityChecks; return reachable; }

    bool isDevtoolsEnabled() const override { return studio; }
    void browserConnected(const http::WebSocketSessionPtr&, const QString& site) override { QMutexLocker l(&m_mutex); connectedSites.append(site); }
    void browserDisconnected(const http::WebSocketSessionPtr&) override { ++disconnects; }
    void receiveBrowserMessage(const QByteArray& text, const http::WebSocketSessionPtr&) override { QMutexLocker l(&m_mutex); browserMessages.append(text); }
    bool ensureDevStack(const QString& site) override { ensured.append(site); return true; }
    void updatePageContext(const QString& site, const QJsonValue& ctx) override { QMutexLocker l(&m_mutex); contexts.append({site, ctx}); }
    void recordPageLoad(const QString& site, const QJsonValue& e, const QJsonValue& c, const QJsonValue& r) override
    {
        QMutexLocker l(&m_mutex);
        pageLoads.append(QJsonArray{site, e, c, r});
    }
    void forwardCliPrompt(const QString& site, const QJsonObject& payload) override { QMutexLocker l(&m_mutex); forwardedPrompts.append({site, payload}); }
    // A missing reason becomes JSON null, so the recorded array has three elements in either case.
    void cliExited(const QString& site, int code, const std::optional<QString>& reason) override
    {
        QMutexLocker l(&m_mutex);
        exits.append(QJsonArray{site, code, reason ? QJsonValue(*reason) : QJsonValue()});
    }
    bool wantsCapturedDumps() const override { return true; }
    // The batch is stored before intakeArrivals rises, so a test that has seen the counter move
    // also finds the batch in capturedBatches(). The lock ends before the waiting loop; otherwise
    // a held intake would block the other locked calls, that getter included. Each call adds one
    // element, which keeps batch boundaries visible.
    void dumpsCaptured(const QList<QPair<QString, QJsonObject>>& c) override
    {
        {
            QMutexLocker l(&m_mutex);
            captured.append(c);
        }
        // A test holding the intake keeps its thread here until it lets go.
        ++intakeArrivals;
        while (holdIntake) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    QJsonObject processStatus(const QString& site) override { return {{QStringLiteral("site"), site}, {QStringLiteral("dev"), QStringLiteral("stopped")}}; }
    QJsonArray processStatuses() override { return {QJsonObject{{QStringLiteral("site"), QStringLiteral("demo")}}}; }
    // Only records and answers; processStatus() goes on reporting "stopped" after a start.
    std::optional<QJsonObject> controlProcess(const QString& site, const QString& process, bool start) override
    {
        controls.append(QStringList{site, process, start ? QStringLiteral("start") : QStringLiteral("stop")});
        return QJsonObject{{QStringLiteral("site"), site}, {process, start ? QStringLiteral("starting") : QStringLiteral("stopped")}};
    }
    QJsonObject runnerOutput(const QString&, const QString& process, int limit) override
    {
        QJsonArray lines;
        for (int i = 0; i < std::min(limit, 3); ++i) lines.append(QStringLiteral("line %1").arg(i));
        return {{process, lines}, {QStringLiteral("limit"), limit}};
    }
    // Only the site "broken" has an error, in the first half of the pair; for other sites both
    // halves are empty.
    QPair<std::optional<QJsonObject>, std::optional<QJsonObject>> latestError(const QString& site) override
    {
        if (site != QLatin1String("broken")) return {};
        return {QJsonObject{{QStringLiteral("message"), QStringLiteral("boom")}}, std::nullopt};
    }
    void broadcastSiteInfo() override { ++siteInfoBroadcasts; }
    void reportBadgeLoadFailure(const QString& host, const QString& reason) override { badgeFailures.append(host + u'|' + reason); }

    // Recorded, and analysed by a pipeline of the test's own.
    void ingestInsights(QList<TimedInsightsBatch> batches) override
    {
        {
            // Recording has to come before the hand-over below, which moves the list away. The
            // lock ends first, so the base class runs without it.
            QMutexLocker l(&m_mutex);
            for (const TimedInsightsBatch& b : std::as_const(batches)) insights.append(b.batch);
        }
        ApiEnvironment::ingestInsights(std::move(batches));
    }
    InsightsPipeline* insightsPipeline() const override { return &pipeline; }
    QStringList insightsSitePaths() const override { return insightsPaths; }
    void clearInsights(const QString& site) override
    {
        clearedInsights.append(site);
        ApiEnvironment::clearInsights(site);
    }
    void clearAllInsights() override
    {
        ++clearAllInsightsCalls;
        ApiEnvironment::clearAllInsights();
    }

    // insights and captured are private, so tests reach them only through these two getters, which
    // copy under the lock and may be called while the server is still working.
    QList<InsightsBatch> insightsBatches() const { QMutexLocker l(&m_mutex); return insights; }
    QList<QList<QPair<QString, QJsonObject>>> capturedBatches() const { QMutexLocker l(&m_mutex); return captured; }

    // Settable answers.
    ApiConfig config;
    QString m_tld = QStringLiteral("test");
    QString m_resources;
    QStringList hiddenKinds;
    std::atomic<bool> holdIntake{false};
    std::atomic<int> intakeArrivals{0};
    std::atomic<bool> intercept{true}, cli{false}, preserve{false}, studio{true}, repairing{false}, applySucceeds{true}, reachable{true};
    double minQuery = 0;
    QList<ApiServiceInfo> serviceList;
    QList<ApiStoredService> stored;
    std::optional<QString> repairError;
    static ApiFpmPoolReport poolReport(const QString& status, bool repairing, bool healthy)
    {
        ApiFpmPoolReport r;
        r.status = status;
        r.version = QStringLiteral("8.2");
        r.repairing = repairing;
        r.healthy = healthy;
        return r;
    }
    // By default a repair reports a pool still restarting while the site status reports a healthy
    // one. The two are independent fields.
    ApiFpmPoolReport repairReport = poolReport(QStringLiteral("restarting"), true, false);
    ApiFpmPoolReport siteStatus = poolReport(QStringLiteral("healthy"), false, true);
    QList<ApiNodeVersion> nodeVersions;
    QHash<QString, QString> sites;
    QString toolOutput;
    QStringList insightsPaths;

    // Recorded calls.
    QString payloadFilter;
    std::atomic<int> interceptApplied{0}, repairs{0}, fontSaves{0}, disconnects{0}, siteInfoBroadcasts{0}, clearAllInsightsCalls{0}, reachabilityChecks{0};
    QStringList reloaded;
    QStringList repairHosts, statusHosts;
    QList<int> setPorts;
    QList<QPair<QString, QVariantMap>> events;
    struct Note { QString title, body; QVariantMap info; };
    QList<Note> notifications;
    QStringList acquiredSources, released, ensured, connectedSites, badgeFailures, clearedInsights;
    QList<QStringList> toolRuns, controls;
    QList<QByteArray> browserMessages;
    QList<QPair<QString, QJsonValue>> contexts;
    QList<QJsonArray> pageLoads, exits;
    QList<QPair<QString, QJsonObject>> forwardedPrompts;
    QString lastApplied;

private:
    QString m_base;
    // Mutable so that const getters can lock it. It is not recursive: a method holding it must not
    // call another that locks.
    mutable QMutex m_mutex;
    QList<QList<QPair<QString, QJsonObject>>> captured;
    QList<InsightsBatch> insights;

public:
    // Mutable because the const insightsPipeline() hands out a non-const pointer. Its sequence
    // numbers are reserved from the shared dump store, so insights and dumps draw on one series.
    mutable InsightsPipeline pipeline{InsightsConfig{}, [] { return qint64(DevtoolsDumpStore::shared().reserveSequence()); }};
};

} // namespace zenk::test
