// The text rules over the cloud tool's terminal output, and the step tracker fed from it.
#include "integrations/cloud/CloudDeployStepTracker.h"
#include "integrations/cloud/CloudDeployText.h"

#include <QTest>

using namespace zenk::cloud;
using Stage = CloudDeployStepTracker::Stage;

// Makes std::optional<QString> usable as a column type in the data tables below. The macro
// specialises a Qt template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {
// The escape character that starts each terminal sequence; the rows join it to the readable rest.
const QString E = QStringLiteral("\x1b");
// The rows use none() and some() because a value streamed into a row must have exactly the
// column's type; a bare nullopt or string literal would not match.
std::optional<QString> none() { return std::nullopt; }
std::optional<QString> some(const QString& s) { return s; }
}

class TestCloudText : public QObject {
    Q_OBJECT
private slots:
    // Chunks are rendered one after the other onto the same text.
    void rendering_data()
    {
        QTest::addColumn<QStringList>("chunks");
        QTest::addColumn<QString>("rendered");
        // The return and the text after it come in different chunks, so the effect of the return
        // has to survive in the rendered text, the only thing passed from one call to the next.
        QTest::newRow("carriage return redraws") << QStringList{"a\r", "b"} << "b";
        QTest::newRow("spinner redraw keeps earlier lines") << QStringList{"done\n⠋ one", "\r⠙ two"} << "done\n⠙ two";
        // A return directly before a line feed must not wipe the line as a redraw would; both
        // characters stay in the text.
        QTest::newRow("crlf is a line end") << QStringList{"a\r\nb"} << "a\r\nb";
        // Moving up removes lines from the end of the text: one up drops "two" together with its
        // line end.
        QTest::newRow("cursor up one") << QStringList{"one\ntwo\n", E + "[1A"} << "one\n";
        QTest::newRow("cursor up two") << QStringList{"one\ntwo\nthree\n" + E + "[2A"} << "one\n";
        // The unfinished last line counts as one of the lines removed, so three up from "d" drops
        // d, c and b and leaves "a" with its line end.
        QTest::newRow("previous line three") << QStringList{"a\nb\nc\nd", E + "[3F"} << "a\n";
        // A count larger than the number of lines stops at the empty text.
        QTest::newRow("up past the top") << QStringList{"a\n" + E + "[9A"} << "";
        QTest::newRow("erase display 2") << QStringList{"a\nb", E + "[2J"} << "";
        QTest::newRow("erase display 1 does nothing") << QStringList{"a\nb", E + "[1J"} << "a\nb";
        QTest::newRow("erase line") << QStringList{"a\nbcd" + E + "[2K" + "x"} << "a\nx";
        // Going back to the first column drops the whole line, as the result is "y" and not "ycd".
        QTest::newRow("column") << QStringList{"a\nbcd" + E + "[G" + "y"} << "a\ny";
        QTest::newRow("colour removed") << QStringList{E + "[31mred" + E + "[0m"} << "red";
        QTest::newRow("backspace") << QStringList{"ab\b"} << "a";
        // The thumb and its skin tone are two code points, four UTF-16 units in all, yet one
        // backspace has to remove them together; half a pair would leave broken text.
        QTest::newRow("backspace a whole emoji") << QStringList{"a👍🏽\b"} << "a";
        QTest::newRow("backspace on empty") << QStringList{"\b\bz"} << "z";
        // A sequence cut off by the end of a chunk is dropped and not remembered, so the "2m" that
        // follows is shown as plain text.
        QTest::newRow("split control sequence") << QStringList{"x" + E + "[3", "2m"} << "x2m";
        QTest::newRow("esc at the end dropped") << QStringList{"x" + E, "[1Ay"} << "x[1Ay";
        QTest::newRow("osc with bel") << QStringList{E + "]8;;http://a\x07link"} << "link";
        QTest::newRow("osc with st") << QStringList{E + "]0;title" + E + "\\ok"} << "ok";
        // Without its end mark the title sequence swallows the rest of its own chunk, but the next
        // chunk is shown again.
        QTest::newRow("osc unterminated hides its chunk only") << QStringList{"a" + E + "]0;never", "b"} << "ab";
        // An escape that starts no known sequence loses only itself; the X after it stays.
        QTest::newRow("lone esc") << QStringList{E + "Xz"} << "Xz";
        QTest::newRow("tabs kept") << QStringList{"a\tb"} << "a\tb";
    }
    // Feeds each chunk with the text so far, the way a running command's output grows.
    void rendering()
    {
        QFETCH(QStringList, chunks);
        QFETCH(QString, rendered);
        QString r;
        for (const QString& c : chunks) r = CloudDeployText::applyTerminalText(c, r);
        QCOMPARE(r, rendered);
    }

    void sequenceCount_data()
    {
        QTest::addColumn<QString>("parameters");
        QTest::addColumn<int>("count");
        QTest::newRow("empty") << "" << 1;
        QTest::newRow("zero") << "0" << 1;
        QTest::newRow("one") << "1" << 1;
        QTest::newRow("private one") << "?1" << 1;
        // Only the first number counts.
        QTest::newRow("three;five") << "3;5" << 3;
        // An empty first parameter is passed over, so the count is 4 and not the default of 1.
        QTest::newRow(";4") << ";4" << 4;
        // Text without a number gives 1, as do the empty and the zero parameter, so a cursor move
        // never has a count of zero here.
        QTest::newRow("junk") << "x" << 1;
    }
    void sequenceCount()
    {
        QFETCH(QString, parameters);
        QFETCH(int, count);
        QCOMPARE(CloudDeployText::controlSequenceCount(parameters), count);
    }

    void failure_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<std::optional<QString>>("message");
        QTest::newRow("empty") << "" << none();
        QTest::newRow("nothing failed") << "all good\n" << none();
        // The later event has an empty reason and is passed over, so the search goes on back to
        // "disk full".
        QTest::newRow("newest non-empty reason")
            << "{\"failure_reason\":\"disk full\"}\n{\"failure_reason\":\"\"}\n" << some("disk full");
        // The kind of event outranks its position: a failure reason wins even when an error event
        // comes after it.
        QTest::newRow("reason beats a later error")
            << "{\"failure_reason\":\"quota\"}\n{\"error\":true,\"message\":\"later\"}\n" << some("quota");
        // Among error events the last one wins, and colour codes are removed before a line is read
        // as JSON; otherwise the second event would not parse.
        QTest::newRow("error event message")
            << "{\"error\":true,\"message\":\"first\"}\n" + E + "[31m{\"error\":true,\"message\":\"second\"}\n" << some("second");
        QTest::newRow("error without message falls to the text")
            << "{\"error\":true}\nDeployment failed: bad build\n" << some("Deployment failed: bad build");
        // The error flag has to be the JSON value true; a string does not count, and there is no
        // failure line to fall back to.
        QTest::newRow("error not true") << "{\"error\":\"yes\",\"message\":\"m\"}\n" << none();
        // The frame bars and the cross are stripped, and the hint line is joined on with a space.
        // The empty framed line ends the message, so "not this" is left out.
        QTest::newRow("framed with hint")
            << "│ Deployment failed: r\r\n│ ✘ hint here\n│\n│ not this\n" << some("Deployment failed: r hint here");
        // Anything before "Deployment failed:" on the line is cut, as are the blanks at its end.
        QTest::newRow("last failure line wins")
            << "Deployment failed: old\n\nx Deployment failed: new  \n" << some("Deployment failed: new");
        QTest::newRow("case matters") << "deployment failed: x\n" << none();
    }
    void failure()
    {
        QFETCH(QString, output);
        QFETCH(std::optional<QString>, message);
        QCOMPARE(CloudDeployText::failureMessage(output), message);
    }

    void address_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<std::optional<QString>>("url");
        QTest::newRow("none") << "hello\n" << none();
        // The word before the address is matched without regard to case.
        QTest::newRow("shipped after a check") << "✔ SHIPPED: https://a.example\n" << some("https://a.example");
        // An address inside a sentence does not count as the deployed one, even though it comes
        // later; the framed line holds nothing but its address.
        QTest::newRow("sentence passed over")
            << "│ https://first.example\nVisit https://b.example now\n" << some("https://first.example");
        // Bullet and colours are removed first, so the second line still counts as an address
        // standing alone.
        QTest::newRow("last stand-alone wins") << "http://one.test\n" + E + "[32m• https://two.test/x" + E + "[0m\n"
                                               << some("https://two.test/x");
        QTest::newRow("other scheme") << "ftp://x.example\n" << none();
        QTest::newRow("no host") << "https://\n" << none();
    }
    void address()
    {
        QFETCH(QString, output);
        QFETCH(std::optional<QString>, url);
        QCOMPARE(CloudDeployText::deployedURL(output), url);
    }

    // The last completion line gives the duration, with extra blanks before the time allowed. "5s"
    // is not in clock form and gives nothing.
    void durationAndBlank()
    {
        QCOMPARE(CloudDeployText::deployDuration("Deployment completed in 0:10\nDeployment completed in  1:02:03\n"),
                 some("1:02:03"));
        QCOMPARE(CloudDeployText::deployDuration("Deployment completed in 5s"), none());
        QVERIFY(CloudDeployText::isBlankOutput(""));
        // Colours, white space and these frame characters together still count as no output.
        QVERIFY(CloudDeployText::isBlankOutput(E + "[31m ╭\n│ \t╰" + E + "[0m\r\n"));
        QVERIFY(!CloudDeployText::isBlankOutput("│ a"));
        // This corner is not among the ignored frame characters, so it counts as output.
        QVERIFY(!CloudDeployText::isBlankOutput("╮"));
    }

    // Three objects come out of six pieces of text, because U+2028 ends a line too. The array is
    // valid JSON but no object, the broken line is skipped, and blanks before a brace do no harm.
    void events()
    {
        const auto events = CloudDeployText::jsonEvents("{\"a\":1}\r\n[1]\n {broken}\n\t{\"b\":2}\u2028{\"c\":3}");
        QCOMPARE(events.size(), 3);
        QCOMPARE(events.at(0).value("a").toInt(), 1);
        QCOMPARE(events.at(2).value("c").toInt(), 3);
    }

    // Each row feeds its chunks to one fresh tracker; the list holds what each feed
    // returned, "-" for nothing, else "label|stage|elapsed".
    void tracker_data()
    {
        QTest::addColumn<QStringList>("chunks");
        QTest::addColumn<QStringList>("reports");
        // A line is judged only once it is ended, and a carriage return ends it as well as a line
        // feed does. The tool's wording is then swapped for the popover's own.
        QTest::newRow("unfinished line waits for its carriage return")
            << QStringList{"⠋ Fetching token", "\r"} << QStringList{"-", "Checking your account…|0|"};
        QTest::newRow("dots trimmed before the table") << QStringList{"⠙ Creating application...\n"}
                                                       << QStringList{"Creating your application…|0|"};
        // A step missing from the table is shown in its own words, with the closing mark replaced
        // by an ellipsis.
        QTest::newRow("unknown step keeps its text") << QStringList{"⠙ Uploading artifacts!\n"}
                                                     << QStringList{"Uploading artifacts…|0|"};
        // The new time alone makes a new report; the third chunk changes neither label, stage nor
        // time and so reports nothing.
        QTest::newRow("elapsed changes, then repeats")
            << QStringList{"⠙ 0:42 Build running\n", "⠹ 0:43 Build running\r", "⠸ 0:43 Build running\r\n"}
            << QStringList{"Building your application…|1|0:42", "Building your application…|1|0:43", "-"};
        QTest::newRow("hours") << QStringList{"⠙ 1:02:03 Deployment succeeded\n"} << QStringList{"Finishing up…|2|1:02:03"};
        // A line with a time counts only if its text is a known build status.
        QTest::newRow("elapsed without a build status") << QStringList{"⠸ 0:10 Uploading\n"} << QStringList{"-"};
        // The second line has no time, so the time is cleared, but the stage stays at 1.
        QTest::newRow("stage never falls")
            << QStringList{"⠙ 0:01 Pending\n", "⠹ Fetching deployment\n"}
            << QStringList{"Waiting for the build to start…|1|0:01", "Checking deployment status…|1|"};
        QTest::newRow("last of a chunk wins")
            << QStringList{"⠋ Fetching token\n⠙ Fetching regions\r⠹ Updating commands\n"}
            << QStringList{"Updating build and deploy commands…|0|"};
        // None of these is a step: three have no spinner, and the last has one but its text starts
        // in lower case.
        QTest::newRow("not spinner lines") << QStringList{"Deploying…\n✔ Done\n{\"a\":1}\n⠋ abc\n"} << QStringList{"-"};
        // Without a time this is an ordinary step, so it keeps its own words and stage 0 instead
        // of moving to the release stage.
        QTest::newRow("colour before the spinner")
            << QStringList{E + "[36m⠋" + E + "[0m Build succeeded!\n"} << QStringList{"Build succeeded…|0|"};
        QTest::newRow("colour before the spinner, cli step")
            << QStringList{E + "[36m⠋" + E + "[0m Syncing tokens\n"} << QStringList{"Connecting your account…|0|"};
        // The tracker already starts out with this step, so nothing has changed and nothing is
        // reported.
        QTest::newRow("same as the start") << QStringList{"⠋ Connecting to Torvane Cloud\n"} << QStringList{"-"};
    }
    // One tracker takes all the chunks of a row, because held-back lines, the stage and the last
    // report carry over from feed to feed.
    void tracker()
    {
        QFETCH(QStringList, chunks);
        QFETCH(QStringList, reports);
        CloudDeployStepTracker t;
        QStringList got;
        for (const QString& c : chunks) {
            const auto s = t.feed(c);
            got << (s ? QStringLiteral("%1|%2|%3").arg(s->label).arg(int(s->stage)).arg(s->elapsed.value_or(QString()))
                      : QStringLiteral("-"));
        }
        QCOMPARE(got, reports);
    }

    // The unfinished line is kept between feeds and is empty again as soon as a line end arrives,
    // be it a return alone or a return with a line feed.
    void trackerPartialLine()
    {
        CloudDeployStepTracker t;
        t.feed("⠋ Fetching\r\n");
        QCOMPARE(t.partialLine(), QString());
        t.feed("⠋ Fetch");
        QCOMPARE(t.partialLine(), QStringLiteral("⠋ Fetch"));
        t.feed("ing\r");
        QCOMPARE(t.partialLine(), QString());
        QCOMPARE(t.current().label, QStringLiteral("Fetching…"));
        // A build status reached in a time line is not a cli step without one.
        QVERIFY(!CloudDeployStepTracker::buildStatus("Uploading"));
        // Asked directly, the status is recognised without a time, and its closing dot is ignored.
        QCOMPARE(CloudDeployStepTracker::buildStatus("Build succeeded.")->stage, Stage::releasing);
    }
};

// Only text is handled here, so no windowing system is needed.
QTEST_GUILESS_MAIN(TestCloudText)
#include "tst_cloud_text.moc"
