/*
 * Ships a site by running the cloud command in a sidecar terminal and reading its progress and
 * outcome from the terminal's output. `ship` registers a token for the runner's questions,
 * replaces the terminal and sends the command; `output` then keeps the tail and feeds the step
 * tracker until `finish` reports the end. The `CloudShip` a run began with is held in `m_runSeam`,
 * so its token is dropped at the bridge that knows it. Output can arrive after the exit, so a
 * failed run's tail is searched a second time a little later.
 */
#include "studio/sitepanel/CloudShipRun.h"

#include "studio/DevtoolsOrchestrator.h"
#include "studio/StudioJson.h"
#include "studio/runners/RunnerText.h"

#include <QJsonValue>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QUuid>

namespace zenk::sitepanel {

using studiojson::flag;
using studiojson::text;

// Names stand unquoted before the `=`, so an entry whose name isn't a plain shell identifier, such
// as "MY-VAR", is left out; values and arguments are quoted. The leading `clear` gives `output`
// the erase sequence it waits for.
QString cloudRunnerCommandLine(const CloudShip::RunnerCommand& command)
{
    static const QRegularExpression name(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    QStringList words;
    for (const auto& [key, value] : command.environment)
        if (name.match(key).hasMatch()) words << key + QLatin1Char('=') + runners::shellQuote(value);
    for (const QString& argument : command.argv) words << runners::shellQuote(argument);
    return QStringLiteral("clear && ") + words.join(QLatin1Char(' '));
}

// Index of the first ESC[2J, or of the first ESC[3J when there is none, or -1. For "old" followed
// by ESC[2J it is 3, so the erase itself stays in what is passed on.
qsizetype eraseDisplayAt(const QString& chunk)
{
    const qsizetype at = chunk.indexOf(QLatin1String("\x1b[2J"));
    return at >= 0 ? at : chunk.indexOf(QLatin1String("\x1b[3J"));
}

CloudShipRun::CloudShipRun(DevtoolsOrchestrator& orchestrator, std::weak_ptr<DevtoolsSession> session, SeamSource seam)
    : m_orchestrator(orchestrator), m_session(std::move(session)), m_seamSource(std::move(seam))
{
}

CloudShipRun::~CloudShipRun()
{
    // A run whose session goes leaves no token behind for the runner to ask under.
    if (m_token) dropToken();
}

// A run in progress keeps the `CloudShip` it started with, even if the source would now give
// another.
std::shared_ptr<CloudShip> CloudShipRun::seam() const
{
    if (m_running && m_runSeam) return m_runSeam;
    return m_seamSource ? m_seamSource() : nullptr;
}

void CloudShipRun::broadcast(const QJsonObject& message)
{
    if (auto session = m_session.lock()) session->broadcast(message);
}

bool CloudShipRun::send(const QJsonObject& message)
{
    return m_orchestrator.link().send(message);
}

void CloudShipRun::killTerminal()
{
    const auto session = m_session.lock();
    if (!session || !session->worktreeId()) return;
    send({{"type", "terminal.kill"}, {"worktreeId", *session->worktreeId()}, {"terminalId", kTerminal}});
}

void CloudShipRun::resetTracker()
{
    const auto ship = m_seamSource ? m_seamSource() : nullptr;
    m_tracker = ship ? ship->stepTracker() : nullptr;
}

// Needs `m_runSeam` to find the bridge the token was registered at, so callers reset that pointer
// only afterwards. Does nothing when no token is held.
void CloudShipRun::dropToken()
{
    if (!m_token) return;
    const auto ship = m_runSeam ? m_runSeam : seam();
    // Every question still waiting is answered as cancelled before the token goes.
    (ship ? ship->bridge() : PromptBridge::shared()).unregisterSession(*m_token);
    m_token.reset();
}

// A timer already started isn't stopped; it finds that the generation has moved on and does
// nothing.
void CloudShipRun::cancelSecondLook()
{
    ++m_secondLookGeneration;
    m_secondLookArmed = false;
}

QJsonObject CloudShipRun::stepObject(const CloudShip::Step& step)
{
    QJsonObject out{{"label", step.label}, {"stage", step.stage}};
    if (step.elapsed) out.insert("elapsed", *step.elapsed);
    return out;
}

void CloudShipRun::ship()
{
    const auto session = m_session.lock();
    if (!session) return;
    // Without a worktree the request is kept, and `worktreeKnown` takes it up once the site has
    // resolved.
    if (!session->worktreeId()) {
        m_pendingShip = true;
        session->resolveSite();
        return;
    }
    if (m_running) return;
    const auto ship = seam();
    if (!ship) return;
    if (!ship->connected()) {
        broadcast({{"type", "cloud.status"}, {"connected", false}, {"shipping", false}});
        return;
    }
    ship->writeConfig();
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const auto command = ship->runnerCommand(token);
    if (!command) {
        broadcast({{"type", "cloud.error"}, {"message", kNotLocated}});
        return;
    }
    // Registered before the command is sent, so that a question the runner asks straight away
    // already has its session.
    ship->bridge().registerSession(token, session->site);
    m_runSeam = ship;
    m_token = token;
    // Hides the shell's echo of the command line until the `clear` in front of it takes effect.
    m_suppressing = true;
    m_tail.clear();
    m_tracker = ship->stepTracker();
    m_reasonSent.reset();
    cancelSecondLook();

    killTerminal();
    // The killed terminal's exit report can arrive when the new run is already under way and would
    // pass for its end; `dropsExitReport` swallows one.
    m_staleExitPending = true;
    const QString worktree = *session->worktreeId();
    const bool sent = send({{"type", "run_script.run"}, {"worktreeId", worktree}, {"terminalId", kTerminal},
                            {"command", cloudRunnerCommandLine(*command)}});
    // `m_running` is still false here, so `finish` would return at once; what was set up is undone
    // by hand.
    if (!sent) {
        dropToken();
        m_runSeam.reset();
        m_suppressing = false;
        m_staleExitPending = false;
        return;
    }
    m_running = true;
    send({{"type", "terminal.spawn"}, {"worktreeId", worktree}, {"terminalId", kTerminal}, {"forceReplay", true}});
    if (m_orchestrator.environment().track) m_orchestrator.environment().track(QStringLiteral("devtools_cloud_ship"), {});
    broadcast({{"type", "cloud.status"}, {"connected", true}, {"shipping", true}});
}

void CloudShipRun::worktreeKnown()
{
    const auto session = m_session.lock();
    if (!m_pendingShip || !session || !session->worktreeId()) return;
    m_pendingShip = false;
    ship();
}

// The first caller ends the run and later ones return at once, so a real exit report after a
// cancel changes nothing. `m_runSeam` is left set, because `reportFailure` and `secondLook` still
// read the tail through it.
void CloudShipRun::finish(int exitCode, const std::optional<QString>& message)
{
    if (!m_running) return;
    m_running = false;
    m_suppressing = false;
    m_staleExitPending = false;
    const auto ship = m_runSeam;
    dropToken();

    QJsonObject exited{{"type", "cloud.exited"}, {"exitCode", exitCode}};
    if (exitCode == 0 && ship) {
        if (const auto duration = ship->deployDuration(m_tail)) exited.insert("duration", *duration);
        if (const auto url = ship->deployedURL(m_tail)) exited.insert("url", *url);
    }
    broadcast(exited);

    // A reason given by the caller replaces the search of the tail, so no second look is armed.
    if (message) {
        cancelSecondLook();
        m_reasonSent = *message;
        broadcast({{"type", "cloud.error"}, {"message", *message}});
        if (exitCode == -1) killTerminal();
        else if (exitCode == 0) sendStatus();
        return;
    }
    // 130 is what `answer` passes when the user cancels a question, so it isn't reported as a
    // failure. -1 means the run was broken off from here, and its terminal may still be working.
    if (exitCode > 0 && exitCode != 130) reportFailure(exitCode);
    else if (exitCode == -1) killTerminal();
    else if (exitCode == 0) sendStatus();
}

// Takes the reason from the tail; if there is none and nothing visible was printed, a fixed
// sentence names the exit code. With visible output but no known reason, no error is sent yet and
// the second look may still find one.
void CloudShipRun::reportFailure(int exitCode)
{
    const auto ship = m_runSeam ? m_runSeam : seam();
    std::optional<QString> reason = ship ? ship->failureMessage(m_tail) : std::nullopt;
    if (!reason && ship && ship->hasNoVisibleOutput(m_tail))
        reason = QStringLiteral("The Cloud CLI exited without output (exit %1).").arg(exitCode);
    if (reason) {
        m_reasonSent = *reason;
        broadcast({{"type", "cloud.error"}, {"message", *reason}});
    }
    // Output written just before the exit may reach us after its report: look again.
    cancelSecondLook();
    m_secondLookArmed = true;
    // The timer acts only if this number still holds: armed at generation 5, it does nothing once
    // a new `ship` has raised it to 6.
    const quint64 generation = m_secondLookGeneration;
    std::weak_ptr<CloudShipRun> weak = weak_from_this();
    QTimer::singleShot(m_secondLookMs, &m_orchestrator, [weak, generation] {
        const auto self = weak.lock();
        if (!self || self->m_secondLookGeneration != generation) return;
        self->secondLook();
    });
}

void CloudShipRun::secondLook()
{
    m_secondLookArmed = false;
    const auto ship = m_runSeam ? m_runSeam : seam();
    const auto reason = ship ? ship->failureMessage(m_tail) : std::nullopt;
    // A second error goes out only when the later output changed the reason or gave the first one.
    if (!reason || reason == m_reasonSent) return;
    m_reasonSent = *reason;
    broadcast({{"type", "cloud.error"}, {"message", *reason}});
}

void CloudShipRun::cancel()
{
    if (m_running) finish(-1, std::nullopt);
}

// A response without "value" is passed on as null. It goes to the bridge before a cancel ends the
// run, since `finish` drops the token the question was asked under.
void CloudShipRun::answer(const QJsonObject& response)
{
    const QString requestId = text(response, QLatin1String("requestId"));
    if (requestId.isEmpty()) return;
    const bool cancelled = flag(response, QLatin1String("cancelled"));
    const QJsonValue value = response.contains(QLatin1String("value")) ? response.value(QLatin1String("value"))
                                                                         : QJsonValue(QJsonValue::Null);
    const auto ship = m_runSeam ? m_runSeam : seam();
    (ship ? ship->bridge() : PromptBridge::shared()).respond(requestId, value, cancelled);
    if (cancelled && m_running) finish(130, std::nullopt);
}

// Answers at once when not connected. Otherwise the remote URL is read in the background, the link
// is looked up and the message is posted back, so pages hear the status later; a site without a
// folder or remote counts as not linked.
void CloudShipRun::sendStatus()
{
    const auto session = m_session.lock();
    const auto ship = seam();
    if (!session || !ship) return;
    if (!ship->connected()) {
        broadcast({{"type", "cloud.status"}, {"connected", false}, {"shipping", m_running}});
        return;
    }
    const std::optional<QString> folder = session->resolvedSitePath();
    std::weak_ptr<CloudShipRun> weak = weak_from_this();
    QPointer<DevtoolsOrchestrator> orchestrator(&m_orchestrator);
    // Back on the orchestrator's thread: the run's own part of the status.
    auto deliver = [weak, orchestrator](bool linked, std::optional<QString> url) {
        if (!orchestrator) return;
        orchestrator->post([weak, linked, url] {
            const auto self = weak.lock();
            if (!self) return;
            QJsonObject status{{"type", "cloud.status"}, {"connected", true}, {"linked", linked}};
            if (linked && url) status.insert("url", *url);
            // Read at delivery, not when the status was asked for, so a run that began or ended
            // during the lookup is told correctly.
            status.insert("shipping", self->m_running);
            if (self->m_running)
                status.insert("step", stepObject(self->m_tracker ? self->m_tracker->current()
                                                                 : CloudShip::Step{kInitialStep, QStringLiteral("preparing"), {}}));
            self->broadcast(status);
        });
    };
    m_orchestrator.runInBackground(
        [ship, folder]() -> std::optional<QString> { return folder ? ship->gitRemoteURL(*folder) : std::nullopt; },
        [ship, deliver](std::optional<QString> remote) {
            if (!remote) return deliver(false, std::nullopt);
            ship->lookUpLink(*remote, [deliver](std::optional<CloudShip::Link> link) {
                deliver(link.has_value(), link ? link->url : std::nullopt);
            });
        });
}

// Returns what the pages' terminal should show, or none while the start is hidden. The tail and
// the tracker get hidden output too, and the tail goes on growing after the run has ended, which
// is what `secondLook` relies on.
std::optional<QString> CloudShipRun::output(const QString& chunk)
{
    m_tail += chunk;
    // Keeps the newest `kTailCap` characters and drops the oldest, since the reason for a failure
    // and the deployed address are looked for near the end.
    if (m_tail.size() > kTailCap) m_tail.remove(0, m_tail.size() - kTailCap);
    if (m_tracker) {
        if (const auto step = m_tracker->feed(chunk)) {
            QJsonObject message = stepObject(*step);
            message.insert("type", "cloud.step");
            broadcast(message);
        }
    }
    if (!m_suppressing) return chunk;
    const qsizetype at = eraseDisplayAt(chunk);
    if (at < 0) return std::nullopt;
    m_suppressing = false;
    return chunk.mid(at);
}

// True for one report after each start: the flag is cleared as it is read, so the next exit counts
// as the run's own.
bool CloudShipRun::dropsExitReport()
{
    if (!m_staleExitPending) return false;
    m_staleExitPending = false;
    return true;
}

// A page that attaches while a question is waiting hasn't seen it, so the question is broadcast
// again to all of the session's pages.
void CloudShipRun::pageAttached()
{
    if (!m_token) return;
    const auto ship = m_runSeam ? m_runSeam : seam();
    const auto payload = (ship ? ship->bridge() : PromptBridge::shared()).pendingPayload(*m_token);
    if (!payload) return;
    QJsonObject out = *payload;
    out.insert("type", "prompt.request");
    broadcast(out);
}

// Doesn't go through `finish`: with the connection gone there is no terminal to kill, and the
// cleared tail holds no reason to report. A kept ship request is forgotten as well, so it doesn't
// start by itself after a reconnect.
void CloudShipRun::sidecarWentAway()
{
    m_pendingShip = false;
    m_suppressing = false;
    m_staleExitPending = false;
    m_tail.clear();
    resetTracker();
    cancelSecondLook();
    if (!m_running) return;
    m_running = false;
    dropToken();
    m_runSeam.reset();
    broadcast({{"type", "cloud.exited"}, {"exitCode", -1}});
}

} // namespace zenk::sitepanel
