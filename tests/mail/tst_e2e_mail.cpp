// Caught mail end to end: the service stack started as the application starts it (the
// helper as root, nginx, PHP-FPM and the "Mails" catcher), a page of a parked site that
// calls mail(), a script that speaks SMTP through PHP's socket functions, both mails in
// "/cli/mail" and in the mail view model, and a deletion that removes one mail's folder.
#include "../api/ApiTestClient.h"
#include "api/AppApiEnvironment.h"
#include "api/InternalAPIServer.h"
#include "capture/mail/MailViewModel.h"
#include "core/Paths.h"
#include "services/ServicesManager.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestProcesses.h"
#include "tests/support/TestSupport.h"
#include "tests/support/e2e/ServiceStack.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTest>

using namespace zenk;

namespace {

// Gives the first mail with this subject, in the order of the array. With no match it gives an
// empty object, whose values read as empty strings, so comparisons with expected text then fail
// without a separate check.
QJsonObject mailWithSubject(const QJsonArray& mails, const QString& subject)
{
    for (const QJsonValue& v : mails) {
        if (v.toObject().value("subject").toString() == subject) return v.toObject();
    }
    return {};
}

} // namespace

// Qt Test runs the slots in the order they are declared, and each needs the state the earlier ones
// left: initTestCase starts the helper, the stack and the internal API, the next slot starts the
// services, the third produces exactly two mails, and the last deletes one of them. A slot moved
// or run alone finds no services or no mails.
class TestE2eMail : public QObject {
    Q_OBJECT

public:
    // Set in the constructor so that it comes before every slot, and so before the Paths calls
    // made in them.
    TestE2eMail() { test::useDataHomeWithBlank(); }

private:
    test::ServiceStack m_stack;
    std::unique_ptr<InternalAPIServer> m_server;
    // The three ports stay 0 until initTestCase has copied them from the stack.
    quint16 m_httpPort = 0;
    quint16 m_apiPort = 0;
    quint16 m_smtpPort = 0;

    Service* service(const QString& name) { return test::service(name); }

    QByteArray fetch(const QString& path)
    {
        // The host belongs to the "demo" folder that initTestCase writes. The text includes the
        // status line, which the caller checks.
        return test::fetch(QString("http://demo.test:%1%2").arg(m_httpPort).arg(path), {}, 20).text;
    }
    // The tool's routes answer only with the user's API secret.
    test::Headers auth() const { return {test::cliSecretHeader()}; }
    // Asks the API anew at each call, so it can be polled. An answer that is not an array reads as
    // an empty list.
    QJsonArray cliMails() { return test::httpRequest(m_apiPort, "GET", "/cli/mail", {}, auth()).json().toArray(); }

private slots:
    void initTestCase()
    {
        const auto helper = m_stack.startHelper({"nginx", "php-fpm8.2", "curl"});
        // The condition keeps error() from being called on a successful result.
        QVERIFY2(helper, helper ? "" : qPrintable(helper.error()));

        const QString sites = test::testRoot() + "/My Sites";
        // The page has to exist before setUp is given the sites folder. The doubled backslashes
        // leave the escapes for PHP to resolve, so its headers are separated by a real CR LF.
        test::mustWriteFile(sites + "/demo/index.php",
                            "<?php\n$ok = mail('Dev <dev@x.test>', 'Page mail', \"Hello from the page\\n\","
                            " \"From: Shop <shop@x.test>\\r\\nCc: cc@x.test\");\necho $ok ? 'mail sent' : 'mail failed';\n");
        const auto ready = m_stack.setUp({.sitesPath = sites});
        QVERIFY2(ready, ready ? "" : qPrintable(ready.error()));
        m_httpPort = m_stack.ports().http;
        m_apiPort = m_stack.ports().api;
        m_smtpPort = m_stack.ports().smtp;
        m_server = std::make_unique<InternalAPIServer>(std::make_shared<AppApiEnvironment>());
        // The API is up before the next slot starts the catcher, which delivers to it. The outcome
        // of start() is read from status().
        m_server->start();
        QCOMPARE(m_server->status(), InternalAPIServer::Status::active);
    }

    void servicesRunWithTheCatcher()
    {
        ServicesManager::shared().startAll();
        const auto active = m_stack.waitUntilActive({"Nginx", "FPM-8.2", "Mails"});
        QVERIFY2(active, active ? "" : qPrintable(active.error()));
        // An active service need not accept connections yet, so the SMTP port is waited for as
        // well.
        QVERIFY(test::waitForPort(m_smtpPort, 10000));
    }

    void pageAndScriptMailsArrive()
    {
        QByteArray response;
        // Polling ends at the first 200, because each further request would run mail() again and
        // break the count of two below. A timeout shows in the next check, which prints the last
        // response.
        test::waitFor([&] { response = fetch("/"); return response.startsWith("HTTP/1.1 200"); }, 20000);
        QVERIFY2(response.contains("mail sent"), response.constData());

        const QString script = test::sourceDir() + "/tests/mail/fixtures/smtp-send.php";
        const test::ProgramOutput sent = test::runProgram("/usr/bin/php8.2", {script, QString::number(m_smtpPort)});
        QVERIFY2(sent.exitCode == 0 && sent.text.contains("sent"), sent.text.constData());

        QJsonArray mails;
        // Delivery happens after the senders are done, hence the wait. The lambda refreshes the
        // list each time, so the checks below use the one that had two mails.
        QVERIFY2(test::waitFor([&] { mails = cliMails(); return mails.size() == 2; }, 15000),
                 qPrintable(service("Mails")->logs() + QJsonDocument(mails).toJson()));

        const QJsonObject page = mailWithSubject(mails, "Page mail");
        QCOMPARE(page.value("from").toArray().first().toObject().value("address").toString(), QString("shop@x.test"));
        QCOMPARE(page.value("from").toArray().first().toObject().value("name").toString(), QString("Shop"));
        QCOMPARE(page.value("to").toArray().first().toObject().value("address").toString(), QString("dev@x.test"));
        QCOMPARE(page.value("cc").toArray().first().toObject().value("address").toString(), QString("cc@x.test"));
        QCOMPARE(page.value("mailbox").toString(), QString("Default"));
        // In the list "attachments" is a number; in the answer for a single mail, read below, the
        // same key holds an array.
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
        // The API gives a path on disk, not the content, so the file is opened directly and must
        // hold the decoded bytes.
        QVERIFY2(stored.startsWith(Paths::mailLogPath()), qPrintable(stored));
        QCOMPARE(test::fileContents(stored), QByteArray("line one\nline two\n"));

        // The window's model sees both, through the same store.
        MailViewModel model(MailStore::open(Paths::baseDir() + "/ZenkCoreData.sqlite"), Paths::mailLogPath());
        model.setShown(true);
        // The model fills in while the event loop runs, which qWaitFor provides.
        QVERIFY(QTest::qWaitFor([&] { return model.uniqueMailboxes() == QStringList{"Default", "Shop"}; }, 5000));
        model.setSelectedMailbox("Shop");
        // The rows count only once reading has ended; the "Shop" filter then leaves one of the two
        // mails.
        QVERIFY(QTest::qWaitFor([&] { return !model.reading(); }, 5000));
        QCOMPARE(model.mails()->rowCount(), 1);
    }

    void deletingRemovesOnlyThatMailAndItsFolder()
    {
        const QJsonArray mails = cliMails();
        const QJsonObject scripted = mailWithSubject(mails, QString::fromUtf8("Rechnung f\u00fcr Amy"));
        const QString id = scripted.value("id").toString();
        // The id is appended without a slash, so mailLogPath() has to end in one.
        const QString folder = Paths::mailLogPath() + id;
        QVERIFY(QFileInfo(folder).isDir());
        // A folder that belongs to no mail: together with ".spool" it shows that the deletion
        // takes the mail's own folder and leaves its siblings.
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
        // The server is null if initTestCase returned early. The object itself is released only
        // after the stack has stopped.
        if (m_server) m_server->stop();
        m_stack.stop();
        m_server.reset();
    }
};

QTEST_GUILESS_MAIN(TestE2eMail)
#include "tst_e2e_mail.moc"
