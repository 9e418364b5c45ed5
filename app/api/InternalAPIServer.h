#pragma once

#include "api/ApiAccess.h"
#include "api/ApiEnvironment.h"
#include "capture/dumps/DevtoolsDumpStore.h"
#include "capture/dumps/DumpPayloadInfo.h"
#include "capture/insights/InsightsIssue.h"
#include "api/HttpServer.h"
#include "capture/mail/MailStore.h"
#include "api/RequestRateLimiter.h"
#include "api/SessionRegistry.h"
#include "api/StudioSocketAuth.h"
#include "platform/AllocatorIdle.h"
#include "platform/SerialQueue.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <optional>

namespace zenk {

class MailNoticeCoalescer;
struct DumpPayloadBatchUtf8;

// True when a UNIX stream socket at that path accepts a connection.
bool isSocketAlive(const QString& path);

// The [::1] side of the internal API: serves exactly the routes of the primary server.
class LoopbackIPv6Listener : public http::HttpServer {
public:
    explicit LoopbackIPv6Listener(http::HttpServer& primary) : m_primary(primary)
    {
        setListenAddress(QStringLiteral("::1"));
    }
    const http::Route* pickHandler(http::Request& request) const override { return m_primary.pickHandler(request); }
    std::optional<http::Response> admit(const http::Request& request, const http::Route* route) const override
    {
        return m_primary.admit(request, route);
    }

private:
    http::HttpServer& m_primary;
};

// The application's loopback HTTP and WebSocket API (127.0.0.1 and [::1]): payload
// intake for PHP, dump and mail page sockets, studio sockets, the command-line tool's
// routes, FPM status and repair, workspaces, and the hand-off of its port to the
// privileged helper.
class InternalAPIServer : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString status READ statusName NOTIFY statusChanged)
    Q_PROPERTY(QString unavailableReason READ unavailableReason NOTIFY statusChanged)
    Q_PROPERTY(bool retryingBind READ retryingBind NOTIFY statusChanged)
    Q_PROPERTY(QString logs READ logs NOTIFY logsChanged)

public:
    enum class Status { active, inactive, error };

    struct StoredPayload {
        // The payload's text as posted (UTF-8): kept as the bytes, made a string only when
        // someone reads it, as few of a busy intake's payloads ever are.
        QByteArray utf8;
        DumpPayloadInfo info;
        QString json() const { return QString::fromUtf8(utf8); }
    };

    struct DebugCaptureSession {
        bool interceptedBefore = false;
        bool watchedCLIBefore = false;
        int maxPayloads = 1000;
        QStringList payloads;
    };

    using Session = http::WebSocketSessionPtr;

    // The shared instance. Its environment is the one set before the first call, else
    // the application's own (AppApiEnvironment) when the build has it.
    static InternalAPIServer& shared();
    static void setSharedEnvironment(std::shared_ptr<ApiEnvironment> environment);
    // Ends the shared instance (listeners, handlers, intake and its mail store) while Qt
    // is still whole: the application calls it before its application object goes; in
    // any other program it runs when the application object ends (SharedObjects).
    // shared() must not be called afterwards.
    static void endShared();

    // A server object of its own (tests); lives on the creating (main) thread.
    explicit InternalAPIServer(std::shared_ptr<ApiEnvironment> environment, QObject* parent = nullptr);
    ~InternalAPIServer() override;

    // Life cycle.
    void start();
    void stop();
    void log(const QString& text);
    void checkListeners();

    Status status() const { return m_status; }
    QString statusName() const;
    QString logs() const { return m_logs; }
    // Why the server does not serve after a failed start ("port 2304: Address already in
    // use"); empty while it serves and after stop(). Main thread, with statusChanged.
    QString unavailableReason() const { return m_unavailableReason; }
    // Whether a failed bind is being tried again (with back-off, until it succeeds or
    // the server is stopped). Main thread, with statusChanged.
    bool retryingBind() const { return m_retryingBind; }
    bool servesIPv6() const { return m_servesIPv6; }
    std::optional<quint16> boundPort() const;

    static constexpr int maxStoredPayloads = 1000;
    // The largest message a page may send on "/ws"; only the mail catcher, which
    // presents the secret, may send larger ones (mails with attachments).
    static constexpr std::size_t pageSocketMessageLimit = 1024 * 1024;

    // Stored payloads (main thread).
    QList<StoredPayload> storedPayloads() const { return m_storedPayloads; }
    void setStoredPayloads(const QList<StoredPayload>& payloads);
    bool hasVisibleStoredPayloads();
    int storedPayloadCount(const QString& kind) const;
    // The request insights' issues of every site, in issue order, as "/cli/insights"
    // reports them; none without the insights.
    QList<InsightsIssue> insightsIssues() const;
    void startDumpSession();
    std::optional<DebugCaptureSession> takeDebugSession();
    const std::optional<DebugCaptureSession>& debugSession() const { return m_debugSession; }

    // Page commands (any thread).
    void broadcast(const QByteArray& text);
    void clearAll();
    void sendReverse();
    void sendPreserveLogs();
    void setPayloadFilter(const QString& filter);
    void sendMinimumQueryDuration(double seconds);
    void sendColor(const QString& kind, const QString& color);
    // Sends the studio sessions the current "dumps.status" (capture, minimum query
    // duration, kept entries), read from the settings on the main thread.
    void broadcastDumpsStatus();
    void increaseFontSize();
    void decreaseFontSize();

    void closeStudioSessions();
    // Stores one mail; `done` (optional) runs on the intake queue once the mail is
    // committed or known already (true), or when it cannot be decoded (false, with
    // the reason). It does not run when the store fails: the sender tries again.
    void storeMail(const QString& json, std::function<void(bool stored, const QString& error)> done = {});
    void storeMail(const QJsonObject& mail, std::function<void(bool stored, const QString& error)> done = {});

    // php.ini wiring of the dump loader and the extension.
    void wirePhpIni();
    QStringList installedPhpVersions() const;

    bool isAllowedOrigin(const http::Request& request) const;
    void setServiceStatus(const QString& name, const QString& status);

    MailStore& mailStore() { return *m_mailStore; }
    ApiEnvironment& environment() { return *m_env; }
    SessionRegistry<Session>& connectedSessions() { return m_connectedSessions; }
    SessionRegistry<Session>& studioSessions() { return m_studioSessions; }

    // Supervision knobs for tests.
    http::HttpServer& primaryServer() { return m_server; }
    http::HttpServer& ipv6Server() { return m_ipv6Listener; }
    void setWatchdogInterval(int ms) { m_watchdogIntervalMs = ms; }
    // The first wait before a failed bind is tried again, doubling up to the longest.
    static constexpr int defaultBindRetryFirstMs = 500;
    static constexpr int defaultBindRetryLongestMs = 10000;
    void setBindRetryDelays(int firstMs, int longestMs)
    {
        m_bindRetryFirstMs = firstMs;
        m_bindRetryLongestMs = longestMs;
    }
    // Waits until the intake queue has handled everything queued before the call; on the
    // main thread, also takes over the stored payloads that it handed on.
    void drainPayloadIntake();

    // The intake queue holds at most this many posts. A post that finds it full is not
    // dropped: it waits for room (off the io threads, so its connection reads nothing
    // more meanwhile), and only when no room comes within the wait is it answered 503
    // with Retry-After, so that its sender still holds it.
    static constexpr int defaultPayloadBacklogLimit = 1024;
    static constexpr int defaultPayloadBacklogWaitMs = 10000;
    void setPayloadBacklogLimit(int posts, int waitMs = defaultPayloadBacklogWaitMs);
    int payloadBacklog() const;

signals:
    void statusChanged();
    void logsChanged();
    void storedPayloadsChanged();
    void mailStored(const QString& mailbox, const QString& mailId);

private:
    void registerRoutes();
    void registerCLIMailRoutes();
    void registerCLIDumpRoutes();
    void registerCLIStatusRoutes();
    // Registers a route with the callers it admits (see RouteAccess); the server's
    // gate enforces that before the handler runs.
    void add(const QByteArray& method, const QString& path, RouteAccess access, http::Handler handler, bool quick = false);
    std::optional<http::Response> admitRequest(const http::Request& request, const http::Route* route) const;

    // Steps from the bind on: listens on `port`, then [::1], the watchdog and the helper's
    // port; a failed bind is tried again after `retryDelayMs`, doubling.
    void listen(quint16 port, QByteArray secret, int retryDelayMs);
    // Forgets a scheduled bind retry (any thread).
    void cancelBindRetry();
    void publishAvailability(const QString& reason, bool retrying);
    void startIPv6Listener(quint16 port);
    void startWatchdog();
    void setStatus(Status status);
    void appendLog(const QString& line);
    void writeStudioKey(std::expected<void, QString>& result);

    // Payload intake.
    enum class IntakeAdmission { queued, retryOffIoThread, busy };
    IntakeAdmission queuePayloadJob(std::function<void()> job);
    bool intakeFullOnIoThread() const;
    // Insights batches of the intake thread not yet handed on. A full group goes to the
    // insights pipeline at once; when the intake runs out of posts, what it holds waits
    // with the stored payloads' group (see handOverStoredPayloads) so that posts coming
    // one after the other wake the insights thread once per group, not once each.
    static constexpr qsizetype maxHeldInsights = 32;
    void flushHeldInsights();
    void setAsideHeldInsights();
    // Hands every set-aside batch to the insights pipeline, in order (any thread).
    void deliverPendingInsights();
    void deliverPendingInsightsIfFull();
    // Sets aside a batch without payloads when nothing is queued on the intake (so that
    // it cannot pass a batch before it); false when it must go through the intake.
    bool queueInsightsOnly(InsightsBatch batch, qint64 receivedAtMs);
    static http::Response intakeRefusal(IntakeAdmission admission);
    // A posted payload text, parsed once, on the intake thread: the objects are made
    // and let go on the same thread (freeing memory another thread allocated waits
    // for that thread's allocator, which the io threads keep busy).
    struct IntakePayload {
        QByteArray text;   // UTF-8, shared with the dump text where the store keeps one
        std::optional<QJsonObject> object;   // none when the text is not a JSON object
        DumpPayloadInfo info;
        DevtoolsDumpStore::Filing filing;    // of the object or dump text (read where it was parsed)
        // A dump the store keeps as its text (instead of `object`), and what the
        // insights read of it (see DevtoolsDumpStore::readForIntake).
        std::shared_ptr<DumpText> dumpText;
        KeptDumpFacts facts;
    };
    struct IntakePayloads {
        QList<IntakePayload> items;
        qint64 bytes = 0;   // of the texts as they came (UTF-8)
    };
    // `memo`: kept over the batches of one post (see DevtoolsDumpStore::readForIntake).
    static IntakePayloads parsePayloadTexts(const QList<QByteArray>& texts, DevtoolsDumpStore::IntakeMemo* memo = nullptr);
    // Takes the batch's strings over: moved on, never copied, they are not touched again
    // on the intake's thread (each copy there is a reference count in another thread's cache).
    void handlePayloads(IntakePayloads payloads, QString requestID, std::optional<DumpRequestEnvelope> envelope,
                        bool feedsInsights, qint64 receivedAtMs);
    // The batches one post brought, parsed here and handled in one intake job, in the
    // post's order, each as if posted alone to "/payloads". `accepted` counts their
    // payloads; with nothing to store or hand on, nothing is queued.
    IntakeAdmission queueBatches(QList<DumpPayloadBatchUtf8>& batches, qsizetype* accepted);
    struct PendingBatch {
        QList<QByteArray> texts;   // UTF-8
        QList<DumpPayloadInfo> infos;
        bool isWeb = true;
        QString requestID;
        // Dumps the store let go of for this batch: freed on the main thread with the
        // batch, not on the intake's ordered thread, which every post waits for.
        QList<DevtoolsDumpStore::StoredDump> retired;
    };
    // Batches for the main thread are handed over in groups: one wake-up of the main
    // thread per burst rather than per batch. A group goes when the intake has nothing
    // more queued or when it is full.
    static constexpr qsizetype maxHeldStoredBatches = 32;
    // How long a group that is not full waits for more: posts that come one after the
    // other each find the intake idle, and would otherwise wake the main thread each.
    static constexpr int storedHandOverDelayMs = 5;
    void handOverStoredPayloads(bool intakeIdle);
    void queueStoredPayloads(PendingBatch batch);
    void drainStoredPayloads();
    // preserveSetting: the "preserve payloads" setting when the caller read it already.
    void recordStoredPayloads(const QList<QByteArray>& texts, const QList<DumpPayloadInfo>& infos, bool isWeb,
                              const QString& requestID, bool publish, std::optional<bool> preserveSetting = std::nullopt);
    QSet<DumpDisplayKind> hiddenKinds();

    // Handlers.
    http::Response handleDumps(const http::Request&);
    http::Response handlePayloadForm(const http::Request&);
    http::Response handlePayloadBatch(const http::Request&);
    http::Response handlePayloadBatchList(const http::Request&);
    http::Response handlePayloadRecords(const http::Request&);
    http::Response handleStudioSocket(const http::Request&);
    http::Response handleDevEnsure(const http::Request&);
    http::Response handleAiContext(const http::Request&);
    http::Response handleCliPrompt(const http::Request&);
    http::Response handleCliExit(const http::Request&);
    http::Response handleWorkspaceServe(const http::Request&);
    http::Response handleWorkspaceEngine(const http::Request&);
    http::Response handleWorkspaceRelease(const http::Request&);
    http::Response handleWorkspaceEvent(const http::Request&);
    http::Response handleServiceStatus(const http::Request&);
    http::Response handleFpmRepair(const http::Request&);
    // The host a repair request names when it comes from that site's own page; none
    // otherwise.
    std::optional<QString> repairingSiteHost(const http::Request&) const;
    http::Response handleFpmStatus(const http::Request&);
    http::Response handleBadgeFailed(const http::Request&);
    http::Response handleCLIMailList(const http::Request&);
    http::Response handleCLIMailDetail(const http::Request&);
    http::Response handleCLIMailboxes(const http::Request&);
    http::Response handleCLIMailConfig(const http::Request&);
    http::Response handleCLIMailDelete(const http::Request&);
    http::Response handleCLIDumps(const http::Request&);
    http::Response handleCLIInsights(const http::Request&);
    http::Response handleCLIDumpsStatus(const http::Request&);
    http::Response handleCLIDumpsClear(const http::Request&);
    http::Response handleCLIDumpsIntercept(const http::Request&);
    http::Response handleCLIStatus(const http::Request&);
    http::Response handleCLISiteInfo(const http::Request&);
    http::Response handleCLISiteError(const http::Request&);
    // The newest log of error level or worse that the site's runs sent, as an exception record.
    std::optional<QJsonObject> latestLoggedError(const QString& site);
    http::Response handleCLIProcesses(const http::Request&);
    http::Response handleCLIProcessesAll(const http::Request&);
    http::Response handleCLIProcessControl(const http::Request&);
    http::Response handleCLIProcessOutput(const http::Request&);
    http::Response handleCLISiteServices(const http::Request&);
    http::Response handleCLINode(const http::Request&);

    QJsonObject cliDumpsStatus();
    CaptureFlags cliCaptureFlags();
    QJsonObject cliStatusReport();

    // The 503 answer of a route whose subsystem is missing, or none.
    std::optional<http::Response> refuseUnavailable(ApiSubsystem subsystem) const;

    // Runs fn on the object's (main) thread and waits for it.
    void onMainSync(const std::function<void()>& fn) const;
    void onMainAsync(std::function<void()> fn) const;

    std::shared_ptr<ApiEnvironment> m_env;
    QThreadPool m_handlerPool;
    http::HttpServer m_server;
    LoopbackIPv6Listener m_ipv6Listener;
    std::atomic<bool> m_servesIPv6{false};
    std::shared_ptr<StudioSocketAuth> m_studioAuth;
    mutable std::mutex m_authLock;
    // Replaced at every start; read by the gate on the io threads for every request.
    std::atomic<std::shared_ptr<const ApiAccessKeys>> m_accessKeys;
    SessionRegistry<Session> m_connectedSessions;
    SessionRegistry<Session> m_studioSessions;
    std::shared_ptr<MailStore> m_mailStore;
    std::atomic<Status> m_status{Status::inactive};
    QString m_logs;
    QTimer* m_watchdog = nullptr;
    int m_watchdogIntervalMs = 10000;
    // A scheduled bind retry runs only while this still holds the number it was given:
    // every start() and stop() moves it on.
    std::atomic<quint64> m_bindGeneration{0};
    QString m_lastBindError;                         // of the failure being retried, to log it once
    QString m_unavailableReason;                     // main thread
    bool m_retryingBind = false;                     // main thread
    int m_bindRetryFirstMs = defaultBindRetryFirstMs;
    int m_bindRetryLongestMs = defaultBindRetryLongestMs;
    QList<StoredPayload> m_storedPayloads;
    QString m_lastRequestID;
    QString m_windowRequestID;
    std::optional<DebugCaptureSession> m_debugSession;
    std::mutex m_pendingLock;
    QList<PendingBatch> m_pendingBatches;
    bool m_storedDrainScheduled = false;   // under m_pendingLock
    SerialQueue m_mailIntake{QStringLiteral("zenk.mail-intake")};
    // Main thread: the desktop notices of caught mail, a burst told as one.
    std::unique_ptr<MailNoticeCoalescer> m_mailNotices;
    QTimer* m_mailNoticeTimer = nullptr;
    mutable std::mutex m_backlogLock;
    std::condition_variable m_backlogRoom;
    // Changed under m_backlogLock; atomic so that an io thread's look before it parses a
    // post (intakeFullOnIoThread) takes no lock.
    std::atomic<int> m_backlog{0};   // posts queued on the intake and not yet handled
    std::atomic<int> m_backlogWaiters{0};
    QList<TimedInsightsBatch> m_heldInsights;       // intake thread only
    QList<TimedInsightsBatch> m_pendingInsights;    // under m_pendingLock
    std::mutex m_insightsDelivery;                  // keeps deliveries in order
    std::atomic<int> m_backlogLimit{defaultPayloadBacklogLimit};
    int m_backlogWaitMs = defaultPayloadBacklogWaitMs;
    SerialQueue m_payloadIntake{QStringLiteral("zenk.payload-intake")};
    // Main thread: what a burst of stored payloads and mails left in the allocator goes
    // back once the burst settles.
    allocator::SettleRelease m_allocatorSettle;
    // Any local process can send a page's Origin: repair requests are counted.
    RequestRateLimiter m_fpmRepairLimiter{5, std::chrono::seconds(10)};
};

} // namespace zenk
