#pragma once

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace zenk {

// Connects the cloud command-line runner's questions with whoever answers them: a
// native prompt view registered for the runner's session, or the site's studio pages.
class PromptBridge {
public:
    struct NativeHandlers {
        std::function<bool(const QJsonObject&)> onPrompt;
        std::function<void(int, const std::optional<QString>&)> onExit;
    };

    static PromptBridge& shared();

    void registerSession(const QString& token, const QString& site);
    void unregisterSession(const QString& token);
    void setNativeHandlers(const QString& token, NativeHandlers handlers);

    std::optional<QString> siteForSession(const QString& token) const;
    std::optional<NativeHandlers> nativeHandlers(const QString& token) const;

    // Hands the payload to the native handler; nothing when none is registered.
    std::optional<bool> deliver(const QString& token, const QJsonObject& payload);
    // Waits for the answer to one question, up to timeoutSeconds.
    QJsonObject request(const QString& requestId, const QString& token, const QJsonObject& payload,
                        double timeoutSeconds);
    void respond(const QString& requestId, const QJsonValue& value, bool cancelled);
    bool isWaiting(const QString& requestId) const;

private:
    struct Pending {
        QString token;
        QJsonObject payload;
        std::optional<QJsonObject> response;
        std::condition_variable signal;
    };

    mutable std::mutex m_lock;
    QHash<QString, QString> m_sessionTokens;
    QHash<QString, NativeHandlers> m_nativeHandlers;
    QHash<QString, std::shared_ptr<Pending>> m_pending;
};

// Removes terminal escape sequences from the display texts of a prompt payload.
QJsonObject stripPromptEscapes(const QJsonObject& payload);

} // namespace zenk
