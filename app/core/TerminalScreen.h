#pragma once

#include <QList>
#include <QString>

namespace zenk {

// A small terminal screen emulator for the output of installers and other commands run
// in a pseudo-terminal: it keeps the lines written so far (at most `maxLines`, the
// oldest dropped first), a cursor on the last `rows` of them, and the style of each
// character. It understands printable text with wrapping at `columns`, CR, LF, BS, TAB,
// the CSI sequences for cursor movement (A B C D G H f), erasing (J K) and the
// select-graphic-rendition colours and flags (m); other escape sequences (OSC titles,
// private modes) are consumed and ignored. A sequence cut between two feeds is
// completed by the next one.
//
// This is the least form the wizard's output needs: no alternate screen, scroll
// regions, insert/delete or character sets.
class TerminalScreen {
public:
    struct Style {
        int foreground = -1;  // -1: default; 0-255 palette index; 0x1000000 | rgb: true colour
        int background = -1;
        bool bold = false;
        bool dim = false;
        bool italic = false;
        bool underline = false;
        bool inverse = false;
        bool strikethrough = false;
        bool operator==(const Style&) const = default;
    };
    struct Run {
        QString text;
        Style style;
        bool operator==(const Run&) const = default;
    };
    using Line = QList<Run>;

    // rows at least 1, maxLines at least rows, columns at least 1.
    explicit TerminalScreen(int rows = 24, int maxLines = 1000, int columns = 80);

    void feed(const QString& text);
    // Every kept line up to the last one written to, as runs of equal style; trailing
    // blanks of the default style are dropped, an empty line is an empty list.
    QList<Line> renderedLines() const;

    // "#rrggbb" of a style colour (the xterm palette for 0-255, the value itself for a
    // true colour); "" for the default (-1), which the view draws in its own colour.
    static QString colorName(int color);

    int rows() const { return m_rows; }
    int columns() const { return m_columns; }

private:
    struct Cell {
        QChar ch = QLatin1Char(' ');
        Style style;
    };
    void put(QChar c);
    void lineFeed();
    void ensureLine(int index);
    void csi(QChar final, const QString& params);
    void sgr(const QList<int>& params);
    int screenTop() const;
    void trimToMax();

    int m_rows;
    int m_maxLines;
    int m_columns;
    QList<QList<Cell>> m_lines;
    int m_row = 0;  // index into m_lines
    int m_col = 0;
    bool m_pendingWrap = false;
    Style m_style;
    enum class Parse { Text, Escape, Csi, Osc, OscEscape } m_parse = Parse::Text;
    QString m_sequence;
};

} // namespace zenk
