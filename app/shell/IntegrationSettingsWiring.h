#pragma once

#include "settings/IntegrationSettingsModel.h"

#include <QUrl>

#include <functional>

namespace zenk {

class BrennockSignIn;
namespace tunnel {
class LantaroSignIn;
}

// The Integrations page's services in the running application: the saved accounts of the
// integrations list, the Brennock sign-in and its reconnection marks, and the tunnel
// account's sign-in of the Sharing wiring. Installed for the page while it lives.
//
// The cloud sign-in has no place in the running application yet (its accounts are kept
// by the cloud deploy feature, which is not wired): choosing it reports that as the
// sign-in's error instead of opening anything.
class IntegrationSettingsWiring final : public IntegrationServices {
    Q_OBJECT
public:
    struct Setup {
        tunnel::LantaroSignIn* lantaro = nullptr;
        std::function<void(const QUrl&)> openUrl;
        std::function<void(const QString&)> track;
    };
    explicit IntegrationSettingsWiring(Setup setup, QObject* parent = nullptr);
    ~IntegrationSettingsWiring() override;

    static QString cloudUnavailableText();

    QList<IntegrationAccount> accounts() const override;
    QSet<QUuid> reconnectRequired() const override;
    void connectBrennock(const std::optional<IntegrationAccount>& account) override;
    void connectCloud() override;
    void connectLantaro() override;
    void disconnectLantaro(const IntegrationAccount& account) override;
    void removeIntegration(const IntegrationAccount& account) override;
    void failPendingCloudSignIn() override {}
    void stopCloudListener() override {}
    void setCloudIdle() override { emit cloudSignInChanged(IntegrationSignIn::idle, {}); }
    void resetLantaroStatus() override;
    void trackEvent(const QString& name) override;
    void sendEvent(const QString& name) override;

private:
    Setup m_setup;
    BrennockSignIn* m_brennock = nullptr;
};

} // namespace zenk
