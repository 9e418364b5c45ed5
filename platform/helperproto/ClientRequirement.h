#pragma once

// A code requirement as our embedded lists write it: clauses joined by " and ":
//
//   identifier "dev.zenk.Zenk"                  the executable's ".info_plist" has this
//                                               CFBundleIdentifier
//   info [CFBundleVersion] >= "1.6.0"           and at least this CFBundleVersion
//   owner root                                  the file is owned by root and not
//                                               writable by group or others
//
// Test builds (-DZENK_TEST_BUILD=ON, which only the test scripts set) leave out
// "owner root": test executables live in the build tree.
// An unknown clause makes the whole text invalid: the helper then admits nobody.

#include "platform/helperproto/HelperVersion.h"

#include <QString>

#include <expected>
#include <optional>

namespace zenk {

struct ClientRequirement {
    QString identifier;
    std::optional<HelperVersion> minimumVersion;
    bool requireRootOwned = false;

    static std::expected<ClientRequirement, QString> parse(const QString& text);
    QString text() const;

    // Checks the open executable `fd` (for a peer: open("/proc/<pid>/exe")). On refusal
    // the error says why ("identifier dev.x does not match", ...).
    std::expected<void, QString> check(int fd) const;
    std::expected<void, QString> checkPath(const QString& path) const;
};

} // namespace zenk
