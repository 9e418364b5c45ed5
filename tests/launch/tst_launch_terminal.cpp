// The application binary started the way scripts/run starts it: `exec Zenk` as the
// foreground job of the user's terminal (here a pseudo-terminal that is its controlling
// terminal), on an X server with the xcb platform and a session bus. Through the first
// launch (onboarding) and a normal one (the sites window with a parked site), its window
// paints and the application keeps answering D-Bus calls while everything it starts
// after the window (the Node version check in the user's login shell among them) runs;
// nothing it started is stopped by the terminal. The ports are free loopback ports and no
// helper answers.

#include "core/UserDefaults.h"
#include "platform/MainThread.h"
#include "tests/support/TerminalSession.h"
#include "tests/support/TestProcesses.h"
#include "tests/support/TestSupport.h"
#include "tests/support/X11Windows.h"
#include "tests/support/e2e/AppProcess.h"
#include "tests/support/e2e/RunSetup.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <memory>

using namespace zenk;

namespace {

// How long one D-Bus round trip (a gdbus process included) may take. A busy machine can
// make an answer slow, never absent: the frozen application never answered at all, so a
// bound of a few seconds tells the two apart without flaking.
constexpr int kAnswerBoundSeconds = 5;
// How long the application is watched after its window appeared: the Node version check
// that froze it ran three seconds after the sites window showed.
constexpr int kWatchMs = 10000;

QStringList guiThreadWaits(const QByteArray& output)
{
    QStringList lines;
    for (const QByteArray& line : output.split('\n'))
        if (line.contains(kGuiThreadWaitPrefix))
            lines << QString::fromLocal8Bit(line).trimmed();
    return lines;
}

} // namespace

class LaunchTerminalTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::X11WindowWatch> m_windows;

    test::ProgramOutput callGetSites()
    {
        return test::runProgram(QStringLiteral("gdbus"),
                                {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--timeout"),
                                 QString::number(kAnswerBoundSeconds), QStringLiteral("--dest"),
                                 QStringLiteral("dev.zenk.Zenk"), QStringLiteral("--object-path"),
                                 QStringLiteral("/dev/zenk/Zenk"), QStringLiteral("--method"),
                                 QStringLiteral("dev.zenk.Zenk.GetSites")},
                                {}, (kAnswerBoundSeconds + 5) * 1000);
    }

private slots:
    void initTestCase()
    {
        const QString missing = test::missingProgram({test::AppProcess::executable(), QStringLiteral("gdbus"),
                                                      QStringLiteral("tput")});
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        m_windows = std::make_unique<test::X11WindowWatch>();
        QVERIFY2(m_windows->isWatching(), qPrintable(m_windows->error()));

        test::useFreePorts();
        // One parked site with no .nvmrc: its badge shows the default Node version.
        const QString sites = test::testRoot() + QStringLiteral("/Sites");
        QVERIFY(QDir().mkpath(sites + QStringLiteral("/demo")));
        QFile index(sites + QStringLiteral("/demo/index.php"));
        QVERIFY(index.open(QIODevice::WriteOnly));
        index.write("<?php echo 'demo';\n");
        index.close();
        UserDefaults::setValue("zenk_sites_path", sites);
        qputenv("ZENK_HELPER_SOCKET", QFile::encodeName(test::testRoot() + QStringLiteral("/no-helper.sock")));
    }

    void answersAndPaintsWhenStartedFromATerminal_data()
    {
        QTest::addColumn<bool>("onboardingCompleted");
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("listedSite");
        // In this order: the first launch, then the launches after the onboarding.
        QTest::newRow("first launch: onboarding") << false << QStringLiteral("Zenk") << QString();
        QTest::newRow("normal launch: sites") << true << QStringLiteral("Applications") << QStringLiteral("demo");
    }

    void answersAndPaintsWhenStartedFromATerminal()
    {
        QFETCH(bool, onboardingCompleted);
        QFETCH(QString, window);
        QFETCH(QString, listedSite);
        if (onboardingCompleted)
            UserDefaults::setValue("onboarding_completed", true);
        QCOMPARE(UserDefaults::contains("onboarding_completed"), onboardingCompleted);

        // The user's terminal: its type is known, so tput would really set it up.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TERM"), QStringLiteral("xterm-256color"));
        environment.insert(QStringLiteral("SHELL"), QStringLiteral("/bin/bash"));

        m_windows->forgetMapped();
        test::TerminalSession terminal;
        QVERIFY2(terminal.start(test::AppProcess::executable(), {}, environment), qPrintable(terminal.errorString()));
        const auto diagnostics = [&] {
            return QStringLiteral("\nmapped: ") + test::describe(m_windows->mapped()).join(QStringLiteral(", "))
                   + QStringLiteral("\nstopped by the terminal: ") + terminal.stoppedProcesses().join(QStringLiteral("; "))
                   + QStringLiteral("\nZenk:\n") + QString::fromLocal8Bit(terminal.output().right(6000));
        };

        test::X11Window shown;
        const bool mapped = test::waitFor([&] {
            for (const test::X11Window& w : m_windows->viewable())
                if (w.title == window) {
                    shown = w;
                    return true;
                }
            return false;
        }, 60000);
        QVERIFY2(mapped, qPrintable(QStringLiteral("no window \"") + window + QLatin1Char('"') + diagnostics()));
        int colours = 0;
        QVERIFY2(test::waitFor([&] { return (colours = m_windows->distinctColours(shown.id)) > 1; }, 15000),
                 qPrintable(QStringLiteral("the window was never painted (%1 colours)").arg(colours) + diagnostics()));

        QElapsedTimer watch;
        watch.start();
        qint64 slowest = 0;
        test::ProgramOutput answer;
        while (watch.elapsed() < kWatchMs) {
            QElapsedTimer call;
            call.start();
            answer = callGetSites();
            slowest = std::max(slowest, call.elapsed());
            QVERIFY2(answer.exitCode == 0,
                     qPrintable(QStringLiteral("GetSites got no answer after %1 ms: %2")
                                    .arg(call.elapsed())
                                    .arg(QString::fromUtf8(answer.text))
                                + diagnostics()));
            QTest::qWait(250);
        }
        qInfo("slowest answer: %lld ms", slowest);
        if (!listedSite.isEmpty())
            QVERIFY2(answer.text.contains(listedSite.toUtf8()), answer.text.constData());
        // Still painting after the checks that ran behind the window.
        QVERIFY2(m_windows->distinctColours(shown.id) > 1, qPrintable(QStringLiteral("the window went blank") + diagnostics()));
        QVERIFY2(terminal.stoppedProcesses().isEmpty(), qPrintable(diagnostics()));
        // A test build says so whenever its GUI thread waited for a process, a shell or the
        // helper: none of them may, whether or not the wait happened to be short here.
        const QStringList waits = guiThreadWaits(terminal.output());
        QVERIFY2(waits.isEmpty(), qPrintable(QStringLiteral("the GUI thread waited:\n") + waits.join(QLatin1Char('\n'))));

        QVERIFY2(terminal.terminate(60000), qPrintable(QStringLiteral("Zenk did not quit") + diagnostics()));
        test::killProcessesOfBase();
    }
};

QTEST_GUILESS_MAIN(LaunchTerminalTest)
#include "tst_launch_terminal.moc"
