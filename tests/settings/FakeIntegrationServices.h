#pragma once

#include "settings/IntegrationSettingsModel.h"

#include <QStringList>

using zenk::IntegrationAccount;
using zenk::IntegrationSignIn;

// The services as the page sees them, recording every call in order.
class FakeIntegrationServices final : public zenk::IntegrationServices {
public:
    QList<IntegrationAccount> list;
    QSet<QUuid> renew;
    QStringList calls;

    QList<IntegrationAccount> accounts() const override { return list; }
    QSet<QUuid> reconnectRequired() const override { return renew; }
    void connectBrennock(const std::optional<IntegrationAccount>& account) override
    {
        calls << (account ? QStringLiteral("connectBrennock:") + account->email : QStringLiteral("connectBrennock"));
    }
    void connectCloud() override { calls << QStringLiteral("connectCloud"); }
    void connectLantaro() override { calls << QStringLiteral("connectLantaro"); }
    void disconnectLantaro(const IntegrationAccount& a) override { calls << QStringLiteral("disconnectLantaro:") + a.name; }
    void removeIntegration(const IntegrationAccount& a) override { calls << QStringLiteral("remove:") + a.name; }
    void cancelPendingBrennockSignIn() override { calls << QStringLiteral("cancelPendingBrennockSignIn"); }
    void failPendingCloudSignIn() override { calls << QStringLiteral("failPendingCloudSignIn"); }
    void stopCloudListener() override { calls << QStringLiteral("stopCloudListener"); }
    void setCloudIdle() override
    {
        calls << QStringLiteral("setCloudIdle");
        emit cloudSignInChanged(IntegrationSignIn::idle, {});
    }
    void resetLantaroStatus() override { calls << QStringLiteral("resetLantaroStatus"); }
    void trackEvent(const QString& name) override { calls << QStringLiteral("track:") + name; }
    void sendEvent(const QString& name) override { calls << QStringLiteral("send:") + name; }

    void setList(QList<IntegrationAccount> next)
    {
        list = std::move(next);
        emit accountsChanged();
    }
};

