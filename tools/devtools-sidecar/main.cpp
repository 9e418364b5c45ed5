// zenk-devtools-helper: the studio's sidecar. Serves the application's socket on the
// loopback port, or, as "zenk-devtools-helper mcp --worktree ID", bridges an agent's MCP
// stdio connection to the application's host tools.
#include "Router.h"
#include "Server.h"
#include "SidecarSetup.h"

#include <boost/asio/signal_set.hpp>

#include <QCoreApplication>
#include <QDir>

#include <csignal>
#include <cstdio>
#include <iostream>

using namespace zenk::sidecar;

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "--version") {
        std::cout << "zenk-devtools-helper " << kSidecarVersion << "\n";
        return 0;
    }
    auto setup = readSetup();
    if (!setup) {
        std::cerr << "zenk-devtools-helper: " << setup.error() << "\n";
        return 2;
    }
    if (!args.empty() && args[0] == "mcp") {
        std::string worktree;
        for (size_t i = 1; i + 1 < args.size(); ++i)
            if (args[i] == "--worktree")
                worktree = args[i + 1];
        return runMcpBridge(*setup, worktree);
    }

    boost::asio::io_context io;
    Server server(io, {setup->host, setup->port, setup->token});
    SidecarConfig config;
    config.dataDir = QString::fromStdString(setup->dataDir);
    config.path = QString::fromLocal8Bit(qgetenv("PATH"));
    config.sessionRuns = setup->sessionRuns;
    config.opencodePath = QString::fromStdString(setup->opencodePath);
    config.selfPath = QString::fromStdString(selfExecutable());
    config.version = QString::fromLatin1(kSidecarVersion);
    Router router(io, config, [&server](int client, const QJsonObject& m) { server.send(client, m); });
    server.setMessageHandler([&router](int client, const QJsonObject& m) { router.handle(client, m); });
    server.setDisconnectHandler([&router](int client) { router.clientGone(client); });
    server.setStatusProvider([&router, &server] { return router.status(server.clientCount()); });
    try {
        server.start();
    } catch (const std::exception& e) {
        std::cerr << "zenk-devtools-helper: cannot listen on " << setup->host << ":" << setup->port << ": " << e.what() << "\n";
        return 3;
    }
    router.setListeningPort(server.port());
    std::cerr << "zenk-devtools-helper " << kSidecarVersion << " listening on " << setup->host << ":" << server.port() << "\n";
    boost::asio::signal_set stopSignals(io, SIGTERM, SIGINT, SIGHUP);
    stopSignals.async_wait([&](const boost::system::error_code&, int) {
        server.setDraining(true);
        io.stop();
    });
    io.run();
    return 0;
}
