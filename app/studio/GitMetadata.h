#pragma once

#include <QString>

#include <optional>

namespace zenk {

// Small readers of a working folder's git metadata, straight from the files (no git
// process): cheap enough for every session update. Safe on any thread.
class GitMetadata {
public:
    GitMetadata() = delete;

    // The git directory of the working folder: "<path>/.git" when it is a directory; the
    // target of a "gitdir:" file (a linked worktree), absolute or resolved against path.
    static std::optional<QString> gitDirectory(const QString& path);
    // The checked-out branch ("refs/heads/" dropped; another symbolic ref whole), or the
    // first 7 characters of a detached HEAD's commit.
    static std::optional<QString> currentBranch(const QString& path);
    // The directory holding the shared refs ("commondir" of a linked worktree).
    static QString commonDirectory(const QString& gitDir);
    // Whether HEAD names an existing commit: a loose ref, a packed ref, a detached id, or
    // reftable storage.
    static bool headHasCommit(const QString& path);
};

} // namespace zenk
