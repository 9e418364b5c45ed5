// The zenk command-line tool against a running API: every command the product's texts
// and README tell the user to run exists, and the capture switch, the last exception,
// the captured entries, the caught mails and the logs read as those texts say. The tool
// sends its secret to no listener of another user.
#include "ApiServerFixture.h"
#include "tests/support/TestFiles.h"

#include <QDirIterator>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>

#include <unistd.h>

using namespace zenk;
using namespace zenk::test;

namespace {

// Runs the built zenk tool as a child process and compares its exit code, output and errors with
// the expected texts. Each test gets a ToolFixture, whose temporary data folder ties both sides
// together: the tool is pointed at it through XDG_DATA_HOME, and the in-process API takes the Zenk
// folder inside it as its base. Tests set state directly in the fixture's env and server, run the
// tool, then check its answer and often that state again. Fixtures made with false start no API
// and serve the commands and refusals that must work without one.
struct ToolRun {
    // Stays -1 when the tool did not start, ran out of time or crashed, so a comparison with 0 or
    // 1 fails in those cases too.
    int code = -1;
    QString out;
    QString err;
};

// A data folder of its own (the tool finds the API's port and secret there) with an API
// on a free port.
struct ToolFixture {
    // Declared before the API so that it is destroyed after it: the server is gone before its
    // folder is removed.
    QTemporaryDir data;
    // A pointer, so that a test can end the API early while the data folder and its settings stay.
    std::unique_ptr<ApiServerFixture> api;

    explicit ToolFixture(bool start = true)
    {
        api = std::make_unique<ApiServerFixture>(start, base());
        // The port is known only once the fixture exists, so the settings are written after it.
        // This also happens with start false: the tool then reads a port on which this fixture's
        // API was not started.
        writeSettings(api->port);
    }
    QString base() const { return data.path() + QStringLiteral("/Zenk"); }
    void writeSettings(quint16 port) const
    {
        mustWriteFile(base() + QStringLiteral("/config/zenk.json"), "{\"apiPort\": " + QByteArray::number(port) + "}");
    }

    // Runs the tool while this thread's event loop turns (the routes hop to it).
    ToolRun zenk(const QStringList& args, const QString& folder = {}) const
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // This is the parent folder; the API's own files lie in the Zenk folder below it, which
        // base() returns.
        env.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(folder.isEmpty() ? data.path() : folder);
        p.start(buildBinDir() + QStringLiteral("/zenk"), args);
        // waitForFinished() would block this thread, and a route waiting for its event loop could
        // not answer the tool. The limits are 10 seconds to start and 60 to end; past either, the
        // caller gets a default ToolRun with code -1 and empty texts.
        if (!p.waitForStarted(10000) || !waitFor([&] { return p.state() == QProcess::NotRunning; }, 60000))
            return {};
        // exitCode() means something only after a normal exit, so a crash is reported as -1.
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }
};

// Builds a mail as the server takes it, with every text derived from the subject: "Invoice" gets
// the id "id_invoice" and the text "text of Invoice". An empty mailbox is allowed and is listed as
// Default.
QJsonObject mailJson(const QString& subject, const QString& mailbox, const QString& messageId)
{
    // "date" is left empty, so the 2025-03-01T09:30:00Z that the tests expect has to come from
    // date_formatted.
    return QJsonObject{{"id", "id_" + subject.toLower()}, {"date", ""}, {"date_formatted", "2025-03-01T09:30:00.000+0000"},
                       {"subject", subject}, {"html", "<p>html of " + subject + "</p>"}, {"text", "text of " + subject},
                       {"textAsHtml", ""}, {"raw", "raw"},
                       {"recipients", QJsonArray{QJsonObject{{"address", "amy@x.test"}, {"name", "Amy"}}}},
                       {"recipientsCC", QJsonArray()},
                       {"senders", QJsonArray{QJsonObject{{"address", "shop@x.test"}, {"name", "Shop"}}}},
                       {"headers", QJsonArray()}, {"attachments", QJsonArray()}, {"mailbox", mailbox}, {"messageId", messageId}};
}

void storeMail(ApiServerFixture& f, const QJsonObject& mail)
{
    // The spy must exist before the mail is handed over. wait() counts only signals that arrive
    // while it runs, so this relies on mailStored being emitted later, from the event loop.
    QSignalSpy spy(f.server.get(), &InternalAPIServer::mailStored);
    f.server->storeMail(QString::fromUtf8(QJsonDocument(mail).toJson(QJsonDocument::Compact)));
    // A failed QVERIFY leaves only this helper: the failure is recorded, but the calling test goes
    // on.
    QVERIFY(spy.wait(5000));
}

// Every "zenk <command>" a text of the product, its README or docs tells the user to run: in
// backticks or in escaped double quotes of a C++ text.
QMap<QString, QString> namedCommands()
{
    // Group 1 is the command without its arguments, with at most one colon: "`zenk logs:read
    // --level=error`" gives "logs:read". A placeholder such as "`zenk <command>`" does not match,
    // because a name starts with a lower-case letter.
    static const QRegularExpression named(QStringLiteral("(?:`|\\\\\")zenk ([a-z][a-z0-9-]*(?::[a-z][a-z0-9-]*)?)"));
    QMap<QString, QString> found;  // command → where
    QStringList files{sourceDir() + QStringLiteral("/README.md")};
    // Takes only the files directly in docs; the app and resources folders below are searched with
    // their subfolders.
    QDirIterator docs(sourceDir() + QStringLiteral("/docs"), {QStringLiteral("*.md")}, QDir::Files);
    while (docs.hasNext())
        files << docs.next();
    for (const QString& folder : {QStringLiteral("/app"), QStringLiteral("/resources")}) {
        QDirIterator it(sourceDir() + folder, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // Files without a suffix are searched too, since scripts often have none. suffix() is
            // the part after the last dot, so "a.b.php" counts as php.
            if (QStringList{"cpp", "h", "qml", "js", "php", "phar", "md", "html", "sh", "in"}.contains(QFileInfo(path).suffix())
                || QFileInfo(path).suffix().isEmpty())
                files << path;
        }
    }
    for (const QString& path : std::as_const(files)) {
        const QString text = QString::fromUtf8(fileContents(path));
        auto matches = named.globalMatch(text);
        while (matches.hasNext()) {
            const QString command = matches.next().captured(1);
            // Keeps the first place found, as a path relative to the source folder, for the
            // failure message. The README is read first, so it wins over a later mention in the
            // app.
            if (!found.contains(command)) found.insert(command, path.mid(sourceDir().size() + 1));
        }
    }
    return found;
}

// Header lines of logs:read: "<datetime> · <Level> · <file>".
QStringList entryHeads(const QString& out)
{
    QStringList heads;
    for (const QString& line : out.split(u'\n')) {
        // Cuts the four characters of the "--- " mark; lines of an entry's body lack the mark and
        // are skipped.
        if (line.startsWith(QStringLiteral("--- "))) heads << line.mid(4);
    }
    return heads;
}

} // namespace

// Each test builds its own fixture, so no mail, payload or switch setting carries over, and a test
// can be run alone by name.
class TestApiCliTool : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A failure here makes Qt Test skip the tests, instead of each one failing on a tool that
        // cannot start.
        QVERIFY2(QFileInfo(buildBinDir() + QStringLiteral("/zenk")).isExecutable(), "the zenk tool is not built");
    }

    void everyNamedCommandExists()
    {
        const QMap<QString, QString> commands = namedCommands();
        // The search reaches the texts it is about.
        for (const char* expected : {"logs:read", "site:error", "insights:capture", "insights:list", "mail:list", "park"})
            QVERIFY2(commands.contains(QLatin1String(expected)), expected);
        // No API is started: the help has to come from the tool alone.
        ToolFixture f(false);
        for (auto it = commands.cbegin(); it != commands.cend(); ++it) {
            const ToolRun help = f.zenk({it.key(), QStringLiteral("--help")});
            // The usage line must name this very command, so a general help text with exit code 0
            // would not pass.
            QVERIFY2(help.code == 0 && help.out.startsWith(QStringLiteral("Usage: zenk ") + it.key()),
                     qPrintable(QStringLiteral("\"zenk %1\" (named in %2): %3%4").arg(it.key(), it.value(), help.out, help.err)));
        }
        // An unknown command is refused, not served.
        const ToolRun unknown = f.zenk({QStringLiteral("logs:nothing"), QStringLiteral("--help")});
        QCOMPARE(unknown.code, 1);
        QVERIFY(unknown.err.startsWith(QStringLiteral("Unknown command: logs:nothing")));
    }

    void captureSwitch()
    {
        ToolFixture f;
        f.api->env->intercept = false;
        ToolRun run = f.zenk({"insights:capture"});
        QCOMPARE(run.code, 0);
        QCOMPARE(run.out, QStringLiteral("Runtime capture is off.\n"));
        run = f.zenk({"insights:capture", "on"});
        QCOMPARE(run.out, QStringLiteral("Runtime capture is on.\n"));
        QVERIFY(f.api->env->intercept);
        // One, not two: asking for the state applied nothing. Switching off makes it two, and the
        // refused "maybe" below leaves it there.
        QCOMPARE(f.api->env->interceptApplied.load(), 1);
        run = f.zenk({"insights:capture", "off", "--json"});
        // Compared as a JSON value, because toBool() would turn a missing key into false and let
        // it pass.
        QCOMPARE(QJsonDocument::fromJson(run.out.toUtf8()).object().value("intercepting"), QJsonValue(false));
        QVERIFY(!f.api->env->intercept);
        run = f.zenk({"insights:capture", "maybe"});
        QCOMPARE(run.code, 1);
        QVERIFY(run.err.startsWith(QStringLiteral("Usage: zenk insights:capture")));
        QCOMPARE(f.api->env->interceptApplied.load(), 2);
    }

    void lastException()
    {
        ToolFixture f;
        // The folder becomes the tool's working directory, and QProcess cannot start a program in
        // a missing one.
        QDir(f.data.path()).mkpath("broken");
        // By default the site is the folder's name.
        ToolRun run = f.zenk({"site:error"}, f.data.path() + "/broken");
        QCOMPARE(run.code, 0);
        QVERIFY2(run.out.startsWith(QStringLiteral("Last exception of broken:\n")) && run.out.contains("\"message\": \"boom\""),
                 qPrintable(run.out));
        run = f.zenk({"site:error", "--site=calm"});
        // Having no exception is an ordinary answer, not a failure.
        QCOMPARE(run.code, 0);
        QVERIFY2(run.out.startsWith(QStringLiteral("Zenk keeps no exception for calm")), qPrintable(run.out));
    }

    void capturedQueries()
    {
        ToolFixture f;
        // The payloads carry the normalized path, and the site in the tool's answer is compared
        // with the same string.
        const QString shop = normalizedSitePath(f.data.path() + QStringLiteral("/shop"));
        QDir().mkpath(shop + "/app");
        // Posts n payloads under one request id. Each payload is itself a JSON text inside the
        // array, not a nested object, so it is encoded twice.
        auto batch = [&](const QString& type, const QString& rid, int n) {
            QJsonArray payloads;
            for (int i = 0; i < n; ++i)
                payloads.append(QString::fromUtf8(QJsonDocument(QJsonObject{{"payload_type", type}, {"site_path", shop}, {"request_id", rid},
                                                                            {"data", QJsonObject{{"sql", QStringLiteral("select %1").arg(i)}}}})
                                                      .toJson(QJsonDocument::Compact)));
            f.api->post("/payloads", QJsonDocument(QJsonObject{{"payloads", payloads}, {"request_id", rid}}).toJson());
        };
        // The dump is there to be filtered out: three payloads are sent, and --type=query must
        // list the two of type executed_query.
        batch("dump", "r1", 1);
        batch("executed_query", "r2", 2);
        f.api->settle();
        // Inside the site's folder, as the texts say to run it.
        const ToolRun run = f.zenk({"insights:list", "--type=query", "--json"}, shop + "/app");
        QCOMPARE(run.code, 0);
        const QJsonObject answer = QJsonDocument::fromJson(run.out.toUtf8()).object();
        // The tool ran in the app folder below the site, yet has to answer for the site itself.
        QCOMPARE(answer.value("site").toString(), shop);
        QCOMPARE(answer.value("dumps").toArray().size(), 2);
        const ToolRun text = f.zenk({"insights:list", "--type=query"}, shop);
        QVERIFY2(text.out.contains("executed_query") && !text.out.contains("\"payload_type\": \"dump\""), qPrintable(text.out));

        f.api->env->intercept = false;
        const ToolRun off = f.zenk({"insights:list"}, f.data.path());
        QVERIFY2(off.out.startsWith(QStringLiteral("Runtime capture is off")), qPrintable(off.out));
    }

    void caughtMails()
    {
        ToolFixture f;
        storeMail(*f.api, mailJson("Welcome", "", "<w@x>"));
        storeMail(*f.api, mailJson("Invoice", "Billing", "<i@x>"));
        ToolRun run = f.zenk({"mail:list"});
        QCOMPARE(run.code, 0);
        // One line for each mail and nothing else, so the newlines count the mails.
        QCOMPARE(run.out.count(u'\n'), 2);
        QVERIFY(run.out.contains("[Default]  Shop <shop@x.test>  Welcome"));
        QVERIFY(run.out.contains("[Billing]  Shop <shop@x.test>  Invoice"));
        // The mailbox was stored as "Billing": the filter ignores case.
        run = f.zenk({"mail:list", "--mailbox=billing"});
        QCOMPARE(run.out.count(u'\n'), 1);
        QVERIFY(run.out.contains("Invoice"));

        run = f.zenk({"mail:read", "invoice"});
        QCOMPARE(run.code, 0);
        QVERIFY2(run.out.startsWith("From: Shop <shop@x.test>\nTo: Amy <amy@x.test>\nDate: 2025-03-01T09:30:00Z\n"
                                    "Subject: Invoice\nMailbox: Billing\n\ntext of Invoice"),
                 qPrintable(run.out));
        QCOMPARE(f.zenk({"mail:read", "invoice", "--html"}).out, QStringLiteral("<p>html of Invoice</p>\n"));
        run = f.zenk({"mail:read", "nothing"});
        QCOMPARE(run.code, 1);
        QCOMPARE(run.err, QStringLiteral("mail not found\n"));

        run = f.zenk({"mail:mailboxes"});
        QCOMPARE(run.out, QStringLiteral("Billing: 1 mail, latest 2025-03-01T09:30:00Z\nDefault: 1 mail, latest 2025-03-01T09:30:00Z\n"));

        run = f.zenk({"mail:delete", "welcome"});
        QCOMPARE(run.out, QStringLiteral("Deleted 1 mail.\n"));
        // Reads the store itself, so that the deletion does not rest on the tool's own message.
        QCOMPARE(f.api->server->mailStore().fetch().size(), 1);
        QCOMPARE(f.zenk({"mail:delete"}).code, 1);   // nothing chosen: nothing deleted
        QCOMPARE(f.zenk({"mail:delete", "--all"}).out, QStringLiteral("Deleted 1 mail.\n"));
        QVERIFY(f.api->server->mailStore().fetch().isEmpty());
    }

    void noZenkRunning()
    {
        ToolFixture f;
        f.api.reset();   // the secret stays, nothing listens
        const ToolRun run = f.zenk({"mail:list"});
        QCOMPARE(run.code, 1);
        QVERIFY2(run.err.startsWith(QStringLiteral("Zenk is not running")), qPrintable(run.err));
    }

    // A program of another user on the API's port gets no secret: the tool looks at
    // who owns the connection's far end before it sends anything.
    void anotherUsersListenerGetsNoSecret()
    {
        ToolFixture f(false);
        // The secret must exist before the run; without one, a listener that received nothing
        // would prove little.
        const auto secret = apisecret::loadOrCreate(f.base());
        QVERIFY(secret);
        const quint16 port = freePort();
        // Replaces the port the fixture wrote, so that the tool connects to the foreign listener.
        f.writeSettings(port);
        // Takes one connection and collects its bytes until the tool closes it or five seconds
        // pass without data. They are printed as hex, so that bytes of any value fit on one line.
        const QString script = QStringLiteral(
            "import socket, sys\n"
            "s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
            "s.bind(('127.0.0.1', %1)); s.listen(1); print('ready', flush=True)\n"
            "c, _ = s.accept(); c.settimeout(5); data = b''\n"
            "try:\n"
            "    while True:\n"
            "        d = c.recv(4096)\n"
            "        if not d: break\n"
            "        data += d\n"
            "except Exception: pass\n"
            "sys.stdout.write('got:' + data.hex()); sys.stdout.flush()\n").arg(port);
        // Another user than the tool's: root for an ordinary user, nobody for root.
        const QStringList argv = geteuid() == 0
                                     ? QStringList{"runuser", "-u", "nobody", "--", "python3", "-c", script}
                                     : rootCommand({"python3", "-c", script});
        QVERIFY2(geteuid() == 0 || canRunAsRoot(), "the test needs sudo -n to start a listener of another user");
        QProcess listener;
        listener.start(argv.first(), argv.mid(1));
        QVERIFY(listener.waitForStarted(10000));
        // Also stops when the process has ended, so a failed start shows at once in the comparison
        // with "ready" and not after the full 15 seconds.
        QVERIFY2(waitFor([&] { return listener.canReadLine() || listener.state() == QProcess::NotRunning; }, 15000),
                 "the other user's listener did not start");
        // "ready" is printed after listen(), so the tool cannot come too early and find the port
        // closed.
        QCOMPARE(listener.readLine().trimmed(), QByteArray("ready"));

        const ToolRun run = f.zenk({"mail:list"});
        QCOMPARE(run.code, 1);
        QVERIFY2(run.err.contains(QStringLiteral("is not your Zenk")), qPrintable(run.err));
        // It may have ended while the tool ran (waitForFinished() is false once it has).
        QVERIFY(listener.state() == QProcess::NotRunning || listener.waitForFinished(15000));
        const QByteArray got = listener.readAllStandardOutput();
        // The script prints this only after accept() returned, so it proves that the tool did
        // connect and the empty data below is not just a missed connection.
        QVERIFY2(got.startsWith("got:"), got.constData());
        QCOMPARE(QByteArray::fromHex(got.mid(4)), QByteArray());   // not a byte, let alone the secret
    }

    // The site's logs as the Logs window reads them: both files, newest last, a minimum
    // level, a search and a limit.
    void logsOfTheSite_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("heads");
        // The expected order mixes both files by time: app.log, php-errors.log, then app.log
        // again.
        QTest::newRow("errors and worse")
            << QStringList{"--level=error"}
            << QStringList{"2026-03-01 08:00:01 · Error · app.log", "2026-03-01 08:00:03 · Critical · php-errors.log",
                           "2026-03-01 08:00:05 · Critical · app.log"};
        // Four entries are warnings or worse, at seconds 1, 3, 4 and 5. The limit keeps the last
        // two, still with the newest at the end, and the level may be written in capitals.
        QTest::newRow("warnings and worse, the newest two")
            << QStringList{"--level=WARNING", "--limit=2"}
            << QStringList{"2026-03-01 08:00:04 · Warning · app.log", "2026-03-01 08:00:05 · Critical · app.log"};
        // This level is no minimum: the errors and critical entries are left out.
        QTest::newRow("deprecations") << QStringList{"--level=deprecated"}
                                      << QStringList{"2026-03-01 08:00:02 · Deprecated · php-errors.log"};
        QTest::newRow("a search") << QStringList{"--search=gateway"}
                                  << QStringList{"2026-03-01 08:00:01 · Error · app.log"};
    }

    void logsOfTheSite()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, heads);
        ToolFixture f(false);
        QVERIFY(QDir().mkpath(f.base() + QStringLiteral("/bin")));
        QVERIFY(installDebianPhpAs(f.base() + QStringLiteral("/bin/"), QStringLiteral("82")));
        const QString site = f.data.path() + QStringLiteral("/shop");
        mustWriteFile(site + "/storage/logs/app.log",
                      "[2026-03-01 08:00:00] local.INFO: Order placed {\"id\":1}\n"
                      "[2026-03-01 08:00:01] local.ERROR: Payment gateway unreachable {\"gateway\":\"stripe\"}\n"
                      "[2026-03-01 08:00:04] local.WARNING: Slow query {\"ms\":900}\n"
                      "[2026-03-01 08:00:05] local.CRITICAL: Disk full []\n");
        // PHP's own format has another date order and no level names like those of app.log:
        // "01-Mar-2026 08:00:03" must become "2026-03-01 08:00:03", and a fatal error counts as
        // Critical.
        mustWriteFile(site + "/php-errors.log",
                      "[01-Mar-2026 08:00:02 UTC] PHP Deprecated:  Creation of dynamic property in /srv/a.php on line 3\n"
                      "[01-Mar-2026 08:00:03 UTC] PHP Fatal error:  Uncaught Exception: nope in /srv/a.php:9\n");
        ToolRun run = f.zenk(QStringList{"logs:read"} + args, site);
        QCOMPARE(run.code, 0);
        QCOMPARE(entryHeads(run.out), heads);
        // The same through --site from elsewhere, as JSON.
        run = f.zenk(QStringList{"logs:read", "--json", "--site=" + site} + args);
        const QJsonArray entries = QJsonDocument::fromJson(run.out.toUtf8()).array();
        QCOMPARE(entries.size(), heads.size());
        // The first 19 characters of a head are its date and time, as in "2026-03-01 08:00:05".
        QCOMPARE(entries.last().toObject().value("datetime").toString(), heads.last().left(19));
    }

    void logsOfAFolderWithoutLogs()
    {
        ToolFixture f(false);
        QVERIFY(QDir().mkpath(f.base() + QStringLiteral("/bin")));
        QVERIFY(installDebianPhpAs(f.base() + QStringLiteral("/bin/"), QStringLiteral("82")));
        QDir().mkpath(f.data.path() + "/empty");
        const ToolRun run = f.zenk({"logs:read", "--level=error"}, f.data.path() + "/empty");
        QCOMPARE(run.code, 0);
        QCOMPARE(run.out, QStringLiteral("No log files in ") + f.data.path() + "/empty.\n");
        // A folder without logs is a normal answer, but a folder that does not exist is an error.
        QCOMPARE(f.zenk({"logs:read", "--site=" + f.data.path() + "/nowhere"}).code, 1);
    }
};

// Gives the tests an event loop without needing a display. The moc file is included below because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestApiCliTool)
#include "tst_api_cli_tool.moc"
