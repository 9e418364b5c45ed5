#pragma once

#include "api/HttpServer.h"

#include <QByteArray>
#include <QString>

#include <expected>
#include <functional>
#include <optional>

namespace zenk {

// Who may call a route of the loopback API. The decision is made from the request's
// head alone, before its body is read, so a refused client cannot make the server
// buffer a large body.
enum class RouteAccess : quint32 {
    // No route matched: only the Host is checked (then the server answers 404).
    unknown = 0,
    // The command-line tool, the dump loader, the mail catcher and the cloud runner:
    // loopback Host, no Origin, the secret header.
    tool,
    // The application's own pages ("/dumps" and the page sockets on "/ws"): loopback
    // Host, an allowed Origin, the secret header or the page cookie.
    appPage,
    // Pages of local sites (the studio widget, the error page through nginx): a
    // loopback or local-domain Host and an allowed Origin; they cannot hold a secret.
    sitePage,
    // A site page's route that also changes the user's files: as sitePage plus the
    // secret header.
    sitePageWithSecret,
    // Routes that check the caller themselves (the studio socket's signed token, the
    // badge's host and origin pair): only the Host, loopback or local-domain.
    ownCheck,
};

// What the checks compare against: the secret, the page token derived from it and
// the Host values that name this server.
struct ApiAccessKeys {
    QByteArray secret;
    QByteArray pageToken;
    quint16 port = 0;
    QByteArray hosts[3];   // "127.0.0.1:<port>", "localhost:<port>", "[::1]:<port>"

    static ApiAccessKeys make(const QByteArray& secret, quint16 port);
};

// True for a Host that names this server on loopback with its port.
bool isLoopbackHost(QByteArrayView host, const ApiAccessKeys& keys);
// True for a Host of the local top-level domain ("<name>.<tld>", any port or none).
bool isLocalDomainHost(QByteArrayView host, const QString& tld);
// The origin guard: no Origin passes; otherwise the Origin must be a URL whose host is
// 127.0.0.1, ::1, localhost or ends with "." and the tld. "null", a value that is no
// URL and a URL without a host are foreign.
bool isAllowedOriginValue(const std::optional<QString>& origin, const std::function<QString()>& tld);
// The value of one cookie of a Cookie header, or nothing.
std::optional<QByteArrayView> cookieValue(QByteArrayView header, QByteArrayView name);

// Whether the request carries the right secret header.
bool hasSecret(const http::Request& request, const ApiAccessKeys& keys);
// Whether it carries the right page cookie.
bool hasPageToken(const http::Request& request, const ApiAccessKeys& keys);

// Site pages reach their routes through the user's web server, which names the page's
// own connection in this header: "<client address> <client port> <server address>
// <server port>" (nginx's $remote_addr $remote_port $server_addr $server_port).
inline constexpr char kClientHeader[] = "x-zenk-client";

// The uid of the client's end of a loopback connection from a client address and port
// to a server address and port, or nothing when no socket table lists it.
using ConnectionOwner = std::function<std::optional<uint>(const QString& clientAddress, quint16 clientPort,
                                                          const QString& serverAddress, quint16 serverPort)>;

// Whether a request comes from a process of `uid`: the owner of the connection it came
// on, and when that is the user's web server passing a page's request on (the client
// header), the owner of the page's own connection too. A header from anyone else
// counts for nothing. The error says why not.
std::expected<void, QString> checkClientOfUser(const http::Request& request, uint uid, const ConnectionOwner& ownerOf);

// Routes of site pages (sitePage, sitePageWithSecret, ownCheck) act or answer for the
// user: only a client of the user's own uid may call them.
bool isForClientsOfUser(RouteAccess access);

// The refusal for a request that may not use a route of this kind, or nothing when it
// may: 421 for a Host that does not name this server, 403 for an Origin the route does
// not accept, 401 for a missing or wrong credential (checked in that order). The tld
// is asked for only when a non-loopback Host or Origin has to be judged.
std::optional<http::Response> checkAccess(const http::Request& request, RouteAccess access, const ApiAccessKeys& keys,
                                          const std::function<QString()>& tld);

} // namespace zenk
