// The command shapes the "process" route accepts, parsed without running anything; the
// escaping of the helper's log lines; the routes that need polkit, with the answer of
// polkit given by the test; the stop of a helper the install script started without systemd.
#include "helper/AllowedCommands.h"
#include "helper/HelperLog.h"
#include "helper/HelperRoutes.h"
#include "helper/MonitoredProcessManager.h"
#include "helper/SelfUpdate.h"
#include "helper/ServiceNotifier.h"

#include <QtTest>

using namespace zenk;
using namespace zenk::helper;

Q_DECLARE_METATYPE(ParsedCommand::Kind)
Q_DECLARE_METATYPE(PolkitInteraction)

class TestHelperCommands : public QObject {
    Q_OBJECT

private slots:
    void acceptedShapes_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<ParsedCommand::Kind>("kind");
        QTest::addColumn<int>("target");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("group kill") << "exec /bin/kill -9 -4711" << ParsedCommand::Kind::killProcessGroup << 4711 << QStringList();
        QTest::newRow("pid kill") << "exec /bin/kill -9 4711" << ParsedCommand::Kind::killProcess << 4711 << QStringList();
        QTest::newRow("reload") << "exec /bin/kill -HUP 812" << ParsedCommand::Kind::hangUp << 812 << QStringList();
        QTest::newRow("kill by two names")
            << "exec ps aux | grep '[n]ginx' | awk '{print $2}' | xargs sudo /bin/kill -9; "
               "ps aux | grep '[m]ailserver' | awk '{print $2}' | xargs sudo /bin/kill -9"
            << ParsedCommand::Kind::killByName << 0 << QStringList{"nginx", "mailserver"};
        QTest::newRow("kill by name with blanks and slashes")
            << "exec ps aux | grep '[p]hp-fpm: pool zenk' | awk '{print $2}' | xargs sudo /bin/kill -9; "
               "ps aux | grep '[Z]enk/config/fpm/8.2-fpm.conf' | awk '{print $2}' | xargs sudo /bin/kill -9"
            << ParsedCommand::Kind::killByName << 0 << QStringList{"php-fpm: pool zenk", "Zenk/config/fpm/8.2-fpm.conf"};
        QTest::newRow("kill by name without sudo")
            << "exec ps aux | grep '[d]nsmasq' | awk '{print $2}' | xargs /bin/kill -9" << ParsedCommand::Kind::killByName << 0
            << QStringList{"dnsmasq"};
    }

    void acceptedShapes()
    {
        QFETCH(QString, line);
        QFETCH(ParsedCommand::Kind, kind);
        QFETCH(int, target);
        QFETCH(QStringList, names);
        const auto parsed = parseAllowedCommand(line);
        QVERIFY2(parsed.has_value(), qPrintable(parsed ? QString() : parsed.error()));
        QVERIFY(parsed->kind == kind);
        QCOMPARE(int(parsed->target), target);
        QCOMPARE(parsed->names, names);
    }

    void refusedShapes_data()
    {
        QTest::addColumn<QString>("line");
        QTest::newRow("empty") << "";
        QTest::newRow("group 1") << "exec /bin/kill -9 -1";
        QTest::newRow("pid 0") << "exec /bin/kill -9 0";
        QTest::newRow("negative reload") << "exec /bin/kill -HUP -5";
        QTest::newRow("huge") << "exec /bin/kill -9 -99999999999";
        QTest::newRow("blank after number") << "exec /bin/kill -9 -12 ";
        QTest::newRow("two pids") << "exec /bin/kill -9 12 13";
        QTest::newRow("sh -c") << "exec sh -c 'kill -9 -12'";
        QTest::newRow("trailing separator")
            << "exec ps aux | grep '[n]ginx' | awk '{print $2}' | xargs sudo /bin/kill -9; ";
        QTest::newRow("other pipeline") << "exec ps aux | grep '[n]ginx' | xargs rm -rf";
        QTest::newRow("newline in name") << "exec ps aux | grep '[n]gi\nnx' | awk '{print $2}' | xargs sudo /bin/kill -9";
        QTest::newRow("empty bracket") << "exec ps aux | grep '[]nginx' | awk '{print $2}' | xargs sudo /bin/kill -9";
        // "$" would match before a final line break: nothing may follow a shape.
        QTest::newRow("line break after a pid") << "exec /bin/kill -9 1739\n";
        QTest::newRow("line break after a group") << "exec /bin/kill -9 -1739\n";
        QTest::newRow("line break after a reload") << "exec /bin/kill -HUP 1739\n";
        QTest::newRow("carriage return after a pid") << "exec /bin/kill -9 1739\r";
        QTest::newRow("line break after kill by name")
            << "exec ps aux | grep '[n]ginx' | awk '{print $2}' | xargs sudo /bin/kill -9\n";
        QTest::newRow("line break between kills by name")
            << "exec ps aux | grep '[n]ginx' | awk '{print $2}' | xargs sudo /bin/kill -9\n; "
               "ps aux | grep '[d]nsmasq' | awk '{print $2}' | xargs sudo /bin/kill -9";
    }

    void refusedShapes()
    {
        QFETCH(QString, line);
        QVERIFY(!parseAllowedCommand(line).has_value());
    }

    void logTextEscapes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("logged");
        QTest::newRow("line feed") << QString("a\nb") << QString("a\\nb");
        QTest::newRow("carriage return") << QString("a\rb") << QString("a\\rb");
        QTest::newRow("tab") << QString("a\tb") << QString("a\\tb");
        QTest::newRow("escape sequence") << QString("\x1b[2Jx") << QString("\\x1b[2Jx");
        QTest::newRow("delete and a C1 line break") << QString("a\x7f") + QChar(0x85) << QString("a\\x7f\\x85");
        QTest::newRow("line and paragraph separators") << QString("a") + QChar(0x2028) + "b" + QChar(0x2029)
                                                       << QString("a\\u2028b\\u2029");
        QTest::newRow("backslash stays readable") << QString("C:\\n") << QString("C:\\\\n");
        QTest::newRow("nul") << QString("a") + QChar(0) + "b" << QString("a\\x00b");
        QTest::newRow("plain text unchanged") << QString("Nginx caf\u00e9 /tmp/x \"y\"") << QString("Nginx caf\u00e9 /tmp/x \"y\"");
    }

    void logTextEscapes()
    {
        QFETCH(QString, text);
        QFETCH(QString, logged);
        QCOMPARE(escapedLogText(text), logged);
    }

    void privilegedRoutesAskPolkit_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<bool>("granted");
        QTest::addColumn<PolkitInteraction>("interaction");
        // The application sends set-port unattended at every start: nobody is asked.
        QTest::newRow("set-port granted") << "set-port" << true << PolkitInteraction::none;
        QTest::newRow("set-port denied") << "set-port" << false << PolkitInteraction::none;
        QTest::newRow("uninstall granted") << "uninstall" << true << PolkitInteraction::allowed;
        QTest::newRow("uninstall denied") << "uninstall" << false << PolkitInteraction::allowed;
        QTest::newRow("authorized command denied") << "process" << false << PolkitInteraction::allowed;
    }

    void privilegedRoutesAskPolkit()
    {
        QFETCH(QString, route);
        QFETCH(bool, granted);
        QFETCH(PolkitInteraction, interaction);
        ServiceNotifier notifier;
        MonitoredProcessManager manager({QStringLiteral("/usr/sbin/nginx"), QStringLiteral("/usr/sbin/dnsmasq")}, notifier);
        const ClientContext caller{4242, 1000, 1000};
        QList<PolkitInteraction> asked;
        QList<pid_t> subjects;
        const AuthorizationCheck polkit = [&](const ClientContext& client, PolkitInteraction how) {
            asked << how;
            subjects << client.pid;
            return granted;
        };
        AllowedCommands commands(manager, polkit);
        int uninstalls = 0;
        HelperRoutes routes(manager, commands, QStringLiteral("/nonexistent"), *HelperVersion::parse(QStringLiteral("1.0.53")),
                            {polkit,
                             [&]() -> std::expected<void, QString> {
                                 ++uninstalls;
                                 return {};
                             },
                             [](const QString&) -> std::expected<void, QString> { return std::unexpected(QStringLiteral("unused")); }});
        std::optional<RouteFailure> failure;
        if (route == QLatin1String("set-port")) {
            const auto reply = routes.setPort(SetPortCommandMessage::standardCommand({8080}), caller);
            if (reply)
                QCOMPARE(reply->log, std::optional<QString>(QStringLiteral("Port set to 8080")));
            else
                failure = reply.error();
            QCOMPARE(manager.internalApiPort(), granted ? 8080 : 0);
        } else if (route == QLatin1String("uninstall")) {
            const auto reply = routes.uninstall(caller);
            if (!reply)
                failure = reply.error();
            QCOMPARE(uninstalls, granted ? 1 : 0);
        } else {
            const auto reply = routes.process(
                AllowedCommandMessage::authorizedCommand(AllowedCommand{QStringLiteral("exec /bin/kill -9 999999"), {}, {}},
                                                         Authorization{QByteArray(32, '\0')}),
                caller);
            if (!reply)
                failure = reply.error();
        }
        QCOMPARE(asked, QList<PolkitInteraction>{interaction});
        QCOMPARE(subjects, QList<pid_t>{caller.pid});
        QCOMPARE(failure.has_value(), !granted);
        if (failure)
            QVERIFY(failure->handlerError == AllowedCommandError::authorizationFailed);
    }

    void setPortRefusesWhatIsNoPort_data()
    {
        QTest::addColumn<qint64>("port");
        QTest::newRow("zero") << qint64(0);
        QTest::newRow("negative") << qint64(-80);
        QTest::newRow("above 65535") << qint64(65536);
    }

    void setPortRefusesWhatIsNoPort()
    {
        QFETCH(qint64, port);
        ServiceNotifier notifier;
        MonitoredProcessManager manager({QStringLiteral("/usr/sbin/nginx"), QStringLiteral("/usr/sbin/dnsmasq")}, notifier);
        int checks = 0;
        const AuthorizationCheck polkit = [&](const ClientContext&, PolkitInteraction) {
            ++checks;
            return true;
        };
        AllowedCommands commands(manager, polkit);
        HelperRoutes routes(manager, commands, QStringLiteral("/nonexistent"), *HelperVersion::parse(QStringLiteral("1.0.53")),
                            {polkit, {}, {}});
        const auto reply = routes.setPort(SetPortCommandMessage::standardCommand({port}), ClientContext{4242, 1000, 1000});
        QVERIFY(!reply.has_value());
        QVERIFY(!reply.error().handlerError);
        QVERIFY(reply.error().layerError.contains(QStringLiteral("is not a port")));
        QCOMPARE(checks, 0);
        QCOMPARE(manager.internalApiPort(), 0);
    }

    // Without systemd, uninstalling ends the helper the install script started, found
    // through its pid file, and only while that pid still runs the helper's program.
    void uninstallStopsTheStartedHelper_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("isTheHelper");
        QTest::addColumn<bool>("ends");
        QTest::newRow("the helper") << "/bin/sleep" << QStringList{"60"} << true << true;
        QTest::newRow("the helper, deaf to TERM") << "/bin/bash" << QStringList{"-c", "trap '' TERM; sleep 60 & wait"}
                                                  << true << true;
        QTest::newRow("another program has the pid") << "/bin/sleep" << QStringList{"60"} << false << false;
    }
    void uninstallStopsTheStartedHelper()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(bool, isTheHelper);
        QFETCH(bool, ends);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QProcess process;
        process.start(program, arguments);
        QVERIFY(process.waitForStarted());
        const auto cleanup = qScopeGuard([&] {
            process.kill();
            process.waitForFinished();
        });
        const QString pidFile = dir.filePath("dev.zenk.ZenkHelper.pid");
        QFile file(pidFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::number(process.processId()) + "\n");
        file.close();
        const QString executable = QFileInfo(QStringLiteral("/proc/%1/exe").arg(process.processId())).symLinkTarget();
        QVERIFY(!executable.isEmpty());

        const auto stopped = zenk::helper::Uninstaller::stopStartedHelper(
            pidFile, isTheHelper ? executable : QStringLiteral("/usr/local/libexec/zenk/dev.zenk.ZenkHelper"), 500);
        QVERIFY2(stopped, stopped ? "" : qPrintable(stopped.error()));
        QVERIFY(!QFile::exists(pidFile));
        QCOMPARE(process.waitForFinished(ends ? 5000 : 300), ends);
    }

    void uninstallWithoutAPidFileHasNothingToStop()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(zenk::helper::Uninstaller::stopStartedHelper(dir.filePath("none.pid"), "/bin/sleep"));
    }
};

QTEST_GUILESS_MAIN(TestHelperCommands)
#include "tst_helper_commands.moc"
