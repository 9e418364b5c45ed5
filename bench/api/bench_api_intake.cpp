// Throughput of POST "/payloads" against a static file served by nginx on the same
// machine in the same run; prints intake / nginx, then the median of alternating short
// rounds of the two, and of nginx against itself (how far two identical sides sway in
// one run). A second case posts what a PHP
// worker's loader sends while pages keep coming (a list of the batches of several
// pages, each page five dumps, its Request table and its envelope) and prints the
// pages taken in per static file, with this process's CPU per page: the API's own cost
// of a captured page, apart from PHP and nginx. A third posts the first case's batch as
// the records Zenk's extension sends to "/payload-records".
#include "BenchEnvironment.h"
#include "BenchSupport.h"
#include "RatioReporter.h"
#include "api/ApiSecret.h"
#include "api/InternalAPIServer.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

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

// The same batch as records, as Zenk's extension posts it to "/payload-records": its
// request id, each payload's text and the envelope, each behind its length.
std::string g_records;

std::string makeRecords(const std::string& batch)
{
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(batch)).object();
    const auto record = [](char kind, const QByteArray& bytes) { return kind + QByteArray::number(bytes.size()) + ':' + bytes; };
    QByteArray body = record('B', o.value("request_id").toString().toUtf8());
    for (const QJsonValue& p : o.value("payloads").toArray()) body += record('P', p.toString().toUtf8());
    body += record('E', QJsonDocument(o.value("request").toObject()).toJson(QJsonDocument::Compact));
    return body.toStdString();
}

// Pages in each joined post: about what one worker gathers while its previous post
// goes out on a busy machine.
constexpr int kPagesPerPost = 12;
std::string g_joined;
struct IdSpot {
    size_t offset;   // where the 16 characters of a request id are
    int page;        // whose id it is
};
std::vector<IdSpot> g_idSpots;
std::atomic<quint64> g_nextPost{0};

// A page as the loader reports it: five dumps of a small array, the Request table and
// the envelope, each payload a JSON text in the batch's "payloads" array. `id` stands
// for the request id (16 characters), the same in the batch and each of its payloads,
// and is filled in per post.
QJsonObject pageBatch(const QString& id)
{
    const QString site = QStringLiteral("/tmp/bench-site");
    QJsonArray payloads;
    auto payload = [&](const char* type, const char* name, const QJsonObject& data, const QString& location) {
        payloads.append(QString::fromUtf8(QJsonDocument(QJsonObject{
            {"payload_type", type}, {"payload_name", name}, {"data", data}, {"site_path", site},
            {"request_id", id}, {"location", location}, {"date", "2026-12-14T23:07:55Z"}}).toJson(QJsonDocument::Compact)));
    };
    for (int i = 0; i < 5; ++i) {
        const QJsonObject node{{"t", "array"}, {"n", 2},
                               {"items", QJsonArray{QJsonObject{{"k", "id"}, {"v", QJsonObject{{"t", "int"}, {"v", i}}}},
                                                    QJsonObject{{"k", "name"}, {"v", QJsonObject{{"t", "string"}, {"len", 40},
                                                                                                  {"v", QString(40, u'n')}}}}}}};
        payload("dump", "dump",
                QJsonObject{{"dump", node},
                            {"cli_content", QStringLiteral("array:2 [\n  \"id\" => %1\n  \"name\" => \"%2\"\n]").arg(i).arg(QString(40, u'n'))}},
                site + QStringLiteral("/index.php:5"));
    }
    payload("table", "Request", QJsonObject{{"Method", "GET"}, {"URI", "/index.php"}, {"Status", 200}, {"Duration", 1.23}}, QString());
    const QJsonObject envelope{{"sapi", "fpm-fcgi"}, {"kind", "web"}, {"final", true}, {"chunk", 1}, {"pid", 4242},
                               {"site_path", site}, {"memory_peak", 2097152}, {"memory_limit", 134217728},
                               {"xdebug", false}, {"duration_ms", 1.23}, {"method", "GET"}, {"uri", "/index.php"},
                               {"host", "bench.test"}, {"status", 200}};
    return QJsonObject{{"version", 1}, {"request_id", id}, {"payloads", payloads}, {"request", envelope}};
}

// The placeholder ids are 14 '#' and the page's number in two digits.
void makeJoined()
{
    QJsonArray pages;
    for (int p = 0; p < kPagesPerPost; ++p)
        pages.append(pageBatch(QString(14, u'#') + QStringLiteral("%1").arg(p, 2, 10, QLatin1Char('0'))));
    g_joined = QJsonDocument(pages).toJson(QJsonDocument::Compact).toStdString();
    const std::string mark(14, '#');
    for (size_t at = g_joined.find(mark); at != std::string::npos; at = g_joined.find(mark, at + 16))
        g_idSpots.push_back({at, std::atoi(g_joined.substr(at + 14, 2).c_str())});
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

void BM_RecordsIntake(benchmark::State& state)
{
    KeepAliveClient client(g_apiPort, g_secretHeader);
    for (auto _ : state) {
        if (client.request("POST", "/payload-records", "application/x-zenk-records", g_records) != 200)
            state.SkipWithError("records request failed");
    }
    state.SetItemsProcessed(state.iterations());
}

// Each post's pages get request ids of their own, as new pages would: a page is a new
// insights unit, and its dumps file under a new request.
void BM_JoinedPosts(benchmark::State& state)
{
    KeepAliveClient client(g_apiPort, g_secretHeader);
    std::string body = g_joined;
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    for (auto _ : state) {
        const quint64 post = g_nextPost.fetch_add(1);
        for (const IdSpot& spot : g_idSpots) {
            char id[17];
            std::snprintf(id, sizeof id, "%012llx%04x", static_cast<unsigned long long>(post), unsigned(spot.page));
            std::memcpy(body.data() + spot.offset, id, 16);
        }
        if (client.request("POST", "/payloads", "application/json", body) != 200) state.SkipWithError("joined post failed");
    }
    state.SetItemsProcessed(state.iterations() * kPagesPerPost);
    // The whole process's CPU (the API and the clients, which do little) per page. The
    // counters of the threads add up, so only the first one reports.
    if (state.thread_index() == 0) {
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        const auto us = [](const rusage& u) {
            return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
        };
        const double pages = double(state.iterations()) * state.threads() * kPagesPerPost;
        state.counters["proc_cpu_us_per_page"] = (us(after) - us(before)) / pages;
        state.counters["proc_switches_per_page"] =
            double(after.ru_nvcsw + after.ru_nivcsw - before.ru_nvcsw - before.ru_nivcsw) / pages;
    }
}

// Requests per second that 16 keep-alive clients (as the benchmarks' 16 threads) get in
// `seconds`, each client sending the request `one` sends; 0 when a request failed.
using OneRequest = std::function<int(KeepAliveClient&)>;
struct Side {
    quint16 port;
    std::string headers;
    OneRequest one;
};

double roundRate(const Side& side, double seconds)
{
    std::atomic<bool> stop{false}, failed{false};
    std::atomic<long> done{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> clients;
    for (int i = 0; i < 16; ++i) {
        clients.emplace_back([&] {
            KeepAliveClient client(side.port, side.headers);
            long mine = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                if (side.one(client) != 200) {
                    failed = true;
                    break;
                }
                ++mine;
            }
            done += mine;
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (std::thread& c : clients) c.join();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return failed ? 0 : double(done) / elapsed;
}

// Alternating short rounds of two sides, the one that goes first alternating: a burst
// of other work on the machine then sways one pair, not the whole figure. Prints the
// median of the pairs' ratios (a / b); false when a round had a failed request.
bool printPairedRounds(const char* label, const Side& a, const Side& b, int pairs)
{
    std::vector<double> ratios;
    for (int i = 0; i < pairs; ++i) {
        double top = 0, bottom = 0;
        if (i % 2) {
            bottom = roundRate(b, 0.5);
            top = roundRate(a, 0.5);
        } else {
            top = roundRate(a, 0.5);
            bottom = roundRate(b, 0.5);
        }
        if (top <= 0 || bottom <= 0) {
            std::printf("%s: no median, a request of a round failed\n", label);
            return false;
        }
        ratios.push_back(top / bottom);
    }
    std::sort(ratios.begin(), ratios.end());
    const size_t middle = ratios.size() / 2;
    const double median = ratios.size() % 2 ? ratios[middle] : (ratios[middle - 1] + ratios[middle]) / 2;
    std::printf("%s: median ratio of %zu paired rounds = %.3f (lowest %.3f, highest %.3f)\n", label, ratios.size(), median,
                ratios.front(), ratios.back());
    std::fflush(stdout);
    return true;
}

} // namespace

BENCHMARK(BM_NginxStaticFile)->Threads(16)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PayloadsIntake)->Threads(16)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_JoinedPosts)->Threads(4)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_RecordsIntake)->Threads(16)->UseRealTime()->MinTime(2.0);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    g_batch = makeBatch();
    g_records = makeRecords(g_batch);
    makeJoined();
    // Each page names its request id in the batch and in its six payloads.
    if (g_idSpots.size() != size_t(kPagesPerPost) * 7) {
        std::fprintf(stderr, "bench: the joined post holds %zu request ids, not %d\n", g_idSpots.size(), kPagesPerPost * 7);
        return 1;
    }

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
    const bool measured = reporter.runAndPrintRatios(
        app, {{"BM_PayloadsIntake", "BM_NginxStaticFile", "/payloads intake / nginx static file"},
              {"BM_JoinedPosts", "BM_NginxStaticFile",
               "Pages taken in from joined posts (12 pages each) / nginx static file", "pages/s"},
              {"BM_RecordsIntake", "BM_NginxStaticFile", "/payload-records intake (the same batch as records) / nginx static file"}});
    // The headline pair again in alternating rounds, and nginx against itself as the
    // control, while the main thread serves the server as during the benchmarks.
    bool paired = true;
    if (measured) {
        const Side intake{g_apiPort, g_secretHeader,
                          [](KeepAliveClient& c) { return c.request("POST", "/payloads", "application/json", g_batch); }};
        const Side nginx{g_nginxPort, {}, [](KeepAliveClient& c) { return c.request("GET", "/file.json", "", ""); }};
        const Side records{g_apiPort, g_secretHeader, [](KeepAliveClient& c) {
                               return c.request("POST", "/payload-records", "application/x-zenk-records", g_records);
                           }};
        std::thread rounds([&] {
            paired = printPairedRounds("/payloads intake / nginx static file", intake, nginx, 8)
                && printPairedRounds("Control: nginx static file / nginx static file", nginx, nginx, 8)
                && printPairedRounds("/payload-records intake (the same batch as records) / nginx static file", records, nginx, 8);
            QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
        });
        app.exec();
        rounds.join();
    }
    return measured && paired ? 0 : 1;
}
