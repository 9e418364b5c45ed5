// The start-up's configuration tree, its templates and the helper installation, on a
// temporary base folder whose path contains a space.

#include "FakeStartup.h"
#include "StdoutCapture.h"

#include "core/Paths.h"
#include "core/UserDefaults.h"
#include "core/ZenkConfig.h"
#include "startup/StudioBadgeMode.h"
#include "startup/Zenk.h"
#include "services/Fpm.h"
#include "sites/KestroConfig.h"
#include "tests/support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zenk;

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    file.write(bytes);
}

struct FileState {
    qint64 modified = 0;
    QByteArray hash;
    bool operator==(const FileState&) const = default;
};

QStringList filesUnderBase()
{
    QStringList files;
    QDirIterator it(Paths::baseDir(), QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    return files;
}

// Dates every file under the base folder back to 2001, so any write shows in its time.
void ageFiles()
{
    for (const QString& path : filesUnderBase()) {
        const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
        ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW);
    }
}

// Every file under the base folder: when it was last written, and its content.
QMap<QString, FileState> snapshot()
{
    QMap<QString, FileState> files;
    for (const QString& path : filesUnderBase()) {
        struct stat info {};
        ::lstat(QFile::encodeName(path).constData(), &info);
        files.insert(path.mid(Paths::baseDir().size() + 1),
                     {qint64(info.st_mtim.tv_sec), QCryptographicHash::hash(readAll(path), QCryptographicHash::Sha256)});
    }
    return files;
}

struct ProcessResult {
    int exitCode = -1;
    QByteArray output;
};

ProcessResult run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return {-1, "could not start " + program.toUtf8()};
    process.waitForFinished(60000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAll()};
}

QString requireProgram(const QString& name)
{
    const QString path = QStandardPaths::findExecutable(name, {"/usr/sbin", "/usr/bin", "/sbin", "/bin"});
    return path;
}

} // namespace

class StartupTest : public QObject {
    Q_OBJECT

public:
    StartupTest()
    {
        // The base folder's path has a blank in it, as on the original platform.
        const QString data = qEnvironmentVariable("XDG_DATA_HOME", QDir::tempPath()) + "/Application Support";
        QDir().mkpath(data);
        qputenv("XDG_DATA_HOME", data.toUtf8());
    }

private:
    std::shared_ptr<FakeHelperInstallation> m_installation;
    std::shared_ptr<RecordingUi> m_ui;

    QString base() const { return Paths::baseDir(); }
    QString config(const QString& relative) const { return base() + "/config/" + relative; }

    // A widget version installed as the widget updater leaves it, and the configuration
    // pointing at it. Returns the version's folder.
    QString installWidget(const QString& version = "1.0.0")
    {
        const QString folder = Paths::aiWidgetPath() + "versions/" + version;
        writeAll(folder + "/loader.js", "export {};\n");
        ZenkConfig::update([&](ZenkConfig& c) { c.aiAssistant.assetPath = folder; });
        return folder;
    }

    void runInitialize()
    {
        CountingDelegate delegate;
        Zenk::initialize(delegate);
        QVERIFY(test::waitFor([&] { return delegate.finished == 1; }));
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(Paths::baseDir().contains(' '), qPrintable(Paths::baseDir()));
        QVERIFY2(QFileInfo(Paths::resourcesDir() + "/config/nginx/nginx.conf").isFile(),
                 "the shipped templates are missing from the resources folder");
    }

    void init()
    {
        QDir(base()).removeRecursively();
        for (const char* key : {"zenk_sites_path", "onboarding_completed", "zenk_http_port", "zenk_dns_port"})
            UserDefaults::remove(QString::fromLatin1(key));
        m_installation = std::make_shared<FakeHelperInstallation>();
        m_installation->current = {true, true};
        m_ui = std::make_shared<RecordingUi>();
        Zenk::setHelperInstallation(m_installation);
        Zenk::setUi(m_ui);
    }

    // --- the initialisation sequence ---

    void initializeLogsTheStepsInOrder()
    {
        StdoutCapture capture;
        runInitialize();
        const QStringList lines = QString::fromUtf8(capture.text()).split('\n', Qt::SkipEmptyParts);
        const QStringList expected = {
            "Starting initialize method", "Copying Nginx config", "Copying base Nginx config", "Copying error pages",
            "Copying DnsMasq config", "Copying Fpm config", "Copying debug Fpm config", "Copying Kestro config",
            "Copying PHP config for version 8.5", "Ensuring helper tool is installed",
        };
        QCOMPARE(lines, expected);
        for (const char* file : {"nginx/zenk.conf", "nginx/nginx.conf", "nginx/fastcgi_params",
                                    "error_pages/__zenk-502__.html", "error_pages/502-handler.conf",
                                    "dnsmasq/dnsmasq.conf", "fpm/8.5-fpm.conf",
                                    "fpm/8.5-fpm-debug.conf", "kestro/config.json", "php/85/php.ini",
                                    "php/cacert.pem"})
            QVERIFY2(QFileInfo(config(file)).isFile(), file);
        for (const char* folder : {"/Log", "/config/kestro/Nginx", "/config/kestro/Sites",
                                      "/config/kestro/Certificates"})
            QVERIFY2(QFileInfo(base() + folder).isDir(), folder);
        // The debug ini is the debug FPM service's to write, not the sequence's.
        QVERIFY(!QFileInfo::exists(config("php/85/debug/debug.ini")));
        // No studio widget is installed: pages get no studio scripts and nothing serves /zenk-studio/.
        QVERIFY(!QFileInfo::exists(config("nginx/studio/zenk-studio.conf")));
        QVERIFY(!QFileInfo::exists(config("error_pages/zenk-studio-widget.conf")));
    }

    // Under a usual umask, nothing the start makes under the base folder is open to the
    // group or others: the base folder holds the user's mails, dumps and secrets.
    void theStartLeavesNothingOpenToOtherUsers()
    {
        const mode_t umaskBefore = ::umask(022);
        runInitialize();
        ::umask(umaskBefore);
        QStringList open;
        QDirIterator it(base(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        QStringList entries{base()};
        while (it.hasNext())
            entries << it.next();
        for (const QString& entry : std::as_const(entries)) {
            struct stat info {};
            QCOMPARE(::lstat(QFile::encodeName(entry).constData(), &info), 0);
            if (!S_ISLNK(info.st_mode) && (info.st_mode & 077))
                open << QStringLiteral("%1 %2").arg(info.st_mode & 07777, 4, 8, QLatin1Char('0')).arg(entry.mid(base().size()));
        }
        QVERIFY(entries.size() > 20);
        QCOMPARE(open, QStringList());
    }

    void secondRunRewritesOnlyTheRegeneratedFiles()
    {
        installWidget();
        runInitialize();
        // The user edits two generated files; one of them is rebuilt on every run.
        writeAll(config("nginx/nginx.conf"), readAll(config("nginx/nginx.conf")) + "\n# my edit\n");
        writeAll(config("error_pages/__zenk-502__.html"), "edited");
        ZenkConfig::update([](ZenkConfig& c) { c.apiPort = 4711; });
        ageFiles();
        const auto before = snapshot();

        runInitialize();
        const auto after = snapshot();

        const QStringList regenerated = {"config/error_pages/__zenk-502__.html", "config/error_pages/502-handler.conf",
                                         "config/error_pages/zenk-studio-widget.conf",
                                         "config/nginx/studio/zenk-studio.conf", "config/php/cacert.pem"};
        QCOMPARE(after.keys(), before.keys());
        for (const QString& file : regenerated)
            QVERIFY2(before.contains(file), qPrintable(file + " was not written"));
        for (const QString& file : before.keys()) {
            if (regenerated.contains(file))
                QVERIFY2(after[file].modified != before[file].modified, qPrintable(file + " was not rewritten"));
            else
                QVERIFY2(after[file] == before[file], qPrintable(file + " changed on the second run"));
        }
        QVERIFY(readAll(config("nginx/nginx.conf")).endsWith("# my edit\n"));

        // The new API port reaches the page and all five proxy locations.
        const QByteArray page = readAll(config("error_pages/__zenk-502__.html"));
        QVERIFY(page.contains("4711"));
        QVERIFY(!page.contains("ZENK_API_PORT"));
        QCOMPARE(readAll(config("error_pages/502-handler.conf")).count("proxy_pass http://127.0.0.1:4711/"), 5);
    }

    void deletedFilesComeBackFromTheTemplate()
    {
        runInitialize();
        const QByteArray original = readAll(config("nginx/nginx.conf"));
        QFile::remove(config("nginx/nginx.conf"));
        QFile::remove(config("fpm/8.5-fpm.conf"));
        runInitialize();
        QCOMPARE(readAll(config("nginx/nginx.conf")), original);
        QVERIFY(QFileInfo(config("fpm/8.5-fpm.conf")).isFile());
    }

    void misplacedNginxFilesAreRemovedFromTheDnsmasqFolder()
    {
        writeAll(config("dnsmasq/zenk.conf"), "old");
        writeAll(config("dnsmasq/nginx.conf"), "old");
        runInitialize();
        QVERIFY(!QFileInfo::exists(config("dnsmasq/zenk.conf")));
        QVERIFY(!QFileInfo::exists(config("dnsmasq/nginx.conf")));
        QVERIFY(QFileInfo::exists(config("dnsmasq/dnsmasq.conf")));
    }

    void theDefaultVersionNamesTheVersionFiles_data()
    {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QString>("expected");
        QTest::newRow("nothing installed") << QStringList{} << "8.5";
        QTest::newRow("8.5 among others") << QStringList{"8.3", "8.5", "8.6"} << "8.5";
        QTest::newRow("highest of the rest") << QStringList{"7.4", "8.3"} << "8.3";
        QTest::newRow("only 7.4") << QStringList{"7.4"} << "7.4";
    }

    void theDefaultVersionNamesTheVersionFiles()
    {
        QFETCH(QStringList, installed);
        QFETCH(QString, expected);
        for (const QString& version : installed) {
            const QString digits = Zenk::versionDigits(version);
            writeAll(Paths::binPath() + "php" + digits, "#!/bin/sh\n");
            writeAll(Paths::binPath() + "php" + digits + "-fpm", "#!/bin/sh\n");
        }
        // One binary of a pair does not make a version installed.
        writeAll(Paths::binPath() + "php85", "#!/bin/sh\n");

        StdoutCapture capture;
        runInitialize();
        const QByteArray log = capture.text();
        QVERIFY2(log.contains("Copying PHP config for version " + expected.toUtf8() + "\n"), log.constData());
        const QString digits = Zenk::versionDigits(expected);
        QVERIFY(QFileInfo(config("fpm/" + expected + "-fpm.conf")).isFile());
        QVERIFY(QFileInfo(config("fpm/" + expected + "-fpm-debug.conf")).isFile());
        QVERIFY(QFileInfo(config("php/" + digits + "/php.ini")).isFile());
        QCOMPARE(QDir(config("fpm")).entryList(QDir::Files).size(), 2);
    }

    void fpmServicesGetTheConfigWriters()
    {
        runInitialize();
        // An FPM service of another version writes its missing files through them.
        const auto writers = Fpm::configWriters();
        QVERIFY(writers.copyFpmConfig && writers.copyDebugFpmConfig && writers.copyDebugIni);
        writers.copyFpmConfig("8.1");
        writers.copyDebugFpmConfig("8.1");
        writers.copyDebugIni("8.1");
        QVERIFY(QFileInfo(Fpm::configPath("8.1")).isFile());
        QVERIFY(QFileInfo(Fpm::debugConfigPath("8.1")).isFile());
        QVERIFY(QFileInfo(Fpm::debugIniPath("8.1")).isFile());
        QVERIFY(readAll(Fpm::configPath("8.1")).contains("[zenk81]"));
    }

    void theHelperInstallationFailingStillFinishesStartup()
    {
        m_installation->current = {false, false};
        m_installation->results = {HelperInstallation::Result::Failed};
        runInitialize();
        QCOMPARE(m_installation->prompts.size(), 1);
    }

    // --- placeholders ---

    void placeholdersAreFilledVerbatim()
    {
        UserDefaults::setValue("zenk_http_port", 18080);
        UserDefaults::setValue("zenk_dns_port", 15353);
        runInitialize();
        const QString site = QString::fromUtf8(readAll(config("nginx/zenk.conf")));
        QVERIFY(site.contains("fastcgi_param SCRIPT_FILENAME \"" + Paths::kestroServerScriptPath() + "\";"));
        QVERIFY(site.contains("\"unix:" + base() + "/zenk.sock\""));
        QVERIFY(site.contains("listen 127.0.0.1:18080 default_server;"));
        QVERIFY(site.contains("fastcgi_pass $zenk_sock;"));

        const QString nginx = QString::fromUtf8(readAll(config("nginx/nginx.conf")));
        // nginx runs as the user: a "user" line would only make it warn.
        QVERIFY(!nginx.contains(QRegularExpression(QStringLiteral("^\\s*user\\s"), QRegularExpression::MultilineOption)));
        QVERIFY(nginx.contains("include \"" + Paths::kestroNginxPath() + "*\";"));
        QVERIFY(nginx.contains("\"" + Paths::resourcesDir() + "/config/default-sites/*.conf\""));

        QVERIFY(readAll(config("dnsmasq/dnsmasq.conf")).contains("port=15353\n"));

        const QString pool = QString::fromUtf8(readAll(config("fpm/8.5-fpm.conf")));
        QVERIFY(pool.contains("listen = \"" + base() + "/zenk85.sock\""));
        QVERIFY(pool.contains("[zenk85]"));
        QVERIFY(pool.contains("user = " + Paths::userName() + "\n"));
        const QString debugPool = QString::fromUtf8(readAll(config("fpm/8.5-fpm-debug.conf")));
        QVERIFY(debugPool.contains("listen = \"" + base() + "/zenk-debug85.sock\""));
        QVERIFY(debugPool.contains("[zenk-debug85]"));

        // No placeholder is left anywhere (the pools' socket names are placeholders too).
        const QList<QByteArray> common = {"ZENK_PATH", "ZENK_USERNAME", "ZENK_NGINX_PATH", "ZENK_BIN_PATH",
                                          "KESTRO_PATH\"", "ZENK_PHP_DIGITS", "ZENK_HTTP_PORT", "ZENK_HTTPS_PORT",
                                          "ZENK_DNS_PORT", "ZENK_API_PORT", "XDEBUG_PATH"};
        const QMap<QString, QList<QByteArray>> files = {
            {"nginx/zenk.conf", common}, {"nginx/nginx.conf", common}, {"dnsmasq/dnsmasq.conf", common},
            {"php/85/php.ini", common}, {"error_pages/__zenk-502__.html", common},
            {"fpm/8.5-fpm.conf", common + QList<QByteArray>{"/zenk.sock"}},
            {"fpm/8.5-fpm-debug.conf", common + QList<QByteArray>{"/zenk-debug.sock"}},
        };
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            const QByteArray text = readAll(config(it.key()));
            for (const QByteArray& placeholder : it.value())
                QVERIFY2(!text.contains(placeholder), qPrintable(it.key() + ": " + placeholder));
        }
    }

    // --- generated texts ---

    void errorPagesHandlerIsExact()
    {
        const QString expected =
            "error_page 502 503 504 /__zenk-502__.html;\n"
            "\n"
            "location = /__zenk-502__.html {\n"
            "    internal;\n"
            "    root \"/x/Application Support/Zenk/config/error_pages\";\n"
            "    add_header Cache-Control \"no-store\";\n"
            "}\n"
            "\n"
            "location = /__zenk/fpm/repair {\n"
            "    proxy_set_header X-Zenk-Client \"$remote_addr $remote_port $server_addr $server_port\";\n"
            "    proxy_pass http://127.0.0.1:2304/fpm/repair;\n"
            "    proxy_set_header X-Zenk-Host $host;\n"
            "}\n"
            "\n"
            "location = /__zenk/fpm/status {\n"
            "    proxy_set_header X-Zenk-Client \"$remote_addr $remote_port $server_addr $server_port\";\n"
            "    proxy_pass http://127.0.0.1:2304/fpm/status;\n"
            "    proxy_set_header X-Zenk-Host $host;\n"
            "}\n"
            "\n"
            "location = /__zenk/studio/badge-failed {\n"
            "    proxy_set_header X-Zenk-Client \"$remote_addr $remote_port $server_addr $server_port\";\n"
            "    proxy_pass http://127.0.0.1:2304/studio/badge-failed;\n"
            "    proxy_set_header X-Zenk-Host $host;\n"
            "}\n"
            "\n"
            "location = /__zenk/ai-context {\n"
            "    proxy_set_header X-Zenk-Client \"$remote_addr $remote_port $server_addr $server_port\";\n"
            "    proxy_pass http://127.0.0.1:2304/ai-context;\n"
            "}\n"
            "\n"
            "# Zenk Studio's socket, same-origin: https pages get wss://\n"
            "# instead of a ws://127.0.0.1 connection browsers block as\n"
            "# mixed content. The token in the query string, the\n"
            "# untouched Origin header and the owner of the page's\n"
            "# connection still authorize it in the app.\n"
            "location = /__zenk/ai/ws {\n"
            "    proxy_set_header X-Zenk-Client \"$remote_addr $remote_port $server_addr $server_port\";\n"
            "    proxy_pass http://127.0.0.1:2304/ai/ws;\n"
            "    proxy_http_version 1.1;\n"
            "    proxy_set_header Upgrade $http_upgrade;\n"
            "    proxy_set_header Connection \"upgrade\";\n"
            "    proxy_read_timeout 1d;\n"
            "    proxy_send_timeout 1d;\n"
            "    proxy_buffering off;\n"
            "}\n";
        QCOMPARE(Zenk::errorPagesHandlerConf("/x/Application Support/Zenk/config/error_pages/", 2304), expected);
    }

    void errorPageCarriesThePort()
    {
        runInitialize();
        const QByteArray page = readAll(config("error_pages/__zenk-502__.html"));
        QByteArray shipped = readAll(Paths::resourcesDir() + "/config/error_pages/502.html");
        QVERIFY(shipped.count("ZENK_API_PORT") >= 1);
        QCOMPARE(page, shipped.replace("ZENK_API_PORT", "2304"));
        QVERIFY(readAll(config("error_pages/502-handler.conf")).contains("/fpm/repair;"));
    }

    void studioInclude_data()
    {
        QTest::addColumn<bool>("studio");
        QTest::addColumn<bool>("byDefault");
        QTest::addColumn<QStringList>("enabled");
        QTest::addColumn<QStringList>("disabled");
        QTest::addColumn<QString>("expectedMap");  // the first map, or "" when no include

        QTest::newRow("on by default") << true << true << QStringList{} << QStringList{}
                                       << "map $host $zenk_studio_off {\n    default 0;\n}\n";
        QTest::newRow("off by default, myapp on")
            << true << false << QStringList{" MyApp. "} << QStringList{}
            << "map $host $zenk_studio_off {\n    default 1;\n    \"~^(.+\\.)?myapp\\.[^.]+$\" 0;\n}\n";
        // nginx takes the first regular expression that matches: longer names come first,
        // so a site's own choice wins over that of a site it lies under.
        QTest::newRow("overrides longest first, disabled wins, bad names dropped")
            << true << true << QStringList{"zeta", "foo", "shop.local"} << QStringList{"foo", "bad name!", "my-app"}
            << "map $host $zenk_studio_off {\n    default 0;\n"
               "    \"~^(.+\\.)?shop\\.local\\.[^.]+$\" 0;\n"
               "    \"~^(.+\\.)?my\\-app\\.[^.]+$\" 1;\n"
               "    \"~^(.+\\.)?zeta\\.[^.]+$\" 0;\n"
               "    \"~^(.+\\.)?foo\\.[^.]+$\" 1;\n}\n";
        QTest::newRow("equal lengths by name")
            << true << true << QStringList{"a", "bb", "ab", "c.d"} << QStringList{}
            << "map $host $zenk_studio_off {\n    default 0;\n"
               "    \"~^(.+\\.)?c\\.d\\.[^.]+$\" 0;\n"
               "    \"~^(.+\\.)?ab\\.[^.]+$\" 0;\n"
               "    \"~^(.+\\.)?bb\\.[^.]+$\" 0;\n"
               "    \"~^(.+\\.)?a\\.[^.]+$\" 0;\n}\n";
        QTest::newRow("studio off") << false << true << QStringList{"myapp"} << QStringList{} << "";
        QTest::newRow("off by default, only disabled sites") << true << false << QStringList{"foo"}
                                                             << QStringList{"foo", "bar"} << "";
    }

    void studioInclude()
    {
        QFETCH(bool, studio);
        QFETCH(bool, byDefault);
        QFETCH(QStringList, enabled);
        QFETCH(QStringList, disabled);
        QFETCH(QString, expectedMap);

        const QString text = Zenk::studioNginxConf(studio, byDefault, enabled, disabled);
        if (expectedMap.isEmpty()) {
            QCOMPARE(text, QString());
            return;
        }
        QVERIFY2(text.startsWith(expectedMap + "\n"), qPrintable(text));
        const QStringList rest = text.mid(expectedMap.size() + 1).split('\n');
        // The rest is fixed apart from the early-error script, which stands in both maps.
        QCOMPARE(rest.size(), 14);
        const QString head = rest.at(1);
        QVERIFY(head.startsWith("    default '<head><script>") && head.endsWith("</script>';"));
        const QString script = head.mid(QString("    default '<head>").size()).chopped(2);
        const QStringList expectedRest = {
            "map $zenk_studio_off $zenk_studio_head {",
            "    default '<head>" + script + "';",
            "    1 '<head>';",
            "}",
            "",
            "map $zenk_studio_off $zenk_studio_tail {",
            "    default '" + script + "<script type=\"module\" src=\"/zenk-studio/loader.js\"></script></head>';",
            "    1 '</head>';",
            "}",
            "",
            "sub_filter_once on;",
            "sub_filter '<head>' $zenk_studio_head;",
            "sub_filter '</head>' $zenk_studio_tail;",
            "",
        };
        QCOMPARE(rest, expectedRest);
        // The script stands inside nginx single quotes: no quote, no variable sign.
        QVERIFY(!script.contains('\'') && !script.contains('$') && !script.contains('\n'));
        QVERIFY(script.contains("window.__ZENK_EARLY_ERRORS__") && script.contains("__ZENK_FRAME_AGENT__"));
        QVERIFY(script.contains(">=50") && script.contains("unhandledrejection"));
        QVERIFY(script.contains("Unhandled promise rejection: "));
    }

    void studioIncludeFollowsTheConfiguration_data()
    {
        QTest::addColumn<QString>("widget");      // "installed", "none", "no loader", "elsewhere", "dollar"
        QTest::addColumn<bool>("studio");
        QTest::addColumn<bool>("byDefault");
        QTest::addColumn<QStringList>("enabled");
        QTest::addColumn<bool>("served");         // the /zenk-studio/ location exists
        QTest::addColumn<QString>("injected");    // a line of the include, "" for no include

        const QString onByDefault = "    default 0;";
        QTest::newRow("installed") << "installed" << true << true << QStringList{} << true << onByDefault;
        QTest::newRow("one site on") << "installed" << true << false << QStringList{"myapp"} << true
                                     << "    \"~^(.+\\.)?myapp\\.[^.]+$\" 0;";
        QTest::newRow("badge off everywhere: served, not injected")
            << "installed" << true << false << QStringList{} << true << "";
        QTest::newRow("studio off") << "installed" << false << true << QStringList{} << false << "";
        QTest::newRow("no widget") << "none" << true << true << QStringList{} << false << "";
        QTest::newRow("widget folder without loader") << "no loader" << true << true << QStringList{} << false << "";
        QTest::newRow("folder outside the widget folder") << "elsewhere" << true << true << QStringList{} << false << "";
        QTest::newRow("path nginx would read as a variable") << "dollar" << true << true << QStringList{} << false
                                                             << "";
    }

    void studioIncludeFollowsTheConfiguration()
    {
        QFETCH(QString, widget);
        QFETCH(bool, studio);
        QFETCH(bool, byDefault);
        QFETCH(QStringList, enabled);
        QFETCH(bool, served);
        QFETCH(QString, injected);

        // Both files exist from an earlier run with the widget; the new state decides.
        installWidget("0.9.0");
        runInitialize();
        const QString include = config("nginx/studio/zenk-studio.conf");
        const QString location = config("error_pages/zenk-studio-widget.conf");
        QVERIFY(QFileInfo(include).isFile() && QFileInfo(location).isFile());

        QString folder;
        if (widget == "installed")
            folder = installWidget();
        else if (widget == "no loader")
            folder = QFileInfo(installWidget()).absolutePath() + "/empty";
        else if (widget == "elsewhere")
            folder = test::testRoot() + "/elsewhere";
        else if (widget == "dollar")
            folder = Paths::aiWidgetPath() + "versions/$host";
        if (!folder.isEmpty())
            writeAll(folder + (widget == "no loader" ? "/readme.txt" : "/loader.js"), "export {};\n");
        ZenkConfig::update([&](ZenkConfig& c) {
            c.studio = studio;
            c.aiAssistant.assetPath = folder;
            c.aiAssistant.enabled = byDefault;
            c.aiAssistant.enabledSites = enabled;
        });
        Zenk::writeStudioNginxConfig();

        QCOMPARE(QFileInfo::exists(location), served);
        if (served) {
            const QString served = QFileInfo(folder).canonicalFilePath();
            const QString expected = "# Zenk Studio's page widget (the loader the studio include puts into pages),\n"
                                     "# answered by nginx from the installed widget's folder; its PHP is never sent as text.\n"
                                     "location = /zenk-studio {\n"
                                     "    absolute_redirect off;\n"
                                     "    return 302 /zenk-studio/$is_args$args;\n"
                                     "}\n"
                                     "location ^~ /zenk-studio/ {\n"
                                     "    alias \"" + served + "/\";\n"
                                     "    location ~ \\.php$ {\n"
                                     "        return 404;\n"
                                     "    }\n"
                                     "}\n"
                                     "location = /zenk-studio/token {\n"
                                     "    include fastcgi_params;\n"
                                     "    fastcgi_param SCRIPT_FILENAME \"" + served + "/token.php\";\n"
                                     "    fastcgi_param ZENK_STUDIO_KEY_FILE \"" + Paths::configPath("studio-auth") + "key\";\n"
                                     "    fastcgi_pass $zenk_sock;\n"
                                     "}\n";
            QCOMPARE(QString::fromUtf8(readAll(location)), expected);
        }
        QCOMPARE(QFileInfo::exists(include), !injected.isEmpty());
        if (!injected.isEmpty()) {
            const QStringList lines = QString::fromUtf8(readAll(include)).split('\n');
            QVERIFY2(lines.contains(injected), qPrintable(lines.join('\n')));
        }
    }

    void studioBadgeNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");  // "-" for dropped
        QTest::newRow("plain") << "myapp" << "myapp";
        QTest::newRow("case and blanks") << "  MyApp\n" << "myapp";
        QTest::newRow("dots at the ends") << ".shop.local." << "shop.local";
        QTest::newRow("dash and underscore") << "my-app_2" << "my-app_2";
        QTest::newRow("blank inside") << "my app" << "-";
        QTest::newRow("slash") << "../etc" << "-";
        QTest::newRow("non-ascii") << "café" << "-";
        QTest::newRow("only dots") << " .. " << "-";
    }

    void studioBadgeNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        const auto normalized = StudioBadgeMode::normalizedSiteName(name);
        QCOMPARE(normalized.value_or("-"), expected);
    }

    // --- nginx, php-fpm and php accept what was generated ---

    void nginxAcceptsTheGeneratedTree()
    {
        const QString nginx = requireProgram("nginx");
        QVERIFY2(!nginx.isEmpty(), "nginx is not installed (Debian package nginx-light)");
        const int port = test::freePort();
        UserDefaults::setValue("zenk_http_port", port);
        ZenkConfig::update([](ZenkConfig& c) {
            c.aiAssistant.enabledSites = {"myapp"};
            c.aiAssistant.disabledSites = {"legacy-shop"};
        });
        installWidget();
        runInitialize();
        // A per-site file as the command-line tool writes them, included by the glob.
        // (nginx -t binds the ports it names.)
        writeAll(Paths::kestroNginxPath() + "myapp",
                 QString("server {\n    listen 127.0.0.1:%1;\n    server_name myapp.test;\n    root /;\n"
                         "    location / { fastcgi_pass $zenk_sock_84; include fastcgi_params; }\n}\n")
                     .arg(port)
                     .toUtf8());

        const QString prefix = base() + "/";
        const auto checked = run(nginx, {"-t", "-p", prefix, "-c", config("nginx/nginx.conf")});
        QVERIFY2(checked.exitCode == 0, checked.output.constData());
        // Every include is wired: the dump shows the handler, the studio maps and the site.
        const auto dumped = run(nginx, {"-T", "-p", prefix, "-c", config("nginx/nginx.conf")});
        QVERIFY2(dumped.exitCode == 0, dumped.output.constData());
        for (const char* needle : {"location = /__zenk/fpm/repair", "$zenk_studio_head", "legacy\\-shop",
                                   "location ^~ /zenk-studio/ {", "location = /zenk-studio/token {",
                                   "server_name myapp.test;", "fastcgi_param  REMOTE_ADDR"})
            QVERIFY2(dumped.output.contains(needle), needle);
    }

    void phpFpmAcceptsTheGeneratedPools()
    {
        const QString fpm = requireProgram("php-fpm8.2");
        QVERIFY2(!fpm.isEmpty(), "php-fpm8.2 is not installed (Debian package php8.2-fpm)");
        runInitialize();
        Zenk::copyFpmConfig("8.2");
        Zenk::copyDebugFpmConfig("8.2");
        for (const QString& pool : {config("fpm/8.2-fpm.conf"), config("fpm/8.2-fpm-debug.conf")}) {
            QStringList arguments{"-t", "-y", pool};
            if (::geteuid() == 0)
                arguments.prepend("-R");  // FPM refuses root without it
            const auto checked = run(fpm, arguments);
            QVERIFY2(checked.exitCode == 0, checked.output.constData());
            QVERIFY2(checked.output.contains("test is successful"), checked.output.constData());
        }
    }

    void phpReadsTheGeneratedIniFiles()
    {
        const QString php = requireProgram("php8.2");
        QVERIFY2(!php.isEmpty(), "php8.2 is not installed (Debian package php8.2-cli)");
        runInitialize();
        const auto ini = run(php, {"-n", "-c", config("php/85/php.ini"), "-r",
                                   "echo ini_get('openssl.cafile'), '|', ini_get('memory_limit'), '|', "
                                   "var_export(ini_get('auto_prepend_file'), true);"});
        QCOMPARE(QString::fromUtf8(ini.output), config("php/cacert.pem") + "|128M|''");

        Zenk::copyDebugIni("8.2");
        const QString debugIni = config("php/82/debug/debug.ini");
        QVERIFY(QFileInfo(debugIni).isFile());
        const auto modules = run(php, {"-n", "-c", debugIni, "-m"});
        QVERIFY2(modules.exitCode == 0 && modules.output.contains("Xdebug"), modules.output.constData());
    }

    // --- local-site configuration ---

    void kestroConfigParksTheSitesFolders_data()
    {
        QTest::addColumn<QString>("sitesPath");  // "" for none stored
        QTest::addColumn<QStringList>("expectedExtra");
        QTest::newRow("no sites path") << "" << QStringList{};
        QTest::newRow("without slash") << "/home/u/Code Sites" << QStringList{"/home/u/Code Sites/"};
        QTest::newRow("with slash") << "/home/u/Code/" << QStringList{"/home/u/Code/"};
        QTest::newRow("home folder") << "~/Code" << QStringList{QDir::homePath() + "/Code/"};
        QTest::newRow("empty text parks nothing") << " " << QStringList{};
    }

    void kestroConfigParksTheSitesFolders()
    {
        QFETCH(QString, sitesPath);
        QFETCH(QStringList, expectedExtra);
        if (!sitesPath.isEmpty())
            UserDefaults::setValue("zenk_sites_path", sitesPath);
        Zenk::writeKestroConfig();
        const QString file = Paths::kestroConfigPath() + "config.json";
        const auto decoded = KestroConfig::fromJson(readAll(file));
        QVERIFY(decoded);
        QCOMPARE(decoded->paths, QStringList{Paths::kestroConfigPath() + "Sites/"} + expectedExtra);
        QCOMPARE(decoded->tld, QString("test"));
        QCOMPARE(decoded->loopback, QString("127.0.0.1"));
        QVERIFY(QFileInfo(Paths::kestroConfigPath() + "Sites").isDir());
    }

    void existingKestroConfigIsLeftAlone()
    {
        const QString file = Paths::kestroConfigPath() + "config.json";
        writeAll(file, "{\"tld\":\"localhost\",\"loopback\":\"127.0.0.1\",\"paths\":[\"/mine/\"]}");
        UserDefaults::setValue("zenk_sites_path", "/elsewhere");
        Zenk::writeKestroConfig();
        QCOMPARE(readAll(file), QByteArray("{\"tld\":\"localhost\",\"loopback\":\"127.0.0.1\",\"paths\":[\"/mine/\"]}"));
        QVERIFY(QFileInfo(Paths::kestroConfigPath() + "Sites").isDir());
    }

    // --- php.ini and the CA bundle ---

    void caBundleIsTheShippedOneWithoutCertificates()
    {
        Zenk::copyPhpConfig("8.4");
        const QByteArray shipped = readAll(Paths::resourcesDir() + "/config/php/cacert.pem");
        QVERIFY2(shipped.contains("BEGIN CERTIFICATE"), "the build did not provide config/php/cacert.pem");
        QCOMPARE(readAll(config("php/cacert.pem")), shipped);
        QVERIFY(QFileInfo(config("php/84/php.ini")).isFile());
        QVERIFY(QFileInfo(config("kestro/Certificates")).isDir());
        QVERIFY(!QFileInfo::exists(config("certificates")));
    }

    void caBundleAppendsSiteAndCustomCertificates()
    {
        const QString sites = Paths::kestroCertificatesPath();
        writeAll(sites + "alpha.test.crt", "ALPHA");
        writeAll(sites + "beta.test.crt", "BETA");
        writeAll(sites + "beta.test.key", "KEY");          // other extensions are skipped
        writeAll(sites + ".hidden.crt", "HIDDEN");         // hidden files are skipped
        writeAll(sites + "gamma.test.CRT", "UPPER");       // the extension must be exactly "crt"
        QDir().mkpath(sites + "sub.crt");                  // folders are skipped
        writeAll(config("certificates/corp.pem"), "CORP");
        writeAll(config("certificates/m-bad.pem"), QByteArray("\xff\xfe", 2));  // not UTF-8: ends that loop
        writeAll(config("certificates/zz.pem"), "NEVER");

        Zenk::copyPhpConfig("8.4");
        const QByteArray shipped = readAll(Paths::resourcesDir() + "/config/php/cacert.pem");
        const QByteArray rule(34, '=');
        const QByteArray expected = shipped + "\n\nZenk alpha.test\n" + rule + "\nALPHA" + "\n\nZenk beta.test\n" + rule
                                  + "\nBETA" + "\n\nCustom Certificate: corp\n" + rule + "\nCORP";
        QCOMPARE(readAll(config("php/cacert.pem")), expected);
    }

    void olderGlobalPhpIniSeedsANewVersion()
    {
        writeAll(config("php/php.ini"), "memory_limit = 1G\n");
        Zenk::copyPhpConfig("8.3");
        QCOMPARE(readAll(config("php/83/php.ini")), QByteArray("memory_limit = 1G\n"));
        // An existing version file is never replaced.
        writeAll(config("php/php.ini"), "memory_limit = 2G\n");
        Zenk::copyPhpConfig("8.3");
        QCOMPARE(readAll(config("php/83/php.ini")), QByteArray("memory_limit = 1G\n"));
    }

    // --- helper installation ---

    // A helper that is slow to answer, an install whose password dialog stays open, and the
    // services folder the helper is slow to make keep no window waiting: each runs on a
    // worker while the main thread's event loop turns, and the start-up finishes on the
    // main thread once it is done.
    void theHelperIsAskedOffTheMainThread_data()
    {
        QTest::addColumn<QString>("slowStep");
        QTest::addColumn<bool>("current");
        QTest::newRow("is the helper current") << QStringLiteral("status") << true;
        QTest::newRow("the install") << QStringLiteral("install") << false;
        QTest::newRow("the services folder") << QStringLiteral("services folder") << true;
        QTest::newRow("the services folder after an install") << QStringLiteral("services folder") << false;
    }

    void theHelperIsAskedOffTheMainThread()
    {
        QFETCH(QString, slowStep);
        QFETCH(bool, current);
        QSemaphore answer;
        m_installation->current = {current, current};
        m_installation->results = {HelperInstallation::Result::Installed};
        m_installation->slowStep = slowStep;
        m_installation->answerGate = &answer;
        CountingDelegate delegate;
        Zenk::ensureHelperInstalled(delegate);
        QVERIFY(test::waitFor([&] { return m_installation->begun().contains(slowStep); }));
        // The event loop turns while the step waits.
        bool fired = false;
        QTimer::singleShot(0, [&] { fired = true; });
        QVERIFY(test::waitFor([&] { return fired; }, 2000));
        QCOMPARE(delegate.finished, 0);
        answer.release();
        QVERIFY(test::waitFor([&] { return delegate.finished == 1; }));
        QCOMPARE(m_installation->stepsOnMain(), QStringList());
        QCOMPARE(m_installation->begun().contains(QStringLiteral("install")), !current);
        m_installation->answerGate = nullptr;
    }

    void helperInstallation_data()
    {
        using R = HelperInstallation::Result;
        using C = StartupUi::CancelChoice;
        QTest::addColumn<bool>("installed");
        QTest::addColumn<bool>("upToDate");
        QTest::addColumn<QList<R>>("results");
        QTest::addColumn<QList<C>>("choices");
        QTest::addColumn<int>("prompts");
        QTest::addColumn<int>("questions");
        QTest::addColumn<int>("finished");
        QTest::addColumn<int>("quits");
        QTest::addColumn<bool>("completionValue");

        QTest::newRow("current helper") << true << true << QList<R>{} << QList<C>{} << 0 << 0 << 1 << 0 << true;
        QTest::newRow("installed fresh") << false << false << QList<R>{R::Installed} << QList<C>{} << 1 << 0 << 1 << 0
                                         << true;
        QTest::newRow("outdated updated") << true << false << QList<R>{R::Installed} << QList<C>{} << 1 << 0 << 1 << 0
                                          << true;
        QTest::newRow("cancel twice, then authorise")
            << false << false << QList<R>{R::Cancelled, R::Cancelled, R::Installed} << QList<C>{C::TryAgain, C::TryAgain}
            << 3 << 2 << 1 << 0 << true;
        QTest::newRow("other failure") << false << false << QList<R>{R::Failed} << QList<C>{} << 1 << 0 << 1 << 0
                                       << false;
        QTest::newRow("cancel, continue without helper")
            << false << false << QList<R>{R::Cancelled} << QList<C>{C::ContinueWithoutHelper} << 1 << 1 << 1 << 0
            << false;
        QTest::newRow("cancel, quit") << false << false << QList<R>{R::Cancelled} << QList<C>{C::Quit} << 1 << 1 << 0
                                      << 1 << false;
    }

    void helperInstallation()
    {
        QFETCH(bool, installed);
        QFETCH(bool, upToDate);
        QFETCH(QList<HelperInstallation::Result>, results);
        QFETCH(QList<StartupUi::CancelChoice>, choices);
        QFETCH(int, prompts);
        QFETCH(int, questions);
        QFETCH(int, finished);
        QFETCH(int, quits);
        QFETCH(bool, completionValue);

        for (const bool completionForm : {false, true}) {
            init();
            m_installation->current = {installed, upToDate};
            m_installation->results = results;
            m_ui->choices = choices;
            StdoutCapture capture;
            int calls = 0;
            if (completionForm) {
                bool value = !completionValue;
                Zenk::ensureHelperInstalled([&](bool ok) {
                    ++calls;
                    value = ok;
                });
                if (calls)
                    QCOMPARE(value, completionValue);
            } else {
                CountingDelegate delegate;
                Zenk::ensureHelperInstalled(delegate);
                // The helper is asked on a worker; the start-up goes on on the main thread.
                QVERIFY(test::waitFor([&] { return delegate.finished + m_ui->quits > 0; }));
                QTest::qWait(50);
                calls = delegate.finished;
                // Only the question after a cancelled install is asked there.
                QCOMPARE(m_installation->stepsOnMain(), QStringList());
            }
            const QByteArray log = capture.text();
            QCOMPARE(calls, finished);
            QCOMPARE(m_ui->quits, quits);
            QCOMPARE(m_installation->prompts.size(), prompts);
            QCOMPARE(m_installation->invalidations, prompts);  // after every attempt
            QCOMPARE(m_ui->questionTitles.size(), questions);
            for (const QString& title : m_ui->questionTitles)
                QCOMPARE(title, QString("Error"));
            QCOMPARE(log.count("Authorization was canceled."), questions);
            QCOMPARE(log.contains("Helper tool is not installed or outdated. Installing."), prompts > 0);
            const QString expectedPrompt =
                installed ? "Zenk needs to update the background helper. Please enter your password to install it."
                          : "Zenk requires a background helper to manage nginx and dnsmasq in a secure way. Please "
                            "enter your password to install it.";
            for (const QString& prompt : m_installation->prompts + m_ui->questionMessages)
                QCOMPARE(prompt, expectedPrompt);
        }
    }

    void systemInstallationMapsExitCodes_data()
    {
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<int>("expectedAsUser");
        QTest::addColumn<int>("expectedAsRoot");
        using R = HelperInstallation::Result;
        QTest::newRow("success") << 0 << int(R::Installed) << int(R::Installed);
        QTest::newRow("dialog dismissed") << 126 << int(R::Cancelled) << int(R::Failed);
        QTest::newRow("not authorised") << 127 << int(R::Failed) << int(R::Failed);
        QTest::newRow("script failed") << 1 << int(R::Failed) << int(R::Failed);
        QTest::newRow("did not start") << -1 << int(R::Failed) << int(R::Failed);
    }

    void systemInstallationMapsExitCodes()
    {
        QFETCH(int, exitCode);
        QFETCH(int, expectedAsUser);
        QFETCH(int, expectedAsRoot);
        QStringList seen;
        SystemHelperInstallation installation([&](const QStringList& argv) {
            seen = argv;
            using Start = SystemHelperInstallation::RunResult::Start;
            return SystemHelperInstallation::RunResult{exitCode < 0 ? Start::failed : Start::started, exitCode, {}};
        });
        const bool root = ::geteuid() == 0;
        QCOMPARE(int(installation.install("prompt")), root ? expectedAsRoot : expectedAsUser);
        QCOMPARE(seen, SystemHelperInstallation::installCommand(root));
        QCOMPARE(seen.first() == "pkexec", !root);
        QCOMPARE(seen.mid(root ? 0 : 1),
                 (QStringList{Paths::resourcesDir() + "/helper/install-helper.sh",
                              QCoreApplication::applicationDirPath() + "/ZenkHelper"}));
    }

    // The helper went away: restarting it runs the real installation's command (pkexec
    // and the install script, which starts the helper) off the main thread, and answers
    // on the main thread with the result and why it failed.
    void restartingTheHelperRunsTheInstallationOffTheMainThread()
    {
        const bool root = ::geteuid() == 0;
        for (const int exitCode : {0, 1}) {
            QStringList seen;
            std::atomic<bool> ranOnMain{true};
            auto installation = std::make_shared<SystemHelperInstallation>([&](const QStringList& argv) {
                seen = argv;
                ranOnMain = QThread::currentThread() == QCoreApplication::instance()->thread();
                return SystemHelperInstallation::RunResult{SystemHelperInstallation::RunResult::Start::started, exitCode, {}};
            });
            std::optional<HelperInstallation::Result> result;
            HelperInstallFailure failure;
            bool answeredOnMain = false;
            restartHelper(installation, [&](HelperInstallation::Result r, const HelperInstallFailure& f) {
                result = r;
                failure = f;
                answeredOnMain = QThread::currentThread() == QCoreApplication::instance()->thread();
            });
            QVERIFY(!result);
            QVERIFY(QTest::qWaitFor([&] { return result.has_value(); }, 10000));
            QVERIFY(!ranOnMain);
            QVERIFY(answeredOnMain);
            QCOMPARE(seen, SystemHelperInstallation::installCommand(root));
            QCOMPARE(*result, exitCode == 0 ? HelperInstallation::Result::Installed : HelperInstallation::Result::Failed);
            QCOMPARE(failure.reason, exitCode == 0 ? HelperInstallFailure::Reason::none
                                                   : HelperInstallFailure::Reason::scriptFailed);
            if (exitCode != 0)
                QCOMPARE(failure.manualCommand, SystemHelperInstallation::manualInstallCommand());
        }
    }

    // --- first-run checks ---

    void onboardingCompleted_data()
    {
        QTest::addColumn<QString>("stored");    // "" for absent
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("sudoers");   // "" for no file; RES stands for the resources folder
        QTest::addColumn<bool>("expected");
        QTest::addColumn<QString>("storedAfter");
        QTest::newRow("stored false wins over the helper") << "false" << true << "" << false << "false";
        QTest::newRow("stored true") << "true" << false << "" << true << "true";
        QTest::newRow("helper installed") << "" << true << "" << true << "true";
        QTest::newRow("nothing") << "" << false << "" << false << "";
        QTest::newRow("sudoers entry") << "" << false << "zenk ALL=(root) NOPASSWD: RES/nginx, /bin/kill" << true
                                       << "true";
        QTest::newRow("sudoers of another app") << "" << false << "x ALL=(root) NOPASSWD: /opt/Other/share/, /bin/kill"
                                                << false << "";
        QTest::newRow("sudoers without kill") << "" << false << "zenk ALL=(root) NOPASSWD: RES/nginx" << false << "";
    }

    void onboardingCompleted()
    {
        QFETCH(QString, stored);
        QFETCH(bool, installed);
        QFETCH(QString, sudoers);
        QFETCH(bool, expected);
        QFETCH(QString, storedAfter);

        if (!stored.isEmpty())
            UserDefaults::setValue("onboarding_completed", stored == "true");
        m_installation->current = {installed, installed};
        const QString sudoersFile = test::testRoot() + "/sudoers-zenk";
        QFile::remove(sudoersFile);
        if (!sudoers.isEmpty())
            writeAll(sudoersFile, QString(sudoers).replace("RES", Paths::resourcesDir() + "/").toUtf8());
        Zenk::setSudoersFilePath(sudoersFile);

        QCOMPARE(Zenk::isOnboardingCompleted(), expected);
        // Decided on the GUI thread at launch: the helper's files tell, the helper is not asked.
        QVERIFY(!m_installation->asked);
        QCOMPARE(UserDefaults::contains("onboarding_completed"), !storedAfter.isEmpty());
        if (!storedAfter.isEmpty())
            QCOMPARE(UserDefaults::boolValue("onboarding_completed"), storedAfter == "true");
        Zenk::setSudoersFilePath("/etc/sudoers.d/zenk");
    }

    void kestroInstalledMeansItsConfigFolder()
    {
        const QString folder = QDir::homePath() + "/.config/kestro";
        QDir(folder).removeRecursively();
        QVERIFY(!Zenk::hasKestroInstalled());
        writeAll(folder, "a file is not the folder");
        QVERIFY(!Zenk::hasKestroInstalled());
        QFile::remove(folder);
        QDir().mkpath(folder);
        QVERIFY(Zenk::hasKestroInstalled());
    }

    void alertsFromAnotherThreadAreQueuedToTheMainThread()
    {
        QThread* worker = QThread::create([] { Zenk::showAlert("Later", "from a worker", AlertStyle::Warning); });
        worker->start();
        QVERIFY(worker->wait(5000));
        delete worker;
        QVERIFY(m_ui->alertTitles.isEmpty());
        QVERIFY(test::waitFor([&] { return m_ui->alertTitles == QStringList{"Later"}; }, 5000));
        Zenk::showAlert("Now", "on the main thread", AlertStyle::Informational);
        QCOMPARE(m_ui->alertTitles, (QStringList{"Later", "Now"}));
    }
};

QTEST_GUILESS_MAIN(StartupTest)
#include "tst_startup.moc"
