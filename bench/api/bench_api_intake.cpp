// Throughput of POST "/payloads" against a static file served by nginx on the same
// machine in the same run; prints intake / nginx.
#include "BenchEnvironment.h"
#include "BenchSupport.h"
#include "RatioReporter.h"
#include "api/ApiSecret.h"
#include "api/InternalAPIServer.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

using namespace zenk;
using namespace zenk::bench;

namespace {

quint16 g_apiPort = 0;
quint16 g_nginxPort = 0;
std::string g_batch;
std::string g_secretHeader;

std::string makeBatch()
{
    QJsonArray payloads;
    for (int i = 0; i < 10; ++i) {
        payloads.append(QString::fromUtf8(QJsonDocument(QJsonObject{
            {"payload_type", i % 3 ? "dump" : "executed_query"}, {"payload_name", i % 3 ? "dump" : "query"},
            {"site_path", "/tmp/bench-site"}, {"request_id", "bench"},
            {"data", QJsonObject{{"sql", "select * from users where id = ?"}, {"time", 1.25}, {"value", QString(120, u'x')}}}})
            .toJson(QJsonDocument::Compact)));
    }
    return QJsonDocument(QJsonObject{{"version", 1}, {"request_id", "bench"}, {"payloads", payloads},
                                     {"request", QJsonObject{{"kind", "job"}, {"sapi", "cli"}}}})
        .toJson(QJsonDocument::Compact).toStdString();
}

void BM_NginxStaticFile(benchmark::State& state)
{
    KeepAliveClient client(g_nginxPort);
    for (auto _ : state) {
        if (client.request("GET", "/file.json", "", "") != 200) state.SkipWithError("nginx request failed");
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PayloadsIntake(benchmark::State& state)
{
    KeepAliveClient client(g_apiPort, g_secretHeader);
    for (auto _ : state) {
        if (client.request("POST", "/payloads", "application/json", g_batch) != 200) state.SkipWithError("intake request failed");
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_NginxStaticFile)->Threads(16)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PayloadsIntake)->Threads(16)->UseRealTime()->MinTime(2.0);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    g_batch = makeBatch();

    WebStack web;
    if (!web.startStatic(QByteArray::fromStdString(g_batch))) {
        std::fprintf(stderr, "bench: %s\n", qPrintable(web.error()));
        return 1;
    }
    g_nginxPort = web.staticPort();
    g_apiPort = freeLocalPort();
    auto env = std::make_shared<BenchEnvironment>(g_apiPort);
    InternalAPIServer server(env);
    server.start();
    if (server.status() != InternalAPIServer::Status::active) return 1;
    // As the dump loader posts: with the API secret.
    const auto secret = apisecret::read(env->baseDir());
    if (!secret) {
        std::fprintf(stderr, "bench: %s\n", qPrintable(secret.error()));
        return 1;
    }
    g_secretHeader = std::string(apisecret::headerName) + ": " + secret->toStdString() + "\r\n";

    RatioReporter reporter;
    return reporter.runAndPrintRatios(app, {{"BM_PayloadsIntake", "BM_NginxStaticFile", "/payloads intake / nginx static file"}})
               ? 0
               : 1;
}
