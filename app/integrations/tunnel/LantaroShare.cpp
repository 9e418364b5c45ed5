#include "integrations/tunnel/LantaroShare.h"

#include "platform/ChildDescriptors.h"
#include "platform/SerialQueue.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimer>

#include <csignal>
#include <mutex>

namespace zenk::tunnel {

namespace {
constexpr qsizetype kBufferLimit = 4096;

const QRegularExpression& escapes()
{
    static const QRegularExpression pattern(QStringLiteral("\\x1B\\[[0-9;?]*[ -/]*[@-~]"));
    return pattern;
}
} // namespace

// The output of the current run; touched only on the serial queue.
struct LantaroShareController::Scrape {
    QString buffer;
    std::optional<QString> sharedURL;
    std::optional<QString> dashboardURL;
};

LantaroShareController::LantaroShareController(QString siteURL, LantaroShareSetup setup, QObject* parent)
    : QObject(parent),
      m_siteURL(std::move(siteURL)),
      m_setup(std::move(setup)),
      m_queue(std::make_unique<SerialQueue>(QStringLiteral("zenk.lantaro-share"))),
      m_scrape(std::make_shared<Scrape>())
{
}

LantaroShareController::~LantaroShareController()
{
    if (m_process) {
        m_process->disconnect(this);
        kill();
        m_process->waitForFinished(2000);
    }
    m_queue.reset();   // joins the worker before the scrape state goes
}

bool LantaroShareController::isProcessRunning() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

qint64 LantaroShareController::processId() const
{
    return m_process ? m_process->processId() : 0;
}

void LantaroShareController::setPhase(Phase phase, const QString& text)
{
    m_phase = phase;
    m_phaseText = text;
    emit changed();
}

std::optional<QString> LantaroShareController::firstURL(const QString& label, const QString& text)
{
    const QRegularExpression pattern(QRegularExpression::escape(label) + QStringLiteral("\\s+(https?://[^\\s\\x1B]+)"));
    if (!pattern.isValid()) return std::nullopt;
    const auto m = pattern.match(text);
    if (!m.hasMatch()) return std::nullopt;
    return m.captured(1);
}

void LantaroShareController::start()
{
    if (m_phase == Phase::running || m_phase == Phase::starting || m_phase == Phase::stopping) return;
    if (!m_setup.accountConnected || !m_setup.accountConnected()) {
        setPhase(Phase::failed, QStringLiteral("No Lantaro account connected."));
        return;
    }
    const auto php = m_setup.php ? m_setup.php() : std::nullopt;
    if (!php) {
        setPhase(Phase::failed, QStringLiteral("Lantaro requires PHP 8.2–8.5 to be installed."));
        return;
    }
    m_dashboardURL.reset();
    m_generation = QUuid::createUuid();
    const QUuid generation = m_generation;
    auto state = m_scrape;
    m_queue->async([state] { *state = Scrape{}; });

    m_process = new QProcess(this);
    m_process->setProgram(*php);
    m_process->setArguments({m_setup.clientPath, QStringLiteral("share"), m_siteURL, QStringLiteral("--no-interaction")});
    if (!m_setup.workingFolder.isEmpty()) m_process->setWorkingDirectory(m_setup.workingFolder);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& item : m_setup.extraEnvironment) env.insert(item.section('=', 0, 0), item.section('=', 1));
    m_process->setProcessEnvironment(env);
    m_process->setStandardInputFile(QProcess::nullDevice());

    // One decoder per stream: a character split between two reads is kept, not lost.
    auto outDecoder = std::make_shared<QStringDecoder>(QStringDecoder::Utf8);
    auto errDecoder = std::make_shared<QStringDecoder>(QStringDecoder::Utf8);
    QPointer<QProcess> process = m_process;
    connect(m_process, &QProcess::readyReadStandardOutput, this, [this, process, outDecoder, generation] {
        if (process) scrape(outDecoder->decode(process->readAllStandardOutput()), generation);
    });
    connect(m_process, &QProcess::readyReadStandardError, this, [this, process, errDecoder, generation] {
        if (process) scrape(errDecoder->decode(process->readAllStandardError()), generation);
    });
    // For a client ended by a signal, QProcess gives the signal's number as the code.
    connect(m_process, &QProcess::finished, this, [this, generation](int code, QProcess::ExitStatus) {
        finish(code, generation);
    });
    connect(m_process, &QProcess::errorOccurred, this, [this, process, generation](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart || generation != m_generation) return;
        setPhase(Phase::failed, process ? process->errorString() : QStringLiteral("The tunnel client could not start."));
        finish(std::nullopt, generation);
    });
    setPhase(Phase::starting);
    // Started here on the main thread: there is no moment in which a stop could miss it.
    isolateChild(*m_process);
    m_process->start();
}

void LantaroShareController::scrape(const QString& piece, const QUuid& generation)
{
    if (piece.isEmpty()) return;
    QPointer<LantaroShareController> self(this);
    auto state = m_scrape;
    m_queue->async([self, state, piece, generation] {
        if (state->sharedURL && state->dashboardURL) return;
        state->buffer += piece;
        if (state->buffer.size() > kBufferLimit) state->buffer.remove(0, state->buffer.size() - kBufferLimit);
        const QString cleaned = QString(state->buffer).remove(escapes());
        if (!state->sharedURL) {
            if (auto url = firstURL(QStringLiteral("Public URL"), cleaned)) {
                state->sharedURL = url;
                QMetaObject::invokeMethod(QCoreApplication::instance(), [self, url = *url, generation] {
                    if (self && self->m_generation == generation && self->m_phase == Phase::starting)
                        self->setPhase(Phase::running, url);
                }, Qt::QueuedConnection);
            }
        }
        if (!state->dashboardURL) {
            if (auto url = firstURL(QStringLiteral("Dashboard"), cleaned)) {
                state->dashboardURL = url;
                QMetaObject::invokeMethod(QCoreApplication::instance(), [self, url = *url, generation] {
                    if (!self || self->m_generation != generation) return;
                    self->m_dashboardURL = url;
                    emit self->changed();
                }, Qt::QueuedConnection);
            }
        }
        if (state->sharedURL && state->dashboardURL) state->buffer.clear();
    });
}

QString LantaroShareController::exitMessage(int status)
{
    QString text;
    auto state = m_scrape;
    m_queue->sync([&] { text = QString(state->buffer).remove(escapes()).trimmed(); });
    if (!text.isEmpty()) return text.right(300);
    return QStringLiteral("lantaro share exited with code %1.").arg(status);
}

void LantaroShareController::finish(std::optional<int> exitStatus, const QUuid& generation)
{
    if (generation != m_generation) return;
    m_generation = QUuid::createUuid();
    if (m_process) {
        QProcess* process = m_process;
        m_process = nullptr;
        process->disconnect(this);
        if (process->state() == QProcess::NotRunning) process->deleteLater();
        else connect(process, &QProcess::finished, process, &QObject::deleteLater);
    }
    switch (m_phase) {
    case Phase::failed: break;
    case Phase::running:
    case Phase::starting:
        if (exitStatus && *exitStatus != 0) setPhase(Phase::failed, exitMessage(*exitStatus));
        else setPhase(Phase::idle);
        break;
    case Phase::idle:
    case Phase::stopping: setPhase(Phase::idle); break;
    }
    m_dashboardURL.reset();
    emit changed();
}

void LantaroShareController::stop()
{
    if (isProcessRunning()) {
        setPhase(Phase::stopping);
        const QUuid generation = m_generation;
        const qint64 pid = m_process->processId();
        m_process->terminate();
        QPointer<LantaroShareController> self(this);
        QTimer::singleShot(kStopGraceMs, this, [self, generation, pid] {
            if (self && self->m_generation == generation && self->isProcessRunning() && pid > 1)
                ::kill(pid_t(pid), SIGKILL);
        });
        return;
    }
    finish(std::nullopt, m_generation);
}

void LantaroShareController::kill()
{
    if (isProcessRunning() && m_process->processId() > 1) ::kill(pid_t(m_process->processId()), SIGKILL);
}

LantaroManager::LantaroManager(Factory factory, QObject* parent) : QObject(parent), m_factory(std::move(factory))
{
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &LantaroManager::killAll);
}

LantaroShareController* LantaroManager::controller(const QString& sitePath)
{
    if (auto* c = m_controllers.value(sitePath)) return c;
    LantaroShareController* c = m_factory(sitePath, this);
    m_controllers.insert(sitePath, c);
    return c;
}

void LantaroManager::stopAllShares()
{
    for (auto* c : std::as_const(m_controllers)) {
        const auto p = c->phase();
        if (p == LantaroShareController::Phase::running || p == LantaroShareController::Phase::starting
            || p == LantaroShareController::Phase::stopping)
            c->stop();
    }
}

void LantaroManager::killAll()
{
    for (auto* c : std::as_const(m_controllers)) c->kill();
}

} // namespace zenk::tunnel
