#pragma once

// The log viewer's value records. The logs tool reads the files; these hold what its
// answers say, and the text forms every view shares.

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>

namespace zenk {

struct StackFrame;

// One log file of a site as the tool lists it.
struct LogFile {
    // The tool's identifier, handed back to it unchanged; the viewer never interprets it.
    QString id;
    QString name;
    QString path;
    // Mebibytes (bytes / 1,048,576); 0 when the tool gives none.
    float size = 0;

    bool operator==(const LogFile&) const = default;
};

// The origin of an error in the site's code: the absolute file and its line.
struct LogOrigin {
    QString path;
    QString line;
    bool operator==(const LogOrigin&) const = default;
};

// One entry of a log file.
struct LogEntry {
    // datetime + level + SHA-1 of the message, with "<fileName>-" in front for entries
    // read across files: equal entries of one file share an id.
    QString id;
    QString level;      // as the tool spells it
    QString datetime;   // sorts chronologically as text
    QString message;
    QString context;        // compact JSON ("null" when missing)
    QString prettyContext;  // indented JSON, "\n" and "\/" escapes turned back
    QJsonObject contextData;  // the context's members when it is an object
    // The context when it is a plain string (or number, boolean); for an entry whose
    // context is structured, the entry's own text when the tool gives it ("raw").
    QString stringContext;
    std::optional<QString> fileName;  // set on entries of a read across files

    // One element of a read-log answer's "logs" array.
    static LogEntry fromJson(const QJsonValue& json, const std::optional<QString>& fileName = std::nullopt);

    // --- text forms ---
    // The message without an appended JSON context: cut before the first " {\"" that is
    // not at the very start (then trimmed); otherwise the message unchanged.
    QString messageKey() const;
    // stringContext when there is one, else "[datetime] level: message" and, unless the
    // context is empty ("", "null", "[]"), a line break and prettyContext.
    QString rawText() const;
    // The origin found in stringContext (" at /file.php:12)", an absolute path may hold
    // blanks), shown relative to the site
    // when it lies inside it: "app/Http/Kernel.php:12". None without an origin.
    std::optional<QString> originDisplay(const QString& sitePath) const;
    // The origin's absolute path and line; none for a relative path or no origin.
    std::optional<LogOrigin> originTarget() const;
    // Where stack traces are looked for: stringContext, else prettyContext.
    QString stackTraceSource() const;
    // The text after the first "[stacktrace]", trimmed; none when absent or empty.
    std::optional<QString> stackTraceText() const;
    // The Markdown form handed to coding agents and copied by the views.
    QString markdown(const std::optional<QString>& site, const std::optional<QString>& logFile,
                     const QString& sitePath) const;
    // The stack trace parsed into frames (empty without a trace).
    QList<StackFrame> stackFrames(const QString& sitePath) const;

    bool operator==(const LogEntry&) const = default;
};

// Entries of one level in the current read.
struct LevelCount {
    QString level;
    qint64 count = 0;
    bool operator==(const LevelCount&) const = default;
};

// One row of the entry list: an entry, or a group of identical entries.
struct LogRow {
    LogEntry entry;   // the first (newest) of the group
    qint64 count = 1;
    std::optional<QString> firstSeen;  // datetime of the oldest, when count >= 2

    // The row's time tooltip: "<count> occurrences between <firstSeen> and <datetime>", or
    // the datetime alone.
    QString occurrenceText() const;

    bool operator==(const LogRow&) const = default;
};

// Texts of JSON values as the decoders and the detail pane write them.
namespace logjson {
// A number as plain decimal text (integral values without a fraction), a string as
// itself, a boolean as "true"/"false", anything else "".
QString scalarText(const QJsonValue& value);
// Indented JSON (two-space indent, keys sorted, "[]" and "{}" for empty containers), no
// trailing line break. Scalars as JSON text ("null", numbers, quoted strings).
QString pretty(const QJsonValue& value);
// Compact JSON of a value; scalars as JSON text.
QString compact(const QJsonValue& value);
} // namespace logjson

} // namespace zenk

Q_DECLARE_METATYPE(zenk::LogFile)
Q_DECLARE_METATYPE(zenk::LogEntry)
