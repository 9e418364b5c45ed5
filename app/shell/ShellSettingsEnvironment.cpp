#include "shell/ShellSettingsEnvironment.h"

#include "whatsnew/WhatsNewWindowManager.h"

#include "api/InternalAPIServer.h"
#include "core/Shell.h"
#include "core/UserDefaults.h"
#include "desktop/Appearance.h"
#include "core/UsageEvents.h"
#include "desktop/Desktop.h"
#include "desktop/StudioTools.h"
#include "platform/AppEvents.h"
#include "platform/Log.h"
#include "services/Service.h"
#include "services/ServicesManager.h"
#include "settings/StudioWorkSummary.h"
#include "shell/Updater.h"
#include "startup/Zenk.h"
#include "onboarding/LaunchAtLogin.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QThreadPool>
#include <QTcpServer>

namespace zenk {

ShellSettingsEnvironment::ShellSettingsEnvironment(QObject* parent)
    : SettingsEnvironment(parent), m_launchAtLogin(new LaunchAtLogin({}, this))
{
    connect(&InternalAPIServer::shared(), &InternalAPIServer::statusChanged, this,
            &SettingsEnvironment::apiServerStatusChanged);
    connect(m_launchAtLogin, &LaunchAtLogin::enabledChanged, this, &SettingsEnvironment::launchAtLoginChanged);
}

ShellSettingsEnvironment::~ShellSettingsEnvironment() = default;

std::optional<QString> ShellSettingsEnvironment::testBindApiPort(quint16 port)
{
    // The server listens on both loopback addresses; the port must be free on both.
    for (const QHostAddress& address : {QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6)}) {
        QTcpServer probe;
        if (!probe.listen(address, port)) {
            if (address.protocol() == QAbstractSocket::IPv6Protocol
                && probe.serverError() == QAbstractSocket::UnsupportedSocketOperationError)
                continue;
            return probe.errorString();
        }
    }
    return std::nullopt;
}

void ShellSettingsEnvironment::rewriteErrorPagesAndReloadNginx()
{
    Zenk::copyErrorPages();
    Shell::reloadNginx();
}

void ShellSettingsEnvironment::restartApiServer(quint16 port)
{
    InternalAPIServer& server = InternalAPIServer::shared();
    server.stop();
    server.start();
    AppEvents::shared().notify(QStringLiteral("dumpPortChanged"), {{QStringLiteral("port"), int(port)}});
}

bool ShellSettingsEnvironment::apiServerActive() const
{
    return InternalAPIServer::shared().status() == InternalAPIServer::Status::active;
}

std::optional<quint16> ShellSettingsEnvironment::apiServerPort() const
{
    return InternalAPIServer::shared().boundPort();
}

Service* ShellSettingsEnvironment::mailCatcher() const
{
    for (Service* service : ServicesManager::shared().services()) {
        if (service->name() != QLatin1String("Mails"))
            continue;
        // The services are registered after the panes' environment is made: follow the
        // catcher's status from the first time it is asked for.
        if (m_watchedMailCatcher != service) {
            m_watchedMailCatcher = service;
            connect(service, &Service::statusChanged, this, &SettingsEnvironment::mailCatcherStatusChanged);
        }
        return service;
    }
    return nullptr;
}

bool ShellSettingsEnvironment::restartMailCatcher()
{
    Service* service = mailCatcher();
    if (!service)
        return false;
    service->restart(false);
    return true;
}

bool ShellSettingsEnvironment::mailCatcherActive() const
{
    const Service* service = mailCatcher();
    return service && service->status() == Status::active;
}

bool ShellSettingsEnvironment::launchAtLogin() const { return m_launchAtLogin->enabled(); }
void ShellSettingsEnvironment::setLaunchAtLogin(bool enabled) { m_launchAtLogin->setEnabled(enabled); }
bool ShellSettingsEnvironment::automaticallyUpdates() const { return Updater::automaticallyChecksForUpdates(); }
void ShellSettingsEnvironment::setAutomaticallyUpdates(bool enabled) { Updater::setAutomaticallyChecksForUpdates(enabled); }
void ShellSettingsEnvironment::applyAppearance(const QString& theme) { Appearance::shared().setTheme(theme); }

void ShellSettingsEnvironment::setDumpIde(const QString& ide)
{
    AppEvents::shared().notify(QStringLiteral("defaultIdeChanged"), {{QStringLiteral("ide"), ide}});
}

QString ShellSettingsEnvironment::version() const { return QCoreApplication::applicationVersion(); }
QString ShellSettingsEnvironment::build() const { return QStringLiteral(ZENK_BUILD_NUMBER); }

bool ShellSettingsEnvironment::showWhatsNew(bool studioEdition)
{
    // An open window is brought forward instead of a second one.
    WhatsNewWindowManager& whatsNew = WhatsNewWindowManager::shared();
    if (whatsNew.hasWindow()) {
        whatsNew.bringWindowForward();
        return true;
    }
    return whatsNew.show(studioEdition ? WhatsNewEdition::studio : WhatsNewEdition::zenk2);
}

bool ShellSettingsEnvironment::mcpInstalled() const
{
    return m_mcp.installed && m_mcp.installed();
}

void ShellSettingsEnvironment::setMcpInstalled(bool installed)
{
    if (m_mcpUpdating)
        return;
    if (!m_mcp.setInstalled) {
        m_mcpError = QStringLiteral("The MCP registration cannot be changed: no command-line tool is wired to this pane.");
        emit mcpChanged();
        return;
    }
    m_mcpUpdating = true;
    m_mcpError.clear();
    emit mcpChanged();
    // The tool writes every agent's configuration and may take a while: off the main thread.
    QPointer<ShellSettingsEnvironment> self(this);
    QThreadPool::globalInstance()->start([self, change = m_mcp.setInstalled, installed] {
        const std::optional<QString> error = change(installed);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, error] {
                if (!self)
                    return;
                self->m_mcpUpdating = false;
                self->m_mcpError = error.value_or(QString());
                self->refreshMcp();
                emit self->mcpChanged();
            },
            Qt::QueuedConnection);
    });
}

void ShellSettingsEnvironment::refreshMcp()
{
    if (m_mcp.refresh)
        m_mcp.refresh();
}

void ShellSettingsEnvironment::startToolUpdater() { BundledToolUpdater::shared().start(); }
void ShellSettingsEnvironment::stopToolUpdater() { BundledToolUpdater::shared().stop(); }

void ShellSettingsEnvironment::runningStudioWork(std::function<void(QStringList)> done)
{
    // The sidecar's agents and terminals; an unreachable sidecar counts as no running
    // work. The orchestrator offers no snapshot of its own sessions yet, so their agents,
    // dev servers and runners are not counted beyond what the sidecar reports.
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    probeSidecarWorkStatus(*m_network, [done = std::move(done)](std::optional<SidecarWorkStatus> status) {
        done(runningStudioWorkSummary({}, status));
    });
}

void ShellSettingsEnvironment::track(const QString& event, const QVariantMap& properties)
{
    UsageAnalytics::shared().track(event, properties);
}

void ShellSettingsEnvironment::openUrl(const QUrl& url) { Desktop::shared().openUrl(url); }
void ShellSettingsEnvironment::revealFolder(const QString& path) { Desktop::shared().revealFolder(path); }
void ShellSettingsEnvironment::post(const QString& name) { AppEvents::shared().notify(name); }

} // namespace zenk
