// Caught mail end to end: the service stack started as the application starts it (the
// helper as root, nginx, PHP-FPM and the "Mails" catcher), a page of a parked site that
// calls mail(), a script that speaks SMTP through PHP's socket functions, both mails in
// "/cli/mail" and in the mail view model, and a deletion that removes one mail's folder.
#include "../api/ApiTestClient.h"
#include "api/ApiSecret.h"
#include "api/AppApiEnvironment.h"
#include "api/InternalAPIServer.h"
#include "capture/mail/MailViewModel.h"
#include "core/Paths.h"
#include "core/UserDefaults.h"
#include "core/ZenkConfig.h"
#include "startup/Zenk.h"
#include "services/ServicesManager.h"
#include "services/ZenkDBusService.h"
#include "tests/support/HelperProcess.h"
#include "tests/support/StartupStandIns.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestProcesses.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using namespace zenk;
using test::Continuation;
using test::UpToDateHelper;

namespace {


QJsonObject mailWithSubject(const QJsonArray& mails, const QString& subject)
{
    for (const QJsonValue& v : mails) {
        if (v.toObject().value("subject").toString() == subject) return v.toObject();
    }
    return {};
}

} // namespace

class TestE2eMail : public QObject {
    Q_OBJECT

public:
    TestE2eMail() { test::useDataHomeWithBlank(); }

private:
    test::HelperProcess m_helper;
    std::unique_ptr<InternalAPIServer> m_server;
    quint16 m_httpPort = 0;
    quint16 m_apiPort = 0;
    quint16 m_smtpPort = 0;

    Service* service(const QString& name) { return ServicesManager::shared().service(name); }

    QByteArray fetch(const QString& path)
    {
        QProcess curl;
        curl.setProcessChannelMode(QProcess::MergedChannels);
        curl.start("curl", {"-s", "-S", "-i", "--max-time", "20", "--resolve",
                            QString("demo.test:%1:127.0.0.1").arg(m_httpPort), QString("http://demo.test:%1%2").arg(m_httpPort).arg(path)});
        curl.waitForFinished(30000);
        return curl.readAll();
    }
    // The tool's routes answer only with the user's API secret.
    test::Headers auth() const
    {
        const auto secret = apisecret::read(Paths::baseDir());
        return {{apisecret::headerName, secret.value_or(QByteArray())}};
    }
    QJsonArray cliMails() { return test::httpRequest(m_apiPort, "GET", "/cli/mail", {}, auth()).json().toArray(); }

private slots:
    void initTestCase()
    {
        for (const char* program : {"nginx", "php-fpm8.2", "curl"}) {
            QVERIFY2(!QStandardPaths::findExecutable(program, {"/usr/sbin", "/usr/bin"}).isEmpty(),
                     qPrintable(QString("%1 is not installed (scripts/setup)").arg(program)));
        }
        QVERIFY2(test::canRunAsRoot(), "the helper must run as root: run as root or with password-less sudo");
        const auto registered = registerAppDBusService();
        QVERIFY2(registered, registered ? "" : qPrintable(registered.error()));
        QString error;
        QVERIFY2(m_helper.start(&error), qPrintable(error));
        m_helper.exportSocketPath();

        m_httpPort = test::freePort();
        UserDefaults::setValue("zenk_http_port", m_httpPort);
        UserDefaults::setValue("zenk_dns_port", test::freePort());
        QVERIFY(test::installDebianPhpAs(Paths::binPath(), "82"));
        UserDefaults::setValue("activeVersion", "8.2");
        const QString sites = test::testRoot() + "/My Sites";
        test::mustWriteFile(sites + "/demo/index.php",
                            "<?php\n$ok = mail('Dev <dev@x.test>', 'Page mail', \"Hello from the page\\n\","
                            " \"From: Shop <shop@x.test>\\r\\nCc: cc@x.test\");\necho $ok ? 'mail sent' : 'mail failed';\n");
        UserDefaults::setValue("zenk_sites_path", sites);

        Zenk::setHelperInstallation(std::make_shared<UpToDateHelper>());
        Continuation continuation;
        Zenk::initialize(continuation);
        QCOMPARE(continuation.finished, 1);
        m_apiPort = test::freePort();
        m_smtpPort = test::freePort();
        ZenkConfig::update([&](ZenkConfig& config) {
            config.studio = false;
            config.apiPort = m_apiPort;
            config.smtpPort = m_smtpPort;
        });
        QVERIFY(QFile::link(Paths::baseDir() + "/zenk82.sock", Paths::baseDir() + "/zenk.sock"));
        m_server = std::make_unique<InternalAPIServer>(std::make_shared<AppApiEnvironment>());
        m_server->start();
        QCOMPARE(m_server->status(), InternalAPIServer::Status::active);
    }

    void servicesRunWithTheCatcher()
    {
        ServicesManager::shared().startAll();
        for (const QString& name : QStringList{"Nginx", "FPM-8.2", "Mails"}) {
            QVERIFY2(test::waitFor([&] { return service(name) && service(name)->status() == Status::active; }, 30000),
                     qPrintable(name + " did not become active\n" + (service(name) ? service(name)->logs() : QString())));
        }
        QVERIFY(test::waitFor([&] {
            QTcpSocket smtp;
            smtp.connectToHost(QHostAddress::LocalHost, m_smtpPort);
            return smtp.waitForConnected(200);
        }, 10000));
    }

    void pageAndScriptMailsArrive()
    {
        QByteArray response;
        test::waitFor([&] { response = fetch("/"); return response.startsWith("HTTP/1.1 200"); }, 20000);
        QVERIFY2(response.contains("mail sent"), response.constData());

        const QString script = test::sourceDir() + "/tests/mail/fixtures/smtp-send.php";
        const test::ProgramOutput sent = test::runProgram("/usr/bin/php8.2", {script, QString::number(m_smtpPort)});
        QVERIFY2(sent.exitCode == 0 && sent.text.contains("sent"), sent.text.constData());

        QJsonArray mails;
        QVERIFY2(test::waitFor([&] { mails = cliMails(); return mails.size() == 2; }, 15000),
                 qPrintable(service("Mails")->logs() + QJsonDocument(mails).toJson()));

        const QJsonObject page = mailWithSubject(mails, "Page mail");
        QCOMPARE(page.value("from").toArray().first().toObject().value("address").toString(), QString("shop@x.test"));
        QCOMPARE(page.value("from").toArray().first().toObject().value("name").toString(), QString("Shop"));
        QCOMPARE(page.value("to").toArray().first().toObject().value("address").toString(), QString("dev@x.test"));
        QCOMPARE(page.value("cc").toArray().first().toObject().value("address").toString(), QString("cc@x.test"));
        QCOMPARE(page.value("mailbox").toString(), QString("Default"));
        QCOMPARE(page.value("attachments").toInt(), 0);

        const QJsonObject scripted = mailWithSubject(mails, QString::fromUtf8("Rechnung f\u00fcr Amy"));
        QVERIFY2(!scripted.isEmpty(), QJsonDocument(mails).toJson().constData());
        QCOMPARE(scripted.value("mailbox").toString(), QString("Shop"));
        QCOMPARE(scripted.value("to").toArray().first().toObject().value("address").toString(), QString("amy@x.test"));
        const QJsonObject detail = test::httpRequest(m_apiPort, "GET", "/cli/mail/" + scripted.value("id").toString().toUtf8(), {}, auth()).object();
        QCOMPARE(detail.value("text").toString(), QString("See attached."));
        const QJsonArray attachments = detail.value("attachments").toArray();
        QCOMPARE(attachments.size(), 1);
        QCOMPARE(attachments.first().toObject().value("filename").toString(), QString::fromUtf8("r\u00e9sum\u00e9.txt"));
        const QString stored = attachments.first().toObject().value("path").toString();
        QVERIFY2(stored.startsWith(Paths::mailLogPath()), qPrintable(stored));
        QCOMPARE(test::fileContents(stored), QByteArray("line one\nline two\n"));

        // The window's model sees both, through the same store.
        MailViewModel model(MailStore::open(Paths::baseDir() + "/ZenkCoreData.sqlite"), Paths::mailLogPath());
        QCOMPARE(model.fetchedMails().size(), 2);
        QCOMPARE(model.uniqueMailboxes(), (QStringList{"Default", "Shop"}));
        model.setSelectedMailbox("Shop");
        QCOMPARE(model.filteredMails().size(), 1);
    }

    void deletingRemovesOnlyThatMailAndItsFolder()
    {
        const QJsonArray mails = cliMails();
        const QJsonObject scripted = mailWithSubject(mails, QString::fromUtf8("Rechnung f\u00fcr Amy"));
        const QString id = scripted.value("id").toString();
        const QString folder = Paths::mailLogPath() + id;
        QVERIFY(QFileInfo(folder).isDir());
        const QString neighbour = Paths::mailLogPath() + "not-a-mail";
        QVERIFY(QDir().mkpath(neighbour));
        const test::HttpResult deleted = test::httpRequest(m_apiPort, "POST", "/cli/mail/delete", QJsonDocument(QJsonObject{{"id", id}}).toJson(), auth());
        QCOMPARE(deleted.object().value("deleted").toInt(), 1);
        QVERIFY(!QFileInfo::exists(folder));
        QVERIFY(QFileInfo(neighbour).isDir());
        QVERIFY(QFileInfo(Paths::mailLogPath() + ".spool").isDir());
        const QJsonArray left = cliMails();
        QCOMPARE(left.size(), 1);
        QCOMPARE(left.first().toObject().value("subject").toString(), QString("Page mail"));
    }

    void cleanupTestCase()
    {
        if (m_server) m_server->stop();
        ServicesManager::shared().stopAll();
        test::waitFor([&] {
            for (Service* s : ServicesManager::shared().services()) {
                if (s->status() == Status::active) return false;
            }
            return true;
        }, 20000);
        m_server.reset();
        m_helper.stop();
    }
};

QTEST_GUILESS_MAIN(TestE2eMail)
#include "tst_e2e_mail.moc"
