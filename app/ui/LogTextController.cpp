#include "LogTextController.h"

#include "desktop/Desktop.h"
#include "desktop/ExternalApps.h"

#include <QTextDocument>

namespace zenk {

LogTextController::LogTextController(QObject* parent)
    : QObject(parent), m_editorLink([](const QString& path, const QString& line) { return IDEHelper::url(path, line); })
{
}

void LogTextController::setDocument(QQuickTextDocument* document)
{
    if (document == m_document)
        return;
    delete m_highlighter;
    m_document = document;
    if (document) {
        m_highlighter = new LogLinkHighlighter(document->textDocument(), m_editorLink, m_linkColor);
        fillDocument();
    }
    emit documentChanged();
}

void LogTextController::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    m_links = findLogTextLinks(m_text, m_editorLink);
    fillDocument();
    emit textChanged();
}

void LogTextController::fillDocument()
{
    if (!m_document)
        return;
    QTextDocument* document = m_document->textDocument();
    if (document->toPlainText() != m_text)
        document->setPlainText(m_text);
}

void LogTextController::setOptions(int options)
{
    if (options == m_options)
        return;
    m_options = options;
    emit optionsChanged();
}

QString LogTextController::lineNumbers() const { return lineNumbersText(m_text); }

int LogTextController::currentLine() const { return lineOfPosition(m_text, m_selectionStart); }

void LogTextController::setLinkColor(const QColor& color)
{
    if (color == m_linkColor)
        return;
    m_linkColor = color;
    if (m_highlighter)
        m_highlighter->setLinkColor(color);
    emit linkColorChanged();
}

QString LogTextController::linkAt(int position) const
{
    const auto link = logTextLinkAt(m_links, position);
    return link ? link->target : QString();
}

bool LogTextController::openLinkAt(int position)
{
    const auto url = logTextLinkUrl(m_links, position);
    if (!url)
        return false;
    Desktop::shared().openUrl(*url);
    return true;
}

void LogTextController::setSelection(int start, int end)
{
    if (start == m_selectionStart && end == m_selectionEnd)
        return;
    m_selectionStart = start;
    m_selectionEnd = end;
    emit selectionChanged();
}

void LogTextController::setEditorLinkBuilder(EditorLinkBuilder builder)
{
    m_editorLink = std::move(builder);
    m_links = findLogTextLinks(m_text, m_editorLink);
    if (m_document) {
        delete m_highlighter;
        m_highlighter = new LogLinkHighlighter(m_document->textDocument(), m_editorLink, m_linkColor);
    }
    emit textChanged();
}

} // namespace zenk
