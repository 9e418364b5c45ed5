#include "core/terminal/TerminalLines.h"

#include <QStringList>
#include <QVariantMap>

#include <algorithm>

namespace zenk {

namespace {

QVariant colorToVariant(const std::optional<TerminalScreen::Color>& color)
{
    if (!color)
        return QVariant();
    if (color->kind == TerminalScreen::Color::Kind::Indexed)
        return QVariantMap{{QStringLiteral("index"), int(color->index)}};
    return QVariantMap{{QStringLiteral("rgb"), QVariantList{int(color->red), int(color->green), int(color->blue)}}};
}

std::optional<TerminalScreen::Color> colorFromVariant(const QVariant& value)
{
    const QVariantMap map = value.toMap();
    if (map.contains(QStringLiteral("index")))
        return TerminalScreen::Color::indexed(std::clamp(map.value(QStringLiteral("index")).toInt(), 0, 255));
    const QVariantList rgb = map.value(QStringLiteral("rgb")).toList();
    if (rgb.size() == 3) {
        auto c = [&](int i) { return std::clamp(rgb[i].toInt(), 0, 255); };
        return TerminalScreen::Color::rgb(c(0), c(1), c(2));
    }
    return std::nullopt;
}

} // namespace

QVariantList terminalLinesToVariant(const QList<TerminalScreen::Line>& lines)
{
    QVariantList out;
    out.reserve(lines.size());
    for (const TerminalScreen::Line& line : lines) {
        QVariantList runs;
        for (const TerminalScreen::Run& run : line) {
            const TerminalScreen::Style& s = run.style;
            runs.append(QVariantMap{
                {QStringLiteral("text"), run.text},
                {QStringLiteral("foreground"), colorToVariant(s.foreground)},
                {QStringLiteral("background"), colorToVariant(s.background)},
                {QStringLiteral("bold"), s.bold},
                {QStringLiteral("dim"), s.dim},
                {QStringLiteral("italic"), s.italic},
                {QStringLiteral("underline"), s.underline},
                {QStringLiteral("inverse"), s.inverse},
                {QStringLiteral("strikethrough"), s.strikethrough},
            });
        }
        out.append(QVariant(runs));
    }
    return out;
}

QList<TerminalScreen::Line> terminalLinesFromVariant(const QVariantList& lines)
{
    QList<TerminalScreen::Line> out;
    out.reserve(lines.size());
    for (const QVariant& lineValue : lines) {
        TerminalScreen::Line line;
        for (const QVariant& runValue : lineValue.toList()) {
            const QVariantMap m = runValue.toMap();
            TerminalScreen::Run run;
            run.text = m.value(QStringLiteral("text")).toString();
            run.style.foreground = colorFromVariant(m.value(QStringLiteral("foreground")));
            run.style.background = colorFromVariant(m.value(QStringLiteral("background")));
            run.style.bold = m.value(QStringLiteral("bold")).toBool();
            run.style.dim = m.value(QStringLiteral("dim")).toBool();
            run.style.italic = m.value(QStringLiteral("italic")).toBool();
            run.style.underline = m.value(QStringLiteral("underline")).toBool();
            run.style.inverse = m.value(QStringLiteral("inverse")).toBool();
            run.style.strikethrough = m.value(QStringLiteral("strikethrough")).toBool();
            line.append(run);
        }
        out.append(line);
    }
    return out;
}

QString terminalLinesText(const QList<TerminalScreen::Line>& lines)
{
    QStringList out;
    out.reserve(lines.size());
    for (const TerminalScreen::Line& line : lines) {
        QString text;
        for (const TerminalScreen::Run& run : line)
            text += run.text;
        out.append(text);
    }
    return out.join(QLatin1Char('\n'));
}

} // namespace zenk
