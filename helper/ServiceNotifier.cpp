#include "ServiceNotifier.h"

#include "ChildReaper.h"
#include "HelperLog.h"
#include "ProcessTable.h"

#include <QFileInfo>

#include <chrono>
#include <future>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace zenk::helper {

std::optional<NoticeTarget> NoticeTarget::forClient(pid_t pid, uid_t uid, gid_t gid)
{
    NoticeTarget target{uid, gid, {}};
    if (auto address = processEnvironmentValue(pid, "DBUS_SESSION_BUS_ADDRESS");
        address && !address->isEmpty() && address->size() < 1024 && !address->contains(u'\n')) {
        target.busAddress = *address;
        return target;
    }
    const QString standard = QStringLiteral("/run/user/%1/bus").arg(uid);
    if (QFileInfo::exists(standard)) {
        target.busAddress = QStringLiteral("unix:path=") + standard;
        return target;
    }
    return std::nullopt;
}

ServiceNotifier::ServiceNotifier(QString dbusSendPath)
    : m_dbusSend(std::move(dbusSendPath))
{
}

void ServiceNotifier::notifyAppOfService(const NoticeTarget& target, const QString& name, Status status)
{
    const QString method = status == Status::active ? QStringLiteral("ActivateService")
                                                    : QStringLiteral("DeactivateService");
    m_queue.async([this, target, method, name] { runNotification(target, method, name); });
}

void ServiceNotifier::runNotification(const NoticeTarget& target, const QString& method, const QString& name)
{
    int errPipe[2];
    if (::pipe2(errPipe, O_CLOEXEC) != 0)
        return;
    SpawnRequest request;
    request.argv = {m_dbusSend,
                    QStringLiteral("--session"),
                    QStringLiteral("--print-reply"),
                    QStringLiteral("--reply-timeout=5000"),
                    QStringLiteral("--dest=dev.zenk.Zenk"),
                    QStringLiteral("/dev/zenk/Zenk"),
                    QStringLiteral("dev.zenk.Zenk.") + method,
                    QStringLiteral("string:") + name};
    request.environment = {QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + target.busAddress,
                           QStringLiteral("PATH=/usr/bin:/bin"),
                           QStringLiteral("LANG=C.UTF-8")};
    request.workingDirectory = QStringLiteral("/");
    if (target.uid != 0) {
        request.uid = target.uid;
        request.gid = target.gid;
    }
    request.stderrFd = errPipe[1];
    auto done = std::make_shared<std::promise<int>>();
    auto finished = done->get_future();
    auto spawned = ChildReaper::shared().spawn(request, [done](int status) { done->set_value(terminationStatus(status)); });
    ::close(errPipe[1]);
    if (!spawned) {
        ::close(errPipe[0]);
        logLine(QStringLiteral("Error notifying Zenk API %1").arg(spawned.error()));
        return;
    }
    QByteArray errors;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(errPipe[0], buffer, sizeof(buffer))) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0 && errors.size() < 8192)
            errors.append(buffer, n);
    }
    ::close(errPipe[0]);
    if (finished.wait_for(std::chrono::seconds(15)) != std::future_status::ready) {
        ChildReaper::shared().signalIfAlive(*spawned, SIGKILL, false);
        logLine(QStringLiteral("Error notifying Zenk API {timed out}"));
        return;
    }
    const int status = finished.get();
    if (status != 0)
        logLine(QStringLiteral("Error notifying Zenk API {%1}").arg(QString::fromLocal8Bit(errors).trimmed()));
}

} // namespace zenk::helper
