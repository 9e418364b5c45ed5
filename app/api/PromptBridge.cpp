/*
 * Passes a question from the thread that asks it to whichever thread answers it, and brings the
 * answer back. The asker stores a Pending under a request id with enqueue and blocks in await;
 * respond or cancelPending fills in the response and signals it. One mutex guards the session,
 * handler and question maps as well as the responses. The free functions at the end strip terminal
 * escapes from prompt texts.
 */
#include "api/PromptBridge.h"

#include <QJsonArray>

#include <chrono>
#include <vector>

namespace zenk {

PromptBridge& PromptBridge::shared()
{
    static PromptBridge bridge;
    return bridge;
}

QJsonObject PromptBridge::cancelledAnswer()
{
    return QJsonObject{{QStringLiteral("value"), QJsonValue::Null}, {QStringLiteral("cancelled"), true}};
}

void PromptBridge::registerSession(const QString& token, const QString& site, std::optional<NativeHandlers> handlers)
{
    std::lock_guard lock(m_lock);
    m_sessionTokens.insert(token, site);
    // Without handlers, those set earlier for this token stay in place.
    if (handlers) m_nativeHandlers.insert(token, std::move(*handlers));
}

void PromptBridge::unregisterSession(const QString& token)
{
    // cancelPending takes m_lock itself and std::mutex is not recursive, so this call has to come
    // before the lock below; after it, the thread would deadlock.
    cancelPending(token);
    std::lock_guard lock(m_lock);
    m_sessionTokens.remove(token);
    m_nativeHandlers.remove(token);
}

void PromptBridge::setNativeHandlers(const QString& token, NativeHandlers handlers)
{
    std::lock_guard lock(m_lock);
    m_nativeHandlers.insert(token, std::move(handlers));
}

std::optional<QString> PromptBridge::siteForSession(const QString& token) const
{
    std::lock_guard lock(m_lock);
    auto it = m_sessionTokens.constFind(token);
    if (it == m_sessionTokens.constEnd()) return std::nullopt;
    return it.value();
}

std::optional<PromptBridge::NativeHandlers> PromptBridge::nativeHandlers(const QString& token) const
{
    std::lock_guard lock(m_lock);
    auto it = m_nativeHandlers.constFind(token);
    if (it == m_nativeHandlers.constEnd()) return std::nullopt;
    // The caller gets a copy and can run the handlers after the lock is released.
    return it.value();
}

std::optional<bool> PromptBridge::deliver(const QString& token, const QJsonObject& payload)
{
    const auto handlers = nativeHandlers(token);
    // An empty onPrompt counts as no handler, which differs from a handler that returned false.
    if (!handlers || !handlers->onPrompt) return std::nullopt;
    return handlers->onPrompt(payload);
}

std::shared_ptr<PromptBridge::Pending> PromptBridge::enqueue(const QString& requestId, const QString& token,
                                                             const QJsonObject& payload)
{
    std::lock_guard lock(m_lock);
    if (m_pending.contains(requestId)) return nullptr;
    auto pending = std::make_shared<Pending>();
    pending->token = token;
    pending->payload = payload;
    m_pending.insert(requestId, pending);
    return pending;
}

QJsonObject PromptBridge::await(const QString& requestId, const std::shared_ptr<Pending>& pending,
                                double timeoutSeconds)
{
    if (!pending) return cancelledAnswer();
    std::unique_lock lock(m_lock);
    // The wait gives up m_lock while it sleeps, so respond can get in. An answer that arrived
    // before this call satisfies the predicate at once, without any signal.
    const bool answered = pending->signal.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                                                   [&] { return pending->response.has_value(); });
    // After a withdraw and another enqueue the id can belong to a newer question, so the entry is
    // removed only if it is still this one.
    if (m_pending.value(requestId) == pending) m_pending.remove(requestId);
    if (!answered || !pending->response) return cancelledAnswer();
    return *pending->response;
}

void PromptBridge::withdraw(const QString& requestId, const std::shared_ptr<Pending>& pending)
{
    std::lock_guard lock(m_lock);
    if (pending && m_pending.value(requestId) == pending) m_pending.remove(requestId);
}

QJsonObject PromptBridge::request(const QString& requestId, const QString& token, const QJsonObject& payload,
                                  double timeoutSeconds)
{
    // For a duplicate id enqueue gives null, which await turns into a cancelled answer without
    // waiting.
    return await(requestId, enqueue(requestId, token, payload), timeoutSeconds);
}

void PromptBridge::respond(const QString& requestId, const QJsonValue& value, bool cancelled)
{
    std::lock_guard lock(m_lock);
    auto it = m_pending.constFind(requestId);
    // A question that timed out or was withdrawn has left the map, so its late answer is dropped.
    if (it == m_pending.constEnd()) return;
    const auto& pending = it.value();
    // QJsonObject drops a key whose value is undefined; null keeps "value" present in the answer.
    pending->response = QJsonObject{{QStringLiteral("value"), value.isUndefined() ? QJsonValue(QJsonValue::Null) : value},
                                    {QStringLiteral("cancelled"), cancelled}};
    pending->signal.notify_all();
}

void PromptBridge::cancelPending(const QString& token)
{
    std::lock_guard lock(m_lock);
    for (const auto& pending : std::as_const(m_pending)) {
        if (pending->token != token) continue;
        // The entry stays in the map for await to remove, so the map does not change under this
        // loop.
        pending->response = cancelledAnswer();
        pending->signal.notify_all();
    }
}

std::optional<QJsonObject> PromptBridge::pendingPayload(const QString& token) const
{
    std::lock_guard lock(m_lock);
    for (const auto& pending : m_pending) {
        // An answered question stays in the map until await collects it, hence the check of the
        // response.
        if (pending->token == token && !pending->response) return pending->payload;
    }
    return std::nullopt;
}

bool PromptBridge::isWaiting(const QString& requestId) const
{
    std::lock_guard lock(m_lock);
    return m_pending.contains(requestId);
}

const QRegularExpression& ansiEscapePattern()
{
    // The first branch matches CSI, as in ESC[31m; the second matches OSC up to BEL or ESC
    // backslash. An OSC without its terminator does not match and stays in the text.
    static const QRegularExpression pattern(
        QStringLiteral("\\x1B(?:\\[[0-9;?]*[ -/]*[@-~]|\\][^\\x07\\x1B]*(?:\\x07|\\x1B\\\\))"));
    return pattern;
}

QString removeAnsiEscapes(QString text)
{
    return text.remove(ansiEscapePattern());
}

QJsonObject cleanPromptPayload(const QJsonObject& payload)
{
    QJsonObject out = payload;
    for (const char* key : {"label", "hint", "placeholder", "error", "yes", "no"}) {
        const QJsonValue v = out.value(QLatin1String(key));
        // A missing key reads as undefined, not as a string, so none is added.
        if (v.isString()) out.insert(QLatin1String(key), removeAnsiEscapes(v.toString()));
    }
    const QJsonValue options = out.value(QLatin1String("options"));
    if (options.isArray()) {
        QJsonArray cleaned;
        for (const QJsonValue& option : options.toArray()) {
            QJsonObject o = option.toObject();
            if (option.isObject() && o.value(QLatin1String("label")).isString()) {
                o.insert(QLatin1String("label"), removeAnsiEscapes(o.value(QLatin1String("label")).toString()));
                cleaned.append(o);
            } else {
                cleaned.append(option);
            }
        }
        out.insert(QLatin1String("options"), cleaned);
    }
    return out;
}

} // namespace zenk
