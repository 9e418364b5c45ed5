// The application binary crashes (a test build faults on purpose when ZENK_TEST_FAULT
// asks, in a function of that name): its report lands in the log folder with the
// faulting function on top of the crashed thread and every thread of the process listed,
// standard error names it, the next start says once that Zenk ended unexpectedly and
// where the report is, and the start after that says nothing of it.

#include "core/Paths.h"
#include "platform/CrashReport.h"
#include "tests/support/TestSupport.h"
#include "tests/support/e2e/AppProcess.h"
#include "tests/support/e2e/RunSetup.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <csignal>

using namespace zenk;

namespace {

constexpr auto kAnnouncement = "Zenk ended unexpectedly the last time it ran. The crash report is at ";

bool busNameShown()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("dev.zenk.Zenk"));
}

} // namespace

class CrashAppTest : public QObject {
    Q_OBJECT

    QString m_report;

private slots:
    void initTestCase()
    {
        QVERIFY2(QFile::exists(test::AppProcess::executable()), "the application binary is not built");
        test::useFreePorts();
    }

    void aFaultWritesTheReportBesideTheLog()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ZENK_TEST_FAULT"), QStringLiteral("segv"));
        test::AppProcess app;
        QVERIFY2(app.start({}, environment), qPrintable(app.errorString()));
        QVERIFY2(app.process().waitForFinished(120000), qPrintable(app.diagnostics(4000)));
        QCOMPARE(app.process().exitStatus(), QProcess::CrashExit);

        const QString folder = QDir::cleanPath(Paths::logPath());
        const QStringList reports = QDir(folder).entryList({crash::reportNamePattern()}, QDir::Files);
        QCOMPARE(reports.size(), 1);
        m_report = folder + QLatin1Char('/') + reports.first();
        const QString said = QString::fromUtf8(app.output());
        QVERIFY2(said.contains(QStringLiteral("Zenk ended on signal %1 (SIGSEGV); the crash report is at %2\n")
                                   .arg(SIGSEGV)
                                   .arg(m_report)),
                 qPrintable(app.diagnostics(4000)));

        QFile file(m_report);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString report = QString::fromUtf8(file.readAll());
        QVERIFY2(report.startsWith(QStringLiteral("Zenk %1 ended on signal %2 (SIGSEGV)\n").arg(ZENK_VERSION).arg(SIGSEGV)),
                 qPrintable(report));
        // The crashed thread first, the faulting function on top (by its symbol: a test
        // build has no debug information for source lines).
        const qsizetype crashed = report.indexOf(QStringLiteral("\" (crashed):\n"));
        QVERIFY2(crashed > 0 && crashed < report.indexOf(QStringLiteral("\nThread "), report.indexOf(QStringLiteral("\nThread ")) + 1),
                 qPrintable(report));
        const QString top = report.mid(crashed).section(QLatin1Char('\n'), 1, 1);
        QVERIFY2(top.startsWith(QStringLiteral("  #0  ")) && top.contains(QStringLiteral("faultOnPurpose(int*)"))
                     && top.endsWith(QStringLiteral("[Zenk]")),
                 qPrintable(report));
        // A Qt application runs several threads (the bus connection, the QML loader…):
        // every one is listed, each with frames.
        const auto count = QRegularExpression(QStringLiteral("\\nThreads: (\\d+)\\n")).match(report);
        QVERIFY2(count.hasMatch(), qPrintable(report));
        const int threads = count.captured(1).toInt();
        QVERIFY2(threads > 1, qPrintable(report));
        QCOMPARE(report.count(QRegularExpression(QStringLiteral("\\nThread \\d+ \"[^\"]*\"( \\(crashed\\))?:\\n  #0  0x"))),
                 threads);
        QVERIFY2(report.contains(QStringLiteral("\"QDBusConnection\":\n")), qPrintable(report));
        // The last log lines of the run.
        QVERIFY2(report.contains(QStringLiteral("\nLast log lines:\n")), qPrintable(report));
    }

    void theNextStartSaysSoOnce()
    {
        QVERIFY2(!m_report.isEmpty(), "no report from the crash");
        test::AppProcess next;
        QVERIFY2(next.start(), qPrintable(next.errorString()));
        const QByteArray said = QByteArray(kAnnouncement) + m_report.toUtf8();
        QVERIFY2(test::waitFor([&] { return next.output().contains(said) || !next.isRunning(); }, 60000) && next.isRunning(),
                 qPrintable(next.diagnostics(4000)));
        QCOMPARE(next.output().count(kAnnouncement), 1);
        QVERIFY2(next.quit(30000), qPrintable(next.diagnostics(4000)));
        QCOMPARE(next.process().exitStatus(), QProcess::NormalExit);
        // The report stays for the user.
        QVERIFY(QFile::exists(m_report));

        test::AppProcess after;
        QVERIFY2(after.start(), qPrintable(after.errorString()));
        QVERIFY2(test::waitFor([&] { return busNameShown() || !after.isRunning(); }, 60000) && after.isRunning(),
                 qPrintable(after.diagnostics(4000)));
        // The announcement would come right after the launch: a moment more for it.
        QTest::qWait(3000);
        QVERIFY2(!after.output().contains(kAnnouncement), qPrintable(after.diagnostics(4000)));
        QVERIFY2(after.quit(30000), qPrintable(after.diagnostics(4000)));
    }

    void cleanupTestCase()
    {
        // The crashed run stopped nothing it had started.
        test::killProcessesOfBase();
    }
};

QTEST_GUILESS_MAIN(CrashAppTest)
#include "tst_crash_app.moc"
