/*
 * Turns the accounts and sign-in signals of an IntegrationServices object into table rows and
 * chooser state for QML. The model keeps its own copy of the account list, which accountsChanged
 * compares with the new one to decide whether the chooser is done. A tile marks the model as
 * connecting before it calls the service; a later signal, a changed list or closing the chooser
 * ends that state. IntegrationSettings holds the one current model, and install swaps it in an
 * order that takes the page down first.
 */
#include "settings/IntegrationSettingsModel.h"

#include <QQmlEngine>
#include <QVariantMap>

#include <algorithm>

namespace zenk {

QString integrationServiceTitle(const QString& type)
{
    if (type == QLatin1String("torvane-cloud"))
        return QStringLiteral("Torvane Cloud");
    if (type == QLatin1String("lantaro"))
        return QStringLiteral("Lantaro");
    // Brennock, and any type this version does not know.
    return QStringLiteral("Torvane Brennock");
}

// Brennock shows its e-mail address even when empty. Lantaro does so only when there is one;
// otherwise it falls through, like the cloud type, to the organisation's name and then the
// account's own.
QString integrationAccountText(const IntegrationAccount& account)
{
    if (account.type == QLatin1String("brennock"))
        return account.email;
    if (account.type == QLatin1String("lantaro") && !account.email.isEmpty())
        return account.email;
    return account.organizationName.value_or(account.name);
}

// Two accounts still get 4 * 28 + 32 = 144; six get 6 * 28 + 32 = 200.
int integrationsTableHeight(int rows) { return std::max(rows, 4) * 28 + 32; }

IntegrationSettingsModel::IntegrationSettingsModel(IntegrationServices& services, QObject* parent)
    : QObject(parent), m_services(services), m_accounts(services.accounts())
{
    connect(&m_services, &IntegrationServices::accountsChanged, this, &IntegrationSettingsModel::accountsChanged);
    // Goes straight to rowsChanged, since rows() asks for the renewal set on each call and no copy
    // needs refreshing.
    connect(&m_services, &IntegrationServices::reconnectRequiredChanged, this, &IntegrationSettingsModel::rowsChanged);
    connect(&m_services, &IntegrationServices::cloudSignInChanged, this, &IntegrationSettingsModel::signInChanged);
    connect(&m_services, &IntegrationServices::lantaroSignInChanged, this, &IntegrationSettingsModel::signInChanged);
}

QVariantList IntegrationSettingsModel::rows() const
{
    const QSet<QUuid> renew = m_services.reconnectRequired();
    QVariantList out;
    for (const IntegrationAccount& a : m_accounts) {
        // Only Brennock accounts can be marked, even if the set held another type's id.
        const bool needsReconnect = a.type == QLatin1String("brennock") && renew.contains(a.id);
        out.append(QVariantMap{
            {QStringLiteral("id"), a.id.toString(QUuid::WithoutBraces)},
            {QStringLiteral("service"), integrationServiceTitle(a.type)},
            {QStringLiteral("account"), integrationAccountText(a)},
            {QStringLiteral("needsReconnect"), needsReconnect},
            {QStringLiteral("status"), needsReconnect ? QStringLiteral("Reconnect required") : QStringLiteral("Connected")},
        });
    }
    return out;
}

std::optional<IntegrationAccount> IntegrationSettingsModel::account(const QString& id) const
{
    // Accepts the brace-less ids that rows() hands out. Malformed text gives a null id, and the
    // null test keeps that from matching an account whose own id is null. The result is a copy, so
    // it stays valid if the list changes during a service call.
    const QUuid uuid(id);
    for (const IntegrationAccount& a : m_accounts) {
        if (!uuid.isNull() && a.id == uuid)
            return a;
    }
    return std::nullopt;
}

void IntegrationSettingsModel::shown() { m_services.trackEvent(QStringLiteral("open_integrations_settings")); }

void IntegrationSettingsModel::connectService()
{
    // Acts as a toggle. It must run before m_connecting is cleared: when it closes the chooser
    // during a sign-in, setShowingSheet needs the flag still set to abandon that sign-in.
    setShowingSheet(!m_showingSheet);
    m_connecting = false;
    m_error.clear();
    emit stateChanged();
    m_services.sendEvent(QStringLiteral("integration_connect_brennock"));
}

void IntegrationSettingsModel::startConnecting()
{
    // Set before the service is called, so that an answer arriving during the call is not
    // overwritten by a late "connecting".
    m_connecting = true;
    m_error.clear();
    emit stateChanged();
}

void IntegrationSettingsModel::chooseBrennock()
{
    startConnecting();
    m_services.connectBrennock(std::nullopt);
}

void IntegrationSettingsModel::chooseCloud()
{
    startConnecting();
    m_services.sendEvent(QStringLiteral("integration_connect_cloud"));
    m_services.connectCloud();
}

void IntegrationSettingsModel::chooseLantaro()
{
    startConnecting();
    m_services.sendEvent(QStringLiteral("integration_connect_lantaro"));
    m_services.connectLantaro();
}

void IntegrationSettingsModel::closeSheet() { setShowingSheet(false); }

void IntegrationSettingsModel::setShowingSheet(bool showing)
{
    if (m_showingSheet == showing)
        return;
    // Changed before the services are called: if one of them signals back and asks to close again,
    // the test above ends it there.
    m_showingSheet = showing;
    emit stateChanged();
    if (showing || !m_connecting)
        return;
    // Closed during a sign-in: every service lets its go, whichever tile started it (a
    // Brennock sign-in still in the browser cannot be called back, but its requests after
    // the browser end).
    m_services.cancelPendingBrennockSignIn();
    m_services.failPendingCloudSignIn();
    m_services.stopCloudListener();
    m_services.setCloudIdle();
    m_services.resetLantaroStatus();
    // Cleared last and announced separately, as the first signal went out while the model still
    // counted as connecting.
    m_connecting = false;
    emit stateChanged();
}

void IntegrationSettingsModel::reconnect(const QString& id)
{
    // Leaves the chooser and the connecting flag alone; an id no longer in the list is ignored.
    if (const auto a = account(id))
        m_services.connectBrennock(*a);
}

void IntegrationSettingsModel::remove(const QString& id)
{
    const auto a = account(id);
    if (!a)
        return;
    // The row is not removed here: it goes when the services report the changed list.
    if (a->type == QLatin1String("lantaro"))
        m_services.disconnectLantaro(*a);
    else
        m_services.removeIntegration(*a);
}

void IntegrationSettingsModel::accountsChanged()
{
    // Compared before m_accounts is overwritten. The four-iterator form also compares lengths, and
    // it goes by position, so an added, removed or reordered account counts as a change.
    const QList<IntegrationAccount> next = m_services.accounts();
    // Accounts are the same when their ids and e-mail addresses are.
    const bool same = std::equal(next.begin(), next.end(), m_accounts.begin(), m_accounts.end(),
                                 [](const IntegrationAccount& a, const IntegrationAccount& b) {
                                     return a.id == b.id && a.email == b.email;
                                 });
    m_accounts = next;
    // Sent even when the lists count as the same, since a name or organisation may differ and the
    // rows show them.
    emit rowsChanged();
    if (same)
        return;
    // A newly connected (or removed) account closes the chooser.
    m_connecting = false;
    // The flag is already down here, so closing does not cancel the sign-in that has just
    // succeeded.
    setShowingSheet(false);
    m_error.clear();
    emit stateChanged();
}

void IntegrationSettingsModel::signInChanged(IntegrationSignIn status, const QString& message)
{
    // Serves the cloud and tunnel services; a Brennock sign-in has no such signal and ends through
    // the account list. An idle status leaves an earlier message standing until the next attempt
    // clears it.
    if (status == IntegrationSignIn::working)
        return;
    if (status == IntegrationSignIn::error)
        m_error = message;
    m_connecting = false;
    emit stateChanged();
}

IntegrationSettings& IntegrationSettings::shared()
{
    // Allocated once and never deleted, so references to it stay valid through shutdown.
    static IntegrationSettings* settings = new IntegrationSettings;
    return *settings;
}

IntegrationSettings* IntegrationSettings::create(QQmlEngine*, QJSEngine*)
{
    IntegrationSettings* settings = &shared();
    // The engine would otherwise own what create returns and delete it with itself, leaving
    // shared() with a dangling object.
    QQmlEngine::setObjectOwnership(settings, QQmlEngine::CppOwnership);
    return settings;
}

void IntegrationSettings::install(IntegrationServices* services)
{
    IntegrationSettings& self = shared();
    if (self.m_available) {
        self.m_available = false;
        emit self.availableChanged();
    }
    // Deleting fires the destroyed handler below, which announces the missing model; availability
    // is already off by then, so it is not announced twice.
    delete self.m_model.data();
    // The services become the parent, so the model is deleted with them and its reference to them
    // does not outlive them.
    self.m_model = services ? new IntegrationSettingsModel(*services, services) : nullptr;
    emit self.modelChanged();
    if (self.m_model) {
        // A model whose services go away takes the page with it.
        QObject::connect(self.m_model.data(), &QObject::destroyed, &self, [&self] {
            if (self.m_available) {
                self.m_available = false;
                emit self.availableChanged();
            }
            emit self.modelChanged();
        });
        self.m_available = true;
        emit self.availableChanged();
    }
}

QString IntegrationSettings::missingText()
{
    return QStringLiteral("This page cannot be shown: no integration services are registered for it.");
}

} // namespace zenk
