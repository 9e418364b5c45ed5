/*
 * Runs a PHP archive as a child process to find and read the logs of sites, and turns its JSON
 * answers into records. Each command takes the same path: a builder makes the argument list, run()
 * blocks until the process ends or its time is up, and a decoder reads the text. run() reports
 * failure as an empty string, which the decoders turn into no names, nullopt or an empty page.
 * readAcrossFiles() works on the LogsTool interface alone and merges the first pages of several
 * files.
 */
#include "capture/logs/LogsTool.h"

#include "core/Paths.h"
#include "platform/ChildDescriptors.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "runtimes/PhpConfigManager.h"
#include "runtimes/PhpConfigurationFile.h"
#include "runtimes/PhpVersion.h"

#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringDecoder>
#include <QTimeZone>

#include <algorithm>

namespace zenk {

namespace {

QJsonDocument parse(const QString& output)
{
    // Text that is not JSON, "" included, gives a null document whose object() is empty, so the
    // callers need no parse error.
    return QJsonDocument::fromJson(output.toUtf8());
}

// PHP's own diagnostics stay out of the answer. The tool needs only what PHP has built
// in, so PHP runs without its php.ini and so without the shared extensions it would load:
// loading them took longer than reading a large log's first page, and the debugger
// extension among them must not stop or slow a tool run by reaching for an IDE.
QStringList phpOptions(bool errorsToStandardError)
{
    QStringList options{QStringLiteral("-n"), QStringLiteral("-d"), QStringLiteral("error_reporting=E_ALL & ~E_DEPRECATED")};
    // With this option PHP writes its messages to standard error, which run() forwards, and not
    // between the JSON on standard output.
    if (errorsToStandardError)
        options << QStringLiteral("-d") << QStringLiteral("display_errors=stderr");
    return options;
}

} // namespace

std::optional<QString> logsPhpBinary()
{
    const auto path = phpBinaryPath(QStringLiteral("8.1"), QStringLiteral("8.5"));
    if (!path) {
        logLine(path.error().isEmpty() ? QStringLiteral("An unexpected error occurred.") : path.error());
        return std::nullopt;
    }
    return *path;
}

QString zenkPhpErrorLog()
{
    // The name is appended without a separator, so logPath() has to end with a slash.
    return Paths::logPath() + QStringLiteral("php-error.log");
}

QString logsTimeZone(const QString& phpVersion)
{
    // Each step below that finds nothing usable (no file, no setting, an unknown zone) falls
    // through to the system's zone at the end.
    const QString ini = PhpConfigManager::phpIniPath(phpVersion.isEmpty() ? currentPhpVersion() : phpVersion);
    if (QFileInfo(ini).isFile()) {
        if (const auto file = PhpConfigurationFile::open(ini)) {
            if (const auto value = file->value(QStringLiteral("date.timezone"))) {
                QString zone = value->value;
                // Takes off one pair of matching quotes: "Europe/Berlin" in quotes becomes the
                // bare name. The size check keeps a lone quote character from counting as both the
                // opening and the closing one.
                if (zone.size() >= 2 && (zone.startsWith(u'"') || zone.startsWith(u'\'')) && zone.endsWith(zone.front()))
                    zone = zone.mid(1, zone.size() - 2);
                if (!zone.isEmpty() && QTimeZone(zone.toUtf8()).isValid())
                    return zone;
            }
        }
    }
    return QString::fromUtf8(QTimeZone::systemTimeZoneId());
}

// For the error log, nullopt and an empty string differ: nullopt selects Zenk's own log, while an
// empty string stays empty and makes sharedArguments() leave the argument out.
LogsToolProcess::LogsToolProcess(QString pharPath, int timeoutMs, std::optional<QString> phpErrorLog)
    : m_pharPath(pharPath.isEmpty() ? Paths::resourcesDir() + QStringLiteral("/logs.phar") : std::move(pharPath))
    , m_timeoutMs(timeoutMs)
    , m_phpErrorLog(phpErrorLog ? *phpErrorLog : zenkPhpErrorLog())
{
}

QStringList LogsToolProcess::sharedArguments() const
{
    if (m_phpErrorLog.isEmpty())
        return {};
    return {QStringLiteral("phpErrorLog=") + m_phpErrorLog};
}

std::optional<QString> LogsToolProcess::phpBinary()
{
    return logsPhpBinary();
}

QStringList LogsToolProcess::checkForLogsArguments() const
{
    // PHP's own options must stand before the archive's path, because PHP passes whatever follows
    // the script on to the script.
    return phpOptions(true) + QStringList{m_pharPath, QStringLiteral("check-for-logs")} + sharedArguments();
}

QByteArray LogsToolProcess::checkForLogsInput(const QList<LogSite>& sites)
{
    QJsonObject object;
    for (const LogSite& site : sites)
        object.insert(site.name, site.path);  // a later site of the same name wins
    // Without sites this is still an empty JSON object and not empty bytes, so run() writes it to
    // the tool instead of attaching the null device.
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

QStringList LogsToolProcess::readLogsArguments(const QString& sitePath) const
{
    return phpOptions(false) + QStringList{m_pharPath, QStringLiteral("read-logs"), QStringLiteral("sitePath=") + sitePath}
           + sharedArguments();
}

QStringList LogsToolProcess::readLogArguments(const LogReadRequest& request) const
{
    // The request's fileName is not sent; readLog() gives it to the decoder, which puts it into
    // the entries. Zone and late counts are added only when asked for.
    return phpOptions(false)
           + QStringList{m_pharPath,
                         QStringLiteral("read-log"),
                         QStringLiteral("sitePath=") + request.sitePath,
                         QStringLiteral("logFile=") + request.logFile,
                         QStringLiteral("page=") + QString::number(request.page),
                         QStringLiteral("perPage=") + QString::number(request.perPage),
                         QStringLiteral("query=") + request.query,
                         QStringLiteral("levels=") + request.levels}
           + sharedArguments()
           + (request.timeZone.isEmpty() ? QStringList() : QStringList{QStringLiteral("timezone=") + request.timeZone})
           + (request.countsLater ? QStringList{QStringLiteral("counts=later")} : QStringList());
}

QString LogsToolProcess::run(const QString& phpBinary, const QStringList& arguments, const QByteArray& input) const
{
    reportBlockingWait("the logs tool");
    QProcess process;
    isolateChild(process);
    process.setProgram(phpBinary);
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The null device gives the child an immediate end of input, where an open pipe could keep it
    // waiting.
    if (input.isEmpty())
        process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted()) {
        logLine(QStringLiteral("The logs tool could not be started: ") + process.errorString());
        return QString();
    }
    if (!input.isEmpty()) {
        process.write(input);
        // Closing the channel marks the end of the JSON; a tool that reads its input to the end
        // would otherwise wait until the timeout.
        process.closeWriteChannel();
    }
    if (!process.waitForFinished(m_timeoutMs)) {
        process.kill();
        // Waits for the killed process to end, up to five seconds, so that QProcess is not
        // destroyed while its child still runs.
        process.waitForFinished(5000);
        logLine(QStringLiteral("The logs tool did not finish within %1 seconds and was stopped").arg(m_timeoutMs / 1000));
        return QString();
    }
    const QByteArray bytes = process.readAllStandardOutput();
    // Stateless makes a character cut off at the end of the output an error instead of a remainder
    // kept for a next call. The decoding happens on conversion to QString, so hasError() has to be
    // asked after that line.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return QString();
    return text.trimmed();
}

QSet<QString> LogsToolProcess::checkForLogs(const QList<LogSite>& sites, const QString& phpBinary)
{
    return decodeCheckForLogs(run(phpBinary, checkForLogsArguments(), checkForLogsInput(sites)));
}

std::optional<QList<LogFile>> LogsToolProcess::readLogs(const QString& sitePath, const QString& phpBinary)
{
    return decodeReadLogs(run(phpBinary, readLogsArguments(sitePath)));
}

LogPage LogsToolProcess::readLog(const LogReadRequest& request, const QString& phpBinary)
{
    return decodeReadLog(run(phpBinary, readLogArguments(request)), request.fileName);
}

LogPage readAcrossFiles(LogsTool& tool, const QString& phpBinary, const QString& sitePath, const QList<LogFile>& files,
                        const QString& query, const QString& levels, int perPage, int limit, const QString& timeZone,
                        bool countsLater)
{
    LogPage merged;
    QHash<QString, qint64> perLevel;
    QStringList levelOrder;
    for (const LogFile& file : files) {
        // The values are matched to LogReadRequest's fields by position, so a new or moved field
        // there must be followed here. The page is fixed at 1 for each file.
        const LogPage answer
            = tool.readLog({sitePath, file.id, 1, perPage, query, levels, file.name, timeZone, countsLater}, phpBinary);
        // One file with pending counts makes the whole merged answer pending.
        merged.countsPending = merged.countsPending || answer.countsPending;
        merged.entries += answer.entries;
        merged.total += answer.total;
        for (const LevelCount& count : answer.levelCounts) {
            // QHash has no order of its own, so levelOrder remembers first appearance. With error
            // 2 and info 1 from one file, then error 3 and warning 4 from the next, the result is
            // error 5, info 1, warning 4.
            if (!perLevel.contains(count.level))
                levelOrder.append(count.level);
            perLevel[count.level] += count.count;
        }
    }
    // The stable sort leaves entries with equal times in the order of the files and, within a
    // file, in the order the tool gave.
    std::stable_sort(merged.entries.begin(), merged.entries.end(),
                     [](const LogEntry& a, const LogEntry& b) { return a.datetime > b.datetime; });
    // Cutting after the sort drops the oldest entries: three files with 100 entries each and a
    // limit of 100 leave the newest 100 of 300. The total still counts those cut off.
    if (merged.entries.size() > limit)
        merged.entries.resize(limit);
    for (const QString& level : std::as_const(levelOrder))
        merged.levelCounts.append({level, perLevel.value(level)});
    return merged;
}

QSet<QString> decodeCheckForLogs(const QString& output)
{
    const QJsonDocument document = parse(output);
    QSet<QString> names;
    if (!document.isObject())
        return names;
    // Only the member names matter here; their values are ignored.
    for (const QString& key : document.object().keys())
        names.insert(key);
    return names;
}

std::optional<QList<LogFile>> decodeReadLogs(const QString& output)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(output.toUtf8(), &error);
    // A failed run arrives as "", which is a parse error, so nullopt stays distinct from the empty
    // list that a site without files gives.
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    QList<LogFile> files;
    for (const QJsonValue& element : document.array()) {
        const QJsonObject object = element.toObject();
        LogFile file;
        file.id = logjson::scalarText(object.value(QLatin1String("id")));
        file.name = logjson::scalarText(object.value(QLatin1String("name")));
        file.path = logjson::scalarText(object.value(QLatin1String("path")));
        // A missing size becomes 0. A float keeps about seven digits, so large sizes are rounded:
        // 16777217 becomes 16777216.
        file.size = float(object.value(QLatin1String("size")).toDouble(0));
        files.append(file);
    }
    return files;
}

LogPage decodeReadLog(const QString& output, const std::optional<QString>& fileName)
{
    // For an answer that is not an object each lookup below takes its default: no entries, total 0
    // and no next page.
    const QJsonObject object = parse(output).object();
    LogPage page;
    for (const QJsonValue& element : object.value(QLatin1String("logs")).toArray())
        page.entries.append(LogEntry::fromJson(element, fileName));
    page.total = object.value(QLatin1String("total")).toInteger(0);
    page.hasNextPage = object.value(QLatin1String("hasNextPage")).toBool(false);
    page.countsPending = object.value(QLatin1String("countsPending")).toBool(false);
    const QJsonObject levels = object.value(QLatin1String("levels")).toObject();
    // QJsonObject walks its members sorted by key, which sets the order of the counts. Each level
    // is itself an object: {"error": {"count": 3}} gives error with 3, and a level without a count
    // gives 0.
    for (auto it = levels.begin(); it != levels.end(); ++it)
        page.levelCounts.append({it.key(), it.value().toObject().value(QLatin1String("count")).toInteger(0)});
    return page;
}

} // namespace zenk
