// A site's log entries on the terminal, read by the logs tool the Logs window runs
// (the same files, formats and levels), newest entries last.
#include "ApiCommands.h"
#include "ShippedResources.h"

#include "capture/logs/LogLevel.h"
#include "capture/logs/LogsTool.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace zenk::cli {

namespace {

// Used when --limit isn't given at all.
constexpr int kDefaultLimit = 20;
// A larger --limit is lowered to this without a message: --limit=5000 asks the tool for 1000
// entries.
constexpr int kMaxLimit = 1000;

QString usageText()
{
    return QStringLiteral("Usage: zenk logs:read [--level=<level>] [--search=<text>] [--limit=<n>] [--site=<folder>] [--json]");
}

} // namespace

// Each failure prints one message through err() and returns 1, while a site with no log files or
// no matching entries still returns 0. The options are checked before PHP and the tool are looked
// up, so a mistyped folder is reported first.
int cmdLogsRead(const Arguments &a)
{
    QString site = QDir::currentPath();
    if (a.has(QStringLiteral("site"))) {
        const QFileInfo folder(a.option(QStringLiteral("site")));
        if (!folder.isDir()) {
            err(QStringLiteral("No such folder: ") + a.option(QStringLiteral("site")));
            return 1;
        }
        site = folder.absoluteFilePath();
    }
    int limit = kDefaultLimit;
    if (a.has(QStringLiteral("limit"))) {
        bool ok = false;
        // `ok` turns false for text, an empty value or a number too large for int. Those, zero and
        // negatives get the usage line.
        limit = a.option(QStringLiteral("limit")).toInt(&ok);
        if (!ok || limit < 1) {
            err(usageText());
            return 1;
        }
        limit = std::min(limit, kMaxLimit);
    }
    const QString level = a.option(QStringLiteral("level"));
    const QStringList levels = levelsAtLeast(level);

    const auto php = logsPhpBinary();
    if (!php) {
        err(QStringLiteral("Zenk has no PHP from 8.1 to 8.5 installed to read the logs with."));
        return 1;
    }
    LogsToolProcess tool(shippedResourcesDir() + QStringLiteral("/logs.phar"));
    // Checked before the tool runs, so a missing phar gets its own message instead of the vaguer
    // "gave no answer" one below.
    if (!QFileInfo(tool.pharPath()).isFile()) {
        err(QStringLiteral("Zenk's logs tool is missing: ") + tool.pharPath());
        return 1;
    }
    const auto files = tool.readLogs(site, *php);
    if (!files) {
        err(QStringLiteral("The logs tool gave no answer for ") + site);
        return 1;
    }
    const LogPage read = readAcrossFiles(tool, *php, site, *files, a.option(QStringLiteral("search")),
                                         levels.join(QLatin1Char(',')), limit, limit);
    // Oldest first, so the newest entry is the last thing on the screen.
    QList<LogEntry> entries = read.entries;
    std::reverse(entries.begin(), entries.end());

    // This branch comes before the checks for empty results, so a script gets `[]` and exit code 0
    // where a person would get a sentence. The entries have the same order in both outputs.
    if (a.has(QStringLiteral("json"))) {
        QJsonArray list;
        for (const LogEntry &e : std::as_const(entries)) {
            list.append(QJsonObject{{QStringLiteral("file"), e.fileName.value_or(QString())},
                                    {QStringLiteral("datetime"), e.datetime},
                                    {QStringLiteral("level"), e.level},
                                    {QStringLiteral("message"), e.message},
                                    {QStringLiteral("text"), e.rawText()}});
        }
        out(QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)));
        return 0;
    }
    if (files->isEmpty()) {
        out(QStringLiteral("No log files in ") + site + QLatin1Char('.'));
        return 0;
    }
    if (entries.isEmpty()) {
        // "or worse" appears only when the chosen level stands for more than one level. Without
        // --level the sentence names no level.
        out(QStringLiteral("No entries") + (level.isEmpty() ? QString() : QStringLiteral(" at level ") + capitalizedLevel(level)
                                                                               + (levels.size() > 1 ? QStringLiteral(" or worse") : QString()))
            + QStringLiteral(" in the logs of ") + site + QLatin1Char('.'));
        return 0;
    }
    for (const LogEntry &e : std::as_const(entries)) {
        out(QStringLiteral("--- %1 · %2 · %3").arg(e.datetime, capitalizedLevel(e.level), e.fileName.value_or(QString())));
        out(e.rawText());
    }
    // The first number is what was printed, the second the total the read reported, such as "(20
    // of 57 matching entries)".
    out(QStringLiteral("(%1 of %2 matching entries)").arg(entries.size()).arg(read.total));
    return 0;
}

} // namespace zenk::cli
