#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace zenk {

// The user's shell start-up file (rc file) and the blocks the application appends to
// it: the PATH line, one ini-scan-folder export per PHP version, the nvm lines.
//
// bash → ~/.bash_profile, zsh → ~/.zshrc (from $SHELL); any other shell gets nothing
// ("Unsupported shell."). A symbolic link is followed, so a start-up file kept in a
// dotfiles folder is edited in place and the link survives. Blocks are only appended,
// never removed, and never written twice. Everything runs on the caller's thread.
class ShellStartupFile {
public:
    // The resolved rc file, or none (after printing "Unsupported shell.") when the
    // shell is neither bash nor zsh.
    static std::optional<QString> resolvedPath();

    // Follows a symbolic link at `path` (one level, as the shell's own tools do); prints
    // "Error checking file attributes: <error>" and keeps `path` when it can't be read.
    static QString resolve(const QString& path, const QString& home);

    enum class AppendResult { Written, Skipped, Failed };

    // Appends "\n\n" + marker + "\n" + block to the file, or writes `block` alone as a
    // new file when there is none. Nothing is written when `skip(text)` says so (text is
    // empty for a missing file) or when the text already holds `block`. Failures print
    // "Failed to update the PATH variable in the shell configuration file: <error>".
    static AppendResult append(const QString& path, const QString& marker, const QString& block,
                               const std::function<bool(const QString& text)>& skip);
};

} // namespace zenk
