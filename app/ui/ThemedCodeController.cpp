/*
 * Keeps one highlighter attached to the current document and passes mode and theme changes on to
 * it. Values set while there is no document are stored and given to the next highlighter when it
 * is made.
 */
#include "ThemedCodeController.h"

#include <QTextDocument>

namespace zenk {

ThemedCodeController::ThemedCodeController(QObject* parent) : QObject(parent) {}

void ThemedCodeController::setDocument(QQuickTextDocument* document)
{
    if (document == m_document)
        return;
    // Deleting also clears the QPointer, so with a null document the later setters find no
    // highlighter.
    delete m_highlighter;
    m_document = document;
    if (m_document && m_document->textDocument())
        m_highlighter = new ThemedCodeHighlighter(m_document->textDocument(), m_mode, m_dark);
    emit documentChanged();
}

void ThemedCodeController::setMode(const QString& mode)
{
    if (mode == m_mode)
        return;
    m_mode = mode;
    if (m_highlighter)
        m_highlighter->setMode(mode);
    emit modeChanged();
}

void ThemedCodeController::setDark(bool dark)
{
    if (dark == m_dark)
        return;
    m_dark = dark;
    if (m_highlighter)
        m_highlighter->setDark(dark);
    emit themeChanged();
}

} // namespace zenk
