/*
 * Tests how a variable is read out of a login shell, from plain text functions up to a real
 * /bin/bash. A probe passes through three calls: makeLoginShellProbeScript builds the command,
 * runLoginShell returns what it printed, and parseLoginShellProbe picks the value out of that
 * output. The tests that start bash share one .bashrc under HOME, so they write it before the run.
 * HOME has to be a scratch folder, because that file is truncated.
 */
#include "core/LoginShell.h"

#include "StdoutCapture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

using namespace zenk;

namespace {

// Replaces the whole start-up file, so no line of an earlier test survives. The QFile closes when
// the function returns, which flushes the text to disk before the caller starts bash.
void writeRc(const QByteArray& text)
{
    QFile file(qEnvironmentVariable("HOME") + QStringLiteral("/.bashrc"));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

} // namespace

class LoginShellTest : public QObject {
    Q_OBJECT

private slots:
    // The line break at the start of the printf format puts the marker on a line of its own, even
    // when the start-up file ends its output in the middle of a line. For a refused name the
    // script is just "true", which prints no marker, so parsing would find nothing.
    void probeScriptText()
    {
        QCOMPARE(makeLoginShellProbeScript(QStringLiteral("~/.zshrc"), QStringLiteral("PATH")),
                 QStringLiteral("[[ -f ~/.zshrc ]] && source ~/.zshrc; printf '\\nZENK_ENV_PATH=%s\\n' \"$PATH\""));
        // A name that is not an identifier never reaches the script.
        QCOMPARE(makeLoginShellProbeScript(QStringLiteral("~/.bashrc"), QStringLiteral("X\"; rm -rf ~; \"")),
                 QStringLiteral("true"));
    }

    void parseProbe_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("expected");  // "<none>" = none
        QTest::newRow("noise before") << "Welcome\nZENK_ENV_PATH=/a:/b\n" << "/a:/b";
        QTest::newRow("last of two probe lines") << "ZENK_ENV_PATH=/first\nZENK_ENV_PATH=/second\n" << "/second";
        QTest::newRow("empty value") << "\nZENK_ENV_PATH=\n" << "<none>";
        QTest::newRow("no marker") << "Welcome\n" << "<none>";
        QTest::newRow("no line break at end") << "ZENK_ENV_PATH=/x" << "/x";
        QTest::newRow("carriage return ends it") << "ZENK_ENV_PATH=/x\r\n" << "/x";
        QTest::newRow("line separator ends it") << QStringLiteral("ZENK_ENV_PATH=/x\u2028rest") << "/x";
        QTest::newRow("spaces kept") << "ZENK_ENV_PATH= /a b \n" << " /a b ";
        QTest::newRow("other variable ignored") << "ZENK_ENV_HOME=/h\n" << "<none>";
    }
    void parseProbe()
    {
        QFETCH(QString, output);
        QFETCH(QString, expected);
        QCOMPARE(parseLoginShellProbe(output, QStringLiteral("PATH")).value_or(QStringLiteral("<none>")), expected);
    }

    // Values come back raw: quotes, $HOME and a trailing comment stay in the text. Spaces before
    // the "=" are dropped but those after it belong to the value, so "NVM_DIR = /x" gives " /x".
    void readShellExport_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("last assignment wins")
            << "export NVM_DIR=\"$HOME/.nvm\"\n[ -s x ] && . x\nNVM_DIR=/opt/nvm\n" << "/opt/nvm";
        QTest::newRow("value as written") << "export NVM_DIR=\"$HOME/.nvm\"  # comment\n" << "\"$HOME/.nvm\"  # comment";
        QTest::newRow("spaces around") << "   export   NVM_DIR = /x\n" << " /x";
        QTest::newRow("other names ignored") << "export NVM_DIRX=/x\nMY_NVM_DIR=/y\n" << "<none>";
        QTest::newRow("no match") << "echo hi\n" << "<none>";
        QTest::newRow("CRLF lines") << "NVM_DIR=/a\r\nNVM_DIR=/b\r\n" << "/b";
    }
    void readShellExport()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        // The zenk:: is needed: inside this slot the bare name would find the slot itself, not the
        // function under test.
        QCOMPARE(zenk::readShellExport(QStringLiteral("NVM_DIR"), text).value_or(QStringLiteral("<none>")), expected);
    }

    // In the quoted row the slash sits inside the quotes, so it can only be cut after the outer
    // spaces and then the quotes are gone. A lone "/" must survive the cutting of trailing
    // slashes.
    void normalizePathEntry_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("expected");
        QTest::newRow("root kept") << "/" << "/";
        QTest::newRow("trailing slashes") << "/home/me/bin//" << "/home/me/bin";
        QTest::newRow("quotes and spaces") << "  \"/home/me/bin/\" \n" << "/home/me/bin";
        QTest::newRow("single quotes") << "'/x'" << "/x";
        QTest::newRow("empty") << "" << "";
    }
    void normalizePathEntry()
    {
        QFETCH(QString, entry);
        QFETCH(QString, expected);
        QCOMPARE(zenk::normalizePathEntry(entry), expected);
    }

    // Both sides are compared in normalised form and as whole entries: "/a/" is found in "::/a::",
    // while "/home/me/bin" is not found in "/home/me/bin2".
    void pathListContains_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("expected");
        QTest::newRow("quoted with slash") << "/usr/bin:\"/home/me/bin/\"" << "/home/me/bin" << true;
        QTest::newRow("empty list") << "" << "/home/me/bin" << false;
        QTest::newRow("prefix is not a match") << "/home/me/bin2:/usr/bin" << "/home/me/bin" << false;
        QTest::newRow("empty pieces skipped") << "::/a::" << "/a/" << true;
    }
    void pathListContains()
    {
        QFETCH(QString, list);
        QFETCH(QString, entry);
        QFETCH(bool, expected);
        QCOMPARE(zenk::pathListContains(list, entry), expected);
    }

    // The start-up file prints a false marker line before the real one, so the test passes only if
    // the last marker wins. Only the start of the value is checked, since the rest is whatever
    // PATH bash began with.
    void probeReadsTheVariableThroughANoisyStartupFile()
    {
        writeRc("echo 'Welcome, traveller'\necho 'ZENK_ENV_PATH=/decoy'\nexport PATH=\"/opt/my tools:$PATH\"\n"
                "echo noise >&2\n");
        const auto output = runLoginShell(QStringLiteral("/bin/bash"),
                                          makeLoginShellProbeScript(QStringLiteral("~/.bashrc"), QStringLiteral("PATH")),
                                          std::nullopt, 10);
        QVERIFY(output.has_value());
        QVERIFY(output->contains(QStringLiteral("Welcome, traveller")));
        const auto path = parseLoginShellProbe(*output, QStringLiteral("PATH"));
        QVERIFY(path.has_value());
        QVERIFY2(path->startsWith(QStringLiteral("/opt/my tools:")), qPrintable(*path));
        QVERIFY(!path->contains(QStringLiteral("decoy")));
    }

    // The start-up file is empty, so "yes" can only come from the given map. HOME must be in the
    // map too, as the script looks for ~/.bashrc.
    void givenEnvironmentIsTheWholeEnvironment()
    {
        writeRc("");
        const auto output = runLoginShell(
            QStringLiteral("/bin/bash"), makeLoginShellProbeScript(QStringLiteral("~/.bashrc"), QStringLiteral("ONLY")),
            Environment{{QStringLiteral("HOME"), qEnvironmentVariable("HOME")}, {QStringLiteral("ONLY"), QStringLiteral("yes")}},
            10);
        QCOMPARE(parseLoginShellProbe(output.value_or(QString()), QStringLiteral("ONLY")), std::optional<QString>(QStringLiteral("yes")));
    }

    void hangingStartupFileTimesOut()
    {
        // A start-up file that waits far longer than the time-out: the shell and its
        // foreground child are ended, the line is printed, and nothing is parsed.
        writeRc("echo early\nsleep 30\n");
        // The printf stands after the source command, so a shell ended during the sleep has
        // printed "early" but no marker.
        const QString script = makeLoginShellProbeScript(QStringLiteral("~/.bashrc"), QStringLiteral("PATH"));
        // Capturing has to begin before the run, because the time-out message goes to stdout. It
        // is restored before the checks, so their own messages go straight to the log.
        StdoutCapture capture;
        QElapsedTimer clock;
        clock.start();
        const auto output = runLoginShell(QStringLiteral("/bin/bash"), script, std::nullopt, 1.0);
        const qint64 elapsed = clock.elapsed();
        const QString printed = capture.text();
        capture.restore();
        QVERIFY(output.has_value());
        QVERIFY(output->contains(QStringLiteral("early")));
        QCOMPARE(parseLoginShellProbe(*output, QStringLiteral("PATH")), std::nullopt);
        // The bound lies between the 1 second time-out and the 30 second sleep, so waiting for the
        // sleeping child would fail here.
        QVERIFY2(elapsed < 10000, qPrintable(QString::number(elapsed)));
        QVERIFY(printed.contains(QStringLiteral("Login shell command timed out or was killed: ") + script));
    }

    // A shell that can't be started gives no value at all, unlike a time-out, which still returns
    // the output so far.
    void missingShellIsReported()
    {
        StdoutCapture capture;
        QCOMPARE(runLoginShell(QStringLiteral("/nonexistent/zsh"), QStringLiteral("true"), std::nullopt, 1), std::nullopt);
        QVERIFY(capture.text().contains(QStringLiteral("Failed to launch login shell /nonexistent/zsh: ")));
    }

    void defaultTimeoutIsTenSeconds()
    {
        QCOMPARE(loginShellProbeTimeout(), 10.0);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(LoginShellTest)
#include "tst_loginshell.moc"
