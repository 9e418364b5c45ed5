#pragma once

#include "settings/IntegrationSettingsModel.h"

#include <QUrl>

#include <functional>

namespace zenk {

class BrennockSignIn;
namespace tunnel {
class LantaroSignIn;
}
namespace cloud {
class CloudAccounts;
class CloudSignIn;
} // namespace cloud

// The Integrations page's services in the running application: the saved accounts of the
// integrations list, the Brennock sign-in and its reconnection marks, the tunnel
// account's sign-in of the Sharing wiring, and the cloud deploy's accounts and browser
// sign-in. Installed for the page while it lives.
//
// The cloud accounts live in the cloud deploy's own file (the deploy reads its tokens
// there), so the page lists them beside the integrations list's records, as
// "torvane-cloud" rows, and removes them from that file. Without a cloud sign-in (a build
// without the cloud deploy) choosing the cloud tile reports that as the sign-in's error
// instead of opening anything.
class IntegrationSettingsWiring final : public IntegrationServices {
    Q_OBJECT
public:
    struct Setup {
        tunnel::LantaroSignIn* lantaro = nullptr;
        std::function<void(const QUrl&)> openUrl;
        std::function<void(const QString&)> track;
        // The cloud deploy's sign-in and saved accounts; both or neither. They outlive the
        // wiring.
        cloud::CloudSignIn* cloudSignIn = nullptr;
        cloud::CloudAccounts* cloudAccounts = nullptr;
    };
    explicit IntegrationSettingsWiring(Setup setup, QObject* parent = nullptr);
    ~IntegrationSettingsWiring() override;

    static QString cloudUnavailableText();
    // The page's id of a saved cloud account: its own id when that is a UUID (as the
    // sign-in makes them), else a name-based UUID of it, the same on every call.
    static QUuid cloudRowId(const QString& accountId);

    QList<IntegrationAccount> accounts() const override;
    QSet<QUuid> reconnectRequired() const override;
    void connectBrennock(const std::optional<IntegrationAccount>& account) override;
    void connectCloud() override;
    void connectLantaro() override;
    void disconnectLantaro(const IntegrationAccount& account) override;
    void removeIntegration(const IntegrationAccount& account) override;
    void failPendingCloudSignIn() override;
    void stopCloudListener() override {}
    void setCloudIdle() override;
    void resetLantaroStatus() override;
    void trackEvent(const QString& name) override;
    void sendEvent(const QString& name) override;

private:
    QList<IntegrationAccount> cloudRows() const;

    Setup m_setup;
    BrennockSignIn* m_brennock = nullptr;
};

} // namespace zenk
