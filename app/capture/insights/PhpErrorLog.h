#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace zenk {

// One message that PHP's error_log() wrote, with the second PHP stamped on it.
struct PhpErrorLogEntry {
    qint64 at = 0;     // ms since the epoch
    QString message;   // its continuation lines joined with "\n"
    bool operator==(const PhpErrorLogEntry&) const = default;
};

// The error_log() messages of a piece of PHP's error log made of whole lines, in order.
// An entry is a line "[01-Mar-2026 08:00:03 UTC] message" (PHP writes the zone it uses)
// and the lines after it that start no entry. PHP's own diagnostics ("PHP Warning:  ...")
// and entries whose zone is unknown are left out.
QList<PhpErrorLogEntry> parsePhpErrorLog(const QByteArray& text);

// PHP's error log as the request insights follow it: each call reads what was appended
// since the last one (the last MiB the first time, at most the last 16 MiB of what was
// appended; from the start again when the file was replaced or shrank) and keeps the
// messages of the last ten minutes. Not thread-safe: the insights queue uses it alone.
class PhpErrorLog {
public:
    explicit PhpErrorLog(QString path);
    ~PhpErrorLog();
    PhpErrorLog(const PhpErrorLog&) = delete;
    PhpErrorLog& operator=(const PhpErrorLog&) = delete;

    // The messages stamped within [fromMs, toMs], the whole second of fromMs included.
    QList<PhpErrorLogEntry> linesBetween(qint64 fromMs, qint64 toMs);

    static constexpr qint64 keepMs = 600'000;
    static constexpr qint64 firstReadBytes = 1 << 20;
    static constexpr qint64 maxReadBytes = 16 << 20;

private:
    void readAppended();
    bool mayHaveChanged();
    void unwatchLinks();

    QString m_path;
    QByteArray m_fileName;   // the name the folder's events give it
    // A watch on the log's folder: while it has seen nothing happen to the file, the
    // file is not opened again (a unit closes every page).
    int m_watchFd = -1;
    int m_watch = -1;
    bool m_unwatched = false;
    std::optional<qint64> m_offset;
    quint64 m_inode = 0;
    QByteArray m_partial;   // the last line while it has no line break yet
    QList<PhpErrorLogEntry> m_entries;
    bool m_continuesPhpLine = false;   // the last line read belongs to a diagnostic left out
};

} // namespace zenk
