// The application itself (bin/Zenk offscreen, as the test user, on free ports, without the
// privileged helper) started on a preferences file damaged by binary garbage around the
// lines that hold the user's ports: the file is named in the log and kept as it was, the
// ports on its readable lines stay, so neither this start nor the next one goes for
// 80/443/53, and the configuration and the stored mail are untouched.

#include "tests/api/ApiTestClient.h"
#include "StateFileDamage.h"
#include "capture/mail/MailStore.h"
#include "core/Paths.h"
#include "core/UserDefaults.h"
#include "core/ZenkConfig.h"
#include "sites/KestroConfig.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"
#include "tests/support/e2e/AppProcess.h"
#include "tests/support/e2e/RunSetup.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTest>

#include <unistd.h>

using namespace zenk;

namespace {

// The configuration without the studio widget's paths, which every launch writes once it
// has installed the widget shipped with the application.
QJsonObject withoutWidgetPaths(const QByteArray& bytes)
{
    QJsonObject object = QJsonDocument::fromJson(bytes).object();
    QJsonObject assistant = object.value("aiAssistant").toObject();
    assistant.remove("assetPath");
    assistant.remove("previousAssetPath");
    object.insert("aiAssistant", assistant);
    return object;
}

} // namespace

class StateFilesAppTest : public QObject {
    Q_OBJECT

    test::AppProcess m_app;
    quint16 m_apiPort = 0;

    QByteArray output() { return m_app.output(); }
    QString diagnostics() { return m_app.diagnostics(6000); }

    bool launch()
    {
        if (!m_app.start())
            return false;
        // The API answers once the start has read every state file.
        return test::waitFor([&] {
            return test::httpRequest(m_apiPort, "GET", "/cli/status", {}, {test::cliSecretHeader()}).status == 200;
        }, 60000);
    }

    bool quit() { return m_app.quit() && m_app.process().exitStatus() == QProcess::NormalExit; }

    QByteArray mailList()
    {
        return test::httpRequest(m_apiPort, "GET", "/cli/mail", {}, {test::cliSecretHeader()}).body;
    }

    static QStringList copiesOfPreferences()
    {
        const QFileInfo info(UserDefaults::path());
        return info.absoluteDir().entryList({info.fileName() + ".unreadable-*"}, QDir::Files);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(::geteuid() != 0, "run as an ordinary user: php-fpm refuses root, and as root the start-up would "
                                   "install the helper system-wide");
        const QString missing = test::missingProgram({test::AppProcess::executable(), "php-fpm8.2", "php8.2"});
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        // This case runs without the helper.
        QVERIFY2(test::helperMayAnswer().isEmpty(), qPrintable(test::helperMayAnswer()));
    }

    void aPreferencesFileWithGarbageKeepsItsPortsAndIsNamed()
    {
        const quint16 http = test::freePort();
        const quint16 https = test::freePort();
        const quint16 dns = test::freePort();
        m_apiPort = test::freePort();
        const QString sites = test::testRoot() + "/sites";
        QVERIFY(QDir().mkpath(sites));
        const QByteArray preferences = QStringLiteral("[General]\n"
                                                      "zenk_http_port=%1\n"
                                                      "zenk_https_port=%2\n"
                                                      "zenk_dns_port=%3\n"
                                                      "zenk_sites_path=%4\n"
                                                      "onboarding_completed=true\n")
                                           .arg(http)
                                           .arg(https)
                                           .arg(dns)
                                           .arg(sites)
                                           .toUtf8();
        const QByteArray damaged = test::garbage(600, 21) + "\n" + preferences + test::garbage(600, 22);
        // Written as bytes: this process never opens the preferences through QSettings.
        test::mustWriteFile(UserDefaults::path(), damaged);
        ZenkConfig config;
        config.apiPort = m_apiPort;
        config.smtpPort = test::freePort();
        test::mustWriteFile(ZenkConfig::filePath(), config.encode());
        const QByteArray configBytes = test::fileContents(ZenkConfig::filePath());
        {
            MailStore store(Paths::baseDir() + "/ZenkCoreData.sqlite");
            StoredMail mail;
            mail.id = QStringLiteral("kept-mail");
            mail.messageId = QStringLiteral("kept@shop.test");
            mail.mailbox = QStringLiteral("Default");
            mail.subject = QStringLiteral("Stored before the damage");
            QVERIFY(store.insert(mail));
        }

        QVERIFY2(launch(), qPrintable(diagnostics()));
        const QString path = UserDefaults::path();
        QVERIFY2(output().contains(("[Files] " + path + " could not be read (it holds binary data).").toUtf8()),
                 qPrintable(diagnostics()));
        QCOMPARE(copiesOfPreferences().size(), 1);
        const QString copy = QFileInfo(path).absolutePath() + "/" + copiesOfPreferences().first();
        QVERIFY2(output().contains(("The file is kept as " + copy + ".").toUtf8()), qPrintable(diagnostics()));
        QCOMPARE(test::fileContents(copy), damaged);

        // What the start made of the ports: the web server's and the DNS server's files.
        const QString nginx = Paths::nginxConfigPath() + "zenk.conf";
        const QString dnsmasq = Paths::dnsmasqConfigPath() + "dnsmasq.conf";
        QVERIFY2(test::waitFor([&] { return QFileInfo::exists(nginx) && QFileInfo::exists(dnsmasq); }, 30000),
                 qPrintable(diagnostics()));
        const auto servesThePorts = [&] {
            QVERIFY2(test::fileContents(nginx).contains(QStringLiteral("listen 127.0.0.1:%1 default_server;").arg(http).toUtf8()),
                     test::fileContents(nginx).left(1500).constData());
            QVERIFY2(test::fileContents(dnsmasq).contains(QStringLiteral("\nport=%1\n").arg(dns).toUtf8()),
                     test::fileContents(dnsmasq).constData());
            const QSettings left(path, QSettings::IniFormat);
            QCOMPARE(left.value("zenk_http_port").toInt(), int(http));
            QCOMPARE(left.value("zenk_https_port").toInt(), int(https));
            QCOMPARE(left.value("zenk_dns_port").toInt(), int(dns));
            QCOMPARE(left.value("zenk_sites_path").toString(), sites);
            QCOMPARE(left.status(), QSettings::NoError);
        };
        servesThePorts();
        if (QTest::currentTestFailed())
            return;
        // The sites folder on a readable line is parked.
        const auto parked = KestroConfig::fromJson(test::fileContents(Paths::kestroConfigPath() + "config.json"));
        QVERIFY(parked);
        QVERIFY2(parked->paths.contains(sites + "/"), qPrintable(parked->paths.join(", ")));
        // Nothing else was touched: the configuration differs only by the installed widget.
        const QByteArray configAfter = test::fileContents(ZenkConfig::filePath());
        QVERIFY(!QJsonDocument::fromJson(configBytes).object().isEmpty());
        QCOMPARE(withoutWidgetPaths(configAfter), withoutWidgetPaths(configBytes));
        QVERIFY2(ZenkConfig::load().aiAssistant.assetPath.contains("/versions/"), configAfter.constData());
        QVERIFY2(mailList().contains("Stored before the damage"), mailList().constData());
        QVERIFY2(quit(), qPrintable(diagnostics()));

        // The next start finds a clean file: nothing to report, nothing new kept, the same ports.
        QVERIFY2(launch(), qPrintable(diagnostics()));
        QTest::qWait(500);
        QVERIFY2(!output().contains("[Files]"), qPrintable(diagnostics()));
        QCOMPARE(copiesOfPreferences().size(), 1);
        servesThePorts();
        QVERIFY2(quit(), qPrintable(diagnostics()));
    }

    // Also after a failed case: the services it started have no one else to stop them.
    void cleanup()
    {
        m_app.kill(5000);
        test::killProcessesOfBase();
    }
};

QTEST_GUILESS_MAIN(StateFilesAppTest)
#include "tst_statefiles_app.moc"
