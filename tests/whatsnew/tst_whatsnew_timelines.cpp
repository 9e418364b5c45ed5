// The animated pictures' timelines, as functions of time, against the moments the
// pictures are specified at.
#include "ui/rules/WhatsNewTimelines.h"

#include <QTest>

#include <cmath>

using namespace zenk::whatsnew;

namespace {
// 16600 s. The prompt rows are replayed this far on, where doubles are coarser than near 0, so a
// step must not slip because of rounding.
constexpr double origin = 1000 * 16.6;  // a whole number of prompt cycles after the clock's origin
}

// No clock or window takes part: a case hands over a moment, a fraction or a size and compares
// what comes back. QtTest calls a slot whose name ends in _data first, then runs its partner once
// per row. QCOMPARE on doubles allows a relative error only, so an expected 0.0 must be met almost
// exactly; cases where rounding or rounded figures matter use an absolute margin instead.
class WhatsNewTimelinesTest : public QObject {
    Q_OBJECT

private slots:
    // The inner values fit 3x² - 2x³: at 0.25 that is 0.1875 - 0.03125 = 0.15625. Input outside 0
    // to 1 is held at the nearer end.
    void easing_data()
    {
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("smooth");
        QTest::newRow("below 0") << -1.0 << 0.0;
        // NaN fails every ordered comparison, so it can pass through a simple clamp; the result
        // must still be 0.
        QTest::newRow("not a number") << double(NAN) << 0.0;
        QTest::newRow("0") << 0.0 << 0.0;
        QTest::newRow("half") << 0.5 << 0.5;
        QTest::newRow("quarter") << 0.25 << 0.15625;
        QTest::newRow("1") << 1.0 << 1.0;
        QTest::newRow("above 1") << 3.0 << 1.0;
    }
    void easing()
    {
        QFETCH(double, x);
        QFETCH(double, smooth);
        QCOMPARE(smoothstep(x), smooth);
    }

    // The argument is a fraction of the press, not seconds. The scale is 1 at both ends and
    // outside them, and lowest, 0.9, halfway through.
    void pressDipsOnceInsideItsWindow()
    {
        QCOMPARE(press(0), 1.0);
        QCOMPARE(press(1), 1.0);
        QCOMPARE(press(-0.3), 1.0);
        QCOMPARE(press(0.5), 0.9);
        QVERIFY(press(0.25) < 1 && press(0.25) > 0.9);
    }

    // The rows follow one ending through typing, hold, erase and pause, then enter the next. The
    // caret's times fit a blink that starts again with each phase: off 0.55 s into the hold, on at
    // 1.05 s, off 0.625 s into the pause.
    void promptTyping_data()
    {
        QTest::addColumn<double>("t");
        QTest::addColumn<QString>("ending");
        QTest::addColumn<bool>("caret");
        // 25 characters with the leading space, at 0.07 s each: typing ends at 25 * 0.07 = 1.75,
        // where the hold starts.
        const QString first = " tracks my daily workouts";
        QTest::newRow("start") << 0.0 << "" << true;
        QTest::newRow("leading space typed") << 0.07 << " " << true;
        QTest::newRow("hold starts") << 1.75 << first << true;
        QTest::newRow("hold caret off") << 2.3 << first << false;
        QTest::newRow("hold caret back on") << 2.8 << first << true;
        QTest::newRow("erase starts with all shown") << 3.55 << first << true;
        // Erasing takes 0.025 s a character: 0.6 s after 3.55, 24 of the 25 are gone and only the
        // leading space is left. The last one goes at 3.55 + 25 * 0.025 = 4.175.
        QTest::newRow("last erase step") << 4.15 << " " << true;
        QTest::newRow("pause") << 4.175 << "" << true;
        QTest::newRow("pause caret off") << 4.8 << "" << false;
        QTest::newRow("second ending starts") << 5.375 << "" << true;
        // Five steps of 0.07 s show five characters, the leading space among them.
        QTest::newRow("second ending typing") << 5.375 + 0.07 * 5 << " mana" << true;
        QTest::newRow("cycle repeats") << 16.6 << "" << true;
        // With base 0 the time is negative, so the cycle has to wrap downwards: -16.53 is the same
        // moment as 0.07. A plain fmod would keep the minus sign.
        QTest::newRow("before the origin") << -16.6 + 0.07 << " " << true;
    }
    void promptTyping()
    {
        QFETCH(double, t);
        QFETCH(QString, ending);
        QFETCH(bool, caret);
        QCOMPARE(promptCycleLength(), 16.6);
        for (const double base : {0.0, origin}) {
            const TypedPlaceholder line = typedPlaceholder(base + t);
            QCOMPARE(line.ending, ending);
            QCOMPARE(line.caretVisible, caret);
        }
    }

    void cloudAndServices()
    {
        // The spinner holds each of its eight angles for an eighth of a second.
        QCOMPARE(cloudSpinnerStep(0), 0);
        // Just short of the boundary and then on it: a step belongs to the moment it starts.
        QCOMPARE(cloudSpinnerStep(0.124), 0);
        QCOMPARE(cloudSpinnerStep(0.125), 1);
        QCOMPARE(cloudSpinnerStep(0.99), 7);
        QCOMPARE(cloudSpinnerStep(1.0), 0);
        // -0.1 s is -0.8 of a step, which rounds down to -1 and wraps to 7. Truncating towards
        // zero would give 0.
        QCOMPARE(cloudSpinnerStep(-0.1), 7);
        QVERIFY(cloudCursorVisible(0.2));
        QVERIFY(!cloudCursorVisible(0.7));
        QVERIFY(cloudCursorVisible(1.0));
        // Each name stays for 1.6 s, and the fourth slot, at 4.8 s, is the first name again.
        const QStringList expected{"SQLite", "SQLite", "MySQL", "PostgreSQL", "SQLite"};
        const QList<double> at{0.0, 1.59, 1.6, 3.2, 4.8};
        for (qsizetype i = 0; i < at.size(); ++i)
            QCOMPARE(servicesDatabaseValue(at[i]), expected[i]);
    }

    // The scene plays once and then rests: an hour later it equals the scene at 6 s. A running
    // step of -1 means that none runs, either before the output starts or after all six have
    // finished.
    void terminal_data()
    {
        QTest::addColumn<double>("e");
        QTest::addColumn<int>("typed");
        QTest::addColumn<bool>("caret");
        QTest::addColumn<int>("finished");
        QTest::addColumn<int>("running");
        QTest::addColumn<int>("frame");
        QTest::addColumn<bool>("finalLine");
        QTest::newRow("0 prompt and caret") << 0.0 << 0 << true << 0 << -1 << 0 << false;
        QTest::newRow("0.6 caret hidden") << 0.6 << 0 << false << 0 << -1 << 0 << false;
        QTest::newRow("0.9 caret on") << 0.9 << 0 << true << 0 << -1 << 0 << false;
        QTest::newRow("1.0 z typed") << 1.0 << 1 << true << 0 << -1 << 0 << false;
        QTest::newRow("2.2 whole command") << 2.2 << 14 << true << 0 << -1 << 0 << false;
        // 0.04 s after the output starts at 2.56, the caret has gone and step 0 runs with nothing
        // finished yet.
        QTest::newRow("2.6 first step running") << 2.6 << 14 << false << 0 << 0 << 0 << false;
        QTest::newRow("2.7 spinner advanced") << 2.7 << 14 << false << 0 << 0 << 1 << false;
        QTest::newRow("3.2 one finished") << 3.2 << 14 << false << 1 << 1 << 7 << false;
        QTest::newRow("6 finished") << 6.0 << 14 << false << 6 << -1 << 0 << true;
        QTest::newRow("an hour later") << 3600.0 << 14 << false << 6 << -1 << 0 << true;
    }
    void terminal()
    {
        QFETCH(double, e);
        QFETCH(int, typed);
        QFETCH(bool, caret);
        QFETCH(int, finished);
        QFETCH(int, running);
        QFETCH(int, frame);
        QFETCH(bool, finalLine);
        QCOMPARE(terminalOutputStart(), 2.56);
        const TerminalScene scene = terminalScene(e);
        QCOMPARE(scene.typedCharacters, typed);
        QCOMPARE(scene.caretVisible, caret);
        QCOMPARE(scene.finishedSteps, finished);
        QCOMPARE(scene.runningStep, running);
        // The frame means something only while a step runs; the 0 in the other rows is a filler
        // and is not compared.
        if (running >= 0)
            QCOMPARE(scene.spinnerFrame, frame);
        QCOMPARE(scene.finalLine, finalLine);
        // The output flag needs no column, as it follows from the time: false at 2.2, true from
        // 2.56 on.
        QCOMPARE(scene.output, e >= 2.56);
    }

    void cursorOutlineFillsItsFrame()
    {
        // Point 0 is the top left corner, point 6 reaches the full width of 13 and point 3 the
        // full height of 21, so the shape touches all four sides of its frame.
        const QList<QPointF> points = cursorOutline(QSizeF(13, 21));
        QCOMPARE(points.size(), 7);
        QCOMPARE(points[0], QPointF(0, 0));
        // The expected coordinates are rounded to two decimals, so half a unit of the second
        // decimal is allowed.
        const auto near = [](QPointF a, QPointF b) { return std::abs(a.x() - b.x()) < 0.005 && std::abs(a.y() - b.y()) < 0.005; };
        QVERIFY(near(points[6], QPointF(13, 12.8)));
        QVERIFY(near(points[1], QPointF(0, 17.41)));
        QVERIFY(near(points[3], QPointF(7.8, 21)));
    }

    // The pointer moves from its start to the badge by 1.8 s and stays; it does not loop. The
    // badge is at its smallest at 2.125 s and back to full size by 5 s.
    void editBadge_data()
    {
        QTest::addColumn<double>("t");
        QTest::addColumn<QPointF>("pointer");
        QTest::addColumn<double>("scale");
        QTest::newRow("start") << 0.0 << QPointF(-150, -90) << 1.0;
        // A time before the start holds the first frame rather than running the movement
        // backwards.
        QTest::newRow("future start") << -5.0 << QPointF(-150, -90) << 1.0;
        QTest::newRow("arrived") << 1.8 << QPointF(-58, -8) << 1.0;
        QTest::newRow("pressed") << 2.125 << QPointF(-58, -8) << 0.9;
        QTest::newRow("done") << 5.0 << QPointF(-58, -8) << 1.0;
    }
    void editBadge()
    {
        QFETCH(double, t);
        QFETCH(QPointF, pointer);
        QFETCH(double, scale);
        const EditBadgeFrame frame = editBadgeFrame(t);
        QCOMPARE(frame.pointerOffset, pointer);
        QVERIFY(std::abs(frame.badgeScale - scale) < 1e-9);
    }

    void dictationBarsNeverBelowFour()
    {
        // Both start values lie outside the possible range of 4 to 35, so the first sample
        // replaces them.
        double lowest = 100;
        double highest = 0;
        for (int i = 0; i < dictationBarCount; ++i)
            for (double T = 0; T < 20; T += 0.013) {
                // The large offset samples the bars at times of the size a real clock gives, where
                // neighbouring doubles lie about 1e-7 s apart.
                const double h = dictationBarHeight(i, T + 8e8);
                lowest = std::min(lowest, h);
                highest = std::max(highest, h);
            }
        QCOMPARE(lowest, 4.0);  // the shortest bars hit the floor
        // The factor is at most 0.75 + 0.35 + 0.15 = 1.25, which takes a base of 28 to 35. The
        // next check makes sure that bars do rise above their base.
        QVERIFY(highest <= 28 * 1.25 + 1e-9);
        QVERIFY(highest > 28);
        // The formula, once by hand: bar 6 (28) at T = 0.
        QCOMPARE(dictationBarHeight(6, 0), 28 * (0.75 + 0.35 * std::sin(5.4) + 0.15 * std::sin(1.7 * 5.4)));
    }

    void viteLine_data()
    {
        QTest::addColumn<double>("T");
        QTest::addColumn<int>("index");
        QTest::newRow("0") << 0.0 << 0;
        QTest::newRow("1.79") << 1.79 << 0;
        QTest::newRow("1.8") << 1.8 << 1;
        QTest::newRow("3.6") << 3.6 << 2;
        QTest::newRow("5.4") << 5.4 << 3;
        QTest::newRow("7.2") << 7.2 << 0;
        QTest::newRow("negative") << -0.5 << 3;
        QTest::newRow("not finite") << double(INFINITY) << 0;
    }
    void viteLine()
    {
        QFETCH(double, T);
        QFETCH(int, index);
        QCOMPARE(viteLineIndex(T), index);
        QVERIFY(!viteLines().at(index).isEmpty());
    }

    // The loop lasts 7.87 s. The reply is typed at a steady pace: 13 characters at 3.5 s, 31 at
    // 4.0 s and all of them by 4.44 s.
    void studioSite_data()
    {
        QTest::addColumn<double>("t");
        QTest::addColumn<double>("p");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<double>("x");
        QTest::newRow("0") << 0.0 << 0.0 << "" << 0.0;
        QTest::newRow("2.595") << 2.595 << 0.5 << "" << 0.0;
        QTest::newRow("3.5") << 3.5 << 1.0 << "I'll add a pr" << 0.0;
        QTest::newRow("4.0") << 4.0 << 1.0 << "I'll add a pricing section to t" << 0.0;
        QTest::newRow("4.44") << 4.44 << 1.0 << studioReplyText() << 0.0;
        QTest::newRow("4.8") << 4.8 << 1.0 << studioReplyText() << 0.252;
        QTest::newRow("5.136") << 5.136 << 1.0 << studioReplyText() << 1.0;
        QTest::newRow("7.87 wraps") << 7.87 << 0.0 << "" << 0.0;
        QTest::newRow("two loops later") << 2 * 7.87 + 2.595 << 0.5 << "" << 0.0;
    }
    void studioSite()
    {
        QFETCH(double, t);
        QFETCH(double, p);
        QFETCH(QString, reply);
        QFETCH(double, x);
        const StudioSiteFrame frame = studioSiteFrame(t);
        QVERIFY2(std::abs(frame.p - p) < 1e-9, qPrintable(QString::number(frame.p)));
        QCOMPARE(frame.reply, reply);
        // The margin is wider here because 0.252 is a rounded figure.
        QVERIFY2(std::abs(frame.x - x) < 0.001, qPrintable(QString::number(frame.x)));
        QVERIFY(std::abs(frame.chatWidth - 176 * p) < 1e-6);
    }

    void studioSiteDetails()
    {
        // The typing times rest on this length; a reply of another length would not be complete at
        // the same moment.
        QCOMPARE(studioReplyText().size(), 47);
        const StudioSiteFrame start = studioSiteFrame(0);
        QCOMPARE(start.pointerOpacity, 0.0);
        QCOMPARE(start.pointerOffset, QPointF(-210, -150));
        QCOMPARE(start.badgeScale, 1.0);
        const StudioSiteFrame half = studioSiteFrame(2.595);
        QVERIFY(std::abs(half.pointerOpacity - 0.5) < 1e-9);
        const StudioSiteFrame arrived = studioSiteFrame(1.6);
        QCOMPARE(arrived.pointerOffset, QPointF(-36, -18));
        QVERIFY(std::abs(studioSiteFrame(1.88).badgeScale - 0.9) < 1e-9);
        const StudioSiteFrame pricing = studioSiteFrame(4.8);
        QVERIFY(pricing.pricingShown);
        // The cards come in one after another: at 4.8 s the first is past half, the second has
        // barely begun and the third has not started.
        QVERIFY(std::abs(pricing.cards[0] - 0.59) < 0.01);
        QVERIFY(pricing.cards[1] > 0 && pricing.cards[1] < 0.05);
        QCOMPARE(pricing.cards[2], 0.0);
        // From the moment the pricing is fully open until 7.36 s nothing may move; the closing
        // comes after that.
        for (const double t : {5.136, 6.0, 7.36}) {
            const StudioSiteFrame frame = studioSiteFrame(t);
            QCOMPARE(frame.cards[0], 1.0);
            QCOMPARE(frame.cards[2], 1.0);
        }
        // Closing: the pricing goes as soon as x falls to 0.01, before p reaches 0.
        const StudioSiteFrame closing = studioSiteFrame(7.85);
        QVERIFY(closing.p > 0);
        QVERIFY(!closing.pricingShown);
        // The typing dots show while the reply is empty, and repeat every 0.625 s.
        QVERIFY(studioSiteFrame(3.0).replyTyping);
        QVERIFY(!studioSiteFrame(3.5).replyTyping);
        // 0.925 is 0.3 plus one period of 0.625 s.
        QVERIFY(std::abs(typingDotOpacity(1, 0.3) - typingDotOpacity(1, 0.925)) < 1e-9);
        // A quarter of the period, 0.625 / 4, where dot 0 is practically at full opacity.
        QVERIFY(typingDotOpacity(0, 0.15625) > 0.999);
    }
};

// QPointF and QSizeF belong to Qt Core, so a core application is enough and no display is needed.
// The moc include below has to stay, since the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(WhatsNewTimelinesTest)
#include "tst_whatsnew_timelines.moc"
