#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <string>

namespace zenk::bench {

// A blocking keep-alive HTTP/1.1 connection on 127.0.0.1, cheap enough that the
// client costs little next to the server being measured.
class KeepAliveClient {
public:
    // extraHeaders: whole header lines, each ending in "\r\n", sent with every request.
    explicit KeepAliveClient(quint16 port, std::string extraHeaders = {});
    ~KeepAliveClient();
    // Sends one request and reads its whole answer; returns the status (0 on failure).
    int request(const std::string& method, const std::string& target, const std::string& contentType,
                const std::string& body);

private:
    bool connectNow();
    quint16 m_port;
    std::string m_head;   // the Host line and the extra headers
    int m_fd = -1;
    std::string m_buffer;
};

quint16 freeLocalPort();
bool waitForPort(quint16 port, int timeoutMs, bool requireOk = false);

// nginx serving one static file, and optionally PHP pages through php-fpm, from a
// temporary prefix. Ports are free ones.
class WebStack {
public:
    ~WebStack();
    bool startStatic(const QByteArray& fileBody);
    // Two sites: "with" prepends the dump loader, "without" does not. The loader finds
    // the API secret under dataHome (its XDG_DATA_HOME). `page` is /index.php; `pages`
    // adds more files by name ("quiet.php"). `extension`: the zenk PHP extension, which
    // both pools load as Zenk's pools do (none: the loader's PHP-only path).
    // `emptyPrepend` adds a third site, "empty", whose prepended file does nothing: the
    // same pages against "without" show what a prepend costs by itself and how far the
    // machine sways between two identical sides in one run.
    bool startPhp(const QString& loaderPath, quint16 apiPort, const QString& dataHome, const QByteArray& page,
                  const QList<QPair<QString, QByteArray>>& pages = {}, const QString& extension = {},
                  bool emptyPrepend = false);
    quint16 staticPort() const { return m_staticPort; }
    quint16 withLoaderPort() const { return m_withPort; }
    quint16 withoutLoaderPort() const { return m_withoutPort; }
    quint16 emptyPrependPort() const { return m_emptyPort; }
    QString error() const { return m_error; }

private:
    bool startNginx(const QString& servers);
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_nginx, m_fpm;
    quint16 m_staticPort = 0, m_withPort = 0, m_withoutPort = 0, m_emptyPort = 0;
    QString m_error;
};

// Pages per second that four keep-alive clients get from `port` in `seconds`; 0 when a
// request failed.
double roundRate(quint16 port, const char* target, double seconds);
// Alternating short rounds of `target` on two ports; prints the median of the pairs'
// ratios (with / without). False when a round had a failed request.
bool printPairedRounds(const char* label, const char* target, int pairs, quint16 withPort, quint16 withoutPort);

} // namespace zenk::bench
