/*
 * Checks how the configuration is read from, repaired in, and written to its JSON file, mostly by
 * placing exact bytes there and comparing what ZenkConfig then loads and leaves behind. Loading
 * must leave a file that decodes untouched; a damaged one is copied aside, replaced by what could
 * be read, and reported. Further tests cover watch flags, colours and insights thresholds, and
 * saves under concurrent threads and kills. init() removes the file before each test, but not the
 * copies of damaged ones. Run with a special first argument, the program instead becomes the child
 * process of one log file test.
 */
#include "core/DefaultWatchFlags.h"
#include "core/InsightsThresholdsSink.h"
#include "core/Paths.h"
#include "core/ZenkConfig.h"
#include "platform/Log.h"
#include "platform/UnreadableFile.h"

#include "StdoutCapture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QtTest>

#include <atomic>
#include <thread>

#include <csignal>
#include <cstring>

using namespace zenk;

// Lets the record be a column of the data tables, whose values travel in QVariant. The macro must
// stand outside any namespace.
Q_DECLARE_METATYPE(zenk::ZenkConfig)

namespace {

constexpr char kLogFileChild[] = "--log-file-child";

QString configFile() { return Paths::configRootPath() + QStringLiteral("zenk.json"); }

// Writes past ZenkConfig, so that damaged bytes can be put in place for loading. A failing QVERIFY
// leaves only this helper: the test is marked failed, yet the caller goes on. The file is closed
// on return, so the caller finds it complete.
void writeFile(const QByteArray& bytes)
{
    QFile file(configFile());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QByteArray readBack()
{
    QFile file(configFile());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class ZenkConfigTest : public QObject {
    Q_OBJECT

private slots:
    // Runs before each row of a data test as well. Dropping the provider matters because tests
    // install lambdas that refer to their own local stores, which are gone once the test returns.
    void init()
    {
        QFile::remove(configFile());
        setInsightsThresholdsSinkProvider({});
    }

    void defaultsWithoutFileAndNothingWritten()
    {
        const ZenkConfig config = ZenkConfig::load();
        QCOMPARE(config.apiPort, 2304);
        QCOMPARE(config.smtpPort, 2525);
        QCOMPARE(config.dumpFontSize, 14);
        QVERIFY(config.watchDumps && config.watchQueries && config.watchEvents && config.watchHttpClient
                && config.watchLogs && config.watchCache);
        QVERIFY(!config.watchViews);
        QVERIFY(config.studio);
        QVERIFY(config.aiAssistant.enabled);
        QVERIFY(config.aiAssistant.workspaceBaseFromOrigin);
        QVERIFY(!config.lastSite);
        QCOMPARE(config.insights, InsightsConfig{});
        QCOMPARE(config.insights.slowRequestMs, 1000.0);
        QVERIFY(!QFileInfo::exists(configFile()));
    }

    // Rows whose text decodes. Expected records start from the defaults and set just the fields
    // the text should change, so a field that changes unexpectedly fails the comparison.
    void decodeFileTexts_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<ZenkConfig>("expected");

        const ZenkConfig defaults;
        ZenkConfig c;

        QTest::newRow("empty object") << QByteArray("{}") << defaults;

        c = defaults;
        c.dumps = true;
        QTest::newRow("only dumps") << QByteArray(R"({"dumps": true})") << c;

        // 1 is too few for nPlusOneMinRepeats and -5 too low for slowQueryMs, so these fall to 3
        // and 100, while the valid 7 beside them is kept.
        c = defaults;
        c.dumps = true;
        c.insights.nPlusOneMinRepeats = 3;
        c.insights.slowQueryMs = 100;
        c.insights.duplicateMinRepeats = 7;
        QTest::newRow("insights out of range fall back per key")
            << QByteArray(R"({"dumps": true, "insights": {"nPlusOneMinRepeats": 1, "slowQueryMs": -5, "duplicateMinRepeats": 7}})")
            << c;

        c = defaults;
        c.smtpPort = 2626;
        QTest::newRow("insights not an object") << QByteArray(R"({"smtpPort": 2626, "insights": 7})") << c;

        // The text "9" and the zero fall back to the defaults, while 2 repeats and a fractional
        // 2500.5 are accepted. A wrong type inside insights is thus milder than one in apiPort or
        // a watch flag, which makes the whole file undecodable.
        c = defaults;
        c.insights.nPlusOneMinRepeats = 3;
        c.insights.duplicateMinRepeats = 2;
        c.insights.slowRequestMs = 2500.5;
        QTest::newRow("insights wrong types and edge values")
            << QByteArray(R"({"insights": {"nPlusOneMinRepeats": "9", "duplicateMinRepeats": 2, "slowQueryMs": 0, "slowRequestMs": 2500.5}})")
            << c;

        c = defaults;
        c.dumps = true;
        c.aiAssistant.defaultModel = QStringLiteral("m1");
        QTest::newRow("aiAssistant site list as text becomes empty")
            << QByteArray(R"({"dumps": true, "aiAssistant": {"enabledSites": "x", "defaultModel": "m1"}})") << c;

        c = defaults;
        c.aiAssistant.disabledSites = {QStringLiteral("blog"), QStringLiteral("shop")};
        QTest::newRow("aiAssistant lists kept")
            << QByteArray(R"({"aiAssistant": {"enabledSites": [1], "disabledSites": ["blog", "shop"]}})") << c;

        // An explicit null counts as a missing key, not as a wrong type, so dumps stays false and
        // the file still decodes.
        c = defaults;
        c.lastSite = QStringLiteral("blog");
        c.apiPort = 8080;
        c.minimumQueryDuration = 2.5;
        c.cacheColor = QStringLiteral("red");
        c.studio = false;
        QTest::newRow("unknown keys ignored, nulls take defaults")
            << QByteArray(R"({"lastSite": "blog", "apiPort": 8080, "minimumQueryDuration": 2.5, "cacheColor": "red",
                              "studio": false, "somethingNew": {"x": 1}, "dumps": null, "aiAssistant": null})")
            << c;
    }

    void decodeFileTexts()
    {
        QFETCH(QByteArray, text);
        QFETCH(ZenkConfig, expected);
        writeFile(text);
        // Bytes alone would not show a rewrite with the same content; the modification time can.
        const QDateTime before = QFileInfo(configFile()).lastModified();
        QCOMPARE(ZenkConfig::load(), expected);
        // Loading a file that decodes never writes it.
        QCOMPARE(readBack(), text);
        QCOMPARE(QFileInfo(configFile()).lastModified(), before);
    }

    // A file that does not decode keeps whatever still reads: each member that decodes,
    // up to where the text is damaged; the others take their defaults. The kept record is
    // written in its place at once (so PHP's dump loader, which reads the file itself,
    // captures as the application shows), after the damaged bytes were kept beside it.
    void aBrokenFileKeepsWhatStillReads_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<ZenkConfig>("expected");

        const ZenkConfig defaults;
        ZenkConfig capturing = defaults;
        capturing.dumps = true;
        ZenkConfig c;

        QTest::newRow("apiPort as text") << QByteArray(R"({"dumps": true, "apiPort": "2304"})") << capturing;
        QTest::newRow("apiPort fractional") << QByteArray(R"({"dumps": true, "apiPort": 2304.5})") << capturing;
        // The number 1 is not read as true: watchViews falls to its default, false.
        QTest::newRow("watch flag as number") << QByteArray(R"({"dumps": true, "watchViews": 1})") << capturing;
        QTest::newRow("colour as number") << QByteArray(R"({"dumps": true, "logsColor": 3})") << capturing;
        QTest::newRow("lastSite as number") << QByteArray(R"({"dumps": true, "lastSite": 3})") << capturing;
        // As the loader reads it: only true captures.
        QTest::newRow("dumps as text") << QByteArray(R"({"dumps": "true", "lastSite": 3})") << defaults;
        QTest::newRow("aiAssistant enabled as text")
            << QByteArray(R"({"dumps": true, "aiAssistant": {"enabled": "yes"}})") << capturing;
        QTest::newRow("aiAssistant not an object") << QByteArray(R"({"dumps": false, "aiAssistant": []})") << defaults;

        // The text ends right after 33, which might be the start of a longer number such as 3304,
        // so apiPort keeps 2304. The members before it, closed by a comma, are whole.
        c = defaults;
        c.dumps = true;
        c.smtpPort = 2626;
        c.lastSite = QStringLiteral("/home/amy/Sites/shop");
        QTest::newRow("cut short after whole members")
            << QByteArray("{\n    \"dumps\": true,\n    \"lastSite\": \"/home/amy/Sites/shop\",\n    \"smtpPort\": 2626,\n    \"apiPort\": 33")
            << c;
        // The brace inside the text "}" must not end the nested object, or dumps after it would be
        // lost. Reading stops at the stray %, so apiPort stays 2304 although its own text is well
        // formed.
        c = defaults;
        c.dumps = true;
        c.insights.slowQueryMs = 250;
        QTest::newRow("nested member whole, then a stray character")
            << QByteArray("{\"insights\": {\"slowQueryMs\": 250, \"x\": [1, {\"y\": \"}\"}]}, \"dumps\": true, "
                          "% \"apiPort\": 1}")
            << c;
        // Half a path would name a different folder, so an unclosed text is dropped and lastSite
        // stays unset.
        c = defaults;
        c.dumps = true;
        QTest::newRow("a text value cut in its middle")
            << QByteArray("{\"dumps\": true, \"lastSite\": \"/home/amy/Si") << c;
        // The bare yes ends the reading, so the sound apiPort behind it is not taken: 2304 is
        // expected, not 1.
        QTest::newRow("a value that is not JSON") << QByteArray(R"({"dumps": true, "mails": yes, "apiPort": 1})") << capturing;
        QTest::newRow("nothing readable") << QByteArray("{\"dumps\": tru") << defaults;
        QTest::newRow("top level list") << QByteArray("[1,2]") << defaults;
        // The bytes ff and fe occur nowhere in UTF-8. The text around them is still sound, so the
        // loss stays with lastSite.
        c = defaults;
        c.dumps = true;
        QTest::newRow("invalid UTF-8 costs only its member")
            << QByteArray("{\"dumps\": true, \"lastSite\": \"\xff\xfe\"}") << c;
    }

    void aBrokenFileKeepsWhatStillReads()
    {
        QFETCH(QByteArray, text);
        QFETCH(ZenkConfig, expected);
        const QString folder = Paths::configRootPath();
        // init() leaves these copies in place, so those of earlier rows go first; the count of one
        // below then belongs to this row.
        for (const QString& name : QDir(folder).entryList({"zenk.json.unreadable-*"}, QDir::Files))
            QVERIFY(QFile::remove(folder + name));
        writeFile(text);
        QCOMPARE(ZenkConfig::load(), expected);
        // decode() is used on the raw bytes here because load() would also accept, and repair, a
        // file that is still broken.
        const auto rewritten = ZenkConfig::decode(readBack());
        QVERIFY2(rewritten, qPrintable(QString::fromUtf8(readBack())));
        QCOMPARE(*rewritten, expected);
        QCOMPARE(QJsonDocument::fromJson(readBack()).object().value("dumps").toBool(), expected.dumps);
        const QStringList copies = QDir(folder).entryList({"zenk.json.unreadable-*"}, QDir::Files);
        QCOMPARE(copies.size(), 1);
        QFile copy(folder + copies.first());
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), text);
        // Repaired once: read again, it is the kept record with no second copy.
        QCOMPARE(ZenkConfig::load(), expected);
        QCOMPARE(QDir(folder).entryList({"zenk.json.unreadable-*"}, QDir::Files).size(), 1);
    }

    void saveRoundTripsEveryField()
    {
        // A field lost on the way would come back as its default, so a value set here proves
        // something only while it differs from that default.
        ZenkConfig config;
        config.lastSite = QStringLiteral("shop");
        config.dumps = true;
        config.mails = true;
        config.apiPort = 3000;
        config.smtpPort = 2600;
        config.dumpFontSize = 18;
        config.watchViews = true;
        config.watchCache = false;
        config.minimumQueryDuration = 12.75;
        config.insights = {5, 4, 250.5, 3000};
        config.queriesColor = QStringLiteral("blue");
        config.cacheColor = QStringLiteral("green");
        config.studio = false;
        config.aiAssistant.dev = true;
        config.aiAssistant.assetPath = QStringLiteral("/a b/widget");
        config.aiAssistant.enabledSites = {QStringLiteral("blog")};
        config.save();
        QCOMPARE(ZenkConfig::load(), config);

        // Pretty printed: one key per line, and every key of both nested records written.
        const QByteArray text = readBack();
        const QJsonObject object = QJsonDocument::fromJson(text).object();
        // lastSite is among the 29, as it is set above; without it the key is left out and the
        // count would be 28. A field added to a record changes these counts.
        QCOMPARE(object.size(), 29);
        QCOMPARE(object.value(QStringLiteral("insights")).toObject().size(), 4);
        QCOMPARE(object.value(QStringLiteral("aiAssistant")).toObject().size(), 8);
        // 41 keys on lines of their own need at least 41 line breaks; compact JSON would have
        // hardly any.
        QVERIFY(text.count('\n') >= 29 + 4 + 8);
        QVERIFY(text.contains("\n    \"apiPort\": 3000"));
    }

    void recordWithoutLastSiteOmitsTheKey()
    {
        ZenkConfig config;
        config.save();
        QVERIFY(!QJsonDocument::fromJson(readBack()).object().contains(QStringLiteral("lastSite")));
        QVERIFY(!ZenkConfig::load().lastSite);
    }

    void saveHandsThresholdsToTheRegisteredStore()
    {
        LockedInsightsThresholds store;
        int provided = 0;
        setInsightsThresholdsSinkProvider([&]() -> InsightsThresholdsSink* {
            ++provided;
            return &store;
        });
        ZenkConfig config;
        config.insights = {6, 5, 42, 420};
        config.save();
        QCOMPARE(store.thresholds(), config.insights);
        QCOMPARE(provided, 1);
    }

    void failedSaveChangesNeitherFileNorStore()
    {
        // The store starts with nines, unlike the config's values, so thresholds handed over in
        // spite of the failed write would show.
        LockedInsightsThresholds store({9, 9, 9, 9});
        setInsightsThresholdsSinkProvider([&]() -> InsightsThresholdsSink* { return &store; });
        // A folder where the file should be makes the write fail.
        QVERIFY(QDir().mkpath(configFile()));
        ZenkConfig config;
        config.insights = {2, 2, 1, 1};
        StdoutCapture capture;
        config.save();
        const QString printed = capture.text();
        capture.restore();
        QVERIFY2(printed.contains(QStringLiteral("Failed to save config")), qPrintable(printed));
        QCOMPARE(store.thresholds(), (InsightsConfig{9, 9, 9, 9}));
        QVERIFY(!config.trySave().has_value());
        // init() could not clear this: QFile::remove does not remove a folder, and later tests
        // would find it in the file's way.
        QVERIFY(QDir().rmdir(configFile()));
    }

    // The report of a broken file says what is really on and off: the capture switch as
    // it is read, and the mail catcher, which catches mail whatever the file says.
    void aBrokenFileIsReportedWithWhatIsOnAndOff_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("dumps");
        QTest::addColumn<QString>("kept");
        QTest::newRow("cut short") << QByteArray("{\"dumps\": true, \"smtpPort\": 2626, \"apiPort\": 33") << "Dumps are still captured"
                                   << "could still be read (dumps, smtpPort); what came after the damage takes its defaults";
        QTest::newRow("decodes not") << QByteArray(R"({"dumps": true, "apiPort": "33"})") << "Dumps are still captured"
                                     << "could still be read (dumps); apiPort takes the default";
        // The report names mails before apiPort, not in the file's order. The mails value of 1 is
        // lost, yet mail is still reported as caught.
        QTest::newRow("decodes not, off") << QByteArray(R"({"dumps": false, "apiPort": "34", "mails": 1})")
                                          << "Dumps are not captured" << "(dumps); mails, apiPort take the default";
        QTest::newRow("nothing readable") << QByteArray("{\"dumps\": fals") << "Dumps are not captured"
                                          << "No setting could be read from it";
    }
    void aBrokenFileIsReportedWithWhatIsOnAndOff()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, dumps);
        QFETCH(QString, kept);
        // Earlier loads of damaged files may have left reports that are still waiting; taking them
        // first leaves just the one from the load below.
        takeUnreadableFileReports();
        writeFile(text);
        (void)ZenkConfig::load();
        const QList<UnreadableFile> reports = takeUnreadableFileReports();
        QCOMPARE(reports.size(), 1);
        const QString line = unreadableFileLogLine(reports.first());
        QVERIFY2(line.contains(dumps), qPrintable(line));
        QVERIFY2(line.contains(kept), qPrintable(line));
        QVERIFY2(line.contains("mails are still caught"), qPrintable(line));
        QVERIFY2(!line.contains("mails not captured"), qPrintable(line));
    }

    // Zenk reads its configuration before "--enable-logfile" has opened the log file:
    // the report of a damaged file still reaches that file, ahead of what follows.
    void theReportOfABrokenFileReachesTheLogFile()
    {
        const QString log = Paths::configRootPath() + QStringLiteral("child.log");
        QFile::remove(log);
        writeFile("{\"dumps\": true, \"apiPort\": 33");
        // A process of its own is needed because the report must be made before any log file is
        // open.
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        // The child runs this same program and reads the same configuration file, so the damaged
        // bytes must be in place before it starts.
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kLogFileChild), log});
        QVERIFY(child.waitForFinished(20000));
        const QByteArray terminal = child.readAll();
        QCOMPARE(child.exitCode(), 0);
        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray written = file.readAll();
        // indexOf gives -1 for text that is absent, so being greater than report also proves that
        // a line is there at all.
        const qsizetype report = written.indexOf("zenk.json");
        QVERIFY2(report >= 0 && written.indexOf("Dumps are still captured") > report, written.constData());
        QVERIFY2(written.indexOf("after the log file opened") > report, written.constData());
        // Before the file opened, the terminal had it too; nothing after.
        QVERIFY2(terminal.contains("zenk.json") && !terminal.contains("after the log file opened"), terminal.constData());
        QVERIFY(ZenkConfig::load().dumps);
    }

    // A changed setting writes a new file over a broken one only once its bytes are kept.
    void aBrokenFileIsKeptBeforeAChangedSettingReplacesIt()
    {
        const QString folder = Paths::configRootPath();
        for (const QString& name : QDir(folder).entryList({"zenk.json.unreadable-*"}, QDir::Files))
            QVERIFY(QFile::remove(folder + name));
        const QByteArray broken = "{\"apiPort\": 3304, \"smtpPort\": 35";
        writeFile(broken);
        // update() has to start from what the damaged file still yields: apiPort 3304 is whole and
        // stays, while smtpPort ends the text at 35 and is lost.
        ZenkConfig::update([](ZenkConfig& c) { c.dumps = true; });
        QCOMPARE(ZenkConfig::load().apiPort, 3304);
        const QStringList copies = QDir(folder).entryList({"zenk.json.unreadable-*"}, QDir::Files);
        QCOMPARE(copies.size(), 1);
        QFile copy(folder + copies.first());
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), broken);
        QVERIFY(ZenkConfig::load().dumps);
    }

    void restoreDefaultWatchFlags_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("rewritten");
        QTest::addColumn<bool>("watchViewsAfter");
        QTest::addColumn<bool>("dumpsAfter");  // a field outside the flags survives

        // One flag out of place is enough for a rewrite, which must keep the other settings.
        QTest::newRow("watchViews on is set back") << QByteArray(R"({"dumps": true, "watchViews": true})") << true << false << true;
        QTest::newRow("all flags at defaults is left alone")
            << QByteArray(R"({"dumps": true, "watchDumps": true, "watchQueries": true, "watchEvents": true,
                              "watchHttpClient": true, "watchLogs": true, "watchCache": true, "watchViews": false})")
            << false << false << true;
        // Missing flags load as their defaults anyway, so the decision to write rests on the keys
        // in the file, not on the loaded values.
        QTest::newRow("missing flags are written") << QByteArray(R"({"dumps": true})") << true << false << true;
        // Undecodable, the file gives the defaults but its capture switch as PHP reads it.
        QTest::newRow("flag as number: out of order but undecodable, nothing written")
            << QByteArray(R"({"dumps": true, "watchDumps": 1, "watchQueries": true, "watchEvents": true,
                              "watchHttpClient": true, "watchLogs": true, "watchCache": true, "watchViews": false})")
            << false << false << true;
        QTest::newRow("not JSON: nothing written") << QByteArray("nonsense") << false << false << false;
    }

    void restoreDefaultWatchFlags()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, rewritten);
        QFETCH(bool, watchViewsAfter);
        QFETCH(bool, dumpsAfter);
        writeFile(text);
        ZenkConfig::restoreDefaultWatchFlags();
        // Read before the load() below, which repairs an undecodable file and would make the bytes
        // differ for another reason.
        const QByteArray after = readBack();
        QCOMPARE(after != text, rewritten);
        if (rewritten) {
            const QJsonObject object = QJsonDocument::fromJson(after).object();
            // Comparing in the raw JSON also catches a flag left out of the file, which load()
            // would hide behind its default.
            const auto& defaults = defaultWatchFlags();
            for (auto it = defaults.cbegin(); it != defaults.cend(); ++it)
                QCOMPARE(object.value(it.key()), QJsonValue(it.value()));
        }
        const ZenkConfig loaded = ZenkConfig::load();
        QCOMPARE(loaded.watchViews, watchViewsAfter);
        QCOMPARE(loaded.dumps, dumpsAfter);
    }

    void restoreWithoutFileWritesNothing()
    {
        ZenkConfig::restoreDefaultWatchFlags();
        QVERIFY(!QFileInfo::exists(configFile()));
    }

    void applyDefaultWatchFlagsCopiesAllSeven()
    {
        ZenkConfig config;
        // Each flag starts opposite to its default, so forgetting to copy any one of them fails
        // the comparison.
        config.watchDumps = config.watchQueries = config.watchEvents = config.watchHttpClient = false;
        config.watchLogs = config.watchCache = false;
        config.watchViews = true;
        config.applyDefaultWatchFlags();
        QCOMPARE(config, ZenkConfig{});
        QCOMPARE(defaultWatchFlags().size(), 7);
    }

    void colors_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected");
        QTest::newRow("dumps red") << "dumps" << "red" << "red";
        QTest::newRow("upper-case type") << "Queries" << "purple" << "purple";
        QTest::newRow("logs gray") << "logs" << "gray" << "gray";
        QTest::newRow("unknown colour name") << "jobs" << "magenta" << "";
        QTest::newRow("empty name") << "views" << "" << "";
        QTest::newRow("cache type is never reached") << "cache" << "red" << "";
        QTest::newRow("unknown type") << "mails" << "blue" << "";
    }

    void colors()
    {
        QFETCH(QString, type);
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        ZenkConfig config;
        StdoutCapture capture;
        config.setColor(stored, type);
        const QString printed = capture.text();
        capture.restore();
        QVERIFY(printed.contains(QStringLiteral("Setting color for ") + type + QStringLiteral(" to ") + stored));
        QCOMPARE(config.color(type), expected);
        if (type == QStringLiteral("cache"))
            QCOMPARE(config, ZenkConfig{});  // only printed
    }

    void concurrentUpdatesLoseNothing()
    {
        ZenkConfig{}.save();
        constexpr int rounds = 150;
        std::atomic<int> torn = 0;
        std::atomic<bool> done = false;
        // A reader running alongside never sees half a file.
        std::thread reader([&] {
            while (!done) {
                // Decodes by hand, since load() would repair a torn file and hide it. A file that
                // cannot be opened is not counted as torn.
                QFile file(configFile());
                if (file.open(QIODevice::ReadOnly) && !ZenkConfig::decode(file.readAll()))
                    ++torn;
            }
        });
        // The two counting threads change different fields of one record. If one read it and the
        // other saved before the first wrote, that other change would be overwritten, so reading
        // and writing must be one undivided step.
        std::thread a([] {
            for (int i = 0; i < rounds; ++i)
                ZenkConfig::update([](ZenkConfig& c) { c.apiPort += 1; });
        });
        std::thread b([] {
            for (int i = 0; i < rounds; ++i)
                ZenkConfig::update([](ZenkConfig& c) { c.smtpPort += 1; });
        });
        std::thread c([] {
            for (int i = 0; i < 20; ++i)
                ZenkConfig::restoreDefaultWatchFlags();
        });
        a.join();
        b.join();
        c.join();
        // Set only after the writers have ended, so the reader keeps watching until the last save.
        // It must be joined before the locals it refers to go away.
        done = true;
        reader.join();
        const ZenkConfig result = ZenkConfig::load();
        // With no update lost, the ports end at 2304 + 150 = 2454 and 2525 + 150 = 2675.
        QCOMPARE(result.apiPort, 2304 + rounds);
        QCOMPARE(result.smtpPort, 2525 + rounds);
        QCOMPARE(torn.load(), 0);
    }

    void killDuringSaveNeverLeavesHalfAFile()
    {
        const QString saver = QCoreApplication::applicationDirPath() + QStringLiteral("/zenk-test-config-saver");
        QVERIFY2(QFileInfo(saver).isExecutable(), qPrintable(saver));
        for (int round = 0; round < 8; ++round) {
            QProcess process;
            process.start(saver, {});
            QVERIFY(process.waitForStarted());
            // Waits until the saver reports that it is ready, so the kill does not fall in its
            // start-up.
            QVERIFY(process.waitForReadyRead(10000));
            QVERIFY(process.readAll().contains("ready"));
            // bounded() excludes its upper limit, so the wait is 5 to 119 ms; the random length
            // moves the kill to different moments from round to round.
            QThread::msleep(QRandomGenerator::global()->bounded(5, 120));
            ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
            QVERIFY(process.waitForFinished(5000));
            QCOMPARE(process.exitStatus(), QProcess::CrashExit);

            const QByteArray text = readBack();
            auto decoded = ZenkConfig::decode(text);
            QVERIFY2(decoded.has_value(), qPrintable(QStringLiteral("round %1: %2 bytes, %3")
                                                         .arg(round)
                                                         .arg(text.size())
                                                         .arg(decoded ? QString() : decoded.error())));
            QVERIFY(decoded->lastSite.has_value());
            // The text of 524288 characters makes for a long write that a kill can interrupt, and
            // its full length shows that the record is whole.
            QCOMPARE(decoded->lastSite->size(), 512 * 1024);
        }
    }
};

// This test as a program of its own: it reads the configuration (a damaged file the test
// wrote), then opens the log file as "--enable-logfile" does and logs one more line.
int runLogFileChild(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    (void)ZenkConfig::load();
    // main() has checked that argv[2] exists. The exit code 2 tells the parent test that the log
    // could not be sent to the file.
    if (!sendLogToFile(QString::fromLocal8Bit(argv[2])))
        return 2;
    // Must follow sendLogToFile: the test expects this line in the file and not on the terminal.
    logLine(QStringLiteral("after the log file opened"));
    return 0;
}

int main(int argc, char* argv[])
{
    // Checked before QTest::qExec, which would reject the argument as an unknown option, so a
    // ready-made QtTest main would not do here.
    if (argc == 3 && std::strcmp(argv[1], kLogFileChild) == 0)
        return runLogFileChild(argc, argv);
    QCoreApplication app(argc, argv);
    ZenkConfigTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_zenkconfig.moc"
