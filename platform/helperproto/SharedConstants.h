#pragma once

#include "platform/helperproto/HelperVersion.h"

#include <QString>

#include <expected>
#include <optional>

namespace zenk {

// Who the helper is and where it lives, computed from the embedded property lists.
// Linux places: the installed executable is /usr/local/libexec/zenk/<label>, its
// service unit /etc/systemd/system/<label>.service (with <label>.socket beside it),
// and the socket /run/zenk/<service name>.sock.
struct SharedConstants {
    struct Error {
        enum class Kind { missingMachServiceName, missingSMPrivilegedExecutables, readOrDecode };
        Kind kind = Kind::readOrDecode;
        QString description;
    };

    QString helperToolLabel;
    HelperVersion helperToolVersion;
    QString machServiceName;
    QString blessedPropertyListLocation; // "/etc/systemd/system/" + label + ".service"
    QString blessedLocation;             // "/usr/local/libexec/zenk/" + label
    std::optional<QString> bundledLocation; // application only: <dir of the app>/ZenkHelper

    // The application's variant: label from the app's own ".info_plist"
    // "SMPrivilegedExecutables" (first key), the rest from the bundled helper's lists.
    // `applicationExecutable` defaults to the running executable; `bundledHelper` to
    // the file "ZenkHelper" beside it.
    static std::expected<SharedConstants, Error> forApplication(const QString& applicationExecutable = {},
                                                                const QString& bundledHelper = {});
    // The helper's variant: both lists from the running executable (or `helperExecutable`).
    static std::expected<SharedConstants, Error> forHelper(const QString& helperExecutable = {});

    QString socketPath() const; // "/run/zenk/" + machServiceName + ".sock"
    // Whether a client of `clientSocket` talks to the installed helper (the same path,
    // links resolved): only then do the installed files say anything about its helper.
    bool isInstalledHelperSocket(const QString& clientSocket) const;
    QString socketUnitLocation() const; // "/etc/systemd/system/" + label + ".socket"
};

inline constexpr const char* applicationBundleIdentifier = "dev.zenk.Zenk";
inline constexpr const char* helperToolLabelDefault = "dev.zenk.ZenkHelper";
inline constexpr const char* defaultHelperSocketPath = "/run/zenk/dev.zenk.ZenkHelper.sock";

} // namespace zenk
