// The studio page in a real browser engine on a private X server: nginx serves a parked
// site over https with the certificate the product's command-line tool made from its
// local authority, the page asks the site for its socket token (which the minter gives
// only to a same-origin fetch, and Chromium sends that fetch metadata only over https),
// opens its socket through nginx to the internal API server, and the orchestrator runs
// the site's session against the real sidecar. The browser trusts that one authority
// and nothing else: its certificate handler accepts only a chain that verifies up to it
// for the site's own name. A site certificate from another authority of the same name
// is refused, and no socket reaches the application.
#include "SidecarProcess.h"
#include "StudioTestKit.h"

#include "api/InternalAPIServer.h"
#include "core/Paths.h"
#include "core/ZenkConfig.h"
#include "services/ServicesManager.h"
#include "sites/SiteTool.h"
#include "startup/Zenk.h"
#include "studio/DevtoolsOrchestrator.h"
#include "tests/support/PinnedAuthority.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"
#include "tests/support/XvfbDisplay.h"
#include "tests/support/e2e/ServiceStack.h"
#include "tests/support/e2e/StudioApiEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>


using namespace zenk;

namespace {

const QString kSidecarToken = QStringLiteral("web0123456789abcdef0123456789abcdef0123456789abcdef0123456789ab");
const QString kSite = QStringLiteral("shop.test");

// A browser tab whose console is kept and whose certificate errors are decided by the
// test's one trusted authority: accepted only when the engine's complaint is an unknown
// authority and the chain verifies up to the pinned one for the page's host.
class BrowserTab : public QWebEnginePage {
public:
    struct ConsoleLine {
        JavaScriptConsoleMessageLevel level;
        QString text;
    };
    struct Decision {
        QUrl url;
        QWebEngineCertificateError::Type type;
        QSslCertificate leaf;
        QString refusal;  // empty when accepted
    };

    BrowserTab(QWebEngineProfile* profile, const test::PinnedAuthority& authority)
        : QWebEnginePage(profile)
    {
        connect(this, &QWebEnginePage::certificateError, this, [this, authority](const QWebEngineCertificateError& e) {
            QWebEngineCertificateError error = e;
            const QList<QSslCertificate> chain = error.certificateChain();
            QString refusal = error.type() == QWebEngineCertificateError::CertificateAuthorityInvalid
                                  ? authority.refusal(chain, error.url().host())
                                  : QStringLiteral("the engine reports %1").arg(error.description());
            if (refusal.isEmpty())
                error.acceptCertificate();
            else
                error.rejectCertificate();
            decisions.append({error.url(), error.type(), chain.value(0), refusal});
        });
        connect(this, &QWebEnginePage::loadFinished, this, [this](bool ok) { loads.append(ok); });
    }

    QList<ConsoleLine> console;
    QList<Decision> decisions;
    QList<bool> loads;

    QStringList consoleErrors() const
    {
        QStringList errors;
        for (const ConsoleLine& line : console)
            if (line.level == ErrorMessageLevel) errors << line.text;
        return errors;
    }

    // The value of `script` in the page, or an invalid value when it gave none in time.
    QVariant evaluate(const QString& script)
    {
        bool done = false;
        QVariant value;
        runJavaScript(script, [&](const QVariant& result) {
            value = result;
            done = true;
        });
        if (!QTest::qWaitFor([&] { return done; }, 10000)) return {};
        return value;
    }

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                  const QString& source) override
    {
        console.append({level, QStringLiteral("%1 (%2:%3)").arg(message, source).arg(line)});
    }
};

// What the studio page shows: its connection status; the branch pill, which it fills and
// shows from the application's "session.ready"; and which of its work tabs are on screen.
// Shown means laid out with a display other than none, whatever the attributes say.
const QString kPageState = QStringLiteral(
    "(() => { const shown = (el) => !!el && getComputedStyle(el).display !== 'none' && el.getClientRects().length > 0;"
    " const s = document.getElementById('status'), b = document.getElementById('branch');"
    " return JSON.stringify({status: s ? s.textContent : null, branchShown: shown(b), branch: b ? b.textContent : null,"
    " tabsShown: Array.from(document.querySelectorAll('.tab')).filter(shown).map((t) => t.id)}); })()");

QJsonObject pageState(BrowserTab& tab)
{
    return QJsonDocument::fromJson(tab.evaluate(kPageState).toString().toUtf8()).object();
}

QList<QSslCertificate> certificatesIn(const QString& pemFile)
{
    QFile file(pemFile);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QSslCertificate::fromData(file.readAll(), QSsl::Pem);
}

// How many distinct colours a picture holds: a page that drew nothing is one colour.
int colourCount(const QImage& image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4) colours.insert(image.pixel(x, y));
    return int(colours.size());
}

} // namespace

class StudioWebEngineGui : public QObject {
    Q_OBJECT

    test::ServiceStack m_stack;
    std::shared_ptr<test::StudioApiEnvironment> m_env;
    std::unique_ptr<InternalAPIServer> m_server;
    std::unique_ptr<test::SidecarProcess> m_sidecar;
    std::unique_ptr<DevtoolsClient> m_client;
    std::unique_ptr<DevtoolsOrchestrator> m_studio;
    std::optional<test::PinnedAuthority> m_authority;
    QString m_shop;
    QString m_foreign;  // another authority of the same name, and its shop.test certificate
    quint16 m_https = 0;

    QString siteCertificate() const { return Paths::kestroCertificatesPath() + kSite + ".crt"; }
    QString siteKey() const { return Paths::kestroCertificatesPath() + kSite + ".key"; }
    QUrl studioUrl() const { return QUrl(QStringLiteral("https://%1:%2/zenk-studio").arg(kSite).arg(m_https)); }

    // `openssl` with `arguments`; the error names the step and what openssl said.
    static std::expected<void, QString> openssl(const QStringList& arguments)
    {
        const test::ProgramOutput run = test::runProgram("openssl", arguments);
        if (run.exitCode == 0) return {};
        return std::unexpected("openssl " + arguments.join(' ') + ": " + QString::fromUtf8(run.text));
    }

    // An authority whose name is the product's local authority's, with a certificate for
    // shop.test as the product's tool makes one (same extensions), in `folder`.
    static std::expected<void, QString> makeForeignAuthority(const QString& folder, const QString& subject)
    {
        QDir().mkpath(folder);
        const QString ca = folder + "/ca.pem", caKey = folder + "/ca.key";
        auto step = openssl({"req", "-x509", "-new", "-nodes", "-newkey", "rsa:2048", "-sha256", "-days", "30", "-keyout",
                             caKey, "-out", ca, "-subj", subject, "-addext", "basicConstraints=critical,CA:TRUE",
                             "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
        if (!step) return step;
        if (!test::writeFile(folder + "/site.ext", "basicConstraints=CA:FALSE\n"
                                                   "keyUsage=critical,digitalSignature,keyEncipherment\n"
                                                   "extendedKeyUsage=serverAuth\n"
                                                   "subjectAltName=DNS:shop.test,DNS:*.shop.test\n"))
            return std::unexpected(QString("cannot write the extensions file"));
        step = openssl({"req", "-new", "-nodes", "-newkey", "rsa:2048", "-keyout", folder + "/site.key", "-out",
                        folder + "/site.csr", "-subj", "/O=Zenk/CN=shop.test"});
        if (!step) return step;
        return openssl({"x509", "-req", "-in", folder + "/site.csr", "-CA", ca, "-CAkey", caKey, "-set_serial", "0x1234",
                        "-days", "30", "-sha256", "-extfile", folder + "/site.ext", "-out", folder + "/site.crt"});
    }

    // https://shop.test/ through curl with `caFile` as its only authority.
    bool servesWith(const QString& caFile)
    {
        const QString url = QStringLiteral("https://%1:%2/").arg(kSite).arg(m_https);
        return test::waitFor([&] {
            const test::ProgramOutput page = test::fetchWhileServing(url, {"--cacert", caFile});
            return page.exitCode == 0 && page.text.contains("Shop front");
        }, 30000);
    }

    // A browser tab of its own (an off-the-record profile: no certificate decision,
    // cookie or connection is shared with another tab) in a window on the X server.
    struct Window {
        std::unique_ptr<QWebEngineProfile> profile = std::make_unique<QWebEngineProfile>();
        std::unique_ptr<BrowserTab> tab;
        std::unique_ptr<QWebEngineView> view = std::make_unique<QWebEngineView>();
        explicit Window(const test::PinnedAuthority& authority)
            : tab(std::make_unique<BrowserTab>(profile.get(), authority))
        {
            view->setPage(tab.get());
            view->resize(1280, 800);
            view->show();
        }
        ~Window()
        {
            view.reset();
            tab.reset();
            profile.reset();
        }
    };

private slots:
    void initTestCase()
    {
        const auto helper = m_stack.startHelper({"nginx", "php-fpm8.2", "php8.2", "curl", "git", "openssl"});
        QVERIFY2(helper, helper ? "" : qPrintable(helper.error()));

        const QString sites = test::testRoot() + "/My Sites";
        m_shop = sites + "/shop";
        QVERIFY(test::writeFile(m_shop + "/index.php",
                                "<!doctype html><html><head><title>Shop</title></head><body>Shop front</body></html>\n"));
        test::git(m_shop, {"init", "-q", "-b", "main"});
        test::git(m_shop, {"add", "-A"});
        test::git(m_shop, {"commit", "-q", "-m", "first"});
        const auto ready = m_stack.setUp({.sitesPath = sites});
        QVERIFY2(ready, ready ? "" : qPrintable(ready.error()));
        m_https = m_stack.ports().https;

        // The site secured by the product's own tool, from the local authority it makes in
        // this run's folder; that authority is the only one the browser tabs trust.
        Zenk::installCliTools();
        SiteTool::runQuietly({"secure", "shop"}, {m_shop, {}});
        QVERIFY2(QFileInfo::exists(siteCertificate()), "the tool made no certificate for the site");
        const QString ca = Paths::kestroConfigPath() + "CA/ZenkCASelfSigned.pem";
        auto authority = test::PinnedAuthority::fromPemFile(ca);
        QVERIFY2(authority, authority ? "" : qPrintable(authority.error()));
        m_authority = *authority;
        m_foreign = test::testRoot() + "/foreign-authority";
        const QSslCertificate& trusted = authority->certificate();
        const QString subject = QString("/O=%1/OU=%2/CN=%3")
                                    .arg(trusted.subjectInfo(QSslCertificate::Organization).value(0),
                                         trusted.subjectInfo(QSslCertificate::OrganizationalUnitName).value(0),
                                         trusted.subjectInfo(QSslCertificate::CommonName).value(0));
        const auto foreign = makeForeignAuthority(m_foreign, subject);
        QVERIFY2(foreign, foreign ? "" : qPrintable(foreign.error()));
        // A namesake: only the signatures tell the two authorities apart.
        QCOMPARE(certificatesIn(m_foreign + "/site.crt").value(0).issuerDisplayName(),
                 certificatesIn(siteCertificate()).value(0).issuerDisplayName());
        QCOMPARE(certificatesIn(m_foreign + "/ca.pem").value(0).subjectInfo(QSslCertificate::CommonName),
                 trusted.subjectInfo(QSslCertificate::CommonName));

        // The studio pages installed where the widget updater puts them, the studio on.
        test::mustCopyFiles(QStringLiteral(ZENK_STUDIO_PAGES_DIR), Paths::aiWidgetPath());
        ZenkConfig::update([](ZenkConfig& config) {
            config.studio = true;
            config.aiAssistant.assetPath = Paths::aiWidgetPath();
        });
        Zenk::writeStudioNginxConfig();

        m_sidecar = std::make_unique<test::SidecarProcess>(ZENK_SIDECAR_BINARY, ZENK_STUDIO_FIXTURES "/claude", kSidecarToken);
        QVERIFY(m_sidecar->start(test::freePort()));
        m_client = std::make_unique<DevtoolsClient>("127.0.0.1", m_sidecar->port,
                                                    [] { return std::optional<QString>(kSidecarToken); });
        DevtoolsOrchestrator::Environment studioEnv;
        studioEnv.parkedFolders = [sites] { return QStringList{sites}; };
        studioEnv.workspace = [](const QString&) { return std::optional<SiteWorkspace>(); };
        m_studio = std::make_unique<DevtoolsOrchestrator>(studioEnv, m_client.get());
        m_client->onMessage = [this](const QJsonValue& m) { m_studio->routeSidecarMessage(m); };
        m_client->onStatusChange = [this](const DevtoolsClient::Status& s) { m_studio->clientStatusChanged(s); };

        m_env = std::make_shared<test::StudioApiEnvironment>();
        m_env->studio = m_studio.get();
        m_server = std::make_unique<InternalAPIServer>(m_env);
        m_server->start();
        QCOMPARE(m_server->status(), InternalAPIServer::Status::active);

        ServicesManager::shared().startAll();
        const auto active = m_stack.waitUntilActive({"Nginx", "FPM-8.2"});
        QVERIFY2(active, active ? "" : qPrintable(active.error()));
        QVERIFY2(servesWith(ca), qPrintable(test::serviceLogs("Nginx")));
    }

    // The handler's judge on its own: the site's certificate from the trusted authority
    // passes for its own name only; a certificate from the other authority of the same
    // name fails, also when the trusted authority's certificate is sent along with it.
    void theTrustedAuthorityVouchesOnlyForItsOwnSiteCertificates_data()
    {
        QTest::addColumn<QStringList>("chainFiles");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("accepted");
        const QString ca = Paths::kestroConfigPath() + "CA/ZenkCASelfSigned.pem";
        QTest::newRow("site certificate") << QStringList{siteCertificate()} << kSite << true;
        QTest::newRow("site certificate with the authority") << QStringList{siteCertificate(), ca} << kSite << true;
        QTest::newRow("subdomain of the site") << QStringList{siteCertificate()} << "app.shop.test" << true;
        QTest::newRow("another host") << QStringList{siteCertificate()} << "bank.test" << false;
        QTest::newRow("other authority") << QStringList{m_foreign + "/site.crt"} << kSite << false;
        QTest::newRow("other authority, trusted one sent along")
            << QStringList{m_foreign + "/site.crt", ca} << kSite << false;
        QTest::newRow("the authority itself as the server") << QStringList{ca} << kSite << false;
        QTest::newRow("nothing") << QStringList{} << kSite << false;
    }
    void theTrustedAuthorityVouchesOnlyForItsOwnSiteCertificates()
    {
        QFETCH(QStringList, chainFiles);
        QFETCH(QString, host);
        QFETCH(bool, accepted);
        QList<QSslCertificate> chain;
        for (const QString& file : chainFiles) {
            const auto certificates = certificatesIn(file);
            QCOMPARE(certificates.size(), 1);
            chain += certificates;
        }
        const QString refusal = m_authority->refusal(chain, host);
        QVERIFY2(refusal.isEmpty() == accepted, qPrintable(refusal.isEmpty() ? "accepted" : refusal));
    }

    void theStudioPageConnectsInTheBrowser()
    {
        Window window(*m_authority);
        QVERIFY(QTest::qWaitForWindowExposed(window.view.get()));
        const int before = m_env->connected;
        window.tab->load(studioUrl());

        QJsonObject state;
        const bool ready = test::waitFor([&] {
            state = pageState(*window.tab);
            return state.value("branchShown").toBool();
        }, 60000);
        QVERIFY2(ready, qPrintable(QString("page state %1; certificate decisions %2; console:\n%3")
                                       .arg(QString::fromUtf8(QJsonDocument(state).toJson(QJsonDocument::Compact)))
                                       .arg(window.tab->decisions.size())
                                       .arg([&] {
                                           QStringList lines;
                                           for (const auto& l : window.tab->console) lines << l.text;
                                           return lines.join('\n');
                                       }())));
        // The page shows the session the application announced for the site's branch.
        QCOMPARE(state.value("status").toString(), QString("Connected"));
        QCOMPARE(state.value("branch").toString(), QString("main"));
        // One work tab at a time: the others are hidden, not drawn underneath.
        QCOMPARE(state.value("tabsShown").toVariant().toStringList(), QStringList{"tab-changes"});
        QCOMPARE(window.tab->url().path(), QString("/zenk-studio/"));

        // The engine did not trust the site by itself; the handler accepted the site's
        // own certificate, and nothing else.
        QVERIFY(!window.tab->decisions.isEmpty());
        const QSslCertificate site = certificatesIn(siteCertificate()).value(0);
        for (const auto& d : window.tab->decisions) {
            QVERIFY2(d.refusal.isEmpty(), qPrintable(d.url.toString() + ": " + d.refusal));
            QCOMPARE(d.type, QWebEngineCertificateError::CertificateAuthorityInvalid);
            QCOMPARE(d.url.host(), kSite);
            QCOMPARE(d.leaf, site);
        }

        // The application holds the page's socket, greeted as the studio page.
        QVERIFY(m_env->connected > before);
        QVERIFY(!m_env->hellos().isEmpty());
        QCOMPARE(m_env->hellos().last().value("studio").toBool(), true);

        const QImage shot = window.view->grab().toImage();
        const QString file = QDir(QDir::tempPath()).filePath("studio-page.png");
        QVERIFY(shot.save(file));
        if (const QByteArray keep = qgetenv("ZENK_TEST_SCREENSHOTS"); !keep.isEmpty()) {
            QDir().mkpath(QString::fromLocal8Bit(keep));
            QFile::remove(QString::fromLocal8Bit(keep) + "/studio-page.png");
            QFile::copy(file, QString::fromLocal8Bit(keep) + "/studio-page.png");
        }
        QVERIFY2(colourCount(shot) > 8, "the window shows next to nothing");

        const QStringList errors = window.tab->consoleErrors();
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
    }

    void aSiteCertificateFromAnotherAuthorityIsRefused()
    {
        // The same site now presents the other authority's certificate.
        QFile::remove(siteCertificate());
        QFile::remove(siteKey());
        QVERIFY(QFile::copy(m_foreign + "/site.crt", siteCertificate()));
        QVERIFY(QFile::copy(m_foreign + "/site.key", siteKey()));
        test::service("Nginx")->restart(true);
        QVERIFY2(servesWith(m_foreign + "/ca.pem"), qPrintable(test::serviceLogs("Nginx")));

        Window window(*m_authority);
        QVERIFY(QTest::qWaitForWindowExposed(window.view.get()));
        const int before = m_env->connected;
        const qsizetype hellos = m_env->hellos().size();
        window.tab->load(studioUrl());
        QTRY_VERIFY_WITH_TIMEOUT(!window.tab->loads.isEmpty(), 30000);
        QCOMPARE(window.tab->loads.first(), false);

        QVERIFY(!window.tab->decisions.isEmpty());
        const QSslCertificate foreign = certificatesIn(m_foreign + "/site.crt").value(0);
        for (const auto& d : window.tab->decisions) {
            QVERIFY2(!d.refusal.isEmpty(), qPrintable(d.url.toString() + " was accepted"));
            QCOMPARE(d.leaf, foreign);
        }
        // No studio page ran: no socket and no greeting reached the application.
        QCOMPARE(pageState(*window.tab).value("status").toString(), QString());
        QCOMPARE(int(m_env->connected), before);
        QCOMPARE(m_env->hellos().size(), hellos);
    }

    void cleanupTestCase()
    {
        if (m_server) m_server->stop();
        if (m_client) m_client->disconnectFromSidecar();
        m_stack.stop();
        m_server.reset();
    }
};

int main(int argc, char** argv)
{
    // A display of the test's own, and the browser engine pointed at loopback for the
    // local domain; the engine's sandbox stays on.
    test::XvfbDisplay display;
    const QString folder = QDir(qEnvironmentVariable("ZENK_TEST_ROOT", QDir::tempPath())).filePath("x11");
    const auto started = display.start(folder);
    if (!started) {
        qCritical("no X server: %s", qPrintable(started.error()));
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    // The engine splits QTWEBENGINE_CHROMIUM_FLAGS at every blank, which would cut the
    // resolver rule apart; the application's own arguments reach it whole.
    qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    QByteArray rule("--host-resolver-rules=MAP *.test 127.0.0.1");
    QByteArray engineArgs("--webEngineArgs");
    std::vector<char*> appArgs(argv, argv + argc);
    appArgs.push_back(engineArgs.data());
    appArgs.push_back(rule.data());
    int appArgc = int(appArgs.size());
    appArgs.push_back(nullptr);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    test::useDataHomeWithBlank();
    QApplication app(appArgc, appArgs.data());
    StudioWebEngineGui tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "tst_studio_webengine_gui.moc"
