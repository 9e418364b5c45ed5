#pragma once

#include "platform/helperproto/HelperVersion.h"
#include "platform/helperproto/SharedConstants.h"

#include <QString>
#include <QStringList>

#include <expected>
#include <functional>

#include <sys/types.h>

namespace zenk::helper {

// Where the running helper's executable lies (/proc/self/exe).
std::expected<QString, QString> currentCodeLocation();

struct NewerVersionCheck {
    bool isNewer = false;
    HelperVersion current;
    HelperVersion other;
};
std::expected<NewerVersionCheck, QString> isHelperToolNewerVersion(const QString& path);

// The "update" route. Accepted only from a regular file owned by root and writable by
// nobody else, whose embedded identity names this helper's label, whose service list is
// byte for byte the running one's and whose version is newer. On success the file
// replaces the running executable (mode 0755, root:root) and `exitHelper` is called.
// Refusals log one "update failed: " line and return normally.
std::expected<void, QString> updateHelperTool(const QString& path, const std::function<void()>& exitHelper);

struct Uninstaller {
    enum class Error { notRunningFromBlessedLocation, systemctlFailure, notProcessId };

    // The route: starts "<self> uninstall <own pid>" (through systemd-run when systemd
    // manages the helper, so the stop of the service does not end it) and then ends the
    // helper through `exitHelper`.
    static std::expected<void, QString> uninstallFromXPC(const std::function<void()>& exitHelper);

    // "uninstall" [pid]: waits for pid (> 1) to end, then uninstalls. Returns the exit
    // status for main.
    static int uninstallFromCommandLine(const QStringList& arguments);
    static int uninstallAfterProcessExits(pid_t pid);
    static int uninstall();
};

} // namespace zenk::helper
