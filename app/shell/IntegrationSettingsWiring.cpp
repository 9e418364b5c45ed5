#include "shell/IntegrationSettingsWiring.h"

#include "core/UsageEvents.h"
#include "integrations/brennock/Brennock.h"
#include "integrations/brennock/BrennockSignIn.h"
#include "integrations/oauth/IntegrationViewModel.h"
#include "integrations/oauth/OAuthCallbackRouter.h"
#include "integrations/tunnel/LantaroSignIn.h"

#ifdef ZENK_HAS_CLOUD_DEPLOY
#include "integrations/cloud/CloudAccounts.h"
#include "integrations/cloud/CloudSignIn.h"
#endif

#include <QMetaObject>

namespace zenk {

namespace {

IntegrationAccount accountOf(const Integration& integration)
{
    return {integration.id, integration.type, integration.name, integration.email, integration.organizationName};
}

// The Lantaro and cloud sign-ins name their states alike: idle and error are the page's,
// every other state is a sign-in under way.
template <typename Status>
IntegrationSignIn signInOf(Status status)
{
    if (status == Status::idle) return IntegrationSignIn::idle;
    if (status == Status::error) return IntegrationSignIn::error;
    return IntegrationSignIn::working;
}

const QString kCloudType = QStringLiteral("torvane-cloud");

} // namespace

QUuid IntegrationSettingsWiring::cloudRowId(const QString& accountId)
{
    const QUuid own(accountId);
    if (!own.isNull())
        return own;
    static const QUuid space(QStringLiteral("{5f0c2b9e-6a43-4d1e-9b7a-3c1e2d4f8a60}"));
    return QUuid::createUuidV5(space, accountId);
}

QString IntegrationSettingsWiring::cloudUnavailableText()
{
    return QStringLiteral("Torvane Cloud accounts cannot be connected from here: the cloud sign-in is not wired "
                          "into this application.");
}

IntegrationSettingsWiring::IntegrationSettingsWiring(Setup setup, QObject* parent)
    : IntegrationServices(parent), m_setup(std::move(setup))
{
    m_brennock = new BrennockSignIn(Brennock::shared(), OAuthCallbackRouter::shared(), m_setup.openUrl, this);
    connect(&IntegrationViewModel::shared(), &IntegrationViewModel::integrationsChanged, this,
            &IntegrationServices::accountsChanged);
    connect(&Brennock::shared(), &Brennock::reconnectRequiredChanged, this, &IntegrationServices::reconnectRequiredChanged);
    if (m_setup.lantaro) {
        tunnel::LantaroSignIn* lantaro = m_setup.lantaro;
        connect(lantaro, &tunnel::LantaroAccountConnector::statusChanged, this, [this, lantaro] {
            emit lantaroSignInChanged(signInOf(lantaro->status()), lantaro->errorMessage());
        });
        // The tunnel client keeps its token itself; the list keeps one record that shows
        // the account is connected (and that its trash button signs the client out).
        connect(lantaro, &tunnel::LantaroSignIn::accountConnected, this, [] {
            if (!IntegrationViewModel::shared().integrations(QStringLiteral("lantaro")).isEmpty())
                return;
            Integration record;
            record.type = QStringLiteral("lantaro");
            record.name = QStringLiteral("Lantaro account");
            IntegrationViewModel::shared().saveIntegration(record);
        });
    }
#ifdef ZENK_HAS_CLOUD_DEPLOY
    if (m_setup.cloudSignIn) {
        cloud::CloudSignIn* signIn = m_setup.cloudSignIn;
        connect(signIn, &cloud::CloudSignIn::statusChanged, this, [this, signIn] {
            emit cloudSignInChanged(signInOf(signIn->status()), signIn->errorMessage());
        });
    }
    if (m_setup.cloudAccounts)
        connect(m_setup.cloudAccounts, &cloud::CloudAccounts::changed, this, &IntegrationServices::accountsChanged);
#else
    Q_ASSERT(!m_setup.cloudSignIn && !m_setup.cloudAccounts);
#endif
    IntegrationSettings::install(this);
}

IntegrationSettingsWiring::~IntegrationSettingsWiring() { IntegrationSettings::install(nullptr); }

QList<IntegrationAccount> IntegrationSettingsWiring::accounts() const
{
    QList<IntegrationAccount> out;
    for (const Integration& integration : IntegrationViewModel::shared().integrations())
        out.append(accountOf(integration));
    out.append(cloudRows());
    return out;
}

QList<IntegrationAccount> IntegrationSettingsWiring::cloudRows() const
{
    QList<IntegrationAccount> out;
#ifdef ZENK_HAS_CLOUD_DEPLOY
    if (!m_setup.cloudAccounts)
        return out;
    for (const cloud::CloudAccount& account : m_setup.cloudAccounts->accounts()) {
        std::optional<QString> organization;
        if (!account.organizationName.isEmpty())
            organization = account.organizationName;
        out.append({cloudRowId(account.id), kCloudType, account.name, account.email, organization});
    }
#endif
    return out;
}

QSet<QUuid> IntegrationSettingsWiring::reconnectRequired() const { return Brennock::shared().reconnectRequired(); }

void IntegrationSettingsWiring::connectBrennock(const std::optional<IntegrationAccount>& account)
{
    std::optional<Integration> renewing;
    if (account)
        renewing = IntegrationViewModel::shared().integration(account->id);
    m_brennock->connect(renewing);
}

void IntegrationSettingsWiring::connectCloud()
{
#ifdef ZENK_HAS_CLOUD_DEPLOY
    if (m_setup.cloudSignIn) {
        // At once: the page already waits for the sign-in's news, and a Close that
        // follows the tile's click must find the sign-in running to end it.
        m_setup.cloudSignIn->connectAccount();
        return;
    }
#endif
    // Reported after the page has taken the tile's click, as a real sign-in's failure is.
    QMetaObject::invokeMethod(
        this, [this] { emit cloudSignInChanged(IntegrationSignIn::error, cloudUnavailableText()); }, Qt::QueuedConnection);
}

void IntegrationSettingsWiring::connectLantaro()
{
    if (m_setup.lantaro)
        m_setup.lantaro->connectAccount();
    else
        QMetaObject::invokeMethod(
            this,
            [this] {
                emit lantaroSignInChanged(IntegrationSignIn::error,
                                          QStringLiteral("The Lantaro sign-in is not wired into this application."));
            },
            Qt::QueuedConnection);
}

void IntegrationSettingsWiring::disconnectLantaro(const IntegrationAccount& account)
{
    // The tunnel client is signed out first; the account goes only when that worked.
    if (m_setup.lantaro && !m_setup.lantaro->disconnectAccount())
        return;
    removeIntegration(account);
}

void IntegrationSettingsWiring::failPendingCloudSignIn()
{
    // Ends the browser wait and closes the one-shot listener with it; a sign-in that is
    // not running is left alone.
#ifdef ZENK_HAS_CLOUD_DEPLOY
    if (m_setup.cloudSignIn)
        m_setup.cloudSignIn->cancel();
#endif
}

void IntegrationSettingsWiring::setCloudIdle() { emit cloudSignInChanged(IntegrationSignIn::idle, {}); }

void IntegrationSettingsWiring::removeIntegration(const IntegrationAccount& account)
{
#ifdef ZENK_HAS_CLOUD_DEPLOY
    if (account.type == kCloudType && m_setup.cloudAccounts) {
        for (const cloud::CloudAccount& saved : m_setup.cloudAccounts->accounts()) {
            if (cloudRowId(saved.id) == account.id) {
                m_setup.cloudAccounts->remove(saved.id);
                return;
            }
        }
    }
#endif
    if (const auto integration = IntegrationViewModel::shared().integration(account.id))
        IntegrationViewModel::shared().removeIntegration(*integration);
}

void IntegrationSettingsWiring::resetLantaroStatus()
{
    if (m_setup.lantaro)
        m_setup.lantaro->cancelConnect();
}

void IntegrationSettingsWiring::trackEvent(const QString& name) { zenk::trackEvent(name); }

void IntegrationSettingsWiring::sendEvent(const QString& name)
{
    if (m_setup.track)
        m_setup.track(name);
}

} // namespace zenk
