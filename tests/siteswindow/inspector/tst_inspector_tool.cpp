// The inspector's work through the product's command-line tool and over HTTP: the MCP
// registration commands of the real tool, the MCP row, the environment rows and the
// database picker against a stand-in tool that records its argument list and folder, and
// the favicon store and the favicon tile against a loopback page.
#include "InspectorFixture.h"
#include "LoopbackHttpServer.h"
#include "RecordingServices.h"

#include "core/Paths.h"
#include "sites/SitesViewModel.h"
#include "siteswindow/inspector/McpRegistration.h"
#include "siteswindow/inspector/SiteDatabasePicker.h"
#include "siteswindow/inspector/SiteEnvironmentRows.h"
#include "siteswindow/inspector/SiteFaviconStore.h"
#include "siteswindow/inspector/SiteFaviconViewModel.h"
#include "siteswindow/inspector/SiteMcpRow.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace zenk;

namespace {

// The script appends two lines per run: the folder it was started in, then the arguments, each in
// its own brackets. An argument holding a space or semicolon stays in one pair, so the log shows
// whether the product split or rewrote it. Commands without a case, such as isolate, print
// nothing. The exit code is 0 even for the refusals, so the product can learn of them only from
// the JSON "error" it reads.
const char *standIn = R"SH(#!/bin/bash
{ printf '%s\n' "$PWD"; for a in "$@"; do printf '[%s]' "$a"; done; printf '\n'; } >> "$ZENK_STANDIN_LOG"
case "$1" in
  mcp:status) cat "$ZENK_STANDIN_STATUS" ;;
  mcp:install) echo '{"error":"Claude Code: the config folder is read-only"}' ;;
  db:list) echo '{"databases":["alpha","beta"]}' ;;
  db:use) echo "$ZENK_STANDIN_DBUSE" ;;
  db:create) echo '{"success":true}' ;;
esac
exit 0
)SH";

// Encodes the picture in memory, so the loopback server can serve it without a file on disk. The
// width of 16 is what the favicon tests compare to tell that this very image was decoded.
QByteArray pngBytes()
{
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

class ToolTests : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // Installed once for the whole run, so events of earlier tests can still be in it; a test
    // should look at the last event and not at the count.
    test::Recorder m_rec;
    // Both paths also reach the script through environment variables, which is why they are fixed
    // once in initTestCase and must not change afterwards.
    QString m_log;
    QString m_status;

    QString realTool() const { return test::buildBinDir() + QStringLiteral("/zenk"); }

    // Blocks until the tool ends, for at most 30 seconds, and returns the last JSON line of its
    // standard output. When there is none, the object carries just "unparsed" with both output
    // streams, so the caller's comparisons fail on missing keys. The arguments go to the process
    // as a list, without a shell.
    QJsonObject runReal(const QStringList &args)
    {
        QProcess p;
        p.start(realTool(), args);
        p.waitForFinished(30000);
        const QByteArray out = p.readAllStandardOutput();
        const auto json = McpRegistration::lastJsonLine(out);
        return json.value_or(QJsonObject{{QStringLiteral("unparsed"), QString::fromUtf8(out + p.readAllStandardError())}});
    }

    void useStandIn()
    {
        const QString tool = Paths::binPath() + QStringLiteral("zenk");
        // Removing first makes the write create a new file. If the path were a symbolic link, the
        // link itself would go and its target would keep its contents.
        QFile::remove(tool);
        test::mustWriteFile(tool, standIn, test::executableByAll);
        // The script only appends, so without this the lines of an earlier test would still be
        // there and the comparisons of the whole log would fail.
        QFile::remove(m_log);
    }

    QStringList logLines() const
    {
        // Skipping empty parts drops the piece after the final newline. One call therefore gives
        // exactly two entries, the folder and the bracketed arguments.
        QStringList lines = QString::fromUtf8(test::fileContents(m_log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        return lines;
    }

private slots:
    void initTestCase()
    {
        m_log = m_dir.path() + QStringLiteral("/standin.log");
        m_status = m_dir.path() + QStringLiteral("/status.json");
        // Child processes inherit the environment of this one, which is how the script finds its
        // log and its status answer without extra arguments that would show up in the log.
        qputenv("ZENK_STANDIN_LOG", m_log.toUtf8());
        qputenv("ZENK_STANDIN_STATUS", m_status.toUtf8());
        m_rec.install();
    }

    // The steps build on each other's files: status before, install, status after, uninstall. The
    // apostrophe and the spaces in the folder name check that the path survives as one argument.
    void realToolRegistersTheServerPerProject()
    {
        QVERIFY2(QFileInfo::exists(realTool()), "the zenk tool is built with the tests");
        const QString project = m_dir.path() + QStringLiteral("/it's a project");
        // An empty .cursor folder is enough for Cursor to be detected. The VS Code file holds a
        // comment, so it is not plain JSON, and the tool has to leave it alone and report
        // "manual".
        QDir().mkpath(project + QStringLiteral("/.cursor"));
        test::mustWriteFile(project + QStringLiteral("/.vscode/mcp.json"), "{\n  // mine\n  \"servers\": {}\n}\n");
        const QString pathArg = QStringLiteral("--path=") + project;

        QJsonObject status = runReal({QStringLiteral("mcp:status"), pathArg, QStringLiteral("--json")});
        QCOMPARE(status.value(QStringLiteral("agents")).toObject().value(QStringLiteral("cursor")).toString(), QStringLiteral("Cursor"));
        const QJsonObject project0 = status.value(QStringLiteral("project")).toObject();
        QCOMPARE(project0.value(QStringLiteral("installed")).toArray().size(), 0);
        QCOMPARE(project0.value(QStringLiteral("detected")).toArray(), (QJsonArray{QStringLiteral("cursor"), QStringLiteral("vscode")}));

        const QJsonObject install = runReal({QStringLiteral("mcp:install"), QStringLiteral("--project"), pathArg, QStringLiteral("--json")});
        // Each result is folded into "id=status", so one comparison covers the agents, their
        // outcomes and their order.
        QStringList statuses;
        for (const auto &r : install.value(QStringLiteral("results")).toArray())
            statuses << r.toObject().value(QStringLiteral("id")).toString() + QLatin1Char('=') + r.toObject().value(QStringLiteral("status")).toString();
        QCOMPARE(statuses, (QStringList{QStringLiteral("cursor=installed"), QStringLiteral("vscode=manual")}));
        // The parser takes raw tool output, so the object is turned back into bytes. One agent
        // left to the user is enough to yield an error text, although the other was installed.
        QVERIFY(McpRegistration::errorText(QJsonDocument(install).toJson(QJsonDocument::Compact))->contains(QStringLiteral("has comments")));
        // The expected command is computed in this process while the tool wrote it from its own,
        // so the check also needs both to arrive at the same bin folder.
        const QJsonObject cursorConfig = QJsonDocument::fromJson(test::fileContents(project + QStringLiteral("/.cursor/mcp.json"))).object();
        QCOMPARE(cursorConfig.value(QStringLiteral("mcpServers")).toObject().value(QStringLiteral("zenk")).toObject().value(QStringLiteral("command")).toString(),
                 Paths::binPath() + QStringLiteral("zenk-mcp"));
        QVERIFY(test::fileContents(project + QStringLiteral("/.vscode/mcp.json")).contains("// mine")); // untouched

        // The parsed status gives display names, "Cursor" and not "cursor". VS Code is absent
        // because its config was not written, though it is still a detected agent.
        const auto parsed = McpRegistration::projectStatusFrom(
            QJsonDocument(runReal({QStringLiteral("mcp:status"), pathArg, QStringLiteral("--json")})).toJson(QJsonDocument::Compact));
        QCOMPARE(parsed.agents, QStringList{QStringLiteral("Cursor")});

        const QJsonObject removed = runReal({QStringLiteral("mcp:uninstall"), QStringLiteral("--project"), pathArg, QStringLiteral("--json")});
        QCOMPARE(removed.value(QStringLiteral("results")).toArray().first().toObject().value(QStringLiteral("status")).toString(), QStringLiteral("removed"));
        // The whole "mcpServers" key has to go once its last entry is removed; an empty object
        // left behind would fail here.
        QVERIFY(!QJsonDocument::fromJson(test::fileContents(project + QStringLiteral("/.cursor/mcp.json"))).object().contains(QStringLiteral("mcpServers")));

        const QJsonObject missing = runReal({QStringLiteral("mcp:install"), QStringLiteral("--project"), QStringLiteral("--path=/no/such/folder"), QStringLiteral("--json")});
        QVERIFY(missing.value(QStringLiteral("error")).toString().startsWith(QStringLiteral("No such project folder")));
    }

    // With no agent folder to detect, install falls back to a single result, the .mcp.json in the
    // project root.
    void untouchedProjectGetsTheSharedProjectFile()
    {
        const QString project = m_dir.path() + QStringLiteral("/fresh");
        QDir().mkpath(project);
        const QJsonObject install = runReal({QStringLiteral("mcp:install"), QStringLiteral("--project"), QStringLiteral("--path=") + project, QStringLiteral("--json")});
        QCOMPARE(install.value(QStringLiteral("results")).toArray().size(), 1);
        QVERIFY(QJsonDocument::fromJson(test::fileContents(project + QStringLiteral("/.mcp.json"))).object()
                    .value(QStringLiteral("mcpServers")).toObject().contains(QStringLiteral("zenk")));
    }

    void mcpRowShowsTheRefusalAndTheFreshStatus()
    {
        useStandIn();
        // This has to be written before the row is created, because the constructor already starts
        // the status call. Claude is detected but not installed, so the status line below names
        // Cursor alone.
        test::mustWriteFile(m_status, R"({"agents":{"claude":"Claude Code","cursor":"Cursor"},"project":{"installed":["cursor"],"detected":["claude","cursor"]}})");
        const QString path = m_dir.path() + QStringLiteral("/mcp site");
        auto site = test::makeSite(QStringLiteral("mcp"), path);
        SiteMcpRow row(site);
        QVERIFY(row.busy());
        QVERIFY(test::waitFor([&] { return !row.busy(); }));
        QVERIFY(row.installed());
        QCOMPARE(row.statusLine(), QStringLiteral("Set up for Cursor. Commit the config to share it."));
        QCOMPARE(row.helpText(), QStringLiteral("Adds Zenk's MCP server to this project's agent config for Cursor. Settings → AI turns it on for every project."));
        row.changeProjectRegistration(true);
        QVERIFY(row.busy());
        QVERIFY(test::waitFor([&] { return !row.busy(); }));
        QCOMPARE(row.errorText(), QStringLiteral("Claude Code: the config folder is read-only"));
        QVERIFY(row.installed()); // what the tool reports, not the click
        // The log holds the status calls as well as the install, hence a search for the one line.
        // The space in "mcp site" stays inside a single pair of brackets.
        const QStringList lines = logLines();
        QVERIFY(lines.contains(QStringLiteral("[mcp:install][--project][--path=") + path + QStringLiteral("][--json]")));
        QCOMPARE(lines.first(), path); // run in the site folder
    }

    // The site name is also a shell command line: if any step passed it through a shell, "touch
    // pwned" would run and leave a file behind.
    void environmentRowsRunTheToolInTheSiteFolder()
    {
        useStandIn();
        const QString path = m_dir.path() + QStringLiteral("/x;touch pwned");
        auto site = test::makeSite(QStringLiteral("x;touch pwned"), path);
        SitesViewModel vm;
        vm.setParkedSites({site});
        SiteEnvironmentRows rows(site, &vm);
        // The version list is injected, so the options do not depend on what is installed on the
        // machine running the test.
        rows.setInstalledPhpVersions([] { return QStringList{QStringLiteral("8.4"), QStringLiteral("8.2")}; });
        QCOMPARE(rows.phpOptions(), (QStringList{QStringLiteral("8.4"), QStringLiteral("8.2")}));
        // The spy exists before the first operation and serves all three. Each wait() looks for a
        // new emission, so signals counted earlier do not satisfy a later wait.
        QSignalSpy finished(&rows, &SiteEnvironmentRows::operationFinished);
        rows.choosePhpVersion(QStringLiteral("8.2"));
        QVERIFY(rows.busy());
        QVERIFY(finished.wait(10000));
        QVERIFY(!rows.busy());
        // Comparing the whole log proves that there was one call, in the site folder, and nothing
        // else.
        QCOMPARE(logLines(), (QStringList{path, QStringLiteral("[isolate][8.2][--site=x;touch pwned]")}));
        // A stray file could land in the site folder or in the working folder of this test, so
        // both are checked.
        QVERIFY(!QFileInfo::exists(path + QStringLiteral("/pwned")));
        QVERIFY(!QFileInfo::exists(QStringLiteral("pwned")));

        // Starting from an empty log lets the next comparison again demand exactly one call.
        QFile::remove(m_log);
        rows.setHttpsEnabled(false);
        QVERIFY(finished.wait(10000));
        // The site is named in a different way per command: isolate takes --site=, unsecure a
        // plain argument, and isolate-node below gets no name and depends on the folder it runs
        // in.
        QCOMPARE(logLines(), (QStringList{path, QStringLiteral("[unsecure][x;touch pwned]")}));
        QCOMPARE(m_rec.events.last().first, QStringLiteral("site_toolbar_click"));
        QCOMPARE(m_rec.events.last().second.value(QStringLiteral("button")).toString(), QStringLiteral("Unsecure"));

        QFile::remove(m_log);
        rows.chooseNodeVersion(QStringLiteral("20"));
        QVERIFY(finished.wait(10000));
        QCOMPARE(logLines(), (QStringList{path, QStringLiteral("[isolate-node][20]")}));
    }

    void databasePickerThroughTheTool()
    {
        useStandIn();
        const QString path = m_dir.path() + QStringLiteral("/dbsite");
        auto site = test::makeSite(QStringLiteral("dbsite"), path);
        // The script reads this variable on each run, so changing it between two submits changes
        // the answer without rewriting the script.
        qputenv("ZENK_STANDIN_DBUSE", R"({"error":"Access denied for user"})");
        SiteDatabasePicker picker({}, path, QStringLiteral("dbsite"), QStringLiteral("alpha"), {});
        picker.loadDatabases();
        QVERIFY(test::waitFor([&] { return !picker.loading(); }));
        QCOMPARE(picker.databaseList(), (QStringList{QStringLiteral("alpha"), QStringLiteral("beta")}));
        QCOMPARE(picker.choice(), QStringLiteral("alpha"));
        // The marker stands for "create a new one" in the list of choices; the typed name then
        // counts, and the call gains --create.
        picker.setChoice(SiteDatabasePicker::newDatabaseMarker);
        picker.setNewName(QStringLiteral("gamma"));
        QSignalSpy changed(&picker, &SiteDatabasePicker::databaseChanged);
        picker.submit();
        QVERIFY(picker.working());
        QVERIFY(test::waitFor([&] { return !picker.working(); }));
        QCOMPARE(picker.actionErrorText(), QStringLiteral("Access denied for user"));
        // The tool exited with 0, yet its JSON error must count as a failure, so no change is
        // announced.
        QCOMPARE(changed.count(), 0);
        // The lone "--" ends the options, so a database name starting with a dash cannot be read
        // as one.
        QVERIFY(logLines().contains(QStringLiteral("[db:use][--json][--create][--][gamma][") + path + QStringLiteral("]")));

        qputenv("ZENK_STANDIN_DBUSE", R"({"success":true})");
        picker.setChoice(QStringLiteral("beta"));
        picker.submit();
        QVERIFY(picker.actionErrorText().isEmpty()); // cleared when confirming again
        QVERIFY(changed.wait(10000));
        // An existing database is chosen without --create; otherwise the call has the same shape
        // as the one for "gamma".
        QVERIFY(logLines().contains(QStringLiteral("[db:use][--json][--][beta][") + path + QStringLiteral("]")));
    }

    // The site starts on SQLite with no current database, and the picker is offered a PostgreSQL
    // server. Submitting has to create the database there first and then rewrite the site's .env.
    void databasePickerMovesTheSiteToAnotherServer()
    {
        useStandIn();
        const QString path = m_dir.path() + QStringLiteral("/moving");
        test::mustWriteFile(path + QStringLiteral("/.env"), "APP_NAME=moving\nDB_CONNECTION=sqlite\n");
        SiteServiceRecord pg;
        pg.id = QStringLiteral("0F0F0F0F-0000-4000-8000-000000000001");
        pg.type = QStringLiteral("postgresql");
        pg.name = QStringLiteral("PostgreSQL (16)");
        pg.port = QStringLiteral("5433");
        // The snippet is built from the same type and port as the record, so port 5433 is what
        // must turn up in .env at the end.
        pg.environmentVariables = SiteServiceRecord::snippet(pg.type, pg.port);
        SiteDatabasePicker picker({pg}, path, QStringLiteral("moving"), std::nullopt, {pg});
        picker.loadDatabases();
        QVERIFY(test::waitFor([&] { return !picker.loading(); }));
        QVERIFY(picker.choosingNew());
        // With no current database the proposed name comes from the site, here "moving".
        QCOMPARE(picker.newName(), QStringLiteral("moving"));
        QSignalSpy changed(&picker, &SiteDatabasePicker::databaseChanged);
        picker.submit();
        QVERIFY(changed.wait(10000));
        bool created = false;
        // Only the start and the end of the db:create line are pinned; the connection arguments
        // between them can change without breaking this test.
        for (const QString &line : logLines())
            created = created || (line.startsWith(QStringLiteral("[db:create][--json]"))
                                  && line.endsWith(QStringLiteral("[--][moving][") + path + QStringLiteral("]")));
        QVERIFY2(created, qPrintable(logLines().join(QLatin1Char('\n'))));
        const QByteArray env = test::fileContents(path + QStringLiteral("/.env"));
        QVERIFY2(env.contains("DB_CONNECTION=pgsql") && env.contains("DB_PORT=5433") && env.contains("DB_DATABASE=moving"), env.constData());
        QVERIFY(env.contains("APP_NAME=moving"));
    }

    void faviconUrlInHtml_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("expected"); // "-" none
        // Covers upper-case tags, single quotes, spaces around the equals sign and a rel with two
        // words, after a stylesheet link that must not match.
        QTest::newRow("icon first") << "<link rel=\"stylesheet\" href=\"/a.css\"><LINK REL='Shortcut Icon' HREF = '/i.png'>" << "http://x.test/i.png";
        QTest::newRow("apple touch only") << "<link rel=\"apple-touch-icon\" href=\"/t.png\">" << "http://x.test/t.png";
        QTest::newRow("non-apple preferred") << "<link rel=\"apple-touch-icon\" href=\"/t.png\"><link rel=icon href=/f.svg>" << "http://x.test/f.svg";
        // A blank href does not end the search. The relative "b.ico" resolves against /dir/page,
        // which gives /dir/b.ico and not /b.ico.
        QTest::newRow("empty href skipped") << "<link rel=\"icon\" href=\"  \"><link rel=\"icon\" href=\"b.ico\">" << "http://x.test/dir/b.ico";
        QTest::newRow("none") << "<p>no links</p>" << "-";
        // 65536 spaces are exactly 64 × 1024 characters, so the link begins just past the limit
        // and must not be found.
        QTest::newRow("beyond the first 64 KiB") << QString(65536, QLatin1Char(' ')) + "<link rel=icon href=/late.png>" << "-";
    }
    void faviconUrlInHtml()
    {
        QFETCH(QString, html);
        QFETCH(QString, expected);
        // No icon comes back as an empty optional, which is mapped to "-" to fit the string
        // column.
        QCOMPARE(faviconURL(html, QUrl(QStringLiteral("http://x.test/dir/page"))).value_or(QStringLiteral("-")), expected);
    }

    // Walks from the candidate list to the decoded image and then to the memory cache. The page's
    // own link comes first, followed by the two default paths.
    void faviconCandidatesAndCaches()
    {
        test::LoopbackHttpServer server;
        server.answer("/", {200, "text/html; charset=utf-8", "<html><head><link rel=\"icon\" href=\"/i.png\"></head></html>", 0});
        server.answer("/i.png", {200, "image/png", pngBytes(), 0});
        SiteFaviconStore store;
        auto site = test::makeSite(QStringLiteral("fav"), m_dir.path() + QStringLiteral("/fav"), server.base() + QStringLiteral("/"));
        QStringList candidates;
        bool got = false;
        store.candidateURLs(*site, [&](QStringList list) {
            candidates = list;
            got = true;
        });
        QVERIFY(test::waitFor([&] { return got; }));
        QCOMPARE(candidates, (QStringList{server.base() + "/i.png", server.base() + "/favicon.ico", server.base() + "/favicon.svg"}));
        std::optional<QImage> image;
        got = false;
        store.favicon(*site, [&](std::optional<QImage> i) {
            image = i;
            got = true;
        });
        QVERIFY(test::waitFor([&] { return got; }));
        QVERIFY(image && image->width() == 16);
        // The count is taken after the first lookup is complete, so equality below means that the
        // second one sent no request at all.
        const int requests = server.requests().size();
        got = false;
        // got is checked without running the event loop, so the callback has to fire inside this
        // call. The capture by reference relies on that or on a wait before the scope ends.
        store.favicon(*site, [&](std::optional<QImage> i) { got = i.has_value(); });
        QVERIFY(got); // from memory, at once
        QCOMPARE(server.requests().size(), requests);
        for (const auto &r : server.requests()) {
            QCOMPARE(r.headers.value("user-agent"), QByteArray("ZenkApplications"));
            QCOMPARE(r.headers.value("x-zenk-internal"), QByteArray("1"));
        }
    }

    void faviconErrorPagesAreNoImages()
    {
        test::LoopbackHttpServer server;
        server.answer("/", {200, "text/html", "<link rel=icon href=/favicon.ico>", 0});
        // /favicon.ico and /favicon.svg answer the fixture's 404 HTML page.
        SiteFaviconStore store;
        auto site = test::makeSite(QStringLiteral("nofav"), m_dir.path() + QStringLiteral("/nofav"), server.base());
        QStringList candidates;
        bool got = false;
        store.candidateURLs(*site, [&](QStringList list) {
            candidates = list;
            got = true;
        });
        QVERIFY(test::waitFor([&] { return got; }));
        // The page links to /favicon.ico, which is also a default candidate. It must be listed
        // once, leaving two entries and not three.
        QCOMPARE(candidates.size(), 2);
        bool done = false;
        std::optional<QImage> image;
        store.favicon(*site, [&](std::optional<QImage> i) {
            image = i;
            done = true;
        });
        QVERIFY(test::waitFor([&] { return done; }));
        QVERIFY(!image);
        QCOMPARE(server.count("/"), 1); // the candidate list is kept
        QCOMPARE(server.count("/favicon.ico"), 1);
        QCOMPARE(server.count("/favicon.svg"), 1);

        // An address that is no URL is answered inside the call, with an empty list. The list
        // still holds two entries from before, so its being empty shows that the callback replaced
        // it.
        auto broken = test::makeSite(QStringLiteral("b"), m_dir.path() + QStringLiteral("/b"), QStringLiteral("not a url"));
        got = false;
        store.candidateURLs(*broken, [&](QStringList list) {
            candidates = list;
            got = true;
        });
        QVERIFY(got);
        QVERIFY(candidates.isEmpty());
    }

    void faviconTileInitial_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initial");
        QTest::newRow("lower-case name") << "blog" << "B";
        QTest::newRow("digit") << "3shop" << "3";
        QTest::newRow("accented letter") << QString::fromUtf8("\xc3\xa9t\xc3\xa9") << QString::fromUtf8("\xc3\x89");
        // Such a letter takes two QChars in a QString. Taking just the first would cut it in half,
        // so the initial has to be picked and upper-cased by code point.
        QTest::newRow("letter outside the basic plane") << QString::fromUtf8("\xf0\x90\x90\xa8x") << QString::fromUtf8("\xf0\x90\x90\x80");
        QTest::newRow("empty name") << "" << "";
    }

    void faviconTileInitial()
    {
        QFETCH(QString, name);
        QFETCH(QString, initial);
        QCOMPARE(SiteFaviconViewModel::initialFor(name), initial);
    }

    // Creating a tile costs no request; load() starts the lookup, and changed fires once, when the
    // icon arrives.
    void faviconTileShowsTheIconOnceFound()
    {
        test::LoopbackHttpServer server;
        server.answer("/", {200, "text/html", "<link rel=icon href=/i.png>", 0});
        server.answer("/i.png", {200, "image/png", pngBytes(), 0});
        SiteFaviconStore store;
        auto site = test::makeSite(QStringLiteral("blog"), m_dir.path() + QStringLiteral("/tile"), server.base() + "/");
        SiteFaviconViewModel tile(site, &store);
        QSignalSpy changed(&tile, &SiteFaviconViewModel::changed);
        QCOMPARE(tile.initial(), QStringLiteral("B"));
        QVERIFY(!tile.hasImage());
        QCOMPARE(server.requests().size(), 0); // nothing is asked before the tile loads
        tile.load();
        QTRY_VERIFY(tile.hasImage());
        QCOMPARE(tile.image()->width(), 16);
        QCOMPARE(changed.count(), 1);
        // Loading again asks nothing more; a second tile for the site is served from memory.
        const int requests = server.requests().size();
        tile.load();
        SiteFaviconViewModel again(site, &store);
        again.load();
        // Checked right after load() with no waiting, so the store must have delivered the image
        // within that call.
        QVERIFY(again.hasImage());
        QCOMPARE(server.requests().size(), requests);
    }

    void faviconTileKeepsTheInitialWithoutIcon()
    {
        test::LoopbackHttpServer server; // every path answers a 404 page
        SiteFaviconStore store;
        auto site = test::makeSite(QStringLiteral("docs"), m_dir.path() + QStringLiteral("/noicon"), server.base());
        SiteFaviconViewModel tile(site, &store);
        QSignalSpy changed(&tile, &SiteFaviconViewModel::changed);
        tile.load();
        // The candidates are tried in order, /favicon.ico before /favicon.svg, so a request for
        // the second means that the first has already failed.
        QTRY_COMPARE(server.count("/favicon.svg"), 1); // the last candidate was tried
        // The server counts a request before the tile has handled the answer. This pause runs the
        // event loop, so a wrong image or signal would have time to appear before the checks that
        // expect none.
        QTest::qWait(50);
        QVERIFY(!tile.hasImage());
        QCOMPARE(tile.initial(), QStringLiteral("D"));
        QCOMPARE(changed.count(), 0);

        // Without a store nothing is looked up.
        SiteFaviconViewModel offline(site, nullptr);
        offline.load();
        QVERIFY(!offline.hasImage());
        // Still the one page request of the first tile, so the tile without a store has not
        // reached the server.
        QCOMPARE(server.count("/"), 1);
    }

    // The tile is destroyed while its icon is still on the way, so the late answer must not reach
    // into the dead object.
    void faviconTileGoneBeforeTheAnswer()
    {
        test::LoopbackHttpServer server;
        server.answer("/", {200, "text/html", "<link rel=icon href=/slow.png>", 0});
        server.answer("/slow.png", {200, "image/png", pngBytes(), 150});
        SiteFaviconStore store;
        auto site = test::makeSite(QStringLiteral("slow"), m_dir.path() + QStringLiteral("/slow"), server.base() + "/");
        {
            SiteFaviconViewModel tile(site, &store);
            tile.load();
            // Waiting until the server has seen the icon request makes sure that the tile goes out
            // of scope during that request and not before it was sent. The store is declared
            // outside the block and outlives the tile.
            QTRY_COMPARE(server.count("/slow.png"), 1);
        }
        // The store still finishes and keeps the icon; the dropped tile is not touched.
        bool done = false;
        // The store must still be able to hand out the icon to a new caller, whether the first
        // request has ended by now or not.
        store.favicon(*site, [&](std::optional<QImage> image) { done = image.has_value(); });
        QTRY_VERIFY(done);
    }
};

int main(int argc, char **argv)
{
    // Qt reads this variable when the application object is constructed, so it has to be set
    // before that. The offscreen platform lets the image code run on machines without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ToolTests tests;
    // qExec returns the number of failed tests, so the process exits with 0 only if all of them
    // passed.
    return QTest::qExec(&tests, argc, argv);
}

#include "tst_inspector_tool.moc"
