// A PHP page through nginx and php-fpm with and without the dump loader prepended
// (the loader posting to a running internal API); prints with / without. Two pages: one
// that dumps five values, and the same page without the dumps, for which the loader
// still reports the request's envelope.
#include "BenchEnvironment.h"
#include "BenchSupport.h"
#include "InstructionCount.h"
#include "RatioReporter.h"
#include "api/InternalAPIServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <memory>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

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

// A server process stopped the orderly way, so its master takes its workers along.
struct Server : QProcess {
    ~Server() override
    {
        if (state() != QProcess::NotRunning) {
            terminate();
            waitForFinished(10000);
        }
    }
};

bool writeFile(const QString& path, const QByteArray& body)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(body) == body.size();
}

// One page, `pages` times on one keep-alive connection; false when a request failed.
bool pagesOn(quint16 port, const char* target, int pages)
{
    KeepAliveClient client(port);
    for (int i = 0; i < pages; ++i)
        if (client.request("GET", target, "", "") != 200) return false;
    return true;
}

// With "--request-thread": the count of the request's own thread alone (callgrind's
// --separate-threads, whose per-request parts then hold only the thread that serves the
// request). The extension's sending thread writes a page's batch a moment after the page,
// so how much of its work falls into a request's part depends on timing: with it counted
// the envelope page sways by a few thousand instructions from run to run, without it by
// a few. It leaves out the batch's write to the API, which the default count includes.
bool g_requestThread = false;

// The instructions one PHP-FPM worker spends per page, counted by callgrind (a count does
// not sway with other work on the machine as time does): the page without the loader,
// the page reporting only its envelope and the page dumping five values, each served by
// a pool of one worker with the loader and one without (one callgrind part per request).
// The pages are those of the timed cases, in a folder of their own.
bool printInstructionCounts(const QString& loader, quint16 apiPort, const QString& dataHome, const QString& extension,
                            const QByteArray& dumping, const QByteArray& quiet)
{
    const QString valgrind = valgrindProgram();
    if (valgrind.isEmpty()) {
        std::printf("Instructions per page: no count, valgrind is not installed (scripts/setup installs it)\n");
        return false;
    }
    const QString fpm = QStandardPaths::findExecutable(QStringLiteral("php-fpm8.2"), {QStringLiteral("/usr/sbin")});
    const QString nginx = QStandardPaths::findExecutable(QStringLiteral("nginx"), {QStringLiteral("/usr/sbin")});
    if (fpm.isEmpty() || nginx.isEmpty()) {
        std::printf("Instructions per page: no count, php-fpm8.2 or nginx is not installed\n");
        return false;
    }
    constexpr int kPages = 12;   // of each page on each side
    constexpr int kWarmUp = 2;   // the first pages compile and connect: left out
    QTemporaryDir dir;
    const QString p = dir.path();
    // Kept where ZENK_BENCH_CALLGRIND_DIR says, to be read with callgrind_annotate.
    const QString folder = qEnvironmentVariable("ZENK_BENCH_CALLGRIND_DIR", p + QStringLiteral("/callgrind"));
    QDir().mkpath(folder);
    QDir().mkpath(p + QStringLiteral("/site"));
    QDir().mkpath(p + QStringLiteral("/tmp"));
    if (!writeFile(p + QStringLiteral("/site/index.php"), dumping) || !writeFile(p + QStringLiteral("/site/quiet.php"), quiet))
        return false;
    std::vector<std::unique_ptr<Server>> fpms;
    for (const bool with : {true, false}) {
        const QString name = with ? QStringLiteral("counted-with") : QStringLiteral("counted-without");
        const QString settings = with ? loaderPoolSettings(loader, apiPort, dataHome) : QString();
        if (!writeFile(p + u'/' + name + QStringLiteral(".conf"), singlePoolConfig(p, name, 1, settings)))
            return false;
        QStringList args{"-n", "-d", "zend_extension=opcache", "-d", "opcache.enable=1", "-d", "opcache.file_update_protection=0"};
        if (!extension.isEmpty()) args << "-d" << QStringLiteral("extension=") + extension;
        args << "-y" << p + u'/' + name + QStringLiteral(".conf") << "-F";
        if (geteuid() == 0) args << "-R";
        auto server = std::make_unique<Server>();
        server->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList options{QStringLiteral("--dump-before=php_request_startup"),
                            QStringLiteral("--log-file=") + folder + u'/' + name + QStringLiteral(".log")};
        if (g_requestThread) options << QStringLiteral("--separate-threads=yes");
        server->start(valgrind, callgrindArguments(folder + u'/' + name, options, fpm, args));
        if (!server->waitForStarted(10000)) {
            std::printf("Instructions per page: no count, php-fpm under callgrind did not start\n");
            return false;
        }
        fpms.push_back(std::move(server));
    }
    const quint16 withPort = freeLocalPort();
    const quint16 withoutPort = freeLocalPort();
    const QString site = QStringLiteral(
        "server { listen 127.0.0.1:%1; root %2/site; location / { include /etc/nginx/fastcgi_params;"
        " fastcgi_param SCRIPT_FILENAME $document_root$fastcgi_script_name; fastcgi_pass unix:%2/%3.sock;"
        " fastcgi_read_timeout 300s; } }\n");
    if (!writeFile(p + QStringLiteral("/nginx.conf"),
                   QStringLiteral("%1worker_processes 1;\npid %2/nginx.pid;\nerror_log %2/nginx.log;\n"
                                  "events { worker_connections 64; }\n"
                                  "http { access_log off; client_body_temp_path %2/tmp; proxy_temp_path %2/tmp;"
                                  " fastcgi_temp_path %2/tmp; uwsgi_temp_path %2/tmp; scgi_temp_path %2/tmp;\n%3%4}\n")
                       .arg(geteuid() == 0 ? QStringLiteral("user root root;\n") : QString(), p,
                            site.arg(withPort).arg(p, QStringLiteral("counted-with")),
                            site.arg(withoutPort).arg(p, QStringLiteral("counted-without")))
                       .toUtf8()))
        return false;
    Server web;
    web.setProcessChannelMode(QProcess::ForwardedChannels);
    web.start(nginx, {"-p", p, "-c", p + QStringLiteral("/nginx.conf"), "-g", "daemon off;"});
    if (!awaitCountedPools(p))
        return false;
    if (!web.waitForStarted(5000) || !waitForPort(withPort, 10000) || !waitForPort(withoutPort, 10000)) {
        std::printf("Instructions per page: no count, nginx did not answer\n");
        return false;
    }
    // Request n of a worker is its part n (part 0 is its start): the envelope page, then
    // the dumping page, then one more request that closes the last one's part.
    for (const quint16 port : {withPort, withoutPort}) {
        if (!pagesOn(port, "/quiet.php", kPages) || !pagesOn(port, "/index.php", kPages) || !pagesOn(port, "/quiet.php", 1)) {
            std::printf("Instructions per page: no count, a page failed\n");
            return false;
        }
    }
    fpms.clear();
    double counts[2][2] = {};   // [with][dumping]
    for (const bool with : {true, false}) {
        const QString prefix = folder + (with ? QStringLiteral("/counted-with") : QStringLiteral("/counted-without"));
        const std::vector<double> parts = callgrindParts(prefix, g_requestThread ? QStringLiteral("-01") : QString());
        if (parts.size() < size_t(2 * kPages + 1)) {
            std::printf("Instructions per page: no count, callgrind wrote fewer parts than pages\n");
            return false;
        }
        counts[with][0] = median({parts.begin() + 1 + kWarmUp, parts.begin() + 1 + kPages});
        counts[with][1] = median({parts.begin() + 1 + kPages + kWarmUp, parts.begin() + 1 + 2 * kPages});
    }
    std::printf("\nInstructions per page (callgrind; one PHP-FPM worker's median of %d pages%s):\n", kPages - kWarmUp,
                g_requestThread ? ", the request's thread alone" : "");
    std::printf("  page reporting only its envelope: without loader %.0f, with loader %.0f (%.3f)\n", counts[0][0], counts[1][0],
                counts[1][0] / counts[0][0]);
    std::printf("  page dumping five values: without loader %.0f, with loader %.0f (%.3f)\n", counts[0][1], counts[1][1],
                counts[1][1] / counts[0][1]);
    return true;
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
    // The instruction counts follow the timed cases: every thread of the worker, then the
    // request's thread alone. "--instructions-only": the counts alone, without the timed
    // cases, for a quick look while working on the loader ("--instructions", the default,
    // is still taken). "--request-thread": only the request's thread counted (see
    // g_requestThread).
    int instructions = 1;   // 1 after the timed cases, 2 alone
    for (int i = 1; i < argc;) {
        const std::string arg = argv[i];
        if (arg == "--instructions-only" || arg == "--instructions") {
            instructions = std::max(instructions, arg == "--instructions-only" ? 2 : 1);
        } else if (arg == "--request-thread") {
            g_requestThread = true;
        } else {
            ++i;
            continue;
        }
        for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
        --argc;
    }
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

    // The counts, in a thread of their own while this one runs the API's event loop.
    const auto countInstructions = [&] {
        bool counted = false;
        std::thread counting([&] {
            counted = printInstructionCounts(loader, apiPort, env->dataHome(), extension, php, quiet);
            QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
        });
        app.exec();
        counting.join();
        return counted;
    };
    if (instructions == 2) {
        const bool counted = countInstructions();
        // A loader whose posts were refused would make the count look lower than it is.
        server.drainPayloadIntake();
        QCoreApplication::processEvents();
        if (server.storedPayloads().isEmpty()) {
            std::fprintf(stderr, "bench: no payload of the loader reached the server; the count does not include its posts\n");
            return 1;
        }
        return counted ? 0 : 1;
    }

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
    bool counted = countInstructions();
    if (counted && !g_requestThread) {
        // The request's thread alone too: the figure that holds to a few instructions.
        g_requestThread = true;
        counted = countInstructions();
    }
    return measured && paired && counted ? 0 : 1;
}
