/*
 * Runs local web servers and measures how fast they answer. WebStack writes its configs and pages
 * under one folder, starts nginx alone for a static file or in front of php-fpm pools, and uses
 * waitForPort to hold back until each port answers. KeepAliveClient is the blocking HTTP client
 * under both that wait and the measurements: roundRate runs four of them at once for a
 * pages-per-second figure, and printPairedRounds divides the figures of two ports. A stack's start
 * method must have returned true before its ports are measured.
 */
#include "BenchSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace zenk::bench {

// The headers shared by every request are joined once here, so a measured request spends no time
// on them. Each line in extraHeaders must end with "\r\n", because request() appends its own
// headers directly after them.
KeepAliveClient::KeepAliveClient(quint16 port, std::string extraHeaders)
    : m_port(port), m_head("Host: 127.0.0.1:" + std::to_string(port) + "\r\n" + extraHeaders)
{
}

KeepAliveClient::~KeepAliveClient()
{
    if (m_fd >= 0) ::close(m_fd);
}

// Expects no open descriptor, since m_fd is overwritten. On failure m_fd is -1 again, which is how
// request() and the destructor tell that nothing is open.
bool KeepAliveClient::connectNow()
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return false;
    // Without TCP_NODELAY the kernel may hold back a small segment until earlier data is
    // acknowledged, and that delay would show up in the measured rates.
    int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(m_port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    // Bytes left from an earlier connection would otherwise be parsed as the start of the next
    // answer.
    m_buffer.clear();
    return true;
}

// Returns the HTTP status, or 0 when no complete answer came. A server may drop an idle keep-alive
// connection, which shows only when a send or receive fails, so a failed first attempt closes the
// socket and the second one connects anew. The server can therefore see the same request twice. A
// refused connection returns 0 at once, without the second attempt.
int KeepAliveClient::request(const std::string& method, const std::string& target, const std::string& contentType,
                             const std::string& body)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (m_fd < 0 && !connectNow()) return 0;
        std::string req = method + " " + target + " HTTP/1.1\r\n" + m_head;
        if (!contentType.empty()) req += "Content-Type: " + contentType + "\r\n";
        req += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        // A partial send counts as a failure too. MSG_NOSIGNAL makes a write to a closed
        // connection return an error instead of raising SIGPIPE, which would end the process.
        if (::send(m_fd, req.data(), req.size(), MSG_NOSIGNAL) != ssize_t(req.size())) {
            ::close(m_fd);
            m_fd = -1;
            continue;
        }
        char chunk[16384];
        // Reads until m_buffer holds one whole answer. A break means that the connection ended or
        // failed first, and leads to the close and the next attempt below.
        for (;;) {
            const auto headerEnd = m_buffer.find("\r\n\r\n");
            if (headerEnd != std::string::npos) {
                const std::string head = m_buffer.substr(0, headerEnd);
                if (head.find("chunked") != std::string::npos) {
                    // A chunked answer ends with the zero-length chunk.
                    const auto end = m_buffer.find("\r\n0\r\n\r\n", headerEnd);
                    if (end != std::string::npos) {
                        // "HTTP/1.1 " is 9 characters long, so the status digits start at offset
                        // 9; atoi stops at the space after them.
                        const int status = std::atoi(m_buffer.c_str() + 9);
                        // The end marker is 7 bytes: "\r\n", "0" and "\r\n\r\n". Removing it along
                        // with the answer leaves the buffer at the start of the next one.
                        m_buffer.erase(0, end + 7);
                        return status;
                    }
                    const ssize_t n = ::recv(m_fd, chunk, sizeof(chunk), 0);
                    if (n <= 0) break;
                    m_buffer.append(chunk, size_t(n));
                    continue;
                }
                // Stays 0 when no length header is found, so the answer then counts as complete at
                // the end of its headers.
                size_t length = 0;
                const auto cl = m_buffer.find("Content-Length: ");
                // The position check ignores a match inside the body. The header name with its
                // colon and space is 16 characters, hence the offset; the lower-case spelling is
                // looked up separately because find is case-sensitive.
                if (cl != std::string::npos && cl < headerEnd) length = std::stoul(m_buffer.substr(cl + 16));
                const auto cl2 = m_buffer.find("content-length: ");
                if (cl2 != std::string::npos && cl2 < headerEnd) length = std::stoul(m_buffer.substr(cl2 + 16));
                // The 4 is the blank line's "\r\n\r\n". With headerEnd at 100 and a length of 20,
                // the answer is complete once 124 bytes are buffered.
                if (m_buffer.size() >= headerEnd + 4 + length) {
                    const int status = std::atoi(m_buffer.c_str() + 9);
                    const bool close = m_buffer.substr(0, headerEnd).find("Connection: close") != std::string::npos;
                    m_buffer.erase(0, headerEnd + 4 + length);
                    // Closing here lets the next request connect straight away instead of losing
                    // its first attempt on a connection that the server has ended.
                    if (close) {
                        ::close(m_fd);
                        m_fd = -1;
                    }
                    return status;
                }
            }
            const ssize_t n = ::recv(m_fd, chunk, sizeof(chunk), 0);
            if (n <= 0) break;
            m_buffer.append(chunk, size_t(n));
        }
        ::close(m_fd);
        m_fd = -1;
    }
    return 0;
}

// Port 0 lets the kernel pick an unused port. The listener closes on return so that another
// process can bind the port; nothing reserves it in between.
quint16 freeLocalPort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

// Polls with a fresh client each time. By default any HTTP status proves that the server is up;
// requireOk insists on 200, so an nginx that already answers 502 while php-fpm is not reachable
// keeps the wait going. The timeout is checked only between attempts.
bool waitForPort(quint16 port, int timeoutMs, bool requireOk)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        KeepAliveClient c(port);
        const int status = c.request("GET", "/", "", "");
        if (requireOk ? status == 200 : status > 0) return true;
        QThread::msleep(50);
    }
    return false;
}

WebStack::~WebStack()
{
    for (auto* p : {m_nginx.get(), m_fpm.get()}) {
        if (p && p->state() != QProcess::NotRunning) {
            p->terminate();
            if (!p->waitForFinished(3000)) p->kill();
            p->waitForFinished(1000);
        }
    }
}

// Takes ready-made server blocks for the http section. True means only that the process started,
// so callers still wait for their ports.
bool WebStack::startNginx(const QString& servers)
{
    const QString nginx = QStandardPaths::findExecutable(QStringLiteral("nginx"), {QStringLiteral("/usr/sbin")});
    if (nginx.isEmpty()) {
        m_error = QStringLiteral("nginx is not installed");
        return false;
    }
    const QString p = m_dir.path();
    QDir().mkpath(p + QStringLiteral("/logs"));
    // The pid, log and temporary paths all point into the stack's folder instead of nginx's
    // built-in locations. Under root the added user line keeps the workers root, where nginx would
    // otherwise switch them to its default account.
    QString conf = QStringLiteral("%1worker_processes 2;\npid %2/nginx.pid;\nerror_log %2/logs/error.log;\n"
                                  "events { worker_connections 1024; }\n"
                                  "http { access_log off; client_body_temp_path %2/tmp; proxy_temp_path %2/tmp;"
                                  " fastcgi_temp_path %2/tmp; uwsgi_temp_path %2/tmp; scgi_temp_path %2/tmp;\n%3}\n")
                       .arg(geteuid() == 0 ? QStringLiteral("user root root;\n") : QString(), p, servers);
    QFile f(p + QStringLiteral("/nginx.conf"));
    f.open(QIODevice::WriteOnly);
    f.write(conf.toUtf8());
    f.close();
    m_nginx = std::make_unique<QProcess>();
    m_nginx->setProcessChannelMode(QProcess::ForwardedChannels);
    // With "daemon off" nginx stays in the foreground as the child of this QProcess, so the
    // destructor's terminate reaches it.
    m_nginx->start(nginx, {"-p", p, "-c", p + QStringLiteral("/nginx.conf"), "-g", "daemon off;"});
    return m_nginx->waitForStarted(5000);
}

bool WebStack::startStatic(const QByteArray& fileBody)
{
    QDir().mkpath(m_dir.path() + QStringLiteral("/www"));
    QFile f(m_dir.path() + QStringLiteral("/www/file.json"));
    f.open(QIODevice::WriteOnly);
    f.write(fileBody);
    f.close();
    m_staticPort = freeLocalPort();
    const QString server = QStringLiteral("server { listen 127.0.0.1:%1; root %2/www; location / { } }\n")
                               .arg(m_staticPort).arg(m_dir.path());
    if (!startNginx(server)) return false;
    if (!waitForPort(m_staticPort, 5000)) {
        m_error = QStringLiteral("nginx did not answer");
        return false;
    }
    return true;
}

// Serves the same site folder through separate php-fpm pools, each behind its own port: "with"
// prepends the loader to every page, "without" prepends nothing, and the optional "empty" prepends
// a file that does no work.
bool WebStack::startPhp(const QString& loaderPath, quint16 apiPort, const QString& dataHome, const QByteArray& page,
                        const QList<QPair<QString, QByteArray>>& pages, const QString& extension, bool emptyPrepend)
{
    const QString fpm = QStandardPaths::findExecutable(QStringLiteral("php-fpm8.2"), {QStringLiteral("/usr/sbin")});
    if (fpm.isEmpty()) {
        m_error = QStringLiteral("php-fpm8.2 is not installed");
        return false;
    }
    const QString p = m_dir.path();
    QDir().mkpath(p + QStringLiteral("/site"));
    QFile f(p + QStringLiteral("/site/index.php"));
    f.open(QIODevice::WriteOnly);
    f.write(page);
    f.close();
    for (const auto& [name, body] : pages) {
        QFile extra(p + QStringLiteral("/site/") + name);
        extra.open(QIODevice::WriteOnly);
        extra.write(body);
    }
    // The loader captures only when the settings say so.
    QDir().mkpath(dataHome + QStringLiteral("/Zenk/config"));
    QFile settings(dataHome + QStringLiteral("/Zenk/config/zenk.json"));
    if (!settings.open(QIODevice::WriteOnly) || settings.write("{\"dumps\": true}") < 0) {
        m_error = QStringLiteral("could not write the settings that turn capture on");
        return false;
    }
    settings.close();
    // Filled with the pool name, the folder, the user lines and the pool's own settings. Each pool
    // has a fixed four workers, as many as roundRate has clients, so no worker is started in the
    // middle of a round.
    const QString pool = QStringLiteral(
        "[%1]\nlisten = %2/%1.sock\npm = static\npm.max_children = 4\n%3%4\n");
    const QString user = geteuid() == 0 ? QStringLiteral("user = root\ngroup = root\n") : QString();
    QString conf = QStringLiteral("[global]\npid = %1/fpm.pid\nerror_log = %1/logs/fpm.log\ndaemonize = no\n").arg(p);
    conf += pool.arg(QStringLiteral("with"), p, user,
                     QStringLiteral("php_admin_value[auto_prepend_file] = %1\nenv[ZENK_API_PORT] = %2\nenv[XDG_DATA_HOME] = %3\n")
                         .arg(loaderPath)
                         .arg(apiPort)
                         .arg(dataHome));
    conf += pool.arg(QStringLiteral("without"), p, user, QString());
    if (emptyPrepend) {
        QFile empty(p + QStringLiteral("/empty-prepend.php"));
        if (!empty.open(QIODevice::WriteOnly) || empty.write("<?php\n") != 6) {
            m_error = QStringLiteral("could not write the empty prepend file");
            return false;
        }
        empty.close();
        conf += pool.arg(QStringLiteral("empty"), p, user,
                         QStringLiteral("php_admin_value[auto_prepend_file] = %1\n").arg(empty.fileName()));
    }
    // The folder has to exist before php-fpm starts, as its error_log lies there; startNginx,
    // which also makes it, runs only later.
    QDir().mkpath(p + QStringLiteral("/logs"));
    QFile c(p + QStringLiteral("/fpm.conf"));
    c.open(QIODevice::WriteOnly);
    c.write(conf.toUtf8());
    c.close();
    m_fpm = std::make_unique<QProcess>();
    m_fpm->setProcessChannelMode(QProcess::ForwardedChannels);
    // opcache as in any real set-up: the loader is compiled once, not per request. The
    // pages were written a moment ago, and opcache compiles a file changed within its
    // update protection (two seconds) anew on every request: the first measure would
    // pay for that, the later ones not.
    QStringList args{"-n", "-d", "zend_extension=opcache", "-d", "opcache.enable=1", "-d", "opcache.file_update_protection=0",
                     "-y", p + QStringLiteral("/fpm.conf"), "-F"};
    // The -n above skips php.ini, so an extension is loaded only if it is named here.
    if (!extension.isEmpty()) args << "-d" << QStringLiteral("extension=") + extension;
    // php-fpm refuses to run pools as root unless -R is given.
    if (geteuid() == 0) args << "-R";
    m_fpm->start(fpm, args);
    if (!m_fpm->waitForStarted(5000)) {
        m_error = QStringLiteral("php-fpm did not start");
        return false;
    }
    m_withPort = freeLocalPort();
    m_withoutPort = freeLocalPort();
    m_emptyPort = emptyPrepend ? freeLocalPort() : 0;
    const QString server = QStringLiteral(
        "server { listen 127.0.0.1:%1; root %2/site; location / { include /etc/nginx/fastcgi_params;"
        " fastcgi_index index.php; fastcgi_param SCRIPT_FILENAME $document_root$fastcgi_script_name;"
        " fastcgi_pass unix:%2/%3.sock; } }\n");
    // The first arg call fills the port into %1, the second fills the folder and the pool name
    // into %2 and %3. The name must match the pool's, since it forms the socket path.
    QString servers = server.arg(m_withPort).arg(p, QStringLiteral("with")) + server.arg(m_withoutPort).arg(p, QStringLiteral("without"));
    if (emptyPrepend) servers += server.arg(m_emptyPort).arg(p, QStringLiteral("empty"));
    if (!startNginx(servers)) return false;
    if (!waitForPort(m_withPort, 10000, true) || !waitForPort(m_withoutPort, 10000, true)
        || (emptyPrepend && !waitForPort(m_emptyPort, 10000, true))) {
        m_error = QStringLiteral("nginx with php-fpm did not answer");
        return false;
    }
    return true;
}

// Pages per second that four keep-alive clients get from `port` in `seconds`, as the
// benchmarks' four threads do; 0 when a request failed.
double roundRate(quint16 port, const char* target, double seconds)
{
    // Each client counts in its own variable and adds to pages once at its end, so the threads do
    // not contend for a shared counter on every request.
    std::atomic<bool> stop{false}, failed{false};
    std::atomic<long> pages{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> clients;
    for (int i = 0; i < 4; ++i) {
        clients.emplace_back([&] {
            KeepAliveClient client(port);
            long done = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                if (client.request("GET", target, "", "") != 200) {
                    failed = true;
                    break;
                }
                ++done;
            }
            pages += done;
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (std::thread& c : clients) c.join();
    // Taken after the joins, because requests in flight at the stop are finished and counted too.
    // If 1040 pages are done after 0.52 seconds, the rate is 2000, not the 2080 that the nominal
    // half second would give.
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return failed ? 0 : double(pages) / elapsed;
}

// Short rounds of the page on two sides (with and without the loader, say), one after the other, the side
// that goes first alternating: a burst of other work on the machine (this one's rates
// swing by a tenth from run to run) then sways one pair, not the whole figure. Prints
// the median of the pairs' ratios; false when a round had a failed request.
bool printPairedRounds(const char* label, const char* target, int pairs, quint16 withPort, quint16 withoutPort)
{
    // Needs at least one pair, as the median and the lowest and highest figures read from this
    // list.
    std::vector<double> ratios;
    for (int i = 0; i < pairs; ++i) {
        double with = 0, without = 0;
        if (i % 2) {
            without = roundRate(withoutPort, target, 0.5);
            with = roundRate(withPort, target, 0.5);
        } else {
            with = roundRate(withPort, target, 0.5);
            without = roundRate(withoutPort, target, 0.5);
        }
        // A rate of 0 marks a failed round; leaving here also keeps the division below from having
        // a zero divisor.
        if (with <= 0 || without <= 0) {
            std::printf("%s: no median, a request of a round failed\n", label);
            return false;
        }
        ratios.push_back(with / without);
    }
    std::sort(ratios.begin(), ratios.end());
    // For the sorted ratios 0.90, 0.94, 0.96 and 1.00 middle is 2, and the median is the mean of
    // 0.94 and 0.96, 0.95. With five ratios it is the third.
    const size_t middle = ratios.size() / 2;
    const double median = ratios.size() % 2 ? ratios[middle] : (ratios[middle - 1] + ratios[middle]) / 2;
    std::printf("%s: median ratio of %zu paired rounds = %.3f (lowest %.3f, highest %.3f)\n", label, ratios.size(),
                median, ratios.front(), ratios.back());
    return true;
}

} // namespace zenk::bench
