// The text forms of a log entry: message key, raw text, origin, stack trace and the
// Markdown form. Pure functions of the entry.
#include "capture/logs/LogLevel.h"
#include "capture/logs/LogRecords.h"

#include <QRegularExpression>
#include <QStringList>
#include <QTextBoundaryFinder>

namespace zenk {

namespace {

const QString stackTraceMarker = QStringLiteral("[stacktrace]");
constexpr qsizetype markdownSectionLimit = 20000;

// Up to `limit` user-perceived characters of `text`, followed by the truncation marker when
// it had more.
QString limited(const QString& text)
{
    if (text.size() <= markdownSectionLimit)
        return text;  // never more graphemes than UTF-16 units
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype graphemes = 0;
    qsizetype cut = -1;
    // The cut is remembered at the 20,000th boundary but used only once a 20,001st turns up. Text
    // of exactly 20,000 graphemes therefore comes back whole, and a cut never splits an emoji or a
    // letter from its combining marks.
    while (finder.toNextBoundary() != -1) {
        ++graphemes;
        if (graphemes == markdownSectionLimit)
            cut = finder.position();
        if (graphemes > markdownSectionLimit)
            return text.left(cut) + QStringLiteral("\n… (truncated)");
    }
    return text;
}

struct OriginMatch {
    QString path;
    QString line;
};

// Takes the first match in the text and keeps the line number as text. From "Oops (code: 0) at
// /srv/shop/app/Cart.php:12)" it gives "/srv/shop/app/Cart.php" and "12". The closing bracket is
// part of the pattern, so a path and line without one are not an origin.
std::optional<OriginMatch> originMatch(const QString& stringContext)
{
    if (stringContext.isEmpty())
        return std::nullopt;
    // " at <file>.php:<line>)". An absolute path may hold blanks (a sites folder named
    // "My Sites"); it ends at the first ".php:<digits>)" on its line.
    static const QRegularExpression pattern(QStringLiteral(" at (/[^\\n)]*?\\.php|[^\\s]+\\.php):([0-9]+)\\)"));
    const QRegularExpressionMatch match = pattern.match(stringContext);
    if (!match.hasMatch())
        return std::nullopt;
    return OriginMatch{match.captured(1), match.captured(2)};
}

} // namespace

QString LogEntry::messageKey() const
{
    const qsizetype at = message.indexOf(QLatin1String(" {\""));
    // Position 0 counts as no cut, since cutting there would leave an empty key. Such a message is
    // returned whole, even when the marker occurs again further on.
    if (at > 0)
        return message.left(at).trimmed();
    return message;
}

QString LogEntry::rawText() const
{
    if (!stringContext.isEmpty())
        return stringContext;
    QString text = QLatin1Char('[') + datetime + QStringLiteral("] ") + level + QStringLiteral(": ") + message;
    if (!prettyContext.isEmpty() && prettyContext != QLatin1String("null") && prettyContext != QLatin1String("[]"))
        text += QLatin1Char('\n') + prettyContext;
    return text;
}

std::optional<QString> LogEntry::originDisplay(const QString& sitePath) const
{
    const auto origin = originMatch(stringContext);
    if (!origin)
        return std::nullopt;
    QString path = origin->path;
    if (!sitePath.isEmpty() && path.startsWith(sitePath)) {
        path.remove(0, sitePath.size());
        // The site path may come with or without a trailing slash, so what is left can start with
        // one. With the site "/srv/shop", "/srv/shop/app/Cart.php" first becomes "/app/Cart.php"
        // and then "app/Cart.php".
        while (path.startsWith(QLatin1Char('/')))
            path.remove(0, 1);
    }
    return path + QLatin1Char(':') + origin->line;
}

std::optional<LogOrigin> LogEntry::originTarget() const
{
    const auto origin = originMatch(stringContext);
    if (!origin || !origin->path.startsWith(QLatin1Char('/')))
        return std::nullopt;
    return LogOrigin{origin->path, origin->line};
}

QString LogEntry::stackTraceSource() const
{
    return stringContext.isEmpty() ? prettyContext : stringContext;
}

std::optional<QString> LogEntry::stackTraceText() const
{
    const QString source = stackTraceSource();
    const qsizetype at = source.indexOf(stackTraceMarker);
    if (at < 0)
        return std::nullopt;
    // The marker itself is skipped, so the trace begins with its first frame. A marker followed by
    // nothing but blanks counts as no trace, which keeps markdown() from writing an empty code
    // block.
    const QString trace = source.mid(at + stackTraceMarker.size()).trimmed();
    if (trace.isEmpty())
        return std::nullopt;
    return trace;
}

QString LogEntry::markdown(const std::optional<QString>& site, const std::optional<QString>& logFile,
                           const QString& sitePath) const
{
    QStringList header{QStringLiteral("**Level:** ") + capitalizedLevel(level), QStringLiteral("**Date:** ") + datetime};
    if (logFile)
        header << QStringLiteral("**Log file:** `") + *logFile + QLatin1Char('`');
    if (site)
        header << QStringLiteral("**Site:** ") + *site;

    QStringList sections;
    // Two blanks before a line break are Markdown's hard break. Without them the header's lines
    // would run together into one paragraph.
    sections << QStringLiteral("## Log entry\n\n") + header.join(QStringLiteral("  \n"));
    sections << QStringLiteral("### Message\n\n") + messageKey();
    if (const auto origin = originDisplay(sitePath))
        sections << QStringLiteral("**Origin:** `") + *origin + QLatin1Char('`');
    // Kept for the choice below as well: whether a trace was found decides if the raw entry is
    // still needed.
    const auto trace = stackTraceText();
    if (trace)
        sections << QStringLiteral("### Stack trace\n\n```text\n") + *trace + QStringLiteral("\n```");
    // Structured context wins and can stand beside a trace. The raw entry is the last resort, for
    // an entry with neither: if there is a string context, the trace was cut from that same text,
    // and printing both would repeat it.
    if (!contextData.isEmpty())
        sections << QStringLiteral("### Context\n\n```json\n") + limited(logjson::pretty(contextData)) + QStringLiteral("\n```");
    else if (!trace && !stringContext.isEmpty())
        sections << QStringLiteral("### Raw entry\n\n```text\n") + limited(stringContext) + QStringLiteral("\n```");
    return sections.join(QStringLiteral("\n\n"));
}

} // namespace zenk
