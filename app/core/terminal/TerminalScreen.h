#pragma once

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

namespace zenk {

// A terminal screen with scrollback for the output of installers and package managers
// run in a pseudo-terminal. It understands control characters, cursor movement, erasing
// (progress lines redrawn in place), insert/delete of characters and lines, colours and
// text attributes, and swallows everything else (OSC strings, character-set designations,
// private modes). Lines never wrap: a line grows up to `maxColumns` cells and characters
// past that are dropped. At most `maxLines` lines are kept, the oldest removed first.
//
// It is fed text, not bytes: decode pseudo-terminal output with Utf8ChunkDecoder first.
// The parser state survives between feeds, so a sequence may be split across chunks.
// A plain value without synchronisation.
class TerminalScreen {
public:
    static constexpr int maxColumns = 2048;

    struct Color {
        enum class Kind : std::uint8_t { Indexed, Rgb };
        Kind kind = Kind::Indexed;
        std::uint8_t index = 0;  // Indexed
        std::uint8_t red = 0, green = 0, blue = 0;  // Rgb
        static Color indexed(int i) { return Color{Kind::Indexed, static_cast<std::uint8_t>(i), 0, 0, 0}; }
        static Color rgb(int r, int g, int b)
        {
            return Color{Kind::Rgb, 0, static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b)};
        }
        bool operator==(const Color& o) const
        {
            return kind == o.kind && (kind == Kind::Indexed ? index == o.index : red == o.red && green == o.green && blue == o.blue);
        }
    };

    struct Style {
        std::optional<Color> foreground;  // absent: the view's default colour
        std::optional<Color> background;
        bool bold = false;
        bool dim = false;
        bool italic = false;
        bool underline = false;
        bool inverse = false;
        bool strikethrough = false;
        bool operator==(const Style&) const = default;
    };

    // One printed character (a scalar plus any combining marks attached later), a single
    // space for a blank cell, or "" for the second half of a wide character.
    struct Cell {
        QString text = QStringLiteral(" ");
        Style style;
        bool operator==(const Cell&) const = default;
    };
    using CellLine = QList<Cell>;

    struct Run {
        QString text;
        Style style;
        bool operator==(const Run&) const = default;
    };
    using Line = QList<Run>;

    // rows at least 1; maxLines at least rows.
    explicit TerminalScreen(int rows = 24, int maxLines = 1000);

    void feed(const QString& text);

    // The lines from the first to the last with visible content, as runs of equal style.
    QList<Line> renderedLines() const;
    // The index range [first, last + 1) of those lines in `lines()`; empty when none.
    std::pair<int, int> trimmedLineRange() const;

    static bool isWide(char32_t scalar);

    int rows() const { return m_rows; }
    int maxLines() const { return m_maxLines; }
    const QList<CellLine>& lines() const { return m_lines; }
    int screenTop() const { return m_screenTop; }
    int cursorRow() const { return m_cursorRow; }
    int cursorColumn() const { return m_cursorColumn; }
    const Style& style() const { return m_style; }

private:
    enum class ParserState : std::uint8_t { Ground, Escape, Csi, Osc, OscEscape, DesignateCharset };
    struct SavedCursor {
        int row = 0;
        int column = 0;
        Style style;
    };

    void step(char32_t c);
    void print(char32_t c);
    void attachToPrevious(char32_t c);
    void lineFeed();
    void setCursorRow(long long row);
    void executeCsi(char32_t final);
    void eraseInDisplay(int mode);
    void eraseInLine(int mode);
    void insertBlankCharacters(int n);
    void deleteCharacters(int n);
    void eraseCharacters(int n);
    void insertLines(int n);
    void deleteLines(int n);
    void applySGR(const QList<int>& values);
    void saveCursor();
    void restoreCursor();
    static CellLine trimmedCells(const CellLine& line);
    void setCell(CellLine& line, int column, const QString& text);

    int m_rows;
    int m_maxLines;
    QList<CellLine> m_lines;
    int m_screenTop = 0;
    int m_cursorRow = 0;
    int m_cursorColumn = 0;
    Style m_style;
    std::optional<SavedCursor> m_savedCursor;
    ParserState m_state = ParserState::Ground;
    QString m_csiParameters;
};

} // namespace zenk
