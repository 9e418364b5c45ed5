// The capture switch and the mail catcher read alike everywhere: for each form of
// config/zenk.json, the application's settings, the dump loader run by PHP, the loader
// with the zenk extension, and the internal API's command-line status say the same.

#include "ShellFakes.h"

#include "ApiTestClient.h"
#include "api/ApiSecret.h"
#include "api/InternalAPIServer.h"
#include "core/Paths.h"
#include "core/ZenkConfig.h"
#include "services/ServicesManager.h"
#include "desktop/AppState.h"
#include "shell/ShellApiEnvironment.h"
#include "desktop/StudioOrchestrator.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

using namespace zenk;

namespace {

const QString kPhp = QStringLiteral("/usr/bin/php8.2");

QString zenkExtension()
{
    QDirIterator it(test::resourcesDir() + QStringLiteral("/zenk-ext"), {QStringLiteral("zenk-82-*.so")});
    return it.hasNext() ? it.next() : QString();
}

// What the dump loader decides at its start in a command-line run that asks to be
// captured: "on" or "off", then "native" when the extension did the start.
QString loaderReading(const QStringList& phpOptions)
{
    const QString loader = test::resourcesDir() + QStringLiteral("/kestro/dump-loader.php");
    QProcess php;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZENK_CAPTURE_CLI"), QStringLiteral("1"));
    // No API answers on this port: a batch the loader sends at the end goes nowhere.
    env.insert(QStringLiteral("ZENK_API_PORT"), QString::number(test::freePort()));
    php.setProcessEnvironment(env);
    php.setWorkingDirectory(test::testRoot());
    php.start(kPhp, QStringList{QStringLiteral("-n")} + phpOptions
                        + QStringList{QStringLiteral("-r"),
                                      QStringLiteral("require '%1'; echo ZenkDumpLoader::capturing() ? 'on' : 'off',"
                                                     " function_exists('zenk_loader_boot') ? ' native' : '';")
                                          .arg(loader)});
    if (!php.waitForFinished(30000))
        return QStringLiteral("php did not finish");
    return QString::fromUtf8(php.readAllStandardOutput()).trimmed() + QString::fromUtf8(php.readAllStandardError()).trimmed();
}

} // namespace

class ShellCaptureSwitchTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo(kPhp).isExecutable(), "php8.2-cli is not installed (scripts/setup)");
        QVERIFY2(!zenkExtension().isEmpty(), "the zenk extension is not built (php8.2-dev)");
        // The application's services, the mail catcher among them (none is started).
        ServicesManager::shared().setUpServices();
    }

    void everyReaderAgrees_data()
    {
        QTest::addColumn<QByteArray>("keys");   // the file's keys besides apiPort
        QTest::addColumn<bool>("capture");

        QTest::newRow("keys absent") << QByteArray() << false;
        QTest::newRow("true") << QByteArray(R"("dumps": true, "mails": true,)") << true;
        QTest::newRow("false") << QByteArray(R"("dumps": false, "mails": false,)") << false;
        QTest::newRow("null") << QByteArray(R"("dumps": null, "mails": null,)") << false;
    }

    void everyReaderAgrees()
    {
        QFETCH(QByteArray, keys);
        QFETCH(bool, capture);
        const quint16 port = test::freePort();
        test::mustWriteFile(ZenkConfig::filePath(), "{" + keys + R"( "apiPort": )" + QByteArray::number(port) + "}");

        auto effects = std::make_shared<RecordingEffects>();
        RecordingStudioOrchestrator orchestrator;
        AppState state(effects, orchestrator);
        applicationAndPhpRead(state, capture);
        if (QTest::currentTestFailed())
            return;

        // The command-line routes of the application's own API.
        InternalAPIServer server(std::make_shared<ShellApiEnvironment>(state));
        server.start();
        QCOMPARE(server.statusName(), QStringLiteral("active"));
        const auto secret = apisecret::read(Paths::baseDir());
        QVERIFY2(secret, qPrintable(secret.error()));
        const test::Headers auth{{apisecret::headerName, *secret}};
        const test::HttpResult status = test::httpRequest(port, "GET", "/cli/status", {}, auth);
        QCOMPARE(status.status, 200);
        QCOMPARE(status.object().value("dumps").toObject().value("intercepting").toBool(!capture), capture);
        // The catcher is one of the application's services whatever the file says, and
        // the tool is told so.
        QCOMPARE(status.object().value("mail").toObject().value("enabled").toBool(false), true);
        const test::HttpResult mail = test::httpRequest(port, "GET", "/cli/mail-config", {}, auth);
        QCOMPARE(mail.object().value("enabled").toBool(false), true);
        QCOMPARE(mail.object().value("running").toBool(true), false);
        server.stop();
    }

    // A file the application cannot take as its record (a value of the wrong type, or
    // JSON cut short): the application keeps what still reads and writes it back, so it
    // and PHP read the capture switch alike, and a switch that was on stays on.
    void aDamagedFileReadsAlike_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("capture");
        QTest::newRow("wrong type, on") << QByteArray(R"({"dumps": true, "mails": true, "smtpPort": "x"})") << true;
        QTest::newRow("wrong type, off") << QByteArray(R"({"dumps": false, "smtpPort": "x"})") << false;
        QTest::newRow("switch as text") << QByteArray(R"({"dumps": "true", "smtpPort": 1})") << false;
        QTest::newRow("truncated") << QByteArray(R"({"dumps": true, "smtpPort": 25)") << true;
        QTest::newRow("truncated before the switch") << QByteArray(R"({"smtpPort": 25, "dumps": tr)") << false;
    }
    void aDamagedFileReadsAlike()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, capture);
        test::mustWriteFile(ZenkConfig::filePath(), file);
        auto effects = std::make_shared<RecordingEffects>();
        RecordingStudioOrchestrator orchestrator;
        AppState state(effects, orchestrator);
        applicationAndPhpRead(state, capture);
    }

private:
    // The application (the configuration record and the settings the windows show) and
    // the dump loader in PHP, alone and with the extension doing its start, read the
    // switch as `capture`.
    static void applicationAndPhpRead(const AppState& state, bool capture)
    {
        QCOMPARE(ZenkConfig::load().dumps, capture);
        QCOMPARE(state.interceptDumps(), capture);
        const QString word = capture ? QStringLiteral("on") : QStringLiteral("off");
        QCOMPARE(loaderReading({}), word);
        QCOMPARE(loaderReading({QStringLiteral("-d"), QStringLiteral("extension=") + zenkExtension()}),
                 word + QStringLiteral(" native"));
    }
};

QTEST_GUILESS_MAIN(ShellCaptureSwitchTest)
#include "tst_shell_capture_switch.moc"
