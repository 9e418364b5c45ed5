// A template missing from the resources folder makes only its own operation log one
// line and leave every file alone.

#include "StdoutCapture.h"

#include "core/Paths.h"
#include "startup/Zenk.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <functional>

using namespace zenk;

class MissingTemplatesTest : public QObject {
    Q_OBJECT

public:
    MissingTemplatesTest()
    {
        // A private copy of the resources that the test can take templates out of; set
        // before anything reads the resources folder.
        m_resources = test::testRoot() + "/resources";
        QProcess::execute("cp", {"-a", test::resourcesDir(), m_resources});
        qputenv("ZENK_RESOURCES", m_resources.toUtf8());
    }

private:
    QString m_resources;

    QStringList filesUnder(const QString& folder)
    {
        QStringList files;
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(it.next());
        return files;
    }

private slots:
    void initTestCase() { QCOMPARE(Paths::resourcesDir(), m_resources); }

    void missingTemplate_data()
    {
        QTest::addColumn<QString>("templateFile");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("expectedLine");
        QTest::newRow("zenk.conf") << "config/nginx/zenk.conf" << "site" << "Failed to find the zenk.conf file in the bundle.";
        QTest::newRow("nginx.conf") << "config/nginx/nginx.conf" << "base" << "Failed to find the nginx.conf file in the bundle.";
        QTest::newRow("502.html") << "config/error_pages/502.html" << "errors" << "Failed to find the 502.html file in the bundle.";
        QTest::newRow("dnsmasq.conf") << "config/dnsmasq/dnsmasq.conf" << "dnsmasq" << "Failed to find the dnsmasq.conf file in the bundle.";
        QTest::newRow("pool") << "config/fpm/phpfpm-kestro.conf" << "fpm" << "Failed to find the phpfpm-kestro.conf file in the bundle.";
        QTest::newRow("debug pool") << "config/fpm/phpfpm-debug-kestro.conf" << "debugfpm" << "Failed to find the phpfpm-debug-kestro.conf file in the bundle.";
        QTest::newRow("debug.ini") << "config/php/debug.ini" << "debugini" << "Failed to find the debug.ini file in the bundle.";
        QTest::newRow("config.json") << "config/kestro/config.json" << "kestro" << "Failed to find the config.json file in the bundle.";
        QTest::newRow("php.ini") << "config/php/php.ini" << "php" << "Failed to find the php.ini file in the bundle.";
    }

    void missingTemplate()
    {
        QFETCH(QString, templateFile);
        QFETCH(QString, operation);
        QFETCH(QString, expectedLine);

        const QMap<QString, std::function<void()>> operations = {
            {"site", [] { Zenk::copyNginxSiteConfig(); }},
            {"base", [] { Zenk::copyBaseNginxConfig(); }},
            {"errors", [] { Zenk::copyErrorPages(); }},
            {"dnsmasq", [] { Zenk::copyDnsmasqConfig(); }},
            {"fpm", [] { Zenk::copyFpmConfig("8.4"); }},
            {"debugfpm", [] { Zenk::copyDebugFpmConfig("8.4"); }},
            {"debugini", [] { Zenk::copyDebugIni("8.4"); }},
            {"kestro", [] { Zenk::writeKestroConfig(); }},
            {"php", [] { Zenk::copyPhpConfig("8.4"); }},
        };

        QDir(Paths::baseDir()).removeRecursively();
        // Files the operation would otherwise delete or rewrite.
        QDir().mkpath(Paths::baseDir() + "/config/dnsmasq");
        for (const char* name : {"zenk.conf", "nginx.conf"}) {
            QFile file(Paths::baseDir() + "/config/dnsmasq/" + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        const QString hidden = m_resources + "/" + templateFile + ".away";
        QVERIFY(QFile::rename(m_resources + "/" + templateFile, hidden));

        const QStringList before = filesUnder(Paths::baseDir());
        StdoutCapture capture;
        operations.value(operation)();
        const QByteArray log = capture.text();
        QVERIFY(QFile::rename(hidden, m_resources + "/" + templateFile));

        QCOMPARE(QString::fromUtf8(log), expectedLine + "\n");
        QCOMPARE(filesUnder(Paths::baseDir()), before);
    }

    void missingCaBundleKeepsThePhpIni()
    {
        QDir(Paths::baseDir()).removeRecursively();
        const QString bundle = m_resources + "/config/php/cacert.pem";
        QVERIFY(QFile::rename(bundle, bundle + ".away"));
        StdoutCapture capture;
        Zenk::copyPhpConfig("8.4");
        const QByteArray log = capture.text();
        QVERIFY(QFile::rename(bundle + ".away", bundle));
        QCOMPARE(log, QByteArray("Failed to find the cacert.pem file in the bundle.\n"));
        QVERIFY(QFileInfo(Paths::baseDir() + "/config/php/84/php.ini").isFile());
        QVERIFY(!QFileInfo::exists(Paths::baseDir() + "/config/php/cacert.pem"));
    }

    void missingFastcgiParamsStillWritesNginxConf()
    {
        QDir(Paths::baseDir()).removeRecursively();
        const QString params = m_resources + "/config/nginx/fastcgi_params";
        QVERIFY(QFile::rename(params, params + ".away"));
        StdoutCapture capture;
        Zenk::copyBaseNginxConfig();
        const QByteArray log = capture.text();
        QVERIFY(QFile::rename(params + ".away", params));
        QCOMPARE(log, QByteArray("Failed to find the fastcgi_params file in the bundle.\n"));
        QVERIFY(QFileInfo(Paths::nginxConfigPath() + "nginx.conf").isFile());
        QVERIFY(!QFileInfo::exists(Paths::nginxConfigPath() + "fastcgi_params"));
    }
};

QTEST_GUILESS_MAIN(MissingTemplatesTest)
#include "tst_startup_missing_templates.moc"
