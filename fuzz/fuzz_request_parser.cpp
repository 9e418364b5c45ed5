// Feeds arbitrary bytes to the server's HTTP request parser, then routes the parsed
// request through a table shaped like the API's, decodes its query values and runs
// the admission check for every kind of route.
#include "api/ApiAccess.h"
#include "api/DumpsQuery.h"
#include "api/HttpServer.h"
#include "api/MailCLI.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static zenk::http::HttpServer* table = [] {
        auto* s = new zenk::http::HttpServer;
        const auto ok = [](const zenk::http::Request&) { return zenk::http::Response::text(200, "ok"); };
        for (const char* path : {"/ws", "/cli/mail", "/cli/mail/:id", "/cli/dumps", "/payloads", "/workspaces/engine/release"}) {
            s->route({}, QString::fromLatin1(path), ok);
        }
        return s;
    }();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    auto request = zenk::http::parseRequest(bytes, 1 << 20);
    if (!request) return 0;
    if (const auto* route = table->pickHandler(*request)) (void)route->handler(*request);
    (void)zenk::parseDumpsQuery(request->queryItems);
    (void)zenk::MailCLIQuery::fromQueryItems(request->queryItems);
    (void)request->queryValue(QStringLiteral("site"));
    (void)request->header("origin");
    static const zenk::ApiAccessKeys keys = zenk::ApiAccessKeys::make(QByteArray(64, 'c'), 2304);
    const auto tld = [] { return QStringLiteral("test"); };
    for (auto access : {zenk::RouteAccess::unknown, zenk::RouteAccess::tool, zenk::RouteAccess::appPage,
                        zenk::RouteAccess::sitePage, zenk::RouteAccess::sitePageWithSecret, zenk::RouteAccess::ownCheck}) {
        const auto refusal = zenk::checkAccess(*request, access, keys, tld);
        // Nothing passes without naming this server, and no tool request without its secret.
        if (!refusal && access == zenk::RouteAccess::tool && !zenk::hasSecret(*request, keys)) __builtin_trap();
    }
    return 0;
}
