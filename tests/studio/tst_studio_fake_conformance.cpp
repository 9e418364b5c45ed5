// The scripted sidecar program against the sidecar's conformance table, the same table the
// real program passes: what the orchestrator's tests rely on from the stand-in holds for
// the real sidecar too.
#include "tests/support/TestFiles.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

class StudioFakeConformance : public QObject {
    Q_OBJECT
private slots:
    void theFakePassesTheTable();
};

void StudioFakeConformance::theFakePassesTheTable()
{
    QTemporaryDir dir;
    const QByteArray token = "fake0123456789abcdef0123456789abcdef0123456789abcdef0123456789a";
    zenk::test::mustWriteFile(dir.filePath("token"), token, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    QProcess fake;
    fake.start(QStringLiteral(ZENK_FAKE_SIDECAR), {"--port", "0", "--token-file", dir.filePath("token")});
    QVERIFY(fake.waitForStarted(5000));
    QByteArray said;
    QRegularExpressionMatch port;
    QTRY_VERIFY_WITH_TIMEOUT((said += fake.readAllStandardOutput(),
                              port = QRegularExpression("listening on 127\\.0\\.0\\.1:(\\d+)").match(QString::fromUtf8(said)))
                                 .hasMatch(),
                             10000);

    QProcess conformance;
    conformance.setProcessChannelMode(QProcess::MergedChannels);
    conformance.start(QStringLiteral(ZENK_CONFORMANCE_BINARY),
                      {"--url", "ws://127.0.0.1:" + port.captured(1) + "/ws", "--token", QString::fromLatin1(token)});
    QVERIFY(conformance.waitForFinished(120000));
    const QByteArray report = conformance.readAll();
    fake.kill();
    fake.waitForFinished(5000);
    QVERIFY2(conformance.exitStatus() == QProcess::NormalExit && conformance.exitCode() == 0, report.constData());
    // Every case of the table ran (an empty table would pass too).
    const auto summary = QRegularExpression("(?m)^0 of ([1-9]\\d*) cases failed$").match(QString::fromUtf8(report));
    QVERIFY2(summary.hasMatch(), report.constData());
}

QTEST_GUILESS_MAIN(StudioFakeConformance)
#include "tst_studio_fake_conformance.moc"
