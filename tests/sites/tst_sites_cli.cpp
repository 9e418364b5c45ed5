// The zenk command-line tool as the application runs it: links, certificates
// signed by the local CA, nginx server files with the isolation marker, Node
// pins, drivers, site information and the sqlite database commands.
#include "SitesFixture.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include "core/UserDefaults.h"
#include "sites/KestroFolder.h"
#include "sites/KestroSiteLoader.h"
#include "sites/SiteEnvFile.h"
#include "sites/SiteServiceMutation.h"
#include "sites/SitesHooks.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QtTest>

#include <sys/stat.h>

using namespace zenk;
using namespace sitestest;

namespace {

struct Run
{
    int code = -1;
    QString out;
    QString err;
};

QString cli() { return qEnvironmentVariable("ZENK_BUILD_BIN") + "/zenk"; }

Run zenkIn(const QString &folder, const QStringList &args, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(folder);
    p.start(cli(), args);
    p.waitForFinished(60000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

Run run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(60000);
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

QString nginxFile(const QString &host) { return kestro() + "/Nginx/" + host; }

} // namespace

class SitesCliTest : public QObject
{
    Q_OBJECT

    QString site;

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo(cli()).isExecutable(), "the zenk tool is not built");
        SitesHooks::shared().userHasNvm = [] { return false; };
        UserDefaults::setValue("zenk_http_port", 18080);
        UserDefaults::setValue("zenk_https_port", 18443);
    }

    void init()
    {
        resetTree();
        site = mkdir(scratch() + "/shop");
        writeText(site + "/public/index.php", "<?php echo 'ok';");
        writeText(site + "/ostrel", "");
        writeConfig({kestro() + "/Sites/"});
        // The application runs the tool from its bin folder.
        QDir().mkpath(base() + "/bin");
        QFile::link(cli(), base() + "/bin/zenk");
        installPhp({"8.2", "8.3"});
    }

    // Installed PHP versions are pairs of files in the bin folder.
    static void installPhp(const QStringList &versions)
    {
        for (QString v : versions) {
            v.remove('.');
            writeText(base() + "/bin/php" + v.toUtf8(), "#!/bin/sh\n");
            writeText(base() + "/bin/php" + v.toUtf8() + "-fpm", "#!/bin/sh\n");
        }
    }

    // Every file the site commands write, with its bytes: the nginx site files, the
    // site links and the application's settings and local-site configuration.
    static QMap<QString, QByteArray> writtenState()
    {
        QMap<QString, QByteArray> state;
        for (const QString &folder : {kestro() + "/Nginx", kestro() + "/Sites", kestro() + "/Certificates"}) {
            for (const QFileInfo &entry : QDir(folder).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
                state.insert(entry.filePath(), entry.isSymLink() ? entry.symLinkTarget().toUtf8() : readText(entry.filePath()));
        }
        state.insert(UserDefaults::path(), readText(UserDefaults::path()));
        state.insert(kestro() + "/config.json", readText(kestro() + "/config.json"));
        return state;
    }

    void linkAndUnlink()
    {
        Run r = zenkIn(site, {"link"});
        QCOMPARE(r.code, 0);
        QCOMPARE(QFileInfo(kestro() + "/Sites/shop").symLinkTarget(), site);
        r = zenkIn(site, {"link", "shop-two"});
        QCOMPARE(r.code, 0);
        const auto sites = KestroSiteLoader().loadSites();
        QCOMPARE(sites.size(), 1); // two links to one folder: one entry
        QCOMPARE(sites.first()->links().size(), 1);
        QCOMPARE(zenkIn(site, {"unlink", "shop-two"}).code, 0);
        QVERIFY(!QFileInfo(kestro() + "/Sites/shop-two").isSymLink());
        QCOMPARE(zenkIn(site, {"unlink", "shop-two"}).code, 1);
    }

    void linkIsolates_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("isolated");  // the pinned digits; "" for none
        QTest::addColumn<bool>("linked");
        QTest::newRow("secure and 8.2") << QStringList{"link", "--secure", "--isolate=8.2"} << 0 << "82" << true;
        QTest::newRow("empty isolates nothing") << QStringList{"link", "--isolate="} << 0 << "" << true;
        QTest::newRow("missing version links nothing") << QStringList{"link", "--isolate=8.4"} << 1 << "" << false;
        QTest::newRow("not a version") << QStringList{"link", "--isolate=8.2;id"} << 1 << "" << false;
    }

    void linkIsolates()
    {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, isolated);
        QFETCH(bool, linked);
        const Run r = zenkIn(site, args);
        QVERIFY2(r.code == code, qPrintable(r.out + r.err));
        QCOMPARE(QFileInfo(kestro() + "/Sites/shop").isSymLink(), linked);
        QCOMPARE(isolatedPhpVersion("shop.test").value_or(QString()), isolated);
        if (!isolated.isEmpty()) {
            const QString conf = QString::fromUtf8(readText(nginxFile("shop.test")));
            QVERIFY(conf.contains("zenk_sock_" + isolated));
            QVERIFY(conf.contains("ssl_certificate"));
        }
    }

    void invalidNamesAreRefused_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("parent") << QStringList{"link", "../evil"};
        QTest::newRow("slash") << QStringList{"link", "a/b"};
        QTest::newRow("dots") << QStringList{"secure", "a..b"};
        QTest::newRow("newline") << QStringList{"secure", "a\nb"};
        QTest::newRow("leading dash") << QStringList{"link", "-x"};
        QTest::newRow("shell text") << QStringList{"isolate", "8.2", "--site=$(touch pwned)"};
        QTest::newRow("bad version") << QStringList{"isolate", "8.2;rm", "--site=shop"};
        QTest::newRow("bad node version") << QStringList{"isolate-node", "20; rm -rf /"};
        QTest::newRow("unknown command") << QStringList{"frobnicate"};
    }

    void invalidNamesAreRefused()
    {
        QFETCH(QStringList, args);
        const Run r = zenkIn(site, args);
        QCOMPARE(r.code, 1);
        QVERIFY(QDir(kestro() + "/Nginx").isEmpty());
        QVERIFY(!QFileInfo::exists(kestro() + "/Sites") || QDir(kestro() + "/Sites").isEmpty());
        QVERIFY(!QFileInfo::exists(site + "/pwned"));
        QVERIFY(!QFileInfo::exists(site + "/.nvmrc"));
    }

    void aMissingPhpVersionIsRefused_data()
    {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        const QString missing83 = "PHP 8.3 is not installed, so nothing was changed. Installed versions: 8.4, 8.2.";
        QTest::newRow("isolate") << QStringList{"8.2", "8.4"} << QStringList{"isolate", "8.3"} << missing83;
        QTest::newRow("isolate another site") << QStringList{"8.2", "8.4"} << QStringList{"isolate", "php@8.3", "--site=blog"}
                                              << missing83;
        QTest::newRow("isolate, nothing installed") << QStringList{} << QStringList{"isolate", "8.2"}
                                                    << "PHP 8.2 is not installed, so nothing was changed. No PHP version is installed";
        // The tool has no global switch of its own (the application makes it): the
        // command is refused as unknown, and writes nothing either.
        QTest::newRow("use") << QStringList{"8.2", "8.4"} << QStringList{"use", "8.3"} << "Unknown command: use";
    }

    void aMissingPhpVersionIsRefused()
    {
        QFETCH(QStringList, installed);
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        QCOMPARE(zenkIn(site, {"link", "--secure"}).code, 0);
        QCOMPARE(zenkIn(site, {"isolate", "8.2"}).code, 0);
        UserDefaults::setValue("activeVersion", "8.2");
        for (const char *v : {"82", "83", "84"}) {
            QFile::remove(base() + "/bin/php" + v);
            QFile::remove(base() + "/bin/php" + v + "-fpm");
        }
        installPhp(installed);
        writeText(base() + "/bin/php83", "#!/bin/sh\n");  // a CLI binary alone is no installed version
        const QMap<QString, QByteArray> before = writtenState();

        const Run r = zenkIn(site, args);
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QVERIFY2(!r.out.contains("now using"), qPrintable(r.out));
        QVERIFY2(!r.out.contains("nginx"), qPrintable(r.out));  // nothing to reload
        QCOMPARE(writtenState(), before);
        QCOMPARE(isolatedPhpVersion("shop.test"), std::optional<QString>("82"));
        QVERIFY(!QFileInfo::exists(nginxFile("blog.test")));
    }

    void secureSignsWithTheLocalCa()
    {
        QCOMPARE(zenkIn(site, {"link", "--secure"}).code, 0);
        const QString crt = kestro() + "/Certificates/shop.test.crt";
        const QString key = kestro() + "/Certificates/shop.test.key";
        const QString ca = kestro() + "/CA/ZenkCASelfSigned.pem";
        QVERIFY(QFileInfo::exists(crt));
        QCOMPARE(QFile::permissions(key) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
        const Run verify = run("openssl", {"verify", "-CAfile", ca, crt});
        QVERIFY2(verify.code == 0, qPrintable(verify.out + verify.err));
        const Run text = run("openssl", {"x509", "-in", crt, "-noout", "-ext", "subjectAltName"});
        QVERIFY(text.out.contains("DNS:shop.test"));
        QVERIFY(text.out.contains("DNS:*.shop.test"));

        const QByteArray caBytes = readText(ca);
        QCOMPARE(zenkIn(site, {"secure"}).code, 0); // a second certificate, same CA
        QCOMPARE(readText(ca), caBytes);
        QCOMPARE(run("openssl", {"verify", "-CAfile", ca, crt}).code, 0);

        QCOMPARE(securedSiteNames("test"), QStringList{"shop"});
        const QString conf = QString::fromUtf8(readText(nginxFile("shop.test")));
        QVERIFY(!conf.startsWith("# ISOLATED_PHP_VERSION"));
        QVERIFY(conf.contains("listen 127.0.0.1:18443 ssl"));
        QVERIFY(conf.contains("return 301 https://$host:18443$request_uri;"));
        QVERIFY(conf.contains("fastcgi_pass $zenk_sock;"));
        QCOMPARE(KestroSiteLoader().siteNamed("shop")->url(), QStringLiteral("https://shop.test"));
    }

    // What browsers require of a site's certificate: its names in subjectAltName, serverAuth,
    // and a lifetime within Chromium's 398 days; the authority is limited to the local names.
    void theCertificatesCarryWhatBrowsersRequire()
    {
        QCOMPARE(zenkIn(site, {"link", "--secure"}).code, 0);
        const QString crt = kestro() + "/Certificates/shop.test.crt";
        const QString ca = kestro() + "/CA/ZenkCASelfSigned.pem";
        const Run leaf = run("openssl", {"x509", "-in", crt, "-noout", "-text", "-dates"});
        QVERIFY2(leaf.out.contains("TLS Web Server Authentication"), qPrintable(leaf.out));
        QVERIFY2(leaf.out.contains("CA:FALSE"), qPrintable(leaf.out));
        QVERIFY2(run("openssl", {"x509", "-in", crt, "-noout", "-checkend", QString::number(396 * 86400)}).code == 0,
                 "the certificate ends before 396 days");
        QVERIFY2(run("openssl", {"x509", "-in", crt, "-noout", "-checkend", QString::number(398 * 86400)}).code != 0,
                 "the certificate outlives Chromium's 398 days");
        const Run authority = run("openssl", {"x509", "-in", ca, "-noout", "-text"});
        QVERIFY2(authority.out.contains("X509v3 Name Constraints: critical"), qPrintable(authority.out));
        for (const char* permitted : {"DNS:test", "DNS:localhost", "IP:127.0.0.1/255.255.255.255",
                                      "IP:0:0:0:0:0:0:0:1/FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF"})
            QVERIFY2(authority.out.contains(permitted), permitted);
        QVERIFY2(authority.out.contains("Subject: O = Zenk, OU = Zenk local sites, CN = Zenk Local Certificate Authority "),
                 qPrintable(authority.out));
    }

    // The authority's own key cannot make a certificate that OpenSSL accepts for a name
    // outside the local domain, with the authority as its only root.
    void theAuthorityVouchesOnlyForLocalNames_data()
    {
        QTest::addColumn<QString>("altNames");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("a site") << "DNS:blog.test" << "blog.test" << "" << true;
        QTest::newRow("localhost") << "DNS:localhost" << "localhost" << "" << true;
        QTest::newRow("loopback") << "IP:127.0.0.1" << "" << "127.0.0.1" << true;
        QTest::newRow("loopback over IPv6") << "IP:::1" << "" << "::1" << true;
        QTest::newRow("a public site") << "DNS:www.example.com" << "www.example.com" << "" << false;
        QTest::newRow("a public site ending in test") << "DNS:shop.test.example.com" << "shop.test.example.com" << "" << false;
        QTest::newRow("a public site beside a local one") << "DNS:blog.test,DNS:mail.google.com" << "blog.test" << "" << false;
        QTest::newRow("another machine's address") << "IP:192.0.2.10" << "" << "192.0.2.10" << false;
        QTest::newRow("a look-alike of the domain") << "DNS:attest" << "attest" << "" << false;
    }
    void theAuthorityVouchesOnlyForLocalNames()
    {
        QFETCH(QString, altNames);
        QFETCH(QString, host);
        QFETCH(QString, address);
        QFETCH(bool, accepted);
        QCOMPARE(zenkIn(site, {"link", "--secure"}).code, 0);
        const test::MadeCertificate authority{kestro() + "/CA/ZenkCASelfSigned.pem", kestro() + "/CA/ZenkCASelfSigned.key", {}};
        const QString folder = mkdir(scratch() + "/forged");
        // An address goes only into subjectAltName: a common name that looks like a host
        // name is held against the host-name constraints too.
        auto forged = test::makeSigned(folder, "forged", authority, host.isEmpty() ? "an address" : host,
                                       "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                                       "extendedKeyUsage=serverAuth\nsubjectAltName=" + altNames);
        QVERIFY2(forged, qPrintable(forged ? QString() : forged.error()));
        const QString refusal = test::verifyRefusal(authority.pem, forged->pem, host, address);
        if (accepted) {
            QVERIFY2(refusal.isEmpty(), qPrintable(refusal));
        } else {
            QVERIFY2(refusal.contains("permitted subtree violation"), qPrintable(refusal.isEmpty() ? "accepted" : refusal));
        }
    }

    // An authority of an earlier install, without constraints, is replaced at the next
    // secure, and every secured site gets a certificate from the new one.
    void anUnconstrainedAuthorityIsReplaced()
    {
        const QString caFolder = mkdir(kestro() + "/CA");
        const QString certificates = mkdir(kestro() + "/Certificates");
        auto old = test::makeSelfSigned(caFolder, "ZenkCASelfSigned", "Zenk Local Certificate Authority",
                                        "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign");
        QVERIFY2(old, qPrintable(old ? QString() : old.error()));
        const QString oldCopy = scratch() + "/old-ca.pem";
        QVERIFY(QFile::copy(old->pem, oldCopy));
        for (const QString& host : {QString("blog.test"), QString("news.test")}) {
            auto made = test::makeSigned(certificates, host, *old, host,
                                         "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:" + host);
            QVERIFY(made);
            QVERIFY(QFile::rename(made->pem, certificates + "/" + host + ".crt"));
        }
        QCOMPARE(test::verifyRefusal(oldCopy, certificates + "/blog.test.crt"), QString());

        const Run secured = zenkIn(site, {"secure"});
        QCOMPARE(secured.code, 0);
        QVERIFY2(secured.err.contains("Zenk's local certificate authority was replaced by one limited to .test"),
                 qPrintable(secured.err));
        const QString ca = caFolder + "/ZenkCASelfSigned.pem";
        QVERIFY(readText(ca) != readText(oldCopy));
        QVERIFY2(run("openssl", {"x509", "-in", ca, "-noout", "-ext", "nameConstraints"}).out.contains("DNS:test"),
                 "the new authority has no name constraints");
        for (const QString& host : {QString("shop.test"), QString("blog.test"), QString("news.test")}) {
            const QString crt = certificates + "/" + host + ".crt";
            QCOMPARE(test::verifyRefusal(ca, crt, host), QString());
            QVERIFY2(!test::verifyRefusal(oldCopy, crt).isEmpty(), qPrintable(host + " still comes from the old authority"));
        }
        // Once replaced it stays: the next secure keeps it.
        const QByteArray replaced = readText(ca);
        const Run again = zenkIn(site, {"secure"});
        QCOMPARE(again.code, 0);
        QVERIFY(!again.err.contains("replaced"));
        QCOMPARE(readText(ca), replaced);
    }

    void isolateAndUnisolate()
    {
        QCOMPARE(zenkIn(site, {"link"}).code, 0);
        Run r = zenkIn(site, {"isolate", "php@8.2", "--site=shop"});
        QCOMPARE(r.code, 0);
        QString conf = QString::fromUtf8(readText(nginxFile("shop.test")));
        QVERIFY(conf.startsWith("# ISOLATED_PHP_VERSION=82\n"));
        QVERIFY(conf.contains("zenk_sock_82"));
        QVERIFY(conf.contains("listen 127.0.0.1:18080;"));
        QCOMPARE(isolatedPhpVersion("shop.test"), std::optional<QString>("82"));
        QCOMPARE(KestroSiteLoader().siteNamed("shop")->phpVersion(), QStringLiteral("8.2"));

        QCOMPARE(zenkIn(site, {"secure"}).code, 0); // secure keeps the isolation
        conf = QString::fromUtf8(readText(nginxFile("shop.test")));
        QVERIFY(conf.startsWith("# ISOLATED_PHP_VERSION=82\n"));
        QVERIFY(conf.contains("ssl_certificate"));

        QCOMPARE(zenkIn(site, {"unisolate", "--site=shop"}).code, 0);
        conf = QString::fromUtf8(readText(nginxFile("shop.test")));
        QVERIFY(!conf.contains("ISOLATED_PHP_VERSION"));
        QVERIFY(conf.contains("fastcgi_pass $zenk_sock;"));
        QCOMPARE(zenkIn(site, {"unsecure"}).code, 0);
        QVERIFY(!QFileInfo::exists(nginxFile("shop.test")));
        QVERIFY(!QFileInfo::exists(kestro() + "/Certificates/shop.test.crt"));
    }

    void nginxAcceptsTheServerFiles()
    {
        const QString nginx = QStandardPaths::findExecutable("nginx", {"/usr/sbin", "/usr/bin"});
        if (nginx.isEmpty())
            QFAIL("nginx is not installed; the generated server files can't be checked");
        QCOMPARE(zenkIn(site, {"link", "--secure"}).code, 0);
        QCOMPARE(zenkIn(site, {"isolate", "8.2"}).code, 0);
        writeText(site + "/../blog/index.php", "");
        QCOMPARE(zenkIn(scratch() + "/blog", {"isolate", "8.3"}).code, 0);
        const QString conf = mkdir(scratch() + "/nginx");
        QFile::copy(qEnvironmentVariable("ZENK_RESOURCES") + "/config/nginx/fastcgi_params", conf + "/fastcgi_params");
        QByteArray maps;
        for (const char *v : {"", "_82", "_83"})
            maps += QByteArray("map $host $zenk_sock") + v + " { default \"unix:" + conf.toUtf8() + "/x.sock\"; }\n";
        writeText(conf + "/nginx.conf", "pid \"" + conf.toUtf8() + "/nginx.pid\";\nerror_log stderr;\nevents {}\nhttp {\naccess_log off;\n"
                  + zenk::test::nginxTempPaths(conf) + maps + "include \"" + kestro().toUtf8() + "/Nginx/*\";\n}\n");
        const Run t = run(nginx, {"-t", "-e", "stderr", "-p", conf, "-c", conf + "/nginx.conf"});
        QVERIFY2(t.code == 0, qPrintable(t.err));
    }

    // A pin names a version nvm has installed (in the folder $NVM_DIR names), or nothing
    // is written.
    void nodePins_data()
    {
        QTest::addColumn<QStringList>("installed");  // folders of $NVM_DIR/versions/node
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("refusal");       // empty: pinned
        QTest::newRow("minor of an installed major") << QStringList{"v20.1.0"} << "v20.1" << "";
        QTest::newRow("major") << QStringList{"v18.19.0", "v20.11.1"} << "20" << "";
        QTest::newRow("alias with a version") << QStringList{"v20.11.1"} << "lts/*" << "";
        QTest::newRow("missing major") << QStringList{"v18.19.0"} << "20"
                                       << "Node 20 is not installed, so nothing was changed. Installed versions: 18.19.0.";
        QTest::newRow("a prefix is no major") << QStringList{"v200.0.0"} << "20" << "Node 20 is not installed";
        QTest::newRow("nothing installed") << QStringList{} << "20"
                                           << "Node 20 is not installed, so nothing was changed. No Node version is installed";
        QTest::newRow("alias, nothing installed") << QStringList{} << "node" << "Node node is not installed";
    }

    void nodePins()
    {
        QFETCH(QStringList, installed);
        QFETCH(QString, version);
        QFETCH(QString, refusal);
        const QString nvm = mkdir(scratch() + "/nvm");
        for (const QString &v : installed)
            mkdir(nvm + "/versions/node/" + v);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("NVM_DIR", nvm);
        const Run r = zenkIn(site, {"isolate-node", version}, env);
        if (!refusal.isEmpty()) {
            QCOMPARE(r.code, 1);
            QVERIFY2(r.err.contains(refusal), qPrintable(r.err));
            QVERIFY2(!r.out.contains("now uses"), qPrintable(r.out));
            QVERIFY(!QFileInfo::exists(site + "/.nvmrc"));
            return;
        }
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QCOMPARE(readText(site + "/.nvmrc"), version.toUtf8() + "\n");
        QCOMPARE(zenkIn(site, {"unisolate-node"}).code, 0);
        QVERIFY(!QFileInfo::exists(site + "/.nvmrc"));
    }

    // The two listings: the linked sites and the sites of the parked folders, as a table
    // and as JSON, with the address the application lists (or why there is none). No
    // command warns about the favourites' file before any favourite was made.
    void listings()
    {
        const QString parked = mkdir(scratch() + "/parked");
        writeText(parked + "/blog/index.php", "");
        mkdir(parked + "/my site");
        QCOMPARE(zenkIn(parked, {"park"}).code, 0);
        QCOMPARE(zenkIn(site, {"link", "shop-link", "--secure"}).code, 0);
        QVERIFY(!QFileInfo::exists(base() + "/config/sites.plist"));

        Run r = zenkIn(site, {"links"});
        QVERIFY2(r.code == 0 && r.err.isEmpty(), qPrintable(r.err));
        QStringList lines = r.out.trimmed().split('\n');
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines.at(0).startsWith("Site"));
        QVERIFY2(lines.at(1).contains(QRegularExpression("^shop-link +X +https://shop-link\\.test +" + QRegularExpression::escape(site))),
                 qPrintable(lines.at(1)));

        r = zenkIn(site, {"parked", "--json"});
        QVERIFY2(r.code == 0 && r.err.isEmpty(), qPrintable(r.err));
        const QJsonArray sites = QJsonDocument::fromJson(r.out.toUtf8()).array();
        QCOMPARE(sites.size(), 2);
        QCOMPARE(sites.at(0).toObject().value("site").toString(), QStringLiteral("blog"));
        QCOMPARE(sites.at(0).toObject().value("url").toString(), QStringLiteral("http://blog.test"));
        QCOMPARE(sites.at(0).toObject().value("path").toString(), parked + "/blog");
        QCOMPARE(sites.at(1).toObject().value("site").toString(), QStringLiteral("my site"));
        QCOMPARE(sites.at(1).toObject().value("url").toString(), QString());
        QVERIFY(sites.at(1).toObject().value("problem").toString().contains("Rename the folder to \"my-site\""));

        r = zenkIn(site, {"parked"});
        QVERIFY2(r.out.contains(QRegularExpression("\nmy site +No address: ")), qPrintable(r.out));
        QVERIFY(!r.out.contains("my site.test"));

        // The folder of links is Zenk's own: the parked paths are the user's.
        r = zenkIn(site, {"paths"});
        QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
        QCOMPARE(QJsonDocument::fromJson(r.out.toUtf8()).array(), QJsonArray{parked + "/"});

        QFile::remove(kestro() + "/Sites/shop-link");
        r = zenkIn(site, {"links"});
        QCOMPARE(r.out.trimmed(), QStringLiteral("No site is linked; zenk link serves this folder."));
    }

    void driverAndInformationThroughTheSiteRecord()
    {
        QCOMPARE(zenkIn(site, {"link", "--secure"}).code, 0);
        QCOMPARE(zenkIn(site, {"isolate", "8.2"}).code, 0);
        const auto s = KestroSiteLoader().siteNamed("shop");
        QVERIFY(s);
        QCOMPARE(s->loadDriver(), QStringLiteral("TorvaneKestroDriver"));
        const QJsonObject info = s->siteInformation();
        QCOMPARE(info.value("name").toString(), QStringLiteral("shop"));
        QCOMPARE(info.value("url").toString(), QStringLiteral("https://shop.test"));
        QCOMPARE(info.value("php_version").toString(), QStringLiteral("8.2"));
        QVERIFY(info.value("secured").toBool());
        QVERIFY(info.value("isolated").toBool());
        QCOMPARE(info.value("driver").toString(), QStringLiteral("TorvaneKestroDriver"));

        const Run none = zenkIn(mkdir(scratch() + "/empty"), {"site-information", scratch() + "/empty"});
        QVERIFY(QJsonDocument::fromJson(none.out.toUtf8()).object().contains("error"));
    }

    // A sites configuration that does not parse is reported on standard error, so the
    // JSON reply on standard output stays one document.
    void aDamagedConfigurationLeavesTheJsonReplyWhole()
    {
        writeText(kestro() + "/config.json", "{\"tld\": \"te");
        const Run info = zenkIn(site, {"site-information", site});
        // No folder is parked while the file is unreadable, so the reply is the error.
        QCOMPARE(info.code, 1);
        QJsonParseError error;
        const QJsonDocument reply = QJsonDocument::fromJson(info.out.toUtf8(), &error);
        QVERIFY2(error.error == QJsonParseError::NoError && reply.object().contains("error"), qPrintable(info.out));
        QVERIFY2(info.err.contains("[Files]"), qPrintable(info.err));
    }

    void sqliteDatabases()
    {
        writeText(site + "/.env", "APP_NAME=Shop\nDB_CONNECTION=sqlite\n# keep\nDB_DATABASE=database/database.sqlite\n");
        QCOMPARE(SiteServiceMutation::createDatabase("app", site, std::nullopt), std::nullopt);
        QVERIFY(QFileInfo::exists(site + "/database/app.sqlite"));
        QCOMPARE(SiteServiceMutation::listDatabases(site, std::nullopt).value(), QStringList{"app"});
        QCOMPARE(SiteServiceMutation::useDatabase("other", site, true), std::nullopt);
        QVERIFY(QFileInfo::exists(site + "/database/other.sqlite"));
        QCOMPARE(readText(site + "/.env"),
                 QByteArray("APP_NAME=Shop\nDB_CONNECTION=sqlite\n# keep\nDB_DATABASE=database/other.sqlite\n"));
        const auto bad = SiteServiceMutation::createDatabase("x`; DROP", site, std::nullopt);
        QVERIFY(bad && bad->contains("Invalid database name"));
        const Run r = zenkIn(site, {"db:use", "--json", "--", "../../etc", site});
        QCOMPARE(QJsonDocument::fromJson(r.out.toUtf8()).object().value("success").toBool(true), false);

        // As the help shows them: the site by its name, from any folder.
        QCOMPARE(zenkIn(site, {"link"}).code, 0);
        const Run created = zenkIn(scratch(), {"db:create", "--json", "--", "orders", "shop"});
        QCOMPARE(QJsonDocument::fromJson(created.out.toUtf8()).object().value("success").toBool(), true);
        QVERIFY(QFileInfo::exists(site + "/database/orders.sqlite"));
        const Run listed = zenkIn(scratch(), {"db:list", "shop", "--json"});
        QCOMPARE(QJsonDocument::fromJson(listed.out.toUtf8()).object().value("databases").toArray(),
                 (QJsonArray{"app", "orders", "other"}));
        const Run unknown = zenkIn(scratch(), {"db:list", "nosuchsite", "--json"});
        QCOMPARE(unknown.code, 1);
        QCOMPARE(QJsonDocument::fromJson(unknown.out.toUtf8()).object().value("error").toString(),
                 QStringLiteral("No site is named \"nosuchsite\" and no such folder exists."));
    }

    // db:use writes the .env the user made: its mode stays, and when other users can read
    // it the tool says so on standard error (its answer stays the JSON callers parse).
    void databaseChoiceKeepsTheModeAndSaysWhoCanRead_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("warned");
        QTest::newRow("readable by all") << 0644 << true;
        QTest::newRow("private") << 0600 << false;
    }

    void databaseChoiceKeepsTheModeAndSaysWhoCanRead()
    {
        QFETCH(int, mode);
        QFETCH(bool, warned);
        const QString env = site + "/.env";
        writeText(env, "DB_CONNECTION=sqlite\nDB_DATABASE=database/database.sqlite\n");
        QVERIFY(::chmod(QFile::encodeName(env).constData(), mode_t(mode)) == 0);
        const Run used = zenkIn(site, {"db:use", "--json", "--", "orders", site});
        QCOMPARE(QJsonDocument::fromJson(used.out.toUtf8()).object().value("success").toBool(), true);
        QVERIFY(readText(env).contains("DB_DATABASE=database/orders.sqlite"));
        struct stat st {};
        QVERIFY(::stat(QFile::encodeName(env).constData(), &st) == 0);
        QCOMPARE(int(st.st_mode & 0777), mode);
        QCOMPARE(used.err.contains(QStringLiteral("Warning: %1 can be read by other users of this computer (mode 644)").arg(env)),
                 warned);
    }

    void unsupportedServerIsReported()
    {
        const SiteServiceRecord mongo{"m", "mongo", "mongodb", "27017", "7", SiteServiceRecord::snippet("mongodb", "27017")};
        const auto error = SiteServiceMutation::createDatabase("app", site, mongo);
        QVERIFY(error && error->contains("mongodb"));
        QVERIFY(!SiteServiceMutation::listDatabases(site, std::nullopt).has_value()); // no .env: no connection
    }

    void reloadReachesOnlyTheUsersOwnNginx()
    {
        Run r = zenkIn(site, {"isolate", "8.2"});
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.contains("nginx is not running"), qPrintable(r.out));

        // A pid file naming a process that is not nginx (a pid reused since): nothing is
        // signalled (a SIGHUP would end this test), and the change stands.
        writeText(base() + "/Log/nginx.pid", QByteArray::number(QCoreApplication::applicationPid()) + "\n");
        r = zenkIn(site, {"unisolate"});
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.contains("nginx is not running"), qPrintable(r.out));
        QVERIFY(!QFileInfo::exists(nginxFile("shop.test")));

        // The user's own nginx (the helper runs it as the user) is reloaded by the tool
        // itself, with no helper to ask.
        const QString nginx = QStandardPaths::findExecutable("nginx", {"/usr/sbin", "/usr/bin"});
        QVERIFY2(!nginx.isEmpty(), "nginx is not installed");
        const QString conf = mkdir(scratch() + "/own-nginx");
        QFile::remove(base() + "/Log/nginx.pid");
        writeText(conf + "/nginx.conf", "pid \"" + base().toUtf8() + "/Log/nginx.pid\";\nerror_log \"" + conf.toUtf8()
                  + "/error.log\" notice;\nevents {}\nhttp {\naccess_log off;\n" + zenk::test::nginxTempPaths(conf)
                  + "server { listen 127.0.0.1:" + QByteArray::number(zenk::test::freePort()) + "; }\n}\n");
        QProcess server;
        server.start(nginx, {"-g", "daemon off;", "-p", conf, "-c", conf + "/nginx.conf"});
        QVERIFY(server.waitForStarted());
        auto stop = qScopeGuard([&] {
            server.terminate();
            server.waitForFinished();
        });
        QVERIFY(zenk::test::waitFor([&] { return !readText(base() + "/Log/nginx.pid").isEmpty(); }));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZENK_HELPER_SOCKET", scratch() + "/no-helper.sock");
        r = zenkIn(site, {"isolate", "8.2"}, env);
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.contains("nginx reloaded."), qPrintable(r.out));
        QVERIFY2(zenk::test::waitFor([&] { return readText(conf + "/error.log").contains("SIGHUP"); }),
                 readText(conf + "/error.log").constData());
        QCOMPARE(server.state(), QProcess::Running);
    }

    void parkAndPaths()
    {
        QFile::remove(kestro() + "/config.json");
        QCOMPARE(zenkIn(scratch(), {"park"}).code, 0);
        QCOMPARE(zenkIn(scratch(), {"park"}).code, 0);
        const Run r = zenkIn(scratch(), {"paths"});
        const QJsonDocument doc = QJsonDocument::fromJson(r.out.toUtf8());
        QCOMPARE(doc.array().size(), 1);
        QCOMPARE(doc.array().first().toString(), scratch() + "/");
        QCOMPARE(KestroSiteLoader().loadSites().size(), 1); // shop
    }
};

QTEST_GUILESS_MAIN(SitesCliTest)
#include "tst_sites_cli.moc"
