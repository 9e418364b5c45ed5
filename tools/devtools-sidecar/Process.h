#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zenk::sidecar {

// What a finished command gave back.
struct CommandResult {
    int exitCode = -1;        // the exit status, 128 + signal when killed, -1 when it did not start
    std::string out;
    std::string err;
    bool timedOut = false;
    bool ok() const { return exitCode == 0; }
};

// Runs argv[0] (a full path, or a name looked up in PATH) with the arguments as they are,
// never through a shell, in `cwd`, feeding `input` on standard input. Output beyond
// `maxOutput` bytes per stream is dropped. The command's process group is killed when it
// outlives `timeoutMs`.
CommandResult runCommand(const std::vector<std::string>& argv, const std::string& cwd,
                         const std::string& input = {}, int timeoutMs = 120000,
                         size_t maxOutput = 64u << 20,
                         const std::map<std::string, std::string>& extraEnv = {});

// A started child with pipes to its standard streams (-1 where not asked for).
struct Child {
    pid_t pid = -1;
    int in = -1;
    int out = -1;
    int err = -1;
};

// Starts a child in a process group of its own. Fails (nullopt) when the program cannot
// be executed; `error` then says why.
std::optional<Child> spawnChild(const std::vector<std::string>& argv, const std::string& cwd,
                                const std::map<std::string, std::string>& extraEnv,
                                bool pipeIn, std::string* error);

// The full path of an executable `name` in `path` (a PATH value), or empty.
std::string findInPath(const std::string& name, const std::string& path);

} // namespace zenk::sidecar
