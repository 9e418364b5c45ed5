// The command shapes the "process" route accepts, parsed without running anything, and
// the escaping of the helper's log lines.
#include "helper/AllowedCommands.h"
#include "helper/HelperLog.h"

#include <QtTest>

using namespace zenk::helper;

Q_DECLARE_METATYPE(ParsedCommand::Kind)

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
};

QTEST_GUILESS_MAIN(TestHelperCommands)
#include "tst_helper_commands.moc"
