#pragma once

#include <expected>
#include <string>

namespace zenk::sidecar {

inline constexpr const char* kSidecarVersion = "1.0.0";

// What the sidecar reads from its environment at start.
struct Setup {
    std::string host = "127.0.0.1";
    unsigned short port = 4421;
    std::string dataDir;        // no trailing slash
    std::string token;
    bool sessionRuns = false;
    std::string opencodePath;
};

// TESSARINE_HOST (loopback only), TESSARINE_PORT, TESSARINE_DATA_DIR (required),
// TESSARINE_SESSION_RUNS, TESSARINE_OPENCODE_PATH; the token from the file "token" in
// the data folder, which must be a regular file of this user that no one else can read.
std::expected<Setup, std::string> readSetup();

// Reads and checks the token file; the error names what is wrong with it.
std::expected<std::string, std::string> readTokenFile(const std::string& path);

std::string selfExecutable();

// The MCP stdio bridge: JSON-RPC lines on standard input and output.
int runMcpBridge(const Setup& setup, const std::string& worktreeId);

} // namespace zenk::sidecar
