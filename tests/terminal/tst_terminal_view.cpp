// The terminal output view: its colour mapping and run styling, the styled document its
// controller writes, and the QML view offscreen (no QML warnings, coloured runs drawn,
// the end of long output in sight).
#include "TerminalOutputController.h"
#include "core/terminal/TerminalLines.h"
#include "core/terminal/TerminalScreen.h"
#include "rules/TerminalColors.h"
#include "tests/support/TestSupport.h"

#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QTextBlock>
#include <QTextDocument>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(Zenk_DesktopPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_UiPlugin)

using namespace zenk;
using namespace zenk::terminalview;
using Color = TerminalScreen::Color;
using Style = TerminalScreen::Style;

namespace {

QStringList g_messages;

void collectWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QByteArray category(context.category ? context.category : "");
    const bool fromQml = category.startsWith("qml") || category.startsWith("js") || message.contains(".qml:");
    if (type != QtDebugMsg && type != QtInfoMsg && fromQml)
        g_messages << message;
}

QList<TerminalScreen::Line> render(const char* output)
{
    TerminalScreen screen;
    screen.feed(QString::fromUtf8(output));
    return screen.renderedLines();
}

TerminalScreen::Run run(Style style)
{
    return TerminalScreen::Run{QStringLiteral("x"), style};
}

} // namespace

class TerminalViewTest : public QObject {
    Q_OBJECT

private slots:
    void colourTable_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("against");
        QTest::addColumn<QColor>("expected");
        const Palette dark = Palette::forAppearance(true);
        QTest::newRow("0 alone is the default foreground") << 0 << false << dark.defaultForeground;
        QTest::newRow("0 against a colour is black") << 0 << true << QColor(Qt::black);
        QTest::newRow("7 alone") << 7 << false << dark.defaultForeground;
        QTest::newRow("15 against a colour is white") << 15 << true << QColor(Qt::white);
        QTest::newRow("1 red") << 1 << false << dark.red;
        QTest::newRow("9 red") << 9 << true << dark.red;
        QTest::newRow("10 green") << 10 << false << dark.green;
        QTest::newRow("11 yellow") << 11 << false << dark.yellow;
        QTest::newRow("12 blue") << 12 << false << dark.blue;
        QTest::newRow("13 purple") << 13 << false << dark.purple;
        QTest::newRow("14 cyan") << 14 << false << dark.cyan;
        QTest::newRow("8 grey") << 8 << false << dark.grey;
        QTest::newRow("16 cube black") << 16 << false << QColor(0, 0, 0);
        QTest::newRow("196 cube red") << 196 << false << QColor(255, 0, 0);
        QTest::newRow("110 cube mixed") << 110 << false << QColor(135, 175, 215);
        QTest::newRow("232 first grey") << 232 << false << QColor(8, 8, 8);
        QTest::newRow("244 grey 128") << 244 << false << QColor(128, 128, 128);
        QTest::newRow("255 last grey") << 255 << false << QColor(238, 238, 238);
    }
    void colourTable()
    {
        QFETCH(int, index);
        QFETCH(bool, against);
        QFETCH(QColor, expected);
        QCOMPARE(terminalColor(Color::indexed(index), against, Palette::forAppearance(true)), expected);
    }

    void appearanceColours()
    {
        const Palette dark = Palette::forAppearance(true);
        const Palette light = Palette::forAppearance(false);
        QCOMPARE(dark.defaultForeground, QColor::fromRgbF(0.88f, 0.88f, 0.88f));
        QCOMPARE(light.defaultForeground, QColor::fromRgbF(0.16f, 0.16f, 0.16f));
        QCOMPARE(light.yellow, QColor::fromRgbF(0.68f, 0.5f, 0.0f));
        QCOMPARE(dark.grey, QColor::fromRgbF(0.6f, 0.6f, 0.6f));
        QCOMPARE(light.grey, QColor::fromRgbF(0.45f, 0.45f, 0.45f));
        QCOMPARE(terminalColor(Color::rgb(1, 2, 3), false, dark), QColor(1, 2, 3));
    }

    void runStyling()
    {
        const Palette p = Palette::forAppearance(true);
        // Foreground 0 without background: the default foreground; with blue: black on blue.
        Style s;
        s.foreground = Color::indexed(0);
        QCOMPARE(styledRun(run(s), p).foreground, p.defaultForeground);
        QVERIFY(!styledRun(run(s), p).background);
        s.background = Color::indexed(4);
        QCOMPARE(styledRun(run(s), p).foreground, QColor(Qt::black));
        QCOMPARE(styledRun(run(s), p).background, std::make_optional(p.blue));
        // A background of 0, 7 or 15 is mapped without a second colour.
        Style whiteBg;
        whiteBg.background = Color::indexed(7);
        QCOMPARE(styledRun(run(whiteBg), p).background, std::make_optional(p.defaultForeground));
        // Inverse without colours: text background on the default foreground.
        Style inverse;
        inverse.inverse = true;
        QCOMPARE(styledRun(run(inverse), p).foreground, p.textBackground);
        QCOMPARE(styledRun(run(inverse), p).background, std::make_optional(p.defaultForeground));
        // Dim and inverse, red on green: green at 0.55 on red.
        Style dimInverse;
        dimInverse.dim = true;
        dimInverse.inverse = true;
        dimInverse.foreground = Color::indexed(1);
        dimInverse.background = Color::indexed(2);
        const StyledRun styled = styledRun(run(dimInverse), p);
        QColor dimGreen = p.green;
        dimGreen.setAlphaF(0.55f);
        QCOMPARE(styled.foreground, dimGreen);
        QCOMPARE(styled.background, std::make_optional(p.red));
        // Flags pass through.
        Style flags;
        flags.bold = flags.italic = flags.underline = flags.strikethrough = true;
        const StyledRun f = styledRun(run(flags), p);
        QVERIFY(f.bold && f.italic && f.underline && f.strikethrough);
    }

    void documentHoldsStyledText()
    {
        QTextDocument document;
        const Palette p = Palette::forAppearance(false);
        // Two lines without runs, then one with runs: "\n\n" then the text.
        QList<TerminalScreen::Line> lines{{}, {}, render("\x1b[1;31mred\x1b[0m \x1b[4;44mblue\x1b[0m")[0]};
        TerminalOutputController::fill(&document, lines, p);
        QCOMPARE(document.toPlainText(), QStringLiteral("\n\nred blue"));
        const QTextBlock last = document.lastBlock();
        QList<QTextLayout::FormatRange> ranges = last.textFormats();
        QCOMPARE(ranges.size(), 3);
        QCOMPARE(ranges[0].format.foreground().color(), p.red);
        QCOMPARE(ranges[0].format.fontWeight(), int(QFont::Bold));
        QCOMPARE(ranges[1].format.foreground().color(), p.defaultForeground);
        QCOMPARE(ranges[1].format.fontWeight(), int(QFont::Normal));
        QCOMPARE(ranges[2].format.background().color(), p.blue);
        QVERIFY(ranges[2].format.fontUnderline());
        QVERIFY(!ranges[0].format.hasProperty(QTextFormat::BackgroundBrush));

        TerminalOutputController::fill(&document, {}, p);
        QCOMPARE(document.toPlainText(), QString());
    }

    void controllerFollowsLinesAndAppearance()
    {
        TerminalOutputController controller;
        QSignalSpy changed(&controller, &TerminalOutputController::linesChanged);
        const QVariantList lines = terminalLinesToVariant(render("\x1b[32mok\x1b[0m\nnext"));
        controller.setLines(lines);
        controller.setLines(lines);  // the same lines again change nothing
        QCOMPARE(changed.size(), 1);
        QCOMPARE(controller.plainText(), QStringLiteral("ok\nnext"));
    }

    void viewDrawsColouredRunsOffscreen()
    {
        QQuickStyle::setStyle("Fusion");
        qInstallMessageHandler(collectWarnings);
        QQuickView view;
        view.engine()->addImportPath("qrc:/");
        connect(view.engine(), &QQmlEngine::warnings, this, [](const QList<QQmlError>& warnings) {
            for (const QQmlError& w : warnings)
                g_messages << w.toString();
        });
        view.setSource(QUrl::fromLocalFile(test::sourceDir() + "/tests/terminal/TerminalViewPage.qml"));
        QVERIFY2(view.status() == QQuickView::Ready, qPrintable(g_messages.join('\n')));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QObject* output = view.rootObject()->findChild<QObject*>("output");
        QVERIFY(output);

        // Many lines, the last one a wide block on a pure red background.
        QByteArray text;
        for (int i = 0; i < 40; ++i)
            text += "line " + QByteArray::number(i) + "\n";
        text += "\x1b[48;2;255;0;0m" + QByteArray(30, ' ') + "\x1b[0m";
        output->setProperty("lines", terminalLinesToVariant(render(text.constData())));
        auto controller = output->property("controller").value<TerminalOutputController*>();
        QVERIFY(controller);
        QVERIFY(controller->plainText().endsWith(QLatin1String("line 39\n") + QString(30, ' ')));

        // The newest output is in sight: the red run is drawn near the bottom.
        auto redShown = [&] {
            const QImage frame = view.grabWindow();
            for (int y = frame.height() - 1; y >= frame.height() / 2; --y) {
                for (int x = 0; x < frame.width(); x += 4) {
                    if (frame.pixelColor(x, y) == QColor(255, 0, 0))
                        return true;
                }
            }
            return false;
        };
        QTRY_VERIFY(redShown());
        qInstallMessageHandler(nullptr);
        QVERIFY2(g_messages.isEmpty(), qPrintable(g_messages.join('\n')));
    }
};

QTEST_MAIN(TerminalViewTest)
#include "tst_terminal_view.moc"
