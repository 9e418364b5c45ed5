// The logs tool: how it is run (an argument list, never a shell line; which PHP), and the
// real tool against fixture logs of every format it reads, including a generated 100 MB
// file whose first page and search must come out right.
#include "capture/logs/LogLevel.h"
#include "capture/logs/LogsTool.h"
#include "capture/logs/StackFrame.h"
#include "core/Paths.h"
#include "runtimes/PhpConfigManager.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTimeZone>

#include <algorithm>

using namespace zenk;

namespace {

// Runs the logs tool in two ways: against a small script that records how it was called, and
// against the real tool with an installed PHP reading logs that are copied or generated under the
// test's own folder. initTestCase prepares the folder, the cache location and the script; the
// early tests use setReply and recordedArguments to check the command line, the input and failing
// runs. The later ones pass debianPhp and compare parsed pages, or the raw answer where each byte
// counts. Several of them read the site that findsSitesAndFiles copies, so the order of the tests
// matters.
const QString debianPhp = QStringLiteral("/usr/bin/php8.2");

QString fixtureSite()
{
    return test::sourceDir() + QStringLiteral("/tests/logs/fixtures/site");
}

// Copies the fixture site into `target` and gives its files the modification times the
// listing order depends on (git keeps none).
void copyFixtureSite(const QString& target)
{
    // Cutting the length of `source` off each path leaves the relative part with its leading
    // slash: ".../site/php-errors.log" becomes "/php-errors.log", which is appended to `target`.
    // QFile::copy does not overwrite, so `target` must not hold these files yet.
    const QString source = fixtureSite();
    QDirIterator it(source, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString copy = target + path.mid(source.size());
        QDir().mkpath(QFileInfo(copy).absolutePath());
        QVERIFY2(QFile::copy(path, copy), qPrintable(copy));
    }
    // The times fall from 09:03:30 to 06:00:01 in the order the listing test expects. A log added
    // to the fixtures needs a time here as well, or its place in the listing is left to the time
    // of copying.
    const QList<std::pair<QString, QString>> times{
        {"storage/logs/torvane-2026-03-01.log", "2026-03-01T09:03:30"},
        {"wp-content/debug.log", "2026-03-01T08:00:03"},
        {"storage/logs/worker.log", "2026-03-01T07:00:03"},
        {"php-errors.log", "2026-03-01T06:00:01"},
    };
    for (const auto& [file, time] : times) {
        // Setting a file's time needs an open file. ReadWrite leaves the content as it is, where
        // WriteOnly alone would truncate it.
        QFile f(target + "/" + file);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(QDateTime::fromString(time, Qt::ISODate), QFileDevice::FileModificationTime));
    }
}

// The fixture site of line-format logs, copied once into the test's folder.
QString linesSite()
{
    const QString target = test::testRoot() + "/tool/sites/lines";
    const QString source = test::sourceDir() + "/tests/logs/fixtures/lines-site";
    // The copied log itself marks the work as done, so later callers get the same folder with its
    // file untouched.
    if (!QFileInfo::exists(target + "/storage/logs/app.log")) {
        QDir().mkpath(target + "/storage/logs");
        QFile::copy(source + "/storage/logs/app.log", target + "/storage/logs/app.log");
    }
    return target;
}

QStringList recordedArguments(const QString& file)
{
    // Each argument ends in a NUL, so splitting gives one empty piece too many at the end. Only
    // that piece is dropped: "a", NUL, NUL splits into "a", "" and "", and leaves "a" and "", so
    // an empty last argument is still seen.
    QStringList args;
    for (const QByteArray& piece : test::fileContents(file).split('\0'))
        args << QString::fromUtf8(piece);
    if (!args.isEmpty() && args.last().isEmpty())
        args.removeLast();
    return args;
}


// Framework entries of about 3 MiB with the word "BoundaryWord" written across every
// 64 KiB multiple, and so across the edge of any power-of-two piece from 64 KiB up that a
// reader may cut the file into: now in a one-line entry's message, now in the trace of an
// entry whose header lies more than 8 KiB before the cut, now upper case, now right before
// the next entry's header. The file ends in a matching entry without a line break.
QByteArray boundaryLog()
{
    const qint64 step = 64 * 1024;
    QByteArray out;
    int n = 0;
    qint64 boundary = step;
    // n is captured by reference, so each header takes the current entry number as a clock of one
    // entry per second. The hour stays between 10 and 19 and needs no padding; after 36000 entries
    // the clock is back at 10:00:00, so the stamps do not rise through the whole file.
    const auto header = [&n](const QByteArray& level) {
        return QByteArray("[2026-02-01 ") + QByteArray::number(10 + n / 3600 % 10) + ":"
               + QByteArray::number(n / 60 % 60).rightJustified(2, '0') + ":"
               + QByteArray::number(n % 60).rightJustified(2, '0') + "] local." + level + ": ";
    };
    while (boundary <= 3 * 1024 * 1024) {
        // The boundaries take the kinds 1, 2, 3, 0 in turn. 3 MiB holds 48 of them, which makes 12
        // of each kind.
        const int kind = int(boundary / step) % 4;
        // Ordinary entries are written until the boundary is near. They are far shorter than 400
        // bytes, so none of them can step over a boundary before the special entry has been
        // placed.
        const qint64 room = boundary - out.size();
        QByteArray entry;
        if (kind == 1 && room < 11000) {
            // The word 5 bytes before the cut, in a trace line ~10 KB after the header.
            entry = header("ERROR") + "Job " + QByteArray::number(n)
                    + " failed {\"exception\":\"[object] (RuntimeException(code: 0): at /srv/app/Job.php:7)\n[stacktrace]\n";
            // A frame line stays under 80 bytes, so stopping 80 bytes early leaves room for "#99 "
            // and keeps the length of the padding below from becoming negative.
            for (int frame = 0; out.size() + entry.size() + 80 < boundary - 5; ++frame)
                entry += "#" + QByteArray::number(frame) + " /srv/app/vendor/pkg/Worker.php(" + QByteArray::number(frame)
                         + "): Worker->step()\n";
            entry += "#99 ";
            entry += QByteArray(boundary - 5 - out.size() - entry.size(), 'x');
            entry += "BoundaryWord reached\n#100 {main}\n\"} \n";
        } else if (kind != 1 && room < 400) {
            entry = header(kind == 3 ? "WARNING" : "INFO") + "Crossing ";
            // The filler ends 5 bytes before the boundary, so "Bound" lies before the cut and
            // "aryWord" after it. The padding depends on the sizes of `out` and `entry` at this
            // moment, so text added to the entry has to come before this line or after the word.
            entry += QByteArray(boundary - 5 - out.size() - entry.size(), 'y');
            entry += kind == 2 ? "BOUNDARYWORD" : "BoundaryWord";
            entry += kind == 3 ? "\n" : " {\"at\":" + QByteArray::number(boundary) + "} []\n";
        } else {
            entry = header(n % 7 == 3 ? "DEBUG" : "INFO") + "Processed order " + QByteArray::number(n) + " {\"order\":"
                    + QByteArray::number(n) + "}\n";
        }
        out += entry;
        // Only a special entry passes the boundary, so this moves on by one step for each word
        // written.
        if (out.size() > boundary)
            boundary += step;
        ++n;
    }
    // It has no line break and spells the word in lower case. With the 48 boundary words this
    // makes 49 entries that a search ignoring case should find.
    out += header("CRITICAL") + "the last one holds the boundaryword";
    return out;
}

// Small files of each format, with the words the search table looks for in every case,
// in a message, in a trace, before the first entry and in a non-ASCII text.
const QList<std::pair<QString, QByteArray>> searchFiles{
    {"mixed.log",
     "A preamble before the first entry mentions a needle\n"
     "[2026-03-01 09:00:00] local.INFO: Bestellung \xC3\xBC" "ber 5 \xE2\x82\xAC needle {\"user\":\"Zo\xC3\xAB\"} []\n"
     "[2026-03-01 09:00:01] local.ERROR: \xC3\x9C" "BER Needle failed {\"exception\":\"[object] (RuntimeException(code: 0): "
     "NEEDLE at /srv/app/A.php:3)\n[stacktrace]\n#0 /srv/app/vendor/x/Y.php(10): A->run('needle in trace')\n#1 {main}\n\"} \n"
     "[2026-03-01 09:00:02] local.WARNING: plain warning {\"a.b(c)\":\"x/y\"} []\n"
     "[2026-03-01 09:00:03] local.DEBUG: ends with needle\n"
     "[2026-03-01 09:00:04] production.CRITICAL: caf\xC3\xA9 CAF\xC3\x89 Caf\xC3\xA9 {} []\n"
     "[2026-03-01 09:00:05] local.INFO: tail without a line break, needle"},
    {"php.log",
     "[01-Mar-2026 09:00:00 UTC] PHP Warning:  Undefined variable $needle in /srv/a.php on line 3\n"
     "[01-Mar-2026 09:00:01 UTC] PHP Fatal error:  Uncaught Exception: NEEDLE in /srv/b.php:4\nStack trace:\n#0 {main}\n"
     "  thrown in /srv/b.php on line 4\n"
     "[01-Mar-2026 09:00:02 UTC] needle written by error_log\n"},
    {"json.log",
     "{\"message\":\"needle one\",\"level_name\":\"ERROR\",\"datetime\":\"2026-03-01T09:00:00+00:00\",\"context\":{\"k\":\"Needle\"}}\n"
     "{\"message\":\"other\",\"level_name\":\"INFO\",\"datetime\":\"2026-03-01T09:00:01+00:00\",\"context\":{}}\n"
     "{\"message\":\"NEEDLE two\",\"level\":\"warning\",\"datetime\":\"2026-03-01T09:00:02+00:00\"}\n"},
    {"plain.log", "2026-03-01T09:00:00Z started needle\n\n   \nplain NEEDLE line\nno match here\n"},
};

} // namespace

// QtTest runs the slots in the order they are declared, and some build on earlier ones: the tests
// that read sites/shop need the copy made by findsSitesAndFiles. Running one of those alone, or
// moving it up, leaves it without its logs.
class LogsToolTest : public QObject {
    Q_OBJECT

private:
    QString m_root;
    QString m_fakePhp;
    // The script overwrites this file and the input file on every run, so a test has to read them
    // before it starts the tool again.
    QString m_argsFile;
    QString m_inputFile;
    QString m_replyFile;

    // A reply stays in place for every later run until another one is set, so several calls in one
    // test can share it.
    void setReply(const QByteArray& reply) { test::mustWriteFile(m_replyFile, reply); }

private slots:
    void initTestCase()
    {
        // A failure in initTestCase keeps QtTest from running any test of the class, so a machine
        // without this PHP gets one clear message and not a long list of failures.
        QVERIFY2(QFileInfo(debianPhp).isExecutable(), "php8.2-cli is not installed (scripts/setup)");
        m_root = test::testRoot() + "/tool";
        QDir().mkpath(m_root);
        // The tool keeps its level indexes under the cache folder: the test's own.
        qputenv("XDG_CACHE_HOME", (m_root + "/cache").toUtf8());
        // A stand-in for PHP: records its arguments (NUL-separated) and its standard input,
        // and prints the reply file.
        m_argsFile = m_root + "/args";
        m_inputFile = m_root + "/input";
        m_replyFile = m_root + "/reply";
        // The space in the name is deliberate test data: a caller that split its command at spaces
        // would not find the program.
        m_fakePhp = m_root + "/fake php";
        // The script reads its standard input to the end, so it finishes only once the caller has
        // closed that input. A reply file that does not exist gives empty output, as the error of
        // cat is discarded.
        test::mustWriteFile(m_fakePhp,
                            "#!/bin/bash\nprintf '%s\\0' \"$@\" > '" + m_argsFile.toUtf8() + "'\ncat > '"
                                + m_inputFile.toUtf8() + "'\ncat '" + m_replyFile.toUtf8() + "' 2>/dev/null\n",
                            test::executableByAll);
    }

    void argumentsReachTheToolLiterally()
    {
        const QString marker = m_root + "/injected";
        // One arg call fills both places of %1. The text holds both forms of command substitution,
        // both kinds of quotes and several separators, so any shell on the way would either create
        // the marker file or change the recorded argument.
        const QString hostile = QString("say \"hi\" $(touch %1) `touch %1` ' \\ ; && |").arg(marker);
        LogsToolProcess tool(QStringLiteral("/opt/zenk share/logs.phar"));
        setReply(R"({"logs":[],"total":0,"hasNextPage":false,"levels":{}})");
        // The request is filled by position: site, file, page, entries per page, search text,
        // levels, an optional value left unset, then the time zone and the wish to get counts
        // later. The last two are left out here and must then add no argument.
        tool.readLog({"/srv/my $HOME site", "storage/logs/a b.log", 2, 100, hostile, "ERROR,INFO", std::nullopt}, m_fakePhp);
        // PHP's error log of Zenk's own php.ini goes with every command.
        const QString errorLog = "phpErrorLog=" + Paths::logPath() + "php-error.log";
        // The whole list is compared, so the order counts too: PHP's own options come before the
        // phar, and the command and its parameters after it. With -n PHP reads no php.ini, so a
        // user's settings cannot change the tool's output.
        QCOMPARE(recordedArguments(m_argsFile),
                 (QStringList{"-n", "-d", "error_reporting=E_ALL & ~E_DEPRECATED",
                              "/opt/zenk share/logs.phar", "read-log", "sitePath=/srv/my $HOME site",
                              "logFile=storage/logs/a b.log", "page=2", "perPage=100", "query=" + hostile,
                              "levels=ERROR,INFO", errorLog}));
        QVERIFY2(!QFileInfo::exists(marker), "the search text was run by a shell");

        tool.readLog({"/s", "a.log", 1, 100, QString(), QString(), std::nullopt, "Europe/Berlin"}, m_fakePhp);
        // The first five pieces are PHP's options, the phar and the command, already checked
        // above. An empty search text and level list are still passed as "query=" and "levels=",
        // while the time zone appears only when the request has one.
        QCOMPARE(recordedArguments(m_argsFile).mid(5), (QStringList{"sitePath=/s", "logFile=a.log", "page=1", "perPage=100",
                                                                    "query=", "levels=", errorLog,
                                                                    "timezone=Europe/Berlin"}));
        // A page that may come before its counts says so last.
        tool.readLog({"/s", "a.log", 1, 100, QString(), QString(), std::nullopt, QString(), true}, m_fakePhp);
        QCOMPARE(recordedArguments(m_argsFile).mid(5), (QStringList{"sitePath=/s", "logFile=a.log", "page=1", "perPage=100",
                                                                    "query=", "levels=", errorLog, "counts=later"}));

        setReply("[]");
        // An empty JSON list is a good answer: it gives an optional that holds an empty list,
        // unlike the nullopt of a failed run.
        QCOMPARE(tool.readLogs("/srv/$(id) site", m_fakePhp), std::optional<QList<LogFile>>(QList<LogFile>{}));
        QCOMPARE(recordedArguments(m_argsFile),
                 (QStringList{"-n", "-d", "error_reporting=E_ALL & ~E_DEPRECATED",
                              "/opt/zenk share/logs.phar", "read-logs", "sitePath=/srv/$(id) site", errorLog}));

        // The third constructor argument is the path of PHP's error log. When it is empty,
        // phpErrorLog is left out of the command altogether.
        LogsToolProcess without(QStringLiteral("/opt/zenk share/logs.phar"), 120000, QString());
        without.readLogs("/s", m_fakePhp);
        QCOMPARE(recordedArguments(m_argsFile).mid(4), (QStringList{"read-logs", "sitePath=/s"}));
    }

    // The zone the site's PHP writes log times in: date.timezone of Zenk's php.ini for
    // that version when it names a zone, else the system's.
    void timeZoneOfTheSitesPhp_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("zone");
        // Rows without a usable zone expect whatever zone the machine has, so the table holds on a
        // machine set to any zone.
        const QString system = QString::fromUtf8(QTimeZone::systemTimeZoneId());
        QTest::newRow("set") << QByteArray("[Date]\ndate.timezone = Europe/Berlin\n") << "Europe/Berlin";
        QTest::newRow("quoted") << QByteArray("[Date]\ndate.timezone = \"America/New_York\"\n") << "America/New_York";
        QTest::newRow("unknown zone") << QByteArray("[Date]\ndate.timezone = Mars/Olympus\n") << system;
        QTest::newRow("commented out") << QByteArray("[Date]\n;date.timezone = Asia/Tokyo\n") << system;
        QTest::newRow("no php.ini") << QByteArray() << system;
    }
    void timeZoneOfTheSitesPhp()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QString, zone);
        const QString path = PhpConfigManager::phpIniPath("8.2");
        // Each row starts without a php.ini, so the file of the row before cannot answer for it. A
        // null `ini` stands for no file at all, which is why isNull is asked and not isEmpty.
        QFile::remove(path);
        if (!ini.isNull())
            test::mustWriteFile(path, ini);
        QCOMPARE(logsTimeZone("8.2"), zone);
    }

    void checkForLogsSendsTheSitesAsPrettyJsonOnStandardInput()
    {
        LogsToolProcess tool(QStringLiteral("/p/logs.phar"));
        setReply(R"({"shop":true})");
        // "shop" is given twice and one name holds quotes. The quotes must survive the JSON
        // encoding, and the reply names only "shop", so the result must not contain the other
        // site.
        const QSet<QString> found = tool.checkForLogs({{"shop", "/srv/old shop"}, {"blog \"x\"", "/srv/blog"}, {"shop", "/srv/shop"}},
                                                      m_fakePhp);
        QCOMPARE(found, QSet<QString>{"shop"});
        const QStringList args = recordedArguments(m_argsFile);
        // This command also sends PHP's messages to standard error, which keeps a warning out of
        // the JSON on standard output.
        QCOMPARE(args.mid(0, 7), (QStringList{"-n", "-d", "error_reporting=E_ALL & ~E_DEPRECATED", "-d", "display_errors=stderr",
                                              "/p/logs.phar", "check-for-logs"}));
        // Exactly eight arguments means that no site is passed on the command line: names and
        // paths travel on standard input alone.
        QCOMPARE(args.size(), 8);
        QCOMPARE(args.at(7), "phpErrorLog=" + Paths::logPath() + "php-error.log");
        const QByteArray input = test::fileContents(m_inputFile);
        QVERIFY(input.startsWith("{\n"));
        const QJsonObject sites = QJsonDocument::fromJson(input).object();
        // The later of two sites with one name wins.
        QCOMPARE(sites, (QJsonObject{{"shop", "/srv/shop"}, {"blog \"x\"", "/srv/blog"}}));
    }

    void outputIsTrimmedAndMustBeUtf8()
    {
        LogsToolProcess tool(QStringLiteral("/p/logs.phar"));
        // The object has nothing but an id, so the other members of a file may be absent from the
        // answer.
        setReply("\n  [{\"id\":\"a\"}]  \n\n");
        QCOMPARE(tool.readLogs("/s", m_fakePhp)->size(), 1);
        // These two bytes can occur nowhere in UTF-8. The whole answer is refused, where decoding
        // with replacement characters would have given a file with a wrong id.
        setReply("[{\"id\":\"\xff\xfe\"}]");
        QCOMPARE(tool.readLogs("/s", m_fakePhp), std::nullopt);
    }

    void aToolThatCannotRunOrHangsGivesNothing()
    {
        // The second argument is the time limit in milliseconds, kept at one second so that the
        // hanging run ends soon.
        LogsToolProcess tool(QStringLiteral("/p/logs.phar"), 1000);
        QCOMPARE(tool.readLogs("/s", m_root + "/no such php"), std::nullopt);
        const QString hanging = m_root + "/hanging php";
        // The script prints a complete answer before it hangs, so the test shows that output from
        // a run past its limit is dropped. With exec the sleep takes the place of the shell, and
        // ending that one process leaves no child behind with the pipe open.
        test::mustWriteFile(hanging, "#!/bin/bash\necho '[]'\nexec sleep 30\n", test::executableByAll);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(tool.readLogs("/s", hanging), std::nullopt);
        // Ten seconds lies well above the limit of one second and well below the 30 seconds of
        // sleep, so it tells a stopped run from one that was waited for, even on a slow machine.
        QVERIFY(timer.elapsed() < 10000);
    }

    void phpIsTheNewestInstalledFromTheRange()
    {
        // Asked before any PHP has been put into Zenk's own folder, so it must find none. The
        // real-tool tests pass debianPhp themselves and do not depend on what is installed here.
        QCOMPARE(logsPhpBinary(), std::nullopt);
        QVERIFY(test::installDebianPhpAs(Paths::binPath(), "82"));
        QCOMPARE(logsPhpBinary(), std::optional<QString>(Paths::binPath() + "php82"));
        QCOMPARE(LogsToolProcess().pharPath(), Paths::resourcesDir() + "/logs.phar");
        QVERIFY2(QFileInfo(LogsToolProcess().pharPath()).isFile(), "logs.phar is not among the built resources");
    }

    // --- the real tool ------------------------------------------------------------------

    void findsSitesAndFiles()
    {
        const QString site = m_root + "/sites/shop";
        copyFixtureSite(site);
        const QString empty = m_root + "/sites/empty";
        QDir().mkpath(empty + "/storage/logs");
        // The folder is where logs are looked for, but its file is no log, so the folder alone
        // must not make the site count. The path "gone" does not exist and is simply left out of
        // the result.
        test::mustWriteFile(empty + "/storage/logs/notes.txt", "not a log");
        LogsToolProcess tool;
        QCOMPARE(tool.checkForLogs({{"shop", site}, {"empty", empty}, {"gone", m_root + "/nowhere"}}, debianPhp),
                 QSet<QString>{"shop"});
        // Thousands of sites: more than one argument may hold.
        QList<LogSite> many;
        for (int i = 0; i < 4000; ++i)
            many.append({QString("site-%1").arg(i), m_root + QString("/sites/not-a-site-with-a-long-name-%1").arg(i)});
        many.append({"shop", site});
        // Guards the test itself: a shorter list would still pass the next check, but no longer
        // show that the sites may outgrow an argument.
        QVERIFY(LogsToolProcess::checkForLogsInput(many).size() > 131072);
        QCOMPARE(tool.checkForLogs(many, debianPhp), QSet<QString>{"shop"});

        const auto files = tool.readLogs(site, debianPhp);
        QVERIFY(files);
        QStringList ids;
        for (const LogFile& file : *files)
            ids << file.id;
        // Newest first.
        QCOMPARE(ids, (QStringList{"storage/logs/torvane-2026-03-01.log", "wp-content/debug.log", "storage/logs/worker.log",
                                   "php-errors.log"}));
        QCOMPARE(files->first().name, QString("torvane-2026-03-01.log"));
        QCOMPARE(files->first().path, site + "/storage/logs/torvane-2026-03-01.log");
        // The size is in MiB, so a file of 1048576 bytes has the size 1. The expected value is
        // worked out in float as well, the type of the member.
        QCOMPARE(files->first().size, float(QFileInfo(files->first().path).size()) / 1048576.0f);
        // A site without logs gives an empty list and not nullopt, so callers can tell "nothing
        // there" from "the tool failed".
        QCOMPARE(tool.readLogs(empty, debianPhp), std::optional<QList<LogFile>>(QList<LogFile>{}));
    }

    void readsTheFrameworkFormat()
    {
        const QString site = m_root + "/sites/shop";
        LogsToolProcess tool;
        // Reads the copy that findsSitesAndFiles left in sites/shop.
        const LogPage page = tool.readLog({site, "storage/logs/torvane-2026-03-01.log", 1, 100, "", "", std::nullopt}, debianPhp);
        QCOMPARE(page.total, 6);
        QCOMPARE(page.hasNextPage, false);
        QStringList shape;
        // messageKey is the message without its context, so the list checks order, level and key
        // together without repeating the JSON of each entry.
        for (const LogEntry& entry : page.entries)
            shape << entry.datetime + " " + entry.level + " " + entry.messageKey();
        QCOMPARE(shape, (QStringList{"2026-03-01 09:03:30 CRITICAL Payment gateway unreachable",
                                     "2026-03-01 09:03:00 INFO Order placed", "2026-03-01 09:02:00 ERROR Division by zero",
                                     "2026-03-01 09:01:00 WARNING Slow query", "2026-03-01 09:00:05 DEBUG Cache miss",
                                     "2026-03-01 09:00:00 INFO User signed in"}));
        // A context object is the entry's context; an empty one reads as [].
        const LogEntry& signedIn = page.entries.at(5);
        QCOMPARE(signedIn.contextData.value("request_id").toString(), QString("req-7f3a"));
        QCOMPARE(signedIn.message, QString("User signed in"));
        QCOMPARE(page.entries.at(4).prettyContext, QString("[]"));
        // The raw text of this entry is its stamp, level and message. The exception further down
        // is checked against text that also has the environment, "local.ERROR".
        QCOMPARE(page.entries.at(4).rawText(), QString("[2026-03-01 09:00:05] DEBUG: Cache miss"));
        // An exception: origin and frames from the raw entry.
        const LogEntry& error = page.entries.at(2);
        // The site path given here is cut off the front, so /srv/shop/app/... reads app/... while
        // the path stored in the log stays as it was written.
        QCOMPARE(error.originDisplay("/srv/shop"), std::optional<QString>("app/Http/Controllers/CalcController.php:14"));
        const QList<StackFrame> frames = error.stackFrames("/srv/shop");
        QCOMPARE(frames.size(), 6);
        QCOMPARE(frames.at(3).location, std::optional<QString>("app/Http/Middleware/Audit.php:21"));
        QCOMPARE(frames.at(3).isCollapsible, false);
        QCOMPARE(frames.at(0).isCollapsible, true);
        QCOMPARE(StackFrameGroup::groups(frames).size(), 4);  // 3 vendor frames folded, Audit, index.php, {main}
        QVERIFY(error.rawText().startsWith("[2026-03-01 09:02:00] local.ERROR: Division by zero"));

        // Sorted by level because the order of the counts is not what is tested here. They add up
        // to 1 + 1 + 1 + 2 + 1 = 6, the total above.
        QList<LevelCount> counts = page.levelCounts;
        std::sort(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.level < b.level; });
        QCOMPARE(counts, (QList<LevelCount>{{"CRITICAL", 1}, {"DEBUG", 1}, {"ERROR", 1}, {"INFO", 2}, {"WARNING", 1}}));
    }

    void pagesLevelsAndSearch()
    {
        const QString site = m_root + "/sites/shop";
        const QString file = "storage/logs/torvane-2026-03-01.log";
        LogsToolProcess tool;
        // Six entries at four to a page leave two for the second page, the oldest ones. "Cache
        // miss" is the fifth newest and therefore comes first there.
        const LogPage second = tool.readLog({site, file, 2, 4, "", "", std::nullopt}, debianPhp);
        QCOMPARE(second.entries.size(), 2);
        QCOMPARE(second.entries.first().messageKey(), QString("Cache miss"));
        QCOMPARE(second.hasNextPage, false);
        QCOMPARE(tool.readLog({site, file, 1, 4, "", "", std::nullopt}, debianPhp).hasNextPage, true);

        // The filter narrows the entries and the total, one ERROR and two INFO, but not the level
        // counts.
        const LogPage info = tool.readLog({site, file, 1, 100, "", "ERROR,INFO", std::nullopt}, debianPhp);
        QCOMPARE(info.total, 3);
        QCOMPARE(info.entries.size(), 3);
        QCOMPARE(info.levelCounts.size(), 5);  // the chips still show every level

        // The search ignores case and looks into the whole entry, trace included.
        const LogPage search = tool.readLog({site, file, 1, 100, "AUDIT->handle", "", std::nullopt}, debianPhp);
        QCOMPARE(search.total, 1);
        QCOMPARE(search.entries.first().level, QString("ERROR"));
        // The search text holds JSON punctuation and still matches, so it is compared with the
        // entry as written in the file and not only with the message.
        const LogPage quoted = tool.readLog({site, file, 1, 100, "\"gateway\":\"stripe\"", "", std::nullopt}, debianPhp);
        QCOMPARE(quoted.total, 1);
        QCOMPARE(quoted.entries.first().messageKey(), QString("Payment gateway unreachable"));
        const LogPage filtered = tool.readLog({site, file, 1, 100, "order", "INFO", std::nullopt}, debianPhp);
        QCOMPARE(filtered.total, 1);  // "Order placed"; "Slow query ... orders" is a WARNING
        // The counts follow the search but not the level filter: both entries with "order" are
        // counted, while the total of 1 has only the INFO one.
        QCOMPARE(filtered.levelCounts, (QList<LevelCount>{{"INFO", 1}, {"WARNING", 1}}));
        QCOMPARE(tool.readLog({site, file, 1, 100, "nothing like this", "", std::nullopt}, debianPhp).total, 0);
        // A file the site does not list is not read.
        const LogPage outside = tool.readLog({site, "../../../etc/passwd", 1, 100, "", "", std::nullopt}, debianPhp);
        QVERIFY(outside.entries.isEmpty());
    }

    void readsPhpErrorLogsAndWordPress()
    {
        const QString site = m_root + "/sites/shop";
        LogsToolProcess tool;
        // WordPress writes through PHP's error log, so the levels come from PHP's words. The fatal
        // error reads as CRITICAL, and "PHP Fatal error:" is no longer part of its message.
        const LogPage page = tool.readLog({site, "wp-content/debug.log", 1, 100, "", "", std::nullopt}, debianPhp);
        QStringList shape;
        for (const LogEntry& entry : page.entries)
            shape << entry.datetime + " " + entry.level;
        QCOMPARE(shape, (QStringList{"2026-03-01 08:00:03 INFO", "2026-03-01 08:00:02 CRITICAL", "2026-03-01 08:00:01 WARNING",
                                     "2026-03-01 08:00:00 DEPRECATED"}));
        const LogEntry& fatal = page.entries.at(1);
        QCOMPARE(fatal.message, QString("Uncaught Exception: Template missing in /srv/shop/wp-content/themes/plain/index.php:9"));
        QCOMPARE(fatal.stackFrames("/srv/shop").size(), 4);
        QCOMPARE(fatal.stackFrames("/srv/shop").first().location, std::optional<QString>("wp-includes/template-loader.php:106"));
        // The raw entry is the file's own text.
        QVERIFY(page.entries.at(2).rawText().startsWith("[01-Mar-2026 08:00:01 UTC] PHP Warning:  Undefined variable $title"));

        // The stamp is converted and not just relabelled. Berlin is one hour ahead of UTC on 1
        // March, so the same line reads 06:00:01 in this call and 05:00:01 in the one for UTC.
        const LogPage errors = tool.readLog({site, "php-errors.log", 1, 100, "", "", std::nullopt, "Europe/Berlin"}, debianPhp);
        QCOMPARE(errors.entries.size(), 2);
        QCOMPARE(errors.entries.first().level, QString("CRITICAL"));
        QCOMPARE(errors.entries.first().datetime, QString("2026-03-01 06:00:01"));
        // A line that names its zone is given in the zone asked for.
        const LogPage inUtc = tool.readLog({site, "php-errors.log", 1, 100, "", "", std::nullopt, "UTC"}, debianPhp);
        QCOMPARE(inUtc.entries.first().datetime, QString("2026-03-01 05:00:01"));
    }

    // The line format writes "message {context} {extra}": the last two JSON values are
    // the context and the extra (which joins the context), whatever JSON the message holds.
    void contextAndExtraOfTheLineFormat_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("context");
        // The extra is stored under the key "extra" beside the context's own members. The context
        // is compared as text, so the order of the keys counts as well.
        QTest::newRow("both") << "Report sent" << R"({"extra":{"memory":"12 MB"},"report":7})";
        QTest::newRow("extra only") << "Cache warmed" << R"({"extra":{"uid":"abc"}})";
        QTest::newRow("neither") << "Quiet" << "[]";
        // The object in the middle of the message stays there because text follows it; only the
        // JSON at the end of the line is taken as context.
        QTest::newRow("JSON in the message") << R"(Payload {"a":1} kept)" << R"({"job":"sync"})";
    }
    void contextAndExtraOfTheLineFormat()
    {
        QFETCH(QString, message);
        QFETCH(QString, context);
        LogsToolProcess tool(QString(), 120000, QString());
        const LogPage page = tool.readLog({linesSite(), "storage/logs/app.log", 1, 100, "", "", std::nullopt}, debianPhp);
        QCOMPARE(page.entries.size(), 5);
        // The entry is looked up by its message, so the rows do not depend on its place in the
        // file. A message that was cut at the wrong spot is reported as an entry not found.
        const auto entry = std::find_if(page.entries.cbegin(), page.entries.cend(),
                                        [&](const LogEntry& e) { return e.message == message; });
        QVERIFY2(entry != page.entries.cend(), qPrintable("no entry with the message " + message));
        QCOMPARE(entry->context, context);
    }

    // An exception written with its context: the context's members are the entry's
    // context (the ids the detail pane offers to search for among them), and the origin,
    // the trace and the copied text come from the entry's own text.
    void anExceptionKeepsItsContext()
    {
        LogsToolProcess tool(QString(), 120000, QString());
        const QString site = linesSite();
        const LogPage page = tool.readLog({site, "storage/logs/app.log", 1, 100, "", "ERROR", std::nullopt}, debianPhp);
        QCOMPARE(page.entries.size(), 1);
        const LogEntry& error = page.entries.first();
        QCOMPARE(error.message, QString("Sync failed"));
        QCOMPARE(error.contextData.value("request_id").toString(), QString("req-9f"));
        QCOMPARE(error.contextData.value("user_id").toInt(), 5);
        // An exception's extra ends up in the same place as that of an ordinary line, as an object
        // under "extra".
        QCOMPARE(error.contextData.value("extra").toObject().value("host").toString(), QString("web-1"));
        QVERIFY(error.contextData.value("exception").toString().contains(
            "[stacktrace]\n#0 /srv/app/vendor/torvane/framework/src/Bus/Dispatcher.php(12): App\\Jobs\\Sync->handle()"));
        QCOMPARE(error.originDisplay("/srv/app"), std::optional<QString>("app/Jobs/Sync.php:31"));
        const QList<StackFrame> frames = error.stackFrames("/srv/app");
        QCOMPARE(frames.size(), 3);
        QCOMPARE(frames.at(1).location, std::optional<QString>("app/Console/Kernel.php:20"));
        const QByteArray file = test::fileContents(site + "/storage/logs/app.log");
        // The expected text runs from the entry's header to the end of the file without the last
        // line break. This exception therefore has to stay the last entry of the fixture.
        QCOMPARE(error.rawText(), QString::fromUtf8(file.mid(file.indexOf("[2026-03-01 09:45:00]")).chopped(1)));
    }

    // PHP's error log is listed with every site's files, also for a site with no log of
    // its own. In the timeline of a site whose PHP writes in Europe/Berlin, its lines
    // (stamped in UTC) and the site's own lines (which name no zone) follow their instant.
    void phpErrorLogJoinsTheSiteByInstant()
    {
        const QString errorLog = m_root + "/Log/php-error.log";
        QDir().mkpath(m_root + "/Log");
        // QFile::copy refuses to replace a file, so one left by an earlier run in the same folder
        // has to go first.
        QFile::remove(errorLog);
        QVERIFY(QFile::copy(test::sourceDir() + "/tests/logs/fixtures/php-error.log", errorLog));
        const QString bare = m_root + "/sites/bare";
        QDir().mkpath(bare);
        LogsToolProcess tool(QString(), 120000, errorLog);
        // The site folder is empty, so it counts as having logs only through the error log given
        // to `tool`. The next check uses a tool without that log and finds nothing.
        QCOMPARE(tool.checkForLogs({{"bare", bare}}, debianPhp), QSet<QString>{"bare"});
        QCOMPARE(LogsToolProcess(QString(), 120000, QString()).checkForLogs({{"bare", bare}}, debianPhp), QSet<QString>{});

        const QString site = linesSite();
        const auto files = tool.readLogs(site, debianPhp);
        QVERIFY(files);
        QStringList paths;
        for (const LogFile& file : *files)
            paths << file.path;
        // The listing goes by modification time, which depends on when the fixtures were copied.
        // Sorting by path makes the comparison steady; "Log" sorts before "sites" because capitals
        // come first.
        paths.sort();
        QCOMPARE(paths, (QStringList{errorLog, site + "/storage/logs/app.log"}));

        // The lines of both files are merged into one list, newest first, with the stamps shown in
        // the zone passed last.
        const LogPage timeline = readAcrossFiles(tool, debianPhp, site, *files, "", "", 100, 300, "Europe/Berlin");
        QStringList shape;
        for (const LogEntry& entry : timeline.entries.mid(0, 4))
            shape << entry.datetime + " " + entry.fileName.value_or("?");
        // The error log's 09:50:00 is 08:50:00 in UTC, as the file has it. Sorted by the written
        // stamps, it would fall below the site's 09:45:00 and 09:30:00 lines.
        QCOMPARE(shape, (QStringList{"2026-03-01 09:50:00 php-error.log", "2026-03-01 09:45:00 app.log",
                                     "2026-03-01 09:35:00 php-error.log", "2026-03-01 09:30:00 app.log"}));
        QCOMPARE(timeline.entries.at(2).message, QString("cart 7 saved"));
    }

    // PHP's error log names its own levels; the viewer shows them as PHP wrote them
    // (upper-cased by the tool, each word capitalised by the viewer).
    void phpLevelNames_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("level");
        QTest::addColumn<QString>("shown");
        QTest::newRow("deprecated") << "Deprecated" << "DEPRECATED" << "Deprecated";
        // Several of PHP's kinds share one level: "User Deprecated" joins DEPRECATED, and the
        // fatal, parse and recoverable errors all become CRITICAL.
        QTest::newRow("user deprecated") << "User Deprecated" << "DEPRECATED" << "Deprecated";
        QTest::newRow("notice") << "Notice" << "NOTICE" << "Notice";
        QTest::newRow("warning") << "Warning" << "WARNING" << "Warning";
        QTest::newRow("fatal error") << "Fatal error" << "CRITICAL" << "Critical";
        QTest::newRow("parse error") << "Parse error" << "CRITICAL" << "Critical";
        QTest::newRow("recoverable error") << "Recoverable fatal error" << "CRITICAL" << "Critical";
    }

    void phpLevelNames()
    {
        QFETCH(QString, kind);
        QFETCH(QString, level);
        QFETCH(QString, shown);
        // Every row gets a site of its own, "fatal error" for example sites/levels-fatal-error, so
        // no row reads the file or the index of another.
        const QString site = m_root + "/sites/levels-" + QString(QTest::currentDataTag()).replace(' ', '-');
        // The second line is one second later, which puts the kind under test first on the page.
        // The first line is a warning in every row and gives the counts a second level.
        test::mustWriteFile(site + "/php-errors.log",
                            "[01-Mar-2026 08:00:00 UTC] PHP Warning:  first in /srv/a.php on line 1\n"
                            "[01-Mar-2026 08:00:01 UTC] PHP " + kind.toUtf8() + ":  the line in /srv/a.php on line 2\n");
        LogsToolProcess tool;
        const LogPage page = tool.readLog({site, "php-errors.log", 1, 100, "", "", std::nullopt}, debianPhp);
        QCOMPARE(page.entries.size(), 2);
        QCOMPARE(page.entries.first().level, level);
        QCOMPARE(page.entries.first().message, QString("the line in /srv/a.php on line 2"));
        QCOMPARE(capitalizedLevel(page.entries.first().level), shown);
        // The level filter and its counts use the same name.
        const QList<LevelCount> counts = level == "WARNING" ? QList<LevelCount>{{"WARNING", 2}}
                                                            : QList<LevelCount>{{level, 1}, {"WARNING", 1}};
        QList<LevelCount> got = page.levelCounts;
        std::sort(got.begin(), got.end(), [](const LevelCount& a, const LevelCount& b) { return a.level < b.level; });
        QList<LevelCount> want = counts;
        std::sort(want.begin(), want.end(), [](const LevelCount& a, const LevelCount& b) { return a.level < b.level; });
        QCOMPARE(got, want);
        const LogPage filtered = tool.readLog({site, "php-errors.log", 1, 100, "", level, std::nullopt}, debianPhp);
        QCOMPARE(filtered.total, level == "WARNING" ? 2 : 1);
        QCOMPARE(filtered.entries.first().level, level);
    }

    // A header's level is the letters after the first "env." that ends in a colon, as
    // written by the framework: the counts (INFO counted apart from the others) and the
    // entries' own levels agree on headers whose environment holds dots or level names.
    void levelCountsOfUnusualHeaders()
    {
        const QString site = m_root + "/sites/unusual-headers";
        // Ten lines but nine entries: the indented one is not a header and belongs to g. INFO gets
        // a, b, c, d and i, as b takes the first level in its header, d is upper-cased, and i has
        // no PHP level at all.
        test::mustWriteFile(site + "/storage/logs/odd.log",
                            "[2026-01-01 00:00:00] local.INFO: a\n"
                            "[2026-01-01 00:00:01] x.INFO:y.ERROR: b\n"
                            "[2026-01-01 00:00:02] my.env.INFO: c\n"
                            "[2026-01-01 00:00:03] local.info: d\n"
                            "[2026-01-01 00:00:04] a.INFOx: e\n"
                            "[2026-01-01 00:00:05] local.ERROR: f\n"
                            "[2026-01-01 00:00:06] a.b.c.DEBUG: g\n"
                            "  [2026-01-01 00:00:07] local.ERROR: inside g, not a header\n"
                            "[13-Dec-2026 16:34:39 UTC] PHP Warning:  h\n"
                            "[13-Dec-2026 16:34:40 UTC] i\n");
        LogsToolProcess tool;
        const LogPage page = tool.readLog({site, "storage/logs/odd.log", 1, 100, "", "", std::nullopt}, debianPhp);
        QStringList levels;
        for (const LogEntry& entry : page.entries)
            levels.append(entry.level);
        QCOMPARE(levels, (QStringList{"INFO", "WARNING", "DEBUG", "ERROR", "INFOX", "INFO", "INFO", "INFO", "INFO"}));
        QList<LevelCount> got = page.levelCounts;
        std::sort(got.begin(), got.end(), [](const LevelCount& a, const LevelCount& b) { return a.level < b.level; });
        QCOMPARE(got, (QList<LevelCount>{{"DEBUG", 1}, {"ERROR", 1}, {"INFO", 5}, {"INFOX", 1}, {"WARNING", 1}}));
        // The counts add up to the same number, 1 + 1 + 5 + 1 + 1 = 9, so no header is counted
        // twice or left out.
        QCOMPARE(page.total, 9);
    }

    void readsJsonLines()
    {
        const QString site = m_root + "/sites/shop";
        LogsToolProcess tool;
        const LogPage page = tool.readLog({site, "storage/logs/worker.log", 1, 100, "", "", std::nullopt}, debianPhp);
        QCOMPARE(page.entries.size(), 3);
        QCOMPARE(page.entries.at(0).level, QString("WARNING"));
        QCOMPARE(page.entries.at(0).message, QString("Retrying"));
        // The whole object is compared, so the message, level and time of the JSON line must not
        // turn up in the context a second time.
        QCOMPARE(page.entries.at(0).contextData, (QJsonObject{{"attempt", 2}}));
        QCOMPARE(page.entries.at(1).datetime, QString("2026-03-01 07:00:02"));
        QCOMPARE(page.entries.at(1).contextData.value("reason").toString(), QString("timeout"));
        QCOMPARE(page.entries.at(1).contextData.value("extra").toObject().value("host").toString(), QString("w1"));
    }

    void followsAGrowingAndATruncatedFile()
    {
        const QString site = m_root + "/sites/growing";
        const QString path = site + "/storage/logs/torvane.log";
        test::mustWriteFile(path, "[2026-03-02 10:00:00] local.INFO: one [] []\n[2026-03-02 10:00:01] local.ERROR: two {\"a\":1}\n");
        LogsToolProcess tool;
        // The same request is used throughout, so only the changes to the file can change the
        // answer.
        const LogReadRequest request{site, "storage/logs/torvane.log", 1, 100, "", "", std::nullopt};
        QCOMPARE(tool.readLog(request, debianPhp).total, 2);

        // An entry that grows by a trace line, then a new entry: counts stay right.
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        // The two lines have no header and so belong to the entry already counted: the total stays
        // 2, and {main} becomes that entry's single frame.
        file.write("[stacktrace]\n#0 {main}\n");
        // The tool is a separate process and sees only what has left QFile's buffer. Without the
        // flush it would read the old file.
        file.flush();
        LogPage page = tool.readLog(request, debianPhp);
        QCOMPARE(page.total, 2);
        QCOMPARE(page.entries.first().stackFrames(QString()).size(), 1);
        file.write("[2026-03-02 10:00:02] local.WARNING: three [] []\n");
        file.close();
        page = tool.readLog(request, debianPhp);
        QCOMPARE(page.total, 3);
        QCOMPARE(page.entries.first().messageKey(), QString("three"));
        QCOMPARE(page.levelCounts.size(), 3);

        // Truncated and rewritten (rotation in place): counted afresh.
        test::mustWriteFile(path, "[2026-03-03 00:00:00] local.DEBUG: fresh [] []\n");
        page = tool.readLog(request, debianPhp);
        QCOMPARE(page.total, 1);
        QCOMPARE(page.levelCounts, (QList<LevelCount>{{"DEBUG", 1}}));
    }

    void aSiteDriverCanNameItsLogs()
    {
        const QString site = m_root + "/sites/custom";
        // The driver answers with one folder inside the site and three that lie elsewhere: a
        // neighbour, an absolute path and one that climbs out through "..". Its echo must not get
        // into the JSON on standard output.
        test::mustWriteFile(site + "/LocalKestroDriver.php",
                            "<?php\nclass LocalKestroDriver {\n"
                            "    public static function logPaths(string $sitePath): array {\n"
                            "        echo 'noise that must not spoil the answer';\n"
                            "        return ['var/app-logs', $sitePath . '/../custom-outside', '/etc', 'var/../../escape'];\n"
                            "    }\n}\n");
        test::mustWriteFile(site + "/var/app-logs/app.log", "[2026-03-02 10:00:00] local.INFO: custom [] []\n");
        // This folder really holds a log, so the single file found below shows that the folder was
        // left out for its place and not because it was empty.
        test::mustWriteFile(m_root + "/sites/custom-outside/outside.log", "[2026-03-02 10:00:00] local.INFO: no [] []\n");
        LogsToolProcess tool;
        QCOMPARE(tool.checkForLogs({{"custom", site}}, debianPhp), QSet<QString>{"custom"});
        const auto files = tool.readLogs(site, debianPhp);
        QVERIFY(files);
        QCOMPARE(files->size(), 1);
        QCOMPARE(files->first().id, QString("var/app-logs/app.log"));

        // A driver that cannot be loaded is passed over.
        const QString broken = m_root + "/sites/broken";
        // Loading this class fails because its base does not exist. The site's usual log folder
        // must still be read, which gives the one file.
        test::mustWriteFile(broken + "/LocalKestroDriver.php", "<?php\nclass LocalKestroDriver extends MissingBase {}\n");
        test::mustWriteFile(broken + "/storage/logs/a.log", "[2026-03-02 10:00:00] local.INFO: a [] []\n");
        QCOMPARE(tool.readLogs(broken, debianPhp)->size(), 1);
    }

    // Searches give, byte for byte, the answers recorded from the tool before its search
    // was made faster (tests/logs/fixtures/search-answers): ASCII case folded and nothing
    // else, non-ASCII texts as written, regular-expression characters taken literally,
    // matches in a trace, across every 64 KiB multiple of a 3 MiB file, before the first
    // entry (not counted) and running into the next entry (not counted), with levels and
    // pages. A changed answer is kept beside the test's files for comparison.
    void searchAnswersStayTheSame_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("perPage");
        QTest::addColumn<QString>("levels");
        // Names are kept apart by letter case, as each one is also the name of a recorded answer.
        // The literals are split after a byte such as \xBC because a hex escape takes every hex
        // digit that follows, and the "be" of "ber" would become part of it. Only ASCII is folded,
        // so the query with a capital U-umlaut and "ber" finds the text in capitals, while the one
        // in small letters finds only the small form.
        const struct {
            const char* name;
            const char* file;
            const char* query;
            int page;
            int perPage;
            const char* levels;
        } rows[] = {
            {"mixed-needle", "mixed.log", "needle", 1, 100, ""},
            {"mixed-NEEDLE", "mixed.log", "NEEDLE", 1, 100, ""},
            {"mixed-needle-levels", "mixed.log", "needle", 1, 100, "DEBUG,ERROR"},
            {"mixed-needle-page2", "mixed.log", "needle", 2, 2, ""},
            {"mixed-uber-lower", "mixed.log", "\xC3\xBC" "ber", 1, 100, ""},
            {"mixed-uber-upper", "mixed.log", "\xC3\x9C" "BER", 1, 100, ""},
            {"mixed-uber-title", "mixed.log", "\xC3\x9C" "ber", 1, 100, ""},
            {"mixed-cafe", "mixed.log", "caf\xC3\xA9", 1, 100, ""},
            {"mixed-CAFE", "mixed.log", "CAF\xC3\x89", 1, 100, ""},
            {"mixed-pattern-characters", "mixed.log", "a.b(c)\":\"x/y", 1, 100, ""},
            {"mixed-in-trace", "mixed.log", "needle in TRACE", 1, 100, ""},
            {"mixed-main", "mixed.log", "#1 {main}", 1, 100, ""},
            {"mixed-into-next-entry", "mixed.log", "needle\n[2026", 1, 100, ""},
            {"mixed-header-text", "mixed.log", "] local.", 1, 100, ""},
            {"mixed-none", "mixed.log", "no such words", 1, 100, ""},
            {"php-needle", "php.log", "needle", 1, 100, ""},
            {"php-stack", "php.log", "stack TRACE:\n#0", 1, 100, ""},
            {"json-needle", "json.log", "needle", 1, 100, ""},
            {"json-needle-warning", "json.log", "needle", 1, 100, "WARNING"},
            {"plain-needle", "plain.log", "needle", 1, 100, ""},
            {"boundary-word", "boundary.log", "boundaryword", 1, 20, ""},
            {"boundary-word-page3", "boundary.log", "BoundaryWord", 3, 7, ""},
            {"boundary-word-errors", "boundary.log", "boundaryword reached", 2, 3, "ERROR"},
            {"boundary-frequent", "boundary.log", "processed ORDER", 1, 20, ""},
            {"boundary-frequent-far-page", "boundary.log", "order", 40, 9, "DEBUG,INFO"},
            {"boundary-frame", "boundary.log", "): worker->STEP()\n#", 1, 2, ""},
            {"boundary-cut-word", "boundary.log", "xxxxxboundaryword", 4, 3, ""},
        };
        // Two rows worked out: "needle" is in four entries of mixed.log, so page 2 at two per page
        // holds the older two. The word with the x filler is in the 12 trace entries of
        // boundary.log, so page 4 at three per page is the last full page.
        for (const auto& row : rows)
            QTest::newRow(row.name) << QString::fromUtf8(row.file) << QString::fromUtf8(row.query) << row.page
                                    << row.perPage << QString::fromUtf8(row.levels);
    }

    void searchAnswersStayTheSame()
    {
        QFETCH(QString, file);
        QFETCH(QString, query);
        QFETCH(int, page);
        QFETCH(int, perPage);
        QFETCH(QString, levels);
        const QString site = m_root + "/sites/search";
        // boundary.log is written last, so once it exists the small files do too, and the rows
        // after the first reuse them all. The recorded answers belong to exactly these bytes:
        // changing searchFiles or boundaryLog changes what they have to be.
        if (!QFileInfo::exists(site + "/storage/logs/boundary.log")) {
            for (const auto& [name, bytes] : searchFiles)
                test::mustWriteFile(site + "/storage/logs/" + name, bytes);
            test::mustWriteFile(site + "/storage/logs/boundary.log", boundaryLog());
        }
        LogsToolProcess tool(QString(), 120000, QString());
        const LogReadRequest request{site, "storage/logs/" + file, page, perPage, query, levels, std::nullopt, "UTC"};
        // Takes the tool's text before it is parsed, since a comparison of parsed pages would miss
        // a change in key order or escaping. The zone is set to UTC so that the machine's own does
        // not get into the answer.
        const QByteArray answer = tool.run(debianPhp, tool.readLogArguments(request)).toUtf8();
        const QString name = QString::fromUtf8(QTest::currentDataTag());
        const QByteArray expected
            = test::fileContents(test::sourceDir() + "/tests/logs/fixtures/search-answers/" + name + ".json").trimmed();
        const QString kept = m_root + "/search-answers/" + name + ".json";
        // The answer is saved before the check, because a failing QVERIFY2 leaves the function at
        // once. The line break matches the recorded files, which are trimmed when read.
        if (answer != expected)
            test::mustWriteFile(kept, answer + "\n");
        QVERIFY2(answer == expected, qPrintable("the answer differs from the recorded one; it is kept at " + kept));
    }

    // A large file read for the first time with counts=later: the page comes from the
    // file's end without the counts, its entries byte for byte those of the counted
    // answer, and "hasNextPage" the same, with and without a level filter, on the first
    // page and the last. Once counted, the same request gets the whole answer.
    void aLargeFilesPageComesBeforeItsCounts()
    {
        const QString site = m_root + "/sites/large";
        const QString id = "storage/logs/large.log";
        QByteArray log;
        for (int n = 0; log.size() < 12 * 1024 * 1024; ++n) {
            const QByteArray when = "[2026-04-01 " + QByteArray::number(10 + n / 3600 % 10) + ":"
                                    + QByteArray::number(n / 60 % 60).rightJustified(2, '0') + ":"
                                    + QByteArray::number(n % 60).rightJustified(2, '0') + "] ";
            // Just three CRITICAL entries, one near the start, one further on and one late in the
            // 12 MiB. At two per page the second page has to go back from the end of the file
            // almost to its beginning.
            if (n == 5 || n == 90000 || n == 150000)
                log += when + "local.CRITICAL: Disk full " + QByteArray::number(n) + " [] []\n";
            else if (n % 40 == 3)
                log += when + "local.ERROR: Job " + QByteArray::number(n)
                       + " failed {\"exception\":\"[object] (RuntimeException(code: 0): at /srv/app/Job.php:42)\n"
                         "[stacktrace]\n#0 /srv/app/vendor/q/Worker.php(10): Job->handle()\n#1 {main}\n\"} \n";
            else
                log += when + "local.INFO: Processed order " + QByteArray::number(n) + " {\"order\":" + QByteArray::number(n) + "}\n";
        }
        // Lies below the XDG_CACHE_HOME set in initTestCase. Deleting it makes the next reading
        // the first one again.
        const QString index = m_root + "/cache/Zenk/logs";
        test::mustWriteFile(site + "/storage/logs/large.log", log);
        const struct {
            int page;
            int perPage;
            // With three CRITICAL entries and two to a page, page 1 is full, page 2 has one entry
            // and page 3 none. The checks of the page contents therefore allow an empty list on
            // page 3 only.
            const char* levels;
        } cases[] = {{1, 100, ""}, {2, 100, ""}, {1, 100, "ERROR"}, {1, 2, "CRITICAL"}, {2, 2, "CRITICAL"}, {3, 2, "CRITICAL"}};
        LogsToolProcess tool(QString(), 120000, QString());
        for (const auto& c : cases) {
            QVERIFY(QDir(index).removeRecursively());  // no index: the first reading
            LogReadRequest request{site, id, c.page, c.perPage, "", c.levels, std::nullopt, "UTC", true};
            const QString label = QString("page %1 of %2, levels \"%3\"").arg(c.page).arg(c.perPage).arg(c.levels);
            // The order of the two runs matters: the first must find no index, and the second,
            // which asks for the counts, builds it.
            const QByteArray first = tool.run(debianPhp, tool.readLogArguments(request)).toUtf8();
            request.countsLater = false;
            const QByteArray counted = tool.run(debianPhp, tool.readLogArguments(request)).toUtf8();
            const QJsonObject pending = QJsonDocument::fromJson(first).object();
            const QJsonObject whole = QJsonDocument::fromJson(counted).object();
            QVERIFY2(pending.value("countsPending").toBool(), qPrintable(label));
            QVERIFY2(!pending.contains("total") && !pending.contains("levels"), qPrintable(label));
            QVERIFY2(!whole.contains("countsPending") && whole.contains("total"), qPrintable(label));
            QVERIFY2(!whole.value("logs").toArray().isEmpty() || c.page == 3, qPrintable(label));
            // Both cuts keep the text up to the closing bracket of "logs". The key after it
            // differs, "hasNextPage" in one answer and "total" in the other. If a key were not
            // found, the cut would be empty, and the startsWith below keeps two empty texts from
            // passing as equal.
            const QByteArray pageBytes = first.left(first.indexOf("],\"hasNextPage\":") + 1);
            const QByteArray countedBytes = counted.left(counted.indexOf("],\"total\":") + 1);
            QVERIFY2(pageBytes.startsWith("{\"logs\":[") && pageBytes == countedBytes, qPrintable(label));
            QVERIFY2(pending.value("hasNextPage") == whole.value("hasNextPage"), qPrintable(label));
            request.countsLater = true;
            // The index now exists, so asking for later counts makes no difference: the answer
            // equals the counted one byte for byte.
            QVERIFY2(tool.run(debianPhp, tool.readLogArguments(request)).toUtf8() == counted, qPrintable(label));
        }
        // The same through the parsed page: the second page of two has the one entry left, the
        // oldest, and the total of 3 arrives together with it.
        const LogPage last = tool.readLog({site, id, 2, 2, "", "CRITICAL", std::nullopt, "UTC", true}, debianPhp);
        QCOMPARE(last.entries.size(), 1);
        QCOMPARE(last.total, 3);
        QCOMPARE(last.hasNextPage, false);
        QCOMPARE(last.countsPending, false);
        QCOMPARE(last.entries.first().message, QString("Disk full 5"));

        // A file the index can catch up with in passing gets its counts at once.
        test::mustWriteFile(site + "/storage/logs/large.log", log.left(log.indexOf("\n[", 1024 * 1024) + 1));
        const LogPage small = tool.readLog({site, id, 1, 100, "", "", std::nullopt, "UTC", true}, debianPhp);
        QCOMPARE(small.countsPending, false);
        // The total is more than the page can hold, so it must come from counting the file and not
        // from the entries returned.
        QVERIFY(small.total > 100);
    }

    // A 100 MB log written by the test: the first page holds the newest entries and a
    // search finds exactly the matching ones.
    void aHundredMegabyteFile()
    {
        const QString site = m_root + "/sites/big";
        const QString path = site + "/storage/logs/torvane.log";
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        const qint64 target = 100LL * 1024 * 1024;
        qint64 written = 0;
        int entries = 0;
        int marked = 0;
        QByteArray buffer;
        const QDateTime start = QDateTime::fromString("2026-01-01T00:00:00", Qt::ISODate);
        while (written < target) {
            // Ten entries share each second, so the stamp alone cannot order them. The expected
            // keys rely on the later line of the file counting as the newer one.
            const QByteArray when = start.addSecs(entries / 10).toString("yyyy-MM-dd HH:mm:ss").toLatin1();
            QByteArray entry;
            if (entries % 40 == 3) {
                entry = "[" + when + "] local.ERROR: Job " + QByteArray::number(entries)
                        + " failed {\"exception\":\"[object] (RuntimeException(code: 0): failed at /srv/big/app/Job.php:42)\n"
                          "[stacktrace]\n#0 /srv/big/vendor/q/Worker.php(10): Job->handle()\n#1 {main}\n\"} \n";
            } else {
                entry = "[" + when + "] local.INFO: Processed order " + QByteArray::number(entries) + " {\"order\":"
                        + QByteArray::number(entries) + "}\n";
            }
            if (entries % 1000 == 999) {
                // The search for the colon starts at index 25, past those of the time at 14 and
                // 17, and so finds the one after the level. Two further on is the first letter of
                // the message. Entries with n % 1000 == 999 always have n % 40 == 39, so the
                // marked ones are never errors.
                entry.insert(entry.indexOf(':', 25) + 2, "NeedleMarker ");
                ++marked;
            }
            buffer += entry;
            written += entry.size();
            ++entries;
            // Writes about one MiB at a time, which avoids a call per entry and keeps the 100 MB
            // out of memory. `written` already counts what is still in the buffer, and the write
            // after the loop puts out the rest.
            if (buffer.size() > (1 << 20)) {
                QCOMPARE(file.write(buffer), buffer.size());
                buffer.clear();
            }
        }
        QCOMPARE(file.write(buffer), buffer.size());
        file.close();

        LogsToolProcess tool;
        const LogReadRequest firstPage{site, "storage/logs/torvane.log", 1, 100, "", "", std::nullopt};
        const LogPage page = tool.readLog(firstPage, debianPhp);
        QCOMPARE(page.total, entries);
        QCOMPARE(page.hasNextPage, true);
        QCOMPARE(page.entries.size(), 100);
        const int last = entries - 1;
        // Works out the message of entry n by the same rules as the writing loop, so the two have
        // to change together. Entries are numbered from 0, and the newest is entries - 1.
        auto keyOf = [](int n) {
            const QString marker = n % 1000 == 999 ? QStringLiteral("NeedleMarker ") : QString();
            return marker + (n % 40 == 3 ? QString("Job %1 failed").arg(n) : QString("Processed order %1").arg(n));
        };
        QCOMPARE(page.entries.first().messageKey(), keyOf(last));
        QCOMPARE(page.entries.last().messageKey(), keyOf(last - 99));
        qint64 errors = 0;
        for (const LevelCount& count : page.levelCounts)
            errors += count.level == "ERROR" ? count.count : 0;
        // Counts the n below `entries` with n % 40 == 3, the first being 3: four entries give 40 /
        // 40 = 1, 43 give 79 / 40 = 1, and 44 give 2.
        QCOMPARE(errors, qint64((entries + 36) / 40));

        // The second reading of the same file answers from its index: the same page.
        const LogPage again = tool.readLog(firstPage, debianPhp);
        QCOMPARE(again.total, page.total);
        QCOMPARE(again.entries, page.entries);

        const LogPage search = tool.readLog({site, "storage/logs/torvane.log", 1, 100, "needlemarker", "", std::nullopt}, debianPhp);
        QCOMPARE(search.total, marked);
        QCOMPARE(search.entries.size(), std::min(marked, 100));
        // The newest marked number at or below `last`: for 2500 it is 2500 - 2501 % 1000 = 1999,
        // and for 999 it is 999 itself.
        QVERIFY(search.entries.first().message.contains(QString::number(last - (last + 1) % 1000)));
        for (const LogEntry& entry : search.entries)
            QVERIFY2(entry.message.contains("NeedleMarker"), qPrintable(entry.message));

        // Grown by a few entries: the index goes on from where it stopped and counts every
        // entry once.
        QVERIFY(file.open(QIODevice::Append));
        // The three new entries share one stamp, so "grown 3" comes first only because it is last
        // in the file.
        const QByteArray when = start.addSecs(entries / 10).toString("yyyy-MM-dd HH:mm:ss").toLatin1();
        QVERIFY(file.write("[" + when + "] local.ERROR: grown 1\n[" + when + "] local.WARNING: grown 2\n[" + when
                           + "] local.INFO: grown 3\n") > 0);
        file.close();
        const LogPage grown = tool.readLog(firstPage, debianPhp);
        QCOMPARE(grown.total, entries + 3);
        QVERIFY2(grown.entries.first().message.startsWith("grown 3"), qPrintable(grown.entries.first().message));
        qint64 grownErrors = 0, warnings = 0;
        for (const LevelCount& count : grown.levelCounts) {
            grownErrors += count.level == "ERROR" ? count.count : 0;
            warnings += count.level == "WARNING" ? count.count : 0;
        }
        // The earlier counts must be carried over and the new part added once. The generated log
        // has no WARNING, so that level appears with the count 1 only through the added lines.
        QCOMPARE(grownErrors, errors + 1);
        QCOMPARE(warnings, 1);
    }
};

QTEST_GUILESS_MAIN(LogsToolTest)
#include "tst_logs_tool.moc"
