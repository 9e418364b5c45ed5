#pragma once

#include <QString>

namespace zenk::helper {

// Removes the stale sudoers entry of older installs; every error is ignored.
void removeSudoersFile(const QString& path);

// Routes look-ups under the test top-level domain to the local dnsmasq: a
// systemd-resolved drop-in written when it is missing and never rewritten. Without
// resolved (and without a redirected path) it is logged and skipped.
void ensureResolverFile(const QString& path, bool redirected);

} // namespace zenk::helper
