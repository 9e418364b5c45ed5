/*
 * Turns a stream of terminal output into lines for the views. append feeds the screen at once and
 * starts a short timer; when it fires, flush copies the rendered lines into the published ones.
 * The getters read only that published copy, so new text appears in them after the next flush.
 */
#include "wizard/InstallerOutputBuffer.h"

#include "core/terminal/TerminalLines.h"

namespace zenk {

InstallerOutputBuffer::InstallerOutputBuffer(QObject* parent)
    : QObject(parent)
{
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(100);
    connect(&m_flushTimer, &QTimer::timeout, this, &InstallerOutputBuffer::flush);
}

QVariantList InstallerOutputBuffer::linesForView() const
{
    return terminalLinesToVariant(m_lines);
}

QString InstallerOutputBuffer::text() const
{
    return terminalLinesText(m_lines);
}

void InstallerOutputBuffer::append(const QString& text)
{
    m_screen.feed(text);
    scheduleFlush();
}

void InstallerOutputBuffer::scheduleFlush()
{
    // Counted from the first unpublished chunk: a stream of output is published every
    // 0.1 s, not postponed while it keeps coming.
    if (!m_flushTimer.isActive())
        m_flushTimer.start();
}

void InstallerOutputBuffer::flush()
{
    const QList<TerminalScreen::Line> rendered = m_screen.renderedLines();
    if (rendered != m_lines) {
        m_lines = rendered;
        emit linesChanged();
    }
    const bool has = !rendered.isEmpty();
    if (has != m_hasOutput) {
        m_hasOutput = has;
        emit hasOutputChanged();
    }
}

void InstallerOutputBuffer::flushNow()
{
    m_flushTimer.stop();
    flush();
}

void InstallerOutputBuffer::reset()
{
    // A timer left running would cause a needless flush of the new screen.
    m_flushTimer.stop();
    m_screen = TerminalScreen(24, 1000);
    m_lines.clear();
    m_hasOutput = false;
    emit linesChanged();
    emit hasOutputChanged();
}

void InstallerOutputBuffer::replace(const QString& text)
{
    reset();
    if (!text.isEmpty())
        m_screen.feed(text);
    // reset has just published an empty list, so the message follows in the same call instead of
    // waiting for the timer.
    flushNow();
}

} // namespace zenk
