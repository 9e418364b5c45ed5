#pragma once

#include "UniqueFd.h"

#include <QByteArray>
#include <QString>

#include <expected>

#include <sys/stat.h>
#include <sys/types.h>

namespace zenk::helper {

// Who may control a file the helper acts on, and everything on the way to it.
//
// Every folder from "/" down must be owned by root or `owner`, and writable by nobody
// else unless its sticky bit is set (then others cannot rename or remove what is in
// it). The file must be a regular file owned by `owner` and writable by nobody else.
// So once checked, only root and `owner` can change what the path names.
struct TrustedOwner {
    uid_t owner = 0;
};

struct TrustedFile {
    UniqueFd fd;        // open for reading
    struct stat status; // of that descriptor
};

// Opens `path` one component at a time from "/" without following any symbolic link
// and checks each descriptor as above: the file checked is the file opened. `path` must
// be absolute with no "." or ".." components. The error says which part failed.
std::expected<TrustedFile, QString> openTrustedFile(const QString& path, TrustedOwner rule);

// The same walk for a folder: every folder from "/" down to `path` itself is checked as
// above. With `createMissing`, a missing folder on the way is made (owned by the helper,
// mode 0755) and then checked like the others. The descriptor is an O_PATH one.
std::expected<UniqueFd, QString> openTrustedFolder(const QString& path, TrustedOwner rule, bool createMissing = false);

// Writes all of `bytes` at the start of the file behind `fd` (retrying short writes and
// interruptions). False on any error.
bool writeFromStart(int fd, const QByteArray& bytes);

} // namespace zenk::helper
