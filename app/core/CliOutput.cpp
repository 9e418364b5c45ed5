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

} // namespace

std::optional<QJsonObject> cliJSONResult(const QString& output)
{
    const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QString line = trimSpacesAndTabs(*it);
        if (!line.startsWith(QLatin1Char('{'))) continue;
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8(), &error);
        if (error.error == QJsonParseError::NoError && document.isObject()) return document.object();
    }
    return std::nullopt;
}

std::optional<QString> cliErrorLine(const QString& output)
{
    static const QRegularExpression colours(QStringLiteral("\x1b\\[[0-9;]*m"));
    QString plain = output;
    plain.remove(colours);
    for (const QString& piece : plain.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString line = trimSpacesAndTabs(piece);
        if (line.startsWith(QLatin1String("ERROR"))) return trimSpacesAndTabs(line.mid(5));
    }
    return std::nullopt;
}

} // namespace zenk
