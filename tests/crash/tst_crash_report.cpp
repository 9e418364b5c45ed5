// The crash report of a program that faults on purpose with the application's handler
// (crash_fixture): the report beside the log names the signal, the version, the function
// that faulted at the top of the thread that crashed, every other thread with the function
// it waits in, and the last log lines, whole; standard error names the report; the
// program still ends on its signal; and the marker for the next start is taken once.

#include "platform/CrashReport.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace zenk;

namespace {

struct Run {
    int exitStatus = -1; // the shell's $?: 128 + the signal for a program a signal ended
    QString standardError;
    QString reportPath;
    QString report;
};

// Runs the fixture through a shell, which tells how it ended.
Run runFixture(const QString& mode, const QString& folder)
{
    QProcess process;
    process.setProgram(QStringLiteral("/bin/bash"));
    process.setArguments({QStringLiteral("-c"), QStringLiteral("\"$0\" \"$@\" >/dev/null; echo \"exit=$?\""),
                          QStringLiteral(ZENK_CRASH_FIXTURE), mode, folder});
    process.start();
    Run run;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.standardError = QString::fromUtf8(process.readAllStandardError());
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    const auto exit = QRegularExpression(QStringLiteral("exit=(\\d+)")).match(out);
    if (exit.hasMatch())
        run.exitStatus = exit.captured(1).toInt();
    const QStringList reports = QDir(folder).entryList({crash::reportNamePattern()}, QDir::Files);
    if (reports.size() == 1) {
        run.reportPath = folder + QLatin1Char('/') + reports.first();
        QFile file(run.reportPath);
        if (file.open(QIODevice::ReadOnly))
            run.report = QString::fromUtf8(file.readAll());
    }
    return run;
}

// The section of one thread: its heading line and frames up to the blank line.
QString threadSection(const QString& report, const QString& heading)
{
    const qsizetype start = report.indexOf(heading);
    if (start < 0)
        return {};
    const qsizetype end = report.indexOf(QStringLiteral("\n\n"), start);
    return report.mid(start, end < 0 ? -1 : end - start);
}

// The function named by the first frame of a section.
QString topFunction(const QString& section)
{
    const auto match = QRegularExpression(QStringLiteral("\\n  #0  0x[0-9a-f]+ ([^\\n]*)")).match(section);
    return match.hasMatch() ? match.captured(1) : QString();
}

} // namespace

class CrashReportTest : public QObject {
    Q_OBJECT

private slots:
    void theReportTellsWhatCrashedAndWhereEveryThreadWas_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("signalName");
        QTest::addColumn<QString>("crashedThread");
        QTest::addColumn<QString>("faultingFunction");
        QTest::addColumn<int>("threads");

        QTest::newRow("a bad pointer in the main thread")
            << "segv" << SIGSEGV << "SIGSEGV" << "crash_fixture" << "faultOnPurpose" << 4;
        QTest::newRow("an abort") << "abort" << SIGABRT << "SIGABRT" << "crash_fixture" << "abortOnPurpose" << 4;
        QTest::newRow("a bad pointer in a worker thread")
            << "worker" << SIGSEGV << "SIGSEGV" << "fixture-faults" << "faultOnPurpose" << 5;
        // No stack left for the handler but its own.
        QTest::newRow("a stack overflow") << "overflow" << SIGSEGV << "SIGSEGV" << "crash_fixture" << "recurseWithoutEnd" << 4;
    }

    void theReportTellsWhatCrashedAndWhereEveryThreadWas()
    {
        QFETCH(QString, mode);
        QFETCH(int, signal);
        QFETCH(QString, signalName);
        QFETCH(QString, crashedThread);
        QFETCH(QString, faultingFunction);
        QFETCH(int, threads);

        QTemporaryDir log;
        QVERIFY(log.isValid());
        const Run run = runFixture(mode, log.path());
        const QString context = QStringLiteral("\nstderr:\n") + run.standardError + QStringLiteral("\nreport:\n") + run.report;

        // It still ends on its signal.
        QCOMPARE(run.exitStatus, 128 + signal);
        QVERIFY2(!run.reportPath.isEmpty(), qPrintable(context));
        QVERIFY2(run.standardError.contains(QStringLiteral("Zenk ended on signal %1 (%2); the crash report is at %3\n")
                                                .arg(signal)
                                                .arg(signalName, run.reportPath)),
                 qPrintable(context));
        QCOMPARE(QFile(run.reportPath).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

        QVERIFY2(run.report.startsWith(QStringLiteral("Zenk 9.8.7-fixture ended on signal %1 (%2)\n").arg(signal).arg(signalName)),
                 qPrintable(context));
        QVERIFY2(run.report.contains(QStringLiteral("\nThreads: %1\n").arg(threads)), qPrintable(context));
        QCOMPARE(run.report.count(QRegularExpression(QStringLiteral("\\nThread \\d+ \""))), threads);

        // The thread that crashed comes first, starting at the function that faulted.
        const QString crashed = threadSection(run.report, QStringLiteral("\" (crashed):\n"));
        const qsizetype firstThread = run.report.indexOf(QStringLiteral("\nThread "));
        QVERIFY2(run.report.indexOf(QStringLiteral("\"%1\" (crashed):").arg(crashedThread)) > firstThread
                     && run.report.indexOf(QStringLiteral("\"%1\" (crashed):").arg(crashedThread))
                            < run.report.indexOf(QStringLiteral("\nThread "), firstThread + 1),
                 qPrintable(context));
        const QString top = topFunction(run.report.mid(firstThread + 1));
        if (signal == SIGABRT) {
            // abort() raises the signal: the stack goes from the C library's raise through abort
            // to the function that called it.
            QVERIFY2(crashed.contains(faultingFunction), qPrintable(context));
        } else {
            QVERIFY2(top.contains(faultingFunction), qPrintable(top + context));
        }
        QVERIFY2(crashed.contains(QStringLiteral("crash_fixture.cpp:")), qPrintable(context));
        // Not the handler's own frames.
        QVERIFY2(!crashed.contains(QStringLiteral("onFatalSignal")), qPrintable(context));

        // Every waiting thread, by its name, in the function it waits in.
        const QList<QPair<QString, QString>> waiting = {{"fixture-cond", "waitsOnACondition"},
                                                        {"fixture-sleep", "sleepsInTheKernel"},
                                                        {"fixture-pipe", "readsAnEmptyPipe"}};
        for (const auto& [name, function] : waiting) {
            const QString section = threadSection(run.report, QStringLiteral("\"%1\":\n").arg(name));
            QVERIFY2(!section.isEmpty(), qPrintable(name + context));
            QVERIFY2(section.contains(function), qPrintable(name + context));
        }

        // The last log lines, whole: the first one kept starts at its beginning.
        const qsizetype logStart = run.report.indexOf(QStringLiteral("\nLast log lines:\n"));
        QVERIFY2(logStart > 0, qPrintable(context));
        const QStringList lines = run.report.mid(logStart + 17).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY(lines.size() > 100);
        QCOMPARE(lines.last(), QStringLiteral("[Fixture] line 1999 of the log"));
        QVERIFY2(lines.first().startsWith(QStringLiteral("[Fixture] line ")), qPrintable(lines.first()));
        QVERIFY(!lines.contains(QStringLiteral("[Fixture] line 0 of the log")));
        for (int i = 1; i < lines.size(); ++i)
            QCOMPARE(lines[i].section(QLatin1Char(' '), 2, 2).toInt(), lines[i - 1].section(QLatin1Char(' '), 2, 2).toInt() + 1);
    }

    // The marker the handler leaves is told once, and names the report.
    void theNextStartTakesTheReportOnce()
    {
        QTemporaryDir log;
        QVERIFY(log.isValid());
        QCOMPARE(crash::takeUnannouncedReport(log.path()), std::nullopt);
        const Run first = runFixture(QStringLiteral("segv"), log.path());
        QVERIFY(!first.reportPath.isEmpty());
        QCOMPARE(crash::takeUnannouncedReport(log.path()), std::optional<QString>(first.reportPath));
        QCOMPARE(crash::takeUnannouncedReport(log.path()), std::nullopt);
        // The report itself stays for the user to read.
        QVERIFY(QFile::exists(first.reportPath));
    }

    // Two crashes before a start: the start tells the later one.
    void aLaterCrashTakesTheMarkerOver()
    {
        QTemporaryDir log;
        QVERIFY(log.isValid());
        const Run first = runFixture(QStringLiteral("segv"), log.path());
        QVERIFY(!first.reportPath.isEmpty());
        // Set aside under another name, so the second report is the only one of the pattern.
        QDir(log.path()).rename(QFileInfo(first.reportPath).fileName(), QStringLiteral("earlier.txt"));
        const Run second = runFixture(QStringLiteral("abort"), log.path());
        QVERIFY(!second.reportPath.isEmpty());
        QCOMPARE(crash::takeUnannouncedReport(log.path()), std::optional<QString>(second.reportPath));
        QCOMPARE(crash::takeUnannouncedReport(log.path()), std::nullopt);
    }

    // The reporter reads only the process that started it.
    void theReporterRefusesAnotherProcess()
    {
        QProcess process;
        process.start(QStringLiteral(ZENK_CRASH_FIXTURE),
                      {QStringLiteral("--crash-report"), QString::number(QCoreApplication::applicationPid() + 1),
                       QStringLiteral("1"), QStringLiteral("1")});
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 2);
        QVERIFY(process.readAllStandardError().contains("reads only the process that started it"));
        QVERIFY(process.readAllStandardOutput().isEmpty());
    }
};

QTEST_GUILESS_MAIN(CrashReportTest)
#include "tst_crash_report.moc"
