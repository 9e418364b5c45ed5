#include "shell/IntegrationSettingsWiring.h"

#include "core/UsageEvents.h"
#include "integrations/brennock/Brennock.h"
#include "integrations/brennock/BrennockSignIn.h"
#include "integrations/oauth/IntegrationViewModel.h"
#include "integrations/oauth/OAuthCallbackRouter.h"
#include "integrations/tunnel/LantaroPlatform.h"

#ifdef ZENK_HAS_CLOUD_DEPLOY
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

} // namespace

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
        tunnel::LantaroPlatform* lantaro = m_setup.lantaro;
        connect(lantaro, &tunnel::LantaroAccountConnector::statusChanged, this, [this, lantaro] {
            emit lantaroSignInChanged(signInOf(lantaro->status()), lantaro->errorMessage());
        });
    }
#ifdef ZENK_HAS_CLOUD_DEPLOY
    if (m_setup.cloudSignIn) {
        cloud::CloudSignIn* signIn = m_setup.cloudSignIn;
        connect(signIn, &cloud::CloudSignIn::statusChanged, this, [this, signIn] {
            emit cloudSignInChanged(signInOf(signIn->status()), signIn->errorMessage());
        });
    }
#else
    Q_ASSERT(!m_setup.cloudSignIn);
#endif
    IntegrationSettings::install(this);
}

IntegrationSettingsWiring::~IntegrationSettingsWiring() { IntegrationSettings::install(nullptr); }

QList<IntegrationAccount> IntegrationSettingsWiring::accounts() const
{
    QList<IntegrationAccount> out;
    for (const Integration& integration : IntegrationViewModel::shared().integrations())
        out.append(accountOf(integration));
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
    // The sign-out stops the shares and blanks the tunnel client's token, then removes
    // the record itself.
    const auto integration = IntegrationViewModel::shared().integration(account.id);
    if (m_setup.lantaro && integration)
        m_setup.lantaro->disconnect(*integration);
    else
        removeIntegration(account);
}

void IntegrationSettingsWiring::cancelPendingBrennockSignIn() { m_brennock->cancel(); }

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
