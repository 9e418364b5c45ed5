#pragma once

#include "capture/logs/LogRecords.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace zenk {

// A site as the tool needs it: its name and folder.
struct LogSite {
    QString name;
    QString path;
    bool operator==(const LogSite&) const = default;
};

// One "read-log" request. `fileName` is set for reads across files: it goes into each
// entry and its id.
struct LogReadRequest {
    QString sitePath;
    QString logFile;  // the file's id, as the tool gave it
    int page = 1;
    int perPage = 100;
    QString query;
    QString levels;   // selected level names sorted and joined with ",", or ""
    std::optional<QString> fileName;
    // The zone the site's PHP writes times in (logsTimeZone), or "" for the tool's own.
    QString timeZone{};
    // The page may come before its counts: a large file's first reading answers from the
    // file's end at once and leaves the counting to a read without this.
    bool countsLater = false;
    bool operator==(const LogReadRequest&) const = default;
};

// One decoded "read-log" answer.
struct LogPage {
    QList<LogEntry> entries;
    qint64 total = 0;
    bool hasNextPage = false;
    QList<LevelCount> levelCounts;  // in the answer's member order
    // The answer holds the page alone (asked with `countsLater`): `total` and
    // `levelCounts` are not known yet; `hasNextPage` is.
    bool countsPending = false;
};

// What the log viewer asks of the logs tool. The viewer calls it on its fetch queue only;
// every call blocks while the tool runs.
class LogsTool {
public:
    virtual ~LogsTool() = default;

    // The PHP that runs the tool, or none (the reason is printed).
    virtual std::optional<QString> phpBinary() = 0;
    // The names of the given sites that have logs.
    virtual QSet<QString> checkForLogs(const QList<LogSite>& sites, const QString& phpBinary) = 0;
    // A site's log files in display order; none when the answer is not valid JSON.
    virtual std::optional<QList<LogFile>> readLogs(const QString& sitePath, const QString& phpBinary) = 0;
    // One page of one file.
    virtual LogPage readLog(const LogReadRequest& request, const QString& phpBinary) = 0;
};

// The real tool: {resources}/logs.phar run by the newest installed PHP from 8.5 down to 8.1.
// Every run is a program with an argument list, never a shell line, so a search text or a
// path reaches the tool exactly as written.
class LogsToolProcess : public LogsTool {
public:
    // `pharPath` defaults to the shipped resource; `timeoutMs` bounds one run (a run that
    // takes longer is killed and counts as an empty answer). `phpErrorLog` is the PHP
    // error log every site writes to, which the tool lists with each site's files:
    // Zenk's own (zenkPhpErrorLog) unless given; an empty path lists none.
    explicit LogsToolProcess(QString pharPath = {}, int timeoutMs = 120000,
                             std::optional<QString> phpErrorLog = std::nullopt);

    std::optional<QString> phpBinary() override;
    QSet<QString> checkForLogs(const QList<LogSite>& sites, const QString& phpBinary) override;
    std::optional<QList<LogFile>> readLogs(const QString& sitePath, const QString& phpBinary) override;
    LogPage readLog(const LogReadRequest& request, const QString& phpBinary) override;

    QString pharPath() const { return m_pharPath; }

    // The argument lists of the three commands (after the PHP binary).
    QStringList checkForLogsArguments() const;
    // What check-for-logs reads on its standard input: the sites as a JSON object
    // {name: folder} (a later site of the same name wins). Thousands of sites do not fit
    // into one argument.
    static QByteArray checkForLogsInput(const QList<LogSite>& sites);
    QStringList readLogsArguments(const QString& sitePath) const;
    QStringList readLogArguments(const LogReadRequest& request) const;

    // The tool's standard output, trimmed; "" when it could not run, did not finish in
    // time or wrote text that is not UTF-8. Standard error goes to the application's;
    // `input` is its standard input (none when empty).
    QString run(const QString& phpBinary, const QStringList& arguments, const QByteArray& input = {}) const;

private:
    QStringList sharedArguments() const;

    QString m_pharPath;
    int m_timeoutMs;
    QString m_phpErrorLog;
};

// The PHP binary for the tool: newest installed from 8.5 down to 8.1; prints the reason
// and gives none when there is no such PHP.
std::optional<QString> logsPhpBinary();

// {base}/Log/php-error.log: where Zenk's php.ini sends error_log() and PHP's warnings.
QString zenkPhpErrorLog();

// The zone PHP writes log times in for a site of this PHP version ("" for the active
// version): date.timezone of Zenk's php.ini of that version when it names a known zone,
// else the system's zone.
QString logsTimeZone(const QString& phpVersion);

// A read across a site's files (the timeline, a search, the command-line tool): page 1
// of every file with the search text and levels, the entries merged newest first and cut
// to `limit`, each carrying its file's name; the totals and level counts summed over the
// files, the counts in the order their levels first came. With `countsLater` each file's
// page may come before its counts; the merged page then says its counts are pending and
// its total and counts hold only those of the files that gave them.
LogPage readAcrossFiles(LogsTool& tool, const QString& phpBinary, const QString& sitePath, const QList<LogFile>& files,
                        const QString& query, const QString& levels, int perPage, int limit,
                        const QString& timeZone = {}, bool countsLater = false);

// Decoders of the tool's answers (the trimmed standard output).
QSet<QString> decodeCheckForLogs(const QString& output);
std::optional<QList<LogFile>> decodeReadLogs(const QString& output);
LogPage decodeReadLog(const QString& output, const std::optional<QString>& fileName);

} // namespace zenk
