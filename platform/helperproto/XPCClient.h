#pragma once

#include "platform/helperproto/Routes.h"
#include "platform/helperproto/XPCError.h"

#include <QJsonValue>
#include <QString>

#include <expected>
#include <functional>
#include <memory>
#include <type_traits>

namespace zenk {

// The client side of the helper socket. One connection, opened on first use and again
// after it broke; requests on it may be in flight concurrently. The server must run as
// root (SO_PEERCRED), otherwise every request fails with serverNotAccepted.
//
// Completions run on a thread of the client (never the caller's, never the Qt main
// thread): move published state to the main thread yourself. No request is retried.
class XPCClient {
public:
    explicit XPCClient(QString socketPath);
    ~XPCClient();
    XPCClient(const XPCClient&) = delete;
    XPCClient& operator=(const XPCClient&) = delete;

    const QString& socketPath() const;

    // Send a message on a route; the completion gets the decoded reply or an error.
    template <class M, class R>
    void send(const Route<M, R>& route, const std::type_identity_t<M>& message,
              std::type_identity_t<std::function<void(std::expected<R, XPCError>)>> completion)
    {
        sendRaw(QString::fromLatin1(route.name), encodePayload(message),
                [completion = std::move(completion)](std::expected<QJsonValue, XPCError> raw) {
                    if (!completion)
                        return;
                    completion(decodeReply<R>(std::move(raw)));
                });
    }

    // Blocking form: waits for the reply, an error, or
    // `timeoutMs`. Do not call it on the Qt main thread of the application.
    template <class M, class R>
    std::expected<R, XPCError> sendSync(const Route<M, R>& route, const std::type_identity_t<M>& message,
                                        int timeoutMs = 30000)
    {
        return decodeReply<R>(sendRawSync(QString::fromLatin1(route.name), encodePayload(message), timeoutMs));
    }

    // Untyped forms (tests, tools). `payload` undefined = no "message" key.
    void sendRaw(const QString& route, const QJsonValue& payload,
                 std::function<void(std::expected<QJsonValue, XPCError>)> completion);
    std::expected<QJsonValue, XPCError> sendRawSync(const QString& route, const QJsonValue& payload, int timeoutMs);

    // Drops the connection; pending requests end with connectionInterrupted.
    void disconnect();

private:
    template <class M>
    static QJsonValue encodePayload(const M& message)
    {
        if constexpr (std::is_same_v<M, NoMessage>)
            return QJsonValue(QJsonValue::Undefined);
        else
            return QJsonValue(message.toJson());
    }

    template <class R>
    static std::expected<R, XPCError> decodeReply(std::expected<QJsonValue, XPCError> raw)
    {
        if (!raw)
            return std::unexpected(raw.error());
        auto decoded = R::fromJson(*raw);
        if (!decoded)
            return std::unexpected(XPCError{XPCError::Kind::decodingFailed, decoded.error().description, {}});
        return *decoded;
    }

    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

// A route whose answer is followed by events on the same connection
// ("watch-monitored-processes"). The watch has a connection of its own, so its end
// means exactly one thing: the helper closed it (it ended or was restarted), or
// cancel() was called. The server is checked as XPCClient checks it.
//
// Callbacks run on the watch's reading thread, one at a time and in this order: `reply`
// once (the answer, or the error: nothing follows an error), then `event` for each
// event frame, then `closed` once when the connection ends after a successful answer.
class XPCWatch {
public:
    struct Callbacks {
        std::function<void(std::expected<QJsonValue, XPCError>)> reply;
        std::function<void(const QJsonValue& event)> event;
        std::function<void(const XPCError& reason)> closed;
    };

    // Connects and sends the request; a connection that cannot be made ends in `reply`
    // with the error, on another thread.
    static std::shared_ptr<XPCWatch> open(const QString& socketPath, const QString& route, const QJsonValue& payload,
                                          Callbacks callbacks);
    ~XPCWatch();
    XPCWatch(const XPCWatch&) = delete;
    XPCWatch& operator=(const XPCWatch&) = delete;

    // Ends the connection; `closed` runs if the answer had come.
    void cancel();

    struct Impl;

private:
    XPCWatch() = default;
    std::shared_ptr<Impl> m_impl;
};

// The application's one client, created on first use (thread-safe). Senders call
// `XPCClientHelper::shared().client.send(processRoute, message, completion)`.
class XPCClientHelper {
public:
    static XPCClientHelper& shared();

    // Where the helper listens: $ZENK_HELPER_SOCKET, else the setting "helper_socket_path"
    // of the preferences file (preferencesFilePath(): the application's Zenk.conf), else
    // /run/zenk/dev.zenk.ZenkHelper.sock.
    static QString socketPath();

private:
    XPCClientHelper();
    std::unique_ptr<XPCClient> m_client;

public:
    XPCClient& client;
};

} // namespace zenk
