// The terminal screen model and the UTF-8 chunk decoder that feeds it.
#include "core/Utf8Prefix.h"
#include "core/terminal/TerminalLines.h"
#include "core/terminal/TerminalScreen.h"

#include <QtTest>

using namespace zenk;
using Color = TerminalScreen::Color;
using Style = TerminalScreen::Style;

namespace {

// Checks two stages of terminal output separately: bytes go through Utf8ChunkDecoder to become
// text, and text goes through TerminalScreen::feed to become cells, styles and a cursor.
// Table-driven tests take their rows from the slot of the same name ending in _data, which Qt Test
// runs first. Results are read either through renderedLines, where blank edges are already
// trimmed, or through lines, cursorRow and screenTop, which show the untrimmed model. Decoders and
// screens are local to a test function, so no state passes from one test to another.
QString esc(const char* s)
{
    return QString::fromUtf8(s);
}

// The rendered lines as text, each line's runs joined, lines joined by "|".
QString textOf(const TerminalScreen& screen)
{
    // An empty list and a list holding one empty line both join to "". Tests that must tell them
    // apart compare renderedLines().size() instead.
    QStringList out;
    for (const auto& line : screen.renderedLines()) {
        QString text;
        for (const auto& run : line)
            text += run.text;
        out << text;
    }
    return out.join(QLatin1Char('|'));
}

Style fg(const Color& c)
{
    Style s;
    s.foreground = c;
    return s;
}

Style bg(const Color& c)
{
    Style s;
    s.background = c;
    return s;
}

} // namespace

class TerminalScreenTest : public QObject {
    Q_OBJECT

private slots:
    // --- decoder -----------------------------------------------------------------------

    void decoderSplitsNothingAtAnyByte_data()
    {
        // The column holds raw bytes rather than a QString, because the cuts have to fall inside
        // characters.
        QTest::addColumn<QByteArray>("bytes");
        // Character widths are 1, 2, 1, 3, 4, 1 and 1 bytes, 13 in all, so the loop in the test
        // makes 14 cuts, some inside each multi-byte character.
        QTest::newRow("mixed widths") << QByteArray("a\xc3\xa9 \xe4\xb8\xad\xf0\x9f\x98\x80 z");
        QTest::newRow("three-byte pairs") << QByteArray("\xe2\x82\xac\xe2\x82\xac");
        QTest::newRow("ascii only") << QByteArray("plain ascii");
    }
    void decoderSplitsNothingAtAnyByte()
    {
        // Every way of cutting the bytes in two gives the same text as decoding them whole,
        // and the first piece never ends inside a character.
        QFETCH(QByteArray, bytes);
        const QString whole = QString::fromUtf8(bytes);
        // The bound is inclusive, so the cuts with an empty first piece and with an empty second
        // piece are tried too. A new decoder per cut keeps held bytes from leaking into the next
        // round.
        for (qsizetype cut = 0; cut <= bytes.size(); ++cut) {
            Utf8ChunkDecoder decoder;
            const QString first = decoder.decode(bytes.left(cut));
            // None of the rows contains U+FFFD itself, so finding one here would mean that an
            // unfinished character was replaced instead of being held back.
            QVERIFY(!first.contains(QChar(0xFFFD)));
            // A UTF-8 character has at most four bytes, so an unfinished one can leave at most
            // three waiting.
            QVERIFY(decoder.carry().size() <= 3);
            const QString second = decoder.decode(bytes.mid(cut));
            // finish() adds nothing for these valid inputs; it is part of the sum so that bytes
            // still held at the end would show up as a difference.
            QCOMPARE(first + second + decoder.finish(), whole);
            QVERIFY(decoder.carry().isEmpty());
        }
        // And byte by byte.
        Utf8ChunkDecoder decoder;
        QString text;
        // A three-byte character fed this way gives an empty string twice and the whole character
        // on the third call.
        for (char b : bytes)
            text += decoder.decode(QByteArray(1, b));
        QCOMPARE(text + decoder.finish(), whole);
    }

    void decoderEdgeCases()
    {
        // One decoder serves the whole sequence, so every step relies on the one before it having
        // left no bytes held. A new case has to be put where the carry is empty.
        Utf8ChunkDecoder d;
        // 3-byte character split 1 + 2.
        QCOMPARE(d.decode(QByteArray("\xe4")), QString());
        QCOMPARE(d.carry(), QByteArray("\xe4"));
        // The two new bytes complete the held 0xE4, and the character comes out whole from this
        // second call.
        QCOMPARE(d.decode(QByteArray("\xb8\xad")), QString::fromUtf8("\u4e2d"));
        // 4-byte emoji split 3 + 1.
        QCOMPARE(d.decode(QByteArray("\xf0\x9f\x98")), QString());
        QCOMPARE(d.decode(QByteArray("\x80")), QString::fromUtf8("\U0001F600"));
        // A lone 0xFF announces length 1: replaced at once.
        QCOMPARE(d.decode(QByteArray("\xff")), QString(QChar(0xFFFD)));
        QVERIFY(d.carry().isEmpty());
        // Five continuation bytes: replacement characters at once, nothing held.
        const QString cont = d.decode(QByteArray("\x80\x80\x80\x80\x80"));
        // Without this check the next one would also pass for an empty string, where both the
        // count and the size are 0.
        QVERIFY(!cont.isEmpty());
        // The number of replacement characters is left open; the requirement is that nothing else
        // comes out.
        QVERIFY(cont.count(QChar(0xFFFD)) == cont.size());
        QVERIFY(d.carry().isEmpty());
        // ASCII passes through.
        QCOMPARE(d.decode(QByteArray("abc")), QStringLiteral("abc"));
        QVERIFY(d.carry().isEmpty());
        // A lead byte at the very end of the input becomes U+FFFD at finish.
        QCOMPARE(d.decode(QByteArray("x\xe4")), QStringLiteral("x"));
        QCOMPARE(d.finish(), QString(QChar(0xFFFD)));
        QVERIFY(d.carry().isEmpty());
        // The earlier finish() used up the held byte, so a second call has nothing left to
        // replace.
        QCOMPARE(d.finish(), QString());
    }

    // --- screen: rendered text --------------------------------------------------------

    void renderedText_data()
    {
        // Expected texts use the form of textOf, with "|" between lines. Trailing blanks and empty
        // lines at either end do not appear in them.
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("CR overwrites") << esc("abc\rX") << "Xbc";
        QTest::newRow("CR then erase line") << esc("abc\r\x1b[K") << "";
        QTest::newRow("LF returns to column 0") << esc("a\nb") << "a|b";
        QTest::newRow("private mode ignored") << esc("\x1b[?25lX") << "X";
        QTest::newRow("OSC ended by BEL") << esc("\x1b]0;title\aX") << "X";
        QTest::newRow("OSC ended by ESC \\") << esc("\x1b]0;title\x1b\\X") << "X";
        QTest::newRow("charset designation swallowed") << esc("\x1b(BX") << "X";
        QTest::newRow("BS and overwrite") << esc("ab\bX") << "aX";
        QTest::newRow("BS at column 0 stays") << esc("\bX") << "X";
        // "a" leaves the cursor at column 1 and the tab moves it to column 8, so seven blanks lie
        // between the letters.
        QTest::newRow("tab stops") << esc("a\tb") << "a       b";
        // The NUL is appended as a QChar because esc takes a C string, which would end at that
        // character.
        QTest::newRow("BEL and NUL ignored") << QStringLiteral("a\a") + QChar(0) + QStringLiteral("b") << "ab";
        // U+009B is built as a QChar: as a lone byte in a C string it would be invalid UTF-8 and
        // would reach the screen as U+FFFD.
        QTest::newRow("C1 control ignored") << QStringLiteral("a") + QChar(0x9b) + QStringLiteral("b") << "ab";
        // From column 6 the cursor goes back to 3 and X replaces "d". It then stands at 4, moves
        // one forward over "e", and Y replaces "f" at 5.
        QTest::newRow("cursor back and forward") << esc("abcdef\x1b[3DX\x1b[CY") << "abcXeY";
        QTest::newRow("column absolute") << esc("abcdef\x1b[2GX") << "aXcdef";
        QTest::newRow("column 0 param is column 1") << esc("abc\x1b[0GX") << "Xbc";
        // Two lines up from the empty third line is "one", which is cleared and rewritten. This is
        // how command-line tools redraw progress lines.
        QTest::newRow("up then overwrite (progress redraw)") << esc("one\ntwo\n\x1b[2A\x1b[2KONE\n") << "ONE|two";
        QTest::newRow("CSI F to previous line start") << esc("one\ntwo\x1b[FX") << "Xne|two";
        QTest::newRow("cursor position (leading empty lines not rendered)") << esc("\x1b[2;3HX") << "  X";
        // The cursor stands on column 3 and its own cell is erased too, so four cells become blank
        // rather than three.
        QTest::newRow("erase line to start") << esc("abcdef\x1b[3D\x1b[1K") << "    ef";
        QTest::newRow("erase below removes cells and lines") << esc("one\ntwo\nthree\x1b[2A\x1b[2G\x1b[J") << "o";
        // The first line becomes empty and is not rendered; on the second line the cell under the
        // cursor is blanked with those before it.
        QTest::newRow("erase above blanks up to cursor") << esc("one\ntwo\x1b[1G\x1b[1J") << " wo";
        QTest::newRow("insert blanks") << esc("abc\x1b[2G\x1b[2@") << "a  bc";
        QTest::newRow("delete characters") << esc("abcdef\x1b[2G\x1b[2P") << "adef";
        QTest::newRow("erase characters") << esc("abcdef\x1b[2G\x1b[2X") << "a  def";
        // The cursor is at column 4 of a line with two cells. None of the three operations may
        // lengthen the line to reach the cursor.
        QTest::newRow("char ops past line end do nothing") << esc("ab\x1b[5G\x1b[3P\x1b[3@\x1b[3X") << "ab";
        // The cursor moves up at column 3, yet X lands at the start of the new line, so inserting
        // a line also returns to column 0. The next row shows the same for deleting one.
        QTest::newRow("insert line") << esc("one\ntwo\x1b[A\x1b[LX") << "X|one|two";
        QTest::newRow("delete line") << esc("one\ntwo\nthree\x1b[2A\x1b[MX") << "Xwo|three";
        // The literal is split after \x1b because a hex escape takes in every hex digit that
        // follows, and "\x1b7" would be one escape. The same holds before 8, D, E and c, but not
        // before M.
        QTest::newRow("save and restore cursor") << esc("ab\x1b" "7cd\x1b" "8X") << "abXd";
        QTest::newRow("CSI s and u") << esc("ab\x1b[scd\x1b[uX") << "abXd";
        QTest::newRow("restore without save does nothing") << esc("ab\x1b" "8X") << "abX";
        QTest::newRow("ESC D keeps the column") << esc("ab\x1b" "DX") << "ab|  X";
        QTest::newRow("ESC E goes to column 0") << esc("ab\x1b" "EX") << "ab|X";
        QTest::newRow("ESC M moves up without scrolling") << esc("\x1bMX") << "X";
        QTest::newRow("full reset") << esc("junk\n\x1b[31mmore\x1b" "cX") << "X";
        QTest::newRow("sequence abandoned by ESC") << esc("\x1b[12\x1b[31mX") << "X";
        // The line feed does not end the sequence: "2C" still moves the cursor from column 1 to
        // column 3, where b is written.
        QTest::newRow("LF inside CSI ignored") << esc("a\x1b[\n2Cb") << "a  b";
        QTest::newRow("leading blank lines kept from first content") << esc("\n\n  x") << "  x";
        QTest::newRow("unknown final ignored") << esc("a\x1b[5zb") << "ab";
        // The first count is too large for 64 bits and the second for 32. The cursor goes to
        // column 0 and then stops at the last one, 2047, so X follows "ab" and 2045 blanks.
        QTest::newRow("huge counts saturate") << esc("ab\x1b[99999999999999999999D\x1b[99999999999CX") << QString("ab") + QString(2045, ' ') + "X";
    }
    void renderedText()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        TerminalScreen screen(24, 1000);
        screen.feed(input);
        QCOMPARE(textOf(screen), expected);

        // The same input fed one UTF-16 unit at a time (sequences split anywhere).
        TerminalScreen split(24, 1000);
        // This requires a half-read escape sequence to survive between feed calls. An input that
        // passes whole but fails here points to parser state lost at the end of a call.
        for (QChar c : input)
            split.feed(QString(c));
        QCOMPARE(textOf(split), expected);
    }

    // --- screen: styles ---------------------------------------------------------------

    void styles_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<Style>("style");
        Style bold;
        bold.bold = true;
        Style boldDim = bold;
        boldDim.dim = true;
        Style inverse;
        inverse.inverse = true;
        QTest::newRow("256 colour") << esc("\x1b[38;5;208mX") << fg(Color::indexed(208));
        QTest::newRow("truecolour background") << esc("\x1b[48;2;1;2;3mX") << bg(Color::rgb(1, 2, 3));
        // 300 is limited to 255, and both the negative and the absent component come out as 0.
        QTest::newRow("components clamped") << esc("\x1b[38;2;300;-4mX") << fg(Color::rgb(255, 0, 0));
        // Red is set first so that the row proves something: the colon form does not merely get
        // skipped, it leaves no foreground at all. The next row checks the same for 38 without
        // parameters.
        QTest::newRow("colon form leaves absent") << esc("\x1b[31m\x1b[38:2:255:0:0mX") << Style{};
        QTest::newRow("38 alone") << esc("\x1b[31m\x1b[38mX") << Style{};
        // The 7 is taken as the kind of colour and so does not switch on inverse. Reading goes on
        // at 1, which gives bold.
        QTest::newRow("38 with unknown kind consumes one") << esc("\x1b[38;7;1mX") << bold;
        // The bright codes map to palette entries 8 to 15: 91 is 8 + 1, and 104 in the next row is
        // 8 + 4.
        QTest::newRow("bright foreground") << esc("\x1b[91mX") << fg(Color::indexed(9));
        QTest::newRow("bright background") << esc("\x1b[104mX") << bg(Color::indexed(12));
        QTest::newRow("bold and dim") << esc("\x1b[1;2mX") << boldDim;
        QTest::newRow("22 clears bold and dim") << esc("\x1b[1;2;22mX") << Style{};
        QTest::newRow("empty parameters reset") << esc("\x1b[1;31m\x1b[mX") << Style{};
        QTest::newRow("39 and 49") << esc("\x1b[31;42;39;49mX") << Style{};
        QTest::newRow("ignored values") << esc("\x1b[5;6;8;25;53mX") << Style{};
        QTest::newRow("inverse") << esc("\x1b[7mX") << inverse;
        QTest::newRow("27 clears inverse") << esc("\x1b[7;27mX") << Style{};
    }
    void styles()
    {
        QFETCH(QString, input);
        QFETCH(Style, style);
        TerminalScreen screen;
        screen.feed(input);
        const auto lines = screen.renderedLines();
        // The size checks come before the indexing: a failed QCOMPARE returns from the function,
        // so an empty result does not lead to an access out of range.
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines[0].size(), 1);
        QCOMPARE(lines[0][0].text, QStringLiteral("X"));
        QVERIFY(lines[0][0].style == style);
    }

    void runsSplitByStyle()
    {
        TerminalScreen screen;
        screen.feed(esc("\x1b[31mred\x1b[0m plain"));
        const auto lines = screen.renderedLines();
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines[0].size(), 2);
        // The extra parentheses keep the commas inside the braces from being read as separators of
        // macro arguments.
        QCOMPARE(lines[0][0], (TerminalScreen::Run{QStringLiteral("red"), fg(Color::indexed(1))}));
        QCOMPARE(lines[0][1], (TerminalScreen::Run{QStringLiteral(" plain"), Style{}}));
    }

    void trailingBlanksTrimmedUnlessColouredOrInverse()
    {
        TerminalScreen screen;
        // An underlined space is trimmed; a space with a background or inverse is kept.
        screen.feed(esc("a\x1b[4m  \x1b[0m\nb\x1b[41m \x1b[0m\nc\x1b[7m \x1b[0m\n"));
        const auto lines = screen.renderedLines();
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0].size(), 1);
        QCOMPARE(lines[0][0].text, QStringLiteral("a"));
        // The coloured blank differs in style from "b" and therefore forms a second run instead of
        // joining the first.
        QCOMPARE(lines[1].size(), 2);
        QCOMPARE(lines[1][1].style.background, std::make_optional(Color::indexed(1)));
        QCOMPARE(lines[2].size(), 2);
        QVERIFY(lines[2][1].style.inverse);
        // An erased cell is a default blank whatever the current style is.
        TerminalScreen erased;
        // The red background is active while the three cells are erased. Had they taken it, they
        // would count as visible and the line would be rendered.
        erased.feed(esc("abc\x1b[41m\x1b[1G\x1b[3X"));
        QCOMPARE(erased.renderedLines().size(), 0);
    }

    // --- screen: geometry -------------------------------------------------------------

    void scrollbackKeepsAtMostMaxLines()
    {
        TerminalScreen screen(3, 5);
        for (int i = 1; i <= 8; ++i)
            screen.feed(QString::number(i) + QLatin1Char('\n'));
        // Eight numbers with their line feeds make nine lines, the last one empty. The oldest four
        // are dropped, leaving 5 to 8 and the empty line, which textOf does not show.
        QCOMPARE(screen.lines().size(), 5);
        QCOMPARE(textOf(screen), QStringLiteral("5|6|7|8"));
        // Rows are counted from the oldest kept line, not from the top of the screen: with five
        // lines and three rows the screen starts at 2 and the cursor is on 4.
        QCOMPARE(screen.screenTop(), 2);
        QCOMPARE(screen.cursorRow(), 4);
    }

    void sizesAreClamped()
    {
        TerminalScreen screen(0, 0);
        QCOMPARE(screen.rows(), 1);
        QCOMPARE(screen.maxLines(), 1);
        screen.feed(QStringLiteral("a\nb\nc"));
        QCOMPARE(textOf(screen), QStringLiteral("c"));
        // The history can't be smaller than the screen, so a limit of 4 is raised to the ten rows.
        QCOMPARE(TerminalScreen(10, 4).maxLines(), 10);
    }

    void widthAndCombining()
    {
        TerminalScreen screen;
        screen.feed(QString::fromUtf8("\u4e2dx"));
        // The wide character takes two cells, the second with empty text, and x takes the third.
        // Joining the cell texts therefore still gives the original string.
        QCOMPARE(screen.lines()[0].size(), 3);
        QCOMPARE(screen.lines()[0][1].text, QString());
        QCOMPARE(textOf(screen), QString::fromUtf8("\u4e2dx"));
        TerminalScreen emoji;
        emoji.feed(QString::fromUtf8("\U0001F600"));
        QCOMPARE(emoji.cursorColumn(), 2);
        TerminalScreen text;  // no Emoji_Presentation: one cell
        text.feed(QString::fromUtf8("\u2764"));
        QCOMPARE(text.cursorColumn(), 1);

        TerminalScreen combining;
        combining.feed(QString::fromUtf8("e\u0301"));
        QCOMPARE(combining.lines()[0].size(), 1);
        QCOMPARE(combining.lines()[0][0].text, QString::fromUtf8("e\u0301"));
        QCOMPARE(combining.cursorColumn(), 1);
        // After a wide character the mark skips the empty half.
        TerminalScreen wide;
        wide.feed(QString::fromUtf8("\u4e2d\u0301"));
        QCOMPARE(wide.lines()[0][0].text, QString::fromUtf8("\u4e2d\u0301"));
        // At column 0 it is dropped.
        TerminalScreen lone;
        lone.feed(QString::fromUtf8("\u0301"));
        QCOMPARE(lone.lines()[0].size(), 0);
        QCOMPARE(lone.cursorColumn(), 0);
    }

    void linesStopAt2048Cells()
    {
        TerminalScreen screen;
        screen.feed(QString(2049, QLatin1Char('x')));
        QCOMPARE(screen.lines()[0].size(), 2048);
        // The cursor may stand one past the last cell, at 2048. Further text is dropped there and
        // does not wrap to a new line.
        QCOMPARE(screen.cursorColumn(), 2048);
        // A wide character that does not fit whole is dropped too.
        TerminalScreen wide;
        wide.feed(QString(2047, QLatin1Char('x')) + QString::fromUtf8("\u4e2d"));
        QCOMPARE(wide.lines()[0].size(), 2047);
        QCOMPARE(wide.cursorColumn(), 2047);
    }

    void tabNearTheEnd_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::newRow("2039") << 2039 << 2040;
        // The next stop would be 2048, outside the line, so the tab ends on the last column. From
        // 2047 it does not move.
        QTest::newRow("2040") << 2040 << 2047;
        QTest::newRow("2047") << 2047 << 2047;
        QTest::newRow("0") << 0 << 8;
    }
    void tabNearTheEnd()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        TerminalScreen screen;
        // The column in the sequence counts from 1 while cursorColumn counts from 0, hence the +
        // 1.
        screen.feed(QStringLiteral("\x1b[%1G\t").arg(from + 1));
        QCOMPARE(screen.cursorColumn(), to);
    }

    void verticalMovesStayOnScreen()
    {
        TerminalScreen screen(5, 100);
        screen.feed(esc("\x1b[10A"));
        QCOMPARE(screen.cursorRow(), 0);
        screen.feed(esc("\x1b[999B"));
        QCOMPARE(screen.cursorRow(), 4);
        // Moving down creates the lines it passes, so the model grows from one line to the full
        // five without any text.
        QCOMPARE(screen.lines().size(), 5);
        QCOMPARE(screen.screenTop(), 0);
        // With scrollback, H counts from the screen's top line.
        TerminalScreen scrolled(2, 100);
        scrolled.feed(QStringLiteral("a\nb\nc\nd"));
        QCOMPARE(scrolled.screenTop(), 2);
        scrolled.feed(esc("\x1b[HX"));
        QCOMPARE(textOf(scrolled), QStringLiteral("a|b|X|d"));
        scrolled.feed(esc("\x1b[99;1HY"));  // clamped to the last screen line
        QCOMPARE(textOf(scrolled), QStringLiteral("a|b|X|Y"));
    }

    void eraseDisplayKeepsOrDropsScrollback()
    {
        TerminalScreen noScrollback(5, 100);
        noScrollback.feed(QStringLiteral("a\nb\nc"));
        noScrollback.feed(esc("\x1b[2J"));
        // Clearing the display empties the cells but keeps the lines and the cursor row, which
        // only the untrimmed model shows.
        QCOMPARE(noScrollback.lines().size(), 3);
        QCOMPARE(noScrollback.renderedLines().size(), 0);
        QCOMPARE(noScrollback.cursorRow(), 2);

        TerminalScreen scrolled(2, 100);
        scrolled.feed(QStringLiteral("a\nb\nc\nd"));
        scrolled.feed(esc("\x1b[2J"));
        QCOMPARE(textOf(scrolled), QStringLiteral("a|b"));
        // Dropping the two lines of scrollback shifts every row number down by two: the screen top
        // goes from 2 to 0 and the cursor from 3 to 1.
        scrolled.feed(esc("\x1b[3J"));
        QCOMPARE(scrolled.lines().size(), 2);
        QCOMPARE(scrolled.screenTop(), 0);
        QCOMPARE(scrolled.cursorRow(), 1);
        QCOMPARE(scrolled.renderedLines().size(), 0);
    }

    void insertLinesPushBelowTheScreenAway()
    {
        TerminalScreen screen(3, 100);
        screen.feed(esc("1\n2\n3\x1b[H\x1b[2L"));
        QCOMPARE(screen.lines().size(), 3);
        // Two blank lines at the top push "1" to the last row. The blank lines are not rendered,
        // so its position is checked through lines() below.
        QCOMPARE(textOf(screen), QStringLiteral("1"));
        QCOMPARE(screen.lines()[2].size(), 1);  // "2" and "3" were pushed below the screen
        screen.feed(esc("\x1b[99L"));
        QCOMPARE(screen.renderedLines().size(), 0);
        QCOMPARE(screen.lines().size(), 3);
    }

    void restoredCursorAfterTrimLandsOnScreenTop()
    {
        TerminalScreen screen(2, 3);
        // The cursor is saved at row 0, column 1. Five lines with a limit of three leave c, d and
        // e, so the saved row is gone while the column is still used, which puts X after "d".
        screen.feed(esc("a\x1b" "7\nb\nc\nd\ne"));
        screen.feed(esc("\x1b" "8X"));
        QCOMPARE(screen.cursorRow(), screen.screenTop());
        QCOMPARE(textOf(screen), QStringLiteral("c|dX|e"));
    }

    void linesSurviveTheVariantForm()
    {
        TerminalScreen screen;
        // A and B together carry bold, dim, inverse, other text attributes, an RGB colour and a
        // palette colour, so a field lost in the conversion makes the comparison fail. The empty
        // line checks that inner blank lines survive.
        screen.feed(esc("\x1b[1;38;2;1;2;3;44mA\x1b[0;3;4;7;9;2mB\x1b[0m C\n\nD"));
        const auto lines = screen.renderedLines();
        QCOMPARE(terminalLinesFromVariant(terminalLinesToVariant(lines)), lines);
        QCOMPARE(terminalLinesText(lines), QStringLiteral("AB C||D").replace(QLatin1Char('|'), QLatin1Char('\n')));
    }
};

// The screen model needs no window, so a core application is enough and the test runs without a
// display.
QTEST_GUILESS_MAIN(TerminalScreenTest)
#include "tst_terminalscreen.moc"
