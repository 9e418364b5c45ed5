#include "api/InternalAPIServer.h"

#include "capture/insights/InsightsPipeline.h"
#include "capture/insights/InsightsValues.h"

#include "api/ApiJson.h"
#include "api/ApiSecret.h"
#include "api/DefaultApiEnvironment.h"
#ifdef ZENK_API_HAS_APP_ENVIRONMENT
#include "api/AppApiEnvironment.h"
#endif
#include "capture/dumps/DevtoolsDumpStore.h"
#include "capture/mail/MailNotices.h"
#include "platform/AppEvents.h"
#include "platform/ListenerOwner.h"
#include "platform/LogSafe.h"
#include "platform/SaveFile.h"
#include "platform/SharedObjects.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>

namespace zenk {

namespace {

std::shared_ptr<ApiEnvironment>& sharedEnvironmentSlot()
{
    static std::shared_ptr<ApiEnvironment> env;
    return env;
}

void printLine(const QString& line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

int openFileDescriptorCount()
{
    QDir fd(QStringLiteral("/dev/fd"));
    if (!fd.exists()) return -1;
    return int(fd.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot).size());
}

} // namespace

// ---------------------------------------------------------------------------
// Object and life cycle

namespace {

// The shared server: made on first use, ended by endShared() (or, in a program that never
// calls it, with the other shared objects when the application object ends).
struct SharedServer {
    std::once_flag made;
    std::unique_ptr<InternalAPIServer> server;
    std::atomic<bool> ended{false};
};

SharedServer& sharedServerSlot()
{
    static SharedServer slot;
    return slot;
}

} // namespace

InternalAPIServer& InternalAPIServer::shared()
{
    SharedServer& slot = sharedServerSlot();
    if (slot.ended.load())
        qFatal("InternalAPIServer::shared() was called after the application ended it");
    std::call_once(slot.made, [&slot] {
        std::shared_ptr<ApiEnvironment> env = sharedEnvironmentSlot();
        if (!env) {
#ifdef ZENK_API_HAS_APP_ENVIRONMENT
            env = std::make_shared<AppApiEnvironment>();
#else
            env = std::make_shared<DefaultApiEnvironment>();
#endif
        }
        slot.server = std::make_unique<InternalAPIServer>(std::move(env));
        // Its sockets, handler threads and mail store end while the application object
        // is still there, in a program that never calls endShared() itself too; before
        // the other shared objects, which its handlers use until it has stopped.
        SharedObjects::atEndBeforeOthers([] { endShared(); });
    });
    return *slot.server;
}

void InternalAPIServer::endShared()
{
    SharedServer& slot = sharedServerSlot();
    // A server never made is not made now; one made is destroyed while shared() still
    // finds it, so that handlers finishing in the destructor can reach it.
    std::call_once(slot.made, [] {});
    delete slot.server.get();
    (void)slot.server.release();
    slot.ended = true;
}

void InternalAPIServer::setSharedEnvironment(std::shared_ptr<ApiEnvironment> environment)
{
    sharedEnvironmentSlot() = std::move(environment);
}

InternalAPIServer::InternalAPIServer(std::shared_ptr<ApiEnvironment> environment, QObject* parent)
    : QObject(parent), m_env(std::move(environment)), m_ipv6Listener(m_server)
{
    Q_ASSERT(m_env);
    // A "/cli-prompt" holds its handler thread for up to 900 seconds; the pool is
    // generous so that a few waiting prompts never starve the other routes.
    m_handlerPool.setMaxThreadCount(64);
    // A thread left without work ends soon, and the memory cached in its allocator goes
    // back with it (a sleeping thread would keep it); a burst's threads stay for the burst.
    m_handlerPool.setExpiryTimeout(int(std::chrono::milliseconds(allocator::settleDelay).count()));
    m_server.setHandlerPool(&m_handlerPool);
    m_ipv6Listener.setHandlerPool(&m_handlerPool);
    m_mailStore = MailStore::open(m_env->baseDir() + QStringLiteral("/ZenkCoreData.sqlite"));
    m_server.setGate([this](const http::Request& r, const http::Route* route) { return admitRequest(r, route); });
    registerRoutes();
    m_mailNoticeTimer = new QTimer(this);
    m_mailNoticeTimer->setSingleShot(true);
    m_mailNotices = std::make_unique<MailNoticeCoalescer>(
        [this](const MailNotice& notice) { m_env->postUserNotification(notice.title, notice.body, notice.userInfo); },
        [] {
            return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count());
        },
        [this](qint64 delayMs) { m_mailNoticeTimer->start(int(std::clamp<qint64>(delayMs, 0, 3600 * 1000))); },
        MailNoticeCoalescer::Timing{});
    connect(m_mailNoticeTimer, &QTimer::timeout, this, [this] { m_mailNotices->tick(); });
    // The pages show the stored payloads, the list the windows count: each change of it
    // has them read it again, so what they list and what the counts say are one list.
    connect(this, &InternalAPIServer::storedPayloadsChanged, this, [this] { broadcast("storedPayloadsChanged"); });
}

InternalAPIServer::~InternalAPIServer()
{
    // Not active from here on: the watchdog, which the event loops below may still run,
    // would otherwise take the stopped listeners for a dead accept loop and start them
    // again, binding the port while this object goes away.
    m_status = Status::inactive;
    cancelBindRetry();
    m_server.stop();
    m_ipv6Listener.stop();
    // Handlers may be waiting for this (main) thread; keep serving it until they end.
    while (!m_handlerPool.waitForDone(20)) QCoreApplication::processEvents();
    m_payloadIntake.sync([] {});
    m_mailIntake.sync([] {});
    m_mailStore->waitForQueued();
    QCoreApplication::processEvents();
}

QString InternalAPIServer::statusName() const
{
    switch (m_status.load()) {
    case Status::active: return QStringLiteral("active");
    case Status::inactive: return QStringLiteral("inactive");
    case Status::error: return QStringLiteral("error");
    }
    return {};
}

std::optional<quint16> InternalAPIServer::boundPort() const
{
    auto p = const_cast<http::HttpServer&>(m_server).port();
    if (!p) return std::nullopt;
    return *p;
}

void InternalAPIServer::onMainSync(const std::function<void()>& fn) const
{
    if (QThread::currentThread() == thread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(const_cast<InternalAPIServer*>(this), [&fn] { fn(); }, Qt::BlockingQueuedConnection);
}

void InternalAPIServer::onMainAsync(std::function<void()> fn) const
{
    QMetaObject::invokeMethod(const_cast<InternalAPIServer*>(this), std::move(fn), Qt::QueuedConnection);
}

void InternalAPIServer::setStatus(Status status)
{
    m_status = status;
    onMainAsync([this] { emit statusChanged(); });
}

void InternalAPIServer::writeStudioKey(std::expected<void, QString>& result)
{
    QByteArray raw(32, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(raw.data()), raw.size() / 4);
    const QByteArray hex = raw.toHex();

    const QString folder = m_env->configDir() + QStringLiteral("/studio-auth");
    const auto folderMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    if (!QDir().mkpath(folder)) {
        result = std::unexpected(QStringLiteral("could not create %1").arg(folder));
        return;
    }
    if (!QFile::setPermissions(folder, folderMode)) {
        result = std::unexpected(QStringLiteral("could not protect %1").arg(folder));
        return;
    }
    const QString keyPath = folder + QStringLiteral("/key");
    const auto fileMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (auto saved = saveToFile(keyPath, hex, fileMode); !saved) {
        result = std::unexpected(saved.error());
        return;
    }
    if (!QFile::setPermissions(keyPath, fileMode)) {
        result = std::unexpected(QStringLiteral("could not protect %1").arg(keyPath));
        return;
    }
    std::lock_guard lock(m_authLock);
    m_studioAuth = std::make_shared<StudioSocketAuth>(hex);
}

void InternalAPIServer::start()
{
    cancelBindRetry();
    m_lastBindError.clear();
    wirePhpIni();
    m_env->restoreDefaultWatchFlags();
    onMainSync([this] { m_env->syncInterceptDumpsFromConfig(); });

    const ApiConfig config = m_env->loadConfig();
    std::expected<void, QString> result;
    if (config.apiPort < 0 || config.apiPort > 65535) {
        result = std::unexpected(QStringLiteral("the port %1 is not a valid port").arg(config.apiPort));
    }
    const quint16 port = quint16(config.apiPort);
    if (result) writeStudioKey(result);
    QByteArray secret;
    if (result) {
        // The secret outlives restarts: the clients read it from the file whenever
        // they like, so only a missing or untrustworthy file is replaced.
        if (auto loaded = apisecret::loadOrCreate(m_env->baseDir())) secret = *loaded;
        else result = std::unexpected(loaded.error());
    }
    if (!result) {
        // Nothing that waiting would mend: the server stays down until the next start().
        log(QStringLiteral("Server start error: ") + result.error());
        m_ipv6Listener.stop();
        m_servesIPv6 = false;
        setStatus(Status::error);
        publishAvailability(result.error(), false);
        return;
    }
    // With a configured port of 0 these keys name no port, so nothing passes the gate
    // until the port the system chose is known (in listen()).
    m_accessKeys.store(std::make_shared<const ApiAccessKeys>(ApiAccessKeys::make(secret, port)));
    listen(port, secret, m_bindRetryFirstMs);
}

void InternalAPIServer::listen(quint16 port, QByteArray secret, int retryDelayMs)
{
    m_server.setListenAddress(QStringLiteral("127.0.0.1"));
    std::expected<void, QString> result = m_server.start(port, true);
    if (result) {
        const auto bound = m_server.port();
        if (!bound) {
            result = std::unexpected(bound.error());
        } else {
            if (*bound != port) m_accessKeys.store(std::make_shared<const ApiAccessKeys>(ApiAccessKeys::make(secret, *bound)));
            log(QStringLiteral("Server is successfully running on port %1").arg(*bound));
        }
    }
    if (!result) {
        // A port held by another process (an earlier run still ending, a program that
        // took it meanwhile) is usually freed in time: the bind is tried again, with
        // back-off, until it works or the server is stopped. Logged when the failure
        // starts or changes, not at every attempt. When another user's program holds
        // it, the reason says whose.
        QString unavailable = QStringLiteral("port %1: %2").arg(port).arg(result.error());
        if (port != 0)
            if (const auto holder = otherUsersListener(QStringLiteral("127.0.0.1"), port)) {
                result = std::unexpected(portHeldByAnotherUser(port, *holder, QStringLiteral("Zenk's API")));
                unavailable = result.error();
            }
        if (result.error() != m_lastBindError) {
            log(QStringLiteral("Server start error: ") + result.error());
            log(QStringLiteral("Trying port %1 again until it is free").arg(port));
            m_lastBindError = result.error();
        }
        m_ipv6Listener.stop();
        m_servesIPv6 = false;
        setStatus(Status::error);
        publishAvailability(unavailable, true);
        const quint64 generation = m_bindGeneration.load();
        const int next = std::min(retryDelayMs * 2, m_bindRetryLongestMs);
        onMainAsync([this, generation, port, secret = std::move(secret), retryDelayMs, next] {
            QTimer::singleShot(retryDelayMs, this, [this, generation, port, secret, next] {
                if (m_bindGeneration.load() == generation) listen(port, secret, next);
            });
        });
        return;
    }
    m_lastBindError.clear();
    publishAvailability({}, false);
    // A configured port of 0 lets the system choose; [::1] then follows that choice.
    startIPv6Listener(port == 0 ? m_server.port().value_or(0) : port);
    setStatus(Status::active);
    startWatchdog();
    // The helper's answer is said only when it refused: its log of a taken port is its own.
    m_env->sendSetPort(int(port), [port](const ApiEnvironment::SetPortReply& reply) {
        if (!reply)
            printLine(QStringLiteral("The privileged helper did not take the API port %1: %2").arg(port).arg(reply.error()));
    });
}

void InternalAPIServer::cancelBindRetry()
{
    ++m_bindGeneration;
}

void InternalAPIServer::publishAvailability(const QString& reason, bool retrying)
{
    onMainAsync([this, reason, retrying] {
        if (m_unavailableReason == reason && m_retryingBind == retrying) return;
        m_unavailableReason = reason;
        m_retryingBind = retrying;
        emit statusChanged();
    });
}

void InternalAPIServer::startIPv6Listener(quint16 port)
{
    const auto started = m_ipv6Listener.start(port, false);
    if (started) {
        m_servesIPv6 = true;
        log(QStringLiteral("Also listening on [::1]:%1").arg(port));
    } else {
        m_servesIPv6 = false;
        log(QStringLiteral("Could not listen on [::1]:%1, serving 127.0.0.1 only: %2").arg(port).arg(started.error()));
    }
}

void InternalAPIServer::startWatchdog()
{
    onMainAsync([this] {
        delete m_watchdog;
        m_watchdog = new QTimer(this);
        m_watchdog->setInterval(m_watchdogIntervalMs);
        connect(m_watchdog, &QTimer::timeout, this, &InternalAPIServer::checkListeners);
        m_watchdog->start();
    });
}

void InternalAPIServer::checkListeners()
{
    if (m_status != Status::active) return;
    const bool ipv6Healthy = !m_servesIPv6 || m_ipv6Listener.isOperating();
    if (m_server.isOperating() && ipv6Healthy) return;
    const int fds = openFileDescriptorCount();
    if (m_server.isOperating()) {
        const auto port = m_server.port();
        if (!port) return;
        log(QStringLiteral("[::1] accept loop died unexpectedly (open file descriptors: %1) — restarting it").arg(fds));
        startIPv6Listener(*port);
        return;
    }
    log(QStringLiteral("Server accept loop died unexpectedly (open file descriptors: %1) — restarting").arg(fds));
    m_env->trackEvent(QStringLiteral("internal_api_server_revived"), {{QStringLiteral("open_fds"), fds}});
    setStatus(Status::inactive);
    start();
}

void InternalAPIServer::stop()
{
    cancelBindRetry();
    m_lastBindError.clear();
    onMainAsync([this] {
        delete m_watchdog;
        m_watchdog = nullptr;
    });
    m_server.stop();
    m_ipv6Listener.stop();
    m_servesIPv6 = false;
    setStatus(Status::inactive);
    publishAvailability({}, false);
    log(QStringLiteral("Server stopped"));
}

void InternalAPIServer::log(const QString& text)
{
    // The API's lines carry what requests named (hosts, sites, a page's reason and
    // message): one line each, whatever they hold.
    const QString line = u'[' + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                         + QStringLiteral("] ") + logSafe(text);
    printLine(line);
    onMainAsync([this, line] { appendLog(line); });
}

void InternalAPIServer::appendLog(const QString& line)
{
    if (!m_logs.isEmpty()) m_logs += u'\n';
    m_logs += line;
    if (m_logs.size() > 100000) m_logs = m_logs.right(80000);
    emit logsChanged();
}

// ---------------------------------------------------------------------------
// Page commands

void InternalAPIServer::broadcast(const QByteArray& text)
{
    for (const Session& s : m_connectedSessions.snapshot()) s->sendText(text);
}

void InternalAPIServer::clearAll() { broadcast("clearAll"); }
void InternalAPIServer::sendReverse() { broadcast("reverse"); }
void InternalAPIServer::sendPreserveLogs() { broadcast("preserveLogs"); }

void InternalAPIServer::setPayloadFilter(const QString& filter)
{
    broadcast("payloadFilter:" + filter.toUtf8());
    onMainSync([&] { m_env->setPayloadFilter(filter); });
}

void InternalAPIServer::sendMinimumQueryDuration(double seconds)
{
    // The shortest decimal that reads back as the value: 0.1 goes out as "0.1".
    broadcast("minQueryDuration:" + decimalWithFraction(seconds).toUtf8());
}

void InternalAPIServer::broadcastDumpsStatus()
{
    bool enabled = false, preserve = false;
    double minimum = 0;
    onMainSync([&] {
        enabled = m_env->interceptDumps();
        preserve = m_env->preservePayloads();
        minimum = m_env->minimumQueryDuration();
    });
    m_env->broadcastDumpsStatus(makeDumpsStatusMessage(enabled, minimum, preserve));
}

void InternalAPIServer::sendColor(const QString& kind, const QString& color)
{
    broadcast("color:" + kind.toUtf8() + ':' + color.toUtf8());
}

void InternalAPIServer::increaseFontSize()
{
    broadcast("increaseFontSize");
    m_env->saveDumpFontSize(m_env->loadConfig().dumpFontSize + 1);
}

void InternalAPIServer::decreaseFontSize()
{
    broadcast("decreaseFontSize");
    m_env->saveDumpFontSize(std::max(m_env->loadConfig().dumpFontSize - 1, 6));
}

bool InternalAPIServer::hasVisibleStoredPayloads()
{
    const QSet<DumpDisplayKind> hidden = hiddenKinds();
    for (const StoredPayload& p : m_storedPayloads) {
        if (!p.info.kind || hidden.isEmpty() || !hidden.contains(*p.info.kind)) return true;
    }
    return false;
}

void InternalAPIServer::startDumpSession()
{
    if (m_debugSession) {
        m_debugSession->payloads.clear();
        return;
    }
    DebugCaptureSession s;
    s.interceptedBefore = m_env->interceptDumps();
    s.watchedCLIBefore = m_env->watchViaCLI();
    s.maxPayloads = maxStoredPayloads;
    m_debugSession = s;
}

std::optional<InternalAPIServer::DebugCaptureSession> InternalAPIServer::takeDebugSession()
{
    return std::exchange(m_debugSession, std::nullopt);
}

void InternalAPIServer::setStoredPayloads(const QList<StoredPayload>& payloads)
{
    m_storedPayloads = payloads;
    emit storedPayloadsChanged();
}

int InternalAPIServer::storedPayloadCount(const QString& kind) const
{
    const double minimum = m_env->minimumQueryDuration();
    const QSet<DumpDisplayKind> hidden = hiddenDumpKindsFrom(m_env->hiddenDumpKindNames());
    auto passes = [&](const DumpPayloadInfo& info) {
        return info.kind != DumpDisplayKind::queries || minimum <= 0 || minimum * 1000 <= info.queryTime.value_or(0);
    };
    int count = 0;
    if (kind == QLatin1String("All")) {
        for (const StoredPayload& p : m_storedPayloads) {
            if (passes(p.info) && (!p.info.kind || !hidden.contains(*p.info.kind))) ++count;
        }
        return count;
    }
    const auto wanted = dumpDisplayKindFromTitle(kind);
    if (!wanted || hidden.contains(*wanted)) return 0;
    for (const StoredPayload& p : m_storedPayloads) {
        if (passes(p.info) && p.info.kind == wanted) ++count;
    }
    return count;
}

QList<InsightsIssue> InternalAPIServer::insightsIssues() const
{
    InsightsPipeline* pipeline = m_env->insightsPipeline();
    return pipeline ? pipeline->store().snapshot().issues : QList<InsightsIssue>{};
}

void InternalAPIServer::closeStudioSessions()
{
    for (const Session& s : m_studioSessions.snapshot()) s->close();
}

// ---------------------------------------------------------------------------
// Payload intake

void InternalAPIServer::drainPayloadIntake()
{
    m_payloadIntake.sync([] {});
    deliverPendingInsights();
    if (QThread::currentThread() == thread()) drainStoredPayloads();
}

void InternalAPIServer::setPayloadBacklogLimit(int posts, int waitMs)
{
    {
        std::lock_guard lock(m_backlogLock);
        m_backlogLimit = std::max(1, posts);
        m_backlogWaitMs = std::max(0, waitMs);
    }
    m_backlogRoom.notify_all();
}

int InternalAPIServer::payloadBacklog() const
{
    std::lock_guard lock(m_backlogLock);
    return m_backlog;
}

InternalAPIServer::IntakeAdmission InternalAPIServer::queuePayloadJob(std::function<void()> job)
{
    {
        std::unique_lock lock(m_backlogLock);
        // Posts that wait go first: a post on an io thread joins them rather than
        // taking a place that frees up (the waiters would otherwise not see the queue
        // drain while new posts keep coming).
        const bool ioThread = http::isIoThread();
        if (m_backlog >= m_backlogLimit || (ioThread && m_backlogWaiters > 0)) {
            // An io thread serves many connections: it may not wait for one of them.
            if (ioThread) return IntakeAdmission::retryOffIoThread;
            ++m_backlogWaiters;
            const bool room = m_backlogRoom.wait_for(lock, std::chrono::milliseconds(m_backlogWaitMs),
                                                     [this] { return m_backlog < m_backlogLimit; });
            --m_backlogWaiters;
            if (!room) return IntakeAdmission::busy;
        }
        ++m_backlog;
    }
    m_payloadIntake.async([this, job = std::move(job)] {
        job();
        bool drained = false;
        bool wake = false;
        {
            std::lock_guard lock(m_backlogLock);
            --m_backlog;
            drained = m_backlog == 0;
            // Under the lock: a post that finds the intake idle (see queueInsightsOnly)
            // then comes after these.
            if (drained) setAsideHeldInsights();
            // Waiting posts are woken together once a quarter of the queue is free
            // rather than one wake-up per handled post.
            const int limit = m_backlogLimit;
            wake = m_backlogWaiters > 0 && m_backlog <= limit - std::max(1, limit / 4);
        }
        if (drained) {
            deliverPendingInsightsIfFull();
            handOverStoredPayloads(true);
        }
        if (wake) m_backlogRoom.notify_all();
    });
    return IntakeAdmission::queued;
}

bool InternalAPIServer::intakeFullOnIoThread() const
{
    // A first look, without the lock every post of every io thread would take: the
    // admission itself (queuePayloadJob) decides under the lock.
    if (!http::isIoThread()) return false;
    return m_backlog.load(std::memory_order_relaxed) >= m_backlogLimit.load(std::memory_order_relaxed)
        || m_backlogWaiters.load(std::memory_order_relaxed) > 0;
}

http::Response InternalAPIServer::intakeRefusal(IntakeAdmission admission)
{
    if (admission == IntakeAdmission::retryOffIoThread) return http::Response::retryOnHandlerPool();
    http::Response busy = http::Response::text(503, "the payload intake is busy; send the payloads again");
    busy.withHeader("Retry-After", "1");
    return busy;
}

InternalAPIServer::IntakePayloads InternalAPIServer::parsePayloadTexts(const QList<QByteArray>& texts,
                                                                      DevtoolsDumpStore::IntakeMemo* memo)
{
    IntakePayloads parsed;
    parsed.items.reserve(texts.size());
    for (const QByteArray& utf8 : texts) {
        parsed.bytes += utf8.size();
        DevtoolsDumpStore::ParsedDump dump = DevtoolsDumpStore::readForIntake(utf8, memo);
        // Made in its place in the list: a payload's parts are moved once, not twice.
        IntakePayload& item = parsed.items.emplace_back();
        item.text = utf8;
        item.object = std::move(dump.object);
        item.filing = std::move(dump.filing);
        item.dumpText = std::move(dump.text);
        item.facts = std::move(dump.facts);
        item.info = item.dumpText ? DumpPayloadInfo::fromKept(item.facts) : DumpPayloadInfo::fromPayload(item.object);
    }
    return parsed;
}

namespace {

// The number of a stored dump's "id" ("d17" gives 17).
std::optional<qint64> dumpSequence(const QJsonObject& dump)
{
    const QJsonValue id = dump.value(QLatin1String("id"));
    if (!id.isString()) return std::nullopt;
    const QString text = id.toString();
    if (text.size() < 2 || text.front() != u'd') return std::nullopt;
    for (qsizetype i = 1; i < text.size(); ++i) {
        if (text.at(i) < u'0' || text.at(i) > u'9') return std::nullopt;
    }
    bool ok = false;
    const qint64 n = QStringView(text).mid(1).toLongLong(&ok);
    if (!ok) return std::nullopt;
    return n;
}

} // namespace

void InternalAPIServer::handlePayloads(IntakePayloads payloads, QString requestID,
                                       std::optional<DumpRequestEnvelope> envelope, bool feedsInsights,
                                       qint64 receivedAtMs)
{
    const bool isWeb = isWebRequest(envelope);
    QList<std::optional<DevtoolsDumpStore::Recorded>> stored;
    QList<DevtoolsDumpStore::IntakeDump> dictionaries;
    // Parallel to `dictionaries`: the facts of a dump kept as text, where they lie in
    // `payloads` (moved from there once, to the insights).
    QList<KeptDumpFacts*> facts;
    dictionaries.reserve(payloads.items.size());
    facts.reserve(payloads.items.size());
    // Moved out: the list is then the only holder of each object, so the store gives
    // it its "id" without copying it.
    for (IntakePayload& p : payloads.items) {
        if (p.object) {
            dictionaries.append(DevtoolsDumpStore::IntakeDump{std::move(*p.object), {}, std::move(p.filing)});
            facts.append(nullptr);
        } else if (p.dumpText) {
            dictionaries.append(DevtoolsDumpStore::IntakeDump{{}, std::move(p.dumpText), std::move(p.filing)});
            facts.append(&p.facts);
        }
        p.object.reset();
    }

    if (!payloads.items.isEmpty()) {
        QList<QByteArray> texts;
        QList<DumpPayloadInfo> infos;
        texts.reserve(payloads.items.size());
        infos.reserve(payloads.items.size());
        for (IntakePayload& p : payloads.items) {
            texts.append(std::move(p.text));
            infos.append(std::move(p.info));
        }
        const QSet<DumpDisplayKind> hidden = hiddenKinds();
        const bool preserve = m_env->preservePayloads();
        std::optional<bool> keepsView;
        if (isWeb) {
            const bool changed = m_windowRequestID != requestID;
            if (changed) m_windowRequestID = requestID;
            bool allHidden = true;
            for (const DumpPayloadInfo& info : std::as_const(infos)) {
                if (!info.kind || !hidden.contains(*info.kind)) {
                    allHidden = false;
                    break;
                }
            }
            if (changed && !preserve && allHidden) clearAll();
        } else {
            keepsView = true;
        }
        const QList<Session> pages = m_connectedSessions.snapshot();
        if (!pages.isEmpty()) {
            for (qsizetype i = 0; i < texts.size(); ++i) {
                const auto& kind = infos.at(i).kind;
                if (kind && hidden.contains(*kind)) continue;
                QJsonObject message{{QStringLiteral("type"), QStringLiteral("payload")},
                                    {QStringLiteral("data"), QString::fromUtf8(texts.at(i))}};
                if (keepsView) message.insert(QStringLiteral("keeps_view"), *keepsView);
                const QByteArray frame = QJsonDocument(message).toJson(QJsonDocument::Indented);
                for (const Session& page : pages) page->sendText(frame);
            }
        }
        PendingBatch pending{std::move(texts), std::move(infos), isWeb, requestID, {}};
        stored = DevtoolsDumpStore::shared().recordIntake(dictionaries, isWeb, preserve, &pending.retired);
        queueStoredPayloads(std::move(pending));
        if (m_env->wantsCapturedDumps()) {
            QList<QPair<QString, QJsonObject>> captured;
            for (qsizetype i = 0; i < stored.size(); ++i) {
                if (!stored.at(i)) continue;
                const DevtoolsDumpStore::IntakeDump& d = dictionaries.at(i);
                captured.append({stored.at(i)->sitePath, d.text ? d.text->object() : d.object});
            }
            if (!captured.isEmpty()) m_env->dumpsCaptured(captured);
        }
    }

    if (feedsInsights) {
        InsightsBatch batch;
        batch.requestID = std::move(requestID);
        batch.envelope = std::move(envelope);
        batch.count = int(payloads.items.size());
        batch.bytes += payloads.bytes;
        batch.payloads.reserve(dictionaries.size());
        for (qsizetype i = 0; i < dictionaries.size(); ++i) {
            // Made in its place: the facts are moved once.
            InsightsBatch::Payload& p = batch.payloads.emplace_back();
            const DevtoolsDumpStore::IntakeDump& d = dictionaries.at(i);
            if (d.text) {
                // All the insights read of a dump; its number is the one the store gave.
                // Moved: nothing reads the facts here after this.
                p.kept = std::move(*facts[i]);
                if (i < stored.size() && stored.at(i)) p.sequence = qint64(stored.at(i)->sequence);
            } else {
                // Numbered in place by the store when it kept it.
                p.dump = d.object;
                p.sequence = dumpSequence(p.dump);
            }
        }
        // Handed on in groups: one wake-up of the insights thread per burst rather than
        // per batch. A group goes when the intake has nothing more queued (see
        // queuePayloadJob) or when it is full.
        m_heldInsights.append(TimedInsightsBatch{std::move(batch), receivedAtMs});
        if (m_heldInsights.size() >= maxHeldInsights) flushHeldInsights();
    }
}

void InternalAPIServer::flushHeldInsights()
{
    setAsideHeldInsights();
    deliverPendingInsights();
}

void InternalAPIServer::setAsideHeldInsights()
{
    if (m_heldInsights.isEmpty()) return;
    std::lock_guard lock(m_pendingLock);
    if (m_pendingInsights.isEmpty()) m_pendingInsights.swap(m_heldInsights);
    else m_pendingInsights.append(std::exchange(m_heldInsights, {}));
}

bool InternalAPIServer::queueInsightsOnly(InsightsBatch batch, qint64 receivedAtMs)
{
    {
        std::lock_guard lock(m_backlogLock);
        if (m_backlog > 0 || m_backlogWaiters > 0) return false;
        std::lock_guard pending(m_pendingLock);
        m_pendingInsights.append(TimedInsightsBatch{std::move(batch), receivedAtMs});
    }
    deliverPendingInsightsIfFull();
    handOverStoredPayloads(true);
    return true;
}

void InternalAPIServer::deliverPendingInsightsIfFull()
{
    bool full = false;
    {
        std::lock_guard lock(m_pendingLock);
        full = m_pendingInsights.size() >= maxHeldInsights;
    }
    if (full) deliverPendingInsights();
}

void InternalAPIServer::deliverPendingInsights()
{
    // Whoever takes a group hands it on before the next one is taken.
    std::lock_guard order(m_insightsDelivery);
    QList<TimedInsightsBatch> group;
    {
        std::lock_guard lock(m_pendingLock);
        group.swap(m_pendingInsights);
    }
    if (!group.isEmpty()) m_env->ingestInsights(std::move(group));
}

QSet<DumpDisplayKind> InternalAPIServer::hiddenKinds()
{
    return hiddenDumpKindsFrom(m_env->hiddenDumpKindNames());
}

void InternalAPIServer::queueStoredPayloads(PendingBatch batch)
{
    // Batches reach the main thread in order; one queued call drains all that wait.
    {
        std::lock_guard lock(m_pendingLock);
        m_pendingBatches.append(std::move(batch));
    }
    handOverStoredPayloads(false);
}

void InternalAPIServer::handOverStoredPayloads(bool intakeIdle)
{
    bool full = false;
    {
        std::lock_guard lock(m_pendingLock);
        if (m_storedDrainScheduled || (m_pendingBatches.isEmpty() && m_pendingInsights.isEmpty())) return;
        full = m_pendingBatches.size() >= maxHeldStoredBatches;
        if (!intakeIdle && !full) return;
        m_storedDrainScheduled = true;
    }
    if (full) {
        onMainAsync([this] { drainStoredPayloads(); });
        return;
    }
    // Taken over a moment later, together with whatever arrives meanwhile.
    onMainAsync([this] { QTimer::singleShot(storedHandOverDelayMs, this, [this] { drainStoredPayloads(); }); });
}

void InternalAPIServer::drainStoredPayloads()
{
    QList<PendingBatch> batches;
    {
        std::lock_guard lock(m_pendingLock);
        batches.swap(m_pendingBatches);
        m_storedDrainScheduled = false;
    }
    // After the flag is down: a batch set aside from now on schedules a drain of its own.
    deliverPendingInsights();
    if (batches.isEmpty()) return;
    // One look at the setting for everything that waited (it reads the settings file's stamp).
    const bool preserve = m_env->preservePayloads();
    for (const PendingBatch& b : std::as_const(batches))
        recordStoredPayloads(b.texts, b.infos, b.isWeb, b.requestID, false, preserve);
    emit storedPayloadsChanged();
    m_allocatorSettle.work();
}

void InternalAPIServer::recordStoredPayloads(const QList<QByteArray>& texts, const QList<DumpPayloadInfo>& infos, bool isWeb,
                                             const QString& requestID, bool publish, std::optional<bool> preserveSetting)
{
    const bool preserve = preserveSetting ? *preserveSetting : m_env->preservePayloads();
    for (qsizetype i = 0; i < texts.size(); ++i) {
        const bool sameRequest = !isWeb || m_lastRequestID == requestID;
        if (!sameRequest && !preserve) m_storedPayloads.clear();
        m_storedPayloads.append(StoredPayload{texts.at(i), infos.at(i)});
        if (isWeb) m_lastRequestID = requestID;
        if (m_storedPayloads.size() > maxStoredPayloads) m_storedPayloads.removeFirst();
    }
    if (publish) emit storedPayloadsChanged();
    if (m_debugSession) {
        for (const QByteArray& text : texts) m_debugSession->payloads.append(QString::fromUtf8(text));
        const qsizetype excess = m_debugSession->payloads.size() - m_debugSession->maxPayloads;
        if (excess > 0) m_debugSession->payloads.remove(0, excess);
    }
}

// ---------------------------------------------------------------------------
// Mail intake

void InternalAPIServer::storeMail(const QString& json, std::function<void(bool, const QString&)> done)
{
    const auto mail = CDMailModel::readObject(json.toUtf8());
    if (!mail) {
        printLine(QStringLiteral("Error: ") + mail.error());
        if (done) done(false, mail.error());
        return;
    }
    storeMail(*mail, std::move(done));
}

void InternalAPIServer::storeMail(const QJsonObject& mail, std::function<void(bool, const QString&)> done)
{
    m_mailIntake.async([this, mail, done = std::move(done)] {
        const auto decoded = CDMailModel::fromJson(mail);
        if (!decoded) {
            printLine(QStringLiteral("Error: ") + decoded.error());
            if (done) done(false, decoded.error());
            return;
        }
        // The mails that arrive while the store commits go in its next commit together.
        m_mailStore->insertQueued(StoredMail::fromModel(*decoded), [this, done](const std::expected<StoredMail, QString>& stored,
                                                                                 bool known) {
            if (!stored) {
                // No answer: the sender keeps the mail and delivers it again.
                printLine(QStringLiteral("Error: ") + stored.error());
                return;
            }
            if (done) done(true, {});
            if (known) return;   // a repeated delivery: announced the first time
            const QString mailbox = stored->mailbox.value_or(QString());
            const QString mailId = stored->id.value_or(QString());
            const QString subject = stored->subject.value_or(QString());
            onMainAsync([this, mailbox, mailId, subject] {
                const QVariantMap info{{QStringLiteral("mailbox"), mailbox}, {QStringLiteral("mailId"), mailId}};
                AppEvents::shared().notify(QStringLiteral("mailReceived"), info);
                m_mailNotices->mailArrived(mailbox, mailId, subject);
                emit mailStored(mailbox, mailId);
                m_allocatorSettle.work();
            });
        });
    });
}

// ---------------------------------------------------------------------------
// php.ini wiring

namespace {

const QStringList kPhpVersions = {QStringLiteral("8.6"), QStringLiteral("8.5"), QStringLiteral("8.4"),
                                  QStringLiteral("8.3"), QStringLiteral("8.2"), QStringLiteral("8.1"),
                                  QStringLiteral("8.0"), QStringLiteral("7.4")};

QString iniUnquote(QString value)
{
    value = value.trimmed();
    if (value.size() >= 2 && ((value.startsWith(u'"') && value.endsWith(u'"')) || (value.startsWith(u'\'') && value.endsWith(u'\''))))
        value = value.mid(1, value.size() - 2);
    return value;
}

QRegularExpression iniKeyPattern(const QString& key)
{
    return QRegularExpression(QStringLiteral("^\\s*%1\\s*=(.*)$").arg(QRegularExpression::escape(key)));
}

std::optional<QString> iniValue(const QString& text, const QString& key)
{
    // PHP takes the last line that sets a key: so does this.
    const QRegularExpression pattern = iniKeyPattern(key);
    std::optional<QString> found;
    for (const QString& line : text.split(u'\n')) {
        const auto m = pattern.match(line);
        if (m.hasMatch()) {
            QString value = m.captured(1);
            if (!value.trimmed().startsWith(u'"')) {
                const qsizetype semicolon = value.indexOf(u';');
                if (semicolon >= 0) value = value.left(semicolon);
            }
            found = iniUnquote(value);
        }
    }
    return found;
}

std::expected<void, QString> iniReplace(const QString& path, QString& text, const QString& key, const QString& value)
{
    const QString line = key + QStringLiteral(" = \"") + value + u'"';
    const QRegularExpression pattern = iniKeyPattern(key);
    QStringList lines = text.split(u'\n');
    // The line PHP uses is the last one: replacing an earlier one would change nothing.
    bool replaced = false;
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        if (pattern.match(lines[i]).hasMatch()) {
            lines[i] = line;
            replaced = true;
            break;
        }
    }
    if (!replaced) {
        if (!lines.isEmpty() && lines.last().isEmpty()) lines.insert(lines.size() - 1, line);
        else lines.append(line);
    }
    const QString updated = lines.join(u'\n');
    if (auto saved = saveToFile(path, updated.toUtf8()); !saved) return std::unexpected(saved.error());
    text = updated;
    return {};
}

QString machineName()
{
    const QString arch = QSysInfo::currentCpuArchitecture();
    if (arch == QLatin1String("x86_64")) return arch;
    if (arch == QLatin1String("arm64")) return QStringLiteral("aarch64");
    return arch;
}

} // namespace

QStringList InternalAPIServer::installedPhpVersions() const
{
    QStringList installed;
    const QString bin = m_env->binDir();
    for (const QString& v : kPhpVersions) {
        const QString mm = QString(v).remove(u'.');
        if (QFile::exists(bin + QStringLiteral("php") + mm) && QFile::exists(bin + QStringLiteral("php") + mm + QStringLiteral("-fpm")))
            installed.append(v);
    }
    return installed;
}

void InternalAPIServer::wirePhpIni()
{
    const QString loader = m_env->dumpLoaderPath();
    // The versions whose php.ini changed: their running pools reload once both edits
    // are written, so none reads a half-wired file.
    QStringList changed;
    for (const QString& v : installedPhpVersions()) {
        const QString ini = m_env->phpConfigPath() + u'/' + QString(v).remove(u'.') + QStringLiteral("/php.ini");
        const auto read = readFile(ini);
        QString text = read ? QString::fromUtf8(*read) : QString();
        const QString current = read ? iniValue(text, QStringLiteral("auto_prepend_file")).value_or(QString()) : QString();
        if (current.contains(QLatin1String("dump-loader.php"))) continue;
        if (read) {
            if (!iniReplace(ini, text, QStringLiteral("auto_prepend_file"), loader)) continue;
            if (!current.isEmpty() && !iniReplace(ini, text, QStringLiteral("zenk_auto_prepend_file"), current)) continue;
        }
        changed.append(v);
    }
    for (const QString& v : installedPhpVersions()) {
        const QString mm = QString(v).remove(u'.');
        const QString ini = m_env->phpConfigPath() + u'/' + mm + QStringLiteral("/php.ini");
        const auto read = readFile(ini);
        if (!read) {
            printLine(QStringLiteral("Error: ") + read.error());
            continue;
        }
        QString text = QString::fromUtf8(*read);
        if (mm == QLatin1String("86")) continue;
        const QString line = QStringLiteral("extension=") + m_env->resourcesDir() + QStringLiteral("/zenk-ext/zenk-") + mm
                             + u'-' + machineName() + QStringLiteral(".so");
        if (!text.contains(line)) text += u'\n' + line;
        if (auto saved = saveToFile(ini, text.toUtf8()); !saved) printLine(QStringLiteral("Error: ") + saved.error());
    }
    for (const QString& v : changed) m_env->reloadPhpPools(v);
}

} // namespace zenk
