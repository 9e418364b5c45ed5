/*
 * Builds the shell lines that start runners and turns raw terminal text back into readable lines.
 * The two ends meet at the screen clear: the PHP command begins with `clear`, and the output
 * reader cuts at the last erase sequence, so a reused terminal shows the newest run. The name
 * mappings and the capped append are pure helpers without state, and unknown runner names give no
 * value instead of a default.
 */
#include "studio/runners/RunnerText.h"

#include <QRegularExpression>

namespace zenk::runners {

QString shellQuote(const QString& value)
{
    QString quoted = value;
    // A single quote can't be escaped inside single quotes, so each one closes the string, adds an
    // escaped quote and reopens it: it's becomes 'it'\''s'. An empty value becomes '', which the
    // shell still counts as one word.
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString phpRunnerCommand(const QString& phpBinary, const QStringList& fixedArguments)
{
    QString line = QStringLiteral("clear && ") + shellQuote(phpBinary);
    // The arguments are joined unquoted, so the shell splits and expands them; a value from
    // outside has to pass through shellQuote first.
    for (const QString& argument : fixedArguments) line += QLatin1Char(' ') + argument;
    return line;
}

std::optional<QString> runnerMessagePrefix(const QString& runnerName)
{
    if (runnerName == QLatin1String("dev")) return QStringLiteral("dev");
    if (runnerName == QLatin1String("vite")) return QStringLiteral("vite");
    if (runnerName == QLatin1String("dunfy")) return QStringLiteral("logs");
    if (runnerName == QLatin1String("queue")) return QStringLiteral("queue");
    return std::nullopt;
}

std::optional<QString> runnerTerminal(const QString& runnerName)
{
    if (runnerName == QLatin1String("vite")) return QStringLiteral("vite");
    if (runnerName == QLatin1String("dunfy")) return QStringLiteral("dunfy-logs");
    if (runnerName == QLatin1String("queue")) return QStringLiteral("queue-listen");
    return std::nullopt;
}

QStringList recentOutputLines(const QString& input, int limit)
{
    QString text = input;
    // Keep what follows the screen clear that ends furthest along.
    qsizetype cut = -1;
    // The last literal is written in two pieces because a hex escape takes all hex digits that
    // follow, and "c" is one of them.
    for (const QString& clear : {QStringLiteral("\x1b[2J"), QStringLiteral("\x1b[3J"), QStringLiteral("\x1b" "c")}) {
        const qsizetype at = text.lastIndexOf(clear);
        // The end of the sequence is compared, not its start: for ESC[2J at 10 and ESC[3J at 14
        // the cut is 18, behind both.
        if (at >= 0) cut = std::max(cut, at + clear.size());
    }
    if (cut >= 0) text = text.mid(cut);

    static const QRegularExpression sequences(
        QStringLiteral("\x1b(?:\\[[0-9;?]*[ -/]*[@-~]|\\][^\x07\x1b]*(?:\x07|\x1b\\\\))"));
    static const QRegularExpression lone(QStringLiteral("\x1b."),
                                         QRegularExpression::DotMatchesEverythingOption);
    // Whole sequences must go before the lone escapes. In the other order ESC[31m would lose just
    // ESC[ and leave "31m" in the text.
    text.remove(sequences);
    text.remove(lone);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));

    QStringList lines;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        QString visible;
        const QStringList pieces = line.split(QLatin1Char('\r'));
        // Walking backwards finds the last non-empty piece, which is what the final overwrite
        // left: "10%\r50%\r" gives "50%". A line without such a piece stays as an empty line.
        for (auto it = pieces.crbegin(); it != pieces.crend(); ++it)
            if (!it->isEmpty()) {
                visible = *it;
                break;
            }
        lines.append(visible);
    }
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty()) lines.removeLast();
    const qsizetype keep = std::max(limit, 1);
    if (lines.size() > keep) lines = lines.mid(lines.size() - keep);
    return lines;
}

QString appendCapped(const QString& tail, const QString& chunk, qsizetype cap)
{
    QString joined = tail + chunk;
    if (joined.size() > cap) joined = joined.right(cap);
    return joined;
}

} // namespace zenk::runners
