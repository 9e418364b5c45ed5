#pragma once

#include "platform/SerialQueue.h"
#include "platform/helperproto/Status.h"

#include <QString>

#include <optional>

#include <sys/types.h>

namespace zenk::helper {

// Where the notices about a monitored process go: the session bus of the user whose
// application started it.
struct NoticeTarget {
    uid_t uid = 0;
    gid_t gid = 0;
    QString busAddress; // DBUS_SESSION_BUS_ADDRESS of that application

    // Reads the bus address from /proc/<pid>/environ, else /run/user/<uid>/bus.
    static std::optional<NoticeTarget> forClient(pid_t pid, uid_t uid, gid_t gid);
};

// Tells the application that a monitored process became active or inactive by calling
// ActivateService / DeactivateService of "dev.zenk.Zenk" at "/dev/zenk/Zenk". The call is
// made by dbus-send in a child that runs as the target user (never as root on a user's
// bus); the service name is an argument, never code. Notices go out one at a time in
// the order they were made.
class ServiceNotifier {
public:
    explicit ServiceNotifier(QString dbusSendPath = QStringLiteral("/usr/bin/dbus-send"));

    void notifyAppOfService(const NoticeTarget& target, const QString& name, Status status);

private:
    void runNotification(const NoticeTarget& target, const QString& method, const QString& name);

    QString m_dbusSend;
    SerialQueue m_queue{QStringLiteral("dev.zenk.ZenkHelper.notices")};
};

} // namespace zenk::helper
