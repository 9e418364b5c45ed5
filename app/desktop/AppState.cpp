#include "desktop/AppState.h"

#include "core/UserDefaults.h"
#include "core/ZenkConfig.h"
#include "platform/MainThread.h"
#include "services/StartupCoordinator.h"
#include "desktop/StudioOrchestrator.h"
#include "desktop/StudioBadgeFailureNotices.h"
#include "desktop/StudioTools.h"
#include "desktop/TypedDefaults.h"
#include "desktop/WorkspaceRegistry.h"

#include <QCoreApplication>
#include <QPointer>
#include <QQmlEngine>
#include <QThread>
#include <QThreadPool>

#include <algorithm>

namespace zenk {

namespace {

const QString kDebugMode = QStringLiteral("debugModeEnabled");
const QString kPreservePayloads = QStringLiteral("dumps_preserve_payloads");
const QString kShowDockIcon = QStringLiteral("show_dock_icon");
const QString kShowSitesWithoutDriver = QStringLiteral("show_sites_without_driver");
const QString kCustomSiteGroups = QStringLiteral("custom_site_groups");
const QString kCollapsedSiteGroups = QStringLiteral("collapsed_site_groups");
const QString kFreeModels = QStringLiteral("ai_free_models");
const QString kAgentNotifications = QStringLiteral("agent_completion_notifications");
const QString kHiddenDumpKinds = QStringLiteral("dumps_hidden_kinds");

// A stored group map is taken only when it is a map whose every value is a list of texts.
std::optional<AppState::SiteGroups> storedSiteGroups()
{
    if (!UserDefaults::contains(kCustomSiteGroups))
        return std::nullopt;
    const QVariant value = UserDefaults::value(kCustomSiteGroups);
    if (value.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    AppState::SiteGroups groups;
    const QVariantMap map = value.toMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const QVariant& paths = it.value();
        if (paths.typeId() == QMetaType::QStringList) {
            groups.insert(it.key(), paths.toStringList());
            continue;
        }
        if (paths.typeId() != QMetaType::QVariantList)
            return std::nullopt;
        QStringList texts;
        for (const QVariant& item : paths.toList()) {
            if (item.typeId() != QMetaType::QString)
                return std::nullopt;
            texts.append(item.toString());
        }
        groups.insert(it.key(), texts);
    }
    return groups;
}

} // namespace

AppState& AppState::shared()
{
    static AppState* instance = [] {
        auto* state = new AppState(systemAppStateEffects(), StudioOrchestrator::shared());
        if (QCoreApplication* app = QCoreApplication::instance(); app && state->thread() != app->thread())
            state->moveToThread(app->thread());
        return state;
    }();
    return *instance;
}

AppState* AppState::create(QQmlEngine*, QJSEngine*)
{
    AppState* state = &shared();
    QQmlEngine::setObjectOwnership(state, QQmlEngine::CppOwnership);
    return state;
}

AppState::AppState(std::shared_ptr<AppStateEffects> effects, StudioOrchestrator& orchestrator, QObject* parent)
    : QObject(parent), m_effects(std::move(effects)), m_orchestrator(orchestrator)
{
    const ZenkConfig config = ZenkConfig::load();
    m_debugModeEnabled = UserDefaults::boolValue(kDebugMode);
    m_preservePayloads = storedBool(kPreservePayloads).value_or(false);
    m_showDockIcon = storedBool(kShowDockIcon).value_or(true);
    m_showSitesWithoutDriver = UserDefaults::boolValue(kShowSitesWithoutDriver);
    m_minimumQueryDuration = config.minimumQueryDuration;
    m_interceptDumps = config.dumps;
    m_studioEnabled = m_effects->devtoolsEnabled();
    m_freeModelsEnabled = storedBool(kFreeModels).value_or(true);
    m_devServerAutoStartEnabled = DevServerAutoStartMode::defaultEnabled();
    m_studioBadgeEnabled = config.aiAssistant.enabled;
    m_studioBadgeEnabledSites = config.aiAssistant.enabledSites;
    m_studioBadgeDisabledSites = config.aiAssistant.disabledSites;
    m_agentCompletionNotificationsEnabled = storedBool(kAgentNotifications).value_or(true);
    m_workspaceBaseFromOrigin = config.aiAssistant.workspaceBaseFromOrigin;
    m_watchViaCLI = config.watchViaCLI;
    m_showDumpsInPage = config.showDumpsInPage;
    m_hiddenDumpKinds = hiddenDumpKindsFrom(storedStringList(kHiddenDumpKinds).value_or(QStringList{}));
    m_showNewDumpsOnTop = config.showNewDumpsOnTop;

    startNodeDetection();
    loadSiteGroups();
}

void AppState::startNodeDetection()
{
    QPointer<AppState> self(this);
    std::shared_ptr<AppStateEffects> effects = m_effects;
    QThreadPool::globalInstance()->start([self, effects] {
        const QString version = effects->detectDefaultNodeVersion();
        runOnMain([self, version] {
            if (!self || self->m_defaultNodeVersion == version)
                return;
            self->m_defaultNodeVersion = version;
            emit self->defaultNodeVersionChanged();
        });
    });
}

void AppState::loadSiteGroups()
{
    m_customSiteGroups = storedSiteGroups().value_or(SiteGroups{{favoritesGroup, {}}});
    persistCustomSiteGroups();
    const QStringList collapsed = storedStringList(kCollapsedSiteGroups).value_or(QStringList{});
    m_collapsedSiteGroups = QSet<QString>(collapsed.cbegin(), collapsed.cend());
    persistCollapsedSiteGroups();
}

// --- plain fields ---

void AppState::setDebugModeEnabled(bool value)
{
    const bool changed = value != m_debugModeEnabled;
    m_debugModeEnabled = value;
    UserDefaults::setValue(kDebugMode, value);
    if (changed)
        emit debugModeEnabledChanged();
}

void AppState::setLogFontSize(int value)
{
    if (value == m_logFontSize)
        return;
    m_logFontSize = value;
    emit logFontSizeChanged();
}

void AppState::setKeepMailsOnTop(bool value)
{
    if (value == m_keepMailsOnTop)
        return;
    m_keepMailsOnTop = value;
    emit keepMailsOnTopChanged();
}

void AppState::setKeepDumpsOnTop(bool value)
{
    if (value == m_keepDumpsOnTop)
        return;
    m_keepDumpsOnTop = value;
    emit keepDumpsOnTopChanged();
}

void AppState::setOptionKeyPressed(bool value)
{
    if (value == m_optionKeyPressed)
        return;
    m_optionKeyPressed = value;
    // The services show their debug twins while it is held.
    StartupCoordinator::shared().setOptionKeyPressed(value);
    emit optionKeyPressedChanged();
}

void AppState::setShowMails(bool value)
{
    if (value == m_showMails)
        return;
    m_showMails = value;
    emit showMailsChanged();
}

void AppState::setPreservePayloads(bool value)
{
    if (value == m_preservePayloads)
        return;
    m_preservePayloads = value;
    UserDefaults::setValue(kPreservePayloads, value);
    m_orchestrator.broadcastDumpsStatus();
    emit preservePayloadsChanged();
}

void AppState::setShowDockIcon(bool value)
{
    const bool changed = value != m_showDockIcon;
    m_showDockIcon = value;
    UserDefaults::setValue(kShowDockIcon, value);
    if (changed)
        emit showDockIconChanged();
}

void AppState::setShowSitesWithoutDriver(bool value)
{
    const bool changed = value != m_showSitesWithoutDriver;
    m_showSitesWithoutDriver = value;
    m_effects->reloadSites();
    UserDefaults::setValue(kShowSitesWithoutDriver, value);
    if (changed)
        emit showSitesWithoutDriverChanged();
}

// --- site groups ---

QVariantMap AppState::customSiteGroupsVariant() const
{
    QVariantMap map;
    for (auto it = m_customSiteGroups.cbegin(); it != m_customSiteGroups.cend(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

void AppState::setCustomSiteGroups(const SiteGroups& groups)
{
    const bool changed = groups != m_customSiteGroups;
    m_customSiteGroups = groups;
    persistCustomSiteGroups();
    if (changed)
        emit customSiteGroupsChanged();
}

void AppState::persistCustomSiteGroups()
{
    UserDefaults::setValue(kCustomSiteGroups, customSiteGroupsVariant());
}

void AppState::persistCollapsedSiteGroups()
{
    QStringList names(m_collapsedSiteGroups.cbegin(), m_collapsedSiteGroups.cend());
    names.sort();
    UserDefaults::setValue(kCollapsedSiteGroups, names);
}

// --- dumps ---

void AppState::setPayloadFilter(const QString& value)
{
    if (value == m_payloadFilter)
        return;
    m_payloadFilter = value;
    emit payloadFilterChanged();
}

void AppState::setMinimumQueryDuration(double value)
{
    if (value == m_minimumQueryDuration)
        return;
    m_minimumQueryDuration = value;
    emit minimumQueryDurationChanged();
}

void AppState::setInterceptDumps(bool value)
{
    const bool changed = value != m_interceptDumps;
    m_interceptDumps = value;
    applyInterceptDumps();
    if (changed)
        emit interceptDumpsChanged();
}

void AppState::applyInterceptDumps()
{
    m_orchestrator.broadcastDumpsStatus();
    if (m_isShowingConfiguredDumps)
        return;
    const bool value = m_interceptDumps;
    // The dump loader reads the switch from the configuration file at every request, so
    // the pools take it up with their next request: nothing is restarted, and requests
    // in flight finish.
    ZenkConfig::update([value](ZenkConfig& config) { config.dumps = value; });
}

void AppState::syncInterceptDumpsFromConfig()
{
    if (QThread::currentThread() != thread()) {
        QPointer<AppState> self(this);
        QMetaObject::invokeMethod(this, [self] {
            if (self)
                self->syncInterceptDumpsFromConfig();
        }, Qt::QueuedConnection);
        return;
    }
    const bool configured = ZenkConfig::load().dumps;
    if (configured == m_interceptDumps)
        return;
    m_isShowingConfiguredDumps = true;
    setInterceptDumps(configured);
    m_isShowingConfiguredDumps = false;
}

void AppState::setWatchViaCLI(bool value)
{
    const bool changed = value != m_watchViaCLI;
    m_watchViaCLI = value;
    ZenkConfig::update([value](ZenkConfig& config) { config.watchViaCLI = value; });
    if (changed)
        emit watchViaCLIChanged();
}

void AppState::setShowDumpsInPage(bool value)
{
    if (value == m_showDumpsInPage)
        return;
    m_showDumpsInPage = value;
    ZenkConfig::update([value](ZenkConfig& config) { config.showDumpsInPage = value; });
    emit showDumpsInPageChanged();
}

void AppState::setHiddenDumpKinds(const QSet<DumpDisplayKind>& kinds)
{
    if (kinds == m_hiddenDumpKinds)
        return;
    m_hiddenDumpKinds = kinds;
    QStringList names;
    for (DumpDisplayKind kind : kinds)
        names.append(dumpDisplayKindName(kind));
    names.sort();
    UserDefaults::setValue(kHiddenDumpKinds, names);
    emit hiddenDumpKindsChanged();
}

void AppState::setShowNewDumpsOnTop(bool value)
{
    const bool changed = value != m_showNewDumpsOnTop;
    m_showNewDumpsOnTop = value;
    ZenkConfig::update([value](ZenkConfig& config) { config.showNewDumpsOnTop = value; });
    if (changed)
        emit showNewDumpsOnTopChanged();
}

void AppState::setAutomaticallyDetectDebugger(bool value)
{
    if (value == m_automaticallyDetectDebugger)
        return;
    m_automaticallyDetectDebugger = value;
    emit automaticallyDetectDebuggerChanged();
}

void AppState::setDetectBreakpoints(bool value)
{
    const bool changed = value != m_detectBreakpoints;
    m_detectBreakpoints = value;
    // Breakpoint detection needs the debugger, so it is switched on with it.
    ZenkConfig::update([value](ZenkConfig& config) {
        config.debug = true;
        config.detectBreakpoints = value;
    });
    if (changed)
        emit detectBreakpointsChanged();
}

// --- studio ---

void AppState::setStudioEnabled(bool value)
{
    if (value == m_studioEnabled)
        return;
    m_studioEnabled = value;
    m_effects->setDevtoolsEnabled(value);
    emit studioEnabledChanged();
}

void AppState::setFreeModelsEnabled(bool value)
{
    if (value == m_freeModelsEnabled)
        return;
    m_freeModelsEnabled = value;
    UserDefaults::setValue(kFreeModels, value);
    // The model picker follows freeModelsEnabledChanged (the shell connects it).
    m_orchestrator.broadcastModels();
    emit freeModelsEnabledChanged();
}

void AppState::setDevServerAutoStartEnabled(bool value)
{
    if (value == m_devServerAutoStartEnabled)
        return;
    m_devServerAutoStartEnabled = value;
    UserDefaults::setValue(DevServerAutoStartMode::defaultKey, value);
    m_orchestrator.devAutostartDefaultChanged(value);
    emit devServerAutoStartEnabledChanged();
}

void AppState::setStudioBadgeEnabled(bool value)
{
    if (value == m_studioBadgeEnabled)
        return;
    m_studioBadgeEnabled = value;
    ZenkConfig::update([value](ZenkConfig& config) { config.aiAssistant.enabled = value; });
    m_effects->writeStudioNginxConfig();
    m_effects->reloadNginx();
    emit studioBadgeEnabledChanged();
}

void AppState::setAgentCompletionNotificationsEnabled(bool value)
{
    const bool changed = value != m_agentCompletionNotificationsEnabled;
    m_agentCompletionNotificationsEnabled = value;
    UserDefaults::setValue(kAgentNotifications, value);
    if (changed)
        emit agentCompletionNotificationsEnabledChanged();
}

void AppState::setWorkspaceBaseFromOrigin(bool value)
{
    const bool changed = value != m_workspaceBaseFromOrigin;
    m_workspaceBaseFromOrigin = value;
    ZenkConfig::update([value](ZenkConfig& config) { config.aiAssistant.workspaceBaseFromOrigin = value; });
    m_orchestrator.refreshAllWorkspaceLists();
    if (changed)
        emit workspaceBaseFromOriginChanged();
}

bool AppState::isStudioBadgeEnabled(const QString& site) const
{
    const auto name = StudioBadgeMode::normalizedSiteName(site);
    if (!name)
        return m_studioBadgeEnabled;
    for (const auto& override : StudioBadgeMode::siteOverrides(m_studioBadgeEnabledSites, m_studioBadgeDisabledSites)) {
        if (*name == override.name || name->endsWith(QLatin1Char('.') + override.name))
            return !override.isOff;
    }
    return m_studioBadgeEnabled;
}

void AppState::setStudioBadge(StudioBadgeMode::Mode mode, const QString& site)
{
    const auto name = StudioBadgeMode::normalizedSiteName(site);
    if (!name)
        return;
    if (StudioBadgeMode::mode(*name, m_studioBadgeEnabledSites, m_studioBadgeDisabledSites) == mode)
        return;
    // A workspace follows the site it was made from.
    if (WorkspaceRegistry::workspace(*name))
        return;
    QStringList related;
    for (const SiteWorkspace& workspace : WorkspaceRegistry::load().value_or(QList<SiteWorkspace>{})) {
        if (StudioBadgeMode::normalizedSiteName(workspace.parentSite) == name)
            related.append(workspace.site);
    }
    StudioBadgeMode::SiteLists lists;
    ZenkConfig::update([&](ZenkConfig& config) {
        lists = StudioBadgeMode::updatedSiteLists(mode, *name, related, config.aiAssistant.enabledSites,
                                                  config.aiAssistant.disabledSites);
        config.aiAssistant.enabledSites = lists.enabledSites;
        config.aiAssistant.disabledSites = lists.disabledSites;
    });
    m_studioBadgeEnabledSites = lists.enabledSites;
    m_studioBadgeDisabledSites = lists.disabledSites;
    emit studioBadgeSitesChanged();
    if (mode != StudioBadgeMode::off)
        StudioBadgeFailureNotices::clear(QStringList{*name} + related);
    m_effects->writeStudioNginxConfig();
    m_effects->reloadNginx();
}

} // namespace zenk
