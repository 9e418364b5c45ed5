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

// The "update" route. The file is opened once, component by component without following
// symbolic links (openTrustedFile with root as the owner): a regular file owned by root
// and writable by nobody else, in folders only root controls. Every check and the copy
// read that one descriptor. It must carry this helper's label, the running one's service
// list byte for byte and a newer version. On success its bytes replace the running
// executable (mode 0755, root:root) and `exitHelper` is called. A refusal logs one
// "update failed: " line and is returned as that line (with the file check's reason
// where there is one): nothing was replaced.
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

    // Without systemd the install script starts the helper itself and records its pid in
    // `pidFile`: ends that process (TERM, then KILL after `timeoutMs`) when it still runs
    // `executable` (a pid reused by another program is left alone) and is not this
    // process, then removes the pid file. The error names what could not be done.
    static std::expected<void, QString> stopStartedHelper(const QString& pidFile, const QString& executable,
                                                          int timeoutMs = 15000);
};

} // namespace zenk::helper
