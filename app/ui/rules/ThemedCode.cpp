/*
 * Splits one line of text into coloured tokens and applies them to a document. The highlighter
 * receives each text block from Qt, asks for its tokens in the current mode and looks up each
 * role's colour in the current theme. Tokenising keeps no state between lines, so each line is
 * coloured on its own. A change of mode or theme is stored first and then triggers a full
 * rehighlight, which reads the stored values.
 */
#include "ThemedCode.h"

#include <QTextCharFormat>

namespace zenk {

namespace themedcode {

namespace {

bool isBlank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

// "${NAME}" and "$NAME" references inside [from, to) of a value, as tokens; the text
// between them as `between`.
void valueTokens(const QString& line, int from, int to, Role between, QList<Token>& out)
{
    // `plain` marks the start of text not yet emitted and `i` the scan position. They part while
    // ordinary characters pass and meet again after a reference, which keeps the tokens in order
    // and without gaps.
    int plain = from;
    int i = from;
    while (i < to) {
        // A "$" in the last place has nothing to name, so it stays plain text.
        if (line.at(i) != QLatin1Char('$') || i + 1 >= to) {
            ++i;
            continue;
        }
        int end = -1;
        if (line.at(i + 1) == QLatin1Char('{')) {
            // The search runs over the whole line, so a brace found at or after `to` is rejected;
            // otherwise a reference could reach into a trailing comment.
            const int close = line.indexOf(QLatin1Char('}'), i + 2);
            if (close >= 0 && close < to)
                end = close + 1;
        } else if (line.at(i + 1).isLetter() || line.at(i + 1) == QLatin1Char('_')) {
            // A name starts with a letter or underscore, so "$1" is left as plain text.
            end = i + 2;
            while (end < to && (line.at(end).isLetterOrNumber() || line.at(end) == QLatin1Char('_')))
                ++end;
        }
        if (end < 0) {
            ++i;
            continue;
        }
        if (i > plain)
            out << Token{plain, i - plain, between};
        out << Token{i, end - i, Role::reference};
        plain = i = end;
    }
    if (to > plain)
        out << Token{plain, to - plain, between};
}

// Works from left to right: indentation, comment or key, "=", then a quoted or unquoted value. For
// KEY="a${B}c" the tokens are key 0..2, assignment 3, string 4..5, reference 6..9 and string
// 10..11.
QList<Token> dotenvTokens(const QString& line)
{
    QList<Token> out;
    int i = 0;
    while (i < line.size() && isBlank(line.at(i)))
        ++i;
    if (i >= line.size())
        return out;
    if (line.at(i) == QLatin1Char('#')) {
        out << Token{i, int(line.size()) - i, Role::comment};
        return out;
    }
    const int equals = line.indexOf(QLatin1Char('='), i);
    if (equals < 0) {
        // Not an assignment: shown as it is.
        return out;
    }
    // Blanks before "=" belong to no token. A line that begins with "=" gets no key token, as an
    // empty one would colour nothing.
    int keyEnd = equals;
    while (keyEnd > i && isBlank(line.at(keyEnd - 1)))
        --keyEnd;
    if (keyEnd > i)
        out << Token{i, keyEnd - i, Role::key};
    out << Token{equals, 1, Role::assignment};
    int v = equals + 1;
    while (v < line.size() && isBlank(line.at(v)))
        ++v;
    if (v >= line.size())
        return out;
    const QChar quote = line.at(v);
    if (quote == QLatin1Char('"') || quote == QLatin1Char('\'')) {
        // A quoted value up to its closing quote (a backslash escapes one character);
        // unclosed, it runs to the end of the line.
        int close = -1;
        for (int k = v + 1; k < line.size(); ++k) {
            // Skips the escaped character, so \" does not close the value. Within single quotes a
            // backslash is an ordinary character.
            if (line.at(k) == QLatin1Char('\\') && quote == QLatin1Char('"')) {
                ++k;
                continue;
            }
            if (line.at(k) == quote) {
                close = k;
                break;
            }
        }
        const int end = close < 0 ? int(line.size()) : close + 1;
        // The quotes are part of the string token. References are picked out only in double
        // quotes; a single-quoted value remains one token even if it contains "$".
        if (quote == QLatin1Char('"'))
            valueTokens(line, v, end, Role::string, out);
        else
            out << Token{v, end - v, Role::string};
        int rest = end;
        while (rest < line.size() && isBlank(line.at(rest)))
            ++rest;
        // Text after the closing quote other than a comment gets no token and keeps the default
        // look.
        if (rest < line.size() && line.at(rest) == QLatin1Char('#'))
            out << Token{rest, int(line.size()) - rest, Role::comment};
        return out;
    }
    // An unquoted value ends where a comment begins: a "#" after a blank.
    int end = int(line.size());
    // A "#" inside a word, as in a#b, stays in the value. In "A=b #c" the value is the single
    // character at 2 and the comment starts at 4.
    for (int k = v + 1; k < line.size(); ++k) {
        if (line.at(k) == QLatin1Char('#') && isBlank(line.at(k - 1))) {
            end = k;
            break;
        }
    }
    int valueEnd = end;
    while (valueEnd > v && isBlank(line.at(valueEnd - 1)))
        --valueEnd;
    valueTokens(line, v, valueEnd, Role::value, out);
    if (end < line.size())
        out << Token{end, int(line.size()) - end, Role::comment};
    return out;
}

} // namespace

QList<Token> tokens(const QString& mode, const QString& line)
{
    if (mode == QLatin1String(dotenvMode))
        return dotenvTokens(line);
    return {};
}

QColor Theme::colour(Role role) const
{
    switch (role) {
    case Role::comment: return comment;
    case Role::key: return key;
    case Role::assignment: return assignment;
    case Role::string: return string;
    case Role::value: return value;
    case Role::reference: return reference;
    }
    // Reached only by a role outside the enumeration; the switch has no default, so compilers can
    // warn when a new role is not handled.
    return text;
}

Theme theme(bool dark)
{
    // The values are matched to the fields of Theme by position, so reordering the struct would
    // silently exchange colours. The name also serves as the theme's identity in setDark.
    if (dark)
        return {QStringLiteral("dark"),     QColor(0x1f, 0x1f, 0x24), QColor(0xe6, 0xe6, 0xe6),
                QColor(0x7f, 0x8c, 0x98),   QColor(0x67, 0xb7, 0xf7), QColor(0xa0, 0xa0, 0xa0),
                QColor(0xfc, 0x6a, 0x5d),   QColor(0xd0, 0xbf, 0x69), QColor(0xb2, 0x81, 0xeb)};
    return {QStringLiteral("light"),    QColor(0xff, 0xff, 0xff), QColor(0x1d, 0x1d, 0x1f),
            QColor(0x5d, 0x6c, 0x79),   QColor(0x0b, 0x4f, 0x79), QColor(0x6e, 0x6e, 0x73),
            QColor(0xc4, 0x1a, 0x16),   QColor(0x1c, 0x00, 0xcf), QColor(0x6c, 0x36, 0xa9)};
}

} // namespace themedcode

ThemedCodeHighlighter::ThemedCodeHighlighter(QTextDocument* document, QString mode, bool dark)
    : QSyntaxHighlighter(document), m_mode(std::move(mode)), m_theme(themedcode::theme(dark))
{
}

void ThemedCodeHighlighter::setMode(const QString& mode)
{
    if (mode == m_mode)
        return;
    m_mode = mode;
    rehighlight();
}

void ThemedCodeHighlighter::setDark(bool dark)
{
    themedcode::Theme next = themedcode::theme(dark);
    // Names are compared instead of colours; two themes with one name would count as unchanged and
    // skip the repaint.
    if (next.name == m_theme.name)
        return;
    m_theme = std::move(next);
    rehighlight();
}

void ThemedCodeHighlighter::highlightBlock(const QString& text)
{
    for (const themedcode::Token& token : themedcode::tokens(m_mode, text)) {
        QTextCharFormat format;
        format.setForeground(m_theme.colour(token.role));
        if (token.role == themedcode::Role::key)
            format.setFontWeight(QFont::DemiBold);
        if (token.role == themedcode::Role::comment)
            format.setFontItalic(true);
        // Offsets count from the start of the block, the same string the tokens were cut from, so
        // they need no conversion.
        setFormat(token.start, token.length, format);
    }
}

} // namespace zenk
