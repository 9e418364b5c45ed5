/*
 * Decides from a request's head whether it may use a route and builds the refusal when it may not.
 * checkAccess judges Host, then Origin, then credential, and returns the first refusal it meets.
 * The expected values come from ApiAccessKeys, filled by make once the port is known.
 * checkClientOfUser is a separate step that checkAccess does not call: it asks who owns the
 * connection, and isForClientsOfUser tells for which route kinds that matters.
 */
#include "api/ApiAccess.h"

#include "api/ApiSecret.h"

#include <QUrl>

namespace zenk {

using http::Request;
using http::Response;

namespace {

// An absent header gives nothing, a present but empty one an empty view. The view points into the
// request, so it must not outlive it.
std::optional<QByteArrayView> headerView(const Request& r, const QByteArray& lowerName)
{
    const auto it = r.headers.constFind(lowerName);
    if (it == r.headers.constEnd()) return std::nullopt;
    return QByteArrayView(it.value());
}

bool isDigits(QByteArrayView text)
{
    // Bounds the length, not the value: "99999" passes, "" and "123456" do not.
    if (text.isEmpty() || text.size() > 5) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

Response misdirected()
{
    return Response::text(421, "This server answers only for 127.0.0.1, localhost and [::1] on its own port.")
        .withHeader("Cache-Control", "no-store");
}

Response forbidden() { return Response::empty(403, "Forbidden"); }

Response unauthorized()
{
    Response r = Response::json(401, R"({"error":"missing or wrong API secret"})", "Unauthorized");
    r.withHeader("WWW-Authenticate", QByteArray("Zenk-Secret header=\"") + apisecret::headerName + '"');
    r.withHeader("Cache-Control", "no-store");
    return r;
}

} // namespace

ApiAccessKeys ApiAccessKeys::make(const QByteArray& secret, quint16 port)
{
    ApiAccessKeys keys;
    keys.secret = secret;
    keys.pageToken = apisecret::pageToken(secret);
    keys.port = port;
    const QByteArray suffix = ':' + QByteArray::number(port);
    keys.hosts[0] = "127.0.0.1" + suffix;
    keys.hosts[1] = "localhost" + suffix;
    keys.hosts[2] = "[::1]" + suffix;
    return keys;
}

bool isLoopbackHost(QByteArrayView host, const ApiAccessKeys& keys)
{
    // Default-made keys have port 0 and three empty hosts, which a missing Host, read as an empty
    // view, would equal.
    if (keys.port == 0) return false;
    for (const QByteArray& allowed : keys.hosts) {
        if (host.size() == allowed.size() && host.compare(allowed, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

bool isLocalDomainHost(QByteArrayView host, const QString& tld)
{
    // A leading bracket opens an IPv6 literal, whose own colons would mislead the port split
    // below.
    if (tld.isEmpty() || host.isEmpty() || host.startsWith('[')) return false;
    QByteArrayView name = host;
    // With tld "test", "shop.test:8080" splits at index 9 into the name "shop.test" and a numeric
    // port; "shop.test:" is refused for its empty port.
    if (const qsizetype colon = host.lastIndexOf(':'); colon >= 0) {
        if (!isDigits(host.sliced(colon + 1))) return false;
        name = host.first(colon);
    }
    const QByteArray suffix = '.' + tld.toLower().toUtf8();
    // The name must be longer than the suffix, so a bare ".test" is refused and the offset below
    // stays positive. The dot in the suffix keeps "mytest" from passing as a "test" domain.
    if (name.size() <= suffix.size()) return false;
    return name.sliced(name.size() - suffix.size()).compare(suffix, Qt::CaseInsensitive) == 0;
}

bool isAllowedOriginValue(const std::optional<QString>& origin, const std::function<QString()>& tld)
{
    if (!origin) return true;
    // "null" is what a sandboxed frame or a file:// page of any site sends; like any
    // value without a host it names no one, so nothing may be trusted from it.
    const QUrl url(*origin, QUrl::StrictMode);
    if (!url.isValid()) return false;
    const QString host = url.host();
    if (host.isEmpty()) return false;
    if (host == QLatin1String("127.0.0.1") || host == QLatin1String("::1") || host == QLatin1String("localhost")) return true;
    const QString domain = tld();
    return !domain.isEmpty() && host.endsWith(u'.' + domain);
}

// Takes one pair per round and cuts it off the header, so the loop ends. The first pair with the
// name wins, and names compare case-sensitively. Looking for "b" in "a=1; b=x=y" skips "a=1", then
// splits at the first equals sign and gives "x=y". The result is a view into the header passed in.
std::optional<QByteArrayView> cookieValue(QByteArrayView header, QByteArrayView name)
{
    while (!header.isEmpty()) {
        const qsizetype semicolon = header.indexOf(';');
        const QByteArrayView pair = (semicolon < 0 ? header : header.first(semicolon)).trimmed();
        header = semicolon < 0 ? QByteArrayView() : header.sliced(semicolon + 1);
        const qsizetype eq = pair.indexOf('=');
        if (eq < 0) continue;
        if (pair.first(eq).trimmed() == name) return pair.sliced(eq + 1).trimmed();
    }
    return std::nullopt;
}

bool hasSecret(const Request& request, const ApiAccessKeys& keys)
{
    static const QByteArray name(apisecret::lowerHeaderName);
    const auto value = headerView(request, name);
    // Without the emptiness test, an empty header would equal an unset secret, as two empty values
    // compare equal.
    return value && !keys.secret.isEmpty() && apisecret::constantTimeEquals(*value, keys.secret);
}

bool hasPageToken(const Request& request, const ApiAccessKeys& keys)
{
    static const QByteArray name("cookie");
    const auto header = headerView(request, name);
    if (!header || keys.pageToken.isEmpty()) return false;
    const auto value = cookieValue(*header, apisecret::pageCookieName);
    return value && apisecret::constantTimeEquals(*value, keys.pageToken);
}

std::expected<void, QString> checkClientOfUser(const Request& request, uint uid, const ConnectionOwner& ownerOf)
{
    const auto direct = ownerOf(request.peerAddress, request.peerPort, request.localAddress, request.localPort);
    if (!direct) return std::unexpected(QStringLiteral("the connection belongs to no known socket"));
    // This has to come before the client header is read: the header is plain text that any sender
    // can write, so it counts only once the sender is known to run as uid.
    if (*direct != uid) return std::unexpected(QStringLiteral("the client belongs to another user"));
    static const QByteArray name(kClientHeader);
    const auto named = headerView(request, name);
    if (!named) return {};
    const QList<QByteArray> parts = named->toByteArray().split(' ');
    bool clientPortOk = false, serverPortOk = false;
    const uint clientPort = parts.size() == 4 ? parts[1].toUInt(&clientPortOk) : 0;
    const uint serverPort = parts.size() == 4 ? parts[3].toUInt(&serverPortOk) : 0;
    // The range test guards the casts below: 70000 parses as a number but would wrap to port 4464
    // in a quint16.
    if (!clientPortOk || !serverPortOk || clientPort > 65535 || serverPort > 65535)
        return std::unexpected(QStringLiteral("the web server named no client connection"));
    const auto page = ownerOf(QString::fromLatin1(parts[0]), quint16(clientPort), QString::fromLatin1(parts[2]), quint16(serverPort));
    if (!page) return std::unexpected(QStringLiteral("the page's connection belongs to no known socket"));
    if (*page != uid) return std::unexpected(QStringLiteral("the client belongs to another user"));
    return {};
}

// checkAccess uses the same set to decide which kinds may also be reached under a local-domain
// Host, so adding a kind here widens that check too.
bool isForClientsOfUser(RouteAccess access)
{
    return access == RouteAccess::sitePage || access == RouteAccess::sitePageWithSecret || access == RouteAccess::ownCheck;
}

std::optional<Response> checkAccess(const Request& request, RouteAccess access, const ApiAccessKeys& keys,
                                    const std::function<QString()>& tld)
{
    std::optional<QString> knownTld;
    // Host and Origin may both need the tld; this asks for it at most once per call, and not at
    // all when loopback names settle both.
    const std::function<QString()> cachedTld = [&] {
        if (!knownTld) knownTld = tld();
        return *knownTld;
    };

    static const QByteArray hostName("host");
    // A missing Host becomes an empty view, which neither host check accepts, so it ends in 421.
    const QByteArrayView host = headerView(request, hostName).value_or(QByteArrayView());
    bool hostOk = isLoopbackHost(host, keys);
    if (!hostOk && isForClientsOfUser(access)) hostOk = isLocalDomainHost(host, cachedTld());
    if (!hostOk) return misdirected();

    static const QByteArray originName("origin");
    switch (access) {
    case RouteAccess::tool:
        // Even a loopback Origin is refused: browsers send this header, while a command-line
        // client has no need to.
        if (request.hasHeader(originName)) return forbidden();
        break;
    case RouteAccess::appPage:
    case RouteAccess::sitePage:
    case RouteAccess::sitePageWithSecret:
        if (!isAllowedOriginValue(request.header(originName), cachedTld)) return forbidden();
        break;
    case RouteAccess::unknown:
    case RouteAccess::ownCheck:
        break;
    }

    // Neither switch has a default, so a compiler can warn about a new kind; one missing from both
    // would pass with only its Host checked.
    switch (access) {
    case RouteAccess::tool:
    case RouteAccess::sitePageWithSecret:
        // The page cookie does not help here; only appPage accepts it in place of the secret.
        if (!hasSecret(request, keys)) return unauthorized();
        break;
    case RouteAccess::appPage:
        if (!hasSecret(request, keys) && !hasPageToken(request, keys)) return unauthorized();
        break;
    case RouteAccess::unknown:
    case RouteAccess::sitePage:
    case RouteAccess::ownCheck:
        break;
    }
    return std::nullopt;
}

} // namespace zenk
