/*
 * Takes a site from sign-in to a finished deploy by running the cloud tool in a shell and
 * following it on two channels. Text arrives as shell events and goes through appendOutput(),
 * while questions and the exit report arrive through a PromptBridge session named by a token made
 * for that run. deploy() signs in first when no token is saved; ship() then starts the run, and
 * finish() closes it for whichever end signal comes first. Link answers sit in a cache shared by
 * the controllers, keyed by site folder, so a new controller can show the last known state at
 * once.
 */
#include "integrations/cloud/CloudDeployController.h"

#include "api/PromptBridge.h"
#include "core/Shell.h"
#include "integrations/cloud/CloudAccounts.h"
#include "integrations/cloud/CloudDeployText.h"

#include <QCoreApplication>
#include <QHash>
#include <QMetaObject>
#include <QUuid>

namespace zenk::cloud {

namespace {

// One cached lookup answer. resolvedAt is when the answer arrived, by the injected clock, and its
// age is measured from there.
struct LinkStatus {
    bool linked = false;
    std::optional<QString> url;
    QDateTime resolvedAt;
};

// The cache has no lock, so it must be touched on the main thread alone. That includes the
// lookUpLink callback, which inserts into it.
QHash<QString, LinkStatus>& linkCache()
{
    static QHash<QString, LinkStatus> cache;
    return cache;
}

const QString kConnecting = QStringLiteral("Connecting to Torvane Cloud…");
const QString kNotLocated = QStringLiteral("The Torvane Cloud CLI could not be located.");
const QString kUnrenderable = QStringLiteral("Zenk could not render a Cloud prompt.");
// Must stay a prefix of the notice built in finish(): appendOutput() recognises that notice by
// this start and may replace it with a better message.
const QLatin1String kNoOutput("The Cloud CLI exited without output");

} // namespace

void CloudDeployController::clearLinkCache()
{
    linkCache().clear();
}

CloudDeployController::CloudDeployController(QString siteName, QString sitePath, CloudDeployServices services,
                                             QObject* parent)
    : QObject(parent),
      m_siteName(std::move(siteName)),
      m_sitePath(std::move(sitePath)),
      m_services(std::move(services)),
      m_stepLabel(kConnecting),
      m_self(std::make_shared<QPointer<CloudDeployController>>(this))
{
    // refreshLinkStatus() calls the clock without testing it, so an empty one is filled in here.
    if (!m_services.now) m_services.now = [] { return QDateTime::currentDateTimeUtc(); };
    m_connected = m_services.accounts && !m_services.accounts->accessTokens().isEmpty();
    // The cached answer is taken whatever its age; refreshLinkStatus() is where expiry is checked.
    if (const auto it = linkCache().constFind(m_sitePath); it != linkCache().constEnd()) {
        m_linked = it->linked;
        m_deployedURL = it->url;
    }
    if (m_services.accounts)
        connect(m_services.accounts, &CloudAccounts::changed, this, &CloudDeployController::accountsChanged);
}

CloudDeployController::~CloudDeployController()
{
    *m_self = nullptr;
    // A run that outlives its view keeps going; only its questions lose their answerer.
    endRun();
}

// Also false once endRun() has released the shell, even if its process is still winding down.
bool CloudDeployController::isShellRunning() const
{
    return m_shell && m_shell->isRunning();
}

void CloudDeployController::accountsChanged()
{
    if (!m_services.accounts || m_services.accounts->accessTokens().isEmpty()) {
        m_connected = false;
        emit changed();
        return;
    }
    // Runs on the step from no account to some account. The test has to come before m_connected is
    // set, or a new account would never trigger the lookup.
    if (!m_connected) refreshLinkStatus(true);
    m_connected = true;
    if (m_phase == Phase::connecting) {
        m_phase = Phase::idle;
        // The flag is set by deploy() when it had to send the user to sign in first. It is cleared
        // before ship() so that a later account change does not start another run.
        if (m_deployAfterConnect) {
            m_deployAfterConnect = false;
            ship();
        }
    }
    emit changed();
}

void CloudDeployController::connectAccount()
{
    m_errorMessage.reset();
    m_phase = Phase::connecting;
    emit changed();
    if (m_services.startSignIn) m_services.startSignIn();
}

void CloudDeployController::deploy()
{
    if (m_phase == Phase::deploying) return;
    if (m_services.accounts && !m_services.accounts->accessTokens().isEmpty()) {
        m_connected = true;
        m_deployAfterConnect = false;
        ship();
        return;
    }
    m_deployAfterConnect = true;
    connectAccount();
}

void CloudDeployController::resetStepTracker()
{
    m_tracker = CloudDeployStepTracker();
    m_stepLabel = kConnecting;
    m_stage = CloudDeployStepTracker::Stage::preparing;
    m_stepElapsed.reset();
    m_deployDuration.reset();
}

void CloudDeployController::ship()
{
    if (m_phase == Phase::deploying) return;
    if (!m_services.accounts || m_services.accounts->accessTokens().isEmpty()) {
        m_connected = false;
        emit changed();
        return;
    }
    // The tool's configuration is written before the run so that it starts with the currently
    // saved tokens.
    if (m_services.writeConfig) m_services.writeConfig();
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    QString why;
    const auto command = m_services.runnerCommand ? m_services.runnerCommand(token, &why) : std::nullopt;
    // Nothing of the new run has been stored yet, so there is no session or shell to undo. The
    // detailed reason goes to the log and the user sees the general text.
    if (!command) {
        if (!why.isEmpty()) qWarning().noquote() << why;
        m_errorMessage = kNotLocated;
        m_phase = Phase::failed;
        emit changed();
        return;
    }
    m_token = token;
    m_output.clear();
    m_rawOutput.clear();
    m_exitCode.reset();
    m_errorMessage.reset();
    m_pending.reset();
    m_fallbackExitCode = 0;
    resetStepTracker();
    m_phase = Phase::deploying;

    // The handlers capture the shared pointer instead of `this`, since they may be called after
    // the controller is gone.
    const auto self = m_self;
    PromptBridge::NativeHandlers handlers;
    handlers.onPrompt = [self](const QJsonObject& payload) {
        const auto request = CloudPromptRequest::fromPayload(payload);
        // Runs on the API server's thread: only hand the question to the main thread.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, request] {
            CloudDeployController* c = self->data();
            if (!c) return;
            if (request) {
                c->m_pending = request;
                emit c->changed();
            } else {
                c->m_errorMessage = kUnrenderable;
                c->appendOutput(QStringLiteral("\n") + kUnrenderable + QStringLiteral("\n"));
            }
        }, Qt::QueuedConnection);
        return request.has_value();
    };
    handlers.onExit = [self](int code, const std::optional<QString>& reason) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, code, reason] {
            if (CloudDeployController* c = self->data()) c->finish(code, reason);
        }, Qt::QueuedConnection);
    };
    // Registered before the process starts, so its first question already finds a handler.
    PromptBridge::shared().registerSession(token, m_siteName, std::move(handlers));
    if (m_services.track) m_services.track(QStringLiteral("devtools_cloud_ship"));

    m_shell = m_services.makeShell ? m_services.makeShell() : std::make_unique<Shell>();
    connect(m_shell.get(), &Shell::event, this, &CloudDeployController::handleShellEvent);
    emit changed();
    m_shell->run(command->argv, m_sitePath, command->environment);
}

void CloudDeployController::handleShellEvent(const ShellEvent& event)
{
    switch (event.kind) {
    case ShellEvent::Kind::Output:
    case ShellEvent::Kind::Error: appendOutput(event.text); break;
    // A failure status is kept until the Stopped event, which ends the run. Failed with status 3
    // and then Stopped gives finish(3); Stopped alone gives finish(0).
    case ShellEvent::Kind::Failed: m_fallbackExitCode = event.status; break;
    case ShellEvent::Kind::Stopped: finish(m_fallbackExitCode, std::nullopt); break;
    case ShellEvent::Kind::Started: break;
    }
}

void CloudDeployController::appendOutput(const QString& chunk)
{
    m_output = CloudDeployText::applyTerminalText(chunk, std::move(m_output));
    // With a cap of 1048576, a text of 1048600 characters gives a cut at 24. A newline at 40 moves
    // the cut to 41, so the text starts on a whole line; if the next newline were at 5000, the cut
    // would stay at 24, inside a line.
    if (m_output.size() > kOutputCap) {
        // Keep the newest text, from a line start when one is near.
        qsizetype cut = m_output.size() - kOutputCap;
        const qsizetype nl = m_output.indexOf(QLatin1Char('\n'), cut);
        if (nl >= 0 && nl - cut < 4096) cut = nl + 1;
        m_output.remove(0, cut);
    }
    // The unrendered text is what the failure, address and duration searches read, so they see at
    // most the last kRawOutputCap characters.
    m_rawOutput += chunk;
    if (m_rawOutput.size() > kRawOutputCap) m_rawOutput.remove(0, m_rawOutput.size() - kRawOutputCap);
    if (const auto state = m_tracker.feed(chunk)) {
        m_stepLabel = state->label;
        m_stage = state->stage;
        m_stepElapsed = state->elapsed;
    }
    // Text can still arrive after the run has failed, and may then explain the failure. It fills
    // an empty message or replaces the no-output notice, but leaves a more specific message alone.
    if (m_phase == Phase::failed && m_exitCode && *m_exitCode >= 1 && *m_exitCode != 130) {
        const auto failure = CloudDeployText::failureMessage(m_rawOutput);
        if (failure && (!m_errorMessage || m_errorMessage->startsWith(kNoOutput))) m_errorMessage = failure;
    }
    emit changed();
}

void CloudDeployController::answerPrompt(const QJsonValue& value, bool cancelled)
{
    if (!m_pending) return;
    // The answer goes out before m_pending is cleared, because the request id lives in it. A
    // second answer to the same question finds nothing pending and is dropped.
    PromptBridge::shared().respond(m_pending->requestId, value, cancelled);
    m_pending.reset();
    emit changed();
    if (cancelled) stop();
}

void CloudDeployController::stop()
{
    if (m_shell && m_shell->isRunning()) m_shell->stop();
    // Needs the token, which finish() clears through endRun().
    if (m_token) PromptBridge::shared().cancelPending(*m_token);
    finish(-1, std::nullopt);
}

void CloudDeployController::finish(int exitCode, const std::optional<QString>& message)
{
    // The bridge's exit report, the shell's Stopped event and stop() can all end one run. The
    // first to arrive moves the phase on, and the others return here.
    if (m_phase != Phase::deploying) return;
    m_exitCode = exitCode;
    m_phase = exitCode == 0 ? Phase::finished : Phase::failed;
    m_pending.reset();
    if (m_phase == Phase::failed) {
        // An error noted during the run is kept; next comes the reason from the bridge, then one
        // searched for in the output. Exit codes -1, as passed by stop(), and 130 skip that search
        // and the notice below.
        if (!m_errorMessage) {
            if (message) m_errorMessage = message;
            else if (exitCode >= 1 && exitCode != 130) m_errorMessage = CloudDeployText::failureMessage(m_rawOutput);
        }
        if (exitCode > 0 && exitCode != 130 && CloudDeployText::isBlankOutput(m_rawOutput)) {
            const QString notice = QStringLiteral("The Cloud CLI exited without output (exit %1).").arg(exitCode);
            if (!m_errorMessage) m_errorMessage = notice;
            m_output += notice + QLatin1Char('\n');
        }
    }
    endRun();
    if (exitCode == 0) {
        m_deployDuration = CloudDeployText::deployDuration(m_rawOutput);
        if (const auto url = CloudDeployText::deployedURL(m_rawOutput)) m_deployedURL = url;
        refreshLinkStatus(true);
    }
    emit changed();
}

// Can be called again without harm, as the token and the shell are both given up the first time.
void CloudDeployController::endRun()
{
    if (m_token) {
        PromptBridge::shared().unregisterSession(*m_token);
        m_token.reset();
    }
    if (m_shell) {
        // finish() may be running inside this shell's own event signal, so the object must not be
        // deleted directly here.
        m_shell->disconnect(this);
        // The Shell must outlive its process's watcher; hand it to the event loop.
        Shell* shell = m_shell.release();
        if (shell->isRunning()) {
            // The shell is its own context object, so this connection survives the controller.
            connect(shell, &Shell::event, shell, [shell](const ShellEvent& e) {
                if (e.kind == ShellEvent::Kind::Stopped) shell->deleteLater();
            });
        } else {
            shell->deleteLater();
        }
    }
}

void CloudDeployController::reset()
{
    // Refused during a run, which would otherwise go on behind an idle phase.
    if (m_phase != Phase::finished && m_phase != Phase::failed) return;
    m_phase = Phase::idle;
    m_output.clear();
    m_exitCode.reset();
    m_errorMessage.reset();
    resetStepTracker();
    refreshLinkStatus(true);
    emit changed();
}

void CloudDeployController::refreshLinkStatus(bool force)
{
    m_connected = m_services.accounts && !m_services.accounts->accessTokens().isEmpty();
    if (!m_connected) {
        m_linked = false;
        m_deployedURL.reset();
        emit changed();
        return;
    }
    const QDateTime now = m_services.now();
    if (!force) {
        const auto it = linkCache().constFind(m_sitePath);
        // An answer 299 seconds old is reused, one 300 seconds old is looked up again. `force`
        // skips this reading of the cache, but the new answer is stored either way.
        if (it != linkCache().constEnd() && it->resolvedAt.secsTo(now) < kLinkCacheSeconds) {
            m_linked = it->linked;
            m_deployedURL = it->url;
            emit changed();
            return;
        }
    }
    if (!m_services.lookUpLink) return;
    const auto self = m_self;
    const QString path = m_sitePath;
    const auto clock = m_services.now;
    // Path and clock are copied so that the answer can be cached even if the controller has been
    // destroyed in the meantime.
    m_services.lookUpLink(path, [self, path, clock](bool linked, std::optional<QString> url) {
        linkCache().insert(path, LinkStatus{linked, url, clock()});
        if (CloudDeployController* c = self->data()) {
            c->m_linked = linked;
            c->m_deployedURL = url;
            emit c->changed();
        }
    });
}

} // namespace zenk::cloud
