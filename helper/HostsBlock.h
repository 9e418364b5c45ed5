#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <expected>
#include <functional>

#include <sys/types.h>

namespace zenk::helper {

// The helper's own block of the hosts file: the names of local sites, one line each, for
// systems whose resolver the helper cannot route the local top-level domain through. The
// block sits between two marker lines; every byte outside it belongs to the user and
// stays as it is. Each line names the user whose application sent it, so one user's list
// never replaces another's:
//
//   # BEGIN Zenk local sites (kept by ZenkHelper; removed when it is uninstalled)
//   127.0.0.1	alpha.test	# uid 1000
//   # END Zenk local sites
namespace hostsblock {

inline constexpr char beginMarker[] = "# BEGIN Zenk local sites (kept by ZenkHelper; removed when it is uninstalled)";
inline constexpr char endMarker[] = "# END Zenk local sites";

// `hosts` with the lines of `uid` in the block replaced by one line per name (sorted,
// each once). The names must have passed isLocalSiteHostName. Other users' lines keep
// their place; a block left without lines goes; a new block goes at the end. Fails when
// the file holds a block that does not end, or more than one.
std::expected<QByteArray, QString> withHostNames(const QByteArray& hosts, uid_t uid, const QStringList& names);

// `hosts` without the block (and its lines); the same failures.
std::expected<QByteArray, QString> withoutBlock(const QByteArray& hosts);

} // namespace hostsblock

// Applies `change` to the hosts file at `path` and writes the result when it differs. The
// file is read through a descriptor opened without following a link and checked there
// (a regular file); the new text goes to a new file beside it (same owner and mode) that
// replaces it by rename. Where the file is the root of a mount (a container's hosts file,
// a file bind-mounted over it), which no rename can replace, that same file is rewritten
// in place, and nothing is created beside it.
std::expected<void, QString> rewriteHostsFile(const QString& path,
                                              const std::function<std::expected<QByteArray, QString>(const QByteArray&)>& change);

} // namespace zenk::helper
