#include "shell/StudioShareSeams.h"

#include "integrations/tunnel/LantaroCli.h"
#include "integrations/tunnel/LantaroShare.h"
#include "shell/SharingWiring.h"
#include "sites/KestroSiteLoader.h"

#ifdef ZENK_HAS_CLOUD_DEPLOY
#include "integrations/cloud/CloudAccounts.h"
#include "integrations/cloud/CloudSignIn.h"
#include "shell/CloudWiring.h"
#endif

#include <QPointer>
#include <QThread>
#include <QThreadPool>

namespace zenk {

namespace {

using sitepanel::TunnelShare;
using tunnel::LantaroShareController;

// Runs `job` on `target`'s thread and waits for it; at once when already there.
void onThreadOf(QObject* target, const std::function<void()>& job)
{
    if (QThread::currentThread() == target->thread()) job();
    else QMetaObject::invokeMethod(target, job, Qt::BlockingQueuedConnection);
}

TunnelShare::State stateOf(const LantaroShareController& share)
{
    using Phase = LantaroShareController::Phase;
    TunnelShare::State state;
    const Phase phase = share.phase();
    state.running = phase == Phase::starting || phase == Phase::running || phase == Phase::stopping;
    if (phase == Phase::running && !share.phaseText().isEmpty()) state.sharedUrl = share.phaseText();
    state.dashboardUrl = share.dashboardURL();
    if (phase == Phase::failed) state.error = share.phaseText();
    return state;
}

QString tunnelErrorText(const tunnel::LantaroError& error)
{
    if (!error.payload.trimmed().isEmpty()) return error.payload.trimmed();
    switch (error.kind) {
    case tunnel::LantaroErrorKind::missingPHPbinary: return QStringLiteral("No PHP version from 8.2 to 8.5 is installed to run the tunnel client");
    case tunnel::LantaroErrorKind::tokenSaveFailed: return QStringLiteral("The tunnel client did not save the token");
    case tunnel::LantaroErrorKind::jsonDecodingFailed: return QStringLiteral("The tunnel client's answer could not be read");
    case tunnel::LantaroErrorKind::invalidConfigurationData: return QStringLiteral("The tunnel client's configuration could not be read");
    }
    return QStringLiteral("The tunnel client failed");
}

class StudioTunnelShare final : public TunnelShare {
public:
    explicit StudioTunnelShare(SharingWiring& wiring) : m_wiring(&wiring), m_bin(wiring.binFolder()) {}

    State state(const QString& siteKey) override
    {
        State state;
        withController(siteKey, [&state](LantaroShareController& share) { state = stateOf(share); });
        return state;
    }

    std::shared_ptr<void> observe(const QString& siteKey, std::function<void(const State&)> changed) override
    {
        auto connection = std::make_shared<QMetaObject::Connection>();
        withController(siteKey, [&](LantaroShareController& share) {
            *connection = QObject::connect(&share, &LantaroShareController::changed, &share,
                                           [&share, changed] { changed(stateOf(share)); });
        });
        QPointer<SharingWiring> wiring = m_wiring;
        // Dropping the handle ends the observation, on the wiring's thread.
        return std::shared_ptr<void>(new int(0), [connection, wiring](int* p) {
            delete p;
            if (wiring) QMetaObject::invokeMethod(wiring.data(), [connection] { QObject::disconnect(*connection); });
        });
    }

    void readConfig(std::function<void(const Config&)> done) override
    {
        const QString bin = m_bin;
        QThreadPool::globalInstance()->start([bin, done] {
            Config config;
            std::optional<tunnel::LantaroConfiguration> read;
            if (const auto php = tunnel::LantaroCli::phpBinary(bin))
                if (auto loaded = tunnel::LantaroCli(*php, bin).loadConfiguration()) read = *loaded;
            // Without a PHP to ask the client, the last answer it gave stands.
            if (!read) read = tunnel::LantaroConfiguration::cached();
            if (read) config = {read->connected(), read->plan};
            done(config);
        });
    }

    void storeToken(const QString& token, std::function<void(const std::optional<QString>&)> done) override
    {
        const QString bin = m_bin;
        QThreadPool::globalInstance()->start([bin, token, done] {
            const auto php = tunnel::LantaroCli::phpBinary(bin);
            if (!php) return done(tunnelErrorText({tunnel::LantaroErrorKind::missingPHPbinary, {}}));
            const auto stored = tunnel::LantaroCli(*php, bin).setToken(token);
            done(stored ? std::nullopt : std::optional<QString>(tunnelErrorText(stored.error())));
        });
    }

    void start(const QString& siteKey) override
    {
        withController(siteKey, [](LantaroShareController& share) { share.start(); });
    }
    void stop(const QString& siteKey) override
    {
        withController(siteKey, [](LantaroShareController& share) { share.stop(); });
    }

private:
    // The site's controller (made for its folder and address on first use), on the
    // wiring's thread; nothing when the key names no site or the wiring is gone.
    void withController(const QString& siteKey, const std::function<void(LantaroShareController&)>& job)
    {
        const KestroSitePtr site = KestroSiteLoader().siteNamed(siteKey);
        if (!site || !m_wiring) return;
        const QString path = site->path();
        const QString url = site->url();
        QPointer<SharingWiring> wiring = m_wiring;
        onThreadOf(wiring.data(), [&] {
            if (!wiring) return;
            if (LantaroShareController* share = wiring->shareController(path, url)) job(*share);
        });
    }

    QPointer<SharingWiring> m_wiring;
    QString m_bin;
};

#ifdef ZENK_HAS_CLOUD_DEPLOY
class StudioCloudShip final : public sitepanel::CloudShip {
public:
    explicit StudioCloudShip(CloudWiring& wiring) : m_wiring(&wiring) {}
    bool connected() override
    {
        bool any = false;
        QPointer<CloudWiring> wiring = m_wiring;
        if (wiring) onThreadOf(wiring.data(), [&] { any = wiring && !wiring->accounts().accounts().isEmpty(); });
        return any;
    }
    void signIn() override
    {
        QPointer<CloudWiring> wiring = m_wiring;
        if (wiring) QMetaObject::invokeMethod(wiring.data(), [wiring] {
            if (wiring && !wiring->signIn().isBusy()) wiring->signIn().connectAccount();
        });
    }

private:
    QPointer<CloudWiring> m_wiring;
};
#endif

} // namespace

std::shared_ptr<sitepanel::TunnelShare> makeStudioTunnelShare(SharingWiring& wiring)
{
    return std::make_shared<StudioTunnelShare>(wiring);
}

#ifdef ZENK_HAS_CLOUD_DEPLOY
std::shared_ptr<sitepanel::CloudShip> makeStudioCloudShip(CloudWiring& wiring)
{
    return std::make_shared<StudioCloudShip>(wiring);
}
#endif

} // namespace zenk
