#pragma once

#include <QString>

#include <expected>

namespace zenk {

// The profiler's output folder of this user ({base}/spx): private to the user, so no
// other account can plant entries in it.
QString profilerDataPath();

// Empties the folder: every sub-folder with its contents, then every file directly in it;
// names that begin with "." stay, and so does the folder. Nothing is followed: a link is
// removed as a link, and a folder that is a link or is not owned by this user is refused
// before anything is deleted in it. A missing folder is nothing to do. Stops at the first
// entry that cannot be removed, naming it.
std::expected<void, QString> clearProfilerData(const QString& folder);

} // namespace zenk
