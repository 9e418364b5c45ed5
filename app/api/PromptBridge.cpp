#include "api/PromptBridge.h"

#include <QRegularExpression>

#include <chrono>

namespace zenk {

PromptBridge& PromptBridge::shared()
{
    static PromptBridge bridge;
    return bridge;
}

void PromptBridge::registerSession(const QString& token, const QString& site)
{
    std::lock_guard lock(m_lock);
    m_sessionTokens.insert(token, site);
}

void PromptBridge::unregisterSession(const QString& token)
{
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
    return it.value();
}

std::optional<bool> PromptBridge::deliver(const QString& token, const QJsonObject& payload)
{
    const auto handlers = nativeHandlers(token);
    if (!handlers || !handlers->onPrompt) return std::nullopt;
    return handlers->onPrompt(payload);
}

QJsonObject PromptBridge::request(const QString& requestId, const QString& token, const QJsonObject& payload,
                                  double timeoutSeconds)
{
    auto pending = std::make_shared<Pending>();
    pending->token = token;
    pending->payload = payload;
    std::unique_lock lock(m_lock);
    m_pending.insert(requestId, pending);
    pending->signal.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                             [&] { return pending->response.has_value(); });
    if (m_pending.value(requestId) == pending) m_pending.remove(requestId);
    if (pending->response) return *pending->response;
    return QJsonObject{{QStringLiteral("value"), QJsonValue::Null}, {QStringLiteral("cancelled"), true}};
}

void PromptBridge::respond(const QString& requestId, const QJsonValue& value, bool cancelled)
{
    std::lock_guard lock(m_lock);
    auto it = m_pending.constFind(requestId);
    if (it == m_pending.constEnd()) return;
    const auto& pending = it.value();
    pending->response = QJsonObject{{QStringLiteral("value"), value.isUndefined() ? QJsonValue(QJsonValue::Null) : value},
                                    {QStringLiteral("cancelled"), cancelled}};
    pending->signal.notify_all();
}

bool PromptBridge::isWaiting(const QString& requestId) const
{
    std::lock_guard lock(m_lock);
    return m_pending.contains(requestId);
}

QJsonObject stripPromptEscapes(const QJsonObject& payload)
{
    static const QRegularExpression escapes(
        QStringLiteral("\\x1B\\[[0-9;?]*[ -/]*[@-~]|\\x1B\\][^\\x07\\x1B]*(?:\\x07|\\x1B\\\\)"));
    QJsonObject out = payload;
    for (const char* key : {"label", "hint", "placeholder", "error", "yes", "no"}) {
        const QJsonValue v = out.value(QLatin1String(key));
        if (v.isString()) out.insert(QLatin1String(key), v.toString().remove(escapes));
    }
    return out;
}

} // namespace zenk
