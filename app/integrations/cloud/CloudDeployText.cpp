/*
 * Replays terminal output into plain text and extracts facts from it. applyTerminalText() walks
 * through a chunk and leaves cursor and erase sequences to applyControlSequence(); there is no
 * cursor position, so edits affect the end of the rendered text or clear it whole. The caller
 * passes the returned text back in with the next chunk, since nothing is stored here. The
 * extracting functions strip escape codes from the output first, and where several matches exist
 * the latest one counts.
 */
#include "integrations/cloud/CloudDeployText.h"

#include "api/PromptBridge.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QUrl>

namespace zenk::cloud {

namespace {

constexpr QChar kEsc(0x1B);
constexpr QChar kBel(0x07);

// The range of characters that end a CSI sequence; digits, semicolons and the question mark lie
// below it and are read as parameters.
bool isFinalByte(QChar c) { return c.unicode() >= 0x40 && c.unicode() <= 0x7E; }

bool isNewline(QChar c)
{
    switch (c.unicode()) {
    case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x85: case 0x2028: case 0x2029: return true;
    default: return false;
    }
}

// Removes a whole grapheme, so one backspace takes away a letter with its combining accent, or an
// emoji stored as a surrogate pair, without leaving half of it behind.
void removeLastCharacter(QString& rendered)
{
    if (rendered.isEmpty()) return;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, rendered);
    finder.setPosition(rendered.size());
    const qsizetype previous = finder.toPreviousBoundary();
    rendered.truncate(previous < 0 ? 0 : previous);
}

} // namespace

void CloudDeployText::eraseCurrentLine(QString& rendered)
{
    // Keeps the newline before the line: "a\nbc" becomes "a\n", and text without a newline becomes
    // empty.
    const qsizetype nl = rendered.lastIndexOf(QLatin1Char('\n'));
    rendered.truncate(nl < 0 ? 0 : nl + 1);
}

// Uses the first non-empty parameter: "3;1" gives 3. A missing, zero or unreadable number gives 1,
// so a cursor move always covers at least one line.
int CloudDeployText::controlSequenceCount(const QString& parameters)
{
    QString p = parameters;
    p.remove(QLatin1Char('?'));
    const QStringList pieces = p.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    if (pieces.isEmpty()) return 1;
    bool ok = false;
    const int n = pieces.first().toInt(&ok, 10);
    return ok && n >= 2 ? n : 1;
}

void CloudDeployText::applyControlSequence(QChar final, const QString& parameters, QString& rendered)
{
    switch (final.unicode()) {
    case 'A': case 'F': {
        const int n = controlSequenceCount(parameters);
        // Each round drops the newline at the end and then empties the line before it. From
        // "a\nb\n", one round leaves "a\n" and two leave nothing.
        for (int i = 0; i < n; ++i) {
            if (rendered.endsWith(QLatin1Char('\n'))) rendered.chop(1);
            eraseCurrentLine(rendered);
        }
        break;
    }
    // A column move is treated like a line erase, because the tool is expected to write the line
    // anew; the parameters are ignored.
    case 'G': case 'K': eraseCurrentLine(rendered); break;
    case 'J':
        // Only a full-screen erase has an effect. Erasing from the cursor onwards would remove
        // nothing, as the text ends at the cursor.
        if (parameters.contains(QLatin1Char('2'))) rendered.clear();
        break;
    // Other sequences, such as colours, are consumed without leaving a trace in the text.
    default: break;
    }
}

QString CloudDeployText::applyTerminalText(const QString& chunk, QString rendered)
{
    const qsizetype n = chunk.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = chunk.at(i);
        if (c == kEsc) {
            if (i + 1 >= n) break;
            const QChar next = chunk.at(i + 1);
            if (next == QLatin1Char('[')) {
                qsizetype j = i + 2;
                while (j < n && !isFinalByte(chunk.at(j))) ++j;
                if (j >= n) break;   // the sequence's end lies beyond this chunk: dropped
                applyControlSequence(chunk.at(j), chunk.mid(i + 2, j - i - 2), rendered);
                i = j + 1;
            } else if (next == QLatin1Char(']')) {
                // An operating system command, such as a window title, runs to BEL or ESC
                // backslash. If neither is in the chunk, j reaches the end and the rest of the
                // chunk is skipped.
                qsizetype j = i + 2;
                while (j < n) {
                    if (chunk.at(j) == kBel) { ++j; break; }
                    if (chunk.at(j) == kEsc && j + 1 < n && chunk.at(j + 1) == QLatin1Char('\\')) { j += 2; break; }
                    ++j;
                }
                i = j;
            } else {
                ++i;   // a lone ESC is dropped; what follows is ordinary text
            }
            continue;
        }
        // CR followed by LF is an ordinary line end and is kept. A CR alone restarts the line, so
        // "10%\r20%" leaves "20%".
        if (c == QLatin1Char('\r')) {
            if (i + 1 < n && chunk.at(i + 1) == QLatin1Char('\n')) {
                rendered += QStringLiteral("\r\n");
                i += 2;
            } else {
                eraseCurrentLine(rendered);
                ++i;
            }
            continue;
        }
        if (c.unicode() == 0x08) {
            removeLastCharacter(rendered);
            ++i;
            continue;
        }
        rendered += c;
        ++i;
    }
    return rendered;
}

QStringList CloudDeployText::splitLines(const QString& text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isNewline(text.at(i))) continue;
        lines.append(text.mid(start, i - start));
        // CRLF counts as one break; without this step it would add an empty line.
        if (text.at(i) == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')) ++i;
        start = i + 1;
    }
    // The remainder is appended even when empty, so the result has at least one element and "a\n"
    // gives "a" and "".
    lines.append(text.mid(start));
    return lines;
}

QList<QJsonObject> CloudDeployText::jsonEvents(const QString& output)
{
    QList<QJsonObject> events;
    for (const QString& raw : splitLines(removeAnsiEscapes(output))) {
        const QString line = raw.trimmed();
        // A cheap test that spares ordinary output lines the JSON parser. Lines that pass it but
        // are malformed yield no object and are skipped below.
        if (!line.startsWith(QLatin1Char('{')) || !line.endsWith(QLatin1Char('}'))) continue;
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8());
        if (doc.isObject()) events.append(doc.object());
    }
    return events;
}

// Tries three sources in turn: a failure_reason in any event, then the message of an event marked
// as an error, then the plain text. An earlier source wins even if a later one has newer output.
std::optional<QString> CloudDeployText::failureMessage(const QString& output)
{
    if (output.isEmpty()) return std::nullopt;
    const QList<QJsonObject> events = jsonEvents(output);
    for (auto it = events.crbegin(); it != events.crend(); ++it) {
        const QJsonValue reason = it->value(QLatin1String("failure_reason"));
        if (reason.isString() && !reason.toString().isEmpty()) return reason.toString();
    }
    for (auto it = events.crbegin(); it != events.crend(); ++it) {
        const QJsonValue message = it->value(QLatin1String("message"));
        // The error field must be the boolean true; a string or number there does not count.
        if (it->value(QLatin1String("error")) == QJsonValue(true) && message.isString() && !message.toString().isEmpty())
            return message.toString();
    }
    static const QRegularExpression continuationPrefix(QStringLiteral("^[\\s│┌┐└┘├┤─╭╮╰╯✘✗●○◆◇▲■]+"));
    static const QLatin1String marker("Deployment failed:");
    QString text = removeAnsiEscapes(output);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QStringList lines = splitLines(text);
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        const qsizetype at = lines.at(i).indexOf(marker);
        if (at < 0) continue;
        QStringList parts{lines.at(i).mid(at).trimmed()};
        // Collects a wrapped message until a line is empty once its frame is removed. "✘
        // Deployment failed: build" followed by "│ exited" gives "Deployment failed: build
        // exited".
        for (qsizetype j = i + 1; j < lines.size(); ++j) {
            QString next = lines.at(j);
            next.remove(continuationPrefix);
            next = next.trimmed();
            if (next.isEmpty()) break;
            parts.append(next);
        }
        return parts.join(QLatin1Char(' '));
    }
    return std::nullopt;
}

std::optional<QString> CloudDeployText::deployedURL(const QString& output)
{
    static const QRegularExpression addressPrefix(QStringLiteral("^[\\s│┌┐└┘├┤─╭╮╰╯•✔✘✗●○◆◇▲■]+"));
    const QStringList lines = splitLines(removeAnsiEscapes(output));
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        QString text = lines.at(i);
        text.remove(addressPrefix);
        text = text.trimmed();
        if (text.toLower().startsWith(QLatin1String("shipped:"))) text = text.mid(8).trimmed();
        if (!text.startsWith(QLatin1String("https://")) && !text.startsWith(QLatin1String("http://"))) continue;
        // An address must fill the line by itself, so sentences that merely begin with a link are
        // passed over.
        if (text.contains(QLatin1Char(' '))) continue;
        const QUrl url(text, QUrl::StrictMode);
        // Returns the text as printed, using the parsed QUrl only as a check.
        if (url.isValid() && !url.host().isEmpty()) return text;
    }
    return std::nullopt;
}

std::optional<QString> CloudDeployText::deployDuration(const QString& output)
{
    // "Deployment completed in 01:23" gives "01:23"; with several such lines the last one is
    // returned.
    static const QRegularExpression duration(QStringLiteral("Deployment completed in\\s+(\\d{1,2}(?::\\d{2}){1,2})"));
    std::optional<QString> last;
    auto it = duration.globalMatch(removeAnsiEscapes(output));
    while (it.hasNext()) last = it.next().captured(1);
    return last;
}

bool CloudDeployText::isBlankOutput(const QString& output)
{
    // Whitespace and these frame characters count as nothing, so an empty box is blank output.
    static const QRegularExpression blank(QStringLiteral("[\\s│╭╰]"));
    return removeAnsiEscapes(output).remove(blank).isEmpty();
}

} // namespace zenk::cloud
