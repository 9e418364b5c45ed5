#include "SidecarSetup.h"

#include "platform/ListenerOwner.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace zenk::sidecar {

namespace {
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}
} // namespace

std::expected<std::string, std::string> readTokenFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected("the token file " + path + " cannot be opened (the application writes it before the start)");
    struct stat st {};
    ::fstat(fd, &st);
    std::string token;
    char buf[512];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 && token.size() < 4096)
        token.append(buf, static_cast<size_t>(n));
    ::close(fd);
    if (!S_ISREG(st.st_mode))
        return std::unexpected("the token file " + path + " is not a regular file");
    if (st.st_uid != ::geteuid())
        return std::unexpected("the token file " + path + " belongs to another user");
    if (st.st_mode & 077)
        return std::unexpected("the token file " + path + " can be read by other users (it must be 0600)");
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r' || token.back() == ' '))
        token.pop_back();
    if (token.size() < 32)
        return std::unexpected("the token in " + path + " is shorter than 32 characters");
    for (char c : token)
        if (c <= ' ' || c > '~')
            return std::unexpected("the token in " + path + " holds characters other than printable ASCII");
    return token;
}

std::expected<Setup, std::string> readSetup() {
    Setup s;
    if (!env("TESSARINE_HOST").empty())
        s.host = env("TESSARINE_HOST");
    if (s.host != "127.0.0.1")
        return std::unexpected("TESSARINE_HOST must be 127.0.0.1: the sidecar listens on the loopback address only");
    // strtol's end pointer points into the text, so the text must outlive the check of it.
    if (const std::string portText = env("TESSARINE_PORT"); !portText.empty()) {
        char* end = nullptr;
        const long port = std::strtol(portText.c_str(), &end, 10);
        if (!end || *end || port < 0 || port > 65535)
            return std::unexpected("TESSARINE_PORT is not a port number");
        s.port = static_cast<unsigned short>(port);
    }
    s.dataDir = env("TESSARINE_DATA_DIR");
    while (s.dataDir.size() > 1 && s.dataDir.back() == '/')
        s.dataDir.pop_back();
    if (s.dataDir.empty() || s.dataDir[0] != '/')
        return std::unexpected("TESSARINE_DATA_DIR must name the sidecar's data folder (an absolute path)");
    ::mkdir(s.dataDir.c_str(), 0700);
    auto token = readTokenFile(s.dataDir + "/token");
    if (!token)
        return std::unexpected(token.error());
    s.token = *token;
    s.sessionRuns = env("TESSARINE_SESSION_RUNS") == "1";
    s.opencodePath = env("TESSARINE_OPENCODE_PATH");
    return s;
}

std::string selfExecutable() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

int runMcpBridge(const Setup& setup, const std::string& worktreeId) {
    namespace beast = boost::beast;
    namespace websocket = beast::websocket;
    using tcp = boost::asio::ip::tcp;
    auto write = [](const QJsonObject& o) {
        std::cout << QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString() << "\n" << std::flush;
    };
    boost::asio::io_context io;
    websocket::stream<tcp::socket> ws(io);
    try {
        ws.next_layer().connect(tcp::endpoint(boost::asio::ip::make_address(setup.host), setup.port));
        // Anyone may listen on the port while the sidecar is away: the token goes out only
        // on a connection whose server end belongs to this user.
        const auto own = verifyOwnServer(QString::fromStdString(setup.host), setup.port,
                                         ws.next_layer().local_endpoint().port());
        if (!own) {
            std::cerr << "zenk-devtools-helper mcp: the token is not sent: " << own.error().toStdString() << "\n";
            return 4;
        }
        ws.handshake(setup.host + ":" + std::to_string(setup.port), "/ws?token=" + setup.token);
        ws.text(true);
    } catch (const std::exception& e) {
        std::cerr << "zenk-devtools-helper mcp: the sidecar is not reachable: " << e.what() << "\n";
        return 4;
    }
    std::string line;
    // The program that started this bridge, as it named itself: the sidecar's record of who
    // listed or called its tools.
    QString client;
    while (std::getline(std::cin, line)) {
        const QJsonObject req = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        const QString method = req.value("method").toString();
        const QJsonValue id = req.value("id");
        if (method == u"initialize") {
            const QJsonObject info = req.value("params").toObject().value("clientInfo").toObject();
            client = (info.value("name").toString() + u' ' + info.value("version").toString()).simplified();
            write({{"jsonrpc", "2.0"}, {"id", id},
                   {"result", QJsonObject{{"protocolVersion", req.value("params").toObject().value("protocolVersion").toString("2024-11-05")},
                                          {"capabilities", QJsonObject{{"tools", QJsonObject()}}},
                                          {"serverInfo", QJsonObject{{"name", "zenk"}, {"version", kSidecarVersion}}}}}});
            continue;
        }
        if (id.isUndefined() || id.isNull())
            continue;  // notifications
        if (method == u"ping") {
            write({{"jsonrpc", "2.0"}, {"id", id}, {"result", QJsonObject()}});
            continue;
        }
        const QJsonObject forward{{"type", "mcp.request"}, {"method", method}, {"params", req.value("params")},
                                  {"id", id}, {"worktreeId", QString::fromStdString(worktreeId)},
                                  {"cwd", QDir::currentPath()}, {"client", client}};
        try {
            ws.write(boost::asio::buffer(QJsonDocument(forward).toJson(QJsonDocument::Compact).toStdString()));
            for (;;) {
                beast::flat_buffer buffer;
                ws.read(buffer);
                const QJsonObject m = QJsonDocument::fromJson(QByteArray::fromStdString(beast::buffers_to_string(buffer.data()))).object();
                if (m.value("type").toString() != u"mcp.response" || m.value("id") != id)
                    continue;
                QJsonObject out{{"jsonrpc", "2.0"}, {"id", id}};
                if (m.contains("error"))
                    out.insert("error", m.value("error"));
                else
                    out.insert("result", m.value("result"));
                write(out);
                break;
            }
        } catch (const std::exception& e) {
            write({{"jsonrpc", "2.0"}, {"id", id}, {"error", QJsonObject{{"code", -32000}, {"message", QString::fromStdString(e.what())}}}});
            return 4;
        }
    }
    return 0;
}

} // namespace zenk::sidecar
