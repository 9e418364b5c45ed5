// The "Mails" service: its command line from the configuration, the tools it installs
// into the bin tools folder, and a real start and stop of the catcher.
#include "core/Paths.h"
#include "core/ZenkConfig.h"
#include "services/Mailservice.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTcpSocket>
#include <QTest>

using namespace zenk;

// Drives the service from its settings to a live catcher. One test reads the command line built
// from the saved configuration. The other installs the tools, starts the service on a free port,
// waits for an SMTP greeting and checks that the port is released after the stop. Both change the
// shared configuration.
class TestMailService : public QObject {
    Q_OBJECT

private slots:
    void commandLineFromTheConfiguration()
    {
        // Without a saved configuration the defaults apply, hence 2525 and 2304 below. Removing
        // the log folder as well lets the later isDir check show that it has been made again.
        QFile::remove(Paths::configRootPath() + "zenk.json");
        QDir(Paths::mailLogPath()).removeRecursively();
        const QString line = Mailservice::commandLine();
        // The spaces around the option keep 2525 from matching the start of a longer number.
        QVERIFY2(line.contains(" --port=2525 "), qPrintable(line));
        QVERIFY2(line.endsWith(" --websocketPort=2304"), qPrintable(line));
        QVERIFY2(line.contains(" --attachmentStorage=" + Paths::mailLogPath()) || line.contains(" --attachmentStorage='" + Paths::mailLogPath() + "'"),
                 qPrintable(line));
        QVERIFY(Paths::mailLogPath().endsWith("/Log/mail/"));
        QVERIFY(QFileInfo(Paths::mailLogPath()).isDir());
        QVERIFY(line.startsWith(Paths::binTools() + "mailserver") || line.startsWith("'" + Paths::binTools() + "mailserver'"));
        ZenkConfig::update([](ZenkConfig& c) { c.smtpPort = 2626; c.apiPort = 2404; });
        QVERIFY(Mailservice::commandLine().contains(" --port=2626 "));
        QVERIFY(Mailservice::commandLine().endsWith(" --websocketPort=2404"));
    }

    void startsAndStopsTheCatcher()
    {
        const quint16 port = test::freePort();
        ZenkConfig::update([&](ZenkConfig& c) { c.smtpPort = port; c.apiPort = test::freePort(); });
        const auto installed = Mailservice::installTools();
        QVERIFY2(installed, installed ? "" : qPrintable(installed.error()));
        QVERIFY(QFileInfo(Paths::binTools() + "zenk-sendmail").isExecutable());
        Mailservice service;
        QCOMPARE(service.name(), QString("Mails"));
        QCOMPARE(service.pidName(), QString("mails"));
        service.start();
        QVERIFY2(test::waitFor([&] { return service.status() == Status::active; }, 10000), qPrintable(service.logs()));
        QVERIFY(QFileInfo::exists(service.pidFilePath()));
        // Each try uses a new socket and sends nothing, because an SMTP server speaks first. An
        // active status alone does not prove that the catcher listens, so the greeting is awaited
        // separately.
        const bool answers = test::waitFor([&] {
            QTcpSocket smtp;
            smtp.connectToHost(QHostAddress::LocalHost, port);
            if (!smtp.waitForConnected(200) || !smtp.waitForReadyRead(1000)) return false;
            return smtp.readAll().startsWith("220 ");
        }, 10000);
        QVERIFY2(answers, qPrintable(service.logs()));
        service.stop();
        QVERIFY(test::waitFor([&] { return service.status() != Status::active; }, 15000));
        QTcpSocket gone;
        gone.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(!gone.waitForConnected(500));
    }
};

QTEST_GUILESS_MAIN(TestMailService)
#include "tst_mail_service.moc"
