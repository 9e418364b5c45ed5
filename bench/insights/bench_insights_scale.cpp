// Insights and dumps at scale: 100,000 dumps and queries posted to the API at full speed
// by four clients in a process of their own (as the sites' PHP processes post), while the main thread does what the open dumps window makes it do on
// each change (its filter bar's counts per kind). Prints the main thread's longest stall
// (a timer's lateness), the API's longest answer to GET /cli/status during the posts,
// the time the window's page takes to read its entries afterwards (GET /dumps), and the
// resident set before, at its peak and 30 s after, against the targets: entries <= 200 ms,
// no stall over 100 ms, status <= 50 ms, resident set after <= 1.2 x before. "Before" is a
// Zenk that has already served a few pages' posts (a warm-up of 2,000 entries, settled),
// as a running application is when a burst comes: the code the posts run is then paged in
// and the stores hold their newest entries in both figures, so the ratio shows what the
// burst itself leaves behind. The resident set at start is printed too. The stores keep
// their newest entries by design; the case then clears them as the command-line tool does
// and prints how much heap they held, and the resident set after without them.
#include "../api/BenchEnvironment.h"
#include "../api/BenchSupport.h"
#include "../api/ScaleProbe.h"
#include "api/ApiSecret.h"
#include "api/InternalAPIServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

using namespace zenk;
using namespace zenk::bench;

namespace {

constexpr int kPayloads = 100000;
// Enough to fill what the stores keep (1,000 entries) and run every path of a post once.
constexpr int kWarmUpPayloads = 2000;
constexpr int kPerPost = 10;
constexpr int kClients = 4;
constexpr int kSettleSeconds = 30;

// One post of a page's run: dumps and queries, under a request id of its own.
std::string post(int n)
{
    const QString id = QStringLiteral("%1").arg(n, 16, 16, QLatin1Char('0'));
    QJsonArray payloads;
    for (int i = 0; i < kPerPost; ++i) {
        const bool query = i % 2 == 1;
        payloads.append(QString::fromUtf8(
            QJsonDocument(QJsonObject{{"payload_type", query ? "executed_query" : "dump"},
                                      {"payload_name", query ? "query" : "dump"},
                                      {"site_path", "/tmp/bench-site"},
                                      {"request_id", id},
                                      {"location", "/tmp/bench-site/index.php:5"},
                                      {"data", QJsonObject{{"sql", "select * from users where id = ?"},
                                                           {"time", 1.25},
                                                           {"cli_content", QString(200, u'x')}}}})
                .toJson(QJsonDocument::Compact)));
    }
    return QJsonDocument(QJsonObject{{"version", 1}, {"request_id", id}, {"payloads", payloads},
                                     {"request", QJsonObject{{"kind", "web"}, {"sapi", "fpm-fcgi"}, {"final", true}}}})
        .toJson(QJsonDocument::Compact)
        .toStdString();
}

// The load, in a process of its own: "posts" sends the dumps and queries from four
// clients while it polls the status route, "page" reads the window's entries as its page
// does, "clear" clears the stores as the command-line tool does.
int runLoad(const LoadArguments& load)
{
    const quint16 port = load.port;
    const std::string secretHeader = std::string(apisecret::headerName) + ": " + load.secret.toStdString() + "\r\n";
    if (load.phase == QLatin1String("warmup")) {
        KeepAliveClient client(port, secretHeader);
        for (int n = 0; n < kWarmUpPayloads / kPerPost; ++n)
            if (client.request("POST", "/payloads", "application/json", post(kPayloads + n)) != 200) return 1;
        return 0;
    }
    if (load.phase == QLatin1String("posts")) {
        StatusPoller status(port, load.secret);
        status.start();
        std::atomic<int> next{0};
        std::atomic<int> failed{0};
        std::vector<std::thread> clients;
        for (int c = 0; c < kClients; ++c) {
            clients.emplace_back([&] {
                KeepAliveClient client(port, secretHeader);
                for (int n = next++; n < kPayloads / kPerPost; n = next++) {
                    if (client.request("POST", "/payloads", "application/json", post(n)) != 200) ++failed;
                }
            });
        }
        for (std::thread& t : clients) t.join();
        status.stop();
        reportLoad("failed", failed.load());
        reportStatusAnswers(status);
        return 0;
    }
    if (load.phase == QLatin1String("page")) {
        KeepAliveClient client(port, "Cookie: " + std::string(apisecret::pageCookieName) + "="
                                         + apisecret::pageToken(load.secret).toStdString() + "\r\n");
        QElapsedTimer t;
        t.start();
        if (client.request("GET", "/dumps", "", "") != 200) return 1;
        reportLoad("entries_ms", double(t.elapsed()));
        return 0;
    }
    if (load.phase == QLatin1String("clear")) {
        KeepAliveClient client(port, secretHeader);
        return client.request("POST", "/cli/dumps/clear", "application/json", "{}") == 200 ? 0 : 1;
    }
    return 2;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (const auto load = loadArguments(argc, argv)) return runLoad(*load);
    const quint16 port = freeLocalPort();
    auto env = std::make_shared<BenchEnvironment>(port);
    InternalAPIServer server(env);
    server.start();
    if (server.status() != InternalAPIServer::Status::active) return 1;
    const auto secret = apisecret::read(env->baseDir());
    if (!secret) {
        std::fprintf(stderr, "bench: %s\n", qPrintable(secret.error()));
        return 1;
    }
    // What the dumps window's filter bar reads on each change of the stored entries.
    const QStringList options{"All", "Dumps", "Queries", "Jobs", "Requests", "Logs", "Cache"};
    qint64 counted = 0;
    QObject::connect(&server, &InternalAPIServer::storedPayloadsChanged, &server, [&] {
        for (const QString& option : options) counted += server.storedPayloadCount(option);
    });
    runEventsFor(1000);
    const qint64 atStart = residentBytes();
    LoadProcess warmUp;
    if (!warmUp.start(QStringLiteral("warmup"), port, *secret) || !warmUp.wait(120000)) {
        std::fprintf(stderr, "bench: the warm-up posts failed\n");
        return 1;
    }
    server.drainPayloadIntake();
    runEventsFor(5000);
    const qint64 before = residentBytes();
    const qint64 heapBefore = heapInUseBytes();
    const qint64 allocatorBefore = allocatorResidentBytes();
    const qint64 filesBefore = residentFileBytes();

    StallMeter stall;
    stall.start();
    ResidentPeak peak;
    peak.start();
    QElapsedTimer posting;
    posting.start();
    LoadProcess posts;
    const bool posted = posts.start(QStringLiteral("posts"), port, *secret) && posts.wait(600000);
    const int failed = posted ? int(posts.number("failed")) : kPayloads / kPerPost;
    server.drainPayloadIntake();
    runEventsFor(200);
    const qint64 postingMs = posting.elapsed();
    const double postStall = stall.longestMs();

    // The window's page reads its entries; the main thread serves it meanwhile.
    LoadProcess page;
    const qint64 entriesMs = page.start(QStringLiteral("page"), port, *secret) && page.wait(30000)
                                 ? qint64(page.number("entries_ms"))
                                 : -1;

    runEventsFor(kSettleSeconds * 1000);
    stall.stop();
    peak.stop();
    const qint64 after = residentBytes();
    const qint64 heapAfter = heapInUseBytes();
    const qint64 allocatorAfter = allocatorResidentBytes();
    const std::string holdingsAfter = allocatorHoldings();
    const qint64 filesAfter = residentFileBytes();

    // What the stores keep: clear them through the route the command-line tool uses, and
    // measure the heap that gives back.
    LoadProcess clearing;
    const bool cleared = clearing.start(QStringLiteral("clear"), port, *secret) && clearing.wait(30000);
    runEventsFor(3000);
    const qint64 kept = heapAfter - heapInUseBytes();
    const qint64 afterClearing = residentBytes();

    std::printf("%d dumps and queries posted in %.1f s (%d posts failed); the window's counts read %lld entries\n",
                kPayloads, postingMs / 1000.0, failed, static_cast<long long>(counted));
    std::printf("the window's page read its %d kept entries in %lld ms (target <= 200 ms: %s)\n",
                InternalAPIServer::maxStoredPayloads, static_cast<long long>(entriesMs),
                verdict(entriesMs >= 0 && entriesMs <= 200));
    std::printf("longest main-thread stall: during the posts %.1f ms, through them and %d s after %.1f ms "
                "(target <= 100 ms: %s)\n",
                postStall, kSettleSeconds, stall.longestMs(), verdict(stall.longestMs() <= 100));
    printStatusAnswers(posts, "the posts");
    std::printf("resident set at start %.0f MB; after a warm-up of %d entries, settled: %.0f MB (\"before\")\n",
                megabytes(atStart), kWarmUpPayloads, megabytes(before));
    printResidentSet(before, peak.peakBytes(), after, kSettleSeconds);
    printKeptData(before, after, heapBefore, heapAfter, kept, afterClearing);
    // What the growth is made of: live data, pages the allocator keeps beyond it (thread
    // caches, freed pages not yet returned, its metadata), and pages outside the allocator.
    const qint64 heapGrowth = heapAfter - heapBefore, allocatorGrowth = allocatorAfter - allocatorBefore;
    std::printf("the resident set grew %.1f MB: live heap %.1f MB, held by the allocator beyond it %.1f MB "
                "(its resident pages %.1f -> %.1f MB), outside the allocator %.1f MB\n",
                megabytes(after - before), megabytes(heapGrowth), megabytes(allocatorGrowth - heapGrowth),
                megabytes(allocatorBefore), megabytes(allocatorAfter), megabytes((after - before) - allocatorGrowth));
    std::printf("of the growth outside the allocator, file pages (code of the program and its libraries that the "
                "load ran first) %.1f MB\n",
                megabytes(filesAfter - filesBefore));
    if (!holdingsAfter.empty()) std::printf("the allocator %d s after: %s\n", kSettleSeconds, holdingsAfter.c_str());
    server.stop();
    return failed == 0 && entriesMs >= 0 && cleared ? 0 : 1;
}
