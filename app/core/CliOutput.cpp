/*
 * Picks the result or the error message out of a command's mixed text output. Each reader splits
 * the text into lines and tests them with the same two helpers, one for JSON objects and one for
 * errors. They differ in direction: JSON results and last answers are searched from the end, plain
 * errors from the start.
 */
#include "core/CliOutput.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QStringList>

namespace zenk {

namespace {

QString trimSpacesAndTabs(const QString& text)
{
    qsizetype from = 0, to = text.size();
    while (from < to && (text[from] == u' ' || text[from] == u'\t')) ++from;
    while (to > from && (text[to - 1] == u' ' || text[to - 1] == u'\t')) --to;
    return text.mid(from, to - from);
}

QString withoutColours(const QString& text)
{
    // Matches only sequences that end in "m", such as ESC[1;31m; other terminal sequences stay in
    // the text.
    static const QRegularExpression colours(QStringLiteral("\x1b\\[[0-9;]*m"));
    QString plain = text;
    plain.remove(colours);
    return plain;
}

std::optional<QJsonObject> jsonObjectLine(const QString& piece)
{
    const QString line = trimSpacesAndTabs(piece);
    // This cheap test spares ordinary progress lines a JSON parse. A line that starts with a
    // colour code fails it too, since colours are not removed for JSON.
    if (!line.startsWith(QLatin1Char('{'))) return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    return document.object();
}

// A line already free of colour codes.
std::optional<QString> errorLine(const QString& piece)
{
    const QString line = trimSpacesAndTabs(piece);
    if (!line.startsWith(QLatin1String("ERROR"))) return std::nullopt;
    // Five is the length of "ERROR": "ERROR  no site" gives "no site", while "ERROR: no site"
    // gives ": no site".
    return trimSpacesAndTabs(line.mid(5));
}

} // namespace

std::optional<QJsonObject> cliJSONResult(const QString& output)
{
    const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (auto it = lines.crbegin(); it != lines.crend(); ++it)
        if (auto object = jsonObjectLine(*it)) return object;
    return std::nullopt;
}

std::optional<QString> cliErrorLine(const QString& output)
{
    for (const QString& piece : withoutColours(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (auto error = errorLine(piece)) return error;
    return std::nullopt;
}

std::variant<std::monostate, QJsonObject, QString> cliLastAnswer(const QString& output)
{
    const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        if (auto object = jsonObjectLine(*it)) return *object;
        // Colours are removed for the error test only. With an object followed by an ERROR line,
        // the error is returned, because the walk meets it first.
        if (auto error = errorLine(withoutColours(*it))) return *error;
    }
    return std::monostate{};
}

} // namespace zenk
