// The route table, the request guards and the handlers of the page, payload,
// studio, prompt, workspace and FPM routes.
#include "api/ApiJson.h"
#include "api/ApiAccess.h"
#include "capture/dumps/DevtoolsDumpStore.h"
#include "capture/mail/MailRecords.h"
#include "api/InternalAPIServer.h"
#include "api/PromptBridge.h"
#include "api/WorkspaceHostNames.h"
#include "platform/AppEvents.h"
#include "platform/ListenerOwner.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <thread>

namespace zenk {

using http::Request;
using http::Response;

namespace {

Response forbidden() { return Response::empty(403, "Forbidden"); }
Response textOk() { return Response::text(200, "ok"); }

void printOut(const QString& line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

// Every '+' of a payload's text as a space. Most texts have none (the loader writes
// none): memchr finds that at a fraction of the cost of a byte-by-byte pass, and the
// text is left as it is.
void plusesAsSpaces(QByteArray& text)
{
    const char* const begin = text.constData();
    const void* first = std::memchr(begin, '+', size_t(text.size()));
    if (!first) return;
    const qsizetype from = static_cast<const char*>(first) - begin;
    char* const data = text.data();
    std::replace(data + from, data + text.size(), '+', ' ');
}

// Form fields of an "application/x-www-form-urlencoded" body; the first of a repeated
// name wins.
QHash<QString, QString> formFields(const Request& r)
{
    QHash<QString, QString> fields;
    const QString type = QString::fromUtf8(r.headers.value("content-type")).section(u';', 0, 0).trimmed();
    if (type.compare(QLatin1String("application/x-www-form-urlencoded"), Qt::CaseInsensitive) != 0) return fields;
    for (const QByteArray& part : r.body.split('&')) {
        if (part.isEmpty()) continue;
        const qsizetype eq = part.indexOf('=');
        QByteArray name = eq < 0 ? part : part.left(eq);
        QByteArray value = eq < 0 ? QByteArray() : part.mid(eq + 1);
        name.replace('+', ' ');
        value.replace('+', ' ');
        const QString n = QString::fromUtf8(QByteArray::fromPercentEncoding(name));
        if (!fields.contains(n)) fields.insert(n, QString::fromUtf8(QByteArray::fromPercentEncoding(value)));
    }
    return fields;
}

double nowSeconds() { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

} // namespace

bool isSocketAlive(const QString& path)
{
    const QByteArray p = path.toLocal8Bit();
    if (p.size() > 103) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, p.constData(), size_t(p.size()));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return ok;
}

std::optional<Response> InternalAPIServer::refuseUnavailable(ApiSubsystem subsystem) const
{
    if (const auto missing = m_env->unavailable(subsystem)) return apijson::cliError(503, *missing);
    return std::nullopt;
}

void InternalAPIServer::add(const QByteArray& method, const QString& path, RouteAccess access, http::Handler handler,
                            bool quick)
{
    // Only the check of a page's route asks who the client is (see admitRequest).
    m_server.route(method, path, std::move(handler), quick, quint32(access)).endpoints = isForClientsOfUser(access);
}

std::optional<Response> InternalAPIServer::admitRequest(const Request& request, const http::Route* route) const
{
    const auto keys = m_accessKeys.load();
    if (!keys) return Response::text(503, "the server is not started");
    const RouteAccess access = route ? RouteAccess(route->tag) : RouteAccess::unknown;
    if (auto refused = checkAccess(request, access, *keys, [this] { return m_env->tld(); })) return refused;
    if (!isForClientsOfUser(access)) return std::nullopt;
    // Another local user may reach these routes too (directly, or through the user's web
    // server): a page's route acts only for a client of this user.
    const auto client = checkClientOfUser(request, ::geteuid(), [](const QString& client, quint16 clientPort,
                                                                  const QString& server, quint16 serverPort) {
        const auto uid = connectionClientUid(client, clientPort, server, serverPort);
        return uid ? std::optional<uint>(*uid) : std::nullopt;
    });
    if (!client) return Response::json(403, apijson::compact(QJsonObject{{QStringLiteral("error"), client.error()}}), "Forbidden");
    return std::nullopt;
}

void InternalAPIServer::registerRoutes()
{
    auto bind = [this](Response (InternalAPIServer::*fn)(const Request&)) {
        return [this, fn](const Request& r) { return (this->*fn)(r); };
    };
    using enum RouteAccess;

    // 1 "/ws": the dump and mail pages of the application, and the mail catcher.
    add({}, QStringLiteral("/ws"), appPage, [this](const Request& r) {
        // Only the catcher presents the secret itself; a page holds the page token.
        // Pages may neither deliver mails nor send large messages.
        const auto keys = m_accessKeys.load();
        const bool catcher = keys && hasSecret(r, *keys);
        http::WebSocketCallbacks callbacks;
        callbacks.messageLimit = catcher ? 0 : pageSocketMessageLimit;
        // The catcher is no page: page broadcasts do not go to it.
        callbacks.connected = [this, catcher](const Session& s) { if (!catcher) m_connectedSessions.add(s); };
        callbacks.disconnected = [this, catcher](const Session& s) {
            if (!catcher && !m_connectedSessions.remove(s)) printOut(QStringLiteral("Session not found in connectedSessions"));
        };
        callbacks.text = [this, catcher](const Session& session, const QByteArray& text) {
            if (!catcher) return;
            const QJsonObject o = apijson::readBody(text).toObject();
            if (apijson::text(o, "type") != QLatin1String("mail")) return;
            // The mail is read once: its id goes into the answer and the store takes the
            // object as read.
            const auto mail = CDMailModel::readObject(apijson::text(o, "data").toUtf8());
            // The catcher keeps a mail on disk until it reads this answer.
            const QString id = mail ? apijson::text(*mail, "id") : QString();
            std::weak_ptr<http::WebSocketSession> sender = session;
            auto answer = [sender, id](bool stored, const QString& error) {
                const auto s = sender.lock();
                if (!s) return;
                QJsonObject answer{{QStringLiteral("type"), stored ? QStringLiteral("mailStored") : QStringLiteral("mailRejected")},
                                   {QStringLiteral("id"), id}};
                if (!stored) answer.insert(QStringLiteral("error"), error);
                s->sendText(QJsonDocument(answer).toJson(QJsonDocument::Compact));
            };
            if (!mail) {
                printOut(QStringLiteral("Error: ") + mail.error());
                answer(false, mail.error());
                return;
            }
            storeMail(*mail, std::move(answer));
        };
        return Response::webSocket(std::move(callbacks));
    });
    // 2-4 studio: the socket checks its signed token itself.
    add({}, QStringLiteral("/ai/ws"), ownCheck, bind(&InternalAPIServer::handleStudioSocket));
    add("POST", QStringLiteral("/ai/dev-ensure"), sitePage, bind(&InternalAPIServer::handleDevEnsure));
    add("POST", QStringLiteral("/ai-context"), sitePage, bind(&InternalAPIServer::handleAiContext));
    // 5-6 cloud runner prompts.
    add("POST", QStringLiteral("/cli-prompt"), tool, bind(&InternalAPIServer::handleCliPrompt));
    add("POST", QStringLiteral("/cli-exit"), tool, bind(&InternalAPIServer::handleCliExit));
    // 7-25 the command-line tool.
    registerCLIMailRoutes();
    registerCLIDumpRoutes();
    registerCLIStatusRoutes();
    // 26 the dump pages' stored payloads.
    add("GET", QStringLiteral("/dumps"), appPage, bind(&InternalAPIServer::handleDumps));
    // 27-34.
    add("POST", QStringLiteral("/service-status"), tool, bind(&InternalAPIServer::handleServiceStatus));
    add("POST", QStringLiteral("/fpm/repair"), sitePage, bind(&InternalAPIServer::handleFpmRepair));
    // Serving a workspace runs the command-line tool for the user: a page alone may
    // not ask for it.
    add("POST", QStringLiteral("/workspaces/serve"), sitePageWithSecret, bind(&InternalAPIServer::handleWorkspaceServe));
    add("POST", QStringLiteral("/workspaces/engine"), tool, bind(&InternalAPIServer::handleWorkspaceEngine));
    add("POST", QStringLiteral("/workspaces/engine/release"), tool, bind(&InternalAPIServer::handleWorkspaceRelease));
    add("POST", QStringLiteral("/workspaces/event"), tool, bind(&InternalAPIServer::handleWorkspaceEvent));
    add("GET", QStringLiteral("/fpm/status"), sitePage, bind(&InternalAPIServer::handleFpmStatus));
    add("POST", QStringLiteral("/studio/badge-failed"), ownCheck, bind(&InternalAPIServer::handleBadgeFailed));
    // 35-36 payload intake from PHP.
    // They only parse and queue, so small posts are answered on the io thread.
    add("POST", QStringLiteral("/payload"), tool, bind(&InternalAPIServer::handlePayloadForm), true);
    add("POST", QStringLiteral("/payloads"), tool, bind(&InternalAPIServer::handlePayloadBatch), true);
    // The same intake for Zenk's own extension, in records that need no JSON reading to
    // be taken apart; the same guard as "/payloads".
    add("POST", QStringLiteral("/payload-records"), tool, bind(&InternalAPIServer::handlePayloadRecords), true);
}

bool InternalAPIServer::isAllowedOrigin(const Request& r) const
{
    return isAllowedOriginValue(r.header("origin"), [this] { return m_env->tld(); });
}

void InternalAPIServer::setServiceStatus(const QString& name, const QString& status)
{
    m_env->setServiceStatus(name, status);
}

// ---------------------------------------------------------------------------
// Dumps and payloads

Response InternalAPIServer::handleDumps(const Request&)
{
    const QSet<DumpDisplayKind> hidden = hiddenDumpKindsFrom(m_env->hiddenDumpKindNames());
    QJsonArray texts;
    onMainSync([&] {
        for (const StoredPayload& p : std::as_const(m_storedPayloads)) {
            if (!p.info.kind || !hidden.contains(*p.info.kind)) texts.append(p.json());
        }
    });
    // No "Access-Control-Allow-Origin": the dumps are the user's data, and the pages
    // that show them are the application's own, served from this server's origin.
    return Response::json(200, QJsonDocument(texts).toJson(QJsonDocument::Indented), "OK");
}

Response InternalAPIServer::handlePayloadForm(const Request& r)
{
    if (intakeFullOnIoThread()) return Response::retryOnHandlerPool();
    const auto fields = formFields(r);
    const QString json = fields.value(QStringLiteral("json"));
    const QString requestID = fields.value(QStringLiteral("request_id"));
    const qint64 receivedAt = QDateTime::currentMSecsSinceEpoch();
    // Parsed here, on the thread that read it: the intake's one ordered thread only
    // stores and hands on (see handlePayloadBatch).
    const auto admission = queuePayloadJob([this, payloads = parsePayloadTexts({json.toUtf8()}), requestID, receivedAt]() mutable {
        handlePayloads(std::move(payloads), std::move(requestID), std::nullopt, false, receivedAt);
    });
    if (admission != IntakeAdmission::queued) return intakeRefusal(admission);
    return Response::text(200, "success");
}

Response InternalAPIServer::handlePayloadBatch(const Request& r)
{
    // Waiting for room happens off the io threads; moving there before the parse keeps
    // a held-back post from being parsed twice.
    if (intakeFullOnIoThread()) return Response::retryOnHandlerPool();
    const qsizetype first = std::find_if_not(r.body.cbegin(), r.body.cend(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r';
    }) - r.body.cbegin();
    if (first < r.body.size() && r.body.at(first) == '[') return handlePayloadBatchList(r);
    auto decoded = DumpPayloadBatchUtf8::decode(r.body);
    if (!decoded) return Response::text(400, DumpPayloadBatch::message(decoded.error()).toUtf8());
    DumpPayloadBatchUtf8 batch = std::move(*decoded);
    // The same text as a compact JSON document, without building one for every post.
    const QByteArray accepted = "{\"accepted\":" + QByteArray::number(batch.payloads.size()) + '}';
    if (batch.payloads.isEmpty() && !batch.request) return Response::json(200, accepted);
    const qint64 receivedAt = QDateTime::currentMSecsSinceEpoch();
    if (batch.payloads.isEmpty()) {
        // An envelope alone has nothing to store: when the intake is idle it joins the
        // insights waiting to be handed on without waking the intake's thread.
        InsightsBatch insights;
        insights.requestID = batch.requestID;
        insights.envelope = batch.request;
        if (queueInsightsOnly(std::move(insights), receivedAt)) return Response::json(200, accepted);
    }
    QList<QByteArray> texts = std::move(batch.payloads);
    // '+' is never part of a longer UTF-8 sequence: replaced on the bytes as on the text.
    for (QByteArray& t : texts) plusesAsSpaces(t);
    // The payloads are parsed on the io thread that read them, in parallel with the other
    // io threads: the intake's one ordered thread, which every post goes through, is left
    // with what must happen in order (numbering, storing, handing on).
    DevtoolsDumpStore::IntakeMemo memo;
    const auto admission = queuePayloadJob([this, payloads = parsePayloadTexts(texts, &memo), requestID = std::move(batch.requestID),
                                            envelope = std::move(batch.request), receivedAt]() mutable {
        handlePayloads(std::move(payloads), std::move(requestID), std::move(envelope), true, receivedAt);
    });
    if (admission != IntakeAdmission::queued) return intakeRefusal(admission);
    return Response::json(200, accepted);
}

// Several batches in one post: a PHP worker joins those of the pages it served while its
// previous post went out, so the HTTP exchange and the intake's hand-offs are paid once
// for them all. Nothing is queued before the intake job is admitted, so a post sent
// again after a refusal stores nothing twice.
Response InternalAPIServer::handlePayloadBatchList(const Request& r)
{
    auto decoded = DumpPayloadBatchUtf8::decodeList(r.body);
    if (!decoded) return Response::text(400, DumpPayloadBatch::message(decoded.error()).toUtf8());
    qsizetype accepted = 0;
    const auto admission = queueBatches(*decoded, &accepted);
    if (admission != IntakeAdmission::queued) return intakeRefusal(admission);
    return Response::json(200, "{\"accepted\":" + QByteArray::number(accepted) + '}');
}

// The records of Zenk's own extension: the batches of one or more pages. A malformed
// record is answered with an error; the batches that ended before it are taken (the
// extension never sends a post again), nothing of the rest.
Response InternalAPIServer::handlePayloadRecords(const Request& r)
{
    if (intakeFullOnIoThread()) return Response::retryOnHandlerPool();
    DumpPayloadBatchUtf8::Records decoded = DumpPayloadBatchUtf8::decodeRecords(r.body);
    qsizetype accepted = 0;
    const auto admission = queueBatches(decoded.batches, &accepted);
    if (admission != IntakeAdmission::queued) return intakeRefusal(admission);
    if (!decoded.error) return Response::json(200, "{\"accepted\":" + QByteArray::number(accepted) + '}');
    return Response::text(400, QStringLiteral("malformed record at byte %1: %2; taken: the %3 payloads of the %4 batches before it")
                                   .arg(decoded.error->offset)
                                   .arg(decoded.error->reason)
                                   .arg(accepted)
                                   .arg(decoded.batches.size())
                                   .toUtf8());
}

InternalAPIServer::IntakeAdmission InternalAPIServer::queueBatches(QList<DumpPayloadBatchUtf8>& decoded, qsizetype* accepted)
{
    struct Batch {
        IntakePayloads payloads;
        QString requestID;
        std::optional<DumpRequestEnvelope> envelope;
    };
    QList<Batch> batches;
    batches.reserve(decoded.size());
    DevtoolsDumpStore::IntakeMemo memo;
    for (DumpPayloadBatchUtf8& batch : decoded) {
        *accepted += batch.payloads.size();
        if (batch.payloads.isEmpty() && !batch.request) continue;
        // As "/payloads" reads them, so that every route stores the same (the extension
        // writes no '+' in a payload).
        for (QByteArray& t : batch.payloads) plusesAsSpaces(t);
        batches.append(Batch{parsePayloadTexts(batch.payloads, &memo), std::move(batch.requestID), std::move(batch.request)});
    }
    if (batches.isEmpty()) return IntakeAdmission::queued;
    const qint64 receivedAt = QDateTime::currentMSecsSinceEpoch();
    return queuePayloadJob([this, batches = std::move(batches), receivedAt]() mutable {
        for (Batch& b : batches)
            handlePayloads(std::move(b.payloads), std::move(b.requestID), std::move(b.envelope), true, receivedAt);
    });
}

// ---------------------------------------------------------------------------
// Studio

Response InternalAPIServer::handleStudioSocket(const Request& r)
{
    const QString site = r.queryValue(QStringLiteral("site")).value_or(r.header("host").value_or(QString()));
    std::shared_ptr<StudioSocketAuth> auth;
    {
        std::lock_guard lock(m_authLock);
        auth = m_studioAuth;
    }
    if (!m_env->isDevtoolsEnabled() || !auth) return forbidden();
    if (auto refused = refuseUnavailable(ApiSubsystem::studioOrchestrator)) return *refused;
    const auto token = r.queryValue(QStringLiteral("token"));
    const auto origin = r.header("origin");
    if (!auth->verify(token, origin, site, nowSeconds())) return forbidden();

    http::WebSocketCallbacks callbacks;
    callbacks.connected = [this, site](const Session& s) {
        log(QStringLiteral("Devtools WS connected (site: %1)").arg(site));
        m_studioSessions.add(s);
        m_env->browserConnected(s, site);
    };
    callbacks.text = [this](const Session& s, const QByteArray& text) { m_env->receiveBrowserMessage(text, s); };
    callbacks.disconnected = [this, site](const Session& s) {
        log(QStringLiteral("Devtools WS disconnected (site: %1)").arg(site));
        m_studioSessions.remove(s);
        m_env->browserDisconnected(s);
    };
    return Response::webSocket(std::move(callbacks));
}

Response InternalAPIServer::handleDevEnsure(const Request& r)
{
    const QString site = apijson::text(apijson::readObject(r.body), "site");
    if (site.isEmpty()) return Response::text(400, "missing site");
    if (auto refused = refuseUnavailable(ApiSubsystem::studioOrchestrator)) return *refused;
    const bool starting = m_env->isDevtoolsEnabled() && m_env->ensureDevStack(site);
    return Response::json(200, apijson::compact(QJsonObject{{QStringLiteral("starting"), starting}}), "OK");
}

Response InternalAPIServer::handleAiContext(const Request& r)
{
    if (auto refused = refuseUnavailable(ApiSubsystem::studioOrchestrator)) return *refused;
    const QJsonObject body = apijson::readObject(r.body);
    const QString site = apijson::text(body, "site");
    if (!site.isEmpty()) {
        auto value = [&](const char* key) {
            const QJsonValue v = body.value(QLatin1String(key));
            return v.isUndefined() ? QJsonValue(QJsonValue::Null) : v;
        };
        m_env->updatePageContext(site, value("context"));
        m_env->recordPageLoad(site, value("error"), value("context"), value("request"));
    }
    return textOk();
}

// ---------------------------------------------------------------------------
// Cloud runner prompts

Response InternalAPIServer::handleCliPrompt(const Request& r)
{
    const QJsonValue parsed = apijson::readBody(r.body);
    const QJsonObject body = parsed.toObject();
    const QString session = apijson::text(body, "session");
    const QString requestId = apijson::text(body, "requestId");
    const auto unknown = [] {
        return Response::json(404, R"({"error":"unknown session"})", "Not Found");
    };
    if (session.isEmpty() || requestId.isEmpty()) return unknown();
    PromptBridge& bridge = PromptBridge::shared();
    const auto site = bridge.siteForSession(session);
    if (!site) return unknown();

    QJsonObject payload = body;
    payload.insert(QStringLiteral("type"), QStringLiteral("prompt.request"));
    payload = cleanPromptPayload(payload);

    // The question waits in the bridge before anyone sees it, so a fast answer finds it;
    // a request id that is already waiting is answered cancelled at once.
    const auto pending = bridge.enqueue(requestId, session, payload);
    QJsonObject answer = PromptBridge::cancelledAnswer();
    if (pending) {
        const auto delivered = bridge.deliver(session, payload);
        if (!delivered) {
            m_env->forwardCliPrompt(*site, payload);
            answer = bridge.await(requestId, pending, 900);
        } else if (*delivered) {
            answer = bridge.await(requestId, pending, 900);
        } else {
            bridge.withdraw(requestId, pending);
        }
    }
    return Response::json(200, apijson::compact(answer), "OK");
}

Response InternalAPIServer::handleCliExit(const Request& r)
{
    const QJsonObject body = apijson::readObject(r.body);
    const QString session = apijson::text(body, "session");
    const int exitCode = int(apijson::integer(body.value(QLatin1String("exitCode"))));
    const auto reason = apijson::optionalText(body.value(QLatin1String("reason")));
    if (!session.isEmpty()) {
        PromptBridge& bridge = PromptBridge::shared();
        if (const auto site = bridge.siteForSession(session)) {
            const auto handlers = bridge.nativeHandlers(session);
            if (handlers && handlers->onExit) handlers->onExit(exitCode, reason);
            else m_env->cliExited(*site, exitCode, reason);
        }
    }
    return textOk();
}

// ---------------------------------------------------------------------------
// Workspaces

Response InternalAPIServer::handleWorkspaceServe(const Request& r)
{
    if (auto refused = refuseUnavailable(ApiSubsystem::workspaces)) return *refused;
    const QJsonObject body = apijson::readObject(r.body);
    auto reply = [](const QJsonObject& o) {
        Response res = Response::json(200, apijson::compact(o), "OK");
        res.withHeader("Access-Control-Allow-Origin", "*").withHeader("Cache-Control", "no-store");
        return res;
    };
    const QString tld = m_env->tld();
    const QJsonValue hostValue = body.value(QLatin1String("host"));
    const QString host = hostValue.isString() ? hostValue.toString() : QString();
    const QString name = siteNameFromHost(host, tld);
    static const QRegularExpression pattern(
        QStringLiteral("^[a-z0-9]([a-z0-9-]*[a-z0-9])?(\\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)+$"));
    if (!pattern.match(name).hasMatch()) return reply({{QStringLiteral("served"), false}});
    QStringList sites;
    for (const QString& s : m_env->siteNames()) sites.append(s.toLower());
    if (!isSubdomainOfListedHost(name, sites)) return reply({{QStringLiteral("served"), false}});

    log(QStringLiteral("Worktree serve requested for ") + name);
    // The name passed the pattern above; it goes to the tool as one argument.
    const QString output = m_env->runTool({QStringLiteral("workspace:serve-host"), name, QStringLiteral("--json")});
    const WorkspaceServeResult result = WorkspaceServeResult::fromCliOutput(output);
    if (result.served && result.url && QUrl(*result.url, QUrl::StrictMode).isValid()) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (m_env->isUrlReachable(*result.url, 5000)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    }
    QJsonObject o{{QStringLiteral("served"), result.served}};
    if (result.url) o.insert(QStringLiteral("url"), *result.url);
    if (result.branch) o.insert(QStringLiteral("branch"), *result.branch);
    if (result.error) {
        log(QStringLiteral("Worktree serve failed for %1: %2").arg(name, *result.error));
        o.insert(QStringLiteral("error"), *result.error);
    }
    if (result.served) {
        log(QStringLiteral("Worktree served on demand: ") + name);
        onMainAsync([] { AppEvents::shared().notify(QStringLiteral("ZenkWorkspacesChanged")); });
    }
    return reply(o);
}

Response InternalAPIServer::handleWorkspaceEngine(const Request& r)
{
    if (auto refused = refuseUnavailable(ApiSubsystem::workspaces)) return *refused;
    const QString source = apijson::text(apijson::readObject(r.body), "source");
    const QString normalised =
        (source == QLatin1String("inspector") || source == QLatin1String("mcp")) ? source : QStringLiteral("cli");
    QString lease;
    onMainSync([&] { lease = m_env->workspaceAcquire(normalised); });
    return apijson::cliReply(200, QJsonObject{{QStringLiteral("lease"), lease}});
}

Response InternalAPIServer::handleWorkspaceRelease(const Request& r)
{
    if (auto refused = refuseUnavailable(ApiSubsystem::workspaces)) return *refused;
    const QString lease = apijson::text(apijson::readObject(r.body), "lease");
    if (lease.isEmpty()) return apijson::cliError(400, QStringLiteral("missing lease"));
    onMainAsync([this, lease] { m_env->workspaceRelease(lease); });
    return apijson::cliReply(200, QJsonObject{{QStringLiteral("released"), true}});
}

Response InternalAPIServer::handleWorkspaceEvent(const Request& r)
{
    const auto event = WorkspaceCLIEvent::fromJson(apijson::readObject(r.body));
    if (!event) return apijson::cliError(400, QStringLiteral("unknown event"));
    const bool studio = m_env->isDevtoolsEnabled();
    onMainAsync([this, e = *event, studio] {
        m_env->trackEvent(QStringLiteral("workspace_") + e.event, e.analyticsProperties(studio));
    });
    return apijson::cliReply(200, QJsonObject{{QStringLiteral("tracked"), true}});
}

// ---------------------------------------------------------------------------
// FPM, service status and the studio badge

Response InternalAPIServer::handleServiceStatus(const Request& r)
{
    const auto fields = formFields(r);
    const auto service = fields.constFind(QStringLiteral("service"));
    const auto status = fields.constFind(QStringLiteral("status"));
    printOut(QStringLiteral("Service status request: %1 - %2")
                 .arg(service == fields.constEnd() ? QStringLiteral("nil") : *service,
                      status == fields.constEnd() ? QStringLiteral("nil") : *status));
    // A request without both fields changed nothing, and says so as the other routes do.
    if (service == fields.constEnd() || status == fields.constEnd()) return Response::text(400, "error");
    const QString name = *service;
    const QString value = *status == QLatin1String("active") ? QStringLiteral("active") : QStringLiteral("inactive");
    onMainAsync([this, name, value] { setServiceStatus(name, value); });
    return Response::text(200, "success");
}

namespace {

QJsonObject fpmPoolJson(const ApiFpmPoolReport& report)
{
    QJsonObject o{{QStringLiteral("status"), report.status},
                  {QStringLiteral("version"), report.version},
                  {QStringLiteral("repairing"), report.repairing},
                  {QStringLiteral("healthy"), report.healthy},
                  {QStringLiteral("log"), report.log}};
    if (report.status == QLatin1String("version-missing"))
        o.insert(QStringLiteral("installed"), QJsonArray::fromStringList(report.installed));
    if (report.error) o.insert(QStringLiteral("error"), *report.error);
    if (report.retryAfter > 0) o.insert(QStringLiteral("retryAfter"), report.retryAfter);
    return o;
}

} // namespace

std::optional<QString> InternalAPIServer::repairingSiteHost(const Request& r) const
{
    // The page of a local site, asking for its own host: nginx passes the host the
    // page was served for, the browser the page's origin (sent with every POST).
    const QString host = r.header("x-zenk-host").value_or(QString()).toLower();
    if (host.isEmpty() || !isLocalDomainHost(host.toUtf8(), m_env->tld())) return std::nullopt;
    const auto origin = r.header("origin");
    if (!origin) return std::nullopt;
    const QUrl url(*origin, QUrl::StrictMode);
    if (!url.isValid() || url.host().toLower() != host) return std::nullopt;
    return host;
}

Response InternalAPIServer::handleFpmRepair(const Request& r)
{
    const auto host = repairingSiteHost(r);
    if (!host) return forbidden();
    if (const auto admission = m_fpmRepairLimiter.admit(); !admission.admitted) {
        Response res = Response::json(429, R"({"status":"rate-limited"})", "Too Many Requests");
        res.withHeader("Retry-After", QByteArray::number(admission.retryAfterSeconds));
        return res;
    }
    log(QStringLiteral("FPM repair requested via /fpm/repair for ") + *host);
    const ApiFpmPoolReport report = m_env->fpmRepairSite(*host);
    const bool accepted = report.status == QLatin1String("restarting") || report.status == QLatin1String("repairing");
    Response res = Response::json(accepted ? 202 : 200, apijson::compact(fpmPoolJson(report)), accepted ? "Accepted" : "OK");
    res.withHeader("Access-Control-Allow-Origin", "*");
    return res;
}

Response InternalAPIServer::handleFpmStatus(const Request& r)
{
    if (!isAllowedOrigin(r)) return forbidden();
    QJsonObject o;
    if (const auto named = r.header("x-zenk-host")) {
        // The error page asks through nginx about its own site's pool.
        const QString host = named->toLower();
        if (!isLocalDomainHost(host.toUtf8(), m_env->tld())) return forbidden();
        o = fpmPoolJson(m_env->fpmSiteStatus(host));
    } else {
        o = QJsonObject{{QStringLiteral("repairing"), m_env->fpmIsRepairing()},
                        {QStringLiteral("healthy"), isSocketAlive(m_env->baseDir() + QStringLiteral("/zenk.sock"))}};
        if (const auto error = m_env->fpmLastRepairError()) o.insert(QStringLiteral("error"), *error);
    }
    Response res = Response::json(200, apijson::compact(o), "OK");
    res.withHeader("Access-Control-Allow-Origin", "*").withHeader("Cache-Control", "no-store");
    return res;
}

Response InternalAPIServer::handleBadgeFailed(const Request& r)
{
    // The notice shows the host as the page sent it; the checks compare it lower-cased.
    const QString sentHost = r.header("x-zenk-host").value_or(QString());
    const QString host = sentHost.toLower();
    if (host.isEmpty()) return forbidden();
    const auto origin = r.header("origin");
    if (!origin) return forbidden();
    const QUrl url(*origin, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || url.host().toLower() != host) return forbidden();
    if (r.header("user-agent").value_or(QString()).contains(QLatin1String("ZenkApplications"))) return Response::empty(204, "No Content");
    const QJsonObject body = apijson::readObject(r.body);
    const QJsonValue reasonValue = body.value(QLatin1String("reason"));
    const QJsonValue messageValue = body.value(QLatin1String("message"));
    const QString reason = reasonValue.isString() ? reasonValue.toString() : QString();
    const QString message = (messageValue.isString() ? messageValue.toString() : QString()).left(300);
    QString line = QStringLiteral("Zenk Studio badge failed to load on %1 (%2)").arg(host, reason);
    if (!message.isEmpty()) line += QStringLiteral(": ") + message;
    log(line);
    onMainAsync([this, sentHost, reason] { m_env->reportBadgeLoadFailure(sentHost, reason); });
    return Response::empty(204, "No Content");
}

} // namespace zenk
