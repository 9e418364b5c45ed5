#pragma once

#include <QString>

#include <expected>

#include <sys/types.h>

namespace zenk::helper {

// Each user's folder for optional services (their programs, configuration, data,
// credentials and sockets): {shared}/{uid}, owned by that user with mode 0700.
//
// {shared} (the helper's --shared-dir, default /var/lib/zenk/services) is root's with
// mode 0755 (or 0711) and reached through folders only root controls: nobody but root
// can create, rename or remove an entry in it, so no user can take another user's
// folder name. This makes {shared} (and missing folders above it) when needed and gives
// a root-owned {shared} of any other mode 0755 (an earlier installation made it 1777).
//
// The user's folder is made on first use. One that is already there must be a folder
// (not a link, never followed) owned by `uid` with mode 0700; anything else is refused
// with a text that says what is wrong and what to do: it is never chowned, chmodded or
// removed. Every check is made on the descriptor that was opened. The result is the
// folder's path.
std::expected<QString, QString> ensureUserServicesFolder(const QString& sharedDir, uid_t uid, gid_t gid);

} // namespace zenk::helper
