#pragma once

#include "core/terminal/TerminalScreen.h"

#include <QObject>
#include <QTimer>
#include <QVariantList>

namespace zenk {

// The terminal output of the wizard's current action: fed through a terminal screen
// (24 rows, 1000 lines kept) and published to the views at most every 0.1 s, and only
// when the rendered lines changed.
class InstallerOutputBuffer : public QObject {
    Q_OBJECT
    // The rendered lines in the form of terminalLinesToVariant; the terminal output view
    // maps their colours.
    Q_PROPERTY(QVariantList lines READ linesForView NOTIFY linesChanged)
    Q_PROPERTY(bool hasOutput READ hasOutput NOTIFY hasOutputChanged)
    Q_PROPERTY(QString text READ text NOTIFY linesChanged)

public:
    explicit InstallerOutputBuffer(QObject* parent = nullptr);

    const QList<TerminalScreen::Line>& lines() const { return m_lines; }
    QVariantList linesForView() const;
    bool hasOutput() const { return m_hasOutput; }
    // The published lines as plain text, joined by "\n".
    QString text() const;

    // Feeds the text to the screen and schedules a publication. Callers pass non-empty text.
    void append(const QString& text);
    void flush();
    void flushNow();
    // A new screen; nothing published; a pending publication is dropped.
    void reset();
    // Shows the message alone, at once.
    void replace(const QString& text);

    bool flushPending() const { return m_flushTimer.isActive(); }

signals:
    void linesChanged();
    void hasOutputChanged();

private:
    void scheduleFlush();

    QList<TerminalScreen::Line> m_lines;
    bool m_hasOutput = false;
    TerminalScreen m_screen{24, 1000};
    QTimer m_flushTimer;
};

} // namespace zenk
