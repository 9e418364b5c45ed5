#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace zenk {

// The user's shell start-up files (rc files) and the blocks the application appends to
// them: the PATH line, one ini-scan-folder export per PHP version, the nvm lines.
//
// The shell comes from $SHELL. zsh reads ~/.zshrc in every interactive shell, so that
// one file is enough. bash reads different files for different shells: ~/.bashrc in an
// interactive shell that is not a login shell (an ordinary terminal window), and only
// the first of ~/.bash_profile, ~/.bash_login, ~/.profile that exists in a login shell.
// So bash users get both ~/.bashrc and the login file bash actually reads; when none of
// the three exists that is ~/.profile. ~/.bash_profile is never created: a new one would
// hide the user's ~/.profile from every login shell.
//
// A symbolic link is followed, so a start-up file kept in a dotfiles folder is edited
// in place and the link survives. Blocks are only appended, never removed, and never
// written twice to one file. Everything runs on the caller's thread.
class ShellStartupFile {
public:
    // The resolved start-up files, without duplicates (two names may link to one file);
    // none (after printing "Unsupported shell.") when the shell is neither bash nor zsh.
    static std::optional<QStringList> resolvedPaths();

    // Follows a symbolic link at `path` (one level, as the shell's own tools do); prints
    // "Error checking file attributes: <error>" and keeps `path` when it can't be read.
    static QString resolve(const QString& path, const QString& home);

    // The file's text; an empty text for a missing file; none (after printing why) when
    // it can't be read or is not UTF-8.
    static std::optional<QString> read(const QString& path);

    enum class AppendResult { Written, Skipped, Failed };

    // Appends "\n\n" + marker + "\n" + block to the file, or writes `block` alone as a
    // new file when there is none. Nothing is written when `skip(text)` says so (text is
    // empty for a missing file) or when the text already holds `block`. Failures print
    // "Failed to update the PATH variable in the shell configuration file: <error>".
    static AppendResult append(const QString& path, const QString& marker, const QString& block,
                               const std::function<bool(const QString& text)>& skip);
};

} // namespace zenk
