/*
 * Turns terminal lines handed over as variants into styled text in a text document. Each of the
 * three setters ignores an unchanged value, otherwise stores it, emits its signal and calls
 * refill, which rewrites the whole document from the stored lines and the palette for the current
 * appearance. Since that state lives apart from the document, lines, appearance and document can
 * arrive in any order.
 */
#include "TerminalOutputController.h"

#include "core/terminal/TerminalLines.h"

#include <QFontDatabase>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

namespace zenk {

TerminalOutputController::TerminalOutputController(QObject* parent)
    : QObject(parent)
{
}

void TerminalOutputController::setDocument(QQuickTextDocument* document)
{
    if (m_document == document)
        return;
    m_document = document;
    emit documentChanged();
    refill();
}

void TerminalOutputController::setLines(const QVariantList& lines)
{
    QList<TerminalScreen::Line> parsed = terminalLinesFromVariant(lines);
    m_linesValue = lines;
    // Compares the parsed lines, so a variant list that differs only in form does not rewrite the
    // document.
    if (parsed == m_lines)
        return;
    m_lines = std::move(parsed);
    emit linesChanged();
    refill();
}

void TerminalOutputController::setDark(bool dark)
{
    if (m_dark == dark)
        return;
    m_dark = dark;
    emit darkChanged();
    refill();
}

QString TerminalOutputController::plainText() const
{
    return terminalLinesText(m_lines);
}

void TerminalOutputController::refill()
{
    if (m_document)
        fill(m_document->textDocument(), m_lines, terminalview::Palette::forAppearance(m_dark));
}

void TerminalOutputController::fill(QTextDocument* document, const QList<TerminalScreen::Line>& lines,
                                    const terminalview::Palette& palette)
{
    document->clear();
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    bool first = true;
    for (const TerminalScreen::Line& line : lines) {
        // The feed goes before a line, not after it: three lines give two feeds and no trailing
        // empty line. Its default format keeps the previous run's colours off it.
        if (!first)
            cursor.insertText(QStringLiteral("\n"), QTextCharFormat());
        first = false;
        for (const TerminalScreen::Run& run : line) {
            const terminalview::StyledRun styled = terminalview::styledRun(run, palette);
            QTextCharFormat format;
            format.setForeground(styled.foreground);
            if (styled.background)
                format.setBackground(*styled.background);
            format.setFontWeight(styled.bold ? QFont::Bold : QFont::Normal);
            format.setFontItalic(styled.italic);
            format.setFontUnderline(styled.underline);
            format.setFontStrikeOut(styled.strikethrough);
            cursor.insertText(styled.text, format);
        }
    }
    cursor.endEditBlock();
}

} // namespace zenk
