#include "shell/StudioShareSeams.h"

#include "integrations/tunnel/LantaroCli.h"
#include "integrations/tunnel/LantaroShare.h"
#include "shell/SharingWiring.h"
#include "sites/KestroSiteLoader.h"

#ifdef ZENK_HAS_CLOUD_DEPLOY
#include "integrations/cloud/CloudAccounts.h"
#include "integrations/cloud/CloudCli.h"
#include "integrations/cloud/CloudDeployStepTracker.h"
#include "integrations/cloud/CloudDeployText.h"
#include "integrations/cloud/CloudSignIn.h"
#include "shell/CloudWiring.h"

#include <QNetworkAccessManager>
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

const QString kNoPhpForTheClient = QStringLiteral("No PHP 8.2–8.5 installed for Lantaro");

// What a studio page shows for a failure of the tunnel client.
QString tunnelErrorText(const tunnel::LantaroError& error)
{
    switch (error.kind) {
    case tunnel::LantaroErrorKind::missingPHPbinary: return kNoPhpForTheClient;
    case tunnel::LantaroErrorKind::tokenSaveFailed:
        return error.payload.trimmed().isEmpty() ? QStringLiteral("Saving the token failed") : error.payload.trimmed();
    case tunnel::LantaroErrorKind::jsonDecodingFailed:
        return QStringLiteral("Couldn't parse Lantaro response: ") + error.payload.trimmed();
    case tunnel::LantaroErrorKind::invalidConfigurationData: return QStringLiteral("Couldn't read the Lantaro configuration");
    }
    return QStringLiteral("Saving the token failed");
}

class StudioTunnelShare final : public TunnelShare {
public:
    explicit StudioTunnelShare(SharingWiring& wiring) : m_wiring(&wiring), m_bin(wiring.binFolder()) {}

    bool hasSite(const QString& siteKey) override { return KestroSiteLoader().siteNamed(siteKey) != nullptr; }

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

    void readConfig(std::function<void(const ConfigRead&)> done) override
    {
        const QString bin = m_bin;
        QThreadPool::globalInstance()->start([bin, done] {
            // Without a PHP to run the client nothing can be known: said so, rather than
            // answered from an old answer.
            const auto php = tunnel::LantaroCli::phpBinary(bin);
            if (!php) return done(std::unexpected(kNoPhpForTheClient));
            Config config;
            if (const auto loaded = tunnel::LantaroCli(*php, bin).loadConfiguration())
                config = {loaded->connected(), loaded->plan};
            done(config);
        });
    }

    void storeToken(const QString& token, std::function<void(const std::optional<QString>&)> done) override
    {
        const QString bin = m_bin;
        QThreadPool::globalInstance()->start([bin, token, done] {
            const auto php = tunnel::LantaroCli::phpBinary(bin);
            if (!php) return done(kNoPhpForTheClient);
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
QString stageName(cloud::CloudDeployStepTracker::Stage stage)
{
    switch (stage) {
    case cloud::CloudDeployStepTracker::Stage::preparing: return QStringLiteral("preparing");
    case cloud::CloudDeployStepTracker::Stage::building: return QStringLiteral("building");
    case cloud::CloudDeployStepTracker::Stage::releasing: return QStringLiteral("releasing");
    }
    return QStringLiteral("preparing");
}

sitepanel::CloudShip::Step stepOf(const cloud::CloudDeployStepTracker::State& state)
{
    return {state.label, stageName(state.stage), state.elapsed};
}

class StudioStepTracker final : public sitepanel::CloudShip::StepTracker {
public:
    std::optional<sitepanel::CloudShip::Step> feed(const QString& chunk) override
    {
        const auto state = m_tracker.feed(chunk);
        return state ? std::optional(stepOf(*state)) : std::nullopt;
    }
    sitepanel::CloudShip::Step current() const override { return stepOf(m_tracker.current()); }

private:
    cloud::CloudDeployStepTracker m_tracker;
};

class StudioCloudShip final : public sitepanel::CloudShip {
public:
    explicit StudioCloudShip(CloudWiring& wiring)
        : m_wiring(&wiring), m_setup(wiring.setup()), m_network(new QNetworkAccessManager(&wiring))
    {
    }
    bool connected() override { return !accessTokens().isEmpty(); }
    void signIn() override
    {
        QPointer<CloudWiring> wiring = m_wiring;
        if (wiring) QMetaObject::invokeMethod(wiring.data(), [wiring] {
            if (wiring && !wiring->signIn().isBusy()) wiring->signIn().connectAccount();
        });
    }

    void writeConfig() override { cloud::CloudCli::writeConfig(m_setup.home, accessTokens()); }

    std::optional<RunnerCommand> runnerCommand(const QString& token) override
    {
        std::optional<quint16> port;
        QPointer<CloudWiring> wiring = m_wiring;
        if (wiring && m_setup.apiPort) onThreadOf(wiring.data(), [&] { port = m_setup.apiPort(); });
        if (!port) {
            qWarning().noquote() << "[CloudCLI] the local API is not listening, so the Cloud CLI could not ask its questions";
            return std::nullopt;
        }
        QString why;
        const auto command = cloud::CloudCli::runnerCommand(m_setup.binFolder, m_setup.resourcesFolder, *port, token, &why,
                                                            m_setup.secretFile);
        if (!command) {
            qWarning().noquote() << why;
            return std::nullopt;
        }
        RunnerCommand out;
        out.argv = command->argv;
        QStringList names = command->environment.keys();
        names.sort();
        for (const QString& name : names) out.environment.append({name, command->environment.value(name)});
        return out;
    }

    std::unique_ptr<StepTracker> stepTracker() override { return std::make_unique<StudioStepTracker>(); }

    std::optional<QString> failureMessage(const QString& output) override { return cloud::CloudDeployText::failureMessage(output); }
    bool hasNoVisibleOutput(const QString& output) override { return cloud::CloudDeployText::isBlankOutput(output); }
    std::optional<QString> deployDuration(const QString& output) override { return cloud::CloudDeployText::deployDuration(output); }
    std::optional<QString> deployedURL(const QString& output) override { return cloud::CloudDeployText::deployedURL(output); }

    std::optional<QString> gitRemoteURL(const QString& folder) override
    {
        return cloud::CloudCli::gitRemoteURL(folder, cloud::CloudEndpoints::gitHost());
    }

    void lookUpLink(const QString& remote, std::function<void(std::optional<Link>)> done) override
    {
        const QStringList tokens = accessTokens();
        QPointer<QNetworkAccessManager> network = m_network;
        if (!network || tokens.isEmpty()) return done(std::nullopt);
        // The lookup answers on the wiring's thread (the manager lives there); no window
        // of the Studio owns it, so it runs to its end.
        QMetaObject::invokeMethod(network.data(), [network, tokens, remote, done] {
            if (!network) return done(std::nullopt);
            cloud::CloudCli::resolveApplication(cloud::CloudEndpoints::cloudBase(), tokens, remote, {},
                                                [done](std::optional<cloud::CloudApplicationMatch> match) {
                                                    done(match ? std::optional(Link{match->url}) : std::nullopt);
                                                });
        });
    }

private:
    QStringList accessTokens()
    {
        QStringList tokens;
        QPointer<CloudWiring> wiring = m_wiring;
        if (wiring) onThreadOf(wiring.data(), [&] { tokens = wiring ? wiring->accounts().accessTokens() : QStringList(); });
        return tokens;
    }

    QPointer<CloudWiring> m_wiring;
    const CloudWiring::Setup m_setup;
    QPointer<QNetworkAccessManager> m_network;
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
