#include "integrations/tunnel/LantaroScreenModel.h"

#include "core/UsageEvents.h"
#include "integrations/tunnel/LantaroPlatform.h"
#include "platform/SerialQueue.h"

#include <QCoreApplication>
#include <QVariantMap>

namespace zenk::tunnel {

LantaroScreenModel::LantaroScreenModel(Services services, QObject* parent)
    : QObject(parent), m_services(std::move(services)),
      m_queue(std::make_unique<SerialQueue>(QStringLiteral("zenk.lantaro-settings")))
{
    if (m_services.connector)
        connect(m_services.connector, &LantaroAccountConnector::statusChanged, this, &LantaroScreenModel::statusChanged);
}

LantaroScreenModel::~LantaroScreenModel()
{
    m_queue.reset();   // runs what is queued, then joins
}

void LantaroScreenModel::background(std::function<void()> job)
{
    m_queue->async(std::move(job));
}

void LantaroScreenModel::drain()
{
    m_queue->sync([] {});
    QCoreApplication::processEvents();
}

QString LantaroScreenModel::state() const
{
    if (m_loading) return QStringLiteral("loading");
    return m_configuration.connected() ? QStringLiteral("connected") : QStringLiteral("notConnected");
}

QString LantaroScreenModel::planText() const
{
    return QStringLiteral("Lantaro ") + LantaroPlatform::capitalizedWords(m_configuration.plan);
}

QVariantList LantaroScreenModel::servers() const
{
    QVariantList list;
    for (const LantaroServer& s : m_configuration.servers) {
        list.append(QVariantMap{{"text", s.region + QStringLiteral(" - ") + s.key}, {"key", s.key},
                                {"enabled", s.available}, {"separatorAfter", s.key == QLatin1String("free")}});
    }
    return list;
}

int LantaroScreenModel::serverIndex() const
{
    for (int i = 0; i < m_configuration.servers.size(); ++i) {
        if (m_configuration.servers.at(i).key == m_serverKey) return i;
    }
    return -1;
}

QStringList LantaroScreenModel::domains() const
{
    QStringList list{QStringLiteral("No Custom Domain")};
    for (const LantaroDomain& d : m_configuration.customDomains) list << d.name + QStringLiteral(" - ") + d.server;
    return list;
}

int LantaroScreenModel::domainIndex() const
{
    if (!m_customDomain) return 0;
    for (int i = 0; i < m_configuration.customDomains.size(); ++i) {
        if (m_configuration.customDomains.at(i).name == *m_customDomain) return i + 1;
    }
    return 0;
}

QString LantaroScreenModel::domainHelp() const
{
    if (m_configuration.plan == QLatin1String("pro"))
        return QStringLiteral("Please note that when using a custom domain, the server will be automatically set to the server of the domain.");
    return QStringLiteral("To use your custom whitelabel domains and get access to our global server network, upgrade to the Pro version of Lantaro.");
}

QString LantaroScreenModel::accountControl() const
{
    if (!m_services.connector) return QStringLiteral("connect");
    switch (m_services.connector->status()) {
    case LantaroAccountConnector::Status::waitingForBrowser: return QStringLiteral("waiting");
    case LantaroAccountConnector::Status::savingToken: return QStringLiteral("saving");
    default: return QStringLiteral("connect");
    }
}

void LantaroScreenModel::apply(const LantaroConfiguration& configuration, bool overwriteSelections)
{
    m_configuration = configuration;
    if (overwriteSelections) {
        m_originalServerKey = configuration.defaultServer;
        m_serverKey = configuration.defaultServer;
        m_originalCustomDomain = configuration.defaultDomain;
        m_customDomain = configuration.defaultDomain;
    }
    m_loading = false;
    emit changed();
}

void LantaroScreenModel::showError(const LantaroError& error)
{
    m_loading = false;
    switch (error.kind) {
    case LantaroErrorKind::tokenSaveFailed:
    case LantaroErrorKind::jsonDecodingFailed: m_error = error.payload.trimmed(); break;
    case LantaroErrorKind::missingPHPbinary: m_error = QStringLiteral("PHP binary not found"); break;
    case LantaroErrorKind::invalidConfigurationData: m_error = QStringLiteral("Invalid configuration data"); break;
    }
    emit changed();
}

void LantaroScreenModel::shown()
{
    trackEvent(QStringLiteral("open_lantaro_settings"));
    loadConfiguration();
}

void LantaroScreenModel::loadConfiguration()
{
    m_error.reset();
    if (const auto cached = LantaroConfiguration::cached()) apply(*cached, true);
    else m_loading = true;
    emit changed();
    const qint64 generation = m_userEditGeneration;
    const auto php = m_services.php ? m_services.php() : std::nullopt;
    if (!php) {
        showError({LantaroErrorKind::missingPHPbinary, {}});
        return;
    }
    QPointer<LantaroScreenModel> self(this);
    const QString bin = m_services.binFolder;
    background([self, php = *php, bin, generation] {
        const auto result = LantaroCli(php, bin).loadConfiguration();
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, result, generation] {
            if (!self) return;
            if (!result) return self->showError(result.error());
            if (self->m_userEditGeneration == generation) self->apply(*result, true);
            else self->apply(*result, false);
            if (self->m_services.syncIntegration) self->m_services.syncIntegration(*result);
        }, Qt::QueuedConnection);
    });
}

void LantaroScreenModel::chooseServer(int index)
{
    if (index < 0 || index >= m_configuration.servers.size()) return;
    const LantaroServer& server = m_configuration.servers.at(index);
    if (!server.available || server.key == m_serverKey) return;
    m_serverKey = server.key;
    emit changed();
    serverChanged();
}

void LantaroScreenModel::chooseDomain(int index)
{
    std::optional<QString> chosen;
    if (index > 0 && index <= m_configuration.customDomains.size()) chosen = m_configuration.customDomains.at(index - 1).name;
    if (chosen == m_customDomain) return;
    m_customDomain = chosen;
    emit changed();
    domainChanged();
}

void LantaroScreenModel::serverChanged()
{
    ++m_userEditGeneration;
    m_error.reset();
    if (m_serverKey == m_originalServerKey) return;
    m_originalServerKey = m_serverKey;
    const auto php = m_services.php ? m_services.php() : std::nullopt;
    if (!php) return showError({LantaroErrorKind::missingPHPbinary, {}});
    QPointer<LantaroScreenModel> self(this);
    const QString bin = m_services.binFolder;
    const QString key = m_serverKey;
    background([self, php = *php, bin, key] {
        LantaroCli(php, bin).setDefaultServer(key);
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self] {
            if (self) self->clearDomain();
        }, Qt::QueuedConnection);
    });
}

void LantaroScreenModel::clearDomain()
{
    m_error.reset();
    m_customDomain.reset();
    m_originalCustomDomain.reset();
    emit changed();
    const auto php = m_services.php ? m_services.php() : std::nullopt;
    if (!php) return showError({LantaroErrorKind::missingPHPbinary, {}});
    const QString bin = m_services.binFolder;
    background([php = *php, bin] { LantaroCli(php, bin).clearDefaultDomain(); });
}

void LantaroScreenModel::domainChanged()
{
    ++m_userEditGeneration;
    if (!m_customDomain) return clearDomain();
    m_error.reset();
    if (m_originalCustomDomain && *m_originalCustomDomain == *m_customDomain) return;
    m_originalCustomDomain = m_customDomain;
    const auto it = std::find_if(m_configuration.customDomains.cbegin(), m_configuration.customDomains.cend(),
                                 [&](const LantaroDomain& d) { return d.name == *m_customDomain; });
    if (it == m_configuration.customDomains.cend()) return;
    // The recorded server first: the picker's own change then finds nothing to send.
    m_originalServerKey = it->server;
    m_serverKey = it->server;
    emit changed();
    const auto php = m_services.php ? m_services.php() : std::nullopt;
    if (!php) return showError({LantaroErrorKind::missingPHPbinary, {}});
    const QString bin = m_services.binFolder;
    background([php = *php, bin, domain = it->name, server = it->server] {
        LantaroCli(php, bin).setDefaultDomain(domain, server);
    });
}

void LantaroScreenModel::statusChanged()
{
    if (!m_services.connector) return;
    switch (m_services.connector->status()) {
    case LantaroAccountConnector::Status::connected:
        m_error.reset();
        loadConfiguration();
        break;
    case LantaroAccountConnector::Status::error:
        m_loading = false;
        m_error = m_services.connector->errorMessage();
        break;
    default: break;
    }
    emit changed();
}

void LantaroScreenModel::connectAccount()
{
    m_error.reset();
    if (m_services.track) m_services.track(QStringLiteral("integration_connect_lantaro"));
    emit changed();
    if (m_services.connector) m_services.connector->connectAccount();
    else {
        m_error = QStringLiteral("Signing in to Lantaro cannot start: no Lantaro sign-in is registered.");
        emit changed();
    }
}

void LantaroScreenModel::cancelConnect()
{
    if (m_services.connector) m_services.connector->cancelConnect();
}

void LantaroScreenModel::manageAccount()
{
    if (m_services.openIntegrationSettings) m_services.openIntegrationSettings();
}

void LantaroScreenModel::learnHowToShare()
{
    const QUrl url(m_services.websiteBase + QStringLiteral("/docs/1/advanced-usage/sharing-sites?ref=zenk"));
    if (url.isValid() && m_services.openUrl) m_services.openUrl(url);
}

void LantaroScreenModel::upgrade()
{
    const QUrl url(m_services.lantaroBase + QStringLiteral("/pro"));
    if (url.isValid() && m_services.openUrl) m_services.openUrl(url);
}

} // namespace zenk::tunnel
