#pragma once

#include "settings/IntegrationSettingsModel.h"

#include <QUrl>

#include <functional>

namespace zenk {

class BrennockSignIn;
namespace tunnel {
class LantaroPlatform;
}
namespace cloud {
class CloudSignIn;
}

// The Integrations page's services in the running application: the saved accounts of the
// integrations list, the Brennock sign-in and its reconnection marks, the tunnel
// account's sign-in of the Sharing wiring, and the cloud deploy's accounts and browser
// sign-in. Installed for the page while it lives.
//
// Every account, the cloud's "torvane-cloud" records included, is a record of the one
// integrations list. Without a cloud sign-in (a build without the cloud deploy) choosing
// the cloud tile reports that as the sign-in's error instead of opening anything.
class IntegrationSettingsWiring final : public IntegrationServices {
    Q_OBJECT
public:
    struct Setup {
        tunnel::LantaroPlatform* lantaro = nullptr;
        std::function<void(const QUrl&)> openUrl;
        std::function<void(const QString&)> track;
        // The cloud deploy's sign-in; it outlives the wiring.
        cloud::CloudSignIn* cloudSignIn = nullptr;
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
    void cancelPendingBrennockSignIn() override;
    void failPendingCloudSignIn() override;
    // The listener closes with the sign-in that failPendingCloudSignIn cancels.
    void stopCloudListener() override {}
    void setCloudIdle() override;
    void resetLantaroStatus() override;
    void trackEvent(const QString& name) override;
    void sendEvent(const QString& name) override;

private:
    Setup m_setup;
    BrennockSignIn* m_brennock = nullptr;
};

} // namespace zenk
