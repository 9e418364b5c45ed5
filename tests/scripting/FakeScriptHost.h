/*
 * Stands in for the host that script commands talk to: queries are answered from public fields a
 * test fills in, and requested effects are written down as text in one ordered list. Some setters
 * also update the field behind the matching query, while many actions leave only their line, so a
 * test that needs the new state must set it itself. Deferred jobs wait in two separate queues
 * until the test drains them. Install completions are parked in fields, for the test to call with
 * the outcome it wants.
 */
#pragma once

#include "scripting/ScriptHost.h"

#include <QMap>
#include <QSet>
#include <QStringList>

#include <deque>

namespace zenk::scripting::test {

// A host over plain data that writes down every change a command asks for, as
// "verb argument" lines in `calls`. Work for "later" and "in the background" waits in
// queues until the test runs it, so a test sees what a command did before and after.
class FakeScriptHost : public ScriptHost {
public:
    QList<ScriptSite> siteList;
    QMap<QString, QString> nodeVersionByPath;
    QStringList configurationIds;
    QStringList sitesWithCredentials;
    QString serverScript = QStringLiteral("/opt/zenk/share/kestro/server.php");
    QString editorLink = QStringLiteral("phpstorm://open?file=");
    bool hasScratchpad = false;

    QList<ScriptPhpVersion> php;
    std::optional<QString> activeVersion;
    QString defaultVersion = QStringLiteral("8.4");
    QList<ScriptNodeVersion> node;
    // Services in list order: name and status text.
    QList<std::pair<QString, QString>> serviceList;

    // Engaged while a session is open; taking the session empties it.
    std::optional<ScriptDumpSession> session;
    QStringList sessionPayloads;  // what the API received while the session is open
    bool intercept = false;
    bool watchCli = false;
    bool pinned = false;
    ZenkConfig configuration;

    QList<ScriptCatalogueEntry> catalogueList;
    QStringList installedBinaries;  // "type/version" whose binaries folder exists
    QList<ScriptStoredService> stored;
    // Filled independently of `runningByName`: a test that wants a service found both ways puts it
    // in both maps.
    QMap<QString, ScriptRunningService> runningById;
    QMap<QString, ScriptRunningService> runningByName;
    QSet<quint16> busyPorts;
    // Counts the single probes, including each one made while searching for a free port.
    int portProbes = 0;
    int catalogueWaits = 0;
    std::optional<QString> deleteRefusal;
    std::optional<QString> cloneFailure;
    std::function<void(bool)> pendingServiceInstall;

    // A download that never reports back: its completion is dropped.
    bool loseInstallCompletion = false;

    QStringList calls;
    std::deque<std::function<void()>> laterJobs;
    std::deque<std::function<void()>> backgroundJobs;
    std::function<void(std::expected<void, QString>)> pendingInstall;
    QString domain = QStringLiteral("test");

    // Runs until the queue is empty, so jobs queued by a running job run in the same call. A job
    // that always queues itself again would keep this from returning.
    void runLater()
    {
        while (!laterJobs.empty()) {
            // Taken off the queue before it runs: a job that drains the queue itself then doesn't
            // meet itself at the front again.
            auto job = std::move(laterJobs.front());
            laterJobs.pop_front();
            job();
        }
    }
    // Drains only its own queue. A background job that hands its result over through `later` needs
    // `runLater` after this before the result arrives.
    void runBackground()
    {
        while (!backgroundJobs.empty()) {
            auto job = std::move(backgroundJobs.front());
            backgroundJobs.pop_front();
            job();
        }
    }

    QList<ScriptSite> sites() override { return siteList; }
    std::optional<ScriptSite> siteNamed(const QString& name) override
    {
        for (const auto& site : siteList)
            if (site.site == name)
                return site;
        return std::nullopt;
    }
    std::optional<ScriptSite> siteAtPath(const QString& path) override
    {
        // The slash is forgiven one way only: asking for "/srv/demo" finds a site stored as
        // "/srv/demo/", but asking for "/srv/demo/" doesn't find one stored as "/srv/demo".
        for (const auto& site : siteList)
            if (site.path == path || site.path == path + QLatin1Char('/'))
                return site;
        return std::nullopt;
    }
    QString nodeVersion(const QString& path) override { return nodeVersionByPath.value(path, QStringLiteral("22")); }
    QStringList siteConfigurationIds() override { return configurationIds; }
    bool hasDatabaseCredentials(const QString& path) override { return sitesWithCredentials.contains(path); }
    void openDatabase(const QString& path) override { calls << QStringLiteral("database ") + path; }
    void openSiteInEditor(const ScriptSite& site) override { calls << QStringLiteral("editor ") + site.path; }
    void runSiteAction(const ScriptSite& site, const QString& action, const QString& argument) override
    {
        // Trimming drops the blank an empty argument leaves, so "secure" on "demo" reads "tool
        // secure demo".
        calls << QStringLiteral("tool %1 %2 %3").arg(action, site.site, argument).trimmed();
    }
    QString kestroServerScriptPath() override { return serverScript; }

    QString editorUrl(const QString& path) override { return editorLink + path; }
    void openUrl(const QUrl& url) override { calls << QStringLiteral("url ") + url.toString(QUrl::FullyEncoded); }
    void openTerminal(const QString& path) override { calls << QStringLiteral("terminal ") + path; }
    bool scratchpadInstalled() override { return hasScratchpad; }
    void openReplInTerminal(const QString& path) override { calls << QStringLiteral("repl ") + path; }

    void post(const QString& name, const QVariantMap& userInfo) override
    {
        // The map iterates in key order, so the line doesn't depend on the order of insertion: b=2
        // and a=1 give "post name a=1 b=2". A nested map has no text form and leaves nothing after
        // its "=".
        QStringList parts{QStringLiteral("post ") + name};
        for (auto it = userInfo.constBegin(); it != userInfo.constEnd(); ++it)
            parts << it.key() + QLatin1Char('=') + it.value().toString();
        calls << parts.join(QLatin1Char(' '));
    }
    void later(std::function<void()> job) override { laterJobs.push_back(std::move(job)); }
    void inBackground(std::function<void()> job) override { backgroundJobs.push_back(std::move(job)); }

    QList<ScriptPhpVersion> phpVersions() override { return php; }
    std::optional<QString> activeVersionSetting() override { return activeVersion; }
    QString defaultPhpVersion() override { return defaultVersion; }
    // Writes the setting as well as the line, so the next query sees it; `switchGlobalPhp` only
    // leaves its line.
    void setActiveVersionSetting(const QString& version) override
    {
        activeVersion = version;
        calls << QStringLiteral("activeVersion ") + version;
    }
    void switchGlobalPhp(const QString& version) override { calls << QStringLiteral("switch ") + version; }
    void installPhp(const QString& version, std::function<void(std::expected<void, QString>)> done) override
    {
        calls << QStringLiteral("download ") + version;
        // When the completion is dropped, `pendingInstall` keeps whatever it held before.
        if (!loseInstallCompletion)
            pendingInstall = std::move(done);
    }
    void checkPhpForUpdates(const QString& version) override { calls << QStringLiteral("check ") + version; }
    QList<ScriptNodeVersion> nodeVersions() override { return node; }
    // The completion runs before this returns, so the caller's follow-up happens inside its own
    // call.
    void downloadInstaller(std::function<void()> done) override
    {
        calls << QStringLiteral("installer");
        done();
    }

    std::optional<QString> serviceStatus(const QString& name) override
    {
        for (const auto& [service, status] : serviceList)
            if (service == name)
                return status;
        return std::nullopt;
    }
    void startService(const QString& name) override { calls << QStringLiteral("start ") + name; }
    void stopService(const QString& name) override { calls << QStringLiteral("stop ") + name; }
    void restartService(const QString& name) override { calls << QStringLiteral("restart ") + name; }
    void startAllServices() override { calls << QStringLiteral("start all"); }
    void stopAllServices() override { calls << QStringLiteral("stop all"); }
    // The service is listed as active at once. Adding the same version twice appends a second
    // entry, and `serviceStatus` answers with the first.
    void addFpmService(const QString& version) override
    {
        calls << QStringLiteral("add FPM-") + version;
        serviceList.append({QStringLiteral("FPM-") + version, QStringLiteral("active")});
    }
    // The status text in `serviceList` stays as it was, so `serviceStatus` doesn't reflect the
    // mark.
    void markService(const QString& name, bool active) override
    {
        calls << (active ? QStringLiteral("mark active ") : QStringLiteral("mark inactive ")) + name;
    }

    void deleteStoredDumps() override { calls << QStringLiteral("delete dumps"); }
    void startDumpSession() override
    {
        calls << QStringLiteral("session start");
        // An open session keeps the flags copied when it opened. If `intercept` was off then and
        // has been turned on since, a second start empties the payloads but still holds "off".
        if (session)
            session->payloads.clear();
        else
            session = ScriptDumpSession{intercept, watchCli, {}};
    }
    // Hands the session over and closes it in one step; a second take gets nothing.
    std::optional<ScriptDumpSession> takeDumpSession() override { return std::exchange(session, std::nullopt); }
    bool interceptDumps() override { return intercept; }
    void setInterceptDumps(bool on) override
    {
        intercept = on;
        calls << QStringLiteral("intercept ") + (on ? QStringLiteral("on") : QStringLiteral("off"));
    }
    bool watchViaCLI() override { return watchCli; }
    void setWatchViaCLI(bool on) override
    {
        watchCli = on;
        calls << QStringLiteral("watchViaCLI ") + (on ? QStringLiteral("on") : QStringLiteral("off"));
    }
    bool keepDumpsOnTop() override { return pinned; }
    void setKeepDumpsOnTop(bool on) override { pinned = on; }
    void restoreDefaultWatchFlags() override { calls << QStringLiteral("restore watch flags"); }
    ZenkConfig config() override { return configuration; }
    QString tld() override { return domain; }
    // Shows up in the next `config()` rather than in `calls`.
    void rememberLastSite(const QString& path) override { configuration.lastSite = path; }

    void withCatalogue(std::function<void()> then) override
    {
        ++catalogueWaits;
        then();
    }
    QList<ScriptCatalogueEntry> catalogue() override { return catalogueList; }
    bool binariesPresent(const ScriptCatalogueEntry& entry) override
    {
        // An entry of type "redis" and version "7.0" is looked up as "redis/7.0".
        return installedBinaries.contains(entry.type + QLatin1Char('/') + entry.version);
    }
    QList<ScriptStoredService> storedServices() override { return stored; }
    std::optional<ScriptRunningService> runningService(const QString& id) override
    {
        // Checked first because `value` would give a default-built service for an unknown id,
        // which would look like a running one.
        if (!runningById.contains(id))
            return std::nullopt;
        return runningById.value(id);
    }
    std::optional<ScriptRunningService> runningServiceNamed(const QString& name) override
    {
        if (!runningByName.contains(name))
            return std::nullopt;
        return runningByName.value(name);
    }
    // The same details for any id, known or not; only the link at the end carries the id.
    ScriptServiceDetails serviceDetails(const QString& id) override
    {
        return {{{QStringLiteral("Adminer"), QStringLiteral("Open")}}, QStringLiteral("DB_PORT=1"), QStringLiteral("mysql://") + id};
    }
    void startRunningService(const QString& id) override { calls << QStringLiteral("start service ") + id; }
    void stopRunningService(const QString& id) override { calls << QStringLiteral("stop service ") + id; }
    bool makeAndStartService(const QString& id) override
    {
        calls << QStringLiteral("make service ") + id;
        return true;
    }
    bool isPortAvailable(quint16 port) override
    {
        ++portProbes;
        return !busyPorts.contains(port);
    }
    std::optional<quint16> findAvailablePort(quint16 start, int count) override
    {
        // The sum is made as an int so that it can't wrap past 65535 to low ports: from 65534 with
        // a count of 5, only 65534 and 65535 are tried. With 3306 busy, a search from there
        // answers 3307 after two probes. A count of zero probes nothing.
        for (int i = 0; i < count && int(start) + i <= 65535; ++i)
            if (isPortAvailable(quint16(start + i)))
                return quint16(start + i);
        return std::nullopt;
    }
    QString cloneName(const QString& name) override { return name + QStringLiteral(" (clone)"); }
    std::expected<ScriptStoredService, QString> cloneService(const QString& id, const QString& name, const QString& port,
                                                             bool autoStart) override
    {
        // Written before the failure is looked at, so a failed clone still shows in `calls`. The
        // line ends in " stopped" when the clone isn't to start by itself.
        calls << QStringLiteral("clone %1 as %2 on %3%4").arg(id, name, port, autoStart ? QString() : QStringLiteral(" stopped"));
        if (cloneFailure)
            return std::unexpected(*cloneFailure);
        // Each clone gets the same id and isn't added to `stored`; a test that lists services
        // afterwards adds it there.
        return ScriptStoredService{QStringLiteral("CLONE-ID"), QStringLiteral("mysql"), name, port, QStringLiteral("8.0")};
    }
    std::expected<void, QString> deleteService(const QString& id) override
    {
        // A refused deletion returns before its line is written, so `calls` names only those that
        // went through. `stored` is left alone either way.
        if (deleteRefusal)
            return std::unexpected(*deleteRefusal);
        calls << QStringLiteral("delete ") + id;
        return {};
    }
    void installService(const ScriptCatalogueEntry& entry, const QString& name, const QString& port,
                        std::function<void(bool)> done) override
    {
        calls << QStringLiteral("install %1 %2 as %3 on %4").arg(entry.type, entry.version, name, port);
        // Holds one completion: a second install before the test calls the first replaces it.
        pendingServiceInstall = std::move(done);
    }
};

} // namespace zenk::scripting::test
