// Outside applications: editor links, the database client's targets, the scratchpad,
// the terminal launches (argument lists; a folder name never becomes shell text), the
// update feed and the global shortcuts' actions.

#include "ShellFakes.h"

#include "core/UserDefaults.h"
#include "core/ZenkConfig.h"
#include "platform/AppEvents.h"
#include "desktop/ExternalApps.h"
#include "shell/GlobalShortcuts.h"
#include "desktop/StudioOrchestrator.h"
#include "desktop/Terminal.h"
#include "settings/GeneralSettingsModel.h"
#include "shell/Updater.h"
#include "tests/core/StdoutCapture.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestProcesses.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace zenk;

Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Answers every request with one fixed HTTP response and keeps the last request line.
class FeedServer : public QTcpServer {
public:
    QByteArray body;
    QByteArray lastRequest;
    FeedServer()
    {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* socket = nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                lastRequest = socket->readAll().split('\n').value(0);
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                              + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                socket->disconnectFromHost();
            });
        });
    }
};

} // namespace

class ShellExternalTest : public QObject {
    Q_OBJECT

private:
    std::shared_ptr<FakeDesktop> m_desktop;

private slots:
    void init()
    {
        auto settings = UserDefaults::settings();
        settings->clear();
        settings->sync();
        m_desktop = std::make_shared<FakeDesktop>();
        Desktop::setShared(m_desktop);
    }

    void editorLinks_data()
    {
        QTest::addColumn<QString>("editor");
        QTest::addColumn<std::optional<QString>>("line");
        QTest::addColumn<QString>("expected");
        const std::optional<QString> twelve = QString("12");
        QTest::newRow("absent") << QString() << twelve << "phpstorm://open?file=/a/b.php&line=12";
        QTest::newRow("phpstorm no line") << "phpstorm" << std::optional<QString>() << "phpstorm://open?file=/a/b.php";
        QTest::newRow("vscode") << "vscode" << twelve << "vscode://file//a/b.php:12";
        QTest::newRow("cursor") << "cursor" << twelve << "cursor://file//a/b.php:12";
        QTest::newRow("sublime") << "sublime" << twelve << "subl://open?url=file:///a/b.php&line=12";
        QTest::newRow("emacs") << "emacs" << twelve << "emacs://open?url=file:///a/b.php&line=12";
        QTest::newRow("macvim") << "macvim" << twelve << "mvim://open?url=file:///a/b.php&line=12";
        QTest::newRow("zed no line") << "zed" << std::optional<QString>() << "zed://file//a/b.php";
        QTest::newRow("unknown") << "notepad" << twelve << "phpstorm://open?file=/a/b.php&line=12";
    }

    void editorLinks()
    {
        QFETCH(QString, editor);
        QFETCH(std::optional<QString>, line);
        QFETCH(QString, expected);
        if (!editor.isEmpty())
            UserDefaults::setValue("default_ide", editor);
        QCOMPARE(IDEHelper::url("/a/b.php", line), expected);
    }

    void databaseClientTargets_data()
    {
        QTest::addColumn<QString>("driver");
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("expected");
        QTest::newRow("mysql with a space") << "mysql" << "my shop" << "url:mysql://root:p%40ss%3Aw%2Fd%23@127.0.0.1:3306/my%20shop?name=my%20shop";
        QTest::newRow("pgsql") << "pgsql" << "shop" << "url:postgresql://root:p%40ss%3Aw%2Fd%23@127.0.0.1:3306/shop?name=shop";
        QTest::newRow("mongodb") << "mongodb" << "shop" << "url:mongodb://127.0.0.1:3306/shop?name=shop";
        QTest::newRow("sqlite") << "sqlite" << "/db/my app.sqlite" << "file:/db/my app.sqlite";
        QTest::newRow("mariadb") << "mariadb" << "shop" << "none";
        QTest::newRow("sqlsrv") << "sqlsrv" << "shop" << "none";
    }

    void databaseClientTargets()
    {
        QFETCH(QString, driver);
        QFETCH(QString, database);
        QFETCH(QString, expected);
        DatabaseCredentials credentials{driver, "db.example", "root", "p@ss:w/d#", database, "3306", std::nullopt};
        const auto target = TablePlus::connectionTarget(credentials);
        const QString got = !target ? QString("none")
                                    : (target->kind == TablePlus::Target::Kind::url ? "url:" : "file:") + target->value;
        QCOMPARE(got, expected);
    }

    void databaseClientIsFoundInTheDownloadsFolder()
    {
        TablePlus client;
        QVERIFY(!client.isInstalled());
        QVERIFY(test::writeFile(QDir::homePath() + "/Downloads/TablePlus.AppImage", "x", test::executableByAll));
        QVERIFY(client.isInstalled());
        client.openConnection({"mysql", "", "u", "p", "shop", "3306", std::nullopt});
        QCOMPARE(m_desktop->started.size(), 1);
        QCOMPARE(m_desktop->started.first().first(), QDir::homePath() + "/Downloads/TablePlus.AppImage");
        QVERIFY(m_desktop->started.first().last().startsWith("mysql://u:p@127.0.0.1:3306/shop"));
        QFile::remove(QDir::homePath() + "/Downloads/TablePlus.AppImage");
    }

    void scratchpadOrTheReplInATerminal()
    {
        const QString path = "/Users/me/Sites/blog";
        QCOMPARE(Wrenlow::url(path), "wrenlow://?cwd=" + QString::fromLatin1(path.toUtf8().toBase64()));
        // Asking the desktop runs a program: the call returns at once and the choice follows
        // on the main thread once the desktop answered.
        Wrenlow::open(path);
        QVERIFY(m_desktop->started.isEmpty());
        QVERIFY(test::waitFor([&] { return !m_desktop->started.isEmpty(); }));
        QVERIFY(m_desktop->opened.isEmpty());
        QCOMPARE(m_desktop->started.size(), 1);
        QCOMPARE(m_desktop->started.first().mid(0, 4), (QStringList{"x-terminal-emulator", path, "-e", "/bin/bash"}));
        QVERIFY(m_desktop->started.first().last().contains("php ostrel yerrow"));

        m_desktop->handlers << "wrenlow";
        Wrenlow::open(path);
        QVERIFY(m_desktop->opened.isEmpty());
        QVERIFY(test::waitFor([&] { return !m_desktop->opened.isEmpty(); }));
        QCOMPARE(m_desktop->opened, QStringList{Wrenlow::url(path)});
    }

    void terminalChoice_data()
    {
        QTest::addColumn<QString>("preference");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("absent") << QString() << QStringList{"x-terminal-emulator", "/srv/a b"};
        QTest::newRow("terminal") << "terminal" << QStringList{"x-terminal-emulator", "/srv/a b"};
        QTest::newRow("gnome") << "gnome-terminal" << QStringList{"gnome-terminal", "/srv/a b", "--working-directory=/srv/a b"};
        QTest::newRow("console") << "kgx" << QStringList{"kgx", "/srv/a b", "--working-directory=/srv/a b"};
        QTest::newRow("konsole") << "konsole" << QStringList{"konsole", "/srv/a b", "--workdir", "/srv/a b"};
        QTest::newRow("xfce") << "xfce4-terminal" << QStringList{"xfce4-terminal", "/srv/a b", "--working-directory=/srv/a b"};
        QTest::newRow("kitty") << "kitty" << QStringList{"kitty", "/srv/a b", "--directory", "/srv/a b"};
        QTest::newRow("alacritty") << "alacritty" << QStringList{"alacritty", "/srv/a b", "--working-directory", "/srv/a b"};
        QTest::newRow("wezterm") << "wezterm" << QStringList{"wezterm", "/srv/a b", "start", "--cwd", "/srv/a b"};
        QTest::newRow("foot") << "foot" << QStringList{"foot", "/srv/a b", "--working-directory=/srv/a b"};
        QTest::newRow("unknown") << "iterm" << QStringList{};
    }

    void terminalChoice()
    {
        QFETCH(QString, preference);
        QFETCH(QStringList, expected);
        if (!preference.isEmpty())
            UserDefaults::setValue("default_terminal", preference);
        QStringList told;
        Terminal::setFailureReporter([&told](const QString& text) { told << text; });
        Terminal::open("/srv/a b");
        Terminal::setFailureReporter({});
        QCOMPARE(m_desktop->started.value(0), expected);
        // An unknown choice opens nothing, and says so.
        QCOMPARE(told, expected.isEmpty() ? QStringList{Terminal::unknownChoiceText} : QStringList{});
    }

    // The settings offer the emulators found on the PATH, and every value they offer is
    // one the launcher opens, at the folder; one that does not start says so.
    void everyOfferedTerminalOpens()
    {
        m_desktop->missing = {"kgx", "xfce4-terminal", "foot"};
        QStringList offered;
        for (const GeneralSettingsModel::Choice& choice : GeneralSettingsModel::terminalChoices())
            offered << choice.value;
        QCOMPARE(offered, (QStringList{"terminal", "gnome-terminal", "konsole", "kitty", "alacritty", "wezterm"}));
        const QString folder = "/srv/it's here";
        for (const GeneralSettingsModel::Choice& choice : GeneralSettingsModel::terminalChoices()) {
            m_desktop->started.clear();
            UserDefaults::setValue("default_terminal", choice.value);
            const auto emulator = Terminal::chosenEmulator();
            QVERIFY2(emulator, qPrintable(choice.value));
            Terminal::open(folder);
            QCOMPARE(m_desktop->started.size(), 1);
            const QStringList started = m_desktop->started.first();
            QCOMPARE(started.at(0), Terminal::program(*emulator));
            QCOMPARE(started.at(1), folder);
            // The command runs there too, in every emulator.
            m_desktop->started.clear();
            Terminal::openInTerminalApp(folder, "php ostrel yerrow");
            QVERIFY2(m_desktop->started.first().contains("/bin/bash"), qPrintable(m_desktop->started.first().join(' ')));
            QVERIFY(m_desktop->started.first().last().contains("php ostrel yerrow"));
        }
        // None found: the desktop's default is offered, and it is what opens.
        m_desktop->missing = {"x-terminal-emulator", "gnome-terminal", "kgx", "konsole", "xfce4-terminal", "kitty",
                              "alacritty", "wezterm", "foot"};
        QCOMPARE(GeneralSettingsModel::terminalChoices().size(), 1);
        QCOMPARE(GeneralSettingsModel::terminalChoices().first().value, QString("terminal"));

        QStringList told;
        Terminal::setFailureReporter([&told](const QString& text) { told << text; });
        m_desktop->startsFail = true;
        UserDefaults::setValue("default_terminal", "kitty");
        Terminal::open(folder);
        Terminal::setFailureReporter({});
        QCOMPARE(told, QStringList{Terminal::notStartedText("kitty")});
    }

    void aFolderWithQuotesLandsWhereItShould()
    {
        // A terminal stand-in that records where it started and runs the command it got.
        Desktop::setShared(std::make_shared<SystemDesktop>());
        const QString bin = test::testRoot() + "/fakebin";
        const QString record = test::testRoot() + "/terminal-record";
        QVERIFY(test::writeFile(bin + "/x-terminal-emulator",
                                "#!/bin/bash\npwd > \"$ZENK_RECORD\"\n[ \"$1\" = -e ] && shift && exec \"$@\"\n",
                                test::executableByAll));
        const QString folder = test::testRoot() + "/it's a \"site\" $(touch pwned)";
        QVERIFY(QDir().mkpath(folder));
        qputenv("PATH", (bin + ":" + qEnvironmentVariable("PATH")).toLocal8Bit());
        qputenv("ZENK_RECORD", record.toLocal8Bit());
        qputenv("SHELL", "/bin/true");
        qputenv("TERM", "dumb");

        Terminal::openInTerminalApp(folder, "echo ran > ran-here");
        QVERIFY(test::waitFor([&] { return QFile::exists(folder + "/ran-here"); }, 10000));
        QCOMPARE(test::fileContents(record).trimmed(), folder.toUtf8());
        QVERIFY(!QFile::exists(QDir::currentPath() + "/pwned"));
        QVERIFY(!QFile::exists(folder + "/pwned"));
    }

    void sshTargetsAreChecked()
    {
        const auto launch = Terminal::sshLaunch(Terminal::Emulator::terminal, "deployer", "1.2.3.4", "/home/deployer/it's here");
        QVERIFY(launch);
        QCOMPARE(launch->arguments.mid(0, 5), (QStringList{"-e", "ssh", "-t", "--", "deployer@1.2.3.4"}));
        // The remote command, run by a shell, changes into exactly that folder.
        const QString folder = test::testRoot() + "/it's here";
        QVERIFY(QDir().mkpath(folder));
        const auto local = Terminal::sshLaunch(Terminal::Emulator::terminal, "u", "h", folder);
        QString remote = local->arguments.last();
        QVERIFY(remote.endsWith(" ; bash"));
        remote.chop(QString(" ; bash").size());
        const test::ProgramOutput out = test::runProgram("/bin/bash", {"-c", remote + " && pwd"}, {}, 10000);
        QCOMPARE(out.text.trimmed(), folder.toUtf8());

        QVERIFY(!Terminal::sshLaunch(Terminal::Emulator::terminal, "a b", "h", "/"));
        QVERIFY(!Terminal::sshLaunch(Terminal::Emulator::terminal, "u@x", "h", "/"));
        QVERIFY(!Terminal::sshLaunch(Terminal::Emulator::terminal, "u", "", "/"));
        QVERIFY(!Terminal::sshLaunch(Terminal::Emulator::terminal, "u", "h\nx", "/"));
    }

    void feedParametersKeepOneDeviceId()
    {
        Updater updater("1.6.0", "42");
        const QList<FeedParameter> first = updater.feedParameters();
        QCOMPARE(first.size(), 3);
        QCOMPARE(first.at(0).key, QString("device_id"));
        QCOMPARE(first.at(0).displayKey, QString("UUID"));
        QVERIFY(!first.at(0).value.isEmpty());
        QCOMPARE(first.at(1), (FeedParameter{"version", "1.6.0", "Version", "1.6.0"}));
        QCOMPARE(first.at(2), (FeedParameter{"build", "42", "Build", "42"}));
        UserDefaults::settings()->sync();
        Updater later("1.6.0", "42");
        QCOMPARE(later.feedParameters().at(0).value, first.at(0).value);
        QCOMPARE(UserDefaults::stringValue("device_id"), std::optional<QString>(first.at(0).value));
    }

    void feedRules()
    {
        QCOMPARE(Updater::compareVersions("1.10.0", "1.9.9"), 1);
        QCOMPARE(Updater::compareVersions("1.6", "1.6.0"), 0);
        QCOMPARE(Updater::compareVersions("1.6.0", "2"), -1);
        QVERIFY(!Updater::feedUrl());
        UserDefaults::setValue("update_feed_url", "http://updates.example/feed.json");
        QVERIFY2(!Updater::feedUrl(), "plain HTTP only to the machine itself");
        UserDefaults::setValue("update_feed_url", "https://updates.example/feed.json");
        QVERIFY(Updater::feedUrl());
        QCOMPARE(int(Updater::evaluateFeed("{}", "1.0").kind), int(Updater::Result::Kind::failed));
        QCOMPARE(int(Updater::evaluateFeed(R"({"version":"1.0"})", "1.0").kind), int(Updater::Result::Kind::upToDate));
    }

    void theUpdateCheckReadsTheFeedAndInstallsNothing()
    {
        FeedServer server;
        server.body = R"({"version":"9.0.0","url":"https://zenk.example/9"})";
        UserDefaults::setValue("update_feed_url", QString("http://127.0.0.1:%1/feed.json").arg(server.serverPort()));
        Updater updater("1.6.0", "7");
        std::optional<Updater::Result> result;
        updater.checkForUpdates([&](const Updater::Result& r) { result = r; });
        QVERIFY(test::waitFor([&] { return result.has_value(); }, 10000));
        QCOMPARE(int(result->kind), int(Updater::Result::Kind::updateAvailable));
        QCOMPARE(result->version, QString("9.0.0"));
        QVERIFY2(server.lastRequest.contains("device_id=") && server.lastRequest.contains("version=1.6.0")
                     && server.lastRequest.contains("build=7"),
                 server.lastRequest.constData());

        UserDefaults::remove("update_feed_url");
        result.reset();
        updater.checkForUpdates([&](const Updater::Result& r) { result = r; });
        QCOMPARE(int(result->kind), int(Updater::Result::Kind::notConfigured));
    }

    void withoutThePortalShortcutsAreNotRegisteredAndSaidOnce()
    {
        GlobalShortcuts shortcuts;
        QStringList pressed;
        // Whether the desktop has the portal is known once it answered (or the bus is missing).
        int answers = 0;
        const QMetaObject::Connection heard = connect(&AppEvents::shared(), &AppEvents::notified, this,
                                                      [&](const QString& name) {
                                                          if (name == QLatin1String("KeyboardShortcutsDesktopBindingKnown"))
                                                              ++answers;
                                                      });
        StdoutCapture capture;
        shortcuts.registerShortcuts([&](const QString& name) { pressed << name; });
        QVERIFY(test::waitFor([&] { return answers == 1; }, 10000));
        shortcuts.registerShortcuts([&](const QString& name) { pressed << name; });
        QVERIFY(test::waitFor([&] { return answers == 2; }, 10000));
        disconnect(heard);
        QVERIFY(!shortcuts.portalPresent());
        QVERIFY(!shortcuts.isRegistered());
        const QString out = capture.text();
        capture.restore();
        QCOMPARE(out.count("global keyboard shortcuts are not available"), 1);
        QCOMPARE(GlobalShortcuts::names().size(), 8);
        shortcuts.trigger("toggleDumps");
        shortcuts.trigger("notAShortcut");
        QCOMPARE(pressed, QStringList{"toggleDumps"});
    }

    void shortcutActions()
    {
        RecordingEnvironment env;
        FakeWindowHost host;
        RecordingStudioOrchestrator orchestrator;
        auto effects = std::make_shared<RecordingEffects>();
        AppState state(effects, orchestrator);
        AppDelegate delegate(env, host, state);
        ManualScheduler clock;
        delegate.setScheduler(clock.scheduler());

        // Without a last site both site shortcuts do nothing.
        delegate.performShortcut("openLastSiteInTerminal");
        delegate.performShortcut("openLastSiteInWrenlow");
        QVERIFY(m_desktop->started.isEmpty());
        QVERIFY(m_desktop->opened.isEmpty());

        ZenkConfig::update([](ZenkConfig& c) { c.lastSite = "/sites/blog"; });
        delegate.performShortcut("openLastSiteInTerminal");
        QCOMPARE(m_desktop->started.last(), (QStringList{"x-terminal-emulator", "/sites/blog"}));
        m_desktop->handlers << "wrenlow";
        delegate.performShortcut("openLastSiteInWrenlow");
        QVERIFY(test::waitFor([&] { return !m_desktop->opened.isEmpty(); }));
        QCOMPARE(m_desktop->opened, QStringList{Wrenlow::url("/sites/blog")});

        const bool before = state.interceptDumps();
        delegate.performShortcut("toggleDumps");
        QCOMPARE(ZenkConfig::load().dumps, !before);
        delegate.performShortcut("toggleDumps");
        QCOMPARE(ZenkConfig::load().dumps, before);
        // The loader reads the switch at every request: no pool is restarted.
        QCOMPARE(effects->calls.filter("restart:"), QStringList());

        delegate.performShortcut("clearDumps");
        QCOMPARE(env.calls.mid(env.calls.size() - 3),
                 (QStringList{"deleteAllStoredDumps", "clearDumpPages", "clearStoredPayloads"}));

        delegate.performShortcut("openDumps");
        QVERIFY(host.isVisible(AppWindow::dumps));
        delegate.performShortcut("openMails");
        QVERIFY(host.isVisible(AppWindow::mails));
        delegate.performShortcut("showSites");
        QVERIFY(env.calls.contains("track:open_sites_window"));
        QStringList wizard;
        delegate.setSiteWizardHandler([&](auto kit, auto name) { wizard << kit.value_or("none") << name.value_or("none"); });
        delegate.performShortcut("createSite");
        clock.runAll();
        QCOMPARE(wizard, (QStringList{"none", "none"}));
    }

    void checkForUpdatesAlsoChecksPhp()
    {
        RecordingEnvironment env;
        FakeWindowHost host;
        RecordingStudioOrchestrator orchestrator;
        AppState state(std::make_shared<RecordingEffects>(), orchestrator);
        AppDelegate delegate(env, host, state);
        delegate.perform("checkForUpdates");
        QCOMPARE(env.calls, (QStringList{"checkForApplicationUpdates", "checkForPhpUpdatesNow"}));
    }
};

QTEST_GUILESS_MAIN(ShellExternalTest)
#include "tst_shell_external.moc"
