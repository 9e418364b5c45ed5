// The small conversions and pure helpers of the insights analysis: numbers and times
// as text, source locations, kinds and hashes, statement, message and path shapes.
#include "capture/insights/InsightsKinds.h"
#include "capture/insights/InsightsValues.h"
#include "capture/insights/SourceLocations.h"
#include "capture/insights/StatementShapes.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include <cmath>
#include <limits>

using namespace zenk;

// Qt Test runs the private slots. A slot named with a _data suffix fills a table, and the slot of
// the same name without the suffix then runs once per row; a slot with no such partner runs once.
// The class has no members, so a state carried from one row to the next could only live inside the
// functions called.
class TestInsightsValues : public QObject {
    Q_OBJECT

private slots:
    // Column names and types must match the QFETCH lines of the paired slot exactly: a wrong name
    // or type is found when the test runs, not when it is compiled. The rows pin two forms, one
    // decimal below ten and whole numbers from ten up.
    void milliseconds_data()
    {
        QTest::addColumn<double>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("one decimal below ten") << 9.94 << "9.9";
        // The form is chosen from the value before rounding: 9.96 is below ten, so it keeps its
        // decimal and reads "10.0", while an exact 10.0 further down reads "10".
        QTest::newRow("rounds up into ten keeps the decimal") << 9.96 << "10.0";
        // 4.25 is exact in binary, so this is a true tie: 42.5 tenths become 43. Rounding ties to
        // even would give "4.2".
        QTest::newRow("half up") << 4.25 << "4.3";
        QTest::newRow("tiny") << 0.04 << "0.0";
        // Negative values use the one-decimal form too, and the sign survives rounding: -0.06 is
        // -0.6 tenths, which rounds to -1 and reads "-0.1".
        QTest::newRow("small negative") << -0.06 << "-0.1";
        QTest::newRow("negative") << -3.0 << "-3.0";
        QTest::newRow("ten") << 10.0 << "10";
        // Another exact tie, now in whole milliseconds: to even it would be 250, half up it is
        // 251.
        QTest::newRow("rounds half up") << 250.5 << "251";
        QTest::newRow("999.5") << 999.5 << "1000";
        // Values above 1e15 are cut to 1e15, so 2e15 prints as a one followed by fifteen zeros,
        // with no exponent.
        QTest::newRow("clamped") << 2e15 << "1000000000000000";
        // Values that are not finite become a bare "0", unlike a tiny real value such as 0.04,
        // which gives "0.0".
        QTest::newRow("nan") << std::nan("") << "0";
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << "0";
    }
    void milliseconds()
    {
        QFETCH(double, ms);
        QFETCH(QString, text);
        QCOMPARE(formatMilliseconds(ms), text);
    }

    // One number goes through two writers: jsonDecimal, which drops the fraction of a whole
    // number, and decimalWithFraction, which always shows one in these rows. So 100.0 is 100 in
    // the first and "100.0" in the second.
    void decimalsAreShortAndPlain_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("withFraction");
        QTest::newRow("0.1") << 0.1 << QByteArray("0.1") << "0.1";
        QTest::newRow("0.3") << 0.3 << QByteArray("0.3") << "0.3";
        // The sum is a different double from 0.3, and its shortest text that reads back to the
        // same value needs all seventeen digits. Rounding the noise away here would make two
        // distinct values print alike.
        QTest::newRow("sum with binary noise") << 0.1 + 0.2 << QByteArray("0.30000000000000004") << "0.30000000000000004";
        QTest::newRow("integral") << 100.0 << QByteArray("100") << "100.0";
        QTest::newRow("zero") << 0.0 << QByteArray("0") << "0.0";
        // Small values are written out in plain digits; the usual shortest form of this one would
        // be 1e-05.
        QTest::newRow("small") << 1e-5 << QByteArray("0.00001") << "0.00001";
        // The limit of 1e15 holds for the JSON form only. The text form writes the same 2e15 in
        // full.
        QTest::newRow("clamped big") << 2e15 << QByteArray("1000000000000000") << "2000000000000000.0";
        QTest::newRow("negative") << -12.35 << QByteArray("-12.35") << "-12.35";
    }
    void decimalsAreShortAndPlain()
    {
        QFETCH(double, value);
        QFETCH(QByteArray, json);
        QFETCH(QString, withFraction);
        QCOMPARE(writeCompactJson(jsonDecimal(value)), json);
        QCOMPARE(decimalWithFraction(value), withFraction);
    }

    void jsonWriterKeepsIntegersSlashesAndEscapes()
    {
        // JSON has no way to write infinity, so jsonDecimal turns it into 0 before the writer sees
        // it.
        QCOMPARE(writeCompactJson(jsonDecimal(std::numeric_limits<double>::infinity())), QByteArray("0"));
        // 9007199254740993 is 2^53 + 1, which no double can hold: a trip through double would end
        // in 992. The value must therefore stay a qint64 inside the QJsonValue and be written as
        // an integer.
        const QJsonObject o{{"seq", qint64(9007199254740993LL)}, {"url", "https://a/b"}, {"q", "say \"hi\"\n\x01"}};
        // QJsonObject keeps its keys sorted, so q, seq, url is the order whatever the order of
        // insertion. Slashes stay as they are, the newline takes its short escape and the control
        // character \x01 the four-digit one.
        QCOMPARE(writeCompactJson(o), QByteArray("{\"q\":\"say \\\"hi\\\"\\n\\u0001\",\"seq\":9007199254740993,\"url\":\"https://a/b\"}"));
        QCOMPARE(writeCompactJson(jsonTwoDecimals(3.14159)), QByteArray("3.14"));
        // 0.125 is exact in binary, so 12.5 hundredths is a real tie and goes up to 13.
        QCOMPARE(writeCompactJson(jsonTwoDecimals(0.125)), QByteArray("0.13"));
        QCOMPARE(writeCompactJson(jsonTwoDecimals(1.005)), QByteArray("1"));   // 1.005 × 100 is just below 100.5
        // A megabyte is 1048576 bytes here: 134217728 / 1048576 is exactly 128. The next check
        // divides to about 0.95 and still gives 1, so the result is not cut down to the whole
        // number below.
        QCOMPARE(writeCompactJson(jsonMegabytes(134217728)), QByteArray("128"));
        QCOMPARE(writeCompactJson(jsonMegabytes(1000000)), QByteArray("1"));
    }

    void payloadStrings()
    {
        // An undefined value and a JSON null both give empty text. QCOMPARE treats a null QString
        // and an empty one as equal, so this does not tell which of the two comes back.
        QCOMPARE(payloadString(QJsonValue(QJsonValue::Undefined)), QString());
        QCOMPARE(payloadString(QJsonValue()), QString());
        QCOMPARE(payloadString(42), QStringLiteral("42"));
        QCOMPARE(payloadString(2.5), QStringLiteral("2.5"));
        // A true boolean becomes "1", not "true".
        QCOMPARE(payloadString(true), QStringLiteral("1"));
        // Arrays and objects are written as compact JSON, with slashes left unescaped as the next
        // check shows.
        QCOMPARE(payloadString(QJsonArray{"a", "b"}), QStringLiteral("[\"a\",\"b\"]"));
        QCOMPARE(payloadString(QJsonObject{{"u", "http://x/y"}}), QStringLiteral("{\"u\":\"http://x/y\"}"));
    }

    void timesAndClipping()
    {
        // A year below 1000 checks the padding to four digits, and its time before 1970 makes the
        // millisecond count negative.
        const qint64 year987 = QDateTime(QDate(987, 1, 1), QTime(0, 0, 1), Qt::UTC).toMSecsSinceEpoch();
        QCOMPARE(formatUTCTimestamp(year987), QStringLiteral("0987-01-01 00:00:01"));
        const qint64 t = QDateTime(QDate(2026, 3, 1), QTime(14, 5, 9, 870), Qt::UTC).toMSecsSinceEpoch();
        // The 870 milliseconds are dropped, not rounded: 9.870 seconds stays 09.
        QCOMPARE(internetDateTime(t), QStringLiteral("2026-03-01T14:05:09Z"));

        const QString smile = QString::fromUcs4(U"\U0001F600");   // one scalar, two UTF-16 units
        const QString long201 = smile.repeated(201);
        // The limit counts Unicode scalars, not UTF-16 units. The text has 201 scalars in 402
        // units; 200 whole scalars are kept and the ellipsis is added on top, which makes 201
        // again. Counting units would keep only 100 faces.
        const QString clipped = clipText(long201, 200);
        QCOMPARE(clipped.toUcs4().size(), 201);
        QVERIFY(clipped.endsWith(QChar(0x2026)));
        // Exactly at the limit nothing is cut and no ellipsis is added, although the text is 400
        // UTF-16 units long.
        QCOMPARE(clipText(smile.repeated(200), 200), smile.repeated(200));
        // With a limit of zero the ellipsis alone is left, so the result may be one character
        // longer than the limit.
        QCOMPARE(clipText(QStringLiteral("x"), 0), QString(QChar(0x2026)));
    }

    // The text is split at its last colon, and only if one or more digits and nothing else follow
    // it. Otherwise the whole text is the file and there is no line: "file.php:12a" stays whole,
    // while "a:b:12" gives "a:b" and "12".
    void locations_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("line");   // "-" for none
        QTest::newRow("file and line") << "app/Http/Kernel.php:7" << "app/Http/Kernel.php" << "7";
        QTest::newRow("last colon") << "a:b:12" << "a:b" << "12";
        QTest::newRow("letter after digits") << "file.php:12a" << "file.php:12a" << "-";
        QTest::newRow("sign") << "file.php:-1" << "file.php:-1" << "-";
        QTest::newRow("nothing after colon") << "file.php:" << "file.php:" << "-";
        // The colon of a drive letter is the last one here, but "/site/x.php" after it is not a
        // number, so the path is not torn apart.
        QTest::newRow("windows path") << "C:/site/x.php" << "C:/site/x.php" << "-";
        QTest::newRow("no colon") << "bare.php" << "bare.php" << "-";
    }
    void locations()
    {
        QFETCH(QString, location);
        QFETCH(QString, file);
        QFETCH(QString, line);
        const FileLine split = splitFileLine(location);
        QCOMPARE(split.file, file);
        // The line is optional text; a missing one is mapped to "-", the table's mark for none, so
        // one comparison covers both cases.
        QCOMPARE(split.line.value_or(QStringLiteral("-")), line);
    }

    // The site folder is brought to forward slashes with one slash at its end, then taken off the
    // front of the path. A path that does not start with it comes back unchanged.
    void relativePaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("site");
        QTest::addColumn<QString>("relative");
        QTest::newRow("inside") << "/Users/me/site/app/x.php" << "/Users/me/site/" << "app/x.php";
        QTest::newRow("prefix must end at a slash") << "/Users/me/site/app/x.php" << "/Users/me/sitex" << "/Users/me/site/app/x.php";
        // The site becomes "C:/Sites/shop/", which matches "c:/sites/SHOP/" without regard to
        // case, and "app/x.php" is left.
        QTest::newRow("drive letter, any case") << "c:/sites/SHOP/app/x.php" << "C:\\Sites\\shop\\" << "app/x.php";
        // Only the site has its backslashes turned round. The path is compared as given, so even
        // the very same folder does not match when the path is written with backslashes.
        QTest::newRow("path backslashes stay") << "C:\\Sites\\shop\\app\\x.php" << "C:\\Sites\\shop\\" << "C:\\Sites\\shop\\app\\x.php";
        QTest::newRow("empty site") << "/a/b.php" << "" << "/a/b.php";
        // "/" stays "/", so the prefix is "//": a single leading slash is not stripped.
        QTest::newRow("root site") << "/a/b.php" << "/" << "/a/b.php";
        QTest::newRow("root site, doubled slash") << "//a/b.php" << "/" << "a/b.php";
    }
    void relativePaths()
    {
        QFETCH(QString, path);
        QFETCH(QString, site);
        QFETCH(QString, relative);
        QCOMPARE(relativeToSitePath(path, site), relative);
    }

    void classes_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("source");   // "-" for none
        QTest::addColumn<QString>("cls");
        QTest::newRow("empty") << "" << "-" << "unknown";
        QTest::newRow("vendor") << "vendor/acme/pkg/src/x.php" << "-" << "vendor";
        // The source wins over the file: the compiled file lies in the site's storage folder, yet
        // the view it came from belongs to vendor, and that decides.
        QTest::newRow("compiled view of a vendor view") << "storage/framework/views/a.php" << "vendor/x/view.blade.php" << "vendor";
        QTest::newRow("front controller") << "public/index.php" << "-" << "entry";
        QTest::newRow("console script") << "ostrel" << "-" << "entry";
        QTest::newRow("outside the site") << "/opt/tools/x.php" << "-" << "entry";
        QTest::newRow("drive letter") << "D:/x.php" << "-" << "entry";
        QTest::newRow("phar") << "phar://x.phar/y.php" << "-" << "entry";
        QTest::newRow("app") << "app/x.php" << "-" << "app";
    }
    void classes()
    {
        QFETCH(QString, file);
        QFETCH(QString, source);
        QFETCH(QString, cls);
        // "-" becomes an absent source. An empty text could not mark it as plainly, since an empty
        // source and no source are different arguments.
        const auto s = source == QLatin1String("-") ? std::nullopt : std::optional<QString>(source);
        QCOMPARE(insightsLocationClassRawValue(classifyLocation(file, s)), cls);
    }

    // WordPress's own code, wherever WordPress lives in the site; a site's own files of
    // similar names are not.
    void platformCoreLocations_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<bool>("core");
        QTest::newRow("wp-includes") << "wp-includes/option.php:172" << true;
        QTest::newRow("wp-admin") << "wp-admin/includes/post.php:30" << true;
        QTest::newRow("a root script") << "wp-settings.php:695" << true;
        QTest::newRow("xmlrpc") << "xmlrpc.php" << true;
        QTest::newRow("in a subfolder") << "web/wp/wp-includes/class-wpdb.php:2300" << true;
        QTest::newRow("outside the site") << "/usr/share/wordpress/wp-includes/option.php:172" << true;
        // Backslashes separate folders here as well, unlike in relativeToSitePath, which leaves
        // those of the path alone.
        QTest::newRow("windows separators") << "wp-includes\\option.php:172" << true;
        QTest::newRow("theme") << "wp-content/themes/plain/functions.php:9" << false;
        QTest::newRow("plugin") << "wp-content/plugins/shop/shop.php:40" << false;
        QTest::newRow("the site's config") << "wp-config.php:90" << false;
        // A folder must match by its whole name: "my-wp-includes" merely ends in a core name. In
        // the same way the next row merely begins with the name of a root script.
        QTest::newRow("a folder named like one") << "app/my-wp-includes/x.php:1" << false;
        QTest::newRow("a script named like one") << "app/wp-settings.php.bak" << false;
        // This text names a core script but is a chain of calls, not a file with an optional line,
        // so it must not count as a location.
        QTest::newRow("a caller chain") << "require('wp-blog-header.php'), wp, WP->main, get_option" << false;
        QTest::newRow("no location") << "" << false;
        // The 2100 folders put 4200 characters before the part that decides, so neither depth nor
        // length may change the answer. The row after it has the same length and the opposite
        // result.
        QTest::newRow("a long path in core") << QStringLiteral("d/").repeated(2100) + "wp-includes/option.php:1" << true;
        QTest::newRow("a long path outside") << QStringLiteral("d/").repeated(2100) + "app/x.php:1" << false;
    }
    void platformCoreLocations()
    {
        QFETCH(QString, location);
        QFETCH(bool, core);
        QCOMPARE(isPlatformCoreLocation(location), core);
        // Asked again (each unit of a page asks about the same places), and after
        // another place: the same answer.
        QCOMPARE(isPlatformCoreLocation(location), core);
        // A different location asked in between would expose an answer kept from the last call and
        // returned without comparing the text. It is true for this path, so the rows that expect
        // false are the ones that would then fail.
        QCOMPARE(isPlatformCoreLocation(QStringLiteral("wp-includes/load.php:1")), true);
        QCOMPARE(isPlatformCoreLocation(QString(location)), core);
    }

    void compiledViewsAreAskedOnlyForCompiledViews()
    {
        QStringList asked;
        // The lookup records each file it is asked for, so the test can check not only the result
        // but also when the lookup is used. It holds a reference to the list, which must outlive
        // it.
        const ViewSourceLookup lookup = [&](const QString& f) -> std::optional<QString> {
            asked.append(f);
            return QStringLiteral("resources/views/a.blade.php:3");
        };
        const ResolvedLocation r = resolveLocationSource(QStringLiteral("storage/framework/views/abc.php:3"), lookup);
        // The line number is removed before the lookup: the location ends in ":3", the file asked
        // for does not.
        QCOMPARE(asked, QStringList{QStringLiteral("storage/framework/views/abc.php")});
        QCOMPARE(r.source.value_or(QString()), QStringLiteral("resources/views/a.blade.php:3"));
        // The class is that of the source found, resources/views/a.blade.php, not that of the
        // compiled file.
        QCOMPARE(r.locationClass, InsightsLocationClass::app);
        // Neither call may reach the lookup: the first file is in the compiled folder but is not
        // PHP, the second is PHP but in another folder. Their results do not matter here, only
        // that the list still has one entry.
        resolveLocationSource(QStringLiteral("storage/framework/views/abc.txt"), lookup);
        resolveLocationSource(QStringLiteral("resources/views/a.php"), lookup);
        QCOMPARE(asked.size(), 1);

        // With several marker pairs in the text the last one gives the path: "a" is passed over
        // for "b.blade.php".
        QCOMPARE(compiledViewSourcePath("x /**PATH a ENDPATH**/ y /**PATH b.blade.php ENDPATH**/").value_or(QString()),
                 QStringLiteral("b.blade.php"));
        QVERIFY(!compiledViewSourcePath("/**PATH  ENDPATH**/").has_value());   // nothing between the markers
        QVERIFY(!compiledViewSourcePath("/**PATH ENDPATH**/").has_value());
        // A path without its end marker is not taken, so content cut off in the middle of the
        // marker gives no source rather than a partial one.
        QVERIFY(!compiledViewSourcePath("/**PATH a/b.php").has_value());
    }

    // A recorded kind decides first, and the sapi is used only where there is none: "web" stays
    // web under cli. The command text matters for the kind "command", where some commands are set
    // apart as command-skip.
    void effectiveKinds_data()
    {
        QTest::addColumn<QString>("kind");      // "-" for none
        QTest::addColumn<QString>("sapi");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("effective");
        QTest::newRow("web") << "web" << "cli" << "-" << "web";
        // Kinds are matched with their exact case. An unknown one is not replaced by a guess from
        // the sapi, although fpm-fcgi is given here.
        QTest::newRow("capitalised kind is unknown") << "Web" << "fpm-fcgi" << "-" << "unknown";
        QTest::newRow("migration prefix") << "command" << "cli" << "migrate:fresh" << "command-skip";
        QTest::newRow("halvard prefix") << "command" << "cli" << "halvard:work" << "command-skip";
        QTest::newRow("queue worker") << "command" << "cli" << "queue:work" << "command-skip";
        // "queue:work" must be the whole command text: with options after it the command is an
        // ordinary one. "migrate:fresh" above is recognised by its beginning instead.
        QTest::newRow("queue worker with options") << "command" << "cli" << "queue:work --tries=3" << "command";
        QTest::newRow("command without text") << "command" << "cli" << "-" << "command";
        QTest::newRow("built-in server") << "-" << "cli-server" << "-" << "web";
        QTest::newRow("debugger") << "-" << "phpdbg" << "-" << "cli";
        QTest::newRow("nothing") << "-" << "-" << "-" << "unknown";
        QTest::newRow("worker") << "worker" << "cli" << "-" << "worker";
    }
    void effectiveKinds()
    {
        QFETCH(QString, kind);
        QFETCH(QString, sapi);
        QFETCH(QString, command);
        QFETCH(QString, effective);
        auto opt = [](const QString& s) { return s == QLatin1String("-") ? std::nullopt : std::optional<QString>(s); };
        const InsightsKind k = effectiveInsightsKind(opt(kind), opt(sapi), opt(command));
        QCOMPARE(insightsKindRawValue(k), effective);
    }

    void kindNamesAndRanks()
    {
        // The report joins commandSkip with the ordinary commands under one name, while the raw
        // value keeps them apart, so only the raw value can be read back to the same kind.
        QCOMPARE(insightsKindReportName(InsightsKind::commandSkip), QStringLiteral("command"));
        QCOMPARE(insightsKindFromRawValue(QStringLiteral("command-skip")), InsightsKind::commandSkip);
        QVERIFY(!insightsKindFromRawValue(QStringLiteral("Command")));
        QCOMPARE(severityRank("error"), 0);
        QCOMPARE(severityRank("fatal"), 3);
        QCOMPARE(findingKindRank("slow_request"), 1);
        QCOMPARE(findingKindRank("other"), 5);
    }

    void fnv()
    {
        quint64 empty = fnv1aOffsetBasis;
        // Empty text folds no bytes and leaves the state as it was, so a hash cannot show that an
        // empty part was added unless a separator byte is folded too.
        fnv1aAppend(QString(), empty);
        QCOMPARE(empty, fnv1aOffsetBasis);
        quint64 ab = fnv1aOffsetBasis, aThenB = fnv1aOffsetBasis, aZeroB = fnv1aOffsetBasis;
        fnv1aAppend("ab", ab);
        fnv1aAppend("a", aThenB);
        fnv1aAppend("b", aThenB);
        fnv1aAppend("a", aZeroB);
        fnv1aAppendByte(0, aZeroB);
        fnv1aAppend("b", aZeroB);
        // Folding runs on from the state it is given, so "a" then "b" equals "ab". Callers that
        // need the boundary to count must fold a byte between the parts, as the zero byte in
        // aZeroB does.
        QCOMPARE(aThenB, ab);
        QVERIFY(aZeroB != ab);
        // A text folds as its UTF-8 bytes, whether or not it is ASCII, and wherever the
        // first other character stands.
        for (const QString& text : {QStringLiteral("select 1"), QStringLiteral("\u00e9t\u00e9"), QStringLiteral("ab\u20ac"),
                                    QStringLiteral("a\U0001F600b"), QStringLiteral("\U0001F600"), QString(QChar(0xd800)) + u'x',
                                    QStringLiteral("x") + QChar(0xdc00), QString(QChar(0x7f)) + QChar(0x80)}) {
            // The texts include surrogate halves standing alone, which have no UTF-8 form; the
            // fold has to make the same substitution as toUtf8(). The last one pairs 0x7f, the
            // highest one-byte character, with 0x80, the lowest that takes two.
            quint64 folded = fnv1aOffsetBasis, bytes = fnv1aOffsetBasis;
            fnv1aAppend(text, folded);
            fnv1aAppendBytes(text.toUtf8(), bytes);
            QCOMPARE(folded, bytes);
        }
        QCOMPARE(fingerprintHex("a"), QStringLiteral("af63dc4c8601ec8c"));   // the published FNV-1a 64 value of "a"
        QCOMPARE(fnv1aHex(1), QStringLiteral("0000000000000001"));
        // Sixteen lowercase digits for every value, as QString::arg with a base of 16 and
        // a '0' fill writes them.
        for (const quint64 value : {quint64(0), quint64(0xf), quint64(0xa0b1c2d3e4f50617), quint64(0x8000000000000000),
                                    ~quint64(0), quint64(0x0123456789abcdef)}) {
            QCOMPARE(fnv1aHex(value), QStringLiteral("%1").arg(value, 16, 16, QChar(u'0')));
            QCOMPARE(fnv1aHex(value).size(), 16);
        }
        // A written-out expectation, so the digits and their order do not rest on the comparison
        // with QString::arg alone.
        QCOMPARE(fnv1aHex(0xa0b1c2d3e4f50617), QStringLiteral("a0b1c2d3e4f50617"));
    }

    void thresholds()
    {
        InsightsConfig c;
        // Only this threshold is set; the other three numbers in the expected text are the
        // defaults of InsightsConfig, so changing a default changes this test. The value 0.1 also
        // shows that thresholds are written in the short decimal form.
        c.slowQueryMs = 0.1;
        const QJsonObject o = insightsThresholdsObject(c);
        QCOMPARE(writeCompactJson(o), QByteArray("{\"duplicate_min_repeats\":3,\"n_plus_one_min_repeats\":3,"
                                                 "\"slow_query_ms\":0.1,\"slow_request_ms\":1000}"));
    }

    // normalizeSQL replaces literals with ? so that statements differing only in their values
    // share one shape. The rows mark where a literal begins and ends, and what must be left alone.
    void sql_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("shape");
        // A doubled quote is part of the string: 'a''b' is one literal and gives one ?, not two
        // side by side.
        QTest::newRow("doubled quote") << "select * from users where email = 'a''b' and id = 5"
                                       << "select * from users where email = ? and id = ?";
        QTest::newRow("backslash escape") << "select 'it\\'s' from t" << "select ? from t";
        // A string that never closes is left as it stands, since its end is not known.
        QTest::newRow("unterminated") << "where name = 'abc" << "where name = 'abc";
        QTest::newRow("list") << "where id in (1, 2, 3)" << "where id in (?, \u2026)";
        QTest::newRow("single placeholder") << "where id in (?)" << "where id in (?)";
        QTest::newRow("spaced list") << "where id in ( ?,? )" << "where id in (?, \u2026)";
        // After an operator the minus belongs to the number and goes with it. After a name, as in
        // "x-1" below, it is a subtraction and stays.
        QTest::newRow("negative") << "price > -5" << "price > ?";
        QTest::newRow("minus after a name") << "x-1" << "x-?";
        // Digits that belong to a name, a numbered placeholder, a column after a dot or a
        // hexadecimal number are not literals. Replacing them would merge statements on different
        // tables such as t1 and t2.
        QTest::newRow("identifiers") << "t1, $1, col.5, 0x1F" << "t1, $1, col.5, 0x1F";
        QTest::newRow("fraction") << "a = 3.14" << "a = ?";
        QTest::newRow("exponent") << "a = 1.5e3" << "a = ?.5e3";
        QTest::newRow("digits in a word") << "select 12abc" << "select 12abc";
        // Runs of white space become one space and the ends are trimmed, but the case of the words
        // is kept.
        QTest::newRow("white space") << "  SELECT\t*\n\nFROM   t  " << "SELECT * FROM t";
    }
    void sql()
    {
        QFETCH(QString, sql);
        QFETCH(QString, shape);
        QCOMPARE(normalizeSQL(sql), shape);
    }

    void statementInfo_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("verb");
        QTest::addColumn<QString>("table");
        // The opening parenthesis is skipped, the verb is put in lower case, and of the qualified
        // name only the last part is kept, without its quotes: "public"."users" gives users.
        QTest::newRow("qualified, quoted, parenthesised") << "(SELECT * FROM \"public\".\"users\" WHERE id = ?)" << "select" << "users";
        QTest::newRow("insert with backticks") << "insert into `orders` (a) values (?)" << "insert" << "orders";
        QTest::newRow("update") << "update users set a = ?" << "update" << "users";
        // A statement that begins with "with" reports no table, although it contains "from x".
        QTest::newRow("with") << "with x as (select 1) select * from x" << "with" << "";
        QTest::newRow("select without from") << "select 1" << "select" << "";
        QTest::newRow("delete") << "delete from t where id = ?" << "delete" << "t";
        QTest::newRow("option") << "set names utf8mb4" << "set" << "";
    }
    void statementInfo()
    {
        QFETCH(QString, sql);
        QFETCH(QString, verb);
        QFETCH(QString, table);
        const QueryShapeInfo info = makeQueryShapeInfo(normalizeSQL(sql));
        QCOMPARE(info.verb, verb);
        QCOMPARE(info.table, table);
        // The fingerprint is the normalised text itself, not a hash of it.
        QCOMPARE(info.fingerprint, normalizeSQL(sql));
    }

    void foldingValues()
    {
        const QJsonArray values{1, "a", QJsonValue(), true};
        quint64 folded = fnv1aOffsetBasis;
        // The expected state below spells out the layout: the SQL, a zero byte, then one tag per
        // value with 0x1f between them. A tag begins with a letter for the type, so the number 1
        // ("i1") and the text "1" ("s1") cannot fold alike.
        QVERIFY(foldStatementValues("q", values, folded));
        quint64 expected = fnv1aOffsetBasis;
        fnv1aAppend("q", expected);
        fnv1aAppendByte(0, expected);
        fnv1aAppend("i1", expected);
        fnv1aAppendByte(0x1f, expected);
        fnv1aAppend("sa", expected);
        fnv1aAppendByte(0x1f, expected);
        fnv1aAppend("n", expected);
        fnv1aAppendByte(0x1f, expected);
        fnv1aAppend("t", expected);
        QCOMPARE(folded, expected);

        // A fraction, a nested list and bindings that are no list at all are refused. The state
        // must then still be 7, so a caller may go on with it after a refusal.
        for (const QJsonValue& bad : {QJsonValue(QJsonArray{1.5}), QJsonValue(QJsonArray{QJsonArray{1}}), QJsonValue("x")}) {
            quint64 state = 7;
            QVERIFY(!foldStatementValues("q", bad, state));
            QCOMPARE(state, quint64(7));
        }
        quint64 absent = fnv1aOffsetBasis, sqlOnly = fnv1aOffsetBasis, emptyList = fnv1aOffsetBasis;
        QVERIFY(foldStatementValues("q", QJsonValue(QJsonValue::Undefined), absent));
        fnv1aAppend("q", sqlOnly);
        QCOMPARE(absent, sqlOnly);
        QVERIFY(foldStatementValues("q", QJsonArray(), emptyList));
        // No bindings and an empty list are different: the first folds the SQL alone, the second
        // leaves a trace of its own.
        QVERIFY(emptyList != absent);
        // This is 2^53, where doubles stop telling neighbouring integers apart: 2^53 + 1 is stored
        // as the same value. A tag could then stand for two different numbers, so there is none;
        // one less, in the list below, still has one.
        QVERIFY(!bindingTag(9007199254740992.0));
        QCOMPARE(bindingTag(-42).value_or(QString()), QStringLiteral("i-42"));

        // Every value folds as its tag does.
        const QJsonArray mixed{-42, 0, 9007199254740991.0, -9007199254740991.0, 3.0, "", "\u00e9\u20ac", false, QJsonValue()};
        quint64 byTags = fnv1aOffsetBasis;
        fnv1aAppend("select ?", byTags);
        fnv1aAppendByte(0, byTags);
        for (qsizetype i = 0; i < mixed.size(); ++i) {
            // The separator goes between values only: nine values take eight of them, and none
            // follows the last.
            if (i > 0) fnv1aAppendByte(0x1f, byTags);
            const auto tag = bindingTag(mixed.at(i));
            QVERIFY(tag);
            fnv1aAppend(*tag, byTags);
        }
        quint64 byValues = fnv1aOffsetBasis;
        QVERIFY(foldStatementValues("select ?", mixed, byValues));
        QCOMPARE(byValues, byTags);

        // The one pass the insights make gives what the two halves give, values without a
        // tag anywhere in the list included.
        const QList<QJsonValue> bindings{QJsonValue(QJsonValue::Undefined), QJsonValue(), QJsonArray(), mixed, values,
                                         QJsonArray{1.5}, QJsonArray{1, "a", 1.5}, QJsonArray{QJsonArray{1}}, QJsonArray{1, QJsonObject{}},
                                         QJsonArray{9007199254740992.0}, QJsonArray{-9007199254740992.0}, QJsonArray{-0.0},
                                         QJsonArray{1e300}, QJsonArray{true, false, QJsonValue(), ""}, QJsonValue("x"),
                                         QJsonValue(42), QJsonValue(true), QJsonObject{{"a", 1}}};
        for (const QJsonValue& b : bindings) {
            // Two starting states show that the single pass continues from the one it is given
            // instead of beginning at the offset basis.
            for (const quint64 start : {quint64(fnv1aOffsetBasis), quint64(7)}) {
                std::optional<quint64> halves;
                // The two-step way needs this check first, because foldBindingTags has no result
                // to report a value without a tag. The single pass has to return nothing in
                // exactly the cases where the check fails.
                if (bindingsHaveTags(b)) {
                    quint64 state = start;
                    foldBindingTags(b, state);
                    halves = state;
                }
                QCOMPARE(foldedBindingTags(b, start), halves);
            }
        }
    }

    // A statement counts as paged when it has limit with offset, or when a comparison, an order
    // and a final limit come together. Leaving out the comparison or the limit, as two of the rows
    // do, makes it an ordinary query.
    void pagination_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<bool>("paged");
        QTest::newRow("offset") << "select * from t limit ? offset ?" << true;
        QTest::newRow("keyset") << "select * from t where id > ? order by id limit ?" << true;
        QTest::newRow("keyset descending") << "select * from t where id < ? order by id desc limit ?" << true;
        QTest::newRow("order without keyset") << "select * from t order by id limit ?" << false;
        QTest::newRow("no trailing limit") << "select * from t where id > ? order by id" << false;
        // Longer than the texts whose answers are kept: worked out each time, alike.
        const QString columns = QStringLiteral("c, ").repeated(2000);
        // The column list alone is 6000 characters, and the parts that decide come after it.
        QTest::newRow("long keyset") << "select " + columns + "id from t where id > ? order by id limit ?" << true;
        QTest::newRow("long, no keyset") << "select " + columns + "id from t order by id limit ?" << false;
    }
    void pagination()
    {
        QFETCH(QString, shape);
        QFETCH(bool, paged);
        QCOMPARE(isPaginationQuery(shape), paged);
        // Asked again, and after another shape: the same answer.
        QCOMPARE(isPaginationQuery(shape), paged);
        QCOMPARE(isPaginationQuery(QStringLiteral("select * from u limit ? offset ?")), true);
        // Asks with another QString object of equal text, so the answer has to depend on the text
        // and not on the object passed.
        QCOMPARE(isPaginationQuery(QString(shape)), paged);
    }

    // Parts that vary from one message to the next become ?, and a trailing bracket with the SQL
    // is removed together with the space before it, so repeats of one failure share a fingerprint.
    void logMessages_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("fingerprint");
        QTest::newRow("email and sql tail") << "User bob@example.com failed (SQL: select 1)" << "User ? failed";
        QTest::newRow("connection tail") << "Boom (Connection: mysql, SQL: select 1)" << "Boom";
        QTest::newRow("hex request id") << "request 0123456789abcdef0123456789abcdef done" << "request ? done";
        QTest::newRow("ten digits stay") << "order 1234567890 failed" << "order 1234567890 failed";
        // Twelve hexadecimal characters are the shortest run replaced: "abcdef012345" becomes ?,
        // and the next row, one character shorter, stays.
        QTest::newRow("twelve hex") << "id=abcdef012345 x" << "id=? x";
        QTest::newRow("eleven hex stay") << "id=abcdef01234 x" << "id=abcdef01234 x";
        QTest::newRow("long token with digit") << "token aaaaaaaaaaaaaaaaaaa1 x" << "token ? x";
    }
    void logMessages()
    {
        QFETCH(QString, message);
        QFETCH(QString, fingerprint);
        QCOMPARE(logMessageFingerprint(message), fingerprint);
    }

    void paths()
    {
        const QString uuid = QStringLiteral("123e4567-e89b-12d3-a456-426614174000");
        // Both functions replace opaque identifiers such as the UUID; they differ in plain
        // numbers, where routeShapeOfPath turns 42 into {id} and pathShapeKeepingNumbers leaves
        // it.
        QCOMPARE(routeShapeOfPath("/users/42/posts/" + uuid), QStringLiteral("/users/{id}/posts/{id}"));
        QCOMPARE(pathShapeKeepingNumbers("/users/42/posts/" + uuid), QStringLiteral("/users/42/posts/{id}"));
        QCOMPARE(routeShapeOfPath("/api/status"), QStringLiteral("/api/status"));
        QCOMPARE(routeShapeOfPath("/users/"), QStringLiteral("/users/"));
        // Asked again, each form after the other for the same path: each keeps its own.
        for (int round = 0; round < 2; ++round) {
            QCOMPARE(routeShapeOfPath("/users/42/posts/" + uuid), QStringLiteral("/users/{id}/posts/{id}"));
            QCOMPARE(pathShapeKeepingNumbers("/users/42/posts/" + uuid), QStringLiteral("/users/42/posts/{id}"));
        }
        // Twelve hexadecimal characters are enough by themselves and eleven are not. A long
        // segment that is not hexadecimal needs a digit as well, so ordinary slugs made only of
        // words stay readable.
        QVERIFY(isOpaqueIdSegment(u"abcdef012345"));
        QVERIFY(!isOpaqueIdSegment(u"abcdef01234"));
        QVERIFY(!isOpaqueIdSegment(u"a-very-long-slug-without-digits"));
        QVERIFY(isOpaqueIdSegment(u"a-very-long-slug-with-digit-1"));
        // Identifiers at either end, side by side, alone; text beyond ASCII is never one.
        QCOMPARE(routeShapeOfPath("42/x"), QStringLiteral("{id}/x"));
        QCOMPARE(routeShapeOfPath("/a/1/2"), QStringLiteral("/a/{id}/{id}"));
        QCOMPARE(routeShapeOfPath("7"), QStringLiteral("{id}"));
        // Empty segments are kept, so every slash of the path is still there in the shape.
        QCOMPARE(routeShapeOfPath("//9//"), QStringLiteral("//{id}//"));
        QCOMPARE(routeShapeOfPath(""), QString());
        QCOMPARE(pathShapeKeepingNumbers("/a/1/abcdef0123456/2"), QStringLiteral("/a/1/{id}/2"));
        QVERIFY(!isOpaqueIdSegment(QStringLiteral("\u00e9-very-long-slug-with-digit-1")));
        // Only the digits 0 to 9 count. QChar::isDigit would accept these three characters, so it
        // cannot stand in for the test used here.
        QVERIFY(!isOpaqueIdSegment(QStringLiteral("\u0661\u0662\u0663")));   // Arabic-Indic digits
        QCOMPARE(routeShapeOfPath(QStringLiteral("/caf\u00e9/12")), QStringLiteral("/caf\u00e9/{id}"));
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The moc file included after it
// holds the meta-object code of the class, which has to be compiled here because the class is
// declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestInsightsValues)
#include "tst_insights_values.moc"
