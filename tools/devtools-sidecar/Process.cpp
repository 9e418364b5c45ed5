#include "Process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zenk::sidecar {

namespace {

std::vector<std::string> mergedEnvironment(const std::map<std::string, std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        const auto eq = entry.find('=');
        if (eq != std::string::npos && extra.count(entry.substr(0, eq)))
            continue;
        env.push_back(std::move(entry));
    }
    for (const auto& [k, v] : extra)
        env.push_back(k + "=" + v);
    return env;
}

} // namespace

std::string findInPath(const std::string& name, const std::string& path) {
    if (name.find('/') != std::string::npos)
        return ::access(name.c_str(), X_OK) == 0 ? name : std::string();
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos)
            end = path.size();
        std::string dir = path.substr(start, end - start);
        if (!dir.empty()) {
            std::string candidate = dir + (dir.back() == '/' ? "" : "/") + name;
            struct stat st {};
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        start = end + 1;
    }
    return {};
}

std::optional<Child> spawnChild(const std::vector<std::string>& argv, const std::string& cwd,
                                const std::map<std::string, std::string>& extraEnv, bool pipeIn,
                                std::string* error) {
    if (argv.empty()) {
        if (error)
            *error = "empty command";
        return std::nullopt;
    }
    const char* pathEnv = ::getenv("PATH");
    std::string program = findInPath(argv[0], extraEnv.count("PATH") ? extraEnv.at("PATH") : (pathEnv ? pathEnv : ""));
    if (program.empty()) {
        if (error)
            *error = argv[0] + ": not found";
        return std::nullopt;
    }
    int inPipe[2] = {-1, -1}, outPipe[2], errPipe[2], execPipe[2];
    if ((pipeIn && ::pipe2(inPipe, O_CLOEXEC) != 0) || ::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0
        || ::pipe2(execPipe, O_CLOEXEC) != 0) {
        if (error)
            *error = std::strerror(errno);
        return std::nullopt;
    }
    // Programs that take their folder from PWD (rather than asking the kernel) would
    // otherwise work in the sidecar's own folder.
    std::map<std::string, std::string> childEnv = extraEnv;
    if (!cwd.empty() && !childEnv.count("PWD"))
        childEnv["PWD"] = cwd;
    std::vector<std::string> env = mergedEnvironment(childEnv);
    std::vector<char*> cargv, cenv;
    for (const auto& a : argv)
        cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    for (auto& e : env)
        cenv.push_back(e.data());
    cenv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) {
        if (error)
            *error = std::strerror(errno);
        return std::nullopt;
    }
    if (pid == 0) {
        ::setpgid(0, 0);
        int devnull = ::open("/dev/null", O_RDONLY);
        ::dup2(pipeIn ? inPipe[0] : devnull, 0);
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        // Nothing of the sidecar's own (its listening socket, client sockets, terminals)
        // stays open in the child: a long-lived child must not keep the port bound.
        const int keep = execPipe[1];
        if (keep > 3)
            ::close_range(3, static_cast<unsigned>(keep - 1), 0);
        ::close_range(static_cast<unsigned>(keep + 1), ~0U, 0);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
            int e = errno;
            (void)!::write(execPipe[1], &e, sizeof e);
            ::_exit(127);
        }
        ::execve(program.c_str(), cargv.data(), cenv.data());
        int e = errno;
        (void)!::write(execPipe[1], &e, sizeof e);
        ::_exit(127);
    }
    ::setpgid(pid, pid);
    ::close(execPipe[1]);
    if (pipeIn)
        ::close(inPipe[0]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    int childErrno = 0;
    ssize_t n;
    do
        n = ::read(execPipe[0], &childErrno, sizeof childErrno);
    while (n < 0 && errno == EINTR);
    ::close(execPipe[0]);
    if (n == sizeof childErrno) {
        ::waitpid(pid, nullptr, 0);
        if (pipeIn)
            ::close(inPipe[1]);
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        if (error)
            *error = program + ": " + std::strerror(childErrno);
        return std::nullopt;
    }
    return Child{pid, pipeIn ? inPipe[1] : -1, outPipe[0], errPipe[0]};
}

CommandResult runCommand(const std::vector<std::string>& argv, const std::string& cwd, const std::string& input,
                         int timeoutMs, size_t maxOutput, const std::map<std::string, std::string>& extraEnv) {
    CommandResult result;
    std::string error;
    auto child = spawnChild(argv, cwd, extraEnv, true, &error);
    if (!child) {
        result.err = error;
        return result;
    }
    ::fcntl(child->in, F_SETFL, O_NONBLOCK);
    size_t written = 0;
    if (input.empty()) {
        ::close(child->in);
        child->in = -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool outOpen = true, errOpen = true;
    char buf[65536];
    while (outOpen || errOpen) {
        pollfd fds[3];
        int count = 0;
        int outIx = -1, errIx = -1, inIx = -1;
        if (outOpen) { outIx = count; fds[count++] = {child->out, POLLIN, 0}; }
        if (errOpen) { errIx = count; fds[count++] = {child->err, POLLIN, 0}; }
        if (child->in >= 0) { inIx = count; fds[count++] = {child->in, POLLOUT, 0}; }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            result.timedOut = true;
            ::kill(-child->pid, SIGKILL);
            break;
        }
        int r = ::poll(fds, count, static_cast<int>(std::min<long long>(left, 1000)));
        if (r < 0 && errno != EINTR)
            break;
        if (r <= 0)
            continue;
        auto drain = [&](int ix, int fd, std::string& into, bool& open) {
            if (ix < 0 || !(fds[ix].revents & (POLLIN | POLLHUP | POLLERR)))
                return;
            ssize_t got = ::read(fd, buf, sizeof buf);
            if (got <= 0) {
                if (got < 0 && errno == EINTR)
                    return;
                open = false;
                return;
            }
            if (into.size() < maxOutput)
                into.append(buf, std::min<size_t>(static_cast<size_t>(got), maxOutput - into.size()));
        };
        drain(outIx, child->out, result.out, outOpen);
        drain(errIx, child->err, result.err, errOpen);
        if (inIx >= 0 && (fds[inIx].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t w = ::write(child->in, input.data() + written, input.size() - written);
            if (w > 0)
                written += static_cast<size_t>(w);
            if (w < 0 && errno != EAGAIN && errno != EINTR)
                written = input.size();
            if (written >= input.size()) {
                ::close(child->in);
                child->in = -1;
            }
        }
    }
    if (child->in >= 0)
        ::close(child->in);
    ::close(child->out);
    ::close(child->err);
    int status = 0;
    while (::waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {}
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

} // namespace zenk::sidecar
