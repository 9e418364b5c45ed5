/*
 * Follows an installer's terminal output and works out the label of its current step. ingest joins
 * each chunk to the unfinished line kept from the one before, strips terminal sequences and reads
 * the lines that begin with a spinner character; friendlyLabel words the result. partialLine and
 * currentLabel carry over between calls, so chunks must arrive in order.
 */
#include "wizard/InstallerStepTracker.h"

#include "core/TextLines.h"

#include <QRegularExpression>

#include <array>
#include <utility>

namespace zenk {

namespace {

const QChar kEllipsis(0x2026);

QString trimBlanks(const QString& text)
{
    qsizetype b = 0, e = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (b < e && blank(text.at(b)))
        ++b;
    while (e > b && blank(text.at(e - 1)))
        --e;
    return text.mid(b, e - b);
}

} // namespace

QString InstallerStepTracker::initialLabel()
{
    return QStringLiteral("Setting up your Torvane app") + kEllipsis;
}

QString InstallerStepTracker::friendlyLabel(const QString& stepText)
{
    static const std::array<std::pair<QLatin1StringView, QLatin1StringView>, 5> table{{
        {QLatin1StringView("composer lint"), QLatin1StringView("Cleaning up the code")},
        {QLatin1StringView("generate tamsel resources"), QLatin1StringView("Generating helper files")},
        {QLatin1StringView("running database migrations"), QLatin1StringView("Preparing the database")},
        {QLatin1StringView("setting up pest"), QLatin1StringView("Setting up testing")},
        {QLatin1StringView("setting up torvane zarnix"), QLatin1StringView("Setting up AI coding tools")},
    }};
    QString text = stepText;
    // Trailing dots go before the ellipsis is added, and the tool name after that: "Installing
    // packages with npm..." becomes "Installing packages" and one ellipsis.
    while (text.endsWith(QLatin1Char('.')) || text.endsWith(kEllipsis))
        text.chop(1);
    const QString lower = text.toLower();
    for (const auto& [prefix, label] : table) {
        if (lower.startsWith(prefix))
            return QString(label) + kEllipsis;
    }
    static const QRegularExpression tool(QStringLiteral("\\s+with\\s+(npm|pnpm|yarn|bun|composer)\\b"),
                                         QRegularExpression::CaseInsensitiveOption);
    text.remove(tool);
    return text + kEllipsis;
}

std::optional<QString> InstallerStepTracker::ingest(const QString& chunk)
{
    const QString buffer = partialLine + chunk;
    QStringList lines = splitIntoLines(buffer);
    const bool unfinished = !buffer.isEmpty() && !buffer.endsWith(QLatin1Char('\n'))
        && !buffer.endsWith(QLatin1Char('\r'));
    // A chunk can stop inside a word or an escape sequence, so the last line waits for its ending.
    // A carriage return also counts as one.
    if (unfinished && !lines.isEmpty())
        partialLine = lines.takeLast();
    else
        partialLine.clear();

    static const QRegularExpression escaped(QStringLiteral("\\x{1B}\\[[0-9;?]*[A-Za-z]"));
    static const QRegularExpression bare(QStringLiteral("\\[[0-9;?]*[A-Za-z]"));
    std::optional<QString> candidate;
    for (QString line : std::as_const(lines)) {
        // Full sequences go first. The bare pattern would otherwise take their tail and leave a
        // lone escape character in front of the spinner, and the line would be skipped.
        line.remove(escaped);
        line.remove(bare);
        line = trimBlanks(line);
        if (line.isEmpty())
            continue;
        // The spinner: a Braille pattern, U+2800 to U+28FF (all in the BMP).
        const char16_t first = line.at(0).unicode();
        if (first < 0x2800 || first > 0x28FF)
            continue;
        const QString rest = trimBlanks(line.mid(1));
        // Fewer than four characters after the spinner are not taken as a step name.
        if (rest.size() < 4)
            continue;
        // Later lines overwrite earlier ones, so a chunk with several steps reports just the last.
        candidate = friendlyLabel(rest);
    }
    if (!candidate || *candidate == currentLabel)
        return std::nullopt;
    currentLabel = *candidate;
    return candidate;
}

} // namespace zenk
