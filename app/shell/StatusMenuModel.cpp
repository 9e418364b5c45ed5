#include "shell/StatusMenuModel.h"

#include "core/UserDefaults.h"
#include "platform/Log.h"
#include "services/ServiceAlerts.h"

#include <QMetaObject>
#include <QPointer>

namespace zenk {

namespace {

StatusMenuEntry action(const QString& id, const QString& title, const QString& action, const QString& key = {})
{
    StatusMenuEntry entry;
    entry.id = id;
    entry.title = title;
    entry.action = action;
    entry.keyEquivalent = key;
    return entry;
}

StatusMenuEntry separator(const QString& id)
{
    StatusMenuEntry entry;
    entry.id = id;
    entry.kind = StatusMenuEntry::Kind::Separator;
    return entry;
}

const QString kPhpPrefix = QStringLiteral("usePhp:");

} // namespace

QString ServiceMenuRow::stateText() const
{
    if (active)
        return QStringLiteral("Running");
    return failed ? QStringLiteral("Stopped with an error") : QStringLiteral("Stopped");
}

StatusMenuModel::StatusMenuModel(Sources sources, QObject* parent) : QObject(parent), m_sources(std::move(sources))
{
    m_optionKeyTimer.setInterval(100);
    connect(&m_optionKeyTimer, &QTimer::timeout, this, &StatusMenuModel::updateOptionKeyItems);
}

QString StatusMenuModel::activePhpVersion()
{
    return UserDefaults::stringValue(QStringLiteral("activeVersion")).value_or(QStringLiteral("none"));
}

const StatusMenuEntry* StatusMenuModel::entry(const QString& id) const
{
    for (const StatusMenuEntry& e : m_entries) {
        if (e.id == id)
            return &e;
    }
    return nullptr;
}

StatusMenuEntry* StatusMenuModel::mutableEntry(const QString& id)
{
    for (StatusMenuEntry& e : m_entries) {
        if (e.id == id)
            return &e;
    }
    return nullptr;
}

void StatusMenuModel::setDispatcher(std::function<void(const QString&, const QString&)> dispatcher)
{
    m_dispatcher = std::move(dispatcher);
}

void StatusMenuModel::rebuildMenu()
{
    QPointer<StatusMenuModel> self(this);
    QMetaObject::invokeMethod(this, [self] {
        if (self)
            self->buildStatusMenu();
    }, Qt::QueuedConnection);
}

void StatusMenuModel::buildStatusMenu()
{
    const bool held = m_sources.optionKeyHeld && m_sources.optionKeyHeld();
    const bool debug = m_sources.debugModeEnabled && m_sources.debugModeEnabled();

    QList<StatusMenuEntry> entries;
    // While the API is down the menu opens with why: nothing else shows it.
    const ApiAvailability api = m_sources.apiAvailability ? m_sources.apiAvailability() : ApiAvailability{};
    if (api.down()) {
        StatusMenuEntry status = action(QStringLiteral("apiStatus"), api.statusLine, QString());
        status.icon = QStringLiteral("exclamationmark.circle");
        status.enabled = false;
        entries.append(status);
        entries.append(separator(QStringLiteral("apiStatusSeparator")));
    }
    // Services that ended by themselves: being restarted, or given up. A click dismisses
    // the line (the service stays, with its status, in the services list).
    const QStringList alerts = m_sources.serviceAlerts ? m_sources.serviceAlerts() : QStringList{};
    for (qsizetype index = 0; index < alerts.size(); ++index) {
        // The helper's line stays while the helper is gone: its own entry below restarts it.
        const bool helperLine = alerts.at(index) == ServiceAlerts::helperLostLine();
        StatusMenuEntry alert = action(QStringLiteral("serviceAlert%1").arg(index), alerts.at(index),
                                       helperLine ? QString() : QStringLiteral("dismissServiceAlert"));
        alert.icon = QStringLiteral("exclamationmark.circle");
        alert.representedObject = alerts.at(index);
        alert.enabled = !helperLine;
        entries.append(alert);
    }
    if (m_sources.helperLost && m_sources.helperLost()) {
        StatusMenuEntry restart = action(QStringLiteral("restartHelper"), ServiceAlerts::restartHelperTitle(),
                                         QStringLiteral("restartHelper"));
        restart.icon = QStringLiteral("arrow.clockwise");
        entries.append(restart);
    }
    if (!alerts.isEmpty())
        entries.append(separator(QStringLiteral("serviceAlertsSeparator")));
    // Sites whose names do not reach this computer: every address the user opens fails.
    const QString localDomain = m_sources.localDomainAlert ? m_sources.localDomainAlert() : QString();
    if (!localDomain.isEmpty()) {
        StatusMenuEntry status = action(QStringLiteral("localDomainStatus"), localDomain, QStringLiteral("showSites"));
        status.icon = QStringLiteral("exclamationmark.circle");
        entries.append(status);
        entries.append(separator(QStringLiteral("localDomainStatusSeparator")));
    }
    m_toolTip = api.toolTip.isEmpty() ? QStringLiteral("Zenk") : api.toolTip;
    if (!alerts.isEmpty())
        m_toolTip += (api.down() ? QStringLiteral("; ") : QStringLiteral(" — ")) + alerts.join(QStringLiteral("; "));
    if (!localDomain.isEmpty())
        m_toolTip += (api.down() || !alerts.isEmpty() ? QStringLiteral("; ") : QStringLiteral(" — ")) + localDomain;
    if (m_phpUpdateAvailable) {
        StatusMenuEntry update = action(QStringLiteral("phpUpdate"), QStringLiteral("PHP Update available"),
                                        QStringLiteral("showPHPSettings"));
        update.icon = QStringLiteral("exclamationmark.circle");
        entries.append(update);
        entries.append(separator(QStringLiteral("phpUpdateSeparator")));
    }
    entries.append(action(QStringLiteral("applications"), QStringLiteral("Applications"), QStringLiteral("showSites")));
    if (m_sources.studioEnabled && m_sources.studioEnabled())
        entries.append(action(QStringLiteral("studio"), QStringLiteral("Zenk Studio"), QStringLiteral("showBuildDashboard")));
    entries.append(action(QStringLiteral("newApplication"), QStringLiteral("New Application"), QStringLiteral("showSiteWizard")));
    entries.append(separator(QStringLiteral("windowsSeparator")));
    entries.append(action(QStringLiteral("insights"), QStringLiteral("Insights"), QStringLiteral("showDumpsFromMenu")));
    entries.append(action(QStringLiteral("mail"), QStringLiteral("Mail"), QStringLiteral("showMails")));
    // The services: a submenu of one submenu per service (its state, Connect and
    // Logs), and the services settings last.
    StatusMenuEntry services = action(QStringLiteral("services"), QStringLiteral("Services"), QStringLiteral("showServices"));
    services.kind = StatusMenuEntry::Kind::ServicesView;
    // The rows are read when the menu opens (refreshServiceRows): the services registry
    // is not asked for while the application is still launching.
    entries.append(services);
    entries.append(action(QStringLiteral("logs"), QStringLiteral("Logs"), QStringLiteral("showLogViewer")));
    entries.append(separator(QStringLiteral("toolsSeparator")));
    entries.append(action(QStringLiteral("restart"), QStringLiteral("Restart"), QStringLiteral("restartAll")));
    StatusMenuEntry forceStop = action(QStringLiteral("forceStopAll"), QStringLiteral("Force Stop All"), QStringLiteral("forceStopAll"));
    forceStop.hidden = !(held && debug);
    entries.append(forceStop);
    StatusMenuEntry startAll = action(QStringLiteral("startAll"), QStringLiteral("Start All"), QStringLiteral("startAllServices"));
    startAll.hidden = !(held && debug);
    entries.append(startAll);
    entries.append(separator(QStringLiteral("servicesSeparator")));

    const QString active = activePhpVersion();
    const QStringList installed = m_sources.installedPhpVersions ? m_sources.installedPhpVersions() : QStringList{};
    for (qsizetype index = 0; index < installed.size(); ++index) {
        const QString& version = installed.at(index);
        StatusMenuEntry php = action(kPhpPrefix + version, QStringLiteral("Use PHP ") + version,
                                     QStringLiteral("usePHPVersionFromMenuItem"), QString::number(index + 1));
        php.representedObject = version;
        if (version == active) {
            php.enabled = false;
            php.checked = true;
        }
        entries.append(php);
    }
    StatusMenuEntry phpConfigSeparator = separator(QStringLiteral("phpConfigSeparator"));
    phpConfigSeparator.hidden = !held;
    entries.append(phpConfigSeparator);
    StatusMenuEntry phpConfig = action(QStringLiteral("phpConfig"), QStringLiteral("Open configuration files"),
                                       QStringLiteral("showPHPConfig"));
    phpConfig.hidden = !held;
    entries.append(phpConfig);
    entries.append(separator(QStringLiteral("settingsSeparator")));
    entries.append(action(QStringLiteral("settings"), QStringLiteral("Settings"), QStringLiteral("showSettings"), QStringLiteral(",")));
    entries.append(separator(QStringLiteral("updatesSeparator")));
    entries.append(action(QStringLiteral("checkForUpdates"), QStringLiteral("Check for Updates…"),
                          QStringLiteral("checkForUpdates"), QStringLiteral("u")));
    entries.append(separator(QStringLiteral("quitSeparator")));
    entries.append(action(QStringLiteral("quit"), QStringLiteral("Quit"), QStringLiteral("quitApp")));
    m_entries = entries;

    // The badge follows the flag at each rebuild.
    if (m_badgeVisible != m_phpUpdateAvailable) {
        m_badgeVisible = m_phpUpdateAvailable;
        emit badgeVisibleChanged();
    }
    emit rebuilt();
}

void StatusMenuModel::trigger(const QString& id)
{
    const StatusMenuEntry* e = entry(id);
    if (!e || e->kind == StatusMenuEntry::Kind::Separator || e->action.isEmpty() || !e->enabled)
        return;
    if (id.startsWith(kPhpPrefix)) {
        usePHPVersion(id);
        return;
    }
    if (m_dispatcher)
        m_dispatcher(e->action, e->representedObject);
}

void StatusMenuModel::resetStatusMenuItemStates()
{
    for (StatusMenuEntry& e : m_entries) {
        e.checked = false;
        // An action item without an action is a line of text (the API's status).
        e.enabled = e.kind != StatusMenuEntry::Kind::Action || !e.action.isEmpty();
    }
}

void StatusMenuModel::usePHPVersion(const QString& entryId)
{
    StatusMenuEntry* chosen = mutableEntry(entryId);
    if (!chosen)
        return;
    resetStatusMenuItemStates();
    chosen->checked = true;
    chosen->enabled = false;
    const QString version = chosen->representedObject;
    emit entriesChanged();
    UserDefaults::setValue(QStringLiteral("activeVersion"), version);
    if (m_sources.switchGlobalPhp)
        m_sources.switchGlobalPhp(version);
}

void StatusMenuModel::handleVersionChange(const QVariantMap& userInfo)
{
    const QVariant value = userInfo.value(QStringLiteral("version"));
    if (value.typeId() != QMetaType::QString)
        return;
    const QString version = value.toString();
    logLine(QStringLiteral("Version changed to ") + version);
    resetStatusMenuItemStates();
    for (StatusMenuEntry& e : m_entries) {
        if (e.title == QStringLiteral("Use PHP ") + version) {
            e.checked = true;
            e.enabled = false;
            break;
        }
    }
    emit entriesChanged();
}

void StatusMenuModel::handlePhpVersionUpdate(const QVariantMap& userInfo)
{
    const QVariant value = userInfo.value(QStringLiteral("updateAvailable"));
    if (value.typeId() != QMetaType::Bool)
        return;
    const bool available = value.toBool();
    if (available == m_phpUpdateAvailable)
        return;
    QPointer<StatusMenuModel> self(this);
    QMetaObject::invokeMethod(this, [self, available] {
        if (self)
            self->m_phpUpdateAvailable = available;
    }, Qt::QueuedConnection);
    rebuildMenu();
}

void StatusMenuModel::applyOptionKeyVisibility(bool held)
{
    const bool debug = m_sources.debugModeEnabled && m_sources.debugModeEnabled();
    bool changed = false;
    const auto setHidden = [&](const QString& id, bool hidden) {
        if (StatusMenuEntry* e = mutableEntry(id); e && e->hidden != hidden) {
            e->hidden = hidden;
            changed = true;
        }
    };
    for (const QString& id : {QStringLiteral("phpConfig"), QStringLiteral("phpConfigSeparator")})
        setHidden(id, !held);
    setHidden(QStringLiteral("forceStopAll"), !(held && debug));
    setHidden(QStringLiteral("startAll"), !(held && debug));
    if (changed)
        emit entriesChanged();
}

void StatusMenuModel::updateOptionKeyItems()
{
    const bool held = m_sources.optionKeyHeld && m_sources.optionKeyHeld();
    if (m_sources.optionKeyChanged)
        m_sources.optionKeyChanged(held);
    applyOptionKeyVisibility(held);
    refreshServiceRows();
}

QList<ServiceMenuRow> StatusMenuModel::serviceMenuRows(const QList<ServiceMenuSource>& services, bool showInternalApi,
                                                       bool internalApiActive)
{
    QList<ServiceMenuRow> rows;
    for (const ServiceMenuSource& s : services) {
        if (!s.enabled)
            continue;
        rows.append({s.name, s.active, s.optional && !s.connectionURL.isEmpty(), false, s.failed && !s.active});
    }
    if (showInternalApi)
        rows.append({QStringLiteral("Internal API"), internalApiActive, false, true});
    return rows;
}

QList<ServiceMenuRow> StatusMenuModel::currentServiceRows(bool held) const
{
    const QList<ServiceMenuSource> services = m_sources.services ? m_sources.services() : QList<ServiceMenuSource>{};
    // Where the Option key cannot be read, the list is always there, the internal API too.
    return serviceMenuRows(services, held || !optionKeyReadable(), m_sources.internalApiActive && m_sources.internalApiActive());
}

void StatusMenuModel::refreshServiceRows()
{
    StatusMenuEntry* view = mutableEntry(QStringLiteral("services"));
    if (!view)
        return;
    const bool held = m_sources.optionKeyHeld && m_sources.optionKeyHeld();
    QList<ServiceMenuRow> rows = currentServiceRows(held);
    if (rows == view->serviceRows)
        return;
    view->serviceRows = rows;
    emit entriesChanged();
}

void StatusMenuModel::connectToService(const QString& name)
{
    if (m_dispatcher)
        m_dispatcher(QStringLiteral("connectToService"), name);
}

void StatusMenuModel::openLogs(const ServiceMenuRow& row)
{
    if (!m_dispatcher)
        return;
    if (row.internalApi)
        m_dispatcher(QStringLiteral("openInternalApiLogWindow"), QString());
    else
        m_dispatcher(QStringLiteral("openServiceLogWindow"), row.name);
}

void StatusMenuModel::activate() { trigger(QStringLiteral("applications")); }

void StatusMenuModel::menuWillOpen()
{
    updateOptionKeyItems();  // also reads the services list's rows
    m_optionKeyTimer.start();
}

void StatusMenuModel::menuDidClose()
{
    m_optionKeyTimer.stop();
}

} // namespace zenk
