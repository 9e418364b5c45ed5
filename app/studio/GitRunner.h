#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace zenk {

// Runs git by argument vector (no shell) in a folder, with no terminal prompt and a
// deadline. Blocking: for background tasks only, never the orchestrator's thread.
class GitRunner {
public:
    GitRunner() = delete;

    static QString program();   // /usr/bin/git
    // The standard output when git exits with status 0, else none.
    static std::optional<QByteArray> run(const QString& folder, const QStringList& arguments, int timeoutMs = 60000);
    // None on success, else the first line of git's error output, "git <args> failed.",
    // or "Could not run git: <reason>" when it could not be started.
    static std::optional<QString> runForError(const QString& folder, const QStringList& arguments,
                                              int timeoutMs = 60000);
};

} // namespace zenk
