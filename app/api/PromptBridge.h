#pragma once

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>
#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace zenk {

// Connects the cloud command-line runner's questions with whoever answers them: a
// native prompt view registered for the runner's session, or the site's studio pages.
//
// Every operation may be called from any thread. Handlers are called and waiters woken
// outside the lock, so a handler may call back into the bridge.
class PromptBridge {
public:
    struct NativeHandlers {
        std::function<bool(const QJsonObject&)> onPrompt;
        std::function<void(int, const std::optional<QString>&)> onExit;
    };

    // One question waiting for its answer.
    struct Pending {
        QString token;
        QJsonObject payload;
        std::optional<QJsonObject> response;
        std::condition_variable signal;
    };

    static PromptBridge& shared();

    static QJsonObject cancelledAnswer();

    void registerSession(const QString& token, const QString& site,
                         std::optional<NativeHandlers> handlers = std::nullopt);
    // Answers the session's waiting questions as cancelled, then forgets the session.
    void unregisterSession(const QString& token);
    void setNativeHandlers(const QString& token, NativeHandlers handlers);

    std::optional<QString> siteForSession(const QString& token) const;
    std::optional<NativeHandlers> nativeHandlers(const QString& token) const;

    // Hands the payload to the native handler; nothing when none is registered.
    std::optional<bool> deliver(const QString& token, const QJsonObject& payload);

    // Registers a question before anyone is shown it, so an answer that comes back at
    // once is not lost. A request id that is already waiting gives nothing: the caller
    // answers that question cancelled at once rather than taking over the first waiter.
    std::shared_ptr<Pending> enqueue(const QString& requestId, const QString& token, const QJsonObject& payload);
    // Waits for an enqueued question's answer, up to timeoutSeconds (a time-out always
    // answers cancelled), and removes it.
    QJsonObject await(const QString& requestId, const std::shared_ptr<Pending>& pending, double timeoutSeconds);
    // Removes an enqueued question that will not be waited for.
    void withdraw(const QString& requestId, const std::shared_ptr<Pending>& pending);
    // enqueue + await.
    QJsonObject request(const QString& requestId, const QString& token, const QJsonObject& payload,
                        double timeoutSeconds);

    void respond(const QString& requestId, const QJsonValue& value, bool cancelled);
    void cancelPending(const QString& token);
    std::optional<QJsonObject> pendingPayload(const QString& token) const;
    bool isWaiting(const QString& requestId) const;

private:
    mutable std::mutex m_lock;
    QHash<QString, QString> m_sessionTokens;
    QHash<QString, NativeHandlers> m_nativeHandlers;
    QHash<QString, std::shared_ptr<Pending>> m_pending;
};

// Terminal control sequences (CSI) and operating-system commands (OSC), as the cloud
// tool writes them.
const QRegularExpression& ansiEscapePattern();
QString removeAnsiEscapes(QString text);

// Removes terminal escape sequences from the display texts of a prompt payload and from
// the labels of its options; every other key, "default" included, stays as it is.
QJsonObject cleanPromptPayload(const QJsonObject& payload);

} // namespace zenk
