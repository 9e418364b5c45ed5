#include "HelperMain.h"

#include "AllowedCommands.h"
#include "ChildReaper.h"
#include "HelperLog.h"
#include "HelperOptions.h"
#include "HelperRoutes.h"
#include "LocalDomainRoute.h"
#include "MonitoredProcessManager.h"
#include "PolkitCheck.h"
#include "SelfUpdate.h"
#include "ServiceNotifier.h"
#include "SystemFiles.h"
#include "SystemTrustStore.h"
#include "XPCServer.h"

#include "platform/helperproto/HelperToolInfoPropertyList.h"
#include "platform/helperproto/SharedConstants.h"

#include <QDir>
#include <QFileInfo>

#include <chrono>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace zenk::helper {

namespace {

int g_shutdownFd = -1;
std::atomic<int> g_exitCode{0};

void requestExit(int code)
{
    g_exitCode = code;
    const uint64_t one = 1;
    ssize_t ignored = ::write(g_shutdownFd, &one, sizeof(one));
    (void)ignored;
}

QString usageText(const QString& executableName)
{
    return QStringLiteral("Usage: %1 <command>\n\nCommands:\n\tuninstall\tUnloads and deletes from disk this helper tool and configuration.\n")
        .arg(executableName);
}

// The socket systemd passed us (socket activation), or -1.
int systemdSocket()
{
    const QByteArray pid = qgetenv("LISTEN_PID");
    const QByteArray fds = qgetenv("LISTEN_FDS");
    if (pid.isEmpty() || fds.isEmpty() || pid.toLongLong() != ::getpid() || fds.toInt() < 1)
        return -1;
    const int fd = 3; // SD_LISTEN_FDS_START
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    return fd;
}

// Binds the socket at `path`. Owner and mode: with --socket-uid, that user and, when the
// group "zenk" exists, that group (0660, as the systemd socket unit gives it), else that
// user alone (0600); without it, root and the group "zenk" (0660), else root alone
// (0600). The peer check still applies to everyone who can connect.
int bindSocket(const QString& path, const HelperOptions& options, QString* error)
{
    const QByteArray local = path.toLocal8Bit();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (local.isEmpty() || size_t(local.size()) >= sizeof(address.sun_path)) {
        *error = QStringLiteral("socket path longer than %1 bytes: %2").arg(sizeof(address.sun_path) - 1).arg(path);
        return -1;
    }
    std::memcpy(address.sun_path, local.constData(), size_t(local.size()));
    QDir().mkpath(QFileInfo(path).absolutePath());

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(strerror(errno));
        return -1;
    }
    struct stat st {};
    if (::lstat(local.constData(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            *error = QStringLiteral("%1 exists and is not a socket").arg(path);
            ::close(fd);
            return -1;
        }
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
            *error = QStringLiteral("another helper listens at %1").arg(path);
            ::close(fd);
            return -1;
        }
        ::unlink(local.constData()); // stale
    }
    const mode_t previous = ::umask(0177);
    const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::umask(previous);
    if (bound != 0 || ::listen(fd, 64) != 0) {
        *error = QString::fromLocal8Bit(strerror(errno));
        ::close(fd);
        return -1;
    }
    if (options.socketUid) {
        const group* zenk = ::getgrnam("zenk");
        const passwd* user = ::getpwuid(*options.socketUid);
        const gid_t gid = zenk ? zenk->gr_gid : user ? user->pw_gid : gid_t(0);
        if (::chown(local.constData(), *options.socketUid, gid) != 0)
            logLine(QStringLiteral("could not give the socket to uid %1").arg(*options.socketUid));
        ::chmod(local.constData(), zenk ? 0660 : 0600);
    } else if (const group* zenk = ::getgrnam("zenk")) {
        if (::chown(local.constData(), 0, zenk->gr_gid) == 0)
            ::chmod(local.constData(), 0660);
    }
    return fd;
}

// A system program run by root with a fixed command line and a clean environment.
int runSystemCommand(const QStringList& argv)
{
    SpawnRequest request;
    request.argv = argv;
    request.environment = {QStringLiteral("PATH=/usr/sbin:/usr/bin:/sbin:/bin")};
    request.workingDirectory = QStringLiteral("/");
    const int status = runToEnd(request);
    if (status != 0)
        logLine(QStringLiteral("%1 ended with status %2").arg(argv.join(u' ')).arg(status));
    return status;
}

void logServerError(const QString& description)
{
    logLine(QStringLiteral("error: ") + description);
}

void reapFor(int signalFd, std::chrono::milliseconds budget)
{
    const auto deadline = std::chrono::steady_clock::now() + budget;
    while (!ChildReaper::shared().liveChildren().empty() && std::chrono::steady_clock::now() < deadline) {
        pollfd p{signalFd, POLLIN, 0};
        ::poll(&p, 1, 50);
        if (p.revents & POLLIN) {
            signalfd_siginfo info;
            while (::read(signalFd, &info, sizeof(info)) == sizeof(info)) {
            }
        }
        ChildReaper::shared().reapAll();
    }
}

int runDaemon(const HelperOptions& options, const HelperToolInfoPropertyList& info)
{
    // Orphaned descendants of monitored processes come back to the helper, so none is
    // left behind when it stops.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    ::signal(SIGPIPE, SIG_IGN);
    // Before any thread exists: every thread blocks these; the loop below reads them.
    sigset_t handled;
    sigemptyset(&handled);
    sigaddset(&handled, SIGCHLD);
    sigaddset(&handled, SIGTERM);
    sigaddset(&handled, SIGINT);
    sigaddset(&handled, SIGHUP);
    ::sigprocmask(SIG_BLOCK, &handled, nullptr);
    const int signalFd = ::signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);
    g_shutdownFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

    removeSudoersFile(options.sudoersFile);
    LocalDomainSystem localDomain{options.systemRoot, {}};
    if (localDomain.path(QStringLiteral("/")) == QLatin1String("/")) {
        localDomain.runCommand = [](const QStringList& argv) {
            SpawnRequest request;
            request.argv = argv;
            request.environment = {QStringLiteral("PATH=/usr/bin:/bin")};
            if (auto spawned = ChildReaper::shared().spawn(request, {}); !spawned)
                logLine(QStringLiteral("could not run %1: %2").arg(argv.join(u' '), spawned.error()));
        };
    }
    ensureLocalDomainRoute(localDomain);
    // update-ca-certificates runs wherever the store lies: on a test's root it is told to
    // keep to that root.
    const SystemTrustStore trustStore{options.systemRoot, &runSystemCommand};

    if (info.authorizedClients.isEmpty()) {
        logLine(QStringLiteral("error: the embedded info list names no authorized client"));
        return 1;
    }
    auto requirement = ClientRequirement::parse(info.authorizedClients.first());
    if (!requirement) {
        logLine(QStringLiteral("error: ") + requirement.error());
        return 1;
    }

    QString socketPath;
    int listenFd = options.socketPath.isEmpty() ? systemdSocket() : -1;
    if (listenFd < 0) {
        auto constants = SharedConstants::forHelper();
        socketPath = !options.socketPath.isEmpty() ? options.socketPath
                     : constants                  ? constants->socketPath()
                                                  : QString::fromLatin1(defaultHelperSocketPath);
        QString error;
        listenFd = bindSocket(socketPath, options, &error);
        if (listenFd < 0) {
            logLine(QStringLiteral("error: cannot listen: ") + error);
            return 1;
        }
    }
    logLine(QStringLiteral("listening on %1").arg(socketPath.isEmpty() ? QStringLiteral("the systemd socket") : socketPath));

    // Lives until the process ends; shell handlers and request threads refer to them.
    auto* notifier = new ServiceNotifier();
    auto* manager = new MonitoredProcessManager(MonitoredExecutables{options.nginxPath, options.dnsmasqPath}, *notifier);
    auto* commands = new AllowedCommands(*manager, &polkitAuthorizes);
    auto* server = new XPCServer(listenFd, *requirement);
    auto* routes = new HelperRoutes(*manager, *commands, options.sharedDir, info.version,
                                    HelperRoutes::Actions{&polkitAuthorizes,
                                                          [] { return Uninstaller::uninstallFromXPC([] { requestExit(0); }); },
                                                          [](const QString& path) {
                                                              return updateHelperTool(path, [] { requestExit(0); });
                                                          }});
    routes->setLocalDomainSystem(localDomain);
    routes->setSystemTrustStore(trustStore);
    routes->addTo(*server);
    server->setErrorHandler(logServerError);

    // The loop: connections, signals, and the end requested by update/uninstall.
    bool running = true;
    while (running) {
        pollfd fds[3] = {{listenFd, POLLIN, 0}, {signalFd, POLLIN, 0}, {g_shutdownFd, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents & POLLIN) {
            signalfd_siginfo info;
            while (::read(signalFd, &info, sizeof(info)) == sizeof(info)) {
                if (info.ssi_signo == SIGTERM || info.ssi_signo == SIGINT || info.ssi_signo == SIGHUP) {
                    logLine(QStringLiteral("received signal %1, stopping").arg(info.ssi_signo));
                    running = false;
                }
            }
            ChildReaper::shared().reapAll();
        }
        if (fds[2].revents & POLLIN)
            running = false;
        if (running && (fds[0].revents & POLLIN))
            server->acceptPending();
    }

    ::close(listenFd);
    if (!socketPath.isEmpty())
        ::unlink(socketPath.toLocal8Bit().constData());
    server->closeAll();
    // Monitored processes get TERM, then whatever is left (adopted orphans included)
    // gets KILL; every child is reaped before the helper ends.
    manager->shutdown();
    reapFor(signalFd, std::chrono::milliseconds(3000));
    for (pid_t pid : ChildReaper::shared().liveChildren()) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
    }
    reapFor(signalFd, std::chrono::milliseconds(3000));
    logLine(QStringLiteral("helper stopped"));
    std::fflush(stdout);
    ::_exit(g_exitCode.load());
}

} // namespace

int helperMain(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    logLine(QStringLiteral("starting helper tool - PID %1. PPID %2.").arg(::getpid()).arg(::getppid()));
    auto info = HelperToolInfoPropertyList::fromRunningExecutable();
    if (!info) {
        logLine(QStringLiteral("error: cannot read the embedded info list: ") + info.error());
        return 1;
    }
    logLine(QStringLiteral("version: ") + info->version.rawValue());

    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (!arguments.isEmpty()) {
        QStringList quoted;
        for (const QString& a : arguments)
            quoted << u'"' + a + u'"';
        logLine(QStringLiteral("run with arguments: [%1]").arg(quoted.join(QStringLiteral(", "))));
        if (arguments.first() == QLatin1String("uninstall"))
            return Uninstaller::uninstallFromCommandLine(arguments);
        if (arguments.first() == QLatin1String("--daemon")) {
            QString offending;
            auto options = HelperOptions::parse(arguments.mid(1), &offending);
            if (!options) {
                logLine(QStringLiteral("argument not recognized: ") + offending);
                return 0;
            }
            return runDaemon(*options, *info);
        }
        logLine(QStringLiteral("argument not recognized: ") + arguments.first());
        return 0;
    }
    if (::getppid() == 1)
        return runDaemon(HelperOptions{}, *info);

    auto location = currentCodeLocation();
    if (!location)
        return 1;
    const QByteArray usage = usageText(QFileInfo(*location).fileName()).toUtf8();
    std::fwrite(usage.constData(), 1, size_t(usage.size()), stdout);
    std::fflush(stdout);
    return 0;
}

} // namespace zenk::helper
