// Scripts driving the running application over the session bus: bin/Zenk as the test
// user with the real helper as root, nginx, dnsmasq and PHP-FPM on test ports, a parked
// site, the optional-service catalogue from the loopback stand-in, and every call made
// as a script makes it, with gdbus.

#include "../runtimes/StandinServer.h"
#include "core/Paths.h"
#include "tests/support/HelperProcess.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestProcesses.h"
#include "tests/support/TestSupport.h"
#include "tests/support/e2e/AppProcess.h"
#include "tests/support/e2e/RunSetup.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonArray>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QRegularExpression>
#include <QTest>

#include <optional>

using namespace zenk;

namespace {

// The README and the pages of docs/ it links to, one after the other.
QString readmeAndDocs()
{
    QStringList files{QStringLiteral(ZENK_SOURCE_DIR "/README.md")};
    const QDir docs(QStringLiteral(ZENK_SOURCE_DIR "/docs"));
    for (const QString& name : docs.entryList({QStringLiteral("*.md")}, QDir::Files, QDir::Name))
        files << docs.filePath(name);
    QString text;
    for (const QString& path : std::as_const(files)) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(file.readAll()) + u'\n';
    }
    return text;
}

} // namespace

class E2eScriptingTest : public QObject {
    Q_OBJECT

private:
    test::HelperProcess m_helper;
    test::AppProcess m_app;
    test::RunPorts m_ports;
    StandinServer m_catalogue;
    QString m_sites;  // the parked folder

    QString diagnostics() { return m_app.diagnostics(20000) + "\nhelper:\n" + m_helper.output(); }

    // One call as a script makes it; the reply as gdbus prints it, or its error.
    test::ProgramOutput call(const QString& method, const QStringList& arguments = {}, int timeoutSeconds = 60)
    {
        QStringList argv{"call", "--session", "--timeout", QString::number(timeoutSeconds), "--dest", "dev.zenk.Zenk",
                         "--object-path", "/dev/zenk/Zenk", "--method", "dev.zenk.Zenk." + method};
        return test::runProgram("gdbus", argv + arguments, {}, (timeoutSeconds + 10) * 1000);
    }

    QString serviceStatus(const QString& name)
    {
        return test::serviceStatus(test::jsonBody(test::fetchCli(m_ports.api, "/cli/status").text), name);
    }

    QString page(const QString& path = "/") { return test::fetch(QString("http://demo.test:%1%2").arg(m_ports.http).arg(path)).text; }

    // The dumps the API lists for the command-line tool (all sites), as it answers.
    QString listedDumps() { return QString::fromUtf8(test::fetchCli(m_ports.api, "/cli/dumps").text); }

    // The application's store of dump records, read and written from the test.
    QString m_storeError;
    std::optional<QSqlQuery> storeQuery(const QString& text)
    {
        const QString name = QStringLiteral("dump-records");
        QSqlDatabase db = QSqlDatabase::contains(name) ? QSqlDatabase::database(name)
                                                        : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(Paths::baseDir() + QStringLiteral("/ZenkCoreData.sqlite"));
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        if (!db.isOpen() && !db.open()) {
            m_storeError = db.lastError().text();
            return std::nullopt;
        }
        QSqlQuery query(db);
        if (!query.exec(text)) {
            m_storeError = query.lastError().text();
            return std::nullopt;
        }
        return query;
    }
    bool storeDumpRecord(const QString& content)
    {
        return storeQuery(QStringLiteral("INSERT INTO CDDump (content, date, dump_id, site_name) VALUES ('%1', 0, 'older', 'demo')")
                              .arg(content)).has_value();
    }
    int dumpRecords()
    {
        auto query = storeQuery(QStringLiteral("SELECT COUNT(*) FROM CDDump"));
        return query && query->next() ? query->value(0).toInt() : -1;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"), "the test needs a session bus");
        const auto helper = test::startHelperAsRoot(
            m_helper, {test::AppProcess::executable(), "nginx", "dnsmasq", "php-fpm8.2", "php8.2", "curl", "gdbus", "busctl", "bash",
                       "redis-server"});
        QVERIFY2(helper, helper ? "" : qPrintable(helper.error()));
        QVERIFY2(m_catalogue.start(), qPrintable(m_catalogue.error()));
        qputenv("ZENK_SERVICES_URL", m_catalogue.baseUrl().toUtf8());
        // The PHP builds too come from the stand-in, which has 8.2's only.
        qputenv("ZENK_PHP_DOWNLOAD_URL", m_catalogue.baseUrl().toUtf8());
        qputenv("ZENK_PHP_UPDATE_API_URL", m_catalogue.baseUrl().toUtf8());

        m_ports = test::useFreePorts();
        m_sites = test::parkDemoSite("<?php\n$said = isset($_GET['dump']) && function_exists('dump') ? dump('said by the page') : null;\n"
                                     "echo 'Hello from demo on PHP ', PHP_VERSION;");
        QVERIFY(!m_sites.isEmpty());
        QVERIFY2(m_app.start(), qPrintable(m_app.errorString()));
        QVERIFY2(test::waitFor([&] { return serviceStatus("Nginx") == "active" && serviceStatus("FPM-8.2") == "active"
                                            && page().contains("Hello from demo"); }, 60000),
                 qPrintable(diagnostics()));
    }

    void getSitesListsTheParkedSite()
    {
        const test::ProgramOutput reply = call("GetSites");
        QVERIFY2(reply.exitCode == 0, reply.text.constData());
        QVERIFY2(reply.text.contains("\"site\":\"demo\""), reply.text.constData());
        QVERIFY(reply.text.contains("\"phpVersion\":\"8.2\""));
    }

    void aMissingParameterIsError10()
    {
        const test::ProgramOutput reply = call("StartService", {""});
        QVERIFY(reply.exitCode != 0);
        QVERIFY2(reply.text.contains("dev.zenk.Zenk.Error10"), reply.text.constData());
        QVERIFY(reply.text.contains("Parameter missing. You have to specify which service to start"));
    }

    void stopAndStartNginx()
    {
        QCOMPARE(call("StopService", {"Nginx"}).exitCode, 0);
        QVERIFY2(test::waitFor([&] { return serviceStatus("Nginx") != "active"; }, 15000), qPrintable(diagnostics()));
        QVERIFY(!page().contains("Hello from demo"));
        // Starting again: the helper's notice marks it active once its process runs.
        QCOMPARE(call("StartService", {"Nginx"}).exitCode, 0);
        QVERIFY2(test::waitFor([&] { return serviceStatus("Nginx") == "active" && page().contains("Hello from demo"); }, 30000),
                 qPrintable(diagnostics()));
    }

    void aDumpSessionCollectsThePagesDumps()
    {
        QCOMPARE(call("StartDumpSession").exitCode, 0);
        // Capture restarts the pools; the page's dump reaches the session once it serves again.
        QVERIFY2(test::waitFor([&] {
            page("/?dump=1");
            const test::ProgramOutput stop = call("StopDumpSession");
            if (stop.text.contains("said by the page"))
                return true;
            call("StartDumpSession");
            return false;
        }, 60000), qPrintable(diagnostics()));
        // Closed: a second stop has nothing.
        QCOMPARE(call("StopDumpSession").text.trimmed(), QByteArray("('[]',)"));
    }

    // A clear empties what the application holds (its dump records, and the dumps the API
    // lists) and leaves an open session's payloads in place.
    void clearDumpsEmptiesTheStoreAndKeepsTheSession()
    {
        QCOMPARE(call("StartDumpSession").exitCode, 0);
        QVERIFY2(test::waitFor([&] {
            page("/?dump=1");
            return listedDumps().contains("said by the page");
        }, 60000), qPrintable(listedDumps() + diagnostics()));
        // A record of an earlier run in the application's store, written beside its own connection.
        QVERIFY2(storeDumpRecord("an older dump"), qPrintable(m_storeError));
        QCOMPARE(dumpRecords(), 1);

        const test::ProgramOutput cleared = call("ClearDumps");
        QVERIFY2(cleared.exitCode == 0, cleared.text.constData());
        QCOMPARE(cleared.text.trimmed(), QByteArray("()"));
        QVERIFY2(test::waitFor([&] { return dumpRecords() == 0 && !listedDumps().contains("said by the page"); }, 15000),
                 qPrintable(QStringLiteral("records: %1\n").arg(dumpRecords()) + listedDumps() + diagnostics()));
        QVERIFY2(test::jsonBody(test::fetchCli(m_ports.api, "/cli/dumps").text).value("dumps").toArray().isEmpty(),
                 qPrintable(listedDumps()));

        const test::ProgramOutput stopped = call("StopDumpSession");
        QVERIFY2(stopped.text.contains("said by the page"), stopped.text.constData());
    }

    // Last of the site's checks: a secured site sends its http visitors to https.
    void secureAnswersAfterTheToolAndTheSiteServesHttps()
    {
        const test::ProgramOutput reply = call("PerformSiteAction", {"demo", "{'action': <'secure'>}"}, 120);
        QVERIFY2(reply.exitCode == 0, qPrintable(reply.text + diagnostics()));
        QCOMPARE(reply.text.trimmed(), QByteArray("('true',)"));
        const auto https = [&] {
            return test::fetch(QString("https://demo.test:%1/").arg(m_ports.https), {"-k"}).text.contains("Hello from demo");
        };
        QVERIFY2(test::waitFor(https, 30000), qPrintable(diagnostics()));
        // The site a script worked on is the last used one.
        const test::ProgramOutput recent = call("GetRecentSite");
        QVERIFY2(recent.text.contains("\"site\":\"demo\""), recent.text.constData());
    }

    // What scripts ask of the machine is what the machine has: the answers agree with
    // each other and with the files, and reading the sites leaves nothing in the log.
    void answersAgreeWithTheMachine()
    {
        // The distribution's PHP 8.2 serves the site: both answers call it installed.
        const test::ProgramOutput one = call("GetInstalledPHPVersion", {"8.2"});
        QVERIFY2(one.text.contains("'status': <'installed'>"), one.text.constData());
        const test::ProgramOutput all = call("GetPHPVersions");
        QVERIFY2(all.text.contains("'cycle': <'8.2'>, 'installed': <'true'>"), all.text.constData());
        QVERIFY2(all.text.contains("'cycle': <'8.6'>, 'installed': <'false'>"), all.text.constData());

        // No nvm has installed any Node in the test's home: the list is empty.
        const test::ProgramOutput node = call("GetInstalledNodeVersions", {}, 120);
        QVERIFY2(node.exitCode == 0, node.text.constData());
        QVERIFY2(node.text.contains("'versions': <@aa{sv} []>"), node.text.constData());

        QCOMPARE(call("GetConfigurationValue", {"tld"}).text.trimmed(), QByteArray("('test',)"));
        const test::ProgramOutput unknown = call("GetConfigurationValue", {"ApiPort"});
        QVERIFY2(unknown.exitCode != 0 && unknown.text.contains("dev.zenk.Zenk.Error10")
                     && unknown.text.contains("Unknown configuration key"),
                 unknown.text.constData());
        const test::ProgramOutput state = call("GetAppStateValue", {"studio"});
        QVERIFY2(state.text.contains("the only one is keepDumpsOnTop"), state.text.constData());
        QVERIFY(!state.text.contains("Optional<Any>"));

        const qsizetype logged = m_app.output().size();
        QVERIFY(call("GetSites").text.contains("\"site\":\"demo\""));
        QTest::qWait(500);
        const QByteArray after = m_app.output().mid(logged);
        QVERIFY2(!after.contains("sites.plist") && !after.contains("site configurations"), after.constData());
    }

    // Installing a version the download host cannot give says why and adds no pool.
    void aFailedPhpInstallAddsNothing()
    {
        const test::ProgramOutput reply = call("InstallPHPVersion", {"8.3"}, 120);
        QVERIFY2(reply.exitCode != 0 && reply.text.contains("dev.zenk.Zenk.Error10")
                     && reply.text.contains("couldn't install PHP 8.3"),
                 reply.text.constData());
        QTest::qWait(1000);
        QCOMPARE(serviceStatus("FPM-8.3"), QStringLiteral("<missing>"));
    }

    void anOptionalServiceFromTheCatalogue()
    {
        const QString port = QString::number(test::freePort());
        const test::ProgramOutput installed = call(
            "InstallService", {"redis", QString("{'version': <'7.0'>, 'port': <'%1'>, 'name': <'Cache'>}").arg(port)}, 300);
        QVERIFY2(installed.exitCode == 0, qPrintable(installed.text + diagnostics()));
        QVERIFY2(installed.text.contains("'installation_status': <'installed'>"), installed.text.constData());
        QVERIFY(installed.text.contains("'port': <'" + port.toUtf8() + "'>"));

        const test::ProgramOutput started = call("StartExtraService", {"Cache (7.0)"});
        QVERIFY2(started.exitCode == 0, started.text.constData());
        QVERIFY2(test::waitFor([&] { return test::waitForPort(port.toUShort(), 500); }, 30000), qPrintable(diagnostics()));
        // Its own listener is no conflict.
        QVERIFY(test::waitFor([&] { return call("StartExtraService", {"Cache (7.0)"}).text.contains("'running'"); }, 15000));

        const test::ProgramOutput deleted = call("DeleteService", {"Cache (7.0)"});
        QVERIFY2(deleted.text.contains("'status': <'deleted'>"), deleted.text.constData());
        QVERIFY(!call("ListInstalledServices").text.contains("Cache (7.0)"));
        QVERIFY2(test::waitFor([&] { return !test::waitForPort(port.toUShort(), 200); }, 30000), qPrintable(diagnostics()));
    }

    // Every command the scripting page of the docs shows, run as written (with a shell),
    // against this instance: the examples work as they read. The site "blog" is parked
    // beside "demo"; curl reaches it through nginx's test port as its proxy.
    void theReadmesScriptExamplesRun()
    {
        QFile page(QStringLiteral(ZENK_SOURCE_DIR "/docs/dbus.md"));
        QVERIFY(page.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(page.readAll());
        const qsizetype section = text.indexOf("# Driving Zenk from scripts (D-Bus)");
        QVERIFY(section >= 0);
        const qsizetype start = text.indexOf("```sh\n", section);
        const qsizetype end = text.indexOf("\n```", start + 6);
        QVERIFY(start > 0 && end > start);
        QStringList commands;
        QString pending;
        for (const QString& line : text.mid(start + 6, end - start - 6).split('\n')) {
            if (line.trimmed().startsWith('#') || line.trimmed().isEmpty())
                continue;
            pending += line.endsWith('\\') ? line.chopped(1) : line;
            if (!line.endsWith('\\')) {
                commands << pending;
                pending.clear();
            }
        }
        QVERIFY2(commands.size() >= 10, qPrintable(commands.join('\n')));

        QVERIFY(test::writeFile(m_sites + "/blog/index.php", "<?php dump('from the blog'); echo 'Hello from blog';"));
        QVERIFY2(test::waitFor([&] { return call("GetSites").text.contains("\"site\":\"blog\""); }, 10000),
                 qPrintable(diagnostics()));
        const QString prefix = QString("export http_proxy=http://127.0.0.1:%1; ").arg(m_ports.http);
        QMap<QString, QByteArray> replies;
        for (const QString& command : commands) {
            const test::ProgramOutput run = test::runProgram("bash", {"-c", prefix + command}, {}, 660000);
            QVERIFY2(run.exitCode == 0, qPrintable(command + "\n" + QString::fromUtf8(run.text) + diagnostics()));
            replies.insert(command, run.text);
        }
        const auto replyOf = [&](const QString& part) {
            for (auto it = replies.cbegin(); it != replies.cend(); ++it)
                if (it.key().contains(part))
                    return it.value();
            return QByteArray();
        };
        QVERIFY(replyOf("GetSites").contains("\"site\":\"blog\""));
        QCOMPARE(replyOf("GetConfigurationValue apiPort").trimmed(), QByteArray("('%1',)").replace("%1", QByteArray::number(m_ports.api)));
        QCOMPARE(replyOf("'isolate'").trimmed(), QByteArray("('true',)"));
        QVERIFY(replyOf("InstallService redis").contains("'installation_status': <'installed'>"));
        QVERIFY2(test::waitFor([&] { return serviceStatus("Nginx") == "active"; }, 30000), qPrintable(diagnostics()));
        QFile isolated(Paths::baseDir() + "/config/kestro/Nginx/blog.test");
        QVERIFY(isolated.open(QIODevice::ReadOnly));
        QVERIFY(isolated.readAll().startsWith("# ISOLATED_PHP_VERSION=82"));
        call("DeleteService", {"Cache (7.0)"});
    }

    // Every configuration key the README and its docs name as a key of config/zenk.json,
    // read through GetConfigurationValue from this instance as they say it answers: the ports
    // this run wrote there, the sites' domain, the capture switch, and a value that is no
    // text (the insights thresholds) as error 11. The Zenk.conf keys the README's table
    // names for the ports are the ones this instance serves on.
    void theReadmesSettingsKeysRun()
    {
        const QString text = readmeAndDocs();
        QVERIFY(text.contains("config/zenk.json"));
        QStringList keys;
        static const QRegularExpression key(QStringLiteral("`([a-z][A-Za-z]*)`"));
        for (const QString& line : text.split('\n')) {
            if (!line.contains("config/zenk.json"))
                continue;
            for (auto it = key.globalMatch(line); it.hasNext();) {
                const QString name = it.next().captured(1);
                if (!keys.contains(name))
                    keys << name;
            }
        }
        for (const char* expected : {"dumps", "tld", "insights", "smtpPort"})
            QVERIFY2(keys.contains(expected), qPrintable(keys.join(' ')));

        QFile config(Paths::baseDir() + "/config/zenk.json");
        QVERIFY(config.open(QIODevice::ReadOnly));
        const QJsonObject written = QJsonDocument::fromJson(config.readAll()).object();
        const QMap<QString, QByteArray> expectedText{
            {"tld", "test"},
            {"smtpPort", QByteArray::number(m_ports.smtp)},
            {"apiPort", QByteArray::number(m_ports.api)},
            {"dumps", written.value("dumps").toBool() ? "true" : "false"},
        };
        // Records of their own, which text cannot carry.
        const QStringList records{"insights"};
        for (const QString& name : keys) {
            const test::ProgramOutput reply = call("GetConfigurationValue", {name});
            if (records.contains(name)) {
                QVERIFY2(reply.exitCode != 0 && reply.text.contains("dev.zenk.Zenk.Error11"),
                         qPrintable(name + ": " + QString::fromUtf8(reply.text)));
                continue;
            }
            QVERIFY2(reply.exitCode == 0, qPrintable(name + ": " + QString::fromUtf8(reply.text)));
            QVERIFY2(expectedText.contains(name), qPrintable("no expected answer for the README's key " + name));
            QCOMPARE(reply.text.trimmed(), "('" + expectedText.value(name) + "',)");
        }

        // The port keys of Zenk.conf the README's table names, as this run set them.
        const qsizetype table = text.indexOf("| key in Zenk.conf |");
        QVERIFY(table > 0);
        const QString rows = text.mid(table, text.indexOf("\n\n", table) - table);
        for (const char* portKey : {"zenk_http_port", "zenk_https_port", "zenk_dns_port"})
            QVERIFY2(rows.contains(QStringLiteral("`%1`").arg(portKey)), portKey);
        // The site is secured by now: its plain address answers with the way to https.
        const test::ProgramOutput plain = test::fetch(QString("http://demo.test:%1/").arg(m_ports.http), {"-i"});
        QVERIFY2(plain.text.startsWith("HTTP/1.1 30") && plain.text.contains("https://demo.test"), plain.text.constData());
        QVERIFY2(test::waitFor([&] {
                     return test::fetch(QString("https://demo.test:%1/").arg(m_ports.https), {"-k"}).text.contains("Hello from demo");
                 }, 30000),
                 qPrintable(diagnostics()));
    }

    // The command-line tool's commands the table of its docs page names, run against this
    // instance: each exists with its usage, and the ones that only read answer.
    void theReadmesZenkCommandsRun()
    {
        QFile readme(QStringLiteral(ZENK_SOURCE_DIR "/docs/zenk-command.md"));
        QVERIFY(readme.open(QIODevice::ReadOnly));
        QStringList names;
        static const QRegularExpression command(QStringLiteral("`zenk ([a-z:-]+)|/ `([a-z]+:[a-z]+)"));
        for (const QString& line : QString::fromUtf8(readme.readAll()).split('\n')) {
            if (!line.startsWith("| `zenk "))
                continue;
            const QString first = line.section('|', 1, 1);
            for (auto it = command.globalMatch(first); it.hasNext();) {
                const auto m = it.next();
                const QString name = m.captured(1).isEmpty() ? m.captured(2) : m.captured(1);
                if (!names.contains(name))
                    names << name;
            }
        }
        for (const char* expected : {"park", "paths", "links", "parked", "link", "isolate-node", "db:list", "mcp:uninstall", "mail:delete"})
            QVERIFY2(names.contains(expected), qPrintable(names.join(' ')));
        const QString tool = Paths::baseDir() + "/bin/zenk";
        for (const QString& name : names) {
            const test::ProgramOutput help = test::runProgram(tool, {name, "--help"});
            QVERIFY2(help.exitCode == 0 && help.text.startsWith("Usage: zenk " + name.toUtf8()), qPrintable(name + ": " + help.text));
        }
        const QString demo = m_sites + "/demo";
        const QList<QStringList> reads{{"paths"}, {"parked"}, {"links"}, {"site-information", demo},
                                       {"insights:capture"}, {"insights:list"}, {"site:error"},
                                       {"mail:list"}, {"mail:mailboxes"}, {"mcp:status", "--json"}};
        for (const QStringList& arguments : reads) {
            const test::ProgramOutput run = test::runProgram(tool, arguments, demo);
            QVERIFY2(run.exitCode == 0, qPrintable(arguments.join(' ') + ": " + run.text));
            QVERIFY2(!run.text.contains("sites.plist"), qPrintable(arguments.join(' ') + ": " + run.text));
        }
        QVERIFY(test::runProgram(tool, {"parked"}, demo).text.contains("://demo.test"));
    }

    void cleanupTestCase()
    {
        QSqlDatabase::removeDatabase(QStringLiteral("dump-records"));
        m_app.quit(30000);
        m_app.kill(5000);
        m_helper.stop();
        for (qint64 pid : test::processesOfBase(Paths::baseDir())) {
            const QStringList kill = test::rootCommand({"kill", "-9", QString::number(pid)});
            test::runProgram(kill.first(), kill.mid(1), {}, 10000);
        }
    }
};

QTEST_GUILESS_MAIN(E2eScriptingTest)
#include "tst_e2e_scripting.moc"
