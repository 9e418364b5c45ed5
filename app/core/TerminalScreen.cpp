/*
 * Turns a stream of terminal output into lines of styled text. feed() runs a state machine over
 * the characters: printable ones go through put() into a grid of cells, and complete CSI sequences
 * go to csi(), which moves the cursor, erases, or hands colour and flag codes to sgr(). Parse
 * state, cursor and current style stay in the object between calls, so text must be fed in the
 * order it was output. The screen is the last m_rows entries of m_lines, and rows in cursor
 * sequences count from its top. renderedLines() reads the whole grid without changing it.
 */
#include "core/TerminalScreen.h"

#include <algorithm>

namespace zenk {

// m_maxLines is never below m_rows, so dropping the oldest lines cannot cut into the visible
// screen.
TerminalScreen::TerminalScreen(int rows, int maxLines, int columns)
    : m_rows(std::max(1, rows))
    , m_maxLines(std::max(maxLines, std::max(1, rows)))
    , m_columns(std::max(1, columns))
{
}

// Index in m_lines of the first visible row: 0 while the lines still fit, 76 for 100 lines and 24
// rows.
int TerminalScreen::screenTop() const
{
    return std::max(0, int(m_lines.size()) - m_rows);
}

// Lines come into being only when the cursor reaches them, so code that indexes m_lines[m_row]
// must call this first.
void TerminalScreen::ensureLine(int index)
{
    while (m_lines.size() <= index)
        m_lines.append(QList<Cell>{});
}

void TerminalScreen::trimToMax()
{
    const int excess = int(m_lines.size()) - m_maxLines;
    if (excess <= 0)
        return;
    m_lines.remove(0, excess);
    // m_row is an index into m_lines and has to shift with the removed lines: with 1001 lines and
    // a limit of 1000, row 1000 becomes 999.
    m_row = std::max(0, m_row - excess);
}

// Leaves the column alone; both callers set it to 0 beforehand.
void TerminalScreen::lineFeed()
{
    ++m_row;
    ensureLine(m_row);
    trimToMax();
}

// Writes one cell at the cursor in the current style. A character in the last column leaves the
// cursor there with a wrap pending, and the line feed waits for the next character. So 80
// characters and a "\n" on an 80-column screen give no blank line.
void TerminalScreen::put(QChar c)
{
    if (m_pendingWrap) {
        m_pendingWrap = false;
        m_col = 0;
        lineFeed();
    }
    ensureLine(m_row);
    // Taken only after the wrap and ensureLine(), since both can change m_lines and leave an
    // earlier reference dangling.
    QList<Cell>& line = m_lines[m_row];
    // A line is only as long as what was written to it; a cursor placed beyond its end has the gap
    // filled with default blanks.
    while (line.size() <= m_col)
        line.append(Cell{});
    line[m_col] = Cell{c, m_style};
    if (m_col + 1 >= m_columns)
        m_pendingWrap = true;
    else
        ++m_col;
}

void TerminalScreen::feed(const QString& text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        switch (m_parse) {
        case Parse::Text:
            if (u == 0x1b) {
                m_parse = Parse::Escape;
            } else if (u == u'\r') {
                m_col = 0;
                m_pendingWrap = false;
            } else if (u == u'\n' || u == u'\v' || u == u'\f') {
                // Output read from pipes has bare line feeds: a new line starts at column 0.
                m_col = 0;
                m_pendingWrap = false;
                lineFeed();
            } else if (u == u'\b') {
                m_pendingWrap = false;
                m_col = std::max(0, m_col - 1);
            } else if (u == u'\t') {
                // From column 3 the next stop is 8, so five blanks are written. The cap at the
                // last column keeps a tab from wrapping, and a tab in that column does nothing.
                const int next = std::min(m_columns - 1, (m_col / 8 + 1) * 8);
                while (m_col < next)
                    put(QLatin1Char(' '));
            } else if (u >= 0x20 && u != 0x7f) {
                put(c);
            }
            break;
        case Parse::Escape:
            if (u == u'[') {
                m_parse = Parse::Csi;
                m_sequence.clear();
            } else if (u == u']') {
                m_parse = Parse::Osc;
            } else {
                // A two-character sequence (charset, keypad mode, save cursor): ignored.
                m_parse = Parse::Text;
            }
            break;
        case Parse::Csi:
            if (u >= 0x40 && u <= 0x7e) {
                csi(c, m_sequence);
                m_parse = Parse::Text;
            } else if (m_sequence.size() < 64) {
                // Characters past the 64th are dropped, which bounds the memory a sequence without
                // a final byte can take; the state still waits for that byte.
                m_sequence += c;
            }
            break;
        case Parse::Osc:
            // The title text is skipped until BEL, or ESC followed by a backslash.
            if (u == 0x07)
                m_parse = Parse::Text;
            else if (u == 0x1b)
                m_parse = Parse::OscEscape;
            break;
        case Parse::OscEscape:
            m_parse = u == u'\\' ? Parse::Text : Parse::Osc;
            break;
        }
    }
}

void TerminalScreen::csi(QChar final, const QString& params)
{
    if (params.startsWith(QLatin1Char('?')) || params.startsWith(QLatin1Char('>')))
        return;  // private modes: cursor visibility, bracketed paste
    QList<int> values;
    // An omitted parameter is stored as -1, so that arg() can tell it from a given 0: "ESC[;5H"
    // gives {-1, 5}, which is the top row and column index 4.
    for (const QString& part : params.split(QLatin1Char(';')))
        values.append(part.isEmpty() ? -1 : part.toInt());
    auto arg = [&](int index, int fallback) {
        return index < values.size() && values[index] >= 0 ? values[index] : fallback;
    };
    const int top = screenTop();
    m_pendingWrap = false;
    switch (final.unicode()) {
    case u'A':
        // A count of 0 moves by one, as an omitted count does, and the cursor stops at the top of
        // the screen rather than entering the scrolled-off lines.
        m_row = std::max(top, m_row - std::max(1, arg(0, 1)));
        break;
    case u'B':
        // The limit is the last screen row even where no line exists yet, hence the ensureLine()
        // after it.
        m_row = std::min(top + m_rows - 1, m_row + std::max(1, arg(0, 1)));
        ensureLine(m_row);
        break;
    case u'C':
        m_col = std::min(m_columns - 1, m_col + std::max(1, arg(0, 1)));
        break;
    case u'D':
        m_col = std::max(0, m_col - std::max(1, arg(0, 1)));
        break;
    case u'G':
        m_col = std::clamp(arg(0, 1) - 1, 0, m_columns - 1);
        break;
    case u'H':
    case u'f':
        // Positions in the sequence start at 1, the indexes here at 0; values beyond the screen
        // are held at its edge.
        m_row = top + std::clamp(arg(0, 1) - 1, 0, m_rows - 1);
        m_col = std::clamp(arg(1, 1) - 1, 0, m_columns - 1);
        ensureLine(m_row);
        break;
    case u'K': {
        ensureLine(m_row);
        QList<Cell>& line = m_lines[m_row];
        const int mode = arg(0, 0);
        if (mode == 0) {
            // Only ever shortens the line; resize() on a shorter one would pad it with cells.
            if (line.size() > m_col)
                line.resize(m_col);
        } else if (mode == 1) {
            for (int i = 0; i <= m_col && i < line.size(); ++i)
                line[i] = Cell{};
        } else {
            line.clear();
        }
        break;
    }
    case u'J': {
        const int mode = arg(0, 0);
        ensureLine(m_row);
        if (mode == 0) {
            // The minimum keeps a line that ends before the cursor from growing.
            m_lines[m_row].resize(std::min<qsizetype>(m_lines[m_row].size(), m_col));
            m_lines.resize(m_row + 1);
        } else if (mode == 1) {
            for (int r = top; r < m_row; ++r)
                m_lines[r].clear();
        } else {
            // The visible screen is cleared; what scrolled off above stays.
            for (int r = top; r < m_lines.size(); ++r)
                m_lines[r].clear();
        }
        break;
    }
    case u'm':
        sgr(values);
        break;
    default:
        break;
    }
}

// Applies the codes from left to right to m_style, which put() copies into the cells written from
// then on; cells already written keep theirs. An omitted code counts as 0 and resets everything.
void TerminalScreen::sgr(const QList<int>& params)
{
    QList<int> p = params;
    if (p.isEmpty())
        p.append(0);
    for (int i = 0; i < p.size(); ++i) {
        const int v = p[i] < 0 ? 0 : p[i];
        if (v == 0) {
            m_style = Style{};
        } else if (v == 1) {
            m_style.bold = true;
        } else if (v == 2) {
            m_style.dim = true;
        } else if (v == 3) {
            m_style.italic = true;
        } else if (v == 4) {
            m_style.underline = true;
        } else if (v == 7) {
            m_style.inverse = true;
        } else if (v == 9) {
            m_style.strikethrough = true;
        } else if (v == 22) {
            m_style.bold = m_style.dim = false;
        } else if (v == 23) {
            m_style.italic = false;
        } else if (v == 24) {
            m_style.underline = false;
        } else if (v == 27) {
            m_style.inverse = false;
        } else if (v == 29) {
            m_style.strikethrough = false;
        } else if (v >= 30 && v <= 37) {
            m_style.foreground = v - 30;
        } else if (v == 39) {
            m_style.foreground = -1;
        } else if (v >= 40 && v <= 47) {
            m_style.background = v - 40;
        } else if (v == 49) {
            m_style.background = -1;
        } else if (v >= 90 && v <= 97) {
            m_style.foreground = v - 90 + 8;
        } else if (v >= 100 && v <= 107) {
            m_style.background = v - 100 + 8;
        } else if (v == 38 || v == 48) {
            // The extended forms take their arguments from the same list, so i must skip them: in
            // "38;5;1" the 1 is a palette index and would otherwise switch on bold.
            int colour = -1;
            if (i + 2 < p.size() && p[i + 1] == 5) {
                colour = std::clamp(p[i + 2], 0, 255);
                i += 2;
            } else if (i + 4 < p.size() && p[i + 1] == 2) {
                // The bit above the 24 colour bits marks a true colour, so black (0x1000000) stays
                // distinct from palette index 0. "38;2;255;128;0" gives 0x1ff8000.
                colour = 0x1000000 | (std::clamp(p[i + 2], 0, 255) << 16) | (std::clamp(p[i + 3], 0, 255) << 8)
                    | std::clamp(p[i + 4], 0, 255);
                i += 4;
            }
            (v == 38 ? m_style.foreground : m_style.background) = colour;
        }
    }
}

QString TerminalScreen::colorName(int color)
{
    if (color < 0)
        return {};
    int r = 0, g = 0, b = 0;
    if (color & 0x1000000) {
        r = (color >> 16) & 0xff;
        g = (color >> 8) & 0xff;
        b = color & 0xff;
    } else if (color < 16) {
        static const int base[16][3] = {{0, 0, 0},       {205, 49, 49},   {13, 188, 121},  {229, 229, 16},
                                        {36, 114, 200},  {188, 63, 188},  {17, 168, 205},  {229, 229, 229},
                                        {102, 102, 102}, {241, 76, 76},   {35, 209, 139},  {245, 245, 67},
                                        {59, 142, 234},  {214, 112, 214}, {41, 184, 219},  {255, 255, 255}};
        r = base[color][0];
        g = base[color][1];
        b = base[color][2];
    } else if (color < 232) {
        // Indexes 16 to 231 form a 6×6×6 cube with red changing slowest. 208 gives c = 192, so
        // levels 5, 2 and 0, which are 255, 135 and 0: "#ff8700".
        const int c = color - 16;
        auto level = [](int v) { return v == 0 ? 0 : 55 + v * 40; };
        r = level(c / 36);
        g = level((c / 6) % 6);
        b = level(c % 6);
    } else {
        // The grey ramp runs from 8 at index 232 to 238 at index 255.
        r = g = b = 8 + (std::min(color, 255) - 232) * 10;
    }
    return QStringLiteral("#%1%2%3")
        .arg(r, 2, 16, QLatin1Char('0'))
        .arg(g, 2, 16, QLatin1Char('0'))
        .arg(b, 2, 16, QLatin1Char('0'));
}

QList<TerminalScreen::Line> TerminalScreen::renderedLines() const
{
    QList<Line> out;
    int last = int(m_lines.size()) - 1;
    // Drops only trailing lines without cells; empty lines between written ones are kept.
    while (last >= 0 && m_lines[last].isEmpty())
        --last;
    for (int r = 0; r <= last; ++r) {
        QList<Cell> cells = m_lines[r];
        // A blank with a style of its own, such as a background colour, is visible and stops the
        // trimming.
        while (!cells.isEmpty() && cells.last().ch == QLatin1Char(' ') && cells.last().style == Style{})
            cells.removeLast();
        Line line;
        for (const Cell& cell : cells) {
            // Neighbouring cells of equal style share one run: "ab" in bold and a plain "c" make
            // two.
            if (!line.isEmpty() && line.last().style == cell.style)
                line.last().text += cell.ch;
            else
                line.append(Run{QString(cell.ch), cell.style});
        }
        out.append(line);
    }
    return out;
}

} // namespace zenk
