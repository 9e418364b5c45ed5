// Closing a unit of one request with 100 queries (10 statements run 10 times each, an
// N+1 among them): ingest, summarise with findings, fold into issues. The baseline is
// the intake's own work on the same batch: decoding the body and parsing every payload.
#include "capture/dumps/DumpPayloadBatch.h"
#include "capture/insights/RequestInsightsStore.h"

#include <benchmark/benchmark.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <map>

using namespace zenk;

namespace {

// Builds the wire form of one request: ten SQL texts, each run ten times, sent as a single chunk
// marked final.
QByteArray batchBody()
{
    QJsonArray payloads;
    for (int statement = 0; statement < 10; ++statement) {
        for (int run = 0; run < 10; ++run) {
            // Only statement 0 changes its first binding, 0 to 9, which makes it the N+1; the
            // other nine repeat the same bindings 7 and 42. Times run from 0.35 to 0.44, so all
            // 100 add up to 39.5, under the envelope's duration_ms of 48.5.
            const QJsonObject data{{"sql", QStringLiteral("select * from table%1 where id = ? and owner = ?").arg(statement)},
                                   {"bindings", QJsonArray{statement == 0 ? run : 7, 42}},
                                   {"time", 0.35 + run * 0.01},
                                   {"connection_name", "sqlite"}};
            const QJsonObject payload{{"payload_type", "executed_query"}, {"payload_name", "query"}, {"data", data},
                                      {"location", QStringLiteral("/srv/shop/app/Http/Controllers/C%1.php:12").arg(statement)},
                                      {"site_path", "/srv/shop"}, {"request_id", "r"}, {"date", "2026-03-01T10:00:00Z"}};
            // Each payload goes in as a string of JSON, not a nested object, so decode() has to
            // parse it a second time.
            payloads.append(QString::fromUtf8(QJsonDocument(payload).toJson(QJsonDocument::Compact)));
        }
    }
    const QJsonObject envelope{{"sapi", "fpm-fcgi"}, {"kind", "web"}, {"final", true}, {"chunk", 1}, {"pid", 1},
                               {"site_path", "/srv/shop"}, {"method", "GET"}, {"uri", "/orders"}, {"status", 200},
                               {"duration_ms", 48.5}};
    return QJsonDocument(QJsonObject{{"version", 1}, {"request_id", "r"}, {"payloads", payloads}, {"request", envelope}})
        .toJson(QJsonDocument::Compact);
}

InsightsBatch decode(const QByteArray& body)
{
    const auto batch = DumpPayloadBatch::decode(body);
    InsightsBatch out;
    out.requestID = batch->requestID;
    out.envelope = batch->request;
    qint64 seq = 1;
    for (const QString& text : batch->payloads) {
        out.payloads.append({seq++, QJsonDocument::fromJson(text.toUtf8()).object(), std::nullopt});
        // Counts UTF-8 bytes; the QString's own size would count UTF-16 units.
        out.bytes += text.toUtf8().size();
    }
    out.count = batch->payloads.size();
    return out;
}

const QByteArray& body()
{
    // Built on the first call and kept, so later iterations time the decoding without the
    // building.
    static const QByteArray b = batchBody();
    return b;
}

void BM_DecodeBatch(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(decode(body()));
    // One item is one whole batch, not one query, so items_per_second can be compared between the
    // two benchmarks.
    state.SetItemsProcessed(state.iterations());
}

void BM_CloseUnit(benchmark::State& state)
{
    // Decoded before the loop, to keep the baseline's work out of the time for closing.
    const InsightsBatch prepared = decode(body());
    qint64 sequence = 0;
    RequestInsightsStore store({}, [&] { return ++sequence; });
    qint64 n = 0;
    for (auto _ : state) {
        InsightsBatch batch = prepared;
        // A fresh ID makes each iteration a new request instead of more data for the previous one.
        batch.requestID = QString::number(++n);
        store.ingest(batch, 1'700'000'000'000 + n);
    }
    // Guards the figure: a unit without findings would not be the work this benchmark claims to
    // time.
    if (store.snapshot().summaries.last().findings.isEmpty()) state.SkipWithError("the unit closed without findings");
    state.SetItemsProcessed(state.iterations());
}

class Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            const auto it = run.counters.find("items_per_second");
            if (it != run.counters.end()) {
                const std::string name = run.benchmark_name();
                // MinTime adds a suffix to the name, so "BM_CloseUnit/min_time:1.000" is stored as
                // "BM_CloseUnit", the key main() looks up.
                rates[name.substr(0, name.find('/'))] = it->second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rates;
};

} // namespace

BENCHMARK(BM_DecodeBatch)->MinTime(1.0);
BENCHMARK(BM_CloseUnit)->MinTime(1.0);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // A benchmark that was filtered out reads as 0 here, and the summary is then skipped.
    const double decode = reporter.rates["BM_DecodeBatch"];
    const double close = reporter.rates["BM_CloseUnit"];
    if (decode > 0 && close > 0) {
        // Rates become times by inversion: 4000 decodes/s is 250 us, 8000 closes/s is 125 us, and
        // close/decode is 4000 / 8000 = 0.50.
        std::printf("\nUnit with 100 queries: %.1f us per close; decoding its batch: %.1f us; ratio close/decode = %.2f\n",
                    1e6 / close, 1e6 / decode, decode / close);
    }
    benchmark::Shutdown();
    return 0;
}
