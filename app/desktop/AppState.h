#pragma once

#include "capture/dumps/DumpPayloadInfo.h"
#include "startup/StudioBadgeMode.h"

#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QQmlEngine;
class QJSEngine;

namespace zenk {

class StudioOrchestrator;

// What AppState's side effects reach outside itself. The application's implementation
// talks to the sites model, the studio switch, nginx and the services registry; tests
// record the calls.
class AppStateEffects {
public:
    virtual ~AppStateEffects() = default;
    virtual void reloadSites() = 0;
    virtual bool devtoolsEnabled() = 0;
    virtual void setDevtoolsEnabled(bool enabled) = 0;
    virtual void writeStudioNginxConfig() = 0;
    virtual void reloadNginx() = 0;
    // The installed PHP versions in catalogue order (newest first).
    virtual QStringList installedPhpVersions() = 0;
    // Restarts the first service of that exact name; false when there is none.
    virtual bool restartService(const QString& name, bool force) = 0;
    // `node -v` through the login shell (blocking; called off the main thread).
    virtual QString detectDefaultNodeVersion() = 0;
};

// The application's implementation.
std::shared_ptr<AppStateEffects> systemAppStateEffects();

// The settings and transient flags shared by the windows and services, mirrored into
// the preferences store, config/zenk.json and the studio switch. Setting a property
// persists it where it belongs and runs its side effects. Main thread.
class AppState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool debugModeEnabled READ debugModeEnabled WRITE setDebugModeEnabled NOTIFY debugModeEnabledChanged)
    Q_PROPERTY(int logFontSize READ logFontSize WRITE setLogFontSize NOTIFY logFontSizeChanged)
    Q_PROPERTY(QString defaultNodeVersion READ defaultNodeVersion NOTIFY defaultNodeVersionChanged)
    Q_PROPERTY(bool keepMailsOnTop READ keepMailsOnTop WRITE setKeepMailsOnTop NOTIFY keepMailsOnTopChanged)
    Q_PROPERTY(bool keepDumpsOnTop READ keepDumpsOnTop WRITE setKeepDumpsOnTop NOTIFY keepDumpsOnTopChanged)
    Q_PROPERTY(bool optionKeyPressed READ optionKeyPressed WRITE setOptionKeyPressed NOTIFY optionKeyPressedChanged)
    Q_PROPERTY(bool showMails READ showMails WRITE setShowMails NOTIFY showMailsChanged)
    Q_PROPERTY(bool preservePayloads READ preservePayloads WRITE setPreservePayloads NOTIFY preservePayloadsChanged)
    Q_PROPERTY(bool showDockIcon READ showDockIcon WRITE setShowDockIcon NOTIFY showDockIconChanged)
    Q_PROPERTY(bool showSitesWithoutDriver READ showSitesWithoutDriver WRITE setShowSitesWithoutDriver NOTIFY showSitesWithoutDriverChanged)
    Q_PROPERTY(QVariantMap customSiteGroups READ customSiteGroupsVariant NOTIFY customSiteGroupsChanged)
    Q_PROPERTY(QString payloadFilter READ payloadFilter WRITE setPayloadFilter NOTIFY payloadFilterChanged)
    Q_PROPERTY(double minimumQueryDuration READ minimumQueryDuration WRITE setMinimumQueryDuration NOTIFY minimumQueryDurationChanged)
    Q_PROPERTY(bool interceptDumps READ interceptDumps WRITE setInterceptDumps NOTIFY interceptDumpsChanged)
    Q_PROPERTY(bool studioEnabled READ studioEnabled WRITE setStudioEnabled NOTIFY studioEnabledChanged)
    Q_PROPERTY(bool freeModelsEnabled READ freeModelsEnabled WRITE setFreeModelsEnabled NOTIFY freeModelsEnabledChanged)
    Q_PROPERTY(bool devServerAutoStartEnabled READ devServerAutoStartEnabled WRITE setDevServerAutoStartEnabled NOTIFY devServerAutoStartEnabledChanged)
    Q_PROPERTY(bool studioBadgeEnabled READ studioBadgeEnabled WRITE setStudioBadgeEnabled NOTIFY studioBadgeEnabledChanged)
    Q_PROPERTY(QStringList studioBadgeEnabledSites READ studioBadgeEnabledSites NOTIFY studioBadgeSitesChanged)
    Q_PROPERTY(QStringList studioBadgeDisabledSites READ studioBadgeDisabledSites NOTIFY studioBadgeSitesChanged)
    Q_PROPERTY(bool agentCompletionNotificationsEnabled READ agentCompletionNotificationsEnabled WRITE setAgentCompletionNotificationsEnabled NOTIFY agentCompletionNotificationsEnabledChanged)
    Q_PROPERTY(bool workspaceBaseFromOrigin READ workspaceBaseFromOrigin WRITE setWorkspaceBaseFromOrigin NOTIFY workspaceBaseFromOriginChanged)
    Q_PROPERTY(bool watchViaCLI READ watchViaCLI WRITE setWatchViaCLI NOTIFY watchViaCLIChanged)
    Q_PROPERTY(bool showDumpsInPage READ showDumpsInPage WRITE setShowDumpsInPage NOTIFY showDumpsInPageChanged)
    Q_PROPERTY(bool showNewDumpsOnTop READ showNewDumpsOnTop WRITE setShowNewDumpsOnTop NOTIFY showNewDumpsOnTopChanged)
    Q_PROPERTY(bool automaticallyDetectDebugger READ automaticallyDetectDebugger WRITE setAutomaticallyDetectDebugger NOTIFY automaticallyDetectDebuggerChanged)
    Q_PROPERTY(bool detectBreakpoints READ detectBreakpoints WRITE setDetectBreakpoints NOTIFY detectBreakpointsChanged)

public:
    using SiteGroups = QMap<QString, QStringList>;
    static inline const QString favoritesGroup = QStringLiteral("Favorites");

    // The application's instance (system effects, the shared orchestrator), created on
    // first use on the main thread.
    static AppState& shared();
    // QML's singleton is the application's instance.
    static AppState* create(QQmlEngine*, QJSEngine*);

    // Reads every initial value, starts the Node detection and stores the site groups back.
    AppState(std::shared_ptr<AppStateEffects> effects, StudioOrchestrator& orchestrator, QObject* parent = nullptr);

    bool debugModeEnabled() const { return m_debugModeEnabled; }
    void setDebugModeEnabled(bool value);
    int logFontSize() const { return m_logFontSize; }
    void setLogFontSize(int value);
    QString defaultNodeVersion() const { return m_defaultNodeVersion; }
    bool keepMailsOnTop() const { return m_keepMailsOnTop; }
    void setKeepMailsOnTop(bool value);
    bool keepDumpsOnTop() const { return m_keepDumpsOnTop; }
    void setKeepDumpsOnTop(bool value);
    bool optionKeyPressed() const { return m_optionKeyPressed; }
    void setOptionKeyPressed(bool value);
    bool showMails() const { return m_showMails; }
    void setShowMails(bool value);
    bool preservePayloads() const { return m_preservePayloads; }
    void setPreservePayloads(bool value);
    bool showDockIcon() const { return m_showDockIcon; }
    void setShowDockIcon(bool value);
    bool showSitesWithoutDriver() const { return m_showSitesWithoutDriver; }
    void setShowSitesWithoutDriver(bool value);

    SiteGroups customSiteGroups() const { return m_customSiteGroups; }
    QVariantMap customSiteGroupsVariant() const;
    // Every write stores the whole map.
    void setCustomSiteGroups(const SiteGroups& groups);
    QSet<QString> collapsedSiteGroups() const { return m_collapsedSiteGroups; }
    // Stores nothing by itself; persistCollapsedSiteGroups() does.
    void setCollapsedSiteGroups(const QSet<QString>& groups) { m_collapsedSiteGroups = groups; }
    void persistCustomSiteGroups();
    void persistCollapsedSiteGroups();

    QString payloadFilter() const { return m_payloadFilter; }
    void setPayloadFilter(const QString& value);
    double minimumQueryDuration() const { return m_minimumQueryDuration; }
    void setMinimumQueryDuration(double value);
    bool interceptDumps() const { return m_interceptDumps; }
    // Every assignment, also of the current value, runs applyInterceptDumps().
    void setInterceptDumps(bool value);
    bool studioEnabled() const { return m_studioEnabled; }
    void setStudioEnabled(bool value);
    bool freeModelsEnabled() const { return m_freeModelsEnabled; }
    void setFreeModelsEnabled(bool value);
    bool devServerAutoStartEnabled() const { return m_devServerAutoStartEnabled; }
    void setDevServerAutoStartEnabled(bool value);
    bool studioBadgeEnabled() const { return m_studioBadgeEnabled; }
    void setStudioBadgeEnabled(bool value);
    QStringList studioBadgeEnabledSites() const { return m_studioBadgeEnabledSites; }
    QStringList studioBadgeDisabledSites() const { return m_studioBadgeDisabledSites; }
    bool agentCompletionNotificationsEnabled() const { return m_agentCompletionNotificationsEnabled; }
    void setAgentCompletionNotificationsEnabled(bool value);
    bool workspaceBaseFromOrigin() const { return m_workspaceBaseFromOrigin; }
    void setWorkspaceBaseFromOrigin(bool value);
    bool watchViaCLI() const { return m_watchViaCLI; }
    void setWatchViaCLI(bool value);
    bool showDumpsInPage() const { return m_showDumpsInPage; }
    void setShowDumpsInPage(bool value);
    QSet<DumpDisplayKind> hiddenDumpKinds() const { return m_hiddenDumpKinds; }
    void setHiddenDumpKinds(const QSet<DumpDisplayKind>& kinds);
    bool showNewDumpsOnTop() const { return m_showNewDumpsOnTop; }
    void setShowNewDumpsOnTop(bool value);
    bool automaticallyDetectDebugger() const { return m_automaticallyDetectDebugger; }
    void setAutomaticallyDetectDebugger(bool value);
    bool detectBreakpoints() const { return m_detectBreakpoints; }
    void setDetectBreakpoints(bool value);

    // Pushes interceptDumps to the studio sessions, the configuration ("dumps") and the
    // FPM pool of every installed PHP version.
    void applyInterceptDumps();
    // Adopts the configuration's "dumps" without writing it back or restarting pools.
    // Any thread (hops to the main thread).
    void syncInterceptDumpsFromConfig();

    // Whether the studio badge is injected into a site's pages (a sub-domain follows the
    // site it belongs to).
    Q_INVOKABLE bool isStudioBadgeEnabled(const QString& site) const;
    // Sets the badge mode of a site and of its workspaces (not of a workspace site).
    void setStudioBadge(StudioBadgeMode::Mode mode, const QString& site);

signals:
    void debugModeEnabledChanged();
    void logFontSizeChanged();
    void defaultNodeVersionChanged();
    void keepMailsOnTopChanged();
    void keepDumpsOnTopChanged();
    void optionKeyPressedChanged();
    void showMailsChanged();
    void preservePayloadsChanged();
    void showDockIconChanged();
    void showSitesWithoutDriverChanged();
    void customSiteGroupsChanged();
    void payloadFilterChanged();
    void minimumQueryDurationChanged();
    void interceptDumpsChanged();
    void studioEnabledChanged();
    void freeModelsEnabledChanged();
    void devServerAutoStartEnabledChanged();
    void studioBadgeEnabledChanged();
    void studioBadgeSitesChanged();
    void agentCompletionNotificationsEnabledChanged();
    void workspaceBaseFromOriginChanged();
    void watchViaCLIChanged();
    void showDumpsInPageChanged();
    void hiddenDumpKindsChanged();
    void showNewDumpsOnTopChanged();
    void automaticallyDetectDebuggerChanged();
    void detectBreakpointsChanged();

private:
    void startNodeDetection();
    void loadSiteGroups();

    std::shared_ptr<AppStateEffects> m_effects;
    StudioOrchestrator& m_orchestrator;

    bool m_debugModeEnabled = false;
    int m_logFontSize = 12;
    QString m_defaultNodeVersion;
    bool m_keepMailsOnTop = false;
    bool m_keepDumpsOnTop = false;
    bool m_optionKeyPressed = false;
    bool m_showMails = false;
    bool m_preservePayloads = false;
    bool m_showDockIcon = true;
    bool m_showSitesWithoutDriver = false;
    SiteGroups m_customSiteGroups;
    QSet<QString> m_collapsedSiteGroups;
    QString m_payloadFilter;
    double m_minimumQueryDuration = 0;
    bool m_interceptDumps = false;
    bool m_isShowingConfiguredDumps = false;
    bool m_studioEnabled = false;
    bool m_freeModelsEnabled = true;
    bool m_devServerAutoStartEnabled = true;
    bool m_studioBadgeEnabled = true;
    QStringList m_studioBadgeEnabledSites;
    QStringList m_studioBadgeDisabledSites;
    bool m_agentCompletionNotificationsEnabled = true;
    bool m_workspaceBaseFromOrigin = true;
    bool m_watchViaCLI = false;
    bool m_showDumpsInPage = false;
    QSet<DumpDisplayKind> m_hiddenDumpKinds;
    bool m_showNewDumpsOnTop = false;
    bool m_automaticallyDetectDebugger = true;
    bool m_detectBreakpoints = true;
};

} // namespace zenk
