// The rule for a state file that does not parse: its bytes are kept beside it under a
// dated name that never replaces an earlier copy, the log line names the file, what was
// reset and the copy, and the user's notice waits in a queue until it is taken.
#include "platform/AppEvents.h"
#include "tests/support/TestSupport.h"
#include "platform/UnreadableFile.h"
#include "tests/core/StdoutCapture.h"
#include "tests/support/TestFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace zenk;

Q_DECLARE_METATYPE(zenk::KeepUnreadable)

namespace {

// The names "<file>.unreadable-*" in the file's folder.
QStringList copiesOf(const QString& path)
{
    const QFileInfo info(path);
    return info.absoluteDir().entryList({info.fileName() + QStringLiteral(".unreadable-*")}, QDir::Files | QDir::Hidden,
                                        QDir::Name);
}

mode_t modeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

QString rejectAll(const QByteArray&) { return QStringLiteral("not a record"); }
QString acceptAll(const QByteArray&) { return {}; }

} // namespace

class UnreadableFileTest : public QObject {
    Q_OBJECT

private slots:
    void init() { takeUnreadableFileReports(); }

    void aCopyIsDatedPrivateAndMadeOncePerContent()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("state.json");
        test::mustWriteFile(path, "{\"broken\": ", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);

        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        const auto first = keepUnreadableFile(path, KeepUnreadable::copy);
        QVERIFY2(first, qPrintable(first.error()));
        QVERIFY(!first->reused);
        const QRegularExpression name(QStringLiteral("^state\\.json\\.unreadable-(\\d{8}-\\d{6})$"));
        const auto match = name.match(QFileInfo(first->copyPath).fileName());
        QVERIFY2(match.hasMatch(), qPrintable(first->copyPath));
        const QDateTime stamped = QDateTime::fromString(match.captured(1), QStringLiteral("yyyyMMdd-HHmmss"));
        QVERIFY2(stamped >= before && stamped <= QDateTime::currentDateTime(), qPrintable(match.captured(1)));
        QCOMPARE(QFileInfo(first->copyPath).absolutePath(), QFileInfo(path).absolutePath());
        QCOMPARE(test::fileContents(first->copyPath), QByteArray("{\"broken\": "));
        QCOMPARE(modeOf(first->copyPath), mode_t(0600));
        // The file itself stays for its owner to replace.
        QCOMPARE(test::fileContents(path), QByteArray("{\"broken\": "));

        // Read again while still broken: the same copy.
        const auto again = keepUnreadableFile(path, KeepUnreadable::copy);
        QVERIFY(again);
        QVERIFY(again->reused);
        QCOMPARE(again->copyPath, first->copyPath);
        QCOMPARE(copiesOf(path).size(), 1);

        // Broken differently: a second copy, the first one as it was.
        test::mustWriteFile(path, "garbage");
        const auto other = keepUnreadableFile(path, KeepUnreadable::copy);
        QVERIFY(other);
        QVERIFY(!other->reused);
        QVERIFY(other->copyPath != first->copyPath);
        QCOMPARE(test::fileContents(other->copyPath), QByteArray("garbage"));
        QCOMPARE(test::fileContents(first->copyPath), QByteArray("{\"broken\": "));
        QCOMPARE(copiesOf(path).size(), 2);
        QVERIFY(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size() == 3);  // no temporary left
    }

    void anEarlierCopyIsNeverReplaced_data()
    {
        QTest::addColumn<KeepUnreadable>("how");
        QTest::newRow("copy") << KeepUnreadable::copy;
        QTest::newRow("move") << KeepUnreadable::move;
    }
    void anEarlierCopyIsNeverReplaced()
    {
        QFETCH(KeepUnreadable, how);
        QTemporaryDir dir;
        const QString path = dir.filePath("Zenk.conf");
        test::mustWriteFile(path, "new bytes");
        // Copies already hold every name of this second and the next two.
        const QDateTime now = QDateTime::currentDateTime();
        QStringList earlier;
        for (int s = 0; s < 3; ++s) {
            const QString taken = path + ".unreadable-" + now.addSecs(s).toString("yyyyMMdd-HHmmss");
            test::mustWriteFile(taken, "earlier " + QByteArray::number(s));
            earlier << taken;
        }
        const auto kept = keepUnreadableFile(path, how);
        QVERIFY2(kept, qPrintable(kept.error()));
        QVERIFY2(!earlier.contains(kept->copyPath), qPrintable(kept->copyPath));
        QVERIFY2(kept->copyPath.endsWith("-2"), qPrintable(kept->copyPath));
        QCOMPARE(test::fileContents(kept->copyPath), QByteArray("new bytes"));
        for (int s = 0; s < 3; ++s)
            QCOMPARE(test::fileContents(earlier[s]), "earlier " + QByteArray::number(s));
        QCOMPARE(QFileInfo::exists(path), how == KeepUnreadable::copy);
    }

    void aMovedStoreTakesItsLogAndIndexAlong()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("store.sqlite");
        test::mustWriteFile(path, "database");
        test::mustWriteFile(path + "-wal", "log");
        test::mustWriteFile(path + "-shm", "index", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
        const auto kept = keepUnreadableFile(path, KeepUnreadable::move, {"-wal", "-shm", "-journal"});
        QVERIFY2(kept, qPrintable(kept.error()));
        for (const QString& suffix : {QString(), QString("-wal"), QString("-shm")})
            QVERIFY2(!QFileInfo::exists(path + suffix), qPrintable(path + suffix));
        QCOMPARE(test::fileContents(kept->copyPath), QByteArray("database"));
        QCOMPARE(test::fileContents(kept->copyPath + "-wal"), QByteArray("log"));
        QCOMPARE(test::fileContents(kept->copyPath + "-shm"), QByteArray("index"));
        QCOMPARE(modeOf(kept->copyPath + "-shm"), mode_t(0600));
        QVERIFY(!QFileInfo::exists(kept->copyPath + "-journal"));
    }

    void theReportNamesFileResetAndCopyOnceAndWaitsForTheNotice()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("services.plist");
        test::mustWriteFile(path, "<plist><arr");
        QSignalSpy notified(&AppEvents::shared(), &AppEvents::notified);

        StdoutCapture capture;
        const auto kept = setAsideUnreadableFile(path, KeepUnreadable::copy, "it ends early", "No service is listed.");
        QVERIFY(kept);
        // Read again and again while broken: one line, one notice.
        QVERIFY(setAsideUnreadableFile(path, KeepUnreadable::copy, "it ends early", "No service is listed."));
        const QString printed = capture.text();
        capture.restore();

        const QString line = "[Files] " + path + " could not be read (it ends early). No service is listed. "
                             "The file is kept as " + *kept + ".";
        QCOMPARE(printed.count(line), 1);
        QCOMPARE(printed.count("[Files]"), 1);
        const QList<UnreadableFile> reports = takeUnreadableFileReports();
        QCOMPARE(reports.size(), 1);
        QCOMPARE(reports.first(), (UnreadableFile{path, *kept, "it ends early", "No service is listed.", {}}));
        QVERIFY(takeUnreadableFileReports().isEmpty());
        QCOMPARE(notified.count(), 1);
        QCOMPARE(notified.first().first().toString(), unreadableFileNotification);
    }

    void aFileThatCannotBeKeptIsReportedAndLeftAlone()
    {
        if (::geteuid() == 0)
            ZENK_CANNOT_RUN_HERE("root writes into a read-only folder");
        QTemporaryDir dir;
        const QString folder = dir.filePath("locked");
        const QString path = folder + "/zenk.json";
        test::mustWriteFile(path, "{");
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        StdoutCapture capture;
        const auto kept = setAsideUnreadableFile(path, KeepUnreadable::copy, "it ends early", "Defaults are used.");
        const QString printed = capture.text();
        capture.restore();
        QFile::setPermissions(folder, test::ownerExecutable);
        QVERIFY(!kept);
        QVERIFY2(printed.contains(path + " could not be read (it ends early). Defaults are used. It could not be kept aside ("),
                 qPrintable(printed));
        QCOMPARE(test::fileContents(path), QByteArray("{"));
        QVERIFY(copiesOf(path).isEmpty());
        const auto reports = takeUnreadableFileReports();
        QCOMPARE(reports.size(), 1);
        QVERIFY(reports.first().copyPath.isEmpty());
        QVERIFY(!reports.first().keepError.isEmpty());
    }

    void aWriterKeepsAFileThatDoesNotParseBeforeReplacingIt_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<bool>("parses");
        QTest::addColumn<bool>("folderWritable");
        QTest::addColumn<bool>("mayReplace");
        QTest::addColumn<int>("copies");
        QTest::newRow("no file") << false << false << true << true << 0;
        QTest::newRow("a file that parses") << true << true << true << true << 0;
        QTest::newRow("a file that does not parse") << true << false << true << true << 1;
        QTest::newRow("no room for its copy") << true << false << false << false << 0;
    }
    void aWriterKeepsAFileThatDoesNotParseBeforeReplacingIt()
    {
        QFETCH(bool, exists);
        QFETCH(bool, parses);
        QFETCH(bool, folderWritable);
        QFETCH(bool, mayReplace);
        QFETCH(int, copies);
        if (!folderWritable && ::geteuid() == 0)
            ZENK_CANNOT_RUN_HERE("root writes into a read-only folder");
        QTemporaryDir dir;
        const QString folder = dir.filePath("config");
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + "/config.json";
        if (exists)
            test::mustWriteFile(path, "{\"paths\": [");
        if (!folderWritable)
            QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        StdoutCapture capture;
        const auto result = keepUnparsedBeforeReplacing(path, parses ? acceptAll : rejectAll, "Defaults are used.");
        capture.restore();
        QFile::setPermissions(folder, test::ownerExecutable);
        QCOMPARE(result.has_value(), mayReplace);
        QCOMPARE(copiesOf(path).size(), copies);
        if (copies)
            QCOMPARE(test::fileContents(folder + "/" + copiesOf(path).first()), QByteArray("{\"paths\": ["));
        if (exists)
            QCOMPARE(test::fileContents(path), QByteArray("{\"paths\": ["));
        takeUnreadableFileReports();
    }
};

QTEST_GUILESS_MAIN(UnreadableFileTest)
#include "tst_unreadablefile.moc"
