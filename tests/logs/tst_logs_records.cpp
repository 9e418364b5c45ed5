// The log records: decoding the logs tool's answers, entry identity, the level table, the
// text forms of an entry (message key, raw text, origin, Markdown) and the stack-trace
// parser with its folding of vendor frames.
#include "capture/logs/LogLevel.h"
#include "capture/logs/LogRecords.h"
#include "capture/logs/LogsTool.h"
#include "capture/logs/StackFrame.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace zenk;

namespace {

// Malformed JSON does not stop a test here: QJsonDocument::fromJson then gives a null document,
// whose object() is empty, so the entry is decoded from no members at all. A typing slip in a test
// literal therefore shows up as unexpected empty fields.
LogEntry entryFrom(const QByteArray& json, const std::optional<QString>& fileName = std::nullopt)
{
    return LogEntry::fromJson(QJsonDocument::fromJson(json).object(), fileName);
}

// Fills the fields directly instead of going through fromJson, so the tests of the text forms do
// not depend on the decoder. The id, context and fileName keep their defaults. The default
// arguments match what decoding gives for an empty array context: no string context, "[]" as
// pretty context and no context data.
LogEntry entryWith(const QString& level, const QString& datetime, const QString& message, const QString& stringContext = {},
                   const QString& prettyContext = QStringLiteral("[]"), const QJsonObject& contextData = {})
{
    LogEntry entry;
    entry.level = level;
    entry.datetime = datetime;
    entry.message = message;
    entry.stringContext = stringContext;
    entry.prettyContext = prettyContext;
    entry.contextData = contextData;
    return entry;
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot named like a test plus
// "_data" fills the table that the test then runs through row by row. The class has no fields, so
// no test relies on what an earlier one left behind.
class LogRecordsTest : public QObject {
    Q_OBJECT

private slots:
    // One context value is expected in several forms: compact text, readable text, the keys of a
    // top-level object, and a string context that is filled only for strings, numbers and
    // booleans. A missing context and a null one must give the same result.
    void entryDecoding_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("context");
        QTest::addColumn<QString>("prettyContext");
        QTest::addColumn<QStringList>("contextKeys");
        QTest::addColumn<QString>("stringContext");

        QTest::newRow("no context") << QByteArray(R"({"formattedDatetime":"2026-01-02 03:04:05","level":"ERROR","message":"boom"})")
                                    << "null" << "null" << QStringList{} << "";
        QTest::newRow("null context") << QByteArray(R"({"formattedDatetime":"d","level":"l","message":"m","context":null})")
                                      << "null" << "null" << QStringList{} << "";
        // The literal is unescaped twice. C++ turns four backslashes into two, and JSON turns
        // those into one, so the decoded value still holds "\/". The compact context keeps that
        // pair, while the pretty and string contexts turn it into a plain slash.
        QTest::newRow("string with escaped slashes")
            << QByteArray("{\"level\":\"ERROR\",\"message\":\"m\",\"context\":\"at \\\\/srv\\\\/a.php:3)\"}")
            << R"(at \/srv\/a.php:3))" << "at /srv/a.php:3)" << QStringList{} << "at /srv/a.php:3)";
        // The compact form keeps the escape \n as two characters, while the pretty form has a real
        // line break inside the quotes, so the pretty text is for reading and cannot be parsed as
        // JSON again. The keys come out sorted, a before b, although the input has b first.
        QTest::newRow("object whose value has a line break")
            << QByteArray(R"({"level":"INFO","message":"m","context":{"b":"x\ny","a":1}})")
            << R"({"a":1,"b":"x\ny"})" << "{\n  \"a\": 1,\n  \"b\": \"x\ny\"\n}" << QStringList{"a", "b"} << "";
        QTest::newRow("number") << QByteArray(R"({"message":"m","context":12.5})") << "12.5" << "12.5" << QStringList{} << "12.5";
        // A whole number must print without a decimal point or an exponent, although QJsonValue
        // can hand it over as a double.
        QTest::newRow("whole number") << QByteArray(R"({"message":"m","context":1200})") << "1200" << "1200" << QStringList{} << "1200";
        QTest::newRow("boolean") << QByteArray(R"({"message":"m","context":false})") << "false" << "false" << QStringList{} << "false";
        // Arrays and objects, even empty ones, leave the string context empty. Code that picks
        // between string context and pretty context depends on that difference from the scalar
        // rows above.
        QTest::newRow("empty array") << QByteArray(R"({"message":"m","context":[]})") << "[]" << "[]" << QStringList{} << "";
        QTest::newRow("empty object") << QByteArray(R"({"message":"m","context":{}})") << "{}" << "{}" << QStringList{} << "";
        // The key k sits in an object inside the array, so it does not appear among the context
        // keys: only an object at the top level fills contextData.
        QTest::newRow("nested array") << QByteArray(R"({"message":"m","context":[1,{"k":"v"}]})")
                                      << R"([1,{"k":"v"}])" << "[\n  1,\n  {\n    \"k\": \"v\"\n  }\n]" << QStringList{} << "";
    }

    void entryDecoding()
    {
        QFETCH(QByteArray, json);
        const LogEntry entry = entryFrom(json);
        QTEST(entry.context, "context");
        QTEST(entry.prettyContext, "prettyContext");
        QTEST(entry.contextData.keys(), "contextKeys");
        QTEST(entry.stringContext, "stringContext");
        QVERIFY(!entry.fileName);
    }

    void entryFieldsAndIdentity()
    {
        const QByteArray json = R"({"formattedDatetime":"2026-01-02 03:04:05","level":"ERROR","message":"boom","context":[]})";
        const LogEntry entry = entryFrom(json);
        QCOMPARE(entry.datetime, QString("2026-01-02 03:04:05"));
        QCOMPARE(entry.level, QString("ERROR"));
        QCOMPARE(entry.message, QString("boom"));
        // The id is date, level and a digest of the message, joined without separators. The full
        // text is pinned here, so a change of the digest, the order or the joining fails this
        // line.
        QCOMPARE(entry.id, QString("2026-01-02 03:04:05ERRORc53d2f1a9a8499bcb477be56c31caa5c76ae60f5"));
        // Equal date, level and message in one file: one id. Across files the file name leads.
        QCOMPARE(entryFrom(json).id, entry.id);
        const LogEntry fromFile = entryFrom(json, QStringLiteral("torvane.log"));
        // A file name goes in front of the otherwise unchanged id, followed by a hyphen, so the
        // same record read from two files gets two ids.
        QCOMPARE(fromFile.id, "torvane.log-" + entry.id);
        QCOMPARE(fromFile.fileName, std::optional<QString>("torvane.log"));
        // The digest is of the message's UTF-8 bytes.
        const LogEntry german = entryFrom(R"({"formattedDatetime":"d","level":"l","message":"Zählung fehlgeschlagen"})");
        // The message needs a letter outside ASCII for this check: "ä" is two bytes in UTF-8 but
        // one in Latin-1, so another encoding would give another digest. The leading "dl" is the
        // date "d" followed by the level "l".
        QCOMPARE(german.id, QString("dlfa91272a8be8089269ad98d1b1551e5a5442eec8"));
        // Missing members are empty texts.
        const LogEntry bare = entryFrom("{}");
        // QString's comparison treats a null string and an empty one as equal, so these checks
        // accept either.
        QCOMPARE(bare.datetime, QString());
        QCOMPARE(bare.level, QString());
        QCOMPARE(bare.message, QString());
    }

    // Ranks run from 0 for the worst level to 7 for debug, and a name outside the table gets 8.
    // Case does not matter for the lookup. The error flag ends at rank 3, so warning is the first
    // level that does not count as an error.
    void levels_data()
    {
        QTest::addColumn<QString>("level");
        QTest::addColumn<int>("rank");
        QTest::addColumn<QString>("color");
        QTest::addColumn<bool>("error");
        QTest::addColumn<QString>("capitalized");
        QTest::newRow("emergency") << "emergency" << 0 << "red" << true << "Emergency";
        QTest::newRow("ALERT") << "ALERT" << 1 << "red" << true << "Alert";
        QTest::newRow("Critical") << "Critical" << 2 << "red" << true << "Critical";
        QTest::newRow("ERROR") << "ERROR" << 3 << "red" << true << "Error";
        QTest::newRow("warning") << "warning" << 4 << "orange" << false << "Warning";
        QTest::newRow("Warning") << "Warning" << 4 << "orange" << false << "Warning";
        QTest::newRow("WARNING") << "WARNING" << 4 << "orange" << false << "Warning";
        QTest::newRow("notice") << "notice" << 5 << "blue" << false << "Notice";
        QTest::newRow("INFO") << "INFO" << 6 << "blue" << false << "Info";
        QTest::newRow("debug") << "debug" << 7 << "gray" << false << "Debug";
        QTest::newRow("Debug") << "Debug" << 7 << "gray" << false << "Debug";
        QTest::newRow("trace") << "trace" << 8 << "gray" << false << "Trace";
        // An unknown level still gets usable values: rank 8, gray and no error flag. Capitalizing
        // works word by word and lowers the remaining letters, which a one-word level could not
        // show.
        QTest::newRow("two words") << "USER DEPRECATED" << 8 << "gray" << false << "User Deprecated";
    }

    void levels()
    {
        QFETCH(QString, level);
        QTEST(levelRank(level), "rank");
        QTEST(levelColor(level), "color");
        QTEST(isErrorOrWorse(level), "error");
        QTEST(capitalizedLevel(level), "capitalized");
    }

    // The expected lists are in alphabetical order and upper case, not in order of severity.
    // QStringList comparison is sensitive to order, so that order is part of what levelsAtLeast
    // has to keep.
    void minimumLevels_data()
    {
        QTest::addColumn<QString>("level");
        QTest::addColumn<QStringList>("levels");
        QTest::newRow("error and worse") << "error" << QStringList{"ALERT", "CRITICAL", "EMERGENCY", "ERROR"};
        QTest::newRow("warning and worse") << "Warning" << QStringList{"ALERT", "CRITICAL", "EMERGENCY", "ERROR", "WARNING"};
        QTest::newRow("emergency alone") << "EMERGENCY" << QStringList{"EMERGENCY"};
        QTest::newRow("debug is everything ranked")
            << "debug" << QStringList{"ALERT", "CRITICAL", "DEBUG", "EMERGENCY", "ERROR", "INFO", "NOTICE", "WARNING"};
        // An unknown name is trimmed, put in upper case and returned alone. It is not treated as
        // rank 8 with every known level above it, which would turn the filter into nearly
        // everything.
        QTest::newRow("a name outside the table") << " deprecated " << QStringList{"DEPRECATED"};
        // An empty name gives an empty list, not a list holding one empty name.
        QTest::newRow("none") << "" << QStringList{};
    }

    void minimumLevels()
    {
        QFETCH(QString, level);
        QTEST(levelsAtLeast(level), "levels");
    }

    void levelCountsOrderByRankThenName()
    {
        // Both spellings of error have rank 3, and "error" comes first in the input. A stable sort
        // would leave it there if the two compared equal, so the expected "ERROR" in front proves
        // that ties are broken by a case-sensitive name comparison. The unknown names alpha and
        // trace share rank 8 and are ordered by name in the same way.
        QList<LevelCount> counts{{"trace", 1}, {"INFO", 2}, {"alpha", 3}, {"error", 4}, {"ERROR", 5}};
        std::stable_sort(counts.begin(), counts.end(), levelCountBefore);
        QCOMPARE(counts, (QList<LevelCount>{{"ERROR", 5}, {"error", 4}, {"INFO", 2}, {"alpha", 3}, {"trace", 1}}));
    }

    void checkForLogsAnswers_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QStringList>("names");
        // Only the keys matter here: a plain true and a nested object both make their name count.
        QTest::newRow("object") << R"({"shop":true,"blog":{"anything":1}})" << QStringList{"blog", "shop"};
        QTest::newRow("empty object") << "{}" << QStringList{};
        QTest::newRow("empty array") << "[]" << QStringList{};
        QTest::newRow("null") << "null" << QStringList{};
        QTest::newRow("nothing") << "" << QStringList{};
        // The decoder does not search for where the JSON begins. Text in front of it makes the
        // whole answer unreadable, and the result is the same empty set of names as for no output.
        QTest::newRow("warning before JSON") << "Warning: x\n{\"shop\":true}" << QStringList{};
    }

    void checkForLogsAnswers()
    {
        QFETCH(QString, output);
        // Sorting makes the comparison independent of the order in which the decoded container
        // hands out its values.
        QStringList names = decodeCheckForLogs(output).values();
        names.sort();
        QTEST(names, "names");
    }

    void readLogsAnswers()
    {
        // An unreadable answer gives no value, while "[]" gives a list that is present but empty.
        // Callers can thus tell a failed read from a site without log files.
        QCOMPARE(decodeReadLogs(QString()), std::nullopt);
        QCOMPARE(decodeReadLogs(QStringLiteral("not json")), std::nullopt);
        QCOMPARE(decodeReadLogs(QStringLiteral("[]")), std::optional<QList<LogFile>>(QList<LogFile>{}));
        // The two raw literals join into one JSON array. Its objects get less complete step by
        // step: the second has a numeric id and no size, the third has nothing but a boolean id.
        const auto files = decodeReadLogs(
            R"([{"id":"storage/logs/a.log","name":"a.log","path":"/s/storage/logs/a.log","size":1.5},)"
            R"({"id":7,"name":"b.log","path":"/s/b.log"},{"id":true}])");
        // The check must come before the first use of files, because QVERIFY leaves the test on
        // failure and so keeps an empty optional from being dereferenced.
        QVERIFY(files);
        QCOMPARE(files->size(), 3);
        QCOMPARE(files->at(0), (LogFile{"storage/logs/a.log", "a.log", "/s/storage/logs/a.log", 1.5f}));
        // Ids that are not strings are converted to text, 7 to "7" and true to "true", and a
        // missing size becomes 0.
        QCOMPARE(files->at(1), (LogFile{"7", "b.log", "/s/b.log", 0.0f}));
        QCOMPARE(files->at(2).id, QString("true"));
    }

    void readLogAnswers()
    {
        // The second entry has no context and the DEBUG level has no count. Neither may spoil the
        // page: the entry is still listed and DEBUG is reported with 0 instead of being left out.
        const LogPage page = decodeReadLog(
            R"({"logs":[{"formattedDatetime":"2026-01-01 00:00:01","level":"ERROR","message":"a","context":[]},)"
            R"({"formattedDatetime":"2026-01-01 00:00:00","level":"INFO","message":"b"}],)"
            R"("total":42,"hasNextPage":true,"levels":{"INFO":{"count":40},"ERROR":{"count":2},"DEBUG":{}}})",
            QStringLiteral("a.log"));
        QCOMPARE(page.entries.size(), 2);
        QCOMPARE(page.entries.at(0).message, QString("a"));
        // The file name passed to decodeReadLog has to reach each entry's id, as it does when an
        // entry is decoded directly with a file name.
        QVERIFY(page.entries.at(0).id.startsWith("a.log-"));
        QCOMPARE(page.total, 42);
        QCOMPARE(page.hasNextPage, true);
        // The counts are sorted by name on a copy, so this test says nothing about the order in
        // which the decoder delivers them.
        QList<LevelCount> counts = page.levelCounts;
        std::sort(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.level < b.level; });
        QCOMPARE(counts, (QList<LevelCount>{{"DEBUG", 0}, {"ERROR", 2}, {"INFO", 40}}));
        QCOMPARE(page.countsPending, false);

        // A page that came before its counts.
        const LogPage alone = decodeReadLog(
            R"({"logs":[{"formattedDatetime":"2026-01-01 00:00:01","level":"ERROR","message":"a","context":[]}],)"
            R"("hasNextPage":true,"countsPending":true})",
            std::nullopt);
        QCOMPARE(alone.entries.size(), 1);
        QCOMPARE(alone.hasNextPage, true);
        // With this flag set, the total of 0 and the empty level counts below mean "not known
        // yet", not "no entries". The entries and hasNextPage are already valid at this point.
        QCOMPARE(alone.countsPending, true);
        QCOMPARE(alone.total, 0);
        QVERIFY(alone.levelCounts.isEmpty());

        // The three inputs fail in different ways: no text, text that is not JSON, and valid JSON
        // that is an array where an object is needed. Unlike decodeReadLogs, decodeReadLog returns
        // a plain page with no absent state, so every field must fall back to its empty value.
        for (const QString& broken : {QString(), QStringLiteral("<html>"), QStringLiteral("[1,2]")}) {
            const LogPage empty = decodeReadLog(broken, std::nullopt);
            QVERIFY(empty.entries.isEmpty());
            QCOMPARE(empty.total, 0);
            QCOMPARE(empty.hasNextPage, false);
            QVERIFY(empty.levelCounts.isEmpty());
            QCOMPARE(empty.countsPending, false);
        }
    }

    // The key is the message up to the first brace directly followed by a quote, trimmed. Entries
    // that differ only in their attached JSON, such as another order id, then share one key.
    void messageKey_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("key");
        QTest::newRow("text and JSON object") << R"(Order failed {"id":5})" << "Order failed";
        QTest::newRow("text alone") << "Order failed" << "Order failed";
        QTest::newRow("blank before the object is trimmed") << "  Order failed   {\"id\":5}" << "Order failed";
        // Only a blank stands before the sequence, so cutting would leave an empty key. The whole
        // message is kept instead, including its leading blank.
        QTest::newRow("starts with the sequence") << " {\"id\":5} Order" << " {\"id\":5} Order";
        QTest::newRow("brace without quote") << "Order {5} failed" << "Order {5} failed";
        // Trimming belongs to the cut. A message without the sequence comes back exactly as it
        // was.
        QTest::newRow("untrimmed when nothing is cut") << "  spaced  " << "  spaced  ";
        // The JSON after the text need not be complete. This object is never closed, as happens
        // when a log line breaks before the stack trace, and the cut still works.
        QTest::newRow("exception line") << "boom {\"exception\":\"[object] (E(code: 0): boom at /a.php:1)" << "boom";
    }

    void messageKey()
    {
        QFETCH(QString, message);
        QTEST(entryWith("ERROR", "d", message).messageKey(), "key");
    }

    void rawText_data()
    {
        QTest::addColumn<QString>("stringContext");
        QTest::addColumn<QString>("prettyContext");
        QTest::addColumn<QString>("raw");
        // A string context is taken as the full original text. It replaces the line built from
        // date, level and message, and the pretty context is not consulted.
        QTest::newRow("string context only") << "[2026] local.ERROR: boom\n#0 {main}" << "ignored" << "[2026] local.ERROR: boom\n#0 {main}";
        QTest::newRow("empty array context") << "" << "[]" << "[2026-01-01 10:00:00] ERROR: Order failed {\"id\":5}";
        QTest::newRow("null context") << "" << "null" << "[2026-01-01 10:00:00] ERROR: Order failed {\"id\":5}";
        QTest::newRow("no context text") << "" << "" << "[2026-01-01 10:00:00] ERROR: Order failed {\"id\":5}";
        // A pretty context with content follows on its own line. The texts "[]", "null" and "" in
        // the rows above count as no content and add nothing, not even a line break.
        QTest::newRow("object context") << "" << "{\n  \"id\": 5\n}"
                                        << "[2026-01-01 10:00:00] ERROR: Order failed {\"id\":5}\n{\n  \"id\": 5\n}";
    }

    void rawText()
    {
        QFETCH(QString, stringContext);
        QFETCH(QString, prettyContext);
        // The message carries its own JSON object on purpose: rawText must keep it, whereas
        // messageKey would cut it off.
        const LogEntry entry = entryWith("ERROR", "2026-01-01 10:00:00", R"(Order failed {"id":5})", stringContext, prettyContext);
        QTEST(entry.rawText(), "raw");
    }

    // An origin is the text after " at " that ends in .php, a colon, a line number and a closing
    // parenthesis. The site path shortens only the display. The target keeps the full path,
    // because it has to identify the file by itself.
    void origin_data()
    {
        QTest::addColumn<QString>("stringContext");
        QTest::addColumn<QString>("prettyContext");
        QTest::addColumn<QString>("sitePath");
        QTest::addColumn<QString>("display");   // "" = none
        QTest::addColumn<QString>("targetPath"); // "" = none
        QTest::addColumn<QString>("targetLine");
        QTest::newRow("inside the site") << "E: boom at /srv/shop/app/Jobs/Run.php:42)\n[stacktrace]" << "" << "/srv/shop"
                                         << "app/Jobs/Run.php:42" << "/srv/shop/app/Jobs/Run.php" << "42";
        // The site path may end in a slash or not. Both forms must leave a relative display
        // without a slash in front.
        QTest::newRow("site with trailing slash") << "x at /srv/shop/a.php:1)" << "" << "/srv/shop/" << "a.php:1" << "/srv/shop/a.php" << "1";
        QTest::newRow("outside the site") << "x at /opt/lib/a.php:7)" << "" << "/srv/shop" << "/opt/lib/a.php:7" << "/opt/lib/a.php" << "7";
        QTest::newRow("no site path") << "x at /srv/shop/a.php:7)" << "" << "" << "/srv/shop/a.php:7" << "/srv/shop/a.php" << "7";
        // A relative path is good enough to show but does not say which file on disk is meant, so
        // there is no target.
        QTest::newRow("relative path: display, no target") << "x at app/a.php:3)" << "" << "/srv/shop" << "app/a.php:3" << "" << "";
        QTest::newRow("absolute path with blanks") << "x at /home/me/My Sites/shop/app/A.php:9)\n#0 /other.php(1): y()"
                                                   << "" << "/home/me/My Sites/shop" << "app/A.php:9"
                                                   << "/home/me/My Sites/shop/app/A.php" << "9";
        // A search starting at the first " at " could take "step 3 at /srv/a.php" as one relative
        // path with blanks. Blanks are accepted only in absolute paths, as in the row above, so
        // the match starts at the second " at ".
        QTest::newRow("a word after \" at \" is no path") << "failed at step 3 at /srv/a.php:4)" << "" << "" << "/srv/a.php:4"
                                                          << "/srv/a.php" << "4";
        QTest::newRow("first match wins") << "a at /one.php:1) b at /two.php:2)" << "" << "" << "/one.php:1" << "/one.php" << "1";
        // The pretty context is not searched for an origin, in contrast to the stack trace, which
        // falls back to it.
        QTest::newRow("only in the pretty context") << "" << "x at /srv/a.php:3)" << "" << "" << "" << "";
        QTest::newRow("no closing parenthesis") << "x at /srv/a.php:3" << "" << "" << "" << "" << "";
        QTest::newRow("not a PHP file") << "x at /srv/a.js:3)" << "" << "" << "" << "" << "";
        QTest::newRow("no path across a parenthesis") << "x at /srv/a.js:3) and b.php:4)" << "" << "" << "" << "" << "";
    }

    void origin()
    {
        QFETCH(QString, stringContext);
        QFETCH(QString, prettyContext);
        QFETCH(QString, sitePath);
        QFETCH(QString, display);
        QFETCH(QString, targetPath);
        QFETCH(QString, targetLine);
        const LogEntry entry = entryWith("ERROR", "d", "m", stringContext, prettyContext);
        QCOMPARE(entry.originDisplay(sitePath), display.isEmpty() ? std::nullopt : std::optional<QString>(display));
        if (targetPath.isEmpty())
            QCOMPARE(entry.originTarget(), std::nullopt);
        else
            QCOMPARE(entry.originTarget(), std::optional<LogOrigin>(LogOrigin{targetPath, targetLine}));
    }

    void stackTraceText()
    {
        QCOMPARE(entryWith("E", "d", "m", "no trace here").stackTraceText(), std::nullopt);
        // Only blanks follow the marker, and that counts as no trace, so callers do not get an
        // empty text to show.
        QCOMPARE(entryWith("E", "d", "m", "x\n[stacktrace]\n  \n").stackTraceText(), std::nullopt);
        // The text starts after the marker's line and runs to the end, including the closing quote
        // and brace of the logged JSON. Those are not frames, but they stay in the text.
        QCOMPARE(entryWith("E", "d", "m", "x\n[stacktrace]\n#0 {main}\n\"}").stackTraceText(), std::optional<QString>("#0 {main}\n\"}"));
        // Without a string context the pretty context is searched.
        QCOMPARE(entryWith("E", "d", "m", "", "{\n \"e\": \"[stacktrace]\n#0 {main}\"\n}").stackTraceText(),
                 std::optional<QString>("#0 {main}\"\n}"));
    }

    // Golden Markdown for the four shapes an entry can take.
    void markdown()
    {
        const QString trace = "[2026-03-01 12:00:00] local.ERROR: Division by zero {\"exception\":\"[object] "
                              "(DivisionByZeroError(code: 0): Division by zero at /srv/shop/app/Calc.php:14)\n"
                              "[stacktrace]\n#0 /srv/shop/vendor/lib/Router.php(54): Calc->divide()\n#1 {main}\n\"} ";
        // The trace is given as both string and pretty context, so this entry could also fill a
        // raw section. The expected text has only the trace section, which shows that a trace
        // takes precedence. The message section uses the shortened key, not the full message.
        const LogEntry withTrace = entryWith("error", "2026-03-01 12:00:00",
                                             "Division by zero {\"exception\":\"[object] (DivisionByZeroError(code: 0): "
                                             "Division by zero at /srv/shop/app/Calc.php:14)",
                                             trace, trace);
        // The two blanks before a line break are Markdown's hard break. They join the header lines
        // and are missing after the last one. The trailing blank of the trace is trimmed before
        // the closing fence.
        QCOMPARE(withTrace.markdown(QStringLiteral("shop"), QStringLiteral("torvane.log"), QStringLiteral("/srv/shop")),
                 QString("## Log entry\n\n"
                         "**Level:** Error  \n**Date:** 2026-03-01 12:00:00  \n**Log file:** `torvane.log`  \n**Site:** shop\n\n"
                         "### Message\n\nDivision by zero\n\n"
                         "**Origin:** `app/Calc.php:14`\n\n"
                         "### Stack trace\n\n```text\n#0 /srv/shop/vendor/lib/Router.php(54): Calc->divide()\n#1 {main}\n\"}\n```"));

        // A context longer than 20,000 characters is cut there, before the closing fence.
        const QString longValue(30000, QLatin1Char('x'));
        // The context section is made from contextData. The pretty context passed for this entry
        // is just "{}", so taking the text from there would lose the payload.
        QJsonObject big{{"payload", longValue}};
        const LogEntry withBigContext = entryWith("INFO", "2026-03-01 12:00:01", "Big", "", "{}", big);
        // The opening brace, line break, indent, key and first quote take 16 characters. The cut
        // at 20,000 therefore keeps 19,984 of the 30,000 x and drops the closing quote and brace.
        const QString json = "{\n  \"payload\": \"" + longValue + "\"\n}";
        QCOMPARE(withBigContext.markdown(std::nullopt, std::nullopt, QString()),
                 QString("## Log entry\n\n**Level:** Info  \n**Date:** 2026-03-01 12:00:01\n\n### Message\n\nBig\n\n"
                         "### Context\n\n```json\n") + json.left(20000) + QString("\n… (truncated)\n```"));

        // Neither trace nor context: the raw entry ends it, when there is a string context...
        const LogEntry rawOnly = entryWith("WARNING", "2026-03-01 12:00:02", "Disk low", "[01-Mar-2026] PHP Warning:  Disk low");
        // The raw section holds the string context alone, as rawText returns it. There is no
        // origin line, since the text names no PHP file with a line number.
        QCOMPARE(rawOnly.markdown(std::nullopt, QStringLiteral("debug.log"), QString()),
                 QString("## Log entry\n\n**Level:** Warning  \n**Date:** 2026-03-01 12:00:02  \n**Log file:** `debug.log`\n\n"
                         "### Message\n\nDisk low\n\n### Raw entry\n\n```text\n[01-Mar-2026] PHP Warning:  Disk low\n```"));
        // ... and the message otherwise.
        const LogEntry bare = entryWith("DEBUG", "2026-03-01 12:00:03", "Cache miss");
        // An empty contextData together with the default "[]" counts as no context, so the
        // document ends after the message. The site line follows the date directly because the log
        // file line is left out.
        QCOMPARE(bare.markdown(QStringLiteral("shop"), std::nullopt, QString()),
                 QString("## Log entry\n\n**Level:** Debug  \n**Date:** 2026-03-01 12:00:03  \n**Site:** shop\n\n"
                         "### Message\n\nCache miss"));
    }

    void markdownNeverCutsTheTraceAndCountsCharactersAsSeen()
    {
        QString frames = "x\n[stacktrace]\n";
        // Each line has at least 59 characters, so the trace exceeds 118,000 and would certainly
        // be cut if the 20,000 limit applied to it. Both %1 marks take the same number, which lets
        // the last frame be found by name.
        for (int i = 0; i < 2000; ++i)
            frames += QString("#%1 /srv/app/vendor/pkg/File%1.php(10): Some\\Class->method()\n").arg(i);
        const LogEntry longTrace = entryWith("ERROR", "d", "m", frames);
        QVERIFY(longTrace.markdown(std::nullopt, std::nullopt, QString()).contains("#1999 /srv/app/vendor/pkg/File1999.php(10)"));
        QVERIFY(!longTrace.markdown(std::nullopt, std::nullopt, QString()).contains("(truncated)"));

        // 20,000 flags of two code points each are 20,000 characters: nothing is cut.
        QString flags;
        // Doubled below, this gives 20,000 visible characters but 40,000 code points and 80,000
        // UTF-16 units. Measuring by QString::size() would cut the text at a quarter of its
        // length.
        for (int i = 0; i < 10000; ++i)
            flags += QString::fromUtf8("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA");  // one flag = 1 character, 4 UTF-16 units
        // The flags are a string context without a trace marker, so they end up in the raw
        // section. The limit is thus checked there as well as for the JSON context above.
        const LogEntry emoji = entryWith("INFO", "d", "m", flags + flags);
        const QString md = emoji.markdown(std::nullopt, std::nullopt, QString());
        QVERIFY(!md.contains("(truncated)"));
        const LogEntry oneMore = entryWith("INFO", "d", "m", flags + flags + "!");
        // The added "!" is character 20,001. It must disappear while every flag stays whole, so
        // the cut has to fall on a boundary between visible characters.
        QVERIFY(oneMore.markdown(std::nullopt, std::nullopt, QString()).endsWith(flags + flags + "\n… (truncated)\n```"));
    }

    // A frame is "#", a number, a blank and the rest. The rest is split into file and call at "):
    // ". Frames without a file of their own and frames under a vendor folder are collapsible; the
    // others stay visible.
    void stackFrames_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("parsed");
        QTest::addColumn<qint64>("id");
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("location");  // "-" = none
        QTest::addColumn<bool>("collapsible");
        QTest::addColumn<QString>("absolutePath");  // "-" = none
        QTest::addColumn<QString>("lineNumber");    // "-" = none

        QTest::newRow("main") << "#7 {main}" << true << qint64(7) << "{main}" << "-" << true << "-" << "-";
        // The bracketed text serves as location, but it names no file, so there is neither a path
        // nor a line number to open.
        QTest::newRow("internal function") << "#2 [internal function]: App\\Job->handle()" << true << qint64(2)
                                           << "App\\Job->handle()" << "internal function" << true << "-" << "-";
        QTest::newRow("site's own file") << "#0 /srv/shop/app/Calc.php(14): App\\Calc->divide(1, 0)" << true << qint64(0)
                                         << "App\\Calc->divide(1, 0)" << "app/Calc.php:14" << false << "/srv/shop/app/Calc.php" << "14";
        QTest::newRow("site's vendor folder") << "#1 /srv/shop/vendor/torvane/Router.php(54): Router->run()" << true << qint64(1)
                                              << "Router->run()" << "vendor/torvane/Router.php:54" << true
                                              << "/srv/shop/vendor/torvane/Router.php" << "54";
        // The vendor folder decides, not the site: this file is outside /srv/shop and still folds,
        // while the next row, also outside but without a vendor folder, does not.
        QTest::newRow("vendor outside the site") << "#3 /opt/lib/vendor/x/A.php(9): A->b()" << true << qint64(3) << "A->b()"
                                                 << "/opt/lib/vendor/x/A.php:9" << true << "/opt/lib/vendor/x/A.php" << "9";
        QTest::newRow("other file outside the site") << "#4 /opt/lib/A.php(9): A->b()" << true << qint64(4) << "A->b()"
                                                     << "/opt/lib/A.php:9" << false << "/opt/lib/A.php" << "9";
        // What stands in the parentheses is not a number, so it is kept as part of the path and
        // the line number stays absent.
        QTest::newRow("no line number") << "#5 /srv/shop/app/A.php(x): A->b()" << true << qint64(5) << "A->b()"
                                        << "app/A.php(x)" << false << "/srv/shop/app/A.php(x)" << "-";
        // The colon alone does not separate file and call. The whole rest becomes the call, and
        // without a file the frame is collapsible even though the text mentions one of the site's
        // own files.
        QTest::newRow("colon but no parenthesis") << "#5 /srv/shop/app/A.php: A->b()" << true << qint64(5)
                                                  << "/srv/shop/app/A.php: A->b()" << "-" << true << "-" << "-";
        // The line number is known, but a relative file gives no absolute path. The two values are
        // independent, so code that opens a file must check the path on its own.
        QTest::newRow("relative file") << "#6 app/A.php(3): A->b()" << true << qint64(6) << "A->b()" << "app/A.php:3" << false << "-" << "3";
        QTest::newRow("no file part") << "#8 Closure->__invoke()" << true << qint64(8) << "Closure->__invoke()" << "-" << true << "-" << "-";
        QTest::newRow("tabs and blanks around") << " \t#9   /srv/shop/app/A.php(3): A->b()\t" << true << qint64(9) << "A->b()"
                                                << "app/A.php:3" << false << "/srv/shop/app/A.php" << "3";
        QTest::newRow("signed number") << "#-1 {main}" << true << qint64(-1) << "{main}" << "-" << true << "-" << "-";
        QTest::newRow("bad number") << "#1a {main}" << false << qint64(0) << "" << "-" << false << "-" << "-";
        // The number does not fit into 64 bits. The line is rejected instead of getting a wrapped
        // or shortened id.
        QTest::newRow("number too big") << "#99999999999999999999 {main}" << false << qint64(0) << "" << "-" << false << "-" << "-";
        QTest::newRow("no space") << "#12" << false << qint64(0) << "" << "-" << false << "-" << "-";
        QTest::newRow("empty number") << "# {main}" << false << qint64(0) << "" << "-" << false << "-" << "-";
        QTest::newRow("no hash") << "12 {main}" << false << qint64(0) << "" << "-" << false << "-" << "-";
    }

    void stackFrames()
    {
        QFETCH(QString, line);
        QFETCH(bool, parsed);
        // The line under test is framed as in a real entry. The closing quote and brace after it
        // must not count as a frame, or the size check below would find one too many.
        const LogEntry entry = entryWith("ERROR", "d", "m", "boom\n[stacktrace]\n" + line + "\n\"}");
        const QList<StackFrame> frames = entry.stackFrames(QStringLiteral("/srv/shop"));
        QCOMPARE(frames.size(), parsed ? 1 : 0);
        // Rows that do not parse carry mere fillers in the remaining columns, and there is no
        // frame to compare them with.
        if (!parsed)
            return;
        const StackFrame& frame = frames.first();
        QTEST(frame.id, "id");
        QTEST(frame.call, "call");
        QTEST(frame.location.value_or("-"), "location");
        QTEST(frame.isCollapsible, "collapsible");
        QTEST(frame.absolutePath.value_or("-"), "absolutePath");
        QTEST(frame.line.value_or("-"), "lineNumber");
    }

    void stackFramesNeedTheMarker()
    {
        QVERIFY(entryWith("E", "d", "m", "#0 {main}").stackFrames(QString()).isEmpty());
        // Frames come in line order, numbers may repeat (a previous exception's trace).
        const LogEntry twoTraces = entryWith("E", "d", "m", "x\n[stacktrace]\n#0 {main}\n[previous exception]\n#0 {main}\n");
        // The heading between the traces is skipped. Both frames have number 0, so a frame's id is
        // not unique within the list.
        QCOMPARE(twoTraces.stackFrames(QString()).size(), 2);
        // The pretty context is searched when there is no string context.
        const LogEntry pretty = entryWith("E", "d", "m", "", "{\n  \"trace\": \"[stacktrace]\n#0 {main}\n\"\n}");
        QCOMPARE(pretty.stackFrames(QString()).size(), 1);
    }

    // A run of vendor frames is folded from two frames on; a single one stays an ordinary row
    // wherever it stands. A run at the end of the trace folds like one between the site's own
    // frames.
    void frameGroups_data()
    {
        // Each character is one frame: "s" the site's own (shown), "v" a vendor frame.
        QTest::addColumn<QString>("frames");
        QTest::addColumn<QString>("groups");  // "f" a frame row, "cN" N folded frames
        QTest::newRow("single vendor frame between site frames") << "svs" << "f f f";
        QTest::newRow("two vendor frames fold") << "svvs" << "f c2 f";
        QTest::newRow("trace ending in vendor frames") << "svvv" << "f c3";
        QTest::newRow("only vendor frames") << "vv" << "c2";
        QTest::newRow("single vendor frame at the end") << "sv" << "f f";
        QTest::newRow("nothing") << "" << "";
    }

    void frameGroups()
    {
        QFETCH(QString, frames);
        QList<StackFrame> list;
        for (qsizetype i = 0; i < frames.size(); ++i) {
            StackFrame frame;
            // The ids equal the positions, which the check on group.id() below relies on. Ids from
            // a real trace may repeat.
            frame.id = i;
            frame.call = "c";
            frame.isCollapsible = frames.at(i) == QLatin1Char('v');
            list.append(frame);
        }
        QStringList shape;
        qint64 next = 0;
        for (const StackFrameGroup& group : StackFrameGroup::groups(list)) {
            // A group's id is that of its first frame. For "svvs" the ids are 0, 1 and 3, and next
            // goes from 0 to 1, 3 and finally 4. A lost, doubled or reordered frame would break
            // this match.
            QCOMPARE(group.id(), next);  // every frame once, in order
            next += group.frames.size();
            shape << (group.kind == StackFrameGroup::Kind::Frame ? QString("f") : QString("c%1").arg(group.frames.size()));
        }
        // The loop alone would not notice frames missing at the end, so the total is compared as
        // well. With no frames at all, the loop does not run and both sides are 0.
        QCOMPARE(next, qint64(frames.size()));
        QTEST(shape.join(' '), "groups");
    }
};

// This variant of main creates a QCoreApplication, so the tests run without a display. The moc
// file is included below it because the class with Q_OBJECT is defined in this source file and not
// in a header.
QTEST_GUILESS_MAIN(LogRecordsTest)
#include "tst_logs_records.moc"
