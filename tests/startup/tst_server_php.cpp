// The front controller that nginx hands every request of a served site to: host to site
// folder, front controller, static files and the 404 page. Driven through PHP's own web
// server with a router that passes the local-site configuration folder as nginx does.

#include "core/Paths.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QScopeGuard>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTest>

using namespace zenk;

namespace {

// Creates missing parent folders and replaces an existing file, so the tests can both build the
// site tree and rewrite a configuration with it.
void writeAll(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A failed QVERIFY returns from this helper only: the failure is recorded, but the calling
    // function carries on with its next line.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

} // namespace

class ServerPhpTest : public QObject {
    Q_OBJECT

private:
    QProcess m_server;
    // The port get() sends to. The extension test points it at a second server for its duration.
    quint16 m_port = 0;
    QString m_root;

    // The status stays 0 when curl gives no usable answer, which matches no expected status.
    struct Response {
        int status = 0;
        QByteArray headers;
        QByteArray body;
    };

    // Sends one request through curl to the server on m_port and splits its output into status,
    // headers and body. The host goes in as a header, so no name has to resolve. The last argument
    // selects another configuration folder through the header that the router script reads.
    Response get(const QString& host, const QString& uri, const QString& method = "GET", const QString& kestro = {})
    {
        QProcess curl;
        // --path-as-is keeps curl from collapsing "/../" itself, so the front controller sees the
        // path as written. "-D -" puts the headers on standard output ahead of the body. With an
        // empty host curl leaves the Host header out altogether, which the "no host" row relies
        // on.
        QStringList arguments{"-s", "-S", "--path-as-is", "-D", "-", "-H", "Host: " + host};
        if (!kestro.isEmpty())
            arguments << "-H" << "X-Test-Kestro: " + kestro;
        // -I tells curl to expect no body; with "-X HEAD" it would wait for one that never comes.
        if (method == "HEAD")
            arguments << "-I";
        else
            arguments << "-X" << method;
        curl.start("curl", arguments << QString("http://127.0.0.1:%1%2").arg(m_port).arg(uri));
        if (!curl.waitForFinished(20000))
            return {};
        const QByteArray all = curl.readAllStandardOutput();
        // The first blank line ends the headers; without one the body is left empty.
        const qsizetype split = all.indexOf("\r\n\r\n");
        Response response;
        // The line end cut off with the blank line is put back, so the last header also ends in
        // CRLF, as the checks of whole header lines need.
        response.headers = all.left(split) + "\r\n";
        response.body = split < 0 ? QByteArray() : all.mid(split + 4);
        // "HTTP/1.1 " is 9 characters long, so the three digits after it are the status: "HTTP/1.1
        // 404 Not Found" gives 404.
        response.status = response.headers.mid(9, 3).toInt();
        return response;
    }

private slots:
    // Builds the sites on disk, writes the configurations and the router, then starts PHP's server
    // on them. The sites come first because the tests read them through that server.
    void initTestCase()
    {
        const QString php = QStandardPaths::findExecutable("php");
        QVERIFY2(!php.isEmpty(), "php is not installed (Debian package php8.2-cli)");
        QVERIFY2(!QStandardPaths::findExecutable("curl").isEmpty(), "curl is not installed");

        // The space here and in "parked dir" is deliberate: paths handed to nginx must come out
        // percent-encoded, which names without spaces would not show.
        m_root = test::testRoot() + "/front controller";
        const QString kestro = m_root + "/kestro";
        const QString parked = m_root + "/parked dir";
        const QString linkedTarget = m_root + "/elsewhere/linked-site";
        // Two places are searched for sites: the Sites folder, which holds links, and the parked
        // folder, where each subfolder is a site.
        writeAll(kestro + "/config.json",
                 QString("{\"tld\":\"test\",\"loopback\":\"127.0.0.1\",\"paths\":[\"%1/Sites/\",\"%2/\"]}")
                     .arg(kestro, parked).toUtf8());
        // The folder must exist before the link to the linked site is made in it, as QFile::link()
        // creates no folders.
        QDir().mkpath(kestro + "/Sites");
        // The answer shows how the controller ran the script: its name, the requested address and
        // whether the working folder is the script's own. A request for "/" gives
        // "demo:/index.php:/:cwd".
        writeAll(parked + "/demo/index.php",
                 "<?php echo 'demo:', $_SERVER['SCRIPT_NAME'], ':', $_SERVER['REQUEST_URI'], ':', getcwd() === __DIR__ ? 'cwd' : 'other';");
        writeAll(parked + "/demo/info.php", "<?php echo 'info page';");
        writeAll(parked + "/demo/blog/index.php", "<?php echo 'blog index';");
        writeAll(parked + "/demo/docs/index.html", "<html><head></head><body>docs</body></html>");
        writeAll(parked + "/demo/assets/app.css", "body{}");
        writeAll(parked + "/demo/secret.txt", "not in public, but demo has no public folder");
        // The capital letter is deliberate: the site is asked for as shop.test, so the folder must
        // be found regardless of case.
        writeAll(parked + "/Shop/public/index.php", "<?php echo 'shop front';");
        writeAll(parked + "/Shop/public/css/app style.css", "body{}");
        // One .env lies inside the public folder and one beside it, so the rows for hidden files
        // and for parent folders both aim at a file that really exists.
        writeAll(parked + "/Shop/public/.env", "APP_KEY=secret");
        writeAll(parked + "/Shop/.env", "APP_KEY=secret");
        writeAll(parked + "/Shop/public/.well-known/security.txt", "contact");
        // A folder that is found as a site but has nothing to run, as opposed to an unknown host.
        writeAll(parked + "/nofront/readme.txt", "no index here");
        writeAll(parked + "/static/index.html", "<html><head></head><body>static home</body></html>");
        writeAll(linkedTarget + "/index.php", "<?php echo 'linked site';");
        QVERIFY(QFile::link(linkedTarget, kestro + "/Sites/linked"));

        const QString router = m_root + "/router.php";
        // A second configuration, chosen by a test header, names another top-level domain.
        writeAll(m_root + "/kestro dev/config.json",
                 QString("{\"tld\":\"dev\",\"paths\":[\"%1/\"]}").arg(parked).toUtf8());
        // Stands in for the parameter nginx passes: a request with the test header uses the folder
        // it names, any other the default one. Both paths go into one arg() call, so a "%" in the
        // first is not taken for a placeholder of the second.
        writeAll(router, QString("<?php\n$_SERVER['ZENK_KESTRO_CONFIG'] = $_SERVER['HTTP_X_TEST_KESTRO'] ?? '%1';\n"
                                 "require '%2';\n")
                             .arg(kestro, Paths::kestroServerScriptPath())
                             .toUtf8());

        m_port = test::freePort();
        m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // -n ignores the machine's php.ini, so its settings cannot change the results. With a
        // router script given, PHP's server runs it for each request instead of serving files from
        // the root by itself.
        m_server.start(php, {"-n", "-q", "-S", QString("127.0.0.1:%1").arg(m_port), "-t", m_root, router});
        QVERIFY(m_server.waitForStarted());
        // waitForStarted() says only that the process runs; the port is open a little later, so
        // connections are tried until one succeeds.
        QVERIFY(test::waitFor([&] {
            QTcpSocket socket;
            socket.connectToHost("127.0.0.1", m_port);
            return socket.waitForConnected(100);
        }, 10000));
    }

    void cleanupTestCase()
    {
        m_server.terminate();
        // Waits for the process to end, as destroying a QProcess that still runs kills it with a
        // warning.
        m_server.waitForFinished(5000);
    }

    // Each row is one request with its status, the beginning of its body and the file handed to
    // nginx, if any. routes() checks them; the sentences on the 404 pages and the redirect targets
    // are left to answers().
    void routes_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("uri");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");         // expected body prefix, "" to skip
        QTest::addColumn<QString>("staticFile");   // expected X-Accel-Redirect target, "" for none
        QTest::addColumn<QString>("method");

        // Const, so each row that needs the encoded form copies it first: QString::replace()
        // changes the string in place.
        const QString parked = test::testRoot() + "/front controller/parked dir";
        QTest::newRow("front controller") << "demo.test" << "/" << 200 << "demo:/index.php:/:cwd" << "" << "GET";
        // The port is not part of the site's name, the query stays in REQUEST_URI, and a path that
        // matches no file goes to index.php.
        QTest::newRow("port and route") << "demo.test:8080" << "/any/route?x=1" << 200
                                        << "demo:/index.php:/any/route?x=1:cwd" << "" << "GET";
        QTest::newRow("upper-case host") << "DEMO.test" << "/" << 200 << "demo:" << "" << "GET";
        QTest::newRow("subdomain") << "www.demo.test" << "/" << 200 << "demo:" << "" << "GET";
        QTest::newRow("other php file") << "demo.test" << "/info.php" << 200 << "info page" << "" << "GET";
        QTest::newRow("folder index") << "demo.test" << "/blog/" << 200 << "blog index" << "" << "GET";
        QTest::newRow("public folder first") << "shop.test" << "/" << 200 << "shop front" << "" << "GET";
        // PHP does not send the file's content. It names the file in X-Accel-Redirect with each
        // space as %20, and nginx then delivers it.
        QTest::newRow("static file")
            << "shop.test" << "/css/app%20style.css" << 200 << ""
            << "/__zenk_static__" + QString(parked).replace(" ", "%20") + "/Shop/public/css/app%20style.css" << "GET";
        // The file exists, yet the request is treated like an unknown route and answered by the
        // site's front controller.
        QTest::newRow("hidden file is not served") << "shop.test" << "/.env" << 200 << "shop front" << "" << "GET";
        QTest::newRow("well-known is served")
            << "shop.test" << "/.well-known/security.txt" << 200 << ""
            << "/__zenk_static__" + QString(parked).replace(" ", "%20") + "/Shop/public/.well-known/security.txt" << "GET";
        QTest::newRow("parent folder is not reachable") << "shop.test" << "/../.env" << 200 << "shop front" << "" << "GET";
        // The same path with its dots encoded, so a check made before decoding would miss it.
        QTest::newRow("encoded parent folder") << "shop.test" << "/%2e%2e/.env" << 200 << "shop front" << "" << "GET";
        QTest::newRow("linked site") << "linked.test" << "/" << 200 << "linked site" << "" << "GET";
        QTest::newRow("unknown host") << "nope.test" << "/" << 404 << "<!doctype html>" << "" << "GET";
        QTest::newRow("site without front controller") << "nofront.test" << "/" << 404 << "<!doctype html>" << "" << "GET";
        // The encoded slashes must not turn the host into a path: read as one, "demo/../Shop"
        // would lead to the Shop folder.
        QTest::newRow("path in host") << "demo%2f..%2fShop.test" << "/" << 404 << "<!doctype html>" << "" << "GET";
        QTest::newRow("no host") << "" << "/" << 404 << "<!doctype html>" << "" << "GET";

        // Only names inside the local top-level domain reach a site.
        QTest::newRow("site name without the domain") << "shop" << "/" << 404 << "" << "" << "GET";
        QTest::newRow("foreign name ending in a site's name") << "evil-attacker.shop" << "/" << 404 << "" << "" << "GET";
        QTest::newRow("rebinding name") << "rebind.attacker.example.shop" << "/" << 404 << "" << "" << "GET";
        QTest::newRow("local name inside a foreign one") << "shop.test.evil.example" << "/" << 404 << "" << "" << "GET";
        // Taking the domain away leaves no site name at all.
        QTest::newRow("the domain alone") << "test" << "/" << 404 << "" << "" << "GET";
        // A trailing dot is the fully qualified spelling of the same name, so it reaches the same
        // site.
        QTest::newRow("domain with a trailing dot") << "shop.test." << "/" << 200 << "shop front" << "" << "GET";
        // Only the label next to the domain names the site: "a.b.shop.test" gives "shop".
        QTest::newRow("deep subdomain") << "a.b.shop.test" << "/" << 200 << "shop front" << "" << "GET";

        // A folder asked for without its slash is sent to the address with it, as its
        // relative links expect.
        QTest::newRow("folder without slash") << "demo.test" << "/blog" << 301 << "" << "" << "GET";
        QTest::newRow("folder without slash, query kept") << "demo.test" << "/blog?page=2&x" << 301 << "" << ""
                                                          << "GET";
        QTest::newRow("folder without slash, HEAD") << "demo.test" << "/blog" << 301 << "" << "" << "HEAD";
        QTest::newRow("static folder without slash") << "demo.test" << "/docs" << 301 << "" << "" << "GET";
        // No redirect here: clients commonly repeat a redirected POST as a GET and lose its body,
        // so the index runs directly.
        QTest::newRow("POST to a folder without slash runs it") << "demo.test" << "/blog" << 200 << "blog index" << ""
                                                                << "POST";
        // The folder exists but holds only app.css, so there is nothing a redirect could lead to.
        QTest::newRow("folder without an index goes to the front controller")
            << "demo.test" << "/assets" << 200 << "demo:/index.php:/assets:cwd" << "" << "GET";
        // A Location of "//blog/" would send the browser to a host named blog; answers() checks
        // that a single slash is left.
        QTest::newRow("leading slashes do not make another host")
            << "demo.test" << "//blog" << 301 << "" << "" << "GET";
        QTest::newRow("static folder index")
            << "demo.test" << "/docs/" << 200 << ""
            << "/__zenk_static__" + QString(parked).replace(" ", "%20") + "/demo/docs/index.html" << "GET";

        // A found site without an index file says so (see answers()).
        QTest::newRow("static site home")
            << "static.test" << "/" << 200 << ""
            << "/__zenk_static__" + QString(parked).replace(" ", "%20") + "/static/index.html" << "GET";
        // Without an index.php there is no front controller to take unknown routes, so a missing
        // file is a 404 here, unlike on demo.test.
        QTest::newRow("static site, missing page") << "static.test" << "/nope" << 404 << "" << "" << "GET";
    }

    // The local top-level domain is the configuration's.
    void theDomainComesFromTheConfiguration()
    {
        // This configuration names "dev" as its domain and lists only the parked folder, so the
        // same Shop folder answers to shop.dev instead of shop.test.
        const QString dev = m_root + "/kestro dev";
        QCOMPARE(get("shop.dev", "/", "GET", dev).status, 200);
        QVERIFY(get("shop.dev", "/", "GET", dev).body.startsWith("shop front"));
        QCOMPARE(get("www.shop.dev", "/", "GET", dev).status, 200);
        QCOMPARE(get("shop.test", "/", "GET", dev).status, 404);
        // Without the header the default configuration applies, where "dev" is a foreign domain.
        QCOMPARE(get("shop.dev", "/").status, 404);
    }

    // With the zenk extension loaded (as in a running Zenk's pools) the worker keeps the
    // configuration's text between requests: a changed configuration still applies to
    // the very next request, also when rewritten at once with the same size.
    void aChangedConfigurationAppliesAtOnceThroughTheExtension()
    {
        QDirIterator found(Paths::resourcesDir() + "/zenk-ext", {"zenk-82-*.so"});
        QVERIFY2(found.hasNext(), "the zenk extension is not built");
        const QString extension = found.next();
        const QString php = QStandardPaths::findExecutable("php");
        const QString kestro = m_root + "/kestro cached";
        const QString parked = m_root + "/parked dir";
        const QByteArray withShop = QString("{\"tld\":\"test\",\"paths\":[\"%1/\"]}").arg(parked).toUtf8();
        // The same length, another domain: only a reread can tell.
        const QByteArray withoutShop = QString("{\"tld\":\"text\",\"paths\":[\"%1/\"]}").arg(parked).toUtf8();
        // Guards the premise: with equal sizes, neither the size nor a coarse file time can give
        // the change away.
        QCOMPARE(withShop.size(), withoutShop.size());
        writeAll(kestro + "/config.json", withShop);
        QProcess probe;
        // PHP only warns about an extension it cannot load and carries on. The exit code of 3
        // reveals that here; otherwise the test could pass without the kept text ever being used.
        probe.start(php, {"-n", "-d", "extension=" + extension, "-r", "exit(function_exists('zenk_cached_file') ? 0 : 3);"});
        QVERIFY(probe.waitForFinished(20000));
        QCOMPARE(probe.exitCode(), 0);

        QProcess server;
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const quint16 port = test::freePort();
        server.start(php, {"-n", "-q", "-d", "extension=" + extension, "-S", QString("127.0.0.1:%1").arg(port), "-t",
                           m_root, m_root + "/router.php"});
        QVERIFY(server.waitForStarted());
        // get() reads m_port, so the second server's port takes its place for this test.
        const quint16 saved = m_port;
        m_port = port;
        // QCOMPARE and QVERIFY return early on failure, so the guard restores the port and stops
        // the server on each way out. It is declared after the server and thus runs while that
        // still exists.
        auto restore = qScopeGuard([&] {
            m_port = saved;
            server.terminate();
            server.waitForFinished(5000);
        });
        // Waits for the server and also lets it read the configuration once, so that there is a
        // kept text to go stale.
        QVERIFY(test::waitFor([&] { return get("shop.test", "/", "GET", kestro).status == 200; }, 10000));
        // PHP's own server runs every request in one process, so the kept text is used.
        QVERIFY(get("shop.test", "/", "GET", kestro).body.startsWith("shop front"));
        writeAll(kestro + "/config.json", withoutShop);
        // No wait or retry here: the very first request after the change must already follow it.
        // The next line shows that the new domain works, not just that the old one fails.
        QCOMPARE(get("shop.test", "/", "GET", kestro).status, 404);
        QCOMPARE(get("shop.text", "/", "GET", kestro).status, 200);
        // With the file gone neither domain may answer from the kept text; writing it again must
        // bring the site back just as promptly.
        QVERIFY(QFile::remove(kestro + "/config.json"));
        QCOMPARE(get("shop.test", "/", "GET", kestro).status, 404);
        QCOMPARE(get("shop.text", "/", "GET", kestro).status, 404);
        writeAll(kestro + "/config.json", withShop);
        QCOMPARE(get("shop.test", "/", "GET", kestro).status, 200);
    }

    // The sentence of each kind of 404, and where the redirects go.
    void answers_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("header");  // a header line the answer must carry, "" for none
        QTest::addColumn<QString>("text");    // a text the body must hold, "" for none

        const QString noSite = "<p>Zenk has no site for this address.</p>";
        // The host doubles as the row's name, so a failure says which address was let through.
        for (const char* host : {"shop", "evil-attacker.shop", "rebind.attacker.example.shop", "shop.test.evil.example",
                                 "nope.test"})
            QTest::newRow(host) << host << "/" << "" << noSite;
        // The site is found in this row and the next, so the page must blame the missing file and
        // not the address.
        QTest::newRow("no index file") << "nofront.test" << "/" << "" << "<p>This site has no index file.</p>";
        QTest::newRow("static site, missing page")
            << "static.test" << "/nope" << "" << "<p>This site has no file at this address.</p>";
        QTest::newRow("redirect") << "demo.test" << "/blog" << "Location: /blog/" << "";
        QTest::newRow("redirect keeps the query") << "demo.test" << "/blog?page=2&x" << "Location: /blog/?page=2&x" << "";
        // "%63" is the letter c, so the path means /docs. The folder is found by the decoded name,
        // but the redirect repeats the address as it was written.
        QTest::newRow("redirect keeps the encoding") << "demo.test" << "/do%63s" << "Location: /do%63s/" << "";
        QTest::newRow("redirect stays on this host") << "demo.test" << "//blog" << "Location: /blog/" << "";
    }

    void answers()
    {
        QFETCH(QString, host);
        QFETCH(QString, uri);
        QFETCH(QString, header);
        QFETCH(QString, text);
        const Response response = get(host, uri);
        if (!header.isEmpty())
            QVERIFY2(response.headers.contains("\r\n" + header.toUtf8() + "\r\n"), response.headers.constData());
        if (!text.isEmpty())
            QVERIFY2(response.body.contains(text.toUtf8()), response.body.constData());
    }

    // Sends the row's request and checks the answer in both directions: a row without a static
    // file must not carry X-Accel-Redirect either.
    void routes()
    {
        QFETCH(QString, host);
        QFETCH(QString, uri);
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QString, staticFile);
        QFETCH(QString, method);

        const Response response = get(host, uri, method);
        QCOMPARE(response.status, status);
        if (!body.isEmpty())
            QVERIFY2(response.body.startsWith(body.toUtf8()), response.body.constData());
        const bool accel = response.headers.contains("X-Accel-Redirect:");
        QCOMPARE(accel, !staticFile.isEmpty());
        if (accel) {
            QVERIFY2(response.headers.contains("X-Accel-Redirect: " + staticFile.toUtf8() + "\r\n"),
                     response.headers.constData());
            // The content is nginx's to send, so nothing may come from PHP along with the header.
            QVERIFY(response.body.isEmpty());
        }
        // Holds for each 404 row, including those whose expected body is left empty in the table.
        if (status == 404)
            QVERIFY(response.body.contains("404 Not Found"));
    }
};

// The test needs an event loop and processes but no window system, so it runs on a
// QCoreApplication.
QTEST_GUILESS_MAIN(ServerPhpTest)
#include "tst_server_php.moc"
