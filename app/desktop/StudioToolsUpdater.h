#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include "desktop/StudioToolsSchedule.h"
#include "services/ZenkDevtools.h"

#include <QMutex>

#include <expected>
#include <functional>
#include <optional>

namespace zenk {

// When a staged version of a tool may become active.
enum class BundledToolActivation { immediate, whenNoAgentRunning, whenDevtoolsIdle };

// One tool program that ships with the application as "<resourceName>.zip" (the binary
// named after the resource at the archive's top) and is installed under
// <base>/bin/tools in a versioned layout.
struct BundledTool {
    QString resourceName;
    QString executableName;
    // The name on the update endpoint; empty: never updated remotely.
    QString remoteResourceName;
    int bundledInternalVersion = 0;
    QString bundledVersion;
    BundledToolActivation activation = BundledToolActivation::immediate;
};

// The state file <tools>/.<exe>.state.json.
struct BundledToolState {
    std::optional<QString> active;
    std::optional<QString> previous;  // kept only for whenDevtoolsIdle tools: the rollback target
    std::optional<QString> pending;   // staged under versions/, waiting to be activated
    qint64 remoteInternalVersion = 0;
    std::optional<double> pendingSince;  // seconds since 2001-01-01 00:00:00 UTC
    QStringList rejected;
    QJsonObject toJson() const;
    static std::optional<BundledToolState> fromJson(const QJsonObject& object);
    bool operator==(const BundledToolState&) const = default;
};

// Whether dotted version a is newer than b; false when either has a non-numeric piece.
bool isNewerDottedVersion(const QString& a, const QString& b);

// Lower-case hexadecimal SHA-256 of a file, read in 4 MiB chunks.
std::expected<QString, QString> sha256HexOfFile(const QString& path);

// Whether `signature` (64 bytes) is an Ed25519 signature by `publicKey` (32 raw bytes)
// of the SHA-256 digest (32 raw bytes) of the file.
std::expected<void, QString> verifyArchiveSignature(const QString& archivePath, const QByteArray& signature,
                                                    const QByteArray& publicKey);

// The public key remote tool and widget archives must be signed with, built in from the
// CMake cache (ZENK_TOOLS_SIGNING_PUBLIC_KEY); empty when the build has none, and then
// every remote archive is refused.
QByteArray builtInToolsSigningKey();

// The tool updater: the layout and state of the tools, staging (from the application's
// own archives or from downloads), activation, pruning, launch preparation and the
// update checks against the update endpoint.
//
// Remote archives must come with a SHA-256 checksum and a detached Ed25519 signature
// over that digest; the application's own archives are trusted as the application is.
class BundledToolUpdater : public QObject {
    Q_OBJECT
public:
    struct RemoteResource {
        QString version;
        qint64 internalVersion = 0;
        std::optional<QString> checksum;
        QByteArray signature;  // raw bytes, empty when the release has none
        QUrl downloadUrl;
    };
    struct RemoteAnswer {
        bool updateAvailable = false;
        RemoteResource resource;
    };

    // The application's tools in launch order, with their remote names for this machine
    // ("<tool>-linux-<machine>").
    static QList<BundledTool> defaultTools();
    // The tools folder, the folder with "<resourceName>.zip", the tool list.
    BundledToolUpdater(QString toolsFolder, QString resourcesFolder, QList<BundledTool> tools, QObject* parent = nullptr);
    static BundledToolUpdater& shared();
    // What every start of the application installs before its first service starts, the
    // first one (onboarding) as every later one: the command-line tools, then the shipped
    // tools (sidecar, agent engine, mail catcher) seeded into the tools folder by
    // shared(), the mail service installing its catcher through the same seeding.
    static void installApplicationTools();

    const QList<BundledTool>& tools() const { return m_tools; }
    const QString& toolsFolder() const { return m_toolsFolder; }
    // The first tool whose activation is whenDevtoolsIdle (the sidecar).
    std::optional<BundledTool> sidecarTool() const;

    BundledToolState loadState(const BundledTool& tool) const;
    void saveState(const BundledToolState& state, const BundledTool& tool) const;
    std::expected<void, QString> activate(const BundledTool& tool, const QString& version, BundledToolState& state);
    void pruneVersions(const BundledTool& tool, const BundledToolState& state) const;

    // Installs `archive` as versions/<exe>/<version>/<exe>, whole or not at all. With an
    // expected checksum the archive's hash must match; with a public key the signature
    // must verify. An existing version is kept unless `force`.
    std::expected<void, QString> stage(const BundledTool& tool, const QString& version, const QString& archive,
                                       const std::optional<QString>& checksum, bool force,
                                       const std::optional<std::pair<QByteArray, QByteArray>>& signatureAndKey = {});

    // Launch: seed each tool from the application's archive when needed, migrate a flat
    // binary, activate what the previous run staged, prune, drop download leftovers.
    void prepareBundledTools();
    // One tool's part of the launch preparation (for a service that starts it later):
    // the path of its link, or what is missing.
    std::expected<QString, QString> ensureInstalled(const QString& executableName);

    // The update endpoint: <base>/api/resource-update/<name>/<internal>/. nullopt in the
    // expected value: the endpoint knows no release of that name (404).
    static QString apiBaseURL();
    std::expected<std::optional<RemoteAnswer>, QString> fetchRemoteResource(const QString& name, qint64 internalVersion);
    std::expected<void, QString> download(const QUrl& source, const QString& destination);
    // One check of every remotely updated tool: a newer release that is neither rejected
    // nor staged already is downloaded, verified and staged; an `immediate` tool is
    // activated at once. Blocks: call it off the main thread or from tests.
    void checkForUpdates();
    void setSigningKey(const QByteArray& key) { m_signingKey = key; }
    const QByteArray& signingKey() const { return m_signingKey; }

    // Makes `version` active again after a failed health check of the one that replaced
    // it: the failing version is rejected and pruned. False when there is nothing to go
    // back to.
    std::expected<QString, QString> rollBack(const BundledTool& tool);

    // How the sidecar service is stopped, started and judged, for the switch below.
    struct SidecarControl {
        std::function<void()> stop;             // returns once the process is gone
        std::function<void()> start;            // starts the service on the active version
        std::function<bool()> waitUntilHealthy;  // true when it answers its health route in time
        std::function<bool()> studioOn;          // checked before the start; empty: on
    };
    enum class SidecarSwitch { healthy, rolledBack, failedWithoutRollback, notStarted };
    // Stops the sidecar, activates `version`, starts it and waits for its health; a
    // version that does not come up is rolled back, rejected and announced as failed,
    // and the sidecar is started again on the previous version. Blocking.
    SidecarSwitch activateAndRestartSidecar(const BundledTool& tool, const QString& version, const SidecarControl& control);

    // The sidecar tool's pending version, and the studio message announcing it.
    std::optional<QString> pendingDevtoolsUpdate() const { return m_pendingDevtoolsUpdate; }
    void refreshPendingDevtoolsUpdate();
    std::optional<QJsonObject> pendingUpdateMessage() const;

    // The schedule of checks: the first after "zenk_tool_update_initial_delay", then
    // daily, on wake and on retry; nothing while updates or the studio are off.
    void start();
    void stop();
    void checkNow();
    void handleWake();
    void scheduleRetry();
    const ToolUpdateSchedule& schedule() const { return m_schedule; }
    // One pass, blocking: every remote tool, then the widget check (`setWidgetCheck`),
    // then the pending versions. True when every check succeeded.
    bool runCheck();

    // What the decisions about a staged version ask of the running application. The
    // shell fills it; left empty, no sidecar service exists and no agent runs.
    struct Environment {
        std::function<bool()> sidecarServiceExists;
        std::function<bool()> sidecarServiceActive;
        std::function<ZenkDevtools::Probe()> probe;
        std::function<bool()> hasActiveStudioWork;   // pages attached, prompts queued, agents
        std::function<bool()> anyAgentRunning;
        std::function<void()> killStrayEngines;
        SidecarControl sidecar;
        // Runs a task off the calling thread (a thread pool by default).
        std::function<void(std::function<void()>)> background;
    };
    void setEnvironment(Environment environment) { m_environment = std::move(environment); }
    void setWidgetCheck(std::function<bool()> check) { m_widgetCheck = std::move(check); }

    struct SidecarActivity {
        enum Kind { notRunning, idle, busy } kind = notRunning;
        QString reason;
        bool operator==(const SidecarActivity&) const = default;
    };
    // Whether the sidecar may be switched now, the first reason that holds it back.
    static SidecarActivity sidecarActivity(bool serviceActive, const ZenkDevtools::Probe& probe, bool studioWork);
    // Whether the agent engine may be switched now.
    static bool agentIdle(bool serviceActive, const ZenkDevtools::Probe& probe, bool anyAgentRunning);

    // Tries every tool's pending version; `force` (a studio page's request) switches
    // the sidecar even while it is busy.
    void applyPendingUpdates(bool force);
    void applyPendingUpdatesNow() { applyPendingUpdates(true); }
    void applyPendingUpdate(const BundledTool& tool, bool force);

private slots:
    // logind's PrepareForSleep: false once the machine has woken up.
    void prepareForSleep(bool sleeping);

signals:
    // A desktop notification: identifier, title, body.
    void notice(const QString& identifier, const QString& title, const QString& body);
    // {"type": "devtools.update", "tool", "version", "state"} for every studio page.
    void toolUpdate(const QJsonObject& message);

private:
    QString statePath(const BundledTool& tool) const;
    QString versionFolder(const BundledTool& tool, const QString& version) const;
    void seedFromBundle(const BundledTool& tool);
    void migrateFlatLayout(const BundledTool& tool, const QString& version, BundledToolState& state);
    void activateStagedAtLaunch(const BundledTool& tool);
    bool checkTool(const BundledTool& tool);
    bool beginActivation(const BundledTool& tool);
    void endActivation(const BundledTool& tool);
    void activatePending(const BundledTool& tool, const QString& version);
    void decideSidecar(const BundledTool& tool, const QString& version, bool force);
    void decideEngine(const BundledTool& tool, const QString& version, bool force);
    void notifyLongPending(const BundledTool& tool);
    void runInBackground(std::function<void()> task);

    QString m_toolsFolder;
    QString m_resourcesFolder;
    QList<BundledTool> m_tools;
    QByteArray m_signingKey;
    QHash<QString, qint64> m_stagedInternalVersions;
    std::optional<QString> m_pendingDevtoolsUpdate;
    QTimer m_daily;
    QTimer m_retry;
    ToolUpdateSchedule m_schedule;
    Environment m_environment;
    std::function<bool()> m_widgetCheck;
    // Serialises every change of a tool's state outside the launch.
    QRecursiveMutex m_queue;
    QSet<QString> m_activating;
    QSet<QString> m_longPendingNotified;
    bool m_wakeObserved = false;
};

} // namespace zenk
