#include "SelfUpdate.h"

#include "ChildReaper.h"
#include "HelperLog.h"
#include "LocalDomainRoute.h"
#include "SystemTrustStore.h"
#include "TrustedFile.h"

#include "platform/SaveFile.h"
#include "platform/helperproto/EmbeddedPropertyList.h"
#include "platform/helperproto/HelperToolInfoPropertyList.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zenk::helper {

std::expected<QString, QString> currentCodeLocation()
{
    const QString path = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    if (path.isEmpty())
        return std::unexpected(QStringLiteral("code location not retrievable"));
    return path;
}

std::expected<NewerVersionCheck, QString> isHelperToolNewerVersion(const QString& path)
{
    auto current = HelperToolInfoPropertyList::fromRunningExecutable();
    if (!current)
        return std::unexpected(current.error());
    auto other = HelperToolInfoPropertyList::fromExecutable(path);
    if (!other)
        return std::unexpected(other.error());
    return NewerVersionCheck{current->version < other->version, current->version, other->version};
}

namespace {

// The whole file behind `fd`, read from its start.
std::expected<QByteArray, QString> readWhole(int fd, off_t size)
{
    constexpr off_t limit = off_t(512) * 1024 * 1024;
    if (size <= 0 || size > limit)
        return std::unexpected(QStringLiteral("unexpected file size %1").arg(qint64(size)));
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    off_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, bytes.data() + done, size_t(size - done), done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::unexpected(QStringLiteral("short read of the new helper"));
        done += n;
    }
    return bytes;
}

} // namespace

std::expected<void, QString> updateHelperTool(const QString& path, const std::function<void()>& exitHelper)
{
    // Each refusal is logged with its "update failed: " line and returned, so the caller
    // learns that nothing was replaced and why.
    auto refuse = [](const QString& reason) -> std::expected<void, QString> {
        logLine(QStringLiteral("update failed: ") + reason);
        return std::unexpected(QStringLiteral("update failed: ") + reason);
    };
    // 1. Who made the file: only root may have written it, and only root may change
    // what the path names. Everything below reads this one descriptor.
    auto file = openTrustedFile(path, TrustedOwner{0});
    if (!file) {
        logLine(QStringLiteral("update refused: ") + file.error());
        logLine(QStringLiteral("update failed: security requirements not met"));
        return std::unexpected(QStringLiteral("update failed: security requirements not met: ") + file.error());
    }
    const int fd = file->fd.get();
    auto ownInfo = HelperToolInfoPropertyList::fromRunningExecutable();
    if (!ownInfo)
        return refuse(ownInfo.error());
    auto otherInfo = HelperToolInfoPropertyList::fromExecutable(fd);
    if (!otherInfo || otherInfo->bundleIdentifier != ownInfo->bundleIdentifier)
        return refuse(QStringLiteral("security requirements not met"));
    // 2. The same service description, byte for byte.
    auto ownLaunchd = readOwnEmbeddedPropertyList(EmbeddedList::launchd);
    if (!ownLaunchd)
        return refuse(ownLaunchd.error());
    auto otherLaunchd = readEmbeddedPropertyList(fd, EmbeddedList::launchd);
    if (!otherLaunchd)
        return refuse(otherLaunchd.error());
    if (*ownLaunchd != *otherLaunchd)
        return refuse(QStringLiteral("launchd property list has changed"));
    // 3. Newer only.
    const NewerVersionCheck newer{ownInfo->version < otherInfo->version, ownInfo->version, otherInfo->version};
    if (!newer.isNewer)
        return refuse(QStringLiteral("not a newer version. current: %1, other: %2.")
                          .arg(newer.current.description(), newer.other.description()));
    // 4. Replace the running executable atomically, keeping it root's and 0755.
    auto bytes = readWhole(fd, file->status.st_size);
    if (!bytes)
        return refuse(bytes.error());
    auto location = currentCodeLocation();
    if (!location)
        return refuse(location.error());
    const auto mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
        | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
    if (auto saved = saveToFile(*location, *bytes, mode); !saved)
        return refuse(saved.error());
    if (::chown(location->toLocal8Bit().constData(), 0, 0) != 0)
        logLine(QStringLiteral("update: could not give %1 to root").arg(*location));
    logLine(QStringLiteral("update succeeded: current version %1 exiting...").arg(newer.current.description()));
    exitHelper();
    return {};
}

std::expected<void, QString> Uninstaller::uninstallFromXPC(const std::function<void()>& exitHelper)
{
    logLine(QStringLiteral("uninstall requested, PID %1").arg(::getpid()));
    auto location = currentCodeLocation();
    if (!location)
        return std::unexpected(location.error());
    const QString pid = QString::number(::getpid());
    SpawnRequest request;
    const bool underSystemd = !qEnvironmentVariableIsEmpty("INVOCATION_ID") && QFileInfo::exists(QStringLiteral("/usr/bin/systemd-run"));
    if (underSystemd) {
        request.argv = {QStringLiteral("/usr/bin/systemd-run"), QStringLiteral("--quiet"), QStringLiteral("--collect"),
                        QStringLiteral("--unit=dev.zenk.ZenkHelper-uninstall"), *location, QStringLiteral("uninstall"), pid};
    } else {
        request.argv = {*location, QStringLiteral("uninstall"), pid};
    }
    request.environment = {QStringLiteral("PATH=/usr/sbin:/usr/bin:/sbin:/bin")};
    request.workingDirectory = QStringLiteral("/");
    request.inheritOutput = true;
    auto spawned = ChildReaper::shared().spawn(request, {});
    if (!spawned)
        return std::unexpected(spawned.error());
    ChildReaper::shared().exempt(*spawned);
    logLine(QStringLiteral("about to exit..."));
    exitHelper();
    return {};
}

int Uninstaller::uninstallFromCommandLine(const QStringList& arguments)
{
    if (arguments.size() == 1)
        return uninstall();
    static const QRegularExpression int32(QRegularExpression::anchoredPattern(QStringLiteral("[+-]?[0-9]+")));
    bool ok = false;
    const QString& text = arguments[1];
    const qlonglong value = int32.match(text).hasMatch() ? text.toLongLong(&ok) : 0;
    if (!ok || value < INT32_MIN || value > INT32_MAX) {
        logLine(QStringLiteral("uninstall failed: notProcessId(\"%1\")").arg(text));
        return 1;
    }
    // 0, 1 and negative ids would address process groups or every process.
    if (value <= 1) {
        logLine(QStringLiteral("uninstall failed: process id %1 is not a single process").arg(value));
        return 1;
    }
    return uninstallAfterProcessExits(pid_t(value));
}

int Uninstaller::uninstallAfterProcessExits(pid_t pid)
{
    const pid_t self = ::getpid();
    while (::kill(pid, 0) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        logLine(QStringLiteral("PID %1 waited 50ms for PID %2").arg(self).arg(pid));
    }
    logLine(QStringLiteral("PID %1 done waiting for PID %2").arg(self).arg(pid));
    return uninstall();
}

static int runAndWait(const QStringList& argv)
{
    SpawnRequest request;
    request.argv = argv;
    request.environment = {QStringLiteral("PATH=/usr/sbin:/usr/bin:/sbin:/bin")};
    request.workingDirectory = QStringLiteral("/");
    return runToEnd(request);
}

// Every user's local authority leaves the system's trust store, and the user's NSS
// databases, where the application put it beside; failures are logged, the uninstall goes on.
static void removeLocalAuthorities()
{
    auto removed = removeEveryLocalAuthority(SystemTrustStore{QStringLiteral("/"), &runAndWait});
    if (!removed) {
        logLine(QStringLiteral("uninstall: the local authorities are not all removed: ") + removed.error());
        return;
    }
    logLine(QStringLiteral("local authorities removed from the system's trust store: %1").arg(removed->size()));
    const QString certutil = QStringLiteral("/usr/bin/certutil");
    if (removed->isEmpty())
        return;
    if (!QFileInfo(certutil).isExecutable()) {
        logLine(QStringLiteral("uninstall: %1 is missing: the users' browsers keep the local authorities").arg(certutil));
        return;
    }
    const auto asUser = [](uid_t uid, const UserAccount& account, const QStringList& argv) {
        SpawnRequest request;
        request.argv = argv;
        request.environment = {QStringLiteral("PATH=/usr/bin:/bin"), QStringLiteral("HOME=") + account.home};
        request.workingDirectory = QStringLiteral("/");
        request.uid = uid;
        request.gid = account.gid;
        return runToEnd(request);
    };
    for (const QString& failure : removeFromUsersNssDatabases(*removed, certutil, &passwordDatabaseAccount, asUser))
        logLine(QStringLiteral("uninstall: ") + failure);
}

static void runAndWaitIgnoringStatus(const QStringList& argv)
{
    runAndWait(argv);
}

std::expected<void, QString> Uninstaller::stopStartedHelper(const QString& pidFile, const QString& executable, int timeoutMs)
{
    QFile file(pidFile);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected(QStringLiteral("cannot read %1: %2").arg(pidFile, file.errorString()));
    bool ok = false;
    const qint64 pid = QString::fromLatin1(file.read(32)).trimmed().toLongLong(&ok);
    file.close();
    if (ok && pid > 1 && pid != ::getpid()) {
        // Only the helper itself: a pid the system gave to another program since is not ours.
        const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
        if (exe == executable || exe == executable + QStringLiteral(" (deleted)")) {
            ::kill(pid_t(pid), SIGTERM);
            QElapsedTimer waited;
            waited.start();
            while (::kill(pid_t(pid), 0) == 0 && QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget() == exe) {
                if (waited.elapsed() > timeoutMs) {
                    ::kill(pid_t(pid), SIGKILL);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
    }
    if (!QFile::remove(pidFile) && QFileInfo::exists(pidFile))
        return std::unexpected(QStringLiteral("cannot delete %1").arg(pidFile));
    return {};
}

int Uninstaller::uninstall()
{
    auto constants = SharedConstants::forHelper();
    if (!constants) {
        logLine(QStringLiteral("uninstall failed: ") + constants.error().description);
        return 1;
    }
    auto location = currentCodeLocation();
    if (!location) {
        logLine(QStringLiteral("uninstall failed: ") + location.error());
        return 1;
    }
    if (*location != constants->blessedLocation) {
        logLine(QStringLiteral("uninstall failed: notRunningFromBlessedLocation(%1)").arg(*location));
        return 1;
    }
    const QString socketUnit = constants->helperToolLabel + QStringLiteral(".socket");
    const QString serviceUnit = constants->helperToolLabel + QStringLiteral(".service");
    // The same test as the install script's: without systemd the script started the
    // helper itself, so there is no unit to disable but a process and its pid file.
    const bool underSystemd = QFileInfo(QStringLiteral("/run/systemd/system")).isDir();
    if (underSystemd) {
        logLine(QStringLiteral("about to wait for systemctl..."));
        const int status = runAndWait({QStringLiteral("/usr/bin/systemctl"), QStringLiteral("disable"), QStringLiteral("--now"),
                                       socketUnit, serviceUnit});
        if (status != 0) {
            logLine(QStringLiteral("uninstall failed: systemctlFailure(%1)").arg(status));
            return 1;
        }
        logLine(QStringLiteral("unloaded from systemctl"));
    } else {
        const QString pidFile = QFileInfo(constants->socketPath()).path() + QLatin1Char('/') + constants->helperToolLabel
                                + QStringLiteral(".pid");
        if (auto stopped = stopStartedHelper(pidFile, constants->blessedLocation); !stopped) {
            logLine(QStringLiteral("uninstall failed: ") + stopped.error());
            return 1;
        }
        QFile::remove(constants->socketPath());
        logLine(QStringLiteral("systemd is not running: the helper the install script started is stopped"));
    }
    // What routed the local top-level domain goes with the helper.
    if (auto restored = restoreLocalDomainRoute(LocalDomainSystem{QStringLiteral("/"), &runAndWaitIgnoringStatus}); !restored)
        logLine(QStringLiteral("uninstall: the local domain's entries are not all removed: ") + restored.error());
    else
        logLine(QStringLiteral("local domain entries removed"));
    removeLocalAuthorities();
    for (const QString& unit : {constants->blessedPropertyListLocation, constants->socketUnitLocation()}) {
        if (QFileInfo::exists(unit) && !QFile::remove(unit)) {
            logLine(QStringLiteral("uninstall failed: cannot delete %1").arg(unit));
            return 1;
        }
    }
    logLine(QStringLiteral("property list deleted"));
    if (underSystemd)
        runAndWait({QStringLiteral("/usr/bin/systemctl"), QStringLiteral("daemon-reload")});
    if (!QFile::remove(constants->blessedLocation)) {
        logLine(QStringLiteral("uninstall failed: cannot delete %1").arg(constants->blessedLocation));
        return 1;
    }
    logLine(QStringLiteral("helper tool deleted"));
    logLine(QStringLiteral("uninstall completed, exiting..."));
    return 0;
}

} // namespace zenk::helper
