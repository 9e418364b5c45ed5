#include "ChildReaper.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace zenk::helper {

int terminationStatus(int waitStatus)
{
    if (WIFEXITED(waitStatus))
        return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus))
        return WTERMSIG(waitStatus);
    return -1;
}

int runToEnd(const SpawnRequest& request)
{
    auto done = std::make_shared<std::promise<int>>();
    auto finished = done->get_future();
    auto spawned = ChildReaper::shared().spawn(request, [done](int status) { done->set_value(terminationStatus(status)); });
    if (!spawned)
        return 127;
    while (finished.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
        ChildReaper::shared().reapAll();
    return finished.get();
}

ChildReaper& ChildReaper::shared()
{
    static ChildReaper instance;
    return instance;
}

namespace {

struct CStrings {
    std::vector<QByteArray> storage;
    std::vector<char*> pointers;
    explicit CStrings(const QStringList& list)
    {
        storage.reserve(size_t(list.size()));
        for (const QString& s : list)
            storage.push_back(s.toLocal8Bit());
        for (QByteArray& s : storage)
            pointers.push_back(s.data());
        pointers.push_back(nullptr);
    }
};

[[noreturn]] void childFail(int pipeFd, int code)
{
    const int e = errno;
    const int report[2] = {code, e};
    ssize_t ignored = ::write(pipeFd, report, sizeof(report));
    (void)ignored;
    _exit(127);
}

// In the child, still root: becomes `user` keeping CAP_NET_BIND_SERVICE alone. Raw
// system calls, so nothing but this thread's credentials is touched after fork.
// Returns the failing step (see the step names in spawn) or 0.
int becomeServiceUser(const UserIdentity& user)
{
    constexpr unsigned long bind = CAP_NET_BIND_SERVICE;
    // Nothing this process or its descendants exec can gain another capability.
    for (unsigned long cap = 0; cap < 64; ++cap) {
        if (cap != bind && prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) {
            if (errno == EINVAL)
                break; // past the last capability the kernel knows
            return 6;
        }
    }
    if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0)
        return 6;
    if (syscall(SYS_setgroups, user.groups.size(), user.groups.data()) != 0)
        return 2;
    if (syscall(SYS_setresgid, user.gid, user.gid, user.gid) != 0)
        return 2;
    if (syscall(SYS_setresuid, user.uid, user.uid, user.uid) != 0)
        return 3;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    data[0].effective = data[0].permitted = data[0].inheritable = 1u << bind;
    if (syscall(SYS_capset, &header, data) != 0)
        return 6;
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0
        || prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, bind, 0, 0) != 0)
        return 6;
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return 6;
    return 0;
}

} // namespace

UserIdentity UserIdentity::forPeer(uid_t uid, gid_t gid)
{
    UserIdentity identity{uid, gid, {gid}};
    passwd entry {};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return identity;
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    while (::getgrouplist(found->pw_name, gid, groups.data(), &count) < 0) {
        if (count <= int(groups.size()) || count > 65536)
            return identity;
        groups.resize(size_t(count));
    }
    groups.resize(size_t(count));
    identity.groups = std::move(groups);
    return identity;
}

std::expected<pid_t, QString> ChildReaper::spawn(const SpawnRequest& request, ExitHandler onExit)
{
    if (!request.endWithHelper)
        return spawnHere(request, std::move(onExit));
    std::call_once(m_spawnerOnce, [this] { m_spawner = std::make_unique<SerialQueue>(QStringLiteral("dev.zenk.ZenkHelper.spawn")); });
    std::expected<pid_t, QString> result = std::unexpected(QString());
    m_spawner->sync([&] { result = spawnHere(request, std::move(onExit)); });
    return result;
}

std::expected<pid_t, QString> ChildReaper::spawnHere(const SpawnRequest& request, ExitHandler onExit)
{
    if (request.argv.isEmpty() || !request.argv.first().startsWith(u'/'))
        return std::unexpected(QStringLiteral("no absolute executable path"));
    if (request.serviceUser && (request.serviceUser->uid == 0 || request.serviceUser->groups.empty()))
        return std::unexpected(QStringLiteral("a service never runs as root"));
    CStrings argv(request.argv);
    CStrings envp(request.environment);
    const QByteArray workingDirectory = request.workingDirectory.toLocal8Bit();

    int errorPipe[2];
    if (::pipe2(errorPipe, O_CLOEXEC) != 0)
        return std::unexpected(QStringLiteral("pipe: %1").arg(QString::fromLocal8Bit(strerror(errno))));
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);

    std::unique_lock lock(m_mutex);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        const QString reason = QString::fromLocal8Bit(strerror(errno));
        lock.unlock();
        ::close(errorPipe[0]);
        ::close(errorPipe[1]);
        if (devNull >= 0)
            ::close(devNull);
        return std::unexpected(QStringLiteral("fork: %1").arg(reason));
    }
    if (pid == 0) {
        // Child: async-signal-safe calls only.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigaction(SIGPIPE, &dfl, nullptr);
        if (request.newProcessGroup && setpgid(0, 0) != 0)
            childFail(errorPipe[1], 1);
        if (devNull >= 0)
            dup2(devNull, 0);
        if (!request.inheritOutput) {
            dup2(request.stdoutFd >= 0 ? request.stdoutFd : devNull, 1);
            dup2(request.stderrFd >= 0 ? request.stderrFd : devNull, 2);
        }
        if (request.gid) {
            if (setgroups(0, nullptr) != 0 || setgid(*request.gid) != 0)
                childFail(errorPipe[1], 2);
        }
        if (request.uid && setuid(*request.uid) != 0)
            childFail(errorPipe[1], 3);
        if (request.serviceUser) {
            if (const int step = becomeServiceUser(*request.serviceUser))
                childFail(errorPipe[1], step);
        }
        if (request.endWithHelper) {
            // After the credential changes, which clear the death signal.
            if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0)
                childFail(errorPipe[1], 7);
            if (getppid() != parent)
                _exit(127); // the helper ended before the signal was armed
        }
        // A service enters its folder as the user: what the user may not enter falls
        // back to "/" like a folder that does not exist.
        if (!workingDirectory.isEmpty() && chdir(workingDirectory.constData()) != 0
            && (!request.serviceUser || chdir("/") != 0))
            childFail(errorPipe[1], 4);
        syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
        execve(argv.pointers[0], argv.pointers.data(), envp.pointers.data());
        childFail(errorPipe[1], 5);
    }
    if (request.newProcessGroup)
        setpgid(pid, pid); // also from the parent, so the group exists when spawn returns
    ::close(errorPipe[1]);
    if (devNull >= 0)
        ::close(devNull);
    int report[2] = {0, 0};
    ssize_t n;
    do {
        n = ::read(errorPipe[0], report, sizeof(report));
    } while (n < 0 && errno == EINTR);
    ::close(errorPipe[0]);
    if (n > 0) {
        // The child could not exec and exits at once; reap it like any other.
        m_children.emplace(pid, Child{[](int) {}, false});
        static const char* steps[] = {"", "setpgid", "setgid", "setuid", "chdir", "exec", "capabilities", "death signal"};
        const int step = (report[0] >= 1 && report[0] <= 7) ? report[0] : 5;
        return std::unexpected(QStringLiteral("%1 %2: %3")
                                   .arg(QLatin1String(steps[step]), request.argv.first(),
                                        QString::fromLocal8Bit(strerror(report[1]))));
    }
    m_children.emplace(pid, Child{std::move(onExit), request.endGroupWithLeader && request.newProcessGroup});
    return pid;
}

void ChildReaper::reapAll()
{
    std::vector<std::pair<ExitHandler, int>> ended;
    {
        std::lock_guard lock(m_mutex);
        for (;;) {
            // Looked at first and reaped after: while the ended child is a zombie its id
            // still names its process group alone, so the group's rest can be killed
            // without any risk of reaching a process that got the id later.
            siginfo_t info{};
            if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid <= 0)
                break;
            const pid_t pid = info.si_pid;
            auto it = m_children.find(pid);
            if (it != m_children.end() && it->second.endGroup)
                ::kill(-pid, SIGKILL);
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) != pid)
                break;
            m_exempt.erase(pid);
            if (it == m_children.end())
                continue; // an adopted orphan
            ended.emplace_back(std::move(it->second.onExit), status);
            m_children.erase(it);
        }
    }
    for (auto& [handler, status] : ended) {
        if (handler)
            handler(status);
    }
}

bool ChildReaper::signalIfAlive(pid_t pid, int signal, bool processGroup)
{
    if (pid <= 1)
        return false;
    std::lock_guard lock(m_mutex);
    if (!m_children.contains(pid))
        return false;
    return ::kill(processGroup ? -pid : pid, signal) == 0;
}

bool ChildReaper::isAlive(pid_t pid)
{
    std::lock_guard lock(m_mutex);
    return m_children.contains(pid);
}

void ChildReaper::exempt(pid_t pid)
{
    std::lock_guard lock(m_mutex);
    m_exempt.insert(pid);
}

std::vector<pid_t> ChildReaper::liveChildren()
{
    // Known children plus adopted orphans (their parent is now the helper).
    std::vector<pid_t> result;
    std::lock_guard lock(m_mutex);
    const pid_t self = ::getpid();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool ok = false;
        const pid_t pid = pid_t(entry.toInt(&ok));
        if (!ok || m_exempt.contains(pid))
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        if (close < 0)
            continue;
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() > 1 && fields[1].toInt() == self)
            result.push_back(pid);
    }
    return result;
}

} // namespace zenk::helper
