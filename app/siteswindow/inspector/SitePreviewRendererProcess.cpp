/*
 * Runs a separate page-renderer program on demand and turns its socket messages into navigation
 * signals and snapshot callbacks. A load starts the program through ensureStarted(), which listens
 * on a socket before spawning, and messages wait in m_unsent until acceptConnection() has made a
 * channel. Loads and snapshots draw numbers from one counter, and received() uses them to match
 * answers to requests. An exit, a closed connection or a time-out leads to stop(), which returns
 * the object to its not-started state and fails what is pending, so the next load starts a new
 * program.
 */
#include "siteswindow/inspector/SitePreviewRendererProcess.h"

#include "platform/Log.h"
#include "siteswindow/inspector/SitePreviewRendererChannel.h"

#include <QCborMap>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <sys/socket.h>

namespace zenk {

namespace {

void say(const QString &line)
{
    logLine(QStringLiteral("[Previews] ") + line);
}

// The process at the other end of a local socket, or -1.
pid_t peerProcess(QLocalSocket *socket)
{
    // The kernel supplies these credentials for the connected peer, so the process id does not
    // depend on anything the peer sends.
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return -1;
    return credentials.pid;
}

bool isBlankPage(const QUrl &url)
{
    return url.toString() == QLatin1String("about:blank");
}

} // namespace

SitePreviewRendererProcess::SitePreviewRendererProcess(QString program, QObject *parent)
    : SitePreviewRenderer(parent)
    , m_program(std::move(program))
{
}

// Does not go through stop(): pending callbacks are dropped without being called and no
// navigationFinished is emitted.
SitePreviewRendererProcess::~SitePreviewRendererProcess()
{
    // Nobody waits for answers any more; the program ends when its connection closes.
    for (const auto &pending : std::as_const(m_pendingSnapshots))
        delete pending.timer;
    m_pendingSnapshots.clear();
    delete m_exitNotifier;
    delete m_channel;
    // A program still starting finds no socket to connect to and ends as well.
    delete m_server;
    if (m_pid <= 0)
        return;
    // Blocks the calling thread for up to 3 s, checking about every 20 ms, to let the program end
    // by itself. After that its whole process group is killed, and the program is reaped so that
    // no zombie stays behind.
    const QDeadlineTimer deadline(3000);
    while (!child::tryReap(m_pid)) {
        if (deadline.hasExpired()) {
            ::kill(-m_pid, SIGKILL);
            child::reap(m_pid);
            break;
        }
        QThread::msleep(20);
    }
}

QString SitePreviewRendererProcess::defaultProgram()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/zenk-preview-renderer");
}

void SitePreviewRendererProcess::loadUrl(const QUrl &url)
{
    // A renderer that does not run shows nothing already: no program is started for that.
    if (m_pid <= 0 && isBlankPage(url)) {
        m_pendingLoad = 0;
        m_currentUrl = url;
        // Reported from the event loop, so the caller sees the signal after loadUrl() has
        // returned, as with a real load.
        QTimer::singleShot(0, this, [this] { emit navigationFinished(true); });
        return;
    }
    sendLoad(url, nullptr);
}

void SitePreviewRendererProcess::loadHtml(const QString &html, const QUrl &baseUrl)
{
    sendLoad(baseUrl, &html);
}

// Shared by both kinds of load: a null html means the renderer fetches the url, otherwise the text
// is shown with the url as its base. When the program cannot start, failure is still reported
// asynchronously.
void SitePreviewRendererProcess::sendLoad(const QUrl &url, const QString *html)
{
    if (!ensureStarted()) {
        m_pendingLoad = 0;
        QTimer::singleShot(0, this, [this] { emit navigationFinished(false); });
        return;
    }
    // A load not yet handed over is overtaken by this one.
    m_unsent.removeIf([](const QCborMap &m) {
        return m.value(SitePreviewRendererChannel::typeKey).toString() == SitePreviewRendererChannel::load;
    });
    // Counting starts at 1, which leaves 0 free to mean that no load is pending. After loads 1 and
    // 2 the pending number is 2, so a late answer to 1 is ignored.
    m_pendingLoad = ++m_seq;
    QCborMap message{{SitePreviewRendererChannel::typeKey, SitePreviewRendererChannel::load},
                     {SitePreviewRendererChannel::seqKey, m_pendingLoad},
                     {SitePreviewRendererChannel::urlKey, url.toString(QUrl::FullyEncoded)}};
    if (html)
        message.insert(SitePreviewRendererChannel::htmlKey, *html);
    send(message);
}

// Needs a connected renderer and does not start one: without a channel the callback gets no image,
// from the event loop. Otherwise it is called later with the answer, or with no image once stop()
// runs.
void SitePreviewRendererProcess::snapshot(std::function<void(std::optional<QImage>)> done)
{
    if (!m_channel) {
        QTimer::singleShot(0, this, [done = std::move(done)] { done(std::nullopt); });
        return;
    }
    const qint64 seq = ++m_seq;
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    // One unanswered snapshot is taken to mean the program hangs, so the whole renderer is stopped
    // and the other pending requests fail with it.
    connect(timer, &QTimer::timeout, this, [this] {
        stop(QStringLiteral("it did not answer a snapshot within %1 s").arg(snapshotTimeoutMs / 1000));
    });
    timer->start(snapshotTimeoutMs);
    m_pendingSnapshots.insert(seq, {std::move(done), timer});
    send({{SitePreviewRendererChannel::typeKey, SitePreviewRendererChannel::snapshot},
          {SitePreviewRendererChannel::seqKey, seq}});
}

// True means that the program has been spawned, not that it has connected; send() queues messages
// until then. Each failure path undoes the steps before it, so a later call can try again from the
// beginning.
bool SitePreviewRendererProcess::ensureStarted()
{
    if (m_pid > 0)
        return true;
    m_folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/zenk-preview-XXXXXX"));
    if (!m_folder->isValid()) {
        say(QStringLiteral("cannot make a folder for the page renderer's socket: ") + m_folder->errorString());
        m_folder.reset();
        return false;
    }
    const QString path = m_folder->filePath(QStringLiteral("renderer"));
    // Listening has to come before the spawn, because the program gets the socket's path as an
    // argument and may connect at once.
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(path)) {
        say(QStringLiteral("cannot listen for the page renderer on %1: %2").arg(path, m_server->errorString()));
        delete std::exchange(m_server, nullptr);
        m_folder.reset();
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SitePreviewRendererProcess::acceptConnection);

    child::SpawnOptions options;
    options.program = m_program;
    options.arguments = {QStringLiteral("--socket"), path};
    options.stdinMode = child::StreamMode::Null;
    // What the program and its web engine report goes where the application's own output goes.
    options.stdoutMode = child::StreamMode::Inherit;
    options.stderrMode = child::StreamMode::Inherit;
    auto spawned = child::spawn(options);
    if (!spawned) {
        say(QStringLiteral("the page renderer %1 cannot start: %2")
                .arg(m_program, QString::fromStdString(spawned.error().message())));
        delete std::exchange(m_server, nullptr);
        m_folder.reset();
        return false;
    }
    m_pid = spawned->pid;
    // The descriptor becomes readable when the process ends, which reports the exit without
    // polling. Where none can be had, a timer checks every 250 ms instead.
    m_exitFd = child::openExitDescriptor(m_pid);
    if (m_exitFd.valid()) {
        m_exitNotifier = new QSocketNotifier(m_exitFd.get(), QSocketNotifier::Read, this);
        connect(m_exitNotifier, &QSocketNotifier::activated, this, &SitePreviewRendererProcess::reapIfEnded);
    } else {
        m_exitPoll = new QTimer(this);
        connect(m_exitPoll, &QTimer::timeout, this, &SitePreviewRendererProcess::reapIfEnded);
        m_exitPoll->start(250);
    }
    // Covers a program that runs but never connects; acceptConnection() stops this timer.
    m_connectTimer = new QTimer(this);
    m_connectTimer->setSingleShot(true);
    connect(m_connectTimer, &QTimer::timeout, this, [this] {
        stop(QStringLiteral("it did not connect within %1 s").arg(connectTimeoutMs / 1000));
    });
    m_connectTimer->start(connectTimeoutMs);
    return true;
}

void SitePreviewRendererProcess::acceptConnection()
{
    // The server pointer is read again on each round, so the loop also ends if stop() has cleared
    // it.
    while (QLocalSocket *socket = m_server ? m_server->nextPendingConnection() : nullptr) {
        const pid_t peer = peerProcess(socket);
        // One channel is accepted, and only from the process that was spawned; any other process
        // that finds the socket is turned away.
        if (m_channel || peer != m_pid) {
            say(QStringLiteral("refused a connection to the page renderer's socket from process %1").arg(peer));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        m_channel = new SitePreviewRendererChannel(socket, this);
        connect(m_channel, &SitePreviewRendererChannel::received, this, &SitePreviewRendererProcess::received);
        connect(m_channel, &SitePreviewRendererChannel::closed, this,
                [this] { stop(QStringLiteral("it closed its connection")); });
        if (m_connectTimer)
            m_connectTimer->stop();
        // Hands over what was queued during the start. The list is emptied in the same step, and
        // from here on send() writes straight to the channel.
        for (const QCborMap &message : std::exchange(m_unsent, {}))
            m_channel->send(message);
    }
}

// Only a load can end up in the queue, as snapshot() gives up without a channel. Since sendLoad()
// removes an earlier load first, at most one message waits.
void SitePreviewRendererProcess::send(const QCborMap &message)
{
    if (m_channel)
        m_channel->send(message);
    else
        m_unsent.append(message);
}

void SitePreviewRendererProcess::received(const QCborMap &message)
{
    const QString type = message.value(SitePreviewRendererChannel::typeKey).toString();
    const qint64 seq = message.value(SitePreviewRendererChannel::seqKey).toInteger();
    if (type == SitePreviewRendererChannel::navigation) {
        // An answer to a load that a newer one replaced is of no interest.
        if (seq == 0 || seq != m_pendingLoad)
            return;
        m_pendingLoad = 0;
        // The address comes from the answer and not from the request, so it reflects redirects.
        m_currentUrl = QUrl(message.value(SitePreviewRendererChannel::urlKey).toString());
        emit navigationFinished(message.value(SitePreviewRendererChannel::okKey).toBool());
    } else if (type == SitePreviewRendererChannel::snapshot) {
        // An unknown number yields an empty entry without a callback, which is how a stray or
        // repeated answer is ignored.
        const auto pending = m_pendingSnapshots.take(seq);
        if (!pending.done)
            return;
        pending.timer->stop();
        pending.timer->deleteLater();
        // An answer without a picture gives empty data and so a null image, which the caller
        // receives as no image.
        const QImage image = QImage::fromData(message.value(SitePreviewRendererChannel::pngKey).toByteArray(), "PNG");
        pending.done(image.isNull() ? std::nullopt : std::optional<QImage>(image));
    }
}

void SitePreviewRendererProcess::reapIfEnded()
{
    if (m_pid <= 0)
        return;
    const auto status = child::tryReap(m_pid);
    if (!status)
        return;
    // Cleared before stop(), which would otherwise signal and reap a process id that the system
    // may already have reused.
    m_pid = -1;
    // The first value is a signal number when the second is true, and an exit status otherwise.
    stop(status->second ? QStringLiteral("it was ended by signal %1").arg(status->first)
                        : QStringLiteral("it exited with status %1").arg(status->first));
}

// Can be called in any phase after the spawn, so each part is checked before it is torn down.
// Objects are released with deleteLater because the call may come from a signal of the channel or
// of a timer that is still on the stack.
void SitePreviewRendererProcess::stop(const QString &reason)
{
    say(QStringLiteral("the page renderer stopped: ") + reason);
    if (m_channel) {
        // Disconnected before closing, or the channel's closed signal would call stop() again.
        m_channel->disconnect(this);
        m_channel->close();
        m_channel->deleteLater();
        m_channel = nullptr;
    }
    if (m_server) {
        m_server->disconnect(this);
        m_server->close();
        m_server->deleteLater();
        m_server = nullptr;
    }
    m_folder.reset();
    m_unsent.clear();
    if (m_connectTimer) {
        m_connectTimer->disconnect(this);
        m_connectTimer->stop();
        m_connectTimer->deleteLater();
        m_connectTimer = nullptr;
    }
    if (m_pid > 0) {
        // Not reaped yet, so the group id cannot have been given to anyone else.
        ::kill(-m_pid, SIGKILL);
        child::reap(m_pid);
        m_pid = -1;
    }
    if (m_exitNotifier) {
        // The notifier is switched off before its descriptor is closed below, so it does not watch
        // a number that may be reused.
        m_exitNotifier->setEnabled(false);
        m_exitNotifier->deleteLater();
        m_exitNotifier = nullptr;
    }
    if (m_exitPoll) {
        m_exitPoll->stop();
        m_exitPoll->deleteLater();
        m_exitPoll = nullptr;
    }
    m_exitFd.reset();
    // Last, so a caller that loads again from its callback starts a fresh program.
    failPending();
}

void SitePreviewRendererProcess::failPending()
{
    // The map is swapped out first, so a callback that asks for another snapshot does not change
    // the container being walked.
    const auto snapshots = std::exchange(m_pendingSnapshots, {});
    for (const auto &pending : snapshots) {
        // The timer may be the one whose time-out got us here.
        pending.timer->stop();
        pending.timer->deleteLater();
        pending.done(std::nullopt);
    }
    // With no load pending nothing is emitted, so a renderer that stops while idle does not report
    // a failed navigation.
    if (std::exchange(m_pendingLoad, 0) != 0)
        emit navigationFinished(false);
}

} // namespace zenk
