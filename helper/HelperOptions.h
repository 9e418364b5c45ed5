#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <sys/types.h>

namespace zenk::helper {

// Daemon settings. Only the helper's own command line sets them; no client can.
//
//   ZenkHelper --daemon [--socket PATH] [--socket-uid UID] [--nginx PATH]
//              [--dnsmasq PATH] [--sudoers-file PATH] [--system-root PATH]
//              [--shared-dir PATH]
//
// --socket         listen here instead of the systemd socket / the default path
// --socket-uid     give the socket to this user (as the systemd socket unit does: that
//                  user and the group "zenk" when it exists, mode 0660; else 0600)
// --nginx/--dnsmasq  the executables that "monitor-process" may run
// --sudoers-file   the stale sudoers entry removed at start
// --system-root    read and change the files that route the local top-level domain
//                  (resolver drop-ins, /etc/hosts) under this folder instead of "/",
//                  and restart or reload no resolver
// --shared-dir     the parent of the users' folders of optional services
struct HelperOptions {
    QString socketPath;                 // empty: systemd's socket or the default path
    std::optional<uid_t> socketUid;
    QString nginxPath = QStringLiteral("/usr/sbin/nginx");
    QString dnsmasqPath = QStringLiteral("/usr/sbin/dnsmasq");
    QString sudoersFile = QStringLiteral("/etc/sudoers.d/zenk");
    QString systemRoot = QStringLiteral("/");
    QString sharedDir = QStringLiteral("/var/lib/zenk/services");

    // Parses the arguments after "--daemon"; on failure returns the offending argument.
    static std::optional<HelperOptions> parse(const QStringList& arguments, QString* offending);
};

} // namespace zenk::helper
