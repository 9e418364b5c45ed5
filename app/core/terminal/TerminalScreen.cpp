#include "core/terminal/TerminalScreen.h"

#include <QChar>

#include <unicode/uchar.h>

#include <algorithm>
#include <climits>

namespace zenk {

namespace {

const QString blankText = QStringLiteral(" ");

// A decimal integer with an optional sign, saturated to the int range; anything else
// (empty, intermediate characters such as '$') reads as 0.
int parseParameter(QStringView piece)
{
    const qsizetype colon = piece.indexOf(QLatin1Char(':'));
    if (colon >= 0)
        piece = piece.left(colon);
    qsizetype i = 0;
    bool negative = false;
    if (i < piece.size() && (piece[i] == QLatin1Char('+') || piece[i] == QLatin1Char('-'))) {
        negative = piece[i] == QLatin1Char('-');
        ++i;
    }
    if (i == piece.size())
        return 0;
    long long value = 0;
    for (; i < piece.size(); ++i) {
        const QChar c = piece[i];
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return 0;
        if (value <= INT_MAX)
            value = value * 10 + (c.unicode() - '0');
    }
    if (negative)
        return value > static_cast<long long>(INT_MAX) + 1 ? INT_MIN : static_cast<int>(-value);
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

int clampColumn(long long column)
{
    return static_cast<int>(std::clamp<long long>(column, 0, TerminalScreen::maxColumns - 1));
}

} // namespace

TerminalScreen::TerminalScreen(int rows, int maxLines)
    : m_rows(std::max(rows, 1))
    , m_maxLines(std::max(maxLines, std::max(rows, 1)))
    , m_lines{CellLine{}}
{
}

void TerminalScreen::feed(const QString& text)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        char32_t scalar = c.unicode();
        if (c.isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate()) {
            scalar = QChar::surrogateToUcs4(c, text[i + 1]);
            ++i;
        } else if (c.isSurrogate()) {
            scalar = 0xFFFD;
        }
        step(scalar);
    }
}

void TerminalScreen::step(char32_t c)
{
    switch (m_state) {
    case ParserState::Ground:
        switch (c) {
        case 0x08:
            if (m_cursorColumn > 0)
                --m_cursorColumn;
            return;
        case 0x09:
            m_cursorColumn = std::min(m_cursorColumn / 8 * 8 + 8, maxColumns - 1);
            return;
        case 0x0A:
        case 0x0B:
        case 0x0C:
            m_cursorColumn = 0;
            lineFeed();
            return;
        case 0x0D:
            m_cursorColumn = 0;
            return;
        case 0x1B:
            m_state = ParserState::Escape;
            return;
        default:
            break;
        }
        // BEL, NUL, the other C0 controls, DEL and the C1 controls do nothing.
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F))
            return;
        print(c);
        return;
    case ParserState::Escape:
        m_state = ParserState::Ground;
        switch (c) {
        case '(':
        case ')':
        case '*':
        case '+':
            m_state = ParserState::DesignateCharset;
            return;
        case '7':
            saveCursor();
            return;
        case '8':
            restoreCursor();
            return;
        case 'D':
            lineFeed();
            return;
        case 'E':
            m_cursorColumn = 0;
            lineFeed();
            return;
        case 'M':
            // Only moves up: output that relies on a reverse scroll is rare in installers.
            setCursorRow(static_cast<long long>(m_cursorRow) - 1);
            return;
        case '[':
            m_csiParameters.clear();
            m_state = ParserState::Csi;
            return;
        case ']':
            m_state = ParserState::Osc;
            return;
        case 'c':
            *this = TerminalScreen(m_rows, m_maxLines);
            return;
        default:
            return;
        }
    case ParserState::Csi:
        if (c >= 0x20 && c <= 0x3F) {
            m_csiParameters.append(QChar(static_cast<char16_t>(c)));
        } else if (c >= 0x40 && c <= 0x7E) {
            m_state = ParserState::Ground;
            executeCsi(c);
        } else if (c == 0x1B) {
            m_state = ParserState::Escape;
        }
        return;
    case ParserState::Osc:
        if (c == 0x07)
            m_state = ParserState::Ground;
        else if (c == 0x1B)
            m_state = ParserState::OscEscape;
        return;
    case ParserState::OscEscape:
    case ParserState::DesignateCharset:
        m_state = ParserState::Ground;
        return;
    }
}

bool TerminalScreen::isWide(char32_t s)
{
    static constexpr std::pair<char32_t, char32_t> ranges[] = {
        {0x1100, 0x115F}, {0x2E80, 0x303E}, {0x3041, 0x4DBF}, {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xAC00, 0xD7A3},
        {0xF900, 0xFAFF}, {0xFE30, 0xFE4F}, {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6}, {0x20000, 0x3FFFD},
    };
    for (const auto& [first, last] : ranges) {
        if (s >= first && s <= last)
            return true;
    }
    return u_hasBinaryProperty(static_cast<UChar32>(s), UCHAR_EMOJI_PRESENTATION);
}

void TerminalScreen::setCell(CellLine& line, int column, const QString& text)
{
    while (line.size() < column + 1)
        line.append(Cell{});
    line[column] = Cell{text, m_style};
}

void TerminalScreen::print(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Other_Format:
        attachToPrevious(c);
        return;
    default:
        break;
    }
    const int width = isWide(c) ? 2 : 1;
    if (m_cursorColumn + width > maxColumns)
        return;
    CellLine& line = m_lines[m_cursorRow];
    setCell(line, m_cursorColumn, QString::fromUcs4(&c, 1));
    if (width == 2)
        setCell(line, m_cursorColumn + 1, QString());
    m_cursorColumn += width;
}

void TerminalScreen::attachToPrevious(char32_t c)
{
    CellLine& line = m_lines[m_cursorRow];
    if (m_cursorColumn == 0 || m_cursorColumn - 1 >= line.size())
        return;
    for (int i = m_cursorColumn - 1; i >= 0; --i) {
        if (!line[i].text.isEmpty()) {
            line[i].text.append(QString::fromUcs4(&c, 1));
            return;
        }
    }
}

void TerminalScreen::lineFeed()
{
    ++m_cursorRow;
    while (m_lines.size() <= m_cursorRow)
        m_lines.append(CellLine{});
    if (m_cursorRow >= m_screenTop + m_rows)
        m_screenTop = m_cursorRow - m_rows + 1;
    const int excess = static_cast<int>(m_lines.size()) - m_maxLines;
    if (excess > 0) {
        m_lines.remove(0, excess);
        m_cursorRow -= excess;
        m_screenTop = std::max(0, m_screenTop - excess);
        if (m_savedCursor)
            m_savedCursor->row = std::max(0, m_savedCursor->row - excess);
    }
}

void TerminalScreen::setCursorRow(long long row)
{
    m_cursorRow = static_cast<int>(std::clamp<long long>(row, m_screenTop, static_cast<long long>(m_screenTop) + m_rows - 1));
    while (m_lines.size() <= m_cursorRow)
        m_lines.append(CellLine{});
}

void TerminalScreen::executeCsi(char32_t final)
{
    if (!m_csiParameters.isEmpty()) {
        const QChar first = m_csiParameters.front();
        if (first == QLatin1Char('?') || first == QLatin1Char('<') || first == QLatin1Char('=') || first == QLatin1Char('>'))
            return;
    }
    QList<int> values;
    for (QStringView piece : QStringView(m_csiParameters).split(QLatin1Char(';')))
        values.append(parseParameter(piece));
    const int p1 = values.value(0);
    const int p2 = values.value(1);
    const int n = p1 >= 2 ? p1 : 1;
    const long long row = m_cursorRow;
    const long long column = m_cursorColumn;
    switch (final) {
    case 'A':
        setCursorRow(row - n);
        break;
    case 'B':
    case 'e':
        setCursorRow(row + n);
        break;
    case 'C':
    case 'a':
        m_cursorColumn = clampColumn(column + n);
        break;
    case 'D':
        m_cursorColumn = clampColumn(column - n);
        break;
    case 'E':
        setCursorRow(row + n);
        m_cursorColumn = 0;
        break;
    case 'F':
        setCursorRow(row - n);
        m_cursorColumn = 0;
        break;
    case 'G':
    case 0x60:
        m_cursorColumn = std::min(p1 >= 2 ? p1 - 1 : 0, maxColumns - 1);
        break;
    case 'd':
        setCursorRow(static_cast<long long>(m_screenTop) + n - 1);
        break;
    case 'H':
    case 'f':
        setCursorRow(static_cast<long long>(m_screenTop) + n - 1);
        m_cursorColumn = std::min(p2 >= 2 ? p2 - 1 : 0, maxColumns - 1);
        break;
    case 'J':
        eraseInDisplay(p1);
        break;
    case 'K':
        eraseInLine(p1);
        break;
    case '@':
        insertBlankCharacters(n);
        break;
    case 'P':
        deleteCharacters(n);
        break;
    case 'X':
        eraseCharacters(n);
        break;
    case 'L':
        insertLines(n);
        break;
    case 'M':
        deleteLines(n);
        break;
    case 'm':
        applySGR(values);
        break;
    case 's':
        saveCursor();
        break;
    case 'u':
        restoreCursor();
        break;
    default:
        break;
    }
}

void TerminalScreen::eraseInDisplay(int mode)
{
    switch (mode) {
    case 0:
        eraseInLine(0);
        m_lines.resize(m_cursorRow + 1);
        break;
    case 1:
        for (int i = m_screenTop; i < m_cursorRow; ++i)
            m_lines[i].clear();
        eraseInLine(1);
        break;
    case 2:
        for (int i = m_screenTop; i < m_lines.size(); ++i)
            m_lines[i].clear();
        break;
    case 3:
        m_lines.remove(0, m_screenTop);
        m_cursorRow -= m_screenTop;
        m_screenTop = 0;
        m_savedCursor.reset();
        for (CellLine& line : m_lines)
            line.clear();
        break;
    default:
        break;
    }
}

void TerminalScreen::eraseInLine(int mode)
{
    CellLine& line = m_lines[m_cursorRow];
    switch (mode) {
    case 0:
        line.resize(std::min<qsizetype>(m_cursorColumn, line.size()));
        break;
    case 1:
        for (qsizetype i = 0; i <= std::min<qsizetype>(m_cursorColumn, line.size() - 1); ++i)
            line[i] = Cell{};
        break;
    case 2:
        line.clear();
        break;
    default:
        break;
    }
}

void TerminalScreen::insertBlankCharacters(int n)
{
    CellLine& line = m_lines[m_cursorRow];
    if (m_cursorColumn >= line.size())
        return;
    line.insert(m_cursorColumn, std::min(n, maxColumns), Cell{});
    if (line.size() > maxColumns)
        line.resize(maxColumns);
}

void TerminalScreen::deleteCharacters(int n)
{
    CellLine& line = m_lines[m_cursorRow];
    if (m_cursorColumn >= line.size())
        return;
    const qsizetype end = std::min<long long>(static_cast<long long>(m_cursorColumn) + n, line.size());
    line.remove(m_cursorColumn, end - m_cursorColumn);
}

void TerminalScreen::eraseCharacters(int n)
{
    CellLine& line = m_lines[m_cursorRow];
    if (m_cursorColumn >= line.size())
        return;
    const qsizetype end = std::min<long long>(static_cast<long long>(m_cursorColumn) + n, line.size());
    for (qsizetype i = m_cursorColumn; i < end; ++i)
        line[i] = Cell{};
}

void TerminalScreen::insertLines(int n)
{
    // More than a screen's worth only empties the rest of the screen.
    m_lines.insert(m_cursorRow, std::min(n, m_rows), CellLine{});
    const qsizetype screenEnd = static_cast<qsizetype>(m_screenTop) + m_rows;
    if (m_lines.size() > screenEnd)
        m_lines.resize(screenEnd);
    m_cursorColumn = 0;
}

void TerminalScreen::deleteLines(int n)
{
    const qsizetype end = std::min<long long>(static_cast<long long>(m_cursorRow) + n, m_lines.size());
    m_lines.remove(m_cursorRow, end - m_cursorRow);
    while (m_lines.size() <= m_cursorRow)
        m_lines.append(CellLine{});
    m_cursorColumn = 0;
}

void TerminalScreen::applySGR(const QList<int>& values)
{
    // The colour that follows a 38 or 48 at position k; `consumed` is how many values it took.
    auto extendedColor = [&](qsizetype k, qsizetype& consumed) -> std::optional<Color> {
        consumed = 0;
        if (k >= values.size())
            return std::nullopt;
        auto component = [&](qsizetype at) { return std::clamp(values.value(at, 0), 0, 255); };
        switch (values[k]) {
        case 5:
            consumed = 2;
            return Color::indexed(component(k + 1));
        case 2:
            consumed = 4;
            return Color::rgb(component(k + 1), component(k + 2), component(k + 3));
        default:
            consumed = 1;
            return std::nullopt;
        }
    };
    for (qsizetype i = 0; i < values.size(); ++i) {
        const int v = values[i];
        qsizetype consumed = 0;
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
        } else if (v == 21 || v == 22) {
            m_style.bold = false;
            m_style.dim = false;
        } else if (v == 23) {
            m_style.italic = false;
        } else if (v == 24) {
            m_style.underline = false;
        } else if (v == 27) {
            m_style.inverse = false;
        } else if (v == 29) {
            m_style.strikethrough = false;
        } else if (v >= 30 && v <= 37) {
            m_style.foreground = Color::indexed(v - 30);
        } else if (v == 38) {
            m_style.foreground = extendedColor(i + 1, consumed);
        } else if (v == 39) {
            m_style.foreground.reset();
        } else if (v >= 40 && v <= 47) {
            m_style.background = Color::indexed(v - 40);
        } else if (v == 48) {
            m_style.background = extendedColor(i + 1, consumed);
        } else if (v == 49) {
            m_style.background.reset();
        } else if (v >= 90 && v <= 97) {
            m_style.foreground = Color::indexed(v - 82);
        } else if (v >= 100 && v <= 107) {
            m_style.background = Color::indexed(v - 92);
        }
        i += consumed;
    }
}

void TerminalScreen::saveCursor()
{
    m_savedCursor = SavedCursor{m_cursorRow, m_cursorColumn, m_style};
}

void TerminalScreen::restoreCursor()
{
    if (!m_savedCursor)
        return;
    const SavedCursor saved = *m_savedCursor;
    setCursorRow(saved.row);
    m_cursorColumn = clampColumn(saved.column);
    m_style = saved.style;
}

TerminalScreen::CellLine TerminalScreen::trimmedCells(const CellLine& line)
{
    qsizetype end = line.size();
    while (end > 0) {
        const Cell& cell = line[end - 1];
        if (cell.text != blankText || cell.style.background || cell.style.inverse)
            break;
        --end;
    }
    return line.first(end);
}

std::pair<int, int> TerminalScreen::trimmedLineRange() const
{
    int first = -1;
    int last = -1;
    for (int i = 0; i < m_lines.size(); ++i) {
        if (trimmedCells(m_lines[i]).isEmpty())
            continue;
        if (first < 0)
            first = i;
        last = i;
    }
    if (first < 0)
        return {0, 0};
    return {first, last + 1};
}

QList<TerminalScreen::Line> TerminalScreen::renderedLines() const
{
    const auto [first, end] = trimmedLineRange();
    QList<Line> out;
    out.reserve(end - first);
    for (int i = first; i < end; ++i) {
        Line runs;
        for (const Cell& cell : trimmedCells(m_lines[i])) {
            if (cell.text.isEmpty())
                continue;
            if (!runs.isEmpty() && runs.last().style == cell.style)
                runs.last().text += cell.text;
            else
                runs.append(Run{cell.text, cell.style});
        }
        out.append(runs);
    }
    return out;
}

} // namespace zenk
