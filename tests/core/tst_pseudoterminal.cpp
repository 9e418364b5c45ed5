/*
 * Runs real bash children on a pseudo-terminal and checks what reaches the event handler: whole
 * UTF-8 text first, then one exit event, on the main thread. Apart from the prefix table and the
 * failed launch, a test passes a script to PseudoTerminal::launch(), lets a Collector append the
 * events, and turns the event loop until the last event is the exit. Text, status and timing are
 * compared only after that. The Collector is declared before the launch result, so it is destroyed
 * later and the pointer in its handler stays valid.
 */
#include "core/PseudoTerminal.h"
#include "core/Utf8Prefix.h"

#include "tests/support/TestSupport.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace zenk;
using Event = PseudoTerminal::Event;

namespace {

// Skips the profile and rc files, since anything they print would end up in the compared output.
ShellProcess bashProcess(const QString& script)
{
    ShellProcess process;
    process.program = QStringLiteral("/bin/bash");
    process.arguments = {QStringLiteral("--noprofile"), QStringLiteral("--norc"), QStringLiteral("-c"), script};
    return process;
}

struct Collector {
    QList<Event> events;
    bool offMainThread = false;
    QElapsedTimer exitedAfter;

    // The handler captures this, so a Collector must stay at its address and outlive the terminal
    // that calls it.
    PseudoTerminal::EventHandler handler()
    {
        return [this](const Event& event) {
            if (QThread::currentThread() != QCoreApplication::instance()->thread())
                offMainThread = true;
            events << event;
        };
    }
    // Looks at the last event only, so output that came after the exit would make this false again
    // and the waiting test would fail.
    bool exited() const { return !events.isEmpty() && events.last().kind == Event::Kind::Exited; }
    QString output() const
    {
        QString all;
        for (const auto& e : events)
            if (e.kind == Event::Kind::Output)
                all += e.text;
        return all;
    }
    int exitedCount() const
    {
        int n = 0;
        for (const auto& e : events)
            n += e.kind == Event::Kind::Exited;
        return n;
    }
};

} // namespace

class PseudoTerminalTest : public QObject {
    Q_OBJECT

private slots:
    void completePrefix_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("expected");
        QTest::newRow("empty") << QByteArray() << 0;
        QTest::newRow("ascii") << QByteArray("abc") << 3;
        QTest::newRow("complete two-byte") << QByteArray("a\xc3\xa9") << 3;
        // The lead byte c3 needs one more byte, so the prefix ends before it: 2 of 3 bytes.
        QTest::newRow("lead of two-byte alone") << QByteArray("ab\xc3") << 2;
        QTest::newRow("three-byte missing one") << QByteArray("x\xe2\x82") << 1;
        QTest::newRow("three-byte complete") << QByteArray("x\xe2\x82\xac") << 4;
        QTest::newRow("four-byte missing one") << QByteArray("\xf0\x9f\x98") << 0;
        QTest::newRow("four-byte complete") << QByteArray("\xf0\x9f\x98\x80") << 4;
        // No lead byte precedes these, so no later byte could complete them and holding them back
        // would gain nothing.
        QTest::newRow("continuation bytes only") << QByteArray("\x80\x80") << 2;
        // A character has at most three continuation bytes, so four at the end cannot be an
        // unfinished one and all 5 bytes count.
        QTest::newRow("four trailing continuations") << QByteArray("a\x80\x80\x80\x80") << 5;
        QTest::newRow("invalid lead byte kept") << QByteArray("a\xff") << 2;
        QTest::newRow("stray continuation after ascii") << QByteArray("a\x80") << 2;
    }
    void completePrefix()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, expected);
        QCOMPARE(completeUTF8PrefixLength(bytes), qsizetype(expected));
    }

    void characterSplitAcrossWritesArrivesWhole()
    {
        Collector collector;
        // The pause puts the two bytes of one character into separate writes; the doubled
        // backslashes leave the escapes for printf to turn into bytes.
        auto launched = PseudoTerminal::launch(bashProcess(QStringLiteral("printf '\\xc3'; sleep 0.3; printf '\\xa9'")),
                                               80, 24, collector.handler());
        QVERIFY(launched.has_value());
        QVERIFY(test::waitFor([&] { return collector.exited(); }, 10000));
        QCOMPARE(collector.output(), QStringLiteral("\u00e9"));
        QVERIFY(!collector.offMainThread);
    }

    void invalidBytesBecomeReplacementCharacters()
    {
        Collector collector;
        auto launched = PseudoTerminal::launch(bashProcess(QStringLiteral("printf 'a\\xffb'")), 80, 24, collector.handler());
        QVERIFY(launched.has_value());
        QVERIFY(test::waitFor([&] { return collector.exited(); }, 10000));
        // The byte ff never occurs in UTF-8; it becomes U+FFFD while its neighbours a and b are
        // kept.
        QCOMPARE(collector.output(), QStringLiteral("a\ufffdb"));
    }

    void outputThenExitStatusExactlyOnce()
    {
        Collector collector;
        auto launched = PseudoTerminal::launch(bashProcess(QStringLiteral("echo line; exit 2")), 80, 24, collector.handler());
        QVERIFY(launched.has_value());
        QVERIFY(test::waitFor([&] { return collector.exited(); }, 10000));
        // The wait above ends at the first exit event, so this pause gives a second one time to
        // show up in the count.
        QTest::qWait(300);
        // The terminal turns the line feed that echo writes into a carriage return and line feed.
        QCOMPARE(collector.output(), QStringLiteral("line\r\n"));
        QCOMPARE(collector.exitedCount(), 1);
        QCOMPARE(collector.events.last(), Event::exited(2));
        QVERIFY((*launched)->hasExited());
        QCOMPARE((*launched)->exitStatus(), 2);
    }

    void processThatClosesTheTerminalBeforeItsEndIsNotHungUp()
    {
        // The terminal's end is seen while the process still runs (a program's exit code
        // closes its standard streams before it ends): the terminal must stay open until
        // the process has ended, else the hangup kills it with SIGHUP.
        Collector collector;
        auto launched = PseudoTerminal::launch(
            bashProcess(QStringLiteral("echo before; exec >&- 2>&-; sleep 0.3; exit 0")), 80, 24, collector.handler());
        QVERIFY(launched.has_value());
        QVERIFY(test::waitFor([&] { return collector.exited(); }, 10000));
        QCOMPARE(collector.output(), QStringLiteral("before\r\n"));
        // A hangup would show here as an end by signal.
        QVERIFY(!(*launched)->endedBySignal());
        QCOMPARE(collector.events.last(), Event::exited(0));
    }

    void terminalSizeAndTypeReachTheChild()
    {
        // stty asks about its standard input, hence the redirection from the terminal on
        // descriptor 1. It prints rows before columns, so 132 by 43 reads "43 132".
        ShellProcess process = bashProcess(QStringLiteral("echo \"$TERM $COLUMNS $LINES $OWN\"; stty size <&1"));
        // TERM, COLUMNS and LINES are not in this map, so the values printed for them were added
        // by the launch, while OWN shows that the caller's entries survive.
        process.environment = Environment{{QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")},
                                          {QStringLiteral("OWN"), QStringLiteral("kept")}};
        Collector collector;
        auto launched = PseudoTerminal::launch(process, 132, 43, collector.handler());
        QVERIFY(launched.has_value());
        QVERIFY(test::waitFor([&] { return collector.exited(); }, 10000));
        QCOMPARE(collector.output(), QStringLiteral("xterm-256color 132 43 kept\r\n43 132\r\n"));
    }

    void backgroundJobHoldingTheTerminalIsCutOffAfterTheGrace()
    {
        Collector collector;
        QElapsedTimer clock;
        // The terminal is the child's controlling terminal, so the end of the shell hangs
        // it up for the shell's group: the job that keeps it open ignores that hangup, and
        // the shell ends only once the job has said so (else a loaded machine lets the
        // hangup arrive first, and nothing holds the terminal).
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString ready = dir.filePath(QStringLiteral("ready"));
        // An ignored signal stays ignored across exec, so the sleep that replaces the subshell
        // still ignores the hangup.
        auto launched = PseudoTerminal::launch(
            bashProcess(QStringLiteral("(trap '' HUP; : > '%1'; exec sleep 30) & "
                                       "while [ ! -e '%1' ]; do sleep 0.02; done; echo started; exit 0")
                            .arg(ready)),
            80, 24, collector.handler());
        QVERIFY(launched.has_value());
        const pid_t group = (*launched)->pid();
        QVERIFY(test::waitFor([&] { return (*launched)->hasExited(); }, 10000));
        clock.start();
        QVERIFY(test::waitFor([&] { return collector.exited(); }, 10000));
        const qint64 waited = clock.elapsed();
        ::kill(-group, SIGKILL);
        // The lower bound shows that the exit event was held back for the job, the upper one that
        // it did not wait for the 30 s sleep.
        QVERIFY2(waited >= 1500 && waited <= 6000, qPrintable(QString::number(waited)));
        QCOMPARE(collector.output(), QStringLiteral("started\r\n"));
        QCOMPARE(collector.exitedCount(), 1);
        QCOMPARE(collector.events.last(), Event::exited(0));
    }

    void launchFailureReportsTheSystemError()
    {
        ShellProcess process;
        process.program = QStringLiteral("/nonexistent/program");
        Collector collector;
        auto launched = PseudoTerminal::launch(process, 80, 24, collector.handler());
        QVERIFY(!launched.has_value());
        QCOMPARE(launched.error().value(), ENOENT);
        // The error is in the return value alone; the pause would let a wrongly posted event
        // arrive.
        QTest::qWait(100);
        QVERIFY(collector.events.isEmpty());
    }
};

QTEST_GUILESS_MAIN(PseudoTerminalTest)
#include "tst_pseudoterminal.moc"
