#include "OpenCodeEngine.h"

#include "EngineRecords.h"
#include "Process.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>

#include <chrono>
#include <cstdio>
#include <csignal>
#include <poll.h>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

namespace zenk::sidecar {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

OpenCodeEngine::~OpenCodeEngine() {
    if (m_pid > 0) {
        ::kill(-m_pid, SIGTERM);
        ended(true);
    }
}

void OpenCodeEngine::ended(bool wait) {
    if (m_pid <= 0)
        return;
    if (wait)
        ::waitpid(m_pid, nullptr, 0);
    engineRecords::forget(m_dataDir, m_pid);
    m_pid = -1;
}

bool OpenCodeEngine::listenerOwnedBy(unsigned short port, uid_t uid, const QStringList& tables) {
    const QString wanted = QStringLiteral(":%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    for (const QString& table : tables) {
        QFile f(table);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        f.readLine();
        while (!f.atEnd()) {
            const QStringList fields = QString::fromLatin1(f.readLine()).simplified().split(' ');
            if (fields.size() < 8 || fields[3] != u"0A" || !fields[1].endsWith(wanted))
                continue;
            const QString address = fields[1].chopped(5);
            if (address != u"0100007F" && address != u"0000000000000000FFFF00000100007F")
                continue;
            return fields[7].toUInt() == uid;
        }
    }
    return false;
}

std::expected<void, QString> OpenCodeEngine::ensureRunning() {
    if (m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == 0)
        return {};
    ended(false);
    // An ephemeral port: the kernel picks one, the engine takes it right after.
    {
        boost::asio::io_context io;
        tcp::acceptor probe(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
        m_port = probe.local_endpoint().port();
    }
    m_password = QByteArray::number(QRandomGenerator::system()->generate64(), 16)
        + QByteArray::number(QRandomGenerator::system()->generate64(), 16);
    std::string error;
    auto child = spawnChild({m_program.toStdString(), "serve", "--port", std::to_string(m_port), "--hostname", "127.0.0.1"},
                            {}, {{"OPENCODE_SERVER_PASSWORD", m_password.toStdString()}, {"OPENCODE_SERVER_USERNAME", "opencode"}},
                            false, &error);
    if (!child)
        return std::unexpected(QStringLiteral("The OpenCode engine could not be started: %1").arg(QString::fromStdString(error)));
    ::close(child->err);
    m_pid = child->pid;
    if (!engineRecords::record(m_dataDir, m_pid))
        std::fprintf(stderr, "zenk-devtools-helper: the OpenCode engine %d could not be recorded\n", int(m_pid));
    // The engine opens its port before it can answer: a request that arrives in between is
    // never answered. It is ready once it says so on its output ("… server listening on
    // http://127.0.0.1:<port>"). Its first start unpacks and reads its provider catalogue,
    // which takes a while on a busy machine.
    const QByteArray ready = "listening on http://127.0.0.1:" + QByteArray::number(m_port);
    QByteArray said;
    bool listening = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!listening && std::chrono::steady_clock::now() < deadline) {
        pollfd pfd{child->out, POLLIN, 0};
        if (::poll(&pfd, 1, 200) > 0) {
            char buf[4096];
            const ssize_t n = ::read(child->out, buf, sizeof buf);
            if (n > 0 && said.size() < (1 << 16))
                said.append(buf, n);
            listening = said.contains(ready);
            if (n > 0 || listening)
                continue;
            if (n == 0)  // its output closed: only its exit or the deadline is left to wait for
                ::usleep(200000);
        }
        if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            ::close(child->out);
            engineRecords::forget(m_dataDir, m_pid);
            m_pid = -1;
            return std::unexpected(QStringLiteral("The OpenCode engine stopped right after its start."));
        }
    }
    ::close(child->out);
    if (listening && listenerOwnedBy(m_port, ::geteuid()))
        return {};
    // Reaped, and its record removed, by the next start.
    ::kill(-m_pid, SIGTERM);
    return std::unexpected(QStringLiteral("The OpenCode engine did not start listening as this user on 127.0.0.1:%1.").arg(m_port));
}

OpenCodeEngine::Answer OpenCodeEngine::request(const char* method, const QString& path, const QJsonObject& body) {
    if (auto running = ensureRunning(); !running)
        return std::unexpected(running.error());
    return call(m_port, m_password, method, path, body, 60);
}

void OpenCodeEngine::requestLater(boost::asio::io_context& io, const char* method, const QString& path, const QJsonObject& body,
                                  int timeoutSeconds, std::function<void(const Answer&)> done) {
    if (auto running = ensureRunning(); !running) {
        done(std::unexpected(running.error()));
        return;
    }
    std::thread([&io, port = m_port, password = m_password, method = std::string(method), path, body, timeoutSeconds,
                 done = std::move(done)] {
        Answer answer = call(port, password, method, path, body, timeoutSeconds);
        boost::asio::post(io, [done, answer = std::move(answer)] { done(answer); });
    }).detach();
}

OpenCodeEngine::Answer OpenCodeEngine::call(unsigned short port, const QByteArray& password, const std::string& method,
                                            const QString& path, const QJsonObject& body, int timeoutSeconds) {
    if (!listenerOwnedBy(port, ::geteuid()))
        return std::unexpected(QStringLiteral("Another user's program holds the OpenCode engine's port; nothing was sent."));
    try {
        boost::asio::io_context io;
        beast::tcp_stream stream(io);
        stream.expires_after(std::chrono::seconds(timeoutSeconds));
        stream.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
        http::request<http::string_body> req(http::string_to_verb(method), path.toStdString(), 11);
        req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
        req.set(http::field::authorization, "Basic " + QByteArray("opencode:" + password).toBase64().toStdString());
        req.set(http::field::accept, "application/json");
        if (!body.isEmpty()) {
            req.set(http::field::content_type, "application/json");
            req.body() = QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString();
        }
        req.prepare_payload();
        http::write(stream, req);
        beast::flat_buffer buffer;
        http::response_parser<http::string_body> parser;
        parser.body_limit(32u << 20);
        http::read(stream, buffer, parser);
        const auto& res = parser.get();
        if (res.result_int() >= 300) {
            // The engine says why in its answer ({"data": {"message": …}} or {"message": …}).
            const QJsonObject error = QJsonDocument::fromJson(QByteArray::fromStdString(res.body())).object();
            const QString why = error.value("data").toObject().value("message").toString(error.value("message").toString());
            return std::unexpected(why.isEmpty() ? QStringLiteral("The OpenCode engine answered %1.").arg(res.result_int())
                                                 : QStringLiteral("The OpenCode engine answered %1: %2").arg(res.result_int()).arg(why));
        }
        QJsonParseError err{};
        const auto doc = QJsonDocument::fromJson(QByteArray::fromStdString(res.body()), &err);
        if (doc.isObject())
            return QJsonValue(doc.object());
        if (doc.isArray())
            return QJsonValue(doc.array());
        return QJsonValue(QString::fromStdString(res.body()) == "true");
    } catch (const std::exception& e) {
        return std::unexpected(QStringLiteral("The OpenCode engine did not answer: %1").arg(QString::fromUtf8(e.what())));
    }
}

} // namespace zenk::sidecar
