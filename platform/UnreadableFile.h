#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <expected>
#include <functional>

namespace zenk {

// A state file that did not parse: the user is told which file it was, what the
// application goes on with instead and where the file's bytes are kept, because the
// owner of the file would otherwise start from its defaults and overwrite it later.
struct UnreadableFile {
    QString path;      // the file that did not parse
    QString copyPath;  // where its bytes are kept; empty when they could not be kept
    QString reason;    // why it did not parse
    QString reset;     // what the application uses instead, as a sentence
    QString keepError; // why the bytes could not be kept, when they could not

    bool operator==(const UnreadableFile&) const = default;
};

// The name AppEvents carries after each new report (no user info).
inline const QString unreadableFileNotification = QStringLiteral("UnreadableFileNotification");

enum class KeepUnreadable {
    copy, // the file stays where it is until its owner writes it again
    move, // the file leaves its place, so its owner starts afresh
};

struct KeptFile {
    QString copyPath;
    bool reused = false; // an earlier copy already held the same bytes
};

// Keeps the file beside itself as "<path>.unreadable-<yyyyMMdd-HHmmss>" (local time),
// mode 0600. An earlier copy is never replaced: when that name is taken, "-2", "-3", ...
// follows the date. With `copy`, an earlier copy holding the same bytes is reused, so a
// file read again and again while it is broken is kept once. With `move`, each file
// `path + suffix` of `companions` ("-wal", "-shm") that exists goes along as the copy's
// path + suffix. Safe from any thread.
std::expected<KeptFile, QString> keepUnreadableFile(const QString& path, KeepUnreadable how,
                                                    const QStringList& companions = {});

// Writes the log line (naming the file, what was reset and where the copy is) and queues
// the report for the user's notice, then notifies AppEvents. A report of an earlier copy
// that was reused is made once per process.
void reportUnreadableFile(const UnreadableFile& file, bool reusedCopy = false);

// keepUnreadableFile, then reportUnreadableFile (also when the file could not be kept:
// the report says so and the file stays untouched). The copy's path, or the error.
std::expected<QString, QString> setAsideUnreadableFile(const QString& path, KeepUnreadable how,
                                                       const QString& reason, const QString& reset);

// For a writer about to replace `path`: when the file there does not parse
// (`whyNotParsed` gives the reason, or an empty text when it parses), it is kept as a
// copy and reported first. The error when it could not be kept: the writer must then
// leave the file alone. A missing file, or one that cannot be read, needs nothing.
std::expected<void, QString> keepUnparsedBeforeReplacing(const QString& path,
                                                         const std::function<QString(const QByteArray&)>& whyNotParsed,
                                                         const QString& reset);

// The bytes of a text state file when they are UTF-8 (an initial byte order mark
// dropped), else why they are not.
std::expected<QByteArray, QString> utf8Text(const QByteArray& bytes);

// The line the log gets for a report.
QString unreadableFileLogLine(const UnreadableFile& file);

// The reports no one has taken yet, oldest first; taking empties the queue. The user
// interface takes them once it can show them.
QList<UnreadableFile> takeUnreadableFileReports();

} // namespace zenk
