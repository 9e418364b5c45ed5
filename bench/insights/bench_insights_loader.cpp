// A page of an application of the framework's shape (the test fixture: 13 queries, a
// cache miss, and a dump added here) through nginx and php-fpm, with the dump loader on
// and capturing to a running internal API, against the same page without the loader.
// Both pools load the zenk extension and opcache, as Zenk's pools do; each serves its
// own copy of the site so that opcache never shares a compiled bootstrap between them.
// A plain PHP page of 20 PDO statements (no framework) is measured capturing, with the
// loader but capture off, and without the loader, against the same page in a PHP-FPM
// that does not load the extension: what observing statements costs when capture is on
// and when it is off. A twin of the pool without the loader, serving its own copy of the
// site, serves both pages too: the ratio of two identical sides shows how far the machine
// sways in one run, next to each headline ratio and its median of paired rounds. Last,
// the CPU a page costs each process (the API, PHP-FPM's workers, nginx's workers) on
// every side: where the machine is short of CPU the rates follow it, and it sways less
// than they do.
#include "../api/BenchEnvironment.h"
#include "../api/BenchSupport.h"
#include "../api/InstructionCount.h"
#include "../api/ProcessCpu.h"
#include "../api/RatioReporter.h"
#include "capture/dumps/DevtoolsDumpStore.h"
#include "api/InternalAPIServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QThread>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

// valgrind's client requests (scripts/setup installs valgrind); without its header the
// counts are refused at run time, and the build goes on.
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

using namespace zenk;
using namespace zenk::bench;

namespace {

quint16 g_with = 0;
quint16 g_without = 0;
// The PDO page: capturing, capture off, without the loader, without the extension.
quint16 g_pdoWith = 0;
quint16 g_pdoOff = 0;
quint16 g_pdoWithout = 0;
quint16 g_pdoBare = 0;
// The twin of the pool without the loader: the framework page and the PDO page.
quint16 g_twin = 0;
quint16 g_pdoTwin = 0;

void page(benchmark::State& state, quint16 port, const char* target = "/bench")
{
    KeepAliveClient client(port);
    for (auto _ : state) {
        const int status = client.request("GET", target, "", "");
        if (status != 200) state.SkipWithError(("page request failed with status " + std::to_string(status)).c_str());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_FrameworkPageWithoutLoader(benchmark::State& state) { page(state, g_without); }
void BM_FrameworkPageCapturing(benchmark::State& state) { page(state, g_with); }

void BM_PdoPageCapturing(benchmark::State& state) { page(state, g_pdoWith, "/pdo.php"); }
void BM_PdoPageCaptureOff(benchmark::State& state) { page(state, g_pdoOff, "/pdo.php"); }
void BM_PdoPageWithoutLoader(benchmark::State& state) { page(state, g_pdoWithout, "/pdo.php"); }
void BM_PdoPageWithoutExtension(benchmark::State& state) { page(state, g_pdoBare, "/pdo.php"); }
void BM_FrameworkPageWithoutLoaderTwin(benchmark::State& state) { page(state, g_twin); }
void BM_PdoPageWithoutLoaderTwin(benchmark::State& state) { page(state, g_pdoTwin, "/pdo.php"); }

bool copyTree(const QString& from, const QString& to)
{
    QDir().mkpath(to);
    QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = to + path.mid(from.size());
        if (it.fileInfo().isDir()) QDir().mkpath(target);
        else if (!QFile::copy(path, target)) return false;
    }
    return true;
}

bool writeFile(const QString& path, const QByteArray& bytes, bool append = false)
{
    QFile f(path);
    if (!f.open(append ? QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return f.write(bytes) == bytes.size();
}

// The plain page and its database: 20 rows read one statement at a time.
bool preparePdoPage(const QString& folder, const QString& php)
{
    QDir().mkpath(folder);
    if (!writeFile(folder + "/pdo.php",
                   "<?php\n$pdo = new PDO('sqlite:' . __DIR__ . '/bench.sqlite');\n$one = $pdo->prepare('select name from items where id = ?');\n"
                   "$names = [];\nfor ($i = 1; $i <= 20; $i++) {\n    $one->execute([$i]);\n    $names[] = $one->fetchColumn();\n}\n"
                   "echo implode(',', $names);\n"))
        return false;
    QProcess make;
    make.start(php, {"-r", QStringLiteral("$pdo = new PDO('sqlite:%1/bench.sqlite'); $pdo->exec('create table items (id integer primary key, name text)');"
                                          " for ($i = 1; $i <= 20; $i++) $pdo->exec(\"insert into items values ($i, 'item$i')\");")
                               .arg(folder)});
    return make.waitForFinished(20000) && make.exitCode() == 0;
}

// The fixture with one more page that also dumps what it read.
bool prepareSite(const QString& fixture, const QString& site, const QString& php)
{
    if (!copyTree(fixture, site)) return false;
    const QByteArray controller =
        "<?php\nnamespace App\\Http\\Controllers;\n\nfinal class BenchController\n{\n"
        "    public function __construct(private \\Torvane\\Foundation\\Application $app) {}\n\n"
        "    public function show(): string\n    {\n"
        "        $names = (new OrderController($this->app))->index();\n"
        "        dump(['names' => explode(',', $names), 'count' => 12]);\n"
        "        return $names;\n    }\n}\n";
    if (!writeFile(site + "/app/Http/Controllers/BenchController.php", controller)) return false;
    if (!writeFile(site + "/routes/web.php", "$router->get('/bench', [App\\Http\\Controllers\\BenchController::class, 'show'], 'bench');\n", true))
        return false;
    QProcess migrate;
    migrate.setWorkingDirectory(site);
    migrate.start(php, {"ostrel", "migrate"});
    return migrate.waitForFinished(20000) && migrate.exitCode() == 0;
}

// The CPU a page costs on each side: this process (the API, which takes in and reads
// what the loader captured, and the clients), PHP-FPM's workers and nginx's workers. A
// rate follows it where the machine is short of CPU, and it sways less with other work
// on the machine than a rate does.
struct PageCpu {
    const char* label;
    quint16 port;
    double self = 0, php = 0, nginx = 0;   // nanoseconds
    long pages = 0;
    double perPage(double ns) const { return pages ? ns / double(pages) / 1e3 : 0; }
    double total() const { return perPage(self + php + nginx); }
};

// `pages` more pages of `side` from four keep-alive clients, as the benchmarks' threads
// ask for them, added to what it has spent; false when a request failed.
bool addPageCpu(PageCpu& side, const char* target, long pages, qint64 fpmMaster, qint64 nginxMaster)
{
    std::atomic<long> left{pages};
    std::atomic<bool> failed{false};
    const double self = selfCpuNanoseconds();
    const double php = childrenSchedNanoseconds(fpmMaster);
    const double nginx = childrenSchedNanoseconds(nginxMaster);
    std::vector<std::thread> clients;
    for (int i = 0; i < 4; ++i) {
        clients.emplace_back([&] {
            KeepAliveClient client(side.port);
            while (left.fetch_sub(1) > 0) {
                if (client.request("GET", target, "", "") != 200) {
                    failed = true;
                    break;
                }
            }
        });
    }
    for (std::thread& c : clients) c.join();
    // The worker's post of its last pages and what the API does with a batch after it
    // answered (storing it, the insights) end within moments; idle, no side spends CPU.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    side.self += selfCpuNanoseconds() - self;
    side.php += childrenSchedNanoseconds(fpmMaster) - php;
    side.nginx += childrenSchedNanoseconds(nginxMaster) - nginx;
    side.pages += pages;
    return !failed;
}

// Blocks of the page on each side in turn, the first side of a block moving round; then
// each side's CPU per page, and each later side against the first (the baseline).
bool printPageCpu(const char* page, const char* target, std::vector<PageCpu> sides, qint64 fpmMaster, qint64 nginxMaster,
                  double* secondToFirst = nullptr)
{
    constexpr int kBlocks = 3;
    constexpr long kPages = 2000;
    for (int block = 0; block < kBlocks; ++block) {
        for (size_t i = 0; i < sides.size(); ++i) {
            if (!addPageCpu(sides[(i + size_t(block)) % sides.size()], target, kPages, fpmMaster, nginxMaster)) {
                std::printf("%s: no CPU per page, a request failed\n", page);
                return false;
            }
        }
    }
    std::printf("CPU per page, %s, %d blocks of %ld pages per side taking turns, 4 keep-alive connections (us):\n"
                "  this process (the API and the clients) + PHP-FPM workers + nginx workers = total\n",
                page, kBlocks, kPages);
    for (const PageCpu& side : sides)
        std::printf("  %-34s %5.1f + %5.1f + %5.1f = %6.1f\n", side.label, side.perPage(side.self), side.perPage(side.php),
                    side.perPage(side.nginx), side.total());
    for (size_t i = 1; i < sides.size(); ++i)
        std::printf("  %s / %s: %.3f the CPU per page; where CPU is short, a rate ratio of %.3f\n", sides[i].label,
                    sides[0].label, sides[i].total() / sides[0].total(), sides[0].total() / sides[i].total());
    if (secondToFirst && sides.size() > 1) *secondToFirst = sides[1].total() / sides[0].total();
    return true;
}

// The API alone in a process of its own, for callgrind to count: a line on its standard
// input "zero" zeroes the counts, "dump" writes them as the next part, "entries" asks how
// many dumps and queries the store holds by reading them all (which reads every payload
// the store kept as its text), "count" asks the same without reading any; each is
// answered with one line that starts with "host: " (the API's own log lines go to the
// same output).
int runApiHost(QCoreApplication& app, quint16 port, const QString& dataHome)
{
    auto env = std::make_shared<BenchEnvironment>(port, dataHome);
    InternalAPIServer server(env);
    server.start();
    if (server.status() != InternalAPIServer::Status::active) {
        std::printf("host: failed\n");
        return 1;
    }
    std::printf("host: ready\n");
    std::fflush(stdout);
    std::thread commands([&app] {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line == "zero") {
                CALLGRIND_ZERO_STATS;
                std::printf("host: zeroed\n");
            } else if (line == "dump") {
                CALLGRIND_DUMP_STATS;
                std::printf("host: dumped\n");
            } else if (line == "entries") {
                qsizetype n = 0;
                QMetaObject::invokeMethod(&app, [&n] { n = DevtoolsDumpStore::shared().allEntries().size(); },
                                          Qt::BlockingQueuedConnection);
                std::printf("host: %lld\n", qlonglong(n));
            } else if (line == "count") {
                qsizetype n = 0;
                QMetaObject::invokeMethod(&app, [&n] { n = DevtoolsDumpStore::shared().entryCount(); },
                                          Qt::BlockingQueuedConnection);
                std::printf("host: %lld\n", qlonglong(n));
            } else {
                break;
            }
            std::fflush(stdout);
        }
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    app.exec();
    commands.join();
    return 0;
}

// The orchestrating side of runApiHost.
class CountedApi {
public:
    ~CountedApi()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.closeWriteChannel();
            if (!m_process.waitForFinished(60000)) m_process.kill();
        }
    }
    bool start(const QString& valgrind, const QString& outPrefix, quint16 port, const QString& dataHome)
    {
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.setReadChannel(QProcess::StandardOutput);
        m_process.start(valgrind, callgrindArguments(outPrefix, {QStringLiteral("--log-file=") + outPrefix + QStringLiteral(".log")},
                                                     QCoreApplication::applicationFilePath(),
                                                     {QStringLiteral("--api-host"), QString::number(port), dataHome}));
        return m_process.waitForStarted(10000) && line() == "ready";
    }
    QByteArray ask(const QByteArray& command)
    {
        m_process.write(command + '\n');
        return line();
    }
    // Until the store has taken in what was sent: the same count twice half a second apart,
    // asked with `probe` ("entries" or "count").
    qlonglong settle(const QByteArray& probe)
    {
        qlonglong last = -1;
        for (int i = 0; i < 240; ++i) {
            QThread::msleep(500);
            const qlonglong now = ask(probe).toLongLong();
            if (now == last) return now;
            last = now;
        }
        return last;
    }
    bool finish()
    {
        m_process.closeWriteChannel();
        return m_process.waitForFinished(120000);
    }

private:
    // The next answer of the host, without its "host: ".
    QByteArray line()
    {
        while (true) {
            while (!m_process.canReadLine())
                if (!m_process.waitForReadyRead(120000)) return {};
            const QByteArray text = m_process.readLine().trimmed();
            if (text.startsWith("host: ")) return text.mid(6);
        }
    }
    QProcess m_process;
};

// Ports and folders of the counted sides: a PHP-FPM of one worker with the loader
// capturing to the counted API, one of one worker without the loader.
struct CountedSides {
    quint16 frameworkWith = 0, frameworkWithout = 0, pdoWith = 0, pdoWithout = 0;
};

// One page, `pages` times on one keep-alive connection; false when a request failed.
bool pagesOn(quint16 port, const char* target, int pages)
{
    KeepAliveClient client(port);
    for (int i = 0; i < pages; ++i)
        if (client.request("GET", target, "", "") != 200) return false;
    return true;
}

struct PageInstructions {
    double workerWith = 0, workerWithout = 0, apiWith = 0, apiIdle = 0;
    double ratio() const { return workerWithout > 0 ? (workerWith + apiWith - apiIdle) / workerWithout : 0; }
};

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

// The instructions a page costs, counted by callgrind: per page the PHP-FPM worker that
// serves it with the loader capturing and without the loader (one worker per side, one
// callgrind part per request), and the API that takes in what the capturing worker sent
// (counted over the window of those pages, less what it spends idle over the window of
// the same pages without the loader). `cpuRatio` are the CPU-time ratios measured above,
// printed beside. `probe` is how the window asks whether the store has taken in the
// pages: "entries" reads every dump and statement the window stored (as a window or tool
// that shows them all would), "count" reads none, which leaves what the API does with
// a page until someone looks at it.
bool printInstructionCounts(const QString& p, const QString& fpm, const QStringList& phpArgs, const QString& loader,
                            const CountedSides& sides, double frameworkCpuRatio, double pdoCpuRatio,
                            const QByteArray& probe = "entries")
{
    const QString valgrind = valgrindProgram();
    if (valgrind.isEmpty()) {
        std::printf("Instructions per page: no count, valgrind is not installed (scripts/setup installs it)\n");
        return false;
    }
    constexpr int kPages = 12;      // of each page on each side
    constexpr int kWarmUp = 2;      // the first pages compile and connect: left out
    // Kept where ZENK_BENCH_CALLGRIND_DIR says, to be read with callgrind_annotate.
    const QString folder = qEnvironmentVariable("ZENK_BENCH_CALLGRIND_DIR", p + QStringLiteral("/callgrind")) + u'/'
        + QString::fromLatin1(probe);
    const QString data = p + QStringLiteral("/counted-data");
    QDir().mkpath(folder);
    QDir().mkpath(data + QStringLiteral("/Zenk/config"));
    if (!writeFile(data + QStringLiteral("/Zenk/config/zenk.json"), "{\"dumps\": true}")) return false;

    const quint16 apiPort = freeLocalPort();
    CountedApi api;
    if (!api.start(valgrind, folder + QStringLiteral("/api"), apiPort, data)) {
        std::printf("Instructions per page: no count, the API under callgrind did not start\n");
        return false;
    }
    std::vector<std::unique_ptr<Server>> fpms;
    for (const bool with : {true, false}) {
        const QString name = with ? QStringLiteral("counted-with") : QStringLiteral("counted-without");
        writeFile(p + u'/' + name + QStringLiteral(".conf"),
                  singlePoolConfig(p, name, 1, with ? loaderPoolSettings(loader, apiPort, data) : QString()));
        // A socket an earlier count's pool left would pass for this one's before it listens.
        QFile::remove(p + u'/' + name + QStringLiteral(".sock"));
        QStringList args = phpArgs;
        args << QStringLiteral("-y") << p + u'/' + name + QStringLiteral(".conf") << QStringLiteral("-F");
        if (geteuid() == 0) args << QStringLiteral("-R");
        auto server = std::make_unique<Server>();
        server->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server->start(valgrind, callgrindArguments(folder + u'/' + name,
                                                   {QStringLiteral("--dump-before=php_request_startup"),
                                                    QStringLiteral("--log-file=") + folder + u'/' + name + QStringLiteral(".log")},
                                                   fpm, args));
        if (!server->waitForStarted(10000)) {
            std::printf("Instructions per page: no count, php-fpm under callgrind did not start\n");
            return false;
        }
        fpms.push_back(std::move(server));
    }
    if (!awaitCountedPools(p))
        return false;

    // Request n of a worker is its part n (part 0 is its start); the framework page
    // first, then the PDO page, then one more request that closes the last one's part.
    PageInstructions framework, pdo;
    // The API's part of a window: zeroed once what came before is taken in, dumped once
    // the window's pages are.
    const auto window = [&](quint16 port, const char* target, double* apiPerPage) {
        api.settle(probe);
        api.ask("zero");
        if (!pagesOn(port, target, kPages)) return false;
        api.settle(probe);
        if (api.ask("dump") != "dumped") return false;
        const std::vector<double> parts = callgrindParts(folder + QStringLiteral("/api"));
        *apiPerPage = parts.empty() ? -1.0 : parts.back() / kPages;
        return true;
    };
    if (!window(sides.frameworkWith, "/bench", &framework.apiWith) || !window(sides.frameworkWithout, "/bench", &framework.apiIdle)
        || !window(sides.pdoWith, "/pdo.php", &pdo.apiWith) || !window(sides.pdoWithout, "/pdo.php", &pdo.apiIdle)) {
        std::printf("Instructions per page: no count, a page failed\n");
        return false;
    }
    if (!pagesOn(sides.frameworkWith, "/bench", 1) || !pagesOn(sides.frameworkWithout, "/bench", 1)) return false;
    fpms.clear();
    api.finish();

    const auto worker = [&](const QString& name, PageInstructions& fw, PageInstructions& pd, bool with) {
        const std::vector<double> parts = callgrindParts(folder + u'/' + name);
        if (parts.size() < size_t(2 * kPages + 1)) return false;
        const double f = median({parts.begin() + 1 + kWarmUp, parts.begin() + 1 + kPages});
        const double d = median({parts.begin() + 1 + kPages + kWarmUp, parts.begin() + 1 + 2 * kPages});
        (with ? fw.workerWith : fw.workerWithout) = f;
        (with ? pd.workerWith : pd.workerWithout) = d;
        return true;
    };
    if (!worker(QStringLiteral("counted-with"), framework, pdo, true)
        || !worker(QStringLiteral("counted-without"), framework, pdo, false) || framework.apiWith < 0 || pdo.apiWith < 0) {
        std::printf("Instructions per page: no count, callgrind wrote fewer parts than pages\n");
        return false;
    }
    if (probe == "entries")
        std::printf("\nInstructions per page (callgrind; a worker's median of %d pages, the API's mean over them):\n", kPages - kWarmUp);
    else
        std::printf("\nInstructions per page, the stored payloads left unread until someone reads them (callgrind; a worker's"
                    " median of %d pages, the API's mean over them):\n",
                    kPages - kWarmUp);
    const auto print = [](const char* page, const PageInstructions& c, double cpuRatio) {
        std::printf("  %s: PHP-FPM worker without loader %.0f, capturing %.0f (%.3f); API capturing %.0f, idle beside the page"
                    " without loader %.0f\n",
                    page, c.workerWithout, c.workerWith, c.workerWith / c.workerWithout, c.apiWith, c.apiIdle);
        if (cpuRatio > 0)
            std::printf("  %s: instructions capturing / without loader (worker + API less its idle) = %.3f;"
                        " CPU time per page capturing / without loader = %.3f\n",
                        page, c.ratio(), cpuRatio);
        else
            std::printf("  %s: instructions capturing / without loader (worker + API less its idle) = %.3f;"
                        " CPU time not measured in this run\n",
                        page, c.ratio());
    };
    print("framework page (13 queries, a dump)", framework, frameworkCpuRatio);
    print("PDO page (20 statements)", pdo, pdoCpuRatio);
    return true;
}

} // namespace

BENCHMARK(BM_FrameworkPageWithoutLoader)->Threads(4)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_FrameworkPageCapturing)->Threads(4)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PdoPageWithoutExtension)->Threads(4)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PdoPageWithoutLoader)->Threads(4)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PdoPageCaptureOff)->Threads(4)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PdoPageCapturing)->Threads(4)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_FrameworkPageWithoutLoaderTwin)->Threads(4)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PdoPageWithoutLoaderTwin)->Threads(4)->UseRealTime()->MinTime(2.0);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && std::string(argv[1]) == "--api-host") return runApiHost(app, quint16(std::stoi(argv[2])), QString::fromLocal8Bit(argv[3]));
    // "--instructions-only": the instruction counts alone, without the timed cases, for
    // a quick look while working on the capture.
    bool instructionsOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) != "--instructions-only") continue;
        instructionsOnly = true;
        for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
        --argc;
        break;
    }
    benchmark::Initialize(&argc, argv);
    QString resources = qEnvironmentVariable("ZENK_RESOURCES");
    if (resources.isEmpty()) resources = QCoreApplication::applicationDirPath() + QStringLiteral("/../share/zenk");
    const QString loader = QDir::cleanPath(resources + QStringLiteral("/kestro/dump-loader.php"));
    QDirIterator ext(resources + QStringLiteral("/zenk-ext"), {QStringLiteral("zenk-82-*.so")});
    const QString extension = ext.hasNext() ? ext.next() : QString();
    const QString fixture = QStringLiteral(ZENK_SOURCE_DIR "/tests/insights/fixtures/torvane-app");
    const QString php = QStandardPaths::findExecutable(QStringLiteral("php8.2"));
    const QString fpm = QStandardPaths::findExecutable(QStringLiteral("php-fpm8.2"), {QStringLiteral("/usr/sbin")});
    const QString nginx = QStandardPaths::findExecutable(QStringLiteral("nginx"), {QStringLiteral("/usr/sbin")});
    if (extension.isEmpty() || php.isEmpty() || fpm.isEmpty() || nginx.isEmpty()) {
        std::fprintf(stderr, "bench: needs php8.2, php-fpm8.2, nginx and the zenk extension\n");
        return 1;
    }

    QTemporaryDir dir;
    const QString p = dir.path();
    for (const char* name : {"with", "without", "twin"}) {
        if (!prepareSite(fixture, p + "/" + name, php)) {
            std::fprintf(stderr, "bench: could not prepare the %s site\n", name);
            return 1;
        }
    }

    if (!preparePdoPage(p + "/plain", php)) {
        std::fprintf(stderr, "bench: could not prepare the PDO page\n");
        return 1;
    }
    // Capture off: the loader reads settings that say so.
    const QString offData = p + "/off-data";
    QDir().mkpath(offData + "/Zenk/config");
    if (!writeFile(offData + "/Zenk/config/zenk.json", "{\"dumps\": false}")) {
        std::fprintf(stderr, "bench: could not write the settings that turn capture off\n");
        return 1;
    }

    const quint16 apiPort = freeLocalPort();
    auto env = std::make_shared<BenchEnvironment>(apiPort);
    InternalAPIServer server(env);
    server.start();

    const QString user = geteuid() == 0 ? QStringLiteral("user = root\ngroup = root\n") : QString();
    const QString pool = QStringLiteral("[%1]\nlisten = %2/%1.sock\npm = static\npm.max_children = 4\n%3%4\n");
    QString conf = QStringLiteral("[global]\npid = %1/fpm.pid\nerror_log = %1/fpm.log\ndaemonize = no\n").arg(p);
    // The loader finds the API secret in its XDG_DATA_HOME, and captures only when the
    // settings there say so.
    if (!writeFile(env->dataHome() + "/Zenk/config/zenk.json", "{\"dumps\": true}")) {
        std::fprintf(stderr, "bench: could not write the settings that turn capture on\n");
        return 1;
    }
    conf += pool.arg("with", p, user, loaderPoolSettings(loader, apiPort, env->dataHome()));
    conf += pool.arg("without", p, user, QString());
    conf += pool.arg("twin", p, user, QString());
    conf += pool.arg("off", p, user, loaderPoolSettings(loader, apiPort, offData));
    writeFile(p + "/fpm.conf", conf.toUtf8());
    // A second PHP-FPM without the extension: the baseline of what loading it costs.
    writeFile(p + "/bare.conf",
              QStringLiteral("[global]\npid = %1/bare.pid\nerror_log = %1/bare.log\ndaemonize = no\n").arg(p).toUtf8()
                  + pool.arg("bare", p, user, QString()).toUtf8());
    Server fpmProcess;
    fpmProcess.setProcessChannelMode(QProcess::ForwardedChannels);
    const QStringList phpArgs{"-n", "-d", "zend_extension=opcache", "-d", "opcache.enable=1", "-d", "extension=pdo", "-d",
                              "extension=pdo_sqlite", "-d", "extension=" + extension};
    QStringList fpmArgs = phpArgs + QStringList{"-y", p + "/fpm.conf", "-F"};
    if (geteuid() == 0) fpmArgs << "-R";
    fpmProcess.start(fpm, fpmArgs);
    if (!fpmProcess.waitForStarted(5000)) {
        std::fprintf(stderr, "bench: php-fpm did not start\n");
        return 1;
    }
    Server bareFpm;
    bareFpm.setProcessChannelMode(QProcess::ForwardedChannels);
    QStringList bareArgs{"-n", "-d", "zend_extension=opcache", "-d", "opcache.enable=1", "-d", "extension=pdo", "-d",
                         "extension=pdo_sqlite", "-y", p + "/bare.conf", "-F"};
    if (geteuid() == 0) bareArgs << "-R";
    bareFpm.start(fpm, bareArgs);
    if (!bareFpm.waitForStarted(5000)) {
        std::fprintf(stderr, "bench: the second php-fpm did not start\n");
        return 1;
    }
    g_with = freeLocalPort();
    g_without = freeLocalPort();
    g_pdoWith = freeLocalPort();
    g_pdoOff = freeLocalPort();
    g_pdoWithout = freeLocalPort();
    g_pdoBare = freeLocalPort();
    g_twin = freeLocalPort();
    g_pdoTwin = freeLocalPort();
    // The sides whose instructions callgrind counts, served by PHP-FPMs of their own.
    CountedSides counted{freeLocalPort(), freeLocalPort(), freeLocalPort(), freeLocalPort()};
    const QString plain = QStringLiteral(
        "server { listen 127.0.0.1:%1; root %2/plain; location / { include /etc/nginx/fastcgi_params;"
        " fastcgi_param SCRIPT_FILENAME $document_root$fastcgi_script_name; fastcgi_pass unix:%2/%3.sock; } }\n");
    const QString plainServers = plain.arg(g_pdoWith).arg(p, "with") + plain.arg(g_pdoOff).arg(p, "off")
        + plain.arg(g_pdoWithout).arg(p, "without") + plain.arg(g_pdoBare).arg(p, "bare") + plain.arg(g_pdoTwin).arg(p, "twin")
        + plain.arg(counted.pdoWith).arg(p, "counted-with") + plain.arg(counted.pdoWithout).arg(p, "counted-without");
    const QString site = QStringLiteral(
        "server { listen 127.0.0.1:%1; root %2/%3/public; location / { include /etc/nginx/fastcgi_params;"
        " fastcgi_param SCRIPT_FILENAME %2/%3/public/index.php; fastcgi_pass unix:%2/%3.sock; } }\n");
    // The counted pools serve the sites of the pools measured above.
    const QString countedSite = QStringLiteral(
        "server { listen 127.0.0.1:%1; root %2/%3/public; location / { include /etc/nginx/fastcgi_params;"
        " fastcgi_param SCRIPT_FILENAME %2/%3/public/index.php; fastcgi_pass unix:%2/%4.sock; } }\n");
    const QString nginxConf = QStringLiteral("%1worker_processes 2;\npid %2/nginx.pid;\nerror_log %2/nginx.log;\n"
                                             "events { worker_connections 1024; }\n"
                                             "http { access_log off; client_body_temp_path %2/tmp; proxy_temp_path %2/tmp;"
                                             " fastcgi_temp_path %2/tmp; uwsgi_temp_path %2/tmp; scgi_temp_path %2/tmp;\n%3%4}\n")
                                  .arg(geteuid() == 0 ? QStringLiteral("user root root;\n") : QString(), p,
                                       site.arg(g_with).arg(p, "with"), site.arg(g_without).arg(p, "without") + site.arg(g_twin).arg(p, "twin")
                                           + countedSite.arg(counted.frameworkWith).arg(p, "with", "counted-with")
                                           + countedSite.arg(counted.frameworkWithout).arg(p, "without", "counted-without")
                                           + plainServers);
    writeFile(p + "/nginx.conf", nginxConf.toUtf8());
    Server nginxProcess;
    nginxProcess.setProcessChannelMode(QProcess::ForwardedChannels);
    nginxProcess.start(nginx, {"-p", p, "-c", p + "/nginx.conf", "-g", "daemon off;"});
    if (!nginxProcess.waitForStarted(5000) || !waitForPort(g_with, 10000) || !waitForPort(g_without, 10000)
        || !waitForPort(g_pdoBare, 10000) || !waitForPort(g_twin, 10000) || !waitForPort(g_pdoTwin, 10000)) {
        std::fprintf(stderr, "bench: nginx with php-fpm did not answer\n");
        return 1;
    }
    // The capturing page really captures: its batch reaches the intake.
    {
        QElapsedTimer waited;
        waited.start();
        int probed = 0;
        while (probed != 200 && waited.elapsed() < 10000) {
            if (QFile::exists(p + "/with.sock") && QFile::exists(p + "/without.sock")) {
                KeepAliveClient probe(g_with);
                probed = probe.request("GET", "/bench", "", "");
            }
            if (probed != 200) QThread::msleep(50);
        }
        if (probed != 200) {
            std::fprintf(stderr, "bench: the capturing page answered %d\n", probed);
            return 1;
        }
        waited.restart();
        while (DevtoolsDumpStore::shared().allEntries().size() < 14 && waited.elapsed() < 5000) {
            QCoreApplication::processEvents();
            QThread::msleep(20);
        }
        if (DevtoolsDumpStore::shared().allEntries().size() < 14) {
            std::fprintf(stderr, "bench: the capturing page's payloads did not reach the API\n");
            return 1;
        }
    }

    // The framework page answers on the twin too.
    {
        QElapsedTimer waited;
        waited.start();
        int status = 0;
        while (status != 200 && waited.elapsed() < 10000) {
            if (QFile::exists(p + "/twin.sock")) {
                KeepAliveClient probe(g_twin);
                status = probe.request("GET", "/bench", "", "");
            }
            if (status != 200) QThread::msleep(50);
        }
        if (status != 200) {
            std::fprintf(stderr, "bench: the framework page answered %d on the twin pool\n", status);
            return 1;
        }
    }

    // The PDO page answers on every side before it is measured.
    for (quint16 port : {g_pdoWith, g_pdoOff, g_pdoWithout, g_pdoBare, g_pdoTwin}) {
        QElapsedTimer waited;
        waited.start();
        int status = 0;
        while (status != 200 && waited.elapsed() < 10000) {
            KeepAliveClient probe(port);
            status = probe.request("GET", "/pdo.php", "", "");
            if (status != 200) QThread::msleep(50);
        }
        if (status != 200) {
            std::fprintf(stderr, "bench: the PDO page answered %d on port %u\n", status, unsigned(port));
            return 1;
        }
    }

    if (instructionsOnly)
        return printInstructionCounts(p, fpm, phpArgs, loader, counted, 0, 0)
                && printInstructionCounts(p, fpm, phpArgs, loader, counted, 0, 0, "count")
            ? 0
            : 1;
    RatioReporter reporter;
    const bool measured = reporter.runAndPrintRatios(
        app, {{"BM_FrameworkPageCapturing", "BM_FrameworkPageWithoutLoader",
               "Framework page capturing (13 queries, a dump), with loader / without"},
              {"BM_PdoPageCapturing", "BM_PdoPageWithoutLoader", "PDO page (20 statements) capturing, with loader / without"},
              {"BM_PdoPageCaptureOff", "BM_PdoPageWithoutLoader", "PDO page (20 statements), loader with capture off / without loader"},
              {"BM_PdoPageWithoutLoader", "BM_PdoPageWithoutExtension",
               "PDO page (20 statements) without loader, extension loaded / not loaded"},
              {"BM_FrameworkPageWithoutLoaderTwin", "BM_FrameworkPageWithoutLoader",
               "Control: framework page without loader, twin pool / pool (two identical sides)"},
              {"BM_PdoPageWithoutLoaderTwin", "BM_PdoPageWithoutLoader",
               "Control: PDO page (20 statements) without loader, twin pool / pool (two identical sides)"}});
    // Each page again in alternating rounds.
    bool paired = true;
    double frameworkCpu = 0, pdoCpu = 0;
    if (measured) {
        std::thread rounds([&] {
            paired = printPairedRounds("Framework page capturing (13 queries, a dump), with loader / without", "/bench", 8, g_with,
                                       g_without)
                && printPairedRounds("Control: framework page without loader, twin pool / pool (two identical sides)", "/bench", 8,
                                     g_twin, g_without)
                && printPairedRounds("PDO page (20 statements) capturing, with loader / without", "/pdo.php", 8, g_pdoWith, g_pdoWithout)
                && printPairedRounds("PDO page (20 statements), loader with capture off / without loader", "/pdo.php", 8, g_pdoOff,
                                     g_pdoWithout)
                && printPairedRounds("PDO page (20 statements) without loader, extension loaded / not loaded", "/pdo.php", 8,
                                     g_pdoWithout, g_pdoBare)
                && printPairedRounds("Control: PDO page (20 statements) without loader, twin pool / pool (two identical sides)",
                                     "/pdo.php", 8, g_pdoTwin, g_pdoWithout)
                && printPageCpu("framework page (13 queries, a dump)", "/bench",
                                {{"without loader", g_without}, {"capturing", g_with}, {"twin pool without loader", g_twin}},
                                fpmProcess.processId(), nginxProcess.processId(), &frameworkCpu)
                && printPageCpu("PDO page (20 statements)", "/pdo.php",
                                {{"without loader", g_pdoWithout}, {"capturing", g_pdoWith}, {"loader with capture off", g_pdoOff},
                                 {"twin pool without loader", g_pdoTwin}},
                                fpmProcess.processId(), nginxProcess.processId(), &pdoCpu);
            QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
        });
        app.exec();
        rounds.join();
    }
    const bool counts = measured && paired && printInstructionCounts(p, fpm, phpArgs, loader, counted, frameworkCpu, pdoCpu)
        && printInstructionCounts(p, fpm, phpArgs, loader, counted, frameworkCpu, pdoCpu, "count");
    return measured && paired && counts ? 0 : 1;
}
