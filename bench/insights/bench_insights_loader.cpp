// A page of an application of the framework's shape (the test fixture: 13 queries, a
// cache miss, and a dump added here) through nginx and php-fpm, with the dump loader on
// and capturing to a running internal API, against the same page without the loader.
// Both pools load the zenk extension and opcache, as Zenk's pools do; each serves its
// own copy of the site so that opcache never shares a compiled bootstrap between them.
#include "../api/BenchEnvironment.h"
#include "../api/BenchSupport.h"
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

#include <cstdio>
#include <unistd.h>

using namespace zenk;
using namespace zenk::bench;

namespace {

quint16 g_with = 0;
quint16 g_without = 0;

void page(benchmark::State& state, quint16 port)
{
    KeepAliveClient client(port);
    for (auto _ : state) {
        const int status = client.request("GET", "/bench", "", "");
        if (status != 200) state.SkipWithError(("page request failed with status " + std::to_string(status)).c_str());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_FrameworkPageWithoutLoader(benchmark::State& state) { page(state, g_without); }
void BM_FrameworkPageCapturing(benchmark::State& state) { page(state, g_with); }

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

} // namespace

BENCHMARK(BM_FrameworkPageWithoutLoader)->Threads(4)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_FrameworkPageCapturing)->Threads(4)->UseRealTime()->MinTime(2.0);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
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
    for (const char* name : {"with", "without"}) {
        if (!prepareSite(fixture, p + "/" + name, php)) {
            std::fprintf(stderr, "bench: could not prepare the %s site\n", name);
            return 1;
        }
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
    conf += pool.arg("with", p, user,
                     QStringLiteral("php_admin_value[auto_prepend_file] = %1\nenv[ZENK_API_PORT] = %2\nenv[XDG_DATA_HOME] = %3\n")
                         .arg(loader)
                         .arg(apiPort)
                         .arg(env->dataHome()));
    conf += pool.arg("without", p, user, QString());
    writeFile(p + "/fpm.conf", conf.toUtf8());
    Server fpmProcess;
    fpmProcess.setProcessChannelMode(QProcess::ForwardedChannels);
    QStringList fpmArgs{"-n", "-d", "zend_extension=opcache", "-d", "opcache.enable=1", "-d", "extension=pdo", "-d",
                        "extension=pdo_sqlite", "-d", "extension=" + extension, "-y", p + "/fpm.conf", "-F"};
    if (geteuid() == 0) fpmArgs << "-R";
    fpmProcess.start(fpm, fpmArgs);
    if (!fpmProcess.waitForStarted(5000)) {
        std::fprintf(stderr, "bench: php-fpm did not start\n");
        return 1;
    }
    g_with = freeLocalPort();
    g_without = freeLocalPort();
    const QString site = QStringLiteral(
        "server { listen 127.0.0.1:%1; root %2/%3/public; location / { include /etc/nginx/fastcgi_params;"
        " fastcgi_param SCRIPT_FILENAME %2/%3/public/index.php; fastcgi_pass unix:%2/%3.sock; } }\n");
    const QString nginxConf = QStringLiteral("%1worker_processes 2;\npid %2/nginx.pid;\nerror_log %2/nginx.log;\n"
                                             "events { worker_connections 1024; }\n"
                                             "http { access_log off; client_body_temp_path %2/tmp; proxy_temp_path %2/tmp;"
                                             " fastcgi_temp_path %2/tmp; uwsgi_temp_path %2/tmp; scgi_temp_path %2/tmp;\n%3%4}\n")
                                  .arg(geteuid() == 0 ? QStringLiteral("user root root;\n") : QString(), p,
                                       site.arg(g_with).arg(p, "with"), site.arg(g_without).arg(p, "without"));
    writeFile(p + "/nginx.conf", nginxConf.toUtf8());
    Server nginxProcess;
    nginxProcess.setProcessChannelMode(QProcess::ForwardedChannels);
    nginxProcess.start(nginx, {"-p", p, "-c", p + "/nginx.conf", "-g", "daemon off;"});
    if (!nginxProcess.waitForStarted(5000) || !waitForPort(g_with, 10000) || !waitForPort(g_without, 10000)) {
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

    RatioReporter reporter;
    return reporter.runAndPrintRatios(app, {{"BM_FrameworkPageCapturing", "BM_FrameworkPageWithoutLoader",
                                             "Framework page capturing (13 queries, a dump), with loader / without"}})
               ? 0
               : 1;
}
