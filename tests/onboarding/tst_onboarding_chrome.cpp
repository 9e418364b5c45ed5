// The chrome's numbers: the noise tile against a reference generator written here from
// the generator's definition, the step dots, the mesh and spot positions at rest and in
// motion, and the autostart entry behind the launch-at-login switch.
#include "LaunchAtLogin.h"
#include "ui/rules/OnboardingChrome.h"
#include "OnboardingStep.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <cstdint>

using namespace zenk;

namespace {

// SplitMix64 as published: a Weyl sequence with the 64-bit golden-ratio step, mixed by
// two xor-shift-multiply rounds. Written with explicit 128-bit products masked to 64
// bits, so an overflow slip in the product code would not be repeated here.
struct ReferenceSplitMix {
    unsigned __int128 state;
    std::uint64_t next()
    {
        const unsigned __int128 mask = (unsigned __int128)UINT64_MAX;
        state = (state + 0x9E3779B97F4A7C15ULL) & mask;
        unsigned __int128 z = state;
        z = ((z ^ (z >> 30)) * (unsigned __int128)0xBF58476D1CE4E5B9ULL) & mask;
        z = ((z ^ (z >> 27)) * (unsigned __int128)0x94D049BB133111EBULL) & mask;
        return std::uint64_t(z ^ (z >> 31));
    }
};

} // namespace

class OnboardingChromeTest : public QObject {
    Q_OBJECT

private slots:
    void noiseBytesFollowTheGeneratorSeededWithZenk()
    {
        const QByteArray& bytes = OnboardingChrome::noiseBytes();
        QCOMPARE(bytes.size(), 128 * 128);
        // The seed is the four letters read as one big-endian number.
        const std::uint64_t seed = (std::uint64_t('Z') << 24) | (std::uint64_t('E') << 16) | (std::uint64_t('N') << 8)
                                   | std::uint64_t('K');
        ReferenceSplitMix reference{seed};
        for (int j = 0; j < bytes.size(); ++j) {
            const auto expected = quint8(reference.next() & 0xFF);
            if (quint8(bytes.at(j)) != expected)
                QFAIL(qPrintable(QString("byte %1 is %2, the generator gives %3").arg(j).arg(quint8(bytes.at(j))).arg(expected)));
        }
        // Grey noise, not a constant or a short cycle.
        QSet<char> values(bytes.cbegin(), bytes.cend());
        QVERIFY2(values.size() > 200, qPrintable(QString::number(values.size())));
        QVERIFY(bytes.left(128) != bytes.mid(128, 128));
        // One shared tile for the whole process.
        QCOMPARE(&OnboardingChrome::noiseBytes(), &bytes);
    }

    void theGeneratorAdvancesItsStateByTheGoldenRatioStep()
    {
        std::uint64_t state = 0;
        OnboardingChrome::splitMix64(state);
        QCOMPARE(state, std::uint64_t(0x9E3779B97F4A7C15ULL));
        std::uint64_t mine = 7;
        ReferenceSplitMix reference{7};
        for (int i = 0; i < 5; ++i)
            QCOMPARE(OnboardingChrome::splitMix64(mine), reference.next());
    }

    void progressDots_data()
    {
        QTest::addColumn<QList<int>>("steps");
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("expectedIndex");
        QTest::addColumn<QString>("expectedDots");  // W wide red, r reached, . later
        QTest::addColumn<QString>("description");

        QTest::newRow("first") << QList<int>{0, 1, 4, 3, 6} << 0 << 0 << "W...." << "Step 1 of 5";
        QTest::newRow("middle") << QList<int>{0, 1, 4, 3, 6} << 4 << 2 << "rrW.." << "Step 3 of 5";
        QTest::newRow("last") << QList<int>{0, 1, 4, 3, 5, 6} << 6 << 5 << "rrrrrW" << "Step 6 of 6";
        QTest::newRow("missing step marks only the first") << QList<int>{0, 1, 4, 3, 6} << 2 << 0 << "W...."
                                                            << "Step 1 of 5";
        QTest::newRow("no steps draws no dots") << QList<int>{} << 3 << 0 << "" << "Step 1 of 0";
    }

    void progressDots()
    {
        QFETCH(QList<int>, steps);
        QFETCH(int, current);
        QFETCH(int, expectedIndex);
        QFETCH(QString, expectedDots);
        QFETCH(QString, description);
        QList<OnboardingStep> list;
        for (int s : steps)
            list.append(OnboardingStep(s));
        const int index = progressIndex(OnboardingStep(current), list);
        QCOMPARE(index, expectedIndex);
        QString drawn;
        for (const OnboardingChrome::Dot& dot : OnboardingChrome::dots(int(list.size()), index)) {
            QCOMPARE(dot.width, dot.current ? 92 : 28);
            drawn += dot.current ? QChar('W') : dot.reached ? QChar('r') : QChar('.');
        }
        QCOMPARE(drawn, expectedDots);
        QCOMPARE(OnboardingChrome::progressDescription(index, int(list.size())), description);
    }

    void meshPointsAtRestAndInMotion()
    {
        const auto rest = OnboardingChrome::meshPoints(false);
        const auto moving = OnboardingChrome::meshPoints(true);
        // At rest the right column's middle point lies on the bottom-right corner.
        QCOMPARE(rest[5].position, QPointF(1, 1));
        QCOMPARE(rest[8].position, QPointF(1, 1));
        QCOMPARE(moving[5].position, QPointF(1, 0.1));
        QCOMPARE(rest[2].position, QPointF(0.9, 0));
        QCOMPARE(moving[2].position, QPointF(0.4, 0));
        QCOMPARE(rest[4].position, QPointF(0.8, 0.5));
        QCOMPARE(moving[4].position, QPointF(0.1, 0.5));
        // Three points move apart between the two states; colours never change.
        int moved = 0;
        for (int i = 0; i < 9; ++i) {
            QCOMPARE(rest[i].alpha, moving[i].alpha);
            moved += rest[i].position != moving[i].position;
        }
        QCOMPARE(moved, 3);
        QCOMPARE(rest[6].alpha, 0.6);
        QCOMPARE(rest[7].alpha, 0.8);
        // The colour at a mesh point is that point's colour; the top row is clear.
        QCOMPARE(OnboardingChrome::meshAlphaAt(rest, 0, 1), 0.6);
        QCOMPARE(OnboardingChrome::meshAlphaAt(rest, 0.5, 1), 0.8);
        QCOMPARE(OnboardingChrome::meshAlphaAt(rest, 0.3, 0), 0.0);
        QVERIFY(qAbs(OnboardingChrome::meshAlphaAt(rest, 0.8, 0.5) - 0.2) < 1e-6);
        // Between the bottom corners the colour blends.
        const double between = OnboardingChrome::meshAlphaAt(rest, 0.25, 1);
        QVERIFY(qAbs(between - 0.7) < 1e-6);
    }

    void topSpotsFollowTheAnimation()
    {
        const auto rest = OnboardingChrome::topSpots(false);
        const auto moving = OnboardingChrome::topSpots(true);
        QCOMPARE(rest[0].centre, QPointF(0.26, 0.17));
        QCOMPARE(moving[0].centre, QPointF(0.32, 0.10));
        QCOMPARE(rest[2].centre, QPointF(0.76, 0.13));
        QCOMPARE(moving[1].centre, QPointF(0.56, 0.14));
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(rest[i].size, moving[i].size);
            QCOMPARE(rest[i].intensity, moving[i].intensity);
        }
        QCOMPARE(rest[1].size, 0.38);
        QCOMPARE(rest[2].intensity, 0.13);
    }

    void launchAtLoginWritesAndRemovesTheAutostartEntry()
    {
        const QString path = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + "/autostart/Zenk.desktop";
        QCOMPARE(LaunchAtLogin::entryPath(), path);
        QFile::remove(path);
        LaunchAtLogin login("/opt/zenk dir/bin/Zenk");
        QSignalSpy changed(&login, &LaunchAtLogin::enabledChanged);
        QVERIFY(!login.enabled());

        login.setEnabled(true);
        QVERIFY(login.enabled());
        QCOMPARE(changed.count(), 1);
        const QByteArray entry = test::fileContents(path);
        QVERIFY2(entry.startsWith("[Desktop Entry]\n"), entry.constData());
        QVERIFY2(entry.contains("\nExec=\"/opt/zenk dir/bin/Zenk\"\n"), entry.constData());
        QVERIFY(entry.contains("\nType=Application\n"));

        login.setEnabled(false);
        QVERIFY(!QFile::exists(path));
        QVERIFY(!login.enabled());
        QCOMPARE(changed.count(), 2);
    }

    void aRegistrationMadeElsewhereShowsAsOn()
    {
        const QString path = LaunchAtLogin::entryPath();
        test::mustWriteFile(path, "[Desktop Entry]\nType=Application\nExec=zenk\n");
        LaunchAtLogin login;
        QVERIFY(login.enabled());
        // Switching it on again leaves the user's entry alone.
        login.setEnabled(true);
        QCOMPARE(test::fileContents(path), QByteArray("[Desktop Entry]\nType=Application\nExec=zenk\n"));
        QFile::remove(path);
        QVERIFY(!login.enabled());
    }

    void execQuotingOfDesktopEntries_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("execLine");
        QTest::newRow("plain") << "/usr/bin/Zenk" << "Exec=\"/usr/bin/Zenk\"";
        QTest::newRow("dollar and quote") << "/opt/a$b\"c/Zenk" << "Exec=\"/opt/a\\\\$b\\\\\"c/Zenk\"";
        QTest::newRow("backslash") << "/opt/a\\b/Zenk" << "Exec=\"/opt/a\\\\\\\\b/Zenk\"";
    }

    void execQuotingOfDesktopEntries()
    {
        QFETCH(QString, program);
        QFETCH(QString, execLine);
        const QStringList lines = LaunchAtLogin::desktopEntry(program).split('\n');
        QVERIFY2(lines.contains(execLine), qPrintable(lines.join(" | ")));
    }
};

QTEST_GUILESS_MAIN(OnboardingChromeTest)
#include "tst_onboarding_chrome.moc"
