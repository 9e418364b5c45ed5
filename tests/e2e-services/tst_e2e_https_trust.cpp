// A secured site as the user's programs see it, before and after Zenk trusts its local
// certificate authority. nginx and PHP-FPM serve a site that the product's `zenk` tool
// secured, the real helper runs as root in a mount namespace of its own whose trust store
// is a private copy of the system's (the real /etc never changes), and the application's
// trust service (its real wiring: the helper's client, certutil) works in the test's HOME,
// where a Firefox profile exists. Before: Debian's chromium, with no certificate-ignoring
// flag, refuses the site with ERR_CERT_AUTHORITY_INVALID and curl refuses it too. After:
// chromium opens the site and its Studio page, curl in the helper's namespace gets the
// page without --cacert, and certutil lists the authority in the Firefox profile. "Remove
// trust" takes it out of each again.
#include "core/Paths.h"
#include "core/ZenkConfig.h"
#include "desktop/LocalAuthorityTrust.h"
#include "services/ServicesManager.h"
#include "sites/SiteTool.h"
#include "startup/Zenk.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestProcesses.h"
#include "tests/support/TestSupport.h"
#include "tests/support/e2e/BrowserRun.h"
#include "tests/support/e2e/ServiceStack.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace zenk;

namespace {

QString describe(const LocalAuthorityTrustState& state)
{
    QStringList lines{"authority: " + state.authorityName + " " + state.authorityProblem};
    for (const TrustStoreState& store : state.stores)
        lines << store.label + (store.trusted ? " trusted" : " NOT trusted: " + store.reason);
    return lines.join('\n');
}

} // namespace

class E2eHttpsTrustTest : public QObject {
    Q_OBJECT

    test::ServiceStack m_stack{test::HelperProcess::Options{.privateTrustStore = true}};
    quint16 m_https = 0;
    QString m_firefox;
    std::unique_ptr<LocalAuthorityTrust> m_trust;

    QString site() const { return QString("https://shop.test:%1/").arg(m_https); }

    // What the browser made of `url`, as one compact line for the messages.
    std::pair<QJsonObject, QByteArray> open(const QString& url, const QString& shot = {})
    {
        QStringList arguments{"--url", url};
        if (!shot.isEmpty()) {
            QDir().mkpath(QStringLiteral(ZENK_TEST_OUTPUT_DIR));
            arguments << "--shot" << QStringLiteral(ZENK_TEST_OUTPUT_DIR "/") + shot;
        }
        const auto page = test::runBrowserScript("https-page.mjs", arguments, {.home = QDir::homePath()});
        if (!page)
            return {{}, page.error().toUtf8()};
        return {*page, QJsonDocument(*page).toJson(QJsonDocument::Compact)};
    }

    // curl as a program of the system runs it: in the helper's namespace, whose store the
    // helper keeps, without --cacert.
    test::ProgramOutput curl(const QString& url)
    {
        const QStringList command = m_stack.helper().inHelperNamespace(QStringList{"curl"} + test::curlArguments(url));
        return test::runProgram(command.first(), command.mid(1), {}, 30000);
    }

    QString certutilList(const QString& folder)
    {
        return QString::fromUtf8(test::runProgram("certutil", {"-L", "-d", "sql:" + folder}).text);
    }

    bool runTrust(void (LocalAuthorityTrust::*operation)())
    {
        (m_trust.get()->*operation)();
        return test::waitFor([&] { return !m_trust->busy(); }, 120000);
    }

private slots:
    void initTestCase()
    {
        const QString missing = test::missingBrowserParts();
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        const auto helper = m_stack.startHelper({"nginx", "php-fpm8.2", "curl", "openssl", "certutil", "unshare", "nsenter",
                                                 "update-ca-certificates"});
        QVERIFY2(helper, helper ? "" : qPrintable(helper.error()));

        const QString sites = test::testRoot() + "/My Sites";
        QVERIFY(test::writeFile(sites + "/shop/index.php", "<?php echo 'Hello from shop';\n"));
        const auto ready = m_stack.setUp({.sitesPath = sites});
        QVERIFY2(ready, ready ? "" : qPrintable(ready.error()));
        m_https = m_stack.ports().https;
        // Secured by the product's tool, as the Site panel does it: the tool makes the
        // authority with the site's certificate.
        Zenk::installCliTools();
        SiteTool::runQuietly({"secure", "shop"}, {sites + "/shop", {}});
        QVERIFY2(QFileInfo::exists(Paths::kestroCertificatesPath() + "shop.test.crt"), "the tool made no certificate");

        // The studio pages where the widget updater puts them, the studio on.
        test::mustCopyFiles(QStringLiteral(ZENK_STUDIO_PAGES_DIR), Paths::aiWidgetPath());
        ZenkConfig::update([](ZenkConfig& config) {
            config.studio = true;
            config.aiAssistant.assetPath = Paths::aiWidgetPath();
        });
        Zenk::writeStudioNginxConfig();

        ServicesManager::shared().startAll();
        const auto active = m_stack.waitUntilActive({"Nginx", "FPM-8.2"});
        QVERIFY2(active, active ? "" : qPrintable(active.error()));
        QVERIFY2(test::waitFor([&] { return test::fetch(site(), {"--insecure"}).text.contains("Hello from shop"); }, 30000),
                 "nginx does not serve the secured site");

        // A Firefox profile of the user's, with its certificate database.
        m_firefox = QDir::homePath() + "/.mozilla/firefox/t3st.default-esr";
        QVERIFY(QDir().mkpath(m_firefox));
        QCOMPARE(test::runProgram("certutil", {"-N", "-d", "sql:" + m_firefox, "--empty-password"}).exitCode, 0);
    }

    void cleanupTestCase()
    {
        m_trust.reset();
        m_stack.stop();
    }

    void beforeZenkTrustsItTheSiteIsRefused()
    {
        const auto [page, seen] = open(site());
        QVERIFY2(!page.isEmpty(), seen.constData());
        QVERIFY2(!page.value("loaded").toBool(), seen.constData());
        QCOMPARE(page.value("netError").toString(), QString("net::ERR_CERT_AUTHORITY_INVALID"));
        const test::ProgramOutput refused = curl(site());
        QVERIFY2(refused.exitCode == 60, refused.text.constData()); // curl: the peer's certificate cannot be verified
    }

    void afterwardsEveryProgramTrustsIt()
    {
        // The application's trust service as it runs: its wiring to the helper (the socket
        // the test's helper listens on), certutil and the user's home.
        m_trust = std::make_unique<LocalAuthorityTrust>(LocalAuthorityTrust::systemSetup());
        m_trust->start();
        QVERIFY2(test::waitFor([&] { return !m_trust->busy(); }, 120000), "the trust service did not finish");
        const LocalAuthorityTrustState& state = m_trust->state();
        QVERIFY2(state.trustedEverywhere(), qPrintable(describe(state) + "\nhelper:\n" + m_stack.helper().output()));
        QVERIFY2(m_stack.helper().output().contains("trust-local-authority from pid"), qPrintable(m_stack.helper().output()));

        const QString listed = certutilList(m_firefox);
        QVERIFY2(listed.contains(state.authorityName) && listed.contains("C,,"), qPrintable(listed));

        const test::ProgramOutput page = curl(site());
        QVERIFY2(page.exitCode == 0 && page.text.contains("Hello from shop"), page.text.constData());

        for (const QString& url : {site(), site() + "zenk-studio/"}) {
            const auto [opened, seen] = open(url, url.endsWith("studio/") ? "studio-page.png" : "site.png");
            QVERIFY2(opened.value("loaded").toBool(), seen.constData());
            QVERIFY2(opened.value("status").toInt() == 200, seen.constData());
            QVERIFY2(opened.value("secure").toBool(), seen.constData());
        }
        QVERIFY(open(site()).first.value("text").toString().contains("Hello from shop"));
    }

    void removeTrustTakesItOutAgain()
    {
        QVERIFY(m_trust);
        QVERIFY(runTrust(&LocalAuthorityTrust::removeTrust));
        QVERIFY2(!m_trust->state().trustedAnywhere(), qPrintable(describe(m_trust->state())));
        QVERIFY(!certutilList(m_firefox).contains(m_trust->state().authorityName));
        QCOMPARE(curl(site()).exitCode, 60);
        QCOMPARE(open(site()).first.value("netError").toString(), QString("net::ERR_CERT_AUTHORITY_INVALID"));
        // The system's other authorities are still there.
        const QStringList command = m_stack.helper().inHelperNamespace({"ls", "/etc/ssl/certs"});
        QVERIFY(test::runProgram(command.first(), command.mid(1)).text.contains("ca-certificates.crt"));
    }
};

QTEST_GUILESS_MAIN(E2eHttpsTrustTest)
#include "tst_e2e_https_trust.moc"
