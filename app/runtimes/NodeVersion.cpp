/*
 * Keeps the state of one Node line and drives nvm for it in two ways. checkForUpdates() asks on a
 * pool worker for the local and the remote version and applies the answers on the main thread.
 * install() starts a shell whose events go to handleInstallEvent(), while a one-second timer
 * counts the time. The busy flag ties the parts of an install together: install() sets it, the end
 * of the shell clears it, and the next tick() stops the timer.
 */
#include "runtimes/NodeVersion.h"

#include "core/Shell.h"
#include "platform/ShellQuote.h"
#include "runtimes/NodeVersionManager.h"
#include "platform/Log.h"
#include "platform/MainThread.h"

#include <QMetaObject>
#include <QRegularExpression>
#include <QThreadPool>

#include <mutex>

namespace zenk {

namespace {

std::mutex g_runnerMutex;
// When set, answers the version queries in place of a real shell; the mutex is needed because
// queries run on workers.
NodeVersion::QueryRunner g_runner;

// Runs `job` on the main thread (at once when already there).
void onMain(QObject* context, std::function<void()> job)
{
    // On the main thread the job has run by the time this returns. Otherwise it is queued, and
    // dropped if the context is destroyed first.
    if (isMainThread())
        job();
    else
        QMetaObject::invokeMethod(context, std::move(job), Qt::QueuedConnection);
}

} // namespace

NodeVersion::NodeVersion(const QString& version, const std::optional<QString>& completeVersion)
    : m_process(new Shell(this)), m_version(version), m_completeVersion(completeVersion)
{
    connect(m_process, &Shell::event, this, &NodeVersion::handleInstallEvent);
}

NodeVersion::~NodeVersion() = default;

QString NodeVersion::idOf(const QString& version)
{
    // Expects no leading "v": "22.11.0" gives "22" and "0.12.3" gives "0.12", since lines below 1
    // are told apart by their second number. A bare "22" gives an empty id.
    const QStringList pieces = version.split(QLatin1Char('.'));
    if (pieces.first() == QLatin1String("0"))
        return pieces.size() > 1 ? QStringLiteral("0.") + pieces.at(1) : QStringLiteral("0");
    if (pieces.size() == 1)
        return QString();
    return pieces.first();
}

void NodeVersion::setWasStopped(bool value)
{
    if (m_wasStopped == value)
        return;
    m_wasStopped = value;
    emit changed();
}

void NodeVersion::setInstalled(bool value)
{
    if (m_isInstalled == value)
        return;
    m_isInstalled = value;
    emit changed();
}

void NodeVersion::setQueryRunner(QueryRunner runner)
{
    std::lock_guard lock(g_runnerMutex);
    g_runner = std::move(runner);
}

QString NodeVersion::runQuery(const QString& command)
{
    {
        std::lock_guard lock(g_runnerMutex);
        // Called with the lock held, so the runner must not call setQueryRunner() or runQuery()
        // itself.
        if (g_runner)
            return g_runner(command).trimmed();
    }
    // A shell of its own keeps the query apart from m_process, which may be in the middle of an
    // install.
    Shell shell;
    return shell.sourcedOutput(NodeVersionManager::mirrorExport() + command).trimmed();
}

void NodeVersion::checkForUpdates(bool force, std::function<void(bool)> done)
{
    auto finish = [done](bool value) {
        if (done)
            done(value);
    };
    // Answers at once with the last known result; a caller that arrives during a running check
    // does not wait for it.
    if (!m_isInstalled || m_checkingForUpdates || (!force && m_hasCheckedForUpdates)) {
        finish(m_updateAvailable);
        return;
    }
    m_checkingForUpdates = true;
    emit changed();
    const QString lineId = id();
    if (lineId.isEmpty()) {
        m_checkingForUpdates = false;
        m_hasCheckedForUpdates = true;
        emit changed();
        finish(false);
        return;
    }
    logLine(QStringLiteral("nvm version ") + lineId);
    QPointer<NodeVersion> self(this);
    QThreadPool::globalInstance()->start([self, lineId, finish] {
        QString local = runQuery(QStringLiteral("nvm version ") + shellQuote(lineId));
        // nvm prints "v22.11.0", and the first character is dropped to match the stored form;
        // "N/A" stays whole so that it can be recognised below.
        if (!local.isEmpty() && local != QLatin1String("N/A"))
            local.remove(0, 1);
        QString remote = runQuery(QStringLiteral("nvm version-remote ") + shellQuote(lineId));
        if (remote.startsWith(QLatin1Char('v')))
            remote.remove(0, 1);
        if (!self)
            return;
        onMain(self, [self, local, remote, finish] {
            if (!self)
                return;
            // Stored before the comparison, so the remote version is measured against what nvm has
            // just reported as installed.
            if (!local.isEmpty() && local != QLatin1String("N/A"))
                self->m_version = local;
            // A difference counts as an update, without comparing order: local 22.11.0 and remote
            // 22.12.0 give true. An empty answer or "N/A" gives false.
            const bool result = !remote.isEmpty() && remote != QLatin1String("N/A") && remote != self->m_version;
            self->m_updateAvailable = result;
            self->m_checkingForUpdates = false;
            self->m_hasCheckedForUpdates = true;
            emit self->changed();
            finish(result);
        });
    });
}

void NodeVersion::apply(const NodeVersion& fresh)
{
    // The earlier check was made for another version or state, so its result no longer holds and
    // the line may be checked again.
    if (m_isInstalled != fresh.m_isInstalled || m_version != fresh.m_version) {
        m_hasCheckedForUpdates = false;
        m_updateAvailable = false;
    }
    m_isInstalled = fresh.m_isInstalled;
    m_completeVersion = fresh.m_completeVersion;
    // A running check or install writes the version itself, so the detected one must not overwrite
    // it meanwhile.
    if (!m_checkingForUpdates && !m_isBusy)
        m_version = fresh.m_version;
    emit changed();
}

void NodeVersion::install()
{
    m_isBusy = true;
    m_wasStopped = false;
    // Lets the row check the line again after the install.
    m_hasCheckedForUpdates = false;
    m_installTimeInSeconds = 0;
    emit changed();
    m_process->runSourced(NodeVersionManager::mirrorExport() + QStringLiteral("nvm install ") + shellQuote(id()));
    if (m_installTimer)
        m_installTimer->deleteLater();
    auto* timer = new QTimer(this);
    timer->setInterval(1000);
    connect(timer, &QTimer::timeout, this, &NodeVersion::tick);
    m_installTimer = timer;
    timer->start();
}

void NodeVersion::tick()
{
    // The event handler does not stop the timer; the first tick after the end of the shell does.
    if (!m_isBusy) {
        m_updateAvailable = false;
        if (m_installTimer) {
            m_installTimer->stop();
            m_installTimer->deleteLater();
        }
    }
    m_installTimeInSeconds += 1;
    emit changed();
}

void NodeVersion::handleInstallEvent(const ShellEvent& event)
{
    switch (event.kind) {
    case ShellEvent::Kind::Output: {
        m_output += event.text;
        if (event.text.contains(QLatin1String("Now using node"))) {
            // From "Now using node v22.11.0 (npm v10.9.0)" the first group takes "22.11.0", which
            // becomes the version of the line.
            static const QRegularExpression pattern(QStringLiteral("Now using node v(.*) \\(npm v(.*)\\)"));
            const auto match = pattern.match(event.text);
            if (match.hasMatch()) {
                m_version = match.captured(1);
                m_isInstalled = true;
                m_updateAvailable = false;
            }
        }
        emit changed();
        logLine(QStringLiteral("Installer output: ") + event.text);
        break;
    }
    // This is text from the installer and does not end the run; the busy flag stays set until
    // Failed or Stopped.
    case ShellEvent::Kind::Error:
        m_output += event.text;
        emit changed();
        logLine(QStringLiteral("Installer error: ") + event.text);
        break;
    case ShellEvent::Kind::Failed:
        m_isBusy = false;
        emit changed();
        logLine(QStringLiteral("Installer failed with exit code: ") + QString::number(event.status));
        break;
    case ShellEvent::Kind::Started:
        logLine(QStringLiteral("started nvm"));
        break;
    case ShellEvent::Kind::Stopped:
        m_isBusy = false;
        emit changed();
        // Comes after the busy flag is cleared, so the manager's check finds this line idle.
        NodeVersionManager::shared().checkForUpdates();
        logLine(QStringLiteral("stopped nvm"));
        break;
    }
}

} // namespace zenk
