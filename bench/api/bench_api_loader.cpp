// A PHP page through nginx and php-fpm with and without the dump loader prepended
// (the loader posting to a running internal API); prints with / without. Two pages: one
// that dumps five values, and the same page without the dumps, for which the loader
// still reports the request's envelope.
#include "BenchEnvironment.h"
#include "BenchSupport.h"
#include "RatioReporter.h"
#include "api/InternalAPIServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <sys/resource.h>

using namespace zenk;
using namespace zenk::bench;

namespace {

quint16 g_with = 0;
quint16 g_without = 0;
quint16 g_empty = 0;   // a prepended file that does nothing

struct ProcessUsage {
    double cpuUs = 0;
    long switches = 0;
    static ProcessUsage now()
    {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        const auto us = [](const timeval& t) { return double(t.tv_sec) * 1e6 + double(t.tv_usec); };
        return {us(u.ru_utime) + us(u.ru_stime), u.ru_nvcsw + u.ru_nivcsw};
    }
};

void page(benchmark::State& state, quint16 port, const char* target = "/index.php")
{
    KeepAliveClient client(port);
    const ProcessUsage before = ProcessUsage::now();
    for (auto _ : state) {
        const int status = client.request("GET", target, "", "");
        if (status != 200) state.SkipWithError(("page request failed with status " + std::to_string(status)).c_str());
    }
    state.SetItemsProcessed(state.iterations());
    // This process is the clients and the internal API: its CPU and thread switches per
    // page, with the loader against without, are what the API costs each page (figures
    // that a busy machine disturbs less than the rates). Counters add up over the
    // threads, so only the first one reports.
    if (state.thread_index() == 0) {
        const ProcessUsage after = ProcessUsage::now();
        const double pages = double(state.iterations()) * state.threads();
        state.counters["proc_cpu_us_per_page"] = (after.cpuUs - before.cpuUs) / pages;
        state.counters["proc_switches_per_page"] = double(after.switches - before.switches) / pages;
    }
}

// The same page with and without the loader in alternating rounds (BenchSupport).
bool printPairedRounds(const char* label, const char* target, int pairs, quint16 withPort = g_with)
{
    return zenk::bench::printPairedRounds(label, target, pairs, withPort, g_without);
}

void BM_PageWithoutLoader(benchmark::State& state) { page(state, g_without); }
void BM_PageWithLoader(benchmark::State& state) { page(state, g_with); }
void BM_QuietPageWithoutLoader(benchmark::State& state) { page(state, g_without, "/quiet.php"); }
void BM_QuietPageWithLoader(benchmark::State& state) { page(state, g_with, "/quiet.php"); }
void BM_QuietPageWithEmptyPrepend(benchmark::State& state) { page(state, g_empty, "/quiet.php"); }

} // namespace

BENCHMARK(BM_PageWithoutLoader)->Threads(4)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PageWithLoader)->Threads(4)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_QuietPageWithoutLoader)->Threads(4)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_QuietPageWithLoader)->Threads(4)->UseRealTime()->MinTime(2.0);
// The control: the quiet page with a prepended file that does nothing, against the same
// page without one. The loader's ratios read against it: what a prepend file costs by
// itself, and how far two identical sides sway on this machine in the same run.
BENCHMARK(BM_QuietPageWithEmptyPrepend)->Threads(4)->UseRealTime()->MinTime(2.0);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    QString resources = qEnvironmentVariable("ZENK_RESOURCES");
    if (resources.isEmpty()) resources = QCoreApplication::applicationDirPath() + QStringLiteral("/../share/zenk");
    const QString loader = QDir::cleanPath(resources + QStringLiteral("/kestro/dump-loader.php"));

    const quint16 apiPort = freeLocalPort();
    auto env = std::make_shared<BenchEnvironment>(apiPort);
    InternalAPIServer server(env);
    server.start();

    WebStack web;
    const QByteArray php = "<?php\n$rows = [];\nfor ($i = 0; $i < 5; $i++) {\n"
                           "    $rows[] = ['id' => $i, 'name' => str_repeat('n', 40)];\n"
                           "    if (function_exists('dump')) dump($rows[$i]);\n}\necho json_encode($rows);\n";
    // The same page without dumps: the loader still reports its request envelope.
    const QByteArray quiet = "<?php\n$rows = [];\nfor ($i = 0; $i < 5; $i++) {\n"
                             "    $rows[] = ['id' => $i, 'name' => str_repeat('n', 40)];\n}\necho json_encode($rows);\n";
    // Both pools load the zenk extension when it is built, as Zenk's pools do: the loader
    // then posts and reads its files through it. ZENK_BENCH_NO_EXTENSION=1 measures the
    // loader's PHP-only path.
    QDirIterator found(resources + QStringLiteral("/zenk-ext"), {QStringLiteral("zenk-82-*.so")});
    const QString extension = found.hasNext() && qEnvironmentVariable("ZENK_BENCH_NO_EXTENSION") != QLatin1String("1")
        ? found.next() : QString();
    std::printf("zenk extension: %s\n", extension.isEmpty() ? "not loaded (the loader's PHP-only path)" : qPrintable(extension));
    if (!web.startPhp(loader, apiPort, env->dataHome(), php, {{QStringLiteral("quiet.php"), quiet}}, extension, true)) {
        std::fprintf(stderr, "bench: %s\n", qPrintable(web.error()));
        return 1;
    }
    g_with = web.withLoaderPort();
    g_without = web.withoutLoaderPort();
    g_empty = web.emptyPrependPort();

    RatioReporter reporter;
    const bool measured = reporter.runAndPrintRatios(
        app, {{"BM_PageWithLoader", "BM_PageWithoutLoader", "PHP page dumping five values, with loader / without"},
              {"BM_QuietPageWithLoader", "BM_QuietPageWithoutLoader", "PHP page reporting only its envelope, with loader / without"},
              {"BM_QuietPageWithEmptyPrepend", "BM_QuietPageWithoutLoader",
               "Control: the page of the envelope case, with an empty prepended file / without"}});
    // The same pages again in alternating rounds, unless a filter picked some benchmarks.
    bool paired = true;
    if (measured) {
        std::thread rounds([&] {
            paired = printPairedRounds("PHP page dumping five values, with loader / without", "/index.php", 8)
                && printPairedRounds("PHP page reporting only its envelope, with loader / without", "/quiet.php", 8)
                && printPairedRounds("Control: the page of the envelope case, with an empty prepended file / without",
                                     "/quiet.php", 8, g_empty);
            QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
        });
        app.exec();
        rounds.join();
    }
    // A loader whose posts were refused would make the page look cheaper than it is.
    server.drainPayloadIntake();
    QCoreApplication::processEvents();
    if (server.storedPayloads().isEmpty()) {
        std::fprintf(stderr, "bench: no payload of the loader reached the server; the ratio does not count its posts\n");
        return 1;
    }
    return measured && paired ? 0 : 1;
}
