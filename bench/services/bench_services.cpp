// A PHP page through nginx and Zenk's configuration (the generated nginx.conf, zenk.conf,
// the front controller and the generated FPM pool and php.ini) against the same page
// through a stock nginx + php-fpm configuration, measured in the same run.
//
// Usage: bench_services [requests per round, default 3000] [rounds, default 5]
// Prints the best requests per second of each and the ratio Zenk / stock, on one
// keep-alive connection and on 16 concurrent ones; no ratio when a request failed; the
// workers' CPU per request (also in blocks taking turns, with the FPM master's). Then
// Zenk's nginx configuration alone against the stock one, both in front of the stock pool.
// Last, 16 connections again with each pool first brought to a steady size (a dynamic
// pool grows or shrinks only once a second, so the short rounds above meet whatever size
// the last tick left): the workers each pool had, the rates, the ratios and the CPU per
// request of that load; then the same against a stock pool as large as Zenk's, since at
// 16 connections a larger pool alone serves more. ZENK_BENCH_STEADY_ONLY=1 runs only
// these cases. Then the control of the first two cases: the stock stack against a twin of
// itself, where only the machine's noise moves the ratio. Last, 16 connections arriving
// together at idle pools for a few seconds: each pool's workers every half second as it
// grows, the rate over the whole time, the twin as the control, and the size each pool
// rests at once idle again. ZENK_BENCH_GROWTH_ONLY=1 runs only that case.

#include "../api/ProcessCpu.h"
#include "core/Paths.h"
#include "core/UserDefaults.h"
#include "startup/Zenk.h"
#include "services/Fpm.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>
#include <optional>
#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace zenk;
using namespace zenk::bench;

namespace {

const char* const kPage =
    "<?php\n$sum = 0;\nfor ($i = 0; $i < 2000; $i++) { $sum += $i % 7; }\n"
    "echo '<html><head><title>bench</title></head><body>', $sum, ' ', $_SERVER['REQUEST_URI'], '</body></html>';\n";

quint16 freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(bytes) == bytes.size();
}

// One keep-alive HTTP/1.1 connection that sends GETs and reads whole responses.
class HttpClient {
public:
    HttpClient(quint16 port, std::string host) : m_port(port), m_host(std::move(host)) {}
    ~HttpClient() { close(); }

    // The status code of one GET, or 0 on a transport failure. A connection the server
    // closed (nginx ends keep-alive connections after a number of requests) is opened
    // again once.
    int get(const std::string& path)
    {
        const bool reused = m_fd >= 0;
        const int status = tryGet(path);
        return status == 0 && reused ? tryGet(path) : status;
    }

private:
    int tryGet(const std::string& path)
    {
        if (m_fd < 0 && !connect())
            return 0;
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + m_host + "\r\n\r\n";
        if (::send(m_fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) {
            close();
            return 0;
        }
        const auto status = readResponse();
        if (!status)
            close();
        return status.value_or(0);
    }

    bool connect()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(m_port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close();
            return false;
        }
        m_buffer.clear();
        return true;
    }

    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    bool fill()
    {
        char chunk[16384];
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        m_buffer.append(chunk, size_t(n));
        return true;
    }

    // Reads until `delimiter` is buffered; returns its position.
    std::optional<size_t> waitFor(const std::string& delimiter, size_t from = 0)
    {
        while (true) {
            const size_t at = m_buffer.find(delimiter, from);
            if (at != std::string::npos)
                return at;
            if (!fill())
                return std::nullopt;
        }
    }

    bool waitForBytes(size_t count)
    {
        while (m_buffer.size() < count) {
            if (!fill())
                return false;
        }
        return true;
    }

    std::optional<int> readResponse()
    {
        const auto headerEnd = waitFor("\r\n\r\n");
        if (!headerEnd)
            return std::nullopt;
        std::string headers = m_buffer.substr(0, *headerEnd);
        const int status = std::atoi(headers.c_str() + 9);
        std::transform(headers.begin(), headers.end(), headers.begin(), ::tolower);
        size_t position = *headerEnd + 4;
        if (headers.find("transfer-encoding: chunked") != std::string::npos) {
            while (true) {
                const auto lineEnd = waitFor("\r\n", position);
                if (!lineEnd)
                    return std::nullopt;
                const size_t size = std::stoul(m_buffer.substr(position, *lineEnd - position), nullptr, 16);
                position = *lineEnd + 2;
                if (!waitForBytes(position + size + 2))
                    return std::nullopt;
                position += size + 2;
                if (size == 0)
                    break;
            }
        } else {
            size_t length = 0;
            if (const size_t at = headers.find("content-length:"); at != std::string::npos)
                length = std::stoul(headers.substr(at + 15));
            if (!waitForBytes(position + length))
                return std::nullopt;
            position += length;
        }
        m_buffer.erase(0, position);
        return status;
    }

    quint16 m_port;
    std::string m_host;
    int m_fd = -1;
    std::string m_buffer;
};

struct Stack {
    QString name;
    quint16 port = 0;
    std::string host;
    QList<QProcess*> processes;
};

QProcess* launch(const QString& program, const QStringList& arguments, const QMap<QString, QString>& environment = {})
{
    auto* process = new QProcess;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        env.insert(it.key(), it.value());
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->setStandardOutputFile(QProcess::nullDevice());
    process->start(program, arguments);
    process->waitForStarted();
    return process;
}

void stop(Stack& stack)
{
    for (QProcess* process : stack.processes) {
        if (!process)
            continue;
        process->terminate();
        if (!process->waitForFinished(5000))
            process->kill();
        process->waitForFinished(2000);
        delete process;
    }
    stack.processes.clear();
}

// Copies Zenk's generated nginx files into `prefix` for a second nginx: its own pid file,
// log and port, the map `$zenk_sock` naming `socket`, and `script` as the FastCGI script
// in place of `generatedScript` (the front controller, or the page when the run bypasses
// it). Everything else stays as generated, so the copy pays what Zenk's configuration
// costs per request. Returns what went wrong, or nothing.
QString prepareZenkNginxOnStockPool(const QString& prefix, quint16 port, const QString& socket, const QString& script,
                                    const QString& generatedScript)
{
    const QString source = Paths::nginxConfigPath();
    auto read = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    QByteArray main = read(source + "nginx.conf");
    QByteArray site = read(source + "zenk.conf");
    const QByteArray params = read(source + "fastcgi_params");
    if (main.isEmpty() || site.isEmpty() || params.isEmpty())
        return "the generated nginx files are missing in " + source;
    QList<QByteArray> lines = main.split('\n');
    int replaced = 0;
    for (QByteArray& line : lines) {
        if (line.startsWith("pid ")) {
            line = "pid \"" + (prefix + "/nginx.pid").toUtf8() + "\";";
            ++replaced;
        } else if (line.startsWith("error_log ")) {
            line = "error_log \"" + (prefix + "/error.log").toUtf8() + "\";";
            ++replaced;
        }
    }
    main = lines.join('\n');
    const QByteArray listen = "listen 127.0.0.1:" + QByteArray::number(Zenk::httpPort()) + " ";
    const QByteArray mapDefault = "map $host $zenk_sock { default \"unix:" + (Paths::baseDir() + "/zenk.sock").toUtf8() + "\"; }";
    const QByteArray scriptParam = "fastcgi_param SCRIPT_FILENAME \"" + generatedScript.toUtf8() + "\";";
    if (replaced != 2 || !site.contains(listen) || !site.contains(mapDefault) || !site.contains(scriptParam)
        || !site.contains("fastcgi_pass $zenk_sock;"))
        return "the generated nginx files do not have the expected shape";
    site.replace(listen, "listen 127.0.0.1:" + QByteArray::number(port) + " ");
    site.replace(mapDefault, "map $host $zenk_sock { default \"unix:" + socket.toUtf8() + "\"; }");
    site.replace(scriptParam, "fastcgi_param SCRIPT_FILENAME \"" + script.toUtf8() + "\";");
    if (!writeFile(prefix + "/nginx.conf", main) || !writeFile(prefix + "/zenk.conf", site)
        || !writeFile(prefix + "/fastcgi_params", params))
        return "cannot write in " + prefix;
    return {};
}

// FPM in the foreground with the pool `pool`; `ini` names the main php.ini (none: the
// binary's own, as Zenk's FPM service runs it).
QStringList fpmArguments(const std::optional<QString>& ini, const QString& pool)
{
    QStringList arguments{"-F", "-O"};
    if (ini)
        arguments << "-c" << *ini;
    arguments << "-y" << pool;
    if (::geteuid() == 0)
        arguments.prepend("-R");
    return arguments;
}

bool waitUntilServing(Stack& stack)
{
    int status = 0;
    for (int attempt = 0; attempt < 200; ++attempt) {
        HttpClient client(stack.port, stack.host);
        status = client.get("/");
        if (status == 200)
            return true;
        QThread::msleep(50);
    }
    std::fprintf(stderr, "%s: the page answers %d\n", qPrintable(stack.name), status);
    return false;
}

// Requests per second of one round on `connections` concurrent keep-alive connections,
// each sending `requests` / `connections`; 0 when a request failed.
double concurrentRound(Stack& stack, int requests, int connections)
{
    std::atomic<bool> failed{false};
    std::vector<std::thread> clients;
    QElapsedTimer timer;
    timer.start();
    for (int c = 0; c < connections; ++c) {
        clients.emplace_back([&] {
            HttpClient client(stack.port, stack.host);
            for (int i = 0; i < requests / connections && !failed; ++i) {
                if (client.get("/") != 200) failed = true;
            }
        });
    }
    for (std::thread& t : clients) t.join();
    if (failed) {
        std::fprintf(stderr, "%s: a request failed\n", qPrintable(stack.name));
        return 0;
    }
    return (requests / connections) * connections / (double(timer.nsecsElapsed()) / 1e9);
}

// CPU seconds (user + system) used so far by the processes whose parent is `parent`:
// an FPM master's workers. Less swayed by other work on the machine than a rate.
double childrenCpuSeconds(qint64 parent)
{
    double total = 0;
    const long ticks = ::sysconf(_SC_CLK_TCK);
    // utime and stime are the 14th and 15th fields of the line, 12th and 13th here.
    for (const ChildStat& child : childStats(parent)) {
        if (child.fields.size() >= 15)
            total += double(std::atoll(child.fields[11].c_str()) + std::atoll(child.fields[12].c_str())) / double(ticks);
    }
    return total;
}

// The ratio of the best rates, and the median of the paired rounds' ratios, which a
// burst of other work on the machine during one round sways less.
void printRatios(double bestZenk, double bestStock, std::vector<double> pairRatios, const char* sides = "zenk/stock")
{
    std::printf("  ratio %s: %.3f\n", sides, bestZenk / bestStock);
    if (pairRatios.empty())
        return;
    std::sort(pairRatios.begin(), pairRatios.end());
    const size_t middle = pairRatios.size() / 2;
    const double median = pairRatios.size() % 2 ? pairRatios[middle] : (pairRatios[middle - 1] + pairRatios[middle]) / 2;
    std::printf("  median ratio of paired rounds: %.3f (%zu pairs)\n", median, pairRatios.size());
}

// The number of processes whose parent is `parent`: an FPM master's workers right now.
int childCount(qint64 parent)
{
    return int(childStats(parent).size());
}

std::string loadAverage()
{
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one.empty() ? std::string("unknown") : one + " " + five + " " + fifteen;
}

// Requests per second of one round.
double round(Stack& stack, int requests)
{
    HttpClient client(stack.port, stack.host);
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < requests; ++i) {
        if (client.get("/") != 200) {
            std::fprintf(stderr, "%s: a request failed\n", qPrintable(stack.name));
            return 0;
        }
    }
    return requests / (double(timer.nsecsElapsed()) / 1e9);
}

// The `pm.max_children` of the pool configuration at `path`, 0 when it has none.
int poolMaxChildren(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.startsWith("pm.max_children") && trimmed.contains('='))
            return trimmed.mid(trimmed.indexOf('=') + 1).trimmed().toInt();
    }
    return 0;
}

// One round on `connections` concurrent keep-alive connections with the FPM pool at a
// steady size. A dynamic pool changes size only on its master's maintenance tick (once a
// second: one more worker when none is idle at that moment, one fewer while too many
// are), so a short round measures whatever size the pool happened to have. Here the
// connections keep sending while the pool settles (at least `warmUpSeconds`, then until
// it has `fullSize` workers or its count has held for two ticks, at most
// `maxWarmUpSeconds`), and the next `seconds` on the same connections are measured,
// without a pause in between.
struct SteadyRound {
    double rate = 0; // requests per second; 0 when a request failed
    double warmUpSeconds = 0;
    int workersMin = 0, workersMax = 0; // during the measured part
    bool settled = false; // the count reached `fullSize` or held before the warm-up's limit
    double requests = 0;
    double workerNs = 0, masterNs = 0, nginxNs = 0; // CPU used in the measured part
};

SteadyRound steadyRound(Stack& stack, int connections, int fullSize, double warmUpSeconds, double maxWarmUpSeconds,
                        double seconds)
{
    const qint64 fpmMaster = stack.processes.value(0) ? stack.processes.value(0)->processId() : 0;
    const qint64 nginxMaster = stack.processes.value(1) ? stack.processes.value(1)->processId() : 0;
    std::atomic<bool> stopping{false};
    std::atomic<bool> failed{false};
    std::atomic<long> completed{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < connections; ++c) {
        clients.emplace_back([&] {
            HttpClient client(stack.port, stack.host);
            while (!stopping && !failed) {
                if (client.get("/") != 200)
                    failed = true;
                else
                    completed.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    SteadyRound result;
    // Two ticks and a margin: a count unchanged this long has seen two ticks leave it alone.
    const qint64 stableNs = 2'300'000'000;
    const qint64 sampleMs = 100;
    QElapsedTimer timer;
    timer.start();
    int workers = childCount(fpmMaster);
    qint64 changedAt = 0;
    while (!failed) {
        QThread::msleep(sampleMs);
        const int now = childCount(fpmMaster);
        if (now != workers) {
            workers = now;
            changedAt = timer.nsecsElapsed();
        }
        const qint64 elapsed = timer.nsecsElapsed();
        if (elapsed >= qint64(warmUpSeconds * 1e9) && (workers == fullSize || elapsed - changedAt > stableNs)) {
            result.settled = true;
            break;
        }
        if (elapsed >= qint64(maxWarmUpSeconds * 1e9))
            break;
    }
    result.warmUpSeconds = double(timer.nsecsElapsed()) / 1e9;
    result.workersMin = result.workersMax = workers;
    const double workerNs = childrenSchedNanoseconds(fpmMaster);
    const double masterNs = schedNanoseconds(fpmMaster);
    const double nginxNs = childrenSchedNanoseconds(nginxMaster);
    const long before = completed.load();
    QElapsedTimer measured;
    measured.start();
    while (!failed && measured.nsecsElapsed() < qint64(seconds * 1e9)) {
        QThread::msleep(std::min<qint64>(sampleMs, std::max<qint64>(1, qint64(seconds * 1e3) - measured.elapsed())));
        const int now = childCount(fpmMaster);
        result.workersMin = std::min(result.workersMin, now);
        result.workersMax = std::max(result.workersMax, now);
    }
    const long after = completed.load();
    const double elapsed = double(measured.nsecsElapsed()) / 1e9;
    // Read before the clients stop: a worker that exits afterwards takes its time with it.
    result.workerNs = childrenSchedNanoseconds(fpmMaster) - workerNs;
    result.masterNs = schedNanoseconds(fpmMaster) - masterNs;
    result.nginxNs = childrenSchedNanoseconds(nginxMaster) - nginxNs;
    stopping = true;
    for (std::thread& t : clients)
        t.join();
    if (failed) {
        std::fprintf(stderr, "%s: a request failed\n", qPrintable(stack.name));
        return result;
    }
    result.requests = double(after - before);
    result.rate = result.requests / elapsed;
    return result;
}

// Waits, without load, until the FPM pool of `stack` holds a steady number of workers
// (unchanged for two of its master's once-a-second ticks, at most `maxSeconds`): the
// size an idle pool rests at. Returns that count.
int waitForIdleSize(Stack& stack, double maxSeconds)
{
    const qint64 fpmMaster = stack.processes.value(0) ? stack.processes.value(0)->processId() : 0;
    QElapsedTimer timer;
    timer.start();
    int workers = childCount(fpmMaster);
    qint64 changedAt = 0;
    while (timer.nsecsElapsed() < qint64(maxSeconds * 1e9)) {
        QThread::msleep(100);
        const int now = childCount(fpmMaster);
        if (now != workers) {
            workers = now;
            changedAt = timer.nsecsElapsed();
        } else if (timer.nsecsElapsed() - changedAt > 2'300'000'000) {
            break;
        }
    }
    return workers;
}

// `connections` keep-alive connections arriving together at an idle pool and sending
// for `seconds`: the requests per second over the whole time (growth included; 0 when a
// request failed) and the pool's workers every half second, which show how it follows
// the load.
struct GrowthRound {
    double rate = 0;
    int idleWorkers = 0;
    std::vector<int> workers;
};

GrowthRound growthRound(Stack& stack, int connections, double seconds)
{
    GrowthRound result;
    result.idleWorkers = waitForIdleSize(stack, 15);
    const qint64 fpmMaster = stack.processes.value(0) ? stack.processes.value(0)->processId() : 0;
    std::atomic<bool> stopping{false};
    std::atomic<bool> failed{false};
    std::atomic<long> completed{0};
    std::vector<std::thread> clients;
    QElapsedTimer timer;
    timer.start();
    for (int c = 0; c < connections; ++c) {
        clients.emplace_back([&] {
            HttpClient client(stack.port, stack.host);
            while (!stopping && !failed) {
                if (client.get("/") != 200)
                    failed = true;
                else
                    completed.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    for (int tick = 1; tick <= int(seconds * 2) && !failed; ++tick) {
        const qint64 due = qint64(tick) * 500;
        QThread::msleep(std::max<qint64>(1, due - timer.elapsed()));
        result.workers.push_back(childCount(fpmMaster));
    }
    const long done = completed.load();
    const double elapsed = double(timer.nsecsElapsed()) / 1e9;
    stopping = true;
    for (std::thread& t : clients)
        t.join();
    if (failed) {
        std::fprintf(stderr, "%s: a request failed\n", qPrintable(stack.name));
        return result;
    }
    result.rate = double(done) / elapsed;
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    // Everything under a private folder: the base folder, the preferences, the sites.
    QTemporaryDir scratch(QDir::tempPath() + "/zenk-bench-XXXXXX");
    const QString root = scratch.path();
    // ZENK_BENCH_KEEP=1 keeps the folder (logs, generated configuration) for a look.
    scratch.setAutoRemove(qEnvironmentVariable("ZENK_BENCH_KEEP") != QLatin1String("1"));
    qputenv("XDG_DATA_HOME", (root + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (root + "/config").toUtf8());
    QCoreApplication app(argc, argv);
    // scripts/bench hands its arguments to every benchmark: the other benchmarks' own
    // options ("--benchmark_...") are theirs. Anything else must be a count; a word
    // read as a count of zero would measure one request and print a meaningless ratio.
    QList<int> counts;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg.startsWith("--benchmark_")) continue;
        bool ok = false;
        const int n = arg.toInt(&ok);
        if (!ok || n < 1 || counts.size() == 2) {
            std::fprintf(stderr, "bench_services: unexpected argument \"%s\"\n"
                                 "usage: bench_services [requests per round, default 3000] [rounds, default 5]\n",
                         argv[i]);
            return 2;
        }
        counts << n;
    }
    const int requests = counts.size() > 0 ? counts.at(0) : 3000;
    const int rounds = counts.size() > 1 ? counts.at(1) : 5;

    // ZENK_BENCH_STEADY_ONLY=1 runs only the cases with the pools at a steady size.
    const bool steadyOnly = qEnvironmentVariable("ZENK_BENCH_STEADY_ONLY") == QLatin1String("1");
    // ZENK_BENCH_GROWTH_ONLY=1 runs only the case of connections arriving at idle pools.
    const bool growthOnly = qEnvironmentVariable("ZENK_BENCH_GROWTH_ONLY") == QLatin1String("1");
    const QString nginx = "/usr/sbin/nginx";
    const QString fpm = "/usr/sbin/php-fpm8.2";
    for (const QString& program : {nginx, fpm}) {
        if (!QFileInfo(program).isExecutable()) {
            std::fprintf(stderr, "%s is missing (scripts/setup installs it)\n", qPrintable(program));
            return 2;
        }
    }

    // --- Zenk's stack: the generated configuration, the front controller, our pool ---
    Stack zenkStack{"zenk", freePort(), "bench.test", {}};
    const QString sites = root + "/sites";
    writeFile(sites + "/bench/index.php", kPage);
    UserDefaults::setValue("zenk_http_port", zenkStack.port);
    UserDefaults::setValue("zenk_sites_path", sites);
    Zenk::copyNginxSiteConfig();
    Zenk::copyBaseNginxConfig();
    Zenk::copyErrorPages();
    Zenk::writeStudioNginxConfig();
    Zenk::copyFpmConfig("8.2");
    Zenk::writeKestroConfig();
    Zenk::copyPhpConfig("8.2");
    const QString base = Paths::baseDir();
    QFile::link(base + "/zenk82.sock", base + "/zenk.sock");
    // ZENK_BENCH_DIRECT_SCRIPT=1 hands nginx's requests to the page itself instead of the
    // front controller: what Zenk's configuration costs without the site lookup (the
    // floor the front controller's work sits on).
    const bool direct = qEnvironmentVariable("ZENK_BENCH_DIRECT_SCRIPT") == QLatin1String("1");
    std::printf("front controller: %s\n", direct ? "bypassed, the page is the FastCGI script" : "in use");
    if (direct) {
        QFile conf(Paths::nginxConfigPath() + "zenk.conf");
        QByteArray text;
        if (conf.open(QIODevice::ReadOnly))
            text = conf.readAll();
        conf.close();
        const QByteArray script = Paths::kestroServerScriptPath().toUtf8();
        if (!text.contains(script) || !writeFile(conf.fileName(), text.replace(script, (sites + "/bench/index.php").toUtf8()))) {
            std::fprintf(stderr, "zenk.conf does not name the front controller\n");
            return 2;
        }
    }
    // Zenk's API adds the zenk extension to the version's php.ini when it starts, so a
    // running Zenk's pools have it (the front controller reads its configuration through
    // it). The dump loader stays off: its cost is bench_api_loader's.
    {
        // ZENK_BENCH_NO_EXTENSION=1 measures the front controller's PHP-only path.
        QDirIterator found(Paths::resourcesDir() + "/zenk-ext", {"zenk-82-*.so"});
        const QString extension = found.hasNext() && qEnvironmentVariableIsEmpty("ZENK_BENCH_NO_EXTENSION") ? found.next() : QString();
        std::printf("zenk extension in Zenk's pool: %s\n", extension.isEmpty() ? "none" : qPrintable(extension));
        QFile ini(Fpm::phpIniPath("8.2"));
        if (!extension.isEmpty() && ini.open(QIODevice::Append)) ini.write(("\nextension=" + extension + "\n").toUtf8());
    }
    // FPM as Zenk's service runs it: the distribution's extensions (without the debugger,
    // which the normal pool never loads), then Zenk's php.ini.
    if (auto synced = Fpm::syncSystemIniMirror("8.2"); !synced) {
        std::fprintf(stderr, "the distribution's extension files: %s\n", qPrintable(synced.error()));
        return 2;
    }
    zenkStack.processes << launch(fpm, fpmArguments(std::nullopt, Fpm::configPath("8.2")), Fpm::environment("8.2"));
    zenkStack.processes << launch(nginx, {"-g", "daemon off;", "-p", base + "/", "-c",
                                          Paths::nginxConfigPath() + "nginx.conf"});

    // --- the stock stack: Debian's php.ini and fastcgi_params, a plain server block ---
    // In `stockDir`, with a pool of at most `maxChildren` workers.
    auto startStock = [&](Stack& stack, const QString& stockDir, int maxChildren) {
        writeFile(stockDir + "/www/index.php", kPage);
        QDir().mkpath(stockDir + "/logs");
        writeFile(stockDir + "/php-fpm.conf",
                  QString("[global]\nerror_log = %1/logs/fpm.log\n\n[www]\nuser = %2\nlisten = %1/php.sock\n"
                          "pm = dynamic\npm.max_children = %3\npm.start_servers = 2\npm.min_spare_servers = 1\n"
                          "pm.max_spare_servers = 3\n")
                      .arg(stockDir, Paths::userName())
                      .arg(maxChildren)
                      .toUtf8());
        writeFile(stockDir + "/nginx.conf",
                  QString("user %3;\nworker_processes auto;\npid %1/logs/nginx.pid;\nerror_log %1/logs/error.log;\n"
                          "events { worker_connections 1024; }\n"
                          "http {\n  include /etc/nginx/mime.types;\n  access_log off;\n"
                          "  client_body_temp_path %1/logs/body; proxy_temp_path %1/logs/proxy;\n"
                          "  fastcgi_temp_path %1/logs/fastcgi; uwsgi_temp_path %1/logs/uwsgi; scgi_temp_path %1/logs/scgi;\n"
                          "  server {\n    listen 127.0.0.1:%2;\n    root %1/www;\n    index index.php;\n"
                          "    location ~ \\.php$ {\n      include /etc/nginx/fastcgi_params;\n"
                          "      fastcgi_param SCRIPT_FILENAME $document_root$fastcgi_script_name;\n"
                          "      fastcgi_pass unix:%1/php.sock;\n    }\n  }\n}\n")
                      .arg(stockDir)
                      .arg(stack.port)
                      .arg(Paths::userName())
                      .toUtf8());
        // The same extensions as Zenk's pool, so that only the configuration differs.
        stack.processes << launch(fpm, fpmArguments("/etc/php/8.2/fpm/php.ini", stockDir + "/php-fpm.conf"),
                                  {{"PHP_INI_SCAN_DIR", Fpm::systemIniMirrorDir("8.2")}});
        stack.processes << launch(nginx, {"-g", "daemon off;", "-p", stockDir + "/", "-c", stockDir + "/nginx.conf"});
    };
    Stack stock{"stock", freePort(), "localhost", {}};
    const QString stockDir = root + "/stock";
    startStock(stock, stockDir, 5);
    // The same with a pool as large as Zenk's: at 16 connections a larger pool alone
    // serves more, so this one shows what the rest of the path costs.
    const int zenkMax = poolMaxChildren(Fpm::configPath("8.2"));
    if (zenkMax <= 0) {
        std::fprintf(stderr, "Zenk's pool configuration names no pm.max_children\n");
        return 2;
    }
    Stack stockWide{"stock, Zenk's pool size", freePort(), "localhost", {}};
    startStock(stockWide, root + "/stock-wide", zenkMax);
    // A second stock stack like the first: against it, the stock one shows how far the
    // machine's noise alone moves a ratio (the control of the cases that use it).
    Stack stockTwin{"stock twin", freePort(), "localhost", {}};
    startStock(stockTwin, root + "/stock-twin", 5);

    // --- Zenk's nginx configuration alone: the same generated files (the map and the
    // `fastcgi_pass $zenk_sock`, the error pages, the types...) in a prefix of their own,
    // handing the page itself to the stock pool. Against the stock stack it measures
    // what Zenk's nginx configuration costs apart from the pool and the front controller.
    Stack zenkNginx{"zenk nginx", freePort(), "bench.test", {}};
    if (auto prepared = prepareZenkNginxOnStockPool(root + "/zenk-nginx", zenkNginx.port, stockDir + "/php.sock",
                                                    stockDir + "/www/index.php",
                                                    direct ? sites + "/bench/index.php" : Paths::kestroServerScriptPath());
        !prepared.isEmpty()) {
        std::fprintf(stderr, "Zenk's nginx on the stock pool: %s\n", qPrintable(prepared));
        return 2;
    }
    // No PHP-FPM of its own: a placeholder keeps the nginx process second, as perRequest
    // expects, and reports no FPM workers.
    zenkNginx.processes << nullptr;
    zenkNginx.processes << launch(nginx, {"-g", "daemon off;", "-p", root + "/zenk-nginx/", "-c",
                                          root + "/zenk-nginx/nginx.conf"});

    int exitCode = 0;
    // 16 connections with both pools at a steady size before each measured round,
    // rounds alternating which stack goes first; `stockSide` is the stock stack measured
    // against, `stockDirOf` its folder.
    auto steadyCase = [&](Stack& stockSide, const QString& stockDirOf, const char* title, const char* stockLabel) {
        const double warmUp = 2.5, maxWarmUp = 15, seconds = 2;
        // The size a pool busy on all 16 connections grows to.
        const int stockMax = poolMaxChildren(stockDirOf + "/php-fpm.conf");
        std::printf("PHP page through nginx + php-fpm, 16 concurrent keep-alive connections, %s:\n"
                    "  %d rounds of %.1f s, each after >= %.1f s at 16 connections until the pool is full or its size\n"
                    "  held for two ticks; pm.max_children zenk %d, stock %d\n",
                    title, rounds, seconds, warmUp, zenkMax, stockMax);
        double bestZenk = 0, bestStock = 0;
        bool failed = false;
        std::vector<double> pairRatios;
        SteadyRound zenkTotal, stockTotal;
        auto describe = [](const char* name, const SteadyRound& r) {
            const std::string workers = r.workersMin == r.workersMax
                ? std::to_string(r.workersMin)
                : std::to_string(r.workersMin) + ".." + std::to_string(r.workersMax);
            std::printf("    %-5s %6s workers %8.0f req/s  (warm-up %.1f s%s%s)\n", name, workers.c_str(), r.rate,
                        r.warmUpSeconds, r.settled ? "" : ", size still changing",
                        r.workersMin == r.workersMax ? "" : ", size changed while measured");
        };
        auto add = [](SteadyRound& total, const SteadyRound& r) {
            total.requests += r.requests;
            total.workerNs += r.workerNs;
            total.masterNs += r.masterNs;
            total.nginxNs += r.nginxNs;
        };
        for (int r = 0; r < rounds; ++r) {
            const bool zenkFirst = r % 2 == 0;
            SteadyRound z, s;
            if (zenkFirst) {
                z = steadyRound(zenkStack, 16, zenkMax, warmUp, maxWarmUp, seconds);
                s = steadyRound(stockSide, 16, stockMax, warmUp, maxWarmUp, seconds);
            } else {
                s = steadyRound(stockSide, 16, stockMax, warmUp, maxWarmUp, seconds);
                z = steadyRound(zenkStack, 16, zenkMax, warmUp, maxWarmUp, seconds);
            }
            std::printf("  round %d (%s first)", r + 1, zenkFirst ? "zenk" : "stock");
            if (z.rate > 0 && s.rate > 0)
                std::printf(", ratio %.3f", z.rate / s.rate);
            std::printf("\n");
            describe("zenk", z);
            describe("stock", s);
            failed = failed || z.rate <= 0 || s.rate <= 0;
            bestZenk = std::max(bestZenk, z.rate);
            bestStock = std::max(bestStock, s.rate);
            if (z.rate > 0 && s.rate > 0)
                pairRatios.push_back(z.rate / s.rate);
            add(zenkTotal, z);
            add(stockTotal, s);
        }
        std::printf("  zenk  %-38s %10.0f req/s\n", "(generated config, front controller):", bestZenk);
        std::printf("  stock %-38s %10.0f req/s\n", stockLabel, bestStock);
        if (failed) {
            std::printf("  no ratio: a request failed\n");
            exitCode = 1;
        } else {
            printRatios(bestZenk, bestStock, pairRatios);
            // From the scheduler's counts over the measured parts only.
            auto us = [](double ns, double requests) { return requests > 0 ? ns / requests / 1e3 : 0.0; };
            std::printf("  CPU per request in the measured parts:\n");
            std::printf("    PHP-FPM workers: zenk %.1f us, stock %.1f us\n", us(zenkTotal.workerNs, zenkTotal.requests),
                        us(stockTotal.workerNs, stockTotal.requests));
            std::printf("    PHP-FPM master:  zenk %.1f us, stock %.1f us\n", us(zenkTotal.masterNs, zenkTotal.requests),
                        us(stockTotal.masterNs, stockTotal.requests));
            std::printf("    nginx workers:   zenk %.1f us, stock %.1f us\n", us(zenkTotal.nginxNs, zenkTotal.requests),
                        us(stockTotal.nginxNs, stockTotal.requests));
        }
    };
    // Both stock pools: the stock one, then one as large as Zenk's.
    auto steadyCases = [&] {
        round(stockWide, 300);
        steadyCase(stock, stockDir, "pools at a steady size", "(plain server block, direct script): ");
        steadyCase(stockWide, root + "/stock-wide", "pools at a steady size, the stock one as large as Zenk's",
                   "(the same, Zenk's pm.max_children):");
    };
    // 16 connections arriving together at idle pools, sending for a few seconds: how each
    // pool grows from its idle size (its workers every half second) and the rate over the
    // whole time, growth included; then the size each pool rests at once idle again. The
    // stock stack's twin takes part as the control. Rounds rotate which stack goes first.
    auto growthCase = [&] {
        const int growthRounds = std::min(rounds, 3);
        const double seconds = 4;
        std::printf("PHP page through nginx + php-fpm, 16 keep-alive connections arriving at idle pools, %d rounds of %.1f s\n"
                    "  (rate over the whole time, growth included; the stock stack's twin as the control)\n",
                    growthRounds, seconds);
        Stack* sides[3] = {&zenkStack, &stock, &stockTwin};
        const char* names[3] = {"zenk", "stock", "twin"};
        double best[3] = {0, 0, 0};
        std::vector<double> zenkPairs, twinPairs;
        bool failed = false;
        for (int r = 0; r < growthRounds; ++r) {
            GrowthRound results[3];
            for (int k = 0; k < 3; ++k) {
                const int side = (r + k) % 3;
                results[side] = growthRound(*sides[side], 16, seconds);
            }
            std::printf("  round %d (%s first)\n", r + 1, names[r % 3]);
            for (int side = 0; side < 3; ++side) {
                std::string series;
                for (int w : results[side].workers)
                    series += ' ' + std::to_string(w);
                std::printf("    %-5s idle %d, workers each 0.5 s:%s  %8.0f req/s\n", names[side], results[side].idleWorkers,
                            series.c_str(), results[side].rate);
                failed = failed || results[side].rate <= 0;
                best[side] = std::max(best[side], results[side].rate);
            }
            if (results[0].rate > 0 && results[1].rate > 0)
                zenkPairs.push_back(results[0].rate / results[1].rate);
            if (results[2].rate > 0 && results[1].rate > 0)
                twinPairs.push_back(results[2].rate / results[1].rate);
        }
        std::printf("  zenk  %-38s %10.0f req/s\n", "(generated config, front controller):", best[0]);
        std::printf("  stock %-38s %10.0f req/s\n", "(plain server block, direct script): ", best[1]);
        std::printf("  twin  %-38s %10.0f req/s\n", "(the stock stack again):", best[2]);
        if (failed) {
            std::printf("  no ratio: a request failed\n");
            exitCode = 1;
            return;
        }
        printRatios(best[0], best[1], zenkPairs);
        std::printf("  control:\n");
        printRatios(best[2], best[1], twinPairs, "twin/stock");
        std::printf("  resting size once idle again: zenk %d, stock %d workers\n", waitForIdleSize(zenkStack, 15),
                    waitForIdleSize(stock, 15));
    };
    if (!waitUntilServing(zenkStack) || !waitUntilServing(stock) || !waitUntilServing(zenkNginx)
        || !waitUntilServing(stockWide) || !waitUntilServing(stockTwin)) {
        std::fprintf(stderr, "a stack did not come up (zenk on %u, stock on %u, zenk nginx on %u, wider stock on %u)\n",
                     zenkStack.port, stock.port, zenkNginx.port, stockWide.port);
        exitCode = 1;
    } else if (growthOnly) {
        std::printf("load average at start: %s\n", loadAverage().c_str());
        round(zenkStack, 300);
        round(stock, 300);
        round(stockTwin, 300);
        growthCase();
    } else if (steadyOnly) {
        std::printf("load average at start: %s\n", loadAverage().c_str());
        round(zenkStack, 300);
        round(stock, 300);
        steadyCases();
    } else {
        // Warm both (opcache, pools), then alternate rounds so drift hits both alike.
        std::printf("load average at start: %s\n", loadAverage().c_str());
        round(zenkStack, 300);
        round(stock, 300);
        // A failed round counts as 0 and refuses the ratio: it measured different work.
        // `zenkSide` against the stock stack, rounds alternating; `heading` and the two
        // labels name what is compared.
        auto compare = [&](Stack& zenkSide, auto&& oneRound, const char* heading, const char* title,
                           const char* zenkLabel, const char* stockLabel, const char* sideName = "zenk") {
            double bestZenk = 0;
            double bestStock = 0;
            bool failed = false;
            // The ratio of each pair of rounds, run one after the other: on a shared
            // machine their median says more than the best of each side.
            std::vector<double> pairRatios;
            // A dynamic pool grows only on its master's tick, once a second, so a short
            // round on many connections runs on whatever size the pool had when it began:
            // each side's count of workers then, which the rates depend on.
            auto workersNow = [](Stack& stack) {
                const QProcess* fpm = stack.processes.value(0);
                return fpm ? std::to_string(childCount(fpm->processId())) : std::string("-");
            };
            std::string zenkWorkers, stockWorkers;
            for (int r = 0; r < rounds; ++r) {
                zenkWorkers += ' ' + workersNow(zenkSide);
                const double z = oneRound(zenkSide);
                stockWorkers += ' ' + workersNow(stock);
                const double s = oneRound(stock);
                failed = failed || z <= 0 || s <= 0;
                bestZenk = std::max(bestZenk, z);
                bestStock = std::max(bestStock, s);
                if (z > 0 && s > 0)
                    pairRatios.push_back(z / s);
            }
            std::printf("%s, %d requests x %d rounds, %s\n", heading, requests, rounds, title);
            std::printf("  %-5s %-38s %10.0f req/s\n", sideName, zenkLabel, bestZenk);
            std::printf("  stock %-38s %10.0f req/s\n", stockLabel, bestStock);
            std::printf("  PHP-FPM workers as each round began: %s%s, stock%s\n", sideName, zenkWorkers.c_str(),
                        stockWorkers.c_str());
            if (failed) {
                std::printf("  no ratio: a request failed\n");
                exitCode = 1;
                return;
            }
            printRatios(bestZenk, bestStock, pairRatios, (std::string(sideName) + "/stock").c_str());
        };
        auto measure = [&](auto&& oneRound, const char* title) {
            compare(zenkStack, oneRound, "PHP page through nginx + php-fpm", title,
                    "(generated config, front controller):", "(plain server block, direct script): ");
        };
        measure([&](Stack& s) { return round(s, requests); }, "one keep-alive connection");
        // The PHP-FPM workers' own CPU time per request on one connection: the cost of
        // the page path inside PHP, apart from the machine's other load.
        {
            const int count = requests * rounds;
            // [PHP-FPM workers, nginx workers] in microseconds per request.
            auto perRequest = [&](Stack& stack) {
                const qint64 fpmMaster = stack.processes.value(0) ? stack.processes.value(0)->processId() : 0;
                const qint64 nginxMaster = stack.processes.value(1) ? stack.processes.value(1)->processId() : 0;
                const double fpmBefore = childrenCpuSeconds(fpmMaster);
                const double nginxBefore = childrenCpuSeconds(nginxMaster);
                const double rate = round(stack, count);
                if (rate <= 0)
                    return std::pair<double, double>{0, 0};
                return std::pair<double, double>{(childrenCpuSeconds(fpmMaster) - fpmBefore) / count * 1e6,
                                                 (childrenCpuSeconds(nginxMaster) - nginxBefore) / count * 1e6};
            };
            const auto zenkUs = perRequest(zenkStack);
            const auto stockUs = perRequest(stock);
            std::printf("CPU per request of the workers, one keep-alive connection, %d requests\n", count);
            std::printf("  PHP-FPM: zenk %.0f us, stock %.0f us\n", zenkUs.first, stockUs.first);
            std::printf("  nginx:   zenk %.0f us, stock %.0f us\n", zenkUs.second, stockUs.second);
        }
        // The same in blocks of 200 requests, the two stacks taking turns, from the
        // scheduler's nanosecond counts: a burst of other load hits both alike. The
        // FPM master's own time shows work a request makes it do (reading what the
        // workers write to it).
        {
            const int block = 200;
            const int blocks = std::max(1, requests * rounds / block);
            struct Cpu {
                double workers = 0, master = 0, nginx = 0;
                bool failed = false;
            };
            auto blockOf = [&](Stack& stack, Cpu& cpu) {
                const qint64 fpmMaster = stack.processes.value(0) ? stack.processes.value(0)->processId() : 0;
                const qint64 nginxMaster = stack.processes.value(1) ? stack.processes.value(1)->processId() : 0;
                const double workers = childrenSchedNanoseconds(fpmMaster);
                const double master = schedNanoseconds(fpmMaster);
                const double nginxWorkers = childrenSchedNanoseconds(nginxMaster);
                cpu.failed = cpu.failed || round(stack, block) <= 0;
                cpu.workers += childrenSchedNanoseconds(fpmMaster) - workers;
                cpu.master += schedNanoseconds(fpmMaster) - master;
                cpu.nginx += childrenSchedNanoseconds(nginxMaster) - nginxWorkers;
            };
            Cpu zenkCpu, stockCpu;
            for (int b = 0; b < blocks; ++b) {
                blockOf(zenkStack, zenkCpu);
                blockOf(stock, stockCpu);
            }
            const double count = double(blocks) * block;
            std::printf("CPU per request, one keep-alive connection, %d blocks of %d requests taking turns\n", blocks, block);
            if (zenkCpu.failed || stockCpu.failed) {
                std::printf("  no figures: a request failed\n");
                exitCode = 1;
            } else {
                std::printf("  PHP-FPM workers: zenk %.1f us, stock %.1f us\n", zenkCpu.workers / count / 1e3,
                            stockCpu.workers / count / 1e3);
                std::printf("  PHP-FPM master:  zenk %.1f us, stock %.1f us\n", zenkCpu.master / count / 1e3,
                            stockCpu.master / count / 1e3);
                std::printf("  nginx workers:   zenk %.1f us, stock %.1f us\n", zenkCpu.nginx / count / 1e3,
                            stockCpu.nginx / count / 1e3);
            }
        }
        concurrentRound(zenkStack, 320, 16);
        concurrentRound(stock, 320, 16);
        measure([&](Stack& s) { return concurrentRound(s, requests, 16); }, "16 concurrent keep-alive connections");

        // Zenk's nginx configuration against the stock one, both handing the page itself
        // to the stock pool: the part of the gap above that the nginx configuration makes.
        round(zenkNginx, 300);
        auto compareNginx = [&](auto&& oneRound, const char* title) {
            compare(zenkNginx, oneRound, "nginx configuration only (the stock pool, the page as script)", title,
                    "(generated nginx config):", "(plain server block):");
        };
        compareNginx([&](Stack& s) { return round(s, requests); }, "one keep-alive connection");
        {
            const int count = requests * rounds;
            auto nginxUs = [&](Stack& stack) {
                const qint64 master = stack.processes.value(1) ? stack.processes.value(1)->processId() : 0;
                const double before = childrenCpuSeconds(master);
                if (round(stack, count) <= 0)
                    return 0.0;
                return (childrenCpuSeconds(master) - before) / count * 1e6;
            };
            // Alternated twice so that a burst of other load hits both alike.
            const double z1 = nginxUs(zenkNginx);
            const double s1 = nginxUs(stock);
            const double z2 = nginxUs(zenkNginx);
            const double s2 = nginxUs(stock);
            std::printf("CPU per request of the nginx workers, the stock pool, one keep-alive connection, 2 x %d requests\n",
                        count);
            std::printf("  nginx:   zenk %.0f us, stock %.0f us\n", (z1 + z2) / 2, (s1 + s2) / 2);
        }
        compareNginx([&](Stack& s) { return concurrentRound(s, requests, 16); }, "16 concurrent keep-alive connections");

        steadyCases();

        // The control of the two cases at the top: the stock stack against its twin, the
        // same work on both sides, so only the machine's noise moves the ratio.
        round(stockTwin, 300);
        auto control = [&](auto&& oneRound, const char* title) {
            compare(stockTwin, oneRound, "Control: the stock stack against its twin", title,
                    "(a second stock stack):", "(plain server block, direct script): ", "twin");
        };
        control([&](Stack& s) { return round(s, requests); }, "one keep-alive connection");
        concurrentRound(stockTwin, 320, 16);
        concurrentRound(stock, 320, 16);
        control([&](Stack& s) { return concurrentRound(s, requests, 16); }, "16 concurrent keep-alive connections");

        growthCase();
    }
    stop(zenkStack);
    stop(stock);
    stop(zenkNginx);
    stop(stockWide);
    stop(stockTwin);
    return exitCode;
}
