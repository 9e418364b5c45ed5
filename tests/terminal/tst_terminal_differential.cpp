// Installer output through TerminalScreen and through libvterm (24 rows x 2048 columns,
// scrollback collected as the screen pushes lines off) must give the same text, trailing
// blanks trimmed on both sides. The fixtures are byte streams as a pseudo-terminal
// delivers them (CR LF line ends); they stay clear of reverse index and erase-below,
// where the screen model deliberately does less than a full terminal.
#include "core/Utf8Prefix.h"
#include "core/terminal/TerminalScreen.h"

#include <QRandomGenerator>
#include <QtTest>

#include <vterm.h>

using namespace zenk;

namespace {

constexpr int vtRows = 24;
constexpr int vtColumns = 2048;

QString cellsText(const VTermScreenCell* cells, int count)
{
    QString text;
    for (int x = 0; x < count;) {
        const VTermScreenCell& cell = cells[x];
        if (cell.chars[0] == 0) {
            text += QLatin1Char(' ');
        } else {
            for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i) {
                const char32_t c = cell.chars[i];
                text += QString::fromUcs4(&c, 1);
            }
        }
        x += cell.width > 0 ? cell.width : 1;
    }
    while (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    return text;
}

// First to last non-empty line, as TerminalScreen renders.
QStringList trimmedLines(QStringList lines)
{
    while (!lines.isEmpty() && lines.first().isEmpty())
        lines.removeFirst();
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

struct Reference {
    QStringList scrollback;

    static int pushLine(int cols, const VTermScreenCell* cells, void* user)
    {
        static_cast<Reference*>(user)->scrollback.append(cellsText(cells, cols));
        return 1;
    }

    QStringList run(const QByteArray& bytes)
    {
        VTerm* vt = vterm_new(vtRows, vtColumns);
        vterm_set_utf8(vt, 1);
        VTermScreen* screen = vterm_obtain_screen(vt);
        VTermScreenCallbacks callbacks{};
        callbacks.sb_pushline = &Reference::pushLine;
        vterm_screen_set_callbacks(screen, &callbacks, this);
        vterm_screen_reset(screen, 1);
        vterm_input_write(vt, bytes.constData(), static_cast<size_t>(bytes.size()));
        vterm_screen_flush_damage(screen);
        QStringList lines = scrollback;
        QList<VTermScreenCell> row(vtColumns);
        for (int r = 0; r < vtRows; ++r) {
            for (int c = 0; c < vtColumns; ++c)
                vterm_screen_get_cell(screen, VTermPos{r, c}, &row[c]);
            lines.append(cellsText(row.constData(), vtColumns));
        }
        vterm_free(vt);
        return trimmedLines(lines);
    }
};

QStringList screenText(const TerminalScreen& screen)
{
    QStringList out;
    for (const auto& line : screen.renderedLines()) {
        QString text;
        for (const auto& run : line)
            text += run.text;
        out << text;
    }
    return out;
}

QByteArray progressBar()
{
    // A download bar redrawn with CR and erase-line, then a summary in colour.
    QByteArray out = "\x1b[1mDownloading\x1b[22m packages\r\n";
    for (int p = 0; p <= 100; p += 5) {
        const int filled = p / 5;
        out += "\r\x1b[K[" + QByteArray(filled, '#') + QByteArray(20 - filled, '.') + "] " + QByteArray::number(p) + "%";
    }
    out += "\r\n\x1b[32m\xe2\x9c\x93\x1b[0m done in 1.2s\r\n";
    return out;
}

QByteArray multiBarRedraw()
{
    // Three bars redrawn in place by moving up with CSI A and erasing whole lines.
    QByteArray out = "Installing dependencies\r\n";
    for (int step = 0; step < 6; ++step) {
        if (step > 0)
            out += "\x1b[3A";
        for (int bar = 0; bar < 3; ++bar)
            out += "\x1b[2K  pkg-" + QByteArray::number(bar) + " " + QByteArray(step * (bar + 1), '=') + ">\r\n";
    }
    out += "\x1b[33mwarn\x1b[39m deprecated thing@1.0.0\r\n";
    return out;
}

QByteArray longLogWithScrollback()
{
    // More lines than the screen has rows, with colours and tabs, and a spinner on the
    // last line rewritten with CSI G.
    QByteArray out;
    for (int i = 0; i < 60; ++i)
        out += "\x1b[90m" + QByteArray::number(i) + "\x1b[0m\t- \x1b[38;5;208mpackage/" + QByteArray::number(i * 7) +
               "\x1b[0m (v1." + QByteArray::number(i % 10) + ")\r\n";
    const char* frames[] = {"\xe2\xa0\x8b", "\xe2\xa0\x99", "\xe2\xa0\xb9", "\xe2\xa0\xb8"};
    for (int i = 0; i < 12; ++i)
        out += QByteArray("\x1b[1G") + frames[i % 4] + " Resolving " + QByteArray::number(i);
    out += "\x1b[1G\x1b[K\xe2\x9c\x94 Resolved\r\n";
    return out;
}

QByteArray editsWithinLines()
{
    // Cursor moves, inserts, deletes and erases inside lines, saved cursor, OSC titles,
    // private modes and charset designations.
    return QByteArray("\x1b]0;installer\x07\x1b[?25l\x1b(B")
        + "abcdefgh\x1b[3D\x1b[2PXY\r\n"
        + "0123456789\x1b[5G\x1b[3@+++\r\n"
        + "erase me\x1b[4D\x1b[1K\r\n"
        + "keep\x1b" "7 later\x1b" "8NOW\r\n"
        + "col\x1b[20Gtwenty\x1b[5DX\r\n"
        + "\x1b[1;31mred\x1b[0m \x1b[48;2;10;20;30mbg\x1b[0m \x1b[7minv\x1b[27m\r\n"
        + "\xe4\xb8\xad\xe6\x96\x87 wide and caf\xc3\xa9\r\n"
        + "\x1b[?25h";
}

QByteArray clearScreenThenContinue()
{
    QByteArray out;
    for (int i = 0; i < 30; ++i)
        out += "line " + QByteArray::number(i) + "\r\n";
    out += "\x1b[H\x1b[2Jtop after clear\r\n\x1b[5;3Hplaced\r\nnext\r\n";
    return out;
}

} // namespace

class TerminalDifferentialTest : public QObject {
    Q_OBJECT

private slots:
    void sameTextAsReference_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("progress bar") << progressBar();
        QTest::newRow("multi-bar redraw") << multiBarRedraw();
        QTest::newRow("long log with scrollback") << longLogWithScrollback();
        QTest::newRow("edits within lines") << editsWithinLines();
        QTest::newRow("clear screen then continue") << clearScreenThenContinue();
    }
    void sameTextAsReference()
    {
        QFETCH(QByteArray, bytes);
        Reference reference;
        const QStringList expected = reference.run(bytes);
        QVERIFY(expected.size() > 1);

        TerminalScreen whole(vtRows, 1000);
        Utf8ChunkDecoder decoder;
        whole.feed(decoder.decode(bytes) + decoder.finish());
        QCOMPARE(screenText(whole), expected);

        // Fed in random chunks as a pseudo-terminal would deliver them.
        QRandomGenerator random(7);
        TerminalScreen chunked(vtRows, 1000);
        Utf8ChunkDecoder chunkDecoder;
        for (qsizetype at = 0; at < bytes.size();) {
            const qsizetype size = std::min<qsizetype>(1 + random.bounded(9), bytes.size() - at);
            chunked.feed(chunkDecoder.decode(bytes.mid(at, size)));
            at += size;
        }
        chunked.feed(chunkDecoder.finish());
        QCOMPARE(screenText(chunked), expected);
    }
};

QTEST_GUILESS_MAIN(TerminalDifferentialTest)
#include "tst_terminal_differential.moc"
